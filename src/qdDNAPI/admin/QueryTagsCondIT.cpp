// Pages of the point-tag search by conditions.
#include "QueryTagsCondIT.h"

#include "qdAPIPt.h"

int32 CQueryTagsCondIT::GetItemsFromSrv(int32* pCount)
{
    // The page function writes into the conditions it checks: each page gets
    // its own copy.
    std::vector<QueryTagPropItem> items;
    try {
        items = m_vecQueryItem;
    } catch (const std::bad_alloc&) {
        return qd_api_admin::kErrAlloc;
    }
    return pt_query_tags_cond_in(m_serverID, items.data(), (int32)items.size(), &m_nStartID, pCount, m_items,
                                 m_nPropMask);
}
