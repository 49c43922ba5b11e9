// Condition iterators that continue by position: the caller asks for at
// most m_nQueryTagNum tags from index m_nStartIndex, and every page asks for
// no more than is still wanted. Shared by the tag families whose searches
// page by position.
#ifndef QD_PAGECONDIT_H
#define QD_PAGECONDIT_H

#include "QDIterator.h"
#include "data_types.h"

template <typename T>
class CPageCondIT : public CIterator<T> {
public:
    CPageCondIT(QDHANDLE hServer, uint32 nStartIndex, int32 nQueryTagNum)
        : m_nStartIndex(nStartIndex), m_nQueryTagNum(nQueryTagNum)
    {
        this->m_serverID = hServer;
    }

    // Caps the capacity at what is still wanted and fetches. Once nothing is
    // wanted the page is empty and nothing is sent, which ends the set. A
    // failed fetch leaves the continuation as it was.
    int32 GetItemsFromSrv(int32* pCount) final
    {
        if (m_nQueryTagNum <= 0) {
            *pCount = 0;
            return 0;
        }
        const uint32 nStartBefore = m_nStartIndex;
        const int32 nWantedBefore = m_nQueryTagNum;
        if (m_nQueryTagNum < *pCount)
            *pCount = m_nQueryTagNum;
        else
            m_nQueryTagNum -= *pCount;
        int32 nRet = FetchPage(&m_nStartIndex, pCount);
        if (nRet != 0) {
            m_nStartIndex = nStartBefore;
            m_nQueryTagNum = nWantedBefore;
        }
        return nRet;
    }

    uint32 m_nStartIndex;   // index of the first tag wanted
    int32 m_nQueryTagNum;   // tags still wanted

protected:
    // One page from *pStartIndex, at most *pCount items into m_items; moves
    // *pStartIndex on and sets *pCount to the items delivered.
    virtual int32 FetchPage(uint32* pStartIndex, int32* pCount) = 0;
};

#endif
