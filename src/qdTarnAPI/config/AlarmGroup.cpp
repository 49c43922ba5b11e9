// Alarm groups kept by the config centre: a tree of groups whose leaves
// are alarm tags and SPC tags.
#include <algorithm>
#include <string>
#include <vector>

#include "CfgExchange.h"
#include "Impl.h"
#include "QD3Proto.h"
#include "QDIterator.h"
#include "api_codes.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;
typedef CQD3Proto::Buffer Buffer;

enum {
    EC_AM_GROUP_PROPS_PARTIAL = 119627,  // some alarm groups were read and others not
};

namespace {

// A connection failure ends a batch of reads: the next would fail the same way.
bool IsNetworkCode(int32 code)
{
    // Both ends belong to the range: 110330 and 110362 count as connection failures, 110363 and 0
    // do not.
    return code >= 110330 && code <= 110362;
}

// The children of one kind of a group, paged by id: each page starts after
// the last id of the one before, so the server must answer in ascending
// order from the start it is given.
class CQueryAlarmGroupItemIT : public CIterator<uint32> {
public:
    // The base iterator supplies the page state used here: m_nStartID, m_items and m_bQueryEnd.
    // This class adds which group and which kind of child to ask for, and both stay fixed for the
    // whole listing.
    CQueryAlarmGroupItemIT(Impl& impl, uint32 nGroupID, qdproto::AM_GROUP_CHILD_TYPE nChildType)
        : impl_(impl), m_nGroupID(nGroupID), m_nAmGroupChildType(nChildType)
    {
    }

protected:
    int32 GetItemsFromSrv(int32* pCount) override
    {
        // m_nStartID goes in as the first id wanted and comes back as one past the last id copied,
        // so repeated calls walk the list without further bookkeeping. pCount likewise carries the
        // page capacity in and the number of ids out.
        const int32 rc = impl_.am3_query_group_child_items_in(m_nGroupID, m_nAmGroupChildType, &m_nStartID,
                                                              m_items, pCount);
        // After the largest id the next start would wrap to 0 and the
        // list would begin again.
        if (rc == 0 && *pCount > 0 && m_items[*pCount - 1] == 0xFFFFFFFFu)
            m_bQueryEnd = true;
        // When the largest id has just been read, that page is still delivered; the flag only
        // rules out a further one.
        return rc;
    }

private:
    // Held by reference and used for each page, so the Impl must outlive the result set.
    Impl& impl_;
    const uint32 m_nGroupID;
    const qdproto::AM_GROUP_CHILD_TYPE m_nAmGroupChildType;
};

// Shared by the three child queries below, which differ only in the child kind. It sends no group
// query itself: it hands out a new iterator as the handle, and the ids are fetched later through
// GetItemsFromSrv. When verification fails, no iterator is made.
int32 ChildList(Impl& impl, uint32 nGroupID, qdproto::AM_GROUP_CHILD_TYPE nType, QD3HANDLE* phResultSet)
{
    const int32 nRet = impl.verifier.verify_am3_query_group_child_items(nGroupID, phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryAlarmGroupItemIT(impl, nGroupID, nType));
    return 0;
}

}  // namespace

int32 Impl::am3_add_group(const QD3AlarmGroup* pGroup, uint32* pnGroupID)
{
    // A non-zero result returns before *pGroup is copied and before anything is sent. The other
    // calls keep the same order: verify, log, exchange.
    int32 nRet = verifier.verify_am3_add_group(pGroup, pnGroupID);
    if (nRet != 0)
        return nRet;
    const C3AmGroup group(*pGroup);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_add_group name %s desc %s", group.strName.c_str(),
                  group.strDesc.c_str());
    // The first lambda builds the request and the second parses the reply, here straight into the
    // caller's *pnGroupID. Both capture by reference, so group has to live until CfgExchange
    // returns.
    nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_am3_add_group_1(t, group, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_am3_add_group_4(p, n, *pnGroupID); });
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_add_group ok groupid %d", static_cast<int>(*pnGroupID));
    return 0;
}

int32 Impl::am3_query_group_id(const char* szName, uint32 nParentID, uint32* pnGroupID)
{
    // This must come before szName is logged and assigned to a std::string, as neither use tests
    // the pointer again.
    int32 nRet = verifier.verify_am3_query_group_id(nParentID, szName, pnGroupID);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group_id name %s parendid %d", szName,
                  static_cast<int>(nParentID));
    // The lookup key travels in a group object with just the name and the parent set; the other
    // fields keep their constructed values.
    C3AmGroup group;
    group.strName = szName;
    group.nParentID = nParentID;
    nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_am3_query_group_id_1(t, group, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_am3_query_group_id_4(p, n, *pnGroupID); });
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group_id groupid %d", static_cast<int>(*pnGroupID));
    return 0;
}

int32 Impl::am3_delete_group(uint32 nGroupID)
{
    int32 nRet = verifier.verify_am3_delete_group(nGroupID);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_delete_group groupid %d", static_cast<int>(nGroupID));
    // The reply yields no value for the caller, so its parser is passed directly instead of
    // through a capturing lambda.
    nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_am3_delete_group_1(t, nGroupID, b); },
        CQD3Proto::proto_am3_delete_group_4);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_delete_group ok ");
    return 0;
}

int32 Impl::am3_modify_group(uint32 nGroupID, const QD3AlarmGroup* pGroup)
{
    int32 nRet = verifier.verify_am3_modify_group(nGroupID, pGroup);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_modify_group groupid %d", static_cast<int>(nGroupID));
    C3AmGroup group(*pGroup);
    // Set after the conversion from *pGroup, so the nGroupID argument decides which group is
    // changed, whatever id the conversion left there.
    group.nID = nGroupID;
    nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_am3_modify_group_1(t, group, b); },
        CQD3Proto::proto_am3_modify_group_4);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_modify_group ok groupid %d", static_cast<int>(nGroupID));
    return 0;
}

int32 Impl::am3_query_group(uint32 nGroupID, QD3AlarmGroup* pGroup)
{
    int32 nRet = verifier.verify_am3_query_group(nGroupID, pGroup);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group groupid %d", static_cast<int>(nGroupID));
    // The reply is parsed into a local object and copied out only after success, so a failed
    // exchange does not leave a half-filled *pGroup.
    C3AmGroup group;
    nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_am3_query_group_1(t, nGroupID, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_am3_query_group_4(p, n, group); });
    if (nRet != 0)
        return nRet;
    group.toStruct(*pGroup);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group ok groupid %d", static_cast<int>(nGroupID));
    return 0;
}

// Reads the groups one by one through am3_query_group. The result is 0 when each was read, 119627
// when some were, and the last failure code when none was. For example, if the second of three
// groups fails with a code outside the connection range, that code goes to pErrCodeArray[1] and
// the call returns 119627.
int32 Impl::am3_query_group_props(int32 nGroupNum, const uint32* pGroupIDArray, QD3AlarmGroup* pGroupArray,
                                  int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_am3_query_group_props(nGroupNum, pGroupIDArray, pGroupArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group_props  groupnum %d", nGroupNum);
    int32 nRead = 0;
    int32 nLastFailure = 0;
    for (int32 i = 0; i < nGroupNum; ++i) {
        const int32 rc = am3_query_group(pGroupIDArray[i], &pGroupArray[i]);
        if (rc == 0) {
            ++nRead;
            continue;
        }
        log_write_msg(m_logfilehandle, API_LL_ERROR, "am3_query_group groupid %d nRet %d",
                      static_cast<int>(pGroupIDArray[i]), rc);
        nLastFailure = rc;
        if (IsNetworkCode(rc)) {
            // Clearing the count sends a broken batch into the total-failure branch below, even if
            // earlier groups were read. With five groups and 110340 on the third, the last two are
            // not requested, all five error entries become 110340 and the call returns 110340.
            // Entries of pGroupArray filled before the break are not cleared.
            nRead = 0;
            break;
        }
        pErrCodeArray[i] = rc;
    }
    if (nRead == 0) {
        std::fill(pErrCodeArray, pErrCodeArray + nGroupNum, nLastFailure);
        return nLastFailure;
    }
    nRet = nRead < nGroupNum ? EC_AM_GROUP_PROPS_PARTIAL : 0;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group_props done groupnum %d nRet %d", nGroupNum, nRet);
    return nRet;
}

int32 Impl::am3_query_group_child_groups(uint32 nGroupID, QD3HANDLE* phResultSet)
{
    return ChildList(*this, nGroupID, qdproto::AM_GROUP, phResultSet);
}

int32 Impl::am3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet)
{
    return ChildList(*this, nGroupID, qdproto::AM_TAG, phResultSet);
}

int32 Impl::spc3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet)
{
    return ChildList(*this, nGroupID, qdproto::SPC_TAG, phResultSet);
}

// Fetches one page of child ids. *pnStart and *pnCount are both input and output, and on failure
// neither they nor pItems are changed here.
int32 Impl::am3_query_group_child_items_in(uint32 nGroupID, int32 nChildType, uint32* pnStart, uint32* pItems,
                                           int32* pnCount)
{
    if (pnStart == nullptr || pItems == nullptr || pnCount == nullptr)
        return EC_QD3_NULL_ARG;
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "am3_query_group_child_items_in groupid %d childtype %d startid %d cnt %d",
                  static_cast<int>(nGroupID), nChildType, static_cast<int>(*pnStart), *pnCount);
    qdproto::QueryGroupChildCondition cond;
    cond.group = nGroupID;
    cond.childType = static_cast<qdproto::AM_GROUP_CHILD_TYPE>(nChildType);
    cond.start = *pnStart;
    cond.capacity = *pnCount;
    // The reply is collected in a vector first, because it may hold more ids than the caller's
    // buffer.
    std::vector<uint32> ids;
    const int32 nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_am3_query_group_child_items_1(t, cond, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_am3_query_group_child_items_4(p, n, ids); });
    if (nRet != 0)
        return nRet;
    // A negative *pnCount is taken as 0, so nothing is copied. Surplus ids are dropped but not
    // lost: the start follows the last id copied, so the next page asks for them again.
    const int32 n = static_cast<int32>(std::min(ids.size(), static_cast<size_t>(std::max(*pnCount, 0))));
    for (int32 i = 0; i < n; ++i) {
        // For a page of 3, 7 and 9 the next start ends up as 10. An empty page leaves *pnStart as
        // it was and reports a count of 0.
        pItems[i] = ids[static_cast<size_t>(i)];
        *pnStart = pItems[i] + 1;
    }
    *pnCount = n;
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "am3_query_group_child_items_in done groupid %d childtype %d startid %d cnt %d",
                  static_cast<int>(nGroupID), nChildType, static_cast<int>(*pnStart), *pnCount);
    return 0;
}

}  // namespace api
}  // namespace qd3
