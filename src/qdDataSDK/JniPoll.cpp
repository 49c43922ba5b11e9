// Polled subscriptions: registration without a callback (qdTarnAPI caches
// the notifications), batches taken out of those caches and handed to Java
// as registry handles, filled into Java arrays and freed; and the
// registrations and settings of the data nodes' REST forwarding.
#include <jni.h>

#include <cstring>
#include <new>

#include "HandleRegistry.h"
#include "JniAlarm.h"
#include "JniRecord.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"

using qdjni::CArray;
using qdjni::fits;
using qdjni::HandleKind;
using qdjni::HandleRegistry;
using qdjni::kBridgeFailure;
using qdjni::LocalRef;

namespace {

// One batch of snapshot changes (arrays owned by qdTarnAPI until freed).
struct SnBatch {
    int32 n = 0;
    uint32* ids = nullptr;
    QD3Record* recs = nullptr;
};

// One batch of alarm records.
struct AmBatch {
    int32 n = 0;
    QD3AlarmRecord* recs = nullptr;
};

void release(SnBatch* b)
{
    if (b->ids != nullptr || b->recs != nullptr)
        sn3_free_callback_sn(b->n, b->ids, b->recs);
    delete b;
}

void release(AmBatch* b)
{
    if (b->recs != nullptr)
        am3_free_callback_am(b->n, b->recs);
    delete b;
}

// Takes a batch out of qdTarnAPI's cache with pull(batch) and puts its
// registry id into the wrapper (written on 0 only). The wrapper is checked
// and the id reserved first: once pulled, the notifications are gone from
// the cache, so a poll that could not hand them out leaves them queued.
template <class Batch, class Pull>
jint takeBatch(JNIEnv* env, jobject wrapper, HandleKind kind, Pull pull)
{
    if (wrapper == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    HandleRegistry& registry = HandleRegistry::instance();
    const int64_t id = registry.reserve();
    if (id == 0)
        return kBridgeFailure;
    Batch* b = new (std::nothrow) Batch;
    if (b == nullptr) {
        registry.cancel(id);
        return kBridgeFailure;
    }
    const int32 rc = pull(b);
    if (rc != 0) {
        registry.cancel(id);
        release(b);
        return rc;
    }
    registry.attach(id, kind, b, b->n);  // reserved above: cannot fail
    env->SetLongField(wrapper, value, id);
    return 0;
}

template <class Batch>
jint batchSize(jlong h, HandleKind kind)
{
    jint n = 0;
    HandleRegistry::instance().with(h, kind, [&](void*, int64_t count) { n = jint(count); });
    return n;
}

// Frees a batch once; 0, unknown and released handles are ignored.
template <class Batch>
void freeBatch(jlong h, HandleKind kind)
{
    void* p = nullptr;
    if (HandleRegistry::instance().take(h, kind, &p))
        release(static_cast<Batch*>(p));
}

// Fills rec_arry (of arrayCls) with a new object per record of the batch
// behind h, then runs more(batch). Nothing is written when rec_arry is
// shorter than the batch or fit(batch) is false: the batch stays for
// another try. 0, unknown and released handles are ignored.
template <class Batch, class Cls, class Fit, class More>
void fillBatch(JNIEnv* env, jlong h, HandleKind kind, jobjectArray rec_arry, const char* arrayCls, Fit fit,
               More more)
{
    if (h == 0)
        return;
    Cls cls(env);
    if (!cls.ok())
        return;
    HandleRegistry::instance().with(h, kind, [&](void* p, int64_t) {
        const Batch& b = *static_cast<Batch*>(p);
        if (!fits(env, rec_arry, b.n) || !fit(b) || (b.n > 0 && !qdjni::isArrayOf(env, rec_arry, arrayCls)))
            return;
        for (jint i = 0; i < b.n; ++i) {
            LocalRef o(env, cls.create(b.recs[i]));
            if (o.get() == nullptr)
                return;
            env->SetObjectArrayElement(rec_arry, i, o.get());
        }
        more(b);
    });
}

// Ids of the first n elements of a Java int array, checked against its length.
bool copyIds(JNIEnv* env, jintArray a, jint n, CArray<int32>& out)
{
    return fits(env, a, n) && qdjni::copyInts(env, a, out, n);
}

// The first n TagInfoWithField elements as pairs; false (nothing to send)
// for a short array, a null or foreign element or a failed lookup.
bool readPairs(JNIEnv* env, jobjectArray a, jint n, CArray<QDRegInfo>& out)
{
    if (!fits(env, a, n) || !out.ok())
        return false;
    jclass c = env->FindClass("com/korvane/qdjni/TagInfoWithField");
    if (c == nullptr)
        return false;
    jfieldID tag = env->GetFieldID(c, "m_nTagID", "I");
    jfieldID field = tag == nullptr ? nullptr : env->GetFieldID(c, "m_nFieldID", "I");
    bool ok = field != nullptr;
    for (jint i = 0; ok && i < n; ++i) {
        LocalRef e(env, env->GetObjectArrayElement(a, i));
        ok = e.get() != nullptr && env->IsInstanceOf(e.get(), c);
        if (ok) {
            out[i].nTagID = uint32(env->GetIntField(e.get(), tag));
            out[i].nFieldID = uint32(env->GetIntField(e.get(), field));
        }
    }
    env->DeleteLocalRef(c);
    return ok;
}

template <class Call>
jint restPairs(JNIEnv* env, jint nNum, jobjectArray tagArray, Call call)
{
    CArray<QDRegInfo> pairs(nNum);
    if (!readPairs(env, tagArray, nNum, pairs))
        return kBridgeFailure;
    return call(nNum, pairs.data());
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_registerSnCallback(JNIEnv* env, jclass, jint nNum,
                                                                            jintArray tagIDs)
{
    CArray<int32> ids(nNum);
    if (!copyIds(env, tagIDs, nNum, ids))
        return kBridgeFailure;
    // No callback: qdTarnAPI caches the changes for the polling natives.
    return sn3_register_callback(nNum, reinterpret_cast<uint32*>(ids.data()), nullptr);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_unregisterSnCallback(JNIEnv* env, jclass, jint nNum,
                                                                              jintArray tagIDs)
{
    CArray<int32> ids(nNum);
    if (!copyIds(env, tagIDs, nNum, ids))
        return kBridgeFailure;
    return sn3_unregister_callback_of_sometag(nNum, reinterpret_cast<uint32*>(ids.data()));
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getRegisterTagSnHandle(JNIEnv* env, jclass,
                                                                                jobject handleWrapper)
{
    return takeBatch<SnBatch>(env, handleWrapper, HandleKind::SnapshotBatch,
                              [](SnBatch* b) { return sn3_get_callback_sn(&b->n, &b->ids, &b->recs); });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getRegisterTagSnNum(JNIEnv*, jclass, jlong hSn)
{
    return batchSize<SnBatch>(hSn, HandleKind::SnapshotBatch);
}

// A new QDJniRecord per change, then the ids; nothing is written when an
// array is shorter than the batch (the batch stays for another try).
JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_getRegisterTagSn(JNIEnv* env, jclass, jlong hSn,
                                                                          jintArray id_arry, jobjectArray rec_arry)
{
    fillBatch<SnBatch, qdjni::RecordClass>(env, hSn, HandleKind::SnapshotBatch, rec_arry,
                                           qdjni::kRecordArrayClass,
                                           [&](const SnBatch& b) { return fits(env, id_arry, b.n); },
                                           [&](const SnBatch& b) {
                                               if (b.n > 0)
                                                   env->SetIntArrayRegion(id_arry, 0, b.n,
                                                                          reinterpret_cast<const jint*>(b.ids));
                                           });
}

JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_freeRegisterTagSnHandle(JNIEnv*, jclass, jlong hSn)
{
    freeBatch<SnBatch>(hSn, HandleKind::SnapshotBatch);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_registerAmCallback(JNIEnv*, jclass)
{
    return am3_register_alarm_record_info(nullptr);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getRegisterTagAmHandle(JNIEnv* env, jclass,
                                                                                jobject handleWrapper)
{
    return takeBatch<AmBatch>(env, handleWrapper, HandleKind::AlarmBatch,
                              [](AmBatch* b) { return am3_get_callback_am(&b->n, &b->recs); });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getRegisterTagAmNum(JNIEnv*, jclass, jlong hAm)
{
    return batchSize<AmBatch>(hAm, HandleKind::AlarmBatch);
}

JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_getRegisterTagAm(JNIEnv* env, jclass, jlong hAm,
                                                                          jobjectArray rec_arry)
{
    fillBatch<AmBatch, qdjni::AlarmRecordClass>(env, hAm, HandleKind::AlarmBatch, rec_arry,
                                                "[Lcom/korvane/qdjni/QDJniAlarmRecord;",
                                                [](const AmBatch&) { return true; }, [](const AmBatch&) {});
}

JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_freeRegisterTagAmHandle(JNIEnv*, jclass, jlong hAm)
{
    freeBatch<AmBatch>(hAm, HandleKind::AlarmBatch);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_register_1rest(JNIEnv* env, jclass, jint nNum,
                                                                        jobjectArray tagArray)
{
    return restPairs(env, nNum, tagArray, sn3_register_rest);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_unregister_1rest(JNIEnv* env, jclass, jint nNum,
                                                                          jobjectArray tagArray)
{
    return restPairs(env, nNum, tagArray, sn3_unregister_callback_rest);
}

// The eleven texts into a cleared record, each cut to its member's 63
// bytes; the other seven members stay empty.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_sendRedisInfo(JNIEnv* env, jclass, jobject redisInfo)
{
    if (redisInfo == nullptr)
        return kBridgeFailure;
    jclass c = env->FindClass("com/korvane/qdjni/RedisInfo");
    if (c == nullptr)
        return kBridgeFailure;
    QDRestCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    struct Member {
        const char* name;
        char (*text)[64];
    };
    const Member members[] = {
        {"m_name", &cfg.szDsName},
        {"m_hostip", &cfg.szHostIP},
        {"m_port", &cfg.szPort},
        {"m_password", &cfg.szPassword},
        {"m_maxTotal", &cfg.szMaxTotal},
        {"m_maxWait", &cfg.szMaxWait},
        {"m_mastername", &cfg.szMasterName},
        {"m_routingrtalms", &cfg.szRoutingrtalms},
        {"m_routingclearalm", &cfg.szRoutingclearalm},
        {"m_routingrtrec", &cfg.szRoutingrtrec},
        {"m_routingcrs", &cfg.szRoutingcrs},
    };
    bool ok = true;
    for (const Member& m : members) {
        jfieldID f = env->GetFieldID(c, m.name, "Ljava/lang/String;");
        if (f == nullptr) {
            ok = false;
            break;
        }
        LocalRef s(env, env->GetObjectField(redisInfo, f));
        qdjni::CString text(env, static_cast<jstring>(s.get()));
        if (!(ok = text.ok()))
            break;
        qdjni::putText(*m.text, text.get());
    }
    env->DeleteLocalRef(c);
    return ok ? ut3_send_rest_info(cfg) : kBridgeFailure;
}
