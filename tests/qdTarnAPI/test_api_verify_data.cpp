// Argument checks of the data operations: the order of the tests, the
// codes, and what a passing check resets.
// ctest-label: unit
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Verify.h"

namespace {

// Both tests share this object, and nothing here sets it up first, so the expected codes have to
// follow from the arguments alone.
qd3::api::Verify v;

// Many rows break several arguments at once, and the code shows which test runs first. For the
// monitored tags, type 2 with count 0 and a null array gives 119581. With the type mended the
// count answers 119579, and with count 1 the array answers 119501. Reordering the tests inside a
// check therefore changes a code here.
TEST(VerifyData, OrderAndCodes)
{
    const uint32 ids[] = {5, 9};
    QD3Record rec[2] = {};
    int32 codes[2] = {};
    QDRegInfo reg[1] = {};
    QD3TimeRegion region = {};
    QD3Time time = {};
    // The rows capture these by reference and run in order, so a value changed by one check is
    // seen by later rows. "raw null records" follows the passing pull and needs n10 still
    // positive: a capacity of 0 would give 119545 instead of 119501.
    int32 n10 = 10, n0 = 0;
    QD3AlarmQuery aq = {};
    QD3SPCQuery sq = {};
    QD3HANDLE h = nullptr;
    uint32* pIds = nullptr;
    QD3Record* pRecs = nullptr;
    QD3AlarmRecord* pAm = nullptr;
    const auto mode = QD3_REC_INTERP_QUERY_MODE_LINEAR;
    // A mode outside the named values. The interpolation check is expected to let it through: with
    // id 0 the answer is the id's 119512, and with good arguments it is 0.
    const auto bad = static_cast<QD3_REC_INTERP_QUERY_MODE>(7);
    struct Row {
        const char* what;
        int32 code;
        // Wrapping the call lets checks with different signatures share one table. Nothing runs
        // until the loop below calls it, so the locals above must outlive the rows.
        std::function<int32()> check;
    };
    // The disorder rows show how an order is pinned: count 0 with id 0 and null arrays gives
    // 119545, count 2 with id 0 gives 119512, and count 2 with id 4 gets as far as the null array,
    // 119501.
    const Row rows[] = {
        {"monitor type first", 119581, [&] { return v.verify_pt3_reg_monitored_tag(1, static_cast<QD3_MONITOR_TYPE>(2), 0, nullptr); }},
        {"monitor count", 119579, [&] { return v.verify_pt3_reg_monitored_tag(1, QD3_MONITOR_TYPE_ALARM, 0, nullptr); }},
        {"monitor array", 119501, [&] { return v.verify_pt3_reg_monitored_tag(1, QD3_MONITOR_TYPE_ALARM, 1, nullptr); }},
        {"monitor passes, any node", 0, [&] { return v.verify_pt3_reg_monitored_tag(999, QD3_MONITOR_TYPE_ALARM, 2, ids); }},
        {"save count before arrays", 119545, [&] { return v.verify_sn_deal_save_tags_snapshots(0, nullptr, nullptr, nullptr); }},
        {"save arrays", 119501, [&] { return v.verify_sn_deal_save_tags_snapshots(2, ids, rec, nullptr); }},
        {"disorder id before arrays", 119512, [&] { return v.verify_sn3_save_disorder_snapshots(2, 0, nullptr, nullptr); }},
        {"disorder count first", 119545, [&] { return v.verify_sn3_save_disorder_snapshots(0, 0, nullptr, nullptr); }},
        {"disorder arrays", 119501, [&] { return v.verify_sn3_save_disorder_snapshots(2, 4, rec, nullptr); }},
        {"query snapshots", 119501, [&] { return v.verify_sn3_query_snapshots(2, nullptr, rec, codes); }},
        {"register 0 tags", 119579, [&] { return v.verify_sn3_register_callback(0, ids); }},
        {"register null ids", 119501, [&] { return v.verify_sn3_register_callback(1, nullptr); }},
        {"register null callback", 0, [&] { return v.verify_sn3_register_callback(1, ids, static_cast<void (*)()>(nullptr)); }},
        {"unregister", 119579, [&] { return v.verify_sn3_unregister_callback_of_sometag(-1, ids); }},
        {"rest", 119501, [&] { return v.verify_sn3_register_rest(1, nullptr); }},
        {"rest passes", 0, [&] { return v.verify_sn3_register_rest(1, reg); }},
        {"pull sn", 119501, [&] { return v.verify_sn3_get_callback_sn(&n10, &pIds, nullptr); }},
        {"pull sn passes", 0, [&] { return v.verify_sn3_get_callback_sn(&n10, &pIds, &pRecs); }},
        {"pull am", 119501, [&] { return v.verify_am3_get_callback_am(nullptr, &pAm); }},
        {"raw id", 119512, [&] { return v.verify_ar3_query_raw_records(0, nullptr, nullptr, nullptr); }},
        {"raw region", 119501, [&] { return v.verify_ar3_query_raw_records(1, nullptr, &n10, rec); }},
        {"raw capacity 0", 119545, [&] { return v.verify_ar3_query_raw_records(1, &region, &n0, nullptr); }},
        {"raw null records", 119501, [&] { return v.verify_ar3_query_raw_records(1, &region, &n10, nullptr); }},
        {"raw number", 119501, [&] { return v.verify_ar3_query_raw_records_num(1, &region, nullptr); }},
        {"specify num time", 119501, [&] { return v.verify_ar3_query_specify_num_raw_recs(1, nullptr, true, &n0, rec); }},
        {"specify num count", 119545, [&] { return v.verify_ar3_query_specify_num_raw_recs(1, &time, false, &n0, rec); }},
        {"interp id first", 119512, [&] { return v.verify_ar3_query_interp_records_by_mode(bad, 0, 0, nullptr, nullptr); }},
        {"interp count", 119545, [&] { return v.verify_ar3_query_interp_records_by_mode(mode, 3, 0, rec, codes); }},
        {"interp mode 7 passes", 0, [&] { return v.verify_ar3_query_interp_records_by_mode(bad, 3, 2, rec, codes); }},
        {"tags interp", 119545, [&] { return v.verify_ar3_query_tags_interp_records_by_mode(mode, 0, ids, rec, codes); }},
        {"delete", 119512, [&] { return v.verify_ar3_delete_record(0, nullptr); }},
        {"delete time", 119501, [&] { return v.verify_ar3_delete_record(3, nullptr); }},
        {"modify", 119501, [&] { return v.verify_ar3_modify_record(3, nullptr); }},
        {"am tag records id", 119512, [&] { return v.verify_am3_query_tag_records(0, &aq, 0, &h); }},
        {"spc tag records handle", 119501, [&] { return v.verify_spc3_query_tag_records(2, &sq, 0, nullptr); }},
        {"am tags all count 0", 119512, [&] { return v.verify_am3_query_tags_all_records(0, ids, &aq, 0, &h); }},
        {"spc tags all query", 119501, [&] { return v.verify_spc3_query_tags_all_records(2, ids, nullptr, 0, &h); }},
        {"am group query", 119501, [&] { return v.verify_am3_query_group_records(0, nullptr, 0, &h); }},
        {"spc group passes, any id", 0, [&] { return v.verify_spc3_query_group_records(0, &sq, 0, &h); }},
    };
    // EXPECT does not stop the loop, so one run reports each row that fails, labelled by its text.
    for (const Row& r : rows)
        EXPECT_EQ(r.check(), r.code) << r.what;
}

// A passing check also prepares the outputs, which this test sees by filling them with marker
// values beforehand.
TEST(VerifyData, PassingChecksReset)
{
    // The 0 in the middle is a bad id inside a good batch: the call still returns 0 and the fault
    // is reported in that item's code slot as 119512.
    const uint32 ids[] = {7, 0, 9};
    QD3Record rec[3] = {};
    // Starting from -1 tells a slot set to 0 apart from one that was not written.
    int32 codes[3] = {-1, -1, -1};
    EXPECT_EQ(v.verify_sn_deal_save_tags_snapshots(3, ids, rec, codes), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 119512);
    EXPECT_EQ(codes[2], 0);
    // Without this refill codes[1] would still hold 119512 from the call before, and the next
    // expectation could pass on the stale value.
    std::fill(codes, codes + 3, -1);
    EXPECT_EQ(v.verify_ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_PREV, 3, ids, rec, codes), 0);
    EXPECT_EQ(codes[1], 119512);
    std::fill(codes, codes + 3, -1);
    // The same three slots, but the id is the single 4 rather than an array, so no slot can be
    // marked for an id of 0.
    EXPECT_EQ(v.verify_sn3_save_disorder_snapshots(3, 4, rec, codes), 0);
    EXPECT_EQ(codes[1], 0) << "one tag: every slot 0";

    // Not zero, so that the reset by the passing check shows.
    int32 count = 12;
    QD3TimeRegion region = {};
    EXPECT_EQ(v.verify_ar3_query_raw_records_num(3, &region, &count), 0);
    EXPECT_EQ(count, 0);

    // Alarm snapshots: records of items with an id cleared, id 0 untouched.
    QD3AlarmRecord am[3];
    // Every byte becomes 0x33, so an untouched 32-bit id reads as 0x33333333.
    std::memset(am, 0x33, sizeof(am));
    std::fill(codes, codes + 3, -1);
    EXPECT_EQ(v.verify_am3_query_snapshots(3, ids, 0, am, codes), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 119512);
    EXPECT_EQ(am[0].nAlarmTagID, 0u);
    // A byte inside a text field of the last record: clearing just the leading fields, or just the
    // first record, would leave 0x33 here.
    EXPECT_EQ(am[2].szSrcValue[5], 0);
    EXPECT_EQ(am[1].nAlarmTagID, 0x33333333u);
    QD3SpcRecord spc[3];
    // The SPC records follow the same rule: slot 0 is cleared, and slot 1, whose id is 0, keeps
    // the pattern.
    std::memset(spc, 0x44, sizeof(spc));
    EXPECT_EQ(v.verify_spc3_query_snapshots(3, ids, 0, spc, codes), 0);
    EXPECT_EQ(spc[0].nSPCTagID, 0u);
    EXPECT_EQ(spc[1].nSPCTagID, 0x44444444u);

    // Handles: cleared when passing, untouched when not.
    QD3AlarmQuery aq = {};
    // A marker that the test compares and does not use as a handle.
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(0x1);
    // This call takes no code array, so one id of 0 in the list refuses the whole query, unlike
    // the snapshot checks above.
    EXPECT_EQ(v.verify_am3_query_tags_all_records(3, ids, &aq, 0, &h), 119512) << "ids 7, 0, 9";
    EXPECT_EQ(h, reinterpret_cast<QD3HANDLE>(0x1));
    const uint32 good[] = {7, 9};
    EXPECT_EQ(v.verify_am3_query_tags_all_records(2, good, &aq, 0, &h), 0);
    EXPECT_EQ(h, nullptr);
    // The passing call has just set the handle to null, so the marker must be put back for the
    // next reset to be visible.
    h = reinterpret_cast<QD3HANDLE>(0x1);
    EXPECT_EQ(v.verify_am3_query_tag_records(7, &aq, 0, &h), 0);
    EXPECT_EQ(h, nullptr);
    h = reinterpret_cast<QD3HANDLE>(0x1);
    // Group id 0 is accepted here, where a tag id of 0 gives 119512.
    EXPECT_EQ(v.verify_am3_query_group_records(0, &aq, 0, &h), 0);
    EXPECT_EQ(h, nullptr);
}

}  // namespace
