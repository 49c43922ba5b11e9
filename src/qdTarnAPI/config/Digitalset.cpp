// Digital sets at the config centre: add, delete, replace the states, list
// all sets or the states of one, the state name of a value by set name,
// and the fill of the client's digital-set cache (read by
// DigitalsetName.cpp).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "../api/CfgExchange.h"
#include "../api/QDIterator.h"
#include "../api/api_codes.h"
#include "QD3Proto.h"
#include "QD3ProtoHolders.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;

namespace {

const size_t nSTATE_NAME_BYTES = 64;

// The set's name as the record holds it, its last byte taken as NUL.
std::string SetName(const QD3DigitalSet& ds)
{
    return detail::field_text(ds.szName);
}

class CQueryAllDigitalSetIT : public CKeptListIT<QD3DigitalSet, C3DigitalSet> {
public:
    explicit CQueryAllDigitalSetIT(Impl& impl) : impl_(impl) {}

protected:
    int32 FetchList(int32 nWanted, std::vector<C3DigitalSet>& sets) override
    {
        return impl_.pt3_query_all_digitalsets_in(nWanted, sets);
    }

private:
    Impl& impl_;
};

class CQueryDsStateInfosIT : public CKeptListIT<QD3DsStateInfo, C3DsStateInfo> {
public:
    CQueryDsStateInfosIT(Impl& impl, const C3DigitalSet& ds) : impl_(impl), m_digitalSet(ds) {}

protected:
    int32 FetchList(int32 nWanted, std::vector<C3DsStateInfo>& states) override
    {
        return impl_.pt3_query_digitalset_all_state_infos_in(m_digitalSet, nWanted, states);
    }

private:
    Impl& impl_;
    C3DigitalSet m_digitalSet;
};

// Releases a result set when it goes out of scope.
struct ResultSetGuard {
    QD3HANDLE h = nullptr;
    ~ResultSetGuard() { Impl::ut3_free_handle(h); }
};

// Steps the states of one set: fn(state) for each until it returns true;
// the code that ended the walk (119626 at the end of the list, 0 when fn
// stopped it), or the code of opening the listing (*pOpened false).
template <class Fn>
int32 WalkStates(Impl& impl, const std::string& strSetName, Fn fn, bool* pOpened = nullptr)
{
    QD3DigitalSet ds;
    std::memset(&ds, 0, sizeof(ds));
    std::strncpy(ds.szName, strSetName.c_str(), sizeof(ds.szName) - 1);
    ResultSetGuard rs;
    int32 nRet = impl.pt3_query_digitalset_all_state_infos(&ds, &rs.h);
    if (pOpened != nullptr)
        *pOpened = nRet == 0;
    if (nRet != 0)
        return nRet;
    QD3DsStateInfo state;
    while ((nRet = impl.ut3_get_item_step(rs.h, &state)) == 0) {
        if (fn(state))
            return 0;
    }
    return nRet;
}

}  // namespace

int32 Impl::pt3_add_digitalset(const QD3DigitalSet* pDigitalSet)
{
    const int32 nRet = verifier.verify_pt3_add_digitalset(pDigitalSet);
    if (nRet != 0)
        return nRet;
    C3DigitalSet in;
    in.strName = SetName(*pDigitalSet);
    return CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_pt3_add_digitalset_1(t, in, b); },
        CQD3Proto::proto_pt3_add_digitalset_4);
}

int32 Impl::pt3_delete_digitalset(const char* szDigitalSetName)
{
    const int32 nRet = verifier.verify_pt3_delete_digitalset(szDigitalSetName);
    if (nRet != 0)
        return nRet;
    const std::string in = szDigitalSetName;
    return CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_pt3_delete_digitalset_1(t, in, b); },
        CQD3Proto::proto_pt3_delete_digitalset_4);
}

// The states are sent whole, in the caller's order; no states send an
// empty list.
int32 Impl::pt3_modify_digitalset(const QD3DigitalSet* pDigitalSet, int32 nStateNum, const QD3DsStateInfo* pStateArray)
{
    const int32 nRet = verifier.verify_pt3_modify_digitalset(pDigitalSet, nStateNum, pStateArray);
    if (nRet != 0)
        return nRet;
    qdproto::DigitalSetFull in;
    in.ds.strName = SetName(*pDigitalSet);
    for (int32 i = 0; i < nStateNum; ++i)
        in.vec_state.emplace_back(pStateArray[i]);
    return CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_pt3_modify_digitalset_1(t, in, b); },
        CQD3Proto::proto_pt3_modify_digitalset_4);
}

int32 Impl::pt3_query_all_digitalsets(QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_pt3_query_all_digitalsets(phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryAllDigitalSetIT(*this));
    return 0;
}

int32 Impl::pt3_query_digitalset_all_state_infos(const QD3DigitalSet* pDigitalSet, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_pt3_query_digitalset_all_state_infos(pDigitalSet, phResultSet);
    if (nRet != 0)
        return nRet;
    C3DigitalSet ds;
    ds.strName = SetName(*pDigitalSet);
    *phResultSet = ToHandle(new CQueryDsStateInfosIT(*this, ds));
    return 0;
}

int32 Impl::pt3_query_all_digitalsets_in(int32 nWanted, std::vector<C3DigitalSet>& sets)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "pt3_query_all_digitalsets_in cnt %d", nWanted);
    return CfgExchange(*this, CQD3Proto::proto_pt3_query_all_digitalsets_1,
                       [&](const char* p, int n) { return CQD3Proto::proto_pt3_query_all_digitalsets_4(p, n, sets); });
}

int32 Impl::pt3_query_digitalset_all_state_infos_in(const C3DigitalSet& ds, int32 nWanted,
                                                    std::vector<C3DsStateInfo>& states)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "pt3_query_digitalset_all_state_infos_in name %s cnt %d",
                  ds.strName.c_str(), nWanted);
    return CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_pt3_query_digitalset_all_state_infos_1(t, ds, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_pt3_query_digitalset_all_state_infos_4(p, n, states); });
}

int32 Impl::pt3_query_digitalset_state_name(const char* szDSName, int32 nStateValue, char* szDSStateName)
{
    if (szDSName == nullptr || szDSStateName == nullptr)
        return EC_QD3_NULL_ARG;
    const int32 nRet = verifier.verify_pt3_delete_digitalset(szDSName);  // the set-name rule
    if (nRet != 0)
        return nRet;
    bool found = false;
    const int32 rc = WalkStates(*this, szDSName, [&](const QD3DsStateInfo& state) {
        if (state.nStateValue != nStateValue)
            return false;
        std::memcpy(szDSStateName, state.szStateName, nSTATE_NAME_BYTES);
        found = true;
        return true;
    });
    if (found)
        return 0;
    return rc == EC_QD3_END_OF_RESULT_SET ? EC_QD3_DS_STATE_NOT_FOUND : rc;
}

int32 Impl::pt3_cache_digitalsets()
{
    PtDigitalsetCache& cache = globalvar.digitalset_cache;
    QD3FilterItem item;
    std::memset(&item, 0, sizeof(item));
    item.nItemID = QD3_COMM_PROP_TAG_TYPE;
    item.nRelation = QD3_RELATION_EQUAL;
    std::strcpy(item.szValue, "5");  // DIGITAL
    QD3FilterItemSet set;
    set.nSize = 1;
    set.pItem = &item;
    const int64 nPropMask = (int64(1) << QD3_COMM_PROP_DIGITAL_SET) | (int64(1) << QD3_COMM_PROP_TAGID);
    int32 nRet = 0;
    {
        ResultSetGuard tags;
        nRet = tag3_query_tags_cond(-1, &set, nPropMask, &tags.h);
        if (nRet != 0)
            return nRet;
        QD3CommTagProp prop;
        while ((nRet = ut3_get_item_step(tags.h, &prop)) == 0) {
            std::unique_lock<std::shared_mutex> lock(cache.mtx);
            cache.m_mapID2DigitalSetName[prop.nTagID] = detail::field_text(prop.szDigitalSet);
        }
        if (nRet != EC_QD3_END_OF_RESULT_SET)
            return nRet;
    }
    // The tags' sets as they stand now; no lock is held across a request.
    std::vector<std::pair<uint32, std::string>> entries;
    {
        std::shared_lock<std::shared_mutex> lock(cache.mtx);
        entries.assign(cache.m_mapID2DigitalSetName.begin(), cache.m_mapID2DigitalSetName.end());
    }
    for (const auto& entry : entries) {
        // A set already cached keeps its states whatever a new listing
        // says, so it is not asked again: one listing per set, not per tag.
        {
            std::shared_lock<std::shared_mutex> lock(cache.mtx);
            if (cache.m_mapDigitalSetName2Map.count(entry.second) != 0)
                continue;
        }
        std::map<int, std::string> states;
        bool opened = false;
        nRet = WalkStates(
            *this, entry.second,
            [&](const QD3DsStateInfo& state) {
                states.emplace(state.nStateValue, detail::field_text(state.szStateName));
                return false;
            },
            &opened);
        if (!opened)
            return nRet;
        // A listing cut short by a failing step is not stored.
        if (nRet == EC_QD3_END_OF_RESULT_SET) {
            std::unique_lock<std::shared_mutex> lock(cache.mtx);
            cache.m_mapDigitalSetName2Map.emplace(entry.second, std::move(states));
        }
    }
    return nRet == EC_QD3_END_OF_RESULT_SET ? 0 : nRet;
}

}  // namespace api
}  // namespace qd3
