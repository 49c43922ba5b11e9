// Tags of the selected classes matching search conditions, with their basic
// properties and class, paged by tag id.
#ifndef QD_TAGQUERYTAGBASEPROPCOND_H
#define QD_TAGQUERYTAGBASEPROPCOND_H

#include <vector>

#include "QDIterator.h"

class CTagQueryTagBasePropCondIT : public CIterator<TagBaseProp> {
public:
    // Throws std::bad_alloc when the conditions cannot be copied.
    CTagQueryTagBasePropCondIT(QDHANDLE hServer, const QueryTagPropItem* pItems, int32 nItems, int64 nPropMask,
                               int64 nTagClassMask)
        : m_vecQueryItem(pItems, pItems + nItems), m_nPropMask(nPropMask), m_nTagClassMask(nTagClassMask)
    {
        m_serverID = hServer;
    }
    int32 GetItemsFromSrv(int32* pCount) override;

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;
    int64 m_nTagClassMask;
};

#endif
