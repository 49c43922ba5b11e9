// The threads that check config-centre connections. Connections are handed
// to the group when they are made and taken back before they are closed.
// Each holder owns at most one thread, which examines the holder's
// connections once per period: tests the active node's handle, reconnects
// and logs in again when it is dead, and on a redundant pair moves the
// active side when that node no longer says it is active.
#ifndef QD3_CONNECTTHREADGROUP_H
#define QD3_CONNECTTHREADGROUP_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "data_types.h"
#include "qdNetClient.h"

namespace qd3 {
namespace utility {

class NetConnection;

class BindObject {
public:
    // A period of 0 becomes 1 second.
    explicit BindObject(size_t check_interval);
    ~BindObject();
    BindObject(const BindObject&) = delete;
    BindObject& operator=(const BindObject&) = delete;

    // The thread body: a pass every period, or at once after a long pass,
    // until Stop.
    void PeriodicallyExamine();
    // One pass over every connection of the holder.
    void Examine();
    // Tests one side's handle; reconnects it when dead and then logs in
    // again with the stored user.
    void AutoConn(NetConnection* net, bool host);
    static int32 QueryRyStatus(HSERVER hServer, int32* pRyStatus, int32 nTimeout);
    // Used from the next pass on.
    void SetCheckInterval(int n) { check_interval_ = n < 1 ? 1 : size_t(n); }

    // Number of connections held.
    size_t Size();
    // Starts the thread unless there is one (caller holds mtx_thead_).
    void StartLocked();
    // Ends and joins the thread; a pass under way finishes first (caller
    // holds mtx_thead_).
    void StopLocked();

    std::shared_mutex mtx_map_obj_;
    std::map<NetConnection*, bool> map_obj_;
    std::mutex mtx_thead_;
    std::unique_ptr<std::thread> thread_;
    std::atomic<size_t> check_interval_;

private:
    std::mutex mtx_wait_;
    std::condition_variable cv_wait_;
    bool stop_ = false;  // under mtx_wait_
};

class ThreadGroup {
public:
    // The captain plus capacity - 1 crew holders (capacity 0 counts as 1);
    // no thread starts.
    ThreadGroup(size_t capacity, size_t check_interval);
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Places the connection and starts its holder's thread if needed; null
    // is ignored.
    void InsertNet(NetConnection* net);
    // Takes the connection off its holder; null or unknown is ignored. The
    // holder's thread keeps running.
    void EraseNet(NetConnection* net);
    // Stops the captain's thread.
    void StopThread();
    // Stops every holder's thread for good (library shutdown): no thread
    // starts afterwards.
    void StopAll();
    void SetCheckInterval(int n);
    // The holder for the next connection (caller holds mtx_).
    BindObject* GetNextHolder();

    // For tests: false keeps InsertNet from starting threads, so that a
    // test of something else sees no checking traffic.
    std::atomic<bool> starts_threads_{true};
    // For tests: the holder a connection was given to, and the holders.
    BindObject* HolderOf(NetConnection* net);
    BindObject& Captain() { return captain_; }
    size_t CrewSize() const { return vec_crew_.size(); }
    BindObject* Crew(size_t i) { return vec_crew_[i]; }

private:
    std::mutex mtx_;
    BindObject captain_;
    std::vector<BindObject*> vec_crew_;
    size_t check_interval_;
    std::map<NetConnection*, BindObject*> map_bind_;
    bool stopped_ = false;  // under mtx_
};

}  // namespace utility
}  // namespace qd3

#endif
