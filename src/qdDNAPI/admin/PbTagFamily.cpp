// Steps the calculated-tag and SPC-tag families share (see PbTagFamily.h).
#include "PbTagFamily.h"

namespace qd_api_pb_tag {

int32 items_to_utf8(const QueryTagPropItem* pItems, int32 nItems, std::vector<QueryTagPropItemUTF8>& out)
{
    // Sized before the conversion, which is handed only out.data() and cannot grow the vector.
    int32 nRet = qd_api_stat_tag_v2::vector_resize(out, nItems);
    if (nRet != 0)
        return nRet;
    // The count travels as 16 bits, so nItems must not exceed 65535.
    return qd_api_comm::c_query_tag_prop_item_2_utf8(pItems, out.data(), (uint16)nItems);
}

int32 copy_items(const QueryTagPropItem* pItems, int32 nItems, std::vector<QueryTagPropItem>& out)
{
    // A failed copy becomes a code, so make_iterator returns with *pHIter still null.
    try {
        out.assign(pItems, pItems + nItems);
    } catch (...) {
        return kErrAlloc;
    }
    return 0;
}

}  // namespace qd_api_pb_tag
