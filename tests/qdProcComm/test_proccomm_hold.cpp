// Held receives and kept queues: a message a reader took stays in the area
// until acknowledged and goes back to the front of the queue, in order, when
// the reader unregisters or dies; a kept queue keeps its messages when every
// registration ends, whoever ended last, killed or not.
// ctest-label: process
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "qdOS/ipc_fixture.h"
#include "qdProcComm/area_fixture.h"

using qdtest::Child;
using qdtest::TestArea;

namespace {

constexpr int32 kQueue = 7;

std::string take(ProcCommQueueHandle q, int32* held = nullptr)
{
    std::string buf(64, '\0');
    int32 len = int32(buf.size());
    int32 rc = held ? proccomm_recv_hold(q, buf.data(), &len, 0, 0, held) : proccomm_recv(q, buf.data(), &len, 0, 0);
    if (rc != 0)
        return "rc " + std::to_string(rc);
    return buf.substr(0, size_t(len));
}

void send(ProcCommQueueHandle q, const std::string& m)
{
    ASSERT_EQ(0, proccomm_send(q, m.data(), int32(m.size())));
}

TEST(ProcCommHold, HeldMessagesComeBackFirstInOrderUntilAcknowledged)
{
    TestArea t("hold");
    ProcCommHandle w = t.open(), r = t.open();
    ProcCommQueueHandle wq = nullptr, rq = nullptr;
    ASSERT_EQ(0, proccomm_reg(w, kQueue, &wq));
    ASSERT_EQ(0, proccomm_reg(r, kQueue, &rq));
    for (const char* m : {"a", "b", "c", "d"})
        send(wq, m);
    int32 a = -1, b = -1, c = -1;
    EXPECT_EQ("a", take(rq, &a));
    EXPECT_EQ("b", take(rq, &b));
    EXPECT_EQ("c", take(rq, &c));
    EXPECT_EQ(0, proccomm_ack(rq, b));
    // Held messages keep their blocks; an acknowledged one is gone for good.
    EXPECT_LT(proccomm_get_unused_block_percent(w), 1.0);
    EXPECT_EQ(PROCCOMM_ERR_NOT_HELD, proccomm_ack(rq, b));
    EXPECT_EQ(PROCCOMM_ERR_NOT_HELD, proccomm_ack(wq, a)) << "only the holder acknowledges";
    EXPECT_EQ(PROCCOMM_ERR_NOT_HELD, proccomm_ack(rq, -1));
    EXPECT_EQ(PROCCOMM_ERR_NOT_HELD, proccomm_ack(rq, 1 << 30));

    // The reader stops without acknowledging a and c: the next reader gets
    // them first, in their order, then what was never taken.
    ASSERT_EQ(0, proccomm_unreg(r, kQueue, rq));
    ASSERT_EQ(0, proccomm_reg(r, kQueue, &rq));
    int32 id = -1;
    EXPECT_EQ("a", take(rq, &id));
    EXPECT_EQ(0, proccomm_ack(rq, id));
    EXPECT_EQ("c", take(rq));
    EXPECT_EQ("d", take(rq));
    EXPECT_EQ("", take(rq, &id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(1.0, proccomm_get_unused_block_percent(w));
    proccomm_release(w);
    proccomm_release(r);
}

TEST(ProcCommHold, ReaderKilledWhileHoldingLosesNothing)
{
    TestArea t("holdkill");
    ProcCommHandle w = t.open();
    ProcCommQueueHandle wq = nullptr;
    ASSERT_EQ(0, proccomm_reg(w, kQueue, &wq));
    proccomm_keep_queue(wq);
    for (const char* m : {"1", "2", "3"})
        send(wq, m);
    Child child([&](Child& self) {
        ProcCommHandle h = nullptr;
        ProcCommQueueHandle q = nullptr;
        if (proccomm_init(t.name().c_str(), 1, 4096, 100, &h) != 0 || proccomm_reg(h, kQueue, &q) != 0)
            return 1;
        int32 id = -1;
        if (take(q, &id) != "1" || take(q, &id) != "2")
            return 2;
        self.send(0);
        for (;;)
            pause();
    });
    ASSERT_EQ(0, child.next());
    child.kill();
    // The next reader's open reclaims what the dead one held.
    ProcCommHandle r = t.open();
    ProcCommQueueHandle rq = nullptr;
    ASSERT_EQ(0, proccomm_reg(r, kQueue, &rq));
    EXPECT_EQ("1", take(rq));
    EXPECT_EQ("2", take(rq));
    EXPECT_EQ("3", take(rq));
    proccomm_release(r);
    proccomm_release(w);
}

// The service stopped (its registration ended), then the last collector
// exits or is killed: a kept queue still holds every message for the next
// service; a queue not kept drops them, as before.
TEST(ProcCommHold, KeptQueueOutlivesItsLastRegistration)
{
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "collector killed" : "collector released");
        TestArea t("keep");
        ProcCommHandle svc = t.open();
        ProcCommQueueHandle sq = nullptr, other = nullptr;
        ASSERT_EQ(0, proccomm_reg(svc, kQueue, &sq));
        ASSERT_EQ(0, proccomm_keep_queue(sq));
        ASSERT_EQ(0, proccomm_reg(svc, kQueue + 1, &other));
        ASSERT_EQ(0, proccomm_unreg(svc, kQueue, sq));
        ASSERT_EQ(0, proccomm_unreg(svc, kQueue + 1, other));
        Child collector([&](Child& self) {
            ProcCommHandle h = nullptr;
            ProcCommQueueHandle q = nullptr, q2 = nullptr;
            if (proccomm_init(t.name().c_str(), 1, 4096, 100, &h) != 0 || proccomm_reg(h, kQueue, &q) != 0 ||
                proccomm_reg(h, kQueue + 1, &q2) != 0)
                return 1;
            for (const char* m : {"x", "y"}) {
                if (proccomm_send(q, m, 1) != 0 || proccomm_send(q2, m, 1) != 0)
                    return 2;
            }
            if (killed) {
                self.send(0);
                for (;;)
                    pause();
            }
            proccomm_release(h);
            return 0;
        });
        if (killed) {
            ASSERT_EQ(0, collector.next());
            collector.kill();
        } else {
            ASSERT_EQ(0, collector.wait());
        }
        ProcCommHandle again = t.open();  // its open sweeps the dead collector
        int32 id = 0;
        ASSERT_EQ(0, proccomm_get_unused_queueid(again, &id));
        EXPECT_NE(kQueue, id) << "a kept queue's id is never handed out";
        ASSERT_EQ(0, proccomm_reg(again, kQueue, &sq));
        ASSERT_EQ(0, proccomm_reg(again, kQueue + 1, &other));
        EXPECT_EQ("x", take(sq));
        EXPECT_EQ("y", take(sq));
        EXPECT_EQ("", take(other)) << "a queue not kept drops its messages";
        proccomm_release(again);
        proccomm_release(svc);
    }
}

}  // namespace
