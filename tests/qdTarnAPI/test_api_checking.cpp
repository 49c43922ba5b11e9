// The threads that check the config-centre connection: how connections are
// dealt to holders, reconnects with the re-login of the stored user, the
// move between host and backup, and a re-login racing a caller's login.
// ctest-label: sim
// ctest-label: tsan
#include <memory>
#include <string>
#include <vector>

#include "ConnectThreadGroup.h"
#include "NetConnection.h"
#include "dn_mgr_fixture.h"

using namespace dnmgr;
using qd3::utility::BindObject;
using qd3::utility::NetConnection;
using qd3::utility::NetPeer;
using qd3::utility::ThreadGroup;

namespace {

const int32 kCcLogin = qdsim::kCcCmdLogin;
const int32 kRyStatus = qdsim::kCcCmdQueryRyStatus;

// Returns the global pointer without taking mtx_conn_, and it can be null. StoredUser takes that
// lock first; the other callers use it only after a successful connect in the same test.
NetConnection* Conn()
{
    return Api().globalvar.conn_;
}

// Locks in two steps: first the global pointer, then the connection's own mutex that guards user_.
// The outer lock stays held so the connection can't be replaced while its user is copied out. An
// empty result means either no connection or no stored user.
std::string StoredUser()
{
    std::shared_lock<std::shared_mutex> connLock(Api().globalvar.mtx_conn_);
    if (Conn() == nullptr)
        return "";
    std::shared_lock<std::shared_mutex> lock(Conn()->mtx_);
    return Conn()->user_;
}

// Parses a recorded login request as a VecString whose first member is the user name. A body that
// doesn't parse, or has no members, yields an empty string, so a comparison with a real name fails
// instead of crashing.
std::string LoginUser(const qdsim::Request& r)
{
    proto::VecString v;
    if (!v.ParseFromArray(r.body.data(), static_cast<int>(r.body.size())) || v.member_size() < 1)
        return "";
    return v.member(0).value();
}

// Runs the checks at a period of one second. The time limits in the tests below are worked out
// from that period, so changing it means changing them too.
class Checking : public DnMgrUsers {
protected:
    void SetUp() override
    {
        DnMgrUsers::SetUp();
        ut3_set_connection_checking_cycle(1);
    }
    void TearDown() override
    {
        // Delays set by a test are lifted before the base teardown, which might otherwise have to
        // wait for late answers. The cycle is put back to 10 last because the setting outlives the
        // fixture.
        host_->server().clearControls();
        DnMgrUsers::TearDown();
        ut3_set_connection_checking_cycle(10);
    }
    // An ASSERT that fails in here leaves only this helper; the calling test carries on and fails
    // at its next step.
    void ConnectHost1s()
    {
        QD3Connection c = cctest::Conn("127.0.0.1", host_->port(), "", 0, 1);
        ASSERT_EQ(nt3_connect(&c), 0);
    }
    // The flags of the connection, read as a request thread reads them.
    bool HostActive() { return Conn()->bHostActive.load(); }
    bool BakActive() { return Conn()->bBakActive.load(); }
};

TEST(CheckingGroup, ConnectionsAreDealtInTurnAndThreadsStartWithThem)
{
    qdsim::SimConfigCentre cc("127.0.0.1");
    NetPeer peer;
    peer.ipv4 = "127.0.0.1";
    peer.port = cc.port();
    peer.timeout = 1;
    std::vector<std::unique_ptr<NetConnection>> nets;
    for (int i = 0; i < 5; ++i)
        nets.push_back(std::make_unique<NetConnection>(peer));
    {
        // Three holders are one captain and a crew of two. With a period of 3600 s no second pass
        // falls within the test.
        ThreadGroup group(3, 3600);
        EXPECT_EQ(group.CrewSize(), 2u);
        EXPECT_EQ(group.Captain().thread_, nullptr) << "no thread before a connection";
        // A null insert must not use up a turn: the first real connection still has to land on the
        // captain, as expected[0] demands. Erasing null or a connection that was never inserted
        // must do nothing.
        group.InsertNet(nullptr);
        group.EraseNet(nullptr);
        group.EraseNet(nets[0].get());
        group.StopThread();  // no thread yet: nothing happens
        for (auto& n : nets)
            group.InsertNet(n.get());
        // Five connections over three holders follow i % 3, so the captain gets 0 and 3, the first
        // crew member 1 and 4, and the second only 2.
        BindObject* expected[] = {&group.Captain(), group.Crew(0), group.Crew(1), &group.Captain(), group.Crew(0)};
        for (size_t i = 0; i < nets.size(); ++i)
            EXPECT_EQ(group.HolderOf(nets[i].get()), expected[i]) << i;
        // Each holder that received a connection runs a thread.
        for (BindObject* b : {&group.Captain(), group.Crew(0), group.Crew(1)}) {
            std::lock_guard<std::mutex> lock(b->mtx_thead_);
            EXPECT_NE(b->thread_, nullptr);
        }
        // The captain held connections 0 and 3, so one remains.
        group.EraseNet(nets[0].get());
        EXPECT_EQ(group.Captain().Size(), 1u);
        group.StopThread();
        // Both guards are declared after the group, so they release the holders' mutexes before
        // the group's destructor runs at the end of this scope.
        std::lock_guard<std::mutex> lock(group.Captain().mtx_thead_);
        EXPECT_EQ(group.Captain().thread_, nullptr);
        std::lock_guard<std::mutex> crew(group.Crew(0)->mtx_thead_);
        EXPECT_NE(group.Crew(0)->thread_, nullptr) << "the crew keeps running";
    }
    // Handles are closed only after the group has been destroyed, so that no checking pass is
    // using them.
    for (auto& n : nets)
        netclient_disconnect(n->hserver_);
}

TEST(CheckingGroup, ALongPassIsFollowedAtOnce)
{
    // A redundant pair: every pass probes the active node once.
    qdsim::SimConfigCentre host("127.0.0.1");
    qdsim::SimConfigCentre bak("127.0.0.2");
    host.server().setRedundancyActive(true);
    NetPeer peer;
    peer.ipv4 = "127.0.0.1";
    peer.port = host.port();
    peer.ipv4_bak = "127.0.0.2";
    peer.port_bak = bak.port();
    // The timeout has to exceed the 1.5 s delay used below; otherwise the slow probes would count
    // as failures and not as long passes.
    peer.timeout = 3;
    NetConnection net(peer);
    // This connection isn't made through nt3_connect, so the active side is set by hand.
    net.bHostActive = true;
    {
        ThreadGroup group(1, 1);
        group.InsertNet(&net);
        ASSERT_TRUE(host.server().waitForRequests(2, kRyStatus));
        std::vector<qdsim::Request> probes = host.server().requests(kRyStatus);
        EXPECT_GE(probes[1].at - probes[0].at, std::chrono::milliseconds(900)) << "one period apart";

        // Probes answered after 1.5 s: each pass outlasts the 1 s period
        // and the next begins when it ends.
        host.server().delayReplies(kRyStatus, std::chrono::milliseconds(1500));
        // Index seen is the first probe recorded after this count, and seen + 1 is the one that
        // follows it.
        const size_t seen = host.server().requestCount(kRyStatus);
        ASSERT_TRUE(host.server().waitForRequests(seen + 2, kRyStatus));
        probes = host.server().requests(kRyStatus);
        // A pass takes about 1.5 s. If a full period were added after it, the gap would be about
        // 2.5 s and break the upper limit of 2.3 s; the lower limit allows 100 ms of timer slack.
        const auto gap = probes[seen + 1].at - probes[seen].at;
        EXPECT_GE(gap, std::chrono::milliseconds(1400));
        EXPECT_LT(gap, std::chrono::milliseconds(2300)) << "no extra period after a long pass";
        host.server().clearControls();
    }
    netclient_disconnect(net.hserver_);
    netclient_disconnect(net.hserver_bak_);
}

TEST_F(Checking, ReconnectLogsInAgainWithTheStoredUser)
{
    TarnLogCapture log;
    ConnectHost1s();
    const std::string port = std::to_string(host_->port());

    // Nobody logged in yet: a reconnect sends no login.
    host_->server().closeConnections();
    const std::string connected = "configcenter netclient_connect(127.0.0.1:" + port + ") nRet = 0";
    // The zero login count below means something only once the reconnect has been logged.
    ASSERT_TRUE(WaitFor([&] { return Count(log.text(), connected) == 1; }));
    EXPECT_EQ(host_->server().requestCount(kCcLogin), 0u);

    ASSERT_EQ(sc3_login("operator", "Secret1"), 0);
    host_->server().down();
    host_->server().up();
    // Taken after the server is back, so the limit of 2500 ms covers two periods of 1 s plus half
    // a second of slack.
    const auto up = std::chrono::steady_clock::now();
    // Request 1 is the caller's own login and request 2 the one sent by the checking thread, hence
    // logins[1] below.
    ASSERT_TRUE(host_->server().waitForRequests(2, kCcLogin));
    const std::vector<qdsim::Request> logins = host_->server().requests(kCcLogin);
    EXPECT_LT(logins[1].at - up, std::chrono::milliseconds(2500)) << "within two periods";
    EXPECT_EQ(LoginUser(logins[1]), "operator");

    const std::string line = "configcenter sc3_login(127.0.0.1:" + port + ",operator) nRet = 0";
    ASSERT_TRUE(WaitFor([&] { return log.text().find(line) != std::string::npos; }));
    EXPECT_EQ(log.text().find("Secret1"), std::string::npos) << "the password is never logged";
}

TEST_F(Checking, InactiveHostMovesRequestsToTheBackup)
{
    TarnLogCapture log;
    ReportPair();
    QD3Connection pair = Pair(1);
    ASSERT_EQ(nt3_connect(&pair), 0);
    ASSERT_TRUE(HostActive());

    // Only the nodes' answers change here. The client makes no call, so the switch has to come
    // from the checking thread.
    host_->server().setRedundancyActive(false);
    bak_->server().setRedundancyActive(true);
    ASSERT_TRUE(WaitFor([&] { return BakActive() && !HostActive(); }, std::chrono::seconds(4)));
    // The line follows the test of the backup's handle.
    EXPECT_TRUE(WaitFor([&] {
        return log.text().find("host(127.0.0.1) is not active, change backup(127.0.0.2) to active") !=
               std::string::npos;
    }));

    // Cleared so that the counts below cover the single time request and show which node received
    // it.
    host_->server().clearLog();
    bak_->server().clearLog();
    int64 ms = 0;
    ASSERT_EQ(ut3_get_server_ms_time(&ms), 0);
    EXPECT_EQ(host_->server().requestCount(qdsim::kCcCmdServerTime), 0u);
    EXPECT_EQ(bak_->server().requestCount(qdsim::kCcCmdServerTime), 1u);
}

TEST_F(Checking, BothNodesDownTheActiveSideAlternates)
{
    TarnLogCapture log;
    ReportPair();
    QD3Connection pair = Pair(1);
    ASSERT_EQ(nt3_connect(&pair), 0);
    host_->server().down();
    bak_->server().down();
    // The host starts as the active side, so three switches lead to the backup, back to the host
    // and to the backup again. Each state has to be seen in this order.
    for (const bool host : {false, true, false})
        ASSERT_TRUE(WaitFor([&] { return HostActive() == host && BakActive() == !host; }, std::chrono::seconds(4)))
            << host;
    // Each switch logs after it has tried the other side.
    ASSERT_TRUE(WaitFor([&] { return Count(log.text(), " is not active, change ") >= 2; }));
    // Switches alternate in direction, so two logged lines are enough to contain both messages.
    const std::string text = log.text();
    EXPECT_NE(text.find("host(127.0.0.1) is not active, change backup(127.0.0.2) to active"), std::string::npos);
    EXPECT_NE(text.find("backup(127.0.0.2) is not active, change host(127.0.0.1) to active"), std::string::npos);
    EXPECT_NE(text.find("configcenter netclient_test_connection(127.0.0.1:"), std::string::npos);
    EXPECT_NE(text.find("configcenter netclient_test_connection(127.0.0.2:"), std::string::npos);
}

TEST_F(Checking, AReloginNeverReplacesANewerLogin)
{
    TarnLogCapture log;
    ConnectHost1s();
    ASSERT_EQ(sc3_login("operator", "Secret1"), 0);

    // The re-login's answer comes late; meanwhile the caller logs in anew.
    host_->server().delayReplies(kCcLogin, std::chrono::milliseconds(1500), 1);
    host_->server().closeConnections();
    // Waits until the re-login has reached the server, so the caller's login below truly overlaps
    // with it.
    ASSERT_TRUE(host_->server().waitForRequests(2, kCcLogin));
    EXPECT_EQ(LoginUser(host_->server().requests(kCcLogin)[1]), "operator");
    ASSERT_EQ(sc3_login("second", "Other2pw"), 0);
    const std::string late =
        "configcenter sc3_login(127.0.0.1:" + std::to_string(host_->port()) + ",operator) nRet = 0";
    // StoredUser may be read only after the late answer has been handled; an earlier read would
    // pass without testing the race.
    ASSERT_TRUE(WaitFor([&] { return log.text().find(late) != std::string::npos; }));
    EXPECT_EQ(StoredUser(), "second");

    // The following re-login uses the newer pair.
    host_->server().closeConnections();
    // The logins so far are operator, its re-login, and second; the fourth request, at index 3, is
    // the new re-login.
    ASSERT_TRUE(host_->server().waitForRequests(4, kCcLogin));
    EXPECT_EQ(LoginUser(host_->server().requests(kCcLogin)[3]), "second");
}

}  // namespace
