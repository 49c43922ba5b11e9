#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "os/os_language.h"

namespace {

// Byte strings of the texts used below.
const std::string kZhongUtf8 = "\xE4\xB8\xAD";           // U+4E2D
const std::string kZhongGbk = "\xD6\xD0";                // same character in GBK/GB2312/GB18030
const std::string kBulletUtf8 = "\xE2\x80\xA2";          // U+2022: in GB18030, not in GBK
const std::string kBulletGb18030 = "\x81\x36\xA6\x31";  // four-byte GB18030 form

enum class Fn { SysToUtf8, Utf8ToSys, GivenToUnicode, UnicodeToGiven, AnsiToUnicode, UnicodeToAnsi };

struct Case {
    const char* lang;  // nullptr: LANG unset
    Fn fn;
    int charset;  // for the given/unicode pair
    std::string src;
    int desLen;
    int32 rc;
    std::string out;  // expected text on success
};

int32 call(Fn fn, int charset, const char* src, char* dst, int len)
{
    QD_OS_CHARSET cs = static_cast<QD_OS_CHARSET>(charset);
    switch (fn) {
    case Fn::SysToUtf8: return os_lang_conv_sys_to_utf8(src, dst, len);
    case Fn::Utf8ToSys: return os_lang_conv_utf8_to_sys(src, dst, len);
    case Fn::GivenToUnicode: return os_lang_conv_given_to_unicode(cs, src, dst, len);
    case Fn::UnicodeToGiven: return os_lang_conv_unicode_to_given(cs, src, dst, len);
    case Fn::AnsiToUnicode: return _os_lang_conv_ansi_to_unicode(src, dst, len);
    case Fn::UnicodeToAnsi: return _os_lang_conv_unicode_to_ansi(src, dst, len);
    }
    return -1;
}

void set_lang(const char* lang)
{
    if (lang)
        setenv("LANG", lang, 1);
    else
        unsetenv("LANG");
}

TEST(OsLanguage, ConversionsByLangAndCharset)
{
    const int SYS = QD_OS_CHARSET_SYS, ANSI = QD_OS_CHARSET_ANSI, UNI = QD_OS_CHARSET_UNICODE;
    const std::vector<Case> cases = {
        // UTF-8 system set: a plain copy that must fit with its NUL.
        {nullptr, Fn::SysToUtf8, 0, "abc", 4, 0, "abc"},
        {nullptr, Fn::SysToUtf8, 0, "abc", 3, 110313, ""},
        {"en_US.UTF-8", Fn::Utf8ToSys, 0, kZhongUtf8, 4, 0, kZhongUtf8},
        {"zh_CN.utf8", Fn::UnicodeToGiven, SYS, kZhongUtf8, 4, 0, kZhongUtf8},
        {"zh_cn.gbk", Fn::Utf8ToSys, 0, kZhongUtf8, 4, 0, kZhongUtf8},  // case matters: not GBK
        // GBK in both directions; exact fit and one byte short.
        {"zh_CN.GBK", Fn::SysToUtf8, 0, kZhongGbk, 4, 0, kZhongUtf8},
        {"zh_CN.GBK", Fn::SysToUtf8, 0, kZhongGbk, 3, 110312, ""},
        {"zh_CN.GBK", Fn::SysToUtf8, 0, "\xD6", 8, 110312, ""},  // lone lead byte
        {"zh_CN.GBK", Fn::Utf8ToSys, 0, kZhongUtf8, 3, 0, kZhongGbk},
        {"zh_CN.GBK", Fn::Utf8ToSys, 0, kZhongUtf8, 2, 110312, ""},
        {"zh.gbk", Fn::Utf8ToSys, 0, kZhongUtf8, 8, 0, kZhongGbk},
        {"zh_CN.hp15CN", Fn::SysToUtf8, 0, kZhongGbk, 8, 0, kZhongUtf8},
        {"zh_CN.GBK", Fn::Utf8ToSys, 0, "\xE4\xB8", 8, 110312, ""},  // cut UTF-8 sequence
        // GB18030 and GB2312 system sets.
        {"zh_CN.GB18030", Fn::UnicodeToGiven, SYS, kBulletUtf8, 5, 0, kBulletGb18030},
        {"zh.GB18030", Fn::GivenToUnicode, SYS, kBulletGb18030, 4, 0, kBulletUtf8},
        {"zh_CN.GB2312", Fn::Utf8ToSys, 0, kZhongUtf8, 3, 0, kZhongGbk},
        {"zh_CN.GB2312", Fn::Utf8ToSys, 0, kBulletUtf8, 8, 110312, ""},
        // Lower-case gb18030 converts only from UTF-8; towards UTF-8 it copies.
        {"zh_CN.gb18030", Fn::Utf8ToSys, 0, kBulletUtf8, 8, 0, kBulletGb18030},
        {"zh_CN.gb18030", Fn::SysToUtf8, 0, kBulletGb18030, 8, 0, kBulletGb18030},
        // ANSI is GB18030 whatever LANG says; UNICODE copies.
        {"zh_CN.GBK", Fn::UnicodeToGiven, ANSI, kBulletUtf8, 5, 0, kBulletGb18030},
        {"zh_CN.GBK", Fn::UnicodeToGiven, ANSI, kBulletUtf8, 4, 110312, ""},
        {nullptr, Fn::GivenToUnicode, ANSI, kBulletGb18030, 4, 0, kBulletUtf8},
        {"zh_CN.GBK", Fn::GivenToUnicode, UNI, kZhongGbk, 3, 0, kZhongGbk},
        {"zh_CN.GBK", Fn::UnicodeToGiven, UNI, kZhongUtf8, 3, 110313, ""},
        // Any other charset value is the system set.
        {"zh_CN.GBK", Fn::UnicodeToGiven, 7, kZhongUtf8, 3, 0, kZhongGbk},
        {"zh_CN.GBK", Fn::GivenToUnicode, -1, kZhongGbk, 4, 0, kZhongUtf8},
        // The underscore pair works on the system set, not on GB18030.
        {"zh_CN.GBK", Fn::UnicodeToAnsi, 0, kZhongUtf8, 3, 0, kZhongGbk},
        {"zh_CN.GBK", Fn::UnicodeToAnsi, 0, kBulletUtf8, 8, 110312, ""},
        {nullptr, Fn::AnsiToUnicode, 0, kBulletGb18030, 8, 0, kBulletGb18030},
        // Empty text gives an empty result in every set.
        {nullptr, Fn::SysToUtf8, 0, "", 1, 0, ""},
        {"zh_CN.GBK", Fn::Utf8ToSys, 0, "", 1, 0, ""},
        {"zh_CN.GB18030", Fn::SysToUtf8, 0, "", 1, 0, ""},
        {"zh_CN.GBK", Fn::GivenToUnicode, ANSI, "", 1, 0, ""},
        {"zh_CN.GBK", Fn::UnicodeToGiven, ANSI, "", 1, 0, ""},
        {"zh_CN.GBK", Fn::UnicodeToGiven, UNI, "", 1, 0, ""},
    };

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "row " << i << " LANG=" << (c.lang ? c.lang : "(unset)"));
        set_lang(c.lang);
        // A guard byte after the buffer catches a write past nDesLen.
        std::vector<char> buf(static_cast<size_t>(c.desLen) + 1, '\x55');
        int32 rc = call(c.fn, c.charset, c.src.c_str(), buf.data(), c.desLen);
        ASSERT_EQ(rc, c.rc);
        EXPECT_EQ(buf[static_cast<size_t>(c.desLen)], '\x55');
        if (rc == 0) {
            EXPECT_EQ(std::string(buf.data()), c.out);
        } else if (rc == 110313) {
            // A copy that does not fit leaves the buffer zero-filled.
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(c.desLen)), std::string(c.desLen, '\0'));
        }
    }
    unsetenv("LANG");
}

TEST(OsLanguage, BadArgumentsGive110313)
{
    setenv("LANG", "zh_CN.GBK", 1);
    char buf[4] = {'x', 'x', 'x', 'x'};
    for (int cs : {0, 1, 2}) {
        QD_OS_CHARSET c = static_cast<QD_OS_CHARSET>(cs);
        EXPECT_EQ(os_lang_conv_given_to_unicode(c, nullptr, buf, 4), 110313);
        EXPECT_EQ(os_lang_conv_given_to_unicode(c, "a", nullptr, 4), 110313);
        EXPECT_EQ(os_lang_conv_unicode_to_given(c, "a", buf, 0), 110313);
    }
    EXPECT_EQ(os_lang_conv_sys_to_utf8("a", buf, -1), 110313);
    EXPECT_EQ(os_lang_conv_utf8_to_sys(nullptr, buf, 4), 110313);
    EXPECT_EQ(std::string(buf, 4), "xxxx");  // nothing written on a refused call
    unsetenv("LANG");
}

TEST(OsLanguage, CodeConvertTerminatesAndReportsFailures)
{
    // Output of exactly outlen bytes, NUL written right after it.
    char out[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(code_convert("utf8", "gbk", kZhongUtf8.data(), 3, out, 2), 0);
    EXPECT_EQ(std::string(out, 3), kZhongGbk + '\0');
    EXPECT_EQ(out[3], 'x');

    char small[2] = {};
    EXPECT_EQ(code_convert("utf8", "gbk", kZhongUtf8.data(), 3, small, 1), 110312);
    EXPECT_EQ(code_convert("utf8", "no-such-set", "a", 1, out, 3), 110311);
    EXPECT_EQ(code_convert("gbk", "utf8", "\xD6", 1, out, 3), 110312);
    // Only inlen bytes are read: a NUL inside the input is converted too.
    char wide[8] = {};
    ASSERT_EQ(code_convert("utf8", "GB18030", "a\0b", 3, wide, 7), 0);
    EXPECT_EQ(std::string(wide, 4), std::string("a\0b\0", 4));
}

}  // namespace
