// Java strings into the system character set, whole or not at all. The
// exported jstringToWindows turns a text it cannot convert into "" (its
// callers' contract); the natives use systemText instead, so that such a
// text is refused rather than stored or sent as "".
#ifndef QDJNI_TEXT_H
#define QDJNI_TEXT_H

#include <jni.h>

#include <cstdlib>
#include <string>

#include "data_types.h"
#include "os/os_language.h"

namespace qdjni {

// A text the bridge cannot convert whole into the system character set: an
// embedded U+0000, an unpaired surrogate, or a character the set lacks.
constexpr int32 kErrTextNotConvertible = 110312;  // the text cannot be converted completely

// UTF-16 to UTF-8; false for an unpaired surrogate or U+0000 (a C string
// cannot carry it).
inline bool utf16ToUtf8(const jchar* in, size_t n, std::string& out)
{
    out.clear();
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = in[i];
        if (c == 0)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Java string s (read as UTF-16: the VM's modified UTF-8 writes a character
// above U+FFFF as two three-byte halves, which the system conversion
// rejects or corrupts) as a new NUL-terminated malloc'd text in the system
// character set; a null s gives "". Null when it cannot be converted whole
// (*code kErrTextNotConvertible) or memory runs out (*code 0).
inline char* systemText(JNIEnv* env, jstring s, int32* code)
{
    *code = 0;
    if (s == nullptr)
        return static_cast<char*>(calloc(1, 1));
    const jsize units = env->GetStringLength(s);
    // Four bytes per unit hold any set's form of the text, and its NUL.
    const size_t size = 4 * size_t(units) + 1;
    char* out = static_cast<char*>(calloc(size, 1));
    if (out == nullptr)
        return nullptr;
    std::u16string utf16(size_t(units), u'\0');
    if (units > 0)
        env->GetStringRegion(s, 0, units, reinterpret_cast<jchar*>(&utf16[0]));
    std::string utf8;
    if (!utf16ToUtf8(reinterpret_cast<const jchar*>(utf16.data()), utf16.size(), utf8) ||
        os_lang_conv_utf8_to_sys(utf8.c_str(), out, int(size)) != 0) {
        free(out);
        *code = kErrTextNotConvertible;
        return nullptr;
    }
    return out;
}

}  // namespace qdjni

#endif
