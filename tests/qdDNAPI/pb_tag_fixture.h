// A simulated data node with calculated-tag and SPC-tag stores, a
// connection to it, and the helpers the tests of both families share.
#ifndef QD_TESTS_QDDNAPI_PB_TAG_FIXTURE_H
#define QD_TESTS_QDDNAPI_PB_TAG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "qdAPI.h"
#include "sim/sim_dn_calc.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace pbtag {

using namespace qdsim;

inline int64 bits(std::initializer_list<int> list)
{
    int64 m = 0;
    for (int b : list)
        m |= 1LL << b;
    return m;
}

struct Node {
    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnStore> tags = std::make_shared<DnStore>();
    std::shared_ptr<DnCalc> calc = std::make_shared<DnCalc>();
    std::shared_ptr<DnSpc> spc = std::make_shared<DnSpc>();
    explicit Node(const std::string& ip = "127.0.0.1") : sim(SimServer::dataNode(ip))
    {
        tags->install(*sim);
        calc->install(*sim);
        spc->install(*sim);
    }
    // Requests other than the connection's own redundancy traffic.
    std::vector<Request> calls() const
    {
        std::vector<Request> out;
        for (const Request& r : sim->requests())
            if (r.command != kDnCmdQueryIsEnableRy && r.command != kDnCmdQueryHeartBeat)
                out.push_back(r);
        return out;
    }
    // n calculated tags named "<prefix><i>" with ids first, first + 1, ...
    void fillCalc(int n, const std::string& prefix = "c", uint32_t first = 1)
    {
        for (int i = 0; i < n; ++i) {
            qdproto::CalcTagProp t;
            t.set_tag_id(first + uint32_t(i));
            t.set_tag_name(prefix + std::to_string(i));
            t.set_calc_expr("x+1");
            t.set_calc_period(first + uint32_t(i));
            calc->put(t);
        }
    }
    void fillSpc(int n, const std::string& prefix = "s", uint32_t first = 1)
    {
        for (int i = 0; i < n; ++i) {
            qdproto::SPCTagProp t;
            t.set_tag_id(first + uint32_t(i));
            t.set_tag_name(prefix + std::to_string(i));
            t.set_source_tag_id(100 + uint32_t(i));
            t.set_sample_size(5);
            spc->put(t);
        }
    }
};

// A connection with a 10-second timeout, optionally with a backup.
struct Conn {
    QDHANDLE h = nullptr;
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

inline std::string rawHex(const Request& r)
{
    return to_hex(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
}

inline std::string hexOf(const std::string& s) { return to_hex(hex_bytes(s)); }

inline Reply replyOf(const std::string& hex)
{
    std::vector<char> b = hex_bytes(hex);
    return Reply(Bytes(b.begin(), b.end()));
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
inline void expectNothingSent(const Node& node, const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        node.sim->clearLog();
        EXPECT_EQ(r.call(), r.expected) << r.name;
        EXPECT_TRUE(node.calls().empty()) << r.name;
    }
}

// A golden request: one call, one request of the command with these bytes.
struct Golden {
    const char* name;
    std::function<int32()> call;
    int32_t command;
    const char* hex;
};

inline void expectGolden(const Node& node, const std::vector<Golden>& rows)
{
    for (const Golden& g : rows) {
        node.sim->clearLog();
        g.call();
        std::vector<Request> sent = node.calls();
        ASSERT_EQ(sent.size(), 1u) << g.name;
        EXPECT_EQ(sent[0].command, g.command) << g.name;
        EXPECT_EQ(rawHex(sent[0]), hexOf(g.hex)) << g.name;
    }
}

}  // namespace pbtag

#endif
