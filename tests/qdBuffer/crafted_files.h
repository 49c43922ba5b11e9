// Crafted cache files whose start must stay bounded in time and memory
// whatever they say, and a start of one in a child process that reports the
// time Init took and the memory it added, under an address-space limit if
// asked. Shared by the bounds test and bench_cachefile; built from the file
// format alone (no code of the cache file), streamed to disk a run of blocks
// at a time, so a 1 GiB file needs no 1 GiB image in memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crafted {

constexpr int32_t kSmallBlock = 4096;
constexpr int32_t kLargeBlock = 4194304;
constexpr int32_t kOutOfRange = 999999;  // a block number past the end of any file here
constexpr int32_t kMark = 0x4F52455A;    // "ZERO": this build's mark, in the base information and in a record
constexpr uint32_t kLocalIp = 0x7F000001;

inline void put32(uint8_t* p, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A batch of n records of 22 bytes as the collectors write them (u16 count;
// per record u32 tag, u16 length 16, u32 seconds, u16 ms, u16 quality, u32
// type, u32 value). `type` 2 is int32; 8 and above name no type.
inline std::vector<uint8_t> batch(int n, int32_t seq, uint32_t type = 2, int typedFirst = 0)
{
    std::vector<uint8_t> b(2 + static_cast<size_t>(n) * 22, 0);
    b[0] = static_cast<uint8_t>(n & 0xFF);
    b[1] = static_cast<uint8_t>(n >> 8);
    for (int i = 0; i < n; ++i) {
        uint8_t* r = b.data() + 2 + static_cast<size_t>(i) * 22;
        put32(r, 1);             // tag
        r[4] = 16;               // record length
        put32(r + 6, seq * 1000 + i);  // seconds
        r[12] = 192;             // quality
        put32(r + 14, static_cast<int32_t>(i < typedFirst ? 2 : type));
        put32(r + 18, seq);      // value
    }
    return b;
}

// How the links of the chain's blocks read.
enum class Links {
    kIntact,      // each block to the next one
    kOutOfRange,  // every block to kOutOfRange: each block a piece of its own
    kShuffled,    // every block to another data block at random, never the next one
};

// A cache file with one server whose chain is blocks 1..dataBlocks in this
// order, full of batches of `records` records, the tail block's write offset
// after its last whole batch. Its record and base information carry this
// build's marks. Fields of the record are changed afterwards with
// set_record_field.
struct ChainFile {
    int32_t blockSize = kSmallBlock;
    int32_t dataBlocks = 1;
    int records = 100;
    Links links = Links::kIntact;
    uint32_t seed = 1;  // of the shuffled links
    bool marked = true;  // this build's marks; false: as an earlier build writes it (zeros there)

    // Offsets of the server record's fields, from the file's start.
    static constexpr int64_t kRecord = 128 + 12;
    static constexpr int64_t kUsedAt = kRecord + 19, kHeadAt = kRecord + 23, kTailAt = kRecord + 27,
                             kReadAt = kRecord + 31, kWriteAt = kRecord + 35;

    int64_t blockAt(int32_t n) const { return 128 + static_cast<int64_t>(n) * blockSize; }

    // Writes the file; false when it could not be written.
    bool write(const std::string& path) const
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        bool ok = true;
        std::vector<int32_t> next(static_cast<size_t>(dataBlocks) + 1, -1);
        for (int32_t b = 1; b <= dataBlocks; ++b)
            next[static_cast<size_t>(b)] = links == Links::kOutOfRange ? kOutOfRange : b < dataBlocks ? b + 1 : -1;
        if (links == Links::kShuffled && dataBlocks > 2) {
            std::mt19937 rng(seed);
            for (int32_t b = 1; b <= dataBlocks; ++b) {
                int32_t to;
                do
                    to = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(dataBlocks));
                while (to == b || to == b + 1);
                next[static_cast<size_t>(b)] = to;
            }
        }
        // The payload stream, a run of whole blocks at a time.
        const int32_t perRun = std::max(1, (4 << 20) / blockSize);
        std::vector<uint8_t> run(static_cast<size_t>(perRun) * static_cast<size_t>(blockSize));
        std::vector<uint8_t> pending;  // bytes of the batch (with its length) not yet placed
        size_t pendingAt = 0;
        int32_t seq = 1, writeOffset = 4;
        for (int32_t first = 1; ok && first <= dataBlocks; first += perRun) {
            const int32_t count = std::min(perRun, dataBlocks - first + 1);
            std::fill(run.begin(), run.end(), 0);
            for (int32_t k = 0; k < count; ++k) {
                const int32_t b = first + k;
                uint8_t* blk = run.data() + static_cast<size_t>(k) * static_cast<size_t>(blockSize);
                put32(blk, next[static_cast<size_t>(b)]);
                int32_t pos = 4;
                const bool tail = b == dataBlocks;
                while (pos < blockSize) {
                    if (pendingAt == pending.size()) {
                        // The tail block holds whole batches only: the write offset follows the last.
                        const std::vector<uint8_t> bytes = batch(records, seq);
                        if (tail && blockSize - pos < static_cast<int32_t>(bytes.size()) + 4)
                            break;
                        pending.assign(4, 0);
                        put32(pending.data(), static_cast<int32_t>(bytes.size()));
                        pending.insert(pending.end(), bytes.begin(), bytes.end());
                        pendingAt = 0;
                        ++seq;
                    }
                    const size_t n = std::min(pending.size() - pendingAt, static_cast<size_t>(blockSize - pos));
                    std::memcpy(blk + pos, pending.data() + pendingAt, n);
                    pendingAt += n;
                    pos += static_cast<int32_t>(n);
                }
                if (tail)
                    writeOffset = pos;
            }
            const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(blockSize);
            ok = pwrite(fd, run.data(), bytes, blockAt(first)) == static_cast<ssize_t>(bytes);
        }
        // Block 0 (server information) and the base information.
        std::vector<uint8_t> head(static_cast<size_t>(128 + blockSize), 0);
        put32(&head[0], blockSize);
        put32(&head[4], dataBlocks + 1);
        put32(&head[8], -1);
        head[20] = 2;
        head[22] = 'v';
        put32(&head[124], marked ? kMark : 0);
        put32(&head[128], -1);
        put32(&head[128 + 4], -1);
        put32(&head[128 + 8], 1);
        uint8_t* r = &head[kRecord];
        r[0] = 1;
        put32(r + 1, static_cast<int32_t>(kLocalIp));
        put32(r + 13, marked ? kMark : 0);
        r[17] = 5000 & 0xFF;
        r[18] = 5000 >> 8;
        put32(r + 19, dataBlocks);
        put32(r + 23, 1);
        put32(r + 27, dataBlocks);
        put32(r + 31, 4);
        put32(r + 35, writeOffset);
        ok = ok && pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
        return close(fd) == 0 && ok;
    }
};

// Writes a 4-byte field of the file at `at`.
inline bool set_field(const std::string& path, int64_t at, int32_t value)
{
    const int fd = open(path.c_str(), O_WRONLY);
    uint8_t b[4];
    put32(b, value);
    const bool ok = fd >= 0 && pwrite(fd, b, 4, at) == 4;
    return fd >= 0 && close(fd) == 0 && ok;
}

// Past the tail block's write offset, `count` batches of `records` records
// each that name no type (type 9), back to back, as a damaged or crafted
// file may hold them; they must fit in the block.
inline bool untyped_past_write(const std::string& path, const ChainFile& f, int count, int records)
{
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    uint8_t w[4];
    bool ok = pread(fd, w, 4, ChainFile::kWriteAt) == 4;
    const int32_t writeOffset = static_cast<int32_t>(w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> b = batch(records, 100000 + i, 9, 1);
        uint8_t len[4];
        put32(len, static_cast<int32_t>(b.size()));
        bytes.insert(bytes.end(), len, len + 4);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // Zeros after them, where the batches the file was made with lay.
    ok = ok && writeOffset + static_cast<int64_t>(bytes.size()) <= f.blockSize;
    if (ok)
        bytes.resize(static_cast<size_t>(f.blockSize - writeOffset), 0);
    ok = ok && pwrite(fd, bytes.data(), bytes.size(), f.blockAt(f.dataBlocks) + writeOffset) ==
                   static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

// The crafted files of the bounds, by name: a cache file at `path` and the
// SizeMb to open it with; false when it could not be written. "pieces": every
// link out of range; "shuffled": every link to another block of the chain at
// random. Files carry this build's marks but for the chains, which an earlier
// build wrote; a name ending in "-earlier" gives the file without marks.
//   pieces512, shuffled512           512 one-block pieces in a 2 MiB file of 4 KiB blocks
//   pieces32large, shuffled32large   32 one-block pieces of 4 MiB blocks
//   pieces1GiB, shuffled1GiB         a 1 GiB file of 4 KiB blocks, each block a piece
//   pieces1GiBlarge, shuffled1GiBlarge  a 1 GiB file of 4 MiB blocks, each block a piece
//   untyped2000                      past the write offset of a 4 MiB tail block, 2,000 batches
//                                    whose records but the first name no type
//   chain200, chain800               a chain of 200 (800) MiB of 4 MiB blocks whose head
//                                    block's link is out of range, no marks
inline bool make(std::string name, const std::string& path, int32_t* sizeMb)
{
    ChainFile f;
    const std::string earlier = "-earlier";
    if (name.size() > earlier.size() && name.compare(name.size() - earlier.size(), earlier.size(), earlier) == 0) {
        f.marked = false;
        name.resize(name.size() - earlier.size());
    }
    *sizeMb = 1024;
    const bool shuffled = name.rfind("shuffled", 0) == 0;
    if (shuffled || name.rfind("pieces", 0) == 0) {
        f.links = shuffled ? Links::kShuffled : Links::kOutOfRange;
        const std::string size = name.substr(shuffled ? 8 : 6);
        if (size == "512") {
            f.dataBlocks = 512;
            *sizeMb = 39;
        } else if (size == "32large") {
            f.blockSize = kLargeBlock;
            f.dataBlocks = 32;
        } else if (size == "1GiB") {
            f.dataBlocks = static_cast<int32_t>((1LL << 30) / kSmallBlock) - 2;
        } else if (size == "1GiBlarge") {
            f.blockSize = kLargeBlock;
            f.dataBlocks = 254;
        } else {
            return false;
        }
        if (f.blockSize == kLargeBlock)
            f.records = 47000;
        return f.write(path);
    }
    if (name == "untyped2000") {
        f.blockSize = kLargeBlock;
        // Four batches, then the write offset, then the untyped batches.
        return f.write(path) && set_field(path, ChainFile::kWriteAt, 4 + 4 * (4 + 2202)) &&
               untyped_past_write(path, f, 2000, 90);
    }
    if (name == "chain200" || name == "chain800") {
        f.blockSize = kLargeBlock;
        f.dataBlocks = name == "chain200" ? 50 : 200;
        f.records = 47000;
        f.marked = false;
        return f.write(path) && set_field(path, f.blockAt(1), kOutOfRange);
    }
    return false;
}

// ---- a start in a child process ----------------------------------------------

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM, VmSize); -1 when missing.
inline int64_t status_kib(const std::string& file, const char* field)
{
    std::ifstream f(file);
    const size_t n = std::strlen(field);
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return -1;
}

struct Start {
    enum Outcome : int32_t {
        kReturned,      // Init returned (rc)
        kBadAlloc,      // Init threw std::bad_alloc
        kOtherThrow,    // Init threw something else
        kDied,          // the child ended without a report (signal: its signal)
        kOverDeadline,  // still running at the deadline, killed
        kNoChild,       // no child could be started
    } outcome = kNoChild;
    int32_t rc = 0;
    int signal = 0;
    double seconds = 0;       // Init's time (the deadline when killed)
    int64_t peakAddedKiB = 0;  // peak resident set during Init less the resident set before it (at the kill when killed)
};

// Opens the file with `Cache` (either build's class; `Info` its SrvInfo) in a
// forked child: Init, its time and the peak resident set it added, under an
// address-space limit of `addressLimit` bytes (0: none), killed after
// `deadlineS` seconds. The parent waits on the report, not a clock tick.
template <class Cache, class Info>
Start start_in_child(const std::string& path, int32_t sizeMb, int64_t addressLimit, double deadlineS)
{
    Start out;
    int fds[2];
    if (pipe(fds) != 0)
        return out;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return out;
    }
    if (pid == 0) {
        close(fds[0]);
        Start r;
        if (addressLimit > 0) {
            const rlimit lim{static_cast<rlim_t>(addressLimit), static_cast<rlim_t>(addressLimit)};
            setrlimit(RLIMIT_AS, &lim);
        }
        {
            // The peak starts again at the current resident set.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const int64_t before = status_kib("/proc/self/status", "VmRSS");
        if (::write(fds[1], &before, sizeof before) != static_cast<ssize_t>(sizeof before))
            _exit(1);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            Cache* cf = new Cache;
            std::list<Info*> servers;
            r.rc = cf->Init("v", path.c_str(), sizeMb, &servers);
            r.outcome = Start::kReturned;
        } catch (const std::bad_alloc&) {
            r.outcome = Start::kBadAlloc;
        } catch (...) {
            r.outcome = Start::kOtherThrow;
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.peakAddedKiB = status_kib("/proc/self/status", "VmHWM") - before;
        const ssize_t n = ::write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    // The child's resident set before Init, then its report; each waited on
    // until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineS);
    auto wait_for = [&](void* to, size_t size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready == 0)
            return 0;
        return ready == 1 && read(fds[0], to, size) == static_cast<ssize_t>(size) ? 1 : -1;
    };
    int64_t rssBefore = -1;
    int ready = wait_for(&rssBefore, sizeof rssBefore);
    if (ready == 1)
        ready = wait_for(&out, sizeof out);
    if (ready == 1) {
        waitpid(pid, nullptr, 0);
    } else if (ready == 0) {
        out.outcome = Start::kOverDeadline;
        out.seconds = deadlineS;
        const int64_t hwm = status_kib("/proc/" + std::to_string(pid) + "/status", "VmHWM");
        out.peakAddedKiB = hwm >= 0 && rssBefore >= 0 ? hwm - rssBefore : -1;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else {
        int status = 0;
        waitpid(pid, &status, 0);
        out.outcome = Start::kDied;
        out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    close(fds[0]);
    return out;
}

inline const char* outcome_name(const Start& s)
{
    switch (s.outcome) {
    case Start::kReturned: return "returned";
    case Start::kBadAlloc: return "threw std::bad_alloc";
    case Start::kOtherThrow: return "threw";
    case Start::kDied: return "died";
    case Start::kOverDeadline: return "still running at the deadline";
    case Start::kNoChild: return "no child";
    }
    return "?";
}

}  // namespace crafted
