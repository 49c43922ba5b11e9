// The check workers' periodic passes over the data-node connections, with a
// 1 s period: test, reconnection and login again.
// ctest-label: sim
// ctest-label: tsan
#include "dn_mgr_fixture.h"

using namespace dnmgr;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Watches what the check workers do to node connections by themselves. SetUp() shortens their
// period, and NextPass() waits on the pass counter of the worker holding a node, so the tests
// advance by passes and not by fixed sleeps. A stored user is set before connecting, and the first
// Monitor() call makes the node known to its worker, even when that call fails.
class DnExamine : public DnMgr {
protected:
    void SetUp() override
    {
        DnMgr::SetUp();
        Mgr().SetCheck(1);
    }
    // Waits for one more pass of the worker holding the node.
    bool NextPass(uint32 node)
    {
        BindQdapi* worker = WorkerOf(node);
        if (worker == nullptr)
            return false;
        const uint64_t n = worker->passes.load();
        return WaitFor([&] { return worker->passes.load() > n; });
    }
};

TEST_F(DnExamine, NodeTakenDownAndUpIsReconnectedAndLoggedInAgain)
{
    SimNode& node = AddNode(2);
    node.store->addUser("operator", "Pw12345x");
    Mgr().SetUsrPwd("operator", "Pw12345x");
    ConnectHost();
    ASSERT_EQ(Monitor(2, {1}), 0);
    // Two logins come before the outage, one on connecting and one from the worker's first pass,
    // so the login after the reconnection is the third, at index 2.
    ASSERT_TRUE(node.server->waitForRequests(2, kLogin));
    const uint64_t firstConn = node.server->requests(kLogin)[0].conn;

    node.server->down();
    // The node stays down until a pass has run; brought up sooner, the outage could go unnoticed.
    ASSERT_TRUE(NextPass(2)) << "a pass finds the link broken";
    node.server->up();
    const Clock::time_point upAt = Clock::now();
    ASSERT_TRUE(node.server->waitForRequests(3, kLogin));
    const qdsim::Request relogin = node.server->requests(kLogin)[2];
    EXPECT_NE(relogin.conn, firstConn) << "a new connection";
    // Within the next pass: one period plus the connect.
    EXPECT_LT(relogin.at - upAt, milliseconds(2500));
    std::shared_ptr<QdapiObject> obj = Registered(2);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->login.load());
    EXPECT_TRUE(obj->ut_restcfg.load());
    EXPECT_EQ(Monitor(2, {1}), 0);
    // One registration for each Monitor() call: the reconnection added none.
    EXPECT_EQ(node.server->requestCount(kRegMonitored), 2u);
}

TEST_F(DnExamine, NodeDownAtFirstUseIsConnectedByALaterPass)
{
    SimNode& node = AddNode(3);
    node.store->addUser("operator", "Pw12345x");
    Mgr().SetUsrPwd("operator", "Pw12345x");
    node.server->down();
    ConnectHost();
    EXPECT_EQ(Monitor(3, {4}), 119632);
    node.server->up();
    const Clock::time_point upAt = Clock::now();
    ASSERT_TRUE(node.server->waitForRequests(1, kLogin));
    EXPECT_LT(node.server->requests(kLogin)[0].at - upAt, milliseconds(2500));
    std::shared_ptr<QdapiObject> obj = Registered(3);
    ASSERT_TRUE(obj);
    // The server can see the login before the worker has stored the handle, hence the wait, with
    // the handle read under its lock.
    ASSERT_TRUE(WaitFor([&] {
        std::shared_lock<std::shared_mutex> lock(obj->mtx);
        return obj->handle != nullptr;
    }));
    EXPECT_EQ(Monitor(3, {4}), 0);
}

TEST_F(DnExamine, GoodLinkMarksTheRestConfigurationWithoutARequest)
{
    SimNode& node = AddNode(2);
    ConnectHost();
    ASSERT_EQ(Monitor(2, {1}), 0);
    std::shared_ptr<QdapiObject> obj = Registered(2);
    EXPECT_FALSE(obj->ut_restcfg.load());
    const size_t before = node.server->requestCount();
    ASSERT_TRUE(NextPass(2));
    // The first pass may have been running already when the wait began; the second is a whole one.
    ASSERT_TRUE(NextPass(2));
    EXPECT_TRUE(obj->ut_restcfg.load());
    EXPECT_FALSE(obj->login.load()) << "no user stored";
    EXPECT_FALSE(obj->am_callback.load());
    EXPECT_FALSE(obj->sn_callback.load());
    EXPECT_EQ(node.server->requestCount(), before) << "a good pass sends no request";
    EXPECT_EQ(Node(2).server->connectionCount(), 1);
}

}  // namespace
