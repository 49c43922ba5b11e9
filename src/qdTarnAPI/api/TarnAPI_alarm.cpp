// The exported C functions over alarm and SPC alarm records (am3_, spc3_):
// snapshots, record result sets, acknowledgements, comments and marks.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;

// One count covers all three arrays: with nRecNum of 3 the caller brings three tag IDs, room for
// three records and room for three codes. The ID array is not const here, unlike in the record
// queries below, so a constant array cannot be passed without a cast.
QD_API int32 am3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3AlarmRecord* pRecArray,
                                 int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().am3_query_snapshots(nRecNum, pTagIDArray, nMask, pRecArray, pErrCodeArray); });
}

// The number of records is not known beforehand, so they come through a handle instead of a
// caller's array. The caller steps through it with ut3_get_item_step and gives it back with
// ut3_free_handle.
QD_API int32 am3_query_tag_records(uint32 nTagID, const QD3AlarmQuery* pQuery, int64 nMask, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().am3_query_tag_records(nTagID, pQuery, nMask, phResultSet); });
}

// A single pQuery and nMask apply to the whole tag list, and one handle covers the result. Tags
// that need different conditions take separate calls.
QD_API int32 am3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3AlarmQuery* pQuery,
                                        int64 nMask, QD3HANDLE* phResultSet)
{
    return Guarded(
        [&] { return GetImpl().am3_query_tags_all_records(nTagNum, pTagIDArray, pQuery, nMask, phResultSet); });
}

QD_API int32 am3_query_group_records(uint32 nAlarmGroupID, const QD3AlarmQuery* pQuery, int64 nMask,
                                     QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().am3_query_group_records(nAlarmGroupID, pQuery, nMask, phResultSet); });
}

// An alarm is named by tag and time together, so entry i of pTagIDArray belongs with entry i of
// pTimeArray. To acknowledge two alarms of one tag, the tag's ID is given twice, with a different
// time each.
QD_API int32 am3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                    int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().am3_acknowledge_alarms(nAckNum, pTagIDArray, pTimeArray, pErrCodeArray); });
}

// szComment is one text for the whole batch; alarms that need different texts take one call per
// text.
QD_API int32 am3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                const char* szComment, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().am3_comment_alarms(nCommentNum, pTagIDArray, pTimeArray, szComment, pErrCodeArray);
    });
}

// Unlike am3_acknowledge_alarms, this takes the user and the acknowledgement times from the
// caller. Both time arrays have the same type, so swapping them still compiles: the alarm's own
// time, which identifies it, goes first and the time of the acknowledgement second.
QD_API int32 am3_add_acks(int32 nAckNum, int32 nUserID, const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                          const QD3Time* pAckTimeArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().am3_add_acks(nAckNum, nUserID, pTagIDArray, pAlarmTimeArray, pAckTimeArray, pErrCodeArray);
    });
}

// The result is an array with its length in pNum, not a handle, so ut3_get_item_step and
// ut3_free_handle do not apply to it.
QD_API int32 am3_query_acks(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                            QD3Ack** ppAcks)
{
    return Guarded([&] { return GetImpl().am3_query_acks(nAlarmTagID, pStart, pEnd, pNum, ppAcks); });
}

// The order of the time arrays is that of am3_add_acks: alarm times first, comment times second.
// User and text are shared by the nNum entries, while the times differ per entry.
QD_API int32 am3_add_comments(int32 nNum, int32 nUserID, const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                              const QD3Time* pCommentTimeArray, const char* szComment, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().am3_add_comments(nNum, nUserID, pTagIDArray, pAlarmTimeArray, pCommentTimeArray, szComment,
                                          pErrCodeArray);
    });
}

QD_API int32 am3_query_comments(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                                QD3Comment** ppComments)
{
    return Guarded([&] { return GetImpl().am3_query_comments(nAlarmTagID, pStart, pEnd, pNum, ppComments); });
}

// SPC alarms have record and query structs of their own, so the spc3_ exports repeat the am3_ ones
// with other types and reach separate methods of the API object.
QD_API int32 spc3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3SpcRecord* pRecArray,
                                  int32* pErrCodeArray)
{
    return Guarded(
        [&] { return GetImpl().spc3_query_snapshots(nRecNum, pTagIDArray, nMask, pRecArray, pErrCodeArray); });
}

QD_API int32 spc3_query_tag_records(uint32 nTagID, const QD3SPCQuery* pQuery, int64 nMask, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().spc3_query_tag_records(nTagID, pQuery, nMask, phResultSet); });
}

QD_API int32 spc3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3SPCQuery* pQuery,
                                         int64 nMask, QD3HANDLE* phResultSet)
{
    return Guarded(
        [&] { return GetImpl().spc3_query_tags_all_records(nTagNum, pTagIDArray, pQuery, nMask, phResultSet); });
}

// pResultSet receives a handle just as phResultSet does in the neighbouring queries.
QD_API int32 spc3_query_group_records(uint32 nAlarmGroupID, const QD3SPCQuery* pQuery, int64 nMask,
                                      QD3HANDLE* pResultSet)
{
    return Guarded([&] { return GetImpl().spc3_query_group_records(nAlarmGroupID, pQuery, nMask, pResultSet); });
}

// The parameter types equal those of am3_acknowledge_alarms, so the compiler will not notice a
// mix-up; the function called is what decides that SPC alarms are meant.
QD_API int32 spc3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                     int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().spc3_acknowledge_alarms(nAckNum, pTagIDArray, pTimeArray, pErrCodeArray); });
}

QD_API int32 spc3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                 const char* szComment, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().spc3_comment_alarms(nCommentNum, pTagIDArray, pTimeArray, szComment, pErrCodeArray);
    });
}
