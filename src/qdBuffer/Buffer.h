// CBuffer: the buffer service as a whole. It reads DE3Deziri.xml, holds the
// single-instance semaphore, the log, the shared queue area, the cache file
// and the control-queue manager, and starts and stops them in order.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "APIConnector.h"
#include "CacheFile.h"
#include "Scribel.h"
#include "data_types.h"
#include "os/os_lock.h"
#include "qdBufferAPI.h"
#include "qdProcComm.h"

// Codes of the configuration and start-up (the collector library reads the
// same file and shares the codes it can give: qdBufferAPI.h).
constexpr int32 QDB_ERR_CFG_ATTR_MISSING = 110853;  // a required CacheFile or Send attribute is missing
constexpr int32 QDB_ERR_CFG_RANGE = 110854;      // a CacheFile or Send value out of range
constexpr int32 QDB_ERR_NAME_TOO_LONG = 113201;  // the cache file's full name above 255 characters
constexpr int32 QDB_ERR_SEMA_FOREIGN = 113214;   // the single-instance semaphore belongs to another user

// Key file of the single-instance semaphore of the area `name` (the name
// followed by "_sema"): one path per area wherever the service is started,
// beside the shared areas.
std::string SemaKeyPath(const char* name);

class CBuffer {
public:
    CBuffer() = default;
    ~CBuffer() { Release(); }
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    int32 LoadConfig();
    int32 Init();
    int32 Start();
    int32 Stop();
    int32 Release();

    int32 m_nCacheFileSize = 0;
    int32 m_nSendPerid = 0;
    int32 m_nSendTimeout = 0;
    int32 m_nConnectTimeout = 3;
    char m_szCacheFilePath[256] = {};
    char m_szCacheFilePrefix[256] = {};
    char m_szVersion[64] = {};
    char m_szProcName[256] = {};
    int32 m_nMemSizeMB = 0;
    ProcCommHandle m_hProComm = nullptr;
    char m_szCacheFileName[256] = {};
    SCRIBEL_CATEGORY m_cat = nullptr;
    SemaHandle m_hSema = -1;
    bool m_bSemaAquired = false;
    CCacheFile m_cacheFile;
    CAPIConnector m_apiConnector;

private:
    void UndoFailedStart();

    bool m_bLogStarted = false;
    bool m_bCacheFileOpen = false;
    bool m_bStarted = false;
    // What this start made: a start that fails takes it away again, and a
    // clean stop removes the single-instance key file.
    std::string m_strSemaKey;
    bool m_bSemaKeyNew = false;
    std::vector<std::string> m_newDirs;  // deepest first
    std::string m_strAreaFile;
    bool m_bAreaNew = false;
    bool m_bCacheFileNew = false;
};
