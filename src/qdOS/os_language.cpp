// Character-set conversion between UTF-8 and the caller's set, through iconv.
// No state is kept: every call opens its own converter and reads LANG afresh.
#include "os/os_language.h"

#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int32 kNoConverter = 110311;
constexpr int32 kIncomplete = 110312;
constexpr int32 kBadArgument = 110313;

const char kUtf8[] = "utf8";
const char kGb18030[] = "GB18030";

enum class Direction { FromUtf8, ToUtf8 };

// The iconv name of the system set for LANG, or nullptr when it is UTF-8 and
// text is copied. The comparison is exact: "zh_CN.gb18030" (lower case) is
// GB18030 only when converting from UTF-8.
const char* system_charset(Direction dir)
{
    const char* lang = getenv("LANG");
    // An unset LANG is handled like UTF-8, and so is any value that matches no entry below.
    if (lang == nullptr)
        return nullptr;
    struct Entry {
        const char* lang;
        const char* charset;
    };
    static const Entry kTable[] = {
        {"zh_CN.GBK", "gbk"},         {"zh.GBK", "gbk"},           {"zh_CN.gbk", "gbk"},
        {"zh.gbk", "gbk"},            {"zh_CN.hp15CN", "gbk"},     {"zh_CN.GB18030", kGb18030},
        {"zh.GB18030", kGb18030},     {"zh_CN.GB2312", "GB2312"},  {"zh.GB2312", "GB2312"},
    };
    for (const Entry& e : kTable)
        if (strcmp(lang, e.lang) == 0)
            return e.charset;
    if (strcmp(lang, "zh_CN.gb18030") == 0)
        return dir == Direction::FromUtf8 ? kGb18030 : nullptr;
    return nullptr;
}

// Converts between UTF-8 and the set LANG names, or copies when there is none. nDesLen counts the
// terminator, hence the nDesLen - 1 handed to code_convert.
int32 convert_system(Direction dir, const char* szSrc, char* szDest, int nDesLen)
{
    if (szSrc == nullptr || szDest == nullptr || nDesLen < 1)
        return kBadArgument;
    // Clearing the whole buffer keeps szDest terminated even when a conversion stops half-way,
    // since at most nDesLen - 1 bytes are written after it. It also happens before the source is
    // read, so the two buffers must not overlap.
    memset(szDest, 0, static_cast<size_t>(nDesLen));
    if (szSrc[0] == '\0')
        return 0;
    const char* sys = system_charset(dir);
    if (sys == nullptr)
        return _qd_safe_strncpy(szSrc, szDest, nDesLen);
    size_t len = strlen(szSrc);
    if (dir == Direction::ToUtf8)
        return code_convert(sys, kUtf8, szSrc, static_cast<int>(len), szDest, nDesLen - 1);
    return code_convert(kUtf8, sys, szSrc, static_cast<int>(len), szDest, nDesLen - 1);
}

}  // namespace

// outlen does not count the terminator: outbuf needs outlen + 1 bytes, so a 10-byte buffer is
// passed as 9. kIncomplete stands for invalid input, a character cut off at the end and a full
// output alike; outbuf may then hold part of the text, with no terminator added here.
int32 code_convert(const char* from_charset, const char* to_charset, const char* inbuf, int inlen, char* outbuf,
                   int outlen)
{
    if (from_charset == nullptr || to_charset == nullptr)
        return kNoConverter;
    if (outbuf == nullptr || outlen < 0 || inlen < 0 || (inbuf == nullptr && inlen > 0))
        return kBadArgument;

    // iconv_open takes the target set first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(to_charset, from_charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return kNoConverter;

    // iconv's interface takes a non-const input pointer but does not write
    // through it.
    char* in = const_cast<char*>(inbuf);
    size_t inLeft = static_cast<size_t>(inlen);
    char* out = outbuf;
    size_t outLeft = static_cast<size_t>(outlen);
    // For empty input a null pointer is passed, which iconv takes as a request to return to the
    // initial state; the result is then an empty string.
    bool ok = iconv(cd, inlen > 0 ? &in : nullptr, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
    // Ends any shift state; stateless sets write nothing here.
    if (ok)
        ok = iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok || inLeft != 0)
        return kIncomplete;
    *out = '\0';
    return 0;
}

int32 os_lang_conv_sys_to_utf8(const char* szSrc, char* szDest, int nDesLen)
{
    return convert_system(Direction::ToUtf8, szSrc, szDest, nDesLen);
}

int32 os_lang_conv_utf8_to_sys(const char* szSrc, char* szDest, int nDesLen)
{
    return convert_system(Direction::FromUtf8, szSrc, szDest, nDesLen);
}

// Copies the whole text or none of it. With nDesLen 8, seven characters of one byte fit, while
// eight give kBadArgument and an all-zero szDest. The source comes first, unlike in strncpy.
int32 _qd_safe_strncpy(const char* szSrc, char* szDest, int nDesLen)
{
    if (szSrc == nullptr || szDest == nullptr || nDesLen < 1)
        return kBadArgument;
    memset(szDest, 0, static_cast<size_t>(nDesLen));
    // Stop looking at the source once it is known not to fit.
    size_t len = strnlen(szSrc, static_cast<size_t>(nDesLen));
    if (len > static_cast<size_t>(nDesLen) - 1)
        return kBadArgument;
    memcpy(szDest, szSrc, len + 1);
    return 0;
}

// The "unicode" side is UTF-8. QD_OS_CHARSET_ANSI means GB18030 whatever LANG says,
// QD_OS_CHARSET_UNICODE is a plain copy, and other values follow LANG. Text can grow: ten Chinese
// characters of two bytes each in GB18030 usually take 30 bytes in UTF-8, so nDesLen must be at
// least 31.
int32 os_lang_conv_given_to_unicode(QD_OS_CHARSET charset, const char* szSrc, char* szDest, int nDesLen)
{
    if (szSrc == nullptr || szDest == nullptr || nDesLen < 1)
        return kBadArgument;
    switch (charset) {
    case QD_OS_CHARSET_ANSI:
        return code_convert(kGb18030, kUtf8, szSrc, static_cast<int>(strlen(szSrc)), szDest, nDesLen - 1);
    case QD_OS_CHARSET_UNICODE:
        return _qd_safe_strncpy(szSrc, szDest, nDesLen);
    default:
        return os_lang_conv_sys_to_utf8(szSrc, szDest, nDesLen);
    }
}

// Makes the same choice by charset as os_lang_conv_given_to_unicode, in the other direction.
int32 os_lang_conv_unicode_to_given(QD_OS_CHARSET charset, const char* szSrc, char* szDest, int nDesLen)
{
    if (szSrc == nullptr || szDest == nullptr || nDesLen < 1)
        return kBadArgument;
    switch (charset) {
    case QD_OS_CHARSET_ANSI:
        return code_convert(kUtf8, kGb18030, szSrc, static_cast<int>(strlen(szSrc)), szDest, nDesLen - 1);
    case QD_OS_CHARSET_UNICODE:
        return _qd_safe_strncpy(szSrc, szDest, nDesLen);
    default:
        return os_lang_conv_utf8_to_sys(szSrc, szDest, nDesLen);
    }
}

// Follows LANG, and so can differ from QD_OS_CHARSET_ANSI, which is fixed to GB18030.
int32 _os_lang_conv_ansi_to_unicode(const char* szSrc, char* szDest, int nDesLen)
{
    return os_lang_conv_sys_to_utf8(szSrc, szDest, nDesLen);
}

int32 _os_lang_conv_unicode_to_ansi(const char* szSrc, char* szDest, int nDesLen)
{
    return os_lang_conv_utf8_to_sys(szSrc, szDest, nDesLen);
}
