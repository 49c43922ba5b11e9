// The client manager: construction, server registry, connect and disconnect,
// tag-type cache, redundancy queries, pushed-message list and worker threads.
#include "GlobalManager.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/os.h"
#include "proto_base.h"
#include "proto_netmgr.h"
#include "qdAPICommon.h"
#include "qdTagTypeHint.h"

namespace {

// The 1195xx and 1196xx codes here are produced by the client itself. Codes from the server, the
// network layer or the resolver are mostly passed through unchanged, so a caller can receive
// values from outside this list.
const int32 kErrNullArg = 119501;
const int32 kErrBadHandle = 119502;
const int32 kErrBadAddress = 119504;
const int32 kErrTagIdZero = 119512;
const int32 kErrBadTimeout = 119544;
const int32 kErrShortReply = 119613;
const int32 kErrNoTimeLeft = 119618;
const int32 kErrNoBackup = 119632;

// Value types the records can carry (0..7); a larger one from the server is
// refused rather than cached, so that no record is ever built with it.
const uint8 kMaxTagType = QD_TAG_TYPE_BLOB;

// Handle values start well away from small integers so that a handle mixed
// up with a count or a code is never taken for a server.
const uint64 kHandleBase = 0x5D000000;

// Builds the 6-byte head of a request without body.
void bare_head(char* pBuf, uint16 nCommand, uint16 nTimeOut)
{
    // pBuf must have room for QD_CMD_HEAD_API_LEN bytes. Callers that send a body reserve the
    // extra space in the same buffer and append it right after the head.
    ProtoCmdHeadAPI head;
    memset(&head, 0, sizeof(head));
    head.nCommand = nCommand;
    head.nTimeout = nTimeOut;
    head.nVersion = 0;
    int32 nLen = QD_CMD_HEAD_API_LEN;
    proto_pack_cmd_head(head, pBuf, &nLen);
}

// Whole seconds are counted and the fraction is dropped, so 2.9 s gives 2. The steady clock keeps
// the result independent of changes to the system time.
int32 seconds_since(std::chrono::steady_clock::time_point start)
{
    return (int32)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Resolves a host name into dotted text; 119504 when it has no IPv4 address.
int32 resolve(const char* szName, std::string& ip)
{
    char szIp[64];
    // The buffer is cleared first so that a lookup which reports success without writing an
    // address can be recognised by the empty text below. The caller's string is assigned only once
    // both checks have passed.
    memset(szIp, 0, sizeof(szIp));
    int32 nRet = os_network_get_host_by_name(szName, szIp);
    if (nRet != 0)
        return nRet;
    if (szIp[0] == '\0')
        return kErrBadAddress;
    ip = szIp;
    return 0;
}

// A second pointer to the manager at file scope, because ExitGuard cannot reach the static inside
// get_global_var. It stays null until the manager has been constructed.
QDAPICommon* g_manager = nullptr;

// Stops the manager's threads at process exit, before the objects they use
// go away; the manager itself is never deleted.
struct ExitGuard {
    ~ExitGuard()
    {
        if (g_manager != nullptr)
            g_manager->Shutdown();
    }
};

}  // namespace

// Process-wide rather than per server: it is refreshed whenever a new server record is created,
// and not when an existing record is reused.
std::atomic<int32> QDAPICommon::m_nTimeZone{0};
std::atomic<bool> QDAPICommon::m_bInit{false};

QDAPICommon* get_global_var()
{
    // The language runs this initialiser once and makes concurrent first callers wait for it. The
    // instance is a plain pointer, so process exit does not destroy the object; only the guard
    // below has a destructor that runs then.
    static QDAPICommon* instance = [] {
        QDAPICommon* p = new QDAPICommon();
        g_manager = p;
        return p;
    }();
    static ExitGuard guard;
    while (!QDAPICommon::m_bInit.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return instance;
}

// The reference is dropped on return, so the answer holds only for the moment of the call. Code
// that goes on to use the record should call acquire_server and keep the reference.
int verify_serverID(QDHANDLE hServer)
{
    ServerRef server;
    return get_global_var()->acquire_server(hServer, server);
}

void qd_api_comm::get_charset(QD_OS_CHARSET& charset)
{
    get_global_var()->get_charset(charset);
}

// Sets up logging and the default character set but starts no thread; the workers begin with the
// first Init.
QDAPICommon::QDAPICommon()
{
    m_bInit.store(false);
    m_logfilehandle = &m_logfileinfo;
    log3_get_file_handle(m_logfilehandle);
    log3_config_load(m_logfilehandle);
    m_charset = QD_OS_CHARSET_SYS;
    m_bInit.store(true);
}

QDAPICommon::~QDAPICommon()
{
    Shutdown();
}

// Stops the workers whatever the number of open Init calls. The count is set to zero, so a Release
// that arrives later finds nothing to do. The log is closed last because the threads may still
// write to it until they have been joined.
void QDAPICommon::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxThreads);
        m_nInitCount = 0;
        StopNotifyCallBack();
        StopRyHeartBeat();
        // A run stopped from its callback may still be in it: the objects
        // it uses must outlive it.
        if (m_hRetiredCallBack.joinable() && m_hRetiredCallBack.get_id() != std::this_thread::get_id())
            m_hRetiredCallBack.join();
    }
    log3_close_file(m_logfilehandle);
}

// ---- addresses ---------------------------------------------------------

int32 QDAPICommon::verify_ip(const char* szIP)
{
    if (szIP == nullptr || szIP[0] == '.')
        return kErrBadAddress;
    int dots = 0;
    int octet = 0;
    for (int i = 0; i < 16; ++i) {
        char c = szIP[i];
        if (c == '\0') {
            // The dot count is tested first for a reason: with three dots seen, i is at least 1,
            // so reading szIP[i - 1] stays inside the text even though an empty string also
            // reaches this line.
            if (dots != 3 || szIP[i - 1] == '.' || strcmp(szIP, "0.0.0.0") == 0)
                return kErrBadAddress;
            return 0;
        }
        if (c == '.') {
            if (i > 0 && szIP[i - 1] == '.')
                return kErrBadAddress;
            ++dots;
            octet = 0;
        } else if (c >= '0' && c <= '9') {
            octet = octet * 10 + (c - '0');
            // Checked after every digit, so octet is at most 255 before the next multiplication
            // and cannot overflow on a long run of digits.
            if (octet >= 256)
                return kErrBadAddress;
        } else {
            return kErrBadAddress;
        }
    }
    return kErrBadAddress;
}

// ---- connect and disconnect --------------------------------------------

int32 QDAPICommon::Connect(const char* szIP, uint16 nPort, const char* szBackUpIp, uint16 nBackUpPort,
                           QDHANDLE* pSrvHandle, int32 nTimeOut)
{
    if (pSrvHandle == nullptr)
        return kErrNullArg;
    if (nTimeOut <= 0)
        return kErrBadTimeout;

    // Both addresses are reduced to dotted text before any connection is opened. The registry key
    // is built from that text, so a host name and the address it resolves to lead to the same
    // record.
    HostBackUpAddr addr;
    addr.nHostPort = nPort;
    addr.nBackUpPort = nBackUpPort;
    int32 nRet = 0;
    if (verify_ip(szIP) == 0) {
        addr.strHostIP = szIP;
    } else {
        if (szIP == nullptr || szIP[0] == '\0')
            return kErrBadAddress;
        if ((nRet = resolve(szIP, addr.strHostIP)) != 0)
            return nRet;
    }
    // A null or an empty backup address means there is no backup and is not an error. A name that
    // is given but cannot be resolved fails the whole call, even when the host is fine.
    if (szBackUpIp != nullptr) {
        if (verify_ip(szBackUpIp) == 0)
            addr.strBackUpIP = szBackUpIp;
        else if (szBackUpIp[0] != '\0' && (nRet = resolve(szBackUpIp, addr.strBackUpIP)) != 0)
            return nRet;
    }

    *pSrvHandle = nullptr;
    // Errors found before this point leave the caller's handle as it was; from here on a failure
    // leaves it null. The connections are opened without the registry lock, so a slow or
    // unreachable server does not hold up calls on other servers.
    HSERVER hHost = nullptr, hBackup = nullptr;
    if ((nRet = ConnectBothSides(addr, nTimeOut, hHost, hBackup)) != 0)
        return nRet;

    ServerRef server;
    if ((nRet = FindOrCreate(addr, nTimeOut, hHost, hBackup, server)) != 0) {
        // Nothing holds these connections any more.
        netclient_disconnect(hHost);
        netclient_disconnect(hBackup);
        return nRet;
    }
    // Done after registration and outside the registry lock, since it exchanges a message with the
    // host. Its outcome picks the active side but does not change the result of the connect.
    SetRyStatus(*server);
    *pSrvHandle = reinterpret_cast<QDHANDLE>(static_cast<uintptr_t>(server->nHandleID));
    return 0;
}

int32 QDAPICommon::ConnectBothSides(const HostBackUpAddr& addr, int32 nTimeOut, HSERVER& hHost, HSERVER& hBackup)
{
    int32 nHostRet = 0;
    // Starts as an error so that an absent backup does not count as a side that connected. The
    // value stays inside this method, because a failure returns the host's code.
    int32 nBackupRet = kErrNoBackup;
    if (!addr.strHostIP.empty()) {
        nHostRet = netclient_connect(&hHost, addr.strHostIP.c_str(), (uint16)addr.nHostPort, nTimeOut);
        log3_write_msg(m_logfilehandle, API_LL_INFO, "netclient_connect nRet %d, %s: %d timeout %d", nHostRet,
                       addr.strHostIP.c_str(), addr.nHostPort, nTimeOut);
        if (nHostRet == 0)
            netclient_set_notify_callback(hHost, &QDAPICommon::server_change_handler);
        else
            hHost = nullptr;
    }
    if (!addr.strBackUpIP.empty()) {
        nBackupRet = netclient_connect(&hBackup, addr.strBackUpIP.c_str(), (uint16)addr.nBackUpPort, nTimeOut);
        log3_write_msg(m_logfilehandle, API_LL_INFO, "netclient_connect nRet %d, %s: %d timeout %d", nBackupRet,
                       addr.strBackUpIP.c_str(), addr.nBackUpPort, nTimeOut);
        if (nBackupRet == 0)
            netclient_set_notify_callback(hBackup, &QDAPICommon::server_change_handler);
        else
            hBackup = nullptr;
    }
    // One reachable side is enough. With the host down and the backup up the call succeeds and
    // hHost is null, and the reverse holds too; the failed side shows only in the log.
    if (nHostRet == 0 || nBackupRet == 0)
        return 0;
    return nHostRet;
}

int32 QDAPICommon::FindOrCreate(const HostBackUpAddr& addr, int32 nTimeOut, HSERVER hHost, HSERVER hBackup,
                                ServerRef& server)
{
    bool bExisting = false;
    HSERVER hOldHost = nullptr, hOldBackup = nullptr;
    {
        // Lookup and insertion share one exclusive lock, so two threads connecting to the same
        // address cannot both create a record. The second finds the first one's record and takes
        // the bExisting path.
        std::lock_guard<std::shared_mutex> lock(m_mtxSrvInfoMap);
        auto key = std::make_pair(addr.strHostIP, (uint16)addr.nHostPort);
        auto it = m_mapSrvInfo.find(key);
        if (it != m_mapSrvInfo.end()) {
            server = it->second;
            bExisting = true;
            // The current handles are sampled here and later serve as the expected values in
            // KeepOrReplace, which is how it notices that another thread changed a side in
            // between.
            hOldHost = server->hServer.load();
            hOldBackup = server->hBackUpServer.load();
            server->bEnableRy.store(!addr.strBackUpIP.empty());
            server->nConnTimeOut.store(nTimeOut);
        } else {
            // nIp is a scratch value: the conversions only check that the addresses are usable. A
            // failure returns before anything is registered, and Connect then closes the two fresh
            // connections.
            uint32 nIp = 0;
            int32 nRet = os_network_ip2int(addr.strHostIP.c_str(), &nIp);
            if (nRet == 0 && !addr.strBackUpIP.empty())
                nRet = os_network_ip2int(addr.strBackUpIP.c_str(), &nIp);
            if (nRet != 0)
                return nRet;
            server = std::make_shared<ServerIDInfo>();
            server->hServer.store(hHost);
            server->hBackUpServer.store(hBackup);
            server->bHostSrvActive.store(true);
            server->bEnableRy.store(!addr.strBackUpIP.empty());
            server->strHostIP = addr.strHostIP;
            server->nPort = (uint16)addr.nHostPort;
            server->strBackUpIP = addr.strBackUpIP;
            server->nBackUpPort = (uint16)addr.nBackUpPort;
            server->nTimeOut.store(10);
            server->nConnTimeOut.store(nTimeOut);
            server->m_nRefCnt = 0;
            // The counter only rises, so a handle value is not given out again after a disconnect
            // and an old handle is refused instead of reaching a newer server. The first record
            // gets 0x5D000010, the second 0x5D000020.
            server->nHandleID = kHandleBase + (++m_nNextHandleID) * 16;
            m_mapSrvInfo[key] = server;
            m_mapHandles[server->nHandleID] = server;
            m_nTimeZone.store(get_local_timezone());
        }
        // A new record goes from 0 to 1 and a repeated connect from 1 to 2. All of those callers
        // receive the same handle, and each of them owes one Disconnect.
        ++server->m_nRefCnt;
    }
    // The count taken above keeps the record registered while its sides are
    // settled without the lock.
    if (bExisting) {
        KeepOrReplace(server->hServer, hOldHost, hHost, nTimeOut);
        KeepOrReplace(server->hBackUpServer, hOldBackup, hBackup, nTimeOut);
    }
    return 0;
}

// Other threads may be exchanging on the connection a record holds, so a
// connection that still answers is kept and the fresh one closed; only a
// dead one is replaced (and closed, as nothing can use it any more).
void QDAPICommon::KeepOrReplace(std::atomic<HSERVER>& side, HSERVER hOld, HSERVER hFresh, int32 nTimeOut)
{
    bool bAlive = false;
    // The test may take up to nTimeOut, which is why it runs without the registry lock. A failed
    // test call is treated like a dead connection.
    if (hOld != nullptr && netclient_test_connection(hOld, &bAlive, nTimeOut) == 0 && bAlive) {
        netclient_disconnect(hFresh);
        return;
    }
    // Suppose two connects both find X dead. The first swaps X for its own A and closes X; the
    // second expects X, finds A and closes its own B. One connection stays in the record and X is
    // closed once. A null hFresh can also be stored, which marks the side as not connected.
    HSERVER hExpected = hOld;
    if (side.compare_exchange_strong(hExpected, hFresh))
        netclient_disconnect(hOld);
    else
        netclient_disconnect(hFresh);  // a parallel connect settled this side first
}

void QDAPICommon::SetRyStatus(ServerIDInfo& server)
{
    // Without a backup there is nothing to choose, and the flag keeps its value, which is true for
    // a new record.
    if (!server.bEnableRy.load())
        return;
    HSERVER hHost = server.hServer.load();
    int32 nStatus = -1;
    // The host is active only if it is connected, answers, and reports status 0. A null handle, a
    // failed query or any other status selects the backup, without asking the backup itself. The
    // wait is the record's exchange timeout, not the connect timeout.
    if (hHost != nullptr && QueryRyStatus(hHost, &nStatus, server.nTimeOut.load()) == 0 && nStatus == 0) {
        server.bHostSrvActive.store(true);
        log3_write_msg(m_logfilehandle, API_LL_DEBUG, "Set Host[%s] is active", server.strHostIP.c_str());
    } else {
        server.bHostSrvActive.store(false);
        log3_write_msg(m_logfilehandle, API_LL_DEBUG, "Set Backup[%s] is active", server.strBackUpIP.c_str());
    }
}

int32 QDAPICommon::Disconnect(QDHANDLE hServer)
{
    ServerRef server;
    {
        std::lock_guard<std::shared_mutex> lock(m_mtxSrvInfoMap);
        auto it = m_mapHandles.find(static_cast<uint64>(reinterpret_cast<uintptr_t>(hServer)));
        if (hServer == nullptr || it == m_mapHandles.end())
            return kErrBadHandle;
        // This local reference keeps the record alive after both map entries are erased, so its
        // address can still form the second key and its handles can be closed after the lock is
        // released.
        server = it->second;
        log3_write_msg(m_logfilehandle, API_LL_INFO, "nt_disconnect [%s:%d %s:%d]", server->strHostIP.c_str(),
                       server->nPort, server->strBackUpIP.c_str(), server->nBackUpPort);
        // Two connects to one server need two disconnects: the first takes the count from 2 to 1
        // and returns with the connections untouched.
        if (--server->m_nRefCnt > 0)
            return 0;
        m_mapHandles.erase(it);
        m_mapSrvInfo.erase(std::make_pair(server->strHostIP, server->nPort));
    }
    // Calls still holding the record finish on closed connections; the
    // record itself goes with the last reference.
    netclient_disconnect(server->hServer.exchange(nullptr));
    // The exchange takes the handle out of the record in one step, so later loads see null and a
    // handle is not fetched for closing twice.
    netclient_disconnect(server->hBackUpServer.exchange(nullptr));
    return 0;
}

// Copies the shared pointer under the shared lock, so the record outlives a Disconnect made by
// another thread during the call. On failure the caller's reference is left unchanged.
int32 QDAPICommon::acquire_server(QDHANDLE hServer, ServerRef& server)
{
    if (hServer == nullptr)
        return kErrBadHandle;
    std::shared_lock<std::shared_mutex> lock(m_mtxSrvInfoMap);
    auto it = m_mapHandles.find(static_cast<uint64>(reinterpret_cast<uintptr_t>(hServer)));
    if (it == m_mapHandles.end())
        return kErrBadHandle;
    server = it->second;
    return 0;
}

bool QDAPICommon::is_server_exist(const ServerIDInfo* server)
{
    if (server == nullptr)
        return false;
    std::shared_lock<std::shared_mutex> lock(m_mtxSrvInfoMap);
    // Compares addresses only and does not follow the given pointer, so it may be asked about a
    // record that is already gone.
    for (const auto& entry : m_mapSrvInfo)
        if (entry.second.get() == server)
            return true;
    return false;
}

size_t QDAPICommon::server_count()
{
    std::shared_lock<std::shared_mutex> lock(m_mtxSrvInfoMap);
    return m_mapSrvInfo.size();
}

// ---- tag-type cache ----------------------------------------------------

void TagTypeInfo::set(uint32 nTagID, uint8 nType)
{
    if (nTagID == 0)
        return;
    // Keeps at least half of the slots free, which is what ends the probe loops here, in find and
    // in erase. With 64 slots the 32nd entry still fits (64 is not above 64); the next call sees
    // 66 and doubles the table first.
    if ((count_ + 1) * 2 > slots_.size())
        grow();
    size_t i = home(nTagID);
    // Stops at the tag's own slot or at the first free one. An existing tag therefore has its type
    // overwritten, and only a new tag raises the count.
    while (slots_[i].nTagID != 0 && slots_[i].nTagID != nTagID)
        i = (i + 1) & mask_;
    if (slots_[i].nTagID == 0)
        ++count_;
    slots_[i] = Slot{nTagID, nType};
}

void TagTypeInfo::erase(uint32 nTagID)
{
    if (nTagID == 0 || slots_.empty())
        return;
    size_t i = home(nTagID);
    while (slots_[i].nTagID != nTagID) {
        if (slots_[i].nTagID == 0)
            return;
        i = (i + 1) & mask_;
    }
    // Backward shift: later entries of the probe run move up into the hole
    // unless their home slot lies after it, so every lookup still finds them.
    for (size_t j = (i + 1) & mask_; slots_[j].nTagID != 0; j = (j + 1) & mask_) {
        const size_t k = home(slots_[j].nTagID);
        // k is where the entry at j would ideally sit, and the second form handles a run that
        // wraps past the end. With the hole at 5 and an entry at 6, home 6 stays and home 5 moves
        // up. With the hole at 63 and an entry at 0, home 0 stays and home 63 moves.
        const bool bStays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!bStays) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{0, 0};
    --count_;
}

void TagTypeInfo::grow()
{
    std::vector<Slot> old;
    old.swap(slots_);
    // The size stays a power of two, as the mask needs. For 64 slots the loop below lowers shift_
    // from 32 to 26, so home takes the top 6 bits of the 32-bit product, a value from 0 to 63.
    const size_t n = old.empty() ? 64 : old.size() * 2;
    slots_.assign(n, Slot{0, 0});
    mask_ = n - 1;
    shift_ = 32;
    for (size_t m = n; m > 1; m >>= 1)
        --shift_;
    // set counts the entries again as they are reinserted. They must be placed anew because both
    // the mask and the shift have changed. The new table is large enough that set does not call
    // grow again from here.
    count_ = 0;
    for (const Slot& e : old)
        if (e.nTagID != 0)
            set(e.nTagID, e.nType);
}

int32 QDAPICommon::get_tag_type(QDHANDLE hServer, uint32 nPointID, uint8& nTagType, uint16& nTimeOut)
{
    ServerRef server;
    int32 nRet = acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nPointID == 0)
        return kErrTagIdZero;
    if (nTimeOut == 0)
        return kErrBadTimeout;
    {
        // A hit is answered without network traffic. On a miss the lock is released before the
        // exchange, so two threads may ask for the same tag at once; both then store an answer and
        // the later one stands.
        std::shared_lock<std::shared_mutex> lock(server->mtxTagTypes);
        if (server->tagTypeInfo.find(nPointID, nTagType))
            return 0;
    }

    char request[QD_CMD_HEAD_API_LEN + 4];
    bare_head(request, QD_CMD_PT_QUERY_POINT_TYPE, nTimeOut);
    pack_value(&nPointID, 4, request + QD_CMD_HEAD_API_LEN, false);
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    nRet = ApiRySendRecv(server.get(), request, (int32)sizeof(request), &pReply, &nReplyLen, nTimeOut);
    if (nRet != 0) {
        netclient_free(pReply);
        return nRet;
    }
    int32 nCode = 0;
    // The reply is a 4-byte result code followed by one type byte. A nonzero code is returned even
    // if nothing follows it; code 0 with only 4 bytes is an error. The type is copied out before
    // the reply is freed, and failures are not cached.
    if (nReplyLen < 4) {
        nRet = 116201;
    } else {
        unpack_value(pReply, &nCode, 4, false);
        if (nCode != 0)
            nRet = nCode;
        else if (nReplyLen < 5)
            nRet = 116201;
        else if ((uint8)pReply[4] > kMaxTagType)
            nRet = PROTO_ERR_BAD_TAG_TYPE;
        else
            nTagType = (uint8)pReply[4];
    }
    netclient_free(pReply);
    if (nRet != 0)
        return nRet;
    std::lock_guard<std::shared_mutex> lock(server->mtxTagTypes);
    server->tagTypeInfo.set(nPointID, nTagType);
    return 0;
}

int32 QDAPICommon::set_tag_type(QDHANDLE hServer, uint32 nPointID, uint8 nTagType)
{
    ServerRef server;
    int32 nRet = acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nPointID == 0)
        return kErrTagIdZero;
    if (nTagType > kMaxTagType)
        return PROTO_ERR_BAD_TAG_TYPE;
    std::lock_guard<std::shared_mutex> lock(server->mtxTagTypes);
    // Overwrites a type that is already cached, unlike cache_tag_types, which leaves existing
    // entries alone.
    server->tagTypeInfo.set(nPointID, nTagType);
    return 0;
}

int32 QDAPICommon::erase_tag_type(QDHANDLE hServer, uint32 nPointID)
{
    ServerRef server;
    int32 nRet = acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nPointID == 0)
        return kErrTagIdZero;
    std::lock_guard<std::shared_mutex> lock(server->mtxTagTypes);
    // Succeeds even if the tag was not cached. The next get_tag_type for it asks the server again.
    server->tagTypeInfo.erase(nPointID);
    return 0;
}

int32 QDAPICommon::cache_tag_types(QDHANDLE hServer, int32 n, const uint32* pTagIDs, const uint8* pTypes)
{
    ServerRef server;
    if (acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (n <= 0)
        return 0;
    if (pTagIDs == nullptr || pTypes == nullptr)
        return kErrNullArg;
    std::lock_guard<std::shared_mutex> lock(server->mtxTagTypes);
    TagTypeInfo& cache = server->tagTypeInfo;
    for (int32 i = 0; i < n; ++i) {
        uint8 nCached = 0;
        // Unusable pairs are skipped without an error, so one bad entry does not lose the rest.
        // Among duplicates the first wins: ids 5, 5 with types 1, 2 leave tag 5 at type 1.
        if (pTagIDs[i] != 0 && pTypes[i] <= kMaxTagType && !cache.find(pTagIDs[i], nCached))
            cache.set(pTagIDs[i], pTypes[i]);
    }
    return 0;
}

int32 nt_cache_tag_types(QDHANDLE hServer, int32 nTagNum, const uint32* pTagIDs, const uint8* pTypes)
{
    return get_global_var()->cache_tag_types(hServer, nTagNum, pTagIDs, pTypes);
}

void QDAPICommon::cached_tag_types(const ServerIDInfo& server, int32 n, const uint32* pTagIDs, int32* pTypes,
                                   int32 nNotCached)
{
    std::shared_lock<std::shared_mutex> lock(server.mtxTagTypes);
    const TagTypeInfo& cache = server.tagTypeInfo;
    for (int32 i = 0; i < n; ++i) {
        uint8 nType = 0;
        // Tag id 0 also yields nNotCached, because find refuses it. The caller should pass a
        // marker outside 0..7 so that it cannot be confused with a real type.
        pTypes[i] = cache.find(pTagIDs[i], nType) ? int32(nType) : nNotCached;
    }
}

// ---- redundancy queries ------------------------------------------------

int32 QDAPICommon::QueryRyStatus(HSERVER hServer, int32* pnRyStatus, int32 nTimeout)
{
    if (hServer == nullptr || pnRyStatus == nullptr)
        return kErrNullArg;
    if (nTimeout <= 0)
        return kErrBadTimeout;
    char request[QD_CMD_HEAD_API_LEN];
    bare_head(request, QD_CMD_RY_QUERY_HEART_BEAT, (uint16)nTimeout);
    // Talks to exactly the connection it is given and does not consult the record's active side,
    // since SetRyStatus uses the answer to choose that side. Send and receive each get the full
    // nTimeout, so the call can last about twice as long.
    int32 nRet = netclient_send(hServer, request, (int32)sizeof(request), nTimeout);
    if (nRet != 0)
        return nRet;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    nRet = netclient_recv(hServer, &pReply, &nReplyLen, nTimeout);
    if (nRet != 0) {
        netclient_free(pReply);
        return nRet;
    }
    int32 nCode = 0;
    // Below 4 bytes there is no result code to read. With 4 to 7 bytes a nonzero code is still
    // reported, but code 0 without the status is an error. pnRyStatus is written only on success.
    if (nReplyLen < 4) {
        nRet = kErrShortReply;
    } else {
        unpack_value(pReply, &nCode, 4, false);
        if (nCode != 0)
            nRet = node_result_code(nCode);
        else if (nReplyLen < 8)
            nRet = 116201;
        else
            unpack_value(pReply + 4, pnRyStatus, 4, false);
    }
    netclient_free(pReply);
    return nRet;
}

int32 QDAPICommon::QueryIsEnableRy(HSERVER hServer, bool* pbRyStatus, int32* pTimeOut)
{
    if (hServer == nullptr || pbRyStatus == nullptr || pTimeOut == nullptr)
        return kErrNullArg;
    if (*pTimeOut < 1)
        return kErrBadTimeout;
    char request[QD_CMD_HEAD_API_LEN];
    bare_head(request, QD_CMD_RY_QUERY_IS_ENABLE_RY, (uint16)*pTimeOut);
    auto start = std::chrono::steady_clock::now();
    int32 nRet = netclient_send(hServer, request, (int32)sizeof(request), *pTimeOut);
    if (nRet != 0)
        return nRet;
    *pTimeOut -= seconds_since(start);
    // pTimeOut is an in-out budget in seconds. With 5 given and a send lasting 2.7 s, 2 is
    // subtracted and the receive gets 3. The caller sees the reduced value afterwards; the receive
    // time is not deducted.
    if (*pTimeOut <= 0)
        return kErrNoTimeLeft;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    nRet = netclient_recv(hServer, &pReply, &nReplyLen, *pTimeOut);
    if (nRet == 0) {
        int32 nStatus = 0;
        nRet = proto_unpack_ry_status(pReply, nReplyLen, &nStatus, 4);
        if (nRet == 0)
            *pbRyStatus = nStatus != 0;
    }
    netclient_free(pReply);
    return nRet;
}

// ---- character set -----------------------------------------------------

void QDAPICommon::set_charset(QD_OS_CHARSET charset)
{
    std::lock_guard<std::mutex> lock(m_mtxCharset);
    m_charset = charset;
}

void QDAPICommon::get_charset(QD_OS_CHARSET& charset)
{
    std::lock_guard<std::mutex> lock(m_mtxCharset);
    charset = m_charset;
}

// ---- pushed messages ---------------------------------------------------

void QDAPICommon::server_change_handler(const char* szIP, uint16 nPort, char* pBuf, int32 nLenBuf)
{
    if (pBuf == nullptr || nLenBuf < 0)
        return;
    _NotifyMsg msg;
    msg.nLenBuf = nLenBuf;
    msg.strIP = szIP != nullptr ? szIP : "";
    msg.nPort = nPort;
    // The bytes are copied so that the queued message does not depend on the network layer's
    // buffer. At least one byte is allocated, so an empty message still has a non-null pointer. If
    // memory runs out, the message is dropped.
    msg.pBuf = new (std::nothrow) char[nLenBuf > 0 ? nLenBuf : 1];
    if (msg.pBuf == nullptr)
        return;
    if (nLenBuf > 0)
        memcpy(msg.pBuf, pBuf, nLenBuf);
    SetNotifyMsg(msg);
}

void QDAPICommon::SetNotifyMsg(const _NotifyMsg& msg)
{
    QDAPICommon* p = get_global_var();
    {
        std::lock_guard<std::mutex> lock(p->m_mtxMsgList);
        // Copies the pointer, not the bytes: the list entry now owns the buffer, and the caller
        // must neither free it nor queue it twice.
        p->m_listMsg.push_back(msg);
    }
    p->m_cvMsgList.notify_one();
}

bool QDAPICommon::GetNotifyMsg(_NotifyMsg& msg)
{
    QDAPICommon* p = get_global_var();
    std::lock_guard<std::mutex> lock(p->m_mtxMsgList);
    if (p->m_listMsg.empty())
        return false;
    // Ownership of the buffer moves to the caller along with the pointer, and removing the entry
    // does not free it.
    msg = p->m_listMsg.front();
    p->m_listMsg.pop_front();
    return true;
}

int32 QDAPICommon::GetMsgListSize()
{
    QDAPICommon* p = get_global_var();
    std::lock_guard<std::mutex> lock(p->m_mtxMsgList);
    return (int32)p->m_listMsg.size();
}

// ---- worker threads ----------------------------------------------------

void QDAPICommon::Init()
{
    std::lock_guard<std::mutex> lock(m_mtxThreads);
    // Both starters do nothing if their thread is already running, so repeated calls only raise
    // the count. The dispatch thread must be started first: its starter clears the quit flag, and
    // a heartbeat started while the flag was still set would see a stop request.
    ++m_nInitCount;
    StartNotifyCallBack();
    StartRyHeartBeat();
}

void QDAPICommon::Release()
{
    std::lock_guard<std::mutex> lock(m_mtxThreads);
    // A surplus Release is ignored, so the count does not go below zero. After two Init calls the
    // first Release leaves 1 and the threads keep running.
    if (m_nInitCount == 0 || --m_nInitCount > 0)
        return;
    StopNotifyCallBack();
    StopRyHeartBeat();
}

bool QDAPICommon::workers_running()
{
    std::lock_guard<std::mutex> lock(m_mtxThreads);
    // A dispatch run that was stopped from its own callback has been moved to m_hRetiredCallBack
    // and is not counted here, even if that callback is still executing.
    return m_hCallBackThread.joinable() || m_hHeartBeatThread.joinable();
}

bool QDAPICommon::WaitQuit(int32 nMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mtxQuit);
    // The predicate is tested before waiting, so a stop requested earlier returns true at once,
    // and a spurious wakeup does not end the wait early.
    return m_cvQuit.wait_for(lock, std::chrono::milliseconds(nMilliseconds),
                             [this] { return m_bCallBackThreadQuit.load(); });
}

void QDAPICommon::StartNotifyCallBack()
{
    if (m_hCallBackThread.joinable())
        return;
    // A run that was stopped from its own callback may still be in that
    // callback: the new number ends it there, before the flag is cleared.
    m_nDispatchRun.fetch_add(1);
    // Cleared before the thread is created, so the new run cannot mistake the previous stop
    // request for its own.
    m_bCallBackThreadQuit.store(false);
    m_hCallBackThread = std::thread(&QDAPICommon::ThreadNotifyCallBack, this);
}

void QDAPICommon::StartRyHeartBeat()
{
    if (m_hHeartBeatThread.joinable())
        return;
    m_hHeartBeatThread = std::thread(&QDAPICommon::ThreadHeartBeat, this);
}

void QDAPICommon::StopNotifyCallBack()
{
    // The callers hold m_mtxThreads, which keeps the thread objects from being started, moved or
    // joined by two threads at once.
    if (!m_hCallBackThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mtxQuit);
        // Set under the mutex WaitQuit uses. Otherwise the notification could fall between its
        // test of the flag and its sleep, and the heartbeat would wait out the full interval.
        m_bCallBackThreadQuit.store(true);
    }
    m_cvQuit.notify_all();
    {
        // The dispatch thread checks the flag under the list lock.
        std::lock_guard<std::mutex> lock(m_mtxMsgList);
    }
    // Having passed through the list lock, the stop request is either seen by the dispatch
    // thread's next check or finds it already waiting, so this wakeup is not lost.
    m_cvMsgList.notify_all();
    if (m_hCallBackThread.get_id() == std::this_thread::get_id()) {
        // Stopped from one of its callbacks: a thread cannot join itself.
        // It ends when the callback returns, and the next start makes a
        // new thread, which waits for that callback before it dispatches.
        // An earlier such run is past its callback (this one is in its
        // own), so joining it here is short.
        if (m_hRetiredCallBack.joinable())
            m_hRetiredCallBack.join();
        // The move leaves m_hCallBackThread empty, which lets StartNotifyCallBack create a new run
        // while this one is still returning from its callback.
        m_hRetiredCallBack = std::move(m_hCallBackThread);
        return;
    }
    m_hCallBackThread.join();
}

void QDAPICommon::StopRyHeartBeat()
{
    if (!m_hHeartBeatThread.joinable())
        return;
    {
        // The heartbeat stops on the same flag; set it in case the dispatch
        // thread was not running.
        std::lock_guard<std::mutex> lock(m_mtxQuit);
        m_bCallBackThreadQuit.store(true);
    }
    m_cvQuit.notify_all();
    // Waits for the heartbeat to finish its current round, so a stop can take as long as an
    // exchange already under way.
    m_hHeartBeatThread.join();
}
