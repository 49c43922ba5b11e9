// Calculation-filter checker: the strict parse and the dry run.
#include <gtest/gtest.h>

#include <string>

#include "CalcFilterExpr.h"
#include "qd3Expr.h"

using qd3::api::expr::C3CalcFilterExpr;

namespace {

// Runs each text through the class and through the C function, which must agree. The checker is
// stricter than the parser: it wants a tag, refuses a bare '1', and evaluates the text once, so
// '1'/(2-2) fails with 116604.
TEST(ExprVerify, Table)
{
    // For "&", "|", "^", "&&" and "||" the rows refuse an unsuitable right operand but accept 1.5
    // on the left of "&" and "|"; "<<" refuses a fraction on either side.
    const struct {
        const char* text;
        int32 code;
    } cases[] = {
        {"'1'", 116607},
        {"tagyear('1')", 0},
        {"1+2", 116610},
        {"", 116610},
        {"   ", 116610},
        {"'1'+2", 0},
        {"'1'/0", 116604},
        {"'1'/(2-2)", 116604},
        {"'1'&1.5", 116607},
        {"1.5&'1'", 0},
        {"'1'^1.5", 116607},
        {"1.5|'1'", 0},
        {"'1'&&0.5", 116607},
        {"'1'&&1", 0},
        {"'1'||-1", 116607},
        {"'1'||1", 0},
        {"'1'<<1", 0},
        {"'1'<<0.5", 116607},
        {"0.5<<'1'", 116607},
        {"'1' '2'", 116607},
        {"2'1'", 116607},
        {"'1'2", 116607},
        {"'1'%2", 116612},
        {"'1'+\t2", 116612},
        {"'1'+\n2", 116612},
        {"else('1')", 116615},
        {"elseif('1')", 116615},
        {"if('1')then(2)", 116615},
        {"if('1')then(2)else(3)", 0},
        {"if('1'>0)then(2)elseif('1'<0)then(3)else(4)", 0},
        {"'1'+if('1')then(2)else(3)", 116616},
        {"(if('1')then(2)else(3))*2", 0},
        {"2*(if('1')then(2)else(3))", 116607},
        {"'1'+!'2'", 0},
        {"'1'+!tagyear('2')", 116607},
        {"'1'!'2'", 116607},
        {"!'1'", 0},
        {"'1'+~1.5", 116607},
        {"'1'+~(2)", 0},
        {"'1'?2:3", 0},
        {"'1':2", 116607},
        {"'1'?2", 116607},
        {"'1'=2", 116607},
        {"'1'==2", 0},
        {"=2", 116610},
        {"'1'+", 116607},
        {"'1'<", 116607},
        {"('1'", 116606},
        {"'1')", 116606},
        {"'12", 116608},
        {"''", 116609},
        {"abc", 116607},
        {"abc+'1'", 116605},
        {"max('1')", 116619},
        {"tagyear(1)", 116618},
        {"tagyear('1','2')", 116605},
        {"tagyear('1'", 116605},
        // A minus after "*", "/", "-", "!" or "~" negates the next operand.
        {"'1'/-2", 0},
        {"'1'*-'2'", 0},
        {"'1'--'2'", 0},
        {"'1'+!-'2'", 0},
        {"'1'+~-1", 0},
        {"'1'/-0", 116604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(C3CalcFilterExpr::verify(c.text), c.code);
        EXPECT_EQ(expr_verify(c.text), c.code);
    }
    // Only the C function can be handed a null pointer, so it is tested apart from the table.
    EXPECT_EQ(expr_verify(nullptr), 119501);
}

TEST(ExprVerify, StacksAreBounded)
{
    std::string deep = std::string(33, '(') + "'1'" + std::string(33, ')');
    EXPECT_EQ(C3CalcFilterExpr::verify(deep), 116607);
    // 31 parentheses and the "+" inside them make 32 entries on the operator stack, the most it
    // takes. The "+1" is also needed because a bare '1' is refused.
    std::string ok = std::string(31, '(') + "'1'+1" + std::string(31, ')');
    EXPECT_EQ(C3CalcFilterExpr::verify(ok), 0);
    // 257 values at once, held apart by parentheses.
    std::string many;
    // No operator joins these values, so each one stays on the value stack.
    for (int k = 0; k < 257; ++k)
        many += "('1')";
    EXPECT_EQ(C3CalcFilterExpr::verify(many), 116607);
}

TEST(ExprVerify, ParseNormalisesBlanksOnly)
{
    std::string text = " -'1' + 2 ";
    std::vector<qd3::api::expr::TagExp> units;
    // Parse rewrites the text it is given, which is why the text is checked afterwards.
    EXPECT_EQ(C3CalcFilterExpr::Parse(text, units), 0);
    EXPECT_EQ(text, "0-'1'+2");
    // The units are 0, '1', -, 2 and +; the zero put before the leading minus counts as one.
    EXPECT_EQ(units.size(), 5u);
    text = "'1'\t+2";
    C3CalcFilterExpr::FixExpr(text);
    // The tab survives here, whereas CExpr::FixExpr drops it. That is why the table expects 116612
    // for a text with a tab in it.
    EXPECT_EQ(text, "'1'\t+2");
}

} // namespace
