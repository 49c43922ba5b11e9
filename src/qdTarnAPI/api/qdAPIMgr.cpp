// The data-node connection manager and its check workers.
#include "qdAPIMgr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "Impl.h"
#include "NetConnection.h"
#include "ipv4_utility.h"
#include "qd3Class.h"
#include "qdAPI.h"

namespace qd3 {
namespace api {

namespace {

// An empty backup address means that there is none, and nt_connect is then given a null pointer
// instead of an empty text. The result points into s and lasts only as long as that string is
// unchanged.
const char* BakOrNull(const QdSrvInfo& s)
{
    return s.ipv4_bak.empty() ? nullptr : s.ipv4_bak.c_str();
}

// Logs in with the stored user; the password never reaches the log. No
// value while no user is stored, else whether the login succeeded.
std::optional<bool> Login(LogFileHandle log, QDHANDLE handle, const AppendInfo& info)
{
    std::string usr;
    qd_secret::SecretText pwd;
    {
        // Held only while the pair is copied: user and password belong together, and a slow
        // sc_login does not hold up SetUsrPwd or ForgetUsrPwd.
        std::shared_lock<std::shared_mutex> lock(info.mtx);
        usr = info.usr;
        pwd = info.pwd;
    }
    // Kept apart from a failed login, so that callers can leave the connection's login flag as it
    // is when there was nothing to log in with.
    if (usr.empty())
        return std::nullopt;
    const int32 rc = sc_login(handle, usr.c_str(), pwd.c_str());
    log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR, "datanode sc_login user %s nRet = %d", usr.c_str(),
                  rc);
    return rc == 0;
}

void SetRequestTimeout(Impl& impl, QDHANDLE handle)
{
    const int32 timeout = impl.globalvar.request_timeout_.load();
    ut_set_timeout(handle, timeout);
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "datanode ut_set_timeout timeout %d", timeout);
}

}  // namespace

// For a joined pair "A/B" of good addresses, B is chosen only when the config centre has two
// addresses and is not used by its first; otherwise A is. Text without a separator that is no good
// address gives an empty string.
std::string ChooseNodeAddress(const std::string& text, int32 nCCAddrCnt, bool bCCUseFirstIP)
{
    std::string first;
    std::string second;
    utility::IPv4Utility::GetAllIP(text, first, second);
    if (nCCAddrCnt == 2 && !bCCUseFirstIP && !second.empty())
        return second;
    return first;
}

// Changes the node in place. Main and backup address are each judged by their own count and flag,
// so one may use the first network and the other the second.
void ChooseNodeAddresses(C3DataNode& node, const CCSrvInfo& cc)
{
    node.strAddress = ChooseNodeAddress(node.strAddress, cc.m_nHostAddrCnt, cc.m_bHostUseFirstIP);
    node.strBakAddress = ChooseNodeAddress(node.strBakAddress, cc.m_nBackUpAddrCnt, cc.m_bBackUpUseFirstIP);
}

// ---- one connection

void QdapiObject::SetReady()
{
    {
        // The flag changes under the mutex of the wait; otherwise a waiter that has just found it
        // false could miss the notice and sleep on.
        std::lock_guard<std::mutex> lock(mtx_ready_);
        ready_ = true;
    }
    cv_ready_.notify_all();
}

// Returns once the first connection attempt is over, not once it has succeeded: the handle may
// still be null afterwards.
void QdapiObject::WaitReady()
{
    std::unique_lock<std::mutex> lock(mtx_ready_);
    cv_ready_.wait(lock, [this] { return ready_; });
}

// ---- one worker

void BindQdapi::Wake()
{
    {
        std::lock_guard<std::mutex> wait(mtx_wait_);
        // Several wakes before the next pass lead to one pass. A wake during a pass stays set and
        // makes the following wait return at once.
        wake_ = true;
    }
    cv_wait_.notify_all();
}

void BindQdapi::Start()
{
    std::lock_guard<std::mutex> lock(mtx_thread);
    if (thread_obj)
        return;
    {
        std::lock_guard<std::mutex> wait(mtx_wait_);
        // Cleared before the thread exists. A worker restarted after Stop would otherwise see the
        // old request and end without a pass.
        stop_ = false;
    }
    thread_obj = std::make_unique<std::thread>(&BindQdapi::PeriodicallyExamine, this);
}

void BindQdapi::Stop()
{
    std::lock_guard<std::mutex> lock(mtx_thread);
    if (!thread_obj)
        return;
    {
        std::lock_guard<std::mutex> wait(mtx_wait_);
        stop_ = true;
    }
    cv_wait_.notify_all();
    // stop_ is looked at only between passes, so this can last as long as a running pass. The
    // caller must not hold mtx_list exclusively, which a pass needs to finish, and the worker
    // thread must not call Stop, as it would join itself.
    thread_obj->join();
    thread_obj.reset();
}

bool BindQdapi::Running()
{
    std::lock_guard<std::mutex> lock(mtx_thread);
    return thread_obj != nullptr;
}

size_t BindQdapi::Count()
{
    std::shared_lock<std::shared_mutex> lock(mtx_list);
    return list_obj.size();
}

void BindQdapi::PeriodicallyExamine()
{
    LogFileHandle log = impl_.m_logfilehandle;
    for (;;) {
        // Read anew each round, so a changed interval counts from the next wait on. The period
        // starts after a pass has ended: passes of one worker do not overlap, and a long pass
        // pushes the next one back.
        const size_t interval = check_interval.load();
        // A steady clock: a change of the wall clock neither stalls nor
        // hurries the passes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(interval);
        log_write_msg(log, API_LL_DEBUG, "PeriodicallyExamine check_interval=%d", static_cast<int>(interval));
        {
            std::unique_lock<std::mutex> wait(mtx_wait_);
            // The result is not needed: a deadline reached and a wake both lead to a pass, and a
            // stop is tested right below.
            cv_wait_.wait_until(wait, deadline, [this] { return stop_ || wake_; });
            if (stop_)
                return;
            // Cleared before the pass, not after it, so that a wake that comes while Examine runs
            // is not lost.
            wake_ = false;
        }
        log_write_msg(log, API_LL_TRACE, "PeriodicallyExamine..%d", static_cast<int>(std::time(nullptr)));
        Examine();
        passes.fetch_add(1);
    }
}

void BindQdapi::Examine()
{
    LogFileHandle log = impl_.m_logfilehandle;
    // Held shared for the whole pass: no object joins or leaves the list meanwhile, and Erase
    // waits here for the pass to end.
    std::shared_lock<std::shared_mutex> list(mtx_list);
    for (const std::shared_ptr<QdapiObject>& p : list_obj) {
        if (!p)
            continue;
        QdapiObject& obj = *p;
        const QdSrvInfo& s = obj.server;
        // Only noted under the shared lock. Reconnect takes the same mutex exclusively and would
        // deadlock if called before that lock is released.
        bool reconnect = false;
        {
            std::shared_lock<std::shared_mutex> lock(obj.mtx);
            if (obj.handle == nullptr) {
                reconnect = true;
            } else {
                // Starts as a failure, so that a call which returns 0 without writing the status
                // does not count as a live connection. Both values must be 0.
                int32 status = 1;
                const int32 rc = nt_test_connection(obj.handle, &status, s.conn_timeout_sec);
                if (rc == 0 && status == 0) {
                    log_write_msg(log, API_LL_DEBUG, "1datanode nt_test_connection(%s:%d, %s:%d) nRet = %d",
                                  s.ipv4.c_str(), s.port, s.ipv4_bak.c_str(), s.port_bak, rc);
                    if (!obj.login.load()) {
                        const std::optional<bool> ok = Login(log, obj.handle, append_info);
                        if (ok)
                            obj.login = *ok;
                    }
                    // Marked without sending: a stored configuration reaches
                    // a node when a pass reconnects it.
                    if (!obj.ut_restcfg.load())
                        obj.ut_restcfg = true;
                    RegisterOnConnection(impl_, obj, false);
                } else {
                    log_write_msg(log, API_LL_ERROR,
                                  "2datanode nt_test_connection(%s:%d, %s:%d) nRet = %d, timeout=%d",
                                  s.ipv4.c_str(), s.port, s.ipv4_bak.c_str(), s.port_bak, rc, s.conn_timeout_sec);
                    // Reconnect sets both again after a successful connect; if it fails, they stay
                    // false beside the null handle.
                    obj.sn_callback = false;
                    obj.ut_restcfg = false;
                    reconnect = true;
                }
            }
        }
        if (reconnect)
            Reconnect(obj);
    }
}

// Works in three steps: closes the old handle under the exclusive lock, connects without a lock,
// then installs the new handle under the lock again. While nt_connect runs, other threads can take
// the lock and find a null handle instead of waiting out the timeout.
void BindQdapi::Reconnect(QdapiObject& obj)
{
    LogFileHandle log = impl_.m_logfilehandle;
    const QdSrvInfo& s = obj.server;
    {
        // Exclusive, so it waits until everyone using the handle under the shared lock is done;
        // only then may the handle be closed.
        std::unique_lock<std::shared_mutex> lock(obj.mtx);
        if (obj.handle != nullptr) {
            nt_disconnect(obj.handle);
            log_write_msg(log, API_LL_DEBUG, "datanode nt_disconnect(%s:%d, %s%d)", s.ipv4.c_str(), s.port,
                          s.ipv4_bak.c_str(), s.port_bak);
            obj.handle = nullptr;
        }
    }
    QDHANDLE fresh = nullptr;
    const int32 rc = nt_connect(s.ipv4.c_str(), s.port, BakOrNull(s), s.port_bak, &fresh, s.conn_timeout_sec);
    log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR, "datanode nt_connect(%s:%d, %s:%d) nRet = %d",
                  s.ipv4.c_str(), s.port, s.ipv4_bak.c_str(), s.port_bak, rc);
    // The handle stays null, which makes the next pass try again.
    if (rc != 0)
        return;
    std::unique_lock<std::shared_mutex> lock(obj.mtx);
    // Assumed true and corrected by the result of Login below. With no user stored it stays true,
    // and the passes skip the login as long as this connection holds.
    obj.login = true;
    obj.am_callback = true;
    obj.spc_callback = true;
    obj.sn_callback = true;
    obj.ut_restcfg = true;
    obj.handle = fresh;
    SetRequestTimeout(impl_, fresh);
    const std::optional<bool> ok = Login(log, fresh, append_info);
    if (ok)
        obj.login = *ok;
    RegisterOnConnection(impl_, obj, true);
}

// ---- the workers

ThreadQdapi::ThreadQdapi(Impl& impl, int n) : impl_(impl)
{
    // Clamped to 1..nMAX_WORKERS, so 0 gives one worker and Seat has at least one to choose from.
    // The workers start without a thread; Insert starts it with the first connection.
    n = std::min(std::max(n, 1), static_cast<int>(nMAX_WORKERS));
    for (int i = 0; i < n; ++i)
        list_binds.push_back(std::make_unique<BindQdapi>(impl, append_info, check_interval));
}

ThreadQdapi::~ThreadQdapi()
{
    // The threads must be joined before the workers are destroyed, because destroying a
    // std::thread that is still joinable ends the process.
    StopAll();
}

// The caller holds mtx, under which the lists change, so the counts stay true until the object is
// seated. On a tie the earlier worker wins: counts 2, 1, 1 give the second.
BindQdapi* ThreadQdapi::Seat()
{
    BindQdapi* best = nullptr;
    size_t fewest = 0;
    for (const std::unique_ptr<BindQdapi>& b : list_binds) {
        const size_t n = b->Count();
        if (best == nullptr || n < fewest) {
            best = b.get();
            fewest = n;
        }
    }
    return best;
}

void ThreadQdapi::Insert(const std::shared_ptr<QdapiObject>& obj)
{
    if (!obj)
        return;
    LogFileHandle log = impl_.m_logfilehandle;
    const QdSrvInfo& s = obj->server;
    {
        // Outside mtx: a node that is slow to connect or log in holds up
        // no other node's placement. Nobody else sees the object yet but
        // its lookups, which wait until this attempt is over.
        std::unique_lock<std::shared_mutex> objLock(obj->mtx);
        QDHANDLE handle = nullptr;
        // The first attempt uses a timeout of 1 instead of conn_timeout_sec, since lookups of this
        // node wait for it. When it fails the object is seated all the same, and the worker's
        // passes retry with the full timeout.
        const int32 rc = nt_connect(s.ipv4.c_str(), s.port, BakOrNull(s), s.port_bak, &handle, 1);
        log_write_msg(log, rc == 0 ? API_LL_DEBUG : API_LL_ERROR, "datanode nt_connect(%s:%d, %s%d) nRet = %d",
                      s.ipv4.c_str(), s.port, s.ipv4_bak.c_str(), s.port_bak, rc);
        if (rc == 0) {
            obj->handle = handle;
            SetRequestTimeout(impl_, handle);
            // The login flag stays false: the first pass logs in again.
            Login(log, handle, append_info);
        }
    }
    // erased is read under the mutex that Erase takes, and the manager sets it before calling
    // Erase. So either the flag is seen here or Erase finds the object in map_binds; the handle is
    // closed in both cases.
    std::lock_guard<std::mutex> lock(mtx);
    BindQdapi* bind = nullptr;
    if (!obj->erased.load() && map_binds.count(obj.get()) == 0)
        bind = Seat();
    if (bind == nullptr) {
        // Erased by the manager while connecting: nobody holds it any more.
        std::unique_lock<std::shared_mutex> objLock(obj->mtx);
        if (obj->handle != nullptr) {
            nt_disconnect(obj->handle);
            obj->handle = nullptr;
        }
        return;
    }
    {
        std::unique_lock<std::shared_mutex> listLock(bind->mtx_list);
        bind->list_obj.push_back(obj);
    }
    map_binds[obj.get()] = bind;
    // After StopAll the object is still listed, but no thread is started for it.
    if (!stopped_)
        bind->Start();
}

void ThreadQdapi::Erase(const std::shared_ptr<QdapiObject>& obj)
{
    if (!obj)
        return;
    std::lock_guard<std::mutex> lock(mtx);
    auto it = map_binds.find(obj.get());
    // Not seated, for instance because Insert is still connecting it; Insert then sees the erased
    // flag and closes the handle itself.
    if (it == map_binds.end())
        return;
    BindQdapi* bind = it->second;
    // Only remembered under the list lock and acted on after its release: Stop joins a thread
    // whose pass needs that lock.
    bool stop = false;
    {
        // Waits for a running pass of the worker to end.
        std::unique_lock<std::shared_mutex> listLock(bind->mtx_list);
        bind->list_obj.remove(obj);
        stop = bind->list_obj.empty();
    }
    {
        // Closed only after the object has left the list, so no later pass can reconnect it.
        std::unique_lock<std::shared_mutex> objLock(obj->mtx);
        if (obj->handle != nullptr) {
            nt_disconnect(obj->handle);
            obj->handle = nullptr;
            const QdSrvInfo& s = obj->server;
            log_write_msg(impl_.m_logfilehandle, API_LL_DEBUG, "datanode nt_disconnect(%s:%d, %s%d)",
                          s.ipv4.c_str(), s.port, s.ipv4_bak.c_str(), s.port_bak);
        }
    }
    // mtx is still held, so Insert cannot seat a new object on this worker between the test for an
    // empty list and the join.
    if (stop)
        bind->Stop();
    map_binds.erase(it);
}

void ThreadQdapi::WakeAll()
{
    std::lock_guard<std::mutex> lock(mtx);
    for (const std::unique_ptr<BindQdapi>& b : list_binds)
        if (b->Running())
            b->Wake();
}

void ThreadQdapi::SetCheck(size_t n)
{
    std::lock_guard<std::mutex> lock(mtx);
    // An interval of 0 would make every deadline pass at once and the workers run without a pause,
    // so it becomes 1.
    check_interval = n == 0 ? 1 : n;
}

void ThreadQdapi::SetUsrPwd(const std::string& usr, const char* pwd)
{
    // User and password change under one exclusive lock, so Login cannot copy the new name with
    // the old password. Connections already open are not logged in here.
    std::unique_lock<std::shared_mutex> lock(append_info.mtx);
    append_info.usr = usr;
    append_info.pwd.assign(pwd);
}

void ThreadQdapi::ForgetUsrPwd()
{
    std::unique_lock<std::shared_mutex> lock(append_info.mtx);
    append_info.usr.clear();
    append_info.pwd.clear();
}

void ThreadQdapi::StopAll()
{
    std::lock_guard<std::mutex> lock(mtx);
    // Set under mtx before the workers stop, so that an Insert that comes later cannot start one
    // again.
    stopped_ = true;
    for (const std::unique_ptr<BindQdapi>& b : list_binds)
        b->Stop();
}

// ---- the manager

QdapiMgr::QdapiMgr(Impl& impl, int n) : threads(std::make_unique<ThreadQdapi>(impl, n)), impl_(impl) {}

// The addresses must already be chosen (ChooseNodeAddresses), since they are copied as they stand.
// On false, info is partly filled and must not be used.
bool QdapiMgr::MakeSrvInfo(const C3DataNode& node, QdSrvInfo& info)
{
    info.id = node.nID;
    info.ipv4 = node.strAddress;
    info.port = node.nPort;
    info.ipv4_bak = node.strBakAddress;
    info.port_bak = node.nBakPort;
    info.data_timeout_sec = impl_.globalvar.request_timeout_.load();
    // The last nt3_disconnect deletes the connection under this lock.
    std::shared_lock<std::shared_mutex> lock(impl_.globalvar.mtx_conn_);
    if (impl_.globalvar.conn_ == nullptr)
        return false;
    info.conn_timeout_sec = impl_.globalvar.conn_->peer_.timeout;
    return true;
}

// False means that the id is already known. True says only that the object was added; its first
// connection attempt may have failed.
bool QdapiMgr::AddQdapi(const QdSrvInfo& info)
{
    std::shared_ptr<QdapiObject> obj;
    {
        std::unique_lock<std::shared_mutex> lock(mtx);
        // Test and insertion share one exclusive lock, so of two threads adding the same node just
        // one creates the object.
        if (map_server.count(info.id) != 0)
            return false;
        obj = std::make_shared<QdapiObject>(info);
        map_server[info.id] = obj;
    }
    // The first attempt runs without the map lock: lookups of other nodes,
    // and the notices of every node, go on meanwhile; lookups of this node
    // wait for it (FindQdapi).
    threads->Insert(obj);
    // Needed whatever the outcome of the attempt: without it every lookup of this node would block
    // in WaitReady.
    obj->SetReady();
    return true;
}

// Looks the node up and, if it is unknown, builds it from its catalogue record. Null means that
// there is no such object; an object returned may still have a null handle, so callers must test
// it under its lock. created is written only when this call got as far as AddQdapi.
std::shared_ptr<QdapiObject> QdapiMgr::FindQdapi(uint32 id, bool* created)
{
    std::shared_ptr<QdapiObject> obj;
    {
        std::shared_lock<std::shared_mutex> lock(mtx);
        auto it = map_server.find(id);
        if (it != map_server.end())
            obj = it->second;
    }
    if (!obj) {
        QD3DataNode record;
        std::memset(&record, 0, sizeof(record));
        if (impl_.ut3_query_datanode(id, &record) != 0)
            return nullptr;
        C3DataNode node(record);
        ChooseNodeAddresses(node, impl_.globalvar.get_cc_srvinfo());
        QdSrvInfo info;
        if (!MakeSrvInfo(node, info))
            return nullptr;
        // False when another thread added the node in the meantime. That is no error: the lookup
        // below finds the other thread's object, and created tells the caller who made it.
        const bool made = AddQdapi(info);
        if (created != nullptr)
            *created = made;
        std::shared_lock<std::shared_mutex> lock(mtx);
        auto it = map_server.find(id);
        // The node can be erased again between AddQdapi and this lookup.
        if (it == map_server.end())
            return nullptr;
        obj = it->second;
    }
    if (obj)
        obj->WaitReady();
    return obj;
}

void QdapiMgr::EraseQdapi(uint32 id)
{
    std::shared_ptr<QdapiObject> obj;
    {
        std::unique_lock<std::shared_mutex> lock(mtx);
        auto it = map_server.find(id);
        if (it == map_server.end())
            return;
        obj = it->second;
        map_server.erase(it);
    }
    if (obj) {
        // Set before Erase, so that an Insert still connecting this object sees it and gives up
        // the handle.
        obj->erased = true;
        threads->Erase(obj);
    }
}

void QdapiMgr::EraseAllQdapi()
{
    // Taken out of the map first, so that lookups (and the notices) do not
    // wait while the connections close and their workers end.
    std::map<uint32, std::shared_ptr<QdapiObject>> gone;
    {
        std::unique_lock<std::shared_mutex> lock(mtx);
        gone.swap(map_server);
    }
    for (const auto& kv : gone) {
        if (!kv.second)
            continue;
        kv.second->erased = true;
        threads->Erase(kv.second);
    }
}

void QdapiMgr::StartSession()
{
    std::lock_guard<std::mutex> lock(mtx_session_);
    // Lets KickSession start the keeper later, when nothing is subscribed yet or the keeper has
    // finished. Outside a session KickSession does nothing.
    session_on_ = true;
    StartKeeper();
}

void QdapiMgr::KickSession()
{
    std::lock_guard<std::mutex> lock(mtx_session_);
    if (session_on_)
        StartKeeper();
}

// The caller holds mtx_session_. At most one keeper runs at a time, and none is started while
// nothing is subscribed.
void QdapiMgr::StartKeeper()
{
    if (keeper_running_.load())
        return;
    // A thread that has ended stays joinable until joined, and assigning a new one over it would
    // end the process.
    if (session_thread_.joinable())
        session_thread_.join();  // ended by itself
    // What is stored now; what is registered later goes to its nodes with
    // its own registration.
    std::vector<uint32> nodes;
    bool alarms = false;
    if (!pfn_class.Subscribed(nodes, alarms))
        return;
    {
        std::lock_guard<std::mutex> wait(mtx_session_wait_);
        session_stop_ = false;
    }
    // Set before the thread starts, because the keeper clears it itself; set afterwards, it could
    // overwrite that and block every later start.
    keeper_running_ = true;
    session_thread_ = std::thread(&QdapiMgr::KeepSubscribedNodes, this, nodes, alarms);
}

void QdapiMgr::StopSession()
{
    std::lock_guard<std::mutex> lock(mtx_session_);
    session_on_ = false;
    if (!session_thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> wait(mtx_session_wait_);
        session_stop_ = true;
    }
    cv_session_wait_.notify_all();
    // Waits for the round under way, including its connection attempts. A keeper stopped this way
    // leaves keeper_running_ set, hence the reset below.
    session_thread_.join();
    keeper_running_ = false;
}

// Repeats rounds until the catalogue has been read (if alarms need it) and no node failed. With
// nodes 3 and 5 and no record for 5, the first round makes 3 and fails on 5; the next, one period
// later, asks only for 5.
void QdapiMgr::KeepSubscribedNodes(std::vector<uint32> nodes, bool alarms)
{
    // True means that nothing is left to read, which holds from the start without alarms.
    bool catalogue = !alarms;
    for (bool first = true;; first = false) {
        bool alarmsNow = false;
        // Picks up nodes subscribed or dropped since the last round. Whether alarms are wanted
        // stays as it was at the start; alarmsNow is not used.
        if (!first)
            pfn_class.Subscribed(nodes, alarmsNow);
        std::atomic<bool> made{false};
        std::atomic<bool> failed{false};
        // Alarms go to every node of the catalogue, read once a session.
        if (!catalogue) {
            catalogue = impl_.preprocess_datanode(std::vector<uint32>()) == 0;
            made = catalogue;
        }
        // Collected first and created after the lock is released, since AddQdapi takes the same
        // mutex exclusively.
        std::vector<uint32> missing;
        {
            std::shared_lock<std::shared_mutex> lock(mtx);
            for (uint32 node : nodes)
                if (map_server.count(node) == 0)
                    missing.push_back(node);
        }
        // One thread per node: a slow node does not hold up the others.
        std::vector<std::thread> makers;
        for (uint32 node : missing)
            makers.emplace_back([this, node, &made, &failed] {
                bool created = false;
                // Only a node without an object counts as failed. One whose connection failed has
                // an object, and its worker goes on trying.
                if (!FindQdapi(node, &created))
                    failed = true;
                if (created)
                    made = true;
            });
        // The threads hold references to made and failed, so they must all end before this round's
        // variables go away and before the flags are judged.
        for (std::thread& t : makers)
            t.join();
        // The new connections' first passes register now, not a period
        // later.
        if (made.load())
            threads->WakeAll();
        if (catalogue && !failed.load()) {
            keeper_running_ = false;
            return;
        }
        // A node the catalogue did not give (or could not give) is asked
        // for again every check period.
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(threads->check_interval.load());
        std::unique_lock<std::mutex> wait(mtx_session_wait_);
        // Returns the value of the predicate: true only for a stop, false when the period has
        // passed and the next round is due.
        if (cv_session_wait_.wait_until(wait, next, [this] { return session_stop_; }))
            return;
    }
}

void QdapiMgr::SetUsrPwd(const std::string& usr, const char* pwd)
{
    StoreUsrPwd(usr, pwd);
    LoginConnected(usr, pwd);
}

void QdapiMgr::LoginConnected(const std::string& usr, const char* pwd)
{
    // Held shared through all the logins, so adding or erasing a node waits until the last one has
    // answered; lookups go on.
    std::shared_lock<std::shared_mutex> lock(mtx);
    for (const auto& kv : map_server) {
        if (!kv.second)
            continue;
        // Keeps the handle open during the login, as Reconnect and Erase need this mutex
        // exclusively to close it. The result is only logged; the login flag is not changed.
        std::shared_lock<std::shared_mutex> objLock(kv.second->mtx);
        if (kv.second->handle == nullptr)
            continue;
        const int32 rc = sc_login(kv.second->handle, usr.c_str(), pwd);
        log_write_msg(impl_.m_logfilehandle, API_LL_ERROR, "datanode %u sc_login user %s nRet = %d", kv.first,
                      usr.c_str(), rc);
    }
}

int32 QdapiMgr::GetAllSvrIDs(std::vector<uint32>& ids)
{
    // Runs before the map lock is taken. On an error the caller's ids are left untouched; on
    // success they are replaced, in ascending order because the map is sorted by id.
    const int32 rc = impl_.preprocess_datanode(std::vector<uint32>());
    if (rc != 0)
        return rc;
    ids.clear();
    std::shared_lock<std::shared_mutex> lock(mtx);
    for (const auto& kv : map_server)
        if (kv.second)
            ids.push_back(kv.first);
    return 0;
}

}  // namespace api
}  // namespace qd3
