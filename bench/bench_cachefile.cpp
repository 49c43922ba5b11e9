// The buffer service's cache file against plain sequential file I/O in the
// same directory: appending 1 MiB batches (SaveRecord, syncs on) beside
// write + fdatasync of the same bytes, and draining them (ReadCurRecord +
// DelCurRecord, which syncs each delete) beside sequential reads that also
// write a small consumed mark and sync it once per batch. Directory:
// $QD_BENCH_DIR or /tmp. The ratio lines at the end are the figures to watch
// (goal 0.5 or more), with the drain's records per second to set beside the
// data-node path's save rate (bench/run): the drain must not be the
// bottleneck of the buffer road.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "CacheFile.h"
#include "ratio_reporter.h"

namespace {

constexpr int32 kBatch = 1 << 20;
constexpr int kQueued = 32;  // batches kept before draining (or before a save run starts over)
// Bytes of one int32 record in the collector's batches (u32 tag id, u16
// length, then the 16-byte record), as bench_buffer_path sends them.
constexpr double kRecordBytes = 22;

std::string bench_dir()
{
    const char* env = std::getenv("QD_BENCH_DIR");
    std::string base = env && *env ? env : "/tmp";
    std::string tmpl = base + "/qd-bench-cache-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    return tmpl;
}

struct Cache {
    std::string dir = bench_dir();
    std::string path = dir + "/buffer.buf";
    CCacheFile cf;
    std::list<SrvInfo*> servers;
    SrvHandle srv = nullptr;
    explicit Cache(int32 sizeMb)
    {
        if (cf.Init("bench", path.c_str(), sizeMb, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
            std::abort();
    }
    ~Cache()
    {
        cf.Release();
        std::filesystem::remove_all(dir);
    }
    bool drain()
    {
        std::vector<char> buf(kBatch);
        while (cf.HasRecord(srv)) {
            int32 len = kBatch;
            if (cf.ReadCurRecord(srv, buf.data(), &len) != 0 || cf.DelCurRecord(srv) != 0)
                return false;
        }
        return true;
    }
};

// Arg: SizeMb (39: 4 KiB blocks, 1024: 4 MiB blocks).
void BM_Cache_Save(benchmark::State& state)
{
    Cache c(static_cast<int32>(state.range(0)));
    std::vector<char> batch(kBatch, 'b');
    int queued = 0;
    for (auto _ : state) {
        if (queued == kQueued) {
            state.PauseTiming();
            if (!c.drain())
                state.SkipWithError("drain failed");
            queued = 0;
            state.ResumeTiming();
        }
        if (c.cf.SaveRecord(c.srv, batch.data(), kBatch) != 0)
            state.SkipWithError("SaveRecord failed");
        ++queued;
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

void BM_Cache_Drain(benchmark::State& state)
{
    Cache c(static_cast<int32>(state.range(0)));
    std::vector<char> batch(kBatch, 'b'), buf(kBatch);
    for (auto _ : state) {
        if (!c.cf.HasRecord(c.srv)) {
            state.PauseTiming();
            for (int i = 0; i < kQueued; ++i)
                if (c.cf.SaveRecord(c.srv, batch.data(), kBatch) != 0)
                    state.SkipWithError("SaveRecord failed");
            state.ResumeTiming();
        }
        int32 len = kBatch;
        if (c.cf.ReadCurRecord(c.srv, buf.data(), &len) != 0 || c.cf.DelCurRecord(c.srv) != 0)
            state.SkipWithError("drain failed");
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

// Baselines: the same bytes (length + batch) written one after another with
// a sync each, and read back one after another.
struct Plain {
    std::string dir = bench_dir();
    std::string path = dir + "/plain.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ~Plain()
    {
        close(fd);
        std::filesystem::remove_all(dir);
    }
};

// Arg 1: a sync after each batch; 0: none, which shows what a sync costs.
void BM_Plain_WriteSync(benchmark::State& state)
{
    const bool sync = state.range(0) != 0;
    Plain p;
    std::vector<char> batch(kBatch + 4, 'b');
    off_t at = 0;
    int queued = 0;
    for (auto _ : state) {
        if (queued == kQueued) {
            at = 0;
            queued = 0;
        }
        if (pwrite(p.fd, batch.data(), batch.size(), at) != static_cast<ssize_t>(batch.size()) ||
            (sync && fdatasync(p.fd) != 0))
            state.SkipWithError("write failed");
        at += static_cast<off_t>(batch.size());
        ++queued;
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

void BM_Plain_Read(benchmark::State& state)
{
    Plain p;
    std::vector<char> batch(kBatch + 4, 'b');
    for (int i = 0; i < kQueued; ++i)
        if (pwrite(p.fd, batch.data(), batch.size(), static_cast<off_t>(i) * batch.size()) !=
            static_cast<ssize_t>(batch.size()))
            state.SkipWithError("write failed");
    int next = 0;
    for (auto _ : state) {
        if (next == kQueued)
            next = 0;
        if (pread(p.fd, batch.data(), batch.size(), static_cast<off_t>(next++) * batch.size()) !=
            static_cast<ssize_t>(batch.size()))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

// The least a drain that must survive a crash does per batch: read it, note
// that it was taken (a 4-byte mark in the file's first block) and sync that.
// Without a write the sync would find nothing to do.
void BM_Plain_ReadSync(benchmark::State& state)
{
    Plain p;
    std::vector<char> batch(kBatch + 4, 'b');
    const off_t first = 4096;  // the batches lie behind the block of the mark
    for (int i = 0; i < kQueued; ++i)
        if (pwrite(p.fd, batch.data(), batch.size(), first + static_cast<off_t>(i) * batch.size()) !=
            static_cast<ssize_t>(batch.size()))
            state.SkipWithError("write failed");
    if (fdatasync(p.fd) != 0)
        state.SkipWithError("sync failed");
    int32_t next = 0;
    for (auto _ : state) {
        if (next == kQueued)
            next = 0;
        if (pread(p.fd, batch.data(), batch.size(), first + static_cast<off_t>(next) * batch.size()) !=
                static_cast<ssize_t>(batch.size()) ||
            pwrite(p.fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next) || fdatasync(p.fd) != 0)
            state.SkipWithError("read failed");
        ++next;
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_Cache_Save)->Arg(39)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_WriteSync)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_Drain)->Arg(39)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_Read)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_ReadSync)->UseRealTime()->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qdbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (plain time per batch / cache time per batch; higher is better, goal 0.5)\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_Cache_Save/39/real_time", "BM_Plain_WriteSync/1/real_time"},
        {"BM_Cache_Save/1024/real_time", "BM_Plain_WriteSync/1/real_time"},
        {"BM_Cache_Drain/39/real_time", "BM_Plain_ReadSync/real_time"},
        {"BM_Cache_Drain/1024/real_time", "BM_Plain_ReadSync/real_time"},
    };
    for (const auto& [ours, plain] : pairs) {
        auto o = reporter.times.find(ours), p = reporter.times.find(plain);
        if (o != reporter.times.end() && p != reporter.times.end() && o->second > 0)
            std::printf("  %-32s %.2f\n", ours, p->second / o->second);
    }
    std::printf("\ndrain rate, int32 records of %.0f bytes (set beside the save rate of bench/run's P1 rows)\n",
                kRecordBytes);
    for (const char* name : {"BM_Cache_Drain/39/real_time", "BM_Cache_Drain/1024/real_time"}) {
        auto o = reporter.times.find(name);
        if (o != reporter.times.end() && o->second > 0)  // milliseconds per batch
            std::printf("  %-32s %.1f M records/s\n", name, kBatch / kRecordBytes / (o->second / 1000.0) / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
