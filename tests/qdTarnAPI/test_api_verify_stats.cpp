// Statistics tag checks: the bits an add needs by sample type, mode and
// statistic, and the property rules with the fields tested against each
// other, as one table of changes to a valid interval-mode tag.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Verify.h"
#include "qdTarnAPI/verify_tag_util.h"

using qd3::api::Verify;
using namespace verifytest;

namespace {

using R = QD3StatsTagProp;

// Adds bits to the extended mask alone and leaves the common mask as it was. Bits already present
// stay, so the mode helpers below can be stacked on one mask.
void Set(QD3Mask& m, std::initializer_list<int> bits)
{
    m.nExtMask |= Bits(bits);
}

// Clearing a bit that is not set changes nothing. In a row that also calls a mode helper, Clear
// has to come after it, because the helper would set the bit again.
void Clear(QD3Mask& m, std::initializer_list<int> bits)
{
    m.nExtMask &= ~Bits(bits);
}

// Hourly maximum of a source tag, raw samples, no calculation period.
R ValidSt()
{
    // nCalcPeriod, the offsets and bBeginTimeStamp are not assigned here. The row "moving calc
    // period 0" changes nothing but the mode, so it counts on nCalcPeriod being 0 in this record.
    auto p = Named<R>("Unit1.FlowMax");
    p.nRecAccess = 0x39;
    p.nTagAccess = 0x39;
    p.nTagType = QD3_TAG_TYPE_FLOAT64;
    Put(p.szSourceTagName, "Unit1.Flow");
    p.nStatsType = QD3_STATS_TYPE_MAX;
    p.nSampleStartDate = 1700000000;
    p.nSampleMode = QD3_STATS_SAMPLE_MODE_INTERVAL;
    // Several rows are measured against this 3600: a calculation period of 3600 passes and 3601
    // fails, and the interpolation period of 60 fits below it. Change it and those rows have to
    // move too.
    p.nSampleInterval = 3600;
    p.nScanPeriod = 1;
    p.fPctGood = 50;
    p.nDropBadMode = QD3_STATS_DROP_BAD_MODE_AREA;
    p.nSampleType = QD3_STATS_SAMPLE_TYPE_RAW;
    p.nConversionType = QD3_STATS_CONVERSION_TYPE_MINIFICATION;
    p.dConversion = 1.0;
    p.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE_NO_FIL;
    return p;
}

QD3Mask ValidStMask()
{
    QD3Mask m = Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_REC_ACCESS, QD3_COMM_PROP_TAG_ACCESS,
                      QD3_COMM_PROP_TAG_TYPE});
    Set(m, {QD3_ST_EXT_PROP_SOURCE_TAG_NAME, QD3_ST_EXT_PROP_STATS_TYPE, QD3_ST_EXT_PROP_SAMPLE_START_DATE,
            QD3_ST_EXT_PROP_SAMPLE_MODE, QD3_ST_EXT_PROP_SAMPLE_INTERVAL, QD3_ST_EXT_PROP_SAMPLE_TYPE,
            QD3_ST_EXT_PROP_CALC_PERIOD, QD3_ST_EXT_PROP_SCAN_PERIOD, QD3_ST_EXT_PROP_PCT_GOOD,
            QD3_ST_EXT_PROP_DROP_BAD_MODE, QD3_ST_EXT_PROP_CONVER_TYPE, QD3_ST_EXT_PROP_CONVERSION,
            QD3_ST_EXT_PROP_FILTER_FAIL_MODE, QD3_ST_EXT_PROP_FILTER_EXPR});
    return m;
}

// Valid record and mask in another sample mode.
void EveryDay(R& r, QD3Mask& m)
{
    r.nSampleMode = QD3_STATS_SAMPLE_MODE_EVERY_DAY;
    // Gives a daily window of 7200 - 3600 = 3600, the figure the calculation period and
    // interpolation period are compared with in this mode. The interval bit from ValidStMask stays
    // set, which daily mode accepts.
    r.nSampleBeginOffset = 3600;
    r.nSampleEndOffset = 7200;
    Set(m, {QD3_ST_EXT_PROP_SAMPLE_BEGIN_OFFSET, QD3_ST_EXT_PROP_SAMPLE_END_OFFSET});
}

void EveryMonth(R& r, QD3Mask& m)
{
    // Borrowed for its offsets and their bits, since monthly mode needs those too. The mode must
    // be assigned after this call, or the record would stay a daily one.
    EveryDay(r, m);
    r.nSampleMode = QD3_STATS_SAMPLE_MODE_EVERY_MONTH;
    r.nSampleMonthBeginDay = 1;
    r.nSampleMonthEndDay = 31;
    Set(m, {QD3_ST_EXT_PROP_SAMPLE_MONTH_BEGIN_DAY, QD3_ST_EXT_PROP_SAMPLE_MONTH_END_DAY});
}

void Forever(R& r, QD3Mask& m)
{
    r.nSampleMode = QD3_STATS_SAMPLE_MODE_FOREVER;
    // Forever mode refuses a calculation period of 0 with 119643, so a valid record needs a
    // positive one here.
    r.nCalcPeriod = 3600;
    Clear(m, {QD3_ST_EXT_PROP_SAMPLE_INTERVAL});
}

// Leaves the sample mode alone, so it can follow EveryDay, EveryMonth or Forever. The values
// satisfy offset 0 < period 60 < interval 3600; rows break one of these relations at a time.
void Interpolated(R& r, QD3Mask& m)
{
    r.nSampleType = QD3_STATS_SAMPLE_TYPE_LINER_INTERP;
    r.nInterpOffset = 0;
    r.nInterpPeriod = 60;
    Set(m, {QD3_ST_EXT_PROP_INTERP_OFFSET, QD3_ST_EXT_PROP_INTERP_PERIOD});
}

// One row of the table: edit turns the valid pair into the case, and code is the first non-zero
// result of the mask check and then the property check, or 0 when both pass.
struct Case {
    const char* what;
    std::function<void(R&, QD3Mask&)> edit;
    int32 code;
};

TEST(VerifyStatsTag, AddTable)
{
    Verify v;
    // The inner lambda copies bit. It runs long after clearBit has returned, so a reference to the
    // parameter would dangle by then.
    const auto clearBit = [](int bit) { return [=](R&, QD3Mask& m) { Clear(m, {bit}); }; };
    const std::vector<Case> cases = {
        {"valid", [](R&, QD3Mask&) {}, 0},
        // ---- mask requirements
        {"no name bit", [](R&, QD3Mask& m) { m.nCommMask = 0; }, 119560},
        {"no source bit", clearBit(QD3_ST_EXT_PROP_SOURCE_TAG_NAME), 119633},
        {"no statistic bit", clearBit(QD3_ST_EXT_PROP_STATS_TYPE), 119634},
        {"no start date bit", clearBit(QD3_ST_EXT_PROP_SAMPLE_START_DATE), 119657},
        {"no mode bit", clearBit(QD3_ST_EXT_PROP_SAMPLE_MODE), 119635},
        {"no sample type bit", clearBit(QD3_ST_EXT_PROP_SAMPLE_TYPE), 119744},
        {"no calc period bit", clearBit(QD3_ST_EXT_PROP_CALC_PERIOD), 119745},
        {"no type bit needed", [](R&, QD3Mask& m) { m.nCommMask = Bits({QD3_COMM_PROP_TAG_NAME}); }, 0},
        {"interpolated without its bits", [](R& r, QD3Mask&) { r.nSampleType = QD3_STATS_SAMPLE_TYPE_PREV_INTERP; },
         119635},
        {"interpolated without the period bit", [](R& r, QD3Mask& m) {
             // The offset bit alone is not enough. The code is the one for a missing sample mode
             // bit as well, so 119635 by itself does not tell which of these bits is absent.
             Interpolated(r, m);
             Clear(m, {QD3_ST_EXT_PROP_INTERP_PERIOD});
         }, 119635},
        {"interval without its bit", clearBit(QD3_ST_EXT_PROP_SAMPLE_INTERVAL), 119658},
        {"moving without the interval bit", [](R& r, QD3Mask& m) {
             // Moving mode needs the interval bit just as interval mode does. The period is 60
             // because 0 is refused in this mode with 119643.
             r.nSampleMode = QD3_STATS_SAMPLE_MODE_TIME_MOVING;
             r.nCalcPeriod = 60;
             Clear(m, {QD3_ST_EXT_PROP_SAMPLE_INTERVAL});
         }, 119658},
        {"daily", EveryDay, 0},
        {"daily without the end offset", [](R& r, QD3Mask& m) {
             EveryDay(r, m);
             Clear(m, {QD3_ST_EXT_PROP_SAMPLE_END_OFFSET});
         }, 119656},
        {"monthly", EveryMonth, 0},
        {"monthly without offsets", [](R& r, QD3Mask& m) {
             // Monthly mode asks for the offsets within the day as well as the month days, and
             // reports a missing one with the same code as daily mode.
             EveryMonth(r, m);
             Clear(m, {QD3_ST_EXT_PROP_SAMPLE_BEGIN_OFFSET});
         }, 119656},
        {"monthly without month days", [](R& r, QD3Mask& m) {
             EveryMonth(r, m);
             Clear(m, {QD3_ST_EXT_PROP_SAMPLE_MONTH_END_DAY});
         }, 119659},
        {"forever needs no sampling bit", Forever, 0},
        {"TIME_GT without COUNT_PARAM1", [](R& r, QD3Mask&) { r.nStatsType = QD3_STATS_TYPE_TIME_GT; }, 119636},
        {"TIME_GT with COUNT_PARAM1 only", [](R& r, QD3Mask& m) {
             // A one-threshold statistic passes without the second parameter's bit; the range
             // statistics below need both.
             r.nStatsType = QD3_STATS_TYPE_TIME_GT;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1});
         }, 0},
        {"COUNT_IN_RANGE without COUNT_PARAM2", [](R& r, QD3Mask& m) {
             r.nStatsType = QD3_STATS_TYPE_COUNT_IN_RANGE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1});
         }, 119637},
        {"TIME_NOT_IN_RANGE without COUNT_PARAM1", [](R& r, QD3Mask& m) {
             // Mirror of the row above: with the second bit alone it is the first parameter that
             // is reported, by its own code.
             r.nStatsType = QD3_STATS_TYPE_TIME_NOT_IN_RANGE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM2});
         }, 119636},
        // ---- property rules
        {"bad name", [](R& r, QD3Mask&) { Put(r.szTagName, "a b"); }, 119505},
        {"record access", [](R& r, QD3Mask&) { r.nRecAccess = 0x1C; }, 119583},
        {"FLOAT32", [](R& r, QD3Mask&) { r.nTagType = QD3_TAG_TYPE_FLOAT32; }, 119507},
        {"bad source", [](R& r, QD3Mask&) { Put(r.szSourceTagName, ""); }, 119505},
        {"statistic 26", [](R& r, QD3Mask&) { r.nStatsType = QD3_STATS_TYPE(26); }, 119638},
        {"start date 0", [](R& r, QD3Mask&) { r.nSampleStartDate = 0; }, 119639},
        {"mode 5", [](R& r, QD3Mask&) { r.nSampleMode = QD3_STATS_SAMPLE_MODE(5); }, 119640},
        {"interval 31622399", [](R& r, QD3Mask&) { r.nSampleInterval = 31622399; }, 0},
        {"interval 31622400", [](R& r, QD3Mask&) { r.nSampleInterval = 31622400; }, 119641},
        {"interval 0", [](R& r, QD3Mask&) { r.nSampleInterval = 0; }, 119641},
        {"daily with any interval", [](R& r, QD3Mask& m) {
             // The interval value is not tested in daily mode, even with its bit set: -5 passes
             // here, while interval mode refuses 0 with 119641.
             EveryDay(r, m);
             Set(m, {QD3_ST_EXT_PROP_SAMPLE_INTERVAL});
             r.nSampleInterval = -5;
         }, 0},
        {"daily offsets 3600 and 3600", [](R& r, QD3Mask& m) {
             // The end has to lie strictly above the begin; equal offsets would leave an empty
             // window.
             EveryDay(r, m);
             r.nSampleEndOffset = 3600;
         }, 119642},
        {"negative begin offset", [](R& r, QD3Mask& m) {
             // -1 is still below the end offset 7200, so the order is right and the lower bound
             // alone is at fault.
             EveryDay(r, m);
             r.nSampleBeginOffset = -1;
         }, 119642},
        {"monthly end offset 86399", [](R& r, QD3Mask& m) {
             // 86399 is the last offset accepted, one below the 86400 seconds of a day; the next
             // row steps over it.
             EveryMonth(r, m);
             r.nSampleEndOffset = 86399;
         }, 0},
        {"monthly end offset 86400", [](R& r, QD3Mask& m) {
             EveryMonth(r, m);
             r.nSampleEndOffset = 86400;
         }, 119642},
        {"monthly begin day 0", [](R& r, QD3Mask& m) {
             // Month days run from 1 to 31. EveryMonth sits on both ends, so this row and the next
             // go one past each.
             EveryMonth(r, m);
             r.nSampleMonthBeginDay = 0;
         }, 119654},
        {"monthly end day 32", [](R& r, QD3Mask& m) {
             EveryMonth(r, m);
             r.nSampleMonthEndDay = 32;
         }, 119654},
        {"month days outside monthly mode", [](R& r, QD3Mask& m) {
             // The mode decides, not the bit: day 0 is refused with 119654 in monthly mode but
             // ignored in interval mode.
             Set(m, {QD3_ST_EXT_PROP_SAMPLE_MONTH_BEGIN_DAY});
             r.nSampleMonthBeginDay = 0;
         }, 0},
        {"scan period 0", [](R& r, QD3Mask&) { r.nScanPeriod = 0; }, 119644},
        {"percent good 100", [](R& r, QD3Mask&) { r.fPctGood = 100; }, 0},
        {"percent good 100.5", [](R& r, QD3Mask&) { r.fPctGood = 100.5f; }, 119646},
        {"percent good -1", [](R& r, QD3Mask&) { r.fPctGood = -1; }, 119646},
        {"percent good NaN", [](R& r, QD3Mask&) { r.fPctGood = std::numeric_limits<float>::quiet_NaN(); }, 0},
        {"drop-bad mode 2", [](R& r, QD3Mask&) { r.nDropBadMode = QD3_STATS_DROP_BAD_MODE(2); }, 119653},
        {"COUNT_IN_RANGE 5 and 5", [](R& r, QD3Mask& m) {
             // A range needs its first parameter strictly below its second, so 5 and 5 fail.
             r.nStatsType = QD3_STATS_TYPE_COUNT_IN_RANGE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = r.dCountParam2 = 5;
         }, 119647},
        {"COUNT_CHG_VALUE 1.2 and 1.9", [](R& r, QD3Mask& m) {
             // Different as doubles yet refused as no change: the whole parts are compared, and
             // both are 1.
             r.nStatsType = QD3_STATS_TYPE_COUNT_CHG_VALUE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = 1.2;
             r.dCountParam2 = 1.9;
         }, 119647},
        {"COUNT_CHG_VALUE -0.5 and 0.5", [](R& r, QD3Mask& m) {
             // Pins truncation towards zero. Both values become 0 and count as equal; rounding
             // down would give -1 and 0 and let them pass.
             r.nStatsType = QD3_STATS_TYPE_COUNT_CHG_VALUE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = -0.5;
             r.dCountParam2 = 0.5;
         }, 119647},
        {"COUNT_CHG_VALUE 1.2 and 2.1", [](R& r, QD3Mask& m) {
             // The values are 0.9 apart, less than a whole unit, but their whole parts 1 and 2
             // differ, so the pair passes.
             r.nStatsType = QD3_STATS_TYPE_COUNT_CHG_VALUE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = 1.2;
             r.dCountParam2 = 2.1;
         }, 0},
        {"COUNT_CHG_VALUE 1e300 and NaN", [](R& r, QD3Mask& m) {
             // Neither value fits an integer type, and a plain C++ cast of such a double is
             // undefined. The row fixes the result for this input: accepted.
             r.nStatsType = QD3_STATS_TYPE_COUNT_CHG_VALUE;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = 1e300;
             r.dCountParam2 = std::numeric_limits<double>::quiet_NaN();
         }, 0},
        {"GREAT_TO_LESS 1 and 2", [](R& r, QD3Mask& m) {
             // A fall from great to less cannot start at 1 and end at 2. The next row gives the
             // same pair to the opposite statistic, where it passes.
             r.nStatsType = QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = 1;
             r.dCountParam2 = 2;
         }, 119647},
        {"LESS_TO_GREAT 1 and 2", [](R& r, QD3Mask& m) {
             r.nStatsType = QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT;
             Set(m, {QD3_ST_EXT_PROP_COUNT_PARAM1, QD3_ST_EXT_PROP_COUNT_PARAM2});
             r.dCountParam1 = 1;
             r.dCountParam2 = 2;
         }, 0},
        {"interpolated", Interpolated, 0},
        {"sample type 3", [](R& r, QD3Mask&) { r.nSampleType = QD3_STATS_SAMPLE_TYPE(3); }, 119718},
        {"interp offset -1", [](R& r, QD3Mask& m) {
             // A negative offset has a code of its own, 119720, apart from the 119719 of the
             // comparison with the period, which -1 < 60 would satisfy.
             Interpolated(r, m);
             r.nInterpOffset = -1;
         }, 119720},
        {"interp period 0", [](R& r, QD3Mask& m) {
             // With a period of 0 the offset 0 is no longer below it, and the code is the same as
             // for an offset equal to the period.
             Interpolated(r, m);
             r.nInterpPeriod = 0;
         }, 119719},
        {"interp offset = period", [](R& r, QD3Mask& m) {
             Interpolated(r, m);
             r.nInterpOffset = 60;
         }, 119719},
        {"interp period 60, interval 60", [](R& r, QD3Mask& m) {
             // The interpolation period must be strictly below the interval, so 60 against 60
             // fails.
             Interpolated(r, m);
             r.nSampleInterval = 60;
         }, 119733},
        {"interp period 60, interval 60, other valid bits", [](R& r, QD3Mask& m) {
             Interpolated(r, m);
             r.nSampleInterval = 60;
             r.nCalcPeriod = 0;
             Set(m, {QD3_ST_EXT_PROP_CONVER_TYPE, QD3_ST_EXT_PROP_FILTER_FAIL_MODE, QD3_ST_EXT_PROP_CALC_PERIOD});
         }, 119733},
        {"daily window not above interp period", [](R& r, QD3Mask& m) {
             // Daily mode compares with the window instead of the interval: 3660 - 3600 = 60, not
             // above the period of 60.
             EveryDay(r, m);
             Interpolated(r, m);
             r.nSampleEndOffset = r.nSampleBeginOffset + 60;
         }, 119733},
        {"monthly: no interp window test", [](R& r, QD3Mask& m) {
             // The period of 1000000 is far above the 3600 between the offsets, which daily mode
             // would refuse.
             EveryMonth(r, m);
             Interpolated(r, m);
             r.nInterpPeriod = 1000000;
         }, 0},
        {"forever interp period = calc period", [](R& r, QD3Mask& m) {
             // Forever mode has neither interval nor window, so the calculation period takes their
             // place: 3600 against 3600 is refused, with 119730 and not 119733.
             Forever(r, m);
             Interpolated(r, m);
             r.nInterpPeriod = r.nCalcPeriod;
         }, 119730},
        {"conversion type 2", [](R& r, QD3Mask&) { r.nConversionType = QD3_STATS_CONVERSION_TYPE(2); }, 119731},
        {"conversion 0.5", [](R& r, QD3Mask&) { r.dConversion = 0.5; }, 119732},
        {"conversion 0.5 without the type bit", [](R& r, QD3Mask& m) {
             // The conversion value is tested when the type bit is set. Its own bit is still in
             // the mask here, yet 0.5 passes.
             r.dConversion = 0.5;
             Clear(m, {QD3_ST_EXT_PROP_CONVER_TYPE});
         }, 0},
        {"filter-fail mode 2", [](R& r, QD3Mask&) { r.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE(2); }, 119724},
        {"filter accepted", [](R& r, QD3Mask&) { Put(r.szFilterExpr, "'1'>5"); }, 0},
        {"filter refused by the checker", [](R& r, QD3Mask&) { Put(r.szFilterExpr, "'1'"); }, 116607},
        {"forever with ARITH_MEAN", [](R& r, QD3Mask& m) {
             // Forever passes with the MAX of ValidSt, so the refusal comes from the statistic
             // alone.
             Forever(r, m);
             r.nStatsType = QD3_STATS_TYPE_ARITH_MEAN;
         }, 119729},
        {"forever with COUNT", [](R& r, QD3Mask& m) {
             Forever(r, m);
             r.nStatsType = QD3_STATS_TYPE_COUNT;
         }, 119729},
        {"forever stamped at the beginning", [](R& r, QD3Mask& m) {
             // The record carries a calculation period of 3600 too, but the code is the one for
             // forever mode, not the 119743 given when interval mode combines a period with such
             // stamps.
             Forever(r, m);
             r.bBeginTimeStamp = true;
         }, 119734},
        {"forever with calc period 0", [](R& r, QD3Mask& m) {
             Forever(r, m);
             r.nCalcPeriod = 0;
         }, 119643},
        {"interval calc period = interval", [](R& r, QD3Mask&) { r.nCalcPeriod = 3600; }, 0},
        {"interval calc period over interval", [](R& r, QD3Mask&) { r.nCalcPeriod = 3601; }, 119643},
        {"interval calc period -1", [](R& r, QD3Mask&) { r.nCalcPeriod = -1; }, 119643},
        {"calc period not above interp period", [](R& r, QD3Mask& m) {
             // 60 is well within the interval of 3600 but not above the interpolation period of
             // 60, and both limits hold.
             Interpolated(r, m);
             r.nCalcPeriod = 60;
         }, 119643},
        {"moving calc period 0", [](R& r, QD3Mask&) { r.nSampleMode = QD3_STATS_SAMPLE_MODE_TIME_MOVING; }, 119643},
        {"daily calc period over the window", [](R& r, QD3Mask& m) {
             // One more than the window of 7200 - 3600 = 3600.
             EveryDay(r, m);
             r.nCalcPeriod = 3601;
         }, 119643},
        {"monthly calc period 86400", [](R& r, QD3Mask& m) {
             // Monthly mode does not limit the period by the daily window: 86400 passes although
             // the offsets span 3600. The next row shows that there is still an upper limit.
             EveryMonth(r, m);
             r.nCalcPeriod = 86400;
         }, 0},
        {"monthly calc period 2419201", [](R& r, QD3Mask& m) {
             EveryMonth(r, m);
             r.nCalcPeriod = 2419201;
         }, 119643},
        {"calc period with stamps at the beginning", [](R& r, QD3Mask&) {
             // Each setting passes without the other, as the rows for a period of 3600 and for
             // stamps alone show; the pair is what is refused.
             r.nCalcPeriod = 60;
             r.bBeginTimeStamp = true;
         }, 119743},
        {"stamps at the beginning without calc period", [](R& r, QD3Mask&) { r.bBeginTimeStamp = true; }, 0},
    };
    for (const auto& c : cases) {
        // Record and mask are built anew for each row, so an edit cannot leak into the next one.
        R r = ValidSt();
        QD3Mask m = ValidStMask();
        c.edit(r, m);
        // The mask goes first and the property check runs if it passes. A row that lacks a
        // required bit therefore reports that bit, whatever the values in the record are.
        int32 rc = Verify::verify_mask_add_st(m, r);
        if (rc == 0)
            rc = v.verify_add_tag_st(m, r);
        EXPECT_EQ(rc, c.code) << c.what;
    }
}

TEST(VerifyStatsTag, CountParametersAndCalcPeriod)
{
    // MAX takes no count parameters, so equal values that would fail for a range are ignored.
    EXPECT_EQ(Verify::verify_stats_type_with_parameter(QD3_STATS_TYPE_MAX, 5, 5), 0);
    EXPECT_EQ(Verify::verify_stats_type_with_parameter(QD3_STATS_TYPE_COUNT_NOT_IN_RANGE, 6, 5), 119647);
    EXPECT_EQ(Verify::verify_stats_type_with_parameter(QD3_STATS_TYPE_COUNT_NOT_IN_RANGE, 4, 5), 0);
    // Comparisons with NaN are false. The result 0 holds as long as the rule refuses on "first >=
    // second"; written as "not first < second" it would refuse NaN.
    EXPECT_EQ(Verify::verify_stats_type_with_parameter(QD3_STATS_TYPE_COUNT_IN_RANGE,
                                                       std::numeric_limits<double>::quiet_NaN(), 5),
              0);

    // A window the 32-bit difference of offsets would overflow.
    R r = ValidSt();
    r.nSampleMode = QD3_STATS_SAMPLE_MODE_EVERY_DAY;
    // The window is 4294967295, which wraps to -1 in 32 bits and would make the period look too
    // long. The function is called directly because the offset rule of the full check refuses a
    // negative begin.
    r.nSampleBeginOffset = std::numeric_limits<int32>::min();
    r.nSampleEndOffset = std::numeric_limits<int32>::max();
    r.nCalcPeriod = std::numeric_limits<int32>::max();
    EXPECT_EQ(Verify::verify_st_calc_period(r), 0);
    // An unknown mode has no period rule here, so even -7 passes. The full check refuses such a
    // mode itself, as the row "mode 5" shows with 119640.
    r.nSampleMode = QD3_STATS_SAMPLE_MODE(9);
    r.nCalcPeriod = -7;
    EXPECT_EQ(Verify::verify_st_calc_period(r), 0);
}

}  // namespace
