/* qdOS: the operating-system layer. Flat C interface; every function returns
 * 0, a six-digit code of the layer, or the platform's errno passed on. */
#ifndef QD_OS_H
#define QD_OS_H

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- common types and codes ---------------------------------------- */


/* ---- files (os_file) ----------------------------------------------- */


/* ---- directories (os_dir) ------------------------------------------ */


/* ---- keyboard (os_io) ---------------------------------------------- */
/* 1 when a character waits on standard input (not consumed), else 0. */
QD_EXPORT int os_kb_hit(void);


/* ---- threads (os_thread) ------------------------------------------- */


/* ---- processes (os_process) ---------------------------------------- */


/* ---- events, file views and shared memory (os_event, os_mem) ------- */


/* ---- time and calendar (os_time) ----------------------------------- */


/* ---- network (os_network) ------------------------------------------ */
/* IPv4 addresses as numbers are in host byte order ("1.2.3.4" is
 * 0x01020304). Address text buffers hold at least 16 bytes, MAC text buffers
 * at least 18. */
#include <stdbool.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

QD_EXPORT int32 os_network_ip2int(const char* szIp, uint32* ipint);
QD_EXPORT int32 os_network_int2ip(uint32 ipint, char* szIp);
/* First IPv4 address of a name as dotted text; 110361 when it cannot be
 * resolved; szIp is left as it was when the name has no IPv4 address. */
QD_EXPORT int32 os_network_get_host_by_name(const char* szHostName, char* szIp);
/* (address << 16) + port */
QD_EXPORT uint64 os_network_generate_srvid(uint32 nIpV4, uint16 nPort);
QD_EXPORT int32 os_network_startup(void);
QD_EXPORT int32 os_network_clean(void);
/* Does nothing: connect with os_network_connect_timeout. */
QD_EXPORT int32 os_network_connect(int sock, const struct sockaddr* pAddr, int32 nAddrLen);
QD_EXPORT int32 os_network_socket(int32 nDomain, int32 nType, int32 nProtocol, int* pSocket);
QD_EXPORT int32 os_network_setsock_blocking(int sock, bool bBlocking);
/* The time-out applies to a non-blocking socket (a null timeout waits without
 * limit); 110348 when the connection is not made in time, otherwise the
 * socket's own result (0, or e.g. the refusal code). */
QD_EXPORT int32 os_network_connect_timeout(int sock, const struct sockaddr* pAddr, int32 nAddrLen,
                                           struct timeval* timeout);
/* Waits until writable, then sends once; 110344 when the network is down. */
QD_EXPORT int32 os_network_send(int sock, const void* pBuf, int32 nLen, int32 nFlags, int32* pSentBytes);
/* Receives once; 0 bytes when the peer has closed. */
QD_EXPORT int32 os_network_recv(int sock, void* pBuf, int32 nLen, int32 nFlags, int32* pRecvBytes);
QD_EXPORT int32 os_network_select(int32 fds, fd_set* readfds, fd_set* writefds, fd_set* errorfds,
                                  int32* sock_num, struct timeval* timeout);
QD_EXPORT int32 os_network_shutdown(int sock, int32 nHow);
QD_EXPORT int32 os_network_closesocket(int sock);
/* Stores 0 first, then the connected peer's IPv4 address. */
QD_EXPORT int32 os_network_get_socket_ip(int sock, uint32* pIP);
/* Lists the local IPv4 addresses; free the list with os_network_free_localip. */
QD_EXPORT int32 os_network_get_localip(uint32** pIP, int32* pIPNum);
QD_EXPORT void os_network_free_localip(uint32* pIP);
/* MAC address of a local interface as "AA-BB-CC-DD-EE-FF"; 110342 for a null
 * buffer, 110359 when none is found. */
QD_EXPORT int32 os_network_get_local_mac_addr(char* szMacAddr);



#ifdef __cplusplus
}
#endif

#endif
