// qdBuffer killed with SIGKILL at random moments while a collector keeps
// sending, restarted each time, with a data-node outage in between. What
// may be lost is what the handler held in memory at a kill, what may come
// twice is one batch per kill; everything else arrives once, unchanged.
// QDBUFFER_CRASH_KILLS sets the number of kills (default 20).
// ctest-label: process
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "qdBufferAPI.h"
#include "service_fixture.h"
#include "sim_install.h"

using qdsimtest::Got;
using qdsimtest::SimInstall;
using qdsvc::ServiceProcess;
using qdsvc::ServiceTree;
using qdsvc::WaitFor;

namespace {

constexpr int kTags = 4;
constexpr int kBatch = 20;
constexpr int32 kBase = 1700000000;
// Records a handler can hold in memory: its pending batch (1 MiB of 22-byte
// entries) and the message just taken off the queue.
constexpr size_t kHeldMax = 1048576 / 22 + kBatch;

// Record i: tag i % kTags of node i / kTags % 2, at kBase + i / (2 * kTags)
// seconds, value i.
struct Plan {
    explicit Plan(const SimInstall& sim) : sim_(sim) {}
    uint32 Tag(int64 i) const { return sim_.Tag(int(i / kTags % 2), uint32(i % kTags) + 1); }
    int32 Sec(int64 i) const { return kBase + int32(i / (2 * kTags)); }
    // The record of a receipt (-1 for none).
    int64 Index(const Got& g) const
    {
        return int64(g.sec - kBase) * 2 * kTags + int64(g.node) * kTags + int64(g.local) - 1;
    }
    const SimInstall& sim_;
};

TEST(ServiceCrash, KilledAndRestartedLosesOnlyWhatItHeld)
{
    const char* env = getenv("QDBUFFER_CRASH_KILLS");
    const int kills = env != nullptr && atoi(env) > 0 ? atoi(env) : 20;
    SimInstall sim;
    Plan plan(sim);
    ServiceTree tree("crash");
    ASSERT_TRUE(tree.ok());
    qdsvc::Settings settings;
    settings.period_ms = "50";
    settings.size_mb = "64";
    tree.write_config(settings);
    auto svc = std::make_unique<ServiceProcess>(tree, "run0.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();

    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", sim.cc.port(), "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "op", "Secret1"));
    std::atomic<bool> stop{false};
    std::atomic<int64> sent{0};
    std::thread collector([&] {
        uint32 ids[kBatch];
        QD3Record recs[kBatch];
        int32 errs[kBatch];
        for (int64 next = 0; !stop;) {
            std::memset(recs, 0, sizeof recs);
            for (int j = 0; j < kBatch; ++j) {
                ids[j] = plan.Tag(next + j);
                recs[j].nSec = plan.Sec(next + j);
                recs[j].nQuality = 192;
                recs[j].nTagType = QD3_TAG_TYPE_INT32;
                recs[j].value.nInt32 = int32(next + j);
            }
            if (buffer_send_records(h, kBatch, ids, recs, errs) == 0) {
                next += kBatch;
                sent = next;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pause(50, 600);
    for (int k = 1; k <= kills; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
        svc->signal(SIGKILL);
        ASSERT_NE(-1, svc->wait_exit());
        if (k == kills / 2)
            sim.dn[1]->down();
        if (k == kills / 2 + 2)
            sim.dn[1]->up();
        svc = std::make_unique<ServiceProcess>(tree, "run" + std::to_string(k) + ".txt");
        ASSERT_TRUE(svc->ready()) << svc->output();
    }
    sim.dn[1]->up();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    collector.join();
    const int64 total = sent.load();

    auto distinct = [&] {
        std::set<int64> s;
        for (const Got& g : sim.Received())
            s.insert(plan.Index(g));
        return s;
    };
    // Everything but the lost runs arrives: wait for all of it, or until
    // nothing more comes for 10 s (a data node that came back is found
    // again by the library's periodic check, and parked batches follow).
    size_t last = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
            const size_t n = distinct().size();
            if (n != last) {
                last = n;
                quiet_since = std::chrono::steady_clock::now();
            }
            return n == size_t(total) || std::chrono::steady_clock::now() - quiet_since > std::chrono::seconds(10);
        },
        std::chrono::seconds(120));
    svc->type("q");
    EXPECT_EQ(0, WEXITSTATUS(svc->wait_exit()));
    EXPECT_EQ(0, buffer_release(h));

    const std::vector<Got> got = sim.Received();
    std::map<int64, int> times;
    for (const Got& g : got) {
        const int64 i = plan.Index(g);
        ASSERT_TRUE(i >= 0 && i < total) << g.sec << " " << g.local;
        ASSERT_EQ(int32(i), g.value) << "a value changed on the way";
        ++times[i];
    }
    // Missing records, in each node's own sequence (a kill during a save
    // may stop it between the nodes): at most one contiguous run per kill,
    // each no more than a handler holds.
    int runs = 0;
    size_t longest = 0;
    for (int node = 0; node < 2; ++node) {
        int node_runs = 0;
        size_t run = 0;
        for (int64 i = 0; i < total; ++i) {
            if (i / kTags % 2 != node)
                continue;
            if (times.count(i) == 0) {
                if (run++ == 0)
                    ++node_runs;
                longest = std::max(longest, run);
            } else {
                run = 0;
            }
        }
        EXPECT_LE(node_runs, kills) << "node " << node;
        runs += node_runs;
    }
    EXPECT_LE(longest, kHeldMax);
    // Duplicates: at most one batch per kill.
    size_t extra = 0;
    for (const auto& t : times)
        extra += size_t(t.second - 1);
    EXPECT_LE(extra, size_t(kills) * kHeldMax);
    RecordProperty("sent", int(total));
    RecordProperty("missing_runs", runs);
    RecordProperty("duplicates", int(extra));
    std::printf("sent %lld, distinct received %zu, lost runs %d (longest %zu), duplicate receipts %zu\n",
                (long long)total, times.size(), runs, longest, extra);
}

}  // namespace
