// Handle ids of a registry lowered to three ids (a program of its own: the
// limit holds for the whole process). Ids come round again after the last
// one, so handle-producing natives keep working for as long as the live
// handles fit; with every id live a poll or a catalogue fetch is refused
// before it takes anything.
#include <cstdlib>
#include <string>
#include <vector>

#include "poll_fixture.h"

namespace {

using namespace qdjni_test;

constexpr jlong kLastId = 3;
constexpr jlong kAll = -1;  // every property bit
// Set before the registry's first use (at its first handle).
const bool kLowered = setenv("QDJNI_TEST_LAST_HANDLE_ID", "3", 1) == 0;

const char kSnFillSig[] = "(J[I[" QDJNI_REC ")V";
const char kAllSig[] = "(JJLcom/korvane/qdjni/IntWrapper;" QDJNI_LONGW ")I";
const char kCondExSig[] = "(Ljava/lang/String;Ljava/lang/String;JJ" QDJNI_LONGW ")I";
const char kCondSig[] = "(Ljava/lang/String;Ljava/lang/String;JJ)I";

class HandleIds : public PollTest {};

// Taking and freeing a handle many times over the three ids: every take
// works, the ids stay within 1..3 and each free makes room again; the
// older form that returns its handle as an int works after the wrap too.
TEST_F(HandleIds, IdsComeRoundAgainAfterTheLast)
{
    ASSERT_TRUE(kLowered);
    std::vector<jlong> seen;
    for (int i = 0; i < 10; ++i) {
        jlong h = 0;
        ASSERT_EQ(poll(false, &h), 0) << i;
        seen.push_back(h);
        release(h, false);
    }
    EXPECT_EQ(seen, (std::vector<jlong>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1}));
    const jint set = native<jint>("queryTagsCond", kCondSig, javaString(u"*"), javaString(u"*"), kAll, kAll);
    EXPECT_EQ(set, 2);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", jlong(set)), 0);
    // The freed id is refused until it is issued again.
    EXPECT_EQ(native<jint>("getItemStep", "(JLcom/korvane/qdjni/QDJniTagProp;)I", jlong(set),
                           newObject("com/korvane/qdjni/QDJniTagProp")),
              119501);
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    EXPECT_EQ(native<jint>("queryTagsCondEx", kCondExSig, javaString(u"*"), javaString(u"*"), kAll, kAll, w), 0);
    EXPECT_EQ(field<jlong>(w, "Value"), 3);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", field<jlong>(w, "Value")), 0);
}

// With every id live a snapshot poll and a catalogue fetch return -1 and
// take nothing: the changes stay queued and come, in order, with the first
// poll after a free; the centre is not asked for the catalogue.
TEST_F(HandleIds, FullRegistryLeavesChangesQueued)
{
    const jint id = newTag(2);
    ASSERT_EQ(native<jint>("registerSnCallback", "(I[I)I", 1, ints({id})), 0);
    ASSERT_EQ(native<jint>("registerAmCallback", "()I"), 0);
    ASSERT_EQ(sim().control("snnotice " + std::string(kDn) + " " + std::to_string(id) + " 5"), "ok");
    // An alarm pushed after the changes: once it is in, so are they.
    ASSERT_EQ(sim().control("amnotice " + std::string(kDn) + " " + std::to_string(id) + " 1"), "ok");
    const jlong alarm = awaitBatch(true);
    ASSERT_NE(alarm, 0);
    release(alarm, true);

    // Every id live: three (empty) alarm batches.
    std::vector<jlong> held(kLastId);
    for (jlong& h : held)
        ASSERT_EQ(poll(true, &h), 0);
    for (int i = 0; i < 3; ++i) {
        jlong h = 0;
        EXPECT_EQ(poll(false, &h), -1) << i;
    }
    sim().received();
    jobject n = newObject("com/korvane/qdjni/IntWrapper");
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    EXPECT_EQ(native<jint>("queryAllTagsProps", kAllSig, jlong(0x7f), kAll, n, w), -1);
    EXPECT_EQ(sim().received(), std::vector<std::string>{}) << "catalogue asked for";

    release(held[1], true);
    jlong h = 0;
    ASSERT_EQ(poll(false, &h), 0);
    EXPECT_EQ(h, held[1]);
    ASSERT_EQ(count(h, false), 5);
    jintArray ids = env()->NewIntArray(5);
    jobjectArray recs = records(std::vector<jobject>(5, nullptr));
    native<void>("getRegisterTagSn", kSnFillSig, h, ids, recs);
    for (jint i = 0; i < 5; ++i) {
        jobject r = element(recs, i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(field<jint>(r, "nSec"), i + 1) << i;
        EXPECT_EQ(field<jint>(r, "nInt32"), i + 1) << i;
    }
    release(h, false);
    for (jlong k : {held[0], held[2]})
        release(k, true);
    EXPECT_EQ(native<jint>("unregisterSnCallback", "(I[I)I", 1, ints({id})), 0);
}

}  // namespace
