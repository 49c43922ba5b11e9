// P8: a result set of two point tags, created and stepped to its end, at
// page sizes of 1000 and 100,000, beside what a set of that page size cost
// when its whole page was allocated and zeroed at creation. The counter
// page_bytes is the memory the set's page holds at the end.
// P8_Step: a set of 1000 small items stepped through its handle
// (ut3_get_item_step, which looks the handle up for every item) beside the
// same set stepped on the object itself: what the handle check costs a step.
#include <benchmark/benchmark.h>

#include <memory>

#include "QDIterator.h"
#include "TarnAPI.h"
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

// A set of 1000 small items in one page (the handle's cost would hide
// behind the copies of a tag's 7 kB properties).
struct SmallItem {
    uint32 nID;
    uint32 nValue;
};
class ThousandItemsIT : public CIterator<SmallItem> {
protected:
    int32 GetItemsFromSrv(int32* pCount) override
    {
        const int32 n = m_bSent ? 0 : (*pCount < 1000 ? *pCount : 1000);
        for (int32 i = 0; i < n; ++i)
            m_items[i].nID = static_cast<uint32>(i + 1);
        m_bSent = true;
        *pCount = n;
        return 0;
    }

private:
    bool m_bSent = false;
};

void P8_Step_Handle(benchmark::State& state)
{
    qd3::api::g_nCacheCapacity = 1000;
    SmallItem item{};
    for (auto _ : state) {
        QD3HANDLE h = qd3::api::ToHandle(new ThousandItemsIT);
        int32 n = 0;
        while (ut3_get_item_step(h, &item) == 0)
            ++n;
        ut3_free_handle(h);
        if (n != 1000)
            state.SkipWithError("FAILED");
        benchmark::DoNotOptimize(item);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void P8_Step_Object(benchmark::State& state)
{
    qd3::api::g_nCacheCapacity = 1000;
    SmallItem item{};
    for (auto _ : state) {
        std::unique_ptr<ThousandItemsIT> it(new ThousandItemsIT);
        int32 n = 0;
        while (it->GetNext(&item) == 0)
            ++n;
        if (n != 1000)
            state.SkipWithError("FAILED");
        benchmark::DoNotOptimize(item);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(P8_SetOf2)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(P8_SetOf2_WholePage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(P8_Step_Handle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(P8_Step_Object)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
