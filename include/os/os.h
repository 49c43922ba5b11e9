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
/* Clock, sleeping, local calendar conversions and time expressions. Calendar
 * work uses the process's local time zone (TZ). */
#ifdef __cplusplus
}
#endif
#include <sys/time.h>
#include <time.h>
#ifdef __cplusplus
extern "C" {
#endif

/* A moment as the archive and alarm records carry it. */
typedef struct TimeValue {
    uint32 nSec;  /* seconds since 1970-01-01 00:00:00 UTC */
    uint16 nMSec; /* milliseconds, 0..999 */
} TimeValue;

/* The calendar record of the data-node interface, defined in velora.h. */
typedef struct _QDTimeStamp QDTimeStamp;

/* Wall-clock time; 0, 110191 for a null pointer, or errno. */
QD_EXPORT int os_gettimeofday(struct timeval* ptvCurrent);
QD_EXPORT int os_gettimeofday_high_res(struct timeval* pTimeValue);
/* *ptvResult = *ptvEnd - *ptvStart with one borrow from the seconds when the
 * microseconds come out negative; 0 or 110191. */
QD_EXPORT int os_timevalue_sub(struct timeval* ptvResult, const struct timeval* ptvEnd,
                               const struct timeval* ptvStart);
/* Sleeps msec milliseconds (nothing for msec <= 0). */
QD_EXPORT void os_sleep(long msec);
/* Current seconds and milliseconds; does nothing unless both are non-null. */
QD_EXPORT void os_get_curr_time_sec_and_msec(uint32* pnSec, uint16* pnMSec);
/* Current time in milliseconds since 1970. */
QD_EXPORT int64 os_get_curr_time_msec(void);
/* Seconds of a local calendar time (month 1..12, full year), daylight saving
 * as the zone has it; -1 when it cannot be converted. */
QD_EXPORT time_t os_time_local_to_utc(int year, int month, int day, int hour, int minute,
                                      int second);
/* Offset of the local standard time in whole hours east of UTC (truncated). */
QD_EXPORT int32 get_local_timezone(void);
/* Current local wall-clock time counted as seconds since 1970 as if it were
 * UTC; 0, or -1 on failure. */
QD_EXPORT int get_curr_time(int32* pnCurrTime);
/* Local calendar fields of nSec; mSecond is left as it was. 0, 110192,
 * 110191, 110193. */
QD_EXPORT int convert_sec_to_rdtime(int32 nSec, QDTimeStamp* pRDTime);
/* Seconds of a local calendar time, daylight saving off; mSecond and timezone
 * are ignored. 0, 110191, or 119606 outside 0..2147483646. */
QD_EXPORT int convert_rdtime_to_sec(const QDTimeStamp* pTime, int32* pnSec);
/* 1 = Monday .. 7 = Sunday; 0, 110191, 110192, 110193. */
QD_EXPORT int os_get_weekday(int32 nSec, int32* pWeekDay);
/* Day of the year 1..366; codes as os_get_weekday. */
QD_EXPORT int os_get_yearday(int32 nSec, int32* pYearDay);
/* Seconds since local midnight; codes as os_get_weekday. */
QD_EXPORT int os_get_daysec(int32 nSec, int32* pDaySec);
/* Evaluates a time expression ("*-1d", "t+8h", "mon", "05-jan-24 10:30")
 * relative to the time at *pnSec and writes the result there. Names must be
 * in small letters. 0, 110191 for a null argument, 110193 when the reference
 * time has no local calendar date, 110194 for an expression it cannot
 * evaluate (then *pnSec is not meaningful). */
QD_EXPORT int processTimeOffset(const char* szTimeStr, time_t* pnSec);
/* The same relative to now, names in any case; 110003 for a null argument,
 * 110241 without memory, else as processTimeOffset. */
QD_EXPORT int os_relativetime_to_sec(const char* timestampStr, time_t* pnSec);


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
