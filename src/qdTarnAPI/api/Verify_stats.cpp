// Checks of statistics tags: which bits an add needs (by sample type, sample
// mode and statistic), the rule of each property whose bit is set, and the
// fields tested against each other (sampling window, interpolation,
// calculation period, count parameters).
#include <cmath>

#include "VerifyRules.h"

namespace qd3 {
namespace api {

using detail::field_text;
using namespace verify_rules;

namespace {

// The last second of a day, the bound of a monthly window's offsets.
const int64 kLastSecondOfDay = Verify::nSECS_IN_ONE_DAY - 1;
// Longest calculation period of a monthly window: the shortest month.
const int64 kMonthCalcPeriodMax = 28 * static_cast<int64>(Verify::nSECS_IN_ONE_DAY);

// Shared by the mask check, which then demands offset and period bits, and by the property check,
// which then compares those values with the window. A new interpolated type belongs here so that
// both follow.
bool Interpolated(QD3_STATS_SAMPLE_TYPE t)
{
    return t == QD3_STATS_SAMPLE_TYPE_LINER_INTERP || t == QD3_STATS_SAMPLE_TYPE_PREV_INTERP;
}

// Length of a daily window; 64 bits, so that any pair of offsets fits.
int64 DailyWindow(const QD3StatsTagProp& p)
{
    // The cast comes before the subtraction, so the arithmetic itself is done in 64 bits. Offsets
    // of 28800 and 64800 give a window of 36000 seconds.
    return static_cast<int64>(p.nSampleEndOffset) - p.nSampleBeginOffset;
}

// Statistics that need both count parameters, and those that need the first.
bool NeedsTwoParams(QD3_STATS_TYPE t)
{
    switch (t) {
    case QD3_STATS_TYPE_COUNT_CHG_VALUE:
    case QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT:
    case QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS:
    case QD3_STATS_TYPE_COUNT_IN_RANGE:
    case QD3_STATS_TYPE_COUNT_NOT_IN_RANGE:
    case QD3_STATS_TYPE_TIME_IN_RANGE:
    case QD3_STATS_TYPE_TIME_NOT_IN_RANGE:
        return true;
    default:
        return false;
    }
}

bool NeedsOneParam(QD3_STATS_TYPE t)
{
    // Tests a span of enumerators, so it depends on their order: a statistic inserted between
    // TIME_GT and TIME_LE would be taken to need the first parameter.
    return t >= QD3_STATS_TYPE_TIME_GT && t <= QD3_STATS_TYPE_TIME_LE;
}

// Statistics a window without end cannot give.
bool UnboundedRefuses(QD3_STATS_TYPE t)
{
    switch (t) {
    case QD3_STATS_TYPE_LAST:
    case QD3_STATS_TYPE_PCT_GOOD:
    case QD3_STATS_TYPE_ARITH_MEAN:
    case QD3_STATS_TYPE_TIME_WEIGHTED_MEAN:
    case QD3_STATS_TYPE_DIFF:
    case QD3_STATS_TYPE_RANGE:
    case QD3_STATS_TYPE_STANDARD_DEVIATION:
        return true;
    default:
        // Anything numbered after TIME_NOT_IN_RANGE is refused by default, so a statistic appended
        // to the enumeration stays unavailable in the unbounded mode until it gets a case here.
        return t > QD3_STATS_TYPE_TIME_NOT_IN_RANGE;
    }
}

}  // namespace

// ---- single values

int32 Verify::verify_stats_type(QD3_STATS_TYPE n)
{
    return n >= QD3_STATS_TYPE_LIMIT_MIN && n <= QD3_STATS_TYPE_LIMIT_MAX ? 0 : EC_VERIFY_ST_STATS_TYPE;
}

int32 Verify::verify_sample_start_date(int32 n)
{
    return n > 0 ? 0 : EC_VERIFY_ST_SAMPLE_START_DATE;
}

int32 Verify::verify_sample_mode(QD3_STATS_SAMPLE_MODE n)
{
    return n >= QD3_STATS_SAMPLE_MODE_MIN && n <= QD3_STATS_SAMPLE_MODE_MAX ? 0 : EC_VERIFY_ST_SAMPLE_MODE;
}

// Takes the whole record because the mode decides whether the interval counts. In the other modes
// the field is ignored and passes, even when zero or negative.
int32 Verify::verify_sample_interval(const QD3StatsTagProp& prop)
{
    if (prop.nSampleMode != QD3_STATS_SAMPLE_MODE_INTERVAL && prop.nSampleMode != QD3_STATS_SAMPLE_MODE_TIME_MOVING)
        return 0;
    // The upper bound is exclusive: nSAMPLE_MODE_UPPER itself is refused.
    return prop.nSampleInterval >= 1 && static_cast<int64>(prop.nSampleInterval) < int64(nSAMPLE_MODE_UPPER)
               ? 0
               : EC_VERIFY_ST_SAMPLE_INTERVAL;
}

int32 Verify::verify_sample_month_day(uint8 nDay)
{
    // nMONTH_DAY_UPPER is exclusive too, one past the last day accepted.
    return nDay >= 1 && nDay < nMONTH_DAY_UPPER ? 0 : EC_VERIFY_ST_MONTH_DAY;
}

int32 Verify::verify_scan_period(int32 n)
{
    return n > 0 ? 0 : EC_VERIFY_ST_SCAN_PERIOD;
}

int32 Verify::verify_pct_good(float f)
{
    // Both 0 and 100 pass. Written as two refusals, so a not-a-number, which compares false with
    // either bound, passes as well.
    return f < 0 || f > 100 ? EC_VERIFY_ST_PCT_GOOD : 0;
}

int32 Verify::verify_drop_bad_mode(QD3_STATS_DROP_BAD_MODE n)
{
    return n == QD3_STATS_DROP_BAD_MODE_REC || n == QD3_STATS_DROP_BAD_MODE_AREA ? 0 : EC_VERIFY_ST_DROP_BAD_MODE;
}

int32 Verify::verify_conversion_type(QD3_STATS_CONVERSION_TYPE n)
{
    return n == QD3_STATS_CONVERSION_TYPE_AMPLIFICATION || n == QD3_STATS_CONVERSION_TYPE_MINIFICATION
               ? 0
               : EC_VERIFY_ST_CONVERSION_TYPE;
}

int32 Verify::verify_filter_fail_mode(QD3_STATS_FILTER_FAIL_MODE n)
{
    return n == QD3_STATS_FILTER_FAIL_MODE_FIL || n == QD3_STATS_FILTER_FAIL_MODE_NO_FIL
               ? 0
               : EC_VERIFY_ST_FILTER_FAIL_MODE;
}

int32 Verify::verify_sample_offset(int32 nOffset)
{
    return nOffset < 0 ? EC_VERIFY_ST_SAMPLE_OFFSET : 0;
}

int32 Verify::verify_sample_type(QD3_STATS_SAMPLE_TYPE n)
{
    return n >= QD3_STATS_SAMPLE_TYPE_MIN && n <= QD3_STATS_SAMPLE_TYPE_MAX ? 0 : EC_VERIFY_ST_SAMPLE_TYPE;
}

// ---- fields against each other

int32 Verify::verify_st_calc_period(const QD3StatsTagProp& p)
{
    // Widened so that the comparisons below with the 64-bit window and month bound are made in one
    // type.
    const int64 period = p.nCalcPeriod;
    // A positive period must be longer than one interpolation step: with a step of 60, a period of
    // 60 is refused and 61 goes on. Zero skips this test and is left to the mode's own lower
    // bound.
    if (period > 0 && p.nSampleType != QD3_STATS_SAMPLE_TYPE_RAW && period <= p.nInterpPeriod)
        return EC_VERIFY_ST_CALC_PERIOD;
    bool ok = true;
    switch (p.nSampleMode) {
    case QD3_STATS_SAMPLE_MODE_INTERVAL:
        // Zero is allowed for interval, daily and monthly sampling. With an interval of 3600,
        // periods from 0 to 3600 pass and 3601 fails.
        ok = period >= 0 && period <= p.nSampleInterval;
        break;
    case QD3_STATS_SAMPLE_MODE_EVERY_DAY:
        ok = period >= 0 && period <= DailyWindow(p);
        break;
    case QD3_STATS_SAMPLE_MODE_EVERY_MONTH:
        // The bound is fixed and does not depend on the begin and end days chosen in the record.
        ok = period >= 0 && period <= kMonthCalcPeriodMax;
        break;
    case QD3_STATS_SAMPLE_MODE_TIME_MOVING:
        // A moving window needs a period of at least 1, where the plain interval mode accepts 0.
        ok = period >= 1 && period <= p.nSampleInterval;
        break;
    case QD3_STATS_SAMPLE_MODE_FOREVER:
        // There is no window length to compare with, so no upper bound applies.
        ok = period >= 1;
        break;
    default:
        break;
    }
    return ok ? 0 : EC_VERIFY_ST_CALC_PERIOD;
}

int32 Verify::verify_stats_type_with_parameter(QD3_STATS_TYPE nStatsType, double d1, double d2)
{
    // Written so that a comparison with a not-a-number passes.
    bool bad = false;
    // Tests the order of the two count parameters for the statistics that have one; the others
    // pass.
    switch (nStatsType) {
    case QD3_STATS_TYPE_COUNT_CHG_VALUE:
        // Truncated in floating point: no value is out of an integer's range.
        bad = std::trunc(d1) == std::trunc(d2);
        break;
    case QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT:
    case QD3_STATS_TYPE_COUNT_IN_RANGE:
    case QD3_STATS_TYPE_COUNT_NOT_IN_RANGE:
        // Equal values are refused: 5 and 5 fail, 4 and 5 pass.
        bad = d1 >= d2;
        break;
    case QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS:
        bad = d1 <= d2;
        break;
    default:
        break;
    }
    return bad ? EC_VERIFY_ST_COUNT_PARAM : 0;
}

// ---- mask requirements of an add

int32 Verify::verify_mask_add_st(const QD3Mask& mask, const QD3StatsTagProp& prop)
{
    // The name is the one common bit demanded; a type left out is not an error for a statistics
    // tag.
    if (!Has(mask.nCommMask, QD3_COMM_PROP_TAG_NAME))
        return EC_VERIFY_MASK_NAME;
    const int64 ext = mask.nExtMask;
    static const struct {
        int bit;
        int32 code;
    } always[] = {{QD3_ST_EXT_PROP_SOURCE_TAG_NAME, EC_VERIFY_ST_MASK_SOURCE},
                  {QD3_ST_EXT_PROP_STATS_TYPE, EC_VERIFY_ST_MASK_STATS_TYPE},
                  {QD3_ST_EXT_PROP_SAMPLE_START_DATE, EC_VERIFY_ST_MASK_START_DATE},
                  {QD3_ST_EXT_PROP_SAMPLE_MODE, EC_VERIFY_ST_MASK_SAMPLE_MODE},
                  {QD3_ST_EXT_PROP_SAMPLE_TYPE, EC_VERIFY_ST_MASK_SAMPLE_TYPE},
                  {QD3_ST_EXT_PROP_CALC_PERIOD, EC_VERIFY_ST_MASK_CALC_PERIOD}};
    // Once this loop is through, the bits for sample type, sample mode and statistic are known to
    // be set, so the code below can rely on those fields to choose the further bits.
    for (const auto& r : always)
        if (!Has(ext, r.bit))
            return r.code;
    // Missing interpolation bits share the sample mode's code.
    if (Interpolated(prop.nSampleType) &&
        !(Has(ext, QD3_ST_EXT_PROP_INTERP_OFFSET) && Has(ext, QD3_ST_EXT_PROP_INTERP_PERIOD)))
        return EC_VERIFY_ST_MASK_SAMPLE_MODE;

    // One offset without the other counts as missing, since a window needs both its ends.
    const bool offsets = Has(ext, QD3_ST_EXT_PROP_SAMPLE_BEGIN_OFFSET) && Has(ext, QD3_ST_EXT_PROP_SAMPLE_END_OFFSET);
    // Each mode asks for the bits that describe its own window; the unbounded mode falls to the
    // default and asks for nothing more.
    switch (prop.nSampleMode) {
    case QD3_STATS_SAMPLE_MODE_INTERVAL:
    case QD3_STATS_SAMPLE_MODE_TIME_MOVING:
        if (!Has(ext, QD3_ST_EXT_PROP_SAMPLE_INTERVAL))
            return EC_VERIFY_ST_MASK_INTERVAL;
        break;
    case QD3_STATS_SAMPLE_MODE_EVERY_DAY:
        if (!offsets)
            return EC_VERIFY_ST_MASK_OFFSETS;
        break;
    case QD3_STATS_SAMPLE_MODE_EVERY_MONTH:
        // Offsets are asked for before the month days, so a monthly add lacking both gets the
        // offsets' code.
        if (!offsets)
            return EC_VERIFY_ST_MASK_OFFSETS;
        if (!(Has(ext, QD3_ST_EXT_PROP_SAMPLE_MONTH_BEGIN_DAY) && Has(ext, QD3_ST_EXT_PROP_SAMPLE_MONTH_END_DAY)))
            return EC_VERIFY_ST_MASK_MONTH_DAYS;
        break;
    default:
        break;
    }

    const bool two = NeedsTwoParams(prop.nStatsType);
    // A statistic with two parameters reports the first as missing before the second.
    if ((two || NeedsOneParam(prop.nStatsType)) && !Has(ext, QD3_ST_EXT_PROP_COUNT_PARAM1))
        return EC_VERIFY_ST_MASK_COUNT_PARAM1;
    if (two && !Has(ext, QD3_ST_EXT_PROP_COUNT_PARAM2))
        return EC_VERIFY_ST_MASK_COUNT_PARAM2;
    return 0;
}

// ---- property rules

int32 Verify::verify_add_tag_st(const QD3Mask& mask, const QD3StatsTagProp& p) const
{
    const int64 comm = mask.nCommMask;
    const int64 ext = mask.nExtMask;
    // Read whatever the mode bit says, so a modify that leaves the bit out is still judged by the
    // mode in the record.
    const QD3_STATS_SAMPLE_MODE mode = p.nSampleMode;

    QD3_VERIFY_TRY(NameAndAccess(*this, comm, p));
    if (Has(comm, QD3_COMM_PROP_TAG_TYPE) && p.nTagType != QD3_TAG_TYPE_FLOAT64)
        return EC_VERIFY_TAG_TYPE;
    if (Has(ext, QD3_ST_EXT_PROP_SOURCE_TAG_NAME))
        QD3_VERIFY_TRY(TagNameField(*this, p.szSourceTagName));

    if (Has(ext, QD3_ST_EXT_PROP_STATS_TYPE))
        QD3_VERIFY_TRY(verify_stats_type(p.nStatsType));
    if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_START_DATE))
        QD3_VERIFY_TRY(verify_sample_start_date(p.nSampleStartDate));
    if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_MODE))
        QD3_VERIFY_TRY(verify_sample_mode(mode));
    // Placed after the mode check, so that in an add an unknown mode is reported as such and does
    // not slip through as one that ignores the interval.
    if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_INTERVAL))
        QD3_VERIFY_TRY(verify_sample_interval(p));

    // Either bit brings both offsets under test, so a record that changes one end must also carry
    // the other.
    if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_BEGIN_OFFSET) || Has(ext, QD3_ST_EXT_PROP_SAMPLE_END_OFFSET)) {
        if (p.nSampleBeginOffset < 0 || p.nSampleEndOffset < 0)
            return EC_VERIFY_ST_SAMPLE_OFFSET;
        // A daily window must have some length: begin 64800 with end 28800 fails, and so do equal
        // offsets.
        if (mode == QD3_STATS_SAMPLE_MODE_EVERY_DAY && p.nSampleBeginOffset >= p.nSampleEndOffset)
            return EC_VERIFY_ST_SAMPLE_OFFSET;
        // Monthly offsets belong to two different days, so begin may exceed end; what counts is
        // that neither reaches past its own day.
        if (mode == QD3_STATS_SAMPLE_MODE_EVERY_MONTH &&
            (p.nSampleBeginOffset > kLastSecondOfDay || p.nSampleEndOffset > kLastSecondOfDay))
            return EC_VERIFY_ST_SAMPLE_OFFSET;
    }
    // Month days have no meaning in the other modes and are ignored there. The two days are not
    // compared with each other.
    if (mode == QD3_STATS_SAMPLE_MODE_EVERY_MONTH) {
        if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_MONTH_BEGIN_DAY))
            QD3_VERIFY_TRY(verify_sample_month_day(p.nSampleMonthBeginDay));
        if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_MONTH_END_DAY))
            QD3_VERIFY_TRY(verify_sample_month_day(p.nSampleMonthEndDay));
    }

    if (Has(ext, QD3_ST_EXT_PROP_SCAN_PERIOD))
        QD3_VERIFY_TRY(verify_scan_period(p.nScanPeriod));
    if (Has(ext, QD3_ST_EXT_PROP_PCT_GOOD))
        QD3_VERIFY_TRY(verify_pct_good(p.fPctGood));
    if (Has(ext, QD3_ST_EXT_PROP_DROP_BAD_MODE))
        QD3_VERIFY_TRY(verify_drop_bad_mode(p.nDropBadMode));
    // Kept apart from the range check above, which has already run. Both count parameters are read
    // from the record even if their bits are clear, so a modify that sets the statistic must fill
    // them in.
    if (Has(ext, QD3_ST_EXT_PROP_STATS_TYPE))
        QD3_VERIFY_TRY(verify_stats_type_with_parameter(p.nStatsType, p.dCountParam1, p.dCountParam2));

    if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_TYPE)) {
        if (Interpolated(p.nSampleType)) {
            // The offset's bit opens the tests of both offset and period. With a period of 60,
            // offsets 0 to 59 pass and 60 is refused under the period's code.
            if (Has(ext, QD3_ST_EXT_PROP_INTERP_OFFSET)) {
                if (p.nInterpOffset < 0)
                    return EC_VERIFY_ST_INTERP_OFFSET;
                if (p.nInterpPeriod <= 0 || p.nInterpOffset >= p.nInterpPeriod)
                    return EC_VERIFY_ST_INTERP_PERIOD;
            }
            // One interpolation period must fit inside the window.
            switch (mode) {
            case QD3_STATS_SAMPLE_MODE_INTERVAL:
            case QD3_STATS_SAMPLE_MODE_TIME_MOVING:
                // Strictly shorter is required: with an interval of 3600, a period of 3599 passes
                // and 3600 fails.
                if (p.nInterpPeriod >= p.nSampleInterval)
                    return EC_VERIFY_ST_INTERP_WINDOW;
                break;
            case QD3_STATS_SAMPLE_MODE_EVERY_DAY:
                if (p.nInterpPeriod >= DailyWindow(p))
                    return EC_VERIFY_ST_INTERP_WINDOW;
                break;
            case QD3_STATS_SAMPLE_MODE_FOREVER:
                // Without a window the calculation period takes its place. This runs before
                // verify_st_calc_period, so an interpolation period that is too long gets its own
                // code here.
                if (p.nInterpPeriod >= p.nCalcPeriod)
                    return EC_VERIFY_ST_INTERP_CALC_PERIOD;
                break;
            default:
                break;
            }
        } else if (p.nSampleType != QD3_STATS_SAMPLE_TYPE_RAW) {
            return EC_VERIFY_ST_SAMPLE_TYPE;
        }
    }

    // A factor below 1.0 is refused when its own bit is set too; exactly 1.0 passes. The direction
    // comes from the conversion type.
    if (Has(ext, QD3_ST_EXT_PROP_CONVER_TYPE)) {
        QD3_VERIFY_TRY(verify_conversion_type(p.nConversionType));
        if (Has(ext, QD3_ST_EXT_PROP_CONVERSION) && p.dConversion < 1.0)
            return EC_VERIFY_ST_CONVERSION;
    }
    if (Has(ext, QD3_ST_EXT_PROP_FILTER_FAIL_MODE))
        QD3_VERIFY_TRY(verify_filter_fail_mode(p.nFilterFailMode));
    if (Has(ext, QD3_ST_EXT_PROP_FILTER_EXPR)) {
        const std::string filter = field_text(p.szFilterExpr);
        // An empty text means no filter and must not reach the expression parser.
        if (!filter.empty())
            QD3_VERIFY_TRY(verify_calc_expr(filter));
    }

    // Needs the mode bit as well as the value, so these two refusals apply when the mode itself is
    // being set.
    if (Has(ext, QD3_ST_EXT_PROP_SAMPLE_MODE) && mode == QD3_STATS_SAMPLE_MODE_FOREVER) {
        if (p.bBeginTimeStamp)
            return EC_VERIFY_ST_FOREVER_BEGIN_STAMP;
        if (UnboundedRefuses(p.nStatsType))
            return EC_VERIFY_ST_FOREVER_STATS;
    }

    if (Has(ext, QD3_ST_EXT_PROP_CALC_PERIOD)) {
        QD3_VERIFY_TRY(verify_st_calc_period(p));
        // The moving and unbounded modes are left out of this rule. In the three windowed modes
        // the begin stamp is refused together with a positive period, while a period of 0 allows
        // it.
        const bool windowed = mode == QD3_STATS_SAMPLE_MODE_INTERVAL || mode == QD3_STATS_SAMPLE_MODE_EVERY_DAY ||
                              mode == QD3_STATS_SAMPLE_MODE_EVERY_MONTH;
        if (windowed && p.nCalcPeriod > 0 && p.bBeginTimeStamp)
            return EC_VERIFY_ST_CALC_BEGIN_STAMP;
    }
    return 0;
}

}  // namespace api
}  // namespace qd3
