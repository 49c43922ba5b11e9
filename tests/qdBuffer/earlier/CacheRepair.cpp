// Repair of the cache file.
//
// The rule every repair keeps, at start-up and for damage met while the
// service drains the file:
//
//   A block holding a sound batch never goes back on the idle chain, and a
//   sound batch is never passed over, unless the bookkeeping that records its
//   delivery (the server's head block and read offset, and the idle chain) is
//   intact, agrees with the data, and says it was delivered. Where that
//   bookkeeping is damaged or contradicts the data, the repair delivers
//   rather than drops: delivered records may then come again, and only then;
//   intact ones are never lost. Damage inside a batch's own bytes costs that
//   batch only, and those bytes are copied aside first (or the log says why
//   no copy could be made).
//
// A sound batch is a length of 2 bytes to 1 MiB followed by collector records
// that fill exactly that length: the batches are the only bytes of the file
// that vouch for themselves. Every other field (links, counts, offsets, the
// idle chain) is believed where the batches agree with it.
//
// Where the rule is kept:
//   - CheckChains, at every start and for a chain found broken while
//     draining: a server's chain must run from its head to its tail along
//     links into blocks no other chain holds, and its batch lengths, from the
//     read offset on, must land on the write offset; the idle chain must hold
//     distinct blocks no chain holds. When every server passes, blocks no
//     chain reaches are what a crash left (delivered, or never committed) and
//     go back on the idle chain. A server that fails, or a record that reads
//     as empty without being one the service emptied, is rebuilt.
//   - RecoverChains rebuilds from the server's own blocks and every block no
//     sound chain or intact idle chain holds. It starts at the recorded head
//     block when that is still there and grows by the block in which the
//     batch crossing the chain's end goes on (the link's block first, else
//     any), never stopping at a link of -1 while the batches go on, up to the
//     recorded tail when the batches land on the write offset there. The
//     read offset stays where the batches confirm it, else moves back to the
//     batch that holds it. Blocks left over that hold batches are given up
//     only where the bookkeeping says they were delivered: they lead into a
//     chain whose read offset the batches confirm, into the intact idle
//     chain, or follow a tail whose write offset they confirm; the others are
//     delivered. Links are written first, the records last, blocks freed
//     after: a start killed meanwhile finds the same damage, or less.
//   - SalvageSrv, when the oldest batch cannot be read or is not sound: a
//     chain that no longer holds goes to CheckChains; a read offset the head
//     block's batches contradict moves back to the batch that holds it; a
//     batch whose length alone is damaged gets it back; otherwise its bytes
//     are passed over up to the next sound batch.
//   - CopyAside, before any of this writes or passes bytes over: the file is
//     copied to "<name>.damaged-<time>" unless a copy already holds the bytes
//     about to be changed or given up. Holes stay holes; while the service
//     runs the copy goes a slice at a time.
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

namespace earlier_build {  // the build before delivered bytes were zeroed (earlier_build.h)

using namespace cachefmt;

#define LOG_ERR(code, ...) QDB_LOG(m_cat, LL_ERROR, (code), __VA_ARGS__)

namespace {

constexpr int32 kBlock0Probe = 4096;    // bytes of block 0 read to rebuild the base information
constexpr int32 kCopyInProgress = -3;   // a copy aside goes on at the next call
constexpr int64 kCopySlice = 64 << 20;  // bytes a slice of a copy aside reads while the service runs
constexpr int32 kSearchAllPieces = 512;  // pieces all looked at for a continuation (else the nearest)

// What a block is to the start-up check. kClaimed: a broken server's links
// run through it from its head to its tail (the chain is rebuilt from it,
// and no idle chain takes it).
enum : uint8 { kLoose = 0, kInfo = 1, kChain = 2, kIdle = 3, kClaimed = 4 };

constexpr int32 kRecMin = BUFFER_REC_HEAD_LEN + 1;                       // a head and a value of one byte
constexpr int32 kRecMax = BUFFER_REC_HEAD_LEN + 2 + BUFFER_REC_STR_MAX;  // a head and the longest text

// The length a record of the type in the record head at p has, or -1.
int32 typed_length(const uint8* p)
{
    static const int32 widths[] = {1, 2, 4, 4, 8, 1};
    const uint32 type = static_cast<uint32>(get32(p + 8));
    if (type < 6)
        return BUFFER_REC_HEAD_LEN + widths[type];
    return type < 8 ? BUFFER_REC_HEAD_LEN + 2 + get16(p + BUFFER_REC_HEAD_LEN) : -1;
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
        if (count == 0 || first + BUFFER_ENTRY_HEAD_LEN > end ||
            first + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2 > avail)
            continue;
        const int32 recLen = get16(data + first + 4);
        if (recLen < kRecMin || recLen > kRecMax || recLen != typed_length(data + first + BUFFER_ENTRY_HEAD_LEN))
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
                if (!Read(pos + off + BUFFER_ENTRY_HEAD_LEN, b, BUFFER_REC_HEAD_LEN + 2))
                    return out(pos + off + BUFFER_ENTRY_HEAD_LEN, BUFFER_REC_HEAD_LEN + 2);
                if (recLen != typed_length(b))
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

    // A batch begins at pos that goes on past the end of this stream, its
    // records sound as far as the stream holds them.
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
        return Walk(pos + 4, pos + 4 + n, true, &ranOut) < 0 && ranOut;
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
            // Bytes never written (zeros) hold no batch: not numbered.
            const auto written = std::find_if(window.begin(), window.begin() + readable, [](uint8 b) { return b != 0; });
            if (written == window.begin() + readable || written - window.begin() >= stride) {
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
    if (bs == 0) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "no block size fits the blocks of the cache file");
        return QDB_ERR_BAD_BASE_INFO;
    }
    Span whole{0, CACHE_BASE_INFO_SIZE, {}};
    if ((rc = CopyAside({whole}, false)) != 0)
        return rc;
    fb.nBlockSize = bs;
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
    // The server-information chain runs while each block names the one before.
    std::set<int32> seen{0};
    for (int32 no = 0;;) {
        uint8 h[CACHE_SRV_BLOCK_HEAD_SIZE];
        int32 next = -1;
        if (ReadAt(BlockOffset(no), h, sizeof h) == 0)
            next = get32(h);
        uint8 n[CACHE_SRV_BLOCK_HEAD_SIZE];
        if (next == -1 || !ValidBlock(next) || seen.count(next) != 0 ||
            ReadAt(BlockOffset(next), n, sizeof n) != 0 || get32(n + 4) != no || get32(n + 8) < 0 ||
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
// blocks link to -1 or to a block of the file (at least half of them); 0 when
// none does.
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
            good += link == -1 || (link >= 1 && link < blocks) ? 1 : 0;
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
    return best;
}

void CCacheFile::DropSrvData(SrvInfo* srv, const char* why)
{
    LOG_ERR(QDB_ERR_BAD_BASE_INFO, "drop the cached data of srv %u:%u: %s", srv->nIP, srv->nPort, why);
    set_empty(srv);
    srv->chain.clear();
    SaveSrvInfoToDisk(srv);
}

// ---- the start-up check ------------------------------------------------------------

// From the read offset, one small read per batch: the lengths must land on
// the write offset. A length that does not fit is a damaged batch: the walk
// goes on at the next sound batch (*resyncedAtHead when that was the first),
// and the salvage deals with the batch when it is read.
bool CCacheFile::LengthsLand(const SrvInfo* srv, const std::vector<int32>& chain, bool* resyncedAtHead)
{
    const int32 bs = m_fileBlockInfo.nBlockSize;
    const int64 pay = bs - 4;
    const int64 begin = srv->nReadOffset - 4;
    const int64 end = static_cast<int64>(chain.size() - 1) * pay + srv->nWriteOffset - 4;
    *resyncedAtHead = false;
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
    int64 pos = begin;
    for (int64 guard = 0; guard < end - begin + 2; ++guard) {
        if (pos == end) {
            if (ds)
                m_finder.Free();
            return true;
        }
        int32 len = 0;
        if (pos + 4 <= end && read4(pos, &len) && len >= 1 && len <= CACHE_BATCH_MAX && pos + 4 + len <= end) {
            pos += 4 + len;
            continue;
        }
        if (!ds)
            ds.reset(new DataStream(*this, chain, begin, end));
        if (pos == begin)
            *resyncedAtHead = true;
        int64 stopped = 0;
        const int64 found = ds->FindRun(pos + 1, end, -1, &stopped);
        if (found >= 0) {
            pos = found;
            continue;
        }
        // Nothing sound before the write offset: the last batch is damaged
        // (the salvage deals with it), unless it is sound and runs past the
        // write offset, which is then too low.
        const int64 blockEnd = static_cast<int64>(chain.size()) * pay;
        DataStream whole(*this, chain, begin, blockEnd);
        int32 n = 0;
        const bool runsPast = whole.Sound(pos, false, &n) && pos + 4 + n > end;
        m_finder.Free();
        return !runsPast;
    }
    m_finder.Free();
    return false;
}

// Where the head batch begins, by the batches of the head block: p itself
// when a batch begins there (or its length leads to one, its own bytes being
// damaged) or the head block's batches land on it; when they pass over p or
// end before it, p is damaged and may have moved either way: the first of
// them, which delivers again rather than loses. -1 when they cannot tell.
int64 CCacheFile::HeadFromBatches(DataStream& ds, int64 p)
{
    if (ds.Sound(p, false))
        return p;
    uint8 lb[4];
    if (ds.Read(p, lb, 4) && get32(lb) >= 1 && get32(lb) <= CACHE_BATCH_MAX && p + 4 + get32(lb) <= ds.end &&
        ds.Boundary(p + 4 + get32(lb)))
        return p;
    // The head block's batches, from the first sound one in it.
    int64 firstAt = -1;
    for (int64 from = 0; from <= p && from < ds.pay;) {
        int64 stopped = 0;
        const int64 q = ds.FindRun(from, std::min<int64>(p + 1, ds.pay), -1, &stopped);
        if (q < 0) {
            // The batches end before p and nothing sound follows up to it: p
            // lies past the data, and only where they begin is sure.
            if (firstAt >= 0)
                return firstAt;
            break;
        }
        if (firstAt < 0)
            firstAt = q;
        int64 b = q;
        int32 len = 0;
        while (b < p && ds.Sound(b, false, &len)) {
            if (b + 4 + len > p)
                return firstAt;  // p lies inside a batch: whether it moved on or back, only this is sure
            b += 4 + len;
        }
        if (b == p)
            return p;
        from = b + 1;
    }
    return -1;
}

int32 CCacheFile::ConfirmedHead(const std::vector<int32>& blocks, int32 readOff)
{
    const int64 pay = m_fileBlockInfo.nBlockSize - 4;
    DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
    const int64 at = HeadFromBatches(ds, readOff - 4);
    m_finder.Free();
    return at < 0 || at >= pay ? -1 : static_cast<int32>(at + 4);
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
        if (why == nullptr && !LengthsLand(s, walked, &resynced))
            why = "batch lengths do not land on the write offset";
        if (why == nullptr && resynced) {
            // The head batch is damaged, or the read offset is: the head
            // block's batches tell which (the salvage deals with the first).
            const int32 at = ConfirmedHead(walked, s->nReadOffset);
            if (at >= 0 && at != s->nReadOffset)
                why = "read offset contradicts the batches";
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
    if (!idleSound) {
        for (int32 b : idle)
            role[static_cast<size_t>(b)] = kLoose;
        idle.clear();
    } else if (!idle.empty()) {
        reached = std::max(reached, *std::max_element(idle.begin(), idle.end()));
    }
    fb.idle.assign(idle.rbegin(), idle.rend());
    for (uint8& r : role)
        if (r == kClaimed)
            r = kLoose;  // the rebuild's to take
    // A chain to rebuild may own blocks past a damaged count too: they are
    // not to be handed out as new ones.
    const bool repair = !broken.empty() || m_bRecordsLost;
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
    if (mayRestoreRecords && anyLoose && (rc = RestoreUncountedRecords(loose)) != 0)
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
    return changed ? Sync() : 0;
}

// Blocks no chain reaches, and a record past its block's count that names
// one of them: the count is damaged (a crash never lowers it below a record
// with data). It is set to take such records in again, and the servers are
// loaded anew (kReloadServers). 0 when there is none.
int32 CCacheFile::RestoreUncountedRecords(const std::vector<uint8>& unreached)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    const int32 total = fb.nTotalBlockNum;
    auto loose = [&](int32 b) { return b >= 1 && b < total && unreached[static_cast<size_t>(b)] != 0; };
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
    for (int32 b = 1; b < total; ++b)  // blocks two link to, and loops
        if (cand(b) && pieceOf[static_cast<size_t>(b)] == -1)
            grow(b);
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
    // A batch begins somewhere in it (a block may lie wholly inside a batch).
    auto holds = [&](Piece& p) {
        if (p.holds < 0) {
            DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
            int64 stopped = 0;
            p.holds = firstSound(p.blocks) >= 0 || ds.FindSound(0, ds.end, -1, &stopped) >= 0 ||
                              ds.FindCrossing(ds.end - pay, ds.end) >= 0
                          ? 1
                          : 0;
        }
        return p.holds == 1;
    };

    // A chain being built and where the batches stand at its end: `next` is
    // where the next batch begins (past the end: a batch crosses it); -1 when
    // the bytes there are no batch (`garbageAt` where they begin).
    struct Build {
        std::vector<int32> chain;
        std::unique_ptr<DataStream> ds;
        int64 next = -1, garbageAt = -1;
        bool opaque = false;        // the last batch was passed by its length alone: the data cannot tell
        bool sawSound = false;      // a batch of collector records was met: others are damage, not opaque
        int64 lastData = -1;        // from here on, bytes that are no batch end the data (no resync)
        std::vector<int64> starts;  // positions batches begin at, in the last block
    };
    auto follow = [&](Build& st) {
        DataStream& ds = *st.ds;
        const int64 lastAt = static_cast<int64>(st.chain.size() - 1) * pay;
        for (int guard = 0; guard < 1 << 22; ++guard) {
            if (st.next < 0) {
                // Resynchronise on the next sound batch after the garbage.
                if (st.garbageAt < 0 || (st.lastData >= 0 && st.garbageAt >= st.lastData))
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
            // Bytes no collector writes under a length that fits: passed by
            // that length (the salvage judges them when they are read), in a
            // file of such batches only.
            uint8 b[4];
            if (!st.sawSound && st.next + 4 <= ds.end && ds.Read(st.next, b, 4) && get32(b) >= 1 &&
                get32(b) <= CACHE_BATCH_MAX) {
                st.opaque = true;
                if (st.next + 4 + get32(b) > ds.end)
                    return;  // crosses the end
                st.next += 4 + get32(b);
                continue;
            }
            st.garbageAt = st.next;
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
    // in the piece.
    auto continues = [&](const Build& st, const Piece& p) {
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
        if (t.Sound(at, true))
            return true;
        // A batch longer than what the piece holds: sound as far as it goes.
        return p.blocks.size() < reach - mine && t.SoundSoFar(at);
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
            // make this one look wrong.
            Piece next;
            next.blocks = {pieces[id].blocks[i + 1]};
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
    auto nearest = [&](int64 target, size_t most, const std::function<bool(int32)>& fn) {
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
            if (fn(id))
                return id;
        }
        return -1;
    };

    struct Result {
        std::vector<int32> chain;
        int32 readOff = 4, writeOff = 0, joined = 0;
        bool startConfirmed = false, endConfirmed = false;
    };
    std::vector<Result> results(broken.size());
    const bool alone = broken.size() <= 1;
    // Where the batches of a chain end: its write offset, and whether they
    // confirm the recorded one (its tail last, the batches landing on it).
    auto settleEnd = [&](Result& res, const SrvInfo* s) {
        if (res.chain.empty())
            return;
        const int32 T = s != nullptr ? s->nTailNo : -1, W = s != nullptr ? s->nWriteOffset : 0;
        const bool wOk = s != nullptr && W >= 4 && W <= bs;
        Build st;
        st.chain = res.chain;
        st.ds.reset(new DataStream(*this, res.chain, 0, static_cast<int64>(res.chain.size()) * pay));
        st.next = res.readOff - 4;
        const int64 lastAt = static_cast<int64>(res.chain.size() - 1) * pay;
        // In the recorded tail the data ends at the first bytes that are no
        // batch: what an earlier use of the block left after them is stale.
        if (res.chain.back() == T)
            st.lastData = lastAt;
        follow(st);
        const int64 posW = lastAt + W - 4;
        const bool lands = std::find(st.starts.begin(), st.starts.end(), posW) != st.starts.end();
        int64 end = -1;
        res.endConfirmed = false;
        // The write offset, where the batches land on it in the last block
        // (its tail's number may be what was damaged), or where nothing tells.
        if (wOk && (lands || (res.chain.back() == T && st.next < 0 && st.starts.empty()))) {
            end = posW;
            res.endConfirmed = lands;
        } else if (st.next >= lastAt && st.next <= lastAt + pay) {
            end = st.next;
        } else if (st.next < 0 && st.garbageAt >= lastAt) {
            end = st.garbageAt;
        }
        res.writeOff = end >= 0 ? static_cast<int32>(4 + end - lastAt) : bs;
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
            if (continued[static_cast<size_t>(i)] == 0 && into[static_cast<size_t>(p.blocks.front())] == 0) {
                r = holds(p) ? 2 : 1;
                if (i == tailPiece)
                    r = 3;
                if (readOff >= 4) {
                    DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
                    if (ds.Sound(readOff - 4, true))
                        r = 4;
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
            const int32 lk = link[static_cast<size_t>(last)];
            int32 pick = -1;
            if (st.next >= 0 && !st.opaque) {
                auto ok = [&](int32 id) { return continues(st, pieces[static_cast<size_t>(id)]); };
                if (startOf(lk) && ok(pieceOf[static_cast<size_t>(lk)]))
                    pick = pieceOf[static_cast<size_t>(lk)];
                else if (tailAhead && ok(tailPiece))
                    pick = tailPiece;
                if (pick < 0)
                    pick = nearest(static_cast<int64>(last) + 1,
                                   unused.size() <= static_cast<size_t>(kSearchAllPieces) ? unused.size() : 16, ok);
            } else if (startOf(lk)) {
                pick = pieceOf[static_cast<size_t>(lk)];
            } else {
                // The nearest piece nothing links to before the recorded
                // tail's own, which comes last.
                if (nearby)
                    pick = nearest(static_cast<int64>(last) + 1, 1, [&](int32 id) {
                        return id != tailPiece &&
                               into[static_cast<size_t>(pieces[static_cast<size_t>(id)].blocks.front())] == 0;
                    });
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
                                                                                              : firstSound(head);
        if (st.next < 0)
            st.garbageAt = 0;
        take(id);
        add(st, id);
    };

    // The chains whose read offsets the batches confirm, rebuilt or sound,
    // with the positions their batches begin at.
    struct Known {
        std::vector<int32> chain;
        std::set<int64> starts;
    };
    std::vector<Known> known;
    auto know = [&](const std::vector<int32>& chain, int32 readOff) {
        Known k;
        k.chain = chain;
        DataStream ds(*this, chain, 0, static_cast<int64>(chain.size()) * pay);
        int32 len = 0;
        for (int64 pos = readOff - 4; ds.Sound(pos, false, &len); pos += 4 + len)
            k.starts.insert(pos);
        // And the head block's batches before the read offset, delivered:
        // a run freed before the head ends where one of them begins.
        int64 stopped = 0;
        for (int64 pos = ds.FindRun(0, std::min<int64>(readOff - 4, pay), -1, &stopped);
             pos >= 0 && pos < readOff - 4 && ds.Sound(pos, false, &len); pos += 4 + len)
            k.starts.insert(pos);
        known.push_back(std::move(k));
    };
    for (SrvInfo* sv : m_listSrvInfo)
        if (!sv->chain.empty() && role[static_cast<size_t>(sv->chain.front())] == kChain)
            know(std::vector<int32>(sv->chain.begin(), sv->chain.end()), sv->nReadOffset);
    // The batch crossing the end of a run of blocks goes on in a known chain
    // from one of its blocks, soundly, and ends where one of its batches
    // begins.
    auto leadsIn = [&](const std::vector<int32>& run) {
        Build probe;
        probe.chain = run;
        probe.ds.reset(new DataStream(*this, probe.chain, 0, static_cast<int64>(run.size()) * pay));
        probe.next = firstSound(probe.chain);
        if (probe.next < 0)
            probe.garbageAt = 0;
        follow(probe);
        uint8 lb[4];
        const int64 runEnd = probe.ds->end;
        if (probe.next < 0 || probe.opaque || probe.next + 4 > runEnd || !probe.ds->Read(probe.next, lb, 4))
            return false;
        const int64 rest = 4 + static_cast<int64>(get32(lb)) - (runEnd - probe.next);  // its bytes past the run
        if (rest <= 0 || rest > 4 + CACHE_BATCH_MAX)
            return false;
        for (const Known& k : known) {
            const size_t most = std::min<size_t>(k.chain.size(), 2 + CACHE_BATCH_MAX / pay);
            for (size_t i = 0; i < most; ++i) {
                if (k.starts.count(static_cast<int64>(i) * pay + rest) == 0)
                    continue;
                Piece from;
                from.blocks.assign(k.chain.begin() + static_cast<std::ptrdiff_t>(i), k.chain.end());
                if (continues(probe, from))
                    return true;
            }
        }
        return false;
    };
    // What a sound chain's own history shows (blocks a drain or a replaced
    // batch left before its head, an append past its tail that never
    // committed) is no broken server's to take.
    auto soundTailLinks = [&](int32 first) {
        for (SrvInfo* sv : m_listSrvInfo) {
            int32 tailLink = -1;
            if (!sv->chain.empty() && role[static_cast<size_t>(sv->chain.back())] == kChain &&
                ReadLink(sv->chain.back(), &tailLink) == 0 && tailLink == first)
                return true;
        }
        return false;
    };
    // Not a piece a broken record still names (its head or its tail): that
    // record's own, whatever a stale link of its tail says.
    std::set<int32> named;
    for (const Verdict& v : broken)
        if (v.s != nullptr) {
            named.insert(v.s->nHeadNo);
            named.insert(v.s->nTailNo);
        }
    for (const auto& e : std::map<int32, int32>(unused)) {
        Piece& p = pieces[static_cast<size_t>(e.second)];
        if (p.used || !holds(p) ||
            std::any_of(p.blocks.begin(), p.blocks.end(), [&](int32 b) { return named.count(b) != 0; }))
            continue;
        const int32 lk = link[static_cast<size_t>(p.blocks.back())];
        const bool intoSound = lk >= 1 && lk < total && role[static_cast<size_t>(lk)] == kChain;
        if (intoSound || soundTailLinks(p.blocks.front()) || leadsIn(p.blocks)) {
            p.used = true;
            take(e.second);
        }
    }

    for (size_t k = 0; k < broken.size(); ++k) {
        SrvInfo* s = broken[k].s;
        Result& res = results[k];
        const bool hinted = s != nullptr;
        const int32 H = hinted ? s->nHeadNo : -1, T = hinted ? s->nTailNo : -1;
        const int32 R = hinted ? s->nReadOffset : 0, W = hinted ? s->nWriteOffset : 0;
        const bool rOk = hinted && R >= 4 && R <= bs;
        int32 first = -1;
        if (hinted && spare(H)) {
            first = split(H);
            unused.emplace(pieces[static_cast<size_t>(first)].blocks.front(), first);
        }
        // The recorded tail ends its piece: what its link leads to was never
        // part of the chain, or is joined by the batches.
        if (hinted && spare(T) && spare(link[static_cast<size_t>(T)]) &&
            pieceOf[static_cast<size_t>(link[static_cast<size_t>(T)])] == pieceOf[static_cast<size_t>(T)]) {
            const int32 after = split(link[static_cast<size_t>(T)]);
            unused.emplace(pieces[static_cast<size_t>(after)].blocks.front(), after);
        }
        const int32 tailPiece = hinted && spare(T) ? pieceOf[static_cast<size_t>(T)] : -1;
        if (first < 0)
            first = chooseStart(tailPiece, rOk ? R : -1, true);
        if (first < 0)
            continue;  // nothing of it is left
        // No batch begins at the read offset in the head block: the head may
        // be what is damaged, and a block that links to it the real one.
        auto batchAt = [&](const std::vector<int32>& blocks, int32 off) {
            DataStream ds(*this, blocks, 0, static_cast<int64>(blocks.size()) * pay);
            return ds.Sound(off - 4, false) || ds.SoundSoFar(off - 4);
        };
        int32 before = -1;
        if (rOk && pieces[static_cast<size_t>(first)].blocks.front() == H &&
            !batchAt(pieces[static_cast<size_t>(first)].blocks, R)) {
            for (const auto& e : unused) {
                const Piece& p = pieces[static_cast<size_t>(e.second)];
                if (e.second == first || p.used || link[static_cast<size_t>(p.blocks.back())] != H)
                    continue;
                std::vector<int32> both(p.blocks);
                both.insert(both.end(), pieces[static_cast<size_t>(first)].blocks.begin(),
                            pieces[static_cast<size_t>(first)].blocks.end());
                if (batchAt(both, R)) {
                    before = e.second;
                    break;
                }
            }
        }
        const int32 atHead = before >= 0 ? pieces[static_cast<size_t>(before)].blocks.front() : H;
        Build st;
        begin(st, before >= 0 ? before : first, rOk ? R : -1);
        ++res.joined;
        if (before >= 0) {
            take(first);
            add(st, first);
            ++res.joined;
        }
        extend(st, hinted ? T : -1, hinted ? W : 0, tailPiece, alone && idleSound, &res.joined);
        res.chain = st.chain;
        // The read offset: kept where the batches confirm it, else the batch
        // that holds it, else the first batch of the head block.
        int32 readOff = -1;
        if (rOk && res.chain.front() == atHead) {
            // Undetermined (its own batch damaged): kept, for the salvage.
            const int32 at = ConfirmedHead(res.chain, R);
            res.startConfirmed = at == R;
            readOff = at >= 4 ? at : R;
        }
        if (!res.startConfirmed) {
            // Blocks that lead into the head may be the chain's own: delivered
            // again rather than lost. Their batches, or the recorded block
            // count, say so.
            for (int guard = 0; guard < total; ++guard) {
                const int32 front = res.chain.front();
                const bool short_ = hinted && s->nBlockNumUsed > static_cast<int32>(res.chain.size());
                int32 before = -1;
                for (const auto& e : unused) {
                    Piece& p = pieces[static_cast<size_t>(e.second)];
                    if (!p.used && link[static_cast<size_t>(p.blocks.back())] == front && (short_ || holds(p))) {
                        before = e.second;
                        break;
                    }
                }
                if (before < 0)
                    break;
                Piece& p = pieces[static_cast<size_t>(before)];
                p.used = true;
                take(before);
                res.chain.insert(res.chain.begin(), p.blocks.begin(), p.blocks.end());
                ++res.joined;
                readOff = -1;
            }
            if (readOff < 0) {
                const int64 at = firstSound(res.chain);
                readOff = at >= 0 && at < pay ? static_cast<int32>(at + 4) : (res.chain.front() == atHead && rOk ? R : 4);
            }
        }
        res.readOff = readOff;
        settleEnd(res, s);
    }

    // Pieces left that hold batches: given up where the bookkeeping says they
    // were delivered (while every rebuilt server's read offset is confirmed:
    // else any may be its own), else delivered, chained as their batches go.
    std::vector<int32> chainOwner(static_cast<size_t>(total), -1);
    for (size_t k = 0; k < results.size(); ++k)
        for (int32 b : results[k].chain)
            chainOwner[static_cast<size_t>(b)] = static_cast<int32>(k);
    bool allConfirmed = true;
    for (const Result& res : results)
        allConfirmed = allConfirmed && (res.chain.empty() || res.startConfirmed);
    for (const Result& res : results)
        if (!res.chain.empty() && res.startConfirmed)
            know(res.chain, res.readOff);
    std::vector<int32> leftovers;
    for (const auto& e : unused)
        leftovers.push_back(e.second);
    for (int32 id : leftovers) {
        Piece& p = pieces[static_cast<size_t>(id)];
        if (p.used || !holds(p))
            continue;
        const int32 lk = link[static_cast<size_t>(p.blocks.back())];
        const bool valid = lk >= 1 && lk < total;
        const bool intoSound = valid && role[static_cast<size_t>(lk)] == kChain;
        const int32 owner = valid ? chainOwner[static_cast<size_t>(lk)] : -1;
        const bool intoConfirmed = owner >= 0 && results[static_cast<size_t>(owner)].startConfirmed;
        // What a return to the idle chain cut short leaves leads to its head.
        const bool intoIdle = idleSound && valid && lk == fb.nIdleHeadNo;
        bool pastEnd = false;  // what an append killed before its record was saved left
        for (size_t k = 0; k < results.size() && !pastEnd; ++k)
            pastEnd = results[k].endConfirmed && !results[k].chain.empty() &&
                      link[static_cast<size_t>(results[k].chain.back())] == p.blocks.front();
        pastEnd = pastEnd || soundTailLinks(p.blocks.front());
        // Its batches run on into the head block of a chain whose read offset
        // the batches confirm: it came before that head, delivered (a drain
        // whose freed blocks never reached the idle chain).
        // Its batches run on into a chain whose read offset the batches
        // confirm, ending where a batch of that chain begins: it is an
        // older copy of what that chain holds (blocks a drain or a
        // replaced batch left, freed or not yet), delivered. Freed
        // blocks are returned in their chain's order: the run's links
        // follow its batches.
        const bool precedes = !(intoSound || intoConfirmed || intoIdle || pastEnd) && leadsIn(p.blocks);
        // What a confirmed chain's own history shows delivered is given up
        // whatever else is rebuilt; a link into the idle chain alone says so
        // only while no rebuilt read offset is unconfirmed (a chain whose
        // tail's stale link leads there may be such a server's own).
        if (intoSound || intoConfirmed || pastEnd || precedes || (allConfirmed && intoIdle)) {
            p.used = true;  // given up: it stays out of every chain
            take(id);
        }
    }
    // The server whose read offset nothing confirms takes them, else the
    // first rebuilt.
    int32 to = -1;
    for (size_t k = 0; k < results.size() && to < 0; ++k)
        if (!results[k].chain.empty() && !results[k].startConfirmed)
            to = static_cast<int32>(k);
    for (size_t k = 0; k < results.size() && to < 0; ++k)
        if (!results[k].chain.empty())
            to = static_cast<int32>(k);
    bool grew = false;
    for (int guard = 0; to >= 0 && guard < total; ++guard) {
        const int32 id = chooseStart(-1, -1, false);
        if (id < 0)
            break;
        Result& res = results[static_cast<size_t>(to)];
        Build st;
        begin(st, id, -1);
        ++res.joined;
        extend(st, -1, 0, -1, false, &res.joined);
        res.chain.insert(res.chain.end(), st.chain.begin(), st.chain.end());
        grew = true;
    }
    if (grew)
        settleEnd(results[static_cast<size_t>(to)], broken[static_cast<size_t>(to)].s);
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
    }
    int32 rc = CopyAside(spans, !m_bStarting);
    if (rc != 0)
        return rc;

    for (const auto& l : links)
        if ((rc = WriteInt(BlockOffset(l.first), l.second)) != 0) {
            LOG_ERR(rc, "write next block number to disk failed");
            return rc;
        }
    if (!links.empty() && (rc = Sync()) != 0)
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
            DropSrvData(s, "no block of its chain holds a batch");
            continue;
        }
        Chain::of(&r).restore(s);
        s->chain.assign(res.chain.begin(), res.chain.end());
        if ((rc = SaveSrvInfoToDisk(s)) != 0 || (rc = Sync()) != 0)
            return rc;
    }
    return 0;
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
// the repair changes or gives up, or "": such a copy holds this damage.
std::string CCacheFile::CopyHolding(const std::vector<Span>& all)
{
    const auto [dir, name] = split_path(m_strFileName);
    std::vector<std::string> copies = names_with(dir, name + kDamaged);
    // A long run of bytes given up is compared at its first and last 512
    // KiB: enough to tell one damage from another, and bounded.
    constexpr int64 kEnds = 512 << 10;
    std::vector<Span> pending;
    int64 total = 0;
    for (const Span& sp : all)
        total += sp.len;
    for (int64 seen = 0, i = 0; i < static_cast<int64>(all.size()); seen += all[size_t(i)].len, ++i) {
        const Span& sp = all[static_cast<size_t>(i)];
        if (total <= 2 * kEnds || seen < kEnds || seen + sp.len > total - kEnds)
            pending.push_back(sp);
    }
    std::vector<std::vector<uint8>> mine;
    for (const Span& sp : pending) {
        std::vector<uint8> b(static_cast<size_t>(sp.len));
        std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
        b.resize(static_cast<size_t>(read_at(m_hFile, sp.at, b.data(), sp.len)));
        mine.push_back(std::move(b));
    }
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
        bool same = true;
        std::vector<uint8> theirs;
        for (size_t i = 0; i < pending.size() && same; ++i) {
            theirs.resize(static_cast<size_t>(pending[i].len));
            theirs.resize(static_cast<size_t>(read_at(fd, pending[i].at, theirs.data(), pending[i].len)));
            same = theirs == mine[i];
        }
        close(fd);
        if (same)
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
// goes on meanwhile; at start-up the first decision stands for every step of
// the repair.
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
        if (!sp.want.empty()) {
            std::vector<uint8> now(static_cast<size_t>(sp.len));
            std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
            if (read_at(m_hFile, sp.at, now.data(), sp.len) == sp.len && now == sp.want)
                continue;  // already what the repair writes
        }
        pending.push_back(sp);
    }
    if (pending.empty())
        return 0;
    if (m_bStarting)
        m_bStartupCopy = true;
    m_bCopyKept = false;
    const std::string held = CopyHolding(pending);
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
            spans.push_back(Span{w.first, w.second, {}});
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

    // Its read offset: where the head block's batches put the head batch.
    // Moved back to the first of them (delivering again rather than losing
    // what a damaged offset passed over), or confirmed.
    if (!resume) {
        const int64 head = HeadFromBatches(ds, p);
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
    if (!resume && walked >= 2 && ds.Boundary(p + 4 + walked)) {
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
            spans.push_back(Span{w.first, w.second, {}});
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

}  // namespace earlier_build
