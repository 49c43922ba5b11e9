// The data handler through qdTarnAPI against a simulated config centre and
// two simulated data nodes: an outage and its recovery, a node that answers
// too late while the other answers, nodes refusing saves for some of their
// tags, and logins reaching the config centre.
// ctest-label: sim
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Scribel.h"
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

// Nodes that refuse a save (whole, or all but its stored records) for the
// tags, or the record types, they do not take, with many records of those
// interleaved with records they take: every record of a tag a node takes
// arrives (the nodes' stores hold exactly the records sent), only the
// refused records are dropped, and the log names each refused tag once with
// its count and code, and no tag whose records all arrived.
struct Id {
    int node;
    uint32 local;
    uint8 recType;  // the type of the records sent for it
    bool operator==(const Id& o) const { return node == o.node && local == o.local && recType == o.recType; }
};
constexpr uint8 kI32 = QD3_TAG_TYPE_INT32;
constexpr uint8 kF64 = QD3_TAG_TYPE_FLOAT64;

struct RefusalCase {
    const char* what;
    bool refuseWhole;
    std::vector<Id> good;     // records of int32 tags, sent as int32
    std::vector<Id> refused;  // records the node refuses
    uint8 refusedTagType;     // 0: the refused ids' tags are not added; else their type
    int32 code;               // what the node answers for a refused record
    int perId;                // records of each id, interleaved over the ids
    bool beyondOnePass;       // too many refused tags to tell apart with one pass's saves
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << c.what;
}

std::vector<Id> Locals(int node, uint32 from, uint32 count)
{
    std::vector<Id> out;
    for (uint32 l = from; l < from + count; ++l)
        out.push_back(Id{node, l, kI32});
    return out;
}

const std::vector<Id> kGoodFour = {{0, 1, kI32}, {0, 2, kI32}, {1, 1, kI32}, {1, 2, kI32}};

const RefusalCase kRefusalCases[] = {
    {"TwoUnknownTagsOnEachNode", true, kGoodFour, {{0, 5, kI32}, {0, 6, kI32}, {1, 5, kI32}, {1, 6, kI32}}, 0,
     117001, 500, false},
    {"OneUnknownTagAmongFive", true, kGoodFour, {{0, 5, kI32}}, 0, 117001, 800, false},
    // Stored beside the refused ones, the int32 records must not be logged
    // as dropped.
    {"Float64TagsSentInt32Records", false, kGoodFour, {{0, 7, kI32}, {1, 7, kI32}}, kF64, 117006, 600, false},
    // A tag's records of its own type arrive beside its records of another
    // (which the node refuses without refusing the save whole).
    {"OtherTypeRecordsOfTakenTags", true, kGoodFour, {{0, 1, kF64}, {1, 2, kF64}}, 0, 117006, 500, false},
    {"MoreRefusedTagsThanOnePassTellsApart", true, Locals(0, 10, 120), Locals(0, 200, 120), 0, 117001, 2, true},
};

// An int32 record, or a float64 one of the same value.
std::string Entry(uint32 tag, uint32 sec, int32 value, uint8 type)
{
    if (type == kI32)
        return Int32Entry(tag, sec, value);
    std::string e;
    qdhtest::put(e, tag, 4);
    qdhtest::put(e, 20, 2);
    qdhtest::put(e, sec, 4);
    qdhtest::put(e, 0, 2);
    qdhtest::put(e, 192, 2);
    qdhtest::put(e, type, 4);
    const double x = value;
    char b[8];
    std::memcpy(b, &x, 8);
    return e + std::string(b, 8);
}

class DataHandlerRefusals : public DataHandlerSim, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DataHandlerRefusals, RecordsOfTakenTagsAllArriveAndEachRefusedTagIsLoggedOnce)
{
    const RefusalCase& c = GetParam();
    for (const Id& g : c.good)
        sim.store->addTag(g.local, kI32);
    for (const Id& r : c.refused) {
        if (c.refusedTagType != 0)
            sim.store->addTag(r.local, c.refusedTagType);
    }
    for (int node : {0, 1})
        sim.history[node]->refuseWholeSaveOnUnknownTag(c.refuseWhole);
    // The handler again, now writing its log where the test reads it.
    bench.Stop();
    TmpDir dir;
    const std::string cfg = dir / "ScribelClient.xml";
    std::ofstream(cfg) << "<ScribelClient level=\"info\"><File path=\"buffer.log\"/></ScribelClient>";
    ASSERT_EQ(0, scribel_init(cfg.c_str(), "Buffer"));
    handler = &bench.StartOn(sim.cc.port(), 50);

    // Good and refused ids alternate, and each id's records are spread over
    // the whole batch.
    std::vector<Id> ids;
    for (size_t i = 0; i < std::max(c.good.size(), c.refused.size()); ++i) {
        if (i < c.good.size())
            ids.push_back(c.good[i]);
        if (i < c.refused.size())
            ids.push_back(c.refused[i]);
    }
    // Times of their own per id (one call leaves out a tag's repeated times).
    auto secOf = [](size_t j, int k) { return int32(100000 + j * 1000 + size_t(k)); };
    std::vector<std::string> e;
    for (int k = 0; k < c.perId; ++k)
        for (size_t j = 0; j < ids.size(); ++j)
            e.push_back(Entry(sim.Tag(ids[j].node, ids[j].local), uint32(secOf(j, k)), int32(j * 10000 + k),
                              ids[j].recType));
    ASSERT_EQ(0, bench.Send(Batch(e)));

    auto stored = [&] {
        size_t n = 0;
        for (const Id& g : c.good)
            n += sim.history[g.node]->history(g.local).size();
        return n;
    };
    auto isGood = [&](const Id& id) { return std::find(c.good.begin(), c.good.end(), id) != c.good.end(); };
    ASSERT_TRUE(WaitFor([&] { return stored() + size_t(handler->Dropped()) >= e.size() && !bench.FileHasRecords(); },
                        std::chrono::seconds(60)))
        << "stored " << stored() << " dropped " << handler->Dropped();
    ASSERT_TRUE(bench.Empty());
    EXPECT_EQ(c.good.size() * size_t(c.perId), stored());
    EXPECT_EQ(int64(c.refused.size()) * c.perId, handler->Dropped());
    for (size_t j = 0; j < ids.size(); ++j) {
        const Id& id = ids[j];
        const auto h = sim.history[id.node]->history(id.local);
        if (!isGood(id)) {
            const bool sameTagGood = std::any_of(c.good.begin(), c.good.end(), [&](const Id& g) {
                return g.node == id.node && g.local == id.local;
            });
            EXPECT_TRUE(sameTagGood || h.empty()) << id.node << ":" << id.local;
            continue;
        }
        ASSERT_EQ(size_t(c.perId), h.size()) << id.node << ":" << id.local;
        for (size_t k = 0; k < h.size(); ++k) {
            EXPECT_EQ(secOf(j, int(k)), h[k].sec);
            int32 v = 0;
            ASSERT_EQ(4u, h[k].value.size());
            std::memcpy(&v, h[k].value.data(), 4);
            EXPECT_EQ(int32(j * 10000 + k), v);
        }
    }

    bench.Stop();
    scribel_finish();
    const std::string log = qdsvc::ReadFile(dir / "buffer.log");
    EXPECT_EQ(c.refused.size(), qdsvc::Count(log, "can never be delivered")) << log;
    for (const Id& id : ids) {
        const std::string tag = "of tag " + std::to_string(sim.Tag(id.node, id.local)) + " can never";
        const size_t lines = size_t(std::count_if(c.refused.begin(), c.refused.end(), [&](const Id& r) {
            return r.node == id.node && r.local == id.local;
        }));
        ASSERT_EQ(lines, qdsvc::Count(log, tag)) << tag << "\n" << log;
        if (lines == 0)
            continue;
        const size_t at = log.find(tag);
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(std::string::npos, line.find("(code " + std::to_string(c.code) + "): " +
                                               std::to_string(c.perId) + " dropped"))
            << line;
    }
    // Tags not told apart within one pass's saves were kept and sent again.
    EXPECT_EQ(c.beyondOnePass, log.find("not told apart") != std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataHandlerRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.what); });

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
