// Helpers of the administration tests against a simulated data node, by the
// names the collector, digital-set and OPC tests use.
#ifndef QD_TESTS_QDDNAPI_ADMIN_FIXTURE_H
#define QD_TESTS_QDDNAPI_ADMIN_FIXTURE_H

#include <cstring>

#include "admin_test_util.h"

// A record with every byte 0.
template <class T>
T cleared()
{
    T v;
    memset(static_cast<void*>(&v), 0, sizeof v);
    return v;
}

using admintest::hexOf;
using admintest::rawHex;

// Requests a node received other than the connection's own redundancy
// traffic.
inline std::vector<qdsim::Request> callsTo(const qdsim::SimServer& sim) { return admintest::adminCalls(sim); }

#endif
