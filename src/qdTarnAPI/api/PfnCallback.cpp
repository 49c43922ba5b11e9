// The callback registries, their registration on the data nodes, the four
// trampolines that deliver the nodes' notices and the pull caches.
//
// User callbacks are called with no library lock held: a trampoline copies
// what it needs under the registry lock and calls after releasing it, so a
// callback may call the library (also to register more ids).
#include <cstdio>
#include <cstring>
#include <set>

#include "AmRecord.h"
#include "Verify.h"
#include "api_codes.h"
#include "Impl.h"
#include "TagIDExtracter.h"
#include "qdAPIMgr.h"
#include "qdNotifySource.h"
#include "qdRecordContainer.h"
#include "tagid.h"

namespace qd3 {
namespace api {

namespace {

// Upper bound of one pull, 65535 entries. With 70000 entries cached, a first pull hands out 65535
// and leaves 4465 for the next one.
const int32 kMaxPull = 0xFFFF;

// The calls of each kind's callbacks that run on this thread.
thread_local int t_running_calls[4] = {0, 0, 0, 0};

// Leaves the gate when the callbacks have returned.
struct GateHold {
    // Stays null when the notice has no function to call, so that the destructor never leaves a
    // gate that was not entered.
    CallGate* gate = nullptr;
    // Runs also when a callback throws, so an entered gate is left on that path too. A missed
    // Leave would keep WaitIdle blocked for good.
    ~GateHold()
    {
        if (gate != nullptr)
            gate->Leave();
    }
};

// The pointer is dereferenced without a check, so the manager has to exist before a trampoline can
// run. RegisterOnConnection, which may run without one, tests the pointer itself.
QdapiMgr& Mgr() { return *GetImpl().globalvar.ptr_qdapi_mgr_; }
LogFileHandle Log() { return GetImpl().m_logfilehandle; }

// Returns a copy taken under the shared lock, so one notice is converted with a single charset
// even if the setting changes meanwhile.
QD_OS_CHARSET CurrentCharset()
{
    CGlobalVar& g = GetImpl().globalvar;
    std::shared_lock<std::shared_mutex> lock(g.mtx_charset_);
    return g.charset_;
}

// The vectors are flat copies of the maps' keys, in ascending order. Whoever changes a map
// rebuilds its vector under the same lock, because the examination pass registers from the vector
// while the trampolines look ids up in the map.
template <class Map>
void RebuildIds(const Map& map, std::vector<uint32>& vec)
{
    vec.clear();
    for (const auto& kv : map)
        vec.push_back(kv.first);
}

// The plus sign keeps pairs apart that would otherwise run together: tag 1 with field 23 gives
// "1+23", tag 12 with field 3 gives "12+3". An id above the int range prints as a negative number
// but stays distinct. Two ints, the sign and the terminator take at most 24 characters, well
// inside the buffer.
std::string RestKey(const QDRegInfo& info)
{
    char key[64];
    std::snprintf(key, sizeof(key), "%d+%d", static_cast<int>(info.nTagID), static_cast<int>(info.nFieldID));
    return key;
}

// The whole qd3 id of a notice's node-local id: the node is the one whose
// host or backup the notice came from. False (logged) for no known node.
bool WholeTagID(uint32 local, uint32& whole)
{
    char ip[64] = {0};
    uint16 port = 0;
    uint32 node = 0;
    // A failed source query and an address that matches no catalogue entry end alike: the notice
    // is dropped, since without the node its local id could be mistaken for a tag of another node.
    if (nt_get_notify_source(ip, sizeof(ip), &port) != 0 || !Mgr().FindNodeByAddress(ip, port, node)) {
        log_write_msg(Log(), API_LL_WARN, "notice from unknown data node %s:%d dropped", ip, port);
        return false;
    }
    // The node number fills the upper bits and the local id the lower ones. Masking the local part
    // first keeps stray upper bits in it from altering the node. The registries are keyed by this
    // whole id.
    whole = (node << utility::nTAGID_NODE_SHIFT) | (local & utility::nTAGID_LOCAL_MASK);
    return true;
}

// 0, 1 and 2 have their own meaning; any other value, negative ones included, is delivered as a
// comment change.
QD3_AM_CHANGE MapChange(int8 nChange)
{
    switch (nChange) {
    case 0:
        return QD3_AM_CHANGE_NEW;
    case 1:
        return QD3_AM_CHANGE_ACK;
    case 2:
        return QD3_AM_CHANGE_RESTORE;
    default:
        return QD3_AM_CHANGE_COMMENT;
    }
}

// Both snapshot kinds.
struct SnKind {
    // References to one kind's registry, cache and gate, so that DeliverSn serves both kinds with
    // the same code. The maps behind pfns and ids are guarded by the registry's sn_mtx_, the list
    // by cache_mtx. The struct owns nothing and lives for one call.
    std::map<uint32, qdapi_mgr::PfnSn3Rec>& pfns;
    std::map<uint32, bool>& ids;
    std::shared_mutex& cache_mtx;
    std::list<SnCached>& cache;
    CallGate& gate;
    bool value_change;
};

// Takes one notice from a data node to its receivers. It completes the id, converts the record,
// then under the registry lock checks that the id is subscribed and collects the functions to
// call. A null function stands for pull mode: the record goes to the cache, where PullSn fetches
// it. The collected functions run after the lock is released.
void DeliverSn(const SnKind& kind, uint32 local, const QDRecord* pRec)
{
    if (pRec == nullptr)
        return;
    uint32 id = 0;
    if (!WholeTagID(local, id))
        return;
    // The record lives on this stack frame, so the pointer given to a callback is good only until
    // that callback returns. It is zeroed first so that fields the conversion does not set read as
    // 0.
    QD3Record rec;
    std::memset(&rec, 0, sizeof(rec));
    RecordAdapter::ShadowCopy2To3(*pRec, rec);
    PfnClass& reg = Mgr().pfn_class;
    CGlobalVar& g = GetImpl().globalvar;
    std::vector<qdapi_mgr::PfnSn3Rec> calls;
    GateHold hold;
    {
        // Held from the id check to the gate's Enter. A clearing call therefore either empties the
        // map before this notice reads it, or finds this notice already counted in the gate.
        std::unique_lock<std::shared_mutex> lock(reg.sn_mtx_);
        if (kind.ids.count(id) == 0) {
            log_write_msg(Log(), API_LL_TRACE,
                          kind.value_change ? "tag id %d not find in register sn value change cache"
                                            : "tag id %d not find in register sn  cache",
                          static_cast<int>(id));
            return;
        }
        if (kind.value_change)
            log_write_msg(Log(), API_LL_DEBUG, "ref_pfn.map_ids_sn_value_change_ %d",
                          static_cast<int>(kind.ids.size()));
        // The registrations in this file store under key 0, so a kind has at most one function and
        // a later registration replaces the earlier one.
        for (const auto& kv : kind.pfns) {
            if (kv.second != nullptr) {
                calls.push_back(kv.second);
                continue;
            }
            // Locks nest in one order here, registry first and cache second. PullSn takes the
            // cache lock alone, so the two cannot block each other.
            std::unique_lock<std::shared_mutex> cacheLock(kind.cache_mtx);
            const int size = static_cast<int>(kind.cache.size());
            // A full cache keeps what it has and drops the new record. With a limit of 2 and two
            // records waiting, the third notice is logged and lost until a pull makes room; a
            // limit of 0 caches nothing.
            if (size < g.sn_cache_max_num_.load()) {
                log_write_msg(Log(), API_LL_TRACE,
                              kind.value_change ? "sn ValueChange call back cache size %d" : "sn call back cache size %d",
                              size);
                kind.cache.emplace_back(id, &rec);
            } else {
                log_write_msg(Log(), kind.value_change ? API_LL_DEBUG : API_LL_TRACE,
                              kind.value_change ? "sn ValueChange call back cache is full size %d"
                                                : "sn call back cache is full size %d",
                              size);
            }
            break;
        }
        // Entered while the registry lock is still held. If it were done after the release, a
        // clearing call could empty the map, find the gate idle and return, and the function
        // copied here would still be called afterwards.
        if (!calls.empty()) {
            kind.gate.Enter();
            hold.gate = &kind.gate;
        }
    }
    // Works on the local copy, so it does not matter if a callback changes the registry while this
    // loop runs. The gate is left when hold goes out of scope, after the last callback.
    for (qdapi_mgr::PfnSn3Rec f : calls)
        f(id, &rec);
}

// A snapshot pull: at most kMaxPull entries, oldest first.
int32 PullSn(std::shared_mutex& mtx, std::list<SnCached>& cache, int32* pnRecNum, uint32** ppTagIDs,
             QD3Record** ppRecs)
{
    *ppTagIDs = nullptr;
    *ppRecs = nullptr;
    *pnRecNum = 0;
    // Held for the whole transfer, so two threads pulling at once get disjoint entries and neither
    // sees the list half drained. A trampoline that wants to cache waits meanwhile.
    std::unique_lock<std::shared_mutex> lock(mtx);
    if (cache.empty()) {
        log_write_msg(Log(), API_LL_TRACE, "sn3_get_callback_sn get 0 rec");
        return 0;
    }
    // The list is not empty here, so n lies between 1 and kMaxPull and the cast to int32 cannot
    // overflow. Both arrays get n elements, and index i of one belongs to index i of the other.
    const int32 n = static_cast<int32>(std::min<size_t>(cache.size(), kMaxPull));
    // Both arrays pass to the caller, who gives them back through sn3_free_callback_sn. They must
    // stay array allocations, because that method releases them with delete[].
    uint32* ids = new uint32[n];
    QD3Record* recs = new QD3Record[n];
    for (int32 i = 0; i < n; ++i) {
        ids[i] = cache.front().m_nTagID;
        recs[i] = cache.front().m_sn;  // the string or blob array goes with it
        cache.pop_front();
    }
    *pnRecNum = n;
    *ppTagIDs = ids;
    *ppRecs = recs;
    log_write_msg(Log(), API_LL_DEBUG, "end_sn3_get_callback_sn get %d recs, size=%d", n,
                  static_cast<int>(cache.size()));
    return 0;
}

// The checks of the registrations: 119579 for a count below 1, then
// 119501 for a null array.
int32 CountAndArray(int32 n, const void* p)
{
    // The count is tested first, so a call with count 0 and a null array reports the count. A
    // result of 0 also guarantees that element 0 exists, which the log lines of the callers read.
    if (n <= 0)
        return EC_VERIFY_TAG_COUNT;
    return p == nullptr ? EC_QD3_NULL_ARG : 0;
}

// Which of this node's ids a list holds, as node-local ids.
bool NodeLocalIDs(const std::vector<uint32>& ids, uint32 node, std::vector<uint32>& locals)
{
    // Sorts the whole ids by node and picks this node's share. When the node has none it returns
    // false and leaves locals as it was, so the caller skips the registration instead of sending
    // an empty list.
    utility::BucketTagIDs bucket;
    bucket.Input(ids);
    std::vector<uint32> whole;
    std::vector<size_t> positions;
    if (!bucket.FindSvrTagPositions(node, whole, positions))
        return false;
    locals.clear();
    for (uint32 id : whole)
        locals.push_back(id & utility::nTAGID_LOCAL_MASK);
    return true;
}

}  // namespace

// Counts one notice being delivered, not one function: a notice with three functions enters once.
// The global count is what WaitIdle watches, the thread's own count tells it how much of that it
// must not wait for. Enter and Leave have to run on the same thread.
void CallGate::Enter()
{
    running_.fetch_add(1);
    ++t_running_calls[kind_];
}

// Takes back both counts of Enter. The global count drops before waiters_ is read, and WaitIdle
// raises waiters_ before it tests the count. So either this thread sees the waiter and wakes it,
// or the waiter sees the lowered count and does not sleep.
void CallGate::Leave()
{
    --t_running_calls[kind_];
    running_.fetch_sub(1);
    if (waiters_.load() != 0) {
        // Taking the mutex before notifying closes the gap between the waiter's test of the count
        // and its going to sleep. Without it the wake-up could fall into that gap and be lost.
        std::lock_guard<std::mutex> lock(mtx_);
        cv_.notify_all();
    }
}

// Returns when no other thread is still delivering a notice of this kind. The clearing methods
// call it after emptying their map, so that no function they removed is still running elsewhere
// when they return.
void CallGate::WaitIdle()
{
    // Deliveries on this very thread are left out, since a callback may itself unregister and
    // would otherwise wait for its own end. With one delivery running and it being ours, 1 <= 1
    // returns at once; with a second one on another thread, 2 <= 1 fails and the wait lasts until
    // the count is 1.
    const int own = t_running_calls[kind_];
    if (running_.load() <= own)
        return;
    waiters_.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(mtx_);
        cv_.wait(lock, [&] { return running_.load() <= own; });
    }
    waiters_.fetch_sub(1);
}

// Reports which nodes hold subscribed tags and whether an alarm or SPC registration exists. The
// result is true if either is present. Alarm registrations name no tag, so with those alone nodes
// comes back empty while alarms is true.
bool PfnClass::Subscribed(std::vector<uint32>& nodes, bool& alarms)
{
    std::set<uint32> found;
    // Takes the node number from the upper bits of a whole id and skips ids whose local part is 0.
    // The set removes repeats, so a hundred tags on one node add it once, and nodes ends up
    // ascending.
    auto add = [&found](uint32 id) {
        if ((id & utility::nTAGID_LOCAL_MASK) != 0)
            found.insert(id >> utility::nTAGID_NODE_SHIFT);
    };
    bool any = false;
    {
        std::shared_lock<std::shared_mutex> lock(sn_mtx_);
        for (const auto& kv : map_ids_sn_)
            add(kv.first);
        for (const auto& kv : map_ids_sn_value_change_)
            add(kv.first);
        for (const QDRegInfo& info : vec_ids_sn_rest)
            add(info.nTagID);
        // Tests the maps and not the collected nodes, so an entry whose local part is 0 counts as
        // a subscription although it adds no node.
        any = !map_ids_sn_.empty() || !map_ids_sn_value_change_.empty() || !map_ids_sn_rest.empty();
    }
    {
        std::shared_lock<std::shared_mutex> lock(am_mtx_);
        alarms = !map_pfn_am_.empty();
    }
    // SPC is looked at only when no alarm registration was found, since one of the two settles the
    // answer. The locks are taken one after the other, never together.
    if (!alarms) {
        std::shared_lock<std::shared_mutex> lock(spc_mtx_);
        alarms = !map_pfn_spc_.empty();
    }
    nodes.assign(found.begin(), found.end());
    return any || alarms;
}

PfnClass::PfnClass()
{
    // Gives the configuration a defined empty content before the first InsertRestCfg. Whether
    // something was stored is told by rest_cfg_stored, not by these zeros.
    std::memset(&qdRestCfg, 0, sizeof(qdRestCfg));
}

// ---- trampolines

namespace qdapi_mgr {

// Registered with the nodes by address for time-driven snapshots. It only picks that kind's
// registry, cache and gate; DeliverSn does the work.
void Pfn2FunctionSn(uint32 nTagID, const QDRecord* pRec)
{
    PfnClass& reg = Mgr().pfn_class;
    CGlobalVar& g = GetImpl().globalvar;
    DeliverSn({reg.map_pfn_sn_, reg.map_ids_sn_, g.mtx_list_time_change_notify_sn_, g.list_time_change_notify_sn_,
               reg.gate_sn_, false},
              nTagID, pRec);
}

// The value-change twin of Pfn2FunctionSn. It has its own ids, function, cache and gate, so a tag
// subscribed to both kinds is delivered through each separately and clearing one kind leaves the
// other working.
void Pfn2FunctionSnValueChange(uint32 nTagID, const QDRecord* pRec)
{
    PfnClass& reg = Mgr().pfn_class;
    CGlobalVar& g = GetImpl().globalvar;
    DeliverSn({reg.map_pfn_sn_value_change_, reg.map_ids_sn_value_change_, g.mtx_list_value_change_notify_sn_,
               g.list_value_change_notify_sn_, reg.gate_sn_value_change_, true},
              nTagID, pRec);
}

// Delivers an alarm notice. Unlike snapshots there is no check of subscribed ids: a registration
// receives the alarms of all tags. Registered functions are called, and a null one puts the record
// into the alarm cache that am3_get_callback_am empties.
void Pfn2FunctionAm(int8 nChange, const QDAlarmRecord* pRec)
{
    if (pRec == nullptr)
        return;
    uint32 id = 0;
    if (!WholeTagID(pRec->nAlarmTagID, id))
        return;
    const QD3_AM_CHANGE change = MapChange(nChange);
    QD3AlarmRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    CopyAmRec2To3(CurrentCharset(), *pRec, rec);
    // The record arrives with the node-local id; set after the conversion, which would otherwise
    // leave or restore the wrong one. The caller sees the same whole id it uses elsewhere in the
    // API.
    rec.nAlarmTagID = id;
    PfnClass& reg = Mgr().pfn_class;
    CGlobalVar& g = GetImpl().globalvar;
    std::vector<PfnAm3Rec> calls;
    GateHold hold;
    {
        // Shared is enough, because the loop only reads the registry; the cache it may append to
        // has its own lock. Notices of several nodes can thus pass at the same time.
        std::shared_lock<std::shared_mutex> lock(reg.am_mtx_);
        for (const auto& kv : reg.map_pfn_am_) {
            if (kv.second != nullptr) {
                calls.push_back(kv.second);
                continue;
            }
            std::unique_lock<std::shared_mutex> cacheLock(g.mtx_list_change_notify_am_);
            const int size = static_cast<int>(g.list_change_notify_am_.size());
            if (size >= g.am_cache_max_num_.load()) {
                log_write_msg(Log(), API_LL_DEBUG, "am call back cache is full size %d", size);
                break;
            }
            log_write_msg(Log(), API_LL_TRACE, "am call back cache size %d", size);
            g.list_change_notify_am_.push_back(rec);
        }
        // As with snapshots, the gate is entered before the registry lock goes, so ClearPfnAm
        // cannot overlook this delivery.
        if (!calls.empty()) {
            reg.gate_am_.Enter();
            hold.gate = &reg.gate_am_;
        }
    }
    for (PfnAm3Rec f : calls)
        f(change, &rec);
}

// The SPC counterpart of Pfn2FunctionAm without a cache: null functions are passed over, and with
// no function registered the notice ends here.
void Pfn2FunctionSpc(int8 nChange, const QDSPCAlarmRecord* pRec)
{
    if (pRec == nullptr)
        return;
    uint32 id = 0;
    if (!WholeTagID(pRec->nSPCTagID, id))
        return;
    const QD3_AM_CHANGE change = MapChange(nChange);
    QD3SpcRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    CopyAmRec2To3(CurrentCharset(), *pRec, rec);
    rec.nSPCTagID = id;
    PfnClass& reg = Mgr().pfn_class;
    std::vector<PfnSpc3Rec> calls;
    GateHold hold;
    {
        std::shared_lock<std::shared_mutex> lock(reg.spc_mtx_);
        for (const auto& kv : reg.map_pfn_spc_)
            if (kv.second != nullptr)
                calls.push_back(kv.second);
        if (!calls.empty()) {
            reg.gate_spc_.Enter();
            hold.gate = &reg.gate_spc_;
        }
    }
    for (PfnSpc3Rec f : calls)
        f(change, &rec);
}

}  // namespace qdapi_mgr

// ---- registries of the manager

bool QdapiMgr::FindNodeByAddress(const std::string& ip, uint16 port, uint32& node)
{
    // Compares the address text exactly, together with the port. A host and a backup on the same
    // address are told apart by port, and an empty backup address never matches. Without a match
    // node is left unchanged.
    std::shared_lock<std::shared_mutex> lock(mtx);
    for (const auto& kv : map_server) {
        if (!kv.second)
            continue;
        const QdSrvInfo& s = kv.second->server;
        if ((s.ipv4 == ip && s.port == port) || (!s.ipv4_bak.empty() && s.ipv4_bak == ip && s.port_bak == port)) {
            node = kv.first;
            return true;
        }
    }
    return false;
}

// Registrations are kept per calling thread, and emplace keeps an existing one: a second call from
// the same thread neither replaces the function nor contacts the nodes, and still returns 0. A
// null function is accepted and selects pull mode.
int32 QdapiMgr::InsertPfnAm(qdapi_mgr::PfnAm3Rec pfn)
{
    bool added = false;
    {
        // Released before the nodes are contacted, because the trampoline needs the same lock to
        // deliver a notice and must not wait for a node's answer.
        std::unique_lock<std::shared_mutex> lock(pfn_class.am_mtx_);
        added = pfn_class.map_pfn_am_.emplace(std::this_thread::get_id(), pfn).second;
    }
    if (added)
        RegisterPfnAm2AllQdapi();
    return 0;
}

// Keyed by thread like InsertPfnAm, but a null function is ignored, since SPC notices have no
// cache to pull from.
int32 QdapiMgr::InsertPfnSpc(qdapi_mgr::PfnSpc3Rec pfn)
{
    if (pfn == nullptr)
        return 0;
    bool added = false;
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.spc_mtx_);
        added = pfn_class.map_pfn_spc_.emplace(std::this_thread::get_id(), pfn).second;
    }
    if (added)
        RegisterPfnSPCAm2AllQdapi();
    return 0;
}

// Removes the registrations of all threads, not just the caller's. The nodes are not told; their
// further alarms find an empty map and end in the trampoline.
void QdapiMgr::ClearPfnAm()
{
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.am_mtx_);
        pfn_class.map_pfn_am_.clear();
    }
    // Has to come after the lock is released. A callback still running may want the registry lock
    // itself, and waiting for it with the lock held would block both.
    pfn_class.gate_am_.WaitIdle();
}

// Same two steps as ClearPfnAm: empty the map under its lock, then wait with the lock released
// until deliveries on other threads are over.
void QdapiMgr::ClearPfnSpc()
{
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.spc_mtx_);
        pfn_class.map_pfn_spc_.clear();
    }
    pfn_class.gate_spc_.WaitIdle();
}

namespace {

// Alarm or SPC: the first registration of the process goes to every
// catalogue node that is connected; the examination registers the rest.
template <class Reg>
void RegisterAlarmKind(Impl& impl, QdapiMgr& mgr, std::atomic<bool>& first, Reg reg)
{
    // Lets one thread at a time through, so two simultaneous first registrations do not both go to
    // the nodes; the second then finds the flag cleared. Alarm and SPC share this mutex but have a
    // flag each.
    std::lock_guard<std::mutex> once(mgr.pfn_class.mtx_first_register);
    if (!first.load())
        return;
    // On failure the flag stays set, so the next new registration tries again from the start.
    if (impl.preprocess_datanode(std::vector<uint32>()) != 0)
        return;
    // The node list is copied under the manager's lock and the nodes are asked without it. The
    // shared pointers keep the connection objects alive even if the catalogue drops one meanwhile.
    std::vector<std::shared_ptr<QdapiObject>> objs;
    {
        std::shared_lock<std::shared_mutex> lock(mgr.mtx);
        for (const auto& kv : mgr.map_server)
            objs.push_back(kv.second);
    }
    for (const std::shared_ptr<QdapiObject>& obj : objs) {
        if (!obj)
            continue;
        // Held across the call, so that nobody who takes this lock exclusively can exchange the
        // handle while it is in use.
        std::shared_lock<std::shared_mutex> lock(obj->mtx);
        if (obj->handle != nullptr)
            reg(obj->handle);
    }
    // Cleared whatever the single nodes answered. The connections' own flags are not set here, so
    // RegisterAlarms still registers on a connection until that node has accepted.
    first = false;
}

}  // namespace

void QdapiMgr::RegisterPfnAm2AllQdapi()
{
    // The nodes get the trampoline, never the user's function. One registration per node therefore
    // serves all threads' functions, also those added later.
    RegisterAlarmKind(impl_, *this, pfn_class.bFirstRegisterAm, [](QDHANDLE h) {
        am_register_alarm_record_info(h, &qdapi_mgr::Pfn2FunctionAm);
    });
}

void QdapiMgr::RegisterPfnSPCAm2AllQdapi()
{
    RegisterAlarmKind(impl_, *this, pfn_class.bFirstRegisterSPCAm, [](QDHANDLE h) {
        spc_register_alarm_record_info(h, &qdapi_mgr::Pfn2FunctionSpc);
    });
}

namespace {

// Adds the ids not yet subscribed (once each) and returns them.
std::vector<uint32> AddIds(int32 n, const uint32* ids, std::map<uint32, bool>& map, std::vector<uint32>& vec)
{
    // With 5 already subscribed, the input 5, 7, 7 returns just 7: the 5 is known and the second 7
    // finds the first one inserted. The caller must hold the registry lock exclusively.
    std::vector<uint32> fresh;
    for (int32 i = 0; i < n; ++i)
        if (map.emplace(ids[i], true).second)
            fresh.push_back(ids[i]);
    RebuildIds(map, vec);
    return fresh;
}

// A registration the node refused to a caller: every pass registers again
// until the node accepts, also one that was under way meanwhile.
void MarkRefused(QdapiObject& obj)
{
    // The count goes up before the flag is cleared, and RegisterSnapshots stores the flag before
    // it reads the count. In the opposite order a pass could overwrite the cleared flag with true
    // and still read the old count, and the refused ids would not be sent again.
    obj.sn_refused.fetch_add(1);
    obj.sn_callback = false;
}

// Sends ids to the nodes that hold them, node by node in ascending order;
// an empty list only makes every catalogue node's connection object. The
// code of the first node the registration did not reach or that refused it
// (117826: no such node; 119632: not connected, the examination registers
// when it connects), else 0. A refusal clears the connection's flag, so
// that every examination pass registers again until the node accepts.
template <class Send>
int32 SendByNode(Impl& impl, QdapiMgr& mgr, const std::vector<uint32>& ids, bool log, Send send)
{
    // The list is empty when all ids of a call were subscribed before. The result of the
    // preparation is logged at most, and the caller gets 0.
    if (ids.empty()) {
        const int32 rc = impl.preprocess_datanode(ids);
        if (log)
            log_write_msg(impl.m_logfilehandle, API_LL_INFO, "preprocess_datanode nRet=%d", rc);
        return 0;
    }
    // Node by node: a tag of an unknown node does not keep the others' from
    // being sent.
    int32 first = 0;
    utility::BucketTagIDs bucket;
    bucket.Input(ids);
    // The bucket map holds one entry per node, so each node gets a single call with all its tags.
    // Ids from nodes 1 and 2 in mixed order become two calls.
    for (const auto& kv : bucket.map_bucket) {
        int32 rc = 0;
        std::shared_ptr<QdapiObject> obj = mgr.FindQdapi(kv.first);
        if (!obj) {
            rc = EC_QD3_NO_DATANODE_OBJECT;
            log_write_msg(impl.m_logfilehandle, API_LL_ERROR, "registration: no data node %u", kv.first);
            // The missing node may be one the catalogue does not know yet, so the session is
            // prompted; the other nodes are still served in this loop.
            mgr.KickSession();
        } else {
            std::vector<uint32> locals;
            for (const utility::C3TagIndexInfo& info : kv.second)
                locals.push_back(info.m_tagid & utility::nTAGID_LOCAL_MASK);
            // Handle test and send stand under the same shared lock; releasing it in between would
            // let the handle change after the test. A missing handle is reported but not marked as
            // refused, because no node has answered.
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            rc = obj->handle == nullptr ? EC_QD3_NO_ACTIVE_NODE : send(obj->handle, locals);
            if (rc != 0 && obj->handle != nullptr)
                MarkRefused(*obj);
        }
        // Keeps the first failure and goes on. Results 0, 119632, 117826 for three nodes return
        // 119632.
        if (first == 0)
            first = rc;
    }
    return first;
}

}  // namespace

// Stores ids and function first and contacts the nodes after. A node may send notices as soon as
// it is registered, and DeliverSn drops those whose id it cannot find. n must be at least 1, as
// the log line reads ids[0]; CountAndArray has checked that for the API calls.
int32 QdapiMgr::InsertPfnSn(int32 n, const uint32* ids, qdapi_mgr::PfnSn3Rec pfn)
{
    std::vector<uint32> fresh;
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
        fresh = AddIds(n, ids, pfn_class.map_ids_sn_, pfn_class.vec_ids_sn_);
        // Replaces the function for all ids, including those of earlier calls. To give new ids
        // with a null function switches the whole kind to pull mode.
        pfn_class.map_pfn_sn_[0] = pfn;
        log_write_msg(impl_.m_logfilehandle, API_LL_INFO, "InsertPfnSn: nTagNum=%d, pTagIDArray0=%d", n,
                      static_cast<int>(ids[0]));
    }
    // Sends just the new ids. When a node cannot be reached the ids stay in the registry although
    // an error code is returned, so the examination pass can still register them.
    return RegisterPfnSn2AllQdapi(fresh);
}

// Same order as InsertPfnSn, on the value-change registry: store under the lock, release it, then
// send the new ids.
int32 QdapiMgr::InsertPfnSnValueChange(int32 n, const uint32* ids, qdapi_mgr::PfnSn3Rec pfn)
{
    std::vector<uint32> fresh;
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
        fresh = AddIds(n, ids, pfn_class.map_ids_sn_value_change_, pfn_class.vec_ids_sn_value_change_);
        pfn_class.map_pfn_sn_value_change_[0] = pfn;
    }
    return RegisterPfnSnValueChange2AllQdapi(fresh);
}

// Sends node-local ids, as the node knows no others. Pfn2FunctionSn turns them back into whole ids
// when a notice arrives.
int32 QdapiMgr::RegisterPfnSn2AllQdapi(const std::vector<uint32>& ids)
{
    LogFileHandle log = impl_.m_logfilehandle;
    return SendByNode(impl_, *this, ids, true, [log](QDHANDLE h, std::vector<uint32>& locals) {
        const int32 rc = sn_register_callback(h, static_cast<int32>(locals.size()), locals.data(),
                                              &qdapi_mgr::Pfn2FunctionSn);
        log_write_msg(log, API_LL_INFO, "sn_register_callback nRet=%d", rc);
        return rc;
    });
}

// Differs from RegisterPfnSn2AllQdapi in the call and the trampoline given to the node, and in
// logging no result of the preparation.
int32 QdapiMgr::RegisterPfnSnValueChange2AllQdapi(const std::vector<uint32>& ids)
{
    return SendByNode(impl_, *this, ids, false, [](QDHANDLE h, std::vector<uint32>& locals) {
        return sn_register_value_change_callback(h, static_cast<int32>(locals.size()), locals.data(),
                                                 &qdapi_mgr::Pfn2FunctionSnValueChange);
    });
}

// Works on the registry alone. Notices for the erased ids then stop at the id check in DeliverSn,
// and the rebuilt vector keeps the next examination pass from registering them again. Unknown or
// repeated ids have no effect, and the function stays for the remaining ids.
void QdapiMgr::UnRegSnOfSomeTag(int32 n, const uint32* ids)
{
    log_write_msg(impl_.m_logfilehandle, API_LL_ERROR, "UnRegSnOfSomeTag num = %d", n);
    std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
    for (int32 i = 0; i < n; ++i)
        pfn_class.map_ids_sn_.erase(ids[i]);
    RebuildIds(pfn_class.map_ids_sn_, pfn_class.vec_ids_sn_);
}

// Removes the function but keeps the ids. Notices still pass the id check and then find nothing to
// call. A later InsertPfnSn with the same ids finds them known and sends nothing new; deliveries
// resume with the new function.
void QdapiMgr::ClearPfnSn()
{
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
        pfn_class.map_pfn_sn_.clear();
    }
    pfn_class.gate_sn_.WaitIdle();
}

void QdapiMgr::ClearPfnSnValueChange()
{
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
        pfn_class.map_pfn_sn_value_change_.clear();
        // Here the ids go as well, so a later registration counts them as new and sends them to
        // the nodes again. The vector is not read while no function is stored, and the next AddIds
        // rebuilds it.
        pfn_class.map_ids_sn_value_change_.clear();
        log_write_msg(impl_.m_logfilehandle, API_LL_DEBUG, "ClearPfnSnValueChange clear map, %d",
                      static_cast<int>(pfn_class.map_ids_sn_value_change_.size()));
    }
    pfn_class.gate_sn_value_change_.WaitIdle();
}

// REST entries are identified by tag and field together, so one tag may appear with several
// fields. No function is stored and nothing passes through the trampolines; the entries are only
// handed to the nodes.
int32 QdapiMgr::InsertPfnSnRest(int32 n, const QDRegInfo* infos)
{
    // Copied so that the list no longer depends on the caller's array. All entries of the call are
    // sent, also those already registered, unlike the snapshot ids, of which only new ones go out.
    std::vector<QDRegInfo> send(infos, infos + n);
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
        for (const QDRegInfo& info : send)
            pfn_class.map_ids_sn_rest.emplace(RestKey(info), info);
        // Rebuilt in the order of the text keys, not by number: "10+1" comes before "2+1". The
        // examination pass takes its entries from here.
        pfn_class.vec_ids_sn_rest.clear();
        for (const auto& kv : pfn_class.map_ids_sn_rest)
            pfn_class.vec_ids_sn_rest.push_back(kv.second);
        log_write_msg(impl_.m_logfilehandle, API_LL_DEBUG, "InsertPfnSn: nTagNum=%d, pTagIDArray0=%d:%d", n,
                      static_cast<int>(infos[0].nTagID), static_cast<int>(infos[0].nFieldID));
    }
    return RegisterPfnSn2AllQdapiRest(send);
}

// Unregisters only what is registered. An entry that is unknown, or repeated within the call, is
// skipped, so the nodes are asked about each removed entry once.
void QdapiMgr::UnRegSnRest(int32 n, const QDRegInfo* infos)
{
    log_write_msg(impl_.m_logfilehandle, API_LL_ERROR, "UnRegSnRest num = %d", n);
    std::vector<QDRegInfo> erased;
    {
        std::unique_lock<std::shared_mutex> lock(pfn_class.sn_mtx_);
        for (int32 i = 0; i < n; ++i) {
            auto it = pfn_class.map_ids_sn_rest.find(RestKey(infos[i]));
            if (it == pfn_class.map_ids_sn_rest.end())
                continue;
            erased.push_back(infos[i]);
            pfn_class.map_ids_sn_rest.erase(it);
        }
        pfn_class.vec_ids_sn_rest.clear();
        for (const auto& kv : pfn_class.map_ids_sn_rest)
            pfn_class.vec_ids_sn_rest.push_back(kv.second);
    }
    // Called after the lock is released, since it waits for the nodes. Because the registry has
    // changed already, an examination pass that starts now does not register the entries again.
    UnRegisterPfnSn2AllQdapiRest(erased);
}

namespace {

// The REST entries of one node, in the given order, whole ids unchanged.
std::vector<QDRegInfo> RestOfNode(const std::vector<QDRegInfo>& infos, uint32 node)
{
    std::vector<QDRegInfo> out;
    for (const QDRegInfo& info : infos) {
        // Splits the whole id into node and local part. Entries with local part 0 belong to no tag
        // and are left out for every node.
        const utility::C3TagIDInfo id(info.nTagID);
        if (id.original_id_ != 0 && id.server_id_ == node)
            out.push_back(info);
    }
    return out;
}

// As SendByNode for REST entries: the code of the first node that did not
// get or refused its entries (a registration's refusal clears the flag).
template <class Send>
int32 SendRestByNode(Impl& impl, QdapiMgr& mgr, const std::vector<QDRegInfo>& infos, bool reg, Send send)
{
    LogFileHandle log = impl.m_logfilehandle;
    std::vector<uint32> ids;
    for (const QDRegInfo& info : infos)
        ids.push_back(info.nTagID);
    // A registration with entries goes straight to the nodes, while an unregistration first has
    // the connections prepared. With no entries the preparation is all that happens.
    if (ids.empty() || !reg) {
        const int32 rc = impl.preprocess_datanode(ids);
        if (reg)
            log_write_msg(log, API_LL_INFO, "preprocess_datanode nRet=%d, vec_all_ids.size=%d, vecTag.size=%d", rc,
                          static_cast<int>(ids.size()), static_cast<int>(infos.size()));
        else
            log_write_msg(log, API_LL_INFO, "preprocess_datanode nRet=%d", rc);
        // If the preparation of an unregistration fails, nothing is sent and the result is still
        // 0; the registry entries were removed before this call.
        if (rc != 0 || ids.empty())
            return 0;
    }
    int32 first = 0;
    // The bucket is used only to find the nodes concerned. What is sent comes from RestOfNode,
    // because the node needs the complete entries with their fields and not bare ids.
    utility::BucketTagIDs bucket;
    bucket.Input(ids);
    for (const auto& kv : bucket.map_bucket) {
        int32 rc = 0;
        std::shared_ptr<QdapiObject> obj = mgr.FindQdapi(kv.first);
        if (!obj) {
            if (reg) {
                log_write_msg(log, API_LL_INFO, "EC_QD3_API_DATANODE_NOT_EXIST");
                mgr.KickSession();
            }
            rc = EC_QD3_NO_DATANODE_OBJECT;
        } else {
            std::vector<QDRegInfo> entries = RestOfNode(infos, kv.first);
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            rc = obj->handle == nullptr ? EC_QD3_NO_ACTIVE_NODE : send(obj->handle, entries);
            // Only a refused registration is marked. Marking a refused unregistration would make
            // the next pass register the remaining entries for no reason.
            if (reg && rc != 0 && obj->handle != nullptr)
                MarkRefused(*obj);
        }
        if (first == 0)
            first = rc;
    }
    return first;
}

}  // namespace

// Passes the entries with reg set, so an unknown node prompts the session and a refusal is
// recorded for the examination pass.
int32 QdapiMgr::RegisterPfnSn2AllQdapiRest(const std::vector<QDRegInfo>& infos)
{
    LogFileHandle log = impl_.m_logfilehandle;
    return SendRestByNode(impl_, *this, infos, true, [log](QDHANDLE h, std::vector<QDRegInfo>& entries) {
        const int32 rc = sn_register_Rest(h, static_cast<int32>(entries.size()), entries.data());
        log_write_msg(log, API_LL_INFO, "sn_register_rest nRet=%d", rc);
        return rc;
    });
}

// The result code is not passed on: the entries have left the registry, and there is nothing for
// the caller to repeat.
void QdapiMgr::UnRegisterPfnSn2AllQdapiRest(const std::vector<QDRegInfo>& infos)
{
    LogFileHandle log = impl_.m_logfilehandle;
    SendRestByNode(impl_, *this, infos, false, [log](QDHANDLE h, std::vector<QDRegInfo>& entries) {
        const int32 rc = sn_unregister_callback_Rest(h, static_cast<int32>(entries.size()), entries.data());
        log_write_msg(log, API_LL_INFO, "sn_unregister_callback_Rest nRet=%d", rc);
        return rc;
    });
}

// Only stores the configuration; SendRestCfg sends it to a node. The write lock keeps a sender
// from copying a mixture of old and new fields.
void QdapiMgr::InsertRestCfg(const QDRestCfg& cfg)
{
    std::unique_lock<std::shared_mutex> lock(pfn_class.ut_mtx_);
    QDRestCfg& dst = pfn_class.qdRestCfg;
    // Copies the whole array and then forces the last byte to zero, so a field filled without a
    // terminator loses its last character but cannot be read past its end. This relies on the
    // fields being arrays: with a pointer, sizeof would give the pointer's size.
    auto copy = [](char* d, const char* s, size_t n) {
        std::memcpy(d, s, n);
        d[n - 1] = '\0';
    };
#define QD_REST_COPY(f) copy(dst.f, cfg.f, sizeof(dst.f))
    QD_REST_COPY(szDsName);
    QD_REST_COPY(szHostIP);
    QD_REST_COPY(szPort);
    QD_REST_COPY(szPassword);
    QD_REST_COPY(szMaxTotal);
    QD_REST_COPY(szMaxWait);
    QD_REST_COPY(szMasterName);
    QD_REST_COPY(szRoutingrtalms);
    QD_REST_COPY(szRoutingclearalm);
    QD_REST_COPY(szRoutingrtrec);
    QD_REST_COPY(szRoutingcrs);
    QD_REST_COPY(szExtend1);
    QD_REST_COPY(szExtend2);
    QD_REST_COPY(szExtend3);
    QD_REST_COPY(szExtend4);
#undef QD_REST_COPY
    // Set under the same lock, after the fields are filled, so whoever sees it set also sees a
    // complete configuration.
    pfn_class.rest_cfg_stored = true;
}

// ---- registrations of one connection in an examination pass

namespace {

// Registers both alarm kinds on one connection where needed. Without a registration in the process
// the flag is left as it is, so a function added later is picked up by the next pass.
void RegisterAlarms(Impl& impl, PfnClass& reg, QdapiObject& obj, bool reconnected)
{
    LogFileHandle log = impl.m_logfilehandle;
    // Separate flags: a failed alarm registration is repeated even when the
    // SPC registration that follows succeeds. The registries are only read
    // here; the data node is asked without their locks.
    if (reconnected || !obj.am_callback.load()) {
        bool any = false;
        {
            std::shared_lock<std::shared_mutex> lock(reg.am_mtx_);
            any = !reg.map_pfn_am_.empty();
        }
        if (any) {
            const int32 rc = am_register_alarm_record_info(obj.handle, &qdapi_mgr::Pfn2FunctionAm);
            // A refusal stores false, which by itself makes the next pass try again. After a
            // reconnection the result replaces the value left from the earlier connection.
            obj.am_callback = rc == 0;
            log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR, "datanode am_register_alarm_record_info nRet = %d",
                          rc);
        }
    }
    if (reconnected || !obj.spc_callback.load()) {
        bool any = false;
        {
            std::shared_lock<std::shared_mutex> lock(reg.spc_mtx_);
            any = !reg.map_pfn_spc_.empty();
        }
        if (any) {
            const int32 rc = spc_register_alarm_record_info(obj.handle, &qdapi_mgr::Pfn2FunctionSpc);
            obj.spc_callback = rc == 0;
            log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR,
                          rc == 0 ? "datanode spc_register_alarm_record_info nRet = %d"
                                  : "datanode  spc_register_alarm_record_info nRet = %d",
                          rc);
        }
    }
}

// A pass's snapshot registration: the leading digit tells a reconnection
// (3, 2) from a first pass (1, 0), and success (odd) from failure.
void LogRegistration(LogFileHandle log, const char* what, bool reconnected, size_t n, int32 rc)
{
    // A reconnection that succeeds gives 2 + 1 = 3 and a line beginning "3datanode"; a failed
    // first pass gives 0 + 0 and "0datanode".
    const int digit = (reconnected ? 2 : 0) + (rc == 0 ? 1 : 0);
    log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR, "%ddatanode %s tagnum = %d, nRet = %d", digit, what,
                  static_cast<int>(n), rc);
}

// Sends this node's complete share of the three snapshot registries, not just what is new. The
// refusal count is read before the registries are copied: a caller stores its ids before it sends
// them, so ids missing from the copies can only be refused after that reading, and the change
// shows at the end.
void RegisterSnapshots(Impl& impl, PfnClass& reg, QdapiObject& obj, bool reconnected)
{
    LogFileHandle log = impl.m_logfilehandle;
    const uint32 node = obj.server.id;
    // This node's part of the registries is copied, and the node asked
    // without the registry lock: the notices of every node wait for that
    // lock, and must not wait for this node's answer.
    const uint32 refusedBefore = obj.sn_refused.load();
    bool sn = false;
    bool vc = false;
    std::vector<uint32> snLocals;
    std::vector<uint32> vcLocals;
    std::vector<QDRegInfo> entries;
    {
        std::shared_lock<std::shared_mutex> lock(reg.sn_mtx_);
        // A kind takes part only if a function is stored, which may be a null one for pull mode,
        // and if this node holds at least one of its ids. The short-circuit leaves the local list
        // empty otherwise.
        sn = !reg.map_pfn_sn_.empty() && NodeLocalIDs(reg.vec_ids_sn_, node, snLocals);
        vc = !reg.map_pfn_sn_value_change_.empty() && NodeLocalIDs(reg.vec_ids_sn_value_change_, node, vcLocals);
        if (!reg.map_ids_sn_rest.empty())
            entries = RestOfNode(reg.vec_ids_sn_rest, node);
    }
    // Made only when every kind sent holds: a later kind's success must not
    // hide an earlier one's refusal.
    bool sent = false;
    bool made = true;
    if (sn) {
        const int32 rc = sn_register_callback(obj.handle, static_cast<int32>(snLocals.size()), snLocals.data(),
                                              &qdapi_mgr::Pfn2FunctionSn);
        sent = true;
        made = made && rc == 0;
        LogRegistration(log, "sn_register_callback", reconnected, snLocals.size(), rc);
    }
    if (vc) {
        const int32 rc = sn_register_value_change_callback(obj.handle, static_cast<int32>(vcLocals.size()),
                                                           vcLocals.data(), &qdapi_mgr::Pfn2FunctionSnValueChange);
        sent = true;
        made = made && rc == 0;
        log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR,
                      "datanode sn_register_value_change_callback tagnum = %d, nRet = %d",
                      static_cast<int>(vcLocals.size()), rc);
    }
    // REST entries need no stored function, so having entries for this node is the whole
    // condition.
    if (!entries.empty()) {
        const int32 rc = sn_register_Rest(obj.handle, static_cast<int32>(entries.size()), entries.data());
        sent = true;
        made = made && rc == 0;
        LogRegistration(log, "sn_register_Rest", reconnected, entries.size(), rc);
    }
    // Nothing concerned this node, so the flag is not touched. If it was false, later passes keep
    // looking, and ids registered in the meantime are found.
    if (!sent)
        return;
    obj.sn_callback = made;
    // A caller's registration refused meanwhile may be missing from the
    // copies above: the next pass sends it. Checked after the store, so a
    // refusal between the two is seen here or clears the flag itself.
    if (made && obj.sn_refused.load() != refusedBefore)
        obj.sn_callback = false;
}

// Sends a copy, so the configuration lock is free while the node answers and InsertRestCfg need
// not wait. The result is kept in ut_restcfg.
void SendRestCfg(Impl& impl, PfnClass& reg, QdapiObject& obj)
{
    LogFileHandle log = impl.m_logfilehandle;
    QDRestCfg cfg;
    {
        std::shared_lock<std::shared_mutex> lock(reg.ut_mtx_);
        // Nothing stored yet: an empty configuration would wipe the node's
        // forwarding settings.
        if (!reg.rest_cfg_stored)
            return;
        cfg = reg.qdRestCfg;
    }
    const int32 rc = nt_send_rest_info(obj.handle, cfg);
    obj.ut_restcfg = rc == 0;
    if (rc == 0)
        log_write_msg(log, API_LL_DEBUG, "datanode nt_send_rest_info true");
    else
        log_write_msg(log, API_LL_ERROR, "datanode nt_send_rest_info false nRet = %d", rc);
}

}  // namespace

// Brings one connection up to the state of the registries. It takes no lock on the connection, so
// the caller must see to it that the handle stays valid until it returns.
void RegisterOnConnection(Impl& impl, QdapiObject& obj, bool reconnected)
{
    QdapiMgr* mgr = impl.globalvar.ptr_qdapi_mgr_;
    if (mgr == nullptr || obj.handle == nullptr)
        return;
    PfnClass& reg = mgr->pfn_class;
    // A reconnected handle gets everything again, whatever the flags say, because they describe
    // what the earlier connection had accepted. Without a reconnection only kinds whose flag is
    // still false are sent.
    if (reconnected)
        SendRestCfg(impl, reg, obj);
    RegisterAlarms(impl, reg, obj, reconnected);
    if (reconnected || !obj.sn_callback.load())
        RegisterSnapshots(impl, reg, obj, reconnected);
}

// ---- operations of the API object

int32 Impl::sn3_register_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn)
{
    // The check comes before the log line, which reads element 0 of the array. A null function is
    // not an error: it selects pull mode, and the records are then fetched with
    // sn3_get_callback_sn.
    if (const int32 rc = CountAndArray(nTagNum, pTagIDArray))
        return rc;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn3_register_callback nTagNum %d pTagIDArray [0] %d", nTagNum,
                  static_cast<int>(pTagIDArray[0]));
    return globalvar.ptr_qdapi_mgr_->InsertPfnSn(nTagNum, pTagIDArray, pfn);
}

int32 Impl::sn3_register_value_change_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn)
{
    // Same checks as for the time-driven kind. With a null function the records are fetched with
    // sn3_get_callback_sn_value_change.
    if (const int32 rc = CountAndArray(nTagNum, pTagIDArray))
        return rc;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn3_register_value_change_callback nTagNum %d pTagIDArray [0] %d",
                  nTagNum, static_cast<int>(pTagIDArray[0]));
    return globalvar.ptr_qdapi_mgr_->InsertPfnSnValueChange(nTagNum, pTagIDArray, pfn);
}

int32 Impl::sn3_unregister_callback()
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn3_unregister_callback ");
    // Returns once deliveries on other threads have ended, so the caller may then release what its
    // callback uses. Called from within that callback, it does not wait for the callback itself.
    globalvar.ptr_qdapi_mgr_->ClearPfnSn();
    return 0;
}

int32 Impl::sn3_unregister_callback_of_sometag(int32 nTagNum, uint32* pTagIDArray)
{
    if (const int32 rc = CountAndArray(nTagNum, pTagIDArray))
        return rc;
    log_write_msg(m_logfilehandle, API_LL_ERROR, "sn3_unregister_callback_of_sometag nTagNum %d pTagIDArray [0] %d",
                  nTagNum, static_cast<int>(pTagIDArray[0]));
    // Does not wait for running callbacks, unlike the full unregistration: a notice already past
    // the id check may still be delivered after this returns.
    globalvar.ptr_qdapi_mgr_->UnRegSnOfSomeTag(nTagNum, pTagIDArray);
    return 0;
}

int32 Impl::sn3_unregister_value_change_callback()
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sn3_unregister_value_change_callback ");
    // Drops the ids together with the function, so a new registration has to name its tags again.
    globalvar.ptr_qdapi_mgr_->ClearPfnSnValueChange();
    return 0;
}

int32 Impl::sn3_register_rest(int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    if (const int32 rc = CountAndArray(nTagNum, pRegInfoArray))
        return rc;
    log_write_msg(m_logfilehandle, API_LL_INFO, "sn3_register_rest nTagNum %d pTagArray[0] %d:%d", nTagNum,
                  static_cast<int>(pRegInfoArray[0].nTagID), static_cast<int>(pRegInfoArray[0].nFieldID));
    // The result is the code of the first node that was not reached or refused; the entries stay
    // registered in either case.
    return globalvar.ptr_qdapi_mgr_->InsertPfnSnRest(nTagNum, pRegInfoArray);
}

int32 Impl::sn3_unregister_callback_rest(int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    if (const int32 rc = CountAndArray(nTagNum, pRegInfoArray))
        return rc;
    log_write_msg(m_logfilehandle, API_LL_ERROR, "sn3_unregister_callback_rest nTagNum %d pTagArray[0] %d:%d",
                  nTagNum, static_cast<int>(pRegInfoArray[0].nTagID), static_cast<int>(pRegInfoArray[0].nFieldID));
    // The outcome at the nodes is only logged, so 0 means that the arguments were valid and the
    // registry was updated.
    globalvar.ptr_qdapi_mgr_->UnRegSnRest(nTagNum, pRegInfoArray);
    return 0;
}

int32 Impl::sn3_get_callback_sn(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs)
{
    // All three pointers are needed, as PullSn writes to them before it looks at the cache. On an
    // empty cache the caller gets 0 as result, 0 as count and two null arrays.
    if (pnRecNum == nullptr || ppTagIDs == nullptr || ppRecs == nullptr) {
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "verify_sn3_get_callback_sn nRet=%d", EC_QD3_NULL_ARG);
        return EC_QD3_NULL_ARG;
    }
    return PullSn(globalvar.mtx_list_time_change_notify_sn_, globalvar.list_time_change_notify_sn_, pnRecNum,
                  ppTagIDs, ppRecs);
}

int32 Impl::sn3_get_callback_sn_value_change(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs)
{
    if (pnRecNum == nullptr || ppTagIDs == nullptr || ppRecs == nullptr) {
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "verify_sn3_get_callback_sn nRet=%d", EC_QD3_NULL_ARG);
        return EC_QD3_NULL_ARG;
    }
    // Shares PullSn with the other kind but drains the value-change list, so the two pulls never
    // take each other's records.
    return PullSn(globalvar.mtx_list_value_change_notify_sn_, globalvar.list_value_change_notify_sn_, pnRecNum,
                  ppTagIDs, ppRecs);
}

void Impl::sn3_free_callback_sn(int32 nRecNum, uint32* pTagIDs, QD3Record* pRecs)
{
    // Accepts the outcome of an empty pull, count 0 with null arrays, and does nothing. Otherwise
    // nRecNum must be the count the pull returned: a smaller one would leave buffers unreleased, a
    // larger one would read past the array.
    if (nRecNum <= 0 || pTagIDs == nullptr || pRecs == nullptr)
        return;
    delete[] pTagIDs;
    // The buffers go before the array that holds their pointers. String and blob records both keep
    // theirs in strBlob; for other types that member is not looked at.
    for (int32 i = 0; i < nRecNum; ++i)
        if ((pRecs[i].nTagType == QD3_TAG_TYPE_STRING || pRecs[i].nTagType == QD3_TAG_TYPE_BLOB) &&
            pRecs[i].value.strBlob.pBuf != nullptr)
            delete[] pRecs[i].value.strBlob.pBuf;
    delete[] pRecs;
}

int32 Impl::am3_register_alarm_record_info(QD3AlarmCallbackFUnc pfn)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_register_alarm_record_info");
    // A null function is allowed and makes the alarms available through am3_get_callback_am.
    return globalvar.ptr_qdapi_mgr_->InsertPfnAm(pfn);
}

int32 Impl::am3_unregister_alarm_record_info()
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_unregister_alarm_record_info");
    // Affects the registrations of all threads. Records already cached stay and can still be
    // pulled.
    globalvar.ptr_qdapi_mgr_->ClearPfnAm();
    return 0;
}

int32 Impl::am3_get_callback_am(int32* pnRecNum, QD3AlarmRecord** ppRecs)
{
    if (pnRecNum == nullptr || ppRecs == nullptr)
        return EC_QD3_NULL_ARG;
    *ppRecs = nullptr;
    *pnRecNum = 0;
    // Covers the test for emptiness and the transfer together, so a second thread cannot take
    // records in between and leave fewer than n.
    std::unique_lock<std::shared_mutex> lock(globalvar.mtx_list_change_notify_am_);
    std::list<QD3AlarmRecord>& cache = globalvar.list_change_notify_am_;
    if (cache.empty()) {
        log_write_msg(m_logfilehandle, API_LL_TRACE, "am3_get_callback_am list_change_notify_am_.empty()");
        return 0;
    }
    const int32 n = static_cast<int32>(std::min<size_t>(cache.size(), kMaxPull));
    // Becomes the caller's and is released with am3_free_callback_am. Records are copied oldest
    // first and removed from the cache, so each is handed out once.
    QD3AlarmRecord* recs = new QD3AlarmRecord[n];
    for (int32 i = 0; i < n; ++i) {
        recs[i] = cache.front();
        cache.pop_front();
    }
    *pnRecNum = n;
    *ppRecs = recs;
    log_write_msg(m_logfilehandle, API_LL_TRACE, "am3_get_callback_am 3 alarm size %d", n);
    return 0;
}

void Impl::am3_free_callback_am(int32 nRecNum, QD3AlarmRecord* pRecs)
{
    // The records are released as one array, without the per-record buffers that
    // sn3_free_callback_sn has to deal with. The empty result of a pull is ignored.
    if (nRecNum > 0 && pRecs != nullptr)
        delete[] pRecs;
}

int32 Impl::spc3_register_alarm_record_info(QD3SpcCallbackFUnc pfn)
{
    // Refused here, whereas the alarm registration takes a null function: there is no pull for SPC
    // records, so such a registration could deliver nothing.
    if (pfn == nullptr)
        return EC_QD3_NULL_ARG;
    return globalvar.ptr_qdapi_mgr_->InsertPfnSpc(pfn);
}

int32 Impl::spc3_unregister_alarm_record_info()
{
    // Like the alarm counterpart it removes all threads' functions and waits for deliveries on
    // other threads to end.
    globalvar.ptr_qdapi_mgr_->ClearPfnSpc();
    return 0;
}

}  // namespace api
}  // namespace qd3
