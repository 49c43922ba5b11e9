// What the alarm and the SPC alarm record operations share: the snapshot
// query over many nodes and the three paged record queries. A kind (AmKind,
// SpcKind) names the records, the queries and the data-node calls; the
// alarm kind also writes log lines, the SPC kind none.
#ifndef QD3_AMRECORDOPS_H
#define QD3_AMRECORDOPS_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "AmRecord.h"
#include "BucketedRead.h"
#include "Impl.h"
#include "QDIterator.h"
#include "TagIDExtracter.h"
#include "api_codes.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"
#include "tagid.h"

namespace qd3 {
namespace api {

struct AmKind {
    typedef QD3AlarmRecord Rec3;
    typedef QDAlarmRecord Rec2;
    typedef QD3AlarmQuery Query3;
    typedef QDAlarmQuery Query2;
    static const bool kLogs = true;
    static const QD3_TAG_CLASS kTagClass = QD3_TAG_CLASS_ALARM;
    static uint32& TagOf(Rec3& r) { return r.nAlarmTagID; }
    static void Query(const Query3& s, Query2& d) { ConvertAmQuery3To2(s, d); }
    static void Mask(const int64& s, int64& d) { ConvertAmRecMask3To2(s, d); }
    static int32 Snapshots(QDHANDLE h, int32 n, uint32* ids, int64 mask, Rec2* recs, int32* codes)
    {
        return am_query_snapshots(h, n, ids, mask, recs, codes);
    }
    static int32 TagRecords(QDHANDLE h, uint32 id, const Query2* q, int64 mask, QDHANDLE* it)
    {
        return am_query_tag_records(h, id, q, mask, it);
    }
    static int32 TagsRecords(QDHANDLE h, uint32* ids, int32 n, const Query2* q, int64 mask, QDHANDLE* it)
    {
        return am_query_tags_all_records(h, ids, n, q, mask, it);
    }
    static int32 GroupRecords(QDHANDLE h, uint32 group, const Query2* q, int64 mask, QDHANDLE* it)
    {
        return am_query_group_records(h, group, q, mask, it);
    }
};

struct SpcKind {
    typedef QD3SpcRecord Rec3;
    typedef QDSPCAlarmRecord Rec2;
    typedef QD3SPCQuery Query3;
    typedef QDSPCAlarmQuery Query2;
    static const bool kLogs = false;
    static const QD3_TAG_CLASS kTagClass = QD3_TAG_CLASS_SPC;
    static uint32& TagOf(Rec3& r) { return r.nSPCTagID; }
    static void Query(const Query3& s, Query2& d) { ConvertSpcQuery3To2(s, d); }
    static void Mask(const int64& s, int64& d) { ConvertSpcRecMask3To2(s, d); }
    static int32 Snapshots(QDHANDLE h, int32 n, uint32* ids, int64 mask, Rec2* recs, int32* codes)
    {
        return spc_query_snapshots(h, n, ids, mask, recs, codes);
    }
    static int32 TagRecords(QDHANDLE h, uint32 id, const Query2* q, int64 mask, QDHANDLE* it)
    {
        return spc_query_tag_records(h, id, q, mask, it);
    }
    static int32 TagsRecords(QDHANDLE h, uint32* ids, int32 n, const Query2* q, int64 mask, QDHANDLE* it)
    {
        return spc_query_tags_records(h, ids, n, q, mask, it);
    }
    static int32 GroupRecords(QDHANDLE h, uint32 group, const Query2* q, int64 mask, QDHANDLE* it)
    {
        return spc_query_group_records(h, group, q, mask, it);
    }
};

// The character set records are converted into, read at each conversion.
QD_OS_CHARSET CurrentCharset(Impl& impl);

// The snapshot query over many nodes (after the caller's check): nodes in
// ascending id; 119624 when a node was partly successful or when nodes
// succeeded and others failed, else the result of the last node.
template <class K>
int32 QueryRecordSnapshots(Impl& impl, int32 n, uint32* ids, int64 mask, typename K::Rec3* recs, int32* codes)
{
    // A tag id without a local part names no tag, like tag id 0.
    for (int32 i = 0; i < n; ++i)
        if ((ids[i] & utility::nTAGID_LOCAL_MASK) == 0)
            codes[i] = EC_VERIFY_TAG_ID_ZERO;
    const std::vector<uint32> named = TagsNamingNodes(n, ids);
    if (named.empty())
        return 0;
    int32 nRet = impl.preprocess_batch(n, ids, codes);
    if (nRet != 0)
        return nRet;
    utility::BucketTagIDs bucket;
    bucket.Input(static_cast<size_t>(n), ids);
    bool anyOk = false, anyFailed = false, anyPartial = false;
    int32 last = 0;
    for (const auto& kv : bucket.map_bucket) {
        const uint32 node = kv.first;
        std::vector<uint32> nodeIDs;
        std::vector<size_t> pos;
        int32 rc = bucket.FindSvrTagPositions(node, nodeIDs, pos) ? 0 : EC_AM_NO_NODE_POSITIONS;
        const size_t m = nodeIDs.size();
        std::vector<typename K::Rec2> got(std::max<size_t>(m, 1));
        std::memset(static_cast<void*>(got.data()), 0, sizeof(typename K::Rec2) * got.size());
        std::vector<int32> itemCodes(std::max<size_t>(m, 1), 0);
        if (rc == 0) {
            TagIDExtracter local(nodeIDs);
            rc = OnNode(*impl.globalvar.ptr_qdapi_mgr_, node, EC_QD3_NO_DATANODE_OBJECT, [&](QDHANDLE h) {
                return K::Snapshots(h, static_cast<int32>(m), local.ptr(), mask, got.data(), itemCodes.data());
            });
            if (K::kLogs)
                log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "am_query_snapshots vec_id_size %d nMask %f",
                              static_cast<int>(m), static_cast<double>(mask));
        }
        last = rc;
        if (rc == 0 || rc == EC_AM_PARTIAL || rc == EC_AM_SPC_PARTIAL) {
            bool copied = false;
            for (size_t i = 0; i < m; ++i) {
                if (itemCodes[i] != 0) {
                    codes[pos[i]] = itemCodes[i];
                    continue;
                }
                typename K::Rec3& dst = recs[pos[i]];
                CopyAmRec2To3(CurrentCharset(impl), got[i], dst);
                K::TagOf(dst) = QdIdFromNode(node, K::TagOf(dst));
                codes[pos[i]] = 0;
                copied = true;
            }
            if (!copied)
                anyFailed = true;
            else if (rc == 0)
                anyOk = true;
            else
                anyPartial = true;
        } else {
            for (size_t p : pos)
                codes[p] = rc;
            anyFailed = true;
        }
    }
    return (anyPartial || (anyOk && anyFailed)) ? static_cast<int32>(EC_AM_PARTIAL) : last;
}

// The paged record queries. Each source (a node) is read through a data-node
// iterator that stays open from page to page. Records already on a page are
// never dropped: a failure after some were placed hands them out first and
// is reported by the next step, and that short page does not end the set.
template <class K>
class CAmRecsIT : public CIterator<typename K::Rec3> {
    typedef CIterator<typename K::Rec3> Base;

public:
    CAmRecsIT(Impl& impl, const typename K::Query3& query, int64 nMask) : m_impl(impl)
    {
        K::Query(query, m_queryCond);
        K::Mask(nMask, m_nPropMask);
    }
    ~CAmRecsIT() override
    {
        if (m_hIter != nullptr)
            ut_free_iterator(m_hIter);
    }

    int32 GetNext(void* pItem) override
    {
        const int32 rc = Base::GetNext(pItem);
        if (m_nPending != 0)
            this->m_bQueryEnd = false;
        return rc;
    }

protected:
    // False when every source ended; else the node of the current one.
    virtual bool CurrentNode(uint32& node) const = 0;
    // The current source ended.
    virtual void DropSource() = 0;
    // Opens the data-node iterator of the current source into *pIter.
    virtual int32 Open(QDHANDLE h, QDHANDLE* pIter) = 0;
    // Makes sure the nodes ahead have connection objects.
    virtual int32 Preprocess() = 0;
    virtual void LogStart(int32 capacity) = 0;
    virtual void LogFailure(int32 capacity, int32 code) = 0;
    virtual void LogDone(int32 count) = 0;

    int32 GetItemsFromSrv(int32* pCount) override
    {
        const int32 room = *pCount;
        *pCount = 0;
        LogStart(room);
        if (m_nPending != 0) {
            const int32 rc = m_nPending;
            m_nPending = 0;
            return rc;
        }
        int32 placed = 0;
        int32 rc = 0;
        uint32 node = 0;
        while (placed < room && CurrentNode(node)) {
            if (m_hIter == nullptr && (rc = OpenSource(node)) != 0)
                break;
            rc = Fill(node, room, placed);
            if (rc == EC_QD3_END_OF_RESULT_SET) {
                DropSource();
                rc = 0;
            } else if (rc != 0) {
                LogFailure(room, rc);
                break;
            }
        }
        if (rc != 0) {
            if (placed == 0)
                return rc;
            m_nPending = rc;
        }
        *pCount = placed;
        LogDone(placed);
        return 0;
    }

    Impl& m_impl;
    typename K::Query2 m_queryCond;
    int64 m_nPropMask = 0;
    QDHANDLE m_hIter = nullptr;

private:
    int32 OpenSource(uint32 node)
    {
        int32 rc = Preprocess();
        if (rc != 0)
            return rc;
        QDHANDLE it = nullptr;
        rc = OnNode(*m_impl.globalvar.ptr_qdapi_mgr_, node, EC_QD3_NULL_ARG,
                    [&](QDHANDLE h) { return Open(h, &it); });
        if (rc == 0)
            m_hIter = it;
        return rc;
    }

    // Steps the open iterator until the page is full; a failed step (the
    // end of the source included) frees it and is returned.
    int32 Fill(uint32 node, int32 room, int32& placed)
    {
        typename K::Rec2 rec;
        while (placed < room) {
            std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
            const int32 rc = ut_get_item_step(m_hIter, &rec);
            if (rc != 0) {
                ut_free_iterator(m_hIter);
                m_hIter = nullptr;
                return rc;
            }
            typename K::Rec3& dst = this->m_items[placed];
            CopyAmRec2To3(CurrentCharset(m_impl), rec, dst);
            K::TagOf(dst) = QdIdFromNode(node, K::TagOf(dst));
            ++placed;
        }
        return 0;
    }

    int32 m_nPending = 0;  // failure to report at the next step
};

// Records of one tag.
template <class K>
class CAmTagRecsIT : public CAmRecsIT<K> {
public:
    CAmTagRecsIT(Impl& impl, uint32 nTagID, const typename K::Query3& query, int64 nMask)
        : CAmRecsIT<K>(impl, query, nMask), m_nTagID(nTagID)
    {
    }

protected:
    bool CurrentNode(uint32& node) const override
    {
        node = m_nTagID >> utility::nTAGID_NODE_SHIFT;
        return !m_bEnded;
    }
    void DropSource() override { m_bEnded = true; }
    int32 Preprocess() override { return this->m_impl.preprocess_datanode(std::vector<uint32>{m_nTagID}); }
    int32 Open(QDHANDLE h, QDHANDLE* pIter) override
    {
        return K::TagRecords(h, m_nTagID & utility::nTAGID_LOCAL_MASK, &this->m_queryCond, this->m_nPropMask, pIter);
    }
    void LogStart(int32 capacity) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG, "am3_query_tag_records_in nTagID %d recnum %d",
                          static_cast<int>(m_nTagID), capacity);
    }
    void LogFailure(int32 capacity, int32 code) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG,
                          "am3_query_tag_records_in failed nTagID %d recnum %d nRet %d", static_cast<int>(m_nTagID),
                          capacity, code);
    }
    void LogDone(int32 count) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG,
                          "am3_query_tag_records_in done nTagID %d recnum %d", static_cast<int>(m_nTagID), count);
    }

private:
    const uint32 m_nTagID;
    bool m_bEnded = false;
};

// Records of several tags, node by node in ascending node id. A node is
// sent its local ids once each: the data node refuses a list that names an
// id twice.
template <class K>
class CAmTagsRecsIT : public CAmRecsIT<K> {
public:
    CAmTagsRecsIT(Impl& impl, int32 nTagNum, const uint32* pTagIDArray, const typename K::Query3& query, int64 nMask)
        : CAmRecsIT<K>(impl, query, nMask)
    {
        m_bucketer.Input(static_cast<size_t>(nTagNum), pTagIDArray);
    }

protected:
    bool CurrentNode(uint32& node) const override
    {
        if (m_bucketer.map_bucket.empty())
            return false;
        node = m_bucketer.map_bucket.begin()->first;
        return true;
    }
    void DropSource() override { m_bucketer.map_bucket.erase(m_bucketer.map_bucket.begin()); }
    int32 Preprocess() override { return this->m_impl.preprocess_datanode(NodeIDs()); }
    int32 Open(QDHANDLE h, QDHANDLE* pIter) override
    {
        TagIDExtracter local(NodeIDs());
        std::vector<uint32> ids(local.ptr(), local.ptr() + local.size());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return K::TagsRecords(h, ids.data(), static_cast<int32>(ids.size()), &this->m_queryCond, this->m_nPropMask,
                              pIter);
    }
    void LogStart(int32 capacity) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG, "am3_query_tags_all_records_in recNum %d",
                          capacity);
    }
    void LogFailure(int32 capacity, int32 code) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG, "am3_query_tags_all_records_in recNum %d nRet %d",
                          capacity, code);
    }
    void LogDone(int32 count) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG, "am3_query_tags_all_records_in done recNum %d",
                          count);
    }

private:
    // The whole ids of the current node.
    std::vector<uint32> NodeIDs() const
    {
        std::vector<uint32> ids;
        std::vector<size_t> pos;
        m_bucketer.FindSvrTagPositions(m_bucketer.map_bucket.begin()->first, ids, pos);
        return ids;
    }

    utility::BucketTagIDs m_bucketer;
};

// Records of an alarm group, node by node in the config centre's order.
template <class K>
class CAmGroupRecsIT : public CAmRecsIT<K> {
public:
    CAmGroupRecsIT(Impl& impl, uint32 nGroupID, std::vector<uint32> nodeIDs, const typename K::Query3& query,
                   int64 nMask)
        : CAmRecsIT<K>(impl, query, nMask), m_nGroupID(nGroupID), m_vecNodeIDs(std::move(nodeIDs))
    {
    }

protected:
    bool CurrentNode(uint32& node) const override
    {
        if (m_vecNodeIDs.empty())
            return false;
        node = m_vecNodeIDs.front();
        return true;
    }
    void DropSource() override { m_vecNodeIDs.erase(m_vecNodeIDs.begin()); }
    int32 Preprocess() override { return this->m_impl.preprocess_datanode(true, m_vecNodeIDs); }
    int32 Open(QDHANDLE h, QDHANDLE* pIter) override
    {
        return K::GroupRecords(h, m_nGroupID, &this->m_queryCond, this->m_nPropMask, pIter);
    }
    void LogStart(int32 capacity) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG, "am3_query_group_records_in  groupid %d recNum %d ",
                          static_cast<int>(m_nGroupID), capacity);
    }
    void LogFailure(int32 capacity, int32 code) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG,
                          "am3_query_group_records_in  groupid %d recNum %d nRet %d ", static_cast<int>(m_nGroupID),
                          capacity, code);
    }
    void LogDone(int32 count) override
    {
        if (K::kLogs)
            log_write_msg(this->m_impl.m_logfilehandle, API_LL_DEBUG,
                          "am3_query_group_records_in done  groupid %d recNum %d ", static_cast<int>(m_nGroupID), count);
    }

private:
    const uint32 m_nGroupID;
    std::vector<uint32> m_vecNodeIDs;
};

// The three record queries after the caller's check; the group query asks
// the config centre for the group's nodes first and makes no handle when
// that fails.
template <class K>
int32 MakeTagRecordsSet(Impl& impl, uint32 nTagID, const typename K::Query3& query, int64 nMask, QD3HANDLE* ph)
{
    *ph = ToHandle(new CAmTagRecsIT<K>(impl, nTagID, query, nMask));
    return 0;
}

template <class K>
int32 MakeTagsRecordsSet(Impl& impl, int32 n, const uint32* ids, const typename K::Query3& query, int64 nMask,
                         QD3HANDLE* ph)
{
    *ph = ToHandle(new CAmTagsRecsIT<K>(impl, n, ids, query, nMask));
    return 0;
}

template <class K>
int32 MakeGroupRecordsSet(Impl& impl, uint32 nGroupID, const typename K::Query3& query, int64 nMask, QD3HANDLE* ph)
{
    std::vector<uint32> nodes;
    const int32 rc = impl.am3_query_group_related_datanodes(nGroupID, K::kTagClass, nodes);
    if (rc != 0)
        return rc;
    *ph = ToHandle(new CAmGroupRecsIT<K>(impl, nGroupID, std::move(nodes), query, nMask));
    return 0;
}

}  // namespace api
}  // namespace qd3

#endif
