// SPC tags on a data node: the record conversions and rules, the page
// functions behind the condition iterators and the iterator classes.
#ifndef QD_QDAPISPC_H
#define QD_QDAPISPC_H

#include <vector>

#include "Alarm.h"
#include "PbTagFamily.h"
#include "proto_spc_tag.h"
#include "velora.h"

// Codes of the SPC-tag rules.
namespace qd_api_spc_codes {
const int32 kErrSpcNoSource = 119687;     // an add without the source-tag bit
const int32 kErrSpcNoChartType = 119688;  // an add without the chart-type bit
const int32 kErrSpcNoLimits = 119689;     // an add without the limit and rule block
const int32 kErrSpcChartType = 119690;    // a chart type outside 13..15
const int32 kErrSpcTriggleMode = 119691;  // a trigger mode other than 0
const int32 kErrSpcRule1M = 119694;       // rule 1 enabled with M of 0 or 100 and more
const int32 kErrSpcRule2M = 119695;       // rule 2 enabled with M of 0 or 100 and more
const int32 kErrSpcRule3M = 119696;       // rule 3 enabled with M of 0 or 100 and more
const int32 kErrSpcRule4M = 119697;       // rule 4 enabled with M of 0 or 100 and more
const int32 kErrSpcRule5M = 119698;       // rule 5 enabled with M outside 1..99
const int32 kErrSpcRule5N = 119699;       // rule 5 enabled with N outside 1..99 or above M
const int32 kErrSpcRule6M = 119700;       // rule 6 enabled with M outside 1..99
const int32 kErrSpcRule6N = 119701;       // rule 6 enabled with N outside 1..99 or above M
const int32 kErrSpcRule7M = 119702;       // rule 7 enabled with M outside 1..99
const int32 kErrSpcRule8M = 119703;       // rule 8 enabled with M outside 1..99
const int32 kErrSpcLimits = 119704;       // default limits not in the order UCL >= CL >= LCL
}  // namespace qd_api_spc_codes

namespace qd_api_spc {

// Copy only the fields of the mask's bits; with bit 0 the name is converted
// (into 256 bytes, back into 128) and the id copied. The first conversion
// failure is returned. Both records must exist.
int32 convert_spc_tagprop_2_utf8(QD_OS_CHARSET charset, const SPCAlarmTagProp* pIn, SPCAlarmTagPropUTF8* pOut,
                                 int64 nPropMask);
int32 convert_spc_tagprop_2_local(QD_OS_CHARSET charset, const SPCAlarmTagPropUTF8* pIn, SPCAlarmTagProp* pOut,
                                  int64 nPropMask);

// An add must name a record (119501) and carry bits 0, 16, 18 and 23:
// 119560, 119687, 119688, 119689 in this order.
int32 verify_spc_add_tag_propmask(int64 nPropMask, const SPCAlarmTagProp* pTagProp);
// The property values of the mask: null record (119501), name (119501 /
// 119505), record access (119583), type DIGITAL (119507), chart type
// (119690), trigger mode (119691), then the limit and rule block (119704,
// 119694 .. 119703).
int32 verify_spc_tag_prop(const SPCAlarmTagProp* pTagProp, int64 nPropMask);
// Clears what a modify cannot change: bits 0, 12, 16, 18 and 19.
int32 verify_spc_modify_prop_mask(int64* pPropMask);

}  // namespace qd_api_spc

// Page functions: on entry the count holds the capacity of spcTags; on
// success the records delivered, and the start moves to the node's next.
// By id (182).
int32 spc_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int16 nQueryItemCount,
                             uint32* pStartTagID, int32* pTagCount, SPCAlarmTagProp* spcTags, int64 nPropMask);
// By position (199).
int32 spc_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                          uint32* pStartIndex, int32* pTagNum, SPCAlarmTagProp* spcTags,
                                          int64 nPropMask);

// The SPC-tag bodies, for the shared steps of PbTagFamily.h.
struct SpcBodies {
    using Rec = SPCAlarmTagProp;
    using Utf = SPCAlarmTagPropUTF8;
    static constexpr auto len_id = &get_len_proto_pack_spc_query_tag_id_request;
    static constexpr auto pack_id = &proto_pack_spc_query_tag_id_request;
    static constexpr auto len_tag = &get_len_proto_pack_spc_delelte_tag_request;
    static constexpr auto pack_tag = &proto_pack_spc_delelte_tag_request;
    static constexpr auto len_prop = &get_len_proto_pack_spc_query_tag_prop_request;
    static constexpr auto pack_prop = &proto_pack_spc_query_tag_prop_request;
    static constexpr auto len_cond = &get_len_proto_pack_spc_query_tag_cond_request;
    static constexpr auto pack_cond = &proto_pack_spc_query_tag_cond_request;
    static constexpr auto unpack_ret = &proto_unpack_spc_ret_only_ret_response;
    static constexpr auto unpack_id = &proto_unpack_query_spc_tag_id_response;
    static constexpr auto unpack_prop = &proto_unpack_spc_query_tag_prop_response;
    static constexpr auto unpack_cond = &proto_unpack_spc_query_tag_cond_response;
    // A page record holds what the reply said and nothing of an earlier page.
    static int32 to_local(QD_OS_CHARSET charset, const Utf& in, Rec& out, int64 mask);
    static int32 by_id(QDHANDLE h, std::vector<QueryTagPropItem>& items, uint32* pStart, int32* pCount, Rec* out,
                       int64 mask, CMD_TYPE)
    {
        return spc_query_tags_cond_in(h, items.data(), (int16)items.size(), pStart, pCount, out, mask);
    }
    static int32 by_position(QDHANDLE h, std::vector<QueryTagPropItem>& items, uint32* pStart, int32* pCount,
                             Rec* out, int64 mask)
    {
        return spc_query_specify_page_tags_cond_in(h, items.data(), (int32)items.size(), pStart, pCount, out, mask);
    }
};

// The iterators of spc_query_tags_cond (by id) and of
// spc_query_specify_page_tags_cond.
class CQuerySPCTagsCondIT : public qd_api_pb_tag::CPbCondIT<SpcBodies> {
public:
    using CPbCondIT::CPbCondIT;
};

class CSPCQueryPageTagsCondIT : public qd_api_pb_tag::CPbPageCondIT<SpcBodies> {
public:
    using CPbPageCondIT::CPbPageCondIT;
};

#endif
