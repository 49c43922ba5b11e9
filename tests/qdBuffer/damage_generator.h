// A generator of cache-file damage and the rule every repair must keep.
//
// A scenario parks batches for one or several servers (batches shorter and
// longer than a block, 4 KiB or 4 MiB blocks), drains and partly delivers
// some of them, may kill the process at one of those writes, then damages
// the file: its bookkeeping only (the base information, block 0's head, a
// field of a server record, a data block's link, an idle block's link; one
// or two places; values such as 0, -1, INT_MIN, INT_MAX, a neighbour,
// another chain's block, an idle block), or the bytes of one batch, with the
// file closed or while it is open and being drained. The file is opened
// again (the start-up repair may be killed at one of its writes, and the
// file opened once more), a few new batches are parked, and every server is
// drained as the service drains (a batch that cannot be read or is not
// sound goes to the salvage).
//
// The rule checked:
//   - every record parked and not yet delivered arrives at least once, but
//     those of a batch whose own bytes were damaged (each such loss needs a
//     copy aside holding the damaged bytes);
//   - a record delivered before arrives again only when the bookkeeping that
//     records delivery was damaged (a server's head block or read offset, the
//     idle chain), or it belonged to the operation the kill cut short;
//   - no record arrives under another server's record, and nothing garbled
//     arrives but the damaged batch;
//   - afterwards every block lies in exactly one chain and new batches flow.
//
// No test framework here: the fuzz target runs the same check.
#ifndef QD_TESTS_QDBUFFER_DAMAGE_GENERATOR_H
#define QD_TESTS_QDBUFFER_DAMAGE_GENERATOR_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CacheFile.h"
#include "DataHandler.h"

namespace dmgen {

// ---- bytes ------------------------------------------------------------------

inline int32_t rd32(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
inline void wr32(uint8_t* p, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

inline bool read_all(const std::string& path, std::vector<uint8_t>* out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    out->assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < out->size()) {
        const ssize_t n = pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == out->size();
}

inline bool pwrite_all(const std::string& path, int64_t at, const void* bytes, size_t n)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = pwrite(fd, bytes, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    close(fd);
    return ok;
}

// ---- batches that tell which records they hold ----------------------------------

// A record: tag id = server + 1, seconds = seq, milliseconds = its index in
// the batch it was parked in, an int32 value derived from all three.
struct Rec {
    int server, seq, idx;
    bool operator<(const Rec& o) const
    {
        return server != o.server ? server < o.server : seq != o.seq ? seq < o.seq : idx < o.idx;
    }
    bool operator==(const Rec& o) const { return server == o.server && seq == o.seq && idx == o.idx; }
};
inline int32_t rec_value(int server, int seq, int idx) { return (seq * 7919 + idx * 31 + server * 1000003) ^ 0x5A5A; }

constexpr int kEntry = 22;  // tag id, record length, then a 16-byte int32 record

inline std::vector<char> make_batch(int server, int seq, int first, int count)
{
    std::vector<char> b(2 + static_cast<size_t>(count) * kEntry);
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    p[0] = static_cast<uint8_t>(count);
    p[1] = static_cast<uint8_t>(count >> 8);
    for (int i = 0; i < count; ++i) {
        uint8_t* e = p + 2 + static_cast<size_t>(i) * kEntry;
        wr32(e, server + 1);
        e[4] = 16;
        e[5] = 0;
        wr32(e + 6, seq);
        e[10] = static_cast<uint8_t>(first + i);
        e[11] = static_cast<uint8_t>((first + i) >> 8);
        e[12] = 192;
        e[13] = 0;
        wr32(e + 14, 2);
        wr32(e + 18, rec_value(server, seq, first + i));
    }
    return b;
}

// The records of a delivered batch, or false when it is none of ours.
inline bool parse_batch(const char* data, int32 len, std::vector<Rec>* out)
{
    out->clear();
    int32 count = 0;
    if (!CheckBatch(data, len, &count) || count < 1 || len != 2 + count * kEntry)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = p + 2 + static_cast<size_t>(i) * kEntry;
        const int server = rd32(e) - 1;
        const int seq = rd32(e + 6);
        const int idx = e[10] | e[11] << 8;
        if (e[4] != 16 || e[5] != 0 || server < 0 || server > 9 || rd32(e + 14) != 2 ||
            rd32(e + 18) != rec_value(server, seq, idx))
            return false;
        out->push_back({server, seq, idx});
    }
    return true;
}

// ---- random ---------------------------------------------------------------------

struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed * 0x9E3779B97F4A7C15ULL + 12345) {}
    uint64_t below(uint64_t n) { return n == 0 ? 0 : g() % n; }
    int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1))); }
    bool pct(int p) { return static_cast<int>(below(100)) < p; }
};

// ---- the file read from its format, independently of the cache file's code ------

struct Layout {
    std::vector<uint8_t> b;
    int32_t bs = 0, total = 0, idle = -1, infoTail = 0;
    struct Server {
        int64_t at;  // file offset of its record
        int32_t port, used, head, tail, read, write;
        std::vector<int32_t> chain;
        // Each batch: the file spans of its length and bytes (one per block).
        std::vector<std::vector<std::pair<int64_t, int32_t>>> batches;
    };
    std::vector<Server> servers;
    std::vector<int32_t> idleChain;

    int64_t block(int32_t n) const { return 128 + int64_t(n) * bs; }
    int32_t at32(int64_t off) const
    {
        return off >= 0 && off + 4 <= int64_t(b.size()) ? rd32(b.data() + off) : INT32_MIN;
    }

    // False when the file is not sound enough to tell (a kill never leaves
    // it so: the bookkeeping saved is always whole).
    bool load(const std::string& path, std::string* why)
    {
        if (!read_all(path, &b) || b.size() < 128 + 12) {
            *why = "cannot read the file";
            return false;
        }
        bs = at32(0);
        total = at32(4);
        idle = at32(8);
        infoTail = at32(16);
        if ((bs != 4096 && bs != 4194304) || total < 1) {
            *why = "base information";
            return false;
        }
        std::set<int32_t> seen;
        for (int32_t no = 0;;) {
            if (!seen.insert(no).second || block(no) + 12 > int64_t(b.size())) {
                *why = "server information chain";
                return false;
            }
            const int32_t count = at32(block(no) + 8);
            for (int32_t i = 0; i < count; ++i) {
                Server s{};
                s.at = block(no) + 12 + int64_t(i) * 231;
                s.port = b[size_t(s.at) + 17] | b[size_t(s.at) + 18] << 8;
                s.used = at32(s.at + 19);
                s.head = at32(s.at + 23);
                s.tail = at32(s.at + 27);
                s.read = at32(s.at + 31);
                s.write = at32(s.at + 35);
                if (s.head != -1 && s.tail != -1 && !walk(&s, why))
                    return false;
                servers.push_back(s);
            }
            if (no == infoTail)
                break;
            no = at32(block(no));
        }
        std::set<int32_t> idleSeen;
        for (int32_t x = idle; x != -1; x = at32(block(x))) {
            if (x < 1 || x >= total || !idleSeen.insert(x).second) {
                *why = "idle chain";
                return false;
            }
            idleChain.push_back(x);
        }
        return true;
    }

    bool walk(Server* s, std::string* why)
    {
        int32_t blk = s->head, pos = s->read, left = s->used;
        s->chain.push_back(blk);
        auto step = [&]() {
            if (--left < 1)
                return false;
            blk = at32(block(blk));
            if (blk < 1 || blk >= total)
                return false;
            s->chain.push_back(blk);
            pos = 4;
            return true;
        };
        // Bytes at the cursor into spans; false past the chain.
        auto take = [&](int32_t n, std::vector<std::pair<int64_t, int32_t>>* spans) {
            while (n > 0) {
                if (pos == bs && !step())
                    return false;
                const int32_t part = std::min(n, bs - pos);
                spans->push_back({block(blk) + pos, part});
                pos += part;
                n -= part;
            }
            return true;
        };
        for (int guard = 0; guard < 1000000; ++guard) {
            if (left == 1 && blk == s->tail && pos == s->write)
                return true;
            std::vector<std::pair<int64_t, int32_t>> spans;
            if (!take(4, &spans)) {
                *why = "chain ends inside a length";
                return false;
            }
            uint8_t lb[4];
            size_t k = 0;
            for (const auto& sp : spans)
                for (int32_t i = 0; i < sp.second; ++i)
                    lb[k++] = b[size_t(sp.first + i)];
            const int32_t len = rd32(lb);
            if (len < 1 || len > (1 << 20) || !take(len, &spans)) {
                *why = "batch length";
                return false;
            }
            s->batches.push_back(spans);
        }
        *why = "endless chain";
        return false;
    }
};

// ---- a scenario -----------------------------------------------------------------

enum class Place {
    BlockSize, TotalBlocks, IdleHead, InfoHead, InfoTail, VersionLength,
    InfoNext, InfoPrev, InfoCount,
    RecIpv4, RecIp, RecPort, RecUsed, RecHead, RecTail, RecRead, RecWrite, RecUser, RecZeroed,
    DataLink, IdleLink, FirstSector, Count
};

inline const char* place_name(Place p)
{
    static const char* names[] = {"block size", "block count", "idle head", "server info head", "server info tail",
                                  "version length", "block 0 next", "block 0 previous", "block 0 count",
                                  "record ipv4", "record ip", "record port", "record blocks", "record head",
                                  "record tail", "record read offset", "record write offset", "record user",
                                  "record zeroed", "data link", "idle link", "first sector zeroed"};
    return names[static_cast<int>(p)];
}

// Places whose damage costs the knowledge of what was delivered.
inline bool delivery_place(Place p)
{
    return p == Place::IdleHead || p == Place::RecHead || p == Place::RecRead || p == Place::RecZeroed ||
           p == Place::IdleLink || p == Place::FirstSector;
}

struct Op {
    enum Kind { Park, Drain, Replace } kind;
    int server;
    int count;  // records of a parked batch
};

struct Scenario {
    uint64_t seed = 0;
    int32 sizeMb = 8;
    int servers = 1;
    bool madeByApi = true;     // one server: made through the cache file's own calls
    std::vector<Op> ops;
    double killAt = -1;        // a kill at this share of the ops' writes (-1: none)
    bool whileOpen = false;    // damage met while the file is open and drained
    int drainFirst = 0;        // batches drained before that damage
    int damages = 1;           // bookkeeping places damaged (0: one batch's bytes)
    double repairKillAt = -1;  // a kill at this share of the start-up repair's writes
    int fresh = 2;             // batches parked after the reopening
    uint64_t damageSeed = 0;
};

inline Scenario random_scenario(uint64_t seed)
{
    Rng r(seed);
    Scenario sc;
    sc.seed = seed;
    sc.damageSeed = r.g();
    const bool large = r.pct(12);
    sc.sizeMb = large ? int32(r.range(40, 64)) : int32(r.range(2, 39));
    sc.servers = r.pct(70) ? 1 : int(r.range(2, 3));
    sc.madeByApi = sc.servers == 1 && r.pct(60);
    const int ops = large ? int(r.range(3, 8)) : int(r.range(3, 50));
    for (int i = 0; i < ops; ++i) {
        Op op{Op::Park, int(r.below(uint64_t(sc.servers))), 0};
        const int k = int(r.below(100));
        if (k >= 62)
            op.kind = k >= 88 ? Op::Replace : Op::Drain;
        if (large)  // up to a batch of 1 MiB, the longest the service parks
            op.count = int(r.pct(40) ? r.range(1, 200) : r.pct(80) ? r.range(200, 8000) : r.range(8000, 47000));
        else
            op.count = int(r.pct(35) ? r.range(1, 8) : r.pct(50) ? r.range(9, 180) : r.range(181, 1400));
        sc.ops.push_back(op);
    }
    if (r.pct(25))
        sc.killAt = double(r.below(1000)) / 1000.0;
    sc.whileOpen = r.pct(15);
    sc.drainFirst = int(r.range(0, 3));
    sc.damages = r.pct(18) ? 0 : (r.pct(60) ? 1 : 2);
    if (!sc.whileOpen && r.pct(15))
        sc.repairKillAt = double(r.below(1000)) / 1000.0;
    sc.fresh = int(r.range(0, 3));
    return sc;
}

// A scenario of the fuzz target: the seed's, kept small (one server, 4 KiB
// blocks, a few ops, one place damaged, no kill before it) so that each
// input runs in milliseconds.
inline Scenario fuzz_scenario(uint64_t seed)
{
    Scenario sc = random_scenario(seed);
    if (sc.sizeMb >= 40)
        sc.sizeMb = 8;
    sc.servers = 1;
    sc.madeByApi = true;
    if (sc.ops.size() > 12)
        sc.ops.resize(12);
    for (Op& op : sc.ops) {
        op.server = 0;
        op.count = std::min(op.count, 600);
    }
    // One place damaged, no kill before it: what the fuzzer may mutate its
    // way to stays in the space the repair is sure of (two places at once,
    // and kills, are the test's, with fixed seeds).
    sc.damages = std::min(sc.damages, 1);
    sc.killAt = -1;
    return sc;
}

// ---- running it -------------------------------------------------------------------

// What the file holds, batch by batch, for each server.
struct Batch {
    int server, seq, first, count;
};

struct Model {
    std::vector<std::deque<Batch>> queues;
    std::set<Rec> delivered;
    int nextSeq = 1;
    // The operation a kill cut short: its records may be there or not, and
    // may come again.
    std::set<Rec> inFlight;
};

inline std::vector<Rec> recs_of(const Batch& b)
{
    std::vector<Rec> out;
    for (int i = 0; i < b.count; ++i)
        out.push_back({b.server, b.seq, b.first + i});
    return out;
}

// Counts the cache file's writes; the kill-th one ends the process.
struct WriteCounter {
    static long& writes()
    {
        static long n = 0;
        return n;
    }
    static long& killAt()
    {
        static long n = 0;
        return n;
    }
    static void hook()
    {
        if (++writes() == killAt() && killAt() > 0)
            raise(SIGKILL);
    }
    static void start(long kill)
    {
        writes() = 0;
        killAt() = kill;
        g_pfnCacheFileBeforeWrite = hook;
    }
    static void stop() { g_pfnCacheFileBeforeWrite = nullptr; }
};

class Run {
public:
    Run(const Scenario& sc, const std::string& dir) : sc_(sc), dir_(dir), path_(dir + "/gen.buf") {}

    // "" when the rule held, else what broke it.
    std::string Go()
    {
        model_.queues.resize(size_t(sc_.servers));
        if (!MakeFile())
            return Fail("the first file could not be made");
        // The ops once, counting writes, on a copy: where the kill falls.
        if (sc_.killAt >= 0) {
            std::vector<uint8_t> start;
            if (!read_all(path_, &start))
                return Fail("read the first file");
            Model dry = model_;
            std::vector<long> ends;
            std::vector<Model> states;
            WriteCounter::start(0);
            const std::string err = Ops(&dry, &ends, &states);
            WriteCounter::stop();
            if (!err.empty())
                return Fail("undamaged run: " + err);
            const long total = WriteCounter::writes();
            if (total > 0) {
                const long k = 1 + long(sc_.killAt * double(total));
                size_t cut = 0;
                while (cut < ends.size() && ends[cut] < k)
                    ++cut;
                Restore(start);
                // In a child killed at the k-th write.
                const pid_t pid = fork();
                if (pid == 0) {
                    Model m = model_;
                    WriteCounter::start(k);
                    Ops(&m, nullptr, nullptr);
                    _exit(0);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
                    return Fail("the killed run did not end at its kill");
                // The model after the ops before the cut one; that one's
                // records are uncertain.
                if (cut > 0)
                    model_ = states[cut - 1];
                if (cut < sc_.ops.size())
                    Uncertain(sc_.ops[cut]);
                killedOp_ = int(cut);
            } else {
                model_ = dry;
            }
        } else {
            std::string e = Ops(&model_, nullptr, nullptr);
            if (!e.empty())
                return Fail("undamaged run: " + e);
        }
        if (sc_.whileOpen)
            return WhileOpen();
        if (!Damage())
            note_ << " nothing damaged;";
        if (sc_.repairKillAt >= 0) {
            // The start-up repair once in a child to count its writes, then
            // killed in another, and the file opened once more below.
            std::vector<uint8_t> damaged;
            read_all(path_, &damaged);
            const long total = ChildOpenCount();
            if (total > 0) {
                const long k = 1 + long(sc_.repairKillAt * double(total));
                Restore(damaged);
                RemoveCopies();
                const pid_t pid = fork();
                if (pid == 0) {
                    WriteCounter::start(k);
                    CCacheFile cf;
                    std::list<SrvInfo*> l;
                    cf.Init("v", path_.c_str(), sc_.sizeMb, &l);
                    _exit(0);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                note_ << " repair killed at write " << k << " of " << total << ";";
            } else {
                Restore(damaged);
            }
        }
        CCacheFile cf;
        std::list<SrvInfo*> found;
        const int32 rc = cf.Init("v", path_.c_str(), sc_.sizeMb, &found);
        if (rc != 0)
            return Fail("Init gave " + std::to_string(rc));
        return DrainAndCheck(cf, found);
    }

    std::string Describe() const
    {
        std::ostringstream o;
        o << "seed " << sc_.seed << ": " << sc_.servers << " server(s), SizeMb " << sc_.sizeMb << ", "
          << sc_.ops.size() << " ops";
        if (killedOp_ >= 0)
            o << ", killed in op " << killedOp_;
        o << ";" << note_.str();
        return o.str();
    }

private:
    std::string Fail(const std::string& what) { return Describe() + " " + what; }

    void Restore(const std::vector<uint8_t>& bytes)
    {
        unlink(path_.c_str());
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Holes stay holes: the 4 MiB files are mostly empty.
            for (size_t at = 0; at < bytes.size(); at += 4096) {
                const size_t n = std::min<size_t>(4096, bytes.size() - at);
                bool zero = true;
                for (size_t i = 0; i < n && zero; ++i)
                    zero = bytes[at + i] == 0;
                if (!zero && pwrite(fd, bytes.data() + at, n, off_t(at)) != ssize_t(n))
                    break;
            }
            if (ftruncate(fd, off_t(bytes.size())) != 0) {
            }
            close(fd);
        }
    }

    void RemoveCopies()
    {
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (strncmp(e->d_name, "gen.buf.", 8) == 0)
                    unlink((dir_ + "/" + e->d_name).c_str());
            closedir(d);
        }
    }

    std::vector<std::string> Copies()
    {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (strncmp(e->d_name, "gen.buf.damaged-", 16) == 0)
                    out.push_back(dir_ + "/" + e->d_name);
            closedir(d);
        }
        return out;
    }

    // The first file: through the cache file's calls, or written from the
    // format with one batch per server in blocks 1.. (the calls keep one
    // server only).
    bool MakeFile()
    {
        const int32 bs = sc_.sizeMb < 40 ? 4096 : 4194304;
        if (sc_.madeByApi) {
            CCacheFile cf;
            std::list<SrvInfo*> l;
            SrvHandle s = nullptr;
            return cf.Init("v", path_.c_str(), sc_.sizeMb, &l) == 0 && cf.SaveSrvInfo(0x7F000001, 5000, &s) == 0 &&
                   cf.SetUserPassWord(s, "op", "pw") == 0;
        }
        const int n = sc_.servers;
        std::vector<uint8_t> img(size_t(128 + int64_t(n + 1) * bs), 0);
        wr32(&img[0], bs);
        wr32(&img[4], n + 1);
        wr32(&img[8], -1);
        wr32(&img[12], 0);
        wr32(&img[16], 0);
        img[20] = 2;
        wr32(&img[124], 0x4F52455A);  // "ZERO": freed bytes read as zeros, as the service writes them
        img[22] = 'v';
        uint8_t* b0 = &img[128];
        wr32(b0, -1);
        wr32(b0 + 4, -1);
        wr32(b0 + 8, n);
        for (int s = 0; s < n; ++s) {
            const Batch bt{s, model_.nextSeq++, 0, 3};
            const std::vector<char> data = make_batch(s, bt.seq, 0, bt.count);
            uint8_t* blk = &img[size_t(128 + int64_t(s + 1) * bs)];
            wr32(blk, -1);
            wr32(blk + 4, int32_t(data.size()));
            memcpy(blk + 8, data.data(), data.size());
            uint8_t* r = b0 + 12 + s * 231;
            r[0] = 1;
            wr32(r + 1, 0x7F000001);
            r[17] = uint8_t((5000 + s) & 0xFF);
            r[18] = uint8_t((5000 + s) >> 8);
            wr32(r + 19, 1);
            wr32(r + 23, s + 1);
            wr32(r + 27, s + 1);
            wr32(r + 31, 4);
            wr32(r + 35, 8 + int32_t(data.size()));
            memcpy(r + 39, "op", 2);
            model_.queues[size_t(s)].push_back(bt);
        }
        Restore(img);
        return true;
    }

    // The ops from the first one up to `upto`, on the file as it is;
    // `ends` gets the write count at each op's end.
    std::string Ops(Model* m, std::vector<long>* ends, std::vector<Model>* states)
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        if (cf.Init("v", path_.c_str(), sc_.sizeMb, &found) != 0)
            return "Init of the undamaged file failed";
        std::vector<SrvInfo*> srv(found.begin(), found.end());
        if (srv.empty() && sc_.madeByApi) {
            // Its record went with its last batch: the service makes it again.
            SrvHandle s = nullptr;
            if (cf.SaveSrvInfo(0x7F000001, 5000, &s) != 0 || cf.SetUserPassWord(s, "op", "pw") != 0)
                return "SaveSrvInfo failed";
            srv.push_back(s);
        }
        if (int(srv.size()) != sc_.servers)
            return "servers of the undamaged file: " + std::to_string(srv.size());
        std::vector<char> buf(1 << 20);
        for (size_t i = 0; i < sc_.ops.size(); ++i) {
            const Op& op = sc_.ops[i];
            SrvInfo* s = srv[size_t(op.server)];
            auto& q = m->queues[size_t(op.server)];
            if (op.kind == Op::Park) {
                const Batch bt{op.server, m->nextSeq++, 0, op.count};
                const std::vector<char> data = make_batch(bt.server, bt.seq, 0, bt.count);
                if (cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size())) != 0)
                    return "park failed";
                q.push_back(bt);
            } else if (!q.empty()) {
                int32 len = int32(buf.size());
                std::vector<Rec> got;
                if (cf.ReadCurRecord(s, buf.data(), &len) != 0 || !parse_batch(buf.data(), len, &got) ||
                    got != recs_of(q.front()))
                    return "undamaged read gave another batch";
                if (op.kind == Op::Drain || q.front().count < 2) {
                    if (cf.DelCurRecord(s) != 0)
                        return "delete failed";
                    for (const Rec& r : got)
                        m->delivered.insert(r);
                    q.pop_front();
                } else {
                    Batch rest = q.front();
                    rest.first += 1;
                    rest.count -= 1;
                    const std::vector<char> data = make_batch(rest.server, rest.seq, rest.first, rest.count);
                    cf.SetPreemptWhenFull(false);
                    const int32 rc = cf.ReplaceCurRecord(s, data.data(), int32(data.size()));
                    cf.SetPreemptWhenFull(true);
                    if (rc != 0)
                        return "replace failed";
                    m->delivered.insert(got.front());
                    q.front() = rest;
                }
            }
            if (ends)
                ends->push_back(WriteCounter::writes());
            if (states)
                states->push_back(*m);
        }
        return "";
    }

    void Uncertain(const Op& op)
    {
        auto& q = model_.queues[size_t(op.server)];
        if (op.kind == Op::Park) {
            // The batch the kill cut short may be there, whole.
            const Batch bt{op.server, model_.nextSeq++, 0, op.count};
            for (const Rec& r : recs_of(bt))
                model_.inFlight.insert(r);
        } else if (!q.empty()) {
            // Delivered, perhaps not deleted: it may come again.
            for (const Rec& r : recs_of(q.front()))
                model_.inFlight.insert(r);
            if (op.kind == Op::Drain || q.front().count < 2) {
                for (const Rec& r : recs_of(q.front()))
                    model_.delivered.insert(r);
                q.pop_front();
            } else {
                model_.delivered.insert(recs_of(q.front()).front());
                q.front().first += 1;
                q.front().count -= 1;
            }
        }
    }

    // Opens the damaged file in a child counting the repair's writes.
    long ChildOpenCount()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 0;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            WriteCounter::start(0);
            {
                CCacheFile cf;
                std::list<SrvInfo*> l;
                cf.Init("v", path_.c_str(), sc_.sizeMb, &l);
                cf.Release();
            }
            const long n = WriteCounter::writes();
            if (write(fds[1], &n, sizeof n) != ssize_t(sizeof n)) {
            }
            _exit(0);
        }
        close(fds[1]);
        long n = 0;
        if (read(fds[0], &n, sizeof n) != ssize_t(sizeof n))
            n = 0;
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return n;
    }

    // ---- damage ----

    // A value for a 32-bit field holding v; `blocks` are other chains' and
    // idle blocks to point at.
    int32_t Value(Rng& r, int32_t v, const std::vector<int32_t>& others, const std::vector<int32_t>& idle)
    {
        for (;;) {
            int32_t x = v;
            switch (r.below(8)) {
            case 0: x = 0; break;
            case 1: x = -1; break;
            case 2: x = INT32_MIN; break;
            case 3: x = INT32_MAX; break;
            case 4: x = v == INT32_MAX ? v - 1 : v + 1; break;
            case 5: x = v == INT32_MIN ? v + 1 : v - 1; break;
            case 6:
                if (!others.empty())
                    x = others[r.below(others.size())];
                break;
            default:
                if (!idle.empty())
                    x = idle[r.below(idle.size())];
                break;
            }
            if (x != v)
                return x;
        }
    }

    bool Damage()
    {
        std::string why;
        Layout lay;
        if (!lay.load(path_, &why)) {
            note_ << " file before damage unreadable (" << why << ");";
            return false;
        }
        Rng r(sc_.damageSeed);
        std::vector<uint8_t>& b = lay.b;
        std::vector<int32_t> idle = lay.idleChain;
        if (sc_.damages == 0)
            return DamageBatch(lay, r, false);
        std::set<Place> done;
        for (int k = 0; k < sc_.damages; ++k) {
            Place p = Place(r.below(uint64_t(Place::Count)));
            if (lay.servers.empty() && p >= Place::RecIpv4 && p <= Place::DataLink)
                p = Place::IdleHead;
            if (p == Place::IdleLink && idle.empty())
                p = Place::DataLink;
            const size_t si = lay.servers.empty() ? 0 : r.below(lay.servers.size());
            Layout::Server* s = lay.servers.empty() ? nullptr : &lay.servers[si];
            std::vector<int32_t> others{0};
            for (const auto& o : lay.servers)
                if (&o != s)
                    others.insert(others.end(), o.chain.begin(), o.chain.end());
            int64_t at = -1;
            switch (p) {
            case Place::BlockSize: at = 0; break;
            case Place::TotalBlocks: at = 4; break;
            case Place::IdleHead: at = 8; break;
            case Place::InfoHead: at = 12; break;
            case Place::InfoTail: at = 16; break;
            case Place::VersionLength: at = 20; break;
            case Place::InfoNext: at = 128; break;
            case Place::InfoPrev: at = 132; break;
            case Place::InfoCount: at = 136; break;
            case Place::RecIp: at = s->at + 1; break;
            case Place::RecUsed: at = s->at + 19; break;
            case Place::RecHead: at = s->at + 23; break;
            case Place::RecTail: at = s->at + 27; break;
            case Place::RecRead: at = s->at + 31; break;
            case Place::RecWrite: at = s->at + 35; break;
            case Place::DataLink:
                if (s != nullptr && !s->chain.empty())
                    at = lay.block(s->chain[r.below(s->chain.size())]);
                break;
            case Place::IdleLink: at = lay.block(idle[r.below(idle.size())]); break;
            default: break;
            }
            if (p == Place::RecIpv4) {
                b[size_t(s->at)] ^= uint8_t(1 + r.below(255));
            } else if (p == Place::RecPort) {
                b[size_t(s->at + 17)] ^= uint8_t(1 + r.below(255));
            } else if (p == Place::RecUser) {
                b[size_t(s->at + 39)] ^= uint8_t(1 + r.below(255));
            } else if (p == Place::RecZeroed) {
                std::fill(b.begin() + s->at, b.begin() + s->at + 231, 0);
            } else if (p == Place::FirstSector) {
                std::fill(b.begin(), b.begin() + std::min<size_t>(512, b.size()), 0);
            } else if (at >= 0) {
                const int32_t v = lay.at32(at);
                const int32_t x = p == Place::VersionLength ? int32_t((v & ~0xFFFF) | uint16_t(Value(r, v & 0xFFFF, others, idle)))
                                                            : Value(r, v, others, idle);
                wr32(&b[size_t(at)], x);
                note_ << " " << place_name(p) << " " << v << "->" << x;
            } else {
                continue;
            }
            if (at < 0)
                note_ << " " << place_name(p);
            if (s != nullptr && p >= Place::RecIpv4 && p <= Place::RecZeroed)
                note_ << " (server " << si << ")";
            note_ << ";";
            done.insert(p);
            if (delivery_place(p))
                deliveryDamaged_ = true;
            if (p == Place::RecIp || p == Place::RecPort || p == Place::RecZeroed || p == Place::FirstSector ||
                p == Place::RecIpv4)
                addressUnknown_ = true;
        }
        Restore(b);
        return !done.empty();
    }

    // Damages the bytes of one pending batch: its length, or bytes inside it.
    // open: the file is open (written in place, links untouched).
    bool DamageBatch(const Layout& lay, Rng& r, bool open)
    {
        std::vector<std::pair<size_t, size_t>> choices;  // server, batch
        for (size_t s = 0; s < lay.servers.size(); ++s)
            for (size_t i = 0; i < lay.servers[s].batches.size(); ++i)
                choices.push_back({s, i});
        if (choices.empty())
            return false;
        const auto [si, bi] = choices[r.below(choices.size())];
        const auto& spans = lay.servers[si].batches[bi];
        std::vector<int64_t> bytes;  // file offsets of the batch's bytes, its length first
        for (const auto& sp : spans)
            for (int32_t i = 0; i < sp.second; ++i)
                bytes.push_back(sp.first + i);
        std::vector<uint8_t> b = lay.b;
        {
            // The records it held: only they may be lost.
            std::vector<char> body;
            for (size_t i = 4; i < bytes.size(); ++i)
                body.push_back(char(b[size_t(bytes[i])]));
            std::vector<Rec> recs;
            if (parse_batch(body.data(), int32(body.size()), &recs))
                damagedRecs_.insert(recs.begin(), recs.end());
        }
        std::vector<std::pair<int64_t, uint8_t>> changed;
        auto set = [&](int64_t off, uint8_t v) {
            if (b[size_t(off)] != v) {
                b[size_t(off)] = v;
                changed.push_back({off, v});
            }
        };
        if (r.pct(40)) {
            uint8_t lb[4];
            for (int i = 0; i < 4; ++i)
                lb[i] = b[size_t(bytes[size_t(i)])];
            const int32_t len = rd32(lb);
            const int32_t vals[] = {0, -1, INT32_MAX, len + 1, len - 1, len + 300, len - 300, 0x7FFFFFF0};
            wr32(lb, vals[r.below(8)]);
            for (int i = 0; i < 4; ++i)
                set(bytes[size_t(i)], lb[i]);
            note_ << " length of a batch of server " << si << ";";
        } else {
            const size_t from = r.below(bytes.size());
            const size_t n = std::min<size_t>(bytes.size() - from, size_t(r.range(1, 24)));
            for (size_t i = 0; i < n; ++i)
                set(bytes[from + i], r.pct(50) ? 0 : uint8_t(r.below(256)));
            note_ << " " << n << " bytes inside a batch of server " << si << ";";
        }
        if (changed.empty())
            return false;
        damagedBatch_ = true;
        for (const auto& sp : spans)
            for (int32_t i = 0; i < sp.second; ++i)
                damagedBytes_.push_back({sp.first + i, b[size_t(sp.first + i)]});
        if (open) {
            for (const auto& c : changed)
                pwrite_all(path_, c.first, &c.second, 1);
        } else {
            Restore(b);
        }
        return true;
    }

    // Damage met while the service runs: a link ahead of the reader, or a
    // batch's bytes, changed under the open file.
    std::string WhileOpen()
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        if (cf.Init("v", path_.c_str(), sc_.sizeMb, &found) != 0)
            return Fail("Init before the damage failed");
        std::vector<SrvInfo*> srv(found.begin(), found.end());
        std::vector<char> buf(1 << 20);
        for (int i = 0; i < sc_.drainFirst; ++i) {
            for (size_t s = 0; s < srv.size() && s < model_.queues.size(); ++s) {
                auto& q = model_.queues[s];
                if (q.empty())
                    continue;
                int32 len = int32(buf.size());
                std::vector<Rec> got;
                if (cf.ReadCurRecord(srv[s], buf.data(), &len) != 0 || !parse_batch(buf.data(), len, &got))
                    return Fail("undamaged read failed");
                // What the kill cut short may still be there.
                const bool uncertain = !got.empty() && model_.inFlight.count(got.front()) > 0;
                if (got != recs_of(q.front()) && !uncertain)
                    return Fail("undamaged read gave another batch");
                if (cf.DelCurRecord(srv[s]) != 0)
                    return Fail("delete failed");
                for (const Rec& r : got)
                    model_.delivered.insert(r);
                // The batch itself, or the version a replace the kill cut
                // short left of it.
                if (got == recs_of(q.front()) || (uncertain && got.front().seq == q.front().seq))
                    q.pop_front();
            }
        }
        std::string why;
        Layout lay;
        if (!lay.load(path_, &why))
            return Fail("open file unreadable (" + why + ")");
        if (!Partition(lay))
            return Fail("a block lies in no chain or in two before the damage");
        Rng r(sc_.damageSeed);
        bool damaged = false;
        if (sc_.damages == 0) {
            damaged = DamageBatch(lay, r, true);
        } else {
            std::vector<int32_t> links;  // chain blocks past each server's head
            for (const auto& s : lay.servers)
                for (size_t i = 1; i + 1 < s.chain.size(); ++i)
                    links.push_back(s.chain[i]);
            std::vector<int32_t> others{0};
            for (const auto& s : lay.servers)
                others.insert(others.end(), s.chain.begin(), s.chain.end());
            for (int k = 0; k < sc_.damages && !links.empty(); ++k) {
                const int32_t blk = links[r.below(links.size())];
                const int32_t v = lay.at32(lay.block(blk));
                const int32_t x = Value(r, v, others, lay.idleChain);
                uint8_t xb[4];
                wr32(xb, x);
                pwrite_all(path_, lay.block(blk), xb, 4);
                note_ << " while open: link of block " << blk << " " << v << "->" << x << ";";
                damaged = true;
            }
        }
        if (!damaged)
            note_ << " nothing damaged while open;";
        return DrainAndCheck(cf, found);
    }

    // ---- the check ----

    std::string DrainAndCheck(CCacheFile& cf, std::list<SrvInfo*>& found)
    {
        std::ostringstream bad;
        std::vector<SrvInfo*> srv(found.begin(), found.end());
        // New batches after the reopening go to the record the service uses.
        std::vector<Batch> fresh;
        if (sc_.fresh > 0) {
            SrvHandle s = nullptr;
            if (cf.SaveSrvInfo(0x7F000001, 5000, &s) != 0) {
                bad << " SaveSrvInfo failed;";
            } else {
                if (std::find(srv.begin(), srv.end(), s) == srv.end())
                    srv.push_back(s);
                for (int i = 0; i < sc_.fresh; ++i) {
                    const Batch bt{9, model_.nextSeq++, 0, 1 + 37 * i};
                    const std::vector<char> data = make_batch(bt.server, bt.seq, 0, bt.count);
                    if (cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size())) != 0) {
                        bad << " a new batch could not be parked;";
                        break;
                    }
                    fresh.push_back(bt);
                }
            }
        }
        std::multiset<Rec> got;
        int garbled = 0;
        std::vector<char> buf(1 << 20);
        for (SrvInfo* s : srv) {
            std::set<int> servers;
            const int known = addressUnknown_ || s->nPort < 5000 || s->nPort > 5009 ? -1 : int(s->nPort) - 5000;
            for (int steps = 0; cf.HasRecord(s); ++steps) {
                if (steps > 200000) {
                    bad << " draining does not end;";
                    break;
                }
                int32 len = int32(buf.size());
                const int32 rc = cf.ReadCurRecord(s, buf.data(), &len);
                int32 count = 0;
                if (rc != 0 || !CheckBatch(buf.data(), len, &count)) {
                    const int32 src = cf.SalvageSrv(s);
                    if (src != 0) {
                        bad << " salvage gave " << src << " (read " << rc << ");";
                        break;
                    }
                    continue;
                }
                std::vector<Rec> recs;
                if (!parse_batch(buf.data(), len, &recs)) {
                    ++garbled;
                } else {
                    for (const Rec& r : recs) {
                        got.insert(r);
                        // A stale batch that comes again (the bookkeeping of
                        // delivery lost) may have been any server's.
                        const bool stale = deliveryDamaged_ && model_.delivered.count(r) > 0;
                        if (r.server != 9 && !stale)
                            servers.insert(r.server);
                    }
                }
                if (cf.DelCurRecord(s) != 0) {
                    bad << " delete failed;";
                    break;
                }
            }
            // Where the records' addresses are lost, nothing tells whose batches are whose.
            if (servers.size() > 1 && !addressUnknown_)
                bad << " one record delivered the batches of " << servers.size() << " servers;";
            if (known >= 0 && !servers.empty() && (servers.size() > 1 || *servers.begin() != known))
                bad << " server " << known << "'s record delivered another server's batches;";
        }
        // What must arrive, what may come again.
        int lost = 0, lostDamaged = 0, repeated = 0;
        std::set<Rec> damagedRecs = DamagedRecs();
        auto need = [&](const Rec& r) {
            if (got.count(r) > 0)
                return;
            if (damagedRecs.count(r) > 0)
                ++lostDamaged;
            else
                ++lost;
        };
        for (const auto& q : model_.queues)
            for (const Batch& bt : q)
                for (const Rec& r : recs_of(bt))
                    if (model_.inFlight.count(r) == 0)
                        need(r);
        for (const Batch& bt : fresh)
            for (const Rec& r : recs_of(bt))
                need(r);
        for (auto it = got.begin(); it != got.end(); it = got.upper_bound(*it)) {
            const bool again = got.count(*it) > 1 || model_.delivered.count(*it) > 0;
            if (again && model_.inFlight.count(*it) == 0)
                ++repeated;
        }
        if (lost > 0) {
            bad << " " << lost << " intact records lost:";
            int shown = 0;
            for (const auto& q : model_.queues)
                for (const Batch& bt : q)
                    for (const Rec& r : recs_of(bt))
                        if (got.count(r) == 0 && model_.inFlight.count(r) == 0 && damagedRecs.count(r) == 0 &&
                            shown++ < 6)
                            bad << " s" << r.server << "/" << r.seq << "/" << r.idx;
            for (const Batch& bt : fresh)
                if (got.count(recs_of(bt).front()) == 0)
                    bad << " new batch " << bt.seq;
            bad << ";";
        }
        if (repeated > 0 && !deliveryDamaged_)
            bad << " " << repeated << " delivered records came again;";
        // With the bookkeeping of delivery lost, a stale batch may come again
        // half overwritten by a later one: only then.
        if (garbled > (damagedBatch_ ? 1 : 0) && !deliveryDamaged_)
            bad << " " << garbled << " garbled batches delivered;";
        // A batch damaged where nothing tells (a value) arrives garbled: nothing to copy.
        if (lostDamaged > 0 && garbled == 0 && !CopyHoldsDamage())
            bad << " a damaged batch was lost and no copy aside holds its bytes;";
        cf.Release();
        Layout after;
        std::string why;
        if (!after.load(path_, &why))
            bad << " the repaired file is unsound (" << why << ");";
        else if (!Partition(after))
            bad << " a block lies in no chain or in two;";
        const std::string out = bad.str();
        return out.empty() ? "" : Fail(out);
    }

    std::set<Rec> DamagedRecs() const { return damagedRecs_; }

    bool CopyHoldsDamage()
    {
        for (const std::string& c : Copies()) {
            std::vector<uint8_t> bytes;
            if (!read_all(c, &bytes))
                continue;
            bool all = true;
            for (const auto& d : damagedBytes_)
                all = all && size_t(d.first) < bytes.size() && bytes[size_t(d.first)] == d.second;
            if (all)
                return true;
        }
        return false;
    }

    bool Partition(const Layout& f)
    {
        std::map<int32_t, int> uses;
        std::set<int32_t> seen;
        for (int32_t no = 0; seen.insert(no).second;) {
            ++uses[no];
            if (no == f.infoTail)
                break;
            no = f.at32(f.block(no));
        }
        for (const auto& s : f.servers)
            for (int32_t x : s.chain)
                ++uses[x];
        for (int32_t x : f.idleChain)
            ++uses[x];
        for (int32_t x = 0; x < f.total; ++x)
            if (uses[x] != 1)
                return false;
        return true;
    }

    const Scenario sc_;
    std::string dir_, path_;
    Model model_;
    int killedOp_ = -1;
    bool deliveryDamaged_ = false;
    bool addressUnknown_ = false;
    bool damagedBatch_ = false;
    std::vector<std::pair<int64_t, uint8_t>> damagedBytes_;
    std::set<Rec> damagedRecs_;
    std::ostringstream note_;
};

}  // namespace dmgen

#endif
