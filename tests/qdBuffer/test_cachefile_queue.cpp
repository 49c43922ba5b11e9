// A server's batches as a queue across block boundaries, and the idle chain.
#include "qdBuffer/cachefile_fixture.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

using namespace cftest;

namespace {

class CacheQueue : public ::testing::Test, protected OpenCache {
protected:
    void SetUp() override { ASSERT_EQ(open(1), 0); }
    void Save(int32 seq, int32 len) { ASSERT_EQ(save(seq, len), 0) << seq; }
    RawRecord Record() { return RawFile::load(path).records.at(0); }
};

TEST_F(CacheQueue, BatchesAcrossBlockBoundariesReadBackInOrder)
{
    // Block 1 from offset 4: a batch of 4086 leaves the write offset at 4094.
    Save(0, 4086);
    EXPECT_EQ(Record().write, 4094);
    // Its length splits 2/2: two bytes at 4094 in block 1, two at 4 in block 2.
    Save(1, 4092);
    RawFile f = RawFile::load(path);
    EXPECT_EQ(f.bytes[f.block(1) + 4094], 0xFC);
    EXPECT_EQ(f.bytes[f.block(1) + 4095], 0x0F);
    EXPECT_EQ(f.link(1), 2);
    EXPECT_EQ(f.bytes[f.block(2) + 4], 0x00);
    EXPECT_EQ(f.bytes[f.block(2) + 5], 0x00);
    EXPECT_EQ(f.records[0].tail, 3);  // 4090 bytes in block 2, 2 in block 3
    EXPECT_EQ(f.records[0].write, 6);
    // A batch ending exactly at the block's end leaves the offset at 4096 ...
    Save(2, 4086);
    EXPECT_EQ(Record().write, 4096);
    EXPECT_EQ(Record().tail, 3);
    // ... and the next length starts at offset 4 of the linked block.
    Save(3, 1);
    f = RawFile::load(path);
    EXPECT_EQ(f.link(3), 4);
    EXPECT_EQ(le32(f.bytes, static_cast<size_t>(f.block(4)) + 4), 1);
    EXPECT_EQ(f.records[0].write, 9);
    Save(4, 4092);
    Save(5, 5000);
    Save(6, 300);
    f = RawFile::load(path);
    EXPECT_EQ(f.records[0].used, f.records[0].tail);  // blocks 1 .. tail, in order
    EXPECT_EQ(f.partition(), "");

    // 113204 with the length, and the batch stays first.
    std::vector<char> small(100);
    int32 len = 100;
    EXPECT_EQ(cf.ReadCurRecord(srv, small.data(), &len), QDB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4086);

    // Reading twice gives the same batch; deleting moves on.
    std::vector<char> buf(8192);
    len = 8192;
    ASSERT_EQ(cf.ReadCurRecord(srv, buf.data(), &len), 0);
    EXPECT_EQ(batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)), 0);
    auto got = drain(cf, srv);
    ASSERT_EQ(got.size(), 7u);
    const int32 lens[] = {4086, 4092, 4086, 1, 4092, 5000, 300};
    for (int32 i = 0; i < 7; ++i) {
        EXPECT_EQ(got[i].size(), static_cast<size_t>(lens[i])) << i;
        if (lens[i] >= 4) {
            EXPECT_EQ(batch_seq(got[i]), i);
        }
    }
    EXPECT_EQ(got[3], batch(3, 1));

    // Empty again: the record says so and every data block is idle.
    EXPECT_FALSE(cf.HasRecord(srv));
    f = RawFile::load(path);
    EXPECT_EQ(f.records[0].head, -1);
    EXPECT_EQ(f.records[0].tail, -1);
    EXPECT_EQ(f.records[0].used, 0);
    EXPECT_EQ(f.idleChain().size(), static_cast<size_t>(f.total - 1));
    EXPECT_EQ(f.partition(), "");
    len = 100;
    EXPECT_EQ(cf.ReadCurRecord(srv, buf.data(), &len), QDB_ERR_NO_RECORD);
    EXPECT_EQ(cf.DelCurRecord(srv), QDB_ERR_NO_RECORD);
}

TEST_F(CacheQueue, ArgumentsAndIdleChainOrder)
{
    char byte = 1;
    int32 len = 1;
    EXPECT_EQ(cf.SaveRecord(nullptr, &byte, 1), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(cf.SaveRecord(srv, nullptr, 1), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(cf.SaveRecord(srv, &byte, 0), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(cf.ReadCurRecord(srv, &byte, nullptr), QDB_ERR_BAD_ARGUMENT);
    len = 0;
    EXPECT_EQ(cf.ReadCurRecord(srv, &byte, &len), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(cf.DelCurRecord(nullptr), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(cf.SaveSrvInfo(kLocalIp, 1, nullptr), QDB_ERR_BAD_ARGUMENT);
    EXPECT_FALSE(cf.HasRecord(nullptr));

    // Grow to block 9, free 5 then 9: 9 comes back first, then 5.
    int32 b = 0;
    for (int32 i = 1; i <= 9; ++i) {
        ASSERT_EQ(cf.AllocIdleBlock(&b), 0);
        EXPECT_EQ(b, i);
    }
    ASSERT_EQ(cf.FreeIdleBlock(5), 0);
    ASSERT_EQ(cf.FreeIdleBlock(9), 0);
    RawFile f = RawFile::load(path);
    EXPECT_EQ(f.idleChain(), (std::vector<int32_t>{9, 5}));
    ASSERT_EQ(cf.AllocIdleBlock(&b), 0);
    EXPECT_EQ(b, 9);
    ASSERT_EQ(cf.AllocIdleBlock(&b), 0);
    EXPECT_EQ(b, 5);
    ASSERT_EQ(cf.AllocIdleBlock(&b), 0);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(RawFile::load(path).total, 11);
    EXPECT_EQ(cf.FreeIdleBlock(0), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(cf.FreeIdleBlock(11), QDB_ERR_BAD_ARGUMENT);
}

// What a delivery leaves reads as zeros where a repair looks for what is
// still to deliver: a delivered batch's last min(4 + L, 1024) bytes (so its
// last record never reads as sound), every block the read position passes
// and every freed block past its link; the marks say so. Not the whole
// batch: zeroing it all cost the drain too much, and a batch with its last
// record zeroed is no batch to a repair. The idle chain is last in, first
// out: a drain that frees blocks 1, 2 and 3 leaves it 3, 2, 1.
TEST_F(CacheQueue, DeliveredAndFreedBytesReadAsZeros)
{
    Save(0, 3000);  // block 1, offsets 4 to 3008
    Save(1, 6000);  // its length at block 1 offset 3008, then blocks 2 and 3 up to 828
    Save(2, 10);    // block 3, 828 to 842
    Save(3, 20);    // block 3, 842 to 866
    // (Past the file's end nothing is written.)
    auto zeros = [](const RawFile& f, int64_t from, int64_t to) {
        to = std::min<int64_t>(to, int64_t(f.bytes.size()));
        return std::all_of(f.bytes.begin() + from, f.bytes.begin() + to, [](uint8_t b) { return b == 0; });
    };
    auto marked = [](const RawFile& f) {
        const size_t rec = size_t(f.block(0)) + 12;
        return le32(f.bytes, 124) == 0x4F52455A && le32(f.bytes, rec + 13) == 0x4F52455A;
    };
    ASSERT_EQ(cf.DelCurRecord(srv), 0);
    RawFile f = RawFile::load(path);
    EXPECT_TRUE(zeros(f, f.block(1) + 3008 - 1024, f.block(1) + 3008)) << "the last 1024 bytes of batch 0";
    EXPECT_FALSE(zeros(f, f.block(1) + 3008, f.block(1) + 3012)) << "the next batch stays";
    EXPECT_TRUE(marked(f));
    ASSERT_EQ(cf.DelCurRecord(srv), 0);
    f = RawFile::load(path);
    for (int32_t b : {1, 2})
        EXPECT_TRUE(zeros(f, f.block(b) + 4, f.block(b + 1))) << "block " << b << ", passed";
    EXPECT_TRUE(zeros(f, f.block(3) + 4, f.block(3) + 828)) << "the rest of batch 1 in its last block";
    EXPECT_FALSE(zeros(f, f.block(3) + 828, f.block(3) + 832)) << "the next batch stays";
    ASSERT_EQ(cf.DelCurRecord(srv), 0);
    f = RawFile::load(path);
    EXPECT_TRUE(zeros(f, f.block(3) + 828, f.block(3) + 842)) << "a batch shorter than 1020 bytes, its length too";
    EXPECT_FALSE(zeros(f, f.block(3) + 842, f.block(3) + 846)) << "the next batch stays";
    ASSERT_EQ(cf.DelCurRecord(srv), 0);
    f = RawFile::load(path);
    EXPECT_EQ(f.idleChain(), (std::vector<int32_t>{3, 2, 1}));
    for (int32_t b : {1, 2, 3})
        EXPECT_TRUE(zeros(f, f.block(b) + 4, f.block(b + 1))) << "block " << b << ", freed";
    EXPECT_TRUE(marked(f)) << "the base information and the record say so";
}

// The rest of a partly delivered batch replaces it in new blocks: the
// blocks it leaves read as zeros, the new head block before its read offset
// too.
TEST_F(CacheQueue, AReplacedBatchLeavesZeros)
{
    Save(0, 3000);
    Save(1, 100);
    cf.SetPreemptWhenFull(false);
    const std::vector<char> rest = batch(0, 1000);
    ASSERT_EQ(cf.ReplaceCurRecord(srv, rest.data(), int32(rest.size())), 0);
    const RawFile f = RawFile::load(path);
    ASSERT_EQ(f.idleChain(), (std::vector<int32_t>{1}));
    const int64_t head = f.block(f.records[0].head);
    EXPECT_TRUE(std::all_of(f.bytes.begin() + f.block(1) + 4, f.bytes.begin() + f.block(2), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(f.bytes.begin() + head + 4, f.bytes.begin() + head + f.records[0].read,
                            [](uint8_t b) { return b == 0; }));
    std::vector<std::vector<char>> got = drain(cf, srv);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], rest);
    EXPECT_EQ(got[1], batch(1, 100));
}

int32 g_failWith = 0;  // the code every write of the cache file fails with (0: none)
int32 FailingWrite() { return g_failWith; }

// A record that cannot be saved gives the write's own code (a full disk is
// not out of memory), and the batch it would have delivered stays.
TEST_F(CacheQueue, ARecordSaveThatFailsGivesTheWritesCode)
{
    Save(0, 100);
    CCacheFile fresh;  // no server yet: its first one gets a record
    std::list<SrvInfo*> none;
    ASSERT_EQ(fresh.Init("v", (dir / "fresh.buf").c_str(), 1, &none), 0);
    for (int32 code : {ENOSPC, EIO, 110207}) {
        SCOPED_TRACE(code);
        g_failWith = code;
        g_pfnCacheFileWriteError = FailingWrite;
        SrvHandle added = nullptr;
        EXPECT_EQ(fresh.SaveSrvInfo(kLocalIp, 5000, &added), code);
        EXPECT_EQ(cf.DelCurRecord(srv), code);
        g_pfnCacheFileWriteError = nullptr;
        EXPECT_TRUE(cf.HasRecord(srv));
    }
    EXPECT_EQ(seqs(), (std::vector<int32>{0}));
}

int g_writes = 0;     // writes of the cache file since the count began
int g_failWrite = 0;  // the one that fails with ENOSPC, from 1 (0: none)
bool g_failOn = false;  // every write after it fails too (a full disk)
int32 CountedWrite() { return ++g_writes == g_failWrite || (g_failOn && g_failWrite > 0 && g_writes > g_failWrite) ? ENOSPC : 0; }

// A park whose record save fails leaves nothing past the write offset: the
// caller still holds the batch and parks it again (the service keeps it
// until the file takes it), and a start delivers what it finds there on
// doubt, so bytes left behind would bring it twice. In the tail block, and
// running on into a block taken for it; where the writes that would undo it
// fail too, it is undone before the park again.
TEST(CacheParkFails, ABatchWhoseRecordSaveFailedArrivesOnce)
{
    struct Case {
        const char* what;
        int first;      // records of the batch parked before: where the next begins
        bool failOn;    // every write after the record's save fails too
        bool drained = false;  // that batch delivered: the park takes a block of its own
    } cases[] = {{"in the tail block", 100, false},
                 {"into a block taken for it", 181, false},
                 {"in the tail block, the writes after it failing", 100, true},
                 {"into a block taken for it, the writes after it failing", 181, true},
                 {"in a block of its own, the writes after it failing", 100, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_failOn = false;
        std::vector<char> before = record_batch(0, c.first), again = record_batch(1, 30);
        // The writes a park makes, counted on a twin: the record's save is
        // the last of them.
        {
            OpenCache twin;
            ASSERT_EQ(twin.open(1), 0);
            ASSERT_EQ(twin.cf.SaveRecord(twin.srv, before.data(), int32(before.size())), 0);
            g_writes = 0;
            g_failWrite = 0;
            g_pfnCacheFileWriteError = CountedWrite;
            EXPECT_EQ(twin.cf.SaveRecord(twin.srv, again.data(), int32(again.size())), 0);
            g_pfnCacheFileWriteError = nullptr;
        }
        OpenCache oc;
        ASSERT_EQ(oc.open(1), 0);
        ASSERT_EQ(oc.cf.SaveRecord(oc.srv, before.data(), int32(before.size())), 0);
        const RawRecord saved = RawFile::load(oc.path).records.at(0);
        if (c.drained) {
            ASSERT_EQ(oc.cf.DelCurRecord(oc.srv), 0);
            ASSERT_FALSE(oc.cf.HasRecord(oc.srv));
        }
        g_failWrite = g_writes;
        g_writes = 0;
        g_failOn = c.failOn;
        g_pfnCacheFileWriteError = CountedWrite;
        EXPECT_EQ(oc.cf.SaveRecord(oc.srv, again.data(), int32(again.size())), ENOSPC);
        g_pfnCacheFileWriteError = nullptr;
        if (c.failOn) {
            // Parked again once the disk takes writes and delivered, then a
            // start: nothing comes again.
            ASSERT_EQ(oc.cf.SaveRecord(oc.srv, again.data(), int32(again.size())), 0);
            std::vector<int32_t> got = drain_salvaging(oc.cf, oc.srv);
            oc.cf.Release();
            CCacheFile cf;
            std::list<SrvInfo*> found;
            ASSERT_EQ(cf.Init("v", oc.path.c_str(), 1, &found), 0);
            for (SrvInfo* s : found) {
                const std::vector<int32_t> more = drain_salvaging(cf, s);
                got.insert(got.end(), more.begin(), more.end());
            }
            const std::vector<int32_t> want = c.drained ? std::vector<int32_t>{1} : std::vector<int32_t>{0, 1};
            EXPECT_EQ(got, want);
            continue;
        }
        const RawFile f = RawFile::load(oc.path);
        const RawRecord& now = f.records.at(0);
        ASSERT_TRUE(now.tail == saved.tail && now.write == saved.write && now.used == saved.used)
            << "the record's save was the write that failed";
        const int64_t from = f.block(saved.tail) + saved.write;
        const int64_t to = std::min<int64_t>(f.block(saved.tail + 1), int64_t(f.bytes.size()));
        EXPECT_TRUE(std::all_of(f.bytes.begin() + from, f.bytes.begin() + to, [](uint8_t b) { return b == 0; }))
            << "past the write offset";
        for (int32_t b : f.idleChain())
            EXPECT_TRUE(std::all_of(f.bytes.begin() + f.block(b) + 4,
                                    f.bytes.begin() + std::min<int64_t>(f.block(b + 1), int64_t(f.bytes.size())),
                                    [](uint8_t x) { return x == 0; }))
                << "idle block " << b;
        oc.cf.Release();

        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", oc.path.c_str(), 1, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(cf.SaveRecord(found.front(), again.data(), int32(again.size())), 0);  // parked again
        EXPECT_EQ(drain_salvaging(cf, found.front()), (std::vector<int32_t>{0, 1}));
    }
}

// A link changed on the disk while the service runs: the chain it keeps is
// read, and the link is written again, so the next start finds the file
// sound (no repair, no copy aside).
TEST_F(CacheQueue, ALinkChangedBehindTheServiceIsWrittenAgain)
{
    Save(0, 6000);  // blocks 1 and 2
    Save(1, 100);
    const int64_t link1 = 128 + 4096;
    std::vector<uint8_t> bad(4);
    set32(bad, 0, 999999);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bad.data(), 4, link1), 4);
    close(fd);

    std::vector<char> buf(8000);
    int32 len = int32(buf.size());
    ASSERT_EQ(cf.ReadCurRecord(srv, buf.data(), &len), 0);
    EXPECT_EQ(batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)), 0);
    EXPECT_EQ(le32(read_file(path), size_t(link1)), 2);
    cf.Release();
    servers.clear();
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &servers), 0);
    ASSERT_EQ(servers.size(), 1u);
    srv = servers.front();
    EXPECT_EQ(seqs(), (std::vector<int32>{0, 1}));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
}

TEST_F(CacheQueue, QueueSurvivesReopen)
{
    Save(0, 3000);
    Save(1, 6000);
    ASSERT_EQ(cf.SetUserPassWord(srv, "op", "secret"), 0);
    ASSERT_EQ(cf.DelCurRecord(srv), 0);
    Save(2, 10);
    cf.Release();

    CCacheFile again;
    std::list<SrvInfo*> found;
    ASSERT_EQ(again.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    SrvInfo* s = found.front();
    EXPECT_EQ(s->nIP, kLocalIp);
    EXPECT_EQ(s->nPort, 5000);
    EXPECT_STREQ(s->szUser, "op");
    EXPECT_STREQ(s->szPassWord, "secret");
    auto got = drain(again, s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(batch_seq(got[0]), 1);
    EXPECT_EQ(batch_seq(got[1]), 2);
}

// The oldest batch replaced by a shorter one (what is left of it to deliver):
// it stays first, the batches after it are untouched, every block stays in
// exactly one chain, and a reopened file reads the same. The old batch alone,
// followed in its block, spanning blocks, ending exactly at a block's end.
TEST(CacheReplaceHead, ShorterBatchTakesTheOldOnesPlace)
{
    struct Case {
        const char* name;
        std::vector<int32> lens;  // the batches saved, the first one replaced
        int32 newLen;
    };
    const std::vector<Case> cases = {
        {"alone", {3000}, 100},
        {"followed in its block", {1000, 500, 300}, 200},
        {"spanning blocks", {9000, 700, 5000}, 3000},
        {"ending at a block's end", {4088, 50, 6000}, 10},
        {"same length", {2000, 100}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenCache oc;
        ASSERT_EQ(oc.open(1), 0);
        oc.cf.SetPreemptWhenFull(false);
        for (size_t i = 0; i < c.lens.size(); ++i)
            ASSERT_EQ(oc.save(int32(i), c.lens[i]), 0);
        auto fresh = batch(99, c.newLen);
        ASSERT_EQ(oc.cf.ReplaceCurRecord(oc.srv, fresh.data(), c.newLen), 0);
        EXPECT_EQ(RawFile::load(oc.path).partition(), "");
        oc.cf.Release();

        CCacheFile again;
        std::list<SrvInfo*> servers;
        ASSERT_EQ(again.Init("v", oc.path.c_str(), 1, &servers), 0);
        SrvHandle s = nullptr;
        ASSERT_EQ(again.SaveSrvInfo(kLocalIp, 5000, &s), 0);
        const auto got = drain(again, s);
        ASSERT_EQ(got.size(), c.lens.size());
        EXPECT_EQ(got[0], fresh);
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i].size(), size_t(c.lens[i])) << i;
            EXPECT_EQ(batch_seq(got[i]), int32(i));
        }
        EXPECT_EQ(RawFile::load(oc.path).partition(), "");
    }
}

// Longer than the batch it would replace, or with preemption on: refused,
// the file unchanged.
TEST(CacheReplaceHead, RefusedWhenLongerOrWhilePreempting)
{
    OpenCache oc;
    ASSERT_EQ(oc.open(1), 0);
    ASSERT_EQ(oc.save(0, 500), 0);
    auto longer = batch(9, 501);
    EXPECT_EQ(oc.cf.ReplaceCurRecord(oc.srv, longer.data(), 501), QDB_ERR_BAD_ARGUMENT);  // preemption on
    oc.cf.SetPreemptWhenFull(false);
    EXPECT_EQ(oc.cf.ReplaceCurRecord(oc.srv, longer.data(), 501), QDB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(oc.seqs(), std::vector<int32>{0});
}

}  // namespace
