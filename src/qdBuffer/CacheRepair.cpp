// Repair of the cache file.
//
// The rule every repair keeps, at start-up and for damage met while the
// service drains the file:
//
//   Nothing that may be undelivered is destroyed: bytes are zeroed, or
//   blocks holding data freed, only where a sound operation delivered or
//   freed them, or where a copy aside holds them. Where the repair cannot
//   tell whether bytes were delivered, it delivers them (a repeat is the
//   lesser fault) and logs the span as delivered on doubt. A batch is lost
//   only where its own bytes are damaged, and then its bytes are in a copy
//   aside (or the log says why no copy could be made); every span given up
//   is logged with its place and reason. A file whose bookkeeping is sound
//   delivers every batch once, but the batch of an operation a stop cut
//   short.
//
// The data tells what is still to deliver (CacheFile.cpp): a delivered
// batch's last bytes, and every block that leaves a chain, read as zeros,
// so in a file this build keeps (its marks say so) a sound batch is one
// still to deliver. The steps, each with its rule where it is built:
//   1. The check, at every start (Check::Record, Check::Idle): each
//      record's chain runs from its head to its tail along links into
//      blocks no other chain holds, its lengths land from the read offset on
//      the write offset, nothing undelivered lies just before the read
//      offset or past the write offset, and the idle chain holds distinct
//      free blocks. What a stop cut short is mended there without a copy. A
//      sound file starts untouched.
//   2. The rebuild, where the check fails (Check::Rebuild): every block
//      that holds data and no sound chain holds is read once; blocks are
//      joined where a batch crossing a block's end goes on; each run of
//      blocks goes to the record that names one of its blocks, else to the
//      one broken record, else to a record of its own (one per run where
//      the file names several servers: such runs may be different
//      servers'); runs that copy what a chain holds are freed.
//   3. The salvage (CacheSalvage.cpp), when the oldest batch cannot be read
//      or is not sound: a length alone damaged is mended, else the bytes are
//      passed over up to the next sound batch.
//   4. Copies aside (CacheCopies.cpp), before anything that may be
//      undelivered is changed or given up.
//
// A file an earlier build wrote (its marks zero) keeps delivered batches in
// its head and free blocks: its sound bookkeeping is believed, and brought
// to zeros (around each record's offsets at once, its free blocks a slice
// at a time); what lies outside it is delivered on doubt.
#include "CacheFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "BufferLog.h"
#include "CacheStream.h"

#define LOG_ERR(code, ...) QDB_LOG(m_cat, LL_ERROR, (code), __VA_ARGS__)

namespace {

constexpr int32 kBlock0Probe = 4096;   // bytes of block 0 read to rebuild the base information
constexpr int32 kWholeSpan = 1 << 30;  // the file as spans of this many bytes

}  // namespace

// ---- the base information ---------------------------------------------------------

bool CCacheFile::OwnFileAlone() const { return m_nFileMark == kMarkOwn && !m_bOthersRecord; }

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
    // ones that read as zeros where nothing is to deliver. Whose file it
    // was is not known: what no record names is delivered on doubt.
    m_bZeroed = true;
    m_nFileMark = kMarkDamaged;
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
    // A size under which the file, at SizeMb or its own size, holds no block
    // of data beside block 0 is none the file was made with.
    auto room = [&](int32 bs) {
        return CACHE_BASE_INFO_SIZE + 2 * static_cast<int64>(bs) <=
               std::max<int64>(static_cast<int64>(m_nMaxFileSize) << 20, size);
    };
    std::vector<int32> sizes, fitting;
    for (int32 c : {stated, usual, other})
        if ((c == CACHE_SMALL_BLOCK_SIZE || c == CACHE_LARGE_BLOCK_SIZE) && (room(c) || c == usual) &&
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
    if (best == 0 && (stated == CACHE_SMALL_BLOCK_SIZE || stated == CACHE_LARGE_BLOCK_SIZE) && room(stated))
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

namespace {

// What a block is to the check.
enum : uint8 { kFree = 0, kInfo = 1, kChain = 2, kIdle = 3, kTaken = 4 };

// How a block's data ends, as its batches run (Check::Scan).
enum : int8 { kEnds = 0, kCrosses = 1, kGarbled = 2 };
// What tells that a block follows another beside their data: nothing, that
// nothing links to it (a damaged link lost it), or the other's link.
enum Via : int8 { kByData = 0, kLostBlock = 1, kByLink = 2 };

uint64 hash_bytes(const uint8* p, size_t n)
{
    uint64 h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

}  // namespace

#define LOG_ERR_CF(code, ...) QDB_LOG(cf.m_cat, LL_ERROR, (code), __VA_ARGS__)

struct CCacheFile::Check {
    CCacheFile& cf;
    FileBaseInfo& fb;
    const int32 bs;
    const int64 pay;
    const int64 fileSize;
    const int32 n;  // blocks looked at: up to the count, or to the last that holds data
    const bool first;
    std::vector<uint8> role;

    // A record holding data, as the check found it; positions are its
    // chain's payload as one run of bytes (block i holds [i * pay, (i + 1) * pay)).
    struct Rec {
        SrvInfo* s = nullptr;
        std::vector<int32> chain;  // its blocks along the links from its head, as far as they hold
        const char* why = nullptr;  // not sound: rebuilt
        int64 read = 0, write = 0;  // where reading and writing go on
        bool emptied = false;       // nothing left to deliver
        const char* mend = nullptr;  // what a stop cut short or damage moved, for the log
        std::vector<int32> taken;   // blocks a park cut short went on in, taken into the chain
        std::vector<std::pair<int64, int64>> zero;   // positions given up (a park cut short, an earlier build's bytes)
        bool copyZero = false;  // a copy aside holds them first (they may be a damaged batch's)
        std::vector<int64> unknown;  // where batches are joined in an order the data cannot tell
        std::vector<int32> zeroBlocks;               // blocks holding the rest of such a park
        std::vector<std::pair<int64, int64>> doubt;  // positions delivered on doubt
        bool migrate = false;       // an earlier build's record brought to zeros around its offsets
        bool noBatchAtRead = false;  // no batch begins at its read offset (its lengths resync after it)
    };
    std::vector<Rec> recs;
    std::vector<int32> idle;  // the idle chain from its head, as far as it holds
    bool idleSound = true;    // it ends at -1, its blocks free and distinct
    bool idleHolds = false;   // one of its blocks holds data (a file this build keeps)
    bool idleRebuilt = false;  // blocks of it were taken: it is written anew

    Check(CCacheFile& f, int64 size, int32 blocks, bool firstPass)
        : cf(f), fb(f.m_fileBlockInfo), bs(f.m_fileBlockInfo.nBlockSize), pay(f.m_fileBlockInfo.nBlockSize - 4),
          fileSize(size), n(blocks), first(firstPass), role(static_cast<size_t>(blocks), kFree)
    {
    }

    // ---- reading ----

    // Bytes at a file offset; past the file's end they were never written.
    bool ReadRaw(int64 at, uint8* out, int32 len)
    {
        std::lock_guard<std::mutex> disk(fb.mutexDisk);
        int32 done = 0;
        while (done < len) {
            const ssize_t got = pread(cf.m_hFile, out + done, static_cast<size_t>(len - done), at + done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;
            done += static_cast<int32>(got);
        }
        memset(out + done, 0, static_cast<size_t>(len - done));
        return true;
    }

    // Bytes at a position of a chain, a few at a time: a sound start reads a
    // few bytes per batch, never whole blocks.
    bool Read(const std::vector<int32>& chain, int64 pos, uint8* out, int32 len)
    {
        while (len > 0) {
            if (pos < 0 || pos / pay >= static_cast<int64>(chain.size()))
                return false;
            const int32 off = 4 + static_cast<int32>(pos % pay);
            const int32 part = std::min<int32>(len, bs - off);
            if (!ReadRaw(cf.BlockOffset(chain[static_cast<size_t>(pos / pay)]) + off, out, part))
                return false;
            pos += part;
            out += part;
            len -= part;
        }
        return true;
    }

    bool Zeros(const std::vector<int32>& chain, int64 from, int64 to)
    {
        uint8 buf[4096];
        while (from < to) {
            const int32 k = static_cast<int32>(std::min<int64>(sizeof buf, to - from));
            if (!Read(chain, from, buf, k))
                return false;
            for (int32 i = 0; i < k; ++i)
                if (buf[i] != 0)
                    return false;
            from += k;
        }
        return true;
    }

    // The length at pos, or 0 where it cannot be read.
    int32 Len(const std::vector<int32>& chain, int64 pos)
    {
        uint8 b[4];
        return Read(chain, pos, b, 4) ? get32(b) : 0;
    }

    // A length there that fits the batches the service parks, ending by `to`.
    bool Fits(const std::vector<int32>& chain, int64 pos, int64 to, int32* len)
    {
        *len = pos + 4 <= to ? Len(chain, pos) : 0;
        return *len >= 1 && *len <= CACHE_BATCH_MAX && pos + 4 + *len <= to;
    }

    // ---- step 1: the check ----

    // Zeros and delivered batches from `from` on, up to `to`: where what is
    // still to deliver begins. A delivered batch's last bytes read as zeros
    // (a batch short enough is zeros throughout; the next one's length may
    // begin with zeros too).
    int64 PassDelivered(const std::vector<int32>& chain, int64 from, int64 to)
    {
        int64 p = from;
        for (int64 guard = 0; p < to && guard < to - from + 1; ++guard) {
            int32 len = 0;
            if (Fits(chain, p, to, &len)) {
                // (A batch never holds kDeliveredTail zeros of its own: a
                // length whose batch is zeros before its zeroed end too
                // runs on past the data, damaged.)
                const int64 e = p + 4 + len;
                if (!Zeros(chain, std::max(p, e - kDeliveredTail), e) ||
                    (len >= 2 * kDeliveredTail && Zeros(chain, e - 2 * kDeliveredTail, e - kDeliveredTail)))
                    return p;
                p = e;
                continue;
            }
            if (Len(chain, p) != 0 && p + 4 <= to)
                return p;
            // Zeros: where they end, the next batch begins (up to three
            // more zeros of its length's high bytes).
            int64 z = p;
            uint8 buf[4096];
            while (z < to) {
                const int32 k = static_cast<int32>(std::min<int64>(sizeof buf, to - z));
                if (!Read(chain, z, buf, k))
                    return p;
                int32 i = 0;
                while (i < k && buf[i] == 0)
                    ++i;
                z += i;
                if (i < k)
                    break;
            }
            if (z >= to)
                return to;
            // A delivery cut short once it zeroed the blocks its batch passed
            // leaves the rest of that batch from its last block's first byte
            // (which may be zeros), its last kDeliveredTail bytes zeros after
            // it: reading goes on after those (a batch never holds that many
            // zeros).
            if (z / pay * pay > p) {
                const int64 end = std::min(z / pay * pay + pay, to);
                int64 run = 0, y = z;
                for (; y < end && run < kDeliveredTail; y += 4096) {
                    uint8 zb[4096];
                    const int32 k = static_cast<int32>(std::min<int64>(sizeof zb, end - y));
                    if (!Read(chain, y, zb, k))
                        break;
                    int32 i = 0;
                    for (; i < k && run < kDeliveredTail; ++i)
                        run = zb[i] == 0 ? run + 1 : 0;
                    if (run >= kDeliveredTail) {
                        y += i;
                        break;
                    }
                }
                if (run >= kDeliveredTail && y < end && !Zeros(chain, y, end)) {
                    p = y - kDeliveredTail;
                    continue;
                }
            }
            // (The first nonzero byte is the length's lowest unless that
            // is zero: a batch whose records read as collectors write them
            // is preferred, then the latest start.)
            int64 next = -1, fits = -1;
            for (int64 q = z; q >= std::max(p + 1, z - 3) && next < 0; --q)
                if (Fits(chain, q, to, &len)) {
                    if (fits < 0)
                        fits = q;
                    if (Plausible(chain, q))
                        next = q;
                }
            // (Zeros over a block's end, no delivered batch's rest after
            // them: only a batch as collectors write it begins there; else
            // the zeros are no delivery's, and what is to deliver is not
            // told here.)
            if (next < 0 && z / pay == p / pay)
                next = fits;
            if (next < 0)
                return p;
            p = next;
        }
        return p;
    }

    // Lengths as the file took them (a batch may be longer than the service
    // parks) landing exactly, and the last batch's records not running on
    // past `to`: the data agrees.
    bool LandExactly(const std::vector<int32>& chain, int64 from, int64 to)
    {
        int64 pos = from, last = -1;
        for (int64 guard = 0; pos < to && guard < to - from + 1; ++guard) {
            const int32 len = pos + 4 <= to ? Len(chain, pos) : 0;
            if (len < 1 || pos + 4 + len > to)
                break;
            last = pos;
            pos += 4 + len;
        }
        return pos == to && !RunsPast(chain, last, to);
    }

    // Whether the records of the batch at `at`, whose length lands on `to`,
    // run on past it, each of a known type with exactly its length (as the
    // collectors write them): a length and a write offset lowered alike, the
    // bytes past it are that batch's, no room for the next park. (A damaged
    // record length that carries the walk past it is no such record.)
    bool RunsPast(const std::vector<int32>& chain, int64 at, int64 to)
    {
        if (at < 0)
            return false;
        // (Read a slice at a time: the start of a sound file reads the batch
        // once and keeps none of its blocks.)
        std::vector<uint8> slice;
        int64 sliceAt = 0;
        auto bytes = [&](int64 pos, int32 n) -> const uint8* {
            if (pos < sliceAt || pos + n > sliceAt + static_cast<int64>(slice.size())) {
                const int64 k = std::min<int64>(64 << 10, static_cast<int64>(chain.size()) * pay - pos);
                if (k < n)
                    return nullptr;
                slice.resize(static_cast<size_t>(k));
                sliceAt = pos;
                if (!Read(chain, pos, slice.data(), static_cast<int32>(k))) {
                    // (A slice may run past the file's end where the bytes
                    // asked for do not.)
                    slice.resize(static_cast<size_t>(n));
                    if (!Read(chain, pos, slice.data(), n))
                        return nullptr;
                }
            }
            return slice.data() + (pos - sliceAt);
        };
        const uint8* c = bytes(at + 4, 2);
        if (c == nullptr)
            return false;
        int64 p = at + 6;
        for (int32 i = get16(c); i > 0; --i) {
            const uint8* e = bytes(p, BUFFER_ENTRY_HEAD_LEN);
            const int32 recLen = e != nullptr ? get16(e + 4) : 0;
            const int32 have = std::min(recLen, BUFFER_REC_HEAD_LEN + 2);
            const uint8* r = recLen >= kRecMin ? bytes(p + BUFFER_ENTRY_HEAD_LEN, have) : nullptr;
            if (r == nullptr || typed_length(r, have) != recLen)
                return false;
            p += BUFFER_ENTRY_HEAD_LEN + recLen;
        }
        return p > to;
    }

    // Whether each batch from `from` to `to` (their lengths landing there)
    // that runs past a block's end has records that walk to its length:
    // the links it runs along hold. (Those inside one block tell nothing
    // of the links.)
    bool CrossingsSound(const std::vector<int32>& chain, int64 from, int64 to)
    {
        DataStream ds(cf, chain, 0, to);
        int64 pos = from;
        for (int64 guard = 0; pos < to && guard < to - from + 1; ++guard) {
            int32 len = 0;
            if (!Fits(chain, pos, to, &len))
                return false;
            if (pos / pay != (pos + 4 + len - 1) / pay && !ds.Sound(pos, true))
                return false;
            pos += 4 + len;
        }
        return true;
    }

    // Whether the batch at pos, whose length fits, runs past the end of the
    // block it begins in with its records sound up to there, but not on
    // along the chain: the link it crosses may be the damaged one (records
    // of one length read alike in any block; the rebuild follows the batch
    // where its length lands). Not where its records, as many as its count
    // says, lead on along the chain to a sound batch: its length is what is
    // damaged. Nor in a file an earlier build wrote: its free blocks hold
    // what it delivered, which the rebuild takes for such.
    bool BreaksPastLink(const std::vector<int32>& chain, DataStream& ds, int64 pos, int32 len)
    {
        const int64 b = pos / pay;
        if (cf.m_nFileMark == kMarkEarlier || pos + 4 + len <= (b + 1) * pay || ds.Sound(pos, false) ||
            ds.LengthAloneDamaged(pos))
            return false;
        DataStream own(cf, {chain[static_cast<size_t>(b)]}, 0, pay);
        return own.SoundSoFar(pos - b * pay);
    }

    // From `from` the lengths land on `to`, one small read per batch. A
    // length that does not fit is a damaged batch: the walk goes on at the
    // next sound batch (the salvage deals with it when it is read), unless
    // a sound batch runs past `to` there (then `to` is too low), or one sound
    // as far as the chain holds it runs on past the chain's end (then the
    // tail is: the chain is read from the blocks), or one sound up to `to`
    // runs on past it (no append leaves that: a block is missing from the
    // chain, or `to` is too low). Nor where a batch whose length fits breaks
    // past a link it crosses (BreaksPastLink).
    bool LengthsLand(const std::vector<int32>& chain, int64 from, int64 to, bool* noBatchAtFrom = nullptr)
    {
        if (noBatchAtFrom != nullptr)
            *noBatchAtFrom = false;
        if (LandExactly(chain, from, to))
            return true;
        std::unique_ptr<DataStream> ds, upTo;
        constexpr size_t kLookBack = 64;
        std::deque<int64> fitted;  // the last batches walked since the last resync
        int64 pos = from, prev = -1, resynced = from - 1;
        bool lands = false;
        for (int64 guard = 0; guard < to - from + 2; ++guard) {
            if (pos == to) {
                lands = !RunsPast(chain, prev, to);
                break;
            }
            int32 len = 0;
            if (Fits(chain, pos, to, &len)) {
                if (!ds) {
                    ds.reset(new DataStream(cf, chain, 0, static_cast<int64>(chain.size()) * pay));
                    upTo.reset(new DataStream(cf, chain, 0, to));
                }
                if (BreaksPastLink(chain, *ds, pos, len))
                    break;  // the chain is read from the blocks
                prev = pos;
                if (fitted.size() == kLookBack)
                    fitted.pop_front();
                fitted.push_back(pos);
                pos += 4 + len;
                continue;
            }
            if (!ds) {
                ds.reset(new DataStream(cf, chain, 0, static_cast<int64>(chain.size()) * pay));
                upTo.reset(new DataStream(cf, chain, 0, to));
            }
            int32 n2 = 0;
            if ((ds->Sound(pos, false, &n2) && pos + 4 + n2 > to) || ds->SoundSoFar(pos) || upTo->SoundSoFar(pos))
                break;  // a sound batch across `to`, or on past the chain's end
            if (pos == from && noBatchAtFrom != nullptr)
                *noBatchAtFrom = true;
            // The length that led here may be the damaged one: the next
            // batch may begin before pos, after the last batch walked whose
            // records are sound (lengths walked from a damaged one may fit
            // by chance), among the last few walked.
            const int64 oldest = fitted.empty() ? pos : fitted.front();
            std::vector<int64> walkedSince;  // after the last sound one: the damaged length among them
            int64 sound = -1;
            while (!fitted.empty() && sound < 0) {
                if (ds->Sound(fitted.back(), false, &n2))
                    sound = fitted.back();
                else
                    walkedSince.push_back(fitted.back());
                fitted.pop_back();
            }
            fitted.clear();
            const int64 at = std::max(sound >= 0 ? sound : oldest, resynced) + 1;
            prev = -1;
            int64 stopped = 0;
            const int64 found = upTo->FindRun(at, to, -1, &stopped);
            if (found >= 0) {
                pos = resynced = found;
                continue;
            }
            // Nothing sound before `to`: the last batch is damaged, unless a
            // sound batch begins there and runs past `to`, or the records of
            // the batch whose length is damaged do (its length alone tells
            // nothing of where it ends: a write offset inside it is damaged).
            const int64 q = ds->FindRun(at, to, -1, &stopped);
            lands = !(q >= 0 && ds->Sound(q, false, &n2) && q + 4 + n2 > to);
            // (Nor where that batch's own length runs on past `to` within
            // its block: `to` may be the damaged one, and the next park
            // would write over the batch's last bytes before a copy aside
            // holds them.)
            const int32 own = pos < to ? Len(chain, pos) : 0;
            if (own >= 1 && pos + 4 + own > to &&
                pos + 4 + own <= std::min<int64>(static_cast<int64>(chain.size()), to / pay + 1) * pay)
                lands = false;
            // Nor where the records of a batch walked since the last sound
            // one (the damaged length among them, lengths after it fitting
            // by chance) run on past `to`, as its count tells them.
            walkedSince.push_back(pos);
            for (int64 b : walkedSince)
                if (lands && b >= from && b < to) {
                    const int64 walked = ds->Walk(b + 4, b + 4 + CACHE_BATCH_MAX, true);
                    lands = !(walked > 0 && b + 4 + walked > to);
                }
            break;
        }
        if (ds)
            cf.m_finder.Free();
        return lands;
    }

    // Whether the mark of a record lets its head and tail blocks be read
    // against the rule (this build saved it last, or its mark is damaged:
    // never an earlier build's then), and whether what is found there is
    // delivered on doubt (a damaged mark: it may be an earlier build's).
    static bool Marked(const SrvInfo* s) { return s->nMark != kMarkEarlier; }
    static bool Doubtful(const SrvInfo* s) { return s->nMark == kMarkDamaged; }

    // The count is a tally of what the links tell: where they run from the
    // head into the tail and end there (as a tail's link does), through
    // blocks no other chain holds, the count alone is wrong, and the offsets
    // and lengths are judged on that chain as on any other.
    bool EndsAtTail(Rec& r)
    {
        const SrvInfo* s = r.s;
        std::vector<int32> chain;
        int32 next = 0;
        if (!WalkLinks(s->nHeadNo, [&](int32 b, size_t) { return b == s->nTailNo; }, &chain, &next) || next != -1 ||
            static_cast<int32>(chain.size()) == s->nBlockNumUsed ||
            HeadMovedOn(s->nHeadNo, static_cast<int64>(s->nBlockNumUsed) - static_cast<int64>(chain.size())))
            return false;
        r.chain = std::move(chain);
        r.why = nullptr;
        return true;
    }

    // The blocks from `head` along the links up to the first one `stop`
    // (block, blocks so far) ends the walk at, and that one's link; false
    // where a block is out of range or no data block, is reached twice or
    // cannot be read.
    template <class Stop>
    bool WalkLinks(int32 head, Stop stop, std::vector<int32>* chain, int32* lastLink)
    {
        std::unordered_set<int32> seen;
        for (int32 b = head; static_cast<int32>(chain->size()) < n;) {
            int32 next = -1;
            if (b < 1 || b >= n || role[static_cast<size_t>(b)] != kFree || !seen.insert(b).second ||
                cf.BlockOffset(b) + 4 > fileSize || cf.ReadLink(b, &next) != 0)
                return false;
            chain->push_back(b);
            if (stop(b, chain->size())) {
                *lastLink = next;
                return true;
            }
            b = next;
        }
        return false;
    }

    // Whether `more` blocks that hold data and no chain holds link one to
    // the next into `head`, each the only block linking to the next: then
    // the count tells the blocks before a head that moved on, and it is the
    // head that is damaged.
    bool HeadMovedOn(int32 head, int64 more)
    {
        if (more < 1 || more >= n)
            return false;
        const std::vector<int32>& linked = LinkedFrom();
        for (int32 to = head; more-- > 0;) {
            const int32 from = linked[static_cast<size_t>(to)];
            if (from < 1 || role[static_cast<size_t>(from)] != kFree || Zeros({from}, 0, pay))
                return false;
            to = from;
        }
        return true;
    }

    // The one block linking to each (0: several, -1: none), every link
    // read once, the first time.
    const std::vector<int32>& LinkedFrom()
    {
        if (linkedFrom.empty()) {
            linkedFrom.assign(static_cast<size_t>(n), -1);
            for (int32 b = 1; b < n && cf.BlockOffset(b) + 4 <= fileSize; ++b) {
                int32 link = -1;
                if (cf.ReadLink(b, &link) == 0 && link >= 1 && link < n)
                    linkedFrom[static_cast<size_t>(link)] = linkedFrom[static_cast<size_t>(link)] == -1 ? b : 0;
            }
        }
        return linkedFrom;
    }
    std::vector<int32> linkedFrom;

    // The links from a record's head, its offsets and its lengths. The
    // chain is kept as far as its links hold (a rebuild takes it as a hint).
    void Walk(Rec& r)
    {
        SrvInfo* s = r.s;
        const int32 used = s->nBlockNumUsed;
        if (s->nHeadNo == -1 || s->nTailNo == -1)
            r.why = "record reads as empty";
        else if (used < 1 || used > n)
            r.why = "wrong block count";
        std::unordered_set<int32> seen;
        for (int32 b = s->nHeadNo, step = 0; step < n; ++step) {
            if (b < 1 || b >= n || role[static_cast<size_t>(b)] != kFree || !seen.insert(b).second) {
                r.why = r.why ? r.why : "link out of range or block reached twice";
                break;
            }
            r.chain.push_back(b);
            if (r.why == nullptr && step == used - 1) {
                if (b != s->nTailNo)
                    r.why = "chain does not end at its tail";
                break;
            }
            if (r.why != nullptr && b == s->nTailNo)
                break;
            int32 next = -1;
            if (cf.BlockOffset(b) + 4 > fileSize || cf.ReadLink(b, &next) != 0) {
                r.why = r.why ? r.why : "block cannot be read";
                break;
            }
            b = next;
        }
        if (r.why != nullptr && s->nMark == kMarkOwn && s->nHeadNo != -1 && s->nTailNo != -1 && EndsAtTail(r)) {
            // The links are believed only where every batch runs soundly
            // along them: a link that passes over blocks leaves a count
            // telling more blocks than they do. (An earlier build's record
            // is believed around its offsets, which its count, damaged,
            // puts in doubt: rebuilt.)
            r.mend = "wrong block count";
            Offsets(r, true);
            if (r.why != nullptr) {
                r.why = "wrong block count";
                r.mend = nullptr;
                r.emptied = false;
                r.read = r.write = 0;
                HeadByCount(r);  // (its head may be what is damaged, into blocks a delivery passed)
            }
            return;
        }
        if (r.why != nullptr && s->nMark == kMarkOwn && s->nHeadNo != -1) {
            // Its tail alone damaged: the chain its count tells is checked as
            // a sound one's, every batch sound, and the tail mended from it,
            // only where the rest of the record holds as it stands (nothing
            // passed as delivered, nothing emptied).
            const Rec walked = r;
            static const char* const kWrongTail = "wrong tail";
            if (EndsByCount(r)) {
                r.mend = kWrongTail;
                Offsets(r, true);
                if (r.why == nullptr && r.mend == kWrongTail && !r.emptied)
                    return;
                r = walked;
            }
        }
        if (r.why != nullptr && (s->nHeadNo < 1 || s->nHeadNo >= n) && HeadByCount(r))
            return;
        if (r.why == nullptr)
            Offsets(r, false);
    }

    // Its head alone damaged (it names no block, or one its links run on
    // from into its tail through more blocks than its count): the block as
    // many links before its tail as its count tells, each the only block
    // whose link names the next, is its head where the rest of the record
    // holds as it stands (every batch sound from its read offset there on);
    // else the record is left as it was. (A head that names a block whose
    // links do not reach the tail may be sound, the tail damaged into
    // another chain.)
    bool HeadByCount(Rec& r)
    {
        const SrvInfo* s = r.s;
        const int32 used = s->nBlockNumUsed, t = s->nTailNo;
        if (s->nMark != kMarkOwn || used < 1 || used >= n || t < 1 || t >= n || role[static_cast<size_t>(t)] != kFree)
            return false;
        const std::vector<int32>& linked = LinkedFrom();
        std::vector<int32> chain{t};
        std::unordered_set<int32> seen{t};
        for (int32 to = t; static_cast<int32>(chain.size()) < used;) {
            to = linked[static_cast<size_t>(to)];
            if (to < 1 || role[static_cast<size_t>(to)] != kFree || !seen.insert(to).second)
                return false;
            chain.push_back(to);
        }
        if (chain.back() == s->nHeadNo)
            return false;
        std::reverse(chain.begin(), chain.end());
        const Rec walked = r;
        static const char* const kWrongHead = "wrong head";
        r.chain = std::move(chain);
        r.why = nullptr;
        r.mend = kWrongHead;
        Offsets(r, true);
        if (r.why == nullptr && r.mend == kWrongHead && !r.emptied)
            return true;
        r = walked;
        return false;
    }

    // Whether the record's count tells where its chain ends, its tail
    // damaged: its count of blocks from its head along the links, the last
    // one's link leading nowhere, as a tail's does. (A damaged count runs
    // short of that block or past it.) A tail that may end a chain, its
    // link leading nowhere, is believed: its head or a link is damaged.
    bool EndsByCount(Rec& r)
    {
        const SrvInfo* s = r.s;
        const int32 used = s->nBlockNumUsed, t = s->nTailNo;
        int32 tailLink = 0;
        if (used < 1 || used >= n ||
            (t >= 1 && t < n && cf.BlockOffset(t) + 4 <= fileSize && cf.ReadLink(t, &tailLink) == 0 && tailLink == -1))
            return false;
        std::vector<int32> chain;
        int32 next = 0;
        if (!WalkLinks(s->nHeadNo, [&](int32, size_t k) { return static_cast<int32>(k) == used; }, &chain, &next) ||
            next != -1)
            return false;
        r.chain = std::move(chain);
        r.why = nullptr;
        return true;
    }

    // The record's offsets on its chain, and its lengths between them
    // (`exact`: every batch sound).
    void Offsets(Rec& r, bool exact)
    {
        const SrvInfo* s = r.s;
        const int32 R = s->nReadOffset, W = s->nWriteOffset;
        if (R < 4 || R > bs || W < 4 || W > bs) {
            r.why = "offset outside the block";
            return;
        }
        r.read = R - 4;
        r.write = static_cast<int64>(r.chain.size() - 1) * pay + W - 4;
        if (r.read >= r.write) {
            r.why = "no batch between the offsets";
            return;
        }
        // A delivery a stop cut short left its batch's last bytes zeros
        // at the read offset: reading goes on after it. What it delivered
        // before in the block reads as zeros too: data right before the
        // offset says it lies inside a batch instead (a value's high bytes
        // are zeros). What follows the zeros reads as a batch: as the
        // collectors write it, or its lengths landing on the write offset;
        // else the zeros are a damaged batch's head, its records after them,
        // and reading stays where the damage is (a copy aside holds the
        // batch before any of it is delivered).
        const int64 headFrom = r.read > 0 ? (r.read - 1) / pay * pay : 0;
        if (Marked(s) && Zeros(r.chain, std::max(headFrom, r.read - kDeliveredTail), r.read)) {
            const int64 read = r.read;
            const int64 p = PassDelivered(r.chain, r.read, r.write);
            if (p != r.read && (p == r.write || Plausible(r.chain, p) || LandExactly(r.chain, p, r.write))) {
                r.mend = "a delivery cut short";
                r.read = p;
                if (p == r.write) {
                    // A sound batch at it or past more zeros: a damaged
                    // write offset left it out (a delivery cut short is the
                    // one operation the stop cut, so no park follows it);
                    // the walk past the write offset takes it in on doubt.
                    const int64 end = static_cast<int64>(r.chain.size()) * pay;
                    const int64 q = PassDelivered(r.chain, p, end);
                    DataStream ds(cf, r.chain, 0, end);
                    int32 len = 0;
                    if (q < end && ds.Sound(q, true, &len)) {
                        r.read = r.write = q;
                        return;
                    }
                    // (Nor where a sound batch lies before the read offset
                    // in its head block: what was delivered there reads as
                    // zeros, so the offsets are what is damaged, and the
                    // chain is read from the blocks.)
                    int64 stopped = 0;
                    const int64 h = ds.FindSound(headFrom, read, -1, &stopped);
                    cf.m_finder.Free();
                    if (h >= 0 && h < read) {
                        r.why = "bytes before the read offset are no delivered batch";
                        r.mend = nullptr;
                        return;
                    }
                    // Nor where a sound batch lies further on, past bytes
                    // that are none (a damaged batch): the chain is read
                    // from the blocks, which delivers it.
                    const int64 f = ds.FindSound(q, end, -1, &stopped);
                    cf.m_finder.Free();
                    if (f >= 0) {
                        r.why = "a sound batch past bytes that are no batch";
                        r.mend = nullptr;
                        return;
                    }
                    r.emptied = true;
                    return;
                }
            }
        }
        if (exact ? !LandExactly(r.chain, r.read, r.write) || !CrossingsSound(r.chain, r.read, r.write)
                  : !LengthsLand(r.chain, r.read, r.write, &r.noBatchAtRead))
            r.why = "batch lengths do not land on the write offset";
    }

    // In a file this build zeroes, a read offset after zeros (what was
    // delivered, at least a batch long) where data begins but no batch
    // does, the batches after it running on to the write offset: the length
    // there is damaged, and the offset holds. The salvage mends the length
    // or passes over the batch with a copy aside; a rebuild from the blocks
    // would read the chain anew and may drop the batch after it.
    bool LengthDamagedAtRead(const Rec& r, int64 headFrom)
    {
        constexpr int64 kBatchMin = 6 + BUFFER_ENTRY_HEAD_LEN + kRecMin;
        if (!cf.m_bZeroed || r.read - headFrom < kBatchMin || Len(r.chain, r.read) == 0 ||
            !Zeros(r.chain, r.read - kBatchMin, r.read))
            return false;
        DataStream upTo(cf, r.chain, 0, r.write);
        int64 stopped = 0;
        const int64 q = upTo.FindRun(r.read + 1, r.write, -1, &stopped);
        cf.m_finder.Free();
        return q >= 0 && LandExactly(r.chain, q, r.write);
    }

    // What lies just before the read offset in the head block, and past the
    // write offset in the tail block, against the rule: nothing still to
    // deliver. Sound batches there were left out by a damaged offset and
    // are taken in; a park a stop cut short past the write offset is taken
    // in when it is whole, else given up (its collector sends it again).
    // An earlier build's record is believed and brought to zeros there.
    void Ends(Rec& r)
    {
        SrvInfo* s = r.s;
        const std::vector<int32>& chain = r.chain;
        const int64 end = static_cast<int64>(chain.size()) * pay;
        if (!Marked(s)) {
            // Its head block before the read offset holds what it
            // delivered, whole: zeros, as this build leaves delivered bytes
            // (and more, which no later repair can take for batches).
            r.migrate = true;
            const int64 headFrom = r.read > 0 ? (r.read - 1) / pay * pay : 0;
            // A read offset where no batch begins is damaged: the batches
            // before it in its head block may be undelivered, so they come
            // again, on doubt. (One at a batch is believed, as the earlier
            // build that saved it last believes it.)
            DataStream ds(cf, chain, 0, end);
            int32 len = 0;
            if (r.read > headFrom && !ds.Sound(r.read, true, &len)) {
                int64 stopped = 0;
                const int64 h = ds.FindSound(headFrom, r.read, -1, &stopped);
                cf.m_finder.Free();
                if (h >= 0 && h < r.read && LengthsLand(chain, h, r.write)) {
                    r.doubt.push_back({h, r.read});
                    r.read = h;
                }
            }
            // In a file this build marked, an earlier build that saved the
            // record without taking or freeing a block (which saves the base
            // information, its mark gone with it) wrote nothing past the
            // write offset: batches that run soundly from it to where the
            // data ends, or to a park a stop cut short (a batch running on
            // past the chain, given up with the rest), are what a damaged
            // offset or mark left out, and come again, on doubt. Elsewhere
            // what lies there is what the earlier build delivered.
            if (cf.m_nFileMark != kMarkEarlier) {
                int64 q = r.write;
                while (q < end && ds.Sound(q, true, &len) && ds.Typed(q) && !StopTore(ds, q, end))
                    q += 4 + len;
                if (q > r.write &&
                    (q >= end || Zeros(chain, q, std::min(end, q + kDeliveredTail)) || ds.SoundSoFar(q))) {
                    r.doubt.push_back({r.write, q});
                    r.write = q;
                }
            }
            r.zero.push_back({headFrom, r.read});
            r.zero.push_back({r.write, end});
            return;
        }
        // Before the read offset: the last bytes of what was delivered. Where
        // no batch begins at it, the oldest batch is looked for before it, in
        // its block.
        const int64 headFrom = r.read > 0 ? (r.read - 1) / pay * pay : 0;
        if (r.noBatchAtRead || !Zeros(chain, std::max<int64>(0, r.read - kDeliveredTail), r.read)) {
            DataStream ds(cf, chain, 0, end);
            int64 stopped = 0;
            const int64 h = ds.FindSound(headFrom, r.read, -1, &stopped);
            cf.m_finder.Free();
            if (h >= 0 && h < r.read && Zeros(chain, std::max<int64>(headFrom, h - kDeliveredTail), h) &&
                LengthsLand(chain, h, r.write)) {
                if (Doubtful(s))
                    r.doubt.push_back({h, r.read});
                r.read = h;
                r.mend = "read offset past batches still to deliver";
            } else if ((r.noBatchAtRead && !(h < 0 && LengthDamagedAtRead(r, headFrom))) || h >= 0) {
                r.why = r.noBatchAtRead ? "no batch begins at the read offset"
                                        : "bytes before the read offset are no delivered batch";
                return;
            }
            // (No batch begins before it: the rest of a batch delivered, its
            // zeros cut short by a stop after the record moved on, or a
            // batch whose length is damaged that a damaged read offset
            // passed over. Nothing reads it: a copy aside holds it before it
            // is zeroed.)
            if (h < 0 && !Zeros(chain, headFrom, r.read)) {
                r.zero.push_back({headFrom, r.read});
                r.copyZero = true;
            }
        }
        // Past the write offset.
        if (r.write >= end || Zeros(chain, r.write, std::min(end, r.write + kDeliveredTail)))
            return;
        DataStream ds(cf, chain, 0, end);
        int64 q = r.write;
        int32 len = 0;
        while (q < end && ds.Sound(q, true, &len) && ds.Typed(q) && !StopTore(ds, q, end))
            q += 4 + len;
        if (q >= end || Zeros(chain, q, std::min(end, q + kDeliveredTail))) {
            r.doubt.push_back({r.write, q});
            r.write = q;
            r.mend = "write offset before sound batches";
            return;
        }
        if (ParkCutShort(r, q))
            return;
        if (StopTore(ds, q, end)) {
            // (Batches before it are taken in on doubt, as above.)
            if (q > r.write) {
                r.doubt.push_back({r.write, q});
                r.write = q;
            }
            // (A copy aside holds it: damage reads as a tear too.)
            r.zero.push_back({q, end});
            r.copyZero = true;
            r.mend = "a park cut short, torn: given up (its collector sends it again)";
            return;
        }
        // No sound batch begins anywhere past it: what an append a stop cut
        // short wrote (its caller still holds the batch), nothing any step
        // delivers: given up as a torn park is.
        {
            int64 stopped = 0;
            const int64 next = ds.FindSound(q, end, -1, &stopped);
            cf.m_finder.Free();
            if (next < 0 && stopped >= end) {
                if (q > r.write) {
                    r.doubt.push_back({r.write, q});
                    r.write = q;
                }
                r.zero.push_back({q, end});
                r.copyZero = true;
                r.mend = "an append cut short, no batch: given up (its caller sends it again)";
                return;
            }
        }
        r.why = "bytes past the write offset are no batch";
    }

    // A batch at q, within [q, end), as a write a stop tore leaves it: its
    // length, then records as the collectors write them up to where its
    // bytes turn to zeros, which they stay to `end` (a sector never
    // written, or written as zeros).
    bool Torn(DataStream& ds, int64 q, int64 end)
    {
        uint8 h[6];
        if (!ds.Read(q, h, 6) || get32(h) < 2 || get32(h) > CACHE_BATCH_MAX || get16(h + 4) < 1)
            return false;
        const int64 batchEnd = std::min<int64>(end, q + 4 + get32(h));
        for (int64 p = q + 6; p < batchEnd;) {
            uint8 e[BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2];
            const int32 have = static_cast<int32>(std::min<int64>(sizeof e, end - p));
            if (!ds.Read(p, e, have))
                return false;
            if (ds.FirstWritten(p, end) < 0)
                return true;  // zeros from a record's head on
            const int32 rl = have >= BUFFER_ENTRY_HEAD_LEN ? get16(e + 4) : 0;
            if (rl < kRecMin || rl > kRecMax)
                return false;
            // A record torn in its head or value: zeros from inside it on.
            const int64 next = p + BUFFER_ENTRY_HEAD_LEN + rl;
            const bool typed = have >= static_cast<int32>(sizeof e) &&
                               typed_length(e + BUFFER_ENTRY_HEAD_LEN, BUFFER_REC_HEAD_LEN + 2) == rl;
            if (!typed || next > batchEnd)
                return ds.FirstWritten(p + BUFFER_ENTRY_HEAD_LEN, end) < 0 ||
                       (next <= end && ds.FirstWritten(next, end) < 0 && !typed);
            // Its last record's value torn: zeros from the value on, as
            // the rest of a sector a stop cut short reads.
            if (next == batchEnd && ds.FirstWritten(p + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN, end) < 0)
                return true;
            p = next;
        }
        return false;  // whole: no tear
    }

    // A batch past the write offset that a stop tore: no batch of the
    // file's (its collector still holds it).
    bool StopTore(DataStream& ds, int64 q, int64 end) { return Torn(ds, q, end) || TornAtSector(ds, q, end); }

    // A batch at q, past the write offset, whose records run soundly to the
    // tail block's end: a park a stop cut short. It went on in the block the
    // tail links to (taken from the idle chain, or a new one), and on from
    // there. Whole and sound, it is taken in (on doubt: it may come again
    // from its collector); else given up, without a copy: it is no data of
    // the file's, its collector still holds it.
    bool ParkCutShort(Rec& r, int64 q)
    {
        std::vector<int32> blocks = r.chain;
        DataStream tail(cf, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        int32 len = 0;
        uint8 lb[4];
        if (!tail.Read(q, lb, 4) || (len = get32(lb)) < 2 || len > CACHE_BATCH_MAX || q + 4 + len <= tail.end)
            return false;
        std::vector<int32> more;
        while (q + 4 + len > static_cast<int64>(blocks.size()) * pay) {
            int32 next = -1;
            if (cf.ReadLink(blocks.back(), &next) != 0 || next < 1 || next >= n ||
                (role[static_cast<size_t>(next)] != kFree && role[static_cast<size_t>(next)] != kIdle) ||
                std::find(more.begin(), more.end(), next) != more.end())
                break;
            blocks.push_back(next);
            more.push_back(next);
        }
        DataStream ds(cf, blocks, 0, static_cast<int64>(blocks.size()) * pay);
        const int64 e = q + 4 + len;
        // Its records run soundly as far as they are read (in the tail block
        // alone there may be too few of them to tell).
        if (!tail.SoundSoFar(q) && !ds.SoundSoFar(q) && !(e <= ds.end && ds.Sound(q, true)))
            return false;
        // A park writes the block it ends in last, its link -1 with its
        // bytes: where that link still names the next free block, the
        // batch's last bytes were never written (they read as the free
        // block's zeros, which a record may end in too).
        int32 lastLink = 0;
        const bool lastWritten = e <= ds.end &&
                                 cf.ReadLink(blocks[static_cast<size_t>((e - 1) / pay)], &lastLink) == 0 && lastLink == -1;
        if (lastWritten && ds.Sound(q, true) && ds.Typed(q) && !StopTore(ds, q, ds.end) && Zeros(blocks, e, std::min(ds.end, e + kDeliveredTail))) {
            const size_t need = static_cast<size_t>((e - 1) / pay + 1) - r.chain.size();
            more.resize(need);
            r.taken = more;
            r.doubt.push_back({r.write, e});
            r.write = e;
            r.mend = "a park cut short, whole: taken in";
            for (int32 b : more) {
                idleRebuilt = idleRebuilt || role[static_cast<size_t>(b)] == kIdle;
                role[static_cast<size_t>(b)] = kTaken;
            }
            return true;
        }
        // (Sound batches before it are taken in on doubt, as before a torn
        // park: a damaged write offset left them out.)
        if (q > r.write) {
            r.doubt.push_back({r.write, q});
            r.write = q;
        }
        r.zero.push_back({q, static_cast<int64>(r.chain.size()) * pay});
        r.mend = "a park cut short, not whole: given up (its collector sends it again)";
        // Its blocks read as zeros again: free ones (an idle block it was
        // written into before the base information said so stays idle).
        r.zeroBlocks = more;
        return true;
    }

    // The most blocks one operation takes from the idle head: the longest
    // batch's, from anywhere in a block.
    size_t OneOperationsBlocks() const { return static_cast<size_t>((4 + CACHE_BATCH_MAX + bs) / pay + 2); }

    // The idle chain from its head: distinct blocks no chain holds, to -1.
    // Free blocks read as zeros in a file this build keeps: the blocks an
    // operation takes from the idle head before it saves the base
    // information are looked at, and one holding data says the chain holds
    // what a stop cut short (the rebuild then looks at every one). An
    // earlier build's free blocks hold what it delivered: believed.
    void Idle()
    {
        const size_t looked = OneOperationsBlocks();
        const bool look = cf.m_nFileMark != kMarkEarlier;
        uint8 head[4 + kDeliveredTail];
        for (int32 b = fb.nIdleHeadNo; b != -1;) {
            if (b < 1 || b >= n || role[static_cast<size_t>(b)] != kFree) {
                idleSound = false;
                break;
            }
            role[static_cast<size_t>(b)] = kIdle;
            idle.push_back(b);
            const bool holds = look && idle.size() <= looked;
            if (!ReadRaw(cf.BlockOffset(b), head, holds ? static_cast<int32>(sizeof head) : 4)) {
                idleSound = false;
                break;
            }
            if (holds && std::any_of(head + 4, head + sizeof head, [](uint8 v) { return v != 0; }))
                idleHolds = true;
            b = get32(head);
        }
    }

    // An earlier build's idle chain is believed, but not from a block that
    // a block off it, which no sound chain holds, links to and whose data
    // runs on there: the chain of a record that broke goes on there (a stop
    // cut short an operation that took blocks from the idle head before it
    // moved the head), so from there on its blocks are looked at as any
    // others no chain holds. (Only where a record broke: no other block is
    // held by none. Only among the blocks one operation takes from the idle
    // head, as many as the longest batch needs. A damaged link into the
    // idle chain, its data not going on there, changes nothing; nor does the
    // link of a block a drain cut short freed, left on the idle head: its
    // records may fit the old ones there by their phase, but its batch's
    // length does not land along the links.)
    void TrimIdleWhereAChainRunsIn()
    {
        if (cf.m_nFileMark != kMarkEarlier || idle.empty() ||
            std::none_of(recs.begin(), recs.end(), [](const Rec& r) { return r.why != nullptr; }))
            return;
        const size_t taken = std::min(idle.size(), OneOperationsBlocks());
        std::unordered_map<int32, size_t> place;
        for (size_t i = 0; i < taken; ++i)
            place.emplace(idle[i], i);
        // (Each block no chain holds: its link, and the one such block
        // linking to it, -2 where several do.)
        std::vector<int32> linkOf(static_cast<size_t>(n), -1), from1(static_cast<size_t>(n), -1);
        for (int32 b = 1; b < n && cf.BlockOffset(b) + 4 <= fileSize; ++b) {
            int32 link = -1;
            if (role[static_cast<size_t>(b)] != kFree || cf.ReadLink(b, &link) != 0 || link < 1 || link >= n)
                continue;
            linkOf[static_cast<size_t>(b)] = link;
            int32& f = from1[static_cast<size_t>(link)];
            f = f == -1 ? b : -2;
        }
        size_t from = idle.size();
        for (int32 b = 1; b < n; ++b) {
            const auto it = place.find(linkOf[static_cast<size_t>(b)]);
            if (it != place.end() && it->second < from && RunsOnInto(b, it->first, from1))
                from = it->second;
        }
        cf.m_finder.Free();
        if (from == idle.size())
            return;
        for (size_t i = from; i < idle.size(); ++i)
            role[static_cast<size_t>(idle[i])] = kFree;
        idle.resize(from);
        idleRebuilt = true;
    }

    // Whether the data of block a goes on in block c, a's link, as their
    // own bytes tell (Continues), and the batch running on past a, laid
    // along the links from c, ends there as Lands asks. Its length is read
    // where its head lies: in a, or in the block before it (the one block
    // no chain holds that links to it, `from1`), and so back, across blocks
    // wholly inside it; where it is not found, the data alone tells.
    bool RunsOnInto(int32 a, int32 c, const std::vector<int32>& from1)
    {
        Block A, C;
        A.no = a;
        A.link = c;
        C.no = c;
        if (!Load(c))
            return false;
        Scan(C);
        if (!Load(a))
            return false;
        Scan(A);
        if (!Continues(A, C, kByData))
            return false;
        int64 rest = -1;
        for (size_t back = 0; back < OneOperationsBlocks(); ++back) {
            if (A.end != kCrosses)
                return true;
            if (A.crossBatch) {
                rest = A.left - static_cast<int64>(back) * pay;
                break;
            }
            const int32 before = from1[static_cast<size_t>(A.no)];
            if (before < 0 || !Load(before))
                return true;
            A = Block();
            A.no = before;
            Scan(A);
        }
        if (rest <= 0)
            return true;
        std::vector<int32> seen;
        for (int32 b = c;; rest -= pay) {
            if (b < 1 || b >= n ||
                (role[static_cast<size_t>(b)] != kFree && role[static_cast<size_t>(b)] != kIdle) ||
                std::find(seen.begin(), seen.end(), b) != seen.end() || !Load(b))
                return false;
            seen.push_back(b);
            Block X;
            X.no = b;
            if (cf.ReadLink(b, &X.link) != 0)
                return false;
            Scan(X);
            if (rest <= pay)
                return EndsAt(X, rest);
            if (!RunsThroughWhole(X))
                return false;
            b = X.link;
        }
    }

    // A position of a chain as a block and an offset in it: at a block's
    // end the read position is the next block's start (`atEnd` false), the
    // write position stays in the block it ends (true).
    std::pair<int32, int32> Place(const std::vector<int32>& chain, int64 pos, bool atEnd) const
    {
        int64 idx = pos / pay;
        int32 off = 4 + static_cast<int32>(pos % pay);
        if ((atEnd && idx > 0 && pos % pay == 0) || idx >= static_cast<int64>(chain.size())) {
            idx -= 1;
            off = bs;
        }
        return {chain[static_cast<size_t>(idx)], off};
    }

    // The file spans of positions [from, to) of a chain.
    std::vector<std::pair<int64, int32>> Spans(const std::vector<int32>& chain, int64 from, int64 to) const
    {
        std::vector<std::pair<int64, int32>> out;
        for (int64 pos = from; pos < to;) {
            const int64 idx = pos / pay;
            if (idx >= static_cast<int64>(chain.size()))
                break;
            const int32 off = 4 + static_cast<int32>(pos % pay);
            const int32 part = static_cast<int32>(std::min<int64>(to - pos, bs - off));
            out.push_back({cf.BlockOffset(chain[static_cast<size_t>(idx)]) + off, part});
            pos += part;
        }
        return out;
    }

    // Positions [from, to) of a chain as spans a copy aside holds.
    void AddAside(std::vector<Span>& spans, const std::vector<int32>& chain, int64 from, int64 to) const
    {
        for (const auto& sp : Spans(chain, from, to))
            spans.push_back(Span{sp.first, sp.second, {}, true});
    }

    // Bytes delivered on doubt: logged, and told to the test seam.
    void Doubt(const SrvInfo* s, const std::vector<int32>& chain, int64 from, int64 to, const char* why)
    {
        for (const auto& sp : Spans(chain, from, to)) {
            const int32 blk = static_cast<int32>((sp.first - CACHE_BASE_INFO_SIZE) / bs);
            const int32 off = static_cast<int32>((sp.first - CACHE_BASE_INFO_SIZE) % bs);
            QDB_LOG(cf.m_cat, LL_WARN, 0, "srv %u:%u: block %d offset %d, %d bytes, delivered on doubt: %s",
                    s ? s->nIP : 0, s ? s->nPort : 0, blk, off, sp.second, why);
            if (g_pfnCacheFileRepairNote)
                g_pfnCacheFileRepairNote('D', sp.first, sp.second);
        }
    }

    // A join whose order the data cannot tell: logged, and told to the test
    // seam at the first batch after it.
    void UnknownOrder(const SrvInfo* s, const std::vector<int32>& chain, int64 pos)
    {
        const auto at = Place(chain, pos, false);
        QDB_LOG(cf.m_cat, LL_WARN, 0,
                "srv %u:%u: the batches from block %d offset %d on are joined after those before them in an order "
                "the data cannot tell",
                s ? s->nIP : 0, s ? s->nPort : 0, at.first, at.second);
        if (g_pfnCacheFileRepairNote)
            g_pfnCacheFileRepairNote('J', cf.BlockOffset(at.first) + at.second, 0);
    }

    // ---- applying what the check found ----

    // A record whose chain holds: what a stop cut short (or an offset
    // damaged alone) moved, written without a copy, as its log says. Blocks
    // it no longer reaches are freed by the caller (`freed`).
    int32 Mend(Rec& r, std::vector<int32>* freed)
    {
        SrvInfo* s = r.s;
        int32 rc = 0;
        std::vector<int32> chain = r.chain;
        chain.insert(chain.end(), r.taken.begin(), r.taken.end());
        // An earlier build's bytes around the offsets, and a park given up:
        // zeros before the record says anything of them.
        if (r.copyZero) {
            std::vector<Span> spans;
            for (const auto& z : r.zero)
                AddAside(spans, r.chain, z.first, z.second);
            if ((rc = cf.CopyAside(spans, !cf.m_bStarting)) != 0)
                return rc;
        }
        for (const auto& z : r.zero)
            for (const auto& sp : Spans(r.chain, z.first, z.second))
                if ((rc = cf.ZeroAt(sp.first, sp.second)) != 0)
                    return rc;
        for (int32 b : r.zeroBlocks)
            if ((rc = cf.ZeroPayload(b)) != 0)
                return rc;
        const Chain before = Chain::of(s);
        const bool moved = r.mend != nullptr || r.emptied || r.migrate || !r.taken.empty() || s->nMark != kMarkOwn;
        if (!moved) {
            s->chain.assign(chain.begin(), chain.end());
            return 0;
        }
        for (const auto& d : r.doubt)
            Doubt(s, chain, d.first, d.second, r.mend ? r.mend : "outside the offsets");
        for (int64 u : r.unknown)
            UnknownOrder(s, chain, u);
        size_t gone = 0;  // blocks before the new head
        if (r.emptied) {
            set_empty(s);
        } else {
            const auto head = Place(chain, r.read, false);
            const auto tail = Place(chain, r.write, true);
            gone = static_cast<size_t>(std::find(chain.begin(), chain.end(), head.first) - chain.begin());
            const size_t last = static_cast<size_t>(std::find(chain.begin(), chain.end(), tail.first) - chain.begin());
            s->nHeadNo = head.first;
            s->nReadOffset = head.second;
            s->nTailNo = tail.first;
            s->nWriteOffset = tail.second;
            s->nBlockNumUsed = static_cast<int32>(last + 1 - gone);
            // Blocks past the new tail hold nothing to deliver (a park given
            // up): freed, as zeros.
            for (size_t i = last + 1; i < chain.size(); ++i) {
                if ((rc = cf.ZeroPayload(chain[i])) != 0)
                    return rc;
                freed->push_back(chain[i]);
            }
            chain.resize(last + 1);
        }
        if (r.mend != nullptr)
            QDB_LOG(cf.m_cat, LL_WARN, 0,
                    "srv %u:%u: %s: head block %d read offset %d, tail block %d write offset %d (were %d %d %d %d)",
                    s->nIP, s->nPort, r.mend, s->nHeadNo, s->nReadOffset, s->nTailNo, s->nWriteOffset, before.head,
                    before.read, before.tail, before.write);
        // The bytes a passed delivery left, and the blocks the head left,
        // read as zeros before the record moves on (as a delivery does).
        // Bytes of an emptied chain that do not read as zeros are no
        // delivery's (damage left them): a copy aside holds them first.
        if (r.emptied) {
            const int64 end = static_cast<int64>(chain.size()) * pay;
            if (!Zeros(chain, 0, end)) {
                std::vector<Span> spans;
                AddAside(spans, chain, 0, end);
                if ((rc = cf.CopyAside(spans, !cf.m_bStarting)) != 0)
                    return rc;
            }
            for (int32 b : chain)
                if ((rc = cf.ZeroPayload(b)) != 0)
                    return rc;
        } else {
            for (size_t i = 0; i < gone; ++i)
                if ((rc = cf.ZeroPayload(chain[i])) != 0)
                    return rc;
        }
        s->nMark = kMarkOwn;
        if ((rc = cf.SaveSrvInfoToDisk(s)) != 0 || (rc = cf.Sync()) != 0) {
            before.restore(s);
            return rc;
        }
        if (r.emptied) {
            freed->insert(freed->end(), chain.begin(), chain.end());
            s->chain.clear();
        } else {
            freed->insert(freed->end(), chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(gone));
            s->chain.assign(chain.begin() + static_cast<std::ptrdiff_t>(gone), chain.end());
        }
        return 0;
    }

    // The idle chain as the check left it, blocks taken out of it by a park
    // taken in, and free blocks added: written anew only where blocks left
    // it other than from its head.
    int32 SaveIdle(const std::vector<int32>& freed, bool rebuild)
    {
        int32 rc = 0;
        std::vector<int32> kept;
        for (int32 b : idle)
            if (role[static_cast<size_t>(b)] == kIdle)
                kept.push_back(b);
        size_t lost = 0;  // blocks taken from its head
        while (lost < idle.size() && role[static_cast<size_t>(idle[lost])] != kIdle)
            ++lost;
        if (!rebuild && idleSound && kept.size() + lost == idle.size()) {
            fb.idle.assign(kept.rbegin(), kept.rend());
            fb.nIdleHeadNo = kept.empty() ? -1 : kept.front();
        } else {
            // Written anew, in the order it had: the head last.
            LOG_ERR_CF(QDB_ERR_BAD_BASE_INFO, "idle chain of cache file %s written anew (%zu free blocks)",
                       cf.m_strFileName.c_str(), kept.size() + freed.size());
            fb.idle.clear();
            fb.nIdleHeadNo = -1;
            std::vector<int32> order(kept.rbegin(), kept.rend());
            if ((rc = cf.ReturnBlocks(order, true)) != 0)
                return rc;
        }
        if (!freed.empty()) {
            QDB_LOG(cf.m_cat, LL_INFO, 0, "%zu blocks no chain holds go back on the idle chain", freed.size());
            return cf.ReturnBlocks(freed, true);
        }
        return cf.SaveFileBaseInfoToDisk();
    }

    // ---- step 2: the rebuild ----

    // A block that holds data no sound chain holds, as its own bytes tell.
    // (Its fields ordered so that none pads: a file may hold many.)
    struct Block {
        std::vector<int32> phases;  // none begins: where records begin that run soundly to its end
        int64 left = -1;         // kCrosses: bytes of that batch after this block (-1: not known)
        int32 no = -1, link = -1;
        int32 lead = -1;   // where the first batch begins in it, sound as far as it runs here
        int32 zeroFrom = 0;  // from here on it reads as zeros
        int32 lastStart = -1;  // where the last batch that ends in it begins (-1: none)
        int8 end = kGarbled;
        bool crossBatch = false;
        // kEnds: where its data ends (its last batch's end, zeros after);
        // kCrosses: where the batch (crossBatch) or the record running past
        // its end begins; kGarbled: where bytes that are no batch begin.
        int32 endAt = 0;
        int32 expectLead = -1;   // kCrosses: where the next block's first batch must begin (-1: not known)
        int32 expectPhase = -1;  // kCrosses: where the next block's records must begin, when it begins none
        int8 splitHead = 0;      // kCrosses: bytes of the head of the record running past its end, where that is split
        uint8 splitFits = 0;     // bit h: its records run on from a record whose head began h bytes before it
        int64 recsLeft = -1;     // kCrosses: records of that batch from endAt on (past its head), by its count (-1: not known)
        int32 countEnd = -1;     // where the count of the batch running into it ends it, its length telling otherwise
        int32 next = -1, prev = -1;  // the blocks its data runs on in, and comes from (indexes)
        int32 owner = -1;            // the record (recs index) its data goes to; kCopy: freed
        int32 soundHead = -1;        // a sound chain's head block (that record), `lead` its read position
        bool unknown = false;        // joined after `prev` in an order the data cannot tell
        bool told = false;  // where its records begin is known: a batch begins in it or in a block joined before it
        bool loose = false;  // free as the base information was saved: an operation a stop cut short took it
        bool copyEnd = false;  // a copy of the end of a block whose data goes on where another copy's does
    };
    // A batch head with fewer bytes than this in its block (its length,
    // count and first record's head and type) is too short to be found
    // there by itself.
    static constexpr int32 kTooShort = 6 + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2;
    static constexpr int32 kCopy = -2;      // a copy of a chain's batches
    static constexpr int32 kCutPark = -3;   // the beginning of a park a stop cut short
    std::deque<Block> blocks;  // (grows without copies of what it holds)
    std::unordered_map<int32, int32> index;  // block number -> blocks index
    std::vector<uint8> buf;
    std::vector<int8> walkState;
    std::vector<int32> linkedBy;  // blocks holding data whose link names it
    std::vector<bool> onLoop;     // following links from it comes back to it
    std::vector<bool> readsHere;  // a record's read offset lies in it
    std::vector<bool> backToHead;  // its link names the head of the record whose chain reaches it (damage)
    std::vector<int32> readAt;    // where in it a broken record's read offset lies (-1: none)
    std::vector<bool> onWay;      // a record's chain from its head runs through it before its tail
    std::unordered_map<int64, bool> chainSteps;  // a record's chain goes on from a (no tail) into c (StepKey): on into its tail
    std::vector<int32> runOf;     // joined blocks, as sets (Run)
    std::vector<int32> runTail;   // of each run (by its Run), its last block
    bool runsArePaths = true;     // every join so far from a run's last block to another's first
    std::vector<uint8> superseded;  // runs freed as copies that hold records no chain does
    std::unordered_multimap<int32, int64> recordTails;  // blocks records name as their tails: the write offset there

    // A batch that begins at a record's write offset in its tail block is a
    // park the record never took in (a stop cut it short): the chain ends
    // there, and the park goes on only where the block's own link says,
    // never where the data alone fits.
    bool ParkPastEnd(const Block& A) const
    {
        if (!A.crossBatch || A.end != kCrosses)
            return false;
        const auto [from, to] = recordTails.equal_range(A.no);
        return std::any_of(from, to, [&](const auto& t) { return t.second == A.endAt; });
    }

    // Indexes marked, found in increasing order: a bit per index, and above
    // each level a bit per word of the level below that holds one.
    class Marks {
    public:
        void assign(size_t n, bool on)
        {
            level_.clear();
            size_t count = n;
            do {
                const size_t words = (count + 63) / 64;
                level_.emplace_back(words, 0);
                count = words;
            } while (count > 1);
            for (size_t i = 0; on && i < n; ++i)
                set(i);
        }
        void set(size_t i)
        {
            for (auto& l : level_) {
                l[i / 64] |= uint64(1) << (i % 64);
                i /= 64;
            }
        }
        void clear(size_t i)
        {
            for (auto& l : level_) {
                if ((l[i / 64] &= ~(uint64(1) << (i % 64))) != 0)
                    return;
                i /= 64;
            }
        }
        bool test(size_t i) const { return (level_[0][i / 64] >> (i % 64) & 1) != 0; }
        // The first index marked from i on; -1 when none is.
        int64 next(size_t i) const
        {
            size_t k = 0;
            for (;; ++k) {
                if (k == level_.size() || i / 64 >= level_[k].size())
                    return -1;
                const uint64 bits = level_[k][i / 64] & (~uint64(0) << (i % 64));
                if (bits != 0) {
                    i = i / 64 * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                    break;
                }
                i = i / 64 + 1;  // the next word, as an index one level up
            }
            while (k-- > 0)
                i = i * 64 + static_cast<size_t>(__builtin_ctzll(level_[k][i]));
            return static_cast<int64>(i);
        }

    private:
        std::vector<std::vector<uint64>> level_;
    };

    // While Join looks for joins by data, a block's search (JoinByData) is
    // done again only where something it looked at changed: the block
    // itself, the run it ends, or a block it watched (one that might go on
    // after it). A block no search joined after another keeps what its
    // bytes told, so a search it failed stays failed.
    bool tracking = false;
    Marks redoSingle, redoAny;  // searches to do again where only one block may fit, and where any may
    std::vector<uint32> searchNo;  // the last search of each block
    std::vector<std::vector<std::pair<int32, uint32>>> watchedBy;  // searches (block, searchNo) that watch a block
    std::vector<int32> runHead;  // of each run (by its Run), the block nothing is joined before
    std::vector<uint8> scratch;  // a flag per block, clear between uses
    std::vector<uint8> payA, payC;  // payloads a search reads

    void Redo(int32 i)
    {
        redoSingle.set(static_cast<size_t>(i));
        redoAny.set(static_cast<size_t>(i));
    }
    void RedoAll()
    {
        redoSingle.assign(blocks.size(), true);
        redoAny.assign(blocks.size(), true);
    }
    // The searches that watch block i are done again.
    void RedoWatchers(int32 i)
    {
        auto& w = watchedBy[static_cast<size_t>(i)];
        for (const auto& [who, no] : w)
            if (searchNo[static_cast<size_t>(who)] == no)
                Redo(who);
        std::vector<std::pair<int32, uint32>>().swap(w);
    }
    void Watch(int32 who, int32 i)
    {
        auto& w = watchedBy[static_cast<size_t>(i)];
        if (w.size() == w.capacity()) {
            // Before it grows: those of searches done again since, or to be.
            w.erase(std::remove_if(w.begin(), w.end(),
                                   [&](const std::pair<int32, uint32>& e) {
                                       return searchNo[static_cast<size_t>(e.first)] != e.second ||
                                              redoSingle.test(static_cast<size_t>(e.first));
                                   }),
                    w.end());
        }
        w.push_back({who, searchNo[static_cast<size_t>(who)]});
    }
    // Block i (joined after another) was told more by a join.
    void Changed(int32 i)
    {
        if (!tracking)
            return;
        if (blocks[static_cast<size_t>(i)].prev < 0) {
            // A block other searches may take whose bytes now tell another
            // thing: all of them again.
            RedoAll();
            return;
        }
        Redo(i);
        RedoWatchers(runHead[static_cast<size_t>(Run(i))]);
    }
    void StartTracking()
    {
        tracking = true;
        RedoAll();
        searchNo.resize(blocks.size(), 0);
        watchedBy.assign(blocks.size(), {});
        scratch.assign(blocks.size(), 0);
        runHead.assign(blocks.size(), -1);
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].prev < 0) {
                int32& h = runHead[static_cast<size_t>(Run(static_cast<int32>(i)))];
                // (A run is a path from the one block nothing precedes:
                // otherwise nothing is kept, and every join redoes all.)
                h = h < 0 ? static_cast<int32>(i) : -2;
            }
        for (size_t i = 0; i < blocks.size(); ++i)
            if (runHead[static_cast<size_t>(Run(static_cast<int32>(i)))] < 0)
                tracking = false;
    }
    void StopTracking()
    {
        tracking = false;
        std::vector<std::vector<std::pair<int32, uint32>>>().swap(watchedBy);
        std::vector<int32>().swap(runHead);
        std::vector<uint32>().swap(searchNo);
        std::vector<uint8>().swap(scratch);
        std::vector<uint8>().swap(payA);
        std::vector<uint8>().swap(payC);
    }

    // A block's payload into buf (zeros past the file's end).
    bool Load(int32 no)
    {
        buf.resize(static_cast<size_t>(pay));
        return ReadRaw(cf.BlockOffset(no) + 4, buf.data(), static_cast<int32>(pay));
    }

    // Records from `from`: `count` of them (-1: as many as run), each head
    // read where it lies before `size`; the position they reach (past
    // `size` where a head is split at its end), or -1 where one is no
    // record (its length out of range) before `limit`.
    static int64 WalkRecords(const uint8* d, int64 from, int64 count, int64 limit, int64 size,
                             int64* lastLen = nullptr)
    {
        int64 p = from;
        for (int64 i = 0; count < 0 || i < count; ++i) {
            if (p >= limit)
                return p;
            if (p + BUFFER_ENTRY_HEAD_LEN > size)
                return size + 1;  // a head split at the end: they run on past it
            const int32 rl = get16(d + p + 4);
            if (rl < kRecMin || rl > kRecMax)
                return -1;
            p += BUFFER_ENTRY_HEAD_LEN + rl;
            if (lastLen != nullptr)
                *lastLen = BUFFER_ENTRY_HEAD_LEN + rl;
        }
        return p;
    }

    // Whether the records from `from` in d (size bytes, ending with a
    // block's end) run to where a batch may begin too close to that end to
    // be found there by itself: fewer than kTooShort bytes are left, and
    // what lies of its length and count can begin one that runs on past it.
    static bool RunsToLateHead(const uint8* d, int64 from, int64 size)
    {
        int64 p = from;
        while (p + BUFFER_ENTRY_HEAD_LEN <= size) {
            const int32 rl = get16(d + p + 4);
            if (rl < kRecMin || rl > kRecMax)
                break;
            p += BUFFER_ENTRY_HEAD_LEN + rl;
        }
        return p > size - kTooShort && MayBeginBatch(d, p, size);
    }

    // Whether what lies at p in d (size bytes) of a batch's length and count
    // can begin one that runs on past size: its length, where it lies
    // there, within the batch limit and longer than the bytes left; its
    // count, where it lies there, one at least and fitting that length.
    static bool MayBeginBatch(const uint8* d, int64 p, int64 size)
    {
        if (p >= size)
            return false;
        const int64 len = p + 4 <= size ? get32(d + p) : -1;
        if (p + 4 <= size && (len < 2 || len > CACHE_BATCH_MAX || p + 4 + len <= size))
            return false;
        const int64 cnt = p + 6 <= size ? get16(d + p + 4) : -1;
        return p + 6 > size || (cnt >= 1 && len - 2 >= cnt * (BUFFER_ENTRY_HEAD_LEN + kRecMin));
    }

    // Where records begin in block bytes d (size P) that run soundly up to
    // `target` (the block's first batch), or to its end (target P):
    // positions before the longest record and its head could be the first
    // after a split. The walks meet soon, so each position is walked once.
    void Phases(const uint8* d, int32 P, int32 target, std::vector<int32>* out)
    {
        walkState.assign(static_cast<size_t>(P) + 1, 0);  // 1 reaches the target, 2 does not
        std::vector<int32> path;
        const int32 reach = std::min(target, BUFFER_ENTRY_HEAD_LEN + kRecMax + 6);
        for (int32 p = 0; p < reach && out->size() < 16; ++p) {
            path.clear();
            int8 result = 0;
            for (int32 q = p;;) {
                if (q == target || (target == P && q + BUFFER_ENTRY_HEAD_LEN > P)) {
                    result = 1;
                    break;
                }
                if (q > target) {
                    result = 2;
                    break;
                }
                if (walkState[static_cast<size_t>(q)] != 0) {
                    result = walkState[static_cast<size_t>(q)];
                    break;
                }
                const int32 rl = get16(d + q + 4);
                path.push_back(q);
                if (rl < kRecMin || rl > kRecMax) {
                    result = 2;
                    break;
                }
                q += BUFFER_ENTRY_HEAD_LEN + rl;
            }
            for (int32 q : path)
                walkState[static_cast<size_t>(q)] = result;
            if (result == 1)
                out->push_back(p);
        }
    }

    // The first position from `from` on in bytes d (size P) where a batch
    // begins, sound as far as it runs there; -1 when none does. Windows of
    // 1 MiB of positions, each with the longest batch after it, are
    // numbered at a time (20 bytes of memory a position).
    int64 FirstBatchIn(const uint8* d, int64 P, int64 from, bool late = false)
    {
        constexpr int64 kWindow = 1 << 20;
        for (int64 a = from; a < P; a += kWindow) {
            const int64 e = std::min<int64>(P, a + kWindow + CACHE_BATCH_MAX + 8);
            cf.m_finder.Prepare(d + a, e - a, e - a);
            const int64 q = cf.m_finder.FirstBatch(0, std::min<int64>(kWindow, P - a), e == P, late && e == P);
            if (q >= 0)
                return a + q;
        }
        return -1;
    }

    // The block in buf: where its first batch begins, and how its batches
    // (or its records, where none begins) run to its end.
    void Scan(Block& k)
    {
        const uint8* d = buf.data();
        const int32 P = static_cast<int32>(pay);
        k.zeroFrom = P;
        while (k.zeroFrom > 0 && d[k.zeroFrom - 1] == 0)
            --k.zeroFrom;
        k.lead = static_cast<int32>(FirstBatchIn(d, P, 0));
        if (k.lead < 0)
            k.lead = static_cast<int32>(AfterDeliveredZeros(d, P));
        if (k.lead >= 0) {
            // The records before it end a batch begun in another block.
            Phases(d, P, k.lead, &k.phases);
            SplitFits(k, d, P);
            WalkFrom(k, k.lead);
            return;
        }
        Phases(d, P, P, &k.phases);
        SplitFits(k, d, P);
        if (k.phases.empty()) {
            // Nothing but a batch that begins just before its end, its
            // first record's head past it.
            k.lead = static_cast<int32>(FirstBatchIn(d, P, 0, true));
            if (k.lead >= 0) {
                WalkFrom(k, k.lead);
                return;
            }
            k.end = kGarbled;
            return;
        }
        // The records from its first phase: the one split at its end.
        int64 past = 0;
        k.end = kCrosses;
        k.endAt = CrossingRecord(d, k.phases.front(), &past);
        k.crossBatch = false;
        GoesOnAt(k, d, past, P);
    }

    // Where the records crossing a block's end go on in the next block: q,
    // where the record running past the end begins, in d (size bytes, the
    // block's or a join's ending with it). A record's head split at the end
    // leaves its length in the next block: the search by data looks for
    // the blocks whose records go on from such a head (splitFits); with all
    // but the length's high byte before the end, for a record shorter than
    // 256 bytes.
    static void GoesOnAt(Block& k, const uint8* d, int64 q, int64 size)
    {
        k.expectPhase = -1;
        k.splitHead = 0;
        if (q >= size) {
            k.expectPhase = static_cast<int32>(q - size);
        } else if (q + BUFFER_ENTRY_HEAD_LEN > size) {
            k.splitHead = static_cast<int8>(size - q);
            if (k.splitHead == BUFFER_ENTRY_HEAD_LEN - 1)
                k.expectPhase = 1 + d[q + 4];
        }
    }

    // For each split of a record's head before block bytes d (size P),
    // whether its length there ends the record where its records run on
    // soundly (k.phases).
    static void SplitFits(Block& k, const uint8* d, int32 P)
    {
        k.splitFits = 0;
        for (int32 h = 1; h + 1 < BUFFER_ENTRY_HEAD_LEN && 4 - h + 2 <= P; ++h) {
            const int32 e = BUFFER_ENTRY_HEAD_LEN - h + get16(d + 4 - h);
            if (std::find(k.phases.begin(), k.phases.end(), e) != k.phases.end())
                k.splitFits = static_cast<uint8>(k.splitFits | (1u << h));
        }
    }

    // Where delivered bytes read as zeros (a file this build zeroes, its
    // mark intact or damaged: an earlier build leaves its mark zeros), a
    // block's data after zeros from its start is what a delivery left: a
    // batch begins there, at the read offset. One damaged inside is no batch
    // by its own bytes; its head (a length, a count and a first record of a
    // known type) and a length landing where a batch begins, where one may
    // begin too close to the block's end to tell itself, where the data
    // ends, or past the block, tell it (the salvage passes it over); its
    // length alone damaged, its records as its count tells; its head in the
    // block's last bytes, too few to tell it, what lies there of its length
    // and count, as a batch running on past the block has them (the block
    // its link names tells the rest). -1: no such batch.
    int64 AfterDeliveredZeros(const uint8* d, int64 P)
    {
        if (cf.m_nFileMark == kMarkEarlier || !cf.m_bZeroed)
            return -1;
        int64 z = 0;
        while (z < P && d[z] == 0)
            ++z;
        if (z == 0)
            return -1;
        if (z + kTooShort > P)
            return MayBeginBatch(d, z, P) ? z : -1;
        if (!HeadAsWritten(d + z)) {
            // Its length alone damaged: its records, as many as its count
            // says, run past the block or end where a batch begins or the
            // data ends (the salvage mends the length).
            if (!HeadAsWritten(d + z, false))
                return -1;
            const int64 q = WalkRecords(d, z + 6, get16(d + z + 4), P, P);
            return q >= P || (q > z + 6 && (FirstBatchIn(d, P, q) == q ||
                                            std::all_of(d + q, d + P, [](uint8 v) { return v == 0; })))
                       ? z
                       : -1;
        }
        const int64 e = z + 4 + get32(d + z);
        if (e >= P || std::all_of(d + e, d + P, [](uint8 v) { return v == 0; }) || FirstBatchIn(d, P, e) == e ||
            (P - e < kTooShort && MayBeginBatch(d, e, P)))
            return z;
        return -1;
    }

    // A block where no batch begins by its own bytes, named as its head by a
    // record whose chain is broken, its bytes before that record's read
    // offset zeros as a delivery leaves them, and there a batch running past
    // the block's end (by its length or, that damaged, by its records), its
    // head too short or too damaged to tell itself: the record tells where
    // its data begins. (Bytes that read as a batch ending in the block may
    // be the last records of another's batch: a sound one tells itself.)
    // (buf: its payload.)
    void BeginAtReadOffset(Block& k)
    {
        const uint8* d = buf.data();
        for (const Rec& r : recs) {
            const int64 read = static_cast<int64>(r.s->nReadOffset) - 4;
            if (r.why == nullptr || r.s->nHeadNo != k.no || read <= 0 || read >= pay ||
                !std::all_of(d + std::max<int64>(0, read - kDeliveredTail), d + read, [](uint8 v) { return v == 0; }))
                continue;
            Block t = k;
            WalkFrom(t, read);
            if (t.end != kCrosses || t.lastStart >= 0)  // (no batch running past the block there)
                continue;
            t.lead = static_cast<int32>(read);
            Phases(d, static_cast<int32>(pay), read, &t.phases);
            k = t;
            return;
        }
    }

    // Where the record running past a block's end begins, its records begun
    // at `phase` (d: its payload); `past`: where the record after it begins.
    int32 CrossingRecord(const uint8* d, int64 phase, int64* past) const
    {
        int64 p = phase, last = p;
        while (p + BUFFER_ENTRY_HEAD_LEN <= pay) {
            last = p;
            p += BUFFER_ENTRY_HEAD_LEN + get16(d + p + 4);
        }
        *past = p;
        return static_cast<int32>(p < pay ? p : last);
    }

    // The batches in buf from `p` on (where one begins, or the data ends):
    // how they run to the block's end.
    void WalkFrom(Block& k, int64 p)
    {
        const uint8* d = buf.data();
        const int32 P = static_cast<int32>(pay);
        k.end = kGarbled;
        k.endAt = static_cast<int32>(p);
        k.left = -1;
        k.expectLead = k.expectPhase = -1;
        k.splitHead = 0;
        k.recsLeft = -1;
        k.countEnd = -1;
        k.lastStart = -1;
        for (int guard = 0; guard < P + 1; ++guard) {
            if (p >= P) {
                k.end = kEnds;
                k.endAt = P;
                return;
            }
            if (std::all_of(d + p, d + P, [](uint8 v) { return v == 0; })) {
                k.end = kEnds;
                k.endAt = static_cast<int32>(p);
                return;
            }
            const int64 len = p + 4 <= P ? get32(d + p) : -1;
            const int64 cnt = p + 6 <= P ? get16(d + p + 4) : -1;
            if (len >= 2 && len <= CACHE_BATCH_MAX && cnt >= 1 && p + 4 + len <= P &&
                WalkRecords(d, p + 6, cnt, P, P) == p + 4 + len) {
                k.lastStart = static_cast<int32>(p);
                p += 4 + len;
                continue;
            }
            if (p + 6 > P || (len >= 2 && len <= CACHE_BATCH_MAX && cnt >= 1 && p + 4 + len > P &&
                              WalkRecords(d, p + 6, cnt, P, P) >= P)) {
                // A batch runs on past the block.
                k.end = kCrosses;
                k.endAt = static_cast<int32>(p);
                k.crossBatch = true;
                k.recsLeft = cnt;
                if (len >= 2) {
                    k.left = p + 4 + len - P;
                    if (k.left < P)
                        k.expectLead = static_cast<int32>(k.left);
                }
                if (cnt >= 1 && len >= 2 && k.left >= P) {
                    // Where its records go on in the next block.
                    int64 q = p + 6, i = 0;
                    for (; i < cnt && q + BUFFER_ENTRY_HEAD_LEN <= P; ++i)
                        q += BUFFER_ENTRY_HEAD_LEN + get16(d + q + 4);
                    if (q >= P || i < cnt)  // (a head split at the end only of a record its count tells)
                        GoesOnAt(k, d, q, P);
                }
                return;
            }
            // A batch damaged inside whose length lands where a sound batch
            // begins: the length holds (the salvage passes the batch over).
            if (len >= 2 && len <= CACHE_BATCH_MAX && cnt >= 1 && p + 4 + len < P &&
                FirstBatchIn(d, P, p + 4 + len) == p + 4 + len) {
                p += 4 + len;
                continue;
            }
            // A batch whose length alone is damaged: its records tell where
            // it ends, here or past the block (the salvage mends it). Each
            // of the length its type gives, as far as the block tells it: a
            // record's own length damaged is no batch length to mend.
            if (cnt >= 1 && p + 6 <= P) {
                int64 q = p + 6, last = q;
                int64 i = 0;
                for (; i < cnt && q + BUFFER_ENTRY_HEAD_LEN <= P; ++i) {
                    const int32 rl = get16(d + q + 4);
                    if (rl < kRecMin || rl > kRecMax)
                        break;
                    if (!LengthAsTyped(d, q, P))
                        break;
                    last = q;
                    q += BUFFER_ENTRY_HEAD_LEN + rl;
                }
                if (i == cnt && q <= P && (q == P || FirstBatchIn(d, P, q) == q ||
                                           std::all_of(d + q, d + P, [](uint8 v) { return v == 0; }))) {
                    p = q;
                    continue;
                }
                if (i < cnt && (q >= P || q + BUFFER_ENTRY_HEAD_LEN > P)) {
                    k.end = kCrosses;
                    k.crossBatch = false;
                    k.endAt = static_cast<int32>(q < P ? q : last);
                    k.recsLeft = q < P ? cnt - i : cnt - i + 1;
                    GoesOnAt(k, d, q, P);
                    return;
                }
            }
            // Bytes that are no batch: the next sound batch in the block.
            const int64 q = FirstBatchIn(d, P, p + 1);
            if (q < 0) {
                k.endAt = static_cast<int32>(p);
                return;
            }
            p = q;
        }
    }

    // C joined after A: the data running past A's end tells C's. Where a
    // batch ends in C, the next one begins there (or the data ends); where
    // C lies wholly inside it, its records begin where A's split one ends.
    void Refine(const Block& A, Block& C)
    {
        if (C.soundHead >= 0 || A.end != kCrosses)
            return;
        int64 left = A.left >= 0 ? A.left : SplitHeadLeft(A, C);
        // (A length landing in C while the batch's count and records, each
        // of the length its type gives, run on past C's end is the damaged
        // one: C lies inside the batch, as its count tells.)
        const bool pastByCount = left >= 0 && left < pay && CountRunsPast(A, C);
        if (pastByCount)
            left = -1;
        if (left >= 0 && left < pay) {
            // (Its length damaged: where its records lead on to C's first
            // batch, else where they end near it. Not where it lands on C's
            // first batch: it holds there, whatever its records read.)
            const int64 mine = pay - A.endAt;
            std::vector<uint8> two(static_cast<size_t>(mine + pay));
            const bool read = ReadRaw(cf.BlockOffset(A.no) + 4 + A.endAt, two.data(), static_cast<int32>(mine)) &&
                              ReadRaw(cf.BlockOffset(C.no) + 4, two.data() + mine, static_cast<int32>(pay));
            if (read && left != C.lead) {
                const int64 size = static_cast<int64>(two.size());
                int64 q = TypedRecordsLead(A, C, two.data(), size, mine + left);
                if (q < mine)
                    q = RecordsEndNear(A, two.data(), size, mine + left);
                if (q >= mine)
                    left = q - mine;
            }
            // (Where it lands inside C's own first batch, which runs on
            // soundly, within a record of where its records end and that one
            // begins, the length is the damaged one: C keeps what its own
            // bytes tell.)
            if (read && C.lead >= 0 && C.lead < left && C.end != kGarbled &&
                RecordsEndAt(A, two.data(), static_cast<int64>(two.size()), mine + C.lead, mine + left))
                return;
            if (C.lead != left && Load(C.no)) {
                C.lead = static_cast<int32>(left);
                WalkFrom(C, left);
            }
            return;
        }
        if ((C.lead >= 0 && left < pay && !pastByCount) || !Load(C.no))
            return;
        // Wholly inside the batch: its records from where A's go on (a
        // record's head may be split between the two).
        const int32 P = static_cast<int32>(pay);
        const int64 mine = P - A.endAt;
        std::vector<uint8> two;
        if (!Across(A, &two))
            return;
        const int64 size = static_cast<int64>(two.size());
        // (C's own bytes may pass for a batch's head by chance: where the
        // batch's length runs on past C and its records, each of the length
        // its type gives, run soundly to C's end, C lies inside it.)
        if (C.lead >= 0) {
            if (!pastByCount && !TypedRecordsRunThrough(A, two.data(), size))
                return;
            C.lead = -1;
        }
        int64 p = A.crossBatch ? 6 : 0, last = p;
        // Its length not known, its count tells how many records are left:
        // where they end, the next batch begins (or the data ends).
        const bool byCount = !A.crossBatch && left < 0;
        int64 n = A.recsLeft, nAtLast = -1;
        C.countEnd = -1;
        // (Where its count ends it: the next batch's head, which may lie
        // too near C's end to be read there.)
        auto countEnds = [&]() {
            if (n != 0 || p < mine || p - mine >= P)
                return false;
            if (!byCount) {
                // Its length says it runs on: where its count ends it is
                // kept, for a link its length does not agree with.
                if (C.countEnd < 0)
                    C.countEnd = static_cast<int32>(p - mine);
                return false;
            }
            C.lead = static_cast<int32>(p - mine);
            WalkFrom(C, p - mine);
            return true;
        };
        while (p + BUFFER_ENTRY_HEAD_LEN <= size) {
            if (countEnds())
                return;
            const int32 rl = get16(two.data() + p + 4);
            if (rl < kRecMin || rl > kRecMax) {
                // Its records end in C, and C's data with them, or a batch
                // begins there too close to C's end to be found by itself.
                if (p >= mine && (std::all_of(two.begin() + p, two.end(), [](uint8 v) { return v == 0; }) ||
                                  RunsToLateHead(two.data(), p, size))) {
                    C.lead = static_cast<int32>(p - mine);
                    WalkFrom(C, p - mine);
                } else if (left >= pay) {
                    // Its records damaged: its length still tells C lies
                    // inside it, and where it ends after C.
                    C.end = kCrosses;
                    C.crossBatch = false;
                    C.endAt = static_cast<int32>(std::max<int64>(0, p - mine));
                    C.expectPhase = -1;
                    C.splitHead = 0;
                    C.recsLeft = -1;
                    C.left = left - pay;
                    C.expectLead = C.left < pay ? static_cast<int32>(C.left) : -1;
                }
                return;
            }
            if (p >= mine) {
                last = p;
                nAtLast = n;
            }
            p += BUFFER_ENTRY_HEAD_LEN + rl;
            if (n > 0)
                --n;
        }
        if (p < size && p >= mine) {
            last = p;
            nAtLast = n;
        }
        if (countEnds())
            return;
        if (byCount && n == 0 && p == size) {
            WalkFrom(C, P);
            return;
        }
        if (last < mine)
            return;
        C.end = kCrosses;
        C.crossBatch = false;
        C.endAt = static_cast<int32>(last - mine);
        C.recsLeft = nAtLast > 0 ? nAtLast : -1;
        GoesOnAt(C, two.data(), p, size);
        C.left = left >= 0 ? left - pay : -1;
        C.expectLead = C.left >= 0 && C.left < pay ? static_cast<int32>(C.left) : -1;
    }

    // Whether the record at p in d (size bytes) has the length its type
    // gives, or the bytes do not tell (its head, or a text's length, lies
    // past them).
    static bool LengthAsTyped(const uint8* d, int64 p, int64 size)
    {
        const int64 head = p + BUFFER_ENTRY_HEAD_LEN;
        const int32 want = head + BUFFER_REC_HEAD_LEN <= size ? typed_length(d + head, size - head) : kUntold;
        return want == kUntold || want == get16(d + p + 4);
    }

    // Where the records from p on in d (size bytes), each of the length its
    // type gives, stop running soundly: at `stop`, at the first that does
    // not, or where too few bytes are left for a record's head.
    static int64 TypedRecordsFrom(const uint8* d, int64 p, int64 size, int64 stop = -1)
    {
        while (p != stop && p + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN <= size) {
            const int32 rl = get16(d + p + 4);
            if (rl < kRecMin || rl > kRecMax ||
                typed_length(d + p + BUFFER_ENTRY_HEAD_LEN, size - p - BUFFER_ENTRY_HEAD_LEN) != rl)
                break;
            p += BUFFER_ENTRY_HEAD_LEN + rl;
        }
        return p;
    }

    // Whether the records of the batch crossing A's end (d: A's bytes from
    // A.endAt, then C's; size bytes), each of the length its type gives,
    // run soundly across the whole of C (the last one's text may run on
    // past it).
    bool TypedRecordsRunThrough(const Block& A, const uint8* d, int64 size) const
    {
        const int64 q = TypedRecordsFrom(d, A.crossBatch ? 6 : 0, size);
        if (q <= pay - A.endAt)
            return false;
        if (q + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN > size)
            return true;
        const int32 rl = get16(d + q + 4);
        return rl >= kRecMin && rl <= kRecMax &&
               typed_length(d + q + BUFFER_ENTRY_HEAD_LEN, size - q - BUFFER_ENTRY_HEAD_LEN) == kUntold;
    }

    // A's bytes from A.endAt, then those of the block loaded last (Load).
    bool Across(const Block& A, std::vector<uint8>* two)
    {
        const int64 mine = pay - A.endAt;
        two->resize(static_cast<size_t>(mine) + buf.size());
        if (!ReadRaw(cf.BlockOffset(A.no) + 4 + A.endAt, two->data(), static_cast<int32>(mine)))
            return false;
        memcpy(two->data() + mine, buf.data(), buf.size());
        return true;
    }

    // Whether the count of the batch crossing A's end leaves records past
    // C's end, those before it each of the length its type gives, running
    // soundly across the whole of C.
    bool CountRunsPast(const Block& A, const Block& C)
    {
        std::vector<uint8> two;
        if (A.recsLeft <= 0 || !Load(C.no) || !Across(A, &two))
            return false;
        const int64 size = static_cast<int64>(two.size());
        if (!TypedRecordsRunThrough(A, two.data(), size))
            return false;
        int64 p = A.crossBatch ? 6 : 0, n = A.recsLeft;
        for (; n > 0 && p + BUFFER_ENTRY_HEAD_LEN <= size; --n)
            p += BUFFER_ENTRY_HEAD_LEN + get16(two.data() + p + 4);
        return n > 0 || p > size;
    }

    // A batch whose length or count A's end splits (A alone cannot tell how
    // far it runs): read across A and C, where its records run soundly
    // from its head to its length, in C or past it. The bytes it still has
    // past A's end; -1 where they do not.
    int64 SplitHeadLeft(const Block& A, const Block& C)
    {
        const int64 mine = pay - A.endAt;
        std::vector<uint8> two;
        if (!A.crossBatch || mine >= 6 || !Load(C.no) || !Across(A, &two))
            return -1;
        const int64 len = get32(two.data()), cnt = get16(two.data() + 4), size = static_cast<int64>(two.size());
        if (len < 2 || len > CACHE_BATCH_MAX || cnt < 1)
            return -1;
        const int64 q = WalkRecords(two.data(), 6, cnt, size, size);
        return q == 4 + len || (q >= size && 4 + len >= size) ? 4 + len - mine : -1;
    }

    // From block a on, along the links the data agrees with: each block
    // joined is told by the one before it, then its own link is tried. A
    // block a chain held links to one that was free (loose) only as its
    // tail, where an operation a stop cut short took it: such a link is
    // left to the search by data, where a block nothing links to, which a
    // damaged link lost, comes first; but where a park begins at its
    // record's write offset, the tail's link is the park's own.
    void Follow(int32 a)
    {
        for (size_t guard = 0; guard < blocks.size(); ++guard) {
            if (blocks[static_cast<size_t>(a)].next >= 0) {
                // Joined on already: what this join tells runs down to its
                // end, whose link is tried then.
                const int32 end = Retell(a);
                if (end == a)
                    return;
                a = end;
                continue;
            }
            Block& A = blocks[static_cast<size_t>(a)];
            const auto it = index.find(A.link);
            if (A.soundHead >= 0 || A.next >= 0 || A.copyEnd || it == index.end() || it->second == a ||
                blocks[static_cast<size_t>(it->second)].prev >= 0 || linkedBy[static_cast<size_t>(it->second)] > 1 ||
                Run(a) == Run(it->second) || LooseAfterOthers(A, it->second, true) ||
                (static_cast<size_t>(a) < backToHead.size() && backToHead[static_cast<size_t>(a)]))
                return;
            Block& C = blocks[static_cast<size_t>(it->second)];
            // Bytes that are no batch up to a block's end (a damaged batch
            // that runs on) go on where the link says, once the search by
            // data is done (Join); a link of a block whose data ends in it
            // means nothing.
            const bool late = A.end == kGarbled;
            bool toldA = late;
            int64 lateHead = -1;  // where a batch C's end splits begins, A's damaged batch landing there
            if (late && garbledLast) {
                return;
            } else if (late) {
                if (!(LateStart(A, C) || (C.soundHead < 0 && A.zeroFrom == pay) || LandsOnLead(A, C, &lateHead)))
                    return;
            } else if (A.lead < 0 && !A.told && BatchAtCrossing(A, it->second, a)) {
                // Where A's records were only guessed (no batch begins in it,
                // no block before it told), a batch's head crossing its end,
                // too close to it to be found by itself, whose length lands
                // along the links (Lands) is what goes on, before records
                // the guess has cross it.
                toldA = true;
            } else if (!Continues(A, C, kByLink) && !BatchAtCrossing(A, it->second) &&
                       !LandsAlongLinks(a, it->second) && !EndsByCount(A, C) && !CountRunsPast(A, C)) {
                return;
            }
            Link(a, it->second, false);
            Refine(A, C);
            if (lateHead >= 0 && C.lead < 0 && Load(C.no)) {
                C.lead = static_cast<int32>(lateHead);
                WalkFrom(C, lateHead);
            }
            if (toldA)
                Changed(a);  // it was told where a batch begins
            Changed(it->second);
            a = it->second;
        }
    }

    // A batch whose length runs on into C where no batch begins, while its
    // count ends it in A, where the next batch begins and runs on into C as
    // its own length tells: the length is the damaged one (the salvage
    // mends it), and A ends as that next batch does.
    bool EndsByCount(Block& A, const Block& C)
    {
        if (A.countEnd < 0 || !Load(A.no))
            return false;
        Block t = A;
        WalkFrom(t, A.countEnd);
        if (t.end != kCrosses || !t.crossBatch || !ContinuesAs(t, C, kByLink))
            return false;
        A = t;
        return true;
    }

    // Whether block c is one an operation a stop cut short took (loose)
    // that A's data goes on in only where no other block takes it: such an
    // operation's data begins in blocks of its own, or past a record's
    // tail (a park). A record's chain from its head that runs from A into
    // c (InsideChain) says c is no free block, believed over the idle chain
    // where that is damaged; and along A's link (`alongLink`, the only one
    // naming c) where the record's chain runs on into its tail: an idle
    // link damaged into a chain runs along it to the tail's link and ends
    // as a sound idle chain does.
    bool LooseAfterOthers(const Block& A, int32 c, bool alongLink) const
    {
        const Block& C = blocks[static_cast<size_t>(c)];
        if (!C.loose || A.loose || ParkPastEnd(A))
            return false;
        return idleSound ? !(alongLink && InsideChain(A.no, C.no, true)) : !InsideChain(A.no, C.no, false);
    }

    // Whether a record's chain, along its links from its head, goes on from
    // block a into block c, a not its tail (a park goes on from the tail),
    // and, where `toTail`, on into its tail (chainSteps).
    bool InsideChain(int32 a, int32 c, bool toTail) const
    {
        const auto it = chainSteps.find(StepKey(a, c));
        return it != chainSteps.end() && (!toTail || it->second);
    }
    static int64 StepKey(int32 a, int32 c) { return (static_cast<int64>(a) << 32) | static_cast<uint32>(c); }
    bool OnWay(int32 a) const { return static_cast<size_t>(a) < onWay.size() && onWay[static_cast<size_t>(a)]; }

    // Whether the batch running past A's end, by its length, lands along
    // the links from block c: 1, 0 where it does not, -1 where A's data
    // tells no such batch.
    int LengthLandsFrom(int32 a, int32 c) const
    {
        const Block& A = blocks[static_cast<size_t>(a)];
        if (A.end != kCrosses)
            return -1;
        const std::vector<int32> through = BatchBlocks(a);
        const Block& b = blocks[static_cast<size_t>(through.back())];
        const int64 passed = static_cast<int64>(through.size() - 1) * pay;
        if (b.end != kCrosses || !b.crossBatch || b.left <= passed)
            return -1;
        return LandsAlong(b.left - passed, c, kByLink, a) > 0 ? 1 : 0;
    }

    // Where the batch running past A's end lands by its length (Lands),
    // along the links from block c (the one A's link names): the link holds,
    // though damage inside the batch breaks its records in c or after.
    bool LandsAlongLinks(int32 a, int32 c) const { return LengthLandsFrom(a, c) == 1; }

    // Records crossing A's end where a batch begins instead (its head too
    // close to the end to be found by itself): where the batch they then
    // read as goes on in C, A's data ends in it. The records may cross where
    // A tells, or, where no batch begins in A (where its records begin was
    // told from a damaged batch, or guessed), where any of the ways they may
    // begin has them cross (not in a file an earlier build ran on: its free
    // blocks hold what it delivered, batches that began anywhere); and, in
    // any file, where a broken record's read offset, in its head block, says
    // a batch begins. (`a`, A's index, given: only a batch that lands along
    // the links from C, block c.)
    bool BatchAtCrossing(Block& A, int32 c, int32 a = -1)
    {
        const Block& C = blocks[static_cast<size_t>(c)];
        if (A.end != kCrosses || A.crossBatch || !Load(A.no))
            return false;
        std::vector<int32> at;
        if (cf.OwnFileAlone()) {
            at.push_back(A.endAt);
            if (A.lead < 0)
                for (int32 ph : A.phases) {
                    int64 past = 0;
                    const int32 e = CrossingRecord(buf.data(), ph, &past);
                    if (std::find(at.begin(), at.end(), e) == at.end())
                        at.push_back(e);
                }
        }
        const int32 read = a >= 0 && static_cast<size_t>(a) < readAt.size() ? readAt[static_cast<size_t>(a)] : -1;
        if (read >= 0 && std::find(at.begin(), at.end(), read) == at.end())
            at.push_back(read);
        for (int32 e : at) {
            if (!Load(A.no))
                return false;
            Block B = A;
            WalkFrom(B, e);
            if (B.end != kCrosses || !B.crossBatch || B.endAt != e ||
                (a >= 0 && (B.left <= 0 || LandsAlong(B.left, c, kByLink, a) <= 0)) || !ContinuesAs(B, C, kByLink))
                continue;
            if (B.lead < 0)
                B.lead = B.endAt;
            B.told = true;
            A = B;
            return true;
        }
        return false;
    }

    // Whether the bytes that are no batch, where A's walk ended, begin with
    // a length that runs past A's end onto C's first batch: a batch damaged
    // past its length (the salvage passes over it with a copy). Where no
    // batch is found in C, onto a batch's head in C's last bytes
    // (*lateHead: where it begins).
    bool LandsOnLead(const Block& A, const Block& C, int64* lateHead = nullptr)
    {
        uint8 len[4];
        if (A.end != kGarbled || A.endAt + 4 > pay || !ReadRaw(cf.BlockOffset(A.no) + 4 + A.endAt, len, 4))
            return false;
        const int64 n = get32(len);
        if (n < 2 || n > CACHE_BATCH_MAX)
            return false;
        const int64 at = A.endAt + 4 + n - pay;
        if (C.lead >= 0)
            return at == C.lead;
        // (A head too short to be found there by itself: what lies there of
        // its length and count begins one that runs on past C.)
        uint8 head[kTooShort];
        const int64 left = pay - at;
        if (at < 0 || left <= 0 || left >= kTooShort ||
            !ReadRaw(cf.BlockOffset(C.no) + 4 + at, head, static_cast<int32>(left)) || !MayBeginBatch(head, 0, left))
            return false;
        if (lateHead != nullptr)
            *lateHead = at;
        return true;
    }

    // Whether the data running past block A's end goes on in block C: the
    // batch (or the record) crossing A's end runs soundly into C, to its end
    // there or on past C; where A's last batch ended at its very end, C
    // begins with a batch. `linked`: what else tells that C follows A.
    // (aPay, cPay: both blocks' payloads where they were read already.)
    bool Continues(const Block& A, const Block& C, Via linked = kByData, const uint8* aPay = nullptr,
                   const uint8* cPay = nullptr)
    {
        // Where A's records begin it only guessed (none of its batches
        // begins in it, no block before it told): any way they may.
        if (A.end == kCrosses && A.lead < 0 && !A.told && A.phases.size() > 1) {
            // (Both blocks read once for all of them.)
            std::vector<uint8> a, c;
            if (aPay == nullptr || cPay == nullptr) {
                a.resize(static_cast<size_t>(pay));
                c.resize(static_cast<size_t>(pay));
                if (!ReadRaw(cf.BlockOffset(A.no) + 4, a.data(), static_cast<int32>(pay)) ||
                    !ReadRaw(cf.BlockOffset(C.no) + 4, c.data(), static_cast<int32>(pay)))
                    return false;
                aPay = a.data();
                cPay = c.data();
            }
            for (int32 ph : A.phases) {
                Block B = A;
                int64 past = 0;
                B.endAt = CrossingRecord(aPay, ph, &past);
                if (ContinuesAs(B, C, linked, aPay, cPay))
                    return true;
                // (Or a batch begins there: the one before ended on it. Not
                // in a file an earlier build ran on: its free blocks hold
                // what it delivered, batches that began anywhere.)
                B.crossBatch = true;
                if (cf.OwnFileAlone() && ContinuesAs(B, C, linked, aPay, cPay))
                    return true;
            }
            return false;
        }
        return ContinuesAs(A, C, linked, aPay, cPay);
    }

    // As Continues, A's records beginning as A tells (its bytes and C's
    // given, or read).
    bool ContinuesAs(const Block& A, const Block& C, Via linked, const uint8* aBytes = nullptr,
                     const uint8* cBytes = nullptr)
    {
        const int32 P = static_cast<int32>(pay);
        if (A.end == kEnds)
            return A.endAt == P && C.lead == 0;
        if (A.end != kCrosses || &A == &C)
            return false;
        const int64 mine = P - A.endAt;
        std::vector<uint8> two(static_cast<size_t>(mine + P));
        if (aBytes != nullptr && cBytes != nullptr) {
            memcpy(two.data(), aBytes + A.endAt, static_cast<size_t>(mine));
            memcpy(two.data() + mine, cBytes, static_cast<size_t>(P));
        } else if (!ReadRaw(cf.BlockOffset(A.no) + 4 + A.endAt, two.data(), static_cast<int32>(mine)) ||
                   !ReadRaw(cf.BlockOffset(C.no) + 4, two.data() + mine, P)) {
            return false;
        }
        const uint8* d = two.data();
        const int64 size = static_cast<int64>(two.size());
        // Along a link, a batch whose length alone is damaged (a little)
        // goes on where its records end; one whose length lands on C's
        // first batch goes on there, whatever its records read (damaged
        // ones: the salvage passes over it with a copy).
        auto damagedLength = [&](int64 lenEnd) {
            if (linked == kByLink && C.lead >= 0 && lenEnd - mine == C.lead)
                return true;
            // (Or it lands inside C's own first batch, which runs on
            // soundly, within a record of where its records end and that
            // one begins.)
            if (linked == kByLink && C.lead >= 0 && C.end != kGarbled && lenEnd - mine > C.lead &&
                RecordsEndAt(A, d, size, mine + C.lead, lenEnd))
                return true;
            const int64 q = linked == kByLink ? RecordsEndNear(A, d, size, lenEnd) : -1;
            return (q >= 0 && (C.lead < 0 || C.lead >= q - mine) && GoesOn(d, q, size, C, kByData)) ||
                   (linked == kByLink && TypedRecordsLead(A, C, d, size, lenEnd) >= 0);
        };
        if (A.crossBatch) {
            const int64 len = get32(d), cnt = get16(d + 4);
            if (len < 2 || len > CACHE_BATCH_MAX || cnt < 1)
                return false;
            if (4 + len <= size)
                return (WalkRecords(d, 6, cnt, 4 + len, size) == 4 + len &&
                        (C.lead < 0 || C.lead >= 4 + len - mine) && GoesOn(d, 4 + len, size, C, linked)) ||
                       damagedLength(4 + len);
            // Running past C whole: no batch begins in C (along a link,
            // bytes that pass for one where its records, by their types,
            // run through C are inside it).
            return WalkRecords(d, 6, cnt, size, size) >= size &&
                   (C.lead < 0 || (linked == kByLink && TypedRecordsRunThrough(A, d, size)));
        }
        // Where the batch is known to run past C whole, no batch begins in C
        // (along a link, bytes that pass for one where its records, by their
        // types, run through C are inside it); where it is known to end in
        // C, its records end there (what follows may be a damaged batch, C's
        // first sound one after it; along a link, where C holds no batch
        // found by itself, a batch damaged from its head on, whatever it
        // reads as, where freed blocks read as zeros).
        if (A.left >= pay && C.lead >= 0)
            return linked == kByLink && TypedRecordsRunThrough(A, d, size);
        if (A.left >= 0 && A.left < pay)
            return (WalkRecords(d, 0, -1, mine + A.left, size) == mine + A.left &&
                    (GoesOn(d, mine + A.left, size, C, linked) ||
                     (linked == kByLink && C.lead < 0 && FreedReadAsZeros()))) ||
                   damagedLength(mine + A.left);
        if (C.lead >= 0)
            return WalkRecords(d, 0, -1, mine + C.lead, size) == mine + C.lead;
        // On past C, or, along a link, to a batch beginning in C's last
        // bytes, too close to its end to be found there by itself, or to
        // where C's data ends (its last bytes may be zeros).
        if (WalkRecords(d, 0, -1, size, size) >= size || (linked == kByLink && RunsToLateHead(d, 0, size)))
            return true;
        const int64 q = WalkRecords(d, 0, -1, mine + C.zeroFrom, size);
        return q >= mine + C.zeroFrom && q <= size &&
               std::all_of(d + std::min(q, size), d + size, [](uint8 v) { return v == 0; });
    }

    // Whether the records of the batch crossing A's end (d: A's bytes from
    // A.endAt, then C's; size bytes) end exactly at e, its length ending at
    // lenEnd past them by no more than their last record: a length damaged
    // a little. (Further on, the batch may be one torn at a record's end,
    // running into what the block held before.)
    static bool RecordsEndAt(const Block& A, const uint8* d, int64 size, int64 e, int64 lenEnd)
    {
        int64 last = 0;
        return WalkRecords(d, A.crossBatch ? 6 : 0, A.crossBatch ? get16(d + 4) : -1, e, size, &last) == e &&
               lenEnd - e <= last;
    }

    // Where the records of the batch crossing A's end (d: A's bytes from
    // A.endAt, then C's; size bytes) end in C, where that is not `lenEnd`,
    // where its length says, but near it: by its count where A holds its
    // head (within a record of it); else the one record boundary closer to
    // it than half the shortest record (the next batch's head may read as
    // a record). -1 where they end where its length says, or not near it.
    int64 RecordsEndNear(const Block& A, const uint8* d, int64 size, int64 lenEnd) const
    {
        int64 q = 0, near = BUFFER_ENTRY_HEAD_LEN + kRecMax;
        if (A.crossBatch) {
            const int64 cnt = size >= 6 ? get16(d + 4) : 0;
            q = cnt >= 1 ? WalkRecords(d, 6, cnt, size, size) : -1;
        } else {
            near = (BUFFER_ENTRY_HEAD_LEN + kRecMin) / 2;
            q = WalkRecords(d, 0, -1, lenEnd - near, size);
        }
        const int64 mine = pay - A.endAt;
        if (q <= mine || q >= size || q == lenEnd || std::abs(q - lenEnd) > near)
            return -1;
        return q;
    }

    // Whether freed blocks read as zeros: the file's mark is this build's
    // and its base information says so. Elsewhere blocks an earlier build
    // freed hold what it delivered, sound batches that began anywhere.
    bool FreedReadAsZeros() const { return cf.m_nFileMark == kMarkOwn && cf.m_bZeroed; }

    // Where the records crossing A's end of a batch that began before A
    // (d: A's bytes from A.endAt, then C's; size bytes), each of the length
    // its type gives, lead in C where its length (ending at lenEnd) does
    // not: onto C's first batch, or a batch's head in C's last bytes, too
    // close to its end to be found there by itself. Its length alone is
    // damaged (where they lead there, a record's end near where it lands
    // tells nothing). -1 where they lead elsewhere, and where freed blocks
    // may hold what an earlier build delivered.
    int64 TypedRecordsLead(const Block& A, const Block& C, const uint8* d, int64 size, int64 lenEnd) const
    {
        if (!FreedReadAsZeros() || A.crossBatch)
            return -1;
        const int64 mine = pay - A.endAt;
        const int64 p = TypedRecordsFrom(d, 0, size, C.lead >= 0 ? mine + C.lead : -1);
        if (p <= mine || p == lenEnd || p >= size)
            return -1;
        return (C.lead >= 0 ? p == mine + C.lead : p > size - kTooShort && MayBeginBatch(d, p, size)) ? p : -1;
    }

    // Whether two blocks hold the same bytes from `from` to their end.
    bool SameFrom(const Block& x, const Block& y, int32 from)
    {
        const int32 size = static_cast<int32>(pay) - from;
        std::vector<uint8> a(static_cast<size_t>(size)), b(static_cast<size_t>(size));
        return size > 0 && ReadRaw(cf.BlockOffset(x.no) + 4 + from, a.data(), size) &&
               ReadRaw(cf.BlockOffset(y.no) + 4 + from, b.data(), size) && a == b;
    }

    // Whether blocks (indexes) end in the same bytes from where the data
    // running past them begins.
    bool SameEnds(const std::vector<int32>& as)
    {
        const Block& f = blocks[static_cast<size_t>(as.front())];
        const int32 mine = static_cast<int32>(pay - f.endAt);
        std::vector<uint8> a(static_cast<size_t>(mine)), b(static_cast<size_t>(mine));
        // (A copy's end holds the batch after the one replaced: a batch
        // begins there. Blocks inside one batch may end alike by chance.)
        if (f.end != kCrosses || !f.crossBatch || !ReadRaw(cf.BlockOffset(f.no) + 4 + f.endAt, a.data(), mine))
            return false;
        for (size_t i = 1; i < as.size(); ++i) {
            const Block& k = blocks[static_cast<size_t>(as[i])];
            if (k.end != f.end || k.endAt != f.endAt || k.crossBatch != f.crossBatch ||
                !ReadRaw(cf.BlockOffset(k.no) + 4 + k.endAt, b.data(), mine) || a != b)
                return false;
        }
        return true;
    }

    // Whether `at` bytes past C's end, following the links from C on past
    // blocks where no batch begins, is where the first batch of the block
    // there begins.
    bool LandsAlongFrom(const Block& C, int64 at) const
    {
        int32 link = C.link;
        for (int64 hops = 0; hops <= CACHE_BATCH_MAX / pay + 1; ++hops) {
            const auto n = index.find(link);
            if (n == index.end() || &blocks[static_cast<size_t>(n->second)] == &C)
                return false;
            const Block& N = blocks[static_cast<size_t>(n->second)];
            if (at == N.lead)
                return true;
            if (at <= pay || N.lead >= 0)
                return false;
            at -= pay;
            link = N.link;
        }
        return false;
    }

    // Where a batch ends at e in C (bytes d of size `size`, C's from `size`
    // - pay on), what follows it: C's first batch, zeros (its data ends, or
    // a delivered batch's), or a batch whose length alone is damaged (its
    // count and first record as the collectors write them). Other bytes
    // there say the batch does not end in C, but where they are a damaged
    // batch whose length lands on what follows soundly: C's first sound
    // batch, or, where none begins in C, where its data ends (where the link
    // of the block it comes from names C, or nothing links to C: a damaged
    // link lost it). Where the link names C, also the first sound batch of
    // a block C's links reach, past blocks where none begins (the salvage
    // passes over it with a copy); or, its length damaged too, where no run
    // of records leads from it to C's first sound batch.
    bool GoesOn(const uint8* d, int64 e, int64 size, const Block& C, Via linked) const
    {
        const auto zeros = [&](int64 from, int64 to) {
            return std::all_of(d + from, d + std::min(size, to), [](uint8 v) { return v == 0; });
        };
        const int64 at = e - (size - pay);  // in C
        if (at == C.lead || e >= size)
            return true;
        // (Zeros that run on to a batch are what a delivery left before a
        // read offset: a batch ending there was delivered before them, and
        // its data goes on in no block that holds them. Not in a file an
        // earlier build ran on: it leaves what it delivered as it was.)
        if (zeros(e, e + 4))
            return !(cf.OwnFileAlone() && C.lead > at && zeros(e, e + C.lead - at));
        // (Or the head of a batch too short to be found there by itself,
        // C's data ending after it: a park a stop tore. Not in a file an
        // earlier build ran on: its freed blocks hold old ends of batches.)
        if (cf.OwnFileAlone() && C.lead < 0 && at >= 0 && at < C.zeroFrom && C.zeroFrom - at < kTooShort)
            return true;
        if (linked == kLostBlock && e + 4 <= size) {
            const int64 n = get32(d + e), lands = at + 4 + n;
            if (n >= 2 && n <= CACHE_BATCH_MAX &&
                (C.lead > at ? lands == C.lead : C.lead < 0 && lands >= C.zeroFrom && lands <= pay))
                return true;
            if (C.lead < 0 && SavedEndAt(C, std::max<int64>(at + 1, C.zeroFrom), pay))
                return true;
        }
        if (linked == kByLink && e + 4 <= size) {
            const int64 lands = at + 4 + static_cast<int64>(get32(d + e));
            if (C.lead > at ? lands == C.lead : C.lead < 0 && lands >= C.zeroFrom && lands <= pay)
                return true;
            // A batch damaged in its length too: what lies between is no run
            // of records going on to C's first batch, as where A's records
            // only happen to fit C's. Not where bytes delivered or freed may
            // be left as they were (no zeros tell them), nor where the links
            // close a loop (one of them is damaged).
            const auto c = index.find(C.no);
            if (C.lead > at && cf.m_bZeroed && c != index.end() &&
                static_cast<size_t>(c->second) < onLoop.size() && !onLoop[static_cast<size_t>(c->second)] &&
                WalkRecords(d, e, -1, e + C.lead - at, size) != e + C.lead - at)
                return true;
            // Where C is a record's tail, on where that record says its data
            // ends (a park is saved after its bytes): its last batches are
            // damaged from their lengths on.
            if (C.lead < 0 && SavedEndAt(C, std::max<int64>(at + 1, C.zeroFrom), pay))
                return true;
            // Where it runs past C's end, on the first sound batch of a
            // block C's links reach, past blocks where none begins.
            if (C.lead < 0 && lands > pay && LandsAlongFrom(C, lands - pay))
                return true;
        }
        // An earlier build leaves what a block held before after the data it
        // writes there: in the block a chain ends in (its link leads
        // nowhere), those bytes tell nothing. So too where the mark is lost
        // (the file may be an earlier build's), in such a block no batch
        // begins in.
        if ((cf.m_nFileMark == kMarkEarlier || (cf.m_nFileMark == kMarkDamaged && C.lead < 0)) && C.link == -1)
            return true;
        if (e + 6 + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2 > size)
            return true;  // too few bytes left to tell
        const int32 rl = get16(d + e + 6 + 4);
        return get16(d + e + 4) >= 1 && rl >= kRecMin && rl <= kRecMax &&
               typed_length(d + e + 6 + BUFFER_ENTRY_HEAD_LEN, size - e - 6 - BUFFER_ENTRY_HEAD_LEN) == rl;
    }

    // Whether the records running from A's end into C (up to C's first
    // batch, or its end) each have the length their type gives.
    bool Typed(const Block& A, const Block& C, const uint8* aPay = nullptr, const uint8* cPay = nullptr)
    {
        const int32 P = static_cast<int32>(pay);
        if (A.end != kCrosses)
            return false;
        const int64 mine = P - A.endAt;
        std::vector<uint8> two(static_cast<size_t>(mine + P));
        if (aPay != nullptr && cPay != nullptr) {
            memcpy(two.data(), aPay + A.endAt, static_cast<size_t>(mine));
            memcpy(two.data() + mine, cPay, static_cast<size_t>(P));
        } else if (!ReadRaw(cf.BlockOffset(A.no) + 4 + A.endAt, two.data(), static_cast<int32>(mine)) ||
                   !ReadRaw(cf.BlockOffset(C.no) + 4, two.data() + mine, P)) {
            return false;
        }
        const uint8* d = two.data();
        const int64 size = static_cast<int64>(two.size()), limit = C.lead >= 0 ? mine + C.lead : size;
        for (int64 p = A.crossBatch ? 6 : 0; p + BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN <= std::min(limit, size);) {
            if (!LengthAsTyped(d, p, size))
                return false;
            p += BUFFER_ENTRY_HEAD_LEN + get16(d + p + 4);
        }
        return true;
    }

    // A block no batch is found in may end in the head of one too short to
    // judge by itself (its first record's head or type past the block):
    // judged with the block C its link names, where its records go on. A
    // then ends in that batch.
    bool LateStart(Block& A, const Block& C)
    {
        const int32 P = static_cast<int32>(pay);
        if (C.soundHead >= 0 || &A == &C || P <= kTooShort)
            return false;
        const int32 inC = std::min<int32>(P, CACHE_BATCH_MAX + 8);  // as far as the longest batch
        std::vector<uint8> two(static_cast<size_t>(kTooShort + inC));
        if (!ReadRaw(cf.BlockOffset(A.no) + 4 + P - kTooShort, two.data(), kTooShort) ||
            !ReadRaw(cf.BlockOffset(C.no) + 4, two.data() + kTooShort, inC))
            return false;
        const int64 size = static_cast<int64>(two.size());
        cf.m_finder.Prepare(two.data(), size, size);
        const Block was = A;
        for (int64 q = cf.m_finder.FirstBatch(0, kTooShort, true, false); q >= 0;
             q = cf.m_finder.FirstBatch(q + 1, kTooShort, true, false)) {
            if (!Load(A.no))
                break;
            WalkFrom(A, P - kTooShort + q);
            if (A.end == kCrosses && A.crossBatch && Continues(A, C)) {
                if (A.lead < 0)
                    A.lead = A.endAt;
                A.told = true;
                return true;
            }
            cf.m_finder.Prepare(two.data(), size, size);  // Continues may have used it
        }
        A = was;
        return false;
    }

    // A block that ends in bytes that are no batch, its link no help (the
    // records do not go on in the block it names, or it names none): they
    // may be the head of a batch too short to judge by itself, judged with
    // each block nothing links to as with the one a link names. Where its
    // records go on in one, the block ends in that batch, and the search by
    // data finds where it goes on. (Only a block whose last bytes can begin
    // a batch running past it is tried, and what the tries read together
    // stays within the file's size and 64 MiB: a crafted file of such
    // blocks costs no more.)
    void LateStartsWhereLinksDoNotTell()
    {
        const int32 P = static_cast<int32>(pay);
        if (P <= kTooShort)
            return;
        const int64 perTry = kTooShort + std::min<int64>(P, CACHE_BATCH_MAX + 8);
        int64 budget = fileSize + (64 << 20);
        const Candidates cands = GatherCandidates();
        for (size_t a = 0; a < blocks.size() && budget > 0; ++a) {
            Block& A = blocks[a];
            if (A.end != kGarbled || A.next >= 0 || A.soundHead >= 0 || A.copyEnd)
                continue;
            uint8 end[kTooShort];
            if (!ReadRaw(cf.BlockOffset(A.no) + 4 + P - kTooShort, end, kTooShort))
                continue;
            bool head = false;
            for (int32 q = 0; q + 6 <= kTooShort && !head; ++q)
                head = MayBeginBatch(end, q, kTooShort);
            for (size_t k = 0; head && k < cands.lost.size() && budget > 0; ++k) {
                const Block& C = blocks[static_cast<size_t>(cands.lost[k])];
                if (cands.lost[k] == static_cast<int32>(a) || C.lead == 0)
                    continue;
                budget -= perTry;
                if (LateStart(A, C))
                    break;
            }
        }
    }

    // The run a block belongs to (joined blocks are one): a join within a
    // run would close a loop, which no chain is.
    int32 Run(int32 i)
    {
        while (runOf[static_cast<size_t>(i)] != i) {
            runOf[static_cast<size_t>(i)] = runOf[static_cast<size_t>(runOf[static_cast<size_t>(i)])];
            i = runOf[static_cast<size_t>(i)];
        }
        return i;
    }

    void Link(int32 a, int32 c, bool unknown)
    {
        const bool path = blocks[static_cast<size_t>(a)].next < 0 && blocks[static_cast<size_t>(c)].prev < 0 &&
                          Run(a) != Run(c);
        const int32 head = tracking ? runHead[static_cast<size_t>(Run(a))] : -1;
        runsArePaths = runsArePaths && path;
        runOf[static_cast<size_t>(Run(a))] = Run(c);
        blocks[static_cast<size_t>(a)].next = c;
        blocks[static_cast<size_t>(c)].prev = a;
        blocks[static_cast<size_t>(c)].unknown = unknown;
        // What a block's records are is told down the blocks joined after it.
        for (int32 k = c; k >= 0 && blocks[static_cast<size_t>(a)].told && !blocks[static_cast<size_t>(k)].told;
             k = blocks[static_cast<size_t>(k)].next) {
            blocks[static_cast<size_t>(k)].told = true;
            if (tracking)
                Redo(k);
        }
        if (!tracking)
            return;
        if (!path) {
            tracking = false;
            return;
        }
        // The searches of both blocks, those that watched c (no longer free
        // to take) and those that watched the run's head (its run is longer,
        // and it is in one run with the run's new last block).
        runHead[static_cast<size_t>(Run(c))] = head;
        Redo(a);
        Redo(c);
        RedoWatchers(c);
        RedoWatchers(head);
    }

    // Every block no sound chain holds (and none of an idle chain that is
    // believed) read once: those that hold nothing are free, the others
    // scanned. An earlier build's idle blocks hold what it delivered: its
    // idle chain is believed where it holds.
    int32 Census(std::vector<int32>* free)
    {
        const bool believeIdle = idleSound && cf.m_nFileMark == kMarkEarlier;
        std::vector<uint8> chunk(static_cast<size_t>(std::min<int64>(pay, 1 << 20)));
        int64 dataFrom = -1;  // where the next data of the file begins (holes are zeros)
        // (The rest of a park a stop cut short, given up, is zeroed with its
        // record: it is free, and no chain goes on in it.)
        std::unordered_set<int32> given;
        for (const Rec& r : recs)
            given.insert(r.zeroBlocks.begin(), r.zeroBlocks.end());
        for (int32 b = 1; b < n; ++b) {
            const uint8 rl = role[static_cast<size_t>(b)];
            if (rl != kFree && !(rl == kIdle && !believeIdle))
                continue;
            if (given.count(b) != 0) {
                if (rl == kFree)
                    free->push_back(b);
                continue;
            }
            const int64 at = cf.BlockOffset(b) + 4;
            if (dataFrom < at) {
                const off_t d = lseek(cf.m_hFile, at, SEEK_DATA);
                dataFrom = d < 0 ? (errno == ENXIO ? INT64_MAX : at) : d;
            }
            bool zero = dataFrom >= at + pay;
            for (int64 off = 0; !zero && off < pay;) {
                const int32 k = static_cast<int32>(std::min<int64>(static_cast<int64>(chunk.size()), pay - off));
                if (!ReadRaw(at + off, chunk.data(), k))
                    return errno != 0 ? errno : kFileReadShort;
                if (std::any_of(chunk.begin(), chunk.begin() + k, [](uint8 v) { return v != 0; }))
                    break;
                off += k;
                zero = off >= pay;
            }
            if (zero) {
                if (rl == kFree)
                    free->push_back(b);
                continue;
            }
            if (rl == kIdle) {
                // A block holding data is no free block: the idle chain is
                // written anew without it.
                role[static_cast<size_t>(b)] = kFree;
                idleRebuilt = true;
            }
            Block k;
            k.no = b;
            k.loose = rl == kIdle || b >= fb.nTotalBlockNum;
            int32 link = -1;
            if (cf.ReadLink(b, &link) == 0)
                k.link = link;
            if (!Load(b))
                return errno != 0 ? errno : kFileReadShort;
            Scan(k);
            if (k.lead < 0)
                BeginAtReadOffset(k);
            k.told = k.lead >= 0;
            index[b] = static_cast<int32>(blocks.size());
            blocks.push_back(std::move(k));
        }
        cf.m_finder.Free();
        // An operation takes free blocks from the idle head on: one past a
        // free block that holds nothing was not taken (a link damaged into
        // the data led the idle chain there). A replace takes the head
        // alone, a copy linked where the block it copies goes on: where a
        // block holding data off the idle chain links to the second one
        // too, the idle chain ran from such a copy into a chain. (An
        // earlier build's free blocks all hold what it delivered.)
        if (cf.m_nFileMark != kMarkEarlier) {
            size_t taken = 0;
            while (taken < idle.size() && index.count(idle[taken]) != 0)
                ++taken;
            if (taken > 1) {
                const std::unordered_set<int32> onIdle(idle.begin(), idle.end());
                for (const Block& k : blocks)
                    if (k.link == idle[1] && onIdle.count(k.no) == 0)
                        taken = 1;
            }
            for (size_t t = taken; t < idle.size(); ++t) {
                const auto it = index.find(idle[t]);
                if (it != index.end() && idle[t] < fb.nTotalBlockNum)
                    blocks[static_cast<size_t>(it->second)].loose = false;
            }
        }
        return 0;
    }

    // Blocks joined where their data goes on: first along the links the
    // data agrees with, then, where a link does not tell, to a block whose
    // first batch (or records) begins where the batch running past must go
    // on. Where several blocks would do, the data cannot tell: the nearest
    // after it by number (blocks are taken in that order), logged.
    void Join()
    {
        for (const Rec& r : recs)
            recordTails.emplace(r.s->nTailNo, static_cast<int64>(r.s->nWriteOffset) - 4);
        AddSoundHeads();
        MarkReadBlocksAndLoops();
        // Blocks where a batch begins first: their own bytes tell how their
        // data runs on; then the others.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t a = 0; a < blocks.size(); ++a)
                if ((blocks[a].lead >= 0) == (pass == 0) && blocks[a].prev < 0)
                    Follow(static_cast<int32>(a));
        for (size_t a = 0; a < blocks.size(); ++a)
            Follow(static_cast<int32>(a));
        JoinClaimed();
        MarkCopiedEnds();
        LateStartsWhereLinksDoNotTell();
        JoinWhereLinksDoNotTell();
        // The links of blocks whose data ends in bytes that are no batch,
        // last: a block whose sound data goes on in the block such a link
        // names takes it first.
        garbledLast = false;
        for (size_t a = 0; a < blocks.size(); ++a)
            if (blocks[a].end == kGarbled)
                Follow(static_cast<int32>(a));
    }
    bool garbledLast = true;  // the links of blocks whose data ends garbled wait (Join)

    // The head blocks of sound chains whose read offset lies in their first
    // block: the data of a block a damaged link lost may go on from there.
    // Every block is a run of its own; how many blocks holding data link to
    // each is counted (a link is believed where the data agrees with it and
    // no other link names the block).
    void AddSoundHeads()
    {
        for (size_t i = 0; i < recs.size(); ++i) {
            const Rec& r = recs[i];
            if (r.why != nullptr || r.emptied || r.read >= pay)
                continue;
            Block h;
            h.no = r.chain.front();
            h.lead = static_cast<int32>(r.read);
            h.soundHead = static_cast<int32>(i);
            h.told = true;
            index[h.no] = static_cast<int32>(blocks.size());
            blocks.push_back(h);
        }
        runOf.resize(blocks.size());
        runTail.resize(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            runOf[i] = runTail[i] = static_cast<int32>(i);
        linkedBy.assign(blocks.size(), 0);
        for (const Block& A : blocks) {
            const auto it = index.find(A.link);
            if (A.soundHead < 0 && it != index.end() && A.link != A.no)
                ++linkedBy[static_cast<size_t>(it->second)];
        }
        for (size_t a = 0; a < blocks.size(); ++a) {
            const auto it = index.find(blocks[a].link);
            if (blocks[a].soundHead < 0 && it != index.end() && blocks[a].link != blocks[a].no &&
                linkedBy[static_cast<size_t>(it->second)] > 1)
                linkers[it->second].push_back(static_cast<int32>(a));
        }
    }
    std::unordered_map<int32, std::vector<int32>> linkers;  // of each block two or more links name, their blocks

    // Whether block c, which A's link names, is named by no other link that
    // may still hold: every other block linking to it has gone on elsewhere.
    bool OwnLinkHolds(int32 a, int32 c) const
    {
        const auto it = linkers.find(c);
        if (it == linkers.end())
            return true;
        for (int32 b : it->second) {
            const Block& B = blocks[static_cast<size_t>(b)];
            if (b != a && (B.next < 0 || B.next == c))
                return false;
        }
        return true;
    }

    // What the links and records say of each block before any join: the
    // block a record's read offset lies in (readsHere), and the blocks whose
    // links close a loop (onLoop: no chain is one, so one of those links is
    // damaged; not through a link back to a chain's head, which is the
    // damaged one). Each link followed once.
    void MarkReadBlocksAndLoops()
    {
        readsHere.assign(blocks.size(), false);
        backToHead.assign(blocks.size(), false);
        readAt.assign(blocks.size(), -1);
        onWay.assign(blocks.size(), false);
        chainSteps.clear();
        for (const Rec& r : recs) {
            const size_t at = static_cast<size_t>(r.read / pay);
            const auto it = at < r.chain.size() && !r.emptied ? index.find(r.chain[at]) : index.end();
            if (it != index.end())
                readsHere[static_cast<size_t>(it->second)] = true;
            const auto head = r.why != nullptr ? index.find(r.s->nHeadNo) : index.end();
            if (head != index.end() && r.s->nReadOffset >= 4 && r.s->nReadOffset - 4 < pay)
                readAt[static_cast<size_t>(head->second)] = r.s->nReadOffset - 4;
            // (No link of a chain names its head: one that does, from the
            // chain's own blocks, closes a loop and is the damaged one.)
            const auto last = r.chain.empty() ? index.end() : index.find(r.chain.back());
            if (last != index.end() && blocks[static_cast<size_t>(last->second)].link == r.chain.front())
                backToHead[static_cast<size_t>(last->second)] = true;
            const auto tail = std::find(r.chain.begin(), r.chain.end(), r.s->nTailNo);
            const auto end = tail == r.chain.end() ? tail : tail + 1;
            for (auto b = r.chain.begin(); b != end; ++b) {
                const auto k = index.find(*b);
                if (k != index.end())
                    onWay[static_cast<size_t>(k->second)] = true;
            }
            const size_t tailAt = static_cast<size_t>(tail - r.chain.begin());
            for (size_t i = 0; i + 1 < r.chain.size(); ++i)
                if (r.chain[i] != r.s->nTailNo) {
                    bool& toTail = chainSteps[StepKey(r.chain[i], r.chain[i + 1])];
                    toTail = toTail || (tailAt < r.chain.size() && i < tailAt);
                }
        }
        onLoop.assign(blocks.size(), false);
        std::vector<int8> seen(blocks.size(), 0);  // 1: on the path walked now, 2: done
        std::vector<int32> path;
        for (size_t s = 0; s < blocks.size(); ++s) {
            path.clear();
            for (int32 i = static_cast<int32>(s); i >= 0 && seen[static_cast<size_t>(i)] == 0;) {
                seen[static_cast<size_t>(i)] = 1;
                path.push_back(i);
                const Block& k = blocks[static_cast<size_t>(i)];
                const auto it = index.find(k.link);
                i = k.soundHead < 0 && it != index.end() && !backToHead[static_cast<size_t>(i)] ? it->second : -1;
                if (i >= 0 && seen[static_cast<size_t>(i)] == 1)
                    for (auto p = std::find(path.begin(), path.end(), i); p != path.end(); ++p)
                        onLoop[static_cast<size_t>(*p)] = true;
            }
            for (int32 i : path)
                seen[static_cast<size_t>(i)] = 2;
        }
    }

    // A block two links name: a link that would close a loop, or that the
    // data does not agree with, is damage; where one link is left, it is
    // believed, as Follow believes a link: not a chain block's into one an
    // operation a stop cut short took, where it is not its record's tail
    // (LooseAfterOthers; the search by data joins it, that block after the
    // others). Where more are left: the one along a chain that runs from
    // its record's head to its tail, whose links hold; else, where they are
    // copies of one block's end (what a partial delivery left), either goes
    // on there and the others are its versions.
    void JoinClaimed()
    {
        std::unordered_map<int32, std::vector<int32>> claims;
        for (size_t a = 0; a < blocks.size(); ++a) {
            const auto it = index.find(blocks[a].link);
            if (blocks[a].soundHead < 0 && blocks[a].next < 0 && it != index.end() && blocks[a].link != blocks[a].no &&
                linkedBy[static_cast<size_t>(it->second)] > 1)
                claims[it->second].push_back(static_cast<int32>(a));
        }
        std::set<std::pair<int32, int32>> whole;
        for (const Rec& r : recs)
            if (r.why != nullptr && r.chain.size() >= 2 && r.chain.back() == r.s->nTailNo &&
                static_cast<int32>(r.chain.size()) == r.s->nBlockNumUsed)
                for (size_t i = 0; i + 1 < r.chain.size(); ++i)
                    whole.insert({r.chain[i], r.chain[i + 1]});
        for (auto& [c, claimants] : claims) {
            std::vector<int32> left;
            for (int32 a : claimants)
                if (blocks[static_cast<size_t>(c)].prev < 0 && Run(a) != Run(c) &&
                    Continues(blocks[static_cast<size_t>(a)], blocks[static_cast<size_t>(c)], kByLink))
                    left.push_back(a);
            // Where several blocks' data goes on in c, one whose batch by
            // its length does not, but does through another of them (whose
            // link names c), passed over that one: its link is the damaged
            // one (records of one length read alike in any block).
            if (left.size() > 1) {
                std::vector<int32> kept;
                for (int32 a : left) {
                    bool passedOver = false;
                    if (LengthLandsFrom(a, c) == 0)
                        for (int32 b : left)
                            passedOver = passedOver || (b != a && blocks[static_cast<size_t>(b)].prev < 0 &&
                                                        LengthLandsFrom(a, b) == 1);
                    if (!passedOver)
                        kept.push_back(a);
                }
                if (!kept.empty())
                    left = kept;
            }
            // Where another block whose link names c has its batch land, by
            // its length, along the links from c, though its records do not
            // read on there (damaged), one whose records do but whose batch
            // does not land is not what goes on in c: its link is the
            // damaged one (its data goes on where it does, joined by its
            // data). (Where both read on, either length may land by chance,
            // or seem not to where another damaged link names that block.)
            const int32 named = c;  // (a lambda captures no structured binding before C++20)
            const bool landsUnread = std::any_of(claimants.begin(), claimants.end(), [&](int32 b) {
                return std::find(left.begin(), left.end(), b) == left.end() && LengthLandsFrom(b, named) == 1;
            });
            if (landsUnread)
                left.erase(std::remove_if(left.begin(), left.end(),
                                          [&](int32 a) { return LengthLandsFrom(a, named) == 0; }),
                           left.end());
            if (left.size() > 1) {
                std::vector<int32> along;
                for (int32 a : left)
                    if (whole.count({blocks[static_cast<size_t>(a)].no, blocks[static_cast<size_t>(c)].no}) != 0)
                        along.push_back(a);
                if (along.size() == 1)
                    left = along;
            }
            if (left.size() > 1 && SameEnds(left)) {
                Link(left.front(), c, true);
                Follow(Retell(left.front()));
                // The others' data goes on there too, and nowhere else.
                for (size_t i = 1; i < left.size(); ++i)
                    blocks[static_cast<size_t>(left[i])].copyEnd = true;
                continue;
            }
            if (left.size() == 1 && !LooseAfterOthers(blocks[static_cast<size_t>(left.front())], c, true)) {
                Link(left.front(), c, false);
                Follow(Retell(left.front()));
            }
        }
    }

    // A block whose link names one another block goes on into, and which
    // holds that block's bytes from its first batch on (from its first byte
    // where none begins): a copy of it (what a partial delivery left),
    // whose data goes on there, not elsewhere.
    void MarkCopiedEnds()
    {
        for (size_t a = 0; a < blocks.size(); ++a) {
            Block& A = blocks[a];
            const auto it = index.find(A.link);
            if (A.soundHead >= 0 || A.next >= 0 || A.end != kCrosses || it == index.end() || it->second == static_cast<int32>(a))
                continue;
            const int32 b = blocks[static_cast<size_t>(it->second)].prev;
            if (b >= 0 && b != static_cast<int32>(a) && SameFrom(blocks[static_cast<size_t>(b)], A, std::max(A.lead, 0)))
                A.copyEnd = true;
        }
    }

    // The blocks a search by data may take: by where their first batch
    // begins (byLead), where their records may begin (byPhase), or go on
    // from a record whose head a block's end split (bySplit, by the bytes
    // of it before the end), each nearest first by number; by where the
    // data of one no batch begins in ends (byEnd); and those nothing links
    // to (lost: a damaged link's lost ones among them).
    struct Candidates {
        std::unordered_map<int32, std::vector<int32>> byLead, byPhase, bySplit;
        std::vector<std::pair<int32, int32>> byEnd;
        std::vector<int32> lost;
    };
    Candidates GatherCandidates() const
    {
        Candidates k;
        for (size_t c = 0; c < blocks.size(); ++c) {
            const Block& C = blocks[c];
            if (C.prev >= 0 || C.soundHead >= 0)
                continue;
            if (C.lead >= 0)
                k.byLead[C.lead].push_back(static_cast<int32>(c));
            else
                k.byEnd.push_back({C.zeroFrom, static_cast<int32>(c)});
            for (int32 p : C.phases)
                k.byPhase[p].push_back(static_cast<int32>(c));
            for (int32 h = 1; h < BUFFER_ENTRY_HEAD_LEN; ++h)
                if (C.splitFits & (1u << h))
                    k.bySplit[h].push_back(static_cast<int32>(c));
        }
        std::sort(k.byEnd.begin(), k.byEnd.end());
        auto byNo = [&](int32 x, int32 y) { return blocks[static_cast<size_t>(x)].no < blocks[static_cast<size_t>(y)].no; };
        for (auto* m : {&k.byLead, &k.byPhase, &k.bySplit})
            for (auto& [at, v] : *m) {
                std::sort(v.begin(), v.end(), byNo);
                v.shrink_to_fit();
            }
        for (size_t c = 0; c < blocks.size() && k.lost.size() < 64; ++c)
            if (linkedBy[c] == 0 && blocks[c].prev < 0 && blocks[c].soundHead < 0)
                k.lost.push_back(static_cast<int32>(c));
        return k;
    }

    // Where a link does not tell: the blocks whose first batch (or records)
    // begins where the batch running past must go on (JoinByData).
    // - Blocks whose end their own first batch, or the block before them,
    //   tells go first (a block inside a batch with nothing before it only
    //   guesses where its records begin); a join found lets the block joined
    //   go on along its links.
    // - Where only one block fits, first: a join there leaves the others
    //   fewer to choose from (two runs that lost their links each take the
    //   block the other cannot).
    // - The data of a record's chain, as far as its links hold, looks for
    //   its way on first; data an operation a stop cut short took blocks
    //   for (loose blocks), last: neither must take the blocks the data
    //   before it goes on in.
    // - A block whose data went on into blocks a drain zeroed looks for
    //   none (IntoDelivered).
    // A block's search is done again only where what it looked at changed
    // since it failed (the others would fail again): the blocks taken in the
    // same order, as if every block were looked at anew after each join.
    void JoinWhereLinksDoNotTell()
    {
        Candidates cands = GatherCandidates();
        std::vector<int32> watch, later;
        std::vector<uint8> isLater(blocks.size(), 0);
        const std::vector<uint8> intoDelivered = IntoDelivered();
        for (int pass = 0; pass < 3; ++pass) {
            StartTracking();
            for (int sub = 0; sub < 3; ++sub) {
                // (Those put off are looked at once the others are done.)
                for (int32 a : later) {
                    Redo(a);
                    isLater[static_cast<size_t>(a)] = 0;
                }
                later.clear();
                for (bool more = true; more;) {
                    more = false;
                    for (int single = 1; single >= 0 && !more; --single) {
                        Marks& redo = single == 1 ? redoSingle : redoAny;
                        for (int64 a = redo.next(0); a >= 0; a = redo.next(static_cast<size_t>(a) + 1)) {
                            const Block& A = blocks[static_cast<size_t>(a)];
                            redo.clear(static_cast<size_t>(a));
                            if (single == 0)
                                redoSingle.clear(static_cast<size_t>(a));
                            const int tier = A.loose ? 2 : OnWay(static_cast<int32>(a)) ? 0 : 1;
                            if (tier > sub) {
                                if (isLater[static_cast<size_t>(a)] == 0) {
                                    isLater[static_cast<size_t>(a)] = 1;
                                    later.push_back(static_cast<int32>(a));
                                }
                                continue;
                            }
                            if (A.soundHead >= 0 || A.next >= 0 || A.copyEnd || A.end != kCrosses || ParkPastEnd(A) ||
                                intoDelivered[static_cast<size_t>(a)])
                                continue;
                            if (pass < 2 && !A.told)
                                continue;
                            ++searchNo[static_cast<size_t>(a)];
                            watch.clear();
                            if (JoinByData(static_cast<int32>(a), cands, pass == 0, single == 1, pass < 2, &watch)) {
                                if (!tracking)
                                    RedoAll();
                                more = true;
                                if (single == 0)
                                    break;
                                continue;
                            }
                            for (int32 c : watch)
                                Watch(static_cast<int32>(a), c);
                        }
                    }
                }
            }
        }
        StopTracking();
    }

    // The blocks (by index) whose link is a step of a record's chain into
    // blocks that read as zeros, the chain going on past them into blocks
    // that hold data, all inside the batch at the record's read offset: a
    // drain this build ran zeroed them as delivered, and the data went on
    // there. (What a drain zeroes is what it delivers, from the read offset
    // on. Where the chain ends in zeros, or they lie past that batch, a link
    // may be damaged onto blocks a park took and had not written.)
    std::vector<uint8> IntoDelivered()
    {
        std::vector<uint8> into(blocks.size(), 0);
        for (const Rec& r : recs) {
            if (!FreedReadAsZeros() || r.chain.size() < 2)
                continue;
            const int32 len = Len(r.chain, r.read);
            const int64 delivered = len >= 2 && len <= CACHE_BATCH_MAX ? r.read + 4 + len : -1;
            for (size_t i = 0; i + 1 < r.chain.size() && static_cast<int64>(i + 1) * pay < delivered; ++i) {
                const auto a = index.find(r.chain[i]);
                size_t k = i + 1;
                // (As many as one delivery frees, each read once.)
                while (a != index.end() && k < r.chain.size() && k - i <= OneOperationsBlocks() &&
                       index.count(r.chain[k]) == 0 && Zeros({r.chain[k]}, 0, pay))
                    ++k;
                if (k > i + 1 && k < r.chain.size() && index.count(r.chain[k]) != 0 &&
                    static_cast<int64>(k) * pay < delivered)
                    into[static_cast<size_t>(a->second)] = 1;
            }
        }
        return into;
    }

    // The blocks (indexes) the batch running past a's end runs through,
    // from a back along the joins to the one it begins in (last), as far
    // as the longest batch reaches.
    std::vector<int32> BatchBlocks(int32 a) const
    {
        std::vector<int32> through{a};
        while (!blocks[static_cast<size_t>(through.back())].crossBatch &&
               blocks[static_cast<size_t>(through.back())].prev >= 0 &&
               static_cast<int64>(through.size()) * pay <= CACHE_BATCH_MAX)
            through.push_back(blocks[static_cast<size_t>(through.back())].prev);
        return through;
    }

    // A batch's last bytes may be zeros (a value's high bytes): it may end
    // in a block that reads as zeros, free to the census. Where the link of
    // the block it runs past names such a block (else, its link damaged,
    // where a record names such a block as its tail and says its data ends
    // there) and its records, from the block it begins in along the joined
    // ones, end there, that block is taken in.
    void EndInZeros(std::vector<int32>& free)
    {
        const size_t had = blocks.size();
        for (size_t a = 0; a < had; ++a) {
            const Block& A = blocks[a];
            if (A.soundHead >= 0 || A.next >= 0 || A.copyEnd || A.end != kCrosses || A.left <= 0 || A.left >= pay)
                continue;
            auto z = std::find(free.begin(), free.end(), A.link);
            for (size_t r = 0; r < recs.size() && z == free.end(); ++r)
                if (static_cast<int64>(recs[r].s->nWriteOffset) - 4 == A.left)
                    z = std::find(free.begin(), free.end(), recs[r].s->nTailNo);
            if (z == free.end())
                continue;
            const int32 zno = *z;
            const std::vector<int32> through = BatchBlocks(static_cast<int32>(a));
            const Block& B = blocks[static_cast<size_t>(through.back())];
            if (!B.crossBatch || B.end != kCrosses)
                continue;
            const int64 mine = pay - B.endAt + static_cast<int64>(through.size() - 1) * pay;
            if (mine + A.left > CACHE_BATCH_MAX + 4)
                continue;
            std::vector<uint8> two(static_cast<size_t>(mine + A.left), 0);
            bool read = ReadRaw(cf.BlockOffset(B.no) + 4 + B.endAt, two.data(), static_cast<int32>(pay - B.endAt));
            for (size_t k = through.size() - 1; k-- > 0 && read;)
                read = ReadRaw(cf.BlockOffset(blocks[static_cast<size_t>(through[k])].no) + 4,
                               two.data() + (pay - B.endAt) + static_cast<int64>(through.size() - 2 - k) * pay,
                               static_cast<int32>(pay));
            if (!read)
                continue;
            const int64 len = get32(two.data()), size = static_cast<int64>(two.size());
            if (get16(two.data() + 4) < 1 || 4 + len != size ||
                WalkRecords(two.data(), 6, get16(two.data() + 4), size, size) != size)
                continue;
            Block Z;
            Z.no = zno;
            Z.lead = Z.endAt = static_cast<int32>(A.left);
            Z.end = kEnds;
            free.erase(z);
            index[Z.no] = static_cast<int32>(blocks.size());
            blocks.push_back(Z);
            runOf.push_back(static_cast<int32>(blocks.size() - 1));
            runTail.push_back(static_cast<int32>(blocks.size() - 1));
            linkedBy.push_back(1);
            Link(static_cast<int32>(a), static_cast<int32>(blocks.size() - 1), false);
        }
    }

    // What a search found of each block it may take (free), nearest first.
    struct Probe {
        std::vector<int32> free;
        std::vector<int8> goes, typed, misses;  // A's data goes on in it, its records keep their types, A's batch ends where none may (-1: not read)
        int32 linkedTo = -1;  // the block A's link names
        int32 sure = 0, firstSure = -1;  // those kept by both filters whichever others fit
        bool linkedSure = false, unlinkedKept = false;
        size_t At(int32 c) const { return static_cast<size_t>(std::find(free.begin(), free.end(), c) - free.begin()); }
        void WatchFits(std::vector<int32>* watch) const
        {
            for (size_t i = 0; i < free.size(); ++i)
                if (goes[i] == 1)
                    watch->push_back(free[i]);
        }
    };

    // The block the data running past A's end goes on in, among those whose
    // first batch (or records) begins where it must, the blocks nothing
    // links to and the one its link names; `lostOnly`: only where one that
    // nothing links to fits (a damaged link lost it); `singleOnly`: only
    // where one alone fits; `mayWait`: not yet into a block where A's batch
    // does not land (Lands). `watch`: the blocks whose change may change
    // what a failed search finds. Blocks an operation a stop cut short took
    // come in only where none of the others fits (LooseAfterOthers).
    bool JoinByData(int32 a, const Candidates& cands, bool lostOnly, bool singleOnly, bool mayWait,
                    std::vector<int32>* watch)
    {
        Probe p;
        std::vector<int32> last;  // looked at only where none of the others fits
        const Block& A = blocks[static_cast<size_t>(a)];
        for (int32 c : Reachable(a, cands, watch))
            (LooseAfterOthers(A, c, false) ? last : p.free).push_back(c);
        // (Nor does one through which A's batch, by its length, lands
        // nowhere: those come in together, and the one joined is no such
        // operation's block, the batch it goes on with begun before it.)
        std::vector<int32> together;
        if (!last.empty() && A.left > 0 &&
            std::none_of(p.free.begin(), p.free.end(), [&](int32 c) { return Lands(A.left, c); })) {
            together.swap(last);
            p.free.insert(p.free.end(), together.begin(), together.end());
            for (int32 c : together)
                blocks[static_cast<size_t>(c)].loose = false;
        }
        const bool joined = JoinAmong(a, lostOnly, singleOnly, mayWait, p, watch);
        for (int32 c : together)
            if (blocks[static_cast<size_t>(c)].prev < 0)
                blocks[static_cast<size_t>(c)].loose = true;
        if (joined)
            return true;
        if (last.empty() || std::find(p.goes.begin(), p.goes.end(), 1) != p.goes.end())
            return false;
        Probe q;
        q.free = std::move(last);
        return JoinAmong(a, lostOnly, singleOnly, mayWait, q, watch);
    }

    // JoinByData among the blocks of p.free.
    bool JoinAmong(int32 a, bool lostOnly, bool singleOnly, bool mayWait, Probe& p, std::vector<int32>* watch)
    {
        const int8 decided = ProbeNearestFirst(a, singleOnly, p, watch);
        if (decided >= 0)
            return decided == 1;
        if (!singleOnly && p.sure >= 2) {
            // None sure that nothing links to: the one A's link names where
            // it is sure, else the nearest.
            if (lostOnly && !p.unlinkedKept) {
                p.WatchFits(watch);
                return false;
            }
            Link(a, p.linkedSure ? p.linkedTo : p.firstSure, true);
            Follow(Retell(a));
            return true;
        }
        p.WatchFits(watch);
        return ChooseAmongFits(a, lostOnly, singleOnly, mayWait, p);
    }

    // Distance by number from A (then below before above).
    std::pair<int64, bool> Away(const Block& A, int32 c) const
    {
        const int64 d = static_cast<int64>(blocks[static_cast<size_t>(c)].no) - A.no;
        return std::make_pair(d > 0 ? d : -d, d < 0);
    }

    // The blocks a search from A looks at: those nothing links to and the
    // one A's link names (few), then of those whose first batch or records
    // begin where A's must go on, the nearest by number (blocks are taken
    // in order, up or down): a bounded number, whatever the file holds.
    // Each once, free to take (nothing joined before it, not in A's run).
    std::vector<int32> Reachable(int32 a, const Candidates& cands, std::vector<int32>* watch)
    {
        const Block& A = blocks[static_cast<size_t>(a)];
        constexpr size_t kNear = 16;
        std::vector<int32> cand(cands.lost.begin(), cands.lost.end());
        const auto linked = index.find(A.link);
        if (linked != index.end())
            cand.push_back(linked->second);
        auto nearest = [&](const std::unordered_map<int32, std::vector<int32>>& by, int32 at) {
            const auto found = by.find(at);
            if (at < 0 || found == by.end())
                return;
            const std::vector<int32>& sorted = found->second;
            auto hi = std::lower_bound(sorted.begin(), sorted.end(), A.no,
                                       [&](int32 c, int32 no) { return blocks[static_cast<size_t>(c)].no < no; });
            auto lo = hi;
            // (Those joined already are passed over, up to a bound.)
            for (size_t k = 0, seen = 0; k < kNear && seen < 16 * kNear && (lo != sorted.begin() || hi != sorted.end());
                 ++seen) {
                const bool up = lo == sorted.begin() ||
                                (hi != sorted.end() && blocks[static_cast<size_t>(*hi)].no - A.no <
                                                           A.no - blocks[static_cast<size_t>(*(lo - 1))].no);
                const int32 c = up ? *hi++ : *--lo;
                if (blocks[static_cast<size_t>(c)].prev < 0) {
                    cand.push_back(c);
                    watch->push_back(c);  // one joined since lets the next come in
                    ++k;
                }
            }
        };
        nearest(cands.byLead, A.expectLead);
        // The batch ends there and the data with it (its last bytes may be
        // zeros: a value's high bytes).
        if (A.expectLead >= 0) {
            size_t k = 0;
            for (auto it = std::lower_bound(cands.byEnd.begin(), cands.byEnd.end(),
                                            std::make_pair(A.expectLead - kDeliveredTail, INT32_MIN));
                 it != cands.byEnd.end() && it->first <= A.expectLead && k < 4 * kNear; ++it, ++k)
                cand.push_back(it->second);
        }
        nearest(cands.byPhase, A.expectPhase);
        nearest(cands.bySplit, A.splitHead > 0 ? A.splitHead : -1);
        const bool cutShort = A.loose && !OnWay(a);
        std::vector<int32> free;
        for (int32 c : cand) {
            const Block& C = blocks[static_cast<size_t>(c)];
            // Data an operation a stop cut short took blocks for goes on, by
            // data, only in blocks such an operation took: a park's never
            // goes on in older data; a replace's copy (of the batch at the
            // read offset, less what was delivered) goes on past the block
            // that batch begins in only along its link (never into it), and
            // its original still holds what it copies. (A block a record's
            // chain runs through is no such block, though a damaged idle
            // chain names it.)
            const bool readBlock = static_cast<size_t>(c) < readsHere.size() && readsHere[static_cast<size_t>(c)];
            if (C.prev < 0 && C.soundHead < 0 && c != a && scratch[static_cast<size_t>(c)] == 0 && Run(a) != Run(c) &&
                !(A.loose && readBlock) && !(cutShort && !C.loose)) {
                scratch[static_cast<size_t>(c)] = 1;
                free.push_back(c);
            }
        }
        for (int32 c : free)
            scratch[static_cast<size_t>(c)] = 0;
        return free;
    }

    // Each block of p.free read as far as needed, nearest first: whether A's
    // data goes on in it, and whether it is kept by both filters of
    // ChooseAmongFits whichever others fit (sure). Two sure ones leave more
    // than one fit; with the nearest sure one nothing links to, that one is
    // taken (1). 0: the search failed (two sure where one alone may fit);
    // -1: not decided here.
    int8 ProbeNearestFirst(int32 a, bool singleOnly, Probe& p, std::vector<int32>* watch)
    {
        const Block& A = blocks[static_cast<size_t>(a)];
        const std::vector<int32>& free = p.free;
        p.goes.assign(free.size(), -1);
        p.typed.assign(free.size(), -1);
        p.misses.assign(free.size(), -1);
        const auto linked = index.find(A.link);
        p.linkedTo = linked != index.end() ? linked->second : -1;
        std::vector<size_t> order(free.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return Away(A, free[x]) < Away(A, free[y]); });
        // (A's payload read once, each one's once for both.)
        bool haveA = false;
        if (!free.empty()) {
            payA.resize(static_cast<size_t>(pay));
            payC.resize(static_cast<size_t>(pay));
            haveA = ReadRaw(cf.BlockOffset(A.no) + 4, payA.data(), static_cast<int32>(pay));
        }
        // A batch crossing A's end that ends in the next block: no batch may
        // begin there before it ends (ContinuesAs), told without a read.
        const bool endsNext =
            A.crossBatch && A.left >= 0 && A.left <= pay && !(A.lead < 0 && !A.told && A.phases.size() > 1);
        int32 nearestUnlinked = -1;
        for (size_t i : order) {
            const int32 c = free[i];
            const Block& C = blocks[static_cast<size_t>(c)];
            const bool unlinked = linkedBy[static_cast<size_t>(c)] == 0;
            // Once two are sure, only those nothing links to and the one
            // A's link names can change which is taken.
            if (!singleOnly && p.sure >= 2 && !unlinked && c != p.linkedTo)
                continue;
            if (endsNext && C.lead >= 0 && C.lead < A.left) {
                p.goes[i] = 0;
                continue;
            }
            const bool both = haveA && ReadRaw(cf.BlockOffset(C.no) + 4, payC.data(), static_cast<int32>(pay));
            const uint8* aPay = both ? payA.data() : nullptr;
            const uint8* cPay = both ? payC.data() : nullptr;
            p.goes[i] = Continues(A, C, unlinked ? kLostBlock : kByData, aPay, cPay) ? 1 : 0;
            if (p.goes[i] == 0)
                continue;
            if (A.left > 0)
                p.misses[i] = Lands(A.left, c) ? 0 : 1;
            if (unlinked && p.misses[i] != 1)
                p.unlinkedKept = true;
            if (p.misses[i] == 1)
                continue;
            p.typed[i] = Typed(A, C, aPay, cPay) ? 1 : 0;
            if (p.typed[i] == 0)
                continue;
            if (++p.sure == 1)
                p.firstSure = c;
            p.linkedSure = p.linkedSure || c == p.linkedTo;
            if (nearestUnlinked < 0 && unlinked)
                nearestUnlinked = c;
            if (p.sure >= 2 && singleOnly) {
                // It fails while both stay free and A as it is.
                watch->assign({p.firstSure, c});
                return 0;
            }
            if (p.sure >= 2 && nearestUnlinked >= 0 && !(p.linkedTo >= 0 && OwnLinkHolds(a, p.linkedTo))) {
                Link(a, nearestUnlinked, true);
                Follow(Retell(a));
                return 1;
            }
        }
        return -1;
    }

    // Of the blocks A's data goes on in (fits), narrowed by two filters
    // each applied while another is left: where A's batch is known to run on
    // for `left` bytes, those along whose joined blocks it does not land
    // (Lands) are dropped; where that leaves none, the join waits for the
    // last pass (`mayWait`): another block's batch may land there (what a
    // cut delivery left fits by its records as well as the block a damaged
    // link lost). Then those whose records, read on from A's, are each of
    // the length their type gives are kept (where a wrong one's lengths only
    // happen to walk). Among what is left: those nothing links to, else the
    // one the link names, else all; the nearest by number (blocks are taken
    // in order, up or down). A join among several is one of unknown order.
    bool ChooseAmongFits(int32 a, bool lostOnly, bool singleOnly, bool mayWait, Probe& p)
    {
        const Block& A = blocks[static_cast<size_t>(a)];
        std::vector<int32> fit;
        for (size_t i = 0; i < p.free.size(); ++i)
            if (p.goes[i] == 1)
                fit.push_back(p.free[i]);
        if (!fit.empty() && A.left > 0) {
            std::vector<int32> lands;
            for (int32 c : fit) {
                int8& m = p.misses[p.At(c)];
                if (m < 0)
                    m = Lands(A.left, c) ? 0 : 1;
                if (!m)
                    lands.push_back(c);
            }
            if (!lands.empty())
                fit.swap(lands);
            else if (mayWait)
                return false;
        }
        const auto unlinked =
            std::find_if(fit.begin(), fit.end(), [&](int32 c) { return linkedBy[static_cast<size_t>(c)] == 0; });
        if (fit.empty() || (lostOnly && unlinked == fit.end()))
            return false;
        {
            std::vector<int32> kept;
            for (int32 c : fit) {
                int8& t = p.typed[p.At(c)];
                if (t < 0)
                    t = Typed(A, blocks[static_cast<size_t>(c)]) ? 1 : 0;
                if (t)
                    kept.push_back(c);
            }
            if (!kept.empty())
                fit.swap(kept);
        }
        if (singleOnly && fit.size() > 1)
            return false;
        // A's own link, where the data agrees with it and no other link
        // that may hold names the block; else a block nothing links to
        // (a damaged link lost it); else the one A's link names.
        std::vector<int32> pool;
        if (p.linkedTo >= 0 && std::find(fit.begin(), fit.end(), p.linkedTo) != fit.end() &&
            OwnLinkHolds(a, p.linkedTo))
            pool.push_back(p.linkedTo);
        else
            for (int32 c : fit)
                if (linkedBy[static_cast<size_t>(c)] == 0)
                    pool.push_back(c);
        if (pool.empty() && p.linkedTo >= 0 && std::find(fit.begin(), fit.end(), p.linkedTo) != fit.end())
            pool.push_back(p.linkedTo);
        if (pool.empty())
            pool = fit;
        int32 best = pool.front();
        for (int32 c : pool)
            if (Away(A, c) < Away(A, best))
                best = c;
        // (Where A's records begin was guessed, so is the join.)
        Link(a, best, fit.size() > 1 || !A.told);
        Follow(Retell(a));
        return true;
    }

    // A batch's end `at` bytes into block X, as Lands asks: where X's first
    // batch begins or its data ends (or too close to either, or to X's
    // end, for a batch to be found by itself), or where a record whose tail
    // field names X says its data ends (an earlier build leaves old bytes
    // after it). Not a tail told by the links: the link judged may be one
    // of them. Never past a sound chain's read offset in its head block:
    // its own batch begins there.
    bool EndsAt(const Block& X, int64 at) const
    {
        if (X.soundHead >= 0 && at > X.lead)
            return false;
        return at == X.lead || (at <= X.zeroFrom + kTooShort && X.zeroFrom - at < kTooShort) ||
               at > pay - kTooShort || (X.end == kEnds && at == X.endAt) ||
               std::any_of(recs.begin(), recs.end(), [&](const Rec& r) {
                   return r.s->nTailNo == X.no && static_cast<int64>(r.s->nWriteOffset) - 4 == at;
               });
    }
    // Whether a batch may run through block X whole: no batch begins in it,
    // and it does not end in as many zeros as a delivery leaves.
    bool RunsThroughWhole(const Block& X) const { return X.lead < 0 && pay - X.zeroFrom < kDeliveredTail; }

    // Whether a batch with `left` bytes still to come, going on in block c
    // and the blocks joined after it, ends just where the next batch begins
    // or where the data ends (or a batch too short to be found by itself
    // may begin), running through no block where a batch begins or whose
    // data ends before its end (a batch never holds kDeliveredTail zeros of
    // its own); true where the joined blocks end first.
    bool Lands(int64 left, int32 c) const { return LandsAlong(left, c, kByData) != 0; }

    // As Lands, along the joins (kByData) or along the links, not joined
    // yet, to a block other than `from` (kByLink): 1 where the batch lands,
    // 0 where it does not, -1 where the joins end first (along links: 0).
    int LandsAlong(int64 left, int32 c, Via via, int32 from = -1) const
    {
        for (size_t guard = 0; c >= 0 && guard < blocks.size(); ++guard) {
            const Block& X = blocks[static_cast<size_t>(c)];
            if (left <= pay)
                return EndsAt(X, left);
            if (!RunsThroughWhole(X))
                return 0;
            left -= pay;
            if (via == kByData) {
                c = X.next;
                continue;
            }
            const auto it = index.find(X.link);
            if (it == index.end() || X.link == X.no || it->second == from)
                return 0;
            c = it->second;
        }
        return via == kByData ? -1 : 0;
    }

    // What a join tells runs down the blocks joined after it (a block inside
    // a batch with nothing before it only guessed where its records begin);
    // the last block of the run, whose own link may now tell more.
    int32 Retell(int32 a)
    {
        for (size_t guard = 0; guard < blocks.size(); ++guard) {
            int32 c = blocks[static_cast<size_t>(a)].next;
            if (c < 0)
                return a;
            Block& C = blocks[static_cast<size_t>(c)];
            const int32 endAt = C.endAt, phase = C.expectPhase, lead = C.lead, split = C.splitHead;
            const int64 left = C.left;
            Refine(blocks[static_cast<size_t>(a)], C);
            Changed(c);
            if (guard > 0 && C.endAt == endAt && C.expectPhase == phase && C.splitHead == split && C.lead == lead &&
                C.left == left) {
                // (Its run's last block, kept by Run where runs are paths.)
                if (runsArePaths)
                    return runTail[static_cast<size_t>(Run(c))];
                while (blocks[static_cast<size_t>(c)].next >= 0 && guard++ < blocks.size())
                    c = blocks[static_cast<size_t>(c)].next;
                return c;
            }
            a = c;
        }
        return a;
    }

    // The records of the batches in the blocks of a strand (block indexes),
    // each as a hash of its bytes, given to fn batch by batch; false where
    // none begins. At most `budget` bytes of batches are read.
    void Batches(const std::vector<int32>& strand, int64 budget,
                 const std::function<void(const std::vector<uint64>&)>& fn)
    {
        std::vector<int32> nos;
        for (int32 i : strand)
            nos.push_back(blocks[static_cast<size_t>(i)].no);
        int64 p = -1;
        for (size_t i = 0; i < strand.size() && p < 0; ++i)
            if (blocks[static_cast<size_t>(strand[i])].lead >= 0)
                p = static_cast<int64>(i) * pay + blocks[static_cast<size_t>(strand[i])].lead;
        if (p < 0)
            return;
        Records(nos, p, budget, fn);
    }

    // The records of a sound chain's batches from its read offset on, over
    // its blocks [from, to), batch by batch.
    void ChainRecords(const Rec& r, size_t from, size_t to, const std::function<void(const std::vector<uint64>&)>& fn)
    {
        const std::vector<int32> nos(r.chain.begin() + static_cast<std::ptrdiff_t>(from),
                                     r.chain.begin() + static_cast<std::ptrdiff_t>(to));
        const int64 base = static_cast<int64>(from) * pay;
        Records(nos, r.read - base, static_cast<int64>(nos.size()) * pay, fn, r.write - base);
    }

    // The records a sound chain's salvage sets aside over its blocks
    // [from, to): from a batch that is not sound (its length alone damaged
    // aside) up to the next sound one, those whose lengths lead on to where
    // that batch's length or the next batch says it ends (a damaged record
    // aside, the others are found from the end back); each as a hash of its
    // bytes. What the chain does not deliver.
    void SetAsideRecords(const Rec& r, size_t from, size_t to, const std::function<void(uint64)>& fn)
    {
        const std::vector<int32> nos(r.chain.begin() + static_cast<std::ptrdiff_t>(from),
                                     r.chain.begin() + static_cast<std::ptrdiff_t>(to));
        const int64 base = static_cast<int64>(from) * pay;
        const int64 end = std::min(static_cast<int64>(nos.size()) * pay, r.write - base);
        DataStream ds(cf, nos, 0, end);
        std::vector<uint8> rec;
        int32 len = 0;
        for (int64 p = r.read - base; p >= 0 && p < end;) {
            if (ds.Sound(p, false, &len)) {
                p += 4 + len;
                continue;
            }
            const int64 past = ds.PastDamagedLength(p);
            if (past >= 0) {
                p = past;
                continue;
            }
            int64 stopped = 0;
            int64 q = ds.FindSound(p + 1, end, -1, &stopped);
            cf.m_finder.Free();
            if (q < 0)
                q = end;
            const int64 n = q - p;
            rec.resize(static_cast<size_t>(n));
            if (n > 6 && ds.Read(p, rec.data(), static_cast<int32>(n))) {
                std::vector<uint8> ends(static_cast<size_t>(n) + 1, 0);  // a record ending here leads on to the end
                ends[static_cast<size_t>(n)] = 1;
                const int64 own = 4 + static_cast<int64>(get32(rec.data()));
                if (own > 6 && own < n)
                    ends[static_cast<size_t>(own)] = 1;
                for (int64 at = n - BUFFER_ENTRY_HEAD_LEN; at >= 6; --at) {
                    const int64 rl = get16(rec.data() + at + 4), e = at + BUFFER_ENTRY_HEAD_LEN + rl;
                    if (rl < kRecMin || rl > kRecMax || e > n || !ends[static_cast<size_t>(e)])
                        continue;
                    ends[static_cast<size_t>(at)] = 1;
                    fn(hash_bytes(rec.data() + at, static_cast<size_t>(e - at)));
                }
            }
            p = q;
        }
    }

    void Records(const std::vector<int32>& nos, int64 p, int64 budget,
                 const std::function<void(const std::vector<uint64>&)>& fn, int64 end = -1)
    {
        const int64 whole = static_cast<int64>(nos.size()) * pay;
        DataStream ds(cf, nos, 0, end >= 0 && end < whole ? end : whole);
        std::vector<uint8> b;
        std::vector<uint64> hashes;
        int32 len = 0;
        for (int64 start = p; p < ds.end && p - start < budget;) {
            if (!ds.Sound(p, false, &len)) {
                // Its length alone damaged: its records lead on to the next
                // batch, as the salvage reads them.
                const int64 q = ds.PastDamagedLength(p);
                if (q < 0)
                    break;
                len = static_cast<int32>(q - p - 4);
            }
            b.resize(static_cast<size_t>(len - 2));
            if (!ds.Read(p + 6, b.data(), len - 2))
                break;
            hashes.clear();
            for (size_t at = 0; at + BUFFER_ENTRY_HEAD_LEN <= b.size();) {
                const size_t rn = BUFFER_ENTRY_HEAD_LEN + get16(b.data() + at + 4);
                hashes.push_back(hash_bytes(b.data() + at, std::min(rn, b.size() - at)));
                at += rn;
            }
            fn(hashes);
            p += 4 + len;
        }
    }

    // A batch's head at q as the collectors write it: a length, a count,
    // and a first record of a known type (its length may be damaged).
    bool Plausible(const std::vector<int32>& chain, int64 q)
    {
        uint8 h[kTooShort];
        return Read(chain, q, h, sizeof h) && HeadAsWritten(h);
    }

    // The same of the kTooShort bytes at h.
    static bool HeadAsWritten(const uint8* h, bool withLength = true)
    {
        const int32 rl = get16(h + 6 + 4);
        return (!withLength || (get32(h) >= 2 && get32(h) <= CACHE_BATCH_MAX)) && get16(h + 4) >= 1 && rl >= kRecMin &&
               rl <= kRecMax && typed_length(h + 6 + BUFFER_ENTRY_HEAD_LEN, BUFFER_REC_HEAD_LEN + 2) == rl;
    }

    // Where what is still to deliver begins in the first block of a chain
    // whose first batch begins at `lead`: after the last run of zeros before
    // it that a delivered batch's end leaves (kDeliveredTail of them, or
    // from the block's first byte), else at the block's first byte.
    int64 DataStart(const std::vector<int32>& chain, int64 lead)
    {
        std::vector<uint8> b(static_cast<size_t>(lead));
        if (lead <= 0 || !Read(chain, 0, b.data(), static_cast<int32>(lead)))
            return std::max<int64>(lead, 0);
        int64 best = 0, run = 0;
        for (int64 i = 0; i < lead; ++i) {
            if (b[static_cast<size_t>(i)] == 0) {
                ++run;
                continue;
            }
            if (run >= kDeliveredTail || run == i)
                best = i;
            run = 0;
        }
        if (run >= kDeliveredTail || run == lead)
            return lead;
        // A length's low bytes may be zeros.
        for (int64 q = std::max<int64>(0, best - 3); q < best; ++q)
            if (Plausible(chain, q) && !Plausible(chain, best))
                return q;
        return best;
    }

    // Whether the records a block holds before its first batch, begun at
    // `from`, are all in `held` (at least one).
    bool PhaseHeld(const Block& k, int32 from, const std::unordered_set<uint64>& held)
    {
        if (!Load(k.no))
            return false;
        const uint8* d = buf.data();
        const int64 stop = k.lead >= 0 ? k.lead : pay;
        int64 p = from, n = 0;
        for (; p + BUFFER_ENTRY_HEAD_LEN <= stop; ++n) {
            const int32 rl = get16(d + p + 4);
            if (rl < kRecMin || rl > kRecMax || p + BUFFER_ENTRY_HEAD_LEN + rl > stop)
                break;
            if (held.count(hash_bytes(d + p, static_cast<size_t>(BUFFER_ENTRY_HEAD_LEN + rl))) == 0)
                return false;
            p += BUFFER_ENTRY_HEAD_LEN + rl;
        }
        return n > 0;
    }

    // The records that lie whole in a block, each as a hash of its bytes:
    // those before its first batch (the end of one begun before it), then
    // its batches'; or, where none begins, its records from where they run
    // (the first way they may; `beforeBatches` false: its batches' alone);
    // none past `upTo` where given.
    void RecordsIn(const Block& k, const std::function<void(uint64)>& fn, bool beforeBatches = true, int64 upTo = -1)
    {
        if (!Load(k.no))
            return;
        const uint8* d = buf.data();
        const int64 P = upTo >= 0 && upTo < pay ? upTo : pay;
        auto entries = [&](int64 p, int64 count, int64 stop) {
            for (int64 i = 0; (count < 0 || i < count) && p + BUFFER_ENTRY_HEAD_LEN <= stop; ++i) {
                const int32 rl = get16(d + p + 4);
                if (rl < kRecMin || rl > kRecMax || p + BUFFER_ENTRY_HEAD_LEN + rl > stop)
                    return;
                fn(hash_bytes(d + p, static_cast<size_t>(BUFFER_ENTRY_HEAD_LEN + rl)));
                p += BUFFER_ENTRY_HEAD_LEN + rl;
            }
        };
        if (!k.phases.empty() && beforeBatches)
            entries(k.phases.front(), -1, k.lead >= 0 ? std::min<int64>(k.lead, P) : P);
        for (int64 p = k.lead; p >= 0 && p + 6 <= P;) {
            const int64 len = get32(d + p), cnt = get16(d + p + 4);
            if (len < 2 || len > CACHE_BATCH_MAX || cnt < 1)
                return;
            entries(p + 6, cnt, std::min(P, p + 4 + len));
            p += 4 + len;
        }
    }

    // A rebuilt chain: its blocks, where reading and writing go on, what
    // it gives up and delivers on doubt, and the joins of unknown order.
    struct Built {
        std::vector<int32> chain;
        int64 read = 0, write = 0;
        std::vector<int32> dropped;  // blocks before its first batch: nothing readable
        std::vector<int64> unknown;  // positions of the first batch after a join of unknown order
        std::vector<std::pair<int64, int64>> doubt;
        std::vector<std::pair<int64, int64>> gaps;  // between two runs: given up, so no batch reads across
        int32 strands = 0;
        bool cutShort = false;  // its data ends in a batch that runs on into nothing
    };

    // A batch at q whose last bytes are zeros from the start of a sector on,
    // and nothing written after it up to `end`: a park whose write a stop
    // tore (the sector never written) reads so. (Its collector still holds
    // it.) The sector is the one that holds the batch's last byte; the
    // bytes before it may be zeros too. (A batch that others follow was no
    // park a stop cut short: the next park would have begun where it did.)
    static bool TornAtSector(DataStream& ds, int64 q, int64 end)
    {
        constexpr int64 kSector = 512;
        uint8 lb[4];
        if (!ds.Read(q, lb, 4))
            return false;
        const int64 e = q + 4 + get32(lb);
        const int64 from = std::max(q + 6, e - 4096);
        std::vector<uint8> tail(static_cast<size_t>(std::max<int64>(0, e - from)));
        if (tail.empty() || !ds.Read(from, tail.data(), static_cast<int32>(tail.size())) || tail.back() != 0)
            return false;
        int64 z = e;
        while (z > from && tail[static_cast<size_t>(z - 1 - from)] == 0)
            --z;
        // A sector's first byte among the zeros: its file position, byte by
        // byte back from the batch's end (a batch may cross blocks).
        for (int64 p = e - 1; p >= z && p > from; --p) {
            std::vector<std::pair<int64, int32>> at;
            ds.Spans(p, p + 1, &at);
            if (at.empty())
                return false;
            if (at.front().first % kSector == 0)
                return RecordsRunTo(ds, q, z, e) && ds.FirstWritten(e, end) < 0;
        }
        return false;
    }

    // Whether the records of the batch at q, its length ending at e, run
    // soundly up to z, where its bytes turn to zeros: each record whose
    // entry head lies before z has a record's length, and none runs past
    // e. (A tear leaves what lies before its zeros as it was written.)
    static bool RecordsRunTo(DataStream& ds, int64 q, int64 z, int64 e)
    {
        int64 p = q + 6;
        while (p + BUFFER_ENTRY_HEAD_LEN <= z) {
            uint8 h[BUFFER_ENTRY_HEAD_LEN];
            if (!ds.Read(p, h, BUFFER_ENTRY_HEAD_LEN))
                return false;
            const int32 rl = get16(h + 4);
            if (rl < kRecMin || rl > kRecMax)
                return false;
            p += BUFFER_ENTRY_HEAD_LEN + rl;
        }
        return p <= e;
    }

    // Whether a block's data ends where a record's tail and write offset
    // say: a record is saved after its park's bytes, so that park was whole,
    // whatever its last bytes read as (a value's high bytes are zeros). Its
    // tail is the block its tail field names, or where the links from its
    // head end (a tail's link reads -1), or any block whose link reads so
    // where its tail field names none.
    bool SavedEnd(const Block& k) const { return k.end == kEnds && SavedEndAt(k, k.endAt, k.endAt); }

    // Whether block k is a record's tail: the block its tail field names, or
    // where the links from its head end (a tail's link reads -1).
    static bool TailOf(const Rec& r, const Block& k)
    {
        return r.s->nTailNo == k.no || (k.link == -1 && !r.chain.empty() && r.chain.back() == k.no);
    }

    // Whether a record whose tail is block k (as SavedEnd tells it) says its
    // data ends in k within [from, to].
    bool SavedEndAt(const Block& k, int64 from, int64 to) const
    {
        for (const Rec& r : recs) {
            // (A record whose tail names no block still tells its write
            // offset, in a block whose link reads as a tail's.)
            const bool noTail = r.s->nTailNo < 1 || r.s->nTailNo >= n;
            const bool tail = TailOf(r, k) || (k.link == -1 && noTail);
            const int64 end = static_cast<int64>(r.s->nWriteOffset) - 4;
            if (tail && end >= from && end <= to)
                return true;
        }
        return false;
    }

    // In a file an earlier build wrote, where a record says its data ends
    // in a run's last block, that block the record's tail (TailOf): its
    // write offset, where a batch of the run ends before the data does (-1:
    // none such).
    // That build never zeroes what it delivered, so past its write offset
    // lie the bytes of the block's earlier use, not batches of this chain.
    // Where the data ends whole past it (not `cut`), only where no batch
    // begins at the write offset: a sound one there may be what a damaged
    // offset left out, and comes on doubt.
    int64 EarlierSavedEnd(const Block& last, const std::vector<int32>& nos, int64 read, int64 write, bool cut)
    {
        if (cf.m_nFileMark != kMarkEarlier)
            return -1;
        const int64 base = static_cast<int64>(nos.size() - 1) * pay;
        DataStream ds(cf, nos, 0, static_cast<int64>(nos.size()) * pay);
        for (const Rec& r : recs) {
            const int64 w = base + static_cast<int64>(r.s->nWriteOffset) - 4;
            if (Marked(r.s) || !TailOf(r, last) || last.lead < 0 || w <= read || w >= write || w < base ||
                (!cut && ds.Sound(w, true)))
                continue;
            int32 len = 0;
            for (int64 q = base + last.lead; q <= w; q += 4 + len)
                if (q == w)
                    return w;
                else if (!ds.Sound(q, true, &len))
                    break;
        }
        return -1;
    }

    // What a run of joined blocks (indexes) holds to deliver: from the block
    // of its first batch (or of the damaged batch before it) at `read`, to
    // the block where its last whole batch ends at `write` (positions of
    // those blocks). False when it holds no whole batch. Where its data
    // ends in a batch that runs on into nothing (a park cut short, or its
    // rest lost), or in a last batch whose records are not all as the
    // collectors write them or that zeros end from a record's head or its
    // last value's first byte on (a park a stop tore), that batch is no
    // data. (Zeros only in a value's last bytes are what a small value
    // reads as: where no record tells the park cut short, it is whole.)
    bool Extent(const std::vector<int32>& st, size_t* from, size_t* to, int64* read, int64* write, bool* cut)
    {
        size_t first = 0;
        while (first < st.size() && blocks[static_cast<size_t>(st[first])].lead < 0)
            ++first;
        if (first == st.size())
            return false;
        std::vector<int32> nos;
        for (size_t k = first; k < st.size(); ++k)
            nos.push_back(blocks[static_cast<size_t>(st[k])].no);
        // Reading begins at its first batch, or before it where what lies
        // there is no delivered batch: a damaged batch (the salvage mends
        // its length, or passes it over with a copy). Not where the data of
        // the blocks before it, in which no batch begins, runs on there: that
        // is the rest of a batch whose beginning is gone (given up with them).
        const bool runsIn = first > 0 && blocks[static_cast<size_t>(st[first - 1])].end == kCrosses;
        *read = runsIn ? blocks[static_cast<size_t>(st[first])].lead
                       : DataStart(nos, blocks[static_cast<size_t>(st[first])].lead);
        const Block& last = blocks[static_cast<size_t>(st.back())];
        *write = static_cast<int64>(nos.size() - 1) * pay + last.endAt;
        *cut = false;
        // (A batch running past the blocks before it that ends with the
        // last one's last byte is whole.)
        const bool endsWithIt = last.end == kCrosses && last.left == 0;
        if (endsWithIt)
            *write = static_cast<int64>(nos.size()) * pay;
        if (last.end == kCrosses && !endsWithIt) {
            *cut = true;
            *write = CutBack(st, first, nos, *read);
        }
        const int64 lastBatch = *cut ? -1 : LastBatch(st, first, nos.size(), endsWithIt);
        if (lastBatch >= *read && !SavedEnd(last)) {
            DataStream ds(cf, nos, 0, static_cast<int64>(nos.size()) * pay);
            // (One whose length ends before the data does is not the last:
            // what follows it, its length damaged, is the salvage's.)
            uint8 lb[4];
            const bool isLast = ds.Read(lastBatch, lb, 4) && lastBatch + 4 + static_cast<int64>(get32(lb)) >= *write;
            if (isLast && (!ds.Typed(lastBatch) || Torn(ds, lastBatch, ds.end))) {
                *write = lastBatch;
                *cut = true;
            }
        }
        const int64 saved = EarlierSavedEnd(last, nos, *read, *write, *cut);
        if (saved >= 0) {
            *write = saved;
            *cut = false;
        }
        if (*write <= *read)
            return false;
        *from = first + static_cast<size_t>(*read / pay);
        *to = first + static_cast<size_t>((*write - 1) / pay);
        *read -= static_cast<int64>(*from - first) * pay;
        *write -= static_cast<int64>(*from - first) * pay;
        return true;
    }

    // Where a run (st, its blocks from `first` on, numbered nos) whose
    // data ends in a batch running on into nothing is cut back to: where
    // that batch begins, or, where bytes that are no batch come first (a
    // damaged batch, or in the last block records with no batch's head
    // running on), the end of the last sound batch before them (those are
    // whole). Where neither is found (a block in the run reads as its data
    // ending: zeros a torn write left inside a batch), the end of the sound
    // batches from `read` on: those are whole too; `read` where those may
    // be what an earlier build delivered.
    int64 CutBack(const std::vector<int32>& st, size_t first, const std::vector<int32>& nos, int64 read)
    {
        const size_t count = nos.size();
        for (size_t k = count; k-- > 0;) {
            const Block& b = blocks[static_cast<size_t>(st[first + k])];
            if (b.end == kCrosses && b.crossBatch)
                return static_cast<int64>(k) * pay + b.endAt;
            if (b.end == kGarbled ||
                (b.end == kCrosses && b.lead >= 0 && k + 1 == count && LinkAllows(st, first, k))) {
                // (The length of a whole batch in the block, walked already;
                // where none is, in the last block, the batch before ends
                // where the block's first would begin, unless the block
                // before's link says its chain does not go on there.)
                uint8 len[4];
                if (b.lastStart >= 0 && ReadRaw(cf.BlockOffset(b.no) + 4 + b.lastStart, len, 4))
                    return static_cast<int64>(k) * pay + b.lastStart + 4 + get32(len);
                if (b.end == kCrosses)
                    return static_cast<int64>(k) * pay + b.lead;
            }
            if (b.end != kCrosses)
                break;
        }
        // (What follows them is given up: a copy aside holds it. Not where
        // freed blocks may hold what an earlier build delivered: the whole
        // run is given up.)
        if (!FreedReadAsZeros())
            return read;
        DataStream ds(cf, nos, 0, static_cast<int64>(count) * pay);
        int64 q = read;
        for (int32 len = 0; ds.Sound(q, true, &len);)
            q += 4 + len;
        return q;
    }

    // Whether the k-th block of a run (st from `first`) is its first, or the
    // block before it links to it or to no block of the file (a damaged
    // link): not where that link says the chain ends there or goes on in
    // another block (records lining up alone joined them).
    bool LinkAllows(const std::vector<int32>& st, size_t first, size_t k) const
    {
        if (k == 0)
            return true;
        const int32 link = blocks[static_cast<size_t>(st[first + k - 1])].link;
        return link == blocks[static_cast<size_t>(st[first + k])].no || link < -1 || link >= fb.nTotalBlockNum;
    }

    // A run's last batch (st, its blocks from `first` on, `count` of them,
    // its data ending whole): in the last block, or the one crossing into
    // it from the last block where a batch begins; -1 where none is told.
    int64 LastBatch(const std::vector<int32>& st, size_t first, size_t count, bool endsWithIt) const
    {
        const Block& last = blocks[static_cast<size_t>(st[first + count - 1])];
        if (last.lastStart >= 0 && last.end == kEnds)
            return static_cast<int64>(count - 1) * pay + last.lastStart;
        if (last.end != kEnds && !endsWithIt)
            return -1;
        for (size_t k = count - 1; k-- > 0;) {
            const Block& b = blocks[static_cast<size_t>(st[first + k])];
            if (b.end != kCrosses)
                break;
            if (b.crossBatch)
                return static_cast<int64>(k) * pay + b.endAt;
        }
        return -1;
    }

    // The chain of a record from its runs (block indexes, in order), as the
    // data tells: each run from its first batch to its last whole one, one
    // after the other; blocks outside that are given up (a copy aside holds
    // them). Between two runs the order is not known, and what lies between
    // their batches stays for the salvage. `doubtAll`: nothing in it is
    // known undelivered.
    // The records the last block of records holds, as its count says (0
    // where the records were lost with block 0); -1 where the count cannot
    // be read or is out of range.
    int32 LastBlockRecords()
    {
        if (cf.m_bRecordsLost)
            return 0;
        uint8 c[4];
        if (!ReadRaw(cf.BlockOffset(fb.nSrvInfoTailNo) + 8, c, 4))
            return -1;
        const int32 n = get32(c);
        return n >= 0 && n <= cf.MaxSrvPerBlock() ? n : -1;
    }

    // Runs a link ties: where a run's last block links to another run's
    // first, both are one chain's pieces, whatever the data says of the
    // join. Gives each run its group (the index of one run of it). Only in
    // a file this build keeps alone: an earlier build's freed blocks keep
    // their old links.
    std::vector<int32> TiedRuns(const std::vector<std::vector<int32>>& strands, const std::vector<int32>& strandOf) const
    {
        std::vector<int32> group(strands.size());
        std::iota(group.begin(), group.end(), 0);
        auto root = [&](int32 x) {
            while (group[static_cast<size_t>(x)] != x)
                x = group[static_cast<size_t>(x)] = group[static_cast<size_t>(group[static_cast<size_t>(x)])];
            return x;
        };
        for (size_t sid = 0; sid < strands.size() && cf.OwnFileAlone(); ++sid) {
            if (strands[sid].empty())
                continue;
            const auto it = index.find(blocks[static_cast<size_t>(strands[sid].back())].link);
            const int32 to = it == index.end() ? -1 : strandOf[static_cast<size_t>(it->second)];
            if (to >= 0 && to != static_cast<int32>(sid) && strands[static_cast<size_t>(to)].front() == it->second)
                group[static_cast<size_t>(root(to))] = root(static_cast<int32>(sid));
        }
        for (size_t sid = 0; sid < strands.size(); ++sid)
            group[sid] = root(static_cast<int32>(sid));
        return group;
    }

    Built Assemble(const std::vector<std::vector<int32>>& strands, bool doubtAll,
                   const std::vector<uint8>& doubtOf = {})
    {
        Built out;
        for (size_t si = 0; si < strands.size(); ++si) {
            const auto& st = strands[si];
            size_t from = 0, to = 0;
            int64 read = 0, write = 0;
            bool cut = false;
            if (st.empty() || !Extent(st, &from, &to, &read, &write, &cut)) {
                for (int32 i : st)
                    out.dropped.push_back(blocks[static_cast<size_t>(i)].no);
                continue;
            }
            for (size_t k = 0; k < st.size(); ++k)
                if (k < from || k > to)
                    out.dropped.push_back(blocks[static_cast<size_t>(st[k])].no);
            const int64 base = static_cast<int64>(out.chain.size()) * pay;
            if (out.strands++ == 0) {
                out.read = base + read;
            } else {
                out.unknown.push_back(base + std::max<int64>(read, blocks[static_cast<size_t>(st[from])].lead));
                // What lies between the runs' batches is none: a batch that
                // ran on into nothing, or what comes before a run's first.
                out.gaps.push_back({out.write, base + read});
            }
            for (size_t k = from; k <= to; ++k) {
                if (k > from && blocks[static_cast<size_t>(st[k])].unknown)
                    out.unknown.push_back(static_cast<int64>(out.chain.size() - 1) * pay +
                                          blocks[static_cast<size_t>(st[k - 1])].endAt);
                out.chain.push_back(blocks[static_cast<size_t>(st[k])].no);
            }
            out.write = base + write;
            out.cutShort = cut;
            if (!doubtAll && si < doubtOf.size() && doubtOf[si] != 0)
                out.doubt.push_back({base + read, base + write});
        }
        if (doubtAll && !out.chain.empty())
            out.doubt.push_back({out.read, out.write});
        return out;
    }

    // A sound chain's blocks a copy of its batches may repeat: from the
    // read offset's on, two of them or as many as the longest batch takes.
    std::pair<size_t, size_t> NearHead(const Rec& r) const
    {
        const size_t from = static_cast<size_t>(r.read / pay);
        const size_t count = static_cast<size_t>((CACHE_BATCH_MAX + pay - 1) / pay + 1);
        return {from, std::min(r.chain.size(), from + std::max<size_t>(count, 2))};
    }

    // The batches chains hold near their heads, each as its records'
    // hashes: a rebuilt chain's as its runs are given out, the sound ones'
    // read the first time a run holds a record no chain does.
    struct ChainBatches {
        bool read = false;
        std::vector<std::vector<uint64>> batches;
        std::unordered_map<uint64, size_t> of;  // a record: its batch
        void Add(const std::vector<uint64>& hs)
        {
            for (uint64 h : hs)
                of.emplace(h, batches.size());
            batches.push_back(hs);
        }
    };
    void ReadChainBatches(ChainBatches& cb)
    {
        cb.read = true;
        for (const Rec& r : recs) {
            if (r.why != nullptr || r.emptied)
                continue;
            const auto [from, to] = NearHead(r);
            if (from < to)
                ChainRecords(r, from, to, [&](const std::vector<uint64>& hs) { cb.Add(hs); });
        }
    }

    // The records of a run's last batch where a write a stop tore it: the
    // run's data ends with it, it ends in zeros, and a record's type in it
    // reads as none (zeros from the tear on).
    std::unordered_set<uint64> TornLast(const std::vector<int32>& st)
    {
        std::unordered_set<uint64> out;
        std::vector<int32> nos;
        int64 p = -1;
        for (size_t i = 0; i < st.size(); ++i) {
            const Block& k = blocks[static_cast<size_t>(st[i])];
            nos.push_back(k.no);
            if (p < 0 && k.lead >= 0)
                p = static_cast<int64>(i) * pay + k.lead;
        }
        const int64 end = static_cast<int64>(nos.size()) * pay;
        if (p < 0)
            return out;
        DataStream ds(cf, nos, 0, end);
        int64 last = -1;
        int32 len = 0, lastLen = 0;
        while (p < end && ds.Sound(p, false, &len)) {
            last = p;
            lastLen = len;
            p += 4 + len;
        }
        uint8 z[4] = {};
        if (last < 0 || ds.Typed(last) || !ds.Read(p - 4, z, 4) || get32(z) != 0 ||
            (p + 4 <= end && (!ds.Read(p, z, 4) || get32(z) != 0)))
            return out;
        Records(nos, last, 1, [&](const std::vector<uint64>& hs) { out.insert(hs.begin(), hs.end()); },
                last + 4 + lastLen);
        return out;
    }

    // Whether a run no record names copies what sound chains hold (what a
    // partial delivery cut short leaves): every record it holds is `held`
    // (a block whose records may begin in more than one way, in one of
    // them), or, a superseded version, each it holds that none does lies in
    // a batch holding every record of the chain's batch it shares one with
    // (the replace kept that batch's rest; what it alone held was delivered).
    // (`torn`: the records of the run's last batch where a write a stop
    // tore it, TornLast: what the cut operation left, held or not.)
    enum { kNoCopy, kCopyOf, kSuperseded };
    int CopyOfChains(const std::vector<int32>& st, const std::unordered_set<uint64>& held, ChainBatches& cb)
    {
        std::unordered_set<uint64> torn;
        bool tornRead = false;  // (read at the first record not held)
        const auto isHeld = [&](uint64 h) {
            if (held.count(h) != 0)
                return true;
            if (!tornRead) {
                torn = TornLast(st);
                tornRead = true;
            }
            return torn.count(h) != 0;
        };
        bool any = false, notHeld = false;
        // What a superseded version may hold that no chain does: the
        // records of its first batches that hold a chain's batch whole.
        // Read at the first record not held; one outside them ends the look
        // (the run's records are never all kept).
        std::unordered_set<uint64> replaced;
        for (int32 i : st) {
            const Block& k = blocks[static_cast<size_t>(i)];
            std::vector<uint64> first;
            RecordsIn(k, [&](uint64 h) { first.push_back(h); });
            any = any || !first.empty();
            bool all = std::all_of(first.begin(), first.end(), isHeld);
            if (!all && k.phases.size() > 1) {
                // Its batches' records held, those before them in another
                // way (each way given up at its first record not held).
                bool batches = true;
                RecordsIn(k, [&](uint64 h) { batches = batches && isHeld(h); }, false);
                for (size_t ph = 1; ph < k.phases.size() && batches && !all; ++ph)
                    all = PhaseHeld(k, k.phases[ph], held);
            }
            if (all)
                continue;
            for (uint64 h : first) {
                if (isHeld(h))
                    continue;
                if (!notHeld) {
                    notHeld = true;
                    if (!cb.read)
                        ReadChainBatches(cb);
                    Batches(st, 2 * pay + CACHE_BATCH_MAX, [&](const std::vector<uint64>& hs) {
                        size_t of = cb.batches.size();
                        for (uint64 x : hs) {
                            const auto it = cb.of.find(x);
                            if (it != cb.of.end()) {
                                of = it->second;
                                break;
                            }
                        }
                        if (of == cb.batches.size())
                            return;
                        const std::unordered_set<uint64> mine(hs.begin(), hs.end());
                        for (uint64 x : cb.batches[of])
                            if (mine.count(x) == 0)
                                return;
                        replaced.insert(hs.begin(), hs.end());
                    });
                }
                if (replaced.count(h) == 0)
                    return kNoCopy;
            }
        }
        if (!any)
            return kNoCopy;
        return notHeld ? kSuperseded : kCopyOf;
    }

    // Step 2, where the check found what it cannot mend alone. `free`: the
    // blocks found holding nothing.
    int32 Rebuild(std::vector<int32>& free)
    {
        int32 rc = Census(&free);
        if (rc != 0)
            return rc;
        // A record past a block's count that names blocks holding data is a
        // record the count left out (a stop never lowers it below one).
        if (first) {
            std::vector<int32> holding;
            for (const Block& k : blocks)
                holding.push_back(k.no);
            if ((rc = cf.RestoreUncountedRecords(holding)) != 0)
                return rc;
        }
        Join();
        EndInZeros(free);

        // Runs of joined blocks, from those nothing leads into; a loop is
        // entered at its lowest block.
        std::vector<std::vector<int32>> strands;
        std::vector<int32> strandOf(blocks.size(), -1);
        auto follow = [&](int32 start) {
            std::vector<int32> st;
            const int32 sid = static_cast<int32>(strands.size());
            for (int32 i = start; i >= 0 && strandOf[static_cast<size_t>(i)] < 0 &&
                                  blocks[static_cast<size_t>(i)].soundHead < 0;
                 i = blocks[static_cast<size_t>(i)].next) {
                strandOf[static_cast<size_t>(i)] = sid;
                st.push_back(i);
            }
            strands.push_back(std::move(st));
        };
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].prev < 0 && blocks[i].soundHead < 0)
                follow(static_cast<int32>(i));
        for (size_t i = 0; i < blocks.size(); ++i)
            if (strandOf[i] < 0 && blocks[i].soundHead < 0) {
                const int32 p = blocks[i].prev;
                if (p >= 0 && blocks[static_cast<size_t>(p)].next == static_cast<int32>(i))
                    blocks[static_cast<size_t>(p)].next = -1;
                blocks[i].prev = -1;
                follow(static_cast<int32>(i));
            }

        // Whose each run is: the sound chain it leads into (its data comes
        // before that chain's), else the broken record that names one of its
        // blocks, else (unless it copies what a chain holds) the one broken
        // record, else a record of its own. own[recs.size()] is what is
        // given up; each record of its own comes after it.
        std::vector<int32> owner(strands.size(), -1), into(strands.size(), -1);
        std::vector<std::vector<int32>> own(recs.size() + 1);
        std::vector<int32> tailOf(recs.size(), -1);  // the run of a record's recorded tail: its last
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            const int32 nx = blocks[static_cast<size_t>(strands[sid].back())].next;
            if (nx >= 0 && blocks[static_cast<size_t>(nx)].soundHead >= 0)
                into[sid] = blocks[static_cast<size_t>(nx)].soundHead;
        }
        int32 broken = 0, theBroken = -1;
        struct Claim {
            int32 rec;
            bool tail;  // its tail names the run (which then comes last)
        };
        std::vector<std::vector<Claim>> claims(strands.size());
        for (size_t ri = 0; ri < recs.size(); ++ri) {
            const Rec& r = recs[ri];
            if (r.why == nullptr)
                continue;
            ++broken;
            theBroken = static_cast<int32>(ri);
            // Its head's run first, its tail's last: a field where the data
            // agrees with it (a batch begins at the read offset in the head
            // block, the data ends at the write offset in the tail block);
            // one it does not may be damaged into another server's blocks.
            auto found = [&](int32 no) -> const Block* {
                const auto it = index.find(no);
                return it == index.end() ? nullptr : &blocks[static_cast<size_t>(it->second)];
            };
            const Block* H = found(r.s->nHeadNo);
            const Block* T = found(r.s->nTailNo);
            const int64 read = static_cast<int64>(r.s->nReadOffset) - 4, write = static_cast<int64>(r.s->nWriteOffset) - 4;
            // (A read offset at a block's first byte, where every fresh
            // block's batch begins, says little: there the links from the
            // head reach the tail, or the count allows a tail apart.)
            const bool reachesTail = std::find(r.chain.begin(), r.chain.end(), r.s->nTailNo) != r.chain.end();
            const bool apart = r.s->nHeadNo == r.s->nTailNo || r.s->nBlockNumUsed != 1;
            const bool headAgrees = H != nullptr && read >= 0 && read < pay && (read > 0 || reachesTail || apart) &&
                                    (H->lead == read || Plausible({H->no}, read));
            const bool tailAgrees = T != nullptr && T->endAt == write && (T->end == kEnds || T->crossBatch);
            // The blocks its links reach from the head are its own where they
            // reach its tail; else a damaged link may have led them into
            // another server's.
            std::vector<int32> hints;
            if (headAgrees) {
                hints.push_back(r.s->nHeadNo);
                if (tailAgrees && std::find(r.chain.begin(), r.chain.end(), r.s->nTailNo) != r.chain.end())
                    hints.insert(hints.end(), r.chain.begin(), r.chain.end());
            }
            hints.push_back(tailAgrees ? r.s->nTailNo : -1);
            for (size_t h = 0; h < hints.size(); ++h) {
                const auto it = index.find(hints[h]);
                if (it == index.end() || blocks[static_cast<size_t>(it->second)].soundHead >= 0)
                    continue;
                const int32 sid = strandOf[static_cast<size_t>(it->second)];
                if (sid < 0 || into[static_cast<size_t>(sid)] >= 0)
                    continue;
                std::vector<Claim>& cs = claims[static_cast<size_t>(sid)];
                if (std::none_of(cs.begin(), cs.end(), [&](const Claim& c) { return c.rec == static_cast<int32>(ri); }))
                    cs.push_back(Claim{static_cast<int32>(ri), h + 1 == hints.size()});
            }
        }
        // A run one record names is its own. One several name: the one that
        // names no other run, where one alone is left so; else the data
        // cannot tell whose it is: the first of them, logged.
        std::vector<uint8> hasRun(recs.size(), 0);
        auto give = [&](size_t sid, const Claim& c) {
            owner[sid] = c.rec;
            hasRun[static_cast<size_t>(c.rec)] = 1;
            if (c.tail)
                tailOf[static_cast<size_t>(c.rec)] = static_cast<int32>(sid);
            else
                own[static_cast<size_t>(c.rec)].push_back(static_cast<int32>(sid));
        };
        for (size_t sid = 0; sid < strands.size(); ++sid)
            if (claims[sid].size() == 1)
                give(sid, claims[sid].front());
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            if (claims[sid].size() < 2)
                continue;
            std::vector<Claim> left;
            for (const Claim& c : claims[sid])
                if (!hasRun[static_cast<size_t>(c.rec)])
                    left.push_back(c);
            if (left.size() == 1) {
                give(sid, left.front());
                continue;
            }
            const Claim& c = left.empty() ? claims[sid].front() : left.front();
            const SrvInfo* a = recs[static_cast<size_t>(c.rec)].s;
            QDB_LOG(cf.m_cat, LL_WARN, QDB_ERR_BAD_BASE_INFO,
                    "the blocks from block %d on are named by %zu records: given to srv %u:%u, which the data cannot "
                    "tell",
                    blocks[static_cast<size_t>(strands[sid].front())].no, claims[sid].size(), a->nIP, a->nPort);
            give(sid, c);
        }
        // A run no record names that copies what chains hold near their
        // heads (CopyOfChains) is freed: the chain delivers it.
        std::unordered_set<uint64> held, delivers, setAside;
        superseded.assign(strands.size(), 0);
        std::unordered_map<uint64, int32> heldBy;  // by a sound chain: its record
        ChainBatches near;
        auto hold = [&](const std::vector<uint64>& hs) { held.insert(hs.begin(), hs.end()); };
        for (size_t ri = 0; ri < recs.size(); ++ri) {
            const Rec& r = recs[ri];
            if (r.why == nullptr && !r.emptied) {
                // The records whole in each of its blocks near its head, and
                // those of its sound batches from the read offset on, across
                // block ends too (a copy's blocks end elsewhere).
                const auto [from, to] = NearHead(r);
                for (size_t b = from; b < to; ++b) {
                    Block k;
                    k.no = r.chain[b];
                    if (!Load(k.no))
                        break;
                    Scan(k);
                    RecordsIn(k, [&](uint64 h) { held.insert(h); });
                    // A version of its batches holds what lies between its
                    // offsets: before the read offset was delivered, past the
                    // write offset nothing of its was written (an earlier
                    // build leaves old bytes there, maybe another server's,
                    // the block freed and taken again).
                    const int64 at = static_cast<int64>(b) * pay;
                    const bool head = b == from && !r.noBatchAtRead;
                    if (head)
                        k.lead = r.read - at;
                    RecordsIn(k, [&](uint64 h) { heldBy.emplace(h, static_cast<int32>(ri)); }, !head,
                              std::max<int64>(0, r.write - at));
                }
                if (from < to) {
                    ChainRecords(r, from, to, [&](const std::vector<uint64>& hs) {
                        held.insert(hs.begin(), hs.end());
                        delivers.insert(hs.begin(), hs.end());
                    });
                    SetAsideRecords(r, from, to, [&](uint64 h) { setAside.insert(h); });
                }
            } else {
                // A rebuilt chain: the batches its runs begin with (its
                // tail's run is its head's too where the head tells none),
                // as a sound chain's near its head.
                auto holdBatch = [&](const std::vector<uint64>& hs) {
                    hold(hs);
                    near.Add(hs);
                };
                for (int32 sid : own[ri])
                    Batches(strands[static_cast<size_t>(sid)], 2 * pay + CACHE_BATCH_MAX, holdBatch);
                if (tailOf[ri] >= 0)
                    Batches(strands[static_cast<size_t>(tailOf[ri])], 2 * pay + CACHE_BATCH_MAX, holdBatch);
            }
        }
        // (Not what a chain holds only in a batch its salvage sets aside:
        // a copy of that delivers it.)
        for (uint64 h : setAside)
            if (delivers.count(h) == 0)
                held.erase(h);
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            if (owner[sid] >= 0 || into[sid] >= 0 || held.empty())
                continue;
            const int copy = CopyOfChains(strands[sid], held, near);
            if (copy != kNoCopy) {
                owner[sid] = kCopy;
                superseded[sid] = copy == kSuperseded ? 1 : 0;
            }
        }
        // One no record names that shares a batch with a sound chain, but
        // holds what it does not (the chain's version damaged): a partial
        // delivery's copy too, that chain's, before its head, on doubt.
        std::vector<uint8> version(strands.size(), 0);
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            if (owner[sid] != -1 || into[sid] >= 0 || heldBy.empty())
                continue;
            int32 of = -1;
            Batches(strands[sid], 2 * pay + CACHE_BATCH_MAX, [&](const std::vector<uint64>& hs) {
                for (uint64 h : hs) {
                    const auto it = heldBy.find(h);
                    if (of < 0 && it != heldBy.end())
                        of = it->second;
                }
            });
            if (of >= 0) {
                into[sid] = of;
                version[sid] = 1;
            }
        }
        // A run no record names that holds nothing but the beginning of a
        // batch, from its first byte on, running on into nothing: a park a
        // stop cut short, taken from the free blocks (its collector sends
        // it again). Its bytes go, without a copy. Not where the batch ends
        // inside the run (a block after the first with a batch beginning
        // in it): that is a batch whole, whatever follows it.
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            if (owner[sid] != -1 || into[sid] >= 0)
                continue;
            const std::vector<int32>& st = strands[sid];
            bool prefix = blocks[static_cast<size_t>(st.front())].lead == 0 && blocks[static_cast<size_t>(st.front())].endAt == 0;
            for (size_t k = 0; k < st.size() && prefix; ++k)
                prefix = blocks[static_cast<size_t>(st[k])].end == kCrosses &&
                         blocks[static_cast<size_t>(st[k])].crossBatch == (k == 0) &&
                         (k == 0 || blocks[static_cast<size_t>(st[k])].lead < 0);
            if (prefix)
                owner[sid] = kCutPark;
        }
        // Runs no record names: the one broken record's, where there is one
        // (they come in the order of their blocks: blocks are taken from
        // the end of the file in that order); else each goes to a broken
        // record that names no block of its own and whose address is lost
        // (one a lost sector zeroed), then to a record of its own: one for
        // all where the file names one server at most (they are its: the
        // service keeps its batches under one record), else one per run
        // (runs no record names may be different servers') while they fit
        // in the last block of records, the rest to the last one made (a
        // file of many such runs takes no block for more records). Runs a
        // link joins (a run's last block names another's first) are one
        // chain's pieces, whatever the data says of the join: they share
        // one; but in a file an earlier build wrote or ran on, whose freed
        // blocks keep their old links, a link between runs tells nothing.
        // A record whose address holds is given only what it names: the
        // run may be another server's.
        std::vector<int32> hintless;
        for (size_t ri = 0; ri < recs.size(); ++ri)
            if (recs[ri].why != nullptr && own[ri].empty() && tailOf[ri] < 0 && recs[ri].s->nIP == 0 &&
                recs[ri].s->nPort == 0)
                hintless.push_back(static_cast<int32>(ri));
        // (Blocks an operation a stop cut short took from the free ones hold
        // what any server may have parked: the one broken record is given
        // none of them, nor anything where its offsets say it held nothing.)
        // (Where the file names other servers, counted or not, a run no
        // record names may be any one's.)
        const bool alone = cf.AddressedRecords() <= 1;
        // (Nor where a record read as emptied: damage to those fields leaves
        // its blocks named by none, and they may be its server's.)
        const bool anEmptied = cf.m_bEmptiedRecords;
        const bool heldNothing =
            theBroken >= 0 && (recs[static_cast<size_t>(theBroken)].s->nReadOffset < 4 ||
                               recs[static_cast<size_t>(theBroken)].s->nReadOffset ==
                                   recs[static_cast<size_t>(theBroken)].s->nWriteOffset);
        // (Or where it names blocks it lacks: its count is more than the
        // runs it names hold.)
        int64 lacks = 0;
        if (theBroken >= 0 && broken == 1) {
            lacks = recs[static_cast<size_t>(theBroken)].s->nBlockNumUsed;
            for (size_t sid = 0; sid < strands.size(); ++sid)
                if (owner[sid] == theBroken)
                    lacks -= static_cast<int64>(strands[sid].size());
        }
        size_t nextHintless = 0;
        size_t room = 1;
        const int32 inLast = LastBlockRecords();
        if (!alone && inLast >= 0 && inLast < cf.MaxSrvPerBlock())
            room = static_cast<size_t>(cf.MaxSrvPerBlock() - inLast);
        const std::vector<int32> tied = TiedRuns(strands, strandOf);
        std::vector<int32> recOfGroup(strands.size(), -1);
        std::vector<uint8> named(strands.size(), 1);
        for (size_t sid = 0; sid < strands.size(); ++sid)
            if (owner[sid] == -1 && into[sid] < 0) {
                named[sid] = 0;
                const bool loose = blocks[static_cast<size_t>(strands[sid].front())].loose;
                const bool fits = alone || lacks >= static_cast<int64>(strands[sid].size());
                const bool toBroken = broken == 1 && !loose && !heldNothing && fits && !anEmptied;
                if (toBroken)
                    lacks -= static_cast<int64>(strands[sid].size());
                int32& mine = recOfGroup[static_cast<size_t>(tied[sid])];
                if (!toBroken && nextHintless >= hintless.size() && mine < 0)
                    mine = own.size() < recs.size() + 1 + room ? static_cast<int32>(own.size())
                                                               : static_cast<int32>(own.size() - 1);
                const int32 to = toBroken                         ? theBroken
                                 : nextHintless < hintless.size() ? hintless[nextHintless++]
                                                                  : mine;
                if (static_cast<size_t>(to) == own.size())
                    own.emplace_back();
                owner[sid] = to;
                own[static_cast<size_t>(to)].push_back(static_cast<int32>(sid));
            }
        for (size_t ri = 0; ri < recs.size(); ++ri)
            if (tailOf[ri] >= 0)
                own[ri].push_back(tailOf[ri]);

        // What is delivered on doubt: data of a record an earlier build saved
        // last, and what no record names in a file not known to be this
        // build's alone, whichever record it is given (there, freed blocks
        // may hold what was delivered: a broken record takes such a run no
        // surer than a record of its own would). An earlier build that saved
        // a record (one emptied too) has run on the file, and a stop of it
        // between moving a head past a block and freeing the block leaves
        // what it delivered there, whatever the base information's mark says.
        const bool ownFile = cf.OwnFileAlone();
        std::vector<Built> built(own.size());
        bool damage = broken > 0 || own.size() > recs.size() + 1;
        // Runs that hold records of another run, or of a chain, are versions
        // of one batch (what a partial delivery cut short leaves), whichever
        // record each was given: which is the one still to deliver the data
        // cannot tell, so they go on doubt.
        std::vector<uint8> shared(strands.size(), 0);
        {
            std::vector<std::pair<uint64, uint32>> seen;  // a record, and a run that holds it
            size_t budget = 1 << 22;
            // (A run's first blocks and its last: a partial delivery's copy
            // ends with the batches after the one it replaced.)
            for (size_t ri = 0; ri < own.size(); ++ri) {
                if (ri < recs.size() && recs[ri].why == nullptr)
                    continue;
                for (int32 sid : own[ri]) {
                    const std::vector<int32>& st = strands[static_cast<size_t>(sid)];
                    for (size_t b = 0; b < st.size() && budget > 0; ++b)
                        if (b < 2 || b + 2 >= st.size())
                            RecordsIn(blocks[static_cast<size_t>(st[b])], [&](uint64 h) {
                                if (budget > 0) {
                                    seen.push_back({h, static_cast<uint32>(sid)});
                                    --budget;
                                }
                            });
                }
            }
            // Sorted by record: those several runs hold, or a chain.
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            for (size_t i = 0, j = 0; i < seen.size(); i = j) {
                while (j < seen.size() && seen[j].first == seen[i].first)
                    ++j;
                if (j - i > 1 || held.count(seen[i].first) != 0)
                    for (size_t x = i; x < j; ++x)
                        shared[seen[x].second] = 1;
            }
            // A run ending in a copy of a block's end, and the run of the
            // block it copies, wherever their shared records lie.
            for (size_t sid = 0; sid < strands.size(); ++sid) {
                if (strands[sid].empty())
                    continue;
                const Block& A = blocks[static_cast<size_t>(strands[sid].back())];
                const auto it = index.find(A.link);
                if (!A.copyEnd || it == index.end())
                    continue;
                shared[sid] = 1;
                const int32 twin = blocks[static_cast<size_t>(it->second)].prev;
                if (twin >= 0 && strandOf[static_cast<size_t>(twin)] >= 0)
                    shared[static_cast<size_t>(strandOf[static_cast<size_t>(twin)])] = 1;
            }
        }
        for (size_t ri = 0; ri < own.size(); ++ri) {
            if (ri < recs.size() && recs[ri].why == nullptr)
                continue;
            std::vector<std::vector<int32>> mine;
            std::vector<uint8> doubtOf;  // a version, or what no record names where freed blocks may hold old data
            for (int32 sid : own[ri]) {
                mine.push_back(strands[static_cast<size_t>(sid)]);
                doubtOf.push_back(shared[static_cast<size_t>(sid)] || (!named[static_cast<size_t>(sid)] && !ownFile));
            }
            const bool doubtAll = ri >= recs.size() ? !ownFile : !Marked(recs[ri].s) || Doubtful(recs[ri].s);
            built[ri] = Assemble(mine, doubtAll, doubtOf);
        }
        // Runs leading into a sound chain: its data before the head.
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            if (into[sid] < 0)
                continue;
            Rec& r = recs[static_cast<size_t>(into[sid])];
            const Built b = Assemble({strands[sid]}, !Marked(r.s) || Doubtful(r.s) || !ownFile || version[sid]);
            if (b.chain.empty()) {
                // Nothing readable before the head: given up.
                built[recs.size()].dropped.insert(built[recs.size()].dropped.end(), b.dropped.begin(), b.dropped.end());
                std::vector<int32> had = b.dropped;
                std::sort(had.begin(), had.end());
                for (int32 i : strands[sid])
                    if (!std::binary_search(had.begin(), had.end(), blocks[static_cast<size_t>(i)].no))
                        built[recs.size()].dropped.push_back(blocks[static_cast<size_t>(i)].no);
                damage = true;
                continue;
            }
            const int64 shift = static_cast<int64>(b.chain.size()) * pay;
            std::vector<int32> chain = b.chain;
            chain.insert(chain.end(), r.chain.begin(), r.chain.end());
            r.chain.swap(chain);
            r.write += shift;
            for (auto& d : r.doubt)
                d = {d.first + shift, d.second + shift};
            for (auto& z : r.zero)
                z = {z.first + shift, z.second + shift};
            r.doubt.insert(r.doubt.end(), b.doubt.begin(), b.doubt.end());
            for (auto& u : r.unknown)
                u += shift;
            if (version[sid])
                r.unknown.push_back(r.read + shift);  // its version, then the chain's
            r.read = b.read;
            r.mend = version[sid] ? "a copy of its batches a partial delivery cut short, delivered on doubt before them"
                                  : "blocks holding batches lead into its head";
            built[recs.size()].dropped.insert(built[recs.size()].dropped.end(), b.dropped.begin(), b.dropped.end());
            damage = true;
        }
        for (const Built& b : built)
            damage = damage || !b.dropped.empty();
        return Write(strands, owner, built, damage, free);
    }

    // The rebuild written: copied aside first where it gives up or changes
    // what may be undelivered, links next, then the records, then what is
    // given up zeroed and the free blocks returned. A start cut short
    // meanwhile finds the same damage, or less.
    int32 Write(const std::vector<std::vector<int32>>& strands, const std::vector<int32>& owner,
                std::vector<Built>& built, bool damage, std::vector<int32>& free)
    {
        int32 rc = 0;
        std::vector<int32> freed;
        std::vector<Span> spans;
        std::vector<std::pair<int32, int32>> links;
        auto linkChain = [&](const std::vector<int32>& chain, size_t upTo) {
            for (size_t i = 0; i + 1 < chain.size() && i < upTo; ++i) {
                int32 now = -1;
                if (cf.ReadLink(chain[i], &now) == 0 && now == chain[i + 1])
                    continue;
                links.push_back({chain[i], chain[i + 1]});
                Span sp{cf.BlockOffset(chain[i]), 4, std::vector<uint8>(4)};
                put32(sp.want.data(), chain[i + 1]);
                spans.push_back(sp);
            }
        };
        auto givenUp = [&](int64 at, int64 len) {
            if (len > 0)
                spans.push_back(Span{at, static_cast<int32>(len), {}, true});
        };
        // What each record will hold.
        std::vector<SrvInfo> out(built.size());
        int32 added = 0;  // new records placed so far
        for (size_t ri = 0; ri < built.size(); ++ri) {
            Built& b = built[ri];
            SrvInfo& o = out[ri];
            if (ri < recs.size()) {
                const SrvInfo* s = recs[ri].s;
                if (recs[ri].why == nullptr)
                    continue;
                o.nIsIPV4 = s->nIsIPV4;
                o.nIP = s->nIP;
                o.nPort = s->nPort;
                memcpy(o.szUser, s->szUser, sizeof o.szUser);
                memcpy(o.szPassWord, s->szPassWord, sizeof o.szPassWord);
                o.nBlockNo = s->nBlockNo;
                o.nOrderInBlock = s->nOrderInBlock;
            } else if (b.chain.empty()) {
                for (int32 d : b.dropped)
                    givenUp(cf.BlockOffset(d) + 4, pay);
                continue;
            }
            if (b.chain.empty() || b.read >= b.write) {
                set_empty(&o);
                for (int32 blk : b.chain)
                    b.dropped.push_back(blk);
                b.chain.clear();
            } else {
                linkChain(b.chain, b.chain.size());
                const auto head = Place(b.chain, b.read, false);
                const auto tail = Place(b.chain, b.write, true);
                const size_t h = static_cast<size_t>(std::find(b.chain.begin(), b.chain.end(), head.first) - b.chain.begin());
                const size_t t = static_cast<size_t>(std::find(b.chain.begin(), b.chain.end(), tail.first) - b.chain.begin());
                for (size_t k = 0; k < h; ++k)
                    b.dropped.push_back(b.chain[k]);
                for (size_t k = t + 1; k < b.chain.size(); ++k)
                    b.dropped.push_back(b.chain[k]);
                b.chain = std::vector<int32>(b.chain.begin() + static_cast<std::ptrdiff_t>(h),
                                             b.chain.begin() + static_cast<std::ptrdiff_t>(t + 1));
                b.read -= static_cast<int64>(h) * pay;
                b.write -= static_cast<int64>(h) * pay;
                for (auto& d : b.doubt)
                    d = {d.first - static_cast<int64>(h) * pay, d.second - static_cast<int64>(h) * pay};
                for (auto& u : b.unknown)
                    u -= static_cast<int64>(h) * pay;
                for (auto& g : b.gaps)
                    g = {std::max<int64>(0, g.first - static_cast<int64>(h) * pay),
                         std::max<int64>(0, g.second - static_cast<int64>(h) * pay)};
                o.nHeadNo = head.first;
                o.nReadOffset = head.second;
                o.nTailNo = tail.first;
                o.nWriteOffset = tail.second;
                o.nBlockNumUsed = static_cast<int32>(b.chain.size());
                // Past the end of its data in its tail block: given up.
                givenUp(cf.BlockOffset(tail.first) + tail.second, bs - tail.second);
                for (const auto& g : b.gaps)
                    for (const auto& sp : Spans(b.chain, g.first, g.second))
                        givenUp(sp.first, sp.second);
            }
            for (int32 d : b.dropped)
                givenUp(cf.BlockOffset(d) + 4, pay);
            if (ri >= recs.size() && !b.chain.empty()) {
                // Where a new record goes: after the last one (a block of
                // its own when the last is full, written whole there).
                const int32 tail = cf.m_bRecordsLost ? 0 : fb.nSrvInfoTailNo;
                const int32 inLast = LastBlockRecords();
                const int32 count = inLast < 0 ? -1 : inLast + added;
                ++added;
                if (count >= 0 && count < cf.MaxSrvPerBlock()) {
                    o.nBlockNo = tail;
                    o.nOrderInBlock = count + 1;
                    Span cnt{cf.BlockOffset(tail) + 8, 4, std::vector<uint8>(4)};
                    put32(cnt.want.data(), count + 1);
                    spans.push_back(cnt);
                }
            }
            if (ri < recs.size() || o.nOrderInBlock > 0) {
                Span sp{cf.BlockOffset(o.nBlockNo) + CACHE_SRV_BLOCK_HEAD_SIZE +
                            static_cast<int64>(o.nOrderInBlock - 1) * CACHE_SRV_RECORD_SIZE,
                        CACHE_SRV_RECORD_SIZE, std::vector<uint8>(CACHE_SRV_RECORD_SIZE)};
                encode_record(o, sp.want.data());
                spans.push_back(sp);
            }
        }
        for (Rec& r : recs)
            if (r.why == nullptr && r.mend != nullptr && r.chain.size() > 1)
                linkChain(r.chain, r.chain.size());
        // A superseded version freed: what it alone holds was delivered,
        // unless the chain's version is damaged; a copy aside keeps it.
        for (size_t sid = 0; sid < strands.size(); ++sid)
            if (owner[sid] == kCopy && sid < superseded.size() && superseded[sid] != 0) {
                for (int32 i : strands[sid])
                    givenUp(cf.BlockOffset(blocks[static_cast<size_t>(i)].no) + 4, pay);
                damage = true;
            }
        if (damage && (rc = cf.CopyAside(spans, !cf.m_bStarting)) != 0)
            return rc;

        for (const auto& l : links)
            if ((rc = cf.WriteInt(cf.BlockOffset(l.first), l.second)) != 0) {
                LOG_ERR_CF(rc, "write next block number to disk failed");
                return rc;
            }
        // Past a rebuilt chain's end in its tail block, given up (a copy
        // aside holds it): zeros before the record is saved, so that a stop
        // between leaves no old bytes there that the next start, the record
        // marked as this build's, would take for batches to deliver.
        for (const Built& b : built)
            if (!b.chain.empty()) {
                const auto tail = Place(b.chain, b.write, true);
                if ((rc = cf.ZeroAt(cf.BlockOffset(tail.first) + tail.second, bs - tail.second)) != 0)
                    return rc;
            }
        if ((rc = cf.Sync()) != 0)
            return rc;

        // The records: rebuilt ones, a record for what none names, and
        // the sound ones' mends.
        for (size_t ri = 0; ri < built.size(); ++ri) {
            Built& b = built[ri];
            if (ri < recs.size() && recs[ri].why == nullptr)
                continue;
            if (ri >= recs.size() && b.chain.empty())
                continue;
            SrvInfo& o = out[ri];
            SrvInfo* s = ri < recs.size() ? recs[ri].s : nullptr;
            QDB_LOG(cf.m_cat, LL_ERROR, QDB_ERR_BAD_BASE_INFO,
                    "chain of srv %u:%u rebuilt from the blocks (%s): %d blocks in %d runs, from block %d offset %d "
                    "to block %d offset %d",
                    o.nIP, o.nPort, s ? recs[ri].why : "batches no record names", o.nBlockNumUsed, b.strands,
                    o.nHeadNo, o.nReadOffset, o.nTailNo, o.nWriteOffset);
            for (const auto& d : b.doubt)
                Doubt(&o, b.chain, d.first, std::min(d.second, b.write), "no bookkeeping tells it was not delivered");
            for (int64 u : b.unknown)
                if (u >= b.read && u < b.write)
                    UnknownOrder(&o, b.chain, u);
            if (s == nullptr) {
                if ((rc = cf.AddRecord(o, &s)) != 0)
                    return rc;
            } else {
                Chain::of(&o).restore(s);
                if ((rc = cf.SaveSrvInfoToDisk(s)) != 0)
                    return rc;
            }
            s->nMark = kMarkOwn;
            s->chain.assign(b.chain.begin(), b.chain.end());
        }
        if ((rc = cf.Sync()) != 0)
            return rc;
        for (Rec& r : recs)
            if (r.why == nullptr && (rc = Mend(r, &freed)) != 0)
                return rc;

        // Given up (a copy aside holds it): zeros, and freed.
        for (const Built& b : built) {
            for (int32 d : b.dropped) {
                if ((rc = cf.ZeroPayload(d)) != 0)
                    return rc;
                freed.push_back(d);
            }
            if (!b.chain.empty())
                for (const auto& g : b.gaps)
                    for (const auto& sp : Spans(b.chain, g.first, g.second))
                        if ((rc = cf.ZeroAt(sp.first, sp.second)) != 0)
                            return rc;
        }
        for (size_t sid = 0; sid < strands.size(); ++sid) {
            if (owner[sid] != kCopy && owner[sid] != kCutPark)
                continue;
            for (int32 i : strands[sid]) {
                const int32 no = blocks[static_cast<size_t>(i)].no;
                QDB_LOG(cf.m_cat, LL_WARN, 0, "block %d holds %s: freed", no,
                        owner[sid] == kCopy ? "a copy of batches a chain holds (a partial delivery cut short)"
                                            : "the beginning of a park a stop cut short (its collector sends it again)");
                if ((rc = cf.ZeroPayload(no)) != 0)
                    return rc;
                freed.push_back(no);
            }
        }
        freed.insert(freed.end(), free.begin(), free.end());
        return Finish(freed, true);
    }

    // The count covers every block a chain holds; free blocks go back on
    // the idle chain (those past the count are no blocks yet); the base
    // information is saved with its mark.
    int32 Finish(std::vector<int32>& freed, bool rebuildIdle)
    {
        int32 used = fb.nTotalBlockNum;
        for (const SrvInfo* s : cf.m_listSrvInfo)
            for (int32 b : s->chain)
                used = std::max(used, b + 1);
        for (int32 b : idle)
            if (role[static_cast<size_t>(b)] == kIdle)
                used = std::max(used, b + 1);
        if (used > fb.nTotalBlockNum) {
            // A count lower than the blocks chains hold is damage: they
            // would be handed out again as new ones.
            const int32 was = fb.nTotalBlockNum;
            fb.nTotalBlockNum = used;
            Span base{0, CACHE_BASE_INFO_SIZE, std::vector<uint8>(CACHE_BASE_INFO_SIZE)};
            cf.EncodeBaseInfo(base.want.data());
            int32 rc = cf.CopyAside({base}, !cf.m_bStarting);
            if (rc != 0) {
                fb.nTotalBlockNum = was;
                return rc;
            }
            LOG_ERR_CF(QDB_ERR_BAD_BASE_INFO, "block count of cache file %s was %d, its chains reach block %d: counted",
                       cf.m_strFileName.c_str(), was, used - 1);
        }
        std::sort(freed.begin(), freed.end());
        freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
        freed.erase(std::remove_if(freed.begin(), freed.end(), [&](int32 b) { return b >= fb.nTotalBlockNum || b < 1; }),
                    freed.end());
        cf.m_bZeroed = cf.m_bZeroed || cf.m_nFileMark == kMarkDamaged;
        int32 rc = SaveIdle(freed, rebuildIdle && (idleRebuilt || !idleSound || idleHolds));
        if (rc == 0 && cf.m_bRecordsLost) {
            // Block 0 lost and nothing to deliver: the base information and
            // an empty block 0 in one write (the file's first sector).
            uint8 out[CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE];
            fb.nSrvInfoTailNo = 0;
            cf.EncodeBaseInfo(out);
            put32(out + CACHE_BASE_INFO_SIZE, -1);
            put32(out + CACHE_BASE_INFO_SIZE + 4, -1);
            put32(out + CACHE_BASE_INFO_SIZE + 8, 0);
            if ((rc = cf.WriteAt(0, out, static_cast<int32>(sizeof out))) == 0)
                cf.m_bRecordsLost = false;
        }
        if (rc == 0)
            rc = cf.Sync();
        return rc;
    }

    // ---- the whole check ----

    int32 Run()
    {
        for (int32 no = fb.nSrvInfoHeadNo;;) {
            role[static_cast<size_t>(no)] = kInfo;
            if (no == fb.nSrvInfoTailNo)
                break;
            int32 rc = cf.ReadLink(no, &no);
            if (rc != 0) {
                LOG_ERR_CF(rc, "read cur srv info block from disk failed");
                return rc == kFileReadShort ? QDB_ERR_BAD_BASE_INFO : rc;
            }
            if (no < 1 || no >= n || role[static_cast<size_t>(no)] != kFree) {
                LOG_ERR_CF(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
                return QDB_ERR_BAD_BASE_INFO;
            }
        }
        if (cf.m_nFileMark == kMarkDamaged)
            LOG_ERR_CF(QDB_ERR_BAD_BASE_INFO, "cache file %s: the mark of its base information is damaged: taken for "
                       "this build's, what it holds is looked at", cf.m_strFileName.c_str());
        for (SrvInfo* s : cf.m_listSrvInfo)
            if (!emptied(s)) {
                Rec r;
                r.s = s;
                recs.push_back(std::move(r));
            }
        for (Rec& r : recs)
            Walk(r);
        // A block two chains hold: neither is believed.
        std::unordered_map<int32, int32> uses;
        for (const Rec& r : recs)
            if (r.why == nullptr)
                for (int32 b : r.chain)
                    ++uses[b];
        for (Rec& r : recs)
            if (r.why == nullptr &&
                std::any_of(r.chain.begin(), r.chain.end(), [&](int32 b) { return uses[b] > 1; }))
                r.why = "a block another chain holds";
        for (const Rec& r : recs)
            if (r.why == nullptr)
                for (int32 b : r.chain)
                    role[static_cast<size_t>(b)] = kChain;
        Idle();
        for (Rec& r : recs) {
            if (r.why != nullptr || r.emptied)
                continue;
            Ends(r);
            if (r.why != nullptr) {
                for (int32 b : r.chain)
                    role[static_cast<size_t>(b)] = kFree;
                for (int32 b : r.taken)
                    role[static_cast<size_t>(b)] = kFree;
                r.taken.clear();
            }
        }
        for (const Rec& r : recs)
            if (r.why != nullptr)
                QDB_LOG(cf.m_cat, LL_ERROR, QDB_ERR_BAD_BASE_INFO, "chain of srv %u:%u: %s", r.s->nIP, r.s->nPort,
                        r.why);
        TrimIdleWhereAChainRunsIn();
        if (!idleSound)
            LOG_ERR_CF(QDB_ERR_BAD_BASE_INFO, "invalid idle chain, rebuilt from the blocks no server holds");
        bool rebuild = !idleSound || idleHolds || cf.m_bRecordsLost || cf.m_nFileMark == kMarkDamaged;
        for (const Rec& r : recs)
            rebuild = rebuild || r.why != nullptr;
        // Blocks no chain holds: a stop cut short leaves some; those that
        // hold nothing are freed, any holding data is looked at whole.
        int64 held = 0;
        for (uint8 rl : role)
            held += rl != kFree ? 1 : 0;
        std::vector<int32> free;
        if (!rebuild && held < n) {
            std::vector<uint8> chunk(static_cast<size_t>(pay));
            for (int32 b = 1; b < n && !rebuild; ++b) {
                if (role[static_cast<size_t>(b)] != kFree)
                    continue;
                const bool zero = std::find_if(recs.begin(), recs.end(), [&](const Rec& r) {
                                      return std::find(r.zeroBlocks.begin(), r.zeroBlocks.end(), b) != r.zeroBlocks.end();
                                  }) != recs.end();
                if (!zero && (!ReadRaw(cf.BlockOffset(b) + 4, chunk.data(), static_cast<int32>(pay)) ||
                              std::any_of(chunk.begin(), chunk.end(), [](uint8 v) { return v != 0; })))
                    rebuild = true;
                else
                    free.push_back(b);
            }
        }
        if (rebuild) {
            free.clear();
            return Rebuild(free);
        }
        bool changed = !free.empty() || idleRebuilt;
        for (int32 b = fb.nTotalBlockNum; b < n && !changed; ++b)
            changed = role[static_cast<size_t>(b)] != kFree;
        std::vector<int32> freed = free;
        for (Rec& r : recs) {
            changed = changed || r.mend != nullptr || r.emptied || r.migrate || !r.taken.empty() ||
                      r.s->nMark != kMarkOwn;
            int32 rc = Mend(r, &freed);
            if (rc != 0)
                return rc;
        }
        if (!changed) {
            fb.idle.assign(idle.rbegin(), idle.rend());
            return 0;
        }
        return Finish(freed, idleRebuilt);
    }
};

// Every start: the check, and where it fails the rebuild (see the top of
// this file). A file an earlier build wrote has its free blocks zeroed a
// slice at a time from then on.
int32 CCacheFile::CheckChains(bool mayRestoreRecords)
{
    struct stat st;
    if (fstat(m_hFile, &st) != 0) {
        const int32 rc = errno;
        LOG_ERR(rc, "open cache file failed");
        return rc;
    }
    FileBaseInfo& fb = m_fileBlockInfo;
    const int32 n = static_cast<int32>(
        std::max<int64>(fb.nTotalBlockNum, std::min<int64>(DataBlocks(st.st_size), INT32_MAX)));
    int32 rc = 0;
    try {
        Check check(*this, st.st_size, n, mayRestoreRecords);
        rc = check.Run();
    } catch (const std::bad_alloc&) {
        rc = QDB_ERR_NO_MEMORY;
        LOG_ERR(rc, "cache file %s: no memory to check it", m_strFileName.c_str());
    }
    if (rc != 0)
        return rc;
    if (!m_bZeroed) {
        // An earlier build's idle blocks, zeroed a slice at a time from now.
        m_unzeroed = fb.idle;
        m_isUnzeroed.assign(static_cast<size_t>(std::max(n, fb.nTotalBlockNum)), 0);
        for (int32 b : m_unzeroed)
            m_isUnzeroed[static_cast<size_t>(b)] = 1;
    }
    return 0;
}

// A record past a block's count that names a block holding data no chain
// holds: the count is damaged (a stop never lowers it below a record with
// data). It is set to take such records in again, and the servers are
// loaded anew (kReloadServers); 0 when there is none.
int32 CCacheFile::RestoreUncountedRecords(const std::vector<int32>& holding)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    const std::unordered_set<int32> data(holding.begin(), holding.end());
    std::vector<uint8> blk(static_cast<size_t>(fb.nBlockSize));
    std::set<int32> seen;
    // A compaction moves the last record down into a hole and leaves its
    // old bytes where it was: of two slots holding one address, the later
    // one is such a stale copy, whose offsets tell nothing any more.
    std::set<std::string> addresses;
    for (int32 no = fb.nSrvInfoHeadNo; seen.insert(no).second;) {
        if (ReadAt(BlockOffset(no), blk.data(), fb.nBlockSize) != 0)
            return 0;  // then they stay uncounted
        const int32 count = get32(blk.data() + 8);
        int32 last = count;
        for (int32 i = 0; i < MaxSrvPerBlock(); ++i) {
            const uint8* r = blk.data() + CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<size_t>(i) * CACHE_SRV_RECORD_SIZE;
            const bool nameless = get32(r + REC_IP) == 0 && get16(r + REC_PORT) == 0;
            // (The address: its kind, four bytes and the port; the mark lies
            // between.)
            const std::string address{char(r[REC_IS_IPV4]), char(r[REC_IP]),     char(r[REC_IP + 1]),
                                      char(r[REC_IP + 2]),  char(r[REC_IP + 3]), char(r[REC_PORT]),
                                      char(r[REC_PORT + 1])};
            const bool stale = !nameless && !addresses.insert(address).second;
            if (i >= count && !stale && !emptied_record(r) &&
                (data.count(get32(r + REC_HEAD)) != 0 || data.count(get32(r + REC_TAIL)) != 0))
                last = i + 1;
        }
        if (last > count) {
            Span cnt{BlockOffset(no) + 8, 4, std::vector<uint8>(4)};
            put32(cnt.want.data(), last);
            int32 rc = CopyAside({cnt}, false);
            if (rc != 0)
                return rc;
            LOG_ERR(QDB_ERR_BAD_SRV_COUNT,
                    "server count %d of block %d of cache file %s leaves out records up to %d that name blocks "
                    "holding data: counted again",
                    count, no, m_strFileName.c_str(), last);
            rc = WriteInt(BlockOffset(no) + 8, last);
            if (rc == 0)
                rc = Sync();
            return rc != 0 ? rc : kReloadServers;
        }
        if (no == fb.nSrvInfoTailNo)
            break;
        no = get32(blk.data());  // a chain the check walked
    }
    return 0;
}

// Record slots of the server-information blocks that hold an address,
// whether the count takes them in or not.
int32 CCacheFile::AddressedRecords()
{
    FileBaseInfo& fb = m_fileBlockInfo;
    std::vector<uint8> blk(static_cast<size_t>(fb.nBlockSize));
    std::set<int32> seen;
    int32 n = 0;
    for (int32 no = fb.nSrvInfoHeadNo; ValidBlock(no) || no == 0;) {
        if (!seen.insert(no).second || ReadAt(BlockOffset(no), blk.data(), fb.nBlockSize) != 0)
            break;
        for (int32 i = 0; i < MaxSrvPerBlock(); ++i) {
            const uint8* r = blk.data() + CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<size_t>(i) * CACHE_SRV_RECORD_SIZE;
            n += get32(r + REC_IP) != 0 || get16(r + REC_PORT) != 0;
        }
        if (no == fb.nSrvInfoTailNo)
            break;
        no = get32(blk.data());
    }
    return n;
}

// A record for batches no record names. Where the records were lost with
// block 0, it is block 0's one record, written with the base information
// and block 0's head in one write (the file's first sector).
int32 CCacheFile::AddRecord(const SrvInfo& fields, SrvInfo** made)
{
    std::unique_ptr<SrvInfo> s(new (std::nothrow) SrvInfo);
    if (!s) {
        LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for srv info failed");
        return QDB_ERR_NO_MEMORY;
    }
    Chain::of(&fields).restore(s.get());
    s->nIsIPV4 = fields.nIsIPV4;
    s->nIP = fields.nIP;
    s->nPort = fields.nPort;
    int32 rc = 0;
    if (m_bRecordsLost) {
        FileBaseInfo& fb = m_fileBlockInfo;
        uint8 out[CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE + CACHE_SRV_RECORD_SIZE];
        fb.nSrvInfoTailNo = 0;
        EncodeBaseInfo(out);
        put32(out + CACHE_BASE_INFO_SIZE, -1);
        put32(out + CACHE_BASE_INFO_SIZE + 4, -1);
        put32(out + CACHE_BASE_INFO_SIZE + 8, 1);
        s->nBlockNo = 0;
        s->nOrderInBlock = 1;
        encode_record(*s, out + CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE);
        if ((rc = WriteAt(0, out, static_cast<int32>(sizeof out))) != 0 || (rc = Sync()) != 0) {
            LOG_ERR(rc, "save srv info to disk failed");
            return rc;
        }
        m_bRecordsLost = false;
    } else if ((rc = NewRecord(s.get())) != 0) {
        return rc;
    }
    m_listSrvInfo.push_back(s.get());
    *made = s.release();
    return 0;
}
