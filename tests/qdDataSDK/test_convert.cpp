// The exported conversions between Java strings and byte arrays and the C
// strings and buffers of the system character set.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JniConvert.h"
#include "jni_harness.h"
#include "qdTarnAPI/scoped_env.h"

namespace {

using namespace qdjni_test;

class Convert : public JniTest {};

std::string toSystem(jstring s)
{
    char* c = jstringToWindows(env(), s);
    if (c == nullptr)
        return "(null)";
    std::string out = c;
    free(c);
    return out;
}

TEST_F(Convert, StringsRoundTripUnderUtf8AndGb18030)
{
    struct Case {
        const char* name;
        std::u16string java;
        std::string utf8;     // the C string with LANG=en_US.UTF-8
        std::string gb18030;  // with LANG=zh_CN.GB18030
    };
    const std::vector<Case> cases = {
        {"ASCII", u"abc", "abc", "abc"},
        {"CJK of the BMP", u"a\u4e2d", "a\xE4\xB8\xAD", "a\xD6\xD0"},
        // Two UTF-16 units; modified UTF-8 would give two three-byte halves.
        {"U+20000", u"\U00020000z", "\xF0\xA0\x80\x80z", "\x95\x32\x82\x36z"},
        {"empty", u"", "", ""},
    };
    for (const char* lang : {"en_US.UTF-8", "zh_CN.GB18030"}) {
        ScopedLang scoped(lang);
        const bool gb = std::strcmp(lang, "zh_CN.GB18030") == 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(lang) + ": " + c.name);
            const std::string& text = gb ? c.gb18030 : c.utf8;
            EXPECT_EQ(toSystem(javaString(c.java)), text);
            bool isNull = true;
            const std::u16string back = utf16(WindowsTojstring(env(), const_cast<char*>(text.c_str())), &isNull);
            EXPECT_FALSE(isNull);
            EXPECT_EQ(back, c.java);
        }
    }
}

TEST_F(Convert, WhatCannotBeConvertedBecomesEmpty)
{
    for (const char* lang : {"en_US.UTF-8", "zh_CN.GB18030"}) {
        ScopedLang scoped(lang);
        SCOPED_TRACE(lang);
        // Java to C: null, an unpaired surrogate either way round, U+0000.
        EXPECT_EQ(toSystem(nullptr), "");
        EXPECT_EQ(toSystem(javaString(u"a\xD800")), "");
        EXPECT_EQ(toSystem(javaString(u"\xDC00z")), "");
        EXPECT_EQ(toSystem(javaString(std::u16string(u"a\0b", 3))), "");
        // C to Java: text the system set does not hold, and null.
        for (const char* bad : {"\xFF", "a\x81", "\xED\xA0\x80"}) {
            bool isNull = true;
            EXPECT_EQ(utf16(WindowsTojstring(env(), const_cast<char*>(bad)), &isNull), u"") << bad;
            EXPECT_FALSE(isNull);
        }
        bool isNull = true;
        EXPECT_EQ(utf16(WindowsTojstring(env(), nullptr), &isNull), u"");
        EXPECT_FALSE(isNull);
    }
}

TEST_F(Convert, ByteArraysUpTo65535BytesRoundTrip)
{
    for (jsize len : {0, 1000, 65535}) {
        SCOPED_TRACE(len);
        std::vector<char> bytes(static_cast<size_t>(len));
        for (jsize i = 0; i < len; ++i)
            bytes[size_t(i)] = char(i * 7 + 1);
        jbyteArray array = charTojbyteArray(env(), bytes.data(), uint16(len));
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(env()->GetArrayLength(array), len);
        char* buf = nullptr;
        uint16 n = 1;
        jbyteArrayToChar(env(), array, &buf, &n);
        ASSERT_NE(buf, nullptr);  // an empty array is not a refused one
        EXPECT_EQ(n, len);
        EXPECT_TRUE(len == 0 || std::memcmp(buf, bytes.data(), size_t(len)) == 0);
        free(buf);
        env()->DeleteLocalRef(array);
    }
}

TEST_F(Convert, ByteArraysOf65536BytesOrNullAreRefused)
{
    jbyteArray big = env()->NewByteArray(65536);
    ASSERT_TRUE(noException("NewByteArray"));
    for (jbyteArray array : {big, jbyteArray(nullptr)}) {
        char* buf = reinterpret_cast<char*>(&array);  // must be overwritten
        uint16 n = 7;
        jbyteArrayToChar(env(), array, &buf, &n);
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(n, 0);
    }
}

}  // namespace
