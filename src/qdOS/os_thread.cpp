// Threads. Each thread made here runs through a trampoline that records
// when its function has ended, because probing a thread identifier with the
// null signal still answers "alive" for a thread that has exited but is not
// yet joined. Threads made elsewhere (the caller's own, or one started with
// the platform's call) are handed to the platform as they are.
#include "os/os.h"


#include <errno.h>
#include <signal.h>

#include <atomic>
#include <list>
#include <mutex>
#include <new>

namespace {

struct ThreadRecord {
    THR_FUNC func = nullptr;
    void* arg = nullptr;
    pthread_t handle{};
    std::atomic<bool> ended{false};
    bool joining = false;  // a join has claimed the thread; guarded by the registry lock
};

// Threads created and not yet joined. Records never move (list nodes), so
// the trampoline may keep a pointer to its own until the thread has ended.
struct Registry {
    std::mutex lock;
    std::list<ThreadRecord> threads;
};

Registry& registry()
{
    static Registry* r = new Registry;  // never destroyed: threads may outlive exit handlers
    return *r;
}

// Caller holds the registry lock. An identifier is reused only after its
// thread was joined, and a joined record may linger until its joiner takes
// the lock again, so the newest record of an identifier is the live one.
std::list<ThreadRecord>::iterator find_thread(Registry& r, pthread_t h)
{
    for (auto it = r.threads.end(); it != r.threads.begin();) {
        --it;
        if (pthread_equal(it->handle, h))
            return it;
    }
    return r.threads.end();
}

void mark_ended(void* p)
{
    static_cast<ThreadRecord*>(p)->ended.store(true, std::memory_order_release);
}

// The end is recorded by a thread-specific value's destructor, which the
// platform runs however the function leaves (return, pthread_exit or
// cancellation), with no cleanup code in a frame of ours for the
// cancellation to unwind through.
struct EndKey {
    pthread_key_t key{};
    bool ok = false;
    EndKey() { ok = pthread_key_create(&key, mark_ended) == 0; }
};

EndKey& end_key()
{
    static EndKey* k = new EndKey;
    return *k;
}

void* trampoline(void* p)
{
    ThreadRecord* rec = static_cast<ThreadRecord*>(p);
    EndKey& k = end_key();
    bool tracked = k.ok && pthread_setspecific(k.key, rec) == 0;
    rec->func(rec->arg);
    if (!tracked)
        mark_ended(rec);  // without a key only a return is seen
    return nullptr;
}

int join_thread(ThreadHandle hThread)
{
    Registry& r = registry();
    ThreadRecord* rec = nullptr;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = find_thread(r, hThread);
        if (it != r.threads.end()) {
            if (it->joining)
                return OS_ERR_THREAD_JOIN;
            it->joining = true;
            rec = &*it;
        }
    }
    int rc = pthread_join(hThread, nullptr);
    if (rec == nullptr)
        return rc == 0 ? 0 : OS_ERR_THREAD_JOIN;
    std::lock_guard<std::mutex> g(r.lock);
    if (rc != 0) {
        rec->joining = false;  // e.g. a thread joining itself: still joinable
        return OS_ERR_THREAD_JOIN;
    }
    for (auto it = r.threads.begin(); it != r.threads.end(); ++it)
        if (&*it == rec) {
            r.threads.erase(it);
            break;
        }
    return 0;
}

}  // namespace

int os_thread_create(ThreadHandle* pThreadHandle, THR_FUNC thrFunc, void* pArg)
{
    Registry& r = registry();
    end_key();
    // The record is allocated before the thread starts, so registering it
    // afterwards cannot fail.
    std::list<ThreadRecord> pending;
    try {
        pending.emplace_back();
    } catch (const std::bad_alloc&) {
        return OS_ERR_THREAD_CREATE;
    }
    ThreadRecord* rec = &pending.back();
    rec->func = thrFunc;
    rec->arg = pArg;

    std::lock_guard<std::mutex> g(r.lock);
    pthread_t h;
    if (pthread_create(&h, nullptr, trampoline, rec) != 0)
        return OS_ERR_THREAD_CREATE;
    rec->handle = h;
    r.threads.splice(r.threads.end(), pending);
    *pThreadHandle = h;
    return 0;
}

int os_thread_join(ThreadHandle hThread)
{
    return join_thread(hThread);
}

int os_thread_join_with_msgwait(ThreadHandle hThread)
{
    return join_thread(hThread);
}

int os_thread_terminate(ThreadHandle hThread)
{
    Registry& r = registry();
    std::unique_lock<std::mutex> g(r.lock);
    auto it = find_thread(r, hThread);
    if (it == r.threads.end()) {
        g.unlock();
        pthread_cancel(hThread);
        return 0;
    }
    // Only a thread whose function still runs is asked: such a thread has not
    // exited, so no join can have freed its identifier. One that has ended
    // has nothing left to cancel.
    if (!it->ended.load(std::memory_order_acquire))
        pthread_cancel(hThread);
    return 0;
}

int os_thread_test_active(ThreadHandle hThread, bool* pActive)
{
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = find_thread(r, hThread);
        if (it != r.threads.end()) {
            *pActive = !it->ended.load(std::memory_order_acquire);
            return 0;
        }
    }
    int rc = pthread_kill(hThread, 0);
    if (rc == EINVAL)
        return OS_ERR_THREAD_INVALID;
    *pActive = rc != ESRCH;
    return 0;
}

ThreadID os_thread_get_id(void)
{
    return pthread_self();
}
