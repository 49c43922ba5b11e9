#include "DataHandler.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/time.h>

#include "BufferLog.h"
#include "os/os_language.h"
#include "pack_value.h"
#include "proto_buffer.h"

#define LOG(level, code, ...) QDB_LOG(m_cat, (level), (code), __VA_ARGS__)

namespace {

constexpr int32 kSaveTimeout = 110350;  // a record whose save ran out of time
constexpr int32 kPartialSave = 119609;  // the records of a save ended differently
constexpr int32 kConnectWaitMs = 500;   // a collector's login usually follows its init within this

uint16 batch_count(const char* b)
{
    uint16 n = 0;
    unpack_value(b, &n, 2, false);
    return n;
}

void copy_text(char* dst, size_t room, const char* src, size_t max)
{
    size_t n = strnlen(src, max);
    if (n >= room)
        n = room - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

CDataHandler::CDataHandler(const char* ip, uint16 port, const char* bakIp, uint16 bakPort, int32 queueId,
                           int32 sendPeriod, int32 sendTimeout, int32 connTimeout, IDataLink* link)
    : m_nQueueID(queueId), m_nSendPeriod(sendPeriod), m_nSendTimeout(sendTimeout),
      m_link(link != nullptr ? link : TarnDataLink())
{
    memset(&m_conn, 0, sizeof m_conn);
    copy_text(m_conn.szAddress, sizeof m_conn.szAddress, ip != nullptr ? ip : "", 511);
    m_conn.nPort = port;
    copy_text(m_conn.szBakAddress, sizeof m_conn.szBakAddress, bakIp != nullptr ? bakIp : "", 511);
    m_conn.nBakPort = bakPort;
    m_conn.nTimeout = connTimeout;
    os_network_ip2int(m_conn.szAddress, &m_nIP);
}

CDataHandler::~CDataHandler()
{
    Stop();
    explicit_bzero(m_szPassWord, sizeof m_szPassWord);
}

void CDataHandler::Init(ProcCommHandle* area, CCacheFile* cacheFile)
{
    m_pProcCommHandle = area;
    m_pCacheFile = cacheFile;
    m_cat = scribel_get_category("Velora.Buffer");
    if (m_cat == nullptr)
        printf("Scribel get category failed\n");
}

int32 CDataHandler::Start()
{
    if (m_pProcCommHandle == nullptr || m_pCacheFile == nullptr)
        return QDB_ERR_BAD_ARGUMENT;
    int32 rc = proccomm_reg(*m_pProcCommHandle, m_nQueueID, &m_hProcCommQueue);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "Proccomm reg queue handle failed");
        m_hProcCommQueue = nullptr;
        return rc;
    }
    m_bQuit = false;
    rc = os_thread_create(&m_hThread, &CDataHandler::ThreadEntry, this);
    if (rc != 0) {
        proccomm_unreg(*m_pProcCommHandle, m_nQueueID, m_hProcCommQueue);
        m_hProcCommQueue = nullptr;
        return rc;
    }
    m_bThreadStarted = true;
    return 0;
}

int32 CDataHandler::Stop()
{
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_bQuit = true;
    }
    m_waitCv.notify_all();
    int32 rc = 0;
    if (m_hProcCommQueue != nullptr)
        proccomm_recv_quit(m_hProcCommQueue);
    if (m_bThreadStarted) {
        rc = os_thread_join(m_hThread);
        m_bThreadStarted = false;
    }
    if (m_hProcCommQueue != nullptr) {
        proccomm_unreg(*m_pProcCommHandle, m_nQueueID, m_hProcCommQueue);
        m_hProcCommQueue = nullptr;
    }
    return rc;
}

bool CDataHandler::Pause(int32 ms)
{
    std::unique_lock<std::mutex> lk(m_waitMutex);
    m_waitCv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_bQuit.load(); });
    return !m_bQuit.load();
}

int32 CDataHandler::SetUserPassWord(const char* user, const char* password)
{
    if (user == nullptr || password == nullptr)
        return QDB_ERR_BAD_ARGUMENT;
    char u[64];
    char p[128];
    {
        std::lock_guard<std::mutex> lk(m_loginMutex);
        copy_text(m_szUser, sizeof m_szUser, user, kUserMax);
        copy_text(m_szPassWord, sizeof m_szPassWord, password, kPasswordMax);
        m_bLoginChanged = true;
        m_nNextLoginMs = 0;
        memcpy(u, m_szUser, sizeof u);
        memcpy(p, m_szPassWord, sizeof p);
    }
    int32 rc = QDB_ERR_BAD_ARGUMENT;
    if (m_pCacheFile != nullptr) {
        SrvHandle srv = nullptr;
        rc = m_pCacheFile->SaveSrvInfo(m_nIP, m_conn.nPort, &srv);
        if (rc == 0)
            rc = m_pCacheFile->SetUserPassWord(srv, u, p);
    }
    explicit_bzero(p, sizeof p);
    return rc;
}

int32 CDataHandler::Connect()
{
    if (!Pause(kConnectWaitMs))
        return 0;
    int32 rc = m_link->Connect(&m_conn);
    LOG(LL_INFO, rc, "connect %s:%d %s:%d, nRet %d", m_conn.szAddress, m_conn.nPort, m_conn.szBakAddress,
        m_conn.nBakPort, rc);
    while (rc != 0) {
        m_link->Disconnect();
        if (!Pause(kConnectRetryMs))
            return 0;
        rc = m_link->Connect(&m_conn);
        LOG(LL_INFO, rc, "connect %s:%d %s:%d, nRet %d", m_conn.szAddress, m_conn.nPort, m_conn.szBakAddress,
            m_conn.nBakPort, rc);
    }
    char user[64];
    {
        std::lock_guard<std::mutex> lk(m_loginMutex);
        memcpy(user, m_szUser, sizeof user);
    }
    rc = Login();
    LOG(LL_INFO, rc, "login, user %s nRet %d", user, rc);
    while (rc != 0) {
        if (!Pause(kConnectRetryMs))
            return 0;
        rc = Login();
        LOG(LL_INFO, rc, "login, user %s nRet %d", user, rc);
    }
    m_link->SetApiOption(1);
    return 0;
}

int32 CDataHandler::Login()
{
    char user[64];
    char password[128];
    {
        std::lock_guard<std::mutex> lk(m_loginMutex);
        memcpy(user, m_szUser, sizeof user);
        memcpy(password, m_szPassWord, sizeof password);
        m_bLoginChanged = false;
    }
    int32 rc = 0;
    if (user[0] != '\0' && password[0] != '\0') {
        // The queues carry UTF-8; the login takes the system character set.
        char u[256];
        char p[512];
        rc = os_lang_conv_utf8_to_sys(user, u, (int)sizeof u);
        if (rc == 0)
            rc = os_lang_conv_utf8_to_sys(password, p, (int)sizeof p);
        if (rc == 0)
            rc = m_link->Login(u, p);
        explicit_bzero(p, sizeof p);
    }
    explicit_bzero(password, sizeof password);
    if (rc != 0) {
        std::lock_guard<std::mutex> lk(m_loginMutex);
        m_bLoginChanged = true;
        m_nNextLoginMs = GetCurrentTimeMs() + kConnectRetryMs;
    }
    return rc;
}

// A pair given after the connect is used from the next pass on.
void CDataHandler::LoginIfChanged()
{
    char user[64];
    {
        std::lock_guard<std::mutex> lk(m_loginMutex);
        if (!m_bLoginChanged || GetCurrentTimeMs() < m_nNextLoginMs)
            return;
        memcpy(user, m_szUser, sizeof user);
    }
    int32 rc = Login();
    LOG(rc == 0 ? LL_INFO : LL_ERROR, rc, "login, user %s nRet %d", user, rc);
}

int32 CDataHandler::Disconnect()
{
    return m_link->Disconnect();
}

// Codes after which the servers may take the records later.
static bool retryable(int32 code)
{
    return (code >= 110330 && code <= 110376) || (code >= 1 && code <= 109999) || code == 110707 ||
           code == 119632;
}

// A record of a partly failed save is kept when it timed out, or when its
// node was unreachable: dropping those would lose the records of a node that
// is down while another node answers.
static bool keep_record(int32 code)
{
    return code == kSaveTimeout || retryable(code);
}

bool CDataHandler::IsNeedSaveToFile(int32 result, const int32* errs, int32 n)
{
    if (retryable(result))
        return true;
    if (result == kPartialSave && errs != nullptr) {
        for (int32 i = 0; i < n; ++i) {
            if (keep_record(errs[i])) {
                LOG(LL_ERROR, result, "some record save timeout, need save to file");
                return true;
            }
        }
    }
    return false;
}

int32 CDataHandler::SendRecToSrv(char* batch, int32 len)
{
    m_bNeedSaveToFile = false;
    m_kept.clear();
    if (len == 0)
        return 0;
    if (batch == nullptr || len < 2)
        return kErrBadBatch;
    const int32 count = batch_count(batch);
    if (count == 0)
        return kErrBadBatch;

    struct Slot {
        int32 off;  // the entry's first byte in the batch
        int32 len;  // the entry's bytes
    };
    std::unique_ptr<uint32[]> ids(new (std::nothrow) uint32[(size_t)count]);
    std::unique_ptr<QD3Record[]> recs(new (std::nothrow) QD3Record[(size_t)count]);
    std::unique_ptr<int32[]> errs(new (std::nothrow) int32[(size_t)count]);
    std::unique_ptr<char[]> values(new (std::nothrow) char[(size_t)count * BUFFER_REC_STR_MAX]);
    std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[(size_t)count]);
    if (!ids || !recs || !errs || !values || !slots)
        return QDB_ERR_NO_MEMORY;

    // A record that cannot be read is left out; the others still travel. An
    // entry running past the batch's end ends the batch there.
    int32 n = 0;
    int32 off = 2;
    int32 lastBad = 0;
    for (int32 i = 0; i < count; ++i) {
        if (len - off < BUFFER_ENTRY_HEAD_LEN) {
            LOG(LL_ERROR, kErrBadBatch, "batch ends inside entry %d of %d, the rest is left out", i, count);
            lastBad = kErrBadBatch;
            break;
        }
        uint32 id = 0;
        uint16 recLen = 0;
        unpack_value(batch + off, &id, 4, false);
        unpack_value(batch + off + 4, &recLen, 2, false);
        const int32 entryOff = off;
        off += BUFFER_ENTRY_HEAD_LEN;
        if (len - off < recLen) {
            LOG(LL_ERROR, kErrBadBatch, "record of tag %u runs past the batch's end, the rest is left out", id);
            lastBad = kErrBadBatch;
            break;
        }
        QD3Record& r = recs[n];
        memset(&r, 0, sizeof r);
        r.value.strBlob.pBuf = values.get() + (size_t)n * BUFFER_REC_STR_MAX;
        r.value.strBlob.nLenBuf = BUFFER_REC_STR_MAX;
        int32 rc = buffer_proto_parse_buffer_to_qdrecord(&r, batch + off, recLen);
        off += recLen;
        if (rc != 0) {
            LOG(LL_ERROR, rc, "record of tag %u cannot be read (code %d), left out", id, rc);
            lastBad = rc;
            continue;
        }
        ids[n] = id;
        errs[n] = 0;
        slots[n] = Slot{entryOff, off - entryOff};
        ++n;
    }
    if (n == 0)
        return lastBad != 0 ? lastBad : kErrBadBatch;

    LOG(LL_DEBUG, 0, "sn3_save_ id0:%u, t:%d.%d", ids[0], (int)recs[0].nSec, (int)recs[0].nMsec);
    const auto t0 = std::chrono::steady_clock::now();
    const int32 rc = m_link->SaveRecords(n, ids.get(), recs.get(), errs.get());
    const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    LOG(LL_DEBUG, 0, "sn3_save_tags_disorder_snapshots: nRecNum = %d, cost %f sec\n", n, cost);
    if (rc != 0)
        LOG(LL_ERROR, rc, "sn3_save_tags_disorder_snapshots failed errs[0] %d", errs[0]);
    m_bNeedSaveToFile = IsNeedSaveToFile(rc, errs.get(), n);
    if (m_bNeedSaveToFile && rc == kPartialSave) {
        // Only the records to retry are kept: the others reached the node or
        // failed for good.
        uint16 kept = 0;
        m_kept.assign(2, 0);
        for (int32 i = 0; i < n; ++i) {
            if (!keep_record(errs[i]))
                continue;
            m_kept.insert(m_kept.end(), batch + slots[i].off, batch + slots[i].off + slots[i].len);
            ++kept;
        }
        pack_value(&kept, 2, m_kept.data(), false);
    }
    return rc;
}

bool CDataHandler::IsProcCommHasEnoughSpace()
{
    const double share = proccomm_get_unused_block_percent(m_pProcCommHandle != nullptr ? *m_pProcCommHandle : nullptr);
    if (share >= kMinFreeBlockShare)
        return true;
    LOG(LL_INFO, 0, "proccomm has not enough space %f", share);
    return false;
}

int64 CDataHandler::GetCurrentTimeMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

void CDataHandler::AppendBuf(const char* src, int32 srcLen, char* dst, int32* dstLen)
{
    if (*dstLen == 0) {
        memcpy(dst, src, (size_t)srcLen);
        *dstLen = srcLen;
        return;
    }
    uint16 sum = (uint16)(batch_count(dst) + batch_count(src));
    pack_value(&sum, 2, dst, false);
    memcpy(dst + *dstLen, src + 2, (size_t)(srcLen - 2));
    *dstLen += srcLen - 2;
}

// ---- the thread ----------------------------------------------------------

void* CDataHandler::ThreadEntry(void* self)
{
    static_cast<CDataHandler*>(self)->ThreadHandleData();
    return nullptr;
}

bool CDataHandler::Fits(const char* msg, int32 len) const
{
    if (m_nPendingLen == 0)
        return len <= kDataBufSize;
    return (int64)m_nPendingLen + len - 2 <= kDataBufSize &&
           (int64)batch_count(m_pending.data()) + batch_count(msg) <= BUFFER_BATCH_MAX_COUNT;
}

void CDataHandler::Park(const char* data, int32 len)
{
    int32 rc = m_pCacheFile->SaveRecord(m_srv, const_cast<char*>(data), len);
    if (rc != 0)
        LOG(LL_ERROR, rc, "Save %d bytes to file failed", len);
}

void CDataHandler::ParkPending()
{
    if (PendingHasRecords()) {
        int32 rc = m_pCacheFile->SaveRecord(m_srv, m_pending.data(), m_nPendingLen);
        LOG(LL_TRACE, rc, "receive quit msg, save %d rec to server, nRet %d", (int)batch_count(m_pending.data()), rc);
        if (rc != 0)
            LOG(LL_ERROR, rc, "Save records to file failed");
    }
    m_nPendingLen = 0;
}

// Sends the pending batch; what must be kept goes to the file.
void CDataHandler::SendPending()
{
    if (PendingHasRecords()) {
        SendRecToSrv(m_pending.data(), m_nPendingLen);
        if (m_bNeedSaveToFile) {
            LOG(LL_INFO, 0, "Send records to srv failed");
            if (!m_kept.empty())
                Park(m_kept.data(), (int32)m_kept.size());
            else
                Park(m_pending.data(), m_nPendingLen);
        }
    }
    m_nPendingLen = 0;
}

bool CDataHandler::CachePass()
{
    int32 len = kDataBufSize;
    int32 rc = proccomm_recv(m_hProcCommQueue, m_recv.data(), &len, 0, 0);
    if (rc == PROCCOMM_ERR_RECV_QUIT)
        return false;
    if (rc != 0) {
        LOG(LL_ERROR, rc, "Receive records from proccomm failed");
        len = 0;
    }
    if (len == 0) {
        int32 fileLen = kDataBufSize;
        rc = m_pCacheFile->ReadCurRecord(m_srv, m_file.data(), &fileLen);
        if (rc == 0) {
            SendRecToSrv(m_file.data(), fileLen);
            if (!m_bNeedSaveToFile) {
                rc = m_pCacheFile->DelCurRecord(m_srv);
                if (rc != 0)
                    LOG(LL_ERROR, rc, "Del records from file failed");
                return true;
            }
            LOG(LL_INFO, 0, "Send records to srv failed");
            return Pause(kFileRetryMs);
        }
        if (rc != QDB_ERR_NO_RECORD)
            LOG(LL_ERROR, rc, "Read records from file failed");
        // Nothing to send: wait on the queue rather than spin.
        len = kDataBufSize;
        rc = proccomm_recv(m_hProcCommQueue, m_recv.data(), &len, 1, (uint32)m_nSendPeriod);
        if (rc == PROCCOMM_ERR_RECV_QUIT)
            return false;
        if (rc != 0) {
            if (rc != PROCCOMM_ERR_RECV_TIMEOUT) {
                LOG(LL_ERROR, rc, "Receive records from proccomm failed");
                return Pause(m_nSendPeriod);
            }
            return true;
        }
    }
    if (len < 2)
        return true;
    if (!Fits(m_recv.data(), len)) {
        int32 pendingLen = m_nPendingLen;
        int32 save = m_pCacheFile->SaveRecord(m_srv, m_pending.data(), m_nPendingLen);
        if (save != 0)
            LOG(LL_ERROR, save, "Save %d bytes to file failed", pendingLen);
        m_nPendingLen = 0;
    }
    AppendBuf(m_recv.data(), len, m_pending.data(), &m_nPendingLen);
    if (m_nPendingLen == len)
        m_nPendingDueMs = GetCurrentTimeMs() + m_nSendPeriod;
    return true;
}

bool CDataHandler::DirectPass()
{
    int64 now = GetCurrentTimeMs();
    int64 wait = m_nSendPeriod;
    if (PendingHasRecords()) {
        wait = m_nPendingDueMs - now;
        if (wait < 0)
            wait = 0;
        if (wait > m_nSendPeriod)
            wait = m_nSendPeriod;
    }
    int32 len = kDataBufSize;
    int32 rc = proccomm_recv(m_hProcCommQueue, m_recv.data(), &len, 1, (uint32)wait);
    if (rc == PROCCOMM_ERR_RECV_TIMEOUT) {
        if (!PendingHasRecords()) {
            LOG(LL_TRACE, 0, "EC_RD_PROCCOMM_RECV_TIMEOUT NoRec");
            m_nPendingLen = 0;
            return true;
        }
        SendPending();
        return true;
    }
    if (rc == PROCCOMM_ERR_RECV_QUIT)
        return false;
    if (rc != 0) {
        LOG(LL_ERROR, rc, "Receive records form proccomm failed");
        return Pause(m_nSendPeriod);
    }
    if (len < 2)
        return true;
    if (PendingHasRecords() && !Fits(m_recv.data(), len))
        SendPending();
    if (!PendingHasRecords())
        m_nPendingLen = 0;
    const bool first = m_nPendingLen == 0;
    AppendBuf(m_recv.data(), len, m_pending.data(), &m_nPendingLen);
    now = GetCurrentTimeMs();
    if (first)
        m_nPendingDueMs = now + m_nSendPeriod;
    if (now >= m_nPendingDueMs)
        SendPending();
    return true;
}

void CDataHandler::ThreadHandleData()
{
    LOG(LL_INFO, 0, "DataHandler thread start ip:%s port:%d bakip:%s bakport %d timeout:%d send perid:%d",
        m_conn.szAddress, m_conn.nPort, m_conn.szBakAddress, m_conn.nBakPort, m_nSendTimeout, m_nSendPeriod);
    int32 rc = Connect();
    LOG(LL_INFO, rc, "Connect %d", rc);
    if (Stopping()) {
        Disconnect();
        return;
    }
    rc = m_pCacheFile->SaveSrvInfo(m_nIP, m_conn.nPort, &m_srv);
    if (rc != 0) {
        LOG(LL_ERROR, rc, "SaveSrvInfo to cache file failed");
        Disconnect();
        return;
    }
    try {
        m_recv.assign(kDataBufSize, 0);
        m_pending.assign(kDataBufSize, 0);
        m_file.assign(kDataBufSize, 0);
    } catch (const std::bad_alloc&) {
        LOG(LL_ERROR, QDB_ERR_NO_MEMORY, "Allocate memery failed");
        Disconnect();
        return;
    }
    m_link->SetRequestTimeout(m_nSendTimeout);
    m_nPendingLen = 0;

    while (!Stopping()) {
        ++m_nPasses;
        LoginIfChanged();
        const bool cache = m_pCacheFile->HasRecord(m_srv) || !IsProcCommHasEnoughSpace();
        if (!(cache ? CachePass() : DirectPass()))
            break;
    }
    ParkPending();
    Disconnect();
    std::vector<char>().swap(m_recv);
    std::vector<char>().swap(m_pending);
    std::vector<char>().swap(m_file);
}
