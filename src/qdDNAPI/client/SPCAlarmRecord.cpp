// SPC alarm records of one data node: acknowledgement, comment, snapshots,
// the pages of the record queries and the notification registration.
#include "AlarmRecord.h"
#include "AlarmRequest.h"

using namespace qd_api_am_rec;

// Fetches one page in two stages: the shared record code fills a RecArray, then convert_page turns
// it into the caller's SPC records. After a zero result *pRecNum is taken as the number to
// convert. If the query fails, its code is returned and no conversion takes place.
int32 spc_query_tag_records_in(QDHANDLE hServer, uint32 nTagID, const QDSPCAlarmQuery* pQueryCond, int32* pRecNum,
                               QDSPCAlarmRecord* records, int64 nPropMask)
{
    if (pQueryCond == nullptr || records == nullptr)
        return kErrNullArg;
    // The kind given to the condition and to the array must match the record type of RecKind, as
    // the shared code has only this value to tell SPC records from others.
    RecQueryCond cond(AM_REC_SPC_AM_USE);
    RecKind<QDSPCAlarmRecord>::condition(*pQueryCond, cond);
    RecArray recArray(AM_REC_SPC_AM_USE);
    int32 nRet = qd_api_am_rec_common::query_tag_records_in(hServer, nTagID, cond, pRecNum, nPropMask, recArray);
    if (nRet != 0)
        return nRet;
    return convert_page(recArray, *pRecNum, records);
}

// Same two stages for an alarm group. nStartTagID and tvOffset go to the shared query unchanged,
// as this function keeps no position between pages.
int32 spc_query_group_records_in(QDHANDLE hServer, uint32 nAlarmGroupID, uint32 nStartTagID, QDTime tvOffset,
                                 const QDSPCAlarmQuery* pQueryCond, int32* pRecNum, QDSPCAlarmRecord* records,
                                 int64 nPropMask)
{
    if (pQueryCond == nullptr || records == nullptr)
        return kErrNullArg;
    RecQueryCond cond(AM_REC_SPC_AM_USE);
    RecKind<QDSPCAlarmRecord>::condition(*pQueryCond, cond);
    RecArray recArray(AM_REC_SPC_AM_USE);
    int32 nRet = qd_api_am_rec_common::query_group_records(hServer, nAlarmGroupID, nStartTagID, tvOffset, cond,
                                                           pRecNum, nPropMask, recArray);
    if (nRet != 0)
        return nRet;
    return convert_page(recArray, *pRecNum, records);
}

// Same two stages for a list of tags. nTagIDs and nTagNum are passed on untested; only the
// condition and the record array are checked here.
int32 spc_query_tags_records_in(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, uint32 nStartTagID,
                                QDTime tvOffset, const QDSPCAlarmQuery* pQueryCond, int32* pRecNum,
                                QDSPCAlarmRecord* records, int64 nPropMask)
{
    if (pQueryCond == nullptr || records == nullptr)
        return kErrNullArg;
    RecQueryCond cond(AM_REC_SPC_AM_USE);
    RecKind<QDSPCAlarmRecord>::condition(*pQueryCond, cond);
    RecArray recArray(AM_REC_SPC_AM_USE);
    int32 nRet = qd_api_am_rec_common::query_tags_all_records(hServer, nTagIDs, nTagNum, nStartTagID, tvOffset,
                                                              cond, pRecNum, nPropMask, recArray);
    if (nRet != 0)
        return nRet;
    return convert_page(recArray, *pRecNum, records);
}

namespace {

// A bare head sent to host and backup; on success the SPC callback becomes
// pFunc (null clears it).
int32 spc_registration(QDHANDLE hServer, uint16 nCommand, QDSPCAlarmCallBack pFunc)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // Read once, so the time-out written into the head and the one used for the exchange are the
    // same even if another thread changes it in between.
    uint16 nTimeOut = server->nTimeOut.load();
    char request[QD_CMD_HEAD_API_LEN];
    qd_api_am_req::put_head(request, nCommand, nTimeOut);
    qd_api_am_req::ReplyBuf reply;
    nRet = ApiRySendRecvHostAndBackup(server.get(), request, (int32)sizeof(request), &reply.p, &reply.n, nTimeOut);
    if (nRet != 0)
        return nRet;
    nRet = qd_api_am_req::ret_code_or_zero(reply);
    // The callback changes only after a zero code, so a failed registration or removal leaves the
    // previous one working. It is held by the manager, not per server: registering on a second
    // server replaces it for both, and unregistering on one clears it for all. A notification
    // dispatched before this line still meets the old callback, or is dropped if there was none.
    if (nRet == 0)
        get_global_var()->set_spc_alarm_callback(pFunc);
    return nRet;
}

}  // namespace

extern "C" {

// The kind constant is all that makes this an SPC call; tagIDs and alarmTimes are parallel arrays
// of nAckNum entries.
int32 spc_acknowledge_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, int32 nAckNum)
{
    return qd_api_am_rec_common::ack_alarm_recs(AM_REC_SPC_AM_USE, hServer, tagIDs, alarmTimes, nAckNum);
}

int32 spc_comment_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, const char* szComment,
                         int32 nCommentNum)
{
    return qd_api_am_rec_common::comment_alarms(AM_REC_SPC_AM_USE, hServer, tagIDs, alarmTimes, szComment,
                                                nCommentNum);
}

int32 spc_query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask,
                          QDSPCAlarmRecord* records, int32* nErrCodes)
{
    // The shared query also reports an engine result, which this interface has no parameter for,
    // so it ends here. The kind is not passed, as it follows from the type of records.
    int32 nEngineRet = 0;
    return qd_api_am_rec::query_snapshots(hServer, nRecNum, nTagIDs, nPropMask, records, nErrCodes, &nEngineRet);
}

int32 spc_register_alarm_record_info(QDHANDLE hServer, void (*pFunc)(int8 nChangeType, const QDSPCAlarmRecord* pRecord))
{
    return spc_registration(hServer, QD_CMD_UT_REGISTER_SPCALARM_CLIENT, pFunc);
}

// Sends the removal command and, through the null pointer, clears the callback once the server has
// agreed.
int32 spc_unregister_alarm_record_info(QDHANDLE hServer)
{
    return spc_registration(hServer, QD_CMD_UT_UNREGISTER_SPCALARM_CLIENT, nullptr);
}

}  // extern "C"
