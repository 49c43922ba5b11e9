// Snapshot natives and the change of one archived value.
#include <jni.h>

#include "JniRecord.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"

using qdjni::CArray;
using qdjni::fits;
using qdjni::kBridgeFailure;
using qdjni::kErrValueTooLong;
using qdjni::LocalRef;
using qdjni::RecordArray;
using qdjni::RecordClass;

namespace {

constexpr jint kSavePartial = 119609;   // as qdTarnAPI's saves: some records failed

using SaveFn = int32 (*)(int32, const uint32*, const QD3Record*, int32*);

// Reads element i of a record array as type t into rec: 0, kErrValueTooLong,
// kErrTextNotConvertible or kBridgeFailure (a null or foreign element among
// them).
jint readElement(JNIEnv* env, const RecordClass& cls, jobjectArray array, jint i, QD3_TAG_TYPE t, QD3Record* rec)
{
    LocalRef o(env, env->GetObjectArrayElement(array, i));
    if (!cls.isRecord(o.get()))
        return kBridgeFailure;
    return cls.read(o.get(), t, rec);
}

// One record: refused before a request when its value is too long (its
// code), or a text that cannot be converted whole (-1, the bridge's own
// failure: nothing is stored in its place).
jint saveOne(JNIEnv* env, jobject record, QD3_TAG_TYPE t, int32 (*save)(uint32, const QD3Record*), jint id)
{
    RecordArray rec(1);
    if (!rec.ok())
        return kBridgeFailure;
    RecordClass cls(env);
    if (!cls.ok() || !cls.isRecord(record))
        return kBridgeFailure;
    const jint rc = cls.read(record, t, &rec[0]);
    if (rc == qdjni::kErrTextNotConvertible)
        return kBridgeFailure;
    if (rc != 0)
        return rc;
    return save(uint32(id), &rec[0]);
}

// Sends the records of a batch that the bridge kept (own[i] == 0; another
// own[i] is the code the bridge gives that slot itself: a value too long,
// a text that cannot be converted)
// and gives every slot its code in out. With every record kept the call's
// codes and result stand as they are. Otherwise the call sees only the
// kept records; a kept record takes its own code (perRecord) or the call's
// result, and the call's result where the call failed as a whole and left
// it at 0; the batch's result is the code common to all slots, else
// `partial`.
template <class Send>
jint sendKept(jint n, const CArray<jint>& own, const RecordArray& records, const int32* ids, const CArray<int32>& out,
              jint partial, bool perRecord, Send send)
{
    jint m = 0;
    for (jint i = 0; i < n; ++i)
        m += own[i] == 0 ? 1 : 0;
    if (m == n)
        return send(n, ids, records.data(), out.data());
    CArray<int32> keptIds(m);
    CArray<QD3Record> kept(m);  // shallow copies: records keeps the buffers
    CArray<int32> codes(m);
    if (!keptIds.ok() || !kept.ok() || !codes.ok())
        return kBridgeFailure;
    for (jint i = 0, j = 0; i < n; ++i) {
        if (own[i] != 0)
            continue;
        kept[j] = records[i];
        if (ids != nullptr)
            keptIds[j] = ids[i];
        ++j;
    }
    const int32 rc = m > 0 ? send(m, ids != nullptr ? keptIds.data() : nullptr, kept.data(), codes.data()) : 0;
    const bool whole = rc != 0 && rc != partial;
    for (jint i = 0, j = 0; i < n; ++i) {
        if (own[i] != 0) {
            out[i] = own[i];
            continue;
        }
        const int32 code = perRecord ? codes[j] : rc;
        out[i] = code == 0 && whole ? rc : code;
        ++j;
    }
    for (jint i = 1; i < n; ++i)
        if (out[i] != out[0])
            return partial;
    return out[0];
}

// saveSnapshots, saveSnapshotsNowait, saveTagsDisorderSnapshots.
jint saveBatch(JNIEnv* env, SaveFn save, jintArray idArray, jint count, jobjectArray recArray, jintArray codeArray)
{
    if (!fits(env, idArray, count) || !fits(env, recArray, count) || !fits(env, codeArray, count))
        return kBridgeFailure;
    RecordClass cls(env);
    if (!cls.ok() || !cls.holdsRecords(recArray, count))
        return kBridgeFailure;
    CArray<int32> ids(count);
    RecordArray records(count);
    CArray<jint> refused(count);
    CArray<int32> codes(count);
    if (!qdjni::copyInts(env, idArray, ids, count) || !records.ok() || !refused.ok() || !codes.ok())
        return kBridgeFailure;
    for (jint i = 0; i < count; ++i) {
        QD3_TAG_TYPE t;
        const int32 rc = qdjni::tagType(ids[i], &t);
        if (rc != 0)
            return rc;
        const jint read = readElement(env, cls, recArray, i, t, &records[i]);
        if (read == kBridgeFailure)
            return kBridgeFailure;
        refused[i] = read;
    }
    const jint rc = sendKept(count, refused, records, ids.data(), codes, kSavePartial, true,
                                  [save](jint n, const int32* id, const QD3Record* r, int32* c) {
                                      return save(n, reinterpret_cast<const uint32*>(id), r, c);
                                  });
    if (rc == kBridgeFailure)
        return rc;
    if (count > 0)
        env->SetIntArrayRegion(codeArray, 0, count, reinterpret_cast<const jint*>(codes.data()));
    return rc;
}

}  // namespace

extern "C" {

// The nTagType argument is not used: the tag's own type decides.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_querySnapShot(JNIEnv* env, jclass, jint nTagID, jbyte,
                                                                        jobject record)
{
    RecordClass cls(env);
    if (!cls.ok() || !cls.isRecord(record))
        return kBridgeFailure;
    QD3_TAG_TYPE t;
    int32 rc = qdjni::tagType(nTagID, &t);
    if (rc != 0)
        return rc;
    RecordArray rec(1);
    if (!rec.ok() || !rec.prepare(0, t))
        return kBridgeFailure;
    rc = sn3_query_snapshot(uint32(nTagID), &rec[0]);
    if (rc == 0 && !cls.write(record, rec[0]))
        return kBridgeFailure;
    return rc;
}

// A tag whose type is unknown is asked for as id 0, which the library
// answers in its slot alone with 119512. Codes and new objects are written
// whatever the call returns.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_querySnapShots(JNIEnv* env, jclass, jintArray tagIDs,
                                                                         jint nTagNum, jobjectArray records,
                                                                         jintArray errCodes)
{
    if (!fits(env, tagIDs, nTagNum) || !fits(env, records, nTagNum) || !fits(env, errCodes, nTagNum))
        return kBridgeFailure;
    RecordClass cls(env);
    if (!cls.ok() || !qdjni::isArrayOf(env, records, qdjni::kRecordArrayClass))
        return kBridgeFailure;
    CArray<int32> ids(nTagNum);
    RecordArray recs(nTagNum);
    CArray<int32> codes(nTagNum);
    if (!qdjni::copyInts(env, tagIDs, ids, nTagNum) || !recs.ok() || !codes.ok())
        return kBridgeFailure;
    for (jint i = 0; i < nTagNum; ++i) {
        QD3_TAG_TYPE t;
        if (qdjni::tagType(ids[i], &t) != 0)
            ids[i] = 0;
        else if (!recs.prepare(i, t))
            return kBridgeFailure;
    }
    const int32 rc = sn3_query_snapshots(nTagNum, reinterpret_cast<const uint32*>(ids.data()), recs.data(),
                                         codes.data());
    if (nTagNum > 0)
        env->SetIntArrayRegion(errCodes, 0, nTagNum, reinterpret_cast<const jint*>(codes.data()));
    for (jint i = 0; i < nTagNum; ++i) {
        LocalRef o(env, cls.create(recs[i]));
        if (o.get() == nullptr)
            return kBridgeFailure;
        env->SetObjectArrayElement(records, i, o.get());
    }
    return rc;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_saveSnapShot(JNIEnv* env, jclass, jint nTagID, jbyte,
                                                                       jobject record)
{
    if (record == nullptr)
        return kBridgeFailure;
    QD3_TAG_TYPE t;
    const int32 rc = qdjni::tagType(nTagID, &t);
    if (rc != 0)
        return rc;
    return saveOne(env, record, t, sn3_save_snapshot, nTagID);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_saveSnapshots(JNIEnv* env, jclass, jintArray tagIDArray,
                                                                        jint recordCount, jobjectArray snapRecords,
                                                                        jintArray errCodesOut)
{
    return saveBatch(env, sn3_save_snapshots, tagIDArray, recordCount, snapRecords, errCodesOut);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_saveSnapshotsNowait(JNIEnv* env, jclass,
                                                                              jintArray tagIDArray, jint recordCount,
                                                                              jobjectArray snapRecords,
                                                                              jintArray errCodesOut)
{
    return saveBatch(env, sn3_save_snapshots_nowait, tagIDArray, recordCount, snapRecords, errCodesOut);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_saveTagsDisorderSnapshots(JNIEnv* env, jclass,
                                                                                    jint recordCount,
                                                                                    jintArray tagIDArray,
                                                                                    jobjectArray snapRecords,
                                                                                    jintArray errorCodes)
{
    return saveBatch(env, sn3_save_tags_disorder_snapshots, tagIDArray, recordCount, snapRecords, errorCodes);
}

// Values of one tag in any time order; the node answers one code for all,
// and the per-record codes stay here.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_saveDisorderSnapshots(JNIEnv* env, jclass,
                                                                                jint recordCount, jint nTagID,
                                                                                jobjectArray snapRecords)
{
    if (!fits(env, snapRecords, recordCount))
        return kBridgeFailure;
    RecordClass cls(env);
    if (!cls.ok() || !cls.holdsRecords(snapRecords, recordCount))
        return kBridgeFailure;
    RecordArray records(recordCount);
    CArray<jint> refused(recordCount);
    CArray<int32> codes(recordCount);
    if (!records.ok() || !refused.ok() || !codes.ok())
        return kBridgeFailure;
    QD3_TAG_TYPE t;
    const int32 rc = qdjni::tagType(nTagID, &t);
    if (rc != 0)
        return rc;
    for (jint i = 0; i < recordCount; ++i) {
        refused[i] = readElement(env, cls, snapRecords, i, t, &records[i]);
        if (refused[i] == kBridgeFailure)
            return kBridgeFailure;
    }
    return sendKept(recordCount, refused, records, nullptr, codes, kSavePartial, false,
                         [nTagID](jint n, const int32*, const QD3Record* r, int32* c) {
                             return sn3_save_disorder_snapshots(n, uint32(nTagID), r, c);
                         });
}

// The caller's type (sign-extended), no lookup.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyRecord(JNIEnv* env, jclass, jint nTagID,
                                                                       jbyte nTagType, jobject record)
{
    return saveOne(env, record, QD3_TAG_TYPE(int(nTagType)), ar3_modify_record, nTagID);
}

}  // extern "C"
