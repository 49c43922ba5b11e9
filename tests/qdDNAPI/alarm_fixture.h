// Simulated data nodes with the alarm store, for the tests of the alarm
// group, alarm tag and alarm record operations.
#ifndef QD_TESTS_ALARM_FIXTURE_H
#define QD_TESTS_ALARM_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "qdAPI.h"
#include "sim/sim_dn_alarm.h"
#include "sim/sim_server.h"

struct AmNode {
    std::unique_ptr<qdsim::SimServer> sim;
    std::shared_ptr<qdsim::DnAlarmStore> store;

    explicit AmNode(const std::string& ip = "127.0.0.1")
        : sim(qdsim::SimServer::dataNode(ip)), store(std::make_shared<qdsim::DnAlarmStore>())
    {
        store->install(*sim);
    }
};

// A connection to a host, or to a host and its backup; disconnected at the end.
struct AmConn {
    QDHANDLE h = nullptr;
    explicit AmConn(const AmNode& host, const AmNode* backup = nullptr)
    {
        int32 rc = nt_connect(host.sim->ip().c_str(), host.sim->port(),
                              backup ? backup->sim->ip().c_str() : nullptr, backup ? backup->sim->port() : 0, &h, 5);
        EXPECT_EQ(rc, 0);
    }
    ~AmConn() { nt_disconnect(h); }
    AmConn(const AmConn&) = delete;
    AmConn& operator=(const AmConn&) = delete;
};

// Hex of the body (after the 6-byte head) of the newest request of a command.
inline std::string lastBodyHex(const qdsim::SimServer& sim, int32_t command)
{
    std::vector<qdsim::Request> reqs = sim.requests(command);
    if (reqs.empty())
        return "(none)";
    const qdsim::Bytes& b = reqs.back().body;
    return to_hex(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::string hexOf(const std::string& golden)
{
    return to_hex(hex_bytes(golden));
}

// A handle that names no server.
inline QDHANDLE noServer()
{
    return reinterpret_cast<QDHANDLE>(0x5D00A1A0);
}

#endif
