// Strings cross the boundary as UTF-16 (GetStringRegion / NewString) with our
// own UTF-16 <-> UTF-8 step: the VM's modified UTF-8 writes a character above
// U+FFFF as two three-byte halves, which the system conversion rejects or
// corrupts.
#include "JniConvert.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "JniText.h"
#include "os/os_language.h"

namespace {

// Strict UTF-8 to UTF-16: overlong forms, encoded surrogates, values above
// U+10FFFF and cut sequences fail.
bool utf8ToUtf16(const char* s, size_t n, std::u16string& out)
{
    out.clear();
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        uint32_t c = 0;
        size_t len = 0;
        uint32_t min = 0;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (len > n - i)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += len;
    }
    return true;
}

jstring emptyString(JNIEnv* env)
{
    const jchar none = 0;
    return env->NewString(&none, 0);
}

constexpr jsize kMaxByteArray = 65535;  // lengths travel in 16 bits

}  // namespace

extern "C" {

JNIEXPORT char* jstringToWindows(JNIEnv* env, jstring jstr)
{
    int32 code = 0;
    char* out = qdjni::systemText(env, jstr, &code);
    if (out == nullptr && code != 0)
        out = static_cast<char*>(calloc(1, 1));  // not convertible: ""
    return out;
}

JNIEXPORT jstring WindowsTojstring(JNIEnv* env, char* str)
{
    const size_t n = str == nullptr ? 0 : strlen(str);
    if (n == 0)
        return emptyString(env);
    char* utf8 = static_cast<char*>(malloc(4 * n));
    if (utf8 == nullptr)
        return nullptr;
    std::u16string utf16;
    const bool ok = os_lang_conv_sys_to_utf8(str, utf8, int(4 * n)) == 0 && utf8ToUtf16(utf8, strlen(utf8), utf16);
    free(utf8);
    if (!ok)
        return emptyString(env);
    return env->NewString(reinterpret_cast<const jchar*>(utf16.data()), jsize(utf16.size()));
}

JNIEXPORT void jbyteArrayToChar(JNIEnv* env, jbyteArray jarray, char** buf, uint16* nlen)
{
    *buf = nullptr;
    *nlen = 0;
    if (jarray == nullptr)
        return;
    const jsize len = env->GetArrayLength(jarray);
    if (len > kMaxByteArray)
        return;
    // One byte at least, so that an empty array is told from a refused one.
    char* out = static_cast<char*>(malloc(len > 0 ? size_t(len) : 1));
    if (out == nullptr)
        return;
    if (len > 0)
        env->GetByteArrayRegion(jarray, 0, len, reinterpret_cast<jbyte*>(out));
    *buf = out;
    *nlen = uint16(len);
}

JNIEXPORT jbyteArray charTojbyteArray(JNIEnv* env, char* str, uint16 nlen)
{
    const jsize len = str == nullptr ? 0 : jsize(nlen);
    jbyteArray array = env->NewByteArray(len);
    if (array != nullptr && len > 0)
        env->SetByteArrayRegion(array, 0, len, reinterpret_cast<const jbyte*>(str));
    return array;
}

}  // extern "C"
