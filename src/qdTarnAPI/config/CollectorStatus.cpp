// Run status of collectors and devices: kept as the snapshots of their
// status tags on the data nodes, not in the configuration. When a collector
// stops or a device loses its connection, the tags it feeds are halted: they
// get a snapshot of a reserved quality, so that their last values no longer
// pass for current ones.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ExportRules.h"
#include "Impl.h"
#include "QDIterator.h"
#include "api_codes.h"
#include "data_codes.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"
#include "qdTagTypeHint.h"
#include "tagid.h"

namespace qd3 {
namespace api {

enum {
    EC_CT_NO_SNAPSHOT = 111154,   // the tag has no snapshot record (a data node's answer)
};

namespace {

// Property numbers of the point extension's collector and device ids in a
// filter (100 plus their extension property numbers).
const int32 kFilterCollectorID = 100 + QD3_PT_EXT_PROP_COLLECTOR_ID;
const int32 kFilterDeviceID = 100 + QD3_PT_EXT_PROP_DEVICE_ID;
// Room of a string value read or written here, its NUL included.
const uint16 kTextRoom = 1000;

QD3Record MakeInt32Record(const QD3Time& time, uint16 nQuality, int32 nValue)
{
    QD3Record r;
    std::memset(&r, 0, sizeof(r));
    r.nSec = time.nSec;
    r.nMsec = time.nMsec;
    r.nQuality = nQuality;
    r.nTagType = QD3_TAG_TYPE_INT32;
    r.value.nInt32 = nValue;
    return r;
}

// The point tags of a collector or a device.
QD3FilterItem MakeFilterItem4HaultTags(Impl::COLLECTOR_OBJECT_ENUM nKind, uint32 nID)
{
    QD3FilterItem item;
    std::memset(&item, 0, sizeof(item));
    item.nItemID = nKind == Impl::COLLECTOR_OBJECT_COLLECTOR ? kFilterCollectorID : kFilterDeviceID;
    item.nRelation = QD3_RELATION_EQUAL;
    std::snprintf(item.szValue, sizeof(item.szValue), "%d", static_cast<int>(nID));
    return item;
}

bool IsText(QD3_TAG_TYPE t)
{
    return t == QD3_TAG_TYPE_STRING || t == QD3_TAG_TYPE_BLOB;
}

// A result set freed whichever way its reader ends.
struct HandleFree {
    void operator()(CITBase* it) const { Impl::ut3_free_handle(ToHandle(it)); }
};
using OwnedHandle = std::unique_ptr<CITBase, HandleFree>;

OwnedHandle Own(QD3HANDLE h)
{
    return OwnedHandle(FromHandle(h));
}

// One record saved on one tag: the call's code, or when that is 0 the
// record's own.
int32 SaveOne(Impl& impl, uint32 nTagID, const QD3Record& rec)
{
    int32 code = 0;
    const int32 rc = impl.sn3_save_snapshots(1, &nTagID, &rec, &code);
    return rc != 0 ? rc : code;
}

// A batch of the tags to halt: their ids and types.
struct HaltBatch {
    std::vector<uint32> ids;
    std::vector<QD3_TAG_TYPE> types;
};

// Up to nMax tags from the result set; *pbLast when it ended.
int32 FetchSomeProp4HaultTags(QD3HANDLE h, int32 nMax, HaltBatch& batch, bool* pbLast)
{
    *pbLast = false;
    std::unique_ptr<QD3PtTagProp> prop(new QD3PtTagProp);
    while (static_cast<int32>(batch.ids.size()) < nMax) {
        const int32 rc = FromHandle(h)->GetNext(prop.get());
        if (rc == EC_QD3_END_OF_RESULT_SET) {
            *pbLast = true;
            return 0;
        }
        if (rc != 0)
            return rc;
        batch.ids.push_back(prop->nTagID);
        batch.types.push_back(prop->nTagType);
    }
    return 0;
}

// The point query gave every tag's type: each data-node connection takes
// those of its tags, so that the reads and writes of the batch do not ask a
// node for each tag's type. Without a connection the read finds out itself.
void HandTypesToNodes(Impl& impl, const HaltBatch& batch)
{
    std::map<uint32, std::pair<std::vector<uint32>, std::vector<uint8>>> byNode;
    for (size_t i = 0; i < batch.ids.size(); ++i) {
        const utility::C3TagIDInfo id(batch.ids[i]);
        if (id.original_id_ == 0 || batch.types[i] < QD3_TAG_TYPE_MIN || batch.types[i] > QD3_TAG_TYPE_MAX)
            continue;
        auto& node = byNode[id.server_id_];
        node.first.push_back(id.original_id_);
        node.second.push_back(static_cast<uint8>(batch.types[i]));
    }
    for (const auto& kv : byNode) {
        const auto& tags = kv.second;
        OnNode(*impl.globalvar.ptr_qdapi_mgr_, kv.first, 0, [&](QDHANDLE h) {
            return nt_cache_tag_types(h, static_cast<int32>(tags.first.size()), tags.first.data(),
                                      tags.second.data());
        });
    }
}

// Zeroed records of the batch's types to read the snapshots into; string
// and blob tags get a zeroed value buffer each, owned by bufs.
std::vector<QD3Record> NewStringRecord4HaultTags(const HaltBatch& batch, std::vector<std::vector<char>>& bufs)
{
    std::vector<QD3Record> recs(batch.ids.size());
    std::memset(static_cast<void*>(recs.data()), 0, recs.size() * sizeof(QD3Record));
    for (size_t i = 0; i < recs.size(); ++i) {
        recs[i].nTagType = batch.types[i];
        if (IsText(batch.types[i])) {
            bufs.emplace_back(kTextRoom, '\0');
            recs[i].value.strBlob.pBuf = bufs.back().data();
            recs[i].value.strBlob.nLenBuf = kTextRoom;
        }
    }
    return recs;
}

void DeleteStringRecord4HaultTags(std::vector<std::vector<char>>& bufs)
{
    std::vector<std::vector<char>>().swap(bufs);
}

// 1 ms after the snapshot's time.
void IncrementTime(int32& nSec, int16& nMsec)
{
    if (nMsec >= 999) {
        ++nSec;
        nMsec = 0;
    } else {
        ++nMsec;
    }
}

// A tag without snapshot, or whose snapshot is not at nQuality, is halted.
bool ToHalt(int32 code, const QD3Record& snapshot, uint16 nQuality)
{
    return code == EC_CT_NO_SNAPSHOT || (code == 0 && snapshot.nQuality != nQuality);
}

int32 CountDifferentNum4HaultTags(const std::vector<int32>& codes, const std::vector<QD3Record>& snaps,
                                  uint16 nQuality)
{
    int32 n = 0;
    for (size_t i = 0; i < codes.size(); ++i)
        n += ToHalt(codes[i], snaps[i], nQuality) ? 1 : 0;
    return n;
}

}  // namespace

// ---- updates

int32 Impl::ct3_update_object_status(COLLECTOR_OBJECT_ENUM nKind, uint32 nID, uint16 nQuality, int32 nActiveTagNum,
                                     const QD3Time* pTime)
{
    if (pTime == nullptr)
        return EC_QD3_NULL_ARG;
    if (nActiveTagNum < 0)
        return EC_VERIFY_TAG_COUNT;
    const QD3Record rec = MakeInt32Record(*pTime, nQuality, nActiveTagNum);
    if (nKind == COLLECTOR_OBJECT_COLLECTOR) {
        QD3Collector collector;
        std::memset(&collector, 0, sizeof(collector));
        int32 nRet = ct3_query_collector(nID, &collector);
        if (nRet != 0)
            return nRet;
        log_write_msg(m_logfilehandle, API_LL_INFO, "ct3_query_collector [%s] id=%d", collector.szName,
                      static_cast<int>(collector.nStatusTagID));
        nRet = SaveOne(*this, collector.nStatusTagID, rec);
        if (nRet != 0)
            return nRet;
        if (nQuality == QD3_QUALITY_CT_SHUTDOWN) {
            nRet = shutdown_devices(*pTime, nID);
            if (nRet != 0)
                return nRet;
            log_write_msg(m_logfilehandle, API_LL_INFO, "shutdown_devices id=%d", static_cast<int>(nID));
        }
        if (nQuality == QD3_QUALITY_CT_SHUTDOWN || nQuality == QD3_QUALITY_CT_BOOTING) {
            nRet = hault_tags(COLLECTOR_OBJECT_COLLECTOR, nID, QD3_QUALITY_IO_HALT);
            log_write_msg(m_logfilehandle, API_LL_INFO, "hault_tags id=%d", static_cast<int>(nID));
        }
        return nRet;
    }
    if (nKind != COLLECTOR_OBJECT_DEVICE)
        return EC_QD3_NULL_ARG;
    QD3Device device;
    std::memset(&device, 0, sizeof(device));
    int32 nRet = ct3_query_device(nID, &device);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ct3_query_device [%s] id=%d", device.szName,
                  static_cast<int>(device.nStatusTagID));
    nRet = SaveOne(*this, device.nStatusTagID, rec);
    if (nRet == 0 && nQuality == QD3_QUALITY_DEVICE_DISCONN)
        nRet = hault_tags(COLLECTOR_OBJECT_DEVICE, nID, QD3_QUALITY_IO_TIMEOUT);
    return nRet;
}

int32 Impl::shutdown_devices(const QD3Time& time, uint32 nCollectorID)
{
    QD3HANDLE h = nullptr;
    int32 nRet = ct3_query_devices_of_collector(nCollectorID, &h);
    if (nRet != 0)
        return nRet;
    std::vector<uint32> tags;
    {
        const OwnedHandle owned = Own(h);
        QD3Device device;
        while ((nRet = ut3_get_item_step(h, &device)) == 0)
            tags.push_back(device.nStatusTagID);
    }
    if (nRet != EC_QD3_END_OF_RESULT_SET)
        return nRet;
    if (tags.empty())
        return 0;
    const std::vector<QD3Record> recs(tags.size(), MakeInt32Record(time, QD3_QUALITY_DEVICE_DISCONN, 0));
    std::vector<int32> codes(tags.size());
    // The per-device codes are not examined: a partial write still marks
    // the devices that could be marked.
    nRet = sn3_save_snapshots(static_cast<int32>(tags.size()), tags.data(), recs.data(), codes.data());
    return nRet == EC_QD3_SN_SAVE_PARTIAL ? 0 : nRet;
}

int32 Impl::hault_tags(COLLECTOR_OBJECT_ENUM nKind, uint32 nID, uint16 nQuality)
{
    QD3FilterItem item = MakeFilterItem4HaultTags(nKind, nID);
    QD3FilterItemSet set;
    set.nSize = 1;
    set.pItem = &item;
    QD3Mask mask;
    mask.nCommMask = (1LL << QD3_COMM_PROP_TAGID) | (1LL << QD3_COMM_PROP_TAG_TYPE);
    mask.nExtMask = 0;
    QD3HANDLE h = nullptr;
    QD3PageQueryTagParam param;
    int32 nRet = CondQueryParam(&set, &mask, &h, param);
    if (nRet == 0)
        nRet = pt3_query_specify_page_tags_cond(&param, &h);
    if (nRet != 0)
        return nRet;
    const OwnedHandle owned = Own(h);
    const int32 nBatch = std::max<int32>(globalvar.cache_capacity_.load(), 1);
    // One zero byte: the value of a halted string or blob tag.
    static char kEmptyText[1] = {'\0'};
    int32 nResult = 0;
    for (bool last = false; !last;) {
        HaltBatch batch;
        nRet = FetchSomeProp4HaultTags(h, nBatch, batch, &last);
        if (nRet != 0)
            return nRet;
        if (batch.ids.empty())
            return 0;
        HandTypesToNodes(*this, batch);
        const int32 n = static_cast<int32>(batch.ids.size());
        std::vector<std::vector<char>> bufs;
        std::vector<QD3Record> snaps = NewStringRecord4HaultTags(batch, bufs);
        std::vector<int32> codes(batch.ids.size());
        nResult = sn3_query_snapshots(n, batch.ids.data(), snaps.data(), codes.data());
        if (nResult != 0 && nResult != EC_QD3_SN_QUERY_PARTIAL && nResult != EC_CT_NO_SNAPSHOT)
            return nResult;
        std::vector<uint32> ids;
        std::vector<QD3Record> halts;
        ids.reserve(static_cast<size_t>(CountDifferentNum4HaultTags(codes, snaps, nQuality)));
        for (size_t i = 0; i < batch.ids.size(); ++i) {
            if (!ToHalt(codes[i], snaps[i], nQuality))
                continue;
            QD3Record r;
            std::memset(&r, 0, sizeof(r));
            if (codes[i] == 0) {
                r.nSec = snaps[i].nSec;
                r.nMsec = snaps[i].nMsec;
                IncrementTime(r.nSec, r.nMsec);
            } else {
                r.nMsec = 1;
            }
            r.nQuality = nQuality;
            r.nTagType = batch.types[i];
            if (IsText(r.nTagType)) {
                r.value.strBlob.pBuf = kEmptyText;
                r.value.strBlob.nLenBuf = 1;
            }
            ids.push_back(batch.ids[i]);
            halts.push_back(r);
        }
        DeleteStringRecord4HaultTags(bufs);
        if (ids.empty())
            continue;
        std::vector<int32> saveCodes(ids.size());
        // A write refused as a whole ends the halting: the tags were not
        // halted. The per-tag codes of a partial write are not examined.
        nRet = sn3_save_snapshots(static_cast<int32>(ids.size()), ids.data(), halts.data(), saveCodes.data());
        if (nRet != 0 && nRet != EC_QD3_SN_SAVE_PARTIAL)
            return nRet;
        nResult = 0;
    }
    return nResult;
}

int32 Impl::ct3_update_collector_ry_status(uint32 nCollectorID, const char* szRyStatus, const QD3Time* pTime)
{
    if (pTime == nullptr || szRyStatus == nullptr)
        return EC_QD3_NULL_ARG;
    const size_t len = std::strlen(szRyStatus);
    if (len >= kTextRoom)
        return EC_QD3_VALUE_NOT_QUEUEABLE;
    std::vector<char> text(kTextRoom, '\0');
    std::memcpy(text.data(), szRyStatus, len);
    QD3Record rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.nSec = pTime->nSec;
    rec.nMsec = pTime->nMsec;
    rec.nQuality = QD3_QUALITY_GOOD;
    rec.nTagType = QD3_TAG_TYPE_STRING;
    rec.value.strBlob.pBuf = text.data();
    rec.value.strBlob.nLenBuf = static_cast<uint16>(len + 1);
    QD3Collector collector;
    std::memset(&collector, 0, sizeof(collector));
    const int32 nRet = ct3_query_collector(nCollectorID, &collector);
    if (nRet != 0)
        return nRet;
    return SaveOne(*this, collector.nRyStatusTagID, rec);
}

// ---- queries

namespace {

// One object's status: its basic tags counted, the object read, then the
// snapshot of its status tag (bRy: its redundancy text) read.
int32 QueryObjectStatus(Impl& impl, Impl::COLLECTOR_OBJECT_ENUM nKind, uint32 nID, bool bRy, QD3CtStatusInfo& out)
{
    QD3FilterItem item = MakeFilterItem4HaultTags(nKind, nID);
    QD3FilterItemSet set;
    set.nSize = 1;
    set.pItem = &item;
    int32 nRet = impl.tag3_query_tag_num_cond(QD3_TAG_CLASS_BASIC, &set, &out.nTotalTagNum);
    if (nRet != 0)
        return nRet;
    uint32 nTagID = 0;
    if (nKind == Impl::COLLECTOR_OBJECT_COLLECTOR) {
        QD3Collector collector;
        std::memset(&collector, 0, sizeof(collector));
        nRet = impl.ct3_query_collector(nID, &collector);
        nTagID = bRy ? collector.nRyStatusTagID : collector.nStatusTagID;
    } else {
        QD3Device device;
        std::memset(&device, 0, sizeof(device));
        nRet = impl.ct3_query_device(nID, &device);
        nTagID = device.nStatusTagID;
    }
    if (nRet != 0)
        return nRet;
    std::vector<char> text(kTextRoom, '\0');
    QD3Record snap;
    std::memset(&snap, 0, sizeof(snap));
    snap.nTagType = bRy ? QD3_TAG_TYPE_STRING : QD3_TAG_TYPE_INT32;
    if (bRy) {
        snap.value.strBlob.pBuf = text.data();
        snap.value.strBlob.nLenBuf = kTextRoom;
    }
    int32 code = 0;
    nRet = impl.sn3_query_snapshots(1, &nTagID, &snap, &code);
    if (nRet != 0)
        return nRet;
    if (bRy) {
        const size_t n = std::min<size_t>(strnlen(text.data(), text.size()), sizeof(out.szRyStatus) - 1);
        std::memcpy(out.szRyStatus, text.data(), n);
        out.szRyStatus[n] = '\0';
    } else {
        out.nQuality = snap.nQuality;
        out.nActiveTagNum = snap.value.nInt32;
    }
    return 0;
}

int32 QueryStatuses(Impl& impl, Impl::COLLECTOR_OBJECT_ENUM nKind, bool bRy, int32 nNum, const uint32* pIDArray,
                    QD3CtStatusInfo* pStatusArray, int32* pErrArray)
{
    if (pIDArray == nullptr || pStatusArray == nullptr || pErrArray == nullptr)
        return EC_QD3_NULL_ARG;
    if (nNum < 1 || nNum > 65535)
        return EC_VERIFY_DATA_REC_NUM;
    std::memset(static_cast<void*>(pStatusArray), 0, sizeof(QD3CtStatusInfo) * static_cast<size_t>(nNum));
    std::memset(pErrArray, 0, sizeof(int32) * static_cast<size_t>(nNum));
    if (nKind != Impl::COLLECTOR_OBJECT_COLLECTOR && nKind != Impl::COLLECTOR_OBJECT_DEVICE)
        return EC_QD3_NULL_ARG;
    int32 nRet = 0;
    for (int32 i = 0; i < nNum; ++i) {
        nRet = QueryObjectStatus(impl, nKind, pIDArray[i], bRy, pStatusArray[i]);
        pErrArray[i] = nRet;
    }
    return nRet;
}

}  // namespace

int32 Impl::ct3_query_objects_status(COLLECTOR_OBJECT_ENUM nKind, int32 nNum, const uint32* pIDArray,
                                     QD3CtStatusInfo* pStatusArray, int32* pErrArray)
{
    return QueryStatuses(*this, nKind, false, nNum, pIDArray, pStatusArray, pErrArray);
}

int32 Impl::ct3_query_collectors_ry_status(int32 nNum, const uint32* pIDArray, QD3CtStatusInfo* pStatusArray,
                                           int32* pErrArray)
{
    return QueryStatuses(*this, COLLECTOR_OBJECT_COLLECTOR, true, nNum, pIDArray, pStatusArray, pErrArray);
}

int32 Impl::ct3_get_status_update_interval(int32* pnInterval)
{
    if (pnInterval == nullptr)
        return EC_QD3_NULL_ARG;
    std::vector<uint32> nodes;
    int32 nRet = globalvar.ptr_qdapi_mgr_->GetAllSvrIDs(nodes);
    if (nRet != 0)
        return nRet;
    if (nodes.empty())
        return EC_QD3_NO_DATANODE;
    for (uint32 node : nodes) {
        int32 interval = 0;
        nRet = OnNode(*globalvar.ptr_qdapi_mgr_, node, EC_QD3_NO_DATANODE_OBJECT,
                      [&](QDHANDLE h) { return ct_query_update_status_inter(h, &interval); });
        if (nRet == 0) {
            *pnInterval = interval;
            return 0;
        }
    }
    return nRet;
}

}  // namespace api
}  // namespace qd3
