// Process-wide state of the data-node client library: the server registry,
// the pushed-message list, the worker threads, the mode word, the callbacks,
// the logger and the callers' character set.
#ifndef QD_GLOBALMANAGER_H
#define QD_GLOBALMANAGER_H

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Log3.h"
#include "data_types.h"
#include "os/os_language.h"
#include "qdNetClient.h"
#include "velora.h"

struct _QDAlarmRecord;
struct _QDSPCAlarmRecord;
typedef void (*QDAlarmCallBack)(int8 nChangeType, const struct _QDAlarmRecord* pRecord);
typedef void (*QDSPCAlarmCallBack)(int8 nChangeType, const struct _QDSPCAlarmRecord* pRecord);
typedef void (*QDSnCallBack)(uint32 nTagID, const QDRecord* pRecord);

// Value types of the tags of one server, by tag id. Saves look up every
// record's tag, so this is a flat table with open addressing (linear
// probing, at most half full): a lookup reads one or two adjacent slots
// instead of chasing a node. Tag id 0 is never cached and marks a free slot.
class TagTypeInfo {
public:
    bool find(uint32 nTagID, uint8& nType) const
    {
        if (nTagID == 0 || slots_.empty())
            return false;
        for (size_t i = home(nTagID);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.nTagID == nTagID) {
                nType = s.nType;
                return true;
            }
            if (s.nTagID == 0)
                return false;
        }
    }
    void set(uint32 nTagID, uint8 nType);
    void erase(uint32 nTagID);
    size_t size() const { return count_; }

private:
    struct Slot {
        uint32 nTagID;
        uint8 nType;
    };
    size_t home(uint32 nTagID) const { return size_t((nTagID * 0x9E3779B1u) >> shift_) & mask_; }
    void grow();

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 32;
    size_t count_ = 0;
};

// One server connection: host plus optional backup. Fields that exchanges
// read without the registry lock are atomics.
typedef struct _ServerIDInfo {
    std::atomic<HSERVER> hServer{nullptr};        // host, null when it could not be connected
    std::atomic<HSERVER> hBackUpServer{nullptr};  // backup, null when none
    std::atomic<bool> bHostSrvActive{true};
    std::string strHostIP;                        // registry key with nPort
    uint16 nPort = 0;
    std::string strBackUpIP;                      // empty: no backup
    uint16 nBackUpPort = 0;
    // The tag-type cache of this connection: many calls read it at once,
    // a lookup answered by the server or a type change writes it.
    TagTypeInfo tagTypeInfo;                      // mtxTagTypes
    mutable std::shared_mutex mtxTagTypes;
    std::atomic<uint16> nTimeOut{10};             // seconds, head and exchange
    std::atomic<int32> nConnTimeOut{0};
    std::atomic<bool> bEnableRy{false};
    int32 m_nRefCnt = 0;                          // registry lock
    uint64 nHandleID = 0;                         // the value callers hold as QDHANDLE
} ServerIDInfo;

// A reference on a server record, held by a call for its whole duration.
typedef std::shared_ptr<ServerIDInfo> ServerRef;

typedef struct _HostBackUpAddr {
    std::string strHostIP;
    std::string strBackUpIP;
    int32 nHostPort = 0;
    int32 nBackUpPort = 0;
} HostBackUpAddr;

class QDAPICommon {
public:
    struct _NotifyMsg {
        int32 nLenBuf = 0;
        char* pBuf = nullptr;  // owned by the list entry until dispatched
        // The connection it arrived on (address and port as connected).
        std::string strIP;
        uint16 nPort = 0;
    };

    QDAPICommon();
    virtual ~QDAPICommon();
    QDAPICommon(const QDAPICommon&) = delete;
    QDAPICommon& operator=(const QDAPICommon&) = delete;

    std::atomic<int32> m_nMode{0};
    std::atomic<QDAlarmCallBack> m_pAlarmCallBack{nullptr};
    std::atomic<QDSPCAlarmCallBack> m_pSPCAlarmCallBack{nullptr};
    std::atomic<QDSnCallBack> m_pSnCallBack{nullptr};
    std::atomic<QDSnCallBack> m_pSnValueChangeCallBack{nullptr};
    LogFileHandle m_logfilehandle = nullptr;
    LogFileInfo m_logfileinfo;

    static std::atomic<int32> m_nTimeZone;
    static std::atomic<bool> m_bInit;

    // ---- registry
    static int32 verify_ip(const char* szIP);
    int32 Connect(const char* szIP, uint16 nPort, const char* szBackUpIp, uint16 nBackUpPort,
                  QDHANDLE* pSrvHandle, int32 nTimeOut);
    int32 Disconnect(QDHANDLE hServer);
    // 0 with a reference on the record of a handle, else 119502.
    int32 acquire_server(QDHANDLE hServer, ServerRef& server);
    bool is_server_exist(const ServerIDInfo* server);
    // Number of registered records (for tests and diagnostics).
    size_t server_count();

    // ---- tag-type cache
    int32 get_tag_type(QDHANDLE hServer, uint32 nPointID, uint8& nTagType, uint16& nTimeOut);
    int32 set_tag_type(QDHANDLE hServer, uint32 nPointID, uint8 nTagType);
    int32 erase_tag_type(QDHANDLE hServer, uint32 nPointID);
    // Types known elsewhere for n tags, cached unless a type is cached
    // already (nt_cache_tag_types).
    int32 cache_tag_types(QDHANDLE hServer, int32 n, const uint32* pTagIDs, const uint8* pTypes);
    // The cached types of n tags in one pass under one shared lock; a tag not
    // cached gets nNotCached.
    static void cached_tag_types(const ServerIDInfo& server, int32 n, const uint32* pTagIDs, int32* pTypes,
                                 int32 nNotCached);

    // ---- redundancy queries on one side
    static int32 QueryRyStatus(HSERVER hServer, int32* pnRyStatus, int32 nTimeout);
    int32 QueryIsEnableRy(HSERVER hServer, bool* pbRyStatus, int32* pTimeOut);

    // ---- settings
    void set_mode(int32 nMode) { m_nMode.store(nMode); }
    void set_alarm_callback(QDAlarmCallBack cb) { m_pAlarmCallBack.store(cb); }
    void set_spc_alarm_callback(QDSPCAlarmCallBack cb) { m_pSPCAlarmCallBack.store(cb); }
    void set_sn_callback(QDSnCallBack cb) { m_pSnCallBack.store(cb); }
    void set_sn_value_change_callback(QDSnCallBack cb) { m_pSnValueChangeCallBack.store(cb); }
    void set_charset(QD_OS_CHARSET charset);
    void get_charset(QD_OS_CHARSET& charset);

    // ---- pushed messages
    static void server_change_handler(const char* szIP, uint16 nPort, char* pBuf, int32 nLenBuf);
    static void SetNotifyMsg(const _NotifyMsg& msg);
    static bool GetNotifyMsg(_NotifyMsg& msg);
    static int32 GetMsgListSize();
    // Reads a message's type and length and hands its body to the decoder
    // of its type and on to the callbacks; the message's buffer is freed.
    // Run by the dispatch thread (and by the fuzz target).
    static void DispatchNotifyMsg(QDAPICommon* p, _NotifyMsg& msg);

    // ---- worker threads: counted, the last Release stops them
    void Init();
    void Release();
    // Thread bodies (dispatch and heartbeat); they run until
    // m_bCallBackThreadQuit is set. The dispatch thread waits on the message
    // list, the heartbeat on WaitQuit between rounds.
    static void* ThreadNotifyCallBack(void* pArg);
    static void* ThreadHeartBeat(void* pArg);
    // Waits up to the given time for the stop request; true when stopping.
    bool WaitQuit(int32 nMilliseconds);
    // True while either worker thread runs.
    bool workers_running();

    std::atomic<bool> m_bCallBackThreadQuit{false};
    // Number of the current dispatch run, and whether a run is in a
    // message's callbacks (message-list lock): one message at a time even
    // while a run stopped from its own callback is still in it.
    std::atomic<uint64> m_nDispatchRun{0};
    bool m_bDispatching = false;

    // The registry lock: shared by calls finding their record and by the
    // heartbeat's scan, exclusive only to connect and disconnect.
    std::shared_mutex m_mtxSrvInfoMap;
    // Records by (host address, port), in address order.
    std::map<std::pair<std::string, uint16>, ServerRef> m_mapSrvInfo;

    // Stops the threads and closes the logger; run once at process exit.
    void Shutdown();

private:
    friend QDAPICommon* get_global_var();

    int32 ConnectBothSides(const HostBackUpAddr& addr, int32 nTimeOut, HSERVER& hHost, HSERVER& hBackup);
    int32 FindOrCreate(const HostBackUpAddr& addr, int32 nTimeOut, HSERVER hHost, HSERVER hBackup,
                       ServerRef& server);
    void KeepOrReplace(std::atomic<HSERVER>& side, HSERVER hOld, HSERVER hFresh, int32 nTimeOut);
    void SetRyStatus(ServerIDInfo& server);
    void StartNotifyCallBack();
    void StartRyHeartBeat();
    void StopNotifyCallBack();
    void StopRyHeartBeat();

    std::map<uint64, ServerRef> m_mapHandles;  // registry lock
    uint64 m_nNextHandleID = 0;                // registry lock

    std::list<_NotifyMsg> m_listMsg;
    std::mutex m_mtxMsgList;
    // Wakes the dispatch thread for a new message or the stop request.
    std::condition_variable m_cvMsgList;

    std::mutex m_mtxThreads;  // start, stop and the init count
    int32 m_nInitCount = 0;
    std::thread m_hCallBackThread;
    // A dispatch run stopped from its own callback: joined by the next such
    // stop or at shutdown, never by itself.
    std::thread m_hRetiredCallBack;
    std::thread m_hHeartBeatThread;
    std::mutex m_mtxQuit;
    std::condition_variable m_cvQuit;

    std::mutex m_mtxCharset;
    QD_OS_CHARSET m_charset = QD_OS_CHARSET_SYS;
};

// The manager, built by the first call and kept until process exit.
QDAPICommon* get_global_var();
// 0 when the handle is a registered server, else 119502.
int verify_serverID(QDHANDLE hServer);

namespace qd_api_comm {
void get_charset(QD_OS_CHARSET& charset);
}

#endif
