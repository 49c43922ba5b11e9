// Statistics natives over scripted histories in qdsim, and the id of a tag
// by name.
#include <cstring>
#include <string>
#include <vector>

#include "TarnAPI.h"
#include "data_fixture.h"
#include "qd3Expr.h"

namespace {

using namespace qdjni_test;

constexpr jint kLowGood = 119648;
constexpr jint kNoGood = 119652;
constexpr jint kStringTag = 116302;
constexpr jint T0 = 1700000000;
constexpr int kGood = 192, kBad = 0;
const char kMeanSig[] = "(I" QDJNI_TIME QDJNI_TIME "IIFLcom/korvane/qdjni/DoubleWrapper;)I";
const char kFixedSig[] = "(I" QDJNI_TIME QDJNI_TIME "FLcom/korvane/qdjni/DoubleWrapper;)I";
const char kPctSig[] = "(I" QDJNI_TIME QDJNI_TIME "Lcom/korvane/qdjni/DoubleWrapper;)I";
// The doubles and the filter sit mid-list, and the last int before the wrapper is the bad-value
// switch. `run` adds the wrapper itself, so its callers pass everything but that.
const char kStatsSig[] = "(II" QDJNI_TIME QDJNI_TIME "IIIDDLjava/lang/String;IILcom/korvane/qdjni/DoubleWrapper;)I";
enum Stats { MAX = 0, MIN = 1, SUM = 2 };

class StatsNatives : public DataTest {
protected:
    // A FLOAT64 tag with the values (seconds after T0, value, quality).
    struct Point {
        jint sec;
        double value;
        int quality;
    };
    static jint history(const std::vector<Point>& points)
    {
        const jint id = newTag(4);
        for (const Point& p : points)
            put(id, T0 + p.sec, 0, p.quality, wire<double>(p.value));
        return id;
    }
    // A native's code and the wrapper's Value afterwards (-99 before).
    struct Result {
        jint rc;
        double value;
    };
    // A is deduced from each argument, so callers cast to the exact JNI type: `jfloat(80)` where
    // the signature has F, and `jobject(nullptr)` because a bare nullptr would have no object
    // type.
    template <class... A>
    static Result run(const char* name, const char* sig, A... args)
    {
        jobject w = newObject("com/korvane/qdjni/DoubleWrapper");
        // No history here yields -99, so finding it afterwards shows that the native left the
        // wrapper untouched.
        setField<jdouble>(w, "Value", -99);
        const jint rc = native<jint>(name, sig, args..., w);
        return {rc, field<jdouble>(w, "Value")};
    }
    static Result fixed(const char* name, jint id, jint from, jint to, jfloat pct = 0)
    {
        return run(name, kFixedSig, id, time(T0 + from), time(T0 + to), pct);
    }
    static Result stats(jint id, jint type, jint from, jint to, const char* filter = nullptr, jint useBad = 0)
    {
        // Widens char by char, which is right for ASCII filters only. A null filter reaches the
        // native as a null string.
        jstring f = filter == nullptr ? nullptr : javaString(std::u16string(filter, filter + strlen(filter)));
        return run("getTagStats", kStatsSig, id, type, time(T0 + from), time(T0 + to), 0, 0, 0, 0.0, 0.0, f, 0,
                   useBad);
    }
};

TEST_F(StatsNatives, PercentGoodIsTheMeansThreshold)
{
    // The bad record at 30 lies on the region's end and still counts in the share: 3 good of 4 is
    // 75 percent. So a threshold of 80 fails and 75 just passes. The mean leaves the bad value
    // out: (10 + 20 + 30) / 3 = 20, where including 1000 would give 265.
    const jint id = history({{0, 10, kGood}, {10, 20, kGood}, {20, 30, kGood}, {30, 1000, kBad}});
    Result r = run("getTagMean", kMeanSig, id, time(T0), time(T0 + 30), 7, 7, jfloat(80));
    EXPECT_EQ(r.rc, kLowGood);
    EXPECT_EQ(r.value, -99);
    r = run("getTagMean", kMeanSig, id, time(T0), time(T0 + 30), 7, 7, jfloat(75));
    EXPECT_EQ(r.rc, 0);
    EXPECT_DOUBLE_EQ(r.value, 20);
    r = run("getTagPercentGood", kPctSig, id, time(T0), time(T0 + 30));
    EXPECT_EQ(r.rc, 0);
    EXPECT_DOUBLE_EQ(r.value, 75);

    // With 0 good of 2 the native answers a code and writes no value, rather than reporting 0
    // percent.
    const jint bad = history({{0, 1, kBad}, {10, 2, kBad}});
    r = run("getTagPercentGood", kPctSig, bad, time(T0), time(T0 + 10));
    EXPECT_EQ(r.rc, kNoGood);
    EXPECT_EQ(r.value, -99);
}

// The fixed natives close the region at both ends, getTagStats only on
// the left.
TEST_F(StatsNatives, RegionEnds)
{
    // The largest value is at the right end and the smallest at the left, so each result shows
    // which ends count: 1 + 5 + 7 + 100 = 113 with both, 13 without the right one. A minimum of 1
    // rather than 5 proves the left end is in.
    const jint id = history({{0, 1, kGood}, {10, 5, kGood}, {20, 7, kGood}, {30, 100, kGood}});
    struct Case {
        const char* what;
        Result got;
        double want;
    };
    // The natives run while this array is built; the loop below only compares, so its trace labels
    // the checks, not the calls.
    const Case cases[] = {
        {"max", fixed("getTagMax", id, 0, 30), 100},
        {"min", fixed("getTagMin", id, 0, 30), 1},
        {"sum", fixed("getTagSum", id, 0, 30), 113},
        {"stats max", stats(id, MAX, 0, 30), 7},
        {"stats min", stats(id, MIN, 0, 30), 1},
        {"stats sum", stats(id, SUM, 0, 30), 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.rc, 0);
        EXPECT_DOUBLE_EQ(c.got.value, c.want);
    }
    // Neither a string tag nor a missing time gets a value.
    const Result s = fixed("getTagMax", newTag(6), 0, 30);
    EXPECT_EQ(s.rc, kStringTag);
    EXPECT_EQ(s.value, -99);
    EXPECT_EQ(run("getTagMax", kFixedSig, id, jobject(nullptr), time(T0), jfloat(0)).rc, -1);
}

TEST_F(StatsNatives, GetTagStatsTakesItsArguments)
{
    // The bad 50 exceeds every good value, so the maximum reveals whether it was counted. The good
    // sum is 1 + 7 = 8, and a filter of "< 5" has the 7 to drop.
    const jint id = history({{0, 1, kGood}, {10, 50, kBad}, {20, 7, kGood}, {30, 0, kGood}});
    // Any non-zero useBadValue counts the bad record.
    EXPECT_DOUBLE_EQ(stats(id, MAX, 0, 30, nullptr, 0).value, 7);
    EXPECT_DOUBLE_EQ(stats(id, MAX, 0, 30, nullptr, 1).value, 50);
    EXPECT_DOUBLE_EQ(stats(id, MAX, 0, 30, nullptr, 2).value, 50);

    // A filter is cut to 255 bytes: what follows them would not parse.
    const Result none = stats(id, SUM, 0, 30);
    ASSERT_EQ(none.rc, 0);
    EXPECT_DOUBLE_EQ(none.value, 8);
    std::string filter = "'" + name(id) + "' < 5";
    const Result bare = stats(id, SUM, 0, 30, filter.c_str());
    ASSERT_EQ(bare.rc, 0);
    EXPECT_NE(bare.value, none.value) << "the filter did nothing";
    // Blanks pad the valid expression to exactly 255 bytes, so the cut falls just before the 45
    // parentheses. The tag's name must be short enough for the expression to fit, or resize would
    // truncate it.
    filter.resize(255, ' ');
    filter += std::string(45, ')');
    const Result cut = stats(id, SUM, 0, 30, filter.c_str());
    EXPECT_EQ(cut.rc, 0);
    EXPECT_DOUBLE_EQ(cut.value, bare.value);
    QD3HANDLE h = nullptr;
    // Shows that the equal result above comes from the cut, not from a parser that tolerates the
    // trailing parentheses.
    EXPECT_NE(expr_parse_ex(filter.c_str(), &h), 0) << "the whole filter parses";
}

TEST_F(StatsNatives, QueryStatsTagIdByName)
{
    const jint id = newTag(4);
    const char sig[] = "(Ljava/lang/String;)I";
    const std::string n = name(id);
    EXPECT_EQ(native<jint>("queryStatsTagID", sig, javaString(std::u16string(n.begin(), n.end()))), id);
    // An unknown name and a null one give the same -1, so the result does not tell them apart.
    EXPECT_EQ(native<jint>("queryStatsTagID", sig, javaString(u"no.such.tag")), -1);
    EXPECT_EQ(native<jint>("queryStatsTagID", sig, jstring(nullptr)), -1);
}

}  // namespace
