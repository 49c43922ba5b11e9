// Paging of the result-set iterator base, driven through a test iterator
// whose page source serves a scripted result set by continuation id.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "QDIterator.h"
#include "qdAPI.h"
#include "sim/sim_server.h"

namespace {

struct Item {
    uint32 nID;
    char szText[12];
};

// Serves items with ids 1..nTotal, a page at a time from m_nStartID, the way
// the page functions continue by id.
class ScriptedIT : public CIterator<Item> {
public:
    explicit ScriptedIT(uint32 nTotal, bool* pDestroyed = nullptr) : m_nTotal(nTotal), m_pDestroyed(pDestroyed) {}
    ~ScriptedIT() override
    {
        if (m_pDestroyed != nullptr)
            *m_pDestroyed = true;
    }

    int32 GetItemsFromSrv(int32* pCount) override
    {
        ++fetches;
        capacities.push_back(*pCount);
        if (failOnFetch == fetches) {
            // A failed page function leaves its outputs unusable.
            m_nStartID = 0xDEADBEEF;
            *pCount = 7;
            return failCode;
        }
        uint32 nFirst = m_nStartID == 0 ? 1 : m_nStartID;
        int32 n = 0;
        for (uint32 id = nFirst; id <= m_nTotal && n < *pCount; ++id, ++n) {
            m_items[n].nID = id;
            snprintf(m_items[n].szText, sizeof(m_items[n].szText), "item%u", id);
        }
        m_nStartID = nFirst + (uint32)n;
        *pCount = overDeliver ? *pCount + 1 : n;
        return 0;
    }

    int fetches = 0;
    std::vector<int32> capacities;
    int failOnFetch = 0;  // 1-based fetch that fails; 0: none
    int32 failCode = 0;
    bool overDeliver = false;

private:
    uint32 m_nTotal;
    bool* m_pDestroyed;
};

// Steps until the end or an error; returns the code that stopped it and
// checks that the items came in id order.
int32 drain(QDHANDLE h, uint32& nSteps)
{
    Item item;
    int32 nRet;
    while ((nRet = ut_get_item_step(h, &item)) == 0) {
        ++nSteps;
        EXPECT_EQ(item.nID, nSteps);
        if (item.nID != nSteps)
            return -1;
    }
    return nRet;
}

TEST(ClientIterator, PagesOfAThousandUntilTheEnd)
{
    struct Case {
        uint32 total;
        int fetches;
    } cases[] = {{0, 1}, {1, 1}, {999, 1}, {1000, 2}, {1001, 2}, {2500, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        ScriptedIT* it = new ScriptedIT(c.total);
        QDHANDLE h = it->Handle();
        uint32 nSteps = 0;
        EXPECT_EQ(drain(h, nSteps), 119626);
        EXPECT_EQ(nSteps, c.total);
        EXPECT_EQ(it->fetches, c.fetches);
        for (int32 cap : it->capacities)
            EXPECT_EQ(cap, 1000);

        // The end is sticky and costs no more fetches.
        Item item;
        EXPECT_EQ(ut_get_item_step(h, &item), 119626);
        EXPECT_EQ(ut_get_item_step(h, &item), 119626);
        EXPECT_EQ(it->fetches, c.fetches);
        ut_free_iterator(h);
    }
}

TEST(ClientIterator, FailedFetchIsReturnedByItsStepAndHandsOutNothing)
{
    ScriptedIT* it = new ScriptedIT(2500);
    it->failOnFetch = 2;
    it->failCode = 110350;
    QDHANDLE h = it->Handle();

    uint32 nSteps = 0;
    EXPECT_EQ(drain(h, nSteps), 110350);
    EXPECT_EQ(nSteps, 1000u);

    // Neither items of the previous page nor the failed page's slots leak
    // out; the next step asks for the same page again and goes on.
    Item item;
    memset(&item, 0x5A, sizeof(item));
    it->failOnFetch = 0;
    EXPECT_EQ(ut_get_item_step(h, &item), 0);
    EXPECT_EQ(item.nID, 1001u);
    EXPECT_STREQ(item.szText, "item1001");
    nSteps = 1001;
    EXPECT_EQ(drain(h, nSteps), 119626);
    EXPECT_EQ(nSteps, 2500u);
    EXPECT_EQ(it->fetches, 4);
    ut_free_iterator(h);
}

TEST(ClientIterator, PageLargerThanItsCapacityIsRefused)
{
    ScriptedIT* it = new ScriptedIT(5);
    it->overDeliver = true;
    Item item;
    memset(&item, 0x5A, sizeof(item));
    EXPECT_EQ(ut_get_item_step(it->Handle(), &item), 119601);
    EXPECT_EQ(item.nID, 0x5A5A5A5Au);
    EXPECT_EQ(ut_get_item_step(it->Handle(), &item), 119601);
    ut_free_iterator(it->Handle());
}

TEST(ClientIterator, NullArgumentsAndFreeing)
{
    bool bDestroyed = false;
    ScriptedIT* it = new ScriptedIT(3, &bDestroyed);
    Item item;
    EXPECT_EQ(ut_get_item_step(nullptr, &item), 119501);
    EXPECT_EQ(ut_get_item_step(it->Handle(), nullptr), 119501);
    EXPECT_EQ(it->fetches, 0) << "a null buffer must not cost a fetch";

    // A fresh iterator starts empty, with a zero-filled page.
    EXPECT_FALSE(it->m_bQueryEnd);
    EXPECT_EQ(it->m_nCurIndex, 0);
    EXPECT_EQ(it->m_nCount, 0);
    EXPECT_EQ(it->m_nStartID, 0u);
    EXPECT_EQ(it->m_serverID, nullptr);
    EXPECT_EQ(it->m_items[999].nID, 0u);

    ut_free_iterator(nullptr);
    ut_free_iterator(static_cast<CITBase*>(it)->Handle());
    EXPECT_TRUE(bDestroyed) << "freed through the base, the whole iterator goes";
}

// Handles that are not live iterators are refused, never used: a freed
// iterator, a server handle, garbage.
TEST(ClientIterator, HandlesOfNoLiveIteratorAreRefused)
{
    Item item;
    const QDHANDLE freed = (new ScriptedIT(3))->Handle();
    ut_free_iterator(freed);
    int garbage[64] = {0};
    QDHANDLE server = nullptr;
    auto sim = qdsim::SimServer::dataNode("127.0.0.1");
    ASSERT_EQ(nt_connect("127.0.0.1", sim->port(), nullptr, 0, &server, 5), 0);

    struct Case {
        const char* what;
        QDHANDLE h;
    } cases[] = {{"freed iterator", freed}, {"server handle", server}, {"garbage", garbage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ut_get_item_step(c.h, &item), 119502);
        ut_free_iterator(c.h);  // harmless
    }
    EXPECT_EQ(verify_serverID(server), 0) << "freeing a server handle as an iterator leaves the server";
    EXPECT_EQ(nt_disconnect(server), 0);

    // A live iterator is still stepped after all that.
    const QDHANDLE live = (new ScriptedIT(1))->Handle();
    EXPECT_EQ(ut_get_item_step(live, &item), 0);
    EXPECT_EQ(item.nID, 1u);
    ut_free_iterator(live);
}

// A freed handle stays dead when a new iterator takes the freed one's
// address: it is refused, and freeing it leaves the new iterator alone.
TEST(ClientIterator, FreedHandleStaysDeadWhenItsAddressIsReused)
{
    ScriptedIT* first = new ScriptedIT(3);
    const void* address = first;
    const QDHANDLE stale = first->Handle();
    ut_free_iterator(stale);
    std::vector<QDHANDLE> made;
    bool reused = false;
    for (int i = 0; i < 1000 && !reused; ++i) {
        ScriptedIT* it = new ScriptedIT(3);
        made.push_back(it->Handle());
        reused = it == address;
    }
    if (reused) {
        Item item;
        EXPECT_EQ(ut_get_item_step(stale, &item), 119502);
        ut_free_iterator(stale);
        ASSERT_EQ(ut_get_item_step(made.back(), &item), 0) << "the new iterator was freed through the old handle";
        EXPECT_EQ(item.nID, 1u);
    }
    for (QDHANDLE h : made)
        ut_free_iterator(h);
    if (!reused)
        GTEST_SKIP() << "the allocator never gave the address out again";
}

// Names are fixed-size char arrays: each step hands out the whole field.
class NamesIT : public CIterator<char[32]> {
public:
    int32 GetItemsFromSrv(int32* pCount) override
    {
        memset(m_items[0], 'N', sizeof(m_items[0]));
        m_items[0][31] = '\0';
        strcpy(m_items[1], "second");
        *pCount = 2;
        return 0;
    }
};

TEST(ClientIterator, ArrayElementsAreCopiedWhole)
{
    NamesIT* it = new NamesIT;
    char name[32];
    ASSERT_EQ(ut_get_item_step(it->Handle(), name), 0);
    EXPECT_EQ(std::string(name), std::string(31, 'N'));
    ASSERT_EQ(ut_get_item_step(it->Handle(), name), 0);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(ut_get_item_step(it->Handle(), name), 119626);
    ut_free_iterator(it->Handle());
}

}  // namespace
