// A generator of cache-file damage and the rule every repair must keep.
//
// A scenario parks batches for one or several servers (batches shorter and
// longer than a block, 4 KiB or 4 MiB blocks; servers with tags of their own
// or sharing them), drains and partly delivers some of them, may fail a
// park's writes (the caller parks it again) and may kill the process at one
// of those writes (the sector of that write may be left torn: half old and
// half new, or zeros); an earlier build (the one before zeroing) may write
// the file first or run on it between this build's runs. Then it damages the
// file: one field or two (each field's whole range, special values, single
// bit flips, and values that agree with other fields: offsets at batch
// boundaries and inside batches, links to blocks of every chain), the bytes
// of one batch, or a field and a batch at once, with the file closed or
// while it is open and being drained; or one of: a block number set to
// another block of its own chain, a record's fields together in a state
// records take (emptied, another record's), a mark (a bit, zeros), two or
// three links of long chains out of range; or nothing. The file is opened
// again (the start-up repair may be killed at one of its writes, and the
// file opened once more), a few new batches are parked, and every server is
// drained as the service drains (a batch that cannot be read or is not sound
// goes to the salvage); that drain too may be killed at one of its writes,
// and the file opened and drained once more.
//
// The rule checked, per server and per record:
//   - every record parked and not yet delivered arrives at least once, but
//     (a) those of a batch whose own bytes were damaged: such a batch may
//     arrive garbled, as pieces of its bytes, or be lost, and then a copy
//     aside holds its bytes (unless the garbled pieces delivered hold them
//     all); and (b) those of the park a kill cut short, which arrive whole or
//     not at all (never garbled, its write torn or not);
//   - nothing arrives twice and nothing delivered before comes again, but
//     the cut operation's batch (a drain's; a replace's delivered first
//     record and its other records; the delivery whose deletion a drain's
//     kill cut short) and a batch beginning in a span the repair reported as
//     delivered on doubt (not where nothing was damaged); the excuses used
//     are counted, by reason, in the scenario's description;
//   - nothing arrives garbled but a damaged batch's bytes;
//   - a record whose address is intact delivers only its own server's
//     batches, one whose address was damaged (or rebuilt as none, or whose
//     fields damage made another record's) those of one server;
//   - within each record every server's batches arrive in the order they
//     were parked, but where the repair reported a join of unknown order;
//   - afterwards every block lies in exactly one chain and new batches flow.
// What was damaged is told from the bytes: an item is damaged when its bytes
// differ from every state the operations (and a kill) could have left.
//
// No test framework here: the fuzz target runs the same check. The draws of
// an earlier build are on where the program links it (DMGEN_EARLIER_BUILD).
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
#ifdef DMGEN_EARLIER_BUILD
#include "qdBuffer/earlier/earlier_build.h"
#endif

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
    // Holes read as the zeros already there: the 4 MiB files are mostly holes.
    bool ok = true;
    for (off_t at = 0; ok && at < st.st_size;) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0)
            break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            hole = st.st_size;
        for (off_t done = data; ok && done < hole;) {
            const ssize_t n = pread(fd, out->data() + done, size_t(hole - done), done);
            ok = n > 0;
            done += ok ? n : 0;
        }
        at = hole;
    }
    close(fd);
    return ok;
}

inline bool write_all(int fd, const void* bytes, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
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

// Whether the n bytes at `at` differ between two images (past an end: zeros).
inline bool differs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int64_t at, int64_t n)
{
    if (at >= 0 && size_t(at + n) <= a.size() && size_t(at + n) <= b.size())
        return memcmp(a.data() + at, b.data() + at, size_t(n)) != 0;
    for (int64_t i = at; i < at + n; ++i) {
        const uint8_t x = i >= 0 && size_t(i) < a.size() ? a[size_t(i)] : 0;
        const uint8_t y = i >= 0 && size_t(i) < b.size() ? b[size_t(i)] : 0;
        if (x != y)
            return true;
    }
    return false;
}

// ---- batches that tell which records they hold ----------------------------------

// A record: tag id = server + 1, seconds = seq, milliseconds = its index in
// the batch it was parked in, quality 192, an int32 value derived from all
// three. With shared tags every server's records carry tag id kSharedTag and
// the server goes in the quality's high byte (server + 1): two servers' batches
// then have the same heads (tag, time) and differ only in quality and value.
struct Rec {
    int server, seq, idx;
    bool operator<(const Rec& o) const
    {
        return server != o.server ? server < o.server : seq != o.seq ? seq < o.seq : idx < o.idx;
    }
    bool operator==(const Rec& o) const { return server == o.server && seq == o.seq && idx == o.idx; }
};
inline int32_t rec_value(int server, int seq, int idx)
{
    // Unsigned: a garbled batch reads any seq.
    return int32_t((uint32_t(seq) * 7919u + uint32_t(idx) * 31u + uint32_t(server) * 1000003u) ^ 0x5A5Au);
}

constexpr int kEntry = 22;  // tag id, record length, then a 16-byte int32 record
constexpr int kFreshServer = 9;  // the batches parked after the reopening
constexpr int kSharedTag = 1;
// "ZERO": the mark of this build's files (base information bytes 124..127)
// and of the records it saved last (record bytes 13..16).
constexpr int32_t kZeroMark = 0x4F52455A;

inline std::vector<char> make_batch(int server, int seq, int first, int count, bool shared = false)
{
    std::vector<char> b(2 + static_cast<size_t>(count) * kEntry);
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    p[0] = static_cast<uint8_t>(count);
    p[1] = static_cast<uint8_t>(count >> 8);
    for (int i = 0; i < count; ++i) {
        uint8_t* e = p + 2 + static_cast<size_t>(i) * kEntry;
        wr32(e, shared ? kSharedTag : server + 1);
        e[4] = 16;
        e[5] = 0;
        wr32(e + 6, seq);
        e[10] = static_cast<uint8_t>(first + i);
        e[11] = static_cast<uint8_t>((first + i) >> 8);
        e[12] = 192;
        e[13] = shared ? static_cast<uint8_t>(server + 1) : 0;
        wr32(e + 14, 2);
        wr32(e + 18, rec_value(server, seq, first + i));
    }
    return b;
}

// The records of a batch, or false (and none) when it is none of ours
// (every byte checked: a batch changed anywhere reads as garbled).
inline bool parse_batch(const char* data, int32 len, std::vector<Rec>* out)
{
    out->clear();
    std::vector<Rec> recs;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    if (len < 2 + kEntry)
        return false;
    const int count = p[0] | p[1] << 8;
    if (count < 1 || len != 2 + count * kEntry)
        return false;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = p + 2 + static_cast<size_t>(i) * kEntry;
        const bool shared = e[13] != 0;
        const int server = shared ? e[13] - 1 : rd32(e) - 1;
        const int seq = rd32(e + 6);
        const int idx = e[10] | e[11] << 8;
        if (e[4] != 16 || e[5] != 0 || e[12] != 192 || (shared && rd32(e) != kSharedTag) || server < 0 ||
            server > kFreshServer || rd32(e + 14) != 2 || rd32(e + 18) != rec_value(server, seq, idx))
            return false;
        recs.push_back({server, seq, idx});
    }
    *out = std::move(recs);
    return true;
}

// "s0/12[0-99] s0/13[4]": records, batch by batch, at most `most` batches.
inline std::string describe(const std::vector<Rec>& sorted, size_t most = 6)
{
    std::ostringstream o;
    size_t shown = 0, i = 0;
    while (i < sorted.size()) {
        size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1].server == sorted[i].server && sorted[j + 1].seq == sorted[i].seq)
            ++j;
        if (shown++ < most) {
            o << " s" << sorted[i].server << "/" << sorted[i].seq << "[";
            // Runs of consecutive indexes.
            for (size_t k = i; k <= j;) {
                size_t m = k;
                while (m + 1 <= j && sorted[m + 1].idx == sorted[m].idx + 1)
                    ++m;
                o << (k == i ? "" : ",") << sorted[k].idx;
                if (m > k)
                    o << "-" << sorted[m].idx;
                k = m + 1;
            }
            o << "]";
        }
        i = j + 1;
    }
    if (shown > most)
        o << " and " << shown - most << " batches more";
    return o.str();
}

// ---- random ---------------------------------------------------------------------

struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed * 0x9E3779B97F4A7C15ULL + 12345) {}
    uint64_t below(uint64_t n) { return n == 0 ? 0 : g() % n; }
    int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1))); }
    bool pct(int p) { return static_cast<int>(below(100)) < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[size_t(below(v.size()))]; }
};

// ---- the file read from its format, independently of the cache file's code ------

struct Layout {
    using Spans = std::vector<std::pair<int64_t, int32_t>>;  // file offset, bytes
    std::vector<uint8_t> b;
    int32_t bs = 0, total = 0, idle = -1, infoTail = 0;
    struct Batch {
        Spans spans;            // its length and bytes, one span per block
        std::vector<Rec> recs;  // what it holds (empty: none of ours)
    };
    struct Server {
        int64_t at;  // file offset of its record
        int32_t port, used, head, tail, read, write;
        std::vector<int32_t> chain;
        std::vector<Batch> batches;
        // Zeros read at the read offset, before its first batch: the trace
        // of a kill between making a delivered batch zero and saving the
        // record.
        int64_t zeroed = 0;
        int server() const { return port >= 5000 && port <= 5009 ? port - 5000 : -1; }
    };
    std::vector<Server> servers;
    std::vector<int32_t> idleChain;

    int64_t block(int32_t n) const { return 128 + int64_t(n) * bs; }
    int32_t at32(int64_t off) const
    {
        return off >= 0 && off + 4 <= int64_t(b.size()) ? rd32(b.data() + off) : INT32_MIN;
    }

    bool load(const std::string& path, std::string* why)
    {
        std::vector<uint8_t> bytes;
        if (!read_all(path, &bytes)) {
            *why = "cannot read the file";
            return false;
        }
        return parse(std::move(bytes), why);
    }

    // False when the file is not sound enough to tell (a kill never leaves
    // it so: the bookkeeping saved is always whole). `killed`: the idle
    // chain's links past its head may be those of blocks an append that a
    // kill cut short was filling; it ends at the first that leads nowhere.
    bool parse(std::vector<uint8_t> bytes, std::string* why, bool killed = false)
    {
        b = std::move(bytes);
        servers.clear();
        idleChain.clear();
        if (b.size() < 128 + 12) {
            *why = "file shorter than its head";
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
            if (count < 0 || block(no) + 12 + int64_t(count) * 231 > std::min<int64_t>(int64_t(b.size()), block(no + 1))) {
                *why = "server count";
                return false;
            }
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
                if (killed && !idleChain.empty())
                    break;
                *why = "idle chain";
                return false;
            }
            idleChain.push_back(x);
        }
        return true;
    }

    // The server's data as one stream of bytes: the head block from the read
    // offset, the middle blocks past their links, the tail up to the write
    // offset; cut into batches.
    bool walk(Server* s, std::string* why)
    {
        std::set<int32_t> seen;
        for (int32_t blk = s->head;; blk = at32(block(blk))) {
            if (blk < 1 || blk >= total || !seen.insert(blk).second) {
                *why = "chain";
                return false;
            }
            // The file grows as its blocks are written: past its end, zeros.
            if (block(blk) + bs > int64_t(b.size())) {
                if (block(blk) + bs > int64_t(b.size()) + (int64_t(64) << 20)) {
                    *why = "chain far past the file's end";
                    return false;
                }
                b.resize(size_t(block(blk) + bs), 0);
            }
            s->chain.push_back(blk);
            if (int64_t(s->chain.size()) >= int64_t(s->used))
                break;
        }
        if (s->used < 1 || s->chain.back() != s->tail) {
            *why = "chain does not end at its tail";
            return false;
        }
        if (s->read < 4 || s->read > bs || s->write < 4 || s->write > bs || (s->used == 1 && s->read > s->write)) {
            *why = "offsets";
            return false;
        }
        Spans segs;
        std::vector<int64_t> starts;  // stream position of each segment
        int64_t length = 0;
        for (size_t i = 0; i < s->chain.size(); ++i) {
            const int32_t from = i == 0 ? s->read : 4, to = i + 1 == s->chain.size() ? s->write : bs;
            if (to > from) {
                segs.push_back({block(s->chain[i]) + from, to - from});
                starts.push_back(length);
                length += to - from;
            }
        }
        // Stream bytes [p, p + n) as file spans.
        auto spans = [&](int64_t p, int64_t n) {
            Spans out;
            size_t k = size_t(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
            while (n > 0) {
                const int64_t in = p - starts[k];
                const int32_t part = int32_t(std::min<int64_t>(n, segs[k].second - in));
                out.push_back({segs[k].first + in, part});
                p += part;
                n -= part;
                ++k;
            }
            return out;
        };
        // The stream in one piece: every look at it is a pointer.
        std::vector<uint8_t> stream;
        stream.reserve(size_t(length));
        for (const auto& sp : segs)
            stream.insert(stream.end(), b.begin() + sp.first, b.begin() + sp.first + sp.second);
        auto ours = [&](int64_t q) {  // a batch of ours begins at q
            if (q + 4 > length)
                return false;
            const uint8_t* at = stream.data() + q;
            const int32_t len = rd32(at);
            std::vector<Rec> recs;
            return len >= 2 + kEntry && len <= (1 << 20) && q + 4 + len <= length && (len - 2) % kEntry == 0 &&
                   (at[4] | at[5] << 8) == (len - 2) / kEntry &&
                   parse_batch(reinterpret_cast<const char*>(at + 4), len, &recs);
        };
        int64_t p = 0;
        if (length >= 4 && rd32(stream.data()) == 0) {
            // Zeros at the read offset: the first batch after them (its
            // length's first non-zero byte is one of its three low ones).
            int64_t z = 0;
            for (const auto& sp : segs) {
                const auto from = b.begin() + sp.first, to = from + sp.second;
                const auto nz = std::find_if(from, to, [](uint8_t c) { return c != 0; });
                if (nz != to) {
                    z += nz - from;
                    break;
                }
                z += sp.second;
            }
            p = -1;
            for (int64_t q = std::max<int64_t>(0, z - 2); q <= z && q < length && p < 0; ++q)
                if (ours(q))
                    p = q;
            // A kill while a passed batch was being zeroed leaves the rest
            // of it after the zeros: the first batch of ours after that, or
            // none (it was the last one).
            for (int64_t q = z + 1; p < 0 && q < length; ++q)
                if (ours(q))
                    p = q;
            if (p < 0)
                p = length;
            if (p < 0) {
                *why = "zeros at the read offset, then no batch";
                return false;
            }
            s->zeroed = p;
        }
        while (p < length) {
            if (p + 4 > length) {
                *why = "chain ends inside a length";
                return false;
            }
            const int32_t len = rd32(stream.data() + p);
            if (len < 1 || len > (1 << 20) || p + 4 + len > length) {
                *why = "batch length";
                return false;
            }
            Batch bt;
            bt.spans = spans(p, 4 + int64_t(len));
            if (!parse_batch(reinterpret_cast<const char*>(stream.data() + p + 4), len, &bt.recs))
                bt.recs.clear();
            s->batches.push_back(std::move(bt));
            p += 4 + int64_t(len);
        }
        return true;
    }

    // Offsets inside block `blk` where a batch of ours starts and lies
    // whole, delivered or not (the bytes a drain left behind).
    std::vector<int32_t> starts_in(int32_t blk) const
    {
        std::vector<int32_t> out;
        const uint8_t* d = b.data() + block(blk);
        for (int32_t q = 4; q + 4 + 2 + kEntry <= bs; ++q) {
            const int32_t len = rd32(d + q);
            if (len < 2 + kEntry || q + 4 + len > bs || (len - 2) % kEntry != 0 ||
                (d[q + 4] | d[q + 5] << 8) != (len - 2) / kEntry)
                continue;
            std::vector<Rec> recs;
            if (parse_batch(reinterpret_cast<const char*>(d + q + 4), len, &recs))
                out.push_back(q);
        }
        return out;
    }
};

// A record's address as the service reads it.
struct Addr {
    int v4 = 0;
    uint32_t ip = 0;
    int port = 0;
    bool operator<(const Addr& o) const
    {
        return v4 != o.v4 ? v4 < o.v4 : ip != o.ip ? ip < o.ip : port < o.port;
    }
    bool none() const { return ip == 0 && port == 0; }
    std::string text() const
    {
        std::ostringstream o;
        o << (ip >> 24) << "." << (ip >> 16 & 255) << "." << (ip >> 8 & 255) << "." << (ip & 255) << ":" << port;
        return o.str();
    }
};
inline Addr addr_at(const std::vector<uint8_t>& b, int64_t at)
{
    Addr a;
    if (at >= 0 && size_t(at) + 19 <= b.size()) {
        a.v4 = b[size_t(at)];
        a.ip = uint32_t(rd32(&b[size_t(at) + 1]));
        a.port = b[size_t(at) + 17] | b[size_t(at) + 18] << 8;
    }
    return a;
}
inline Addr addr_of(const SrvInfo* s) { return Addr{s->nIsIPV4, s->nIP, s->nPort}; }
// The address of server n's record as the scenarios make it.
inline Addr server_addr(int n) { return Addr{1, 0x7F000001, 5000 + n}; }

// ---- where damage fell -----------------------------------------------------------

// Told from the bytes: an item is damaged when its bytes differ from those of
// every reference (the states the operations and a kill could leave) that
// holds it.
struct Harm {
    struct Hurt {
        std::set<Rec> recs;          // what it held
        Layout::Spans spans;         // where
        std::vector<uint8_t> bytes;  // its length and bytes as damaged
    };
    std::map<std::pair<int, int>, Hurt> batches;  // pending batches, by server and seq
    // Batches damaged in some of the states a kill left the file in but not
    // in all: a replace cut short, its old version damaged, its new one not.
    std::map<std::pair<int, int>, Hurt> partly;
    std::set<Addr> addrs;                         // addresses damage gave a record
    // Records whose fields damage made another's (both name one chain): the
    // data cannot tell which of them the chain is, so neither address tells
    // whose batches it delivers.
    std::set<Addr> twins;
    std::set<int> shaken;                         // servers whose record or links changed
};

inline Harm assess(const std::vector<const Layout*>& refs, const std::vector<uint8_t>& now)
{
    Harm h;
    std::map<std::pair<int, int>, int> held, changed;
    std::map<int, int> serverHeld, serverShaken;
    std::map<int64_t, int> slotHeld, slotChanged;
    for (const Layout* ref : refs) {
        std::set<std::pair<int, int>> mine, mineChanged;
        std::set<int> srvMine, srvShaken;
        for (const auto& s : ref->servers) {
            ++slotHeld[s.at];
            if (differs(ref->b, now, s.at, 19))
                ++slotChanged[s.at];
            bool shaken = differs(ref->b, now, s.at + 19, 20);
            for (int32_t blk : s.chain)
                shaken = shaken || differs(ref->b, now, ref->block(blk), 4);
            if (s.server() >= 0) {
                srvMine.insert(s.server());
                if (shaken)
                    srvShaken.insert(s.server());
            }
            for (const auto& bt : s.batches) {
                if (bt.recs.empty())
                    continue;
                const std::pair<int, int> key{bt.recs.front().server, bt.recs.front().seq};
                mine.insert(key);
                bool ch = false;
                for (const auto& sp : bt.spans)
                    ch = ch || differs(ref->b, now, sp.first, sp.second);
                if (!ch)
                    continue;
                mineChanged.insert(key);
                Harm::Hurt& hurt = h.batches[key];
                hurt.recs.insert(bt.recs.begin(), bt.recs.end());
                if (hurt.spans.empty()) {
                    hurt.spans = bt.spans;
                    for (const auto& sp : bt.spans)
                        for (int32_t i = 0; i < sp.second; ++i)
                            hurt.bytes.push_back(size_t(sp.first + i) < now.size() ? now[size_t(sp.first + i)] : 0);
                }
            }
        }
        for (const auto& k : mine)
            ++held[k];
        for (const auto& k : mineChanged)
            ++changed[k];
        for (int s : srvMine)
            ++serverHeld[s];
        for (int s : srvShaken)
            ++serverShaken[s];
    }
    for (auto it = h.batches.begin(); it != h.batches.end();) {
        if (changed[it->first] == held[it->first]) {
            ++it;
            continue;
        }
        h.partly.insert(*it);
        it = h.batches.erase(it);
    }
    for (const auto& [at, n] : slotHeld)
        if (slotChanged[at] == n)
            h.addrs.insert(addr_at(now, at));
    for (const Layout* ref : refs)
        for (const auto& s : ref->servers)
            for (const auto& o : ref->servers)
                if (s.at != o.at && differs(ref->b, now, s.at + 19, 20) && int64_t(now.size()) >= o.at + 39 &&
                    std::equal(now.begin() + s.at + 19, now.begin() + s.at + 39, now.begin() + o.at + 19) &&
                    rd32(&now[size_t(o.at + 23)]) != -1) {
                    h.twins.insert(addr_at(now, s.at));
                    h.twins.insert(addr_at(now, o.at));
                }
    for (const auto& [s, n] : serverHeld)
        if (serverShaken[s] == n)
            h.shaken.insert(s);
    return h;
}

// ---- a scenario -----------------------------------------------------------------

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
    bool torn = false;         // that write done in part: one sector half new, or zeros
    bool whileOpen = false;    // damage met while the file is open and drained
    int drainFirst = 0;        // batches drained before that damage
    int fields = 1;            // fields damaged (0 to 2)
    bool batchBytes = false;   // and the bytes of one pending batch
    double repairKillAt = -1;  // a kill at this share of the start-up repair's writes
    double drainKillAt = -1;   // a kill at this share of the writes of the drain after the reopening
    int fresh = 2;             // batches parked after the reopening
    uint64_t damageSeed = 0;

    // Drawn from a stream of their own, after the draws above, so that every
    // seed keeps the scenario it had before these were added when they are
    // off (classic_scenario).
    bool sharedTags = false;   // the servers' records share tag ids (the server in the quality)
    int errorOp = -1;          // a park whose writes fail from one of them on; the caller parks it again
    double errorAt = 1;        // that write, as a share of the park's writes (1: its last, the record's save)
    bool errorPersists = false;  // every later write of that park fails too (a full disk), else that one
    // What the damage hits: the draws above (fields, batch bytes), or one of
    // these alone.
    enum Hit {
        Classic,
        OwnChain,     // a block number set to another block of its own chain (head, tail, a link)
        RecordState,  // a record's five fields together in a state records take
        Mark,         // the file's or a record's mark: a bit flipped, or zeros (and maybe one field more)
        LongLinks,    // two or three links of long chains out of range
        NoDamage,     // nothing: the file as the builds left it
    } hit = Classic;
    // An earlier build (the one before zeroing) on the file.
    enum Earlier {
        NoEarlier,
        Slice,         // it leaves more idle blocks than one zeroing slice; this build then runs the ops
        EarlierFile,   // it runs the ops; this build's first start, on the damaged file, is killed
        RoundTrip,     // this build runs the ops, then the earlier build its own, then this build again
    } earlier = NoEarlier;
    std::vector<Op> earlierOps;  // the earlier build's ops (Slice: before `ops`; RoundTrip: after)
};

inline Scenario classic_scenario(uint64_t seed)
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
    // A batch's bytes alone, one field, a field and a batch, two fields.
    const int kind = int(r.below(100));
    sc.fields = kind < 20 ? 0 : kind < 80 ? 1 : 2;
    sc.batchBytes = kind < 20 || (kind >= 55 && kind < 80);
    if (!sc.whileOpen && r.pct(15))
        sc.repairKillAt = double(r.below(1000)) / 1000.0;
    sc.fresh = int(r.range(0, 3));
    sc.torn = sc.killAt >= 0 && !sc.whileOpen && r.pct(40);
    if (!sc.whileOpen && r.pct(12))
        sc.drainKillAt = double(r.below(1000)) / 1000.0;
    return sc;
}

// Ops that park long batches (4 KiB blocks, each batch across several of
// them), with a few deliveries between.
inline std::vector<Op> long_ops(Rng& x, int servers, int parks)
{
    std::vector<Op> ops;
    for (int i = 0; i < parks; ++i) {
        const int s = int(x.below(uint64_t(servers)));
        ops.push_back({Op::Park, s, int(x.range(600, 2200))});
        if (x.pct(15))
            ops.push_back({x.pct(70) ? Op::Drain : Op::Replace, s, 0});
    }
    return ops;
}

// The classic draws, then (from a stream of their own) shared tags, a write
// error, what the damage hits and an earlier build on the file.
inline Scenario random_scenario(uint64_t seed)
{
    Scenario sc = classic_scenario(seed);
    Rng x(seed ^ 0xA5F00DCAFEULL);
    if (x.pct(45))
        return sc;
    if (x.pct(25)) {
        // Several servers with the same tags, most batches parked alike to
        // each of them (their heads the same, their values not).
        sc.sharedTags = true;
        sc.madeByApi = false;
        sc.servers = int(x.range(2, 3));
        std::vector<Op> ops;
        for (Op op : sc.ops) {
            op.server = int(x.below(uint64_t(sc.servers)));
            if (op.kind == Op::Park && x.pct(70)) {
                for (int s = 0; s < sc.servers; ++s)
                    ops.push_back({Op::Park, s, op.count});
            } else {
                ops.push_back(op);
            }
        }
        sc.ops = ops;
    }
    const int hit = int(x.below(100));
    if (hit < 22) {
        sc.hit = Scenario::OwnChain;
    } else if (hit < 40) {
        sc.hit = Scenario::RecordState;
    } else if (hit < 58) {
        sc.hit = Scenario::Mark;
    } else if (hit < 72) {
        sc.hit = Scenario::LongLinks;
        sc.sizeMb = int32(x.range(8, 39));
        sc.ops = long_ops(x, sc.servers, int(x.range(8, 20)));
    }
    if (sc.hit != Scenario::Classic) {
        sc.whileOpen = false;
        sc.fields = 0;
        sc.batchBytes = false;
    }
    const int earlier = int(x.below(100));
    if (earlier < 4) {
        // More idle blocks than one zeroing slice (16 MiB): batches of up to
        // 1 MiB parked and most of them delivered.
        sc.earlier = Scenario::Slice;
        sc.whileOpen = false;
        const int parks = int(x.range(22, 28));
        for (int i = 0; i < parks; ++i)
            sc.earlierOps.push_back({Op::Park, int(x.below(uint64_t(sc.servers))), int(x.range(40000, 47000))});
        for (int i = 0; i < parks - int(x.range(1, 3)); ++i)
            sc.earlierOps.push_back({Op::Drain, int(x.below(uint64_t(sc.servers))), 0});
        sc.sizeMb = int32(x.pct(50) ? x.range(34, 39) : x.range(40, 64));
        if (x.pct(30))
            sc.hit = Scenario::NoDamage;
    } else if (earlier < 10) {
        sc.earlier = Scenario::EarlierFile;
        sc.whileOpen = false;
        sc.repairKillAt = double(x.below(1000)) / 1000.0;
    } else if (earlier < 17) {
        sc.earlier = Scenario::RoundTrip;
        sc.whileOpen = false;
        const int n = int(x.range(2, 14));
        for (int i = 0; i < n; ++i) {
            const int k = int(x.below(100));
            sc.earlierOps.push_back({k < 45 ? Op::Park : k < 85 ? Op::Drain : Op::Replace,
                                     int(x.below(uint64_t(sc.servers))), int(x.range(1, 900))});
        }
        if (x.pct(50)) {
            sc.hit = Scenario::NoDamage;
            sc.fields = 0;
            sc.batchBytes = false;
        }
    }
    if (x.pct(15)) {
        // A park whose writes fail; the caller parks it again.
        std::vector<int> parks;
        for (size_t i = 0; i < sc.ops.size(); ++i)
            if (sc.ops[i].kind == Op::Park)
                parks.push_back(int(i));
        if (!parks.empty()) {
            sc.errorOp = x.pick(parks);
            sc.errorAt = x.pct(50) ? 1.0 : double(x.below(1000)) / 1000.0;
            sc.errorPersists = x.pct(50);
        }
    }
    return sc;
}

// A scenario of the fuzz target: the seed's, kept small (one server, 4 KiB
// blocks, a few ops, no kill before the damage nor while draining, no
// earlier build) so that each input runs in milliseconds.
inline Scenario fuzz_scenario(uint64_t seed)
{
    Scenario sc = random_scenario(seed);
    if (sc.sizeMb >= 40)
        sc.sizeMb = 8;
    sc.servers = 1;
    sc.madeByApi = true;
    sc.sharedTags = false;
    sc.earlier = Scenario::NoEarlier;
    sc.earlierOps.clear();
    if (sc.hit == Scenario::NoDamage) {  // (an earlier build's round trip) a field instead
        sc.hit = Scenario::Classic;
        sc.fields = 1;
    }
    if (sc.ops.size() > 12)
        sc.ops.resize(12);
    for (Op& op : sc.ops) {
        op.server = 0;
        op.count = std::min(op.count, 600);
    }
    if (sc.errorOp >= int(sc.ops.size()))
        sc.errorOp = -1;
    sc.killAt = -1;
    sc.torn = false;
    sc.drainKillAt = -1;
    return sc;
}

// ---- running it -------------------------------------------------------------------

// What the file holds, batch by batch, for each server.
struct Batch {
    int server, seq, first, count;
};

// A set of records kept as runs of indexes per batch: a model holding a
// million delivered records copies in microseconds.
class RecSet {
public:
    void insert(const Rec& r) { add(r.server, r.seq, r.idx, r.idx + 1); }
    void insert(const Batch& b) { add(b.server, b.seq, b.first, b.first + b.count); }
    size_t count(const Rec& r) const
    {
        const auto it = runs_.find({r.server, r.seq});
        if (it == runs_.end())
            return 0;
        for (const auto& [lo, hi] : it->second)
            if (r.idx >= lo && r.idx < hi)
                return 1;
        return 0;
    }
    void erase(const Rec& r)
    {
        const auto it = runs_.find({r.server, r.seq});
        if (it == runs_.end())
            return;
        std::vector<std::pair<int, int>> out;
        for (const auto& [lo, hi] : it->second) {
            if (r.idx < lo || r.idx >= hi) {
                out.push_back({lo, hi});
                continue;
            }
            if (lo < r.idx)
                out.push_back({lo, r.idx});
            if (r.idx + 1 < hi)
                out.push_back({r.idx + 1, hi});
        }
        it->second = out;
    }
    // Every record, in order.
    std::vector<Rec> all() const
    {
        std::vector<Rec> out;
        for (const auto& [key, runs] : runs_)
            for (const auto& [lo, hi] : runs)
                for (int i = lo; i < hi; ++i)
                    out.push_back({key.first, key.second, i});
        return out;
    }

private:
    void add(int server, int seq, int lo, int hi)
    {
        auto& runs = runs_[{server, seq}];
        runs.push_back({lo, hi});
        std::sort(runs.begin(), runs.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto& run : runs)
            if (!merged.empty() && run.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, run.second);
            else
                merged.push_back(run);
        runs = merged;
    }
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> runs_;
};

struct Model {
    std::vector<std::deque<Batch>> queues;
    RecSet delivered;
    int nextSeq = 1;
    // Shared tags: each server numbers its own batches (so that two servers'
    // batches parked alike have the same heads).
    bool perServer = false;
    std::map<int, int> lastSeq;
    int take(int server) { return perServer ? ++lastSeq[server] : nextSeq++; }
    void saw(int server, int seq)
    {
        nextSeq = std::max(nextSeq, seq + 1);
        lastSeq[server] = std::max(lastSeq[server], seq);
    }
    // The operation a kill cut short: its records may be there or not, and
    // may come again.
    RecSet inFlight;
    // The pending records of the batch a replace the kill cut short: they
    // must arrive, and may arrive twice.
    RecSet again;
};

inline std::vector<Rec> recs_of(const Batch& b)
{
    std::vector<Rec> out;
    for (int i = 0; i < b.count; ++i)
        out.push_back({b.server, b.seq, b.first + i});
    return out;
}

// Counts the cache file's writes; the kill-th one ends the process (before
// it, or, tearing, after it: the file as it was just before is kept aside).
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
    static std::string& before()
    {
        static std::string path;
        return path;
    }
    static std::string& file()
    {
        static std::string path;
        return path;
    }
    static void hook()
    {
        ++writes();
        if (killAt() <= 0)
            return;
        if (before().empty() ? writes() == killAt() : writes() == killAt() + 1)
            raise(SIGKILL);
        if (!before().empty() && writes() == killAt()) {
            std::vector<uint8_t> bytes;
            read_all(file(), &bytes);
            const int fd = open(before().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                write_all(fd, bytes.data(), bytes.size());
                close(fd);
            }
        }
    }
    static void start(long kill, const std::string& file = "", const std::string& before = "")
    {
        writes() = 0;
        killAt() = kill;
        WriteCounter::file() = file;
        WriteCounter::before() = before;
        g_pfnCacheFileBeforeWrite = hook;
#ifdef DMGEN_EARLIER_BUILD
        earlier_build::g_pfnCacheFileBeforeWrite = hook;
#endif
    }
    static void stop()
    {
        g_pfnCacheFileBeforeWrite = nullptr;
#ifdef DMGEN_EARLIER_BUILD
        earlier_build::g_pfnCacheFileBeforeWrite = nullptr;
#endif
    }
};

// Write errors of one call: from its at-th write on (persisting: every later
// write of the call fails too, as on a full disk; else that write alone).
struct WriteErrors {
    static long& left()
    {
        static long n = 0;
        return n;
    }
    static bool& persists()
    {
        static bool p = false;
        return p;
    }
    static bool& failing()
    {
        static bool f = false;
        return f;
    }
    static long& failed()
    {
        static long n = 0;
        return n;
    }
    static int32 hook()
    {
        if (failing() && persists()) {
            ++failed();
            return EIO;
        }
        if (left() > 0 && --left() == 0) {
            failing() = true;
            ++failed();
            return EIO;
        }
        return 0;
    }
    static void arm(long at, bool persist)
    {
        left() = at;
        persists() = persist;
        failing() = false;
        failed() = 0;
        g_pfnCacheFileWriteError = hook;
#ifdef DMGEN_EARLIER_BUILD
        earlier_build::g_pfnCacheFileWriteError = hook;
#endif
    }
    static void disarm()
    {
        g_pfnCacheFileWriteError = nullptr;
#ifdef DMGEN_EARLIER_BUILD
        earlier_build::g_pfnCacheFileWriteError = nullptr;
#endif
    }
};

// What the repair reports through its seam: spans it delivers on doubt ('D')
// and joins of unknown order ('J'). A child process that may be killed
// writes each note at once to `fd` too, for its parent to read.
struct RepairNotes {
    struct Note {
        char kind;
        int64_t at, len;
    };
    static std::vector<Note>& all()
    {
        static std::vector<Note> v;
        return v;
    }
    static int& fd()
    {
        static int f = -1;
        return f;
    }
    static void hook(char kind, int64 at, int64 len)
    {
        all().push_back({kind, at, len});
        if (fd() >= 0) {
            const int32_t w[] = {'N', kind, int32_t(uint64_t(at)), int32_t(uint64_t(at) >> 32), int32_t(uint64_t(len)),
                                 int32_t(uint64_t(len) >> 32)};
            write_all(fd(), w, sizeof w);
        }
    }
};

// One batch a drain delivered, and the record it came from.
struct Delivery {
    int rec = -1;  // the record it came from (Run::records_)
    int64_t at = -1;  // the file offset of its length: 128 + head * block size + read offset before the read
    bool garbled = false;
    std::vector<Rec> recs;
    std::vector<uint8_t> bytes;  // a garbled batch's bytes
    bool deleted = false;        // its deletion returned
};

// The build that runs a phase of ops: this one, or the one before zeroing.
enum class Build { This, Earlier };

class Run {
public:
    Run(const Scenario& sc, const std::string& dir) : sc_(sc), dir_(dir), path_(dir + "/gen.buf") {}

    // "" when the rule held, else what broke it.
    std::string Go()
    {
        model_.queues.resize(size_t(sc_.servers));
        model_.perServer = sc_.sharedTags;
        RepairNotes::all().clear();
        RepairNotes::fd() = -1;
        g_pfnCacheFileRepairNote = RepairNotes::hook;
        if (!MakeFile())
            return Fail("the first file could not be made");
        // The ops in phases, each by one build; the last may be killed.
        std::vector<std::pair<Build, const std::vector<Op>*>> phases;
        if (sc_.earlier == Scenario::Slice)
            phases = {{Build::Earlier, &sc_.earlierOps}, {Build::This, &sc_.ops}};
        else if (sc_.earlier == Scenario::EarlierFile)
            phases = {{Build::Earlier, &sc_.ops}};
        else if (sc_.earlier == Scenario::RoundTrip)
            phases = {{Build::This, &sc_.ops}, {Build::Earlier, &sc_.earlierOps}};
        else
            phases = {{Build::This, &sc_.ops}};
        std::vector<std::vector<uint8_t>> refs;
        for (size_t i = 0; i < phases.size(); ++i) {
            const Build build = phases[i].first;
            const std::vector<Op>& ops = *phases[i].second;
            if (&ops == &sc_.ops && sc_.errorOp >= 0)
                MeasureError(build);
            std::string err;
            if (i + 1 == phases.size() && sc_.killAt >= 0) {
                err = KilledOps(build, ops, &refs);
            } else {
                err = Ops(build, ops, &model_, nullptr, nullptr);
                if (!err.empty())
                    err = "undamaged run: " + err;
            }
            if (!err.empty())
                return Fail(err);
        }
        if (sc_.errorOp >= 0)
            note_ << " (its first try gave " << errorCode_ << ", " << errorFailed_ << " write(s) failing);";
        if (sc_.whileOpen)
            return WhileOpen();
        const std::string err = Damage(refs);
        if (!err.empty())
            return Fail(err);
        // What the repair reports from here on bears on what the drains deliver.
        RepairNotes::all().clear();
        if (sc_.repairKillAt >= 0)
            KillRepair();
        if (sc_.drainKillAt >= 0)
            KillDrain();
        const std::string drained = OpenAndDrain();
        return drained.empty() ? Check() : Fail(drained);
    }

    std::string Describe() const
    {
        std::ostringstream o;
        o << "seed " << sc_.seed << ": " << sc_.servers << " server(s)" << (sc_.sharedTags ? " sharing tags" : "")
          << ", SizeMb " << sc_.sizeMb << ", " << sc_.ops.size() << " ops";
        if (sc_.earlier == Scenario::Slice)
            o << " (after an earlier build left more idle blocks than one zeroing slice)";
        else if (sc_.earlier == Scenario::EarlierFile)
            o << " (by an earlier build)";
        else if (sc_.earlier == Scenario::RoundTrip)
            o << " (then " << sc_.earlierOps.size() << " by an earlier build)";
        if (killedOp_ >= 0 && killedList_ && size_t(killedOp_) < killedList_->size()) {
            const Op::Kind k = (*killedList_)[size_t(killedOp_)].kind;
            o << ", killed in op " << killedOp_ << " of " << killedList_->size()
              << (killedList_ == &sc_.earlierOps ? " of the earlier build" : "") << " ("
              << (k == Op::Park ? "park" : k == Op::Drain ? "drain" : "partial delivery") << ")";
        }
        static const char* const hits[] = {"", "own-chain block", "record state", "mark", "long-chain links",
                                           "no damage"};
        if (sc_.hit != Scenario::Classic)
            o << ", damage: " << hits[sc_.hit];
        o << ";" << note_.str() << excused_;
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

    // Names beside the cache file: copies aside, whole (".part": one in progress).
    std::vector<std::string> Beside(bool wholeCopiesOnly)
    {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                const bool copy = name.rfind("gen.buf.damaged-", 0) == 0 &&
                                  (name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0);
                if (wholeCopiesOnly ? copy : name.rfind("gen.buf.", 0) == 0)
                    out.push_back(dir_ + "/" + name);
            }
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Removes what lies beside the cache file but `keep`.
    void RemoveBeside(const std::vector<std::string>& keep = {})
    {
        for (const std::string& f : Beside(false))
            if (std::find(keep.begin(), keep.end(), f) == keep.end())
                unlink(f.c_str());
    }

    // The first file: through the cache file's calls, or written from the
    // format with one batch per server in blocks 1.. (the calls keep one
    // server only). By the build that runs the first ops: this build's bears
    // its marks, an earlier build's none.
    bool MakeFile()
    {
        const int32 bs = sc_.sizeMb < 40 ? 4096 : 4194304;
        const bool earlierFirst = sc_.earlier == Scenario::Slice || sc_.earlier == Scenario::EarlierFile;
        if (sc_.madeByApi) {
            if (earlierFirst) {
#ifdef DMGEN_EARLIER_BUILD
                earlier_build::CCacheFile cf;
                std::list<earlier_build::SrvInfo*> l;
                earlier_build::SrvInfo* s = nullptr;
                return cf.Init("v", path_.c_str(), sc_.sizeMb, &l) == 0 &&
                       cf.SaveSrvInfo(0x7F000001, 5000, &s) == 0 && cf.SetUserPassWord(s, "op", "pw") == 0;
#else
                return false;
#endif
            }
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
        // "ZERO": freed bytes read as zeros, as the service writes them.
        if (!earlierFirst)
            wr32(&img[124], kZeroMark);
        img[22] = 'v';
        uint8_t* b0 = &img[128];
        wr32(b0, -1);
        wr32(b0 + 4, -1);
        wr32(b0 + 8, n);
        for (int s = 0; s < n; ++s) {
            const Batch bt{s, model_.take(s), 0, 3};
            const std::vector<char> data = Bytes(bt);
            uint8_t* blk = &img[size_t(128 + int64_t(s + 1) * bs)];
            wr32(blk, -1);
            wr32(blk + 4, int32_t(data.size()));
            memcpy(blk + 8, data.data(), data.size());
            uint8_t* r = b0 + 12 + s * 231;
            r[0] = 1;
            wr32(r + 1, 0x7F000001);
            if (!earlierFirst)
                wr32(r + 13, kZeroMark);  // this build saved the record last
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

    std::vector<char> Bytes(const Batch& bt) const { return make_batch(bt.server, bt.seq, bt.first, bt.count, sc_.sharedTags); }

    // The ops on the file as it is, by one build; `ends` gets the write
    // count at each op's end, `states` the model after it; `measured`: the
    // writes of the park that is to fail, with no error (and nothing after it).
    std::string Ops(Build build, const std::vector<Op>& ops, Model* m, std::vector<long>* ends,
                    std::vector<Model>* states, long* measured = nullptr)
    {
        if (build == Build::This)
            return OpsBy<CCacheFile, SrvInfo>(ops, m, ends, states, measured);
#ifdef DMGEN_EARLIER_BUILD
        return OpsBy<earlier_build::CCacheFile, earlier_build::SrvInfo>(ops, m, ends, states, measured);
#else
        return "no earlier build in this program";
#endif
    }

    template <class CF, class Srv>
    std::string OpsBy(const std::vector<Op>& ops, Model* m, std::vector<long>* ends, std::vector<Model>* states,
                      long* measured)
    {
        CF cf;
        std::list<Srv*> found;
        if (cf.Init("v", path_.c_str(), sc_.sizeMb, &found) != 0)
            return "Init of the undamaged file failed";
        // Each server by its record's port (a record goes with its last
        // batch at a start, and the last record takes its place).
        std::vector<Srv*> srv(size_t(sc_.servers), nullptr);
        for (Srv* s : found) {
            const int n = int(s->nPort) - 5000;
            if (n < 0 || n >= sc_.servers || srv[size_t(n)] != nullptr)
                return "records of the undamaged file: port " + std::to_string(s->nPort);
            srv[size_t(n)] = s;
        }
        if (found.empty()) {
            // The service makes one again (the first server's: the calls
            // keep one record; the other servers' parks go nowhere).
            Srv* s = nullptr;
            if (cf.SaveSrvInfo(0x7F000001, 5000, &s) != 0 || cf.SetUserPassWord(s, "op", "pw") != 0)
                return "SaveSrvInfo failed";
            srv[0] = s;
        }
        for (int n = 0; n < sc_.servers; ++n)
            if (srv[size_t(n)] == nullptr && !m->queues[size_t(n)].empty())
                return "the record of server " + std::to_string(n) + " with batches is gone";
        std::vector<char> buf(1 << 20);
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            Srv* s = srv[size_t(op.server)];
            auto& q = m->queues[size_t(op.server)];
            if (s == nullptr) {
                // A server without a record any more: nothing to do.
            } else if (op.kind == Op::Park) {
                const Batch bt{op.server, m->take(op.server), 0, op.count};
                const std::vector<char> data = Bytes(bt);
                const bool failing = &ops == &sc_.ops && int(i) == sc_.errorOp;
                if (failing && measured) {
                    const long before = WriteCounter::writes();
                    cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size()));
                    *measured = WriteCounter::writes() - before;
                    return "";
                }
                if (failing)
                    WriteErrors::arm(errorWrite_, sc_.errorPersists);
                int32 rc = cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size()));
                if (failing) {
                    WriteErrors::disarm();
                    errorCode_ = rc;
                    errorFailed_ = WriteErrors::failed();
                    // The service keeps the batch and parks it again.
                    if (rc != 0)
                        rc = cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size()));
                }
                if (rc != 0)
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
                    m->delivered.insert(q.front());
                    q.pop_front();
                } else {
                    Batch rest = q.front();
                    rest.first += 1;
                    rest.count -= 1;
                    const std::vector<char> data = Bytes(rest);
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

    // The writes of the park that is to fail, counted on the file as it is
    // (then put back): its failing write is drawn from them.
    void MeasureError(Build build)
    {
        std::vector<uint8_t> start;
        read_all(path_, &start);
        Model scratch = model_;
        long n = 0;
        WriteCounter::start(0);
        Ops(build, sc_.ops, &scratch, nullptr, nullptr, &n);
        WriteCounter::stop();
        Restore(start);
        errorWrite_ = sc_.errorAt >= 1 ? n : 1 + long(sc_.errorAt * double(std::max(0L, n - 1)));
        note_ << " park op " << sc_.errorOp << ": write " << errorWrite_ << " of its " << n << " fails"
              << (sc_.errorPersists ? " and every later one" : "") << ", then it is parked again;";
    }

    // The ops killed at a write (torn, maybe); `refs` gets the states the
    // kill may have left.
    std::string KilledOps(Build build, const std::vector<Op>& ops, std::vector<std::vector<uint8_t>>* refs)
    {
        // The ops once, counting writes, on a copy: where the kill falls.
        std::vector<uint8_t> start;
        if (!read_all(path_, &start))
            return "read the first file";
        Model dry = model_;
        std::vector<long> ends;
        std::vector<Model> states;
        WriteCounter::start(0);
        const std::string err = Ops(build, ops, &dry, &ends, &states);
        WriteCounter::stop();
        if (!err.empty())
            return "undamaged run: " + err;
        const long total = WriteCounter::writes();
        if (total <= 0) {
            model_ = dry;
            return "";
        }
        const long k = 1 + long(sc_.killAt * double(total));
        size_t cut = 0;
        while (cut < ends.size() && ends[cut] < k)
            ++cut;
        Restore(start);
        const std::string before = dir_ + "/torn.before";
        unlink(before.c_str());
        // In a child killed at the k-th write (tearing: just after it).
        const pid_t pid = fork();
        if (pid == 0) {
            Model m = model_;
            WriteCounter::start(k, path_, sc_.torn ? before : "");
            Ops(build, ops, &m, nullptr, nullptr);
            if (sc_.torn)  // the k-th write was the last
                raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            return "the killed run did not end at its kill";
        // The model after the ops before the cut one; that one's records
        // are uncertain.
        if (cut > 0)
            model_ = states[cut - 1];
        if (cut < ops.size())
            Uncertain(ops[cut]);
        killedOp_ = int(cut);
        killedList_ = &ops;
        std::vector<uint8_t> after, old;
        if (!read_all(path_, &after))
            return "read the file the kill left";
        if (sc_.torn && read_all(before, &old)) {
            Restore(Tear(old, after, k));
            refs->push_back(std::move(old));
            refs->push_back(std::move(after));
        }
        unlink(before.c_str());
        return "";
    }

    // The write that turned `old` into `now`, done in part: the sectors
    // before one of those it changed are new, those after it old, and that
    // one half new and half old, or zeros.
    std::vector<uint8_t> Tear(const std::vector<uint8_t>& old, const std::vector<uint8_t>& now, long k)
    {
        Rng r(sc_.damageSeed ^ 0x7013);
        std::vector<int64_t> sectors;
        for (int64_t at = 0; at < int64_t(now.size()); at += 512)
            if (differs(old, now, at, std::min<int64_t>(512, int64_t(now.size()) - at)))
                sectors.push_back(at);
        if (sectors.empty()) {
            note_ << " write " << k << " changed nothing to tear;";
            return now;
        }
        std::vector<uint8_t> out = now;
        const size_t t = size_t(r.below(sectors.size()));
        auto oldAt = [&](int64_t i) { return size_t(i) < old.size() ? old[size_t(i)] : uint8_t(0); };
        for (size_t i = t + 1; i < sectors.size(); ++i)
            for (int64_t j = sectors[i]; j < std::min<int64_t>(sectors[i] + 512, int64_t(out.size())); ++j)
                out[size_t(j)] = oldAt(j);
        const int64_t from = sectors[t], to = std::min<int64_t>(from + 512, int64_t(out.size()));
        if (r.pct(40)) {
            std::fill(out.begin() + from, out.begin() + to, 0);
            note_ << " write " << k << " torn: sector at " << from << " zeros;";
        } else {
            const int64_t split = from + r.range(1, 511);
            for (int64_t j = split; j < to; ++j)
                out[size_t(j)] = oldAt(j);
            note_ << " write " << k << " torn: sector at " << from << " new up to " << split << ", old after;";
        }
        return out;
    }

    void Uncertain(const Op& op)
    {
        auto& q = model_.queues[size_t(op.server)];
        if (op.kind == Op::Park) {
            // The batch the kill cut short may be there, whole, or not at
            // all (its write torn or not: a torn batch is no batch).
            const Batch bt{op.server, model_.take(op.server), 0, op.count};
            model_.inFlight.insert(bt);
        } else if (!q.empty()) {
            if (op.kind == Op::Drain || q.front().count < 2) {
                // Delivered, perhaps not deleted: it may come again.
                model_.inFlight.insert(q.front());
                model_.delivered.insert(q.front());
                q.pop_front();
            } else {
                // Its first record delivered, the rest not: the first may
                // come again, the rest must come and may come twice (both
                // versions may be on the disk). Nothing else: the batches
                // after it are no part of the cut operation.
                const Rec first = recs_of(q.front()).front();
                model_.inFlight.insert(first);
                model_.delivered.insert(first);
                q.front().first += 1;
                q.front().count -= 1;
                model_.again.insert(q.front());
            }
        }
    }

    // Runs `body` in a child counting the cache file's writes; gives the
    // two counts it reports.
    std::pair<long, long> ChildCount(const std::function<std::pair<long, long>()>& body)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return {0, 0};
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            WriteCounter::start(0);
            const std::pair<long, long> n = body();
            write_all(fds[1], &n, sizeof n);
            _exit(0);
        }
        close(fds[1]);
        std::pair<long, long> n{0, 0};
        ssize_t got = 0;
        for (size_t done = 0; done < sizeof n; done += size_t(got))
            if ((got = read(fds[0], reinterpret_cast<char*>(&n) + done, sizeof n - done)) <= 0) {
                n = {0, 0};
                break;
            }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return n;
    }

    // The start-up repair once in a child to count its writes, then killed
    // in another; the file is opened once more after.
    void KillRepair()
    {
        std::vector<uint8_t> damaged;
        read_all(path_, &damaged);
        const std::vector<std::string> keep = Beside(false);
        const long total = ChildCount([&] {
            CCacheFile cf;
            std::list<SrvInfo*> l;
            cf.Init("v", path_.c_str(), sc_.sizeMb, &l);
            cf.Release();
            return std::make_pair(WriteCounter::writes(), 0L);
        }).first;
        Restore(damaged);
        RemoveBeside(keep);
        if (total <= 0)
            return;
        const long k = 1 + long(sc_.repairKillAt * double(total));
        // What the killed repair reports reaches this process through a file.
        const std::string notesPath = dir_ + "/repair.notes";
        const pid_t pid = fork();
        if (pid == 0) {
            RepairNotes::fd() = open(notesPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            WriteCounter::start(k);
            CCacheFile cf;
            std::list<SrvInfo*> l;
            cf.Init("v", path_.c_str(), sc_.sizeMb, &l);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ReadLog(notesPath);
        unlink(notesPath.c_str());
        note_ << " repair killed at write " << k << " of " << total << ";";
    }

    // The opening, the new batches and the drain once in a child to count
    // the drain's writes, then in another killed at one of them; what it
    // delivered is kept, and the file is opened and drained once more.
    void KillDrain()
    {
        std::vector<uint8_t> now;
        read_all(path_, &now);
        const std::vector<std::string> keep = Beside(false);
        const auto counts = ChildCount([&] {
            long from = 0;
            OpenAndDrain(&from);
            return std::make_pair(from, WriteCounter::writes());
        });
        Restore(now);
        RemoveBeside(keep);
        if (counts.second <= counts.first) {
            note_ << " the drain wrote nothing to be killed at;";
            return;
        }
        const long k = counts.first + 1 + long(sc_.drainKillAt * double(counts.second - counts.first));
        const std::string logPath = dir_ + "/drain.log";
        const pid_t pid = fork();
        if (pid == 0) {
            logFd_ = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            RepairNotes::fd() = logFd_;
            WriteCounter::start(k);
            OpenAndDrain();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ReadLog(logPath);
        unlink(logPath.c_str());
        drainKilled_ = true;
        idBase_ = 1000;
        note_ << " drain killed at write " << k - counts.first << " of " << counts.second - counts.first;
        if (inFlightDelivery_ >= 0)
            note_ << " (a delivery's deletion cut short)";
        note_ << ";";
    }

    // ---- damage ----

    // A field of the file: where, how wide, and values that agree with
    // other fields (computed when drawn).
    struct Field {
        std::string name;
        int64_t at;
        int width;  // bytes; 0: a whole area zeroed (`near` unused)
        int64_t zeroTo;
        std::function<std::vector<int64_t>()> near;
    };

    // Every field of the layout, grouped by kind.
    std::vector<std::vector<Field>> Fields(const Layout& lay, Rng& r)
    {
        std::map<std::string, std::vector<Field>> byKind;
        auto add = [&](const std::string& kind, Field f) { byKind[kind].push_back(std::move(f)); };
        const Layout* L = &lay;
        // Block numbers: every block of the field's own chain (before and
        // after it), of the other chains and the idle chain, block 0, none,
        // past the end.
        auto blocks = [L](const std::vector<int32_t>* own) {
            return [L, own] {
                std::vector<int64_t> v{0, -1, L->total, L->total + 1, L->total + 50};
                if (own)
                    v.insert(v.end(), own->begin(), own->end());
                for (const auto& s : L->servers)
                    v.insert(v.end(), s.chain.begin(), s.chain.end());
                v.insert(v.end(), L->idleChain.begin(), L->idleChain.end());
                return v;
            };
        };
        const int64_t fileBlocks = (int64_t(lay.b.size()) - 128) / std::max(1, lay.bs);
        add("block size", {"block size", 0, 4, 0, [L] {
                               return std::vector<int64_t>{512, 1024, 2048, 4096, 8192, 65536, 4194304,
                                                           int64_t(L->bs) * 2, L->bs / 2};
                           }});
        add("block count", {"block count", 4, 4, 0, [L, fileBlocks] {
                                std::vector<int64_t> v{fileBlocks, fileBlocks + 1, fileBlocks - 1, 1, 2};
                                for (int d = -3; d <= 3; ++d)
                                    v.push_back(L->total + d);
                                return v;
                            }});
        add("idle head", {"idle head", 8, 4, 0, blocks(nullptr)});
        add("info head", {"info head", 12, 4, 0, blocks(nullptr)});
        add("info tail", {"info tail", 16, 4, 0, blocks(nullptr)});
        add("version length", {"version length", 20, 2, 0, [] { return std::vector<int64_t>{0, 1, 63, 64, 65, 0xFFFF}; }});
        add("block 0 next", {"block 0 next", lay.block(0), 4, 0, blocks(nullptr)});
        add("block 0 previous", {"block 0 previous", lay.block(0) + 4, 4, 0, blocks(nullptr)});
        {
            const int64_t n = lay.at32(lay.block(0) + 8), most = (lay.bs - 12) / 231;
            add("block 0 count", {"block 0 count", lay.block(0) + 8, 4, 0, [n, most] {
                                      return std::vector<int64_t>{n - 3, n - 2, n - 1, n + 1, n + 2, n + 3, 0, most, most + 1};
                                  }});
        }
        for (size_t i = 0; i < lay.servers.size(); ++i) {
            const Layout::Server* s = &lay.servers[i];
            const std::string who = " (record " + std::to_string(i) + ")";
            const int64_t at = s->at;
            add("record ipv4", {"record ipv4" + who, at, 1, 0, [] { return std::vector<int64_t>{0, 1, 2, 255}; }});
            add("record ip", {"record ip" + who, at + 1, 4, 0,
                              [] { return std::vector<int64_t>{0, 0x7F000001, 0x7F000002, 0x0100007F}; }});
            add("record port", {"record port" + who, at + 17, 2, 0, [] {
                                    std::vector<int64_t> v{0};
                                    for (int p = 5000; p <= 5009; ++p)
                                        v.push_back(p);
                                    return v;
                                }});
            add("record blocks", {"record blocks" + who, at + 19, 4, 0, [s, L] {
                                      std::vector<int64_t> v = {int64_t(s->used) - 3, int64_t(s->used) - 2,
                                                                int64_t(s->used) - 1, int64_t(s->used) + 1,
                                                                int64_t(s->used) + 2, int64_t(s->used) + 3, 0, 1, L->total};
                                      for (const auto& o : L->servers)
                                          v.push_back(int64_t(o.chain.size()));
                                      return v;
                                  }});
            add("record head", {"record head" + who, at + 23, 4, 0, blocks(&s->chain)});
            add("record tail", {"record tail" + who, at + 27, 4, 0, blocks(&s->chain)});
            // Offsets: the other offset, every batch boundary of its block,
            // delivered or not, and places inside batches.
            auto offsets = [L, s, &r](bool read) {
                return [L, s, &r, read] {
                    std::vector<int64_t> v{read ? s->write : s->read, 0, 3, 4, 5, L->bs - 1, L->bs, L->bs + 1};
                    if (s->chain.empty())
                        return v;
                    const int32_t blk = read ? s->chain.front() : s->chain.back();
                    for (int32_t q : L->starts_in(blk))
                        v.push_back(q);
                    for (const auto& bt : s->batches)
                        for (const auto& sp : bt.spans)
                            if (sp.first >= L->block(blk) && sp.first < L->block(blk) + L->bs) {
                                const int64_t off = sp.first - L->block(blk);
                                v.push_back(off);
                                v.push_back(off + sp.second);
                                v.push_back(off + 1 + int64_t(r.below(uint64_t(sp.second))));
                            }
                    return v;
                };
            };
            add("record read offset", {"record read offset" + who, at + 31, 4, 0, offsets(true)});
            add("record write offset", {"record write offset" + who, at + 35, 4, 0, offsets(false)});
            add("record user", {"record user" + who, at + 39, 1, 0, [] { return std::vector<int64_t>{0, 'o', 'p'}; }});
            add("record zeroed", {"record zeroed" + who, at, 0, at + 231, nullptr});
            for (size_t k = 0; k < s->chain.size(); ++k)
                add("data link", {"data link of block " + std::to_string(s->chain[k]) + " (chain of record " +
                                      std::to_string(i) + ", place " + std::to_string(k) + ")",
                                  lay.block(s->chain[k]), 4, 0, blocks(&s->chain)});
        }
        for (int32_t x : lay.idleChain)
            add("idle link", {"idle link of block " + std::to_string(x), lay.block(x), 4, 0, blocks(&lay.idleChain)});
        add("first sector", {"first sector zeroed", 0, 0, std::min<int64_t>(512, int64_t(lay.b.size())), nullptr});
        std::vector<std::vector<Field>> kinds;
        for (auto& k : byKind)
            kinds.push_back(std::move(k.second));
        return kinds;
    }

    // A new value for a field of `width` bytes holding v: the whole range,
    // special values, a bit flipped, or a value that agrees with others.
    static int64_t Draw(Rng& r, int64_t v, int width, const std::vector<int64_t>& near)
    {
        const uint64_t mask = width >= 4 ? 0xFFFFFFFFULL : (1ULL << (8 * width)) - 1;
        const uint64_t cur = uint64_t(v) & mask;
        for (int tries = 0; tries < 100; ++tries) {
            uint64_t x;
            const int k = int(r.below(100));
            if (k < 15) {
                x = r.g();
            } else if (k < 35) {
                const int64_t special[] = {0, -1, INT32_MIN, INT32_MAX, v + 1, v - 1};
                x = uint64_t(special[r.below(6)]);
            } else if (k < 55) {
                x = cur ^ (1ULL << r.below(uint64_t(8 * width)));
            } else {
                x = near.empty() ? r.g() : uint64_t(r.pick(near));
            }
            x &= mask;
            if (x != cur)
                return int64_t(x);
        }
        return int64_t(cur ^ 1);
    }

    static void Put(std::vector<uint8_t>& b, int64_t at, int width, int64_t x)
    {
        for (int i = 0; i < width && size_t(at + i) < b.size(); ++i)
            b[size_t(at + i)] = uint8_t(uint64_t(x) >> (8 * i));
    }
    static int64_t Get(const std::vector<uint8_t>& b, int64_t at, int width)
    {
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i)
            v = v << 8 | (size_t(at + i) < b.size() ? b[size_t(at + i)] : 0);
        return width == 4 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
    }

    // One field of `kinds` damaged in b (a kind first, then one of its
    // fields, each alike); its name and values noted.
    void DamageField(std::vector<std::vector<Field>>& kinds, Rng& r, std::vector<uint8_t>& b, std::set<int64_t>& used,
                     std::ostringstream& note)
    {
        for (int tries = 0; tries < 50; ++tries) {
            const auto& kind = kinds[size_t(r.below(kinds.size()))];
            const Field& f = kind[size_t(r.below(kind.size()))];
            if (!used.insert(f.at * 8 + f.width).second)
                continue;
            if (f.width == 0) {
                std::fill(b.begin() + std::min<int64_t>(f.at, int64_t(b.size())),
                          b.begin() + std::min<int64_t>(f.zeroTo, int64_t(b.size())), 0);
                note << " " << f.name << ";";
                return;
            }
            const int64_t v = Get(b, f.at, f.width);
            const int64_t x = Draw(r, v, f.width, f.near());
            Put(b, f.at, f.width, x);
            note << " " << f.name << " " << v << "->" << Get(b, f.at, f.width) << ";";
            return;
        }
    }

    // The bytes of one pending batch damaged in b: its length, bytes inside
    // it, or one bit. False when no batch is pending.
    bool DamageBatch(const Layout& lay, Rng& r, std::vector<uint8_t>& b, std::ostringstream& note)
    {
        std::vector<const Layout::Batch*> choices;
        for (const auto& s : lay.servers)
            for (const auto& bt : s.batches)
                choices.push_back(&bt);
        if (choices.empty())
            return false;
        const Layout::Batch& bt = *choices[size_t(r.below(choices.size()))];
        std::vector<int64_t> bytes;  // file offsets of the batch's bytes, its length first
        for (const auto& sp : bt.spans)
            for (int32_t i = 0; i < sp.second; ++i)
                bytes.push_back(sp.first + i);
        const std::string whose =
            bt.recs.empty() ? "" : " s" + std::to_string(bt.recs[0].server) + "/" + std::to_string(bt.recs[0].seq);
        const int k = int(r.below(100));
        if (k < 35) {
            uint8_t lb[4];
            for (int i = 0; i < 4; ++i)
                lb[i] = b[size_t(bytes[size_t(i)])];
            const int32_t len = rd32(lb);
            const int32_t x = int32_t(Draw(r, len, 4,
                                           {0, 1, 2, int64_t(len) + 1, int64_t(len) - 1, int64_t(len) + 300,
                                            int64_t(len) - 300, int64_t(len) * 2, len / 2, 0x7FFFFFF0, 1 << 20,
                                            (1 << 20) + 1, int64_t(len) + kEntry, int64_t(len) - kEntry}));
            wr32(lb, x);
            for (int i = 0; i < 4; ++i)
                b[size_t(bytes[size_t(i)])] = lb[i];
            note << " length of batch" << whose << " " << len << "->" << x << ";";
        } else if (k < 80) {
            const size_t from = size_t(r.below(bytes.size()));
            const size_t n = std::min<size_t>(bytes.size() - from, size_t(r.range(1, 24)));
            const bool zeros = r.pct(50);
            for (size_t i = 0; i < n; ++i)
                b[size_t(bytes[from + i])] = zeros ? 0 : uint8_t(r.below(256));
            note << " " << n << " bytes at " << from << " inside batch" << whose << (zeros ? " zeroed" : " changed") << ";";
        } else {
            const size_t at = size_t(r.below(bytes.size()));
            const int bit = int(r.below(8));
            b[size_t(bytes[at])] ^= uint8_t(1 << bit);
            note << " bit " << bit << " of byte " << at << " of batch" << whose << " flipped;";
        }
        return true;
    }

    // Damages the closed file as the scenario says; redrawn until something
    // changed. `refs`: the states a kill may have left (none: the file as it
    // is).
    std::string Damage(std::vector<std::vector<uint8_t>> refs)
    {
        std::vector<uint8_t> start;
        if (!read_all(path_, &start))
            return "cannot read the file before the damage";
        if (refs.empty())
            refs.push_back(start);
        std::vector<Layout> refLays(refs.size());
        std::vector<const Layout*> refPtrs;
        for (size_t i = 0; i < refs.size(); ++i) {
            std::string why;
            if (!refLays[i].parse(std::move(refs[i]), &why, killedOp_ >= 0))
                return "the file the operations" + std::string(killedOp_ >= 0 ? " and the kill" : "") +
                       " left is unreadable (" + why + ")";
            refPtrs.push_back(&refLays[i]);
        }
        if (killedOp_ < 0) {
            const std::string err = Agrees(refLays[0]);
            if (!err.empty())
                return err;
        }
        // Fields are drawn from what the file now reads as (a torn write
        // may leave it unreadable: then from the state after that write).
        Layout lay;
        std::string why;
        if (!lay.parse(start, &why, true))
            lay = refLays.back();
        Rng r(sc_.damageSeed);
        std::vector<std::vector<Field>> kinds = Fields(lay, r);
        std::vector<uint8_t> b = start;
        if (sc_.hit == Scenario::NoDamage) {
            harm_ = assess(refPtrs, b);
            return "";
        }
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::ostringstream note;
            b = start;
            std::set<int64_t> used;
            bool hit = true;
            if (sc_.hit == Scenario::OwnChain)
                hit = HitOwnChain(lay, r, b, note);
            else if (sc_.hit == Scenario::RecordState)
                hit = HitRecordState(lay, r, b, note);
            else if (sc_.hit == Scenario::Mark) {
                // Alone, or with a field more (an offset moved, say): the mark
                // then tells what is damage.
                HitMark(lay, r, b, note);
                if (r.pct(50))
                    DamageField(kinds, r, b, used, note);
            }
            else if (sc_.hit == Scenario::LongLinks)
                hit = HitLongLinks(lay, r, b, note);
            if (!hit)  // nothing of that kind here: a field as the classic draws do
                DamageField(kinds, r, b, used, note);
            for (int k = 0; sc_.hit == Scenario::Classic && k < sc_.fields; ++k)
                DamageField(kinds, r, b, used, note);
            if (sc_.hit == Scenario::Classic && sc_.batchBytes && !DamageBatch(lay, r, b, note) && sc_.fields == 0)
                DamageField(kinds, r, b, used, note);
            if (b != start) {
                note_ << note.str();
                break;
            }
        }
        if (b == start)
            return "nothing could be damaged";
        harm_ = assess(refPtrs, b);
        Restore(b);
        return "";
    }

    // A block number of a chain set to another block of that same chain:
    // a record's head or tail, a link of its chain (but the tail's, which
    // means nothing), the idle head or an idle link.
    bool HitOwnChain(const Layout& lay, Rng& r, std::vector<uint8_t>& b, std::ostringstream& note)
    {
        struct Target {
            std::string name;
            int64_t at;
        };
        struct Chain {
            const std::vector<int32_t>* blocks;
            std::vector<Target> fields;
        };
        std::vector<Chain> chains;
        for (size_t i = 0; i < lay.servers.size(); ++i) {
            const auto& s = lay.servers[i];
            if (s.chain.size() < 2)
                continue;
            const std::string who = "record " + std::to_string(i);
            Chain c{&s.chain, {{who + " head", s.at + 23}, {who + " tail", s.at + 27}}};
            for (size_t k = 0; k + 1 < s.chain.size(); ++k)
                c.fields.push_back({"link of block " + std::to_string(s.chain[k]) + " (" + who + ", place " +
                                        std::to_string(k) + ")",
                                    lay.block(s.chain[k])});
            chains.push_back(c);
        }
        if (lay.idleChain.size() >= 2) {
            Chain c{&lay.idleChain, {{"idle head", 8}}};
            for (int32_t x : lay.idleChain)
                c.fields.push_back({"idle link of block " + std::to_string(x), lay.block(x)});
            chains.push_back(c);
        }
        if (chains.empty())
            return false;
        const Chain& c = r.pick(chains);
        const Target& t = r.pick(c.fields);
        const int32_t v = lay.at32(t.at);
        std::vector<int32_t> values;
        for (int32_t x : *c.blocks)
            if (x != v)
                values.push_back(x);
        if (values.empty())
            return false;
        const int32_t x = r.pick(values);
        wr32(&b[size_t(t.at)], x);
        note << " " << t.name << " " << v << "->" << x << " (a block of its own chain);";
        return true;
    }

    // A record that names blocks, its fields together as records read:
    // emptied with its offsets kept (blocks 0, head and tail -1), all five
    // emptied, or another record's.
    bool HitRecordState(const Layout& lay, Rng& r, std::vector<uint8_t>& b, std::ostringstream& note)
    {
        std::vector<size_t> named;
        for (size_t i = 0; i < lay.servers.size(); ++i)
            if (lay.servers[i].head != -1)
                named.push_back(i);
        if (named.empty())
            return false;
        const size_t i = r.pick(named);
        const int64_t at = lay.servers[i].at;
        const int k = int(r.below(100));
        if (k < 30 && lay.servers.size() > 1) {
            size_t j = size_t(r.below(lay.servers.size() - 1));
            j += j >= i ? 1 : 0;
            std::copy(lay.b.begin() + lay.servers[j].at + 19, lay.b.begin() + lay.servers[j].at + 39,
                      b.begin() + at + 19);
            note << " record " << i << " given the fields of record " << j << ";";
        } else if (k < 65) {
            wr32(&b[size_t(at + 19)], 0);
            wr32(&b[size_t(at + 23)], -1);
            wr32(&b[size_t(at + 27)], -1);
            note << " record " << i << " emptied (0, -1, -1), its offsets kept;";
        } else {
            wr32(&b[size_t(at + 19)], 0);
            wr32(&b[size_t(at + 23)], -1);
            wr32(&b[size_t(at + 27)], -1);
            wr32(&b[size_t(at + 31)], 0);
            wr32(&b[size_t(at + 35)], 0);
            note << " record " << i << " emptied (0, -1, -1, 0, 0);";
        }
        return true;
    }

    // The file's mark (base information bytes 124..127) or a record's
    // (record bytes 13..16): a bit flipped, or zeros.
    void HitMark(const Layout& lay, Rng& r, std::vector<uint8_t>& b, std::ostringstream& note)
    {
        int64_t at = 124;
        std::string name = "file mark";
        if (!lay.servers.empty() && r.pct(50)) {
            const size_t i = size_t(r.below(lay.servers.size()));
            at = lay.servers[i].at + 13;
            name = "mark of record " + std::to_string(i);
        }
        const int32_t v = rd32(&b[size_t(at)]);
        int32_t x = 0;
        if (v == 0 || r.pct(60))
            x = int32_t(uint32_t(v) ^ (1u << r.below(32)));
        wr32(&b[size_t(at)], x);
        note << " " << name << " " << v << "->" << x << ";";
    }

    // Two or three links of the longest chains out of range.
    bool HitLongLinks(const Layout& lay, Rng& r, std::vector<uint8_t>& b, std::ostringstream& note)
    {
        std::vector<std::pair<int32_t, size_t>> links;  // block, record
        for (size_t i = 0; i < lay.servers.size(); ++i)
            for (size_t k = 0; k + 1 < lay.servers[i].chain.size(); ++k)
                links.push_back({lay.servers[i].chain[k], i});
        if (links.empty())
            return false;
        const int n = int(std::min<size_t>(links.size(), size_t(r.range(2, 3))));
        for (int k = 0; k < n; ++k) {
            const size_t j = size_t(r.below(links.size()));
            const auto [blk, rec] = links[j];
            links.erase(links.begin() + ptrdiff_t(j));
            const int64_t out[] = {999999, lay.total, int64_t(lay.total) + 1, int64_t(lay.total) + 7,
                                   INT32_MAX, -2, INT32_MIN, -1000};
            const int32_t x = int32_t(out[r.below(std::size(out))]);
            const int32_t v = lay.at32(lay.block(blk));
            wr32(&b[size_t(lay.block(blk))], x);
            note << " link of block " << blk << " (record " << rec << ") " << v << "->" << x << ";";
        }
        return true;
    }

    // The layout holds exactly the records the model says are pending.
    std::string Agrees(const Layout& lay)
    {
        std::vector<Rec> inFile, inModel;
        for (const auto& s : lay.servers)
            for (const auto& bt : s.batches)
                inFile.insert(inFile.end(), bt.recs.begin(), bt.recs.end());
        for (const auto& q : model_.queues)
            for (const Batch& bt : q)
                for (const Rec& r : recs_of(bt))
                    inModel.push_back(r);
        std::sort(inFile.begin(), inFile.end());
        std::sort(inModel.begin(), inModel.end());
        if (inFile == inModel)
            return "";
        return "BEFORE DAMAGE the file holds" + describe(inFile) + " but the operations left" + describe(inModel);
    }

    // Damage met while the service runs: links ahead of the reader, or a
    // batch's bytes, or both, changed under the open file.
    std::string WhileOpen()
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        if (cf.Init("v", path_.c_str(), sc_.sizeMb, &found) != 0)
            return Fail("Init before the damage failed");
        // Each server by its record's port, as the ops take them (a record
        // for batches no record names comes too, under another address).
        std::vector<SrvInfo*> srv(model_.queues.size(), nullptr);
        for (SrvInfo* s : found) {
            const size_t n = size_t(int(s->nPort) - 5000);
            if (n < srv.size() && srv[n] == nullptr)
                srv[n] = s;
        }
        std::vector<char> buf(1 << 20);
        for (int i = 0; i < sc_.drainFirst; ++i) {
            for (size_t s = 0; s < srv.size(); ++s) {
                auto& q = model_.queues[s];
                if (q.empty())
                    continue;
                if (srv[s] == nullptr)
                    return Fail("undamaged read: no record of server " + std::to_string(s));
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
                // Delivered now: it comes no more.
                for (const Rec& r : got)
                    model_.inFlight.erase(r);
            }
        }
        std::string why;
        Layout lay;
        if (!lay.load(path_, &why))
            return Fail("open file unreadable (" + why + ")");
        if (!Partition(lay).empty())
            return Fail("before the damage:" + Partition(lay));
        Rng r(sc_.damageSeed);
        std::vector<int32_t> links;  // chain blocks past each server's head
        for (const auto& s : lay.servers)
            for (size_t i = 1; i + 1 < s.chain.size(); ++i)
                links.push_back(s.chain[i]);
        std::vector<int64_t> near{0, -1, lay.total, lay.total + 1};
        for (const auto& s : lay.servers)
            near.insert(near.end(), s.chain.begin(), s.chain.end());
        near.insert(near.end(), lay.idleChain.begin(), lay.idleChain.end());
        std::vector<uint8_t> b = lay.b;
        std::ostringstream note;
        const int fields = links.empty() ? 0 : std::max(sc_.fields, sc_.batchBytes ? 0 : 1);
        for (int k = 0; k < fields; ++k) {
            const int32_t blk = r.pick(links);
            const int32_t v = lay.at32(lay.block(blk));
            const int32_t x = int32_t(Draw(r, v, 4, near));
            wr32(&b[size_t(lay.block(blk))], x);
            note << " while open: link of block " << blk << " " << v << "->" << x << ";";
        }
        if (sc_.batchBytes || fields == 0)
            DamageBatch(lay, r, b, note);
        if (b == lay.b) {
            // Nothing there to damage while open: damage the closed file.
            note_ << " nothing to damage while open;";
            cf.Release();
            std::string err = Damage({});
            RepairNotes::all().clear();
            if (err.empty())
                err = OpenAndDrain();
            return err.empty() ? Check() : Fail(err);
        }
        note_ << note.str();
        for (size_t i = 0; i < b.size(); ++i)
            if (b[i] != lay.b[i])
                pwrite_all(path_, int64_t(i), &b[i], 1);
        harm_ = assess({&lay}, b);
        // What the repair reports from here on bears on what the drain delivers.
        RepairNotes::all().clear();
        srv = Handles(found);
        ParkFresh(cf, &srv, true);
        DrainAll(cf, srv);
        cf.Release();
        return Check();
    }

    // ---- the drain, as the service drains ----

    // The file opened as the service opens it, new batches parked (but where
    // a killed drain parked them), every record drained. `drainFrom`: the
    // write count when the drain starts.
    std::string OpenAndDrain(long* drainFrom = nullptr)
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        const int32 rc = cf.Init("v", path_.c_str(), sc_.sizeMb, &found);
        if (rc != 0)
            return "INIT of the damaged file gave " + std::to_string(rc);
        std::vector<SrvInfo*> srv = Handles(found);
        ParkFresh(cf, &srv, !drainKilled_);
        if (drainFrom)
            *drainFrom = WriteCounter::writes();
        DrainAll(cf, srv);
        return "";
    }

    // The handles of the records found; each gets a number of its own (a
    // record's place moves when one before it goes), and the address it
    // had when opened is kept.
    std::vector<SrvInfo*> Handles(const std::list<SrvInfo*>& found)
    {
        ids_.clear();
        std::vector<SrvInfo*> srv(found.begin(), found.end());
        for (SrvInfo* s : srv)
            Opened(s);
        return srv;
    }
    void Opened(SrvInfo* s)
    {
        const int id = idBase_ + int(ids_.size());
        ids_[s] = id;
        records_[id] = {addr_of(s), {s->nBlockNo, s->nOrderInBlock}};
        const Addr a = addr_of(s);
        Emit({'K', id, a.v4, int32_t(a.ip), a.port, s->nBlockNo, s->nOrderInBlock});
    }

    // The record the service uses after the reopening; new batches to it
    // when `park`.
    void ParkFresh(CCacheFile& cf, std::vector<SrvInfo*>* srv, bool park)
    {
        if (sc_.fresh <= 0)
            return;
        SrvHandle s = nullptr;
        if (cf.SaveSrvInfo(0x7F000001, 5000, &s) != 0) {
            Error("SaveSrvInfo after the reopening failed");
            return;
        }
        if (ids_.count(s) == 0) {
            srv->push_back(s);
            Opened(s);
        }
        const int id = ids_[s];
        freshRecs_.insert(id);
        Emit({'R', id});
        // A record opened without an address takes this one: it no longer
        // tells whose batches it holds.
        if (records_[id].addr.none()) {
            ambiguous_.insert(server_addr(0));
            Emit({'A'});
        }
        for (int i = 0; park && i < sc_.fresh; ++i) {
            const Batch bt{kFreshServer, model_.take(kFreshServer), 0, 1 + 37 * i};
            const std::vector<char> data = Bytes(bt);
            if (cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size())) != 0) {
                Error("a new batch could not be parked after the reopening");
                break;
            }
            fresh_.push_back(bt);
            Emit({'F', bt.seq, bt.count});
        }
    }

    // The block size the file says (it never changes).
    int64_t BlockSize() const
    {
        uint8_t b[4] = {};
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (pread(fd, b, 4, 0) != 4)
                memset(b, 0, 4);
            close(fd);
        }
        return rd32(b);
    }

    void DrainAll(CCacheFile& cf, const std::vector<SrvInfo*>& srv)
    {
        std::vector<char> buf(1 << 20);
        const int64_t bs = BlockSize();
        for (SrvInfo* s : srv) {
            const int id = ids_[s];
            for (int steps = 0; cf.HasRecord(s); ++steps) {
                if (steps > 200000) {
                    Error("draining record " + Record(id) + " does not end");
                    break;
                }
                // Where the batch's length lies (the repair notes spans by it).
                const int64_t at = 128 + int64_t(s->nHeadNo) * bs + s->nReadOffset;
                int32 len = int32(buf.size());
                const int32 rc = cf.ReadCurRecord(s, buf.data(), &len);
                int32 count = 0;
                if (rc != 0 || !CheckBatch(buf.data(), len, &count)) {
                    const int32 src = cf.SalvageSrv(s);
                    if (src != 0) {
                        Error("SALVAGE of record " + Record(id) + " gave " + std::to_string(src) + " (read gave " +
                              std::to_string(rc) + ")");
                        break;
                    }
                    continue;
                }
                Delivery d;
                d.rec = id;
                d.at = at;
                if (!parse_batch(buf.data(), len, &d.recs)) {
                    d.garbled = true;
                    d.bytes.assign(buf.begin(), buf.begin() + len);
                }
                log_.push_back(d);
                std::vector<int32_t> w{'D', id, int32_t(uint64_t(at)), int32_t(uint64_t(at) >> 32), d.garbled,
                                       int32_t(d.garbled ? d.bytes.size() : d.recs.size())};
                for (const Rec& r : d.recs)
                    w.insert(w.end(), {r.server, r.seq, r.idx});
                Emit(w, d.bytes);
                if (cf.DelCurRecord(s) != 0) {
                    Error("delete on record " + Record(id) + " failed");
                    break;
                }
                log_.back().deleted = true;
                Emit({'X'});
            }
        }
    }

    void Error(const std::string& what)
    {
        errors_.push_back(what);
        Emit({'E', int32_t(what.size())}, std::vector<uint8_t>(what.begin(), what.end()));
    }

    // What a drain that may be killed did, as it goes, in a file its parent
    // reads: words, then the bytes of a garbled batch or an error's text.
    void Emit(const std::vector<int32_t>& words, const std::vector<uint8_t>& bytes = {})
    {
        if (logFd_ < 0)
            return;
        write_all(logFd_, words.data(), words.size() * 4);
        write_all(logFd_, bytes.data(), bytes.size());
    }

    void ReadLog(const std::string& path)
    {
        std::vector<uint8_t> b;
        read_all(path, &b);
        size_t at = 0;
        auto words = [&](std::initializer_list<int32_t*> out) {
            for (int32_t* v : out) {
                if (at + 4 > b.size())
                    return false;
                *v = rd32(&b[at]);
                at += 4;
            }
            return true;
        };
        auto bytes = [&](int32_t n, std::vector<uint8_t>* out) {
            if (n < 0 || at + size_t(n) > b.size())
                return false;
            out->assign(b.begin() + at, b.begin() + at + n);
            at += size_t(n);
            return true;
        };
        int32_t kind = 0, id = 0, n = 0, v4 = 0, ip = 0, port = 0, blk = 0, ord = 0, garbled = 0, lo = 0, hi = 0,
                lenLo = 0, lenHi = 0, note = 0;
        for (bool ok = true; ok && words({&kind});) {
            if (kind == 'K') {
                ok = words({&id, &v4, &ip, &port, &blk, &ord});
                records_[id] = {Addr{v4, uint32_t(ip), port}, {blk, ord}};
            } else if (kind == 'R') {
                ok = words({&id});
                freshRecs_.insert(id);
            } else if (kind == 'A') {
                ambiguous_.insert(server_addr(0));
            } else if (kind == 'F') {
                Batch bt{kFreshServer, 0, 0, 0};
                ok = words({&bt.seq, &bt.count});
                fresh_.push_back(bt);
                model_.saw(kFreshServer, bt.seq);
            } else if (kind == 'N') {
                ok = words({&note, &lo, &hi, &lenLo, &lenHi});
                if (ok)
                    RepairNotes::all().push_back({char(note), int64_t(uint64_t(uint32_t(lo)) | uint64_t(uint32_t(hi)) << 32),
                                                  int64_t(uint64_t(uint32_t(lenLo)) | uint64_t(uint32_t(lenHi)) << 32)});
            } else if (kind == 'D') {
                Delivery d;
                ok = words({&d.rec, &lo, &hi, &garbled, &n});
                d.at = int64_t(uint64_t(uint32_t(lo)) | uint64_t(uint32_t(hi)) << 32);
                d.garbled = garbled != 0;
                if (ok && d.garbled)
                    ok = bytes(n, &d.bytes);
                for (int32_t i = 0; ok && !d.garbled && i < n; ++i) {
                    Rec r{};
                    ok = words({&r.server, &r.seq, &r.idx});
                    d.recs.push_back(r);
                }
                if (ok)
                    log_.push_back(d);
            } else if (kind == 'X') {
                if (!log_.empty())
                    log_.back().deleted = true;
            } else if (kind == 'E') {
                std::vector<uint8_t> text;
                ok = words({&n}) && bytes(n, &text);
                errors_.push_back(std::string(text.begin(), text.end()));
            } else {
                ok = false;
            }
        }
        if (!log_.empty() && !log_.back().deleted)
            inFlightDelivery_ = int(log_.size()) - 1;
    }

    // ---- the check ----

    std::string Check()
    {
        std::ostringstream bad;
        for (const std::string& e : errors_)
            bad << " DRAIN: " << e << ";";
        // What the repair reported: spans it delivered on doubt, joins of
        // pieces whose order the data cannot tell. With no damage the
        // bookkeeping is sound: doubt excuses nothing there but what a kill
        // or a failed park left (the caller parked it again).
        std::vector<std::pair<int64_t, int64_t>> doubt;
        std::set<int64_t> joins;
        for (const RepairNotes::Note& n : RepairNotes::all()) {
            if (n.kind == 'D')
                doubt.push_back({n.at, n.len});
            else if (n.kind == 'J')
                joins.insert(n.at);
        }
        const bool doubtExcuses =
            sc_.hit != Scenario::NoDamage || killedOp_ >= 0 || (sc_.errorOp >= 0 && errorCode_ != 0);
        auto onDoubt = [&](const Delivery& d) {
            for (const auto& [at, len] : doubt)
                if (doubtExcuses && d.at >= at && d.at < at + len)
                    return true;
            return false;
        };
        // Arrivals, and those that come again with an excuse: the delivery
        // whose deletion a drain's kill cut short, a batch the repair
        // delivered on doubt.
        std::map<Rec, int> got, inCutDeletion, inDoubt;
        for (size_t i = 0; i < log_.size(); ++i) {
            const bool doubted = onDoubt(log_[i]);
            for (const Rec& r : log_[i].recs) {
                ++got[r];
                if (int(i) == inFlightDelivery_)
                    inCutDeletion[r] = 1;
                if (doubted)
                    ++inDoubt[r];
            }
        }
        // Where each record must arrive (pending), may arrive or lack (the
        // park a kill cut short, a damaged batch), or was delivered before.
        std::set<Rec> pending, mayLack;
        for (const auto& q : model_.queues)
            for (const Batch& bt : q)
                for (const Rec& r : recs_of(bt))
                    pending.insert(r);
        for (const Batch& bt : fresh_)
            for (const Rec& r : recs_of(bt))
                pending.insert(r);
        for (const Rec& r : model_.inFlight.all()) {
            pending.erase(r);
            mayLack.insert(r);
        }
        for (const auto& [key, hurt] : harm_.batches)
            for (const Rec& r : hurt.recs)
                if (pending.count(r) > 0)
                    mayLack.insert(r);
        // The version of a batch damaged in the state the repair found,
        // delivered as it is: the data cannot tell (a value's bit), and the
        // other version is what a kill left. Its records may lack.
        std::set<size_t> deliveredPartly;
        for (size_t i = 0; i < log_.size(); ++i)
            for (const auto& [key, hurt] : harm_.partly)
                if (log_[i].garbled && !log_[i].bytes.empty() &&
                    std::search(hurt.bytes.begin(), hurt.bytes.end(), log_[i].bytes.begin(), log_[i].bytes.end()) !=
                        hurt.bytes.end()) {
                    deliveredPartly.insert(i);
                    for (const Rec& r : hurt.recs)
                        if (pending.count(r) > 0)
                            mayLack.insert(r);
                }
        std::vector<Rec> lost, twice, stale, unknown;
        int byCut = 0, byDeletion = 0, byDoubt = 0;
        for (const Rec& r : pending)
            if (got.count(r) == 0 && mayLack.count(r) == 0)
                lost.push_back(r);
        for (const auto& [r, n] : got) {
            const bool before = model_.delivered.count(r) > 0;
            if (!before && pending.count(r) == 0 && mayLack.count(r) == 0) {
                unknown.push_back(r);
                continue;
            }
            // Once for what was not delivered before; more only with an
            // excuse: the cut operation's batch (a drain's, or a replace's
            // delivered first record and its other records), the delivery
            // whose deletion a drain's kill cut short, doubt.
            int extra = n - (before ? 0 : 1);
            if (extra <= 0)
                continue;
            const int cut = (before && model_.inFlight.count(r) > 0) || model_.again.count(r) > 0 ? 1 : 0;
            const int c = std::min(extra, cut);
            extra -= c;
            const int k = std::min(extra, inCutDeletion.count(r) ? inCutDeletion.at(r) : 0);
            extra -= k;
            const int d = std::min(extra, inDoubt.count(r) ? inDoubt.at(r) : 0);
            extra -= d;
            if (extra > 0) {
                (before ? stale : twice).push_back(r);
            } else {
                byCut += c;
                byDeletion += k;
                byDoubt += d;
            }
        }
        if (!lost.empty())
            bad << " LOST " << lost.size() << " intact records:" << describe(lost) << ";";
        if (!twice.empty())
            bad << " REPEATED " << twice.size() << " pending records delivered twice:" << describe(twice) << ";";
        if (!stale.empty())
            bad << " REPEATED " << stale.size() << " records delivered before came again:" << describe(stale) << ";";
        if (!unknown.empty())
            bad << " PHANTOM " << unknown.size() << " records never parked arrived:" << describe(unknown) << ";";

        // Garbled batches: each a piece of a damaged batch's bytes, no piece
        // twice but the one whose deletion a drain's kill cut short and one
        // the repair delivered on doubt. (Not the park a kill tore: that
        // arrives whole or not at all.)
        std::map<std::pair<int, int>, std::vector<std::pair<size_t, size_t>>> claimed;  // pieces taken
        std::map<int, std::set<int>> servedBy;  // record -> servers
        int unexplained = 0;
        std::string firstUnexplained;
        std::vector<uint8_t> again;  // the garbled batch that may come once more
        for (size_t i = 0; i < log_.size(); ++i) {
            const Delivery& d = log_[i];
            for (const Rec& r : d.recs)
                servedBy[d.rec].insert(r.server);
            if (!d.garbled || deliveredPartly.count(i) > 0)
                continue;
            if (int(i) == inFlightDelivery_) {
                again = d.bytes;
            } else if (!again.empty() && d.bytes == again) {
                again.clear();
                ++byDeletion;
                continue;
            }
            const bool doubted = onDoubt(d);
            bool matched = false;
            for (auto it = harm_.batches.begin(); it != harm_.batches.end() && !matched; ++it) {
                const auto& bytes = it->second.bytes;
                auto& taken = claimed[it->first];
                for (auto at = bytes.begin(); !matched; ++at) {
                    at = std::search(at, bytes.end(), d.bytes.begin(), d.bytes.end());
                    if (at == bytes.end())
                        break;
                    const size_t from = size_t(at - bytes.begin()), to = from + d.bytes.size();
                    const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const std::pair<size_t, size_t>& t) {
                        return from < t.second && t.first < to;
                    });
                    if (!overlaps || doubted) {
                        if (overlaps)
                            ++byDoubt;
                        taken.push_back({from, to});
                        servedBy[d.rec].insert(it->first.first);
                        matched = true;
                    }
                }
            }
            if (!matched && unexplained++ == 0)
                firstUnexplained = std::to_string(d.bytes.size()) + " bytes under record " + Record(d.rec);
        }
        if (unexplained > 0)
            bad << " GARBLED " << unexplained << " batches delivered that are no damaged batch's bytes (first: "
                << firstUnexplained << ");";

        // A damaged batch that lost records, and whose bytes were not all
        // delivered garbled: a copy aside holds its bytes; but for one that
        // reads as zeros throughout, as a delivered batch's tail does
        // (nothing to copy).
        for (const auto& [key, hurt] : harm_.batches) {
            if (std::all_of(hurt.bytes.begin(), hurt.bytes.end(), [](uint8_t b) { return b == 0; }))
                continue;
            std::vector<Rec> missing;
            for (const Rec& r : hurt.recs)
                if (pending.count(r) > 0 && got.count(r) == 0)
                    missing.push_back(r);
            if (missing.empty() || Covered(claimed[key], 4, hurt.bytes.size()) || CopyHolds(hurt))
                continue;
            bad << " NO COPY: damaged batch s" << key.first << "/" << key.second << " lost " << missing.size()
                << " records" << (claimed[key].empty() ? "" : " (a piece of it delivered garbled)")
                << " and no copy aside holds its bytes;";
        }

        // Whose batches each record delivered.
        for (const auto& [id, servers] : servedBy) {
            std::set<int> others = servers;
            if (freshRecs_.count(id) > 0)
                others.erase(kFreshServer);
            const int own = Owner(id);
            if (own >= 0) {
                others.erase(own);
                if (!others.empty())
                    bad << " CROSS-SERVER: record " << Record(id) << " (address intact, server " << own
                        << ") delivered batches of server(s)" << List(others) << ";";
            } else if (others.size() > 1 && NamelessOpenedWith(id, servedBy)) {
                // (Where the records are lost, the one rebuilt from the
                // blocks keeps every batch no record names: the service
                // drains one record. A drain's kill opens the file again:
                // its records are counted apart.)
                bad << " CROSS-SERVER: record " << Record(id) << " (address damaged or none) delivered batches of "
                    << others.size() << " servers:" << List(others) << ";";
            }
        }

        // Order within each record, damaged or not: each server's batches
        // as they were parked. A record whose address is intact is the same
        // record across the openings; a join of unknown order the repair
        // noted starts its check afresh. What comes again is counted above.
        std::map<std::pair<std::string, int>, Rec> last;
        std::set<Rec> seen;
        std::set<std::pair<std::string, int>> outOfOrder;
        for (const Delivery& d : log_) {
            const int own = Owner(d.rec);
            const std::string rec = own >= 0 ? "server " + std::to_string(own) : "record " + std::to_string(d.rec);
            if (joins.count(d.at) > 0)
                for (auto it = last.begin(); it != last.end();)
                    it = it->first.first == rec ? last.erase(it) : std::next(it);
            for (const Rec& r : d.recs) {
                if (!seen.insert(r).second || model_.delivered.count(r) > 0 ||
                    (pending.count(r) == 0 && mayLack.count(r) == 0))
                    continue;
                const auto key = std::make_pair(rec, r.server);
                const auto it = last.find(key);
                if (it != last.end() && !(it->second < r) && outOfOrder.insert(key).second)
                    bad << " ORDER: record " << Record(d.rec) << " delivered s" << r.server << "/" << r.seq << "["
                        << r.idx << "] after s" << r.server << "/" << it->second.seq << "[" << it->second.idx << "];";
                last[key] = r;
            }
        }

        Layout after;
        std::string why;
        if (!after.load(path_, &why))
            bad << " UNSOUND: the repaired file reads wrong (" << why << ");";
        else
            bad << Partition(after);

        // The excuses used, by reason, and the notes (in the description).
        std::ostringstream ex;
        if (byCut + byDeletion + byDoubt > 0)
            ex << " excused repeats: " << byCut << " of the cut operation, " << byDeletion
               << " of the cut deletion, " << byDoubt << " on doubt;";
        size_t ds = 0;
        for (const RepairNotes::Note& n : RepairNotes::all())
            ds += n.kind == 'D';
        if (!RepairNotes::all().empty())
            ex << " repair notes: " << ds << " delivered on doubt, " << RepairNotes::all().size() - ds << " joins;";
        excused_ = ex.str();
        if (getenv("QD_DAMAGE_TRACE"))
            Trace();
        const std::string out = bad.str();
        return out.empty() ? "" : Fail(out);
    }

    // Whether the pieces [from, to) cover every byte of [lo, hi).
    static bool Covered(std::vector<std::pair<size_t, size_t>> pieces, size_t lo, size_t hi)
    {
        std::sort(pieces.begin(), pieces.end());
        for (const auto& [from, to] : pieces) {
            if (from > lo)
                break;
            lo = std::max(lo, to);
        }
        return lo >= hi;
    }

    // What the drains delivered and what the damage hit, to stderr.
    void Trace() const
    {
        std::ostringstream o;
        o << Describe() << "\n";
        auto ops = [&](const char* who, const std::vector<Op>& list) {
            o << "  " << who << ":";
            for (const Op& op : list)
                o << " " << (op.kind == Op::Park ? "park" : op.kind == Op::Drain ? "drain" : "replace") << "(s"
                  << op.server << (op.kind == Op::Park ? "," + std::to_string(op.count) : "") << ")";
            o << "\n";
        };
        ops(sc_.earlier == Scenario::EarlierFile ? "ops (the earlier build)" : "ops", sc_.ops);
        if (!sc_.earlierOps.empty())
            ops("the earlier build's ops", sc_.earlierOps);
        for (const auto& [key, hurt] : harm_.batches) {
            o << "  damaged batch s" << key.first << "/" << key.second << " (" << hurt.recs.size() << " records)\n";
        }
        for (const Addr& a : harm_.addrs)
            o << "  damaged address " << a.text() << "\n";
        for (int s : harm_.shaken)
            o << "  record or links of server " << s << " damaged\n";
        for (const RepairNotes::Note& n : RepairNotes::all())
            o << "  note " << n.kind << " at " << n.at << " (" << n.len << " bytes)\n";
        for (const Delivery& d : log_)
            o << "  " << Record(d.rec) << " at " << d.at << ":"
              << (d.garbled ? " garbled, " + std::to_string(d.bytes.size()) + " bytes" : describe(d.recs))
              << (d.deleted ? "" : " (deletion cut short)") << "\n";
        fputs(o.str().c_str(), stderr);
    }

    // The server whose batches a record may deliver, or -1 when its address
    // was damaged, rebuilt as none, or changed: then any one server's.
    int Owner(int id) const
    {
        const auto it = records_.find(id);
        if (it == records_.end())
            return -1;
        const Addr a = it->second.addr;
        if (a.none() || harm_.addrs.count(a) > 0 || harm_.twins.count(a) > 0 || ambiguous_.count(a) > 0)
            return -1;
        for (int s = 0; s < sc_.servers; ++s)
            if (!(a < server_addr(s)) && !(server_addr(s) < a))
                return s;
        return -1;
    }

    // Whether another record whose address is damaged or none delivered in
    // the same opening of the file as id.
    bool NamelessOpenedWith(int id, const std::map<int, std::set<int>>& servedBy) const
    {
        for (const auto& entry : servedBy)
            if (entry.first != id && (entry.first >= 1000) == (id >= 1000) && Owner(entry.first) < 0)
                return true;
        return false;
    }

    std::string Record(int id) const
    {
        const auto it = records_.find(id);
        if (it == records_.end())
            return "?";
        return it->second.addr.text() + " (block " + std::to_string(it->second.slot.first) + " #" +
               std::to_string(it->second.slot.second) + (id >= 1000 ? ", after the drain's kill" : "") + ")";
    }
    static std::string List(const std::set<int>& s)
    {
        std::string out;
        for (int x : s)
            out += " " + std::to_string(x);
        return out;
    }

    // A copy aside holds the damaged batch's bytes where the file held them.
    bool CopyHolds(const Harm::Hurt& hurt)
    {
        for (const std::string& c : Beside(true)) {
            const int fd = open(c.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            size_t k = 0;
            bool all = true;
            for (const auto& sp : hurt.spans) {
                std::vector<uint8_t> got(size_t(sp.second));
                all = all && pread(fd, got.data(), got.size(), off_t(sp.first)) == ssize_t(got.size()) &&
                      std::equal(got.begin(), got.end(), hurt.bytes.begin() + ptrdiff_t(k));
                k += got.size();
            }
            close(fd);
            if (all)
                return true;
        }
        return false;
    }

    // "" when every block lies in exactly one chain.
    static std::string Partition(const Layout& f)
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
        std::vector<int32_t> none, several;
        for (int32_t x = 0; x < f.total; ++x)
            (uses[x] == 0 ? none : several).push_back(x);
        several.erase(std::remove_if(several.begin(), several.end(), [&](int32_t x) { return uses[x] == 1; }),
                      several.end());
        std::ostringstream o;
        if (!none.empty())
            o << " PARTITION: " << none.size() << " blocks in no chain (first " << none.front() << ");";
        if (!several.empty())
            o << " PARTITION: " << several.size() << " blocks in two chains or more (first " << several.front() << ");";
        return o.str();
    }

    const Scenario sc_;
    std::string dir_, path_;
    Model model_;
    int killedOp_ = -1;
    const std::vector<Op>* killedList_ = nullptr;  // the ops the kill fell in
    long errorWrite_ = 0;    // the write of the failing park that fails
    int32 errorCode_ = 0;    // what its first try gave
    long errorFailed_ = 0;   // writes that failed in it
    std::string excused_;    // the excuses the check used, and the repair's notes
    Harm harm_;
    std::vector<Batch> fresh_;
    std::vector<Delivery> log_;
    std::vector<std::string> errors_;
    struct Opening {
        Addr addr;                         // its address when opened
        std::pair<int32_t, int32_t> slot;  // its block and place there
    };
    std::map<int, Opening> records_;  // every record opened, by number
    std::map<SrvInfo*, int> ids_;     // the numbers of the handles open now
    int idBase_ = 0;                  // 1000 once a drain was killed: another opening
    std::set<int> freshRecs_;         // records the new batches went to
    std::set<Addr> ambiguous_;        // addresses a record opened without one took
    bool drainKilled_ = false;
    int inFlightDelivery_ = -1;  // the delivery whose deletion a drain's kill cut short
    int logFd_ = -1;
    std::ostringstream note_;
};

}  // namespace dmgen

#endif
