// Exported connection, utility and server-information functions of the
// data-node client library.
#include "GlobalManager.h"
#include "velora.h"

#include <cstring>

#include "proto_base.h"
#include "proto_netmgr.h"
#include "proto_redis.h"
#include "qdAPICommon.h"
#include "qdAPIUt.h"

extern "C" {

// Passes the call on to the shared QDAPICommon object from get_global_var and returns its code
// unchanged. Each attempt is logged at debug level with its result, and a failure is logged a
// second time at error level, so failures still show when debug output is off.
int32 nt_connect(const char* szIP, uint16 nPort, const char* szBackUpIp, uint16 nBackUpPort, QDHANDLE* pSrvHandle,
                 int32 nTimeOut)
{
    QDAPICommon* p = get_global_var();
    int32 nRet = p->Connect(szIP, nPort, szBackUpIp, nBackUpPort, pSrvHandle, nTimeOut);
    // A null address is logged as empty text because %s must not be given a null pointer. The
    // substitution is for the log alone; Connect has already received the caller's pointers as
    // they were.
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG,
                   "nt_connect IP : %s, nPort : %d  backup IP : %s, nPort : %d nRet : %d", szIP ? szIP : "",
                   (int)nPort, szBackUpIp ? szBackUpIp : "", (int)nBackUpPort, nRet);
    if (nRet != 0)
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "nt_connect return error : %d. IP %s, nPort : %d", nRet,
                       szIP ? szIP : "", (int)nPort);
    return nRet;
}

// The result is logged at warning level even when it is 0, and once more at error level when it is
// not, so a failed disconnect leaves two entries.
int32 nt_disconnect(QDHANDLE hServer)
{
    QDAPICommon* p = get_global_var();
    int32 nRet = p->Disconnect(hServer);
    log3_write_msg(p->m_logfilehandle, API_LL_WARN, "nt_disconnect  nRet : %d", nRet);
    if (nRet != 0)
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "nt_disconnect nRet : %d", nRet);
    return nRet;
}

void nt_init(void)
{
    get_global_var()->Init();
}

void nt_release(void)
{
    get_global_var()->Release();
}

}  // extern "C"

// ---- utility operations ---------------------------------------------------

namespace qd_api_ut {

// Values without a case of their own, including numbers outside the enum, end in the default
// branch, so the conversion cannot fail and callers have no error to check.
QD_OS_CHARSET convert_qd_charset(QD_CHARSET charset)
{
    switch (charset) {
    case QD_CHARSET_ANSI:
        return QD_OS_CHARSET_ANSI;
    case QD_CHARSET_UNICODE:
        return QD_OS_CHARSET_UNICODE;
    default:
        return QD_OS_CHARSET_SYS;
    }
}

QD_CHARSET convert_qd_os_charset(QD_OS_CHARSET charset)
{
    switch (charset) {
    case QD_OS_CHARSET_ANSI:
        return QD_CHARSET_ANSI;
    case QD_OS_CHARSET_UNICODE:
        return QD_CHARSET_UNICODE;
    default:
        return QD_CHARSET_SYS;
    }
}

// pBuf must have room for QD_CMD_HEAD_API_LEN bytes. A request with a body places it directly
// behind them, as nt_get_socket_net_info does.
void pack_head(char* pBuf, uint16 nCommand, uint16 nTimeOut, uint8 nVersion)
{
    ProtoCmdHeadAPI head;
    // Clearing first makes the head fields that are not set below go out as zero instead of as
    // stack contents.
    memset(&head, 0, sizeof(head));
    head.nCommand = nCommand;
    head.nTimeout = nTimeOut;
    head.nVersion = nVersion;
    int32 nLen = QD_CMD_HEAD_API_LEN;
    proto_pack_cmd_head(head, pBuf, &nLen);
}

// The transport stores the reply in reply.p and reply.n, and the ReplyBuf destructor frees it.
// Whatever the caller needs must therefore be read or copied before its ReplyBuf goes out of
// scope.
int32 exchange(ServerIDInfo& server, Route route, const char* pSend, int32 nLenSend, ReplyBuf& reply,
               int32 nTimeOut)
{
    switch (route) {
    case Route::Both:
        return ApiRySendRecvHostAndBackup(&server, pSend, nLenSend, &reply.p, &reply.n, nTimeOut);
    case Route::HostOnly:
        return ApiSendRecv(&server, pSend, nLenSend, &reply.p, &reply.n, nTimeOut);
    default:
        return ApiRySendRecv(&server, pSend, nLenSend, &reply.p, &reply.n, nTimeOut);
    }
}

int32 exchange_bare(ServerIDInfo& server, uint16 nCommand, Route route, ReplyBuf& reply, uint8 nVersion)
{
    // The timeout is loaded once, so the value in the head and the value used for waiting agree
    // even if ut_set_timeout changes the record in between.
    const uint16 nTimeOut = server.nTimeOut.load();
    char request[QD_CMD_HEAD_API_LEN];
    pack_head(request, nCommand, nTimeOut, nVersion);
    return exchange(server, route, request, (int32)sizeof(request), reply, nTimeOut);
}

}  // namespace qd_api_ut

namespace {

using qd_api_ut::ReplyBuf;
using qd_api_ut::Route;

const int32 kErrArg = 110003;
const int32 kErrNullArg = 119501;
// Returned by ut_set_timeout for values outside 1 to 65535, and by nt_test_connection for zero or
// negative ones.
const int32 kErrBadTimeout = 119544;
const int32 kErrNotASide = 119741;
const int32 kMacFieldLen = 32;
// Serves both as the timeout in the request head and as the wait of the exchange, in place of the
// record's own timeout.
const int32 kUnregisterTimeOut = 1;

// Exchanges a request on the active side and hands the reply to a reader
// decode(buffer, length, &serverCode) of the network-management codec: the
// reader's error, else the server's code.
template <class Decode>
int32 query_active(ServerIDInfo& server, const char* pSend, int32 nLenSend, Decode decode)
{
    // Owns the reply until this function returns, so decode must copy out what it wants to keep
    // and not hold pointers into the buffer.
    ReplyBuf reply;
    int32 nRet = qd_api_ut::exchange(server, Route::Active, pSend, nLenSend, reply, server.nTimeOut.load());
    if (nRet != 0)
        return nRet;
    // Starts at 0 so that the value is defined even if the reader fails before it stores a server
    // code.
    int32 nResult = 0;
    nRet = decode(reply.p, reply.n, &nResult);
    return nRet != 0 ? nRet : nResult;
}

// The same for a request that is a bare head.
template <class Decode>
int32 query_bare(QDHANDLE hServer, uint16 nCommand, uint8 nVersion, Decode decode)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    char request[QD_CMD_HEAD_API_LEN];
    qd_api_ut::pack_head(request, nCommand, server->nTimeOut.load(), nVersion);
    // The head is complete here, and the array stays alive on the stack for the whole exchange.
    return query_active(*server, request, (int32)sizeof(request), decode);
}

// The result code at the start of a registration reply; a reply too short
// to hold one counts as success.
int32 registration_code(const ReplyBuf& reply)
{
    int32 nCode = 0;
    if (reply.n >= QD_RET_CODE_LEN)
        unpack_value(reply.p, &nCode, QD_RET_CODE_LEN, false);
    return nCode;
}

// Copies at most nDest - 1 bytes and then terminates, so a long text is cut, not overrun. With
// nDest 16, a text of 20 characters keeps its first 15 and gets its NUL at index 15. nDest must be
// at least 1, because nDest - 1 would wrap around for 0.
void copy_address(char* szDest, size_t nDest, const std::string& strIP)
{
    size_t n = strIP.size() < nDest - 1 ? strIP.size() : nDest - 1;
    memcpy(szDest, strIP.data(), n);
    szDest[n] = '\0';
}

}  // namespace

extern "C" {

// Asks the active side with a bare head, and the reader writes the time straight into the caller's
// variable. The return value may come from the handle lookup, the transport, the reader or the
// server, and any of them is logged when it is not 0.
int32 nt_get_server_current_time(QDHANDLE hServer, int64* pCurTimeMs)
{
    QDAPICommon* p = get_global_var();
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "nt_get_server_current_time");
    int32 nRet = query_bare(hServer, QD_CMD_GET_SERVERTIME, 0, [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_server_time(pBuf, nLen, pnResult, pCurTimeMs);
    });
    if (nRet != 0)
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "nt_get_server_current_time return error : %d", nRet);
    return nRet;
}

// Null outputs are refused before the handle is looked up. The reply is decoded into a local
// structure and copied out only on success, so after a failure the caller's two counters keep
// their old values.
int32 ut_query_netmgr_netinfo(QDHANDLE hServer, int64* pnNetIn, int64* pnNetOut)
{
    if (pnNetIn == nullptr || pnNetOut == nullptr)
        return kErrArg;
    ProtoNetmgrNetInfo info;
    memset(&info, 0, sizeof(info));
    int32 nRet = query_bare(hServer, QD_CMD_SI_QUERY_NETMGR_NET_INFO, 0, [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_netmgr_netinfo(pBuf, nLen, pnResult, &info);
    });
    if (nRet == 0) {
        *pnNetIn = info.nRecvBytes;
        *pnNetOut = info.nSendBytes;
    }
    return nRet;
}

int32 nt_get_all_client_num(QDHANDLE hServer, int32* pClientNum)
{
    return query_bare(hServer, QD_CMD_GET_CLIENT_NUM, 0, [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_client_num(pBuf, nLen, pnResult, pClientNum);
    });
}

// nClientNum goes only to the reader of the reply. The request is a bare head, so the server is
// not told how many entries the caller's array can hold.
int32 nt_get_all_client_info(QDHANDLE hServer, QDClientConnInfo* pclientconninfo, int32 nClientNum)
{
    return query_bare(hServer, QD_CMD_GET_ALL_CLIENT_INFO, 0, [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_all_client_info(pBuf, nLen, pnResult, pclientconninfo, nClientNum);
    });
}

// The handle is checked before szMac, so a bad handle is reported even when the text is null as
// well.
int32 nt_get_client_sockets(QDHANDLE hServer, char* szMac, int32* psocket, int32* pnSocketNum)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (szMac == nullptr)
        return kErrNullArg;
    // The MAC travels in a fixed field; a shorter text is padded with zeros
    // rather than read beyond its end.
    char request[QD_CMD_HEAD_API_LEN + kMacFieldLen];
    // Has to come before pack_head, since clearing afterwards would wipe the head again.
    memset(request, 0, sizeof(request));
    qd_api_ut::pack_head(request, QD_CMD_GET_CLIENT_SOCKET, server->nTimeOut.load());
    // strnlen stops at the field width. A text of 17 characters leaves 15 zero bytes behind it,
    // while one of 32 or more fills the field completely and travels without a terminator.
    memcpy(request + QD_CMD_HEAD_API_LEN, szMac, strnlen(szMac, kMacFieldLen));
    return query_active(*server, request, (int32)sizeof(request), [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_client_socket(pBuf, nLen, pnResult, psocket, pnSocketNum);
    });
}

int32 nt_get_socket_net_info(QDHANDLE hServer, int32 socket, QDSocketNetInfo* psocketnetinfo)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // The whole array is sent, so its size has to match the head plus the 4 bytes of the socket
    // number exactly.
    char request[QD_CMD_HEAD_API_LEN + 4];
    qd_api_ut::pack_head(request, QD_CMD_GET_SOCKET_INFO, server->nTimeOut.load());
    pack_value(&socket, 4, request + QD_CMD_HEAD_API_LEN, false);
    return query_active(*server, request, (int32)sizeof(request), [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_socket_info(pBuf, nLen, pnResult, psocketnetinfo);
    });
}

// Does the steps of query_bare itself because the null check sits between the handle lookup and
// the sending: a bad handle is reported first, and a null target causes no traffic.
int32 nt_get_server_cfg(QDHANDLE hServer, QDServerCfg* pServerCfg)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (pServerCfg == nullptr)
        return kErrNullArg;
    char request[QD_CMD_HEAD_API_LEN];
    qd_api_ut::pack_head(request, QD_CMD_GET_SERVER_CFG, server->nTimeOut.load());
    return query_active(*server, request, (int32)sizeof(request), [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_get_server_cfg(pBuf, nLen, pnResult, pServerCfg);
    });
}

// The head carries version 1 here, whereas the other query_bare calls pass 0.
int32 ut_get_capacity(QDHANDLE hServer, QD3Capacity& pRecapacity)
{
    return query_bare(hServer, QD_CMD_UT_GET_CAPACITY, 1, [&](char* pBuf, int32 nLen, int32* pnResult) {
        return proto_unpack_server_capacity(pBuf, nLen, pnResult, &pRecapacity);
    });
}

// Takes no handle: the mode is set on the shared object and not on one server record.
int32 ut_set_mode(int32 nMode)
{
    get_global_var()->set_mode(nMode);
    return 0;
}

// Changes the timeout of one server record. Later requests load it when they are built;
// nt_test_connection and am_unregister_alarm_record_info use their own waits instead.
int32 ut_set_timeout(QDHANDLE hServer, int32 nTimeOut)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // The head carries the timeout in 16 bits.
    if (nTimeOut <= 0 || nTimeOut > 65535)
        return kErrBadTimeout;
    // The range check above keeps the cast lossless. Without it 65536 would be stored as 0 and
    // 65537 as 1.
    server->nTimeOut.store((uint16)nTimeOut);
    return 0;
}

// Set on the shared object, without a handle. An unknown value is not rejected: it is turned into
// the system set and 0 is returned.
int32 ut_set_charset(QD_CHARSET charset)
{
    get_global_var()->set_charset(qd_api_ut::convert_qd_charset(charset));
    return 0;
}

int32 ut_get_charset(QD_CHARSET* pCharset)
{
    if (pCharset == nullptr)
        return kErrNullArg;
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    get_global_var()->get_charset(charset);
    *pCharset = qd_api_ut::convert_qd_os_charset(charset);
    return 0;
}

// Sends nothing. The answer is read from the flags of the server record, so it tells which side
// the client currently treats as active, not whether that side can be reached.
int32 nt_get_datanode_status(QDHANDLE hServer, QDDataNodeStatus* pDataNodeStatus)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (pDataNodeStatus == nullptr)
        return kErrNullArg;
    // Both sides start as inactive and exactly one is then switched to active below.
    pDataNodeStatus->nHostStatus = QD_RY_STATUS_UNACTIVE;
    pDataNodeStatus->nBackupStatus = QD_RY_STATUS_UNACTIVE;
    copy_address(pDataNodeStatus->szHostIP, sizeof(pDataNodeStatus->szHostIP), server->strHostIP);
    copy_address(pDataNodeStatus->szBackIP, sizeof(pDataNodeStatus->szBackIP), server->strBackUpIP);
    // With bEnableRy off the host is reported as active whatever bHostSrvActive holds. The backup
    // is reported only when bEnableRy is on and the host flag is off.
    if (!server->bEnableRy.load() || server->bHostSrvActive.load())
        pDataNodeStatus->nHostStatus = QD_RY_STATUS_ACTIVE;
    else
        pDataNodeStatus->nBackupStatus = QD_RY_STATUS_ACTIVE;
    return 0;
}

// The return code and *pConnStatus say different things, so callers need both: a side that is
// found dead without a transport error gives 0 as the return code and 1 in *pConnStatus. When the
// handle or an argument is refused, *pConnStatus is not written.
int32 nt_test_connection(QDHANDLE hServer, int32* pConnStatus, int32 nTimeOut)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    int32 nRet = p->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nTimeOut <= 0)
        return kErrBadTimeout;
    if (pConnStatus == nullptr)
        return kErrNullArg;
    LogFileHandle log = p->m_logfilehandle;
    // These pointers borrow the text held by the record's strings, so they may be used only while
    // server keeps the record.
    const char* szHost = server->strHostIP.c_str();
    const char* szBackup = server->strBackUpIP.c_str();
    log3_write_msg(log, API_LL_TRACE, "nt_test_connection [%s:%d  %s:%d] timeout %d", szHost, (int)server->nPort,
                   szBackup, (int)server->nBackUpPort, nTimeOut);

    bool bAlive = false;
    // With bEnableRy off there is one connection to test, and its answer alone decides; no status
    // query follows.
    if (!server->bEnableRy.load()) {
        nRet = netclient_test_connection(server->hServer.load(), &bAlive, nTimeOut);
        if (nRet == 0 && bAlive) {
            *pConnStatus = 0;
            log3_write_msg(log, API_LL_TRACE, "nt_test_connection host machine[%s] nRet : %d", szHost, nRet);
            return 0;
        }
        *pConnStatus = 1;
        log3_write_msg(log, API_LL_ERROR, "nt_test_connection host machine[%s] return error : %d", szHost, nRet);
        return nRet;
    }

    // The side is chosen once; the test never moves the active mark.
    const bool bHost = server->bHostSrvActive.load();
    // Handle and logged address are picked by the same bHost value, so the log names the side that
    // was really tested even if the active mark changes meanwhile.
    HSERVER hSide = bHost ? server->hServer.load() : server->hBackUpServer.load();
    const char* szSide = bHost ? szHost : szBackup;
    nRet = netclient_test_connection(hSide, &bAlive, nTimeOut);
    if (nRet != 0 || !bAlive) {
        *pConnStatus = 1;
        // A dead host is logged in either case, but a dead backup only when the test itself
        // returned an error.
        if (bHost || nRet != 0)
            log3_write_msg(log, API_LL_ERROR, "nt_test_connection[%s] return error : %d", szSide, nRet);
        return nRet;
    }
    // Starts at a value other than 0, so a query that leaves it untouched cannot pass for a good
    // status. The query gets the full nTimeOut again, so the call may wait for the connection test
    // and the status query in turn.
    int32 nStatus = -1;
    nRet = QDAPICommon::QueryRyStatus(hSide, &nStatus, nTimeOut);
    // Both parts are needed: nRet 0 with nStatus 1 means the side answered but is not active,
    // which gives *pConnStatus 1 while the function still returns 0.
    const bool bOk = nRet == 0 && nStatus == 0;
    const int nLevel = bOk ? API_LL_TRACE : API_LL_ERROR;
    if (bHost)
        log3_write_msg(log, nLevel, "nt_test_connection  QueryHostRyStatus[%s] nRet : %d, ry status: %d", szSide,
                       nRet, nStatus);
    else
        log3_write_msg(log, nLevel, "nt_test_connection  QueryBackupRyStatus[%s] nRet : %d, ry status: %d",
                       szSide, nRet, nStatus);
    *pConnStatus = bOk ? 0 : 1;
    return nRet;
}

// Asks the named side itself, active or not, unlike nt_get_datanode_status, which only reads local
// flags. szIP is compared as plain text with the record's two addresses, so another spelling of
// the same address gives kErrNotASide.
int32 nt_get_ry_status(QDHANDLE hServer, const char* szIP, QD_RY_STATUS* pRyStatus)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (szIP == nullptr || pRyStatus == nullptr)
        return kErrNullArg;
    HSERVER hSide = nullptr;
    // The host is compared first and wins if both sides hold the same text. The test for an empty
    // backup address below keeps an empty szIP from selecting a backup that was not configured.
    if (server->strHostIP == szIP)
        hSide = server->hServer.load();
    else if (!server->strBackUpIP.empty() && server->strBackUpIP == szIP)
        hSide = server->hBackUpServer.load();
    else
        return kErrNotASide;
    int32 nStatus = -1;
    nRet = QDAPICommon::QueryRyStatus(hSide, &nStatus, server->nTimeOut.load());
    if (nRet != 0)
        return nRet;
    *pRyStatus = nStatus == 0 ? QD_RY_STATUS_ACTIVE : QD_RY_STATUS_UNACTIVE;
    return 0;
}

// Registers on both sides. The callback is stored only after the exchange and the server's code
// are both 0, so a failed registration leaves the earlier callback in place.
int32 am_register_alarm_record_info(QDHANDLE hServer, void (*pFunc)(int8, const QDAlarmRecord*))
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    int32 nRet = p->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, " am_register_alarm_record_info to  %s, %s",
                   server->strHostIP.c_str(), server->strBackUpIP.c_str());
    ReplyBuf reply;
    nRet = qd_api_ut::exchange_bare(*server, QD_CMD_UT_REGISTER_ALARM_CLIENT, Route::Both, reply);
    if (nRet == 0)
        nRet = registration_code(reply);
    if (nRet == 0)
        p->set_alarm_callback(pFunc);
    return nRet;
}

// Mirrors the registration: the callback is removed only when the cancellation succeeded, and
// stays installed after an error, so the function it points to must remain callable.
int32 am_unregister_alarm_record_info(QDHANDLE hServer)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    int32 nRet = p->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // A short fixed wait: cancelling must not hang on a slow side.
    char request[QD_CMD_HEAD_API_LEN];
    qd_api_ut::pack_head(request, QD_CMD_UT_UNREGISTER_ALARM_CLIENT, kUnregisterTimeOut);
    ReplyBuf reply;
    nRet = qd_api_ut::exchange(*server, Route::Both, request, (int32)sizeof(request), reply, kUnregisterTimeOut);
    if (nRet == 0)
        nRet = registration_code(reply);
    if (nRet == 0)
        p->set_alarm_callback(nullptr);
    return nRet;
}

// The head is filled in here instead of by pack_head because proto_pack_rest_config takes the
// structure and produces head and body together in a buffer of its own.
int32 nt_send_rest_info(QDHANDLE hServer, QDRestCfg restCfgInfo)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    const uint16 nTimeOut = server->nTimeOut.load();
    ProtoCmdHeadAPI head;
    memset(&head, 0, sizeof(head));
    head.nCommand = QD_CMD_UT_SET_RABBITMQ;
    head.nTimeout = nTimeOut;
    char* pRequest = nullptr;
    int32 nLenRequest = 0;
    nRet = proto_pack_rest_config(&head, &restCfgInfo, &pRequest, &nLenRequest);
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    nRet = qd_api_ut::exchange(*server, Route::Both, pRequest, nLenRequest, reply, nTimeOut);
    // Freed before the result is looked at, so the request is released after a failed exchange as
    // well as after a good one.
    proto_pack_free(pRequest);
    if (nRet != 0)
        return nRet;
    // Kept apart from nRet: nRet tells whether the reply could be read, nCode what the server
    // answered, and nCode counts only when nRet is 0.
    int32 nCode = 0;
    nRet = proto_unpack_ret_code(reply.p, reply.n, &nCode);
    return nRet != 0 ? nRet : nCode;
}

// Goes to the host even while the backup is marked active, because Route::HostOnly ignores that
// mark.
int32 ut_archive_closefiles(QDHANDLE hServer)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    nRet = qd_api_ut::exchange_bare(*server, QD_CMD_DIAGNOSE, Route::HostOnly, reply);
    if (nRet != 0)
        return nRet;
    int32 nCode = 0;
    nRet = proto_unpack_ret_code(reply.p, reply.n, &nCode);
    return nRet != 0 ? nRet : nCode;
}

}  // extern "C"
