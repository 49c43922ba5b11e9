// ctest-label: tsan
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "os/os.h"

namespace {

// Polls the probe until the thread reports not active, for at most 10 s.
bool ends_within_deadline(ThreadHandle h)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        bool active = true;
        if (os_thread_test_active(h, &active) != 0)
            return false;
        if (!active)
            return true;
        std::this_thread::yield();
    }
    return false;
}

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return open; });
    }
};

void* wait_at_gate(void* p)
{
    static_cast<Gate*>(p)->wait();
    return nullptr;
}

TEST(OsThread, ActiveUntilItsFunctionReturnsAndJoinedOnce)
{
    Gate gate;
    ThreadHandle h{};
    ASSERT_EQ(os_thread_create(&h, wait_at_gate, &gate), 0);
    bool active = false;
    EXPECT_EQ(os_thread_test_active(h, &active), 0);
    EXPECT_TRUE(active);

    gate.release();
    // Finished but not yet joined: no longer active.
    EXPECT_TRUE(ends_within_deadline(h));
    EXPECT_EQ(os_thread_join(h), 0);
    // Joined, the handle is no longer valid: the platform may hand its
    // identifier to the next thread at once, so nothing more is asked of it.
}

struct Seen {
    void* arg = nullptr;
    ThreadID id{};
};

void* record_self(void* p)
{
    Seen* s = static_cast<Seen*>(p);
    s->arg = p;
    s->id = os_thread_get_id();
    return p;
}

TEST(OsThread, RunsWithItsArgumentUnderItsHandle)
{
    Seen seen;
    ThreadHandle h{};
    ASSERT_EQ(os_thread_create(&h, record_self, &seen), 0);
    EXPECT_EQ(os_thread_join_with_msgwait(h), 0);
    EXPECT_EQ(seen.arg, &seen);
    EXPECT_TRUE(pthread_equal(seen.id, h));
    EXPECT_FALSE(pthread_equal(os_thread_get_id(), h));
}

// Waits at a cancellation point that never returns by itself. It keeps no
// locals: cancellation does not unwind a sanitizer's stack guards.
void* block_until_cancelled(void*)
{
    for (;;)
        pause();
    return nullptr;
}

TEST(OsThread, ThreadsNotMadeHereAreProbedJoinedAndCancelledByThePlatform)
{
    bool active = false;
    EXPECT_EQ(os_thread_test_active(os_thread_get_id(), &active), 0);
    EXPECT_TRUE(active) << "the calling thread";

    // A thread started with the platform's own call.
    Gate gate;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, wait_at_gate, &gate), 0);
    active = false;
    EXPECT_EQ(os_thread_test_active(t, &active), 0);
    EXPECT_TRUE(active);
    gate.release();
    EXPECT_EQ(os_thread_join(t), 0);

    ASSERT_EQ(pthread_create(&t, nullptr, block_until_cancelled, nullptr), 0);
    EXPECT_EQ(os_thread_terminate(t), 0);
    EXPECT_EQ(os_thread_join_with_msgwait(t), 0);
}

TEST(OsThread, TerminateCancelsAndTheThreadIsStillJoined)
{
    ThreadHandle h{};
    ASSERT_EQ(os_thread_create(&h, block_until_cancelled, nullptr), 0);
    EXPECT_EQ(os_thread_terminate(h), 0);
    EXPECT_TRUE(ends_within_deadline(h)) << "the end of a cancelled thread is recorded too";
    EXPECT_EQ(os_thread_join(h), 0);
}

void* join_self(void* p)
{
    *static_cast<int*>(p) = os_thread_join(os_thread_get_id());
    return nullptr;
}

TEST(OsThread, FailedJoinLeavesTheThreadJoinable)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's own join bookkeeping aborts on a self-join.
    GTEST_SKIP();
#endif
    int rc = 0;
    ThreadHandle h{};
    ASSERT_EQ(os_thread_create(&h, join_self, &rc), 0);
    EXPECT_EQ(os_thread_join(h), 0);
    EXPECT_EQ(rc, 110262);
}

void* count_up(void* p)
{
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
    return nullptr;
}

TEST(OsThread, ManyThreadsCreateProbeAndJoinAtOnce)
{
    std::atomic<int> ran{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
        makers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                ThreadHandle h{};
                if (os_thread_create(&h, count_up, &ran) != 0) {
                    ++failures;
                    continue;
                }
                bool active;
                // (A second join is not tried here: once joined, an
                // identifier may at once be reused by another maker's thread.)
                if (os_thread_test_active(h, &active) != 0 || os_thread_join(h) != 0)
                    ++failures;
            }
        });
    for (auto& m : makers)
        m.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
