/*
 * Plays a data node or config centre on top of the netserver transport, with replies a test can
 * script, replace, spoil or delay. Transport callbacks enter at onRequest() and onConnection();
 * handle() parses and logs a request, picks the source of its reply, and passes the result to
 * deliver(), directly or through the timer thread. mu_ guards the log, handlers and controls,
 * timerMu_ the delayed replies, and liveMu_ makes down() wait for requests in progress. SimPair
 * joins two servers so that one can take over the active role when the other goes down.
 */
#include "sim/sim_server.h"

#include <algorithm>
#include <atomic>

namespace qdsim {

namespace {

// Shared by all servers of the process, so requests logged by different servers can be put in one
// order.
std::atomic<uint64_t> g_seq{0};
std::atomic<int> g_instances{0};

}  // namespace

SimServer::SimServer(Options options) : options_(std::move(options))
{
    instance_ = ++g_instances;
    // Both protocols draw on the same counter: a data node created first is "dn1", a config centre
    // created next is "cc2".
    if (options_.name.empty())
        options_.name = (options_.protocol == Protocol::DataNode ? "dn" : "cc") + std::to_string(instance_);
    timerThread_ = std::thread([this] { timerLoop(); });
    int32_t rc = netserver_listen(&server_, options_.ip.c_str(), options_.port, &SimServer::onRequest,
                                  &SimServer::onConnection, this);
    // The destructor does not run when a constructor throws, and destroying a std::thread that is
    // still joinable ends the program, so the timer thread is stopped and joined here.
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> lk(timerMu_);
            timerStop_ = true;
        }
        timerCv_.notify_all();
        timerThread_.join();
        throw std::runtime_error("cannot listen on " + options_.ip + ":" + std::to_string(options_.port)
                                 + " (" + std::to_string(rc) + ")");
    }
    netserver_get_port(server_, &port_);
}

std::unique_ptr<SimServer> SimServer::dataNode(const std::string& ip, uint16_t port)
{
    Options o;
    o.protocol = Protocol::DataNode;
    o.ip = ip;
    o.port = port;
    return std::make_unique<SimServer>(o);
}

std::unique_ptr<SimServer> SimServer::configCentre(const std::string& ip, uint16_t port)
{
    Options o;
    o.protocol = Protocol::ConfigCentre;
    o.ip = ip;
    o.port = port;
    return std::make_unique<SimServer>(o);
}

SimServer::~SimServer()
{
    // The delayed-reply thread replies through the transport server, so it
    // stops before the server goes. Closing the connections first ends a
    // reply it is writing to a client that does not read. Replies queued
    // after this are never sent.
    netserver_stop_listening(server_, true);
    {
        std::lock_guard<std::mutex> lk(timerMu_);
        timerStop_ = true;
    }
    timerCv_.notify_all();
    timerThread_.join();
    netserver_close(server_);  // joins the reader threads that call us back
}

// Replaces an earlier handler. handle() works on a copy, so a request already being answered
// finishes with the old one.
void SimServer::setHandler(int32_t command, Handler handler)
{
    std::lock_guard<std::mutex> lk(mu_);
    handlers_[command] = std::move(handler);
}

void SimServer::removeHandler(int32_t command)
{
    std::lock_guard<std::mutex> lk(mu_);
    handlers_.erase(command);
}

// Used for commands that have neither a handler of their own nor a built-in answer.
void SimServer::setDefaultHandler(Handler handler)
{
    std::lock_guard<std::mutex> lk(mu_);
    defaultHandler_ = std::move(handler);
}

std::vector<Request> SimServer::requests(int32_t command) const
{
    std::lock_guard<std::mutex> lk(mu_);
    if (command == kAnyCommand)
        return std::vector<Request>(log_.begin(), log_.end());
    std::vector<Request> v;
    for (auto& r : log_)
        if (r.command == command)
            v.push_back(r);
    return v;
}

size_t SimServer::requestCount(int32_t command) const
{
    std::lock_guard<std::mutex> lk(mu_);
    if (command == kAnyCommand)
        return log_.size();
    return size_t(std::count_if(log_.begin(), log_.end(), [&](const Request& r) { return r.command == command; }));
}

void SimServer::clearLog()
{
    std::lock_guard<std::mutex> lk(mu_);
    log_.clear();
}

// Zero means no limit. Otherwise the oldest entries go first: a limit of 3 on a log of five keeps
// the last three, and requestCount() then reports 3.
void SimServer::setLogLimit(size_t n)
{
    std::lock_guard<std::mutex> lk(mu_);
    logLimit_ = n;
    while (logLimit_ > 0 && log_.size() > logLimit_)
        log_.pop_front();
}

// Counts what is in the log now, so clearLog() and the log limit lower the count. handle() logs
// before it answers: a true result means the requests were received, not that their replies went
// out.
bool SimServer::waitForRequests(size_t n, int32_t command, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] {
        if (command == kAnyCommand)
            return log_.size() >= n;
        return size_t(std::count_if(log_.begin(), log_.end(), [&](const Request& r) { return r.command == command; }))
               >= n;
    });
}

// Must not be called from a handler: its thread already holds liveMu_ shared, and this needs it
// exclusively.
void SimServer::down()
{
    std::function<void(SimServer&)> hook;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Copied so that the hook runs without mu_, which it needs free to change the redundancy
        // state. It runs before the connections close, so a SimPair has already moved the active
        // role when clients notice the loss.
        hook = downHook_;
    }
    if (hook)
        hook(*this);
    // Waits until every handle() call in progress has returned. The new epoch then makes handle()
    // ignore requests still arriving from older connections: one accepted in epoch 0 no longer
    // matches epoch 1.
    std::unique_lock<std::shared_mutex> live(liveMu_);
    ++epoch_;
    netserver_stop_listening(server_, true);
}

void SimServer::onDown(std::function<void(SimServer&)> hook)
{
    std::lock_guard<std::mutex> lk(mu_);
    downHook_ = std::move(hook);
}

// Appends to the steps still queued. Each request that reaches the scripts uses up one step.
void SimServer::scriptReplies(int32_t command, std::vector<Scripted> steps)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto& q = scripts_[command];
    q.insert(q.end(), steps.begin(), steps.end());
}

size_t SimServer::scriptedLeft(int32_t command) const
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = scripts_.find(command);
    return it == scripts_.end() ? 0 : it->second.size();
}

// The epoch stays as down() left it, so connections accepted from now on record the current value
// and are served.
void SimServer::up()
{
    std::unique_lock<std::shared_mutex> live(liveMu_);
    int32_t rc = netserver_start_listening(server_);
    if (rc != 0)
        throw std::runtime_error("cannot listen again on " + options_.ip + ":" + std::to_string(port_));
}

void SimServer::refuse(bool on)
{
    netserver_set_refuse(server_, on);
}

void SimServer::closeConnections()
{
    netserver_close_connection(server_, NETSERVER_ALL_CONNECTIONS);
}

void SimServer::answerPing(bool on)
{
    netserver_set_answer_ping(server_, on);
}

// A later call for the same command replaces the earlier setting, as in injectResult() and
// shapeReplies(); scripts, in contrast, add up.
void SimServer::delayReplies(int32_t command, std::chrono::milliseconds delay, int count)
{
    std::lock_guard<std::mutex> lk(mu_);
    Delay& d = delays_[command];
    d.remaining = count;
    d.delay = delay;
}

void SimServer::injectResult(int32_t command, int32_t code, int count)
{
    std::lock_guard<std::mutex> lk(mu_);
    Inject& i = injects_[command];
    i.remaining = count;
    i.code = code;
}

// n is the length to cut to for Short, the number of bytes added for Long and the total size for
// Garbage; the other shapes ignore it.
void SimServer::shapeReplies(int32_t command, Shape shape, int count, size_t n)
{
    std::lock_guard<std::mutex> lk(mu_);
    ShapeCtl& s = shapes_[command];
    s.remaining = count;
    s.shape = shape;
    s.n = n;
}

// Handlers, acknowledge-only commands and the log stay, and replies already waiting in the timer
// queue still go out.
void SimServer::clearControls()
{
    std::lock_guard<std::mutex> lk(mu_);
    injects_.clear();
    shapes_.clear();
    delays_.clear();
    scripts_.clear();
}

void SimServer::acknowledgeOnly(int32_t command, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    // The reply is built once here, so answering needs no more than a copy of it.
    if (on)
        ackOnly_[command] = resultReply(command, 0);
    else
        ackOnly_.erase(command);
    anyAckOnly_ = !ackOnly_.empty();
}

// Returns true once the request has been answered. Such a request is never logged and passes by
// scripts, injected codes, handlers, shapes and delays; only acknowledged_ counts it.
bool SimServer::acknowledgedAtOnce(uint64_t conn, uint32_t reqId, const uint8_t* buf, size_t len)
{
    // Lets the usual case, no such command, skip the mutex. Relaxed order is enough because the
    // map itself is read under mu_.
    if (!anyAckOnly_.load(std::memory_order_relaxed))
        return false;
    int32_t command = -1;
    if (options_.protocol == Protocol::DataNode) {
        // Only the command is read: at bytes 4-5 of the short head, 6-7 of
        // the extended one.
        const size_t at = options_.dnHead == DnHead::Client6 ? 4 : 6;
        if (len < at + 2)
            return false;
        // Low byte first: 2C 01 is 0x012C, command 300.
        command = int32_t(buf[at] | (uint16_t(buf[at + 1]) << 8));
    } else {
        // The config centre's command sits in a variable-length header, so it takes a full parse.
        command = parse(conn, reqId, buf, len).command;
    }
    Bytes reply;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = ackOnly_.find(command);
        if (it == ackOnly_.end())
            return false;
        reply = it->second;
    }
    ++acknowledged_;
    netserver_reply(server_, conn, reqId, reinterpret_cast<const char*>(reply.data()), int32_t(reply.size()));
    return true;
}

void SimServer::setRedundancyActive(bool active)
{
    std::lock_guard<std::mutex> lk(mu_);
    ryActive_ = active;
}

void SimServer::setRedundancyEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lk(mu_);
    ryEnabled_ = enabled;
}

bool SimServer::redundancyActive() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return ryActive_;
}

int32_t SimServer::notify(const Bytes& payload, uint64_t conn)
{
    return netserver_notify(server_, conn, reinterpret_cast<const char*>(payload.data()), int32_t(payload.size()));
}

// Puts the 16-bit type in front of the body; conn and the return code are those of notify().
int32_t SimServer::notifyDataNode(uint16_t type, const Bytes& body, uint64_t conn)
{
    ByteWriter w;
    w.u16(type).bytes(body);
    return notify(w.data(), conn);
}

int32_t SimServer::sendRaw(const Bytes& bytes, uint64_t conn)
{
    return netserver_send_raw(server_, conn, reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size()));
}

int SimServer::connectionCount() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return connections_;
}

bool SimServer::isOpen(uint64_t conn) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return open_.count(conn) != 0;
}

bool SimServer::waitForConnections(int n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return connections_ >= n; });
}

// A config centre result travels in a frame that names the command; a data node result is the bare
// 32-bit code.
Bytes SimServer::resultReply(int32_t command, int32_t code) const
{
    if (options_.protocol == Protocol::ConfigCentre)
        return ccFrame(command, code);
    return ByteWriter().i32(code).take();
}

void SimServer::onRequest(void* ctx, HNETSERVER, uint64 conn, uint32 reqId, const char* buf, int32 len)
{
    static_cast<SimServer*>(ctx)->handle(conn, reqId, reinterpret_cast<const uint8_t*>(buf), size_t(len));
}

void SimServer::onConnection(void* ctx, HNETSERVER, uint64 conn, int32 event, const char*, uint16)
{
    auto* self = static_cast<SimServer*>(ctx);
    // If down() raises the epoch after this read, the connection keeps the old value and its
    // requests are ignored, as for any connection from before down().
    const uint64_t epoch = self->epoch_.load();
    {
        std::lock_guard<std::mutex> lk(self->mu_);
        // Any event other than an accept counts as a close.
        self->connections_ += event == NETSERVER_EVENT_ACCEPTED ? 1 : -1;
        if (event == NETSERVER_EVENT_ACCEPTED) {
            self->connEpoch_[conn] = epoch;
            self->open_.insert(conn);
        } else {
            self->connEpoch_.erase(conn);
            self->open_.erase(conn);
        }
    }
    self->cv_.notify_all();
}

// Reports bad input through malformed instead of throwing, and keeps the whole message in raw, so
// a broken request can still be logged and inspected.
Request SimServer::parse(uint64_t conn, uint32_t reqId, const uint8_t* buf, size_t len) const
{
    Request r;
    r.instance = instance_;
    r.server = options_.name;
    r.protocol = options_.protocol;
    r.conn = conn;
    r.requestId = reqId;
    r.raw.assign(buf, buf + len);
    ByteReader in(buf, len);
    if (options_.protocol == Protocol::DataNode) {
        // The short head takes 2 + 1 + 1 + 2 = 6 bytes, the extended one 4 + 1 + 1 + 2 + 1 = 9.
        // acknowledgedAtOnce() relies on the same offsets and must change with them.
        if (options_.dnHead == DnHead::Client6) {
            r.timeout = in.u16();
            r.version = in.u8();
            r.reserved = in.u8();
            r.command = in.u16();
        } else {
            r.timeout = in.u32();
            r.version = in.u8();
            r.reserved = in.u8();
            r.command = in.u16();
            r.stampId = in.u8();
        }
        if (!in.ok()) {
            r.malformed = true;
            r.command = -1;
            r.body = r.raw;
            return r;
        }
        r.body = in.rest();
        return r;
    }
    // Config centre: u32 header length, Header message, body.
    uint32_t h = in.u32();
    // Comparing with what is left keeps the header reader below inside the buffer.
    if (!in.ok() || h > in.left()) {
        r.malformed = true;
        return r;
    }
    PbReader pb(buf + 4, h);
    // Indexed by field number, 1 to 4; entry 0 is not used.
    bool seen[5] = {false, false, false, false, false};
    uint32_t field, type;
    while (pb.next(&field, &type)) {
        uint64_t v = 0;
        // Wire type 0 is a varint. A known field with another type falls through to skip() and so
        // counts as not seen.
        if (field >= 1 && field <= 4 && type == 0) {
            if (!pb.varint(&v))
                break;
            seen[field] = true;
            // Protobuf sends a negative int32 as a 64-bit varint; keeping the low 32 bits restores
            // it, so sixteen F digits become -1.
            int32_t value = int32_t(uint32_t(v));
            if (field == 1)
                r.protoClass = value;
            else if (field == 2)
                r.command = value;
            else if (field == 3)
                r.val = value;
            else
                r.bodySize = value;
        } else if (!pb.skip(type)) {
            break;
        }
    }
    // All four fields must be present, even when zero, so a header from an encoder that leaves out
    // zero values is malformed.
    if (!pb.ok() || !seen[1] || !seen[2] || !seen[3] || !seen[4]) {
        r.malformed = true;
        r.command = -1;
        return r;
    }
    // The body is everything after the header; bodySize is kept as the client sent it and not
    // compared.
    r.body.assign(buf + 4 + h, buf + len);
    return r;
}

// Looks for a control set for this very command, then for one set for kAnyCommand; when take()
// declines, the search goes on. The pointer leads into the map, so callers hold mu_ for as long as
// they use it.
template <class T>
T* SimServer::control(std::map<int32_t, T>& m, int32_t command)
{
    for (int32_t key : {command, kAnyCommand}) {
        auto it = m.find(key);
        if (it != m.end() && it->second.take())
            return &it->second;
    }
    return nullptr;
}

// Keeps the default handler away from the status queries. A handler registered for such a command
// still comes before the built-in answer.
bool SimServer::isBuiltIn(int32_t command) const
{
    if (options_.protocol == Protocol::DataNode)
        return command == kDnCmdQueryHeartBeat || command == kDnCmdQueryIsEnableRy;
    return command == kCcCmdQueryRyStatus;
}

// Locks mu_ itself, so the caller must not hold it. Commands it does not know get
// kUnsupportedCommand.
Reply SimServer::builtIn(const Request& r) const
{
    std::lock_guard<std::mutex> lk(mu_);
    if (options_.protocol == Protocol::DataNode) {
        if (r.command == kDnCmdQueryHeartBeat)  // result, then 0 for the active side
            return ByteWriter().i32(0).i32(ryActive_ ? 0 : 1).take();
        if (r.command == kDnCmdQueryIsEnableRy)  // the status alone
            return ByteWriter().i32(ryEnabled_ ? 1 : 0).take();
    } else if (r.command == kCcCmdQueryRyStatus) {  // SingleInt32, 1 for active
        return ccFrame(r.command, 0, PbWriter().varint(1, ryActive_ ? 1 : 0).take());
    }
    return resultReply(r.command, kUnsupportedCommand);
}

void SimServer::handle(uint64_t conn, uint32_t reqId, const uint8_t* buf, size_t len)
{
    // Held until the request is answered or queued, the handler's run included, which is what
    // down() waits for.
    std::shared_lock<std::shared_mutex> live(liveMu_);
    {
        // Read off a connection that down() has closed since.
        std::lock_guard<std::mutex> lk(mu_);
        auto it = connEpoch_.find(conn);
        // A connection without an entry is let through; only a known one from an earlier epoch is
        // ignored.
        if (it != connEpoch_.end() && it->second != epoch_)
            return;
    }
    if (acknowledgedAtOnce(conn, reqId, buf, len))
        return;
    Request req = parse(conn, reqId, buf, len);
    req.at = std::chrono::steady_clock::now();
    Handler handler;
    bool injected = false;
    int32_t code = 0;
    bool scripted = false;
    Scripted step;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Numbered under mu_, so the log of one server is in rising order.
        req.seq = ++g_seq;
        log_.push_back(req);
        if (logLimit_ > 0 && log_.size() > logLimit_)
            log_.pop_front();
        // A queue for the command itself comes before the one for kAnyCommand, and a single step
        // is taken.
        for (int32_t key : {req.command, kAnyCommand}) {
            auto it = scripts_.find(key);
            if (it != scripts_.end() && !it->second.empty()) {
                scripted = true;
                step = it->second.front();
                it->second.pop_front();
                break;
            }
        }
        // Order of choice: a Result step, an injected code, the command's handler, then the
        // default or built-in answer. A scripted request does not touch injects_, so the injection
        // count is not used up.
        if (scripted && step.kind == Scripted::Kind::Result) {
            injected = true;
            code = step.code;
        } else if (Inject* i = scripted ? nullptr : control(injects_, req.command)) {
            injected = true;
            code = i->code;
        } else {
            auto it = handlers_.find(req.command);
            if (it != handlers_.end())
                handler = it->second;
            else if (!isBuiltIn(req.command))
                handler = defaultHandler_;
        }
    }
    cv_.notify_all();

    // The reply is made without mu_, so a handler may call methods of this server that lock it.
    Reply reply;
    if (injected)
        reply = resultReply(req.command, code);
    else if (handler)
        reply = handler(req);
    else
        reply = builtIn(req);

    bool close = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lk(mu_);
        ShapeCtl scriptShape;
        ShapeCtl* s = nullptr;
        // A script step brings its own spoiling and delay; shapes_ and delays_ are neither applied
        // nor counted for it.
        if (scripted) {
            if (step.kind == Scripted::Kind::Spoil) {
                scriptShape.shape = step.shape;
                scriptShape.n = step.n;
                s = &scriptShape;
            }
        } else {
            s = control(shapes_, req.command);
        }
        if (s) {
            switch (s->shape) {
            case Shape::Empty:
                reply.bytes.clear();
                break;
            case Shape::Short:
                // Only ever cuts: with n = 4 a 20-byte reply shrinks to 4 bytes and a 3-byte one
                // stays.
                if (reply.bytes.size() > s->n)
                    reply.bytes.resize(s->n);
                break;
            case Shape::Long:
                reply.bytes.insert(reply.bytes.end(), s->n, 0xA5);
                break;
            case Shape::Garbage:
                // Fills all n bytes from a xorshift generator, so equal seeds give equal bytes.
                // The state carries over to the next reply and must not be zero, since xorshift
                // never leaves zero.
                reply.bytes.resize(s->n);
                for (auto& b : reply.bytes) {
                    garbageSeed_ ^= garbageSeed_ << 13;
                    garbageSeed_ ^= garbageSeed_ >> 17;
                    garbageSeed_ ^= garbageSeed_ << 5;
                    b = uint8_t(garbageSeed_);
                }
                break;
            case Shape::Drop:
                reply.send = false;
                break;
            case Shape::Close:
                close = true;
                break;
            }
        }
        if (scripted)
            delay = step.delay;
        else if (Delay* d = control(delays_, req.command))
            delay = d->delay;
    }
    // A close still has to be carried out when there is no reply to send.
    if (!reply.send && !close)
        return;
    // Handing over to the timer thread frees this one at once, so a delayed reply does not hold up
    // later requests or down(). Closes are delayed the same way.
    if (delay.count() > 0) {
        {
            std::lock_guard<std::mutex> lk(timerMu_);
            timer_.push_back(Pending{std::chrono::steady_clock::now() + delay, conn, reqId, std::move(reply.bytes), close});
        }
        timerCv_.notify_all();
        return;
    }
    deliver(conn, reqId, reply, close);
}

// Closing takes the place of the reply; the bytes are not sent.
void SimServer::deliver(uint64_t conn, uint32_t reqId, const Reply& reply, bool close)
{
    if (close) {
        netserver_close_connection(server_, conn);
        return;
    }
    netserver_reply(server_, conn, reqId, reinterpret_cast<const char*>(reply.bytes.data()),
                    int32_t(reply.bytes.size()));
}

void SimServer::timerLoop()
{
    std::unique_lock<std::mutex> lk(timerMu_);
    while (!timerStop_) {
        if (timer_.empty()) {
            timerCv_.wait(lk);
            continue;
        }
        // The queue is unsorted, so the earliest entry is looked up on every pass.
        auto first = std::min_element(timer_.begin(), timer_.end(),
                                      [](const Pending& a, const Pending& b) { return a.due < b.due; });
        const auto due = first->due;  // the vector may grow while we wait
        if (due > std::chrono::steady_clock::now()) {
            // A new entry or a stop also ends this wait. Starting over finds an entry due in 100
            // ms that arrived behind one due in 500 ms.
            timerCv_.wait_until(lk, due);
            continue;
        }
        // Moved out before erase() invalidates the iterator. The lock is released for the sending,
        // so handle() can queue more replies meanwhile.
        Pending p = std::move(*first);
        timer_.erase(first);
        lk.unlock();
        deliver(p.conn, p.requestId, Reply(std::move(p.bytes)), p.close);
        lk.lock();
    }
}

// Makes the host active and watches both servers. The pair holds references and its hooks capture
// this, so both servers must outlive it.
SimPair::SimPair(SimServer& host, SimServer& backup) : host_(host), backup_(backup)
{
    host_.setRedundancyActive(true);
    backup_.setRedundancyActive(false);
    host_.onDown([this](SimServer& s) { wentDown(s); });
    backup_.onDown([this](SimServer& s) { wentDown(s); });
}

SimPair::~SimPair()
{
    host_.onDown(nullptr);
    backup_.onDown(nullptr);
}

// The backup gets the opposite of what the host had. The two servers change one after the other,
// so a query in between can see both in the same role.
void SimPair::switchRoles()
{
    std::lock_guard<std::mutex> lk(mu_);
    const bool hostActive = host_.redundancyActive();
    host_.setRedundancyActive(!hostActive);
    backup_.setRedundancyActive(hostActive);
}

void SimPair::autoSwitch(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto_ = on;
}

// Runs inside down() of s. When the passive server goes down nothing changes; when the active one
// does, the other takes over and keeps the role after s is up again.
void SimPair::wentDown(SimServer& s)
{
    std::lock_guard<std::mutex> lk(mu_);
    if (!auto_ || !s.redundancyActive())
        return;
    SimServer& other = &s == &host_ ? backup_ : host_;
    s.setRedundancyActive(false);
    other.setRedundancyActive(true);
}

}  // namespace qdsim
