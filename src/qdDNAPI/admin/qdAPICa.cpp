// Calculated tags on a data node: protobuf bodies of the calculated-tag
// codec, every request on the host, no log lines.
#include "qdAPICa.h"

#include <cstring>

#include "TagFields.h"
#include "qdAPI.h"

using namespace qd_api_admin;
using namespace qd_api_calc_codes;
using qd_api_pb_tag::host_call;
using qd_api_tag_fields::convert_text;
using qd_api_tag_fields::flag_of;
using qd_api_tag_fields::has;

namespace {

// Node's own code for a failed name lookup; ca_query_tagid replaces it with kErrCaNameNotFound, so
// its callers see 116617 and not 110757.
const int32 kNodeNameNotFound = 110757;  // the data node knows no calculated tag of that name

const int32 kErrTagType = 119507;  // a value type other than INT32 or FLOAT64
// An add whose mask lacks bit 12, the value type. kErrTagType is about the type's value, this one
// about the missing bit.
const int32 kErrMaskType = 119561;

const uint8 kTypeInt32 = 2;
const uint8 kTypeFloat64 = 4;

// Byte 0xFF never begins UTF-8 text: marks a name buffer the reply left alone.
const char kNoText = '\xFF';

// The variable is preset to QD_OS_CHARSET_SYS because the result of get_charset is not looked at:
// if that call leaves it alone, the system set is used.
QD_OS_CHARSET current_charset()
{
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    return charset;
}

// Every field but the texts, the groups and bDelete.
template <class A, class B>
void copy_numbers(const A& a, B& b)
{
    // One template serves both directions, caller's record to UTF-8 twin and back, so a number
    // added to the two structs is added here once. The fields are copied whatever the mask says;
    // the mask travels separately to the packing functions.
    b.bArchiving = flag_of(a.bArchiving);
    b.fCompDev = a.fCompDev;
    b.nCompMaxTime = a.nCompMaxTime;
    b.nCompType = a.nCompType;
    b.nRecAccess = a.nRecAccess;
    b.nTagID = a.nTagID;
    b.nTagType = a.nTagType;
    b.bScan = flag_of(a.bScan);
    b.fSpan = a.fSpan;
    b.fMinValue = a.fMinValue;
    b.nTagClass = a.nTagClass;
    b.nCalcMode = a.nCalcMode;
    b.nCalcPeriod = a.nCalcPeriod;
    b.bCalcHistory = flag_of(a.bCalcHistory);
    b.nCalcStartDate = a.nCalcStartDate;
    b.nCalcEndDate = a.nCalcEndDate;
    b.bHaveEndTime = flag_of(a.bHaveEndTime);
}

}  // namespace

// ---- conversions and rules --------------------------------------------------------

int32 qd_api_calc::c_calc_tag_prop_2_utf8(const CalcTagProp& in, CalcTagPropUTF8& out, int64 nMask)
{
    // Zeroing first gives a defined value to what is not copied below: bDelete, and the texts and
    // groups whose mask bits are clear.
    memset(&out, 0, sizeof(out));
    const QD_OS_CHARSET charset = current_charset();
    int32 nRet = 0;
    // The chain stops at the first failing conversion and nRet keeps its code. A text whose bit is
    // clear is not converted, so its content cannot make the call fail.
    if ((has(nMask, 0) && (nRet = convert_text(true, charset, in.szTagName, out.szTagName)) != 0) ||
        (has(nMask, 18) && (nRet = convert_text(true, charset, in.szCalcExpr, out.szCalcExpr)) != 0) ||
        (has(nMask, 23) && (nRet = convert_text(true, charset, in.szSourceTagName, out.szSourceTagName)) != 0))
        return nRet;
    copy_numbers(in, out);
    // Unlike the numbers above, the groups follow the mask. With bit 2 clear and nRecNormalGroupID
    // 5 in the caller's record, the twin carries 0.
    if (has(nMask, 2))
        out.nRecNormalGroupID = in.nRecNormalGroupID;
    if (has(nMask, 1))
        out.nRecOwnerGroupID = in.nRecOwnerGroupID;
    return 0;
}

int32 qd_api_calc::c_calc_tag_prop_2_sys(const CalcTagPropUTF8& in, CalcTagProp& out)
{
    // This direction has no mask: the three texts and both groups are taken over whatever the
    // query asked for. On a failed text the numbers are still zero, since they are copied last.
    memset(&out, 0, sizeof(out));
    const QD_OS_CHARSET charset = current_charset();
    int32 nRet = 0;
    if ((nRet = convert_text(false, charset, in.szTagName, out.szTagName)) != 0 ||
        (nRet = convert_text(false, charset, in.szCalcExpr, out.szCalcExpr)) != 0 ||
        (nRet = convert_text(false, charset, in.szSourceTagName, out.szSourceTagName)) != 0)
        return nRet;
    copy_numbers(in, out);
    out.nRecNormalGroupID = in.nRecNormalGroupID;
    out.nRecOwnerGroupID = in.nRecOwnerGroupID;
    return 0;
}

// Tests presence only, not values, and the first missing bit decides the code. A mask of 1 passes
// the name test and fails with kErrMaskType; the smallest mask that passes is 0x71001 (bits 0, 12,
// 16, 17 and 18).
int32 qd_api_calc::v_calc_add_tag_mask(int64 nMask)
{
    if (!has(nMask, 0))
        return qd_api_st_codes::kErrAddMaskName;
    if (!has(nMask, 12))
        return kErrMaskType;
    if (!has(nMask, 16))
        return kErrCaNoCalcMode;
    if (!has(nMask, 17))
        return kErrCaNoCalcPeriod;
    if (!has(nMask, 18))
        return kErrCaNoCalcExpr;
    return 0;
}

// Each rule applies only when its bit is set, so a field outside the mask may hold anything. The
// order of the tests decides which code is returned when several fields are wrong.
int32 qd_api_calc::v_calc_tag_prop(const CalcTagProp& prop, int64 nMask)
{
    int32 nRet = 0;
    if (has(nMask, 0) && (nRet = verify_tag_name(prop.szTagName)) != 0)
        return nRet;
    if (has(nMask, 8) && (nRet = verify_rec_access(prop.nRecAccess)) != 0)
        return nRet;
    if (has(nMask, 12) && prop.nTagType != kTypeInt32 && prop.nTagType != kTypeFloat64)
        return kErrTagType;
    if (has(nMask, 16) && prop.nCalcMode > 1)
        return kErrCaCalcMode;
    // The mode is read from the record even when bit 16 is clear. With bit 17 set, mode 0 and
    // period 0 give kErrCaCalcPeriod, while mode 1 with period 0 passes.
    if (has(nMask, 17) && prop.nCalcPeriod <= 0 && prop.nCalcMode == 0)
        return kErrCaCalcPeriod;
    if (has(nMask, 18) && prop.szCalcExpr[0] == '\0')
        return kErrCaCalcExpr;
    return 0;
}

int32 qd_api_calc::c_calc_modify_tag_mask(int64& nMask)
{
    // The cleared bits together are 0x11001, so a full add mask of 0x71001 becomes 0x60000,
    // leaving the period and the expression. The caller's variable is changed in place.
    nMask &= ~(1LL | (1LL << 12) | (1LL << 16));
    return 0;
}

// ---- page functions ---------------------------------------------------------------

int32 ca_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, uint16 nQueryItemCount,
                            uint32* pStartTagID, int32* pTagCount, CalcTagProp* calcTags, int64 nPropMask,
                            CMD_TYPE nCmd)
{
    // The command is a parameter because the plain and the adjusted listing share this page
    // function and differ in nothing else here.
    return qd_api_pb_tag::cond_page<CalcBodies>(nCmd, hServer, pQueryItems, nQueryItemCount, pStartTagID, pTagCount,
                                                calcTags, nPropMask);
}

int32 ca_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, uint16 nQueryItemNum,
                                         uint32* pStartIndex, int32* pTagNum, CalcTagProp* calcTags,
                                         int64 nPropMask)
{
    // Same shared step as the page by id, but the start value is a position in the result, not a
    // tag id; the two must not be mixed between calls.
    return qd_api_pb_tag::cond_page<CalcBodies>(QD_CMD_CA_QUERY_PAGE_TAGS, hServer, pQueryItems, nQueryItemNum,
                                                pStartIndex, pTagNum, calcTags, nPropMask);
}

int32 _ca_query_tag_prop(QDHANDLE hServer, uint32 nTagID, CalcTagProp* pTagProp, CMD_TYPE nCmd)
{
    return qd_api_pb_tag::query_prop<CalcBodies>(nCmd, hServer, nTagID, pTagProp);
}

int32 _ca_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                          QDHANDLE* pHIter, CMD_TYPE nCmd)
{
    // The command is handed to the iterator, since its pages are fetched later and must use the
    // same one throughout.
    return qd_api_pb_tag::cond_iterator<CQueryCaTagsCondIT>(hServer, pQueryItems, nQueryItemNum, pHIter, nPropMask,
                                                            nCmd);
}

// ---- exports ---------------------------------------------------------------------

extern "C" {

int32 ca_add_tag(QDHANDLE hServer, const CalcTagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    // The handle is checked before the arguments, so a bad handle together with a null record
    // reports the handle's code.
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pTagProp == nullptr)
        return kErrNullArg;
    // The mask is checked before the conversion, so an incomplete add is refused without touching
    // the texts or building a request.
    if ((nRet = qd_api_calc::v_calc_add_tag_mask(nPropMask)) != 0)
        return nRet;
    CalcTagPropUTF8 utf;
    if ((nRet = qd_api_calc::c_calc_tag_prop_2_utf8(*pTagProp, utf, nPropMask)) != 0)
        return nRet;
    // The first function gives the packed length, the second writes the bytes. Both must get the
    // same record and the same mask, or the length would not match what is packed.
    return qd_api_pb_tag::record_request<CalcBodies>(
        call, QD_CMD_CA_ADD_TAG, utf,
        [&](const CalcTagPropUTF8& u) { return get_len_proto_pack_ca_add_tag_request(&u, nPropMask); },
        [&](char* b, int32 n, const CalcTagPropUTF8& u) { return proto_pack_ca_add_tag_request(b, n, &u, nPropMask); });
}

int32 ca_query_tagid(QDHANDLE hServer, const char* szName, uint32* pTagID)
{
    int32 nRet = qd_api_pb_tag::query_tagid<CalcBodies>(QD_CMD_CA_QUERY_TAG_ID, hServer, szName, pTagID);
    // Just this one code is translated; other failures and success pass through unchanged.
    return nRet == kNodeNameNotFound ? kErrCaNameNotFound : nRet;
}

int32 ca_query_tag_name(QDHANDLE hServer, uint32 nTagID, char* szName)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (szName == nullptr)
        return kErrNullArg;
    char szUTF[256];
    // The marker lets the code below tell a reply that brought a name, even an empty one, from a
    // reply that left the buffer alone.
    szUTF[0] = kNoText;
    nRet = host_call(
        call, QD_CMD_CA_QUERY_TAG_NAME, get_len_proto_pack_ca_query_tag_name_request(nTagID),
        [&](char* b, int32 n) { return proto_pack_ca_query_tag_name_request(b, n, nTagID); },
        [&](const char* p, int32 n, int32* pRet) { return proto_unpack_query_tag_name_response(p, n, pRet, szUTF); });
    // When the marker is still there, nRet is 0 here: the call succeeds and szName keeps what the
    // caller had in it.
    if (nRet != 0 || szUTF[0] == kNoText)
        return nRet;
    // The caller's buffer is taken to hold 128 bytes; no length is passed in, so a shorter one
    // breaks the call's contract. The UTF-8 scratch is larger, 256 bytes.
    return os_lang_conv_unicode_to_given(call.charset(), szUTF, szName, 128);
}

int32 ca_delete_tag(QDHANDLE hServer, uint32 nTagID)
{
    return qd_api_pb_tag::delete_tag<CalcBodies>(QD_CMD_CA_DELETE_TAG, hServer, nTagID);
}

int32 ca_query_tag_prop(QDHANDLE hServer, uint32 nTagID, CalcTagProp* pTagProp)
{
    return _ca_query_tag_prop(hServer, nTagID, pTagProp, QD_CMD_CA_QUERY_TAG_PROP);
}

int32 ca_query_tag_prop_tagid_in_exp(QDHANDLE hServer, uint32 nTagID, CalcTagProp* pTagProp)
{
    // Differs from ca_query_tag_prop in the command alone; the reply is read by the same
    // CalcBodies functions.
    return _ca_query_tag_prop(hServer, nTagID, pTagProp, QD_CMD_CA_QUERY_TAG_PROP_ADJUST);
}

int32 ca_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const CalcTagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    int32 nRet = begin_tag_call(call, hServer, nTagID, pTagProp);
    if (nRet != 0)
        return nRet;
    CalcTagPropUTF8 utf;
    if ((nRet = qd_api_calc::c_calc_tag_prop_2_utf8(*pTagProp, utf, nPropMask)) != 0)
        return nRet;
    // The tag changed is always the one the id argument names; with bit 0
    // the record's name is its new name, never its id another tag.
    utf.nTagID = nTagID;
    // The id goes to the length and packing functions as its own argument as well as inside the
    // record, which is why utf.nTagID was set to the same value first.
    return qd_api_pb_tag::record_request<CalcBodies>(
        call, QD_CMD_CA_MODIFY_TAG_PROP, utf,
        [&](const CalcTagPropUTF8& u) { return get_len_proto_pack_ca_modify_tag_request(nTagID, &u, nPropMask); },
        [&](char* b, int32 n, const CalcTagPropUTF8& u) {
            return proto_pack_ca_modify_tag_request(b, n, nTagID, &u, nPropMask);
        });
}

int32 ca_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                         QDHANDLE* pHIter)
{
    return _ca_query_tags_cond(hServer, pQueryItems, nQueryItemNum, nPropMask, pHIter,
                               QD_CMD_CA_QUERY_TAG_PROP_COND);
}

int32 ca_query_tags_cond_adjust(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                int64 nPropMask, QDHANDLE* pHIter)
{
    return _ca_query_tags_cond(hServer, pQueryItems, nQueryItemNum, nPropMask, pHIter,
                               QD_CMD_CA_QUERY_TAG_PROP_COND_ADJUST);
}

int32 ca_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum, QDHANDLE* pHIter)
{
    // Start position and number of tags are given up front and belong to the iterator; the
    // condition listings above take neither.
    return qd_api_pb_tag::page_iterator<CCaQueryPageTagsCondIT>(hServer, pQueryItems, nQueryItemNum, nPropMask,
                                                                nStartIndex, nQueryTagNum, pHIter);
}

int32 ca_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int32* pTagNum)
{
    return qd_api_pb_tag::count_cond<CalcBodies>(QD_CMD_CA_QUERY_TAGS_COUNT, hServer, pQueryItems, nQueryItemNum,
                                                 pTagNum);
}

}  // extern "C"
