// Alarm records of one data node: acknowledgement, comment, snapshots and the
// pages of the record queries.
#include "AlarmRecord.h"

#include "Log3.h"

using namespace qd_api_am_rec;

namespace {

// Runs alarm record requests through the shared record layer under the alarm use code and logs how
// they end. The page queries turn the caller's condition into its UTF-8 form, let the shared layer
// fill a record array, then convert that array into the caller's records. The acknowledge, comment
// and snapshot exports hand their arguments on and return the resulting code. No paging position
// is kept here between calls, so the page queries take it as arguments.
LogFileHandle logger()
{
    return get_global_var()->m_logfilehandle;
}

}  // namespace

int32 am_query_tag_records_in(QDHANDLE hServer, uint32 nTagID, const QDAlarmQuery* pQueryCond, int32* pRecNum,
                              QDAlarmRecord* records, int64 nPropMask)
{
    // Logged ahead of the argument check, so a rejected call leaves an entry too. Because of the
    // cast, ids above 2147483647 print as negative numbers: 4294967295 shows as -1.
    log3_write_msg(logger(), API_LL_DEBUG, "am_query_tag_records alarmtagid %d", (int)nTagID);
    if (pQueryCond == nullptr || records == nullptr)
        return kErrNullArg;
    RecQueryCond cond(AM_REC_AM_USE);
    RecKind<QDAlarmRecord>::condition(*pQueryCond, cond);
    RecArray recArray(AM_REC_AM_USE);
    int32 nRet = qd_api_am_rec_common::query_tag_records_in(hServer, nTagID, cond, pRecNum, nPropMask, recArray);
    if (nRet != 0) {
        log3_write_msg(logger(), API_LL_ERROR, "am_query_tag_records end nRet %d", nRet);
        return nRet;
    }
    // By now *pRecNum is the number of records fetched, no longer the capacity, so it bounds the
    // conversion. A conversion failure is returned without an error entry in the log.
    return convert_page(recArray, *pRecNum, records);
}

int32 am_query_group_records_in(QDHANDLE hServer, uint32 nAlarmGroupID, uint32 nStartTagID, QDTime tvOffset,
                                const QDAlarmQuery* pQueryCond, int32* pRecNum, QDAlarmRecord* records,
                                int64 nPropMask)
{
    log3_write_msg(logger(), API_LL_DEBUG, "am_query_group_records groupid %d", (int)nAlarmGroupID);
    if (pQueryCond == nullptr || records == nullptr)
        return kErrNullArg;
    RecQueryCond cond(AM_REC_AM_USE);
    RecKind<QDAlarmRecord>::condition(*pQueryCond, cond);
    RecArray recArray(AM_REC_AM_USE);
    // nStartTagID and tvOffset say where in the group this page resumes; the condition itself
    // stays the same from page to page.
    int32 nRet = qd_api_am_rec_common::query_group_records(hServer, nAlarmGroupID, nStartTagID, tvOffset, cond,
                                                           pRecNum, nPropMask, recArray);
    if (nRet != 0) {
        log3_write_msg(logger(), API_LL_ERROR, "am_query_group_records end nRet %d", nRet);
        return nRet;
    }
    return convert_page(recArray, *pRecNum, records);
}

int32 am_query_tags_all_records_in(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, uint32 nStartTagID,
                                   const QDTime& tvOffset, const QDAlarmQuery* pQueryCond, int32* pRecNum,
                                   QDAlarmRecord* records, int64 nPropMask)
{
    log3_write_msg(logger(), API_LL_DEBUG, "am_query_tags_all_records num %d", nTagNum);
    if (pQueryCond == nullptr || records == nullptr)
        return kErrNullArg;
    RecQueryCond cond(AM_REC_AM_USE);
    RecKind<QDAlarmRecord>::condition(*pQueryCond, cond);
    RecArray recArray(AM_REC_AM_USE);
    // tvOffset arrives as a const reference; the shared layer gets this local copy, so the
    // caller's value cannot change.
    QDTime tvOff = tvOffset;
    int32 nRet = qd_api_am_rec_common::query_tags_all_records(hServer, nTagIDs, nTagNum, nStartTagID, tvOff, cond,
                                                              pRecNum, nPropMask, recArray);
    if (nRet != 0) {
        log3_write_msg(logger(), API_LL_ERROR, "am_query_tags_all_records end nRet %d", nRet);
        return nRet;
    }
    return convert_page(recArray, *pRecNum, records);
}

extern "C" {

int32 am_acknowledge_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, int32 nAckNum)
{
    log3_write_msg(logger(), API_LL_DEBUG, "ack_alarm_recs num:%d", nAckNum);
    int32 nRet = qd_api_am_rec_common::ack_alarm_recs(AM_REC_AM_USE, hServer, tagIDs, alarmTimes, nAckNum);
    log3_write_msg(logger(), API_LL_DEBUG, "ack_alarm_recs num end nRet %d", nRet);
    if (nRet != 0)
        log3_write_msg(logger(), API_LL_ERROR, "ack_alarm_recs end nRet %d", nRet);
    return nRet;
}

int32 am_comment_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, const char* szComment,
                        int32 nCommentNum)
{
    log3_write_msg(logger(), API_LL_DEBUG, "am_comment_alarms num %d", nCommentNum);
    int32 nRet =
        qd_api_am_rec_common::comment_alarms(AM_REC_AM_USE, hServer, tagIDs, alarmTimes, szComment, nCommentNum);
    if (nRet != 0)
        log3_write_msg(logger(), API_LL_ERROR, "am_comment_alarms end nRet %d", nRet);
    return nRet;
}

int32 am_query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask, QDAlarmRecord* records,
                         int32* nErrCodes)
{
    log3_write_msg(logger(), API_LL_DEBUG, "am_query_snapshots nNum %d", nRecNum);
    // Starts at 0 because query_snapshots returns early on a null records or nErrCodes, before it
    // writes this value.
    int32 nEngineRet = 0;
    int32 nRet =
        qd_api_am_rec::query_snapshots(hServer, nRecNum, nTagIDs, nPropMask, records, nErrCodes, &nEngineRet);
    // Tests nEngineRet, not nRet, so only a failure of the whole request is logged as an error.
    // Failures of single tags reach the caller through nErrCodes and nRet.
    if (nEngineRet != 0)
        log3_write_msg(logger(), API_LL_ERROR, "am_query_snapshots end nRet %d", nEngineRet);
    return nRet;
}

}  // extern "C"
