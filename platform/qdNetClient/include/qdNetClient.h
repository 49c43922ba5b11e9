/* qdNetClient: the TCP transport between the client libraries and the
 * servers, with the server side that the simulated servers use.
 *
 * Every call returns 0 on success or one of the codes below. Time-outs are in
 * seconds; 0 means "do not wait" (only what is already there counts), a
 * negative time-out is a bad argument.
 *
 * Requests and replies are correlated per thread: netclient_send remembers the
 * request as the calling thread's outstanding request on that handle, and
 * netclient_recv on the same thread waits for the reply to exactly that
 * request. Any number of threads may exchange on one handle at once. Replies
 * nobody waits for any more are discarded. A thread's outstanding requests
 * end with the thread: a later thread never receives them, even when the
 * system gives it the same thread id.
 *
 * Time-outs are measured on a steady clock; any int32 count of seconds is
 * waited for in full. */
#ifndef QD_NETCLIENT_H
#define QD_NETCLIENT_H

#include <stdbool.h>

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */
/* Everything except QD_NET_ERR_TIMEOUT lies in 110330-110362, the range the
 * callers treat as network errors. */
#define QD_NET_ERR_INVALID_HANDLE   110330 /* null, closed or unknown handle */
#define QD_NET_ERR_INVALID_ARG      110331 /* null pointer, negative length or time-out, frame over the cap */
#define QD_NET_ERR_ADDRESS          110332 /* address is not dotted IPv4 text */
#define QD_NET_ERR_SOCKET           110333 /* a socket could not be created or set up */
#define QD_NET_ERR_REFUSED          110334 /* the peer refused the connection */
#define QD_NET_ERR_CONNECT_TIMEOUT  110335 /* the connection was not established in time */
#define QD_NET_ERR_CONNECT          110336 /* any other connect failure (unreachable, ...) */
#define QD_NET_ERR_CLOSED           110337 /* the connection is closed (by the peer or by a disconnect) */
#define QD_NET_ERR_PROTOCOL         110338 /* the peer sent a malformed frame; the connection was closed */
#define QD_NET_ERR_SEND             110339 /* the socket refused the data */
#define QD_NET_ERR_NO_REQUEST       110340 /* receive without an outstanding request on this thread */
#define QD_NET_ERR_NO_MEMORY        110341 /* no memory for a frame */
#define QD_NET_ERR_LISTEN           110343 /* the server could not bind or listen */
#define QD_NET_ERR_NO_CONNECTION    110345 /* server side: no such connection */
#define QD_NET_ERR_TIMEOUT          110350 /* a send or receive ran out of time */

/* Largest payload accepted by default; a longer frame closes the connection. */
#define QD_NET_DEFAULT_MAX_FRAME    (256u * 1024u * 1024u)

/* ---- client side ---------------------------------------------------- */
typedef struct qd_netclient_handle* HSERVER;

/* Called on the connection's reader thread for every message the server
 * pushes; pBuf is valid only during the call. Waiting callers read their
 * replies themselves, but an exchange made from inside the callback can never
 * get its reply (its receive runs out of time), so hand such work to another
 * thread. */
typedef void (*netclient_notify_callback)(const char* szIP, uint16 nPort, char* pBuf, int32 nLenBuf);

/* Opens a connection within nTimeOut seconds; *pHandle is null on failure. */
QD_EXPORT int32 netclient_connect(HSERVER* pHandle, const char* szIP, uint16 nPort, int32 nTimeOut);
/* Sends pBuf as one request; it becomes this thread's outstanding request.
 * A send that runs out of time after part of the frame went out closes the
 * connection (the stream could not be read right after half a frame): a
 * time-out of 0 with a frame larger than the socket buffer does this. */
QD_EXPORT int32 netclient_send(HSERVER hServer, const char* pBuf, int32 nLen, int32 nTimeOut);
/* Waits for the reply to this thread's outstanding request. On 0, *ppBuf holds
 * *pnLen bytes (never null, also for an empty reply); release it with
 * netclient_free. A time-out forgets the request: its late reply is dropped. */
QD_EXPORT int32 netclient_recv(HSERVER hServer, char** ppBuf, int32* pnLen, int32 nTimeOut);
/* Releases a buffer of netclient_recv; null is ignored. */
QD_EXPORT void netclient_free(char* pBuf);
/* Round trip of a ping within nTimeOut: 0 with *pbConnected true when the peer
 * answered, 0 with false when the connection is closed or the peer is mute. */
QD_EXPORT int32 netclient_test_connection(HSERVER hServer, bool* pbConnected, int32 nTimeOut);
/* Registers (or with null removes) the connection's notify callback. It does
 * not wait for a call already running on the reader thread: that call may
 * still finish after this returns (netclient_disconnect does wait, unless
 * called from inside the callback). */
QD_EXPORT int32 netclient_set_notify_callback(HSERVER hServer, netclient_notify_callback pCallback);
/* Closes the connection and wakes every call blocked on it; null does nothing.
 * Calls still in flight return QD_NET_ERR_CLOSED; later calls with the handle
 * return QD_NET_ERR_INVALID_HANDLE. */
QD_EXPORT void netclient_disconnect(HSERVER hServer);
/* Payload cap of the frames every client connection accepts and sends;
 * 0 restores QD_NET_DEFAULT_MAX_FRAME. */
QD_EXPORT void netclient_set_max_frame_size(uint32 nBytes);

/* ---- server side ---------------------------------------------------- */
typedef struct qd_netserver* HNETSERVER;

/* Connection ids are never 0 and never reused within a process. */
#define NETSERVER_ALL_CONNECTIONS 0

/* One request: reply later (from any thread) with netserver_reply. */
typedef void (*netserver_request_callback)(void* pCtx, HNETSERVER hServer, uint64 nConnID,
                                           uint32 nRequestID, const char* pBuf, int32 nLen);
/* Connection events: 1 accepted (on the accept thread), 0 closed (on the
 * reader thread, after its last request). */
#define NETSERVER_EVENT_CLOSED   0
#define NETSERVER_EVENT_ACCEPTED 1
typedef void (*netserver_connection_callback)(void* pCtx, HNETSERVER hServer, uint64 nConnID,
                                              int32 nEvent, const char* szPeerIP, uint16 nPeerPort);

/* Listens on szIP:nPort (port 0 picks a free one, see netserver_get_port).
 * Callbacks run on the connection's reader thread with no lock held. */
QD_EXPORT int32 netserver_listen(HNETSERVER* pServer, const char* szIP, uint16 nPort,
                                 netserver_request_callback pOnRequest,
                                 netserver_connection_callback pOnConnection, void* pCtx);
QD_EXPORT int32 netserver_get_port(HNETSERVER hServer, uint16* pnPort);
/* Replies to one request (nLen 0 is an empty reply). */
QD_EXPORT int32 netserver_reply(HNETSERVER hServer, uint64 nConnID, uint32 nRequestID,
                                const char* pBuf, int32 nLen);
/* Pushes a notification to one connection or to all (NETSERVER_ALL_CONNECTIONS). */
QD_EXPORT int32 netserver_notify(HNETSERVER hServer, uint64 nConnID, const char* pBuf, int32 nLen);
/* Writes bytes as they are, outside any frame (for malformed-frame tests). */
QD_EXPORT int32 netserver_send_raw(HNETSERVER hServer, uint64 nConnID, const char* pBuf, int32 nLen);
/* Closes one connection or all (NETSERVER_ALL_CONNECTIONS). */
QD_EXPORT int32 netserver_close_connection(HNETSERVER hServer, uint64 nConnID);
/* While set, new connections are accepted and closed at once. */
QD_EXPORT int32 netserver_set_refuse(HNETSERVER hServer, bool bRefuse);
/* While cleared, pings are not answered (a mute peer). */
QD_EXPORT int32 netserver_set_answer_ping(HNETSERVER hServer, bool bAnswer);
/* Stops listening (connects are then refused by the system); with
 * bCloseConnections also closes every open connection. */
QD_EXPORT int32 netserver_stop_listening(HNETSERVER hServer, bool bCloseConnections);
/* Listens again on the same address and port. */
QD_EXPORT int32 netserver_start_listening(HNETSERVER hServer);
QD_EXPORT int32 netserver_set_max_frame_size(HNETSERVER hServer, uint32 nBytes);
QD_EXPORT int32 netserver_connection_count(HNETSERVER hServer, int32* pnCount);
/* Stops everything and releases the server; null does nothing. Must not be
 * called from one of its own callbacks. */
QD_EXPORT void netserver_close(HNETSERVER hServer);

#ifdef __cplusplus
}
#endif

#endif
