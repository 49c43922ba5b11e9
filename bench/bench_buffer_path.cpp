// The buffer road end to end: records from this process (the collector)
// through qdBufferAPI, the qdBuffer program, qdTarnAPI and qdDNAPI to a
// simulated data node that only counts what it is asked to save, beside the
// raw qdProcComm one-way throughput of the same batches, and beside the direct
// road: the same batches saved by this process with
// sn3_save_tags_disorder_snapshots to the same counting node. Each reports
// records per second; the ratio lines compare them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qdBufferAPI.h"
#include "TarnAPI.h"
#include "buffer_program.h"
#include "qdProcComm.h"
#include "ratio_reporter.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace {

constexpr int kBatch = 1000;         // records per buffer_send_records call
constexpr int kBatchesPerRun = 500;  // 500,000 records per measured run
constexpr int kTags = 16;
constexpr int kSaveDisorder = 194;

// The records of one call, and the same batch as it travels on the queue
// (u16 count, then u32 tag id, u16 length 16, and the int32 record).
struct Batch {
    uint32 ids[kBatch];
    QD3Record recs[kBatch];
    int32 errs[kBatch];
    std::vector<char> wire;

    // Each call's records at later times: the library keeps one record per
    // tag and time of a save.
    void StampRound(int32 round)
    {
        for (int i = 0; i < kBatch; ++i)
            recs[i].nSec = 1700000000 + round * ((kBatch + kTags - 1) / kTags) + i / kTags;
    }

    explicit Batch(uint32 node)
    {
        std::memset(recs, 0, sizeof recs);
        wire.resize(2 + size_t(kBatch) * 22);
        uint16 n = kBatch;
        std::memcpy(wire.data(), &n, 2);
        for (int i = 0; i < kBatch; ++i) {
            ids[i] = (node << 25) | uint32(i % kTags + 1);
            recs[i].nSec = 1700000000 + i / kTags;
            recs[i].nQuality = 192;
            recs[i].nTagType = QD3_TAG_TYPE_INT32;
            recs[i].value.nInt32 = i;
            char* e = &wire[2 + size_t(i) * 22];
            const uint16 len = 16;
            const int32 type = 2;
            std::memcpy(e, &ids[i], 4);
            std::memcpy(e + 4, &len, 2);
            std::memcpy(e + 6, &recs[i].nSec, 4);
            std::memset(e + 10, 0, 2);
            std::memcpy(e + 12, &recs[i].nQuality, 2);
            std::memcpy(e + 14, &type, 4);
            std::memcpy(e + 18, &recs[i].value.nInt32, 4);
        }
    }
};

// A config centre, one data node counting saved records, and qdBuffer in a
// scratch directory; this process is the collector.
class Installation {
public:
    Installation()
    {
        node_->setLogLimit(1);
        store_->install(*node_);  // what a client's connection asks first
        for (uint32 local = 1; local <= kTags; ++local)
            store_->addTag(local, 2);
        // The tags-disorder save: u16 total, then groups of u32 tag id, u16 k
        // and k typed int32 records of 13 bytes; the groups' k are counted.
        node_->setHandler(kSaveDisorder, [this](const qdsim::Request& r) {
            ++requests_;
            const qdsim::Bytes& b = r.body;
            size_t at = 2;
            uint64_t n = 0;
            while (at + 6 <= b.size()) {
                const uint32_t k = uint32_t(b[at + 4] | (b[at + 5] << 8));
                n += k;
                at += 6 + size_t(k) * 13;
            }
            saved_ += n;
            return qdsim::Reply(qdsim::Bytes{0, 0, 0, 0});
        });
        proto::DataNode d;
        d.set_name("dn1");
        d.set_address("127.0.0.1");
        d.set_port(node_->port());
        nodeId_ = cc_.addDataNode(d);

        char tmpl[] = "/tmp/qdbuffer-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root_ = tmpl;
        area_ = "qdbuffer-bench-" + std::to_string(getpid());
        qdbench::write_buffer_tree(root_, area_, 256, 256, 3, 10, "warn");
        if (chdir((root_ + "/work").c_str()) != 0)
            return;
        if ((pid_ = qdbench::start_buffer_program(root_ + "/buffer.out", &console_)) < 0)
            return;
        for (int i = 0; i < 100 && handle_ == nullptr; ++i) {
            if (buffer_init("127.0.0.1", cc_.port(), "", 0, &handle_) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~Installation()
    {
        buffer_release(handle_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (console_ != -1)
            close(console_);
        shm_unlink(("/qdpc." + area_).c_str());
        // The service removes its semaphore set when it stops, not the key
        // file of it.
        unlink(("/dev/shm/qdBuffer." + area_ + "_sema").c_str());
        if (!root_.empty() && system(("rm -rf '" + root_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", root_.c_str());
    }

    bool ok() const { return handle_ != nullptr; }
    uint16 ccPort() { return cc_.port(); }
    QD3HANDLE handle() const { return handle_; }
    uint32 node() const { return nodeId_; }
    const std::string& area() const { return area_; }
    uint64_t saved() const { return saved_.load(); }

private:
    qdsim::SimConfigCentre cc_{"127.0.0.1"};
    std::unique_ptr<qdsim::SimServer> node_ = qdsim::SimServer::dataNode("127.0.0.1");
    std::shared_ptr<qdsim::DnStore> store_ = std::make_shared<qdsim::DnStore>();
    std::atomic<uint64_t> saved_{0};
    std::atomic<uint64_t> requests_{0};
public:
    uint64_t requests() const { return requests_.load(); }
private:
    uint32 nodeId_ = 0;
    std::string root_, area_;
    pid_t pid_ = -1;
    int console_ = -1;
    QD3HANDLE handle_ = nullptr;
};

Installation& Install()
{
    static Installation* inst = new Installation();
    return *inst;
}

void BM_BufferPath(benchmark::State& state)
{
    Installation& inst = Install();
    if (!inst.ok()) {
        state.SkipWithError("the buffer service did not answer");
        return;
    }
    static Batch batch(inst.node());
    static int32 round = 0;
    // Timing starts once the service is connected and has delivered a batch:
    // its start (the pause for a login, the connect) is no part of the rate,
    // as the direct road's connect is not either.
    static const bool warm = [&] {
        const uint64_t before = inst.saved();
        batch.StampRound(++round);
        if (buffer_send_records(inst.handle(), kBatch, batch.ids, batch.recs, batch.errs) != 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (inst.saved() - before < uint64_t(kBatch) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inst.saved() - before >= uint64_t(kBatch);
    }();
    if (!warm) {
        state.SkipWithError("the warm-up batch did not reach the node");
        return;
    }
    const uint64_t start = inst.saved();
    int64_t sent = 0;
    for (auto _ : state) {
        batch.StampRound(++round);
        int32 rc;
        while ((rc = buffer_send_records(inst.handle(), kBatch, batch.ids, batch.recs, batch.errs)) ==
               QD_BUFFER_ERR_AREA_FULL)
            std::this_thread::yield();
        if (rc != 0) {
            state.SkipWithError("buffer_send_records failed");
            break;
        }
        sent += kBatch;
        // The run ends when the node has every record.
        if (sent == int64_t(state.max_iterations) * kBatch) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (inst.saved() - start < uint64_t(sent) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (inst.saved() - start < uint64_t(sent))
                state.SkipWithError(("records did not reach the node: " + std::to_string(inst.saved() - start) + " in " + std::to_string(inst.requests()) + " saves of " + std::to_string(sent)).c_str());
        }
    }
    state.SetItemsProcessed(sent);
}

// The direct road: the same batches saved by this process through qdTarnAPI
// (as the service does, with the records' own types) to the same node.
void BM_DirectPath(benchmark::State& state)
{
    Installation& inst = Install();
    static bool connected = [&] {
        QD3Connection c;
        std::memset(&c, 0, sizeof c);
        std::strcpy(c.szAddress, "127.0.0.1");
        c.nPort = inst.ccPort();
        c.nTimeout = 3;
        if (nt3_connect(&c) != 0)
            return false;
        ut3_set_api_option(1);
        ut3_set_request_timeout(10);
        return true;
    }();
    if (!inst.ok() || !connected) {
        state.SkipWithError("no config centre");
        return;
    }
    static Batch batch(inst.node());
    static int32 round = 1 << 20;  // times apart from the buffer road's
    // The first save connects the data node: outside the timing, as for the
    // buffer road.
    static const bool warm = [&] {
        batch.StampRound(++round);
        return sn3_save_tags_disorder_snapshots(kBatch, batch.ids, batch.recs, batch.errs) == 0;
    }();
    if (!warm) {
        state.SkipWithError("the warm-up save failed");
        return;
    }
    const uint64_t start = inst.saved();
    int64_t sent = 0;
    for (auto _ : state) {
        batch.StampRound(++round);
        if (sn3_save_tags_disorder_snapshots(kBatch, batch.ids, batch.recs, batch.errs) != 0) {
            state.SkipWithError("sn3_save_tags_disorder_snapshots failed");
            break;
        }
        sent += kBatch;
    }
    if (inst.saved() - start < uint64_t(sent))
        state.SkipWithError("records did not reach the node");
    state.SetItemsProcessed(sent);
}

// The same batches, one way through a queue of an area like the service's,
// to a reader thread.
void BM_ProcCommRaw(benchmark::State& state)
{
    const std::string name = "qdbuffer-bench-raw-" + std::to_string(getpid());
    ProcCommHandle area = nullptr;
    ProcCommQueueHandle w = nullptr, r = nullptr;
    if (proccomm_init(name.c_str(), 256, 4096, 1000, &area) != 0 || proccomm_reg(area, 7, &w) != 0 ||
        proccomm_reg(area, 7, &r) != 0) {
        state.SkipWithError("no area");
        return;
    }
    static Batch batch(1);
    const int64_t want = state.max_iterations;
    std::thread reader([&] {
        std::vector<char> buf(PROCCOMM_MAX_MESSAGE);
        for (int64_t got = 0; got < want;) {
            int32 len = int32(buf.size());
            int32 rc = proccomm_recv(r, buf.data(), &len, 1, 10000);
            if (rc != 0)
                return;
            ++got;
        }
    });
    int64_t sent = 0;
    for (auto _ : state) {
        while (proccomm_send(w, batch.wire.data(), int32(batch.wire.size())) == PROCCOMM_ERR_NO_SPACE)
            std::this_thread::yield();
        if (++sent == want)
            reader.join();
    }
    if (reader.joinable())
        reader.join();
    state.SetItemsProcessed(sent * kBatch);
    proccomm_release(area);
    shm_unlink(("/qdpc." + name).c_str());
}

BENCHMARK(BM_BufferPath)->Iterations(kBatchesPerRun)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPath)->Iterations(kBatchesPerRun)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcCommRaw)->Iterations(kBatchesPerRun)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qdbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double path = reporter.times["BM_BufferPath/iterations:500/real_time"];
    const double raw = reporter.times["BM_ProcCommRaw/iterations:500/real_time"];
    const double direct = reporter.times["BM_DirectPath/iterations:500/real_time"];
    if (path > 0 && raw > 0) {
        // Times are per batch of kBatch records, in the reported unit (ms).
        std::printf("\nP5 buffer path: %.0f records/s end to end, %.0f records/s raw queue, ratio %.2f "
                    "(path throughput / raw throughput; goal at least 0.5)\n",
                    kBatch * 1000.0 / path, kBatch * 1000.0 / raw, raw / path);
    }
    if (path > 0 && direct > 0) {
        std::printf("buffer road: %.0f records/s, direct road: %.0f records/s, ratio %.2f "
                    "(buffer road / direct road; goal at least 0.8)\n",
                    kBatch * 1000.0 / path, kBatch * 1000.0 / direct, direct / path);
    }
    delete &Install();
    return 0;
}
