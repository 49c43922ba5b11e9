// Result-set handles: registration, steps and their release (freeIterator),
// and the page size of result sets to come (setRequestCacheCapacity).
#include <jni.h>

#include "JniResultSet.h"
#include "TarnAPI.h"
#include "com_korvane_qdjni_Jni_Velora.h"

namespace qdjni {

namespace {
// Every kind whose entry holds a qd3 result set.
constexpr HandleKind kResultSetKinds[] = {
    HandleKind::PointTagSet, HandleKind::CommonTagSet, HandleKind::TagIdSet, HandleKind::AlarmRecordSet,
    HandleKind::UserSet,     HandleKind::GroupSet,     HandleKind::AuthItemSet,
};
}  // namespace

}  // namespace qdjni

JNIEXPORT void JNICALL Java_com_korvane_qdjni_Jni_1Velora_setRequestCacheCapacity(JNIEnv*, jclass, jint njCapacity)
{
    ut3_set_request_cache_capacity(njCapacity);
}

// 0, an unknown or an already released handle is ignored; a handle is
// released once.
JNIEXPORT jint JNICALL Java_com_korvane_qdjni_Jni_1Velora_freeIterator(JNIEnv*, jclass, jlong Iter)
{
    for (qdjni::HandleKind kind : qdjni::kResultSetKinds) {
        void* h = nullptr;
        if (qdjni::HandleRegistry::instance().take(Iter, kind, &h)) {
            ut3_free_handle(h);
            break;
        }
    }
    return 0;
}
