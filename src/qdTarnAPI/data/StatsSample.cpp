// The sampling walk of the statistics: each region from its right end back
// to its left end, raw records or samples on a time grid, in batches of at
// most nSAMPLE_REC_COUNT, with the optional filter expression applied.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "../api/Impl.h"
#include "Stats.h"
#include "data_codes.h"

namespace qd3 {
namespace api {

namespace {

int64 Ms(const QD3Time& t) { return int64(t.nSec) * 1000 + t.nMsec; }

QD3Time Minus(const QD3Time& t, int64 ms)
{
    QD3Time o;
    StCalcHelper::minus_interval(t.nSec, t.nMsec, ms, &o.nSec, &o.nMsec);
    return o;
}

QD3Time Plus(QD3Time t, int64 ms)
{
    StCalcHelper::plus_interval(&t.nSec, &t.nMsec, ms);
    return t;
}

void ZeroRecord(QD3Record* r) { std::memset(r, 0, sizeof(*r)); }

}  // namespace

bool StSampleObject::Integral() const { return IsIntergerType(m_pStatsCalcParam->nStatsType); }

// Raw sampling gets linear mode as well, which matters when ExprFilterData reads the other tags of
// a filter at raw record times.
QD3_REC_INTERP_QUERY_MODE StSampleObject::Mode() const
{
    return m_pStatsCalcParam->nSampleType == QD3_STATS_SAMPLE_TYPE_PREV_INTERP ? QD3_REC_INTERP_QUERY_MODE_PREV
                                                                               : QD3_REC_INTERP_QUERY_MODE_LINEAR;
}

// Keeps param by pointer, so it and its regions must outlive the walk. Index -1 tells the first
// NextBatch to load region 0. Release has to run before another Init, which overwrites the handles
// and buffers.
int32 StSampleObject::Init(uint32 nTagID, const QD3StRelatedParam* param)
{
    if (param == nullptr)
        return EC_ST_NULL_PARAM;
    m_pStatsCalcParam = param;
    m_nTagID = nTagID;
    m_nTimeRegionCurIndex = -1;
    if (param->szFilterExpr[0] != '\0') {
        char text[sizeof(param->szFilterExpr)];
        // The local copy guarantees a terminator even if the filter text fills its whole array.
        std::memcpy(text, param->szFilterExpr, sizeof(text));
        text[sizeof(text) - 1] = '\0';
        if (int32 rc = m_ref_impl.expr_parse_ex(text, &m_hExpr)) {
            m_hExpr = nullptr;
            return rc;
        }
        if (int32 rc = m_ref_impl.expr_get_depend_tags(m_hExpr, &m_nExprTagNum, &m_pExprTagIDs)) {
            // Nulled so that Release does not try to free a tag list after the failed call;
            // m_hExpr stays set and is still freed there.
            m_pExprTagIDs = nullptr;
            m_nExprTagNum = 0;
            return rc;
        }
    }
    m_pRecords = new (std::nothrow) QD3Record[nSAMPLE_REC_COUNT];
    m_pErrCodes = new (std::nothrow) int32[nSAMPLE_REC_COUNT];
    if (m_pRecords == nullptr || m_pErrCodes == nullptr) {
        Release();
        return 110241;
    }
    return 0;
}

// Each pointer is nulled after it is freed, so a second call finds nothing to free, and a later
// NextBatch returns EC_ST_NULL_PARAM because m_pRecords is null.
int32 StSampleObject::Release()
{
    if (m_pExprTagIDs != nullptr)
        m_ref_impl.expr_get_depend_tags_free(m_pExprTagIDs);
    m_pExprTagIDs = nullptr;
    m_nExprTagNum = 0;
    if (m_hExpr != nullptr)
        m_ref_impl.expr_parse_free(m_hExpr);
    m_hExpr = nullptr;
    delete[] m_pRecords;
    m_pRecords = nullptr;
    delete[] m_pErrCodes;
    m_pErrCodes = nullptr;
    m_nCount = 0;
    return 0;
}

// Sums the full region lengths in milliseconds from the caller's list, not from m_timeRegionCur,
// whose ends move during the walk. Regions 0 to 10 s and 20 to 25 s give 15000.
int64 StSampleObject::GetTimeWeight() const
{
    int64 sum = 0;
    for (int32 i = 0; i < m_pStatsCalcParam->nTimeRegionNum; ++i) {
        const QD3TimeRegion& r = m_pStatsCalcParam->pTimeRegions[i];
        sum += Ms(r.right) - Ms(r.left);
    }
    return sum;
}

// Loads a working copy whose ends the walk may move, while the caller's region stays as the
// reference by which the batch functions spot the first batch of a region.
void StSampleObject::ReadTimeRegion(bool ex)
{
    m_bTimeRegionCurEnd = false;
    m_timeRegionCur = m_pStatsCalcParam->pTimeRegions[m_nTimeRegionCurIndex];
    if (m_pStatsCalcParam->nSampleType == QD3_STATS_SAMPLE_TYPE_RAW)
        return;
    const int64 P = int64(m_pStatsCalcParam->nPeriod) * (ex ? 100 : 1000);
    const QD3Time& l = m_timeRegionCur.left;
    const QD3Time& r = m_timeRegionCur.right;
    const int64 R = (int64(r.nSec) - l.nSec - m_pStatsCalcParam->nOffset) * 1000 + r.nMsec - l.nMsec;
    // R is the distance from the left end plus offset to the right end, so the grid is anchored on
    // the left. With R = 10500 and P = 4000 the remainder is 2500, and the first sample lies 2500
    // ms before the right end, two whole steps above the anchor.
    m_timeFirstSample = Minus(r, R % P);
    // Time-weighted statistics need both ends whatever the closed flags say, so they skip the
    // trimming below.
    if (Integral())
        return;
    // An open right end that falls on a grid point must not be sampled, so the first sample and
    // the working right end both move one step back.
    if (!m_timeRegionCur.bRightClosed && IsEqual(m_timeFirstSample, r)) {
        m_timeFirstSample = Minus(m_timeFirstSample, P);
        m_timeRegionCur.right = m_timeFirstSample;
    }
    if (!m_timeRegionCur.bLeftClosed)
        m_timeRegionCur.left = Plus(m_timeRegionCur.left, P);
}

// A return of 0 with m_nCount at 0 is possible, so a caller has to go on until EC_ST_WALK_END
// instead of stopping at an empty batch. The end flag set by one batch takes effect in the next
// call, which then loads the next region.
int32 StSampleObject::NextBatch(bool ex)
{
    if (m_pRecords == nullptr || m_pStatsCalcParam == nullptr)
        return EC_ST_NULL_PARAM;
    if (m_nTimeRegionCurIndex < 0) {
        m_nTimeRegionCurIndex = 0;
        ReadTimeRegion(ex);
    } else if (m_bTimeRegionCurEnd) {
        if (m_nTimeRegionCurIndex + 1 >= m_pStatsCalcParam->nTimeRegionNum)
            return EC_ST_WALK_END;
        ++m_nTimeRegionCurIndex;
        ReadTimeRegion(ex);
    }
    std::memset(m_pRecords, 0, sizeof(QD3Record) * nSAMPLE_REC_COUNT);
    std::memset(m_pErrCodes, 0, sizeof(int32) * nSAMPLE_REC_COUNT);
    m_nCount = nSAMPLE_REC_COUNT;
    switch (m_pStatsCalcParam->nSampleType) {
    case QD3_STATS_SAMPLE_TYPE_RAW:
        return RawBatch();
    case QD3_STATS_SAMPLE_TYPE_LINER_INTERP:
    case QD3_STATS_SAMPLE_TYPE_PREV_INTERP:
        return GridBatch();
    default:
        return EC_ST_SAMPLE_TYPE;
    }
}

// Appends the linear interpolation at the region's left end at index at.
int32 StSampleObject::AppendLeftInterp(int32 at)
{
    // The record carries the wanted time into the query. m_nCount is left to the caller, which
    // counts the record only on success and must pass an index inside the buffer.
    QD3Record* rec = m_pRecords + at;
    ZeroRecord(rec);
    rec->nSec = m_timeRegionCur.left.nSec;
    rec->nMsec = m_timeRegionCur.left.nMsec;
    int32 code = 0;
    const int32 rc = m_ref_impl.ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_LINEAR, m_nTagID, 1, rec,
                                                                 &code);
    if (rc != 0)
        return rc;
    HandleRecords(m_pStatsCalcParam->bUseBadValue, 1, rec);
    return 0;
}

int32 StSampleObject::RawBatch()
{
    const QD3StRelatedParam* p = m_pStatsCalcParam;
    const QD3TimeRegion& own = p->pTimeRegions[m_nTimeRegionCurIndex];
    const bool integral = Integral();
    int32 s = 0;
    // Holds only for the first batch of a region, because the working right end moves below the
    // caller's one right after. The interpolated end gives the newest raw record a later partner
    // to form a span with.
    if (integral && IsEqual(m_timeRegionCur.right, own.right)) {
        QD3Record* rec = m_pRecords;
        rec->nSec = m_timeRegionCur.right.nSec;
        rec->nMsec = m_timeRegionCur.right.nMsec;
        int32 code = 0;
        if (m_ref_impl.ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE_LINEAR, m_nTagID, 1, rec, &code) ==
            0) {
            HandleRecords(p->bUseBadValue, 1, rec);
            s = 1;
        } else {
            ZeroRecord(rec);
        }
        // The raw query ends 1 ms lower, so a raw record stored exactly at the right end is not
        // delivered a second time.
        StCalcHelper::minus_one_msec(&m_timeRegionCur.right);
        m_timeRegionCur.bRightClosed = true;
    }
    m_nCount = nSAMPLE_REC_COUNT - s;
    // Reached when the preceding batch was full and had already passed the left end: only the
    // left-end value remains to be delivered.
    if (IsLessThen(m_timeRegionCur.right, m_timeRegionCur.left)) {
        m_nCount = AppendLeftInterp(0) == 0 ? 1 : 0;
        m_bTimeRegionCurEnd = true;
        return 0;
    }
    int32 rc = m_ref_impl.ar3_query_raw_records(m_nTagID, &m_timeRegionCur, &m_nCount, m_pRecords + s);
    if (rc != 0)
        return rc;
    HandleRecords(p->bUseBadValue, m_nCount, m_pRecords + s);
    if (m_nCount <= 0) {
        m_bTimeRegionCurEnd = true;
        m_nCount = s;
        if (integral) {
            if ((rc = AppendLeftInterp(m_nCount)) != 0)
                return rc;
            ++m_nCount;
        }
    } else {
        m_nCount += s;
        // Records come newest first, so the last one bounds the next window. If it lies at 12.000,
        // that window ends at 11.999, closed, and the record is not read twice.
        const QD3Record& oldest = m_pRecords[m_nCount - 1];
        const QD3Time oldestTime = {oldest.nSec, oldest.nMsec};
        m_timeRegionCur.right = oldestTime;
        StCalcHelper::minus_one_msec(&m_timeRegionCur.right);
        m_timeRegionCur.bRightClosed = true;
        // A raw record exactly at the left end already closes the last span, so no interpolated
        // one is added.
        const bool needLeft = integral && !IsEqual(oldestTime, m_timeRegionCur.left);
        if (IsLessThen(m_timeRegionCur.right, m_timeRegionCur.left)) {
            m_bTimeRegionCurEnd = true;
            if (needLeft) {
                if (m_nCount > nSAMPLE_REC_COUNT - 1) {
                    m_bTimeRegionCurEnd = false;  // the next batch supplies the left end
                } else {
                    if ((rc = AppendLeftInterp(m_nCount)) != 0)
                        return rc;
                    ++m_nCount;
                }
            }
        } else if (m_nCount <= nSAMPLE_REC_COUNT - 1) {
            // The query returned fewer records than there was room for, so the region holds no
            // more. A full buffer leaves the flag false and the next batch continues from the
            // moved right end.
            m_bTimeRegionCurEnd = true;
            if (needLeft) {
                if ((rc = AppendLeftInterp(m_nCount)) != 0)
                    return rc;
                ++m_nCount;
            }
        }
    }
    ExprFilterData();
    return 0;
}

int32 StSampleObject::GridBatch()
{
    const QD3StRelatedParam* p = m_pStatsCalcParam;
    const QD3TimeRegion& own = p->pTimeRegions[m_nTimeRegionCurIndex];
    const bool integral = Integral();
    const int64 S = int64(p->nPeriod) * 100;
    const int64 O = int64(p->nOffset) * 1000;
    const QD3Time L = m_timeRegionCur.left;
    QD3Time& Rw = m_timeRegionCur.right;
    const QD3Time LO = Plus(L, O);
    auto set = [&](int32 i, const QD3Time& t) {
        m_pRecords[i].nSec = t.nSec;
        m_pRecords[i].nMsec = t.nMsec;
    };
    auto at = [&](int32 i) { return QD3Time{m_pRecords[i].nSec, m_pRecords[i].nMsec}; };
    int32 n = 0;
    if (IsLessThen(Rw, L)) {
        set(0, L);
        n = 1;
    } else {
        if (IsEqual(Rw, own.right)) {
            // Integrals start with the right end itself, followed by the first grid point unless
            // the two coincide. With a right end of 20.500 and a first sample at 20.000, the first
            // span is 500 ms.
            if (integral) {
                set(n++, Rw);
                if (!IsEqual(m_timeFirstSample, Rw))
                    set(n++, m_timeFirstSample);
            } else if (Ms(Rw) - Ms(L) - O >= 0) {
                set(n++, m_timeFirstSample);
            }
        } else if (Ms(Rw) - Ms(L) - O >= 0) {
            set(n++, Rw);
        }
        // No grid point fits, so the region is over; the empty batch still counts as success.
        if (n == 0) {
            m_nCount = 0;
            m_bTimeRegionCurEnd = true;
            return 0;
        }
        while (n < nSAMPLE_REC_COUNT) {
            const QD3Time prev = at(n - 1);
            const QD3Time t = Minus(prev, S);
            // The next step would fall before the first grid point. Integrals then close with the
            // left end, unless the last sample already sits there.
            if (IsLessThen(t, LO)) {
                if (integral && !IsEqual(prev, L))
                    set(n++, L);
                m_bTimeRegionCurEnd = true;
                break;
            }
            set(n++, t);
        }
    }
    m_nCount = n;
    int32 rc = m_ref_impl.ar3_query_interp_records_by_mode(Mode(), m_nTagID, n, m_pRecords, m_pErrCodes);
    HandleRecords(p->bUseBadValue, n, m_pRecords);
    // Counted from the oldest sample asked for, even if its error code drops it below, so the next
    // batch does not ask for it again.
    Rw = Minus(at(n - 1), S);
    m_timeRegionCur.bRightClosed = true;
    if (m_nCount <= nSAMPLE_REC_COUNT - 1 || Rw.nSec < L.nSec)
        m_bTimeRegionCurEnd = true;
    if (rc == EC_QD3_AR_INTERP_PARTIAL) {
        // A halted stretch inside the batch leaves good and halted samples
        // side by side: the walk goes on without the halted ones.
        bool onlyHalt = true;
        // A single code other than 0 or a halt keeps rc at partial, and the check below then
        // returns it to the caller.
        for (int32 i = 0; i < n && onlyHalt; ++i)
            onlyHalt = m_pErrCodes[i] == 0 || m_pErrCodes[i] == nST_ITEM_HALT || m_pErrCodes[i] == nST_ITEM_HALT2;
        if (onlyHalt)
            rc = 0;
    }
    if (rc != 0 && rc != nST_ITEM_NOT_DONE && rc != nST_ITEM_HALT && rc != nST_ITEM_HALT2)
        return rc;
    // Closes the gaps without changing the order: codes 0, nST_ITEM_HALT, 0 keep records 0 and 2
    // and set m_nCount to 2.
    int32 kept = 0;
    for (int32 i = 0; i < n; ++i)
        if (m_pErrCodes[i] == 0) {
            if (kept != i)
                m_pRecords[kept] = m_pRecords[i];
            ++kept;
        }
    m_nCount = kept;
    // The whole batch was lost to a halt, so the older raw records are searched for one outside
    // it; finding none ends the region.
    if (kept == 0 && rc == nST_ITEM_HALT) {
        QD3TimeRegion region = m_timeRegionCur;
        QD3Time T = {};
        const int32 hs = IsLessThen(region.right, region.left) ? EC_ST_NO_GOOD : QueryLastNoHaltStamp(region, &T);
        if (hs == EC_ST_NO_GOOD) {
            m_bTimeRegionCurEnd = true;
        } else if (hs != 0) {
            return hs;
        } else {
            const int64 d = (Ms(Rw) - Ms(T)) % S;
            Rw = d == 0 ? T : Minus(T, d);
        }
    }
    ExprFilterData();
    return 0;
}

// The region is passed by value, so paging back through it leaves the walk's window alone. Pages
// come newest first, which makes the first record without halt quality the latest one.
// EC_ST_NO_GOOD means there is none, and query errors pass through.
int32 StSampleObject::QueryLastNoHaltStamp(QD3TimeRegion region, QD3Time* T)
{
    QD3Record recs[StCalcHelper::nDEF_QUERY_REC_NUM];
    for (;;) {
        std::memset(recs, 0, sizeof(recs));
        int32 n = StCalcHelper::nDEF_QUERY_REC_NUM;
        if (int32 rc = m_ref_impl.ar3_query_raw_records(m_nTagID, &region, &n, recs))
            return rc;
        HandleRecords(m_pStatsCalcParam->bUseBadValue, n, recs);
        if (n <= 0)
            return EC_ST_NO_GOOD;
        for (int32 i = 0; i < n; ++i)
            if (!DataQualityChecker::is_quality_halt(recs[i].nQuality)) {
                T->nSec = recs[i].nSec;
                T->nMsec = recs[i].nMsec;
                return 0;
            }
        // A page that is not full was the last one.
        if (n < StCalcHelper::nDEF_QUERY_REC_NUM)
            return EC_ST_NO_GOOD;
        region.right = QD3Time{recs[n - 1].nSec, recs[n - 1].nMsec};
        StCalcHelper::minus_one_msec(&region.right);
        region.bRightClosed = true;
        if (IsLessThen(region.right, region.left))
            return EC_ST_NO_GOOD;
    }
}

// Marks records through nQuality and removes none, so m_nCount stays the same. The tags the
// expression depends on are read at the batch's own times, then each good record is evaluated by
// itself. An expression that depends on no tags filters nothing.
void StSampleObject::ExprFilterData()
{
    const QD3StRelatedParam* p = m_pStatsCalcParam;
    if (p->szFilterExpr[0] == '\0' || m_nCount <= 0 || m_nExprTagNum <= 0 || m_hExpr == nullptr)
        return;
    const int32 n = m_nCount;
    const int32 k = m_nExprTagNum;
    const bool fil = p->nFilterFailMode == QD3_STATS_FILTER_FAIL_MODE_FIL;
    std::vector<QD3Record*> values;
    std::vector<std::vector<QD3Record>> owned;
    std::vector<int32> codes;
    std::vector<double> doubles;
    try {
        values.assign(size_t(k), nullptr);
        owned.resize(size_t(k));
        codes.assign(size_t(n), 0);
        doubles.assign(size_t(k), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int32 j = 0; j < k; ++j) {
        // The sampled tag uses the batch directly, which saves a query and makes marks set on
        // m_pRecords visible through values too.
        if (m_pExprTagIDs[j] == m_nTagID) {
            values[size_t(j)] = m_pRecords;
            continue;
        }
        try {
            // The copy carries the sample times into the query. The outer vector was sized
            // beforehand, so the pointers kept in values stay valid.
            owned[size_t(j)].assign(m_pRecords, m_pRecords + n);
        } catch (const std::bad_alloc&) {
            return;
        }
        QD3Record* recs = owned[size_t(j)].data();
        std::fill(codes.begin(), codes.end(), 0);
        m_ref_impl.ar3_query_interp_records_by_mode(Mode(), m_pExprTagIDs[j], n, recs, codes.data());
        HandleRecords(p->bUseBadValue, n, recs);
        for (int32 i = 0; i < n; ++i)
            if (codes[size_t(i)] != 0) {
                // A value that could not be read is marked in the copy, which makes the loop below
                // skip that record. Only FIL mode also marks the batch's own record, and only if
                // it was good.
                recs[i].nQuality = QD3_QUALITY_EXPR_FILTER;
                if (fil && DataQualityChecker::is_quality_good(m_pRecords[i].nQuality))
                    m_pRecords[i].nQuality = QD3_QUALITY_EXPR_FILTER;
            }
        values[size_t(j)] = recs;
    }
    std::vector<QD3Record> args;
    try {
        args.resize(static_cast<size_t>(k));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int32 i = 0; i < n; ++i) {
        QD3Record& rec = m_pRecords[i];
        if (!DataQualityChecker::is_quality_good(rec.nQuality) ||
            DataQualityChecker::is_quality_expr_filter(rec.nQuality))
            continue;
        bool marked = false;
        for (int32 j = 0; j < k && !marked; ++j) {
            const QD3Record& v = values[size_t(j)][i];
            if (DataQualityChecker::is_quality_expr_filter(v.nQuality))
                marked = true;
            else
                StCalcHelper::convert_record_value2double(&v, &doubles[size_t(j)]);
        }
        if (marked)
            continue;
        // Arguments follow the order of m_pExprTagIDs and are passed as FLOAT64 whatever type the
        // tags are stored in.
        for (int32 j = 0; j < k; ++j) {
            ZeroRecord(&args[size_t(j)]);
            args[size_t(j)].nQuality = 192;
            args[size_t(j)].nTagType = QD3_TAG_TYPE_FLOAT64;
            args[size_t(j)].value.fFloat64 = doubles[size_t(j)];
        }
        double result = 0;
        const int32 rc = m_ref_impl.expr_calc(nullptr, m_hExpr, k, args.data(), &result);
        // A failed calculation marks the record in FIL mode only; otherwise the record keeps its
        // quality.
        if ((rc != 0 && fil) || (rc == 0 && result != 0))
            rec.nQuality = QD3_QUALITY_EXPR_FILTER;
    }
}

}  // namespace api
}  // namespace qd3
