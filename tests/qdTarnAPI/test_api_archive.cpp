// History operations against simulated data nodes: the open ends of a
// region, the counts, interpolation codes and modes, several tags on
// several nodes, delete and modify.
// ctest-label: sim
#include "sn_fixture.h"

using namespace sntest;

namespace {

// Local tag 1 of node 2, which Fill writes to and most tests read from.
const uint32 kTag = TagID(2, 1);

// Builds a region from seconds and milliseconds with a closed flag for each end. The struct is
// zeroed first, so members not set below have a known value.
QD3TimeRegion Region(int32 ls, int16 lms, bool lc, int32 rs, int16 rms, bool rc)
{
    QD3TimeRegion r;
    std::memset(&r, 0, sizeof(r));
    r.left.nSec = ls;
    r.left.nMsec = lms;
    r.right.nSec = rs;
    r.right.nMsec = rms;
    r.bLeftClosed = lc;
    r.bRightClosed = rc;
    return r;
}

// Start and end (s, ms) of a raw-records or count request.
std::vector<int64_t> AskedEnds(const qdsim::Request& r)
{
    // The first field is read only to get past it. The ends follow as seconds (32 bits) and
    // milliseconds (16 bits), widened to one type so that a test can compare all four in a single
    // vector.
    qdsim::ByteReader in(r.body);
    in.u32();
    const uint32_t s0 = in.u32();
    const uint16_t m0 = in.u16();
    const uint32_t s1 = in.u32();
    const uint16_t m1 = in.u16();
    return {s0, m0, s1, m1};
}

// Each test starts with the empty nodes 2 and 5, both added before the host connects.
class Archive : public SnNodes {
protected:
    void SetUp() override
    {
        SnNodes::SetUp();
        AddDataNode(2);
        AddDataNode(5);
        ConnectHost();
    }
    // Values 1000 + k at seconds 1000 + k of node 2's tag 1.
    void Fill(int n)
    {
        // One record per second: Fill(3) gives values 1000, 1001 and 1002 at the seconds of the
        // same number. A failing ASSERT leaves only this helper, and the calling test goes on.
        for (int k = 0; k < n; ++k) {
            QD3Record r = Float(1000 + k, 1000.0f + float(k));
            ASSERT_EQ(sn3_save_snapshot(kTag, &r), 0);
        }
    }
};

TEST_F(Archive, OpenEndsMoveOneMillisecondInward)
{
    // An open start adds a millisecond and an open end takes one off, with carry and borrow:
    // 10.999 becomes 11.000 and 12.000 becomes 11.999. A closed end is sent as it was given.
    struct Row {
        QD3TimeRegion region;
        std::vector<int64_t> asked;
    } rows[] = {
        {Region(10, 500, false, 12, 0, false), {10, 501, 11, 999}},
        {Region(10, 999, false, 12, 0, true), {11, 0, 12, 0}},
        {Region(10, 500, true, 12, 0, false), {10, 500, 11, 999}},
        {Region(10, 500, true, 12, 0, true), {10, 500, 12, 0}},
    };
    for (const Row& row : rows) {
        // Cleared per row so that exactly one read and one count request can be expected after the
        // two calls.
        Server(2).clearLog();
        std::vector<QD3Record> recs(4, Float(0, 0));
        int32 n = 4;
        // The history is empty, so the read succeeds with no records and n falls from the capacity
        // 4 to 0. The count call must ask for the same ends as the read.
        EXPECT_EQ(ar3_query_raw_records(kTag, &row.region, &n, recs.data()), 0);
        EXPECT_EQ(n, 0);
        int32 count = -1;
        EXPECT_EQ(ar3_query_raw_records_number(kTag, &row.region, &count), 0);
        EXPECT_EQ(count, 0);
        const auto raw = Server(2).requests(qdsim::kDnCmdQueryRaw);
        const auto num = Server(2).requests(qdsim::kDnCmdCountRecords);
        ASSERT_EQ(raw.size(), 1u);
        ASSERT_EQ(num.size(), 1u);
        EXPECT_EQ(AskedEnds(raw[0]), row.asked);
        EXPECT_EQ(AskedEnds(num[0]), row.asked);
    }
    // Both ends open at 5.000: 5.001 to 4.999 goes to the data-node call,
    // whose own time check answers; the count stays as given.
    const QD3TimeRegion crossed = Region(5, 0, false, 5, 0, false);
    std::vector<QD3Record> recs(2, Float(0, 0));
    int32 n = 2;
    EXPECT_EQ(ar3_query_raw_records(kTag, &crossed, &n, recs.data()), 119542);
    EXPECT_EQ(n, 2);
}

TEST_F(Archive, RawRecordsCountedAndCopiedBackOnlyOnSuccess)
{
    Fill(3);
    const QD3TimeRegion all = Region(1000, 0, true, 1002, 0, true);
    // Each slot starts with second 1 and value -1, which no stored record has, so a slot that was
    // not written can be recognised.
    std::vector<QD3Record> recs(5, Float(1, -1));
    int32 n = 5;
    ASSERT_EQ(ar3_query_raw_records(kTag, &all, &n, recs.data()), 0);
    ASSERT_EQ(n, 3);
    std::vector<float> got;
    for (int i = 0; i < n; ++i)
        got.push_back(recs[static_cast<size_t>(i)].value.fFloat32);
    // Sorted before the comparison, so the test does not depend on the order in which the records
    // arrive.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<float>{1000, 1001, 1002}));
    // Only the three records found are copied. The fourth slot keeps its starting value although
    // there was room for it.
    EXPECT_EQ(recs[3].nSec, 1);

    int32 count = 0;
    EXPECT_EQ(ar3_query_raw_records_number(kTag, &all, &count), 0);
    EXPECT_EQ(count, 3);

    // A node refusing the read: the count and records stay as given.
    Server(2).injectResult(qdsim::kDnCmdQueryRaw, 117444);
    n = 5;
    recs.assign(5, Float(1, -1));
    EXPECT_EQ(ar3_query_raw_records(kTag, &all, &n, recs.data()), 117444);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(recs[0].nSec, 1);

    // No connection object once preprocessing is over: 117826, count 0.
    Api().preprocessed_for_test = [this](const std::vector<uint32>&) {
        host_->removeDataNode(2);
        dnmgr::Mgr().EraseQdapi(2);
    };
    n = 5;
    EXPECT_EQ(ar3_query_raw_records(kTag, &all, &n, recs.data()), 117826);
    // n is set to 0 here, unlike after the refused read above, where it kept the given 5.
    EXPECT_EQ(n, 0);
}

TEST_F(Archive, SpecifiedNumberOfRecordsBothWays)
{
    Fill(4);
    QD3Time at;
    at.nSec = 1001;
    at.nMsec = 0;
    std::vector<QD3Record> recs(2, Float(0, 0));
    int32 n = 2;
    // With false, the read starts at 1001 itself and moves forward in time: 1001, then 1002. For
    // true, only the number of records is checked.
    ASSERT_EQ(ar3_query_specify_num_raw_recs(kTag, &at, false, &n, recs.data()), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(recs[0].value.fFloat32, 1001.0f);
    EXPECT_EQ(recs[1].value.fFloat32, 1002.0f);
    n = 2;
    ASSERT_EQ(ar3_query_specify_num_raw_recs(kTag, &at, true, &n, recs.data()), 0);
    EXPECT_EQ(n, 2);
}

TEST_F(Archive, InterpolationCodesAndModes)
{
    Fill(3);
    // 0, X, 0: the first and third filled, the second as given.
    std::vector<QD3Record> recs = {Float(1001, 0), Float(500, -5), Float(1002, 0)};
    // 1001.500 lies halfway between two stored records, so linear interpolation gives 1001.5.
    // Second 500 is before the first record at 1000 and has no value before it, and 1002.000 hits
    // a stored record exactly.
    recs[0].nMsec = 500;
    std::vector<int32> codes(3, -1);
    EXPECT_EQ(ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_LINEAR, kTag, 3, recs.data(), codes.data()),
              119611);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], qdsim::kDnErrNoValueBefore);
    EXPECT_EQ(codes[2], 0);
    EXPECT_FLOAT_EQ(recs[0].value.fFloat32, 1001.5f);
    EXPECT_EQ(recs[1].value.fFloat32, -5.0f);
    EXPECT_EQ(recs[2].value.fFloat32, 1002.0f);

    // All X: X.
    recs = {Float(10, 0), Float(20, 0), Float(30, 0)};
    EXPECT_EQ(ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_LINEAR, kTag, 3, recs.data(), codes.data()),
              qdsim::kDnErrNoValueBefore);

    // Any mode but linear asks for the previous value.
    Server(2).clearLog();
    QD3Record one = Float(1001, 0);
    one.nMsec = 500;
    // Mode 7 is sent as 1, the first byte of the request body, and 1001.500 then yields the
    // earlier value 1001 instead of 1001.5.
    EXPECT_EQ(ar3_query_interp_record_by_mode(static_cast<QD3_REC_INTERP_QUERY_MODE>(7), kTag, &one), 0);
    EXPECT_EQ(one.value.fFloat32, 1001.0f);
    const auto asked = Server(2).requests(qdsim::kDnCmdInterpByMode);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body[0], 1);
}

TEST_F(Archive, SeveralTagsOnSeveralNodes)
{
    Fill(2);
    QD3Record r5 = Float(1000, 50);
    // Gives node 5 a value of its own, 50, so that an answer taken from the wrong node would show.
    ASSERT_EQ(sn3_save_snapshot(TagID(5, 1), &r5), 0);
    // Local id 0 and tag id 0 name no tag: routed nowhere, 119512, record
    // untouched; the others are served.
    const std::vector<uint32> ids = {TagID(5, 1), TagID(5, 0), kTag, TagID(5, 3), 0};
    // The negative values mark the slots that must not be written. Slot 3 names a real node, but
    // its tag has no history, so it fails at the node and not in routing.
    std::vector<QD3Record> recs = {Float(1000, 0), Float(1000, -1), Float(1001, 0), Float(1000, -3), Float(1000, -4)};
    std::vector<int32> codes(5, -1);
    EXPECT_EQ(ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, 5, ids.data(), recs.data(),
                                                    codes.data()),
              119611);
    EXPECT_EQ(codes, (std::vector<int32>{0, 119512, 0, qdsim::kDnErrNoValueBefore, 119512}));
    EXPECT_EQ(recs[4].value.fFloat32, -4.0f);
    EXPECT_EQ(recs[0].value.fFloat32, 50.0f);
    EXPECT_EQ(recs[1].value.fFloat32, -1.0f);
    EXPECT_EQ(recs[2].value.fFloat32, 1001.0f);
    EXPECT_EQ(recs[3].value.fFloat32, -3.0f);

    // Node 2 not connected: its slots 119632, node 5 still asked.
    Server(2).down();
    dnmgr::Mgr().EraseQdapi(2);
    const std::vector<uint32> two = {kTag, TagID(5, 1)};
    // Set back to 0 because the earlier call wrote into these records. The 50 checked below can
    // then only come from this call.
    recs = {Float(1001, 0), Float(1000, 0)};
    codes.assign(2, -1);
    EXPECT_EQ(ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, 2, two.data(), recs.data(),
                                                    codes.data()),
              119611);
    EXPECT_EQ(codes, (std::vector<int32>{119632, 0}));
    EXPECT_EQ(recs[1].value.fFloat32, 50.0f);

    // A node gone from the catalogue: preprocessing's code.
    host_->removeDataNode(2);
    dnmgr::Mgr().EraseQdapi(2);
    codes.assign(2, -1);
    EXPECT_EQ(ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, 2, two.data(), recs.data(),
                                                    codes.data()),
              qdsim::kCcNotFound);
}

TEST_F(Archive, ModifyThenDeleteOneRecord)
{
    Fill(2);
    QD3Record r = Float(1001, 77);
    EXPECT_EQ(ar3_modify_record(kTag, &r), 0);
    const auto h = History(2).history(1);
    // Still two records after the change: the one at 1001 was altered in place and no third was
    // added.
    ASSERT_EQ(h.size(), 2u);
    qdsim::ByteReader in(h[1].value);
    EXPECT_EQ(in.f32(), 77.0f);
    QD3Time t;
    t.nSec = 1001;
    t.nMsec = 0;
    EXPECT_EQ(ar3_delete_record(kTag, &t), 0);
    EXPECT_EQ(History(2).history(1).size(), 1u);
    // Deleting the same record again is an error, so the first delete really removed it at the
    // node.
    EXPECT_EQ(ar3_delete_record(kTag, &t), qdsim::kDnErrRecordNotFound);
    EXPECT_EQ(ar3_delete_record(0, &t), 119512);
    EXPECT_EQ(ar3_modify_record(kTag, nullptr), 119501);
}

}  // namespace
