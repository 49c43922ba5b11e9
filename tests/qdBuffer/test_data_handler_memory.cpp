// The data handler without memory for a batch's arrays: the batch is kept
// (parked or left in the file), never acknowledged as if delivered, and the
// next send with memory again delivers it whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "handler_fixture.h"

using qdhtest::Int32Entry;
using qdhtest::Saved;
using qdhtest::ScriptLink;

// Large allocations fail on request.
#include "replaced_new.h"
#ifdef QD_REPLACED_NEW
namespace {
constexpr std::size_t kLarge = 64 * 1024;
std::atomic<int> g_largeLeft{-1};  // large allocations still granted; -1: all
}  // namespace

static void* TestNew(std::size_t n)
{
    if (n >= kLarge) {
        int left = g_largeLeft.load();
        while (left >= 0) {
            if (left == 0)
                throw std::bad_alloc();
            if (g_largeLeft.compare_exchange_weak(left, left - 1))
                break;
        }
    }
    if (void* p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
#endif

namespace {

TEST(DataHandlerMemory, BatchWithoutMemoryIsKeptAndDeliveredLater)
{
#ifndef QD_REPLACED_NEW
    GTEST_SKIP() << "allocations fail on request only where operator new is ours";
#else
    ScriptLink link;
    CDataHandler h("127.0.0.1", 5000, "", 0, 2, 50, 2, 2, &link);
    const int n = 20000;  // arrays of 80 KB and more
    std::string batch;
    qdhtest::put(batch, uint32(n), 2);
    for (int i = 0; i < n; ++i)
        batch += Int32Entry(1 + uint32(i % 7), 1000 + uint32(i), i);

    // The first array grows, the second cannot: a half-grown set of arrays
    // must not be used later either.
    g_largeLeft = 1;
    const int32 rc = h.SendRecToSrv(&batch[0], int32(batch.size()));
    g_largeLeft = -1;
    EXPECT_EQ(110241, rc);
    EXPECT_TRUE(h.NeedSaveToFile()) << "a batch that was not sent must be kept";
    EXPECT_TRUE(h.KeptEntries().empty()) << "kept whole";
    EXPECT_EQ(0, link.saves());

    EXPECT_EQ(0, h.SendRecToSrv(&batch[0], int32(batch.size())));
    EXPECT_FALSE(h.NeedSaveToFile());
    ASSERT_EQ(size_t(n), link.saved().size());
    for (int i = 0; i < n; i += 997)
        EXPECT_EQ((Saved{1 + uint32(i % 7), 1000 + uint32(i), i}), link.saved()[size_t(i)]) << i;
#endif
}

}  // namespace
