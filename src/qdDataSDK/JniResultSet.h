// Result sets handed to Java: a qd3 result set lives in the handle registry
// under the kind of its items, Java holds the id, steps it with the reader
// native of that kind and releases it with freeIterator (any result-set
// kind).
#ifndef QDJNI_RESULT_SET_H
#define QDJNI_RESULT_SET_H

#include <jni.h>

#include "HandleRegistry.h"
#include "qd3Struct.h"

namespace qdjni {

// The code qdTarnAPI gives a null handle; the bridge gives it to an unknown,
// released or other-kind handle too.
constexpr jint kErrNoHandle = 119501;

// Registers result set h under kind; its id, or 0 when the ids ran out (h is
// then released here).
int64_t registerResultSet(HandleKind kind, QD3HANDLE h);

// ut3_get_item_step on the result set behind id, serialised with its
// release; kErrNoHandle when id is not a live handle of this kind.
int32 stepResultSet(jlong id, HandleKind kind, void* item);

}  // namespace qdjni

#endif
