// The qdTarnAPI save and query road beside the qdDNAPI calls it wraps, in
// one process against simulated servers on loopback. Every figure is a
// pair: the qdTarnAPI call and the same records through qdDNAPI on the data
// nodes directly run back to back in random order, once per repetition; the
// ratio is taken per pair and the table shows its median and spread.
//  P1 sn3_save_snapshots of 1000 float32 records spread over 4 data nodes
//     that acknowledge without storing, beside sn_save_snapshots of each
//     node's 250 records on the 4 nodes; records per second, ratio
//     qdTarnAPI / qdDNAPI (1.00: as fast). Type lookups off on both sides.
//  P2 sn3_query_snapshot of one tag beside sn_query_snapshots of that tag;
//     time per call, ratio qdTarnAPI / qdDNAPI (1.00: as fast).
// Each side is also a Google Benchmark ("<row>_tarn", "<row>_dn"), run
// first. REPS (default 9) and SLICE_MS (default 20) set the pairing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Impl.h"
#include "TarnAPI.h"
#include "qd3Class.h"
#include "qdAPI.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"
#include "velora.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kNodes = 4;
constexpr uint32 kQueryNode = kNodes + 1;
constexpr int32 kBaseSec = 1700000000;

uint32 TagID(uint32 node, uint32 local) { return (node << 25) | local; }

struct Setup {
    std::unique_ptr<qdsim::SimConfigCentre> cc;
    std::vector<std::unique_ptr<qdsim::SimServer>> nodes;  // 1..kNodes, then the query node
    std::shared_ptr<qdsim::DnStore> store;
    std::shared_ptr<qdsim::DnHistory> history;
    std::vector<QDHANDLE> handles;  // direct qdDNAPI connections, same order
    // the save: qd3 ids, and per node its local ids and records
    std::vector<uint32> ids;
    std::vector<QD3Record> recs;
    std::vector<int32> codes;
    std::vector<std::vector<uint32>> locals;
    std::vector<std::vector<QDRecord>> nodeRecs;
    bool ok = true;

    Setup()
    {
        cc = std::make_unique<qdsim::SimConfigCentre>("127.0.0.1");
        for (uint32 n = 1; n <= kQueryNode; ++n) {
            nodes.push_back(qdsim::SimServer::dataNode("127.0.0.1"));
            qdsim::SimServer& s = *nodes.back();
            if (n <= kNodes)
                s.acknowledgeOnly(qdsim::kDnCmdSaveSnapshots, true);
            qd3::C3DataNode d;
            d.nID = n;
            d.strName = "dn" + std::to_string(n);
            d.strAddress = "127.0.0.1";
            d.nPort = s.port();
            cc->addDataNode(d);
        }
        store = std::make_shared<qdsim::DnStore>();
        store->addTag(1, QD3_TAG_TYPE_FLOAT32);
        store->install(*nodes.back());
        history = std::make_shared<qdsim::DnHistory>(store);
        history->install(*nodes.back());

        QD3Connection c;
        std::memset(&c, 0, sizeof(c));
        std::strcpy(c.szAddress, "127.0.0.1");
        c.nPort = cc->port();
        c.nTimeout = 5;
        ok = nt3_connect(&c) == 0;
        // The caller's types on both sides: no type lookups.
        qd3::api::GetImpl().globalvar.qdapi_mode = 1;
        ut_set_mode(1);
        for (auto& s : nodes) {
            QDHANDLE h = nullptr;
            ok = ok && nt_connect("127.0.0.1", s->port(), nullptr, 0, &h, 5) == 0;
            handles.push_back(h);
        }
        locals.resize(kNodes);
        nodeRecs.resize(kNodes);
        for (int i = 0; i < kBatch; ++i) {
            const uint32 node = static_cast<uint32>(i % kNodes) + 1;
            const uint32 local = static_cast<uint32>(i / kNodes) + 1;
            QD3Record r;
            std::memset(&r, 0, sizeof(r));
            r.nSec = kBaseSec + i;
            r.nQuality = 192;
            r.nTagType = QD3_TAG_TYPE_FLOAT32;
            r.value.fFloat32 = static_cast<float>(i);
            ids.push_back(TagID(node, local));
            recs.push_back(r);
            QDRecord d;
            std::memset(&d, 0, sizeof(d));
            d.nSec = r.nSec;
            d.nQuality = r.nQuality;
            d.nTagType = QD3_TAG_TYPE_FLOAT32;
            d.value.fFloat32 = r.value.fFloat32;
            locals[node - 1].push_back(local);
            nodeRecs[node - 1].push_back(d);
        }
        codes.resize(kBatch);
        // One value to read back.
        QD3Record v = recs[0];
        ok = ok && sn3_save_snapshot(TagID(kQueryNode, 1), &v) == 0;
        // Connections made before any timing.
        ok = ok && SaveTarn() == 0 && SaveDn() == 0 && QueryTarn() == 0 && QueryDn() == 0;
        if (!ok)
            std::fprintf(stderr, "set-up failed\n");
    }

    int32 SaveTarn() { return sn3_save_snapshots(kBatch, ids.data(), recs.data(), codes.data()); }
    int32 SaveDn()
    {
        for (int n = 0; n < kNodes; ++n) {
            const int32 rc = sn_save_snapshots(handles[static_cast<size_t>(n)], static_cast<int32>(locals[n].size()),
                                               locals[n].data(), nodeRecs[n].data(), codes.data());
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    int32 QueryTarn()
    {
        QD3Record r;
        std::memset(&r, 0, sizeof(r));
        r.nTagType = QD3_TAG_TYPE_FLOAT32;
        return sn3_query_snapshot(TagID(kQueryNode, 1), &r);
    }
    int32 QueryDn()
    {
        QDRecord r;
        std::memset(&r, 0, sizeof(r));
        r.nTagType = QD3_TAG_TYPE_FLOAT32;
        uint32 local = 1;
        int32 code = 0;
        return sn_query_snapshots(handles.back(), 1, &local, &r, &code);
    }
};

Setup& S()
{
    static Setup* s = new Setup();
    return *s;
}

bool g_failed = false;

void Run(benchmark::State& state, int32 (Setup::*fn)(), int64_t items)
{
    for (auto _ : state) {
        if ((S().*fn)() != 0) {
            g_failed = true;
            state.SkipWithError("a call did not return 0");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

BENCHMARK_CAPTURE(Run, P1_Save1000_4Nodes_tarn, &Setup::SaveTarn, kBatch)->UseRealTime();
BENCHMARK_CAPTURE(Run, P1_Save1000_4Nodes_dn, &Setup::SaveDn, kBatch)->UseRealTime();
BENCHMARK_CAPTURE(Run, P2_Query1_tarn, &Setup::QueryTarn, 1)->UseRealTime();
BENCHMARK_CAPTURE(Run, P2_Query1_dn, &Setup::QueryDn, 1)->UseRealTime();

int EnvInt(const char* name, int def)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : def;
}

// Seconds per call of n calls; negative when a call failed.
double Time(int32 (Setup::*fn)(), int n)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if ((S().*fn)() != 0)
            return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One row of the table: both sides REPS times in random order.
void Pair(const char* name, int32 (Setup::*tarn)(), int32 (Setup::*dn)(), bool throughput, int reps, int sliceMs)
{
    int n[2] = {1, 1};
    int32 (Setup::*fns[2])() = {tarn, dn};
    for (int k = 0; k < 2; ++k) {
        const double t = Time(fns[k], 3);
        if (t < 0) {
            std::printf("%-22s FAILED\n", name);
            g_failed = true;
            return;
        }
        n[k] = std::max(1, static_cast<int>(sliceMs / 1000.0 / std::max(t, 1e-9)));
    }
    std::mt19937 rng(12345);
    std::vector<double> ratios, tt, td;
    for (int r = 0; r < reps; ++r) {
        double t[2];
        const int first = static_cast<int>(rng() & 1);
        for (int k : {first, 1 - first})
            t[k] = Time(fns[k], n[k]);
        if (t[0] < 0 || t[1] < 0) {
            std::printf("%-22s FAILED\n", name);
            g_failed = true;
            return;
        }
        tt.push_back(t[0]);
        td.push_back(t[1]);
        ratios.push_back(throughput ? t[1] / t[0] : t[0] / t[1]);
    }
    const auto mm = std::minmax_element(ratios.begin(), ratios.end());
    if (throughput)
        std::printf("%-22s %12.0f %12.0f   %5.2f  %5.2f-%-5.2f\n", name, kBatch / Median(tt), kBatch / Median(td),
                    Median(ratios), *mm.first, *mm.second);
    else
        std::printf("%-22s %10.1f us %10.1f us   %5.2f  %5.2f-%-5.2f\n", name, Median(tt) * 1e6, Median(td) * 1e6,
                    Median(ratios), *mm.first, *mm.second);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!S().ok)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    const int reps = EnvInt("REPS", 9);
    const int slice = EnvInt("SLICE_MS", 20);
    std::printf("\nrow                    qdTarnAPI    qdDNAPI      ratio  spread (%d pairs, %d ms a side)\n", reps,
                slice);
    std::printf("  records/s, ratio qdTarnAPI rate / qdDNAPI rate\n");
    Pair("P1_Save1000_4Nodes", &Setup::SaveTarn, &Setup::SaveDn, true, reps, slice);
    std::printf("  time per call, ratio qdTarnAPI time / qdDNAPI time\n");
    Pair("P2_Query1", &Setup::QueryTarn, &Setup::QueryDn, false, reps, slice);
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
