// A program that only listens: its subscriptions outlive a data-node
// restart, a config-centre restart and a new session (nt3_disconnect, then
// nt3_connect) without any other call, and a callback may end the session.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>

#include "cb_fixture.h"

using namespace cbtest;

namespace {

const uint32 kNodes[] = {2, 3};

std::mutex g_mtx;
std::vector<std::pair<uint32, float>> g_sn;  // whole id, value
std::vector<uint32> g_am;                    // alarm tag ids

void ListenSn(uint32 id, const QD3Record* r)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_sn.emplace_back(id, r->value.fFloat32);
}

void ListenAm(QD3_AM_CHANGE, const QD3AlarmRecord* r)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_am.push_back(r->nAlarmTagID);
}

class CbSession : public CbNodes {
protected:
    void SetUp() override
    {
        CbNodes::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_sn.clear();
            g_am.clear();
        }
        cctest::Background(true);
        for (uint32 n : kNodes)
            AddCbNode(n);
        ConnectHost();
    }
    // Waits until both nodes hold an open connection registered for the
    // snapshots of tag 1 and for alarms (a new connection must register
    // again), then pushes five saved values of tag 1 and one alarm from each
    // node, and waits until exactly those arrived.
    void ExpectDelivery(const std::string& after, float base)
    {
        for (uint32 n : kNodes)
            ASSERT_TRUE(WaitFor(
                [&] {
                    return History(n).snapshotSubscribers(Server(n), 1) == 1 &&
                           utility_[n]->alarmSubscribers(Server(n)) == 1;
                },
                std::chrono::seconds(20)))
                << "node " << n << " not registered after " << after;
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_sn.clear();
            g_am.clear();
        }
        std::vector<std::pair<uint32, float>> pushed;
        for (uint32 n : kNodes) {
            for (int i = 0; i < 5; ++i) {
                const float v = base + float(n * 10 + i);
                ASSERT_EQ(History(n).savePushed(Server(n), 1, int32(base) + i, v), 1) << after;
                pushed.emplace_back(TagID(n, 1), v);
            }
            qdsim::DnAlarmRecord a;
            a.tagId = 1;
            ASSERT_EQ(utility_[n]->pushAlarm(Server(n), qdsim::dnAlarmNotifyBody(0, a)), 1) << after;
        }
        auto arrived = [] {
            std::lock_guard<std::mutex> lock(g_mtx);
            return g_sn.size() >= 10 && g_am.size() >= 2;
        };
        EXPECT_TRUE(WaitFor(arrived, std::chrono::seconds(20))) << after;
        std::lock_guard<std::mutex> lock(g_mtx);
        std::sort(g_sn.begin(), g_sn.end());
        std::sort(pushed.begin(), pushed.end());
        EXPECT_EQ(g_sn, pushed) << after;
        std::sort(g_am.begin(), g_am.end());
        EXPECT_EQ(g_am, (std::vector<uint32>{TagID(2, 1), TagID(3, 1)})) << after;
    }
};

TEST_F(CbSession, ListenerKeepsItsSubscriptionsThroughRestartsAndANewSession)
{
    Mgr().SetCheck(1);
    uint32 ids[] = {TagID(2, 1), TagID(3, 1)};
    ASSERT_EQ(sn3_register_callback(2, ids, ListenSn), 0);
    ASSERT_EQ(am3_register_alarm_record_info(ListenAm), 0);
    ExpectDelivery("registration", 100);

    Server(2).down();
    // The old connection must be seen closed, or its registration counts.
    ASSERT_TRUE(cctest::WaitConnections(Server(2), 0));
    Server(2).up();
    ExpectDelivery("a data-node restart", 200);

    host_->server().down();
    host_->server().up();
    ExpectDelivery("a config-centre restart", 300);

    // A new session with no data call: the nodes are connected and
    // registered at once, not a check period later.
    Mgr().SetCheck(3600);
    ASSERT_EQ(nt3_disconnect(), 0);
    ASSERT_EQ(cctest::RefCount(), 0u);
    for (uint32 n : kNodes)
        ASSERT_TRUE(cctest::WaitConnections(Server(n), 0));
    ConnectHost();
    ExpectDelivery("nt3_disconnect and nt3_connect", 400);
}

std::atomic<int> g_calls{0};
std::atomic<int32> g_disconnect{-1};

void Disconnecting(uint32, const QD3Record*)
{
    if (g_calls.fetch_add(1) == 0)
        g_disconnect = nt3_disconnect();
}

TEST_F(CbSession, CallbackMayDisconnectAndALaterSessionDeliversAgain)
{
    g_calls = 0;
    g_disconnect = -1;
    uint32 id = TagID(2, 1);
    ASSERT_EQ(sn3_register_callback(1, &id, Disconnecting), 0);
    ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, FloatEntry(1, 1)), 0);
    ASSERT_TRUE(WaitFor([] { return g_disconnect.load() != -1; }));
    EXPECT_EQ(g_disconnect.load(), 0);
    EXPECT_EQ(cctest::RefCount(), 0u);

    ConnectHost();
    ASSERT_EQ(sn3_register_callback(1, &id, Disconnecting), 0);
    // Pushed until one arrives: the new session's connection may still be
    // on its way.
    EXPECT_TRUE(WaitFor([&] {
        Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, FloatEntry(1, 2));
        return g_calls.load() >= 2;
    }));
}

}  // namespace
