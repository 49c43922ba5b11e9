// ctest-label: tsan
// Locks and events used by several threads at once (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os/os_lock.h"
#include "qdOS/ipc_fixture.h"

namespace {

constexpr int kThreads = 4;
// Must stay a multiple of 4, as the writer count checked below divides by it.
constexpr int kRounds = 2000;

// Runs `body` on kThreads threads at once.
void run_threads(const std::function<void()>& body)
{
    // Returns only after every thread is joined, so callers may read plain variables the body
    // changed without a lock.
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(body);
    for (auto& t : threads)
        t.join();
}

TEST(OsSyncThreads, EachLockSerialisesThreads)
{
    qdtest::KeyDir dir;
    ASSERT_TRUE(dir.ok());
    SPINLOCK spin;
    ASSERT_EQ(os_spinlock_init(&spin), 0);
    MutexHandle mutex = nullptr;
    ASSERT_EQ(os_mutex_init(&mutex), 0);
    RwMutexHandle rw = nullptr;
    ASSERT_EQ(os_rwmutex_init(&rw), 0);
    ProcMutexHandle proc = nullptr;
    ASSERT_EQ(os_proc_mutex_init(dir.key_file("mutex").c_str(), &proc), 0);

    // Gives four different interfaces one shape, so the same counting loop serves them all.
    struct Lock {
        const char* name;
        std::function<void()> lock, unlock;
    };
    const Lock locks[] = {
        {"spin lock", [&] { os_spinlock_acquire(&spin); }, [&] { os_spinlock_release(&spin); }},
        {"mutex", [&] { pthread_mutex_lock(mutex); }, [&] { pthread_mutex_unlock(mutex); }},
        {"write lock", [&] { os_rwmutex_acquire_write(rw); }, [&] { os_rwmutex_release(rw); }},
        {"process mutex", [&] { os_proc_mutex_acquire(proc); }, [&] { os_proc_mutex_release(proc); }},
    };
    for (const Lock& l : locks) {
        SCOPED_TRACE(l.name);
        long counter = 0;  // plain on purpose: only the lock protects it
        run_threads([&] {
            for (int i = 0; i < kRounds; ++i) {
                l.lock();
                ++counter;
                l.unlock();
            }
        });
        // 4 threads times 2000 rounds is 8000; an update lost between two threads would leave the
        // count lower.
        EXPECT_EQ(counter, long{kThreads} * kRounds);
    }

    // Readers share the lock and never see a half-done write.
    long a = 0, b = 0;
    // Atomic because several readers can hold the lock, and so count, at the same time.
    std::atomic<int> torn{0};
    run_threads([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Every fourth round writes: i = 0, 4, up to 1996 is 500 writes per thread, 2000 in
            // all.
            if (i % 4 == 0) {
                os_rwmutex_acquire_write(rw);
                ++a;
                ++b;
                os_rwmutex_release(rw);
            } else {
                os_rwmutex_acquire_read(rw);
                // a and b differ only while a writer is between its two increments, so a reader
                // that sees them differ got in beside a writer.
                if (a != b)
                    ++torn;
                os_rwmutex_release(rw);
            }
        }
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, long{kThreads} * kRounds / 4);

    // All users of the locks have been joined by now, so none is destroyed while held.
    EXPECT_EQ(os_proc_mutex_destroy(proc), 0);
    os_rwmutex_destroy(rw);
    os_mutex_destroy(mutex);
    EXPECT_EQ(os_spinlock_destroy(&spin), 0);
}

std::atomic<int> g_signals{0};
void count_signal(int) { ++g_signals; }

// The scheduler state of one of this process's threads ('S' while it sleeps).
char thread_state(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread's name stands in parentheses and may itself hold blanks or parentheses, so the
    // last ") " is the one to look for. In "12 (a) b) S 1" the state is the S after it. A thread
    // that is gone gives '?'.
    auto pos = line.rfind(") ");
    return pos == std::string::npos || pos + 2 >= line.size() ? '?' : line[pos + 2];
}

TEST(OsSyncThreads, EventWaitOutlastsSignalsAndTakesAPost)
{
    // A handler without SA_RESTART: the wait is interrupted with EINTR.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    EventHandle ev = nullptr;
    ASSERT_EQ(os_event_init(&ev, nullptr), 0);
    // 0 means the waiter has not started yet; no thread has that identifier.
    std::atomic<pid_t> waiter_tid{0};
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        waiter_tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = os_event_timedwait(ev, 60, 0);
    });
    while (waiter_tid == 0)
        sched_yield();
    // Signals are sent only once the waiter sleeps, so that they interrupt the wait and not the
    // code leading up to it.
    auto wait_asleep = [&] {
        while (thread_state(waiter_tid) != 'S')
            sched_yield();
    };

    for (int n = 1; n <= 3; ++n) {
        wait_asleep();
        ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
        // Pending signals of one number merge into one, so the next is sent only after this one
        // has been counted.
        while (g_signals < n)
            sched_yield();
    }
    wait_asleep();
    EXPECT_EQ(result.load(), -1);  // still waiting after the signals
    // Posts straight to the semaphore inside the handle, which has to end the wait with 0.
    ASSERT_EQ(sem_post(ev->pSema), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // The event may go only after the join, when nobody waits on it.
    EXPECT_EQ(os_event_destroy(ev), 0);
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
