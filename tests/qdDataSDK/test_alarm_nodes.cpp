// queryAlarmSnapshots over two data nodes, one of them down: a partial
// result is 0 with the failed node's code at its positions, and every
// position still gets an object.
#include <string>
#include <vector>

#include "alarm_fixture.h"

namespace {

using namespace qdjni_test;

class AlarmNodes : public ConnectedTest {
protected:
    AlarmNodes() : ConnectedTest({"--dn", "127.0.0.1:0", "--dn", "127.0.0.1:0"}) {}
    void SetUp() override
    {
        // cc1, then the data nodes dn2 and dn3, catalogued as nodes 1 and 2.
        for (const char* dn : {"dn2", "dn3"})
            ASSERT_EQ(sim.control(std::string("datanode cc1 ") + dn + " 127.0.0.1 " + std::to_string(sim.port(dn))).rfind("ok", 0), 0u);
        ConnectedTest::SetUp();
    }
};

TEST_F(AlarmNodes, OneNodeDownGivesAPartialResult)
{
    const jint first = jint((1u << 25) | 1), other = jint((2u << 25) | 1), second = jint((1u << 25) | 2);
    ASSERT_EQ(sim.control("alarm dn2 " + std::to_string(first) + " 100"), "ok");
    ASSERT_EQ(sim.control("alarm dn3 " + std::to_string(other) + " 200"), "ok");
    ASSERT_EQ(sim.control("alarm dn2 " + std::to_string(second) + " 300"), "ok");
    ASSERT_EQ(sim.control("down dn3"), "ok");

    jobjectArray recs = alarmRecords(3);
    jintArray codes = ints({7, 7, 7});
    ASSERT_EQ(native<jint>("queryAlarmSnapshots", "([IIJ[" QDJNI_AREC "[I)I", ints({first, other, second}), 3,
                           jlong(-1), recs, codes),
              0);
    const std::vector<jint> got = ints(codes);
    EXPECT_EQ(got[0], 0);
    EXPECT_NE(got[1], 0);
    EXPECT_NE(got[1], 7);
    EXPECT_EQ(got[2], 0);
    const jint starts[] = {100, 0, 300};
    for (jsize i = 0; i < 3; ++i) {
        jobject r = element(recs, i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(field<jint>(r, "startTimeSec"), starts[i]) << i;
    }
}

}  // namespace
