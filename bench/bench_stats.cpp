// P7: st3_tag_stats_calc of SUM over 1,000,000 raw records of one tag on a
// simulated data node, beside the same raw reads (ar3_query_raw_records in
// batches of 10,000 over the same region) summed in a plain loop. Goal: the
// statistic at most 1.5 times the baseline's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Impl.h"
#include "TarnAPI.h"
#include "qd3Class.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace {

// The first call to S() builds a Setup, which starts a simulated config centre and data node
// inside this process, loads the records, connects the client library to them and runs both sums
// once to compare them. Stats asks for the sum in a single call, while Loop pages through the same
// region and adds up the values itself. Both benchmarks share that one Setup and its region, so
// they cover the same records.
constexpr int32 kRecords = 1000000;
constexpr int32 kBatch = 10000;
constexpr int32 kBaseSec = 1700000000;
// The node id sits above the low 25 bits and the node's local tag id within them, so this is tag 1
// on node 1 and must match d.nID and addTag below.
constexpr uint32 kTag = (1u << 25) | 1u;

struct Setup {
    std::unique_ptr<qdsim::SimConfigCentre> cc;
    std::unique_ptr<qdsim::SimServer> node;
    std::shared_ptr<qdsim::DnStore> store;
    std::shared_ptr<qdsim::DnHistory> history;
    QD3TimeRegion region;
    bool ok = true;

    Setup()
    {
        cc = std::make_unique<qdsim::SimConfigCentre>("127.0.0.1");
        node = qdsim::SimServer::dataNode("127.0.0.1");
        qd3::C3DataNode d;
        d.nID = 1;
        d.strName = "dn1";
        d.strAddress = "127.0.0.1";
        d.nPort = node->port();
        cc->addDataNode(d);
        store = std::make_shared<qdsim::DnStore>();
        store->addTag(1, QD3_TAG_TYPE_FLOAT64);
        store->install(*node);
        history = std::make_shared<qdsim::DnHistory>(store);
        // Record 1234 lands at kBaseSec + 123 s, 400 ms, with value 1234 % 97 = 70. No two records
        // share a time, which the paging in Loop depends on.
        history->install(*node);
        // Ten records a second.
        for (int32 i = 0; i < kRecords; ++i)
            ok = ok && history->putHistory(1, kBaseSec + i / 10, int16_t((i % 10) * 100), 192, double(i % 97));
        std::memset(&region, 0, sizeof(region));
        region.left.nSec = kBaseSec;
        // The last record is at kBaseSec + 99999 s, 900 ms, so this end takes in the whole
        // million.
        region.right.nSec = kBaseSec + kRecords / 10;
        region.bLeftClosed = region.bRightClosed = true;
        QD3Connection c;
        std::memset(&c, 0, sizeof(c));
        std::strcpy(c.szAddress, "127.0.0.1");
        c.nPort = cc->port();
        c.nTimeout = 5;
        ok = ok && nt3_connect(&c) == 0;
        qd3::api::GetImpl().globalvar.hash_tag_.insert(kTag, QD3_TAG_TYPE_FLOAT64);
        double a = 0, b = 0;
        const int32 rs = ok ? Stats(&a) : -1;
        const int32 rl = ok ? Loop(&b) : -1;
        // Exact equality holds although the two sides may add in different orders: the values are
        // whole numbers up to 96, so no partial sum is ever rounded.
        ok = ok && rs == 0 && rl == 0 && a == b;
        if (!ok)
            std::fprintf(stderr, "set-up failed: statistic %d (%g), loop %d (%g)\n", rs, a, rl, b);
    }

    int32 Stats(double* sum)
    {
        QD3StRelatedParam p;
        std::memset(&p, 0, sizeof(p));
        p.nStatsType = QD3_STATS_TYPE_SUM;
        p.nTimeRegionNum = 1;
        p.pTimeRegions = &region;
        return st3_tag_stats_calc(kTag, &p, sum);
    }

    // Newest first, each read ending 1 ms before the oldest record read.
    int32 Loop(double* sum)
    {
        // Static, so repeated calls reuse one buffer and its allocation is not paid on each pass.
        static std::vector<QD3Record> recs(kBatch);
        // A copy, because the right end moves with each page while Stats still needs the full
        // region.
        QD3TimeRegion r = region;
        *sum = 0;
        for (;;) {
            // Goes in as the room in recs and comes back as the number of records read, so it is
            // reset for each page.
            int32 n = kBatch;
            const int32 rc = ar3_query_raw_records(kTag, &r, &n, recs.data());
            if (rc != 0)
                return rc;
            for (int32 i = 0; i < n; ++i)
                if (recs[size_t(i)].nQuality == 192)
                    *sum += recs[size_t(i)].value.fFloat64;
            // A short page means the region is used up. Here the 100th page is full too, but its
            // last record lies exactly on the left end, so the second test stops the loop without
            // another read.
            if (n < kBatch || (recs[size_t(n - 1)].nSec == r.left.nSec && recs[size_t(n - 1)].nMsec == r.left.nMsec))
                return 0;
            // The next page ends just before the oldest record seen. The first page stops at
            // record 990000, at kBaseSec + 99000 s; with that end open, the second starts at
            // record 989999. A closed end would count the boundary record twice.
            r.right.nSec = recs[size_t(n - 1)].nSec;
            r.right.nMsec = recs[size_t(n - 1)].nMsec;
            r.bRightClosed = false;
        }
    }
};

Setup& S()
{
    static Setup s;
    return s;
}

void P7_StatsSum1M(benchmark::State& state)
{
    double v = 0;
    for (auto _ : state) {
        if (S().Stats(&v) != 0)
            state.SkipWithError("FAILED");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void P7_RawLoopSum1M(benchmark::State& state)
{
    double v = 0;
    for (auto _ : state) {
        if (S().Loop(&v) != 0)
            state.SkipWithError("FAILED");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(P7_StatsSum1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(P7_RawLoopSum1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
