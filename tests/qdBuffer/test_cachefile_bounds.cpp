// ctest-label: process
// The start of a damaged or crafted cache file stays bounded in memory: Init
// of a long chain whose head block's link is broken returns (0, or a code it
// logs) under an address-space limit, in a child process, and never lets
// std::bad_alloc out (nothing above Init catches it: the service would die
// at every start). The crafted files are those of the start-up benchmarks
// (crafted_files.h), which also time the others.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "cachefile_fixture.h"
#include "qdBuffer/crafted_files.h"

namespace {

// Under AddressSanitizer or ThreadSanitizer the shadow memory takes terabytes
// of address space: a limit on it means nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The crafted files are what they say: with their links intact, the cache
// file reads every batch of them, in order, so the damage the other tests and
// the benchmarks put in is all that is wrong with them.
TEST(CacheFileBounds, CraftedChainsReadAsTheyWereWritten)
{
    struct Row {
        int32_t blockSize, dataBlocks, records, sizeMb;
    };
    for (const Row& row : {Row{crafted::kSmallBlock, 12, 100, 39}, Row{crafted::kLargeBlock, 3, 47000, 1024}}) {
        SCOPED_TRACE(row.blockSize);
        TmpDir dir;
        const std::string path = dir / "buffer.buf";
        crafted::ChainFile f;
        f.blockSize = row.blockSize;
        f.dataBlocks = row.dataBlocks;
        f.records = row.records;
        ASSERT_TRUE(f.write(path));
        CCacheFile cf;
        std::list<SrvInfo*> servers;
        ASSERT_EQ(cf.Init("v", path.c_str(), row.sizeMb, &servers), 0);
        ASSERT_EQ(servers.size(), 1u);
        std::vector<int32> got;
        for (const auto& b : cftest::drain(cf, servers.front()))
            got.push_back(cftest::record_batch_seq(b));
        // Every batch the blocks hold: those of the tail whole, the last
        // ending within a batch of the tail's end.
        const int64_t perBatch = 4 + 2 + 22 * int64_t(row.records);
        const int64_t payload = int64_t(row.dataBlocks) * (row.blockSize - 4);
        ASSERT_GE(int64_t(got.size()), payload / perBatch - 1);
        ASSERT_LE(int64_t(got.size()), payload / perBatch);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], int32(i + 1)) << "batch " << i;
    }
}

TEST(CacheFileBounds, LongChainWithABrokenHeadLinkStartsUnderAMemoryLimit)
{
    TmpDir dir;
    const std::string path = dir / "buffer.buf";
    int32_t sizeMb = 0;
    ASSERT_TRUE(crafted::make("chain200", path, &sizeMb));
    // The address space the program holds now and 200 MB more: the chain's
    // blocks read a few at a time fit many times over; a buffer the size of
    // the chain, with the rest of what the start holds, does not. (A fixed
    // limit would depend on what the test program maps.)
    const int64_t now = crafted::status_kib("/proc/self/status", "VmSize");
    ASSERT_GT(now, 0);
    const int64_t limit = kSanitized ? 0 : (now << 10) + (200LL << 20);
    const crafted::Start r = crafted::start_in_child<CCacheFile, SrvInfo>(path, sizeMb, limit, 300);
    EXPECT_EQ(r.outcome, crafted::Start::kReturned)
        << crafted::outcome_name(r) << (r.outcome == crafted::Start::kDied ? " by signal " + std::to_string(r.signal) : "")
        << " after " << r.seconds << " s, peak resident set +" << r.peakAddedKiB / 1024 << " MiB";
}

}  // namespace
