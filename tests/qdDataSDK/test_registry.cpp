// The handle registry alone (no VM): refusals, ids that wrap, reservations,
// and steps racing releases.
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

// A registry of four ids: after the last one the count starts again at 1,
// skipping live and reserved ids; a freed id is refused until the count
// reaches it again; with every id live nothing is added or reserved, and a
// free makes room at once.
TEST(HandleRegistry, IdsWrapAfterTheLastAndSkipLiveOnes)
{
    HandleRegistry reg(4);
    int item = 0, other = 0;
    auto live = [&](int64_t id) { return reg.with(id, HandleKind::UserSet, [](void*, int64_t) {}); };
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(reg.add(HandleKind::UserSet, &item));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(reg.add(HandleKind::UserSet, &item), 0);  // every id live
    EXPECT_EQ(reg.reserve(), 0);
    EXPECT_FALSE(reg.with(5, HandleKind::UserSet, [](void*, int64_t) {}));

    void* p = nullptr;
    ASSERT_TRUE(reg.take(2, HandleKind::UserSet, &p));
    ASSERT_TRUE(reg.take(4, HandleKind::UserSet, &p));
    EXPECT_FALSE(live(2));  // freed: refused until reissued
    EXPECT_EQ(reg.add(HandleKind::UserSet, &other), 2);  // wraps, skips 1
    EXPECT_TRUE(reg.with(2, HandleKind::UserSet, [&](void* q, int64_t) { EXPECT_EQ(q, &other); }));
    const int64_t reserved = reg.reserve();
    EXPECT_EQ(reserved, 4);  // skips 3
    EXPECT_FALSE(live(reserved));  // reserved, not yet attached
    EXPECT_FALSE(reg.take(reserved, HandleKind::UserSet, &p));
    EXPECT_EQ(reg.add(HandleKind::UserSet, &item), 0);  // 1, 2, 3 live, 4 reserved
    reg.cancel(reserved);
    EXPECT_FALSE(reg.attach(reserved, HandleKind::UserSet, &item));  // given back
    EXPECT_EQ(reg.add(HandleKind::UserSet, &item), 4);
    EXPECT_EQ(reg.size(), 4u);

    ASSERT_TRUE(reg.take(1, HandleKind::UserSet, &p));
    const int64_t again = reg.reserve();
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(reg.attach(again, HandleKind::UserSet, &other, 9));
    EXPECT_FALSE(reg.attach(again, HandleKind::UserSet, &other));  // once only
    EXPECT_TRUE(reg.with(1, HandleKind::UserSet, [&](void* q, int64_t n) {
        EXPECT_EQ(q, &other);
        EXPECT_EQ(n, 9);
    }));
}

// A reservation held while the count comes round past it (a poll that has
// not yet taken its batch): no other object gets its id, and the batch
// then goes under it.
TEST(HandleRegistry, AReservedIdIsSkippedWhenTheCountComesRound)
{
    HandleRegistry reg(3);
    int batch = 0, other = 0;
    void* p = nullptr;
    const int64_t poll = reg.reserve();
    ASSERT_EQ(poll, 1);
    ASSERT_EQ(reg.add(HandleKind::UserSet, &other), 2);
    ASSERT_TRUE(reg.take(2, HandleKind::UserSet, &p));
    EXPECT_EQ(reg.add(HandleKind::UserSet, &other), 3);
    EXPECT_EQ(reg.add(HandleKind::UserSet, &other), 2);  // wraps, skips the reserved 1
    EXPECT_EQ(reg.add(HandleKind::UserSet, &other), 0);  // 2, 3 live, 1 reserved
    ASSERT_TRUE(reg.attach(poll, HandleKind::SnapshotBatch, &batch, 5));
    void* got = nullptr;
    int64_t n = 0;
    EXPECT_TRUE(reg.with(poll, HandleKind::SnapshotBatch, [&](void* q, int64_t c) {
        got = q;
        n = c;
    }));
    EXPECT_EQ(got, &batch);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(reg.size(), 3u);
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
