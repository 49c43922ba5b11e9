// Log lines of the evaluation, written to the log the engine is given.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Impl.h"
#include "Log.h"
#include "qdTarnAPI/expr_test_util.h"

using namespace exprtest;
using qd3::api::expr::CExpr;

namespace {

// The file's lines without their time stamps.
std::string ReadLines(const std::string& path)
{
    std::ifstream f(path);
    std::string line, out;
    while (std::getline(f, line)) {
        size_t k = line.find('[');
        out += (k == std::string::npos ? line : line.substr(k)) + "\n";
    }
    return out;
}

TEST(ExprLog, DebugAndTraceLines)
{
    // The API object points the engine at its own log when it is built:
    // build it first, so the log given here stays.
    qd3::api::GetImpl();
    std::string path = testing::TempDir() + "expr_log_" + std::to_string(getpid()) + ".txt";
    remove(path.c_str());
    LogFileInfo info;
    snprintf(info.szLogFullName, sizeof(info.szLogFullName), "%s", path.c_str());
    info.nExistConfigFile = 1;
    info.nLogLevel = API_LL_TRACE;
    info.nWriteFrom = API_LL_TRACE;
    CExpr::SetLogHandle(&info);

    EXPECT_EQ(EvalValues("if(0)then(5)else(if(1)then('7')else(8))", {3}).value, 3);
    EXPECT_EQ(EvalValues("'7'*2+'7'", {3, 3}).value, 9);
    EXPECT_EQ(Eval("tagunixsec('7')+'7'", {Rec(3, 40), Rec(3, 40)}).value, 43);
    EXPECT_EQ(Eval("if(0)then(2)else()").rc, 0);
    info.nLogLevel = API_LL_INFO;
    info.nWriteFrom = API_LL_INFO;
    EXPECT_EQ(EvalValues("'8'", {1}).rc, 0);
    CExpr::SetLogHandle(nullptr);
    log_close_file(&info);

    std::string text = ReadLines(path);
    const char* expected[] = {
        "[TRACE] expr: nIndex0=-1\n",
        "[DEBUG] expr: nTagID=7, nIndex=0\n[DEBUG] expr: end2_nIndex=0\n",
        "[DEBUG] expr: nTagID=7, nIndex=0\n[DEBUG] expr: nTagID=7, nIndex=1\n",
        "[DEBUG] expr: nIndex=0, strFuncName=tagunixsec\n[DEBUG] expr: nTagID=7, nIndex=1\n",
        "[TRACE] expr: end1_nIndex=-1\n",
    };
    for (const char* e : expected)
        EXPECT_NE(text.find(e), std::string::npos) << e << "\nin:\n" << text;
    EXPECT_EQ(text.find("nTagID=8"), std::string::npos);
    remove(path.c_str());
}

} // namespace
