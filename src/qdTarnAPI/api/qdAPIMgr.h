// Manager of the data-node connections: one qdDNAPI connection per data
// node, made on first use from the config centre's catalogue, logged in with
// the stored user and kept alive by a fixed set of check workers.
//
// Lock order (outer to inner): QdapiMgr::mtx, ThreadQdapi::mtx, a worker's
// mtx_list, a connection's mtx, a worker's mtx_thread. The login and the
// settings are read inside these. A data operation holds its connection's
// mtx shared for the whole data-node call; the workers take it exclusively to
// replace the handle.
#ifndef QD3_QDAPIMGR_H
#define QD3_QDAPIMGR_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlobleVar.h"
#include "PfnClass.h"
#include "api_codes.h"
#include "data_types.h"
#include "secret_text.h"
#include "velora.h"

namespace qd3 {
class C3DataNode;

namespace api {

class Impl;

// Address of one data node.
struct QdSrvInfo {
    uint32 id = 0;
    std::string ipv4;
    uint16 port = 0;
    std::string ipv4_bak;  // empty: no backup
    uint16 port_bak = 0;
    int32 conn_timeout_sec = 0;  // connect and test time-out
    // The request time-out when the entry was made; the connection steps
    // read the current setting instead.
    int32 data_timeout_sec = 0;
};

// One data-node connection. Objects are shared: an operation that holds one
// while the manager drops it finds a null handle, never freed memory.
struct QdapiObject {
    explicit QdapiObject(const QdSrvInfo& info) : server(info) {}
    QdapiObject(const QdapiObject&) = delete;
    QdapiObject& operator=(const QdapiObject&) = delete;

    std::shared_mutex mtx;        // guards handle
    QDHANDLE handle = nullptr;    // null while not connected
    const QdSrvInfo server;
    // Written by the worker under a shared mtx too, hence atomic.
    std::atomic<bool> login{false};        // logged in with the stored user
    std::atomic<bool> am_callback{false};  // alarm callback registered
    std::atomic<bool> spc_callback{false}; // SPC-alarm callback registered
    std::atomic<bool> sn_callback{false};  // snapshot, value-change and REST registrations made
    // Counts the registrations a caller's call saw refused: a pass that
    // began before one of them does not mark the registrations made.
    std::atomic<uint32> sn_refused{0};
    std::atomic<bool> ut_restcfg{false};   // REST forwarding configuration sent
    // Taken off the manager: a first connection attempt still running does
    // not place it on a worker.
    std::atomic<bool> erased{false};

    // The first connection attempt is over (set by QdapiMgr::AddQdapi).
    void SetReady();
    // Waits until it is over.
    void WaitReady();

private:
    std::mutex mtx_ready_;
    std::condition_variable cv_ready_;
    bool ready_ = false;
};

// The login every worker uses; no login while usr is empty.
struct AppendInfo {
    mutable std::shared_mutex mtx;
    std::string usr;
    qd_secret::SecretText pwd;
};

// One check worker: the connections it examines and its thread, which runs
// from its first connection until its list empties (or the library ends).
class BindQdapi {
public:
    BindQdapi(Impl& impl, AppendInfo& info, std::atomic<size_t>& interval)
        : append_info(info), check_interval(interval), impl_(impl)
    {
    }
    ~BindQdapi() { Stop(); }
    BindQdapi(const BindQdapi&) = delete;
    BindQdapi& operator=(const BindQdapi&) = delete;

    // Thread body: one pass per period until stopped.
    void PeriodicallyExamine();
    // One pass over the worker's connections.
    void Examine();
    // Starts the thread unless it runs.
    void Start();
    // Ends the wait at once and joins the thread; nothing when none runs.
    void Stop();
    // Ends the current wait early: the next pass runs now.
    void Wake();
    bool Running();
    size_t Count();

    std::shared_mutex mtx_list;  // guards list_obj
    std::list<std::shared_ptr<QdapiObject>> list_obj;
    std::mutex mtx_thread;       // guards thread_obj
    std::unique_ptr<std::thread> thread_obj;
    AppendInfo& append_info;
    std::atomic<size_t>& check_interval;
    // Passes completed since the worker was built (tests wait on it).
    std::atomic<uint64_t> passes{0};

private:
    void Reconnect(QdapiObject& obj);

    Impl& impl_;
    std::mutex mtx_wait_;
    std::condition_variable cv_wait_;
    bool stop_ = false;
    bool wake_ = false;
};

// The fixed set of workers and which connection each holds.
class ThreadQdapi {
public:
    static const int nMAX_WORKERS = 128;
    static const size_t nDEFAULT_CHECK_INTERVAL = 5;

    // min(max(n, 1), 128) workers; no thread starts yet.
    ThreadQdapi(Impl& impl, int n);
    ~ThreadQdapi();
    ThreadQdapi(const ThreadQdapi&) = delete;
    ThreadQdapi& operator=(const ThreadQdapi&) = delete;

    // First connection attempt, then placement on the least-loaded worker,
    // whose thread starts with its first connection.
    void Insert(const std::shared_ptr<QdapiObject>& obj);
    // The next pass of every running worker runs now.
    void WakeAll();
    // Off its worker and disconnected; an emptied worker's thread ends.
    void Erase(const std::shared_ptr<QdapiObject>& obj);
    // Period in seconds, 1 for 0.
    void SetCheck(size_t n);
    void SetUsrPwd(const std::string& usr, const char* pwd);
    // Wipes the stored login: later connections are not logged in.
    void ForgetUsrPwd();
    // The first worker with strictly the fewest connections; null for none.
    BindQdapi* Seat();
    // Ends every worker thread for good (library shutdown).
    void StopAll();

    std::mutex mtx;  // serialises Insert, Erase, SetCheck and StopAll
    std::list<std::unique_ptr<BindQdapi>> list_binds;
    std::map<QdapiObject*, BindQdapi*> map_binds;
    AppendInfo append_info;
    std::atomic<size_t> check_interval{nDEFAULT_CHECK_INTERVAL};

private:
    Impl& impl_;
    bool stopped_ = false;
};

class QdapiMgr {
public:
    // n: the number of check workers.
    QdapiMgr(Impl& impl, int n);
    QdapiMgr(const QdapiMgr&) = delete;
    QdapiMgr& operator=(const QdapiMgr&) = delete;

    void SetCheck(size_t n) { threads->SetCheck(n); }
    // Creates and places the connection of info.id unless there is one
    // (false then). Lookups of the node wait until its first attempt is over.
    bool AddQdapi(const QdSrvInfo& info);
    // The node's connection (connected or not), made from the catalogue on
    // first use; null when the catalogue does not give the node. created:
    // whether this call made it.
    std::shared_ptr<QdapiObject> FindQdapi(uint32 id, bool* created = nullptr);
    void EraseQdapi(uint32 id);
    // Drops every connection; the workers stay and start again on demand.
    void EraseAllQdapi();
    // Stores the login and logs in on every connected node.
    void SetUsrPwd(const std::string& usr, const char* pwd);
    // Stores the login only; LoginConnected then logs in with it.
    void StoreUsrPwd(const std::string& usr, const char* pwd) { threads->SetUsrPwd(usr, pwd); }
    void LoginConnected(const std::string& usr, const char* pwd);
    // The session ended: the stored login is wiped.
    void ForgetUsrPwd() { threads->ForgetUsrPwd(); }
    // Every catalogue node gets a connection object; then their ids, in
    // ascending order. ids is untouched on failure.
    int32 GetAllSvrIDs(std::vector<uint32>& ids);
    // Stops the workers at library shutdown.
    void Shutdown()
    {
        StopSession();
        threads->StopAll();
    }
    // A session (the first nt3_connect) starts: the data nodes of the stored
    // subscriptions get their connections now, and the workers' first passes
    // register the subscriptions on them. Nodes the catalogue does not give
    // are asked for again every check period until they are made.
    void StartSession();
    // A registration found no node for some ids: asked for again as above.
    void KickSession();
    // Ends that work (before the last nt3_disconnect drops the connections).
    void StopSession();

    // The address entry of a catalogue node whose addresses were chosen
    // (ChooseNodeAddresses), with the config-centre connection's time-out;
    // false when there is no config-centre connection.
    bool MakeSrvInfo(const C3DataNode& node, QdSrvInfo& info);

    // ---- callback registries (PfnCallback.cpp)
    int32 InsertPfnAm(qdapi_mgr::PfnAm3Rec pfn);
    int32 InsertPfnSpc(qdapi_mgr::PfnSpc3Rec pfn);
    void ClearPfnAm();
    void ClearPfnSpc();
    int32 InsertPfnSn(int32 n, const uint32* ids, qdapi_mgr::PfnSn3Rec pfn);
    int32 InsertPfnSnValueChange(int32 n, const uint32* ids, qdapi_mgr::PfnSn3Rec pfn);
    void UnRegSnOfSomeTag(int32 n, const uint32* ids);
    void ClearPfnSn();
    void ClearPfnSnValueChange();
    int32 InsertPfnSnRest(int32 n, const QDRegInfo* infos);
    void UnRegSnRest(int32 n, const QDRegInfo* infos);
    void InsertRestCfg(const QDRestCfg& cfg);
    void RegisterPfnAm2AllQdapi();
    void RegisterPfnSPCAm2AllQdapi();
    int32 RegisterPfnSn2AllQdapi(const std::vector<uint32>& ids);
    int32 RegisterPfnSnValueChange2AllQdapi(const std::vector<uint32>& ids);
    int32 RegisterPfnSn2AllQdapiRest(const std::vector<QDRegInfo>& infos);
    void UnRegisterPfnSn2AllQdapiRest(const std::vector<QDRegInfo>& infos);
    // The node whose host or backup is ip:port; false for none.
    bool FindNodeByAddress(const std::string& ip, uint16 port, uint32& node);

    PfnClass pfn_class;

    std::unique_ptr<ThreadQdapi> threads;
    std::shared_mutex mtx;  // guards map_server
    std::map<uint32, std::shared_ptr<QdapiObject>> map_server;

private:
    // Under mtx_session_: starts the session's work unless it runs or
    // nothing is stored.
    void StartKeeper();
    // The session's work: nodes and alarms, what was stored at its start.
    void KeepSubscribedNodes(std::vector<uint32> nodes, bool alarms);

    Impl& impl_;
    std::mutex mtx_session_;  // guards session_thread_ and session_on_
    bool session_on_ = false;
    std::atomic<bool> keeper_running_{false};
    std::thread session_thread_;
    std::mutex mtx_session_wait_;
    std::condition_variable cv_session_wait_;
    bool session_stop_ = false;
};

// Which of the two addresses of a node's address field to use: the second
// when the config centre has two addresses, this client does not reach it
// through the first, and the field holds a second; else the first (empty
// when the field is neither one nor two dotted addresses).
std::string ChooseNodeAddress(const std::string& text, int32 nCCAddrCnt, bool bCCUseFirstIP);
// Both address fields of a catalogue node replaced by the chosen ones.
void ChooseNodeAddresses(C3DataNode& node, const CCSrvInfo& cc);

// Runs call(handle) on node's connection under its shared lock, so that the
// examination cannot close the handle under the call: 119632 without a
// handle; noObject when the node has no connection object.
template <class Call>
int32 OnNode(QdapiMgr& mgr, uint32 node, int32 noObject, Call call)
{
    const std::shared_ptr<QdapiObject> obj = mgr.FindQdapi(node);
    if (!obj)
        return noObject;
    std::shared_lock<std::shared_mutex> lock(obj->mtx);
    if (obj->handle == nullptr)
        return EC_QD3_NO_ACTIVE_NODE;
    return call(obj->handle);
}

}  // namespace api
}  // namespace qd3

#endif
