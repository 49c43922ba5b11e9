// The statistics request check, the millisecond time arithmetic, the quality
// rule and the calculators, as tables of inputs and outputs.
// ctest-label: unit
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Stats.h"

using namespace qd3::api;

namespace {

// Builds a region closed at both ends, so both end instants belong to it. The memset clears
// whatever else the struct holds before the named fields are set.
QD3TimeRegion Region(int32 l, int32 r, int16 lms = 0, int16 rms = 0)
{
    QD3TimeRegion g;
    std::memset(&g, 0, sizeof(g));
    g.left = {l, lms};
    g.right = {r, rms};
    g.bLeftClosed = g.bRightClosed = true;
    return g;
}

// Makes a float64 sample. The default quality 192 counts as good in the StatsQuality table, so
// tests that don't care about quality can leave it out.
QD3Record Rec(int32 sec, double v, int16 ms = 0, uint16 q = 192)
{
    QD3Record r;
    std::memset(&r, 0, sizeof(r));
    r.nSec = sec;
    r.nMsec = ms;
    r.nQuality = q;
    r.nTagType = QD3_TAG_TYPE_FLOAT64;
    r.value.fFloat64 = v;
    return r;
}

// A request that passes the check as built: one region from 0 to 100 seconds and everything else
// zero apart from the statistics type. Each table row changes only what it needs to reach its own
// code.
struct Request {
    QD3StRelatedParam p;
    std::vector<QD3TimeRegion> regions;
    Request()
    {
        std::memset(&p, 0, sizeof(p));
        p.nStatsType = QD3_STATS_TYPE_MAX;
        p.fPercentGood = 0;
        regions.push_back(Region(0, 100));
    }
    // Call this after all edits. It stores a raw pointer into the vector and keeps it on later
    // calls, so growing or replacing the regions afterwards could leave that pointer dangling.
    const QD3StRelatedParam* get()
    {
        // Zero means "not set by the row" and becomes the vector's size. A row that wants a bad
        // count must therefore use another value, which is why the "no regions" row uses -1.
        p.nTimeRegionNum = p.nTimeRegionNum == 0 ? int32(regions.size()) : p.nTimeRegionNum;
        // With an empty vector the pointer stays null, which the "region array" row relies on.
        p.pTimeRegions = p.pTimeRegions == nullptr && !regions.empty() ? regions.data() : p.pTimeRegions;
        return &p;
    }
};

TEST(StatsCheck, CodesInOrder)
{
    struct Row {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer and the rows
        // stay a simple aggregate table.
        void (*edit)(Request&);
        int32 code;
    } rows[] = {
        {"valid", [](Request&) {}, 0},
        {"type above 25", [](Request& r) { r.p.nStatsType = QD3_STATS_TYPE(26); }, 119638},
        {"type negative", [](Request& r) { r.p.nStatsType = QD3_STATS_TYPE(-1); }, 119638},
        {"no regions", [](Request& r) { r.p.nTimeRegionNum = -1; }, 119715},
        {"pct above 100", [](Request& r) { r.p.fPercentGood = 100.5f; }, 119717},
        {"pct below 0", [](Request& r) { r.p.fPercentGood = -0.1f; }, 119717},
        {"sample type", [](Request& r) { r.p.nSampleType = QD3_STATS_SAMPLE_TYPE(3); }, 119718},
        {"fail mode with filter",
         [](Request& r) {
             // A non-empty filter is what brings the fail mode into the check: the next row sets
             // the same mode 2 without a filter and expects 0.
             std::strcpy(r.p.szFilterExpr, "1");
             r.p.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE(2);
         },
         119724},
        {"fail mode without filter", [](Request& r) { r.p.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE(2); }, 0},
        {"period", [](Request& r) { r.p.nSampleType = QD3_STATS_SAMPLE_TYPE_LINER_INTERP; }, 119719},
        {"offset",
         [](Request& r) {
             r.p.nSampleType = QD3_STATS_SAMPLE_TYPE_PREV_INTERP;
             // The period has to be non-zero here. Left at 0, as in the row above, an interpolated
             // sample type gives 119719 and the offset code is not reached.
             r.p.nPeriod = 1;
             r.p.nOffset = -1;
         },
         119720},
        {"offset ignored for raw", [](Request& r) { r.p.nOffset = -1; }, 0},
        {"region array", [](Request& r) {
             r.regions.clear();
             // The count is forced to 1 because get() would otherwise fill in 0 from the emptied
             // vector. The result is a request that claims one region but carries a null array.
             r.p.nTimeRegionNum = 1;
         }, 119716},
        {"end before start", [](Request& r) { r.regions[0] = Region(10, 5); }, 119542},
        {"equal ends", [](Request& r) { r.regions[0] = Region(10, 10); }, 119542},
        {"msec 1000", [](Request& r) { r.regions[0] = Region(1, 5, 1000); }, 119542},
        {"negative sec", [](Request& r) { r.regions[0] = Region(-1, 5); }, 119542},
        {"sec max", [](Request& r) { r.regions[0] = Region(1, 2147483647); }, 119542},
        {"shorter than period",
         [](Request& r) {
             r.p.nSampleType = QD3_STATS_SAMPLE_TYPE_LINER_INTERP;
             // One more than the default region's 100 seconds. The expected rejection shows that
             // the period is measured in seconds, as 101 milliseconds would fit easily.
             r.p.nPeriod = 101;
         },
         119723},
        {"shorter than offset",
         [](Request& r) {
             r.p.nSampleType = QD3_STATS_SAMPLE_TYPE_LINER_INTERP;
             // The period equals the region's length, leaving the offset of 101 as the value that
             // exceeds it. Both excesses share the code 119723.
             r.p.nPeriod = 100;
             r.p.nOffset = 101;
         },
         119723},
        {"overlap [0,10] [5,15]", [](Request& r) { r.regions = {Region(0, 10), Region(5, 15)}; }, 119725},
        // A region inside another, in either order, or twice: its samples
        // would count twice.
        {"inside [0,100] [10,20]", [](Request& r) { r.regions = {Region(0, 100), Region(10, 20)}; }, 119725},
        {"container later [10,20] [0,100]", [](Request& r) { r.regions = {Region(10, 20), Region(0, 100)}; },
         119725},
        {"equal regions", [](Request& r) { r.regions = {Region(0, 10), Region(0, 10)}; }, 119725},
        {"touching [0,10] [10,20]", [](Request& r) { r.regions = {Region(0, 10), Region(10, 20)}; }, 0},
        {"apart [30,40] [0,10]", [](Request& r) { r.regions = {Region(30, 40), Region(0, 10)}; }, 0},
        {"chg value 1.0 1.000001",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_CHG_VALUE;
             r.p.dExtParam1 = 1.0;
             // The two values differ by only 0.000001 and are expected to count as equal, so the
             // check compares with a tolerance. The next row, 1 and 2, is far enough apart to
             // pass.
             r.p.dExtParam2 = 1.000001;
         },
         119651},
        {"chg value 1 2",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_CHG_VALUE;
             r.p.dExtParam1 = 1.0;
             r.p.dExtParam2 = 2.0;
         },
         0},
        {"in range 5 3",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_IN_RANGE;
             r.p.dExtParam1 = 5;
             r.p.dExtParam2 = 3;
         },
         119651},
        {"less to great 5 3",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT;
             r.p.dExtParam1 = 5;
             r.p.dExtParam2 = 3;
         },
         119651},
        {"not in range 5 3",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_NOT_IN_RANGE;
             r.p.dExtParam1 = 5;
             r.p.dExtParam2 = 3;
         },
         119651},
        {"great to less 3 5",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS;
             // The thresholds run the other way for this type: the first is the upper one. So 3
             // and 5 are refused while 5 and 3 pass, the reverse of the less-to-great rows.
             r.p.dExtParam1 = 3;
             r.p.dExtParam2 = 5;
         },
         119651},
        {"great to less 5 3",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS;
             r.p.dExtParam1 = 5;
             r.p.dExtParam2 = 3;
         },
         0},
        {"diff two regions",
         [](Request& r) {
             r.p.nStatsType = QD3_STATS_TYPE_DIFF;
             // The regions lie apart so that the overlap code 119725 can't be the answer. What is
             // refused is a difference over more than one region.
             r.regions = {Region(0, 10), Region(20, 30)};
         },
         119722},
    };
    for (const Row& row : rows) {
        // A fresh request for each row keeps one row's edits from leaking into the next.
        Request r;
        row.edit(r);
        EXPECT_EQ(StCalcHelper::verify_qd3strelatedparam(r.get()), row.code) << row.what;
    }
    EXPECT_EQ(StCalcHelper::verify_qd3strelatedparam(nullptr), 110003);
}

TEST(StatsTime, Arithmetic)
{
    // Start time, milliseconds to add, and expected result. Whole seconds carry over: 10.999 plus
    // 2001 ms makes 3000 ms on top of 10 s, giving 13.000.
    struct Plus {
        int32 s;
        int16 ms;
        int64 add;
        int32 os;
        int16 oms;
    } plus[] = {{10, 500, 0, 10, 500}, {10, 500, 499, 10, 999}, {10, 500, 500, 11, 0}, {10, 999, 2001, 13, 0},
                {0, 0, 86400000, 86400, 0}};
    for (const Plus& r : plus) {
        int32 s = r.s;
        int16 ms = r.ms;
        StCalcHelper::plus_interval(&s, &ms, r.add);
        EXPECT_EQ(s, r.os) << r.s << "." << r.ms << " + " << r.add;
        EXPECT_EQ(ms, r.oms) << r.s << "." << r.ms << " + " << r.add;
    }
    // The subtraction borrows from the seconds, so 10.500 minus 501 ms is 9.999. A result below
    // zero stops at 0.000, as with 0.500 minus 600 ms.
    struct Minus {
        int32 s;
        int16 ms;
        int64 sub;
        int32 os;
        int16 oms;
    } minus[] = {{0, 0, 5, 0, 0},     {10, 500, 0, 10, 500}, {10, 500, 500, 10, 0}, {10, 500, 501, 9, 999},
                 {10, 0, 1000, 9, 0}, {0, 500, 600, 0, 0},   {1, 0, 5000, 0, 0}};
    for (const Minus& r : minus) {
        // The outputs start at -7, a value no row expects, so a path that forgets to write either
        // of them fails the test, including the path that stops at zero.
        int32 s = -7;
        int16 ms = -7;
        StCalcHelper::minus_interval(r.s, r.ms, r.sub, &s, &ms);
        EXPECT_EQ(s, r.os) << r.s << "." << r.ms << " - " << r.sub;
        EXPECT_EQ(ms, r.oms) << r.s << "." << r.ms << " - " << r.sub;
    }
    QD3Time t = {5, 998};
    StCalcHelper::plus_one_msec(&t);
    EXPECT_EQ(t.nSec, 5);
    EXPECT_EQ(t.nMsec, 999);
    StCalcHelper::plus_one_msec(&t);
    EXPECT_EQ(t.nSec, 6);
    EXPECT_EQ(t.nMsec, 0);
    StCalcHelper::minus_one_msec(&t);
    EXPECT_EQ(t.nSec, 5);
    EXPECT_EQ(t.nMsec, 999);
    QD3Time zero = {0, 0};
    // There is no time before 0.000, so stepping back from it leaves it unchanged instead of
    // borrowing into a negative second.
    StCalcHelper::minus_one_msec(&zero);
    EXPECT_EQ(zero.nSec, 0);
    EXPECT_EQ(zero.nMsec, 0);
    EXPECT_TRUE(IsLessThen({5, 999}, {6, 0}));
    EXPECT_FALSE(IsLessThen({6, 0}, {6, 0}));
    EXPECT_TRUE(IsEqual({6, 1}, {6, 1}));
    EXPECT_FALSE(IsEqual({6, 1}, {6, 2}));
}

TEST(StatsQuality, RuleAndBadValues)
{
    // The good rows have both bits of 192 (0xC0) set: 0x00C1 passes and 0xFF3F fails. 0xFFFF and
    // 0xFFFE are exceptions, bad although they have those bits, and they alone keep their quality
    // when bad values are asked for. The others, good or bad, come out as 192.
    struct Row {
        uint16 q;
        bool good;
        uint16 withBad;
    } rows[] = {{192, true, 192},       {0xFFFF, false, 0xFFFF}, {0xFFFE, false, 0xFFFE}, {0xFFF7, true, 192},
                {0x00C1, true, 192},    {0x0080, false, 192},    {0x0040, false, 192},    {0xFFF8, true, 192},
                {0xFF3F, false, 192}};
    for (const Row& r : rows) {
        EXPECT_EQ(DataQualityChecker::is_quality_good(r.q), r.good) << r.q;
        QD3Record rec = Rec(1, 1, 0, r.q);
        // With false the quality must stay untouched, which also lets the same record serve the
        // second call.
        HandleRecords(false, 1, &rec);
        EXPECT_EQ(rec.nQuality, r.q);
        HandleRecords(true, 1, &rec);
        EXPECT_EQ(rec.nQuality, r.withBad) << r.q;
    }
}

TEST(StatsValues, ConversionAndCompare)
{
    QD3Record r = Rec(1, 0);
    double v = 0;
    r.nTagType = QD3_TAG_TYPE_DIGITAL;
    // A negative value checks that the digital type is read as signed; read as unsigned, the byte
    // would give 253.
    r.value.nDigital = int8(-3);
    EXPECT_EQ(StCalcHelper::convert_record_value2double(&r, &v), 0);
    EXPECT_EQ(v, -3);
    r.nTagType = QD3_TAG_TYPE_INT16;
    r.value.nInt16 = 300;
    EXPECT_EQ(StCalcHelper::convert_record_value2float64(&r, &v), 0);
    EXPECT_EQ(v, 300);
    r.nTagType = QD3_TAG_TYPE_STRING;
    EXPECT_EQ(StCalcHelper::convert_record_value2double(&r, &v), 119507);
    EXPECT_EQ(StCalcHelper::convert_record_value2double(nullptr, &v), 119501);
    QD3Record f = Rec(1, 2.5);
    const double x = 3, y = 2.5;
    // The sign follows the first argument: 3 against a record of 2.5 gives 1, and equal values
    // give 0.
    EXPECT_EQ(StCalcHelper::compare_one_record_value(&x, &f), 1);
    EXPECT_EQ(StCalcHelper::compare_one_record_value(&y, &f), 0);
}

// Runs the records (newest first) through one calculator the way the walk
// does, with both work records starting empty.
double Fold(QD3_STATS_TYPE type, const std::vector<QD3Record>& recs, double p1 = 0, double p2 = 0,
            QD3_STATS_SAMPLE_TYPE sample = QD3_STATS_SAMPLE_TYPE_RAW)
{
    QD3StRelatedParam p;
    std::memset(&p, 0, sizeof(p));
    p.nStatsType = type;
    p.dExtParam1 = p1;
    p.dExtParam2 = p2;
    p.nSampleType = sample;
    // A second of -1 marks a work record as empty, since real samples here start at second 0. The
    // calculators keep their state between calls in these records, so they must live outside the
    // loop.
    QD3Record first = Rec(-1, 0), second = Rec(-1, 0);
    double acc = 0;
    // The loop takes a copy, so the calculators get a writable record while the caller's list
    // stays as it was.
    for (QD3Record r : recs) {
        switch (type) {
        case QD3_STATS_TYPE_INTEGRAL: StCalcHelper::func_integral(&acc, &r, &p, &first, &second); break;
        case QD3_STATS_TYPE_TIME_GT:
        case QD3_STATS_TYPE_TIME_IN_RANGE:
        case QD3_STATS_TYPE_TIME_NOT_IN_RANGE: StCalcHelper::func_time(&acc, &r, &p, &first); break;
        default: StCalcHelper::func_count(&acc, &r, &p, &first, &second); break;
        }
    }
    return acc;
}

// Values given oldest first, one per second.
std::vector<QD3Record> NewestFirst(const std::vector<double>& oldestFirst)
{
    std::vector<QD3Record> out;
    // The index doubles as the timestamp: {5, 2, 4.9} becomes 4.9 at second 2, 2 at second 1, 5 at
    // second 0. Testing before the decrement lets the unsigned index stop at 0, and an empty input
    // yields an empty list.
    for (size_t i = oldestFirst.size(); i-- > 0;)
        out.push_back(Rec(int32(i), oldestFirst[i]));
    return out;
}

TEST(StatsCalculators, Table)
{
    const std::vector<QD3Record> integral = {Rec(10, 3.5), Rec(6, 3), Rec(2, 1), Rec(0, 0)};
    // Raw samples are joined by straight lines, with time in milliseconds: 4000 * 3.25 + 4000 * 2
    // + 2000 * 0.5 = 22000.
    EXPECT_EQ(Fold(QD3_STATS_TYPE_INTEGRAL, integral), 22000);
    // With previous-value sampling each span holds its older value, so the newest value, 3.5, adds
    // nothing.
    EXPECT_EQ(Fold(QD3_STATS_TYPE_INTEGRAL, integral, 0, 0, QD3_STATS_SAMPLE_TYPE_PREV_INTERP),
              4000 * 3 + 4000 * 1 + 2000 * 0);
    // A span counts only if both its ends satisfy the condition. Of the spans 3-5, 5-1 and 1-4,
    // only the first has both ends above 2, giving 2000 ms.
    EXPECT_EQ(Fold(QD3_STATS_TYPE_TIME_GT, {Rec(10, 3), Rec(8, 5), Rec(6, 1), Rec(4, 4)}, 2), 2000);
    // The range includes its lower bound and excludes its upper one: 2 and 4 qualify, while 5
    // spoils both spans that touch it.
    EXPECT_EQ(Fold(QD3_STATS_TYPE_TIME_IN_RANGE, {Rec(10, 2), Rec(8, 4), Rec(6, 5), Rec(4, 3)}, 2, 5), 2000);
    EXPECT_EQ(Fold(QD3_STATS_TYPE_TIME_NOT_IN_RANGE, {Rec(10, 5), Rec(8, 1), Rec(6, 3)}, 2, 5), 2000);
    // Values between the thresholds don't break a crossing: 1 to 6 is one, and 1, 4, 7 is the
    // second.
    EXPECT_EQ(Fold(QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT, NewestFirst({1, 6, 3, 1, 4, 7}), 2, 5), 2);
    EXPECT_EQ(Fold(QD3_STATS_TYPE_COUNT_CHG_FROM_GREAT_TO_LESS, NewestFirst({6, 1, 6, 4, 3, 0}), 5, 2), 2);
    EXPECT_EQ(Fold(QD3_STATS_TYPE_COUNT_CHG_VALUE, NewestFirst({1, 2, 2, 1, 3, 2, 1}), 1, 2), 2);
    // Again 2 is inside and 5 outside, so 2 and 4.9 count here, and 5 and 1.9 in the complementary
    // count below.
    EXPECT_EQ(Fold(QD3_STATS_TYPE_COUNT_IN_RANGE, NewestFirst({5, 2, 4.9, 1.9}), 2, 5), 2);
    EXPECT_EQ(Fold(QD3_STATS_TYPE_COUNT_NOT_IN_RANGE, NewestFirst({5, 2, 4.9, 1.9}), 2, 5), 2);
    EXPECT_EQ(Fold(QD3_STATS_TYPE_COUNT, NewestFirst({5, 2, 4.9})), 3);

    double acc = 1;
    QD3Record r = Rec(1, 4);
    StCalcHelper::func_max(&acc, &r);
    EXPECT_EQ(acc, 4);
    // The assignment yields r itself, so its address can be passed on. The accumulator carries
    // over between these calls, which is why the sum below is -2 + 5 = 3.
    StCalcHelper::func_min(&acc, &(r = Rec(1, -2)));
    EXPECT_EQ(acc, -2);
    StCalcHelper::func_sum(&acc, &(r = Rec(1, 5)));
    EXPECT_EQ(acc, 3);
    acc = 0;
    // Adds the squared distance from the given mean: (5 - 2) squared is 9.
    StCalcHelper::func_deviation(&acc, &(r = Rec(1, 5)), 2);
    EXPECT_EQ(acc, 9);
    double lo = 3, hi = 3;
    // The running low and high both start at 3; 7 raises the high and then 1 lowers the low.
    StCalcHelper::func_range(&acc, &(r = Rec(1, 7)), &lo, &hi);
    StCalcHelper::func_range(&acc, &(r = Rec(1, 1)), &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 7);
}

}  // namespace
