// A window of the point tags matching search conditions: from the
// m_nStartIndex-th match, at most m_nQueryTagNum tags.
#ifndef QD_QUERYPAGETAGSCONDIT_H
#define QD_QUERYPAGETAGSCONDIT_H

#include <vector>

#include "QDIterator.h"

class CQueryPageTagsCondIT : public CIterator<TagProp> {
public:
    // Throws std::bad_alloc when the conditions cannot be copied.
    CQueryPageTagsCondIT(QDHANDLE hServer, const QueryTagPropItem* pItems, int32 nItems, int64 nPropMask,
                         uint32 nStartIndex, int32 nQueryTagNum)
        : m_vecQueryItem(pItems, pItems + nItems), m_nPropMask(nPropMask), m_nStartIndex(nStartIndex),
          m_nQueryTagNum(nQueryTagNum)
    {
        m_serverID = hServer;
    }
    int32 GetItemsFromSrv(int32* pCount) override;

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;
    uint32 m_nStartIndex;  // index of the next matching tag wanted
    int32 m_nQueryTagNum;  // tags still wanted after the pages asked for
};

#endif
