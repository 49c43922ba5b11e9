// Tag searches, result-set steps and the property array of all tags against
// a qdsim config centre: the conditions as they reach the centre, which
// wrappers are written when, and handles refused by kind and after use.
#include <string>
#include <vector>

#include "jni_harness.h"

namespace {

using namespace qdjni_test;

const char kCondition[] = "com/korvane/qdsdk/common/QDQueryTagCondition";
const char kTagProp[] = "com/korvane/qdjni/QDJniTagProp";
const char kCommTagProp[] = "com/korvane/qdjni/QDJniCommTagProp";
#define QDJNI_CONDS "[Lcom/korvane/qdsdk/common/QDQueryTagCondition;"
const char kCondsSearchSig[] = "(" QDJNI_CONDS "IJJLcom/korvane/qdjni/LongWrapper;)I";
const char kPageSig[] = "(J" QDJNI_CONDS "IJJIILcom/korvane/qdjni/LongWrapper;)I";
const char kCountSig[] = "(I" QDJNI_CONDS "ILcom/korvane/qdjni/IntWrapper;)I";
const char kNameDescExSig[] = "(Ljava/lang/String;Ljava/lang/String;JJLcom/korvane/qdjni/LongWrapper;)I";
const char kNameDescSig[] = "(Ljava/lang/String;Ljava/lang/String;JJ)I";
const char kAllSig[] = "(JJLcom/korvane/qdjni/IntWrapper;Lcom/korvane/qdjni/LongWrapper;)I";
const char kPropArraySig[] = "(IJ[Lcom/korvane/qdjni/QDJniCommTagProp;)I";
const char kItemSig[] = "(JLcom/korvane/qdjni/QDJniTagProp;)I";
const char kCommItemSig[] = "(JLcom/korvane/qdjni/QDJniCommTagProp;)I";
const char kIdItemSig[] = "(JLcom/korvane/qdjni/IntWrapper;)I";
constexpr jlong kAll = -1;           // every property bit
constexpr jlong kAllClasses = 0x7f;  // bits of classes 0 to 6
constexpr jint kAnyClass = 6;
constexpr jint kEnd = 119626;
constexpr jint kNoHandle = 119501;
constexpr jint kCondCount = 119554;  // qdTarnAPI refuses an empty condition list
constexpr jint kInjected = 117001;
constexpr jint kShortReply = 116201;

struct Cond {
    jbyte prop;
    jbyte relation;
    const char* value;
};

jobjectArray conditions(const std::vector<Cond>& v)
{
    jclass c = findClass(kCondition);
    jobjectArray a = env()->NewObjectArray(jsize(v.size()), c, nullptr);
    noException("NewObjectArray");
    env()->DeleteLocalRef(c);
    for (size_t i = 0; i < v.size(); ++i) {
        jobject o = newObject(kCondition);
        setField<jbyte>(o, "tagPropID", v[i].prop);
        setField<jbyte>(o, "queryRelation", v[i].relation);
        env()->SetObjectField(o, fieldId(o, "queryValue", "Ljava/lang/String;"), javaString(u16(v[i].value)));
        env()->SetObjectArrayElement(a, jsize(i), o);
        noException("SetObjectArrayElement");
    }
    return a;
}

// Point tags added on node1 of the centre's catalogue.
class Searches : public NodeCatalogueTest {
protected:
    void SetUp() override
    {
        NodeCatalogueTest::SetUp();
        for (const auto& t : std::vector<std::pair<const char*, const char*>>{
                 {"jtA", "pump one"}, {"jtB", "pump two"}, {"jtC", "valve"}, {"other", "pump three"}})
            addPoint(t.first, t.second);
        sim.received();
    }
    // The tag names a point-tag set steps through, then the code after the
    // end (twice).
    std::vector<std::string> stepNames(jlong h, const char* sig = kItemSig, const char* cls = kTagProp,
                                       const char* step = "getItemStep")
    {
        std::vector<std::string> names;
        jobject t = newObject(cls);
        jint rc = 0;
        for (int i = 0; i < 100 && (rc = native<jint>(step, sig, h, t)) == 0; ++i)
            names.push_back(text(t, "m_tagName"));
        EXPECT_EQ(rc, kEnd);
        EXPECT_EQ(native<jint>(step, sig, h, t), kEnd) << "a finished set stays finished";
        return names;
    }
    jint count(jobjectArray conds, jint n, jobject wrapper)
    {
        return native<jint>("queryTagNumCond", kCountSig, kAnyClass, conds, n, wrapper);
    }
};

// Property numbers and relations are unsigned bytes: -103 is 153. The
// request body holds the items as the layout gives them: field 1 per item
// {1: id, 2: relation, 3: value}.
TEST_F(Searches, ConditionsReachTheCentreAsUnsignedBytesInOrder)
{
    jobject num = newObject("com/korvane/qdjni/IntWrapper");
    ASSERT_EQ(count(conditions({{-103, 6, "a"}, {103, 6, "7"}, {105, 6, "9"}}), 3, num), 0);
    const std::vector<std::string> bodies = sim.received("body");
    ASSERT_EQ(bodies.size(), 1u);
    const std::string items = "0a08" "08990110061a0161"  // 153, like, "a"
                              "0a07" "086710061a0137"    // 103
                              "0a07" "086910061a0139";   // 105
    EXPECT_NE(bodies[0].find(items), std::string::npos) << bodies[0];
}

// An empty list goes to qdTarnAPI, which counts every tag but refuses the
// searches; a negative count sends nothing; failures leave the wrappers.
TEST_F(Searches, EmptyAndNegativeConditionCounts)
{
    jobject num = newObject("com/korvane/qdjni/IntWrapper");
    ASSERT_EQ(count(nullptr, 0, num), 0);
    EXPECT_EQ(field<jint>(num, "Value"), 4);

    jobject h = newObject("com/korvane/qdjni/LongWrapper");
    setField<jlong>(h, "Value", 77);
    jobjectArray none = conditions({});
    EXPECT_EQ(native<jint>("queryBasicTagsByConds", kCondsSearchSig, none, jint(0), kAll, kAll, h), kCondCount);
    EXPECT_EQ(native<jint>("queryTagsByConds", kCondsSearchSig, none, jint(0), kAllClasses, kAll, h), kCondCount);
    EXPECT_EQ(field<jlong>(h, "Value"), 77);

    sim.received();
    setField<jint>(num, "Value", 55);
    jobjectArray one = conditions({{0, 6, "*"}});
    EXPECT_EQ(count(one, -1, num), -1);
    EXPECT_EQ(native<jint>("queryBasicTagsByConds", kCondsSearchSig, one, jint(-1), kAll, kAll, h), -1);
    EXPECT_EQ(count(one, 2, num), -1) << "more than the array holds";
    EXPECT_EQ(field<jint>(num, "Value"), 55);
    EXPECT_EQ(field<jlong>(h, "Value"), 77);
    EXPECT_EQ(sim.received(), std::vector<std::string>{});

    // A failed count leaves its wrapper too; qdTarnAPI reads a failed
    // number reply as a short one.
    ASSERT_EQ(sim.control("error cc1 351 " + std::to_string(kInjected)), "ok");
    EXPECT_EQ(count(one, 1, num), kShortReply);
    EXPECT_EQ(field<jint>(num, "Value"), 55);
}

// Each search's set steps with its own native; the older name search
// returns a handle that steps like the "Ex" form's.
TEST_F(Searches, EachSearchStepsWithItsNative)
{
    jobject h = newObject("com/korvane/qdjni/LongWrapper");
    ASSERT_EQ(native<jint>("queryBasicTagsByConds", kCondsSearchSig, conditions({{0, 6, "jt*"}}), jint(1), kAll,
                           kAll, h),
              0);
    EXPECT_EQ(stepNames(field<jlong>(h, "Value")), (std::vector<std::string>{"jtA", "jtB", "jtC"}));

    ASSERT_EQ(native<jint>("queryTagsByConds", kCondsSearchSig, conditions({{12, 6, "pump*"}}), jint(1),
                           kAllClasses, kAll, h),
              0);
    EXPECT_EQ(stepNames(field<jlong>(h, "Value"), kCommItemSig, kCommTagProp, "getCommItemStep"),
              (std::vector<std::string>{"jtA", "jtB", "other"}));

    // The page from position 1, two tags at most.
    ASSERT_EQ(native<jint>("querySpecifyPageTagsCond", kPageSig, kAllClasses, conditions({{0, 6, "*"}}), jint(1),
                           kAll, kAll, jint(1), jint(2), h),
              0);
    EXPECT_EQ(stepNames(field<jlong>(h, "Value"), kCommItemSig, kCommTagProp, "getCommItemStep"),
              (std::vector<std::string>{"jtB", "jtC"}));

    ASSERT_EQ(native<jint>("queryTagsCondEx", kNameDescExSig, javaString(u"jt*"), javaString(u"pump*"), kAll, kAll,
                           h),
              0);
    const jlong ex = field<jlong>(h, "Value");
    const jint older =
        native<jint>("queryTagsCond", kNameDescSig, javaString(u"jt*"), javaString(u"pump*"), kAll, kAll);
    ASSERT_GT(older, 0);
    EXPECT_NE(jlong(older), ex);
    const std::vector<std::string> want{"jtA", "jtB"};
    EXPECT_EQ(stepNames(ex), want);
    EXPECT_EQ(stepNames(jlong(older)), want);
}

// A step refuses a handle of another item kind, 0 and an unknown id
// without reading anything, and leaves its object on every failure.
TEST_F(Searches, StepsRefuseOtherKindsAndLeaveTheObject)
{
    jobject h = newObject("com/korvane/qdjni/LongWrapper");
    ASSERT_EQ(native<jint>("queryBasicTagsByConds", kCondsSearchSig, conditions({{0, 6, "jtA"}}), jint(1), kAll,
                           kAll, h),
              0);
    const jlong pointSet = field<jlong>(h, "Value");
    jobject comm = newObject(kCommTagProp);
    setField<jint>(comm, "m_tagID", 31);
    jobject id = newObject("com/korvane/qdjni/IntWrapper");
    setField<jint>(id, "Value", 32);
    for (jlong bad : {pointSet, jlong(0), jlong(-1), jlong(0x7fffffff), jlong(1) << 40}) {
        EXPECT_EQ(native<jint>("getCommItemStep", kCommItemSig, bad, comm), kNoHandle) << bad;
        EXPECT_EQ(native<jint>("getIDItemStep", kIdItemSig, bad, id), kNoHandle) << bad;
    }
    EXPECT_EQ(field<jint>(comm, "m_tagID"), 31);
    EXPECT_EQ(field<jint>(id, "Value"), 32);

    // The refused steps took nothing from the set.
    jobject t = newObject(kTagProp);
    setField<jbyte>(t, "m_tagClass", 5);
    ASSERT_EQ(native<jint>("getItemStep", kItemSig, pointSet, t), 0);
    EXPECT_EQ(text(t, "m_tagName"), "jtA");
    EXPECT_EQ(field<jbyte>(t, "m_tagClass"), 5) << "m_tagClass is not written";
    setField<jint>(t, "m_tagID", 33);
    EXPECT_EQ(native<jint>("getItemStep", kItemSig, pointSet, t), kEnd);
    EXPECT_EQ(field<jint>(t, "m_tagID"), 33);

    // A page that fails at the centre fails its first step.
    ASSERT_EQ(native<jint>("queryBasicTagsByConds", kCondsSearchSig, conditions({{0, 6, "*"}}), jint(1), kAll, kAll,
                           h),
              0);
    sim.control("error cc1 153 " + std::to_string(kInjected));
    EXPECT_EQ(native<jint>("getItemStep", kItemSig, field<jlong>(h, "Value"), t), kInjected);
    EXPECT_EQ(field<jint>(t, "m_tagID"), 33);

    // A released set is refused like an unknown one, a second release is
    // harmless.
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", pointSet), 0);
    EXPECT_EQ(native<jint>("getItemStep", kItemSig, pointSet, t), kNoHandle);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", pointSet), 0);
    EXPECT_EQ(field<jint>(t, "m_tagID"), 33);
}

constexpr int kBulk = 2500;

std::vector<std::string> bulkTags()
{
    std::vector<std::string> a;
    for (int i = 1; i <= kBulk; ++i) {
        a.push_back("--tag");
        a.push_back(std::to_string(i) + ":2:bulk" + std::to_string(i));
    }
    return a;
}

class AllTags : public ConnectedTest {
protected:
    AllTags() : ConnectedTest(bulkTags()) {}
    jint queryAll(jobject n, jobject h)
    {
        return native<jint>("queryAllTagsProps", kAllSig, kAllClasses, kAll, n, h);
    }
    jobjectArray props(jsize n)
    {
        jclass c = findClass(kCommTagProp);
        jobjectArray a = env()->NewObjectArray(n, c, nullptr);
        noException("NewObjectArray");
        env()->DeleteLocalRef(c);
        return a;
    }
};

// Every tag in one array: a count beyond the array is refused and leaves
// it for a correct call, which fills every object (made without a
// constructor) and consumes the handle.
TEST_F(AllTags, PropertyArrayIsCopiedOutOnceWithinItsCount)
{
    jobject n = newObject("com/korvane/qdjni/IntWrapper");
    jobject h = newObject("com/korvane/qdjni/LongWrapper");
    ASSERT_EQ(queryAll(n, h), 0);
    const jint count = field<jint>(n, "Value");
    const jlong handle = field<jlong>(h, "Value");
    ASSERT_EQ(count, kBulk);

    jobjectArray big = props(count + 1);
    EXPECT_EQ(native<jint>("getPropArray", kPropArraySig, count + 1, handle, big), -1) << "above the count";
    EXPECT_EQ(native<jint>("getPropArray", kPropArraySig, count, handle, props(count - 1)), -1)
        << "above the Java array";
    EXPECT_EQ(native<jint>("getPropArray", kPropArraySig, count, handle + 1, big), -1) << "unknown handle";
    EXPECT_EQ(env()->GetObjectArrayElement(big, 0), nullptr);

    ASSERT_EQ(native<jint>("getPropArray", kPropArraySig, count, handle, big), 0);
    for (jint i = 0; i < count; ++i) {
        jobject o = env()->GetObjectArrayElement(big, i);
        ASSERT_NE(o, nullptr) << i;
        const jint id = field<jint>(o, "m_tagID");
        ASSERT_EQ(text(o, "m_tagName"), "bulk" + std::to_string(id)) << i;
        ASSERT_EQ(field<jbyte>(o, "m_tagType"), 2) << i;
        // Text fields the centre left empty are "", never null.
        for (const char* s : {"m_descriptor", "m_engUnits", "m_tagOwnerGroup", "m_recOperateGroup"})
            ASSERT_EQ(text(o, s), "") << i << " " << s;
        env()->DeleteLocalRef(o);
    }
    EXPECT_EQ(env()->GetObjectArrayElement(big, count), nullptr) << "nothing past tagCount";
    EXPECT_EQ(native<jint>("getPropArray", kPropArraySig, count, handle, big), -1) << "consumed";

    // tagCount 0 makes nothing but still consumes the array.
    ASSERT_EQ(queryAll(n, h), 0);
    EXPECT_EQ(native<jint>("getPropArray", kPropArraySig, jint(0), field<jlong>(h, "Value"), jobjectArray(nullptr)),
              0);
    EXPECT_EQ(native<jint>("getPropArray", kPropArraySig, jint(0), field<jlong>(h, "Value"), jobjectArray(nullptr)),
              -1);
}

TEST_F(AllTags, FailedQueryLeavesBothWrappers)
{
    jobject n = newObject("com/korvane/qdjni/IntWrapper");
    jobject h = newObject("com/korvane/qdjni/LongWrapper");
    setField<jint>(n, "Value", 5);
    setField<jlong>(h, "Value", 6);
    sim.control("error cc1 355 " + std::to_string(kInjected));
    EXPECT_EQ(queryAll(n, h), kInjected);
    EXPECT_EQ(field<jint>(n, "Value"), 5);
    EXPECT_EQ(field<jlong>(h, "Value"), 6);
}

}  // namespace
