// The registry of live handles on its own: a handle whose slot was given out
// again stays refused, and an object lent to calls is deleted once, after
// the last call that holds it, whichever thread takes its handle out.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "live_handles.h"

#ifdef QD_LIVE_HANDLES_MEMBARRIER
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

using qdcommon::LiveHandles;

namespace {

std::uintptr_t Num(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

TEST(LiveHandles, FreedHandleStaysRefusedWhenItsSlotIsGivenOutAgain)
{
    LiveHandles reg(7);
    int a = 0, b = 0;
    void* first = reg.add(&a);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(reg.claim(first), &a);
    std::set<std::uintptr_t> seen{Num(first)};
    void* last = nullptr;
    // The freed slot is the next one given out, again and again.
    for (int i = 0; i < 1000; ++i) {
        last = reg.add(&b);
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(Num(last) & 0xff, 7u) << "the family's byte";
        ASSERT_TRUE(seen.insert(Num(last)).second) << "handle issued twice";
        ASSERT_EQ(reg.find(first), nullptr);
        ASSERT_EQ(reg.claim(first), nullptr);
        if (i < 999) {
            ASSERT_EQ(reg.claim(last), &b);
        }
    }
    EXPECT_EQ((Num(first) ^ Num(last)) & 0xffffff00u, 0u) << "the test meant to reuse one slot";
    EXPECT_EQ(reg.find(last), &b);
    EXPECT_EQ(reg.claim(last), &b);
    EXPECT_EQ(reg.claim(last), nullptr) << "doubled";

    // Another family's handle of the same slot and generation is refused.
    LiveHandles other(8);
    int c = 0;
    void* mine = other.add(&c);
    void* theirs = reg.add(&b);
    EXPECT_EQ(reg.find(mine), nullptr);
    EXPECT_EQ(other.find(theirs), nullptr);
    EXPECT_EQ(other.claim(theirs), nullptr);
    EXPECT_EQ(other.find(mine), &c);
}

int g_destroyed = 0;
void CountDestroy(void*) { ++g_destroyed; }

TEST(LiveHandles, TakenOutWhileHeldIsDestroyedAfterTheLastHold)
{
    g_destroyed = 0;
    LiveHandles reg(9, &CountDestroy);
    int obj = 0;
    void* idle = reg.add(&obj);
    EXPECT_EQ(reg.claim(idle), &obj) << "no hold: the caller deletes";

    // Nested holds: more than a thread announces, the rest counted.
    void* h = reg.add(&obj);
    {
        std::vector<std::unique_ptr<LiveHandles::Hold>> holds;
        for (int i = 0; i < 7; ++i) {
            holds.emplace_back(new LiveHandles::Hold(reg, h));
            ASSERT_EQ(holds.back()->get(), &obj);
        }
        EXPECT_EQ(reg.claim(h), nullptr) << "held: not the caller's to delete";
        EXPECT_EQ(reg.find(h), nullptr) << "taken out at once";
        EXPECT_EQ(LiveHandles::Hold(reg, h).get(), nullptr);
        EXPECT_EQ(reg.claim(h), nullptr);
        while (holds.size() > 1) {
            holds.pop_back();
            EXPECT_EQ(g_destroyed, 0);
        }
        holds.pop_back();
        EXPECT_EQ(g_destroyed, 1) << "the last hold ended";
    }
    void* next = reg.add(&obj);
    EXPECT_NE(next, h);
    EXPECT_EQ(LiveHandles::Hold(reg, h).get(), nullptr);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(reg.claim(next), &obj);
}

// Threads hold and read an object while the main thread takes its handle
// out: every read sees the object whole, and it is destroyed exactly once.
struct Watched {
    std::atomic<int> destroyed{0};
    int value = 42;
};
void DestroyWatched(void* p) { static_cast<Watched*>(p)->destroyed.fetch_add(1); }

TEST(LiveHandles, FreeWhileOtherThreadsHold)
{
    LiveHandles reg(10, &DestroyWatched);
    for (int round = 0; round < 50; ++round) {
        Watched* w = new Watched;
        void* h = reg.add(w);
        ASSERT_NE(h, nullptr);
        std::atomic<int> started{0};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                started.fetch_add(1);
                for (int k = 0; k < 20000; ++k) {
                    LiveHandles::Hold hold(reg, h);
                    auto* p = static_cast<Watched*>(hold.get());
                    if (p == nullptr)
                        break;  // taken out
                    // Held over a yield, so a free lands inside some hold.
                    for (int twice = 0; twice < 2; ++twice) {
                        if (p->value != 42 || p->destroyed.load() != 0)
                            bad.fetch_add(1);
                        std::this_thread::yield();
                    }
                }
            });
        while (started.load() < 3)
            std::this_thread::yield();
        // Given back: no call holds it, the caller destroys it at once.
        if (void* mine = reg.claim(h)) {
            EXPECT_EQ(mine, w);
            DestroyWatched(mine);
        }
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(bad.load(), 0) << "round " << round;
        EXPECT_EQ(w->destroyed.load(), 1) << "round " << round;
        delete w;
    }
}

#ifdef QD_LIVE_HANDLES_MEMBARRIER
// From here on this process's barrier on all threads fails (as it may for
// lack of kernel memory); false when the filter cannot be set.
bool FailBarrierOnAllThreads()
{
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Holds announced without a fence rely on the barrier: when it fails, a
// free cannot know that no call holds the object, so it deletes nothing;
// the object goes once a later barrier succeeds.
TEST(LiveHandles, NothingDeletedWhenTheBarrierFails)
{
    if (!qdcommon::live_detail::announcements().asymmetric)
        GTEST_SKIP() << "holds announced with fences: no barrier needed";
    // In a child: the filter stays with the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_destroyed = 0;
        LiveHandles reg(11, &CountDestroy);
        int obj = 0;
        void* h = reg.add(&obj);
        { LiveHandles::Hold warm(reg, h); }  // this thread's entries exist
        if (!FailBarrierOnAllThreads())
            _exit(2);
        if (reg.claim(h) != nullptr)
            _exit(3);  // handed back for deleting without knowing it idle
        if (g_destroyed != 0 || reg.find(h) != nullptr || LiveHandles::Hold(reg, h).get() != nullptr)
            _exit(4);
        reg.add(&obj);  // a later round cannot make the barrier either
        _exit(g_destroyed == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no seccomp filter allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the object was handed back although no barrier was made";
}
#endif

}  // namespace
