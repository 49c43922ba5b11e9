// Point-tag and calculated-tag natives, and the name lookups that serve
// tags of every class.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "JniSupport.h"
#include "JniTagProp.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"
#include "qd3Struct.h"

using qdjni::CString;
using qdjni::kBridgeFailure;

namespace {

// This code comes from two places: tag3_query_ids_by_names returns it, and queryTagIDsByNames sets
// it itself when it has refused a name before the call. Both count as a batch that ran, so the
// results are still written to Java.
constexpr int32 kSomeItemsFailed = 117803;  // some names of the batch failed
// At most 255 bytes of name and the closing NUL; the copy in queryTagIDsByNames cuts a longer name
// to fit.
constexpr size_t kNameRow = 256;  // one name row of the bulk lookup

// The batch arrays come from calloc, so unique_ptr must release them with free; its default
// delete[] would not match.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addTag(JNIEnv* env, jclass, jobject tagprop, jlong tagmask,
                                                                 jlong ntagextmask)
{
    return qdjni::addFamilyTag<QD3PtTagProp>(env, tagprop, qdjni::kTagPropClass, tagmask, ntagextmask, nullptr,
                                             pt3_add_tag);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addTagWithNodeName(JNIEnv* env, jclass, jobject tagprop,
                                                                             jlong tagmask, jlong ntagextmask,
                                                                             jstring szNodeName)
{
    // node must stay alive until the add returns, because only its raw pointer is passed on. A
    // null name therefore reaches pt3_add_tag as an empty string, whereas addTag passes a null
    // pointer.
    CString node(env, szNodeName);  // a null name arrives as ""
    if (!node.ok())
        return kBridgeFailure;
    return qdjni::addFamilyTag<QD3PtTagProp>(env, tagprop, qdjni::kTagPropClass, tagmask, ntagextmask, node.get(),
                                             pt3_add_tag);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_deleteTag(JNIEnv*, jclass, jint nTagID)
{
    // The cast keeps all 32 bits, so an id above 2147483647, which Java holds as a negative int,
    // arrives intact: -2 becomes 4294967294.
    return tag3_delete_tag(uint32(nTagID));
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTag(JNIEnv* env, jclass, jint nTagID, jobject tagprop)
{
    return qdjni::queryFamilyTag<QD3PtTagProp>(env, nTagID, tagprop, qdjni::kTagPropClass, pt3_query_tag_prop);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyTag(JNIEnv* env, jclass, jobject tagprop,
                                                                    jlong nTagMask, jlong nTagExtMask)
{
    return qdjni::modifyFamilyTag<QD3PtTagProp>(env, tagprop, qdjni::kTagPropClass, nTagMask, nTagExtMask,
                                                pt3_modify_tag_prop);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getTagType(JNIEnv* env, jclass, jint tagID,
                                                                     jobject typeIntWrapper)
{
    if (typeIntWrapper == nullptr)
        return kBridgeFailure;
    // The field is looked up before the query, so a failed lookup returns without asking for the
    // type at all.
    jfieldID value = qdjni::intWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    // Only a starting value: it reaches Java solely when the query returns 0. On failure the
    // wrapper keeps what it held and the caller gets the query's own code.
    QD3_TAG_TYPE type = QD3_TAG_TYPE_INT8;
    const int32 rc = pt3_query_tag_type(uint32(tagID), &type);
    if (rc == 0)
        env->SetIntField(typeIntWrapper, value, jint(type));
    return rc;
}

// The type as a byte; -1 for any failure (the code is not visible).
JNIEXPORT jbyte JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagType(JNIEnv* env, jclass, jstring jstrTagName)
{
    // Two queries in a row, name to id and then id to type; a failure in either ends as the same
    // -1.
    uint32 id = 0;
    if (qdjni::idOfName(env, jstrTagName, &id) != 0)
        return -1;
    QD3_TAG_TYPE type = QD3_TAG_TYPE_INT8;
    if (pt3_query_tag_type(id, &type) != 0)
        return -1;
    return jbyte(type);
}

// The id; -1 for any failure, which an id with all 32 bits set cannot be
// told from.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagID(JNIEnv* env, jclass, jstring jstrTagName)
{
    return qdjni::idOfNameOrMinusOne(env, jstrTagName);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagIDByName(JNIEnv* env, jclass, jstring jstrTagName,
                                                                           jobject tagID)
{
    // Unlike queryTagID, the id travels in the wrapper and the return value carries only the
    // result code, so an id with all 32 bits set stays distinguishable from a failure.
    if (tagID == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::intWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    uint32 id = 0;
    const int32 rc = qdjni::idOfName(env, jstrTagName, &id);
    if (rc == 0)
        env->SetIntField(tagID, value, jint(id));
    return rc;
}

// Both Java arrays are written when the batch ran (0, or 117803 when some
// names failed: each name's code says which ids hold). A name that cannot
// be converted whole into the system character set is not looked up (the
// rest are): its code is kErrTextNotConvertible and the batch's 117803.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagIDsByNames(JNIEnv* env, jclass,
                                                                             jobjectArray tagNames, jint namesCount,
                                                                             jintArray tagIDs, jintArray errorCodes)
{
    if (namesCount < 0 || tagNames == nullptr || tagIDs == nullptr || errorCodes == nullptr)
        return kBridgeFailure;
    // The arrays may be longer than namesCount; elements beyond it are neither read nor written.
    if (namesCount > env->GetArrayLength(tagNames) || namesCount > env->GetArrayLength(tagIDs) ||
        namesCount > env->GetArrayLength(errorCodes))
        return kBridgeFailure;
    const size_t n = size_t(namesCount);
    // With a null from calloc(0), the check below would take an empty batch for exhausted memory.
    const size_t slots = n > 0 ? n : 1;  // calloc(0) may give null
    // The zero fill matters: names are copied in without their NUL, and the untouched rest of the
    // row ends them.
    std::unique_ptr<char[][kNameRow], FreeDeleter> rows(static_cast<char(*)[kNameRow]>(calloc(slots, kNameRow)));
    std::unique_ptr<uint32[], FreeDeleter> ids(static_cast<uint32*>(calloc(slots, sizeof(uint32))));
    std::unique_ptr<int32[], FreeDeleter> codes(static_cast<int32*>(calloc(slots, sizeof(int32))));
    // Where the names sent sit in the batch, and their ids and codes.
    std::unique_ptr<size_t[], FreeDeleter> sentAt(static_cast<size_t*>(calloc(slots, sizeof(size_t))));
    std::unique_ptr<uint32[], FreeDeleter> sentIds(static_cast<uint32*>(calloc(slots, sizeof(uint32))));
    std::unique_ptr<int32[], FreeDeleter> sentCodes(static_cast<int32*>(calloc(slots, sizeof(int32))));
    if (!rows || !ids || !codes || !sentAt || !sentIds || !sentCodes)
        return kBridgeFailure;
    // The incoming ids are only placeholders; the batch replaces them.
    env->GetIntArrayRegion(tagIDs, 0, namesCount, reinterpret_cast<jint*>(ids.get()));
    // m counts the names accepted so far. Rows are packed without gaps, so m falls behind i once a
    // name is refused.
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        jstring s = static_cast<jstring>(env->GetObjectArrayElement(tagNames, jsize(i)));
        CString name(env, s);  // a null element arrives as ""
        // Released on each pass, since local references would otherwise pile up until the native
        // returns, one per name. name is still read below, so CString must not need the reference
        // any more.
        if (s != nullptr)
            env->DeleteLocalRef(s);
        // Not ok with code 0 means the failure is not tied to this name's text, so the whole batch
        // is given up, with neither Java array written.
        if (!name.ok() && name.code() == 0)
            return kBridgeFailure;
        if (!name.ok()) {
            // The code goes to the name's own place in the batch, and ids[i] keeps the value Java
            // passed in.
            codes[i] = name.code();
            continue;
        }
        memcpy(rows[m], name.get(), strnlen(name.get(), kNameRow - 1));
        sentIds[m] = ids[i];
        // Remembers the original place. With three names and the second refused, sentAt becomes
        // {0, 2} and m ends at 2.
        sentAt[m++] = i;
    }
    int32 rc = 0;
    // Nothing was refused, so row order equals batch order and the results can land directly in
    // ids and codes. An empty batch also takes this branch, with a count of 0.
    if (m == n) {
        rc = tag3_query_ids_by_names(namesCount, rows.get(), ids.get(), codes.get());
    } else if (m > 0) {
        rc = tag3_query_ids_by_names(int32(m), rows.get(), sentIds.get(), sentCodes.get());
        // After any other code the sent results are dropped, and the same test below leaves both
        // Java arrays untouched.
        if (rc == 0 || rc == kSomeItemsFailed) {
            // Spreads the packed results back. In the example above, k = 1 writes to index 2,
            // while codes[1] keeps the refusal code set in the loop.
            for (size_t k = 0; k < m; ++k) {
                ids[sentAt[k]] = sentIds[k];
                codes[sentAt[k]] = sentCodes[k];
            }
            // Even when the call returned 0, at least one name was refused, so the batch cannot
            // report full success.
            rc = kSomeItemsFailed;
        }
    } else {
        rc = kSomeItemsFailed;  // every name refused: their codes say so
    }
    if (rc == 0 || rc == kSomeItemsFailed) {
        env->SetIntArrayRegion(errorCodes, 0, namesCount, codes.get());
        env->SetIntArrayRegion(tagIDs, 0, namesCount, reinterpret_cast<const jint*>(ids.get()));
    }
    return rc;
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_addCalcTag(JNIEnv* env, jclass, jobject tagprop,
                                                                     jlong tagmask, jlong extmask)
{
    // Record type and layout must be changed together: the layout's rows hold offsets into
    // QD3CalcTagProp, and the template does not tie the two at compile time.
    return qdjni::addFamilyTag<QD3CalcTagProp>(env, tagprop, qdjni::kCalcTagClass, tagmask, extmask, nullptr,
                                               ca3_add_tag);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_modifyCalcTag(JNIEnv* env, jclass, jobject tagprop,
                                                                        jlong tagmask, jlong extmask)
{
    return qdjni::modifyFamilyTag<QD3CalcTagProp>(env, tagprop, qdjni::kCalcTagClass, tagmask, extmask,
                                                  ca3_modify_tag_prop);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryCalcTag(JNIEnv* env, jclass, jint nTagID,
                                                                       jobject tagprop)
{
    // kBridgeFailure can also follow a successful query, when copying the record into the Java
    // object fails.
    return qdjni::queryFamilyTag<QD3CalcTagProp>(env, nTagID, tagprop, qdjni::kCalcTagClass, ca3_query_tag_prop);
}

}  // extern "C"
