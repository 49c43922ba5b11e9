// Alarm and statistics tags through the natives against qdsim's tag store,
// read back (and written, for the other direction) with qdTarnAPI's own
// functions from the test, so each value must be found in its own member
// or field.
#include <cstring>
#include <string>

#include "TarnAPI.h"
#include "jni_harness.h"
#include "qd3Struct.h"

namespace {

using namespace qdjni_test;

// Widens byte by byte, which is right for ASCII text only.
jstring js(const std::string& s)
{
    return javaString(std::u16string(s.begin(), s.end()));
}

const char kAlarmTag[] = "com/korvane/qdjni/QDJniAlarmTag";
const char kStatsTag[] = "com/korvane/qdjni/QDJniStatsTag";
// The two longs are the two words of the property mask, the counterpart of the QD3Mask that the C
// functions take.
const char kAlarmSig[] = "(Lcom/korvane/qdjni/QDJniAlarmTag;JJ)I";
const char kQueryAlarmSig[] = "(ILcom/korvane/qdjni/QDJniAlarmTag;)I";
const char kStatsSig[] = "(Lcom/korvane/qdjni/QDJniStatsTag;JJ)I";
const char kQueryStatsSig[] = "(ILcom/korvane/qdjni/QDJniStatsTag;)I";
constexpr jlong kAll = -1;  // every property bit
constexpr jint kNotFound = 117110;  // qdsim: no tag of that id or name

// A config centre with one data node in its catalogue, named node1 (the
// tests that add through Java, which names no node, make it qdsim's
// default node); qdsim runs data node 70 too (dn3), whose tags' ids the
// bridge gives back negative.
class FamilyTags : public ConnectedTest {
protected:
    // The first data node is dn2 and the second dn3, whose id is fixed at 70. Only dn2 is entered
    // in the catalogue, in SetUp.
    FamilyTags() : ConnectedTest({"--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0@70"}) {}
    void SetUp() override
    {
        // The answer may carry more than the word, so only its beginning is compared: rfind with
        // position 0 matches at the start or not at all.
        const std::string added = sim.control("datanode cc1 node1 127.0.0.1 " + std::to_string(sim.port("dn2")));
        EXPECT_EQ(added.rfind("ok", 0), 0u) << added;
        // Comes last, so that node1 is already in the catalogue when the base class connects.
        ConnectedTest::SetUp();
    }
    // Gives the native's result as it is, so a negative value can be either -1 for no such tag or
    // the id of a tag on a high data node.
    jint alarmIdOf(const std::string& name)
    {
        return native<jint>("queryAlarmTagID", "(Ljava/lang/String;)I", js(name));
    }
};

// The common fields both tests give distinct values.
void setCommon(jobject t, const char* name, jint id)
{
    // The id passed in is a marker for the add tests: it must still be in the object afterwards.
    // m_changeDate is checked by the tests themselves, the other fields mostly by expectCommon, so
    // a value changed here has to be changed there as well.
    setText(t, "m_tagName", name);
    setField<jint>(t, "m_tagID", id);
    setField<jbyte>(t, "m_tagType", 4);
    setField<jbyte>(t, "m_tagClass", 1);
    setField<jboolean>(t, "m_archiving", JNI_TRUE);
    setField<jint>(t, "m_changeDate", 7);
    setField<jint>(t, "m_creationDate", 5);
    setField<jint>(t, "m_excMaxTime", 3333);
    setField<jfloat>(t, "m_excDev", 0.5f);
    setField<jfloat>(t, "m_compDev", 1.5f);
    setField<jint>(t, "m_compMaxTime", 4444);
    // 0x15 is 010101 and m_tagAccess below is 101010 in binary. No bit is shared, so exchanged or
    // merged access fields would show.
    setField<jbyte>(t, "m_recAccess", 0x15);
    setText(t, "m_recOperateGroup", "recNormal");
    setField<jbyte>(t, "m_tagAccess", 0x2a);
    setText(t, "m_tagOwnerGroup", "tagOwner");
    setField<jfloat>(t, "m_span", 100.0f);
    setField<jfloat>(t, "m_minValue", -20.0f);
    setText(t, "m_engUnits", "kPa");
    setText(t, "m_descriptor", "from java");
}

// A template because the alarm and statistics records are separate structs that merely share these
// member names.
template <class Rec>
void expectCommon(const Rec& r)
{
    EXPECT_TRUE(r.bArchiving);
    EXPECT_EQ(r.nExcMaxTime, 3333);
    // The float values in these tests are sums of a few powers of two, so they are stored exactly
    // and may be compared with ==.
    EXPECT_EQ(r.fExcDev, 0.5f);
    EXPECT_EQ(r.fCompDev, 1.5f);
    EXPECT_EQ(r.nCompMaxTime, 4444);
    EXPECT_EQ(r.nRecAccess, 0x15);
    // The names differ on the two sides: m_recOperateGroup in Java is szRecNormalGroup in the
    // record.
    EXPECT_STREQ(r.szRecNormalGroup, "recNormal");
    EXPECT_EQ(r.nTagAccess, 0x2a);
    EXPECT_STREQ(r.szTagOwnerGroup, "tagOwner");
    EXPECT_EQ(r.fSpan, 100.0f);
    EXPECT_EQ(r.fMinValue, -20.0f);
    EXPECT_STREQ(r.szEngUnits, "kPa");
    EXPECT_STREQ(r.szDescriptor, "from java");
    // Members without a Java field are sent as zero.
    EXPECT_EQ(int(r.nOpcState), 0);
    EXPECT_STREQ(r.szIMVString, "");
    EXPECT_STREQ(r.szExtString1, "");
    EXPECT_STREQ(r.szExtString2, "");
}

// Java -> record: an add (no node name; qdsim puts it on node1) and a
// modify with every bit land each value in its own member; the add leaves
// m_tagID as the caller set it.
TEST_F(FamilyTags, AlarmTagFromJavaReachesEachMember)
{
    ASSERT_EQ(sim.control("defaultnode cc1 node1"), "ok");
    jobject t = newObject(kAlarmTag);
    setCommon(t, "alarm1", 4242);
    // Each text carries the number of its slot, so a value that lands in a neighbouring slot is
    // noticed.
    setText(t, "m_Test1", "t1>1");
    setText(t, "m_Test2", "t2>2");
    setText(t, "m_Test3", "t3>3");
    setText(t, "m_Test4", "t4>4");
    setText(t, "m_Action1", "a1");
    setText(t, "m_Action2", "a2");
    setText(t, "m_Action3", "a3");
    setText(t, "m_Action4", "a4");
    setText(t, "m_SourceTagName", "srcTag");
    setField<jint>(t, "m_nAlarmGroupID", 17);
    setField<jbyte>(t, "m_nAutoAck", 1);
    setField<jint>(t, "m_TimeDeadBand", 30);
    setField<jfloat>(t, "m_fValueDeadBand", 2.25f);
    ASSERT_EQ(native<jint>("addAlarmTag", kAlarmSig, t, kAll, kAll), 0);
    EXPECT_EQ(field<jint>(t, "m_tagID"), 4242) << "the new id is not handed back";
    // The add gives back only a code, so the id has to be looked up by name. It is positive
    // because node1 has a number below 64, which leaves the sign bit clear.
    const jint id = alarmIdOf("alarm1");
    ASSERT_GT(id, 0);

    QD3AlarmTagProp r;
    // Reads the record over the connection the fixture opened; reading it in C keeps an error in
    // the record-to-Java direction from hiding one in this direction.
    ASSERT_EQ(am3_query_tag_prop(uint32(id), &r), 0);
    expectCommon(r);
    EXPECT_EQ(r.nChangeDate, 7u) << "m_changeDate in its own member";
    EXPECT_STREQ(r.szTest1, "t1>1");
    EXPECT_STREQ(r.szTest2, "t2>2");
    EXPECT_STREQ(r.szTest3, "t3>3");
    EXPECT_STREQ(r.szTest4, "t4>4");
    EXPECT_STREQ(r.szAction1, "a1");
    EXPECT_STREQ(r.szAction2, "a2");
    EXPECT_STREQ(r.szAction3, "a3");
    EXPECT_STREQ(r.szAction4, "a4");
    EXPECT_STREQ(r.szSourceTagName, "srcTag");
    EXPECT_EQ(r.nAlarmGroupID, 17u);
    EXPECT_EQ(int(r.nAutoAck), 1);
    EXPECT_EQ(r.nTimeDeadBand, 30);
    EXPECT_EQ(r.fValueDeadBand, 2.25f);

    // Modify addresses m_tagID, whatever m_tagName says.
    setField<jint>(t, "m_tagID", id);
    setText(t, "m_descriptor", "changed");
    setField<jfloat>(t, "m_span", 300.0f);
    setField<jint>(t, "m_TimeDeadBand", 45);
    ASSERT_EQ(native<jint>("modifyAlarmTag", kAlarmSig, t, kAll, kAll), 0);
    ASSERT_EQ(am3_query_tag_prop(uint32(id), &r), 0);
    EXPECT_STREQ(r.szDescriptor, "changed");
    EXPECT_EQ(r.fSpan, 300.0f);
    EXPECT_EQ(r.fMinValue, -20.0f);
    EXPECT_EQ(r.nTimeDeadBand, 45);
    EXPECT_STREQ(r.szIMVString, "");

    // A Java byte of -1 reaches nAutoAck as -1 (not as 255); qdTarnAPI
    // lets it through and the centre stores it.
    setText(t, "m_tagName", "alarm2");
    setField<jbyte>(t, "m_nAutoAck", -1);
    ASSERT_EQ(native<jint>("addAlarmTag", kAlarmSig, t, kAll, kAll), 0);
    ASSERT_EQ(am3_query_tag_prop(uint32(alarmIdOf("alarm2")), &r), 0);
    // The conversion to int keeps the sign: a byte widened without it would give 255 here.
    EXPECT_EQ(int(r.nAutoAck), -1);
}

// Record -> Java: 38 fields from the record, m_tagClass kept; an unknown
// id changes nothing; ids by name; delete.
TEST_F(FamilyTags, AlarmTagFromCReachesEachField)
{
    QD3AlarmTagProp p;
    // Every property bit is set in the add below, so members that are not assigned are sent as
    // well. Zeroing makes them 0 or empty text instead of whatever was on the stack.
    memset(&p, 0, sizeof p);
    strcpy(p.szTagName, "alarmC");
    p.nExcMaxTime = 31;
    p.fExcDev = 2.5f;
    p.fCompDev = 3.5f;
    p.nRecAccess = 0x39;
    strcpy(p.szTagNormalGroup, "tn");
    p.fSpan = 77.5f;
    p.fMinValue = -1.25f;
    strcpy(p.szDescriptor, "c descriptor");
    strcpy(p.szTest1, "x>1");
    strcpy(p.szTest4, "x>4");
    strcpy(p.szAction2, "act2");
    strcpy(p.szAction4, "act4");
    strcpy(p.szSourceTagName, "srcC");
    // Has the top bit set, to show that the unsigned id passes through the signed Java int bit for
    // bit: it is read there as -2147483647.
    p.nAlarmGroupID = 0x80000001u;
    p.nAutoAck = QD3_AM_ACK_TYPE_AUTO;
    p.nTimeDeadBand = 12;
    p.fValueDeadBand = 0.75f;
    const QD3Mask all{kAll, kAll};
    uint32 id = 0;
    // Names its node, so this test needs no default node, and unlike the Java add it hands back
    // the new id.
    ASSERT_EQ(am3_add_tag(&p, &all, "node1", &id), 0);
    QD3AlarmTagProp r;
    // The stored record supplies the expected values of members that p leaves at zero, such as the
    // tag type, the creation date and the creator.
    ASSERT_EQ(am3_query_tag_prop(id, &r), 0);

    jobject t = newObject(kAlarmTag);
    // A marker that the record does not supply: 9 must survive the query.
    setField<jbyte>(t, "m_tagClass", 9);
    ASSERT_EQ(native<jint>("queryAlarmTag", kQueryAlarmSig, jint(id), t), 0);
    EXPECT_EQ(field<jbyte>(t, "m_tagClass"), 9) << "kept";
    EXPECT_EQ(text(t, "m_tagName"), "alarmC");
    EXPECT_EQ(field<jint>(t, "m_tagID"), jint(id));
    EXPECT_EQ(field<jbyte>(t, "m_tagType"), jbyte(r.nTagType));
    EXPECT_EQ(field<jint>(t, "m_creationDate"), jint(r.nCreationDate));
    EXPECT_EQ(text(t, "m_creator"), r.szCreator);
    EXPECT_EQ(field<jint>(t, "m_excMaxTime"), 31);
    EXPECT_EQ(field<jfloat>(t, "m_excDev"), 2.5f);
    EXPECT_EQ(field<jfloat>(t, "m_compDev"), 3.5f);
    EXPECT_EQ(field<jbyte>(t, "m_recAccess"), 0x39);
    // Filled from szTagNormalGroup; the names differ here as they do for the record groups.
    EXPECT_EQ(text(t, "m_tagOperateGroup"), "tn");
    EXPECT_EQ(field<jfloat>(t, "m_span"), 77.5f);
    EXPECT_EQ(field<jfloat>(t, "m_minValue"), -1.25f);
    EXPECT_EQ(text(t, "m_descriptor"), "c descriptor");
    EXPECT_EQ(text(t, "m_Test1"), "x>1");
    EXPECT_EQ(text(t, "m_Test2"), "");
    EXPECT_EQ(text(t, "m_Test4"), "x>4");
    EXPECT_EQ(text(t, "m_Action2"), "act2");
    EXPECT_EQ(text(t, "m_Action4"), "act4");
    EXPECT_EQ(text(t, "m_SourceTagName"), "srcC");
    EXPECT_EQ(field<jint>(t, "m_nAlarmGroupID"), jint(0x80000001u));
    EXPECT_EQ(field<jbyte>(t, "m_nAutoAck"), 1);
    EXPECT_EQ(field<jint>(t, "m_TimeDeadBand"), 12);
    EXPECT_EQ(field<jfloat>(t, "m_fValueDeadBand"), 0.75f);

    // An unknown id: the centre's code, no field written.
    jobject kept = newObject(kAlarmTag);
    setText(kept, "m_Test1", "keep");
    setField<jint>(kept, "m_tagID", 5);
    // The data node's number sits above bit 25 and the tag's own number below it: node 1 and tag
    // 999 make 33555431. The node exists, the tag does not.
    EXPECT_EQ(native<jint>("queryAlarmTag", kQueryAlarmSig, jint(1u << 25 | 999), kept), kNotFound);
    EXPECT_EQ(text(kept, "m_Test1"), "keep");
    EXPECT_EQ(field<jint>(kept, "m_tagID"), 5);
    // A text field that was never set reads as <null>, which tells an untouched object from one
    // that was given an empty text.
    EXPECT_EQ(text(kept, "m_tagName"), "<null>");

    // Ids by name: -1 for an unknown name, negative for data node 64 and up.
    EXPECT_EQ(alarmIdOf("alarmC"), jint(id));
    EXPECT_EQ(alarmIdOf("noSuchAlarm"), -1);
    // 70 * 33554432 + 3 is 2348810243, beyond the largest Java int of 2147483647, so it wraps to
    // -1946157053. Node 64 is the first to reach the sign bit.
    const uint32 high = 70u << 25 | 3;
    ASSERT_EQ(sim.control("tag dn3 " + std::to_string(high) + " 6 high70"), "ok");
    EXPECT_EQ(alarmIdOf("high70"), jint(high));
    // A caller must therefore compare with -1 to detect an unknown name; testing for a negative
    // result would reject valid ids.
    EXPECT_LT(alarmIdOf("high70"), 0);

    EXPECT_EQ(native<jint>("deleteAlarmTag", "(I)I", jint(id)), 0);
    // Deleted through Java and missed through C, so the tag is gone from the centre and not just
    // from the bridge's view.
    EXPECT_EQ(am3_query_tag_prop(id, &r), kNotFound);
    EXPECT_EQ(alarmIdOf("alarmC"), -1);
}

// Statistics tags both ways; the byte rows: m_statsType -1 reaches the
// record sign-extended (qdTarnAPI refuses it), m_sampleMonthBeginDay -1 as
// 255 and back as -1.
TEST_F(FamilyTags, StatsTagBothWays)
{
    ASSERT_EQ(sim.control("defaultnode cc1 node1"), "ok");
    jobject t = newObject(kStatsTag);
    setCommon(t, "stats1", 4242);
    setText(t, "m_sourceTagName", "srcTag");
    setField<jbyte>(t, "m_statsType", 3);
    setField<jint>(t, "m_sampleStartDate", 1700000000);
    setField<jbyte>(t, "m_sampleMode", 0);
    setField<jint>(t, "m_sampleInterval", 3600);
    // The offsets and periods run from 62 to 68, one value per field, so that two exchanged
    // integers cannot go unnoticed.
    setField<jint>(t, "m_sampleBeginOffset", 62);
    setField<jint>(t, "m_sampleEndOffset", 63);
    setField<jbyte>(t, "m_sampleMonthBeginDay", 2);
    setField<jbyte>(t, "m_sampleMonthEndDay", 28);
    setField<jboolean>(t, "m_beginTimeStamp", JNI_FALSE);  // refused with a calculation period
    setField<jint>(t, "m_timeStampOffset", 64);
    setField<jint>(t, "m_scanPeriod", 65);
    setField<jfloat>(t, "m_pctGood", 80.5f);
    setText(t, "m_filterExpr", "");
    setField<jbyte>(t, "m_dropBadMode", 1);
    setField<jdouble>(t, "m_countParam1", -2.125);
    // Needs 35 significant bits. A float holds 24, so the half would be lost if the value passed
    // through one on its way.
    setField<jdouble>(t, "m_countParam2", 1e10 + 0.5);
    setField<jbyte>(t, "m_sampleType", 2);
    setField<jint>(t, "m_interpOffset", 66);
    setField<jint>(t, "m_interpPeriod", 67);
    setField<jbyte>(t, "m_conversionType", 1);
    setField<jdouble>(t, "m_conversion", 1000.25);
    setField<jbyte>(t, "m_filterFailMode", 1);
    setField<jint>(t, "m_calcPeriod", 68);
    setField<jboolean>(t, "m_reset", JNI_TRUE);
    setField<jboolean>(t, "m_useBadValue", JNI_TRUE);
    ASSERT_EQ(native<jint>("addStatsTag", kStatsSig, t, kAll, kAll), 0);
    EXPECT_EQ(field<jint>(t, "m_tagID"), 4242);
    const jint id = native<jint>("queryStatsTagID", "(Ljava/lang/String;)I", js("stats1"));
    ASSERT_GT(id, 0);

    QD3StatsTagProp r;
    ASSERT_EQ(st3_query_tag_prop(uint32(id), &r), 0);
    expectCommon(r);
    EXPECT_EQ(r.nChangeDate, 7u);
    EXPECT_STREQ(r.szSourceTagName, "srcTag");
    EXPECT_EQ(int(r.nStatsType), 3);
    EXPECT_EQ(r.nSampleStartDate, 1700000000);
    EXPECT_EQ(int(r.nSampleMode), 0);
    EXPECT_EQ(r.nSampleInterval, 3600);
    EXPECT_EQ(r.nSampleBeginOffset, 62);
    EXPECT_EQ(r.nSampleEndOffset, 63);
    EXPECT_EQ(r.nSampleMonthBeginDay, 2);
    EXPECT_EQ(r.nSampleMonthEndDay, 28);
    EXPECT_FALSE(r.bBeginTimeStamp);
    EXPECT_EQ(r.nTimeStampOffset, 64);
    EXPECT_EQ(r.nScanPeriod, 65);
    EXPECT_EQ(r.fPctGood, 80.5f);
    EXPECT_EQ(int(r.nDropBadMode), 1);
    EXPECT_EQ(r.dCountParam1, -2.125);
    EXPECT_EQ(r.dCountParam2, 1e10 + 0.5);
    EXPECT_EQ(int(r.nSampleType), 2);
    EXPECT_EQ(r.nInterpOffset, 66);
    EXPECT_EQ(r.nInterpPeriod, 67);
    EXPECT_EQ(int(r.nConversionType), 1);
    EXPECT_EQ(r.dConversion, 1000.25);
    EXPECT_EQ(int(r.nFilterFailMode), 1);
    EXPECT_EQ(r.nCalcPeriod, 68);
    EXPECT_TRUE(r.bReset);
    EXPECT_TRUE(r.bUseBadValue);

    // Modify addresses m_tagID.
    setField<jint>(t, "m_tagID", id);
    setText(t, "m_descriptor", "changed");
    ASSERT_EQ(native<jint>("modifyStatsTag", kStatsSig, t, kAll, kAll), 0);
    // Read again after the modify, because the checks on the Java object below take the dates and
    // the changer from r and must see the record as it is now.
    ASSERT_EQ(st3_query_tag_prop(uint32(id), &r), 0);
    EXPECT_STREQ(r.szDescriptor, "changed");

    // Record -> Java: every field of the stored record, m_tagClass kept.
    jobject back = newObject(kStatsTag);
    setField<jbyte>(back, "m_tagClass", 9);
    ASSERT_EQ(native<jint>("queryStatsTag", kQueryStatsSig, id, back), 0);
    EXPECT_EQ(field<jbyte>(back, "m_tagClass"), 9);
    EXPECT_EQ(field<jint>(back, "m_tagID"), id);
    EXPECT_EQ(field<jint>(back, "m_changeDate"), jint(r.nChangeDate));
    EXPECT_EQ(field<jint>(back, "m_creationDate"), jint(r.nCreationDate));
    EXPECT_EQ(text(back, "m_changer"), r.szChanger);
    EXPECT_EQ(text(back, "m_descriptor"), "changed");
    EXPECT_EQ(field<jfloat>(back, "m_span"), 100.0f);
    EXPECT_EQ(field<jfloat>(back, "m_minValue"), -20.0f);
    EXPECT_EQ(text(back, "m_sourceTagName"), "srcTag");
    EXPECT_EQ(field<jbyte>(back, "m_statsType"), 3);
    EXPECT_EQ(field<jint>(back, "m_sampleStartDate"), 1700000000);
    EXPECT_EQ(field<jint>(back, "m_sampleInterval"), 3600);
    EXPECT_EQ(field<jint>(back, "m_sampleEndOffset"), 63);
    EXPECT_EQ(field<jbyte>(back, "m_sampleMonthEndDay"), 28);
    EXPECT_EQ(field<jboolean>(back, "m_beginTimeStamp"), JNI_FALSE);
    EXPECT_EQ(field<jfloat>(back, "m_pctGood"), 80.5f);
    EXPECT_EQ(field<jdouble>(back, "m_countParam1"), -2.125);
    EXPECT_EQ(field<jdouble>(back, "m_countParam2"), 1e10 + 0.5);
    EXPECT_EQ(field<jbyte>(back, "m_sampleType"), 2);
    EXPECT_EQ(field<jint>(back, "m_interpPeriod"), 67);
    EXPECT_EQ(field<jbyte>(back, "m_conversionType"), 1);
    EXPECT_EQ(field<jdouble>(back, "m_conversion"), 1000.25);
    EXPECT_EQ(field<jbyte>(back, "m_filterFailMode"), 1);
    EXPECT_EQ(field<jint>(back, "m_calcPeriod"), 68);
    EXPECT_EQ(field<jboolean>(back, "m_reset"), JNI_TRUE);
    EXPECT_EQ(field<jboolean>(back, "m_useBadValue"), JNI_TRUE);

    // m_sampleMonthBeginDay -1 is the uint8 255 (not checked outside the
    // monthly mode), and reads back as -1.
    setText(t, "m_tagName", "stats2");
    // The object still has m_sampleMode 0 from the first add, which is what lets this value pass.
    setField<jbyte>(t, "m_sampleMonthBeginDay", -1);
    ASSERT_EQ(native<jint>("addStatsTag", kStatsSig, t, kAll, kAll), 0);
    const jint id2 = native<jint>("queryStatsTagID", "(Ljava/lang/String;)I", js("stats2"));
    ASSERT_EQ(st3_query_tag_prop(uint32(id2), &r), 0);
    EXPECT_EQ(r.nSampleMonthBeginDay, 255);
    // The object was filled from stats1, whose begin day is 2, so -1 has to come from this query:
    // the byte 255 has the same bits as a Java byte of -1.
    ASSERT_EQ(native<jint>("queryStatsTag", kQueryStatsSig, id2, back), 0);
    EXPECT_EQ(field<jbyte>(back, "m_sampleMonthBeginDay"), -1);

    // m_statsType -1 is the enumeration -1, which qdTarnAPI refuses (as
    // it refuses the same record from C); nothing is added.
    setText(t, "m_tagName", "stats3");
    setField<jbyte>(t, "m_statsType", -1);
    const jint badType = native<jint>("addStatsTag", kStatsSig, t, kAll, kAll);
    EXPECT_NE(badType, 0);
    // Starts from the valid record of stats2 and changes only the name and the type. The new name
    // matters: with the old one the add could fail as a duplicate, and the codes would be compared
    // for the wrong reason.
    QD3StatsTagProp minusOne = r;
    strcpy(minusOne.szTagName, "stats3");
    minusOne.nStatsType = QD3_STATS_TYPE(-1);
    const QD3Mask all{kAll, kAll};
    uint32 unused = 0;
    // Compares with the code that C gets for the same fault instead of a fixed number, which shows
    // that the bridge passes the refusal on unchanged.
    EXPECT_EQ(badType, st3_add_tag(&minusOne, &all, "node1", &unused));
    EXPECT_EQ(native<jint>("queryStatsTagID", "(Ljava/lang/String;)I", js("stats3")), -1);

    // An unknown id writes nothing.
    jobject kept = newObject(kStatsTag);
    // A marker, as in the alarm test: 5 must remain when the query fails.
    setField<jint>(kept, "m_calcPeriod", 5);
    EXPECT_EQ(native<jint>("queryStatsTag", kQueryStatsSig, jint(1u << 25 | 999), kept), kNotFound);
    EXPECT_EQ(field<jint>(kept, "m_calcPeriod"), 5);
}

}  // namespace
