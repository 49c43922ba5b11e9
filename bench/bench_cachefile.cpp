// The buffer service's cache file against plain sequential file I/O in the
// same directory: appending 1 MiB batches (SaveRecord, syncs on) beside
// write + fdatasync of the same bytes, and draining them (ReadCurRecord +
// DelCurRecord, which syncs each delete) beside sequential reads that also
// write a small consumed mark and sync it once per batch. Directory:
// $QD_BENCH_DIR or /tmp. The ratio lines at the end are the figures to watch
// (goal 0.5 or more), with the drain's records per second to set beside the
// data-node path's save rate (bench/run): the drain must not be the
// bottleneck of the buffer road.
//
// Beside the earlier build (the build before delivered bytes were zeroed,
// tests/qdBuffer/earlier): the same saves and drains, 1 MiB and 2.2 KB
// batches, two files taking turns in short slices, a drain of 1 GiB end to
// end, and a sound start (Init then Release, and the memory Init adds); the
// median ratio of the pairs is the figure (our speed as a share of the
// earlier build's: at least 0.9). The file system of the directory is
// printed with it: where it cannot zero a range in place (tmpfs), zeros are
// written.
//
// The salvage: a 64 MiB cache file (4 MiB blocks) whose middle 60 MiB look
// like collector records everywhere and whose lengths all point far
// (tests/qdBuffer/salvage_bytes.h), the damaged batch's own length broken:
// the time SalvageSrv takes, slice after slice, until the batch after the
// damage is the oldest, beside one sequential read of the same file; the
// longest slice bounds how long a stop ("q") waits. A plain walk of each
// position (the search before, kept here as a reference) is timed over 256
// KiB of the same bytes: it grows with the square of the span. The same
// damage in a file of 4 KiB blocks (32 to 512 MiB of it): the time per MiB
// must not grow with the file.
//
// The start-up pass over a file whose server chain is broken into one piece
// per block (every block linking to block 1): the time Init takes to join
// them again, at 2,000, 8,000 and 32,000 blocks; it must grow with the
// blocks, not with their square.
//
// Opening a sound file of 40 batches made 1 GiB and 1 TiB long by a hole
// after its data, and the same with one link broken: time, memory and the
// bytes on disk must follow the blocks that hold data.
//
// The first start of a 1 GiB file an earlier build wrote (stale batches in
// its idle blocks, no mark): the time Init takes and the memory it adds,
// then, while batches are saved and delivered, the time until the file is
// marked zeroed and the slowest call meanwhile (a stop waits for one call);
// and the same under the qdBuffer program: its start, and "q" answered while
// the zeroing runs.
//
// Start-up bounds: Init of crafted files (tests/qdBuffer/crafted_files.h:
// hundreds of one-block pieces, 1 GiB broken into pieces, batches of no type
// past the write offset, long chains whose head is damaged) in a child
// process, its time and the memory it added; killed at a deadline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Buffer.h"
#include "buffer_program.h"
#include "CacheFile.h"
#include "CacheFormat.h"
#include "qdBufferAPI.h"
#include "sim/sim_config_centre.h"
#include "qdBuffer/crafted_files.h"
#include "qdBuffer/earlier/earlier_build.h"
#include "qdBuffer/salvage_bytes.h"
#include "ratio_reporter.h"

namespace {

constexpr int32 kBatch = 1 << 20;
constexpr int kQueued = 32;  // batches kept before draining (or before a save run starts over)
// Bytes of one int32 record in the collector's batches (u32 tag id, u16
// length, then the 16-byte record), as bench_buffer_path sends them.
constexpr double kRecordBytes = 22;
constexpr int kRecordsPerBatch = (kBatch - 2) / 22;  // a batch of int32 records just under 1 MiB
constexpr int kSmallRecords = 100;                   // a small batch: 2,202 bytes

std::string bench_base()
{
    const char* env = std::getenv("QD_BENCH_DIR");
    return env && *env ? env : "/tmp";
}

std::string bench_dir()
{
    std::string tmpl = bench_base() + "/qd-bench-cache-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    return tmpl;
}

// A batch of n int32 records as the collectors write them.
std::vector<char> records(int n)
{
    std::vector<char> b(2 + size_t(n) * 22, 0);
    b[0] = char(n & 0xFF);
    b[1] = char(n >> 8);
    for (int i = 0; i < n; ++i) {
        char* e = b.data() + 2 + i * 22;
        e[0] = 1;   // tag 1
        e[4] = 16;  // record length
        e[6 + 8] = 2;  // int32
    }
    return b;
}

// A cache file of either build (CF: CCacheFile or earlier_build::CCacheFile,
// Info its SrvInfo) with one server, and the batch it saves.
template <class CF, class Info>
struct BasicCache {
    std::string dir = bench_dir();
    std::string path = dir + "/buffer.buf";
    CF cf;
    std::list<Info*> servers;
    Info* srv = nullptr;
    std::vector<char> batch, buf = std::vector<char>(kBatch);
    int queued;  // batches a fill saves
    explicit BasicCache(int32 sizeMb, std::vector<char> saved = std::vector<char>(kBatch, 'b'), int queue = kQueued)
        : batch(std::move(saved)), queued(queue)
    {
        if (cf.Init("bench", path.c_str(), sizeMb, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
            std::abort();
    }
    ~BasicCache()
    {
        cf.Release();
        std::filesystem::remove_all(dir);
    }
    bool save() { return cf.SaveRecord(srv, batch.data(), int32(batch.size())) == 0; }
    bool take()
    {
        int32 len = kBatch;
        return cf.ReadCurRecord(srv, buf.data(), &len) == 0 && cf.DelCurRecord(srv) == 0;
    }
    bool fill()
    {
        for (int i = 0; i < queued; ++i)
            if (!save())
                return false;
        return true;
    }
    bool drain()
    {
        while (cf.HasRecord(srv))
            if (!take())
                return false;
        return true;
    }
};
using Cache = BasicCache<CCacheFile, SrvInfo>;
using EarlierCache = BasicCache<earlier_build::CCacheFile, earlier_build::SrvInfo>;

// Arg: SizeMb (39: 4 KiB blocks, 1024: 4 MiB blocks).
void BM_Cache_Save(benchmark::State& state)
{
    Cache c(static_cast<int32>(state.range(0)));
    int queued = 0;
    for (auto _ : state) {
        if (queued == kQueued) {
            state.PauseTiming();
            if (!c.drain())
                state.SkipWithError("drain failed");
            queued = 0;
            state.ResumeTiming();
        }
        if (!c.save())
            state.SkipWithError("SaveRecord failed");
        ++queued;
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

void BM_Cache_Drain(benchmark::State& state)
{
    Cache c(static_cast<int32>(state.range(0)));
    for (auto _ : state) {
        if (!c.cf.HasRecord(c.srv)) {
            state.PauseTiming();
            if (!c.fill())
                state.SkipWithError("SaveRecord failed");
            state.ResumeTiming();
        }
        if (!c.take())
            state.SkipWithError("drain failed");
    }
    state.SetBytesProcessed(state.iterations() * kBatch);
}

// ---- this build against the earlier build, in pairs -----------------------------

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

template <class T>
T quantile(std::vector<T> v, double q)
{
    if (v.empty())
        return T();
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

// Per row: the median of the pairs' ratios (the earlier build's time / this
// build's, so this build's speed as a share of the earlier build's; higher is
// better) and its quartiles, and the median time per batch of each side.
struct PairsResult {
    double median, q1, q3, ourMs, earlierMs;
    double goal;  // the least median the row should reach (0: none)
    std::string extra;
};
std::map<std::string, PairsResult> g_pairs;

PairsResult pairs_result(const std::vector<double>& ours, const std::vector<double>& earlier, double goal)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < earlier.size(); ++i)
        ratios.push_back(earlier[i] / ours[i]);
    return {quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75), quantile(ours, 0.5) * 1000,
            quantile(earlier, 0.5) * 1000, goal, ""};
}

void report_pairs(benchmark::State& state, const std::string& row, const PairsResult& r)
{
    g_pairs[row] = r;
    state.counters["ratio"] = r.median;
    state.counters["ratio_q1"] = r.q1;
    state.counters["ratio_q3"] = r.q3;
    state.counters["ours_ms"] = r.ourMs;
    state.counters["earlier_ms"] = r.earlierMs;
}

// The disk of a shared machine changes speed several times over within
// seconds, far more than the difference to measure, so rows run one after
// the other cannot show 10 %. Two files of the same size take turns instead:
// one this build's, one the earlier build's (the build before delivered
// bytes were zeroed), a slice of batches each, in random order, and each
// pair's ratio is kept. Both go through the same states in step (a drain,
// untimed, after a fill of saves; a refill, untimed, of an empty file).
// Args: SizeMb (39: 4 KiB blocks, 1024: 4 MiB blocks); batch: 0 1 MiB, 1
// 2,202 bytes (100 records); 0: saves, 1: drains (ReadCurRecord +
// DelCurRecord). Goal for the drains: 0.9 of the earlier build's speed.
void BM_Zeroing_Pairs(benchmark::State& state)
{
    constexpr int kPairs = 41;
    const int32 sizeMb = int32(state.range(0));
    const bool small = state.range(1) != 0, drains = state.range(2) != 0;
    const int slice = small ? 16 : 4, queue = small ? 1024 : kQueued;
    const std::vector<char> batch = records(small ? kSmallRecords : kRecordsPerBatch);
    Cache ours(sizeMb, batch, queue);
    EarlierCache earlier(sizeMb, batch, queue);
    int queued[2] = {0, 0};
    // A slice of one side; its time per batch.
    auto run = [&](auto& c, int side) {
        double t = 0;
        for (int i = 0; i < slice; ++i) {
            bool ok = true;
            if (drains && !c.cf.HasRecord(c.srv))
                ok = c.fill();
            if (!drains && queued[side] == queue) {
                ok = c.drain();
                queued[side] = 0;
            }
            const auto t0 = std::chrono::steady_clock::now();
            ok = ok && (drains ? c.take() : c.save());
            t += seconds_since(t0);
            queued[side] += !drains;
            if (!ok)
                state.SkipWithError(drains ? "drain failed" : "SaveRecord failed");
        }
        return t / slice;
    };
    std::vector<double> oursT, earlierT;
    for (auto _ : state) {
        // Blocks used once and freed, as in a file that has run a while.
        if (!ours.fill() || !ours.drain() || !earlier.fill() || !earlier.drain())
            state.SkipWithError("warm-up failed");
        std::mt19937 order(93);
        for (int p = 0; p < kPairs; ++p) {
            if ((order() & 1) != 0) {
                oursT.push_back(run(ours, 0));
                earlierT.push_back(run(earlier, 1));
            } else {
                earlierT.push_back(run(earlier, 1));
                oursT.push_back(run(ours, 0));
            }
        }
    }
    report_pairs(state,
                 std::string(drains ? "drain" : "save") + (sizeMb < 40 ? ", 4 KiB blocks" : ", 4 MiB blocks") +
                     (small ? ", 2.2 KB batches" : ", 1 MiB batches"),
                 pairs_result(oursT, earlierT, drains ? 0.9 : 0));
}

BENCHMARK(BM_Zeroing_Pairs)
    ->ArgsProduct({{39, 1024}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A file of the build CF (Info its SrvInfo, 4 MiB blocks) with n batches parked.
template <class CF, class Info>
bool fill_file(const std::string& path, std::vector<char>& batch, int n)
{
    CF cf;
    std::list<Info*> servers;
    Info* srv = nullptr;
    if (cf.Init("bench", path.c_str(), 1024, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (cf.SaveRecord(srv, batch.data(), int32(batch.size())) != 0)
            return false;
    return cf.Release() == 0;
}

// A drain of a 1 GiB file (4 MiB blocks) end to end: each build's file
// filled with 1 MiB batches (untimed), opened again (Init timed), then
// drained to its end in slices of 25 batches, the two files taking turns in
// random order. The ratio is the earlier build's whole time over this
// build's; the quartiles are those of the slices' ratios.
void BM_Drain1GiB_Pairs(benchmark::State& state)
{
    constexpr int kBatches = 1000, kSlice = 25;
    std::vector<char> batch = records(kRecordsPerBatch);
    for (auto _ : state) {
        std::vector<double> oursT, earlierT;
        double total[2] = {0, 0};
        // Fills the file at `path` with the build of `cf`, then opens it again with it.
        auto open_filled = [&](auto& cf, auto& servers, auto*& srv, const std::string& path, int side) {
            if (!fill_file<std::remove_reference_t<decltype(cf)>, std::remove_reference_t<decltype(*srv)>>(
                    path, batch, kBatches))
                return false;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = cf.Init("bench", path.c_str(), 1024, &servers) == 0 && servers.size() == 1;
            total[side] += seconds_since(t0);
            srv = ok ? servers.front() : nullptr;
            return ok;
        };
        const std::string dir = bench_dir();
        CCacheFile ours;
        earlier_build::CCacheFile earlier;
        std::list<SrvInfo*> ourServers;
        std::list<earlier_build::SrvInfo*> earlierServers;
        SrvInfo* ourSrv = nullptr;
        earlier_build::SrvInfo* earlierSrv = nullptr;
        if (!open_filled(ours, ourServers, ourSrv, dir + "/ours.buf", 0) ||
            !open_filled(earlier, earlierServers, earlierSrv, dir + "/earlier.buf", 1)) {
            state.SkipWithError("fill failed");
            std::filesystem::remove_all(dir);
            break;
        }
        std::vector<char> buf(kBatch);
        int taken[2] = {0, 0};
        auto run = [&](auto& cf, auto* srv, int side) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kSlice && taken[side] < kBatches; ++i, ++taken[side]) {
                int32 len = kBatch;
                if (cf.ReadCurRecord(srv, buf.data(), &len) != 0 || cf.DelCurRecord(srv) != 0)
                    state.SkipWithError("drain failed");
            }
            const double t = seconds_since(t0);
            total[side] += t;
            return t;
        };
        std::mt19937 order(7);
        while (taken[0] < kBatches || taken[1] < kBatches) {
            if ((order() & 1) != 0) {
                oursT.push_back(run(ours, ourSrv, 0));
                earlierT.push_back(run(earlier, earlierSrv, 1));
            } else {
                earlierT.push_back(run(earlier, earlierSrv, 1));
                oursT.push_back(run(ours, ourSrv, 0));
            }
        }
        if (ours.HasRecord(ourSrv) || earlier.HasRecord(earlierSrv))
            state.SkipWithError("batches left after the drain");
        ours.Release();
        earlier.Release();
        std::filesystem::remove_all(dir);
        PairsResult r = pairs_result(oursT, earlierT, 0.9);
        r.median = total[1] / total[0];
        r.ourMs = total[0] * 1000;
        r.earlierMs = total[1] * 1000;
        r.extra = " (whole drain)";
        report_pairs(state, "drain of 1 GiB end to end", r);
    }
}

BENCHMARK(BM_Drain1GiB_Pairs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// ---- the salvage over 60 MiB of damage -----------------------------------------

constexpr int64_t kGarbage = 60LL << 20;

// A damaged file, made once: a batch, `garbage` bytes of damage, a batch.
// Created with createMb (its block size: 4 MiB from 40 on) and opened with
// openMb, so a file of 4 KiB blocks can hold more than 40 MiB.
struct Damaged {
    std::string dir = bench_dir();
    std::string templ = dir + "/damaged.buf";
    std::string path = dir + "/t_buffer.buf";
    int64_t garbage;
    int32 openMb;
    Damaged(int64_t garbageBytes, int32 createMb, int32 openSizeMb) : garbage(garbageBytes), openMb(openSizeMb)
    {
        {
            CCacheFile created;
            std::list<SrvInfo*> none;
            if (created.Init("bench", templ.c_str(), createMb, &none) != 0)
                std::abort();
        }
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        SrvHandle srv = nullptr;
        if (cf.Init("bench", templ.c_str(), openMb, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
            std::abort();
        std::vector<char> a = records(100), g = qdsalvage::far_pointing(size_t(garbage));
        if (cf.SaveRecord(srv, a.data(), int32(a.size())) != 0)
            std::abort();
        const int64_t bs = createMb < 40 ? 4096 : 4194304;
        const int64_t lengthAt = 128 + int64_t(srv->nTailNo) * bs + srv->nWriteOffset;
        if (cf.SaveRecord(srv, g.data(), int32(g.size())) != 0 || cf.SaveRecord(srv, a.data(), int32(a.size())) != 0)
            std::abort();
        cf.Release();
        const int fd = open(templ.c_str(), O_WRONLY);
        const int32_t broken = -1;
        if (fd < 0 || pwrite(fd, &broken, 4, lengthAt) != 4)
            std::abort();
        close(fd);
    }
    ~Damaged() { std::filesystem::remove_all(dir); }
};

Damaged& damaged()
{
    static Damaged d(kGarbage, 70, 70);
    return d;
}

// SalvageSrv slice after slice until the batch after the damage is the oldest.
void run_salvage(benchmark::State& state, Damaged& d)
{
    std::vector<char> buf(kBatch);
    double slowest = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& e : std::filesystem::directory_iterator(d.dir))
            if (e.path() != d.templ)
                std::filesystem::remove(e.path());
        std::filesystem::copy_file(d.templ, d.path);
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        int32 len = kBatch;
        if (cf.Init("bench", d.path.c_str(), d.openMb, &servers) != 0 || servers.empty() ||
            cf.ReadCurRecord(servers.front(), buf.data(), &len) != 0 || cf.DelCurRecord(servers.front()) != 0)
            state.SkipWithError("setup failed");
        SrvHandle s = servers.front();
        state.ResumeTiming();
        for (;;) {
            len = kBatch;
            if (cf.ReadCurRecord(s, buf.data(), &len) == 0 && len == 2 + 100 * 22)
                break;
            const auto t0 = std::chrono::steady_clock::now();
            if (cf.SalvageSrv(s) != 0) {
                state.SkipWithError("salvage failed");
                break;
            }
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            ++calls;
        }
    }
    state.counters["slowest_call_ms"] = slowest * 1000;
    state.counters["calls"] = double(calls) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * d.garbage);
}

void BM_Salvage_60MiB(benchmark::State& state) { run_salvage(state, damaged()); }

// The same damage in a file of 4 KiB blocks (made with a SizeMb below 40 and
// grown after SizeMb was raised): its chain holds a block per 4 KiB, and the
// time per MiB must not grow with the file. Arg: MiB of damage.
void BM_Salvage_SmallBlocks(benchmark::State& state)
{
    static std::map<int64_t, std::unique_ptr<Damaged>> files;
    std::unique_ptr<Damaged>& d = files[state.range(0)];
    if (!d)
        d = std::make_unique<Damaged>(state.range(0) << 20, 39, int32(state.range(0) + 10));
    run_salvage(state, *d);
}

// The least a salvage over the file does: read it once.
void BM_Plain_ReadDamaged(benchmark::State& state)
{
    Damaged& d = damaged();
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = open(d.templ.c_str(), O_RDONLY);
        off_t at = 0;
        for (ssize_t n; (n = pread(fd, buf.data(), buf.size(), at)) > 0;)
            at += n;
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kGarbage);
}

// The search before: at each position a walk through the records of the
// batch that would begin there, up to its length.
void BM_PlainWalk_256KiB(benchmark::State& state)
{
    const std::vector<char> g = qdsalvage::far_pointing(256 << 10);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(g.data());
    const int64_t n = int64_t(g.size());
    auto rd = [&](int64_t at, int w) {
        uint32_t v = 0;
        for (int i = w - 1; i >= 0; --i)
            v = v << 8 | d[at + i];
        return v;
    };
    int64_t found = 0;
    for (auto _ : state) {
        for (int64_t q = 0; q + 6 <= n; ++q) {
            const int32_t len = int32_t(rd(q, 4));
            if (len < 2 || len > (1 << 20))
                continue;
            const int64_t end = std::min<int64_t>(q + 4 + len, n);
            int64_t x = q + 6;
            for (uint32_t c = rd(q + 4, 2); c > 0 && x + 6 <= end; --c) {
                const uint32_t recLen = rd(x + 4, 2);
                if (recLen < 13 || recLen > 1014)
                    break;
                x += 6 + recLen;
            }
            found += x == q + 4 + len;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(state.iterations() * n);
}

// ---- a chain rebuilt from many pieces --------------------------------------------

// A file of 4 KiB blocks whose server chain is broken and whose data blocks
// all link to block 1: every block is a piece of its own, joined by block
// number. Arg: blocks.
void BM_Recover_ManyPieces(benchmark::State& state)
{
    const int32_t blocks = int32_t(state.range(0));
    const std::string dir = bench_dir(), templ = dir + "/pieces.buf", path = dir + "/t_buffer.buf";
    {
        std::vector<uint8_t> img(128 + size_t(blocks) * 4096, 0);
        auto put = [&](size_t at, int32_t v) { std::memcpy(img.data() + at, &v, 4); };
        put(0, 4096);
        put(4, blocks);
        put(8, -1);
        put(128, -1);
        put(128 + 4, -1);
        put(128 + 8, 1);
        const size_t r = 128 + 12;
        img[r] = 1;
        put(r + 1, 0x7F000001);
        img[r + 17] = 0x88;
        img[r + 18] = 0x13;
        put(r + 19, blocks - 1);  // blocks used
        put(r + 23, 1);           // head
        put(r + 27, blocks - 1);  // tail
        put(r + 31, 4);
        put(r + 35, 4096);
        for (int32_t b = 1; b < blocks; ++b)
            put(128 + size_t(b) * 4096, b == 1 ? 2 : 1);
        const int fd = open(templ.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, img.data(), img.size()) != ssize_t(img.size()))
            std::abort();
        close(fd);
    }
    int32_t used = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path() != templ)
                std::filesystem::remove(e.path());
        std::filesystem::copy_file(templ, path);
        state.ResumeTiming();
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        if (cf.Init("bench", path.c_str(), 39, &servers) != 0 || servers.size() != 1)
            state.SkipWithError("open failed");
        else
            used = servers.front()->nBlockNumUsed;
    }
    state.counters["blocks_joined"] = double(used);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Recover_ManyPieces)->Arg(2000)->Arg(8000)->Arg(32000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- opening a large sparse file ----------------------------------------------------

// A file of 4 KiB blocks holding 40 batches, then made Arg(0) GiB long by a
// hole after its data (sound), or also with one link of its chain broken
// (Arg(1) 1): the time Init takes, the memory it grew the process by
// (peak resident set) and the bytes it made the file hold on disk. Both must
// follow the blocks that hold data, not the file's length.
void BM_Open_Sparse(benchmark::State& state)
{
    const int64_t length = int64_t(state.range(0)) << 30;
    const bool broken = state.range(1) != 0;
    const std::string dir = bench_dir(), path = dir + "/t_buffer.buf";
    std::vector<int32_t> chain;
    {
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        SrvHandle srv = nullptr;
        if (cf.Init("bench", path.c_str(), 39, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
            std::abort();
        std::vector<char> batch(2 + 200 * 22, 0);  // 200 int32 records
        batch[0] = char(200);
        for (int i = 0; i < 200; ++i) {
            char* e = batch.data() + 2 + i * 22;
            e[0] = 1;
            e[4] = 16;
            e[14] = 2;
        }
        for (int i = 0; i < 40; ++i)
            if (cf.SaveRecord(srv, batch.data(), int32(batch.size())) != 0)
                std::abort();
        chain.assign(srv->chain.begin(), srv->chain.end());
    }
    if (truncate(path.c_str(), length) != 0)
        std::abort();
    const std::vector<uint8_t> image = [&] {
        std::vector<uint8_t> head(128 + chain.size() * 4096 + 4096);
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || pread(fd, head.data(), head.size(), 0) < 0)
            std::abort();
        close(fd);
        return head;
    }();
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    int64_t onDisk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The same image each time: its first blocks written again, the hole kept.
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0 || pwrite(fd, image.data(), image.size(), 0) != ssize_t(image.size()))
            std::abort();
        if (broken) {
            const int32_t bad = -1;
            if (pwrite(fd, &bad, 4, 128 + off_t(chain[chain.size() / 2]) * 4096) != 4)
                std::abort();
        }
        close(fd);
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path() != path)
                std::filesystem::remove(e.path());
        state.ResumeTiming();
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        if (cf.Init("bench", path.c_str(), 39, &servers) != 0 || servers.size() != 1)
            state.SkipWithError("open failed");
        state.PauseTiming();
        struct stat st;
        stat(path.c_str(), &st);
        onDisk = int64_t(st.st_blocks) * 512;
        state.ResumeTiming();
    }
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    state.counters["rss_grew_MiB"] = double(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    state.counters["on_disk_MiB"] = double(onDisk) / 1048576.0;
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Open_Sparse)->Args({1, 0})->Args({1024, 0})->Args({1, 1})->Args({1024, 1})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the first start of a file an earlier build wrote ---------------------------

// A field of /proc/self/status in KiB (VmRSS, VmHWM); -1 when missing.
int64_t status_kib(const char* field)
{
    std::ifstream f("/proc/self/status");
    const size_t n = std::strlen(field);
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return -1;
}

// The peak resident set starts again at the current one, so the peak of one
// step is not hidden by an earlier row's; the allocator gives its free
// memory back first, or memory an earlier row freed would be reused unseen.
bool reset_peak_rss()
{
    malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}

// A 1 GiB file of 4 MiB blocks as the earlier build leaves it (delivered and
// freed bytes kept, no marks): 1000 batches saved, 990 of them delivered, 24
// saved again into blocks freed before. About 1 GiB of stale batches lies in
// its idle blocks. `cold`: its pages leave the page cache, as after a reboot.
void make_earlier_file(const std::string& path, std::vector<char>& batch, bool cold)
{
    {
        earlier_build::CCacheFile cf;
        std::list<earlier_build::SrvInfo*> servers;
        earlier_build::SrvInfo* srv = nullptr;
        if (cf.Init("bench", path.c_str(), 1024, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
            std::abort();
        std::vector<char> buf(kBatch);
        auto save = [&](int n) {
            for (int i = 0; i < n; ++i)
                if (cf.SaveRecord(srv, batch.data(), int32(batch.size())) != 0)
                    std::abort();
        };
        save(1000);
        for (int i = 0; i < 990; ++i) {
            int32 len = kBatch;
            if (cf.ReadCurRecord(srv, buf.data(), &len) != 0 || cf.DelCurRecord(srv) != 0)
                std::abort();
        }
        save(24);
    }
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || fdatasync(fd) != 0 || (cold && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0))
        std::abort();
    close(fd);
}

// Its first start, then the service's traffic: a batch saved, the oldest
// delivered, in turn, each call timed, until the mark is on the disk (the
// idle blocks are zeroed 16 MiB a call at the end of saves and deliveries);
// then 128 calls more for the same traffic on the marked file. The time is
// Init's; counters: the peak resident set it added, the time and calls until
// the mark, the slowest call meanwhile and after (the data handler answers
// its control queue between calls: a stop waits for one), and Init of the
// marked file for comparison. Arg 1: the file's pages not in the page cache
// (a start after a reboot), 0: still there (a service restarted).
void BM_FirstStart_Earlier1GiB(benchmark::State& state)
{
    const std::string dir = bench_dir(), path = dir + "/t_buffer.buf";
    std::vector<char> batch = records(kRecordsPerBatch), buf(kBatch);
    for (auto _ : state) {
        make_earlier_file(path, batch, state.range(0) != 0);
        const bool peakReset = reset_peak_rss();
        const int64_t rssBefore = status_kib("VmRSS");
        auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<CCacheFile> cf = std::make_unique<CCacheFile>();
        std::list<SrvInfo*> servers;
        if (cf->Init("bench", path.c_str(), 1024, &servers) != 0 || servers.size() != 1) {
            state.SkipWithError("open failed");
            break;
        }
        state.SetIterationTime(seconds_since(t0));
        state.counters["peak_rss_grew_MiB"] = peakReset ? double(status_kib("VmHWM") - rssBefore) / 1024.0 : -1;
        const int markFd = open(path.c_str(), O_RDONLY);
        auto marked = [&] {
            uint8 b[4];
            return pread(markFd, b, 4, cachefmt::kZeroedMarkAt) == 4 && cachefmt::get32(b) == cachefmt::kZeroedMark;
        };
        SrvHandle srv = servers.front();
        int64_t calls = 0;
        // One call of the traffic; its time.
        auto call = [&]() {
            const auto t = std::chrono::steady_clock::now();
            int32 len = kBatch;
            if (calls++ % 2 == 0 ? cf->SaveRecord(srv, batch.data(), int32(batch.size())) != 0
                                 : cf->ReadCurRecord(srv, buf.data(), &len) != 0 || cf->DelCurRecord(srv) != 0)
                state.SkipWithError("call failed");
            return seconds_since(t);
        };
        double slowest = 0, slowestAfter = 0, after = 0;
        t0 = std::chrono::steady_clock::now();
        while (calls < 4000 && !marked())
            slowest = std::max(slowest, call());
        const double toMark = seconds_since(t0);
        const int64_t callsToMark = calls;
        if (!marked())
            state.SkipWithError("no mark after 4000 calls");
        for (int i = 0; i < 128; ++i) {
            const double d = call();
            slowestAfter = std::max(slowestAfter, d);
            after += d;
        }
        close(markFd);
        cf.reset();
        t0 = std::chrono::steady_clock::now();
        cf = std::make_unique<CCacheFile>();
        servers.clear();
        if (cf->Init("bench", path.c_str(), 1024, &servers) != 0)
            state.SkipWithError("second open failed");
        state.counters["init_marked_ms"] = seconds_since(t0) * 1000;
        state.counters["to_mark_s"] = toMark;
        state.counters["calls_to_mark"] = double(callsToMark);
        state.counters["slowest_call_ms"] = slowest * 1000;
        state.counters["mean_call_ms"] = toMark * 1000 / double(callsToMark);
        state.counters["slowest_after_ms"] = slowestAfter * 1000;
        state.counters["mean_after_ms"] = after * 1000 / 128;
        cf.reset();
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_FirstStart_Earlier1GiB)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- a sound start, this build beside the earlier build -------------------------

// A sound file of the build CF with parked batches: 100 batches of 2.2 KB,
// `large` of 1 MiB, 1,900 of 2.2 KB, then the first 100 and half the large
// ones delivered, so that the read offset lies inside a block and freed
// blocks lie on the idle chain.
template <class CF, class Info>
bool make_sound_file(const std::string& path, int32 sizeMb, int large)
{
    CF cf;
    std::list<Info*> servers;
    Info* srv = nullptr;
    if (cf.Init("bench", path.c_str(), sizeMb, &servers) != 0 || cf.SaveSrvInfo(0x7F000001, 5000, &srv) != 0)
        return false;
    std::vector<char> small = records(kSmallRecords), big = records(kRecordsPerBatch), buf(kBatch);
    auto save = [&](std::vector<char>& b, int n) {
        for (int i = 0; i < n; ++i)
            if (cf.SaveRecord(srv, b.data(), int32(b.size())) != 0)
                return false;
        return true;
    };
    if (!save(small, 100) || !save(big, large) || !save(small, 1900))
        return false;
    for (int i = 0; i < 100 + large / 2; ++i) {
        int32 len = kBatch;
        if (cf.ReadCurRecord(srv, buf.data(), &len) != 0 || cf.DelCurRecord(srv) != 0)
            return false;
    }
    return cf.Release() == 0;
}

// Init of each build's own sound file, then Release, the two builds taking
// turns in random order (15 pairs). The ratio is the earlier build's time
// over this build's (goal 0.9: as fast); counters also give the median peak
// resident set each Init added (goal: no more than the earlier build's).
// Args: SizeMb (39: 4 KiB blocks, 8 large batches; 1024: 4 MiB blocks, 200);
// 1: the file's pages dropped from the page cache before each Init.
void BM_SoundStart_Pairs(benchmark::State& state)
{
    constexpr int kPairs = 15;
    const int32 sizeMb = int32(state.range(0));
    const bool cold = state.range(1) != 0;
    const int large = sizeMb < 40 ? 8 : 200;
    const std::string dir = bench_dir(), ourPath = dir + "/ours.buf", earlierPath = dir + "/earlier.buf";
    if (!make_sound_file<CCacheFile, SrvInfo>(ourPath, sizeMb, large) ||
        !make_sound_file<earlier_build::CCacheFile, earlier_build::SrvInfo>(earlierPath, sizeMb, large)) {
        state.SkipWithError("the files could not be made");
        std::filesystem::remove_all(dir);
        return;
    }
    std::vector<double> oursT, earlierT, oursMiB, earlierMiB;
    // One start of one side: its time, and the peak resident set Init added.
    auto start = [&](auto& cf, auto& servers, const std::string& path, std::vector<double>& t, std::vector<double>& mib) {
        if (cold) {
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
                state.SkipWithError("could not drop the file's pages");
            close(fd);
        }
        const bool peakReset = reset_peak_rss();
        const int64_t before = status_kib("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        if (cf.Init("bench", path.c_str(), sizeMb, &servers) != 0 || servers.size() != 1)
            state.SkipWithError("open failed");
        const int64_t peak = status_kib("VmHWM");
        cf.Release();
        t.push_back(seconds_since(t0));
        mib.push_back(peakReset ? double(peak - before) / 1024.0 : -1);
    };
    for (auto _ : state) {
        std::mt19937 order(11);
        for (int p = 0; p < kPairs; ++p) {
            CCacheFile ours;
            earlier_build::CCacheFile earlier;
            std::list<SrvInfo*> ourServers;
            std::list<earlier_build::SrvInfo*> earlierServers;
            if ((order() & 1) != 0) {
                start(ours, ourServers, ourPath, oursT, oursMiB);
                start(earlier, earlierServers, earlierPath, earlierT, earlierMiB);
            } else {
                start(earlier, earlierServers, earlierPath, earlierT, earlierMiB);
                start(ours, ourServers, ourPath, oursT, oursMiB);
            }
        }
    }
    std::filesystem::remove_all(dir);
    PairsResult r = pairs_result(oursT, earlierT, 0.9);
    char extra[96];
    std::snprintf(extra, sizeof extra, "  rss +%.2f / +%.2f MiB", quantile(oursMiB, 0.5), quantile(earlierMiB, 0.5));
    r.extra = extra;
    state.counters["ours_rss_MiB"] = quantile(oursMiB, 0.5);
    state.counters["earlier_rss_MiB"] = quantile(earlierMiB, 0.5);
    report_pairs(state, std::string("sound start, ") + (sizeMb < 40 ? "4 KiB blocks" : "4 MiB blocks") +
                            (cold ? ", pages dropped" : ", pages cached"), r);
}

BENCHMARK(BM_SoundStart_Pairs)->ArgsProduct({{39, 1024}, {0, 1}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- start-up bounds: crafted files ----------------------------------------------

// Init of a crafted file (tests/qdBuffer/crafted_files.h names them) in a
// child process: its time and the peak resident set it added, and how it
// ended. A start still running after $QD_BENCH_BOUND_S seconds (default 120)
// is killed, and the row says so: run each alone with
// --benchmark_filter='Bound/<name>/'. Goal: a 1 GiB file broken into pieces
// in any arrangement starts within 30 s and 100 MB, 512 one-block pieces
// within 1 s.
void BM_Bound(benchmark::State& state, const char* name)
{
    const char* env = std::getenv("QD_BENCH_BOUND_S");
    const double deadline = env && *env ? std::atof(env) : 120;
    const std::string dir = bench_dir(), path = dir + "/crafted.buf";
    int32_t sizeMb = 0;
    if (!crafted::make(name, path, &sizeMb)) {
        state.SkipWithError("the crafted file could not be made");
        std::filesystem::remove_all(dir);
        return;
    }
    for (auto _ : state) {
        const crafted::Start r = crafted::start_in_child<CCacheFile, SrvInfo>(path, sizeMb, 0, deadline);
        state.SetIterationTime(r.seconds);
        state.counters["peak_rss_added_MiB"] = double(r.peakAddedKiB) / 1024.0;
        state.counters["rc"] = r.rc;
        state.SetLabel(std::string(crafted::outcome_name(r)) +
                       (r.outcome == crafted::Start::kDied ? " (signal " + std::to_string(r.signal) + ")" : ""));
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_Bound, pieces512, "pieces512")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, shuffled512, "shuffled512")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, pieces32large, "pieces32large")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, shuffled32large, "shuffled32large")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, pieces1GiB, "pieces1GiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, shuffled1GiB, "shuffled1GiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, pieces1GiBlarge, "pieces1GiBlarge")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, shuffled1GiBlarge, "shuffled1GiBlarge")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, untyped2000, "untyped2000")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, chain200, "chain200")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bound, chain800, "chain800")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same file under the qdBuffer program: a scratch installation (config/,
// work/, cache/, log/), a simulated config centre whose data node is a
// loopback port nobody listens on, so every batch the collector sends is
// parked (a save, and a slice of the zeroing, each). The time is the
// start's, from the fork until the console offers "q" (Init of the file
// included). Counters: "q" typed after half a second of records (1,000,000
// at least), before the mark, and the time until the program ended (the
// data handler stops between two calls and parks what it holds); started
// again, the time until the mark is on the disk with records sent at full
// speed, and "q" then; the program's peak resident set (its shared area of
// 64 MiB included).
void BM_Program_FirstStart_Earlier1GiB(benchmark::State& state)
{
    const std::string root = bench_dir(), path = root + "/cache/b_buffer.buf";
    const std::string area = "qdbuffer-bench-first-" + std::to_string(getpid());
    qdbench::write_buffer_tree(root, area, 64, 1024, 1, 1, "info");
    // A port of ours that takes no connection.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t atLen = sizeof at;
    if (closed < 0 || bind(closed, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(closed, reinterpret_cast<sockaddr*>(&at), &atLen) != 0)
        std::abort();
    qdsim::SimConfigCentre cc("127.0.0.1");
    proto::DataNode node;
    node.set_name("dn1");
    node.set_address("127.0.0.1");
    node.set_port(ntohs(at.sin_port));
    const uint32 nodeId = cc.addDataNode(node);
    const std::string out = root + "/out.txt";
    std::vector<char> batch = records(kRecordsPerBatch);
    make_earlier_file(path, batch, false);
    const int markFd = open(path.c_str(), O_RDONLY);
    auto marked = [&] {
        uint8 b[4];
        return pread(markFd, b, 4, cachefmt::kZeroedMarkAt) == 4 && cachefmt::get32(b) == cachefmt::kZeroedMark;
    };
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir((root + "/work").c_str()) != 0)
        std::abort();

    pid_t pid = -1;
    int console = -1;
    // Starts the program; seconds until its console offers "q", -1 if not within 120 s.
    auto start = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        unlink(out.c_str());  // the last start's console must not answer for this one
        if ((pid = qdbench::start_buffer_program(out, &console)) < 0)
            return -1.0;
        for (int i = 0; i < 120000; ++i) {
            std::ifstream f(out);
            const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (text.find("Q/q: Quit") != std::string::npos)
                return seconds_since(t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1.0;
    };
    // Types q; seconds until the program ended, -1 if not within 120 s.
    auto stop = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        if (write(console, "q\n", 2) != 2)
            return -1.0;
        for (int i = 0; i < 120000; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                close(console);
                return seconds_since(t0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return -1.0;
    };
    // The program's peak resident set in MiB.
    auto peak = [&] {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.compare(0, 6, "VmHWM:") == 0)
                return double(std::atoll(line.c_str() + 6)) / 1024.0;
        return -1.0;
    };
    uint32 ids[1000];
    QD3Record recs[1000];
    int32 errs[1000];
    std::memset(recs, 0, sizeof recs);
    for (int i = 0; i < 1000; ++i) {
        ids[i] = nodeId << 25 | uint32(i % 16 + 1);
        recs[i].nSec = 1700000000 + i / 16;
        recs[i].nQuality = 192;
        recs[i].nTagType = QD3_TAG_TYPE_INT32;
        recs[i].value.nInt32 = i;
    }
    // Sends calls of 1000 records until `enough` says so or 20,000 went; false on a failure.
    auto send = [&](QD3HANDLE h, auto enough) {
        for (int call = 0; call < 20000 && !enough(call); ++call) {
            int32 rc;
            for (int wait = 0; (rc = buffer_send_records(h, 1000, ids, recs, errs)) == QD_BUFFER_ERR_AREA_FULL &&
                               wait < 60000;
                 ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (rc != 0)
                return false;
        }
        return true;
    };
    for (auto _ : state) {
        const double started = start();
        QD3HANDLE h = nullptr;
        const auto t1 = std::chrono::steady_clock::now();
        if (started < 0 || buffer_init("127.0.0.1", cc.port(), "", 0, &h) != 0 ||
            !send(h, [&](int call) { return call >= 1000 && seconds_since(t1) > 0.5; })) {
            state.SkipWithError("the program did not start or take records");
            break;
        }
        state.SetIterationTime(started);
        buffer_release(h);
        state.counters["q_before_mark"] = marked() ? 0 : 1;
        state.counters["q_to_end_ms"] = stop() * 1000;
        state.counters["restart_s"] = start();
        const auto t0 = std::chrono::steady_clock::now();
        if (buffer_init("127.0.0.1", cc.port(), "", 0, &h) != 0 ||
            !send(h, [&](int call) { return call % 16 == 0 && marked(); }))
            state.SkipWithError("the program did not take records after its restart");
        state.counters["to_mark_s"] = marked() ? seconds_since(t0) : -1;
        buffer_release(h);
        state.counters["program_peak_rss_MiB"] = peak();
        state.counters["q_after_mark_ms"] = stop() * 1000;
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(console);
    }
    close(markFd);
    close(closed);
    if (chdir(cwd) != 0)
        std::abort();
    shm_unlink(("/qdpc." + area).c_str());
    // A program that was killed leaves its semaphore set.
    const std::string sema = SemaKeyPath(area.c_str());
    if (const key_t key = ftok(sema.c_str(), 0); key != -1)
        if (const int id = semget(key, 0, 0); id >= 0)
            semctl(id, 0, IPC_RMID);
    unlink(sema.c_str());
    std::filesystem::remove_all(root);
}

BENCHMARK(BM_Program_FirstStart_Earlier1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Salvage_60MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Salvage_SmallBlocks)->Arg(32)->Arg(128)->Arg(512)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_ReadDamaged)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWalk_256KiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Cache_Save)->Arg(39)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_WriteSync)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_Drain)->Arg(39)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_Read)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_ReadSync)->UseRealTime()->Unit(benchmark::kMillisecond);


// The file system the rows ran on: where a range cannot be zeroed in place
// (tmpfs) zeros are written.
std::string fs_name(const std::string& dir)
{
    struct statfs st;
    if (statfs(dir.c_str(), &st) != 0)
        return dir + " (file system unknown)";
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return dir + " (ext2/3/4)";
    case 0x01021994: return dir + " (tmpfs: zeros written)";
    case 0x58465342: return dir + " (xfs)";
    case 0x9123683E: return dir + " (btrfs)";
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(st.f_type));
    return dir + " (file system 0x" + hex + ")";
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qdbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Time of row a / time of row b; 0 when one did not run.
    auto ratio = [&](const std::string& a, const std::string& b) {
        auto x = reporter.times.find(a), y = reporter.times.find(b);
        return x != reporter.times.end() && y != reporter.times.end() && y->second > 0 ? x->second / y->second : 0.0;
    };
    std::printf("\nratio (plain time per batch / cache time per batch; higher is better, goal 0.5)\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_Cache_Save/39/real_time", "BM_Plain_WriteSync/real_time"},
        {"BM_Cache_Save/1024/real_time", "BM_Plain_WriteSync/real_time"},
        {"BM_Cache_Drain/39/real_time", "BM_Plain_ReadSync/real_time"},
        {"BM_Cache_Drain/1024/real_time", "BM_Plain_ReadSync/real_time"},
    };
    for (const auto& [ours, plain] : pairs)
        if (const double r = ratio(plain, ours); r > 0)
            std::printf("  %-32s %.2f\n", ours, r);
    if (!g_pairs.empty())
        std::printf("\nthis build beside the earlier build (its time / ours: our speed as a share of its; median "
                    "of the pairs and quartiles; goal 0.9 for the drains and starts), time per batch or start "
                    "ours / its, %s\n",
                    fs_name(bench_base()).c_str());
    for (const auto& [row, r] : g_pairs)
        std::printf("  %-44s %.2f (%.2f-%.2f)  %.3f ms / %.3f ms%s%s\n", row.c_str(), r.median, r.q1, r.q3, r.ourMs,
                    r.earlierMs, r.extra.c_str(), r.goal > 0 && r.median < r.goal ? "  below the goal" : "");
    auto salvage = reporter.times.find("BM_Salvage_60MiB/iterations:1/real_time");
    auto read = reporter.times.find("BM_Plain_ReadDamaged/real_time");
    if (salvage != reporter.times.end() && read != reporter.times.end() && read->second > 0)
        std::printf("\nsalvage over 60 MiB of damage: %.2f s (%.0f ms per MiB), %.1f times one read of the file\n",
                    salvage->second / 1000, salvage->second / 60, salvage->second / read->second);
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
