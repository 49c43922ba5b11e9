// CDataHandler: the buffer service's sender. It reads the record batches the
// collectors put on its data queue and forwards them to the servers, or parks
// them in the cache file while the servers cannot take them (or the shared
// area runs short of room) and drains the file, oldest first, before anything
// newer leaves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "CacheFile.h"
#include "Scribel.h"
#include "data_types.h"
#include "os/os.h"
#include "qd3Struct.h"
#include "qdProcComm.h"

// What the handler needs of the servers' side, behind one seam so the
// handler's decisions can also run against a scripted stand-in.
class IDataLink {
public:
    virtual ~IDataLink() = default;
    virtual int32 Connect(const QD3Connection* conn) = 0;
    virtual int32 Disconnect() = 0;
    // Texts in the system character set.
    virtual int32 Login(const char* user, const char* password) = 0;
    virtual void SetApiOption(int64 mask) = 0;
    virtual void SetRequestTimeout(int32 seconds) = 0;
    virtual int32 SaveRecords(int32 n, const uint32* ids, const QD3Record* records, int32* errs) = 0;
};

// The link through qdTarnAPI (the one the service uses).
IDataLink* TarnDataLink();

constexpr int32 kDataBufSize = 1048576;       // each of the thread's three buffers
constexpr int32 kConnectRetryMs = 2000;
constexpr int32 kFileRetryMs = 1000;
constexpr double kMinFreeBlockShare = 0.3;
constexpr int32 kUserMax = 63;
constexpr int32 kPasswordMax = 127;
constexpr int32 kErrBadBatch = 116201;        // a batch shorter than its count or without records
constexpr int32 kTagNodeShift = 25;           // a qd3 tag id carries its data node in the bits above

// Walks a batch as collectors write it: a count, then that many entries (tag
// id, record length, record) that must fill it exactly. False for a batch
// that does not; *count is the number of entries of a sound one.
bool CheckBatch(const char* batch, int32 len, int32* count);

class CDataHandler {
public:
    // link: the servers' side; nullptr uses qdTarnAPI.
    CDataHandler(const char* ip, uint16 port, const char* bakIp, uint16 bakPort, int32 queueId, int32 sendPeriod,
                 int32 sendTimeout, int32 connTimeout, IDataLink* link = nullptr);
    ~CDataHandler();
    CDataHandler(const CDataHandler&) = delete;
    CDataHandler& operator=(const CDataHandler&) = delete;

    void Init(ProcCommHandle* area, CCacheFile* cacheFile);
    int32 Start();
    int32 Stop();

    int32 SetUserPassWord(const char* user, const char* password);
    int32 Connect();
    int32 Login();
    int32 Disconnect();
    int32 SendRecToSrv(char* batch, int32 len);
    bool IsNeedSaveToFile(int32 result, const int32* errs, int32 n);
    bool IsProcCommHasEnoughSpace();
    static int64 GetCurrentTimeMs();
    // Merges the batch src into dst (*dstLen bytes, grows); the caller makes
    // sure the result fits.
    static void AppendBuf(const char* src, int32 srcLen, char* dst, int32* dstLen);

    int32 QueueID() const { return m_nQueueID; }
    const char* HostAddress() const { return m_conn.szAddress; }
    const QD3Connection& Connection() const { return m_conn; }
    bool NeedSaveToFile() const { return m_bNeedSaveToFile; }
    // After a partial failure of SendRecToSrv: the entries to keep (those
    // that timed out) as a batch of their own; empty when the whole batch is
    // to be kept or none of it.
    const std::vector<char>& KeptEntries() const { return m_kept; }
    // Passes of the thread's loop so far (a quiet handler must not spin).
    int64 Passes() const { return m_nPasses.load(); }
    // Records dropped because they can never be delivered (their node is
    // unknown, the node refused them for good).
    int64 Dropped() const { return m_nDropped.load(); }
    // True while a batch that must be parked finds no room in the cache
    // file: no message is taken off the queue until it does.
    bool Blocked() const { return m_bBlocked.load(); }
    // Messages taken off the data queue so far.
    int64 Taken() const { return m_nTaken.load(); }

private:
    static void* ThreadEntry(void* self);
    void ThreadHandleData();
    bool CachePass();
    bool DirectPass();
    bool BlockedPass();
    void SendPending();
    void ParkPending();
    bool ParkOrBlock();
    bool DrainOne();
    bool SendFileHead(int32 len);
    int32 Take(int32 wait, uint32 timeoutMs);
    void Merge();
    void Settle();
    int32 SaveByNode(int32 n, const uint32* ids, const QD3Record* recs, int32* errs);
    int32 IsolateRefusals(int32 n, const uint32* ids, const QD3Record* recs, int32* errs, int32 rc);
    void NoteDropped(uint32 tag, int32 code);
    void LogDropped();
    void NoteTimeOut(int32 n, const uint32* ids, const QD3Record* recs, int32 rc, const int32* errs);
    bool PendingHasRecords() const { return m_nPendingLen > 2; }
    bool Fits(const char* msg, int32 len) const;
    // Sleeps up to ms, waking early at a stop; false once stopping.
    bool Pause(int32 ms);
    bool Stopping() const { return m_bQuit.load(); }
    void LoginIfChanged();

    int32 m_nQueueID;
    bool m_bNeedSaveToFile = false;
    QD3Connection m_conn;
    int32 m_nSendPeriod;
    int32 m_nSendTimeout;
    uint32 m_nIP = 0;
    char m_szUser[64] = {};
    char m_szPassWord[128] = {};
    ThreadHandle m_hThread{};
    bool m_bThreadStarted = false;
    ProcCommQueueHandle m_hProcCommQueue = nullptr;

    std::atomic<bool> m_bQuit{false};
    ProcCommHandle* m_pProcCommHandle = nullptr;
    CCacheFile* m_pCacheFile = nullptr;
    SCRIBEL_CATEGORY m_cat = nullptr;
    IDataLink* m_link;

    std::mutex m_loginMutex;          // the pair and its flag
    bool m_bLoginChanged = false;     // a pair came after the last login
    int64 m_nNextLoginMs = 0;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCv;

    // Thread working memory.
    SrvHandle m_srv = nullptr;
    std::vector<char> m_recv, m_pending, m_file;
    int32 m_nPendingLen = 0;
    int64 m_nPendingDueMs = 0;
    std::vector<char> m_kept;
    // The records of the file's oldest batch still to deliver after a part
    // of it reached the nodes (empty: the batch as the file holds it).
    std::vector<char> m_headRest;
    // SendRecToSrv's arrays, kept for the next send.
    struct SendSlot {
        int32 off;  // the entry's first byte in the batch
        int32 len;  // the entry's bytes
    };
    std::vector<uint32> m_sendIds;
    std::vector<QD3Record> m_sendRecs;
    std::vector<int32> m_sendErrs;
    std::vector<SendSlot> m_sendSlots;
    std::vector<char> m_sendValues;
    std::atomic<int64> m_nPasses{0};
    // Messages merged into the pending batch, held in the shared area until
    // their records reached a node or were parked and synced.
    std::vector<int32> m_held;
    int32 m_nRecvLen = 0;  // a message taken but not merged yet (m_recv)
    int32 m_nRecvId = -1;
    std::atomic<bool> m_bBlocked{false};
    std::atomic<int64> m_nDropped{0};
    std::atomic<int64> m_nTaken{0};
    // Records IsolateRefusals could not tell apart in time: kept, not dropped.
    std::vector<char> m_undecided;
    // The records a send drops, per tag and code, logged once each.
    struct DropNote {
        uint32 tag;
        int32 code;
        int32 count;
    };
    std::vector<DropNote> m_drops;
    std::unordered_map<uint64, size_t> m_dropIndex;
};
