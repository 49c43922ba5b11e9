// Java values of the alarm natives: QdAlarmQuery and QDJniAlarmRecord
// objects, their signatures, and a stepper of their result sets.
#ifndef QDJNI_TEST_ALARM_FIXTURE_H
#define QDJNI_TEST_ALARM_FIXTURE_H

#include <string>
#include <vector>

#include "data_fixture.h"

namespace qdjni_test {

constexpr char kAlarmRecordClass[] = "com/korvane/qdjni/QDJniAlarmRecord";
#define QDJNI_AREC "Lcom/korvane/qdjni/QDJniAlarmRecord;"
#define QDJNI_AQUERY "Lcom/korvane/qdjni/QdAlarmQuery;"
#define QDJNI_LONGW "Lcom/korvane/qdjni/LongWrapper;"

// A query of start times sec0..sec1 with the given masks (0: every value).
inline jobject alarmQuery(jint sec0, jint sec1, jbyte ack = -1, jbyte comment = 0)
{
    jobject q = newObject("com/korvane/qdjni/QdAlarmQuery");
    setField<jint>(q, "nStartSec", sec0);
    setField<jint>(q, "nEndSec", sec1);
    setField<jbyte>(q, "nAckMask", ack);
    setField<jbyte>(q, "nTypeMask", -1);
    setField<jbyte>(q, "nPriorMask", -1);
    setField<jbyte>(q, "nRestoreMask", -1);
    setField<jbyte>(q, "nCommentMask", comment);
    return q;
}

inline jobject alarmRecord() { return newObject(kAlarmRecordClass); }

inline jobjectArray alarmRecords(jsize n)
{
    jclass c = findClass(kAlarmRecordClass);
    jobjectArray a = env()->NewObjectArray(n, c, nullptr);
    noException("NewObjectArray");
    env()->DeleteLocalRef(c);
    return a;
}

// Steps handle h with the tag (or group) step until it ends; the start
// seconds of the records, and the final code.
inline std::vector<jint> stepAll(jlong h, int* end, bool group = false)
{
    std::vector<jint> starts;
    jobject r = alarmRecord();
    for (int i = 0; i < 1000; ++i) {
        const jint rc = native<jint>(group ? "getAmGroupRecordsItemStep" : "getAmTagRecordsItemStep",
                                     "(J" QDJNI_AREC ")I", h, r);
        if (rc != 0) {
            *end = rc;
            return starts;
        }
        starts.push_back(field<jint>(r, "startTimeSec"));
    }
    *end = 0;
    return starts;
}

}  // namespace qdjni_test

#endif
