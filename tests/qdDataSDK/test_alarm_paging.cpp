// setRequestCacheCapacity: a program of its own, since qdTarnAPI's page size
// cannot be set back.
#include "alarm_fixture.h"

namespace {

using namespace qdjni_test;

// qdTarnAPI's pages of two are filled from the data-node iterator, whose
// own page size is not this setting: the order across the pages is what
// the caller sees.
class AlarmPaging : public DataTest {};

TEST_F(AlarmPaging, RecordsArriveInOrderAcrossSmallPages)
{
    native<void>("setRequestCacheCapacity", "(I)V", 2);
    const jint id = newTag(2);
    ASSERT_EQ(sim().control("alarm " + std::string(kDn) + " " + std::to_string(id) + " 100 5"), "ok");
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    ASSERT_EQ(native<jint>("queryAlarmRecordsEx", "(I" QDJNI_AQUERY "J" QDJNI_LONGW ")I", id, alarmQuery(0, 1000),
                           jlong(-1), w),
              0);
    int end = 0;
    EXPECT_EQ(stepAll(field<jlong>(w, "Value"), &end), (std::vector<jint>{104, 103, 102, 101, 100}));
    EXPECT_EQ(end, 119626);
    EXPECT_EQ(native<jint>("freeIterator", "(J)I", field<jlong>(w, "Value")), 0);
}

}  // namespace
