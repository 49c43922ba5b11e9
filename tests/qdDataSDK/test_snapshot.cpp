// Snapshot natives and modifyRecord against qdsim: the rules that copy a
// record between Java and qdTarnAPI, the batch results, and the caller's
// limits.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TarnAPI.h"
#include "data_fixture.h"
#include "qdTarnAPI/scoped_env.h"

namespace {

using namespace qdjni_test;

constexpr jint kTooLong = 119547;
constexpr jint kNotConvertible = 110312;
constexpr jint kZeroId = 119512;
constexpr jint kCount = 119545;
constexpr jint kSavePartial = 119609;
constexpr jint kDnTagNotFound = 117001;
constexpr int kDnSave = 2;
constexpr int kDnModify = 10;
const char kOneSig[] = "(IB" QDJNI_REC ")I";
const char kBatchSig[] = "([II[" QDJNI_REC "[I)I";

enum Type { INT8, INT16, INT32, FLOAT32, FLOAT64, DIGITAL, STRING, BLOB };

class SnapshotNatives : public DataTest {
protected:
    static jint save(jint id, jobject rec, jbyte type = 0) { return native<jint>("saveSnapShot", kOneSig, id, type, rec); }
    static jint query(jint id, jobject rec, jbyte type = 0)
    {
        return native<jint>("querySnapShot", kOneSig, id, type, rec);
    }
    // querySnapShot into a new object until it answers 0 (a queued save
    // arrives later); null when the deadline passes.
    static jobject awaitValue(jint id)
    {
        jobject r = newObject(kRecordClass);
        for (int i = 0; i < 200; ++i) {
            if (query(id, r) == 0)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "no value of tag " << id;
        return nullptr;
    }
    // The code pt3_query_tag_type gives an id (what the natives pass on).
    static jint lookupCode(jint id)
    {
        QD3_TAG_TYPE t;
        return pt3_query_tag_type(uint32(id), &t);
    }
};

// One record saved with saveSnapShot and read back with querySnapShot: the
// slot of the tag's own type, whatever "nTagType" says, in both directions.
TEST_F(SnapshotNatives, RecordRulesRoundTripThroughTheServer)
{
    const std::string text999(999, 's');
    const std::string blob1000 = [] {
        std::string b(1000, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = char(i * 7);
        return b;
    }();
    struct Case {
        const char* what;
        Type type;
        std::function<void(jobject)> set;
        jint rc;                               // of the save
        std::function<void(jobject)> check;    // of the record read back
    };
    const std::vector<Case> cases = {
        {"int8", INT8, [](jobject r) { setField<jbyte>(r, "nInt8", -5); }, 0,
         [](jobject r) { EXPECT_EQ(field<jbyte>(r, "nInt8"), -5); }},
        {"int16", INT16, [](jobject r) { setField<jshort>(r, "nInt16", -30000); }, 0,
         [](jobject r) { EXPECT_EQ(field<jshort>(r, "nInt16"), -30000); }},
        {"int32, quality 65535 read as 65535", INT32,
         [](jobject r) {
             setField<jint>(r, "nInt32", -70000);
             setField<jint>(r, "nQuality", 65535);
         },
         0,
         [](jobject r) {
             EXPECT_EQ(field<jint>(r, "nInt32"), -70000);
             EXPECT_EQ(field<jint>(r, "nQuality"), 65535);
         }},
        {"quality 65536 stored as 0", INT32, [](jobject r) { setField<jint>(r, "nQuality", 65536); }, 0,
         [](jobject r) { EXPECT_EQ(field<jint>(r, "nQuality"), 0); }},
        {"float32 with nTagType 0 passed", FLOAT32, [](jobject r) { setField<jfloat>(r, "fFloat32", 1.5f); }, 0,
         [](jobject r) {
             EXPECT_EQ(field<jfloat>(r, "fFloat32"), 1.5f);
             EXPECT_EQ(field<jbyte>(r, "nTagType"), 3);
         }},
        {"float64", FLOAT64, [](jobject r) { setField<jdouble>(r, "fFloat64", -2.25e300); }, 0,
         [](jobject r) { EXPECT_EQ(field<jdouble>(r, "fFloat64"), -2.25e300); }},
        {"digital", DIGITAL, [](jobject r) { setField<jbyte>(r, "nDigital", 3); }, 0,
         [](jobject r) {
             EXPECT_EQ(field<jbyte>(r, "nDigital"), 3);
             EXPECT_EQ(field<jbyte>(r, "nTagType"), 5);
         }},
        // The server refuses a value of length 0: "" goes with its NUL.
        {"empty string", STRING, [](jobject r) { setText(r, ""); }, 0,
         [](jobject r) {
             bool null = true;
             EXPECT_EQ(text(r, &null), "");
             EXPECT_FALSE(null);
         }},
        {"null string as empty", STRING, [](jobject) {}, 0, [](jobject r) { EXPECT_EQ(text(r), ""); }},
        {"string of 999 bytes", STRING, [&](jobject r) { setText(r, text999); }, 0,
         [&](jobject r) { EXPECT_EQ(text(r), text999); }},
        {"blob of 1000 bytes", BLOB, [&](jobject r) { setBlob(r, blob1000); }, 0,
         [&](jobject r) { EXPECT_EQ(blob(r), blob1000); }},
        {"string of 1000 bytes refused", STRING, [](jobject r) { setText(r, std::string(1000, 'x')); }, kTooLong,
         nullptr},
        {"blob of 1001 bytes refused", BLOB, [](jobject r) { setBlob(r, std::string(1001, 'x')); }, kTooLong,
         nullptr},
        // 65,537 would wrap to a 16-bit length of 1.
        {"blob of 65,537 bytes refused", BLOB, [](jobject r) { setBlob(r, std::string(65537, 'x')); }, kTooLong,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame;
        const jint id = newTag(c.type);
        jobject in = record(1700000000, 250, 192);
        setField<jbyte>(in, "nTagType", jbyte(7 - c.type));  // neither it nor the argument counts
        c.set(in);
        dnReceived();
        EXPECT_EQ(save(id, in, jbyte(7 - c.type)), c.rc);
        jobject out = newObject(kRecordClass);
        if (c.rc != 0) {
            EXPECT_EQ(dnReceived(kDnSave), std::vector<std::string>{}) << "sent";
            EXPECT_NE(query(id, out), 0) << "stored";
            continue;
        }
        ASSERT_EQ(query(id, out), 0);
        EXPECT_EQ(field<jint>(out, "nSec"), 1700000000);
        EXPECT_EQ(field<jshort>(out, "nMsec"), 250);
        EXPECT_EQ(field<jbyte>(out, "nTagType"), c.type);
        c.check(out);
    }
}

// Texts under each system character set: one the bridge cannot convert
// whole is refused (-1 from the one-value natives, its own code in a batch,
// the rest of the batch saved) and nothing is stored for it; one that
// converts is stored as exactly its bytes in the set and reads back as the
// same Java string.
TEST_F(SnapshotNatives, TextsThatCannotBeConvertedAreRefused)
{
    struct Want {
        jint code;          // 0: stored; else the record's code
        std::string bytes;  // stored, in the system set
    };
    const Want refused{kNotConvertible, ""}, tooLong{kTooLong, ""};
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const std::u16string cjk333(333, u'\u4e2d'), cjk499x = std::u16string(499, u'\u4e2d') + u"x",
                         cjk500(500, u'\u4e2d');
    const char* const langs[] = {"en_US.UTF-8", "zh_CN.GB18030", "zh_CN.gbk"};
    struct Case {
        const char* what;
        std::u16string java;
        Want want[3];  // by langs
    };
    const std::vector<Case> cases = {
        {"embedded NUL", std::u16string(u"ab\0cd", 5), {refused, refused, refused}},
        {"lone high surrogate", u"ab\xD800" u"cd", {refused, refused, refused}},
        {"lone low surrogate", u"\xDC00", {refused, refused, refused}},
        {"U+1F600", u"\U0001F600x", {{0, "\xF0\x9F\x98\x80x"}, {0, "\x94\x39\xFC\x36x"}, refused}},
        {"U+00FF", u"a\u00FFb", {{0, "a\xC3\xBF" "b"}, {0, "a\x81\x30\x8B\x37" "b"}, refused}},
        {"CJK", u"a\u4e2d", {{0, "a\xE4\xB8\xAD"}, {0, "a\xD6\xD0"}, {0, "a\xD6\xD0"}}},
        {"999 bytes in UTF-8", cjk333,
         {{0, repeat("\xE4\xB8\xAD", 333)}, {0, repeat("\xD6\xD0", 333)}, {0, repeat("\xD6\xD0", 333)}}},
        {"999 bytes in GB18030 and GBK", cjk499x,
         {tooLong, {0, repeat("\xD6\xD0", 499) + "x"}, {0, repeat("\xD6\xD0", 499) + "x"}}},
        {"1000 bytes in GB18030 and GBK", cjk500, {tooLong, tooLong, tooLong}},
    };
    const char disorderSig[] = "(II[" QDJNI_REC ")I";
    for (size_t l = 0; l < 3; ++l) {
        ScopedLang lang(langs[l]);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(langs[l]) + ": " + c.what);
            Frame frame;
            const Want& want = c.want[l];
            const jint one = newTag(STRING), batch = newTag(STRING), other = newTag(INT32);
            jobject in = record(1700000000, 0, 192);
            setObjectField(in, "strValue", "Ljava/lang/String;", javaString(c.java));
            jobject ri = record(1700000000, 0, 192);
            setField<jint>(ri, "nInt32", 42);
            dnReceived();

            const jint oneCode = want.code == kNotConvertible ? -1 : want.code;
            EXPECT_EQ(save(one, in), oneCode);
            jintArray codes = ints({7, 7});
            EXPECT_EQ(native<jint>("saveSnapshots", kBatchSig, ints({other, batch}), 2, records({ri, in}), codes),
                      want.code == 0 ? 0 : kSavePartial);
            EXPECT_EQ(ints(codes), (std::vector<jint>{0, want.code}));
            jobject got = newObject(kRecordClass);
            ASSERT_EQ(query(other, got), 0);
            EXPECT_EQ(field<jint>(got, "nInt32"), 42);
            if (want.code != 0) {
                EXPECT_EQ(dnReceived(kDnSave, "size").size(), 1u) << "only the other record is sent";
                EXPECT_NE(query(one, newObject(kRecordClass)), 0) << "stored";
                EXPECT_NE(query(batch, newObject(kRecordClass)), 0) << "stored";
                EXPECT_EQ(native<jint>("modifyRecord", kOneSig, one, jbyte(STRING), in), oneCode);
                EXPECT_EQ(dnReceived(kDnModify), std::vector<std::string>{}) << "sent";
                jobject good = record(1700000001, 0, 192);
                setText(good, "ok");
                EXPECT_EQ(native<jint>("saveDisorderSnapshots", disorderSig, 2, one, records({in, good})),
                          kSavePartial);
                QD3TimeRegion all{{1700000000, 0}, {1700000100, 0}, true, true};
                int32 n = 0;
                ASSERT_EQ(ar3_query_raw_records_number(uint32(one), &all, &n), 0);
                EXPECT_EQ(n, 1);
                continue;
            }
            for (jint id : {one, batch}) {
                // The bytes the node holds, in the system set.
                char buf[1000] = {};
                QD3Record raw{};
                raw.nTagType = QD3_TAG_TYPE_STRING;
                raw.value.strBlob.pBuf = buf;
                raw.value.strBlob.nLenBuf = sizeof buf;
                ASSERT_EQ(sn3_query_snapshot(uint32(id), &raw), 0);
                EXPECT_EQ(std::string(buf, strnlen(buf, sizeof buf)), want.bytes);
                ASSERT_EQ(query(id, got), 0);
                EXPECT_EQ(utf16(static_cast<jstring>(objectField(got, "strValue", "Ljava/lang/String;"))), c.java);
            }
        }
    }
}

// The client library refuses to save such a value; the server may hold it.
TEST_F(SnapshotNatives, AStringReadsBackUpToItsFirstNul)
{
    const jint id = newTag(STRING);
    put(id, 1700000000, 0, 192, std::string("ab\0cd", 5));
    jobject out = newObject(kRecordClass);
    ASSERT_EQ(query(id, out), 0);
    EXPECT_EQ(text(out), "ab");
}

TEST_F(SnapshotNatives, APassedObjectKeepsTheOtherSlotsAndAFailedLookupTouchesNothing)
{
    const jint id = newTag(FLOAT64);
    jobject in = record(1700000000, 0, 192);
    setField<jdouble>(in, "fFloat64", 6.5);
    ASSERT_EQ(save(id, in), 0);

    jobject out = record(1, 2, 3);
    setField<jint>(out, "nInt32", 77);
    setText(out, "keep");
    setBlob(out, "\x01\x02");
    ASSERT_EQ(query(id, out), 0);
    EXPECT_EQ(field<jdouble>(out, "fFloat64"), 6.5);
    EXPECT_EQ(field<jint>(out, "nInt32"), 77);
    EXPECT_EQ(text(out), "keep");
    EXPECT_EQ(blob(out), "\x01\x02");

    const jint unknown = unknownTag();
    const jint code = lookupCode(unknown);
    ASSERT_NE(code, 0);
    jobject kept = record(5, 6, 7);
    EXPECT_EQ(query(unknown, kept), code);
    EXPECT_EQ(field<jint>(kept, "nSec"), 5);
    EXPECT_EQ(field<jint>(kept, "nQuality"), 7);
    EXPECT_EQ(save(unknown, kept), code);
}

TEST_F(SnapshotNatives, QuerySnapShotsGivesEveryPositionANewObject)
{
    const jint a = newTag(INT32), b = newTag(STRING);
    jobject ra = record(1700000000, 0, 192);
    setField<jint>(ra, "nInt32", 41);
    jobject rb = record(1700000001, 0, 192);
    setText(rb, "bee");
    ASSERT_EQ(save(a, ra), 0);
    ASSERT_EQ(save(b, rb), 0);

    const char sig[] = "([II[" QDJNI_REC "[I)I";
    jobject old = record(9, 9, 9);
    jobjectArray recs = records({old, old, old});
    jintArray codes = ints({5, 5, 5});
    const jint rc = native<jint>("querySnapShots", sig, ints({a, unknownTag(), b}), 3, recs, codes);
    EXPECT_EQ(rc, 119610);
    EXPECT_EQ(ints(codes), (std::vector<jint>{0, kZeroId, 0}));
    for (jsize i = 0; i < 3; ++i)
        EXPECT_FALSE(same(element(recs, i), old)) << i;
    EXPECT_EQ(field<jint>(element(recs, 0), "nInt32"), 41);
    EXPECT_EQ(text(element(recs, 2)), "bee");
    EXPECT_EQ(field<jint>(old, "nSec"), 9) << "the kept reference changed";

    // No tags: the library's count code, nothing written.
    recs = records({old});
    codes = ints({5});
    EXPECT_EQ(native<jint>("querySnapShots", sig, ints({a}), 0, recs, codes), kCount);
    EXPECT_EQ(ints(codes), std::vector<jint>{5});
    EXPECT_TRUE(same(element(recs, 0), old));
}

// Java passes an array of a subclass of QDJniRecord for a QDJniRecord[]
// parameter; it cannot hold the new objects the readers store. Refused
// before any request, with nothing written and no exception raised.
TEST_F(SnapshotNatives, ReadersRefuseAnArrayOfASubclass)
{
    const jint a = newTag(INT32);
    jobject r = record(1700000000);
    ASSERT_EQ(save(a, r), 0);
    jclass sub = findClass("qdtest/SubRecord");
    ASSERT_NE(sub, nullptr);
    jobject mine = env()->AllocObject(sub);
    jobjectArray recs = env()->NewObjectArray(1, sub, mine);
    ASSERT_TRUE(noException("NewObjectArray"));
    setField<jint>(mine, "nSec", 1700000000);
    jintArray codes = ints({5});
    dnReceived();
    EXPECT_EQ(native<jint>("querySnapShots", "([II[" QDJNI_REC "[I)I", ints({a}), 1, recs, codes), -1);
    EXPECT_EQ(native<jint>("queryRawRecords", "(IB" QDJNI_TIME QDJNI_TIME "I[" QDJNI_REC ")I", a, jbyte(0),
                           time(1600000000), time(1800000000), 1, recs),
              -1);
    EXPECT_EQ(native<jint>("queryInterpRecords", "(IBI[" QDJNI_REC "[I)I", a, jbyte(0), 1, recs, codes), -1);
    EXPECT_EQ(ints(codes), std::vector<jint>{5});
    EXPECT_TRUE(same(element(recs, 0), mine));
    EXPECT_TRUE(dnReceived().empty());
}

// The three batch saves share one procedure; each is driven through the
// same cases.
TEST_F(SnapshotNatives, BatchSavesRefuseOnlyWhatTheyMust)
{
    struct Native {
        const char* name;
        const char* sig;
        bool countFirst;  // saveTagsDisorderSnapshots takes the count first
    };
    const Native natives[] = {
        {"saveSnapshots", kBatchSig, false},
        {"saveSnapshotsNowait", kBatchSig, false},
        {"saveTagsDisorderSnapshots", "(I[I[" QDJNI_REC "[I)I", true},
    };
    const auto call = [](const Native& n, jintArray ids, jint count, jobjectArray recs, jintArray codes) {
        return n.countFirst ? native<jint>(n.name, n.sig, count, ids, recs, codes)
                            : native<jint>(n.name, n.sig, ids, count, recs, codes);
    };
    for (const Native& n : natives) {
        SCOPED_TRACE(n.name);
        Frame frame;
        const jint s = newTag(STRING), l = newTag(STRING), i = newTag(INT32);
        jobject rs = record(1700000000, 0, 192);
        setText(rs, "queued text");
        jobject rl = record(1700000000, 0, 192);
        setText(rl, std::string(1000, 'x'));
        jobject ri = record(1700000000, 0, 192);
        setField<jint>(ri, "nInt32", 42);
        dnReceived();

        // An unknown id anywhere: its lookup's code, nothing saved.
        jintArray codes = ints({7, 7, 7});
        EXPECT_EQ(call(n, ints({s, i, unknownTag()}), 3, records({rs, ri, rs}), codes), lookupCode(unknownTag()));
        EXPECT_EQ(ints(codes), (std::vector<jint>{7, 7, 7}));
        // The caller's limits: -1 before anything is sent.
        EXPECT_EQ(call(n, ints({s, i}), 3, records({rs, ri, rs}), ints({0, 0, 0})), -1);
        EXPECT_EQ(call(n, ints({s, i, s}), 3, records({rs, ri}), ints({0, 0, 0})), -1);
        EXPECT_EQ(call(n, ints({s, i, s}), 3, records({rs, ri, rs}), ints({0, 0})), -1);
        EXPECT_EQ(call(n, ints({s, i}), -1, records({rs, ri}), ints({0, 0})), -1);
        EXPECT_EQ(call(n, ints({s, i}), 2, records({rs, nullptr}), codes), -1);
        EXPECT_EQ(call(n, ints({newTag(BLOB)}), 1, records({record(1700000000)}), codes), -1) << "null byteValue";
        EXPECT_EQ(ints(codes), (std::vector<jint>{7, 7, 7}));
        // A value too long for every slot: no request at all.
        EXPECT_EQ(call(n, ints({l}), 1, records({rl}), codes), kTooLong);
        EXPECT_EQ(ints(codes)[0], kTooLong);
        EXPECT_EQ(dnReceived(), std::vector<std::string>{}) << "sent";

        // One value too long among three: the others are saved.
        EXPECT_EQ(call(n, ints({s, l, i}), 3, records({rs, rl, ri}), codes), kSavePartial);
        EXPECT_EQ(ints(codes), (std::vector<jint>{0, kTooLong, 0}));
        jobject got = awaitValue(s);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(text(got), "queued text");
        got = awaitValue(i);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(field<jint>(got, "nInt32"), 42);
        EXPECT_NE(query(l, newObject(kRecordClass)), 0);
    }
}

TEST_F(SnapshotNatives, SaveDisorderSnapshotsOfOneTag)
{
    const char sig[] = "(II[" QDJNI_REC ")I";
    const jint id = newTag(STRING);
    std::vector<jobject> recs;
    for (jint sec : {1700000030, 1700000010, 1700000020}) {
        recs.push_back(record(sec, 0, 192));
        setText(recs.back(), "v" + std::to_string(sec));
    }
    EXPECT_EQ(native<jint>("saveDisorderSnapshots", sig, 3, id, records(recs)), 0);
    QD3TimeRegion all{{1700000000, 0}, {1700000100, 0}, true, true};
    int32 n = 0;
    ASSERT_EQ(ar3_query_raw_records_number(uint32(id), &all, &n), 0);
    EXPECT_EQ(n, 3);

    // One too long: the other saved, the slots disagree.
    jobject longer = record(1700000040, 0, 192);
    setText(longer, std::string(1000, 'x'));
    EXPECT_EQ(native<jint>("saveDisorderSnapshots", sig, 2, id, records({longer, record(1700000050, 0, 192)})),
              kSavePartial);
    ASSERT_EQ(ar3_query_raw_records_number(uint32(id), &all, &n), 0);
    EXPECT_EQ(n, 4);
    // An unknown tag: the lookup's code; a short array: -1.
    EXPECT_EQ(native<jint>("saveDisorderSnapshots", sig, 1, unknownTag(), records(recs)), lookupCode(unknownTag()));
    EXPECT_EQ(native<jint>("saveDisorderSnapshots", sig, 4, id, records(recs)), -1);
}

// modifyRecord reads the slot of the type it is given, looks nothing up,
// and passes that type on: one that is not the tag's is refused.
TEST_F(SnapshotNatives, ModifyRecordTakesTheTypePassed)
{
    const jint id = newTag(INT32);
    jobject r = record(1700000000, 0, 192);
    setField<jint>(r, "nInt32", 1);
    ASSERT_EQ(save(id, r), 0);
    setField<jint>(r, "nInt32", 2);
    setField<jdouble>(r, "fFloat64", 3.0);
    const auto modify = [&](jint tag, jbyte type, jobject rec) {
        return native<jint>("modifyRecord", kOneSig, tag, type, rec);
    };
    jobject out = newObject(kRecordClass);
    // As FLOAT64: not the tag's type, so nothing is stored (its INT32 slot
    // would go out as 0).
    EXPECT_EQ(modify(id, jbyte(FLOAT64), r), 119548);
    ASSERT_EQ(query(id, out), 0);
    EXPECT_EQ(field<jint>(out, "nInt32"), 1);
    EXPECT_EQ(modify(id, jbyte(INT32), r), 0);
    ASSERT_EQ(query(id, out), 0);
    EXPECT_EQ(field<jint>(out, "nInt32"), 2);
    // The data node, not a lookup, answers an unknown tag.
    EXPECT_EQ(modify(unknownTag(), jbyte(INT32), r), kDnTagNotFound);
    dnReceived();
    // A value too long for a record, or no record: no request.
    jobject longer = record(1700000000, 0, 192);
    setText(longer, std::string(1000, 'x'));
    EXPECT_EQ(modify(id, jbyte(STRING), longer), kTooLong);
    EXPECT_EQ(modify(id, jbyte(INT32), nullptr), -1);
    EXPECT_EQ(dnReceived(kDnModify), std::vector<std::string>{});
}

}  // namespace
