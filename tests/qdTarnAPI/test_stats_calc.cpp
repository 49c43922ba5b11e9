// Statistics over the history of a simulated data node: the calculators
// through both entry points, the sampling walk (grid, boundary samples, halt
// skip, filters, batches), LAST and DIFF, and an oracle over random series.
// ctest-label: sim
#include <cmath>
#include <random>

#include "Stats.h"
#include "TarnAPI.h"
#include "sn_fixture.h"

using namespace sntest;

namespace {

// All four tags live on node 2. Separate tags let one test hold several histories that do not mix.
const uint32 kTag = TagID(2, 1);
const uint32 kOther = TagID(2, 2);
const uint32 kSpare = TagID(2, 3);
const uint32 kText = TagID(2, 4);
// Records with this quality give no usable value; a history made up of them alone ends in 119652.
const uint16 kHalt = 0xFFFF;
const uint16 kIoTimeout = 0xFFFE;
// Such a record is left out of the values unless bUseBadValue is set, yet it does not lower the
// share of good records.
const uint16 kFiltered = 0xFFF7;

// Both ends are closed unless the caller says otherwise. The structure is zeroed first so that
// nothing in it is left undefined.
QD3TimeRegion RegionMs(int32 ls, int16 lms, int32 rs, int16 rms, bool lc = true, bool rc = true)
{
    QD3TimeRegion r;
    std::memset(&r, 0, sizeof(r));
    r.left = {ls, lms};
    r.right = {rs, rms};
    r.bLeftClosed = lc;
    r.bRightClosed = rc;
    return r;
}

QD3TimeRegion Region(int32 ls, int32 rs, bool lc = true, bool rc = true) { return RegionMs(ls, 0, rs, 0, lc, rc); }

// Owns the region list together with the parameters that point to it. The pointer from get() is
// good as long as this object lives and its regions are not changed.
struct Request {
    QD3StRelatedParam p;
    std::vector<QD3TimeRegion> regions;
    explicit Request(QD3_STATS_TYPE type, std::vector<QD3TimeRegion> rs = {Region(0, 100)}) : regions(std::move(rs))
    {
        // Whatever a test does not set stays 0, so a request without Grid() works on the raw
        // records.
        std::memset(&p, 0, sizeof(p));
        p.nStatsType = type;
    }
    // The unit of the period depends on the path. A period of 1 steps by 100 ms in the halt-skip
    // test, which uses the ex call, but by one second in the plain LAST search. Integrals take 10
    // as one second through both calls.
    Request& Grid(QD3_STATS_SAMPLE_TYPE s, int32 period, int32 offset = 0)
    {
        p.nSampleType = s;
        p.nPeriod = period;
        p.nOffset = offset;
        return *this;
    }
    // Count and pointer are set on each call and not in the constructor, so they still match if
    // the request was copied or its regions changed in between.
    const QD3StRelatedParam* get()
    {
        p.nTimeRegionNum = int32(regions.size());
        p.pTimeRegions = regions.data();
        return &p;
    }
};

struct Result {
    int32 rc;
    double value;
};

Result Calc(uint32 tag, Request& r, bool ex)
{
    // The odd start value shows whether the call wrote a result. The rows that expect 0 beside an
    // error code rely on it.
    Result out = {0, -12345};
    out.rc = ex ? st3_tag_stats_calc_ex(tag, r.get(), &out.value) : st3_tag_stats_calc(tag, r.get(), &out.value);
    return out;
}

// Wanted times (ms) of the interpolation requests (command 168) a node got.
std::vector<std::vector<int64_t>> InterpTimes(qdsim::SimServer& srv)
{
    std::vector<std::vector<int64_t>> out;
    for (const qdsim::Request& r : srv.requests(qdsim::kDnCmdInterpByMode)) {
        // The body is read strictly in order: one byte and four bytes are passed over, then comes
        // a 16-bit count, and then eight bytes per entry, of which the last two are skipped.
        qdsim::ByteReader in(r.body);
        in.u8();
        in.u32();
        std::vector<int64_t> times(in.u16());
        for (int64_t& t : times) {
            const uint32_t s = in.u32();
            const uint16_t ms = in.u16();
            in.skip(2);
            // The seconds are widened before the multiplication; in 32 bits the product would wrap
            // from about 4.29 million seconds on.
            t = int64_t(s) * 1000 + ms;
        }
        out.push_back(times);
    }
    return out;
}

// Runs from newest to oldest with both ends included, the order in which the sampler delivers:
// Seconds(105, 100) has six entries.
std::vector<int64_t> Seconds(int from, int downTo)
{
    std::vector<int64_t> out;
    for (int s = from; s >= downTo; --s)
        out.push_back(int64_t(s) * 1000);
    return out;
}

class Stats : public SnNodes {
protected:
    void SetUp() override
    {
        // The base fixture has to be up before a node is added, and the node exists before the
        // host connects. The tag types are then entered directly in the API's table.
        SnNodes::SetUp();
        AddDataNode(2, 4, QD3_TAG_TYPE_FLOAT64);
        ConnectHost();
        for (uint32 id : {kTag, kOther, kSpare})
            Api().globalvar.hash_tag_.insert(id, QD3_TAG_TYPE_FLOAT64);
        // Registered as a string so that a numeric calculation on it is refused with 116302.
        Api().globalvar.hash_tag_.insert(kText, QD3_TAG_TYPE_STRING);
    }
    void Put(uint32 tag, int32 sec, double v, uint16 q = 192, int16 ms = 0)
    {
        // The simulated node takes the tag without its node part, so just the low 25 bits are
        // passed. A failed assertion leaves this helper but not the test that called it.
        ASSERT_TRUE(History(2).putHistory(tag & 0x1FFFFFF, sec, ms, q, v));
    }
};

TEST_F(Stats, CalculatorsOverBothEntryPoints)
{
    // kTag: 5, 9, 7 at 10, 20, 30 (oldest first).
    Put(kTag, 10, 5);
    Put(kTag, 20, 9);
    Put(kTag, 30, 7);
    // kOther: 1, 2, 3, 4 good and one 0xFFF7.
    Put(kOther, 10, 1);
    Put(kOther, 20, 2);
    Put(kOther, 25, 100, kFiltered);
    Put(kOther, 30, 3);
    Put(kOther, 40, 4);
    struct Row {
        const char* what;
        uint32 tag;
        QD3_STATS_TYPE type;
        int32 rc;
        // The two entry points differ in the mean. Four good records add up to 10, and plain gives
        // 10 / 4 = 2.5, while ex gives 2, which is 10 over all five records including the 0xFFF7
        // one.
        double plain, ex;
    } rows[] = {
        {"max", kTag, QD3_STATS_TYPE_MAX, 0, 9, 9},
        {"min", kTag, QD3_STATS_TYPE_MIN, 0, 5, 5},
        {"range", kTag, QD3_STATS_TYPE_RANGE, 0, 4, 4},
        {"sum", kTag, QD3_STATS_TYPE_SUM, 0, 21, 21},
        {"mean", kOther, QD3_STATS_TYPE_ARITH_MEAN, 0, 2.5, 2},
        {"pct good", kOther, QD3_STATS_TYPE_PCT_GOOD, 0, 100, 100},
        {"time duration", kTag, QD3_STATS_TYPE_TIME_DURATION, 119638, 0, 0},
        {"string tag", kText, QD3_STATS_TYPE_MAX, 116302, 0, 0},
    };
    for (const Row& row : rows) {
        for (bool ex : {false, true}) {
            // A new request for each call, so nothing an earlier call may have left in it can
            // carry over.
            Request r(row.type);
            const Result got = Calc(row.tag, r, ex);
            EXPECT_EQ(got.rc, row.rc) << row.what << " ex " << ex;
            EXPECT_DOUBLE_EQ(got.value, ex ? row.ex : row.plain) << row.what << " ex " << ex;
        }
    }
    Request count(QD3_STATS_TYPE_COUNT);
    EXPECT_EQ(Calc(kTag, count, false).value, 3);
    // The ex entry point does not offer COUNT and answers with the same code as for an unsupported
    // type.
    EXPECT_EQ(Calc(kTag, count, true).rc, 119638);

    // bUseBadValue turns 0xFFF7 into 192: the record is used.
    Request mean(QD3_STATS_TYPE_ARITH_MEAN);
    mean.p.bUseBadValue = true;
    EXPECT_DOUBLE_EQ(Calc(kOther, mean, false).value, 110.0 / 5);
}

TEST_F(Stats, IntegralsAndTimeInCondition)
{
    // Boundary samples 0 at 100.000 (a record) and 3.5 at 110.000 (between
    // 3 at 106.000 and 4 at 114.000).
    Put(kTag, 100, 0);
    Put(kTag, 102, 1);
    Put(kTag, 106, 3);
    Put(kTag, 114, 4);
    for (bool ex : {false, true}) {
        // The area is summed as trapezoids: 1 from 100 to 102, 8 from 102 to 106 and 13 from 106
        // to 110, together 22. The time-weighted mean below divides this by the 10 s of the
        // region.
        Request integral(QD3_STATS_TYPE_INTEGRAL, {Region(100, 110)});
        Result got = Calc(kTag, integral, ex);
        EXPECT_EQ(got.rc, 0);
        EXPECT_DOUBLE_EQ(got.value, 22) << ex;
        Request twm(QD3_STATS_TYPE_TIME_WEIGHTED_MEAN, {Region(100, 110)});
        got = Calc(kTag, twm, ex);
        EXPECT_EQ(got.rc, 0);
        EXPECT_DOUBLE_EQ(got.value, 2.2) << ex;
        // The previous value on a 1 s grid, each second weighted by its
        // earlier sample: 4 s of 3, 4 s of 1, 2 s of 0.
        Request prev(QD3_STATS_TYPE_INTEGRAL, {Region(100, 110)});
        // A period of 10 means one second here in both calls. Steps of ten seconds would leave the
        // value 0 at 100 as the only weight and give 0, not 16.
        prev.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 10);
        got = Calc(kTag, prev, ex);
        EXPECT_EQ(got.rc, 0);
        EXPECT_DOUBLE_EQ(got.value, 16) << ex;
    }
    // TIME_GT 2 over 3 at 10, 5 at 8, 1 at 6, 4 at 4: 8 to 10 only.
    Put(kOther, 4, 4);
    Put(kOther, 6, 1);
    Put(kOther, 8, 5);
    Put(kOther, 10, 3);
    Put(kOther, 12, 3);
    // The segments from 4 to 6 and from 6 to 8 have one end at 1, so they add nothing, not even
    // the part of the line that lies above 2. The record at 12 is outside the region.
    Request gt(QD3_STATS_TYPE_TIME_GT, {Region(4, 10)});
    gt.p.dExtParam1 = 2;
    const Result got = Calc(kOther, gt, false);
    EXPECT_EQ(got.rc, 0);
    EXPECT_DOUBLE_EQ(got.value, 2);
}

TEST_F(Stats, CountsDeviationAndGoodShare)
{
    const double series[] = {1, 6, 3, 1, 4, 7};
    for (int i = 0; i < 6; ++i)
        Put(kTag, 10 + i, series[i]);
    // A change counts when the value goes from below 2 to above 5, directly as in 1 to 6 or with a
    // stop in between as in 1, 4, 7. That makes two.
    Request chg(QD3_STATS_TYPE_COUNT_CHG_FROM_LESS_TO_GREAT);
    chg.p.dExtParam1 = 2;
    chg.p.dExtParam2 = 5;
    EXPECT_EQ(Calc(kTag, chg, false).value, 2);
    EXPECT_EQ(Calc(kTag, chg, true).value, 2);

    Put(kOther, 10, 5);
    Put(kOther, 11, 2);
    Request in(QD3_STATS_TYPE_COUNT_IN_RANGE);
    in.p.dExtParam1 = 2;
    in.p.dExtParam2 = 5;
    // The values 5 and 2 sit exactly on the two limits and count once together, so one limit is
    // included and the other is not.
    EXPECT_EQ(Calc(kOther, in, false).value, 1);

    Put(kSpare, 10, 42);
    // With a single record the divisor n - 1 would be 0; the answer is 0 with a success code.
    Request dev(QD3_STATS_TYPE_STANDARD_DEVIATION);
    const Result one = Calc(kSpare, dev, false);
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(one.value, 0);
    Request dev2(QD3_STATS_TYPE_STANDARD_DEVIATION);
    // The squares of the series add up to 112 and the values to 22. Dividing by 5 and not 6 makes
    // this the sample deviation.
    EXPECT_DOUBLE_EQ(Calc(kTag, dev2, true).value, std::sqrt((112 - 22.0 * 22 / 6) / 5));
}

TEST_F(Stats, NothingUsableAndTooFewGood)
{
    Put(kTag, 10, 1, kHalt);
    Put(kTag, 20, 2, kHalt);
    for (QD3_STATS_TYPE type : {QD3_STATS_TYPE_MAX, QD3_STATS_TYPE_PCT_GOOD}) {
        Request r(type);
        EXPECT_EQ(Calc(kTag, r, false).rc, 119652) << type;
        EXPECT_EQ(Calc(kTag, r, true).rc, 119652) << type;
    }
    // One good record out of two is 50 percent, below the 60 asked for. The call reports 119648
    // but still delivers the maximum of the good part, 4.
    Put(kOther, 10, 4);
    Put(kOther, 20, 8, kIoTimeout);
    Request r(QD3_STATS_TYPE_MAX);
    r.p.fPercentGood = 60;
    const Result got = Calc(kOther, r, false);
    EXPECT_EQ(got.rc, 119648);
    EXPECT_EQ(got.value, 4);

    // Bad-value mode: halt and I/O-timeout records still count as good,
    // though their values are not used.
    r.p.bUseBadValue = true;
    // A quality of 0 is accepted in bad-value mode. Its value 2 is below 4, so the maximum shows
    // that the 8 of the I/O-timeout record stays unused.
    Put(kOther, 30, 2, 0);
    Request pct(QD3_STATS_TYPE_PCT_GOOD);
    pct.p.bUseBadValue = true;
    for (bool ex : {false, true}) {
        const Result max = Calc(kOther, r, ex);
        EXPECT_EQ(max.rc, 0) << ex;
        EXPECT_EQ(max.value, 4) << ex;
        EXPECT_EQ(Calc(kOther, pct, ex).value, 100) << ex;
    }
}

// The grid of a region as the sampler lays it out. The request check asks
// for regions of at least nPeriod seconds, so these short regions are
// handed to the sampler directly.
TEST_F(Stats, GridPlacementByEntryPoint)
{
    // The records lie on both sides of the regions, so linear interpolation has a neighbour in
    // each direction at every sample.
    Put(kTag, 90, 1);
    Put(kTag, 110, 2);
    // The step is one second for the ex rows and ten for the plain one, whose 5.5 s region holds
    // just the sample at its left end. Samples sit at whole steps from the left end, so a right
    // end of 105.500 yields 105 first. An open right end drops 105 for a maximum, while an
    // integral keeps it to close its last strip.
    struct Row {
        const char* what;
        QD3_STATS_TYPE type;
        QD3TimeRegion region;
        bool ex;
        std::vector<int64_t> samples;
    } rows[] = {
        {"ex", QD3_STATS_TYPE_MAX, RegionMs(100, 0, 105, 500), true, Seconds(105, 100)},
        {"plain", QD3_STATS_TYPE_MAX, RegionMs(100, 0, 105, 500), false, {100000}},
        {"ex open left", QD3_STATS_TYPE_MAX, RegionMs(100, 0, 105, 500, false, true), true, Seconds(105, 101)},
        {"ex open right", QD3_STATS_TYPE_MAX, Region(100, 105, true, false), true, Seconds(104, 100)},
        {"ex open right integral", QD3_STATS_TYPE_INTEGRAL, Region(100, 105, true, false), true, Seconds(105, 100)},
    };
    for (const Row& row : rows) {
        Request r(row.type, {row.region});
        r.Grid(QD3_STATS_SAMPLE_TYPE_LINER_INTERP, 10);
        qd3::api::StSampleObject sampler(Api());
        ASSERT_EQ(sampler.Init(kTag, r.get()), 0);
        EXPECT_EQ(row.ex ? sampler.GetNextSampleItemsEx() : sampler.GetNextSampleItems(), 0) << row.what;
        std::vector<int64_t> got;
        for (int32 i = 0; i < sampler.m_nCount; ++i)
            got.push_back(int64_t(sampler.m_pRecords[i].nSec) * 1000 + sampler.m_pRecords[i].nMsec);
        EXPECT_EQ(got, row.samples) << row.what;
        // One call is enough for these few samples, and it must mark the region as finished;
        // asking again then gives 119721.
        EXPECT_TRUE(sampler.GetIsCurTimeRegionEnd());
        EXPECT_EQ(sampler.GetNextSampleItemsEx(), 119721) << row.what;
        // Released twice to show that a second release does no harm.
        EXPECT_EQ(sampler.Release(), 0);
        EXPECT_EQ(sampler.Release(), 0);
    }
}

TEST_F(Stats, RawIntegralAddsBothRegionEnds)
{
    Put(kTag, 99, 0);
    Put(kTag, 100, 4, 192, 400);
    Put(kTag, 100, 7, 192, 700);
    Put(kTag, 102, 7);
    Request r(QD3_STATS_TYPE_INTEGRAL, {Region(100, 101)});
    const Result got = Calc(kTag, r, false);
    EXPECT_EQ(got.rc, 0);
    // The value at 100.000 on the line from 0 at 99.000 to 4 at 100.400, which is 1.0 s into 1.4
    // s.
    const double atLeft = 4.0 / 1.4;
    // Three strips from new to old: 100.700 to 101 at a constant 7, 100.400 to 100.700 between 4
    // and 7, and 100 to 100.400 up from the left end, about 5.121 in all.
    EXPECT_NEAR(got.value, 0.3 * 7 + 0.3 * (4 + 7) / 2 + 0.4 * (atLeft + 4) / 2, 1e-9);
    const auto asked = InterpTimes(Server(2));
    // The region ends are fetched one by one, the right end first because the walk runs backwards.
    // The assertion guards the two index reads.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::vector<int64_t>{101000});
    EXPECT_EQ(asked[1], std::vector<int64_t>{100000});
}

TEST_F(Stats, HaltSkipJumpsToTheNewestRecordThatIsNotHalt)
{
    // The code the simulated node answers with for a sample that falls on a halt record.
    History(2).setHaltInterpCode(111153);
    Put(kTag, 10000, 1);
    Put(kTag, 10999, 5, 192, 750);
    Put(kTag, 10999, 0, kHalt, 800);
    // A 100 ms step: the first batch (12000.000 down to 11000.100) is all
    // halted; the next one starts half a step before 10999.750.
    Request r(QD3_STATS_TYPE_MAX, {Region(10000, 12000)});
    r.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 1);
    const Result got = Calc(kTag, r, true);
    EXPECT_EQ(got.rc, 0);
    // The 5 at 10999.750 lies between two grid points. The one at 10999.800 already sees the halt
    // and the one at 10999.700 sees the 1, so the maximum is 1.
    EXPECT_EQ(got.value, 1);
    const auto asked = InterpTimes(Server(2));
    ASSERT_GE(asked.size(), 2u);
    // 12000.000 minus 9999 steps of 0.1 s is 11000.100, which makes a batch of exactly 10000
    // samples.
    EXPECT_EQ(asked[0].size(), 10000u);
    EXPECT_EQ(asked[0].front(), 12000000);
    EXPECT_EQ(asked[0].back(), 11000100);
    EXPECT_EQ(asked[1].front(), 10999700);
}

TEST_F(Stats, MixedHaltKeepsWalkingOtherFailuresEndIt)
{
    Put(kTag, 100, 9);
    Put(kTag, 103, 0, kHalt);
    Put(kTag, 105, 1);
    for (int32 code : {111153, 111156}) {
        History(2).setHaltInterpCode(code);
        Request r(QD3_STATS_TYPE_MAX, {Region(100, 110)});
        r.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 10);
        const Result got = Calc(kTag, r, true);
        EXPECT_EQ(got.rc, 0) << code;
        // The 9 is seen at samples 100 to 102, on the far side of the halted 103 and 104, so the
        // result proves that the halt did not end the walk.
        EXPECT_EQ(got.value, 9) << code;
    }
    // Samples before the first record fail with the node's own code.
    Put(kOther, 105, 1);
    Request r(QD3_STATS_TYPE_MAX, {Region(100, 110)});
    r.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 10);
    EXPECT_EQ(Calc(kOther, r, true).rc, 119611);
    // A sample the node leaves unanswered beside good ones.
    Put(kSpare, 90, 1);
    // The region has eleven samples and the node answers five. The gap has to fail the call; a
    // maximum over a part of the samples would look valid.
    History(2).answerInterpAtMost(5);
    Request unanswered(QD3_STATS_TYPE_MAX, {Region(100, 110)});
    unanswered.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 10);
    EXPECT_EQ(Calc(kSpare, unanswered, true).rc, 119611);
}

TEST_F(Stats, TimeWeightedMeanWhateverTheRegionOrder)
{
    // Records alternate between 1 and 3, so each 2 s segment averages 2 and each region has an
    // area of 20.
    for (int s = 0; s <= 40; s += 2)
        Put(kTag, s, s % 4 == 0 ? 1 : 3);
    Request newest(QD3_STATS_TYPE_TIME_WEIGHTED_MEAN, {Region(20, 30), Region(0, 10)});
    Request oldest(QD3_STATS_TYPE_TIME_WEIGHTED_MEAN, {Region(0, 10), Region(20, 30)});
    const Result a = Calc(kTag, newest, false);
    const Result b = Calc(kTag, oldest, false);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(b.rc, 0);
    // A span taken from the first region's left end to the last one's right end would be 10 - 20 =
    // -10 when the newest comes first. The real span runs from 0 to 30 and includes the gap
    // between the regions.
    EXPECT_GT(a.value, 0);
    EXPECT_DOUBLE_EQ(a.value, b.value);
    // 20 s of area 2 per second over a 30 s span.
    EXPECT_DOUBLE_EQ(a.value, 40.0 / 30);
}

TEST_F(Stats, FilterDropsTrueRecordsAndFailuresByMode)
{
    // Filter expressions refer to tags by name, so the names have to be mapped to ids before a
    // request uses them.
    Api().globalvar.hash_tag_nameid.insert("stats.own", kTag);
    Api().globalvar.hash_tag_nameid.insert("stats.other", kOther);
    Put(kTag, 10, 1);
    Put(kTag, 20, 2);
    Put(kTag, 30, 4);
    Put(kOther, 15, 0);
    Put(kOther, 25, 10);
    Request drop(QD3_STATS_TYPE_SUM);
    std::strcpy(drop.p.szFilterExpr, "'stats.own' > 3");
    // A record for which the expression is true is dropped: the 4 goes, and 1 + 2 remain.
    EXPECT_EQ(Calc(kTag, drop, false).value, 3);
    // The other tag has no value at 10: FIL drops that record, NO_FIL keeps it.
    Request fil(QD3_STATS_TYPE_SUM);
    std::strcpy(fil.p.szFilterExpr, "'stats.other' > 5");
    fil.p.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE_FIL;
    // The record at 30 is dropped in both modes because the other tag is then at 10. The modes
    // differ in the 1 at 10, so the sums are 2 and 3.
    EXPECT_EQ(Calc(kTag, fil, false).value, 2);
    fil.p.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE_NO_FIL;
    EXPECT_EQ(Calc(kTag, fil, false).value, 3);
    Request pct(QD3_STATS_TYPE_PCT_GOOD);
    std::strcpy(pct.p.szFilterExpr, "'stats.own' > 3");
    // A filtered record leaves the total as well, so it does not count as bad: two good ones out
    // of two.
    EXPECT_EQ(Calc(kTag, pct, false).value, 100);
}

TEST_F(Stats, RawBatchesOfTenThousand)
{
    for (int i = 0; i < 25000; ++i)
        Put(kTag, 1000 + i, 1);
    // Clears the requests logged so far, so that the count below covers this calculation alone.
    Server(2).clearLog();
    Request r(QD3_STATS_TYPE_SUM, {Region(0, 30000)});
    const Result got = Calc(kTag, r, true);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, 25000);
    // Reads of 10000, 10000 and 5000 records; the short third one ends the walk without a fourth.
    EXPECT_EQ(Server(2).requests(qdsim::kDnCmdQueryRaw).size(), 3u);
}

// A full batch whose oldest record lies 1 ms inside an open left end: the
// next read finds nothing (or, for an integral, only that record) and the
// walk ends with the left end's sample.
TEST_F(Stats, FullBatchEndingAtAnOpenLeftEnd)
{
    // Gives the left end at 100 an earlier neighbour, which the integral needs for its boundary
    // sample.
    Put(kTag, 99, 1);
    // The stamps run from 100.001 to 110.000 in steps of 1 ms, exactly one full batch.
    for (int i = 1; i <= 10000; ++i)
        Put(kTag, 100 + i / 1000, 1, 192, int16(i % 1000));
    for (QD3_STATS_TYPE type : {QD3_STATS_TYPE_SUM, QD3_STATS_TYPE_INTEGRAL}) {
        Request r(type, {Region(100, 110, false, true)});
        const Result got = Calc(kTag, r, false);
        EXPECT_EQ(got.rc, 0) << type;
        EXPECT_NEAR(got.value, type == QD3_STATS_TYPE_SUM ? 10000 : 10, 1e-9) << type;
    }
}

TEST_F(Stats, LastValue)
{
    Put(kTag, 5, 7);
    Put(kTag, 25, 8, 0);
    // The newer region holds just a record of quality 0, so the search goes on into the older
    // region and finds 7.
    Request last(QD3_STATS_TYPE_LAST, {Region(0, 10), Region(20, 30)});
    Result got = Calc(kTag, last, false);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, 7);
    Put(kOther, 25, 8, kHalt);
    Request none(QD3_STATS_TYPE_LAST, {Region(0, 10), Region(20, 30)});
    EXPECT_EQ(Calc(kOther, none, false).rc, 119652);

    Put(kSpare, 5, 1);
    Put(kSpare, 10, 2);
    // The same data with both kinds of right end: the record at exactly 10 counts when the end is
    // closed and is passed over when it is open.
    Request closed(QD3_STATS_TYPE_LAST, {Region(0, 10)});
    EXPECT_EQ(Calc(kSpare, closed, true).value, 2);
    Request open(QD3_STATS_TYPE_LAST, {Region(0, 10, true, false)});
    EXPECT_EQ(Calc(kSpare, open, true).value, 1);
    // A record stamped 0.000 counts as none.
    Request zero(QD3_STATS_TYPE_LAST, {Region(0, 10)});
    Put(kOther, 0, 3);
    EXPECT_EQ(Calc(kOther, zero, false).rc, 119652);
}

TEST_F(Stats, LastReadsOneHundredAtATime)
{
    Put(kTag, 100, 42);
    // All 250 are newer than the good record at 100 and have quality 0. Reads of 100, 100 and 51
    // records are needed to get past them.
    for (int i = 0; i < 250; ++i)
        Put(kTag, 101 + i, 1, 0);
    Server(2).clearLog();
    Request last(QD3_STATS_TYPE_LAST, {Region(0, 1000)});
    const Result got = Calc(kTag, last, false);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, 42);
    EXPECT_EQ(Server(2).requests(qdsim::kDnCmdQueryRaw).size(), 3u);
}

TEST_F(Stats, Difference)
{
    Put(kTag, 50, 5);
    Put(kTag, 180, 9);
    // The base of the difference is the last value before the region, the 5 at 50.
    Request diff(QD3_STATS_TYPE_DIFF, {Region(100, 200)});
    EXPECT_EQ(Calc(kTag, diff, false).value, 4);
    Put(kOther, 120, 7);
    Put(kOther, 180, 9);
    // Nothing lies before the region here, so the oldest record inside becomes the base: 9 - 7.
    Request inside(QD3_STATS_TYPE_DIFF, {Region(100, 200)});
    EXPECT_EQ(Calc(kOther, inside, false).value, 2);
    Put(kSpare, 100, 6);
    Put(kSpare, 180, 9);
    // With an open left end the record at exactly 100 counts as lying before the region, so it is
    // the base: 9 - 6.
    Request open(QD3_STATS_TYPE_DIFF, {Region(100, 200, false, true)});
    const Result got = Calc(kSpare, open, false);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, 3);
}

TEST_F(Stats, GridSearchesOfLastAndDifference)
{
    // 150 one-second periods; the newest 100 samples see only the bad record
    // at 121, so the stamp search picks the one further sample at 121.
    Put(kTag, 120, 5);
    Put(kTag, 121, 7, 0);
    Server(2).clearLog();
    Request last(QD3_STATS_TYPE_LAST, {Region(100, 250)});
    last.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 1);
    const Result got = Calc(kTag, last, false);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, 7);
    const auto asked = InterpTimes(Server(2));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].size(), 100u);
    EXPECT_EQ(asked[0].front(), 250000);
    EXPECT_EQ(asked[0].back(), 151000);
    // The second request goes straight to 121 and leaves out the samples from 150 down to 122,
    // which would have shown the same record.
    EXPECT_EQ(asked[1], std::vector<int64_t>{121000});

    // DIFF on a 10 s grid: 9 (sample 200) minus 5 (sample 90, before the
    // region; the samples before 50 have no value and are passed over).
    Put(kOther, 50, 5);
    Put(kOther, 180, 9);
    Request diff(QD3_STATS_TYPE_DIFF, {Region(100, 200)});
    diff.Grid(QD3_STATS_SAMPLE_TYPE_PREV_INTERP, 10);
    const Result d = Calc(kOther, diff, true);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.value, 4);
}

TEST_F(Stats, DifferenceFromTheOldestGoodRecordInside)
{
    // Nothing before the region: the oldest good record inside, found by
    // reads of 100 from the left end on, each starting 1 ms after the
    // newest record of the last.
    for (int i = 0; i < 150; ++i)
        Put(kTag, 1000 + i, 1, 0);
    // The first good record after 150 of quality 0, and so the base: 10 - 3 = 7.
    Put(kTag, 1150, 3);
    Put(kTag, 1190, 10);
    Server(2).clearLog();
    Request diff(QD3_STATS_TYPE_DIFF, {Region(1000, 1200)});
    const Result got = Calc(kTag, diff, false);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, 7);
    const auto after = Server(2).requests(qdsim::kDnCmdQueryAfter);
    // The first read covers the records from 1000 to 1099, and the second reaches 1150. Starting
    // at 1099.001 and not at 1099.000 keeps the last record from being read twice.
    ASSERT_EQ(after.size(), 2u);
    qdsim::ByteReader in(after[1].body);
    in.u32();
    const uint32_t s = in.u32();
    const uint16_t ms = in.u16();
    EXPECT_EQ(s, 1099u);
    EXPECT_EQ(ms, 1u);
}

TEST_F(Stats, RandomSeriesAgainstAPlainLoop)
{
    // A fixed seed and plain remainders give the same series on every platform; the standard
    // distributions may differ between libraries.
    std::mt19937 rng(20261212);
    const uint16 qualities[] = {192, 192, 192, kHalt, kIoTimeout, kFiltered, 0};
    struct Rec {
        int64_t ms;
        uint16 q;
        double v;
    };
    std::vector<Rec> recs;
    // Steps of 1 to 900 ms keep the stamps strictly rising, so no two records share a time.
    for (int64_t ms = 0; ms < 600000; ms += 1 + int64_t(rng() % 900)) {
        // Values are multiples of 1/8 between -125 and 125. They and their sums are exact in a
        // double, so the order of adding does not matter and the comparison can be strict.
        Rec r = {ms, qualities[rng() % 7], double(int(rng() % 2001) - 1000) / 8};
        recs.push_back(r);
        Put(kTag, int32(ms / 1000), r.v, r.q, int16(ms % 1000));
    }
    // The regions do not overlap, are given out of time order, and mix open and closed ends with
    // ends inside a second.
    const std::vector<QD3TimeRegion> regions = {RegionMs(400, 0, 599, 0, false, true), RegionMs(0, 250, 120, 0),
                                                RegionMs(200, 0, 300, 500, true, false)};
    double mx = -1e300, mn = 1e300, sum = 0, count = 0;
    for (const Rec& r : recs) {
        bool in = false;
        for (const QD3TimeRegion& g : regions) {
            const int64_t l = int64_t(g.left.nSec) * 1000 + g.left.nMsec;
            const int64_t h = int64_t(g.right.nSec) * 1000 + g.right.nMsec;
            in = in || ((g.bLeftClosed ? r.ms >= l : r.ms > l) && (g.bRightClosed ? r.ms <= h : r.ms < h));
        }
        // Just quality 192 goes into the expected values; the halt, I/O-timeout, 0xFFF7 and 0
        // records are left out.
        if (!in || r.q != 192)
            continue;
        mx = std::max(mx, r.v);
        mn = std::min(mn, r.v);
        sum += r.v;
        count += 1;
    }
    // Makes sure that enough records were selected; with none, the extremes would still hold their
    // start values.
    ASSERT_GT(count, 100);
    struct Row {
        QD3_STATS_TYPE type;
        double want;
    } rows[] = {{QD3_STATS_TYPE_MAX, mx}, {QD3_STATS_TYPE_MIN, mn}, {QD3_STATS_TYPE_SUM, sum},
                {QD3_STATS_TYPE_COUNT, count}};
    for (const Row& row : rows) {
        Request r(row.type, regions);
        // Uses the plain entry point because COUNT is refused by the other one.
        const Result got = Calc(kTag, r, false);
        EXPECT_EQ(got.rc, 0) << row.type;
        EXPECT_DOUBLE_EQ(got.value, row.want) << row.type;
    }
}

}  // namespace
