// Result set of the ids directly under an alarm group: child groups, alarm
// tags or SPC tags, paged by id.
#ifndef QD_AMQUERYCHILDRENIT_H
#define QD_AMQUERYCHILDRENIT_H

#include "AlarmTag.h"
#include "QDIterator.h"

class AmQueryChildrenIT : public CIterator<uint32> {
public:
    AmQueryChildrenIT(QDHANDLE hServer, uint32 nGroupID, EnumAmQueryChild childType)
        : m_nGroupID(nGroupID), m_childType(childType)
    {
        m_serverID = hServer;
    }
    int32 GetItemsFromSrv(int32* pCount) override;

    uint32 m_nGroupID;
    EnumAmQueryChild m_childType;
};

#endif
