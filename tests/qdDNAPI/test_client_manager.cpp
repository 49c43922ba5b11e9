// Client manager and request exchange against simulated data nodes: connect
// and disconnect with host and backup, the registry, the side each exchange
// function picks, the tag-type cache and the redundancy queries.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GlobalManager.h"
#include "qdAPICommon.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

const int32 kProbe = 212;  // any command; the nodes answer it with their mark

// One simulated node. The store's handlers are installed in the server, so tags added later
// through store change what sim answers. Move-only because of the unique_ptr.
struct Node {
    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnStore> store;
};

// A data node with a store and a probe handler that answers 0 and a mark
// byte telling which node replied.
Node makeNode(const std::string& ip, uint8_t mark)
{
    Node n;
    n.sim = SimServer::dataNode(ip);
    n.store = std::make_shared<DnStore>();
    n.store->install(*n.sim);
    // The reply is 5 bytes, a 4-byte code and the mark, which is why the tests check len 5 and
    // read reply[4]. The mark is captured by value because the handler outlives this function.
    n.sim->setHandler(kProbe, [mark](const Request&) { return Reply(ByteWriter().i32(0).u8(mark).take()); });
    return n;
}

// Gets the record through the registry as a call would. The returned reference keeps the record
// usable while the test reads its fields; a temporary one lasts to the end of the statement.
ServerRef recordOf(QDHANDLE h)
{
    ServerRef server;
    EXPECT_EQ(get_global_var()->acquire_server(h, server), 0);
    return server;
}

// Waits until a node holds exactly n connections.
bool waitConnectionCount(const SimServer& sim, int n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count must match exactly, and it is polled because the node may notice a closed
    // connection some time after the client call returns.
    while (sim.connectionCount() != n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<char> probeRequest()
{
    Bytes b = ByteWriter().dnHead(kProbe, 10).take();
    return std::vector<char>(b.begin(), b.end());
}

TEST(ClientConnect, ArgumentErrorsLeaveTheHandleAlone)
{
    // An arbitrary value that is only compared, never used as a handle. Finding it unchanged shows
    // that the argument checks return before the output is written.
    QDHANDLE sentinel = reinterpret_cast<QDHANDLE>(0x1234);
    // A missing handle pointer gives 119501, a timeout of 0 or less 119544, an empty or null
    // address 119504 and a name that does not resolve 110361.
    struct Case {
        const char* ip;
        bool nullHandle;
        int32 timeout;
        int32 expected;
    } cases[] = {
        {"127.0.0.1", true, 5, 119501},
        {"127.0.0.1", false, 0, 119544},
        {"127.0.0.1", false, -1, 119544},
        {"", false, 5, 119504},
        {nullptr, false, 5, 119504},
        {"no-such-host.invalid", false, 5, 110361},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip ? c.ip : "(null)");
        QDHANDLE h = sentinel;
        EXPECT_EQ(nt_connect(c.ip, 1, nullptr, 0, c.nullHandle ? nullptr : &h, c.timeout), c.expected);
        EXPECT_EQ(h, sentinel);
    }

    // From the connect step on, a failure leaves a null handle.
    auto down = SimServer::dataNode("127.0.0.1");
    // Taking the port of a node that did run and then stopping it gives an address that resolves
    // but accepts nothing, so the connect step itself fails.
    uint16_t port = down->port();
    down->down();
    QDHANDLE h = sentinel;
    EXPECT_NE(nt_connect("127.0.0.1", port, nullptr, 0, &h, 2), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(get_global_var()->server_count(), 0u);
}

TEST(ClientConnect, HostNameIsResolved)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("localhost", host.sim->port(), "", 0, &h, 5), 0);
    ServerRef rec = recordOf(h);
    EXPECT_EQ(rec->strHostIP, "127.0.0.1");
    EXPECT_FALSE(rec->bEnableRy.load()) << "an empty backup text means no backup";
    EXPECT_EQ(rec->hBackUpServer.load(), nullptr);
    EXPECT_EQ(rec->nTimeOut.load(), 10);
    EXPECT_EQ(host.sim->requestCount(kDnCmdQueryHeartBeat), 0u) << "no status query without a backup";
    EXPECT_EQ(nt_disconnect(h), 0);
}

TEST(ClientConnect, ReferenceCountedHandles)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h1 = nullptr, h2 = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h1, 5), 0);
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h2, 5), 0);
    // Both connects name the same address and port, so they share one record and one handle, and
    // the count rises to 2. Each connect therefore needs its own disconnect.
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(recordOf(h1)->m_nRefCnt, 2);
    // The second connect kept the record's healthy connection and closed its own.
    EXPECT_TRUE(waitConnectionCount(*host.sim, 1));

    // The count goes 2, 1, 0. The handle stays valid after the first call and is unknown after the
    // second, when the connection closes too; a third call is refused instead of counting below
    // zero.
    EXPECT_EQ(nt_disconnect(h1), 0);
    EXPECT_EQ(verify_serverID(h1), 0);
    EXPECT_EQ(nt_disconnect(h1), 0);
    EXPECT_EQ(verify_serverID(h1), 119502);
    EXPECT_TRUE(waitConnectionCount(*host.sim, 0));
    EXPECT_EQ(nt_disconnect(h1), 119502);
    EXPECT_EQ(nt_disconnect(nullptr), 119502);

    // A new record never answers to the old handle.
    QDHANDLE h3 = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h3, 5), 0);
    EXPECT_NE(h3, h1);
    EXPECT_EQ(verify_serverID(h1), 119502);
    EXPECT_EQ(nt_disconnect(h3), 0);
}

TEST(ClientConnect, NodesOnOneAddressWithDifferentPortsStaySeparate)
{
    Node a = makeNode("127.0.0.3", 1);
    Node b = makeNode("127.0.0.3", 2);
    // The same tag id has a different type on each node. A cache shared by address or by id alone
    // would return the first type for both.
    a.store->addTag(7, QD_TAG_TYPE_INT32);
    b.store->addTag(7, QD_TAG_TYPE_STRING);
    QDHANDLE ha = nullptr, hb = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.3", a.sim->port(), nullptr, 0, &ha, 5), 0);
    ASSERT_EQ(nt_connect("127.0.0.3", b.sim->port(), nullptr, 0, &hb, 5), 0);
    EXPECT_NE(ha, hb);

    uint8 ta = 99, tb = 99;
    uint16 timeout = 5;
    EXPECT_EQ(get_global_var()->get_tag_type(ha, 7, ta, timeout), 0);
    EXPECT_EQ(get_global_var()->get_tag_type(hb, 7, tb, timeout), 0);
    EXPECT_EQ(ta, QD_TAG_TYPE_INT32);
    EXPECT_EQ(tb, QD_TAG_TYPE_STRING);
    EXPECT_EQ(a.sim->requestCount(kDnCmdQueryPointType), 1u);
    EXPECT_EQ(b.sim->requestCount(kDnCmdQueryPointType), 1u);

    EXPECT_EQ(nt_disconnect(ha), 0);
    EXPECT_EQ(verify_serverID(hb), 0) << "closing one node leaves the other";
    EXPECT_EQ(nt_disconnect(hb), 0);
}

TEST(ClientConnect, ActiveSideAtConnect)
{
    // Host reachable and active: asked once, host active.
    {
        Node host = makeNode("127.0.0.1", 1), backup = makeNode("127.0.0.2", 2);
        QDHANDLE h = nullptr;
        ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), "127.0.0.2", backup.sim->port(), &h, 5), 0);
        ServerRef rec = recordOf(h);
        EXPECT_TRUE(rec->bEnableRy.load());
        EXPECT_TRUE(rec->bHostSrvActive.load());
        EXPECT_EQ(host.sim->requestCount(kDnCmdQueryHeartBeat), 1u);
        EXPECT_EQ(backup.sim->requestCount(kDnCmdQueryHeartBeat), 0u);
        EXPECT_EQ(nt_disconnect(h), 0);
    }
    // Host reports itself inactive: the backup is taken without asking it.
    {
        Node host = makeNode("127.0.0.1", 1), backup = makeNode("127.0.0.2", 2);
        host.sim->setRedundancyActive(false);
        QDHANDLE h = nullptr;
        ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), "127.0.0.2", backup.sim->port(), &h, 5), 0);
        EXPECT_FALSE(recordOf(h)->bHostSrvActive.load());
        EXPECT_EQ(backup.sim->requestCount(kDnCmdQueryHeartBeat), 0u);
        EXPECT_EQ(nt_disconnect(h), 0);
    }
    // Host down, backup up: connected through the backup alone.
    {
        Node host = makeNode("127.0.0.1", 1), backup = makeNode("127.0.0.2", 2);
        // Stopped before the connect, so the record has no host connection and hServer stays null.
        // With only one side reachable there is nothing to choose, and no status query reaches the
        // backup either.
        host.sim->down();
        QDHANDLE h = nullptr;
        ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), "127.0.0.2", backup.sim->port(), &h, 5), 0);
        ServerRef rec = recordOf(h);
        EXPECT_EQ(rec->hServer.load(), nullptr);
        EXPECT_NE(rec->hBackUpServer.load(), nullptr);
        EXPECT_FALSE(rec->bHostSrvActive.load());
        EXPECT_EQ(backup.sim->requestCount(kDnCmdQueryHeartBeat), 0u);

        std::vector<char> req = probeRequest();
        char* reply = nullptr;
        int32 len = 0;
        ASSERT_EQ(ApiRySendRecv(rec.get(), req.data(), (int32)req.size(), &reply, &len, 5), 0);
        ASSERT_EQ(len, 5);
        EXPECT_EQ(reply[4], 2);
        // The reply buffer belongs to the caller, which hands it back through netclient_free.
        netclient_free(reply);
        EXPECT_EQ(nt_disconnect(h), 0);
    }
    // Both down: the host's failure is the result.
    {
        Node host = makeNode("127.0.0.1", 1), backup = makeNode("127.0.0.2", 2);
        host.sim->down();
        backup.sim->down();
        QDHANDLE h = reinterpret_cast<QDHANDLE>(0x1);
        EXPECT_EQ(nt_connect("127.0.0.1", host.sim->port(), "127.0.0.2", backup.sim->port(), &h, 2),
                  QD_NET_ERR_REFUSED);
        EXPECT_EQ(h, nullptr);
    }
}

// Which node sees a request of each exchange function, and in which order,
// for redundancy off/on and the host active/inactive.
TEST(ClientExchange, SideSelectionTable)
{
    using Fn = int32 (*)(ServerIDInfo*, const char*, int32, char**, int32*, int32);
    // replies is false for the function that returns without an answer; its case is checked by
    // what arrives at the node.
    struct FnCase {
        const char* name;
        Fn fn;
        bool replies;
    } fns[] = {
        {"ApiRySendRecv", ApiRySendRecv, true},
        {"ApiRySendNoRecv", ApiRySendNoRecv, false},
        {"ApiRySendRecvHostAndBackup", ApiRySendRecvHostAndBackup, true},
        {"ApiSendRecv", ApiSendRecv, true},
    };
    for (bool redundant : {false, true}) {
        for (bool hostActive : {true, false}) {
            // New nodes for each of the four combinations, so neither connections nor the activity
            // flag carry over. The activity must be set before nt_connect, which asks the host for
            // it.
            Node host = makeNode("127.0.0.1", 1), backup = makeNode("127.0.0.2", 2);
            host.sim->setRedundancyActive(hostActive);
            QDHANDLE h = nullptr;
            ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), redundant ? "127.0.0.2" : nullptr,
                                 backup.sim->port(), &h, 5),
                      0);
            ServerRef rec = recordOf(h);
            // Without a backup nothing asks for the status, so the flag is set by hand. It must
            // not steer a request: single with the host marked inactive still expects "host".
            if (!redundant)
                rec->bHostSrvActive.store(hostActive);  // ignored without redundancy
            ASSERT_EQ(rec->bHostSrvActive.load(), hostActive);

            const bool backupActive = redundant && !hostActive;
            for (const FnCase& f : fns) {
                SCOPED_TRACE(std::string(f.name) + (redundant ? " redundant" : " single") +
                             (hostActive ? " host-active" : " host-inactive"));
                // The requests of the function tested before would otherwise be counted in this
                // one's order.
                host.sim->clearLog();
                backup.sim->clearLog();

                std::vector<std::string> expected;
                char expectedMark = 0;
                // ApiSendRecv goes to the host whatever the flags say. The function for both nodes
                // asks the inactive one first and the active one last: with the host active the
                // order is backup, host and the mark is 1. The others go to the active side alone.
                if (f.fn == ApiSendRecv) {
                    expected = {"host"};
                    expectedMark = 1;
                } else if (f.fn == ApiRySendRecvHostAndBackup && redundant) {
                    expected = backupActive ? std::vector<std::string>{"host", "backup"}
                                            : std::vector<std::string>{"backup", "host"};
                    expectedMark = backupActive ? 2 : 1;
                } else {
                    expected = {backupActive ? "backup" : "host"};
                    expectedMark = backupActive ? 2 : 1;
                }

                std::vector<char> req = probeRequest();
                char* reply = nullptr;
                int32 len = 0;
                ASSERT_EQ(f.fn(rec.get(), req.data(), (int32)req.size(), &reply, &len, 5), 0);
                if (f.replies) {
                    ASSERT_EQ(len, 5);
                    EXPECT_EQ(reply[4], expectedMark) << "the active side's reply reaches the caller";
                    netclient_free(reply);
                } else {
                    // The send may return before the node has read the request, so wait for it at
                    // the node; the logs read below could still be empty otherwise.
                    SimServer& target = expected[0] == "host" ? *host.sim : *backup.sim;
                    ASSERT_TRUE(target.waitForRequests(1, kProbe));
                }

                std::vector<Request> all = host.sim->requests(kProbe);
                for (const Request& r : backup.sim->requests(kProbe))
                    all.push_back(r);
                // seq orders requests across both nodes, so sorting the joined lists restores the
                // real order of arrival. Comparing the complete list also catches a request sent
                // to a node that should get none.
                std::sort(all.begin(), all.end(),
                          [](const Request& a, const Request& b) { return a.seq < b.seq; });
                std::vector<std::string> seen;
                for (const Request& r : all)
                    seen.push_back(r.instance == host.sim->instance() ? "host" : "backup");
                EXPECT_EQ(seen, expected);
                for (const Request& r : all)
                    EXPECT_EQ(r.raw, Bytes(req.begin(), req.end()));
            }
            EXPECT_EQ(nt_disconnect(h), 0);
        }
    }
}

TEST(ClientExchange, InactiveSideFailureIsIgnored)
{
    Node host = makeNode("127.0.0.1", 1), backup = makeNode("127.0.0.2", 2);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), "127.0.0.2", backup.sim->port(), &h, 5), 0);
    ServerRef rec = recordOf(h);
    // Stopped after the connect: the record still counts as redundant with the host active, and
    // the exchange fails on the backup before it reaches the host.
    backup.sim->down();

    std::vector<char> req = probeRequest();
    char* reply = nullptr;
    int32 len = 0;
    EXPECT_EQ(ApiRySendRecvHostAndBackup(rec.get(), req.data(), (int32)req.size(), &reply, &len, 5), 0);
    ASSERT_EQ(len, 5);
    EXPECT_EQ(reply[4], 1);
    netclient_free(reply);

    // The active side's failure is the caller's result.
    host.sim->shapeReplies(kProbe, Shape::Close);
    reply = nullptr;
    EXPECT_EQ(VerifyNetError(ApiRySendRecvHostAndBackup(rec.get(), req.data(), (int32)req.size(), &reply, &len, 5)),
              true);
    EXPECT_EQ(nt_disconnect(h), 0);
}

TEST(ClientExchange, ReceiveFourBytes)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);
    HSERVER hs = recordOf(h)->hServer.load();
    std::vector<char> req = probeRequest();

    host.sim->setHandler(kProbe, [](const Request&) { return Reply(ByteWriter().i32(119777).take()); });
    // Send and receive are paired by hand: each request puts exactly one reply on the connection
    // for the call that follows to take.
    ASSERT_EQ(netclient_send(hs, req.data(), (int32)req.size(), 5), 0);
    EXPECT_EQ(qdapi_receive_4bytes(hs, 5), 119777);

    // One byte more than the result code must be an error, 119613, even though the code itself
    // reads 0.
    host.sim->setHandler(kProbe, [](const Request&) { return Reply(ByteWriter().i32(0).u8(1).take()); });
    ASSERT_EQ(netclient_send(hs, req.data(), (int32)req.size(), 5), 0);
    EXPECT_EQ(qdapi_receive_4bytes(hs, 5), 119613);

    // These two run without a request in flight, so they must be refused by the argument check and
    // not wait for data.
    EXPECT_EQ(qdapi_receive_4bytes(nullptr, 5), 119501);
    EXPECT_EQ(qdapi_receive_4bytes(hs, 0), 119544);
    EXPECT_EQ(nt_disconnect(h), 0);
}

TEST(ClientTagTypeCache, LookupCachesAndChecksReplies)
{
    Node host = makeNode("127.0.0.1", 1);
    host.store->addTag(5, QD_TAG_TYPE_FLOAT64);
    host.store->addTag(6, QD_TAG_TYPE_INT8);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);
    QDAPICommon* m = get_global_var();
    uint16 timeout = 7;
    uint8 type = 0;

    ASSERT_EQ(m->get_tag_type(h, 5, type, timeout), 0);
    EXPECT_EQ(type, QD_TAG_TYPE_FLOAT64);
    ASSERT_EQ(m->get_tag_type(h, 5, type, timeout), 0);
    EXPECT_EQ(host.sim->requestCount(kDnCmdQueryPointType), 1u) << "the second lookup is answered from the cache";
    Request r = host.sim->requests(kDnCmdQueryPointType)[0];
    // All fields are little-endian: 4 bytes of timeout (7), 2 of command (0x11) and 4 of tag id
    // (5).
    EXPECT_EQ(r.raw, (Bytes{0x07, 0x00, 0x00, 0x00, 0x11, 0x00, 0x05, 0x00, 0x00, 0x00}));

    EXPECT_EQ(m->get_tag_type(h, 0, type, timeout), 119512);
    uint16 zero = 0;
    EXPECT_EQ(m->get_tag_type(h, 6, type, zero), 119544);
    EXPECT_EQ(m->get_tag_type(nullptr, 6, type, timeout), 119502);
    EXPECT_EQ(m->get_tag_type(h, 99, type, timeout), kDnErrTagNotFound);

    // Truncated replies; n is the number of bytes left. Four bytes hold a complete code 0 but no
    // type, and that must not pass as success.
    struct Spoiled {
        Shape shape;
        size_t n;
        int32 expected;
    } spoiled[] = {
        {Shape::Short, 3, 116201},  // shorter than the result code
        {Shape::Short, 4, 116201},  // code 0 without the type
    };
    for (const Spoiled& s : spoiled) {
        host.sim->shapeReplies(kDnCmdQueryPointType, s.shape, 1, s.n);
        EXPECT_EQ(m->get_tag_type(h, 6, type, timeout), s.expected);
    }
    host.sim->injectResult(kDnCmdQueryPointType, 119888);
    EXPECT_EQ(m->get_tag_type(h, 6, type, timeout), 119888);
    // The right type arrives after the failed lookups of the same tag, so none of them left an
    // entry in the cache.
    ASSERT_EQ(m->get_tag_type(h, 6, type, timeout), 0);
    EXPECT_EQ(type, QD_TAG_TYPE_INT8);

    // set and erase work on the cache only.
    EXPECT_EQ(m->set_tag_type(h, 5, QD_TAG_TYPE_BLOB), 0);
    // The cached BLOB now contradicts the node's FLOAT64. The first lookup returns BLOB without a
    // request; after the erase the second one asks the node, which accounts for the single extra
    // request.
    size_t before = host.sim->requestCount(kDnCmdQueryPointType);
    ASSERT_EQ(m->get_tag_type(h, 5, type, timeout), 0);
    EXPECT_EQ(type, QD_TAG_TYPE_BLOB);
    EXPECT_EQ(m->erase_tag_type(h, 5), 0);
    ASSERT_EQ(m->get_tag_type(h, 5, type, timeout), 0);
    EXPECT_EQ(type, QD_TAG_TYPE_FLOAT64);
    EXPECT_EQ(host.sim->requestCount(kDnCmdQueryPointType), before + 1);
    EXPECT_EQ(m->set_tag_type(h, 0, 1), 119512);
    EXPECT_EQ(m->erase_tag_type(h, 0), 119512);
    EXPECT_EQ(nt_disconnect(h), 0);
    EXPECT_EQ(m->set_tag_type(h, 5, 1), 119502);
}

TEST(ClientTagTypeCache, RecordChecksLookUpTheType)
{
    Node host = makeNode("127.0.0.1", 1);
    host.store->addTag(1, QD_TAG_TYPE_INT32);
    host.store->addTag(2, QD_TAG_TYPE_STRING);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);

    char text[1000] = "v";
    // Builds a record with a time and a string value; the numeric tag is given length 0 and no
    // buffer, since its value needs neither.
    auto rec = [&](int32 sec, int16 ms, uint16 len, char* buf) {
        QDRecord r{};
        r.nSec = sec;
        r.nMsec = ms;
        r.value.strBlob.nLenBuf = len;
        r.value.strBlob.pBuf = buf;
        return r;
    };
    // One record is judged by both checks, which differ for string tags. Saving accepts lengths 1
    // and 1000 but gives 119547 for 0 and 1001; an archive query wants at least 1000, so 1 and 5
    // give 119547. With a null buffer, length 5 gives the archive check's length error first, and
    // 1000 gives 119501.
    struct Case {
        QDHANDLE h;
        uint32 id;
        uint16 timeout;
        QDRecord r;
        int32 save;
        int32 archive;
    } cases[] = {
        {nullptr, 1, 5, rec(100, 0, 0, nullptr), 119501, 119501},
        {h, 0, 5, rec(100, 0, 0, nullptr), 119512, 119512},
        {h, 1, 0, rec(100, 0, 0, nullptr), 119544, 119544},
        {h, 1, 5, rec(0, 0, 0, nullptr), 119542, 119542},
        {h, 1, 5, rec(100, 1000, 0, nullptr), 119542, 119542},
        {h, 1, 5, rec(100, 0, 0, nullptr), 0, 0},
        {h, 9, 5, rec(100, 0, 0, nullptr), kDnErrTagNotFound, kDnErrTagNotFound},
        {h, 2, 5, rec(100, 0, 1, text), 0, 119547},
        {h, 2, 5, rec(100, 0, 1000, text), 0, 0},
        {h, 2, 5, rec(100, 0, 1001, text), 119547, 0},
        {h, 2, 5, rec(100, 0, 0, text), 119547, 119547},
        {h, 2, 5, rec(100, 0, 5, nullptr), 119501, 119547},
        {h, 2, 5, rec(100, 0, 1000, nullptr), 119501, 119501},
    };
    int i = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(i++);
        // Both checks take the timeout by reference, so it is set again from the case before the
        // second call.
        uint16 t = c.timeout;
        EXPECT_EQ(verify_save_snapshot_record(c.h, c.id, c.r, t), c.save);
        t = c.timeout;
        EXPECT_EQ(verify_query_archive_record(c.h, c.id, c.r, t), c.archive);
    }
    EXPECT_EQ(nt_disconnect(h), 0);
}

TEST(ClientQueryChecks, ConditionChecksWithALiveHandle)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);

    QueryTagPropItem items[2];
    memset(items, 0, sizeof(items));
    items[0].nPropItemID = 4;
    strcpy(items[0].szValue, "a*");
    items[1].nPropItemID = 9;
    items[1].nRelation = 6;
    int32 num = 0;
    QDHANDLE iter = nullptr;

    EXPECT_EQ(verify_param_query_tag_num(h, items, 2, 9, &num), 0);
    EXPECT_EQ(verify_param_query_tag_num(h, items, 0, 9, &num), 0) << "no condition is allowed here";
    EXPECT_EQ(verify_param_query_tag_num(h, nullptr, 2, 9, &num), 119501);
    // Only two items exist, so a count of 101 must be refused before the items are read.
    EXPECT_EQ(verify_param_query_tag_num(h, items, 101, 9, &num), 119554);
    EXPECT_EQ(verify_param_query_tag_num(h, items, 2, 9, nullptr), 119501);
    // The last argument is the highest property id allowed: item id 9 passes with 9 and fails with
    // 8.
    EXPECT_EQ(verify_param_query_tag_num(h, items, 2, 8, &num), 119551);
    // Relation 6 passes and 7 is out of range; it is put back so that the next failure can only
    // come from the text.
    items[1].nRelation = 7;
    EXPECT_EQ(verify_param_query_tag_num(h, items, 2, 9, &num), 119552);
    items[1].nRelation = 6;
    // Fills the field to its last byte, leaving no terminator, which gives 119553 here.
    memset(items[1].szValue, 'v', sizeof(items[1].szValue));
    EXPECT_EQ(verify_param_query_tag_num(h, items, 2, 9, &num), 119553);

    // This check takes the same unterminated text and ends it itself, by writing a zero into the
    // caller's item. It also differs in needing at least one condition: a count of 0 gives 119554.
    EXPECT_EQ(VerifyTagCondQueryParam(h, items, 2, &iter, 9), 0);
    EXPECT_EQ(items[1].szValue[31], '\0');
    EXPECT_EQ(VerifyTagCondQueryParam(h, items, 0, &iter, 9), 119554);
    EXPECT_EQ(VerifyTagCondQueryParam(h, items, 2, nullptr, 9), 119501);
    EXPECT_EQ(nt_disconnect(h), 0);
}

TEST(ClientRedundancyQueries, StatusAndEnabledReplies)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);
    HSERVER hs = recordOf(h)->hServer.load();

    // Status 0 means the node is active and 1 that it is not; -1 is neither, so an output left
    // unwritten shows.
    int32 status = -1;
    EXPECT_EQ(QDAPICommon::QueryRyStatus(hs, &status, 5), 0);
    EXPECT_EQ(status, 0);
    host.sim->setRedundancyActive(false);
    EXPECT_EQ(QDAPICommon::QueryRyStatus(hs, &status, 5), 0);
    EXPECT_EQ(status, 1);
    Request r = host.sim->requests(kDnCmdQueryHeartBeat).back();
    EXPECT_EQ(r.raw, (Bytes{0x05, 0x00, 0x00, 0x00, 0x6B, 0x00})) << "the bare head with the given timeout";

    // A reply too short for the 4-byte code gives 119613, while a complete code without the status
    // gives 116201. The tag-type lookup above uses 116201 for both.
    struct Case {
        Shape shape;
        size_t n;
        int32 expected;
    } cases[] = {
        {Shape::Short, 3, 119613},
        {Shape::Short, 4, 116201},
        {Shape::Empty, 0, 119613},
    };
    for (const Case& c : cases) {
        host.sim->shapeReplies(kDnCmdQueryHeartBeat, c.shape, 1, c.n);
        EXPECT_EQ(QDAPICommon::QueryRyStatus(hs, &status, 5), c.expected);
    }
    host.sim->injectResult(kDnCmdQueryHeartBeat, 119700);
    EXPECT_EQ(QDAPICommon::QueryRyStatus(hs, &status, 5), 119700);
    EXPECT_EQ(QDAPICommon::QueryRyStatus(nullptr, &status, 5), 119501);
    EXPECT_EQ(QDAPICommon::QueryRyStatus(hs, nullptr, 5), 119501);
    EXPECT_EQ(QDAPICommon::QueryRyStatus(hs, &status, 0), 119544);

    QDAPICommon* m = get_global_var();
    bool enabled = false;
    int32 timeout = 5;
    host.sim->setRedundancyEnabled(true);
    EXPECT_EQ(m->QueryIsEnableRy(hs, &enabled, &timeout), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(timeout, 5);
    host.sim->setRedundancyEnabled(false);
    EXPECT_EQ(m->QueryIsEnableRy(hs, &enabled, &timeout), 0);
    EXPECT_FALSE(enabled);
    // One byte too many is refused as well: the length must match exactly.
    host.sim->shapeReplies(kDnCmdQueryIsEnableRy, Shape::Long, 1, 1);
    EXPECT_EQ(m->QueryIsEnableRy(hs, &enabled, &timeout), 116201);
    timeout = 0;
    EXPECT_EQ(m->QueryIsEnableRy(hs, &enabled, &timeout), 119544);
    EXPECT_EQ(m->QueryIsEnableRy(hs, nullptr, &timeout), 119501);
    EXPECT_EQ(m->QueryIsEnableRy(hs, &enabled, nullptr), 119501);
    EXPECT_EQ(nt_disconnect(h), 0);
}

// A call in flight keeps its record alive while another thread releases the
// last reference; the call ends with the transport's error, not a crash.
TEST(ClientConcurrency, DisconnectDuringACall)
{
    Node host = makeNode("127.0.0.1", 1);
    host.store->addTag(5, QD_TAG_TYPE_INT16);
    // The reply is held back for 5 seconds, within the caller's timeout of 10, so the call is
    // still waiting when the handle is closed and does not end by timing out.
    host.sim->delayReplies(kDnCmdQueryPointType, std::chrono::milliseconds(5000));
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);

    std::atomic<int32> result{-1};
    std::thread caller([&] {
        uint8 type = 0;
        uint16 timeout = 10;
        result = get_global_var()->get_tag_type(h, 5, type, timeout);
    });
    // Disconnecting before the request has arrived could make the lookup fail on the handle
    // instead of on the connection.
    ASSERT_TRUE(host.sim->waitForRequests(1, kDnCmdQueryPointType));
    EXPECT_EQ(nt_disconnect(h), 0);
    caller.join();
    EXPECT_TRUE(VerifyNetError(result.load())) << result.load();
    EXPECT_EQ(verify_serverID(h), 119502);
}

TEST(ClientConcurrency, ManyThreadsConnectAndExchange)
{
    Node host = makeNode("127.0.0.1", 1);
    const int kThreads = 4, kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // All threads use one address, so their references pile up on one record, which
            // disappears and is created again whenever the count touches zero. Each thread gives
            // back just the reference it took.
            for (int i = 0; i < kRounds; ++i) {
                QDHANDLE h = nullptr;
                if (nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5) != 0) {
                    ++failures;
                    continue;
                }
                ServerRef rec;
                if (get_global_var()->acquire_server(h, rec) == 0) {
                    std::vector<char> req = probeRequest();
                    char* reply = nullptr;
                    int32 len = 0;
                    // A parallel last disconnect may close the connection mid-call.
                    if (ApiRySendRecv(rec.get(), req.data(), (int32)req.size(), &reply, &len, 5) == 0)
                        netclient_free(reply);
                }
                if (nt_disconnect(h) != 0)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(get_global_var()->server_count(), 0u);
}

// Connecting again to a node in use never takes the connection from under
// the calls running on it: the healthy connection stays, the new one goes.
TEST(ClientConcurrency, ReconnectStormBesideACallLoopFailsNoCall)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);
    const HSERVER first = recordOf(h)->hServer.load();

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, failures{0};
    // The loop holds one reference throughout and calls without pause, so the connects below meet
    // a connection in use.
    std::thread caller([&] {
        ServerRef rec = recordOf(h);
        std::vector<char> req = probeRequest();
        while (!stop.load()) {
            char* reply = nullptr;
            int32 len = 0;
            if (ApiRySendRecv(rec.get(), req.data(), (int32)req.size(), &reply, &len, 5) != 0)
                ++failures;
            netclient_free(reply);
            ++calls;
        }
    });
    // The storm must start only once the loop is really calling. The same 10 seconds also bound
    // the waits between the connects.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    const int kConnects = 20;
    for (int i = 0; i < kConnects; ++i) {
        QDHANDLE again = nullptr;
        ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &again, 5), 0);
        EXPECT_EQ(again, h);
        // Let the loop run on between two connects.
        const int seen = calls.load();
        // Two more calls, because the first to finish may have begun before the connect; the
        // second ran wholly after it.
        while (calls.load() < seen + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    stop = true;
    caller.join();
    EXPECT_EQ(failures.load(), 0) << "of " << calls.load() << " calls";
    EXPECT_EQ(recordOf(h)->hServer.load(), first) << "the healthy connection is kept";
    // 20 repeats and the first connect give 21 references, so 21 disconnects are needed to drop
    // the record.
    EXPECT_EQ(recordOf(h)->m_nRefCnt, kConnects + 1);
    EXPECT_TRUE(waitConnectionCount(*host.sim, 1)) << "the new connections were closed";

    for (int i = 0; i < kConnects + 1; ++i)
        EXPECT_EQ(nt_disconnect(h), 0);
    EXPECT_EQ(verify_serverID(h), 119502);
    EXPECT_TRUE(waitConnectionCount(*host.sim, 0));
}

// A connection that has died is replaced by the next connect.
TEST(ClientConnect, ReconnectReplacesADeadConnection)
{
    Node host = makeNode("127.0.0.1", 1);
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &h, 5), 0);
    const HSERVER first = recordOf(h)->hServer.load();
    // Stopping the node kills the connection, and starting it again lets a new one be made at the
    // same address, so the record is found again but its connection is dead.
    host.sim->down();
    host.sim->up();
    QDHANDLE again = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", host.sim->port(), nullptr, 0, &again, 5), 0);
    EXPECT_EQ(again, h);
    EXPECT_NE(recordOf(h)->hServer.load(), first);
    std::vector<char> req = probeRequest();
    char* reply = nullptr;
    int32 len = 0;
    EXPECT_EQ(ApiRySendRecv(recordOf(h).get(), req.data(), (int32)req.size(), &reply, &len, 5), 0);
    netclient_free(reply);
    EXPECT_EQ(nt_disconnect(h), 0);
    EXPECT_EQ(nt_disconnect(h), 0);
}

TEST(ClientThreads, InitAndReleaseAreCounted)
{
    QDAPICommon* m = get_global_var();
    // The count lives in the one global manager, so this holds only while no earlier test in the
    // process has left the workers running.
    EXPECT_FALSE(m->workers_running());
    nt_init();
    nt_init();
    EXPECT_TRUE(m->workers_running());
    nt_release();
    EXPECT_TRUE(m->workers_running()) << "one nt_init is still outstanding";
    nt_release();
    EXPECT_FALSE(m->workers_running());
    nt_release();  // unmatched: nothing happens
    // If the unmatched release had taken the count below zero, this init would only bring it back
    // to 0 and the workers would stay off.
    nt_init();
    EXPECT_TRUE(m->workers_running());
    // Left running on purpose: process exit stops the threads.
}

// The cache table against a plain map through growth, overwrites and
// removals, with ids chosen to share probe runs (multiples of a power of two
// land on few home slots).
TEST(ClientTagTypeCache, TableAgreesWithAMap)
{
    TagTypeInfo table;
    std::map<uint32, uint8> model;
    std::mt19937 rng(7);
    auto check = [&](const char* when) {
        ASSERT_EQ(table.size(), model.size()) << when;
        // The step grows with id % 7, so the walk goes 0, 1, 3, 7, 8, 10, 14 and visits three ids
        // in seven. The size comparison above covers the table as a whole.
        for (uint32 id = 0; id <= 70000; id += 1 + id % 7) {
            uint8 type = 0xEE;
            auto it = model.find(id);
            ASSERT_EQ(table.find(id, type), it != model.end()) << when << " id " << id;
            if (it != model.end()) {
                ASSERT_EQ(type, it->second) << when << " id " << id;
            }
        }
    };
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3000; ++i) {
            // Half of the draws come from the whole range, half from 64 multiples of 1024, which
            // meet again and again and so exercise overwriting and crowded slots. Id 0 can come up
            // in either half, hence the test before the model is changed.
            const uint32 id = (rng() % 2 ? uint32(rng() % 70000) : uint32(rng() % 64) * 1024);
            const uint8 type = uint8(rng() % 8);
            table.set(id, type);
            if (id != 0)
                model[id] = type;
        }
        check("after inserts");
        // Many of these ids are not in the table, so erasing an absent id is covered too. The next
        // round inserts into the gaps the removals left.
        for (int i = 0; i < 2500; ++i) {
            const uint32 id = (rng() % 2 ? uint32(rng() % 70000) : uint32(rng() % 64) * 1024);
            table.erase(id);
            model.erase(id);
        }
        check("after removals");
    }
    uint8 type = 0;
    table.set(0, 3);
    EXPECT_FALSE(table.find(0, type)) << "id 0 is never cached";
}

}  // namespace
