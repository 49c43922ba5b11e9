// The handle registry alone (no VM): refusals, and steps racing releases.
// qdjni-test: novm
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HandleRegistry.h"

namespace {

using qdjni::HandleKind;
using qdjni::HandleRegistry;

TEST(HandleRegistry, RefusesNoneUnknownReleasedAndOtherKinds)
{
    HandleRegistry& reg = HandleRegistry::instance();
    int item = 0;
    const int64_t id = reg.add(HandleKind::PropArray, &item, 3);
    ASSERT_GT(id, 0);
    const int64_t second = reg.add(HandleKind::PropArray, &item, 3);
    EXPECT_EQ(second, id + 1);  // counted up

    int steps = 0;
    auto step = [&](void* p, int64_t count) {
        EXPECT_EQ(p, &item);
        EXPECT_EQ(count, 3);
        ++steps;
    };
    EXPECT_TRUE(reg.with(id, HandleKind::PropArray, step));
    for (int64_t bad : {int64_t(0), int64_t(-1), id + 1000, int64_t(1) << 40})
        EXPECT_FALSE(reg.with(bad, HandleKind::PropArray, step)) << bad;
    EXPECT_FALSE(reg.with(id, HandleKind::AlarmBatch, step));
    void* p = nullptr;
    EXPECT_FALSE(reg.take(id, HandleKind::UserSet, &p));
    EXPECT_EQ(steps, 1);

    int64_t count = 0;
    ASSERT_TRUE(reg.take(id, HandleKind::PropArray, &p, &count));
    EXPECT_EQ(p, &item);
    EXPECT_EQ(count, 3);
    // Released: neither stepped nor released again; the id is not reused.
    EXPECT_FALSE(reg.with(id, HandleKind::PropArray, step));
    EXPECT_FALSE(reg.take(id, HandleKind::PropArray, &p));
    EXPECT_TRUE(reg.take(second, HandleKind::PropArray, &p));
    EXPECT_GT(reg.add(HandleKind::PropArray, &item), second);
    EXPECT_EQ(reg.add(HandleKind::PropArray, nullptr), 0);
}

// Threads step and release the same handles at once: every item is freed
// exactly once and never touched afterwards (ASan and TSan watch the items).
TEST(HandleRegistry, ConcurrentStepsAndReleasesFreeEachItemOnce)
{
    struct Item {
        int steps = 0;  // changed only inside a step, which the entry serialises
    };
    HandleRegistry& reg = HandleRegistry::instance();
    const size_t before = reg.size();
    constexpr int kItems = 300;
    constexpr int kThreads = 8;
    constexpr int kRounds = 4;
    std::vector<int64_t> ids;
    for (int i = 0; i < kItems; ++i)
        ids.push_back(reg.add(HandleKind::SnapshotBatch, new Item));
    std::atomic<int> freed{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kItems; ++i) {
                    // Threads start on nearby items, so they meet on them.
                    const int64_t id = ids[size_t((i + t) % kItems)];
                    // A step that reads, yields and writes: unserialised
                    // steps lose counts.
                    reg.with(id, HandleKind::SnapshotBatch, [](void* p, int64_t) {
                        Item* item = static_cast<Item*>(p);
                        const int seen = item->steps;
                        std::this_thread::yield();
                        item->steps = seen + 1;
                    });
                    // On its last round every thread tries to release every
                    // third handle; one of them wins.
                    void* p = nullptr;
                    if (round == kRounds - 1 && id % 3 == 0 && reg.take(id, HandleKind::SnapshotBatch, &p)) {
                        delete static_cast<Item*>(p);
                        ++freed;
                    }
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    int released = freed.load();
    for (int64_t id : ids) {
        void* p = nullptr;
        if (reg.take(id, HandleKind::SnapshotBatch, &p)) {
            // Never released above: every step of every thread counted.
            EXPECT_EQ(static_cast<Item*>(p)->steps, kThreads * kRounds) << id;
            delete static_cast<Item*>(p);
            ++released;
        }
    }
    EXPECT_EQ(released, kItems);
    EXPECT_EQ(reg.size(), before);
}

}  // namespace
