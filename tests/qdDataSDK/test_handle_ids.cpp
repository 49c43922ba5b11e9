// Handle ids of a registry lowered to three ids (a program of its own: the
// limit holds for the whole process). Ids come round again after the last
// one, so handle-producing natives keep working for as long as the live
// handles fit.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alarm_fixture.h"

namespace {

using namespace qdjni_test;

constexpr jlong kLastId = 3;
constexpr jlong kAll = -1;  // every property bit
// Set before the registry's first use (at its first handle).
const bool kLowered = setenv("QDJNI_TEST_LAST_HANDLE_ID", "3", 1) == 0;

const char kHandleSig[] = "(" QDJNI_LONGW ")I";
const char kSnFillSig[] = "(J[I[" QDJNI_REC ")V";
const char kAllSig[] = "(JJLcom/korvane/qdjni/IntWrapper;" QDJNI_LONGW ")I";
const char kCondExSig[] = "(Ljava/lang/String;Ljava/lang/String;JJ" QDJNI_LONGW ")I";
const char kCondSig[] = "(Ljava/lang/String;Ljava/lang/String;JJ)I";

class HandleIds : public DataTest {
protected:
    // The pull's code; the handle into *h on 0.
    static jint poll(bool alarms, jlong* h)
    {
        jobject w = newObject("com/korvane/qdjni/LongWrapper");
        setField<jlong>(w, "Value", -7);
        const jint rc = native<jint>(alarms ? "getRegisterTagAmHandle" : "getRegisterTagSnHandle", kHandleSig, w);
        *h = field<jlong>(w, "Value");
        if (rc != 0) {
            EXPECT_EQ(*h, -7) << "wrapper written on a failure";
        }
        env()->DeleteLocalRef(w);
        return rc;
    }
    static jint count(jlong h, bool alarms)
    {
        return native<jint>(alarms ? "getRegisterTagAmNum" : "getRegisterTagSnNum", "(J)I", h);
    }
    static void release(jlong h, bool alarms)
    {
        native<void>(alarms ? "freeRegisterTagAmHandle" : "freeRegisterTagSnHandle", "(J)V", h);
    }
};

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

}  // namespace
