// P8: a result set of two point tags, created and stepped to its end, at
// page sizes of 1000 and 100,000, beside what a set of that page size cost
// when its whole page was allocated and zeroed at creation. The counter
// page_bytes is the memory the set's page holds at the end.
#include <benchmark/benchmark.h>

#include <memory>

#include "QDIterator.h"
#include "qd3Struct.h"

namespace {

using qd3::api::CIterator;

// Two tags in one page, as a page source that found only two delivers them.
class TwoTagsIT : public CIterator<QD3PtTagProp> {
public:
    size_t PageBytes() const { return m_items.BytesHeld(); }

protected:
    int32 GetItemsFromSrv(int32* pCount) override
    {
        const int32 n = *pCount < 2 ? *pCount : 2;
        for (int32 i = 0; i < n; ++i)
            m_items[i].nTagID = static_cast<uint32>(i + 1);
        *pCount = n;
        return 0;
    }
};

void P8_SetOf2(benchmark::State& state)
{
    qd3::api::g_nCacheCapacity = static_cast<int32>(state.range(0));
    size_t bytes = 0;
    QD3PtTagProp item;
    for (auto _ : state) {
        std::unique_ptr<TwoTagsIT> it(new TwoTagsIT);
        int32 n = 0;
        while (it->GetNext(&item) == 0)
            ++n;
        if (n != 2)
            state.SkipWithError("FAILED");
        benchmark::DoNotOptimize(item);
        bytes = it->PageBytes();
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

// The baseline: the whole page allocated and zeroed, then two items written
// and read back.
void P8_SetOf2_WholePage(benchmark::State& state)
{
    const size_t page = static_cast<size_t>(state.range(0));
    QD3PtTagProp item;
    for (auto _ : state) {
        std::unique_ptr<QD3PtTagProp[]> items(new QD3PtTagProp[page]());
        for (uint32 i = 0; i < 2; ++i)
            items[i].nTagID = i + 1;
        benchmark::DoNotOptimize(items.get());
        for (size_t i = 0; i < 2; ++i)
            item = items[i];
        benchmark::DoNotOptimize(item);
    }
    state.counters["page_bytes"] = static_cast<double>(page * sizeof(QD3PtTagProp));
}

BENCHMARK(P8_SetOf2)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(P8_SetOf2_WholePage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
