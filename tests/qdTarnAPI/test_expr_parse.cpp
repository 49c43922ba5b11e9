// Expression parser: normalisation, postfix form, the parse cache and its
// reference counts, parse failures and the two queries on a parsed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qdTarnAPI/expr_test_util.h"

using namespace exprtest;
using qd3::api::expr::CExpr;

namespace {

// Each row follows one text through three stages: FixExpr makes the cache key, expr_parse builds
// the postfix units that Rpn prints, and expr_calc turns them into a number. Checking each stage
// on its own shows where a wrong value first arose.
struct PipelineCase {
    const char* text;
    const char* key;
    // Some operators print as digits: 3 for ">=", 5 for "<<", 7 for "&&" and 8 for "||", so "1 2 1
    // + 5" is 1<<(2+1) = 8. N negates the value before it. I, T and E mark the parts of a
    // conditional, and H the place where a parenthesised one closes.
    const char* rpn;
    // One value for each quoted tag, in text order: '1'--'2' with {4, 3} gives 4-(-3) = 7.
    std::vector<double> values;
    double expected;
};

// Text -> cache key -> postfix units -> value.
TEST(ExprParse, Pipeline)
{
    const PipelineCase cases[] = {
        {"1 + 2", "1+2", "1 2 +", {}, 3},
        {"-'5'", "0-'5'", "0 '5' -", {5}, -5},
        {"2*(-3)", "2*(0-3)", "2 0 3 - *", {}, -6},
        // A minus after "*", "/", "-", "!" or "~" negates the next operand only.
        {"2*-3", "2*-3", "2 3 N *", {}, -6},
        {"2*-3+1", "2*-3+1", "2 3 N * 1 +", {}, -5},
        {"'1'--'2'", "'1'--'2'", "'1' '2' N -", {4, 3}, 7},
        {"'1'/-2", "'1'/-2", "'1' 2 N /", {1}, -0.5},
        {"2*-(1+2)", "2*-(1+2)", "2 1 2 + N *", {}, -6},
        {"~-1", "~-1", "1 N ~", {}, 0},
        {"!-1", "!-1", "1 N !", {}, 0},
        {"'1' < -1", "'1'<0-1", "'1' 0 1 - <", {-2}, 1},
        {"1+2*3-4", "1+2*3-4", "1 2 3 * + 4 -", {}, 3},
        // ">=" binds looser than "<".
        {"3>=2<1", "3>=2<1", "3 2 1 < 3", {}, 1},
        {"1<<2+1", "1<<2+1", "1 2 1 + 5", {}, 8},
        {"1||0&&0", "1||0&&0", "1 0 0 7 8", {}, 1},
        {"6&3|8^1", "6&3|8^1", "6 3 & 8 1 ^ |", {}, 11},
        {"IF('1'>0)THEN(1)ELSE(2)", "IF('1'>0)THEN(1)ELSE(2)", "I '1' 0 > T 1 E 2", {3}, 1},
        {"2*(if(1)then(5)else(6))", "2*(if(1)then(5)else(6))", "2 I 1 T 5 E 6 H *", {}, 10},
        {"1?2:3", "1?2:3", "1 2 3 : ?", {}, 2},
        // No "!=": a not, then the ineffective "=".
        {"'1'!='2'", "'1'!='2'", "'1' ! '2' =", {0, 9}, 1},
        {"1.2.3+0", "1.2.3+0", "1.2 0 +", {}, 1.2},
        {"'12abc'", "'12abc'", "'12'", {4}, 4},
        // No zero goes inside quotes; blanks inside them go.
        {"'1(-2' + 3", "'1(-2'+3", "'1' 3 +", {4}, 7},
        {"' 7 '", "'7'", "'7'", {2}, 2},
        {"TagYear('1',)", "TagYear('1',)", "tagyear(1)", {}, 0},
        {" \t\r\n\v\f", "", "", {}, 0},
    };
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string key = c.text;
        // FixExpr rewrites its argument in place, so it works on a copy. The key keeps the letter
        // case and odd numbers such as "1.2.3"; only the postfix units show how these were read.
        CExpr::FixExpr(key);
        EXPECT_EQ(key, c.key);
        QD3HANDLE h = nullptr;
        ASSERT_EQ(expr_parse(c.text, &h), 0);
        EXPECT_EQ(Rpn(h), c.rpn);
        // The tagyear row supplies no record for its tag, so it stops at the units and its
        // expected value is not compared.
        if (std::string(c.rpn).find("tagyear") == std::string::npos) {
            std::vector<QD3Record> recs;
            for (double v : c.values)
                recs.push_back(Rec(v));
            QD3Record none{};
            // No row expects -1, so a call that leaves the result unset cannot pass.
            double v = -1;
            EXPECT_EQ(expr_calc(nullptr, h, (int32)recs.size(), recs.empty() ? &none : recs.data(), &v), 0);
            EXPECT_DOUBLE_EQ(v, c.expected);
        }
        EXPECT_EQ(expr_parse_free(h), 0);
    }
}

TEST(ExprParse, CacheSharesOneCountedEntryPerText)
{
    CExpr& e = CExpr::get_global_var();
    // The cache belongs to one global object that other tests use too, so sizes are compared with
    // this starting point and not with zero.
    size_t base = e.CacheSize();
    QD3HANDLE h1 = nullptr, h2 = nullptr;
    ASSERT_EQ(expr_parse("1 + 2", &h1), 0);
    // Without its blanks the first text has the same key, so this parse only raises the count of
    // the existing entry to 2.
    ASSERT_EQ(expr_parse("1+2", &h2), 0);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(e.CacheSize(), base + 1);
    EXPECT_EQ(expr_parse_free(h1), 0);
    // Still usable after the first free.
    QD3Record none{};
    double v = 0;
    EXPECT_EQ(expr_calc(nullptr, h2, 0, &none, &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(e.CacheSize(), base + 1);
    // The second free matches the second parse and takes the entry out of the cache.
    EXPECT_EQ(expr_parse_free(h2), 0);
    EXPECT_EQ(e.CacheSize(), base);
    // A new parse builds a new entry; a freed handle is refused, not freed twice.
    QD3HANDLE h3 = nullptr;
    ASSERT_EQ(expr_parse("1+2", &h3), 0);
    EXPECT_EQ(expr_parse_free(h3), 0);
    EXPECT_EQ(expr_parse_free(h3), 119501);
    // A failed parse leaves nothing behind and a NULL handle.
    QD3HANDLE bad = &none;
    // The handle starts out non-null, so the null checked next must have been written by the
    // failing parse.
    EXPECT_EQ(expr_parse("(1+2", &bad), 116606);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(e.CacheSize(), base);
}

TEST(ExprParse, Failures)
{
    // The code depends on where the parser gives up, not only on the offending word: "abc" and
    // "1+abc" end with 116607, but "abc+1" with 116605.
    const struct {
        const char* text;
        int32 code;
    } cases[] = {
        {"(1+2", 116606},
        {"1+2)", 116606},
        {"1%2", 116605},
        {".5", 116605},
        {"1,2", 116605},
        {"'12", 116608},
        {"''", 116609},
        {"abc", 116607},
        {"1+abc", 116607},
        {"abc+1", 116605},
        {"max(1,2)", 116619},
        {"tagyear('1'", 116605},
        {"1<", 116607},
        {"1|", 116607},
        {"1+if(1)then(2)else(3)", 116605},
        {"if('1')then(2)", 116606},
        {"tagyear(,'7')", 116605},
        {"tagyear(prevval('7'))", 116618},
        {"tagyear('')", 116618},
        {"tagyear('1'x)", 116618},
        {"tagyear('1','2')", 116605},
        {"filextream('1',calc,10)", 116605},
        {"filextream(1,calc,10,3)", 116618},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QD3HANDLE h = nullptr;
        EXPECT_EQ(expr_parse(c.text, &h), c.code);
        EXPECT_EQ(h, nullptr);
    }
    // Keyword counts alone are checked, not their order.
    EXPECT_EQ(Eval("elseif(1)then(2)").rc, 0);
}

TEST(ExprParse, OperatorStackHolds32)
{
    // An open parenthesis stays on the operator stack until its partner is read, so 32 of them
    // just fill it and the 33rd below is refused.
    std::string ok = std::string(32, '(') + "1" + std::string(32, ')');
    Result r = Eval(ok);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, 1);
    std::string deep = std::string(33, '(') + "1" + std::string(33, ')');
    QD3HANDLE h = nullptr;
    EXPECT_EQ(expr_parse(deep.c_str(), &h), 116607);
    std::string chain = "1";
    // Each "!" waits on the stack for its operand, so 40 of them overflow it without a single
    // parenthesis.
    for (int k = 0; k < 40; ++k)
        chain = "!" + chain; // prefix operators pile up too
    EXPECT_EQ(expr_parse(chain.c_str(), &h), 116607);
}

TEST(ExprParse, DependTagsAndOps)
{
    QD3HANDLE h = nullptr;
    ASSERT_EQ(expr_parse("'5'+'5'*tagyear('9')", &h), 0);
    int32 n = -1;
    uint32* ids = nullptr;
    ASSERT_EQ(expr_get_depend_tags(h, &n, &ids), 0);
    ASSERT_EQ(n, 3);
    // The list has one entry per occurrence, in text order and with duplicates, and counts tags
    // inside functions. Callers size the record array for expr_calc by it, so merging the two 5s
    // would shift the records.
    EXPECT_EQ(std::vector<uint32>(ids, ids + n), (std::vector<uint32>{5, 5, 9}));
    EXPECT_EQ(expr_get_depend_tags_free(ids), 0);
    EXPECT_EQ(expr_parse_free(h), 0);

    // tagyear('a') reads as tag id 0.
    ASSERT_EQ(expr_parse("tagyear('a')+filextream('3',calc,10,2.5)", &h), 0);
    ASSERT_EQ(expr_get_depend_tags(h, &n, &ids), 0);
    // Only the filtered tag 3 is listed for filextream; its calculated tag "calc" is not a
    // dependency.
    EXPECT_EQ(std::vector<uint32>(ids, ids + n), (std::vector<uint32>{0, 3}));
    EXPECT_EQ(Rpn(h), "tagyear(a) filextream(3,calc,10,2.5) +");
    expr_get_depend_tags_free(ids);
    expr_parse_free(h);

    const struct {
        const char* text;
        // Codes are 0 for +, 1 for -, 2 for * and 3 for /, in postfix order: 1+2*3-4 runs *, +, -
        // and gives {2, 0, 1}. A negation is reported as 1 as well, and comparisons are left out.
        std::vector<uint32> ops;
    } opCases[] = {
        {"1+2*3-4", {2, 0, 1}},
        {"2*-3/1", {1, 2, 3}},
        {"1<2", {}},
    };
    for (const auto& c : opCases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(expr_parse(c.text, &h), 0);
        uint32* ops = nullptr;
        ASSERT_EQ(expr_get_operations(h, &n, &ops), 0);
        // The array is non-null even for "1<2", which has nothing to report, so it has to be freed
        // in that case too.
        ASSERT_NE(ops, nullptr);
        EXPECT_EQ(std::vector<uint32>(ops, ops + n), c.ops);
        EXPECT_EQ(expr_get_operations_free(ops), 0);
        expr_parse_free(h);
    }

    // No tags: an empty array, still to be freed.
    ASSERT_EQ(expr_parse("1", &h), 0);
    ASSERT_EQ(expr_get_depend_tags(h, &n, &ids), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(ids, nullptr);
    expr_get_depend_tags_free(ids);
    expr_parse_free(h);
}

} // namespace
