// Growth within the size limit, preemption of the oldest block when full, and
// batches too large for the file.
#include "qdBuffer/cachefile_fixture.h"

using namespace cftest;

namespace {

std::vector<int32> range(int32 from, int32 to)
{
    std::vector<int32> v;
    for (int32 i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

TEST(CacheFileLimits, OneMiBGrowsTo255BlocksThenPreemptsTheOldest)
{
    OpenCache f;
    ASSERT_EQ(f.open(1), 0);
    // 4 + 4088 bytes fill one block's payload: one batch per block.
    for (int32 i = 0; i < 254; ++i)
        ASSERT_EQ(f.save(i, 4088), 0) << i;
    RawFile raw = RawFile::load(f.path);
    EXPECT_EQ(raw.total, 255);
    EXPECT_EQ(raw.records[0].used, 254);
    ASSERT_EQ(f.save(254, 4088), 0);
    raw = RawFile::load(f.path);
    EXPECT_EQ(raw.total, 255);
    EXPECT_LE(raw.bytes.size(), 1048576u);
    EXPECT_EQ(raw.records[0].head, 2);
    EXPECT_EQ(raw.records[0].tail, 1);  // the old head took the new batch
    EXPECT_EQ(raw.partition(), "");
    EXPECT_EQ(f.seqs(), range(1, 255));
}

TEST(CacheFileLimits, FortyMiBStopsAtNineBlocks)
{
    OpenCache f;
    ASSERT_EQ(f.open(40), 0);
    const int32 perBlock = 4194304 - 8;
    for (int32 i = 0; i < 9; ++i)
        ASSERT_EQ(f.save(i, perBlock), 0) << i;
    RawFile raw = RawFile::load(f.path);
    EXPECT_EQ(raw.total, 9);
    EXPECT_EQ(raw.bytes.size(), 128u + 9u * 4194304u);
    EXPECT_EQ(f.seqs(), range(1, 9));
}

TEST(CacheFileLimits, FourMiBBlocksStayWhenTheSizeDropsBelowForty)
{
    OpenCache f;
    ASSERT_EQ(f.open(40), 0);
    // Batches 0 and 1 begin in block 1, batch 2 in block 2.
    ASSERT_EQ(f.save(0, 3000000), 0);
    ASSERT_EQ(f.save(1, 2000000), 0);
    ASSERT_EQ(f.save(2, 100), 0);
    f.cf.Release();

    CCacheFile again;
    std::list<SrvInfo*> found;
    ASSERT_EQ(again.Init("v", f.path.c_str(), 12, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    SrvHandle s = found.front();
    auto b = batch(3, 4000000);  // no room for a fourth block: preempts block 1
    ASSERT_EQ(again.SaveRecord(s, b.data(), 4000000), 0);
    RawFile raw = RawFile::load(f.path);
    EXPECT_EQ(raw.bs, 4194304);
    EXPECT_EQ(raw.total, 3);
    auto got = drain(again, s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(batch_seq(got[0]), 2);
    EXPECT_EQ(batch_seq(got[1]), 3);
}

TEST(CacheFileLimits, BatchOverTheCapacityIsRefused)
{
    OpenCache f;
    ASSERT_EQ(f.open(1), 0);
    const int32 capacity = 254 * 4092;  // 1,039,368 bytes of payload
    EXPECT_EQ(f.save(0, capacity - 4 + 1), QDB_ERR_BAD_ARGUMENT);
    EXPECT_FALSE(f.cf.HasRecord(f.srv));
    ASSERT_EQ(f.save(1, capacity - 4), 0);
    EXPECT_EQ(RawFile::load(f.path).total, 255);
    EXPECT_EQ(f.seqs(), std::vector<int32>{1});
}

TEST(CacheFileLimits, FullFileDropsTheOldestBlockOfItsServer)
{
    OpenCache f;
    ASSERT_EQ(f.open(1), 0);
    int32 b = 0;
    for (int32 i = 0; i < 251; ++i)  // held elsewhere: only 3 blocks stay for the server
        ASSERT_EQ(f.cf.AllocIdleBlock(&b), 0);
    // A and B begin in the first block, C in the second; C ends in the third.
    for (int32 i = 0; i < 3; ++i)
        ASSERT_EQ(f.save(i, 3000), 0);
    RawRecord r = RawFile::load(f.path).records[0];
    EXPECT_EQ(r.used, 3);
    EXPECT_EQ(r.write, 832);
    ASSERT_EQ(f.save(3, 4000), 0);  // needs a fourth block
    r = RawFile::load(f.path).records[0];
    EXPECT_EQ(r.head, 253);
    EXPECT_EQ(r.read, 1920);
    EXPECT_EQ(r.used, 3);
    EXPECT_EQ(f.seqs(), (std::vector<int32>{2, 3}));
}

TEST(CacheFileLimits, TheBlockOfTheBatchBeingWrittenIsNeverPreempted)
{
    OpenCache f;
    ASSERT_EQ(f.open(1), 0);
    int32 b = 0;
    for (int32 i = 0; i < 252; ++i)
        ASSERT_EQ(f.cf.AllocIdleBlock(&b), 0);
    ASSERT_EQ(f.save(0, 4088), 0);  // block 253, ends at its end
    ASSERT_EQ(f.save(1, 100), 0);   // block 254
    RawFile before = RawFile::load(f.path);
    // Needs three more blocks: the first preempts block 253, then the server
    // holds only the block where this batch begins.
    EXPECT_EQ(f.save(2, 9000), QDB_ERR_NOTHING_TO_PREEMPT);
    RawFile after = RawFile::load(f.path);
    EXPECT_EQ(after.records[0].head, 254);
    EXPECT_EQ(after.records[0].tail, 254);
    EXPECT_EQ(after.records[0].write, before.records[0].write);
    EXPECT_EQ(after.idleChain(), std::vector<int32_t>{253});  // given back
    EXPECT_EQ(f.seqs(), std::vector<int32>{1});

    // The server holds two blocks, but the one batch it holds begins in the
    // first and ends in the second, where the new batch begins: taking the
    // first would empty the server under the batch being written.
    OpenCache g;
    ASSERT_EQ(g.open(1), 0);
    for (int32 i = 0; i < 252; ++i)
        ASSERT_EQ(g.cf.AllocIdleBlock(&b), 0);
    ASSERT_EQ(g.save(0, 5000), 0);  // blocks 253 and 254
    before = RawFile::load(g.path);
    ASSERT_EQ(before.records[0].used, 2);
    EXPECT_EQ(g.save(1, 4000), QDB_ERR_NOTHING_TO_PREEMPT);
    after = RawFile::load(g.path);
    EXPECT_EQ(after.records[0].head, before.records[0].head);
    EXPECT_EQ(after.records[0].tail, before.records[0].tail);
    EXPECT_EQ(after.records[0].write, before.records[0].write);
    EXPECT_EQ(after.records[0].used, 2);
    EXPECT_EQ(g.seqs(), std::vector<int32>{0});
    EXPECT_EQ(g.save(2, 100), 0);  // and the file goes on taking batches
    EXPECT_EQ(g.seqs(), std::vector<int32>{2});
}

}  // namespace
