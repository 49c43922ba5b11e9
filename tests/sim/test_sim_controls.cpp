// Controls of the simulated servers that tests of periodic work, failover
// and error paths rely on; also run under ThreadSanitizer.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "qdNetClient.h"
#include "sim/sim_server.h"
#include "sim/sim_test_client.h"

using namespace std::chrono_literals;
using qdsim::Bytes;
using qdsim::Scripted;
using qdsim::SimServer;

namespace {

constexpr uint16_t kCmd = 16;
constexpr uint16_t kOther = 17;

// A data-node request of the command with a 4-byte body.
Bytes request(uint16_t cmd) { return qdsim::ByteWriter().dnHead(cmd).u32(7).take(); }

// One connection; exchange(cmd) sends request(cmd).
struct Client : qdsim::TestClient {
    using TestClient::TestClient;
    Bytes exchange(uint16_t cmd, int32_t* rc = nullptr, int32_t timeout = 5)
    {
        return TestClient::exchange(request(cmd), rc, timeout);
    }
};

Bytes code(int32_t c) { return qdsim::ByteWriter().i32(c).take(); }

TEST(SimControls, RequestsCarryMonotonicTimes)
{
    auto dn = SimServer::dataNode();
    dn->setDefaultHandler([](const qdsim::Request&) { return code(0); });
    Client c(*dn);
    const auto before = std::chrono::steady_clock::now();
    c.exchange(kCmd);
    dn->delayReplies(kCmd, 50ms, 1);  // the next request is read at least 50 ms later
    c.exchange(kCmd);
    c.exchange(kCmd);
    auto log = dn->requests(kCmd);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_GE(log[0].at, before);
    EXPECT_GE(log[2].at - log[1].at, 50ms);
    EXPECT_LE(log[2].at, std::chrono::steady_clock::now());
}

TEST(SimControls, ScriptedRepliesAreUsedInOrderThenNormalHandling)
{
    auto dn = SimServer::dataNode();
    dn->setDefaultHandler([](const qdsim::Request&) { return code(0); });
    dn->injectResult(kCmd, 111, -1);  // a script goes before this control
    dn->scriptReplies(kCmd, {Scripted::result(117001), Scripted::spoiled(qdsim::Shape::Short, 2),
                             Scripted::delayed(100ms), Scripted::spoiled(qdsim::Shape::Drop)});
    dn->scriptReplies(qdsim::kAnyCommand, {Scripted::result(117002)});
    Client c(*dn);
    int32_t rc = 0;
    EXPECT_EQ(c.exchange(kCmd), code(117001));
    // A spoiled or delayed step spoils or delays the handler's reply.
    EXPECT_EQ(c.exchange(kCmd), Bytes({0, 0}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.exchange(kCmd), code(0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    c.exchange(kCmd, &rc, 1);
    EXPECT_EQ(rc, QD_NET_ERR_TIMEOUT);
    EXPECT_EQ(dn->scriptedLeft(kCmd), 0u);
    EXPECT_EQ(c.exchange(kCmd), code(117002));  // the any-command script
    EXPECT_EQ(c.exchange(kCmd), code(111));     // then the control again
    EXPECT_EQ(c.exchange(kOther), code(0));     // and the handler
}

TEST(SimControls, HostBackupPairSwitchesByCallAndOnDown)
{
    auto host = SimServer::dataNode("127.0.0.1");
    auto backup = SimServer::dataNode("127.0.0.2");
    qdsim::SimPair pair(*host, *backup);
    EXPECT_EQ(&pair.active(), host.get());
    pair.switchRoles();
    EXPECT_EQ(&pair.active(), backup.get());
    EXPECT_FALSE(host->redundancyActive());
    {
        Client c(*backup);
        EXPECT_EQ(c.exchange(qdsim::kDnCmdQueryHeartBeat), qdsim::ByteWriter().i32(0).i32(0).take());
    }
    pair.switchRoles();

    // Without the automatic switch, the host going down changes no role.
    host->down();
    EXPECT_EQ(&pair.active(), host.get());
    host->up();
    pair.autoSwitch(true);
    host->down();
    EXPECT_EQ(&pair.active(), backup.get());
    host->up();
    backup->down();  // and back
    EXPECT_EQ(&pair.active(), host.get());
    backup->up();
}

// Replies queued for later while the server goes away are dropped, never
// sent through a freed transport (ASan, TSan). The client does not read, so
// the first, big reply blocks the delayed-reply thread while the others
// fall due behind it; they are still being worked off when the server goes.
TEST(SimControls, DestroyedWithDelayedRepliesPending)
{
    for (int round = 0; round < 3; ++round) {
        auto dn = SimServer::dataNode();
        // The first reply fills the socket buffers; the rest are small.
        dn->setDefaultHandler(
            [](const qdsim::Request& r) { return qdsim::Reply(Bytes(r.requestId == 1 ? 1u << 22 : 4, 1)); });
        dn->delayReplies(qdsim::kAnyCommand, std::chrono::milliseconds(1));
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(dn->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        constexpr int kRequests = 2000;
        Bytes frames;
        for (int i = 0; i < kRequests; ++i) {
            Bytes req = qdsim::ByteWriter().dnHead(kCmd).take();
            Bytes f = qdsim::ByteWriter().u32(uint32_t(req.size())).u8(1).u8(0).u8(0).u8(0).u32(uint32_t(i + 1))
                          .bytes(req).take();
            frames.insert(frames.end(), f.begin(), f.end());
        }
        ASSERT_EQ(::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), ssize_t(frames.size()));
        ASSERT_TRUE(dn->waitForRequests(kRequests));
        const auto start = std::chrono::steady_clock::now();
        dn.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not held by the blocked reply
        ::close(fd);
    }
}

}  // namespace

// down() while a request is being handled: the node goes down between
// requests, so a request it logged is one its client got the answer to (a
// logged request cut off would count as stored while the client retries it).
namespace {
TEST(SimControls, DownLetsTheRequestInHandFinish)
{
    auto dn = SimServer::dataNode();
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, release = false;
    dn->setHandler(kCmd, [&](const qdsim::Request&) {
        std::unique_lock<std::mutex> lk(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        return code(0);
    });
    Client c(*dn);
    int32_t rc = -1;
    Bytes reply;
    std::thread client([&] { reply = c.exchange(kCmd, &rc); });
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return entered; }));
    }
    std::atomic<bool> isDown{false};
    std::thread downer([&] {
        dn->down();
        isDown = true;
    });
    // It cannot be down before the request in hand is answered; given a
    // moment it would be if it did not wait.
    for (int i = 0; i < 50 && !isDown; ++i)
        std::this_thread::sleep_for(10ms);
    {
        std::lock_guard<std::mutex> lk(mu);
        release = true;
    }
    cv.notify_all();
    client.join();
    downer.join();
    EXPECT_EQ(1u, dn->requests(kCmd).size());
    EXPECT_EQ(0, rc);
    EXPECT_EQ(code(0), reply);
}
}  // namespace
