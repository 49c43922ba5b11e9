// Small helpers every native uses: owned converted strings and the wrapper
// out-parameters. Class and field ids are looked up on every call (nothing
// is cached between calls); a failed lookup leaves the VM's exception
// pending and the native ends at once.
#ifndef QDJNI_SUPPORT_H
#define QDJNI_SUPPORT_H

#include <jni.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "JniConvert.h"

namespace qdjni {

// Result of a native that fails before (or instead of) its qd3 call: bad
// caller input, a failed class or field lookup, no memory.
constexpr jint kBridgeFailure = -1;

// A Java string converted to the system character set, freed on scope exit;
// ok() is false only when memory ran out.
class CString {
public:
    CString(JNIEnv* env, jstring s) : p_(jstringToWindows(env, s)) {}
    ~CString() { free(p_); }
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    bool ok() const { return p_ != nullptr; }
    const char* get() const { return p_; }

private:
    char* p_;
};

// A converted string into a fixed char field of a cleared record: at most
// N - 1 bytes, the rest stays zero (a longer text is cut, never overflows).
template <size_t N>
void putText(char (&field)[N], const char* text)
{
    strncpy(field, text, N - 1);
}

// The field id of class cls (a "com/korvane/..." name), or null with the
// VM's exception pending.
inline jfieldID fieldOf(JNIEnv* env, const char* cls, const char* name, const char* sig)
{
    jclass c = env->FindClass(cls);
    if (c == nullptr)
        return nullptr;
    jfieldID f = env->GetFieldID(c, name, sig);
    env->DeleteLocalRef(c);
    return f;
}

// One field a class must have; lookupFields finds them all, or returns
// false at the first missing one (the VM's exception pending).
struct FieldWant {
    jfieldID* id;
    const char* name;
    const char* sig;
};
template <size_t N>
bool lookupFields(JNIEnv* env, jclass cls, const FieldWant (&want)[N])
{
    for (const FieldWant& w : want)
        if ((*w.id = env->GetFieldID(cls, w.name, w.sig)) == nullptr)
            return false;
    return true;
}

// True when a is an array of the array class arrayCls ("[L...;"): storing
// an element of another class would raise an exception.
inline bool isArrayOf(JNIEnv* env, jobjectArray a, const char* arrayCls)
{
    jclass c = env->FindClass(arrayCls);
    if (c == nullptr)
        return false;
    const bool ok = env->IsInstanceOf(a, c);
    env->DeleteLocalRef(c);
    return ok;
}

// The Value field of an IntWrapper / LongWrapper.
inline jfieldID intWrapperValue(JNIEnv* env)
{
    return fieldOf(env, "com/korvane/qdjni/IntWrapper", "Value", "I");
}
inline jfieldID longWrapperValue(JNIEnv* env)
{
    return fieldOf(env, "com/korvane/qdjni/LongWrapper", "Value", "J");
}

}  // namespace qdjni

#endif
