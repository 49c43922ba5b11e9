// qdBuffer killed with SIGKILL while a collector keeps sending, restarted
// each time: every record buffer_send_records acknowledged must reach a data
// node. Half the kills come 20-50 ms after the restarted service connected
// (it is then taking its backlog off the queue), and a run of them while one
// data node is down (the service parks in its cache file). A kill may repeat
// at most the batch that was in flight. The same scenario without kills is
// the control: it repeats only records of saves that ran out of time (the
// node may have stored them). QDBUFFER_CRASH_KILLS sets the number of kills
// (default 20).
// ctest-label: process
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "qdBufferAPI.h"
#include "CacheFile.h"
#include "handler_fixture.h"
#include "service_fixture.h"
#include "sim_install.h"

using qdsimtest::Got;
using qdsimtest::SimInstall;
using qdsvc::Count;
using qdsvc::ServiceProcess;
using qdsvc::ServiceTree;
using qdsvc::WaitFor;

namespace {

constexpr int kTags = 4;
constexpr int kBatch = 20;
constexpr int32 kBase = 1700000000;
// The largest batch a handler sends or parks at once: 1 MiB of 22-byte entries.
constexpr size_t kInFlightMax = 1048576 / 22;

// Record i: tag i % kTags of node i / kTags % 2, at kBase + i / (2 * kTags)
// seconds, value i.
struct Plan {
    explicit Plan(const SimInstall& sim) : sim_(sim) {}
    uint32 Tag(int64 i) const { return sim_.Tag(int(i / kTags % 2), uint32(i % kTags) + 1); }
    int32 Sec(int64 i) const { return kBase + int32(i / (2 * kTags)); }
    int64 Index(const Got& g) const
    {
        return int64(g.sec - kBase) * 2 * kTags + int64(g.node) * kTags + int64(g.local) - 1;
    }
    // Records next .. next + kBatch - 1 into one call's arrays.
    void Fill(int64 next, uint32* ids, QD3Record* recs) const
    {
        std::memset(recs, 0, sizeof(QD3Record) * kBatch);
        for (int j = 0; j < kBatch; ++j) {
            ids[j] = Tag(next + j);
            recs[j].nSec = Sec(next + j);
            recs[j].nQuality = 192;
            recs[j].nTagType = QD3_TAG_TYPE_INT32;
            recs[j].value.nInt32 = int32(next + j);
        }
    }
    const SimInstall& sim_;
};

// The distinct records the nodes received, once `want` of them came or 20 s
// passed.
std::set<int64> WaitDistinct(const SimInstall& sim, const Plan& plan, size_t want)
{
    std::set<int64> got;
    WaitFor(
        [&] {
            got.clear();
            for (const Got& g : sim.Received())
                got.insert(plan.Index(g));
            return got.size() >= want;
        },
        std::chrono::seconds(20));
    return got;
}

struct Outcome {
    int64 acknowledged = 0;
    int64 lost = 0;
    size_t duplicates = 0;
    // Repeats of records that no save the log shows timing out carried (a
    // save that ran out of time may have been stored: its repeat is sound).
    size_t unexplained = 0;
    bool values_ok = true;
};

// The records (as plan indexes, first to last) of each save the service log
// shows timing out.
std::vector<std::pair<int64, int64>> TimedOutSaves(const std::string& log, const SimInstall& sim, const Plan& plan)
{
    auto index = [&](uint32 tag, int32 sec) -> int64 {
        for (int node = 0; node < 2; ++node)
            for (uint32 local = 1; local <= kTags; ++local)
                if (sim.Tag(node, local) == tag)
                    return plan.Index(Got{node, local, sec, 0});
        return -1;
    };
    std::vector<std::pair<int64, int64>> out;
    const std::string mark = "timed out, sent again: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        unsigned first = 0, last = 0;
        int s1 = 0, m1 = 0, s2 = 0, m2 = 0;
        if (std::sscanf(log.c_str() + at + mark.size(), "first tag %u at %d.%d, last tag %u at %d.%d", &first, &s1, &m1,
                        &last, &s2, &m2) == 6)
            out.emplace_back(index(first, s1), index(last, s2));
    }
    return out;
}

// Runs the collector against the service for `kills` kills (or, without
// kills, for about as long as a few of them take) and counts what arrived.
Outcome RunScenario(int kills)
{
    Outcome out;
    SimInstall sim;
    Plan plan(sim);
    ServiceTree tree("crash");
    EXPECT_TRUE(tree.ok());
    qdsvc::Settings settings;
    settings.period_ms = "50";
    settings.size_mb = "64";
    tree.write_config(settings);
    auto svc = std::make_unique<ServiceProcess>(tree, "run0.txt");
    EXPECT_TRUE(svc->ready()) << svc->output();

    QD3HANDLE h = nullptr;
    EXPECT_EQ(0, buffer_init("127.0.0.1", sim.cc.port(), "", 0, &h));
    EXPECT_EQ(0, buffer_login(h, "op", "Secret1"));
    std::atomic<bool> stop{false};
    std::atomic<int64> acked{0};
    std::thread collector([&] {
        uint32 ids[kBatch];
        QD3Record recs[kBatch];
        int32 errs[kBatch];
        for (int64 next = 0; !stop;) {
            plan.Fill(next, ids, recs);
            if (buffer_send_records(h, kBatch, ids, recs, errs) == 0) {
                next += kBatch;
                acked = next;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const auto connects = [&] { return Count(tree.log(), "Connect 0"); };
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pause(50, 600);
    std::uniform_int_distribution<int> after_connect(20, 50);
    const int down_from = kills / 2, down_to = kills * 3 / 4;
    if (kills == 0) {
        // The control: the same traffic and outage, nobody killed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sim.dn[1]->down();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sim.dn[1]->up();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    size_t connected_before = 0;
    for (int k = 1; k <= kills; ++k) {
        if (k % 2 == 0) {
            // Right after the restarted handler connected.
            EXPECT_TRUE(WaitFor([&] { return connects() > connected_before; }, std::chrono::seconds(20)));
            std::this_thread::sleep_for(std::chrono::milliseconds(after_connect(rng)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
        }
        svc->signal(SIGKILL);
        EXPECT_NE(-1, svc->wait_exit());
        if (k == down_from)
            sim.dn[1]->down();
        if (k == down_to)
            sim.dn[1]->up();
        connected_before = connects();
        svc = std::make_unique<ServiceProcess>(tree, "run" + std::to_string(k) + ".txt");
        EXPECT_TRUE(svc->ready()) << svc->output();
    }
    sim.dn[1]->up();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    collector.join();
    out.acknowledged = acked.load();

    auto distinct = [&] {
        std::set<int64> s;
        for (const Got& g : sim.Received())
            s.insert(plan.Index(g));
        return s;
    };
    // All of it must come; parked batches follow once the node is found again.
    WaitFor([&] { return int64(distinct().size()) >= out.acknowledged; }, std::chrono::seconds(60));
    svc->type("q");
    EXPECT_EQ(0, WEXITSTATUS(svc->wait_exit()));
    EXPECT_EQ(0, buffer_release(h));

    std::map<int64, int> times;
    for (const Got& g : sim.Received()) {
        const int64 i = plan.Index(g);
        if (i < 0 || int32(i) != g.value)
            out.values_ok = false;
        ++times[i];
    }
    for (int64 i = 0; i < out.acknowledged; ++i)
        if (times.count(i) == 0)
            ++out.lost;
    const auto timedOut = TimedOutSaves(tree.log(), sim, plan);
    for (const auto& t : times) {
        out.duplicates += size_t(t.second - 1);
        const bool sound = std::any_of(timedOut.begin(), timedOut.end(),
                                       [&](const auto& r) { return r.first <= t.first && t.first <= r.second; });
        if (!sound)
            out.unexplained += size_t(t.second - 1);
    }
    std::printf("kills %d: acknowledged %lld, lost %lld, duplicate receipts %zu (%zu after no time-out), "
                "saves timed out %zu\n",
                kills, (long long)out.acknowledged, (long long)out.lost, out.duplicates, out.unexplained,
                timedOut.size());
    return out;
}

TEST(ServiceCrash, KilledAndRestartedLosesNothingAcknowledged)
{
    const char* env = getenv("QDBUFFER_CRASH_KILLS");
    const int kills = env != nullptr && atoi(env) > 0 ? atoi(env) : 20;
    const Outcome o = RunScenario(kills);
    EXPECT_GT(o.acknowledged, 0);
    EXPECT_TRUE(o.values_ok) << "a record changed on the way";
    EXPECT_EQ(0, o.lost);
    EXPECT_LE(o.duplicates, size_t(kills) * kInFlightMax);
    RecordProperty("acknowledged", int(o.acknowledged));
    RecordProperty("lost", int(o.lost));
    RecordProperty("duplicates", int(o.duplicates));
}

TEST(ServiceCrash, ControlWithoutKillsLosesAndRepeatsNothing)
{
    const Outcome o = RunScenario(0);
    EXPECT_GT(o.acknowledged, 0);
    EXPECT_TRUE(o.values_ok);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0u, o.unexplained);
}

// The service is stopped with q, the collector goes on sending and then
// exits: its records wait on the data queue for the next service.
TEST(ServiceCrash, CollectorExitingWhileServiceStoppedLosesNothing)
{
    SimInstall sim;
    Plan plan(sim);
    ServiceTree tree("exit");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    auto svc = std::make_unique<ServiceProcess>(tree, "run0.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();
    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", sim.cc.port(), "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "op", "Secret1"));
    ASSERT_TRUE(WaitFor([&] { return Count(tree.log(), "Connect 0") > 0; }));
    svc->type("q");
    ASSERT_EQ(0, WEXITSTATUS(svc->wait_exit()));

    constexpr int64 kRecords = 2000;
    uint32 ids[kBatch];
    QD3Record recs[kBatch];
    int32 errs[kBatch];
    for (int64 next = 0; next < kRecords; next += kBatch) {
        plan.Fill(next, ids, recs);
        ASSERT_EQ(0, buffer_send_records(h, kBatch, ids, recs, errs));
    }
    EXPECT_EQ(0, buffer_release(h));  // the collector's last registration ends

    svc = std::make_unique<ServiceProcess>(tree, "run1.txt");
    ASSERT_TRUE(svc->ready()) << svc->output();
    EXPECT_EQ(size_t(kRecords), WaitDistinct(sim, plan, size_t(kRecords)).size());
    svc->type("q");
    EXPECT_EQ(0, WEXITSTATUS(svc->wait_exit()));
}

// The cache folder and file are read-only: what the file holds still reaches
// the nodes, and the service says that it cannot park new batches.
TEST(ServiceCrash, ReadOnlyCacheFolderStillForwardsItsFile)
{
    SimInstall sim;
    Plan plan(sim);
    ServiceTree tree("ro");
    ASSERT_TRUE(tree.ok());
    tree.write_config();
    constexpr int kRecords = 100;
    {
        std::vector<std::string> entries;
        for (int i = 0; i < kRecords; ++i)
            entries.push_back(qdhtest::Int32Entry(plan.Tag(i), uint32(plan.Sec(i)), i));
        const std::string batch = qdhtest::Batch(entries);
        CCacheFile file;
        std::list<SrvInfo*> servers;
        ASSERT_EQ(0, file.Init("1.0", tree.cache_file().c_str(), 8, &servers));
        SrvHandle srv = nullptr;
        ASSERT_EQ(0, file.SaveSrvInfo(0x7F000001, sim.cc.port(), &srv));
        ASSERT_EQ(0, file.SaveRecord(srv, const_cast<char*>(batch.data()), int32(batch.size())));
    }
    const std::string dir = tree.root() + "/cache";
    ASSERT_EQ(0, chmod(tree.cache_file().c_str(), 0400));
    ASSERT_EQ(0, chmod(dir.c_str(), 0500));
    ServiceProcess svc(tree, "out.txt", "", true);
    ASSERT_TRUE(svc.ready()) << svc.output();
    QD3HANDLE h = nullptr;
    ASSERT_EQ(0, buffer_init("127.0.0.1", sim.cc.port(), "", 0, &h));
    ASSERT_EQ(0, buffer_login(h, "op", "Secret1"));
    EXPECT_EQ(size_t(kRecords), WaitDistinct(sim, plan, size_t(kRecords)).size());
    EXPECT_NE(std::string::npos, svc.output().find("read-only")) << svc.output();
    EXPECT_NE(std::string::npos, tree.log().find("no new batch can be parked"));
    EXPECT_EQ(0, buffer_release(h));
    svc.type("q");
    EXPECT_EQ(0, WEXITSTATUS(svc.wait_exit()));
    chmod(dir.c_str(), 0700);
}

}  // namespace
