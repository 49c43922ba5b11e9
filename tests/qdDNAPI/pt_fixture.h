// A simulated data node with its point-tag store and a client connection,
// for the point-tag and tag-search tests.
#ifndef QD_TESTS_QDDNAPI_PT_FIXTURE_H
#define QD_TESTS_QDDNAPI_PT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "admin_test_util.h"
#include "hex.h"
#include "qdAPI.h"
#include "sim/sim_bytes.h"
#include "sim/sim_dn_points.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

struct PtNode {
    std::unique_ptr<qdsim::SimServer> sim;
    std::shared_ptr<qdsim::DnStore> types;
    std::shared_ptr<qdsim::DnPoints> points;
    explicit PtNode(const std::string& ip = "127.0.0.1")
        : sim(qdsim::SimServer::dataNode(ip)), types(std::make_shared<qdsim::DnStore>()),
          points(std::make_shared<qdsim::DnPoints>(types))
    {
        types->install(*sim);
        points->install(*sim);
    }
    // Requests other than the connection's own redundancy traffic.
    std::vector<qdsim::Request> calls() const { return admintest::adminCalls(*sim); }
};

using PtConn = admintest::RecordConn;

// One node and one connection.
class PtTest : public ::testing::Test {
protected:
    PtTest() : conn(node) {}
    QDHANDLE h() const { return conn.h; }
    qdsim::SimServer& sim() { return *node.sim; }

    // The raw bytes of the n-th logged request of a command, as hex.
    std::string sentHex(int32_t command, size_t n = 0) const
    {
        auto reqs = node.sim->requests(command);
        if (n >= reqs.size())
            return "(not sent)";
        const qdsim::Bytes& raw = reqs[n].raw;
        return to_hex(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
    static std::string hex(const std::string& s) { return admintest::hexOf(s); }
    static qdsim::Reply replyHex(const std::string& s) { return admintest::replyOf(s); }

    PtNode node;
    PtConn conn;
};

inline TagProp tagProp(const std::string& name, uint8 type)
{
    TagProp t;
    memset(&t, 0, sizeof t);
    memcpy(t.szTagName, name.data(), name.size() < sizeof t.szTagName ? name.size() : sizeof t.szTagName);
    t.nTagType = type;
    return t;
}

inline QueryTagPropItem cond(uint8 prop, uint8 rel, const std::string& value)
{
    QueryTagPropItem it;
    memset(&it, 0, sizeof it);
    it.nPropItemID = prop;
    it.nRelation = rel;
    memcpy(it.szValue, value.data(), value.size() < sizeof it.szValue ? value.size() : sizeof it.szValue);
    return it;
}

#endif
