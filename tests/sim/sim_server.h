// Simulated data node / config centre on loopback. Every network test of the
// client libraries runs against instances of SimServer.
#ifndef QDSIM_SERVER_H
#define QDSIM_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qdNetClient.h"
#include "sim/sim_bytes.h"

namespace qdsim {

enum class Protocol { DataNode, ConfigCentre };

// Which data-node head the requests carry: the 6-byte client head (command at
// bytes 4-5) or the 9-byte extended head (command at bytes 6-7). The two
// cannot be told apart from the bytes, so a server is set to one of them.
enum class DnHead { Client6, Extended9 };

constexpr int32_t kAnyCommand = -1;
// Result the default handler gives for a command nobody handles.
constexpr int32_t kUnsupportedCommand = 119999;  // a command the simulated server does not answer

// Redundancy commands answered by the built-in handlers.
constexpr int32_t kDnCmdQueryIsEnableRy = 106;
constexpr int32_t kDnCmdQueryHeartBeat = 107;
constexpr int32_t kCcCmdQueryRyStatus = 451;

struct Request {
    uint64_t seq = 0;       // order across every instance in the process
    std::chrono::steady_clock::time_point at;  // when it was read (monotonic)
    int instance = 0;       // SimServer::instance() of the receiver
    std::string server;     // SimServer::name() of the receiver
    Protocol protocol = Protocol::DataNode;
    uint64_t conn = 0;      // transport connection id
    uint32_t requestId = 0; // transport request id
    bool malformed = false; // the head could not be read; command is -1
    int32_t command = -1;
    // data-node head
    uint32_t timeout = 0;
    uint8_t version = 0;
    uint8_t reserved = 0;   // byte 3 (6-byte head) or byte 5 (9-byte head)
    uint8_t stampId = 0;    // 9-byte head only
    // config-centre frame header (val carries the timeout of a request)
    int32_t protoClass = 0;
    int32_t val = 0;
    int32_t bodySize = 0;
    Bytes body;             // bytes after the head
    Bytes raw;              // the whole request
};

struct Reply {
    bool send = true;       // false: no reply at all
    Bytes bytes;
    Reply() = default;
    Reply(Bytes b) : bytes(std::move(b)) {}  // NOLINT: implicit on purpose
    static Reply none() { Reply r; r.send = false; return r; }
};

using Handler = std::function<Reply(const Request&)>;

// How the next replies of a command are spoiled.
enum class Shape {
    Empty,    // a 0-byte reply
    Short,    // only the first n bytes of the real reply
    Long,     // the real reply followed by n extra bytes (0xA5)
    Garbage,  // n pseudo-random bytes instead of the reply
    Drop,     // no reply
    Close,    // the connection is closed instead of replying
};

// One scripted answer to a request (see SimServer::scriptReplies).
struct Scripted {
    enum class Kind { Result, Delay, Spoil };
    Kind kind = Kind::Result;
    int32_t code = 0;                     // Result: the reply carries only this code
    std::chrono::milliseconds delay{0};   // Delay: the normal reply, this much later
    Shape shape = Shape::Empty;           // Spoil: the normal reply spoiled so
    size_t n = 0;
    static Scripted result(int32_t code) { Scripted s; s.code = code; return s; }
    static Scripted delayed(std::chrono::milliseconds d)
    {
        Scripted s;
        s.kind = Kind::Delay;
        s.delay = d;
        return s;
    }
    static Scripted spoiled(Shape shape, size_t n = 0)
    {
        Scripted s;
        s.kind = Kind::Spoil;
        s.shape = shape;
        s.n = n;
        return s;
    }
};

class SimServer {
public:
    struct Options {
        Protocol protocol = Protocol::DataNode;
        std::string ip = "127.0.0.1";
        uint16_t port = 0;          // 0 picks a free port, see port()
        std::string name;           // defaults to "dn<instance>" / "cc<instance>"
        DnHead dnHead = DnHead::Client6;
    };

    explicit SimServer(Options options);  // throws std::runtime_error when it cannot listen
    static std::unique_ptr<SimServer> dataNode(const std::string& ip = "127.0.0.1", uint16_t port = 0);
    static std::unique_ptr<SimServer> configCentre(const std::string& ip = "127.0.0.1", uint16_t port = 0);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    const std::string& ip() const { return options_.ip; }
    uint16_t port() const { return port_; }
    int instance() const { return instance_; }
    const std::string& name() const { return options_.name; }
    Protocol protocol() const { return options_.protocol; }
    HNETSERVER transport() const { return server_; }

    // ---- handlers: one per command code; later ones replace earlier ones.
    // They run on the connection's reader thread, so the requests of one
    // connection are handled one after the other, in order; they may call
    // any method of the server.
    void setHandler(int32_t command, Handler handler);
    void removeHandler(int32_t command);
    // Called for commands without a handler (default: kUnsupportedCommand).
    void setDefaultHandler(Handler handler);

    // ---- request log
    std::vector<Request> requests(int32_t command = kAnyCommand) const;
    size_t requestCount(int32_t command = kAnyCommand) const;
    void clearLog();
    // Keeps only the newest n requests (0: all, the default); for long runs.
    void setLogLimit(size_t n);
    // Waits until at least n requests of the command are logged.
    bool waitForRequests(size_t n, int32_t command = kAnyCommand,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // ---- controls (kAnyCommand applies to every command; count -1 means
    // until cleared). A command's own control wins over kAnyCommand.
    void down();                   // stop listening and close every connection
    void up();                     // listen again on the same port
    void refuse(bool on);          // accept and close at once while on
    void closeConnections();
    void answerPing(bool on);      // a mute server does not answer pings
    void delayReplies(int32_t command, std::chrono::milliseconds delay, int count = -1);
    void injectResult(int32_t command, int32_t code, int count = 1);
    void shapeReplies(int32_t command, Shape shape, int count = 1, size_t n = 0);
    // Queues answers for the next requests of a command (kAnyCommand: of
    // every command), used one per request in order; then the normal
    // handling resumes. A script takes precedence over the controls above.
    void scriptReplies(int32_t command, std::vector<Scripted> steps);
    size_t scriptedLeft(int32_t command) const;
    void clearControls();  // scripts included
    // Requests of the command are answered with result 0 (resultReply) as
    // soon as their head is read: no log, no control, no handler, nothing
    // stored; only counted. A sink for throughput runs, where the server
    // should cost no more than a bare transport peer.
    void acknowledgeOnly(int32_t command, bool on);
    uint64_t acknowledgedCount() const { return acknowledged_.load(); }
    void setRedundancyActive(bool active);
    // Called by down() before the server stops listening (SimPair uses it).
    void onDown(std::function<void(SimServer&)> hook);
    void setRedundancyEnabled(bool enabled);
    bool redundancyActive() const;

    // ---- pushes and raw bytes (conn 0: every connection)
    int32_t notify(const Bytes& payload, uint64_t conn = NETSERVER_ALL_CONNECTIONS);
    // Data-node notification: u16 type, then the body.
    int32_t notifyDataNode(uint16_t type, const Bytes& body, uint64_t conn = NETSERVER_ALL_CONNECTIONS);
    int32_t sendRaw(const Bytes& bytes, uint64_t conn = NETSERVER_ALL_CONNECTIONS);

    int connectionCount() const;
    // Whether the transport connection conn is still open.
    bool isOpen(uint64_t conn) const;
    // Waits until at least n connections are open (so n = 0 does not wait).
    bool waitForConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // A reply holding only a result code: data node, the i32 code; config
    // centre, a header-only frame with the code as val.
    Bytes resultReply(int32_t command, int32_t code) const;

private:
    struct Counted {
        int remaining = 0;  // -1: until cleared
        bool take()
        {
            if (remaining == 0)
                return false;
            if (remaining > 0)
                --remaining;
            return true;
        }
    };
    struct Inject : Counted { int32_t code = 0; };
    struct ShapeCtl : Counted { Shape shape = Shape::Empty; size_t n = 0; };
    struct Delay : Counted { std::chrono::milliseconds delay{0}; };
    struct Pending {
        std::chrono::steady_clock::time_point due;
        uint64_t conn;
        uint32_t requestId;
        Bytes bytes;
        bool close;
    };

    static void onRequest(void* ctx, HNETSERVER, uint64 conn, uint32 reqId, const char* buf, int32 len);
    static void onConnection(void* ctx, HNETSERVER, uint64 conn, int32 event, const char*, uint16);
    void handle(uint64_t conn, uint32_t reqId, const uint8_t* buf, size_t len);
    bool acknowledgedAtOnce(uint64_t conn, uint32_t reqId, const uint8_t* buf, size_t len);
    Request parse(uint64_t conn, uint32_t reqId, const uint8_t* buf, size_t len) const;
    bool isBuiltIn(int32_t command) const;
    Reply builtIn(const Request& r) const;
    void deliver(uint64_t conn, uint32_t reqId, const Reply& reply, bool close);
    void timerLoop();
    template <class T> T* control(std::map<int32_t, T>& m, int32_t command);

    Options options_;
    int instance_ = 0;
    uint16_t port_ = 0;
    HNETSERVER server_ = nullptr;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;  // log and connection changes
    std::map<int32_t, Handler> handlers_;
    Handler defaultHandler_;
    std::deque<Request> log_;
    size_t logLimit_ = 0;
    std::map<int32_t, Inject> injects_;
    std::map<int32_t, ShapeCtl> shapes_;
    std::map<int32_t, Delay> delays_;
    std::map<int32_t, std::deque<Scripted>> scripts_;
    std::function<void(SimServer&)> downHook_;
    std::map<int32_t, Bytes> ackOnly_;  // command -> its ready reply
    std::atomic<bool> anyAckOnly_{false};
    std::atomic<uint64_t> acknowledged_{0};
    bool ryActive_ = true;
    bool ryEnabled_ = true;
    int connections_ = 0;
    std::set<uint64_t> open_;
    uint32_t garbageSeed_ = 0x2545F491u;

    // A request is handled whole (logged and answered) before down() closes
    // its connection, or not at all: a node goes down between requests, so
    // a request it logged is one its client was answered.
    std::shared_mutex liveMu_;
    std::atomic<uint64_t> epoch_{0};            // downs so far
    std::map<uint64_t, uint64_t> connEpoch_;    // open connection -> epoch it came in (under mu_)

    std::mutex timerMu_;
    std::condition_variable timerCv_;
    std::vector<Pending> timer_;
    bool timerStop_ = false;
    std::thread timerThread_;
};

// A host and its backup: exactly one of them reports itself active to the
// redundancy queries. switchRoles() swaps them; with autoSwitch on, taking
// the active one down makes the other active. Both servers must outlive it.
class SimPair {
public:
    SimPair(SimServer& host, SimServer& backup);
    ~SimPair();
    SimPair(const SimPair&) = delete;
    SimPair& operator=(const SimPair&) = delete;
    SimServer& host() { return host_; }
    SimServer& backup() { return backup_; }
    SimServer& active() { return host_.redundancyActive() ? host_ : backup_; }
    SimServer& inactive() { return host_.redundancyActive() ? backup_ : host_; }
    void switchRoles();
    void autoSwitch(bool on);

private:
    void wentDown(SimServer& s);
    SimServer& host_;
    SimServer& backup_;
    std::mutex mu_;
    bool auto_ = false;
};

}  // namespace qdsim

#endif
