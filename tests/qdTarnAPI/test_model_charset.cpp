// Text conversion of the codec between a caller's character set and UTF-8.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "charset_converter.h"

namespace {

const std::string kZhongUtf8 = "\xE4\xB8\xAD"; // U+4E2D
// Two bytes here stand against three in UTF-8, so converting this character to GB18030 shrinks the
// text and converting it back makes it grow.
const std::string kZhongGb = "\xD6\xD0";       // the same character in GB18030
// Three bytes in UTF-8 become four, so the result is one byte longer than the input, the case the
// last row needs.
const std::string kBulletUtf8 = "\xE2\x80\xA2"; // four bytes in GB18030

TEST(ModelCharset, ConvertsOrHandsTheInputBack)
{
    struct Case {
        const char* name;
        std::function<std::string(QD_OS_CHARSET, const std::string&)> fn;
        QD_OS_CHARSET charset;
        std::string in;
        std::string out;
    };
    const auto to = CharsetConverter::to_unicode;
    const auto from = CharsetConverter::from_unicode;
    // In the failure rows the expected text equals the input. The literal "\xFF" "b" is split
    // because b is a hex digit and would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"GB18030 to UTF-8", to, QD_OS_CHARSET_ANSI, kZhongGb + "a", kZhongUtf8 + "a"},
        {"UTF-8 to GB18030", from, QD_OS_CHARSET_ANSI, "a" + kZhongUtf8, "a" + kZhongGb},
        {"UTF-8 copied", to, QD_OS_CHARSET_UNICODE, kZhongUtf8, kZhongUtf8},
        {"empty to UTF-8", to, QD_OS_CHARSET_ANSI, "", ""},
        {"empty from UTF-8", from, QD_OS_CHARSET_ANSI, "", ""},
        // Failures give the input unchanged.
        {"incomplete GB18030", to, QD_OS_CHARSET_ANSI, "a\x81", "a\x81"},
        {"invalid UTF-8", from, QD_OS_CHARSET_ANSI, "\xFF" "b", "\xFF" "b"},
        {"result longer than input", from, QD_OS_CHARSET_ANSI, kBulletUtf8, kBulletUtf8},
    };
    // The row name is printed on a mismatch, since rows share one assertion.
    for (const Case& tc : cases)
        EXPECT_EQ(tc.fn(tc.charset, tc.in), tc.out) << tc.name;
}

} // namespace
