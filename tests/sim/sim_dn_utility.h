// Server information, redundancy saves, registrations, forwarding settings,
// archive closing and configuration backup of a simulated data node.
// install() makes a SimServer answer these commands from the state below; the
// redundancy status query (107) stays built into SimServer.
#ifndef QDSIM_DN_UTILITY_H
#define QDSIM_DN_UTILITY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_notify.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

// Command numbers as they arrive in the request head. install() binds every one of them, so a new
// number here also needs a line there.
constexpr int32_t kDnCmdRegisterAlarm = 28;
constexpr int32_t kDnCmdUnregisterAlarm = 29;
constexpr int32_t kDnCmdQueryAliveTime = 109;
constexpr int32_t kDnCmdCloseArchiveFiles = 149;
constexpr int32_t kDnCmdBackupConfig = 167;
constexpr int32_t kDnCmdNetInfo = 193;
constexpr int32_t kDnCmdServerTime = 212;
constexpr int32_t kDnCmdClientNum = 223;
constexpr int32_t kDnCmdAllClientInfo = 224;
constexpr int32_t kDnCmdSocketInfo = 225;
constexpr int32_t kDnCmdClientSockets = 226;
constexpr int32_t kDnCmdServerCfg = 238;
constexpr int32_t kDnCmdRySaveTags = 239;
constexpr int32_t kDnCmdRySaveTag = 240;
constexpr int32_t kDnCmdForwarding = 248;
constexpr int32_t kDnCmdCapacity = 249;

constexpr int32_t kDnErrNoSuchSocket = 117010;  // no connection with that socket number
constexpr int32_t kDnErrBadVersion = 117011;  // capacity asked with a head version other than 1

struct SimClient {
    uint32_t ip = 0;
    std::string mac;  // at most 32 bytes travel
    // Sent as listed and not checked against DnUtility::sockets; a number without an entry there
    // is answered with kDnErrNoSuchSocket when a client asks for its details.
    std::vector<int32_t> sockets;
};

struct SimSocket {
    int32_t connectTime = 0;
    int32_t packetsReceived = 0;
    int32_t lastPacketTime = 0;
    std::string user;  // at most 63 bytes
};

// serverCfg() writes these members in the order declared here, each bool as one byte, so the order
// is that of the reply.
struct SimServerCfg {
    int32_t port = 0;
    int32_t archFileSizeMB = 0;
    int32_t archFileNum = 0;
    int32_t seqFileSizeMB = 0;
    int32_t seqFlushSec = 0;
    bool autoDisconn = false;
    int32_t autoDisconnSec = 0;
    bool sysInfoCollect = false;
    int32_t sysInfoSec = 0;
    bool discardFuture = false;
    int32_t discardFutureSec = 0;
    int64_t machineTimeMs = 0;
    std::string version;  // sent with its NUL
};

struct SimCapacity {
    uint32_t currArcIndex = 0;
    int64_t arcFileNum = 0;
    int64_t averTimeMin = 0;
    int64_t arcFileSizeMb = 0;
};

// Answers from plain public fields that the handlers read without mu_, so a test sets them before
// requests arrive. mu_ covers what the handlers write themselves: the two counters and the set of
// alarm connections.
class DnUtility : public std::enable_shared_from_this<DnUtility> {
public:
    // ---- state the handlers answer from
    int64_t serverTimeMs = 0;
    int64_t netIn = 0;
    int64_t netOut = 0;
    int32_t aliveTime = 0;
    std::vector<SimClient> clients;
    std::map<int32_t, SimSocket> sockets;
    SimServerCfg cfg;
    SimCapacity capacity;
    std::string configFile;      // the backup reply carries it between its two codes
    int32_t backupTrailCode = 0; // the code at the end of the backup reply

    // ---- what the handlers saw
    int alarmRegistrations() const { std::lock_guard<std::mutex> lk(mu_); return registered_; }
    // The open connections that registered for alarm notices.
    size_t alarmSubscribers(const SimServer& srv) const
    {
        // The server's own mutex is taken inside isOpen() while mu_ is held. That order holds
        // because SimServer calls handlers with its mutex released.
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (uint64_t conn : alarmConns_)
            n += srv.isOpen(conn) ? 1 : 0;
        return n;
    }
    // Pushes an alarm notice (body of type kDnNotifyAlarm) to the connections that
    // registered for alarms; the number of open ones it reached.
    int pushAlarm(SimServer& srv, const Bytes& body) const
    {
        // Works on a copy, so mu_ is not held while sending and a slow client cannot block
        // registrations.
        std::vector<uint64_t> conns;
        {
            std::lock_guard<std::mutex> lk(mu_);
            conns.assign(alarmConns_.begin(), alarmConns_.end());
        }
        int reached = 0;
        for (uint64_t conn : conns)
            reached += srv.notifyDataNode(kDnNotifyAlarm, body, conn) == 0 ? 1 : 0;
        return reached;
    }
    int archiveClosings() const { std::lock_guard<std::mutex> lk(mu_); return closings_; }

    void install(SimServer& server);

private:
    // Cuts or zero-pads s to exactly n bytes: "ab" with n = 4 gives 61 62 00 00. A string of n
    // bytes or more fills the field and leaves no NUL, which is why a user name in its 64-byte
    // field may have 63.
    static Bytes fixed(const std::string& s, size_t n)
    {
        Bytes b(n, 0);
        for (size_t i = 0; i < s.size() && i < n; ++i)
            b[i] = uint8_t(s[i]);
        return b;
    }

    // Acknowledges with result 0 and keeps nothing; the tag saves and the forwarding setting share
    // it.
    Reply ok(const Request&) { return ByteWriter().i32(0).take(); }
    Reply serverTime(const Request&) { return ByteWriter().i32(0).i64(serverTimeMs).take(); }
    Reply netInfo(const Request&) { return ByteWriter().i32(0).i64(netIn).i64(netOut).take(); }
    Reply alive(const Request&) { return ByteWriter().i32(0).i32(aliveTime).take(); }
    Reply clientNum(const Request&) { return ByteWriter().i32(0).i32(int32_t(clients.size())).take(); }

    // Reply: result, client count, then per client the address, the 32-byte MAC, a socket count
    // and the sockets. One client with two sockets takes 8 + 4 + 32 + 4 + 8 = 56 bytes.
    Reply allClients(const Request&)
    {
        ByteWriter w;
        w.i32(0).i32(int32_t(clients.size()));
        for (const SimClient& c : clients) {
            w.u32(c.ip).bytes(fixed(c.mac, 32)).i32(int32_t(c.sockets.size()));
            for (int32_t s : c.sockets)
                w.i32(s);
        }
        return w.take();
    }

    // Body: the MAC as a 32-byte field. An unknown MAC has no sockets.
    Reply clientSockets(const Request& r)
    {
        if (r.body.size() != 32)
            return ByteWriter().i32(kDnErrBadRequest).take();
        ByteWriter w;
        for (const SimClient& c : clients) {
            // Both sides are full 32-byte fields, so the bytes after a shorter MAC must be zero in
            // the request too. The first client that matches answers.
            if (fixed(c.mac, 32) == r.body) {
                w.i32(0).i32(int32_t(c.sockets.size()));
                for (int32_t s : c.sockets)
                    w.i32(s);
                return w.take();
            }
        }
        return ByteWriter().i32(0).i32(0).take();
    }

    Reply socketInfo(const Request& r)
    {
        ByteReader in(r.body);
        int32_t socket = in.i32();
        // The body must be exactly one number: ok() catches a short one, left() a longer one.
        if (!in.ok() || in.left() != 0)
            return ByteWriter().i32(kDnErrBadRequest).take();
        auto it = sockets.find(socket);
        if (it == sockets.end())
            return ByteWriter().i32(kDnErrNoSuchSocket).take();
        const SimSocket& s = it->second;
        return ByteWriter()
            .i32(0)
            .i32(socket)
            .i32(s.connectTime)
            .i32(s.packetsReceived)
            .i32(s.lastPacketTime)
            .bytes(fixed(s.user, 64))
            .take();
    }

    Reply serverCfg(const Request&)
    {
        ByteWriter w;
        w.i32(0).i32(cfg.port).i32(cfg.archFileSizeMB).i32(cfg.archFileNum).i32(cfg.seqFileSizeMB);
        w.i32(cfg.seqFlushSec).u8(cfg.autoDisconn).i32(cfg.autoDisconnSec).u8(cfg.sysInfoCollect);
        w.i32(cfg.sysInfoSec).u8(cfg.discardFuture).i32(cfg.discardFutureSec).i64(cfg.machineTimeMs);
        // The length counts the NUL: "1.2" goes out as length 4, three characters and a zero byte.
        w.u16(uint16_t(cfg.version.size() + 1)).bytes(cfg.version.data(), cfg.version.size()).u8(0);
        return w.take();
    }

    Reply serverCapacity(const Request& r)
    {
        // The version comes from the request head, not the body, and is checked before anything
        // else.
        if (r.version != 1)
            return ByteWriter().i32(kDnErrBadVersion).take();
        return ByteWriter()
            .i32(0)
            .u32(capacity.currArcIndex)
            .i64(capacity.arcFileNum)
            .i64(capacity.averTimeMin)
            .i64(capacity.arcFileSizeMb)
            .take();
    }

    // Counts requests but stores connections: two registrations on one connection raise the count
    // to 2 and leave one entry in the set, so pushAlarm() still sends that connection a single
    // notice.
    Reply registerAlarm(const Request& r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        ++registered_;
        alarmConns_.insert(r.conn);
        return ByteWriter().i32(0).take();
    }

    // Removing a connection that is not in the set does nothing, and the count stops at zero
    // instead of going negative.
    Reply unregisterAlarm(const Request& r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        alarmConns_.erase(r.conn);
        if (registered_ > 0)
            --registered_;
        return ByteWriter().i32(0).take();
    }

    Reply closeArchive(const Request&)
    {
        std::lock_guard<std::mutex> lk(mu_);
        ++closings_;
        return ByteWriter().i32(0).take();
    }

    // The file has no length in front, so a reader takes what lies between the first and last four
    // bytes: a 10-byte file makes an 18-byte reply.
    Reply backup(const Request&)
    {
        return ByteWriter().i32(0).bytes(configFile.data(), configFile.size()).i32(backupTrailCode).take();
    }

    // Mutable so that the const accessors can lock it.
    mutable std::mutex mu_;
    int registered_ = 0;
    // Closed connections are not removed here; alarmSubscribers() filters them with isOpen(), and
    // pushAlarm() leaves out those whose send fails.
    std::set<uint64_t> alarmConns_;
    int closings_ = 0;
};

}  // namespace qdsim

#endif
