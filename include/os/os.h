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
#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>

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


/* ---- time and calendar (os_time) ----------------------------------- */


/* ---- network (os_network) ------------------------------------------ */


#ifdef __cplusplus
}
#endif

#endif
