#include "DataHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <sys/time.h>

#include "BufferLog.h"
#include "os/os_language.h"
#include "pack_value.h"
#include "proto_buffer.h"
#include "wire_order.h"

#define LOG(level, code, ...) QDB_LOG(m_cat, (level), (code), __VA_ARGS__)

namespace {

constexpr int32 kSaveTimeout = 110350;  // a record whose save ran out of time
constexpr int32 kPartialSave = 119609;  // the records of a save ended differently
constexpr int32 kConnectWaitMs = 500;   // a collector's login usually follows its init within this
constexpr int32 kNoNodeObject = 117826; // a node of the save has no connection object yet


uint16 batch_count(const char* b)
{
    return qdwire::get<uint16>(b);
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
    // What is parked was acknowledged to a collector: a full file stops
    // intake rather than give up its oldest batches.
    if (cacheFile != nullptr)
        cacheFile->SetPreemptWhenFull(false);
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
    // Its messages wait for the service, whoever registered last.
    proccomm_keep_queue(m_hProcCommQueue);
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
    return code == kSaveTimeout || code == kNoNodeObject || retryable(code);
}

bool CheckBatch(const char* batch, int32 len, int32* count)
{
    *count = 0;
    if (batch == nullptr || len < 2)
        return false;
    const int32 n = batch_count(batch);
    int64 off = 2;
    for (int32 i = 0; i < n; ++i) {
        if (len - off < BUFFER_ENTRY_HEAD_LEN)
            return false;
        const uint16 recLen = qdwire::get<uint16>(batch + off + 4);
        off += BUFFER_ENTRY_HEAD_LEN + recLen;
        if (off > len)
            return false;
    }
    if (off != len)
        return false;
    *count = n;
    return true;
}

bool CDataHandler::IsNeedSaveToFile(int32 result, const int32* errs, int32 n)
{
    if (retryable(result))
        return true;
    if ((result == kPartialSave || result == kNoNodeObject) && errs != nullptr) {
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

    // The arrays live as long as the handler: a merged batch holds up to
    // 65,535 records, and fresh arrays for each send cost page faults and an
    // unmapping on every pass. A string or blob record gets room for its own
    // value only (at most the value limit), so all of them fit in about the
    // batch's size.
    auto valueRoom = [batch, len](int32 recOff, uint16 recLen) -> int32 {
        if (recLen < BUFFER_REC_HEAD_LEN + 2 || len - recOff < recLen)
            return 0;
        const int32 type = qdwire::get<int32>(batch + recOff + 8);
        if (type != QD3_TAG_TYPE_STRING && type != QD3_TAG_TYPE_BLOB)
            return 0;
        const uint16 n = qdwire::get<uint16>(batch + recOff + BUFFER_REC_HEAD_LEN);
        return n < BUFFER_REC_STR_MAX ? n : BUFFER_REC_STR_MAX;
    };
    size_t valueBytes = 0;
    for (int32 i = 0, at = 2; i < count && len - at >= BUFFER_ENTRY_HEAD_LEN; ++i) {
        const uint16 recLen = qdwire::get<uint16>(batch + at + 4);
        at += BUFFER_ENTRY_HEAD_LEN;
        valueBytes += (size_t)valueRoom(at, recLen);
        at += recLen;
    }
    try {
        // Each on its own: one that failed to grow must not be taken for grown.
        if (m_sendIds.size() < (size_t)count)
            m_sendIds.resize((size_t)count);
        if (m_sendRecs.size() < (size_t)count)
            m_sendRecs.resize((size_t)count);
        if (m_sendErrs.size() < (size_t)count)
            m_sendErrs.resize((size_t)count);
        if (m_sendSlots.size() < (size_t)count)
            m_sendSlots.resize((size_t)count);
        if (m_sendValues.size() < valueBytes + 1)
            m_sendValues.resize(valueBytes + 1);
    } catch (const std::bad_alloc&) {
        // Nothing was sent: the whole batch is kept (parked, or left first
        // in the file) and tried again, not acknowledged as delivered.
        m_bNeedSaveToFile = true;
        LOG(LL_ERROR, QDB_ERR_NO_MEMORY, "no memory to forward a batch of %d records, kept", count);
        return QDB_ERR_NO_MEMORY;
    }
    uint32* ids = m_sendIds.data();
    QD3Record* recs = m_sendRecs.data();
    int32* errs = m_sendErrs.data();
    SendSlot* slots = m_sendSlots.data();
    size_t valueUsed = 0;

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
        const uint32 id = qdwire::get<uint32>(batch + off);
        const uint16 recLen = qdwire::get<uint16>(batch + off + 4);
        const int32 entryOff = off;
        off += BUFFER_ENTRY_HEAD_LEN;
        if (len - off < recLen) {
            LOG(LL_ERROR, kErrBadBatch, "record of tag %u runs past the batch's end, the rest is left out", id);
            lastBad = kErrBadBatch;
            break;
        }
        QD3Record& r = recs[n];
        memset(&r, 0, sizeof r);
        // The same walk as above: the room handed out never passes valueBytes.
        const int32 room = valueRoom(off, recLen);
        r.value.strBlob.pBuf = m_sendValues.data() + valueUsed;
        r.value.strBlob.nLenBuf = (uint16)room;
        valueUsed += (size_t)room;
        int32 rc = buffer_proto_parse_buffer_to_qdrecord(&r, batch + off, recLen);
        off += recLen;
        if (rc != 0) {
            LOG(LL_ERROR, rc, "record of tag %u cannot be read (code %d), left out", id, rc);
            lastBad = rc;
            continue;
        }
        ids[n] = id;
        errs[n] = 0;
        slots[n] = SendSlot{entryOff, off - entryOff};
        ++n;
    }
    if (n == 0)
        return lastBad != 0 ? lastBad : kErrBadBatch;

    LOG(LL_DEBUG, 0, "sn3_save_ id0:%u, t:%d.%d", ids[0], (int)recs[0].nSec, (int)recs[0].nMsec);
    const auto t0 = std::chrono::steady_clock::now();
    int32 rc = m_link->SaveRecords(n, ids, recs, errs);
    const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    LOG(LL_DEBUG, 0, "sn3_save_tags_disorder_snapshots: nRecNum = %d, cost %f sec\n", n, cost);
    if (rc != 0)
        LOG(LL_ERROR, rc, "sn3_save_tags_disorder_snapshots failed errs[0] %d", errs[0]);
    if (rc != 0 && rc != kPartialSave && rc != kNoNodeObject && !retryable(rc)) {
        // A whole merged batch refused for good may be one node's doing (a
        // node unknown to the catalogue): each node's records go alone.
        bool nodes = false;
        for (int32 i = 1; i < n && !nodes; ++i)
            nodes = ids[i] >> kTagNodeShift != ids[0] >> kTagNodeShift;
        if (nodes)
            rc = SaveByNode(n, ids, recs, errs);
    }
    m_undecided.clear();
    if (rc != 0 && !retryable(rc))
        rc = IsolateRefusals(n, ids, recs, errs, rc);
    NoteTimeOut(n, ids, recs, rc, errs);
    m_bNeedSaveToFile = IsNeedSaveToFile(rc, errs, n);
    if (rc == 0 || retryable(rc))
        return rc;  // all delivered, or all kept whole
    // Only the records to retry are kept: the others reached the node or
    // can never be delivered (dropped alone, logged and counted).
    uint16 kept = 0;
    m_kept.assign(2, 0);
    for (int32 i = 0; i < n; ++i) {
        const int32 code = rc == kPartialSave || rc == kNoNodeObject ? errs[i] : (errs[i] != 0 ? errs[i] : rc);
        if (code == 0)
            continue;
        if (!keep_record(code) && (m_undecided.empty() || m_undecided[(size_t)i] == 0)) {
            NoteDropped(ids[i], code);
            continue;
        }
        m_kept.insert(m_kept.end(), batch + slots[i].off, batch + slots[i].off + slots[i].len);
        ++kept;
    }
    LogDropped();
    pack_value(&kept, 2, m_kept.data(), false);
    m_bNeedSaveToFile = kept > 0;
    if (kept == 0)
        m_kept.clear();
    return rc;
}

namespace {

// A code a node gives for good: the record is not kept.
bool refusal(int32 code)
{
    return code != 0 && !keep_record(code);
}

}  // namespace

// A node that refuses a whole request for one record in it (an unknown tag,
// a value of another type than its tag's) gives all its records of the save
// that code. Its refusal belongs to a tag, or to a tag's records of one
// type: records of the same tag and type share their fate. A share refused
// whole is therefore saved again by halves of its tags (not of its records)
// until each refusal is pinned to one tag and type, whose records alone take
// the code; the others reach the node. This costs about two saves per
// refused tag and halving, bounded per batch; refused records still not told
// apart when the saves run out are marked undecided: kept and sent again,
// never dropped (the next try starts without what was settled, so each try
// settles some). The codes go back to the batch's positions; the result is 0
// when all arrived, else the partial-save code.
int32 CDataHandler::IsolateRefusals(int32 n, const uint32* ids, const QD3Record* recs, int32* errs, int32 rc)
{
    // Depth first, a refused tag is pinned within 2 * 16 saves of the 65,535
    // keys a batch may hold: every try settles something.
    constexpr int32 kIsolateSaves = 256;
    for (int32 i = 0; i < n; ++i)
        errs[i] = rc == kPartialSave || rc == kNoNodeObject ? errs[i] : (errs[i] != 0 ? errs[i] : rc);
    // The key (tag and value type) of each refused record.
    std::vector<int32> keyOf((size_t)n, -1);
    std::unordered_map<uint64, int32> keys;
    for (int32 i = 0; i < n; ++i) {
        if (!refusal(errs[i]))
            continue;
        const uint64 k = (uint64)ids[i] << 32 | (uint32)recs[i].nTagType;
        keyOf[(size_t)i] = keys.emplace(k, (int32)keys.size()).first->second;
    }
    std::vector<int32> mark(keys.size(), -1);  // the last group that met the key
    int32 stamp = 0;
    // Distinct keys of a group of positions, in the order met.
    auto keysOf = [&](const std::vector<int32>& pos, std::vector<int32>* out) {
        ++stamp;
        out->clear();
        for (int32 p : pos) {
            int32& m = mark[(size_t)keyOf[(size_t)p]];
            if (m != stamp) {
                m = stamp;
                out->push_back(keyOf[(size_t)p]);
            }
        }
    };
    // Groups still to tell apart: records of more than one key that one
    // save refused with one code (positions of one node's records).
    std::vector<std::vector<int32>> work;
    std::vector<int32> groupKeys;
    // Splits the refused records among pos by code; a code met on records
    // of several keys leaves a group to tell apart.
    auto collect = [&](const std::vector<int32>& pos, bool sameNode) {
        std::vector<char> seen(pos.size(), 0);
        for (size_t a = 0; a < pos.size(); ++a) {
            if (seen[a] || !refusal(errs[pos[a]]))
                continue;
            std::vector<int32> group;
            for (size_t b = a; b < pos.size(); ++b) {
                if (!seen[b] && errs[pos[b]] == errs[pos[a]] &&
                    (sameNode || ids[pos[b]] >> kTagNodeShift == ids[pos[a]] >> kTagNodeShift)) {
                    seen[b] = 1;
                    group.push_back(pos[b]);
                }
            }
            keysOf(group, &groupKeys);
            if (groupKeys.size() > 1)
                work.push_back(std::move(group));
        }
    };
    {
        std::vector<int32> all((size_t)n);
        for (int32 i = 0; i < n; ++i)
            all[(size_t)i] = i;
        collect(all, false);
    }
    std::vector<char> firstHalf(keys.size(), 0);
    std::vector<uint32> hIds;
    std::vector<QD3Record> hRecs;
    std::vector<int32> hErrs;
    int32 saves = 0;
    while (!work.empty() && saves + 2 <= kIsolateSaves) {
        const std::vector<int32> group = std::move(work.back());
        work.pop_back();
        keysOf(group, &groupKeys);
        const size_t half = groupKeys.size() / 2;
        for (size_t k = 0; k < groupKeys.size(); ++k)
            firstHalf[(size_t)groupKeys[k]] = k < half;
        for (int part = 0; part < 2; ++part) {
            std::vector<int32> pos;
            for (int32 p : group)
                if ((firstHalf[(size_t)keyOf[(size_t)p]] != 0) == (part == 0))
                    pos.push_back(p);
            hIds.clear();
            hRecs.clear();
            for (int32 p : pos) {
                hIds.push_back(ids[p]);
                hRecs.push_back(recs[p]);
            }
            hErrs.assign(pos.size(), 0);
            const int32 hrc = m_link->SaveRecords((int32)hIds.size(), hIds.data(), hRecs.data(), hErrs.data());
            ++saves;
            for (size_t k = 0; k < pos.size(); ++k)
                errs[pos[k]] = hrc == 0 || hrc == kPartialSave ? hErrs[k] : (hErrs[k] != 0 ? hErrs[k] : hrc);
            collect(pos, true);
        }
    }
    m_undecided.assign((size_t)n, 0);
    if (!work.empty()) {
        int32 undecided = 0;
        for (const auto& group : work) {
            for (int32 p : group)
                m_undecided[(size_t)p] = 1;
            undecided += (int32)group.size();
        }
        LOG(LL_WARN, 0, "refused records not told apart within %d saves: %d records kept to be sent again",
            kIsolateSaves, undecided);
    }
    for (int32 i = 0; i < n; ++i)
        if (errs[i] != 0)
            return kPartialSave;
    return 0;
}

// Saves each node's records of a batch with a call of their own; the codes go
// back to the batch's positions. The result is 0 when all arrived, else the
// partial-save code.
int32 CDataHandler::SaveByNode(int32 n, const uint32* ids, const QD3Record* recs, int32* errs)
{
    std::vector<char> done((size_t)n, 0);
    std::vector<uint32> gIds;
    std::vector<QD3Record> gRecs;
    std::vector<int32> gErrs, gPos;
    bool allOk = true;
    for (int32 first = 0; first < n; ++first) {
        if (done[(size_t)first])
            continue;
        const uint32 node = ids[first] >> kTagNodeShift;
        gIds.clear();
        gRecs.clear();
        gPos.clear();
        for (int32 i = first; i < n; ++i) {
            if (done[(size_t)i] || ids[i] >> kTagNodeShift != node)
                continue;
            done[(size_t)i] = 1;
            gIds.push_back(ids[i]);
            gRecs.push_back(recs[i]);
            gPos.push_back(i);
        }
        gErrs.assign(gIds.size(), 0);
        const int32 rc = m_link->SaveRecords((int32)gIds.size(), gIds.data(), gRecs.data(), gErrs.data());
        for (size_t k = 0; k < gPos.size(); ++k) {
            const int32 code = rc == 0 || rc == kPartialSave ? gErrs[k] : (gErrs[k] != 0 ? gErrs[k] : rc);
            errs[gPos[k]] = code;
            allOk = allOk && code == 0;
        }
    }
    return allOk ? 0 : kPartialSave;
}

// A save that ran out of time may have been stored all the same: its records
// go again, and the log names the save's first and last record so that a
// repeat can be told from a fault.
void CDataHandler::NoteTimeOut(int32 n, const uint32* ids, const QD3Record* recs, int32 rc, const int32* errs)
{
    bool timedOut = rc == kSaveTimeout;
    for (int32 i = 0; i < n && !timedOut; ++i)
        timedOut = errs[i] == kSaveTimeout;
    if (!timedOut)
        return;
    LOG(LL_WARN, kSaveTimeout, "save of %d records timed out, sent again: first tag %u at %d.%03d, last tag %u at %d.%03d",
        n, ids[0], (int)recs[0].nSec, (int)recs[0].nMsec, ids[n - 1], (int)recs[n - 1].nSec, (int)recs[n - 1].nMsec);
}

void CDataHandler::NoteDropped(uint32 tag, int32 code)
{
    ++m_nDropped;
    const uint64 key = (uint64)tag << 32 | (uint32)code;
    const auto at = m_dropIndex.emplace(key, m_drops.size());
    if (at.second)
        m_drops.push_back(DropNote{tag, code, 0});
    ++m_drops[at.first->second].count;
}

// One line per tag whose records of the send were dropped, with their count.
void CDataHandler::LogDropped()
{
    for (const DropNote& d : m_drops)
        LOG(LL_ERROR, d.code, "records of tag %u can never be delivered (code %d): %d dropped", d.tag, d.code,
            d.count);
    m_drops.clear();
    m_dropIndex.clear();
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

// Takes one message off the queue into m_recv. It stays held in the shared
// area (a restarted service finds it again) until Settle acknowledges it. A
// malformed message is skipped alone; an empty one carries nothing.
int32 CDataHandler::Take(int32 wait, uint32 timeoutMs)
{
    int32 len = kDataBufSize;
    int32 id = -1;
    m_nRecvLen = 0;
    const int32 rc = proccomm_recv_hold(m_hProcCommQueue, m_recv.data(), &len, wait, timeoutMs, &id);
    if (rc != 0 || len == 0)
        return rc;
    ++m_nTaken;
    LOG(LL_TRACE, 0, "batch of %d bytes taken off the queue", len);
    int32 count = 0;
    if (!CheckBatch(m_recv.data(), len, &count) || count == 0) {
        if (count == 0 && len != 2)
            LOG(LL_ERROR, kErrBadBatch, "malformed batch of %d bytes skipped", len);
        proccomm_ack(m_hProcCommQueue, id);
        return 0;
    }
    m_nRecvLen = len;
    m_nRecvId = id;
    return 0;
}

// Merges the message taken into the pending batch.
void CDataHandler::Merge()
{
    if (m_nRecvLen == 0)
        return;
    if (m_nPendingLen == 0)
        m_nPendingDueMs = GetCurrentTimeMs() + m_nSendPeriod;
    AppendBuf(m_recv.data(), m_nRecvLen, m_pending.data(), &m_nPendingLen);
    m_held.push_back(m_nRecvId);
    m_nRecvLen = 0;
    m_nRecvId = -1;
}

// The pending batch reached a node, was parked, or can never be delivered:
// its messages leave the shared area.
void CDataHandler::Settle()
{
    for (int32 id : m_held) {
        int32 rc = proccomm_ack(m_hProcCommQueue, id);
        if (rc != 0)
            LOG(LL_ERROR, rc, "acknowledge message %d failed", id);
    }
    m_held.clear();
    m_nPendingLen = 0;
}

// Parks the pending batch. When the file cannot take it, the batch and its
// messages stay held and intake stops (the queue fills, collectors are
// refused) until it can.
bool CDataHandler::ParkOrBlock()
{
    const int32 rc = m_pCacheFile->SaveRecord(m_srv, m_pending.data(), m_nPendingLen);
    if (rc == 0) {
        Settle();
        if (m_bBlocked.exchange(false))
            LOG(LL_INFO, 0, "cache file takes batches again, intake resumes");
        return true;
    }
    if (!m_bBlocked.exchange(true))
        LOG(LL_ERROR, rc, "Save %d bytes to file failed: no batch is taken off the queue until it can be parked",
            m_nPendingLen);
    return false;
}

void CDataHandler::ParkPending()
{
    if (PendingHasRecords()) {
        int32 rc = m_pCacheFile->SaveRecord(m_srv, m_pending.data(), m_nPendingLen);
        LOG(LL_TRACE, rc, "receive quit msg, save %d rec to server, nRet %d", (int)batch_count(m_pending.data()), rc);
        if (rc != 0) {
            // Held, they go back to the queue for the next handler.
            LOG(LL_ERROR, rc, "Save records to file failed");
            return;
        }
    }
    Settle();
}

// Sends the pending batch; what must be kept goes to the file.
void CDataHandler::SendPending()
{
    if (!PendingHasRecords()) {
        Settle();
        return;
    }
    SendRecToSrv(m_pending.data(), m_nPendingLen);
    if (!m_bNeedSaveToFile) {
        Settle();
        return;
    }
    LOG(LL_INFO, 0, "Send records to srv failed");
    if (!m_kept.empty()) {
        memcpy(m_pending.data(), m_kept.data(), m_kept.size());
        m_nPendingLen = (int32)m_kept.size();
    }
    ParkOrBlock();
}

// A batch the cache file takes for sound always fits the buffer it is read
// into, or a mended file would never drain.
static_assert(kDataBufSize >= CACHE_BATCH_MAX, "the read buffer holds every sound cache-file batch");

// Sends the file's oldest batch and deletes it once it needs no keeping.
// False when it was kept (the servers cannot take it now).
bool CDataHandler::DrainOne()
{
    if (!m_headRest.empty()) {
        // What is left of the file's oldest batch after a partial delivery:
        // the records that reached a node are not sent again.
        const int32 restLen = (int32)m_headRest.size();
        memcpy(m_file.data(), m_headRest.data(), m_headRest.size());
        return SendFileHead(restLen);
    }
    int32 fileLen = kDataBufSize;
    int32 rc = m_pCacheFile->ReadCurRecord(m_srv, m_file.data(), &fileLen);
    if (rc != 0 && rc != QDB_ERR_BUFFER_TOO_SMALL) {
        if (rc == QDB_ERR_NO_RECORD)
            return true;
        LOG(LL_ERROR, rc, "Read records from file failed");
        if (rc != QDB_ERR_BAD_RECORD_LEN && rc != QDB_ERR_BAD_BASE_INFO)
            return false;
        // Damaged: the file is copied aside and the batches before the
        // damage stay; the rest of the road goes on.
        return m_pCacheFile->SalvageSrv(m_srv) == 0;
    }
    // A batch above the room is no batch the service parked (its length is
    // damaged but still inside the file's data): like a malformed one it is
    // mended or passed over (the file copied aside first), and the next
    // pass reads the oldest sound batch.
    int32 count = 0;
    if (rc == QDB_ERR_BUFFER_TOO_SMALL || !CheckBatch(m_file.data(), fileLen, &count)) {
        LOG(LL_ERROR, kErrBadBatch, "damaged batch of %d bytes in the cache file", fileLen);
        return m_pCacheFile->SalvageSrv(m_srv) == 0;
    }
    return SendFileHead(fileLen);
}

// Sends the file's oldest batch (or what is left of it) from m_file; once
// nothing of it needs keeping it leaves the file.
bool CDataHandler::SendFileHead(int32 len)
{
    SendRecToSrv(m_file.data(), len);
    if (m_bNeedSaveToFile) {
        LOG(LL_INFO, 0, "Send records to srv failed");
        if (!m_kept.empty()) {
            // Only the records that failed go again: the file keeps just
            // them in the batch's place, or (when it cannot) they are held
            // here while the batch stays whole in the file.
            const int32 rc = m_pCacheFile->ReplaceCurRecord(m_srv, m_kept.data(), (int32)m_kept.size());
            if (rc == 0)
                m_headRest.clear();
            else
                m_headRest = m_kept;
        }
        return false;
    }
    m_headRest.clear();
    const int32 rc = m_pCacheFile->DelCurRecord(m_srv);
    if (rc != 0)
        LOG(LL_ERROR, rc, "Del records from file failed");
    return true;
}

bool CDataHandler::CachePass()
{
    int32 rc = Take(0, 0);
    if (rc == PROCCOMM_ERR_RECV_QUIT)
        return false;
    if (rc != 0)
        LOG(LL_ERROR, rc, "Receive records from proccomm failed");
    if (m_nRecvLen == 0) {
        // Nothing more waits on the queue. In an area short of room what was
        // taken is parked now: its messages stay held until then, and would
        // keep the area short themselves.
        if (PendingHasRecords() && !IsProcCommHasEnoughSpace()) {
            ParkOrBlock();
            return true;
        }
        if (m_pCacheFile->HasRecord(m_srv))
            return DrainOne() || Pause(kFileRetryMs);
        // Nothing to send: wait on the queue rather than spin.
        rc = Take(1, (uint32)m_nSendPeriod);
        if (rc == PROCCOMM_ERR_RECV_QUIT)
            return false;
        if (rc != 0 && rc != PROCCOMM_ERR_RECV_TIMEOUT) {
            LOG(LL_ERROR, rc, "Receive records from proccomm failed");
            return Pause(m_nSendPeriod);
        }
        if (m_nRecvLen == 0)
            return true;
    }
    if (PendingHasRecords() && !Fits(m_recv.data(), m_nRecvLen) && !ParkOrBlock())
        return true;  // the message waits in m_recv
    Merge();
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
    int32 rc = Take(1, (uint32)wait);
    if (rc == PROCCOMM_ERR_RECV_TIMEOUT) {
        if (!PendingHasRecords())
            LOG(LL_TRACE, 0, "EC_RD_PROCCOMM_RECV_TIMEOUT NoRec");
        SendPending();
        return true;
    }
    if (rc == PROCCOMM_ERR_RECV_QUIT)
        return false;
    if (rc != 0) {
        LOG(LL_ERROR, rc, "Receive records form proccomm failed");
        return Pause(m_nSendPeriod);
    }
    if (m_nRecvLen == 0)
        return true;
    if (PendingHasRecords() && !Fits(m_recv.data(), m_nRecvLen)) {
        SendPending();
        if (m_bBlocked)
            return true;  // the message waits in m_recv
    }
    Merge();
    if (GetCurrentTimeMs() >= m_nPendingDueMs)
        SendPending();
    return true;
}

// The pending batch found no room in the file. Older batches of the file go
// first (which also makes room); once the file is empty the batch may go
// straight to the servers. Nothing new is taken meanwhile.
bool CDataHandler::BlockedPass()
{
    if (m_pCacheFile->HasRecord(m_srv) && !DrainOne())
        return Pause(kFileRetryMs);
    if (!m_pCacheFile->HasRecord(m_srv)) {
        SendRecToSrv(m_pending.data(), m_nPendingLen);
        if (!m_bNeedSaveToFile) {
            Settle();
            m_bBlocked = false;
            LOG(LL_INFO, 0, "blocked batch delivered, intake resumes");
        } else if (!m_kept.empty()) {
            memcpy(m_pending.data(), m_kept.data(), m_kept.size());
            m_nPendingLen = (int32)m_kept.size();
        }
    }
    if (m_bBlocked && !ParkOrBlock())
        return Pause(kFileRetryMs);
    if (m_nRecvLen > 0)
        Merge();  // the message that waited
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
    // Without its server record nothing could be parked; a full disk must
    // not end the forwarding, so the record is asked for until it comes.
    while ((rc = m_pCacheFile->SaveSrvInfo(m_nIP, m_conn.nPort, &m_srv)) != 0) {
        LOG(LL_ERROR, rc, "SaveSrvInfo to cache file failed");
        if (!Pause(kFileRetryMs)) {
            Disconnect();
            return;
        }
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
    m_nRecvLen = 0;
    m_held.clear();
    m_headRest.clear();
    m_bBlocked = false;

    while (!Stopping()) {
        ++m_nPasses;
        LoginIfChanged();
        bool go;
        if (m_bBlocked)
            go = BlockedPass();
        else if (m_pCacheFile->HasRecord(m_srv) || !IsProcCommHasEnoughSpace())
            go = CachePass();
        else
            go = DirectPass();
        if (!go)
            break;
    }
    if (!m_bBlocked)
        ParkPending();
    // What is still held (a batch the file could not take, a message not
    // merged) goes back to the queue when the registration ends.
    Disconnect();
    std::vector<char>().swap(m_recv);
    std::vector<char>().swap(m_pending);
    std::vector<char>().swap(m_file);
}
