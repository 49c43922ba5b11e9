// Client side of the transport. A caller waiting for its reply reads the
// socket itself while no other thread does (it leads): frames for other
// waiting callers are handed to them, notifications to the connection's own
// thread, and once the leader has its reply it passes the reading on to the
// next waiter, or back to the connection's thread, which reads only while
// nobody waits. A reply then costs no thread hand-off.
#include "qdNetClient.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <deque>
#include <linux/futex.h>
#include <poll.h>
#include <shared_mutex>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "netframe.h"

using namespace qdnet;

namespace {

std::atomic<uint32_t> g_maxFrame{QD_NET_DEFAULT_MAX_FRAME};

// A caller reading its reply blocks in recv for at most this long at a time
// (the socket's receive time-out) and then looks at its deadline.
constexpr std::chrono::milliseconds kReadSlice{200};

// One outstanding request (or ping) waiting for its answer. The waiter
// sleeps on the state word (a futex), which a reading thread or a closing
// connection changes and wakes; buf and len are written before the state
// turns to kAnswered and read after it did. kLead hands the reading of the
// socket to the waiter.
struct Slot {
    static constexpr uint32_t kWaiting = 0;
    static constexpr uint32_t kAnswered = 1;
    static constexpr uint32_t kClosed = 2;
    static constexpr uint32_t kLead = 3;
    std::atomic<uint32_t> state{kWaiting};
    char* buf = nullptr;
    uint32_t len = 0;
    // Sent from inside the notify callback: its reply is never handed over
    // (the callback holds up the thread that would otherwise read it).
    bool deaf = false;
    ~Slot() { std::free(buf); }
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");

void futex_wake_all(std::atomic<uint32_t>* word)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word is still expected, at most until the deadline; may
// return early (a wake, a signal): the caller looks again.
void futex_wait_until(std::atomic<uint32_t>* word, uint32_t expected, Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

class Conn;

// The requests this thread has sent and not yet received, one per
// connection. It belongs to the thread and goes with it: the pending slots
// are dropped when the thread ends, so a later thread that the system gives
// the same id starts clean and never gets a dead thread's reply.
class ThreadRequests {
public:
    ~ThreadRequests();
    // This thread's outstanding request on conn (0: none).
    uint32_t get(const Conn* conn) const;
    // Sets it (0 clears it); returns the one it replaces.
    uint32_t set(const std::shared_ptr<Conn>& conn, uint32_t id);

private:
    struct Entry {
        std::weak_ptr<Conn> conn;
        const Conn* key;
        uint32_t id;
    };
    std::vector<Entry> entries_;  // a thread talks to few connections
};

thread_local ThreadRequests t_requests;

class Conn : public std::enable_shared_from_this<Conn> {
public:
    Conn(int fd, int wakeFd, int epollFd, std::string ip, uint16_t port)
        : fd_(fd), wakeFd_(wakeFd), epollFd_(epollFd), ip_(std::move(ip)), port_(port), reader_(fd, kReadSlice)
    {
    }
    ~Conn()
    {
        if (thread_.joinable())
            thread_.detach();
        for (auto& n : notes_)
            std::free(n.buf);
        ::close(fd_);
        ::close(wakeFd_);
        ::close(epollFd_);
    }

    void start() { thread_ = std::thread([self = shared_from_this()] { self->readLoop(); }); }

    int32_t send(const char* buf, int32_t len, int32_t timeout);
    int32_t recv(char** ppBuf, int32_t* pnLen, int32_t timeout);
    bool ping(int32_t timeout);
    void setCallback(netclient_notify_callback cb) { callback_.store(cb); }
    // Drops a request whose thread has ended.
    void forget(uint32_t id)
    {
        std::lock_guard<std::mutex> lk(mu_);
        pending_.erase(id);
    }

    // Marks the connection closed with code and wakes every waiter.
    void shutdown(int32_t code);
    void stop()
    {
        shutdown(QD_NET_ERR_CLOSED);
        if (!thread_.joinable())
            return;
        if (onOwnThread())
            thread_.detach();  // disconnect from inside the notify callback
        else
            thread_.join();
    }

private:
    struct Note {
        char* buf;
        uint32_t len;
    };
    // Whether the connection's thread sleeps, so a caller wakes it only
    // when it must (a busy one looks at the state before it sleeps again).
    enum class Reader { Busy, Sleeping };

    uint32_t newId()
    {
        uint32_t id = nextId_.fetch_add(1, std::memory_order_relaxed);
        if (id == 0)
            id = nextId_.fetch_add(1, std::memory_order_relaxed);
        return id;
    }
    bool onOwnThread() const { return readerId_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Registers a new request (a slot in the pending table); 0 when closed.
    uint32_t open(const std::shared_ptr<Slot>& slot, int32_t* closeCode);
    void readLoop();
    // Handles one frame read from the socket by whichever thread reads.
    void dispatch(const FrameHeader& h, char* payload);
    void deliver(uint32_t id, char* buf, uint32_t len);
    // Reads frames until the slot is answered, the deadline passes or the
    // connection fails; the caller holds the reading.
    void lead(const std::shared_ptr<Slot>& slot, Clock::time_point deadline);
    // The reading was just given up (reading_ false): passes it to the
    // oldest waiter, or lets the connection's thread read. mu_ is held.
    void handOffLocked();
    void kickLocked();
    // Whether the connection's thread is woken by bytes on the socket; off
    // while a caller reads, so its replies wake only the caller.
    void arm(bool on);
    int32_t writeFrame(uint8_t kind, uint32_t id, const char* buf, uint32_t len, Clock::time_point deadline);
    // Waits until the slot is answered, the connection closes or the deadline
    // passes; the slot is removed from the pending table on return.
    int32_t wait(uint32_t id, const std::shared_ptr<Slot>& slot, Clock::time_point deadline);

    const int fd_;
    const int wakeFd_;   // an eventfd that wakes the connection's thread
    const int epollFd_;  // it sleeps on: wakeFd_, and fd_ edge-triggered
    const std::string ip_;
    const uint16_t port_;
    std::thread thread_;
    std::atomic<std::thread::id> readerId_{};
    std::atomic<netclient_notify_callback> callback_{nullptr};
    std::atomic<uint32_t> nextId_{1};
    WriteGate writeMu_;

    std::mutex mu_;  // guards everything below
    bool closed_ = false;
    int32_t closeCode_ = 0;
    std::unordered_map<uint32_t, std::shared_ptr<Slot>> pending_;
    // Only the thread that holds the reading (reading_) uses reader_.
    bool reading_ = false;
    FrameReader reader_;
    std::vector<Slot*> waiters_;  // callers asleep in wait(), oldest first
    std::deque<Note> notes_;      // read by a caller, for the callback
    Reader readerState_ = Reader::Busy;
    // Bytes may have come that no thread has looked at yet (the socket woke
    // the connection's thread while another one read).
    bool maybeData_ = true;
    bool armed_ = true;
};

ThreadRequests::~ThreadRequests()
{
    for (auto& e : entries_)
        if (auto c = e.conn.lock())
            c->forget(e.id);
}

uint32_t ThreadRequests::get(const Conn* conn) const
{
    for (auto& e : entries_)
        if (e.key == conn && !e.conn.expired())
            return e.id;
    return 0;
}

uint32_t ThreadRequests::set(const std::shared_ptr<Conn>& conn, uint32_t id)
{
    uint32_t old = 0;
    bool placed = false;
    for (size_t i = 0; i < entries_.size();) {
        Entry& e = entries_[i];
        const bool expired = e.conn.expired();  // a freed connection's entry goes
        if (!expired && e.key == conn.get()) {
            old = e.id;
            if (id != 0) {
                e.id = id;
                placed = true;
                ++i;
                continue;
            }
        }
        if (expired || e.key == conn.get()) {
            e = entries_.back();
            entries_.pop_back();
            continue;
        }
        ++i;
    }
    if (!placed && id != 0)
        entries_.push_back(Entry{conn, conn.get(), id});
    return old;
}

void Conn::shutdown(int32_t code)
{
    std::unordered_map<uint32_t, std::shared_ptr<Slot>> waiters;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (closed_)
            return;
        closed_ = true;
        closeCode_ = code;
        waiters = pending_;
        kickLocked();
    }
    ::shutdown(fd_, SHUT_RDWR);
    for (auto& w : waiters) {
        uint32_t st = w.second->state.load(std::memory_order_acquire);
        while (st != Slot::kAnswered && st != Slot::kClosed) {
            if (w.second->state.compare_exchange_weak(st, Slot::kClosed, std::memory_order_acq_rel)) {
                futex_wake_all(&w.second->state);
                break;
            }
        }
    }
}

void Conn::kickLocked()
{
    if (readerState_ == Reader::Busy)
        return;
    readerState_ = Reader::Busy;
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter still wakes it
}

void Conn::handOffLocked()
{
    if (closed_)
        return;
    while (!waiters_.empty()) {
        Slot* next = waiters_.front();
        waiters_.erase(waiters_.begin());
        uint32_t expected = Slot::kWaiting;
        if (next->state.compare_exchange_strong(expected, Slot::kLead, std::memory_order_acq_rel)) {
            reading_ = true;
            futex_wake_all(&next->state);
            return;
        }
    }
    // Back to the connection's thread: it watches the socket again (bytes
    // already there report at once) and reads what we left in the buffer.
    arm(true);
    if (!notes_.empty() || reader_.buffered()) {
        maybeData_ = true;
        kickLocked();
    }
}

void Conn::arm(bool on)
{
    if (armed_ == on)
        return;
    epoll_event ev{};
    // Off still reports a hang-up or an error, which epoll always does: once
    // (edge-triggered), not on every wait while the caller reads.
    ev.events = on ? EPOLLIN | EPOLLRDHUP | EPOLLET : EPOLLET;
    ev.data.fd = fd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd_, &ev);
    armed_ = on;
}

void Conn::deliver(uint32_t id, char* buf, uint32_t len)
{
    std::shared_ptr<Slot> slot;
    bool asleep = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = pending_.find(id);
        if (it != pending_.end() && !it->second->deaf
            && it->second->state.load(std::memory_order_relaxed) == Slot::kWaiting) {
            slot = it->second;
            slot->buf = buf;
            slot->len = len;
            slot->state.store(Slot::kAnswered, std::memory_order_release);
            for (size_t i = 0; i < waiters_.size(); ++i)
                if (waiters_[i] == slot.get()) {
                    waiters_.erase(waiters_.begin() + ptrdiff_t(i));
                    asleep = true;
                    break;
                }
        }
    }
    if (asleep)
        futex_wake_all(&slot->state);
    else if (!slot)
        std::free(buf);  // nobody waits for it any more
}

void Conn::dispatch(const FrameHeader& h, char* payload)
{
    switch (h.kind) {
    case kFrameReply:
    case kFramePong:
        deliver(h.id, payload, h.length);
        break;
    case kFrameNotify: {
        // Always through the queue, so the callback sees them in order.
        std::lock_guard<std::mutex> lk(mu_);
        notes_.push_back(Note{payload, h.length});
        kickLocked();
        break;
    }
    case kFramePing:
        std::free(payload);
        writeFrame(kFramePong, h.id, nullptr, 0, deadline_after(10));
        break;
    default:  // a request to a client has no meaning: ignored
        std::free(payload);
        break;
    }
}

int32_t read_error_code(FrameReader::Result r)
{
    return r == FrameReader::Result::Malformed ? QD_NET_ERR_PROTOCOL
           : r == FrameReader::Result::NoMemory ? QD_NET_ERR_NO_MEMORY
                                                : QD_NET_ERR_CLOSED;
}

void Conn::readLoop()
{
    readerId_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        readerState_ = Reader::Busy;
        if (!notes_.empty()) {
            Note n = notes_.front();
            notes_.pop_front();
            lk.unlock();
            if (auto cb = callback_.load())
                cb(ip_.c_str(), port_, n.buf, int32_t(n.len));
            std::free(n.buf);
            lk.lock();
            continue;
        }
        if (closed_)
            return;
        if (maybeData_ && !reading_ && waiters_.empty()) {
            // Take what is there without waiting: a caller that starts to
            // wait meanwhile must find the reading free soon.
            reading_ = true;
            maybeData_ = false;
            lk.unlock();
            FrameHeader h;
            char* payload = nullptr;
            auto r = reader_.next(g_maxFrame, &h, &payload, Clock::now());
            if (r == FrameReader::Result::Ok)
                dispatch(h, payload);
            else if (r != FrameReader::Result::Timeout)
                shutdown(read_error_code(r));
            lk.lock();
            if (r == FrameReader::Result::Ok)
                maybeData_ = true;  // another frame may follow
            reading_ = false;
            handOffLocked();
            continue;
        }
        // Sleep until new bytes come or a caller wakes us.
        readerState_ = Reader::Sleeping;
        lk.unlock();
        epoll_event ev[2];
        int n = ::epoll_wait(epollFd_, ev, 2, -1);
        bool data = false;
        for (int i = 0; i < n; ++i) {
            if (ev[i].data.fd == wakeFd_) {
                uint64_t count;
                ssize_t got = ::read(wakeFd_, &count, sizeof count);
                (void)got;
            } else {
                data = true;
            }
        }
        lk.lock();
        if (data)
            maybeData_ = true;
    }
}

void Conn::lead(const std::shared_ptr<Slot>& slot, Clock::time_point deadline)
{
    for (;;) {
        FrameHeader h;
        char* payload = nullptr;
        auto r = reader_.next(g_maxFrame, &h, &payload, deadline);
        if (r == FrameReader::Result::Timeout)
            return;
        if (r != FrameReader::Result::Ok) {
            shutdown(read_error_code(r));
            return;
        }
        dispatch(h, payload);
        if (slot->state.load(std::memory_order_acquire) != Slot::kWaiting)
            return;
    }
}

int32_t Conn::writeFrame(uint8_t kind, uint32_t id, const char* buf, uint32_t len, Clock::time_point deadline)
{
    GateLock lk(writeMu_, deadline);
    if (!lk.owns_lock())
        return QD_NET_ERR_TIMEOUT;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (closed_)
            return closeCode_;
    }
    switch (write_frame(fd_, kind, id, buf, len, deadline)) {
    case IoResult::Ok:
        return 0;
    case IoResult::Timeout:
        return QD_NET_ERR_TIMEOUT;
    case IoResult::TimeoutPartial:
        // Half a frame is on the wire: nothing after it could be read right.
        shutdown(QD_NET_ERR_CLOSED);
        return QD_NET_ERR_TIMEOUT;
    case IoResult::Closed:
        shutdown(QD_NET_ERR_CLOSED);
        return QD_NET_ERR_CLOSED;
    default:
        shutdown(QD_NET_ERR_CLOSED);
        return QD_NET_ERR_SEND;
    }
}

uint32_t Conn::open(const std::shared_ptr<Slot>& slot, int32_t* closeCode)
{
    uint32_t id = newId();
    slot->deaf = onOwnThread();
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) {
        *closeCode = closeCode_;
        return 0;
    }
    pending_.emplace(id, slot);
    return id;
}

int32_t Conn::send(const char* buf, int32_t len, int32_t timeout)
{
    if (uint32_t(len) > g_maxFrame.load(std::memory_order_relaxed))
        return QD_NET_ERR_INVALID_ARG;
    auto deadline = deadline_after(timeout);
    auto slot = std::make_shared<Slot>();
    int32_t closeCode = 0;
    uint32_t id = open(slot, &closeCode);
    if (id == 0)
        return closeCode;
    // A request sent earlier without a receive is forgotten now.
    if (uint32_t earlier = t_requests.set(shared_from_this(), id))
        forget(earlier);
    int32_t rc = writeFrame(kFrameRequest, id, buf, uint32_t(len), deadline);
    if (rc != 0) {
        forget(id);
        t_requests.set(shared_from_this(), 0);
    }
    return rc;
}

int32_t Conn::wait(uint32_t id, const std::shared_ptr<Slot>& slot, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lk(mu_);
    bool queued = false;
    auto unqueue = [&] {
        if (!queued)
            return;
        for (size_t i = 0; i < waiters_.size(); ++i)
            if (waiters_[i] == slot.get()) {
                waiters_.erase(waiters_.begin() + ptrdiff_t(i));
                break;
            }
        queued = false;
    };
    for (;;) {
        uint32_t st = slot->state.load(std::memory_order_acquire);
        if (st == Slot::kAnswered || st == Slot::kClosed || closed_)
            break;
        if (st == Slot::kLead || (!reading_ && !slot->deaf)) {
            // The socket is ours until the reply is in.
            if (st == Slot::kLead)
                slot->state.store(Slot::kWaiting, std::memory_order_relaxed);
            reading_ = true;
            arm(false);
            unqueue();
            lk.unlock();
            lead(slot, deadline);
            lk.lock();
            reading_ = false;
            handOffLocked();
            if (slot->state.load(std::memory_order_acquire) == Slot::kWaiting && Clock::now() >= deadline)
                break;
            continue;
        }
        if (Clock::now() >= deadline)
            break;
        if (!queued && !slot->deaf) {
            waiters_.push_back(slot.get());
            queued = true;
        }
        lk.unlock();
        futex_wait_until(&slot->state, Slot::kWaiting, deadline);
        lk.lock();
    }
    unqueue();
    uint32_t st = slot->state.load(std::memory_order_acquire);
    if (st == Slot::kLead) {
        // Handed the reading as the deadline passed: pass it on.
        slot->state.store(Slot::kWaiting, std::memory_order_relaxed);
        reading_ = false;
        handOffLocked();
        st = Slot::kWaiting;
    }
    pending_.erase(id);
    if (st == Slot::kAnswered)
        return 0;
    return closed_ ? closeCode_ : QD_NET_ERR_TIMEOUT;
}

int32_t Conn::recv(char** ppBuf, int32_t* pnLen, int32_t timeout)
{
    auto deadline = deadline_after(timeout);
    const uint32_t id = t_requests.get(this);
    if (id == 0)
        return QD_NET_ERR_NO_REQUEST;
    t_requests.set(shared_from_this(), 0);
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto p = pending_.find(id);
        if (p == pending_.end())
            return closed_ ? closeCode_ : QD_NET_ERR_NO_REQUEST;
        slot = p->second;
    }
    int32_t rc = wait(id, slot, deadline);
    if (rc != 0)
        return rc;
    *ppBuf = slot->buf;
    *pnLen = int32_t(slot->len);
    slot->buf = nullptr;
    return 0;
}

bool Conn::ping(int32_t timeout)
{
    auto deadline = deadline_after(timeout);
    auto slot = std::make_shared<Slot>();
    int32_t closeCode = 0;
    uint32_t id = open(slot, &closeCode);
    if (id == 0)
        return false;
    if (writeFrame(kFramePing, id, nullptr, 0, deadline) != 0) {
        forget(id);
        return false;
    }
    return wait(id, slot, deadline) == 0;
}

// Handles are ids into this table, never raw pointers, so a stale or forged
// handle is refused instead of reaching freed memory. Never destroyed: reader
// threads may outlive static destruction.
struct Registry {
    std::shared_mutex mu;  // shared by every call, exclusive to connect and disconnect
    std::unordered_map<uintptr_t, std::shared_ptr<Conn>> conns;
    uintptr_t next = 1;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<Conn> lookup(HSERVER h)
{
    if (h == nullptr)
        return nullptr;
    Registry& r = registry();
    std::shared_lock<std::shared_mutex> lk(r.mu);
    auto it = r.conns.find(reinterpret_cast<uintptr_t>(h));
    return it == r.conns.end() ? nullptr : it->second;
}

int32_t connect_socket(const char* ip, uint16_t port, int32_t timeout, int* outFd)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1)
        return QD_NET_ERR_ADDRESS;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return QD_NET_ERR_SOCKET;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        auto deadline = deadline_after(timeout);
        for (;;) {
            const int wait = poll_wait_ms(deadline);
            pollfd p{fd, POLLOUT, 0};
            int r = ::poll(&p, 1, wait < 0 ? 0 : wait);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                if (wait > 0)
                    continue;  // a long time-out is waited for in slices
                ::close(fd);
                return QD_NET_ERR_CONNECT_TIMEOUT;
            }
            socklen_t sl = sizeof err;
            if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl) != 0)
                err = errno;
            break;
        }
    }
    if (err != 0) {
        ::close(fd);
        return err == ECONNREFUSED ? QD_NET_ERR_REFUSED : QD_NET_ERR_CONNECT;
    }
    // A reading caller blocks in recv for a slice at a time; writers pass
    // MSG_DONTWAIT and poll for their deadline.
    int flags = fcntl(fd, F_GETFL);
    int one = 1;
    timeval slice{0, suseconds_t(std::chrono::microseconds(kReadSlice).count())};
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0
        || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
        ::close(fd);
        return QD_NET_ERR_SOCKET;
    }
    *outFd = fd;
    return 0;
}

}  // namespace

extern "C" {

int32 netclient_connect(HSERVER* pHandle, const char* szIP, uint16 nPort, int32 nTimeOut)
{
    if (pHandle == nullptr)
        return QD_NET_ERR_INVALID_ARG;
    *pHandle = nullptr;
    if (szIP == nullptr)
        return QD_NET_ERR_ADDRESS;
    if (nTimeOut < 0)
        return QD_NET_ERR_INVALID_ARG;
    int fd = -1;
    int32 rc = connect_socket(szIP, nPort, nTimeOut, &fd);
    if (rc != 0)
        return rc;
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wakeEv{};
    wakeEv.events = EPOLLIN;
    wakeEv.data.fd = wakeFd;
    epoll_event sockEv{};
    sockEv.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    sockEv.data.fd = fd;
    if (wakeFd < 0 || epollFd < 0 || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wakeEv) != 0
        || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &sockEv) != 0) {
        ::close(fd);
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (epollFd >= 0)
            ::close(epollFd);
        return QD_NET_ERR_SOCKET;
    }
    std::shared_ptr<Conn> conn;
    try {
        char text[INET_ADDRSTRLEN] = {0};
        in_addr a{};
        inet_pton(AF_INET, szIP, &a);
        inet_ntop(AF_INET, &a, text, sizeof text);
        conn = std::make_shared<Conn>(fd, wakeFd, epollFd, text, nPort);
        conn->start();
    } catch (...) {
        if (!conn) {
            ::close(fd);
            ::close(wakeFd);
            ::close(epollFd);
        }
        return QD_NET_ERR_NO_MEMORY;
    }
    Registry& r = registry();
    std::lock_guard<std::shared_mutex> lk(r.mu);
    uintptr_t id = r.next++;
    r.conns.emplace(id, std::move(conn));
    *pHandle = reinterpret_cast<HSERVER>(id);
    return 0;
}

int32 netclient_send(HSERVER hServer, const char* pBuf, int32 nLen, int32 nTimeOut)
{
    auto c = lookup(hServer);
    if (!c)
        return QD_NET_ERR_INVALID_HANDLE;
    if (nLen < 0 || nTimeOut < 0 || (pBuf == nullptr && nLen > 0))
        return QD_NET_ERR_INVALID_ARG;
    return c->send(pBuf, nLen, nTimeOut);
}

int32 netclient_recv(HSERVER hServer, char** ppBuf, int32* pnLen, int32 nTimeOut)
{
    auto c = lookup(hServer);
    if (!c)
        return QD_NET_ERR_INVALID_HANDLE;
    if (ppBuf == nullptr || pnLen == nullptr || nTimeOut < 0)
        return QD_NET_ERR_INVALID_ARG;
    *ppBuf = nullptr;
    *pnLen = 0;
    return c->recv(ppBuf, pnLen, nTimeOut);
}

void netclient_free(char* pBuf)
{
    std::free(pBuf);
}

int32 netclient_test_connection(HSERVER hServer, bool* pbConnected, int32 nTimeOut)
{
    if (pbConnected)
        *pbConnected = false;
    auto c = lookup(hServer);
    if (!c)
        return QD_NET_ERR_INVALID_HANDLE;
    if (pbConnected == nullptr || nTimeOut < 0)
        return QD_NET_ERR_INVALID_ARG;
    *pbConnected = c->ping(nTimeOut);
    return 0;
}

int32 netclient_set_notify_callback(HSERVER hServer, netclient_notify_callback pCallback)
{
    auto c = lookup(hServer);
    if (!c)
        return QD_NET_ERR_INVALID_HANDLE;
    c->setCallback(pCallback);
    return 0;
}

void netclient_disconnect(HSERVER hServer)
{
    if (hServer == nullptr)
        return;
    std::shared_ptr<Conn> c;
    {
        Registry& r = registry();
        std::lock_guard<std::shared_mutex> lk(r.mu);
        auto it = r.conns.find(reinterpret_cast<uintptr_t>(hServer));
        if (it == r.conns.end())
            return;
        c = std::move(it->second);
        r.conns.erase(it);
    }
    c->stop();
}

void netclient_set_max_frame_size(uint32 nBytes)
{
    g_maxFrame.store(nBytes == 0 ? QD_NET_DEFAULT_MAX_FRAME : nBytes);
}

}  // extern "C"
