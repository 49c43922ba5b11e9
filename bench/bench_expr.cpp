// Evaluations per second of parsed expressions through expr_calc (the
// shared library as users link it), beside muparser evaluating the same
// expressions over variables bound to the same values, and beside a
// compiled lambda (the limit). Every row takes its inputs from one table
// that rotates, so no side can fold them away.
#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qd3Expr.h"

namespace {

// Before any timing, main has SameResults run each case through expr_calc, muparser and the lambda
// on all 64 input rows, and it returns 1 if they disagree. It then registers three benchmarks per
// case, named by evaluator and case, such as expr_calc/arith1. A case carries one formula in three
// notations plus the number of tags that expr_calc is told to read. Input supplies the operands to
// the check and to the benchmarks, so what is timed is what was compared.
struct Case {
    const char* name;
    const char* ours;  // quoted tag ids 1, 2, 3 read in this order
    const char* theirs; // the same over a, b, c
    int nTags;
    double (*lambda)(double, double, double);
};

const Case kCases[] = {
    {"arith1", "'1'*2+3", "a*2+3", 1, [](double a, double, double) { return a * 2 + 3; }},
    {"arith3", "('1'+'2')*'3'/4", "(a+b)*c/4", 3, [](double a, double b, double c) { return (a + b) * c / 4; }},
    {"compare2", "'1'>=10&&'2'<5", "a>=10 && b<5", 2,
     [](double a, double b, double) { return (a >= 10 && b < 5) ? 1.0 : 0.0; }},
    {"cond3", "'1'>50?'2':'3'", "a>50 ? b : c", 3, [](double a, double b, double c) { return a > 50 ? b : c; }},
    {"ifthen3", "if('1'>50)then('2')else('3')", "a>50 ? b : c", 3,
     [](double a, double b, double c) { return a > 50 ? b : c; }},
};

const int kInputs = 64;
// Gives whole numbers from 0 to 99; k = 1, tag = 2 gives 37 + 22 = 59. The rows must take both
// branches of each condition: compare2 is true only at k = 16 (92 and 3) and k = 43 (91 and 2), so
// a change to the formula or to kInputs can lose that branch.
double Input(int k, int tag) { return (double)((k * 37 + tag * 11) % 100); }

void Fail(benchmark::State& state, const char* what)
{
    // SkipWithError does not leave the benchmark function, so callers return straight after this.
    state.SkipWithError(what);
}

void BM_ExprCalc(benchmark::State& state, const Case& c)
{
    QD3HANDLE h = nullptr;
    if (expr_parse(c.ours, &h) != 0)
        return Fail(state, "parse");
    // Each row has three records even when the case reads fewer; nTags limits what expr_calc is
    // told about. Filling them here keeps that work out of the timed loop.
    QD3Record recs[kInputs][3] = {};
    for (int k = 0; k < kInputs; ++k)
        for (int t = 0; t < 3; ++t) {
            recs[k][t].nTagType = QD3_TAG_TYPE_FLOAT64;
            recs[k][t].value.fFloat64 = Input(k, t);
        }
    int k = 0;
    double v = 0;
    for (auto _ : state) {
        if (expr_calc(nullptr, h, c.nTags, recs[k], &v) != 0)
            return Fail(state, "calc");
        benchmark::DoNotOptimize(v);
        k = (k + 1) % kInputs;
    }
    expr_parse_free(h);
    state.SetItemsProcessed(state.iterations());
}

void BM_MuParser(benchmark::State& state, const Case& c)
{
    double vars[3] = {};
    mu::Parser p;
    try {
        p.DefineVar("a", &vars[0]);
        p.DefineVar("b", &vars[1]);
        p.DefineVar("c", &vars[2]);
        p.SetExpr(c.theirs);
        // muparser compiles the expression at its first Eval, so this call brings a syntax error
        // out inside the try and keeps the compiling out of the loop.
        p.Eval();
    } catch (const mu::Parser::exception_type&) {
        return Fail(state, "muparser");
    }
    int k = 0;
    for (auto _ : state) {
        // The parser holds the addresses of vars, so storing new values is enough and the
        // expression need not be set again.
        for (int t = 0; t < 3; ++t)
            vars[t] = Input(k, t);
        double v = p.Eval();
        benchmark::DoNotOptimize(v);
        k = (k + 1) % kInputs;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Lambda(benchmark::State& state, const Case& c)
{
    double in[kInputs][3];
    for (int k = 0; k < kInputs; ++k)
        for (int t = 0; t < 3; ++t)
            in[k][t] = Input(k, t);
    auto fn = c.lambda;
    // Hides the pointer's value from the optimiser, so the loop makes a real call instead of
    // inlining the lambda.
    benchmark::DoNotOptimize(fn);
    int k = 0;
    for (auto _ : state) {
        double v = fn(in[k][0], in[k][1], in[k][2]);
        benchmark::DoNotOptimize(v);
        k = (k + 1) % kInputs;
    }
    state.SetItemsProcessed(state.iterations());
}

// Both sides must agree before anything is timed.
bool SameResults()
{
    bool ok = true;
    for (const Case& c : kCases) {
        QD3HANDLE h = nullptr;
        if (expr_parse(c.ours, &h) != 0)
            return false;
        double vars[3] = {};
        mu::Parser p;
        p.DefineVar("a", &vars[0]);
        p.DefineVar("b", &vars[1]);
        p.DefineVar("c", &vars[2]);
        p.SetExpr(c.theirs);
        for (int k = 0; k < kInputs; ++k) {
            QD3Record recs[3] = {};
            for (int t = 0; t < 3; ++t) {
                vars[t] = Input(k, t);
                recs[t].nTagType = QD3_TAG_TYPE_FLOAT64;
                recs[t].value.fFloat64 = vars[t];
            }
            double v = 0;
            // Exact comparison works because the operands are small whole numbers and the only
            // division is by 4, which a double holds without rounding. A mismatch ends this case
            // only; the handle is still freed and the later cases are still checked.
            if (expr_calc(nullptr, h, c.nTags, recs, &v) != 0 || v != p.Eval() ||
                v != c.lambda(vars[0], vars[1], vars[2])) {
                fprintf(stderr, "%s: results differ at input %d\n", c.name, k);
                ok = false;
                break;
            }
        }
        expr_parse_free(h);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (!SameResults())
        return 1;
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("expr_calc/") + c.name).c_str(), BM_ExprCalc, c);
        benchmark::RegisterBenchmark((std::string("muparser/") + c.name).c_str(), BM_MuParser, c);
        benchmark::RegisterBenchmark((std::string("lambda/") + c.name).c_str(), BM_Lambda, c);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
