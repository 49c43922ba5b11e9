// CAPIConnector: the buffer service's control thread. It answers each
// collector's init message on the control queue with the data queue's id,
// keeps the one data handler (replaced when a collector names another host
// address) and hands logins to it.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "CacheFile.h"
#include "DataHandler.h"
#include "Scribel.h"
#include "data_types.h"
#include "os/os.h"
#include "qdProcComm.h"

constexpr int32 kControlQueueId = 1;
constexpr int32 kControlRoom = 256;
constexpr int32 QDB_ERR_BAD_INIT_BODY = 113202;  // an init message without its reply queue id

// Common-block registry of servers: a count, then 256-byte entries.
constexpr int32 kRegistryEntrySize = 256;
constexpr int32 kRegistryEntriesAt = 4;
// Fixed slot of the common block (apart from the registry) that lets a
// restarted service go on reading the data queue its collectors still use.
constexpr int32 kRestartSlotAt = 65536 + 4096;
constexpr int32 kRestartSlotSize = 256;

struct ConnManageParam {
    CCacheFile* pCacheFile;
};

// What the restart slot holds.
struct RestartSlot {
    int32 nQueueID = 0;  // 0: nothing recorded
    char szIP[16] = {};
    uint16 nPort = 0;
    char szBakIP[16] = {};
    uint16 nBakPort = 0;
    char szUser[64] = {};
    char szPassWord[128] = {};
};
int32 ReadRestartSlot(ProcCommHandle area, RestartSlot* slot);
int32 WriteRestartSlot(ProcCommHandle area, const RestartSlot& slot);

class CAPIConnector {
public:
    CAPIConnector() = default;
    ~CAPIConnector() { Stop(); }
    CAPIConnector(const CAPIConnector&) = delete;
    CAPIConnector& operator=(const CAPIConnector&) = delete;

    int32 init(int32 sendPeriod, int32 sendTimeout, int32 connTimeout, ProcCommHandle* area,
               std::list<SrvInfo*>* srvList, CCacheFile* cacheFile);
    int32 Start(ConnManageParam* param);
    int32 Stop();

    int32 MemSaveSrvInfo(uint32 ip, uint16 port, int32 queueId, const char* user, const char* password);

    static void PackFixStep(uint32 v, char** p);
    static void PackFixStep(uint16 v, char** p);
    static void PackFixStep(int32 v, char** p);
    static void ParseFixStep(uint32* v, const char** p);
    static void ParseFixStep(uint16* v, const char** p);
    static void ParseFixStep(int32* v, const char** p);
    static void PackStringStep(const char* s, char** p);
    // room: bytes of dst; false when the stored text does not fit.
    static bool ParseStringStep(char* dst, int32 room, const char** p);

    // Test seam: the link every data handler gets (nullptr: qdTarnAPI).
    static void SetDataLink(IDataLink* link) { s_link = link; }

private:
    int32 ConnnectManage(ConnManageParam* param);
    void HandleInit(const char* msg, int32 len, CCacheFile* cacheFile);
    void HandleLogin(const char* msg, int32 len);
    int32 StartHandler(const char* ip, uint16 port, const char* bakIp, uint16 bakPort, int32 queueId,
                       CCacheFile* cacheFile);
    void ResumeFromSlot(CCacheFile* cacheFile);
    void RecordSlot();

    ThreadHandle m_hApiConnectThread{};
    bool m_bThreadStarted = false;
    std::mutex m_queueMutex;  // the control queue's registration against Stop
    bool m_bStopping = false;

    int32 m_nSendPeriod = 0;
    int32 m_nSendTimeout = 0;
    int32 m_nConnTimeout = 0;
    ProcCommQueueHandle m_hRecvQueue = nullptr;
    ProcCommHandle* m_pProcCommHandle = nullptr;
    std::unique_ptr<CDataHandler> m_pDataHandler;
    std::mutex m_handlerMutex;  // m_pDataHandler between the control thread and Stop
    RestartSlot m_slot;
    SCRIBEL_CATEGORY m_cat = nullptr;
    static IDataLink* s_link;
};
