// Point and calculated tags through the natives against qdsim's tag store,
// read back from the test with qdTarnAPI's own functions (and written with
// them for the other direction): each value must be found in its own
// member or field, which a Java-only round trip could not show.
#include <cstring>
#include <string>
#include <vector>

#include "TarnAPI.h"
#include "jni_harness.h"
#include "qd3Struct.h"

namespace {

using namespace qdjni_test;

const char kTagProp[] = "com/korvane/qdjni/QDJniTagProp";
const char kCalcTag[] = "com/korvane/qdjni/QDJniCalcTag";
const char kAddNodeSig[] = "(Lcom/korvane/qdjni/QDJniTagProp;JJLjava/lang/String;)I";
const char kAddSig[] = "(Lcom/korvane/qdjni/QDJniTagProp;JJ)I";
const char kCalcSig[] = "(Lcom/korvane/qdjni/QDJniCalcTag;JJ)I";
const char kGetSig[] = "(ILcom/korvane/qdjni/QDJniTagProp;)I";
const char kQueryCalcSig[] = "(ILcom/korvane/qdjni/QDJniCalcTag;)I";
const char kIdSig[] = "(Ljava/lang/String;)I";
constexpr jlong kAll = -1;  // every property bit
constexpr int64 kTypeBit = int64(1) << 18;
constexpr int64 kDescriptorBit = int64(1) << 12;
constexpr jint kNotFound = 117110;  // qdsim: no tag of that id or name
constexpr jint kNoNode = 117113;    // qdsim: the add names no catalogued node

// qdsim runs data node 70 too (dn3), whose tags' ids the bridge gives back
// negative.
class TagStore : public NodeCatalogueTest {
protected:
    TagStore() : NodeCatalogueTest({"--dn", "127.0.0.1:0@70"}) {}
    jint idOf(const std::string& name) { return native<jint>("queryTagID", kIdSig, javaString(u16(name))); }
};

// A point tag written from Java with distinct values lands with each in its
// own member (the centre sets id, class, creator and dates itself).
TEST_F(TagStore, PointTagFromJavaReachesEachMember)
{
    jobject t = newObject(kTagProp);
    setText(t, "m_tagName", "jPoint1");
    setField<jint>(t, "m_tagID", 4242);
    setField<jbyte>(t, "m_tagType", 6);
    setField<jboolean>(t, "m_archiving", JNI_TRUE);
    setField<jboolean>(t, "m_scan", JNI_FALSE);
    setField<jint>(t, "m_changeDate", 1111);
    setField<jint>(t, "m_creationDate", 2222);
    setField<jint>(t, "m_excMaxTime", 3333);
    setField<jfloat>(t, "m_excDev", 0.5f);
    setField<jfloat>(t, "m_compDev", 1.5f);
    setField<jint>(t, "m_compMaxTime", 4444);
    setField<jbyte>(t, "m_compType", 0);
    setField<jbyte>(t, "m_recAccess", 0x15);
    setText(t, "m_recOperateGroup", "recNormal");
    setText(t, "m_recOwnerGroup", "recOwner");
    setField<jbyte>(t, "m_tagAccess", 0x2a);
    setText(t, "m_tagOperateGroup", "tagNormal");
    setText(t, "m_tagOwnerGroup", "tagOwner");
    setField<jfloat>(t, "m_span", 250.25f);
    setField<jfloat>(t, "m_minValue", -12.75f);
    setText(t, "m_engUnits", "kPa");
    setText(t, "m_descriptor", "a descriptor");
    setField<jbyte>(t, "m_param1", 1);
    setField<jbyte>(t, "m_param2", 2);
    setField<jbyte>(t, "m_param3", 3);
    setField<jbyte>(t, "m_param4", 4);
    setField<jbyte>(t, "m_param5", jbyte(-56));
    setText(t, "m_instrumentPoint", "40001");
    setField<jbyte>(t, "m_instrumentPointType", -1);
    setText(t, "m_CollectorName", "coll");
    setField<jint>(t, "m_CollectorID", 12);
    setText(t, "m_DeviceName", "dev");
    setField<jint>(t, "m_DeviceID", 7);
    setText(t, "m_ScanGroupName", "scan");
    setField<jint>(t, "m_ScanGroupID", 9);

    ASSERT_EQ(native<jint>("addTagWithNodeName", kAddNodeSig, t, kAll, kAll, javaString(u"node1")), 0);
    EXPECT_EQ(field<jint>(t, "m_tagID"), 4242) << "the new id is not handed back";
    const jint id = idOf("jPoint1");
    ASSERT_GT(id, 0);
    QD3PtTagProp r;
    ASSERT_EQ(pt3_query_tag_prop(uint32(id), &r), 0);
    EXPECT_EQ(int(r.nTagType), 6);
    EXPECT_TRUE(r.bArchiving);
    EXPECT_FALSE(r.bScan);
    EXPECT_EQ(r.nExcMaxTime, 3333);
    EXPECT_EQ(r.fExcDev, 0.5f);
    EXPECT_EQ(r.fCompDev, 1.5f);
    EXPECT_EQ(r.nCompMaxTime, 4444);
    EXPECT_EQ(r.nRecAccess, 0x15);
    EXPECT_STREQ(r.szRecNormalGroup, "recNormal");
    EXPECT_STREQ(r.szRecOwnerGroup, "recOwner");
    EXPECT_EQ(r.nTagAccess, 0x2a);
    EXPECT_STREQ(r.szTagNormalGroup, "tagNormal");
    EXPECT_STREQ(r.szTagOwnerGroup, "tagOwner");
    EXPECT_EQ(r.fSpan, 250.25f);
    EXPECT_EQ(r.fMinValue, -12.75f);
    EXPECT_STREQ(r.szEngUnits, "kPa");
    EXPECT_STREQ(r.szDescriptor, "a descriptor");
    EXPECT_EQ(r.nParam1, 1);
    EXPECT_EQ(r.nParam4, 4);
    EXPECT_EQ(r.nParam5, 200);
    EXPECT_STREQ(r.szInstrumentAddress, "40001");
    EXPECT_EQ(r.nInstrumentAddressType, 255);
    EXPECT_STREQ(r.szCollectorName, "coll");
    EXPECT_EQ(r.nCollectorID, 12);
    EXPECT_STREQ(r.szDeviceName, "dev");
    EXPECT_EQ(r.nDeviceID, 7u);
    EXPECT_STREQ(r.szScanGroupName, "scan");
    EXPECT_EQ(r.nScanGroupID, 9u);
    // The members without a Java field were sent as zero.
    EXPECT_EQ(int(r.nOpcState), 0);
    EXPECT_STREQ(r.szIMVString, "");
    EXPECT_STREQ(r.szExtString1, "");
    EXPECT_STREQ(r.szExtString2, "");
    EXPECT_EQ(int(r.nDataOrder), 0);

}

// A point tag written through the C function with distinct values reads
// back into Java each in its own field; m_tagClass keeps what it held.
TEST_F(TagStore, PointTagFromCReachesEachField)
{
    QD3PtTagProp p;
    memset(&p, 0, sizeof p);
    strcpy(p.szTagName, "cPoint1");
    p.nTagType = QD3_TAG_TYPE_FLOAT32;
    p.bArchiving = false;
    p.bScan = true;
    p.nExcMaxTime = 31;
    p.fExcDev = 2.5f;
    p.fCompDev = 3.5f;
    p.nCompMaxTime = 41;
    p.nCompType = QD3_COMP_TYPE_SDT;
    p.nRecAccess = 0x39;
    strcpy(p.szRecNormalGroup, "rn");
    strcpy(p.szRecOwnerGroup, "ro");
    p.nTagAccess = 0x15;
    strcpy(p.szTagNormalGroup, "tn");
    strcpy(p.szTagOwnerGroup, "to");
    p.fSpan = 77.5f;
    p.fMinValue = -1.25f;
    strcpy(p.szEngUnits, "m3");
    strcpy(p.szDescriptor, "c descriptor");
    p.nParam1 = 200;
    p.nParam2 = 2;
    p.nParam3 = 3;
    p.nParam4 = 4;
    p.nParam5 = 5;
    strcpy(p.szInstrumentAddress, "i9");
    p.nInstrumentAddressType = 255;
    strcpy(p.szCollectorName, "cc");
    p.nCollectorID = 21;
    strcpy(p.szDeviceName, "dd");
    p.nDeviceID = 22;
    strcpy(p.szScanGroupName, "ss");
    p.nScanGroupID = 23;
    const QD3Mask all{kAll, kAll};
    uint32 id = 0;
    ASSERT_EQ(pt3_add_tag(&p, &all, "node1", &id), 0);
    QD3PtTagProp r;
    ASSERT_EQ(pt3_query_tag_prop(id, &r), 0);

    jobject t = newObject(kTagProp);
    setField<jbyte>(t, "m_tagClass", 3);
    ASSERT_EQ(native<jint>("getTag", kGetSig, jint(id), t), 0);
    EXPECT_EQ(field<jbyte>(t, "m_tagClass"), 3) << "the family reader keeps the class";
    EXPECT_EQ(text(t, "m_tagName"), "cPoint1");
    EXPECT_EQ(field<jint>(t, "m_tagID"), jint(id));
    EXPECT_EQ(field<jbyte>(t, "m_tagType"), 3);
    EXPECT_EQ(field<jboolean>(t, "m_archiving"), JNI_FALSE);
    EXPECT_EQ(field<jboolean>(t, "m_scan"), JNI_TRUE);
    EXPECT_EQ(field<jint>(t, "m_creationDate"), jint(r.nCreationDate));
    EXPECT_EQ(text(t, "m_creator"), r.szCreator);
    EXPECT_EQ(field<jint>(t, "m_excMaxTime"), 31);
    EXPECT_EQ(field<jfloat>(t, "m_excDev"), 2.5f);
    EXPECT_EQ(field<jfloat>(t, "m_compDev"), 3.5f);
    EXPECT_EQ(field<jint>(t, "m_compMaxTime"), 41);
    EXPECT_EQ(field<jbyte>(t, "m_compType"), 1);
    EXPECT_EQ(field<jbyte>(t, "m_recAccess"), 0x39);
    EXPECT_EQ(text(t, "m_recOperateGroup"), "rn");
    EXPECT_EQ(text(t, "m_recOwnerGroup"), "ro");
    EXPECT_EQ(field<jbyte>(t, "m_tagAccess"), 0x15);
    EXPECT_EQ(text(t, "m_tagOperateGroup"), "tn");
    EXPECT_EQ(text(t, "m_tagOwnerGroup"), "to");
    EXPECT_EQ(field<jfloat>(t, "m_span"), 77.5f);
    EXPECT_EQ(field<jfloat>(t, "m_minValue"), -1.25f);
    EXPECT_EQ(text(t, "m_digitalSet"), "");
    EXPECT_EQ(text(t, "m_engUnits"), "m3");
    EXPECT_EQ(text(t, "m_descriptor"), "c descriptor");
    EXPECT_EQ(field<jbyte>(t, "m_param1"), -56) << "uint8 200";
    EXPECT_EQ(field<jbyte>(t, "m_param2"), 2);
    EXPECT_EQ(field<jbyte>(t, "m_param3"), 3);
    EXPECT_EQ(field<jbyte>(t, "m_param4"), 4);
    EXPECT_EQ(field<jbyte>(t, "m_param5"), 5);
    EXPECT_EQ(text(t, "m_instrumentPoint"), "i9");
    EXPECT_EQ(field<jbyte>(t, "m_instrumentPointType"), -1);
    EXPECT_EQ(text(t, "m_CollectorName"), "cc");
    EXPECT_EQ(field<jint>(t, "m_CollectorID"), 21);
    EXPECT_EQ(text(t, "m_DeviceName"), "dd");
    EXPECT_EQ(field<jint>(t, "m_DeviceID"), 22);
    EXPECT_EQ(text(t, "m_ScanGroupName"), "ss");
    EXPECT_EQ(field<jint>(t, "m_ScanGroupID"), 23);
}

// The point natives on the store: the add without a node name reaches the
// centre (which needs a catalogued node), modify addresses m_tagID, failed
// queries leave the object, and the name lookups.
TEST_F(TagStore, PointNatives)
{
    const uint32 a = addPoint("modA", "a before");
    const uint32 b = addPoint("modB", "b before");

    jobject t = newObject(kTagProp);
    setText(t, "m_tagName", "noNodeTag");
    setField<jint>(t, "m_tagID", 4242);
    EXPECT_EQ(native<jint>("addTag", kAddSig, t, jlong(1 | kTypeBit), jlong(0)), kNoNode);

    // The tag of m_tagID changes, not the one m_tagName names.
    setField<jint>(t, "m_tagID", jint(a));
    setText(t, "m_tagName", "modB");
    setText(t, "m_descriptor", "a after");
    EXPECT_EQ(native<jint>("modifyTag", "(Lcom/korvane/qdjni/QDJniTagProp;JJ)I", t, jlong(kDescriptorBit), jlong(0)),
              0);
    QD3PtTagProp r;
    ASSERT_EQ(pt3_query_tag_prop(a, &r), 0);
    EXPECT_STREQ(r.szDescriptor, "a after");
    EXPECT_STREQ(r.szTagName, "modA");
    ASSERT_EQ(pt3_query_tag_prop(b, &r), 0);
    EXPECT_STREQ(r.szDescriptor, "b before");

    // An unknown id: the centre's code, nothing written.
    jobject kept = newObject(kTagProp);
    setText(kept, "m_tagName", "keep");
    setField<jint>(kept, "m_tagID", 5);
    EXPECT_EQ(native<jint>("getTag", kGetSig, jint(1u << 25 | 999), kept), kNotFound);
    EXPECT_EQ(text(kept, "m_tagName"), "keep");
    EXPECT_EQ(field<jint>(kept, "m_tagID"), 5);

    // Types and ids by name; an id of data node 64 or above is negative.
    const uint32 high = 70u << 25 | 3;
    ASSERT_EQ(sim.control("tag dn3 " + std::to_string(high) + " 6 high70"), "ok");
    EXPECT_EQ(idOf("high70"), jint(high));
    EXPECT_LT(idOf("high70"), 0);
    EXPECT_EQ(idOf("noSuchTag"), -1);
    jobject w = newObject("com/korvane/qdjni/IntWrapper");
    EXPECT_EQ(native<jint>("queryTagIDByName", "(Ljava/lang/String;Lcom/korvane/qdjni/IntWrapper;)I",
                           javaString(u"modB"), w),
              0);
    EXPECT_EQ(field<jint>(w, "Value"), jint(b));
    EXPECT_EQ(native<jbyte>("queryTagType", "(Ljava/lang/String;)B", javaString(u"high70")), 6);
    EXPECT_EQ(native<jbyte>("queryTagType", "(Ljava/lang/String;)B", javaString(u"noSuchType")), -1);
    EXPECT_EQ(native<jint>("getTagType", "(ILcom/korvane/qdjni/IntWrapper;)I", jint(a), w), 0);
    EXPECT_EQ(field<jint>(w, "Value"), 3);

    // One unknown name among known ones: 117803 with both arrays written.
    jclass str = findClass("java/lang/String");
    jobjectArray names = env()->NewObjectArray(3, str, nullptr);
    env()->SetObjectArrayElement(names, 0, javaString(u"modA"));
    env()->SetObjectArrayElement(names, 1, javaString(u"missingX"));
    env()->SetObjectArrayElement(names, 2, javaString(u"modB"));
    jintArray ids = env()->NewIntArray(3);
    jintArray codes = env()->NewIntArray(3);
    const jint seven[3] = {7, 7, 7};
    env()->SetIntArrayRegion(ids, 0, 3, seven);
    env()->SetIntArrayRegion(codes, 0, 3, seven);
    ASSERT_TRUE(noException("arrays"));
    EXPECT_EQ(native<jint>("queryTagIDsByNames", "([Ljava/lang/String;I[I[I)I", names, 3, ids, codes), 117803);
    jint got[3];
    env()->GetIntArrayRegion(ids, 0, 3, got);
    EXPECT_EQ(std::vector<jint>(got, got + 3), (std::vector<jint>{jint(a), 0, jint(b)}));
    env()->GetIntArrayRegion(codes, 0, 3, got);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], kNotFound);
    EXPECT_EQ(got[2], 0);

    // Any class is deleted by id.
    EXPECT_EQ(native<jint>("deleteTag", "(I)I", jint(b)), 0);
    EXPECT_EQ(pt3_query_tag_prop(b, &r), kNotFound);
}

// Calculated tags: every field both ways, the parameters always sent as 0,
// and a modify of the expression alone.
TEST_F(TagStore, CalcTags)
{
    QD3CalcTagProp c;
    memset(&c, 0, sizeof c);
    strcpy(c.szTagName, "calc1");
    c.nTagType = QD3_TAG_TYPE_FLOAT64;
    strcpy(c.szDescriptor, "calc before");
    c.fSpan = 10.5f;
    c.nParam1 = 200;
    c.nCalcMode = QD3_CALC_MODE_POLL;
    c.nCalcPeriod = 60;
    strcpy(c.szCalcExpr, "'modA'+1");
    c.bCalcHistory = true;
    c.nCalcStartDate = 1700000000;
    c.nCalcEndDate = 1700003600;
    c.bHaveEndTime = true;
    strcpy(c.szSourceTagName, "src1");
    const QD3Mask all{kAll, kAll};
    uint32 id = 0;
    ASSERT_EQ(ca3_add_tag(&c, &all, "node1", &id), 0);

    // Record -> Java.
    jobject t = newObject(kCalcTag);
    setField<jbyte>(t, "m_tagClass", 9);
    ASSERT_EQ(native<jint>("queryCalcTag", kQueryCalcSig, jint(id), t), 0);
    EXPECT_EQ(field<jbyte>(t, "m_tagClass"), 9);
    EXPECT_EQ(text(t, "m_tagName"), "calc1");
    EXPECT_EQ(field<jbyte>(t, "m_tagType"), 4);
    EXPECT_EQ(text(t, "m_descriptor"), "calc before");
    EXPECT_EQ(field<jfloat>(t, "m_span"), 10.5f);
    EXPECT_EQ(field<jbyte>(t, "m_calcMode"), 0);
    EXPECT_EQ(field<jint>(t, "m_calcPeriod"), 60);
    EXPECT_EQ(text(t, "m_calcExpr"), "'modA'+1");
    EXPECT_EQ(field<jboolean>(t, "m_calcHistory"), JNI_TRUE);
    EXPECT_EQ(field<jint>(t, "m_calcStartDate"), 1700000000);
    EXPECT_EQ(field<jint>(t, "m_calcEndDate"), 1700003600);
    EXPECT_EQ(field<jboolean>(t, "m_haveEndTime"), JNI_TRUE);
    EXPECT_EQ(text(t, "m_sourceTagName"), "src1");

    // Common mask 0 and extension bit 2: the expression alone changes, of
    // the tag of m_tagID.
    setText(t, "m_tagName", "otherName");
    setText(t, "m_descriptor", "not sent");
    setField<jint>(t, "m_calcPeriod", 999);
    setText(t, "m_calcExpr", "'modA'*2");
    EXPECT_EQ(native<jint>("modifyCalcTag", kCalcSig, t, jlong(0), jlong(1) << 2), 0);
    QD3CalcTagProp r;
    ASSERT_EQ(ca3_query_tag_prop(id, &r), 0);
    EXPECT_STREQ(r.szCalcExpr, "'modA'*2");
    EXPECT_STREQ(r.szTagName, "calc1");
    EXPECT_STREQ(r.szDescriptor, "calc before");
    EXPECT_EQ(r.nCalcPeriod, 60);
    EXPECT_EQ(r.nParam1, 200);

    // Java -> record with every bit: each value in its own member, the
    // parameters (no Java field) sent as 0. (qdTarnAPI keeps the history
    // settings out of a modify; the table test covers their members.)
    setText(t, "m_tagName", "calc1");
    setText(t, "m_descriptor", "calc after");
    setField<jfloat>(t, "m_span", 20.25f);
    setField<jfloat>(t, "m_minValue", -3.5f);
    setField<jint>(t, "m_calcPeriod", 30);
    setText(t, "m_sourceTagName", "src2");
    EXPECT_EQ(native<jint>("modifyCalcTag", kCalcSig, t, kAll, kAll), 0);
    ASSERT_EQ(ca3_query_tag_prop(id, &r), 0);
    EXPECT_STREQ(r.szDescriptor, "calc after");
    EXPECT_EQ(r.fSpan, 20.25f);
    EXPECT_EQ(r.fMinValue, -3.5f);
    EXPECT_EQ(r.nCalcPeriod, 30);
    EXPECT_STREQ(r.szSourceTagName, "src2");
    EXPECT_EQ(r.nParam1, 0) << "a calculated tag's parameters are sent as 0";

    // Without a node name the add reaches the centre, which needs one.
    setText(t, "m_tagName", "calc2");
    EXPECT_EQ(native<jint>("addCalcTag", kCalcSig, t, jlong(1 | kTypeBit), jlong(7)), kNoNode);
}

}  // namespace
