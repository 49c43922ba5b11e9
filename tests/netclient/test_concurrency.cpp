// Many threads exchanging on one handle; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qdNetClient.h"
#include "sim/sim_server.h"

namespace {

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
    EXPECT_EQ(sim->requestCount(), size_t(kThreads * kRounds));
    netclient_disconnect(h);
}

// Disconnect races with exchanges in flight and with pushes to the callback.
void ignore(const char*, uint16, char* buf, int32 len)
{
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
        ASSERT_TRUE(sim->waitForRequests(size_t(round + 1) * 10));
        netclient_disconnect(h);
        stop = true;
        for (auto& th : threads)
            th.join();
    }
}

}  // namespace
