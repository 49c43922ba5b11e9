// A file goes between the build before delivered bytes were zeroed (an
// earlier build) and this one, both ways: what one build parked and did not
// deliver, the other delivers, each batch once and in order. Also shows that
// the earlier build the other tests and the benchmarks play links and runs
// beside the current one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "cachefile_fixture.h"
#include "qdBuffer/earlier/earlier_build.h"

namespace {

using cftest::record_batch;
using cftest::record_batch_seq;

constexpr size_t kRecord = 128 + 12;  // the first server record, in block 0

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

// The spans the repair reports it delivered on doubt.
std::vector<std::pair<int64, int64>> g_doubt;
void note_doubt(char kind, int64 at, int64 len)
{
    if (kind == 'D')
        g_doubt.push_back({at, len});
}

// Starts this build on the file and delivers everything, a damaged batch
// salvaged: each batch's number, and whether the start (or an earlier one:
// `told`) said it delivers it on doubt.
std::vector<std::pair<int32, bool>> start_and_deliver(const std::string& path, int32 sizeMb,
                                                      const std::vector<std::pair<int64, int64>>& told = {})
{
    std::vector<std::pair<int32, bool>> got;
    CCacheFile cf;
    std::list<SrvInfo*> listed;
    g_doubt = told;
    g_pfnCacheFileRepairNote = note_doubt;
    const int32 rc = cf.Init("v", path.c_str(), sizeMb, &listed);
    g_pfnCacheFileRepairNote = nullptr;
    EXPECT_EQ(rc, 0);
    if (rc != 0)
        return got;
    const int64 bs = cftest::le32(cftest::read_file(path), 0);
    std::vector<char> buf(1 << 20);
    for (SrvInfo* s : listed)
        for (int guard = 0; cf.HasRecord(s) && guard < 1000; ++guard) {
            const int64 at = 128 + int64(s->nHeadNo) * bs + s->nReadOffset;
            int32 len = static_cast<int32>(buf.size());
            int32 count = 0;
            if (cf.ReadCurRecord(s, buf.data(), &len) != 0 || !CheckBatch(buf.data(), len, &count)) {
                EXPECT_EQ(cf.SalvageSrv(s), 0);
                continue;
            }
            const bool doubted = std::any_of(g_doubt.begin(), g_doubt.end(), [&](const auto& d) {
                return at >= d.first && at < d.first + d.second;
            });
            got.push_back({record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)), doubted});
            EXPECT_EQ(cf.DelCurRecord(s), 0);
        }
    cf.Release();
    return got;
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
        std::vector<int32> got;
        for (const auto& [n, doubted] : start_and_deliver(path, seq.sizeMb)) {
            if (std::find(delivered.begin(), delivered.end(), n) != delivered.end())
                EXPECT_TRUE(doubted) << "batch " << n << " delivered again with no doubt told";
            else
                got.push_back(n);
        }
        EXPECT_EQ(got, pending);
    }
    EXPECT_GT(stopped, 3);
}

// A record of an earlier build's file emptied (0, -1, -1, its offsets
// kept): the blocks hold what it delivered besides what it did not, and
// past the end of a batch in a block used again, what the block held
// before. Every batch it left pending is delivered still, and one it
// delivered comes again only on doubt. So too where this build started on
// the file first and stopped before it zeroed the blocks the earlier build
// freed (the record saved as this build's, the file's mark not yet
// written), the idle head lost too: no record names those blocks, and what
// of them the record's rebuilt chain takes comes on doubt, as it would under
// a record of its own.
TEST(CacheFileEarlierBuild, AnEmptiedRecordLosesNoBatchItLeftPending)
{
    int repeated = 0;
    for (const bool started : {false, true})
        for (const Sequence& seq : kSequences) {
            SCOPED_TRACE(std::string(seq.name) + (started ? ", this build started on it first" : ""));
            TmpDir dir;
            const std::string path = dir / "buffer.buf";
            const std::vector<int32> pending = write<earlier_build::CCacheFile, earlier_build::SrvInfo>(path, seq);
            if (started) {
                CCacheFile cf;
                std::list<SrvInfo*> listed;
                ASSERT_EQ(cf.Init("v", path.c_str(), seq.sizeMb, &listed), 0);
            }
            std::vector<uint8_t> image = cftest::read_file(path);
            if (started) {
                ASSERT_EQ(cftest::le32(image, 124), 0) << "nothing zeroed yet: no mark";
                ASSERT_NE(cftest::le32(image, kRecord + 13), 0) << "the record saved by this build";
                cftest::set32(image, 8, -1);
            }
            cftest::set32(image, kRecord + 19, 0);
            cftest::set32(image, kRecord + 23, -1);
            cftest::set32(image, kRecord + 27, -1);
            cftest::write_file(path, image);
            std::map<int32, int> got;
            for (const auto& [n, doubted] : start_and_deliver(path, seq.sizeMb)) {
                if (std::find(pending.begin(), pending.end(), n) != pending.end()) {
                    ++got[n];
                    continue;
                }
                repeated += started ? 1 : 0;
                EXPECT_TRUE(doubted) << "batch " << n << " delivered again with no doubt told";
            }
            for (int32 n : pending)
                EXPECT_GE(got[n], 1) << "batch " << n << " lost";
        }
    EXPECT_GT(repeated, 0) << "no delivered batch came again where this build started first: the case is not shown";
}

// An earlier build's file: 10 batches of 666 bytes parked across two blocks
// and delivered, then one of 3,306 bytes and one of 2,118 (11 and 12),
// which crosses into the first block again and ends where its third old
// batch begins: old batches run on soundly from the write offset. (Drained:
// 11 and 12 delivered too.)
void old_batches_past_the_write_offset(const std::string& path, bool drained = false)
{
    std::vector<int> ops(10, 30);
    ops.insert(ops.end(), {-10, 150, 96});
    if (drained)
        ops.push_back(-2);
    write<earlier_build::CCacheFile, earlier_build::SrvInfo>(path, {"", 39, ops});
    if (drained)
        return;
    const std::vector<uint8_t> image = cftest::read_file(path);
    ASSERT_EQ(cftest::le32(image, kRecord + 27), 1) << "the tail is the first block again";
    ASSERT_EQ(cftest::le32(image, kRecord + 35), 4 + 2 * 666) << "its write offset at its third old batch";
}

// Its head damaged, the chain is rebuilt from the blocks and ends where the
// record says: no old batch past it comes again.
TEST(CacheFileEarlierBuild, ARebuiltChainEndsWhereItsRecordSaysNotInOldBatchesPast)
{
    TmpDir dir;
    const std::string path = dir / "buffer.buf";
    old_batches_past_the_write_offset(path);
    std::vector<uint8_t> image = cftest::read_file(path);
    cftest::set32(image, kRecord + 23, 999999);
    cftest::write_file(path, image);
    std::vector<int32> got;
    for (const auto& batch : start_and_deliver(path, 39))
        got.push_back(batch.first);
    for (int32 n : {11, 12})
        EXPECT_EQ(std::count(got.begin(), got.end(), n), 1) << "batch " << n;
    for (int32 n = 1; n <= 7; ++n)
        EXPECT_EQ(std::count(got.begin(), got.end(), n), 0) << "old batch " << n << " past the write offset";
}

// An earlier build's file of three batches, its write offset lowered to
// the end of the second and its head damaged: past the write offset the
// data ends with a whole batch, zeros after, so it may be undelivered; the
// rebuilt chain takes it in.
TEST(CacheFileEarlierBuild, ARebuiltChainKeepsABatchPastALoweredWriteOffsetWhereTheDataEndsWhole)
{
    TmpDir dir;
    const std::string path = dir / "buffer.buf";
    write<earlier_build::CCacheFile, earlier_build::SrvInfo>(path, {"", 39, {30, 30, 30}});
    std::vector<uint8_t> image = cftest::read_file(path);
    cftest::set32(image, kRecord + 35, cftest::le32(image, kRecord + 35) - 666);
    cftest::set32(image, kRecord + 23, 999999);
    cftest::write_file(path, image);
    std::vector<int32> got;
    for (const auto& batch : start_and_deliver(path, 39))
        got.push_back(batch.first);
    EXPECT_EQ(std::count(got.begin(), got.end(), 3), 1);
}

long g_writes = 0, g_killAt = 0;
void count_write()
{
    if (++g_writes == g_killAt)
        raise(SIGKILL);  // the k-th write never happens
}

int g_notes = -1;
void note_to_pipe(char kind, int64 at, int64 len)
{
    const std::pair<int64, int64> d{at, len};
    if (kind == 'D' && ::write(g_notes, &d, sizeof d) != ssize_t(sizeof d))
        abort();
}

// The same file with its head damaged (and 11), or drained and its block
// size damaged (the base information is rebuilt, the mark unknown), the
// start-up repair killed at each of its writes, then started again: each
// intact batch pending comes once, and a batch already delivered comes
// again only where one of the two starts said it delivers it on doubt.
TEST(CacheFileEarlierBuild, ARepairKilledAtAnyWriteLeavesTheNextStartItsDoubt)
{
    struct Row {
        const char* what;
        bool drained;
        std::vector<std::pair<size_t, int32>> set;
        std::vector<int32> pending;
    };
    const size_t batch11 = 128 + 2 * 4096 + 4;  // at the start of block 2
    const Row rows[] = {
        {"head", false, {{kRecord + 23, 999999}}, {11, 12}},
        // (the chain rebuilt again at the next start: its first batch is damaged)
        {"head and the length of 11", false, {{kRecord + 23, 999999}, {batch11, 0x7FFFFFF0}}, {12}},
        {"block size, everything delivered", true, {{0, 20480}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TmpDir dir;
        const std::string path = dir / "buffer.buf";
        old_batches_past_the_write_offset(path, row.drained);
        std::vector<uint8_t> image = cftest::read_file(path);
        for (const auto& [at, value] : row.set)
            cftest::set32(image, at, value);
        auto fresh = [&] {
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                std::filesystem::remove(e.path());
            cftest::write_file(path, image);
        };
        auto repair = [&] {
            CCacheFile cf;
            std::list<SrvInfo*> listed;
            return cf.Init("v", path.c_str(), 39, &listed);
        };
        fresh();
        g_writes = g_killAt = 0;
        g_pfnCacheFileBeforeWrite = count_write;
        ASSERT_EQ(repair(), 0);
        g_pfnCacheFileBeforeWrite = nullptr;
        const long total = g_writes;
        ASSERT_GT(total, 0);
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(total));
            fresh();
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                g_notes = fds[1];
                g_pfnCacheFileRepairNote = note_to_pipe;
                g_writes = 0;
                g_killAt = k;
                g_pfnCacheFileBeforeWrite = count_write;
                repair();
                _exit(0);
            }
            close(fds[1]);
            // What the killed start said it delivers on doubt counts too.
            std::vector<std::pair<int64, int64>> told;
            for (std::pair<int64, int64> d; ::read(fds[0], &d, sizeof d) == ssize_t(sizeof d);)
                told.push_back(d);
            close(fds[0]);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            std::map<int32, int> got;
            for (const auto& [n, doubted] : start_and_deliver(path, 39, told)) {
                if (std::count(row.pending.begin(), row.pending.end(), n) != 0)
                    ++got[n];
                else
                    EXPECT_TRUE(doubted) << "batch " << n << " delivered again with no doubt told";
            }
            for (int32 n : row.pending)
                EXPECT_EQ(got[n], 1) << "batch " << n;
            if (::testing::Test::HasFailure())
                break;
        }
    }
}

}  // namespace
