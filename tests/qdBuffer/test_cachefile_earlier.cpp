// A file goes between the build before delivered bytes were zeroed (an
// earlier build) and this one, both ways: what one build parked and did not
// deliver, the other delivers, each batch once and in order. Also shows that
// the earlier build the other tests and the benchmarks play links and runs
// beside the current one.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "cachefile_fixture.h"
#include "qdBuffer/earlier/earlier_build.h"

namespace {

using cftest::record_batch;
using cftest::record_batch_seq;

struct Sequence {
    const char* name;
    int32 sizeMb;         // below 40: 4 KiB blocks, else 4 MiB
    std::vector<int> ops;  // n > 0: park a batch of n records; n < 0: deliver the -n oldest batches
};

// Plays the sequence on a cache file of the given build (either class) and
// releases it; the numbers of the batches parked and not delivered, in order.
template <class Cache, class Info>
std::vector<int32> write(const std::string& path, const Sequence& seq)
{
    Cache cf;
    std::list<Info*> listed;
    Info* s = nullptr;
    EXPECT_EQ(cf.Init("v", path.c_str(), seq.sizeMb, &listed), 0);
    EXPECT_EQ(cf.SaveSrvInfo(cftest::kLocalIp, 5000, &s), 0);
    std::vector<int32> pending;
    std::vector<char> buf(1 << 20);
    int32 next = 1;
    for (int n : seq.ops) {
        if (n > 0) {
            auto b = record_batch(next, n);
            EXPECT_EQ(cf.SaveRecord(s, b.data(), static_cast<int32>(b.size())), 0);
            pending.push_back(next++);
            continue;
        }
        for (int k = 0; k < -n; ++k) {
            int32 len = static_cast<int32>(buf.size());
            EXPECT_EQ(cf.ReadCurRecord(s, buf.data(), &len), 0);
            EXPECT_EQ(record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)), pending.front());
            EXPECT_EQ(cf.DelCurRecord(s), 0);
            pending.erase(pending.begin());
        }
    }
    cf.Release();
    return pending;
}

// Opens the file with the given build and delivers everything: the numbers
// of the batches, in order (-1 for one that is not a batch parked).
template <class Cache, class Info>
std::vector<int32> deliver(const std::string& path, const Sequence& seq)
{
    Cache cf;
    std::list<Info*> listed;
    Info* s = nullptr;
    EXPECT_EQ(cf.Init("v", path.c_str(), seq.sizeMb, &listed), 0);
    EXPECT_EQ(cf.SaveSrvInfo(cftest::kLocalIp, 5000, &s), 0);
    std::vector<int32> got;
    std::vector<char> buf(1 << 20);
    for (int guard = 0; s != nullptr && cf.HasRecord(s) && guard < 1000; ++guard) {
        int32 len = static_cast<int32>(buf.size());
        if (cf.ReadCurRecord(s, buf.data(), &len) != 0) {
            ADD_FAILURE() << "read failed";
            break;
        }
        got.push_back(record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)));
        if (cf.DelCurRecord(s) != 0) {
            ADD_FAILURE() << "delete failed";
            break;
        }
    }
    cf.Release();
    return got;
}

// 60 batches of 2,206 bytes across 33 blocks, 31 delivered, 3 parked.
std::vector<int> long_chain()
{
    std::vector<int> ops(60, 100);
    ops.push_back(-31);
    ops.insert(ops.end(), {40, 700, 1});
    return ops;
}

// Sequences that leave a read offset inside a block, batches across several
// blocks, blocks freed and used again, a length split across a block's end,
// a batch ending exactly at one, and 4 MiB blocks. 22 bytes a record, 2 a
// batch's count, 4 its length.
const std::vector<Sequence> kSequences = {
    {"partial drain, 4 KiB blocks", 39, {100, 300, 7, 180, -2, 50, 400}},
    // 7 batches of 184 records in all end 2 bytes before the block's end, so
    // the next length is split; it and 3 more batches of 185 records in all
    // end the next block exactly.
    {"split length, exact end", 39, {30, 30, 30, 30, 30, 30, 4, 100, 30, 30, 25, 10, -1}},
    {"blocks freed and used again", 39, {400, 400, 400, -2, 190, 600, -1, 20, 900}},
    {"long chain, partly delivered", 39, long_chain()},
    {"4 MiB blocks", 40, {40000, 47000, 47000, 47000, -2, 47000, 20, -1, 9}},
    {"everything delivered, then parked again", 39, {300, 300, -2, 70, 260}},
    // The block used again from its start by a batch as long as the first:
    // the second, delivered, still lies whole right at the write offset.
    {"a delivered batch whole at the write offset", 39, {30, 40, -2, 30}},
};

TEST(CacheFileEarlierBuild, EachBuildDeliversWhatTheOtherParkedOnceInOrder)
{
    for (const Sequence& seq : kSequences) {
        {
            SCOPED_TRACE(std::string("earlier build writes, this build delivers: ") + seq.name);
            TmpDir dir;
            const std::string path = dir / "buffer.buf";
            const std::vector<int32> pending = write<earlier_build::CCacheFile, earlier_build::SrvInfo>(path, seq);
            EXPECT_EQ(cftest::le32(cftest::read_file(path), 124), 0) << "the earlier build writes no mark";
            EXPECT_EQ((deliver<CCacheFile, SrvInfo>(path, seq)), pending);
        }
        {
            SCOPED_TRACE(std::string("this build writes, earlier build delivers: ") + seq.name);
            TmpDir dir;
            const std::string path = dir / "buffer.buf";
            const std::vector<int32> pending = write<CCacheFile, SrvInfo>(path, seq);
            EXPECT_EQ((deliver<earlier_build::CCacheFile, earlier_build::SrvInfo>(path, seq)), pending);
        }
    }
}

// A record of an earlier build's file emptied (0, -1, -1, its offsets
// kept): the blocks hold what it delivered besides what it did not, and
// past the end of a batch in a block used again, what the block held
// before. Every batch it left pending is delivered still.
TEST(CacheFileEarlierBuild, AnEmptiedRecordLosesNoBatchItLeftPending)
{
    for (const Sequence& seq : kSequences) {
        SCOPED_TRACE(seq.name);
        TmpDir dir;
        const std::string path = dir / "buffer.buf";
        const std::vector<int32> pending = write<earlier_build::CCacheFile, earlier_build::SrvInfo>(path, seq);
        std::vector<uint8_t> image = cftest::read_file(path);
        const size_t rec = 128 + 12;  // the first record of block 0
        cftest::set32(image, rec + 19, 0);
        cftest::set32(image, rec + 23, -1);
        cftest::set32(image, rec + 27, -1);
        cftest::write_file(path, image);
        CCacheFile cf;
        std::list<SrvInfo*> listed;
        ASSERT_EQ(cf.Init("v", path.c_str(), seq.sizeMb, &listed), 0);
        std::vector<int32> got;
        for (SrvInfo* s : listed)
            for (int32 n : cftest::drain_salvaging(cf, s))
                got.push_back(n);
        for (int32 n : pending)
            EXPECT_TRUE(std::find(got.begin(), got.end(), n) != got.end()) << "batch " << n << " lost";
    }
}

// The spans the repair reports it delivered on doubt.
std::vector<std::pair<int64, int64>> g_doubt;
void note_doubt(char kind, int64 at, int64 len)
{
    if (kind == 'D')
        g_doubt.push_back({at, len});
}

// This build parks; an earlier build delivers until it frees a block and
// stops before it saves the base information (its records saved, the block
// on no chain, the mark still there). The block holds what the earlier build
// delivered: whatever of it comes again comes on doubt, and every batch
// still pending comes once, in order.
TEST(CacheFileEarlierBuild, ABlockAnEarlierBuildStoppedFreeingComesOnlyOnDoubt)
{
    int stopped = 0;
    for (const Sequence& seq : kSequences) {
        SCOPED_TRACE(seq.name);
        TmpDir dir;
        const std::string path = dir / "buffer.buf";
        std::vector<int32> pending = write<CCacheFile, SrvInfo>(path, seq);
        std::vector<int32> delivered;
        {
            earlier_build::CCacheFile cf;
            std::list<earlier_build::SrvInfo*> listed;
            earlier_build::SrvInfo* s = nullptr;
            ASSERT_EQ(cf.Init("v", path.c_str(), seq.sizeMb, &listed), 0);
            ASSERT_EQ(cf.SaveSrvInfo(cftest::kLocalIp, 5000, &s), 0);
            std::vector<uint8_t> before;
            bool freed = false;
            while (!freed && !pending.empty()) {
                before = cftest::read_file(path);
                ASSERT_EQ(cf.DelCurRecord(s), 0);
                delivered.push_back(pending.front());
                pending.erase(pending.begin());
                freed = cftest::le32(cftest::read_file(path), 8) != cftest::le32(before, 8);
            }
            cf.Release();
            if (!freed)
                continue;
            // The base information as it was before the block was freed.
            std::vector<uint8_t> now = cftest::read_file(path);
            std::copy(before.begin(), before.begin() + 128, now.begin());
            cftest::write_file(path, now);
            ASSERT_NE(cftest::le32(now, 124), 0) << "the mark stays";
        }
        ++stopped;
        CCacheFile cf;
        std::list<SrvInfo*> listed;
        g_doubt.clear();
        g_pfnCacheFileRepairNote = note_doubt;
        const int32 rc = cf.Init("v", path.c_str(), seq.sizeMb, &listed);
        g_pfnCacheFileRepairNote = nullptr;
        ASSERT_EQ(rc, 0);
        const int64 bs = cftest::le32(cftest::read_file(path), 0);
        std::vector<int32> got;
        std::vector<char> buf(1 << 20);
        for (SrvInfo* s : listed)
            for (int guard = 0; cf.HasRecord(s) && guard < 1000; ++guard) {
                const int64 at = 128 + int64(s->nHeadNo) * bs + s->nReadOffset;
                int32 len = static_cast<int32>(buf.size());
                ASSERT_EQ(cf.ReadCurRecord(s, buf.data(), &len), 0);
                const int32 n = record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len));
                const bool doubted = std::any_of(g_doubt.begin(), g_doubt.end(), [&](const auto& d) {
                    return at >= d.first && at < d.first + d.second;
                });
                if (std::find(delivered.begin(), delivered.end(), n) != delivered.end())
                    EXPECT_TRUE(doubted) << "batch " << n << " delivered again with no doubt told";
                else
                    got.push_back(n);
                ASSERT_EQ(cf.DelCurRecord(s), 0);
            }
        cf.Release();
        EXPECT_EQ(got, pending);
    }
    EXPECT_GT(stopped, 3);
}

}  // namespace
