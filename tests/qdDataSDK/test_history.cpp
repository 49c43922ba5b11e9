// History natives against qdsim: raw records of a span, a number of raw
// records from a time, interpolations at the caller's times.
#include <algorithm>
#include <string>
#include <vector>

#include "TarnAPI.h"
#include "data_fixture.h"

namespace {

using namespace qdjni_test;

constexpr jint kCount = 119545;
// Returned by the tags interpolation when some positions fail and others succeed; the single-tag
// natives return 0 for the same mix and leave the failure to the codes array.
constexpr jint kInterpPartial = 119611;
constexpr jint kNoValueBefore = 117005;  // qdsim: interpolation before the first record
constexpr jint kDnTagNotFound = 117001;
// Base second of every record here; the tests work in offsets from it, so T0 + 200 is the record
// with value 20.
constexpr jint T0 = 1700000000;
const char kRawSig[] = "(IB" QDJNI_TIME QDJNI_TIME "I[" QDJNI_REC ")I";
const char kSpecifySig[] = "(IB" QDJNI_TIME "II[" QDJNI_REC ")I";
const char kInterpSig[] = "(IBI[" QDJNI_REC "[I)I";
const char kInterpModeSig[] = "(IBI[" QDJNI_REC "[II)I";
// The mode comes first here but last in kInterpModeSig, so the argument lists of the two calls are
// not interchangeable.
const char kTagsInterpSig[] = "(I[II[" QDJNI_REC "[I)I";

enum Type { INT32 = 2, STRING = 6, BLOB = 7 };

class HistoryNatives : public DataTest {
protected:
    // An INT32 tag with value s / 10 at T0 + s for s = 100, 200, 300.
    static jint threeRecords()
    {
        // Gives 10 at T0 + 100, 20 at T0 + 200 and 30 at T0 + 300, all of quality 192; the
        // expected values below are worked out from these.
        const jint id = newTag(INT32);
        for (jint s : {100, 200, 300})
            put(id, T0 + s, 0, 192, wire<int32_t>(s / 10));
        return id;
    }
    static jobjectArray marked(jsize n)
    {
        // The elements are non-null and carry the seconds -1, -2, -3 and so on, which no stored
        // record has, so an untouched element cannot pass for a result.
        std::vector<jobject> v;
        for (jsize i = 0; i < n; ++i)
            v.push_back(record(-1 - i));
        return records(v);
    }
    static std::vector<jint> seconds(jobjectArray a, jsize n)
    {
        std::vector<jint> out;
        for (jsize i = 0; i < n; ++i) {
            Frame f;
            out.push_back(field<jint>(element(a, i), "nSec"));
        }
        return out;
    }
};

TEST_F(HistoryNatives, RawRecordsCountSpansClosedAtBothEnds)
{
    const jint id = threeRecords();
    const char sig[] = "(I" QDJNI_TIME QDJNI_TIME "Lcom/korvane/qdjni/IntWrapper;)I";
    jobject count = newObject("com/korvane/qdjni/IntWrapper");
    struct Case {
        jint from, to, rc, value;
    };
    // Both ends count: 200 to 200 still finds one record, while 101 to 299 loses the records at
    // 100 and 300 and keeps only the one at 200.
    for (const Case& c : {Case{200, 200, 0, 1}, Case{100, 300, 0, 3}, Case{101, 299, 0, 1}}) {
        SCOPED_TRACE(c.from);
        // 99 is none of the expected counts, so a call that leaves the wrapper alone is noticed.
        setField<jint>(count, "Value", 99);
        EXPECT_EQ(native<jint>("queryRawRecordsCount", sig, id, time(T0 + c.from), time(T0 + c.to), count), c.rc);
        EXPECT_EQ(field<jint>(count, "Value"), c.value);
    }
    // No lookup here: the node answers an unknown tag; the count is kept.
    setField<jint>(count, "Value", 99);
    EXPECT_EQ(native<jint>("queryRawRecordsCount", sig, unknownTag(), time(T0), time(T0 + 1), count), kDnTagNotFound);
    EXPECT_EQ(field<jint>(count, "Value"), 99);
    EXPECT_EQ(native<jint>("queryRawRecordsCount", sig, id, jobject(nullptr), time(T0), count), -1);
}

TEST_F(HistoryNatives, RawReadsReplaceOnlyTheElementsFound)
{
    const jint id = threeRecords();
    jobjectArray a = marked(10);
    std::vector<jobject> before;
    for (jsize i = 0; i < 10; ++i)
        before.push_back(element(a, i));
    // 10 is the room offered, not the number expected: the call returns 0 with three records
    // found, and the seven spare elements must stay as they were.
    ASSERT_EQ(native<jint>("queryRawRecords", kRawSig, id, jbyte(0), time(T0 + 100), time(T0 + 300), 10, a), 0);
    // In qdTarnAPI's order, whatever the node's is.
    QD3Record direct[3] = {};
    int32 n = 3;
    const QD3TimeRegion span{{T0 + 100, 0}, {T0 + 300, 0}, true, true};
    ASSERT_EQ(ar3_query_raw_records(uint32(id), &span, &n, direct), 0);
    ASSERT_EQ(n, 3);
    std::vector<jint> order{direct[0].nSec, direct[1].nSec, direct[2].nSec};
    // Compared before the sort below, which reorders the vector in place and would lose the order
    // the API gave.
    EXPECT_EQ(seconds(a, 3), order);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<jint>{T0 + 100, T0 + 200, T0 + 300}));
    for (jsize i = 0; i < 3; ++i) {
        Frame f;
        jobject e = element(a, i);
        // A found record arrives as a new object in the array; the caller's old element is not
        // filled in.
        EXPECT_FALSE(same(e, before[size_t(i)])) << i;
        EXPECT_EQ(field<jint>(e, "nInt32"), (field<jint>(e, "nSec") - T0) / 10);
        EXPECT_EQ(field<jint>(e, "nQuality"), 192);
        EXPECT_EQ(field<jbyte>(e, "nTagType"), INT32);
    }
    for (jsize i = 3; i < 10; ++i)
        EXPECT_TRUE(same(element(a, i), before[size_t(i)])) << i;

    // Nothing written: no room asked for, a count above the array's length,
    // an unknown tag.
    jobjectArray b = marked(2);
    jobject first = element(b, 0);
    EXPECT_EQ(native<jint>("queryRawRecords", kRawSig, id, jbyte(0), time(T0), time(T0 + 300), 0, b), kCount);
    EXPECT_EQ(native<jint>("queryRawRecords", kRawSig, id, jbyte(0), time(T0), time(T0 + 300), 3, b), -1);
    QD3_TAG_TYPE t;
    // The expected code is taken from the API's own type lookup instead of a constant, since the
    // native is to return that lookup's error unchanged.
    const jint unknown = pt3_query_tag_type(uint32(unknownTag()), &t);
    EXPECT_EQ(native<jint>("queryRawRecords", kRawSig, unknownTag(), jbyte(0), time(T0), time(T0 + 300), 2, b),
              unknown);
    EXPECT_TRUE(same(element(b, 0), first));
}

TEST_F(HistoryNatives, SpecifyNumReadsBackwardOnlyForANonZeroLowByte)
{
    const jint id = threeRecords();
    struct Case {
        jint backward, sec;
    };
    // 250 lies between two records, so the direction decides: forward gives 300, backward 200. 256
    // is 0x100, whose low byte is 0, and reads forward; 257 is 0x101 and reads backward.
    for (const Case& c : {Case{0, T0 + 300}, Case{1, T0 + 200}, Case{256, T0 + 300}, Case{257, T0 + 200}}) {
        SCOPED_TRACE(c.backward);
        Frame f;
        jobjectArray a = marked(2);
        jobject kept = element(a, 1);
        ASSERT_EQ(native<jint>("querySpecifyNumRawRecords", kSpecifySig, id, jbyte(0), time(T0 + 250), c.backward, 1, a),
                  0);
        EXPECT_EQ(field<jint>(element(a, 0), "nSec"), c.sec);
        EXPECT_EQ(field<jint>(element(a, 0), "nInt32"), (c.sec - T0) / 10);
        EXPECT_TRUE(same(element(a, 1), kept));
    }
}

// Times 50 (before the first record: that position fails), 150 and 200.
TEST_F(HistoryNatives, InterpolationsReplaceEveryElement)
{
    const jint id = threeRecords();
    // Builds new records on each call, because the natives replace the elements. The 7
    // milliseconds on the first show that a failed position keeps its whole time while value,
    // quality and type are 0.
    const auto times = [] { return records({record(T0 + 50, 7), record(T0 + 150), record(T0 + 200)}); };
    // Only the value at 150 depends on the mode; at 200 a stored record is hit exactly, so 20 is
    // expected throughout.
    const auto check = [](jobjectArray a, jintArray codes, jint at150) {
        EXPECT_EQ(ints(codes), (std::vector<jint>{kNoValueBefore, 0, 0}));
        jobject failed = element(a, 0);
        EXPECT_EQ(field<jint>(failed, "nSec"), T0 + 50);
        EXPECT_EQ(field<jshort>(failed, "nMsec"), 7);
        EXPECT_EQ(field<jint>(failed, "nQuality"), 0);
        EXPECT_EQ(field<jbyte>(failed, "nTagType"), 0);
        EXPECT_EQ(field<jint>(failed, "nInt32"), 0);
        EXPECT_EQ(field<jint>(element(a, 1), "nInt32"), at150);
        EXPECT_EQ(field<jint>(element(a, 1), "nQuality"), 192);
        EXPECT_EQ(field<jbyte>(element(a, 1), "nTagType"), INT32);
        EXPECT_EQ(field<jint>(element(a, 2), "nInt32"), 20);
    };
    {
        Frame f;
        jobjectArray a = times();
        jobject old = element(a, 1);
        jintArray codes = ints({9, 9, 9});
        EXPECT_EQ(native<jint>("queryInterpRecords", kInterpSig, id, jbyte(0), 3, a, codes), 0);
        check(a, codes, 15);
        EXPECT_FALSE(same(element(a, 1), old));
        // The old object is still held here, so a native that wrote into it as well as replacing
        // it would show up.
        EXPECT_EQ(field<jint>(old, "nInt32"), 0) << "the old element changed";
    }
    struct Mode {
        jint mode, at150;
    };
    // 150 is halfway between 10 at 100 and 20 at 200, so mode 0 gives 15; modes 1 and 2 give 10,
    // the value of the record before. 256 has a low byte of 0 and acts as mode 0.
    for (const Mode& m : {Mode{0, 15}, Mode{1, 10}, Mode{2, 10}, Mode{256, 15}}) {
        SCOPED_TRACE(m.mode);
        Frame f;
        jobjectArray a = times();
        jintArray codes = ints({9, 9, 9});
        EXPECT_EQ(native<jint>("queryInterpRecordsByMode", kInterpModeSig, id, jbyte(0), 3, a, codes, m.mode), 0);
        check(a, codes, m.at150);
        // Fresh arrays again: the results of the call above would otherwise satisfy the check even
        // if the next call wrote nothing.
        a = times();
        codes = ints({9, 9, 9});
        EXPECT_EQ(native<jint>("queryTagsInterpRecordsByMode", kTagsInterpSig, m.mode, ints({id, id, id}), 3, a, codes),
                  kInterpPartial);
        check(a, codes, m.at150);
    }
}

TEST_F(HistoryNatives, AnUnknownTagFailsTheWholeTagsInterpolation)
{
    const jint id = threeRecords();
    jobject e0 = record(T0 + 150);
    jobjectArray a = records({e0, record(T0 + 150), record(T0 + 150)});
    jintArray codes = ints({9, 9, 9});
    QD3_TAG_TYPE t;
    const jint unknown = pt3_query_tag_type(uint32(unknownTag()), &t);
    // Without this, a lookup that succeeded would make the comparisons below expect 0.
    ASSERT_NE(unknown, 0);
    // Only the middle tag is unknown, yet the valid ones on either side get neither a record nor a
    // code.
    EXPECT_EQ(native<jint>("queryTagsInterpRecordsByMode", kTagsInterpSig, 0, ints({id, unknownTag(), id}), 3, a, codes),
              unknown);
    EXPECT_EQ(ints(codes), (std::vector<jint>{9, 9, 9}));
    EXPECT_TRUE(same(element(a, 0), e0));
    EXPECT_EQ(field<jint>(e0, "nInt32"), 0);
    // So does a single tag's; short arrays and null elements give -1.
    EXPECT_EQ(native<jint>("queryInterpRecords", kInterpSig, unknownTag(), jbyte(0), 3, a, codes), unknown);
    EXPECT_EQ(native<jint>("queryInterpRecords", kInterpSig, id, jbyte(0), 3, a, ints({0, 0})), -1);
    EXPECT_EQ(native<jint>("queryInterpRecords", kInterpSig, id, jbyte(0), 2, records({e0, nullptr}), codes), -1);
    EXPECT_EQ(native<jint>("queryTagsInterpRecordsByMode", kTagsInterpSig, 0, ints({id}), 3, a, codes), -1);
    // Covers the failed calls above that were given this array; the too-short one had its own.
    EXPECT_EQ(ints(codes), (std::vector<jint>{9, 9, 9}));
    EXPECT_TRUE(same(element(a, 0), e0));
}

TEST_F(HistoryNatives, StringsAndBlobsComeBackInTheirOwnFields)
{
    const jint s = newTag(STRING), b = newTag(BLOB);
    // The explicit length stores the closing zero byte with the text; it is expected back without
    // it.
    put(s, T0 + 100, 0, 192, std::string("text\0", 5));
    // The length is needed here too: the first byte is zero and would otherwise end the string at
    // once.
    const std::string bytes("\x00\x01\xff\x7f", 4);
    put(b, T0 + 100, 0, 192, bytes);
    jobjectArray a = records({record(T0 + 150), record(T0 + 150)});
    jintArray codes = ints({9, 9});
    // Tag and element pair up by position. Both tags have a record before the time asked for, so
    // nothing fails and the result is 0, not the partial code.
    EXPECT_EQ(native<jint>("queryTagsInterpRecordsByMode", kTagsInterpSig, 1, ints({s, b}), 2, a, codes), 0);
    EXPECT_EQ(ints(codes), (std::vector<jint>{0, 0}));
    EXPECT_EQ(text(element(a, 0)), "text");
    EXPECT_EQ(blob(element(a, 1)), bytes);
    bool null = false;
    blob(element(a, 0), &null);
    EXPECT_TRUE(null) << "a string record filled the blob field";

    // And through the raw read of one tag.
    jobjectArray raw = marked(1);
    ASSERT_EQ(native<jint>("queryRawRecords", kRawSig, b, jbyte(0), time(T0), time(T0 + 200), 1, raw), 0);
    EXPECT_EQ(blob(element(raw, 0)), bytes);
}

}  // namespace
