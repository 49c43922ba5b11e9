// Client-side statistics of one tag over one time region, and the id of a
// statistics tag by name.
#include <jni.h>

#include <cstring>

#include "JniRecord.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"

using qdjni::CString;
using qdjni::kBridgeFailure;

namespace {

// A cleared request of one statistic over [start, end] (rightClosed) or
// [start, end).
struct Request {
    // pTimeRegions points at the region member of the same object, so a Request must stay where it
    // was built: a copy would still point at the first one's region. calculate therefore takes it
    // by reference and fills region in place.
    QD3StRelatedParam param;
    QD3TimeRegion region;

    Request(QD3_STATS_TYPE type, float percentGood, bool rightClosed)
    {
        // Clears the members that are not set below, so the call never gets leftover stack bytes
        // in them.
        memset(&param, 0, sizeof param);
        memset(&region, 0, sizeof region);
        param.nStatsType = type;
        param.fPercentGood = percentGood;
        param.nSampleType = QD3_STATS_SAMPLE_TYPE_RAW;
        param.nTimeRegionNum = 1;
        param.pTimeRegions = &region;
        region.bLeftClosed = true;
        region.bRightClosed = rightClosed;
    }
};

// Reads the times, computes, and writes "Value" of the wrapper on 0 only.
jint calculate(JNIEnv* env, jint tagID, Request& req, jobject start, jobject end, jobject wrapper)
{
    // The null check comes first, as SetDoubleField at the end needs an object. readTime writes
    // straight into req.region, which req.param already points to.
    if (wrapper == nullptr || !qdjni::readTime(env, start, &req.region.left) ||
        !qdjni::readTime(env, end, &req.region.right))
        return kBridgeFailure;
    // Looked up before the request, so a missing class or field ends the native without asking the
    // library, with the VM's exception pending.
    jfieldID value = qdjni::fieldOf(env, "com/korvane/qdjni/DoubleWrapper", "Value", "D");
    if (value == nullptr)
        return kBridgeFailure;
    double result = 0;
    const int32 rc = st3_tag_stats_calc(uint32(tagID), &req.param, &result);
    // Any code but 0 goes back to Java unchanged and leaves the wrapper's old value in place, so
    // the caller must test the code before reading Value.
    if (rc == 0)
        env->SetDoubleField(wrapper, value, result);
    return rc;
}

// Raw samples, as the constructor sets, with both ends closed: a record at exactly the end time
// counts as inside, unlike in getTagStats. Over the regions 10 to 20 and 20 to 30, a record at 20
// falls in both here, but only in the second there.
jint fixed(JNIEnv* env, QD3_STATS_TYPE type, jint tagID, jobject start, jobject end, float percentGood,
           jobject wrapper)
{
    Request req(type, percentGood, true);
    return calculate(env, tagID, req, start, end, wrapper);
}

}  // namespace

extern "C" {

// nQulityMode and nWeightMode are not used.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagMean(JNIEnv* env, jclass, jint nTagID,
                                                                     jobject querystarttime, jobject queryendtime,
                                                                     jint, jint, jfloat fPercentGood,
                                                                     jobject meanValue)
{
    return fixed(env, QD3_STATS_TYPE_ARITH_MEAN, nTagID, querystarttime, queryendtime, fPercentGood, meanValue);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagMax(JNIEnv* env, jclass, jint tagID,
                                                                    jobject startTime, jobject endTime,
                                                                    jfloat percGood, jobject maxValueWrapper)
{
    return fixed(env, QD3_STATS_TYPE_MAX, tagID, startTime, endTime, percGood, maxValueWrapper);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagMin(JNIEnv* env, jclass, jint tagID,
                                                                    jobject startTime, jobject endTime,
                                                                    jfloat percGood, jobject minValueWrapper)
{
    return fixed(env, QD3_STATS_TYPE_MIN, tagID, startTime, endTime, percGood, minValueWrapper);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagSum(JNIEnv* env, jclass, jint tagID,
                                                                    jobject startTime, jobject endTime,
                                                                    jfloat percGood, jobject sumValueWrapper)
{
    return fixed(env, QD3_STATS_TYPE_SUM, tagID, startTime, endTime, percGood, sumValueWrapper);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagPercentGood(JNIEnv* env, jclass, jint tagID,
                                                                            jobject startTime, jobject endTime,
                                                                            jobject percGoodWrapper)
{
    // This native takes no percentage from Java, so the request carries 0.
    return fixed(env, QD3_STATS_TYPE_PCT_GOOD, tagID, startTime, endTime, 0, percGoodWrapper);
}

// Left end closed, right end open; the filter cut to its field.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagStats(
    JNIEnv* env, jclass, jint tagID, jint statsType, jobject startTime, jobject endTime, jint sampleType,
    jint samplePeriod, jint sampleOffset, jdouble extParam1, jdouble extParam2, jstring jsFilterExpr,
    jint nFilterFailMode, jint useBadValue, jobject valueWrapper)
{
    CString filter(env, jsFilterExpr);
    if (!filter.ok())
        return kBridgeFailure;
    // The percent-good argument is 0 because this native has no parameter for it. The
    // constructor's raw sample type is only a start value here, replaced by the caller's on the
    // next line.
    Request req(QD3_STATS_TYPE(statsType), 0, false);
    req.param.nSampleType = QD3_STATS_SAMPLE_TYPE(sampleType);
    req.param.nPeriod = samplePeriod;
    req.param.nOffset = sampleOffset;
    req.param.dExtParam1 = extParam1;
    req.param.dExtParam2 = extParam2;
    qdjni::putText(req.param.szFilterExpr, filter.get());
    req.param.nFilterFailMode = QD3_STATS_FILTER_FAIL_MODE(nFilterFailMode);
    // Any nonzero value counts as true, -1 included.
    req.param.bUseBadValue = useBadValue != 0;
    return calculate(env, tagID, req, startTime, endTime, valueWrapper);
}

// The id, or -1 for any failure.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryStatsTagID(JNIEnv* env, jclass, jstring jstrTagName)
{
    // Only -1 means failure, not every negative value: the unsigned id is returned as a jint, so
    // id 2147483648 arrives in Java as -2147483648.
    return qdjni::idOfNameOrMinusOne(env, jstrTagName);
}

}  // extern "C"
