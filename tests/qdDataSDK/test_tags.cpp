// Point-tag, name-lookup and calculated-tag natives against a qdsim config
// centre: what reaches the centre, the codes passed on, and the Java
// objects and arrays left alone when a call fails.
#include <functional>
#include <string>
#include <vector>

#include "jni_harness.h"
#include "qdTarnAPI/scoped_env.h"

namespace {

using namespace qdjni_test;

constexpr jint kInjected = 117001;
constexpr jint kBadTagType = 119507;
constexpr jint kNotConvertible = 110312;
constexpr jint kSomeFailed = 117803;
const char kTagProp[] = "com/korvane/qdjni/QDJniTagProp";
const char kCalcTag[] = "com/korvane/qdjni/QDJniCalcTag";
const char kAddSig[] = "(Lcom/korvane/qdjni/QDJniTagProp;JJ)I";
const char kAddNodeSig[] = "(Lcom/korvane/qdjni/QDJniTagProp;JJLjava/lang/String;)I";
const char kNamesSig[] = "([Ljava/lang/String;I[I[I)I";
constexpr jlong kNameAndType = 1 | jlong(1) << 18;  // the name and the type in the common mask
constexpr int kPtAdd = 150;
constexpr int kTagNames = 352;

std::string hexOf(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

class TagNatives : public ConnectedTest {
protected:
    jobject pointTag(const std::u16string& name, jbyte type)
    {
        jobject t = newObject(kTagProp);
        setField<jint>(t, "m_tagID", 4242);
        jfieldID f = fieldId(t, "m_tagName", "Ljava/lang/String;");
        env()->SetObjectField(t, f, javaString(name));
        setField<jbyte>(t, "m_tagType", type);
        return t;
    }
    jobjectArray names(const std::vector<std::u16string>& v)
    {
        jclass s = findClass("java/lang/String");
        jobjectArray a = env()->NewObjectArray(jsize(v.size()), s, nullptr);
        for (size_t i = 0; i < v.size(); ++i)
            env()->SetObjectArrayElement(a, jsize(i), javaString(v[i]));
        noException("names");
        return a;
    }
    jintArray ints(std::vector<jint> v)
    {
        jintArray a = env()->NewIntArray(jsize(v.size()));
        if (!v.empty())
            env()->SetIntArrayRegion(a, 0, jsize(v.size()), v.data());
        noException("ints");
        return a;
    }
    std::vector<jint> values(jintArray a)
    {
        std::vector<jint> v(size_t(env()->GetArrayLength(a)));
        if (!v.empty())
            env()->GetIntArrayRegion(a, 0, jsize(v.size()), v.data());
        noException("values");
        return v;
    }
};

// What addTag and addTagWithNodeName send: the node name converted, a null
// one as "" (the same request as addTag's), and nothing when qdTarnAPI's
// own checks refuse the record (a negative type).
TEST_F(TagNatives, AddSendsTheRecordAndTheNodeName)
{
    jobject tag = pointTag(u"jniAdd1", 6);
    sim.received();
    const jint rc = native<jint>("addTag", kAddSig, tag, kNameAndType, jlong(0));
    EXPECT_NE(rc, -1);
    EXPECT_EQ(field<jint>(tag, "m_tagID"), 4242) << "the new id is not handed back";
    const std::vector<std::string> plain = sim.received("cmd body");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].substr(0, 4), "150:");
    EXPECT_NE(plain[0].find(hexOf("jniAdd1")), std::string::npos);

    EXPECT_EQ(native<jint>("addTagWithNodeName", kAddNodeSig, tag, kNameAndType, jlong(0), jstring(nullptr)), rc);
    EXPECT_EQ(sim.received("cmd body"), plain) << "a null node name is sent as \"\"";

    native<jint>("addTagWithNodeName", kAddNodeSig, tag, kNameAndType, jlong(0), javaString(u"nodeQ7"));
    const std::vector<std::string> named = sim.received("cmd body");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find(hexOf("nodeQ7")), std::string::npos);

    // A negative byte becomes a negative type, which qdTarnAPI refuses.
    setField<jbyte>(tag, "m_tagType", -1);
    EXPECT_EQ(native<jint>("addTag", kAddSig, tag, kNameAndType, jlong(0)), kBadTagType);
    EXPECT_EQ(sim.received(), std::vector<std::string>{});
}

// Codes of qdTarnAPI pass unchanged (the natives that return a value give
// -1), and no out-parameter is written after a failure.
TEST_F(TagNatives, FailuresPassTheCodeAndWriteNothing)
{
    jobject tag = pointTag(u"keepMe", 2);
    jobject calc = newObject(kCalcTag);
    setField<jint>(calc, "m_tagID", 77);
    setField<jbyte>(calc, "m_calcMode", 1);
    jobject wrapper = newObject("com/korvane/qdjni/IntWrapper");
    setField<jint>(wrapper, "Value", 99);
    struct Case {
        const char* what;
        int command;  // the request that fails
        jint expected;
        std::function<jint()> call;
    };
    const std::vector<Case> cases = {
        {"getTag", 152, kInjected,
         [&] { return native<jint>("getTag", "(ILcom/korvane/qdjni/QDJniTagProp;)I", jint(5), tag); }},
        {"getTagType", 354, kInjected,
         [&] { return native<jint>("getTagType", "(ILcom/korvane/qdjni/IntWrapper;)I", jint(0x10000005), wrapper); }},
        {"queryCalcTag", 52, kInjected,
         [&] { return native<jint>("queryCalcTag", "(ILcom/korvane/qdjni/QDJniCalcTag;)I", jint(6), calc); }},
        {"deleteTag", 350, kInjected, [&] { return native<jint>("deleteTag", "(I)I", jint(7)); }},
        {"queryTagIDByName", kTagNames, kInjected,
         [&] {
             return native<jint>("queryTagIDByName", "(Ljava/lang/String;Lcom/korvane/qdjni/IntWrapper;)I",
                                 javaString(u"failA"), wrapper);
         }},
        {"queryTagID", kTagNames, -1,
         [&] { return native<jint>("queryTagID", "(Ljava/lang/String;)I", javaString(u"failB")); }},
        {"queryTagType", kTagNames, -1,
         [&] { return jint(native<jbyte>("queryTagType", "(Ljava/lang/String;)B", javaString(u"failC"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim.control("error cc1 " + std::to_string(c.command) + " " + std::to_string(kInjected)), "ok");
        sim.received();
        EXPECT_EQ(c.call(), c.expected);
        const std::vector<std::string> sent = sim.received();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), std::to_string(c.command));
    }
    EXPECT_EQ(text(tag, "m_tagName"), "keepMe");
    EXPECT_EQ(field<jint>(tag, "m_tagID"), 4242);
    EXPECT_EQ(field<jbyte>(tag, "m_tagType"), 2);
    EXPECT_EQ(field<jint>(calc, "m_tagID"), 77);
    EXPECT_EQ(field<jbyte>(calc, "m_calcMode"), 1);
    EXPECT_EQ(field<jint>(wrapper, "Value"), 99);
}

// The bulk lookup: a count outside any of the arrays is refused before a
// request; a name is sent with at most 255 bytes; the arrays are written
// only for 0 and 117803.
TEST_F(TagNatives, BulkLookupLimits)
{
    jobjectArray two = names({u"n1", u"n2"});
    struct Case {
        jint count;
        size_t names, ids, codes;
    };
    const Case refused[] = {{-1, 2, 2, 2}, {3, 2, 3, 3}, {2, 2, 1, 2}, {2, 2, 2, 1}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.count);
        jobjectArray n = c.names == 2 ? two : names({u"n1"});
        jintArray ids = ints(std::vector<jint>(c.ids, 5));
        jintArray codes = ints(std::vector<jint>(c.codes, 6));
        sim.received();
        EXPECT_EQ(native<jint>("queryTagIDsByNames", kNamesSig, n, c.count, ids, codes), -1);
        EXPECT_EQ(sim.received(), std::vector<std::string>{});
        EXPECT_EQ(values(ids), std::vector<jint>(c.ids, 5));
        EXPECT_EQ(values(codes), std::vector<jint>(c.codes, 6));
    }
    EXPECT_EQ(native<jint>("queryTagIDsByNames", kNamesSig, jobjectArray(nullptr), 0, ints({}), ints({})), -1);

    // 255 bytes of a 300-byte name reach the centre; a failed batch leaves
    // both arrays.
    const std::u16string longName = std::u16string(255, u'a') + std::u16string(45, u'b');
    jobjectArray n = names({u"bulkKnown", longName});
    jintArray ids = ints({5, 5});
    jintArray codes = ints({6, 6});
    ASSERT_EQ(sim.control("error cc1 352 " + std::to_string(kInjected)), "ok");
    sim.received();
    EXPECT_EQ(native<jint>("queryTagIDsByNames", kNamesSig, n, 2, ids, codes), kInjected);
    const std::vector<std::string> sent = sim.received("cmd body");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 4), "352:");
    EXPECT_NE(sent[0].find(hexOf(std::string(255, 'a'))), std::string::npos);
    EXPECT_EQ(sent[0].find(hexOf("ab")), std::string::npos) << "a byte past the 255th was sent";
    EXPECT_EQ(values(ids), (std::vector<jint>{5, 5}));
    EXPECT_EQ(values(codes), (std::vector<jint>{6, 6}));
}

// Names the bridge cannot convert whole into the system character set (here
// GBK, which lacks U+1F600) are refused, never sent as "": -1 from the
// natives of one name; in the bulk lookup their own code, the other names
// looked up.
TEST_F(TagNatives, NamesThatCannotBeConvertedAreRefused)
{
    ScopedLang lang("zh_CN.gbk");
    const std::u16string outside = u"refusedQ\U0001F600", surrogate = u"refusedS\xD800";
    for (const std::u16string& bad : {outside, surrogate}) {
        sim.received();
        EXPECT_EQ(native<jint>("addTag", kAddSig, pointTag(bad, 2), kNameAndType, jlong(0)), -1);
        EXPECT_EQ(native<jint>("addTagWithNodeName", kAddNodeSig, pointTag(u"jniAdd2", 2), kNameAndType, jlong(0),
                               javaString(bad)),
                  -1);
        EXPECT_EQ(native<jint>("queryTagID", "(Ljava/lang/String;)I", javaString(bad)), -1);
        EXPECT_EQ(sim.received(), std::vector<std::string>{});
    }
    // A name that converts, at 255 bytes in GBK, arrives whole (the centre
    // takes UTF-8).
    const std::u16string wide(127, u'\u4e2d');
    jobjectArray n = names({outside, u"bulkKnown", surrogate, wide + u"x"});
    jintArray ids = ints({5, 5, 5, 5});
    jintArray codes = ints({6, 6, 6, 6});
    sim.received();
    EXPECT_EQ(native<jint>("queryTagIDsByNames", kNamesSig, n, 4, ids, codes), kSomeFailed);
    const std::vector<std::string> sent = sim.received("cmd body");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(hexOf("bulkKnown")), std::string::npos);
    std::string utf8;
    for (int i = 0; i < 127; ++i)
        utf8 += "\xE4\xB8\xAD";
    EXPECT_NE(sent[0].find(hexOf(utf8 + "x")), std::string::npos);
    EXPECT_EQ(sent[0].find(hexOf("refused")), std::string::npos) << "a refused name was sent";
    const std::vector<jint> got = values(codes);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], kNotConvertible);
    EXPECT_NE(got[1], kNotConvertible);
    EXPECT_EQ(got[2], kNotConvertible);
    EXPECT_NE(got[3], kNotConvertible);
}

}  // namespace
