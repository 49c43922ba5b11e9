// Callbacks that call the library while notices keep arriving, pulls
// running and the last nt3_disconnect dropping the data-node connections.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>
#include <cstdlib>
#include <future>

#include "cb_fixture.h"

using namespace cbtest;

namespace {

std::atomic<int> g_calls{0};
std::atomic<uint32> g_next{10};

void Reentrant(uint32 id, const QD3Record*)
{
    QD3Record rec;
    std::memset(&rec, 0, sizeof(rec));
    sn3_query_snapshot(id, &rec);
    // A new id of the same node each time (until 40).
    uint32 more = (id & ~0x1FFFFFFu) | (g_next.fetch_add(1) % 30 + 10);
    sn3_register_callback(1, &more, Reentrant);
    g_calls.fetch_add(1);
}

class CbThreads : public CbNodes {
protected:
    void SetUp() override
    {
        CbNodes::SetUp();
        AddCbNode(2);
        ConnectHost();
    }
};

TEST_F(CbThreads, ReentrantCallbackWhileDisconnecting)
{
    uint32 ids[2] = {TagID(2, 1), TagID(2, 2)};
    ASSERT_EQ(sn3_register_callback(2, ids, Reentrant), 0);
    uint32 vc = TagID(2, 3);
    ASSERT_EQ(sn3_register_value_change_callback(1, &vc, nullptr), 0);

    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            qdsim::Bytes body = FloatEntry(1 + i % 2, float(i));
            Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, body);
            Server(2).notifyDataNode(qdsim::kDnNotifyValueChange, FloatEntry(3, float(i)));
            std::this_thread::yield();
        }
    });
    std::thread puller([&] {
        while (!stop.load()) {
            int32 n = 0;
            uint32* got = nullptr;
            QD3Record* recs = nullptr;
            sn3_get_callback_sn_value_change(&n, &got, &recs);
            sn3_free_callback_sn(n, got, recs);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(WaitFor([] { return g_calls.load() >= 20; }));
    // The last disconnect, with its own deadline: a deadlock fails the test
    // instead of hanging it.
    std::future<void> done = std::async(std::launch::async, [] {
        for (int i = 0; i < 100 && cctest::RefCount() > 0; ++i)
            nt3_disconnect();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "nt3_disconnect did not return";
        std::_Exit(1);
    }
    stop = true;
    pusher.join();
    puller.join();
    EXPECT_TRUE(Mgr().map_server.empty());
    // The subscriptions stay recorded for the next connection.
    EXPECT_GE(Mgr().pfn_class.map_ids_sn_.size(), 2u);
}

// What a slow callback uses, freed by the caller once it unregistered.
struct Context {
    std::atomic<bool> inside{false};
    int writes = 0;
};
std::atomic<Context*> g_context{nullptr};
std::atomic<int> g_entered{0};
std::atomic<int32> g_selfUnregister{-1};

void Slow(uint32, const QD3Record*)
{
    Context* c = g_context.load();
    if (c == nullptr)
        return;
    c->inside = true;
    g_entered.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++c->writes;
    c->inside = false;
}

void UnregistersItself(uint32, const QD3Record*)
{
    g_selfUnregister = sn3_unregister_callback();
}

TEST_F(CbThreads, UnregisterReturnsAfterTheRunningCallback)
{
    uint32 id = TagID(2, 1);
    for (int round = 0; round < 200; ++round) {
        Context* ctx = new Context;
        g_context = ctx;
        ASSERT_EQ(sn3_register_callback(1, &id, Slow), 0);
        const int before = g_entered.load();
        ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, FloatEntry(1, float(round))), 0);
        ASSERT_TRUE(WaitFor([&] { return g_entered.load() > before; })) << round;
        ASSERT_EQ(sn3_unregister_callback(), 0);
        const bool running = ctx->inside.load();
        g_context = nullptr;
        delete ctx;
        ASSERT_FALSE(running) << "round " << round;
    }
    // From inside the callback it returns at once.
    ASSERT_EQ(sn3_register_callback(1, &id, UnregistersItself), 0);
    ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, FloatEntry(1, 1)), 0);
    ASSERT_TRUE(WaitFor([] { return g_selfUnregister.load() != -1; }));
    EXPECT_EQ(g_selfUnregister.load(), 0);
}

std::mutex g_stampMtx;
std::vector<std::chrono::steady_clock::time_point> g_stamps;

void Stamp(uint32, const QD3Record*)
{
    std::lock_guard<std::mutex> lock(g_stampMtx);
    g_stamps.push_back(std::chrono::steady_clock::now());
}

size_t Stamps()
{
    std::lock_guard<std::mutex> lock(g_stampMtx);
    return g_stamps.size();
}

TEST_F(CbThreads, NodeSlowToLogInDoesNotHoldUpTheOthersNotices)
{
    using namespace std::chrono;
    AddCbNode(3);
    Mgr().SetUsrPwd("operator", "Secret1");
    uint32 id = TagID(2, 1);
    ASSERT_EQ(sn3_register_callback(1, &id, Stamp), 0);
    Server(3).delayReplies(dnmgr::kLogin, seconds(3));

    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, FloatEntry(1, float(i)));
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    ASSERT_TRUE(WaitFor([] { return Stamps() >= 2; }));
    // The first call that needs node 3 connects it and logs in there.
    const steady_clock::time_point start = steady_clock::now();
    QD3Record rec;
    std::memset(&rec, 0, sizeof(rec));
    sn3_query_snapshot(TagID(3, 1), &rec);
    const steady_clock::time_point end = steady_clock::now();
    const size_t seen = Stamps();
    EXPECT_TRUE(WaitFor([&] { return Stamps() > seen; }));
    stop = true;
    pusher.join();
    ASSERT_GE(end - start, milliseconds(2500)) << "the login was not slow";

    // The longest gap between node 2's notices while node 3 logged in:
    // about the push period, never near the 3 s of the login (the bound
    // leaves room for a loaded machine and a sanitizer build).
    std::lock_guard<std::mutex> lock(g_stampMtx);
    milliseconds longest(0);
    for (size_t i = 1; i < g_stamps.size(); ++i)
        if (g_stamps[i] > start && g_stamps[i - 1] < end)
            longest = std::max(longest, duration_cast<milliseconds>(g_stamps[i] - g_stamps[i - 1]));
    EXPECT_LT(longest.count(), 2000) << "ms without a notice of node 2";
}

}  // namespace
