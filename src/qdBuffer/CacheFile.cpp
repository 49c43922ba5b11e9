#include "CacheFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BufferLog.h"
#include "proto_buffer.h"

void (*g_pfnCacheFileBeforeWrite)() = nullptr;
int32 (*g_pfnCacheFileWriteError)() = nullptr;

namespace {

constexpr int64 kMiB = 1048576;
constexpr int32 kFileReadShort = 110206;
constexpr int32 kBlock0Probe = 4096;  // bytes of block 0 read to rebuild the base information
constexpr int32 kFileWriteShort = 110207;

void put16(uint8* p, uint16 v)
{
    p[0] = static_cast<uint8>(v);
    p[1] = static_cast<uint8>(v >> 8);
}
void put32(uint8* p, int32 v)
{
    uint32 u = static_cast<uint32>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8>(u >> (8 * i));
}
uint16 get16(const uint8* p) { return static_cast<uint16>(p[0] | (p[1] << 8)); }
int32 get32(const uint8* p)
{
    return static_cast<int32>(static_cast<uint32>(p[0]) | (static_cast<uint32>(p[1]) << 8) |
                              (static_cast<uint32>(p[2]) << 16) | (static_cast<uint32>(p[3]) << 24));
}

// Offsets inside a server record.
enum : int32 {
    REC_IS_IPV4 = 0,
    REC_IP = 1,
    REC_PORT = 17,
    REC_BLOCKS = 19,
    REC_HEAD = 23,
    REC_TAIL = 27,
    REC_READ = 31,
    REC_WRITE = 35,
    REC_USER = 39,
    REC_PASSWORD = 103,
};

void encode_record(const SrvInfo& s, uint8* out)
{
    memset(out, 0, CACHE_SRV_RECORD_SIZE);
    out[REC_IS_IPV4] = s.nIsIPV4;
    put32(out + REC_IP, static_cast<int32>(s.nIP));
    put16(out + REC_PORT, s.nPort);
    put32(out + REC_BLOCKS, s.nBlockNumUsed);
    put32(out + REC_HEAD, s.nHeadNo);
    put32(out + REC_TAIL, s.nTailNo);
    put32(out + REC_READ, s.nReadOffset);
    put32(out + REC_WRITE, s.nWriteOffset);
    memcpy(out + REC_USER, s.szUser, sizeof s.szUser - 1);
    memcpy(out + REC_PASSWORD, s.szPassWord, sizeof s.szPassWord - 1);
}

void decode_record(const uint8* in, SrvInfo* s)
{
    s->nIsIPV4 = in[REC_IS_IPV4];
    s->nIP = static_cast<uint32>(get32(in + REC_IP));
    s->nPort = get16(in + REC_PORT);
    s->nBlockNumUsed = get32(in + REC_BLOCKS);
    s->nHeadNo = get32(in + REC_HEAD);
    s->nTailNo = get32(in + REC_TAIL);
    s->nReadOffset = get32(in + REC_READ);
    s->nWriteOffset = get32(in + REC_WRITE);
    memcpy(s->szUser, in + REC_USER, sizeof s->szUser - 1);
    s->szUser[sizeof s->szUser - 1] = '\0';
    memcpy(s->szPassWord, in + REC_PASSWORD, sizeof s->szPassWord - 1);
    s->szPassWord[sizeof s->szPassWord - 1] = '\0';
}

// Copies at most size - 1 bytes of text, the rest of the field zero.
void copy_field(char* dst, size_t size, const char* src)
{
    memset(dst, 0, size);
    strncpy(dst, src, size - 1);
}

std::unique_ptr<uint8[]> zeroed(size_t n) { return std::unique_ptr<uint8[]>(new (std::nothrow) uint8[n]()); }

// A committed server state, kept to undo an in-memory change whose save failed.
struct Chain {
    int32 blocks, head, tail, read, write;
    static Chain of(const SrvInfo* s) { return {s->nBlockNumUsed, s->nHeadNo, s->nTailNo, s->nReadOffset, s->nWriteOffset}; }
    void restore(SrvInfo* s) const
    {
        s->nBlockNumUsed = blocks;
        s->nHeadNo = head;
        s->nTailNo = tail;
        s->nReadOffset = read;
        s->nWriteOffset = write;
    }
};

void set_empty(SrvInfo* s) { Chain{0, -1, -1, 0, 0}.restore(s); }

// A server record without data: no blocks and no chain (head and tail -1, or
// a record slot of zeros). A record with a head or tail of -1 and other data
// fields is a damaged one.
bool empty_record(const uint8* r)
{
    const int32 head = get32(r + REC_HEAD), tail = get32(r + REC_TAIL);
    return get32(r + REC_BLOCKS) == 0 && head == tail && (head == -1 || head == 0);
}

// Codes that tell the file's own bytes are wrong (not the disk or the system).
bool damaged(int32 rc)
{
    return rc == QDB_ERR_BAD_BASE_INFO || rc == QDB_ERR_BAD_SRV_COUNT || rc == QDB_ERR_BAD_RECORD_LEN ||
           rc == kFileReadShort;
}

}  // namespace

#define LOG_ERR(code, ...) QDB_LOG(m_cat, LL_ERROR, (code), __VA_ARGS__)

// ---- where a batch may begin ---------------------------------------------------

namespace {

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

// ---- file access ------------------------------------------------------------

int64 CCacheFile::BlockOffset(int32 blockNo) const
{
    return CACHE_BASE_INFO_SIZE + static_cast<int64>(blockNo) * m_fileBlockInfo.nBlockSize;
}

// Blocks the size limit allows: 128 + n * block size within SizeMb MiB, or
// the blocks a larger file held when it was opened (it is used as it is).
int64 CCacheFile::MaxBlocks() const
{
    return std::max<int64>((m_nMaxFileSize * kMiB - CACHE_BASE_INFO_SIZE) / m_fileBlockInfo.nBlockSize, m_nOwnBlocks);
}

// Blocks a file of that size holds, a last one cut short included.
int64 CCacheFile::FileBlocks(int64 fileSize, int32 blockSize) const
{
    return fileSize <= CACHE_BASE_INFO_SIZE ? 0 : (fileSize - CACHE_BASE_INFO_SIZE + blockSize - 1) / blockSize;
}

// A block that may hold data, idle links or later server information.
bool CCacheFile::ValidBlock(int32 blockNo) const
{
    return blockNo >= 1 && blockNo < m_fileBlockInfo.nTotalBlockNum;
}

int32 CCacheFile::ReadAt(int64 offset, void* buf, int32 len)
{
    std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
    int32 done = 0;
    while (done < len) {
        ssize_t n = pread(m_hFile, static_cast<char*>(buf) + done, static_cast<size_t>(len - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return kFileReadShort;
        done += static_cast<int32>(n);
    }
    return 0;
}

int32 CCacheFile::WriteAt(int64 offset, const void* buf, int32 len)
{
    std::vector<iovec> one{{const_cast<void*>(buf), static_cast<size_t>(len)}};
    return WriteV(offset, one);
}

int32 CCacheFile::WriteV(int64 offset, std::vector<iovec>& iov)
{
    std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
    if (g_pfnCacheFileBeforeWrite)
        g_pfnCacheFileBeforeWrite();
    if (g_pfnCacheFileWriteError) {
        int32 rc = g_pfnCacheFileWriteError();
        if (rc != 0)
            return rc;
    }
    if (m_bReadOnly)
        return 0;  // its bookkeeping lives in memory only (SaveRecord refuses)
    size_t first = 0;
    while (first < iov.size()) {
        int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        ssize_t n = pwritev(m_hFile, &iov[first], count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return kFileWriteShort;
        offset += n;
        // Skip what went out; a vector written in part goes on where it stopped.
        while (first < iov.size() && static_cast<size_t>(n) >= iov[first].iov_len) {
            n -= static_cast<ssize_t>(iov[first].iov_len);
            ++first;
        }
        if (first < iov.size()) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + n;
            iov[first].iov_len -= static_cast<size_t>(n);
        }
    }
    return 0;
}

int32 CCacheFile::WriteInt(int64 offset, int32 value)
{
    uint8 b[4];
    put32(b, value);
    return WriteAt(offset, b, 4);
}

int32 CCacheFile::ReadLink(int32 blockNo, int32* next)
{
    uint8 b[4];
    int32 rc = ReadAt(BlockOffset(blockNo), b, 4);
    if (rc == 0)
        *next = get32(b);
    return rc;
}

int32 CCacheFile::Sync()
{
    if (!m_bReadOnly && fdatasync(m_hFile) != 0) {
        int32 rc = errno;
        LOG_ERR(rc, "sync cache file failed");
        return rc;
    }
    return 0;
}

// ---- opening and closing ----------------------------------------------------

int32 CCacheFile::Init(const char* version, const char* fileName, int32 sizeMb, std::list<SrvInfo*>* listSrvInfo)
{
    Release();
    m_cat = scribel_get_category("Velora.Buffer");
    if (version == nullptr || strlen(version) > 63 || fileName == nullptr || fileName[0] == '\0' || sizeMb < 1 ||
        listSrvInfo == nullptr) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    m_nMaxFileSize = sizeMb;
    copy_field(m_fileBlockInfo.szVersion, sizeof m_fileBlockInfo.szVersion, version);

    int32 rc = 0;
    m_strFileName = fileName;
    // A link at the path is refused, never followed, and the file must be
    // our own regular file before its mode is touched: the path can be
    // guessed from the configuration, and the file holds login pairs.
    m_hFile = open(fileName, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (m_hFile < 0 && (errno == EROFS || errno == EACCES)) {
        // What it holds still goes out; new batches cannot be parked.
        m_hFile = open(fileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_hFile >= 0) {
            m_bReadOnly = true;
            printf("Cache file %s is read-only: what it holds is forwarded, no new batch can be parked.\n",
                   fileName);
            QDB_LOG(m_cat, LL_WARN, EROFS,
                    "cache file %s is read-only: what it holds is forwarded, no new batch can be parked", fileName);
        } else if (errno != ENOENT && errno != ELOOP) {
            errno = EACCES;
        }
    }
    if (m_hFile < 0 && errno == ENOENT) {
        rc = CreateFile(fileName);
    } else if (m_hFile < 0) {
        rc = errno == ELOOP ? QDB_ERR_CACHE_FILE_UNSAFE : errno;
        LOG_ERR(rc, "open cache file failed");
    } else if ((rc = CheckOwnFile(m_hFile)) != 0) {
        LOG_ERR(rc, "cache file is not a regular file of this user");
    } else {
        // It holds login pairs in the clear: owner only.
        fchmod(m_hFile, 0600);
        struct stat st;
        if (fstat(m_hFile, &st) != 0) {
            rc = errno;
            LOG_ERR(rc, "open cache file failed");
        } else {
            m_nOpenSize = st.st_size;
            if (st.st_size > sizeMb * kMiB) {
                // Never refused: what it holds is still to be delivered. It
                // keeps its size; SizeMb bounds its growth once it is smaller.
                printf("Cache file %s holds %lld bytes, more than the %d MiB (SizeMb) of the configuration: it is "
                       "used at its own size.\n",
                       fileName, static_cast<long long>(st.st_size), sizeMb);
                QDB_LOG(m_cat, LL_WARN, QDB_ERR_FILE_TOO_LARGE,
                        "cache file %s holds %lld bytes, more than the %d MiB (SizeMb) of the configuration: it is "
                        "used at its own size",
                        fileName, static_cast<long long>(st.st_size), sizeMb);
            }
            RemovePartialCopies();
            if ((rc = OpenExisting()) != 0 && damaged(rc)) {
                // Its own file never keeps the service from starting: what
                // the blocks still tell is kept under a rebuilt base
                // information, or the file is moved aside for a new one.
                ForgetServers();
                if ((rc = RebuildBaseInfo()) != 0 && (damaged(rc) || !m_bCopyKept)) {
                    ForgetServers();
                    rc = ReplaceFile();
                }
            }
        }
    }
    if (rc != 0) {
        Release();
        return rc;
    }
    m_bOpened = true;
    listSrvInfo->insert(listSrvInfo->end(), m_listSrvInfo.begin(), m_listSrvInfo.end());
    return 0;
}

int32 CCacheFile::OpenExisting()
{
    int32 rc = LoadFileBaseInfo();
    if (rc != 0) {
        LOG_ERR(rc, "load file base info from disk failed");
        return rc;
    }
    return OpenServers();
}

namespace {
constexpr int32 kReloadServers = -2;  // CheckChains restored records past a count: load them
}

// The servers the base information leads to: their records loaded, their
// chains checked.
int32 CCacheFile::OpenServers()
{
    for (bool first = true;; first = false) {
        int32 rc = LoadSrvsInfo();
        if (rc != 0) {
            LOG_ERR(rc, "load srvs info from disk failed");
            return rc;
        }
        if ((rc = CheckChains(first)) != kReloadServers)
            return rc;
        ForgetServers();
    }
}

void CCacheFile::ForgetServers()
{
    for (SrvInfo* s : m_listSrvInfo)
        delete s;
    m_listSrvInfo.clear();
}

// The base information is damaged: the file is copied aside, the block size
// is taken from what block 0 and the server records fit (else from which size
// makes the blocks' links point at blocks of the file), the block count from
// the file's size, the server-information chain from its links; the idle
// chain is rebuilt from the blocks no chain holds. Then the file opens as
// usual, its chains checked and joined. A block 0 that holds no server
// information leaves the records to be rebuilt from the data blocks: the
// rebuilt base information is written together with them, so that a start
// killed before still finds the damage.
int32 CCacheFile::RebuildBaseInfo()
{
    CopyAside(0);
    m_bHeaderRebuilt = true;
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
    fb.nBlockSize = bs;
    m_nOwnBlocks = FileBlocks(size, bs);
    fb.nTotalBlockNum = static_cast<int32>(std::max<int64>(1, std::min<int64>(m_nOwnBlocks, INT32_MAX)));
    fb.nIdleHeadNo = -1;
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
            if (r[REC_IS_IPV4] == 1 && !empty_record(r) &&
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
            if (r.nHeadNo == -1 || r.nTailNo == -1)
                continue;  // dropped when the servers are loaded, or rebuilt
            if (r.nReadOffset > bs || r.nWriteOffset > bs || r.nTailNo < 1 || r.nTailNo >= blocks)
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
    return best;
}

namespace {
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
}  // namespace

// A file that cannot be used at all goes aside whole (renamed, or removed
// when its copy is already aside) and a new one takes its place.
int32 CCacheFile::ReplaceFile()
{
    if (m_bReadOnly) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "read-only cache file %s cannot be used", m_strFileName.c_str());
        return QDB_ERR_BAD_BASE_INFO;
    }
    close(m_hFile);
    m_hFile = -1;
    std::string aside;
    if (!m_bCopyKept && !m_strCopy.empty() && link(m_strFileName.c_str(), m_strCopy.c_str()) == 0) {
        aside = m_strCopy;  // the name the marker gives: a start cut short after this finds it
    } else if (!m_bCopyKept) {
        const std::string stamp = aside_stamp();
        for (int n = 0; n < 100; ++n) {
            aside = m_strFileName + ".damaged-" + stamp + (n > 0 ? "-" + std::to_string(n) : std::string());
            if (link(m_strFileName.c_str(), aside.c_str()) == 0)
                break;  // a new name only: never over an older copy
            if (errno != EEXIST) {
                aside.clear();
                break;
            }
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
    if (aside.empty())
        aside = "its copy";
    printf("Cache file %s cannot be used: moved aside to %s, a new one is made.\n", m_strFileName.c_str(),
           aside.c_str());
    fflush(stdout);
    LOG_ERR(QDB_ERR_BAD_BASE_INFO, "cache file %s cannot be used: moved aside to %s, a new one is made",
            m_strFileName.c_str(), aside.c_str());
    FileBaseInfo& fb = m_fileBlockInfo;
    fb.nTotalBlockNum = 0;
    m_nOwnBlocks = 0;
    return CreateFile(m_strFileName.c_str());
}

// 0 when the open file is a regular file of our effective user.
int32 CCacheFile::CheckOwnFile(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() ? 0 : QDB_ERR_CACHE_FILE_UNSAFE;
}

// A new file is built under a temporary name and renamed when whole, so a
// crash while creating never leaves a file that cannot be opened.
int32 CCacheFile::CreateFile(const char* fileName)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    fb.nBlockSize = m_nMaxFileSize < CACHE_LARGE_BLOCK_FROM_MB ? CACHE_SMALL_BLOCK_SIZE : CACHE_LARGE_BLOCK_SIZE;
    fb.nTotalBlockNum = 1;
    fb.nIdleHeadNo = -1;
    fb.nSrvInfoHeadNo = 0;
    fb.nSrvInfoTailNo = 0;

    // The new image is a file nobody else can have opened or planted a link
    // at: one left by a crash (or planted) is removed first, and the open
    // fails rather than follow or reuse anything found at the name.
    std::string tmp = std::string(fileName) + ".new";
    unlink(tmp.c_str());
    m_hFile = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_hFile < 0) {
        int32 rc = errno == EEXIST || errno == ELOOP ? QDB_ERR_CACHE_FILE_UNSAFE : errno;
        LOG_ERR(rc, "create cache file failed");
        return rc;
    }
    fchmod(m_hFile, 0600);
    auto block = zeroed(static_cast<size_t>(fb.nBlockSize));
    if (!block) {
        LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for write buffer failed");
        unlink(tmp.c_str());
        return QDB_ERR_NO_MEMORY;
    }
    put32(block.get(), -1);
    put32(block.get() + 4, -1);
    put32(block.get() + 8, 0);
    int32 rc = WriteAt(BlockOffset(0), block.get(), fb.nBlockSize);
    if (rc != 0) {
        LOG_ERR(rc, "write first srv info block failed");
    } else if ((rc = SaveFileBaseInfoToDisk()) != 0) {
        LOG_ERR(rc, "save file base info to disk failed");
    } else if ((rc = Sync()) == 0 && rename(tmp.c_str(), fileName) != 0) {
        rc = errno;
        LOG_ERR(rc, "create cache file failed");
    }
    if (rc != 0) {
        unlink(tmp.c_str());
        return rc;
    }
    // The directory entry too, so the rename outlives a power loss.
    std::string dir(fileName);
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int32 CCacheFile::Release()
{
    // A start's repair goes on while the file is drained (a batch it left
    // damaged is salvaged then, under the same copy): the marker stays until
    // the opening ends cleanly, so a kill at any write never copies one
    // damage twice.
    if (m_bOpened && !m_bReadOnly)
        Unmark();
    for (SrvInfo* s : m_listSrvInfo)
        delete s;
    m_listSrvInfo.clear();
    if (m_hFile != -1) {
        close(m_hFile);
        m_hFile = -1;
    }
    m_bReadOnly = false;
    m_bCopyTried = m_bCopyKept = m_bOpened = m_bHeaderRebuilt = m_bRecordsLost = false;
    m_strCopy.clear();
    m_nOpenSize = m_nOwnBlocks = 0;
    m_search = Search();
    FileBaseInfo& fb = m_fileBlockInfo;
    fb.nBlockSize = 0;
    fb.nTotalBlockNum = 0;
    fb.nIdleHeadNo = -1;
    fb.nSrvInfoHeadNo = 0;
    fb.nSrvInfoTailNo = 0;
    return 0;
}

int32 CCacheFile::LoadFileBaseInfo()
{
    uint8 b[CACHE_BASE_INFO_SIZE];
    int32 rc = ReadAt(0, b, sizeof b);
    if (rc != 0) {
        LOG_ERR(rc, "read file base info from disk failed");
        return rc;
    }
    FileBaseInfo& fb = m_fileBlockInfo;
    fb.nBlockSize = get32(b);
    fb.nTotalBlockNum = get32(b + 4);
    fb.nIdleHeadNo = get32(b + 8);
    fb.nSrvInfoHeadNo = get32(b + 12);
    fb.nSrvInfoTailNo = get32(b + 16);
    if (fb.nBlockSize != CACHE_SMALL_BLOCK_SIZE && fb.nBlockSize != CACHE_LARGE_BLOCK_SIZE) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid block size");
        return QDB_ERR_BAD_BASE_INFO;
    }
    m_nOwnBlocks = FileBlocks(m_nOpenSize, fb.nBlockSize);
    const int64 limit = std::max<int64>(m_nMaxFileSize * kMiB / fb.nBlockSize, m_nOwnBlocks);
    // Block 0 always exists; every other number must lie below the count.
    if (fb.nTotalBlockNum < 1 || fb.nTotalBlockNum > limit) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid total block number");
        return QDB_ERR_BAD_BASE_INFO;
    }
    if (fb.nIdleHeadNo < -1 || fb.nIdleHeadNo >= fb.nTotalBlockNum) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid idle head number");
        return QDB_ERR_BAD_BASE_INFO;
    }
    if (fb.nSrvInfoHeadNo != 0) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid server info head number");
        return QDB_ERR_BAD_BASE_INFO;
    }
    if (fb.nSrvInfoTailNo < 0 || fb.nSrvInfoTailNo > limit - 1 || fb.nSrvInfoTailNo >= fb.nTotalBlockNum) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid server info tail number");
        return QDB_ERR_BAD_BASE_INFO;
    }
    return 0;
}

int32 CCacheFile::MaxSrvPerBlock() const
{
    return (m_fileBlockInfo.nBlockSize - CACHE_SRV_BLOCK_HEAD_SIZE) / CACHE_SRV_RECORD_SIZE;
}

// Reads a server-information block: its next link and its records, the count
// checked against what a block holds.
int32 CCacheFile::ReadSrvBlock(int32 no, int32* next, std::vector<uint8>* recs)
{
    uint8 head[CACHE_SRV_BLOCK_HEAD_SIZE];
    int32 rc = ReadAt(BlockOffset(no), head, sizeof head);
    if (rc != 0) {
        LOG_ERR(rc, "read cur srv info block from disk failed");
        return rc;
    }
    int32 count = get32(head + 8);
    if (count < 0 || count > MaxSrvPerBlock()) {
        LOG_ERR(QDB_ERR_BAD_SRV_COUNT, "invalid server count");
        return QDB_ERR_BAD_SRV_COUNT;
    }
    *next = get32(head);
    try {
        recs->resize(static_cast<size_t>(count) * CACHE_SRV_RECORD_SIZE);
    } catch (const std::bad_alloc&) {
        LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for tail block buffer failed");
        return QDB_ERR_NO_MEMORY;
    }
    if (count > 0 && (rc = ReadAt(BlockOffset(no) + CACHE_SRV_BLOCK_HEAD_SIZE, recs->data(),
                                  static_cast<int32>(recs->size()))) != 0)
        LOG_ERR(rc, "read cur srv info block from disk failed");
    return rc;
}

// Walks the server-information chain, keeps the servers holding data and
// compacts the others away: the last record of the tail block fills each
// hole; a tail block left empty goes to the idle chain. Blocks receiving a
// record are written before the tail's lowered count, so a crash leaves a
// record twice at worst, which the next load keeps once (same head block).
int32 CCacheFile::LoadSrvsInfo()
{
    FileBaseInfo& fb = m_fileBlockInfo;
    if (fb.nSrvInfoHeadNo != 0 || fb.nSrvInfoTailNo < 0) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
        return QDB_ERR_BAD_BASE_INFO;
    }
    struct InfoBlock {
        int32 no;
        int32 next;
        std::vector<uint8> recs;  // count * 231 bytes
        bool dirty;
        int32 count() const { return static_cast<int32>(recs.size() / CACHE_SRV_RECORD_SIZE); }
        uint8* rec(int32 i) { return recs.data() + static_cast<size_t>(i) * CACHE_SRV_RECORD_SIZE; }
    };
    std::vector<InfoBlock> chain;
    std::set<int32> visited;
    for (int32 no = fb.nSrvInfoHeadNo;;) {
        InfoBlock blk{no, -1, {}, false};
        int32 rc = ReadSrvBlock(no, &blk.next, &blk.recs);
        if (rc != 0)
            return rc;
        visited.insert(no);
        chain.push_back(std::move(blk));
        if (no == fb.nSrvInfoTailNo)
            break;
        no = chain.back().next;
        if (!ValidBlock(no) || visited.count(no) != 0) {
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
            return QDB_ERR_BAD_BASE_INFO;
        }
    }

    // Compaction in memory, the way the records move on disk.
    size_t last = chain.size() - 1;
    std::vector<int32> emptied;
    std::set<int32> heads;
    for (size_t i = 0; i <= last; ++i) {
        for (int32 j = 0; j < chain[i].count();) {
            const uint8* r = chain[i].rec(j);
            const int32 headNo = get32(r + REC_HEAD);
            // Only a record that says it is empty is: one with data fields
            // left is damaged, and its chain is rebuilt (CheckChains).
            bool keep = !empty_record(r) && (headNo == -1 || heads.count(headNo) == 0);
            if (keep) {
                heads.insert(headNo);
                ++j;
                continue;
            }
            // A tail block that holds nothing (a crash left it so) goes first.
            while (last > i && chain[last].count() == 0) {
                emptied.push_back(chain[last].no);
                --last;
            }
            InfoBlock& tail = chain[last];
            int32 lastIdx = tail.count() - 1;
            if (!(i == last && j == lastIdx))
                memcpy(chain[i].rec(j), tail.rec(lastIdx), CACHE_SRV_RECORD_SIZE);
            tail.recs.resize(static_cast<size_t>(lastIdx) * CACHE_SRV_RECORD_SIZE);
            chain[i].dirty = tail.dirty = true;
            while (last > 0 && chain[last].count() == 0) {
                emptied.push_back(chain[last].no);
                --last;
            }
            if (i > last)
                break;
        }
    }

    for (size_t i = 0; i <= last; ++i) {
        if (!chain[i].dirty)
            continue;
        // count and records; the next link stays until the tail is settled
        std::vector<uint8> out(4 + chain[i].recs.size());
        put32(out.data(), chain[i].count());
        std::copy(chain[i].recs.begin(), chain[i].recs.end(), out.begin() + 4);
        int32 rc = WriteAt(BlockOffset(chain[i].no) + 8, out.data(), static_cast<int32>(out.size()));
        if (rc != 0) {
            LOG_ERR(rc, "save srv info to disk failed");
            return rc;
        }
    }
    int32 rc = 0;
    if (chain[last].no != fb.nSrvInfoTailNo) {
        int32 oldTail = fb.nSrvInfoTailNo;
        fb.nSrvInfoTailNo = chain[last].no;
        if ((rc = SaveFileBaseInfoToDisk()) != 0) {
            fb.nSrvInfoTailNo = oldTail;
            LOG_ERR(rc, "save file base info to disk failed");
            return rc;
        }
    }
    if (chain[last].next != -1 && (rc = WriteInt(BlockOffset(chain[last].no), -1)) != 0) {
        LOG_ERR(rc, "save srv info to disk failed");
        return rc;
    }
    if (!emptied.empty()) {
        if ((rc = Sync()) != 0 || (rc = ReturnBlocks(emptied)) != 0)
            return rc;
    }

    for (size_t i = 0; i <= last; ++i) {
        for (int32 j = 0; j < chain[i].count(); ++j) {
            SrvInfo* s = new (std::nothrow) SrvInfo;
            if (s == nullptr) {
                LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for srv info failed");
                return QDB_ERR_NO_MEMORY;
            }
            decode_record(chain[i].rec(j), s);
            s->nBlockNo = chain[i].no;
            s->nOrderInBlock = j + 1;
            m_listSrvInfo.push_back(s);
        }
    }
    return 0;
}

void CCacheFile::DropSrvData(SrvInfo* srv, const char* why)
{
    LOG_ERR(QDB_ERR_BAD_BASE_INFO, "drop the cached data of srv %u:%u: %s", srv->nIP, srv->nPort, why);
    set_empty(srv);
    SaveSrvInfoToDisk(srv);
}

// A server's data as one run of payload bytes: block i of its chain holds
// positions [i * (bs - 4), (i + 1) * (bs - 4)) at offsets 4 to bs. The chain
// is followed as the readers follow it; blocks are read whole and kept for
// the walks that come back to them.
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

    // The chain is followed up to the block holding position `reach`, on
    // from `known` (its first blocks, as an earlier slice of a search found
    // them): a search that goes on a slice at a time must not read the links
    // of a long chain of small blocks again for every slice.
    DataStream(CCacheFile& f, const SrvInfo* srv, int64 reach, std::vector<int32> known)
        : cf(f), bs(f.m_fileBlockInfo.nBlockSize), pay(f.m_fileBlockInfo.nBlockSize - 4), blocks(std::move(known))
    {
        const int32 used = srv->nBlockNumUsed;
        std::vector<uint8> seen(static_cast<size_t>(std::max(cf.m_fileBlockInfo.nTotalBlockNum, 1)), 0);
        auto mark = [&](int32 b) {  // false: outside the file or reached before
            if (b < 0 || b >= static_cast<int32>(seen.size()) || seen[static_cast<size_t>(b)] != 0)
                return false;
            seen[static_cast<size_t>(b)] = 1;
            return true;
        };
        bool knownOk = !blocks.empty() && blocks.front() == srv->nHeadNo && static_cast<int64>(blocks.size()) <= used;
        for (size_t i = 0; knownOk && i < blocks.size(); ++i)
            knownOk = mark(blocks[i]);
        if (!knownOk) {
            blocks.assign(1, srv->nHeadNo);
            std::fill(seen.begin(), seen.end(), 0);
            mark(srv->nHeadNo);
        }
        for (int32 i = static_cast<int32>(blocks.size()) - 1; i < used; ++i) {
            const int32 b = blocks.back();
            if (i + 1 == used) {
                whole = b == srv->nTailNo;
                break;
            }
            if (static_cast<int64>(blocks.size()) * pay > reach) {
                cut = true;
                break;
            }
            int32 n = -1;
            if (cf.ReadLink(b, &n) != 0 || !cf.ValidBlock(n) || !mark(n) || (i + 2 == used && n != srv->nTailNo))
                break;
            blocks.push_back(n);
        }
        begin = srv->nReadOffset - 4;
        end = whole ? static_cast<int64>(blocks.size() - 1) * pay + srv->nWriteOffset - 4
                    : static_cast<int64>(blocks.size()) * pay;
    }

    // A stream over the given blocks, positions from `from` to `to`.
    DataStream(CCacheFile& f, std::vector<int32> chain, int64 from, int64 to)
        : cf(f), bs(f.m_fileBlockInfo.nBlockSize), pay(f.m_fileBlockInfo.nBlockSize - 4), blocks(std::move(chain)),
          begin(from), end(to)
    {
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
            const Cached* c = Load(idx);
            if (off + part > c->len)
                return false;
            memcpy(o, c->bytes.data() + off, static_cast<size_t>(part));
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
    // the first of a known type with exactly its length).
    int64 Walk(int64 pos, int64 limit, bool strict)
    {
        uint8 b[BUFFER_ENTRY_HEAD_LEN + BUFFER_REC_HEAD_LEN + 2];
        if (!Read(pos, b, 2))
            return -1;
        const int32 count = get16(b);
        if (strict && count == 0)
            return -1;
        int64 off = 2;
        for (int32 i = 0; i < count; ++i) {
            if (pos + off + BUFFER_ENTRY_HEAD_LEN > limit || !Read(pos + off, b, BUFFER_ENTRY_HEAD_LEN))
                return -1;
            const int32 recLen = get16(b + 4);
            if (strict && (recLen < kRecMin || recLen > kRecMax))
                return -1;
            if (strict && i == 0 &&
                (!Read(pos + off + BUFFER_ENTRY_HEAD_LEN, b, BUFFER_REC_HEAD_LEN + 2) || recLen != typed_length(b)))
                return -1;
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
            const int64 part = std::min<int64>(n - got, c->len - off);
            if (part <= 0)
                break;
            memcpy(out + got, c->bytes.data() + off, static_cast<size_t>(part));
            got += part;
            if (off + part < bs && got < n)
                break;  // a block the file ends in
        }
        return got;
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
            window.resize(static_cast<size_t>(len));
            const int64 readable = Fill(a, window.data(), len);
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
};

// Start-up pass: every server chain must run nBlockNumUsed - 1 links from its
// head to its tail through blocks no other chain holds, with offsets inside
// the blocks and its bytes inside the file. The idle chain must hold distinct
// free blocks only; it is rebuilt otherwise. Blocks no chain reaches go back
// on the idle chain (a crash leaves such blocks), unless a record shows
// damage: records past a block's count that name such blocks are counted
// again, and a chain no record describes soundly is rebuilt from them
// (RecoverChains). A sound file pays one walk of its chains, as it always did.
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
    // Walks may reach every block the file holds: a block count below the
    // blocks its chains reach is damage of the base information.
    const int32 n = static_cast<int32>(
        std::max<int64>(fb.nTotalBlockNum, std::min<int64>(FileBlocks(fileSize, bs), INT32_MAX)));
    auto inFile = [&](int32 b) { return b >= 1 && b < n; };
    int32 reached = 0;  // the highest block a walk reached
    std::vector<uint8> owned(static_cast<size_t>(n), 0);

    for (int32 no = fb.nSrvInfoHeadNo;;) {
        owned[static_cast<size_t>(no)] = 1;
        reached = std::max(reached, no);
        if (no == fb.nSrvInfoTailNo)
            break;
        if ((rc = ReadLink(no, &no)) != 0) {
            LOG_ERR(rc, "read cur srv info block from disk failed");
            return rc == kFileReadShort ? QDB_ERR_BAD_BASE_INFO : rc;
        }
        if (!inFile(no) || owned[static_cast<size_t>(no)] != 0) {
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
            return QDB_ERR_BAD_BASE_INFO;
        }
    }

    std::vector<SrvInfo*> broken;
    for (SrvInfo* s : m_listSrvInfo) {
        const char* why = nullptr;
        std::vector<int32> walked;
        if (s->nBlockNumUsed < 1 || s->nBlockNumUsed > n)
            why = "wrong block count";
        else if (s->nReadOffset < 4 || s->nReadOffset > bs || s->nWriteOffset < 4 || s->nWriteOffset > bs)
            why = "offset outside the block";
        else if (s->nBlockNumUsed == 1 && (s->nHeadNo != s->nTailNo || s->nReadOffset >= s->nWriteOffset))
            why = "no batch between the offsets";
        int32 b = s->nHeadNo;
        for (int32 step = 0; why == nullptr; ++step) {
            if (!inFile(b) || owned[static_cast<size_t>(b)] != 0) {
                why = "link out of range or block reached twice";
                break;
            }
            owned[static_cast<size_t>(b)] = 2;  // taken back below when the chain is refused
            walked.push_back(b);
            if (step == s->nBlockNumUsed - 1) {
                if (b != s->nTailNo)
                    why = "chain does not end at its tail";
                else if (BlockOffset(b) + s->nWriteOffset > fileSize)
                    why = "data past the end of the file";
                break;
            }
            if (BlockOffset(b) + bs > fileSize || ReadLink(b, &b) != 0)
                why = "block cannot be read";
        }
        for (int32 w : walked) {
            owned[static_cast<size_t>(w)] = why ? 0 : 1;
            reached = std::max(reached, w);
        }
        if (why != nullptr) {
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "chain of srv %u:%u broken (%s)", s->nIP, s->nPort, why);
            broken.push_back(s);
        }
    }

    std::vector<uint8> idle(static_cast<size_t>(n), 0);
    bool idleSound = true;
    for (int32 b = fb.nIdleHeadNo; b != -1;) {
        int32 next = -1;
        if (!inFile(b) || owned[static_cast<size_t>(b)] != 0 || idle[static_cast<size_t>(b)] != 0 ||
            ReadLink(b, &next) != 0) {
            idleSound = false;
            break;
        }
        idle[static_cast<size_t>(b)] = 1;
        reached = std::max(reached, b);
        b = next;
    }
    // A chain to rebuild may own blocks past a damaged count too: they are
    // not to be handed out as new ones.
    if (reached >= fb.nTotalBlockNum || ((!broken.empty() || m_bRecordsLost) && n > fb.nTotalBlockNum)) {
        CopyAside(0);
        LOG_ERR(QDB_ERR_BAD_BASE_INFO,
                "block count of cache file %s was %d, its chains reach block %d: the %d blocks the file holds are "
                "counted",
                m_strFileName.c_str(), fb.nTotalBlockNum, reached, n);
        fb.nTotalBlockNum = n;
        if ((rc = SaveFileBaseInfoToDisk()) != 0)
            return rc;
        changed = true;
    }
    const int32 total = fb.nTotalBlockNum;

    std::vector<uint8> loose(static_cast<size_t>(total), 0);  // blocks no chain reaches
    bool anyLoose = false;
    for (int32 b = 1; b < total; ++b) {
        if (owned[static_cast<size_t>(b)] == 0 && idle[static_cast<size_t>(b)] == 0) {
            loose[static_cast<size_t>(b)] = 1;
            anyLoose = true;
        }
    }
    if (mayRestoreRecords && anyLoose && (rc = RestoreUncountedRecords(loose)) != 0)
        return rc;
    if (!broken.empty() || m_bRecordsLost) {
        if ((rc = RecoverChains(broken, owned, idle, idleSound && !m_bHeaderRebuilt, fileSize)) != 0)
            return rc;
        changed = true;
    }

    std::vector<int32> unreached;
    for (int32 b = 1; b < total; ++b)
        if (owned[static_cast<size_t>(b)] == 0 && (!idleSound || idle[static_cast<size_t>(b)] == 0))
            unreached.push_back(b);
    if (!idleSound) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid idle chain, rebuilt from the blocks no server holds");
        fb.nIdleHeadNo = -1;  // saved with the blocks returned below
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
            if (r[REC_IS_IPV4] == 1 && !empty_record(r) && (loose(get32(r + REC_HEAD)) || loose(get32(r + REC_TAIL))))
                last = i + 1;
        }
        if (last > count) {
            CopyAside(BlockOffset(no));
            LOG_ERR(QDB_ERR_BAD_SRV_COUNT,
                    "server count %d of block %d of cache file %s leaves out records up to %d that hold blocks no "
                    "chain reaches: counted again",
                    count, no, m_strFileName.c_str(), last);
            int32 rc = WriteInt(BlockOffset(no) + 8, last);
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

// A run of blocks along their links (RecoverChains).
struct CCacheFile::Piece {
    std::vector<int32> blocks;
    bool terminal = false;  // it ends at a link -1, or where the file ends
    bool used = false;      // joined into the chain
    int8 holds = -1;        // it holds batches (-1: not looked at yet)
};

// The chain of each broken server (or, when the records are lost, of a
// record made for the one server the service keeps its batches under) is
// rebuilt from the blocks no sound chain and no idle block holds. A block that
// no such block links to starts a piece; a piece runs along the links up to
// a link -1, a link out of them, or a block that two of them link to. The
// chain begins with the piece of the record's head (its start when the
// record's count says so; else the piece that holds the recorded tail, or
// that begins with a batch) and grows by the piece in which the batch
// crossing its end continues, else the nearest piece by block number that
// does not hold the recorded tail, until a piece ending at -1 or holding the
// tail; pieces left that hold batches follow. When the idle chain is not
// known (the base information was rebuilt) only pieces whose batches run
// through all their blocks are joined: the idle chain's stale blocks run in
// the reverse order. No block holding a batch goes back on the idle chain.
// The read offset is the record's when the head is its own, the write offset
// the record's when the tail is, else where the batches end. Links are
// written first, the record last: a start killed before finds the same
// damage and joins the same chain.
int32 CCacheFile::RecoverChains(const std::vector<SrvInfo*>& broken, std::vector<uint8>& owned,
                                const std::vector<uint8>& idle, bool idleKnown, int64 fileSize)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    const int32 total = fb.nTotalBlockNum, bs = fb.nBlockSize;
    const int64 pay = bs - 4;
    CopyAside(broken.empty() ? 0 : BlockOffset(broken.front()->nBlockNo));

    std::vector<int32> link(static_cast<size_t>(total), INT32_MIN);  // INT32_MIN: a block of a chain, or unreadable
    for (int32 b = 1; b < total; ++b)
        if (owned[static_cast<size_t>(b)] == 0 && idle[static_cast<size_t>(b)] == 0 &&
            BlockOffset(b) + 4 <= fileSize && ReadLink(b, &link[static_cast<size_t>(b)]) != 0)
            link[static_cast<size_t>(b)] = INT32_MIN;
    auto loose = [&](int32 b) { return b >= 1 && b < total && link[static_cast<size_t>(b)] != INT32_MIN; };
    auto whole = [&](int32 b) { return BlockOffset(b) + bs <= fileSize; };
    std::vector<int32> into(static_cast<size_t>(total), 0);
    for (int32 b = 1; b < total; ++b) {
        const int32 to = loose(b) ? link[static_cast<size_t>(b)] : INT32_MIN;
        if (whole(b) && loose(to) && to != b)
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
            if (!whole(b) || to == -1) {
                p.terminal = true;
                break;
            }
            if (!loose(to) || pieceOf[static_cast<size_t>(to)] != -1 || into[static_cast<size_t>(to)] != 1)
                break;
            b = to;
        }
        pieces.push_back(std::move(p));
    };
    for (int32 b = 1; b < total; ++b)
        if (loose(b) && into[static_cast<size_t>(b)] == 0 && pieceOf[static_cast<size_t>(b)] == -1)
            grow(b);
    for (int32 b = 1; b < total; ++b)  // blocks two link to, and loops
        if (loose(b) && pieceOf[static_cast<size_t>(b)] == -1)
            grow(b);

    // Each broken server in turn takes its pieces. With more than one, a
    // piece joins a server's chain only as its head, its tail or where a
    // batch crossing the chain's end goes on: the other pieces cannot be
    // told apart, and a batch must never reach another server's node.
    const bool alone = broken.size() <= 1;
    for (size_t k = 0; k < std::max<size_t>(broken.size(), 1); ++k) {
        SrvInfo* s = broken.empty() ? nullptr : broken[k];
        std::unique_ptr<SrvInfo> made;
        if (s == nullptr) {
            made.reset(new (std::nothrow) SrvInfo);
            if (!made) {
                LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for srv info failed");
                return QDB_ERR_NO_MEMORY;
            }
            set_empty(made.get());
            made->nBlockNo = 0;
            made->nOrderInBlock = 1;
            s = made.get();
        }
        const bool hinted = !made;  // a record whose fields may still tell
        auto offsetOk = [&](int32 off) { return hinted && off >= 4 && off <= bs; };
        auto beginsWithBatch = [&](const std::vector<int32>& blocks, int32 offset) {
            DataStream ds(*this, blocks, offset - 4, static_cast<int64>(blocks.size()) * pay);
            return ds.Sound(offset - 4, true);
        };
        // Batches from the first sound one of its first block on run into its
        // last block.
        auto holds = [&](Piece& p) {
            if (p.holds < 0) {
                DataStream ds(*this, p.blocks, 0, static_cast<int64>(p.blocks.size()) * pay);
                int64 stopped = 0;
                int64 at = ds.FindSound(0, std::min<int64>(pay, ds.end - 4), -1, &stopped);
                const bool found = at >= 0;
                int32 len = 0;
                while (found && at < ds.end && ds.Sound(at, false, &len))
                    at += 4 + len;
                p.holds = found && at >= static_cast<int64>(p.blocks.size() - 1) * pay ? 1 : 0;
                // One block ending at -1 whose last batch runs past its end
                // is one a drain freed: a chain's last block holds its
                // batches whole, and no other block of a chain links to -1.
                uint8 b[4];
                if (p.holds == 1 && p.blocks.size() == 1 && p.terminal && ds.Read(at, b, 4) &&
                    get32(b) >= 2 && get32(b) <= CACHE_BATCH_MAX && at + 4 + get32(b) > ds.end)
                    p.holds = 0;
            }
            return p.holds == 1;
        };

        auto spare = [&](int32 b) {  // a loose block no server's chain took yet
            return loose(b) && !pieces[static_cast<size_t>(pieceOf[static_cast<size_t>(b)])].used;
        };
        int32 first = -1;
        if (hinted && spare(s->nHeadNo)) {
            first = pieceOf[static_cast<size_t>(s->nHeadNo)];
            std::vector<int32>& blocks = pieces[static_cast<size_t>(first)].blocks;
            const size_t at = static_cast<size_t>(std::find(blocks.begin(), blocks.end(), s->nHeadNo) - blocks.begin());
            // A head inside a piece: the blocks before it are stale (freed by a
            // drain a crash cut short) when the part from the head holds the
            // recorded count and the whole piece does not; else they are the
            // chain's own and the head is damaged.
            if (at > 0 && static_cast<int64>(blocks.size() - at) == s->nBlockNumUsed &&
                static_cast<int64>(blocks.size()) != s->nBlockNumUsed) {
                Piece before;
                before.blocks.assign(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(at));
                blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(at));
                for (int32 b : before.blocks)
                    pieceOf[static_cast<size_t>(b)] = static_cast<int32>(pieces.size());
                pieces.push_back(std::move(before));
            }
        }
        const int32 tailPiece = hinted && spare(s->nTailNo) ? pieceOf[static_cast<size_t>(s->nTailNo)] : -1;
        if (first < 0 && !alone)
            first = tailPiece;
        // Else a piece nobody links to (any piece when all are linked to).
        for (int32 pass = 0; first < 0 && alone && pass < 2; ++pass) {
            int32 rank = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                Piece& p = pieces[i];
                if (pass == 0 && into[static_cast<size_t>(p.blocks.front())] != 0)
                    continue;
                int32 r = static_cast<int32>(i) == tailPiece ? 3
                          : (offsetOk(s->nReadOffset) && beginsWithBatch(p.blocks, s->nReadOffset)) ||
                                    beginsWithBatch(p.blocks, 4)
                              ? 2
                              : 1;
                if (!idleKnown && r < 3 && !holds(p))
                    r = 0;
                if (r > rank) {
                    rank = r;
                    first = static_cast<int32>(i);
                }
            }
        }

        std::vector<int32> chain;
        int32 readOff = 4, writeOff = bs, joined = 0;
        if (first >= 0) {
            const Piece& head = pieces[static_cast<size_t>(first)];
            if (offsetOk(s->nReadOffset) &&
                (head.blocks.front() == s->nHeadNo || beginsWithBatch(head.blocks, s->nReadOffset)))
                readOff = s->nReadOffset;
            DataStream ds(*this, {}, readOff - 4, 0);
            int64 next = readOff - 4;  // where the next batch begins; -1: bytes that are no batch
            // Pieces not joined yet by their first block, and those the search
            // for the next one may take (not the tail's; holding batches when the
            // idle chain is unknown): the nearest ones are looked up, not sorted
            // anew for every piece joined.
            std::map<int32, int32> unused, eligible;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const int32 id = static_cast<int32>(i);
                if (pieces[i].used)
                    continue;
                unused.emplace(pieces[i].blocks.front(), id);
                if (alone && id != tailPiece && (idleKnown || holds(pieces[i])))
                    eligible.emplace(pieces[i].blocks.front(), id);
            }
            auto add = [&](int32 i) {
                Piece& p = pieces[static_cast<size_t>(i)];
                p.used = true;
                unused.erase(p.blocks.front());
                eligible.erase(p.blocks.front());
                ++joined;
                chain.insert(chain.end(), p.blocks.begin(), p.blocks.end());
                ds.blocks.insert(ds.blocks.end(), p.blocks.begin(), p.blocks.end());
                ds.end = static_cast<int64>(chain.size()) * pay;
                int32 len = 0;
                while (next >= 0 && next < ds.end) {
                    if (ds.Sound(next, false, &len)) {
                        next += 4 + len;
                        continue;
                    }
                    // A batch running past the end may go on in the next piece.
                    uint8 b[4];
                    if (next + 4 > ds.end)
                        break;
                    const int32 l = ds.Read(next, b, 4) ? get32(b) : 0;
                    if (!(l >= 2 && l <= CACHE_BATCH_MAX && next + 4 + l > ds.end))
                        next = -1;
                    break;
                }
            };
            // The batch crossing the chain's end goes on soundly in the piece.
            auto continues = [&](const Piece& p) {
                if (next < 0)
                    return false;
                const size_t from = static_cast<size_t>(std::min<int64>(next / pay, static_cast<int64>(chain.size())));
                std::vector<int32> blocks(chain.begin() + static_cast<std::ptrdiff_t>(from), chain.end());
                const int64 at = next - static_cast<int64>(from) * pay;
                // Blocks past what the longest batch reaches cannot change the
                // answer, and copying whole pieces for each candidate is costly.
                const size_t reach = static_cast<size_t>((at + 4 + CACHE_BATCH_MAX + pay - 1) / pay);
                if (blocks.size() < reach)
                    blocks.insert(blocks.end(), p.blocks.begin(),
                                  p.blocks.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(p.blocks.size(), reach - blocks.size())));
                DataStream t(*this, blocks, at, static_cast<int64>(blocks.size()) * pay);
                return t.Sound(at, true);
            };
            // The pieces of `among` by distance of their first block from
            // `target`, the earlier piece first among equals: fn(piece) until it
            // returns true; that piece, or -1.
            auto nearest = [&](const std::map<int32, int32>& among, int64 target, size_t most, auto fn) {
                auto up = among.lower_bound(static_cast<int32>(std::min<int64>(target, INT32_MAX)));
                auto down = up;
                for (size_t k = 0; k < most && (up != among.end() || down != among.begin()); ++k) {
                    bool takeUp = down == among.begin();
                    if (!takeUp && up != among.end()) {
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
            add(first);
            for (int32 current = first;;) {
                const Piece& cur = pieces[static_cast<size_t>(current)];
                if (cur.terminal || current == tailPiece)
                    break;
                const int64 after = static_cast<int64>(chain.back()) + 1;
                int32 pick = next < 0 ? -1 : nearest(unused, after, 16, [&](int32 i) {
                    return continues(pieces[static_cast<size_t>(i)]);
                });
                if (pick < 0)
                    pick = nearest(eligible, after, 1, [](int32) { return true; });
                if (pick < 0 && tailPiece >= 0 && !pieces[static_cast<size_t>(tailPiece)].used)
                    pick = tailPiece;
                if (pick < 0)
                    break;
                add(pick);
                current = pick;
            }
            for (size_t i = 0; alone && i < pieces.size(); ++i)
                if (!pieces[i].used && ((idleKnown && beginsWithBatch(pieces[i].blocks, 4)) || holds(pieces[i])))
                    add(static_cast<int32>(i));
            const int64 lastAt = static_cast<int64>(chain.size() - 1) * pay;
            if (chain.back() == s->nTailNo && offsetOk(s->nWriteOffset))
                writeOff = s->nWriteOffset;
            else if (next >= lastAt)
                writeOff = static_cast<int32>(4 + std::min<int64>(next - lastAt, pay));
            writeOff = static_cast<int32>(std::min<int64>(writeOff, fileSize - BlockOffset(chain.back())));
            if (chain.size() == 1 && readOff >= writeOff)
                chain.clear();
        }

        int32 rc = 0;
        for (size_t i = 0; i + 1 < chain.size() && rc == 0; ++i) {
            if (link[static_cast<size_t>(chain[i])] != chain[i + 1] && (rc = WriteInt(BlockOffset(chain[i]), chain[i + 1])) != 0)
                LOG_ERR(rc, "write next block number to disk failed");
        }
        if (rc == 0 && chain.size() > 1)
            rc = Sync();
        if (rc != 0)
            return rc;
        if (!chain.empty()) {
            s->nHeadNo = chain.front();
            s->nTailNo = chain.back();
            s->nReadOffset = readOff;
            s->nWriteOffset = writeOff;
            s->nBlockNumUsed = static_cast<int32>(chain.size());
            for (int32 b : chain)
                owned[static_cast<size_t>(b)] = 1;
            LOG_ERR(QDB_ERR_BAD_BASE_INFO,
                    "chain of srv %u:%u rebuilt from the blocks: %d blocks in %d pieces, from block %d offset %d to "
                    "block %d offset %d",
                    s->nIP, s->nPort, s->nBlockNumUsed, joined, s->nHeadNo, s->nReadOffset, s->nTailNo, s->nWriteOffset);
        } else if (hinted) {
            DropSrvData(s, "no block of its chain is left");
        }
        if (made) {
            // The base information, block 0's head and the record in one write,
            // within the file's first sector.
            uint8 out[CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE + CACHE_SRV_RECORD_SIZE];
            fb.nSrvInfoTailNo = 0;
            EncodeBaseInfo(out);
            put32(out + CACHE_BASE_INFO_SIZE, -1);
            put32(out + CACHE_BASE_INFO_SIZE + 4, -1);
            put32(out + CACHE_BASE_INFO_SIZE + 8, chain.empty() ? 0 : 1);
            encode_record(*s, out + CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE);
            const int32 len = chain.empty() ? CACHE_BASE_INFO_SIZE + CACHE_SRV_BLOCK_HEAD_SIZE : static_cast<int32>(sizeof out);
            if ((rc = WriteAt(0, out, len)) != 0 || (rc = Sync()) != 0) {
                LOG_ERR(rc, "save srv info to disk failed");
                return rc;
            }
            m_bRecordsLost = false;
            if (!chain.empty())
                m_listSrvInfo.push_back(made.release());
        } else if (!chain.empty() && ((rc = SaveSrvInfoToDisk(s)) != 0 || (rc = Sync()) != 0)) {
            return rc;
        }
    }
    m_finder.Free();
    return 0;
}

// ---- base information, server records, blocks -------------------------------

void CCacheFile::EncodeBaseInfo(uint8* b) const
{
    const FileBaseInfo& fb = m_fileBlockInfo;
    memset(b, 0, CACHE_BASE_INFO_SIZE);
    put32(b, fb.nBlockSize);
    put32(b + 4, fb.nTotalBlockNum);
    put32(b + 8, fb.nIdleHeadNo);
    put32(b + 12, fb.nSrvInfoHeadNo);
    put32(b + 16, fb.nSrvInfoTailNo);
    size_t len = strlen(fb.szVersion) + 1;
    put16(b + 20, static_cast<uint16>(len));
    memcpy(b + 22, fb.szVersion, len);
}

int32 CCacheFile::SaveFileBaseInfoToDisk()
{
    uint8 b[CACHE_BASE_INFO_SIZE];
    EncodeBaseInfo(b);
    int32 rc = WriteAt(0, b, sizeof b);
    if (rc != 0)
        LOG_ERR(rc, "save file base info to disk failed");
    return rc;
}

int32 CCacheFile::SaveSrvInfoToDisk(SrvInfo* srv)
{
    uint8 b[CACHE_SRV_RECORD_SIZE];
    encode_record(*srv, b);
    int64 at = BlockOffset(srv->nBlockNo) + CACHE_SRV_BLOCK_HEAD_SIZE +
               static_cast<int64>(srv->nOrderInBlock - 1) * CACHE_SRV_RECORD_SIZE;
    int32 rc = WriteAt(at, b, sizeof b);
    if (rc != 0) {
        LOG_ERR(rc, "save srv info to disk failed");
        return QDB_ERR_NO_MEMORY;
    }
    return 0;
}

int32 CCacheFile::AllocIdleBlock(int32* blockNo)
{
    return AllocBlock(blockNo, true);
}

// saveBase false: the caller saves the base information itself later (an
// append, once for all its blocks).
int32 CCacheFile::AllocBlock(int32* blockNo, bool saveBase)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::recursive_mutex> alloc(fb.mutexAlockBlock);
    if (fb.nIdleHeadNo != -1) {
        int32 b = fb.nIdleHeadNo, next = -1;
        int32 rc = ReadLink(b, &next);
        if (rc != 0) {
            LOG_ERR(rc, "read idle block failed");
            return rc;
        }
        if (next != -1 && (!ValidBlock(next) || next == b)) {
            // The rest of the chain is lost until the next start returns it.
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid idle block link %d", next);
            next = -1;
        }
        fb.nIdleHeadNo = next;
        if (saveBase && (rc = SaveFileBaseInfoToDisk()) != 0) {
            fb.nIdleHeadNo = b;
            return rc;
        }
        *blockNo = b;
        return 0;
    }
    if (static_cast<int64>(fb.nTotalBlockNum) + 1 <= MaxBlocks()) {
        int32 b = fb.nTotalBlockNum++;
        int32 rc = saveBase ? SaveFileBaseInfoToDisk() : 0;
        if (rc != 0) {
            --fb.nTotalBlockNum;
            return rc;
        }
        *blockNo = b;
        return 0;
    }
    if (!m_bPreempt.load())
        return QDB_ERR_CACHE_FILE_FULL;
    int32 rc = PreemptDataBlock(blockNo);
    if (rc != 0)
        LOG_ERR(rc, "preempt data block failed");
    return rc;
}

int32 CCacheFile::FreeIdleBlock(int32 blockNo)
{
    if (!ValidBlock(blockNo)) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid block number %d", blockNo);
        return QDB_ERR_BAD_ARGUMENT;
    }
    return ReturnBlocks({blockNo});
}

// Puts blocks on the idle chain, last in first out: their links first, then
// the base information once. Until it is saved they belong to no chain.
int32 CCacheFile::ReturnBlocks(const std::vector<int32>& blocks)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::recursive_mutex> alloc(fb.mutexAlockBlock);
    int32 head = fb.nIdleHeadNo;
    for (int32 b : blocks) {
        int32 rc = WriteInt(BlockOffset(b), head);
        if (rc != 0) {
            LOG_ERR(rc, "write next block number to idle block failed");
            return rc;
        }
        head = b;
    }
    int32 old = fb.nIdleHeadNo;
    fb.nIdleHeadNo = head;
    int32 rc = SaveFileBaseInfoToDisk();
    if (rc != 0)
        fb.nIdleHeadNo = old;
    return rc;
}

// Runs under the allocation lock, on the data handler's thread, the only one
// that allocates. The list is read without its lock: servers are added only
// while the list is empty, when no thread appends and so none preempts.
int32 CCacheFile::PreemptDataBlock(int32* blockNo)
{
    if (m_listSrvInfo.empty()) {
        LOG_ERR(QDB_ERR_NOTHING_TO_PREEMPT, "no srv in srv list");
        return QDB_ERR_NOTHING_TO_PREEMPT;
    }
    SrvInfo* chosen = nullptr;
    for (SrvInfo* s : m_listSrvInfo)
        if (s->nBlockNumUsed > 0 && (chosen == nullptr || s->nBlockNumUsed > chosen->nBlockNumUsed))
            chosen = s;
    if (chosen == nullptr) {
        LOG_ERR(QDB_ERR_NOTHING_TO_PREEMPT, "no srv has data block");
        return QDB_ERR_NOTHING_TO_PREEMPT;
    }
    int32 rc = PreemptDataBlockFromSrv(chosen, blockNo);
    if (rc != 0) {
        LOG_ERR(rc, "preempt data block from srv failed");
        return rc == QDB_ERR_NOTHING_TO_PREEMPT ? rc : QDB_ERR_NO_MEMORY;
    }
    return 0;
}

int32 CCacheFile::PreemptDataBlockFromSrv(SrvInfo* srv, int32* blockNo)
{
    std::lock_guard<std::recursive_mutex> alloc(m_fileBlockInfo.mutexAlockBlock);
    std::lock_guard<std::recursive_mutex> lock(srv->mutexSrv);
    if (srv->nBlockNumUsed < 2 || srv->nHeadNo == srv->nTailNo) {
        LOG_ERR(QDB_ERR_NOTHING_TO_PREEMPT, "srv has no more than one block can not be preempted");
        return QDB_ERR_NOTHING_TO_PREEMPT;
    }
    const int32 oldHead = srv->nHeadNo;
    Cursor c{srv->nHeadNo, srv->nReadOffset, srv->nBlockNumUsed};
    std::vector<int32> left;  // left[0] is the old head, handed out; the rest are freed
    int32 rc = 0;
    // Drop every batch that begins in the head block: a batch reaching the
    // block's end moves the scan to the next block.
    while (rc == 0 && c.blk == oldHead) {
        int32 len = 0;
        if (c.pos == m_fileBlockInfo.nBlockSize)
            rc = StepToNextBlock(srv, c, &left);  // no batch begins at the very end
        else if ((rc = ReadLength(srv, c, &len, &left)) == 0)
            rc = PassBatch(srv, c, len, true, nullptr, &left);
    }
    if (rc != 0) {
        LOG_ERR(rc, "read data block from disk failed");
        return rc;
    }
    if (AtWriteEnd(srv, c) && srv->bAppending) {
        // The batch being written begins in the tail block: it keeps it.
        LOG_ERR(QDB_ERR_NOTHING_TO_PREEMPT, "the block of the batch being written can not be preempted");
        return QDB_ERR_NOTHING_TO_PREEMPT;
    }
    if ((rc = MoveHead(srv, c, static_cast<int32>(left.size()), std::vector<int32>(left.begin() + 1, left.end()),
                       "save srv into to disk failed")) != 0)
        return rc;
    *blockNo = oldHead;
    return 0;
}

// Moves the server's head to the cursor, or empties the server when the
// cursor stands at its write position; saves and syncs the record, and only
// then frees the blocks it no longer reaches. `passed`: blocks the head left.
int32 CCacheFile::MoveHead(SrvInfo* srv, const Cursor& c, int32 passed, std::vector<int32> freed,
                           const char* failure)
{
    Chain before = Chain::of(srv);
    if (AtWriteEnd(srv, c)) {
        freed.push_back(c.blk);
        set_empty(srv);
    } else {
        srv->nHeadNo = c.blk;
        srv->nReadOffset = c.pos;
        srv->nBlockNumUsed -= passed;
    }
    int32 rc = SaveSrvInfoToDisk(srv);
    if (rc != 0 || (rc = Sync()) != 0) {
        before.restore(srv);
        LOG_ERR(rc, "%s", failure);
        return rc;
    }
    if (!freed.empty())
        ReturnBlocks(freed);  // a failure only strands them until the next start
    return 0;
}

// ---- damage -------------------------------------------------------------------

namespace {

constexpr int32 kSpotBytes = 4096;  // bytes compared at a damage's place to tell whether a copy holds it
const char kDamaged[] = ".damaged-";
const char kPartial[] = ".part";
const char kMarker[] = ".salvaging";  // names the copy of a repair under way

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

}  // namespace

// A start killed while copying aside leaves a partial copy: it goes.
void CCacheFile::RemovePartialCopies()
{
    const auto [dir, name] = split_path(m_strFileName);
    for (const std::string& n : names_with(dir, name + kDamaged)) {
        if (!ends_with(n, kPartial))
            continue;
        const std::string path = dir + "/" + n;
        if (unlink(path.c_str()) == 0)
            QDB_LOG(m_cat, LL_WARN, 0, "partial copy %s of a start cut short removed", path.c_str());
    }
}

// The copy aside (newest first) that holds the same bytes as the file at the
// damage's place, or "": the damage is kept there already.
std::string CCacheFile::CopyHolding(int64 spot)
{
    const auto [dir, name] = split_path(m_strFileName);
    std::vector<std::string> copies = names_with(dir, name + kDamaged);
    std::vector<uint8> mine(kSpotBytes), theirs(kSpotBytes);
    int32 got = 0;
    {
        std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
        got = read_at(m_hFile, spot, mine.data(), kSpotBytes);
    }
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
        if (ends_with(*it, kPartial))
            continue;
        const std::string path = dir + "/" + *it;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        const int32 theirsGot = read_at(fd, spot, theirs.data(), kSpotBytes);
        close(fd);
        if (theirsGot == got && memcmp(mine.data(), theirs.data(), static_cast<size_t>(got)) == 0)
            return path;
    }
    return "";
}

// The copy aside the marker of a repair cut short names, or "". Only a name
// of this file's copies is taken from it.
std::string CCacheFile::MarkedCopy()
{
    const auto [dir, name] = split_path(m_strFileName);
    const int fd = open((m_strFileName + kMarker).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return "";
    char buf[512];
    const int32 got = CheckOwnFile(fd) == 0 ? read_at(fd, 0, reinterpret_cast<uint8*>(buf), sizeof buf) : 0;
    close(fd);
    // A marker cut short lacks its line end.
    if (got < 2 || buf[got - 1] != '\n')
        return "";
    const std::string copy(buf, static_cast<size_t>(got - 1));
    if (copy.compare(0, name.size() + strlen(kDamaged), name + kDamaged) != 0 ||
        copy.find_first_of(std::string("/\0\n", 3)) != std::string::npos || ends_with(copy, kPartial))
        return "";
    return dir + "/" + copy;
}

// Names the copy in the marker, synced, before the copy and the repair: a
// start killed meanwhile takes that copy (made anew when it is not whole)
// rather than copying the damage again.
bool CCacheFile::MarkCopy(const std::string& copy)
{
    const std::string marker = m_strFileName + kMarker, line = split_path(copy).second + "\n";
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = CheckOwnFile(fd) == 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              fsync(fd) == 0;
    close(fd);
    if (ok)
        ok = sync_dir(split_path(m_strFileName).first) == 0;
    if (!ok)
        unlink(marker.c_str());
    return ok;
}

// The repair the marker covers is done: a later damage gets its own copy.
void CCacheFile::Unmark()
{
    if (unlink((m_strFileName + kMarker).c_str()) == 0)
        sync_dir(split_path(m_strFileName).first);
}

// Before anything of a damaged part is given up, the whole file is copied to
// "<name>.damaged-<time>" (at most once per opening), so nothing is dropped
// unseen: written as "<copy>.part" and named so once whole. No copy is made
// when one holds this damage already: the one the marker of a repair cut
// short names, or one with the same bytes at `spot` (where the damage
// shows). When the copy cannot be made (a full disk, a size limit), the
// reason is logged and the salvage goes on in place: a cache that cannot be
// read is of no more use to an operator than one salvaged.
void CCacheFile::CopyAside(int64 spot)
{
    if (m_bCopyTried || m_bReadOnly)
        return;  // a read-only file is never changed: it stays as it is
    m_bCopyTried = true;
    std::string copy = MarkedCopy();
    const std::string held = !copy.empty() ? (access(copy.c_str(), F_OK) == 0 ? copy : "") : CopyHolding(spot);
    if (!held.empty()) {
        m_bCopyKept = true;
        m_strCopy = held;
        QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_RECORD_LEN, "cache file %s is damaged: a copy aside holds it, %s",
                m_strFileName.c_str(), held.c_str());
        return;
    }
    if (copy.empty()) {  // else a copy begun by a start cut short: made again under its name
        const std::string stamp = aside_stamp();
        for (int n = 0; n < 100; ++n) {
            copy = m_strFileName + kDamaged + stamp + (n > 0 ? "-" + std::to_string(n) : std::string());
            if (access(copy.c_str(), F_OK) != 0 && access((copy + kPartial).c_str(), F_OK) != 0)
                break;
        }
        if (!MarkCopy(copy))
            QDB_LOG(m_cat, LL_WARN, errno, "cache file %s: the copy aside cannot be named in %s%s",
                    m_strFileName.c_str(), m_strFileName.c_str(), kMarker);
    }
    m_strCopy = copy;
    const std::string part = copy + kPartial;
    const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    int32 rc = out < 0 ? errno : 0;
    std::vector<char> buf(1 << 20);
    for (int64 off = 0; rc == 0;) {
        ssize_t n;
        {
            std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
            n = pread(m_hFile, buf.data(), buf.size(), off);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = n < 0 ? errno : 0;
            break;
        }
        if (g_pfnCacheFileBeforeWrite)
            g_pfnCacheFileBeforeWrite();
        for (ssize_t done = 0; done < n && rc == 0;) {
            ssize_t w = write(out, buf.data() + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                rc = errno;
            done += w > 0 ? w : 0;
        }
        off += n;
    }
    if (rc == 0 && fsync(out) != 0)
        rc = errno;
    if (out >= 0)
        close(out);
    // Named once whole, never over another copy.
    if (rc == 0 && link(part.c_str(), copy.c_str()) != 0)
        rc = errno;
    if (out >= 0)
        unlink(part.c_str());
    if (rc != 0) {
        printf("Cache file %s is damaged and cannot be copied aside to %s (%s): it is salvaged in place.\n",
               m_strFileName.c_str(), copy.c_str(), strerror(rc));
        fflush(stdout);
        LOG_ERR(rc, "cache file %s is damaged and cannot be copied aside to %s (%s): it is salvaged in place",
                m_strFileName.c_str(), copy.c_str(), strerror(rc));
        return;
    }
    sync_dir(split_path(m_strFileName).first);
    m_bCopyKept = true;
    printf("Cache file %s is damaged: copied aside to %s.\n", m_strFileName.c_str(), copy.c_str());
    fflush(stdout);
    LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "cache file %s is damaged: copied aside to %s", m_strFileName.c_str(),
            copy.c_str());
}

int32 CCacheFile::SalvageSrv(SrvHandle server)
{
    if (server == nullptr)
        return QDB_ERR_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    if (!HasRecord(server))
        return 0;
    const int32 atBlock = server->nHeadNo, atOffset = server->nReadOffset;
    const int64 p = atOffset - 4;  // the damaged batch, as a position of the stream
    constexpr int64 kSearchSlice = 4 << 20;
    constexpr int64 kBatchReach = 4 + CACHE_BATCH_MAX + 2;  // a length and the longest batch, and more
    const bool resume = m_search.srv == server && m_search.head == atBlock && m_search.read == atOffset;
    const int64 from = resume ? m_search.next : p + 1;
    // What this call may look at: the damaged batch and the batch after it,
    // or a slice of the search and the longest batch beginning in it.
    DataStream ds(*this, server, std::max(p + 2 * kBatchReach, from + kSearchSlice + kBatchReach),
                  resume ? std::move(m_search.blocks) : std::vector<int32>());
    if (ds.blocks.empty() || server->nBlockNumUsed < 1)
        return QDB_ERR_BAD_BASE_INFO;
    if (ds.Sound(p, false)) {
        LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "oldest batch of srv %u:%u reads whole now", server->nIP, server->nPort);
        return QDB_ERR_BAD_RECORD_LEN;  // nothing to mend: the caller tries again later
    }
    CopyAside(BlockOffset(atBlock) + atOffset);
    int32 rc = 0;

    // Its records walk to another length, and a batch (or the write
    // position) follows there: only its length is damaged.
    const int64 walked = ds.Walk(p + 4, std::min<int64>(ds.end, p + 4 + CACHE_BATCH_MAX), false);
    int64 skipTo = -1;
    if (walked >= 2 && ds.Boundary(p + 4 + walked)) {
        if (!m_bReadOnly) {
            uint8 b[4];
            put32(b, static_cast<int32>(walked));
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
    if (skipTo < 0 && ds.Read(p, lb, 4) && get32(lb) >= 1 && get32(lb) <= CACHE_BATCH_MAX &&
        p + 4 + get32(lb) <= ds.end && ds.Boundary(p + 4 + get32(lb)))
        skipTo = p + 4 + get32(lb);
    // Otherwise the next batch is found by its records, a slice at a time:
    // meanwhile the data handler takes new records and answers a stop.
    if (skipTo < 0) {
        int64 stopped = 0;
        const int64 found = ds.FindSound(from, ds.end - 4, kSearchSlice, &stopped);
        if (found < 0 && (stopped < ds.end - 4 || ds.cut)) {
            m_search = Search{server, atBlock, atOffset, stopped, std::move(ds.blocks)};
            QDB_LOG(m_cat, LL_DEBUG, QDB_ERR_BAD_RECORD_LEN,
                    "damaged batch of srv %u:%u at block %d offset %d: %lld bytes searched for the next sound batch",
                    server->nIP, server->nPort, atBlock, atOffset, static_cast<long long>(stopped - p));
            return 0;
        }
        m_search = Search();
        m_finder.Free();
        skipTo = found >= 0 ? found : ds.end;
    }
    QDB_LOG(m_cat, LL_ERROR, QDB_ERR_BAD_RECORD_LEN,
            "damaged batch of srv %u:%u at block %d offset %d: %lld bytes set aside%s", server->nIP, server->nPort,
            atBlock, atOffset, static_cast<long long>(skipTo - p),
            skipTo < ds.end ? ", forwarding goes on with the next sound batch" : " up to the end of its data");

    const bool toEnd = skipTo >= ds.end;
    if (toEnd && !ds.whole) {
        // Nothing sound is left before the break: the server holds no data
        // (the blocks past the break go back at the next start).
        Chain before = Chain::of(server);
        set_empty(server);
        if ((rc = SaveSrvInfoToDisk(server)) != 0 || (rc = Sync()) != 0) {
            before.restore(server);
            LOG_ERR(rc, "save srv info to disk failed");
            return rc;
        }
        ReturnBlocks(ds.blocks);
        return 0;
    }
    const int32 idx = toEnd ? static_cast<int32>(ds.blocks.size()) - 1 : static_cast<int32>(skipTo / ds.pay);
    std::vector<int32> passed(ds.blocks.begin(), ds.blocks.begin() + idx);
    const int32 pos = toEnd ? server->nWriteOffset : 4 + static_cast<int32>(skipTo - static_cast<int64>(idx) * ds.pay);
    Cursor c{ds.blocks[static_cast<size_t>(idx)], pos, server->nBlockNumUsed - idx};
    return MoveHead(server, c, idx, std::move(passed), "save srv info to disk failed");
}

// ---- walking a server's batches ---------------------------------------------

// Bytes of committed data from the cursor to the server's write position.
int64 CCacheFile::BytesLeft(const SrvInfo* srv, const Cursor& c) const
{
    const int64 bs = m_fileBlockInfo.nBlockSize;
    if (c.left <= 1)
        return srv->nWriteOffset - c.pos;
    return (bs - c.pos) + (c.left - 2) * (bs - 4) + (srv->nWriteOffset - 4);
}

bool CCacheFile::AtWriteEnd(const SrvInfo* srv, const Cursor& c) const
{
    return c.left == 1 && c.blk == srv->nTailNo && c.pos == srv->nWriteOffset;
}

int32 CCacheFile::StepToNextBlock(const SrvInfo* srv, Cursor& c, std::vector<int32>* leftBehind)
{
    int32 next = -1;
    int32 rc = c.left <= 1 ? QDB_ERR_BAD_RECORD_LEN : ReadLink(c.blk, &next);
    if (rc == 0 && (!ValidBlock(next) || (c.left == 2 && next != srv->nTailNo)))
        rc = QDB_ERR_BAD_BASE_INFO;
    if (rc != 0) {
        LOG_ERR(rc, "read next block number from disk failed");
        return rc;
    }
    leftBehind->push_back(c.blk);
    c.blk = next;
    c.pos = 4;
    --c.left;
    return 0;
}

// Reads the length at the cursor, completing a split one from offset 4 of the
// next block, and checks it against the data left.
int32 CCacheFile::ReadLength(const SrvInfo* srv, Cursor& c, int32* len, std::vector<int32>* leftBehind)
{
    if (BytesLeft(srv, c) < 5) {
        LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "no record len before the write position");
        return QDB_ERR_BAD_RECORD_LEN;
    }
    uint8 b[4];
    int32 room = m_fileBlockInfo.nBlockSize - c.pos;
    int32 rc = 0;
    if (room >= 4) {
        rc = ReadAt(BlockOffset(c.blk) + c.pos, b, 4);
        c.pos += 4;
    } else {
        if (room > 0)
            rc = ReadAt(BlockOffset(c.blk) + c.pos, b, room);
        if (rc == 0 && (rc = StepToNextBlock(srv, c, leftBehind)) == 0)
            rc = ReadAt(BlockOffset(c.blk) + 4, b + room, 4 - room);
        c.pos = 4 + 4 - room;
    }
    if (rc != 0) {
        LOG_ERR(rc, "read record len from disk failed");
        return rc;
    }
    *len = get32(b);
    if (*len < 1 || *len > BytesLeft(srv, c)) {
        LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "invalid record len %d", *len);
        return QDB_ERR_BAD_RECORD_LEN;
    }
    return 0;
}

// Passes over a batch of len bytes (copying it when copyTo is set). A batch
// ending exactly at a block's end stays there unless exactEndMoves (the
// preemption's scan); the tail block is never left.
int32 CCacheFile::PassBatch(const SrvInfo* srv, Cursor& c, int32 len, bool exactEndMoves, char* copyTo,
                            std::vector<int32>* leftBehind)
{
    const int32 bs = m_fileBlockInfo.nBlockSize;
    int32 rem = len, done = 0;
    for (;;) {
        int32 avail = bs - c.pos;
        bool fits = exactEndMoves ? rem < avail : rem <= avail;
        if (fits || (rem == avail && c.left == 1)) {
            if (copyTo != nullptr && rem > 0) {
                int32 rc = ReadAt(BlockOffset(c.blk) + c.pos, copyTo + done, rem);
                if (rc != 0) {
                    LOG_ERR(rc, "read record from disk failed");
                    return rc;
                }
            }
            c.pos += rem;
            return 0;
        }
        if (copyTo != nullptr && avail > 0) {
            int32 rc = ReadAt(BlockOffset(c.blk) + c.pos, copyTo + done, avail);
            if (rc != 0) {
                LOG_ERR(rc, "read record from disk failed");
                return rc;
            }
        }
        done += avail;
        rem -= avail;
        int32 rc = StepToNextBlock(srv, c, leftBehind);
        if (rc != 0)
            return rc;
    }
}

// ---- server records ---------------------------------------------------------

int32 CCacheFile::SaveSrvInfo(uint32 ip, uint16 port, SrvHandle* server)
{
    if (server == nullptr) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::mutex> list(fb.mutexSrv);
    // All batches stay under the first record, whatever server they are for.
    if (!m_listSrvInfo.empty()) {
        SrvInfo* first = m_listSrvInfo.front();
        std::lock_guard<std::recursive_mutex> lock(first->mutexSrv);
        if (first->nIP == 0 && first->nPort == 0) {
            // A record rebuilt from the blocks gets the address it serves.
            first->nIP = ip;
            first->nPort = port;
            SaveSrvInfoToDisk(first);
        }
        *server = first;
        return 0;
    }
    std::unique_ptr<SrvInfo> s(new (std::nothrow) SrvInfo);
    if (!s) {
        LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for server info failed");
        return QDB_ERR_NO_MEMORY;
    }
    s->nIsIPV4 = 1;
    s->nIP = ip;
    s->nPort = port;
    const int32 tail = fb.nSrvInfoTailNo;
    uint8 cnt[4];
    int32 rc = ReadAt(BlockOffset(tail) + 8, cnt, 4);
    if (rc != 0) {
        LOG_ERR(rc, "read srv count from disk failed");
        return rc;
    }
    const int32 count = get32(cnt);
    const int32 maxPerBlock = MaxSrvPerBlock();
    if (count < 0 || count > maxPerBlock) {
        LOG_ERR(QDB_ERR_BAD_SRV_COUNT, "invalid server count");
        return QDB_ERR_BAD_SRV_COUNT;
    }
    if (count < maxPerBlock) {
        // The record first, then the count that makes it part of the block.
        s->nBlockNo = tail;
        s->nOrderInBlock = count + 1;
        if ((rc = SaveSrvInfoToDisk(s.get())) != 0)
            return rc;
        if ((rc = WriteInt(BlockOffset(tail) + 8, count + 1)) != 0) {
            LOG_ERR(rc, "read srv count from disk failed");
            return rc;
        }
    } else {
        int32 nb = -1;
        if ((rc = AllocIdleBlock(&nb)) != 0) {
            LOG_ERR(rc, "AllocIdleBlock failed");
            return rc;
        }
        s->nBlockNo = nb;
        s->nOrderInBlock = 1;
        // The new block whole with its record, then the link and the new
        // tail: a crash before them leaves the block unreached, not garbage.
        auto block = zeroed(static_cast<size_t>(fb.nBlockSize));
        if (!block) {
            LOG_ERR(QDB_ERR_NO_MEMORY, "alloc memory for write buffer failed");
            ReturnBlocks({nb});
            return QDB_ERR_NO_MEMORY;
        }
        put32(block.get(), -1);
        put32(block.get() + 4, tail);
        put32(block.get() + 8, 1);
        encode_record(*s, block.get() + CACHE_SRV_BLOCK_HEAD_SIZE);
        if ((rc = WriteAt(BlockOffset(nb), block.get(), fb.nBlockSize)) != 0) {
            LOG_ERR(rc, "write new srv info block head failed");
        } else if ((rc = WriteInt(BlockOffset(tail), nb)) != 0) {
            LOG_ERR(rc, "update next block no failed");
        } else {
            fb.nSrvInfoTailNo = nb;
            if ((rc = SaveFileBaseInfoToDisk()) != 0)
                fb.nSrvInfoTailNo = tail;
        }
        if (rc != 0) {
            ReturnBlocks({nb});
            return rc;
        }
    }
    if ((rc = Sync()) != 0)
        return rc;
    m_listSrvInfo.push_back(s.get());
    *server = s.release();
    return 0;
}

// Writes only the server's own 231 bytes, so a concurrent save of another
// record of the same block is never undone.
int32 CCacheFile::SetUserPassWord(SrvHandle server, const char* user, const char* password)
{
    if (server == nullptr || user == nullptr || password == nullptr) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::mutex> list(fb.mutexSrv);
    if (fb.nSrvInfoHeadNo != 0 || fb.nSrvInfoTailNo < 0) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
        return QDB_ERR_BAD_BASE_INFO;
    }
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    std::vector<uint8> recs;
    int32 no = fb.nSrvInfoHeadNo;
    for (int32 steps = 0; steps < fb.nTotalBlockNum; ++steps) {
        int32 next = -1;
        int32 rc = ReadSrvBlock(no, &next, &recs);
        if (rc != 0)
            return rc;
        const int32 count = static_cast<int32>(recs.size() / CACHE_SRV_RECORD_SIZE);
        for (int32 j = 0; j < count; ++j) {
            uint8* r = recs.data() + static_cast<size_t>(j) * CACHE_SRV_RECORD_SIZE;
            if (static_cast<uint32>(get32(r + REC_IP)) != server->nIP || get16(r + REC_PORT) != server->nPort)
                continue;
            memset(r + REC_USER, 0, 64 + 128);
            strncpy(reinterpret_cast<char*>(r + REC_USER), user, 63);
            strncpy(reinterpret_cast<char*>(r + REC_PASSWORD), password, 127);
            rc = WriteAt(BlockOffset(no) + CACHE_SRV_BLOCK_HEAD_SIZE + static_cast<int64>(j) * CACHE_SRV_RECORD_SIZE,
                         r, CACHE_SRV_RECORD_SIZE);
            if (rc != 0) {
                LOG_ERR(rc, "write cur srv info block from disk failed");
                return rc;
            }
            copy_field(server->szUser, sizeof server->szUser, user);
            copy_field(server->szPassWord, sizeof server->szPassWord, password);
            return 0;
        }
        if (no == fb.nSrvInfoTailNo || !ValidBlock(next))
            break;
        no = next;
    }
    LOG_ERR(QDB_ERR_BAD_BASE_INFO, "srv %u:%u not found in the srv info chain", server->nIP, server->nPort);
    return QDB_ERR_BAD_BASE_INFO;
}

// ---- batches ----------------------------------------------------------------

bool CCacheFile::HasRecord(SrvHandle server)
{
    if (server == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    return server->nHeadNo != -1 && server->nTailNo != -1;
}

// Appends a batch: its bytes and links are written into blocks no saved record
// reaches yet and synced, then the server record is saved and synced. Until
// then the append is invisible, to a preemption of this server too. A fresh
// block's link and bytes go out in one write, and the base information once
// before the sync: blocks taken meanwhile lie in no committed chain, and the
// start-up pass rebuilds an idle chain a crash left pointing into them.
int32 CCacheFile::SaveRecord(SrvHandle server, void* data, int32 len)
{
    if (server == nullptr || data == nullptr || len < 1) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    if (m_bReadOnly)
        return EROFS;
    const int32 bs = m_fileBlockInfo.nBlockSize;
    const int64 capacity = (MaxBlocks() - 1) * (bs - 4);
    if (4 + static_cast<int64>(len) > capacity) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "record of %d bytes larger than the cache file can hold", len);
        return QDB_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    struct Appending {
        SrvInfo* s;
        ~Appending() { s->bAppending = false; }
    } appending{server};
    server->bAppending = true;

    std::vector<int32> taken;  // blocks taken for this batch, given back on failure
    auto fail = [&](int32 rc, const char* what) {
        LOG_ERR(rc, "%s", what);
        if (!taken.empty())
            ReturnBlocks(taken);
        return rc;
    };
    auto takeBlock = [&](int32* b) {
        int32 rc = AllocBlock(b, false);
        if (rc == 0)
            taken.push_back(*b);
        return rc;
    };

    // Bytes of the current block waiting to go out in one write: a fresh
    // block starts with its link, known once the next block is taken.
    int32 blk = -1, pos = 0;
    bool fresh = false;
    uint8 link[4];
    std::vector<iovec> iov;
    int64 runAt = 0;
    auto queue = [&](const void* p, int32 n) {
        if (n > 0)
            iov.push_back({const_cast<void*>(p), static_cast<size_t>(n)});
    };
    auto flush = [&](int32 next) {
        put32(link, next);
        int32 rc = iov.empty() ? 0 : WriteV(runAt, iov);
        iov.clear();
        if (rc == 0 && !fresh && next != -1)
            rc = WriteInt(BlockOffset(blk), next);  // the saved tail's link, apart from its bytes
        return rc;
    };
    auto enter = [&](int32 b, int32 at, bool isFresh) {
        blk = b;
        pos = at;
        fresh = isFresh;
        runAt = BlockOffset(b) + (isFresh ? 0 : at);
        if (isFresh)
            queue(link, 4);
    };
    // Takes the next block, links it and writes out the current one.
    auto moveOn = [&]() {
        int32 nb = -1;
        int32 rc = takeBlock(&nb);
        if (rc != 0)
            return fail(rc, "alloc idle block failed");
        if ((rc = flush(nb)) != 0)
            return fail(rc, "write next block number to disk failed");
        enter(nb, 4, true);
        return 0;
    };

    const bool wasEmpty = !HasRecord(server);
    int32 rc = 0;
    if (wasEmpty) {
        int32 b = -1;
        if ((rc = takeBlock(&b)) != 0)
            return fail(rc, "alloc idle block failed");
        enter(b, 4, true);
    } else {
        enter(server->nTailNo, server->nWriteOffset, false);
    }
    const int32 firstBlock = blk;

    uint8 lenBytes[4];
    put32(lenBytes, len);
    const int32 room = bs - pos;
    if (room >= 4) {
        queue(lenBytes, 4);
        pos += 4;
    } else {
        queue(lenBytes, room);
        if ((rc = moveOn()) != 0)
            return rc;
        queue(lenBytes + room, 4 - room);
        pos = 4 + 4 - room;
    }

    const char* p = static_cast<const char*>(data);
    int32 rem = len;
    while (rem > 0) {
        int32 part = rem <= bs - pos ? rem : bs - pos;
        queue(p, part);
        p += part;
        rem -= part;
        pos += part;
        if (rem > 0 && (rc = moveOn()) != 0)
            return rc;
    }
    if ((rc = flush(-1)) != 0)
        return fail(rc, "write record to disk failed");
    if ((!taken.empty() && (rc = SaveFileBaseInfoToDisk()) != 0) || (rc = Sync()) != 0)
        return fail(rc, "write record to disk failed");

    Chain before = Chain::of(server);
    if (wasEmpty) {
        server->nHeadNo = firstBlock;
        server->nReadOffset = 4;
        server->nBlockNumUsed = static_cast<int32>(taken.size());
    } else {
        server->nBlockNumUsed += static_cast<int32>(taken.size());
    }
    server->nTailNo = blk;
    server->nWriteOffset = pos;
    if ((rc = SaveSrvInfoToDisk(server)) != 0 || (rc = Sync()) != 0) {
        // Saved or not, the record on disk must be the one of before.
        before.restore(server);
        SaveSrvInfoToDisk(server);
        return fail(rc, "save srv into to disk failed");
    }
    return 0;
}

// Reads the oldest batch's length; the cursor stands after it (server lock held).
int32 CCacheFile::ReadHeadLength(SrvInfo* srv, Cursor* c, int32* len, std::vector<int32>* leftBehind)
{
    if (!HasRecord(srv))
        return QDB_ERR_NO_RECORD;
    *c = Cursor{srv->nHeadNo, srv->nReadOffset, srv->nBlockNumUsed};
    return ReadLength(srv, *c, len, leftBehind);
}

int32 CCacheFile::ReadCurRecord(SrvHandle server, void* buf, int32* len)
{
    if (server == nullptr || buf == nullptr || len == nullptr || *len < 1) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    Cursor c{};
    std::vector<int32> left;
    int32 n = 0;
    int32 rc = ReadHeadLength(server, &c, &n, &left);
    if (rc == kFileReadShort)
        rc = QDB_ERR_BAD_RECORD_LEN;  // the file ends before the data its chain names
    if (rc != 0)
        return rc;
    if (n > *len) {
        *len = n;
        return QDB_ERR_BUFFER_TOO_SMALL;
    }
    if ((rc = PassBatch(server, c, n, false, static_cast<char*>(buf), &left)) != 0)
        return rc == kFileReadShort ? QDB_ERR_BAD_RECORD_LEN : rc;
    *len = n;
    return 0;
}

// Removes the oldest batch: the record is saved and synced first, then the
// blocks it no longer reaches go on the idle chain.
int32 CCacheFile::DelCurRecord(SrvHandle server)
{
    if (server == nullptr) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    Cursor c{};
    std::vector<int32> left;
    int32 n = 0;
    int32 rc = ReadHeadLength(server, &c, &n, &left);
    if (rc == 0)
        rc = PassBatch(server, c, n, false, nullptr, &left);
    if (rc != 0)
        return rc;
    const int32 passed = static_cast<int32>(left.size());
    return MoveHead(server, c, passed, std::move(left), "save srv info to disk failed");
}

int32 CCacheFile::ReplaceCurRecord(SrvHandle server, const void* data, int32 len)
{
    if (server == nullptr || data == nullptr || len < 1) {
        LOG_ERR(QDB_ERR_BAD_ARGUMENT, "invalid param");
        return QDB_ERR_BAD_ARGUMENT;
    }
    if (m_bReadOnly)
        return EROFS;
    if (m_bPreempt.load())
        return QDB_ERR_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(server->mutexSrv);
    Cursor c{};
    std::vector<int32> old;  // the blocks the old batch leaves, its last one added below
    int32 n = 0;
    int32 rc = ReadHeadLength(server, &c, &n, &old);
    if (rc == 0)
        rc = PassBatch(server, c, n, false, nullptr, &old);
    if (rc != 0)
        return rc;
    if (len > n)
        return QDB_ERR_BAD_ARGUMENT;
    const int32 bs = m_fileBlockInfo.nBlockSize;
    const bool lastIsTail = c.left <= 1;
    int32 next = -1;
    if (!lastIsTail && ((rc = ReadLink(c.blk, &next)) != 0 || !ValidBlock(next)))
        return rc != 0 ? rc : QDB_ERR_BAD_BASE_INFO;

    // The new stream: its length, its bytes, then what followed the old batch
    // in that block.
    const int32 restEnd = lastIsTail ? server->nWriteOffset : bs;
    const int32 rest = restEnd > c.pos ? restEnd - c.pos : 0;
    std::vector<uint8> stream(static_cast<size_t>(4 + len + rest));
    put32(stream.data(), len);
    memcpy(stream.data() + 4, data, static_cast<size_t>(len));
    if (rest > 0 && (rc = ReadAt(BlockOffset(c.blk) + c.pos, stream.data() + 4 + len, rest)) != 0)
        return rc;
    const int64 total = static_cast<int64>(stream.size());
    const int64 per = bs - 4;
    const int32 count = static_cast<int32>((total + per - 1) / per);
    // Before the old batch's next block the new last one must end full, the
    // stream going on there at its first byte: the head starts later instead.
    const int32 start = lastIsTail ? 4 : 4 + static_cast<int32>(count * per - total);

    std::vector<int32> fresh;
    for (int32 i = 0; i < count; ++i) {
        int32 b = -1;
        if ((rc = AllocBlock(&b, false)) != 0) {
            ReturnBlocks(fresh);
            return rc;
        }
        fresh.push_back(b);
    }
    int64 at = 0;
    int32 pos = start, end = start;
    for (int32 i = 0; i < count && rc == 0; ++i) {
        const int32 link = i + 1 < count ? fresh[static_cast<size_t>(i) + 1] : (lastIsTail ? -1 : next);
        const int32 part = static_cast<int32>(std::min<int64>(bs - pos, total - at));
        rc = WriteInt(BlockOffset(fresh[static_cast<size_t>(i)]), link);
        if (rc == 0)
            rc = WriteAt(BlockOffset(fresh[static_cast<size_t>(i)]) + pos, stream.data() + at, part);
        at += part;
        end = pos + part;
        pos = 4;
    }
    if (rc == 0)
        rc = SaveFileBaseInfoToDisk();
    if (rc == 0)
        rc = Sync();
    if (rc != 0) {
        LOG_ERR(rc, "write record to disk failed");
        ReturnBlocks(fresh);
        return rc;
    }
    Chain before = Chain::of(server);
    server->nHeadNo = fresh.front();
    server->nReadOffset = start;
    server->nBlockNumUsed += count - static_cast<int32>(old.size() + 1);
    if (lastIsTail) {
        server->nTailNo = fresh.back();
        server->nWriteOffset = end;
    }
    if ((rc = SaveSrvInfoToDisk(server)) != 0 || (rc = Sync()) != 0) {
        before.restore(server);
        SaveSrvInfoToDisk(server);
        LOG_ERR(rc, "save srv info to disk failed");
        ReturnBlocks(fresh);
        return rc;
    }
    old.push_back(c.blk);
    ReturnBlocks(old);  // a failure only strands them until the next start
    return 0;
}
