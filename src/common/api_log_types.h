// State of the file logger that each client library carries in its own copy
// (see api_log_impl.inc). The record is the same in every copy.
#ifndef QD_API_LOG_TYPES_H
#define QD_API_LOG_TYPES_H

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <queue>
#include <string>
#include <thread>

#include "data_types.h"

enum API_LOG_LEVEL {
    API_LL_TRACE = 0,
    API_LL_DEBUG = 1,
    API_LL_INFO = 2,
    API_LL_WARN = 3,
    API_LL_ERROR = 4,
    API_LL_FATAL = 5,
};

struct LogFileInfo {
    FILE* hfile = nullptr;
    std::mutex hMutex;                 // opening, writing and rotating the file
    int nCurrFileWritePos = 0;         // bytes counted since the file was opened
    char szLogDir[256] = {};           // ends with '/'
    char szLogTxtName[256] = {};
    char szLogFullName[256] = {};
    int nLogLevel = API_LL_FATAL;
    int nMaxSize = 2048;               // KB
    int nExistConfigFile = 0;          // 0: logging off
    // The lowest level written, INT_MAX while off: follows the two fields
    // above, read without the lock so that a call below it costs no lock.
    std::atomic<int> nWriteFrom{INT_MAX};
    bool isAsync = false;
    std::thread m_QueuePthread;        // writer thread of the queued mode
    std::queue<std::string> sendQueue;
    std::mutex m_mutexQueue;
    std::condition_variable m_cvQueue; // wakes the writer early on stop
    int64 QUEUEMAXSIZE = 1000000;
};

typedef LogFileInfo* LogFileHandle;

#endif
