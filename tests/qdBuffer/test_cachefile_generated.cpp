// Damage generated at random, with fixed seeds, and the one rule every repair
// of the cache file keeps (damage_generator.h): every record not yet
// delivered arrives, but those of a batch whose own bytes were damaged (lost
// only with a copy aside) and those of a park a kill cut short; nothing
// arrives twice or comes again but the cut operation's batch and what the
// repair reports it delivered on doubt; each record delivers one server's
// batches, in the order parked; the file goes on taking batches.
//
// The fixed set below runs with every build (about 30 s of CPU in all).
//   QD_DAMAGE_SEED=n       that seed alone (its failure says what broke)
//   QD_DAMAGE_SEEDS=a-b    seeds a..b (or 1..n for "n") in the first range,
//                          one line "FAILED seed n: ..." per failure and a
//                          closing "ran N scenarios, F failed"
//   QD_DAMAGE_FUZZ=1       the fuzz target's smaller scenarios
//   QD_DAMAGE_CLASSIC=1    the seeds' scenarios without the later draws (as
//                          SeedsThatOnceBrokeTheRule runs them)
// The long run (100,000 scenarios over every core, a few CPU hours):
//   scripts/damage-generator 100000
// ctest-label: process
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include <malloc.h>

// This program links the earlier build (the one before zeroing): the draws
// that run it on the file are on.
#define DMGEN_EARLIER_BUILD 1
#include "qdBuffer/damage_generator.h"

namespace {

// Scratch space in memory where there is some: the scenarios sync often.
std::string scratch_root()
{
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
}

std::string run_one(const dmgen::Scenario& sc)
{
    // The images of the file (up to 64 MiB) are copied often: kept in the
    // heap, their pages are reused instead of mapped and faulted in anew.
    static const bool heap = (mallopt(M_MMAP_THRESHOLD, 256 << 20), mallopt(M_TRIM_THRESHOLD, 512 << 20), true);
    (void)heap;
    std::string tmpl = scratch_root() + "/qdgen-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return "mkdtemp failed";
    std::string out;
    {
        dmgen::Run run(sc, tmpl);
        out = run.Go();
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return out;
}

class CacheFileGenerated : public ::testing::TestWithParam<std::pair<uint64_t, uint64_t>> {};

TEST_P(CacheFileGenerated, EveryPendingBatchArrivesOnce)
{
    uint64_t first = GetParam().first, last = GetParam().second;
    bool listAll = false;
    if (const char* one = getenv("QD_DAMAGE_SEED")) {
        if (first != 1)
            GTEST_SKIP();
        first = last = std::strtoull(one, nullptr, 10);
    } else if (const char* range = getenv("QD_DAMAGE_SEEDS")) {
        if (first != 1)
            GTEST_SKIP();
        const std::string text = range;
        const size_t dash = text.find('-');
        first = dash == std::string::npos ? 1 : std::strtoull(text.c_str(), nullptr, 10);
        last = std::strtoull(text.c_str() + (dash == std::string::npos ? 0 : dash + 1), nullptr, 10);
        listAll = true;
    }
    int failures = 0;
    for (uint64_t seed = first; seed <= last; ++seed) {
        const std::string why = run_one(getenv("QD_DAMAGE_FUZZ")      ? dmgen::fuzz_scenario(seed)
                                        : getenv("QD_DAMAGE_CLASSIC") ? dmgen::classic_scenario(seed)
                                                                      : dmgen::random_scenario(seed));
        if (why.empty())
            continue;
        ++failures;
        if (listAll) {
            // Flushed at once: the scenarios fork.
            printf("FAILED %s\n", why.c_str());
            fflush(stdout);
        }
        else if (failures <= 15)
            ADD_FAILURE() << why;
    }
    if (listAll)
        printf("ran %llu scenarios, %d failed\n", static_cast<unsigned long long>(last - first + 1), failures);
    fflush(stdout);
    EXPECT_EQ(failures, 0) << "of " << (last - first + 1) << " seeds";
}

// Ranges run side by side.
INSTANTIATE_TEST_SUITE_P(Seeds, CacheFileGenerated,
                         ::testing::Values(std::make_pair(1, 30), std::make_pair(31, 60), std::make_pair(61, 90),
                                           std::make_pair(91, 120), std::make_pair(121, 150)),
                         [](const ::testing::TestParamInfo<std::pair<uint64_t, uint64_t>>& info) {
                             return std::to_string(info.param.first) + "to" + std::to_string(info.param.second);
                         });

// Seeds beyond the fixed set that each once broke the rule, run as the
// scenarios they drew then (classic_scenario: without the draws added since),
// each showing another repair at work: a length that swallowed the batches after it (250),
// a replace's copy under another record (313), a head kept with zeros before
// it (518), a head moved on a block (622), a block skipped by a link (785), a
// delete's rest at the read offset (784, 2778), an emptied server's last batch
// (1853), a drain's left blocks without a record (2029), a first batch with
// its length zeroed (10766), a block one link reaches (11225), the blocks a
// replace cut short left beside a chain whose record is damaged (855), a
// zeroed record beside a broken one (5440), a block skipped by a link to the
// recorded tail (3667), a tail block holding only the last bytes of a batch,
// zeros (2291), a damaged length read as a batch running past the chain's end
// (6479), a file of three blocks whose first sector and one link are lost
// (4249), a replace's copy whose first bytes a torn write zeroed (2765), an
// emptied record damaged beside a zeroed one (15208) and beside one whose head
// is damaged (17835), both offsets inside the one batch of a large block
// (17619), a head damaged into another's chain (10743) and a tail (9612), a
// record left out by a count of 0 (21267), a tail damaged into a block of a
// lost record's chain (15521), a replace cut short whose both versions arrive
// and a drain's kill that then cuts short the deletion of one of them (25511,
// 27523), a head block whose first length and link are damaged (2117, 2638), a
// write offset lowered into the last batch whose length is damaged too (22465)
// and whose records are (28626), a replace cut short in blocks the idle chain
// still held, delivered from there once a record is lost (7246), a length
// damaged but still past its block's end, where a link is damaged too (26129),
// a link damaged into the head block, and beside the rebuilt chain a block a
// killed park of another server left (24599), such a block beside a chain
// rebuilt from its head to its tail (8201, 10457, 8709), the block a partial
// delivery cut short left where another record's damaged head would start its
// chain (23017, 23791), a head block whose first batch's length is damaged
// beside another record while a link loops back into it (40961), a link into
// the rest of a damaged batch, where a shorter piece lined up by chance
// (41004), a head block zeroed with its link where the nearest piece is the
// recorded tail's (4873), a damaged tail naming the empty head block (33672),
// an append torn in its last record's type taken in past the write offset
// (7548) and kept as the last batch of a rebuilt chain (26830, 25961, 21637),
// a record whose block count alone is damaged beside one that names no block
// (36483, 5737, 11063), an emptied record with its count damaged beside the
// blocks a killed park left (38756), a head damaged into the head another
// record names (31023), the block a partial delivery cut short left where the
// chain's own copy of a batch is damaged (37683), a head damaged into the tail
// block, which begins with the rest of a damaged batch begun in the block
// leading there (4208), a drain's zeros in the head blocks where a torn link
// parts them from the tail's, which begin with the rest of a batch (39927), a
// read offset moved one byte into the length of its batch, whose first byte is
// zero (37743), a killed park's block beside a chain rebuilt from its recorded
// head whose read offset is damaged (12711) and from its read offset whose
// head is damaged (25660), a replace's copy beside a chain whose old batch is
// damaged (20435), a park whose write a kill tore in its last value, taken in
// where the write offset or the idle chain is damaged too (26509, 20291), a
// park a kill tore in the batch running past the tail block, where the
// recorded tail is damaged: a batch parked after the reopening must not be
// read as its rest (42207), a write offset lowered into the zeros that end a
// damaged last batch, where an append must not overwrite them before the
// salvage copies the batch aside (49674), a head damaged into another server's
// block beside a count of one and a tail whose data ends at the write offset
// (43521, 43845), the copy a partial delivery cut short left beside chains
// rebuilt for records lost with the first sector (14231, 18474, 44395), a link
// damaged into a block of another record's chain, where the batch crossing
// into it lines up only in the blocks nothing links to any more (26670), a
// partial delivery's replace cut short in its copy's first batch beside a
// zeroed record (41160, 31130), a link damaged out of the replaced batch into
// a block another link leads to (11296), a replace's copy beside a chain whose
// copy of a later batch of that block is damaged (36406), a rebuilt chain
// whose one batch is set aside, grown by the pieces left (26458), a record
// count of 0 where an idle link runs into the chain of the record past it
// (61453), the copy a partial delivery cut short left of a head block whose
// first batch is sound and a later one damaged (98610, 44567), the copy a
// partial delivery cut short left beside chains rebuilt for records lost with
// the first sector: the old version of the batch the copy heads a chain with
// (92484), a copy linked into its chain whose later batch is damaged there
// (88851), a killed park's blocks beside a record that reads as emptied but
// for its tail and write offset (56321), a link damaged into a free block
// another free block links to, where the idle chain is damaged too: the batch
// crossing into the free block's zeros goes on in the block holding data that
// nothing links to (85054), a block holding nothing that links where the
// chain's next block does, beside a batch whose last bytes are zeros (56262),
// a partial delivery's copy, delivered first, whose link into the rebuilt head
// a start killed after it wrote that link (92191), the copy a partial delivery
// cut short left beside a chain whose damaged batch is its last (75298), a
// link damaged back into its chain, entered there, beside a batch damaged
// where it crosses into a block of that loop (73058), a link damaged out of
// range beside blocks a drain's kill left zeroed (60411), a link closing a
// loop of two blocks, the head among them, where the record is zeroed (62694),
// a head damaged into another record's chain, whose links run into that
// record's tail (70741, 65955), a recorded tail's piece and another both
// holding a batch at the read offset (85085), an emptied record whose head or
// tail is damaged into no block beside the blocks a kill left (52239, 61364,
// 99952), the copy a partial delivery cut short left of a batch whose value a
// flipped bit damaged in the chain's version, beside records lost with the
// first sector, where that chain is rebuilt (74544) or sound (77854), a killed
// park's rest in blocks past its tail, one of them the block a damaged link of
// another chain leads to (58219), a link damaged into the recorded tail's
// block from a head block a drain's kill left zeroed (65069), the copy a
// partial delivery cut short left beside a chain whose damaged batch has its
// length damaged too (89782), the copy a partial delivery cut short left
// beside a chain whose first batch is sound and whose damaged batch runs past
// the copied block (72313), the block a partial delivery's freeing left,
// linked from a zeroed one where the chain's link goes, where the batch
// crossing the block's end ends in zeros (56336), the copy a partial delivery
// cut short left beside a chain whose damaged batch passes the check, where a
// damaged count adds an empty record that must not take it (85187), a record
// zeroed past a damaged count beside an intact record, its batches in blocks
// no chain reaches (76791, 82699), the copy a partial delivery cut short left,
// linked where its chain's head block links and beginning with zeros, where
// the batch crossing the head block's end runs into those zeros (75613), a
// link damaged into a block another links to inside a batch whose length is
// damaged, its records running on past the link's block (92783), a head
// damaged into a free block beside the blocks a partial delivery's kill left
// (95651), the original a partial delivery cut short left beside the chain
// now headed by its copy, whose damaged last batch ends in zeros (10472), a
// damaged last batch whose length lands on the write offset, its last bytes
// zeros, beside the block a killed park of a server with no record yet left
// (12294), and the copy a partial delivery cut short left beside a chain
// rebuilt for records lost with the first sector, whose last batch, its
// length damaged, ends in zeros (25629), and the copy a partial delivery cut
// short left of a batch damaged in its first record, beside a zeroed record
// past the count that must not take it (28697, 29259), and the park a kill
// tore whose rest block's link is damaged, beside a block of another server
// that begins with a batch and in which by chance the torn batch reads as
// sound, records lost with the first sector (54223), a killed park's tail
// link damaged into the block its chain's link leads to, where the batch
// before the join is damaged (74294), the copy a partial delivery cut short
// left of a batch damaged in its only record, whose next batch runs on past
// the copy into the chain's block, beside a zeroed record past the count that
// must not take it (73113), and the copy a partial delivery cut short left
// whose last batch, damaged in the chain, follows batches the chain shares,
// beside a zeroed record past the count that must not take it (87550), and a
// damaged last batch whose length lands on the write offset, beside loose
// blocks a drain's kill left of another server's batches, which hold none of
// its records (4188), and a killed park whose tail links, along a damaged idle
// link, into a block another record's chain holds (6930), and a batch whose
// length is damaged after the delivered zeros of a file whose first sector
// is lost, the next one's head in the last bytes of the block its count ends
// it in (5929904).
constexpr uint64_t kOnceBroke[] = {
    250, 313, 518, 622, 784, 785, 855, 1853, 2029, 2778, 10766, 11225, 5440, 3667, 2291, 6479, 4249, 2765, 15208,
    17835, 17619, 10743, 9612, 21267, 15521, 25511, 27523, 2117, 2638, 22465, 28626, 7246, 26129, 24599, 8201,
    10457, 8709, 23017, 23791, 40961, 41004, 4873, 33672, 7548, 26830, 25961, 21637, 36483, 5737, 11063, 38756,
    31023, 37683, 4208, 39927, 37743, 12711, 25660, 20435, 26509, 20291, 42207, 49674, 43521, 43845, 14231, 18474,
    44395, 26670, 41160, 31130, 11296, 36406, 26458, 61453, 98610, 44567, 92484, 88851, 56321, 85054, 56262, 92191,
    75298, 73058, 60411, 62694, 70741, 65955, 85085, 52239, 61364, 99952, 74544, 77854, 58219, 65069, 89782, 72313,
    56336, 85187, 76791, 82699, 75613, 92783, 95651, 10472, 12294, 25629, 28697, 29259,
    54223, 74294, 73113, 87550, 4188, 6930, 5929904};

static_assert(std::size(kOnceBroke) <= 120, "every seed in a slice below");

class CacheFileGeneratedOnce : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(CacheFileGeneratedOnce, SeedsThatOnceBrokeTheRule)
{
    for (size_t i = GetParam().first; i < GetParam().second && i < std::size(kOnceBroke); ++i) {
        const std::string why = run_one(dmgen::classic_scenario(kOnceBroke[i]));
        EXPECT_TRUE(why.empty()) << why;
    }
}

// Seeds of the scenarios with the later draws that once broke the rule: a
// link of each of two chains damaged, one to name a block of the other
// chain, along whose links its batch then lands by its length by chance,
// while the batch of the block whose link truly names that block seems not
// to (another damaged link names it) (7076089).
TEST(CacheFileGeneratedOnce, LaterSeedsThatOnceBrokeTheRule)
{
    for (const uint64_t seed : {7076089u}) {
        const std::string why = run_one(dmgen::random_scenario(seed));
        EXPECT_TRUE(why.empty()) << why;
    }
}

// Slices of the list run side by side (each within a test's time, sanitized
// too).
INSTANTIATE_TEST_SUITE_P(Slices, CacheFileGeneratedOnce,
                         ::testing::Values(std::make_pair(0, 12), std::make_pair(12, 24), std::make_pair(24, 36),
                                           std::make_pair(36, 48), std::make_pair(48, 60), std::make_pair(60, 72),
                                           std::make_pair(72, 84), std::make_pair(84, 96), std::make_pair(96, 108),
                                           std::make_pair(108, 120)),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& info) {
                             return std::to_string(info.param.first) + "to" + std::to_string(info.param.second);
                         });

}  // namespace
