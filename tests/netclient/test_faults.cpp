// The transport's time-outs, broken peers and exhausted descriptors, over
// loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qdNetClient.h"
#include "sim/sim_server.h"

using namespace std::chrono_literals;
using qdsim::Bytes;
using qdsim::SimServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kCmd = 16;

Bytes request(const std::string& body)
{
    return qdsim::ByteWriter().dnHead(kCmd).bytes(body.data(), body.size()).take();
}

int32_t send(HSERVER h, const Bytes& b, int32_t timeout = 5)
{
    return netclient_send(h, reinterpret_cast<const char*>(b.data()), int32_t(b.size()), timeout);
}

int32_t recv(HSERVER h, std::string* out, int32_t timeout = 5)
{
    char* buf = nullptr;
    int32_t len = 0;
    int32_t rc = netclient_recv(h, &buf, &len, timeout);
    if (rc == 0 && out)
        out->assign(buf, size_t(len));
    netclient_free(buf);
    return rc;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A bare listening socket on loopback that accepts nothing by itself.
struct RawListener {
    explicit RawListener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sl), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &sl);
        port = ntohs(a.sin_port);
    }
    ~RawListener()
    {
        for (int c : accepted)
            ::close(c);
        ::close(fd);
    }
    // Takes every connection waiting in the queue.
    void acceptAll()
    {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0)
                return;
            accepted.push_back(c);
        }
    }
    int fd = -1;
    uint16_t port = 0;
    std::vector<int> accepted;
};

// Fills the listener's queue: connects until one runs out of time (the
// system drops the handshake of a full queue). Returns the open handles.
std::vector<HSERVER> fillQueue(const RawListener& l)
{
    std::vector<HSERVER> open;
    for (int i = 0; i < 16; ++i) {
        HSERVER h = nullptr;
        int32_t rc = netclient_connect(&h, "127.0.0.1", l.port, 1);
        if (rc != 0) {
            EXPECT_EQ(rc, QD_NET_ERR_CONNECT_TIMEOUT);
            return open;
        }
        open.push_back(h);
    }
    ADD_FAILURE() << "the listen queue never filled";
    return open;
}

TEST(NetClientFaults, ConnectTimeOutsShortAndHuge)
{
    RawListener l(0);
    auto open = fillQueue(l);

    // A short time-out ends on time.
    HSERVER h = nullptr;
    auto start = Clock::now();
    EXPECT_EQ(netclient_connect(&h, "127.0.0.1", l.port, 2), QD_NET_ERR_CONNECT_TIMEOUT);
    EXPECT_EQ(h, nullptr);
    EXPECT_GE(secondsSince(start), 1.9);
    EXPECT_LT(secondsSince(start), 6.0);

    // A time-out whose milliseconds overflow 32 bits is still waited for:
    // the connect is blocked past the old overflowed 0.7 s, and completes
    // once the queue has room.
    auto pending = std::async(std::launch::async, [&l] {
        HSERVER hh = nullptr;
        int32_t rc = netclient_connect(&hh, "127.0.0.1", l.port, 4294968);
        netclient_disconnect(hh);
        return rc;
    });
    EXPECT_EQ(pending.wait_for(1500ms), std::future_status::timeout);
    l.acceptAll();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), 0);
    for (HSERVER o : open)
        netclient_disconnect(o);
}

TEST(NetClientFaults, SendTimeOutPartWayClosesTheConnection)
{
    RawListener l(4);
    HSERVER h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", l.port, 5), 0);
    l.acceptAll();  // accepted, never read
    // Far more than both socket buffers hold.
    std::vector<char> big(64u << 20, 'x');
    auto start = Clock::now();
    EXPECT_EQ(netclient_send(h, big.data(), int32_t(big.size()), 1), QD_NET_ERR_TIMEOUT);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 5.0);
    // Half a frame went out: the connection is closed.
    EXPECT_EQ(send(h, request("after")), QD_NET_ERR_CLOSED);
    netclient_disconnect(h);
}

TEST(NetClientFaults, ReceiveTimeOutAndHalfWrittenReply)
{
    auto sim = SimServer::dataNode();
    sim->setDefaultHandler([](const qdsim::Request&) { return qdsim::Reply::none(); });
    HSERVER h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", sim->port(), 5), 0);

    ASSERT_EQ(send(h, request("silence")), 0);
    auto start = Clock::now();
    EXPECT_EQ(recv(h, nullptr, 1), QD_NET_ERR_TIMEOUT);
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 5.0);

    // The peer writes a header promising 100 bytes and only 10 of them: the
    // reply is never handed out half, and the peer's close ends the wait.
    ASSERT_EQ(send(h, request("half")), 0);
    ASSERT_TRUE(sim->waitForRequests(2));
    const uint32_t id = sim->requests().back().requestId;
    Bytes half = qdsim::ByteWriter().u32(100).u8(2).u8(0).u8(0).u8(0).u32(id).bytes(Bytes(10, 7)).take();
    ASSERT_EQ(sim->sendRaw(half), 0);
    EXPECT_EQ(recv(h, nullptr, 1), QD_NET_ERR_TIMEOUT);
    ASSERT_EQ(send(h, request("again")), 0);
    ASSERT_TRUE(sim->waitForRequests(3));
    sim->closeConnections();
    start = Clock::now();
    EXPECT_EQ(recv(h, nullptr, 30), QD_NET_ERR_CLOSED);
    EXPECT_LT(secondsSince(start), 5.0);
    netclient_disconnect(h);
}

TEST(NetClientFaults, ANewThreadNeverReceivesAnEndedThreadsReply)
{
    auto sim = SimServer::dataNode();
    sim->setDefaultHandler([](const qdsim::Request& r) { return qdsim::Reply(r.body); });
    HSERVER h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", sim->port(), 5), 0);
    // Threads end one after the other, so the system hands their ids out
    // again; each new thread must start with nothing outstanding.
    for (int i = 0; i < 20; ++i) {
        std::thread([&] { EXPECT_EQ(send(h, request("orphan")), 0); }).join();
        std::thread([&] {
            std::string got;
            EXPECT_EQ(recv(h, &got, 0), QD_NET_ERR_NO_REQUEST) << got;
        }).join();
    }
    // The handle still works for a thread that sends and receives.
    std::string got;
    ASSERT_EQ(send(h, request("mine")), 0);
    ASSERT_EQ(recv(h, &got), 0);
    EXPECT_EQ(got, "mine");
    netclient_disconnect(h);
}

// The server runs in a child process with few descriptors: clients beyond
// them wait in the listen queue; once the first clients leave, their
// descriptors are released and the waiting and new clients are served.
TEST(NetClientFaults, ServerRecoversFromDescriptorExhaustion)
{
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        uint16_t port = 0;
        {
            auto sim = SimServer::dataNode();
            sim->setDefaultHandler([](const qdsim::Request& r) { return qdsim::Reply(r.body); });
            // One exchange first: the sanitizers' type checks need a
            // descriptor the first time they meet a type, and must have met
            // the server's all before descriptors run out.
            HSERVER warm = nullptr;
            if (netclient_connect(&warm, "127.0.0.1", sim->port(), 5) != 0 || send(warm, request("warm")) != 0 ||
                recv(warm, nullptr) != 0)
                ::_exit(1);
            netclient_disconnect(warm);
            // Room for ten more descriptors: new ones take the lowest free
            // numbers, below the limit.
            int limit = 0;
            for (int free = 0; free < 10; ++limit)
                if (::fcntl(limit, F_GETFD) < 0)
                    ++free;
            rlimit lim{};
            ::getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = rlim_t(limit);
            ::setrlimit(RLIMIT_NOFILE, &lim);
            port = sim->port();
            (void)!::write(toParent[1], &port, sizeof port);
            char c;
            (void)!::read(toChild[0], &c, 1);  // until the parent is done
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    uint16_t port = 0;
    ASSERT_EQ(::read(toParent[0], &port, sizeof port), ssize_t(sizeof port));

    constexpr int kClients = 20;
    std::vector<HSERVER> first;
    for (int i = 0; i < kClients; ++i) {
        HSERVER h = nullptr;
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", port, 5), 0);  // queued if not accepted
        first.push_back(h);
    }
    // Some of them are served, not all: the server ran out of descriptors.
    // (Those served answer at once; after the first one left waiting, the
    // rest are only checked for a reply already there.)
    for (HSERVER h : first)
        ASSERT_EQ(send(h, request("first"), 1), 0);
    int served = 0;
    int32_t wait = 2;
    for (HSERVER h : first) {
        if (recv(h, nullptr, wait) == 0)
            ++served;
        else
            wait = 0;
    }
    EXPECT_GT(served, 0);
    EXPECT_LT(served, kClients);

    for (HSERVER h : first)
        netclient_disconnect(h);
    // New clients are served again once the first ones are gone.
    for (int i = 0; i < 5; ++i) {
        HSERVER h = nullptr;
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", port, 5), 0);
        std::string got;
        EXPECT_EQ(send(h, request("later")), 0);
        EXPECT_EQ(recv(h, &got, 20), 0);
        EXPECT_EQ(got, "later");
        netclient_disconnect(h);
    }
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(toParent[0]);
}

}  // namespace
