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
#include <semaphore.h>

typedef int HANDLE; /* a file descriptor; -1 means no file (as for files) */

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


/* ---- network (os_network) ------------------------------------------ */


#ifdef __cplusplus
}
#endif

#endif
