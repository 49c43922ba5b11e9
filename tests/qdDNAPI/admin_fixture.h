// Helpers of the administration tests against a simulated data node.
#ifndef QD_TESTS_QDDNAPI_ADMIN_FIXTURE_H
#define QD_TESTS_QDDNAPI_ADMIN_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "sim/sim_server.h"

// A record with every byte 0.
template <class T>
T cleared()
{
    T v;
    memset(static_cast<void*>(&v), 0, sizeof v);
    return v;
}

// Hex text in the form to_hex writes it.
inline std::string hexOf(const std::string& s)
{
    return to_hex(hex_bytes(s));
}

// A logged request, head included, as hex.
inline std::string rawHex(const qdsim::Request& r)
{
    return to_hex(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
}

// Requests a node received other than the connection's own redundancy
// traffic.
inline std::vector<qdsim::Request> callsTo(const qdsim::SimServer& sim)
{
    std::vector<qdsim::Request> out;
    for (const qdsim::Request& r : sim.requests())
        if (r.command != qdsim::kDnCmdQueryIsEnableRy && r.command != qdsim::kDnCmdQueryHeartBeat)
            out.push_back(r);
    return out;
}

#endif
