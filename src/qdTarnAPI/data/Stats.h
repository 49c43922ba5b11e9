// Client-side statistics of one tag over its history: the request check,
// millisecond time arithmetic, the quality rule, the sampling walk and the
// searches for the last and the difference value.
#ifndef QD3_STATS_H
#define QD3_STATS_H

#include "qd3Struct.h"

namespace qd3 {
namespace api {

class Impl;

enum {
    EC_ST_NULL_PARAM = 110003,       // statistics request or output missing
    EC_ST_STRING_TAG = 116302,       // statistics of a string or blob tag
    EC_ST_BAD_TIME = 119542,         // a region end out of range, or not later than its start
    EC_ST_STATS_TYPE = 119638,       // statistic outside 0..25, or without a calculator under this call
    EC_ST_LOW_GOOD = 119648,         // share of good records below the request's percent good
    EC_ST_THRESHOLDS = 119651,       // thresholds contradict the statistic
    EC_ST_NO_GOOD = 119652,          // no usable record in the span
    EC_ST_REGION_NUM = 119715,       // statistics region count below 1
    EC_ST_NO_REGIONS = 119716,       // statistics region array missing
    EC_ST_PCT_GOOD = 119717,         // percent good outside 0..100
    EC_ST_SAMPLE_TYPE = 119718,      // statistics sample type outside 0..2
    EC_ST_PERIOD = 119719,           // statistics period not positive
    EC_ST_OFFSET = 119720,           // statistics offset negative
    EC_ST_WALK_END = 119721,         // no more statistics regions: the walk is over
    EC_ST_DIFF_REGIONS = 119722,     // DIFF over more than one region
    EC_ST_REGION_SHORT = 119723,     // a region shorter than the period or the offset
    EC_ST_FILTER_MODE = 119724,      // filter fail mode outside 0..1 while a filter is given
    EC_ST_OVERLAP = 119725,          // statistics regions overlap
};

// Per-item codes of an interpolation that a grid walk passes over.
const int32 nST_ITEM_NOT_DONE = 117803;  // item not processed yet, or some items of a batch failed
const int32 nST_ITEM_HALT = 111153;      // an interpolation inside a halted stretch (a data node's answer)
const int32 nST_ITEM_HALT2 = 111156;     // an interpolation next to a halted record (a data node's answer)

struct DataQualityChecker {
    static bool is_quality_halt(uint16 q) { return q == 0xFFFF; }
    static bool is_quality_io_timeout(uint16 q) { return q == 0xFFFE; }
    static bool is_quality_expr_filter(uint16 q) { return q == 0xFFF7; }
    static bool is_quality_good(uint16 q)
    {
        if (is_quality_halt(q) || is_quality_io_timeout(q))
            return false;
        if (is_quality_expr_filter(q))
            return true;
        return (q & 0xC0) == 0xC0;
    }
};

// With bUseBadValue every record that is neither halt nor I/O timeout
// counts as good (quality 192).
void HandleRecords(bool bUseBadValue, int32 n, QD3Record* recs);

bool IsEqual(const QD3Time& a, const QD3Time& b);
bool IsLessThen(const QD3Time& a, const QD3Time& b);
bool IsIntergerType(int32 nStatsType);

class StSampleObject;

struct StCalcHelper {
    static const int32 nDEF_QUERY_REC_NUM = 100;
    static const int32 nTIME_UNINIT = -1;

    static int32 verify_qd3strelatedparam(const QD3StRelatedParam* p);
    static int32 verify_time(const QD3Time* t);
    static int32 verify_starttime_and_endtime(const QD3Time* s, const QD3Time* e);

    static void plus_interval(int32* sec, int16* msec, int64 ms);
    static void minus_interval(int32 sec, int16 msec, int64 ms, int32* outSec, int16* outMsec);
    static void plus_one_msec(QD3Time* t);
    static void minus_one_msec(QD3Time* t);

    // 0 and the value; 119501 null arguments; 119507 string or blob.
    static int32 convert_record_value2double(const QD3Record* r, double* v);
    static int32 convert_record_value2float64(const QD3Record* r, double* v) { return convert_record_value2double(r, v); }
    static int32 compare_one_record_value(const double* x, QD3Record* r);
    static void calc_region_integral(int32 nSampleType, const QD3Record* earlier, const QD3Record* later, double* v);

    static void func_max(double* acc, QD3Record* r);
    static void func_min(double* acc, QD3Record* r);
    static void func_sum(double* acc, QD3Record* r);
    static void func_range(double* acc, QD3Record* r, double* pMin, double* pMax);
    static void func_deviation(double* acc, QD3Record* r, double mean);
    static void func_integral(double* acc, QD3Record* r, const QD3StRelatedParam* p, QD3Record* first,
                              QD3Record* second);
    static void func_count(double* acc, QD3Record* r, const QD3StRelatedParam* p, QD3Record* first,
                           QD3Record* second);
    static void func_time(double* acc, QD3Record* r, const QD3StRelatedParam* p, QD3Record* first);
    static bool be_satisfy_time_cond(const QD3StRelatedParam* p, QD3Record* r);
};

// Walks the history of one tag region by region, newest first, in batches
// of at most nSAMPLE_REC_COUNT records.
class StSampleObject {
public:
    static const int32 nSAMPLE_REC_COUNT = 10000;

    explicit StSampleObject(Impl& impl) : m_ref_impl(impl) {}
    StSampleObject(const StSampleObject&) = delete;
    StSampleObject& operator=(const StSampleObject&) = delete;
    ~StSampleObject() { Release(); }

    int32 Init(uint32 nTagID, const QD3StRelatedParam* param);
    int32 GetNextSampleItems() { return NextBatch(false); }
    int32 GetNextSampleItemsEx() { return NextBatch(true); }
    bool GetIsCurTimeRegionEnd() const { return m_bTimeRegionCurEnd; }
    int64 GetTimeWeight() const;
    int32 Release();

    QD3Record* m_pRecords = nullptr;
    int32 m_nCount = 0;
    int32* m_pErrCodes = nullptr;
    bool m_bValueInit = false;
    int32 m_nGoodRecNum = 0;
    int32 m_nTotalRecNum = 0;
    int32 m_nValidRecNum = 0;
    int64 m_nTimeWeight = 0;      // ms from the first to the latest usable record
    // Newest and oldest usable record of the calculation (ms), whatever the
    // order of the regions; m_nTimeWeight is their distance.
    int64 m_nFirstGoodTime = 0;
    int64 m_nOldestGoodTime = 0;
    const QD3StRelatedParam* m_pStatsCalcParam = nullptr;
    uint32 m_nTagID = 0;
    int32 m_nTimeRegionCurIndex = -1;
    QD3TimeRegion m_timeRegionCur = {};
    bool m_bTimeRegionCurEnd = false;
    QD3Time m_timeFirstSample = {};
    QD3HANDLE m_hExpr = nullptr;
    int32 m_nExprTagNum = 0;
    uint32* m_pExprTagIDs = nullptr;

private:
    int32 NextBatch(bool ex);
    void ReadTimeRegion(bool ex);
    int32 RawBatch();
    int32 GridBatch();
    int32 AppendLeftInterp(int32 at);
    int32 QueryLastNoHaltStamp(QD3TimeRegion region, QD3Time* T);
    void ExprFilterData();
    bool Integral() const;
    QD3_REC_INTERP_QUERY_MODE Mode() const;

    Impl& m_ref_impl;
};

// Runs one batch of the sampler through a calculator and keeps its counters.
enum StCalcKind { ST_CALC_NONE, ST_CALC_MAX, ST_CALC_MIN, ST_CALC_SUM, ST_CALC_INTEGRAL, ST_CALC_COUNT,
                  ST_CALC_RANGE, ST_CALC_DEVIATION, ST_CALC_TIME };
struct StCalcArgs {
    const QD3StRelatedParam* param = nullptr;
    QD3Record* first = nullptr;
    QD3Record* second = nullptr;
    double* pMin = nullptr;
    double* pMax = nullptr;
    const double* pMean = nullptr;
};
int32 do_each_record(StSampleObject* s, double* pValue, StCalcKind kind, const StCalcArgs& args);

// The searches behind LAST and DIFF.
class RecFetcher {
public:
    explicit RecFetcher(Impl& impl) : m_ref_impl(impl) {}
    int32 StatsCalcLast(uint32 nTagID, const QD3StRelatedParam* p, double* pValue, bool bUseBadValue);
    int32 StatsCalcDiff(uint32 nTagID, const QD3StRelatedParam* p, double* pValue, bool bUseBadValue);
    int32 GetLastGoodRec(uint32 nTagID, const QD3Time* start, const QD3Time* end, QD3Record* out, bool bUseBadValue);
    int32 GetOldestGoodRec(uint32 nTagID, const QD3Time* start, const QD3Time* end, QD3Record* out);
    int32 GetLastInterGoodRec(uint32 nTagID, QD3TimeRegion* region, int32 nSampleType, int32 nPeriod,
                              int32 nOffset, QD3Record* out, bool bUseBadValue);
    int32 GetOldestInterGoodRec(uint32 nTagID, QD3TimeRegion* region, int32 nSampleType, int32 nPeriod,
                                int32 nOffset, QD3Record* out);
    int32 GetLastCanInterGoodStamp(uint32 nTagID, QD3Time start, QD3Time end, QD3Time& stamp);
    int32 GetOldestCanInterGoodStamp(uint32 nTagID, QD3Time start, QD3Time end, QD3Time& stamp);

private:
    Impl& m_ref_impl;
};

}  // namespace api
}  // namespace qd3

#endif
