// ctest-label: process
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>

#include "os/os_lock.h"
#include "qdOS/ipc_fixture.h"

namespace {

using qdtest::Child;
using qdtest::KeyDir;

// ---- thread locks ------------------------------------------------------

TEST(OsThreadLocks, InitUseAndDestroy)
{
    SPINLOCK spin;
    ASSERT_EQ(os_spinlock_init(&spin), 0);
    EXPECT_EQ(os_spinlock_acquire(&spin), 0);
    EXPECT_EQ(os_spinlock_release(&spin), 0);
    EXPECT_EQ(os_spinlock_destroy(&spin), 0);

    MutexHandle m = nullptr;
    ASSERT_EQ(os_mutex_init(&m), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pthread_mutex_lock(m), 0);
    EXPECT_EQ(pthread_mutex_trylock(m), EBUSY);  // not recursive
    EXPECT_EQ(pthread_mutex_unlock(m), 0);
    os_mutex_destroy(m);

    RwMutexHandle rw = nullptr;
    ASSERT_EQ(os_rwmutex_init(&rw), 0);
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(os_rwmutex_acquire_read(rw), 0);
    EXPECT_EQ(os_rwmutex_acquire_read(rw), 0);  // shared
    EXPECT_EQ(pthread_rwlock_trywrlock(rw), EBUSY);
    // Both read locks belong to this thread and each needs its own release; with one still held,
    // the write lock below could not be granted.
    EXPECT_EQ(os_rwmutex_release(rw), 0);
    EXPECT_EQ(os_rwmutex_release(rw), 0);
    EXPECT_EQ(os_rwmutex_acquire_write(rw), 0);
    EXPECT_EQ(pthread_rwlock_tryrdlock(rw), EBUSY);
    EXPECT_EQ(os_rwmutex_release(rw), 0);
    os_rwmutex_destroy(rw);
}

TEST(OsThreadLocks, RwLockThatCannotBeTakenGivesItsCode)
{
    RwMutexHandle rw = nullptr;
    ASSERT_EQ(os_rwmutex_init(&rw), 0);
    ASSERT_EQ(os_rwmutex_acquire_write(rw), 0);
    // The platform refuses both locks to the thread holding the write lock.
    EXPECT_EQ(os_rwmutex_acquire_read(rw), 110283);
    // Neither refused call changes the lock, so the single release below is enough.
    EXPECT_EQ(os_rwmutex_acquire_write(rw), 110284);
    EXPECT_EQ(os_rwmutex_release(rw), 0);
    os_rwmutex_destroy(rw);
}

// ---- process semaphore -------------------------------------------------

class ProcSema : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running with an unusable directory.
        ASSERT_TRUE(dir.ok());
        path = dir.key_file("sema");
        // value() and set_exists() look the set up by this key, so it has to be the one
        // os_proc_sema_init derives from the same path.
        key = dir.key(path);
    }
    // Semaphore `sem` of the set under the key (-1 when there is none),
    // read without registering this process.
    int value(int sem) const
    {
        // Size 0 and no IPC_CREAT make this a pure lookup that can't bring a set into being.
        // Semaphore 0 holds the available units and semaphore 1 the number of registered
        // processes.
        int id = semget(key, 0, 0);
        return id < 0 ? -1 : semctl(id, sem, GETVAL);
    }
    bool set_exists() const { return semget(key, 0, 0) >= 0; }

    KeyDir dir;
    std::string path;
    key_t key = -1;
};

// A child that registers with nInitCount, optionally takes a unit, reports
// each result and then waits to be killed.
std::function<int(Child&)> registered_child(const std::string& path, int count, bool take)
{
    // Captures by value because the lambda is used after this function has returned and its
    // parameters are gone.
    return [path, count, take](Child& c) {
        SemaHandle h;
        c.send(os_proc_sema_init(path.c_str(), count, &h));
        if (take)
            c.send(os_proc_sema_acquire(h));
        // The tests never send to this child, so the wait only keeps it registered until kill()
        // ends it.
        int v;
        c.recv(v, 60000);
        return 0;
    };
}

TEST_F(ProcSema, CountIsKeptWhileRegisteredAndResetWhenAllHaveGone)
{
    // The first process to register sets the count to 2. The 9 that b passes has no effect, since
    // a is still registered.
    Child a(registered_child(path, 2, false));
    ASSERT_EQ(a.next(), 0);
    Child b(registered_child(path, 9, false));
    ASSERT_EQ(b.next(), 0);
    EXPECT_EQ(value(0), 2);  // b kept a's count
    EXPECT_EQ(value(1), 2);

    // A count left over without undo (this process is not registered).
    struct sembuf up = {0, 5, 0};
    // The flags are 0, not SEM_UNDO, so the system will not take these 5 units back when a process
    // ends. The count goes from 2 to 7, and c's 4 is ignored as b's 9 was.
    ASSERT_EQ(semop(semget(key, 0, 0), &up, 1), 0);
    Child c(registered_child(path, 4, false));
    ASSERT_EQ(c.next(), 0);
    EXPECT_EQ(value(0), 7);
    c.kill();
    a.kill();
    b.kill();
    EXPECT_EQ(value(1), 0);  // registrations undone by the system
    EXPECT_EQ(value(0), 7);

    SemaHandle h;
    // Nobody is registered any more, so this init starts afresh with 4 instead of keeping the
    // left-over 7.
    ASSERT_EQ(os_proc_sema_init(path.c_str(), 4, &h), 0);
    EXPECT_EQ(value(0), 4);
    EXPECT_EQ(value(1), 1);
    EXPECT_EQ(os_proc_sema_destroy(h), 0);
    EXPECT_FALSE(set_exists());
}

TEST_F(ProcSema, UnitsOfEndedProcessesAreUndone)
{
    SemaHandle h;
    ASSERT_EQ(os_proc_sema_init(path.c_str(), 1, &h), 0);

    Child taker(registered_child(path, 1, true));
    ASSERT_EQ(taker.next(), 0);
    // The second result is that of the acquire. Reading it first makes sure the unit has been
    // taken before the count is checked.
    ASSERT_EQ(taker.next(), 0);
    EXPECT_EQ(value(0), 0);
    EXPECT_EQ(os_proc_sema_tryacquire(h), 110289);
    taker.kill();
    EXPECT_EQ(value(0), 1);  // the killed child's unit came back

    // Units released beyond those taken are withdrawn when the process ends.
    Child giver([this](Child&) {
        SemaHandle g;
        if (os_proc_sema_init(path.c_str(), 1, &g) != 0)
            return 1;
        // Ends without a destroy, so that only the system's undo cleans up. Two releases raise the
        // count from 1 to 3, and the undo at exit brings it back to 1 and drops the child's
        // registration.
        return os_proc_sema_release(g) == 0 && os_proc_sema_release(g) == 0 ? 0 : 2;
    });
    EXPECT_EQ(giver.wait(), 0);
    EXPECT_EQ(value(0), 1);
    EXPECT_EQ(value(1), 1);

    EXPECT_EQ(os_proc_sema_tryacquire(h), 0);
    EXPECT_EQ(os_proc_sema_tryacquire(h), 110289);
    EXPECT_EQ(os_proc_sema_release(h), 0);
    EXPECT_EQ(os_proc_sema_destroy(h), 0);
}

TEST_F(ProcSema, AcquireWaitsForARelease)
{
    SemaHandle h;
    // With a starting count of 0 the child's acquire has nothing to take and must block.
    ASSERT_EQ(os_proc_sema_init(path.c_str(), 0, &h), 0);
    Child waiter([this](Child& c) {
        SemaHandle w;
        if (os_proc_sema_init(path.c_str(), 0, &w) != 0)
            return 1;
        c.send(os_proc_sema_acquire(w));
        return 0;
    });
    // Wait until the child blocks on the semaphore, then give it a unit.
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // GETNCNT is the number of processes waiting for the semaphore to rise. Polling it avoids a
    // fixed sleep, which could let the release come before the child waits and so prove nothing.
    // The time limit turns a child that never blocks into a failure instead of a hang.
    while (semctl(h, 0, GETNCNT) < 1) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        ASSERT_LT(now.tv_sec - start.tv_sec, 20) << "the child never waited";
        sched_yield();
    }
    int got = -1;
    // Nothing may have arrived yet; a result at this point would mean that the acquire returned
    // without a unit.
    EXPECT_FALSE(waiter.recv(got, 0));
    EXPECT_EQ(os_proc_sema_release(h), 0);
    EXPECT_EQ(waiter.next(), 0);
    EXPECT_EQ(waiter.wait(), 0);
    EXPECT_EQ(os_proc_sema_destroy(h), 0);
}

TEST_F(ProcSema, OnlyTheLastDestroyRemovesTheSet)
{
    SemaHandle h;
    ASSERT_EQ(os_proc_sema_init(path.c_str(), 3, &h), 0);
    Child other([this](Child&) {
        SemaHandle o;
        if (os_proc_sema_init(path.c_str(), 3, &o) != 0)
            return 1;
        return os_proc_sema_destroy(o) == 0 ? 0 : 2;
    });
    // The child has to be gone before the set is examined, so that the registration count of 1 is
    // this process's alone.
    EXPECT_EQ(other.wait(), 0);
    EXPECT_TRUE(set_exists());
    EXPECT_EQ(value(1), 1);
    EXPECT_EQ(value(0), 3);

    EXPECT_EQ(os_proc_sema_destroy(h), 0);
    EXPECT_FALSE(set_exists());
    // Operations on the removed set pass the platform's code on.
    EXPECT_EQ(os_proc_sema_tryacquire(h), EINVAL);
    EXPECT_EQ(os_proc_sema_release(h), EINVAL);
    EXPECT_EQ(os_proc_sema_destroy(h), EINVAL);
}

TEST_F(ProcSema, StaleSetOfAnotherSizeFailsOnceThenIsRecreated)
{
    for (int nsems : {1, 3}) {
        SCOPED_TRACE(nsems);
        // IPC_EXCL makes this fail if a set is already there, so each round really starts with the
        // set made here. It also shows that the previous round left nothing behind.
        ASSERT_GE(semget(key, nsems, IPC_CREAT | IPC_EXCL | 0600), 0);
        SemaHandle h;
        // The failing init reports on standard output, so the capture has to start before the call
        // and be collected straight after it. Only the fixed text and the path are compared; what
        // follows "exe cmd" depends on how the test was started.
        testing::internal::CaptureStdout();
        EXPECT_EQ(os_proc_sema_init(path.c_str(), 2, &h), EINVAL);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("os_proc_sema_init semget failed szSemaName " + path + "  exe cmd "),
                  std::string::npos)
            << out;
        // The failing call itself removed the unsuitable set, which is why the same call succeeds
        // the second time.
        EXPECT_FALSE(set_exists());

        ASSERT_EQ(os_proc_sema_init(path.c_str(), 2, &h), 0);
        EXPECT_EQ(value(0), 2);
        EXPECT_EQ(os_proc_sema_destroy(h), 0);
    }
}

TEST_F(ProcSema, KeyFileThatCannotBeCreatedGivesItsCode)
{
    // An arbitrary start value, checked below to show that a failed init leaves the handle as it
    // was.
    SemaHandle h = -7;
    EXPECT_EQ(os_proc_sema_init((path + "-missing/key").c_str(), 1, &h), ENOENT);
    EXPECT_EQ(h, -7);
}

// ---- process mutex -----------------------------------------------------

class ProcMutexTest : public ProcSema {
protected:
    int segment_size(int shmid) const
    {
        // Gives -1 once the segment can no longer be queried, for example after it has been
        // removed.
        struct shmid_ds ds;
        return shmctl(shmid, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_segsz) : -1;
    }
};

TEST_F(ProcMutexTest, SerialisesProcesses)
{
    // A counter both processes update with a deliberately slow read-modify-write.
    auto* counter = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // The mapping is shared and made before the child starts, so both processes update the same
    // integer. An ordinary variable would be copied for the child and the total would miss its
    // rounds.
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    constexpr int kRounds = 500;
    // Yielding between the read and the write invites the other process in. Without the mutex both
    // could read 7 and both write 8, losing one round, and the final total would fall below 1000.
    auto bump = [counter](ProcMutexHandle m) {
        for (int i = 0; i < kRounds; ++i) {
            os_proc_mutex_acquire(m);
            int v = *counter;
            sched_yield();
            *counter = v + 1;
            os_proc_mutex_release(m);
        }
    };

    ProcMutexHandle m = nullptr;
    ASSERT_EQ(os_proc_mutex_init(path.c_str(), &m), 0);
    // Taken before the child exists, so the child's trylock is certain to find the mutex held.
    ASSERT_EQ(os_proc_mutex_acquire(m), 0);
    Child other([this, &bump](Child& c) {
        ProcMutexHandle o = nullptr;
        int rc = os_proc_mutex_init(path.c_str(), &o);
        c.send(rc);
        if (rc != 0)
            return 1;
        c.send(pthread_mutex_trylock(o->pMutex));
        c.send(os_proc_mutex_acquire(o));  // blocks until the parent releases
        os_proc_mutex_release(o);
        bump(o);
        return os_proc_mutex_destroy(o) == 0 ? 0 : 2;
    });
    ASSERT_EQ(other.next(), 0);
    EXPECT_EQ(other.next(), EBUSY);  // held by the parent
    // Released only after the child has reported EBUSY; an earlier release could let its trylock
    // succeed.
    ASSERT_EQ(os_proc_mutex_release(m), 0);
    EXPECT_EQ(other.next(), 0);
    bump(m);
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(*counter, 2 * kRounds);
    EXPECT_EQ(os_proc_mutex_destroy(m), 0);
    munmap(const_cast<int*>(counter), sizeof(int));
}

TEST_F(ProcMutexTest, DestroyKeepsOtherAttachmentsAndLaterInitGetsANewMutex)
{
    ProcMutexHandle m = nullptr;
    ASSERT_EQ(os_proc_mutex_init(path.c_str(), &m), 0);
    // Kept aside because m is not used after its destroy, while the id is still needed to tell the
    // old segment from the new one.
    const int old_id = m->shmid;

    Child holder([this](Child& c) {
        ProcMutexHandle o = nullptr;
        if (os_proc_mutex_init(path.c_str(), &o) != 0)
            return 1;
        // The child holds the mutex from here until the parent's message, so the parent's destroy
        // and its second init both happen while the old mutex is locked.
        c.send(os_proc_mutex_acquire(o));
        int go;
        if (!c.recv(go))
            return 2;
        // The segment was marked for removal meanwhile; the mutex still works.
        int rc = os_proc_mutex_release(o);
        if (rc == 0)
            rc = pthread_mutex_trylock(o->pMutex);
        if (rc == 0)
            rc = pthread_mutex_unlock(o->pMutex);
        c.send(rc);
        // Sent apart from the result above, so the parent reads two codes: one for using the mutex
        // after removal, one for letting go of it.
        c.send(os_proc_mutex_destroy(o));
        return 0;
    });
    ASSERT_EQ(holder.next(), 0);
    // Removal only marks a System V segment while others are attached. The key is free for a new
    // segment at once, but the child's mapping stays valid.
    EXPECT_EQ(os_proc_mutex_destroy(m), 0);

    ProcMutexHandle fresh = nullptr;
    ASSERT_EQ(os_proc_mutex_init(path.c_str(), &fresh), 0);
    EXPECT_NE(fresh->shmid, old_id);
    EXPECT_EQ(pthread_mutex_trylock(fresh->pMutex), 0);  // not the held one
    EXPECT_EQ(pthread_mutex_unlock(fresh->pMutex), 0);

    // The child may go on only now, after the new mutex was locked, so the old one was still held
    // during that check.
    holder.send(1);
    EXPECT_EQ(holder.next(), 0);
    EXPECT_EQ(holder.next(), 0);
    EXPECT_EQ(holder.wait(), 0);
    struct shmid_ds ds;
    // The child was the last one attached, so this has to come after its wait(); before its detach
    // the marked segment could still be queried.
    EXPECT_NE(shmctl(old_id, IPC_STAT, &ds), 0);  // gone with its last user
    EXPECT_EQ(os_proc_mutex_destroy(fresh), 0);
}

TEST_F(ProcMutexTest, NullHandleAndUnusableSegments)
{
    EXPECT_EQ(os_proc_mutex_acquire(nullptr), 110294);
    EXPECT_EQ(os_proc_mutex_release(nullptr), 110294);
    EXPECT_EQ(os_proc_mutex_destroy(nullptr), 110294);

    ProcMutexHandle m = nullptr;
    EXPECT_EQ(os_proc_mutex_init((path + "-missing/key").c_str(), &m), ENOENT);
    EXPECT_EQ(m, nullptr);

    // The size of a real segment, to fake one whose creator never finished.
    ProcMutexHandle real = nullptr;
    ASSERT_EQ(os_proc_mutex_init(path.c_str(), &real), 0);
    // Measured on a segment the library made, so the test doesn't repeat its layout and follows
    // when that changes.
    const int size = segment_size(real->shmid);
    ASSERT_GT(size, 0);
    EXPECT_EQ(os_proc_mutex_destroy(real), 0);

    // Segments no process will ever finish, under their own key files. One
    // of another size that nobody uses is rebuilt; one that a live process
    // still uses, or whose live creator has not finished yet, fails after
    // the wait.
    struct Case {
        const char* what;
        int size;
        bool attached;
        int want;
    };
    // A size of 1 stands for a segment of the wrong length, and the measured size for one that
    // looks right but was never made ready. Only the first row expects 0; the other two expect
    // 110290 and a handle that stays null.
    for (const Case& c : {Case{"another size, unused", 1, false, 0}, Case{"another size, in use", 1, true, 110290},
                          Case{"mutex never initialised by a live creator", size, false, 110290}}) {
        SCOPED_TRACE(c.what);
        std::string other = dir.key_file("mutex");
        // Every row has its own key file, so a segment left by one row can't be met by the next.
        // This process is the creator and stays alive throughout.
        int id = shmget(dir.key(other), static_cast<size_t>(c.size), IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0);
        // Attached by this process, which is enough to make the segment count as in use.
        void* at = c.attached ? shmat(id, nullptr, 0) : nullptr;
        m = nullptr;
        EXPECT_EQ(os_proc_mutex_init(other.c_str(), &m), c.want);
        if (c.want == 0) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(segment_size(m->shmid), size);
            EXPECT_EQ(pthread_mutex_trylock(m->pMutex), 0);
            EXPECT_EQ(pthread_mutex_unlock(m->pMutex), 0);
            EXPECT_EQ(os_proc_mutex_destroy(m), 0);
        } else {
            EXPECT_EQ(m, nullptr);
        }
        if (at != nullptr)
            shmdt(at);
        // The result is ignored because in the rebuilt row the old segment may already be gone. In
        // the other rows this removes it, as a System V segment would otherwise outlive the test.
        shmctl(id, IPC_RMID, nullptr);
    }
}

TEST_F(ProcMutexTest, SegmentOfACreatorKilledBeforeItWasReadyIsRebuilt)
{
    ProcMutexHandle real = nullptr;
    ASSERT_EQ(os_proc_mutex_init(path.c_str(), &real), 0);
    const int size = segment_size(real->shmid);
    EXPECT_EQ(os_proc_mutex_destroy(real), 0);

    // Killed after creating (and attaching) its segment, before the mutex
    // inside was initialised and marked ready.
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "killed attached" : "killed before attaching");
        std::string key_file = dir.key_file("killed");
        key_t key = dir.key(key_file);
        Child creator([key, size, attached](Child& c) {
            int id = shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | 0666);
            // shmat reports failure as the pointer value -1, not as null.
            if (id < 0 || (attached && shmat(id, nullptr, 0) == reinterpret_cast<void*>(-1)))
                return 1;
            c.send(id);
            // pause() returns after a handled signal, so the loop makes sure that the child ends
            // only when it is killed.
            for (;;)
                pause();
        });
        // The id arrives after the segment was made and, in the second round, attached, so the
        // kill below can't come too early.
        const int stale = creator.next();
        ASSERT_GE(stale, 0);
        // Death undoes the attachment but not the segment: the key still leads to one of the right
        // size whose mutex was never initialised.
        creator.kill();

        ProcMutexHandle m = nullptr;
        ASSERT_EQ(os_proc_mutex_init(key_file.c_str(), &m), 0);
        EXPECT_NE(m->shmid, stale);
        struct shmid_ds ds;
        EXPECT_NE(shmctl(stale, IPC_STAT, &ds), 0) << "the stale segment is gone";
        EXPECT_EQ(os_proc_mutex_acquire(m), 0);
        EXPECT_EQ(os_proc_mutex_release(m), 0);

        // A second process meets the rebuilt mutex, not another new one.
        Child user([&key_file](Child& c) {
            ProcMutexHandle o = nullptr;
            int rc = os_proc_mutex_init(key_file.c_str(), &o);
            // Sends -1 for a failed init, which can't match a real id, so the comparison in the
            // parent fails clearly.
            c.send(rc == 0 ? o->shmid : -1);
            return rc == 0 && os_proc_mutex_destroy(o) == 0 ? 0 : 1;
        });
        // This process keeps m until the child has finished, so the child must find the same
        // segment. A different id would mean that it had been rebuilt a second time.
        EXPECT_EQ(user.next(), m->shmid);
        EXPECT_EQ(user.wait(), 0);
        EXPECT_EQ(os_proc_mutex_destroy(m), 0);
    }
}

}  // namespace
