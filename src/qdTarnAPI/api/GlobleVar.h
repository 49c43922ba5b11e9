// Process-wide state of the qd3 client library: settings, the client tag
// caches, the config-centre connection, the config centre's own addresses,
// the pull caches of pushed changes and the digital-set cache.
#ifndef QD3_GLOBLEVAR_H
#define QD3_GLOBLEVAR_H

#include <atomic>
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

#include "data_types.h"
#include "QDIterator.h"
#include "os/os_language.h"
#include "qd3Struct.h"

namespace qd3 {
namespace utility {
class NetClientMgr;
class NetConnection;
class ResultSetMemory;
}  // namespace utility

namespace api {

class QdapiMgr;

// A hash map behind a reader/writer lock: lookups shared, changes and the
// listing exclusive, each for one call.
template <class K, class V>
class LockedHashMap {
public:
    LockedHashMap() : map_(11) {}
    LockedHashMap(const LockedHashMap&) = delete;
    LockedHashMap& operator=(const LockedHashMap&) = delete;

    bool find(const K& key, V& value) const
    {
        std::shared_lock<std::shared_mutex> lock(rw_mtx_);
        auto it = map_.find(key);
        if (it == map_.end())
            return false;
        value = it->second;
        return true;
    }
    void erase(const K& key)
    {
        std::unique_lock<std::shared_mutex> lock(rw_mtx_);
        map_.erase(key);
    }

protected:
    void assign(K key, V value)
    {
        std::unique_lock<std::shared_mutex> lock(rw_mtx_);
        map_[std::move(key)] = std::move(value);
    }
    void add(K key, V value)
    {
        std::unique_lock<std::shared_mutex> lock(rw_mtx_);
        map_.emplace(std::move(key), std::move(value));
    }
    template <class F>
    void for_each_exclusive(F f)
    {
        std::unique_lock<std::shared_mutex> lock(rw_mtx_);
        for (const auto& kv : map_)
            f(kv);
    }

private:
    mutable std::shared_mutex rw_mtx_;
    std::unordered_map<K, V> map_;
};

// Client cache tag id -> value type. The first type learned for an id stays.
class HashTag : public LockedHashMap<uint32, QD3_TAG_TYPE> {
public:
    void insert(uint32 nTagID, QD3_TAG_TYPE nType) { add(nTagID, nType); }
};

// One entry of the name cache: the tag's id, or id 0 with the code the
// config centre gave for a name it did not resolve, so that a lookup
// answered from the cache reports the same failure.
struct TagNameEntry {
    uint32 nTagID = 0;
    int32 nCode = 0;
};

// Client cache tag name -> tag id (0: a name the config centre did not
// resolve). The latest entry wins.
class HashTagNameID : public LockedHashMap<std::string, TagNameEntry> {
public:
    // nCode is kept for an unresolved name (id 0) only.
    void insert(std::string strName, uint32 nTagID, int32 nCode = 0)
    {
        assign(std::move(strName), TagNameEntry{nTagID, nTagID == 0 ? nCode : 0});
    }
    bool find(const std::string& strName, uint32& nTagID) const
    {
        int32 nCode = 0;
        return find(strName, nTagID, nCode);
    }
    // The id and the code of a cached name; outputs untouched when absent.
    bool find(const std::string& strName, uint32& nTagID, int32& nCode) const
    {
        TagNameEntry e;
        if (!LockedHashMap::find(strName, e))
            return false;
        nTagID = e.nTagID;
        nCode = e.nCode;
        return true;
    }
    // Appends every cached name to names (not cleared first).
    void getalltag(std::vector<std::string>& names)
    {
        for_each_exclusive(
            [&names](const std::pair<const std::string, TagNameEntry>& kv) { names.push_back(kv.first); });
    }
};

// Client cache tag id -> tag name. The latest name wins.
class HashTagIDName : public LockedHashMap<uint32, std::string> {
public:
    void insert(uint32 nTagID, std::string strName) { assign(nTagID, std::move(strName)); }
};

// The config centre's own address pairs (a node on two networks has two).
struct CCSrvInfo {
    std::string m_strHostAddr1;
    std::string m_strHostAddr2;
    std::string m_strBackUpAddr1;
    std::string m_strBackUpAddr2;
    int32 m_nHostAddrCnt = 0;
    int32 m_nBackUpAddrCnt = 0;
    bool m_bHostUseFirstIP = true;
    bool m_bBackUpUseFirstIP = true;
};

// Written by pt3_cache_digitalsets entry by entry under mtx held
// exclusively (never across a request); read under it shared.
struct PtDigitalsetCache {
    mutable std::shared_mutex mtx;
    std::map<uint32, std::string> m_mapID2DigitalSetName;
    std::map<std::string, std::map<int, std::string>> m_mapDigitalSetName2Map;
};

// One entry of the snapshot pull caches. A string or blob value is copied
// into an array of its own, which the pull and free operations release.
struct SnCached {
    SnCached(uint32 nTagID, const QD3Record* pSn);
    QD3Record m_sn;
    uint32 m_nTagID;
};

class CGlobalVar {
public:
    CGlobalVar() = default;
    CGlobalVar(const CGlobalVar&) = delete;
    CGlobalVar& operator=(const CGlobalVar&) = delete;

    static const int32 nREQUEST_TIMEOUT = 5;
    static const int32 nCACHE_CAPACITY = 1000;
    static const int32 nCHECK_INTERVAL = 10;
    static const int32 nSN_CACHE_MAX_NUM = 1000000;
    static const int32 nAM_CACHE_MAX_NUM = 1000000;

    utility::ResultSetMemory* ptr_result_set_memory_ = nullptr;
    utility::NetClientMgr* ptr_net_client_mgr_ = nullptr;
    QdapiMgr* ptr_qdapi_mgr_ = nullptr;

    HashTag hash_tag_;
    HashTagNameID hash_tag_nameid;
    HashTagIDName hash_tag_idname;

    std::string strTagMaxVersion;
    std::shared_ptr<std::thread> tagversion_thread;
    std::atomic<bool> tagversion_thread_stop{false};

    std::mutex mtx_reference_count_;
    size_t reference_count_ = 0;

    std::shared_mutex mtx_conn_;
    utility::NetConnection* conn_ = nullptr;

    std::shared_mutex mtx_charset_;
    QD_OS_CHARSET charset_ = QD_OS_CHARSET_SYS;

    // Settings that other threads read without a lock.
    std::atomic<int32> request_timeout_{nREQUEST_TIMEOUT};
    // The page size of result sets (one setting, shared with the iterators).
    std::atomic<int32>& cache_capacity_ = g_nCacheCapacity;
    std::atomic<int64> api_option_mask{0};
    std::atomic<int32> qdapi_mode{0};

    // The config centre's addresses, written by the connect and read by the
    // data-node address choice; readers take a copy.
    CCSrvInfo get_cc_srvinfo() const;
    void set_cc_srvinfo(const CCSrvInfo& info);

    std::shared_mutex mtx_list_change_notify_am_;
    std::list<QD3AlarmRecord> list_change_notify_am_;
    std::atomic<int32> sn_cache_max_num_{nSN_CACHE_MAX_NUM};
    std::atomic<int32> am_cache_max_num_{nAM_CACHE_MAX_NUM};
    std::shared_mutex mtx_list_time_change_notify_sn_;
    std::list<SnCached> list_time_change_notify_sn_;
    std::shared_mutex mtx_list_value_change_notify_sn_;
    std::list<SnCached> list_value_change_notify_sn_;

    PtDigitalsetCache digitalset_cache;

private:
    mutable std::mutex mtx_cc_srvinfo_;
    CCSrvInfo cc_srvinfo;
};

}  // namespace api
}  // namespace qd3

#endif
