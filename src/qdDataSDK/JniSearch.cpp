// Tag searches by conditions, the steps through their result sets, and the
// common properties of all tags in one array.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "HandleRegistry.h"
#include "JniResultSet.h"
#include "JniSupport.h"
#include "JniTagProp.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"
#include "qd3Struct.h"

using qdjni::CString;
using qdjni::HandleKind;
using qdjni::HandleRegistry;
using qdjni::kBridgeFailure;

namespace {

const char kConditionClass[] = "com/korvane/qdsdk/common/QDQueryTagCondition";

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// The condition records of a search, cleared, one per Java condition in
// array order.
class Conditions {
public:
    QD3FilterItemSet set() const { return QD3FilterItemSet{count_, items_.get()}; }

    // False (the native returns -1, nothing sent) for a negative count, a
    // count above the array's length, a null array or element where one must
    // be read, a failed lookup or no memory.
    bool read(JNIEnv* env, jobjectArray conds, jint count)
    {
        if (count < 0 || (count > 0 && (conds == nullptr || count > env->GetArrayLength(conds))))
            return false;
        jfieldID prop, relation, value;
        const qdjni::FieldWant want[] = {
            {&prop, "tagPropID", "B"},
            {&relation, "queryRelation", "B"},
            {&value, "queryValue", "Ljava/lang/String;"},
        };
        if (!qdjni::lookupFields(env, kConditionClass, want))
            return false;
        // calloc(0) may give null: one slot at least.
        items_.reset(static_cast<QD3FilterItem*>(calloc(count > 0 ? size_t(count) : 1, sizeof(QD3FilterItem))));
        if (!items_)
            return false;
        for (jint i = 0; i < count; ++i) {
            jobject c = env->GetObjectArrayElement(conds, i);
            if (c == nullptr)
                return false;
            QD3FilterItem& item = items_[size_t(i)];
            // Both bytes as unsigned numbers: -103 is property 153.
            item.nItemID = int32(uint8_t(env->GetByteField(c, prop)));
            item.nRelation = static_cast<QD3_RELATION>(uint8_t(env->GetByteField(c, relation)));
            jstring s = static_cast<jstring>(env->GetObjectField(c, value));
            env->DeleteLocalRef(c);
            CString text(env, s);
            if (s != nullptr)
                env->DeleteLocalRef(s);
            if (!text.ok())
                return false;
            qdjni::putText(item.szValue, text.get());
        }
        count_ = count;
        return true;
    }

private:
    std::unique_ptr<QD3FilterItem[], FreeDeleter> items_;
    int32 count_ = 0;
};

// A condition search that opens a result set: the conditions read, the
// search made, the set handed out through the wrapper.
template <class Search>
jint searchByConditions(JNIEnv* env, jobjectArray array, jint count, jobject wrapper, HandleKind kind,
                        Search search)
{
    if (wrapper == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::longWrapperValue(env);
    Conditions conds;
    if (value == nullptr || !conds.read(env, array, count))
        return kBridgeFailure;
    QD3HANDLE h = nullptr;
    const int32 rc = search(conds.set(), &h);
    return qdjni::handOutSet(env, wrapper, value, rc, h, kind);
}

// The two LIKE conditions of the name and description searches.
int32 searchNameDesc(JNIEnv* env, jstring name, jstring desc, jlong commMask, jlong extMask, QD3HANDLE* set)
{
    CString n(env, name);  // null strings arrive as ""
    CString d(env, desc);
    if (!n.ok() || !d.ok())
        return kBridgeFailure;
    QD3FilterItem items[2];
    memset(items, 0, sizeof items);
    items[0].nItemID = QD3_COMM_PROP_TAG_NAME;
    items[0].nRelation = QD3_RELATION_LIKE;
    qdjni::putText(items[0].szValue, n.get());
    items[1].nItemID = QD3_COMM_PROP_DESCRIPTOR;
    items[1].nRelation = QD3_RELATION_LIKE;
    qdjni::putText(items[1].szValue, d.get());
    const QD3FilterItemSet conds{2, items};
    const QD3Mask mask{commMask, extMask};
    return pt3_query_tags_cond(&conds, &mask, set);
}

// One step into a Java object by its class layout.
template <class Item>
jint stepInto(JNIEnv* env, jlong handle, HandleKind kind, jobject target, const qdjni::ClassLayout& cls,
              bool keepTagClass)
{
    if (target == nullptr)
        return kBridgeFailure;  // nothing stepped: no item is lost
    Item item;
    const int32 rc = qdjni::stepResultSet(handle, kind, &item);
    if (rc != 0)
        return rc;
    return qdjni::fromRecord(env, target, cls, item, keepTagClass) == qdjni::CopyResult::Ok ? 0 : kBridgeFailure;
}

// Fills the Java array from the taken property array, the fields looked up
// once for all records; false on a failed lookup, object creation or store
// (the VM's exception pending).
bool fillProps(JNIEnv* env, const QD3CommTagProp* props, jint count, jobjectArray out)
{
    std::vector<jfieldID> ids;
    if (!qdjni::lookUp(env, qdjni::kCommTagPropClass, &ids))
        return false;
    jclass cls = env->FindClass(qdjni::kCommTagPropClass.name);
    if (cls == nullptr)
        return false;
    bool ok = true;
    for (jint i = 0; ok && i < count; ++i) {
        // No constructor runs: fields outside 1 to 31 keep the VM's zero.
        jobject obj = env->AllocObject(cls);
        if (obj == nullptr) {
            ok = false;
            break;
        }
        ok = qdjni::fromRecord(env, obj, qdjni::kCommTagPropClass, ids, &props[i], sizeof props[i], false) ==
             qdjni::CopyResult::Ok;
        if (ok) {
            env->SetObjectArrayElement(out, i, obj);
            ok = !env->ExceptionCheck();
        }
        env->DeleteLocalRef(obj);
    }
    env->DeleteLocalRef(cls);
    return ok;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryBasicTagsByConds(JNIEnv* env, jclass,
                                                                                jobjectArray condsArray,
                                                                                jint condsCount, jlong returnPropMask,
                                                                                jlong returnPropExtMask,
                                                                                jobject tagIteHandle)
{
    const QD3Mask mask{returnPropMask, returnPropExtMask};
    return searchByConditions(env, condsArray, condsCount, tagIteHandle, HandleKind::PointTagSet,
                              [&](const QD3FilterItemSet& set, QD3HANDLE* h) {
                                  return pt3_query_tags_cond(&set, &mask, h);
                              });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagsByConds(JNIEnv* env, jclass,
                                                                           jobjectArray condsArray, jint condsCount,
                                                                           jlong TagClassMask, jlong PropMask,
                                                                           jobject tagIteHandle)
{
    return searchByConditions(env, condsArray, condsCount, tagIteHandle, HandleKind::CommonTagSet,
                              [&](const QD3FilterItemSet& set, QD3HANDLE* h) {
                                  return tag3_query_tags_cond(TagClassMask, &set, PropMask, h);
                              });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_querySpecifyPageTagsCond(
    JNIEnv* env, jclass, jlong tagclassmask, jobjectArray condArray, jint condcount, jlong commMask, jlong extMask,
    jint startID, jint capacity, jobject iteratorHandle)
{
    return searchByConditions(env, condArray, condcount, iteratorHandle, HandleKind::CommonTagSet,
                              [&](const QD3FilterItemSet& set, QD3HANDLE* h) {
                                  QD3PageQueryTagParam param;
                                  memset(&param, 0, sizeof param);
                                  param.itemSet = set;
                                  param.mask = QD3Mask{commMask, extMask};
                                  param.nStartID = uint32(startID);
                                  param.nCapacity = capacity;
                                  return tag3_query_specify_page_tags_cond(tagclassmask, &param, h);
                              });
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagNumCond(JNIEnv* env, jclass, jint qdClass,
                                                                          jobjectArray condArray, jint condCount,
                                                                          jobject num)
{
    if (num == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::intWrapperValue(env);
    Conditions conds;
    if (value == nullptr || !conds.read(env, condArray, condCount))
        return kBridgeFailure;
    const QD3FilterItemSet set = conds.set();
    int32 count = 0;
    const int32 rc = tag3_query_tag_num_cond(static_cast<QD3_TAG_CLASS>(qdClass), &set, &count);
    if (rc == 0)
        env->SetIntField(num, value, count);
    return rc;
}

// The wrapper gets the handle in every case, 0 when no set was opened.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagsCondEx(JNIEnv* env, jclass, jstring TagName,
                                                                          jstring TagDesc, jlong nPropMask,
                                                                          jlong nPropExtMask, jobject handleWrapper)
{
    if (handleWrapper == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::longWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    QD3HANDLE h = nullptr;
    const int32 rc = searchNameDesc(env, TagName, TagDesc, nPropMask, nPropExtMask, &h);
    return qdjni::handOutSetEx(env, handleWrapper, value, rc, h, HandleKind::PointTagSet);
}

// The handle (an id below 2^31), or -1 for any failure.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryTagsCond(JNIEnv* env, jclass, jstring TagName,
                                                                        jstring TagDesc, jlong nPropMask,
                                                                        jlong nPropExtMask)
{
    QD3HANDLE h = nullptr;
    const int32 rc = searchNameDesc(env, TagName, TagDesc, nPropMask, nPropExtMask, &h);
    return qdjni::setIdOrMinusOne(rc, h, HandleKind::PointTagSet);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_queryAllTagsProps(JNIEnv* env, jclass, jlong TagClassMask,
                                                                            jlong PropMask, jobject TagCount,
                                                                            jobject PropArray)
{
    if (TagCount == nullptr || PropArray == nullptr)
        return kBridgeFailure;
    jfieldID count = qdjni::intWrapperValue(env);
    jfieldID array = count ? qdjni::longWrapperValue(env) : nullptr;
    if (array == nullptr)
        return kBridgeFailure;
    // The id first: a catalogue fetched and then dropped for want of one
    // would cost its whole request for nothing.
    HandleRegistry& registry = HandleRegistry::instance();
    const int64_t id = registry.reserve();
    if (id == 0)
        return kBridgeFailure;
    int32 n = 0;
    QD3CommTagProp* props = nullptr;
    const int32 rc = tag3_query_all_tags_prop(TagClassMask, &n, PropMask, &props, nullptr);
    if (rc != 0 || !registry.attach(id, HandleKind::PropArray, props, n)) {
        registry.cancel(id);
        if (rc == 0)
            tag3_free_all_tags_prop(props);
        return rc != 0 ? rc : kBridgeFailure;
    }
    env->SetIntField(TagCount, count, n);
    env->SetLongField(PropArray, array, jlong(id));
    return 0;
}

// Copies the first tagCount records into new objects of the Java array and
// releases the native array. A count above the array's or the Java array's
// length, or a handle that is not a live property array, gives -1 and
// leaves everything as it was.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getPropArray(JNIEnv* env, jclass, jint tagCount,
                                                                       jlong propHandle,
                                                                       jobjectArray commTagPropArray)
{
    if (tagCount < 0 || (tagCount > 0 && (commTagPropArray == nullptr ||
                                          tagCount > env->GetArrayLength(commTagPropArray))))
        return kBridgeFailure;
    // Checked before the array is taken: an array of QDJniTagProp refuses
    // the objects, and the properties would be lost.
    if (!qdjni::isArrayOf(env, commTagPropArray, "[Lcom/korvane/qdjni/QDJniCommTagProp;"))
        return kBridgeFailure;
    HandleRegistry& registry = HandleRegistry::instance();
    bool fits = false;
    registry.with(int64_t(propHandle), HandleKind::PropArray,
                  [&](void*, int64_t count) { fits = tagCount <= count; });
    void* ptr = nullptr;
    if (!fits || !registry.take(int64_t(propHandle), HandleKind::PropArray, &ptr))
        return kBridgeFailure;
    auto* props = static_cast<QD3CommTagProp*>(ptr);
    const bool ok = fillProps(env, props, tagCount, commTagPropArray);
    tag3_free_all_tags_prop(props);
    return ok ? 0 : kBridgeFailure;
}

// Every field but m_tagClass from the point-tag item.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getItemStep(JNIEnv* env, jclass, jlong IterHandle,
                                                                      jobject tagprop)
{
    return stepInto<QD3PtTagProp>(env, IterHandle, HandleKind::PointTagSet, tagprop, qdjni::kTagPropClass, true);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getCommItemStep(JNIEnv* env, jclass, jlong IterHandle,
                                                                          jobject tagprop)
{
    return stepInto<QD3CommTagProp>(env, IterHandle, HandleKind::CommonTagSet, tagprop, qdjni::kCommTagPropClass,
                                    false);
}

JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_getIDItemStep(JNIEnv* env, jclass, jlong IterHandle,
                                                                        jobject id)
{
    if (id == nullptr)
        return kBridgeFailure;
    jfieldID value = qdjni::intWrapperValue(env);
    if (value == nullptr)
        return kBridgeFailure;
    uint32 item = 0;
    const int32 rc = qdjni::stepResultSet(IterHandle, HandleKind::TagIdSet, &item);
    if (rc == 0)
        env->SetIntField(id, value, jint(item));
    return rc;
}

}  // extern "C"
