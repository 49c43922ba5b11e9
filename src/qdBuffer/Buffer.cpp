#include "Buffer.h"

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "BufferLog.h"
#include "buffer_config.h"
#include "config_manager.h"
#include "os/os.h"
#include "os/os_language.h"

#define LOG(level, code, ...) QDB_LOG(m_cat, (level), (code), __VA_ARGS__)

namespace {

constexpr int32 kCfgPathLen = 280;
constexpr size_t kTextMax = 512;        // CacheFile Path and Prefix as written
constexpr int32 kConvRoom = 512;
constexpr size_t kConvMax = 254;        // bytes of Path or Prefix once converted
constexpr int32 kSizeMbMax = 1048576;
constexpr int32 kBlockSize = 4096;
constexpr int32 kQueueCount = 1000;
constexpr int32 kDefaultMemSizeMB = 64;
const char kCacheFileTail[] = "buffer.buf";

// A positive number in range, as atoi reads it.
int32 read_int(mxml_node_t* node, const char* attr, int32 min, int32 max, int32* out)
{
    const char* v = mxmlElementGetAttr(node, attr);
    if (v == nullptr)
        return QDB_ERR_CFG_ATTR_MISSING;
    const long long n = atoll(v);
    if (n < min || n > max)
        return QDB_ERR_CFG_RANGE;
    *out = (int32)n;
    return 0;
}

// A text converted from UTF-8 into the system character set; minLen to
// kConvMax bytes once converted.
int32 read_text(const char* v, size_t minLen, char* out)
{
    if (strlen(v) > kTextMax)
        return QD_BUFFER_ERR_CFG_TOO_LONG;
    char conv[kConvRoom];
    int32 rc = v[0] == '\0' ? 0 : os_lang_conv_utf8_to_sys(v, conv, kConvRoom);
    if (v[0] == '\0')
        conv[0] = '\0';
    if (rc != 0)
        return rc;
    const size_t n = strlen(conv);
    if (n < minLen || n > kConvMax)
        return QDB_ERR_CFG_RANGE;
    memcpy(out, conv, n + 1);
    return 0;
}

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// The single-instance semaphore is made owner-only before the shared helper
// opens it (the helper asks for every right, so the owner keeps them all:
// mode 0700): a set that any user could hold would let any local user keep
// the service from starting. The helper then finds it with no user yet and
// sets its count. A set of ours left open by an earlier version is closed;
// one of another user is refused.
int32 own_sema_set(const char* keyPath)
{
    HANDLE h = -1;
    int32 rc = os_file_open(keyPath, O_CREAT | O_CLOEXEC | O_NOFOLLOW, &h);
    if (rc != 0)
        return rc;
    os_file_close(h);
    const key_t key = ftok(keyPath, 0);
    if (key == -1)
        return errno;
    int id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0700);
    if (id >= 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    id = semget(key, 0, 0);
    struct semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    if (id < 0 || semctl(id, 0, IPC_STAT, arg) != 0)
        return errno == EACCES ? QDB_ERR_SEMA_FOREIGN : errno;
    if (ds.sem_perm.uid != geteuid() || ds.sem_perm.cuid != geteuid())
        return QDB_ERR_SEMA_FOREIGN;
    if ((ds.sem_perm.mode & 0777) != 0700) {
        ds.sem_perm.mode = 0700;
        if (semctl(id, 0, IPC_SET, arg) != 0)
            return errno;
    }
    return 0;
}

}  // namespace

int32 CBuffer::LoadConfig()
{
    mxml_node_t* tree = nullptr;
    int32 rc = buffer_config_load("config file path is %s\n", &tree);
    if (rc != 0)
        return rc;

    auto check = [&]() -> int32 {
        mxml_node_t* buf = mxmlFindElement(tree, tree, "Buffer", nullptr, nullptr, MXML_DESCEND);
        if (buf == nullptr)
            return QD_BUFFER_ERR_CFG_MISSING;
        const char* version = mxmlElementGetAttr(buf, "version");
        if (version == nullptr)
            return QD_BUFFER_ERR_CFG_MISSING;
        if (strlen(version) >= sizeof m_szVersion)
            return QD_BUFFER_ERR_CFG_TOO_LONG;
        const char* name = mxmlElementGetAttr(buf, "name");
        if (name == nullptr)
            return QD_BUFFER_ERR_CFG_MISSING;
        if (strlen(name) >= sizeof m_szProcName)
            return QD_BUFFER_ERR_CFG_TOO_LONG;
        snprintf(m_szVersion, sizeof m_szVersion, "%s", version);
        snprintf(m_szProcName, sizeof m_szProcName, "%s", name);
        const char* mem = mxmlElementGetAttr(buf, "memsizemb");
        m_nMemSizeMB = mem != nullptr ? atoi(mem) : kDefaultMemSizeMB;

        mxml_node_t* cache = mxmlFindElement(buf, buf, "CacheFile", nullptr, nullptr, MXML_DESCEND);
        if (cache == nullptr)
            return QD_BUFFER_ERR_CFG_MISSING;
        mxml_node_t* send = mxmlFindElement(buf, buf, "Send", nullptr, nullptr, MXML_DESCEND);
        if (send == nullptr)
            return QD_BUFFER_ERR_CFG_MISSING;

        const char* p = mxmlElementGetAttr(cache, "Path");
        if (p == nullptr)
            return QD_BUFFER_ERR_CFG_MISSING;
        int32 r = read_text(p, 1, m_szCacheFilePath);
        if (r != 0)
            return r;
        const size_t n = strlen(m_szCacheFilePath);
        if (m_szCacheFilePath[n - 1] != '/' && m_szCacheFilePath[n - 1] != '\\') {
            m_szCacheFilePath[n] = '/';
            m_szCacheFilePath[n + 1] = '\0';
        }
        const char* prefix = mxmlElementGetAttr(cache, "Prefix");
        if (prefix == nullptr)
            return QDB_ERR_CFG_ATTR_MISSING;
        r = read_text(prefix, 0, m_szCacheFilePrefix);
        if (r == 0)
            r = read_int(cache, "SizeMb", 1, kSizeMbMax, &m_nCacheFileSize);
        if (r == 0)
            r = read_int(send, "PeriodMs", 1, INT32_MAX, &m_nSendPerid);
        if (r == 0)
            r = read_int(send, "ConnTimeOutSec", 1, INT32_MAX, &m_nConnectTimeout);
        if (r == 0)
            r = read_int(send, "SendTimeOutSec", 1, INT32_MAX, &m_nSendTimeout);
        return r;
    };
    rc = check();
    mxmlDelete(tree);
    return rc;
}

namespace {

// A file name of prefix and name: bytes a file name cannot carry as they are
// become _XX, and a long name ends in a hash of the whole, so that two areas
// never share one. The shared areas are named the same way.
std::string area_file_name(const char* prefix, const char* name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string file = prefix;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        const unsigned char c = *p;
        if (isalnum(c) || c == '.' || c == '-') {
            file += char(c);
        } else {
            file += '_';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    if (file.size() > 200) {
        uint64_t f = 1469598103934665603ull;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
            f = (f ^ *p) * 1099511628211ull;
        file.resize(180);
        file += '~';
        for (int i = 60; i >= 0; i -= 4)
            file += hex[(f >> i) & 15];
    }
    return file;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folders of path that do not exist yet, deepest first.
std::vector<std::string> missing_dirs(const char* path)
{
    std::vector<std::string> out;
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    while (!p.empty() && p != "/" && p != "." && !exists(p)) {
        out.push_back(p);
        const size_t cut = p.find_last_of('/');
        if (cut == std::string::npos)
            break;
        p.resize(cut);
    }
    return out;
}

}  // namespace

std::string SemaKeyPath(const char* name)
{
    struct stat st;
    const char* dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm/" : "/tmp/";
    return dir + area_file_name("qdBuffer.", name) + "_sema";
}

int32 CBuffer::Init()
{
    int32 rc = LoadConfig();
    if (rc != 0) {
        printf("Load XML configure file failed. Error code:%d.\n", rc);
        return rc;
    }
    printf("ProcName is %s\n", m_szProcName);

    const std::string semaPath = SemaKeyPath(m_szProcName);
    const char* sema = semaPath.c_str();
    m_strSemaKey = semaPath;
    m_bSemaKeyNew = !exists(semaPath);
    rc = own_sema_set(sema);
    if (rc == 0)
        rc = os_proc_sema_init(sema, 1, &m_hSema);
    if (rc != 0) {
        printf("Init process semaphore %s failed. Error code:%d.\n", sema, rc);
        m_hSema = -1;
        return rc;
    }
    rc = os_proc_sema_tryacquire(m_hSema);
    if (rc != 0) {
        printf("Another buffer service holds %s. Error code:%d.\n", sema, rc);
        return rc;
    }
    m_bSemaAquired = true;

    std::vector<std::string> dirs = missing_dirs(m_szCacheFilePath);
    rc = os_dir_create(m_szCacheFilePath);
    for (const std::string& d : dirs)
        if (exists(d))
            m_newDirs.push_back(d);
    if (rc != 0) {
        printf("Create directory with name %s failed.Error code:%d.\n", m_szCacheFilePath, rc);
        return rc;
    }

    char logCfg[kCfgPathLen];
    rc = config_build_file_all_path_by_relative_path(logCfg, kCfgPathLen, "ScribelClient.xml");
    if (rc != 0) {
        printf("Get config file path failed, error code is %d\n", rc);
        return rc;
    }
    rc = scribel_init(logCfg, "Buffer");
    if (rc != 0) {
        char full[PATH_MAX];
        buffer_config_full_path(logCfg, full, PATH_MAX);
        printf("Log init failed. Error code:%d. Log configuration: %s\n", rc, full);
        return rc;
    }
    m_bLogStarted = true;
    m_cat = scribel_get_category("Velora.Buffer");

    // The shared memory name begins with its slash, which counts towards
    // the length from which a long name is hashed.
    m_strAreaFile = "/dev/shm" + area_file_name("/qdpc.", m_szProcName);
    m_bAreaNew = !exists(m_strAreaFile);
    rc = proccomm_init(m_szProcName, m_nMemSizeMB, kBlockSize, kQueueCount, &m_hProComm);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "ProcComm init failed");
        m_hProComm = nullptr;
        return rc;
    }

    if (strlen(m_szCacheFilePath) + strlen(m_szCacheFilePrefix) + 1 + strlen(kCacheFileTail) > 255) {
        LOG(LL_ERROR, QDB_ERR_NAME_TOO_LONG, "Length of Cache file name is too long");
        return QDB_ERR_NAME_TOO_LONG;
    }
    const std::string name = std::string(m_szCacheFilePath) + m_szCacheFilePrefix + "_" + kCacheFileTail;
    memcpy(m_szCacheFileName, name.c_str(), name.size() + 1);

    std::list<SrvInfo*> servers;
    m_bCacheFileNew = !exists(m_szCacheFileName);
    rc = m_cacheFile.Init(m_szVersion, m_szCacheFileName, m_nCacheFileSize, &servers);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "Cachefile init failed");
        return rc;
    }
    m_bCacheFileOpen = true;
    LOG(LL_INFO, 0, "Cachefile init ok listSrvInfo cnt %d", (int)servers.size());

    rc = m_apiConnector.init(m_nSendPerid, m_nSendTimeout, m_nConnectTimeout, &m_hProComm, &servers, &m_cacheFile);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "APIConnector init failed");
        return rc;
    }
    LOG(LL_INFO, 0, "buffer init succeed");
    return 0;
}

int32 CBuffer::Start()
{
    ConnManageParam* param = new (std::nothrow) ConnManageParam{&m_cacheFile};
    if (param == nullptr) {
        LOG(LL_ERROR, QDB_ERR_NO_MEMORY, "Allocate memery failed");
        return QDB_ERR_NO_MEMORY;
    }
    int32 rc = m_apiConnector.Start(param);
    if (rc != 0)
        return OS_ERR_THREAD_CREATE;
    // Started: what this start made is the service's now.
    m_bStarted = true;
    m_bSemaKeyNew = m_bAreaNew = m_bCacheFileNew = false;
    m_newDirs.clear();
    return 0;
}

int32 CBuffer::Stop()
{
    return m_apiConnector.Stop();
}

int32 CBuffer::Release()
{
    // Nothing may still use the area or the file.
    m_apiConnector.Stop();
    if (m_hProComm != nullptr) {
        proccomm_release(m_hProComm);
        m_hProComm = nullptr;
    }
    if (m_bCacheFileOpen) {
        m_cacheFile.Release();
        m_bCacheFileOpen = false;
    }
    if (m_bLogStarted) {
        scribel_finish();
        m_bLogStarted = false;
        m_cat = nullptr;
    }
    const bool held = m_bSemaAquired;
    if (m_hSema != -1) {
        if (m_bSemaAquired)
            os_proc_sema_release(m_hSema);
        m_bSemaAquired = false;
        os_proc_sema_destroy(m_hSema);
        m_hSema = -1;
    }
    if (!m_bStarted)
        UndoFailedStart();
    else if (held && !m_strSemaKey.empty())
        unlink(m_strSemaKey.c_str());  // the instance ends: its key file goes
    m_strSemaKey.clear();
    m_bStarted = false;
    return 0;
}

// A start that failed leaves nothing of its own behind but its log: the key
// file, folders, shared area and cache file it made are removed (what was
// there before it stays).
void CBuffer::UndoFailedStart()
{
    if (m_bSemaKeyNew && !m_strSemaKey.empty())
        unlink(m_strSemaKey.c_str());
    m_bSemaKeyNew = false;
    if (m_bAreaNew && !m_strAreaFile.empty())
        unlink(m_strAreaFile.c_str());
    m_bAreaNew = false;
    if (m_bCacheFileNew && m_szCacheFileName[0] != '\0')
        unlink(m_szCacheFileName);
    m_bCacheFileNew = false;
    for (const std::string& d : m_newDirs)
        rmdir(d.c_str());  // only while empty
    m_newDirs.clear();
}
