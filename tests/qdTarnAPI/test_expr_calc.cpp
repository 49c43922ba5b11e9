// Expression evaluation: operators, tag values by type, record matching and
// the conditional chains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qdTarnAPI/expr_test_util.h"

using namespace exprtest;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* text;
    std::vector<double> values; // one FLOAT64 record per dependent tag
    int32 rc;
    double expected;
};

// Evaluates each text through the export and, where the parse made a
// straight-line program, once more unit by unit: both must agree.
void RunTable(const std::vector<Case>& cases)
{
    using namespace qd3::api::expr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result r = EvalValues(c.text, c.values);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_DOUBLE_EQ(r.value, c.expected);
        }
        QD3HANDLE h = nullptr;
        if (expr_parse(c.text, &h) != 0)
            continue;
        ExprInfo slow = *CExpr::get_global_var().InfoOf(h);
        slow.prog.clear();
        std::vector<QD3Record> recs;
        for (double v : c.values)
            recs.push_back(Rec(v));
        QD3Record none{};
        double v = -1;
        EXPECT_EQ(CExpr::get_global_var().CalculateInfo(slow, (int32)recs.size(), recs.empty() ? &none : recs.data(),
                                                     nullptr, &v),
                  c.rc);
        if (c.rc == 0) {
            EXPECT_DOUBLE_EQ(v, c.expected);
        }
        expr_parse_free(h);
    }
}

TEST(ExprCalc, Operators)
{
    RunTable({
        {"5&3", {}, 0, 1},
        {"5.5&3", {}, 116607, 0},
        {"5&3.5", {}, 116607, 0},
        {"5.5|3", {}, 116607, 0},
        {"5|3", {}, 0, 7},
        {"5^3.5", {}, 116607, 0},
        {"5.5^3", {}, 0, 6},
        {"3000000000&1", {}, 116607, 0},
        {"0-2147483648|0", {}, 0, -2147483648.0},
        {"1<<33", {}, 0, 2},
        {"1<<31", {}, 0, -2147483648.0},
        {"1<<-1", {}, 116607, 0},
        {"1<<0.5", {}, 116607, 0},
        {"1.5<<1", {}, 116607, 0},
        {"-8>>1", {}, 0, -4},
        {"0.5&&1", {}, 0, 0},
        {"2&&3", {}, 0, 1},
        {"0.5||0", {}, 0, 0},
        // int() of a value outside int32 is its lowest value, not zero.
        {"4294967296&&1", {}, 0, 1},
        {"!0.5", {}, 0, 0},
        {"!0", {}, 0, 1},
        {"~0", {}, 0, -1},
        {"~0.5", {}, 116607, 0},
        {"7/0", {}, 116604, 0},
        {"7/(1-1)", {}, 116604, 0},
        {"0/0", {}, 116604, 0},
        {"7/2", {}, 0, 3.5},
        {"1?2:3", {}, 0, 2},
        {"0?2:3", {}, 0, 3},
        {"1?2:0?3:4", {}, 0, 2},
        {"0?2:0?3:4", {}, 0, 4},
        {"'1':2", {1}, 116607, 0},
        {"1?2", {}, 0, 1},
        {"1+", {}, 116607, 0},
        {"!", {}, 116607, 0},
        // Two operands without an operator: the bottom one is the result.
        {"'1''2'", {8, 9}, 0, 8},
        {"1(2)", {}, 0, 1},
        {"2*-3", {}, 0, -6},
        {"'1'--'2'", {5, 2}, 0, 7},
        {"'1'/-2", {3}, 0, -1.5},
        {"1=2", {}, 0, 1},
    });
}

TEST(ExprCalc, NotANumber)
{
    RunTable({
        {"'1'==0", {kNaN}, 0, 0},
        {"'1'<>0", {kNaN}, 0, 1},
        {"!'1'", {kNaN}, 0, 0},
        {"'1'?2:3", {kNaN}, 0, 2},
        {"'1'&1", {kNaN}, 116607, 0},
        {"1^'1'", {kNaN}, 116607, 0},
        {"'1'&&1", {kNaN}, 0, 1},
    });
    // A NaN divisor is not zero.
    Result r = EvalValues("1/'1'", {kNaN});
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(std::isnan(r.value));
}

TEST(ExprCalc, TagValuesByType)
{
    const struct {
        QD3_TAG_TYPE type;
        int32 rc;
        double expected;
    } cases[] = {
        {QD3_TAG_TYPE_INT8, 0, -5},        {QD3_TAG_TYPE_INT16, 0, -300},    {QD3_TAG_TYPE_INT32, 0, 70000},
        {QD3_TAG_TYPE_FLOAT32, 0, 1.5},    {QD3_TAG_TYPE_FLOAT64, 0, 2.25},  {QD3_TAG_TYPE_DIGITAL, 0, -3},
        {QD3_TAG_TYPE_STRING, 116611, 0},  {QD3_TAG_TYPE_BLOB, 116611, 0},   {(QD3_TAG_TYPE)8, 116611, 0},
        {(QD3_TAG_TYPE)-1, 116611, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        QD3Record r{};
        r.nTagType = c.type;
        r.value.nInt8 = -5;
        r.value.nInt16 = -300;
        r.value.nInt32 = 70000;
        r.value.fFloat32 = 1.5f;
        r.value.fFloat64 = 2.25;
        r.value.nDigital = -3;
        Result res = Eval("'1'+0", {r});
        EXPECT_EQ(res.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(res.value, c.expected);
        }
    }
}

TEST(ExprCalc, Records)
{
    QD3Record str{};
    str.nTagType = QD3_TAG_TYPE_STRING;
    str.nSec = 42;
    // A STRING tag fails only where its value is read.
    EXPECT_EQ(Eval("tagunixsec('1')", {str}).rc, 0);
    EXPECT_EQ(Eval("tagunixsec('1')", {str}).value, 42);
    EXPECT_EQ(Eval("0?'1':2", {str}).rc, 116611);
    // The first record of a repeated id wins, for tags and functions alike.
    EXPECT_EQ(Eval("'5'+'5'", {Rec(1), Rec(100)}).value, 2);
    EXPECT_EQ(Eval("'5'+tagunixsec('5')", {Rec(1, 10), Rec(2, 20)}).value, 11);
    // The record count is checked before any value is read.
    EXPECT_EQ(Eval("'1'+'2'", {str}).rc, 119554);
    EXPECT_EQ(Eval("'1'", {Rec(1), Rec(2)}).rc, 119554);

    QD3HANDLE h = nullptr;
    ASSERT_EQ(expr_parse("'1'", &h), 0);
    QD3Record rec = Rec(3);
    double v = 0;
    EXPECT_EQ(expr_calc(nullptr, h, -1, &rec, &v), 119554);
    EXPECT_EQ(expr_calc(nullptr, h, 1, nullptr, &v), 119501);
    EXPECT_EQ(expr_calc(nullptr, h, 1, &rec, nullptr), 119501);
    EXPECT_EQ(expr_calc(nullptr, nullptr, 1, &rec, &v), 119501);
    EXPECT_EQ(v, 0); // not written on failure
    expr_parse_free(h);
}

TEST(ExprCalc, ValueStackHolds256)
{
    std::string ok, over;
    for (int k = 0; k < 256; ++k)
        ok += "(1)";
    over = ok + "(1)";
    Result r = Eval(ok);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(Eval(over).rc, 116607);
}

TEST(ExprCalc, Chains)
{
    RunTable({
        // The worked chains.
        {"if(1)then(5)else(6)", {}, 0, 5},
        {"if(0)then(5)else(6)", {}, 0, 6},
        {"if(0)then(5)elseif(1)then(7)else(8)", {}, 0, 7},
        {"2*(if(1)then(5)else(6))", {}, 0, 10},
        {"if(0)then(5)else(if(1)then(7)else(8))", {}, 0, 7},
        // More branches and nesting.
        {"if(1)then(1)elseif(1)then(2)else(3)", {}, 0, 1},
        {"if(0)then(1)elseif(0)then(2)else(3)", {}, 0, 3},
        {"2*(if(0)then(5)else(6))", {}, 0, 12},
        {"if(0)then(if(1)then(2)else(3))else(4)", {}, 0, 4},
        {"if(1)then(if(0)then(2)else(3))else(4)", {}, 0, 3},
        {"if(if(1)then(1)else(0))then('1')else(9)", {7}, 0, 7},
        {"if('1'>10)then('1'-10)else(0)", {15, 15}, 0, 5},
        {"if('1'>10)then('1'-10)else(0)", {3, 3}, 0, 0},
        {"if(0)then(if(1)then(if(0)then(0)else(0))else(0))elseif(1)then(5)else(6)", {}, 0, 0},
        // An empty then-branch: entry 0 still holds the popped condition.
        {"if(1)then()else(2)", {}, 0, 1},
        {"if(0)then()else(2)", {}, 0, 2},
        {"if('1')then()elseif(0)then(3)else(4)", {5}, 0, 5},
        // What a condition leaves below its top stays the result.
        {"if('1''2')then(5)else(6)", {8, 9}, 0, 8},
        {"if('1''2')then(5)else(6)", {8, 0}, 0, 8},
        {"if('1')then(1/0)else(2)", {0}, 0, 2},
        {"if('1')then(1/0)else(2)", {1}, 116604, 0},
        {"if('1')then(2)elseif(1/0)then(3)else(4)", {1}, 0, 2},
        {"if('1')then(2)elseif(1/0)then(3)else(4)", {0}, 116604, 0},
        {"if(1)then(5+)else(6)", {}, 116607, 0},
        {"if(0)then(5+)else(6)", {}, 0, 6},
        {"if(then(1)else(2)", {}, 116606, 0},
        // Markers out of their order end the evaluation with a code.
        {"elseif(0)then(2)", {}, 116607, 0},
        {"elseif(0)then(if(1)then(2)else(3))", {}, 116607, 0},
        {"elseif(1)then(2)", {}, 0, 2},
        {"if(0)then(if(1)then(2))", {}, 116606, 0},
    });
}

// A chain is one operand wherever it stands: after a taken branch the
// evaluation goes on at the end of that chain, not of the text.
TEST(ExprCalc, ChainAsOperand)
{
    RunTable({
        {"(if(1)then(2)else(3))*2", {}, 0, 4},
        {"(if(0)then(2)else(3))*2", {}, 0, 6},
        {"2*(if(1)then(5)else(6))+1", {}, 0, 11},
        {"if(1)then(2)else(3)+10", {}, 0, 12},
        {"if(0)then(2)else(3)+10", {}, 0, 13},
        {"if(1)then(2)elseif(1)then(3)else(4)+10", {}, 0, 12},
        {"(if(0)then(5)else(if(1)then(7)else(8)))*2", {}, 0, 14},
        {"(if(1)then(2)else(3))+(if(1)then(4)else(5))", {}, 0, 6},
        {"if((if(1)then(1)else(0))*0)then(5)else(6)", {}, 0, 6},
        {"if('1')then('1'*2)else(0)+'2'", {3, 3, 4}, 0, 10},
        {"if('1')then('1'*2)else(0)+'2'", {0, 0, 4}, 0, 4},
    });
}

} // namespace

namespace {

// Which texts get the straight-line form (the table above checks that both
// forms agree).
TEST(ExprCalc, StraightLineForm)
{
    const struct {
        const char* text;
        bool straight;
    } cases[] = {
        {"'1'*2+3", true},
        {"1?2:3", true},
        {"", true},
        {"if('1'>0)then(1)elseif('1'<0)then(2)else(3)", true},
        {"2*(if(1)then(5)else(6))", false},
        {"if(0)then(5)else(if(1)then(7)else(8))", false},
        {"tagunixsec('1')", false},
        {"if(1)then(5+)else(6)", false},
        {"1+", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QD3HANDLE h = nullptr;
        ASSERT_EQ(expr_parse(c.text, &h), 0);
        EXPECT_EQ(!qd3::api::expr::CExpr::get_global_var().InfoOf(h)->prog.empty(), c.straight);
        expr_parse_free(h);
    }
}

} // namespace
