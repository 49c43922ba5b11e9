// Handles that are not alive are looked up and refused, never used: result
// sets (ut3_get_item_step, ut3_free_handle) and parsed expressions
// (expr_calc and the other expression calls), each tried with a freed, a
// doubled, an invented handle and one of the other family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Expr.h"
#include "QDIterator.h"
#include "TarnAPI.h"
#include "qd3Expr.h"

using qd3::api::CIterator;
using qd3::api::ToHandle;
using qd3::api::expr::CExpr;

namespace {

struct Item {
    uint32 value;
};

// A set of three items.
class ThreeIT : public CIterator<Item> {
protected:
    int32 GetItemsFromSrv(int32* pCount) override
    {
        const int32 n = std::min(*pCount, 3 - next_);
        for (int32 i = 0; i < n; ++i)
            m_items[i].value = static_cast<uint32>(next_ + i + 1);
        next_ += n;
        *pCount = n;
        return 0;
    }

private:
    int32 next_ = 0;
};

// Expression calls on one handle; 0 for each that the handle passed.
struct ExprCalls {
    int32 calc, tags, ops;
};
ExprCalls expr_calls(QD3HANDLE h)
{
    QD3Record recs[2] = {};  // the live expression reads tag 1 twice
    for (QD3Record& rec : recs) {
        rec.nTagType = QD3_TAG_TYPE_FLOAT64;
        rec.value.fFloat64 = 2;
    }
    double v = 0;
    int32 n = 0;
    uint32* a = nullptr;
    ExprCalls r{};
    r.calc = expr_calc(nullptr, h, 2, recs, &v);
    r.tags = expr_get_depend_tags(h, &n, &a);
    if (r.tags == 0)
        expr_get_depend_tags_free(a);
    r.ops = expr_get_operations(h, &n, &a);
    if (r.ops == 0)
        expr_get_operations_free(a);
    return r;
}

TEST(Handles, ResultSetsAndExpressionsRefuseWhatIsNotAlive)
{
    // A handle of each family that stays alive, a result set freed once
    // (and then again), an expression freed, and memory that was never one.
    // The live ones are made first: a new object may take a freed one's
    // address, and then its handle is alive again.
    QD3HANDLE liveSet = ToHandle(new ThreeIT);
    QD3HANDLE liveExpr = nullptr;
    ASSERT_EQ(expr_parse("'1'*2+'1'", &liveExpr), 0);

    QD3HANDLE freedSet = ToHandle(new ThreeIT);
    ut3_free_handle(freedSet);
    ut3_free_handle(freedSet);  // doubled: nothing happens
    QD3HANDLE freedExpr = nullptr;
    ASSERT_EQ(expr_parse("'1'*3+1", &freedExpr), 0);
    ASSERT_EQ(expr_parse_free(freedExpr), 0);
    EXPECT_EQ(expr_parse_free(freedExpr), 119501) << "doubled";
    alignas(16) char invented[256];
    std::memset(invented, 0x5a, sizeof invented);

    struct Case {
        const char* what;
        QD3HANDLE h;
        bool isSet, isExpr;  // what it is alive as
    } cases[] = {
        {"freed result set", freedSet, false, false},
        {"freed expression", freedExpr, false, false},
        {"invented", invented, false, false},
        {"expression", liveExpr, false, true},
        {"result set", liveSet, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.isSet) {
            Item item{};
            EXPECT_EQ(ut3_get_item_step(c.h, &item), 119502);
            ut3_free_handle(c.h);  // not a result set: left alone
        }
        if (!c.isExpr) {
            ExprCalls r = expr_calls(c.h);
            EXPECT_EQ(r.calc, 119501);
            EXPECT_EQ(r.tags, 119501);
            EXPECT_EQ(r.ops, 119501);
            EXPECT_EQ(expr_parse_free(c.h), 119501);
        }
    }

    // The live handles went through all that untouched.
    ExprCalls r = expr_calls(liveExpr);
    EXPECT_EQ(r.calc, 0);
    EXPECT_EQ(r.tags, 0);
    EXPECT_EQ(r.ops, 0);
    Item item{};
    for (uint32 want = 1; want <= 3; ++want) {
        ASSERT_EQ(ut3_get_item_step(liveSet, &item), 0);
        EXPECT_EQ(item.value, want);
    }
    EXPECT_EQ(ut3_get_item_step(liveSet, &item), 119626);
    ut3_free_handle(liveSet);
    EXPECT_EQ(ut3_get_item_step(liveSet, &item), 119502);
    EXPECT_EQ(expr_parse_free(liveExpr), 0);
}

// A freed handle stays dead when a new object of its family takes the freed
// one's address: it is refused, and freeing it leaves the new object alone.
TEST(Handles, FreedHandleStaysDeadWhenItsAddressIsReused)
{
    ThreeIT* first = new ThreeIT;
    const void* address = first;
    const QD3HANDLE staleSet = ToHandle(first);
    ut3_free_handle(staleSet);
    std::vector<QD3HANDLE> sets;
    bool setReused = false;
    for (int i = 0; i < 1000 && !setReused; ++i) {
        ThreeIT* it = new ThreeIT;
        sets.push_back(ToHandle(it));
        setReused = it == address;
    }
    if (setReused) {
        Item item{};
        EXPECT_EQ(ut3_get_item_step(staleSet, &item), 119502);
        ut3_free_handle(staleSet);
        ASSERT_EQ(ut3_get_item_step(sets.back(), &item), 0) << "the new set was freed through the old handle";
        EXPECT_EQ(item.value, 1u);
    }
    for (QD3HANDLE h : sets)
        ut3_free_handle(h);

    // Expressions: each new text makes a new parse result.
    QD3HANDLE staleExpr = nullptr;
    ASSERT_EQ(expr_parse("'1'*7", &staleExpr), 0);
    const void* exprAddress = CExpr::get_global_var().InfoOf(staleExpr);
    ASSERT_EQ(expr_parse_free(staleExpr), 0);
    std::vector<QD3HANDLE> exprs;
    bool exprReused = false;
    for (int i = 0; i < 1000 && !exprReused; ++i) {
        QD3HANDLE h = nullptr;
        ASSERT_EQ(expr_parse(("'1'*2+'1'+" + std::to_string(i)).c_str(), &h), 0);
        exprs.push_back(h);
        exprReused = CExpr::get_global_var().InfoOf(h) == exprAddress;
    }
    if (exprReused) {
        ExprCalls r = expr_calls(staleExpr);
        EXPECT_EQ(r.calc, 119501);
        EXPECT_EQ(r.tags, 119501);
        EXPECT_EQ(r.ops, 119501);
        EXPECT_EQ(expr_parse_free(staleExpr), 119501);
        EXPECT_EQ(expr_calls(exprs.back()).calc, 0) << "the new expression was freed through the old handle";
    }
    for (QD3HANDLE h : exprs)
        expr_parse_free(h);
    if (!setReused || !exprReused)
        GTEST_SKIP() << "the allocator never gave an address out again";
}

}  // namespace
