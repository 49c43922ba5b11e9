// Snapshot saves and reads across several simulated data nodes: the order of
// the nodes, the per-record codes at the caller's positions and the ends of
// a call that cannot reach a node.
// ctest-label: sim
#include <functional>

#include "sn_fixture.h"

using namespace sntest;
using qd3::api::Impl;

namespace {

const int32 kUnknownTag = qdsim::kDnErrTagNotFound;

// One row of the save table: the setting, the ids, what the call returns
// and the codes it leaves at each position.
struct SaveRow {
    const char* name;
    Impl::SN_DATA_ORDER mode;
    std::function<void(class SaveTable&)> setup;
    std::vector<uint32> ids;
    int32 result;
    std::vector<int32> codes;
    // (node, local id, saved?) checks after the call
    std::vector<std::tuple<uint32, uint32, bool>> saved;
};

void PrintTo(const SaveRow& row, std::ostream* os)
{
    *os << row.name;
}

class SaveTable : public SnNodes, public ::testing::WithParamInterface<SaveRow> {
public:
    void RemoveAfterPreprocess(uint32 node)
    {
        Api().preprocessed_for_test = [this, node](const std::vector<uint32>&) {
            host_->removeDataNode(node);
            dnmgr::Mgr().EraseQdapi(node);
        };
    }
    qdsim::SimServer& Srv(uint32 node) { return Server(node); }
};

TEST_P(SaveTable, PerRecordCodesAtTheCallersPositions)
{
    const SaveRow& row = GetParam();
    AddDataNode(2);
    AddDataNode(5);
    ConnectHost();
    row.setup(*this);
    std::vector<QD3Record> recs;
    for (size_t i = 0; i < row.ids.size(); ++i)
        recs.push_back(Float(1000 + static_cast<int32>(i), 10.0f + static_cast<float>(i)));
    std::vector<int32> codes(row.ids.size(), -7);
    const int32 rc = Api().sn_deal_save_tags_snapshots(row.mode, static_cast<int32>(row.ids.size()), row.ids.data(),
                                                       recs.data(), codes.data());
    EXPECT_EQ(rc, row.result);
    EXPECT_EQ(codes, row.codes);
    for (const auto& s : row.saved)
        EXPECT_EQ(Snapshot(std::get<0>(s), std::get<1>(s)) >= 0, std::get<2>(s))
            << "node " << std::get<0>(s) << " tag " << std::get<1>(s);
}

const Impl::SN_DATA_ORDER kWait = Impl::SN_DATA_ORDER_YES;
const Impl::SN_DATA_ORDER kDisorder = Impl::SN_DATA_ORDER_NO;
void Nothing(SaveTable&) {}
void CallerTypes(SaveTable&) { Api().globalvar.qdapi_mode = 1; }

INSTANTIATE_TEST_SUITE_P(
    Engine, SaveTable,
    ::testing::Values(
        SaveRow{"AllAccepted", kWait, Nothing, {TagID(2, 1), TagID(5, 1), TagID(2, 2)}, 0, {0, 0, 0},
                {{2, 1, true}, {5, 1, true}, {2, 2, true}}},
        SaveRow{"AllAcceptedDisorder", kDisorder, Nothing, {TagID(5, 1), TagID(2, 1)}, 0, {0, 0},
                {{2, 1, true}, {5, 1, true}}},
        SaveRow{"OneRefused", kWait, CallerTypes, {TagID(2, 1), TagID(2, 9), TagID(5, 1)}, 119609,
                {0, kUnknownTag, 0}, {{2, 1, true}, {5, 1, true}}},
        SaveRow{"AllRefusedAlike", kWait, CallerTypes, {TagID(2, 9), TagID(5, 9)}, kUnknownTag,
                {kUnknownTag, kUnknownTag}, {}},
        // No node 0 in the catalogue: tag id 0 and a local id 0 reach no
        // node, the others are saved.
        SaveRow{"LocalIDZeroNotRouted", kDisorder, Nothing, {TagID(2, 1), 0, TagID(5, 1), TagID(5, 0)}, 119609,
                {0, 119512, 0, 119512}, {{2, 1, true}, {5, 1, true}}},
        SaveRow{"OnlyTagIDZero", kWait, Nothing, {0, 0}, 119512, {119512, 119512}, {}},
        SaveRow{"NodeNotConnected", kWait, [](SaveTable& t) { t.Srv(5).down(); },
                {TagID(2, 1), TagID(5, 1)}, 119609, {0, 119632}, {{2, 1, true}}},
        SaveRow{"DisorderAnswered119609", kDisorder,
                [](SaveTable& t) { t.Srv(5).scriptReplies(qdsim::kDnCmdSaveDisorder, {qdsim::Scripted::result(119609)}); },
                {TagID(2, 1), TagID(5, 1), TagID(5, 2)}, 119609, {0, 119609, 119609}, {{2, 1, true}}},
        SaveRow{"ObjectGoneAfterPreprocessing", kDisorder, [](SaveTable& t) { t.RemoveAfterPreprocess(5); },
                {TagID(5, 1), TagID(2, 1), TagID(5, 2)}, 117826, {117826, 0, 117826},
                {{2, 1, true}, {5, 1, false}}}),
    [](const ::testing::TestParamInfo<SaveRow>& info) { return std::string(info.param.name); });

class Snapshots : public SnNodes {};

TEST_F(Snapshots, NodesInFirstAppearanceThenAscendingOneRequestEach)
{
    AddDataNode(2);
    AddDataNode(5);
    ConnectHost();
    std::vector<uint32> asked;
    Api().preprocessed_for_test = [&](const std::vector<uint32>& nodes) { asked = nodes; };
    const std::vector<uint32> ids = {TagID(5, 1), TagID(2, 2), TagID(5, 3)};
    std::vector<QD3Record> recs = {Float(1000, 1), Float(1000, 2), Float(1000, 3)};
    std::vector<int32> codes(3, -1);
    ASSERT_EQ(sn3_save_snapshots(3, ids.data(), recs.data(), codes.data()), 0);
    EXPECT_EQ(asked, (std::vector<uint32>{5, 2}));
    const auto at2 = Server(2).requests(qdsim::kDnCmdSaveSnapshots);
    const auto at5 = Server(5).requests(qdsim::kDnCmdSaveSnapshots);
    ASSERT_EQ(at2.size(), 1u);
    ASSERT_EQ(at5.size(), 1u);
    EXPECT_LT(at2[0].seq, at5[0].seq);
    EXPECT_EQ(SavedIDs(at5[0]), (std::vector<uint32>{1, 3}));
    EXPECT_EQ(Snapshot(5, 3), 3.0f);
}

// The node's code is the call's and every record's: none was saved.
TEST_F(Snapshots, OneTagSaveFailureMarksEveryRecord)
{
    AddDataNode(5);
    ConnectHost();
    Server(5).injectResult(qdsim::kDnCmdSaveDisorder, 117555);
    std::vector<QD3Record> recs = {Float(1000, 1), Float(1001, 2)};
    std::vector<int32> codes(2, -1);
    EXPECT_EQ(sn3_save_disorder_snapshots(2, TagID(5, 1), recs.data(), codes.data()), 117555);
    EXPECT_EQ(codes, (std::vector<int32>{117555, 117555}));
    EXPECT_EQ(sn3_save_disorder_snapshots(2, TagID(5, 1), recs.data(), codes.data()), 0);
    EXPECT_EQ(codes, (std::vector<int32>{0, 0}));
    EXPECT_EQ(Snapshot(5, 1), 2.0f);
    // A node missing from the catalogue: the lookup's code, in every slot.
    EXPECT_EQ(sn3_save_disorder_snapshots(2, TagID(9, 1), recs.data(), codes.data()), qdsim::kCcNotFound);
    EXPECT_EQ(codes, (std::vector<int32>{qdsim::kCcNotFound, qdsim::kCcNotFound}));
}

TEST_F(Snapshots, QueryFillsWhatWasReadAndLeavesTheRest)
{
    AddDataNode(2);
    AddDataNode(5);
    ConnectHost();
    const std::vector<uint32> saveIDs = {TagID(2, 1), TagID(5, 1)};
    std::vector<QD3Record> saved = {Float(1000, 21), Float(1000, 51)};
    std::vector<int32> codes(2, -1);
    ASSERT_EQ(sn3_save_snapshots(2, saveIDs.data(), saved.data(), codes.data()), 0);

    // Unknown first tag: its own code; an id with local part 0: 119512 and
    // its record untouched.
    const std::vector<uint32> ids = {TagID(2, 9), TagID(2, 1), TagID(5, 0), TagID(5, 1)};
    std::vector<QD3Record> recs(4, Float(7, -1));
    codes.assign(4, -1);
    EXPECT_EQ(sn3_query_snapshots(4, ids.data(), recs.data(), codes.data()), 119610);
    EXPECT_NE(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 119512);
    EXPECT_EQ(codes[3], 0);
    EXPECT_EQ(recs[0].nSec, 7);
    EXPECT_EQ(recs[1].value.fFloat32, 21.0f);
    EXPECT_EQ(recs[1].nSec, 1000);
    EXPECT_EQ(recs[2].nSec, 7);
    EXPECT_EQ(recs[2].value.fFloat32, -1.0f);
    EXPECT_EQ(recs[3].value.fFloat32, 51.0f);

    QD3Record one = Float(0, 0);
    EXPECT_EQ(sn3_query_snapshot(TagID(5, 1), &one), 0);
    EXPECT_EQ(one.value.fFloat32, 51.0f);
    EXPECT_NE(sn3_query_snapshot(TagID(5, 4), &one), 0);  // no value yet: the record's own code
}

// A node missing from the catalogue stops the batch before any node is
// asked: the lookup's code is the call's and that of every item naming a
// tag, none of which reads as done; an id naming none keeps 119512.
TEST_F(Snapshots, NodeMissingFromTheCatalogueFailsEveryItem)
{
    AddDataNode(2);
    ConnectHost();
    const std::vector<uint32> ids = {TagID(2, 1), 0, TagID(5, 1)};
    const int32 kLookup = qdsim::kCcNotFound;
    using Call = std::function<int32(std::vector<QD3Record>&, int32*)>;
    const struct {
        const char* name;
        Call call;
    } calls[] = {
        {"save", [&](std::vector<QD3Record>& r, int32* c) { return sn3_save_snapshots(3, ids.data(), r.data(), c); }},
        {"save disorder",
         [&](std::vector<QD3Record>& r, int32* c) { return sn3_save_tags_disorder_snapshots(3, ids.data(), r.data(), c); }},
        {"save nowait",
         [&](std::vector<QD3Record>& r, int32* c) { return sn3_save_snapshots_nowait(3, ids.data(), r.data(), c); }},
        {"query", [&](std::vector<QD3Record>& r, int32* c) { return sn3_query_snapshots(3, ids.data(), r.data(), c); }},
        {"interp of tags",
         [&](std::vector<QD3Record>& r, int32* c) {
             return ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, 3, ids.data(), r.data(), c);
         }},
    };
    for (const auto& c : calls) {
        std::vector<QD3Record> recs(3, Float(1000, 1));
        std::vector<int32> codes(3, 0);
        EXPECT_EQ(c.call(recs, codes.data()), kLookup) << c.name;
        EXPECT_EQ(codes, (std::vector<int32>{kLookup, 119512, kLookup})) << c.name;
    }
    EXPECT_EQ(Server(2).requests().size(), 0u);
    EXPECT_LT(Snapshot(2, 1), 0.0f);

    // One tag's interpolated records: every record.
    std::vector<QD3Record> recs(2, Float(1000, 1));
    std::vector<int32> codes(2, 0);
    EXPECT_EQ(ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, TagID(5, 1), 2, recs.data(),
                                               codes.data()),
              kLookup);
    EXPECT_EQ(codes, (std::vector<int32>{kLookup, kLookup}));
    // Nor when the node fails the whole read.
    Server(2).down();
    codes.assign(2, 0);
    const int32 rc = ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, TagID(2, 1), 2, recs.data(),
                                                      codes.data());
    EXPECT_NE(rc, 0);
    EXPECT_EQ(codes, (std::vector<int32>{rc, rc}));
}

// Tag id 0 names no tag and no node: its item fails alone.
TEST_F(Snapshots, TagIdZeroFailsOnlyItsItem)
{
    AddDataNode(2);
    ConnectHost();
    QD3Record saved = Float(1000, 21);
    ASSERT_EQ(sn3_save_snapshot(TagID(2, 1), &saved), 0);
    const std::vector<uint32> ids = {0, TagID(2, 1)};
    std::vector<QD3Record> recs(2, Float(7, -1));
    std::vector<int32> codes(2, -1);
    EXPECT_EQ(sn3_query_snapshots(2, ids.data(), recs.data(), codes.data()), 119610);
    EXPECT_EQ(codes, (std::vector<int32>{119512, 0}));
    EXPECT_EQ(recs[0].nSec, 7);
    EXPECT_EQ(recs[1].value.fFloat32, 21.0f);
    // Only ids without a node-local part: nothing asked, their code.
    const std::vector<uint32> none = {0, TagID(2, 0)};
    EXPECT_EQ(sn3_query_snapshots(2, none.data(), recs.data(), codes.data()), 119512);
    EXPECT_EQ(ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, 2, none.data(), recs.data(),
                                                    codes.data()),
              119512);
    EXPECT_EQ(codes, (std::vector<int32>{119512, 119512}));
}

}  // namespace
