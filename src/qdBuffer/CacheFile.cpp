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
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BufferLog.h"
#include "CacheFormat.h"
#include "proto_buffer.h"

void (*g_pfnCacheFileBeforeWrite)() = nullptr;
int32 (*g_pfnCacheFileWriteError)() = nullptr;
bool g_bCacheFileZeroing = true;
void (*g_pfnCacheFileRepairNote)(char, int64, int64) = nullptr;

using namespace cachefmt;


#define LOG_ERR(code, ...) QDB_LOG(m_cat, LL_ERROR, (code), __VA_ARGS__)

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

// The test seams every write of the file passes: a code ends the write.
static int32 before_write()
{
    if (g_pfnCacheFileBeforeWrite)
        g_pfnCacheFileBeforeWrite();
    return g_pfnCacheFileWriteError ? g_pfnCacheFileWriteError() : 0;
}

int32 CCacheFile::WriteV(int64 offset, std::vector<iovec>& iov)
{
    std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
    if (int32 rc = before_write())
        return rc;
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

// The range reads as zeros afterwards. Only its runs of data are touched
// (holes and what lies past the file's end read as zeros already, and stay
// holes), each zeroed in place where the file system can do so cheaply, else
// by writing zeros: its disk space stays the file's either way.
int32 CCacheFile::ZeroAt(int64 offset, int64 len)
{
    if (len <= 0 || !g_bCacheFileZeroing)
        return 0;
    std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
    if (int32 rc = before_write())
        return rc;
    if (m_bReadOnly)
        return 0;
    static const std::vector<uint8> zeros(1 << 16, 0);
    // A short range (a delivered batch's last bytes, a small block) is
    // written: zeroing a range in place costs more than that there.
    const bool inPlace = len > (1 << 16);
    for (int64 at = offset, end = offset + len; at < end;) {
        off_t data = lseek(m_hFile, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return 0;  // nothing but holes up to the file's end
        if (data < 0)
            data = at;  // no support: all of it is data
        if (data >= end)
            return 0;
        off_t hole = lseek(m_hFile, data, SEEK_HOLE);
        if (hole < 0 || hole > end)
            hole = end;
        int rc = -1;
        while (inPlace && m_bZeroRange && (rc = fallocate(m_hFile, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, data,
                                               hole - data)) != 0 && errno == EINTR) {
        }
        if (rc != 0 && inPlace && m_bZeroRange && (errno == EOPNOTSUPP || errno == ENOSYS))
            m_bZeroRange = false;  // not on this file system: zeros are written
        for (at = rc == 0 ? hole : data; at < hole;) {
            const ssize_t n = pwrite(m_hFile, zeros.data(), static_cast<size_t>(std::min<int64>(hole - at, 1 << 16)), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : kFileWriteShort;
            at += n;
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
            m_bStarting = true;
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
    // Damage met from now on is judged on its own: it gets its own copy.
    m_bStarting = m_bStartupCopy = false;
    if (rc == 0 && m_nFileMark == kMarkDamaged && m_bZeroed && !m_bReadOnly) {
        // The check is done: the mark is written.
        m_nFileMark = kMarkOwn;
        if ((rc = SaveFileBaseInfoToDisk()) == 0)
            rc = Sync();
    }
    if (rc != 0) {
        Release();
        return rc;
    }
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

// The servers the base information leads to: their records loaded, their
// chains checked.
int32 CCacheFile::OpenServers()
{
    // A reload follows records counted again or emptied: each happens once.
    for (int pass = 0;; ++pass) {
        int32 rc = LoadSrvsInfo();
        if (rc != 0) {
            LOG_ERR(rc, "load srvs info from disk failed");
            return rc;
        }
        if ((rc = CheckChains(pass == 0)) != kReloadServers || pass == 3)
            return rc == kReloadServers ? 0 : rc;
        ForgetServers();
    }
}

void CCacheFile::ForgetServers()
{
    for (SrvInfo* s : m_listSrvInfo)
        delete s;
    m_listSrvInfo.clear();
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
    fb.idle.clear();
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
    // Nothing in it yet: the mark goes with the first save of the base
    // information that a block taken brings.
    m_bZeroed = true;
    return 0;
}

int32 CCacheFile::Release()
{
    StopCopy();
    for (SrvInfo* s : m_listSrvInfo)
        delete s;
    m_listSrvInfo.clear();
    if (m_hFile != -1) {
        close(m_hFile);
        m_hFile = -1;
    }
    m_bReadOnly = false;
    m_bStarting = m_bStartupCopy = m_bCopyKept = m_bRecordsLost = m_bEmptiedRecords = m_bOthersRecord = false;
    m_bZeroed = false;
    m_unzeroed.clear();
    m_isUnzeroed.clear();
    m_strCopy.clear();
    m_nOpenSize = m_nOwnBlocks = 0;
    m_search = Search();
    FileBaseInfo& fb = m_fileBlockInfo;
    fb.nBlockSize = 0;
    fb.nTotalBlockNum = 0;
    fb.nIdleHeadNo = -1;
    fb.idle.clear();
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
    // Only zeros there mean an earlier build; other bytes than the mark are
    // damage to this build's file. A file of block 0 alone has nothing to zero.
    m_nFileMark = mark_of(get32(b + kZeroedMarkAt));
    m_bZeroed = m_nFileMark != kMarkEarlier || fb.nTotalBlockNum == 1;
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
    // The file must agree with the block size and count: block 0 is written
    // whole before the file takes its name, and past the counted blocks
    // nothing but zeros lies beyond the blocks an append or a replace cut
    // short took for one batch. The other valid size, damaged into the
    // field, fails here.
    const int64 oneBatch = (4 + CACHE_BATCH_MAX + fb.nBlockSize) / (fb.nBlockSize - 4) + 2;
    if (m_nOpenSize < CACHE_BASE_INFO_SIZE + fb.nBlockSize ||
        WrittenPast(CACHE_BASE_INFO_SIZE + (fb.nTotalBlockNum + oneBatch) * fb.nBlockSize, m_nOpenSize)) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "block size %d and %d blocks do not fit a file of %lld bytes", fb.nBlockSize,
                fb.nTotalBlockNum, static_cast<long long>(m_nOpenSize));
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

// Reads a server-information block: its next link (and the block it names
// before it) and its records, the count checked against what a block holds.
int32 CCacheFile::ReadSrvBlock(int32 no, int32* next, std::vector<uint8>* recs, int32* prev)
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
    if (prev != nullptr)
        *prev = get32(head + 4);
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
        int32 prev = -1;
        int32 rc = ReadSrvBlock(no, &blk.next, &blk.recs, &prev);
        if (rc != 0)
            return rc;
        // Each block names the one before it: a link into a data block (whose
        // bytes may read as a count) is damage, and nothing is written there.
        if (!chain.empty() && prev != chain.back().no) {
            LOG_ERR(QDB_ERR_BAD_BASE_INFO, "invalid srv info chain");
            return QDB_ERR_BAD_BASE_INFO;
        }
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
    std::set<std::string> kept;
    for (size_t i = 0; i <= last; ++i) {
        for (int32 j = 0; j < chain[i].count();) {
            const uint8* r = chain[i].rec(j);
            // Only a record the service emptied is empty: one with data fields
            // left may be damaged, and CheckChains looks for its data. A record
            // twice, byte for byte, is what a crash during this compaction
            // leaves: it is kept once.
            // Records that name no address are damage, not such a copy: two
            // of them may stand for two servers' data.
            const std::string bytes(reinterpret_cast<const char*>(r), CACHE_SRV_RECORD_SIZE);
            const bool nameless = get32(r + REC_IP) == 0 && get16(r + REC_PORT) == 0;
            // Told before an emptied one goes: an earlier build ran here.
            m_bOthersRecord = m_bOthersRecord || mark_of(get32(r + kRecordMarkAt)) != kMarkOwn;
            if (!emptied_record(r) && (kept.insert(bytes).second || nameless)) {
                ++j;
                continue;
            }
            m_bEmptiedRecords = m_bEmptiedRecords || emptied_record(r);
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
    if (m_bZeroed && fb.nTotalBlockNum > 1)
        put32(b + kZeroedMarkAt, m_bStarting && m_nFileMark == kMarkDamaged ? kZeroedMarkPending : kZeroedMark);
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
    // The write's own code: a full disk or an I/O error is no lack of memory.
    int32 rc = WriteAt(at, b, sizeof b);
    if (rc != 0)
        LOG_ERR(rc, "save srv info to disk failed");
    return rc;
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
    if (!fb.idle.empty()) {
        // The idle chain as it is known, whatever its links on the disk say
        // now: a damaged one never hands out a block a chain holds.
        const int32 b = fb.idle.back();
        // A block handed out reads as zeros past what its new owner writes.
        const bool unzeroed = static_cast<size_t>(b) < m_isUnzeroed.size() && m_isUnzeroed[static_cast<size_t>(b)] != 0;
        int32 rc = unzeroed ? ZeroPayload(b) : 0;
        if (rc != 0) {
            LOG_ERR(rc, "zero idle block %d failed", b);
            return rc;
        }
        if (unzeroed)
            m_isUnzeroed[static_cast<size_t>(b)] = 0;
        fb.idle.pop_back();
        fb.nIdleHeadNo = fb.idle.empty() ? -1 : fb.idle.back();
        if (saveBase && (rc = SaveFileBaseInfoToDisk()) != 0) {
            fb.idle.push_back(b);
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

// Puts blocks on the idle chain one after the other, last in, first out:
// each block's bytes after its link are made zero (freed bytes must never
// pass for batches; `zeroed`: they are already) and its link written, then
// the base information once.
// Until it is saved they belong to no chain.
int32 CCacheFile::ReturnBlocks(const std::vector<int32>& blocks, bool zeroed)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::recursive_mutex> alloc(fb.mutexAlockBlock);
    int32 next = fb.nIdleHeadNo;
    for (int32 b : blocks) {
        int32 rc = zeroed ? 0 : ZeroPayload(b);
        if (rc != 0) {
            LOG_ERR(rc, "zero block %d failed", b);
            return rc;
        }
        if ((rc = WriteInt(BlockOffset(b), next)) != 0) {
            LOG_ERR(rc, "write next block number to idle block failed");
            return rc;
        }
        if (static_cast<size_t>(b) < m_isUnzeroed.size())
            m_isUnzeroed[static_cast<size_t>(b)] = 0;
        next = b;
    }
    int32 old = fb.nIdleHeadNo;
    fb.nIdleHeadNo = next;
    int32 rc = SaveFileBaseInfoToDisk();
    if (rc != 0)
        fb.nIdleHeadNo = old;
    else
        fb.idle.insert(fb.idle.end(), blocks.begin(), blocks.end());
    return rc;
}

// What a failed append could not undo, done again (server lock held): its
// record as it stands, zeros past its write offset, the blocks it took back
// on the idle chain. Left, a start would deliver the append's bytes on doubt.
int32 CCacheFile::Settle(SrvInfo* srv)
{
    int32 rc = 0;
    if (srv->bUnsettled) {
        if (HasRecord(srv) && (rc = ZeroAt(BlockOffset(srv->nTailNo) + srv->nWriteOffset,
                                           m_fileBlockInfo.nBlockSize - srv->nWriteOffset)) != 0)
            return rc;
        if ((rc = SaveSrvInfoToDisk(srv)) != 0 || (rc = Sync()) != 0)
            return rc;
        srv->bUnsettled = false;
    }
    std::lock_guard<std::recursive_mutex> alloc(m_fileBlockInfo.mutexAlockBlock);
    if (m_unsettledBlocks.empty())
        return 0;
    if ((rc = ReturnBlocks(m_unsettledBlocks)) != 0)
        return rc;
    m_unsettledBlocks.clear();
    return 0;
}

// Zeroes idle blocks of a file an earlier build wrote, a slice at a time
// (the caller's operation goes on meanwhile); once none is left the base
// information says the file reads as zeros where nothing is to deliver.
int32 CCacheFile::ZeroSlice()
{
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::recursive_mutex> alloc(fb.mutexAlockBlock);
    if (m_bZeroed || m_bReadOnly)
        return 0;
    constexpr int64 kZeroSlice = 16 << 20;
    for (int64 done = 0; !m_unzeroed.empty() && done < kZeroSlice;) {
        const int32 b = m_unzeroed.back();
        if (static_cast<size_t>(b) < m_isUnzeroed.size() && m_isUnzeroed[static_cast<size_t>(b)] != 0) {
            int32 rc = ZeroPayload(b);
            if (rc != 0) {
                LOG_ERR(rc, "zero idle block %d failed", b);
                return rc;
            }
            m_isUnzeroed[static_cast<size_t>(b)] = 0;
            done += fb.nBlockSize;
        }
        m_unzeroed.pop_back();
    }
    if (!m_unzeroed.empty())
        return 0;
    m_isUnzeroed.clear();
    int32 rc = Sync();
    if (rc == 0) {
        m_bZeroed = true;
        if ((rc = SaveFileBaseInfoToDisk()) == 0 && (rc = Sync()) == 0)
            QDB_LOG(m_cat, LL_INFO, 0, "cache file %s: delivered and freed bytes read as zeros now", m_strFileName.c_str());
    }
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
    // The old head reads as zeros afterwards (MoveHead): its new owner
    // writes it from its start.
    if ((rc = MoveHead(srv, c, static_cast<int32>(left.size()), std::vector<int32>(left.begin() + 1, left.end()),
                       "save srv into to disk failed")) != 0)
        return rc;
    *blockNo = oldHead;
    return 0;
}

// Moves the server's head to the cursor, or empties the server when the
// cursor stands at its write position; saves and syncs the record, and only
// then frees the blocks it no longer reaches. `passed`: blocks the head left.
// Before the record moves, what it passes over is made to read as delivered:
// every block it leaves reads as zeros, and the last kDeliveredTail bytes
// before the new read position (so the batch that ended there is no sound
// batch any more, and the bytes before a read offset read as zeros). A kill
// between the two leaves the passed batch at the read offset with its last
// bytes zeros, which the next start passes over. `recordFirst`: the record
// moves on first (a salvage: what it passes over is in a copy aside, and a
// stop before the zeros leaves it whole before the read offset).
int32 CCacheFile::MoveHead(SrvInfo* srv, const Cursor& c, int32 passed, std::vector<int32> freed,
                           const char* failure, bool recordFirst)
{
    Chain before = Chain::of(srv);
    const bool emptied = AtWriteEnd(srv, c);
    int32 rc = 0;
    // The batch's last bytes zeroed first: a stop after them leaves it
    // reading as delivered, whatever of the blocks it passed is left. Where
    // those bytes lie in two blocks no one write does that: the record
    // moves on first, and a stop before the zeros leaves the rest of a
    // delivered batch before the read offset, which nothing reads.
    const bool split = recordFirst || (passed > 0 && c.pos - 4 < kDeliveredTail);
    const std::vector<int32> passedBlocks(
        srv->chain.begin(), srv->chain.begin() + std::min<std::ptrdiff_t>(passed, static_cast<std::ptrdiff_t>(srv->chain.size())));
    auto zeros = [&]() {
        int32 z = 0;
        if (emptied) {
            // Freed: it reads as zeros (past the write offset it does).
            z = ZeroAt(BlockOffset(c.blk) + 4, c.pos - 4);
        } else {
            const int32 from = passed == 0 ? before.read : 4;
            const int32 tail = std::max(from, c.pos - kDeliveredTail);
            z = ZeroAt(BlockOffset(c.blk) + tail, c.pos - tail);
        }
        for (size_t i = passedBlocks.size(); i-- > 0 && z == 0;)
            z = ZeroPayload(passedBlocks[i]);
        return z;
    };
    if (!split && (rc = zeros()) != 0) {
        LOG_ERR(rc, "%s", failure);
        return rc;
    }
    if (emptied) {
        freed.push_back(c.blk);
        set_empty(srv);
    } else {
        srv->nHeadNo = c.blk;
        srv->nReadOffset = c.pos;
        srv->nBlockNumUsed -= passed;
    }
    rc = SaveSrvInfoToDisk(srv);
    if (rc != 0 || (rc = Sync()) != 0) {
        before.restore(srv);
        LOG_ERR(rc, "%s", failure);
        return rc;
    }
    if (split) {
        if ((rc = zeros()) != 0) {
            // Left for the next start: blocks no chain holds, the rest of a
            // delivered batch before the read offset.
            LOG_ERR(rc, "%s", failure);
            freed.clear();
        }
    }
    if (emptied)
        srv->chain.clear();
    else
        srv->chain.erase(srv->chain.begin(),
                         srv->chain.begin() + std::min<std::ptrdiff_t>(passed, static_cast<std::ptrdiff_t>(srv->chain.size())));
    // A failure here only leaves blocks the next start frees.
    if (!freed.empty())
        ReturnBlocks(freed, true);
    ZeroSlice();
    return 0;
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

// The next block is the chain's own, as checked at the start and kept since;
// a link the disk no longer agrees with (changed behind the service's back)
// is written again, so the next start finds the chain whole.
int32 CCacheFile::StepToNextBlock(const SrvInfo* srv, Cursor& c, std::vector<int32>* leftBehind)
{
    const size_t at = static_cast<size_t>(srv->nBlockNumUsed - c.left);
    if (c.left <= 1 || at + 1 >= srv->chain.size() || srv->chain[at] != c.blk) {
        LOG_ERR(QDB_ERR_BAD_RECORD_LEN, "read next block number from disk failed");
        return QDB_ERR_BAD_RECORD_LEN;
    }
    const int32 next = srv->chain[at + 1];
    int32 onDisk = -1;
    if (ReadLink(c.blk, &onDisk) == 0 && onDisk != next) {
        LOG_ERR(QDB_ERR_BAD_BASE_INFO, "link of block %d of srv %u:%u was %d, not %d: written again", c.blk, srv->nIP,
                srv->nPort, onDisk, next);
        if (WriteInt(BlockOffset(c.blk), next) == 0)
            Sync();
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
    int32 rc = NewRecord(s.get());
    if (rc != 0)
        return rc;
    m_listSrvInfo.push_back(s.get());
    *server = s.release();
    return 0;
}

// A new record after the last one of the server-information chain (in a
// new block of it when the last is full), synced: the record first, then the
// count or link that makes it part of the chain.
int32 CCacheFile::NewRecord(SrvInfo* s)
{
    FileBaseInfo& fb = m_fileBlockInfo;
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
        if ((rc = SaveSrvInfoToDisk(s)) != 0)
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
    return Sync();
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
    int32 rc = Settle(server);
    if (rc != 0)
        return rc;
    struct Appending {
        SrvInfo* s;
        ~Appending() { s->bAppending = false; }
    } appending{server};
    server->bAppending = true;

    std::vector<int32> taken;  // blocks taken for this batch, given back on failure
    const bool hadData = HasRecord(server);
    auto fail = [&](int32 rc, const char* what) {
        LOG_ERR(rc, "%s", what);
        // What was written past the tail's write offset must not read as a
        // batch: a start would deliver it on doubt, and the caller parks the
        // batch again. Where that cannot be undone now, it is before the
        // next operation.
        if (hadData && ZeroAt(BlockOffset(server->nTailNo) + server->nWriteOffset,
                              m_fileBlockInfo.nBlockSize - server->nWriteOffset) != 0)
            server->bUnsettled = true;
        if (!taken.empty() && ReturnBlocks(taken) != 0) {
            std::lock_guard<std::recursive_mutex> alloc(m_fileBlockInfo.mutexAlockBlock);
            m_unsettledBlocks.insert(m_unsettledBlocks.end(), taken.begin(), taken.end());
        }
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

    const bool wasEmpty = !hadData;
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
        if (SaveSrvInfoToDisk(server) != 0 || Sync() != 0)
            server->bUnsettled = true;
        return fail(rc, "save srv into to disk failed");
    }
    if (wasEmpty)
        server->chain.clear();
    server->chain.insert(server->chain.end(), taken.begin(), taken.end());
    ZeroSlice();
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
    int32 rc = Settle(server);
    if (rc == 0)
        rc = ReadHeadLength(server, &c, &n, &left);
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
    int32 rc = Settle(server);
    if (rc == 0)
        rc = ReadHeadLength(server, &c, &n, &old);
    if (rc == 0)
        rc = PassBatch(server, c, n, false, nullptr, &old);
    if (rc != 0)
        return rc;
    if (len > n)
        return QDB_ERR_BAD_ARGUMENT;
    const int32 bs = m_fileBlockInfo.nBlockSize;
    const bool lastIsTail = c.left <= 1;
    int32 next = -1;
    const size_t lastAt = old.size();  // the old batch's last block, in the chain
    if (lastAt >= server->chain.size() || server->chain[lastAt] != c.blk ||
        (!lastIsTail && lastAt + 1 >= server->chain.size()))
        return QDB_ERR_BAD_BASE_INFO;
    if (!lastIsTail)
        next = server->chain[lastAt + 1];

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
        // The head block's bytes before the new batch are zeroed: what an
        // earlier use of the block left there must never pass for batches
        // ahead of the read offset (a repair that finds it lost looks there).
        if (rc == 0 && i == 0 && pos > 4) {
            const std::vector<uint8> zeros(static_cast<size_t>(pos - 4), 0);
            rc = WriteAt(BlockOffset(fresh[0]) + 4, zeros.data(), pos - 4);
        }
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
    std::deque<int32> chain(fresh.begin(), fresh.end());
    if (!lastIsTail)
        chain.insert(chain.end(), server->chain.begin() + static_cast<std::ptrdiff_t>(lastAt) + 1, server->chain.end());
    server->chain.swap(chain);
    old.push_back(c.blk);
    ReturnBlocks(old);  // a failure only strands them until the next start
    return 0;
}
