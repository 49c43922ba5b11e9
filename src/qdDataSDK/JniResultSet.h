// Result sets of qdTarnAPI handed to Java as registry ids: registering a new
// set, and stepping one by the kind its items have (an item record of
// another kind would be written past its end).
#ifndef QDJNI_RESULT_SET_H
#define QDJNI_RESULT_SET_H

#include <jni.h>

#include <cstring>

#include "HandleRegistry.h"
#include "TarnAPI.h"
#include "qd3Struct.h"

namespace qdjni {

// What a step gives for 0, an unknown, released or other-kind handle.
constexpr int32 kNoSuchHandle = 119501;

// The id of a new result set; 0 when the ids are used up, the set then
// released at once.
inline jlong keepResultSet(QD3HANDLE set, HandleKind kind)
{
    const int64_t id = HandleRegistry::instance().add(kind, set);
    if (id == 0)
        ut3_free_handle(set);
    return jlong(id);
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
