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
#ifdef __cplusplus
}
#endif
#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>
#ifdef __cplusplus
extern "C" {
#endif

#define OS_ERR_NO_MEMORY 110241 /* memory could not be allocated */

/* An open file's descriptor; -1 means no file. */
typedef int HANDLE;


/* ---- files (os_file) ----------------------------------------------- */
/* Results: 0, a code below or the platform's errno passed on unchanged.
 * Counts are -1 when the platform call failed. */
#define OS_ERR_FILE_NOT_EXIST 110002 /* access test: no such file */
#define OS_ERR_FILE_READ_SHORT 110206 /* fewer bytes read than asked */
#define OS_ERR_FILE_WRITE_SHORT 110207 /* fewer bytes written than asked */

/* Opens with the platform's open flags; a created file gets 0777 less the
 * umask. The descriptor (-1 on failure) is stored at pFile. */
QD_EXPORT int os_file_open(const char* szFileName, int nMode, HANDLE* pFile);
QD_EXPORT int os_file_close(HANDLE hFile);
/* nRelative: 0 from the start, 1 from the current position, 2 from the end. */
QD_EXPORT int os_file_seek64(HANDLE hFile, int64 nOffset, uint32 nRelative);
QD_EXPORT int os_file_read(HANDLE hFile, void* pBuf, int32 nBytesToRead, int32* pBytesRead);
QD_EXPORT int os_file_write(HANDLE hFile, const void* pBuf, int32 nBytesToWrite, int32* pBytesWritten);
/* Move to nOffset from the start, then read or write: two steps, so threads
 * sharing a descriptor serialise these calls themselves. */
QD_EXPORT int os_file_seek_read(HANDLE hFile, int64 nOffset, void* pBuf, int32 nBytesToRead, int32* pBytesRead);
QD_EXPORT int os_file_seek_write(HANDLE hFile, int64 nOffset, const void* pBuf, int32 nBytesToWrite,
                                 int32* pBytesWritten);
QD_EXPORT int os_file_truncate(HANDLE hFile, int64 nOffset);
/* Returns once data and metadata are on the storage device. */
QD_EXPORT int os_file_flush(HANDLE hFile);
/* nMode: 0 existence, 4 read, 2 write, 1 execute (or-ed). */
QD_EXPORT int os_file_access(const char* szFileName, int nMode);
/* Moves the position to the end and stores it as the size. */
QD_EXPORT int os_file_get_size(HANDLE hFile, int64* pnFileSize);


/* ---- directories (os_dir) ------------------------------------------ */
#define OS_ERR_DIR_DELETE_ENTRY 110204 /* an entry could not be removed */
#define OS_ERR_DIR_EMPTY_PATH 110221    /* an empty path was given */
#define OS_ERR_DIR_CREATE 110222        /* the directory could not be created */
#define OS_ERR_DIR_REMOVE 110223        /* the directory could not be removed */
#define OS_ERR_DIR_OPEN 110224          /* cannot open, or reading the first entry failed */
#define OS_ERR_DIR_NO_MORE_FILES 110225 /* no (more) entries */

/* A listing in progress. The stream is closed when a listing call returns
 * anything but 0; a listing left earlier keeps it open. */
typedef struct OSDIR {
    DIR* pDir;
} OSDIR;

/* One level, 0775 less the umask; 0 also when the path exists. */
QD_EXPORT int os_dir_create(const char* szPathName);
/* szFileName needs 256 bytes. "." and ".." are skipped. */
QD_EXPORT int os_dir_find_first_file(const char* szPathName, char* szFileName, OSDIR* pDir);
QD_EXPORT int os_dir_find_next_file(char* szFileName, const OSDIR* pDir);
/* Removes the files and empty subdirectories of a directory; stops with
 * 110204 at the first entry that cannot be removed. */
QD_EXPORT int os_dir_delete_files(const char* szPathName);
QD_EXPORT int os_dir_remove(const char* szPathName);
/* Full path of the running executable, cut to nSize - 1 bytes; returns the
 * number of bytes stored, or -1 (buffer untouched). */
QD_EXPORT int32 os_dir_get_curr_process_path(char* szPathName, int32 nSize);


/* ---- keyboard (os_io) ---------------------------------------------- */
/* 1 when a character waits on standard input (not consumed), else 0. */
QD_EXPORT int os_kb_hit(void);


/* ---- threads (os_thread) ------------------------------------------- */
#define OS_ERR_THREAD_CREATE 110261  /* the thread could not be created */
#define OS_ERR_THREAD_JOIN 110262    /* not joinable: unknown or already joined */
#define OS_ERR_THREAD_INVALID 110263 /* the handle is not valid */

/* A thread made by os_thread_create; valid until it is joined, which must
 * happen exactly once. */
typedef pthread_t ThreadHandle;
typedef pthread_t ThreadID;
typedef void* (*THR_FUNC)(void*);

QD_EXPORT int os_thread_create(ThreadHandle* pThreadHandle, THR_FUNC thrFunc, void* pArg);
QD_EXPORT int os_thread_join(ThreadHandle hThread);
QD_EXPORT int os_thread_join_with_msgwait(ThreadHandle hThread);
/* Requests cancellation and returns 0 at once; the thread is still joined. */
QD_EXPORT int os_thread_terminate(ThreadHandle hThread);
/* Stores whether the thread is still running (false once its function has
 * ended, joined or not); 110263 for a handle that is not valid. */
QD_EXPORT int os_thread_test_active(ThreadHandle hThread, bool* pActive);
QD_EXPORT ThreadID os_thread_get_id(void);


/* ---- processes (os_process) ---------------------------------------- */
#define OS_ERR_PROCESS_CREATE 110301 /* the new process could not be created */
#define OS_ERR_PROCESS_WAIT 110303   /* waiting for the child failed */

typedef pid_t ProcessHandle;

/* Runs szFileName (a name without "/" means ./szFileName) in a new process
 * with argv as its one argument, argument zero, unsplit. Returns once the
 * process exists; a program that cannot start ends the child non-zero. */
QD_EXPORT int os_process_spawn(const char* szFileName, const char* argv, ProcessHandle* pProcess);
QD_EXPORT int os_process_wait(ProcessHandle hProcess);
/* Sends SIGKILL; 0 or the platform's code. */
QD_EXPORT int os_process_terminate(ProcessHandle hProcess);
QD_EXPORT ProcessHandle os_process_get_curr_id(void);


/* ---- events, file views and shared memory (os_event, os_mem) ------- */
#ifdef __cplusplus
}
#endif
#include <semaphore.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the events, file views and shared segments. */
#define OS_ERR_VIEW_UNMAP 110213      /* a file view could not be unmapped */
#define OS_ERR_SHM_CLOSE 110243       /* a segment could not be marked for removal */
#define OS_ERR_SHM_UNMAP 110245       /* a segment could not be detached */
#define OS_ERR_EVENT_TIMEOUT 110323   /* the event wait reached its deadline */
#define OS_ERR_EVENT_NO_CLOCK 110325  /* the real-time clock could not be read */

/* An event: a semaphore with a timed wait, unnamed or named. */
typedef struct EventInfo {
    sem_t sema;     /* the semaphore of an unnamed event */
    sem_t* pSema;   /* the semaphore in use: &sema or the named one */
    char* szName;   /* the event's copy of its name, or NULL */
} EventInfo;
typedef EventInfo* EventHandle;

/* A file mapping is the mapped file's descriptor itself. */
typedef int FileMapHandle;
/* Id of a System V shared-memory segment. */
typedef int MemMapHandle;

/* szEventName NULL makes an unnamed event; a named one is created with value
 * 0 and mode 0644 if missing. *pEvent is NULL after a failure. */
QD_EXPORT int os_event_init(EventHandle* pEvent, const char* szEventName);
/* Destroys (unnamed) or closes (named, the name stays) the semaphore; the
 * record is released either way. */
QD_EXPORT int os_event_destroy(EventHandle hEvent);
/* 0 when a unit was taken, 110323 on time-out, 110325 when the clock cannot
 * be read. */
QD_EXPORT int os_event_timedwait(EventHandle hEvent, int32 nSecTimeout, int32 nMSecTimeout);

/* The mapping handle is hFile; nSize and szMappingName are not used. */
QD_EXPORT int os_mem_filemap_create(HANDLE hFile, uint64 nSize, const char* szMappingName,
                                    FileMapHandle* pFileMap);
/* Maps nNumMapBytes from nOffsetPos (a multiple of the page size), shared and
 * locked in memory. */
QD_EXPORT int os_mem_fileview_map(FileMapHandle hFileMapping, uint64 nOffsetPos,
                                  size_t nNumMapBytes, void** pMapView);
/* 0, or 110213. */
QD_EXPORT int os_mem_fileview_unmap(void* pMapView, size_t nNumMapBytes);
/* Schedules the write-back of nBytes from pBaseAddr without waiting. */
QD_EXPORT int os_mem_filemap_flushview(void* pBaseAddr, int64 nBytes);
/* Does nothing: the file is closed with os_file_close. */
QD_EXPORT int os_mem_filemap_close(FileMapHandle hFileMapping);

/* Gets (creating if missing) the segment of nSize bytes found through the key
 * file szShmName; a segment of another size under the key is replaced. */
QD_EXPORT int os_mem_sharemem_create(uint32 nSize, const char* szShmName, MemMapHandle* pHandle);
QD_EXPORT int os_mem_sharemem_map(HANDLE hMapping, void** pShareMem);
/* 0, or 110245. */
QD_EXPORT int os_mem_sharemem_unmap(void* pShm);
/* Marks the segment for removal: 0, or 110243. */
QD_EXPORT int os_mem_sharemem_close(MemMapHandle hMapping);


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
