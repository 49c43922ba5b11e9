// Alarm record natives against qdsim: the query and record conversions,
// acknowledgement and comments read back, alarm snapshots, and result-set
// handles of every query form with their steps and release.
#include <string>
#include <vector>

#include "alarm_fixture.h"

namespace {

using namespace qdjni_test;

constexpr jint kZeroId = 119512;
constexpr jint kNoHandle = 119501;
constexpr jint kNullStep = 110191;
constexpr jint kEnd = 119626;
constexpr jint kNoAlarm = 119512;  // the node's code for a tag without records
const char kSnapsSig[] = "([IIJ[" QDJNI_AREC "[I)I";
const char kSnapSig[] = "(IJ" QDJNI_AREC ")I";
const char kExSig[] = "(I" QDJNI_AQUERY "J" QDJNI_LONGW ")I";
const char kOldSig[] = "(I" QDJNI_AQUERY "J)I";
const char kListExSig[] = "([II" QDJNI_AQUERY "J" QDJNI_LONGW ")I";
const char kListOldSig[] = "([II" QDJNI_AQUERY "J)I";
const char kStepSig[] = "(J" QDJNI_AREC ")I";

class AlarmNatives : public DataTest {
protected:
    // A new alarm tag with n records started at sec, sec + 1, ...
    jint alarmTag(int n, jint sec)
    {
        const jint id = newTag(2);
        EXPECT_EQ(sim().control("alarm " + std::string(kDn) + " " + std::to_string(id) + " " + std::to_string(sec) +
                                " " + std::to_string(n)),
                  "ok");
        return id;
    }
    static jint comment(jint id, jint sec, const std::string& text)
    {
        return native<jint>("commentAlarm", "(I" QDJNI_TIME "Ljava/lang/String;)I", id, time(sec),
                            javaString(std::u16string(text.begin(), text.end())));
    }
    static jint snapshot(jint id, jobject rec) { return native<jint>("queryAlarmSnapshot", kSnapSig, id, jlong(-1), rec); }
    static jint queryEx(jint id, jobject cond, jobject wrapper)
    {
        return native<jint>("queryAlarmRecordsEx", kExSig, id, cond, jlong(-1), wrapper);
    }
    static jlong value(jobject wrapper) { return field<jlong>(wrapper, "Value"); }
};

TEST_F(AlarmNatives, AcknowledgeAndCommentAreReadBack)
{
    const jint id = alarmTag(1, 1000);
    ASSERT_EQ(native<jint>("acknowledgeAlarm", "(I" QDJNI_TIME ")I", id, time(1000)), 0);

    // 255 converted bytes are stored; 256 are refused before any request.
    const std::string longest(255, 'c');
    ASSERT_EQ(comment(id, 1000, longest), 0);
    dnReceived();
    EXPECT_EQ(comment(id, 1000, longest + "d"), -1);
    EXPECT_TRUE(dnReceived().empty());

    jobject r = alarmRecord();
    ASSERT_EQ(snapshot(id, r), 0);
    EXPECT_EQ(field<jint>(r, "nAlarmTagID"), id);
    EXPECT_EQ(field<jint>(r, "startTimeSec"), 1000);
    EXPECT_EQ(field<jbyte>(r, "nAcked"), 1);
    EXPECT_EQ(field<jbyte>(r, "nAckType"), 1);
    EXPECT_EQ(field<jbyte>(r, "nCommented"), 1);
    EXPECT_EQ(field<jbyte>(r, "nAlarmType"), 1);
    EXPECT_EQ(field<jbyte>(r, "nPriority"), 1);
    EXPECT_EQ(text(r, "strComment"), longest);
    EXPECT_EQ(text(r, "strSrcValue"), "1");
    EXPECT_EQ(text(r, "strTest"), "HI_0");
    EXPECT_EQ(text(r, "strAcker"), "");
    EXPECT_EQ(field<jint>(r, "nextItemHandle"), 0);

    // A tag without records: the item's code, the object untouched.
    jobject none = alarmRecord();
    EXPECT_EQ(snapshot(newTag(2), none), kNoAlarm);
    EXPECT_EQ(field<jint>(none, "nAlarmTagID"), 0);
}

TEST_F(AlarmNatives, SnapshotsDeriveCommentedPerRecordAndCheckTheCount)
{
    const std::vector<jint> ids = {alarmTag(1, 2000), alarmTag(1, 2000), alarmTag(1, 2000)};
    ASSERT_EQ(comment(ids[1], 2000, "second"), 0);
    jobjectArray recs = alarmRecords(4);
    jintArray codes = ints({7, 7, 7, 7});
    const jint unknown = newTag(2);
    ASSERT_EQ(native<jint>("queryAlarmSnapshots", kSnapsSig, ints({ids[0], ids[1], ids[2], unknown}), 4, jlong(-1),
                           recs, codes),
              0);
    EXPECT_EQ(ints(codes), (std::vector<jint>{0, 0, 0, kNoAlarm}));
    std::vector<int> commented;
    for (jsize i = 0; i < 4; ++i) {
        jobject r = element(recs, i);
        ASSERT_NE(r, nullptr) << i;  // a failed position still gets an object
        commented.push_back(field<jbyte>(r, "nCommented"));
    }
    EXPECT_EQ(commented, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(field<jint>(element(recs, 0), "nAlarmTagID"), ids[0]);
    EXPECT_EQ(text(element(recs, 1), "strComment"), "second");

    // A count above an array's length, or negative: -1 before any request.
    dnReceived();
    EXPECT_EQ(native<jint>("queryAlarmSnapshots", kSnapsSig, ints(ids), 4, jlong(-1), alarmRecords(4), ints({0, 0, 0, 0})), -1);
    EXPECT_EQ(native<jint>("queryAlarmSnapshots", kSnapsSig, ints(ids), 3, jlong(-1), alarmRecords(2), ints({0, 0, 0})), -1);
    EXPECT_EQ(native<jint>("queryAlarmSnapshots", kSnapsSig, ints(ids), -1, jlong(-1), alarmRecords(3), ints({0, 0, 0})), -1);
    // So does an array of a subclass, which cannot hold the new objects.
    jclass sub = findClass("qdtest/SubAlarmRecord");
    jobjectArray subs = env()->NewObjectArray(3, sub, nullptr);
    ASSERT_TRUE(noException("NewObjectArray"));
    EXPECT_EQ(native<jint>("queryAlarmSnapshots", kSnapsSig, ints(ids), 3, jlong(-1), subs, ints({0, 0, 0})), -1);
    EXPECT_TRUE(dnReceived().empty());
}

// Ack mask -1 selects every state, 1 only the unacknowledged; the comment
// mask changes nothing whatever its value.
TEST_F(AlarmNatives, QueryMasksAreSignExtendedAndTheCommentMaskIgnored)
{
    const jint id = alarmTag(3, 3000);  // 3000, 3001, 3002
    ASSERT_EQ(native<jint>("acknowledgeAlarm", "(I" QDJNI_TIME ")I", id, time(3001)), 0);
    struct Case {
        jbyte ack, comment;
        std::vector<jint> starts;
    };
    const Case cases[] = {
        {-1, 0, {3002, 3001, 3000}},
        {1, 0, {3002, 3000}},
        {2, 0, {3001}},
        {-1, 2, {3002, 3001, 3000}},
        {1, -1, {3002, 3000}},
    };
    for (const Case& c : cases) {
        Frame f;
        jobject w = newObject("com/korvane/qdjni/LongWrapper");
        ASSERT_EQ(queryEx(id, alarmQuery(2000, 4000, c.ack, c.comment), w), 0);
        int end = 0;
        EXPECT_EQ(stepAll(value(w), &end), c.starts) << int(c.ack) << " " << int(c.comment);
        EXPECT_EQ(end, kEnd);
        EXPECT_EQ(native<jint>("freeIterator", "(J)I", value(w)), 0);
    }
}

TEST_F(AlarmNatives, HandlesOfEveryFormStepAndAreReleased)
{
    const jint a = alarmTag(2, 4000), b = alarmTag(1, 4100);
    jobject cond = alarmQuery(0, 5000);

    // Tag id 0: the call's code, and 0 in the wrapper.
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    setField<jlong>(w, "Value", 99);
    EXPECT_EQ(queryEx(0, cond, w), kZeroId);
    EXPECT_EQ(value(w), 0);
    EXPECT_EQ(native<jint>("queryAlarmRecords", kOldSig, 0, cond, jlong(-1)), -1);

    // Handle 0: the tag step refuses it itself, the group step as qdTarnAPI.
    jobject r = alarmRecord();
    EXPECT_EQ(native<jint>("getAmTagRecordsItemStep", kStepSig, jlong(0), r), kNullStep);
    EXPECT_EQ(native<jint>("getAmGroupRecordsItemStep", kStepSig, jlong(0), r), kNoHandle);

    // The older form's handle steps like the Ex form's, with either step.
    const jint old = native<jint>("queryAlarmRecords", kOldSig, a, cond, jlong(-1));
    ASSERT_GT(old, 0);
    int end = 0;
    EXPECT_EQ(stepAll(old, &end, true), (std::vector<jint>{4001, 4000}));
    EXPECT_EQ(end, kEnd);
    EXPECT_EQ(native<jint>("getAmGroupRecordsItemStep", kStepSig, jlong(old), r), kEnd);  // stays at the end

    // Tag lists: Ex, Handle (the same) and the older form; ids copied up
    // to the count only.
    for (const char* name : {"queryAllAlarmRecordsEx", "queryAllAlarmRecordsHandle"}) {
        jobject lw = newObject("com/korvane/qdjni/LongWrapper");
        ASSERT_EQ(native<jint>(name, kListExSig, ints({a, b, 0}), 2, cond, jlong(-1), lw), 0) << name;
        EXPECT_EQ(stepAll(value(lw), &end), (std::vector<jint>{4001, 4000, 4100})) << name;
        EXPECT_EQ(native<jint>("freeIterator", "(J)I", value(lw)), 0);
        setField<jlong>(lw, "Value", 99);
        EXPECT_EQ(native<jint>(name, kListExSig, ints({a}), 2, cond, jlong(-1), lw), -1) << name;
        EXPECT_EQ(value(lw), 0) << name;
    }
    const jint list = native<jint>("queryAllAlarmRecords", kListOldSig, ints({b}), 1, cond, jlong(-1));
    ASSERT_GT(list, 0);
    EXPECT_EQ(stepAll(list, &end), (std::vector<jint>{4100}));
    EXPECT_EQ(native<jint>("queryAllAlarmRecords", kListOldSig, ints({b}), 2, cond, jlong(-1)), -1);

    // Released handles are refused, the target untouched.
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", jlong(list)), 0);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", jlong(old)), 0);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", jlong(old)), 0);
    jobject untouched = alarmRecord();
    EXPECT_EQ(native<jint>("getAmTagRecordsItemStep", kStepSig, jlong(old), untouched), kNoHandle);
    EXPECT_EQ(native<jint>("getAmGroupRecordsItemStep", kStepSig, jlong(list), untouched), kNoHandle);
    EXPECT_EQ(field<jint>(untouched, "startTimeSec"), 0);
}

// Group result sets hold the same records: the tag step steps them too.
TEST_F(AlarmNatives, GroupHandlesStepWithEitherStep)
{
    const jint a = alarmTag(2, 5000), b = alarmTag(1, 5100);
    ASSERT_EQ(sim().control("amgroup 40 " + std::to_string(a) + " " + std::to_string(b)), "ok");
    jobject cond = alarmQuery(0, 6000);
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    ASSERT_EQ(native<jint>("queryAlarmGroupRecordsEx", kExSig, 40, cond, jlong(-1), w), 0);
    int end = 0;
    EXPECT_EQ(stepAll(value(w), &end), (std::vector<jint>{5001, 5000, 5100}));
    EXPECT_EQ(end, kEnd);
    const jint old = native<jint>("queryAlarmGroupRecords", kOldSig, 40, cond, jlong(-1));
    ASSERT_GT(old, 0);
    EXPECT_EQ(stepAll(old, &end, true), (std::vector<jint>{5001, 5000, 5100}));
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", value(w)), 0);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", jlong(old)), 0);
}

}  // namespace
