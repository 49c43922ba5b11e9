// Parses, evaluations and frees of shared and private texts from several
// threads at once.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qdTarnAPI/expr_test_util.h"

using namespace exprtest;

namespace {

// Eight threads parse, evaluate and free one shared text and one of their own. The shared entry is
// created, counted and removed under contention, while the private texts make the cache itself
// change at the same time.
TEST(ExprThreads, ParseEvaluateFree)
{
    qd3::api::expr::CExpr& e = qd3::api::expr::CExpr::get_global_var();
    size_t base = e.CacheSize();
    const int kThreads = 8;
    const int kRounds = 300;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the main thread reads after the joins, so no
    // lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::string own = "'1'*" + std::to_string(t) + "+(if('1'>0)then(1)else(2))";
            // The strict checker refuses a parenthesised conditional to the right of an operator,
            // as in "2*(if...", so this text does without one.
            std::string strict = "'1'*" + std::to_string(t) + "+1";
            for (int k = 0; k < kRounds; ++k) {
                // The records carry second 0, so the result is (3+2)*0 = 0.
                Result shared = EvalValues("('1'+2)*tagunixsec('1')", {3, 3});
                if (shared.rc != 0 || shared.value != 0)
                    ++failures[t];
                Result mine = EvalValues(own, {2, 2});
                // Tag 1 is 2, so the condition holds and the value is 2*t+1. A mix-up with another
                // thread's parse would give a different number.
                if (mine.rc != 0 || mine.value != 2.0 * t + 1)
                    ++failures[t];
                if (expr_verify(strict.c_str()) != 0)
                    ++failures[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Frees balance parses, and expr_verify leaves no entry behind.
    EXPECT_EQ(e.CacheSize(), base);
}

} // namespace

namespace {

// A free on one thread while others evaluate the same handle: each call
// either sees the handle alive and finishes on it, or refuses it; none
// reads a deleted parse.
TEST(ExprThreads, FreeWhileEvaluating)
{
    for (int round = 0; round < 20; ++round) {
        QD3HANDLE h = nullptr;
        ASSERT_EQ(expr_parse("('1'+2)*3-'1'/4", &h), 0);
        std::atomic<bool> freed{false};
        std::vector<std::thread> threads;
        std::vector<int> bad(4, 0);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, h, &freed, &bad] {
                QD3Record recs[2] = {Rec(4), Rec(4)};  // '1' is read twice
                for (int k = 0; k < 2000; ++k) {
                    double v = 0;
                    int32 rc = expr_calc(nullptr, h, 2, recs, &v);
                    // The value is (4+2)*3-4/4 = 17; anything but that or a refusal counts as a
                    // failure.
                    if (!(rc == 0 && v == 17) && rc != 119501)
                        ++bad[t];
                    // A refusal can arrive before the flag is set, because the free is still
                    // returning on the main thread. The loop then just goes on.
                    if (rc == 119501 && freed.load())
                        break;
                }
            });
        }
        // Called without waiting for the threads, so it can land before, during or between their
        // evaluations.
        EXPECT_EQ(expr_parse_free(h), 0);
        freed = true;
        for (std::thread& th : threads)
            th.join();
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(bad[t], 0) << "thread " << t;
        QD3Record recs[2] = {Rec(4), Rec(4)};
        double v = 0;
        EXPECT_EQ(expr_calc(nullptr, h, 2, recs, &v), 119501);
    }
}

} // namespace
