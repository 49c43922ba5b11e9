// SPC tags on a data node: protobuf bodies of the SPC-tag codec, only the
// masked fields converted either way, every request on the host, no log
// lines.
#include "qdAPISpc.h"

#include <cstring>
#include <string>

#include "TagFields.h"
#include "qdAPI.h"

using namespace qd_api_admin;
using namespace qd_api_spc_codes;
using qd_api_pb_tag::host_call;
using qd_api_tag_fields::convert_text;
using qd_api_tag_fields::copy_basic;
using qd_api_tag_fields::flag_of;
using qd_api_tag_fields::has;

namespace {

// Returned when an add's mask lacks bit 0, so the name would not be sent.
const int32 kErrAddMaskName = 119560;
const int32 kErrTagType = 119507;  // a value type other than DIGITAL
const int32 kErrTagNum = 119579;   // a tag count outside 1..65535

const uint8 kTypeDigital = 5;
// The chart range is inclusive at both ends: verify_spc_tag_prop accepts 13, 14 and 15 and refuses
// 12 and 16.
const uint8 kChartFirst = 13;  // X-bar
const uint8 kChartLast = 15;   // S

// The SPC fields from bit 16 up, copied by their bits either way.
template <class A, class B>
void copy_spc(const A& a, B& b, int64 m)
{
    // A and B are the caller's record and its UTF-8 twin in either order, so both must spell these
    // fields identically, odd spellings included. A field whose bit is clear is left as it was in
    // b, which is why send_record and to_local zero the target first.
    if (has(m, 16))
        b.nSourceTagID = a.nSourceTagID;
    if (has(m, 17))
        b.nAlarmGroupID = a.nAlarmGroupID;
    if (has(m, 18))
        b.nCtrlChartType = a.nCtrlChartType;
    if (has(m, 19))
        b.nTriggleMode = a.nTriggleMode;
    if (has(m, 20))
        b.nSampleSize = a.nSampleSize;
    if (has(m, 21))
        b.nSampleInerval = a.nSampleInerval;
    if (has(m, 22))
        b.bAutoAck = flag_of(a.bAutoAck);
    // Bit 23 stands for the whole block below: limit tags, default limits, rule switches and rule
    // numbers have no bits of their own. A caller who wants to change one of them has to fill in
    // all of them, as the rest travel with it.
    if (!has(m, 23))
        return;
    b.nUCLTagID = a.nUCLTagID;
    b.nCLTagID = a.nCLTagID;
    b.nLCLTagID = a.nLCLTagID;
    b.nUSLTagID = a.nUSLTagID;
    b.nLSLTagID = a.nLSLTagID;
    b.nResetTagID = a.nResetTagID;
    b.dUCLDefaultValue = a.dUCLDefaultValue;
    b.dCLDefaultVaule = a.dCLDefaultVaule;
    b.dLCLDefaultValue = a.dLCLDefaultValue;
    b.bRule1 = flag_of(a.bRule1);
    b.bRule2 = flag_of(a.bRule2);
    b.bRule3 = flag_of(a.bRule3);
    b.bRule4 = flag_of(a.bRule4);
    b.bRule5 = flag_of(a.bRule5);
    b.bRule6 = flag_of(a.bRule6);
    b.bRule7 = flag_of(a.bRule7);
    b.bRule8 = flag_of(a.bRule8);
    b.nRule1M = a.nRule1M;
    b.nRule2M = a.nRule2M;
    b.nRule3M = a.nRule3M;
    b.nRule4M = a.nRule4M;
    b.nRule5M = a.nRule5M;
    b.nRule6M = a.nRule6M;
    b.nRule7M = a.nRule7M;
    b.nRule8M = a.nRule8M;
    b.nRule5N = a.nRule5N;
    b.nRule6N = a.nRule6N;
    b.bJudgeContinuous = flag_of(a.bJudgeContinuous);
}

// Shared by both directions; bToUnicode only steers the name's text conversion. The name goes
// first, so a conversion failure returns before any other field of b is written.
template <class A, class B>
int32 convert(bool bToUnicode, QD_OS_CHARSET charset, const A& a, B& b, int64 mask)
{
    if (has(mask, 0)) {
        int32 nRet = convert_text(bToUnicode, charset, a.szTagName, b.szTagName);
        if (nRet != 0)
            return nRet;
    }
    copy_basic(a, b, mask);
    copy_spc(a, b, mask);
    return 0;
}

// The argument is unsigned, so a negative number stored by a caller arrives as a huge value and
// fails the upper bound.
bool in_1_99(uint32 n) { return n >= 1 && n <= 99; }

// The limit and rule block: the default limits in order (a NaN never
// refuses), then every enabled rule's numbers.
int32 verify_limits_and_rules(const SPCAlarmTagProp& p)
{
    // Both comparisons are strict, so equal limits pass: UCL 10, CL 10, LCL 2 is accepted, while
    // UCL 10, CL 12 is refused. A block left at zero passes too. The limit tag ids are not
    // consulted, so the defaults must be in order even when such tags are given.
    if (p.dCLDefaultVaule > p.dUCLDefaultValue || p.dLCLDefaultValue > p.dCLDefaultVaule)
        return kErrSpcLimits;
    const bool first4[4] = {flag_of(p.bRule1), flag_of(p.bRule2), flag_of(p.bRule3), flag_of(p.bRule4)};
    const uint32 m4[4] = {p.nRule1M, p.nRule2M, p.nRule3M, p.nRule4M};
    // Rules 1 to 4 share one test, and their codes are consecutive, so the index selects the code:
    // k = 2 gives 119694 + 2 = 119696, which is kErrSpcRule3M. Renumbering those constants would
    // break this. Numbers of a disabled rule are ignored.
    for (int k = 0; k < 4; ++k)
        if (first4[k] && (m4[k] == 0 || m4[k] >= 100))
            return kErrSpcRule1M + k;
    if (flag_of(p.bRule5)) {
        if (!in_1_99(p.nRule5M))
            return kErrSpcRule5M;
        // M is already known to be within 1..99 here, so N is compared with a valid bound. With M
        // = 5, an N of 5 passes and an N of 6 returns kErrSpcRule5N.
        if (!in_1_99(p.nRule5N) || p.nRule5N > p.nRule5M)
            return kErrSpcRule5N;
    }
    if (flag_of(p.bRule6)) {
        if (!in_1_99(p.nRule6M))
            return kErrSpcRule6M;
        if (!in_1_99(p.nRule6N) || p.nRule6N > p.nRule6M)
            return kErrSpcRule6N;
    }
    if (flag_of(p.bRule7) && !in_1_99(p.nRule7M))
        return kErrSpcRule7M;
    if (flag_of(p.bRule8) && !in_1_99(p.nRule8M))
        return kErrSpcRule8M;
    return 0;
}

// Converts a record by the mask and sends it; the node's result.
template <class Len, class Pack>
int32 send_record(AdminCall& call, uint16 nCommand, const SPCAlarmTagProp& prop, int64 nMask, Len len, Pack pack)
{
    SPCAlarmTagPropUTF8 utf;
    // The conversion writes only masked fields, so without this the others would reach the packer
    // with indeterminate contents.
    memset(&utf, 0, sizeof(utf));
    int32 nRet = qd_api_spc::convert_spc_tagprop_2_utf8(call.charset(), &prop, &utf, nMask);
    if (nRet != 0)
        return nRet;
    return qd_api_pb_tag::record_request<SpcBodies>(call, nCommand, utf, len, pack);
}

}  // namespace

// ---- conversions and rules --------------------------------------------------------

int32 qd_api_spc::convert_spc_tagprop_2_utf8(QD_OS_CHARSET charset, const SPCAlarmTagProp* pIn,
                                             SPCAlarmTagPropUTF8* pOut, int64 nPropMask)
{
    return convert(true, charset, *pIn, *pOut, nPropMask);
}

int32 qd_api_spc::convert_spc_tagprop_2_local(QD_OS_CHARSET charset, const SPCAlarmTagPropUTF8* pIn,
                                              SPCAlarmTagProp* pOut, int64 nPropMask)
{
    return convert(false, charset, *pIn, *pOut, nPropMask);
}

int32 qd_api_spc::verify_spc_add_tag_propmask(int64 nPropMask, const SPCAlarmTagProp* pTagProp)
{
    // Tested before the mask, so a null record gives kErrNullArg whatever bits are set.
    if (pTagProp == nullptr)
        return kErrNullArg;
    if (!has(nPropMask, 0))
        return kErrAddMaskName;
    if (!has(nPropMask, 16))
        return kErrSpcNoSource;
    if (!has(nPropMask, 18))
        return kErrSpcNoChartType;
    if (!has(nPropMask, 23))
        return kErrSpcNoLimits;
    return 0;
}

// Only fields whose bit is set are judged, and the first failing one decides the code. A wrong
// value in an unmasked field passes, since the conversion does not copy it either.
int32 qd_api_spc::verify_spc_tag_prop(const SPCAlarmTagProp* pTagProp, int64 nPropMask)
{
    if (pTagProp == nullptr)
        return kErrNullArg;
    const SPCAlarmTagProp& p = *pTagProp;
    int32 nRet = 0;
    if (has(nPropMask, 0) && (nRet = verify_tag_name(p.szTagName)) != 0)
        return nRet;
    if (has(nPropMask, 8) && (nRet = verify_rec_access(p.nRecAccess)) != 0)
        return nRet;
    // An add does not have to carry bit 12; without it the type is neither checked here nor copied
    // into the request record.
    if (has(nPropMask, 12) && p.nTagType != kTypeDigital)
        return kErrTagType;
    if (has(nPropMask, 18) && (p.nCtrlChartType < kChartFirst || p.nCtrlChartType > kChartLast))
        return kErrSpcChartType;
    if (has(nPropMask, 19) && p.nTriggleMode != 0)
        return kErrSpcTriggleMode;
    return has(nPropMask, 23) ? verify_limits_and_rules(p) : 0;
}

// Works in place on the caller's mask and refuses nothing: a mask with bits 0, 16 and 20 comes
// back with bit 20 alone.
int32 qd_api_spc::verify_spc_modify_prop_mask(int64* pPropMask)
{
    if (pPropMask == nullptr)
        return kErrNullArg;
    *pPropMask &= ~(1LL | (1LL << 12) | (1LL << 16) | (1LL << 18) | (1LL << 19));
    return 0;
}

// Unlike a direct call of convert_spc_tagprop_2_local, this clears the whole record first, so
// unmasked fields read as zero. After a failed name conversion the record is left cleared of its
// former contents.
int32 SpcBodies::to_local(QD_OS_CHARSET charset, const Utf& in, Rec& out, int64 mask)
{
    memset(&out, 0, sizeof(out));
    return qd_api_spc::convert_spc_tagprop_2_local(charset, &in, &out, mask);
}

// ---- page functions ---------------------------------------------------------------

int32 spc_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nQueryItemCount,
                             uint32* pStartTagID, int32* pTagCount, SPCAlarmTagProp* spcTags, int64 nPropMask)
{
    // SpcBodies::by_id leads here. The start is a tag id, whereas the function below takes a
    // position; the command code tells the node which is meant.
    return qd_api_pb_tag::cond_page<SpcBodies>(QD_CMD_SPC_QUERY_TAG_PROP_COND, hServer, pQueryItems,
                                               nQueryItemCount, pStartTagID, pTagCount, spcTags, nPropMask);
}

int32 spc_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                          uint32* pStartIndex, int32* pTagNum, SPCAlarmTagProp* spcTags,
                                          int64 nPropMask)
{
    return qd_api_pb_tag::cond_page<SpcBodies>(QD_CMD_SPC_QUERY_PAGE_TAGS, hServer, pQueryItems, nQueryItemNum,
                                               pStartIndex, pTagNum, spcTags, nPropMask);
}

// ---- exports ---------------------------------------------------------------------

extern "C" {

int32 spc_add_tag(QDHANDLE hServer, const SPCAlarmTagProp* pAlarmTag, int64 nPropMask)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Both checks must precede send_record, which takes the record by reference: they turn a null
    // pointer into an error before it is dereferenced. The mask is judged first, so a missing bit
    // is reported ahead of a bad value.
    if ((nRet = qd_api_spc::verify_spc_add_tag_propmask(nPropMask, pAlarmTag)) != 0 ||
        (nRet = qd_api_spc::verify_spc_tag_prop(pAlarmTag, nPropMask)) != 0)
        return nRet;
    // The length and the body are both computed from the converted record u with the same mask;
    // they have to agree, or the buffer would not fit what is packed.
    return send_record(
        call, QD_CMD_SPC_ADD_TAG, *pAlarmTag, nPropMask,
        [&](const SPCAlarmTagPropUTF8& u) { return get_len_proto_pack_spc_add_tag_request(&u, nPropMask); },
        [&](char* b, int32 n, const SPCAlarmTagPropUTF8& u) {
            return proto_pack_spc_add_tag_request(b, n, &u, nPropMask);
        });
}

int32 spc_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const SPCAlarmTagProp* pTagProp, int64 nPropMask)
{
    AdminCall call;
    int32 nRet = begin_tag_call(call, hServer, nTagID, pTagProp);
    if (nRet != 0)
        return nRet;
    // Has to run before the verification, so that values a modify cannot change, such as a tag
    // type other than DIGITAL, are dropped instead of refused. It alters this function's own copy
    // of the mask, which the lambdas below capture by reference, so the request carries the
    // reduced mask. Its result can be ignored because the address is never null.
    qd_api_spc::verify_spc_modify_prop_mask(&nPropMask);
    if ((nRet = qd_api_spc::verify_spc_tag_prop(pTagProp, nPropMask)) != 0)
        return nRet;
    return send_record(
        call, QD_CMD_SPC_MODIFY_TAG_PROP, *pTagProp, nPropMask,
        [&](const SPCAlarmTagPropUTF8& u) { return get_len_proto_pack_spc_modify_tag_request(nTagID, &u, nPropMask); },
        [&](char* b, int32 n, const SPCAlarmTagPropUTF8& u) {
            return proto_pack_spc_modify_tag_request(b, n, nTagID, &u, nPropMask);
        });
}

// The shared template takes the SPC packers and unpackers from the static members of SpcBodies, so
// only the command and the arguments are given here. The delete and property queries below work
// the same way.
int32 spc_query_tagid(QDHANDLE hServer, const char* szName, uint32* pTagID)
{
    return qd_api_pb_tag::query_tagid<SpcBodies>(QD_CMD_SPC_QUERY_TAG_ID, hServer, szName, pTagID);
}

int32 spc_delete_tag(QDHANDLE hServer, uint32 nTagID)
{
    return qd_api_pb_tag::delete_tag<SpcBodies>(QD_CMD_SPC_DELETE_TAG, hServer, nTagID);
}

int32 spc_query_tag_prop(QDHANDLE hServer, uint32 nTagID, SPCAlarmTagProp* pTagProp)
{
    return qd_api_pb_tag::query_prop<SpcBodies>(QD_CMD_SPC_QUERY_TAG_PROP, hServer, nTagID, pTagProp);
}

// The three arrays run in parallel and each needs room for nTagNum entries. A return of 0 means
// the exchange and the name conversions succeeded; the outcome for a single tag is in nErrCodes.
int32 spc_query_tag_names(QDHANDLE hServer, int32 nTagNum, uint32* nTagIDs, char szTagNames[][128],
                          int32* nErrCodes)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Checked before the ids are copied, because a negative count would make an invalid range for
    // assign.
    if (nTagNum < 1 || nTagNum > 65535)
        return kErrTagNum;
    if (nTagIDs == nullptr || szTagNames == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    std::vector<uint32> ids;
    std::vector<int32> codes;
    std::vector<std::string> names;
    try {
        // The codec takes a vector, hence the copy. An allocation failure becomes an error code
        // here so that the exception does not leave a C-linkage function.
        ids.assign(nTagIDs, nTagIDs + nTagNum);
    } catch (...) {
        return kErrAlloc;
    }
    nRet = host_call(
        call, QD_CMD_SPC_QUERY_TAG_NAMES, get_len_proto_pack_spc_query_tag_names_request(&ids),
        [&](char* b, int32 n) { return proto_pack_spc_query_tag_names_request(b, n, &ids); },
        [&](const char* p, int32 n, int32* pRet) {
            return proto_unpack_spc_query_tag_names_response(p, n, pRet, &codes, &names);
        });
    if (nRet != 0)
        return nRet;
    // The loops below index both vectors up to nTagNum, so a shorter reply would be read past its
    // end. Three tags asked and two names received returns here, with the caller's arrays still
    // untouched.
    if (codes.size() != (size_t)nTagNum || names.size() != (size_t)nTagNum)
        return qd_api_pb_tag::kErrTooMany;
    // All codes are delivered before any name is converted. If the third of five names fails, the
    // caller holds five codes and the first two names, and the last two rows are unchanged.
    for (int32 i = 0; i < nTagNum; ++i)
        nErrCodes[i] = codes[(size_t)i];
    // Each name is converted from the reply's Unicode text to the connection's charset; 128 is the
    // size of one row of szTagNames.
    for (int32 i = 0; i < nTagNum; ++i)
        if ((nRet = os_lang_conv_unicode_to_given(call.charset(), names[(size_t)i].c_str(), szTagNames[i], 128)) != 0)
            return nRet;
    return 0;
}

// The iterator class is bound to SpcBodies, whose by_id forwards to spc_query_tags_cond_in; the
// positional iterator below has by_position for the same purpose.
int32 spc_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                          QDHANDLE* pHIter)
{
    return qd_api_pb_tag::cond_iterator<CQuerySPCTagsCondIT>(hServer, pQueryItems, nQueryItemNum, pHIter,
                                                             nPropMask);
}

int32 spc_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                       int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum, QDHANDLE* pHIter)
{
    return qd_api_pb_tag::page_iterator<CSPCQueryPageTagsCondIT>(hServer, pQueryItems, nQueryItemNum, nPropMask,
                                                                 nStartIndex, nQueryTagNum, pHIter);
}

int32 spc_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int32* pTagNum)
{
    return qd_api_pb_tag::count_cond<SpcBodies>(QD_CMD_SPC_QUERY_TAGS_COUNT, hServer, pQueryItems, nQueryItemNum,
                                                pTagNum);
}

}  // extern "C"
