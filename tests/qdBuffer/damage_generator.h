// A generator of cache-file damage and the rule every repair must keep.
//
// A scenario parks batches for one or several servers (batches shorter and
// longer than a block, 4 KiB or 4 MiB blocks), drains and partly delivers
// some of them, may kill the process at one of those writes (the sector of
// that write may be left torn: half old and half new, or zeros), then
// damages the file: one field or two (each field's whole range, special
// values, single bit flips, and values that agree with other fields:
// offsets at batch boundaries and inside batches, links to blocks of every
// chain), the bytes of one batch, or a field and a batch at once; with the
// file closed or while it is open and being drained. The file is opened
// again (the start-up repair may be killed at one of its writes, and the
// file opened once more), a few new batches are parked, and every server is
// drained as the service drains (a batch that cannot be read or is not sound
// goes to the salvage); that drain too may be killed at one of its writes,
// and the file opened and drained once more.
//
// The rule checked, per server and per record:
//   - every record parked and not yet delivered arrives exactly once, but
//     (a) those of a batch whose own bytes were damaged: such a batch may
//     arrive garbled, or be lost, and then a copy aside holds its bytes; and
//     (b) those of the operation a kill cut short, which may come once more
//     (or, for a park, not at all, or, its write torn, as parked up to the
//     tear and zeros after it); of a partial delivery cut short the
//     batch and those whose bytes it rewrites (beginning within a block of
//     its end), none of which may be lost;
//   - nothing delivered before comes again, nothing arrives garbled but a
//     damaged batch;
//   - a record whose address is intact delivers only its own server's
//     batches, one whose address was damaged (or rebuilt as none) those of
//     one server;
//   - where a server's record and links are intact its records arrive in the
//     order they were parked;
//   - afterwards every block lies in exactly one chain and new batches flow.
// What was damaged is told from the bytes: an item is damaged when its bytes
// differ from every state the operations (and a kill) could have left.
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
// the batch it was parked in, an int32 value derived from all three.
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
        const int server = rd32(e) - 1;
        const int seq = rd32(e + 6);
        const int idx = e[10] | e[11] << 8;
        if (e[4] != 16 || e[5] != 0 || e[12] != 192 || e[13] != 0 || server < 0 || server > kFreshServer ||
            rd32(e + 14) != 2 || rd32(e + 18) != rec_value(server, seq, idx))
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
        auto bytes = [&](int64_t p, int64_t n) {
            std::vector<uint8_t> out;
            for (const auto& sp : spans(p, n))
                out.insert(out.end(), b.begin() + sp.first, b.begin() + sp.first + sp.second);
            return out;
        };
        auto ours = [&](int64_t q) {  // a batch of ours begins at q
            if (q + 4 > length)
                return false;
            const int32_t len = rd32(bytes(q, 4).data());
            std::vector<Rec> recs;
            return len > 0 && len <= (1 << 20) && q + 4 + len <= length &&
                   parse_batch(reinterpret_cast<const char*>(bytes(q + 4, len).data()), len, &recs);
        };
        int64_t p = 0;
        if (length >= 4 && rd32(bytes(0, 4).data()) == 0) {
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
            const int32_t len = rd32(bytes(p, 4).data());
            if (len < 1 || len > (1 << 20) || p + 4 + len > length) {
                *why = "batch length";
                return false;
            }
            Batch bt;
            bt.spans = spans(p, 4 + int64_t(len));
            const std::vector<uint8_t> body = bytes(p + 4, len);
            if (!parse_batch(reinterpret_cast<const char*>(body.data()), len, &bt.recs))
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

// A scenario of the fuzz target: the seed's, kept small (one server, 4 KiB
// blocks, a few ops, no kill before the damage nor while draining) so that
// each input runs in milliseconds.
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

struct Model {
    std::vector<std::deque<Batch>> queues;
    std::set<Rec> delivered;
    int nextSeq = 1;
    // The operation a kill cut short: its records may be there or not, and
    // may come again.
    std::set<Rec> inFlight;
    // Pending records that operation wrote anew: they must arrive, and may
    // arrive twice.
    std::set<Rec> rewritten;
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
    }
    static void stop() { g_pfnCacheFileBeforeWrite = nullptr; }
};

// One batch a drain delivered, and the record it came from.
struct Delivery {
    int rec = -1;  // the record it came from (Run::records_)
    bool garbled = false;
    std::vector<Rec> recs;
    std::vector<uint8_t> bytes;  // a garbled batch's bytes
    bool deleted = false;        // its deletion returned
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
        std::vector<std::vector<uint8_t>> refs;
        if (sc_.killAt >= 0) {
            const std::string err = KilledOps(&refs);
            if (!err.empty())
                return Fail(err);
        } else {
            const std::string err = Ops(&model_, nullptr, nullptr);
            if (!err.empty())
                return Fail("undamaged run: " + err);
        }
        if (sc_.whileOpen)
            return WhileOpen();
        const std::string err = Damage(refs);
        if (!err.empty())
            return Fail(err);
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
        o << "seed " << sc_.seed << ": " << sc_.servers << " server(s), SizeMb " << sc_.sizeMb << ", "
          << sc_.ops.size() << " ops";
        if (killedOp_ >= 0 && size_t(killedOp_) < sc_.ops.size())
            o << ", killed in op " << killedOp_ << " of " << sc_.ops.size() << " ("
              << (sc_.ops[size_t(killedOp_)].kind == Op::Park ? "park" : sc_.ops[size_t(killedOp_)].kind == Op::Drain
                                                                                 ? "drain"
                                                                                 : "partial delivery")
              << ")";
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

    // The ops on the file as it is; `ends` gets the write count at each op's
    // end, `states` the model after it.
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

    // The ops killed at a write (torn, maybe); `refs` gets the states the
    // kill may have left.
    std::string KilledOps(std::vector<std::vector<uint8_t>>* refs)
    {
        // The ops once, counting writes, on a copy: where the kill falls.
        std::vector<uint8_t> start;
        if (!read_all(path_, &start))
            return "read the first file";
        Model dry = model_;
        std::vector<long> ends;
        std::vector<Model> states;
        WriteCounter::start(0);
        const std::string err = Ops(&dry, &ends, &states);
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
            Ops(&m, nullptr, nullptr);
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
        if (cut < sc_.ops.size())
            Uncertain(sc_.ops[cut]);
        killedOp_ = int(cut);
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

    // `got` is the batch of the park a kill tore: as parked up to a point,
    // zeros after it.
    bool TornPark(const std::vector<uint8_t>& got) const
    {
        if (tornPark_.empty() || got.size() != tornPark_.size())
            return false;
        size_t i = 0;
        while (i < got.size() && got[i] == uint8_t(tornPark_[i]))
            ++i;
        return std::all_of(got.begin() + long(i), got.end(), [](uint8_t v) { return v == 0; });
    }

    void Uncertain(const Op& op)
    {
        auto& q = model_.queues[size_t(op.server)];
        if (op.kind == Op::Park) {
            // The batch the kill cut short may be there, whole, or, its
            // write torn, as far as the tear.
            const Batch bt{op.server, model_.nextSeq++, 0, op.count};
            for (const Rec& r : recs_of(bt))
                model_.inFlight.insert(r);
            if (sc_.torn)
                tornPark_ = make_batch(bt.server, bt.seq, 0, bt.count);
        } else if (!q.empty()) {
            if (op.kind == Op::Drain || q.front().count < 2) {
                // Delivered, perhaps not deleted: it may come again.
                for (const Rec& r : recs_of(q.front())) {
                    model_.inFlight.insert(r);
                    model_.delivered.insert(r);
                }
                q.pop_front();
            } else {
                // Its first record delivered, the rest not. The replace
                // writes the rest and what follows it in the block it ends
                // in anew, then frees the old blocks: cut short between the
                // two, both versions are on the disk, and where damage then
                // takes the bookkeeping with it both may arrive. So the
                // batch, and the batches that begin within a block of its
                // end, may come once more; none may be lost.
                const Rec first = recs_of(q.front()).front();
                model_.inFlight.insert(first);
                model_.delivered.insert(first);
                const int64_t block = sc_.sizeMb < 40 ? 4096 : 4194304;
                int64_t after = 0;
                for (size_t i = 0; i < q.size() && (i == 0 || after < block); ++i) {
                    for (const Rec& r : recs_of(q[i]))
                        if (!(r == first))
                            model_.rewritten.insert(r);
                    if (i > 0)
                        after += 4 + 2 + int64_t(q[i].count) * kEntry;
                }
                q.front().first += 1;
                q.front().count -= 1;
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
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::ostringstream note;
            b = start;
            std::set<int64_t> used;
            for (int k = 0; k < sc_.fields; ++k)
                DamageField(kinds, r, b, used, note);
            if (sc_.batchBytes && !DamageBatch(lay, r, b, note) && sc_.fields == 0)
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
            if (err.empty())
                err = OpenAndDrain();
            return err.empty() ? Check() : Fail(err);
        }
        note_ << note.str();
        for (size_t i = 0; i < b.size(); ++i)
            if (b[i] != lay.b[i])
                pwrite_all(path_, int64_t(i), &b[i], 1);
        harm_ = assess({&lay}, b);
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
            const Batch bt{kFreshServer, model_.nextSeq++, 0, 1 + 37 * i};
            const std::vector<char> data = make_batch(bt.server, bt.seq, 0, bt.count);
            if (cf.SaveRecord(s, const_cast<char*>(data.data()), int32(data.size())) != 0) {
                Error("a new batch could not be parked after the reopening");
                break;
            }
            fresh_.push_back(bt);
            Emit({'F', bt.seq, bt.count});
        }
    }

    void DrainAll(CCacheFile& cf, const std::vector<SrvInfo*>& srv)
    {
        std::vector<char> buf(1 << 20);
        for (SrvInfo* s : srv) {
            const int id = ids_[s];
            for (int steps = 0; cf.HasRecord(s); ++steps) {
                if (steps > 200000) {
                    Error("draining record " + Record(id) + " does not end");
                    break;
                }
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
                if (!parse_batch(buf.data(), len, &d.recs)) {
                    d.garbled = true;
                    d.bytes.assign(buf.begin(), buf.begin() + len);
                }
                log_.push_back(d);
                std::vector<int32_t> w{'D', id, d.garbled, int32_t(d.garbled ? d.bytes.size() : d.recs.size())};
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
        int32_t kind = 0, id = 0, n = 0, v4 = 0, ip = 0, port = 0, blk = 0, ord = 0, garbled = 0;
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
                model_.nextSeq = std::max(model_.nextSeq, bt.seq + 1);
            } else if (kind == 'D') {
                Delivery d;
                ok = words({&d.rec, &garbled, &n});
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
        if (getenv("QD_DAMAGE_TRACE"))
            Trace();
        std::ostringstream bad;
        for (const std::string& e : errors_)
            bad << " DRAIN: " << e << ";";
        // Arrivals; arrivals allowed once more. Each kill allows its own: a
        // replace cut short may leave both versions, and the drain's kill may
        // then cut short the deletion of either.
        std::map<Rec, int> got, once;
        for (size_t i = 0; i < log_.size(); ++i)
            for (const Rec& r : log_[i].recs) {
                ++got[r];
                if (int(i) == inFlightDelivery_)
                    once[r] = 1;
            }
        for (const Rec& r : model_.rewritten)
            ++once[r];
        // Where each record must arrive once, may arrive once (the kill's
        // operation, a damaged batch), or must not arrive.
        std::set<Rec> pending, mayLack;
        for (const auto& q : model_.queues)
            for (const Batch& bt : q)
                for (const Rec& r : recs_of(bt))
                    pending.insert(r);
        for (const Batch& bt : fresh_)
            for (const Rec& r : recs_of(bt))
                pending.insert(r);
        for (const Rec& r : model_.inFlight) {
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
        for (const Rec& r : pending) {
            const int n = got.count(r) ? got[r] : 0;
            if (n == 0 && mayLack.count(r) == 0)
                lost.push_back(r);
            if (n > 1 + once[r])
                twice.push_back(r);
        }
        for (const Rec& r : mayLack)
            if (pending.count(r) == 0 && got.count(r) && got[r] > 1 + once[r])
                stale.push_back(r);
        for (const auto& [r, n] : got) {
            if (pending.count(r) > 0 || mayLack.count(r) > 0)
                continue;
            (model_.delivered.count(r) > 0 ? stale : unknown).push_back(r);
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
        // twice (but the one whose deletion a drain's kill cut short).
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
            if (int(i) == inFlightDelivery_)
                again = d.bytes;
            else if (!again.empty() && d.bytes == again) {
                again.clear();
                continue;
            }
            // The park the kill tore, once: its bytes up to the tear, zeros
            // (freed bytes) after it; the data cannot tell a value of 0.
            if (TornPark(d.bytes)) {
                tornPark_.clear();
                continue;
            }
            bool matched = false;
            for (auto it = harm_.batches.begin(); it != harm_.batches.end() && !matched; ++it) {
                const auto& bytes = it->second.bytes;
                auto& taken = claimed[it->first];
                for (auto at = bytes.begin(); !matched; ++at) {
                    at = std::search(at, bytes.end(), d.bytes.begin(), d.bytes.end());
                    if (at == bytes.end())
                        break;
                    const size_t from = size_t(at - bytes.begin()), to = from + d.bytes.size();
                    if (std::none_of(taken.begin(), taken.end(),
                                     [&](const std::pair<size_t, size_t>& t) { return from < t.second && t.first < to; })) {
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

        // A damaged batch that lost records: garbled, or its bytes in a copy
        // aside; but for one that reads as zeros throughout, as a delivered
        // batch does (nothing to copy).
        for (const auto& [key, hurt] : harm_.batches) {
            if (std::all_of(hurt.bytes.begin(), hurt.bytes.end(), [](uint8_t b) { return b == 0; }))
                continue;
            std::vector<Rec> missing;
            for (const Rec& r : hurt.recs)
                if (pending.count(r) > 0 && got.count(r) == 0)
                    missing.push_back(r);
            if (!missing.empty() && claimed[key].empty() && !CopyHolds(hurt))
                bad << " NO COPY: damaged batch s" << key.first << "/" << key.second << " lost " << missing.size()
                    << " records and no copy aside holds its bytes;";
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

        // Order where a server's record and links are intact.
        std::map<int, Rec> last;
        std::set<Rec> seen;
        std::set<int> outOfOrder;
        for (const Delivery& d : log_)
            for (const Rec& r : d.recs) {
                if (!seen.insert(r).second || harm_.shaken.count(r.server) > 0 ||
                    (pending.count(r) == 0 && mayLack.count(r) == 0))
                    continue;
                auto it = last.find(r.server);
                if (it != last.end() && !(it->second < r) && outOfOrder.insert(r.server).second)
                    bad << " ORDER: server " << r.server << " delivered s" << r.server << "/" << r.seq << "[" << r.idx
                        << "] after s" << r.server << "/" << it->second.seq << "[" << it->second.idx << "];";
                last[r.server] = r;
            }

        Layout after;
        std::string why;
        if (!after.load(path_, &why))
            bad << " UNSOUND: the repaired file reads wrong (" << why << ");";
        else
            bad << Partition(after);
        const std::string out = bad.str();
        return out.empty() ? "" : Fail(out);
    }

    // What the drains delivered and what the damage hit, to stderr.
    void Trace() const
    {
        std::ostringstream o;
        o << Describe() << "\n";
        for (const auto& [key, hurt] : harm_.batches) {
            o << "  damaged batch s" << key.first << "/" << key.second << " (" << hurt.recs.size() << " records)\n";
        }
        for (const Addr& a : harm_.addrs)
            o << "  damaged address " << a.text() << "\n";
        for (int s : harm_.shaken)
            o << "  record or links of server " << s << " damaged\n";
        for (const Delivery& d : log_)
            o << "  " << Record(d.rec) << ":"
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
        if (a.none() || harm_.addrs.count(a) > 0 || ambiguous_.count(a) > 0)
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
    std::vector<char> tornPark_;  // the batch of a park whose write a kill tore
    int logFd_ = -1;
    std::ostringstream note_;
};

}  // namespace dmgen

#endif
