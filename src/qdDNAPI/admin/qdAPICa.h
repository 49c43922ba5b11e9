// Calculated tags on a data node: the record conversions and rules, the
// page functions behind the condition iterators and the iterator classes.
#ifndef QD_QDAPICA_H
#define QD_QDAPICA_H

#include <vector>

#include "PbTagFamily.h"
#include "calc_struct.h"
#include "proto_calc_tag.h"
#include "velora.h"

// Codes of the calculated-tag rules and results.
namespace qd_api_calc_codes {
const int32 kErrCaNameNotFound = 116617;  // no calculated tag of that name
const int32 kErrCaNoCalcMode = 119660;    // an add without the calculation-mode bit
const int32 kErrCaNoCalcPeriod = 119661;  // an add without the calculation-period bit
const int32 kErrCaNoCalcExpr = 119662;    // an add without the expression bit
const int32 kErrCaCalcMode = 119663;      // a calculation mode above 1
const int32 kErrCaCalcPeriod = 119664;    // a polled calculation with a period of 0 or less
const int32 kErrCaCalcExpr = 119665;      // an empty calculation expression
}  // namespace qd_api_calc_codes

namespace qd_api_calc {

// The caller's record into its UTF-8 twin (zero-filled first): the name,
// expression and source by bits 0, 18 and 23, the groups by bits 2 and 1,
// every other field but bDelete as it is. The first conversion failure.
int32 c_calc_tag_prop_2_utf8(const CalcTagProp& in, CalcTagPropUTF8& out, int64 nMask);
// Back into the caller's record, zero-filled first: every field but bDelete.
int32 c_calc_tag_prop_2_sys(const CalcTagPropUTF8& in, CalcTagProp& out);
// An add must carry bits 0, 12, 16, 17 and 18: 119560, 119561, 119660,
// 119661, 119662 in this order.
int32 v_calc_add_tag_mask(int64 nMask);
// The property values of the mask: name (119501 / 119505), record access
// (119583), type INT32 or FLOAT64 (119507), mode (119663), period of a
// polled tag (119664), expression (119665).
int32 v_calc_tag_prop(const CalcTagProp& prop, int64 nMask);
// Clears what a modify cannot change: bits 0, 12 and 16.
int32 c_calc_modify_tag_mask(int64& nMask);

}  // namespace qd_api_calc

// Page functions: on entry the count holds the capacity of calcTags; on
// success the records delivered, and the start moves to the node's next.
// By id with command 161 or, adjusted, 166.
int32 ca_query_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, uint16 nQueryItemCount,
                            uint32* pStartTagID, int32* pTagCount, CalcTagProp* calcTags, int64 nPropMask,
                            CMD_TYPE nCmd);
// By position (203).
int32 ca_query_specify_page_tags_cond_in(QDHANDLE hServer, QueryTagPropItem* pQueryItems, uint16 nQueryItemNum,
                                         uint32* pStartIndex, int32* pTagNum, CalcTagProp* calcTags,
                                         int64 nPropMask);

int32 _ca_query_tag_prop(QDHANDLE hServer, uint32 nTagID, CalcTagProp* pTagProp, CMD_TYPE nCmd);
int32 _ca_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum, int64 nPropMask,
                          QDHANDLE* pHIter, CMD_TYPE nCmd);

// The calculated-tag bodies, for the shared steps of PbTagFamily.h.
struct CalcBodies {
    using Rec = CalcTagProp;
    using Utf = CalcTagPropUTF8;
    static constexpr auto len_id = &get_len_proto_pack_ca_query_tag_id_request;
    static constexpr auto pack_id = &proto_pack_ca_query_tag_id_request;
    static constexpr auto len_tag = &get_len_proto_pack_ca_delelte_tag_request;
    static constexpr auto pack_tag = &proto_pack_ca_delelte_tag_request;
    static constexpr auto len_prop = &get_len_proto_pack_ca_query_tag_prop_request;
    static constexpr auto pack_prop = &proto_pack_ca_query_tag_prop_request;
    static constexpr auto len_cond = &get_len_proto_pack_ca_query_tag_cond_request;
    static constexpr auto pack_cond = &proto_pack_ca_query_tag_cond_request;
    static constexpr auto unpack_ret = &proto_unpack_ret_only_ret_response;
    static constexpr auto unpack_id = &proto_unpack_query_tag_id_response;
    static constexpr auto unpack_prop = &proto_unpack_ca_query_tag_prop_response;
    static constexpr auto unpack_cond = &proto_unpack_ca_query_tag_cond_response;
    static int32 to_local(QD_OS_CHARSET, const Utf& in, Rec& out, int64)
    {
        return qd_api_calc::c_calc_tag_prop_2_sys(in, out);
    }
    static int32 by_id(QDHANDLE h, std::vector<QueryTagPropItem>& items, uint32* pStart, int32* pCount, Rec* out,
                       int64 mask, CMD_TYPE nCmd)
    {
        return ca_query_tags_cond_in(h, items.data(), (uint16)items.size(), pStart, pCount, out, mask, nCmd);
    }
    static int32 by_position(QDHANDLE h, std::vector<QueryTagPropItem>& items, uint32* pStart, int32* pCount,
                             Rec* out, int64 mask)
    {
        return ca_query_specify_page_tags_cond_in(h, items.data(), (uint16)items.size(), pStart, pCount, out,
                                                  mask);
    }
};

// The iterators of ca_query_tags_cond / ca_query_tags_cond_adjust (by id,
// m_nCmdType 161 or 166) and of ca_query_specify_page_tags_cond.
class CQueryCaTagsCondIT : public qd_api_pb_tag::CPbCondIT<CalcBodies> {
public:
    using CPbCondIT::CPbCondIT;
};

class CCaQueryPageTagsCondIT : public qd_api_pb_tag::CPbPageCondIT<CalcBodies> {
public:
    using CPbPageCondIT::CPbPageCondIT;
};

#endif
