// The expression exports as a C program calls them, and their argument checks.
#include <gtest/gtest.h>

#include "qd3Expr.h"

// These are defined in a C source, so they need C linkage to be found. The linker does not compare
// signatures, so keep both sides in step.
extern "C" int expr_c_round(double* pValue);
extern "C" int expr_c_parse_ex_null(void);

namespace {

TEST(ExprExports, FromC)
{
    double v = 0;
    EXPECT_EQ(expr_c_round(&v), 0);
    // The C side evaluates '7' * 2 + '8' / -4 with both tags at 6: 12 - 1.5 = 10.5.
    EXPECT_EQ(v, 10.5);
    EXPECT_EQ(expr_c_parse_ex_null(), 119501);
}

TEST(ExprExports, NullArguments)
{
    QD3HANDLE h = nullptr;
    EXPECT_EQ(expr_parse(nullptr, &h), 119501);
    EXPECT_EQ(expr_parse("1", nullptr), 119501);
    EXPECT_EQ(expr_parse_ex("'a'", nullptr), 119501);
    EXPECT_EQ(expr_parse_free(nullptr), 119501);
    EXPECT_EQ(expr_verify(nullptr), 119501);
    // A live handle leaves the null argument as the sole cause of each refusal below.
    ASSERT_EQ(expr_parse("'1'+2", &h), 0);
    int32 n = 0;
    uint32* a = nullptr;
    EXPECT_EQ(expr_get_depend_tags(h, nullptr, &a), 119501);
    EXPECT_EQ(expr_get_depend_tags(h, &n, nullptr), 119501);
    EXPECT_EQ(expr_get_depend_tags(nullptr, &n, &a), 119501);
    EXPECT_EQ(expr_get_operations(h, nullptr, &a), 119501);
    EXPECT_EQ(expr_get_operations(h, &n, nullptr), 119501);
    EXPECT_EQ(expr_get_operations(nullptr, &n, &a), 119501);
    // Freeing a null array succeeds, unlike freeing a null handle above.
    EXPECT_EQ(expr_get_depend_tags_free(nullptr), 0);
    EXPECT_EQ(expr_get_operations_free(nullptr), 0);
    EXPECT_EQ(expr_parse_free(h), 0);
}

} // namespace
