// Helpers the administration tests against a simulated data node share:
// masks, conditions, iterators stepped to their end, tables of calls that
// must fail before anything is sent, and the requests a test made.
#ifndef QD_TESTS_QDDNAPI_ADMIN_TEST_UTIL_H
#define QD_TESTS_QDDNAPI_ADMIN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "qdAPI.h"
#include "sim/sim_server.h"

namespace admintest {

using qdsim::Request;

inline int64 bits(std::initializer_list<int> list)
{
    int64 m = 0;
    for (int b : list)
        m |= 1LL << b;
    return m;
}

// Requests other than the connection's own redundancy traffic.
inline std::vector<Request> adminCalls(const qdsim::SimServer& sim)
{
    std::vector<Request> out;
    for (const Request& r : sim.requests())
        if (r.command != qdsim::kDnCmdQueryIsEnableRy && r.command != qdsim::kDnCmdQueryHeartBeat)
            out.push_back(r);
    return out;
}

// A connection with a 10-second timeout to a node (anything with a `sim`),
// optionally with a backup.
struct Conn {
    QDHANDLE h = nullptr;
    template <class Node>
    explicit Conn(const Node& host, const Node* backup = nullptr)
    {
        EXPECT_EQ(nt_connect(host.sim->ip().c_str(), host.sim->port(), backup ? backup->sim->ip().c_str() : nullptr,
                             backup ? backup->sim->port() : 0, &h, 10),
                  0);
        ServerRef r;
        EXPECT_EQ(get_global_var()->acquire_server(h, r), 0);
        r->nTimeOut = 10;
    }
    ~Conn() { nt_disconnect(h); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
};

// A connection with a 5-second timeout to a node (anything with a `sim`),
// optionally with a backup, that lends out its connection record.
struct RecordConn {
    QDHANDLE h = nullptr;
    template <class Node>
    explicit RecordConn(const Node& host, const Node* backup = nullptr)
    {
        EXPECT_EQ(nt_connect(host.sim->ip().c_str(), host.sim->port(), backup ? backup->sim->ip().c_str() : nullptr,
                             backup ? backup->sim->port() : 0, &h, 5),
                  0);
    }
    ~RecordConn() { nt_disconnect(h); }
    RecordConn(const RecordConn&) = delete;
    RecordConn& operator=(const RecordConn&) = delete;
    ServerRef record() const
    {
        ServerRef r;
        EXPECT_EQ(get_global_var()->acquire_server(h, r), 0);
        return r;
    }
};

inline std::string rawHex(const Request& r)
{
    return to_hex(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
}

inline std::string hexOf(const std::string& s) { return to_hex(hex_bytes(s)); }

// A reply with the bytes a hex string spells.
inline qdsim::Reply replyOf(const std::string& hex)
{
    std::vector<char> b = hex_bytes(hex);
    return qdsim::Reply(qdsim::Bytes(b.begin(), b.end()));
}

inline QueryTagPropItem cond(uint8 prop, uint8 relation, const char* value)
{
    QueryTagPropItem c;
    memset(&c, 0, sizeof c);
    c.nPropItemID = prop;
    c.nRelation = relation;
    strncpy(c.szValue, value, sizeof c.szValue - 1);
    return c;
}

// Steps an iterator to its end: the items, and the code that ended it.
template <class T>
std::vector<T> drain(QDHANDLE it, int32* pEnd)
{
    std::vector<T> out;
    T item;
    int32 rc = 0;
    while ((rc = ut_get_item_step(it, &item)) == 0 && out.size() < 100000)
        out.push_back(item);
    *pEnd = rc;
    return out;
}

struct Row {
    const char* name;
    std::function<int32()> call;
    int32 expected;
};

// Each row fails with its code before anything reaches the node.
template <class Node>
void expectNothingSent(const Node& node, const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        node.sim->clearLog();
        EXPECT_EQ(r.call(), r.expected) << r.name;
        EXPECT_TRUE(node.calls().empty()) << r.name;
    }
}

}  // namespace admintest

#endif
