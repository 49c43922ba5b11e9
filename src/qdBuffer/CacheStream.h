// The parts the cache file's repair shares: how a batch is recognised in
// the bytes, a server's data read as one run of bytes, and the spans a
// repair changes or gives up. Internal to the cache file's sources.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "CacheFile.h"
#include "CacheFormat.h"
#include "proto_buffer.h"

namespace cachefmt {

constexpr int32 kCopyInProgress = -3;  // a copy aside goes on at the next call

constexpr int32 kRecMin = BUFFER_REC_HEAD_LEN + 1;                       // a head and a value of one byte
constexpr int32 kRecMax = BUFFER_REC_HEAD_LEN + 2 + BUFFER_REC_STR_MAX;  // a head and the longest text

constexpr int32 kUntold = -2;  // a text whose length lies past the bytes at hand

// The length a record of the type in the record head at p has, or -1; of
// the `have` bytes at p (at least the head) only those that tell are read:
// a record of one byte may end the data. kUntold for a text whose length
// lies past them.
inline int32 typed_length(const uint8* p, int64 have)
{
    static const int32 widths[] = {1, 2, 4, 4, 8, 1};
    const uint32 type = static_cast<uint32>(get32(p + 8));
    if (type < 6)
        return BUFFER_REC_HEAD_LEN + widths[type];
    if (type >= 8)
        return -1;
    return have < BUFFER_REC_HEAD_LEN + 2 ? kUntold : BUFFER_REC_HEAD_LEN + 2 + get16(p + BUFFER_REC_HEAD_LEN);
}

}  // namespace cachefmt

using namespace cachefmt;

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
