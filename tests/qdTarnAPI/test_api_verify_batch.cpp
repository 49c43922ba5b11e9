// Batch checks of tag adds and modifies: counts, arrays, the per-item codes
// and ids they preset, names repeated in a batch, the family rules reached
// per item, the log line of the big-data add and the pruned mask copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "Verify.h"
#include "qdTarnAPI/verify_tag_util.h"

using qd3::api::Verify;
using namespace verifytest;

namespace {

// The code left in the slot of an item that passed the checks. It is also the result of an add in
// which every item was refused, so as a return value it doesn't mean success.
const int32 kPending = 117803;

// The common bits a point-tag add gets by with. With the name bit alone the item is refused with
// 119561.
const QD3Mask kPtAddMask = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_TAG_TYPE, QD3_COMM_PROP_COMP_DEV});

// The type is set because kPtAddMask claims it. Tests that want a bad property change fCompDev
// afterwards.
QD3PtTagProp Pt(const std::string& name)
{
    auto p = Named<QD3PtTagProp>(name);
    p.nTagType = QD3_TAG_TYPE_FLOAT32;
    return p;
}

// A point-tag add of the given names; the ids and codes start as garbage.
struct PtAdd {
    // The four vectors run in parallel: slot i of each belongs to item i, and all have the same
    // size.
    std::vector<QD3PtTagProp> props;
    std::vector<QD3Mask> masks;
    // Starts at 77, so a 0 shows that the check has preset it.
    std::vector<uint32> ids;
    // Starts at -1, which is neither success nor one of the codes expected here, so an untouched
    // slot is easy to see.
    std::vector<int32> errs;

    explicit PtAdd(const std::vector<std::string>& names)
    {
        for (const auto& n : names)
            props.push_back(Pt(n));
        masks.assign(names.size(), kPtAddMask);
        ids.assign(names.size(), 77);
        errs.assign(names.size(), -1);
    }
    // Names t0, t1 and so on are all different, so a large batch never runs into the rule against
    // repeated names.
    explicit PtAdd(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            props.push_back(Pt("t" + std::to_string(i)));
        masks.assign(n, kPtAddMask);
        ids.assign(n, 77);
        errs.assign(n, -1);
    }
    // The count is taken from props, so a test that needs a wrong count or a null array calls the
    // check directly.
    int32 Run(const Verify& v, const char* node = "node1")
    {
        return v.verify_pt3_add_tags(int32(props.size()), props.data(), masks.data(), node, ids.data(),
                                     errs.data());
    }
};

TEST(VerifyTagBatch, AddCountsAndArrays)
{
    Verify v;
    // 1000 is the largest batch accepted and 1001 the smallest one refused.
    PtAdd big(1000);
    EXPECT_EQ(big.Run(v), 0);
    EXPECT_EQ(big.errs, std::vector<int32>(1000, kPending));
    EXPECT_EQ(big.ids, std::vector<uint32>(1000, 0));

    PtAdd over(1001);
    EXPECT_EQ(over.Run(v), 119679);
    EXPECT_EQ(over.errs[0], -1);  // nothing preset on a refused call

    PtAdd a({"a"});
    for (int32 n : {0, -1})
        EXPECT_EQ(v.verify_pt3_add_tags(n, a.props.data(), a.masks.data(), "n", a.ids.data(), a.errs.data()),
                  119679);
    EXPECT_EQ(v.verify_pt3_add_tags(1, nullptr, a.masks.data(), "n", a.ids.data(), a.errs.data()), 119501);
    EXPECT_EQ(v.verify_pt3_add_tags(1, a.props.data(), nullptr, "n", a.ids.data(), a.errs.data()), 119501);
    EXPECT_EQ(v.verify_pt3_add_tags(1, a.props.data(), a.masks.data(), "n", nullptr, a.errs.data()), 119501);
    EXPECT_EQ(v.verify_pt3_add_tags(1, a.props.data(), a.masks.data(), "n", a.ids.data(), nullptr), 119501);
    // With everything null the count still decides, giving 119679 and not 119501.
    EXPECT_EQ(v.verify_pt3_add_tags(0, nullptr, nullptr, nullptr, nullptr, nullptr), 119679);
    // The count comes before the arrays; the node name is never required.
    EXPECT_EQ(a.Run(v, nullptr), 0);
    EXPECT_EQ(a.errs[0], kPending);
    EXPECT_EQ(a.ids[0], 0u);

    // The sync registrations have no id array.
    auto cloud = Named<QD3CloudTagProp>("c");
    // Plain bit numbers of the common mask. AddOfEveryFamily leaves out bit 4 and gets 119751 for
    // it.
    QD3Mask m = Mask({0, 2, 3, 4});
    int32 err = -1;
    EXPECT_EQ(v.verify_cloudsyn_qel_add_tags(1, &cloud, &m, &err), 0);
    EXPECT_EQ(v.verify_cloudsyn_qel_add_tags(1, &cloud, nullptr, &err), 119501);
    // The count is refused before the null arrays matter; with a count of 1 the null record array
    // gives 119501.
    EXPECT_EQ(v.verify_big_data_syn_qel_add_tags(1001, nullptr, nullptr, nullptr), 119679);
    EXPECT_EQ(v.verify_big_data_syn_qel_add_tags(1, nullptr, &m, &err), 119501);
}

TEST(VerifyTagBatch, AddItemsAndNames)
{
    // The call returns 0 as soon as one item passes, and callers must read the slots to find the
    // refused ones. Of equal names the first is kept and the later ones get 119681, wherever they
    // stand in the batch. Names are compared with letter case, so Flow and flow are different
    // tags.
    Verify v;
    const struct {
        const char* what;
        std::vector<std::string> names;
        int32 code;
        std::vector<int32> errs;
    } cases[] = {
        {"invalid second", {"a", "b c", "d"}, 0, {kPending, 119505, kPending}},
        {"all invalid", {"", "x/y", "p q"}, kPending, {119505, 119505, 119505}},
        {"first and third equal", {"a", "b", "a"}, 0, {kPending, kPending, 119681}},
        {"only letter case differs", {"Flow", "flow", "FLOW"}, 0, {kPending, kPending, kPending}},
        {"second and third repeat the first", {"a", "a", "a"}, 0, {kPending, 119681, 119681}},
    };
    for (const auto& c : cases) {
        PtAdd add(c.names);
        EXPECT_EQ(add.Run(v), c.code) << c.what;
        EXPECT_EQ(add.errs, c.errs) << c.what;
        // Ids are zeroed for refused items as well.
        EXPECT_EQ(add.ids, std::vector<uint32>(c.names.size(), 0)) << c.what;
    }

    // Mask and property failures take their own codes; a refused item's
    // name does not keep a later item with that name out.
    PtAdd add({"a", "a", "b", "c"});
    // Refuses the first "a", which frees the name: the second "a" is pending, not a repeat.
    add.props[0].fCompDev = -1;
    add.masks[2] = Mask({QD3_COMM_PROP_TAG_NAME});
    EXPECT_EQ(add.Run(v), 0);
    EXPECT_EQ(add.errs, (std::vector<int32>{119511, kPending, 119561, kPending}));
}

// One item of each family refused by a rule of its own, one accepted.
TEST(VerifyTagBatch, AddOfEveryFamily)
{
    Verify v;
    uint32 ids[2] = {9, 9};
    int32 errs[2];

    auto am = Named<QD3AlarmTagProp>("am");
    Put(am.szSourceTagName, "src");
    QD3AlarmTagProp amArr[2] = {am, am};
    // A name of its own, so the second item can't be refused as a repeat. The other families below
    // do the same.
    Put(amArr[1].szTagName, "am2");
    // The two masks differ only in the TEST1 bit, which makes the first item fail with 119580.
    QD3Mask amMasks[2] = {Mask({0}, {QD3_AM_EXT_PROP_SOURCE_TAG, QD3_AM_EXT_PROP_TEST1}),
                          Mask({0}, {QD3_AM_EXT_PROP_SOURCE_TAG})};
    EXPECT_EQ(v.verify_am3_add_tags(2, amArr, amMasks, nullptr, ids, errs), 0);
    EXPECT_EQ(errs[0], 119580);
    EXPECT_EQ(errs[1], kPending);

    // The expression checker reached through a calculated add.
    auto ca = Named<QD3CalcTagProp>("ca");
    ca.nTagType = QD3_TAG_TYPE_INT32;
    ca.nCalcPeriod = 1;
    QD3CalcTagProp caArr[2] = {ca, ca};
    // A well-formed expression with a function call; the second item's expression ends in an
    // operator with nothing after it.
    Put(caArr[0].szCalcExpr, "tagyear('1')+1");
    Put(caArr[1].szTagName, "ca2");
    Put(caArr[1].szCalcExpr, "'1'+");
    const QD3Mask caMask = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_TAG_TYPE},
                                {QD3_CA_EXT_PROP_CALC_MODE, QD3_CA_EXT_PROP_CALC_PERIOD, QD3_CA_EXT_PROP_CALC_EXPR});
    QD3Mask caMasks[2] = {caMask, caMask};
    EXPECT_EQ(v.verify_ca3_add_tags(2, caArr, caMasks, "n", ids, errs), 0);
    EXPECT_EQ(errs[0], kPending);
    // The expected code is taken from the expression checker itself, so this line proves that its
    // code is passed on unchanged. The next line is needed because two zeros would also be equal.
    EXPECT_EQ(errs[1], Verify::verify_calc_expr("'1'+"));
    EXPECT_NE(errs[1], 0);

    auto spc = Named<QD3SpcTagProp>("spc");
    Put(spc.szSourceTagName, "src");
    spc.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_R;
    Put(spc.szUCLTagName, "u");
    Put(spc.szCLTagName, "c");
    Put(spc.szLCLTagName, "l");
    QD3SpcTagProp spcArr[2] = {spc, spc};
    Put(spcArr[0].szTagName, "spc0");
    // Rule 8 together with an R chart is the combination refused with 119703; the first item has
    // the same chart without that rule and passes.
    spcArr[1].bRule8 = true;
    const QD3Mask spcMask =
        Mask({0}, {QD3_SPC_EXT_PROP_SOURCE_TAG_NAME, QD3_SPC_EXT_PROP_CTRL_CHART_TYPE, QD3_SPC_EXT_PROP_RULE});
    QD3Mask spcMasks[2] = {spcMask, spcMask};
    EXPECT_EQ(v.verify_spc3_add_tags(2, spcArr, spcMasks, "n", ids, errs), 0);
    EXPECT_EQ(errs[0], kPending);
    EXPECT_EQ(errs[1], 119703);

    auto st = Named<QD3StatsTagProp>("st");
    Put(st.szSourceTagName, "src");
    st.nSampleStartDate = 1;
    st.nSampleMode = QD3_STATS_SAMPLE_MODE_FOREVER;
    st.nCalcPeriod = 10;
    QD3StatsTagProp stArr[2] = {st, st};
    Put(stArr[1].szTagName, "st1");
    // Everything else equals the accepted item, so this statistics type alone brings the 119729.
    stArr[1].nStatsType = QD3_STATS_TYPE_TIME_DURATION;
    const QD3Mask stMask = Mask({0}, {0, 1, 2, 3, 17, 23});
    QD3Mask stMasks[2] = {stMask, stMask};
    EXPECT_EQ(v.verify_st3_add_tags(2, stArr, stMasks, "n", ids, errs), 0);
    EXPECT_EQ(errs[0], kPending);
    EXPECT_EQ(errs[1], 119729);
    // The OR is zero only when both ids are zero.
    EXPECT_EQ(ids[0] | ids[1], 0u);

    // Both items have the same name. The first fails on its mask, so its name isn't held against
    // the second.
    QD3CloudTagProp cloud[2] = {Named<QD3CloudTagProp>("c"), Named<QD3CloudTagProp>("c")};
    QD3Mask cloudMasks[2] = {Mask({0, 2, 3}), Mask({0, 2, 3, 4})};
    EXPECT_EQ(v.verify_cloudsyn_qel_add_tags(2, cloud, cloudMasks, errs), 0);
    EXPECT_EQ(errs[0], 119751);
    EXPECT_EQ(errs[1], kPending);
}

// The big-data add has no mask rule and logs each item it refuses.
TEST(VerifyTagBatch, BigDataAddLogsRefusedItems)
{
    // The process id keeps test runs that go on at the same time from sharing a file.
    const std::string path = testing::TempDir() + "verify_batch_log_" + std::to_string(getpid()) + ".txt";
    // A leftover file could add old lines and upset the count at the end.
    remove(path.c_str());
    LogFileInfo info;
    snprintf(info.szLogFullName, sizeof(info.szLogFullName), "%s", path.c_str());
    info.nExistConfigFile = 1;
    // The expected lines are at debug level, so the log has to be open down to that level.
    info.nLogLevel = API_LL_DEBUG;
    info.nWriteFrom = API_LL_DEBUG;

    Verify v;
    // Verify only borrows the log, so info must outlive every check that may write to it.
    v.log = &info;
    QD3BigDataTagProp big[4] = {Named<QD3BigDataTagProp>("b1"), Named<QD3BigDataTagProp>("b 2"),
                                Named<QD3BigDataTagProp>("b3"), Named<QD3BigDataTagProp>("b1")};
    big[2].sync = 2;
    // The first item passes with an empty mask. The third claims bit 2, and its sync value of 2 is
    // refused with 119752. The fourth repeats the name of the first, which was accepted, and gets
    // 119681.
    QD3Mask masks[4] = {QD3Mask{0, 0}, Mask({0}), Mask({2}), QD3Mask{0, 0}};
    int32 errs[4];
    EXPECT_EQ(v.verify_big_data_syn_qel_add_tags(4, big, masks, errs), 0);
    EXPECT_EQ(errs[0], kPending);
    EXPECT_EQ(errs[1], 119505);
    EXPECT_EQ(errs[2], 119752);
    EXPECT_EQ(errs[3], 119681);

    // Nothing refused: no line.
    EXPECT_EQ(v.verify_big_data_syn_qel_add_tags(1, big, masks, errs), 0);
    // Unhooked before the log is closed, so the checker is not left pointing at a closed log. The
    // file is read back only after that.
    v.log = nullptr;
    log_close_file(&info);

    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    const std::string s = text.str();
    for (const char* line : {"[DEBUG] big_data_qel_add_tag b 2 error 119505\n",
                             "[DEBUG] big_data_qel_add_tag b3 error 119752\n",
                             "[DEBUG] big_data_qel_add_tag b1 error 119681\n"})
        EXPECT_NE(s.find(line), std::string::npos) << line << "in:\n" << s;
    size_t lines = 0;
    // Counts every occurrence, moving one character past each hit. Three in all means that the
    // accepted items wrote nothing, in either call.
    for (size_t k = s.find("big_data_qel_add_tag"); k != std::string::npos; k = s.find("big_data_qel_add_tag", k + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
    remove(path.c_str());
}

TEST(VerifyTagBatch, ModifyCountsArraysAndFirstFailure)
{
    Verify v;
    // Receives the pruned copy of each mask, which is the one the rules are run on.
    std::vector<QD3Mask> vec;

    // No upper limit.
    std::vector<QD3PtTagProp> many(5000, Pt("a"));
    // Every bit is set, so the pruned copy shows exactly which bits a modify takes away.
    std::vector<QD3Mask> manyMasks(5000, QD3Mask{-1, -1});
    std::vector<uint32> manyIds(5000, 0);
    std::vector<int32> manyErrs(5000, -1);
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(5000, manyIds.data(), many.data(), manyMasks.data(), manyErrs.data(),
                                            vec),
              0);
    EXPECT_EQ(manyErrs, std::vector<int32>(5000, kPending));
    ASSERT_EQ(vec.size(), 5000u);
    // The constant has bits 0, 2, 3, 7, 8, 17, 18 and 25, and these are the ones cleared. The cast
    // makes the value 64 bits wide before it is inverted, so the upper half stays set. The
    // extended mask of a point tag loses nothing.
    EXPECT_EQ(vec[4999].nCommMask, ~int64(0x206018D));
    EXPECT_EQ(vec[4999].nExtMask, -1);
    EXPECT_EQ(manyMasks[0].nCommMask, -1);  // the caller's masks stay

    QD3PtTagProp p[3] = {Pt("a"), Pt("b"), Pt("c")};
    QD3Mask m[3] = {kPtAddMask, kPtAddMask, kPtAddMask};
    uint32 ids[3] = {1, 2, 3};
    int32 errs[3] = {-1, -1, -1};
    // A modify has its own code for a bad count, 119579, where an add gives 119679.
    for (int32 n : {0, -1})
        EXPECT_EQ(v.verify_pt3_modify_tags_prop(n, ids, p, m, errs, vec), 119579);
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(3, nullptr, p, m, errs, vec), 119501);
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(3, ids, nullptr, m, errs, vec), 119501);
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(3, ids, p, nullptr, errs, vec), 119501);
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(3, ids, p, m, nullptr, vec), 119501);
    EXPECT_EQ(errs[0], -1);

    // The second of three fails: its code is the result, no slot takes it.
    p[1].fCompDev = -1;
    p[2].fCompDev = -2;
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(3, ids, p, m, errs, vec), 119511);
    for (int32 e : errs)
        EXPECT_EQ(e, kPending);
    // Names are not compared in a modify, nor are they checked: the bit goes.
    QD3PtTagProp same[2] = {Pt("a b"), Pt("a b")};
    EXPECT_EQ(v.verify_pt3_modify_tags_prop(2, ids, same, m, errs, vec), 0);
    // Of the three bits in kPtAddMask the name and the type are taken away, and only the
    // compression deviation is left.
    EXPECT_EQ(vec[1].nCommMask, Bits({QD3_COMM_PROP_COMP_DEV}));
}

// Bits a modify may not change are cleared before the rules run.
TEST(VerifyTagBatch, ModifyRulesRunOnPrunedMasks)
{
    Verify v;
    std::vector<QD3Mask> vec;
    uint32 id = 1;
    int32 err = -1;

    auto am = Named<QD3AlarmTagProp>("am");
    // The same record and mask are refused by the add rule with 119505. In a modify the source tag
    // bit is cleared first, so the bad name is never looked at and the extended mask ends as 0.
    Put(am.szSourceTagName, "bad name");
    QD3Mask amMask = Mask({0}, {QD3_AM_EXT_PROP_SOURCE_TAG});
    EXPECT_EQ(v.verify_add_tag_am(amMask, am), 119505);
    EXPECT_EQ(v.verify_am3_modify_tags_prop(1, &id, &am, &amMask, &err, vec), 0);
    EXPECT_EQ(vec[0].nExtMask, 0);
    // This bit survives the pruning, so its rule still runs and fails.
    amMask.nExtMask = Bits({QD3_AM_EXT_PROP_ACTION2});
    EXPECT_EQ(v.verify_am3_modify_tags_prop(1, &id, &am, &amMask, &err, vec), 119580);

    auto st = Named<QD3StatsTagProp>("st");
    // An impossible type passes because its bit is cleared. The scan period bit stays, which is
    // why a period of 0 is refused below with 119644.
    st.nStatsType = QD3_STATS_TYPE(99);
    st.nScanPeriod = 1;
    QD3Mask stMask = Mask({}, {QD3_ST_EXT_PROP_STATS_TYPE, QD3_ST_EXT_PROP_SCAN_PERIOD});
    EXPECT_EQ(v.verify_st3_modify_tags_prop(1, &id, &st, &stMask, &err, vec), 0);
    st.nScanPeriod = 0;
    EXPECT_EQ(v.verify_st3_modify_tags_prop(1, &id, &st, &stMask, &err, vec), 119644);

    auto ca = Named<QD3CalcTagProp>("ca");
    // The bad mode and the blob type both go unnoticed, their bits being cleared. The expression
    // is still checked, so the unfinished one further down fails.
    ca.nCalcMode = QD3_CALC_MODE(7);
    ca.nTagType = QD3_TAG_TYPE_BLOB;
    QD3Mask caMask = Mask({QD3_COMM_PROP_TAG_TYPE}, {QD3_CA_EXT_PROP_CALC_MODE, QD3_CA_EXT_PROP_CALC_EXPR});
    Put(ca.szCalcExpr, "'5'*2");
    EXPECT_EQ(v.verify_ca3_modify_tags_prop(1, &id, &ca, &caMask, &err, vec), 0);
    Put(ca.szCalcExpr, "'5'*");
    EXPECT_NE(v.verify_ca3_modify_tags_prop(1, &id, &ca, &caMask, &err, vec), 0);

    auto spc = Named<QD3SpcTagProp>("spc");
    spc.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE(1);
    QD3Mask spcMask = Mask({}, {QD3_SPC_EXT_PROP_CTRL_CHART_TYPE, QD3_SPC_EXT_PROP_SAMPLE_SIZE});
    // Fails on the sample size as Named left it; with 3 the same call passes.
    EXPECT_EQ(v.verify_spc3_modify_tags_prop(1, &id, &spc, &spcMask, &err, vec), 119692);
    spc.nSampleSize = 3;
    EXPECT_EQ(v.verify_spc3_modify_tags_prop(1, &id, &spc, &spcMask, &err, vec), 0);
    EXPECT_EQ(err, kPending);
}

}  // namespace
