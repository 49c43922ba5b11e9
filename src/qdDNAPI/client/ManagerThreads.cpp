// Bodies of the manager's two worker threads: the dispatch of pushed
// notifications to the process-wide callbacks, and the redundancy heartbeat
// that moves each redundant record's active mark.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "AlarmRecCommon.h"
#include "GlobalManager.h"
#include "proto_notify.h"
#include "proto_snapshot.h"
#include "qdNotifySource.h"

extern "C" {
// The notify type read from the message is the index here, so the order must follow the wire
// numbers: entry 2 is the alarm, 5 the SPC alarm, 6 the snapshot and 7 the value change, as in
// NotifyType. A name moved to another place would put the wrong type in the log.
const char* const szNotifyType[QD_NOTIFY_TYPE_COUNT] = {
    "CHANGE_TYPE_TAG",   "CHANGE_TYPE_DIGITALSET", "CHANGE_TYPE_ALARM", "CHANGE_TYPE_SCAN_CLASS",
    "CHANGE_TYPE_EXP_CALC", "CHANGE_TYPE_SPC_ALARM", "CHANGE_TYPE_SN",  "CHANGE_TYPE_SN_VALUECHANGE",
};
}

namespace {

// Only the types that lead to a callback are listed. A message of another type is logged and its
// buffer released, nothing more.
enum NotifyType : uint16 {
    kNotifyAlarm = 2,
    kNotifySpcAlarm = 5,
    kNotifySnapshot = 6,
    kNotifyValueChange = 7,
};

// Messages that went through to the end of their dispatch, for the log.
std::atomic<int32> g_nDeletedMsgs{0};

// The type comes straight off the wire, so the bound check keeps a number of QD_NOTIFY_TYPE_COUNT
// or above from reading past the table.
const char* notify_type_name(uint16 nType)
{
    return nType < QD_NOTIFY_TYPE_COUNT ? szNotifyType[nType] : "UNKNOWN_TYPE";
}

// Alarm and SPC alarm: false when the message is dropped (no callback, or it
// does not decode or convert).
bool dispatch_alarm(QDAPICommon* p, char* pBody, int32 nBodyLen)
{
    // The pointer is loaded once, so the one tested is the one called even if another thread
    // replaces the callback meanwhile. A callback cleared after this load can still receive this
    // one message.
    QDAlarmCallBack cb = p->m_pAlarmCallBack.load();
    if (cb == nullptr)
        return false;
    ProtoNotifyAlarmChange change;
    memset(&change, 0, sizeof(change));
    if (proto_unpack_notify_alarm_record(pBody, nBodyLen, &change) != 0) {
        log3_write_msg(p->m_logfilehandle, API_LL_WARN, "proto_unpack_notify_tag_change failed buffer len %d",
                       nBodyLen);
        return false;
    }
    QDAlarmRecord rec;
    if (qd_api_am_rec_common::c_qd_alarm_record_2_sys(change.rec, rec) != 0) {
        log3_write_msg(p->m_logfilehandle, API_LL_WARN, "c_qd_alarm_record_2_sys failed ");
        return false;
    }
    // rec lives on this stack frame, so the pointer is good only during the call and the callback
    // must copy what it wants to keep.
    cb((int8)change.nChangeType, &rec);
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "API receive a alarm, alarm tag id %d, start time %d, %d",
                   (int)rec.nAlarmTagID, (int)rec.tvStartTime.nSec, (int)rec.tvStartTime.nMsec);
    return true;
}

bool dispatch_spc_alarm(QDAPICommon* p, char* pBody, int32 nBodyLen)
{
    // As in dispatch_alarm, a single load serves both the null test and the call. With no callback
    // set, the message is dropped before any decoding.
    QDSPCAlarmCallBack cb = p->m_pSPCAlarmCallBack.load();
    if (cb == nullptr)
        return false;
    ProtoNotifySPCAlarmChange change;
    memset(&change, 0, sizeof(change));
    if (proto_unpack_notify_spc_alarm_record(pBody, nBodyLen, &change) != 0) {
        log3_write_msg(p->m_logfilehandle, API_LL_WARN, "proto_unpack_notify_tag_change failed buffer len %d",
                       nBodyLen);
        return false;
    }
    QDSPCAlarmRecord rec;
    if (qd_api_am_rec_common::c_qd_spc_alarm_record_2_sys(change.rec, rec) != 0) {
        log3_write_msg(p->m_logfilehandle, API_LL_WARN, "c_qd_spc_alarm_record_2_sys failed ");
        return false;
    }
    cb((int8)change.nChangeType, &rec);
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "API receive a spc alarm, alarm tag id %d, start time %d, %d",
                   (int)rec.nSPCTagID, (int)rec.tvStartTime.nSec, (int)rec.tvStartTime.nMsec);
    return true;
}

// Snapshot and value change: the entries one after the other until the end,
// the first that does not decode, or one that reports no length.
bool dispatch_snapshots(QDAPICommon* p, uint16 nType, char* pBody, int32 nBodyLen)
{
    const bool bValueChange = nType == kNotifyValueChange;
    // Both types share one entry layout and one loop; they differ only in the callback chosen here
    // and in the log texts.
    QDSnCallBack cb = bValueChange ? p->m_pSnValueChangeCallBack.load() : p->m_pSnCallBack.load();
    if (cb == nullptr)
        return false;
    char* pPos = pBody;
    int32 nLeft = nBodyLen;
    // Entries lie back to back and nothing gives their number, so the bytes left steer the loop.
    // With a body of 50 bytes holding entries of 20 and 30, nLeft goes 50, 30, 0 and the callback
    // runs twice.
    while (nLeft >= 1) {
        uint32 nTagID = 0;
        QDRecord record;
        // Cleared on each pass, so that no type or buffer pointer of the previous entry, already
        // freed by then, is taken for one of this entry.
        memset(&record, 0, sizeof(record));
        int32 nEntryLen = 0;
        int32 nRet = proto_unpack_sn_update_notify_with_type(pPos, nLeft, &nTagID, &record, &nEntryLen);
        // Without a decoded length the start of the next entry is unknown, so the rest of the body
        // is given up. Entries before it have already been delivered.
        if (nRet != 0) {
            log3_write_msg(p->m_logfilehandle, API_LL_WARN,
                           bValueChange ? "SN_VALUE_CHANGE proto_unpack_sn_update_notify_with_type failed buffer "
                                          "len %d, nTagID=%d, ret=%d"
                                        : "proto_unpack_sn_update_notify_with_type failed, buffer len %d, "
                                          "nTagID=%d, ret=%d",
                           nLeft, (int)nTagID, nRet);
            break;
        }
        // String and blob values carry a heap buffer that this loop must free; both are reached
        // through strBlob.pBuf. Other types keep no buffer there, so freeing must depend on the
        // type.
        const bool bOwnsValue =
            record.nTagType == QD_TAG_TYPE_STRING || record.nTagType == QD_TAG_TYPE_BLOB;
        // A length of 0 would decode the same bytes forever, and one above nLeft would move pPos
        // past the buffer. The entry is not delivered, and its buffer is freed here because the
        // break skips the free at the end of the loop.
        if (nEntryLen <= 0 || nEntryLen > nLeft) {
            if (bOwnsValue)
                free(record.value.strBlob.pBuf);
            break;
        }
        pPos += nEntryLen;
        nLeft -= nEntryLen;
        // The record still belongs to this loop: a string or blob buffer is freed right after the
        // call, so the callback must copy the bytes it keeps.
        cb(nTagID, &record);
        log3_write_msg(p->m_logfilehandle, API_LL_TRACE,
                       bValueChange ? "API receive a value change snapshot,  tag id %d,  time %d, %d, quality %d"
                                    : "API receive a snapshot,  tag id %d,  time %d, %d, quality %d",
                       (int)nTagID, (int)record.nSec, (int)record.nMsec, (int)record.nQuality);
        if (bOwnsValue)
            free(record.value.strBlob.pBuf);
    }
    return true;
}

// The message being dispatched on this thread, for nt_get_notify_source.
thread_local const QDAPICommon::_NotifyMsg* t_pCurrentMsg = nullptr;

// Scope guard that publishes the message for the length of one dispatch and clears it on each
// return path. It keeps only a pointer, so the message must outlive it, and it resets to null
// instead of restoring an earlier value, so dispatches must not nest on one thread.
struct CurrentMsg {
    explicit CurrentMsg(const QDAPICommon::_NotifyMsg& msg) { t_pCurrentMsg = &msg; }
    ~CurrentMsg() { t_pCurrentMsg = nullptr; }
};

}  // namespace

// Takes over msg.pBuf and deletes it on both ways out, so the caller must not use or free it
// afterwards. The first 2 bytes are the type and the rest is the body: a buffer of 10 bytes gives
// nBodyLen 8.
void QDAPICommon::DispatchNotifyMsg(QDAPICommon* p, _NotifyMsg& msg)
{
    CurrentMsg current(msg);
    // Anything shorter cannot hold the type. The length logged is that of the missing body, so a
    // 1-byte buffer shows as -1.
    if (msg.nLenBuf < 2) {
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "ThreadNotifyCallBack receive a notify buffer len %d",
                       msg.nLenBuf - 2);
        delete[] msg.pBuf;
        return;
    }
    uint16 nType = 0;
    unpack_value(msg.pBuf, &nType, 2, false);
    char* pBody = msg.pBuf + 2;
    const int32 nBodyLen = msg.nLenBuf - 2;
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG,
                   "ThreadNotifyCallBack receive a notify buffer len %d, notify type %s", nBodyLen,
                   notify_type_name(nType));

    bool bDone = true;  // other types pass straight through
    switch (nType) {
    case kNotifyAlarm:
        bDone = dispatch_alarm(p, pBody, nBodyLen);
        break;
    case kNotifySpcAlarm:
        bDone = dispatch_spc_alarm(p, pBody, nBodyLen);
        break;
    case kNotifySnapshot:
    case kNotifyValueChange:
        bDone = dispatch_snapshots(p, nType, pBody, nBodyLen);
        break;
    default:
        break;
    }
    // Dropped messages are not counted, though their buffer is deleted below all the same. The
    // increment is postfix, so the first message logs 0.
    if (bDone)
        log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "delete msg cnt %d", (int)g_nDeletedMsgs++);
    delete[] msg.pBuf;
}

// Works only from inside a callback, on the thread that runs it, because t_pCurrentMsg is
// thread-local and set just for the dispatch. Elsewhere the result is 119502, and on an error
// neither output is written.
int32 nt_get_notify_source(char* szIP, int32 nLen, uint16* pnPort)
{
    if (szIP == nullptr || pnPort == nullptr || nLen <= 0)
        return 119501;
    const QDAPICommon::_NotifyMsg* msg = t_pCurrentMsg;
    // The terminator needs room too: an address of 9 characters takes nLen 10 or more, and 9 is
    // refused instead of cutting the text.
    if (msg == nullptr || static_cast<size_t>(nLen) <= msg->strIP.size())
        return 119502;
    memcpy(szIP, msg->strIP.c_str(), msg->strIP.size() + 1);
    *pnPort = msg->nPort;
    return 0;
}

namespace {

// 0 when the side answers and reports itself active; result and status are
// kept for the log.
bool side_is_active(HSERVER hSide, int32 nTimeOut, int32& nRet, int32& nStatus)
{
    // Preset because the caller reuses the same variables for both sides; a query that fails
    // without writing a status must not show the other side's value.
    nStatus = -1;
    nRet = QDAPICommon::QueryRyStatus(hSide, &nStatus, nTimeOut);
    return nRet == 0 && nStatus == 0;
}

// Asks the marked side first and moves the mark only when that side fails and the other one
// reports itself active. If neither does, the mark stays and the next beat tries again. A record
// thus costs one query normally and two when its marked side is down.
void heartbeat_record(LogFileHandle hLog, ServerIDInfo& server)
{
    const char* szHost = server.strHostIP.c_str();
    const char* szBackup = server.strBackUpIP.c_str();
    const int32 nTimeOut = server.nTimeOut.load();
    int32 nRet = 0, nStatus = 0;
    if (server.bHostSrvActive.load()) {
        log3_write_msg(hLog, API_LL_TRACE, "ThreadHeartBeat Host machine[%s] is acitve, query host status, timeout %d",
                       szHost, nTimeOut);
        if (side_is_active(server.hServer.load(), nTimeOut, nRet, nStatus)) {
            log3_write_msg(hLog, API_LL_TRACE, "ThreadHeartBeat Host machine[%s] is still acitve", szHost);
            return;
        }
        log3_write_msg(hLog, API_LL_WARN, "ThreadHeartBeat query host machine[%s] nRet = %d status =  %d", szHost,
                       nRet, nStatus);
        // This overwrites nRet and nStatus, so the host's result has to be logged before it.
        if (side_is_active(server.hBackUpServer.load(), nTimeOut, nRet, nStatus)) {
            log3_write_msg(hLog, API_LL_TRACE,
                           "ThreadHeartBeat Host machine[%s] is unactive, Backup machine[%s] is acitve, set host "
                           "ry status",
                           szHost, szBackup);
            server.bHostSrvActive.store(false);
        } else {
            log3_write_msg(hLog, API_LL_WARN, "ThreadHeartBeat query backup machine[%s] nRet = %d status =  %d",
                           szBackup, nRet, nStatus);
        }
        return;
    }
    log3_write_msg(hLog, API_LL_TRACE, "ThreadHeartBeat backup machine[%s] is active, query backup status, timeout %d",
                   szBackup, nTimeOut);
    // There is no automatic return to the host: once the backup is marked, it keeps the mark while
    // it reports itself active, even if the host has recovered.
    if (side_is_active(server.hBackUpServer.load(), nTimeOut, nRet, nStatus)) {
        log3_write_msg(hLog, API_LL_TRACE, "ThreadHeartBeat backup machine[%s] is still acitve", szBackup);
        return;
    }
    log3_write_msg(hLog, API_LL_WARN, "ThreadHeartBeat query backup machine[%s] nRet = %d status =  %d", szBackup,
                   nRet, nStatus);
    if (side_is_active(server.hServer.load(), nTimeOut, nRet, nStatus)) {
        log3_write_msg(hLog, API_LL_TRACE,
                       "ThreadHeartBeat Backup machine[%s] is unactive, host machine[%s] is acitve, set host ry "
                       "status",
                       szBackup, szHost);
        server.bHostSrvActive.store(true);
    } else {
        log3_write_msg(hLog, API_LL_WARN, "ThreadHeartBeat query host machine[%s] nRet = %d status =  %d", szHost,
                       nRet, nStatus);
    }
}

}  // namespace

void* QDAPICommon::ThreadNotifyCallBack(void* pArg)
{
    QDAPICommon* p = static_cast<QDAPICommon*>(pArg);
    // This run ends at the stop request or when a later run has started.
    const uint64 run = p->m_nDispatchRun.load();
    // The run number matters because the quit flag may be reset for a new run: a thread started as
    // run 3 sees the counter at 4 and still ends.
    auto ended = [p, run] { return p->m_bCallBackThreadQuit.load() || p->m_nDispatchRun.load() != run; };
    for (;;) {
        _NotifyMsg msg;
        {
            std::unique_lock<std::mutex> lock(p->m_mtxMsgList);
            // A run stopped from its own callback may still be in it: this
            // run waits for that, and a stop still ends the wait (the
            // stopping callback may be joining this run).
            p->m_cvMsgList.wait(lock, [&] { return ended() || (!p->m_bDispatching && !p->m_listMsg.empty()); });
            // Messages still queued stay for the next run of the thread.
            if (ended())
                break;
            msg = p->m_listMsg.front();
            p->m_listMsg.pop_front();
            // Raised under the same lock that takes the message out, so no other run can take the
            // next one before this dispatch is over. Callbacks therefore run one at a time and in
            // queue order.
            p->m_bDispatching = true;
        }
        // No library lock is held while the callbacks run.
        DispatchNotifyMsg(p, msg);
        {
            std::lock_guard<std::mutex> lock(p->m_mtxMsgList);
            // Cleared even if this run was ended during the callback; a later run waits for it and
            // would otherwise never dispatch. Holding the mutex keeps the change from slipping
            // between that run's test and its sleep.
            p->m_bDispatching = false;
        }
        p->m_cvMsgList.notify_all();
    }
    return nullptr;
}

void* QDAPICommon::ThreadHeartBeat(void* pArg)
{
    QDAPICommon* p = static_cast<QDAPICommon*>(pArg);
    while (!p->m_bCallBackThreadQuit.load()) {
        {
            // The whole scan holds the registry lock (shared: calls go on
            // finding their records), so no record or handle goes away
            // under a query.
            std::shared_lock<std::shared_mutex> lock(p->m_mtxSrvInfoMap);
            for (auto& entry : p->m_mapSrvInfo) {
                ServerIDInfo& server = *entry.second;
                // Records without redundancy have no second side to switch to and are not queried.
                if (server.bEnableRy.load())
                    heartbeat_record(p->m_logfilehandle, server);
            }
        }
        // The pause comes after the shared lock is released, so threads that need the registry
        // exclusively get their turn between scans. During a scan they wait for its queries to
        // finish.
        if (p->WaitQuit(1000))
            break;
    }
    return nullptr;
}
