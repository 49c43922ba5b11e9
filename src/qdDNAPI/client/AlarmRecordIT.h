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
template <class Rec, class Query>
class CQueryTagRecsIT : public CIterator<Rec> {
public:
    CQueryTagRecsIT(QDHANDLE hServer, const Query& cond, uint32 nTagID, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    Query m_queryCond;
    uint32 m_nTagID;
    int64 m_nPropMask;
};

// Records of the tags of an alarm group.
template <class Rec, class Query>
class CQueryGroupRecsIT : public CIterator<Rec> {
public:
    CQueryGroupRecsIT(QDHANDLE hServer, const Query& cond, uint32 nGroupID, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    Query m_queryCond;
    uint32 m_nGroupID;
    QDTime m_tvOffset;
    int64 m_nPropMask;
};

// Records of a list of tags (sorted ascending, no repeats).
template <class Rec, class Query>
class CQueryTagsRecsIT : public CIterator<Rec> {
public:
    CQueryTagsRecsIT(QDHANDLE hServer, const Query& cond, std::vector<uint32>&& tagIDs, int64 nPropMask);
    int32 GetItemsFromSrv(int32* pCount) override;

    Query m_queryCond;
    std::vector<uint32> m_vecTagIDs;
    QDTime m_tvOffset;
    int64 m_nPropMask;
};

using CQueryAmTagRecsIT = CQueryTagRecsIT<QDAlarmRecord, QDAlarmQuery>;
using CQueryAmGroupRecsIT = CQueryGroupRecsIT<QDAlarmRecord, QDAlarmQuery>;
using CQueryAmTagsAllRecsIT = CQueryTagsRecsIT<QDAlarmRecord, QDAlarmQuery>;
using CQuerySPCAmTagRecsIT = CQueryTagRecsIT<QDSPCAlarmRecord, QDSPCAlarmQuery>;
using CQuerySPCAmGroupRecsIT = CQueryGroupRecsIT<QDSPCAlarmRecord, QDSPCAlarmQuery>;
using CQuerySPCAmTagsRecsIT = CQueryTagsRecsIT<QDSPCAlarmRecord, QDSPCAlarmQuery>;

#endif
