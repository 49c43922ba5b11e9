// The data-node connection manager: connection objects made on first use
// from the catalogue, the address choice, preprocessing, the monitored-tag
// registration, the workers and the drop at the last disconnect.
// ctest-label: sim
#include <set>

#include "dn_mgr_fixture.h"

using namespace dnmgr;
using qd3::api::CCSrvInfo;
using qd3::api::ThreadQdapi;

namespace {

// Collects the distinct connection ids found in the server's request log. A connection that has
// sent no request does not show up here, so this complements connectionCount() rather than
// replacing it: a node dropped and reconnected between two calls would still count 1 open
// connection but leave 2 ids in the set.
std::set<uint64_t> Connections(const qdsim::SimServer& s)
{
    std::set<uint64_t> conns;
    for (const qdsim::Request& r : s.requests())
        conns.insert(r.conn);
    return conns;
}

TEST_F(DnMgr, FirstUseConnectsOnceAndLaterCallsReuseTheConnection)
{
    SimNode& node = AddNode(2);
    ConnectHost();
    ASSERT_EQ(Monitor(2, {5, 6}), 0);
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 1u);
    EXPECT_EQ(node.server->connectionCount(), 1);
    ASSERT_EQ(node.points->registrations().size(), 1u);
    EXPECT_EQ(node.points->registrations()[0].ids, (std::vector<uint32>{5, 6}));
    EXPECT_EQ(node.points->registrations()[0].type, 0);

    ASSERT_EQ(Monitor(2, {7}), 0);
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 1u) << "the object is kept";
    // Two registrations but one connection id: the second call must send its own request, and send
    // it over the connection that the first one opened.
    EXPECT_EQ(node.server->requestCount(kRegMonitored), 2u);
    EXPECT_EQ(Connections(*node.server).size(), 1u) << "no new connection";
    EXPECT_EQ(node.server->requestCount(kLogin), 0u) << "no login without a stored user";
    std::shared_ptr<QdapiObject> obj = Registered(2);
    ASSERT_TRUE(obj);
    EXPECT_FALSE(obj->login.load()) << "the first attempt leaves the flag to the first pass";
    EXPECT_EQ(obj->server.conn_timeout_sec, 2) << "the config-centre connection's time-out";
    EXPECT_EQ(obj->server.data_timeout_sec, 5) << "the request time-out";
}

TEST_F(DnMgr, StoredUserLogsInAtTheFirstAttemptAndTheFirstPass)
{
    TarnLogCapture log;
    SimNode& node = AddNode(2);
    node.store->addUser("operator", "S3cr3tPw9");
    // The period has to be 1 s before the worker starts. With the default of 5 s the second login
    // would come too late for the 2500 ms limit below.
    Mgr().SetCheck(1);
    Mgr().SetUsrPwd("operator", "S3cr3tPw9");
    ConnectHost();
    ASSERT_EQ(Monitor(2, {5}), 0);
    // Exactly one login can be checked here without waiting, because the worker's first pass is
    // still about a second away.
    EXPECT_EQ(node.server->requestCount(kLogin), 1u);
    ASSERT_TRUE(node.server->waitForRequests(2, kLogin));
    std::vector<qdsim::Request> logins = node.server->requests(kLogin);
    // The first pass runs one period (1 s) after the worker started.
    const auto gap = logins[1].at - logins[0].at;
    EXPECT_GE(gap, std::chrono::milliseconds(900));
    EXPECT_LT(gap, std::chrono::milliseconds(2500));
    std::shared_ptr<QdapiObject> obj = Registered(2);
    // The node logs the request before the client has handled the answer, so the flag may be set a
    // moment after the second login is seen. It has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return obj->login.load(); }));

    // A logged-in link is not logged in again by later passes.
    BindQdapi* worker = WorkerOf(2);
    ASSERT_NE(worker, nullptr);
    // One more completed pass after the flag is set is enough to show that the login count stays
    // at 2.
    const uint64_t passes = worker->passes.load();
    ASSERT_TRUE(WaitFor([&] { return worker->passes.load() >= passes + 1; }));
    EXPECT_EQ(node.server->requestCount(kLogin), 2u);

    // SetUsrPwd logs in on every connected node at once.
    node.store->addUser("second", "Other42pw");
    Mgr().SetUsrPwd("second", "Other42pw");
    // No wait is needed: the third login has already reached the node when SetUsrPwd returns.
    EXPECT_EQ(node.server->requestCount(kLogin), 3u);
    const std::string text = log.text();
    EXPECT_NE(text.find("sc_login user operator nRet = 0"), std::string::npos) << text;
    // This line carries the ERROR tag even though the login succeeded with 0, so the tag alone
    // does not mean failure.
    EXPECT_NE(text.find("[ERROR] datanode 2 sc_login user second nRet = 0"), std::string::npos) << text;
    // Neither password may reach the log, whether it came from the stored user or from the later
    // change.
    EXPECT_EQ(text.find("S3cr3tPw9"), std::string::npos);
    EXPECT_EQ(text.find("Other42pw"), std::string::npos);
}

TEST_F(DnMgr, UnknownNodeGivesTheCataloguesCodeAndIsAskedForAgain)
{
    ConnectHost();
    EXPECT_EQ(Mgr().FindQdapi(9), nullptr);
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 1u);
    EXPECT_EQ(Mgr().FindQdapi(9), nullptr);
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 2u) << "nothing is cached";
    // The caller gets the catalogue's own code, not a general one. This call adds two queries to
    // the two before it, hence the 4 below.
    EXPECT_EQ(Monitor(9, {1}), qdsim::kCcNotFound);
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 4u) << "the lookup and preprocessing's own";
    EXPECT_EQ(Registered(9), nullptr);
}

TEST_F(DnMgr, PreprocessingRegistersANodeTheLookupMissed)
{
    TarnLogCapture log;
    AddNode(3);
    SimNode& five = AddNode(5);
    ConnectHost();
    // Registers node 3 beforehand, so that the queries counted after clearLog() belong to node 5
    // alone.
    ASSERT_TRUE(Mgr().FindQdapi(3));
    host_->server().clearLog();
    // The manager's own lookup of node 5 fails once; preprocessing's works.
    host_->server().injectResult(kQueryDataNode, qdsim::kCcNotFound, 1);
    EXPECT_EQ(Api().preprocess_datanode({TagID(3, 1), TagID(5, 1), TagID(3, 2)}), 0);
    // Both queries are for node 5: the manager's lookup, which takes the injected failure, and
    // preprocessing's own, which succeeds. Its one tag causes one round, and node 3's two tags
    // cause none.
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 2u);
    ASSERT_TRUE(Registered(5));
    EXPECT_TRUE(five.server->waitForConnections(1));
    // The index is the zero-based position in the caller's list, here 1 for TagID(5, 1). The part
    // after the comma is the backup pair, with no address and port 0.
    const std::string line = "[ERROR] FindQdapi NULL(127.0.0.1:" + std::to_string(five.server->port()) + ", :0)  index= 1";
    const std::string text = log.text();
    EXPECT_EQ(Count(text, "FindQdapi NULL"), 1u) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;

    // Node ids: s becomes the tag id (s << 25) + 1.
    host_->server().clearLog();
    EXPECT_EQ(Api().preprocess_datanode(true, {3, 5}), 0);
    // Both nodes are registered by now, so no query goes out. Node 8 in the next call is unknown,
    // and its code becomes the result of the whole call.
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 0u);
    EXPECT_EQ(Api().preprocess_datanode(true, {3, 8}), qdsim::kCcNotFound);
}

TEST_F(DnMgr, AnEmptyListRegistersEveryCatalogueNode)
{
    for (uint32 id : {4u, 1u, 7u})
        AddNode(id);
    // The 99 is a marker: a failed call must leave the caller's vector untouched, while a
    // successful one replaces its contents instead of appending.
    std::vector<uint32> ids{99};
    EXPECT_EQ(Mgr().GetAllSvrIDs(ids), 117804) << "no config centre";
    EXPECT_EQ(ids, std::vector<uint32>{99});

    ConnectHost();
    ASSERT_EQ(Mgr().GetAllSvrIDs(ids), 0);
    // The ids come back in ascending order, although the nodes were added as 4, 1, 7.
    EXPECT_EQ(ids, (std::vector<uint32>{1, 4, 7}));
    EXPECT_EQ(host_->server().requestCount(qdsim::kCcCmdAllDataNodes), 1u);
    for (uint32 id : {4u, 1u, 7u})
        EXPECT_TRUE(Node(id).server->waitForConnections(1)) << id;
}

TEST_F(DnMgr, AddressChoiceFollowsTheSideTheConfigCentreIsReachedThrough)
{
    struct Row {
        const char* reachedThrough;  // the address given to nt3_connect
        const char* node;            // the node's address fields
        const char* chosen;
        const char* chosenBak;       // the config centre reports no backup pair
    };
    // For a pair, the main address is the second one when connected through 127.1 and the first
    // one through 127.0.0.1. The backup column keeps the first in both cases, as no backup pair is
    // reported. A lone address is returned whichever side is wanted, and the machine name yields
    // an empty string.
    const Row rows[] = {
        {"127.1", "203.0.113.7/127.0.0.1", "127.0.0.1", "203.0.113.7"},
        {"127.1", "203.0.113.7\\127.0.0.1", "127.0.0.1", "203.0.113.7"},
        {"127.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"127.1", "dn-machine", "", ""},
        {"127.0.0.1", "203.0.113.7/127.0.0.1", "203.0.113.7", "203.0.113.7"},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
    };
    host_->setOwnAddresses("203.0.113.1/127.0.0.1", "");
    for (const Row& row : rows) {
        // Each row needs a connection of its own, because the choice reads the server information
        // belonging to the current connection. The disconnect at the end of the loop lets the next
        // row start afresh.
        QD3Connection c = cctest::Conn(row.reachedThrough, host_->port());
        ASSERT_EQ(nt3_connect(&c), 0);
        qd3::C3DataNode node;
        node.strAddress = row.node;
        node.strBakAddress = row.node;
        qd3::api::ChooseNodeAddresses(node, Api().globalvar.get_cc_srvinfo());
        EXPECT_EQ(node.strAddress, row.chosen) << row.reachedThrough << " " << row.node;
        EXPECT_EQ(node.strBakAddress, row.chosenBak) << row.reachedThrough << " " << row.node;
        ASSERT_EQ(nt3_disconnect(), 0);
    }

    // The backup side follows the backup's own pair.
    CCSrvInfo cc;
    cc.m_nBackUpAddrCnt = 2;
    // Only the backup fields are set, so the two sides must come out differently: the main side
    // takes the first address of its pair, the backup side the second of its own.
    cc.m_bBackUpUseFirstIP = false;
    qd3::C3DataNode node;
    node.strAddress = "10.0.0.1/127.0.0.1";
    node.strBakAddress = "10.0.0.2/127.0.0.1";
    qd3::api::ChooseNodeAddresses(node, cc);
    EXPECT_EQ(node.strAddress, "10.0.0.1");
    EXPECT_EQ(node.strBakAddress, "127.0.0.1");
    EXPECT_EQ(qd3::api::ChooseNodeAddress("10.0.0.1", 2, false), "10.0.0.1") << "no second address";
}

TEST_F(DnMgr, MonitoredTagArguments)
{
    AddNode(2);
    SimNode& four = AddNode(4);
    ConnectHost();
    const uint32 ids[] = {TagID(4, 1), TagID(4, 2)};
    EXPECT_EQ(pt3_reg_monitored_tag(2, static_cast<QD3_MONITOR_TYPE>(2), 2, ids), 119581);
    EXPECT_EQ(pt3_reg_monitored_tag(2, QD3_MONITOR_TYPE_ALARM, 0, ids), 119579);
    EXPECT_EQ(pt3_reg_monitored_tag(2, QD3_MONITOR_TYPE_ALARM, 2, nullptr), 119501);
    // Both tags belong to node 4, so filtering for node 2 leaves nothing, and the result is the
    // same code as for a count of 0.
    EXPECT_EQ(pt3_reg_monitored_tag(2, QD3_MONITOR_TYPE_ALARM, 2, ids), 119579) << "no tag of node 2";
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 0u) << "nothing is sent";
    EXPECT_EQ(four.server->requestCount(), 0u);
    EXPECT_EQ(Node(2).server->requestCount(), 0u);

    // Only node 4's tags, in the caller's order.
    const uint32 mixed[] = {TagID(2, 9), TagID(4, 3), TagID(2, 8), TagID(4, 1)};
    ASSERT_EQ(pt3_reg_monitored_tag(4, QD3_MONITOR_TYPE_ALARM, 4, mixed), 0);
    ASSERT_EQ(four.points->registrations().size(), 1u);
    // Of the four tags, the two of node 2 are dropped and the rest go out as local ids, without
    // the node part: 3 and then 1, not sorted.
    EXPECT_EQ(four.points->registrations()[0].ids, (std::vector<uint32>{3, 1}));
}

TEST_F(DnMgr, UnreachableNodeGetsAnObjectWithoutHandle)
{
    SimNode& node = AddNode(3);
    // The node stays in the catalogue and only its server is down. The connection therefore fails
    // with 119632, unlike node 7 below, which the catalogue does not list.
    node.server->down();
    ConnectHost();
    EXPECT_EQ(Monitor(3, {1}), 119632);
    std::shared_ptr<QdapiObject> obj = Mgr().FindQdapi(3);
    ASSERT_TRUE(obj);
    EXPECT_EQ(Mgr().FindQdapi(3), obj) << "later calls get the same object";
    EXPECT_NE(WorkerOf(3), nullptr) << "placed on a worker, which keeps trying";
    // One query covers Monitor and both lookups: an object is kept even when its connection
    // failed.
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 1u);
    EXPECT_EQ(Monitor(7, {1}), qdsim::kCcNotFound);
}

TEST_F(DnMgr, LastDisconnectDropsEveryConnectionAndTheNextCallStartsAgain)
{
    for (uint32 id : {1u, 2u, 3u})
        AddNode(id);
    ConnectHost();
    // The second connect adds a reference, so the first disconnect below must leave the nodes'
    // connections open.
    ConnectHost();
    for (uint32 id : {1u, 2u, 3u})
        ASSERT_EQ(Monitor(id, {1}), 0);
    // Keeps the object alive past the drop, so that its state can be looked at after the manager
    // has let go of it.
    std::shared_ptr<QdapiObject> held = Registered(2);
    ASSERT_EQ(nt3_disconnect(), 0);
    EXPECT_EQ(Node(2).server->connectionCount(), 1) << "one reference left";
    ASSERT_EQ(nt3_disconnect(), 0);
    // The nodes see the closes on their own threads, a moment later.
    for (uint32 id : {1u, 2u, 3u})
        EXPECT_TRUE(cctest::WaitConnections(*Node(id).server, 0)) << id;
    EXPECT_FALSE(AnyWorkerRunning());
    EXPECT_EQ(Registered(2), nullptr);
    {
        // A holder of a dropped object finds it closed.
        std::shared_lock<std::shared_mutex> lock(held->mtx);
        EXPECT_EQ(held->handle, nullptr);
    }
    EXPECT_EQ(Monitor(2, {1}), 117804);

    ConnectHost();
    ASSERT_EQ(Monitor(2, {1}), 0);
    EXPECT_EQ(Node(2).server->connectionCount(), 1);
    // Three queries for the first uses and one for node 2 after the reconnect, since its object
    // was dropped with the others.
    EXPECT_EQ(host_->server().requestCount(kQueryDataNode), 4u);
    EXPECT_TRUE(AnyWorkerRunning());
}

TEST(DnWorkers, CountsPeriodAndSeat)
{
    qd3::api::Impl& impl = qd3::api::GetImpl();
    // The worker count is held within 1 to 128: 0 and -3 become 1, and 200 becomes 128.
    EXPECT_EQ(ThreadQdapi(impl, 0).list_binds.size(), 1u);
    EXPECT_EQ(ThreadQdapi(impl, -3).list_binds.size(), 1u);
    EXPECT_EQ(ThreadQdapi(impl, 128).list_binds.size(), 128u);
    EXPECT_EQ(ThreadQdapi(impl, 200).list_binds.size(), 128u);

    ThreadQdapi workers(impl, 3);
    EXPECT_EQ(workers.check_interval.load(), 5u);
    // A period of 0 is raised to 1 second.
    workers.SetCheck(0);
    EXPECT_EQ(workers.check_interval.load(), 1u);
    workers.SetCheck(7);
    EXPECT_EQ(workers.check_interval.load(), 7u);

    // Workers holding 2, 1 and 1: the first with strictly fewest wins.
    const size_t loads[] = {2, 1, 1};
    std::vector<BindQdapi*> binds;
    size_t i = 0;
    for (auto& b : workers.list_binds) {
        for (size_t k = 0; k < loads[i]; ++k)
            b->list_obj.push_back(std::make_shared<QdapiObject>(qd3::api::QdSrvInfo()));
        binds.push_back(b.get());
        ++i;
    }
    // Workers 1 and 2 tie at one object each, and the earlier one wins. Once worker 0 is emptied
    // the loads are 0, 1, 1 and the choice moves to it.
    EXPECT_EQ(workers.Seat(), binds[1]);
    binds[0]->list_obj.clear();
    EXPECT_EQ(workers.Seat(), binds[0]);
}

}  // namespace
