// The redundancy heartbeat against simulated host and backup data nodes, and
// many callers exchanging while notifications arrive and the heartbeat runs.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GlobalManager.h"
#include "qdAPICommon.h"
#include "sim/sim_dn_notify.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

const int32 kProbe = 212;  // any command; the nodes answer it with their mark
const auto kHeartbeatPeriod = std::chrono::seconds(1);

struct Node {
    std::unique_ptr<SimServer> sim;
    uint8_t mark = 0;
};

// A data node whose probe reply is 0, its mark byte, then the request body.
Node makeNode(const std::string& ip, uint8_t mark)
{
    Node n;
    n.sim = SimServer::dataNode(ip);
    n.mark = mark;
    n.sim->setHandler(kProbe, [mark](const Request& r) { return Reply(ByteWriter().i32(0).u8(mark).bytes(r.body).take()); });
    return n;
}

// Records connected to host and backup, released at the end of a test.
struct Pair {
    Node host, backup;
    QDHANDLE h = nullptr;
    ServerRef rec;

    Pair(const std::string& hostIp, const std::string& backupIp)
        : host(makeNode(hostIp, 1)), backup(makeNode(backupIp, 2))
    {
    }
    ~Pair()
    {
        rec.reset();
        if (h != nullptr) {
            EXPECT_EQ(nt_disconnect(h), 0);
        }
    }
    void connect()
    {
        ASSERT_EQ(nt_connect(host.sim->ip().c_str(), host.sim->port(), backup.sim->ip().c_str(),
                             backup.sim->port(), &h, 5),
                  0);
        ASSERT_EQ(get_global_var()->acquire_server(h, rec), 0);
    }
    // Mark of the node that answered a probe, or -1.
    int probe(const Bytes& body = {})
    {
        Bytes req = ByteWriter().dnHead(kProbe, 5).bytes(body).take();
        char* reply = nullptr;
        int32 len = 0;
        int32 rc = ApiRySendRecv(rec.get(), reinterpret_cast<const char*>(req.data()), (int32)req.size(), &reply,
                                 &len, 5);
        int mark = -1;
        if (rc == 0 && len == int32(5 + body.size()) && Bytes(reply + 5, reply + len) == body)
            mark = reply[4];
        netclient_free(reply);
        return mark;
    }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Status replies of the heartbeat query: result, then status.
Handler statusReply(int32 result, int32 status)
{
    return [=](const Request&) { return Reply(ByteWriter().i32(result).i32(status).take()); };
}

class Heartbeat : public ::testing::Test {
protected:
    void SetUp() override { nt_init(); }
    void TearDown() override { nt_release(); }
};

TEST_F(Heartbeat, FollowsTheActiveSideBothWays)
{
    Pair pair("127.0.0.1", "127.0.0.2");
    pair.connect();
    auto single = makeNode("127.0.0.3", 3);
    QDHANDLE hSingle = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.3", single.sim->port(), nullptr, 0, &hSingle, 5), 0);

    // While the host stays active only the host is asked.
    const size_t before = pair.host.sim->requestCount(kDnCmdQueryHeartBeat);
    ASSERT_TRUE(pair.host.sim->waitForRequests(before + 2, kDnCmdQueryHeartBeat));
    EXPECT_EQ(pair.backup.sim->requestCount(kDnCmdQueryHeartBeat), 0u);
    EXPECT_TRUE(pair.rec->bHostSrvActive.load());
    EXPECT_EQ(pair.probe(), 1);

    // The nodes swap roles: the next request after at most two heartbeat
    // periods goes to the backup (one more second allowed for a slow host).
    pair.host.sim->setRedundancyActive(false);
    pair.backup.sim->setRedundancyActive(true);
    ASSERT_TRUE(waitUntil([&] { return pair.probe() == 2; }, 2 * kHeartbeatPeriod + std::chrono::seconds(1)));
    EXPECT_FALSE(pair.rec->bHostSrvActive.load());

    // And back to the host.
    pair.backup.sim->setRedundancyActive(false);
    pair.host.sim->setRedundancyActive(true);
    ASSERT_TRUE(waitUntil([&] { return pair.probe() == 1; }, 2 * kHeartbeatPeriod + std::chrono::seconds(1)));
    EXPECT_TRUE(pair.rec->bHostSrvActive.load());

    EXPECT_EQ(single.sim->requestCount(kDnCmdQueryHeartBeat), 0u) << "a record without backup is never asked";
    EXPECT_EQ(nt_disconnect(hSingle), 0);
}

// Each pair is set up so that one scan decides it; all share the same scans.
TEST_F(Heartbeat, FailedQueries)
{
    struct Case {
        const char* name;
        std::function<void(Pair&)> before;  // before connecting
        std::function<void(Pair&)> after;   // after connecting
        bool hostActiveAtConnect;
        bool hostActiveAtEnd;
        bool waitOnHost;  // which side is asked in every scan from the first on
    };
    std::vector<Case> cases = {
        {"host status 2 counts as inactive", nullptr,
         [](Pair& p) { p.host.sim->setHandler(kDnCmdQueryHeartBeat, statusReply(0, 2)); }, true, false, false},
        {"both inactive: mark unchanged", nullptr,
         [](Pair& p) {
             p.host.sim->setRedundancyActive(false);
             p.backup.sim->setRedundancyActive(false);
         },
         true, true, true},
        {"host result code and backup inactive", nullptr,
         [](Pair& p) {
             p.host.sim->injectResult(kDnCmdQueryHeartBeat, 119999, -1);
             p.backup.sim->setRedundancyActive(false);
         },
         true, true, true},
        {"backup active, both inactive", [](Pair& p) { p.host.sim->setRedundancyActive(false); },
         [](Pair& p) { p.backup.sim->setRedundancyActive(false); }, false, false, false},
        {"no backup connection", [](Pair& p) { p.backup.sim->down(); },
         [](Pair& p) { p.host.sim->setRedundancyActive(false); }, true, true, true},
        {"no host connection", [](Pair& p) { p.host.sim->down(); },
         [](Pair& p) { p.backup.sim->setRedundancyActive(false); }, false, false, false},
    };

    std::vector<std::unique_ptr<Pair>> pairs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pairs.push_back(std::make_unique<Pair>("127.0.0.1", "127.0.0.2"));
        Pair& p = *pairs.back();
        if (c.before)
            c.before(p);
        p.connect();
        ASSERT_EQ(p.rec->bHostSrvActive.load(), c.hostActiveAtConnect);
        c.after(p);
    }
    std::vector<size_t> counts;
    for (auto& p : pairs) {
        SimServer& asked = *(cases[counts.size()].waitOnHost ? p->host.sim : p->backup.sim);
        counts.push_back(asked.requestCount(kDnCmdQueryHeartBeat));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Pair& p = *pairs[i];
        SimServer& asked = *(cases[i].waitOnHost ? p.host.sim : p.backup.sim);
        ASSERT_TRUE(asked.waitForRequests(counts[i] + 2, kDnCmdQueryHeartBeat));
        EXPECT_EQ(p.rec->bHostSrvActive.load(), cases[i].hostActiveAtEnd);
    }
}

// Callers on eight threads exchange on one redundant record while the
// heartbeat moves its active side and notifications are dispatched.
std::atomic<int> g_notified{0};
void countSnapshot(uint32, const QDRecord*) { ++g_notified; }

TEST_F(Heartbeat, CallersKeepTheirRepliesUnderLoad)
{
    Pair pair("127.0.0.1", "127.0.0.2");
    pair.connect();
    ASSERT_TRUE(pair.host.sim->waitForConnections(1));
    g_notified = 0;
    get_global_var()->set_sn_callback(countSnapshot);

    const int kThreads = 8, kCalls = 60, kPushes = 200;
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        // Each caller goes on until the heartbeat has moved the side twice.
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls || flips.load() < 2; ++i) {
                Bytes body = ByteWriter().u32(uint32_t(t)).u32(uint32_t(i)).take();
                if (pair.probe(body) < 0)
                    ++wrong;
            }
        });
    }
    std::thread pusher([&] {
        for (int i = 0; i < kPushes; ++i) {
            ByteWriter w;
            w.u16(kDnNotifySnapshot).bytes(dnSnapshotEntry(uint32_t(i + 1), i, 0, 0, 6, dnStrBlobValue("v")));
            pair.host.sim->notify(w.data());
        }
    });
    std::thread flipper([&] {
        bool hostActive = true;
        while (!stop.load()) {
            hostActive = !hostActive;
            pair.host.sim->setRedundancyActive(hostActive);
            pair.backup.sim->setRedundancyActive(!hostActive);
            const size_t n = pair.host.sim->requestCount(kDnCmdQueryHeartBeat) + 1;
            if (pair.host.sim->waitForRequests(n, kDnCmdQueryHeartBeat, std::chrono::seconds(3)))
                ++flips;
        }
    });
    for (auto& c : callers)
        c.join();
    pusher.join();
    stop = true;
    flipper.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(waitUntil([] { return g_notified.load() == kPushes; }, std::chrono::seconds(10)));
    get_global_var()->set_sn_callback(nullptr);
}

}  // namespace
