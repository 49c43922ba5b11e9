// The statistics entry points: check the request, walk the history with the
// sampler and fold every usable record into the statistic's calculator.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "../api/Impl.h"
#include "Stats.h"

namespace qd3 {
namespace api {

namespace {

// Computes one statistic over a tag's history: the request and tag type are checked, then the
// sampler delivers batches and do_each_record folds their usable records into a running value. The
// counters live in the sampler, the remembered records and range bounds in StatsCalc, and both
// carry over from batch to batch. After the walk the running value is finished by a division, a
// square root or the percentage of good records. LAST and DIFF leave early for RecFetcher, and the
// standard deviation first runs a complete mean calculation.
int64 RecMs(const QD3Record& r) { return int64(r.nSec) * 1000 + r.nMsec; }

// Types sharing an accumulator map to one kind: a mean is just a sum, and a time-weighted mean an
// integral, until StatsCalc divides it. A type matched by neither the switch nor the time range
// gets ST_CALC_NONE, for which records are counted but no value is built.
StCalcKind KindOf(int32 type)
{
    switch (type) {
    case QD3_STATS_TYPE_MAX: return ST_CALC_MAX;
    case QD3_STATS_TYPE_MIN: return ST_CALC_MIN;
    case QD3_STATS_TYPE_SUM:
    case QD3_STATS_TYPE_ARITH_MEAN: return ST_CALC_SUM;
    case QD3_STATS_TYPE_TIME_WEIGHTED_MEAN:
    case QD3_STATS_TYPE_INTEGRAL: return ST_CALC_INTEGRAL;
    case QD3_STATS_TYPE_COUNT_CHG_VALUE:
    case QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT:
    case QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS:
    case QD3_STATS_TYPE_COUNT_IN_RANGE:
    case QD3_STATS_TYPE_COUNT_NOT_IN_RANGE:
    case QD3_STATS_TYPE_COUNT: return ST_CALC_COUNT;
    case QD3_STATS_TYPE_RANGE: return ST_CALC_RANGE;
    case QD3_STATS_TYPE_STANDARD_DEVIATION: return ST_CALC_DEVIATION;
    default: break;
    }
    if (type >= QD3_STATS_TYPE_TIME_GT && type <= QD3_STATS_TYPE_TIME_NOT_IN_RANGE)
        return ST_CALC_TIME;
    return ST_CALC_NONE;
}

bool IsTimeType(int32 t) { return t >= QD3_STATS_TYPE_TIME_GT && t <= QD3_STATS_TYPE_TIME_NOT_IN_RANGE; }

}  // namespace

// Folds one batch into *pValue and updates the sampler's counters. The caller must pass the same
// value and slots for each batch, because the fold goes on from where the previous one stopped.
// Missing arguments give 119501; an empty batch gives EC_ST_NO_GOOD and changes no counter.
int32 do_each_record(StSampleObject* s, double* pValue, StCalcKind kind, const StCalcArgs& a)
{
    if (s == nullptr || pValue == nullptr)
        return 119501;
    const bool needsRecords = kind == ST_CALC_INTEGRAL || kind == ST_CALC_COUNT || kind == ST_CALC_TIME;
    if ((needsRecords && (a.param == nullptr || a.first == nullptr || (kind != ST_CALC_TIME && a.second == nullptr))) ||
        (kind == ST_CALC_RANGE && (a.pMin == nullptr || a.pMax == nullptr)) ||
        (kind == ST_CALC_DEVIATION && a.pMean == nullptr))
        return 119501;
    if (s->m_nCount <= 0)
        return EC_ST_NO_GOOD;
    const QD3StRelatedParam* p = s->m_pStatsCalcParam;
    const int32 type = p->nStatsType;
    for (int32 i = 0; i < s->m_nCount; ++i) {
        QD3Record* r = s->m_pRecords + i;
        const uint16 q = r->nQuality;
        // is_quality_good also accepts the expression filter mark, so filtered records have to be
        // shut out separately or their values would reach the calculator.
        if (DataQualityChecker::is_quality_good(q) && !DataQualityChecker::is_quality_expr_filter(q)) {
            double v = 0;
            switch (kind) {
            case ST_CALC_MAX:
            case ST_CALC_MIN:
                // The first usable record seeds the extreme. Starting from 0 instead would give a
                // maximum of 0 for the values -5 and -3.
                if (!s->m_bValueInit) {
                    StCalcHelper::convert_record_value2double(r, &v);
                    *pValue = v;
                    s->m_bValueInit = true;
                } else if (kind == ST_CALC_MAX) {
                    StCalcHelper::func_max(pValue, r);
                } else {
                    StCalcHelper::func_min(pValue, r);
                }
                break;
            case ST_CALC_RANGE:
                // Both bounds start at the first value, so a single usable record gives a range of
                // 0 once StatsCalc subtracts them.
                if (!s->m_bValueInit) {
                    StCalcHelper::convert_record_value2double(r, &v);
                    *a.pMin = *a.pMax = v;
                    s->m_bValueInit = true;
                } else {
                    StCalcHelper::func_range(pValue, r, a.pMin, a.pMax);
                }
                break;
            case ST_CALC_SUM: StCalcHelper::func_sum(pValue, r); break;
            case ST_CALC_DEVIATION: StCalcHelper::func_deviation(pValue, r, *a.pMean); break;
            case ST_CALC_INTEGRAL: StCalcHelper::func_integral(pValue, r, a.param, a.first, a.second); break;
            case ST_CALC_COUNT: StCalcHelper::func_count(pValue, r, a.param, a.first, a.second); break;
            case ST_CALC_TIME: StCalcHelper::func_time(pValue, r, a.param, a.first); break;
            case ST_CALC_NONE: break;
            }
            ++s->m_nGoodRecNum;
            // The valid count covers just the records that reached this branch, while the good
            // count also grows below for filtered records and, with bUseBadValue, for the other
            // unusable ones.
            ++s->m_nValidRecNum;
            const int64 t = RecMs(*r);
            if (s->m_nValidRecNum == 1) {
                s->m_nFirstGoodTime = s->m_nOldestGoodTime = t;
            } else {
                s->m_nFirstGoodTime = std::max(s->m_nFirstGoodTime, t);
                s->m_nOldestGoodTime = std::min(s->m_nOldestGoodTime, t);
            }
        } else {
            if (DataQualityChecker::is_quality_expr_filter(q) || p->bUseBadValue)
                ++s->m_nGoodRecNum;
            // For the time statistics an unusable record clears the remembered one; the other
            // kinds keep theirs across it.
            if (IsTimeType(type) && a.first != nullptr)
                a.first->nSec = StCalcHelper::nTIME_UNINIT;
        }
    }
    // Taken anew after each batch from the running extremes: usable records at 5000, 3000 and 9000
    // ms give 9000 - 3000 = 6000.
    if (type == QD3_STATS_TYPE_TIME_WEIGHTED_MEAN && s->m_nValidRecNum > 0)
        s->m_nTimeWeight = s->m_nFirstGoodTime - s->m_nOldestGoodTime;
    // Regions need not touch, so the remembered records are cleared at a region's end and the next
    // region starts without a neighbour from this one.
    if (s->GetIsCurTimeRegionEnd()) {
        const bool both = (type >= QD3_STATS_TYPE_TIME_WEIGHTED_MEAN && type <= QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS) ||
                          type == QD3_STATS_TYPE_COUNT_IN_RANGE || type == QD3_STATS_TYPE_COUNT_NOT_IN_RANGE;
        if ((both || IsTimeType(type)) && a.first != nullptr)
            a.first->nSec = StCalcHelper::nTIME_UNINIT;
        if (both && a.second != nullptr)
            a.second->nSec = StCalcHelper::nTIME_UNINIT;
    }
    s->m_nTotalRecNum += s->m_nCount;
    return 0;
}

// Shared body of both entry points. With ex set, the sampler is read through its Ex call, COUNT is
// refused, the arithmetic mean divides by the good count and the time weight comes from
// GetTimeWeight.
int32 Impl::StatsCalc(uint32 nTagID, const QD3StRelatedParam* pStatsParam, double* pfValue, bool ex)
{
    int32 rc = StCalcHelper::verify_qd3strelatedparam(pStatsParam);
    if (rc != 0)
        return rc;
    if (pfValue == nullptr)
        return EC_ST_NULL_PARAM;
    *pfValue = 0;
    QD3_TAG_TYPE tagType = QD3_TAG_TYPE_INT8;
    if ((rc = pt3_query_tag_type(nTagID, &tagType)) != 0)
        return rc;
    if (tagType == QD3_TAG_TYPE_STRING || tagType == QD3_TAG_TYPE_BLOB)
        return EC_ST_STRING_TAG;
    const int32 type = pStatsParam->nStatsType;
    const bool bad = pStatsParam->bUseBadValue;
    if (type == QD3_STATS_TYPE_LAST)
        return RecFetcher(*this).StatsCalcLast(nTagID, pStatsParam, pfValue, bad);
    if (type == QD3_STATS_TYPE_DIFF)
        return RecFetcher(*this).StatsCalcDiff(nTagID, pStatsParam, pfValue, bad);
    // Statistics without a calculator under this entry point read nothing.
    if (type == QD3_STATS_TYPE_TIME_DURATION || (ex && type == QD3_STATS_TYPE_COUNT))
        return EC_ST_STATS_TYPE;
    double mean = 0;
    // The deviation needs the mean before its own pass, so the history is walked twice. The copy
    // carries another type, which keeps the recursion one level deep. A failure of the first pass,
    // EC_ST_LOW_GOOD included, ends the calculation.
    if (type == QD3_STATS_TYPE_STANDARD_DEVIATION) {
        QD3StRelatedParam copy = *pStatsParam;
        copy.nStatsType = QD3_STATS_TYPE_ARITH_MEAN;
        if ((rc = StatsCalc(nTagID, &copy, &mean, ex)) != 0)
            return rc;
    }
    std::unique_ptr<StSampleObject> sampler(new (std::nothrow) StSampleObject(*this));
    if (!sampler)
        return 110241;
    if ((rc = sampler->Init(nTagID, pStatsParam)) != 0) {
        sampler->Release();
        return rc;
    }
    *pfValue = 0;
    QD3Record first = {}, second = {};
    // A zeroed nSec would read as a time, so -1 marks the slots as holding no record yet.
    first.nSec = second.nSec = StCalcHelper::nTIME_UNINIT;
    double minSlot = 0, maxSlot = 0;
    StCalcArgs args;
    args.param = pStatsParam;
    args.first = &first;
    args.second = &second;
    args.pMin = &minSlot;
    args.pMax = &maxSlot;
    args.pMean = &mean;
    const StCalcKind kind = KindOf(type);
    const bool grid = pStatsParam->nSampleType != QD3_STATS_SAMPLE_TYPE_RAW;
    int32 result = 0;
    int32 walk = 0;
    while ((walk = ex ? sampler->GetNextSampleItemsEx() : sampler->GetNextSampleItems()) == 0) {
        // A grid batch can come back empty while the walk still goes on.
        if (grid && sampler->m_nCount == 0)
            continue;
        result = do_each_record(sampler.get(), pfValue, kind, args);
        if (type == QD3_STATS_TYPE_RANGE && result == 0)
            *pfValue = maxSlot - minSlot;
        // EC_ST_NO_GOOD only says that this batch was empty; later ones may still bring records.
        if (result != 0 && result != EC_ST_NO_GOOD)
            break;
    }
    // A failed read ends the calculation: a value from part of the history
    // is not a result.
    if (walk != 0 && walk != EC_ST_WALK_END)
        result = walk;
    // An empty batch at the end must not spoil what was counted before it. The check after this
    // one turns down a walk without usable records, so the divisions below have a total and a good
    // count of at least 1.
    if (result == EC_ST_NO_GOOD && sampler->m_nTotalRecNum > 0)
        result = 0;
    if (result == 0 && sampler->m_nValidRecNum == 0)
        result = EC_ST_NO_GOOD;
    if (result == 0) {
        // With 8 good records out of 10 this is 80, and a request with fPercentGood 85 then ends
        // in EC_ST_LOW_GOOD.
        const float pct = float(sampler->m_nGoodRecNum) / float(sampler->m_nTotalRecNum) * 100.0f;
        switch (type) {
        case QD3_STATS_TYPE_PCT_GOOD: *pfValue = pct; break;
        case QD3_STATS_TYPE_ARITH_MEAN:
            *pfValue /= ex ? sampler->m_nGoodRecNum : sampler->m_nValidRecNum;
            break;
        case QD3_STATS_TYPE_TIME_WEIGHTED_MEAN: {
            const int64 w = ex ? sampler->GetTimeWeight() : sampler->m_nTimeWeight;
            // A single usable record has no extent in time, so m_nTimeWeight is 0 and the value is
            // left undivided.
            if (w != 0)
                *pfValue /= double(w);
            break;
        }
        // Divides by n - 1, which is why one good record is answered with 0. An accumulated 18
        // over 3 good records gives sqrt(18 / 2) = 3.
        case QD3_STATS_TYPE_STANDARD_DEVIATION:
            *pfValue = sampler->m_nGoodRecNum == 1 ? 0 : std::sqrt(*pfValue / (sampler->m_nGoodRecNum - 1));
            break;
        default:
            if (type == QD3_STATS_TYPE_INTEGRAL || IsTimeType(type))
                *pfValue /= 1000;
            break;
        }
        // PCT_GOOD reports the share itself and is not refused for a low one. For the others the
        // finished value stays in *pfValue beside the error code.
        if (type != QD3_STATS_TYPE_PCT_GOOD && pct < pStatsParam->fPercentGood)
            result = EC_ST_LOW_GOOD;
    }
    sampler->Release();
    return result;
}

int32 Impl::st3_tag_stats_calc(uint32 nTagID, const QD3StRelatedParam* pStatsParam, double* pfValue)
{
    return StatsCalc(nTagID, pStatsParam, pfValue, false);
}

int32 Impl::st3_tag_stats_calc_ex(uint32 nTagID, const QD3StRelatedParam* pStatsParam, double* pfValue)
{
    return StatsCalc(nTagID, pStatsParam, pfValue, true);
}

}  // namespace api
}  // namespace qd3
