// Result sets of qdTarnAPI handed to Java as registry ids: registering a new
// set, and stepping one by the kind its items have (an item record of
// another kind would be written past its end).
#ifndef QDJNI_RESULT_SET_H
#define QDJNI_RESULT_SET_H

#include <jni.h>

#include <cstring>

#include "HandleRegistry.h"
#include "JniSupport.h"
#include "TarnAPI.h"
#include "qd3Struct.h"

namespace qdjni {

// What a step gives for 0, an unknown, released or other-kind handle.
constexpr int32 kNoSuchHandle = 119501;

// The id of a new result set; 0 when the ids are used up, the set then
// released at once.
inline jlong keepResultSet(QD3HANDLE set, HandleKind kind)
{
    if (set == nullptr)
        return 0;
    const int64_t id = HandleRegistry::instance().add(kind, set);
    if (id == 0)
        ut3_free_handle(set);
    return jlong(id);
}

// A new set handed out through the wrapper's Value, written on success
// only; the search's code, or -1 when the ids are used up.
inline jint handOutSet(JNIEnv* env, jobject wrapper, jfieldID value, int32 rc, QD3HANDLE set, HandleKind kind)
{
    if (rc != 0)
        return rc;
    const jlong id = keepResultSet(set, kind);
    if (id == 0)
        return kBridgeFailure;
    env->SetLongField(wrapper, value, id);
    return 0;
}

// The "Ex" natives: the wrapper gets the set's id in every case, 0 when no
// set was opened.
inline jint handOutSetEx(JNIEnv* env, jobject wrapper, jfieldID value, int32 rc, QD3HANDLE set, HandleKind kind)
{
    jlong id = 0;
    if (rc == 0) {
        id = keepResultSet(set, kind);
        if (id == 0)
            rc = kBridgeFailure;
    }
    env->SetLongField(wrapper, value, id);
    return rc;
}

// The older natives: the set's id (below 2^31), or -1 for any failure.
inline jint setIdOrMinusOne(int32 rc, QD3HANDLE set, HandleKind kind)
{
    if (rc != 0)
        return -1;
    const jlong id = keepResultSet(set, kind);
    return id == 0 ? -1 : jint(id);
}

// The next item of a result set of this kind into *item (cleared first);
// the step's code, or kNoSuchHandle without reading anything.
template <class Item>
int32 stepResultSet(jlong handle, HandleKind kind, Item* item)
{
    memset(item, 0, sizeof *item);
    int32 rc = kNoSuchHandle;
    HandleRegistry::instance().with(int64_t(handle), kind,
                                    [&](void* set, int64_t) { rc = ut3_get_item_step(set, item); });
    return rc;
}

}  // namespace qdjni

#endif
