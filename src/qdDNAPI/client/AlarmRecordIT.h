// Result sets of alarm and SPC alarm records. Records arrive newest first;
// after a full page the next one continues one millisecond before the last
// record's start time (and, across tags, at that record's tag); the pages
// therefore always carry the tag id and the start time of each record,
// whatever else the caller's field mask selects.
#ifndef QD_ALARMRECORDIT_H
#define QD_ALARMRECORDIT_H

#include <vector>

#include "QDIterator.h"
#include "qdAPI.h"

// Records of one tag; the continuation moves the end time of the condition.
class CQueryAmTagRecsIT : public CIterator<QDAlarmRecord> {
public:
    CQueryAmTagRecsIT(QDHANDLE hServer, const QDAlarmQuery& cond, uint32 nTagID, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    QDAlarmQuery m_queryCond;
    uint32 m_nTagID;
    int64 m_nPropMask;
};

// Records of the tags of an alarm group.
class CQueryAmGroupRecsIT : public CIterator<QDAlarmRecord> {
public:
    CQueryAmGroupRecsIT(QDHANDLE hServer, const QDAlarmQuery& cond, uint32 nGroupID, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    QDAlarmQuery m_queryCond;
    uint32 m_nGroupID;
    QDTime m_tvOffset;
    int64 m_nPropMask;
};

// Records of a list of tags (sorted ascending, no repeats).
class CQueryAmTagsAllRecsIT : public CIterator<QDAlarmRecord> {
public:
    CQueryAmTagsAllRecsIT(QDHANDLE hServer, const QDAlarmQuery& cond, std::vector<uint32>&& tagIDs,
                          int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    QDAlarmQuery m_queryCond;
    std::vector<uint32> m_vecTagIDs;
    QDTime m_tvOffset;
    int64 m_nPropMask;
};

class CQuerySPCAmTagRecsIT : public CIterator<QDSPCAlarmRecord> {
public:
    CQuerySPCAmTagRecsIT(QDHANDLE hServer, const QDSPCAlarmQuery& cond, uint32 nTagID, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    QDSPCAlarmQuery m_queryCond;
    uint32 m_nTagID;
    int64 m_nPropMask;
};

class CQuerySPCAmGroupRecsIT : public CIterator<QDSPCAlarmRecord> {
public:
    CQuerySPCAmGroupRecsIT(QDHANDLE hServer, const QDSPCAlarmQuery& cond, uint32 nGroupID, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    QDSPCAlarmQuery m_queryCond;
    uint32 m_nGroupID;
    QDTime m_tvOffset;
    int64 m_nPropMask;
};

class CQuerySPCAmTagsRecsIT : public CIterator<QDSPCAlarmRecord> {
public:
    CQuerySPCAmTagsRecsIT(QDHANDLE hServer, const QDSPCAlarmQuery& cond, std::vector<uint32>&& tagIDs,
                          int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    QDSPCAlarmQuery m_queryCond;
    std::vector<uint32> m_vecTagIDs;
    QDTime m_tvOffset;
    int64 m_nPropMask;
};

#endif
