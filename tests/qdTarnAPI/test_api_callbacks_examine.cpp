// The check workers register the stored subscriptions again: on a new
// connection while its flags are false, and all of them after a
// reconnection (with the stored forwarding configuration).
// ctest-label: sim
// ctest-label: tsan
#include <cstring>

#include "cb_fixture.h"
#include "sim/sim_dn_registrations.h"

using namespace cbtest;

namespace {

using Clock = std::chrono::steady_clock;

void NoSn(uint32, const QD3Record*) {}
void Keep(uint32 id, const QD3Record* r)
{
    std::lock_guard<std::mutex> lock(Got().mtx);
    Got().sn.emplace_back(id, r->value.fFloat32);
}
void NoSpc(QD3_AM_CHANGE, const QD3SpcRecord*) {}

class CbExamine : public CbNodes {
protected:
    void SetUp() override
    {
        CbNodes::SetUp();
        AddCbNode(2);
        AddCbNode(3);
        // The passes test each connection with this time-out: on a loaded
        // machine 2 s can pass without a reply, and the pass that drops the
        // connection registers once more than these tests count.
        QD3Connection c = cctest::Conn("127.0.0.1", host_->port(), "", 0, 10);
        ASSERT_EQ(nt3_connect(&c), 0);
        Mgr().SetCheck(1);
    }
    // Requests of a command a node read at or after t.
    std::vector<qdsim::Request> After(uint32 node, int32 cmd, Clock::time_point t)
    {
        std::vector<qdsim::Request> out;
        for (const qdsim::Request& r : Server(node).requests(cmd))
            if (r.at >= t)
                out.push_back(r);
        return out;
    }
    // Waits until the node's worker completed n more passes.
    bool Passes(uint32 node, uint64_t n)
    {
        qd3::api::BindQdapi* w = dnmgr::WorkerOf(node);
        if (w == nullptr)
            return false;
        const uint64_t start = w->passes.load();
        return WaitFor([&] { return w->passes.load() >= start + n; });
    }
    // A fresh connection object for the node (all flags false).
    Clock::time_point Renew(uint32 node)
    {
        Mgr().EraseQdapi(node);
        const Clock::time_point t = Clock::now();
        EXPECT_NE(Mgr().FindQdapi(node), nullptr);
        return t;
    }
};

TEST_F(CbExamine, RestartedNodeGetsEverythingAgain)
{
    Mgr().SetUsrPwd("operator", "Secret1");
    ASSERT_EQ(am3_register_alarm_record_info(nullptr), 0);
    ASSERT_EQ(spc3_register_alarm_record_info(NoSpc), 0);
    std::vector<uint32> sn = {TagID(2, 3), TagID(3, 4), TagID(2, 1)};
    ASSERT_EQ(sn3_register_callback(3, sn.data(), NoSn), 0);
    uint32 vc = TagID(2, 5);
    ASSERT_EQ(sn3_register_value_change_callback(1, &vc, NoSn), 0);
    QDRegInfo rest = {TagID(2, 6), 1};
    ASSERT_EQ(sn3_register_rest(1, &rest), 0);
    ASSERT_TRUE(Passes(2, 1));  // the first good pass has registered

    for (bool stored : {false, true}) {
        if (stored) {
            QDRestCfg cfg;
            std::memset(&cfg, 0, sizeof(cfg));
            std::strcpy(cfg.szHostIP, "127.0.0.1");
            std::strcpy(cfg.szUser, "never stored");
            Mgr().InsertRestCfg(cfg);
        }
        Server(2).down();
        const Clock::time_point t = Clock::now();
        Server(2).up();
        ASSERT_TRUE(WaitFor([&] { return !After(2, kRestReg, t).empty(); })) << stored;
        EXPECT_GE(After(2, dnmgr::kLogin, t).size(), 1u);
        EXPECT_EQ(After(2, kRestCfg, t).size(), stored ? 1u : 0u);
        EXPECT_EQ(After(2, kAmReg, t).size(), 1u);
        EXPECT_EQ(After(2, kSpcReg, t).size(), 1u);
        ASSERT_EQ(After(2, kSnReg, t).size(), 1u);
        EXPECT_EQ(RegIDs(After(2, kSnReg, t)[0]), (std::vector<uint32>{1, 3}));
        ASSERT_EQ(After(2, kVcReg, t).size(), 1u);
        EXPECT_EQ(RegIDs(After(2, kVcReg, t)[0]), (std::vector<uint32>{5}));
    }
    // Node 3 was never broken: its first pass registered its own ids once.
    std::vector<qdsim::Request> three = Server(3).requests(kSnReg);
    ASSERT_GE(three.size(), 1u);
    for (const qdsim::Request& r : three)
        EXPECT_EQ(RegIDs(r), (std::vector<uint32>{4}));
    EXPECT_EQ(Server(3).requestCount(kVcReg), 0u);
    EXPECT_EQ(Server(3).requestCount(kRestCfg), 0u);
}

TEST_F(CbExamine, RefusedAlarmRegistrationIsRepeated)
{
    ASSERT_EQ(am3_register_alarm_record_info(nullptr), 0);
    ASSERT_EQ(spc3_register_alarm_record_info(NoSpc), 0);
    Server(2).injectResult(kAmReg, 119999, 1);
    const Clock::time_point t = Renew(2);
    ASSERT_TRUE(Passes(2, 3));
    EXPECT_EQ(After(2, kAmReg, t).size(), 2u);
    EXPECT_EQ(After(2, kSpcReg, t).size(), 1u);
}

// Either kind refused once, the other accepted in the same pass (sent
// after it, or before): the next pass sends both again, then none.
TEST_F(CbExamine, FailedSnapshotKindRepeatsBoth)
{
    uint32 sn = TagID(2, 1);
    ASSERT_EQ(sn3_register_callback(1, &sn, NoSn), 0);
    uint32 vc = TagID(2, 2);
    ASSERT_EQ(sn3_register_value_change_callback(1, &vc, NoSn), 0);
    for (int32 refused : {kVcReg, kSnReg}) {
        SCOPED_TRACE(refused);
        Server(2).injectResult(refused, 119999, 1);
        const Clock::time_point t = Renew(2);
        ASSERT_TRUE(Passes(2, 3));
        EXPECT_EQ(After(2, kSnReg, t).size(), 2u);
        EXPECT_EQ(After(2, kVcReg, t).size(), 2u);
        EXPECT_EQ(After(2, kAmReg, t).size(), 0u);  // nothing registered
    }
}

// A caller's registration refused while a pass is under way (the pass read
// the registries before the caller added its tag): the pass that then
// holds does not mark the node's registrations made, and a later pass
// sends the tag.
TEST_F(CbExamine, ACallRefusedDuringAPassIsRepeated)
{
    uint32 sn = TagID(2, 1);
    ASSERT_EQ(sn3_register_callback(1, &sn, Keep), 0);
    uint32 vc = TagID(2, 5);
    ASSERT_EQ(sn3_register_value_change_callback(1, &vc, Keep), 0);
    // A refused call clears the flag: the next pass registers again, its
    // replies late enough for a call to be refused before it ends.
    Server(2).injectResult(kSnReg, qdsim::kDnErrTagNotFound, 1);
    uint32 before = TagID(2, 3);
    ASSERT_EQ(sn3_register_callback(1, &before, Keep), qdsim::kDnErrTagNotFound);
    const Clock::time_point t = Clock::now();
    Server(2).delayReplies(kSnReg, std::chrono::milliseconds(1500), 1);
    Server(2).delayReplies(kVcReg, std::chrono::milliseconds(1500), 1);
    ASSERT_TRUE(WaitFor([&] { return !After(2, kSnReg, t).empty(); }));
    Server(2).injectResult(kSnReg, qdsim::kDnErrTagNotFound, 1);
    uint32 during = TagID(2, 4);
    EXPECT_EQ(sn3_register_callback(1, &during, Keep), qdsim::kDnErrTagNotFound);
    EXPECT_TRUE(WaitFor([&] { return History(2).snapshotSubscribers(Server(2), 4) == 1; }));
    EXPECT_EQ(History(2).snapshotSubscribers(Server(2), 3), 1u);
}

TEST_F(CbExamine, RegistrationsThatDidNotReachTheirNodeAreReportedAndRepeated)
{
    // A batch with a tag of a node the catalogue does not list: the good
    // tag is still sent.
    uint32 mixed[] = {TagID(2, 1), TagID(9, 1)};
    EXPECT_EQ(sn3_register_callback(2, mixed, Keep), 117826);  // no such node
    EXPECT_EQ(History(2).snapshotSubscribers(Server(2), 1), 1u);

    // A node whose registrations are accepted (its flag set by a pass),
    // then refuses the next two of each kind: each call says so, and the
    // passes repeat them until the node accepts.
    uint32 first = TagID(3, 2);
    ASSERT_EQ(sn3_register_callback(1, &first, Keep), 0);
    auto flagged = [] {
        auto obj = dnmgr::Registered(3);
        return obj && obj->sn_callback.load();
    };
    ASSERT_TRUE(WaitFor(flagged));
    qdsim::refuseRegistrations(Server(3), 2);
    const Clock::time_point t = Clock::now();
    uint32 refused = TagID(3, 1);
    EXPECT_EQ(sn3_register_callback(1, &refused, Keep), qdsim::kDnErrTagNotFound);
    uint32 changes = TagID(3, 3);
    EXPECT_EQ(sn3_register_value_change_callback(1, &changes, Keep), qdsim::kDnErrTagNotFound);
    QDRegInfo rest = {TagID(3, 4), 1};
    EXPECT_EQ(sn3_register_rest(1, &rest), qdsim::kDnErrTagNotFound);
    // Set again by the pass whose last registration (REST) holds; the two
    // kinds it sends before were refused no more often.
    ASSERT_TRUE(WaitFor(flagged));
    EXPECT_EQ(History(3).snapshotSubscribers(Server(3), 1), 1u);
    EXPECT_GE(After(3, kVcReg, t).size(), 3u);
    ASSERT_GE(After(3, kRestReg, t).size(), 3u);
    EXPECT_EQ(History(3).restPairs(After(3, kRestReg, t).back().conn), 1u);

    EXPECT_EQ(History(2).savePushed(Server(2), 1, 10, 2.5), 1);
    EXPECT_EQ(History(3).savePushed(Server(3), 1, 10, 3.5), 1);
    History(3).savePushed(Server(3), 3, 10, 4.5);  // a value change only
    ASSERT_TRUE(WaitFor([] { return Got().size() >= 3; }));
    std::vector<std::pair<uint32, float>> got = Got().Sn();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<uint32, float>>{
                       {TagID(2, 1), 2.5f}, {TagID(3, 1), 3.5f}, {TagID(3, 3), 4.5f}}));
}

}  // namespace
