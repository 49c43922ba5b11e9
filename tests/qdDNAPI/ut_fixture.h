// Simulated data nodes with the utility handlers, for the tests of the
// utility, redundancy and backup operations.
#ifndef QD_TESTS_UT_FIXTURE_H
#define QD_TESTS_UT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "qdAPI.h"
#include "sim/sim_dn_utility.h"
#include "sim/sim_server.h"

struct UtNode {
    std::unique_ptr<qdsim::SimServer> sim;
    std::shared_ptr<qdsim::DnUtility> util;

    explicit UtNode(const std::string& ip = "127.0.0.1")
        : sim(qdsim::SimServer::dataNode(ip)), util(std::make_shared<qdsim::DnUtility>())
    {
        util->install(*sim);
    }
};

// A connection to a host, or to a host and its backup; disconnected at the end.
struct UtConn {
    QDHANDLE h = nullptr;
    UtConn(const UtNode& host, const UtNode* backup = nullptr)
    {
        int32 rc = nt_connect(host.sim->ip().c_str(), host.sim->port(),
                              backup ? backup->sim->ip().c_str() : nullptr, backup ? backup->sim->port() : 0, &h, 5);
        EXPECT_EQ(rc, 0);
    }
    ~UtConn() { nt_disconnect(h); }
    UtConn(const UtConn&) = delete;
    UtConn& operator=(const UtConn&) = delete;

    ServerRef record() const
    {
        ServerRef server;
        EXPECT_EQ(get_global_var()->acquire_server(h, server), 0);
        return server;
    }
};

// Hex of the whole request (head and body) of the newest request of a command.
inline std::string lastRequestHex(const qdsim::SimServer& sim, int32_t command)
{
    std::vector<qdsim::Request> reqs = sim.requests(command);
    if (reqs.empty())
        return "(none)";
    const qdsim::Bytes& raw = reqs.back().raw;
    return to_hex(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// A handle that names no server.
inline QDHANDLE bogusHandle()
{
    return reinterpret_cast<QDHANDLE>(0x5D000008);
}

#endif
