// LAST and DIFF: searches for single good records or grid samples, 100
// records a read, instead of a walk over the whole history.
#include <cstring>

#include "../api/Impl.h"
#include "Stats.h"
#include "data_codes.h"

namespace qd3 {
namespace api {

namespace {

// Finds the single values behind LAST and DIFF by reading up to kBatch records or samples at a
// time and stopping at the first good one. StatsCalcLast keeps the newest hit among the regions,
// while StatsCalcDiff subtracts an earlier value from the region's last one. The raw searches page
// through the records. The grid searches try one batch of interpolations and, if that is full but
// has no hit, let the raw records show where a further sample is worth asking for. Searches for
// the newest value move the right bound back, those for the oldest move the start forward.
const int32 kBatch = StCalcHelper::nDEF_QUERY_REC_NUM;

QD3Time TimeOf(const QD3Record& r) { return QD3Time{r.nSec, r.nMsec}; }

QD3Time Plus(QD3Time t, int64 ms)
{
    StCalcHelper::plus_interval(&t.nSec, &t.nMsec, ms);
    return t;
}

QD3Time Minus(const QD3Time& t, int64 ms)
{
    QD3Time o;
    StCalcHelper::minus_interval(t.nSec, t.nMsec, ms, &o.nSec, &o.nMsec);
    return o;
}

QD3Time PlusOne(QD3Time t)
{
    StCalcHelper::plus_one_msec(&t);
    return t;
}

bool Good(const QD3Record& r) { return DataQualityChecker::is_quality_good(r.nQuality); }

void Take(QD3Record* out, const QD3Record& r)
{
    std::memset(out, 0, sizeof(*out));
    *out = r;
}

// StatsCalcLast and StatsCalcDiff branch off raw requests before a grid search, so the fallback
// covers what is neither raw nor linear.
QD3_REC_INTERP_QUERY_MODE ModeOf(int32 sampleType)
{
    return sampleType == QD3_STATS_SAMPLE_TYPE_LINER_INTERP ? QD3_REC_INTERP_QUERY_MODE_LINEAR
                                                             : QD3_REC_INTERP_QUERY_MODE_PREV;
}

double ValueOf(const QD3Record& r)
{
    double v = 0;
    StCalcHelper::convert_record_value2double(&r, &v);
    return v;
}

// Tells whether the samples of a batch are worth looking at despite its code. Unprocessed or
// halted items concern single samples, which FirstGoodSample sorts out by their own codes. The
// search for the newest sample also goes on after a partial answer, the one for the oldest returns
// that code.
bool GridCodeGoesOn(int32 rc, bool partialToo)
{
    return rc == 0 || rc == nST_ITEM_NOT_DONE || rc == nST_ITEM_HALT || rc == nST_ITEM_HALT2 ||
           (partialToo && rc == EC_QD3_AR_INTERP_PARTIAL);
}

// The first sample answered with code 0 and a good quality, into out.
bool FirstGoodSample(int32 n, const QD3Record* recs, const int32* codes, QD3Record* out)
{
    for (int32 i = 0; i < n; ++i)
        if (codes[i] == 0 && Good(recs[i])) {
            Take(out, recs[i]);
            return true;
        }
    return false;
}

// The interpolation at t, taken as it comes (quality not looked at).
int32 InterpAt(Impl& impl, QD3_REC_INTERP_QUERY_MODE mode, uint32 nTagID, const QD3Time& t, QD3Record* out)
{
    QD3Record one = {};
    one.nSec = t.nSec;
    one.nMsec = t.nMsec;
    int32 code = 0;
    if (int32 rc = impl.ar3_query_interp_records_by_mode(mode, nTagID, 1, &one, &code))
        return rc;
    Take(out, one);
    return 0;
}

}  // namespace

int32 RecFetcher::StatsCalcLast(uint32 nTagID, const QD3StRelatedParam* p, double* pValue, bool bUseBadValue)
{
    if (p == nullptr || pValue == nullptr || p->pTimeRegions == nullptr)
        return 119501;
    // Time 0 loses against any later record and doubles as the mark for nothing found, tested
    // after the loop.
    QD3Record best = {};
    for (int32 i = 0; i < p->nTimeRegionNum; ++i) {
        QD3TimeRegion region = p->pTimeRegions[i];
        QD3Record r = {};
        int32 rc = 0;
        if (p->nSampleType == QD3_STATS_SAMPLE_TYPE_RAW) {
            // GetLastGoodRec reads start inclusive and end exclusive, so other edges are shifted
            // by one millisecond: from 1000 ms exclusive to 5000 ms inclusive becomes 1001 ms
            // inclusive to 5001 ms exclusive.
            QD3Time left = region.left, right = region.right;
            if (!region.bLeftClosed)
                StCalcHelper::plus_one_msec(&left);
            if (region.bRightClosed)
                StCalcHelper::plus_one_msec(&right);
            rc = GetLastGoodRec(nTagID, &left, &right, &r, bUseBadValue);
        } else {
            rc = GetLastInterGoodRec(nTagID, &region, p->nSampleType, p->nPeriod, p->nOffset, &r, bUseBadValue);
        }
        // The regions may come in any order, so each hit is compared by time instead of stopping
        // at the first.
        if (rc == 0 && IsLessThen(TimeOf(best), TimeOf(r)))
            best = r;
    }
    if (best.nSec == 0)
        return EC_ST_NO_GOOD;
    *pValue = ValueOf(best);
    return 0;
}

// Takes the last good value of the first region minus the last good value before it. With 7 before
// the region and 10 as its last value the result is 3. If nothing good lies before the region, its
// own oldest good value takes that place.
int32 RecFetcher::StatsCalcDiff(uint32 nTagID, const QD3StRelatedParam* p, double* pValue, bool bUseBadValue)
{
    if (p == nullptr || pValue == nullptr || p->pTimeRegions == nullptr)
        return 119501;
    QD3TimeRegion region = p->pTimeRegions[0];
    const bool raw = p->nSampleType == QD3_STATS_SAMPLE_TYPE_RAW;
    QD3Time start = region.left, end = region.right;
    if (!region.bLeftClosed)
        StCalcHelper::plus_one_msec(&start);
    if (region.bRightClosed)
        StCalcHelper::plus_one_msec(&end);
    *pValue = 0;
    QD3Record next = {}, prev = {};
    int32 rc = raw ? GetLastGoodRec(nTagID, &start, &end, &next, bUseBadValue)
                   : GetLastInterGoodRec(nTagID, &region, p->nSampleType, p->nPeriod, p->nOffset, &next, bUseBadValue);
    if (rc != 0)
        return rc;
    if (raw) {
        const QD3Time zero = {0, 0};
        // The end passed on is exclusive. A region that leaves out its left edge needs one
        // millisecond more here, or a record exactly on that edge would belong to neither side.
        const QD3Time beforeEnd = region.bLeftClosed ? region.left : PlusOne(region.left);
        rc = GetLastGoodRec(nTagID, &zero, &beforeEnd, &prev, bUseBadValue);
    } else {
        QD3TimeRegion before = {};
        before.right = region.left;
        before.bLeftClosed = false;
        // The span before the region, which starts at time 0, owns the shared edge just when the
        // region itself leaves it out, so a sample there is not used on both sides.
        before.bRightClosed = !region.bLeftClosed;
        rc = GetLastInterGoodRec(nTagID, &before, p->nSampleType, p->nPeriod, p->nOffset, &prev, bUseBadValue);
    }
    // Only an empty search before the region falls back to the inside; other codes are returned as
    // they are.
    if (rc == EC_ST_NO_GOOD) {
        rc = raw ? GetOldestGoodRec(nTagID, &region.left, &region.right, &prev)
                 : GetOldestInterGoodRec(nTagID, &region, p->nSampleType, p->nPeriod, p->nOffset, &prev);
    }
    if (rc != 0)
        return rc;
    *pValue = ValueOf(next) - ValueOf(prev);
    return 0;
}

// Pages backwards from end, relying on records arriving newest first: the first good one is the
// answer, and the last of a full batch is the oldest read so far. An empty or short batch means
// that nothing older is left, which gives EC_ST_NO_GOOD.
int32 RecFetcher::GetLastGoodRec(uint32 nTagID, const QD3Time* start, const QD3Time* end, QD3Record* out,
                                 bool bUseBadValue)
{
    QD3Record recs[kBatch];
    QD3TimeRegion region = {};
    region.left = *start;
    region.right = *end;
    region.bLeftClosed = true;
    region.bRightClosed = false;
    for (;;) {
        std::memset(recs, 0, sizeof(recs));
        int32 n = kBatch;
        if (int32 rc = m_ref_impl.ar3_query_raw_records(nTagID, &region, &n, recs))
            return rc;
        // Has to run before the quality test, since it is what lets bad records count as good
        // under bUseBadValue.
        HandleRecords(bUseBadValue, n, recs);
        if (n <= 0)
            return EC_ST_NO_GOOD;
        for (int32 i = 0; i < n; ++i)
            if (Good(recs[i])) {
                Take(out, recs[i]);
                return 0;
            }
        if (n < kBatch)
            return EC_ST_NO_GOOD;
        const QD3Time oldest = TimeOf(recs[n - 1]);
        // Once the oldest record read sits on start, the next region would be empty.
        if (!IsLessThen(*start, oldest))
            return EC_ST_NO_GOOD;
        region.right = oldest;  // open: strictly older than what was read
    }
}

// Pages forwards from start, relying on records arriving oldest first. The query has no upper
// bound, so each record's time is held against end before its quality is looked at; a record
// exactly at end already stops the search.
int32 RecFetcher::GetOldestGoodRec(uint32 nTagID, const QD3Time* start, const QD3Time* end, QD3Record* out)
{
    QD3Record recs[kBatch];
    QD3Time t = *start;
    for (;;) {
        std::memset(recs, 0, sizeof(recs));
        int32 n = kBatch;
        if (int32 rc = m_ref_impl.ar3_query_specify_num_raw_recs(nTagID, &t, false, &n, recs))
            return rc;
        if (n <= 0)
            return EC_ST_NO_GOOD;
        for (int32 i = 0; i < n; ++i) {
            if (!IsLessThen(TimeOf(recs[i]), *end))
                return EC_ST_NO_GOOD;
            if (Good(recs[i])) {
                Take(out, recs[i]);
                return 0;
            }
        }
        if (n < kBatch)
            return EC_ST_NO_GOOD;
        // The next batch starts one millisecond after the last record, so that this record is not
        // read again.
        t = PlusOne(TimeOf(recs[n - 1]));
    }
}

int32 RecFetcher::GetLastInterGoodRec(uint32 nTagID, QD3TimeRegion* region, int32 nSampleType, int32 nPeriod,
                                      int32 nOffset, QD3Record* out, bool bUseBadValue)
{
    if (region == nullptr || out == nullptr || nPeriod <= 0)
        return 119501;
    const int64 P = int64(nPeriod) * 1000;
    const QD3Time left = region->left, right = region->right;
    // Distance from the first sample, left plus offset, to the right edge; its remainder by the
    // period is how far the newest sample lies before that edge. With left 100 s, right 165 s,
    // offset 0 and period 20 s, R is 65000, r is 5000 and E is 160 s.
    const int64 R = (int64(right.nSec) - left.nSec - nOffset) * 1000 + right.nMsec - left.nMsec;
    const int64 r = R % P;
    // With an offset of 5 s in the same example r is 0 and a sample falls on 165 s itself. If the
    // right edge is excluded, the newest sample is therefore one period earlier, at 145 s.
    const QD3Time E = (r == 0 && !region->bRightClosed) ? Minus(right, P) : Minus(right, r);
    QD3Record recs[kBatch];
    int32 codes[kBatch];
    std::memset(recs, 0, sizeof(recs));
    std::memset(codes, 0, sizeof(codes));
    QD3Time t;
    // If E does not lie after left, the left edge is the only candidate, and only when the region
    // includes it.
    if (IsLessThen(left, E))
        t = E;
    else if (region->bLeftClosed)
        t = left;
    else
        return EC_ST_NO_GOOD;
    int32 n = 0;
    // Stamps are entered newest first, so the first hit in FirstGoodSample is the newest one. At
    // least one stamp is entered before either exit is tested.
    for (;;) {
        recs[n].nSec = t.nSec;
        recs[n].nMsec = t.nMsec;
        ++n;
        if (n >= kBatch)
            break;
        t = Minus(t, P);
        if (!(IsLessThen(left, t) || (IsEqual(t, left) && region->bLeftClosed)))
            break;
    }
    const QD3_REC_INTERP_QUERY_MODE mode = ModeOf(nSampleType);
    int32 rc = m_ref_impl.ar3_query_interp_records_by_mode(mode, nTagID, n, recs, codes);
    HandleRecords(bUseBadValue, n, recs);
    if (!GridCodeGoesOn(rc, true))
        return rc;
    if (FirstGoodSample(n, recs, codes, out))
        return 0;
    // A batch that is not full was cut off by the left edge, so there are no older samples to try.
    if (n < kBatch)
        return EC_ST_NO_GOOD;
    const QD3Time oldest = TimeOf(recs[n - 1]);
    QD3Time T = {};
    // Rather than trying ever older grid stamps batch by batch, the raw records are asked for the
    // latest point before oldest where an interpolation can be good.
    if ((rc = GetLastCanInterGoodStamp(nTagID, left, oldest, T)) != 0)
        return rc;
    t = Minus(oldest, P);
    // Walks down in whole periods to stay on the grid until t is no longer after T. With oldest
    // 500 s, period 20 s and T 433 s, t goes 480, 460, 440 and stops at 420.
    while (IsLessThen(T, t))
        t = Minus(t, P);
    return InterpAt(m_ref_impl, mode, nTagID, t, out);
}

int32 RecFetcher::GetOldestInterGoodRec(uint32 nTagID, QD3TimeRegion* region, int32 nSampleType, int32 nPeriod,
                                        int32 nOffset, QD3Record* out)
{
    if (region == nullptr || out == nullptr || nPeriod <= 0)
        return 119501;
    const int64 P = int64(nPeriod) * 1000;
    const QD3Time left = region->left, right = region->right;
    const QD3Time F = (nOffset == 0 && region->bLeftClosed) ? left : Plus(left, int64(nOffset) * 1000);
    // The grid is empty if its first sample lies beyond the right edge, or on it while the edge is
    // excluded. Past this check at least one stamp is entered below.
    if (IsLessThen(right, F) || (IsEqual(F, right) && !region->bRightClosed))
        return EC_ST_NO_GOOD;
    QD3Record recs[kBatch];
    int32 codes[kBatch];
    std::memset(recs, 0, sizeof(recs));
    std::memset(codes, 0, sizeof(codes));
    QD3Time t = F;
    int32 n = 0;
    while (n < kBatch && !IsLessThen(right, t)) {
        recs[n].nSec = t.nSec;
        recs[n].nMsec = t.nMsec;
        ++n;
        t = Plus(t, P);
    }
    const QD3_REC_INTERP_QUERY_MODE mode = ModeOf(nSampleType);
    int32 rc = m_ref_impl.ar3_query_interp_records_by_mode(mode, nTagID, n, recs, codes);
    if (!GridCodeGoesOn(rc, false))
        return rc;
    if (FirstGoodSample(n, recs, codes, out))
        return 0;
    if (n < kBatch)
        return EC_ST_NO_GOOD;
    const QD3Time newest = TimeOf(recs[n - 1]);
    QD3Time T = {};
    if ((rc = GetOldestCanInterGoodStamp(nTagID, newest, right, T)) != 0)
        return rc;
    t = Plus(newest, P);
    // Climbs in whole periods to the first grid stamp not before T: with newest 2000 s, period 20
    // s and T 2055 s, t goes 2020, 2040 and stops at 2060.
    while (IsLessThen(t, T))
        t = Plus(t, P);
    // T lies inside the region, but rounding up to the grid can carry t past the right edge.
    if (IsLessThen(right, t) || (IsEqual(t, right) && !region->bRightClosed))
        return EC_ST_NO_GOOD;
    return InterpAt(m_ref_impl, mode, nTagID, t, out);
}

// Looks, newest first, for two neighbouring records of which the older is good and the newer is
// not a halt, and returns the time of the newer. For 50 bad, 40 halt, 30 bad, 20 bad and 10 good,
// the halt drops 50, B moves from 30 to 20, and the good record at 10 makes the stamp 20.
int32 RecFetcher::GetLastCanInterGoodStamp(uint32 nTagID, QD3Time start, QD3Time end, QD3Time& stamp)
{
    QD3Record recs[kBatch];
    QD3TimeRegion region = {};
    region.left = start;
    region.right = end;
    region.bLeftClosed = true;
    region.bRightClosed = false;
    stamp = QD3Time{0, 0};
    // Kept outside the batch loop, because the two neighbours may fall into different batches.
    bool haveB = false;
    QD3Time B = {};
    for (;;) {
        std::memset(recs, 0, sizeof(recs));
        int32 n = kBatch;
        if (int32 rc = m_ref_impl.ar3_query_raw_records(nTagID, &region, &n, recs))
            return rc;
        if (n <= 0)
            return EC_ST_NO_GOOD;
        for (int32 i = 0; i < n; ++i) {
            const bool halt = DataQualityChecker::is_quality_halt(recs[i].nQuality);
            if (!haveB) {
                if (!halt) {
                    haveB = true;
                    B = TimeOf(recs[i]);
                }
            } else if (Good(recs[i])) {
                stamp = B;
                return 0;
            } else if (halt) {
                haveB = false;
            } else {
                B = TimeOf(recs[i]);
            }
        }
        if (n < kBatch)
            return EC_ST_NO_GOOD;
        const QD3Time oldest = TimeOf(recs[n - 1]);
        if (!IsLessThen(start, oldest))
            return EC_ST_NO_GOOD;
        region.right = oldest;
    }
}

// Looks, oldest first, for a good record whose next neighbour is not a halt, and returns the time
// of the good one. For 10 good, 20 halt, 30 good and 40 bad, the halt drops 10 and the record at
// 40 confirms 30 as the stamp. A and haveA outlive a batch, so the pair may span two.
int32 RecFetcher::GetOldestCanInterGoodStamp(uint32 nTagID, QD3Time start, QD3Time end, QD3Time& stamp)
{
    QD3Record recs[kBatch];
    QD3Time t = start;
    stamp = QD3Time{0, 0};
    bool haveA = false;
    QD3Time A = {};
    for (;;) {
        std::memset(recs, 0, sizeof(recs));
        int32 n = kBatch;
        if (int32 rc = m_ref_impl.ar3_query_specify_num_raw_recs(nTagID, &t, false, &n, recs))
            return rc;
        if (n <= 0)
            return EC_ST_NO_GOOD;
        for (int32 i = 0; i < n; ++i) {
            // The query itself has no upper bound. A record exactly at end is still looked at,
            // unlike in GetOldestGoodRec.
            if (IsLessThen(end, TimeOf(recs[i])))
                return EC_ST_NO_GOOD;
            const bool halt = DataQualityChecker::is_quality_halt(recs[i].nQuality);
            if (!haveA) {
                if (Good(recs[i])) {
                    haveA = true;
                    A = TimeOf(recs[i]);
                }
            } else if (!halt) {
                stamp = A;
                return 0;
            } else {
                haveA = false;
            }
        }
        if (n < kBatch)
            return EC_ST_NO_GOOD;
        t = PlusOne(TimeOf(recs[n - 1]));
        // Saves a read that could only bring records later than end.
        if (IsLessThen(end, t))
            return EC_ST_NO_GOOD;
    }
}

}  // namespace api
}  // namespace qd3
