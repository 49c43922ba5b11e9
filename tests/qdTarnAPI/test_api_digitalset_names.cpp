// State names of digital values: the by-tag-id lookup in the client's
// digital-set cache and the three exports that read values and name them.
// ctest-label: sim
#include <string>

#include "sn_fixture.h"

using namespace sntest;

namespace {

// The first argument of TagID is the node, the second the tag on it: this is tag 1 of node 4.
const uint32 kDigital = TagID(4, 1);
// Longer than a 32-byte row, so a row can hold only its first 31 characters and the closing zero.
const std::string kLongName(40, 'L');
const char kGuard = 0x5A;

QD3Record Digital(int32 sec, int8 v)
{
    QD3Record r = Float(sec, 0);
    r.nTagType = QD3_TAG_TYPE_DIGITAL;
    r.value.nDigital = v;
    return r;
}

// Both ends belong to the region: Seconds(1000, 1002) covers the records at 1000, 1001 and 1002.
QD3TimeRegion Seconds(int32 left, int32 right)
{
    QD3TimeRegion r;
    std::memset(&r, 0, sizeof(r));
    r.left.nSec = left;
    r.right.nSec = right;
    r.bLeftClosed = true;
    r.bRightClosed = true;
    return r;
}

using Rows = std::vector<std::array<char, 32>>;

// The rows lie next to each other in memory, which is what lets the tests pass them as
// char(*)[32]. Every byte starts as kGuard, so a row that was not written can be recognised.
Rows Guarded(size_t n)
{
    std::array<char, 32> row;
    row.fill(kGuard);
    return Rows(n, row);
}

// Reads up to the first zero byte, so use it only on rows that were written: a guarded row has no
// terminator.
std::string Row(const Rows& rows, size_t i) { return std::string(rows[i].data()); }

class DigitalNames : public SnNodes {
protected:
    void SetUp() override
    {
        SnNodes::SetUp();
        AddDataNode(4, 2, QD3_TAG_TYPE_DIGITAL);
        ConnectHost();
        auto& cache = Api().globalvar.digitalset_cache;
        // The lookup goes from tag id to set name, then from set name to its values. "pump" is
        // given no values and "valve" has no name for 3, which provides the two later ways to
        // miss.
        cache.m_mapID2DigitalSetName[kDigital] = "valve";
        cache.m_mapID2DigitalSetName[TagID(4, 2)] = "pump";
        cache.m_mapDigitalSetName2Map["valve"] = {{0, "closed"}, {1, "open"}, {2, kLongName}};
    }
    void TearDown() override
    {
        // The maps were filled by hand, so they are emptied by hand to keep these names out of
        // later tests.
        auto& cache = Api().globalvar.digitalset_cache;
        cache.m_mapID2DigitalSetName.clear();
        cache.m_mapDigitalSetName2Map.clear();
        SnNodes::TearDown();
    }
    // Values 0, 1, 2, 3 at seconds 1000 to 1003.
    void Fill()
    {
        // Value 3 is saved last and is therefore the current value after Fill.
        for (int8 v = 0; v < 4; ++v) {
            QD3Record r = Digital(1000 + v, v);
            ASSERT_EQ(sn3_save_snapshot(kDigital, &r), 0);
        }
    }
};

TEST_F(DigitalNames, LookupFromTheCacheOnly)
{
    char out[64];
    std::memset(out, kGuard, sizeof(out));
    // Tag, set or value missing: -1 and the output untouched.
    EXPECT_EQ(Api().pt3_query_digitalset_state_name(TagID(4, 3), 0, out), -1);
    // This tag leads to "pump", which has no values; the line below finds "valve" but no value 9
    // in it.
    EXPECT_EQ(Api().pt3_query_digitalset_state_name(TagID(4, 2), 0, out), -1);
    EXPECT_EQ(Api().pt3_query_digitalset_state_name(kDigital, 9, out), -1);
    EXPECT_EQ(out[0], kGuard);
    EXPECT_EQ(Api().pt3_query_digitalset_state_name(kDigital, 1, out), 0);
    EXPECT_EQ(std::string(out), "open");
    EXPECT_EQ(out[63], 0);  // zero-filled
    EXPECT_EQ(Api().pt3_query_digitalset_state_name(kDigital, 1, nullptr), 119501);
}

TEST_F(DigitalNames, CurrentValueNameCutToItsRow)
{
    Fill();
    char buf[48];
    std::memset(buf, kGuard, sizeof(buf));
    EXPECT_EQ(sn3_query_digitalset(kDigital, buf), -1);  // value 3 has no name
    EXPECT_EQ(buf[0], kGuard);
    // A later second makes the named value 2 current in place of 3.
    QD3Record r = Digital(1004, 2);
    ASSERT_EQ(sn3_save_snapshot(kDigital, &r), 0);
    EXPECT_EQ(sn3_query_digitalset(kDigital, buf), 0);
    EXPECT_EQ(std::string(buf), kLongName.substr(0, 31));
    for (size_t i = 32; i < sizeof(buf); ++i)
        EXPECT_EQ(buf[i], kGuard) << i;
    // No node for the tag: the snapshot query's code, nothing named.
    EXPECT_EQ(sn3_query_digitalset(TagID(9, 1), buf), qdsim::kCcNotFound);
}

TEST_F(DigitalNames, RawRecordsNamedRowByRow)
{
    Fill();
    // Stopping at 1002 leaves out value 3, which has no name, so the call can return 0.
    const QD3TimeRegion region = Seconds(1000, 1002);
    Rows rows = Guarded(5);
    int32 n = 4;
    EXPECT_EQ(ar3_query_raw_digtialset_records(kDigital, &region, &n, reinterpret_cast<char(*)[32]>(rows.data())),
              0);
    ASSERT_EQ(n, 3);
    std::vector<std::string> names = {Row(rows, 0), Row(rows, 1), Row(rows, 2)};
    // Sorting keeps the check independent of record order; the capital L sorts before the
    // lower-case names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kLongName.substr(0, 31), "closed", "open"}));
    for (size_t r = 3; r < rows.size(); ++r)
        for (char c : rows[r])
            EXPECT_EQ(c, kGuard);

    // Capacity above 65535: lowered, and no more asked of the node.
    Server(4).clearLog();
    Rows many = Guarded(100000);
    n = 100000;
    EXPECT_EQ(ar3_query_raw_digtialset_records(kDigital, &region, &n, reinterpret_cast<char(*)[32]>(many.data())),
              0);
    EXPECT_EQ(n, 3);
    const auto asked = Server(4).requests(qdsim::kDnCmdQueryRaw);
    ASSERT_EQ(asked.size(), 1u);
    qdsim::ByteReader in(asked[0].body);
    in.skip(16);
    // The count is sent in 16 bits, so 65535 is the largest that fits.
    EXPECT_EQ(in.u16(), 65535);

    n = 0;
    EXPECT_EQ(ar3_query_raw_digtialset_records(kDigital, &region, &n, reinterpret_cast<char(*)[32]>(rows.data())),
              119545);
    EXPECT_EQ(ar3_query_raw_digtialset_records(kDigital, &region, nullptr, reinterpret_cast<char(*)[32]>(rows.data())),
              119501);
}

TEST_F(DigitalNames, InterpolatedNamesAtRegularSeconds)
{
    Fill();
    Rows rows = Guarded(4);
    std::vector<int32> codes(4, -1);
    int32 n = -1;
    auto names = reinterpret_cast<char(*)[32]>(rows.data());

    QD3TimeRegion region = Seconds(1000, 1010);
    EXPECT_EQ(ar3_query_interp_digitalset_records_by_mode(kDigital, &region, 0, &n, names, codes.data()), -1);
    // Every 5 s from the left second to the right one: three times, the
    // value in force at each (3 at the last has no name).
    EXPECT_EQ(ar3_query_interp_digitalset_records_by_mode(kDigital, &region, 5, &n, names, codes.data()), -1);
    EXPECT_EQ(n, 3);
    const auto asked = Server(4).requests(qdsim::kDnCmdInterpByMode);
    // One logged request for two calls: the step of 0 was refused before the node was asked.
    ASSERT_EQ(asked.size(), 1u);
    qdsim::ByteReader in(asked[0].body);
    EXPECT_EQ(in.u8(), 1);  // the value in force
    in.u32();
    ASSERT_EQ(in.u16(), 3);
    std::vector<uint32_t> times;
    // Each entry is a 32-bit second, a 16-bit field expected to be 0 and two bytes skipped here.
    for (int i = 0; i < 3; ++i) {
        times.push_back(in.u32());
        EXPECT_EQ(in.u16(), 0);
        in.skip(2);
    }
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<uint32_t>{1000, 1005, 1010}));
    // At 1000 value 0 is in force. At 1005 and 1010 it is 3, saved at 1003, hence the -1 above.
    EXPECT_EQ(Row(rows, 0), "closed");
    EXPECT_EQ(rows[1][0], kGuard);  // value 3: no name
    EXPECT_EQ(rows[3][0], kGuard);

    region = Seconds(1001, 1002);
    EXPECT_EQ(ar3_query_interp_digitalset_records_by_mode(kDigital, &region, 1, &n, names, codes.data()), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Row(rows, 0), "open");
    EXPECT_EQ(Row(rows, 1), kLongName.substr(0, 31));

    // Equal seconds: -1. Times before every record: the partial code, no
    // name written.
    region = Seconds(1001, 1001);
    EXPECT_EQ(ar3_query_interp_digitalset_records_by_mode(kDigital, &region, 1, &n, names, codes.data()), -1);
    // Earlier calls wrote into these rows, so they are guarded afresh. The assignment can replace
    // the vector's buffer, so names must be taken again.
    rows = Guarded(4);
    names = reinterpret_cast<char(*)[32]>(rows.data());
    region = Seconds(999, 1000);
    EXPECT_EQ(ar3_query_interp_digitalset_records_by_mode(kDigital, &region, 1, &n, names, codes.data()), 119611);
    EXPECT_EQ(rows[1][0], kGuard);
}

TEST_F(DigitalNames, AtMost65535SampleTimes)
{
    Fill();
    // With a step of 1 the region holds 2,000,001 seconds, far above the limit. The 65536 rows
    // leave one beyond it to show that nothing is written there.
    const QD3TimeRegion region = Seconds(1000, 2001000);
    Rows rows = Guarded(65536);
    std::vector<int32> codes(65536, -1);
    int32 n = 0;
    EXPECT_EQ(ar3_query_interp_digitalset_records_by_mode(kDigital, &region, 1, &n,
                                                          reinterpret_cast<char(*)[32]>(rows.data()), codes.data()),
              -1);
    EXPECT_EQ(n, 65535);
    EXPECT_EQ(rows[65535][0], kGuard);
    EXPECT_EQ(codes[65535], -1);
    // Row 1 is second 1001 with value 1. From 1003 on, value 3 is in force and has no name, hence
    // the -1.
    EXPECT_EQ(Row(rows, 1), "open");
}

}  // namespace
