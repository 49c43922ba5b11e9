// The config centre's security store on its own: what it keeps of the
// requests it decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_config_centre.h"
#include "sim/sim_test_client.h"

namespace {

TEST(SimCcSecurity, DecodedRequestsKeepOnlyTheNewestWithALimit)
{
    qdsim::SimConfigCentre cc;
    cc.security().setDecodedLimit(2);
    qdsim::TestClient c(cc);
    for (const char* name : {"g1", "g2", "g3"}) {
        proto::SecGroup g;
        g.set_name(name);
        c.exchange(qdsim::ccFrame(qdsim::kCcCmdAddGroup, 5, qdsim::SimConfigCentre::bodyBytes(g)));
    }
    std::vector<std::string> names;
    for (const qdsim::SecDecoded& d : cc.security().decoded())
        names.push_back(d.fields.at(0));
    EXPECT_EQ(names, (std::vector<std::string>{"g2", "g3"}));
    EXPECT_EQ(cc.security().groups().size(), 3u);
}

}  // namespace
