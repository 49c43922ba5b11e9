// Copies aside of a damaged cache file: before a repair gives up or changes
// bytes that may be undelivered data, the file is copied to
// "<name>.damaged-<time>" (unless a copy already holds those bytes).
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

namespace {

constexpr int64 kCopySlice = 64 << 20;  // bytes a slice of a copy aside reads while the service runs

}  // namespace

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
    // (The spans themselves where every one is still to copy: a rebuild
    // may give one per block.)
    std::vector<Span> some;
    bool all = true;
    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& sp = spans[i];
        auto skip = [&] {
            if (all)
                some.assign(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(i));
            all = false;
        };
        if (sp.len <= 0) {
            skip();
            continue;
        }
        std::vector<uint8> now(static_cast<size_t>(sp.len));
        {
            std::lock_guard<std::mutex> disk(m_fileBlockInfo.mutexDisk);
            now.resize(static_cast<size_t>(std::max(0, read_at(m_hFile, sp.at, now.data(), sp.len))));
        }
        if (!sp.want.empty() && now == sp.want) {
            skip();
            continue;  // already what the repair writes
        }
        // Bytes given up that read as zeros were given up before (a repair
        // cut short): nothing of them is left to copy.
        if (sp.data && std::all_of(now.begin(), now.end(), [](uint8 b) { return b == 0; })) {
            skip();
            continue;
        }
        if (!all)
            some.push_back(sp);
    }
    const std::vector<Span>& pending = all ? spans : some;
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
