// Point tags matching search conditions, paged by tag id.
#ifndef QD_QUERYTAGSCONDIT_H
#define QD_QUERYTAGSCONDIT_H

#include <vector>

#include "QDIterator.h"

class CQueryTagsCondIT : public CIterator<TagProp> {
public:
    // Throws std::bad_alloc when the conditions cannot be copied.
    CQueryTagsCondIT(QDHANDLE hServer, const QueryTagPropItem* pItems, int32 nItems, int64 nPropMask)
        : m_vecQueryItem(pItems, pItems + nItems), m_nPropMask(nPropMask)
    {
        m_serverID = hServer;
    }
    int32 GetItemsFromSrv(int32* pCount) override;

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;
};

#endif
