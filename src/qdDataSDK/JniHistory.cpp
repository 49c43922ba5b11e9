// History natives: raw records of a span, a number of raw records from a
// time, and interpolated values at the caller's times.
#include <jni.h>

#include "JniRecord.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"

using qdjni::CArray;
using qdjni::fits;
using qdjni::kBridgeFailure;
using qdjni::LocalRef;
using qdjni::RecordArray;
using qdjni::RecordClass;

namespace {

// The one non-zero code after which interpolate still writes its results; every other one ends the
// call with both Java arrays untouched.
constexpr jint kInterpPartial = 119611;  // as qdTarnAPI's interpolation: the per-record codes differ

// A span from two QDJniTime objects, both ends closed.
bool closedSpan(JNIEnv* env, jobject start, jobject end, QD3TimeRegion* span)
{
    *span = QD3TimeRegion();
    // The flags are set after the assignment above, which resets the whole struct. With both ends
    // closed, a span from 10 s to 20 s includes records stamped exactly 10 s or 20 s.
    span->bLeftClosed = true;
    span->bRightClosed = true;
    // A start that cannot be read stops the work before end is looked at. The span may then be
    // half filled, so callers must drop it on false.
    return qdjni::readTime(env, start, &span->left) && qdjni::readTime(env, end, &span->right);
}

// The raw reads: on 0 the first n elements become new records, the rest
// stay as they were. query(records, &n) makes the call.
template <class Query>
jint rawRecords(JNIEnv* env, jint nTagID, jint nRecNum, jobjectArray array, Query query)
{
    // Comes first because nRecNum sizes the record array below: a negative count or a Java array
    // shorter than the count is refused before anything is allocated.
    if (!fits(env, array, nRecNum))
        return kBridgeFailure;
    RecordClass cls(env);
    RecordArray records(nRecNum);
    if (!cls.ok() || !records.ok() || !qdjni::isArrayOf(env, array, qdjni::kRecordArrayClass))
        return kBridgeFailure;
    QD3_TAG_TYPE t;
    // The tag's type has to be known before the query, since string and blob records need a value
    // buffer that the other types do not. An error code for the tag is passed on as it is.
    const int32 rc = qdjni::tagType(nTagID, &t);
    if (rc != 0)
        return rc;
    // Each record gets its type and, where needed, its buffer before the native call. The
    // destructor of records frees those buffers on every return below.
    for (jint i = 0; i < nRecNum; ++i)
        if (!records.prepare(i, t))
            return kBridgeFailure;
    // Carries the capacity in and the number of records out: with room for 10 and 3 records found,
    // n goes in as 10 and comes back as 3.
    int32 n = nRecNum;
    const int32 qrc = query(records.data(), &n);
    if (qrc != 0)
        return qrc;
    // Bounded by both numbers so that a count above the capacity cannot lead past the end of
    // records: n = 8 with nRecNum = 5 writes 5 elements.
    for (jint i = 0; i < n && i < nRecNum; ++i) {
        LocalRef o(env, cls.create(records[i]));
        // A failure here does not undo earlier turns: at i = 3, elements 0 to 2 are already
        // replaced.
        if (o.get() == nullptr)
            return kBridgeFailure;
        env->SetObjectArrayElement(array, i, o.get());
    }
    // The number of records written is not reported: the result is 0 whether n came back as
    // nRecNum or lower.
    return 0;
}

// The interpolations. perTag false: every time is of tag nTagID (the
// partial code becomes 0 once the codes are written); true: time i is of
// tag i of ids (the partial code is kept). An element is replaced by a new
// record, with only its time where its code is not 0.
jint interpolate(JNIEnv* env, QD3_REC_INTERP_QUERY_MODE mode, jint nTagID, bool perTag, jintArray ids,
                 jint nRecNum, jobjectArray array, jintArray errorcodes)
{
    // ids is checked only for perTag, because the single-tag callers pass nullptr. A null
    // errorcodes gets through only when nRecNum is 0.
    if (!fits(env, array, nRecNum) || !fits(env, errorcodes, nRecNum) || (perTag && !fits(env, ids, nRecNum)))
        return kBridgeFailure;
    RecordClass cls(env);
    // Unlike in rawRecords, the elements are input too: each must be a non-null object to take a
    // time from. Passing true accepts classes other than the record class.
    if (!cls.ok() || !qdjni::isArrayOf(env, array, qdjni::kRecordArrayClass) ||
        !cls.holdsRecords(array, nRecNum, true))
        return kBridgeFailure;
    RecordArray records(nRecNum);
    // Empty in the single-tag case, where it is never read.
    CArray<int32> tags(perTag ? nRecNum : 0);
    if (!records.ok() || (perTag && !qdjni::copyInts(env, ids, tags, nRecNum)))
        return kBridgeFailure;
    // Every type first: one unknown tag fails the call before any query.
    QD3_TAG_TYPE t = QD3_TAG_TYPE_INT8;
    // With a single tag the type is looked up once and t keeps it for every record; with perTag
    // the loop below overwrites t at each turn.
    if (!perTag) {
        const int32 rc = qdjni::tagType(nTagID, &t);
        if (rc != 0)
            return rc;
    }
    for (jint i = 0; i < nRecNum; ++i) {
        if (perTag) {
            const int32 rc = qdjni::tagType(tags[i], &t);
            if (rc != 0)
                return rc;
        }
        if (!records.prepare(i, t))
            return kBridgeFailure;
    }
    CArray<int32> codes(nRecNum);
    if (!codes.ok())
        return kBridgeFailure;
    // Only the two time members are set, so the type and buffer given by prepare stay in place for
    // the query.
    for (jint i = 0; i < nRecNum; ++i) {
        LocalRef o(env, env->GetObjectArrayElement(array, i));
        QD3Time at;
        if (!cls.readTime(o.get(), &at))
            return kBridgeFailure;
        records[i].nSec = at.nSec;
        records[i].nMsec = at.nMsec;
    }
    // Both calls take the times from records and put the values into the same array, with one code
    // per record in codes. They differ in taking a list of tags or a single id.
    const int32 rc = perTag ? ar3_query_tags_interp_records_by_mode(
                                  mode, nRecNum, reinterpret_cast<const uint32*>(tags.data()), records.data(),
                                  codes.data())
                            : ar3_query_interp_records_by_mode(mode, uint32(nTagID), nRecNum, records.data(),
                                                               codes.data());
    if (rc != 0 && rc != kInterpPartial)
        return rc;
    // The test matters for nRecNum = 0, where fits has let a null errorcodes through and there is
    // no array to write to.
    if (nRecNum > 0)
        env->SetIntArrayRegion(errorcodes, 0, nRecNum, reinterpret_cast<const jint*>(codes.data()));
    for (jint i = 0; i < nRecNum; ++i) {
        // The second argument asks for a time-only record: with codes {0, 7}, element 0 gets its
        // value and quality, element 1 just its time.
        LocalRef o(env, cls.create(records[i], codes[i] != 0));
        if (o.get() == nullptr)
            return kBridgeFailure;
        env->SetObjectArrayElement(array, i, o.get());
    }
    // With some times failed, the single-tag natives return 0 and the caller must look at
    // errorcodes, while the many-tag native returns 119611.
    return perTag ? rc : 0;
}

// Keeps the low eight bits, so 0x102 becomes 2 and -1 becomes 255. The result is not compared with
// the known modes.
QD3_REC_INTERP_QUERY_MODE lowByte(jint mode)
{
    return QD3_REC_INTERP_QUERY_MODE(mode & 0xFF);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryRawRecordsCount(JNIEnv* env, jclass, jint nTagID,
                                                                               jobject querystarttime,
                                                                               jobject queryendtime,
                                                                               jobject recCount)
{
    QD3TimeRegion span;
    if (recCount == nullptr || !closedSpan(env, querystarttime, queryendtime, &span))
        return kBridgeFailure;
    // Looked up before the query, so a failed lookup costs no native call.
    jfieldID value = qdjni::intWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    // Copied to recCount on 0 only; after an error the wrapper keeps its old number.
    int32 count = 0;
    const int32 rc = ar3_query_raw_records_number(uint32(nTagID), &span, &count);
    if (rc == 0)
        env->SetIntField(recCount, value, count);
    return rc;
}

// nType is not used: the tag's own type decides.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryRawRecords(JNIEnv* env, jclass, jint nTagID, jbyte,
                                                                          jobject starttime, jobject endtime,
                                                                          jint nRecNum, jobjectArray record)
{
    QD3TimeRegion span;
    if (!closedSpan(env, starttime, endtime, &span))
        return kBridgeFailure;
    // Capturing span by reference works because rawRecords runs the query before it returns.
    return rawRecords(env, nTagID, nRecNum, record, [&](QD3Record* recs, int32* n) {
        return ar3_query_raw_records(uint32(nTagID), &span, n, recs);
    });
}

// A non-zero low byte of bBackward reads the records up to start.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_querySpecifyNumRawRecords(JNIEnv* env, jclass,
                                                                                    jint nTagID, jbyte,
                                                                                    jobject start, jint bBackward,
                                                                                    jint nQueryRecNum,
                                                                                    jobjectArray record)
{
    QD3Time from;
    if (!qdjni::readTime(env, start, &from))
        return kBridgeFailure;
    // Just the low byte counts: 256 reads forward, -1 backward.
    const bool backward = (bBackward & 0xFF) != 0;
    return rawRecords(env, nTagID, nQueryRecNum, record, [&](QD3Record* recs, int32* n) {
        return ar3_query_specify_num_raw_recs(uint32(nTagID), &from, backward, n, recs);
    });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryInterpRecords(JNIEnv* env, jclass, jint nTagID,
                                                                             jbyte, jint nRecNum,
                                                                             jobjectArray record,
                                                                             jintArray errorcodes)
{
    // The null id list goes with perTag = false, which keeps interpolate from touching it.
    return interpolate(env, QD3_REC_INTERP_QUERY_MODE_LINEAR, nTagID, false, nullptr, nRecNum, record, errorcodes);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryInterpRecordsByMode(JNIEnv* env, jclass,
                                                                                   jint nTagID, jbyte,
                                                                                   jint nRecNum,
                                                                                   jobjectArray record,
                                                                                   jintArray errorcodes, jint nMode)
{
    return interpolate(env, lowByte(nMode), nTagID, false, nullptr, nRecNum, record, errorcodes);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagsInterpRecordsByMode(JNIEnv* env, jclass,
                                                                                       jint nMode, jintArray tagIDs,
                                                                                       jint nRecNum,
                                                                                       jobjectArray record,
                                                                                       jintArray errorcodes)
{
    // The 0 fills the single-tag id, which is not used when perTag is true.
    return interpolate(env, lowByte(nMode), 0, true, tagIDs, nRecNum, record, errorcodes);
}

}  // extern "C"
