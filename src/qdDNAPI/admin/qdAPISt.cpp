// Statistics tags on a data node, first form: bodies packed by the
// first-form statistics codec, every request on the active side.
#include "qdAPISt.h"

#include <cstring>
#include <memory>
#include <new>

#include "AdminFrame.h"
#include "proto_stat.h"
#include "qdAPI.h"

using namespace qd_api_admin;
using namespace qd_api_st_codes;

namespace {

// Returned by st_query_tag_num_cond when the node answers with a count below zero; the caller's
// count is left as it was in that case.
const int32 kErrCountNegative = PROTO_ERR_PROTO_RANGE;

// Room allocated for a modify request. st_modify_tag_prop cuts the request down to the bytes it
// filled before sending.
const int32 kModifyRequestMax = 4096;
// Head, u32 tag id, u64 mask.
const int32 kModifyFixedLen = QD_CMD_HEAD_API_LEN + 4 + 8;

// These three values of nSampleMode bring extra required bits on an add. Modes 3 to 5 pass the
// range check in verify_st_tag_prop but ask for no further bits in this form.
const uint8 kModeInterval = 0;
const uint8 kModeEveryDay = 1;
const uint8 kModeEveryMonth = 2;

using qd_api_tag_fields::has;

// The two scratch buffers of the condition writers and readers.
struct Scratch {
    // The nothrow new leaves a null pointer instead of throwing, so ok() has to be tested before
    // either buffer is handed to a codec.
    std::unique_ptr<char[]> wildcard{new (std::nothrow) char[QD_ST_TEXT_SCRATCH]};
    std::unique_ptr<char[]> utf{new (std::nothrow) char[QD_ST_TEXT_SCRATCH]};
    bool ok() const { return wildcard && utf; }
};

// The bits an add must carry, by the sampling mode and the statistics type.
int32 verify_st_add_tag_propmask(int64 nPropMask, const StatsTagProp* pTagProp)
{
    // The record is needed even though this is a check of the mask, because the sampling mode and
    // statistics type decide which further bits are required.
    if (pTagProp == nullptr)
        return kErrNullArg;
    if (!has(nPropMask, 0))
        return kErrAddMaskName;
    if (!has(nPropMask, 16))
        return kErrNoSource;
    if (!has(nPropMask, 17))
        return kErrNoStatsType;
    if (!has(nPropMask, 19))
        return kErrNoSampleMode;
    if (!has(nPropMask, 18))
        return kErrNoStartDate;
    // Bit 19 was checked above, so the mode in the record counts as given. Mode 2 needs bits 21 to
    // 24: with 21, 22 and 23 set but not 24, the answer is 119659. A daily window needs just 21
    // and 22.
    switch (pTagProp->nSampleMode) {
    case kModeEveryDay:
        if (!has(nPropMask, 21) || !has(nPropMask, 22))
            return kErrNoOffsets;
        break;
    case kModeEveryMonth:
        if (!has(nPropMask, 21) || !has(nPropMask, 22))
            return kErrNoOffsets;
        if (!has(nPropMask, 23) || !has(nPropMask, 24))
            return kErrNoMonthDays;
        break;
    case kModeInterval:
        if (!has(nPropMask, 20))
            return kErrNoInterval;
        break;
    default:
        break;
    }
    // These are the types whose two count parameters VerifyV2::stats_type compares, so an add has
    // to supply both. Type 8 with bit 31 but not bit 32 gives 119637.
    switch (pTagProp->nStatsType) {
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
        if (!has(nPropMask, 31))
            return kErrNoCountParam1;
        if (!has(nPropMask, 32))
            return kErrNoCountParam2;
        break;
    default:
        break;
    }
    return 0;
}

// Checks the values of the fields the mask selects and returns the first failing rule's code.
// Missing bits are not an error here; that is the job of verify_st_add_tag_propmask, which lets
// st_modify_tag_prop share this function with a partial mask.
int32 verify_st_tag_prop(const StatsTagProp* pTagProp, int64 nPropMask)
{
    using qd_api_stat_tag_v2::VerifyV2;
    if (pTagProp == nullptr)
        return kErrNullArg;
    const StatsTagProp& r = *pTagProp;
    int32 nRet = qd_api_st_rules::basic(r, nPropMask);
    if (nRet == 0)
        nRet = qd_api_st_rules::source_and_type(r, nPropMask);
    if (nRet != 0)
        return nRet;
    if (has(nPropMask, 19) && r.nSampleMode > 5)
        return kErrSampleMode;
    // The interval has a meaning for mode 0 in this form, so it is not range-checked for other
    // modes even when its bit is set.
    if (has(nPropMask, 20) && r.nSampleMode == kModeInterval &&
        (nRet = VerifyV2::sample_mode_interval(r.nSampleMode, r.nSampleInerval)) != 0)
        return nRet;
    // The two offsets are judged as a pair, because a daily window must end after it begins. If
    // one of the bits is missing, neither offset is checked.
    if (has(nPropMask, 21) && has(nPropMask, 22) &&
        (nRet = VerifyV2::sample_offset(r.nSampleBeginOffset, r.nSampleEndOffset, r.nSampleMode)) != 0)
        return nRet;
    if (has(nPropMask, 23) && (nRet = VerifyV2::sample_month_day(r.nSampleMonthBeginDay, true)) != 0)
        return nRet;
    if (has(nPropMask, 24) && (nRet = VerifyV2::sample_month_day(r.nSampleMonthEndDay, false)) != 0)
        return nRet;
    // The count parameters are compared whatever the mask says. A record with nStatsType 8 and
    // both parameters 0 is refused with 119647 even if bits 17, 31 and 32 are clear, so callers
    // need a consistent record and not just consistent masked fields.
    return qd_api_st_rules::scan_and_counts(r, nPropMask);
}

// Sends a request packed into `request` (its used length set) on the active
// side; the reply's result code, 119613 for a reply shorter than one.
int32 send_for_code(AdminCall& call, const RequestBuf& request)
{
    ReplyBuf reply;
    int32 nRet = exchange(*call.server, Exchange::Active, request, reply);
    // A failed exchange wins over the reply, since there is then no result code worth reading.
    return nRet != 0 ? nRet : reply_code(reply);
}

// One condition page by id (155) or by position (201).
int32 query_cond_page(uint16 nCommand, QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nItems,
                      uint32* pStart, int32* pCount, StatsTagProp* statsTags, int64 nPropMask)
{
    // The arguments are checked before the server is acquired or memory is taken, so a bad call
    // costs no round trip.
    int32 nRet = VerifyTagCondQueryInParam(hServer, pQueryItems, nItems, pStart, pCount, statsTags,
                                           kStPropItemMaxID);
    if (nRet != 0)
        return nRet;
    AdminCall call;
    if ((nRet = call.acquire(hServer)) != 0)
        return nRet;
    RequestBuf request;
    Scratch scratch;
    if (!scratch.ok())
        return kErrAlloc;
    if ((nRet = request.alloc(kCondRequestMax, nCommand, call.timeout())) != 0)
        return nRet;
    char* p = request.data();
    int32 nLen = 0;
    // This codec writes the head as well as the body, starting at the front of the buffer, and
    // nLen comes back as the length of the whole request. That is why it goes to set_size without
    // adding the head length.
    nRet = proto_package_query_tags_cond(call.charset(), p, request_head(call, nCommand), pStart, pCount, nPropMask,
                                         nItems, nLen, pQueryItems, scratch.wildcard.get(), scratch.utf.get(),
                                         QD_ST_TEXT_SCRATCH);
    if (nRet != 0)
        return nRet;
    request.set_size(nLen);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // Fewer than four bytes cannot hold a result code, so the decoder is not called on them.
    if (reply.p == nullptr || reply.n <= 3)
        return kErrShortReply;
    int32 nLeft = reply.n;
    int32 nTagCount = 0;
    // The whole reply goes in, leading bytes included, unlike st_query_tag_prop, which skips the
    // result code first. The utf buffer can be used again here because the conditions were packed
    // into the request before it was sent.
    return proto_unpackage_cond_query_tagprop(reply.p, nLeft, nTagCount, pCount, pStart, nPropMask, statsTags,
                                              scratch.utf.get());
}

// Copies the caller's conditions for an iterator; false when out of memory.
bool copy_items(const QueryTagPropItem* pItems, int32 nItems, std::vector<QueryTagPropItem>& out)
{
    // The vector may throw when it grows. Catching it here turns that into a result code and keeps
    // the exception from leaving through the extern "C" functions that call this.
    try {
        out.assign(pItems, pItems + nItems);
    } catch (...) {
        return false;
    }
    return true;
}

// A fresh copy of the conditions for one page: the checks of the page
// function write into them.
int32 page_items(const std::vector<QueryTagPropItem>& items, std::vector<QueryTagPropItem>& copy)
{
    return copy_items(items.data(), (int32)items.size(), copy) ? 0 : kErrAlloc;
}

}  // namespace

// The handle is checked before the other arguments, so an unusable handle decides the error even
// when the tag id or record is bad too.
int32 begin_tag_call(AdminCall& call, QDHANDLE hServer, uint32 nTagID, const void* pRecord, bool bRecordFirst)
{
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // The flag changes nothing but which error wins. With tag id 0 and a null record the answer is
    // 119501 when it is true and 119512 when it is false.
    if (bRecordFirst && pRecord == nullptr)
        return kErrNullArg;
    if (nTagID == 0)
        return kErrTagIdZero;
    return pRecord == nullptr ? kErrNullArg : 0;
}

int32 begin_name_call(AdminCall& call, QDHANDLE hServer, const char* szName, const void* pOut, char (&szUTF)[256])
{
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = verify_tag_name(szName)) != 0)
        return nRet;
    if (pOut == nullptr)
        return kErrNullArg;
    // szUTF is a reference to an array, so sizeof gives the full 256 bytes. With a plain pointer
    // parameter it would give the size of a pointer.
    return os_lang_conv_given_to_unicode(call.charset(), szName, szUTF, (int)sizeof(szUTF));
}

// ---- shared rules ----------------------------------------------------------------

int32 qd_api_st_rules::tag_name(const char* szName)
{
    // Lets the rule templates in the header apply the tag-name rule to both the tag's own name and
    // its source tag's name.
    return verify_tag_name(szName);
}

int32 qd_api_st_rules::rec_access(uint8 nRecAccess)
{
    return verify_rec_access(nRecAccess);
}

// ---- page functions and iterators ---------------------------------------------------

int32 st_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nQueryItemCount,
                            uint32* pStartTagID, int32* pTagCount, StatsTagProp* statsTags, int64 nPropMask)
{
    // With this command pStartTagID is a tag id; the positional command below reads the same
    // argument of query_cond_page as an index.
    return query_cond_page(QD_CMD_ST_QUERY_TAG_PROP_COND, hServer, pQueryItems, nQueryItemCount, pStartTagID,
                           pTagCount, statsTags, nPropMask);
}

int32 st_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nQueryItemNum,
                                         uint32* pStartIndex, int32* pTagNum, StatsTagProp* statsTags,
                                         int64 nPropMask)
{
    return query_cond_page(QD_CMD_ST_QUERY_PAGE_TAGS, hServer, pQueryItems, nQueryItemNum, pStartIndex, pTagNum,
                           statsTags, nPropMask);
}

CQueryStTagsCondIT::CQueryStTagsCondIT(QDHANDLE hServer, std::vector<QueryTagPropItem> items, int64 nPropMask)
    : m_vecQueryItem(std::move(items)), m_nPropMask(nPropMask)
{
    // m_serverID belongs to the base class, so it cannot be set in the initialiser list and is
    // assigned here.
    m_serverID = hServer;
}

// Fetches the next page into m_items. The page function receives the address of m_nStartID and
// moves it on, so successive calls walk through the tags without further bookkeeping here.
int32 CQueryStTagsCondIT::GetItemsFromSrv(int32* pCount)
{
    std::vector<QueryTagPropItem> items;
    int32 nRet = page_items(m_vecQueryItem, items);
    if (nRet != 0)
        return nRet;
    return st_query_tags_cond_in(m_serverID, items.data(), (int16)items.size(), &m_nStartID, pCount, m_items,
                                 m_nPropMask);
}

CStQueryPageTagsCondIT::CStQueryPageTagsCondIT(QDHANDLE hServer, std::vector<QueryTagPropItem> items,
                                               int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum)
    : CPageCondIT<StatsTagProp>(hServer, nStartIndex, nQueryTagNum),
      m_vecQueryItem(std::move(items)),
      m_nPropMask(nPropMask)
{
}

// Works as the by-id iterator does, except that the start position and the count come from the
// paging base class through the two pointers.
int32 CStQueryPageTagsCondIT::FetchPage(uint32* pStartIndex, int32* pCount)
{
    std::vector<QueryTagPropItem> items;
    int32 nRet = page_items(m_vecQueryItem, items);
    if (nRet != 0)
        return nRet;
    return st_query_specify_page_tags_cond_in(m_serverID, items.data(), (int16)items.size(), pStartIndex, pCount,
                                              m_items, m_nPropMask);
}

extern "C" {

// Reduces the caller's mask in place to what a modify may change. A mask with bits 0, 8 and 27 set
// (0x8000101) becomes 0x8000100: the name is dropped, while record access and scan period stay.
int32 verify_st_modify_prop_mask(int64* pPropMask)
{
    if (pPropMask == nullptr)
        return kErrNullArg;
    // Name and id, type, the statistics definition (16-26) and 28-32 are
    // fixed once the tag exists.
    const int64 kFixed = 1LL | (1LL << 12) | (((1LL << 11) - 1) << 16) | (((1LL << 5) - 1) << 28);
    *pPropMask &= ~kFixed;
    // Of the bits from 16 to 32, just 27, the scan period, survives.
    return 0;
}

int32 st_add_tag(QDHANDLE hServer, const StatsTagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Required bits come first, then the values. The order matters for the error a caller sees: a
    // missing sampling mode is reported as 119635 before any field value is looked at.
    if ((nRet = verify_st_add_tag_propmask(nPropMask, pTagProp)) != 0 ||
        (nRet = verify_st_tag_prop(pTagProp, nPropMask)) != 0)
        return nRet;
    RequestBuf request;
    if ((nRet = request.alloc(kCondRequestMax, QD_CMD_ST_ADD_TAG, call.timeout())) != 0)
        return nRet;
    char* p = request.data();
    int32 nLen = 0;
    nRet = proto_package_add_tag(call.charset(), p, request_head(call, QD_CMD_ST_ADD_TAG), nPropMask, nLen, pTagProp);
    if (nRet != 0)
        return nRet;
    request.set_size(nLen);
    return send_for_code(call, request);
}

// Looks up a tag id by name: the name is converted to UTF-8, sent with its length, and the id is
// read from behind the result code of the reply.
int32 st_query_tagid(QDHANDLE hServer, const char* szName, uint32* pTagID)
{
    AdminCall call;
    char szUTF[256];
    int32 nRet = begin_name_call(call, hServer, szName, pTagID, szUTF);
    if (nRet != 0)
        return nRet;
    // The terminating zero is counted. A three-letter ASCII name gives 4, and the request is then
    // the head, 2 bytes of length and 4 bytes of text, which is exactly what is allocated below,
    // so no set_size is needed.
    const uint16 nLenName = (uint16)(strlen(szUTF) + 1);
    RequestBuf request;
    if ((nRet = request.alloc(QD_CMD_HEAD_API_LEN + 2 + nLenName, QD_CMD_ST_QUERY_TAG_ID, call.timeout())) != 0)
        return nRet;
    char* p = request.data();
    if ((nRet = proto_package_query_tagid(p, request_head(call, QD_CMD_ST_QUERY_TAG_ID), nLenName, szUTF)) != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // A refusal by the node is returned before the id is decoded, so *pTagID is not written for
    // it.
    if ((nRet = reply_code(reply)) != 0)
        return nRet;
    char* cur = reply.p + QD_RET_CODE_LEN;
    int32 nLeft = reply.n - QD_RET_CODE_LEN;
    return decode_fix_item(*pTagID, cur, nLeft);
}

int32 st_delete_tag(QDHANDLE hServer, uint32 nTagID)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    // The body is just the 4-byte tag id, filled in by the lambda, and the result code of the
    // reply is the outcome of the call.
    return request_for_code(call, QD_CMD_ST_DELETE_TAG, 0, Exchange::Active, 4, [&](char* pBody) {
        pack_value(&nTagID, 4, pBody, false);
        return 0;
    });
}

int32 st_query_tag_prop(QDHANDLE hServer, uint32 nTagID, StatsTagProp* pTagProp)
{
    AdminCall call;
    int32 nRet = begin_tag_call(call, hServer, nTagID, pTagProp);
    if (nRet != 0)
        return nRet;
    RequestBuf request;
    if ((nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4, QD_CMD_ST_QUERY_TAG_PROP, call.timeout())) != 0)
        return nRet;
    pack_value(&nTagID, 4, request.body(), false);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // A reply too short for a result code is reported as kErrParseShort here rather than with the
    // default code of reply_code.
    if ((nRet = reply_code(reply, kErrParseShort)) != 0)
        return nRet;
    // The text buffer is taken after the node has accepted the query, so a refused query does not
    // pay for it.
    std::unique_ptr<char[]> szUTF(new (std::nothrow) char[QD_ST_TEXT_SCRATCH]);
    if (!szUTF)
        return kErrAlloc;
    return proto_unpackage_query_tagprop(pTagProp, reply.p + QD_RET_CODE_LEN, reply.n - QD_RET_CODE_LEN,
                                         szUTF.get());
}

int32 st_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const StatsTagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    int32 nRet = begin_tag_call(call, hServer, nTagID, pTagProp);
    if (nRet != 0)
        return nRet;
    // Has to run before the checks and the packing. Fields that cannot change are then neither
    // checked under their bits nor sent: a bad source name with bit 16 set does not fail the call.
    // nPropMask is this function's own copy, so the caller's mask stays as it was.
    verify_st_modify_prop_mask(&nPropMask);
    if ((nRet = verify_st_tag_prop(pTagProp, nPropMask)) != 0)
        return nRet;
    RequestBuf request;
    if ((nRet = request.alloc(kModifyRequestMax, QD_CMD_ST_MODIFY_TAG_PROP, call.timeout())) != 0)
        return nRet;
    char* p = request.body();
    pack_value(&nTagID, 4, p, false);
    // The reduced mask is sent, not the one the caller passed, so it agrees with the fields packed
    // behind it.
    pack_value(&nPropMask, 8, p + 4, false);
    int32 nBlock = 0;
    // The field block starts right after the tag id (4 bytes) and the mask (8 bytes). nBlock is
    // the length of the block alone, so the fixed part is added again for set_size.
    nRet = package_st_tag_prop(call.charset(), request.data() + kModifyFixedLen, &nBlock, pTagProp, nPropMask);
    if (nRet != 0)
        return nRet;
    request.set_size(kModifyFixedLen + nBlock);
    return send_for_code(call, request);
}

int32 st_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                         QDHANDLE* pHIter)
{
    int32 nRet = VerifyTagCondQueryParam(hServer, pQueryItems, nQueryItemNum, pHIter, kStPropItemMaxID);
    if (nRet != 0)
        return nRet;
    *pHIter = nullptr;
    std::vector<QueryTagPropItem> items;
    // The iterator outlives this call, so it gets its own array of conditions and does not depend
    // on the caller keeping theirs.
    if (!copy_items(pQueryItems, nQueryItemNum, items))
        return kErrAlloc;
    return hand_out_iterator<CQueryStTagsCondIT>(pHIter, hServer, std::move(items), nPropMask);
}

int32 st_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum, QDHANDLE* pHIter)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = VerifyQueryItems(pQueryItems, nQueryItemNum, kStPropItemMaxID)) != 0)
        return nRet;
    // The wanted number must be at least 1; zero is refused instead of giving an empty iterator.
    if (nQueryTagNum <= 0)
        return kErrWantedCount;
    if (pHIter == nullptr)
        return kErrNullArg;
    *pHIter = nullptr;
    std::vector<QueryTagPropItem> items;
    if (!copy_items(pQueryItems, nQueryItemNum, items))
        return kErrAlloc;
    return hand_out_iterator<CStQueryPageTagsCondIT>(pHIter, hServer, std::move(items), nPropMask, nStartIndex,
                                                     nQueryTagNum);
}

int32 st_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int32* pTagNum)
{
    int32 nRet = verify_param_query_tag_num(hServer, pQueryItems, nQueryItemNum, kStPropItemMaxID, pTagNum);
    if (nRet != 0)
        return nRet;
    AdminCall call;
    if ((nRet = call.acquire(hServer)) != 0)
        return nRet;
    Scratch scratch;
    if (!scratch.ok())
        return kErrAlloc;
    RequestBuf request;
    if ((nRet = request.alloc(kCondRequestMax, QD_CMD_ST_QUERY_TAGS_COUNT, call.timeout())) != 0)
        return nRet;
    char* p = request.data();
    int32 nLen = 0;
    nRet = proto_package_query_tag_num_cond(call.charset(), p, request_head(call, QD_CMD_ST_QUERY_TAGS_COUNT),
                                            (int16)nQueryItemNum, nLen, pQueryItems, scratch.wildcard.get(),
                                            scratch.utf.get(), QD_ST_TEXT_SCRATCH);
    if (nRet != 0)
        return nRet;
    request.set_size(nLen);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    if ((nRet = reply_code(reply, kErrParseShort)) != 0)
        return nRet;
    // The count follows the result code as 4 bytes. A reply that ends sooner is refused before
    // unpack_value would read past it.
    if (reply.n - QD_RET_CODE_LEN < 4)
        return kErrParseShort;
    int32 nCount = 0;
    unpack_value(reply.p + QD_RET_CODE_LEN, &nCount, 4, false);
    if (nCount < 0)
        return kErrCountNegative;
    *pTagNum = nCount;
    return 0;
}

int32 st_query_tags_prop(QDHANDLE hServer, int64 /*nPropMask*/, int32 nTagNum, uint32* nTagIDs,
                         StatsTagProp* tagProps, int32* nErrCodes)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    // The limits are inclusive: 1 and 65535 pass, 0 and 65536 give 119579.
    if (nTagNum < 1 || nTagNum > 65535)
        return kErrTagNum;
    if (nTagIDs == nullptr || tagProps == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    // The property query returns every field, so each tag is read whole.
    int32 nFirstFailure = 0;
    // One request is sent per tag, and a failure does not stop the loop. For ids 5, 0 and 7, with
    // the two real tags readable, the codes are 0, 119512 and 0, and nFirstFailure ends as 119512.
    for (int32 i = 0; i < nTagNum; ++i) {
        nErrCodes[i] = st_query_tag_prop(hServer, nTagIDs[i], &tagProps[i]);
        if (nErrCodes[i] != 0 && nFirstFailure == 0)
            nFirstFailure = nErrCodes[i];
    }
    // The overall result is drawn from the per-tag codes, so a caller should look at nErrCodes to
    // learn which records were filled.
    return GetRetCode(nTagNum, nErrCodes, nFirstFailure);
}

}  // extern "C"
