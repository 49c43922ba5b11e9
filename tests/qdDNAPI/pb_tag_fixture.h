// A simulated data node with calculated-tag and SPC-tag stores, and the
// helpers the tests of both families share.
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
#include "admin_test_util.h"
#include "qdAPI.h"
#include "sim/sim_dn_calc.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace pbtag {

using namespace qdsim;
using namespace admintest;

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
    std::vector<Request> calls() const { return adminCalls(*sim); }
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
