// Polled subscriptions against qdsim's pushed notices: batches taken out of
// qdTarnAPI's caches, counted, filled and freed; and the REST registrations
// and forwarding settings as the data node receives them. A program of its
// own: registrations last as long as the process.
#include <string>
#include <vector>

#include "poll_fixture.h"

namespace {

using namespace qdjni_test;

constexpr jint kBadCount = 119579;
constexpr int kMaxBatch = 65535;
const char kSnFillSig[] = "(J[I[" QDJNI_REC ")V";
const char kAmFillSig[] = "(J[" QDJNI_AREC ")V";
#define QDJNI_PAIR "Lcom/korvane/qdjni/TagInfoWithField;"

class Polling : public PollTest {
protected:
    static jint registerSn(jint id) { return native<jint>("registerSnCallback", "(I[I)I", 1, ints({id})); }
};

// Handles of nothing: a batch of count 0 that fills nothing and frees; 0
// and released handles are ignored by every native.
TEST_F(Polling, EmptyCachesAndHandlesOfNothing)
{
    for (bool alarms : {false, true}) {
        const jlong h = take(alarms);
        ASSERT_NE(h, 0) << alarms;
        EXPECT_EQ(count(h, alarms), 0);
        jobject keep = alarms ? alarmRecord() : record(5);
        jobjectArray recs = alarms ? alarmRecords(1) : records({keep});
        jintArray ids = ints({7});
        if (alarms) {
            env()->SetObjectArrayElement(recs, 0, keep);
            native<void>("getRegisterTagAm", kAmFillSig, h, recs);
        } else {
            native<void>("getRegisterTagSn", kSnFillSig, h, ids, recs);
        }
        EXPECT_TRUE(same(element(recs, 0), keep));
        EXPECT_EQ(ints(ids), std::vector<jint>{7});
        release(h, alarms);
        release(h, alarms);  // a second free does nothing
        EXPECT_EQ(count(h, alarms), 0);
        EXPECT_EQ(count(0, alarms), 0);
        release(0, alarms);
    }
    // Registration: qdTarnAPI's count check, and the caller's array limit.
    EXPECT_EQ(native<jint>("registerSnCallback", "(I[I)I", 0, ints(std::vector<jint>{})), kBadCount);
    EXPECT_EQ(native<jint>("registerSnCallback", "(I[I)I", 2, ints({newTag(2)})), -1);
    EXPECT_EQ(native<jint>("unregisterSnCallback", "(I[I)I", 2, ints({newTag(2)})), -1);
}

// 70,000 changes come as 65,535 then 4,465, oldest first; a fill into
// arrays shorter than the batch writes nothing and a second fill works.
TEST_F(Polling, LargeQueuesComeInBatchesOldestFirst)
{
    const jint id = newTag(2);
    ASSERT_EQ(registerSn(id), 0);
    ASSERT_EQ(native<jint>("registerAmCallback", "()I"), 0);
    ASSERT_EQ(sim().control("snnotice " + std::string(kDn) + " " + std::to_string(id) + " 70000"), "ok");
    // An alarm pushed after the changes: once it is in, so are they.
    ASSERT_EQ(sim().control("amnotice " + std::string(kDn) + " " + std::to_string(id) + " 1"), "ok");
    release(awaitBatch(true), true);

    jint next = 1;
    for (jint expected : {kMaxBatch, 70000 - kMaxBatch}) {
        const jlong h = take(false);
        ASSERT_EQ(count(h, false), expected);
        jintArray ids = env()->NewIntArray(expected);
        jobjectArray recs = records(std::vector<jobject>(size_t(expected) - 1, nullptr));
        native<void>("getRegisterTagSn", kSnFillSig, h, ids, recs);
        EXPECT_EQ(element(recs, 0), nullptr);  // too short: nothing written
        env()->DeleteLocalRef(recs);
        recs = records(std::vector<jobject>(size_t(expected), nullptr));
        jintArray shortIds = env()->NewIntArray(expected - 1);
        native<void>("getRegisterTagSn", kSnFillSig, h, shortIds, recs);
        EXPECT_EQ(element(recs, 0), nullptr);  // ids too short: no record either
        env()->DeleteLocalRef(shortIds);
        native<void>("getRegisterTagSn", kSnFillSig, h, ids, recs);
        const std::vector<jint> got = ints(ids);
        for (jint i = 0; i < expected; ++i, ++next) {
            jobject r = element(recs, i);
            ASSERT_NE(r, nullptr) << i;
            ASSERT_EQ(field<jint>(r, "nSec"), next) << i;
            ASSERT_EQ(field<jint>(r, "nInt32"), next) << i;
            ASSERT_EQ(got[size_t(i)], id) << i;
            env()->DeleteLocalRef(r);
        }
        release(h, false);
        env()->DeleteLocalRef(recs);
        env()->DeleteLocalRef(ids);
    }
    EXPECT_EQ(count(take(false), false), 0);
    EXPECT_EQ(native<jint>("unregisterSnCallback", "(I[I)I", 1, ints({id})), 0);
}

// A string change: type 6 and its text; the free releases its buffer (the
// leak check of the sanitizer build).
TEST_F(Polling, StringChangeArrivesAndIsReleased)
{
    const jint id = newTag(6);
    ASSERT_EQ(registerSn(id), 0);
    ASSERT_EQ(sim().control("snnotice " + std::string(kDn) + " " + std::to_string(id) + " text hello"), "ok");
    const jlong h = awaitBatch(false);
    ASSERT_EQ(count(h, false), 1);
    jintArray ids = ints(std::vector<jint>{0});
    jobjectArray recs = records({nullptr});
    native<void>("getRegisterTagSn", kSnFillSig, h, ids, recs);
    jobject r = element(recs, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(field<jbyte>(r, "nTagType"), 6);
    EXPECT_EQ(text(r), "hello");
    EXPECT_EQ(ints(ids), std::vector<jint>{id});
    release(h, false);
    release(h, false);
    EXPECT_EQ(native<jint>("unregisterSnCallback", "(I[I)I", 1, ints({id})), 0);
}

TEST_F(Polling, AlarmBatchFillsEveryWrittenField)
{
    const jint id = newTag(2);
    ASSERT_EQ(native<jint>("registerAmCallback", "()I"), 0);
    ASSERT_EQ(sim().control("amnotice " + std::string(kDn) + " " + std::to_string(id) + " 2"), "ok");
    std::vector<jobject> got;
    while (got.size() < 2) {
        const jlong h = awaitBatch(true);
        ASSERT_NE(h, 0);
        const jint n = count(h, true);
        jobjectArray recs = alarmRecords(n);
        native<void>("getRegisterTagAm", kAmFillSig, h, recs);
        for (jint i = 0; i < n; ++i)
            got.push_back(element(recs, i));
        release(h, true);
    }
    ASSERT_EQ(got.size(), 2u);
    for (jint i = 1; i <= 2; ++i) {
        jobject r = got[size_t(i - 1)];
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(field<jint>(r, "nAlarmTagID"), id);
        EXPECT_EQ(field<jint>(r, "startTimeSec"), i);
        EXPECT_EQ(field<jshort>(r, "startTimeMSec"), 1);
        EXPECT_EQ(field<jint>(r, "endTimeSec"), 10000 + i);
        EXPECT_EQ(field<jshort>(r, "endTimeMSec"), 2);
        EXPECT_EQ(field<jint>(r, "ackTimeSec"), 20000 + i);
        EXPECT_EQ(field<jshort>(r, "ackTimeMSec"), 3);
        EXPECT_EQ(field<jint>(r, "commentTimeSec"), 30000 + i);
        EXPECT_EQ(field<jshort>(r, "commentTimeMSec"), 4);
        EXPECT_EQ(field<jint>(r, "nextItemHandle"), 0);
        EXPECT_EQ(field<jbyte>(r, "nAcked"), 1);
        EXPECT_EQ(field<jbyte>(r, "nRestored"), 0);
        EXPECT_EQ(field<jbyte>(r, "nCommented"), 1);
        EXPECT_EQ(field<jbyte>(r, "nPriority"), 3);
        EXPECT_EQ(field<jbyte>(r, "nAckType"), 1);  // automatic, as qdTarnAPI reads the node's 2
        EXPECT_EQ(field<jbyte>(r, "nAlarmType"), 4);
        EXPECT_EQ(text(r, "strSrcValue"), std::to_string(i));
        EXPECT_EQ(text(r, "strTest"), "HI_0");
        EXPECT_EQ(text(r, "strComment"), "c" + std::to_string(i));
        EXPECT_EQ(text(r, "strAcker"), "acker");
        EXPECT_EQ(text(r, "strCommentor"), "commentor");
    }
}

jobject pair(jint tag, jint fieldId)
{
    jobject p = newObject("com/korvane/qdjni/TagInfoWithField");
    setField<jint>(p, "m_nTagID", tag);
    setField<jint>(p, "m_nFieldID", fieldId);
    return p;
}

jobjectArray pairs(const std::vector<jobject>& v)
{
    jclass c = findClass("com/korvane/qdjni/TagInfoWithField");
    jobjectArray a = env()->NewObjectArray(jsize(v.size()), c, nullptr);
    for (size_t i = 0; i < v.size(); ++i)
        env()->SetObjectArrayElement(a, jsize(i), v[i]);
    noException("pairs");
    env()->DeleteLocalRef(c);
    return a;
}

// Bytes of a hex text.
std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string le32(uint32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

constexpr int kDnRegisterRest = 246;
constexpr int kDnUnregisterRest = 247;
constexpr int kDnForwarding = 248;
const char kPairsSig[] = "(I[" QDJNI_PAIR ")I";

// Pairs go as full 32-bit values (i32 count, then tag and field of each);
// unregistering one sends exactly that pair; a short array or a null
// element sends nothing.
TEST_F(Polling, RestPairsReachTheDataNode)
{
    const jint a = newTag(2), b = newTag(2);
    dnReceived();
    ASSERT_EQ(native<jint>("register_rest", kPairsSig, 2, pairs({pair(a, 300), pair(b, 0x12345678)})), 0);
    std::vector<std::string> sent = dnReceived(kDnRegisterRest, "body");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(unhex(sent[0]), le32(2) + le32(uint32_t(a)) + le32(300) + le32(uint32_t(b)) + le32(0x12345678));
    ASSERT_EQ(native<jint>("unregister_rest", kPairsSig, 1, pairs({pair(b, 0x12345678)})), 0);
    sent = dnReceived(kDnUnregisterRest, "body");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(unhex(sent[0]), le32(1) + le32(uint32_t(b)) + le32(0x12345678));

    EXPECT_EQ(native<jint>("register_rest", kPairsSig, 2, pairs({pair(a, 1)})), -1);
    EXPECT_EQ(native<jint>("register_rest", kPairsSig, 2, pairs({pair(a, 1), nullptr})), -1);
    EXPECT_EQ(native<jint>("unregister_rest", kPairsSig, -1, pairs({})), -1);
    EXPECT_TRUE(dnReceived().empty());
}

// The forwarding settings: a cleared record with the given members only;
// a null field is empty, a long one cut to 63 bytes.
TEST_F(Polling, RedisInfoSendsTheClearedRecord)
{
    struct Case {
        std::u16string port, host;
    };
    for (const Case& c : {Case{u"6379", u""}, Case{u"", std::u16string(100, u'h')}}) {
        jobject info = newObject("com/korvane/qdjni/RedisInfo");
        if (!c.port.empty())
            setObjectField(info, "m_port", "Ljava/lang/String;", javaString(c.port));
        if (!c.host.empty())
            setObjectField(info, "m_hostip", "Ljava/lang/String;", javaString(c.host));
        dnReceived();
        ASSERT_EQ(native<jint>("sendRedisInfo", "(Lcom/korvane/qdjni/RedisInfo;)I", info), 0);
        const std::vector<std::string> sent = dnReceived(kDnForwarding, "body");
        ASSERT_EQ(sent.size(), 1u);
        // On the wire: the first fifteen 64-byte members, in record order.
        std::string want(15 * 64, '\0');
        want.replace(64, std::min<size_t>(c.host.size(), 63), std::min<size_t>(c.host.size(), 63), 'h');
        want.replace(128, c.port.size(), std::string(c.port.begin(), c.port.end()));
        const std::string got = unhex(sent[0]);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(native<jint>("sendRedisInfo", "(Lcom/korvane/qdjni/RedisInfo;)I", jobject(nullptr)), -1);
}

}  // namespace
