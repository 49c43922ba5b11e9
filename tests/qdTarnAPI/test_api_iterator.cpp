// The result-set framework through a page source of the test's own: page
// fetches, the end of the set, failed fetches and the exported step and free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "QDIterator.h"
#include "TarnAPI.h"

// Bytes asked of operator new while counting is on: what creating a result
// set and stepping through it allocate. g_refuseIn > 0: the allocation that
// counts it down to 0 is refused.
#include "replaced_new.h"
#ifdef QD_REPLACED_NEW
static std::atomic<bool> g_counting{false};
static std::atomic<size_t> g_newBytes{0};
static std::atomic<int> g_refuseIn{0};

static void* TestNew(std::size_t n)
{
    if (g_counting.load())
        g_newBytes += n;
    if (g_refuseIn.load() > 0 && g_refuseIn.fetch_sub(1) == 1)
        throw std::bad_alloc();
    if (void* p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
#endif

using qd3::api::CIterator;
using qd3::api::g_nCacheCapacity;
using qd3::api::ToHandle;

namespace {

struct Item {
    uint32 value;  // 1-based position in the set; 0 in a zero-filled slot
    char text[12];
};

// A set of `total` items; records the count asked by every fetch and may
// fail the next one.
class ScriptedIT : public CIterator<Item> {
public:
    ScriptedIT(int32 total, std::vector<int32>* asked) : total_(total), asked_(asked) {}
    int32 failNext = 0;
    int32 capacity() const { return m_nItemCapacity; }

protected:
    int32 GetItemsFromSrv(int32* pCount) override
    {
        asked_->push_back(*pCount);
        if (failNext != 0) {
            const int32 code = failNext;
            failNext = 0;
            *pCount = 0;
            return code;
        }
        const int32 n = std::min(*pCount, total_ - next_);
        for (int32 i = 0; i < n; ++i)
            m_items[i].value = static_cast<uint32>(next_ + i + 1);
        next_ += n;
        *pCount = n;
        return 0;
    }

private:
    int32 total_;
    int32 next_ = 0;
    std::vector<int32>* asked_;
    std::vector<char> own_ = std::vector<char>(64);  // freed only by the derived destructor
};

// Restores the page size after each test.
class Iterators : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_nCacheCapacity.load(); }
    void TearDown() override { g_nCacheCapacity = saved_; }

    // Steps until the set ends; the values handed out.
    static std::vector<uint32> Drain(QD3HANDLE h, int32& end)
    {
        std::vector<uint32> values;
        Item item;
        for (int i = 0; i < 100000; ++i) {
            end = ut3_get_item_step(h, &item);
            if (end != 0)
                break;
            values.push_back(item.value);
        }
        return values;
    }

    int32 saved_ = 0;
};

}  // namespace

TEST_F(Iterators, FetchesPerSetSize)
{
    g_nCacheCapacity = 1000;
    const struct {
        int32 total;
        size_t fetches;
    } cases[] = {{0, 1}, {999, 1}, {1000, 2}, {1001, 2}, {2500, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<int32> asked;
        QD3HANDLE h = ToHandle(new ScriptedIT(c.total, &asked));
        int32 end = 0;
        const std::vector<uint32> values = Drain(h, end);
        EXPECT_EQ(end, 119626);
        ASSERT_EQ(values.size(), static_cast<size_t>(c.total));
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], i + 1);
        EXPECT_EQ(asked.size(), c.fetches);
        // Ended: the same answer, without another fetch.
        Item item;
        EXPECT_EQ(ut3_get_item_step(h, &item), 119626);
        EXPECT_EQ(ut3_get_item_step(h, &item), 119626);
        EXPECT_EQ(asked.size(), c.fetches);
        ut3_free_handle(h);
    }
}

// A set allocates for the items its pages bring, not for the page size:
// two items with pages of 100,000 cost a few items' worth.
TEST_F(Iterators, MemoryFollowsTheItemsHeld)
{
#ifndef QD_REPLACED_NEW
    GTEST_SKIP() << "allocations are counted only where operator new is ours";
#else
    g_nCacheCapacity = 100000;
    std::vector<int32> asked;
    asked.reserve(4);
    g_newBytes = 0;
    g_counting = true;
    QD3HANDLE h = ToHandle(new ScriptedIT(2, &asked));
    const size_t atCreation = g_newBytes.load();
    int32 end = 0;
    const std::vector<uint32> values = Drain(h, end);
    g_counting = false;
    EXPECT_EQ(values, (std::vector<uint32>{1, 2}));
    EXPECT_EQ(asked, (std::vector<int32>{100000}));
    // A whole page would be 1.6 MB.
    EXPECT_LT(atCreation, 1024u) << "the set itself, without a page";
    EXPECT_LT(g_newBytes.load(), 2048u) << "the set and two items (the values read included)";
    ut3_free_handle(h);
#endif
}

// A set that cannot be entered in the registry of live sets for lack of
// memory gives 110241 and no handle, never 0 with a null handle: each
// allocation of the creating call is refused in turn, with up to 150 sets
// alive, so the registry also has to grow in some of the calls.
TEST_F(Iterators, NoMemoryGivesCodeAndNoHandle)
{
#ifndef QD_REPLACED_NEW
    GTEST_SKIP() << "allocations are refused only where operator new is ours";
#else
    std::vector<QD3HANDLE> alive;
    alive.reserve(150);
    for (int n = 0; n < 150; ++n) {
        SCOPED_TRACE(n);
        QD3HANDLE h = nullptr;
        int32 rc = -1;
        for (int refuse = 1; refuse <= 64 && rc != 0; ++refuse) {
            h = &h;  // must be overwritten
            g_refuseIn = refuse;
            rc = pt3_query_all_digitalsets(&h);
            g_refuseIn = 0;
            if (rc == 0) {
                ASSERT_NE(h, nullptr) << "allocation " << refuse << " refused";
            } else {
                ASSERT_EQ(rc, 110241) << "allocation " << refuse << " refused";
                ASSERT_EQ(h, nullptr);
            }
        }
        ASSERT_EQ(rc, 0);
        alive.push_back(h);
    }
    for (QD3HANDLE h : alive) {
        EXPECT_NE(qd3::api::FromHandle(h), nullptr);
        ut3_free_handle(h);
    }
#endif
}

TEST_F(Iterators, PageSizeOfTheMoment)
{
    // Set before creation: pages of 10.
    g_nCacheCapacity = 10;
    std::vector<int32> asked;
    QD3HANDLE h = ToHandle(new ScriptedIT(25, &asked));
    int32 end = 0;
    EXPECT_EQ(Drain(h, end).size(), 25u);
    EXPECT_EQ(asked, (std::vector<int32>{10, 10, 10}));
    ut3_free_handle(h);

    // Raised after creation: no fetch asks for more than the buffer holds,
    // and a page of that size does not end the set.
    asked.clear();
    auto* it = new ScriptedIT(25, &asked);
    EXPECT_EQ(it->capacity(), 10);
    g_nCacheCapacity = 1000;
    EXPECT_EQ(Drain(ToHandle(it), end).size(), 25u);
    EXPECT_EQ(asked, (std::vector<int32>{10, 10, 10}));
    ut3_free_handle(ToHandle(it));

    // Lowered after creation: fetches ask for the current size.
    asked.clear();
    it = new ScriptedIT(7, &asked);
    g_nCacheCapacity = 3;
    EXPECT_EQ(Drain(ToHandle(it), end).size(), 7u);
    EXPECT_EQ(asked, (std::vector<int32>{3, 3, 3}));
    ut3_free_handle(ToHandle(it));
}

TEST_F(Iterators, FailedFetchHandsOutNothingAndIsRetried)
{
    g_nCacheCapacity = 4;
    std::vector<int32> asked;
    auto* it = new ScriptedIT(6, &asked);
    Item item;
    item.value = 0xABCD;
    it->failNext = 117804;
    EXPECT_EQ(ut3_get_item_step(ToHandle(it), &item), 117804);
    EXPECT_EQ(item.value, 0xABCDu) << "no zero-filled item of the unfetched page";
    EXPECT_EQ(ut3_get_item_step(ToHandle(it), &item), 0);
    EXPECT_EQ(item.value, 1u);
    for (uint32 v = 2; v <= 4; ++v) {
        ASSERT_EQ(ut3_get_item_step(ToHandle(it), &item), 0);
        EXPECT_EQ(item.value, v);
    }
    // A failure at a page boundary: the next step fetches the page again.
    it->failNext = 119997;
    EXPECT_EQ(ut3_get_item_step(ToHandle(it), &item), 119997);
    EXPECT_EQ(ut3_get_item_step(ToHandle(it), &item), 0);
    EXPECT_EQ(item.value, 5u);
    EXPECT_EQ(asked, (std::vector<int32>{4, 4, 4, 4}));
    ut3_free_handle(ToHandle(it));
}

TEST_F(Iterators, NullArguments)
{
    std::vector<int32> asked;
    auto* it = new ScriptedIT(2, &asked);
    Item item;
    EXPECT_EQ(ut3_get_item_step(nullptr, &item), 119501);
    EXPECT_EQ(ut3_get_item_step(ToHandle(it), nullptr), 119501);
    EXPECT_TRUE(asked.empty()) << "nothing advances";
    ASSERT_EQ(ut3_get_item_step(ToHandle(it), &item), 0);
    EXPECT_EQ(item.value, 1u);
    EXPECT_EQ(ut3_get_item_step(ToHandle(it), nullptr), 119501);
    ASSERT_EQ(ut3_get_item_step(ToHandle(it), &item), 0);
    EXPECT_EQ(item.value, 2u);
    ut3_free_handle(ToHandle(it));
    ut3_free_handle(nullptr);
}
