// Tag property and mask checks of point, alarm, calculated and SPC tags and
// of the sync registrations: one table per family, each case a change to a
// valid record or mask and the code the add gives (the mask rule first,
// then the property rules), and the pruning of a modify's mask.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Verify.h"
#include "qdTarnAPI/verify_tag_util.h"

using qd3::api::Verify;
using namespace verifytest;

namespace {

// Ordered comparisons with NaN are false, so a test of the form "less than 0" does not refuse it.
// The tables expect 0 for NaN deviations and dead bands; rewriting such a test as "not at least 0"
// would change that.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of a family's table, with R the property record of that family.
template <class R>
struct Case {
    const char* what;
    // Gets the row's own copies of the record and the mask, and may change either or both.
    std::function<void(R&, QD3Mask&)> edit;
    // The first code that is not 0 from the two steps, or 0 when both pass.
    int32 code;
};

// The add as the batch applies it to one item: mask rule, then the rules
// of the properties on the same mask.
template <class R, class MaskRule, class PropRule>
void RunAddTable(const R& base, const QD3Mask& baseMask, const std::vector<Case<R>>& cases, MaskRule maskRule,
                 PropRule propRule)
{
    for (const auto& c : cases) {
        // Fresh copies for each row, so an edit cannot leak into the next one.
        R r = base;
        QD3Mask m = baseMask;
        c.edit(r, m);
        // A code from the mask rule ends the add, and the property rules are not asked. A row
        // without a required bit therefore expects the mask's code whatever the record holds.
        int32 rc = maskRule(m, r);
        if (rc == 0)
            rc = propRule(m, r);
        EXPECT_EQ(rc, c.code) << c.what;
    }
}

// ---- point tags

QD3PtTagProp ValidPt()
{
    // The base for the point table. Each property with a bit in kPtMask gets an acceptable value
    // here, so a row that spoils one field fails for that field and not for another.
    auto p = Named<QD3PtTagProp>("Unit1.Flow");
    Put(p.szDescriptor, "inlet flow");
    p.fCompDev = 0.5f;
    p.nCompMaxTime = 60;
    // SDT goes with the FLOAT32 type set below. On a string or blob tag it is refused with 119508,
    // so the two fields have to be changed together.
    p.nCompType = QD3_COMP_TYPE_SDT;
    p.nExcMaxTime = 10;
    p.fExcDev = 0.1f;
    p.nRecAccess = 0x39;
    p.fSpan = 100;
    p.nTagAccess = 0x39;
    p.nTagType = QD3_TAG_TYPE_FLOAT32;
    return p;
}

// The name and type bits are required by an add, with codes 119560 and 119561. The compression
// deviation bit merely switches on the test of its field, as the row without it shows.
const QD3Mask kPtMask = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_DESCRIPTOR, QD3_COMM_PROP_COMP_DEV,
                              QD3_COMM_PROP_COMP_MAX_TIME, QD3_COMM_PROP_COMP_TYPE, QD3_COMM_PROP_EXC_MAX_TIME,
                              QD3_COMM_PROP_EXC_DEV, QD3_COMM_PROP_REC_ACCESS, QD3_COMM_PROP_SPAN,
                              QD3_COMM_PROP_TAG_ACCESS, QD3_COMM_PROP_TAG_TYPE});

// Runs the table through both steps of an add, then calls the property check directly for a mask
// that the mask rule would stop.
TEST(VerifyTagProp, PointTags)
{
    Verify v;
    using R = QD3PtTagProp;
    // The shift is done in int64 to match the mask's width. With a plain int, the complement could
    // not be relied on for bits from 31 up.
    const auto clear = [](QD3Mask& m, int bit) { m.nCommMask &= ~(int64(1) << bit); };
    // The lengths are tested on both sides of the limit: a descriptor of 1023 bytes passes and one
    // of 1024 gives 119506. The rows that fill an array with memset leave no terminating zero, so
    // the check must bound its reading by the array size.
    const std::vector<Case<R>> cases = {
        {"valid", [](R&, QD3Mask&) {}, 0},
        {"no name bit", [&](R&, QD3Mask& m) { clear(m, QD3_COMM_PROP_TAG_NAME); }, 119560},
        {"no type bit, all valid", [&](R&, QD3Mask& m) { clear(m, QD3_COMM_PROP_TAG_TYPE); }, 119561},
        {"bad name", [](R& r, QD3Mask&) { Put(r.szTagName, "a b"); }, 119505},
        {"bad name and bad type: name first", [](R& r, QD3Mask&) {
             // Name and type are both wrong. The answer is the name's 119505 and not the type's
             // 119507, which pins the order.
             Put(r.szTagName, "");
             r.nTagType = QD3_TAG_TYPE(8);
         }, 119505},
        {"name fills its array", [](R& r, QD3Mask&) { memset(r.szTagName, 'a', sizeof(r.szTagName)); }, 119505},
        {"descriptor 1023 bytes", [](R& r, QD3Mask&) { Put(r.szDescriptor, std::string(1023, 'd')); }, 0},
        {"descriptor 1024 bytes", [](R& r, QD3Mask&) { Put(r.szDescriptor, std::string(1024, 'd')); }, 119506},
        {"descriptor fills its array", [](R& r, QD3Mask&) { memset(r.szDescriptor, 'd', sizeof(r.szDescriptor)); },
         119506},
        {"comp dev -0.0", [](R& r, QD3Mask&) { r.fCompDev = -0.0f; }, 0},
        {"comp dev NaN", [](R& r, QD3Mask&) { r.fCompDev = kNaN; }, 0},
        {"comp dev -0.5", [](R& r, QD3Mask&) { r.fCompDev = -0.5f; }, 119511},
        {"comp dev -0.5 without its bit", [&](R& r, QD3Mask& m) {
             // The value that gives 119511 in the row above passes once its bit is cleared: a
             // field without its bit is not judged.
             r.fCompDev = -0.5f;
             clear(m, QD3_COMM_PROP_COMP_DEV);
         }, 0},
        {"comp max time -1", [](R& r, QD3Mask&) { r.nCompMaxTime = -1; }, 119519},
        {"comp type 2", [](R& r, QD3Mask&) { r.nCompType = QD3_COMP_TYPE(2); }, 119508},
        {"SDT on a string tag", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE_STRING; }, 119508},
        {"SDT on a blob tag", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE_BLOB; }, 119508},
        {"no compression on a string tag", [](R& r, QD3Mask&) {
             // The base record uses SDT, so a change of type alone would give 119508. Compression
             // is switched off to let the string type pass.
             r.nTagType = QD3_TAG_TYPE_STRING;
             r.nCompType = QD3_COMP_TYPE_NO;
         }, 0},
        {"exc max time -1", [](R& r, QD3Mask&) { r.nExcMaxTime = -1; }, 119515},
        {"exc dev -1", [](R& r, QD3Mask&) { r.fExcDev = -1; }, 119516},
        {"exc dev NaN", [](R& r, QD3Mask&) { r.fExcDev = kNaN; }, 0},
        {"record access 0x1C", [](R& r, QD3Mask&) { r.nRecAccess = 0x1C; }, 119583},
        {"span -1", [](R& r, QD3Mask&) { r.fSpan = -1; }, 119518},
        {"tag access 0x1C", [](R& r, QD3Mask&) { r.nTagAccess = 0x1C; }, 119582},
        {"type 7", [](R& r, QD3Mask&) {
             // Compression has to go here too, since SDT on a blob gives 119508. That leaves the
             // type's range as the point of the row: this type passes, while 8 and -1 give 119507.
             r.nTagType = QD3_TAG_TYPE_BLOB;
             r.nCompType = QD3_COMP_TYPE_NO;
         }, 0},
        {"type 8", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE(8); }, 119507},
        {"type -1", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE(-1); }, 119507},
    };
    // The mask rule takes no record, so the lambda drops it to fit the shape RunAddTable calls.
    RunAddTable(ValidPt(), kPtMask, cases, [&](const QD3Mask& m, const R&) { return v.verify_mask_add_pt(m); },
                [&](const QD3Mask& m, const R& r) { return v.verify_add_tag_pt(m, r); });

    // Without the type bit the compression rule does not see the type.
    R r = ValidPt();
    // String together with the base record's SDT gives 119508 when the type bit is set.
    r.nTagType = QD3_TAG_TYPE_STRING;
    QD3Mask m = kPtMask;
    m.nCommMask &= ~(int64(1) << QD3_COMM_PROP_TAG_TYPE);
    // Called without the mask rule, which would answer 119561 for the missing type bit. A property
    // check on its own thus accepts a clash that its mask does not reveal.
    EXPECT_EQ(v.verify_add_tag_pt(m, r), 0);
}

// ---- alarm tags

QD3AlarmTagProp ValidAm()
{
    // The base for the alarm table, with both dead bands above 0 so that each can be made negative
    // in a row of its own.
    auto p = Named<QD3AlarmTagProp>("Unit1.FlowHigh");
    Put(p.szSourceTagName, "Unit1.Flow");
    p.nRecAccess = 0x39;
    p.nTagAccess = 0x15;
    p.nTagType = QD3_TAG_TYPE_DIGITAL;
    p.nTimeDeadBand = 5;
    p.fValueDeadBand = 0.5f;
    return p;
}

// The source tag bit is required, 119573 without it, but the type bit is not. No TEST or ACTION
// bit is set, because one without its partner would make the base itself fail.
const QD3Mask kAmMask = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_REC_ACCESS, QD3_COMM_PROP_TAG_ACCESS,
                              QD3_COMM_PROP_TAG_TYPE},
                             {QD3_AM_EXT_PROP_SOURCE_TAG, QD3_AM_EXT_PROP_TIME_DEADBAND,
                              QD3_AM_EXT_PROP_VALUE_DEADBAND});

TEST(VerifyTagProp, AlarmTags)
{
    Verify v;
    using R = QD3AlarmTagProp;
    // Makes an edit that replaces the whole extension mask. Each use must therefore list the
    // source tag bit again, or the mask rule would answer 119573 before the pairs are looked at.
    // The dead band bits are dropped as well.
    const auto ext = [](std::initializer_list<int> bits) {
        // Worked out now and captured as a number: the array behind the initializer list is gone
        // by the time RunAddTable calls the stored edit.
        const int64 e = Bits(bits);
        return [=](R&, QD3Mask& m) { m.nExtMask = e; };
    };
    // The pairing is tested from both sides: TEST2 alone and ACTION4 alone each give 119580, while
    // a TEST with the ACTION of the same number passes.
    const std::vector<Case<R>> cases = {
        {"valid", [](R&, QD3Mask&) {}, 0},
        {"no name bit", [](R&, QD3Mask& m) { m.nCommMask = 0; }, 119560},
        {"no source bit", [](R&, QD3Mask& m) { m.nExtMask = 0; }, 119573},
        {"no type bit needed", [](R&, QD3Mask& m) { m.nCommMask = Bits({QD3_COMM_PROP_TAG_NAME}); }, 0},
        {"bad name", [](R& r, QD3Mask&) { Put(r.szTagName, "x,y"); }, 119505},
        {"record access", [](R& r, QD3Mask&) { r.nRecAccess = 0x1C; }, 119583},
        {"tag access", [](R& r, QD3Mask&) { r.nTagAccess = 0x1C; }, 119582},
        {"type 8", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE(8); }, 119507},
        {"bad source", [](R& r, QD3Mask&) { Put(r.szSourceTagName, "a/b"); }, 119505},
        {"empty source", [](R& r, QD3Mask&) { Put(r.szSourceTagName, ""); }, 119505},
        {"TEST1 with ACTION1", ext({QD3_AM_EXT_PROP_SOURCE_TAG, QD3_AM_EXT_PROP_TEST1, QD3_AM_EXT_PROP_ACTION1}), 0},
        {"TEST2 without ACTION2", ext({QD3_AM_EXT_PROP_SOURCE_TAG, QD3_AM_EXT_PROP_TEST2}), 119580},
        {"ACTION4 without TEST4", ext({QD3_AM_EXT_PROP_SOURCE_TAG, QD3_AM_EXT_PROP_ACTION4}), 119580},
        {"all four pairs", ext({QD3_AM_EXT_PROP_SOURCE_TAG, 0, 1, 2, 3, 4, 5, 6, 7}), 0},
        {"time dead band -1", [](R& r, QD3Mask&) { r.nTimeDeadBand = -1; }, 119669},
        {"value dead band -0.5", [](R& r, QD3Mask&) { r.fValueDeadBand = -0.5f; }, 119670},
        {"value dead band NaN", [](R& r, QD3Mask&) { r.fValueDeadBand = kNaN; }, 0},
        {"test/action before dead bands", [](R& r, QD3Mask& m) {
             // Taken alone this gives 119669. With the lone TEST3 bit added below, the answer is
             // 119580, so the pairs are judged before the dead bands.
             r.nTimeDeadBand = -1;
             m.nExtMask |= Bits({QD3_AM_EXT_PROP_TEST3});
         }, 119580},
    };
    RunAddTable(ValidAm(), kAmMask, cases, [&](const QD3Mask& m, const R&) { return v.verify_mask_add_am(m); },
                [&](const QD3Mask& m, const R& r) { return v.verify_add_tag_am(m, r); });

    // The pairs are tested whatever else the mask holds: a mask of that
    // pair alone fails the property check.
    EXPECT_EQ(v.verify_add_tag_am(Mask({}, {QD3_AM_EXT_PROP_TEST2}), ValidAm()), 119580);
}

// ---- calculated tags

QD3CalcTagProp ValidCa()
{
    // The base for the calculated table, in POLL mode, where the period counts and the source tag
    // and history flag do not.
    auto p = Named<QD3CalcTagProp>("Unit1.Sum");
    p.nRecAccess = 0x39;
    p.nTagAccess = 0x39;
    p.nTagType = QD3_TAG_TYPE_FLOAT64;
    p.nCalcMode = QD3_CALC_MODE_POLL;
    p.nCalcPeriod = 5;
    // The code of the expression checker is passed on as the result, so this text must be one it
    // accepts. "1+2" gives 116610 and a lone '1' gives 116607.
    Put(p.szCalcExpr, "'1'+'2'");
    // Not judged in POLL mode, but needed by the rows that switch to NOTIFY: with a bad name
    // there, they would fail with 119505 instead of the code they expect.
    Put(p.szSourceTagName, "Unit1.Flow");
    return p;
}

// Mode, period and expression bits are required by an add. The history and source tag bits are set
// so that the NOTIFY rows can reach those two rules.
const QD3Mask kCaMask = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_REC_ACCESS, QD3_COMM_PROP_TAG_ACCESS,
                              QD3_COMM_PROP_TAG_TYPE},
                             {QD3_CA_EXT_PROP_CALC_MODE, QD3_CA_EXT_PROP_CALC_PERIOD, QD3_CA_EXT_PROP_CALC_EXPR,
                              QD3_CA_EXT_PROP_CALC_HISTORY, QD3_CA_EXT_PROP_SOURCE_TAG});

// Which rules apply depends on the mode: POLL needs a period above 0, while NOTIFY needs a good
// source tag and no history. Code 119664 has two causes, a missing period bit in the mask rule and
// a POLL period of 0 in the property rules.
TEST(VerifyTagProp, CalculatedTags)
{
    Verify v;
    using R = QD3CalcTagProp;
    // The bit number is captured by value, as the edit is stored in the table and runs after this
    // call has returned.
    const auto clearExt = [](int bit) { return [=](R&, QD3Mask& m) { m.nExtMask &= ~(int64(1) << bit); }; };
    const auto notify = [](R& r) { r.nCalcMode = QD3_CALC_MODE_NOTIFY; };
    const std::vector<Case<R>> cases = {
        {"valid", [](R&, QD3Mask&) {}, 0},
        {"no name bit", [](R&, QD3Mask& m) { m.nCommMask = Bits({QD3_COMM_PROP_TAG_TYPE}); }, 119560},
        {"no type bit", [](R&, QD3Mask& m) { m.nCommMask = Bits({QD3_COMM_PROP_TAG_NAME}); }, 119561},
        {"no mode bit", clearExt(QD3_CA_EXT_PROP_CALC_MODE), 119660},
        {"no period bit", clearExt(QD3_CA_EXT_PROP_CALC_PERIOD), 119664},
        {"no expression bit", clearExt(QD3_CA_EXT_PROP_CALC_EXPR), 119665},
        {"bad name", [](R& r, QD3Mask&) { Put(r.szTagName, "a\"b"); }, 119505},
        {"INT32", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE_INT32; }, 0},
        {"FLOAT32", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE_FLOAT32; }, 119507},
        {"mode 2", [](R& r, QD3Mask&) { r.nCalcMode = QD3_CALC_MODE(2); }, 119663},
        {"POLL with period 0", [](R& r, QD3Mask&) { r.nCalcPeriod = 0; }, 119664},
        {"NOTIFY with period 0", [&](R& r, QD3Mask&) {
             // The same period of 0 gives 119664 in the POLL row above, so the mode alone decides
             // between the two results.
             notify(r);
             r.nCalcPeriod = 0;
         }, 0},
        {"expression refused by the checker", [](R& r, QD3Mask&) { Put(r.szCalcExpr, "1+2"); }, 116610},
        {"lone tag refused by the checker", [](R& r, QD3Mask&) { Put(r.szCalcExpr, "'1'"); }, 116607},
        {"empty expression", [](R& r, QD3Mask&) { Put(r.szCalcExpr, ""); }, 116610},
        {"POLL ignores the source tag", [](R& r, QD3Mask&) { Put(r.szSourceTagName, "a b"); }, 0},
        {"NOTIFY with a bad source tag", [&](R& r, QD3Mask&) {
             // The counterpart of the POLL row with the same bad name, which passes.
             notify(r);
             Put(r.szSourceTagName, "a b");
         }, 119505},
        {"history in POLL", [](R& r, QD3Mask&) { r.bCalcHistory = true; }, 0},
        {"history in NOTIFY", [&](R& r, QD3Mask&) {
             // History passes in POLL mode, so it takes both changes to get 119746.
             notify(r);
             r.bCalcHistory = true;
         }, 119746},
    };
    RunAddTable(ValidCa(), kCaMask, cases, [&](const QD3Mask& m, const R&) { return v.verify_mask_add_ca(m); },
                [&](const QD3Mask& m, const R& r) { return v.verify_add_tag_ca(m, r); });

    // The mode is read from the record whatever its bit: a modify without
    // the mode bit is judged in the record's mode.
    R r = ValidCa();
    // The record now breaks the history rule of NOTIFY and would break the period rule of POLL.
    // The calls below choose, by mask and mode, which of them shows.
    r.nCalcMode = QD3_CALC_MODE_NOTIFY;
    r.bCalcHistory = true;
    r.nCalcPeriod = 0;
    // Passes although the period is 0, since the record says NOTIFY. The history flag is wrong for
    // that mode but goes unjudged without its bit.
    EXPECT_EQ(v.verify_add_tag_ca(Mask({}, {QD3_CA_EXT_PROP_CALC_PERIOD}), r), 0);
    EXPECT_EQ(v.verify_add_tag_ca(Mask({}, {QD3_CA_EXT_PROP_CALC_HISTORY}), r), 119746);
    r.nCalcMode = QD3_CALC_MODE_POLL;
    // Same mask and period as in the first call; the record's mode is the difference that turns 0
    // into 119664.
    EXPECT_EQ(v.verify_add_tag_ca(Mask({}, {QD3_CA_EXT_PROP_CALC_PERIOD}), r), 119664);
}

// The static check hands back the expression checker's own codes, the 1166xx numbers, which the
// calculated table also expects from the property check.
TEST(VerifyTagProp, CalcExprIsTheCheckersCode)
{
    EXPECT_EQ(Verify::verify_calc_expr("if('1')then(2)else(3)"), 0);
    EXPECT_EQ(Verify::verify_calc_expr("'1'/0"), 116604);
    EXPECT_EQ(Verify::verify_calc_expr("'1'+\t2"), 116612);
}

// ---- SPC tags

QD3SpcTagProp ValidSpc()
{
    // The base for the SPC table. Digital is an accepted type here, while FLOAT64 gives 119507.
    auto p = Named<QD3SpcTagProp>("Unit1.FlowSpc");
    p.nRecAccess = 0x39;
    p.nTagAccess = 0x39;
    p.nTagType = QD3_TAG_TYPE_DIGITAL;
    Put(p.szSourceTagName, "Unit1.Flow");
    p.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_XBAR;
    p.nTriggerMode = QD3_SPC_TRIGGER_MODE_TRIGGER;
    p.nSampleSize = 5;
    p.nSampleInterval = 60;
    // These names are set because an empty UCL or LCL name gives 119505. The USL and reset names
    // are left unset and still pass, so they are optional, though a reset name that is given must
    // be well formed.
    Put(p.szUCLTagName, "Unit1.UCL");
    Put(p.szCLTagName, "Unit1.CL");
    Put(p.szLCLTagName, "Unit1.LCL");
    // The defaults must not rise from UCL to CL to LCL. 12, 10, 8 passes and so do three equal
    // values, but CL 11 over UCL 10 gives 119704.
    p.dUCLDefaultValue = 12;
    p.dCLDefaultVaule = 10;
    p.dLCLDefaultValue = 8;
    // Rules 2, 3, 4 and 7 stay off with their counts unset. The rows for rules 3, 4 and 7 depend
    // on that: switching the rule on is enough to meet a count of 0.
    p.bRule1 = p.bRule5 = p.bRule6 = p.bRule8 = true;
    p.nRule1M = 1;
    // For rules 5 and 6, N may not exceed M: 3 with 2 and 3 with 3 pass, 3 with 4 gives N's code
    // 119699.
    p.nRule5M = 3;
    p.nRule5N = 2;
    p.nRule6M = 5;
    p.nRule6N = 4;
    // The highest count accepted; the row with 100 gives 119703.
    p.nRule8M = 99;
    return p;
}

// Source, chart and rule bits are required by an add. No bit for the limit names or defaults is
// listed, yet the rows that spoil them expect a failure under this mask.
const QD3Mask kSpcMask = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_REC_ACCESS, QD3_COMM_PROP_TAG_ACCESS,
                               QD3_COMM_PROP_TAG_TYPE},
                              {QD3_SPC_EXT_PROP_SOURCE_TAG_NAME, QD3_SPC_EXT_PROP_CTRL_CHART_TYPE,
                               QD3_SPC_EXT_PROP_TRIGGER_MODE, QD3_SPC_EXT_PROP_SAMPLE_SIZE,
                               QD3_SPC_EXT_PROP_SAMPLE_INTERVAL, QD3_SPC_EXT_PROP_RULE});

// Each SPC rule has its own code, and rules 5 and 6 have one for M and another for N, so a row
// shows which count was refused.
TEST(VerifyTagProp, SpcTags)
{
    Verify v;
    using R = QD3SpcTagProp;
    const auto clearExt = [](int bit) { return [=](R&, QD3Mask& m) { m.nExtMask &= ~(int64(1) << bit); }; };
    // The accepted chart types are not one unbroken range: 12 gives 119690 while the higher 15
    // passes, so a simple upper bound would not do.
    const std::vector<Case<R>> cases = {
        {"valid", [](R&, QD3Mask&) {}, 0},
        {"no type bit needed", [](R&, QD3Mask& m) { m.nCommMask = Bits({QD3_COMM_PROP_TAG_NAME}); }, 0},
        {"no name bit", [](R&, QD3Mask& m) { m.nCommMask = 0; }, 119560},
        {"no source bit", clearExt(QD3_SPC_EXT_PROP_SOURCE_TAG_NAME), 119687},
        {"no chart bit", clearExt(QD3_SPC_EXT_PROP_CTRL_CHART_TYPE), 119688},
        {"no rule bit", clearExt(QD3_SPC_EXT_PROP_RULE), 119689},
        {"FLOAT64", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE_FLOAT64; }, 119507},
        {"bad source", [](R& r, QD3Mask&) { Put(r.szSourceTagName, "a b"); }, 119505},
        {"chart 12", [](R& r, QD3Mask&) { r.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE(12); }, 119690},
        {"chart 15", [](R& r, QD3Mask&) { r.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_S; }, 0},
        {"trigger 1", [](R& r, QD3Mask&) { r.nTriggerMode = QD3_SPC_TRIGGER_MODE(1); }, 119691},
        {"sample size 0", [](R& r, QD3Mask&) { r.nSampleSize = 0; }, 119692},
        {"sample interval 0", [](R& r, QD3Mask&) { r.nSampleInterval = 0; }, 119693},
        {"no UCL name", [](R& r, QD3Mask&) { Put(r.szUCLTagName, ""); }, 119505},
        {"no LCL name", [](R& r, QD3Mask&) { Put(r.szLCLTagName, ""); }, 119505},
        {"USL named", [](R& r, QD3Mask&) { Put(r.szUSLTagName, "Unit1.USL"); }, 0},
        {"bad reset name", [](R& r, QD3Mask&) { Put(r.szResetTagName, "a,b"); }, 119505},
        {"UCL = CL = LCL = 10", [](R& r, QD3Mask&) {
             // Equal limits are the edge of the ordering rule and must pass.
             r.dUCLDefaultValue = r.dCLDefaultVaule = r.dLCLDefaultValue = 10;
         }, 0},
        {"CL 11 over UCL 10", [](R& r, QD3Mask&) {
             r.dUCLDefaultValue = 10;
             r.dCLDefaultVaule = 11;
         }, 119704},
        {"LCL over CL", [](R& r, QD3Mask&) { r.dLCLDefaultValue = 10.5; }, 119704},
        {"rule 1 count 0", [](R& r, QD3Mask&) { r.nRule1M = 0; }, 119694},
        {"rule 2 count 100", [](R& r, QD3Mask&) {
             // The base leaves rule 2 off, so it has to be switched on before its count of 100 is
             // judged.
             r.bRule2 = true;
             r.nRule2M = 100;
         }, 119695},
        {"rule 3 count 0", [](R& r, QD3Mask&) { r.bRule3 = true; }, 119696},
        {"rule 4 count 0", [](R& r, QD3Mask&) { r.bRule4 = true; }, 119697},
        {"rule 5 M 0", [](R& r, QD3Mask&) { r.nRule5M = 0; }, 119698},
        {"rule 5 N 100", [](R& r, QD3Mask&) { r.nRule5N = 100; }, 119699},
        {"rule 5 M 3 N 4", [](R& r, QD3Mask&) { r.nRule5N = 4; }, 119699},
        {"rule 5 M 3 N 3", [](R& r, QD3Mask&) { r.nRule5N = 3; }, 0},
        {"rule 6 M 100", [](R& r, QD3Mask&) { r.nRule6M = 100; }, 119700},
        {"rule 6 M 4 N 5", [](R& r, QD3Mask&) {
             // Both counts lie within the range for a count. N 5 over M 4 is the one fault, and it
             // is reported under N's code.
             r.nRule6M = 4;
             r.nRule6N = 5;
         }, 119701},
        {"rule 7 count 0", [](R& r, QD3Mask&) { r.bRule7 = true; }, 119702},
        {"rule 8 count 100", [](R& r, QD3Mask&) { r.nRule8M = 100; }, 119703},
        {"rule 8 disabled with 0", [](R& r, QD3Mask&) {
             // A count of 0 is refused for an enabled rule, but the count of a disabled rule is
             // not looked at.
             r.bRule8 = false;
             r.nRule8M = 0;
         }, 0},
        {"rules untested without the rule bit", [](R& r, QD3Mask& m) {
             // The rule bit is required by an add, so the mask rule answers 119689 and the count
             // of 100 is not reached.
             m.nExtMask &= ~(int64(1) << QD3_SPC_EXT_PROP_RULE);
             r.nRule8M = 100;
         }, 119689},
    };
    RunAddTable(ValidSpc(), kSpcMask, cases, [&](const QD3Mask& m, const R&) { return v.verify_mask_add_spc(m); },
                [&](const QD3Mask& m, const R& r) { return v.verify_add_tag_spc(m, r); });
}

// ---- sync registrations

TEST(VerifyTagProp, SyncRegistrations)
{
    // Each row goes through two adds: the cloud one, with a mask rule before its property rules,
    // and the big-data one, with property rules alone.
    Verify v;
    const QD3Mask all = Mask({QD3_CLOUD_PROP_TAG_NAME, QD3_CLOUD_PROP_SYNC, QD3_CLOUD_PROP_PERIOD,
                              QD3_CLOUD_PROP_COMP_DEV});
    // bigCode: the big-data add, which has no mask rule.
    const struct {
        const char* what;
        int64 comm;
        std::string name;
        uint32 sync;
        float compDev;
        // The two differ where a bit is missing. Sync 2 without its bit gives 119750 from the
        // cloud mask rule but 0 from the big-data add, which skips a field whose bit is clear. A
        // missing period bit and a missing comp dev bit share 119751.
        int32 code, bigCode;
    } cases[] = {
        {"valid", all.nCommMask, "Unit1.Flow", 1, 0.5f, 0, 0},
        {"sync 2", all.nCommMask, "Unit1.Flow", 2, 0.5f, 119752, 119752},
        {"comp dev -1", all.nCommMask, "Unit1.Flow", 0, -1, 119753, 119753},
        {"comp dev NaN", all.nCommMask, "Unit1.Flow", 0, kNaN, 0, 0},
        {"bad name", all.nCommMask, "a b", 0, 0, 119505, 119505},
        {"no name bit", Bits({2, 3, 4}), "a b", 0, 0, 119560, 0},
        {"no sync bit", Bits({0, 3, 4}), "Unit1.Flow", 2, 0, 119750, 0},
        {"no period bit", Bits({0, 2, 4}), "Unit1.Flow", 0, 0, 119751, 0},
        {"no comp dev bit", Bits({0, 2, 3}), "Unit1.Flow", 0, -1, 119751, 0},
    };
    for (const auto& c : cases) {
        // The rows give bit positions as plain numbers: 0 is the name, 2 sync, 3 the period and 4
        // the deviation.
        const QD3Mask m{c.comm, 0};
        auto cloud = Named<QD3CloudTagProp>(c.name);
        cloud.sync = c.sync;
        // The largest uint32 goes along in every row, and the valid row still expects 0, so this
        // period is not refused.
        cloud.period = 0xFFFFFFFF;
        cloud.comp_dev = c.compDev;
        int32 rc = v.verify_mask_add_cloud_qel(m);
        // Same order as in RunAddTable: the property check runs only if the mask rule gave 0.
        EXPECT_EQ(rc != 0 ? rc : v.verify_add_tag_cloud_qel(m, cloud), c.code) << c.what;

        // The other big-data fields are not examined.
        auto big = Named<QD3BigDataTagProp>(c.name);
        big.sync = c.sync;
        big.comp_dev = c.compDev;
        big.coefficient = -5;
        Put(big.szSendMode, "a b, c");
        EXPECT_EQ(v.verify_add_tag_big_data_qel(m, big), c.bigCode) << c.what;
    }
    // Bits beyond the four are not read, nor the extension mask.
    auto big = Named<QD3BigDataTagProp>("a b");
    // ~0x1F clears bits 0 to 4 and sets the rest. With the name bit clear the bad name "a b"
    // passes, whatever the higher bits and the extension mask hold.
    EXPECT_EQ(v.verify_add_tag_big_data_qel(QD3Mask{~int64(0x1F), -1}, big), 0);
}

// ---- pruning of a modify's mask copy

TEST(VerifyTagProp, ModifyPruning)
{
    // Bits 0, 2, 3, 7, 8, 17, 18 and 25, taken out of the common mask for every family in the
    // table.
    const int64 kCommon = 0x206018D;
    const struct {
        const char* family;
        // A plain function pointer is enough because the pruning functions are static members.
        void (*prune)(QD3Mask&);
        // The extension bits the family loses: 0x500 is bits 8 and 10, 0x4D is bits 0, 2, 3 and 6.
        // Point tags lose none.
        int64 ext;
    } cases[] = {
        {"point", Verify::pruning_mask_modify_pt, 0},
        {"alarm", Verify::pruning_mask_modify_am, 0x500},
        {"statistics", Verify::pruning_mask_modify_st, 0x381F7FF},
        {"calculated", Verify::pruning_mask_modify_ca, 0x79},
        {"SPC", Verify::pruning_mask_modify_spc, 0x4D},
    };
    for (const auto& c : cases) {
        // With every bit set, the result must be the exact complement of the pruned bits, so one
        // cleared too many shows as well as one too few.
        QD3Mask m{-1, -1};
        c.prune(m);
        EXPECT_EQ(m.nCommMask, ~kCommon) << c.family;
        EXPECT_EQ(m.nExtMask, ~c.ext) << c.family;
        // Pruning may clear bits but not set them: an empty mask has to stay empty.
        QD3Mask none{0, 0};
        c.prune(none);
        EXPECT_EQ(none.nCommMask, 0) << c.family;
        EXPECT_EQ(none.nExtMask, 0) << c.family;
    }
    // The named bits, spelled out once.
    EXPECT_EQ(kCommon, Bits({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_CHANGE_DATE, QD3_COMM_PROP_CHANGER,
                             QD3_COMM_PROP_CREATION_DATE, QD3_COMM_PROP_CREATOR, QD3_COMM_PROP_TAGID,
                             QD3_COMM_PROP_TAG_TYPE, QD3_COMM_PROP_TAG_CLASS}));
    // Statistics tags lose so many bits that the test names the ones they keep.
    QD3Mask st{0, -1};
    Verify::pruning_mask_modify_st(st);
    // The high bits also survive pruning, so the comparison is cut to bits 0 to 25. Of these 26,
    // 0x381F7FF removes 19, which leaves bit 11 and bits 17 to 22, the seven named here.
    EXPECT_EQ(st.nExtMask & 0x3FFFFFF,
              Bits({QD3_ST_EXT_PROP_SCAN_PERIOD, QD3_ST_EXT_PROP_SAMPLE_TYPE, QD3_ST_EXT_PROP_INTERP_OFFSET,
                    QD3_ST_EXT_PROP_INTERP_PERIOD, QD3_ST_EXT_PROP_CONVER_TYPE, QD3_ST_EXT_PROP_CONVERSION,
                    QD3_ST_EXT_PROP_FILTER_FAIL_MODE}));
}

}  // namespace
