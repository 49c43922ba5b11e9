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
#include "CacheFormat.h"
#include "proto_buffer.h"

namespace earlier_build {  // the build before delivered bytes were zeroed (earlier_build.h)

void (*g_pfnCacheFileBeforeWrite)() = nullptr;
int32 (*g_pfnCacheFileWriteError)() = nullptr;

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
    m_bStarting = m_bStartupCopy = m_bCopyKept = m_bRecordsLost = false;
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
    std::set<std::string> kept;
    for (size_t i = 0; i <= last; ++i) {
        for (int32 j = 0; j < chain[i].count();) {
            const uint8* r = chain[i].rec(j);
            // Only a record the service emptied is empty: one with data fields
            // left may be damaged, and CheckChains looks for its data. A record
            // twice, byte for byte, is what a crash during this compaction
            // leaves: it is kept once.
            const std::string bytes(reinterpret_cast<const char*>(r), CACHE_SRV_RECORD_SIZE);
            if (!emptied_record(r) && kept.insert(bytes).second) {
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
    if (!fb.idle.empty()) {
        // The idle chain as it is known, whatever its links on the disk say
        // now: a damaged one never hands out a block a chain holds.
        const int32 b = fb.idle.back();
        fb.idle.pop_back();
        fb.nIdleHeadNo = fb.idle.empty() ? -1 : fb.idle.back();
        int32 rc = 0;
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

// Puts blocks on the idle chain, the list on top of it in its own order:
// their links first, from the last block to the first (so that a run of a
// chain keeps its links' direction at every step: a crash leaves it leading
// into the idle chain's head, or into the chain it left), then the base
// information once. Until it is saved they belong to no chain.
int32 CCacheFile::ReturnBlocks(const std::vector<int32>& blocks)
{
    FileBaseInfo& fb = m_fileBlockInfo;
    std::lock_guard<std::recursive_mutex> alloc(fb.mutexAlockBlock);
    int32 next = fb.nIdleHeadNo;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        int32 rc = WriteInt(BlockOffset(*it), next);
        if (rc != 0) {
            LOG_ERR(rc, "write next block number to idle block failed");
            return rc;
        }
        next = *it;
    }
    int32 old = fb.nIdleHeadNo;
    fb.nIdleHeadNo = next;
    int32 rc = SaveFileBaseInfoToDisk();
    if (rc != 0)
        fb.nIdleHeadNo = old;
    else
        fb.idle.insert(fb.idle.end(), blocks.rbegin(), blocks.rend());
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
    const bool emptied = AtWriteEnd(srv, c);
    if (emptied) {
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
    if (emptied)
        srv->chain.clear();
    else
        srv->chain.erase(srv->chain.begin(),
                         srv->chain.begin() + std::min<std::ptrdiff_t>(passed, static_cast<std::ptrdiff_t>(srv->chain.size())));
    if (!freed.empty())
        ReturnBlocks(freed);  // a failure only strands them until the next start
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
    if (wasEmpty)
        server->chain.clear();
    server->chain.insert(server->chain.end(), taken.begin(), taken.end());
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

}  // namespace earlier_build
