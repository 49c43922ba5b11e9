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
#include <string>

#include "JniConvert.h"
#include "JniText.h"
#include "TarnAPI.h"
#include "os/os_language.h"

namespace qdjni {

// Result of a native that fails before (or instead of) its qd3 call: bad
// caller input, a failed class or field lookup, no memory.
constexpr jint kBridgeFailure = -1;

// A Java string converted whole to the system character set, freed on scope
// exit; ok() is false when it cannot be converted (code()
// kErrTextNotConvertible) or memory ran out: the native then returns -1 and
// sends nothing, never "" in its place.
class CString {
public:
    CString(JNIEnv* env, jstring s) : p_(systemText(env, s, &code_)) {}
    ~CString() { free(p_); }
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    bool ok() const { return p_ != nullptr; }
    const char* get() const { return p_; }
    int32 code() const { return code_; }

private:
    int32 code_ = 0;
    char* p_;
};

// True when the first n bytes of a system-character-set text end on a
// character: they convert to UTF-8, and that is whole UTF-8 (a UTF-8
// system set is only copied, so it is checked on its own).
inline bool endsOnCharacter(const char* text, size_t n)
{
    const std::string prefix(text, n);
    std::string utf8(4 * n + 1, '\0');
    if (os_lang_conv_sys_to_utf8(prefix.c_str(), &utf8[0], int(utf8.size())) != 0)
        return false;
    const size_t len = strlen(utf8.c_str());
    std::string check(len + 1, '\0');
    return code_convert("utf8", "utf8", utf8.c_str(), int(len), &check[0], int(len)) == 0;
}

// How many bytes of a system-character-set text go into `room` bytes: the
// whole of a shorter text, else the longest prefix that does not end in
// the middle of a character (such a text would read back as "", all of it
// lost); `room` when no prefix a character shorter ends on one.
inline size_t fitText(const char* text, size_t room)
{
    const size_t n = strnlen(text, room + 1);
    if (n <= room)
        return n;
    // A character takes at most four bytes in every system set.
    for (size_t k = room; k > 0 && room - k < 4; --k)
        if (endsOnCharacter(text, k))
            return k;
    return room;
}

// A converted string into a fixed char field: at most N - 1 bytes (fitText),
// the rest zero (a longer text is cut, never overflows).
template <size_t N>
void putText(char (&field)[N], const char* text)
{
    const size_t n = fitText(text, N - 1);
    memcpy(field, text, n);
    memset(field + n, 0, N - n);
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

// lookupFields on the class named cls ("com/korvane/..."), released again.
template <size_t N>
bool lookupFields(JNIEnv* env, const char* cls, const FieldWant (&want)[N])
{
    jclass c = env->FindClass(cls);
    if (c == nullptr)
        return false;
    const bool ok = lookupFields(env, c, want);
    env->DeleteLocalRef(c);
    return ok;
}

// True when a new object of the element class can be stored in a: a's own
// class is arrayCls ("[L...;"). Java passes an array of a subclass for a
// parameter of that array type, and storing into it raises an exception.
// A null array (which must then hold nothing) passes.
inline bool isArrayOf(JNIEnv* env, jobjectArray a, const char* arrayCls)
{
    if (a == nullptr)
        return true;
    jclass want = env->FindClass(arrayCls);
    if (want == nullptr)
        return false;
    jclass have = env->GetObjectClass(a);
    const bool ok = env->IsSameObject(want, have) == JNI_TRUE;
    env->DeleteLocalRef(have);
    env->DeleteLocalRef(want);
    return ok;
}

// The id of a tag of any class by its name, or the lookup's code.
inline int32 idOfName(JNIEnv* env, jstring name, uint32* id)
{
    CString n(env, name);
    if (!n.ok())
        return kBridgeFailure;
    return tag3_query_id_by_name(n.get(), id);
}

// What the natives that return an id by name give: the id, or -1 for any
// failure (which an id with all 32 bits set cannot be told from).
inline jint idOfNameOrMinusOne(JNIEnv* env, jstring name)
{
    uint32 id = 0;
    return idOfName(env, name, &id) == 0 ? jint(id) : kBridgeFailure;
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
