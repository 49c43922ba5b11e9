// Alarm record natives: acknowledge and comment one alarm, alarm snapshots,
// and alarm-record result sets by tag, tag list or group with their steps.
#include <jni.h>

#include <cstring>

#include "JniAlarm.h"
#include "JniRecord.h"
#include "JniResultSet.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"

namespace qdjni {

namespace {
constexpr char kAlarmRecordClass[] = "com/korvane/qdjni/QDJniAlarmRecord";
// An array class is named by its descriptor, with the bracket, the L and the semicolon; the plain
// class above is looked up without them.
constexpr char kAlarmRecordArrayClass[] = "[Lcom/korvane/qdjni/QDJniAlarmRecord;";
constexpr char kQueryClass[] = "com/korvane/qdjni/QdAlarmQuery";
}  // namespace

// Resolves the class and its field ids once, so that many records can be written without further
// lookups. The class is held by a local reference and env belongs to one thread, so an object of
// this type must stay within a single native call. ok_ is set last, after the whole table has
// resolved, and callers test ok() before writing.
AlarmRecordClass::AlarmRecordClass(JNIEnv* env) : env_(env)
{
    cls_ = env->FindClass(kAlarmRecordClass);
    if (cls_ == nullptr)
        return;
    // The indexes pair with the arrays in write(): times run start, end, acknowledge, comment, and
    // texts run source value, test, comment, acker, commentor. Reordering one side alone would put
    // values into the wrong Java fields without an error.
    const FieldWant want[] = {
        {&id_, "nAlarmTagID", "I"},
        {&sec_[0], "startTimeSec", "I"},      {&msec_[0], "startTimeMSec", "S"},
        {&sec_[1], "endTimeSec", "I"},        {&msec_[1], "endTimeMSec", "S"},
        {&sec_[2], "ackTimeSec", "I"},        {&msec_[2], "ackTimeMSec", "S"},
        {&sec_[3], "commentTimeSec", "I"},    {&msec_[3], "commentTimeMSec", "S"},
        {&acked_, "nAcked", "B"},             {&restored_, "nRestored", "B"},
        {&commented_, "nCommented", "B"},     {&priority_, "nPriority", "B"},
        {&ackType_, "nAckType", "B"},         {&alarmType_, "nAlarmType", "B"},
        {&text_[0], "strSrcValue", "Ljava/lang/String;"}, {&text_[1], "strTest", "Ljava/lang/String;"},
        {&text_[2], "strComment", "Ljava/lang/String;"},  {&text_[3], "strAcker", "Ljava/lang/String;"},
        {&text_[4], "strCommentor", "Ljava/lang/String;"},
    };
    if (!lookupFields(env, cls_, want))
        return;
    ok_ = true;
}

AlarmRecordClass::~AlarmRecordClass()
{
    if (cls_ != nullptr)
        env_->DeleteLocalRef(cls_);
}

// Fills an existing Java object and returns false when a text cannot be converted. The numbers and
// the texts before the failing one are then already stored, so the object is left partly updated.
bool AlarmRecordClass::write(jobject obj, const QD3AlarmRecord& rec) const
{
    env_->SetIntField(obj, id_, jint(rec.nAlarmTagID));
    const QD3Time* times[] = {&rec.tvStartTime, &rec.tvEndTime, &rec.tvAckTime, &rec.tvCommentTime};
    for (int i = 0; i < 4; ++i) {
        env_->SetIntField(obj, sec_[i], times[i]->nSec);
        env_->SetShortField(obj, msec_[i], times[i]->nMsec);
    }
    env_->SetByteField(obj, acked_, jbyte(rec.nAcked));
    env_->SetByteField(obj, restored_, jbyte(rec.nRestored));
    // The flag is derived from the comment text: an empty szComment gives 0, one starting with any
    // other character gives 1.
    env_->SetByteField(obj, commented_, rec.szComment[0] != '\0' ? 1 : 0);
    env_->SetByteField(obj, priority_, jbyte(rec.nPriority));
    env_->SetByteField(obj, ackType_, jbyte(rec.nAckType));
    env_->SetByteField(obj, alarmType_, jbyte(rec.nAlarmType));
    const char* texts[] = {rec.szSrcValue, rec.szTest, rec.szComment, rec.szAcker, rec.szCommentor};
    for (int i = 0; i < 5; ++i) {
        jstring s = WindowsTojstring(env_, const_cast<char*>(texts[i]));
        if (s == nullptr)
            return false;
        env_->SetObjectField(obj, text_[i], s);
        // The Java field keeps the string alive, so the local reference can go at once. Otherwise
        // each record would leave five behind, and a snapshot of 1000 tags would pile up 5000
        // before the native returns.
        env_->DeleteLocalRef(s);
    }
    return true;
}

jobject AlarmRecordClass::create(const QD3AlarmRecord& rec) const
{
    // AllocObject runs no constructor, so a field that write() does not set keeps its Java
    // default. An object that could not be filled completely is dropped, and the caller sees null
    // in both failure cases.
    jobject o = env_->AllocObject(cls_);
    if (o != nullptr && !write(o, rec)) {
        env_->DeleteLocalRef(o);
        return nullptr;
    }
    return o;
}

}  // namespace qdjni

using qdjni::AlarmRecordClass;
using qdjni::CArray;
using qdjni::fits;
using qdjni::HandleKind;
using qdjni::kBridgeFailure;
using qdjni::LocalRef;

namespace {

constexpr jint kErrNullStepHandle = 110191;  // the tag step refuses handle 0 itself
// queryAlarmSnapshots goes on with this code as it does with 0, because the code of each tag tells
// which ones failed.
constexpr jint kSnapshotsPartial = 119624;
constexpr size_t kMaxComment = 255;

// A QdAlarmQuery into q: times as they are, the four masks sign-extended
// (-1 selects every bit); "nCommentMask" is looked up but the query has no
// comment filter. False for a null object or a failed lookup.
bool readQuery(JNIEnv* env, jobject cond, QD3AlarmQuery* q)
{
    if (cond == nullptr)
        return false;
    jfieldID f[9];
    const qdjni::FieldWant want[] = {
        {&f[0], "nStartSec", "I"}, {&f[1], "nStartMsec", "S"}, {&f[2], "nEndSec", "I"},
        {&f[3], "nEndMsec", "S"},  {&f[4], "nAckMask", "B"},   {&f[5], "nTypeMask", "B"},
        {&f[6], "nPriorMask", "B"}, {&f[7], "nRestoreMask", "B"}, {&f[8], "nCommentMask", "B"},
    };
    if (!qdjni::lookupFields(env, qdjni::kQueryClass, want))
        return false;
    *q = QD3AlarmQuery();
    q->tvStart.nSec = env->GetIntField(cond, f[0]);
    q->tvStart.nMsec = env->GetShortField(cond, f[1]);
    q->tvEnd.nSec = env->GetIntField(cond, f[2]);
    q->tvEnd.nMsec = env->GetShortField(cond, f[3]);
    // The Java byte is signed and the widening keeps its sign: 5 stays 5, while -128 becomes a
    // mask with bits 7 to 63 set. A mask of bit 7 alone therefore cannot be expressed.
    q->nAckMask = int64(env->GetByteField(cond, f[4]));
    q->nTypeMask = int64(env->GetByteField(cond, f[5]));
    q->nPriorMask = int64(env->GetByteField(cond, f[6]));
    q->nRestoreMask = int64(env->GetByteField(cond, f[7]));
    return true;
}

// A record query: reads the conditions, runs call(query, &handle) and
// registers the result set. *id is the registry id (0 when no set was
// opened); the result is the call's code, or -1 for the bridge's own
// failures (*fatal when a lookup failed and no JNI call may follow).
template <class Call>
jint openRecords(JNIEnv* env, jobject cond, Call call, jlong* id, bool* fatal)
{
    *id = 0;
    QD3AlarmQuery q;
    // Two failures meet here. A null condition object raises no exception, so the caller may still
    // write to its wrapper; a failed lookup leaves one pending, and *fatal tells the caller to
    // return to Java without touching a field.
    if (!readQuery(env, cond, &q)) {
        *fatal = env->ExceptionCheck() == JNI_TRUE;
        return kBridgeFailure;
    }
    QD3HANDLE h = nullptr;
    const int32 rc = call(q, &h);
    if (rc != 0) {
        ut3_free_handle(h);  // a set opened despite the failure is not handed out
        return rc;
    }
    *id = qdjni::keepResultSet(h, HandleKind::AlarmRecordSet);
    // An id of 0 means that the set could not be registered. A result of 0 therefore comes with a
    // non-zero id, which both wrappers below rely on.
    return *id == 0 ? kBridgeFailure : 0;
}

// The "Ex" forms: the registry id goes into the wrapper in every case.
template <class Call>
jint openRecordsEx(JNIEnv* env, jobject cond, jobject wrapper, Call call)
{
    if (wrapper == nullptr)
        return kBridgeFailure;  // the result set would have no owner
    // The wrapper's field is resolved before the query runs, so no result set is opened whose id
    // could not be delivered.
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    jlong id = 0;
    bool fatal = false;
    const jint rc = openRecords(env, cond, call, &id, &fatal);
    // After a failed query the id is 0, which overwrites an older handle in the wrapper, so Java
    // does not go on stepping a previous set by mistake.
    if (!fatal)
        env->SetLongField(wrapper, value, id);
    return rc;
}

// The older forms: the id (a steppable handle), or -1 for any failure.
template <class Call>
jint openRecordsOld(JNIEnv* env, jobject cond, Call call)
{
    jlong id = 0;
    bool fatal = false;
    // Registry ids end at 2^31 - 1, so the cast to jint loses nothing. The query's own code is
    // given up here because a positive code such as 110191 would look like an id to the caller.
    return openRecords(env, cond, call, &id, &fatal) == 0 ? jint(id) : kBridgeFailure;
}

// The tag-list query over the first count ids of the Java array.
struct TagListQuery {
    // Held by reference: the list must outlive the query. It does, since both users keep it in a
    // local variable and the call runs before they return.
    const CArray<int32>& ids;
    jint count;
    jlong mask;
    int32 operator()(const QD3AlarmQuery& q, QD3HANDLE* h) const
    {
        // Java has no unsigned int, so a tag id of 3000000000 arrives as -1294967296; reading the
        // same 32 bits as uint32 restores it.
        return am3_query_tags_all_records(count, reinterpret_cast<const uint32*>(ids.data()), &q, mask, h);
    }
};

bool copyTagList(JNIEnv* env, jintArray ids, jint count, CArray<int32>& out)
{
    // The count is checked against the array first, and a refusal stops the copy from being tried.
    return fits(env, ids, count) && qdjni::copyInts(env, ids, out, count);
}

jint tagListEx(JNIEnv* env, jintArray ids, jint count, jobject cond, jlong mask, jobject wrapper)
{
    if (wrapper == nullptr)
        return kBridgeFailure;
    CArray<int32> list(count);
    if (!copyTagList(env, ids, count, list)) {
        // openRecordsEx is not reached on this path, so the wrapper is cleared here to keep the
        // rule that the Ex forms leave 0 in it when no set was opened.
        if (jfieldID value = qdjni::longWrapperValue(env))
            env->SetLongField(wrapper, value, 0);
        return kBridgeFailure;
    }
    return openRecordsEx(env, cond, wrapper, TagListQuery{list, count, mask});
}

// One step into target: the class first, so a failed lookup takes no record.
jint step(JNIEnv* env, jlong handle, jobject target)
{
    // Shared by the tag and group steps. A non-zero code from the result set goes back unchanged
    // and leaves target untouched; the bridge's own failures give -1.
    if (target == nullptr)
        return kBridgeFailure;
    AlarmRecordClass cls(env);
    if (!cls.ok())
        return kBridgeFailure;
    QD3AlarmRecord rec;
    // Cleared first, so that a field the step does not fill reads as zero or as an empty text and
    // not as stack contents.
    memset(&rec, 0, sizeof rec);
    const int32 rc = qdjni::stepResultSet(handle, HandleKind::AlarmRecordSet, &rec);
    if (rc != 0)
        return rc;
    return cls.write(target, rec) ? 0 : kBridgeFailure;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_acknowledgeAlarm(JNIEnv* env, jclass, jint nAlarmTagID,
                                                                          jobject time)
{
    QD3Time t;
    if (!qdjni::readTime(env, time, &t))
        return kBridgeFailure;
    // The query library works on arrays; a single alarm is passed as arrays of one element, by the
    // addresses of locals.
    const uint32 id = uint32(nAlarmTagID);
    int32 code = 0;  // the alarm's own code is not passed on
    return am3_acknowledge_alarms(1, &id, &t, &code);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_commentAlarm(JNIEnv* env, jclass, jint nAlarmTagID,
                                                                      jobject recordtime, jstring strCommet)
{
    char comment[kMaxComment + 1] = {};
    {
        // The inner block ends the life of the converted string as soon as its bytes are in the
        // local buffer.
        qdjni::CString text(env, strCommet);
        // The limit counts bytes of the converted text, not Java characters. 255 bytes pass and
        // fill the buffer together with the NUL that strcpy writes; 256 are refused, never cut
        // short.
        if (!text.ok() || strlen(text.get()) > kMaxComment)
            return kBridgeFailure;
        strcpy(comment, text.get());
    }
    QD3Time t;
    if (!qdjni::readTime(env, recordtime, &t))
        return kBridgeFailure;
    const uint32 id = uint32(nAlarmTagID);
    int32 code = 0;
    return am3_comment_alarms(1, &id, &t, comment, &code);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmSnapshot(JNIEnv* env, jclass, jint nAlarmTagID,
                                                                            jlong nPropMask, jobject record)
{
    if (record == nullptr)
        return kBridgeFailure;
    AlarmRecordClass cls(env);
    if (!cls.ok())
        return kBridgeFailure;
    uint32 id = uint32(nAlarmTagID);
    QD3AlarmRecord rec;
    memset(&rec, 0, sizeof rec);
    int32 code = 0;
    const int32 rc = am3_query_snapshots(1, &id, nPropMask, &rec, &code);
    // Two levels of failure: rc covers the call, code the one tag. The Java record is written only
    // when both are 0, so on either error it keeps its former contents.
    if (rc != 0)
        return rc;
    if (code != 0)
        return code;
    return cls.write(record, rec) ? 0 : kBridgeFailure;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmSnapshots(JNIEnv* env, jclass,
                                                                             jintArray nAlarmTagID, jint nTagNum,
                                                                             jlong nPropMask,
                                                                             jobjectArray AlarmRecordArray,
                                                                             jintArray errCode)
{
    // The three arrays are checked against the count before the query, so the result loops below
    // cannot run past one of them.
    if (!fits(env, nAlarmTagID, nTagNum) || !fits(env, AlarmRecordArray, nTagNum) || !fits(env, errCode, nTagNum))
        return kBridgeFailure;
    AlarmRecordClass cls(env);
    // Checking the element type up front avoids an ArrayStoreException from SetObjectArrayElement
    // after the query has already run.
    if (!cls.ok() || (AlarmRecordArray != nullptr && !qdjni::isArrayOf(env, AlarmRecordArray, qdjni::kAlarmRecordArrayClass)))
        return kBridgeFailure;
    CArray<int32> ids(nTagNum);
    CArray<QD3AlarmRecord> recs(nTagNum);
    CArray<int32> codes(nTagNum);
    if (!recs.ok() || !codes.ok() || !qdjni::copyInts(env, nAlarmTagID, ids, nTagNum))
        return kBridgeFailure;
    const int32 rc = am3_query_snapshots(nTagNum, reinterpret_cast<uint32*>(ids.data()), nPropMask, recs.data(),
                                         codes.data());
    // On the partial code the work goes on and the native still returns 0. With three tags of
    // which the second fails, Java gets 0, three codes and three record objects, so it has to look
    // at errCode before using a record.
    if (rc != 0 && rc != kSnapshotsPartial)
        return rc;
    // With a count of 0 the code array is not touched at all.
    if (nTagNum > 0)
        env->SetIntArrayRegion(errCode, 0, nTagNum, reinterpret_cast<const jint*>(codes.data()));
    for (jint i = 0; i < nTagNum; ++i) {
        LocalRef o(env, cls.create(recs[i]));
        // A failure in the middle leaves the codes and the earlier elements in the Java arrays;
        // the elements from i on keep what they held.
        if (o.get() == nullptr)
            return kBridgeFailure;
        env->SetObjectArrayElement(AlarmRecordArray, i, o.get());
    }
    return 0;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmRecordsEx(JNIEnv* env, jclass, jint nAlarmTagID,
                                                                             jobject querycond, jlong nPropMask,
                                                                             jobject handleWrapper)
{
    // The lambda supplies the tag id and the mask, openRecordsEx the query and the handle slot.
    // Capturing by reference is sound because the lambda is run before this native returns.
    return openRecordsEx(env, querycond, handleWrapper, [&](const QD3AlarmQuery& q, QD3HANDLE* h) {
        return am3_query_tag_records(uint32(nAlarmTagID), &q, nPropMask, h);
    });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmRecords(JNIEnv* env, jclass, jint nAlarmTagID,
                                                                           jobject querycond, jlong nPropMask)
{
    // The result is either -1 or an id of at least 1; 0 does not occur, since a set without an id
    // counts as a failure.
    return openRecordsOld(env, querycond, [&](const QD3AlarmQuery& q, QD3HANDLE* h) {
        return am3_query_tag_records(uint32(nAlarmTagID), &q, nPropMask, h);
    });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAllAlarmRecordsEx(JNIEnv* env, jclass,
                                                                                jintArray nAlarmTagIDs,
                                                                                jint alarmTagCount,
                                                                                jobject querycond, jlong nPropMask,
                                                                                jobject handleWrapper)
{
    return tagListEx(env, nAlarmTagIDs, alarmTagCount, querycond, nPropMask, handleWrapper);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAllAlarmRecordsHandle(JNIEnv* env, jclass,
                                                                                    jintArray nAlarmTagIDs,
                                                                                    jint alarmTagCount,
                                                                                    jobject querycond,
                                                                                    jlong nPropMask,
                                                                                    jobject alarmHandle)
{
    // Same path as queryAllAlarmRecordsEx, so a change to tagListEx affects both natives.
    return tagListEx(env, nAlarmTagIDs, alarmTagCount, querycond, nPropMask, alarmHandle);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAllAlarmRecords(JNIEnv* env, jclass,
                                                                              jintArray nAlarmTagIDs,
                                                                              jint alarmTagCount, jobject querycond,
                                                                              jlong nPropMask)
{
    // There is no wrapper to clear in this form, so the list is copied here and a refused list
    // simply gives -1. The local list stays alive until the query has returned.
    CArray<int32> list(alarmTagCount);
    if (!copyTagList(env, nAlarmTagIDs, alarmTagCount, list))
        return kBridgeFailure;
    return openRecordsOld(env, querycond, TagListQuery{list, alarmTagCount, nPropMask});
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmGroupRecordsEx(JNIEnv* env, jclass,
                                                                                  jint nAlarmGroupID,
                                                                                  jobject queryCond, jlong nPropMask,
                                                                                  jobject handleWrapper)
{
    return openRecordsEx(env, queryCond, handleWrapper, [&](const QD3AlarmQuery& q, QD3HANDLE* h) {
        // The id is a group's here, but the set is registered under the same handle kind as the
        // tag queries.
        return am3_query_group_records(uint32(nAlarmGroupID), &q, nPropMask, h);
    });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAlarmGroupRecords(JNIEnv* env, jclass,
                                                                                jint nAlarmGroupID,
                                                                                jobject queryCond, jlong nPropMask)
{
    return openRecordsOld(env, queryCond, [&](const QD3AlarmQuery& q, QD3HANDLE* h) {
        return am3_query_group_records(uint32(nAlarmGroupID), &q, nPropMask, h);
    });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAmTagRecordsItemStep(JNIEnv* env, jclass,
                                                                                 jlong IterHandle,
                                                                                 jobject alarmrecord)
{
    if (IterHandle == 0)
        return kErrNullStepHandle;
    return step(env, IterHandle, alarmrecord);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getAmGroupRecordsItemStep(JNIEnv* env, jclass,
                                                                                   jlong IterHandle,
                                                                                   jobject amrecord)
{
    // Handle 0 is not singled out as in the tag step: it goes on to the result-set step, whose
    // code is returned, unless a null target gives -1 first. Since both steps look up the same
    // handle kind, either one can walk a set opened by a tag, tag-list or group query.
    return step(env, IterHandle, amrecord);
}
