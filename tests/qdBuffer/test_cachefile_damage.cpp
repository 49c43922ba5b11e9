// A cache file damaged while the service was stopped gives up only what is
// damaged: each row parks the same batches, damages the file, reopens it and
// lets a data handler drain it; exactly the intact records must arrive, and
// new records must still flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "handler_fixture.h"
#include "qdBuffer/cachefile_fixture.h"

using qdhtest::Batch;
using qdhtest::Expected;
using qdhtest::HandlerBench;
using qdhtest::Saved;
using qdhtest::ScriptLink;
using qdhtest::Series;
using qdhtest::WaitFor;

namespace {

constexpr int kBatches = 17;
constexpr int kPerBatch = 100;  // 2,202 bytes a batch: about ten 4 KiB blocks in all
constexpr int64_t kBs = 4096;
constexpr int kDrained = 10;  // "drained once": batches delivered before the file was parked again
constexpr int kParkedAgain = 5;
constexpr int kLongBatch = 1045;  // 22,992 bytes a batch: each across six or seven blocks
// 2,976 bytes a batch with its length: 11 of them fill 8 blocks to the byte,
// so the write offset lies on a batch boundary in earlier blocks too.
constexpr int kAlignedBatch = 135;

// A batch in the file: its number and the file offsets of its length and of
// the byte after it.
struct Parked {
    int id;
    int64_t begin, end;
};

int64_t at(int32 block, int32 offset) { return 128 + block * kBs + offset; }

// The bytes of the file, damaged by a row.
struct Image {
    std::vector<uint8_t> b;
    const std::vector<Parked>& parked;
    int64_t recordAt;  // the server record
    void set32(int64_t off, int32_t v) { cftest::set32(b, size_t(off), v); }
    int32_t get32(int64_t off) const { return cftest::le32(b, size_t(off)); }
    void zero(int64_t from, int64_t to) { std::fill(b.begin() + from, b.begin() + to, 0); }
    // The blocks of the server's chain, in order.
    std::vector<int32_t> chain() const
    {
        std::vector<int32_t> out{get32(recordAt + 23)};
        for (int32_t i = 1; i < get32(recordAt + 19); ++i)
            out.push_back(get32(at(out.back(), 0)));
        return out;
    }
};

std::vector<Saved> records_of(int i, int per) { return Expected(1, 1000 + uint32(i * per), i * per, per); }

bool copied_aside(const std::string& dir)
{
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("t_buffer.buf.damaged-", 0) == 0)
            return true;
    return false;
}

struct Row {
    const char* name;
    std::function<void(Image&)> damage;
    // Batches that must not arrive, from the layout.
    std::function<std::set<int>(const Image&)> lost;
    bool copy = true;         // the damaged file is copied aside
    int lostRecord = -1;      // the value of one record that must not arrive
    int drained = 0;  // batches delivered from the file before it was parked again
    int again = kParkedAgain;  // batches parked after those
    int perBatch = kPerBatch;  // records of a batch (long batches cross several blocks)
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::set<int> none(const Image&) { return {}; }

// The batches with a byte in [from, to).
std::set<int> touching(const Image& img, int64_t from, int64_t to)
{
    std::set<int> out;
    for (const Parked& p : img.parked)
        if (p.begin < to && p.end > from)
            out.insert(p.id);
    return out;
}

// Whether block f lies in the file and its payload reads as zeros (a free
// block).
bool holds_nothing(const Image& i, int32_t f)
{
    return at(f + 1, 0) <= int64_t(i.b.size()) &&
           std::all_of(i.b.begin() + at(f, 4), i.b.begin() + at(f + 1, 0), [](uint8_t v) { return v == 0; });
}

// The block holding batch i's length.
int32 block_of(const Image& img, int i) { return int32((img.parked[size_t(i)].begin - 128) / kBs); }

// The last batch as an append a kill cut short left it: the record still
// ends before it (zeroed too: the chain is rebuilt), its last 8 bytes torn
// to zeros.
void tear_last_append(Image& i, bool zeroRecord)
{
    const Parked& last = i.parked.back();
    const int32_t from = block_of(i, int(i.parked.size()) - 1);
    ASSERT_EQ(int32((last.end - 1 - 128) / kBs), i.get32(i.recordAt + 27)) << "it ends in the tail block";
    ASSERT_LE(i.get32(i.recordAt + 27) - from, 1) << "it runs into one block at most";
    i.set32(i.recordAt + 19, i.get32(i.recordAt + 19) - (i.get32(i.recordAt + 27) - from));
    i.set32(i.recordAt + 27, from);
    i.set32(i.recordAt + 35, int32_t(last.begin - at(from, 0)));
    i.zero(last.end - 8, last.end);
    if (zeroRecord)
        i.zero(i.recordAt, i.recordAt + 231);
}

// The first block of the server's chain, its tail aside, in which a batch
// begins or ends at the write offset: a tail there agrees with the offsets.
int32_t block_with_a_batch_at_the_write_offset(const Image& i)
{
    const int32_t w = i.get32(i.recordAt + 35);
    const std::vector<int32_t> c = i.chain();
    for (size_t k = 0; k + 1 < c.size(); ++k)
        for (const Parked& p : i.parked)
            if (p.begin == at(c[k], w) || p.end == at(c[k], w))
                return c[k];
    return -1;
}

// The last park as a kill left it before its record was saved (the record
// still ends before it), the sector its last byte lies in torn to zeros.
void tear_the_last_parks_sector(Image& i)
{
    const Parked& last = i.parked.back();
    ASSERT_NE((last.begin - 128) % kBs, 0) << "it begins inside a block";
    const int32_t from = block_of(i, int(i.parked.size()) - 1);
    const std::vector<int32_t> c = i.chain();
    const auto k = std::find(c.begin(), c.end(), from);
    ASSERT_NE(k, c.end());
    const int64_t sector = (last.end - 1) / 512 * 512;
    ASSERT_GT(sector, last.begin) << "the torn sector is the batch's own";
    i.set32(i.recordAt + 19, int32_t(k - c.begin()) + 1);
    i.set32(i.recordAt + 27, from);
    i.set32(i.recordAt + 35, int32_t(last.begin - at(from, 0)));
    i.zero(sector, last.end);
}

const Row kRows[] = {
    {"BatchLengthHuge", [](Image& i) { i.set32(i.parked[5].begin, 0x7FFFFFF0); }, none},
    {"BatchLength300TooSmall", [](Image& i) { i.set32(i.parked[5].begin, i.get32(i.parked[5].begin) - 300); }, none},
    {"LinkOutOfRange", [](Image& i) { i.set32(at(4, 0), 999999); }, none},
    {"LinkToItself", [](Image& i) { i.set32(at(4, 0), 4); }, none},
    {"HeadBlocksLinkBroken", [](Image& i) { i.set32(at(1, 0), 999999); }, none},
    {"BlockZeroed", [](Image& i) { i.zero(at(5, 0), at(6, 0)); },
     [](const Image& i) { return touching(i, at(5, 0), at(6, 0)); }},
    {"HeadMovedBy7", [](Image& i) { i.set32(i.recordAt + 23, i.get32(i.recordAt + 23) + 7); }, none},
    {"FileCutTo60Percent", [](Image& i) { i.b.resize(i.b.size() * 6 / 10); },
     [](const Image& i) { return touching(i, int64_t(i.b.size()), INT64_MAX); }},
    // The block nobody links to any more continues the batch crossing the
    // head block's end.
    {"HeadBlocksLinkAndTailBroken",
     [](Image& i) {
         i.set32(at(1, 0), 999999);
         i.set32(i.recordAt + 27, 999998);
     },
     none},
    {"EightBytesInsideARecord",
     [](Image& i) {
         // Record 40 of batch 3: its type and value, after the batch's
         // length, count and the 39 entries before it.
         const int64_t rec = i.parked[3].begin + 4 + 2 + 40 * 22 + 6;
         ASSERT_EQ(block_of(i, 3), int32((rec + 16 - 128) / kBs)) << "the record lies in one block";
         std::fill(i.b.begin() + rec + 8, i.b.begin() + rec + 16, 0xEE);
     },
     none, false, 3 * kPerBatch + 40},
    {"TwoFlippedBytesOfTheHeader",
     [](Image& i) {
         i.b[1] ^= 0x5A;
         i.b[5] ^= 0x81;
     },
     none},
    {"HeaderZeroed", [](Image& i) { i.zero(0, 128); }, none},
    // Nothing but the data blocks tells where the batches lie.
    {"HeaderAndServerInformationOverwritten", [](Image& i) { std::fill(i.b.begin(), i.b.begin() + at(1, 0), 0x5A); },
     none},
    // The head alone wrong (it names no block): the count back from the
    // tail along the links, each the only one naming the next, ends in a
    // block where the lengths land from the read offset on the write
    // offset; the head is mended from it, nothing is rebuilt, so nothing is
    // copied aside (as for the tail below, and in the rows that put the
    // head out of range).
    {"ServerHeadMinus1", [](Image& i) { i.set32(i.recordAt + 23, -1); }, none, false},
    // The tail alone wrong: the count from the head along the links ends
    // in a block whose link leads nowhere, where the lengths land on the
    // write offset; the tail is mended from it, nothing is rebuilt, so
    // nothing is copied aside (as in the rows below that damage the tail
    // alone).
    {"ServerTailMinus1", [](Image& i) { i.set32(i.recordAt + 27, -1); }, none, false},
    {"ServerCount0", [](Image& i) { i.set32(at(0, 8), 0); }, none},
    {"AllPointersGarbage",
     [](Image& i) {
         i.set32(i.recordAt + 19, 77777);       // blocks used
         i.set32(i.recordAt + 23, 0x12345678);  // head
         i.set32(i.recordAt + 27, 0x0BADF00D);  // tail
     },
     none},
    // One bad sector: the header, block 0's head and the server record.
    {"FirstSectorZeroed", [](Image& i) { i.zero(0, 512); }, none},
    // Half the links damaged too: they cannot tell the block size (nor can
    // the few blocks of a small file), the configured size still does.
    {"FirstSectorZeroedAndHalfTheLinks",
     [](Image& i) {
         const std::vector<int32_t> chain = i.chain();
         i.zero(0, 512);
         for (size_t k = 0; k < chain.size(); k += 2)
             i.set32(at(chain[k], 0), 999999);
     },
     none},
    // The first bytes left of the head batch read as a length past the
    // data's end: no batch, the data ends where the last batch does (its
    // last byte a zero).
    {"FirstSectorZeroedAndTheHeadBatchsStartALengthPastTheData",
     [](Image& i) {
         i.zero(0, 512);
         const int64_t rest = i.parked[0].begin + 100;
         i.zero(i.parked[0].begin, rest);
         i.set32(rest, 1000000);
     },
     [](const Image&) { return std::set<int>{0}; }},
    // Its length raised instead: passed by it, the walk lands inside the
    // last batch, which follows.
    {"FirstSectorZeroedAndTheHeadBatchsLengthRaisedBy16",
     [](Image& i) {
         ASSERT_EQ(i.parked.size(), 2u);
         i.zero(0, 512);
         i.set32(i.parked[0].begin, i.get32(i.parked[0].begin) + 16);
     },
     none, true, -1, kBatches - 2, 0},
    {"TwoLinks",
     [](Image& i) {
         i.set32(at(3, 0), 999999);
         i.set32(at(7, 0), -7);
     },
     none},
    {"TwoBlocksZeroed",
     [](Image& i) {
         i.zero(at(3, 0), at(4, 0));
         i.zero(at(7, 0), at(8, 0));
     },
     [](const Image& i) {
         std::set<int> out = touching(i, at(3, 0), at(4, 0));
         for (int b : touching(i, at(7, 0), at(8, 0)))
             out.insert(b);
         return out;
     }},
    // Every block a piece of its own: joined again by the batches crossing
    // their ends.
    {"EveryLinkToTheHead",
     [](Image& i) {
         for (int32_t b : i.chain())
             i.set32(at(b, 0), 1);
     },
     none},
    {"BlockCountLow", [](Image& i) { i.set32(4, i.get32(4) - 4); }, none},
    // Blocks past the count: a broken chain's own, not to be handed out.
    {"BlockCountLowAndALinkBroken",
     [](Image& i) {
         i.set32(4, i.get32(4) - 4);
         i.set32(at(3, 0), 999999);
     },
     none},
    {"TailInsideItsChain", [](Image& i) { i.set32(i.recordAt + 27, 5); }, none, false},
    // A data block's link to the idle chain's head: its blocks hold batches
    // delivered before, which must not come again.
    {"LinkIntoTheIdleChain",
     [](Image& i) {
         ASSERT_NE(i.get32(8), -1) << "an idle chain";
         i.set32(at(i.chain()[2], 0), i.get32(8));
     },
     none, true, -1, kDrained},
    // The idle chain is not known either: delivered bytes read as zeros, so
    // nothing delivered comes again, every batch parked arrives.
    // No record left at all (the count 0, the record zeroed): the blocks
    // holding data are the lost records' chains.
    {"RecordCountZeroAndTheRecordZeroed",
     [](Image& i) {
         i.set32(128 + 8, 0);
         i.zero(i.recordAt, i.recordAt + 231);
     },
     none},
    {"FirstSectorZeroedAfterADrain", [](Image& i) { i.zero(0, 512); }, none, true, -1, kDrained},
    // A batch's length split by a block's end (two bytes in each), the
    // batch running on across the whole next block, the length of the one
    // after it damaged, and the head out of range: the one whose length is
    // split runs on as its length read across both blocks says, and where
    // it ends the damaged one begins (its length mended from its records).
    // Rebuilt: a copy.
    {"ALengthSplitByABlocksEndThenADamagedLength",
     [](Image& i) {
         for (size_t k = 0; k + 1 < i.parked.size(); ++k)
             if ((i.parked[k].begin - 128) % kBs == kBs - 2) {
                 i.set32(i.parked[k + 1].begin, 2);
                 i.set32(i.recordAt + 23, 999999);
                 return;
             }
         FAIL() << "no batch whose length a block's end splits";
     },
     none, true, -1, 0, kParkedAgain, 292},
    // The record zeroed, and the first record of the last batch damaged,
    // where the batch before it crosses into the block it lies in: the one
    // before ends where the damaged one's length lands on the end of the
    // data, and arrives; only the damaged one is lost. Rebuilt: a copy.
    {"RecordZeroedAndTheLastBatchsFirstRecordDamaged",
     [](Image& i) {
         const Parked& last = i.parked.back();
         const Parked& before = i.parked[i.parked.size() - 2];
         ASSERT_LT((before.begin - 128) / kBs, (last.begin - 128) / kBs) << "the one before crosses into its block";
         ASSERT_EQ((last.begin - 128) / kBs, (last.end - 1 - 128) / kBs) << "it ends in the block it begins in";
         // (Its length, count, then the first record's head.)
         i.zero(last.begin + 9, last.begin + 22);
         i.zero(i.recordAt, i.recordAt + 231);
     },
     [](const Image& i) { return std::set<int>{i.parked.back().id}; }, true, -1, 0, kParkedAgain, 60},
    // The record zeroed, and the first record of a batch damaged that
    // begins in a block the one before crosses into and runs on past that
    // block's end (no sound batch begins in it): the one before ends where
    // the damaged one's length lands on the next block's first batch, and
    // arrives. Rebuilt: a copy.
    {"RecordZeroedAndTheFirstRecordOfABatchRunningIntoTheNextBlockDamaged",
     [](Image& i) {
         const Parked& k = i.parked[8];
         ASSERT_LT(block_of(i, 7), block_of(i, 8)) << "the one before crosses into its block";
         ASSERT_EQ(block_of(i, 8) + 1, block_of(i, 9)) << "it runs into the next block, where the next begins";
         // (Its length and count kept, then the first record's head.)
         i.zero(k.begin + 9, k.begin + 22);
         i.zero(i.recordAt, i.recordAt + 231);
     },
     [](const Image& i) { return std::set<int>{i.parked[8].id}; }, true, -1, 0, kParkedAgain, 186},
    // The same with the batch's length damaged too, where it ends in its
    // block before the next batch: what lies between is no run of records
    // going on to that batch, so the one before ends there and arrives.
    {"RecordZeroedAndTheLengthAndFirstRecordOfABatchDamaged",
     [](Image& i) {
         for (size_t k = 1; k + 1 < i.parked.size(); ++k)
             if (block_of(i, int(k) - 1) < block_of(i, int(k)) && block_of(i, int(k)) == block_of(i, int(k) + 1)) {
                 // (Its length's high byte, its count, the first record's head.)
                 std::fill(i.b.begin() + i.parked[k].begin + 3, i.b.begin() + i.parked[k].begin + 18, 0x5A);
                 i.zero(i.recordAt, i.recordAt + 231);
                 return;
             }
         FAIL() << "no batch beginning in a block the one before crosses into, with the next after it there";
     },
     [](const Image& i) {
         for (size_t k = 1; k + 1 < i.parked.size(); ++k)
             if (block_of(i, int(k) - 1) < block_of(i, int(k)) && block_of(i, int(k)) == block_of(i, int(k) + 1))
                 return std::set<int>{i.parked[k].id};
         return std::set<int>{};
     },
     true, -1, 0, kParkedAgain, 60},
    // One block drained: its link to -1 is all that is left of it.
    {"FirstSectorZeroedAfterADrainOfOneBlock", [](Image& i) { i.zero(0, 512); }, none, true, -1, 2, 0},
    // Offsets moved to other batch boundaries, or into a batch: the data
    // tells where the batches are, and nothing is given up (no copy).
    {"ReadOffsetRaisedToTheNextBatch", [](Image& i) { i.set32(i.recordAt + 31, int32_t(i.parked[1].begin - at(1, 0))); },
     none, false},
    {"ReadOffsetInsideTheHeadBatch", [](Image& i) { i.set32(i.recordAt + 31, 54); }, none, false},
    // ... onto the last byte of the one batch left, a zero (a value's high
    // byte): data before it, so no delivery a stop cut short left it.
    {"ReadOffsetOnTheLastBatchsLastByteAZero",
     [](Image& i) {
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_EQ(i.parked.size(), 1u);
         ASSERT_EQ((i.parked[0].end - 1 - 128) / kBs, head) << "the batch ends in the head block";
         ASSERT_EQ(i.b[size_t(i.parked[0].end - 1)], 0) << "the batch ends in a zero";
         i.set32(i.recordAt + 31, int32_t(i.parked[0].end - 1 - at(head, 0)));
     },
     none, false, -1, kBatches - 1, 0, 10},
    {"WriteOffsetLoweredToABatch",
     [](Image& i) {
         const int32_t tail = i.get32(i.recordAt + 27);
         int k = int(i.parked.size()) - 1;
         while (k > 0 && block_of(i, k) != tail)
             --k;
         ASSERT_EQ(block_of(i, k), tail) << "a batch begins in the tail block";
         i.set32(i.recordAt + 35, int32_t(i.parked[size_t(k)].begin - at(tail, 0)));
     },
     none, false, -1, kDrained},
    {"WriteOffsetRaisedOverAReusedBlock", [](Image& i) { i.set32(i.recordAt + 35, int32_t(kBs)); }, none, false, -1,
     kDrained},
    // Records of one size line up across a skipped block as well: the block
    // nothing links to that links where the damaged link does goes between.
    {"LinkToTheBlockAfterNext", [](Image& i) { i.set32(at(i.chain()[2], 0), i.chain()[4]); }, none},
    // ... and where the first batch's length is damaged too: its records,
    // not its length, lead to the batch crossing the block's end.
    {"LinkToTheBlockAfterNextAndTheFirstLengthDamaged",
     [](Image& i) {
         i.set32(at(i.chain()[0], 0), i.chain()[2]);
         i.set32(i.parked[0].begin, 5000);
     },
     none},
    // ... and where the length of the batch crossing into the skipped block
    // is damaged: its records, running on to the link's block end, tell
    // where it goes on, not the link.
    {"LinkToTheBlockAfterNextAndTheLengthCrossingIntoTheSkippedBlockDamaged",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         const auto crossing = std::find_if(i.parked.begin(), i.parked.end(), [&](const Parked& p) {
             return p.begin < at(c[2], int32(kBs)) && p.end > at(c[3], 4);
         });
         ASSERT_NE(crossing, i.parked.end()) << "a batch crossing into the block after the link";
         i.set32(at(c[2], 0), c[4]);
         i.set32(crossing->begin, 0x7FFFFFFF);
     },
     none},
    // The head moved on a block and the count lowered with it: the chain
    // holds, but the head block's bytes before the read offset are the rest
    // of a batch that begins before it.
    {"HeadAndCountMovedOnABlock",
     [](Image& i) {
         i.set32(i.recordAt + 23, i.chain()[1]);
         i.set32(i.recordAt + 19, i.get32(i.recordAt + 19) - 1);
     },
     none},
    {"HeadToALaterBlockOfItsChain", [](Image& i) { i.set32(i.recordAt + 23, i.chain()[3]); }, none},
    // ... and the link into the block before it damaged: the batch crossing
    // that link's block end tells where the blocks before go.
    {"HeadToALaterBlockOfItsChainAndALinkBeforeItOutOfRange",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         i.set32(i.recordAt + 23, c[3]);
         i.set32(at(c[1], 0), 999999);
     },
     none},
    // Two damages at once: the count, and record 31 of batch 1 (its type
    // and value). The count is mended from the links; the record is passed
    // over as in EightBytesInsideARecord: nothing else is given up.
    {"BlockCount2AndARecordOfBatch1",
     [](Image& i) {
         i.set32(i.recordAt + 19, 2);
         const int64_t rec = i.parked[1].begin + 4 + 2 + 31 * 22 + 6;
         std::fill(i.b.begin() + rec + 8, i.b.begin() + rec + 16, 0xEE);
     },
     none, false, 1 * kPerBatch + 31},
    // An idle link into a chain whose tail is damaged: the idle chain holds
    // what is still to deliver, so it is no idle chain.
    {"IdleLinkIntoAChainWithItsTailDamaged",
     [](Image& i) {
         ASSERT_NE(i.get32(8), -1) << "an idle chain";
         i.set32(at(i.get32(8), 0), i.chain()[2]);
         i.set32(i.recordAt + 27, 999998);
     },
     none, false, -1, kDrained},
    // The last batch ends in zeros (its last value's high bytes). Where the
    // walk of the batches lost track before it, its length still tells where
    // the data ends, not its last byte written: an append there would
    // overwrite it.
    {"ReadOffsetInsideTheFirstOfTwoBatchesAndWriteOffsetInsideTheLast",
     [](Image& i) {
         ASSERT_EQ(i.b[size_t(i.parked.back().end - 1)], 0) << "the last batch ends in zeros";
         i.set32(i.recordAt + 31, i.get32(i.recordAt + 31) + 1);
         i.set32(i.recordAt + 35, i.get32(i.recordAt + 35) - 1);
     },
     none, true, -1, kBatches - 2, 0},
    // ... or where the first batch's length is one too long.
    {"FirstLengthOneLongerAndWriteOffsetInsideTheLast",
     [](Image& i) {
         ASSERT_EQ(i.b[size_t(i.parked.back().end - 1)], 0) << "the last batch ends in zeros";
         i.set32(i.parked[0].begin, i.get32(i.parked[0].begin) + 1);
         i.set32(i.recordAt + 35, i.get32(i.recordAt + 35) - 1);
     },
     none, true, -1, kBatches - 2, 0},
    // The first of two batches left has a length that ends inside the
    // second: damage, not a batch of bytes no collector writes (the salvage
    // gives it its length back).
    {"BlockCountAndTheFirstLengthIntoTheLastBatch",
     [](Image& i) {
         ASSERT_EQ(i.b[size_t(i.parked.back().end - 1)], 0) << "the last batch ends in zeros";
         i.set32(i.recordAt + 19, 77777);
         i.set32(i.parked[0].begin, i.get32(i.parked[0].begin) + 1000);
     },
     none, true, -1, kBatches - 2, 0},
    // A drain killed while it zeroed the first of two batches left: the rest
    // of it reads as a length past the data's end, and the read offset is
    // damaged.
    {"RestOfADeliveredBatchBeforeADamagedReadOffset",
     [](Image& i) {
         ASSERT_EQ(i.b[size_t(i.parked.back().end - 1)], 0) << "the last batch ends in zeros";
         i.zero(i.parked[0].begin, i.parked[0].begin + 1000);
         i.set32(i.parked[0].begin + 1000, 0x80010);
         i.set32(i.recordAt + 31, int32_t(kBs));
     },
     [](const Image& i) { return std::set<int>{i.parked[0].id}; }, true, -1, kBatches - 2, 0},
    // The record count 0 and an idle link into the chain's head: the idle
    // chain then reaches every block, but its blocks hold data, so the record
    // past the count is counted again.
    {"RecordCountZeroAndAnIdleLinkIntoTheChain",
     [](Image& i) {
         ASSERT_NE(i.get32(8), -1) << "an idle chain";
         i.set32(at(i.get32(8), 0), i.chain()[0]);
         i.set32(128 + 8, 0);
     },
     none, true, -1, kDrained},
    // A data link broken and an idle block's link into the rest of its
    // chain: the idle block holds nothing, so the batch crossing the break
    // goes on in the rest, not after the idle block.
    {"DataLinkBrokenAndAnIdleLinkIntoItsRest",
     [](Image& i) {
         ASSERT_NE(i.get32(8), -1) << "an idle chain";
         const std::vector<int32_t> c = i.chain();
         i.set32(at(i.get32(8), 0), c[3]);
         i.set32(at(c[2], 0), 0);
     },
     none, true, -1, kDrained},
    // A data link broken, and the three blocks after it linked into a loop
    // (the last one's link damaged into the first, not the lowest of them):
    // the loop's links tell no beginning, the batch crossing the break does.
    {"LinkBrokenBeforeBlocksLinkedIntoALoop",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         size_t k = 0;
         while (k + 4 < c.size() && std::min({c[k + 1], c[k + 2], c[k + 3]}) == c[k + 1])
             ++k;
         ASSERT_LT(k + 4, c.size()) << "a loop whose lowest block is not the one the break leads to";
         i.set32(at(c[k], 0), 0);
         i.set32(at(c[k + 3], 0), c[k + 1]);
     },
     none, true, -1, kDrained},
    // The head damaged into the idle chain's last block, a free block's link
    // into the middle of the chain: the head's links lead nowhere, and the
    // blocks up to the middle make a piece of their own. Delivered and freed
    // bytes read as zeros, so a head holding nothing names no batch: the
    // chain starts where the data does, not with the rest after the middle.
    {"HeadToTheLastFreeBlockAndAFreeLinkIntoTheChain",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         std::vector<int32_t> freed;
         for (int32_t b = 1; at(b + 1, 0) <= int64_t(i.b.size()); ++b)
             if (std::find(c.begin(), c.end(), b) == c.end() &&
                 std::all_of(i.b.begin() + at(b, 4), i.b.begin() + at(b + 1, 0), [](uint8_t x) { return x == 0; }))
                 freed.push_back(b);
         const auto last = std::find_if(freed.begin(), freed.end(), [&](int32_t b) { return i.get32(at(b, 0)) == -1; });
         ASSERT_NE(last, freed.end()) << "the idle chain's last block";
         ASSERT_GE(freed.size(), 2u) << "two free blocks";
         i.set32(i.recordAt + 23, *last);
         i.set32(at(freed[last == freed.begin() ? 1 : 0], 0), c[2]);
     },
     none, true, -1, kDrained},
    // The server-information chain led into a data block whose bytes read as
    // a server count: it names no block before it, so it is no such block,
    // and nothing is written into it.
    {"ServerInformationChainIntoADataBlock",
     [](Image& i) {
         int32_t into = -1;
         for (int32_t b : i.chain())
             if (i.get32(at(b, 8)) >= 0 && i.get32(at(b, 8)) <= 17 && i.get32(at(b, 4)) != 0)
                 into = b;
         ASSERT_NE(into, -1) << "a data block whose bytes read as a server count";
         i.set32(at(0, 0), into);
         i.set32(16, into);
     },
     none},
    // The same with the base information's tail damaged: the chain, rebuilt
    // from the links, led into a head block whose delivered first bytes
    // (zeros: a delivered batch's end may lie there) read as a block after
    // block 0 holding no record.
    {"ServerInformationChainIntoTheZerosOfAHeadBlock",
     [](Image& i) {
         const int32_t head = i.chain().front();
         ASSERT_LT(at(head, 12), i.parked.front().begin) << "delivered bytes at the head block's start";
         i.zero(at(head, 4), at(head, 12));
         i.set32(at(0, 0), head);
         i.set32(16, 999999);
     },
     none, true, -1, kDrained},
    // The last park killed before its record was saved, the write tearing
    // its last record's type and value into zeros: its lengths still walk.
    // The collector still holds it; the bytes must not arrive.
    {"AnAppendTornInItsLastRecordAndTheRecordZeroed", [](Image& i) { tear_last_append(i, true); },
     [](const Image& i) { return std::set<int>{i.parked.back().id}; }},
    // Whether a copy aside is made: a repair that rebuilds a chain from the
    // blocks (links, or the record's head, tail or count, rewritten) copies
    // the file aside first; one that only moves a read or write offset over
    // sound batches, delivering them, changes nothing a batch's bytes hold
    // and makes none.
    //
    // The record emptied but for its offsets (count, head and tail 0, -1,
    // -1): the blocks no chain reaches hold its batches, not what a kill
    // left. Rebuilt: a copy.
    {"RecordEmptiedButItsOffsets",
     [](Image& i) {
         i.set32(i.recordAt + 19, 0);
         i.set32(i.recordAt + 23, -1);
         i.set32(i.recordAt + 27, -1);
     },
     none},
    // The record emptied but for its offsets, and the data ending with the
    // last byte of a block, in a batch that runs across the whole of it (the
    // batches after it zeroed): that batch is whole, and arrives. Rebuilt:
    // a copy.
    {"RecordEmptiedAndTheDataEndingWithABlock",
     [](Image& i) {
         i.set32(i.recordAt + 19, 0);
         i.set32(i.recordAt + 23, -1);
         i.set32(i.recordAt + 27, -1);
         ASSERT_EQ((i.parked[10].end - 128) % kBs, 0) << "batch 10 ends with a block";
         ASSERT_GT(i.parked[10].end - i.parked[10].begin, kBs) << "and runs across the whole of it";
         i.zero(i.parked[11].begin, i.parked.back().end);
     },
     [](const Image& i) {
         std::set<int> out;
         for (size_t k = 11; k < i.parked.size(); ++k)
             out.insert(i.parked[k].id);
         return out;
     },
     true, -1, 0, kParkedAgain, 321},
    // Batches across six blocks each, two links out of range: the pieces go
    // together in the order the batches crossing their ends tell, every
    // record in the order parked. Links rewritten: a copy.
    {"TwoLinksOfALongChainOutOfRange",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         ASSERT_GT(c.size(), 60u);
         i.set32(at(c[c.size() / 3], 0), 999999);
         i.set32(at(c[2 * c.size() / 3], 0), 999999);
     },
     none, true, -1, 0, kParkedAgain, kLongBatch},
    // Three links of a long chain each set to the block after the next: the
    // blocks passed over go back in where the batches crossing into them
    // run on, however their records may begin. Links rewritten: a copy.
    {"ThreeLinksOfALongChainPassOverABlock",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         ASSERT_GT(c.size(), 60u);
         for (size_t k : {c.size() / 4, c.size() / 2, 3 * c.size() / 4})
             i.set32(at(c[k], 0), c[k + 2]);
     },
     none, true, -1, 0, kParkedAgain, kLongBatch},
    // A block's link out of range, where one batch begins and runs on past
    // its end, and at the idle head, numbered before it, a block alike but
    // for its first record's value (what an operation a stop cut short
    // leaves, a batch of its own): the chain's batch goes on in the block
    // after it, the other is given up. Rebuilt: a copy.
    {"ALinkOutOfRangeAndACopyOfItsBlockOnTheIdleChain",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         const std::set<int32_t> mine(c.begin(), c.end());
         for (size_t k = 1; k + 1 < c.size(); ++k) {
             int begins = 0, crosses = 0;
             int64_t from = 0;
             for (const Parked& p : i.parked)
                 if (p.begin >= at(c[k], 4) && p.begin < at(c[k] + 1, 0)) {
                     ++begins;
                     crosses += p.end > at(c[k] + 1, 0);
                     from = p.begin - at(c[k], 0);
                 }
             const int32_t f = i.get32(8);  // the idle head: an operation takes it first
             if (begins != 1 || crosses != 1 || f < 1 || f >= c[k] || mine.count(f) != 0 || !holds_nothing(i, f))
                 continue;
             i.set32(at(c[k], 0), 999999);
             std::copy(i.b.begin() + at(c[k], 0), i.b.begin() + at(c[k] + 1, 0), i.b.begin() + at(f, 0));
             // (Its length, count, then the record's value 18 bytes on.)
             i.b[size_t(at(f, 0) + from + 4 + 2 + 18)] ^= 1;
             return;
         }
         FAIL() << "no block a batch begins in with the idle head before it";
     },
     none, true, -1, kDrained, kParkedAgain, kLongBatch},
    // The idle head's link set to a block of the chain inside its last
    // batch, whose own link is set to -1 (the block after it, which nothing
    // links to now, fits the batch as well): the idle chain runs into the
    // data, but a
    // free block comes first on it, so no operation took that block (one
    // takes free blocks from the head on): the chain goes on where its link
    // says. Rebuilt: a copy.
    {"TheIdleHeadLinkedIntoTheChainThatEndsThere",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         ASSERT_GT(c.size(), 60u);
         const int32_t h = i.get32(8);
         ASSERT_GE(h, 1);
         ASSERT_TRUE(holds_nothing(i, h));
         // (In the last batch, the tail and the three blocks before it: the
         // batch runs on past the tail, if one is passed over.)
         const size_t k = c.size() - 3;
         const std::set<int> last{i.parked.back().id};
         for (size_t j = k - 1; j < c.size(); ++j)
             ASSERT_EQ(touching(i, at(c[j], 4), at(c[j], 4) + 1), last) << "block " << c[j] << " in the last batch";
         i.set32(at(h, 0), c[k]);
         i.set32(at(c[k], 0), -1);
     },
     none, true, -1, 1, 0, kLongBatch},
    // A block's link set to the idle head, made alike to the block after it
    // but for a record's value and its link (-1) (what an operation a stop
    // cut short leaves, its data in step with the chain's), and a later link
    // out of range: a chain's block links to a free one only as its tail, so
    // the block nothing links to now, where the data goes on too, is the one
    // taken. Rebuilt: a copy.
    {"ALinkToAnIdleBlockAlikeToTheNextOne",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         const std::set<int32_t> mine(c.begin(), c.end());
         ASSERT_GT(c.size(), 60u);
         i.set32(at(c[2 * c.size() / 3], 0), 999999);
         for (size_t k = c.size() / 3; k + 2 < 2 * c.size() / 3; ++k) {
             const int32_t n = c[k + 1];
             int begins = 0;
             int64_t from = 0;
             for (const Parked& p : i.parked)
                 if (p.begin >= at(n, 4) && p.begin < at(n + 1, 0)) {
                     ++begins;
                     from = p.begin - at(n, 0);
                 }
             const int32_t f = i.get32(8);  // the idle head: an operation takes it first
             if (begins != 1 || from < 4 + 22 || f < 1 || mine.count(f) != 0 || !holds_nothing(i, f))
                 continue;
             std::copy(i.b.begin() + at(n, 0), i.b.begin() + at(n + 1, 0), i.b.begin() + at(f, 0));
             // (The value of the record of 22 bytes before the batch, 18
             // bytes on.)
             i.b[size_t(at(f, 0) + from - 22 + 18)] ^= 1;
             i.set32(at(f, 0), -1);
             i.set32(at(c[k], 0), f);
             return;
         }
         FAIL() << "no block a batch begins in, and an idle head";
     },
     none, true, -1, kDrained, kParkedAgain, kLongBatch},
    // The tail set to another block of its own chain, where the offsets
    // agree with it (a batch begins or ends at the write offset there): the
    // blocks after it still hold batches. The count tells where the chain
    // ends: the tail rewritten, no copy.
    // The head block, its write offset the read offset: the record reads as
    // if it held nothing.
    {"TailToTheHeadBlock",
     [](Image& i) {
         const int32_t to = block_with_a_batch_at_the_write_offset(i);
         ASSERT_EQ(to, i.chain().front());
         ASSERT_EQ(i.get32(i.recordAt + 35), i.get32(i.recordAt + 31));
         i.set32(i.recordAt + 27, to);
     },
     none, false, -1, 6, 0, kAlignedBatch},
    // A block the batch crossing into it ends in at the write offset.
    {"TailToABlockABatchCrossesInto",
     [](Image& i) {
         const int32_t to = block_with_a_batch_at_the_write_offset(i);
         ASSERT_NE(to, -1);
         ASSERT_NE(to, i.chain().front());
         ASSERT_NE(int64_t(i.get32(i.recordAt + 35)), kBs);
         i.set32(i.recordAt + 27, to);
     },
     none, false, -1, 0, kParkedAgain, kAlignedBatch},
    // A block in the middle whose last batch ends at its end, the write
    // offset the block's size.
    {"TailToAMiddleBlockWhoseLastBatchEndsAtItsEnd",
     [](Image& i) {
         ASSERT_EQ(int64_t(i.get32(i.recordAt + 35)), kBs);
         const int32_t to = block_with_a_batch_at_the_write_offset(i);
         ASSERT_NE(to, -1);
         ASSERT_NE(to, i.chain().front());
         i.set32(i.recordAt + 27, to);
     },
     none, false, -1, 3, kParkedAgain, kAlignedBatch},
    // The file's mark damaged (one bit): a file of this build all the same,
    // never one an earlier build left with delivered batches in it. With the
    // read offset moved to a later batch in the head block, the batch it
    // passed is delivered; those delivered before it do not come again (the
    // last 1 KiB of a delivered batch reads as zeros). Offsets moved: no copy.
    {"FileMarkFlippedAndTheReadOffsetOnALaterBatch",
     [](Image& i) {
         i.b[124] ^= 0x01;
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_GT(i.parked.size(), 1u);
         ASSERT_EQ(block_of(i, 1), head) << "a later batch begins in the head block";
         i.set32(i.recordAt + 31, int32_t(i.parked[1].begin - at(head, 0)));
     },
     none, false, -1, kDrained},
    // ... with the write offset lowered to an earlier batch in the tail
    // block: the batches past it are delivered, once.
    {"FileMarkFlippedAndTheWriteOffsetLoweredToABatch",
     [](Image& i) {
         i.b[124] ^= 0x01;
         const int32_t tail = i.get32(i.recordAt + 27);
         int k = int(i.parked.size()) - 1;
         while (k > 0 && block_of(i, k) != tail)
             --k;
         ASSERT_EQ(block_of(i, k), tail) << "a batch begins in the tail block";
         i.set32(i.recordAt + 35, int32_t(i.parked[size_t(k)].begin - at(tail, 0)));
     },
     none, false, -1, kDrained},
    // The file's and the record's marks zeroed, so they read as an earlier
    // build's, and the read offset moved into a later batch in the head
    // block: no batch begins there, so the offset is damaged, and the
    // batches from the head block's first sound one on are delivered, on
    // doubt.
    {"FileAndRecordMarkZeroedAndTheReadOffsetInsideALaterBatch",
     [](Image& i) {
         i.zero(124, 128);
         i.zero(i.recordAt + 13, i.recordAt + 17);
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_EQ(block_of(i, 1), head) << "a later batch begins in the head block";
         ASSERT_EQ(int32((i.parked[1].begin + 100 - 128) / kBs), head);
         i.set32(i.recordAt + 31, int32_t(i.parked[1].begin + 100 - at(head, 0)));
     },
     none, false, -1, kDrained},
    // The record's mark zeroed (an earlier build's record) and the write
    // offset moved back to the last batch, in a file whose own mark stands:
    // no earlier build wrote past the write offset without saving the base
    // information, so the batch there is still to deliver (on doubt).
    {"RecordMarkZeroedAndTheWriteOffsetOnTheLastBatch",
     [](Image& i) {
         i.zero(i.recordAt + 13, i.recordAt + 17);
         const int32_t tail = i.get32(i.recordAt + 27);
         ASSERT_EQ(block_of(i, int(i.parked.size()) - 1), tail) << "the last batch begins in the tail block";
         i.set32(i.recordAt + 35, int32_t(i.parked.back().begin - at(tail, 0)));
     },
     none, false, -1, kDrained},
    // The read offset moved on to the second batch, the first one's length
    // damaged: no batch begins before the read offset, and what lies there
    // is zeroed after a copy aside holds it (the first batch is lost).
    {"ReadOffsetOnTheSecondBatchAndTheFirstsLengthDamaged",
     [](Image& i) {
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_EQ(block_of(i, 1), head) << "the second batch begins in the head block";
         i.set32(i.parked[0].begin, -1);
         i.set32(i.recordAt + 31, int32_t(i.parked[1].begin - at(head, 0)));
     },
     [](const Image& i) { return std::set<int>{i.parked[0].id}; }, true, -1, kDrained},
    // The record's mark zeroed, its count damaged and the read offset moved
    // on to a later batch in the head block: the count puts the offsets in
    // doubt, so the chain is rebuilt, and the batch before it delivered.
    {"RecordMarkZeroedItsCountDamagedAndTheReadOffsetOnALaterBatch",
     [](Image& i) {
         i.zero(i.recordAt + 13, i.recordAt + 17);
         i.set32(i.recordAt + 19, i.get32(i.recordAt + 19) + 5);
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_GT(i.parked.size(), 1u);
         ASSERT_EQ(block_of(i, 1), head) << "a later batch begins in the head block";
         i.set32(i.recordAt + 31, int32_t(i.parked[1].begin - at(head, 0)));
     },
     none, true, -1, kDrained},
    // The head moved three blocks on, its own link out of range: the blocks
    // before it and after it are the chain's. Rebuilt: a copy.
    {"HeadThreeBlocksOnWithItsOwnLinkBroken",
     [](Image& i) {
         const std::vector<int32_t> c = i.chain();
         i.set32(i.recordAt + 23, c[3]);
         i.set32(at(c[3], 0), 999999);
     },
     none},
    // A park a kill cut short before its record was saved, its last sector
    // torn: it may arrive or not, never garbled; it is the collector's to
    // send again, so nothing of it is given up (no copy). Running on into a
    // block taken for it.
    {"AParkCutShortWithItsLastSectorTorn", tear_the_last_parks_sector,
     [](const Image& i) { return std::set<int>{i.parked.back().id}; }, false},
    // ... with the write offset lowered to the batch before it: that batch
    // is delivered all the same.
    {"AParkCutShortWithItsLastSectorTornAndTheWriteOffsetLowered",
     [](Image& i) {
         tear_the_last_parks_sector(i);
         const size_t k = i.parked.size() - 2;
         const int32_t tail = i.get32(i.recordAt + 27);
         ASSERT_EQ(block_of(i, int(k)), tail) << "the batch before it begins in the tail block";
         i.set32(i.recordAt + 35, int32_t(i.parked[k].begin - at(tail, 0)));
     },
     [](const Image& i) { return std::set<int>{i.parked.back().id}; }, false},
    // ... inside the tail block: zeroed there, after a copy aside (damage
    // to a batch parked whole reads as a tear too).
    {"AParkCutShortInItsBlockWithItsLastSectorTorn",
     [](Image& i) {
         ASSERT_EQ(block_of(i, int(i.parked.size()) - 1), int32((i.parked.back().end - 1 - 128) / kBs))
             << "it lies in one block";
         tear_the_last_parks_sector(i);
     },
     [](const Image& i) { return std::set<int>{i.parked.back().id}; }, true, -1, kDrained},
    // The block count alone wrong: the links still run from the head into
    // the tail and end there, so the chain stands as they tell; nothing is
    // rebuilt, so nothing is copied aside.
    {"BlockCountAloneOutOfRange", [](Image& i) { i.set32(i.recordAt + 19, 0x7FFFFFFF); }, none, false, -1, kDrained,
     20, 50},
    {"BlockCountAloneOneLow", [](Image& i) { i.set32(i.recordAt + 19, i.get32(i.recordAt + 19) - 1); }, none, false,
     -1, kDrained, 20, 50},
    // The head out of range (mended from the tail, as above): batches of 24
    // records put the last one's end two zero bytes (a value's high bytes)
    // past a sector's start, as a torn park reads; the record's tail and
    // write offset say it was saved whole.
    {"HeadOutOfRangeAndTheLastBatchEndingInZerosPastASectorsStart",
     [](Image& i) {
         const int64_t e = i.parked.back().end;
         ASSERT_EQ((e - 2) % 512, 0);
         ASSERT_EQ(i.b[size_t(e - 1)] | i.b[size_t(e - 2)], 0);
         i.set32(i.recordAt + 23, 999999);
     },
     none, false, -1, 0, kParkedAgain, 24},
    // ... the tail -1 instead: where the links from the head end, the tail
    // block and the write offset still tell it.
    {"TailMinus1AndTheLastBatchEndingInZerosPastASectorsStart",
     [](Image& i) {
         const int64_t e = i.parked.back().end;
         ASSERT_EQ((e - 2) % 512, 0);
         ASSERT_EQ(i.b[size_t(e - 1)] | i.b[size_t(e - 2)], 0);
         i.set32(i.recordAt + 27, -1);
     },
     none, false, -1, 0, kParkedAgain, 24},
    // The head out of range (mended from the tail, as above): batch 1
    // crosses into the block whose link batch 0's block names, and the
    // batch after it there is damaged (its first record's type and value):
    // batch 1 still goes on there, and the damaged record alone is left out.
    {"HeadOutOfRangeAndTheBatchAfterOneCrossingABlocksEndDamaged",
     [](Image& i) {
         ASSERT_NE(block_of(i, 1), int32((i.parked[1].end - 1 - 128) / kBs)) << "batch 1 crosses a block's end";
         const int64_t rec = i.parked[2].begin + 4 + 2 + 6;
         std::fill(i.b.begin() + rec, i.b.begin() + rec + 16, 0xEE);
         i.set32(i.recordAt + 23, 999999);
     },
     none, false, 2 * kPerBatch},
    // A delivery of batch 0 cut short after it zeroed the batch (as a
    // delivery does, before its record moves on), the write offset then
    // damaged into those zeros: batches of 7 records keep the chain in one
    // block. The batches past the zeros are delivered all the same.
    {"ADeliveryCutAfterItsZerosAndTheWriteOffsetAmongThem",
     [](Image& i) {
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_EQ(head, i.get32(i.recordAt + 27)) << "one block";
         i.zero(i.parked[0].begin, i.parked[0].end);
         i.set32(i.recordAt + 35, int32_t(i.parked[0].begin - at(head, 0)) + 1);
     },
     [](const Image&) { return std::set<int>{0}; }, false, -1, 0, kParkedAgain, 7},
    {"ADeliveryCutAfterItsZerosAndTheWriteOffsetAtTheirEnd",
     [](Image& i) {
         const int32_t head = i.get32(i.recordAt + 23);
         ASSERT_EQ(head, i.get32(i.recordAt + 27)) << "one block";
         i.zero(i.parked[0].begin, i.parked[0].end);
         i.set32(i.recordAt + 35, int32_t(i.parked[0].end - at(head, 0)));
     },
     [](const Image&) { return std::set<int>{0}; }, false, -1, 0, kParkedAgain, 7},
    // Used as it is, no damage: no copy either.
    {"FileLargerThanConfigured", [](Image& i) { i.b.resize(9 * 1048576, 0); }, none, false},
};

class CacheFileDamage : public ::testing::TestWithParam<Row> {};

TEST_P(CacheFileDamage, OnlyTheDamagedBatchesAreLost)
{
    const Row& row = GetParam();
    ScriptLink link;
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    SrvHandle srv = bench.Srv();
    std::vector<Parked> parked;
    auto park = [&](int i) {
        const std::string b = Series(1, 1000 + uint32(i * row.perBatch), i * row.perBatch, row.perBatch);
        const bool had = bench.file().HasRecord(srv);
        const int64_t begin = had ? at(srv->nTailNo, srv->nWriteOffset) : -1;
        ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(b.data()), int32(b.size())));
        parked.push_back({i, had ? begin : at(srv->nHeadNo, srv->nReadOffset), at(srv->nTailNo, srv->nWriteOffset)});
    };
    for (int i = 0; i < kBatches; ++i)
        park(i);
    if (row.drained > 0) {
        for (int i = 0; i < row.drained; ++i)
            ASSERT_EQ(0, bench.file().DelCurRecord(srv));
        parked.erase(parked.begin(), parked.begin() + row.drained);
        for (int i = kBatches; i < kBatches + row.again; ++i)
            park(i);
    } else {
        // A fresh file: the data blocks follow each other from block 1.
        ASSERT_EQ(srv->nHeadNo, 1);
        ASSERT_EQ(srv->nTailNo, srv->nBlockNumUsed);
    }
    const int64_t recordAt = at(srv->nBlockNo, 12 + (srv->nOrderInBlock - 1) * 231);
    bench.OpenFile();  // closes the file
    Image img{cftest::read_file(bench.FilePath()), parked, recordAt};
    row.damage(img);
    if (::testing::Test::HasFatalFailure())
        return;
    cftest::write_file(bench.FilePath(), img.b);
    const std::set<int> lost = row.lost(img);

    ASSERT_EQ(0, bench.OpenFile());
    bench.Start(&link, 30);
    ASSERT_TRUE(WaitFor([&] { return !bench.FileHasRecords(); }));
    const std::string fresh = Series(2, 5000, 7, 5);
    ASSERT_EQ(0, bench.Send(fresh));
    ASSERT_TRUE(WaitFor([&] {
        const auto s = link.saved();
        return !s.empty() && s.back() == Saved{2, 5004, 11};
    }));
    bench.Stop();

    std::vector<Saved> want;
    for (const Parked& p : parked) {
        if (lost.count(p.id) != 0)
            continue;
        for (const Saved& s : records_of(p.id, row.perBatch))
            if (int(s.value) != row.lostRecord)
                want.push_back(s);
    }
    const std::vector<Saved> add = Expected(2, 5000, 7, 5);
    want.insert(want.end(), add.begin(), add.end());
    const std::vector<Saved> got = link.saved();
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "lost batches expected: " << lost.size();
    EXPECT_EQ(row.copy, copied_aside(bench.Dir()));
    EXPECT_EQ(cftest::RawFile::load(bench.FilePath()).partition(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, CacheFileDamage, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
