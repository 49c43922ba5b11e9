// Alarm-tag and statistics-tag natives: the family templates with the
// alarm and statistics class layouts, added without a data-node name.
#include <jni.h>

#include "JniSupport.h"
#include "JniTagProp.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"
#include "qd3Struct.h"

extern "C" {

// QD3AlarmTagProp, kAlarmTagClass and am3_add_tag belong together: the template reads the Java
// object by that class and fills that struct for that call, so all three change as one. The two
// masks go on as received.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addAlarmTag(JNIEnv* env, jclass, jobject alarmtagprop,
                                                                      jlong tagmask, jlong tagextmask)
{
    return qdjni::addFamilyTag<QD3AlarmTagProp>(env, alarmtagprop, qdjni::kAlarmTagClass, tagmask, tagextmask,
                                                nullptr, am3_add_tag);
}

// Same struct and class pairing as addAlarmTag, but the template has no node-name argument here,
// so there is no nullptr before the call.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyAlarmTag(JNIEnv* env, jclass, jobject alarmtagprop,
                                                                         jlong tagmask, jlong tagextmask)
{
    return qdjni::modifyFamilyTag<QD3AlarmTagProp>(env, alarmtagprop, qdjni::kAlarmTagClass, tagmask, tagextmask,
                                                   am3_modify_tag_prop);
}

// Needs no property object and so no JNIEnv. The id is reinterpreted as unsigned, so -1 would go
// out as 4294967295, and the native code is returned unchanged.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_deleteAlarmTag(JNIEnv*, jclass, jint nAlarmTagID)
{
    return tag3_delete_tag(uint32(nAlarmTagID));
}

// The id; -1 for any failure (the code is not passed on).
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmTagID(JNIEnv* env, jclass, jstring AlarmTagName)
{
    return qdjni::idOfNameOrMinusOne(env, AlarmTagName);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmTag(JNIEnv* env, jclass, jint nAlarmTagID,
                                                                        jobject alarmtagprop)
{
    // Here alarmtagprop is the output: the id picks the tag and the template carries the result of
    // am3_query_tag_prop into the caller's object.
    return qdjni::queryFamilyTag<QD3AlarmTagProp>(env, nAlarmTagID, alarmtagprop, qdjni::kAlarmTagClass,
                                                  am3_query_tag_prop);
}

// The statistics family differs from the alarm one only in the struct, the class constant and the
// st3 call; argument order and masks are the same.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addStatsTag(JNIEnv* env, jclass, jobject tagprop,
                                                                      jlong tagmask, jlong extmask)
{
    return qdjni::addFamilyTag<QD3StatsTagProp>(env, tagprop, qdjni::kStatsTagClass, tagmask, extmask, nullptr,
                                                st3_add_tag);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyStatsTag(JNIEnv* env, jclass, jobject tagprop,
                                                                         jlong tagmask, jlong extmask)
{
    return qdjni::modifyFamilyTag<QD3StatsTagProp>(env, tagprop, qdjni::kStatsTagClass, tagmask, extmask,
                                                   st3_modify_tag_prop);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryStatsTag(JNIEnv* env, jclass, jint nTagID,
                                                                        jobject tagprop)
{
    // The id comes before the object here, while add and modify start with the object and take
    // masks.
    return qdjni::queryFamilyTag<QD3StatsTagProp>(env, nTagID, tagprop, qdjni::kStatsTagClass, st3_query_tag_prop);
}

}  // extern "C"
