// Pages of the cross-class tag search by conditions.
#include "TagQueryTagBasePropCond.h"

#include "qdAPIPt.h"

int32 CTagQueryTagBasePropCondIT::GetItemsFromSrv(int32* pCount)
{
    std::vector<QueryTagPropItem> items;  // each page gets its own copy to check
    try {
        items = m_vecQueryItem;
    } catch (const std::bad_alloc&) {
        return qd_api_admin::kErrAlloc;
    }
    return tag_query_tags_cond_in(m_serverID, m_nTagClassMask, items.data(), (int32)items.size(), &m_nStartID,
                                  pCount, m_items, m_nPropMask);
}
