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

}  // namespace
