// Point tags on a data node: ids by name, type, properties, add, delete and
// modify; and the reply readers of the point-tag and tag-search commands.
#include "qdAPIPt.h"

#include <cstring>

#include "Log3.h"
#include "PtRequest.h"
#include "qdAPISc.h"

using namespace qd_api_admin;

namespace {

// Returned for a tag id of 0 and also, in pt_query_tagid, for a null pTagID.
const int32 kErrTagIdZero = 119512;
const int32 kErrAddTagsNum = 119679;      // a batch add of other than 1..100 tags
const int32 kErrAddTagsPartial = 119686;  // some tags of a batch failed
const int32 kErrTagIdsPreset = 119707;    // preset and partial result of a tag-id lookup by names
const int32 kMaxAddTags = 100;
// A batch add of 100 tags therefore asks for 409600 bytes. The single add and the modify ask for
// one slot.
const int32 kAddTagSlot = 4096;  // request room per tag of a batch add

// The fields of a property block after the name, in block order.
template <class T>
int32 read_block_fields(char*& p, int32& n, int64 m, bool bClass, T& t)
{
    // The order of the tests below is the order of the fields on the wire, not that of the bits,
    // so a test must not be moved. Each set bit takes its field's bytes from p and n; one field
    // read too many or too few shifts those after it. Mask 0x1003 gives the name in read_block,
    // then here the owner group, the tag id and the tag type.
    int32 r = 0;
    if ((m & 0x10) && (r = decode_tag_prop_item_fix(t.bArchiving, p, n)) != 0)
        return r;
    if ((m & 0x20) && (r = decode_tag_prop_item_fix_float(t.fCompDev, p, n)) != 0)
        return r;
    if ((m & 0x40) && (r = decode_tag_prop_item_fix_int(t.nCompMaxTime, p, n)) != 0)
        return r;
    if ((m & 0x80) && (r = decode_fix_item(t.nCompType, p, n)) != 0)
        return r;
    if ((m & 0x800) && (r = decode_tag_prop_item_fix_float(t.fMinValue, p, n)) != 0)
        return r;
    if ((m & 0x100) && (r = decode_fix_item(t.nRecAccess, p, n)) != 0)
        return r;
    if ((m & 0x4) && (r = decode_tag_prop_item_fix_int(t.nRecNormalGroupID, p, n)) != 0)
        return r;
    if ((m & 0x2) && (r = decode_tag_prop_item_fix_int(t.nRecOwnerGroupID, p, n)) != 0)
        return r;
    if ((m & 0x200) && (r = decode_tag_prop_item_fix(t.bScan, p, n)) != 0)
        return r;
    if ((m & 0x400) && (r = decode_tag_prop_item_fix_float(t.fSpan, p, n)) != 0)
        return r;
    // Bit 0x1 is tested twice: read_block takes the name for it at the front of the block, and the
    // id follows here, after the span.
    if ((m & 0x1) && (r = decode_tag_prop_item_fix_int(t.nTagID, p, n)) != 0)
        return r;
    if ((m & 0x1000) && (r = decode_fix_item(t.nTagType, p, n)) != 0)
        return r;
    // With bClass false, bit 0x2000 takes no bytes and nTagClass keeps its value, so bClass must
    // tell whether this kind of reply carries the class.
    if (bClass && (m & 0x2000) && (r = decode_fix_item(t.nTagClass, p, n)) != 0)
        return r;
    return 0;
}

// Reads one property block into either record type. T needs the same member names as TagProp for
// the fields read. On an error the fields decoded so far stay in `tag`, so a caller that must not
// show half a record passes a copy.
template <class T>
int32 read_block(char*& p, int32& nLeft, int64 nPropMask, bool bClass, T& tag)
{
    if (nPropMask & 0x1) {
        char szUTF[qd_api_pt::kNameUtf8];
        const char* cp = p;
        // The decoder moves a const pointer, so p is lent to it through cp and taken back before
        // the result is checked. szUTF is its work space for the name as sent.
        int32 nRet = decode_tag_prop_item_string(tag.szTagName, (int32)sizeof(tag.szTagName), cp, nLeft, szUTF);
        p = const_cast<char*>(cp);
        if (nRet != 0)
            return nRet;
    }
    return read_block_fields(p, nLeft, nPropMask, bClass, tag);
}

// Reads the per-item answers of 195 and 204: until exactly 4 bytes are
// left, an i32 code and on 0 the item's fields through `item`.
template <class Item>
int32 read_item_answers(const char* pReply, int32 nReply, int32 nItems, int32* pErrCodes, Item item)
{
    // The reply's leading code speaks for the whole request: when it is not 0 it is returned and
    // no item's code or fields are touched.
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    if (nCode != 0)
        return nCode;
    // Example for 195 with two tags, the first found and the second refused: 4 + 5 bytes, then 4,
    // then the closing 4, which makes 17 bytes. nLeft goes 17, 8, 4, and both codes have been
    // stored when the loop ends.
    for (int32 i = 0; i < nItems; ++i) {
        if (nLeft == 4)
            break;  // the reply's closing value: the items not reached keep their preset
        int32 nItemCode = 0;
        if (decode_fix_item(nItemCode, p, nLeft) != 0)
            return kErrShortReply;
        // The code is stored before the fields are read, so an item whose fields turn out short
        // keeps its code 0 while the function returns the error.
        pErrCodes[i] = nItemCode;
        // A refused item has no fields on the wire. Reading them would consume the code of the
        // next item.
        if (nItemCode != 0)
            continue;
        // An error from `item` ends the whole read, be it missing bytes or a failure of the type
        // sink; later items keep what the caller put in their codes.
        int32 nRet = item(p, nLeft, i);
        if (nRet != 0)
            return nRet;
    }
    return 0;
}

// A copy of a caller's tag whose name is a string of at most 127 bytes.
TagProp checked_copy(const TagProp* pTagProp)
{
    // The caller's array need not be terminated. Setting the last byte to zero cuts a longer name
    // instead of refusing it, and keeps the later string functions inside the array.
    TagProp copy = *pTagProp;
    copy.szTagName[sizeof(copy.szTagName) - 1] = '\0';
    return copy;
}

}  // namespace

namespace qd_api_pt {

// The two overloads make the file-local template usable from outside for the two record types it
// is meant for.
int32 read_prop_block(char*& p, int32& nLeft, int64 nPropMask, bool bClass, TagProp& tag)
{
    return read_block(p, nLeft, nPropMask, bClass, tag);
}

int32 read_prop_block(char*& p, int32& nLeft, int64 nPropMask, bool bClass, TagBaseProp& tag)
{
    return read_block(p, nLeft, nPropMask, bClass, tag);
}

int32 read_tagid_reply(const char* pReply, int32 nReply, uint32* pTagID, uint8* pTagType)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    if (nCode != 0)
        return nCode;
    // Id and type take 4 + 1 bytes and are checked together, so a short reply leaves both outputs
    // untouched and the two decodes below need no check of their own.
    if (nLeft < 5)
        return kErrShortReply;
    decode_fix_item(*pTagID, p, nLeft);
    decode_fix_item(*pTagType, p, nLeft);
    return 0;
}

// The id of a refused tag is not written, so the caller sets a default first, as pt_query_tagids
// does with 0. Each id and type read is passed to `sink` at once, before the next item is looked
// at.
int32 read_tagids_reply(const char* pReply, int32 nReply, int32 nTagNum, uint32* pTagIDs, int32* pErrCodes,
                        const TypeSink& sink)
{
    return read_item_answers(pReply, nReply, nTagNum, pErrCodes, [&](char*& p, int32& nLeft, int32 i) {
        if (nLeft < 5)
            return kErrShortReply;
        uint8 nType = 0;
        decode_fix_item(pTagIDs[i], p, nLeft);
        decode_fix_item(nType, p, nLeft);
        return sink(pTagIDs[i], nType);
    });
}

int32 read_basic_info_reply(const char* pReply, int32 nReply, int32 nTagNum, QDTagbasicInfo* pInfos,
                            int32* pErrCodes, const TypeSink& sink)
{
    return read_item_answers(pReply, nReply, nTagNum, pErrCodes, [&](char*& p, int32& nLeft, int32 i) {
        // Id, type and class take 4 + 1 + 1 bytes; this one check covers the three decodes below,
        // whose results are not looked at.
        if (nLeft < 6)
            return kErrShortReply;
        QDTagbasicInfo& info = pInfos[i];
        decode_fix_item(info.nTagID, p, nLeft);
        decode_fix_item(info.nTagType, p, nLeft);
        decode_fix_item(info.nTagClass, p, nLeft);
        return sink(info.nTagID, info.nTagType);
    });
}

int32 read_tag_prop_reply(const char* pReply, int32 nReply, TagProp& tag)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    if (nCode != 0)
        return nCode;
    // The block is read with the fixed full mask, as the request names no fields.
    int32 nRet = read_block(p, nLeft, kFullBlockMask, true, tag);
    if (nRet != 0)
        return nRet;
    // The block must end exactly at the end of the reply: bytes left over are answered with the
    // same error as missing ones, since they mean that the fields were not laid out as expected.
    return nLeft == 0 ? 0 : kErrShortReply;
}

int32 read_add_tag_reply(const char* pReply, int32 nReply, uint32* pTagID)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft, kErrParseShort);
    if (nCode != 0)
        return nCode;
    return ParseFixStep(p, nLeft, *pTagID);
}

// Tags whose entry in pErrCodes is not 0 on entry are taken as not sent and get no answer read, so
// the caller must fill the array before the call; pt_add_tags clears it.
int32 read_add_tags_reply(const char* pReply, int32 nReply, int32 nTagNum, int32* pTagIDs, int32* pErrCodes)
{
    // The layout of the resource-group tag replies: per tag still at 0 a u32
    // id and an i32 code.
    return qd_api_sc::read_resource_tags_reply(pReply, nReply, nTagNum, reinterpret_cast<uint32*>(pTagIDs),
                                               pErrCodes);
}

int32 read_tag_count_reply(const char* pReply, int32 nReply, int32* pTagNum)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft, kErrParseShort);
    if (nCode != 0)
        return nCode;
    int32 nCount = 0;
    // A missing count is reported as kErrParseShort whatever ParseFixStep returned, and *pTagNum
    // is written after the sign check, so it keeps its value on each error path.
    if (ParseFixStep(p, nLeft, nCount) != 0)
        return kErrParseShort;
    if (nCount < 0)
        return PROTO_ERR_PROTO_RANGE;
    *pTagNum = nCount;
    return 0;
}

int32 read_tag_number_reply(const char* pReply, int32 nReply, uint32* pTagNum)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft, kErrParseShort);
    if (nCode != 0)
        return nCode;
    // The number is unsigned here, so there is no sign check as in read_tag_count_reply, and the
    // result of ParseFixStep is returned as it is.
    return ParseFixStep(p, nLeft, *pTagNum);
}

int32 read_basic_prop_reply(const char* pReply, int32 nReply, int32 nTagNum, int64 nPropMask, TagBaseProp* pTags,
                            int32* pErrCodes)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    if (nCode != 0)
        return nCode;
    // Unlike read_item_answers, this loop does not stop at 4 remaining bytes: here they are the
    // code of the next tag, and a code is required for each of the nTagNum tags.
    for (int32 i = 0; i < nTagNum; ++i) {
        if (decode_fix_item(pErrCodes[i], p, nLeft) != 0)
            return kErrShortReply;
        if (pErrCodes[i] != 0)
            continue;
        // The mask must be the one the request was sent with, because the reply does not describe
        // which fields its blocks hold.
        int32 nRet = read_block(p, nLeft, nPropMask, true, pTags[i]);
        if (nRet != 0)
            return nRet;
    }
    return 0;
}

namespace {

template <class T>
int32 read_page_of(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, int64 nPropMask,
                   const PageRules& rules, bool bClass, T* pTags)
{
    // *pCount is the capacity on entry and the delivered count on return, so the capacity is kept
    // apart for the range check below.
    const int32 nWanted = *pCount;
    int32 nCount = 0;
    int32 nRet = read_page(pReply, nReply, nWanted, *pStartID, nCount, rules, [&](char*& p, int32& nLeft, int32 i) {
        return read_block(p, nLeft, nPropMask, bClass, pTags[i]);
    });
    // The count is handed back even when read_page fails, provided it fits. With a capacity of
    // 100, a count of 40 sets *pCount to 40, while 150 or -1 leaves it at 100, so a caller looping
    // up to *pCount stays within its array.
    if (nCount >= 0 && nCount <= nWanted)
        *pCount = nCount;
    return nRet;
}

}  // namespace

int32 read_tags_page(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, int64 nPropMask,
                     const PageRules& rules, TagProp* pTags)
{
    // Pages of TagProp carry no tag class, so bit 0x2000 of the mask reads nothing; pages of
    // TagBaseProp do carry it.
    return read_page_of(pReply, nReply, pCount, pStartID, nPropMask, rules, false, pTags);
}

int32 read_tags_page(const char* pReply, int32 nReply, int32* pCount, uint32* pStartID, int64 nPropMask,
                     const PageRules& rules, TagBaseProp* pTags)
{
    return read_page_of(pReply, nReply, pCount, pStartID, nPropMask, rules, true, pTags);
}

}  // namespace qd_api_pt

using namespace qd_api_pt;

extern "C" {

// Looks up one id by name on the active side and records the tag's type, which comes with the id,
// in the client object. Errors found before the request is built return directly and skip the
// closing error log.
int32 pt_query_tagid(QDHANDLE hServer, const char* szTagName, uint32* pTagID)
{
    // The call object exists before the handle is acquired because it supplies the log, so a call
    // with a bad handle leaves a trace as well.
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tagid : %s", szTagName != nullptr ? szTagName : "");
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = verify_tag_name(szTagName)) != 0)
        return nRet;
    if (pTagID == nullptr)
        return kErrTagIdZero;

    char szUTF[kNameUtf8];
    if ((nRet = os_lang_conv_given_to_unicode(call.charset(), szTagName, szUTF, kNameUtf8)) != 0)
        return nRet;
    // The length counts the terminating zero, which is sent too. A name of 4 bytes gives nLen 5
    // and a body of 2 + 5 = 7 bytes.
    const uint16 nLen = (uint16)(strlen(szUTF) + 1);
    RequestBuf request;
    nRet = request.alloc(QD_CMD_HEAD_API_LEN + 2 + nLen, QD_CMD_PT_QUERY_POINTID, call.timeout());
    if (nRet == 0) {
        pack_value(&nLen, 2, request.body(), false);
        memcpy(request.body() + 2, szUTF, nLen);
        log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tagid ApiRySendRecv nLenSendBuf : %d", request.size());
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            PT_LOG_ERROR(call, "pt_query_tagid ApiRySendRecv return error : %d, nRecvBytes : %d", nRet, reply.n);
        } else {
            uint8 nType = 0;
            nRet = read_tagid_reply(reply.p, reply.n, pTagID, &nType);
            // *pTagID is already filled at this point, so an error from recording the type is
            // returned together with a valid id.
            if (nRet == 0)
                nRet = call.api()->set_tag_type(hServer, *pTagID, nType);
        }
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_query_tagid return error : %d", nRet);
    return nRet;
}

int32 pt_query_tagids(QDHANDLE hServer, int32 nTagNum, char szTagNames[][128], uint32 nTagIDs[], int32 nErrCodes[])
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tagids");
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = verify_tag_num(nTagNum)) != 0)
        return nRet;
    if (szTagNames == nullptr || nTagIDs == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    // The presets go in before the request is built. If a name cannot be packed, the exchange
    // fails or the reply ends early, the tags not reached show id 0 and the preset code, not
    // leftovers of the caller.
    for (int32 i = 0; i < nTagNum; ++i) {
        nTagIDs[i] = 0;
        nErrCodes[i] = kErrTagIdsPreset;
    }

    RequestBuf request;
    nRet = build_request(call, request, QD_CMD_PT_QUERY_POINTIDS, 0, nTagNum * 258 + 10, [&](char*& p, const char*) {
        pack_value(&nTagNum, 4, p, false);
        p += 4;
        for (int32 i = 0; i < nTagNum; ++i) {
            // One name that cannot be packed ends the whole batch with its error, before anything
            // is sent.
            int32 nRet = put_name_slot(call, p, szTagNames[i]);
            if (nRet != 0)
                return nRet;
        }
        return 0;
    });
    if (nRet == 0) {
        log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tagids ApiRySendRecv nLenSendBuf : %d", request.size());
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            PT_LOG_ERROR(call, "pt_query_tagids ApiRySendRecv return error : %d, nRecvBytes : %d", nRet, reply.n);
        } else {
            nRet = read_tagids_reply(reply.p, reply.n, nTagNum, nTagIDs, nErrCodes, type_sink(call, hServer));
            // The per-tag codes are summed up after a complete read; an error of the exchange or
            // of the reader takes precedence over them.
            if (nRet == 0)
                nRet = GetRetCode(nTagNum, nErrCodes, kErrTagIdsPreset);
        }
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_query_tagids return error : %d", nRet);
    return nRet;
}

int32 pt_query_tag_type(QDHANDLE hServer, uint32 nTagID, uint8* pTagType)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tag_type");
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (pTagType == nullptr)
        return kErrNullArg;
    uint16 nTimeOut = call.timeout();
    // No request is built here: the client object answers, the same one that the lookups and adds
    // feed through set_tag_type and pt_delete_tag clears through erase_tag_type.
    return call.api()->get_tag_type(hServer, nTagID, *pTagType, nTimeOut);
}

int32 pt_query_tag_prop(QDHANDLE hServer, uint32 nTagID, TagProp* pTagProp)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tag_prop tagid : %d", (int)nTagID);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (pTagProp == nullptr)
        return kErrNullArg;

    RequestBuf request;
    nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4, QD_CMD_PT_QUERY_POINT_PROP, call.timeout(), 1);
    if (nRet == 0) {
        pack_value(&nTagID, 4, request.body(), false);
        log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tag_prop ApiRySendRecv nLenSendBuf=%d", request.size());
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            PT_LOG_ERROR(call, "pt_query_tag_prop ApiRySendRecv return error : %d", nRet);
        } else {
            // Decoding into a copy also means that a short or refused reply leaves the caller's
            // record as it was.
            TagProp tag = *pTagProp;  // bDelete is not carried and keeps the caller's value
            nRet = read_tag_prop_reply(reply.p, reply.n, tag);
            if (nRet == 0) {
                *pTagProp = tag;
                log3_write_msg(call.log(), API_LL_DEBUG, "pt_query_tag_prop szTagName: %s", tag.szTagName);
                // The caller's record is already updated here, so a failure to record the type
                // returns an error with the properties filled in.
                nRet = call.api()->set_tag_type(hServer, nTagID, tag.nTagType);
            }
        }
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_query_tag_prop return error : %d", nRet);
    return nRet;
}

int32 pt_add_tag(QDHANDLE hServer, const TagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    // The name is logged before checked_copy has terminated it; the precision of 127 keeps the log
    // from reading past the array.
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_add_tag name : %.127s",
                   pTagProp != nullptr ? pTagProp->szTagName : "");
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pTagProp == nullptr)
        return kErrNullArg;
    // The mask is checked before the record because verify_tag_prop uses it to judge the fields.
    if ((nRet = verify_add_prop_mask(nPropMask)) != 0)
        return nRet;
    // The caller's record is read-only: the checks and the request use a copy.
    TagProp tag = checked_copy(pTagProp);
    if ((nRet = verify_tag_prop(&tag, nPropMask)) != 0)
        return nRet;

    RequestBuf request;
    nRet = build_request(call, request, QD_CMD_PT_ADD_POINT, 1, kAddTagSlot, [&](char*& p, const char*) {
        return put_masked_block(p, tag, nPropMask);
    });
    if (nRet == 0) {
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            PT_LOG_ERROR(call, "pt_add_tag ApiRySendRecv return error : %d", nRet);
        } else {
            // The reply holds the new id and no type, so the type recorded is that of the checked
            // copy. The id itself is not passed to the caller, who can get it with pt_query_tagid.
            uint32 nNewID = 0;
            nRet = read_add_tag_reply(reply.p, reply.n, &nNewID);
            if (nRet == 0)
                nRet = call.api()->set_tag_type(hServer, nNewID, tag.nTagType);
        }
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_add_tag return error : %d", nRet);
    return nRet;
}

int32 pt_add_tags(QDHANDLE hServer, TagProp tagProps[], int64 nPropMasks[], int32 nTagNum, int32 nTagIDs[],
                  int32 nErrCodes[])
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_add_tags");
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagNum < 1 || nTagNum > kMaxAddTags)
        return kErrAddTagsNum;
    if (tagProps == nullptr || nPropMasks == nullptr || nTagIDs == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    // No per-tag check on the client: the server answers for each tag.
    memset(nErrCodes, 0, sizeof(int32) * (size_t)nTagNum);

    // Tells a failed call from a batch in which some tags failed, as nRet is non-zero in both
    // cases.
    bool bReadWhole = false;
    RequestBuf request;
    nRet = build_request(call, request, QD_CMD_PT_ADD_POINTS, 1, nTagNum * kAddTagSlot, [&](char*& p, const char*) {
        uint32 n = (uint32)nTagNum;
        pack_value(&n, 4, p, false);
        p += 4;
        for (int32 i = 0; i < nTagNum; ++i) {
            if (nErrCodes[i] != 0)
                continue;
            int32 nRet = put_masked_block(p, tagProps[i], nPropMasks[i]);
            if (nRet != 0)
                return nRet;
        }
        return 0;
    });
    if (nRet == 0) {
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            PT_LOG_ERROR(call, "pt_add_tags ApiRySendRecv return error : %d", nRet);
        } else {
            nRet = read_add_tags_reply(reply.p, reply.n, nTagNum, nTagIDs, nErrCodes);
            if (nRet == 0) {
                // Set before GetRetCode on purpose. With codes 0, 5, 0 the result is
                // kErrAddTagsPartial; without the flag, SetRetCode below would write that error
                // over the two tags that were added.
                bReadWhole = true;
                nRet = GetRetCode(nTagNum, nErrCodes, kErrAddTagsPartial);
            }
        }
    }
    // A failure before the reply was read whole marks every tag still at 0,
    // also those the reply had already reported as added.
    if (nRet != 0 && !bReadWhole)
        SetRetCode(nTagNum, nErrCodes, nRet);
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_add_tags return error : %d", nRet);
    return nRet;
}

int32 pt_delete_tag(QDHANDLE hServer, uint32 nTagID)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_delete_tag nTagID : %d", (int)nTagID);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Id 0 is refused here, so it never reaches the server.
    if (nTagID == 0)
        return kErrTagIdZero;
    RequestBuf request;
    nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4, QD_CMD_PT_DELETE_POINT, call.timeout());
    if (nRet == 0) {
        pack_value(&nTagID, 4, request.body(), false);
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            PT_LOG_ERROR(call, "pt_delete_tag ApiRySendRecv return error :%d", nRet);
        } else {
            // The recorded type is erased after the server has confirmed the deletion; if the
            // exchange fails or the server refuses, the tag may still exist and its type stays
            // known.
            nRet = reply_code(reply);
            if (nRet == 0)
                nRet = call.api()->erase_tag_type(hServer, nTagID);
        }
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_delete_tag return error : %d", nRet);
    return nRet;
}

// Changes the fields chosen by the mask. The checks run in the order record, mask, id, field
// values, so with several bad arguments the first of these decides the error.
int32 pt_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const TagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "pt_modify_tag_prop nTagID : %d", (int)nTagID);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pTagProp == nullptr)
        return kErrNullArg;
    if ((nRet = verify_modify_prop_mask(nPropMask)) != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    TagProp tag = checked_copy(pTagProp);
    if ((nRet = verify_tag_prop(&tag, nPropMask)) != 0)
        return nRet;

    RequestBuf request;
    nRet = build_request(call, request, QD_CMD_PT_MODIFY_TAG_PROP, 1, kAddTagSlot, [&](char*& p, const char*) {
        // The id goes in front of the block and p moves past it, because put_masked_block writes
        // from wherever p stands.
        pack_value(&nTagID, 4, p, false);
        p += 4;
        return put_masked_block(p, tag, nPropMask);
    });
    if (nRet == 0) {
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        // The reply holds nothing to read but its code, which becomes the result.
        if (nRet == 0)
            nRet = reply_code(reply);
    }
    if (nRet != 0)
        PT_LOG_ERROR(call, "pt_modify_tag_prop return error : %d", nRet);
    return nRet;
}

}  // extern "C"
