// Polled batches of snapshot changes and alarms: taking a batch handle,
// counting it, freeing it, and waiting for pushed notices to arrive.
#ifndef QDJNI_TEST_POLL_FIXTURE_H
#define QDJNI_TEST_POLL_FIXTURE_H

#include <chrono>
#include <thread>

#include "alarm_fixture.h"

namespace qdjni_test {

class PollTest : public DataTest {
protected:
    // The pull's code; the handle into *h on 0 (the wrapper stays as it
    // was on a failure).
    static jint poll(bool alarms, jlong* h)
    {
        jobject w = newObject("com/korvane/qdjni/LongWrapper");
        setField<jlong>(w, "Value", -7);
        const jint rc = native<jint>(alarms ? "getRegisterTagAmHandle" : "getRegisterTagSnHandle",
                                     "(" QDJNI_LONGW ")I", w);
        *h = field<jlong>(w, "Value");
        if (rc != 0) {
            EXPECT_EQ(*h, -7) << "wrapper written on a failure";
        }
        env()->DeleteLocalRef(w);
        return rc;
    }
    // A new batch handle (the pull's code must be 0).
    static jlong take(bool alarms)
    {
        jlong h = 0;
        EXPECT_EQ(poll(alarms, &h), 0);
        return h;
    }
    static jint count(jlong h, bool alarms)
    {
        return native<jint>(alarms ? "getRegisterTagAmNum" : "getRegisterTagSnNum", "(J)I", h);
    }
    static void release(jlong h, bool alarms)
    {
        native<void>(alarms ? "freeRegisterTagAmHandle" : "freeRegisterTagSnHandle", "(J)V", h);
    }
    // The first batch that holds something (empty ones are freed); 0 when
    // 10 s pass, room for a loaded machine.
    static jlong awaitBatch(bool alarms)
    {
        for (int i = 0; i < 1000; ++i) {
            const jlong h = take(alarms);
            if (count(h, alarms) > 0)
                return h;
            release(h, alarms);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no notice arrived";
        return 0;
    }
};

}  // namespace qdjni_test

#endif
