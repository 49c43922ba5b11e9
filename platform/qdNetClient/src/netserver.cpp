// Server side of the transport, used by the simulated servers: an accept
// thread and one reader thread per connection.
#include "qdNetClient.h"

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "netframe.h"

using namespace qdnet;

namespace {

// Shared by all servers in the process and never reset, so a late reply cannot reach a newer
// connection under an old id.
std::atomic<uint64_t> g_nextConnId{1};

// Replies and pushes must not hang the server on a client that stopped reading.
constexpr int32_t kServerWriteSeconds = 10;

// One accepted client. The reader thread, the server's lists and any call in progress share it
// through shared_ptr, so it outlives its removal from the lists while a writer still uses it.
struct ServerConn {
    uint64_t id = 0;
    // Set at accept; becomes -1 when the reader releases it, under both the
    // write gate and fdMu, so writers (holding the gate) and shutdownFd
    // (holding fdMu) never touch a number the system may reuse.
    int fd = -1;
    // Separate from writeMu so that shutdownFd need not wait for a writer held up by a slow
    // client.
    std::mutex fdMu;
    std::string ip;
    uint16_t port = 0;
    WriteGate writeMu;
    std::thread thread;
    // Set as the last step of readLoop; from then on a join waits for hardly more than the
    // thread's exit.
    std::atomic<bool> finished{false};
    // After release fd is -1, so this closes only a socket its reader never released.
    ~ServerConn()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void shutdownFd()
    {
        // Shutdown rather than close: the number stays taken while the reader still uses it, and
        // its recv wakes up and ends the loop.
        std::lock_guard<std::mutex> lk(fdMu);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Closes the socket as soon as the connection ends, so a closed
    // connection never holds a descriptor until some later accept.
    void release()
    {
        // Writers give up within kServerWriteSeconds, so the gate comes.
        while (!writeMu.lock_until(deadline_after(kServerWriteSeconds))) {
        }
        {
            std::lock_guard<std::mutex> lk(fdMu);
            ::close(fd);
            // A writer that was waiting for the gate finds -1 and returns QD_NET_ERR_CLOSED.
            fd = -1;
        }
        writeMu.unlock();
    }
    int32_t write(uint8_t kind, uint32_t reqId, const char* buf, uint32_t len)
    {
        // One deadline covers both the gate and the sending: after 4 seconds of waiting for the
        // gate, 6 remain for the frame.
        auto deadline = deadline_after(kServerWriteSeconds);
        GateLock lk(writeMu, deadline);
        if (!lk.owns_lock())
            return QD_NET_ERR_TIMEOUT;
        if (fd < 0)
            return QD_NET_ERR_CLOSED;
        IoResult r = write_frame(fd, kind, reqId, buf, len, deadline);
        // Any failure ends the connection, since after a partly sent frame the client would take
        // the next header for payload. The reader then notices and cleans up.
        if (r == IoResult::Ok)
            return 0;
        ::shutdown(fd, SHUT_RDWR);
        return r == IoResult::Timeout || r == IoResult::TimeoutPartial ? QD_NET_ERR_TIMEOUT : QD_NET_ERR_CLOSED;
    }
};

}  // namespace

// State behind a server handle. A connection moves from conns to finishedConns when its reader
// ends, and leaves there once its thread is joined.
struct qd_netserver {
    std::string ip;
    // Zero lets the system choose; openListener then stores the real port, so a restart listens on
    // the same one.
    uint16_t port = 0;
    netserver_request_callback onRequest = nullptr;
    netserver_connection_callback onConnection = nullptr;
    void* ctx = nullptr;
    std::atomic<bool> refuse{false};
    std::atomic<bool> answerPing{true};
    // Readers hold a reference to this, so a new value applies from the next header they parse.
    std::atomic<uint32_t> maxFrame{QD_NET_DEFAULT_MAX_FRAME};

    std::mutex lifeMu;  // serialises listen/stop/close
    // -1 means not listening; both start and stop decide by it.
    int listenFd = -1;
    std::thread acceptThread;
    // Wakes the accept thread from its back-off when listening stops.
    std::mutex acceptMu;
    std::condition_variable acceptCv;
    bool acceptStop = false;

    std::mutex mu;  // guards conns and finishedConns
    std::map<uint64_t, std::shared_ptr<ServerConn>> conns;
    // Keeps the objects alive until their threads are joined; destroying a joinable std::thread
    // would terminate the process.
    std::list<std::shared_ptr<ServerConn>> finishedConns;

    int32_t openListener();
    void stopListener();
    void acceptLoop(int fd);
    void readLoop(std::shared_ptr<ServerConn> c);
    std::shared_ptr<ServerConn> find(uint64_t id)
    {
        std::lock_guard<std::mutex> lk(mu);
        auto it = conns.find(id);
        return it == conns.end() ? nullptr : it->second;
    }
    // Takes a snapshot so that callers write without holding mu; otherwise one slow client would
    // stall accepting and the clean-up of others.
    std::vector<std::shared_ptr<ServerConn>> targets(uint64_t id)
    {
        std::vector<std::shared_ptr<ServerConn>> v;
        std::lock_guard<std::mutex> lk(mu);
        for (auto& c : conns)
            if (id == NETSERVER_ALL_CONNECTIONS || c.first == id)
                v.push_back(c.second);
        return v;
    }
    // Joins the reader threads that have ended.
    void reap()
    {
        std::list<std::shared_ptr<ServerConn>> done;
        {
            std::lock_guard<std::mutex> lk(mu);
            for (auto it = finishedConns.begin(); it != finishedConns.end();) {
                // A reader enters this list before its closing callback runs. Skipping unfinished
                // ones keeps the accept thread from waiting for that callback.
                if ((*it)->finished.load()) {
                    done.push_back(*it);
                    it = finishedConns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Joined after mu is released, so lookups and ending readers are not held up.
        for (auto& c : done)
            if (c->thread.joinable())
                c->thread.join();
    }
};

// Runs with lifeMu held, or before the handle is given out. On failure no thread runs and listenFd
// stays -1.
int32_t qd_netserver::openListener()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Accepts numeric IPv4 addresses only; a host name is not resolved.
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1)
        return QD_NET_ERR_ADDRESS;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QD_NET_ERR_SOCKET;
    int one = 1;
    // Lets a restart bind the port again while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return QD_NET_ERR_LISTEN;
    }
    socklen_t sl = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &sl);
    port = ntohs(addr.sin_port);
    listenFd = fd;
    {
        // Cleared before the thread starts, or after a restart the loop would quit at its first
        // back-off.
        std::lock_guard<std::mutex> lk(acceptMu);
        acceptStop = false;
    }
    acceptThread = std::thread([this, fd] { acceptLoop(fd); });
    return 0;
}

// Needs lifeMu. Does nothing when already stopped. It joins the accept thread, so it must not be
// reached from the accepted callback, which runs on that thread.
void qd_netserver::stopListener()
{
    if (listenFd < 0)
        return;
    {
        std::lock_guard<std::mutex> lk(acceptMu);
        acceptStop = true;
    }
    acceptCv.notify_all();
    ::shutdown(listenFd, SHUT_RDWR);  // wakes the blocked accept
    // Joined before the close so that accept4 never sees a reused number. Afterwards no connection
    // can be added, and each one's thread member is set.
    acceptThread.join();
    ::close(listenFd);
    listenFd = -1;
}

void qd_netserver::acceptLoop(int lfd)
{
    std::chrono::milliseconds backoff{0};
    for (;;) {
        sockaddr_in peer{};
        socklen_t sl = sizeof peer;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &sl, SOCK_CLOEXEC);
        if (fd < 0) {
            // Only this one attempt failed; the listener is still good.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the waiting connection stays queued.
                // Retry after a growing pause instead of spinning; ending
                // connections free descriptors meanwhile.
                reap();
                // The pauses run 5, 10, 20, 40, 80, 160 and then 200 ms.
                backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                                   std::chrono::milliseconds(200));
                std::unique_lock<std::mutex> lk(acceptMu);
                if (acceptCv.wait_for(lk, backoff, [this] { return acceptStop; }))
                    return;
                continue;
            }
            // The normal way out: accept4 fails once stopListener has shut the socket down.
            return;
        }
        backoff = std::chrono::milliseconds(0);
        // The client's connect can still succeed; it then sees the connection close.
        if (refuse.load()) {
            ::close(fd);
            continue;
        }
        int one = 1;
        // Small frames go out at once instead of waiting for earlier data to be acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<ServerConn>();
        c->id = g_nextConnId.fetch_add(1);
        c->fd = fd;
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        c->ip = text;
        c->port = ntohs(peer.sin_port);
        reap();
        {
            std::lock_guard<std::mutex> lk(mu);
            // Registered before the callback, so the callback can already send to this id.
            conns.emplace(c->id, c);
        }
        if (onConnection)
            onConnection(ctx, this, c->id, NETSERVER_EVENT_ACCEPTED, c->ip.c_str(), c->port);
        // Started after the accepted callback returns, so no request or closing event for this id
        // can precede it. The lambda's copy of c keeps the connection alive for the thread.
        c->thread = std::thread([this, c] { readLoop(c); });
    }
}

// Handles one connection's frames in order on its own thread, so a slow request callback delays
// the later frames of that client, pings included.
void qd_netserver::readLoop(std::shared_ptr<ServerConn> c)
{
    FrameReader reader(c->fd);
    for (;;) {
        FrameHeader h;
        char* payload = nullptr;
        // Without a deadline Timeout cannot occur; a closed stream, a bad header and lack of
        // memory all end the connection, with payload null and nothing to free.
        if (reader.next(maxFrame, &h, &payload) != FrameReader::Result::Ok)
            break;
        // Replies, notifications and pongs from a client pass the header check but are dropped
        // here.
        if (h.kind == kFrameRequest) {
            // The payload is freed after the call, so the callback must copy what it wants to
            // keep. It is non-null even for an empty request.
            if (onRequest)
                onRequest(ctx, this, c->id, h.id, payload, int32_t(h.length));
        } else if (h.kind == kFramePing) {
            if (answerPing.load())
                c->write(kFramePong, h.id, nullptr, 0);
        }
        std::free(payload);
    }
    c->release();
    {
        // Both changes under one lock, so netserver_close finds the connection in exactly one of
        // the two containers.
        std::lock_guard<std::mutex> lk(mu);
        conns.erase(c->id);
        finishedConns.push_back(c);
    }
    // Comes after the removal: a reply sent from this callback gets QD_NET_ERR_NO_CONNECTION.
    if (onConnection)
        onConnection(ctx, this, c->id, NETSERVER_EVENT_CLOSED, c->ip.c_str(), c->port);
    c->finished.store(true);
}

extern "C" {

int32 netserver_listen(HNETSERVER* pServer, const char* szIP, uint16 nPort, netserver_request_callback pOnRequest,
                       netserver_connection_callback pOnConnection, void* pCtx)
{
    if (pServer == nullptr)
        return QD_NET_ERR_INVALID_ARG;
    *pServer = nullptr;
    if (szIP == nullptr)
        return QD_NET_ERR_ADDRESS;
    auto* s = new (std::nothrow) qd_netserver;
    if (s == nullptr)
        return QD_NET_ERR_NO_MEMORY;
    s->ip = szIP;
    s->port = nPort;
    s->onRequest = pOnRequest;
    s->onConnection = pOnConnection;
    s->ctx = pCtx;
    int32 rc = s->openListener();
    if (rc != 0) {
        // A plain delete is enough because a failed openListener leaves no thread and no socket
        // behind.
        delete s;
        return rc;
    }
    *pServer = s;
    return 0;
}

int32 netserver_get_port(HNETSERVER hServer, uint16* pnPort)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    if (pnPort == nullptr)
        return QD_NET_ERR_INVALID_ARG;
    *pnPort = hServer->port;
    return 0;
}

// Can be called from any thread, also after the request callback has returned. The request id is
// sent as given, without a check that such a request is open.
int32 netserver_reply(HNETSERVER hServer, uint64 nConnID, uint32 nRequestID, const char* pBuf, int32 nLen)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    if (nLen < 0 || (pBuf == nullptr && nLen > 0))
        return QD_NET_ERR_INVALID_ARG;
    auto c = hServer->find(nConnID);
    if (!c)
        return QD_NET_ERR_NO_CONNECTION;
    return c->write(kFrameReply, nRequestID, pBuf, uint32_t(nLen));
}

// Writes to the targets one after another, each with up to kServerWriteSeconds, so three stuck
// clients can take 30 seconds. Sending to all with nobody connected succeeds.
int32 netserver_notify(HNETSERVER hServer, uint64 nConnID, const char* pBuf, int32 nLen)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    if (nLen < 0 || (pBuf == nullptr && nLen > 0))
        return QD_NET_ERR_INVALID_ARG;
    auto targets = hServer->targets(nConnID);
    if (targets.empty() && nConnID != NETSERVER_ALL_CONNECTIONS)
        return QD_NET_ERR_NO_CONNECTION;
    int32 rc = 0;
    for (auto& c : targets) {
        int32 r = c->write(kFrameNotify, 0, pBuf, uint32_t(nLen));
        // The first error is kept while the rest are still served: results 0, timeout, closed
        // return the timeout.
        if (rc == 0)
            rc = r;
    }
    return rc;
}

// Sends bytes without a frame header. Unlike netserver_notify it stops at the first failure, and
// reports QD_NET_ERR_NO_CONNECTION for an empty set even when all were asked for.
int32 netserver_send_raw(HNETSERVER hServer, uint64 nConnID, const char* pBuf, int32 nLen)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    if (nLen < 0 || (pBuf == nullptr && nLen > 0))
        return QD_NET_ERR_INVALID_ARG;
    auto targets = hServer->targets(nConnID);
    if (targets.empty())
        return QD_NET_ERR_NO_CONNECTION;
    for (auto& c : targets) {
        auto deadline = deadline_after(kServerWriteSeconds);
        // The same gate as for frames, so raw bytes never land in the middle of one.
        GateLock lk(c->writeMu, deadline);
        if (!lk.owns_lock() || c->fd < 0 || write_raw(c->fd, pBuf, size_t(nLen), deadline) != IoResult::Ok)
            return QD_NET_ERR_SEND;
    }
    return 0;
}

// Only starts the closing: the connection may still be counted, and its closing callback still to
// come, when this returns.
int32 netserver_close_connection(HNETSERVER hServer, uint64 nConnID)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    auto targets = hServer->targets(nConnID);
    if (targets.empty() && nConnID != NETSERVER_ALL_CONNECTIONS)
        return QD_NET_ERR_NO_CONNECTION;
    // The reader threads see the end of the stream and clean up.
    for (auto& c : targets)
        c->shutdownFd();
    return 0;
}

// Affects new connections only; established ones go on.
int32 netserver_set_refuse(HNETSERVER hServer, bool bRefuse)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    hServer->refuse.store(bRefuse);
    return 0;
}

int32 netserver_set_answer_ping(HNETSERVER hServer, bool bAnswer)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    hServer->answerPing.store(bAnswer);
    return 0;
}

int32 netserver_stop_listening(HNETSERVER hServer, bool bCloseConnections)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lk(hServer->lifeMu);
    // Stopped first, so the list taken next cannot miss a connection accepted in between.
    hServer->stopListener();
    if (bCloseConnections)
        for (auto& c : hServer->targets(NETSERVER_ALL_CONNECTIONS))
            c->shutdownFd();
    return 0;
}

int32 netserver_start_listening(HNETSERVER hServer)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lk(hServer->lifeMu);
    if (hServer->listenFd >= 0)
        return 0;
    return hServer->openListener();
}

int32 netserver_set_max_frame_size(HNETSERVER hServer, uint32 nBytes)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    // Zero restores the default. A frame whose header was already accepted is still read in full.
    hServer->maxFrame.store(nBytes == 0 ? QD_NET_DEFAULT_MAX_FRAME : nBytes);
    return 0;
}

int32 netserver_connection_count(HNETSERVER hServer, int32* pnCount)
{
    if (hServer == nullptr)
        return QD_NET_ERR_INVALID_HANDLE;
    if (pnCount == nullptr)
        return QD_NET_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lk(hServer->mu);
    *pnCount = int32(hServer->conns.size());
    return 0;
}

// Must not run on a reader or accept thread, so not from a callback: it joins them. No other call
// may use the handle during or after it.
void netserver_close(HNETSERVER hServer)
{
    if (hServer == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lk(hServer->lifeMu);
        hServer->stopListener();
    }
    // Collected under mu but joined without it, because an ending reader needs mu to move itself
    // to finishedConns.
    std::vector<std::shared_ptr<ServerConn>> all;
    {
        std::lock_guard<std::mutex> lk(hServer->mu);
        for (auto& c : hServer->conns)
            all.push_back(c.second);
        for (auto& c : hServer->finishedConns)
            all.push_back(c);
    }
    // All are shut down before the first join, so the readers wind down side by side rather than
    // in turn.
    for (auto& c : all)
        c->shutdownFd();
    for (auto& c : all)
        if (c->thread.joinable())
            c->thread.join();
    delete hServer;
}

}  // extern "C"
