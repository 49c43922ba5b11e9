// Shutting the API object down with batches still queued: the sender ends
// promptly, nothing queued is sent, and every value buffer is freed.
// ctest-label: sim
// ctest-label: tsan
#include "sn_fixture.h"

using namespace sntest;

namespace {

class SendQueueStop : public SnNodes {};

TEST_F(SendQueueStop, ShutdownDiscardsWhatIsQueued)
{
    AddDataNode(3, 4, QD3_TAG_TYPE_STRING);
    ConnectHost();
    Api().queue_hold_for_test = true;
    char text[] = "queued";
    const uint32 id = TagID(3, 1);
    QD3Record rec = Str(1000, text, 7);
    int32 code = -1;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(sn3_save_snapshots_nowait(1, &id, &rec, &code), 0);
    const auto start = std::chrono::steady_clock::now();
    Api().Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(Api().m_QueuePthread.joinable());
    {
        std::lock_guard<std::mutex> lock(Api().m_mutexQueue);
        EXPECT_TRUE(Api().sendQueue.empty());
    }
    EXPECT_EQ(Server(3).requestCount(qdsim::kDnCmdSaveSnapshotsNoWait), 0u);
}

}  // namespace
