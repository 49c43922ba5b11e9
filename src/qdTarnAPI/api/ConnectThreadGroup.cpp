/*
 * Spreads connections over holders and lets each holder's thread test and repair its own.
 * InsertNet picks a holder, records the connection in its map and starts its thread, which then
 * runs Examine once per period. Examine calls AutoConn for the side in use and, on a redundant
 * pair, asks that side for its status and switches over when the answer is not active. The group's
 * mtx_ is taken first, then a holder's map lock, then its thread lock; a connection's own lock
 * comes after the map lock. Connections are not owned here, so they must be erased before they are
 * destroyed.
 */
#include "ConnectThreadGroup.h"

#include <pthread.h>

#include <chrono>
#include <string>

#include "Impl.h"
#include "NetClientMgr.h"
#include "NetConnection.h"

namespace qd3 {
namespace utility {

namespace {

LogFileHandle Log()
{
    return api::GetImpl().m_logfilehandle;
}

}  // namespace

// A period of 0 would put each deadline in the past, and the thread would run pass after pass
// without a pause.
BindObject::BindObject(size_t check_interval) : check_interval_(check_interval == 0 ? 1 : check_interval) {}

// The thread uses this object's members, so it has to be joined before they are destroyed.
BindObject::~BindObject()
{
    std::lock_guard<std::mutex> lock(mtx_thead_);
    StopLocked();
}

size_t BindObject::Size()
{
    std::shared_lock<std::shared_mutex> lock(mtx_map_obj_);
    return map_obj_.size();
}

void BindObject::StartLocked()
{
    if (thread_ != nullptr)
        return;
    {
        // An earlier StopLocked left the flag true; unless it is cleared first, the new thread
        // would end after a single pass.
        std::lock_guard<std::mutex> lock(mtx_wait_);
        stop_ = false;
    }
    thread_ = std::make_unique<std::thread>([this] {
        // A name of its own, not the one of the thread that connected.
        pthread_setname_np(pthread_self(), "qd3-cc-check");
        PeriodicallyExamine();
    });
}

// The caller must not hold mtx_map_obj_ exclusively: the join waits for a pass that may itself be
// waiting for that lock.
void BindObject::StopLocked()
{
    if (thread_ == nullptr)
        return;
    {
        // Setting the flag under mtx_wait_ means the thread either sees it before waiting or is
        // already waiting when notified, so the wake-up cannot be lost.
        std::lock_guard<std::mutex> lock(mtx_wait_);
        stop_ = true;
    }
    cv_wait_.notify_all();
    if (thread_->joinable())
        thread_->join();
    // Back to null, which is what lets StartLocked start a thread again.
    thread_.reset();
}

// The deadline is fixed before the pass, so periods run from start to start. With a period of 10
// s, a pass of 3 s is followed by a wait of 7 s, and one of 12 s by the next pass at once.
void BindObject::PeriodicallyExamine()
{
    for (;;) {
        // A monotonic clock, so that a clock step neither stalls nor
        // hurries the checking.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(check_interval_.load());
        Examine();
        std::unique_lock<std::mutex> lock(mtx_wait_);
        if (stop_)
            return;
        if (cv_wait_.wait_until(lock, deadline, [this] { return stop_; }))
            return;
    }
}

void BindObject::Examine()
{
    // Held for the whole pass, so EraseNet waits until the pass is over and no connection is taken
    // away while it is being examined.
    std::shared_lock<std::shared_mutex> lock(mtx_map_obj_);
    for (const auto& entry : map_obj_) {
        NetConnection* net = entry.first;
        // Without redundancy only the main side exists for the check, and no status is asked.
        if (!net->bRy) {
            AutoConn(net, true);
            continue;
        }
        // Read once, so that the status query, the log and the switch below all speak of the same
        // side.
        const bool host = net->bHostActive;
        AutoConn(net, host);
        int32 status = 0;
        int32 rc = 0;
        {
            std::shared_lock<std::shared_mutex> netLock(net->mtx_);
            rc = QueryRyStatus(host ? net->hserver_ : net->hserver_bak_, &status, net->peer_.timeout);
        }
        const std::string& addr = host ? net->peer_.ipv4 : net->peer_.ipv4_bak;
        const int port = host ? net->peer_.port : net->peer_.port_bak;
        log_write_msg(Log(), rc == 0 ? API_LL_DEBUG : API_LL_ERROR,
                      "configcenter cc3_query_ry_status(%s:%d) nRet = %d rystatus %d", addr.c_str(), port, rc,
                      status);
        if (rc != 0 || status != 1) {
            // The other side is taken as active without waiting for it to
            // confirm: with both down the sides alternate and each pass
            // tries both.
            net->bHostActive = !host;
            net->bBakActive = host;
            // The new side is tested, and reconnected if need be, in this same pass rather than
            // one period later.
            AutoConn(net, !host);
            if (host)
                log_write_msg(Log(), API_LL_INFO, "host(%s) is not active, change backup(%s) to active",
                              net->peer_.ipv4.c_str(), net->peer_.ipv4_bak.c_str());
            else
                log_write_msg(Log(), API_LL_INFO, "backup(%s) is not active, change host(%s) to active",
                              net->peer_.ipv4_bak.c_str(), net->peer_.ipv4.c_str());
        } else {
            net->bHostActive = host;
            net->bBakActive = !host;
        }
    }
}

// Tests under the shared lock, so that other users of the handle are not held up, and takes the
// exclusive lock only to replace it. A shared lock cannot be upgraded, hence the two separate
// blocks.
void BindObject::AutoConn(NetConnection* net, bool host)
{
    const std::string& addr = host ? net->peer_.ipv4 : net->peer_.ipv4_bak;
    const int port = host ? net->peer_.port : net->peer_.port_bak;
    const int32 timeout = net->peer_.timeout;
    bool alive = false;
    int32 rc = 0;
    {
        std::shared_lock<std::shared_mutex> lock(net->mtx_);
        rc = netclient_test_connection(host ? net->hserver_ : net->hserver_bak_, &alive, timeout);
    }
    if (rc == 0)
        log_write_msg(Log(), API_LL_DEBUG,
                      host ? "configcenter main test_connection(%s:%d) nRet = %d"
                           : "configcenter bak_test_connection(%s:%d) nRet = %d",
                      addr.c_str(), port, rc);
    else
        log_write_msg(Log(), API_LL_ERROR, "configcenter netclient_test_connection(%s:%d) nRet = %d", addr.c_str(),
                      port, rc);
    if (rc == 0 && alive)
        return;

    int32 code = 0;
    {
        std::unique_lock<std::shared_mutex> lock(net->mtx_);
        HSERVER& handle = host ? net->hserver_ : net->hserver_bak_;
        netclient_disconnect(handle);
        // If the connect fails without writing the handle, null remains instead of the handle just
        // closed.
        handle = nullptr;
        code = netclient_connect(&handle, addr.c_str(), uint16(port), timeout);
    }
    log_write_msg(Log(), code == 0 ? API_LL_DEBUG : API_LL_ERROR, "configcenter netclient_disconnect(%s:%d)",
                  addr.c_str(), port);
    if (code == 0)
        log_write_msg(Log(), API_LL_DEBUG, "configcenter netclient_connect(%s:%d) nRet = %d", addr.c_str(), port,
                      code);
    else
        log_write_msg(Log(), API_LL_ERROR, "configcenter netclient_test_connection(%s:%d) nRet = %d", addr.c_str(),
                      port, code);
    if (code != 0)
        return;

    // A new connection is not logged in yet. User, password and generation are copied under one
    // lock so that they are read as one set.
    std::string user;
    qd_secret::SecretText pwd;
    uint64 generation = 0;
    {
        std::shared_lock<std::shared_mutex> lock(net->mtx_);
        user = net->user_;
        pwd = net->pwd_;
        generation = net->login_gen_;
    }
    if (user.empty())
        return;
    // No connection lock is held here: the login takes them itself.
    const int32 login = api::GetImpl().sc3_login_again(*net, user, pwd, generation);
    pwd.clear();
    log_write_msg(Log(), login == 0 ? API_LL_DEBUG : API_LL_ERROR, "configcenter sc3_login(%s:%d,%s) nRet = %d",
                  addr.c_str(), port, user.c_str(), login);
}

int32 BindObject::QueryRyStatus(HSERVER hServer, int32* pRyStatus, int32 nTimeout)
{
    return cc3_query_ry_status(hServer, pRyStatus, nTimeout);
}

// A capacity of 4 gives the captain and three crew holders; 0 and 1 both give the captain alone.
ThreadGroup::ThreadGroup(size_t capacity, size_t check_interval)
    : captain_(check_interval), check_interval_(check_interval)
{
    const size_t n = capacity == 0 ? 1 : capacity;
    vec_crew_.reserve(n - 1);
    for (size_t i = 1; i < n; ++i)
        vec_crew_.push_back(new BindObject(check_interval));
}

ThreadGroup::~ThreadGroup()
{
    StopAll();
    for (BindObject* b : vec_crew_)
        delete b;
}

// Fills the holders evenly, with the last crew holder as the yardstick. With a captain and two
// crew holders, all empty, the captain is chosen; at sizes 1,0,0 the first crew holder; at 1,1,0
// the last; at 1,1,1 the captain again.
BindObject* ThreadGroup::GetNextHolder()
{
    if (vec_crew_.empty())
        return &captain_;
    const size_t captain = captain_.Size();
    if (vec_crew_.size() == 1)
        return captain > vec_crew_[0]->Size() ? vec_crew_[0] : &captain_;
    BindObject* last = vec_crew_.back();
    const size_t lastSize = last->Size();
    if (captain <= lastSize)
        return &captain_;
    for (size_t i = 0; i + 1 < vec_crew_.size(); ++i)
        if (vec_crew_[i]->Size() <= lastSize)
            return vec_crew_[i];
    return last;
}

void ThreadGroup::InsertNet(NetConnection* net)
{
    if (net == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mtx_);
    BindObject* holder = GetNextHolder();
    // Waits for a pass of this holder to end, and keeps a newly started thread from reading the
    // map until the entry is complete.
    std::unique_lock<std::shared_mutex> mapLock(holder->mtx_map_obj_);
    holder->map_obj_[net] = true;
    map_bind_[net] = holder;
    std::lock_guard<std::mutex> threadLock(holder->mtx_thead_);
    if (!stopped_ && starts_threads_)
        holder->StartLocked();
}

void ThreadGroup::EraseNet(NetConnection* net)
{
    if (net == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mtx_);
    auto found = map_bind_.find(net);
    if (found == map_bind_.end())
        return;
    // Once this lock is granted no pass is using the connection, so after the return the caller
    // may close it.
    std::unique_lock<std::shared_mutex> mapLock(found->second->mtx_map_obj_);
    found->second->map_obj_.erase(net);
}

// Not final: stopped_ stays as it is, so a later InsertNet that picks the captain starts its
// thread again.
void ThreadGroup::StopThread()
{
    std::lock_guard<std::mutex> lock(mtx_);
    std::lock_guard<std::mutex> threadLock(captain_.mtx_thead_);
    captain_.StopLocked();
}

void ThreadGroup::StopAll()
{
    std::lock_guard<std::mutex> lock(mtx_);
    // Set under the mutex InsertNet holds when it reads the flag, so no insertion can start a
    // thread behind the loop below.
    stopped_ = true;
    {
        std::lock_guard<std::mutex> threadLock(captain_.mtx_thead_);
        captain_.StopLocked();
    }
    for (BindObject* b : vec_crew_) {
        std::lock_guard<std::mutex> threadLock(b->mtx_thead_);
        b->StopLocked();
    }
}

void ThreadGroup::SetCheckInterval(int n)
{
    std::lock_guard<std::mutex> lock(mtx_);
    captain_.SetCheckInterval(n);
    for (BindObject* b : vec_crew_)
        b->SetCheckInterval(n);
}

BindObject* ThreadGroup::HolderOf(NetConnection* net)
{
    std::lock_guard<std::mutex> lock(mtx_);
    auto found = map_bind_.find(net);
    return found == map_bind_.end() ? nullptr : found->second;
}

}  // namespace utility
}  // namespace qd3
