// setRequestTimeout: a program of its own, since qdTarnAPI's settings stay
// for the rest of the process.
#include <string>
#include <vector>

#include "jni_harness.h"

namespace {

using namespace qdjni_test;

constexpr jint kTimedOut = 110350;

class RequestTimeout : public JniTest {
protected:
    QdsimCentre sim;
};

TEST_F(RequestTimeout, BelowOneKeepsTheTimeoutInForce)
{
    // The version watch's read first: delayed with the test's requests, it
    // would run beside them on its own thread.
    connectTo(sim);
    ASSERT_EQ(sim.control("delay cc1 2000"), "ok");
    sim.received();
    const char sig[] = "(Lcom/korvane/qdjni/LongWrapper;)I";
    jobject w = newObject("com/korvane/qdjni/LongWrapper");
    for (jint timeout : {1, 0, 3}) {
        SCOPED_TRACE(timeout);
        native<void>("setRequestTimeout", "(I)V", timeout);
        EXPECT_EQ(native<jint>("getServerMsTime", sig, w), timeout == 3 ? 0 : kTimedOut);
    }
    // Each request carried the timeout in force.
    EXPECT_EQ(sim.received("cmd val", 400), (std::vector<std::string>{"400:1", "400:1", "400:3"}));
    ASSERT_EQ(sim.control("delay cc1 0"), "ok");
    EXPECT_EQ(native<jint>("disconnect", "()I"), 0);
}

}  // namespace
