// Pages of the point-tag search window.
#include "QueryPageTagsCondIT.h"

#include "qdAPIPt.h"

int32 CQueryPageTagsCondIT::GetItemsFromSrv(int32* pCount)
{
    // Ask for no more than the tags still wanted; when none are, the window
    // is complete and the step ends the set without asking.
    int32 nLeftAfter = 0;
    if (m_nQueryTagNum < *pCount)
        *pCount = m_nQueryTagNum;
    else
        nLeftAfter = m_nQueryTagNum - *pCount;
    if (*pCount <= 0) {
        *pCount = 0;
        return 0;
    }
    std::vector<QueryTagPropItem> items;  // each page gets its own copy to check
    try {
        items = m_vecQueryItem;
        if (items.empty())
            items.resize(1);  // a valid array for a search without conditions
    } catch (const std::bad_alloc&) {
        return qd_api_admin::kErrAlloc;
    }
    uint32 nStartIndex = m_nStartIndex;
    int32 nRet = pt_query_specify_page_tags_cond_in(m_serverID, items.data(), (int32)m_vecQueryItem.size(),
                                                    &nStartIndex, pCount, m_items, m_nPropMask);
    if (nRet != 0)
        return nRet;  // a failed page leaves the window where it was
    m_nStartIndex = nStartIndex;
    m_nQueryTagNum = nLeftAfter;
    return 0;
}
