// Processes killed (SIGKILL) at the worst moments: holding a queue's lock,
// holding the area lock, between reserving and publishing a message, and
// while waiting to receive. The area must stay usable, the pool must come
// back whole, and no half message may ever be received.
// ctest-label: process
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include "qdOS/ipc_fixture.h"
#include "qdProcComm/area_fixture.h"

using qdtest::Child;
using qdtest::eventually;
using qdtest::TestArea;

namespace {

constexpr int32 kQueue = 5;

std::string recv_now(ProcCommQueueHandle q)
{
    std::string buf(PROCCOMM_MAX_MESSAGE, '\0');
    int32 len = int32(buf.size());
    int32 rc = proccomm_recv(q, buf.data(), &len, 0, 0);
    if (rc != 0)
        return "rc " + std::to_string(rc);
    return buf.substr(0, size_t(len));
}

qdpc::Area* open_in_child(const TestArea& t)
{
    ProcCommHandle h = nullptr;
    if (proccomm_init(t.name().c_str(), 1, 4096, 100, &h) != 0)
        return nullptr;
    return reinterpret_cast<qdpc::Area*>(h);
}

// Runs `step` in a child that has the area open and queue kQueue registered,
// then kills the child once the step reported (it never returns by itself).
void kill_after(const TestArea& t, const std::function<bool(qdpc::Area*, ProcCommQueueHandle)>& step)
{
    Child child([&](Child& self) {
        qdpc::Area* a = open_in_child(t);
        ProcCommQueueHandle q = nullptr;
        if (!a || proccomm_reg(reinterpret_cast<ProcCommHandle>(a), kQueue, &q) != 0)
            return 1;
        if (!step(a, q))
            return 2;
        self.send(0);
        for (;;)
            pause();
    });
    ASSERT_EQ(0, child.next());
    child.kill();
}

int32 regs_of_queue(const TestArea& t, int32 queue_id)
{
    if (qdpc::lock_area(t.area()) != 0)
        return -1;
    int32 n = qdpc::count_regs_locked(t.area(), queue_id);
    qdpc::unlock_area(t.area());
    return n;
}

std::string pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i % 23);
    return s;
}

TEST(ProcCommCrash, WriterKilledHoldingTheQueueLock)
{
    // Where in a publish the writer dies, and whether its message counts as sent.
    struct Case {
        const char* what;
        bool committed;  // the message was whole and tagged as queued
        std::function<bool(qdpc::Area*, ProcCommQueueHandle)> step;
    };
    const std::string msg = pattern(9000, 'd');
    Case cases[] = {
        {"lock only", false,
         [](qdpc::Area* a, ProcCommQueueHandle) { return qdpc::lock_queue(a, kQueue) == 0; }},
        {"message written, not yet queued", false,
         [&](qdpc::Area* a, ProcCommQueueHandle) {
             int32_t head = -1;
             if (qdpc::reserve(a, int32_t(msg.size()), &head) != 0)
                 return false;
             qdpc::write_chain(a, head, msg.data(), int32_t(msg.size()));
             return qdpc::lock_queue(a, kQueue) == 0;
         }},
        {"queued but not linked into the list", true,
         [&](qdpc::Area* a, ProcCommQueueHandle) {
             int32_t head = -1;
             if (qdpc::reserve(a, int32_t(msg.size()), &head) != 0)
                 return false;
             qdpc::write_chain(a, head, msg.data(), int32_t(msg.size()));
             if (qdpc::lock_queue(a, kQueue) != 0)
                 return false;
             qdpc::QueueRec& q = qdpc::queue_rec(a, kQueue);
             a->blocks[head].seq = q.next_seq++;
             a->blocks[head].tag.store(qdpc::make_tag(qdpc::kQueued, kQueue));
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArea t("qlock");
        ProcCommQueueHandle reader = nullptr;
        ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &reader));
        ASSERT_EQ(0, proccomm_send(reader, "A", 1));
        kill_after(t, c.step);
        // The next locker repairs the queue; order and content hold.
        ASSERT_EQ(0, proccomm_send(reader, "C", 1));
        EXPECT_EQ("A", recv_now(reader));
        if (c.committed) {
            EXPECT_EQ(msg, recv_now(reader));
        }
        EXPECT_EQ("C", recv_now(reader));
        EXPECT_EQ("", recv_now(reader));
        EXPECT_TRUE(eventually([&] {
            return proccomm_get_unused_block_percent(t.handle()) == 1.0 && regs_of_queue(t, kQueue) == 1;
        }));
        // Still usable both ways, waits included.
        ASSERT_EQ(0, proccomm_send(reader, "D", 1));
        char b[4];
        int32 len = sizeof b;
        EXPECT_EQ(0, proccomm_recv(reader, b, &len, 1, 5000));
        EXPECT_EQ(1, len);
    }
}

TEST(ProcCommCrash, WriterKilledBetweenReserveAndPublish)
{
    TestArea t("reserve");
    ProcCommQueueHandle reader = nullptr;
    ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &reader));
    const std::string msg = pattern(10000, 'r');
    kill_after(t, [&](qdpc::Area* a, ProcCommQueueHandle) {
        int32_t head = -1;
        if (qdpc::reserve(a, int32_t(msg.size()), &head) != 0)
            return false;
        qdpc::write_chain(a, head, msg.data(), 5000);  // half written
        return true;
    });
    EXPECT_TRUE(eventually([&] { return proccomm_get_unused_block_percent(t.handle()) == 1.0; }));
    EXPECT_EQ("", recv_now(reader));
    ASSERT_EQ(0, proccomm_send(reader, msg.data(), int32(msg.size())));
    EXPECT_EQ(msg, recv_now(reader));
    EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(t.handle()));
}

TEST(ProcCommCrash, KilledHoldingTheAreaLock)
{
    const std::string msg = pattern(20000, 'f');
    struct Case {
        const char* what;
        std::function<bool(qdpc::Area*, ProcCommQueueHandle)> step;
    } cases[] = {
        {"idle", [](qdpc::Area* a, ProcCommQueueHandle) { return qdpc::lock_area(a) == 0; }},
        {"halfway through freeing a chain",
         [&](qdpc::Area* a, ProcCommQueueHandle) {
             int32_t head = -1;
             if (qdpc::reserve(a, int32_t(msg.size()), &head) != 0 || qdpc::lock_area(a) != 0)
                 return false;
             // The head went back to the free list, the bodies not yet.
             qdpc::BlockRec& b = a->blocks[head];
             b.tag.store(qdpc::make_tag(qdpc::kFree, 0));
             b.next = a->hdr->free_head;
             a->hdr->free_head = head;
             return true;
         }},
        {"halfway through reserving",
         [&](qdpc::Area* a, ProcCommQueueHandle) {
             if (qdpc::lock_area(a) != 0)
                 return false;
             int32_t h = a->hdr->free_head;
             a->blocks[h].tag.store(qdpc::make_tag(qdpc::kPrivate, a->token));
             int32_t b = a->blocks[h].next;
             a->blocks[b].tag.store(qdpc::make_tag(qdpc::kBody, 0));
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestArea t("alock");
        ProcCommQueueHandle reader = nullptr;
        ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &reader));
        ASSERT_EQ(0, proccomm_send(reader, msg.data(), int32(msg.size())));
        kill_after(t, c.step);
        EXPECT_EQ(msg, recv_now(reader));
        EXPECT_TRUE(eventually([&] { return proccomm_get_unused_block_percent(t.handle()) == 1.0; }));
        // Every block can be used again.
        std::string all(1000 * 4096 > PROCCOMM_MAX_MESSAGE ? PROCCOMM_MAX_MESSAGE : 0, 'z');
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(0, proccomm_send(reader, all.data(), int32(all.size())));
        EXPECT_DOUBLE_EQ(0.0, proccomm_get_unused_block_percent(t.handle()));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(all, recv_now(reader));
        EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(t.handle()));
    }
}

// A writer killed at random moments of a stream of sends: whatever it
// managed to publish arrives whole and in order without a gap, and the pool
// comes back whole each time.
TEST(ProcCommCrash, WriterKilledAtRandomMoments)
{
    TestArea t("random", 1000);
    ProcCommQueueHandle reader = nullptr;
    ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &reader));
    auto message = [](int seq) {
        std::string m = pattern(size_t(4 + (seq * 7919) % 30000), char(seq));
        std::memcpy(&m[0], &seq, 4);
        return m;
    };
    std::string buf(PROCCOMM_MAX_MESSAGE, '\0');
    unsigned seed = unsigned(getpid());
    int total = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Child writer([&](Child& self) {
            qdpc::Area* a = open_in_child(t);
            ProcCommQueueHandle q = nullptr;
            if (!a || proccomm_reg(reinterpret_cast<ProcCommHandle>(a), kQueue, &q) != 0)
                return 1;
            self.send(0);
            for (int seq = 0;; ++seq) {
                std::string m = message(seq);
                while (proccomm_send(q, m.data(), int32(m.size())) == PROCCOMM_ERR_NO_SPACE)
                    usleep(50);
            }
        });
        ASSERT_EQ(0, writer.next());
        // Read while it writes, kill it at a random moment, then drain.
        auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(200 + rand_r(&seed) % 5000);
        int expect = 0;
        bool killed = false;
        for (;;) {
            if (!killed && std::chrono::steady_clock::now() >= kill_at) {
                writer.kill();
                killed = true;
            }
            int32 len = int32(buf.size());
            ASSERT_EQ(0, proccomm_recv(reader, buf.data(), &len, 0, 0));
            if (len == 0) {
                if (killed)
                    break;
                continue;
            }
            int seq = -1;
            std::memcpy(&seq, buf.data(), 4);
            ASSERT_EQ(expect, seq);
            ASSERT_EQ(message(seq), buf.substr(0, size_t(len)));
            ++expect;
        }
        EXPECT_TRUE(eventually([&] {
            qdpc::sweep(t.area(), true);
            return proccomm_get_unused_block_percent(t.handle()) == 1.0 && regs_of_queue(t, kQueue) == 1;
        }));
        total += expect;
    }
    EXPECT_GT(total, 0);
}

// A reader killed at random moments while it drains a queue: what it had not
// taken stays queued, whole and in order, and the blocks of what it was
// taking come back.
TEST(ProcCommCrash, ReaderKilledAtRandomMoments)
{
    TestArea t("rreader", 1000);
    ProcCommQueueHandle writer = nullptr, reader = nullptr;
    ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &writer));
    auto message = [](int seq) {
        std::string m = pattern(size_t(4 + (seq * 4391) % 12000), char(seq));
        std::memcpy(&m[0], &seq, 4);
        return m;
    };
    std::string buf(PROCCOMM_MAX_MESSAGE, '\0');
    unsigned seed = unsigned(getpid());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int kMessages = 200;
        for (int seq = 0; seq < kMessages; ++seq) {
            std::string m = message(seq);
            ASSERT_EQ(0, proccomm_send(writer, m.data(), int32(m.size())));
        }
        Child child([&](Child& self) {
            qdpc::Area* a = open_in_child(t);
            ProcCommQueueHandle q = nullptr;
            if (!a || proccomm_reg(reinterpret_cast<ProcCommHandle>(a), kQueue, &q) != 0)
                return 1;
            self.send(0);
            std::string b(PROCCOMM_MAX_MESSAGE, '\0');
            for (;;) {
                int32 len = int32(b.size());
                proccomm_recv(q, b.data(), &len, 1, 1000);
            }
        });
        ASSERT_EQ(0, child.next());
        usleep(useconds_t(rand_r(&seed) % 400));
        child.kill();
        ASSERT_TRUE(eventually([&] {
            qdpc::sweep(t.area(), true);
            return regs_of_queue(t, kQueue) == 1;
        }));
        ASSERT_EQ(0, proccomm_reg(t.handle(), kQueue, &reader));
        int expect = -1;
        for (;;) {
            int32 len = int32(buf.size());
            ASSERT_EQ(0, proccomm_recv(reader, buf.data(), &len, 0, 0));
            if (len == 0)
                break;
            int seq = -1;
            std::memcpy(&seq, buf.data(), 4);
            if (expect >= 0) {
                ASSERT_EQ(expect, seq);
            }
            ASSERT_EQ(message(seq), buf.substr(0, size_t(len)));
            expect = seq + 1;
        }
        EXPECT_TRUE(expect == -1 || expect == kMessages) << "the rest ends with the last message";
        EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(t.handle()));
        ASSERT_EQ(0, proccomm_unreg(t.handle(), kQueue, reader));
    }
}

TEST(ProcCommCrash, KilledReaderIsReclaimed)
{
    TestArea t("reader");
    ProcCommHandle h = t.handle();
    ProcCommQueueHandle writer = nullptr;
    ASSERT_EQ(0, proccomm_reg(h, kQueue, &writer));
    // The child holds two registrations of the queue: one told to quit, one
    // blocked in a receive without limit, plus a reserved id.
    Child child([&](Child& self) {
        qdpc::Area* a = open_in_child(t);
        ProcCommHandle ah = reinterpret_cast<ProcCommHandle>(a);
        ProcCommQueueHandle quitting = nullptr, waiting = nullptr;
        int32 id = 0;
        if (!a || proccomm_reg(ah, kQueue, &quitting) != 0 || proccomm_reg(ah, kQueue, &waiting) != 0 ||
            proccomm_recv_quit(quitting) != 0 || proccomm_get_unused_queueid(ah, &id) != 0)
            return 1;
        self.send(id);
        char b[8];
        int32 len = sizeof b;
        proccomm_recv(waiting, b, &len, 1, PROCCOMM_WAIT_FOREVER);
        return 2;
    });
    int reserved = child.next();
    ASSERT_GE(reserved, 2);
    EXPECT_EQ(3, regs_of_queue(t, kQueue));
    // Let the receive block before the kill.
    ASSERT_TRUE(eventually([&] { return qdpc::queue_rec(t.area(), kQueue).waiters.load() > 0; }));
    child.kill();

    ASSERT_TRUE(eventually([&] {
        proccomm_get_unused_block_percent(h);
        return regs_of_queue(t, kQueue) == 1;
    }));
    // A new registration does not inherit the dead one's quit flag, and a
    // message sent now is received (the dead waiter wedges nothing).
    ProcCommQueueHandle reader = nullptr;
    ASSERT_EQ(0, proccomm_reg(h, kQueue, &reader));
    auto got = std::async(std::launch::async, [&] {
        char b[8];
        int32 len = sizeof b;
        int32 rc = proccomm_recv(reader, b, &len, 1, 10000);
        return rc == 0 ? std::string(b, size_t(len)) : "rc " + std::to_string(rc);
    });
    ASSERT_EQ(0, proccomm_send(writer, "hi", 2));
    EXPECT_EQ("hi", got.get());
    // Its reservation, its waiting count and its handle's slot are gone.
    EXPECT_EQ(0, qdpc::queue_rec(t.area(), kQueue).waiters.load());
    int reservations = 0, handles = 0;
    for (int32_t i = 0; i < t.area()->hdr->reg_capacity; ++i)
        reservations += t.area()->regs[i].token.load() != 0 && t.area()->regs[i].kind == qdpc::kRegReserved;
    for (int32_t i = 0; i < t.area()->hdr->attach_capacity; ++i)
        handles += t.area()->attach[i].token.load() != 0;
    EXPECT_EQ(0, reservations);
    EXPECT_EQ(1, handles);
}

}  // namespace
