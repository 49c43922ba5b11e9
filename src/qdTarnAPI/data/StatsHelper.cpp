// The statistics request check, time arithmetic, record values and the
// calculators that fold one usable record into an accumulator.
#include <cmath>
#include <cstdlib>

#include "Stats.h"

namespace qd3 {
namespace api {

namespace {

int64 Ms(const QD3Time& t) { return int64(t.nSec) * 1000 + t.nMsec; }

// Only nSec marks a slot as free. Clear resets that one field and leaves the rest of the old
// record in place, so read a slot's value only after Empty has returned false.
bool Empty(const QD3Record* r) { return r->nSec == StCalcHelper::nTIME_UNINIT; }
void Clear(QD3Record* r) { r->nSec = StCalcHelper::nTIME_UNINIT; }

// An unsupported tag type leaves v untouched, so such a record counts as 0 here instead of raising
// an error.
double Value(QD3Record* r)
{
    double v = 0;
    StCalcHelper::convert_record_value2double(r, &v);
    return v;
}

}  // namespace

// With the flag set, a record gets quality 192 unless it reports a halt or an I/O timeout. Those
// two survive, which later halt checks such as the one in QueryLastNoHaltStamp depend on.
void HandleRecords(bool bUseBadValue, int32 n, QD3Record* recs)
{
    if (!bUseBadValue || recs == nullptr)
        return;
    for (int32 i = 0; i < n; ++i)
        if (!DataQualityChecker::is_quality_halt(recs[i].nQuality) &&
            !DataQualityChecker::is_quality_io_timeout(recs[i].nQuality))
            recs[i].nQuality = 192;
}

bool IsEqual(const QD3Time& a, const QD3Time& b) { return a.nSec == b.nSec && a.nMsec == b.nMsec; }
bool IsLessThen(const QD3Time& a, const QD3Time& b) { return Ms(a) - Ms(b) < 0; }

// Picks the statistics for which the sampling walk also delivers the two ends of a region. The
// range test relies on the enumerators from TIME_GT to TIME_NOT_IN_RANGE being consecutive.
bool IsIntergerType(int32 t)
{
    return t == QD3_STATS_TYPE_TIME_WEIGHTED_MEAN || t == QD3_STATS_TYPE_INTEGRAL ||
           (t >= QD3_STATS_TYPE_TIME_GT && t <= QD3_STATS_TYPE_TIME_NOT_IN_RANGE);
}

int32 StCalcHelper::verify_time(const QD3Time* t)
{
    if (t == nullptr || t->nMsec < 0 || t->nMsec > 999 || t->nSec < 0 || t->nSec == 2147483647)
        return EC_ST_BAD_TIME;
    return 0;
}

int32 StCalcHelper::verify_starttime_and_endtime(const QD3Time* s, const QD3Time* e)
{
    if (verify_time(s) != 0 || verify_time(e) != 0 || !IsLessThen(*s, *e))
        return EC_ST_BAD_TIME;
    return 0;
}

int32 StCalcHelper::verify_qd3strelatedparam(const QD3StRelatedParam* p)
{
    if (p == nullptr)
        return EC_ST_NULL_PARAM;
    const int32 type = p->nStatsType;
    if (type < 0 || type > QD3_STATS_TYPE_TIME_DURATION)
        return EC_ST_STATS_TYPE;
    if (p->nTimeRegionNum <= 0)
        return EC_ST_REGION_NUM;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(p->fPercentGood >= 0 && p->fPercentGood <= 100))
        return EC_ST_PCT_GOOD;
    const int32 sample = p->nSampleType;
    if (sample < 0 || sample > 2)
        return EC_ST_SAMPLE_TYPE;
    const int32 failMode = p->nFilterFailMode;
    if (p->szFilterExpr[0] != '\0' && (failMode < 0 || failMode > 1))
        return EC_ST_FILTER_MODE;
    if (sample != 0) {
        if (p->nPeriod <= 0)
            return EC_ST_PERIOD;
        if (p->nOffset < 0)
            return EC_ST_OFFSET;
    }
    if (p->pTimeRegions == nullptr)
        return EC_ST_NO_REGIONS;
    for (int32 i = 0; i < p->nTimeRegionNum; ++i) {
        const QD3TimeRegion& r = p->pTimeRegions[i];
        if (int32 rc = verify_starttime_and_endtime(&r.left, &r.right))
            return rc;
        const int64 len = Ms(r.right) - Ms(r.left);
        if (sample != 0 && (len < int64(p->nPeriod) * 1000 || len < int64(p->nOffset) * 1000))
            return EC_ST_REGION_SHORT;
    }
    // Each pair is compared once. Regions 0 to 10 and 10 to 20 pass, since 10 < 10 is false; 0 to
    // 10 and 9 to 20 are refused.
    for (int32 i = 0; i < p->nTimeRegionNum; ++i)
        for (int32 j = i + 1; j < p->nTimeRegionNum; ++j) {
            const QD3TimeRegion& a = p->pTimeRegions[i];
            const QD3TimeRegion& b = p->pTimeRegions[j];
            // Regions that share more than an end, in whichever order the
            // caller lists them, would count their common samples twice.
            if (IsLessThen(a.left, b.right) && IsLessThen(b.left, a.right))
                return EC_ST_OVERLAP;
        }
    switch (type) {
    case QD3_STATS_TYPE_COUNT_CHG_VALUE:
        // A record equal to both values would be the start and the end of a change at once.
        if (std::fabs(p->dExtParam1 - p->dExtParam2) < 0.00001)
            return EC_ST_THRESHOLDS;
        break;
    case QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT:
    case QD3_STATS_TYPE_COUNT_IN_RANGE:
    case QD3_STATS_TYPE_COUNT_NOT_IN_RANGE:
        if (p->dExtParam1 > p->dExtParam2)
            return EC_ST_THRESHOLDS;
        break;
    case QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS:
        if (p->dExtParam2 > p->dExtParam1)
            return EC_ST_THRESHOLDS;
        break;
    default:
        break;
    }
    if (type == QD3_STATS_TYPE_DIFF && p->nTimeRegionNum > 1)
        return EC_ST_DIFF_REGIONS;
    return 0;
}

// Expects ms not to be negative and msec to lie in 0 to 999, so one carry is enough. Adding 1500
// to 5.700 makes 700 + 500 = 1200, hence 7.200.
void StCalcHelper::plus_interval(int32* sec, int16* msec, int64 ms)
{
    const int64 a = ms % 1000;
    if (*msec + a < 1000) {
        *sec = int32(*sec + ms / 1000);
        *msec = int16(*msec + a);
    } else {
        *sec = int32(*sec + ms / 1000 + 1);
        *msec = int16(*msec + a - 1000);
    }
}

// Borrows one second when the millisecond part drops below zero: 10.200 minus 1500 gives m = -300
// and s = 9, hence 8.700.
void StCalcHelper::minus_interval(int32 sec, int16 msec, int64 ms, int32* outSec, int16* outMsec)
{
    if ((sec == 0 && msec == 0) || ms == 0) {
        *outSec = sec;
        *outMsec = msec;
        return;
    }
    int64 m = int64(msec) - ms % 1000;
    int64 s = int64(sec) - ms / 1000;
    if (m < 0) {
        m += 1000;
        --s;
    }
    // A result before time zero is clamped to 0.000, so less than ms may have been subtracted.
    if (s < 0) {
        s = 0;
        m = 0;
    }
    *outSec = int32(s);
    *outMsec = int16(m);
}

void StCalcHelper::plus_one_msec(QD3Time* t)
{
    if (t->nMsec > 998) {
        t->nMsec = 0;
        ++t->nSec;
    } else {
        ++t->nMsec;
    }
}

void StCalcHelper::minus_one_msec(QD3Time* t)
{
    if (t->nSec == 0 && t->nMsec == 0)
        return;
    if (t->nMsec <= 0) {
        t->nMsec = 999;
        --t->nSec;
    } else {
        --t->nMsec;
    }
}

int32 StCalcHelper::convert_record_value2double(const QD3Record* r, double* v)
{
    if (r == nullptr || v == nullptr)
        return 119501;
    switch (r->nTagType) {
    case QD3_TAG_TYPE_INT8: *v = r->value.nInt8; return 0;
    case QD3_TAG_TYPE_INT16: *v = r->value.nInt16; return 0;
    case QD3_TAG_TYPE_INT32: *v = r->value.nInt32; return 0;
    case QD3_TAG_TYPE_FLOAT32: *v = r->value.fFloat32; return 0;
    case QD3_TAG_TYPE_FLOAT64: *v = r->value.fFloat64; return 0;
    case QD3_TAG_TYPE_DIGITAL: *v = static_cast<int8>(r->value.nDigital); return 0;
    default: return 119507;
    }
}

// The sign is seen from x: 1 means *x is the larger one. Error codes share the return value, so a
// caller has to tell 119501 and 119507 from -1, 0 and 1.
int32 StCalcHelper::compare_one_record_value(const double* x, QD3Record* r)
{
    double v = 0;
    if (x == nullptr)
        return 119501;
    if (int32 rc = convert_record_value2double(r, &v))
        return rc;
    return *x > v ? 1 : (*x < v ? -1 : 0);
}

// The area is in value times milliseconds. PREV_INTERP holds the earlier value over the whole
// span, other sample types use the trapezoid: values 2 and 4 over 3000 ms give 6000 or 9000.
void StCalcHelper::calc_region_integral(int32 nSampleType, const QD3Record* earlier, const QD3Record* later, double* v)
{
    const int64 w = (int64(later->nSec) - earlier->nSec) * 1000 + later->nMsec - earlier->nMsec;
    double a = 0, b = 0;
    convert_record_value2double(earlier, &a);
    convert_record_value2double(later, &b);
    *v = nSampleType == QD3_STATS_SAMPLE_TYPE_PREV_INTERP ? double(w) * a : double(w) * (a + b) / 2;
}

// The caller's start value matters: from 0, a record of -5 would leave 0 standing. func_min has
// the mirrored need.
void StCalcHelper::func_max(double* acc, QD3Record* r)
{
    const double v = Value(r);
    if (*acc < v)
        *acc = v;
}

void StCalcHelper::func_min(double* acc, QD3Record* r)
{
    const double v = Value(r);
    if (*acc > v)
        *acc = v;
}

void StCalcHelper::func_sum(double* acc, QD3Record* r)
{
    double v = 0;
    if (convert_record_value2double(r, &v) == 0)
        *acc += v;
}

void StCalcHelper::func_range(double*, QD3Record* r, double* pMin, double* pMax)
{
    const double v = Value(r);
    if (*pMin > v)
        *pMin = v;
    if (*pMax < v)
        *pMax = v;
}

// Needs the finished mean, so that has to be computed beforehand. Only the sum of squares is
// built: mean 4 with values 2 and 7 gives 4 + 9 = 13.
void StCalcHelper::func_deviation(double* acc, QD3Record* r, double mean)
{
    const double d = Value(r) - mean;
    *acc += d * d;
}

// Records arrive newest first, so first is the later end of a span and second the earlier one.
// Afterwards first holds the record just fed and second is free, which joins the spans without
// gaps. If first still held a record of another region, the time between the regions would be
// added as well.
void StCalcHelper::func_integral(double* acc, QD3Record* r, const QD3StRelatedParam* p, QD3Record* first,
                                 QD3Record* second)
{
    if (Empty(first))
        *first = *r;
    else
        *second = *r;
    if (!Empty(first) && !Empty(second)) {
        double v = 0;
        calc_region_integral(p->nSampleType, second, first, &v);
        *acc += v;
        *first = *second;
        Clear(second);
    }
}

// The in-range, not-in-range and plain counts settle each record by itself. The change counts
// carry second from call to call, so it has to survive between batches.
void StCalcHelper::func_count(double* acc, QD3Record* r, const QD3StRelatedParam* p, QD3Record* first,
                              QD3Record* second)
{
    const double v = Value(r);
    const double p1 = p->dExtParam1, p2 = p->dExtParam2;
    switch (p->nStatsType) {
    // The range includes p1 but not p2: with 10 and 20, a value of 10 passes both tests and 20
    // only the second.
    case QD3_STATS_TYPE_COUNT_IN_RANGE:
        if (v < p2)
            *second = *r;
        if (v >= p1)
            *first = *r;
        if (!Empty(first) && !Empty(second))
            *acc += 1;
        Clear(first);
        Clear(second);
        return;
    case QD3_STATS_TYPE_COUNT_NOT_IN_RANGE:
        if (v >= p2)
            *second = *r;
        if (v < p1)
            *first = *r;
        if (!Empty(first) || !Empty(second)) {
            *acc += 1;
            Clear(first);
            Clear(second);
        }
        return;
    case QD3_STATS_TYPE_COUNT:
        *first = *r;
        *acc += 1;
        Clear(first);
        return;
    default:
        break;
    }
    bool endState = false, startState = false;
    switch (p->nStatsType) {
    case QD3_STATS_TYPE_COUNT_CHG_VALUE:
        endState = v == p2;
        startState = v == p1;
        break;
    case QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT:
        endState = v >= p2;
        startState = v <= p1;
        break;
    case QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS:
        endState = v <= p2;
        startState = v >= p1;
        break;
    default:
        return;
    }
    // Going back in time meets the end state first. For CHG_FROM_LESS_TO_GREAT with 10 and 20, the
    // values 5, 15, 25 arrive as 25, 15, 5: 25 fills second, 15 changes nothing and 5 completes
    // one change. Clearing second keeps that end from being counted again.
    if (Empty(second)) {
        if (endState)
            *second = *r;
    } else if (startState) {
        *first = *r;
        *acc += 1;
        Clear(first);
        Clear(second);
    }
}

bool StCalcHelper::be_satisfy_time_cond(const QD3StRelatedParam* p, QD3Record* r)
{
    const double v = Value(r);
    const double p1 = p->dExtParam1, p2 = p->dExtParam2;
    switch (p->nStatsType) {
    case QD3_STATS_TYPE_TIME_GT: return v > p1;
    case QD3_STATS_TYPE_TIME_GE: return v >= p1;
    case QD3_STATS_TYPE_TIME_EQ: return v == p1;
    case QD3_STATS_TYPE_TIME_NE: return v != p1;
    case QD3_STATS_TYPE_TIME_LT: return v < p1;
    case QD3_STATS_TYPE_TIME_LE: return v <= p1;
    case QD3_STATS_TYPE_TIME_IN_RANGE: return p1 <= v && v < p2;
    case QD3_STATS_TYPE_TIME_NOT_IN_RANGE: return v < p1 || v >= p2;
    default: return false;
    }
}

// Time counts only between two successive records that both meet the condition; a miss clears
// first and breaks the chain. With first at 12.250 and r at 10.500 the sum grows by 2000 - 250 =
// 1750 ms.
void StCalcHelper::func_time(double* acc, QD3Record* r, const QD3StRelatedParam* p, QD3Record* first)
{
    if (be_satisfy_time_cond(p, r)) {
        if (!Empty(first))
            *acc += 1000.0 * (double(first->nSec) - r->nSec) + (first->nMsec - r->nMsec);
        *first = *r;
    } else {
        Clear(first);
    }
}

}  // namespace api
}  // namespace qd3
