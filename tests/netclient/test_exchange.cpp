// The transport against a simulated server over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qdNetClient.h"
#include "sim/sim_server.h"

using namespace std::chrono_literals;
using qdsim::Bytes;
using qdsim::SimServer;

namespace {

// Checks over real sockets how each client call ends: with its own reply, or with the code that
// fits a bad handle, a time-out, a closed peer or a malformed or oversized frame. Most tests use a
// fixture that connects one handle to a simulated server echoing request bodies, then make that
// server drop, delay or hand-write its replies. Pushed messages arrive in a plain callback without
// a context argument, so those tests share state with it through globals. A fixture test that
// disconnects h itself sets it to null, because TearDown disconnects whatever h holds.
constexpr uint16_t kCmd = 16;

// Head and body travel as one payload; the echoing handler returns the body alone, so tests
// compare replies with body and not with the whole request.
Bytes request(uint16_t cmd, const std::string& body)
{
    return qdsim::ByteWriter().dnHead(cmd).bytes(body.data(), body.size()).take();
}

// The time-out is in seconds, here and in recv.
int32_t send(HSERVER h, const Bytes& b, int32_t timeout = 5)
{
    return netclient_send(h, reinterpret_cast<const char*>(b.data()), int32_t(b.size()), timeout);
}

// Receives one reply into out; the transport's buffer is always released.
int32_t recv(HSERVER h, std::string* out, int32_t timeout = 5)
{
    char* buf = nullptr;
    int32_t len = -1;
    int32_t rc = netclient_recv(h, &buf, &len, timeout);
    if (rc == 0) {
        // Success must come with a buffer. On failure out keeps its old content, so a caller has
        // to check the code before it looks at the text.
        EXPECT_NE(buf, nullptr);
        out->assign(buf, size_t(len));
    }
    netclient_free(buf);
    return rc;
}

// Serves the request body back as the reply.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = SimServer::dataNode();
        sim->setDefaultHandler([](const qdsim::Request& r) { return qdsim::Reply(r.body); });
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", sim->port(), 5), 0);
        // A connect can succeed on the client while the server has yet to accept it. Tests that
        // push a message straight away need the server to know the connection.
        ASSERT_TRUE(sim->waitForConnections(1));
    }
    // Also runs with h at null, which netclient_disconnect accepts, as the argument test below
    // shows.
    void TearDown() override { netclient_disconnect(h); }

    std::unique_ptr<SimServer> sim;
    HSERVER h = nullptr;
};

TEST(NetClientArgs, BadHandlesAndArgumentsGiveCodes)
{
    char* buf = nullptr;
    int32_t len = 0;
    bool alive = true;
    HSERVER h = reinterpret_cast<HSERVER>(&len);  // never a handle of ours
    EXPECT_EQ(netclient_send(nullptr, "x", 1, 1), QD_NET_ERR_INVALID_HANDLE);
    EXPECT_EQ(netclient_recv(nullptr, &buf, &len, 1), QD_NET_ERR_INVALID_HANDLE);
    EXPECT_EQ(netclient_test_connection(nullptr, &alive, 1), QD_NET_ERR_INVALID_HANDLE);
    // alive started as true, so the failed call itself must have cleared it.
    EXPECT_FALSE(alive);
    EXPECT_EQ(netclient_set_notify_callback(nullptr, nullptr), QD_NET_ERR_INVALID_HANDLE);
    // This pointer is not null, yet no connect returned it; a null check alone would let it
    // through.
    EXPECT_EQ(netclient_send(h, "x", 1, 1), QD_NET_ERR_INVALID_HANDLE);
    // These calls return nothing to compare: getting past them is the check.
    netclient_disconnect(nullptr);
    netclient_disconnect(h);
    netclient_free(nullptr);

    // Starts non-null, so the null seen after the failed connect was written by that call.
    HSERVER out = h;
    EXPECT_EQ(netclient_connect(nullptr, "127.0.0.1", 1, 1), QD_NET_ERR_INVALID_ARG);
    // Three parts where an IPv4 address has four.
    EXPECT_EQ(netclient_connect(&out, "127.0.0", 1, 1), QD_NET_ERR_ADDRESS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(netclient_connect(&out, nullptr, 1, 1), QD_NET_ERR_ADDRESS);

    // Every failure but a time-out lies in the range the callers treat as
    // network errors.
    for (int32_t code : {QD_NET_ERR_INVALID_HANDLE, QD_NET_ERR_INVALID_ARG, QD_NET_ERR_ADDRESS, QD_NET_ERR_SOCKET,
                         QD_NET_ERR_REFUSED, QD_NET_ERR_CONNECT_TIMEOUT, QD_NET_ERR_CONNECT, QD_NET_ERR_CLOSED,
                         QD_NET_ERR_PROTOCOL, QD_NET_ERR_SEND, QD_NET_ERR_NO_REQUEST, QD_NET_ERR_NO_MEMORY,
                         QD_NET_ERR_LISTEN, QD_NET_ERR_NO_CONNECTION, QD_NET_ERR_TIMEOUT}) {
        // Both ends belong to the range, and the time-out codes in the list are held to it as
        // well.
        EXPECT_TRUE(code >= 110330 && code <= 110362) << code;
        // These five numbers lie inside the range but must not be used by any of the transport's
        // own codes.
        for (int32_t os : {110342, 110344, 110348, 110359, 110361})
            EXPECT_NE(code, os);
    }
}

TEST_F(Exchange, RepliesIncludingEmptyAndLarge)
{
    std::string got;
    ASSERT_EQ(send(h, request(kCmd, "hello")), 0);
    ASSERT_EQ(recv(h, &got), 0);
    EXPECT_EQ(got, "hello");

    // Lasts for one reply: the large exchange below gets its whole body back.
    sim->shapeReplies(kCmd, qdsim::Shape::Empty);
    ASSERT_EQ(send(h, request(kCmd, "dropped body")), 0);
    char* buf = nullptr;
    // Starts at -1 so that the 0 expected below must come from the call.
    int32_t len = -1;
    ASSERT_EQ(netclient_recv(h, &buf, &len, 5), 0);
    EXPECT_EQ(len, 0);
    netclient_free(buf);

    // 3145735 bytes, an odd number, so reads of any power-of-two size above one leave a partial
    // last piece. The filling repeats every 251 bytes, a prime, so pieces swapped or lost in such
    // sizes do not line up.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    ASSERT_EQ(send(h, request(kCmd, big)), 0);
    ASSERT_EQ(recv(h, &got), 0);
    // A plain truth check keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(got == big);

    // The request went out whole with its head.
    auto log = sim->requests(kCmd);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].timeout, 10u);
    EXPECT_EQ(log[2].body.size(), big.size());

    EXPECT_EQ(recv(h, &got), QD_NET_ERR_NO_REQUEST) << "a receive needs a request of its own";
}

TEST_F(Exchange, TimedOutOrUnreadRepliesDoNotReachTheNextRequest)
{
    std::string got;
    // A send without receive leaves nothing behind.
    ASSERT_EQ(send(h, request(kCmd, "unread")), 0);
    ASSERT_EQ(send(h, request(kCmd, "second")), 0);
    ASSERT_EQ(recv(h, &got), 0);
    EXPECT_EQ(got, "second");

    // The reply of a timed-out receive arrives while the next request waits.
    sim->delayReplies(kCmd, 1500ms, 1);
    ASSERT_EQ(send(h, request(kCmd, "late")), 0);
    EXPECT_EQ(recv(h, &got, 1), QD_NET_ERR_TIMEOUT);
    // Counted from the sending of "late", its reply is due at 1.5 s and the receive gives up at 1
    // s. "next" then goes out and is answered at about 2 s, so the late reply comes first, during
    // this wait, and has to be dropped.
    sim->delayReplies(kCmd, 1000ms, 1);
    ASSERT_EQ(send(h, request(kCmd, "next")), 0);
    ASSERT_EQ(recv(h, &got, 5), 0);
    EXPECT_EQ(got, "next");
    // "unread", "second", "late" and "next": a time-out makes the client resend nothing.
    EXPECT_EQ(sim->requestCount(kCmd), 4u);
}

TEST_F(Exchange, PeerCloseFailsBlockedAndLaterCallsAtOnce)
{
    sim->shapeReplies(kCmd, qdsim::Shape::Drop);
    ASSERT_EQ(send(h, request(kCmd, "never answered")), 0);
    // Closes only once the server has the request. The main thread is then inside recv or about to
    // enter it, and both must end as closed.
    std::thread closer([&] {
        sim->waitForRequests(1, kCmd);
        sim->closeConnections();
    });
    std::string got;
    // Far longer than the test may take: only the close can end the wait.
    EXPECT_EQ(recv(h, &got, 600), QD_NET_ERR_CLOSED);
    closer.join();

    bool alive = true;
    // A dead peer is an answer and not a failure: the call returns 0 and reports through alive.
    // The 600 s show that it does not wait for a ping.
    EXPECT_EQ(netclient_test_connection(h, &alive, 600), 0);
    EXPECT_FALSE(alive);
    EXPECT_EQ(send(h, request(kCmd, "x"), 600), QD_NET_ERR_CLOSED);
}

TEST_F(Exchange, TestConnectionAndReconnectAfterDownUp)
{
    bool alive = false;
    EXPECT_EQ(netclient_test_connection(h, &alive, 5), 0);
    EXPECT_TRUE(alive);

    const uint16_t port = sim->port();
    sim->down();
    EXPECT_EQ(netclient_test_connection(h, &alive, 600), 0);
    EXPECT_FALSE(alive);
    HSERVER h2 = nullptr;
    // Nothing listens on the port while the server is down, so loopback refuses at once and no
    // time-out is involved.
    EXPECT_EQ(netclient_connect(&h2, "127.0.0.1", port, 5), QD_NET_ERR_REFUSED);
    EXPECT_EQ(h2, nullptr);

    sim->up();
    EXPECT_EQ(sim->port(), port);
    ASSERT_EQ(netclient_connect(&h2, "127.0.0.1", port, 5), 0);
    std::string got;
    ASSERT_EQ(send(h2, request(kCmd, "again")), 0);
    ASSERT_EQ(recv(h2, &got), 0);
    EXPECT_EQ(got, "again");
    netclient_disconnect(h2);
    // h2 still holds its old pointer value, which the transport must recognise as gone.
    EXPECT_EQ(send(h2, request(kCmd, "stale")), QD_NET_ERR_INVALID_HANDLE);
}

TEST_F(Exchange, MuteServerIsReportedDead)
{
    // The connection stays open, so no close gives the server away; only the unanswered ping,
    // after 1 s, does.
    sim->answerPing(false);
    bool alive = true;
    EXPECT_EQ(netclient_test_connection(h, &alive, 1), 0);
    EXPECT_FALSE(alive);
}

TEST_F(Exchange, DisconnectWakesABlockedReceiver)
{
    sim->shapeReplies(kCmd, qdsim::Shape::Drop);
    // Stays -1 if the send fails, which the check at the end does not accept.
    std::atomic<int32_t> rc{-1};
    std::thread waiter([&] {
        std::string got;
        if (send(h, request(kCmd, "wait")) == 0)
            rc = recv(h, &got, 600);
    });
    ASSERT_TRUE(sim->waitForRequests(1, kCmd));
    netclient_disconnect(h);  // the waiter may still be inside recv
    waiter.join();
    // Woken inside recv: closed. Reaching recv after the disconnect: the
    // handle is gone. Either way the 600 s wait ended at once.
    EXPECT_TRUE(rc.load() == QD_NET_ERR_CLOSED || rc.load() == QD_NET_ERR_INVALID_HANDLE) << rc.load();
    EXPECT_EQ(send(h, request(kCmd, "after")), QD_NET_ERR_INVALID_HANDLE);
    h = nullptr;
}

// Collects pushed messages; the buffer is read whole inside the call.
struct Collected {
    // Guards the fields below, which the callback writes on the reader thread and the test reads
    // on its own.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> messages;
    std::string ip;
    uint16_t port = 0;
    std::thread::id thread;
};
// Must point to a live object for as long as collect is installed; the tests remove the callback
// and disconnect before they clear it.
Collected* g_collected = nullptr;

void collect(const char* ip, uint16 port, char* buf, int32 len)
{
    std::lock_guard<std::mutex> lk(g_collected->mu);
    g_collected->messages.emplace_back(buf, size_t(len));
    g_collected->ip = ip;
    g_collected->port = port;
    g_collected->thread = std::this_thread::get_id();
    // Notified with the lock held, so the waiting test cannot go on and leave the object's scope
    // before this call has returned.
    g_collected->cv.notify_all();
}

TEST_F(Exchange, NotificationsArriveInOrderOnTheReaderThread)
{
    Collected c;
    g_collected = &c;
    ASSERT_EQ(netclient_set_notify_callback(h, collect), 0);
    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i) {
        // Every seventh message is empty, the others are i * 37 bytes long: 37 for i = 1, 7363 for
        // i = 199. With the first byte set to i as well, a swapped or merged message shows.
        std::string m(size_t(i % 7 == 0 ? 0 : i * 37), char('a' + i % 26));
        if (!m.empty())
            m[0] = char(i);
        sent.push_back(m);
        ASSERT_EQ(sim->notify(Bytes(m.begin(), m.end())), 0);
        if (i == 100) {  // replies and pushes share the connection
            std::string got;
            ASSERT_EQ(send(h, request(kCmd, "between")), 0);
            ASSERT_EQ(recv(h, &got), 0);
            EXPECT_EQ(got, "between");
        }
    }
    std::unique_lock<std::mutex> lk(c.mu);
    // The wait accepts more messages than were sent, so that a duplicate fails the comparison
    // below. The lock stays held through the checks because collect writes these fields.
    ASSERT_TRUE(c.cv.wait_for(lk, 10s, [&] { return c.messages.size() >= sent.size(); }));
    EXPECT_EQ(c.messages, sent);
    EXPECT_EQ(c.ip, "127.0.0.1");
    EXPECT_EQ(c.port, sim->port());
    EXPECT_NE(c.thread, std::this_thread::get_id());
    // Released before the callback is removed, so that a collect still running can take the mutex
    // and finish.
    lk.unlock();
    ASSERT_EQ(netclient_set_notify_callback(h, nullptr), 0);
    netclient_disconnect(h);
    h = nullptr;
    g_collected = nullptr;
}

// A whole frame as it goes on the wire: u32 length, u8 kind, 3 zero bytes,
// u32 request id, payload.
Bytes frame(uint8_t kind, uint32_t id, const std::string& payload)
{
    // The length counts the payload alone and not the 12 bytes in front of it: "after 3" gives 7.
    return qdsim::ByteWriter()
        .u32(uint32_t(payload.size()))
        .u8(kind)
        .u8(0)
        .u8(0)
        .u8(0)
        .u32(id)
        .bytes(payload.data(), payload.size())
        .take();
}

TEST_F(Exchange, ANotificationRightBehindAReplyIsNotHeldBack)
{
    // The reply and a push in one write: the caller that reads its reply
    // may take the push in the same read, and nothing else comes after it.
    Collected c;
    g_collected = &c;
    ASSERT_EQ(netclient_set_notify_callback(h, collect), 0);
    SimServer* server = sim.get();
    sim->setDefaultHandler([server](const qdsim::Request& r) {
        std::string body(r.body.begin(), r.body.end());
        // Kind 2 is a reply and carries the request's id, by which the client matches it; kind 3
        // is a push and has id 0.
        Bytes both = frame(2, r.requestId, body);
        Bytes push = frame(3, 0, "after " + body);
        both.insert(both.end(), push.begin(), push.end());
        server->sendRaw(both, r.conn);
        // The reply has already gone out by hand, so the server must not send a second one.
        return qdsim::Reply::none();
    });
    for (int i = 0; i < 20; ++i) {
        const std::string body = std::to_string(i);
        std::string got;
        ASSERT_EQ(send(h, request(kCmd, body)), 0);
        ASSERT_EQ(recv(h, &got), 0);
        EXPECT_EQ(got, body);
        std::unique_lock<std::mutex> lk(c.mu);
        // After round i there must be i + 1 messages. Waiting for them before the next send
        // matters: later traffic could otherwise bring out a push that had been held back, and
        // hide the delay.
        ASSERT_TRUE(c.cv.wait_for(lk, 10s, [&] { return c.messages.size() > size_t(i); })) << i;
        EXPECT_EQ(c.messages.back(), "after " + body);
    }
    ASSERT_EQ(netclient_set_notify_callback(h, nullptr), 0);
    netclient_disconnect(h);
    h = nullptr;
    g_collected = nullptr;
}

std::atomic<HSERVER> g_inCallback{nullptr};
// -1 means that the callback has not finished its exchange yet.
std::atomic<int32_t> g_inCallbackRc{-1};

void exchangeInside(const char*, uint16, char*, int32)
{
    Bytes b = request(kCmd, "inside");
    std::string got;
    int32_t rc = send(g_inCallback.load(), b);
    // Stored once, when the outcome is known. The test polls for anything but -1 and would take an
    // early 0 from the send for the result.
    g_inCallbackRc = rc != 0 ? rc : recv(g_inCallback.load(), &got, 1);
}

TEST_F(Exchange, AnExchangeFromInsideTheCallbackNeverGetsItsReply)
{
    // Documented: the callback holds up the thread that would read the
    // reply, and the reply is not handed over even when another caller
    // happens to read the socket meanwhile.
    g_inCallback = h;
    g_inCallbackRc = -1;
    ASSERT_EQ(netclient_set_notify_callback(h, exchangeInside), 0);
    ASSERT_EQ(sim->notify(Bytes{1}), 0);
    // The callback's request must be at the server first, so that the exchange below runs while
    // the reader thread is still held in the callback.
    ASSERT_TRUE(sim->waitForRequests(1, kCmd));
    std::string got;
    ASSERT_EQ(send(h, request(kCmd, "outside")), 0);
    ASSERT_EQ(recv(h, &got), 0);
    EXPECT_EQ(got, "outside");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (g_inCallbackRc.load() == -1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g_inCallbackRc.load(), QD_NET_ERR_TIMEOUT);
    ASSERT_EQ(netclient_set_notify_callback(h, nullptr), 0);
    // The connection outlives the time-out inside the callback and serves the next exchange.
    ASSERT_EQ(send(h, request(kCmd, "later")), 0);
    ASSERT_EQ(recv(h, &got), 0);
    EXPECT_EQ(got, "later");
}

std::atomic<HSERVER> g_selfClosing{nullptr};
std::atomic<bool> g_selfClosed{false};

void disconnectSelf(const char*, uint16, char*, int32)
{
    netclient_disconnect(g_selfClosing.load());
    // Set after the disconnect has returned: one that waited for its own thread to end would never
    // get here, and the poll in the test would run out.
    g_selfClosed = true;
}

TEST_F(Exchange, DisconnectFromInsideTheCallback)
{
    g_selfClosing = h;
    g_selfClosed = false;  // also when the test is repeated
    ASSERT_EQ(netclient_set_notify_callback(h, disconnectSelf), 0);
    ASSERT_EQ(sim->notify(Bytes{1, 2, 3}), 0);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!g_selfClosed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(g_selfClosed);
    EXPECT_EQ(send(h, request(kCmd, "x")), QD_NET_ERR_INVALID_HANDLE);
    h = nullptr;
}

TEST_F(Exchange, MalformedFramesCloseTheConnection)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool thenClose;
        int32_t want;
    };
    // The first four bytes are the length, low byte first. The truncated header stops after 5 of
    // 12 bytes; the truncated payload promises 4 bytes and brings 1. Such a cut frame merely looks
    // slow until the connection closes, hence thenClose.
    const Case cases[] = {
        {"length over the cap", {0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 1, 0, 0, 0}, false, QD_NET_ERR_PROTOCOL},
        {"unknown kind", {0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0}, false, QD_NET_ERR_PROTOCOL},
        {"truncated header", {4, 0, 0, 0, 2}, true, QD_NET_ERR_CLOSED},
        {"truncated payload", {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'a'}, true, QD_NET_ERR_CLOSED},
    };
    // With the fixture's handle gone, each case has the server's only client connection to itself.
    netclient_disconnect(h);
    h = nullptr;
    sim->shapeReplies(kCmd, qdsim::Shape::Drop, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the wait and the [0] below would find an earlier case's request, and the
        // bytes would go to a connection that has ended.
        sim->clearLog();
        HSERVER hc = nullptr;
        ASSERT_EQ(netclient_connect(&hc, "127.0.0.1", sim->port(), 5), 0);
        ASSERT_EQ(send(hc, request(kCmd, "pending")), 0);
        ASSERT_TRUE(sim->waitForRequests(1, kCmd));
        uint64_t conn = sim->requests(kCmd)[0].conn;
        ASSERT_EQ(sim->sendRaw(c.bytes, conn), 0);
        if (c.thenClose)
            sim->closeConnections();
        std::string got;
        EXPECT_EQ(recv(hc, &got, 600), c.want);
        bool alive = true;
        EXPECT_EQ(netclient_test_connection(hc, &alive, 600), 0);
        EXPECT_FALSE(alive);
        netclient_disconnect(hc);
    }
    sim->clearControls();
}

TEST(NetClientCap, OversizedFramesAreRefusedBothWays)
{
    auto sim = SimServer::dataNode();
    sim->setDefaultHandler([](const qdsim::Request& r) { return qdsim::Reply(Bytes(r.body.size() * 2, 1)); });
    HSERVER h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", sim->port(), 5), 0);
    // The cap takes no handle, so it holds for the whole process and is set again at the end for
    // tests that run later.
    netclient_set_max_frame_size(1024);
    // One byte over the cap. It is refused without harm to the connection, which the next send
    // still uses.
    EXPECT_EQ(send(h, Bytes(1025, 0)), QD_NET_ERR_INVALID_ARG);
    std::string got;
    ASSERT_EQ(send(h, request(kCmd, std::string(600, 'x'))), 0);  // reply of 1200 bytes
    EXPECT_EQ(recv(h, &got, 600), QD_NET_ERR_PROTOCOL);
    netclient_set_max_frame_size(0);
    netclient_disconnect(h);
}

}  // namespace
