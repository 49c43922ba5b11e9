// Thread locks, the process semaphore and the process mutex.
#include "os/os_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "os_ipc_key.h"

namespace {

// Semaphores of a process-semaphore set.
constexpr unsigned short kCountSem = 0;  // the counting semaphore
constexpr unsigned short kUsersSem = 1;  // processes that have the set open
constexpr int kSetSize = 2;

union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int set_value(int id, int sem, int value)
{
    semun arg;
    arg.val = value;
    return semctl(id, sem, SETVAL, arg) == 0 ? 0 : errno;
}

// Every change carries SEM_UNDO so the system gives back what a process that
// ends still holds (units and registration alike).
int change(int id, unsigned short sem, short delta, short flags)
{
    struct sembuf op;
    op.sem_num = sem;
    op.sem_op = delta;
    op.sem_flg = static_cast<short>(SEM_UNDO | flags);
    return semop(id, &op, 1) == 0 ? 0 : errno;
}

// A set under the key with the wrong number of semaphores was left by
// something else: remove it so the caller's next attempt creates it anew.
void remove_stale_set(const char* path, key_t key, int id)
{
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "ipcrm -S %d", static_cast<int>(key));
    std::printf("os_proc_sema_init semget failed szSemaName %s  exe cmd %s\n", path, cmd);
    std::fflush(stdout);
    if (id < 0)
        id = semget(key, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// The segment of a process mutex. The creator sets `ready` once the mutex is
// initialised; a fresh segment is zero-filled, so others see 0 until then.
struct ProcMutexSegment {
    ProcMutex mutex;
    int ready;
};

// How long a process that finds the segment waits for its creator.
constexpr long kReadyWaitMs = 2000;
// How often a call rebuilds a stale segment before it gives up.
constexpr int kMaxRebuilds = 8;

// True when the process that created the segment has ended.
bool creator_gone(int id)
{
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return false;
    return kill(ds.shm_cpid, 0) != 0 && errno == ESRCH;
}

enum class Readiness { Ready, Stale, TimedOut };

// Waits for the creator to mark the mutex initialised. A creator that died
// before it did leaves a segment nobody will ever finish: it is stale.
Readiness wait_ready(int id, const ProcMutexSegment* seg)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const struct timespec nap = {0, 200 * 1000};
    for (;;) {
        if (__atomic_load_n(&seg->ready, __ATOMIC_ACQUIRE))
            return Readiness::Ready;
        if (creator_gone(id))
            // Its last words may have been the mark.
            return __atomic_load_n(&seg->ready, __ATOMIC_ACQUIRE) ? Readiness::Ready : Readiness::Stale;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed_ms >= kReadyWaitMs)
            return Readiness::TimedOut;
        nanosleep(&nap, nullptr);
    }
}

// Creates the segment of a key or opens the one there. A segment of another
// size is rebuilt when no process is attached to it. Returns the id (-1 on
// failure) and whether this call created it.
int create_or_open_segment(key_t key, bool& created)
{
    created = false;
    for (int attempt = 0; attempt < kMaxRebuilds; ++attempt) {
        int id = shmget(key, sizeof(ProcMutexSegment), IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
            created = true;
            return id;
        }
        if (errno != EEXIST)
            return -1;
        id = shmget(key, 0, 0666);
        if (id < 0) {
            if (errno == ENOENT)
                continue;  // removed meanwhile: create it here
            return -1;
        }
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0) {
            if (errno == EINVAL || errno == EIDRM)
                continue;
            return -1;
        }
        if (ds.shm_segsz == sizeof(ProcMutexSegment))
            return id;
        if (ds.shm_nattch != 0)
            return -1;  // another size, still in use by someone
        shmctl(id, IPC_RMID, nullptr);
    }
    return -1;
}

}  // namespace

/* ---- thread locks ---------------------------------------------------- */

int os_spinlock_init(SPINLOCK* pSpinLock)
{
    return pthread_spin_init(pSpinLock, PTHREAD_PROCESS_PRIVATE);
}

int os_spinlock_destroy(SPINLOCK* pSpinLock)
{
    return pthread_spin_destroy(pSpinLock);
}

int os_spinlock_acquire(SPINLOCK* pSpinLock)
{
    return pthread_spin_lock(pSpinLock);
}

int os_spinlock_release(SPINLOCK* pSpinLock)
{
    return pthread_spin_unlock(pSpinLock);
}

int os_mutex_init(MutexHandle* pMutexHandle)
{
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!m)
        return OS_ERR_NO_MEMORY;
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        std::free(m);
        return rc;
    }
    *pMutexHandle = m;
    return 0;
}

void os_mutex_destroy(MutexHandle hMutex)
{
    pthread_mutex_destroy(hMutex);
    std::free(hMutex);
}

int os_rwmutex_init(RwMutexHandle* pRwMutexHandle)
{
    auto* l = static_cast<pthread_rwlock_t*>(std::malloc(sizeof(pthread_rwlock_t)));
    if (!l)
        return OS_ERR_NO_MEMORY;
    int rc = pthread_rwlock_init(l, nullptr);
    if (rc != 0) {
        std::free(l);
        return rc;
    }
    *pRwMutexHandle = l;
    return 0;
}

void os_rwmutex_destroy(RwMutexHandle hRwMutex)
{
    pthread_rwlock_destroy(hRwMutex);
    std::free(hRwMutex);
}

int os_rwmutex_acquire_read(RwMutexHandle hRwMutex)
{
    return pthread_rwlock_rdlock(hRwMutex) == 0 ? 0 : OS_ERR_RWLOCK_READ;
}

int os_rwmutex_acquire_write(RwMutexHandle hRwMutex)
{
    return pthread_rwlock_wrlock(hRwMutex) == 0 ? 0 : OS_ERR_RWLOCK_WRITE;
}

int os_rwmutex_release(RwMutexHandle hRwMutex)
{
    return pthread_rwlock_unlock(hRwMutex);
}

/* ---- process semaphore ---------------------------------------------- */

int os_proc_sema_init(const char* szSemaName, int nInitCount, SemaHandle* pSemaHandle)
{
    int rc = qdos::touch_key_file(szSemaName);
    if (rc != 0)
        return rc;
    key_t key = ftok(szSemaName, 0);
    if (key == -1)
        return errno;

    int id = semget(key, kSetSize, IPC_CREAT | IPC_EXCL | 0777);
    if (id >= 0) {
        // Nobody is registered yet; the count starts at nInitCount.
        rc = set_value(id, kUsersSem, 0);
        if (rc == 0)
            rc = set_value(id, kCountSem, nInitCount);
        if (rc != 0) {
            semctl(id, 0, IPC_RMID);
            return rc;
        }
    } else if (errno == EEXIST) {
        // IPC_CREAT again: the set may have been removed since.
        id = semget(key, kSetSize, IPC_CREAT | 0777);
        if (id < 0) {
            rc = errno;
            if (rc == EINVAL)  // fewer semaphores than ours under the key
                remove_stale_set(szSemaName, key, -1);
            return rc;
        }
        struct semid_ds ds;
        semun arg;
        arg.buf = &ds;
        if (semctl(id, 0, IPC_STAT, arg) != 0)
            return errno;
        if (ds.sem_nsems != kSetSize) {  // more semaphores than ours
            remove_stale_set(szSemaName, key, id);
            return EINVAL;
        }
        int users = semctl(id, kUsersSem, GETVAL);
        if (users < 0)
            return errno;
        // A count left by processes that have all gone does not carry over.
        if (users == 0) {
            rc = set_value(id, kCountSem, nInitCount);
            if (rc != 0)
                return rc;
        }
    } else {
        return errno;
    }

    rc = change(id, kUsersSem, +1, 0);
    if (rc != 0)
        return rc;
    *pSemaHandle = id;
    return 0;
}

int os_proc_sema_destroy(SemaHandle hSema)
{
    // Withdraws the registration together with its pending undo.
    int rc = change(hSema, kUsersSem, -1, IPC_NOWAIT);
    if (rc != 0)
        return rc;
    if (semctl(hSema, kUsersSem, GETVAL) == 0)
        semctl(hSema, 0, IPC_RMID);
    return 0;
}

int os_proc_sema_acquire(SemaHandle hSema)
{
    return change(hSema, kCountSem, -1, 0);
}

int os_proc_sema_release(SemaHandle hSema)
{
    return change(hSema, kCountSem, +1, 0);
}

int os_proc_sema_tryacquire(SemaHandle hSema)
{
    int rc = change(hSema, kCountSem, -1, IPC_NOWAIT);
    return rc == EAGAIN ? OS_ERR_SEMA_NO_UNIT : rc;
}

/* ---- process mutex -------------------------------------------------- */

int os_proc_mutex_init(const char* szMutexName, ProcMutexHandle* phMutex)
{
    auto* h = static_cast<ProcMutexInfo*>(std::calloc(1, sizeof(ProcMutexInfo)));
    if (!h)
        return OS_ERR_NO_MEMORY;
    auto fail = [h](int code) {
        std::free(h);
        return code;
    };

    int rc = qdos::touch_key_file(szMutexName);
    if (rc != 0)
        return fail(rc);
    key_t key = ftok(szMutexName, 0);
    if (key == -1)
        return fail(OS_ERR_PROC_MUTEX_INIT);

    // Every process keeps its own attribute object so destroy can always
    // release it; only the creator initialises the mutex with it.
    rc = pthread_mutexattr_init(&h->attr);
    if (rc != 0)
        return fail(rc);
    rc = pthread_mutexattr_setpshared(&h->attr, PTHREAD_PROCESS_SHARED);
    if (rc != 0) {
        pthread_mutexattr_destroy(&h->attr);
        return fail(rc);
    }

    // Create the segment, or open the existing one. A segment whose creator
    // died before initialising the mutex is removed and made anew.
    int id = -1;
    ProcMutexSegment* seg = nullptr;
    for (int rebuild = 0; seg == nullptr; ++rebuild) {
        bool created = false;
        id = rebuild < kMaxRebuilds ? create_or_open_segment(key, created) : -1;
        void* addr = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1) && id >= 0 && !created && (errno == EINVAL || errno == EIDRM))
            continue;  // a stale segment another process removed meanwhile
        if (addr == reinterpret_cast<void*>(-1)) {
            if (id >= 0 && created)
                shmctl(id, IPC_RMID, nullptr);
            pthread_mutexattr_destroy(&h->attr);
            return fail(OS_ERR_PROC_MUTEX_INIT);
        }
        seg = static_cast<ProcMutexSegment*>(addr);
        if (created) {
            rc = pthread_mutex_init(&seg->mutex, &h->attr);
            if (rc == 0)
                __atomic_store_n(&seg->ready, 1, __ATOMIC_RELEASE);
        } else {
            Readiness r = wait_ready(id, seg);
            if (r == Readiness::Stale) {
                shmdt(seg);
                shmctl(id, IPC_RMID, nullptr);
                seg = nullptr;
                continue;
            }
            if (r == Readiness::TimedOut)
                rc = OS_ERR_PROC_MUTEX_INIT;  // its creator, still alive, never finished
        }
        if (rc != 0) {
            pthread_mutexattr_destroy(&h->attr);
            shmdt(seg);
            if (created)
                shmctl(id, IPC_RMID, nullptr);
            return fail(rc);
        }
    }

    h->pMutex = &seg->mutex;
    h->shmid = id;
    *phMutex = h;
    return 0;
}

int os_proc_mutex_acquire(ProcMutexHandle hMutex)
{
    if (!hMutex)
        return OS_ERR_PROC_MUTEX_NULL;
    pthread_mutex_lock(hMutex->pMutex);
    return 0;
}

int os_proc_mutex_release(ProcMutexHandle hMutex)
{
    if (!hMutex)
        return OS_ERR_PROC_MUTEX_NULL;
    pthread_mutex_unlock(hMutex->pMutex);
    return 0;
}

int os_proc_mutex_destroy(ProcMutexHandle hMutex)
{
    if (!hMutex)
        return OS_ERR_PROC_MUTEX_NULL;
    int rc = 0;
    struct shmid_ds ds;
    if (shmctl(hMutex->shmid, IPC_STAT, &ds) != 0 || shmctl(hMutex->shmid, IPC_RMID, nullptr) != 0) {
        rc = OS_ERR_PROC_MUTEX_DESTROY;
    } else if (ds.shm_nattch == 1) {
        // Nobody else uses the mutex any more.
        pthread_mutex_destroy(hMutex->pMutex);
    }
    pthread_mutexattr_destroy(&hMutex->attr);
    if (shmdt(hMutex->pMutex) != 0)
        rc = OS_ERR_PROC_MUTEX_DESTROY;
    std::free(hMutex);
    return rc;
}
