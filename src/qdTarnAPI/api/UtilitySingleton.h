// Process singleton that owns the config-centre connection registry.
#ifndef QD3_UTILITYSINGLETON_H
#define QD3_UTILITYSINGLETON_H

#include <map>
#include <mutex>
#include <shared_mutex>

#include "NetClientMgr.h"

namespace qd3 {
namespace utility {

class ResultSetMemory {
public:
    ResultSetMemory() = default;
    ResultSetMemory(const ResultSetMemory&) = delete;
    ResultSetMemory& operator=(const ResultSetMemory&) = delete;

private:
    std::mutex mtx_map_handle_;
    std::map<void*, void*> map_handle_;
};

class UtilitySingleton {
public:
    static const size_t nTHREAD_CAPACITY = 1;
    static const size_t nCHECK_INTERVAL = 30;

    // Created by the first call and kept for the whole process: threads may
    // still reach the registry while the process exits.
    static UtilitySingleton* Instance();
    // Creates the registry unless it exists (0 threads: 1, interval 0: 30).
    void CreateNetClientMgr(unsigned long threads, unsigned long interval);
    // The registry, created with the defaults when missing.
    NetClientMgr* GetNetClientMgr();
    ResultSetMemory* GetResultSetMemory() { return &result_set_memory_; }

private:
    UtilitySingleton() = default;
    UtilitySingleton(const UtilitySingleton&) = delete;
    UtilitySingleton& operator=(const UtilitySingleton&) = delete;

    std::shared_mutex mtx_net_client_mgr_;
    NetClientMgr* net_client_mgr_ = nullptr;
    ResultSetMemory result_set_memory_;
};

}  // namespace utility
}  // namespace qd3

#endif
