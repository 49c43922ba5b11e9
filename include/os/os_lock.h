/* qdOS: thread locks, process semaphores and process mutexes. */
#ifndef QD_OS_LOCK_H
#define QD_OS_LOCK_H

/* The spin and read/write lock types are POSIX: a strict ISO C compile
 * (-std=c11) hides them unless a POSIX feature macro is set before the first
 * system header. Set one here when the program chose none. */
#if !defined(__cplusplus) && !defined(_POSIX_C_SOURCE) && !defined(_XOPEN_SOURCE) && \
    !defined(_GNU_SOURCE) && !defined(_DEFAULT_SOURCE) && !defined(_FEATURES_H)
#define _POSIX_C_SOURCE 200809L
#endif
#include <pthread.h>
#if defined(__GLIBC__) && !defined(__USE_XOPEN2K)
#error "os/os_lock.h needs the POSIX lock types: include it before other headers or define _POSIX_C_SOURCE=200809L"
#endif

#include "os/os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the locks (110241 memory: OS_ERR_NO_MEMORY). */
#define OS_ERR_RWLOCK_READ 110283        /* the shared (read) lock could not be taken */
#define OS_ERR_RWLOCK_WRITE 110284       /* the exclusive (write) lock could not be taken */
#define OS_ERR_SEMA_NO_UNIT 110289       /* try-acquire found no free unit */
#define OS_ERR_PROC_MUTEX_INIT 110290    /* key, segment or attachment not obtained */
#define OS_ERR_PROC_MUTEX_DESTROY 110291 /* segment not queried, marked or detached */
#define OS_ERR_PROC_MUTEX_NULL 110294    /* a null process-mutex handle */

/* ---- thread locks ---------------------------------------------------- */

/* The platform spin lock itself, kept in the caller's memory. */
typedef pthread_spinlock_t SPINLOCK;
/* Heap-allocated, process-private mutex with default attributes; callers lock
 * and unlock it with pthread_mutex_lock / pthread_mutex_unlock. */
typedef pthread_mutex_t* MutexHandle;
/* Heap-allocated read/write lock with default attributes. */
typedef pthread_rwlock_t* RwMutexHandle;

QD_EXPORT int os_spinlock_init(SPINLOCK* pSpinLock);
QD_EXPORT int os_spinlock_destroy(SPINLOCK* pSpinLock);
QD_EXPORT int os_spinlock_acquire(SPINLOCK* pSpinLock);
QD_EXPORT int os_spinlock_release(SPINLOCK* pSpinLock);

/* 0 and the new handle; 110241 when memory is short; otherwise the platform's
 * code with *pMutexHandle untouched. */
QD_EXPORT int os_mutex_init(MutexHandle* pMutexHandle);
QD_EXPORT void os_mutex_destroy(MutexHandle hMutex);

QD_EXPORT int os_rwmutex_init(RwMutexHandle* pRwMutexHandle);
QD_EXPORT void os_rwmutex_destroy(RwMutexHandle hRwMutex);
/* 0, or 110283 (shared) / 110284 (exclusive) when the lock cannot be taken. */
QD_EXPORT int os_rwmutex_acquire_read(RwMutexHandle hRwMutex);
QD_EXPORT int os_rwmutex_acquire_write(RwMutexHandle hRwMutex);
QD_EXPORT int os_rwmutex_release(RwMutexHandle hRwMutex);

/* ---- process semaphore ---------------------------------------------- */

/* Id of a System V set of two semaphores: 0 is the counting semaphore,
 * 1 counts the processes that have the set open (with undo on exit). */
typedef int SemaHandle;

/* szSemaName is a key file path (created if missing); processes passing the
 * same path share one set. */
QD_EXPORT int os_proc_sema_init(const char* szSemaName, int nInitCount, SemaHandle* pSemaHandle);
QD_EXPORT int os_proc_sema_destroy(SemaHandle hSema);
QD_EXPORT int os_proc_sema_acquire(SemaHandle hSema);
QD_EXPORT int os_proc_sema_release(SemaHandle hSema);
/* 110289 when no unit is free. */
QD_EXPORT int os_proc_sema_tryacquire(SemaHandle hSema);

/* ---- process mutex -------------------------------------------------- */

/* A process-shared mutex in a System V segment found through a key file. */
typedef pthread_mutex_t ProcMutex;

typedef struct ProcMutexInfo {
    ProcMutex* pMutex;          /* the mutex in this process's attachment */
    pthread_mutexattr_t attr;   /* process-shared attributes */
    int shmid;                  /* the segment's id */
} ProcMutexInfo;
typedef ProcMutexInfo* ProcMutexHandle;

/* 0 and a handle; 110241, the key file's open code, 110290, or the platform's
 * code when the mutex cannot be initialised. *phMutex is set only on success. */
QD_EXPORT int os_proc_mutex_init(const char* szMutexName, ProcMutexHandle* phMutex);
/* 110294 for a null handle, else 0. */
QD_EXPORT int os_proc_mutex_acquire(ProcMutexHandle hMutex);
QD_EXPORT int os_proc_mutex_release(ProcMutexHandle hMutex);
/* 0, 110294 for a null handle, 110291 on failure; the handle is released. */
QD_EXPORT int os_proc_mutex_destroy(ProcMutexHandle hMutex);

#ifdef __cplusplus
}
#endif

#endif
