// Point-tag searches (by id, by position, as a count), basic information
// and properties across tag classes, the tag total, a collector's
// configuration timestamp and change history, monitored tags and the
// system-name rule.
#include <cstring>
#include <new>

#include "PtRequest.h"
#include "QueryPageTagsCondIT.h"
#include "QueryTagsCondIT.h"
#include "TagQueryTagBasePropCond.h"
#include "proto_collector.h"
#include "proto_netmgr.h"
#include "qdAPIPt.h"

using namespace qd_api_admin;
using namespace qd_api_pt;

namespace {

// Runs the point-tag searches, lookups and change-history queries of a data node. A search export
// checks its arguments and hands out an iterator; the iterator's fetches then land in the page
// functions, which pack one request, exchange it and read one page. Counts, batch lookups, the
// monitoring request and the other single requests do their exchange directly. The start and count
// arguments of a page function work both ways, so a request is packed from them before the reply
// overwrites them. Batch lookups also keep one code per tag beside the result of the whole call.
const int32 kErrNullFlag = 110003;
// Serves two checks: a condition count outside 0..100, and a wanted change-history count outside
// 1..65535.
const int32 kErrCondCount = 119554;
const int32 kErrMonitorType = 119581;      // a monitor type above 1
const int32 kErrPageWanted = 119628;       // a page window or wanted count of 0 or less
const int32 kErrBasicInfoPreset = 119709;  // preset and partial result of a basic-information query by names
const int32 kErrBasicPropPreset = 119710;  // preset and partial result of a basic-property query by ids
const int32 kMaxConditions = 100;
const int32 kMaxChangeHisPage = 65535;

// Per-condition checks of the searches that accept no conditions: a NUL
// forced into the last byte of every value, then the property and relation.
int32 check_conditions(QueryTagPropItem* pItems, int32 nItems)
{
    // Without conditions pItems may be null, so the array is not looked at. Otherwise the forced
    // NUL is written into the caller's own array, which therefore has to be writable.
    return nItems == 0 ? 0 : VerifyQueryItems(pItems, nItems, kPtPropMax);
}

// The order of the checks decides which code a caller sees when several arguments are wrong: 101
// conditions together with a null pHIter give 119554, not the null-argument code.
int32 verify_param_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems,
                                                int32 nQueryTagNum, QDHANDLE* pHIter)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (nItems < 0 || nItems > kMaxConditions)
        return kErrCondCount;
    if (nQueryTagNum <= 0)
        return kErrPageWanted;
    if (pHIter == nullptr)
        return kErrNullArg;
    // nItems is already known to lie in 0..100, so a null array gets through only together with a
    // count of 0.
    if (pItems == nullptr && nItems > 0)
        return kErrNullArg;
    return check_conditions(pItems, nItems);
}

// Stricter than the check of the export: a null condition array is refused here even when nItems
// is 0, so a fetch without conditions still needs a pointer.
int32 verify_param_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems,
                                                   uint32* pStartIndex, int32* pTagNum, TagProp* pTags)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pItems == nullptr)
        return kErrNullArg;
    if (nItems < 0 || nItems > kMaxConditions)
        return kErrCondCount;
    if (pStartIndex == nullptr || pTagNum == nullptr)
        return kErrNullArg;
    // Can be read only now that pTagNum has passed its null check. It is the capacity of pTags,
    // hence at least 1.
    if (*pTagNum <= 0)
        return kErrPageWanted;
    if (pTags == nullptr)
        return kErrNullArg;
    return check_conditions(pItems, nItems);
}

// Sends a condition query: the head, what `prefix` writes, the u16 count
// and the conditions, in at most 8192 bytes.
template <class Prefix>
int32 cond_exchange(AdminCall& call, uint16 nCommand, uint8 nVersion, Prefix prefix, const QueryTagPropItem* pItems,
                    int32 nItems, ReplyBuf& reply)
{
    RequestBuf request;
    // The prefix is not told where the buffer ends, only put_conditions is. A prefix must
    // therefore stay small and fixed: 16 bytes for commands 13 and 14, 24 for 205 and none for the
    // count query.
    int32 nRet = build_request(call, request, nCommand, nVersion, kCondRequestMax, [&](char*& p, const char* pEnd) {
        prefix(p);
        return put_conditions(call, p, pEnd, pItems, nItems);
    });
    if (nRet != 0)
        return nRet;
    return exchange(*call.server, Exchange::Active, request, reply);
}

// Checks of the cross-class batch queries: the handle, 1..65535 tags,
// records and codes; then every code takes the preset.
int32 open_batch(AdminCall& call, QDHANDLE hServer, int32 nTagNum, const void* pRecords, int32* pErrCodes,
                 int32 nPreset)
{
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Has to come before the preset loop and before the callers work out a request length, as both
    // rely on nTagNum being in range.
    if ((nRet = verify_tag_num(nTagNum)) != 0)
        return nRet;
    if (pRecords == nullptr || pErrCodes == nullptr)
        return kErrNullArg;
    // Runs only after all checks have passed, so a refused call leaves the array untouched. From
    // here on a tag that the reply never reaches still reads as failed, and a failed exchange
    // leaves the preset in every entry.
    for (int32 i = 0; i < nTagNum; ++i)
        pErrCodes[i] = nPreset;
    return 0;
}

// Start id (index), wanted count and property mask of a page request.
struct PageHead {
    // The values are copies, so the packed head does not depend on the caller's in/out arguments
    // staying unchanged.
    uint32 nStart;
    int32 nWanted;
    int64 nPropMask;
    // Writes 16 bytes without a bounds check: the start at offset 0, the wanted count at 4 and the
    // mask at 8. It then moves p behind them, so that the conditions follow directly.
    void put(char*& p) const
    {
        pack_value(&nStart, 4, p, false);
        pack_value(&nWanted, 4, p + 4, false);
        pack_value(&nPropMask, 8, p + 8, false);
        p += 16;
    }
};

// Creates an iterator; 110241 when it or its copy of the conditions cannot
// be allocated (the caller's handle is then null).
template <class IT, class... Args>
int32 create_iterator(QDHANDLE* pHIter, Args... args)
{
    *pHIter = nullptr;
    // The nothrow form covers only the memory of the object itself. An allocation inside the
    // constructor, such as the copy of the conditions, still throws, and that exception must not
    // leave through the extern "C" exports.
    try {
        IT* pIt = new (std::nothrow) IT(args...);
        if (pIt == nullptr)
            return kErrAlloc;
        *pHIter = hand_out_handle(pIt);
        // A handle that could not be handed out is reported with the same code as a failed
        // allocation, so a result of 0 always comes with a usable, non-null handle.
        if (*pHIter == nullptr)
            return kErrAlloc;
        return 0;
    } catch (const std::bad_alloc&) {
        return kErrAlloc;
    }
}

}  // namespace

// ---- page functions ------------------------------------------------------------

int32 pt_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItem, int32 nQueryItemCount, uint32* pStartID,
                            int32* pTagCount, TagProp* tags, int64 nPropMask)
{
    AdminCall call;
    // Logged ahead of the argument checks, so pTagCount may still be null and is read only behind
    // its own test.
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tags_cond_in: nQueryItemCount=%d,TagCount=%d", nQueryItemCount,
                   pTagCount != nullptr ? *pTagCount : 0);
    int32 nRet = VerifyTagCondQueryInParam(hServer, pQueryItem, nQueryItemCount, pStartID, pTagCount, tags, kPtPropMax);
    // The connection is acquired only once the arguments have passed; nRet holds whichever step
    // failed first.
    if (nRet != 0 || (nRet = call.acquire(hServer)) != 0)
        return nRet;
    const PageHead head{*pStartID, *pTagCount, nPropMask};
    ReplyBuf reply;
    nRet = cond_exchange(call, QD_CMD_COND_QUERY_POINTS, 1, [&](char*& p) { head.put(p); }, pQueryItem,
                         nQueryItemCount, reply);
    // A failed exchange is logged twice, here with the number of bytes received and again by the
    // general line below. A page that arrives but cannot be read gives only the second entry.
    if (nRet != 0) {
        PT_LOG_ERROR(call, "pt_query_tags_cond_in return ApiRySendRecv error : %d, nRecvBytes : %d", nRet, reply.n);
    } else {
        nRet = read_tags_page(reply.p, reply.n, pTagCount, pStartID, nPropMask, PageRules(), tags);
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_query_tags_cond_in return error : %d", nRet);
    return nRet;
}

int32 pt_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                         uint32* pStartIndex, int32* pTagNum, TagProp* tags, int64 nPropMask)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_specify_page_tags_cond_in: nQueryItemNum=%d, TagNum=%d",
                   nQueryItemNum, pTagNum != nullptr ? *pTagNum : 0);
    // Uses the local check rather than VerifyTagCondQueryInParam because this search may run with
    // 0 conditions.
    int32 nRet =
        verify_param_query_specify_page_tags_cond_in(hServer, pQueryItems, nQueryItemNum, pStartIndex, pTagNum, tags);
    if (nRet != 0 || (nRet = call.acquire(hServer)) != 0)
        return nRet;
    // The first field is a position among the matching tags, not a tag id as in command 13,
    // although both travel in the same four bytes.
    const PageHead head{*pStartIndex, *pTagNum, nPropMask};
    ReplyBuf reply;
    nRet = cond_exchange(call, QD_CMD_PT_PAGE_QUERY_POINTS_COND, 1, [&](char*& p) { head.put(p); }, pQueryItems,
                         nQueryItemNum, reply);
    if (nRet == 0) {
        // Command 14 sets its own code for the backwards rule; commands 13 and 205 read their
        // pages with the default PageRules. A change to those defaults thus reaches this search in
        // all but that one field.
        PageRules rules;
        rules.nBackwards = PROTO_ERR_PROTO_RANGE;
        nRet = read_tags_page(reply.p, reply.n, pTagNum, pStartIndex, nPropMask, rules, tags);
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_query_specify_page_tags_cond_in return error : %d", nRet);
    return nRet;
}

int32 tag_query_tags_cond_in(QDHANDLE hServer, int64 nTagClassMask, QueryTagPropItem* pQueryItems,
                             int32 nQueryItemCount, uint32* pStartID, int32* pTagCount, TagBaseProp* tags,
                             int64 nPropMask)
{
    AdminCall call;
    int32 nRet = VerifyTagCondQueryInParam(hServer, pQueryItems, nQueryItemCount, pStartID, pTagCount, tags, kPtPropMax);
    if (nRet != 0 || (nRet = call.acquire(hServer)) != 0)
        return nRet;
    const PageHead head{*pStartID, *pTagCount, nPropMask};
    ReplyBuf reply;
    nRet = cond_exchange(
        call, QD_CMD_TAG_QUERY_TAGS_COND, 0,
        [&](char*& p) {
            // The class mask goes in front of the common head: mask at 0, start id at 8, wanted
            // count at 12 and property mask at 16, 24 bytes in all before the condition count.
            pack_value(&nTagClassMask, 8, p, false);
            p += 8;
            head.put(p);
        },
        pQueryItems, nQueryItemCount, reply);
    if (nRet != 0)
        return nRet;
    // The TagBaseProp array selects the overload that also reads each tag's class. The mask has to
    // be the one that was sent, as it tells the reader which fields are present.
    return read_tags_page(reply.p, reply.n, pTagCount, pStartID, nPropMask, PageRules(), tags);
}

int32 pt_get_collector_change_his_in(QDHANDLE hServer, uint32* pStartID, QDChangeHis* pItems, int32* pCount,
                                     uint32 nCollectorID, int32 nStartTime, int32 nEndTime)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_get_collector_change_his_in nCollectID : %d", (int)nCollectorID);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pStartID == nullptr || pItems == nullptr || pCount == nullptr)
        return kErrNullArg;
    // The wanted count is also the room in pItems, and read_change_his_page uses it as the upper
    // limit for what the reply may claim.
    if (*pCount < 1 || *pCount > kMaxChangeHisPage)
        return kErrCondCount;
    RequestBuf request;
    nRet = request.alloc(QD_CHANGE_HIS_REQ_LEN, QD_CMD_PT_QUERY_COLLECTOR_CHANGE_HIS, call.timeout());
    if (nRet == 0) {
        ProtoCmdHeadAPI head = request_head(call, QD_CMD_PT_QUERY_COLLECTOR_CHANGE_HIS);
        // Takes data() and not body(), because the packer is given the command head as well and
        // writes from the very start of the buffer.
        char* p = request.data();
        int32 nLen = 0;
        nRet = proto_package_query_collector_change_his(p, head, pStartID, pCount, nCollectorID, nStartTime, nEndTime,
                                                        nLen);
    }
    // Allocation and packing failures skip the exchange but still reach the error log below, which
    // is why this function does not return early.
    if (nRet == 0) {
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet == 0)
            nRet = read_change_his_page(reply.p, reply.n, pCount, pStartID, pItems);
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_get_collector_change_his_in return error : %d, nCollectID : %d", nRet,
                     (int)nCollectorID);
    return nRet;
}

namespace qd_api_pt {

int32 read_change_his_page(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, QDChangeHis* pItems)
{
    // The result code takes 4 bytes, so anything shorter is refused before the unpacker touches
    // it.
    if (pReply == nullptr || nReply < 4)
        return kErrShortReply;
    // Kept apart from nCount, which the unpacker overwrites; without it the check below would have
    // nothing to compare against.
    const int32 nWanted = *pCount;
    int32 nCount = nWanted;
    int32 nLeft = nReply;
    int32 nRet =
        proto_unpackage_query_collector_change_his(const_cast<char*>(pReply), nLeft, &nCount, pStartID, pItems);
    // The caller's count changes only to a value its array can hold. With 100 wanted, a reply
    // count of 40 makes *pCount 40, while 250 or -1 leaves it at 100. The start id has no such
    // guard: the unpacker gets pStartID directly.
    if (nCount >= 0 && nCount <= nWanted)
        *pCount = nCount;
    return nRet;
}

}  // namespace qd_api_pt

int32 CQueryChangeHisIT::GetItemsFromSrv(int32* pCount)
{
    // m_nStartID is passed by address, so a successful fetch leaves it at the start of the next
    // page and the following fetch continues from there. The collector and the two times stay the
    // same for the iterator's whole life.
    return pt_get_collector_change_his_in(m_serverID, &m_nStartID, m_items, pCount, m_nCollectorID, m_nStartTime,
                                          m_nEndTime);
}

// ---- exports --------------------------------------------------------------------

extern "C" {

int32 pt_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                         QDHANDLE* pHIter)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tags_cond, nQueryItemNum=%d", nQueryItemNum);
    // Errors found here are about arguments only; a failure of the search itself shows up later,
    // when the iterator fetches a page.
    int32 nRet = VerifyTagCondQueryParam(hServer, pQueryItems, nQueryItemNum, pHIter, kPtPropMax);
    if (nRet != 0)
        return nRet;
    // create_iterator takes its arguments by value and deduces their types, so the cast settles
    // that the constructor receives a pointer to const conditions.
    return create_iterator<CQueryTagsCondIT>(pHIter, hServer, (const QueryTagPropItem*)pQueryItems, nQueryItemNum,
                                             nPropMask);
}

int32 pt_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum, QDHANDLE* pHIter)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG,
                   "pt_query_specify_page_tags_cond:nQueryItemNum=%d,nStartIndex=%d,nQueryTagNum=%d", nQueryItemNum,
                   (int)nStartIndex, nQueryTagNum);
    int32 nRet = verify_param_query_specify_page_tags_cond(hServer, pQueryItems, nQueryItemNum, nQueryTagNum, pHIter);
    if (nRet != 0)
        return nRet;
    // The check above lets a null array pass only with a count of 0; the conditional keeps pointer
    // and count in step for the iterator. nStartIndex is where the first page begins and
    // nQueryTagNum, at least 1, is the wanted count.
    return create_iterator<CQueryPageTagsCondIT>(pHIter, hServer, (const QueryTagPropItem*)pQueryItems,
                                                 pQueryItems != nullptr ? nQueryItemNum : 0, nPropMask, nStartIndex,
                                                 nQueryTagNum);
}

int32 pt_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int32* pTagNum)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tag_num_cond nQueryItemNum=%d", nQueryItemNum);
    int32 nRet = verify_param_query_tag_num(hServer, pQueryItems, nQueryItemNum, kPtPropMax, pTagNum);
    if (nRet != 0 || (nRet = call.acquire(hServer)) != 0)
        return nRet;
    ReplyBuf reply;
    // The empty prefix puts the condition count directly behind the command head: a count query
    // has no start, no page size and no property mask.
    nRet = cond_exchange(call, QD_CMD_PT_QUERY_TAGS_COUNT, 0, [](char*&) {}, pQueryItems, nQueryItemNum, reply);
    if (nRet == 0)
        nRet = read_tag_count_reply(reply.p, reply.n, pTagNum);
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_query_tag_num_cond return error : %d", nRet);
    return nRet;
}

int32 pt_get_collector_timestamp(QDHANDLE hServer, uint32 nCollectID, int32* pCfgTimeStamp)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_get_collector_timestamp nCollectID : %d", (int)nCollectID);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pCfgTimeStamp == nullptr)
        return kErrNullArg;
    ProtoCmdHeadAPI head = request_head(call, QD_CMD_PT_GET_INTERFACE_TIMESTAMP);
    // The packer supplies this buffer itself, unlike the RequestBuf used elsewhere. It is released
    // by the single proto_pack_free below on success and failure alike, so no return may be placed
    // between the two.
    char* pRequest = nullptr;
    int32 nLen = 0;
    nRet = proto_pack_collector_id(head, nCollectID, &pRequest, &nLen);
    if (nRet == 0) {
        ReplyBuf reply;
        nRet = qd_api_ut::exchange(*call.server, qd_api_ut::Route::Active, pRequest, nLen, reply, call.timeout());
        if (nRet == 0) {
            int32 nCode = 0;
            int32 nStamp = 0;
            // Two failures are told apart: nRet says whether the reply could be read, nCode is
            // what the server answered.
            nRet = proto_unpack_collector_timestamp(reply.p, reply.n, &nCode, &nStamp);
            // The assignment inside the condition is intended: once the reply was readable, the
            // server's code becomes the result. *pCfgTimeStamp is written only when both are 0 and
            // otherwise keeps its old value.
            if (nRet == 0 && (nRet = nCode) == 0)
                *pCfgTimeStamp = nStamp;
        }
    }
    proto_pack_free(pRequest);
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_get_collector_timestamp return error : %d, nCollectID : %d", nRet, (int)nCollectID);
    return nRet;
}

int32 pt_get_collector_change_his(QDHANDLE hServer, uint32 nCollectorID, int32 nStartTimeStamp, int32 nEndTimeStamp,
                                  QDHANDLE* pHIter)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_get_collector_change_his nCollectID : %d", (int)nCollectorID);
    // Serves here to check the handle and the connection. The iterator stores hServer itself, and
    // pt_get_collector_change_his_in acquires it anew for each page.
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pHIter == nullptr)
        return kErrNullArg;
    return create_iterator<CQueryChangeHisIT>(pHIter, hServer, nCollectorID, nStartTimeStamp, nEndTimeStamp);
}

int32 pt_delete_change_his(QDHANDLE hServer, int32 nExpiredTimeStamp)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_delete_change_his nExpiredTimeStamp : %d", nExpiredTimeStamp);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // The body is just the 4-byte time, and packing it cannot fail, hence the constant 0 from the
    // lambda. The result is the code that request_for_code brings back.
    nRet = request_for_code(call, QD_CMD_PT_DELETE_CHANGE_HIS, 0, Exchange::Active, 4, [&](char* pBody) {
        pack_value(&nExpiredTimeStamp, 4, pBody, false);
        return 0;
    });
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_delete_change_his return error : %d, nExpiredTimeStamp : %d", nRet,
                     nExpiredTimeStamp);
    return nRet;
}

int32 pt_reg_monitored_tag(QDHANDLE hServer, uint8 nMonitorType, int32 nTagNum, uint32 nTagIDs[])
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // The type is unsigned, so this leaves exactly 0 and 1.
    if (nMonitorType > 1)
        return kErrMonitorType;
    if ((nRet = verify_tag_num(nTagNum)) != 0)
        return nRet;
    if (nTagIDs == nullptr)
        return kErrNullArg;
    // Placed behind the checks, unlike the log lines of the other calls, because it reads
    // nTagIDs[0] and so needs a non-null array with at least one entry.
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_reg_monitored_tag tagnum=%d, nTagIDs[0] = %d", nTagNum,
                   (int)nTagIDs[0]);
    RequestBuf request;
    // The 3 bytes are the u8 type and the u16 count; each id adds 4. Ten tags make a body of 43
    // bytes.
    nRet = request.alloc(QD_CMD_HEAD_API_LEN + 3 + 4 * nTagNum, QD_CMD_PT_REG_MONITORED_TAGS, call.timeout());
    if (nRet != 0)
        return nRet;
    char* p = request.body();
    *p++ = (char)nMonitorType;
    // The cast loses nothing, since verify_tag_num has limited the count to 65535, the largest
    // value a u16 holds.
    const uint16 nCount = (uint16)nTagNum;
    pack_value(&nCount, 2, p, false);
    p += 2;
    for (int32 i = 0; i < nTagNum; ++i, p += 4)
        pack_value(&nTagIDs[i], 4, p, false);
    ReplyBuf reply;
    // Goes out as HostAndBackup, whereas the other requests in these functions use the active
    // route.
    nRet = exchange(*call.server, Exchange::HostAndBackup, request, reply);
    if (nRet != 0) {
        PT_LOG_ERROR(call, "pt_reg_monitored_tag ApiRySendRecv return error :%d", nRet);
        return nRet;
    }
    return reply_code(reply);
}

int32 pt_is_sys_tag_name(QDHANDLE /*hServer*/, const char* szTagName, bool* pbSys)
{
    // No exchange takes place and the handle is ignored. A name counts as a system name when its
    // first five bytes are exactly "qdsys", in lower case: "qdsys" and "qdsys1" do, "qdsy" does
    // not. The length test keeps memcmp inside the text.
    int32 nRet = verify_tag_name(szTagName);
    if (nRet != 0)
        return nRet;
    if (pbSys == nullptr)
        return kErrNullFlag;
    *pbSys = strlen(szTagName) > 4 && memcmp(szTagName, "qdsys", 5) == 0;
    return 0;
}

int32 tag_query_tags_baisc_info_by_name(QDHANDLE hServer, int64 nTagClassMask, int32 nTagNum,
                                        QDTagbasicInfo tagsInfo[], int32 nErrCodes[])
{
    AdminCall call;
    int32 nRet = open_batch(call, hServer, nTagNum, tagsInfo, nErrCodes, kErrBasicInfoPreset);
    if (nRet != 0)
        return nRet;
    // Only szTagName is input. The other fields are cleared so that a tag the server rejects does
    // not keep values from an earlier call.
    for (int32 i = 0; i < nTagNum; ++i) {
        tagsInfo[i].nTagID = 0;
        tagsInfo[i].nTagClass = 0;
        tagsInfo[i].nTagType = 0;
    }
    RequestBuf request;
    // The limit grows by 258 bytes per name. At the maximum of 65535 tags it is 16908048, well
    // within an int32.
    nRet = build_request(call, request, QD_CMD_TAG_QUERY_TAG_BASIC_INFO_BY_NAME, 0, nTagNum * 258 + 18,
                         [&](char*& p, const char*) {
                             pack_value(&nTagClassMask, 8, p, false);
                             pack_value(&nTagNum, 4, p + 8, false);
                             p += 12;
                             for (int32 i = 0; i < nTagNum; ++i) {
                                 // put_name_slot moves p itself, so the loop must not. The inner
                                 // nRet is local to the lambda; a name that cannot be packed ends
                                 // the request with its code.
                                 int32 nRet = put_name_slot(call, p, tagsInfo[i].szTagName);
                                 if (nRet != 0)
                                     return nRet;
                             }
                             return 0;
                         });
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // Besides filling tagsInfo, the reader passes each found tag's type to the sink, which records
    // it in the connection's cache.
    nRet = read_basic_info_reply(reply.p, reply.n, nTagNum, tagsInfo, nErrCodes, type_sink(call, hServer));
    // An unreadable reply outranks the per-tag codes; only when it was read in full are those
    // codes condensed into one result.
    return nRet != 0 ? nRet : GetRetCode(nTagNum, nErrCodes, kErrBasicInfoPreset);
}

int32 tag_query_tags_cond(QDHANDLE hServer, int64 nTagClassMask, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                          int64 nTagPropMask, QDHANDLE* pHIter)
{
    int32 nRet = VerifyTagCondQueryParam(hServer, pQueryItems, nQueryItemNum, pHIter, kPtPropMax);
    if (nRet != 0)
        return nRet;
    // The iterator takes the property mask before the class mask, the reverse of this function's
    // parameters. Both are int64, so the compiler would not notice a swap.
    return create_iterator<CTagQueryTagBasePropCondIT>(pHIter, hServer, (const QueryTagPropItem*)pQueryItems,
                                                       nQueryItemNum, nTagPropMask, nTagClassMask);
}

int32 tag_query_tags_basic_prop(QDHANDLE hServer, int64 nTagClassMask, int64 nTagPropMask, int32 nTagNum,
                                TagBaseProp tags[], int32 nErrCodes[])
{
    AdminCall call;
    int32 nRet = open_batch(call, hServer, nTagNum, tags, nErrCodes, kErrBasicPropPreset);
    if (nRet != 0)
        return nRet;
    RequestBuf request;
    // The 20 bytes are two 8-byte masks and a 4-byte count; each id adds 4, so three tags need 32
    // bytes behind the head.
    nRet = request.alloc(QD_CMD_HEAD_API_LEN + 20 + 4 * nTagNum, QD_CMD_TAG_QUERY_TAGS_PROP, call.timeout());
    if (nRet != 0)
        return nRet;
    char* p = request.body();
    pack_value(&nTagClassMask, 8, p, false);
    pack_value(&nTagPropMask, 8, p + 8, false);
    pack_value(&nTagNum, 4, p + 16, false);
    p += 20;
    // nTagID is the input field of each record; the reader fills in the rest of the same array, so
    // the ids must be packed before the exchange.
    for (int32 i = 0; i < nTagNum; ++i, p += 4)
        pack_value(&tags[i].nTagID, 4, p, false);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // The reply does not name its fields, so the reader must be given the same mask and tag count
    // as the request; any difference would shift every later field.
    nRet = read_basic_prop_reply(reply.p, reply.n, nTagNum, nTagPropMask, tags, nErrCodes);
    return nRet != 0 ? nRet : GetRetCode(nTagNum, nErrCodes, kErrBasicPropPreset);
}

int32 tag_query_tag_number(QDHANDLE hServer, uint32* pTagNum)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pTagNum == nullptr)
        return kErrNullArg;
    ReplyBuf reply;
    // The query has no parameters, so only the command itself is sent and no request buffer is
    // needed.
    nRet = qd_api_ut::exchange_bare(*call.server, QD_CMD_TAG_QUERY_TAG_TOTAL_NUM, qd_api_ut::Route::Active, reply);
    if (nRet != 0)
        return nRet;
    return read_tag_number_reply(reply.p, reply.n, pTagNum);
}

}  // extern "C"
