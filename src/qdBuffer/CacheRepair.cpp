// Repair of the cache file.
//
// The rule every repair keeps, at start-up and for damage met while the
// service drains the file:
//
//   Delivered and freed bytes read as zeros (CacheFile.cpp zeroes them
//   before, or as, the bookkeeping moves past them), so the data itself
//   tells what is still to deliver: a sound batch anywhere in the file has
//   not been delivered. No piece of the file holding such bytes is ever
//   given up. Batches come again only from the operation a kill cut short;
//   a batch is lost only where its own bytes are damaged, and those bytes
//   are copied aside first (or the log says why no copy could be made).
//   Every span given up or passed over is logged with its place and why.
//
// The bookkeeping (links, counts, offsets, the idle chain) is believed where
// it agrees with the data; a sound file starts untouched. Where they
// disagree, the data holds:
//   - CheckChains, at every start: a server's chain must run from its head
//     to its tail along links into blocks no other chain holds, and its
//     batch lengths, from the read offset on, must land on the write
//     offset; the idle chain must hold distinct blocks no chain holds.
//     MendByData then holds the head and tail blocks against the rule: what
//     a kill left is mended there (zeros from the read offset up to a batch
//     are passed, an append cut short past the write offset is zeroed),
//     batches the offsets leave out are taken in. Blocks no chain reaches
//     are what a kill left and are zeroed and freed. A server that fails is
//     rebuilt.
//   - RecoverChains rebuilds each failed server from its own blocks and
//     every block no sound chain holds (an idle chain holding anything is no
//     idle chain). It starts at the recorded head, preceded by the blocks
//     holding data that lead into it where its read offset has data before
//     it, and grows by the block in which the batch crossing its end goes
//     on. Every piece left that holds data is delivered too, but a copy of
//     what a sound chain holds (the blocks a replace cut short left). Links
//     are written first, the records last, blocks freed after: a start
//     killed meanwhile finds the same damage, or less.
//   - SalvageSrv, when the oldest batch cannot be read or is not sound: a
//     read offset with data before it moves back to it; a batch whose
//     length alone is damaged gets it back; otherwise its bytes are passed
//     over up to the next sound batch.
//   - CopyAside, before any of this writes or passes bytes over: the file is
//     copied to "<name>.damaged-<time>" unless a copy already holds the bytes
//     about to be changed or given up. Holes stay holes; while the service
//     runs the copy goes a slice at a time.
//
// A file an earlier build wrote (its base information bears no mark that it
// reads as zeros) has delivered batches left in it: its first start zeroes
// the bytes around each server's offsets, its idle blocks follow a slice at
// a time, and until then a repair delivers what it finds there.
#include "CacheFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "BufferLog.h"
#include "CacheFormat.h"
#include "proto_buffer.h"

using namespace cachefmt;

#define LOG_ERR(code, ...) QDB_LOG(m_cat, LL_ERROR, (code), __VA_ARGS__)

namespace {

constexpr int32 kBlock0Probe = 4096;    // bytes of block 0 read to rebuild the base information
constexpr int32 kCopyInProgress = -3;   // a copy aside goes on at the next call
constexpr int64 kCopySlice = 64 << 20;  // bytes a slice of a copy aside reads while the service runs
constexpr int32 kWholeSpan = 1 << 30;   // the file as spans of this many bytes
constexpr int32 kSearchAllPieces = 512;  // pieces all looked at for a continuation (else the nearest)

// What a block is to the start-up check. kClaimed: a broken server's links
// run through it from its head to its tail (the chain is rebuilt from it,
// and no idle chain takes it).
enum : uint8 { kLoose = 0, kInfo = 1, kChain = 2, kIdle = 3, kClaimed = 4 };
constexpr uint8 kIdleMark = 2;  // RestoreUncountedRecords: a block the idle chain holds

constexpr int32 kRecMin = BUFFER_REC_HEAD_LEN + 1;                       // a head and a value of one byte
constexpr int32 kRecMax = BUFFER_REC_HEAD_LEN + 2 + BUFFER_REC_STR_MAX;  // a head and the longest text

constexpr int32 kUntold = -2;  // a text whose length lies past the bytes at hand

// The length a record of the type in the record head at p has, or -1; of
// the `have` bytes at p (at least the head) only those that tell are read:
// a record of one byte may end the data. kUntold for a text whose length
// lies past them.
int32 typed_length(const uint8* p, int64 have)
{
    static const int32 widths[] = {1, 2, 4, 4, 8, 1};
    const uint32 type = static_cast<uint32>(get32(p + 8));
    if (type < 6)
        return BUFFER_REC_HEAD_LEN + widths[type];
    if (type >= 8)
        return -1;
    return have < BUFFER_REC_HEAD_LEN + 2 ? kUntold : BUFFER_REC_HEAD_LEN + 2 + get16(p + BUFFER_REC_HEAD_LEN);
}

}  // namespace

// ---- where a batch may begin ---------------------------------------------------

// A record at i leads to the record after it, i + 6 + its length; every
// position leads to at most one, always a later one, so the positions form a
// forest whose roots are the positions that lead nowhere. A batch at q
// (length n, count c) is sound exactly when the position q + 4 + n is the
// c-th ancestor of its first record q + 6. One pass up the positions gives
// each subtree's size, one pass down numbers the positions so that each
// subtree is an interval of numbers, and gives each position its depth: the
// test is then two comparisons.
int64 CacheBatchFinder::Find(const uint8* data, int64 readable, int64 length, int64 from, int64 to)
{
    if (length < 0 || length >= INT32_MAX || readable > length || from < 0)
        return -1;
    to = std::min(to, length);
    if (from >= to)
        return -1;
    const int32 len = static_cast<int32>(length);
    const int32 avail = static_cast<int32>(readable);
    const size_t nodes = static_cast<size_t>(len) + 1;
    m_next.resize(nodes);
    m_size.assign(nodes, 1);
    m_order.resize(nodes);
    m_depth.resize(nodes);
    int32* next = m_next.data();
    int32* size = m_size.data();
    int32* order = m_order.data();
    int32* depth = m_depth.data();
    for (int32 i = 0; i <= len; ++i) {
        next[i] = -1;
        if (i + BUFFER_ENTRY_HEAD_LEN > avail)
            continue;
        const int32 recLen = get16(data + i + 4);
        const int32 j = i + BUFFER_ENTRY_HEAD_LEN + recLen;
        if (recLen >= kRecMin && recLen <= kRecMax && j <= len)
            next[i] = j;
    }
    for (int32 i = 0; i <= len; ++i)
        if (next[i] >= 0)
            size[next[i]] += size[i];
    // Downwards: a position's number is the next free one of its parent's
    // interval; its own children then take numbers after it. `next` of a
    // position turns into that next free number once the position is done
    // (its children come later in this pass, its parent came before).
    int32 roots = 0;
    for (int32 i = len; i >= 0; --i) {
        const int32 p = next[i];
        if (p >= 0) {
            order[i] = next[p];
            next[p] += size[i];
            depth[i] = depth[p] + 1;
        } else {
            order[i] = roots;
            roots += size[i];
            depth[i] = 0;
        }
        next[i] = order[i] + 1;
    }
    for (int64 q = from; q < to; ++q) {
        const int32 at = static_cast<int32>(q);
        if (at + 6 > avail)
            break;
        const int32 n = get32(data + at);
        if (n < 2 || n > CACHE_BATCH_MAX || static_cast<int64>(at) + 4 + n > len)
            continue;
        const int32 end = at + 4 + n;
        const int32 count = get16(data + at + 4);
        const int32 first = at + 6;
        const int32 head = first + BUFFER_ENTRY_HEAD_LEN;  // the first record's
        if (count == 0 || head > end || head + BUFFER_REC_HEAD_LEN > avail)
            continue;
        const int32 recLen = get16(data + first + 4);
        if (recLen < kRecMin || recLen > kRecMax || recLen != typed_length(data + head, avail - head))
            continue;
        if (depth[first] - depth[end] == count && order[end] <= order[first] && order[first] < order[end] + size[end])
            return q;
    }
    return -1;
}

void CacheBatchFinder::Free()
{
    std::vector<int32>().swap(m_next);
    std::vector<int32>().swap(m_size);
    std::vector<int32>().swap(m_order);
    std::vector<int32>().swap(m_depth);
}

// ---- a copy's records against the batch they were copied from ---------------------

// n bytes of sound records (`mine`, framed by their own lengths) against the
// same stretch of another version (`theirs`): whether `mine` is a copy of it.
// Every record a collector writes is one of its own (a tag's value at a
// time), so one record alike byte for byte tells a copy; the others may
// differ where one of the two versions was damaged, even where a damaged
// bit leaves it reading as sound.
static bool CopiedRecords(const uint8* mine, const uint8* theirs, size_t n)
{
    for (size_t p = 0; p + BUFFER_ENTRY_HEAD_LEN <= n;) {
        const size_t end = std::min(n, p + BUFFER_ENTRY_HEAD_LEN + get16(mine + p + 4));
        if (memcmp(mine + p, theirs + p, end - p) == 0)
            return true;
        p = end;
    }
    return false;
}

// ---- a server's data as one run of bytes ----------------------------------------

// Block i of a list holds positions [i * (bs - 4), (i + 1) * (bs - 4)) at
// offsets 4 to bs. Blocks are read whole and kept for the walks that come
// back to them.
struct CCacheFile::DataStream {
    CCacheFile& cf;
    const int32 bs, pay;
    std::vector<int32> blocks;
    int64 begin = 0, end = 0;
    bool whole = false;  // the chain reaches its tail: `end` is the write position
    bool cut = false;    // the walk stopped at `reach`: more of the chain follows
    struct Cached {
        int32 idx = -1;
        int32 len = 0;  // bytes of the block in the file
        std::vector<uint8> bytes;
    } cache[2];
    int32 next = 0;

    // The server's chain (as kept in memory) up to the block holding
    // position `reach`.
    DataStream(CCacheFile& f, const SrvInfo* srv, int64 reach)
        : cf(f), bs(f.m_fileBlockInfo.nBlockSize), pay(f.m_fileBlockInfo.nBlockSize - 4)
    {
        const size_t n = srv->chain.size();
        const size_t take = static_cast<size_t>(std::min<int64>(static_cast<int64>(n), reach / pay + 1));
        blocks.assign(srv->chain.begin(), srv->chain.begin() + static_cast<std::ptrdiff_t>(take));
        whole = take == n && n == static_cast<size_t>(srv->nBlockNumUsed) && n > 0 && blocks.back() == srv->nTailNo;
        cut = take < n;
        begin = srv->nReadOffset - 4;
        end = whole ? static_cast<int64>(n - 1) * pay + srv->nWriteOffset - 4 : static_cast<int64>(take) * pay;
    }

    // A stream over the given blocks, positions from `from` to `to`.
    DataStream(CCacheFile& f, std::vector<int32> chain, int64 from, int64 to)
        : cf(f), bs(f.m_fileBlockInfo.nBlockSize), pay(f.m_fileBlockInfo.nBlockSize - 4), blocks(std::move(chain)),
          begin(from), end(to)
    {
    }

    void Forget()
    {
        for (Cached& c : cache)
            c.idx = -1;
    }

    const Cached* Load(int32 idx)
    {
        for (const Cached& c : cache)
            if (c.idx == idx)
                return &c;
        Cached& c = cache[next];
        next ^= 1;
        c.idx = -1;
        c.bytes.resize(static_cast<size_t>(bs));
        int32 got = 0;
        {
            std::lock_guard<std::mutex> disk(cf.m_fileBlockInfo.mutexDisk);
            while (got < bs) {
                ssize_t n = pread(cf.m_hFile, c.bytes.data() + got, static_cast<size_t>(bs - got),
                                  cf.BlockOffset(blocks[static_cast<size_t>(idx)]) + got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<int32>(n);
            }
        }
        c.idx = idx;
        c.len = got;
        return &c;
    }

    // n bytes at pos, all of them within the data and in the file.
    bool Read(int64 pos, void* out, int32 n)
    {
        if (pos < begin || n < 0 || pos + n > end)
            return false;
        uint8* o = static_cast<uint8*>(out);
        while (n > 0) {
            const int32 idx = static_cast<int32>(pos / pay);
            const int32 off = 4 + static_cast<int32>(pos % pay);
            const int32 part = std::min(n, bs - off);
            // Bytes of a block past the file's end were never written: zeros.
            const Cached* c = Load(idx);
            const int32 have = std::max(0, std::min(part, c->len - off));
            memcpy(o, c->bytes.data() + off, static_cast<size_t>(have));
            memset(o + have, 0, static_cast<size_t>(part - have));
            o += part;
            pos += part;
            n -= part;
        }
        return true;
    }

    // The length the batch body at pos walks to (count, then entries of tag
    // id, record length and record), or -1 when it passes limit. strict: a
    // candidate found by search must also look like records the collectors
    // write (at least one; each record long enough for its head and value;
    // the first of a known type with exactly its length). *ranOut: the walk
    // stopped only because the data ended before limit (the batch goes on
    // past what this stream holds).
    int64 Walk(int64 pos, int64 limit, bool strict, bool* ranOut = nullptr)
    {
        uint8 b[BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2];
        if (ranOut != nullptr)
            *ranOut = false;
        auto out = [&](int64 at, int32 n) {
            if (ranOut != nullptr && at + n > end)
                *ranOut = true;
            return -1;
        };
        if (!Read(pos, b, 2))
            return out(pos, 2);
        const int32 count = get16(b);
        if (strict && count == 0)
            return -1;
        int64 off = 2;
        for (int32 i = 0; i < count; ++i) {
            if (pos + off + BUFFER_ENTRY_HEAD_LEN > limit)
                return -1;
            if (!Read(pos + off, b, BUFFER_ENTRY_HEAD_LEN))
                return out(pos + off, BUFFER_ENTRY_HEAD_LEN);
            const int32 recLen = get16(b + 4);
            if (strict && (recLen < kRecMin || recLen > kRecMax))
                return -1;
            if (strict && i == 0) {
                const int64 head = pos + off + BUFFER_ENTRY_HEAD_LEN;
                const int32 have = static_cast<int32>(std::min<int64>(BUFFER_REC_HEAD_LEN + 2, end - head));
                if (have < BUFFER_REC_HEAD_LEN || !Read(head, b, have))
                    return out(head, BUFFER_REC_HEAD_LEN + 2);
                const int32 typed = typed_length(b, have);
                if (typed == kUntold)
                    return out(head, BUFFER_REC_HEAD_LEN + 2);
                if (recLen != typed)
                    return -1;
            }
            off += BUFFER_ENTRY_HEAD_LEN + recLen;
            if (pos + off > limit)
                return -1;
        }
        return off;
    }

    // A batch at pos whose records walk to exactly its length, no longer
    // than the sender takes; *len its length.
    bool Sound(int64 pos, bool strict, int32* len = nullptr)
    {
        uint8 b[4];
        if (!Read(pos, b, 4))
            return false;
        const int32 n = get32(b);
        if (n < 2 || n > CACHE_BATCH_MAX || pos + 4 + n > end)
            return false;
        if (len != nullptr)
            *len = n;
        return Walk(pos + 4, pos + 4 + n, strict) == n;
    }

    // A sound batch at pos each of whose records is of a known type with
    // exactly its length, as the collectors write them: a write torn inside
    // the last records leaves their lengths standing, and zeros for a type.
    bool Typed(int64 pos)
    {
        int32 n = 0;
        uint8 b[4];
        if (!Sound(pos, true, &n) || !Read(pos + 4, b, 2))
            return false;
        int64 at = pos + 6;
        for (int32 i = get16(b); i > 0; --i) {
            uint8 e[BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2];
            const int32 recLen = Read(at, e, BUFFER_ENTRY_HEAD_LEN) ? get16(e + 4) : 0;
            const int32 have = std::min(recLen, BUFFER_REC_HEAD_LEN + 2);
            if (recLen < kRecMin || !Read(at + BUFFER_ENTRY_HEAD_LEN, e + BUFFER_ENTRY_HEAD_LEN, have) ||
                typed_length(e + BUFFER_ENTRY_HEAD_LEN, have) != recLen)
                return false;
            at += BUFFER_ENTRY_HEAD_LEN + recLen;
        }
        return true;
    }

    // Where the records of a batch at pos whose length alone is damaged
    // lead: to a batch that is sound, or sound as far as this stream holds
    // it; -1 when they lead nowhere.
    int64 PastDamagedLength(int64 pos)
    {
        const int64 walked = Walk(pos + 4, std::min(end, pos + 4 + CACHE_BATCH_MAX), true);
        const int64 after = pos + 4 + walked;
        return walked >= 2 && (Sound(after, true) || SoundSoFar(after)) ? after : -1;
    }

    // A batch at pos whose length alone is damaged: its records lead to a
    // sound batch, or run soundly to this stream's end.
    bool LengthAloneDamaged(int64 pos)
    {
        bool ranOut = false;
        return PastDamagedLength(pos) >= 0 || (Walk(pos + 4, pos + 4 + CACHE_BATCH_MAX, true, &ranOut) < 0 && ranOut);
    }

    // A batch begins at pos that goes on past the end of this stream, its
    // records sound as far as the stream holds them (all of their heads may
    // lie before the end, only the last one's value after it).
    // At least its first entry and that record's head must be there to judge.
    bool SoundSoFar(int64 pos)
    {
        uint8 b[4];
        if (pos + 4 + 2 + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2 > end || !Read(pos, b, 4))
            return false;
        const int32 n = get32(b);
        if (n < 2 || n > CACHE_BATCH_MAX || pos + 4 + n <= end)
            return false;
        bool ranOut = false;
        const int64 walked = Walk(pos + 4, pos + 4 + n, true, &ranOut);
        return walked == n || (walked < 0 && ranOut);
    }

    // The first position in [from, to) where a batch begins that runs past
    // the end, sound as far as this stream holds it (SoundSoFar), or -1. The
    // lengths are read from one copy of the bytes: most positions fail there.
    int64 FindCrossing(int64 from, int64 to)
    {
        from = std::max(from, begin);
        to = std::min(to, end);
        if (from >= to)
            return -1;
        std::vector<uint8> bytes(static_cast<size_t>(end - from));
        const int64 got = Fill(from, bytes.data(), end - from);
        for (int64 q = from; q < to; ++q) {
            const int64 at = q - from;
            if (at + 4 > got)
                break;
            const int32 n = get32(bytes.data() + at);
            if (n < 2 || n > CACHE_BATCH_MAX || q + 4 + n <= end)
                continue;
            if (SoundSoFar(q))
                return q;
        }
        return -1;
    }

    // The first position in [from, to) whose byte is not zero, or -1.
    int64 FirstWritten(int64 from, int64 to)
    {
        uint8 chunk[4096];
        for (int64 at = std::max(from, begin); at < to;) {
            const int64 n = std::min<int64>(sizeof chunk, to - at);
            const int64 got = Fill(at, chunk, n);
            for (int64 i = 0; i < got; ++i)
                if (chunk[i] != 0)
                    return at + i;
            if (got < n)
                break;
            at += n;
        }
        return -1;
    }

    // Lengths from q, one after the other, land exactly on w.
    bool LandsOn(int64 q, int64 w)
    {
        uint8 b[4];
        while (q < w) {
            if (!Read(q, b, 4) || get32(b) < 1 || get32(b) > CACHE_BATCH_MAX || q + 4 + get32(b) > w)
                return false;
            q += 4 + get32(b);
        }
        return q == w;
    }

    // The last position in [from, to) whose byte is not zero, or -1.
    int64 LastWritten(int64 from, int64 to)
    {
        uint8 chunk[4096];
        for (int64 stop = std::min(to, end); stop > std::max(from, begin);) {
            const int64 at = std::max<int64>(std::max(from, begin), stop - static_cast<int64>(sizeof chunk));
            const int64 got = Fill(at, chunk, stop - at);
            for (int64 i = got - 1; i >= 0; --i)
                if (chunk[i] != 0)
                    return at + i;
            stop = at;
        }
        return -1;
    }

    // The bytes of [at, at + n) into out, up to the first one the file does
    // not hold; their count.
    int64 Fill(int64 at, uint8* out, int64 n)
    {
        int64 got = 0;
        while (got < n) {
            const int64 pos = at + got;
            const int64 idx = pos / pay;
            if (idx >= static_cast<int64>(blocks.size()))
                break;
            const int32 off = 4 + static_cast<int32>(pos % pay);
            const Cached* c = Load(static_cast<int32>(idx));
            const int64 part = std::min<int64>(n - got, bs - off);
            const int64 have = std::max<int64>(0, std::min<int64>(part, c->len - off));
            memcpy(out + got, c->bytes.data() + off, static_cast<size_t>(have));
            memset(out + got + have, 0, static_cast<size_t>(part - have));  // past the file's end: never written
            got += part;
        }
        return got;
    }

    // The first position in [from, to) where a batch begins whose records
    // fill exactly its length and after which another begins, or runs past
    // the end, or the data ends: records of some batch seen from a wrong
    // place rarely line up twice. A sound batch followed by none of these
    // counts where no such batch begins inside it. -1 when there is none, or
    // the budget ran out first.
    int64 FindRun(int64 from, int64 to, int64 budget, int64* stopped)
    {
        // A sound batch followed by no other (the last one of the data, before
        // bytes left by an earlier use of the block) stands unless a batch that
        // is followed by another begins inside it.
        int64 single = -1, singleEnd = -1;
        for (int64 at = from;;) {
            const int64 left = budget < 0 ? -1 : std::max<int64>(0, budget - (at - from));
            int64 q = FindSound(at, single >= 0 ? std::min(to, singleEnd) : to, single >= 0 ? -1 : left, stopped);
            if (q < 0) {
                if (single >= 0)
                    return single;  // nothing followed by another inside it
                return -1;
            }
            int32 len = 0;
            uint8 b[4];
            if (Sound(q, true, &len)) {
                const int64 after = q + 4 + len;
                // Another batch, or the end of what was ever written there.
                if (after >= end || Sound(after, true) || SoundSoFar(after) ||
                    (Read(after, b, 4) && get32(b) == 0))
                    return q;
                if (single < 0) {
                    single = q;
                    singleEnd = after;
                }
            }
            at = q + 1;
        }
    }

    // The first position in [from, to) where a batch begins whose records
    // fill exactly its length (strictly, as Walk judges a search's finds), or
    // -1. Windows of 1 MiB of positions are judged with the 1 MiB after them
    // (the longest batch): each byte is looked at twice. With a budget (of
    // positions, -1: none) the search stops early, *stopped where it did.
    int64 FindSound(int64 from, int64 to, int64 budget, int64* stopped)
    {
        constexpr int64 kStride = 1 << 20;
        constexpr int64 kReach = 4 + CACHE_BATCH_MAX + 2;
        std::vector<uint8> window;
        for (int64 a = std::max(from, begin); a < to;) {
            if (budget >= 0 && a - from >= budget) {
                *stopped = a;
                return -1;
            }
            const int64 stride = std::min(kStride, to - a);
            const int64 len = std::min(stride + kReach, end - a);
            if (len <= 0)
                break;
            window.resize(static_cast<size_t>(len));
            const int64 readable = Fill(a, window.data(), len);
            // Bytes never written (zeros) hold no batch: not numbered. A
            // batch's length is not zero: one of its four bytes lies before
            // stride + 3 (the longest batch's is 00 00 10 00).
            const auto written = std::find_if(window.begin(), window.begin() + readable, [](uint8 b) { return b != 0; });
            if (written == window.begin() + readable || written - window.begin() >= stride + 3) {
                a += stride;
                continue;
            }
            const int64 at = cf.m_finder.Find(window.data(), readable, len, 0, stride);
            if (at >= 0)
                return a + at;
            a += stride;
        }
        *stopped = to;
        return -1;
    }

    // Where a batch may begin: the write position or a sound batch.
    bool Boundary(int64 pos) { return (whole && pos == end) || Sound(pos, false); }

    // Writes bytes at pos, across a block's end when they run past it.
    int32 Write(int64 pos, const uint8* bytes, int32 n)
    {
        while (n > 0) {
            const int32 idx = static_cast<int32>(pos / pay);
            const int32 off = 4 + static_cast<int32>(pos % pay);
            const int32 part = std::min(n, bs - off);
            int32 rc = cf.WriteAt(cf.BlockOffset(blocks[static_cast<size_t>(idx)]) + off, bytes, part);
            if (rc != 0)
                return rc;
            for (Cached& c : cache)
                if (c.idx == idx)
                    c.idx = -1;
            bytes += part;
            pos += part;
            n -= part;
        }
        return 0;
    }

    // The file spans of the stream's bytes [from, to).
    void Spans(int64 from, int64 to, std::vector<std::pair<int64, int32>>* out) const
    {
        for (int64 pos = from; pos < to;) {
            const int64 idx = pos / pay;
            if (idx >= static_cast<int64>(blocks.size()))
                break;
            const int32 off = 4 + static_cast<int32>(pos % pay);
            const int32 part = static_cast<int32>(std::min<int64>(to - pos, bs - off));
            out->push_back({cf.BlockOffset(blocks[static_cast<size_t>(idx)]) + off, part});
            pos += part;
        }
    }
};

// ---- repair records ----------------------------------------------------------------

// Bytes a repair changes (want: what it writes) or gives up (want empty: the
// bytes as they are must be in a copy aside).
struct CCacheFile::Span {
    int64 at = 0;
    int32 len = 0;
    std::vector<uint8> want;
    bool data = false;  // a server's data given up: where it reads as zeros, it was before
    // Given up as read by a rebuild from every block (want empty): the
    // blocks' links (blocks of this size) may differ in a copy aside, where
    // a start cut short rewrote some before it got to the rest.
    int32 linksOf = 0;
};

// A server the start-up check found broken, or a record made for blocks no
// record names (s == nullptr).
struct CCacheFile::Verdict {
    SrvInfo* s = nullptr;
    const char* why = nullptr;
};

// A run of blocks along their links (RecoverChains).
struct CCacheFile::Piece {
    std::vector<int32> blocks;
    bool used = false;  // joined into a chain
    int8 holds = -1;    // it holds batches (-1: not looked at yet)
};

// ---- the base information ---------------------------------------------------------

// Blocks up to the file's last byte of data: the holes a sparse file ends in
// are no blocks yet, and are never counted nor written.
int64 CCacheFile::DataBlocks(int64 fileSize) const
{
    const int32 bs = m_fileBlockInfo.nBlockSize;
    int64 last = fileSize;
    // The start of the hole after the last data: walk the data runs.
    int64 at = 0, dataEnd = -1;
    for (int runs = 0; runs < 1000000 && at < fileSize; ++runs) {
        const off_t data = lseek(m_hFile, at, SEEK_DATA);
        if (data < 0)
            break;  // no data past `at` (ENXIO), or no support: dataEnd stays
        const off_t hole = lseek(m_hFile, data, SEEK_HOLE);
        if (hole < 0) {
            dataEnd = -1;
            break;
        }
        dataEnd = hole;
        at = hole;
    }
    if (dataEnd >= 0)
        last = std::min<int64>(fileSize, dataEnd);
    else if (at > 0 && at < fileSize)
        last = at;
    return FileBlocks(last, bs);
}

// Whether a byte other than zero lies from `from` to the file's end; holes
// are passed over unread.
bool CCacheFile::WrittenPast(int64 from, int64 fileSize)
{
    std::vector<uint8> buf(1 << 16);
    for (int64 at = from; at < fileSize;) {
        const off_t data = lseek(m_hFile, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return false;
        if (data > at)
            at = data;
        const int32 n = static_cast<int32>(std::min<int64>(static_cast<int64>(buf.size()), fileSize - at));
        if (n <= 0 || ReadAt(at, buf.data(), n) != 0)
            return false;
        for (int32 i = 0; i < n; ++i)
            if (buf[i] != 0)
                return true;
        at += n;
    }
    return false;
}

// The base information is damaged: the file is copied aside, the block size
// is taken from what block 0 and the server records fit (else from which size
// makes the blocks' links point at blocks of the file), the block count from
// the blocks that hold data, the idle head kept when it may be one (the
// start-up check walks it), the server-information chain from its links.
// Then the file opens as usual, its chains checked and joined. A block 0 that
// holds no server information leaves the records to be rebuilt from the data
// blocks: the rebuilt base information is written together with them, so
// that a start killed before still finds the damage.
int32 CCacheFile::RebuildBaseInfo()
{
    FileBaseInfo& fb = m_fileBlockInfo;
    struct stat st;
    if (fstat(m_hFile, &st) != 0)
        return errno;
    const int64 size = st.st_size;
    uint8 base[CACHE_BASE_INFO_SIZE] = {};
    int32 rc = ReadAt(0, base, sizeof base);
    if (rc != 0)
        return rc == kFileReadShort ? QDB_ERR_BAD_BASE_INFO : rc;
    uint8 head[kBlock0Probe];
    const int32 got = static_cast<int32>(std::min<int64>(sizeof head, size - CACHE_BASE_INFO_SIZE));
    if (got < CACHE_SRV_BLOCK_HEAD_SIZE || ReadAt(CACHE_BASE_INFO_SIZE, head, got) != 0) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "no server information block in the cache file");
        return QDB_ERR_BAD_BASE_INFO;
    }
    bool blockZeroFits = false;
    const int32 bs = ChooseBlockSize(base, head, got, size, &blockZeroFits);
    // What the base information held is told from every block: a copy
    // aside must hold the file as found, not only its first 128 bytes (the
    // links aside: the rebuild writes them first, the base information last).
    std::vector<Span> whole;
    for (int64 at = 0; at < size; at += kWholeSpan)
        whole.push_back(Span{at, static_cast<int32>(std::min<int64>(kWholeSpan, size - at)), {}, false, bs});
    if ((rc = CopyAside(whole, false)) != 0)
        return rc;
    fb.nBlockSize = bs;
    // The mark went with the base information: this build's files are the
    // ones that read as zeros where nothing is to deliver.
    m_bZeroed = true;
    m_nOwnBlocks = FileBlocks(size, bs);
    const int64 dataBlocks = DataBlocks(size);
    fb.nTotalBlockNum = static_cast<int32>(std::max<int64>(1, std::min<int64>(dataBlocks, INT32_MAX)));
    // The idle chain as it was, when its head may be one: a chain that does
    // not hold is rebuilt by the start-up check, one that holds keeps what
    // it says was delivered.
    const int32 idle = get32(base + 8);
    fb.nIdleHeadNo = ValidBlock(idle) ? idle : -1;
    fb.nSrvInfoHeadNo = 0;
    fb.nSrvInfoTailNo = 0;
    // The server-information chain runs while each block names the one before
    // and holds a record: a block is linked with its first record, and one
    // left holding none adds nothing, while a data block whose first bytes
    // were delivered (zeros) reads as one after block 0 holding none.
    std::set<int32> seen{0};
    for (int32 no = 0;;) {
        uint8 h[CACHE_SRV_BLOCK_HEAD_SIZE];
        int32 next = -1;
        if (ReadAt(BlockOffset(no), h, sizeof h) == 0)
            next = get32(h);
        uint8 n[CACHE_SRV_BLOCK_HEAD_SIZE];
        if (next == -1 || !ValidBlock(next) || seen.count(next) != 0 ||
            ReadAt(BlockOffset(next), n, sizeof n) != 0 || get32(n + 4) != no || get32(n + 8) < 1 ||
            get32(n + 8) > MaxSrvPerBlock())
            break;
        seen.insert(next);
        fb.nSrvInfoTailNo = next;
        no = next;
    }
    if (!blockZeroFits) {
        // Its head is damaged: the records it still holds count (those that
        // name blocks of the file), else they are rebuilt from the blocks.
        std::vector<uint8> blk(static_cast<size_t>(std::min<int64>(bs, size - CACHE_BASE_INFO_SIZE)));
        if ((rc = ReadAt(CACHE_BASE_INFO_SIZE, blk.data(), static_cast<int32>(blk.size()))) != 0)
            return rc == kFileReadShort ? QDB_ERR_BAD_BASE_INFO : rc;
        int32 count = 0;
        for (int32 i = 0; i < MaxSrvPerBlock(); ++i) {
            const size_t at = CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<size_t>(i) * CACHE_SRV_RECORD_SIZE;
            if (at + CACHE_SRV_RECORD_SIZE > blk.size())
                break;
            const uint8* r = blk.data() + at;
            if (r[REC_IS_IPV4] == 1 && !emptied_record(r) &&
                (ValidBlock(get32(r + REC_HEAD)) || ValidBlock(get32(r + REC_TAIL))))
                count = i + 1;
        }
        if (count == 0) {
            m_bRecordsLost = true;
            fb.nSrvInfoTailNo = 0;
            QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_BASE_INFO,
                    "base information and server information of cache file %s damaged: block size %d, %d blocks; "
                    "the server record is rebuilt from the data blocks",
                    m_strFileName.c_str(), fb.nBlockSize, fb.nTotalBlockNum);
            return CheckChains(false);
        }
        // The base information and block 0's head in one write (one sector).
        uint8 out[CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE];
        EncodeBaseInfo(out);
        put32(out + CACHE_BASE_INFO_SIZE, fb.nSrvInfoTailNo == 0 ? -1 : get32(blk.data()));
        put32(out + CACHE_BASE_INFO_SIZE + 4, -1);
        put32(out + CACHE_BASE_INFO_SIZE + 8, count);
        QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_BASE_INFO,
                "base information of cache file %s rebuilt: block size %d, %d blocks; block 0 holds %d server "
                "records",
                m_strFileName.c_str(), fb.nBlockSize, fb.nTotalBlockNum, count);
        if ((rc = WriteAt(0, out, sizeof out)) != 0 || (rc = Sync()) != 0) {
            LOG_ERR(rc, "save file base info to disk failed");
            return rc;
        }
        return OpenServers();
    }
    QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_BASE_INFO,
            "base information of cache file %s rebuilt: block size %d, %d blocks, server information up to block %d",
            m_strFileName.c_str(), fb.nBlockSize, fb.nTotalBlockNum, fb.nSrvInfoTailNo);
    if ((rc = SaveFileBaseInfoToDisk()) != 0 || (rc = Sync()) != 0)
        return rc;
    return OpenServers();
}

// The block size of a file whose base information is damaged: the one
// stated, the usual one for SizeMb, or the other, whichever block 0 and its
// server records fit (*blockZeroFits); failing that, the one under which most
// blocks link to -1, to a block of the file or to the one just past it (more
// than half of them); else the stated one, else the usual one.
int32 CCacheFile::ChooseBlockSize(const uint8* base, const uint8* head, int32 got, int64 size, bool* blockZeroFits)
{
    auto fits = [&](int32 bs) {
        const int64 blocks = FileBlocks(size, bs);
        const int32 count = get32(head + 8);
        if (get32(head + 4) != -1 || count < 0 || count > (bs - CACHE_SRV_BLOCK_HEAD_SIZE) / CACHE_SRV_RECORD_SIZE ||
            CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<int64>(count) * CACHE_SRV_RECORD_SIZE > got)
            return false;
        for (int32 i = 0; i < count; ++i) {
            SrvInfo r;
            decode_record(head + CACHE_SRV_BLOCK_HEAD_SIZE + i * CACHE_SRV_RECORD_SIZE, &r);
            if (r.nHeadNo < 1 || r.nTailNo < 1)
                continue;  // a record that tells nothing: dropped when the servers are loaded, or rebuilt
            if (r.nReadOffset > bs || r.nWriteOffset > bs || r.nTailNo >= blocks)
                return false;
        }
        return true;
    };
    const int32 stated = get32(base);
    const int32 usual = m_nMaxFileSize < CACHE_LARGE_BLOCK_FROM_MB ? CACHE_SMALL_BLOCK_SIZE : CACHE_LARGE_BLOCK_SIZE;
    const int32 other = usual == CACHE_SMALL_BLOCK_SIZE ? CACHE_LARGE_BLOCK_SIZE : CACHE_SMALL_BLOCK_SIZE;
    std::vector<int32> sizes, fitting;
    for (int32 c : {stated, usual, other})
        if ((c == CACHE_SMALL_BLOCK_SIZE || c == CACHE_LARGE_BLOCK_SIZE) &&
            std::find(sizes.begin(), sizes.end(), c) == sizes.end())
            sizes.push_back(c);
    for (int32 c : sizes)
        if (fits(c))
            fitting.push_back(c);
    *blockZeroFits = !fitting.empty();
    if (fitting.size() == 1)
        return fitting.front();
    // Several sizes or none fit block 0: the blocks' links tell.
    int32 best = fitting.empty() ? 0 : fitting.front();
    double bestShare = 0.5;
    for (int32 c : fitting.empty() ? sizes : fitting) {
        const int64 blocks = FileBlocks(size, c);
        const int64 looked = std::min<int64>(blocks - 1, 4096);  // enough to tell, bounded
        int64 good = 0;
        for (int64 b = 1; b <= looked; ++b) {
            uint8 l[4];
            const int64 at = CACHE_BASE_INFO_SIZE + b * c;
            if (at + 4 > size || ReadAt(at, l, 4) != 0)
                continue;
            const int32 link = get32(l);
            // The block just past the end: the next one an append cut short
            // had linked but not written yet.
            good += link == -1 || (link >= 1 && link <= blocks) ? 1 : 0;
        }
        const double share = looked > 0 ? static_cast<double>(good) / static_cast<double>(looked) : 0;
        if (share > bestShare) {
            best = c;
            bestShare = share;
        }
    }
    // Nothing tells against the size the base information states (a file of
    // a block or two, whose tail's link means nothing): it stands.
    if (best == 0 && (stated == CACHE_SMALL_BLOCK_SIZE || stated == CACHE_LARGE_BLOCK_SIZE))
        best = stated;
    // Nor anything at all (a file of a few blocks, its first sector lost):
    // the size a file of SizeMb is made with. Giving the file up would give
    // up every batch it holds.
    if (best == 0)
        best = usual;
    return best;
}

// The record is saved and synced before its blocks may be freed: a save that
// fails leaves the server as it was, its blocks its own.
int32 CCacheFile::DropSrvData(SrvInfo* srv, const char* why)
{
    LOG_ERR(QDB_ERR_BAD_BASE_INFO, "drop the cached data of srv %u:%u: %s", srv->nIP, srv->nPort, why);
    const Chain before = Chain::of(srv);
    set_empty(srv);
    int32 rc = SaveSrvInfoToDisk(srv);
    if (rc != 0 || (rc = Sync()) != 0) {
        before.restore(srv);
        return rc;
    }
    srv->chain.clear();
    return 0;
}

// ---- the start-up check ------------------------------------------------------------

// From the read offset, one small read per batch: the lengths must land on
// the write offset. A length that does not fit is a damaged batch: the walk
// goes on at the next sound batch (*resyncedAtHead when that was the first),
// and the salvage deals with the batch when it is read. *lastAt: where the
// last length read begins (-1: none).
bool CCacheFile::LengthsLand(const SrvInfo* srv, const std::vector<int32>& chain, bool* resyncedAtHead,
                             int64* lastAt)
{
    const int32 bs = m_fileBlockInfo.nBlockSize;
    const int64 pay = bs - 4;
    const int64 begin = srv->nReadOffset - 4;
    const int64 end = static_cast<int64>(chain.size() - 1) * pay + srv->nWriteOffset - 4;
    *resyncedAtHead = false;
    *lastAt = -1;
    if (chain.empty() || begin >= end)
        return false;
    auto read4 = [&](int64 pos, int32* v) {
        uint8 b[4];
        for (int32 i = 0; i < 4;) {
            const int64 idx = (pos + i) / pay;
            const int32 off = 4 + static_cast<int32>((pos + i) % pay);
            const int32 part = std::min(4 - i, bs - off);
            if (idx >= static_cast<int64>(chain.size()) ||
                ReadAt(BlockOffset(chain[static_cast<size_t>(idx)]) + off, b + i, part) != 0)
                return false;
            i += part;
        }
        *v = get32(b);
        return true;
    };
    std::unique_ptr<DataStream> ds;
    int64 pos = begin, prev = -1;  // prev: the batch whose length led to pos
    for (int64 guard = 0; guard < end - begin + 2; ++guard) {
        if (pos == end) {
            if (ds)
                m_finder.Free();
            return true;
        }
        int32 len = 0;
        const bool lengthRead = pos + 4 <= end && read4(pos, &len) && len >= 1 && len <= CACHE_BATCH_MAX;
        if (lengthRead)
            *lastAt = pos;
        if (lengthRead && pos + 4 + len <= end) {
            prev = pos;
            pos += 4 + len;
            continue;
        }
        if (!ds)
            ds.reset(new DataStream(*this, chain, begin, end));
        if (pos == begin)
            *resyncedAtHead = true;
        // The length that led here may be the damaged one: the next batch
        // may begin before pos.
        const int64 from = (prev >= 0 ? prev : pos) + 1;
        prev = -1;
        int64 stopped = 0;
        const int64 found = ds->FindRun(from, end, -1, &stopped);
        if (found >= 0) {
            pos = found;
            continue;
        }
        // Nothing sound before the write offset: the last batch is damaged
        // (the salvage deals with it), unless it is sound and runs past the
        // write offset, which is then too low. Its zeros (a value's high
        // bytes) may lie past the write offset; where the walk lost track
        // before it, it is found by its records.
        const int64 blockEnd = static_cast<int64>(chain.size()) * pay;
        DataStream whole(*this, chain, begin, blockEnd);
        int32 n = 0;
        bool runsPast = whole.Sound(pos, false, &n) && pos + 4 + n > end;
        if (!runsPast) {
            const int64 q = whole.FindRun(from, end, -1, &stopped);
            runsPast = q >= 0 && whole.Sound(q, false, &n) && q + 4 + n > end;
        }
        m_finder.Free();
        return !runsPast;
    }
    m_finder.Free();
    return false;
}

// Where the head batch begins by the data: delivered bytes before it read as
// zeros, so the first bytes written before p begin it (a length's first
// bytes may be zeros: up to two before). p itself when only zeros precede
// it; -1 when what precedes it begins no batch (the rest of a delivered
// batch that a kill kept from being zeroed).
int64 CCacheFile::HeadByData(DataStream& ds, int64 p)
{
    const int64 f = ds.FirstWritten(0, p);
    if (f < 0) {
        // (Where no batch begins at p, zeros just before it may be the
        // first bytes of the length of one that does.)
        for (int64 q = std::max<int64>(0, p - 2); q < p && !ds.Sound(p, true) && !ds.SoundSoFar(p); ++q)
            if (ds.Sound(q, true) || ds.SoundSoFar(q))
                return q;
        return p;
    }
    for (int64 q = std::max<int64>(0, f - 2); q <= f; ++q)
        if (ds.Sound(q, true) || ds.SoundSoFar(q))
            return q;
    return -1;
}

// A sound chain's head and tail blocks held against the rule that delivered
// and freed bytes read as zeros; what a kill left is mended, what damage
// left gives *why (the chain is rebuilt):
//   - bytes before the read offset: batches the read offset was moved over
//     (it moves back to them), else damage;
//   - zeros from the read offset up to a batch: a batch zeroed before its
//     record moved on; the read offset moves to the batch;
//   - bytes past the write offset: batches the record does not count yet
//     (the write offset moves over them), the start of an append that never
//     committed (zeroed: the collector still holds it), or damage (copied
//     aside, then zeroed).
// A file an earlier build wrote has the bytes on either side zeroed unjudged.
int32 CCacheFile::MendByData(SrvInfo* s, std::vector<int32>& walked, bool resynced, int64 lastAt, const char** why)
{
    const int32 bs = m_fileBlockInfo.nBlockSize;
    const int64 pay = bs - 4;
    const int64 n = static_cast<int64>(walked.size());
    DataStream ds(*this, walked, 0, n * pay);
    const int64 r = s->nReadOffset - 4, tailAt = (n - 1) * pay, w = tailAt + s->nWriteOffset - 4;
    Chain before = Chain::of(s);
    int32 rc = 0;
    std::vector<std::pair<int64, int64>> zero;  // stream ranges zeroed, after the record is saved
    std::vector<int32> goneOn;                   // blocks zeroed with them
    const int64 h = m_bZeroed ? HeadByData(ds, r) : (ds.FirstWritten(0, r) < 0 ? r : -1);
    if (h >= 0 && h < r) {
        s->nReadOffset = static_cast<int32>(h + 4);
        LOG_ERR(QDB_ERR_BAD_RECORD_LEN,
                "read offset %d of srv %u:%u lies past batches of block %d: reading goes back to offset %d",
                before.read, s->nIP, s->nPort, s->nHeadNo, s->nReadOffset);
    } else if (h < 0 && m_bZeroed) {
        // The rest of a batch whose beginning lies elsewhere: the head is
        // what is damaged (a delivered batch is zeroed before its record
        // moves past it).
        *why = "bytes before the read offset are no batch";
        return 0;
    } else if (m_bZeroed && resynced && r == 0) {
        // No batch at the head block's first byte, nothing before it to
        // tell: a block that holds data and leads into the head says the
        // head moved on (a freed block reads as zeros).
        std::set<int32> mine(walked.begin(), walked.end());
        for (int32 b = 1; b < m_fileBlockInfo.nTotalBlockNum; ++b) {
            int32 to = -1;
            if (mine.count(b) != 0 || ReadLink(b, &to) != 0 || to != walked[0])
                continue;
            DataStream prev(*this, {b}, 0, pay);
            if (prev.FirstWritten(0, pay) >= 0) {
                *why = "a block holding data leads into the head";
                return 0;
            }
        }
    } else if (h < 0) {
        QDB_LOG(m_cat, LL_WARN, 0, "srv %u:%u: block %d offset 4 to %d, before the read offset, left by an earlier build: zeroed",
                s->nIP, s->nPort, s->nHeadNo, before.read);
        zero.push_back({0, r});
    }
    uint8 lb[4];
    int64 passed = 0;  // blocks the head leaves
    if (m_bZeroed && h == r && ds.Read(r, lb, 4) && get32(lb) == 0) {
        // The batch after the zeros, or after what is left of the passed
        // bytes when the kill came while they were being zeroed: the zeros
        // then run to the end of the head block (the first write), and the
        // batch is at most a batch's length further. Zeros that end inside
        // it before anything but a batch are a damaged batch, the salvage's.
        const int64 f = ds.FirstWritten(r, w);
        if (f < 0 && ds.FirstWritten(w, n * pay) < 0) {
            // Zeros up to the write offset, and nothing past it: its last
            // batch was delivered and zeroed before the record said so.
            QDB_LOG(m_cat, LL_WARN, 0, "srv %u:%u: zeros from read offset %d of block %d to its write offset: emptied",
                    s->nIP, s->nPort, before.read, before.head);
            set_empty(s);
            if ((rc = SaveSrvInfoToDisk(s)) != 0 || (rc = Sync()) != 0) {
                before.restore(s);
                return rc;
            }
            walked.clear();
            return 0;
        }
        const bool rest = f >= (r / pay + 1) * pay;
        const int64 last = rest ? std::min(w - 1, f + 4 + CACHE_BATCH_MAX + pay) : f;
        // After such a rest, the first batch their records tell, as the
        // salvage finds it; bytes that are no records only by their lengths.
        int64 stopped = 0;
        const int64 found = rest ? ds.FindRun(std::max(r + 4, f - 2), last + 1, -1, &stopped) : -1;
        m_finder.Free();
        for (int64 q = found >= 0 ? found : std::max(r + 4, f - 2); f >= 0 && q <= last; ++q) {
            int32 len = 0;
            if (q == found || (ds.Sound(q, true, &len) && q + 4 + len <= w) || ds.LandsOn(q, w)) {
                if (rest) {
                    // What it passes over may hold a damaged batch too: the
                    // bytes go aside first, as the salvage's would.
                    std::vector<std::pair<int64, int32>> where;
                    ds.Spans(f, q, &where);
                    std::vector<Span> spans;
                    for (const auto& sp : where)
                        spans.push_back(Span{sp.first, sp.second, {}, true});
                    if ((rc = CopyAside(spans, !m_bStarting)) != 0)
                        return rc;
                }
                passed = q / pay;
                s->nHeadNo = walked[static_cast<size_t>(passed)];
                s->nReadOffset = static_cast<int32>(q - passed * pay + 4);
                s->nBlockNumUsed -= static_cast<int32>(passed);
                QDB_LOG(m_cat, LL_WARN, 0,
                        "srv %u:%u: zeros at read offset %d of block %d, a batch delivered: reading goes on at block "
                        "%d offset %d",
                        s->nIP, s->nPort, before.read, before.head, s->nHeadNo, s->nReadOffset);
                break;
            }
        }
    }
    const int64 end = n * pay;
    // The batch that begins last before the write offset (the start-up
    // check's walk of the lengths found it), and where its length leads.
    // Where the read offset moved back, that walk began in a batch: the
    // lengths are walked again from it.
    auto lastBatch = [&](int64* at) {
        int64 q = passed * pay + s->nReadOffset - 4;
        *at = -1;
        if (q >= r) {
            if (lastAt < q || lastAt >= w || !ds.Read(lastAt, lb, 4) || get32(lb) < 1 || get32(lb) > CACHE_BATCH_MAX)
                return static_cast<int64>(-1);
            *at = lastAt;
            return lastAt + 4 + get32(lb);
        }
        for (int64 guard = 0; q < w && guard < w; ++guard) {
            if (!ds.Read(q, lb, 4) || get32(lb) < 1 || get32(lb) > CACHE_BATCH_MAX)
                break;
            *at = q;
            q += 4 + get32(lb);
        }
        return q;
    };
    if (m_bZeroed && ds.FirstWritten(w, end) < 0) {
        // Zeros past the write offset may be the last batch's own (a value's
        // high bytes) where its records run past it, its length damaged too
        // (the salvage's): an append there would overwrite them.
        // Where its records do not walk (damaged), its length still tells
        // where it ends: only zeros lie between, and its bytes stay whole
        // for the salvage to copy aside.
        int64 at = -1;
        const int64 byLength = lastBatch(&at);
        if (byLength > w && at >= 0) {
            const int64 walked = ds.Walk(at + 4, end, true);
            const int64 to = walked > 0 ? at + 4 + walked : walked < 0 && byLength <= end ? byLength : -1;
            if (to > w) {
                s->nWriteOffset = static_cast<int32>(to - tailAt + 4);
                LOG_ERR(QDB_ERR_BAD_RECORD_LEN,
                        "write offset %d of srv %u:%u lies inside the records of a batch of block %d: moved to %d",
                        before.write, s->nIP, s->nPort, s->nTailNo, s->nWriteOffset);
            }
        }
    } else if (ds.FirstWritten(w, end) >= 0) {
        int64 to = w;
        bool inBatch = false;  // the write offset lies inside the last batch's length
        if (m_bZeroed) {
            // A sound batch that begins before it and runs past it: the
            // write offset is too low (its lengths land there, not on it).
            int64 at = -1;
            const int64 q = lastBatch(&at);
            if (q > w && q <= end && at >= 0 && ds.Sound(at, false))
                to = q;
            // The batches there; damage between two of them stays in the
            // chain (the salvage sets it aside when it is read). Past the
            // write offset, a batch not as the collectors write it is no
            // batch the record counts: an append torn, or damage, and after
            // it nothing sound (the salvage, reading lengths only, would
            // deliver its bytes).
            for (int guard = 0; guard < bs; ++guard) {
                int32 len = 0;
                while (ds.Sound(to, false, &len) && ds.Typed(to))
                    to += 4 + len;
                int64 stopped = 0;
                const int64 next = ds.FindRun(to + 1, end, -1, &stopped);
                m_finder.Free();
                if (next < 0 || !ds.Sound(next, false))
                    break;
                to = next;
            }
            inBatch = to == w && q > w;
            if (to > w) {
                s->nWriteOffset = static_cast<int32>(to - tailAt + 4);
                LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "write offset %d of srv %u:%u lies before batches of block %d: moved to %d",
                        before.write, s->nIP, s->nPort, s->nTailNo, s->nWriteOffset);
            }
        }
        const int64 f = ds.FirstWritten(to, end);
        if (f >= 0) {
            // An append cut short: a length there whose batch runs on past
            // the block (the blocks it went on in belong to no chain). Not
            // inside a batch's length: its bytes there are no append's.
            const bool appendStart = !inBatch && ds.Read(to, lb, 4) && f <= to + 2 && get32(lb) >= 2 &&
                                     get32(lb) <= CACHE_BATCH_MAX && to + 4 + get32(lb) > end;
            if (m_bZeroed && !appendStart) {
                std::vector<std::pair<int64, int32>> where;
                ds.Spans(to, end, &where);
                std::vector<Span> spans;
                for (const auto& sp : where)
                    spans.push_back(Span{sp.first, sp.second, {}});
                if ((rc = CopyAside(spans, !m_bStarting)) != 0)
                    return rc;
            }
            QDB_LOG(m_cat, m_bZeroed && !appendStart ? LL_ERROR : LL_WARN, 0,
                    "srv %u:%u: block %d offset %d to %d, past the write offset, %s: zeroed", s->nIP, s->nPort,
                    s->nTailNo, static_cast<int32>(to - tailAt + 4), bs,
                    !m_bZeroed ? "left by an earlier build" : appendStart ? "an append cut short" : "no batch");
            zero.push_back({to, end});
            // The blocks it went on in, along the tail's link: blocks taken
            // as an append takes them (the idle chain from its head, then
            // new ones past the count) that its records run into. No chain
            // holds them, and a rebuild must not take its bytes for another
            // chain's.
            // (Never a block another record's links reach: a damaged link
            // may lead there, and its data is that record's.)
            const FileBaseInfo& fb = m_fileBlockInfo;
            std::set<int32> others;
            for (const SrvInfo* o : m_listSrvInfo)
                for (int32 b = o->nHeadNo, k = 0; o != s && b >= 1 && b < fb.nTotalBlockNum &&
                                                   k < std::min(o->nBlockNumUsed, fb.nTotalBlockNum) &&
                                                   others.insert(b).second;
                     ++k)
                    if (b == o->nTailNo || ReadLink(b, &b) != 0)
                        break;
            std::vector<int32> run{s->nTailNo};
            for (int32 prev = s->nTailNo, next = -1; m_bZeroed && appendStart && ReadLink(prev, &next) == 0;
                 prev = next) {
                const bool taken = run.size() == 1 ? next == fb.nIdleHeadNo || next == fb.nTotalBlockNum
                                   : prev < fb.nTotalBlockNum ? next >= 1 && next <= fb.nTotalBlockNum
                                                              : next == prev + 1;
                DataStream t(*this, run, to - tailAt, static_cast<int64>(run.size()) * pay);
                if (!taken || next == -1 || std::find(run.begin(), run.end(), next) != run.end() ||
                    std::find(walked.begin(), walked.end(), next) != walked.end() || others.count(next) != 0 ||
                    !t.SoundSoFar(to - tailAt))
                    break;
                run.push_back(next);
                goneOn.push_back(next);
            }
        }
    }
    if (s->nReadOffset != before.read || s->nWriteOffset != before.write || passed > 0) {
        if ((rc = SaveSrvInfoToDisk(s)) != 0 || (rc = Sync()) != 0) {
            before.restore(s);
            return rc;
        }
        // The blocks left behind are freed with those no chain reaches.
        walked.erase(walked.begin(), walked.begin() + passed);
    }
    for (const auto& z : zero) {
        std::vector<std::pair<int64, int32>> where;
        ds.Spans(z.first, z.second, &where);
        for (const auto& sp : where)
            if ((rc = ZeroAt(sp.first, sp.second)) != 0)
                return rc;
    }
    for (int32 b : goneOn) {
        QDB_LOG(m_cat, LL_WARN, 0, "srv %u:%u: block %d holds the rest of an append cut short: zeroed", s->nIP,
                s->nPort, b);
        if ((rc = ZeroPayload(b)) != 0)
            return rc;
    }
    return zero.empty() ? 0 : Sync();
}

// Every start: each
// server chain must run nBlockNumUsed - 1 links from its head to its tail
// through blocks no other chain holds, with offsets inside the blocks, its
// bytes inside the file, and batch lengths that land on its write offset. The
// idle chain must hold distinct free blocks only; it is rebuilt otherwise.
// Blocks no chain reaches go back on the idle chain (a crash leaves such
// blocks), unless a record shows damage: records past a block's count that
// name such blocks are counted again, and a chain no record describes soundly
// is rebuilt from them (RecoverChains). A sound file pays one walk of its
// chains and one small read per batch.
int32 CCacheFile::CheckChains(bool mayRestoreRecords)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    const int32 bs = fb.nBlockSize;
    int32 rc = 0;
    bool changed = false;
    struct stat st;
    if (fstat(m_hFile, &st) != 0) {
        rc = errno;
        LOG_ERR(rc, "open cache file failed");
        return rc;
    }
    const int64 fileSize = st.st_size;
    // Walks may reach past a damaged block count, into blocks that hold data;
    // the holes of a sparse file are never taken for blocks.
    const int32 n = static_cast<int32>(
        std::max<int64>(fb.nTotalBlockNum, std::min<int64>(DataBlocks(fileSize), INT32_MAX)));
    auto inFile = [&](int32 b) { return b >= 1 && b < n; };
    int32 reached = 0;  // the highest block a walk reached
    std::vector<uint8> role(static_cast<size_t>(n), kLoose);

    for (int32 no = fb.nSrvInfoHeadNo;;) {
        role[static_cast<size_t>(no)] = kInfo;
        reached = std::max(reached, no);
        if (no == fb.nSrvInfoTailNo)
            break;
        if ((rc = ReadLink(no, &no)) != 0) {
            LOG_ERR(rc, "read cur srv info block from disk failed");
            return rc == kFileReadShort ? QDB_ERR_BAD_BASE_INFO : rc;
        }
        if (!inFile(no) || role[static_cast<size_t>(no)] != kLoose) {
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
            return QDB_ERR_BAD_BASE_INFO;
        }
    }

    std::vector<Verdict> broken;
    for (SrvInfo* s : m_listSrvInfo) {
        if (emptied(s))
            continue;
        const char* why = nullptr;
        std::vector<int32> walked;
        if (s->nHeadNo == -1 || s->nTailNo == -1)
            why = "record reads as empty";
        else if (s->nBlockNumUsed < 1 || s->nBlockNumUsed > n)
            why = "wrong block count";
        // The links from the head, whatever the offsets say: a walk that ends
        // at the tail after nBlockNumUsed blocks holds them for the server,
        // against an idle chain that reaches them too.
        bool linksHold = false;
        int32 b = s->nHeadNo;
        for (int32 step = 0; why == nullptr; ++step) {
            if (!inFile(b) || role[static_cast<size_t>(b)] != kLoose) {
                why = "link out of range or block reached twice";
                break;
            }
            role[static_cast<size_t>(b)] = kChain;  // taken back below when the chain is refused
            walked.push_back(b);
            if (step == s->nBlockNumUsed - 1) {
                if (b != s->nTailNo)
                    why = "chain does not end at its tail";
                linksHold = why == nullptr;
                break;
            }
            if (BlockOffset(b) + bs > fileSize || ReadLink(b, &b) != 0)
                why = "block cannot be read";
        }
        if (why != nullptr)
            ;
        else if (s->nReadOffset < 4 || s->nReadOffset > bs || s->nWriteOffset < 4 || s->nWriteOffset > bs)
            why = "offset outside the block";
        else if (s->nBlockNumUsed == 1 && (s->nHeadNo != s->nTailNo || s->nReadOffset >= s->nWriteOffset))
            why = "no batch between the offsets";
        else if (BlockOffset(s->nTailNo) + s->nWriteOffset > fileSize)
            why = "data past the end of the file";
        bool resynced = false;
        int64 lastAt = -1;
        if (why == nullptr && !LengthsLand(s, walked, &resynced, &lastAt))
            why = "batch lengths do not land on the write offset";
        // The head and tail blocks' bytes against the offsets (a damaged
        // head batch is the salvage's when it is read).
        if (why == nullptr) {
            const std::vector<int32> had = walked;
            if ((rc = MendByData(s, walked, resynced, lastAt, &why)) != 0)
                return rc;
            for (size_t i = 0; i < had.size() - walked.size(); ++i)
                role[static_cast<size_t>(had[i])] = kLoose;  // left behind: freed below
        }
        for (int32 w : walked) {
            role[static_cast<size_t>(w)] = why == nullptr ? kChain : linksHold ? kClaimed : kLoose;
            reached = std::max(reached, w);
        }
        if (why != nullptr)
            broken.push_back(Verdict{s, why});
        else
            s->chain.assign(walked.begin(), walked.end());
    }

    std::vector<int32> idle;
    bool idleSound = true;
    for (int32 b = fb.nIdleHeadNo; b != -1;) {
        int32 next = -1;
        if (!inFile(b) || role[static_cast<size_t>(b)] != kLoose || ReadLink(b, &next) != 0) {
            idleSound = false;
            break;
        }
        role[static_cast<size_t>(b)] = kIdle;
        idle.push_back(b);
        b = next;
    }
    // No record at all, not even an emptied one an append cut short may
    // have written for, yet blocks no chain reaches hold data: the records
    // are lost.
    if (m_bZeroed && !m_bRecordsLost && m_listSrvInfo.empty() && !m_bEmptiedRecords) {
        // Records past the count that name blocks the idle chain holds,
        // where those blocks hold data: an idle link damaged runs the idle
        // chain into their chains (idle blocks read as zeros).
        if (mayRestoreRecords && !idle.empty()) {
            std::vector<uint8> marks(static_cast<size_t>(fb.nTotalBlockNum), 0);
            for (int32 b = 1; b < fb.nTotalBlockNum; ++b)
                marks[static_cast<size_t>(b)] = role[static_cast<size_t>(b)] == kIdle    ? kIdleMark
                                                : role[static_cast<size_t>(b)] == kLoose ? 1
                                                                                         : 0;
            if ((rc = RestoreUncountedRecords(marks)) != 0)
                return rc;
        }
        std::vector<int32> unheld;
        for (int32 b = 1; b < n; ++b)
            if (role[static_cast<size_t>(b)] == kLoose && BlockOffset(b) + 4 <= fileSize)
                unheld.push_back(b);
        DataStream ds(*this, unheld, 0, static_cast<int64>(unheld.size()) * (bs - 4));
        if (!unheld.empty() && ds.FirstWritten(0, ds.end) >= 0) {
            // Unless records past the count name them (they come back).
            if (mayRestoreRecords) {
                std::vector<uint8> loose(static_cast<size_t>(fb.nTotalBlockNum), 0);
                for (int32 b : unheld)
                    if (b < fb.nTotalBlockNum)
                        loose[static_cast<size_t>(b)] = 1;
                if ((rc = RestoreUncountedRecords(loose)) != 0)
                    return rc;
            }
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "cache file %s holds data but no server record: the records are lost",
                    m_strFileName.c_str());
            m_bRecordsLost = true;
        }
    }
    // Blocks no chain reaches that hold data beside a chain with a damaged
    // batch (not sound, its length leading to a sound batch or to the write
    // offset, or a loose block holding its rest) among those a replace cut
    // short may have copied: the chain's blocks before the first one a block
    // left behind links to (all of them, where none does). What the replace
    // left there may be the only sound copy of that batch's records, so the
    // chain is rebuilt with them rather than freeing them.
    if (m_bZeroed) {
        std::vector<int32> unheld;
        for (int32 b = 1; b < n; ++b)
            if (role[static_cast<size_t>(b)] == kLoose && BlockOffset(b) + 4 <= fileSize)
                unheld.push_back(b);
        DataStream loose(*this, unheld, 0, static_cast<int64>(unheld.size()) * (bs - 4));
        const bool looseData = !unheld.empty() && loose.FirstWritten(0, loose.end) >= 0;
        std::set<int32> linkedTo;
        for (int32 b : unheld) {
            int32 next = -1;
            if (looseData && ReadLink(b, &next) == 0)
                linkedTo.insert(next);
        }
        // A loose block's first byte begins a sound batch that `fn` says is a
        // partial delivery's copy of a damaged batch's rest (given its
        // records, past the count).
        auto looseCopy = [&](const std::function<bool(const std::vector<uint8>&)>& fn) {
            for (size_t i = 0; i < unheld.size(); ++i) {
                const int64 q = static_cast<int64>(i) * (bs - 4);
                int32 clen = 0;
                if (!loose.Sound(q, true, &clen))
                    continue;
                std::vector<uint8> mine(static_cast<size_t>(clen - 2));
                if (loose.Read(q + 6, mine.data(), static_cast<int32>(mine.size())) && fn(mine))
                    return true;
            }
            return false;
        };
        // Its records are the damaged batch's from one of them on, byte for
        // byte, where the damaged batch's length is damaged too and so tells
        // nothing.
        auto copyOfRest = [&](DataStream& ds, int64 r) {
            uint8 b[BUFFER_ENTRY_HEAD_LEN];
            int32 count = 0;
            if (ds.Read(r + 4, b, 2))
                count = get16(b);
            return looseCopy([&](const std::vector<uint8>& mine) {
                std::vector<uint8> theirs(mine.size());
                for (int64 p = r + 6, k = 0; k < count && ds.Read(p, b, BUFFER_ENTRY_HEAD_LEN); ++k) {
                    const int32 recLen = get16(b + 4);
                    if (recLen < kRecMin || recLen > kRecMax)
                        break;
                    // (Its first bytes first: the whole only where they match.)
                    const int32 lead = static_cast<int32>(std::min<size_t>(mine.size(), 64));
                    if (ds.Read(p, theirs.data(), lead) &&
                        memcmp(theirs.data(), mine.data(), static_cast<size_t>(lead)) == 0 &&
                        ds.Read(p, theirs.data(), static_cast<int32>(theirs.size())) && theirs == mine)
                        return true;
                    p += BUFFER_ENTRY_HEAD_LEN + recLen;
                }
                return false;
            });
        };
        // They are the damaged batch's last records (alike but where the
        // damage is). Where nothing follows the damaged batch, only such a
        // copy tells the loose blocks are its chain's, not what another
        // server's kill left.
        auto holdsRest = [&](DataStream& ds, int64 r, int32 len) {
            return looseCopy([&](const std::vector<uint8>& mine) {
                std::vector<uint8> theirs(mine.size());
                return static_cast<int64>(mine.size()) + 2 <= len &&
                       ds.Read(r + 4 + len - static_cast<int64>(mine.size()), theirs.data(),
                               static_cast<int32>(theirs.size())) &&
                       CopiedRecords(mine.data(), theirs.data(), mine.size());
            });
        };
        for (SrvInfo* s : m_listSrvInfo) {
            if (!looseData || s->chain.empty())
                continue;
            const std::vector<int32> blocks(s->chain.begin(), s->chain.end());
            DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * (bs - 4));
            size_t copied = 0;
            while (copied < blocks.size() && linkedTo.count(blocks[copied]) == 0)
                ++copied;
            const int64 copyEnd = static_cast<int64>(copied == blocks.size() ? copied : std::max<size_t>(copied, 1)) *
                                  (bs - 4);
            const int64 writeAt = static_cast<int64>(blocks.size() - 1) * (bs - 4) + s->nWriteOffset - 4;
            bool damagedCopy = false;
            uint8 lb[4];
            for (int64 r = s->nReadOffset - 4; r < copyEnd && ds.Read(r, lb, 4);) {
                const int32 len = get32(lb);
                if (len < 2 || len > CACHE_BATCH_MAX)
                    break;
                if (!ds.Sound(r, false)) {
                    damagedCopy = (r + 4 + len == writeAt && holdsRest(ds, r, len)) || ds.Sound(r + 4 + len, false) ||
                                  copyOfRest(ds, r);
                    break;
                }
                r += 4 + len;
            }
            if (!damagedCopy)
                continue;
            for (int32 b : blocks)
                role[static_cast<size_t>(b)] = kLoose;
            s->chain.clear();
            broken.push_back(
                Verdict{s, "batch a replace may have copied not sound beside blocks no chain reaches that hold data"});
        }
    }
    // A chain to rebuild may own blocks past a damaged count too: they are
    // not to be handed out as new ones.
    const bool repair = !broken.empty() || m_bRecordsLost;
    // Where chains are rebuilt, an idle block that holds anything means the
    // idle chain is damaged: free blocks read as zeros.
    if (idleSound && repair && m_bZeroed && !idle.empty()) {
        DataStream ds(*this, idle, 0, static_cast<int64>(idle.size()) * (bs - 4));
        idleSound = ds.FirstWritten(0, ds.end) < 0;
    }
    // What an append or a replace cut short wrote into blocks it took from
    // the idle head before the base information said so (a batch the
    // collector still holds, or a copy of a chain's batches): free blocks
    // read as zeros, else a later rebuild delivers it again.
    if (idleSound && !repair && m_bZeroed) {
        const size_t most = static_cast<size_t>((4 + CACHE_BATCH_MAX + bs) / (bs - 4) + 2);
        for (size_t k = 0; k < idle.size() && k < most; ++k) {
            DataStream ds(*this, {idle[k]}, 0, bs - 4);
            if (ds.FirstWritten(0, ds.end) < 0)
                break;
            QDB_LOG(m_cat, LL_WARN, 0, "idle block %d holds data an operation cut short left: zeroed", idle[k]);
            if ((rc = ZeroPayload(idle[k])) != 0)
                return rc;
            changed = true;
        }
    }
    if (!idleSound) {
        for (int32 b : idle)
            role[static_cast<size_t>(b)] = kLoose;
        idle.clear();
    } else if (!idle.empty()) {
        reached = std::max(reached, *std::max_element(idle.begin(), idle.end()));
    }
    fb.idle.assign(idle.rbegin(), idle.rend());
    if (!m_bZeroed) {
        // An earlier build's idle blocks, zeroed a slice at a time from now.
        m_unzeroed = fb.idle;
        m_isUnzeroed.assign(static_cast<size_t>(std::max(n, fb.nTotalBlockNum)), 0);
        for (int32 b : m_unzeroed)
            m_isUnzeroed[static_cast<size_t>(b)] = 1;
    }
    for (uint8& r : role)
        if (r == kClaimed)
            r = kLoose;  // the rebuild's to take
    if (reached >= fb.nTotalBlockNum || (repair && n > fb.nTotalBlockNum)) {
        const int32 was = fb.nTotalBlockNum;
        fb.nTotalBlockNum = n;
        Span base{0, CACHE_BASE_INFO_SIZE, std::vector<uint8>(CACHE_BASE_INFO_SIZE)};
        EncodeBaseInfo(base.want.data());
        if ((rc = CopyAside({base}, !m_bStarting)) != 0) {
            fb.nTotalBlockNum = was;
            return rc;
        }
        LOG_ERR(QDB_ERR_BAD_BASE_INFO,
                "block count of cache file %s was %d, its chains reach block %d: the %d blocks holding data are "
                "counted",
                m_strFileName.c_str(), was, reached, n);
        if ((rc = SaveFileBaseInfoToDisk()) != 0)
            return rc;
        changed = true;
    }
    const int32 total = fb.nTotalBlockNum;

    std::vector<uint8> loose(static_cast<size_t>(total), 0);  // blocks no chain reaches
    bool anyLoose = false;
    for (int32 b = 1; b < total && b < n; ++b) {
        if (role[static_cast<size_t>(b)] == kLoose) {
            loose[static_cast<size_t>(b)] = 1;
            anyLoose = true;
        }
    }
    if (mayRestoreRecords && anyLoose && (rc = RestoreUncountedRecords(loose, !repair)) != 0)
        return rc;
    if (repair) {
        role.resize(static_cast<size_t>(total), kLoose);
        if ((rc = RecoverChains(broken, role, idleSound, fileSize)) != 0)
            return rc;
        changed = true;
    }

    std::vector<int32> unreached;
    for (int32 b = 1; b < total; ++b)
        if (b >= n || role[static_cast<size_t>(b)] == kLoose)
            unreached.push_back(b);
    if (!idleSound) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid idle chain, rebuilt from the blocks no server holds");
        fb.nIdleHeadNo = -1;  // saved with the blocks returned below
        fb.idle.clear();
        if (unreached.empty() && (rc = SaveFileBaseInfoToDisk()) != 0)
            return rc;
        changed = true;
    }
    if (!unreached.empty()) {
        QDB_LOG(m_cat, LL_WARN, 0, "%zu blocks no chain reaches go back on the idle chain", unreached.size());
        if ((rc = ReturnBlocks(unreached)) != 0)
            return rc;
        changed = true;
    }
    // What an append cut short wrote into blocks it had not counted yet:
    // they are handed out as new ones later, and must read as zeros then.
    if (n > total && (rc = ZeroAt(BlockOffset(total), fileSize - BlockOffset(total))) != 0)
        return rc;
    return changed || n > total ? Sync() : 0;
}

// Blocks no chain reaches, and a record past its block's count that names
// one of them: the count is damaged (a crash never lowers it below a record
// with data). It is set to take such records in again, and the servers are
// loaded anew (kReloadServers). 0 when there is none. A block marked
// kIdleMark is on the idle chain, and counts only where it holds data.
// `zeroedTakes`: every chain holds (none is rebuilt to take those blocks).
int32 CCacheFile::RestoreUncountedRecords(const std::vector<uint8>& unreached, bool zeroedTakes)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    const int32 total = fb.nTotalBlockNum;
    std::vector<uint8> bytes;
    auto loose = [&](int32 b) {
        if (b < 1 || b >= total || unreached[static_cast<size_t>(b)] == 0)
            return false;
        if (unreached[static_cast<size_t>(b)] != kIdleMark)
            return true;
        // An idle block counts where it holds data (as far as the file goes).
        struct stat st;
        const int64 from = BlockOffset(b) + 4;
        const int64 n = fstat(m_hFile, &st) == 0 ? std::min<int64>(fb.nBlockSize - 4, st.st_size - from) : 0;
        bytes.resize(static_cast<size_t>(std::max<int64>(n, 0)));
        return n > 0 && ReadAt(from, bytes.data(), static_cast<int32>(n)) == 0 &&
               std::any_of(bytes.begin(), bytes.end(), [](uint8 v) { return v != 0; });
    };
    // A sound batch in blocks no chain reaches (the idle chain aside) is
    // still to deliver (delivered bytes read as zeros), unless it shares a
    // record with a sound chain, byte for byte: it is then a version of that
    // chain's batch, which a replace cut short left (that chain delivers
    // it). The chain's damaged batches count with the records they still
    // parse into. Past the budget, undecided: delivered.
    auto looseUndelivered = [&]() {
        const int64 pay = fb.nBlockSize - 4;
        int64 budget = 64 << 20;
        std::set<std::string> held;
        std::vector<uint8> b;
        // The records from q's count on, up to `to`; false past the budget.
        auto records = [&](DataStream& ds, int64 q, int64 to, const std::function<bool(std::string)>& fn) {
            if (to - q <= 6)
                return true;
            // (The budget first: a damaged batch runs on to the chain's end.)
            budget -= to - q;
            if (budget < 0)
                return false;
            b.resize(static_cast<size_t>(to - q - 6));
            if (!ds.Read(q + 6, b.data(), static_cast<int32>(b.size())))
                return false;
            for (size_t at = 0; at + BUFFER_ENTRY_HEAD_LEN <= b.size();) {
                const size_t n = BUFFER_ENTRY_HEAD_LEN + get16(b.data() + at + 4);
                if (at + n > b.size() || !fn(std::string(b.begin() + at, b.begin() + at + n)))
                    break;
                at += n;
            }
            return true;
        };
        for (const SrvInfo* s : m_listSrvInfo) {
            if (s->chain.empty())
                continue;
            const std::vector<int32> blocks(s->chain.begin(), s->chain.end());
            DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size() - 1) * pay + s->nWriteOffset - 4);
            int64 stopped = 0;
            int32 len = 0;
            for (int64 q = s->nReadOffset - 4; q >= 0 && q < ds.end;) {
                const bool sound = ds.Sound(q, false, &len);
                const int64 next = sound ? q + 4 + len : ds.FindSound(q + 1, ds.end, -1, &stopped);
                if (!records(ds, q, next < 0 ? ds.end : next, [&](std::string r) { return held.insert(r), true; }))
                    return true;
                q = next;
            }
        }
        std::vector<int32> blocks;
        for (int32 k = 1; k < total && k < static_cast<int32>(unreached.size()); ++k)
            if (unreached[static_cast<size_t>(k)] == 1)
                blocks.push_back(k);
        DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        bool found = false;
        int64 stopped = 0;
        int64 sharedEnd = -1;  // where the last batch sharing a record ends
        for (int64 q = 0; !found && (q = ds.FindSound(q, ds.end, -1, &stopped)) >= 0;) {
            int32 len = 0;
            if (!ds.Sound(q, false, &len)) {
                ++q;
                continue;
            }
            bool shared = false;
            const bool read =
                records(ds, q, q + 4 + len, [&](const std::string& r) { return !(shared = held.count(r) != 0); });
            // Right after a batch sharing one: the same copy, of a batch the
            // chain holds damaged in those very records (that chain's).
            found = !read || (!shared && q != sharedEnd);
            q += 4 + len;
            if (shared)
                sharedEnd = q;
            // The batch right after it sharing one: a partial delivery's copy
            // of the rest of a chain's batch damaged in those very records,
            // and of what follows it (that chain's).
            int32 nextLen = 0;
            if (found && q < ds.end && ds.Sound(q, false, &nextLen)) {
                bool nextShared = false;
                if (records(ds, q, q + 4 + nextLen,
                            [&](const std::string& r) { return !(nextShared = held.count(r) != 0); }))
                    found = !nextShared;
            }
        }
        m_finder.Free();
        return found;
    };
    std::vector<uint8> blk(static_cast<size_t>(fb.nBlockSize));
    std::set<int32> seen;
    for (int32 no = fb.nSrvInfoHeadNo; seen.insert(no).second;) {
        if (ReadAt(BlockOffset(no), blk.data(), fb.nBlockSize) != 0)
            return 0;  // then they stay uncounted
        const int32 count = get32(blk.data() + 8);
        int32 last = count;
        for (int32 i = std::max(count, 0); i < MaxSrvPerBlock(); ++i) {
            const uint8* r = blk.data() + CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<size_t>(i) * CACHE_SRV_RECORD_SIZE;
            if (!emptied_record(r) && (loose(get32(r + REC_HEAD)) || loose(get32(r + REC_TAIL))))
                last = i + 1;
        }
        // The record after the tail block's last reads as zeros where such a
        // batch lies in blocks no chain reaches: a record zeroed and a count
        // damaged, not a slot never used (its server's batches would be
        // freed). It is counted again and rebuilt from those blocks.
        auto zeroedAfter = [&]() {
            const uint8* after =
                blk.data() + CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<size_t>(count) * CACHE_SRV_RECORD_SIZE;
            return std::all_of(after, after + CACHE_SRV_RECORD_SIZE, [](uint8 v) { return v == 0; });
        };
        if (zeroedTakes && last == count && no == fb.nSrvInfoTailNo && m_bZeroed && count >= 0 &&
            count < MaxSrvPerBlock() && zeroedAfter() && looseUndelivered())
            last = count + 1;
        if (last > count) {
            Span cnt{BlockOffset(no) + 8, 4, std::vector<uint8>(4)};
            put32(cnt.want.data(), last);
            int32 rc = CopyAside({cnt}, false);
            if (rc != 0)
                return rc;
            LOG_ERR(QDB_ERR_BAD_SRV_COUNT,
                    "server count %d of block %d of cache file %s leaves out records up to %d that hold blocks no "
                    "chain reaches: counted again",
                    count, no, m_strFileName.c_str(), last);
            rc = WriteInt(BlockOffset(no) + 8, last);
            if (rc == 0)
                rc = Sync();
            return rc != 0 ? rc : kReloadServers;
        }
        if (no == fb.nSrvInfoTailNo)
            break;
        no = get32(blk.data());  // a chain CheckChains walked
    }
    return 0;
}

// ---- rebuilding chains from the blocks ------------------------------------------

// Each broken server's chain (and, when the records are lost, a record made
// for the one server the service keeps its batches under) is rebuilt from the
// blocks no sound chain and no intact idle chain holds, as the opening comment
// says. A block no such block links to starts a piece; a piece runs along the
// links up to a link out of them, or a block two of them link to.
int32 CCacheFile::RecoverChains(std::vector<Verdict>& broken, std::vector<uint8>& role, bool idleSound,
                                int64 fileSize)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    const int32 total = fb.nTotalBlockNum, bs = fb.nBlockSize;
    const int64 pay = bs - 4;
    if (m_bRecordsLost)
        broken.push_back(Verdict{nullptr, "records lost"});

    // The candidates and their links (a link may hold any value at all).
    std::vector<int32> link(static_cast<size_t>(total), -1);
    std::vector<uint8> isCand(static_cast<size_t>(total), 0);
    for (int32 b = 1; b < total; ++b)
        if (role[static_cast<size_t>(b)] == kLoose && BlockOffset(b) + 4 <= fileSize &&
            ReadLink(b, &link[static_cast<size_t>(b)]) == 0)
            isCand[static_cast<size_t>(b)] = 1;
    auto cand = [&](int32 b) { return b >= 1 && b < total && isCand[static_cast<size_t>(b)] != 0; };
    auto whole = [&](int32 b) { return BlockOffset(b) + bs <= fileSize; };
    std::vector<int32> into(static_cast<size_t>(total), 0);
    for (int32 b = 1; b < total; ++b) {
        const int32 to = cand(b) ? link[static_cast<size_t>(b)] : INT32_MIN;
        if (whole(b) && cand(to) && to != b)
            ++into[static_cast<size_t>(to)];
    }
    std::vector<Piece> pieces;
    std::vector<int32> pieceOf(static_cast<size_t>(total), -1);
    auto grow = [&](int32 start) {
        Piece p;
        const int32 id = static_cast<int32>(pieces.size());
        for (int32 b = start;;) {
            p.blocks.push_back(b);
            pieceOf[static_cast<size_t>(b)] = id;
            const int32 to = link[static_cast<size_t>(b)];
            if (!whole(b) || !cand(to) || pieceOf[static_cast<size_t>(to)] != -1 || into[static_cast<size_t>(to)] != 1)
                break;
            b = to;
        }
        pieces.push_back(std::move(p));
    };
    for (int32 b = 1; b < total; ++b)
        if (cand(b) && into[static_cast<size_t>(b)] == 0 && pieceOf[static_cast<size_t>(b)] == -1)
            grow(b);
    // Blocks two link to begin pieces before what is left (loops) is cut
    // up: a loop entered there goes on along its links, not cut at its
    // lowest block.
    for (int32 b = 1; b < total; ++b)
        if (cand(b) && into[static_cast<size_t>(b)] > 1 && pieceOf[static_cast<size_t>(b)] == -1)
            grow(b);
    // A block whose data begins with a batch after zeros: what a head block
    // looks like (delivered bytes read as zeros).
    auto headLike = [&](int32 b) {
        if (!m_bZeroed)
            return false;
        DataStream ds(*this, {b}, 0, pay);
        const int64 f = ds.FirstWritten(0, pay);
        for (int64 q = std::max<int64>(1, f - 2); f > 0 && q <= f; ++q)
            if (ds.Sound(q, true) || ds.SoundSoFar(q))
                return true;
        return false;
    };
    // A loop: one of its links is damaged. It is cut before the block that
    // looks like a head, where there is one; else at its lowest block.
    for (int32 b = 1; b < total; ++b) {
        if (!cand(b) || pieceOf[static_cast<size_t>(b)] != -1)
            continue;
        std::vector<int32> ring{b};
        for (int32 x = link[static_cast<size_t>(b)]; ring.size() <= static_cast<size_t>(total) && whole(ring.back()) &&
                                                     x != b && cand(x) && pieceOf[static_cast<size_t>(x)] == -1;
             x = link[static_cast<size_t>(x)])
            ring.push_back(x);
        int32 start = b;
        if (whole(ring.back()) && link[static_cast<size_t>(ring.back())] == b)
            for (int32 x : ring)
                if (headLike(x)) {
                    start = x;
                    break;
                }
        grow(start);
    }
    // A block inside a piece that must start one (a recorded head) splits it.
    auto split = [&](int32 b) {
        const int32 id = pieceOf[static_cast<size_t>(b)];
        std::vector<int32>& blocks = pieces[static_cast<size_t>(id)].blocks;
        const auto at = std::find(blocks.begin(), blocks.end(), b);
        if (at == blocks.begin())
            return id;
        Piece rest;
        rest.blocks.assign(at, blocks.end());
        blocks.erase(at, blocks.end());
        pieces[static_cast<size_t>(id)].holds = -1;
        const int32 nid = static_cast<int32>(pieces.size());
        for (int32 x : rest.blocks)
            pieceOf[static_cast<size_t>(x)] = nid;
        pieces.push_back(std::move(rest));
        return nid;
    };
    // The first batch in the first block of the blocks that is sound, or
    // sound as far as they hold it (a batch longer than they are), as a
    // position of their stream; -1 when there is none.
    auto firstSound = [&](const std::vector<int32>& blocks) {
        DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        int64 stopped = 0;
        const int64 whole = ds.FindRun(0, pay, -1, &stopped);
        const int64 crossing = ds.FindCrossing(0, whole >= 0 ? whole : pay);
        return crossing >= 0 ? crossing : whole;
    };
    // Where the first batch of the blocks begins: at the first bytes
    // written (delivered ones read as zeros; a length's first bytes may be
    // zeros), or in a file an earlier build wrote, the first sound one.
    auto firstBatch = [&](const std::vector<int32>& blocks) {
        if (!m_bZeroed)
            return firstSound(blocks);
        DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        const int64 f = ds.FirstWritten(0, pay);
        for (int64 q = std::max<int64>(0, f - 2); f >= 0 && q < f; ++q)
            if (ds.Sound(q, true) || ds.SoundSoFar(q))
                return q;
        // A batch whose length alone is damaged (zeroed, say): its records
        // walk on to the next batch or the data's end.
        for (int64 q = std::max<int64>(0, f - 4); f >= 0 && q <= f && !ds.Sound(f, true); ++q) {
            const int64 walked = ds.Walk(q + 4, std::min(ds.end, q + 4 + CACHE_BATCH_MAX), true);
            const int64 next = q + 4 + walked;
            if (walked >= 2 && (ds.Sound(next, true) || ds.SoundSoFar(next) || ds.FirstWritten(next, next + 4) < 0))
                return q;
        }
        return f;
    };
    // It holds what is still to deliver: bytes written (delivered and freed
    // ones read as zeros). In a file an earlier build wrote, where they stay,
    // a batch that begins somewhere in it (a block may lie wholly inside one).
    auto holds = [&](Piece& p) {
        if (p.holds < 0) {
            DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
            int64 stopped = 0;
            if (m_bZeroed)
                p.holds = ds.FirstWritten(0, ds.end) >= 0 ? 1 : 0;
            else
                p.holds = firstSound(p.blocks) >= 0 || ds.FindSound(0, ds.end, -1, &stopped) >= 0 ||
                                  ds.FindCrossing(ds.end - pay, ds.end) >= 0
                              ? 1
                              : 0;
        }
        return p.holds == 1;
    };

    // A block whose bytes past its link are all zeros (looked at once).
    std::vector<int8> nothing(static_cast<size_t>(total), -1);
    auto holdsNothing = [&](int32 b) {
        int8& n = nothing[static_cast<size_t>(b)];
        if (n < 0) {
            DataStream ds(*this, {b}, 0, pay);
            n = ds.FirstWritten(0, pay) < 0 ? 1 : 0;
        }
        return n == 1;
    };

    // A chain being built and where the batches stand at its end: `next` is
    // where the next batch begins (past the end: a batch crosses it); -1 when
    // the bytes there are no batch (`garbageAt` where they begin).
    struct Build {
        std::vector<int32> chain;
        std::unique_ptr<DataStream> ds;
        int64 next = -1, garbageAt = -1;
        bool opaque = false;        // the last batch was passed by its length alone: the data cannot tell
        int64 opaqueAt = -1;        // where that batch began
        bool sawSound = false;      // a batch of collector records was met: others are damage, not opaque
        std::vector<int64> starts;  // positions batches begin at, in the last block
        int64 plainAt = -1, plainTo = -1;  // no sound batch begins in (plainAt, plainTo)
    };
    // A sound batch begins after st.next and before `to`. For a length that
    // crosses the stream's end, looked at again only near the end once more
    // blocks follow (as for garbage, below).
    auto soundInside = [&](Build& st, int64 to) {
        DataStream& ds = *st.ds;
        const int64 from = st.plainAt == st.next ? std::max(st.next + 1, st.plainTo) : st.next + 1;
        int64 stopped = 0;
        if (ds.FindSound(from, std::min(to, ds.end), -1, &stopped) >= 0)
            return true;
        st.plainAt = st.next;
        st.plainTo = std::max(st.next + 1, std::min(to, ds.end) - 2 * pay);
        return false;
    };
    auto follow = [&](Build& st) {
        DataStream& ds = *st.ds;
        const int64 lastAt = static_cast<int64>(st.chain.size() - 1) * pay;
        for (int guard = 0; guard < 1 << 22; ++guard) {
            if (st.next < 0) {
                // Resynchronise on the next sound batch after the garbage.
                if (st.garbageAt < 0)
                    return;
                int64 stopped = 0;
                int64 found = ds.FindRun(st.garbageAt + 1, ds.end, -1, &stopped);
                // Or one that runs past the end, in the last blocks.
                if (found < 0)
                    found = ds.FindCrossing(std::max(st.garbageAt + 1, ds.end - 2 * pay), ds.end);
                if (found < 0) {
                    // Looked at again only near the end once more blocks
                    // follow: a long batch begun further back is passed
                    // over here (the tracking picks up at the batch after
                    // it), not searched for again at every block joined.
                    st.garbageAt = std::max(st.garbageAt, ds.end - 2 * static_cast<int64>(pay));
                    return;
                }
                st.next = found;
                st.garbageAt = -1;
            }
            if (st.next >= lastAt)
                st.starts.push_back(st.next);
            if (st.next >= ds.end)
                return;  // exactly at the end: the next block begins with a batch
            int32 len = 0;
            if (ds.Sound(st.next, false, &len)) {
                st.next += 4 + len;
                st.opaque = false;
                st.sawSound = true;
                continue;
            }
            if (st.next + 4 + 2 + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2 > ds.end)
                return;  // too little of it before the end to tell: the next block does
            if (ds.SoundSoFar(st.next)) {
                st.opaque = false;
                st.sawSound = true;
                return;  // crosses the end
            }
            // A batch whose length alone is damaged: the walk goes on at
            // the batch its records lead to (its length would lead it astray).
            const int64 after = ds.PastDamagedLength(st.next);
            if (after >= 0) {
                st.next = after;
                st.opaque = false;
                st.sawSound = true;
                continue;
            }
            // Bytes no collector writes under a length that fits: passed by
            // that length (the salvage judges them when they are read), in a
            // file of such batches only. A sound batch that begins inside
            // that length, as far as the stream holds it, says the bytes are
            // damage (the first batch is judged before any other is seen).
            uint8 b[4];
            if (!st.sawSound && st.next + 4 <= ds.end && ds.Read(st.next, b, 4) && get32(b) >= 1 &&
                get32(b) <= CACHE_BATCH_MAX && !soundInside(st, st.next + 4 + get32(b))) {
                st.opaque = true;
                st.opaqueAt = st.next;
                if (st.next + 4 + get32(b) > ds.end)
                    return;  // crosses the end
                st.next += 4 + get32(b);
                continue;
            }
            // A length passed alone that leads to no batch was no length:
            // the bytes are no batch from where it stood.
            st.garbageAt = st.opaque ? st.opaqueAt : st.next;
            st.next = -1;
        }
    };
    auto add = [&](Build& st, int32 id) {
        Piece& p = pieces[static_cast<size_t>(id)];
        p.used = true;
        st.chain.insert(st.chain.end(), p.blocks.begin(), p.blocks.end());
        st.ds->blocks.insert(st.ds->blocks.end(), p.blocks.begin(), p.blocks.end());
        st.ds->end = static_cast<int64>(st.chain.size()) * pay;
        st.ds->Forget();
        st.starts.clear();
        follow(st);
    };
    // The batch crossing the chain's end (or beginning at it) goes on soundly
    // in the piece; *linesUp: it ends there, and another batch, zeros or the
    // piece's end follow it (zeros only where nothing is written after them:
    // a chain's data has no gap, and free bytes read as zeros).
    auto continues = [&](const Build& st, const Piece& p, bool* linesUp = nullptr) {
        if (st.next < 0)
            return false;
        const size_t from = static_cast<size_t>(std::min<int64>(st.next / pay, static_cast<int64>(st.chain.size())));
        std::vector<int32> blocks(st.chain.begin() + static_cast<std::ptrdiff_t>(from), st.chain.end());
        const int64 at = st.next - static_cast<int64>(from) * pay;
        // Blocks past what the longest batch reaches cannot change the
        // answer, and copying whole pieces for each candidate is costly.
        const size_t reach = static_cast<size_t>((at + 4 + CACHE_BATCH_MAX + pay - 1) / pay) + 1;
        const size_t mine = blocks.size();
        if (blocks.size() < reach)
            blocks.insert(blocks.end(), p.blocks.begin(),
                          p.blocks.begin() +
                              static_cast<std::ptrdiff_t>(std::min(p.blocks.size(), reach - blocks.size())));
        DataStream t(*this, blocks, at, static_cast<int64>(blocks.size()) * pay);
        int32 len = 0;
        if (linesUp != nullptr)
            *linesUp = false;
        if (t.Sound(at, true, &len)) {
            const int64 after = at + 4 + len;
            uint8 b[4];
            if (linesUp != nullptr)
                *linesUp = after >= t.end || t.Sound(after, true) || t.SoundSoFar(after) ||
                           (t.Read(after, b, 4) && get32(b) == 0 && (!m_bZeroed || t.FirstWritten(after, t.end) < 0));
            return true;
        }
        // A batch whose length alone is damaged: its records lead to the
        // next batch in the piece.
        if (t.PastDamagedLength(at) >= 0) {
            if (linesUp != nullptr)
                *linesUp = true;
            return true;
        }
        // A batch longer than what the piece holds: sound as far as it goes
        // (its length, or its records where its length alone is damaged).
        return p.blocks.size() < reach - mine && (t.SoundSoFar(at) || t.LengthAloneDamaged(at));
    };

    // A link the batches contradict (the batch crossing a block's end does
    // not go on in the block it links to) is no link: the piece ends there.
    for (size_t id = 0; id < pieces.size(); ++id) {
        for (size_t i = 0; i + 1 < pieces[id].blocks.size(); ++i) {
            Build probe;
            probe.chain = {pieces[id].blocks[i]};
            probe.ds.reset(new DataStream(*this, probe.chain, 0, pay));
            probe.next = firstSound(probe.chain);
            if (probe.next < 0)
                continue;
            follow(probe);
            if (probe.next < 0 || probe.opaque)
                continue;  // nothing to tell
            // The next block alone: a link damaged further on must not
            // make this one look wrong. A block no other links to, that
            // holds data, is taken at its link's word: free blocks read as
            // zeros, and records of one size line up anywhere.
            Piece next;
            next.blocks = {pieces[id].blocks[i + 1]};
            if (m_bZeroed && into[static_cast<size_t>(next.blocks[0])] == 1 && holds(next))
                continue;
            if (continues(probe, next))
                continue;
            split(pieces[id].blocks[i + 1]);
            break;  // the rest, a piece of its own, is looked at in its turn
        }
    }

    // The pieces not joined yet by their first block: the nearest ones are
    // looked up, not sorted anew for every piece joined.
    std::map<int32, int32> unused;
    for (size_t i = 0; i < pieces.size(); ++i)
        unused.emplace(pieces[i].blocks.front(), static_cast<int32>(i));
    auto take = [&](int32 id) { unused.erase(pieces[static_cast<size_t>(id)].blocks.front()); };
    // (`skip`: a piece passed over, not counted among the `most` looked at.)
    auto nearest = [&](int64 target, size_t most, const std::function<bool(int32)>& fn, int32 skip = -1) {
        auto up = unused.lower_bound(static_cast<int32>(std::min<int64>(target, INT32_MAX)));
        auto down = up;
        for (size_t k = 0; k < most && (up != unused.end() || down != unused.begin()); ++k) {
            bool takeUp = down == unused.begin();
            if (!takeUp && up != unused.end()) {
                const auto below = std::prev(down);
                const int64 du = up->first - target, dd = target - below->first;
                takeUp = du < dd || (du == dd && up->second < below->second);
            }
            const int32 id = takeUp ? (up++)->second : (--down)->second;
            if (id == skip)
                ++most;
            else if (fn(id))
                return id;
        }
        return -1;
    };

    struct Result {
        std::vector<int32> chain;
        int32 readOff = 4, writeOff = 0, joined = 0;
        bool startConfirmed = false;
        std::vector<std::pair<int64, int32>> dropped;  // a last batch given up: copied aside, then zeroed
    };
    std::vector<Result> results(broken.size());
    const bool alone = broken.size() <= 1;
    // Where the data of a chain ends: its write offset.
    auto settleEnd = [&](Result& res) {
        if (res.chain.empty())
            return;
        // A last block that holds nothing is no part of it (free blocks read
        // as zeros), unless a batch runs into it: its last bytes may be
        // zeros.
        while (res.chain.size() > 1) {
            DataStream last(*this, {res.chain.back()}, 0, pay);
            if (last.FirstWritten(0, pay) >= 0)
                break;
            Build walk;
            walk.chain = res.chain;
            walk.ds.reset(new DataStream(*this, res.chain, 0, static_cast<int64>(res.chain.size()) * pay));
            walk.next = res.readOff - 4;
            follow(walk);
            if ((walk.next >= 0 ? walk.next : walk.garbageAt) > static_cast<int64>(res.chain.size() - 1) * pay)
                break;
            res.chain.pop_back();
        }
        Build st;
        st.chain = res.chain;
        st.ds.reset(new DataStream(*this, res.chain, 0, static_cast<int64>(res.chain.size()) * pay));
        st.next = res.readOff - 4;
        const int64 lastAt = static_cast<int64>(res.chain.size() - 1) * pay;
        follow(st);
        // A length no collector wrote that runs past the last block is no
        // batch (no block follows to hold its rest): the walk goes on at the
        // sound batches after it, the last of which ends the data.
        uint8 b[4];
        if (st.opaque && st.next >= 0 && st.next + 4 <= st.ds->end && st.ds->Read(st.next, b, 4) &&
            st.next + 4 + get32(b) > st.ds->end) {
            st.garbageAt = st.next;
            st.next = -1;
            st.opaque = false;
            follow(st);
        }
        // A batch begun in the last block whose length runs past it: no
        // block holds its rest (what an append a kill tore left, or damage).
        // Kept, its length would take in the batch appended next: its bytes
        // go aside, the data ends before it.
        res.dropped.clear();
        if (st.next >= lastAt && st.next + 4 <= st.ds->end && st.ds->Read(st.next, b, 4) && get32(b) >= 2 &&
            get32(b) <= CACHE_BATCH_MAX && st.next + 4 + get32(b) > st.ds->end) {
            const int64 written = st.ds->LastWritten(st.next, st.ds->end);
            st.ds->Spans(st.next, written + 1, &res.dropped);
            QDB_LOG(m_cat, LL_ERROR, 0, "last batch of a rebuilt chain, %lld bytes, runs past its last block: set aside",
                    static_cast<long long>(written + 1 - st.next));
            const int64 keep = st.next > 0 && st.next % pay == 0 ? st.next / pay : st.next / pay + 1;
            res.chain.resize(static_cast<size_t>(keep));
            res.writeOff = static_cast<int32>(4 + st.next - (keep - 1) * pay);
            return;
        }
        // The data ends where its batches end in the last block (zeros
        // follow), or at the block's end where a batch runs past it; bytes
        // written after that are damage the salvage sets aside when it reads
        // them: the data ends after them.
        int64 end = -1;
        if (st.next >= lastAt && st.next <= lastAt + pay)
            end = st.next;
        else if (st.next > lastAt + pay)
            end = lastAt + pay;
        else if (st.next < 0 && st.garbageAt >= lastAt)
            end = st.garbageAt;
        // A batch in the last block ends where its length says (its last
        // bytes may be zeros): those the walk met, and those their records
        // tell where damage before them cut the walk short.
        for (const int64 at : st.starts) {
            int32 len = 0;
            if (st.ds->Sound(at, false, &len) && at + 4 + len <= lastAt + pay)
                end = std::max(end, at + 4 + len);
        }
        for (int64 from = std::max(end, lastAt), guard = 0; guard < pay; ++guard) {
            int64 stopped = 0;
            int32 len = 0;
            const int64 q = st.ds->FindSound(from, lastAt + pay, -1, &stopped);
            if (q < 0)
                break;
            if (st.ds->Sound(q, true, &len) && q + 4 + len <= lastAt + pay)
                end = std::max(end, q + 4 + len);
            from = q + 1;
        }
        m_finder.Free();
        const int64 written = st.ds->LastWritten(std::max(end, res.chain.size() == 1 ? res.readOff - 4 : lastAt), lastAt + pay);
        if (written >= 0)
            end = std::max(end, written + 1);
        if (end < 0)
            end = res.chain.size() == 1 ? res.readOff - 4 : lastAt;
        // The last batch, where nothing follows it, not as the collectors
        // write it: what an append torn left (its record never counted it),
        // or damage; the salvage, reading lengths only, would deliver it.
        // Its bytes go aside, the data ends before it.
        res.dropped.clear();
        int32 len = 0;
        int64 last = -1;
        for (int64 q = res.readOff - 4; q < end && st.ds->Sound(q, false, &len) && q + 4 + len <= end; q += 4 + len)
            last = q + 4 + len == end ? q : -1;
        if (last >= 0 && !st.ds->Typed(last)) {
            st.ds->Spans(last, end, &res.dropped);
            QDB_LOG(m_cat, LL_ERROR, 0,
                    "last batch of a rebuilt chain, %lld bytes, holds records no collector writes: set aside",
                    static_cast<long long>(end - last));
            const int64 keep = last > 0 && last % pay == 0 ? last / pay : last / pay + 1;
            res.chain.resize(static_cast<size_t>(keep));
            end = last;
            res.writeOff = static_cast<int32>(4 + end - (keep - 1) * pay);
            return;
        }
        res.writeOff = static_cast<int32>(4 + end - lastAt);
        res.writeOff = static_cast<int32>(std::min<int64>(res.writeOff, fileSize - BlockOffset(res.chain.back())));
    };
    auto spare = [&](int32 b) {
        return cand(b) && !pieces[static_cast<size_t>(pieceOf[static_cast<size_t>(b)])].used;
    };
    auto startOf = [&](int32 b) {
        return spare(b) && pieces[static_cast<size_t>(pieceOf[static_cast<size_t>(b)])].blocks.front() == b;
    };
    // A piece to start a chain at, among the unused ones holding batches (any
    // unused one when `any`): one no other continues into nor links to; where
    // a batch begins at readOff (when given), or the recorded tail's, first.
    auto chooseStart = [&](int32 tailPiece, int32 readOff, bool any) {
        std::vector<int32> all;
        for (const auto& e : unused)
            if (!pieces[static_cast<size_t>(e.second)].used && (any || holds(pieces[static_cast<size_t>(e.second)])))
                all.push_back(e.second);
        std::vector<uint8> continued(pieces.size(), 0);
        if (all.size() <= static_cast<size_t>(kSearchAllPieces)) {
            for (int32 i : all) {
                if (!holds(pieces[static_cast<size_t>(i)]))
                    continue;
                Build probe;
                probe.chain = pieces[static_cast<size_t>(i)].blocks;
                probe.ds.reset(new DataStream(*this, probe.chain, 0, static_cast<int64>(probe.chain.size()) * pay));
                probe.next = firstSound(probe.chain);
                follow(probe);
                for (int32 j : all)
                    if (j != i && continued[static_cast<size_t>(j)] == 0 &&
                        continues(probe, pieces[static_cast<size_t>(j)]))
                        continued[static_cast<size_t>(j)] = 1;
            }
        }
        int32 first = -1, rank = -1;
        for (int32 i : all) {
            Piece& p = pieces[static_cast<size_t>(i)];
            int32 r = 0;
            // (A loop cut before a head: only its own damaged link leads in.)
            const bool loop = link[static_cast<size_t>(p.blocks.back())] == p.blocks.front() &&
                              into[static_cast<size_t>(p.blocks.front())] == 1 && headLike(p.blocks.front());
            if (continued[static_cast<size_t>(i)] == 0 && (into[static_cast<size_t>(p.blocks.front())] == 0 || loop)) {
                r = holds(p) ? 2 : 1;
                // Its data begins with a batch after zeros (what a head
                // block looks like), not with the rest of one.
                if (r == 2 && m_bZeroed) {
                    DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
                    const int64 f = ds.FirstWritten(0, pay);
                    for (int64 q = std::max<int64>(0, f - 2); f >= 0 && q <= f && r == 2; ++q)
                        if (ds.Sound(q, true) || ds.SoundSoFar(q))
                            r = 3;
                }
                if (i == tailPiece)
                    r = 3;
                // (Where several hold a batch there, the recorded tail's:
                // a batch at a given offset is no rare thing.)
                if (readOff >= 4) {
                    DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
                    if (ds.Sound(readOff - 4, true))
                        r = i == tailPiece ? 5 : 4;
                }
            }
            if (r > rank) {
                rank = r;
                first = i;
            }
        }
        return first;
    };
    // Grows the chain by the pieces the batches crossing its end go on in
    // (the link's first, else any), or, where the data cannot tell, by the
    // link, the recorded tail's piece, or (`nearby`) the nearest piece
    // nothing links to; up to the recorded tail T where the batches land on
    // its write offset W.
    // Sound batches from the piece's first byte to where its data ends.
    auto startsWhole = [&](const Piece& p) {
        DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
        int64 q = 0;
        int32 len = 0;
        if (!ds.Sound(0, true))
            return false;
        while (q < ds.end && ds.Sound(q, false, &len))
            q += 4 + len;
        return q == ds.end || (q < ds.end && ds.FirstWritten(q, ds.end) < 0);
    };
    auto extend = [&](Build& st, int32 T, int32 W, int32 tailPiece, bool nearby, int32* joined) {
        const bool wOk = W >= 4 && W <= bs;
        for (;;) {
            const int32 last = st.chain.back();
            const int64 lastAt = static_cast<int64>(st.chain.size() - 1) * pay;
            const bool tailAhead = tailPiece >= 0 && !pieces[static_cast<size_t>(tailPiece)].used;
            if (last == T && wOk) {
                const int64 posW = lastAt + W - 4;
                if (std::find(st.starts.begin(), st.starts.end(), posW) != st.starts.end() ||
                    (st.next < 0 && st.starts.empty()))
                    break;
            }
            // Bytes that are no batch end the data inside the last block:
            // nothing follows unless the recorded tail is still to come.
            if (st.next < 0 && st.garbageAt > lastAt && !tailAhead)
                break;
            // Nor where only zeros follow them to the block's end: a chain
            // goes on in another block only once one is full, and free
            // bytes read as zeros.
            if (m_bZeroed && st.next < 0 && st.garbageAt > lastAt && st.ds->FirstWritten(st.garbageAt, lastAt + pay) < 0)
                break;
            const int32 lk = link[static_cast<size_t>(last)];
            int32 pick = -1;
            if (st.next >= 0 && !st.opaque) {
                // A piece that holds nothing goes on with any batch whose
                // last bytes are zeros: only the link tells for it.
                auto ok = [&](int32 id) {
                    Piece& p = pieces[static_cast<size_t>(id)];
                    return continues(st, p) && (!m_bZeroed || holds(p) || (cand(lk) && pieceOf[static_cast<size_t>(lk)] == id));
                };
                // A piece nothing links to that links where this block does:
                // the link skipped it (records of one size line up across a
                // skipped block just as well). Unless the batch lines up with
                // what follows it only in the link's own piece: the other is
                // then what a replace cut short left (its blocks link where
                // the replaced batch's did). Where the batch does not go on
                // in the link's piece at all, any piece nothing links to in
                // which it lines up: another block links there too, and the
                // link is as likely the damaged one.
                if (startOf(lk) && into[static_cast<size_t>(lk)] > 1) {
                    bool linkLinesUp = false;
                    // Zeros go on with any batch whose last bytes are zeros:
                    // a link's piece that holds nothing tells nothing against
                    // one that holds data, nor does another such piece.
                    Piece& linkPiece = pieces[static_cast<size_t>(pieceOf[static_cast<size_t>(lk)])];
                    const bool linkGoesOn = continues(st, linkPiece, &linkLinesUp) && (!m_bZeroed || holds(linkPiece));
                    linkLinesUp = linkLinesUp && linkGoesOn;
                    for (const auto& e : unused) {
                        Piece& p = pieces[static_cast<size_t>(e.second)];
                        bool linesUp = false;
                        if (!p.used && e.second != pieceOf[static_cast<size_t>(lk)] &&
                            into[static_cast<size_t>(p.blocks.front())] == 0 &&
                            (!m_bZeroed || holds(p)) &&
                            continues(st, p, &linesUp) &&
                            (link[static_cast<size_t>(p.blocks.back())] == lk ? linesUp || !linkLinesUp
                                                                             : linesUp && !linkGoesOn)) {
                            pick = e.second;
                            break;
                        }
                    }
                    // Else the one piece nothing links to, holding data, in
                    // which the batch ends on another batch (or zeros) where
                    // in the link's own it ends on neither: of two links into
                    // one block one is damaged, and the data says this one.
                    int32 linesUpIn = -1, found = 0;
                    for (auto e = unused.begin(); pick < 0 && !linkLinesUp && e != unused.end(); ++e) {
                        Piece& p = pieces[static_cast<size_t>(e->second)];
                        bool linesUp = false;
                        if (!p.used && e->second != pieceOf[static_cast<size_t>(lk)] &&
                            into[static_cast<size_t>(p.blocks.front())] == 0 && holds(p) &&
                            continues(st, p, &linesUp) && linesUp) {
                            linesUpIn = e->second;
                            ++found;
                        }
                    }
                    if (found == 1)
                        pick = linesUpIn;
                }
                // Else the link's own block alone, as the links inside a
                // piece are judged: damage further on in the batch crossing
                // into it must not make the link look wrong (a shorter
                // piece, judged as far as it goes, would look right).
                Piece linked;
                linked.blocks = {lk};
                if (pick < 0 && startOf(lk) && (ok(pieceOf[static_cast<size_t>(lk)]) || continues(st, linked)))
                    pick = pieceOf[static_cast<size_t>(lk)];
                else if (pick < 0 && tailAhead && ok(tailPiece))
                    pick = tailPiece;
                // A piece no link or record names goes on with the batch only
                // where the batch ends on another there, or the piece is no
                // chain's start itself: one whose batches run whole from its
                // first byte to its data's end is another chain's, and a
                // batch's last records may by chance line up in it.
                if (pick < 0)
                    pick = nearest(static_cast<int64>(last) + 1,
                                   unused.size() <= static_cast<size_t>(kSearchAllPieces) ? unused.size() : 16,
                                   [&](int32 id) {
                                       const Piece& p = pieces[static_cast<size_t>(id)];
                                       bool linesUp = false;
                                       return ok(id) && continues(st, p, &linesUp) && (linesUp || !startsWhole(p));
                                   });
                // Or the blocks holding data after one holding nothing inside
                // a piece: free blocks read as zeros, and a free block's link
                // into the rest of a chain (an idle link damaged) says nothing.
                // Or any block of a piece whose links close a loop: one of
                // them is damaged, and the piece begins at its lowest block,
                // not where the chain ran into it.
                for (auto e = unused.begin(); pick < 0 && e != unused.end(); ++e) {
                    const std::vector<int32>& blocks = pieces[static_cast<size_t>(e->second)].blocks;
                    const bool loop = link[static_cast<size_t>(blocks.back())] == blocks.front();
                    for (size_t j = 1; j < blocks.size() && (loop || m_bZeroed); ++j) {
                        if ((loop || holdsNothing(blocks[j - 1])) && !holdsNothing(blocks[j])) {
                            Piece rest;
                            rest.blocks.assign(blocks.begin() + static_cast<std::ptrdiff_t>(j), blocks.end());
                            if (continues(st, rest)) {
                                const int32 from = blocks[j];
                                pick = split(from);
                                unused.emplace(from, pick);
                                break;
                            }
                        }
                    }
                }
            } else if (startOf(lk) &&
                       (pieceOf[static_cast<size_t>(lk)] != tailPiece || into[static_cast<size_t>(lk)] == 1 ||
                        (into[static_cast<size_t>(lk)] == 2 && T != last && cand(T) && whole(T) &&
                         link[static_cast<size_t>(T)] == lk))) {
                pick = pieceOf[static_cast<size_t>(lk)];
            } else {
                // (Where another block links into the recorded tail's piece
                // too, one of the two links is damaged, and nothing here
                // tells which: that piece comes last. Not the recorded tail
                // block's own link: the chain ends there, and its link
                // says nothing against this one.)
                // The nearest piece nothing links to before the recorded
                // tail's own, which comes last (the nearest other than it,
                // where it lies nearest). Not one that holds nothing: free
                // blocks read as zeros, and a chain goes on in another
                // block only once one is full.
                if (nearby)
                    pick = nearest(
                        static_cast<int64>(last) + 1, 1,
                        [&](int32 id) {
                            Piece& p = pieces[static_cast<size_t>(id)];
                            return into[static_cast<size_t>(p.blocks.front())] == 0 && (!m_bZeroed || holds(p));
                        },
                        tailPiece);
                if (pick < 0 && tailAhead)
                    pick = tailPiece;
            }
            if (pick < 0)
                break;
            take(pick);
            add(st, pick);
            ++*joined;
        }
    };
    auto begin = [&](Build& st, int32 id, int32 readOff) {
        const std::vector<int32>& head = pieces[static_cast<size_t>(id)].blocks;
        DataStream ds(*this, head, 0, static_cast<int64>(head.size()) * pay);
        st.ds.reset(new DataStream(*this, {}, 0, 0));
        st.next = readOff >= 4 && (ds.Sound(readOff - 4, false) || ds.SoundSoFar(readOff - 4)) ? readOff - 4
                                                                                              : firstBatch(head);
        if (st.next < 0)
            st.garbageAt = 0;
        take(id);
        add(st, id);
    };

    // The batches of blocks from `from` to `to`, each its bytes, at most
    // `most`; false where cut short. Bounded: what is not compared is
    // delivered, never given up. (`passDamaged`: a sound chain's damaged
    // batch, the salvage's, tells its length only, where that length leads
    // to the next batch or the end: a copy holding a batch of that length
    // there is a copy all the same.)
    int64 budget = 64 << 20;
    std::set<int32> damagedLens;
    auto batches = [&](const std::vector<int32>& blocks, int64 from, int64 to, size_t most,
                       std::vector<std::string>* out, bool passDamaged = false) {
        DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        int32 len = 0;
        uint8 lb[4];
        for (int64 q = from; q >= 0 && q < to; q += 4 + len) {
            if (!ds.Sound(q, false, &len)) {
                len = ds.Read(q, lb, 4) ? get32(lb) : 0;
                if (!passDamaged || len < 2 || len > CACHE_BATCH_MAX || q + 4 + len > to ||
                    (q + 4 + len < to && !ds.Sound(q + 4 + len, false)))
                    break;
                damagedLens.insert(len);
                continue;
            }
            if (out->size() >= most || len > budget)
                return false;  // cut short
            budget -= len;
            std::string b(static_cast<size_t>(len), '\0');
            ds.Read(q + 4, &b[0], len);
            out->push_back(std::move(b));
        }
        return true;
    };
    // Batch a's records are batch b's last ones (b holds more): a copy of
    // them, alike but where one of the two was damaged.
    auto lastRecords = [](const std::string& a, const std::string& b) {
        const size_t n = a.size() > 2 ? a.size() - 2 : 0;
        if (n == 0 || b.size() <= n + 2)
            return false;
        const uint8* x = reinterpret_cast<const uint8*>(a.data()) + 2;
        const uint8* y = reinterpret_cast<const uint8*>(b.data());
        size_t at = 2;  // a's records begin on one of b's
        while (at < b.size() - n && at + BUFFER_ENTRY_HEAD_LEN <= b.size())
            at += BUFFER_ENTRY_HEAD_LEN + get16(y + at + 4);
        if (at != b.size() - n)
            return false;
        return CopiedRecords(x, y + at, n);
    };
    // Where the file keeps several servers' records, a piece whose batches a
    // sound chain holds too, byte for byte (the first but for the records
    // that chain's head batch still holds: a partial delivery's), is what
    // that chain held before (the blocks a replace cut short left), whatever
    // its last link says (a replaced tail's means nothing); another server's
    // record must neither start its chain there nor deliver it.
    if (m_listSrvInfo.size() > 1) {
        std::set<std::string> held;
        std::vector<std::string> heads;
        for (SrvInfo* sv : m_listSrvInfo) {
            if (sv->chain.empty() || role[static_cast<size_t>(sv->chain.front())] != kChain)
                continue;
            const std::vector<int32> blocks(sv->chain.begin(), sv->chain.end());
            std::vector<std::string> all;
            batches(blocks, sv->nReadOffset - 4, static_cast<int64>(blocks.size() - 1) * pay + sv->nWriteOffset - 4,
                    4096, &all, true);
            if (!all.empty())
                heads.push_back(all.front());
            held.insert(all.begin(), all.end());
        }
        // Every record of batch a stands in batch b, in its order.
        auto within = [](const std::string& a, const std::string& b) {
            size_t at = 2, in = 2;
            while (at + BUFFER_ENTRY_HEAD_LEN <= a.size()) {
                const size_t n = BUFFER_ENTRY_HEAD_LEN + get16(reinterpret_cast<const uint8*>(a.data()) + at + 4);
                const size_t found = b.find(a.substr(at, n), in);
                if (found == std::string::npos)
                    return false;
                in = found + n;
                at += n;
            }
            return a.size() > 2 && at >= a.size();
        };
        // The records of a head batch, one version of it holding the other's.
        auto holdsHead = [&](const std::string& b) {
            for (const std::string& h : heads)
                if (within(h, b) || within(b, h) || lastRecords(b, h))
                    return true;
            return false;
        };
        for (const auto& e : std::map<int32, int32>(unused)) {
            Piece& p = pieces[static_cast<size_t>(e.second)];
            if (p.used || held.empty() || !holds(p))
                continue;
            std::vector<std::string> mine;
            int64 start = firstBatch(p.blocks);
            DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
            // A beginning no batch starts at (torn, say): the batches after
            // it tell.
            if (start >= 0 && !ds.Sound(start, false)) {
                int64 stopped = 0;
                start = ds.FindRun(start + 1, ds.end, -1, &stopped);
            }
            const bool whole = batches(p.blocks, start, ds.end, 4096, &mine);
            bool copy = whole && !mine.empty() && (held.count(mine.front()) != 0 || holdsHead(mine.front()));
            for (size_t i = 1; i < mine.size() && copy; ++i)
                copy = held.count(mine[i]) != 0 || damagedLens.count(static_cast<int32>(mine[i].size())) != 0;
            if (!copy)
                continue;
            QDB_LOG(m_cat, LL_WARN, 0,
                    "blocks %d to %d (%zu) hold batches a sound chain holds: what it held before, freed",
                    p.blocks.front(), p.blocks.back(), p.blocks.size());
            p.used = true;
            take(e.second);
        }
    }
    // A piece whose first batch runs past its end, its last link into no
    // block holding data, where another piece's first batch is whole and
    // ends with exactly the records it holds, byte for byte: the copy a
    // partial delivery's replace wrote of the records left, cut short (its
    // fresh blocks never all written). Its records stand whole in the other,
    // which is delivered; joined to anything, the copy would read on into
    // bytes that are not its own.
    for (const auto& e : std::map<int32, int32>(unused)) {
        Piece& p = pieces[static_cast<size_t>(e.second)];
        const int32 lk = link[static_cast<size_t>(p.blocks.back())];
        if (unused.size() > static_cast<size_t>(kSearchAllPieces) || p.used || (cand(lk) && !holdsNothing(lk)) ||
            !holds(p))
            continue;
        DataStream ps(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
        const int64 f = firstBatch(p.blocks);
        uint8 hb[6];
        if (f < 0 || f >= pay || ps.Sound(f, false) || !ps.SoundSoFar(f) || !ps.Read(f, hb, 6))
            continue;
        const int32 lenP = get32(hb), countP = get16(hb + 4);
        const int64 held = ps.end - (f + 6);
        if (held < BUFFER_ENTRY_HEAD_LEN)
            continue;
        std::vector<uint8> mine(static_cast<size_t>(held));
        if (!ps.Read(f + 6, mine.data(), static_cast<int32>(held)))
            continue;
        for (const auto& o : unused) {
            Piece& q = pieces[static_cast<size_t>(o.second)];
            if (o.second == e.second || q.used || !holds(q))
                continue;
            DataStream qs(*this, q.blocks, 0, static_cast<int64>(q.blocks.size()) * pay);
            const int64 g = firstBatch(q.blocks);
            if (g < 0 || g >= pay || !qs.Read(g, hb, 6) || get32(hb) < lenP || get16(hb + 4) < countP)
                continue;
            // The records the delivery passed: the copy's begin after them.
            const int64 skip = get32(hb) - lenP;
            const int32 passed = get16(hb + 4) - countP;
            int64 at = g + 6;
            for (int32 i = 0; i < passed && at - (g + 6) < skip && qs.Read(at, hb, 6); ++i)
                at += BUFFER_ENTRY_HEAD_LEN + get16(hb + 4);
            std::vector<uint8> theirs(static_cast<size_t>(held));
            if (at - (g + 6) != skip || !qs.Sound(g, false) || !qs.Read(at, theirs.data(), static_cast<int32>(held)) ||
                theirs != mine)
                continue;
            QDB_LOG(m_cat, LL_WARN, 0,
                    "blocks %d to %d (%zu) hold the first %lld bytes of a copy of the last %d records of the batch "
                    "blocks %d on hold whole: a replace cut short, freed",
                    p.blocks.front(), p.blocks.back(), p.blocks.size(), static_cast<long long>(held), countP,
                    q.blocks.front());
            p.used = true;
            take(e.second);
            break;
        }
    }
    // Records whose head names a block of the candidates, and blocks
    // counted, go first, then those whose tail does: one with less (a record
    // zeroed, an emptied one damaged) must not take the chain another's
    // names. Then those that name no address (zeroed: what is left is
    // theirs), then the rest.
    // Where the file keeps several records, a head whose links do not
    // reach the tail, where the tail's block ends its data at the write
    // offset and the head's block holds no batch at the read offset, is
    // what is damaged (it may name another's chain): the chain is found
    // from the tail.
    auto headTrusted = [&](const SrvInfo* s) {
        const int32 H = s->nHeadNo, T = s->nTailNo;
        if (!cand(H))
            return false;
        // A head whose links run only through blocks holding nothing names no
        // batch still to deliver (delivered and freed bytes read as zeros):
        // the data tells the start. (A head block a drain emptied leads on
        // into the data.)
        bool nothing = m_bZeroed;
        for (int32 b = H, guard = 0; nothing && guard < total && cand(b); ++guard, b = link[static_cast<size_t>(b)])
            nothing = holdsNothing(b);
        if (nothing)
            return false;
        // (With one record, no other's chain can be taken.)
        if (!cand(T) || m_listSrvInfo.size() < 2)
            return true;
        int32 b = H;
        for (int32 guard = 0; guard < total && cand(b); ++guard, b = link[static_cast<size_t>(b)])
            if (b == T)
                return true;
        // Links that run into another broken record's tail instead: the head
        // was damaged into that record's chain.
        b = H;
        for (int32 guard = 0; guard < total && cand(b); ++guard, b = link[static_cast<size_t>(b)])
            for (const Verdict& v : broken)
                if (v.s != nullptr && v.s != s && v.s->nTailNo == b)
                    return false;
        const int64 r = static_cast<int64>(s->nReadOffset) - 4, w = static_cast<int64>(s->nWriteOffset) - 4;
        DataStream head(*this, {H}, 0, pay), tail(*this, {T}, 0, pay);
        // (Or zeros before it and data at it: its first batch's length
        // may be what is damaged. At the block's first byte nothing precedes
        // it: the records after that length tell, sound up to the next
        // batch or the block's end.)
        uint8 lb[4];
        const bool lengthAloneDamaged = m_bZeroed && r == 0 && head.LengthAloneDamaged(r);
        const bool headHolds =
            (r >= 0 && r + 4 <= pay && head.Read(r, lb, 4) && get32(lb) >= 2 && get32(lb) <= CACHE_BATCH_MAX &&
             (head.Sound(r, false) || r + 4 + get32(lb) >= pay) && (!m_bZeroed || head.FirstWritten(0, r) < 0)) ||
            (m_bZeroed && r > 0 && r + 4 <= pay && head.FirstWritten(0, r) < 0 && head.FirstWritten(r, r + 4) >= 0) ||
            lengthAloneDamaged;
        const bool tailEnds = w > 0 && w <= pay && tail.FirstWritten(w, pay) < 0 && tail.LastWritten(0, w) >= 0;
        // A batch at the read offset tells nothing where another broken
        // record names the same head: the tail that ends its data tells.
        bool shared = false;
        for (const Verdict& v : broken)
            shared = shared || (v.s != nullptr && v.s != s && v.s->nHeadNo == H);
        // (A tail whose piece begins with the rest of a batch, not with one,
        // goes on from elsewhere: from the head's links, the data says.)
        const std::vector<int32>& from = pieces[static_cast<size_t>(pieceOf[static_cast<size_t>(T)])].blocks;
        DataStream fromStart(*this, from, 0, static_cast<int64>(from.size()) * pay);
        // (Or with one whose length alone is damaged: its records lead to
        // the write offset.)
        bool tailBegins = !m_bZeroed || HeadByData(fromStart, fromStart.end) >= 0;
        if (!tailBegins && tailEnds && from.front() == T)
            for (int64 f = tail.FirstWritten(0, w), q = std::max<int64>(0, f - 2); f >= 0 && q <= f; ++q)
                tailBegins = tailBegins || tail.Walk(q + 4, w, true) == w - q - 4;
        // A head whose batches end inside its block, only zeros after them,
        // ends its chain there: it cannot reach the tail, and where its data
        // does not end at the write offset while the tail's does, the head
        // is what is damaged.
        bool headStops = false;
        if (m_bZeroed && headHolds && tailEnds && r >= 0 && r < pay) {
            Build probe;
            probe.chain = {H};
            probe.ds.reset(new DataStream(*this, probe.chain, 0, pay));
            probe.next = r;
            follow(probe);
            headStops = probe.next < 0 && probe.garbageAt > r && probe.garbageAt < pay && probe.garbageAt != w &&
                        head.FirstWritten(probe.garbageAt, pay) < 0;
        }
        return (headHolds && !shared && !headStops) || !tailEnds || !tailBegins;
    };
    // Blocks counted: most of its five chain fields read as a chain's. A
    // field or two damaged turn neither an emptied record (count 0, head and
    // tail -1, offsets 0) into one that holds a chain nor the reverse: a
    // damaged count alone does not put a chain behind records naming none.
    auto counted = [&](const SrvInfo* s) {
        const int32 says = (s->nBlockNumUsed >= 1 && s->nBlockNumUsed <= total ? 1 : 0) +
                           (s->nHeadNo >= 1 && s->nHeadNo < total ? 1 : 0) +
                           (s->nTailNo >= 1 && s->nTailNo < total ? 1 : 0) +
                           (s->nReadOffset >= 4 && s->nReadOffset <= bs ? 1 : 0) +
                           (s->nWriteOffset >= 4 && s->nWriteOffset <= bs ? 1 : 0);
        return says >= 3;
    };
    // (Judged once each: the walk and the reads are not repeated per pass.)
    std::vector<uint8> trusted(broken.size(), 0);
    std::vector<int> rank(broken.size(), 3);
    for (size_t k = 0; k < broken.size(); ++k) {
        const SrvInfo* s = broken[k].s;
        trusted[k] = s != nullptr && headTrusted(s) ? 1 : 0;
        if (trusted[k] != 0 && counted(s))
            rank[k] = 0;
        else if (s != nullptr && (cand(s->nHeadNo) || cand(s->nTailNo)) && counted(s))
            rank[k] = 1;
        else if (s == nullptr || (s->nIP == 0 && s->nPort == 0))
            rank[k] = 2;
    }
    std::vector<size_t> order;
    for (int pass = 0; pass < 4; ++pass)
        for (size_t k = 0; k < broken.size(); ++k)
            if (rank[k] == pass)
                order.push_back(k);
    // A chain with a batch that is not sound, and a piece left whose bytes
    // after its first batch are those the chain holds up to its data's end
    // (or up to the block the piece links to), but for that batch's: the
    // copy a replace cut short wrote of the records left in its first batch
    // and of what followed it. It goes first: besides it only the damaged
    // batch holds those records. Where the chain's first batch is sound, it
    // holds them all and goes first: the damaged batch takes the piece's
    // sound bytes instead, and the piece is what the kill left.
    // Each record's right after its chain is rebuilt: a record rebuilt later
    // (one that names no address takes what is left) must not take the copy.
    std::vector<Span> mends;
    std::vector<Span> copiesFreed;  // the piece's part of a damaged batch: copied aside before it is freed
    auto copyFirst = [&](Result& res) {
        if (res.chain.empty())
            return;
        DataStream cs(*this, res.chain, 0, static_cast<int64>(res.chain.size()) * pay);
        int64 bad = res.readOff - 4;
        int32 badLen = 0;
        while (cs.Sound(bad, false, &badLen))
            bad += 4 + badLen;
        uint8 lb[4];
        if (!cs.Read(bad, lb, 4) || get32(lb) < 2 || get32(lb) > CACHE_BATCH_MAX)
            return;
        const int64 badEnd = bad + 4 + get32(lb);
        for (const auto& e : std::map<int32, int32>(unused)) {
            Piece& p = pieces[static_cast<size_t>(e.second)];
            if (p.used || !holds(p))
                continue;
            DataStream ps(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
            const int64 f = firstBatch(p.blocks);
            int32 len = 0;
            if (f < 0 || f >= pay || !ps.Sound(f, false, &len))
                continue;
            const int32 lk = link[static_cast<size_t>(p.blocks.back())];
            const auto joins = std::find(res.chain.begin() + 1, res.chain.end(), lk);
            const bool intoHead = lk == res.chain.front();
            int64 pEnd = joins != res.chain.end() || intoHead ? ps.end : ps.LastWritten(0, ps.end) + 1;
            // A batch's last bytes may be zeros: the data ends where its
            // batches do, the piece's sound ones, the chain's at its write
            // offset and its damaged one by its length.
            int64 dataEnd = cs.LastWritten(0, cs.end) + 1;
            if (joins == res.chain.end() && !intoHead) {
                int64 q = f;
                int32 l = 0;
                while (q < ps.end && ps.Sound(q, false, &l))
                    q += 4 + l;
                pEnd = std::max(pEnd, std::min(q, ps.end));
                dataEnd = std::max(dataEnd, static_cast<int64>(res.chain.size() - 1) * pay + res.writeOff - 4);
                if (badEnd <= cs.end)
                    dataEnd = std::max(dataEnd, badEnd);
            }
            // Its bytes match the chain's up to cEnd, but where the damaged
            // batch's own bytes are. A damaged batch that runs past cEnd is
            // judged by neither alone: after a sound first batch, the piece
            // is a copy only where it holds the very same bytes.
            int64 cEnd = 0;
            const int64 n = pEnd - (f + 4 + len);
            bool pastCopy = false;
            auto matches = [&](int64 end) {
                cEnd = end;
                if (n <= 0 || n > cEnd || n > CACHE_BATCH_MAX)
                    return false;
                pastCopy = badEnd > cEnd;
                std::vector<uint8> mine(static_cast<size_t>(n)), theirs(static_cast<size_t>(n));
                if ((pastCopy && (bad <= res.readOff - 4 || bad < cEnd - n)) ||
                    !ps.Read(f + 4 + len, mine.data(), static_cast<int32>(n)) ||
                    !cs.Read(cEnd - n, theirs.data(), static_cast<int32>(n)))
                    return false;
                if (pastCopy)
                    return mine == theirs;
                // The damaged batch's own bytes may differ where the piece's
                // version of it is sound.
                const int64 from = std::max<int64>(bad - (cEnd - n), 0), to = std::max<int64>(badEnd - (cEnd - n), 0);
                if (to > from && !ps.Sound(f + 4 + len + from, false))
                    return false;
                std::fill(mine.begin() + from, mine.begin() + to, 0);
                std::fill(theirs.begin() + from, theirs.begin() + to, 0);
                return mine == theirs;
            };
            bool copy = false;
            if (joins != res.chain.end())
                copy = matches(static_cast<int64>(joins - res.chain.begin()) * pay);
            else if (intoHead)
                // Linked into the head: the link written to deliver it first,
                // by a start a kill cut short. Which block it led to before,
                // the data tells (it replaced no more blocks than it has).
                for (size_t j = 1; j <= p.blocks.size() && j < res.chain.size() && !copy; ++j)
                    copy = matches(static_cast<int64>(j) * pay);
            else
                copy = matches(dataEnd);
            if (!copy)
                continue;
            if (pastCopy) {
                for (int32 b : p.blocks)
                    copiesFreed.push_back(Span{BlockOffset(b) + 4, bs - 4, {}, true});
                QDB_LOG(m_cat, LL_WARN, 0,
                        "blocks %d to %d (%zu) hold a copy of the batches of block %d on: what the kill left, freed",
                        p.blocks.front(), p.blocks.back(), p.blocks.size(), res.chain.front());
                p.used = true;
                take(e.second);
                break;
            }
            if (bad > res.readOff - 4 && bad >= cEnd - n) {
                const int64 from = bad - (cEnd - n), to = badEnd - (cEnd - n);
                std::vector<uint8> sound(static_cast<size_t>(to - from));
                if (!ps.Read(f + 4 + len + from, sound.data(), static_cast<int32>(to - from)))
                    continue;
                std::vector<std::pair<int64, int32>> where;
                cs.Spans(cEnd - n + from, cEnd - n + to, &where);
                size_t k = 0;
                for (const auto& w : where) {
                    mends.push_back(
                        Span{w.first, w.second, std::vector<uint8>(sound.begin() + k, sound.begin() + k + w.second)});
                    k += static_cast<size_t>(w.second);
                }
                // The data's end was read past a damaged length, where zeros
                // end a batch as readily as nothing: the mended batch ends
                // where its sound length says, and the next append after it.
                const int64 lastAt = static_cast<int64>(res.chain.size() - 1) * pay;
                const int64 soundEnd = bad + 4 + get32(sound.data());
                if (soundEnd > lastAt + res.writeOff - 4 && soundEnd <= lastAt + pay)
                    res.writeOff = static_cast<int32>(soundEnd - lastAt + 4);
                QDB_LOG(m_cat, LL_WARN, 0,
                        "blocks %d to %d (%zu) hold a sound copy of the damaged batch of block %d: written over it, "
                        "the blocks freed",
                        p.blocks.front(), p.blocks.back(), p.blocks.size(), res.chain.front());
                p.used = true;
                take(e.second);
                break;
            }
            QDB_LOG(m_cat, LL_WARN, 0,
                    "blocks %d to %d (%zu) hold a sound copy of the batches of block %d on: delivered first",
                    p.blocks.front(), p.blocks.back(), p.blocks.size(), res.chain.front());
            p.used = true;
            take(e.second);
            res.chain.insert(res.chain.begin(), p.blocks.begin(), p.blocks.end());
            res.readOff = static_cast<int32>(f + 4);
            ++res.joined;
            break;
        }
    };

    for (size_t k : order) {
        SrvInfo* s = broken[k].s;
        Result& res = results[k];
        const bool hinted = s != nullptr;
        const int32 H = hinted ? s->nHeadNo : -1, T = hinted ? s->nTailNo : -1;
        const int32 R = hinted ? s->nReadOffset : 0, W = hinted ? s->nWriteOffset : 0;
        const bool rOk = hinted && R >= 4 && R <= bs;
        int32 first = -1;
        if (hinted && spare(H) && trusted[k] != 0) {
            first = split(H);
            unused.emplace(pieces[static_cast<size_t>(first)].blocks.front(), first);
        }
        // A chain of one block by its count, where the tail block's data
        // ends at the write offset and the head is not to be trusted: the
        // tail block begins it.
        if (first < 0 && hinted && s->nBlockNumUsed == 1 && spare(T) && W > 4 && W <= bs) {
            DataStream tail(*this, {T}, 0, pay);
            if (tail.FirstWritten(W - 4, pay) < 0 && tail.LastWritten(0, W - 4) >= 0) {
                first = split(T);
                unused.emplace(pieces[static_cast<size_t>(first)].blocks.front(), first);
            }
        }
        // The recorded tail ends its piece: what its link leads to was never
        // part of the chain, or is joined by the batches. Unless its block
        // holds nothing: the last batch ends in it, and delivered bytes read
        // as zeros, so the tail is what is damaged.
        if (hinted && spare(T) && spare(link[static_cast<size_t>(T)]) && (!m_bZeroed || !holdsNothing(T)) &&
            pieceOf[static_cast<size_t>(link[static_cast<size_t>(T)])] == pieceOf[static_cast<size_t>(T)]) {
            const int32 after = split(link[static_cast<size_t>(T)]);
            unused.emplace(pieces[static_cast<size_t>(after)].blocks.front(), after);
        }
        const int32 tailPiece = hinted && spare(T) ? pieceOf[static_cast<size_t>(T)] : -1;
        // A record with an address that reads as emptied (head or tail -1,
        // where a zeroed one reads 0, the other naming no block) but for two
        // damaged fields at most holds nothing: what no chain reaches is what
        // a kill left, as beside sound records. So does one whose count and
        // offsets read as emptied, its head and tail naming no block to
        // rebuild from (nor 0, as a zeroed one's).
        const bool countsNone = s != nullptr && s->nBlockNumUsed == 0 && R == 0 && W == 0;
        if (first < 0 && tailPiece < 0 && rank[k] == 3 &&
            (((H == -1 || T == -1) && !cand(H) && !cand(T) &&
              (H == -1) + (T == -1) + (s->nBlockNumUsed == 0) + (R == 0) + (W == 0) >= 3) ||
             (countsNone && H != 0 && T != 0)))
            continue;
        if (first < 0)
            first = chooseStart(tailPiece, rOk ? R : -1, true);
        if (first < 0)
            continue;  // nothing of it is left
        // The read offset: kept where only zeros precede it in the head block
        // (its own batch may be damaged: the salvage's). Pieces holding what
        // is still to deliver that lead into the first come before it:
        // delivered bytes read as zeros, so they are this chain's own (its
        // head is what is damaged), and reading begins with the first batch
        // the data holds. Where the read offset is kept at the block's first
        // byte, only a piece alone in leading there: several (links damaged
        // into it) tell no order, and are delivered after the rest.
        int32 readOff = -1;
        if (rOk && pieces[static_cast<size_t>(first)].blocks.front() == H) {
            const std::vector<int32>& blocks = pieces[static_cast<size_t>(first)].blocks;
            DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
            res.startConfirmed = HeadByData(ds, R - 4) == R - 4;
            if (res.startConfirmed)
                readOff = R;
        }
        // (Bytes at the head's first byte that begin no batch, nor one whose
        // length alone is damaged, are the rest of one begun before it: in
        // the piece that leads there.)
        DataStream at(*this, {H}, 0, pay);
        const bool headBegins =
            readOff < 0 || HeadByData(at, at.end) >= 0 || (m_bZeroed && at.LengthAloneDamaged(0));
        std::vector<int32> front{first};
        for (int guard = 0; guard < total; ++guard) {
            const int32 to = pieces[static_cast<size_t>(front.front())].blocks.front();
            int32 lead = -1, leads = 0;
            for (const auto& e : unused) {
                Piece& p = pieces[static_cast<size_t>(e.second)];
                if (!p.used && std::find(front.begin(), front.end(), e.second) == front.end() &&
                    link[static_cast<size_t>(p.blocks.back())] == to && holds(p)) {
                    lead = lead < 0 ? e.second : lead;
                    ++leads;
                }
            }
            // Or, where none links there, the one piece whose link leads
            // nowhere (damaged) and whose batch crossing its end goes on in
            // the first: the data tells what the link no longer does.
            int32 byData = -1, found = 0;
            for (auto e = unused.begin(); lead < 0 && unused.size() <= static_cast<size_t>(kSearchAllPieces) &&
                                          e != unused.end(); ++e) {
                Piece& p = pieces[static_cast<size_t>(e->second)];
                if (p.used || std::find(front.begin(), front.end(), e->second) != front.end() ||
                    cand(link[static_cast<size_t>(p.blocks.back())]) || !holds(p))
                    continue;
                Build probe;
                probe.chain = p.blocks;
                probe.ds.reset(new DataStream(*this, probe.chain, 0, static_cast<int64>(probe.chain.size()) * pay));
                probe.next = firstBatch(probe.chain);
                follow(probe);
                if (probe.next >= 0 && !probe.opaque && continues(probe, pieces[static_cast<size_t>(front.front())])) {
                    byData = e->second;
                    ++found;
                }
            }
            if (lead < 0 && found == 1) {
                lead = byData;
                leads = 1;
            }
            // (Zeros before a kept read offset confirm the head itself.)
            if (lead < 0 || (readOff >= 0 && (leads > 1 || readOff > 4)))
                break;
            // Before a batch kept at the block's first byte, only a piece
            // whose batches end at its end or go on there: else its link
            // into the head is the damage (a loop), and the piece follows
            // where its batches do.
            if (readOff >= 0 && headBegins) {
                Build probe;
                probe.chain = pieces[static_cast<size_t>(lead)].blocks;
                probe.ds.reset(new DataStream(*this, probe.chain, 0, static_cast<int64>(probe.chain.size()) * pay));
                probe.next = firstBatch(probe.chain);
                if (probe.next < 0)
                    probe.garbageAt = 0;
                follow(probe);
                if (probe.next != probe.ds->end && !continues(probe, pieces[static_cast<size_t>(front.front())]))
                    break;
            }
            front.insert(front.begin(), lead);
            readOff = -1;
            res.startConfirmed = false;
        }
        Build st;
        begin(st, front.front(), readOff);
        ++res.joined;
        for (size_t i = 1; i < front.size(); ++i) {
            take(front[i]);
            add(st, front[i]);
            ++res.joined;
        }
        extend(st, hinted ? T : -1, hinted ? W : 0, tailPiece, alone && idleSound, &res.joined);
        res.chain = st.chain;
        if (readOff < 0) {
            const int64 at = firstBatch(res.chain);
            readOff = at >= 0 && at < pay ? static_cast<int32>(at + 4) : 4;
        }
        res.readOff = readOff;
        settleEnd(res);
        copyFirst(res);
    }

    // Pieces left that hold batches are delivered too, chained as their
    // batches go: delivered bytes read as zeros, so what the data still holds
    // was never delivered. But for one that leads into a sound chain past
    // its head: that chain's data agrees with its bookkeeping, so the piece
    // is what it held before (the blocks a replaced batch left, which a kill
    // kept from being zeroed), and another server's record must not deliver
    // it.
    std::set<int32> soundHeads;
    for (SrvInfo* sv : m_listSrvInfo)
        if (!sv->chain.empty() && role[static_cast<size_t>(sv->chain.front())] == kChain)
            soundHeads.insert(sv->chain.front());
    for (const auto& e : std::map<int32, int32>(unused)) {
        Piece& p = pieces[static_cast<size_t>(e.second)];
        const int32 lk = link[static_cast<size_t>(p.blocks.back())];
        if (p.used || lk < 1 || lk >= total || role[static_cast<size_t>(lk)] != kChain || soundHeads.count(lk) != 0 ||
            !holds(p))
            continue;
        QDB_LOG(m_cat, LL_WARN, 0,
                "blocks %d to %d (%zu) lead into block %d of a sound chain: what it held before, freed",
                p.blocks.front(), p.blocks.back(), p.blocks.size(), lk);
        p.used = true;
        take(e.second);
    }
    // The server whose read offset nothing confirms takes the others, else
    // the first rebuilt.
    int32 to = -1;
    for (size_t k = 0; k < results.size() && to < 0; ++k)
        if (!results[k].chain.empty() && !results[k].startConfirmed)
            to = static_cast<int32>(k);
    for (size_t k = 0; k < results.size() && to < 0; ++k)
        if (!results[k].chain.empty())
            to = static_cast<int32>(k);
    // A record that names no address and got no chain of its own (records
    // lost with the first sector) takes a chain of them whole: each chain is
    // one server's.
    auto nameless = [&]() {
        for (size_t k = 0; k < results.size(); ++k)
            if (results[k].chain.empty() &&
                (broken[k].s == nullptr || (broken[k].s->nIP == 0 && broken[k].s->nPort == 0)))
                return static_cast<int32>(k);
        return -1;
    };
    // Rebuilt from its recorded start to its recorded tail's write offset,
    // its chain holds its data as a sound chain does: the pieces left are
    // not its own but what a kill left, freed as beside a sound chain. Its
    // start is the recorded one where its read offset is kept, where it
    // begins at the recorded head (no piece holding data leads into it), or
    // where its data begins at the recorded read offset: the head or the
    // read offset alone may be what is damaged.
    const SrvInfo* toRec = to >= 0 ? broken[static_cast<size_t>(to)].s : nullptr;
    const Result* toRes = to >= 0 ? &results[static_cast<size_t>(to)] : nullptr;
    const bool toWhole = toRec != nullptr &&
                         (toRes->startConfirmed || toRes->chain.front() == toRec->nHeadNo ||
                          toRes->readOff == toRec->nReadOffset) &&
                         toRes->chain.back() == toRec->nTailNo && toRes->writeOff == toRec->nWriteOffset;
    // Where the file keeps several servers' records, a piece left whose
    // batches a rebuilt chain holds too, byte for byte (of the first, one
    // may hold only the last records of the other: a partial delivery's
    // copy, or what it replaced), is that server's copy of them (a replace
    // cut short): it goes with that chain, never with another server's
    // record.
    budget = 64 << 20;
    std::vector<std::set<std::string>> heldBy;
    std::vector<std::string> headOf(results.size());
    auto copyOf = [&](int32 id) {
        if (m_listSrvInfo.size() < 2)
            return -1;
        // (The chains as rebuilt before any piece left joins them.)
        for (size_t k = heldBy.size(); k < results.size(); ++k) {
            const Result& res = results[k];
            std::vector<std::string> all;
            if (!res.chain.empty())
                batches(res.chain, res.readOff - 4, static_cast<int64>(res.chain.size() - 1) * pay + res.writeOff - 4,
                        4096, &all);
            if (!all.empty())
                headOf[k] = all.front();
            heldBy.emplace_back(all.begin(), all.end());
        }
        const std::vector<int32>& blocks = pieces[static_cast<size_t>(id)].blocks;
        std::vector<std::string> mine;
        DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        int64 start = firstBatch(blocks), stopped = 0;
        // (A beginning no batch starts at, the rest of one: the batches
        // after it tell.)
        if (start >= 0 && !ds.Sound(start, false))
            start = ds.FindRun(start + 1, ds.end, -1, &stopped);
        batches(blocks, start, ds.end, 4096, &mine);
        for (size_t k = 0; k < results.size() && !mine.empty(); ++k) {
            const std::string& h = headOf[k];
            const std::string& f = mine.front();
            const size_t n = f.size() - 2, m = h.size() > 2 ? h.size() - 2 : 0;  // their records, past the count
            bool held = heldBy[k].count(f) != 0 ||
                        (n > 0 && h.size() > n + 2 && h.compare(h.size() - n, n, f, 2, n) == 0) ||
                        (m > 0 && f.size() > m + 2 && f.compare(f.size() - m, m, h, 2, m) == 0) ||
                        lastRecords(f, h) || lastRecords(h, f);
            // (Linked into the chain past its head, as a replace links its
            // copy, its batches after the first are the chain's as they
            // were: the chain's own may since be damaged.)
            const std::vector<int32>& c = results[k].chain;
            const bool linksIn =
                !c.empty() && std::find(c.begin() + 1, c.end(), link[static_cast<size_t>(blocks.back())]) != c.end();
            for (size_t i = 1; i < mine.size() && held && !linksIn; ++i)
                held = heldBy[k].count(mine[i]) != 0;
            if (held)
                return static_cast<int32>(k);
        }
        return -1;
    };
    bool grew = false;
    // A chain left holding no data (its one batch set aside) is begun anew,
    // not grown past: the bytes set aside would read as data again.
    std::vector<std::vector<std::pair<int64, int32>>> setAside(results.size());
    for (int guard = 0; to >= 0 && guard < total; ++guard) {
        const int32 own = nameless();
        if (own < 0 && toWhole)
            break;
        const int32 id = chooseStart(-1, -1, false);
        if (id < 0)
            break;
        const int32 copied = copyOf(id);
        const size_t k = static_cast<size_t>(copied >= 0 ? copied : own >= 0 ? own : to);
        Result& res = results[k];
        if (res.chain.size() == 1 && res.readOff >= res.writeOff && !res.dropped.empty()) {
            setAside[k].insert(setAside[k].end(), res.dropped.begin(), res.dropped.end());
            res.dropped.clear();
            res.chain.clear();
        }
        const bool fresh = (own >= 0 && copied < 0) || res.chain.empty();
        // A last batch no piece continues (a torn append's) would read on
        // into the piece joined after it: its bytes go aside.
        if (!fresh) {
            Build w;
            w.chain = res.chain;
            w.ds.reset(new DataStream(*this, res.chain, 0, static_cast<int64>(res.chain.size()) * pay));
            w.next = res.readOff - 4;
            follow(w);
            uint8 b[4];
            if (w.next >= 0 && !w.opaque && w.ds->Read(w.next, b, 4) && get32(b) >= 2 &&
                get32(b) <= CACHE_BATCH_MAX && w.next + 4 + get32(b) > w.ds->end) {
                const int64 written = w.ds->LastWritten(w.next, w.ds->end);
                w.ds->Spans(w.next, written + 1, &setAside[k]);
                QDB_LOG(m_cat, LL_ERROR, 0,
                        "last batch of a rebuilt chain, %lld bytes, runs past its last block: set aside",
                        static_cast<long long>(written + 1 - w.next));
            }
        }
        Build st;
        begin(st, id, -1);
        ++res.joined;
        extend(st, -1, 0, -1, false, &res.joined);
        res.chain.insert(res.chain.end(), st.chain.begin(), st.chain.end());
        if (fresh) {
            const int64 at = firstBatch(res.chain);
            res.readOff = at >= 0 && at < pay ? static_cast<int32>(at + 4) : 4;
            settleEnd(res);
        } else if (copied >= 0 && copied != to) {
            settleEnd(res);
        } else {
            grew = true;
        }
    }
    if (grew)
        settleEnd(results[static_cast<size_t>(to)]);
    for (size_t k = 0; k < results.size(); ++k)
        results[k].dropped.insert(results[k].dropped.end(), setAside[k].begin(), setAside[k].end());
    for (Result& res : results)
        if (res.chain.size() == 1 && res.readOff >= res.writeOff)
            res.chain.clear();
    m_finder.Free();

    // What the repair writes: links first, then the records.
    std::vector<Span> spans;
    std::vector<std::pair<int32, int32>> links;  // block, its new link
    for (const Result& res : results)
        for (size_t i = 0; i + 1 < res.chain.size(); ++i)
            if (link[static_cast<size_t>(res.chain[i])] != res.chain[i + 1]) {
                links.push_back({res.chain[i], res.chain[i + 1]});
                Span sp{BlockOffset(res.chain[i]), 4, std::vector<uint8>(4)};
                put32(sp.want.data(), res.chain[i + 1]);
                spans.push_back(sp);
            }
    std::vector<SrvInfo> records(results.size());
    for (size_t k = 0; k < results.size(); ++k) {
        const Result& res = results[k];
        SrvInfo& r = records[k];
        SrvInfo* s = broken[k].s;
        if (s != nullptr) {
            r.nIsIPV4 = s->nIsIPV4;
            r.nIP = s->nIP;
            r.nPort = s->nPort;
            memcpy(r.szUser, s->szUser, sizeof r.szUser);
            memcpy(r.szPassWord, s->szPassWord, sizeof r.szPassWord);
            r.nBlockNo = s->nBlockNo;
            r.nOrderInBlock = s->nOrderInBlock;
        } else {
            r.nBlockNo = 0;
            r.nOrderInBlock = 1;
        }
        if (res.chain.empty()) {
            set_empty(&r);
        } else {
            r.nHeadNo = res.chain.front();
            r.nTailNo = res.chain.back();
            r.nReadOffset = res.readOff;
            r.nWriteOffset = res.writeOff;
            r.nBlockNumUsed = static_cast<int32>(res.chain.size());
        }
        Span sp{BlockOffset(r.nBlockNo) + CACHE_SRV_BLOCK_HEAD_SIZE +
                    static_cast<int64>(r.nOrderInBlock - 1) * CACHE_SRV_RECORD_SIZE,
                CACHE_SRV_RECORD_SIZE, std::vector<uint8>(CACHE_SRV_RECORD_SIZE)};
        encode_record(r, sp.want.data());
        spans.push_back(sp);
        for (const auto& d : res.dropped)
            spans.push_back(Span{d.first, d.second, {}, true});
    }
    spans.insert(spans.end(), mends.begin(), mends.end());
    spans.insert(spans.end(), copiesFreed.begin(), copiesFreed.end());
    int32 rc = CopyAside(spans, !m_bStarting);
    if (rc != 0)
        return rc;

    for (const auto& l : links)
        if ((rc = WriteInt(BlockOffset(l.first), l.second)) != 0) {
            LOG_ERR(rc, "write next block number to disk failed");
            return rc;
        }
    for (const Span& m : mends)
        if ((rc = WriteAt(m.at, m.want.data(), m.len)) != 0) {
            LOG_ERR(rc, "write record to disk failed");
            return rc;
        }
    if ((!links.empty() || !mends.empty()) && (rc = Sync()) != 0)
        return rc;
    for (size_t k = 0; k < results.size(); ++k) {
        const Result& res = results[k];
        SrvInfo& r = records[k];
        SrvInfo* s = broken[k].s;
        if (!res.chain.empty())
            LOG_ERR(QDB_ERR_BAD_BASE_INFO,
                    "chain of srv %u:%u rebuilt from the blocks (%s): %d blocks in %d pieces, from block %d offset "
                    "%d to block %d offset %d",
                    r.nIP, r.nPort, broken[k].why, r.nBlockNumUsed, res.joined, r.nHeadNo, r.nReadOffset, r.nTailNo,
                    r.nWriteOffset);
        for (int32 b : res.chain)
            role[static_cast<size_t>(b)] = kChain;
        if (s == nullptr) {
            // The base information, block 0's head and the record in one
            // write, within the file's first sector.
            uint8 out[CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE + CACHE_SRV_RECORD_SIZE];
            fb.nSrvInfoTailNo = 0;
            EncodeBaseInfo(out);
            put32(out + CACHE_BASE_INFO_SIZE, -1);
            put32(out + CACHE_BASE_INFO_SIZE + 4, -1);
            put32(out + CACHE_BASE_INFO_SIZE + 8, res.chain.empty() ? 0 : 1);
            encode_record(r, out + CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE);
            const int32 len = res.chain.empty() ? CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE : static_cast<int32>(sizeof out);
            if ((rc = WriteAt(0, out, len)) != 0 || (rc = Sync()) != 0) {
                LOG_ERR(rc, "save srv info to disk failed");
                return rc;
            }
            m_bRecordsLost = false;
            if (!res.chain.empty()) {
                SrvInfo* made = new (std::nothrow) SrvInfo;
                if (made == nullptr) {
                    LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for srv info failed");
                    return QDB_ERR_NO_MEMORY;
                }
                Chain::of(&r).restore(made);
                made->nBlockNo = 0;
                made->nOrderInBlock = 1;
                made->chain.assign(res.chain.begin(), res.chain.end());
                m_listSrvInfo.push_back(made);
            }
            continue;
        }
        if (res.chain.empty()) {
            if ((rc = DropSrvData(s, "no block of its chain holds a batch")) != 0)
                return rc;
            continue;
        }
        Chain::of(&r).restore(s);
        s->chain.assign(res.chain.begin(), res.chain.end());
        if ((rc = SaveSrvInfoToDisk(s)) != 0 || (rc = Sync()) != 0)
            return rc;
    }
    // With the records saved: a start killed before this finds the bytes
    // past a sound chain's write offset, and judges them again.
    bool zeroed = false;
    for (const Result& res : results)
        for (const auto& d : res.dropped) {
            if ((rc = ZeroAt(d.first, d.second)) != 0)
                return rc;
            zeroed = true;
        }
    return zeroed ? Sync() : 0;
}

// ---- copies aside -------------------------------------------------------------------

namespace {

const char kDamaged[] = ".damaged-";
const char kPartial[] = ".part";

bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The folder of a path and the name in it.
std::pair<std::string, std::string> split_path(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Its names outlive a power loss.
int sync_dir(const std::string& dir)
{
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return errno;
    const int rc = fsync(dfd) == 0 ? 0 : errno;
    close(dfd);
    return rc;
}

// The names in the folder that begin with prefix.
std::vector<std::string> names_with(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int32 read_at(int fd, int64 offset, uint8* buf, int32 len)
{
    int32 done = 0;
    while (done < len) {
        const ssize_t n = pread(fd, buf + done, static_cast<size_t>(len - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int32>(n);
    }
    return done;
}

// The time in the name of a copy aside.
std::string aside_stamp()
{
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    return stamp;
}

// A name beside the cache file, opened only when it is a regular file of
// this user with no other name: never through a link, never blocking on a
// pipe, never truncated. -1 (and why) otherwise.
int open_own(const std::string& path, int flags, const char** why)
{
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? "a symbolic link" : "cannot be opened";
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        *why = !S_ISREG(st.st_mode) ? "not a regular file" : st.st_uid != geteuid() ? "another user's" : "a hard link";
        close(fd);
        return -1;
    }
    return fd;
}

// A name nothing lies at (not even a dangling link).
bool free_name(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// A start killed while copying aside leaves a partial copy: it goes. Only a
// regular file of this user is removed; anything else is left, and logged.
void CCacheFile::RemovePartialCopies()
{
    const auto [dir, name] = split_path(m_strFileName);
    for (const std::string& n : names_with(dir, name + kDamaged)) {
        if (!ends_with(n, kPartial))
            continue;
        const std::string path = dir + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
            QDB_LOG(m_cat, LL_WARN, 0, "%s is no partial copy of this service: left alone", path.c_str());
            continue;
        }
        if (unlink(path.c_str()) == 0)
            QDB_LOG(m_cat, LL_WARN, 0, "partial copy %s of a start cut short removed", path.c_str());
    }
}

// The copy aside (newest first) whose bytes equal the file's at every span
// the repair changes or gives up, or "": such a copy holds this damage. Every
// byte is compared, a chunk at a time; runs that are holes in both files are
// equal unread.
std::string CCacheFile::CopyHolding(const std::vector<Span>& all)
{
    const auto [dir, name] = split_path(m_strFileName);
    std::vector<std::string> copies = names_with(dir, name + kDamaged);
    struct stat st;
    if (copies.empty() || fstat(m_hFile, &st) != 0)
        return "";
    constexpr int32 kChunk = 1 << 20;
    std::vector<uint8> mine(kChunk), theirs(kChunk);
    const int64 size = st.st_size;
    // Where data resumes in fd at or after pos (a file system that cannot
    // tell: pos itself).
    auto dataFrom = [](int fd, int64 pos, int64 end) {
        const off_t d = lseek(fd, pos, SEEK_DATA);
        return d < 0 ? (errno == ENXIO ? end : pos) : std::min<int64>(d, end);
    };
    auto same = [&](int fd, int64 theirSize, const Span& sp) {
        const int64 end = std::max<int64>(sp.at, std::min<int64>(sp.at + sp.len, size));
        if (end != std::max<int64>(sp.at, std::min<int64>(sp.at + sp.len, theirSize)))
            return false;  // one of them ends inside the span
        for (int64 pos = sp.at; pos < end;) {
            pos = std::min(dataFrom(m_hFile, pos, end), dataFrom(fd, pos, end));
            if (pos >= end)
                break;
            const int32 n = static_cast<int32>(std::min<int64>(kChunk, end - pos));
            int32 got = 0;
            {
                std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
                got = read_at(m_hFile, pos, mine.data(), n);
            }
            if (got != n || read_at(fd, pos, theirs.data(), n) != n)
                return false;
            if (memcmp(mine.data(), theirs.data(), n) != 0) {
                for (int32 i = 0; i < n; ++i)
                    if (mine[i] != theirs[i] &&
                        (sp.linksOf <= 0 || pos + i < CACHE_BASE_INFO_SIZE ||
                         (pos + i - CACHE_BASE_INFO_SIZE) % sp.linksOf >= 4))
                        return false;
            }
            pos += n;
        }
        return true;
    };
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
        if (ends_with(*it, kPartial))
            continue;
        const std::string path = dir + "/" + *it;
        const char* why = nullptr;
        const int fd = open_own(path, O_RDONLY, &why);
        if (fd < 0) {
            QDB_LOG(m_cat, LL_WARN, 0, "%s is %s: left alone", path.c_str(), why);
            continue;
        }
        struct stat their;
        bool holds = fstat(fd, &their) == 0;
        for (size_t i = 0; i < all.size() && holds; ++i)
            holds = same(fd, their.st_size, all[i]);
        close(fd);
        if (holds)
            return path;
    }
    return "";
}

void CCacheFile::StopCopy()
{
    if (m_copy.out >= 0) {
        close(m_copy.out);
        unlink(m_copy.part.c_str());
    }
    m_copy = CopyJob();
}

// Before a repair changes or passes over anything, the whole file is copied
// to "<name>.damaged-<time>", so nothing is given up unseen: written as
// "<copy>.part", its holes kept as holes, and named so once whole. No copy is
// made when one holds the bytes the repair changes or gives up (the spans
// where the file differs from what the repair writes), nor when the repair
// changes nothing. When no copy can be made (a full disk, a size limit), the
// reason is logged and the repair goes on in place: a cache that cannot be
// read is of no more use to an operator than one salvaged. sliced: a slice of
// the copy at a time (kCopyInProgress until it is whole), so the service
// goes on meanwhile; at start-up a copy made (or that cannot be made) stands
// for every later step of the repair.
int32 CCacheFile::CopyAside(const std::vector<Span>& spans, bool sliced)
{
    if (m_bReadOnly)
        return 0;  // a read-only file is never changed: it stays as it is
    if (m_copy.out >= 0)
        return CopySlice(sliced);
    if (m_bStarting && m_bStartupCopy)
        return 0;
    std::vector<Span> pending;
    for (const Span& sp : spans) {
        if (sp.len <= 0)
            continue;
        std::vector<uint8> now(static_cast<size_t>(sp.len));
        {
            std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
            now.resize(static_cast<size_t>(std::max(0, read_at(m_hFile, sp.at, now.data(), sp.len))));
        }
        if (!sp.want.empty() && now == sp.want)
            continue;  // already what the repair writes
        // Bytes given up that read as zeros were given up before (a repair
        // cut short): nothing of them is left to copy.
        if (sp.data && std::all_of(now.begin(), now.end(), [](uint8 b) { return b == 0; }))
            continue;
        pending.push_back(sp);
    }
    if (pending.empty())
        return 0;
    m_bCopyKept = false;
    const std::string held = CopyHolding(pending);
    // A copy made now, or none that can be, stands for the rest of the start;
    // an older copy holding these bytes does not hold those of the next step.
    if (m_bStarting && held.empty())
        m_bStartupCopy = true;
    if (!held.empty()) {
        m_bCopyKept = true;
        m_strCopy = held;
        QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_RECORD_LEN, "cache file %s is damaged: a copy aside holds it, %s",
                m_strFileName.c_str(), held.c_str());
        return 0;
    }
    std::string copy;
    const std::string stamp = aside_stamp();
    for (int n = 0; n < 1000 && copy.empty(); ++n) {
        const std::string c = m_strFileName + kDamaged + stamp + (n > 0 ? "-" + std::to_string(n) : std::string());
        if (free_name(c) && free_name(c + kPartial))
            copy = c;
    }
    m_strCopy = copy;
    int32 rc = copy.empty() ? EEXIST : 0;
    struct stat st;
    if (rc == 0 && fstat(m_hFile, &st) != 0)
        rc = errno;
    // The data it holds must fit: a copy that fills the disk helps nobody.
    if (rc == 0) {
        const auto [dir, name] = split_path(m_strFileName);
        struct statvfs vfs;
        if (statvfs(dir.c_str(), &vfs) == 0 &&
            static_cast<int64>(st.st_blocks) * 512 > static_cast<int64>(vfs.f_bavail) * static_cast<int64>(vfs.f_frsize))
            rc = ENOSPC;
    }
    if (rc == 0) {
        m_copy.copy = copy;
        m_copy.part = copy + kPartial;
        m_copy.at = 0;
        m_copy.size = st.st_size;
        m_copy.out = open(m_copy.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (m_copy.out < 0) {
            rc = errno;
            m_copy = CopyJob();
        }
    }
    if (rc != 0) {
        CopyFailed(copy, rc);
        return 0;
    }
    return CopySlice(sliced);
}

// No copy aside: the console and the log say why, and the repair goes on in
// place.
void CCacheFile::CopyFailed(const std::string& copy, int32 rc)
{
    printf("Cache file %s is damaged and cannot be copied aside to %s (%s): it is salvaged in place.\n",
           m_strFileName.c_str(), copy.c_str(), strerror(rc));
    fflush(stdout);
    LOG_ERR(rc, "cache file %s is damaged and cannot be copied aside to %s (%s): it is salvaged in place",
            m_strFileName.c_str(), copy.c_str(), strerror(rc));
    m_strCopy.clear();
}

// The next slice of the copy aside (all of it unless sliced).
int32 CCacheFile::CopySlice(bool sliced)
{
    int32 rc = 0;
    std::vector<char> buf(1 << 20);
    int64 budget = sliced ? kCopySlice : INT64_MAX;
    while (rc == 0 && m_copy.at < m_copy.size && budget > 0) {
        // Holes stay holes: only the runs of data are read and written.
        off_t data = lseek(m_hFile, m_copy.at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                m_copy.at = m_copy.size;
                break;
            }
            data = m_copy.at;  // no support: copy it all
        }
        m_copy.at = data;
        off_t hole = lseek(m_hFile, data, SEEK_HOLE);
        if (hole < 0)
            hole = m_copy.size;
        const int64 n = std::min<int64>({static_cast<int64>(buf.size()), hole - data, m_copy.size - data});
        if (n <= 0) {
            m_copy.at = std::max<int64>(hole, m_copy.at + 1);
            continue;
        }
        ssize_t got;
        {
            std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
            got = pread(m_hFile, buf.data(), static_cast<size_t>(n), data);
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            rc = got < 0 ? errno : 0;
            if (got == 0)
                m_copy.size = m_copy.at;  // the file got shorter
            break;
        }
        if (g_pfnCacheFileBeforeWrite)
            g_pfnCacheFileBeforeWrite();
        for (ssize_t done = 0; done < got && rc == 0;) {
            const ssize_t w = pwrite(m_copy.out, buf.data() + done, static_cast<size_t>(got - done), data + done);
            if (w < 0 && errno != EINTR)
                rc = errno;
            done += w > 0 ? w : 0;
        }
        m_copy.at = data + got;
        budget -= got;
    }
    if (rc == 0 && m_copy.at < m_copy.size)
        return kCopyInProgress;
    // The service takes its turn after a slice, even the last one.
    const bool yield = sliced && budget < kCopySlice;
    if (rc == 0 && ftruncate(m_copy.out, m_copy.size) != 0)
        rc = errno;
    if (rc == 0 && fsync(m_copy.out) != 0)
        rc = errno;
    // Named once whole, never over another copy.
    if (rc == 0 && link(m_copy.part.c_str(), m_copy.copy.c_str()) != 0)
        rc = errno;
    const std::string copy = m_copy.copy;
    StopCopy();
    if (rc != 0) {
        CopyFailed(copy, rc);
        return 0;
    }
    sync_dir(split_path(m_strFileName).first);
    m_bCopyKept = true;
    m_strCopy = copy;
    printf("Cache file %s is damaged: copied aside to %s.\n", m_strFileName.c_str(), copy.c_str());
    fflush(stdout);
    LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "cache file %s is damaged: copied aside to %s", m_strFileName.c_str(),
            copy.c_str());
    return yield ? kCopyInProgress : 0;
}

// A file that cannot be used at all goes aside whole, under a name of its own
// (renamed; when a copy aside already holds it, removed), and a new one takes
// its place.
int32 CCacheFile::ReplaceFile()
{
    if (m_bReadOnly) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "read-only cache file %s cannot be used", m_strFileName.c_str());
        return QDB_ERR_BAD_BASE_INFO;
    }
    StopCopy();
    close(m_hFile);
    m_hFile = -1;
    std::string aside;
    if (m_bCopyKept && !m_strCopy.empty()) {
        aside = m_strCopy;  // it holds the file as it was before the repair began
    } else {
        const std::string stamp = aside_stamp();
        for (int n = 0; n < 1000; ++n) {
            const std::string c = m_strFileName + kDamaged + stamp + (n > 0 ? "-" + std::to_string(n) : std::string());
            if (!free_name(c + kPartial))
                continue;
            if (link(m_strFileName.c_str(), c.c_str()) == 0) {
                aside = c;  // a new name only: never over an older copy
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (aside.empty()) {
            int32 rc = errno;
            LOG_ERR(rc, "cache file %s cannot be used nor moved aside", m_strFileName.c_str());
            return rc;
        }
    }
    if (unlink(m_strFileName.c_str()) != 0) {
        int32 rc = errno;
        LOG_ERR(rc, "cache file %s cannot be used nor moved aside", m_strFileName.c_str());
        return rc;
    }
    const bool renamed = !(m_bCopyKept && aside == m_strCopy);
    printf("Cache file %s cannot be used: %s %s, a new one is made.\n", m_strFileName.c_str(),
           renamed ? "moved aside to" : "removed, its copy aside is", aside.c_str());
    fflush(stdout);
    LOG_ERR(QDB_ERR_BAD_BASE_INFO, "cache file %s cannot be used: %s %s, a new one is made", m_strFileName.c_str(),
            renamed ? "moved aside to" : "removed, its copy aside is", aside.c_str());
    FileBaseInfo& fb = m_fileBlockInfo;
    fb.nTotalBlockNum = 0;
    m_nOwnBlocks = 0;
    return CreateFile(m_strFileName.c_str());
}

// ---- damage met while draining ---------------------------------------------------

int32 CCacheFile::SalvageSrv(SrvHandle server)
{
    if (server == nullptr)
        return QDB_ERR_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    if (!HasRecord(server))
        return 0;
    if (m_copy.out >= 0) {
        // A copy aside under way: its next slice, the repair after it.
        const int32 rc = CopySlice(true);
        return rc == kCopyInProgress ? 0 : rc;
    }
    const int32 atBlock = server->nHeadNo, atOffset = server->nReadOffset;
    const bool resume = m_search.srv == server && m_search.head == atBlock && m_search.read == atOffset;
    const int64 p = atOffset - 4;  // the damaged batch, as a position of the stream
    constexpr int64 kSearchSlice = 4 << 20;
    constexpr int64 kBatchReach = 4 + CACHE_BATCH_MAX + 2;  // a length and the longest batch, and more
    const int64 from = resume ? m_search.next : p + 1;
    // What this call may look at: the damaged batch and the batch after it,
    // or a slice of the search and the longest batch beginning in it.
    DataStream ds(*this, server, std::max(p + 2 * kBatchReach, from + kSearchSlice + kBatchReach));
    if (ds.blocks.empty() || server->nBlockNumUsed < 1)
        return QDB_ERR_BAD_BASE_INFO;
    if (ds.Sound(p, false)) {
        LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "oldest batch of srv %u:%u reads whole now", server->nIP, server->nPort);
        return QDB_ERR_BAD_RECORD_LEN;  // nothing to mend: the caller tries again later
    }
    int32 rc = 0;
    if (!resume) {
        // Copied aside first, the damaged batch's bytes in it: a slice of the
        // copy at a time, the search after it.
        uint8 lb[4];
        const int64 claimed = ds.Read(p, lb, 4) && get32(lb) >= 1 && get32(lb) <= CACHE_BATCH_MAX ? get32(lb) : 0;
        std::vector<std::pair<int64, int32>> where;
        ds.Spans(p, std::min(ds.end, p + 4 + std::max<int64>(claimed, 4096)), &where);
        std::vector<Span> spans;
        for (const auto& w : where)
            spans.push_back(Span{w.first, w.second, {}, true});
        if ((rc = CopyAside(spans, true)) != 0)
            return rc == kCopyInProgress ? 0 : rc;
    }
    auto record = [&](int32 head, int32 read, int32 used) {
        SrvInfo r;
        Chain::of(server).restore(&r);
        r.nIsIPV4 = server->nIsIPV4;
        r.nIP = server->nIP;
        r.nPort = server->nPort;
        memcpy(r.szUser, server->szUser, sizeof r.szUser);
        memcpy(r.szPassWord, server->szPassWord, sizeof r.szPassWord);
        r.nHeadNo = head;
        r.nReadOffset = read;
        r.nBlockNumUsed = used;
        Span sp{BlockOffset(server->nBlockNo) + CACHE_SRV_BLOCK_HEAD_SIZE +
                    static_cast<int64>(server->nOrderInBlock - 1) * CACHE_SRV_RECORD_SIZE,
                CACHE_SRV_RECORD_SIZE, std::vector<uint8>(CACHE_SRV_RECORD_SIZE)};
        encode_record(r, sp.want.data());
        return sp;
    };

    // Its read offset: bytes written before it in the head block begin a
    // batch not delivered yet (delivered ones read as zeros): reading goes
    // back to it.
    if (!resume) {
        ds.begin = 0;
        const int64 head = HeadByData(ds, p);
        ds.begin = p;
        if (head >= 0 && head != p && head < ds.pay) {
            const int32 read = static_cast<int32>(head + 4);
            if ((rc = CopyAside({record(atBlock, read, server->nBlockNumUsed)}, true)) != 0)
                return rc == kCopyInProgress ? 0 : rc;
            LOG_ERR(QDB_ERR_BAD_RECORD_LEN,
                    "read offset %d of srv %u:%u is no batch of block %d: reading goes on from its first batch, "
                    "at offset %d",
                    atOffset, server->nIP, server->nPort, atBlock, read);
            Chain before = Chain::of(server);
            server->nReadOffset = read;
            if ((rc = SaveSrvInfoToDisk(server)) != 0 || (rc = Sync()) != 0) {
                before.restore(server);
                return rc;
            }
            m_finder.Free();
            return 0;
        }
    }

    // Its records walk to another length, and a batch (or the write
    // position) follows there: only its length is damaged.
    const int64 walked = ds.Walk(p + 4, std::min<int64>(ds.end, p + 4 + CACHE_BATCH_MAX), false);
    int64 skipTo = -1;
    // (Not where a sound batch begins inside that length: a damaged count
    // walks on through the batches after it.)
    int64 inside = -1;
    if (!resume && walked >= 2 && ds.Boundary(p + 4 + walked)) {
        int64 stopped = 0;
        inside = ds.FindSound(p + 1, p + 4 + walked, -1, &stopped);
        m_finder.Free();
    }
    if (!resume && walked >= 2 && inside < 0 && ds.Boundary(p + 4 + walked)) {
        if (!m_bReadOnly) {
            std::vector<std::pair<int64, int32>> where;
            ds.Spans(p, p + 4, &where);
            std::vector<Span> spans;
            uint8 b[4];
            put32(b, static_cast<int32>(walked));
            int32 k = 0;
            for (const auto& w : where) {
                spans.push_back(Span{w.first, w.second, std::vector<uint8>(b + k, b + k + w.second)});
                k += w.second;
            }
            if ((rc = CopyAside(spans, true)) != 0)
                return rc == kCopyInProgress ? 0 : rc;
            if ((rc = ds.Write(p, b, 4)) != 0 || (rc = Sync()) != 0) {
                LOG_ERR(rc, "write record len to disk failed");
                return rc;
            }
            QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_RECORD_LEN,
                    "damaged length of the batch of srv %u:%u at block %d offset %d set to the %lld bytes its "
                    "records fill",
                    server->nIP, server->nPort, atBlock, atOffset, static_cast<long long>(walked));
            return 0;
        }
        skipTo = p + 4 + walked;  // a file only read: the batch is passed over
    }
    // Its length leads to a batch (or the write position): its own bytes are
    // damaged. A length above any batch the service parks is damage itself,
    // and no guide.
    uint8 lb[4];
    if (!resume && skipTo < 0 && ds.Read(p, lb, 4) && get32(lb) >= 1 && get32(lb) <= CACHE_BATCH_MAX &&
        p + 4 + get32(lb) <= ds.end && ds.Boundary(p + 4 + get32(lb)))
        skipTo = p + 4 + get32(lb);
    // Otherwise the next batch is found by its records, a slice at a time:
    // meanwhile the data handler takes new records and answers a stop.
    if (skipTo < 0) {
        int64 stopped = 0;
        const int64 found = ds.FindRun(from, ds.end - 4, kSearchSlice, &stopped);
        if (found < 0 && (stopped < ds.end - 4 || ds.cut)) {
            m_search = Search{server, atBlock, atOffset, stopped};
            QDB_LOG(m_cat, LL_DEBUG, QDB_ERR_BAD_RECORD_LEN,
                    "damaged batch of srv %u:%u at block %d offset %d: %lld bytes searched for the next sound batch",
                    server->nIP, server->nPort, atBlock, atOffset, static_cast<long long>(stopped - p));
            return 0;
        }
        m_search = Search();
        m_finder.Free();
        skipTo = found >= 0 ? found : ds.end;
    }

    const bool toEnd = skipTo >= ds.end;
    const int32 idx = toEnd ? static_cast<int32>(ds.blocks.size()) - 1 : static_cast<int32>(skipTo / ds.pay);
    const int32 pos = toEnd ? server->nWriteOffset : 4 + static_cast<int32>(skipTo - static_cast<int64>(idx) * ds.pay);
    // The bytes given up must be in a copy aside first.
    {
        std::vector<std::pair<int64, int32>> where;
        ds.Spans(p, skipTo, &where);
        std::vector<Span> spans;
        for (const auto& w : where)
            spans.push_back(Span{w.first, w.second, {}, true});
        // Copied a slice at a time; the damage is judged again after it.
        if ((rc = CopyAside(spans, true)) != 0)
            return rc == kCopyInProgress ? 0 : rc;
    }
    QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_RECORD_LEN,
            "damaged batch of srv %u:%u at block %d offset %d: %lld bytes set aside%s", server->nIP, server->nPort,
            atBlock, atOffset, static_cast<long long>(skipTo - p),
            skipTo < ds.end ? ", forwarding goes on with the next sound batch" : " up to the end of its data");
    std::vector<int32> passed(ds.blocks.begin(), ds.blocks.begin() + idx);
    Cursor c{ds.blocks[static_cast<size_t>(idx)], pos, server->nBlockNumUsed - idx};
    m_search = Search();
    return MoveHead(server, c, idx, std::move(passed), "save srv info to disk failed");
}
