// Alarm records across the bridge: QDJniAlarmRecord objects written from
// QD3AlarmRecord (the alarm natives and the polled alarm batches).
#ifndef QDJNI_ALARM_H
#define QDJNI_ALARM_H

#include <jni.h>

#include "qd3Struct.h"

namespace qdjni {

// "com/korvane/qdjni/QDJniAlarmRecord" and the field ids of its 20 written
// fields, looked up once per call; ok() is false (the VM's exception
// pending) when one is missing.
class AlarmRecordClass {
public:
    explicit AlarmRecordClass(JNIEnv* env);
    ~AlarmRecordClass();
    AlarmRecordClass(const AlarmRecordClass&) = delete;
    AlarmRecordClass& operator=(const AlarmRecordClass&) = delete;
    bool ok() const { return ok_; }

    // Writes rec into obj ("nextItemHandle" is left alone); false when a
    // text could not be made.
    bool write(jobject obj, const QD3AlarmRecord& rec) const;
    // A new object (AllocObject, no constructor) holding rec; null on failure.
    jobject create(const QD3AlarmRecord& rec) const;

private:
    JNIEnv* env_;
    jclass cls_ = nullptr;
    bool ok_ = false;
    jfieldID id_ = nullptr;
    jfieldID sec_[4] = {}, msec_[4] = {};  // start, end, acknowledgement, comment
    jfieldID acked_ = nullptr, restored_ = nullptr, commented_ = nullptr, priority_ = nullptr;
    jfieldID ackType_ = nullptr, alarmType_ = nullptr;
    jfieldID text_[5] = {};  // source value, test, comment, acker, commentor
};

}  // namespace qdjni

#endif
