// What data nodes say about themselves through qdTarnAPI, against simulated
// data nodes listed in the simulated config centre's catalogue: clients and
// sockets, settings, host/backup status, the REST settings sent to every
// node and the archive capacity of every node.
// ctest-label: sim
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TarnAPI.h"
#include "dn_mgr_fixture.h"
#include "sim/sim_dn_utility.h"

using namespace dnmgr;

namespace {

// Expected when the count passed in is too small: a client array of size 0, or 99 socket slots.
const int32 kTooSmall = 117833;
const int32 kNotConnected = 119632;

// InfoNode starts a server, lets a DnUtility answer the information commands on it and enters the
// node in the simulated catalogue. Tests then change the returned DnUtility to decide what the
// node reports.
class DnInfo : public DnMgr {
protected:
    // A catalogue node that also answers the information commands.
    qdsim::DnUtility& InfoNode(uint32 id, const std::string& address = "127.0.0.1")
    {
        nodes_[id] = std::make_unique<SimNode>();
        // The server has to exist first, because the utility installs its handlers on it and the
        // catalogue entry below takes its port.
        utility_[id] = std::make_shared<qdsim::DnUtility>();
        utility_[id]->install(*nodes_[id]->server);
        qd3::C3DataNode n;
        n.nID = id;
        n.strName = "dn" + std::to_string(id);
        n.strAddress = address;
        n.nPort = nodes_[id]->server->port();
        host_->addDataNode(n);
        return *utility_[id];
    }
    qdsim::SimServer& Server(uint32 id) { return *nodes_.at(id)->server; }

    // Shared ownership keeps each utility at one address, so references returned by InfoNode stay
    // valid while further nodes are added.
    std::map<uint32, std::shared_ptr<qdsim::DnUtility>> utility_;
};

TEST_F(DnInfo, ClientsAndTheirSockets)
{
    qdsim::DnUtility& u = InfoNode(3);
    std::vector<int32_t> full(100);
    for (int i = 0; i < 100; ++i)
        full[i] = 1000 + i;
    u.clients = {{0x0100007f, "aa:bb", {5, 6}}, {0x0200007f, "cc:dd", full}, {0x0300007f, "ee:ff", {}}};
    ConnectHost();

    int32 num = -1;
    EXPECT_EQ(ut3_get_all_client_num(3, &num), 0);
    EXPECT_EQ(num, 3);

    std::vector<QD3ClientConnInfo> info(10);
    // The pattern marks entries the call leaves alone: with three clients, entries 3 to 9 must
    // still read 0xABABABAB.
    std::memset(info.data(), 0xAB, info.size() * sizeof(QD3ClientConnInfo));
    int32 size = 10;
    ASSERT_EQ(ut3_get_all_client_info(3, info.data(), &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(info[0].nClientIp, 0x0100007fu);
    EXPECT_STREQ(info[0].szMac, "aa:bb");
    EXPECT_EQ(info[0].nSocketNum, 2);
    EXPECT_EQ(info[0].nSocket[1], 6);
    EXPECT_EQ(info[1].nSocketNum, 100);
    EXPECT_EQ(info[1].nSocket[99], 1099);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(info[i].nClientIp, 0xABABABABu) << i;

    // The size is both input and output. The previous call left 3 in it, so it is set again before
    // each use.
    size = 0;
    EXPECT_EQ(ut3_get_all_client_info(3, info.data(), &size), kTooSmall);

    std::vector<int> sockets(100, -1);
    int32 count = 99;
    // The request count is taken before the call and compared after it, which shows that 99 slots
    // are refused without asking the node, although this client has only two sockets.
    const size_t asked = Server(3).requestCount(qdsim::kDnCmdClientSockets);
    EXPECT_EQ(ut3_get_client_sockets(3, "aa:bb", sockets.data(), &count), kTooSmall);
    EXPECT_EQ(Server(3).requestCount(qdsim::kDnCmdClientSockets), asked);
    count = 100;
    ASSERT_EQ(ut3_get_client_sockets(3, "aa:bb", sockets.data(), &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(sockets[0], 5);
}

TEST_F(DnInfo, SocketSettingsAndStatus)
{
    qdsim::DnUtility& u = InfoNode(4, "127.0.0.1/127.0.0.1");
    u.sockets[7] = {100, 200, 300, "operator"};
    u.cfg.port = 5000;
    u.cfg.archFileNum = 12;
    u.cfg.discardFuture = true;
    // This value needs more than 32 bits, so a time cut short on the way would fail the comparison
    // below.
    u.cfg.machineTimeMs = 1700000000123;
    u.cfg.version = "v9.1";
    ConnectHost();

    QD3SocketNetInfo s;
    ASSERT_EQ(ut3_get_socket_net_info(4, 7, &s), 0);
    EXPECT_EQ(s.nSocket, 7);
    EXPECT_EQ(s.nPackageRecvNum, 200);
    EXPECT_STREQ(s.szUserName, "operator");
    // Only socket 7 was set up, so asking for 8 brings back the node's own error code.
    EXPECT_EQ(ut3_get_socket_net_info(4, 8, &s), qdsim::kDnErrNoSuchSocket);

    QD3DataNodeCfg cfg;
    ASSERT_EQ(ut3_get_datanode_cfg(4, &cfg), 0);
    EXPECT_EQ(cfg.nPort, 5000);
    EXPECT_EQ(cfg.nArchFileNum, 12);
    EXPECT_TRUE(cfg.bDiscardFutureData);
    EXPECT_EQ(cfg.nMachineTimeMs, 1700000000123);
    EXPECT_STREQ(cfg.szQDVersion, "v9.1");

    QD3DataNodeStatus st;
    ASSERT_EQ(ut3_get_datanode_status(4, &st), 0);
    EXPECT_STREQ(st.szHostIP, "127.0.0.1/127.0.0.1");
    EXPECT_EQ(st.nHostStatus, QD3_RY_STATUS_ACTIVE);
}

TEST_F(DnInfo, NodesUnknownOrNotConnected)
{
    InfoNode(5);
    ConnectHost();
    int32 num = -1;
    // Not in the catalogue: the catalogue's code from preprocessing.
    EXPECT_EQ(ut3_get_all_client_num(9, &num), qdsim::kCcNotFound);
    // The output is cleared even though the call fails: num went in as -1.
    EXPECT_EQ(num, 0);

    // The node stays in the catalogue and only its server stops, so the failure comes from the
    // connection, not from the lookup.
    Server(5).down();
    QD3DataNodeCfg cfg;
    std::memset(&cfg, 0xAB, sizeof(cfg));
    EXPECT_EQ(ut3_get_datanode_cfg(5, &cfg), kNotConnected);
    EXPECT_EQ(cfg.nPort, 0);  // cleared before the call
}

TEST_F(DnInfo, RestSettingsGoToEveryNodeInIdOrder)
{
    InfoNode(2);
    InfoNode(1);
    InfoNode(3);
    ConnectHost();
    // Node 2 lies between the other two in id order. Node 3 still receiving its request shows that
    // an unreachable node does not end the round.
    Server(2).down();
    QDRestCfg cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    std::strcpy(cfg.szPort, "6379");
    // A code of its own for node 3 tells its answer apart from the failure of node 2.
    Server(3).injectResult(qdsim::kDnCmdForwarding, 117555);
    EXPECT_EQ(ut3_send_rest_info(cfg), 117555);  // the last node's code
    EXPECT_EQ(Server(1).requestCount(qdsim::kDnCmdForwarding), 1u);
    EXPECT_EQ(Server(3).requestCount(qdsim::kDnCmdForwarding), 1u);
    EXPECT_LT(Server(1).requests(qdsim::kDnCmdForwarding)[0].seq, Server(3).requests(qdsim::kDnCmdForwarding)[0].seq);
}

TEST_F(DnInfo, RestSettingsWithoutNodes)
{
    ConnectHost();
    QDRestCfg cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    EXPECT_EQ(ut3_send_rest_info(cfg), 0);
}

TEST_F(DnInfo, CapacityOfEveryNode)
{
    // Connecting before any node is added lets the first call meet an empty catalogue. The nodes
    // added afterwards are found by the next call without connecting again.
    ConnectHost();
    int32 n = -1;
    QD3Capacity* recs = nullptr;
    int32* codes = nullptr;
    EXPECT_EQ(ut3_get_capacity(&n, &recs, &codes), 117928);  // empty catalogue

    InfoNode(1).capacity.arcFileNum = 42;
    InfoNode(2);
    // A refusal comes with the record's room, as a real node sends it.
    Server(2).setHandler(qdsim::kDnCmdCapacity, [](const qdsim::Request&) {
        return qdsim::ByteWriter().i32(117444).u32(0).i64(0).i64(0).i64(0).take();
    });
    // One node answers and one refuses: the call returns a partial code, yet both nodes have an
    // entry, and codes tells which one failed.
    ASSERT_EQ(ut3_get_capacity(&n, &recs, &codes), 117803);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(recs[0].nServerId, 1u);
    EXPECT_EQ(recs[0].nArcfileNum, 42);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 117444);
    // The arrays of the first call passed back in.
    EXPECT_EQ(ut3_get_capacity(&n, &recs, &codes), 119501);
    ut3_free_capacity();
    // The free call takes no arguments and so cannot reset these pointers. Left non-null, they
    // would get the next call refused for that reason instead of for its null count.
    recs = nullptr;
    codes = nullptr;
    EXPECT_EQ(ut3_get_capacity(nullptr, &recs, &codes), 119501);
    ut3_free_capacity();
}

}  // namespace
