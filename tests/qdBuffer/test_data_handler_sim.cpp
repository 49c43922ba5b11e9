// The data handler through qdTarnAPI against a simulated config centre and
// two simulated data nodes: an outage and its recovery, a node that answers
// too late while the other answers, and logins reaching the config centre.
// ctest-label: sim
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TarnAPI.h"
#include "handler_fixture.h"
#include "sim_install.h"

using qdhtest::Batch;
using qdhtest::HandlerBench;
using qdhtest::Int32Entry;
using qdhtest::WaitFor;
using qdsimtest::Got;
using qdsimtest::SimInstall;

namespace {

// n records of one node's tag, times from sec on, values from v on.
std::string NodeBatch(const SimInstall& sim, int node, uint32 local, int32 sec, int32 v, int n,
                      std::vector<Got>* want)
{
    std::vector<std::string> e;
    for (int i = 0; i < n; ++i) {
        e.push_back(Int32Entry(sim.Tag(node, local), uint32(sec + i), v + i));
        want->push_back(Got{node, local, sec + i, v + i});
    }
    return Batch(e);
}

std::vector<Got> Only(const std::vector<Got>& all, uint32 local)
{
    std::vector<Got> out;
    for (const Got& g : all)
        if (g.local == local)
            out.push_back(g);
    return out;
}

// A handler on the qdTarnAPI link to the simulated installation.
class DataHandlerSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, bench.status());
        handler = &bench.StartOn(sim.cc.port(), 50);
    }
    SimInstall sim;
    HandlerBench bench;
    CDataHandler* handler = nullptr;
};

TEST_F(DataHandlerSim, OutageParksThenDrainsInOrder)
{
    std::vector<Got> want;
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 1, 1, 1000, 0, 5, &want)));
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(1).size() >= 5; }));

    sim.dn[1]->down();
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 1, 1, 1005, 5, 5, &want)));
    ASSERT_TRUE(WaitFor([&] { return bench.FileHasRecords(); }));
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 1, 2, 2000, 100, 5, &want)));
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 1, 1, 1010, 10, 5, &want)));
    ASSERT_TRUE(bench.Drained());

    sim.dn[1]->up();
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(1).size() >= want.size(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] { return !bench.FileHasRecords(); }));
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 1, 2, 2005, 105, 5, &want)));
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(1).size() >= want.size(); }));
    EXPECT_EQ(want.size(), sim.ReceivedBy(1).size());
    // Each tag's records arrive in the order they were sent.
    for (uint32 local : {1u, 2u})
        EXPECT_EQ(Only(want, local), sim.ReceivedBy(1, local)) << local;
}

// Node B answers too late, node A at once: only B's records are kept, and
// they arrive later; A's arrive once.
TEST_F(DataHandlerSim, LateNodeGetsItsRecordsLater)
{
    std::vector<Got> first;
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 0, 1, 3000, 0, 2, &first)));
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(0).size() >= 2; }));

    sim.dn[1]->delayReplies(qdsim::kDnCmdSaveDisorder, std::chrono::milliseconds(2500), 1);
    std::vector<Got> a, b;
    std::vector<std::string> e;
    for (int i = 0; i < 4; ++i) {
        e.push_back(Int32Entry(sim.Tag(0, 2), uint32(4000 + i), i));
        a.push_back(Got{0, 2, 4000 + i, i});
        e.push_back(Int32Entry(sim.Tag(1, 2), uint32(5000 + i), 50 + i));
        b.push_back(Got{1, 2, 5000 + i, 50 + i});
    }
    ASSERT_EQ(0, bench.Send(Batch(e)));
    // B took the late request in too: it sees its records at least twice.
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(1).size() >= 8; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] { return !bench.FileHasRecords(); }));
    std::vector<Got> wantA = first;
    wantA.insert(wantA.end(), a.begin(), a.end());
    EXPECT_EQ(wantA, sim.ReceivedBy(0));
    std::vector<Got> wantB = b;
    wantB.insert(wantB.end(), b.begin(), b.end());
    EXPECT_EQ(wantB, sim.ReceivedBy(1));
}

// A parked batch for both nodes while one of them answers after the send
// time-out: the other node gets its records once (counted from its request
// log), not with every retry of the late node's, nor after a restart of the
// handler in between (the file keeps only the records still to deliver).
TEST_F(DataHandlerSim, PartlyDeliveredFileBatchSendsOnlyItsFailedRecordsAgain)
{
    bench.Stop();
    std::vector<Got> a, b;
    std::vector<std::string> e;
    for (int i = 0; i < 10; ++i) {
        e.push_back(Int32Entry(sim.Tag(0, 3), uint32(6000 + i), i));
        a.push_back(Got{0, 3, 6000 + i, i});
        e.push_back(Int32Entry(sim.Tag(1, 3), uint32(7000 + i), 70 + i));
        b.push_back(Got{1, 3, 7000 + i, 70 + i});
    }
    SrvHandle srv = nullptr;
    ASSERT_EQ(0, bench.file().SaveSrvInfo(0x7F000001, sim.cc.port(), &srv));
    const std::string batch = Batch(e);
    ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(batch.data()), int32(batch.size())));
    // Three saves answered after the 1 s time-out.
    sim.dn[1]->delayReplies(qdsim::kDnCmdSaveDisorder, std::chrono::milliseconds(1500), 3);
    handler = &bench.StartOn(sim.cc.port(), 50);
    ASSERT_TRUE(WaitFor([&] { return sim.dn[1]->requestCount(qdsim::kDnCmdSaveDisorder) >= 2; },
                        std::chrono::seconds(30)));
    bench.Stop();
    handler = &bench.StartOn(sim.cc.port(), 50);
    ASSERT_TRUE(WaitFor([&] { return sim.dn[1]->requestCount(qdsim::kDnCmdSaveDisorder) >= 4; },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] { return !bench.FileHasRecords(); }, std::chrono::seconds(30)));
    EXPECT_EQ(a, sim.ReceivedBy(0));
    // The late node took in each of its saves: once per try, in order.
    const std::vector<Got> gotB = sim.ReceivedBy(1);
    ASSERT_EQ(0u, gotB.size() % b.size());
    for (size_t at = 0; at < gotB.size(); at += b.size())
        EXPECT_EQ(b, std::vector<Got>(gotB.begin() + long(at), gotB.begin() + long(at + b.size())));
}

// Nodes that refuse a whole save when one of its records names an unknown
// tag: the other records of the batch are stored, only that record is
// dropped.
TEST_F(DataHandlerSim, WholeRefusalCostsOnlyTheRefusedRecord)
{
    for (int node : {0, 1})
        sim.history[node]->refuseWholeSaveOnUnknownTag(true);
    std::vector<std::string> e;
    for (int i = 0; i < 12; ++i) {
        e.push_back(Int32Entry(sim.Tag(0, uint32(1 + i % 4)), uint32(8000 + i), i));
        if (i == 7)
            e.push_back(Int32Entry(sim.Tag(0, 9), 8100, 99));  // no such tag
        e.push_back(Int32Entry(sim.Tag(1, uint32(1 + i % 4)), uint32(9000 + i), 100 + i));
    }
    ASSERT_EQ(0, bench.Send(Batch(e)));
    auto stored = [&](int node) {
        size_t n = 0;
        for (uint32 local : {1u, 2u, 3u, 4u})
            n += sim.history[node]->history(local).size();
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return stored(0) >= 12 && stored(1) >= 12 && handler->Dropped() >= 1; },
                        std::chrono::seconds(20)))
        << stored(0) << " " << stored(1) << " dropped " << handler->Dropped();
    ASSERT_TRUE(bench.Empty());
    EXPECT_EQ(1, handler->Dropped());
    for (int node : {0, 1}) {
        for (uint32 local : {1u, 2u, 3u, 4u}) {
            const auto h = sim.history[node]->history(local);
            ASSERT_EQ(3u, h.size()) << node << " " << local;
            for (size_t k = 0; k < h.size(); ++k)
                EXPECT_EQ(int32((node == 0 ? 8000 : 9000) + int(local) - 1 + 4 * int(k)), h[k].sec);
        }
    }
}

// A pair given after the connect reaches the config centre (a password of
// 63 characters, the most the config centre's rule takes, whole).
TEST_F(DataHandlerSim, LoginAfterConnectReachesTheConfigCentre)
{
    const std::string pw = "Pw1" + std::string(60, 'w');
    sim.cc.addUser("late", pw);
    CDataHandler& h = *handler;
    ASSERT_TRUE(WaitFor([&] { return h.Passes() > 0; }));
    EXPECT_EQ(0u, sim.cc.server().requestCount(qdsim::kCcCmdLogin));
    ASSERT_EQ(0, h.SetUserPassWord("late", pw.c_str()));
    ASSERT_TRUE(sim.cc.server().waitForRequests(1, qdsim::kCcCmdLogin));
    const auto logins = sim.cc.server().requests(qdsim::kCcCmdLogin);
    const std::string body(logins.front().body.begin(), logins.front().body.end());
    EXPECT_NE(std::string::npos, body.find("late"));
    EXPECT_NE(std::string::npos, body.find(pw));
}

// One record's node is not in the catalogue, another's node is down: the
// first is dropped alone (and counted), the node that answers gets its
// record at once, and the record kept for the node that is down (placed
// first in the batch) follows once it is back.
TEST_F(DataHandlerSim, UnknownNodeCostsOnlyItsRecord)
{
    const uint32 unknown = (100u << 25) | 1;
    std::vector<Got> first;
    ASSERT_EQ(0, bench.Send(NodeBatch(sim, 0, 1, 100, 0, 1, &first)));
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(0).size() >= 1; }));
    sim.dn[1]->down();
    ASSERT_EQ(0, bench.Send(Batch({Int32Entry(sim.Tag(1, 2), 200, 7), Int32Entry(sim.Tag(0, 2), 300, 8),
                                   Int32Entry(unknown, 400, 9)})));
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(0, 2).size() >= 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(std::vector<Got>{(Got{0, 2, 300, 8})}, sim.ReceivedBy(0, 2));
    ASSERT_TRUE(WaitFor([&] { return handler->Dropped() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return bench.FileHasRecords(); }));
    sim.dn[1]->up();
    ASSERT_TRUE(WaitFor([&] { return sim.ReceivedBy(1, 2).size() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(std::vector<Got>{(Got{1, 2, 200, 7})}, sim.ReceivedBy(1, 2));
    EXPECT_EQ(1, handler->Dropped());
}

}  // namespace
