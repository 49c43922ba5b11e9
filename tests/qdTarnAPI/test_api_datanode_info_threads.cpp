// Threads asking every data node's archive capacity at once while a node
// restarts: each thread reads and frees only the arrays it got.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>
#include <thread>
#include <vector>

#include "TarnAPI.h"
#include "dn_mgr_fixture.h"
#include "sim/sim_dn_utility.h"

using namespace dnmgr;

namespace {

class DnCapacityThreads : public DnMgr {
protected:
    void InfoNode(uint32 id, int64_t arcFiles)
    {
        SimNode& n = AddNode(id);
        utility_[id] = std::make_shared<qdsim::DnUtility>();
        utility_[id]->capacity.arcFileNum = arcFiles;
        utility_[id]->install(*n.server);
    }
    std::map<uint32, std::shared_ptr<qdsim::DnUtility>> utility_;
};

TEST_F(DnCapacityThreads, EachThreadKeepsItsOwnArrays)
{
    InfoNode(1, 7);
    InfoNode(2, 8);
    InfoNode(3, 9);
    ConnectHost();
    std::atomic<bool> done{false};
    std::thread restarts([&] {
        while (!done.load()) {
            Node(3).server->down();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Node(3).server->up();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                int32 n = 0;
                QD3Capacity* recs = nullptr;
                int32* codes = nullptr;
                const int32 rc = ut3_get_capacity(&n, &recs, &codes);
                std::this_thread::yield();  // the other thread calls and frees meanwhile
                // Nodes 1 and 2 stay up: every call reads them, whatever
                // node 3 answers.
                if ((rc != 0 && rc != 117803) || n != 3 || recs[0].nArcfileNum != 7 || recs[1].nArcfileNum != 8 ||
                    codes[0] != 0 || codes[1] != 0)
                    ++bad;
                ut3_free_capacity();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    done = true;
    restarts.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
