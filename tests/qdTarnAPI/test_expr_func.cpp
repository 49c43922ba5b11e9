// Built-in expression functions: the factory, the argument checks and the
// calculations over the evaluation's records, in a fixed time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ExprFuncFactory.h"
#include "qdTarnAPI/expr_test_util.h"

using namespace exprtest;
using namespace qd3::api::expr;

namespace {

// Every test here runs in UTC (each TEST runs in a process of its own).
class ExprFunc : public ::testing::Test {
protected:
    // The calendar functions work in local time, so the expected hours and dates hold only in a
    // fixed zone. tzset makes the C library take up the changed TZ.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

const int32 k2021 = 1609459200; // 2021-01-01 00:00:00, a Friday

// The order of the names is part of the check: a function's index is its place in both tables.
// CreateFunc returns the same object as GetFunc, so callers share it and must not delete it.
TEST_F(ExprFunc, FactoryByExactName)
{
    const char* names[] = {"filextream", "tagyear",    "tagmonth",  "tagday",      "taghour",
                           "tagminute",  "tagsecond",  "tagweekday", "tagyearday", "tagdaysec",
                           "badval",     "nooutput",   "prevval",   "tagunixsec",  "prevunixsec",
                           "prevms",     "prevbadval", "nonerecord"};
    CFuncFactory& f = CFuncFactory::GetInstance();
    // The bound comes from the factory, so a function added there needs its name at the same index
    // here, or the loop runs past the array.
    for (int i = 0; i < FUNC_INDEX_COUNT; ++i) {
        EXPECT_STREQ(g_szBuildInFuncName[i], names[i]);
        EXPECT_EQ(CFuncFactory::CreateFunc(names[i]), f.GetFunc(i));
    }
    // The factory's lookup is case-sensitive, and an unknown name gives null.
    EXPECT_EQ(CFuncFactory::CreateFunc("TagYear"), nullptr);
    EXPECT_EQ(CFuncFactory::CreateFunc("max"), nullptr);
    // The parser lowers the name first.
    EXPECT_EQ(Eval("TagYear('1')", {Rec(0, k2021)}).value, 2021);
}

TEST_F(ExprFunc, Calculations)
{
    const int32 t = k2021 + 13 * 3600 + 14 * 60 + 15; // 13:14:15
    const int32 sunday = 3 * 86400;                    // 1970-01-04
    // Weekdays run to 7 for Sunday, and days of the year start at 1: one second before 2021 is day
    // 366 of leap year 2020. Forty days after 1 January is 10 February. A time of -1 gives 110192
    // in the calendar functions listed.
    const struct {
        const char* text;
        QD3Record rec;
        int32 rc;
        double expected;
    } cases[] = {
        {"tagyear('1')", Rec(0, t), 0, 2021},
        {"tagmonth('1')", Rec(0, t + 40 * 86400), 0, 2},
        {"tagday('1')", Rec(0, t + 40 * 86400), 0, 10},
        {"taghour('1')", Rec(0, t), 0, 13},
        {"tagminute('1')", Rec(0, t), 0, 14},
        {"tagsecond('1')", Rec(0, t), 0, 15},
        {"tagweekday('1')", Rec(0, sunday), 0, 7},
        {"tagweekday('1')", Rec(0, k2021), 0, 5},
        {"tagdaysec('1')", Rec(0, 10 * 86400 + 3605), 0, 3605},
        {"tagyearday('1')", Rec(0, k2021), 0, 1},
        {"tagyearday('1')", Rec(0, k2021 - 1), 0, 366},
        {"tagunixsec('1')", Rec(0, t), 0, t},
        {"badval('1')", Rec(0, 0, 0xFFF7), 0, 0},
        {"badval('1')", Rec(0, 0, 0xFFFF), 0, 1},
        {"badval('1')", Rec(0, 0, 0xFFFE), 0, 1},
        {"badval('1')", Rec(0, 0, 192), 0, 0},
        {"badval('1')", Rec(0, 0, 128), 0, 1},
        {"tagyear('1')", Rec(0, -1), 110192, 0},
        {"tagsecond('1')", Rec(0, -1), 110192, 0},
        {"tagweekday('1')", Rec(0, -1), 110192, 0},
        {"tagdaysec('1')", Rec(0, -1), 110192, 0},
        {"nooutput()", Rec(0), 116621, 0},
        {"nooutput('1')", Rec(0), 116618, 0},
        {"1+nooutput()", Rec(0), 116621, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<QD3Record> recs;
        // nooutput depends on no tag, and the evaluation demands exactly one record per dependent
        // tag, so passing a record here would fail on the count instead.
        if (std::string(c.text).find("nooutput") == std::string::npos)
            recs.push_back(c.rec);
        Result r = Eval(c.text, recs);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(r.value, c.expected);
        }
    }
}

TEST_F(ExprFunc, ChecksAndCalcArguments)
{
    // ValidateOneTag rewrites its argument in place, stripping the quotes, and adds the id to the
    // info when one is given.
    std::vector<std::string> args = {"'12'"};
    ExprInfo info;
    EXPECT_EQ(ValidateOneTag(args, &info), 0);
    EXPECT_EQ(args, std::vector<std::string>{"12"});
    EXPECT_EQ(info.vecTagIds, std::vector<uint32>{12});
    // The quotes must be restored first, since the previous call removed them and an unquoted
    // argument is refused with 116618.
    args = {"'12'"};
    EXPECT_EQ(ValidateOneTag(args), 0);
    EXPECT_EQ(args, std::vector<std::string>{"12"});
    // A wrong number of arguments gives 116605, a badly quoted one 116618. Without an info the
    // quoted text need not be a number, so 'a' passes.
    const struct {
        std::vector<std::string> args;
        int32 rc;
    } checks[] = {{{}, 116605},       {{"'1'", "'2'"}, 116605}, {{"''"}, 116618}, {{"'1'x"}, 116618},
                  {{"1"}, 116618},    {{"'1'2'"}, 116618},      {{"'a'"}, 0}};
    for (const auto& c : checks) {
        // Works on a copy because the call changes its argument and the table is const.
        std::vector<std::string> a = c.args;
        EXPECT_EQ(ValidateOneTag(a), c.rc);
    }
    EXPECT_TRUE(IsTagName("'1'"));
    EXPECT_FALSE(IsTagName("''"));
    std::string q = "'ab'";
    EraseSingleQuote(q);
    EXPECT_EQ(q, "ab");
    // Empty quotes are left alone, in line with IsTagName refusing them.
    q = "''";
    EraseSingleQuote(q);
    EXPECT_EQ(q, "''");

    // A calculation needs one argument and a record of its tag.
    CFuncBase* year = CFuncFactory::CreateFunc("tagyear");
    // Calc takes the id without quotes, as the check leaves it, and looks up the record under that
    // number. A missing record and a wrong argument count give the same code.
    RecordMap recs;
    recs[5] = Rec(0, k2021);
    EXPECT_EQ(year->Calc({"5"}, recs).nRet, 0);
    EXPECT_EQ(year->Calc({"5"}, recs).dValue, 2021);
    EXPECT_EQ(year->Calc({"6"}, recs).nRet, 116618);
    EXPECT_EQ(year->Calc({}, recs).nRet, 116618);
    EXPECT_EQ(year->Calc({"5", "5"}, recs).nRet, 116618);

    // The functions that read the servers parse and record their tag.
    for (const char* text : {"prevval('7')", "prevunixsec('7')", "prevms('7')", "prevbadval('7')",
                             "nonerecord('7')", "filextream('7',calc,10,3)"}) {
        SCOPED_TRACE(text);
        QD3HANDLE h = nullptr;
        // Parsing alone is enough here; nothing is evaluated. For filextream only the first
        // argument counts as a tag, so the list is still just 7.
        ASSERT_EQ(expr_parse(text, &h), 0);
        int32 n = 0;
        uint32* ids = nullptr;
        ASSERT_EQ(expr_get_depend_tags(h, &n, &ids), 0);
        // The ids are copied into a vector for the comparison; the array itself must go back
        // through its own free function.
        EXPECT_EQ(std::vector<uint32>(ids, ids + n), std::vector<uint32>{7});
        expr_get_depend_tags_free(ids);
        expr_parse_free(h);
    }
}

TEST_F(ExprFunc, ConvertSecToRdTime)
{
    QD3TimeStamp ts;
    // A known fill reveals which fields the conversion writes.
    memset(&ts, 0x5a, sizeof(ts));
    // January and February 2021 have 31 + 28 = 59 days, so this lands on 1 March, and 3723 seconds
    // are 1 h 2 min 3 s.
    ASSERT_EQ(expr_convert_sec_to_rdtime(k2021 + 86400 * 59 + 3723, &ts), 0);
    EXPECT_EQ(ts.year, 2021);
    EXPECT_EQ(ts.month, 3);
    EXPECT_EQ(ts.day, 1);
    EXPECT_EQ(ts.hour, 1);
    EXPECT_EQ(ts.minute, 2);
    EXPECT_EQ(ts.second, 3);
    EXPECT_EQ(ts.timezone, 0);
    EXPECT_EQ(ts.mSecond, 0x5a5a5a5a); // not written
    EXPECT_EQ(expr_convert_sec_to_rdtime(0, nullptr), 110191);
    // The negative time is tested first.
    EXPECT_EQ(expr_convert_sec_to_rdtime(-1, nullptr), 110192);
    // A valid target does not help: the negative time alone is refused.
    EXPECT_EQ(expr_convert_sec_to_rdtime(-1, &ts), 110192);
}

} // namespace
