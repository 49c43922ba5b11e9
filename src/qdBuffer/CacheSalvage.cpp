// Where a batch may begin after damage (the search), and damage met while
// the service drains the file (the salvage).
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
#include "CacheStream.h"

#define LOG_ERR(code, ...) QDB_LOG(m_cat, LL_ERROR, (code), __VA_ARGS__)

// ---- where a batch may begin ---------------------------------------------------

// A record at i leads to the record after it, i + 6 + its length; every
// position leads to at most one, always a later one, so the positions form a
// forest whose roots are the positions that lead nowhere. A batch at q
// (length n, count c) is sound exactly when the position q + 4 + n is the
// c-th ancestor of its first record q + 6. One pass up the positions gives
// each subtree's size, one pass down numbers the positions so that each
// subtree is an interval of numbers, and gives each position its depth and
// its root: the test is then two comparisons. A root escapes where the data
// at hand ends (its head cannot be read there, or its record runs past):
// records from a position whose root escapes run soundly to that end.
void CacheBatchFinder::Prepare(const uint8* data, int64 readable, int64 length)
{
    m_data = data;
    m_avail = static_cast<int32>(std::min<int64>(std::max<int64>(readable, 0), INT32_MAX - 1));
    m_len = static_cast<int32>(std::min<int64>(std::max<int64>(length, m_avail), INT32_MAX - 1));
    const int32 len = m_len, avail = m_avail;
    const size_t nodes = static_cast<size_t>(len) + 1;
    m_next.resize(nodes);
    m_size.assign(nodes, 1);
    m_order.resize(nodes);
    m_depth.resize(nodes);
    m_root.resize(nodes);
    int32* next = m_next.data();
    int32* size = m_size.data();
    int32* order = m_order.data();
    int32* depth = m_depth.data();
    int32* root = m_root.data();
    for (int32 i = 0; i <= len; ++i) {
        next[i] = -1;
        root[i] = -1;  // for now: whether a root escapes (1)
        if (i + BUFFER_ENTRY_HEAD_LEN > avail) {
            root[i] = 1;
            continue;
        }
        const int32 recLen = get16(data + i + 4);
        const int32 j = i + BUFFER_ENTRY_HEAD_LEN + recLen;
        if (recLen >= kRecMin && recLen <= kRecMax) {
            if (j <= len)
                next[i] = j;
            else
                root[i] = 1;
        }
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
            root[i] = root[p];
        } else {
            order[i] = roots;
            roots += size[i];
            depth[i] = 0;
            root[i] = root[i] == 1 ? -2 - i : i;  // an escaping root is kept as -2 - it
        }
        next[i] = order[i] + 1;
    }
}

// The first position in [from, to) where a batch begins whose records fill
// exactly its length, as the collectors write them (at least one record,
// each long enough for its head and value, the first of a known type with
// exactly its length). runPast: or one that runs past the data at hand, its
// records sound as far as they go.
int64 CacheBatchFinder::FirstBatch(int64 from, int64 to, bool runPast, bool late) const
{
    const int32 len = m_len, avail = m_avail;
    to = std::min<int64>(to, len);
    const uint8* data = m_data;
    for (int64 q = std::max<int64>(from, 0); q < to; ++q) {
        const int32 at = static_cast<int32>(q);
        if (at + 6 > avail)
            break;
        const int32 n = get32(data + at);
        const int32 count = get16(data + at + 4);
        if (n < 2 || n > CACHE_BATCH_MAX || count == 0 ||
            static_cast<int64>(n) - 2 < static_cast<int64>(count) * (BUFFER_ENTRY_HEAD_LEN + kRecMin) ||
            static_cast<int64>(n) - 2 > static_cast<int64>(count) * (BUFFER_ENTRY_HEAD_LEN + kRecMax))
            continue;
        const bool past = static_cast<int64>(at) + 4 + n > len;
        if (past && !runPast)
            continue;
        const int32 first = at + 6;
        const int32 head = first + BUFFER_ENTRY_HEAD_LEN;  // the first record's
        // (late: a batch that begins just before the data's end and runs
        // past it is judged by the length of its first record alone.)
        if (first + BUFFER_ENTRY_HEAD_LEN > avail || (head + BUFFER_REC_HEAD_LEN > avail && !(past && late)))
            continue;
        const int32 recLen = get16(data + first + 4);
        if (recLen < kRecMin || recLen > kRecMax ||
            (head + BUFFER_REC_HEAD_LEN <= avail && recLen != typed_length(data + head, avail - head)))
            continue;
        if (past) {
            const int32 r = m_root[static_cast<size_t>(first)];
            if (r <= -2 && m_depth[static_cast<size_t>(first)] - m_depth[static_cast<size_t>(-2 - r)] < count)
                return q;
            continue;
        }
        const int32 end = at + 4 + n;
        if (m_depth[first] - m_depth[end] == count && m_order[end] <= m_order[first] &&
            m_order[first] < m_order[end] + m_size[end])
            return q;
    }
    return -1;
}

// The first position in [from, to) whose records run soundly to the end of
// the data at hand, or -1.
int64 CacheBatchFinder::FirstRun(int64 from, int64 to) const
{
    to = std::min<int64>(to, m_len);
    for (int64 q = std::max<int64>(from, 0); q < to; ++q)
        if (m_root[static_cast<size_t>(q)] <= -2)
            return q;
    return -1;
}

int64 CacheBatchFinder::Find(const uint8* data, int64 readable, int64 length, int64 from, int64 to)
{
    if (length < 0 || length >= INT32_MAX || readable > length || from < 0)
        return -1;
    to = std::min(to, length);
    if (from >= to)
        return -1;
    Prepare(data, readable, length);
    return FirstBatch(from, to, false, false);
}

void CacheBatchFinder::Free()
{
    std::vector<int32>().swap(m_next);
    std::vector<int32>().swap(m_size);
    std::vector<int32>().swap(m_order);
    std::vector<int32>().swap(m_depth);
    std::vector<int32>().swap(m_root);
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
    // Its records walk to another length, and a batch (or the write
    // position) follows there: only its length is damaged. (At least one
    // record: the service parks no batch of none.)
    const int64 walked = ds.Walk(p + 4, std::min<int64>(ds.end, p + 4 + CACHE_BATCH_MAX), false);
    int64 skipTo = -1;
    // (Not where a sound batch begins inside that length: a damaged count
    // walks on through the batches after it.)
    int64 inside = -1;
    if (!resume && walked > 2 && ds.Boundary(p + 4 + walked)) {
        int64 stopped = 0;
        inside = ds.FindSound(p + 1, p + 4 + walked, -1, &stopped);
        m_finder.Free();
    }
    if (!resume && walked > 2 && inside < 0 && ds.Boundary(p + 4 + walked)) {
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
    // The record moves on before the bytes given up are zeroed: a stop
    // between leaves them as the copy aside holds them, before the read
    // offset, not partly zeroed where the salvage begins again.
    return MoveHead(server, c, idx, std::move(passed), "save srv info to disk failed", true);
}

