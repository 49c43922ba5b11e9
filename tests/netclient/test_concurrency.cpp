// Many threads exchanging on one handle; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qdNetClient.h"
#include "sim/sim_server.h"

namespace {

// Drives one client handle from several threads at once and checks that each thread gets the reply
// to its own request, that large frames arrive whole in both directions, and that a disconnect
// amid traffic ends the exchanges with a code. Small exchanges go to a simulated server that
// echoes the body, the one-mebibyte ones to a replier with worker threads of its own. Failures are
// counted in atomics by the threads and judged after the joins. The replier is reached from the
// notification callback through a global pointer, which must be set before the callback can run.
TEST(NetClientConcurrency, EightThreadsGetTheirOwnReplies)
{
    auto sim = qdsim::SimServer::dataNode();
    sim->setDefaultHandler([](const qdsim::Request& r) { return qdsim::Reply(r.body); });
    HSERVER h = nullptr;
    ASSERT_EQ(netclient_connect(&h, "127.0.0.1", sim->port(), 5), 0);

    constexpr int kThreads = 8;
    constexpr int kRounds = 1000;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Sizes vary so that replies finish in a different order.
                std::string body = std::to_string(t) + ":" + std::to_string(i) + std::string(size_t((i * 7 + t) % 300), '.');
                // The body opens with thread and round, so no two requests are alike and a reply
                // given to the wrong thread cannot compare equal. Thread 3 in round 12 sends
                // "3:12" and (12 * 7 + 3) % 300 = 87 dots.
                auto req = qdsim::ByteWriter().dnHead(16).bytes(body.data(), body.size()).take();
                char* buf = nullptr;
                int32_t len = 0;
                if (netclient_send(h, reinterpret_cast<const char*>(req.data()), int32_t(req.size()), 10) != 0
                    || netclient_recv(h, &buf, &len, 10) != 0) {
                    ++failed;
                    continue;
                }
                if (std::string(buf, size_t(len)) != body)
                    ++wrong;
                netclient_free(buf);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // 8 * 1000 = 8000: no request was lost on the way or sent twice.
    EXPECT_EQ(sim->requestCount(), size_t(kThreads * kRounds));
    netclient_disconnect(h);
}

// Byte i of the frame seeded with seed: every frame differs, and a frame
// spliced from two others shows.
uint8_t patternByte(uint32_t seed, size_t i)
{
    // The products wrap modulo 2^32, which unsigned arithmetic defines. Only the low eight bits
    // survive the cast below, so x >> 13 brings higher bits down into them.
    uint32_t x = seed * 2654435761u + uint32_t(i) * 40503u;
    return uint8_t(x ^ (x >> 13) ^ (i >> 8));
}

// The first four bytes hold the seed itself, so a receiver can rebuild the rest from the frame
// alone. n must be at least 4, the size of that copy.
std::vector<char> pattern(uint32_t seed, size_t n)
{
    std::vector<char> v(n);
    std::memcpy(v.data(), &seed, sizeof seed);
    for (size_t i = sizeof seed; i < n; ++i)
        v[i] = char(patternByte(seed, i));
    return v;
}

// Compares the stored seed first, so an undamaged frame that belongs to another request fails as
// well as a spliced one. A frame under four bytes cannot hold a seed and fails.
bool isPattern(const char* p, size_t n, uint32_t seed)
{
    uint32_t got = 0;
    if (n < sizeof got)
        return false;
    std::memcpy(&got, p, sizeof got);
    if (got != seed)
        return false;
    for (size_t i = sizeof seed; i < n; ++i)
        if (uint8_t(p[i]) != patternByte(seed, i))
            return false;
    return true;
}

// A transport server whose replies are written by several threads at once,
// so that concurrent writers meet on one connection at the server too. On
// the first request of a connection it pushes a notification: the client's
// callback holds its reader until the first batch's replies are all being
// written, so they meet a full socket buffer and go out in pieces.
class ParallelReplier {
public:
    static constexpr size_t kReplySize = 1u << 20;
    // Port 0 lets the system pick a free port, which is then read back for the clients. The
    // workers start last because they reply through server_.
    explicit ParallelReplier(int workers) : batch_(workers)
    {
        EXPECT_EQ(netserver_listen(&server_, "127.0.0.1", 0, &ParallelReplier::onRequest, nullptr, this), 0);
        netserver_get_port(server_, &port_);
        for (int i = 0; i < workers; ++i)
            workers_.emplace_back([this] { work(); });
    }
    // stop_ is set under the mutex so that a worker between its check and its wait cannot miss it.
    // The server is closed only after the joins, since workers still finishing jobs reply through
    // it.
    ~ParallelReplier()
    {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_)
            w.join();
        netserver_close(server_);
    }
    uint16_t port() const { return port_; }
    int bad() const { return bad_.load(); }
    int batch() const { return batch_; }
    int writing() const { return writing_.load(); }
    // Before each new connection, while nothing is in flight.
    void newConnection()
    {
        // With received_ at zero the next request pushes a notification again; with writing_ at
        // zero holdReader waits for the new connection's batch and is not satisfied by the old
        // count.
        received_ = 0;
        writing_ = 0;
    }

private:
    struct Job {
        uint64_t conn;
        uint32_t id;
        uint32_t seed;
    };
    // Checks the request and leaves the reply to a worker. A frame under four bytes keeps seed 0
    // and is counted as bad by isPattern. A bad frame is still queued for a reply, so the fault
    // shows in bad() and not as a client's time-out.
    static void onRequest(void* ctx, HNETSERVER, uint64 conn, uint32 id, const char* buf, int32 len)
    {
        auto* self = static_cast<ParallelReplier*>(ctx);
        uint32_t seed = 0;
        if (len >= 4)
            std::memcpy(&seed, buf, 4);
        if (!isPattern(buf, size_t(len), seed))
            ++self->bad_;
        {
            std::lock_guard<std::mutex> lk(self->mu_);
            self->jobs_.push_back(Job{conn, id, seed});
        }
        self->cv_.notify_one();
        // The increment returns the old value, so exactly one request sees 0, even if several are
        // handled at once.
        if (self->received_++ == 0)
            netserver_notify(self->server_, conn, "", 0);
    }
    // The mutex is held only while a job is taken, so several workers can build and write replies
    // at the same time.
    void work()
    {
        for (;;) {
            Job j;
            {
                std::unique_lock<std::mutex> lk(mu_);
                cv_.wait(lk, [this] { return stop_ || !jobs_.empty(); });
                // An empty queue here means that stop_ ended the wait; jobs queued before the stop
                // are still answered.
                if (jobs_.empty())
                    return;
                j = jobs_.front();
                jobs_.pop_front();
            }
            // The reply carries the request's seed turned around.
            const auto reply = pattern(~j.seed, kReplySize);
            // Counted before the write: holdReader waits for this count while the client's reader
            // stands still, and a write that needs that reader could not finish first.
            ++writing_;
            netserver_reply(server_, j.conn, j.id, reply.data(), int32_t(reply.size()));
        }
    }

    HNETSERVER server_ = nullptr;
    uint16_t port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    const int batch_;
    std::atomic<int> received_{0};
    std::atomic<int> writing_{0};
    std::atomic<int> bad_{0};
    std::vector<std::thread> workers_;
};

// The callback has no context argument, so holdReader finds the replier here.
ParallelReplier* g_replier = nullptr;

// Holds the reader until every reply of the first batch is being written.
void holdReader(const char*, uint16, char*, int32)
{
    const int want = g_replier->batch();
    // Five seconds bound the hold, well inside the 30 s of each exchange, so a batch that never
    // fills does not block the reader for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_replier->writing() < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(NetClientConcurrency, EightThreadsExchangeOneMebibyteFramesIntact)
{
    // Each of the eight client threads has one request out at a time, so the first batch is eight
    // jobs and writing() can reach the 8 that holdReader waits for.
    ParallelReplier server(8);
    g_replier = &server;
    constexpr int kConnections = 3;
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    for (int c = 0; c < kConnections; ++c) {
        server.newConnection();
        HSERVER h = nullptr;
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", server.port(), 5), 0);
        // Set before any thread sends, because the first request already triggers the
        // notification.
        ASSERT_EQ(netclient_set_notify_callback(h, holdReader), 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    // No seed occurs twice: c = 2, t = 7, i = 2 gives 207003, and neither smaller
                    // part reaches the step of the next. The + 1 keeps 0 out.
                    const uint32_t seed = uint32_t(c * 100000 + t * 1000 + i + 1);
                    const auto req = pattern(seed, ParallelReplier::kReplySize);
                    char* buf = nullptr;
                    int32_t len = 0;
                    int32_t rc = netclient_send(h, req.data(), int32_t(req.size()), 30);
                    if (rc == 0)
                        rc = netclient_recv(h, &buf, &len, 30);
                    if (rc != 0) {
                        ++failed;
                        return;  // a broken stream fails every later call too
                    }
                    // The reply must carry the complement of this seed, so the request sent back
                    // unchanged would count as wrong too.
                    if (size_t(len) != ParallelReplier::kReplySize || !isPattern(buf, size_t(len), ~seed))
                        ++wrong;
                    netclient_free(buf);
                }
            });
        }
        for (auto& th : threads)
            th.join();
        netclient_disconnect(h);
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.bad(), 0);  // every request arrived whole at the server
    g_replier = nullptr;
}

// Disconnect races with exchanges in flight and with pushes to the callback.
void ignore(const char*, uint16, char* buf, int32 len)
{
    // volatile keeps the loop from being optimised away, so a buffer released during the call
    // would show under a sanitizer.
    volatile char sink = 0;
    for (int32 i = 0; i < len; ++i)
        sink = char(sink ^ buf[i]);
}

TEST(NetClientConcurrency, DisconnectDuringTraffic)
{
    auto sim = qdsim::SimServer::dataNode();
    sim->setDefaultHandler([](const qdsim::Request& r) { return qdsim::Reply(r.body); });
    for (int round = 0; round < 20; ++round) {
        HSERVER h = nullptr;
        ASSERT_EQ(netclient_connect(&h, "127.0.0.1", sim->port(), 5), 0);
        ASSERT_EQ(netclient_set_notify_callback(h, ignore), 0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                auto req = qdsim::ByteWriter().dnHead(16).u32(7).take();
                while (!stop.load()) {
                    char* buf = nullptr;
                    int32_t len = 0;
                    int32_t rc = netclient_send(h, reinterpret_cast<const char*>(req.data()), int32_t(req.size()), 5);
                    if (rc == 0)
                        rc = netclient_recv(h, &buf, &len, 5);
                    netclient_free(buf);
                    if (rc != 0) {
                        // Closed if the disconnect met the call at work, invalid handle if the
                        // call came after it. A time-out would mean that the disconnect left an
                        // exchange hanging.
                        EXPECT_TRUE(rc == QD_NET_ERR_CLOSED || rc == QD_NET_ERR_INVALID_HANDLE) << rc;
                        return;
                    }
                }
            });
        }
        threads.emplace_back([&] {
            qdsim::Bytes note(100, 3);
            while (!stop.load())
                sim->notify(note);
        });
        // The rounds share one server, so the target grows by ten: 10 in round 0, 200 in round 19.
        ASSERT_TRUE(sim->waitForRequests(size_t(round + 1) * 10));
        // stop is still false here, so the exchanging threads must leave through an error code;
        // the flag set next ends the notifying thread.
        netclient_disconnect(h);
        stop = true;
        for (auto& th : threads)
            th.join();
    }
}

}  // namespace
