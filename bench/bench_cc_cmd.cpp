// The config centre's "key=value;" text reply, 160,000 pairs (about 1.5 MB),
// read by the parser the library uses, beside a baseline of one plain pass
// that only cuts the text at each '=' and ';'. Goal: the parse under 20 ms.
// The keys come in order, as Set writes them; the second row has them in
// scattered order.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cc_cmd_string.h"

namespace {

constexpr int kPairs = 160000;

std::string make_reply(bool scattered)
{
    std::string s;
    char pair[64];
    for (int i = 0; i < kPairs; ++i) {
        const int key = scattered ? (int)((i * 7919LL) % kPairs) : i;  // 7919 is prime: every key once
        std::snprintf(pair, sizeof pair, "%05x=%d;", key, i % 200);
        s += pair;
    }
    return s;
}

const std::string& reply(bool scattered = false)
{
    static const std::string inOrder = make_reply(false);
    static const std::string mixed = make_reply(true);
    return scattered ? mixed : inOrder;
}

void CcCmdParse1_5MB(benchmark::State& state)
{
    const std::string& text = reply(state.range(0) != 0);
    for (auto _ : state) {
        qd3::utility::CCCmdParser p(text.c_str());
        benchmark::DoNotOptimize(p.Get("270ff"));
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
    state.counters["bytes"] = (double)text.size();
}

// The floor of any linear reader: one pass finding each separator.
void CcCmdScanBaseline1_5MB(benchmark::State& state)
{
    const std::string& text = reply();
    for (auto _ : state) {
        size_t pairs = 0;
        const char* p = text.c_str();
        const char* end = p + text.size();
        while (p < end) {
            const char* eq = static_cast<const char*>(std::memchr(p, '=', (size_t)(end - p)));
            const char* semi = eq ? static_cast<const char*>(std::memchr(eq, ';', (size_t)(end - eq))) : nullptr;
            if (semi == nullptr)
                break;
            ++pairs;
            p = semi + 1;
        }
        benchmark::DoNotOptimize(pairs);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

}  // namespace

BENCHMARK(CcCmdParse1_5MB)->ArgName("scattered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CcCmdScanBaseline1_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
