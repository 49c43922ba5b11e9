// Opening existing files: checks of the base information, servers without
// data dropped, and corrupt chains repaired at start without refusing it.
#include <filesystem>
#include <functional>
#include <numeric>

#include "qdBuffer/cachefile_fixture.h"
#include "qdBuffer/cachefile_image.h"

using namespace cftest;

namespace {

// A file image of 4096-byte blocks (or `bs`) written from the format.
struct Image {
    std::vector<uint8_t> b;
    size_t bs;
    explicit Image(int32_t total, int32_t blockSize = 4096)
        : b(128 + static_cast<size_t>(total) * static_cast<size_t>(blockSize), 0), bs(static_cast<size_t>(blockSize))
    {
        set32(b, 0, blockSize);
        set32(b, 4, total);
        set32(b, 8, -1);
        set32(b, 12, 0);
        set32(b, 16, 0);
        set32(b, 124, 0x4F52455A);  // "ZERO": freed bytes read as zeros, as this build writes them
        info(0, -1, -1, 0);
    }
    size_t block(int32_t n) const { return 128 + static_cast<size_t>(n) * bs; }
    void info(int32_t n, int32_t next, int32_t prev, int32_t count)
    {
        set32(b, block(n), next);
        set32(b, block(n) + 4, prev);
        set32(b, block(n) + 8, count);
    }
    void record(int32_t n, int32_t order, uint16_t port, int32_t used, int32_t head, int32_t tail, int32_t read,
                int32_t write)
    {
        size_t r = block(n) + 12 + static_cast<size_t>(order - 1) * 231;
        b[r] = 1;
        set32(b, r + 1, static_cast<int32_t>(kLocalIp));
        b[r + 17] = static_cast<uint8_t>(port);
        b[r + 18] = static_cast<uint8_t>(port >> 8);
        set32(b, r + 19, used);
        set32(b, r + 23, head);
        set32(b, r + 27, tail);
        set32(b, r + 31, read);
        set32(b, r + 35, write);
    }
    // A server whose blocks each hold one batch filling the block to its end
    // (seq = first + index).
    void server(int32_t n, int32_t order, uint16_t port, const std::vector<int32_t>& blocks, int32_t first)
    {
        for (size_t i = 0; i < blocks.size(); ++i) {
            size_t at = block(blocks[i]);
            set32(b, at, i + 1 < blocks.size() ? blocks[i + 1] : 0);
            set32(b, at + 4, 4088);
            auto data = block_batch(first + static_cast<int32_t>(i));
            memcpy(&b[at + 8], data.data(), 4088);
        }
        record(n, order, port, static_cast<int32_t>(blocks.size()), blocks.front(), blocks.back(), 4, 4096);
    }
    void idle(const std::vector<int32_t>& chain)
    {
        set32(b, 8, chain.empty() ? -1 : chain.front());
        for (size_t i = 0; i < chain.size(); ++i)
            set32(b, block(chain[i]), i + 1 < chain.size() ? chain[i + 1] : -1);
    }
};

// Batches (seq, records) from offset 4 of the first block on, on into the
// next ones; linked, the last link 0. Returns the file position where they
// end.
size_t chain(Image& i, const std::vector<int32_t>& blocks, const std::vector<std::pair<int32_t, int>>& batches)
{
    std::vector<std::vector<char>> bs;
    for (const auto& [seq, n] : batches)
        bs.push_back(record_batch(seq, n));
    size_t k = 0, at = i.block(blocks[0]) + 4;
    for (uint8_t c : batch_stream(bs)) {
        if (at == i.block(blocks[k]) + i.bs)
            at = i.block(blocks[++k]) + 4;
        i.b[at++] = c;
    }
    for (size_t j = 0; j < blocks.size(); ++j)
        set32(i.b, i.block(blocks[j]), j + 1 < blocks.size() ? blocks[j + 1] : 0);
    return at;
}

std::map<uint16_t, std::vector<int32>> open_and_drain(const std::string& path, int32* rc, int32 sizeMb = 1)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    std::map<uint16_t, std::vector<int32>> out;
    *rc = cf.Init("v", path.c_str(), sizeMb, &found);
    for (SrvInfo* s : found) {
        auto& seqs = out[s->nPort];
        for (const auto& bt : drain(cf, s))
            seqs.push_back(block_batch_seq(bt));
    }
    return out;
}

bool copied_aside(const TmpDir& dir)
{
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("f.damaged-", 0) == 0)
            return true;
    return false;
}

// File position of a 4 KiB block (its link).
size_t block_at(int32 no) { return 128 + size_t(no) * 4096; }

// What the record of 127.0.0.1:5000 said once its batches were parked: its
// chain and tail block, and the file positions of its read and write
// offsets and of where the last batch parked begins.
struct Parked {
    std::vector<int32> chain;
    int32 tail = -1;
    int64_t readAt = 0, writeAt = 0, lastAt = 0;
};

// A new file of 4 KiB blocks with record_batch(seq, n) parked for
// 127.0.0.1:5000 at each step (n 0: the oldest batch delivered instead).
Parked park_steps(const std::string& path, const std::vector<std::pair<int32, int>>& steps)
{
    Parked out;
    CCacheFile cf;
    std::list<SrvInfo*> found;
    SrvHandle s = nullptr;
    if (cf.Init("v", path.c_str(), 1, &found) != 0 || cf.SaveSrvInfo(kLocalIp, 5000, &s) != 0) {
        ADD_FAILURE() << "no file to park in";
        return out;
    }
    for (const auto& [seq, n] : steps) {
        if (n == 0) {
            EXPECT_EQ(cf.DelCurRecord(s), 0);
            continue;
        }
        const bool had = cf.HasRecord(s);
        const int64_t end = had ? int64_t(block_at(s->nTailNo)) + s->nWriteOffset : 0;
        auto b = record_batch(seq, n);
        EXPECT_EQ(cf.SaveRecord(s, b.data(), int32(b.size())), 0);
        out.lastAt = had ? end : int64_t(block_at(s->nHeadNo)) + s->nReadOffset;
    }
    out.chain.assign(s->chain.begin(), s->chain.end());
    out.tail = s->nTailNo;
    out.readAt = int64_t(block_at(s->nHeadNo)) + s->nReadOffset;
    out.writeAt = int64_t(block_at(s->nTailNo)) + s->nWriteOffset;
    return out;
}

// The numbers of the batches every server of the file opened again
// delivers, salvaging what it cannot read; `park` parked first, where given.
std::vector<int32> reopen_and_drain(const std::string& path, const std::vector<char>& park = {}, int32 sizeMb = 1)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    std::vector<int32> got;
    EXPECT_EQ(cf.Init("v", path.c_str(), sizeMb, &found), 0);
    if (!park.empty()) {
        EXPECT_EQ(found.size(), 1u);
        if (found.size() == 1) {
            EXPECT_EQ(cf.SaveRecord(found.front(), const_cast<char*>(park.data()), int32(park.size())), 0);
        }
    }
    for (SrvInfo* s : found)
        for (int32 n : drain_salvaging(cf, s))
            got.push_back(n);
    return got;
}

// The same, by server port.
std::map<uint16_t, std::vector<int32>> reopen_and_drain_by_port(const std::string& path)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    std::map<uint16_t, std::vector<int32>> got;
    EXPECT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    for (SrvInfo* s : found)
        for (int32 n : drain_salvaging(cf, s))
            got[s->nPort].push_back(n);
    return got;
}

// Damaged base information never refuses the start: the file is copied aside,
// the base information rebuilt from the blocks and the batches kept, also
// when block 0's head is damaged too (its records still count).
TEST(CacheFileReopen, BaseInformationChecks)
{
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        bool kept;  // false: the file is new
    } cases[] = {
        {"block size", 0, 8192, true},
        {"total 0", 4, 0, true},
        {"total past the size", 4, 257, true},
        {"idle head -2", 8, -2, true},
        {"idle head past the total", 8, 6, true},
        {"info head 1", 12, 1, true},
        {"info tail -1", 16, -1, true},
        {"info tail past the total", 16, 6, true},
        {"info tail a data block", 16, 2, true},
        {"server count 18", 128 + 8, 18, true},
        {"server count -1", 128 + 8, -1, true},
        {"info chain leaves the file", 128, 77, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(6);
        set32(img.b, 16, 3);  // a second information block, block 3
        img.info(0, 3, -1, 1);
        img.server(0, 1, 1, {1, 2}, 10);
        img.info(3, -1, 0, 0);
        img.idle({4, 5});
        set32(img.b, c.at, c.value);
        write_file(dir / "f", img.b);
        int32 rc = -1;
        auto seqs = open_and_drain(dir / "f", &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(seqs[1], (c.kept ? std::vector<int32>{10, 11} : std::vector<int32>{}));
        EXPECT_TRUE(copied_aside(dir));
        RawFile f = RawFile::load(dir / "f");
        EXPECT_EQ(f.bs, 4096);
        EXPECT_EQ(f.total, c.kept ? 6 : 1);
        EXPECT_EQ(f.partition(), "");
        // And it opens as a sound file from now on.
        rc = -1;
        open_and_drain(dir / "f", &rc);
        EXPECT_EQ(rc, 0);
    }
}

// The other valid block size stated, with a block count that size allows:
// the file contradicts it (block 0 is written whole when the file is made;
// past the counted blocks and one batch's more, only zeros), and the blocks
// tell the size the batches were written with.
TEST(CacheFileReopen, BlockSizeTheFileContradicts)
{
    struct Case {
        const char* what;
        int32_t bs, total;         // as written
        int32_t statedBs, statedTotal;
        int32 sizeMb;
    } cases[] = {
        {"4 MiB blocks stated as 4096", 4194304, 3, 4096, 5, 60},
        {"4096-byte blocks stated as 4 MiB", 4096, 4, 4194304, 4, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(c.total, c.bs);
        img.info(0, -1, -1, 1);
        img.server(0, 1, 1, {1}, 10);  // one batch of 4088 bytes, ending at offset 4096
        set32(img.b, img.block(1), -1);
        img.idle(std::vector<int32_t>{2});
        set32(img.b, 0, c.statedBs);
        set32(img.b, 4, c.statedTotal);
        write_file(dir / "f", img.b);
        int32 rc = -1;
        auto seqs = open_and_drain(dir / "f", &rc, c.sizeMb);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(seqs[1], std::vector<int32>{10});
        EXPECT_TRUE(copied_aside(dir));
        RawFile f = RawFile::load(dir / "f");
        EXPECT_EQ(f.bs, c.bs);
        EXPECT_EQ(f.partition(), "");
    }
}

// A file of block 0 alone (nothing parked yet), its block size damaged into
// 4 MiB and its block 0 lost: nothing in it tells the size, but 4 MiB blocks
// leave a file of SizeMb 6 no room for a block of data: the size a file of
// SizeMb is made with is taken, and batches are parked and delivered again.
TEST(CacheFileReopen, AStatedBlockSizeThatLeavesNoRoomForData)
{
    TmpDir dir;
    Image img(1);
    set32(img.b, 0, 4194304);
    set32(img.b, 124, 2);
    std::fill(img.b.begin() + 128, img.b.end(), 0);
    write_file(dir / "f", img.b);
    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 6, &found), 0);
    SrvInfo* s = nullptr;
    ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &s), 0);
    auto b = block_batch(7);
    ASSERT_EQ(cf.SaveRecord(s, reinterpret_cast<char*>(b.data()), static_cast<int32>(b.size())), 0);
    std::vector<int32> got;
    for (const auto& bt : drain(cf, s))
        got.push_back(block_batch_seq(bt));
    EXPECT_EQ(got, std::vector<int32>{7});
    cf.Release();
    EXPECT_EQ(RawFile::load(dir / "f").bs, 4096);
}

// The first sector zeroed in a file of one data block whose link names the
// block an append cut short took but had not written: that link is no sign
// against the block size, and the batch is kept.
TEST(CacheFileReopen, FirstSectorZeroedWithTheLastLinkPastTheEnd)
{
    TmpDir dir;
    Image img(2);
    img.info(0, -1, -1, 1);
    img.server(0, 1, 1, {1}, 10);
    set32(img.b, img.block(1), 2);
    std::fill(img.b.begin(), img.b.begin() + 512, 0);
    write_file(dir / "f", img.b);
    int32 rc = -1;
    auto seqs = open_and_drain(dir / "f", &rc);
    EXPECT_EQ(rc, 0);
    std::vector<int32> all;
    for (const auto& s : seqs)
        all.insert(all.end(), s.second.begin(), s.second.end());
    EXPECT_EQ(all, std::vector<int32>{10});
    EXPECT_EQ(RawFile::load(dir / "f").bs, 4096);
}

TEST(CacheFileReopen, ServersWithoutDataAreDroppedAndEmptyBlocksFreed)
{
    TmpDir dir;
    // Block 0: A (no data), B (data), C (no data); block 4: D (no data).
    Image img(6);
    img.info(0, 4, -1, 3);
    img.record(0, 1, 1, 0, -1, -1, 0, 0);
    img.server(0, 2, 2, {1, 2}, 10);
    img.record(0, 3, 3, 0, -1, -1, 0, 0);
    img.info(4, -1, 0, 1);
    img.record(4, 1, 4, 0, -1, -1, 0, 0);
    set32(img.b, 16, 4);
    img.idle({3, 5});
    write_file(dir / "f", img.b);

    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front()->nPort, 2);
        EXPECT_EQ(found.front()->nBlockNo, 0);
        EXPECT_EQ(found.front()->nOrderInBlock, 1);
    }
    RawFile f = RawFile::load(dir / "f");
    EXPECT_EQ(f.infoTail, 0);
    EXPECT_EQ(f.link(0), -1);
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].port, 2);
    EXPECT_EQ(f.idleChain(), (std::vector<int32_t>{4, 3, 5}));
    EXPECT_EQ(f.partition(), "");
    int32 rc = 0;
    auto seqs = open_and_drain(dir / "f", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seqs[2], (std::vector<int32>{10, 11}));
}

TEST(CacheFileReopen, EmptyTailBlockBeforeARecordToDrop)
{
    TmpDir dir;
    Image img(3);
    img.info(0, 2, -1, 2);
    img.record(0, 1, 1, 0, -1, -1, 0, 0);
    img.server(0, 2, 2, {1}, 10);
    img.info(2, -1, 0, 0);
    set32(img.b, 16, 2);
    write_file(dir / "f", img.b);
    int32 rc = -1;
    auto seqs = open_and_drain(dir / "f", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(seqs[2], std::vector<int32>{10});
    RawFile f = RawFile::load(dir / "f");
    EXPECT_EQ(f.infoTail, 0);
    EXPECT_EQ(f.partition(), "");
}

// A broken chain is joined again from the links its blocks still hold; what
// cannot be joined costs only what lies beyond the break. The file is first
// copied aside whole.
TEST(CacheFileReopen, CorruptChainsKeepTheirIntactPart)
{
    // Server 1 on blocks 1, 2 (corrupted per case), server 2 on blocks 3, 4,
    // block 5 idle.
    struct Case {
        const char* what;
        void (*corrupt)(Image&);
        std::vector<int32> first;  // what server 1 still holds
        std::vector<int32> second = {20, 21};
        bool copied = true;  // a server's chain was refused
        std::vector<int32> nameless = {};  // what a record of its own holds (no record names its blocks)
    } cases[] = {
        {"intact", [](Image&) {}, {10, 11}, {20, 21}, false},
        {"link out of range", [](Image& i) { set32(i.b, i.block(1), 99); }, {10, 11}},
        {"link to block 0", [](Image& i) { set32(i.b, i.block(1), 0); }, {10, 11}},
        // The block nobody links to any more follows.
        {"link out of range, tail unknown",
         [](Image& i) {
             set32(i.b, i.block(1), 99);
             i.record(0, 1, 1, 2, 1, 77, 4, 4096);
         },
         {10, 11}},
        {"loop", [](Image& i) { set32(i.b, i.block(2), 1); i.record(0, 1, 1, 3, 1, 2, 4, 4096); }, {10, 11}},
        {"count too high", [](Image& i) { set32(i.b, i.block(2), 5); i.record(0, 1, 1, 3, 1, 2, 4, 4096); },
         {10, 11}},
        {"count too low", [](Image& i) { i.record(0, 1, 1, 1, 1, 2, 4, 4096); }, {10, 11}},
        {"offset past the block", [](Image& i) { i.record(0, 1, 1, 2, 1, 2, 4, 5000); }, {10, 11}},
        {"head moved", [](Image& i) { i.record(0, 1, 1, 2, 2, 2, 4, 4096); }, {10, 11}},
        {"head out of range", [](Image& i) { i.record(0, 1, 1, 2, 88, 2, 4, 4096); }, {10, 11}},
        // A block two chains reach goes with the one whose batches run into
        // it; the block nobody links to any more, which no record names and
        // no batch runs into, is a chain of its own.
        {"chain into the other server",
         [](Image& i) {
             set32(i.b, i.block(3), 2);
             i.record(0, 2, 2, 2, 3, 2, 4, 4096);
         },
         {10, 11},
         {20},
         true,
         {21}},
        // Each server keeps its own batches: none goes to the other's node.
        {"both chains' links out of range",
         [](Image& i) {
             set32(i.b, i.block(1), 99);
             set32(i.b, i.block(3), 99);
         },
         {10, 11},
         {20, 21}},
        // A record read as emptied may be one damaged to those fields: the
        // blocks it named may be its server's, not the broken chain's that
        // counts more blocks than it holds.
        {"the other record emptied, a link out of range and the count too high",
         [](Image& i) {
             set32(i.b, i.block(1), 99);
             i.record(0, 1, 1, 4, 1, 2, 4, 4096);
             i.record(0, 2, 2, 0, -1, -1, 0, 0);
         },
         {10, 11},
         {},
         true,
         {20, 21}},
        {"idle chain into a data block", [](Image& i) { set32(i.b, i.block(5), 3); }, {10, 11}, {20, 21}, false},
        {"idle chain loop", [](Image& i) { set32(i.b, i.block(5), 5); }, {10, 11}, {20, 21}, false},
        {"record twice", [](Image& i) {
             i.info(0, -1, -1, 3);
             i.server(0, 3, 1, {1, 2}, 10);
         }, {10, 11}, {20, 21}, false},
    };
    for (const auto& c : cases) {
        TmpDir dir;
        Image img(6);
        img.info(0, -1, -1, 2);
        img.server(0, 1, 1, {1, 2}, 10);
        img.server(0, 2, 2, {3, 4}, 20);
        img.idle({5});
        c.corrupt(img);
        write_file(dir / "f", img.b);

        int32 rc = -1;
        {
            CCacheFile cf;
            std::list<SrvInfo*> found;
            ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0) << c.what;
            EXPECT_EQ(found.size(), size_t(!c.first.empty()) + !c.second.empty() + !c.nameless.empty()) << c.what;
        }
        EXPECT_EQ(RawFile::load(dir / "f").partition(), "") << c.what;
        bool copy = false;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            copy = copy || e.path().filename().string().rfind("f.damaged-", 0) == 0;
        EXPECT_EQ(c.copied, copy) << c.what;
        auto seqs = open_and_drain(dir / "f", &rc);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(seqs[1], c.first) << c.what;
        EXPECT_EQ(seqs[2], c.second) << c.what;
        EXPECT_EQ(seqs[0], c.nameless) << c.what;
        EXPECT_EQ(RawFile::load(dir / "f").partition(), "") << c.what;
    }
}

// Runs of blocks no record names, the records read as emptied: where the
// file names two servers, the runs may be different servers' and each goes
// to a record of its own, so that no record delivers two servers' batches;
// where it names one, they are all its, under one record (the service
// drains one). Runs a link joins are one chain's pieces: one record, also
// where the batch crossing between them is damaged.
TEST(CacheFileReopen, RunsNoRecordNamesGoEachToARecordOfItsOwnWhereTheFileNamesSeveralServers)
{
    struct Case {
        const char* what;
        void (*make)(Image&);
        std::vector<std::vector<int32>> records;  // the batches each record delivers
    } cases[] = {
        {"two servers",
         [](Image& i) {
             i.info(0, -1, -1, 2);
             chain(i, {1, 2}, {{10, 150}, {11, 150}});
             chain(i, {3, 4}, {{20, 150}, {21, 150}});
             i.record(0, 1, 1, 0, -1, -1, 0, 0);
             i.record(0, 2, 2, 0, -1, -1, 0, 0);
         },
         {{10, 11}, {20, 21}}},
        {"one server",
         [](Image& i) {
             i.info(0, -1, -1, 1);
             chain(i, {1, 2}, {{10, 150}, {11, 150}});
             chain(i, {3, 4}, {{20, 150}, {21, 150}});
             i.record(0, 1, 1, 0, -1, -1, 0, 0);
         },
         {{10, 11, 20, 21}}},
        {"two servers, a link between runs, the batch crossing it damaged",
         [](Image& i) {
             i.info(0, -1, -1, 2);
             chain(i, {1, 2}, {{10, 100}, {11, 100}, {12, 20}});
             i.b[i.block(1) + 4 + 4 + 2202 + 1] ^= 0x40;  // batch 11's length
             i.record(0, 1, 1, 0, -1, -1, 0, 0);
             i.record(0, 2, 2, 0, -1, -1, 0, 0);
             for (size_t r = 0; r < 2; ++r)  // saved by this build
                 set32(i.b, i.block(0) + 12 + r * 231 + 13, kZeroMark);
         },
         {{10, 12}}},
        // An earlier build's freed blocks keep their old links.
        {"two servers, an earlier build's file, a link from one's run into the other's",
         [](Image& i) {
             set32(i.b, 124, 0);
             i.info(0, -1, -1, 2);
             chain(i, {1, 2}, {{10, 150}, {11, 150}});
             chain(i, {3, 4}, {{20, 150}, {21, 150}});
             set32(i.b, i.block(2), 3);
             i.record(0, 1, 1, 0, -1, -1, 0, 0);
             i.record(0, 2, 2, 0, -1, -1, 0, 0);
         },
         {{10, 11}, {20, 21}}},
    };
    for (const auto& c : cases) {
        TmpDir dir;
        Image img(6);
        c.make(img);
        img.idle({5});
        write_file(dir / "f", img.b);

        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0) << c.what;
        std::vector<std::vector<int32>> got;
        for (SrvInfo* s : found)
            got.push_back(drain_salvaging(cf, s));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.records) << c.what;
    }
}

// A record that reads as emptied, its offsets kept, leaves its blocks to be
// read from the data. A run of them holding one batch from its first byte
// that ends inside the run is that batch whole, whatever old bytes follow
// it (here ones that read as records running on past the block's end): no
// park a stop cut short (that one runs on past its last block), delivered.
TEST(CacheFileReopen, ARunHoldingAWholeBatchIsNoParkCutShort)
{
    TmpDir dir;
    Image img(5);
    set32(img.b, 124, 0);  // an earlier build ran on it: freed bytes are not zeros
    img.info(0, -1, -1, 1);
    size_t end = chain(img, {1, 2}, {{10, 300}});  // 6606 bytes: block 2 up to offset 2518
    // Old bytes up to the block's end: a batch head whose length is lost,
    // and records.
    set32(img.b, end, 0);
    img.b[end + 4] = static_cast<uint8_t>(200);
    const std::vector<char> old = record_batch(30, 200);
    for (size_t at = end + 6, k = 2; at < img.block(2) + 4096; ++at, ++k)
        img.b[at] = static_cast<uint8_t>(old[k]);
    set32(img.b, img.block(2), -1);
    img.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(end - img.block(2)));
    img.idle({3, 4});
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), std::vector<int32>{10});
}

// An earlier build's idle chain is believed (its blocks hold what it
// delivered), but not from a block that a block no chain holds links to
// and whose data runs on there, among the blocks one operation takes from
// its head: the chain of a record that reads as emptied goes on there (a
// stop cut an operation short before it moved the idle head), and its
// batches arrive. A damaged link into the idle chain that the data does
// not go on along, or one far down the chain, or a link whose batch's
// length does not end along the idle chain where a batch begins, the data
// ends or a record says its data ends, tells nothing: what the earlier
// build delivered does not come again (what no chain holds comes on
// doubt).
TEST(CacheFileReopen, AnEarlierBuildsIdleChainIsNotBelievedPastABlockAChainRunsInto)
{
    struct Case {
        const char* what;
        int32_t total;
        void (*make)(Image&);
        std::vector<int32> got;
    } cases[] = {
        {"the chain runs on into the idle chain", 6,
         [](Image& i) {
             const size_t end = chain(i, {1, 2, 3}, {{10, 150}, {11, 150}, {12, 150}});
             i.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(end - i.block(3)));
             chain(i, {4}, {{20, 150}});  // delivered
             chain(i, {5}, {{21, 150}});
             i.idle({4, 5, 2, 3});
         },
         {10, 11, 12}},
        {"a damaged link into it, the data ending before", 6,
         [](Image& i) {
             const size_t end = chain(i, {1, 2, 3}, {{10, 150}, {11, 150}, {12, 150}});
             i.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(end - i.block(3)));
             chain(i, {4}, {{20, 150}});
             chain(i, {5}, {{21, 150}});
             i.idle({4, 5});
             set32(i.b, i.block(3), 5);
         },
         {10, 11, 12}},
        // Blocks inside one batch of 22-byte records, 186 to a block, all
        // read alike: the data cannot tell the link is damaged.
        {"a damaged link far down it, the data alike", 400,
         [](Image& i) {
             const size_t end = chain(i, {1, 2, 3, 4}, {{10, 600}, {11, 20}});
             i.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(end - i.block(4)));
             std::vector<int32_t> idle;
             for (int32_t b = 5; b < 400; ++b)
                 idle.push_back(b);
             i.idle(idle);
             for (size_t k = 300; k < idle.size(); ++k)
                 memcpy(&i.b[i.block(idle[k]) + 4], &i.b[i.block(3) + 4], 4092);
             set32(i.b, i.block(2), idle[300]);
         },
         {10, 11}},
        // A drain cut short: it delivered 10 and 11 (400 records, from
        // block 4 on through 1 into 2) and was freeing 4 and 1 when it
        // stopped, 1's link already on the idle head, 6, inside the
        // delivered batch 21 (545 records in 9, 6, 7), whose records fit
        // 11's by their phase. 11's length ends in 6 inside 21: its data
        // does not go on there.
        {"a freed block's link to the idle head, the batch ending inside old data", 10,
         [](Image& i) {
             const size_t end = chain(i, {4, 1, 2, 3}, {{10, 150}, {11, 400}, {12, 150}});
             i.record(0, 1, 1, 0, -1, -1, 3932, static_cast<int32_t>(end - i.block(3)));
             chain(i, {9, 6, 7}, {{20, 10}, {21, 545}});
             i.idle({6, 7, 9});
             set32(i.b, i.block(1), 6);
         },
         {10, 11, 12}},
        // 4's link damaged onto the idle head, 6, inside the delivered
        // batch 21, whose records fit 11's (779 records) by their phase;
        // 11's length runs on past 7, where batch 22 begins: its data does
        // not go on there, though that length ends in 9 too close to the
        // block's end to tell.
        {"a damaged link onto the idle head, the batch running past a block where one begins", 13,
         [](Image& i) {
             const size_t end = chain(i, {4, 1, 2, 3, 10, 11}, {{10, 150}, {11, 779}, {12, 150}});
             i.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(end - i.block(11)));
             chain(i, {5, 6, 7, 8, 9}, {{20, 10}, {21, 362}, {22, 100}});
             i.idle({6, 7, 8, 9, 5});
             set32(i.b, i.block(4), 6);
         },
         {10, 11, 12}},
        // A link damaged onto the idle head: batch 20 (400 records) runs
        // past the idle chain's end.
        {"a freed block's link to the idle head, the batch running past its end", 10,
         [](Image& i) {
             const size_t end = chain(i, {1, 2, 3}, {{10, 150}, {11, 150}, {12, 150}});
             i.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(end - i.block(3)));
             chain(i, {4, 5, 8}, {{20, 400}});
             chain(i, {9, 6, 7}, {{21, 550}});
             i.idle({6});
             set32(i.b, i.block(4), 6);
         },
         {10, 11, 12, 20}},
        // A park whose saving of the idle head failed: the idle chain still
        // begins with 3 and 4, the blocks it took; the record's head is
        // damaged onto 3. 11's length, its head in 1, ends in 4 where the
        // record's write offset says its data ends; what follows there is
        // the delivered batch 20's old bytes.
        {"a damaged head, the batch ending where the record says its data does", 6,
         [](Image& i) {
             chain(i, {5, 4}, {{20, 300}});
             const size_t end = chain(i, {1, 2, 3, 4}, {{10, 150}, {11, 500}});
             i.record(0, 1, 1, 0, 3, 4, 4, static_cast<int32_t>(end - i.block(4)));
             i.idle({5, 3, 4});
         },
         {10, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(c.total);
        set32(img.b, 124, 0);
        img.info(0, -1, -1, 1);
        c.make(img);
        write_file(dir / "f", img.b);
        EXPECT_EQ(reopen_and_drain(dir / "f", {}, 2), c.got);
    }
}

// A batch of 600 records runs over four blocks; the value of one record,
// in the block after the batch's head or in one after a block wholly inside
// it, makes its last bytes pass for a batch's head (a length of 65536, a
// count of 200, then sound records running on past the block's end). The
// record reads as emptied: its blocks are read from the data, joined along
// their links. That block lies inside the batch, as the batch's length and
// records tell, whatever those bytes say: it and the batch after it arrive
// whole.
TEST(CacheFileReopen, BytesInsideALongBatchThatPassForAHeadBeginNoBatch)
{
    // The record whose value it is (22 bytes each, from the batch's count
    // on): it ends in block 2, or in block 3.
    for (const size_t rec : {size_t(272), size_t(454)}) {
        SCOPED_TRACE(rec);
        TmpDir dir;
        Image img(6);
        img.info(0, -1, -1, 1);
        std::vector<char> first = record_batch(10, 600);
        const int32_t value = 0x00C80001;
        memcpy(&first[2 + rec * 22 + 18], &value, 4);
        const std::vector<char> second = record_batch(11, 20);
        size_t k = 0, at = img.block(1) + 4;
        const std::vector<int32_t> blocks{1, 2, 3, 4};
        for (uint8_t c : batch_stream({first, second})) {
            if (at == img.block(blocks[k]) + img.bs)
                at = img.block(blocks[++k]) + 4;
            img.b[at++] = c;
        }
        for (size_t j = 0; j < blocks.size(); ++j)
            set32(img.b, img.block(blocks[j]), j + 1 < blocks.size() ? blocks[j + 1] : -1);
        img.record(0, 1, 1, 0, -1, -1, 4, static_cast<int32_t>(at - img.block(4)));
        img.idle({5});
        write_file(dir / "f", img.b);

        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(drain(cf, found.front()), (std::vector<std::vector<char>>{first, second}));
    }
}

// An earlier build's file: the record's head block, 1, holds the end of
// the delivered batch 3 (its head in block 6, idle now), then, at the read
// offset, 10 bytes before the block's end, the head of batch 10 (600
// records), too close to the end to be found by itself; a link past it is
// damaged. The read offset says where the batch begins, and its length
// lands along the links: 10 and 11 arrive, and 3 does not come again.
TEST(CacheFileReopen, ABrokenRecordsReadOffsetTellsWhereABatchBeginsTooLateToBeFound)
{
    TmpDir dir;
    Image img(8);
    set32(img.b, 124, 0);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {6, 1, 2, 3, 4, 5, 7}, {{2, 1}, {3, 370}, {10, 600}, {11, 300}});
    img.record(0, 1, 1, 6, 1, 7, 4086, static_cast<int32_t>(end - img.block(7)));
    img.idle({6});
    set32(img.b, img.block(5), 999999);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11}));
}

// Many such runs (here 300 one-block pieces) in a file that names two
// servers and may not grow: the records of their own fill the block of
// records, and the start takes no block for more (it would fail for want of
// one, and deliver nothing).
TEST(CacheFileReopen, ManyRunsNoRecordNamesTakeNoBlockForRecords)
{
    const int32_t n = 300;
    TmpDir dir;
    Image img(n + 1);
    img.info(0, -1, -1, 2);
    for (int32_t i = 1; i <= n; ++i) {
        set32(img.b, img.block(i), -1);
        set32(img.b, img.block(i) + 4, 4088);
        const auto data = block_batch(i);
        memcpy(&img.b[img.block(i) + 8], data.data(), 4088);
    }
    img.record(0, 1, 1, 0, -1, -1, 0, 0);
    img.record(0, 2, 2, 0, -1, -1, 0, 0);
    write_file(dir / "f", img.b);

    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0);
    std::vector<int32> got;
    for (SrvInfo* s : found)
        for (const auto& bt : drain(cf, s))
            got.push_back(block_batch_seq(bt));
    std::sort(got.begin(), got.end());
    std::vector<int32> all(n);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(got, all);
    EXPECT_EQ(std::filesystem::file_size(dir / "f"), img.b.size());
}

// A run of blocks no record names is a version of a chain's batch (a
// partial delivery cut short) only where it holds what the chain holds
// between its offsets: the old bytes before a read offset or past a write
// offset that an earlier build leaves, its freed blocks taken again, may be
// another server's.
TEST(CacheFileReopen, OldBytesOutsideAChainsOffsetsMakeNoRunAVersionOfIt)
{
    for (const bool before : {true, false}) {
        TmpDir dir;
        Image img(6);
        set32(img.b, 124, 0);  // an earlier build's: freed blocks keep their bytes
        img.info(0, -1, -1, 2);
        auto put = [&](size_t at, const std::vector<char>& body) {
            set32(img.b, at, static_cast<int32_t>(body.size()));
            memcpy(&img.b[at + 4], body.data(), body.size());
            return at + 4 + body.size();
        };
        // Server 1: batch 10 in block 1, batch 20's bytes left before or
        // after it.
        set32(img.b, img.block(1), 0);
        const size_t at = img.block(1) + 4;
        const size_t from = before ? put(at, record_batch(20, 3)) : at;
        const size_t end = put(from, record_batch(10, 3));
        if (!before)
            put(end, record_batch(20, 3));
        img.record(0, 1, 1, 1, 1, 1, static_cast<int32_t>(from - img.block(1)), static_cast<int32_t>(end - img.block(1)));
        // Server 2's batches 20 and 21 in block 3, its record read as emptied.
        set32(img.b, img.block(3), 0);
        put(put(img.block(3) + 4, record_batch(20, 3)), record_batch(21, 3));
        img.record(0, 2, 2, 0, -1, -1, 0, 0);
        img.idle({2, 4, 5});
        write_file(dir / "f", img.b);

        auto got = reopen_and_drain_by_port(dir / "f");
        EXPECT_EQ(got[1], (std::vector<int32>{10})) << (before ? "before" : "after");
        EXPECT_EQ(got[0], (std::vector<int32>{20, 21})) << (before ? "before" : "after");
    }
}

int g_writes = 0;  // writes of the cache file seen while the first one fails
int32 FirstWriteFails() { return g_writes++ == 0 ? EIO : 0; }

// A server whose one block holds no batch is emptied; when that record cannot
// be saved, the start fails and its block stays its own: never on the idle
// chain while the record still names it. The next start empties it.
TEST(CacheFileReopen, AServerIsEmptiedOnlyOnceItsRecordIsSaved)
{
    TmpDir dir;
    Image img(2);
    img.info(0, -1, -1, 1);
    img.record(0, 1, 1, 1, 1, 1, 100, 100);  // no batch between the offsets, none in the block
    write_file(dir / "f", img.b);
    int32 rc = 0;
    g_writes = 0;
    g_pfnCacheFileWriteError = FirstWriteFails;
    open_and_drain(dir / "f", &rc);
    g_pfnCacheFileWriteError = nullptr;
    EXPECT_EQ(rc, EIO);
    RawFile f = RawFile::load(dir / "f");
    EXPECT_EQ(f.partition(), "");
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].head, 1);

    EXPECT_TRUE(open_and_drain(dir / "f", &rc)[1].empty());
    EXPECT_EQ(rc, 0);
    f = RawFile::load(dir / "f");
    EXPECT_EQ(f.partition(), "");
    EXPECT_EQ(f.idleChain(), (std::vector<int32_t>{1}));
}

TEST(CacheFileReopen, BlocksNoChainReachesAreReturned)
{
    TmpDir dir;
    Image img(8);  // blocks 5, 6 and 7 lie in no chain: a crash left them
    img.info(0, -1, -1, 1);
    img.server(0, 1, 1, {1, 2}, 10);
    img.idle({3, 4});
    write_file(dir / "f", img.b);
    int32 rc = -1;
    auto seqs = open_and_drain(dir / "f", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(seqs[1], (std::vector<int32>{10, 11}));
    RawFile f = RawFile::load(dir / "f");
    EXPECT_EQ(f.partition(), "");
    EXPECT_EQ(f.idleChain().size(), 7u);
}

// The record lost, its last batch ending two bytes into a sector with a
// value's high bytes (zeros): a tear reads so too, but only one that zeroes
// from a record's head or from the value's first byte on tells itself. The
// batch is whole and arrives: where the write offset is left, it says where
// the record's last park ended; where it is lost too, nothing says the park
// was cut short. A batch whose last value a sector's zeros begin at is a
// park a stop tore, and does not come garbled.
TEST(CacheFileReopen, AnEmptiedRecordsLastBatchEndingInAValuesZerosIsWhole)
{
    using Bytes = std::vector<uint8_t>;
    const size_t rec = 128 + 12;
    const auto empty = [&](Bytes& b) {
        set32(b, rec + 19, 0);
        set32(b, rec + 23, -1);
        set32(b, rec + 27, -1);
    };
    const auto zeroed = [&](Bytes& b) { std::fill_n(b.begin() + rec, 231, 0); };
    const struct {
        const char* what;
        int records;  // of the one batch, parked from file position 4,228 on
        int intoSector;  // where that batch ends: bytes into a sector
        std::function<void(Bytes&)> damage;
        std::vector<int32> want;
    } cases[] = {
        {"emptied but for its offsets", 180, 2, empty, {1}},
        {"emptied, its offsets too", 180, 2,
         [&](Bytes& b) {
             empty(b);
             set32(b, rec + 31, 0);
             set32(b, rec + 35, 0);
         },
         {1}},
        {"zeroed", 180, 2, zeroed, {1}},
        {"with the first sector", 180, 2, [](Bytes& b) { std::fill_n(b.begin(), 512, 0); }, {1}},
        // (The last value, at 6,144, begins a sector.)
        {"zeroed, the last value torn", 87, 4,
         [&](Bytes& b) {
             zeroed(b);
             std::fill_n(b.begin() + 6144, 4, 0);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        const Parked p = park_steps(path, {{1, c.records}});
        ASSERT_EQ(p.writeAt % 512, c.intoSector);
        Bytes b = read_file(path);
        c.damage(b);
        write_file(path, b);
        EXPECT_EQ(reopen_and_drain(path), c.want);
    }
}

// The record's write offset lowered: what lies past it is looked at for a
// park a stop tore, whose last sector reads as zeros and nothing after it.
// A batch whose last bytes are a value's zeros across a sector start, with
// others after it, is none (the next park would have begun where it did);
// nor is a length read inside a batch that lands in the zeros after the
// data. What lies past the offset comes.
TEST(CacheFileReopen, ALoweredWriteOffsetTakesNoWholeBatchForATornPark)
{
    const size_t write = 128 + 12 + 35;  // the record's field
    const struct {
        const char* what;
        std::vector<std::pair<int32, int>> steps;
        int32 lowerTo;  // bytes from the first batch's length
        bool secondEndsThere;  // the second batch's length damaged to end there
        std::vector<int32> want;
    } cases[] = {
        // (The fifth batch ends at file position 4,610, after 16 records.)
        {"before a batch ending in zeros at a sector start", {{1, 4}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 10}},
         (6 + 4 * 22) + (6 + 3 * 22), false, {1, 2, 3, 4, 5, 6}},
        // (The seconds of the second batch's 21st record: 2,020.)
        {"inside a batch whose length is damaged", {{1, 10}, {2, 40}, {3, 5}}, (6 + 10 * 22) + 6 + 20 * 22 + 6, true,
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        const Parked p = park_steps(path, c.steps);
        ASSERT_EQ(p.chain.size(), 1u);
        std::vector<uint8_t> b = read_file(path);
        set32(b, write, int32_t(p.readAt - int64_t(block_at(p.tail))) + c.lowerTo);
        if (c.secondEndsThere)
            set32(b, size_t(p.readAt) + (6 + 10 * 22), c.lowerTo - (6 + 10 * 22) - 4);
        write_file(path, b);
        EXPECT_EQ(reopen_and_drain(path), c.want);
    }
}

// A link passes over a block of its own chain, so the links from the
// head reach the tail in fewer blocks than the record's count: they are
// believed only where every batch runs soundly along them. One batch of 94
// bytes, then five of a block's payload each, so each runs from 94 bytes
// into a block to 94 bytes into the next: their lengths land whichever
// blocks are passed over, but their text records come last or first by
// turns, so a batch read on in a block of another does not walk to its
// length. The chain is rebuilt from the blocks, and every batch comes.
TEST(CacheFileReopen, ALinkPassingOverBlocksOfItsOwnChainIsNotBelievedForTheCount)
{
    TmpDir dir;
    const std::string path = dir / "f";
    std::vector<std::vector<char>> parked = {record_batch(1, 4)};
    for (int32 seq = 2; seq <= 6; ++seq) {
        std::vector<char> b = block_batch(seq);
        if (seq % 2 == 0)  // the text record (its last 38 bytes) first
            std::rotate(b.begin() + 2, b.end() - 38, b.end());
        parked.push_back(b);
    }
    std::vector<int32> chain;
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        SrvHandle s = nullptr;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &s), 0);
        for (auto& b : parked)
            ASSERT_EQ(cf.SaveRecord(s, b.data(), int32(b.size())), 0);
        chain.assign(s->chain.begin(), s->chain.end());
    }
    ASSERT_EQ(chain.size(), 6u);
    std::vector<uint8_t> b = read_file(path);
    set32(b, block_at(chain[1]), chain[3]);
    write_file(path, b);
    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(drain(cf, found.front()), parked);
}

// Zeros at the read offset are what a stop left of a delivery only where the
// batch they lead to reads as one: a 4 MiB block whose one batch has its
// length zeroed, its write offset raised to the block's end, offers a length
// in its records that runs on into the zeros after them. The batch is not
// passed over as delivered and zeroed: it comes, or a copy aside holds it.
TEST(CacheFileReopen, ZerosAtTheReadOffsetPassNoBatchThatReadsAsNone)
{
    TmpDir dir;
    constexpr int32_t kBig = 4 << 20;
    Image img(2, kBig);
    img.info(0, -1, -1, 1);
    const auto batch = record_batch(7, 45);  // 992 bytes
    set32(img.b, img.block(1), -1);
    memcpy(&img.b[img.block(1) + 8], batch.data(), batch.size());  // its length left zeros
    img.record(0, 1, 5000, 1, 1, 1, 4, kBig);
    set32(img.b, img.block(0) + 12 + 13, 0x4F52455A);  // saved by this build
    write_file(dir / "f", img.b);
    const std::vector<int32> got = reopen_and_drain(dir / "f", {}, 8);
    EXPECT_TRUE(got == std::vector<int32>{7} || copied_aside(dir)) << got.size() << " batches came";
}

// A write offset lowered into the last batch, whose length is damaged too:
// its last byte a zero (a value's high byte), nothing past the offset tells
// it. The batch's records, not its length, tell where it ends: the offset is
// not believed, and a batch parked next does not overwrite its last byte.
TEST(CacheFileReopen, ARecordsWriteOffsetInsideTheLastBatchWhoseLengthIsDamaged)
{
    TmpDir dir;
    const std::string path = dir / "f";
    const Parked p = park_steps(path, {{1, 50}, {2, 1}});
    std::vector<uint8_t> b = read_file(path);
    const size_t rec = 128 + 12;
    ASSERT_EQ(b[size_t(p.lastAt) + 27], 0) << "the last batch ends in a zero";
    set32(b, rec + 35, le32(b, rec + 35) - 1);
    set32(b, size_t(p.lastAt), 1);
    write_file(path, b);
    EXPECT_EQ(reopen_and_drain(path, record_batch(3, 10)), (std::vector<int32>{1, 2, 3}));
}

// A batch that begins in one block, fills the next and ends two bytes into
// a third, zeros (its last value's high bytes): the third reads as a free
// block. With the record's tail lost, the blocks are joined by their data,
// and the batch's records, read from where it begins, end in that block:
// the batch is whole, and comes.
TEST(CacheFileReopen, ABatchEndingInZerosTwoBlocksOnIsWhole)
{
    TmpDir dir;
    const std::string path = dir / "f";
    // The last from 3,780 on, 4,406 bytes.
    const Parked p = park_steps(path, {{1, 57}, {2, 57}, {3, 57}, {4, 200}});
    ASSERT_EQ(p.chain.size(), 3u);
    ASSERT_EQ(p.writeAt, int64_t(block_at(p.tail)) + 4 + 2);
    std::vector<uint8_t> b = read_file(path);
    set32(b, 128 + 12 + 27, 99);  // the tail
    write_file(path, b);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{1, 2, 3, 4}));
}

// A park a stop cut short begins at the record's write offset in its tail
// block and runs past the block's end, into a block its link names that
// still reads as free. With three links of the chain damaged, the blocks
// are joined by their data, and the park's records line up with those of a
// block a damaged link lost. The park goes on only where its block's link
// says, and the chain ends where its record does.
TEST(CacheFileReopen, AParkCutShortAtTheTailGoesOnInNoBlockALinkLost)
{
    TmpDir dir;
    const std::string path = dir / "f";
    // The first batch's blocks freed, then taken again last first: the
    // second runs from block 9 into block 2.
    const Parked p = park_steps(path, {{1, 1515}, {1, 0}, {2, 1343}});
    const std::vector<int32>& chain = p.chain;
    ASSERT_GE(chain.size(), 6u);
    const int64_t blockEnd = int64_t(block_at(p.tail + 1));
    std::vector<uint8_t> bytes = read_file(path);
    // The cut park: its length and records up to the tail block's end,
    // a text record first (its records then line up with those of the
    // blocks the batch before it filled).
    auto park = record_batch(3, 2025);
    park[0] = char(2026 & 0xFF);
    park[1] = char(2026 >> 8);
    const char text[] = {1, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, char(192), 0, 6, 0, 0, 0, 18, 0};
    std::vector<char> entry(text, text + sizeof text);
    entry.resize(entry.size() + 18, 'x');
    park.insert(park.begin() + 2, entry.begin(), entry.end());
    set32(bytes, size_t(p.writeAt), int32_t(park.size()));
    memcpy(&bytes[size_t(p.writeAt) + 4], park.data(), size_t(blockEnd - p.writeAt - 4));
    set32(bytes, block_at(p.tail), 1);  // it took block 1 next, free still
    set32(bytes, block_at(chain[0]), 999999);
    set32(bytes, block_at(chain[chain.size() - 3]), 999999);
    set32(bytes, block_at(chain[chain.size() - 2]), 11);
    write_file(path, bytes);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{2}));
}

// A batch ends 18 bytes before a block's end and the next begins there: its
// length, count and first record's head run into the block the link names.
// With an earlier link of the chain damaged, where the records of that
// block begin is not told, and the bytes there read as a record too long to
// go on in the next block: the data went on nowhere. Another block whose
// records line up (values whose high bytes read as a record's length) then
// took the next block, and the batches between were given up. Where records
// cross a block's end, a batch may begin there as well.
TEST(CacheFileReopen, ABatchBeginningWhereTheLastRecordEndedGoesOnWhereItsLinkSays)
{
    TmpDir dir;
    const std::string path = dir / "f";
    // (Values from 0x100001 on: their high bytes read as 16.) Seven of 28
    // bytes each; one up to 4,074 of the fifth block, then one of 17,276.
    std::vector<std::pair<int32, int>> steps;
    std::vector<int32> want;
    for (int32 seq = 0x100001; seq < 0x100001 + 9; ++seq) {
        steps.push_back({seq, seq < 0x100001 + 7 ? 1 : seq == 0x100001 + 7 ? 920 : 785});
        want.push_back(seq);
    }
    const Parked p = park_steps(path, steps);
    ASSERT_EQ(p.chain.size(), 10u);
    std::vector<uint8_t> bytes = read_file(path);
    set32(bytes, block_at(p.chain[1]), -2);
    set32(bytes, block_at(p.chain[5]), -1000);
    write_file(path, bytes);
    EXPECT_EQ(reopen_and_drain(path), want);
}

// A park a stop cut short past the record's write offset went on in six
// blocks past the block count, each linked on; the links of the chain's
// first block and of one in its middle are damaged. The park goes on along
// its own links (a tail's link into a block the free list held is the
// park's own), so its last block, whose data runs on into nothing, is no
// piece left to join by data to a block a damaged link lost.
TEST(CacheFileReopen, AParkCutShortGoesOnAlongItsOwnLinksIntoBlocksPastTheCount)
{
    TmpDir dir;
    const std::string path = dir / "f";
    // (Values from 0x100001 on: their high bytes read as a record's
    // length.) The first batch's blocks freed.
    const Parked p = park_steps(path, {{0x100001, 1241}, {0x100001, 0}, {0x100002, 1963}});
    ASSERT_EQ(p.chain.size(), 11u);
    std::vector<uint8_t> bytes = read_file(path);
    const auto park = record_batch(0x100003, 2007);
    std::vector<uint8_t> c(4 + park.size());
    set32(c, 0, int32_t(park.size()));
    memcpy(&c[4], park.data(), park.size());
    int64_t at = p.writeAt;
    size_t done = 0;
    int32 blk = p.tail;
    for (int n = 0; n < 7 && done < c.size(); ++n) {
        const int64_t end = int64_t(block_at(blk + 1));
        if (bytes.size() < size_t(end))
            bytes.resize(size_t(end), 0);
        const size_t take = std::min(c.size() - done, size_t(end - at));
        memcpy(&bytes[size_t(at)], &c[done], take);
        done += take;
        if (n < 6) {
            const int32 next = n == 0 ? int32((bytes.size() - 128) / 4096) : blk + 1;
            set32(bytes, block_at(blk), next);
            blk = next;
            at = int64_t(block_at(blk)) + 4;
        }
    }
    ASSERT_LT(done, c.size()) << "the park runs on past its last block";
    set32(bytes, block_at(p.chain[0]), 999999);
    set32(bytes, block_at(p.chain[6]), 999999);
    write_file(path, bytes);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{0x100002}));
}

// A drain delivered the first batch (its bytes zeros now); the length of the
// batch at the read offset is then doubled. The offset holds (zeros before
// it, the batches after it running on to the write offset): the salvage
// mends the length, and no other batch goes with it.
TEST(CacheFileReopen, ADamagedLengthAtTheReadOffsetAfterADrainCostsNoOtherBatch)
{
    TmpDir dir;
    const std::string path = dir / "f";
    const Parked p = park_steps(path, {{0, 28}, {1, 1273}, {2, 308}, {3, 4}, {4, 1}, {0, 0}});
    std::vector<uint8_t> b = read_file(path);
    set32(b, size_t(p.readAt), 2 * le32(b, size_t(p.readAt)));
    write_file(path, b);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{1, 2, 3, 4}));
}

// A partial delivery copied batches 10 (less its first record), 11 and 12
// into block 2 and switched the record to it; a stop cut short its zeroing
// of block 1, the old version, which holds the last bytes of 11 and 12
// whole. Then the length of 11 in the chain is one more (its records still
// lead to 12). What block 1 holds is the chain's still: nothing arrives
// twice, and 11 arrives once, its length mended.
TEST(CacheFileReopen, ACopyOfBatchesPastALengthAloneDamagedIsTheChainsStill)
{
    TmpDir dir;
    Image img(3);
    img.info(0, -1, -1, 1);
    chain(img, {1}, {{10, 41}, {11, 60}, {12, 20}});
    const size_t end = chain(img, {2}, {{10, 40}, {11, 60}, {12, 20}});
    img.record(0, 1, 1, 1, 2, 2, 4, static_cast<int32_t>(end - img.block(2)));
    set32(img.b, img.block(1), -1);
    set32(img.b, img.block(2), -1);
    const size_t old11 = img.block(1) + 4 + 4 + 2 + 41 * 22;
    std::fill(img.b.begin() + static_cast<std::ptrdiff_t>(img.block(1) + 4),
              img.b.begin() + static_cast<std::ptrdiff_t>(old11 + 300), 0);
    const size_t at11 = img.block(2) + 4 + 4 + 2 + 40 * 22;
    set32(img.b, at11, le32(img.b, at11) + 1);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
}

// The length of 11, which runs from block 1 through blocks 2 and 3 into
// block 4, lowered to land in block 3, while 11's count and records run on
// past its end. The write offset is damaged too, so the chain is read from
// the blocks: block 3 lies inside 11, as its count tells, and 11 arrives
// whole (its length mended), then 12.
TEST(CacheFileReopen, ALengthLandingShortOfWhereItsCountsRecordsRunIsTheDamagedOne)
{
    TmpDir dir;
    Image img(6);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1, 2, 3, 4}, {{10, 4}, {11, 600}, {12, 20}});
    set32(img.b, img.block(4), -1);
    img.record(0, 1, 1, 4, 1, 4, 4, 17404);
    const size_t at11 = img.block(1) + 4 + 4 + 2 + 4 * 22;
    ASSERT_EQ(le32(img.b, at11), 2 + 600 * 22);
    ASSERT_GT(end, img.block(4));
    set32(img.b, at11, 8800);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
}

// 10 runs from block 1 into block 2, where 11 follows it, damaged from its
// length's high byte on; 12 runs from block 2 on through blocks 3 and 4
// into block 5. The link of block 3 is damaged to name block 1, the head:
// the links close a loop, and that link is the damaged one, so the others
// hold as they would without it. 10 arrives whole, 11 is set aside (a copy
// holds it), then 12.
TEST(CacheFileReopen, ALinkBackToTheHeadLeavesTheOtherLinksOfItsLoopBelieved)
{
    TmpDir dir;
    Image img(6);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1, 2, 3, 4, 5}, {{10, 200}, {11, 3}, {12, 600}});
    set32(img.b, img.block(5), -1);
    img.record(0, 1, 1, 5, 1, 5, 4, static_cast<int32_t>(end - img.block(5)));
    const size_t at11 = img.block(1) + 4 + 4 + 2 + 200 * 22 - 4092 + 4096;
    ASSERT_EQ(le32(img.b, at11), 2 + 3 * 22);
    for (size_t i = 3; i < 18; ++i)
        img.b[at11 + i] ^= 0x5A;
    set32(img.b, img.block(3), 1);
    write_file(dir / "f", img.b);
    const std::vector<int32> got = reopen_and_drain(dir / "f");
    EXPECT_EQ(std::count(got.begin(), got.end(), 10), 1) << ::testing::PrintToString(got);
    EXPECT_EQ(std::count(got.begin(), got.end(), 12), 1) << ::testing::PrintToString(got);
}

// Six zeros between 10 and 11 read as a batch's length and a count of no
// records, 11 right after: the service never parks a batch of no records,
// so no length is mended to make one, and nothing arrives garbled.
TEST(CacheFileReopen, ZerosBetweenBatchesAreNoBatchOfNoRecords)
{
    TmpDir dir;
    Image img(3);
    img.info(0, -1, -1, 1);
    auto put = [&](size_t at, const std::vector<char>& body) {
        set32(img.b, at, static_cast<int32_t>(body.size()));
        memcpy(&img.b[at + 4], body.data(), body.size());
        return at + 4 + body.size();
    };
    const size_t end = put(put(img.block(1) + 4, record_batch(10, 3)) + 6, record_batch(11, 3));
    set32(img.b, img.block(1), -1);
    img.record(0, 1, 1, 1, 1, 1, 4, static_cast<int32_t>(end - img.block(1)));
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11}));
}

// A park a stop cut short wrote 11's first bytes after 10 in block 3 (the
// rest of the write torn: zeros), and the link of block 2, inside 10, is
// damaged. Block 3, which nothing links to now, is where 10's records and
// length end: a batch's head too short to be found there by itself, then
// zeros, is no other data 10 would run into. 10 arrives.
TEST(CacheFileReopen, ABatchEndingJustBeforeABlocksDataEndsGoesOnThere)
{
    TmpDir dir;
    Image img(5);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1, 2, 3}, {{10, 400}});
    const std::vector<char> head = record_batch(11, 300);
    set32(img.b, end, static_cast<int32_t>(head.size()));
    std::copy(head.begin(), head.begin() + 7, img.b.begin() + std::ptrdiff_t(end + 4));
    set32(img.b, img.block(3), -1);
    img.record(0, 1, 1, 3, 1, 3, 4, static_cast<int32_t>(end - img.block(3)));
    set32(img.b, img.block(0) + 12 + 13, 0x4F52455A);  // the record's mark: this build's
    set32(img.b, img.block(2), 2147483647);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10}));
}

// A partial delivery copied batch 10 less its first record, 11 and 12 into
// block 2, and a stop tore the write: 12's last bytes there are zeros. The
// copy holds nothing the chain does not but that torn batch, which reads as
// no batch the collectors write: it is what the cut operation left, freed,
// and nothing arrives garbled.
TEST(CacheFileReopen, ACopyWhoseLastBatchAStopToreIsNoVersionOfTheChains)
{
    TmpDir dir;
    Image img(3);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1}, {{10, 4}, {11, 3}, {12, 3}});
    const size_t rest = img.block(1) + 4 + 4 + 2 + 22;  // 10's second record
    std::vector<uint8_t> copy(6);
    set32(copy, 0, 2 + 3 * 22);
    copy[4] = 3;
    copy.insert(copy.end(), img.b.begin() + std::ptrdiff_t(rest), img.b.begin() + std::ptrdiff_t(end));
    std::fill(copy.end() - 11, copy.end(), 0);  // the torn write
    std::copy(copy.begin(), copy.end(), img.b.begin() + std::ptrdiff_t(img.block(2) + 4));
    set32(img.b, img.block(1), -1);
    set32(img.b, img.block(2), -1);
    img.record(0, 1, 1, 1, 1, 1, 4, static_cast<int32_t>(end - img.block(1)));
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
}

// A partial delivery delivered a batch's first record and copied the rest
// of it (10), and 11, into block 2; a stop cut it short before the record
// was switched. Then the batch in the chain is damaged (its count, or its
// first record's length): the chain does not deliver what the copy holds of
// it, so the copy is no copy of what the chain delivers, and 10 arrives
// from it.
TEST(CacheFileReopen, ACopyOfRecordsWhoseBatchInTheChainIsDamagedIsDelivered)
{
    const struct {
        const char* what;
        size_t at, n;  // bytes damaged in the chain's batch
    } cases[] = {{"its count", 4, 0}, {"its first record's length", 10, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(3);
        img.info(0, -1, -1, 1);
        auto put = [&](size_t at, const std::vector<char>& body) {
            set32(img.b, at, static_cast<int32_t>(body.size()));
            memcpy(&img.b[at + 4], body.data(), body.size());
            return at + 4 + body.size();
        };
        // The chain: a record, then 10's three (as one batch of four), and
        // 11; the copy: 10 and 11.
        const std::vector<char> ten = record_batch(10, 3), first = record_batch(9, 1);
        std::vector<char> four(ten);
        four[0] = 4;
        four.insert(four.begin() + 2, first.begin() + 2, first.end());
        const size_t end = put(put(img.block(1) + 4, four), record_batch(11, 3));
        put(put(img.block(2) + 4, ten), record_batch(11, 3));
        set32(img.b, img.block(1), -1);
        set32(img.b, img.block(2), -1);
        img.record(0, 1, 1, 1, 1, 1, 4, static_cast<int32_t>(end - img.block(1)));
        const size_t batch = img.block(1) + 4;
        if (c.n == 0)
            img.b[batch + c.at] ^= 0x10;  // 4 records: 20
        else
            std::fill_n(img.b.begin() + std::ptrdiff_t(batch + c.at), c.n, 0);
        write_file(dir / "f", img.b);
        const std::vector<int32> got = reopen_and_drain(dir / "f");
        EXPECT_EQ(std::count(got.begin(), got.end(), 10), 1) << ::testing::PrintToString(got);
        EXPECT_GE(std::count(got.begin(), got.end(), 11), 1);
    }
}

// This build's file: batch 9 delivered (zeros), then 10, a record inside it
// damaged (its length intact), and 11, whose head lies in the last 10 bytes
// of block 1, too few to tell itself, running on into block 2 before 12.
// The read offset is damaged: the chain is rebuilt from the blocks. The
// data after the delivered zeros begins with a batch, whose length lands
// on 11: 10 is set aside, 11 and 12 arrive.
TEST(CacheFileReopen, ABatchDamagedInsideAfterDeliveredZerosLeadsOnByItsLength)
{
    TmpDir dir;
    Image img(3);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1, 2}, {{9, 40}, {10, 145}, {11, 8}, {12, 6}});
    const size_t at10 = img.block(1) + 4 + 4 + 2 + 40 * 22;
    ASSERT_EQ(at10 + 4 + 2 + 145 * 22, img.block(2) - 10) << "11 begins 10 bytes before block 1 ends";
    std::fill(img.b.begin() + static_cast<std::ptrdiff_t>(img.block(1) + 4),
              img.b.begin() + static_cast<std::ptrdiff_t>(at10), 0);
    img.b[at10 + 6 + 2 * 22 + 4] = 0xFF;  // the third record's length
    img.b[at10 + 6 + 2 * 22 + 5] = 0xFF;
    set32(img.b, img.block(2), -1);
    img.record(0, 1, 1, 2, 1, 2, 0x7FFF, static_cast<int32_t>(end - img.block(2)));
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{11, 12}));
}

// The first sector lost (the chain is rebuilt from the blocks), batches 8
// and 9 delivered (zeros), then 10 across blocks 1 to 3 with its length
// damaged, and 11, whose head lies in the last 4 bytes of block 3 (its length
// alone), running on through block 4 into block 5 before 12. 10's count tells where it
// ends: 10 arrives, its length mended, and so do 11 and 12.
TEST(CacheFileReopen, ABatchsCountTellsWhereItEndsAcrossBlocksWhereItsLengthIsDamaged)
{
    struct Case {
        const char* what;
        int32_t length;  // of 10 (0: its own, grown by `more`)
        int32_t more;
    } cases[] = {
        {"a length no batch has", 0x20007F56, 0},
        {"a length that lands inside 11 in block 4", 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(6);
        const size_t end = chain(img, {1, 2, 3, 4, 5}, {{8, 20}, {9, 20}, {10, 517}, {11, 200}, {12, 20}});
        const size_t at10 = img.block(1) + 4 + 2 * (4 + 2 + 20 * 22);
        ASSERT_EQ(at10 + 4 + 2 + 517 * 22 + 2 * 4, img.block(4) - 4) << "11 begins 4 bytes before block 3 ends";
        std::fill(img.b.begin() + static_cast<std::ptrdiff_t>(img.block(1) + 4),
                  img.b.begin() + static_cast<std::ptrdiff_t>(at10), 0);
        set32(img.b, at10, c.length != 0 ? c.length : le32(img.b, at10) + c.more);
        set32(img.b, img.block(5), -1);
        img.record(0, 1, 1, 5, 1, 5, static_cast<int32_t>(at10 - img.block(1)), static_cast<int32_t>(end - img.block(5)));
        std::fill(img.b.begin(), img.b.begin() + 512, 0);
        write_file(dir / "f", img.b);
        EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
    }
}

// The record's tail and count damaged together into the block before its
// tail (as the record read before the last park took a block), the write
// offset its own: batch 11 begins before the write offset there and runs on
// past that block into the tail, which its link names. 11 is no append cut
// short: nothing is given up, and 10, 11 and 12 arrive.
TEST(CacheFileReopen, ABatchRunningOnPastATailDamagedBackIsNotGivenUp)
{
    TmpDir dir;
    Image img(4);
    const size_t end = chain(img, {1, 2, 3}, {{10, 231}, {11, 200}, {12, 20}});
    set32(img.b, img.block(3), -1);
    const int32_t write = static_cast<int32_t>(end - img.block(3));
    const size_t at11 = 4 + 2 + 231 * 22 - 4092;  // in block 2's data
    ASSERT_LT(4 + at11, static_cast<size_t>(write)) << "11 begins before the write offset in block 2";
    img.record(0, 1, 1, 2, 1, 2, 4, write);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
}

// A link damaged to pass over the next block, the record's count lowered
// alike: the links from the head reach the tail in as many blocks as the
// count says, but the batch across that link has its records go on in the
// block passed over, not where the link says (records of one length read
// alike in every block: only the batch's length tells where it goes on).
// Where that batch is the last, its records run soundly up to the write
// offset and its length past it: no append leaves that.
TEST(CacheFileReopen, ALinkPassingOverABlockIsNotBelievedWhereTheBatchAcrossItGoesOnThere)
{
    // 11 begins in block 1 and ends in block 4; 12 (where there is one)
    // ends in block 5.
    const struct {
        const char* what;
        int32_t from, to;  // the link of block `from` names `to`
        bool last;         // 11 is the last batch
    } cases[] = {
        {"a link inside the batch", 2, 4, false},
        {"the link of the block the batch begins in", 1, 3, false},
        {"the link of the block the last batch begins in", 1, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(6);
        std::vector<std::pair<int32_t, int>> batches = {{10, 20}, {11, 600}};
        std::vector<int32_t> blocks = {1, 2, 3, 4};
        if (!c.last) {
            batches.push_back({12, 300});
            blocks.push_back(5);
        }
        const int32_t tail = blocks.back();
        const size_t end = chain(img, blocks, batches);
        ASSERT_EQ(end, img.block(tail) + (c.last ? 1380 : 3894));
        set32(img.b, img.block(tail), -1);
        set32(img.b, img.block(c.from), c.to);
        img.record(0, 1, 1, tail - 1, 1, tail, 4, static_cast<int32_t>(end - img.block(tail)));
        write_file(dir / "f", img.b);
        std::vector<int32> all;
        for (const auto& b : batches)
            all.push_back(b.first);
        EXPECT_EQ(reopen_and_drain(dir / "f"), all);
    }
}

// A park a stop cut short took blocks 6 and 7 past the record's tail, the
// write into block 7 torn (zeros after its first bytes), and the link of a
// block inside the first batch damaged to name block 7: two links name it,
// and only the damaged one's records read on there. A block a chain holds
// links to one an operation a stop cut short took only as its tail: the
// link is not believed, and the block nothing links to goes on.
TEST(CacheFileReopen, ALinkFromInsideAChainIntoABlockACutParkTookIsNotBelieved)
{
    TmpDir dir;
    Image img(8);
    // 10 runs from block 1 into block 4, 11 to 20 after it (each batch's
    // records lie 6 bytes on from the last's, so 21's records in block 7
    // begin where 10's do in every block).
    std::vector<std::pair<int32_t, int>> batches = {{10, 600}};
    for (int32_t seq = 11; seq <= 20; ++seq)
        batches.push_back({seq, 20});
    const size_t write = chain(img, {1, 2, 3, 4, 5}, batches);
    ASSERT_EQ(write, img.block(5) + 4 + 1298);
    batches.push_back({21, 400});
    const size_t cut = chain(img, {1, 2, 3, 4, 5, 6, 7}, batches);
    ASSERT_EQ(cut, img.block(7) + 4 + 1920);
    std::fill(img.b.begin() + long(img.block(7) + 4 + 28), img.b.begin() + long(cut), 0);  // the torn write
    set32(img.b, img.block(7), -1);
    set32(img.b, 4, 6);  // blocks 6 and 7 were free when the base information was saved
    img.info(0, -1, -1, 1);
    img.record(0, 1, 1, 5, 1, 5, 4, static_cast<int32_t>(write - img.block(5)));
    set32(img.b, img.block(0) + 12 + 13, 0x4F52455A);  // the record's mark: this build's
    set32(img.b, img.block(2), 7);
    write_file(dir / "f", img.b);
    std::vector<int32> want;
    for (int32_t seq = 10; seq <= 20; ++seq)
        want.push_back(seq);
    EXPECT_EQ(reopen_and_drain(dir / "f"), want);
}

// The idle head damaged to name block 3, inside a long batch, whose own
// link is damaged too; no record names the chain. Block 3 reads as one an
// operation a stop cut short took, so the block nothing links to (4) was
// taken after block 2 instead of the one its link names: the batch's length
// then lands nowhere, and the batch was lost. A block such an operation took
// comes in after the others only where the batch lands through one of them.
TEST(CacheFileReopen, ABatchThatLandsThroughNoOtherBlockGoesOnInOneTheIdleHeadNames)
{
    TmpDir dir;
    Image img(8);
    const size_t end = chain(img, {7, 2, 3, 4, 5, 6}, {{10, 4}, {11, 1044}, {12, 50}});
    ASSERT_EQ(end, img.block(6) + 4 + 3714);
    set32(img.b, img.block(6), -1);
    set32(img.b, img.block(3), 32772);
    set32(img.b, 8, 3);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
}

// A delivery that passes blocks, its batch ending in the bytes zeroed
// first, moves the record on first: a stop before the zeros leaves the
// blocks it passed whole, and the batch's last bytes in the new head zeros.
// With the head field then damaged, the chain as many blocks long as the
// count that ends at the tail, each the only block linking to the next,
// tells the head; the batch delivered does not come again garbled.
TEST(CacheFileReopen, AHeadAloneDamagedIsFoundBackFromTheTail)
{
    for (const int32_t head : {-1, 999999, 1, 3}) {
        SCOPED_TRACE(head);
        TmpDir dir;
        Image img(6);
        const size_t end = chain(img, {1, 2, 3, 4, 5}, {{10, 558}, {11, 4}, {12, 200}});
        ASSERT_EQ(end, img.block(5) + 4 + 414);
        std::fill_n(img.b.begin() + long(img.block(4) + 4), 6, 0);  // 10's last bytes: 10 delivered
        set32(img.b, img.block(5), -1);
        img.info(0, -1, -1, 1);
        img.record(0, 1, 1, 2, head, 5, 10, static_cast<int32_t>(end - img.block(5)));
        set32(img.b, img.block(0) + 12 + 13, 0x4F52455A);  // the record's mark: this build's
        write_file(dir / "f", img.b);
        EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{11, 12}));
    }
}

// The record's chain read from the blocks (its link into the tail
// damaged from the head block): the last batch's record whose head the
// head block's end splits (its length in the next block), and that next
// block named by a loose block's link too (what a stop cut short left,
// bytes that are no batch), so not lost to the links. Its records go on
// there from the record's length: the search by data finds it.
TEST(CacheFileReopen, ARecordsHeadSplitAtABlocksEndIsFollowedIntoTheNextBlock)
{
    TmpDir dir;
    Image img(5);
    const size_t end = chain(img, {1, 2, 3}, {{10, 50}, {11, 50}, {12, 300}});
    ASSERT_EQ(end, img.block(3) + 4 + 634);
    ASSERT_EQ(le32(img.b, img.block(1) + 4 + 4088), 1) << "a record's tag ends block 1, its length begins block 2";
    set32(img.b, img.block(3), -1);
    set32(img.b, img.block(1), 3);
    set32(img.b, 4, 4);  // block 4 was free when the base information was saved
    std::fill_n(img.b.begin() + long(img.block(4) + 4), 100, 0xEE);
    set32(img.b, img.block(4), 2);
    img.info(0, -1, -1, 1);
    img.record(0, 1, 1, 3, 1, 3, 4, static_cast<int32_t>(end - img.block(3)));
    set32(img.b, img.block(0) + 12 + 13, 0x4F52455A);  // the record's mark: this build's
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11, 12}));
}

// The record lost, the chain is read from the blocks. A batch damaged
// inside its records (a record's length), its own length intact, runs
// from block 1 into block 2 and ends there where the next batch's head
// lies in block 2's last bytes, too few to be found there by itself; that
// batch runs on into block 3. The damaged batch's length landing on such a
// head tells that block 2 follows block 1: the batches after the damaged
// one arrive, the damaged one set aside.
TEST(CacheFileReopen, ADamagedBatchsLengthLandingOnAHeadTooShortToFindTellsTheNextBlock)
{
    TmpDir dir;
    Image img(5);
    img.info(0, -1, -1, 1);  // the record: zeros
    const size_t end = chain(img, {1, 2, 3}, {{10, 100}, {11, 271}, {12, 50}, {13, 20}});
    ASSERT_EQ(end, img.block(3) + 4 + 1542);
    const size_t head12 = img.block(2) + 4 + 4082;
    ASSERT_EQ(le32(img.b, head12), 2 + 22 * 50) << "12 begins 10 bytes before block 2's end";
    ASSERT_EQ(img.b[img.block(2) - 1], 0) << "block 1 ends in zeros (a value's high bytes)";
    std::fill_n(img.b.begin() + long(img.block(1) + 4 + 2212 + 10 * 22 + 4), 8, 0xEE);  // 11's record 10
    set32(img.b, img.block(3), -1);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 12, 13}));
}

// The record lost, the chain is read from the blocks. A block holding
// delivered zeros up to its last bytes, there the length of a batch whose
// count and records go on in the block its link names: the batch begins
// there, although its head is too short to tell itself, and the batch after
// it, damaged in its first record, does not hide where it begins.
TEST(CacheFileReopen, AHeadSplitAfterDeliveredZerosBeginsABatchWhereTheNextIsDamaged)
{
    TmpDir dir;
    Image img(5);
    img.info(0, -1, -1, 1);  // the record: zeros
    const size_t end = chain(img, {1, 2, 3}, {{6, 60}, {7, 60}, {8, 65}, {11, 100}, {12, 20}, {13, 100}});
    const size_t head11 = img.block(1) + 4 + 4088, head12 = img.block(2) + 4 + 2202;
    ASSERT_EQ(end, img.block(3) + 4 + 762) << "13 ends in block 3";
    ASSERT_EQ(le32(img.b, head11), 2 + 22 * 100) << "11's length is the last 4 bytes of block 1";
    ASSERT_EQ(le32(img.b, head12), 2 + 22 * 20) << "12 begins where 11 ends";
    std::fill(img.b.begin() + long(img.block(1) + 4), img.b.begin() + long(head11), 0);  // 6 to 8 delivered
    std::fill(img.b.begin() + long(head12 + 10), img.b.begin() + long(head12 + 24), 0);  // 12's first record
    set32(img.b, img.block(3), -1);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{11, 13}));
}

// The record lost too, a batch crossing into the block its link names,
// where the batch after it begins damaged in its head and runs on past that block and the
// next whole: its length lands on the first batch of the block the links
// reach there, so the link holds, and the batch before it is not lost.
TEST(CacheFileReopen, ALengthRunningPastTwoBlocksLandsAlongTheirLinks)
{
    TmpDir dir;
    Image img(6);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1, 2, 3, 4}, {{10, 200}, {11, 400}, {12, 50}});
    const size_t head11 = img.block(2) + 4 + 314;
    ASSERT_EQ(end, img.block(4) + 4 + 2042) << "12 ends in block 4";
    ASSERT_EQ(le32(img.b, head11), 2 + 22 * 400) << "11 begins in block 2 and ends in block 4";
    std::fill(img.b.begin() + long(head11 + 4), img.b.begin() + long(head11 + 23), 0);  // 11's count and first record
    set32(img.b, img.block(4), -1);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 12}));
}

// The link of the block a batch begins in damaged to name a block further
// on, inside the next long batch, whose records are damaged in the block
// before it: the first batch's records, of one length, read as going on in
// the block named as well as in the one passed over, but its length does
// not land along the links from the block named, while the batch whose
// block's link names it too does: that link is the damaged one, and the
// batch is not lost (it goes on where its data does).
TEST(CacheFileReopen, ALinkNamingABlockWhereAnotherBatchLandsIsNotBelieved)
{
    // 11 runs from block 1 to 4, 22 from 4 to 7: block 6 lies inside 22.
    // Ten batches of one record between them split 22's records at its
    // blocks' starts as 11's are split at block 1's end.
    std::vector<std::pair<int32_t, int>> batches = {{10, 20}, {11, 600}};
    std::vector<int32> delivered = {10, 11};
    for (int32_t seq = 12; seq < 22; ++seq) {
        batches.push_back({seq, 1});
        delivered.push_back(seq);
    }
    batches.insert(batches.end(), {{22, 600}, {23, 20}});
    delivered.push_back(23);
    TmpDir dir;
    Image img(9);
    const size_t end = chain(img, {1, 2, 3, 4, 5, 6, 7}, batches);
    ASSERT_EQ(end, img.block(7) + 4 + 3032) << "23 ends in block 7";
    set32(img.b, img.block(7), -1);
    std::fill(img.b.begin() + long(img.block(5) + 4 + 1996), img.b.begin() + long(img.block(5) + 4 + 2010), 0);  // in 22
    set32(img.b, img.block(1), 6);
    img.record(0, 1, 5000, 7, 1, 7, 4, 4 + 3032);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), delivered);
}

// A record's length damaged (16 to 24) in the last batch, the record lost
// too: the records, walked by their lengths, end 8 bytes past the batch's
// own length, in the zeros after it, so the batch's length reads as the
// damaged one. A record whose length is not the one its type gives is the
// damage: the batch is set aside (a copy aside holds it), not mended and
// delivered with 8 bytes that are not its own.
TEST(CacheFileReopen, ARecordsLengthDamagedIsNoBatchLengthToMend)
{
    TmpDir dir;
    Image img(3);
    img.info(0, -1, -1, 1);  // the record: zeros
    const size_t end = chain(img, {1}, {{10, 3}, {11, 2}, {12, 2}});
    const size_t len2 = img.block(1) + 4 + 72 + 50 + 6 + 22 + 4;  // 12's second record's length
    ASSERT_EQ(end, img.block(1) + 4 + 172) << "12 ends at 172";
    ASSERT_EQ(img.b[len2], 16);
    img.b[len2] = 24;
    set32(img.b, img.block(1), -1);
    write_file(dir / "f", img.b);
    EXPECT_EQ(reopen_and_drain(dir / "f"), (std::vector<int32>{10, 11}));
    EXPECT_TRUE(copied_aside(dir));
}

// A link damaged to name another server's head block, where the batch
// running past its block's end lands, by its length, in that block's last
// bytes, past the read offset: the sound chain's own batch begins there, so
// no other batch lands inside it. The batch goes on in the block its data
// does, and neither server loses anything.
TEST(CacheFileReopen, ABatchDoesNotLandPastASoundHeadsReadOffset)
{
    TmpDir dir;
    Image img(7);
    img.info(0, -1, -1, 2);
    // Server 1: 10 delivered (zeros), 11 and 12 to come, in blocks 5 and 6.
    const size_t end1 = chain(img, {5, 6}, {{10, 50}, {11, 100}, {12, 150}});
    std::fill(img.b.begin() + long(img.block(5) + 4), img.b.begin() + long(img.block(5) + 4 + 1106), 0);
    img.record(0, 1, 1, 2, 5, 6, 4 + 1106, static_cast<int32_t>(end1 - img.block(6)));
    // Server 2: 21 runs from block 1 to its end in block 3's last bytes.
    const size_t end2 = chain(img, {1, 2, 3}, {{20, 100}, {21, 457}});
    ASSERT_EQ(end2, img.block(3) + 4 + 4082) << "21 ends 10 bytes before block 3 does";
    img.record(0, 2, 2, 3, 1, 3, 4, 4 + 4082);
    set32(img.b, img.block(2), 5);
    write_file(dir / "f", img.b);
    auto seqs = reopen_and_drain_by_port(dir / "f");
    EXPECT_EQ(seqs[1], (std::vector<int32>{11, 12}));
    EXPECT_EQ(seqs[2], (std::vector<int32>{20, 21}));
}

// The write offset lowered into the last batch, where a damaged length does
// not tell it: the bytes past it are the batch's, not room for the next
// park. Nothing is lost, and the park comes after it.
TEST(CacheFileReopen, AWriteOffsetLoweredIntoTheLastBatchIsNotWrittenOver)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32, int>> steps;
        int32_t length;  // of the first batch (0: the last one's lowered alike)
        int32_t lowered;
    } cases[] = {
        // The lengths land on the write offset, but the last batch's
        // records run one byte past it.
        {"the last batch's length lowered alike", {{1, 7}, {2, 7}}, 0, 1},
        // The first length lands inside the second batch, where a record's
        // type (2) reads as a length that fits: the walk looks for the next
        // batch after the last one whose records are sound, not after one
        // that fit by chance, and finds the second running past the offset.
        {"the first length landing on a type that fits", {{1, 2}, {2, 85}}, 110, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        const Parked p = park_steps(path, c.steps);
        std::vector<uint8_t> b = read_file(path);
        const size_t write = 128 + 12 + 35;  // the record's write offset
        ASSERT_EQ(int64_t(block_at(p.tail)) + le32(b, write), p.writeAt);
        if (c.length == 0)
            set32(b, size_t(p.lastAt), le32(b, size_t(p.lastAt)) - c.lowered);
        else
            set32(b, size_t(p.readAt), c.length);
        set32(b, write, le32(b, write) - c.lowered);
        write_file(path, b);
        EXPECT_EQ(reopen_and_drain(path, record_batch(3, 2)), (std::vector<int32>{1, 2, 3}));
    }
}

// Whether a copy aside of the file in dir holds b's bytes from..to.
bool copy_holds(const TmpDir& dir, const std::vector<uint8_t>& b, int64_t from, int64_t to)
{
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("f.damaged-", 0) != 0)
            continue;
        const std::vector<uint8_t> c = read_file(e.path().string());
        if (c.size() >= size_t(to) && std::equal(b.begin() + from, b.begin() + to, c.begin() + from))
            return true;
    }
    return false;
}

// A torn write zeroed the head of the data, and the write offset is damaged
// down onto those zeros: the record reads as a delivery cut short, and its
// block is freed. What the block still holds of the batch after is no
// delivery's: a copy aside holds it before the block reads as zeros.
TEST(CacheFileReopen, AnEmptiedRecordsBlockIsCopiedAsideBeforeItIsZeroed)
{
    TmpDir dir;
    const std::string path = dir / "f";
    const Parked p = park_steps(path, {{1, 5}, {2, 5}});
    std::vector<uint8_t> b = read_file(path);
    std::fill_n(b.begin() + std::ptrdiff_t(p.readAt), 130, 0);  // the first batch and the second's head
    set32(b, 128 + 12 + 35, 5);  // write offset
    write_file(path, b);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{}));
    EXPECT_TRUE(copy_holds(dir, b, p.readAt + 130, p.writeAt)) << "no copy aside holds what the block held";
}

// The head of the batch at the read offset damaged to zeros, its records
// after them: no delivery a stop cut short left those zeros, for what follows
// them reads as no batch the lengths after it agree with. Nothing of the
// damaged batch is delivered and written over before a copy aside holds it,
// and the batches after it arrive.
TEST(CacheFileReopen, ZerosOverTheHeadOfTheBatchAtTheReadOffsetAreNoDelivery)
{
    TmpDir dir;
    const std::string path = dir / "f";
    const Parked p = park_steps(path, {{1, 3}, {2, 5}, {3, 50}});
    std::vector<uint8_t> b = read_file(path);
    // Its length, count, first tag and record length; its first seconds
    // (2) and milliseconds then read as a sound batch of no records.
    std::fill_n(b.begin() + std::ptrdiff_t(p.readAt), 12, 0);
    set32(b, size_t(p.readAt + 12), 2);
    write_file(path, b);
    const std::vector<int32> got = reopen_and_drain(path);
    EXPECT_EQ(std::count(got.begin(), got.end(), 2), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), 3), 1);
    EXPECT_TRUE(copy_holds(dir, b, p.readAt, p.readAt + 4 + 2 + 3 * 22)) << "no copy aside holds the damaged batch";
}

// The write offset lowered by one and the last batch damaged: it runs one
// byte past the offset (by its length, or, its length damaged too, by the
// records its count tells). The next park must not write over that byte
// before a copy aside holds the batch as the start found it.
TEST(CacheFileReopen, ADamagedLastBatchPastALoweredWriteOffsetIsCopiedBeforeItIsWrittenOver)
{
    const struct {
        const char* what;
        bool length;  // its length damaged, else records inside it
    } cases[] = {{"records inside it", false}, {"its length", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        const Parked p = park_steps(path, {{1, 7}, {2, 7}});
        std::vector<uint8_t> b = read_file(path);
        const size_t write = 128 + 12 + 35;  // the record's write offset
        set32(b, write, le32(b, write) - 1);
        if (c.length)
            set32(b, size_t(p.lastAt), 2);
        else
            std::fill_n(b.begin() + std::ptrdiff_t(p.lastAt + 4 + 2 + 3 * 22), 20, 0);
        write_file(path, b);
        const std::vector<int32> got = reopen_and_drain(path, record_batch(3, 2));
        EXPECT_EQ(std::count(got.begin(), got.end(), 1), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), 3), 1);
        EXPECT_TRUE(copy_holds(dir, b, p.lastAt, p.writeAt)) << "no copy aside holds the damaged batch";
    }
}

// Record fields damaged onto zeros that read as a delivery cut short (nothing
// left between the offsets) while the data says otherwise: every batch comes.
TEST(CacheFileReopen, RecordFieldsDamagedOntoZerosLoseNoBatch)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        std::vector<std::pair<int32, int>> steps;
        std::function<void(const Parked&, Bytes&)> damage;
        std::vector<int32> want;
    } cases[] = {
        // Batches lie before the read offset in its head block, where a
        // delivery leaves zeros.
        {"both offsets moved on past the data", {{1, 5}, {2, 5}},
         [](const Parked&, Bytes& b) {
             set32(b, 128 + 12 + 31, 2000);  // read offset
             set32(b, 128 + 12 + 35, 3000);  // write offset
         },
         {1, 2}},
        // The last batch ends in two zero bytes (its last value's high
        // bytes) up to the write offset in the tail block. The count still
        // tells two blocks, and the block before links into the head: the
        // head is the damaged field, not the count.
        {"the head moved on to the tail, only zeros before the write offset", {{1, 50}, {2, 50}, {3, 50}, {4, 35}},
         [](const Parked& p, Bytes& b) {
             ASSERT_EQ(p.chain.size(), 2u);
             ASSERT_EQ(p.writeAt, int64_t(block_at(p.chain[1])) + 4 + 2);
             set32(b, 128 + 12 + 23, p.chain[1]);  // the record's head
         },
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        const Parked p = park_steps(path, c.steps);
        Bytes b = read_file(path);
        c.damage(p, b);
        write_file(path, b);
        EXPECT_EQ(reopen_and_drain(path), c.want);
    }
}

// A record whose chain is broken (it names a block another record's chain
// holds) and whose read offset lies 2 bytes into that block, on the last
// records of the other's batch: zeros before it (a record's high bytes) and
// bytes that read as a count whose records run on to zeros. No batch begins
// there: the other server's batch comes whole, once, and nothing comes
// under the stray record.
TEST(CacheFileReopen, AReadOffsetOnAnotherBatchsLastRecordsIsNoHead)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    // 187 records: the last but one split 16 | 6 over the blocks' end, the
    // last whole in the second block. There its value (131) reads as a
    // length, the next tag (1) as a count, and that record's seconds (131,186:
    // 114 in their low bytes) as a record length landing in the zeros.
    const ImageBuilder::Run a = img.put({record_batch(131, 187)});
    ASSERT_EQ(a.blocks.size(), 2u);
    ASSERT_EQ(a.end, 4 + 28);
    img.record(kLocalIp, 5001, 2, a.blocks[0], a.blocks[1], 4, a.end);
    img.record(kLocalIp, 5000, 1, a.blocks[1], a.blocks[1], 4 + 2, a.end);
    write_file(path, img.bytes());
    std::map<uint16_t, std::vector<int32>> got = reopen_and_drain_by_port(path);
    EXPECT_EQ(got[5001], (std::vector<int32>{131}));
    EXPECT_EQ(got[5000], (std::vector<int32>{}));
}

// A file whose mark is damaged may be an earlier build's, whose blocks hold
// what they held before. A chain rebuilt there (its tail damaged): its
// batch's length runs into its last block, where its records were written up
// to a batch another server parked there before and whose length runs on past
// it. That batch is no part of this chain: it comes only under its own
// server (which holds it still), never under this one.
TEST(CacheFileReopen, ATornBatchsLengthInsideAnOldBatchOfAnotherServer)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run other = img.put({record_batch(90, 30)});
    // 400 records: 4092 + 4092 + 622 bytes; in the third block its records
    // were written up to 182 (a record's end), the old batch from there to 848.
    std::vector<uint8_t> stream = batch_stream({record_batch(7, 400)});
    ASSERT_EQ(stream.size(), size_t(2 * 4092 + 622));
    stream.resize(2 * 4092 + 182);
    const std::vector<uint8_t> old = batch_stream({record_batch(90, 30)});
    stream.insert(stream.end(), old.begin(), old.end());
    const ImageBuilder::Run torn = img.putBytes(stream, 4, -1);
    ASSERT_EQ(torn.blocks.size(), 3u);
    img.record(kLocalIp, 5001, 1, other.blocks[0], other.blocks[0], 4, other.end);
    img.record(kLocalIp, 5002, 3, torn.blocks[0], 999999, 4, 4 + 622);
    std::vector<uint8_t> bytes = img.bytes();
    set32(bytes, 124, 0x40000000);  // one bit off an earlier build's zeros
    write_file(path, bytes);
    std::map<uint16_t, std::vector<int32>> got = reopen_and_drain_by_port(path);
    EXPECT_GE(std::count(got[5001].begin(), got[5001].end(), 90), 1);
    EXPECT_EQ(std::count(got[5002].begin(), got[5002].end(), 90), 0);
}

// An earlier build's file: record 0's last batch, 11, runs from block 1
// into its tail, 3, and ends there 100 bytes in, where the record's write
// offset says, inside the old batch 20 another server parked there before;
// its old batch 21 follows whole, zeros after. Block 1's link is damaged
// onto itself, or the tail field names a free block (the links from the
// head still end in block 3, as a tail's does): the chain is rebuilt from
// the blocks. No batch begins at the write offset: the chain ends there,
// and 21 does not come under it. (One that begins there may be past a
// write offset a damage lowered, and comes on doubt.)
TEST(CacheFileReopen, AnEarlierBuildsRebuiltChainEndsAtItsWriteOffsetWhereNoBatchBeginsThere)
{
    struct Case {
        const char* what;
        int32_t used, tail, link1;
    } cases[] = {
        {"its count and its first block's link damaged", 0, 3, 1},
        {"its tail naming a free block", 2, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(5);
        set32(img.b, 124, 0);
        img.info(0, -1, -1, 1);
        chain(img, {3}, {{20, 30}, {21, 40}});
        const size_t end = chain(img, {1, 3}, {{10, 150}, {11, 40}});
        ASSERT_EQ(end - img.block(3), 104u);
        img.record(0, 1, 1, c.used, 1, c.tail, 4, 104);
        set32(img.b, img.block(1), c.link1);
        set32(img.b, img.block(3), -1);
        img.idle({4});
        write_file(dir / "f", img.b);
        EXPECT_EQ(reopen_and_drain(dir / "f", {}, 2), (std::vector<int32>{10, 11}));
    }
}

// Blocks no record names, in a file whose mark is damaged: the middle of an
// old batch (no head) linking to a block its records do not go on in, where
// another ends and a batch begins whose length runs past the block, which
// links nowhere. All records have one size, and the old values' high bytes
// (16) read as a record length: that batch's records, 6 bytes off the old
// ones, run on in the first block, and its length lands there where the old
// records read like a batch running on. A block that says its chain ends
// there goes on in no block by records lining up alone: no batch made of
// the two blocks' pieces is delivered.
TEST(CacheFileReopen, ABatchRunningPastAChainsLastBlockIsNotJoinedBeforeTheBlockLinkingToIt)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(3, 5)});
    img.record(kLocalIp, 5000, 1, own.blocks[0], own.blocks[0], 4, own.end);
    // 186 records fill the first block; the second: 10 bytes that are no
    // record, 40 records, the batch from 890 on (7,064 bytes: 3,198 there,
    // landing 3,866 bytes into the first block).
    const std::vector<char> old = record_batch(0x101f5e, 2 + 186 + 40);
    std::vector<uint8_t> stream(old.begin() + 2 + 22 * 2, old.end());
    stream.insert(stream.begin() + 4092, 10, 0x55);
    const std::vector<uint8_t> cut = batch_stream({record_batch(9, 321)});
    ASSERT_EQ(cut.size(), size_t((4092 - 890) + 3866));
    stream.insert(stream.end(), cut.begin(), cut.end());
    stream.resize(2 * 4092);
    const ImageBuilder::Run blocks = img.putBytes(stream, 4, -1);
    ASSERT_EQ(blocks.blocks.size(), 2u);
    std::vector<uint8_t> bytes = img.bytes();
    set32(bytes, 124, 32);  // damaged
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    EXPECT_EQ(std::count(got.begin(), got.end(), -1), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), 3), 1);
}

// Two blocks whose batches cross their ends look for their way on by data
// and both fit one lost block: the first blocks of a batch whose last blocks
// a delivery cut short has already zeroed, and a chain's block whose link is
// damaged. The chain's batch lands where the next batch begins or the data
// ends; the leftover's would end elsewhere: the chain's way on, even where
// the leftover is looked at first.
TEST(CacheFileReopen, ABatchGoesOnWhereItsLengthLandsNotWhereAnotherWouldEndElsewhere)
{
    struct Row {
        const char* what;
        std::vector<int> own;  // records of each of the chain's batches
        int leftover;          // records of the leftover's batch
        size_t broken;         // the chain's block whose link is damaged
        bool cutPark;          // a park's first bytes past the write offset
    };
    const Row rows[] = {
        {"inside the next batch's data", {100, 600, 100}, 650, 1, false},
        {"running on past the block where the data ends", {100, 500}, 700, 2, false},
        {"in the zeros after the data (the chain's ends before a park cut short)", {100, 600}, 620, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TmpDir dir;
        const std::string path = dir / "f";
        ImageBuilder img;
        // The leftover: blocks 1 and 2, its link naming block 3 (zeros). Its
        // records cross block 2's end where the chain's cross its second
        // block's.
        std::vector<uint8_t> left = batch_stream({record_batch(8, 100), record_batch(9, row.leftover)});
        left.resize(2 * 4092);
        ASSERT_EQ(img.putBytes(left, 4, 3).blocks, (std::vector<int32_t>{1, 2}));
        ASSERT_EQ(img.putBytes({}, 4, -1).blocks.front(), 3);
        std::vector<std::vector<char>> batches;
        for (size_t i = 0; i < row.own.size(); ++i)
            batches.push_back(record_batch(int32_t(i + 1), row.own[i]));
        const ImageBuilder::Run own = img.put(batches);
        img.record(kLocalIp, 5000, int32_t(own.blocks.size()), own.blocks.front(), own.blocks.back(), 4, own.end);
        std::vector<uint8_t> bytes = img.bytes();
        set32(bytes, size_t(img.at(own.blocks[row.broken], 0)), 999999);
        if (row.cutPark) {
            // Too few to be found as a batch: the data ends a little after
            // the chain's.
            const std::vector<uint8_t> cut = batch_stream({record_batch(4, 50)});
            std::copy(cut.begin(), cut.begin() + 8, bytes.begin() + img.at(own.blocks.back(), own.end));
        }
        write_file(path, bytes);
        const std::vector<int32> got = reopen_and_drain(path);
        for (size_t i = 0; i < row.own.size(); ++i)
            EXPECT_EQ(std::count(got.begin(), got.end(), int32(i + 1)), 1) << "batch " << i + 1;
    }
}

// A chain's head block whose link names a free block, and a block further
// on whose link is out of range: both blocks after them are lost, and both
// fit the head's records. The nearer one by number would run the head's
// batch over the block where the next batch begins; it goes on in the
// one where it lands.
TEST(CacheFileReopen, AHeadsBatchGoesOnWhereItLandsNotInTheNearestLostBlock)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 100), record_batch(2, 700), record_batch(3, 100)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(img.putBytes({}, 4, -1).blocks.front(), 6);
    img.record(kLocalIp, 5000, 5, 6, 5, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    // The head moved to block 6 (block 4 is nearer to it than block 2), its
    // link naming block 1, which reads as zeros.
    std::copy_n(bytes.begin() + img.at(1, 0), 4096, bytes.begin() + img.at(6, 0));
    std::fill_n(bytes.begin() + img.at(1, 0), 4096, 0);
    set32(bytes, size_t(img.at(6, 0)), 1);
    set32(bytes, size_t(img.at(3, 0)), 999999);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq : {1, 2, 3})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// A chain's last batch, across five blocks, has bytes damaged in its fourth
// block, and its record's tail is damaged: the chain is rebuilt from the
// blocks. The fourth block's records no longer go on from the third's, but
// the blocks of an older version of the batch (what a partial delivery cut
// short leaves) do. The third block's link holds: the batch's length, along
// the links, lands where the data ends. The batch goes on along them and is
// set aside as damaged; none of the older version is delivered as it.
TEST(CacheFileReopen, ABatchDamagedInsideGoesOnAlongLinksWhereItsLengthLandsAtTheDataEnd)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 770)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // The older version: one record more, its head block given back (zeros).
    const ImageBuilder::Run old = img.put({record_batch(1, 771)});
    ASSERT_EQ(old.blocks.front(), 6);
    img.record(kLocalIp, 5000, 5, 1, 0, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    std::fill_n(bytes.begin() + img.at(6, 0), 4096, 0);
    set32(bytes, size_t(img.at(6, 0)), -1);
    std::fill_n(bytes.begin() + img.at(4, 3900), 16, 0xEE);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    EXPECT_EQ(std::count(got.begin(), got.end(), -1), 0) << "a batch delivered garbled";
}

// A drain cut short before the record moved on: it delivered batch 9 (600
// records, blocks 1 to 4) and zeroed block 3. Ten batches of one record
// follow, then batch 20 (800 records, blocks 4 to 8), whose records begin
// where 9's do in each block. Two links inside batch 20 are damaged (5's
// and 6's): 6 and 7 are lost, and 2's records, running into the zeroed 3,
// fit them. 2's link holds (the record's chain runs through 3 into 4): its
// data went on in 3, delivered, and takes no block; batch 20 arrives whole.
TEST(CacheFileReopen, ABlockWhoseLinkRunsIntoABlockADrainZeroedTakesNoLostBlock)
{
    TmpDir dir;
    Image img(10);
    img.info(0, -1, -1, 1);
    std::vector<std::pair<int32_t, int>> batches{{9, 600}};
    for (int32_t k = 10; k < 20; ++k)
        batches.push_back({k, 1});
    batches.push_back({20, 800});
    const size_t end = chain(img, {1, 2, 3, 4, 5, 6, 7, 8}, batches);
    img.record(0, 1, 1, 0, 1, 8, 4, static_cast<int32_t>(end - img.block(8)));
    std::fill_n(img.b.begin() + static_cast<long>(img.block(3)) + 4, 4092, 0);
    set32(img.b, img.block(8), -1);
    set32(img.b, img.block(5), 999999);
    set32(img.b, img.block(6), 999999);
    img.idle({9});
    write_file(dir / "f", img.b);
    const std::vector<int32> got = reopen_and_drain(dir / "f");
    for (int32_t k = 10; k <= 20; ++k)
        EXPECT_EQ(std::count(got.begin(), got.end(), k), 1) << "batch " << k;
}

// The same chain shape without a drain: block 2's link is damaged onto 6,
// a block a park took and had not written yet (zeros), whose link goes on
// into 7, which it had. A drain zeroes only what it delivers, from the
// read offset on: these zeros lie past the batch there, so 2's data looks
// for its way on, and batch 11 goes on in 3, which the damage lost.
TEST(CacheFileReopen, ZerosALinkIsDamagedOntoPastTheBatchAtTheReadOffsetAreNoDrains)
{
    TmpDir dir;
    Image img(10);
    img.info(0, -1, -1, 1);
    const size_t end = chain(img, {1, 2, 3, 4, 5}, {{10, 150}, {11, 600}});
    img.record(0, 1, 1, 0, 1, 5, 4, static_cast<int32_t>(end - img.block(5)));
    set32(img.b, img.block(5), -1);
    chain(img, {7}, {{30, 10}});
    set32(img.b, img.block(7), -1);
    set32(img.b, img.block(6), 7);
    set32(img.b, img.block(2), 6);
    img.idle({8, 9});
    write_file(dir / "f", img.b);
    const std::vector<int32> got = reopen_and_drain(dir / "f");
    for (int32_t k : {10, 11})
        EXPECT_EQ(std::count(got.begin(), got.end(), k), 1) << "batch " << k;
}

// Two servers, record 2's chain with links damaged onto blocks of record
// 1's: they take nothing of them, and record 2's batches go on in the
// blocks the damage lost.
TEST(CacheFileReopen, LinksDamagedOntoAnotherServersBlocksTakeNothingOfThem)
{
    struct Case {
        const char* what;
        int32_t total;
        std::function<void(Image&)> build;
        std::vector<int32> one, two;
    };
    const std::vector<Case> cases{
        // Record 2's chain, 2 then 3: its last batch crosses into 3 and ends
        // 100 bytes in, where its write offset says. 2's link is damaged onto
        // 4, record 1's only block, whose link ends there: along the links
        // record 2's chain ends in 4, and its write offset would say its data
        // ends 100 bytes into 4, inside record 1's batch. A write offset
        // tells where a batch ends only in the tail its record names, not in
        // one told by the link being judged: the batch goes on in 3.
        {"a write offset read in a tail the damaged link tells", 6,
         [](Image& i) {
             const size_t end1 = chain(i, {4}, {{1, 80}});
             i.record(0, 1, 1, 1, 4, 4, 4, static_cast<int32_t>(end1 - i.block(4)));
             set32(i.b, i.block(4), -1);
             const size_t end2 = chain(i, {2, 3}, {{10, 150}, {11, 40}});
             ASSERT_EQ(end2 - i.block(3), 104u);
             i.record(0, 2, 2, 2, 2, 3, 4, 104);
             set32(i.b, i.block(3), -1);
             set32(i.b, i.block(2), 4);
             i.idle({1, 5});
         },
         {1},
         {10, 11}},
        // A park of record 1's server cut short: batch 31 begins at the
        // write offset in its tail, 1, runs on along 1's link into 2 and
        // stops there (3 reads as zeros); it is given up, and its blocks are
        // freed. Record 2's chain has two links damaged onto 2 (4's and
        // 6's), and its records begin where 31's do in each block. No chain
        // goes on in the given-up park: batch 40 goes on in 5 and 7.
        {"the rest of a park given up", 10,
         [](Image& i) {
             const size_t end = chain(i, {1, 2, 3}, {{30, 100}, {31, 400}});
             i.record(0, 1, 1, 1, 1, 1, 4, 4 + 6 + 100 * 22);
             std::fill_n(i.b.begin() + static_cast<long>(i.block(3)) + 4, end - i.block(3) - 4, 0);
             set32(i.b, i.block(3), -1);
             const size_t end2 = chain(i, {4, 5, 6, 7, 8}, {{39, 1}, {40, 800}});
             i.record(0, 2, 2, 5, 4, 8, 4, static_cast<int32_t>(end2 - i.block(8)));
             set32(i.b, i.block(8), -1);
             set32(i.b, i.block(4), 2);
             set32(i.b, i.block(6), 2);
             i.idle({9});
         },
         {30},
         {39, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        Image img(c.total);
        img.info(0, -1, -1, 2);
        c.build(img);
        for (size_t r : {0, 1})
            set32(img.b, img.block(0) + 12 + r * 231 + 13, kZeroMark);  // marked as this build's
        write_file(dir / "f", img.b);
        const std::map<uint16_t, std::vector<int32>> got = reopen_and_drain_by_port(dir / "f");
        EXPECT_EQ(got.count(1) != 0 ? got.at(1) : std::vector<int32>{}, c.one);
        EXPECT_EQ(got.count(2) != 0 ? got.at(2) : std::vector<int32>{}, c.two);
    }
}

// A link of a chain damaged onto the chain's head block: following the
// links from the head comes back to it. The head block's delivered batch 9
// reads as zeros before the read offset, and the batch running past the
// damaged link's block (11, after 10 and nine batches of one record) ends
// in the lost block after it just as far in as the read offset lies: its
// length lands on the head block's first batch. No chain's link names its
// head: that link is the damaged one, and 11 goes on in the lost block.
TEST(CacheFileReopen, ALinkBackOntoItsChainsHeadIsNotFollowed)
{
    TmpDir dir;
    Image img(8);
    img.info(0, -1, -1, 1);
    std::vector<std::pair<int32_t, int>> batches{{9, 100}, {10, 150}};
    for (int32_t k = 20; k < 29; ++k)
        batches.push_back({k, 1});
    batches.push_back({11, 396});
    const size_t end = chain(img, {3, 1, 2, 4}, batches);
    const int32_t read = 4 + 6 + 100 * 22;
    ASSERT_EQ(end - img.block(4), static_cast<size_t>(read));
    std::fill_n(img.b.begin() + static_cast<long>(img.block(3)) + 4, read - 4, 0);
    img.record(0, 1, 1, 4, 3, 4, read, read);
    set32(img.b, img.block(0) + 12 + 13, kZeroMark);
    set32(img.b, img.block(4), -1);
    set32(img.b, img.block(2), 3);
    img.idle({5, 6, 7});
    write_file(dir / "f", img.b);
    const std::vector<int32> got = reopen_and_drain(dir / "f");
    for (int32_t k : {10, 11})
        EXPECT_EQ(std::count(got.begin(), got.end(), k), 1) << "batch " << k;
}

// A delivery's deletion cut short after the record moved on: the delivered
// batch's last bytes read as zeros before the read offset, its first blocks
// not freed yet. Then the record's tail alone is damaged. Its count tells
// where the chain ends (a block whose link leads nowhere, where the lengths
// land on the write offset): the record holds, and the delivered batch does
// not come again, garbled by its zeros.
TEST(CacheFileReopen, ARecordWhoseTailAloneIsDamagedEndsWhereItsCountSays)
{
    const struct {
        const char* what;
        int32_t tail;
    } rows[] = {{"out of range", 999999}, {"a block of the delivered batch", 1}, {"as saved", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TmpDir dir;
        const std::string path = dir / "f";
        ImageBuilder img;
        const ImageBuilder::Run own = img.put({record_batch(1, 372), record_batch(2, 50)});
        ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3}));
        const int32_t read = int32_t(own.begins[1] - img.at(3, 0));
        img.record(kLocalIp, 5000, 1, 3, row.tail, read, own.end);
        std::vector<uint8_t> bytes = img.bytes();
        std::fill(bytes.begin() + img.at(3, 4), bytes.begin() + own.begins[1], 0);
        write_file(path, bytes);
        EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{2}));
    }
}

// A park a stop cut short, at another server's tail, took blocks past the
// count (its records as long as the first server's); a link of the first
// server's long batch is damaged into a block further on its own chain. The
// block before the one the damaged link passed over goes on in the chain's
// block its link names, not in a block the park took: a park's blocks are
// entered only from the tail it begins at.
TEST(CacheFileReopen, ABlockAStopCutParkTookIsEnteredOnlyFromTheTailItBeganAt)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 3), record_batch(2, 1381)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    const ImageBuilder::Run other = img.put({record_batch(21, 3), record_batch(22, 1381)});
    ASSERT_EQ(other.blocks.front(), 9);
    img.record(kLocalIp, 5000, 8, 1, 8, 4, own.end);
    img.record(kLocalIp, 5001, 1, 9, 9, 4, int32_t(other.begins[1] - img.at(9, 0)));
    std::vector<uint8_t> bytes = img.bytes();
    // The park wrote two blocks past the count before the stop.
    bytes.resize(size_t(img.at(12, 0)));
    set32(bytes, 4, 10);
    set32(bytes, size_t(img.at(11, 0)), -1);
    set32(bytes, size_t(img.at(3, 0)), 5);
    write_file(path, bytes);
    std::map<uint16_t, std::vector<int32>> got = reopen_and_drain_by_port(path);
    EXPECT_EQ(got[5000], (std::vector<int32>{1, 2}));
    EXPECT_EQ(got[5001], (std::vector<int32>{21}));
}

// The record reads as empty (its offsets kept) and the first batch's head is
// damaged: where its records begin in the blocks after is only guessed. The
// next batch begins in the last 18 bytes of a block, too few to be found
// there by itself; its length, along the link, lands where the batch after
// it begins. It is found there and delivered.
TEST(CacheFileReopen, ABatchHeadTooShortToBeFoundIsFoundWhereItsLengthLandsAfterAGuessedBlock)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 556), record_batch(2, 140), record_batch(3, 30)}, 24);
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(own.begins[1], img.at(3, 4096 - 18));
    img.record(kLocalIp, 5000, 0, -1, -1, 24, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    std::fill_n(bytes.begin() + img.at(1, 24), 300, 0);
    write_file(path, bytes);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{2, 3}));
}

// A park a stop cut short took three blocks past the count for a server with
// no batch yet; its batch runs on past the last of them, and would end just
// where another block's data ends. That block's record reads as emptied (its
// offsets kept), so nothing names the block. The park's data goes on in no
// block an operation did not take for it: the emptied record's batch is not
// read as the park's rest.
TEST(CacheFileReopen, ACutParksBatchGoesOnInNoBlockItDidNotTake)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    ASSERT_EQ(img.put({record_batch(1, 3)}).blocks.front(), 1);
    ASSERT_EQ(img.put({record_batch(2, 3)}).blocks.front(), 2);
    // (Its last 72 bytes, not written, would end where the other batch's do.)
    std::vector<uint8_t> park = batch_stream({record_batch(9, 561)});
    ASSERT_EQ(park.size(), 3 * 4092 + 72u);
    park.resize(3 * 4092);
    ASSERT_EQ(img.putBytes(park, 4, -1).blocks, (std::vector<int32_t>{3, 4, 5}));
    img.record(kLocalIp, 5000, 1, 1, 1, 4, 76);
    img.record(kLocalIp, 5001, 0, -1, -1, 4, 76);
    img.record(kLocalIp, 5002, 0, -1, -1, 0, 0);
    std::vector<uint8_t> bytes = img.bytes();
    set32(bytes, 4, 3);  // the count as saved before the park
    write_file(path, bytes);
    std::map<uint16_t, std::vector<int32>> got = reopen_and_drain_by_port(path);
    EXPECT_EQ(got[5000], (std::vector<int32>{1}));
    // (The emptied record's batch may come under a record of its own.)
    std::vector<int32> all;
    for (const auto& [port, seqs] : got)
        all.insert(all.end(), seqs.begin(), seqs.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), 2), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), -1), 0) << "a batch delivered garbled";
}

// A batch crossing a block's end has its last record's length damaged: its
// records end a little past where its length lands, which is where the next
// batch begins. The record's count is damaged too: the chain is rebuilt from
// the blocks. The length holds where it lands on a batch's head; the next
// batch is delivered.
TEST(CacheFileReopen, ALengthLandingOnTheNextBatchHoldsWhereARecordsLengthIsDamaged)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 200), record_batch(2, 100)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(own.begins[1], img.at(2, 4 + 314));
    img.record(kLocalIp, 5000, 2, 1, 2, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    // The last record's length (16) in block 2, and the count.
    const size_t lastLen = size_t(img.at(2, 4 + 4 + 2 + 22 * 199 + 4 - 4092));
    ASSERT_EQ(bytes[lastLen], 16);
    bytes[lastLen] = 56;
    set32(bytes, size_t(img.recordAt(0) + 19), -1598630698);
    write_file(path, bytes);
    EXPECT_EQ(reopen_and_drain(path), (std::vector<int32>{2}));
}

// A partial delivery cut short left a copy of the head block's end linking
// where the head block's data goes on; a torn write zeroed a sector inside
// the copy, so its data ends in bytes that are no batch. The head block's
// link is damaged. Its batch crossing its end lands on the next block's first
// batch: the head block goes on there, not the copy, and every batch
// arrives once.
TEST(CacheFileReopen, ABlockWhoseDataEndsGarbledYieldsItsLinkToABlockWhoseSoundDataGoesOnThere)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 100), record_batch(2, 100), record_batch(3, 50)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(img.putBytes({}, 4, -1).blocks.front(), 3);
    img.record(kLocalIp, 5000, 2, 1, 2, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    // The copy: the head block's bytes from its second batch on, as the
    // partial delivery of the first left them.
    const int64_t second = own.begins[1] - img.at(1, 0);
    std::copy(bytes.begin() + own.begins[1], bytes.begin() + img.at(2, 0), bytes.begin() + img.at(3, second));
    set32(bytes, size_t(img.at(3, 0)), 2);
    std::fill_n(bytes.begin() + img.at(3, 2400), 512, 0);
    bytes[size_t(img.at(3, 4095))] = 0x5A;  // its data runs to its end
    set32(bytes, size_t(img.at(1, 0)), 8200);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq : {1, 2, 3})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// The record is zeroed, and a bit of a small batch's first record length is
// flipped: its records run on past where its length says, and past the
// block's end. Its length lands where the next batch begins soundly: it
// holds, the batches before and after arrive, and the damaged one comes as
// it reads.
TEST(CacheFileReopen, ALengthLandingOnASoundBatchHoldsInsideABlockWhoseRecordsRunOn)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 125), record_batch(2, 5), record_batch(3, 8),
                                           record_batch(4, 654), record_batch(5, 7)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    img.record(kLocalIp, 5000, 5, 1, 5, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    std::fill_n(bytes.begin() + img.recordAt(0), 231, 0);
    ASSERT_EQ(bytes[size_t(own.begins[2] + 4 + 2 + 4)], 16);
    bytes[size_t(own.begins[2] + 4 + 2 + 5)] ^= 1;
    write_file(path, bytes);
    std::vector<int32> got;
    for (const auto& [port, seqs] : reopen_and_drain_by_port(path))
        got.insert(got.end(), seqs.begin(), seqs.end());
    for (int32 seq : {1, 2, 4, 5})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// The record's tail is damaged, so the chain is read from the blocks, and 20
// bytes near the end of a block that lies wholly inside a long batch are
// changed: its records break there. The batch's length still tells where it
// ends in the block after, 6 bytes before that block's end, where the next
// batch's head begins, too short to be found by itself: that batch arrives.
TEST(CacheFileReopen, ALengthHoldsThroughABlockWhoseRecordsAreDamaged)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 557), record_batch(2, 5), record_batch(3, 100)}, 14);
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(own.begins[1], img.at(3, 4096 - 6));
    img.record(kLocalIp, 5000, 4, 1, 4, 14, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    set32(bytes, size_t(img.recordAt(0) + 27), -1073399302);
    for (size_t i = 0; i < 20; ++i)
        bytes[size_t(img.at(2, 4005)) + i] ^= 0x5A;
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq : {2, 3})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// The record is zeroed, so the chain is read from the blocks, and a long
// batch's length is lowered: it lands inside its own records in the block
// after the one it crosses whole. Its records, each of its type's length,
// run on to the next batch's head in that block: near its end, too close to
// it to be found by itself, or split by it; or found in it, where the
// batch's last record's head reads as a batch running past the block and
// the length lands on it, or a few bytes before it. The length alone is
// damaged, the blocks go on where the records lead, and the batches after
// arrive.
TEST(CacheFileReopen, ALengthLoweredFarIntoItsOwnRecordsGoesOnWhereTheyLead)
{
    struct Row {
        int records;
        int32_t offset;  // where the stream begins in the first block
        int32_t next;    // where the next batch begins in block 3's data
        int32_t lowered;
    };
    for (const Row& r :
         {Row{557, 8, 4080, 300}, Row{557, 18, 4090, 300}, Row{541, 24, 3744, 22}, Row{541, 24, 3744, 26}}) {
        SCOPED_TRACE(testing::Message() << r.next << ", " << r.lowered);
        TmpDir dir;
        const std::string path = dir / "f";
        ImageBuilder img;
        const ImageBuilder::Run own = img.put(
            {record_batch(1, r.records), record_batch(2, 6), record_batch(3, 1)}, r.offset);
        ASSERT_EQ(own.begins[1], img.at(3, 4 + r.next));
        const int32_t used = int32_t(own.blocks.size());
        img.record(kLocalIp, 5000, used, 1, used, r.offset, own.end);
        std::vector<uint8_t> bytes = img.bytes();
        std::fill_n(bytes.begin() + img.recordAt(0), 231, 0);
        const size_t len = size_t(own.begins[0]);
        set32(bytes, len, le32(bytes, len) - r.lowered);
        if (r.lowered < 300) {
            const size_t last = size_t(own.begins[1] - 22);
            set32(bytes, last, 4000);
            bytes[last + 10] = 400 & 0xFF;  // its milliseconds: a record's length past the block
            bytes[last + 11] = 400 >> 8;
        }
        write_file(path, bytes);
        const std::vector<int32> got = reopen_and_drain(path);
        for (int32 seq : {2, 3})
            EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
    }
}

// The record is zeroed, so the chain of five blocks is read from the blocks;
// the batches the damage did not reach arrive, once each.
// - Inside a long batch, a torn write zeroed a block's end from a record's
//   end on, and the tail's link and first bytes; another block's link is
//   damaged onto the tail. The run of blocks joined reads as its data ending
//   in the zeros, and runs on into nothing after them: no batch end is found
//   to cut it back to. The long batch is given up (a copy aside holds it);
//   the whole batches before it arrive.
// - A long batch runs from block 1 through block 2 and ends in block 3 where
//   its length says, and 21 bytes of the next batch's head there are changed
//   (its length, count and first record). That batch runs on past block 3:
//   it holds no batch to be found by itself. Along block 2's link, the
//   records ending where the length says are enough: the long batch
//   arrives, and so do those after the damaged one.
TEST(CacheFileReopen, ARunOfBlocksReadFromTheBlocksKeepsTheBatchesTheDamageMissed)
{
    struct Row {
        const char* what;
        std::vector<std::vector<char>> batches;
        std::function<void(std::vector<uint8_t>&, const ImageBuilder&, const ImageBuilder::Run&)> damage;
        std::vector<int32> arrive;
    };
    const Row rows[] = {
        {"a torn write inside a long batch, a link onto the tail",
         {record_batch(1, 3), record_batch(2, 5), record_batch(3, 800)},
         [](std::vector<uint8_t>& bytes, const ImageBuilder& img, const ImageBuilder::Run&) {
             std::fill_n(bytes.begin() + img.at(3, 4 + 3956), 4096 - 4 - 3956, 0);
             std::fill_n(bytes.begin() + img.at(5, 0), 384, 0);
             set32(bytes, size_t(img.at(2, 0)), 5);
         },
         {1, 2}},
        {"the head of the batch after a long one changed",
         {record_batch(1, 400), record_batch(2, 300), record_batch(3, 5), record_batch(4, 200)},
         [](std::vector<uint8_t>& bytes, const ImageBuilder& img, const ImageBuilder::Run& own) {
             ASSERT_EQ(own.begins[1], img.at(3, 4 + 622));
             for (size_t i = 2; i < 23; ++i)
                 bytes[size_t(own.begins[1]) + i] ^= 0xA5;
         },
         {1, 3, 4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TmpDir dir;
        const std::string path = dir / "f";
        ImageBuilder img;
        const ImageBuilder::Run own = img.put(r.batches);
        ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2, 3, 4, 5}));
        img.record(kLocalIp, 5000, 5, 1, 5, 4, own.end);
        std::vector<uint8_t> bytes = img.bytes();
        std::fill_n(bytes.begin() + img.recordAt(0), 231, 0);
        r.damage(bytes, img, own);
        write_file(path, bytes);
        const std::vector<int32> got = reopen_and_drain(path);
        for (int32 seq : r.arrive)
            EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
    }
}

// The write offset is lowered to just past the read offset, and the first
// batch's length there reads as zeros (what a delivery cut short leaves).
// No sound batch begins right after the zeros, but sound batches lie
// further on: the block is read anew, not emptied, and they arrive.
TEST(CacheFileReopen, SoundBatchesPastADamagedOneAfterALoweredWriteOffsetArrive)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 1), record_batch(2, 3), record_batch(3, 37)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1}));
    img.record(kLocalIp, 5000, 1, 1, 1, 4, 5);
    std::vector<uint8_t> bytes = img.bytes();
    set32(bytes, size_t(img.at(1, 4)), 0);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq : {2, 3})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// In a file this build marked, a record's mark reads as zeros (as an
// earlier build leaves it), its write offset is lowered onto the last
// batch, and after it lies a park a stop cut short, its batch running on
// past the block into one past the count: the batch between comes again,
// on doubt; the park is given up (its collector sends it again).
TEST(CacheFileReopen, ABatchBeforeACutParkPastALoweredWriteOffsetOfARecordMarkedAsAnEarlierBuildsArrives)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    const ImageBuilder::Run own = img.put({record_batch(1, 3), record_batch(2, 4), record_batch(9, 300)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{1, 2}));
    img.record(kLocalIp, 5000, 1, 1, 1, 4, int32_t(own.begins[1] - img.at(1, 0)));
    std::vector<uint8_t> bytes = img.bytes();
    set32(bytes, 4, 2);  // the count as saved before the park
    set32(bytes, size_t(img.recordAt(0) + 13), 0);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq : {1, 2})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// The record's head names a block of zeros whose link names the head
// block's next (what a partial delivery a stop cut short leaves before it
// writes its copy). The zeros run from the read offset over the block's
// end, and the next block begins inside a batch: no delivery left them, and
// the record's offsets do not tell where reading goes on. The chain is read
// from the blocks, and every batch arrives once.
TEST(CacheFileReopen, ZerosOverABlocksEndBeforeNoBatchAreNoDelivery)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    ASSERT_EQ(img.putBytes({}, 4, -1).blocks.front(), 1);
    // Seven short batches, so that the next block begins at a record's
    // value: it reads as a length that fits.
    std::vector<std::vector<char>> batches;
    for (int32 seq = 1; seq <= 7; ++seq)
        batches.push_back(record_batch(seq, 1));
    batches.push_back(record_batch(8, 200));
    batches.push_back(record_batch(9, 50));
    const ImageBuilder::Run own = img.put(batches);
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{2, 3}));
    img.record(kLocalIp, 5000, 2, 1, 3, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    ASSERT_EQ(le32(bytes, size_t(img.at(3, 4))), 8);
    set32(bytes, size_t(img.at(1, 0)), 3);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq = 1; seq <= 9; ++seq)
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
}

// A partial delivery cut short left a copy of the head block's end in the
// idle head, linking where the head block goes on; the record's head is
// damaged, and so is a link inside the long batch after. The idle chain runs
// from the copy along the record's chain up to that link. The operation took
// the copy alone: the block its link names, another block holding data
// names too. The blocks after the copy go on by their data as a chain's do,
// and every batch after the delivered one arrives once.
TEST(CacheFileReopen, ABlockACopyLinksToWhereAnotherDoesIsNoBlockTheCutOperationTook)
{
    TmpDir dir;
    const std::string path = dir / "f";
    ImageBuilder img;
    ASSERT_EQ(img.putBytes({}, 4, -1).blocks.front(), 1);
    const ImageBuilder::Run own = img.put({record_batch(1, 100), record_batch(2, 900), record_batch(3, 30)});
    ASSERT_EQ(own.blocks, (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
    img.record(kLocalIp, 5000, 6, 2, 7, 4, own.end);
    std::vector<uint8_t> bytes = img.bytes();
    const int64_t second = own.begins[1] - img.at(2, 0);
    std::copy(bytes.begin() + own.begins[1], bytes.begin() + img.at(3, 0), bytes.begin() + img.at(1, second));
    set32(bytes, size_t(img.at(1, 0)), 3);
    set32(bytes, 8, 1);  // the idle head
    set32(bytes, size_t(img.recordAt(0) + 23), -1743671174);
    set32(bytes, size_t(img.at(4, 0)), 0);
    write_file(path, bytes);
    const std::vector<int32> got = reopen_and_drain(path);
    for (int32 seq : {2, 3})
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
    EXPECT_EQ(std::count(got.begin(), got.end(), -1), 0) << "a batch delivered garbled";
}

// A link of a chain holding a long batch is damaged into a block further on
// it, past a block that then nothing links to, and a block no chain holds,
// lower by number, keeps a stale copy of the block whose link is damaged
// (what a partial delivery or a delivery's freeing a kill cut short leaves).
// Every batch arrives once:
// - the head block's link: the block of the record's chain looks for its
//   way on before the stray copy, and takes the block its link lost;
// - a link inside the long batch: the lost block goes on where its own link
//   says, which the damaged link names too, over the stray copy nothing
//   links to (the damaged link's block went on in the lost one).
TEST(CacheFileReopen, AChainsBlocksTakeTheirWayOnBeforeAStrayCopyOfOne)
{
    const struct {
        const char* what;
        int32_t copied;  // the block whose link is damaged, skipping the next
    } rows[] = {{"the head block's link", 2}, {"a link inside the long batch", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TmpDir dir;
        const std::string path = dir / "f";
        ImageBuilder img;
        ASSERT_EQ(img.putBytes({}, 4, -1).blocks.front(), 1);
        const ImageBuilder::Run own = img.put({record_batch(1, 50), record_batch(2, 900), record_batch(3, 30)});
        ASSERT_EQ(own.blocks, (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
        img.record(kLocalIp, 5000, 6, 2, 7, 4, own.end);
        std::vector<uint8_t> bytes = img.bytes();
        std::copy_n(bytes.begin() + img.at(row.copied, 0), 4096, bytes.begin() + img.at(1, 0));
        set32(bytes, size_t(img.at(1, 0)), -1);
        set32(bytes, size_t(img.at(row.copied, 0)), row.copied + 2);
        write_file(path, bytes);
        const std::vector<int32> got = reopen_and_drain(path);
        for (int32 seq : {1, 2, 3})
            EXPECT_EQ(std::count(got.begin(), got.end(), seq), 1) << "batch " << seq;
        EXPECT_EQ(std::count(got.begin(), got.end(), -1), 0) << "a batch delivered garbled";
    }
}

// Damage around a block's end: the batches parked (park_steps), the damage,
// and the batches that come then, all under the one record (-1: a damaged
// batch that comes as it reads). Only the damaged batch is lost.
TEST(CacheFileReopen, DamageAroundABlocksEndCostsOnlyTheDamagedBatch)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        std::vector<std::pair<int32, int>> steps;
        size_t blocks;  // of the chain parked
        std::function<void(const Parked&, Bytes&)> damage;
        std::vector<int32> want;
    };
    const size_t head = 128 + 12 + 23, tail = 128 + 12 + 27;  // the record's fields
    const auto zeroInSixth = [](const Parked& p, Bytes& b) {
        // 21 bytes inside the sixth batch, which runs past its first block's end.
        ASSERT_NE(b[block_at(p.chain[0]) + 4095], 0);
        std::fill_n(b.begin() + std::ptrdiff_t(size_t(p.readAt) + 5 * (6 + 20 * 22) + 1000), 21, 0);
    };
    const std::vector<std::pair<int32, int>> sixSmall = {{1, 20}, {2, 20}, {3, 20}, {4, 20}, {5, 20}, {6, 270}, {7, 400}};
    const auto oneShort = [&](const Parked& p, Bytes& b) {
        set32(b, tail, -558352755);
        const size_t second = size_t(p.readAt) + 4 + 2 + 100 * 22;  // the second batch's length
        set32(b, second, le32(b, second) - 1);
    };
    auto lastBatchJunk = [](Bytes& b, const Parked& p) {
        const uint8_t junk[17] = {0x13, 0x85, 0x9a, 0x4e, 0x00, 0xf4, 0xfb, 0xbc, 0xd4,
                                  0x1e, 0xbd, 0x9c, 0xd2, 0x30, 0xe8, 0x50, 0x17};
        memcpy(&b[size_t(p.lastAt)], junk, sizeof junk);
    };
    const Case cases[] = {
        // A batch runs through a whole block into the next, whose link a
        // damage lost; the batch after it there has its first record's type
        // damaged, so no batch is found to begin in that block. The damaged
        // batch's length lands where the block's data ends: the lost block
        // is where the batch goes on.
        {"into a lost block, before a damaged batch", {{1, 400}, {2, 2}}, 3,
         [](const Parked& p, Bytes& b) {
             set32(b, block_at(p.chain[1]), 999999);
             // The high bytes of the first record's type (length, count,
             // entry head, then tag, time and quality before it).
             b[size_t(p.lastAt) + 4 + 2 + 6 + 10] = 0xa7;
             b[size_t(p.lastAt) + 4 + 2 + 6 + 11] = 0xc8;
         },
         {1, -1}},
        // The last batch's length, count and first record's head are
        // damaged, and the chain is rebuilt from the blocks: its record's
        // head names a middle block of it, or the link into the tail block
        // is damaged (into the head: a loop). The batch before runs into the
        // tail block, where the record's write offset says its data ends:
        // what lies between is a damaged batch.
        {"into a tail whose last batch is damaged, the head damaged", {{1, 400}, {2, 3}}, 3,
         [&](const Parked& p, Bytes& b) {
             set32(b, head, p.chain[1]);
             lastBatchJunk(b, p);
         },
         {1}},
        {"into a tail whose last batch is damaged, the link damaged", {{1, 400}, {2, 3}}, 3,
         [&](const Parked& p, Bytes& b) {
             set32(b, block_at(p.chain[1]), p.chain[0]);
             lastBatchJunk(b, p);
         },
         {1}},
        // The record's tail is damaged, and the length of a batch running
        // past its block's end is one short. The next batch begins 10 bytes
        // before the end of a block, too close to be found there by itself.
        // The damaged batch's records go on along the link to where the
        // next batch begins: by its count where its head lies in the block
        // before; where a whole block lies between, by the one record
        // boundary next to where its length says.
        {"a length one short, its head in the block before", {{1, 100}, {2, 271}, {3, 400}}, 5, oneShort,
         {1, 2, 3}},
        {"a length one short, a whole block between", {{1, 100}, {2, 457}, {3, 400}}, 6, oneShort, {1, 2, 3}},
        // The record's tail is damaged, and bytes inside a batch that runs
        // past its first block's end are zeroed. Its records run on along
        // the link, to 8 bytes before the next block's end, where the next
        // batch begins: its head runs into the block after, too close to the
        // end to be found by itself. The records crossing there are tried as
        // that batch's beginning.
        {"a batch beginning just before a block's end, after a damaged one", sixSmall, 5,
         [&](const Parked& p, Bytes& b) {
             set32(b, tail, -558352755);
             zeroInSixth(p, b);
         },
         {1, 2, 3, 4, 5, 7}},
        // The same zeros, and zeros in the batch after, in the block after,
        // whose link is damaged: the run from the head goes on along the link
        // and ends in data that goes on nowhere. The batches before the
        // damaged one are whole.
        {"a run cut short after a damaged batch", sixSmall, 5,
         [&](const Parked& p, Bytes& b) {
             zeroInSixth(p, b);
             std::fill_n(b.begin() + std::ptrdiff_t(block_at(p.chain[2]) + 1000), 21, 0);
             set32(b, block_at(p.chain[1]), 999999);
         },
         {1, 2, 3, 4, 5}},
        // The idle head names a middle block of a chain, and the link after
        // it is damaged: the blocks from there read as free ones an
        // operation a stop cut short took. But the chain's link into that
        // block comes from no tail (a park goes on from its record's tail):
        // the link holds.
        {"an idle head into a chain", {{1, 1229}}, 7,
         [](const Parked& p, Bytes& b) {
             set32(b, 8, p.chain[3]);
             set32(b, block_at(p.chain[4]), 0);
         },
         {1}},
        // The same idle head, and the link after it damaged past a block
        // into the tail: the idle chain runs along the chain to the tail's
        // link and ends as a sound one does. The block passed over fits the
        // batch as well, and nothing links to it; but the record's chain
        // from its head runs into its tail through the block the idle head
        // names: the link into it holds.
        {"an idle head into a chain that runs on to its tail", {{1, 1229}}, 7,
         [](const Parked& p, Bytes& b) {
             set32(b, 8, p.chain[3]);
             set32(b, block_at(p.chain[4]), p.chain[6]);
         },
         {1}},
        // An earlier build leaves what a block held before after the data
        // it writes there. With the file's mark damaged, and the record's
        // head too (its chain is rebuilt from the blocks), the last batch,
        // which runs into the tail block, ends before such bytes: they tell
        // nothing.
        {"a lost mark, old bytes after the last batch", {{1, 100}, {2, 400}}, 3,
         [&](const Parked& p, Bytes& b) {
             // Old bytes of a text value up to the block's end.
             b.resize(std::max(b.size(), block_at(p.tail + 1)), 0);
             std::fill(b.begin() + std::ptrdiff_t(p.writeAt), b.begin() + std::ptrdiff_t(block_at(p.tail + 1)), 'x');
             set32(b, 124, 0x4F52455B);  // the mark
             set32(b, head, p.chain[1]);
         },
         {1, 2}},
        // The record is zeroed, and a record length inside a batch crossing
        // a block's end is damaged in the block after. The batch's length
        // lands on the first batch of the block the link names: the chain
        // goes on there.
        {"a batch damaged in its records", {{1, 100}, {2, 100}, {3, 50}}, 2,
         [](const Parked& p, Bytes& b) {
             std::fill_n(b.begin() + 128 + 12, 231, 0);
             const size_t len = block_at(p.chain[1]) + 4 + (2206 + 6 + 22 * 91 + 4 - 4092);
             b[len] = 0xFF;
             b[len + 1] = 0xFF;
         },
         {1, 3}},
        // The last batch ends two bytes into the tail block, and those bytes
        // are zeros (a value's high bytes): the tail block reads as free.
        // With the link into it damaged (into its own block), the record
        // that names it as its tail, and says its data ends there, tells
        // where the batch goes on.
        {"a batch ending in zeros in the tail its record names", {{1, 50}, {2, 50}, {3, 50}, {4, 35}}, 2,
         [](const Parked& p, Bytes& b) {
             ASSERT_EQ(p.writeAt, int64_t(block_at(p.tail)) + 4 + 2);
             set32(b, block_at(p.chain[0]), p.chain[0]);
         },
         {1, 2, 3, 4}},
        // The batches before the last were delivered (zeros), and the last
        // begins 10 bytes before its block's end, too close to be found
        // there by itself; the link into the block it goes on in is
        // damaged (into its own block). Its records go on in the block
        // nothing links to any more: it begins there, and goes on there.
        {"a batch beginning 10 bytes before a block's end, the link lost", {{1, 100}, {2, 85}, {3, 50}, {0, 0}, {0, 0}},
         2,
         [](const Parked& p, Bytes& b) {
             ASSERT_EQ(p.readAt, int64_t(block_at(p.chain[0])) + 4 + 4082);
             set32(b, block_at(p.chain[0]), p.chain[0]);
         },
         {3}},
        // The same head, its own link sound, and a later block's link
        // damaged into the block that head goes on in (a loop: the chain is
        // rebuilt). The record, zeros before its read offset, tells where
        // the head's batch begins.
        {"a batch beginning 10 bytes before a block's end, another link naming its next block",
         {{1, 100}, {2, 85}, {3, 50}, {4, 450}, {0, 0}, {0, 0}}, 4,
         [](const Parked& p, Bytes& b) {
             ASSERT_EQ(p.readAt, int64_t(block_at(p.chain[0])) + 4 + 4082);
             set32(b, block_at(p.chain[2]), p.chain[1]);
         },
         {3, 4}},
        // A drain left zeros before the read offset in the head block; a
        // later block's link is damaged into it. The batch crossing that
        // block's end spills only its last value's zero high bytes into the
        // next: along the damaged link it would end in the head's zeros.
        // Zeros that run on to a batch are what a delivery left, so the
        // batch goes on where its data does. (The damaged block comes
        // first by number, its link tried before the head's.)
        {"a link damaged into the head, the batch ending in its delivered zeros",
         {{1, 200}, {2, 100}, {0, 0}, {3, 100}, {4, 157}, {5, 50}}, 3,
         [](const Parked& p, Bytes& b) {
             ASSERT_EQ(p.readAt, int64_t(block_at(p.chain[0])) + 4 + 314);
             ASSERT_LT(p.chain[1], p.chain[0]);
             set32(b, block_at(p.chain[1]), p.chain[0]);
         },
         {2, 3, 4, 5}},
        // Drains left the read offset 2 bytes before its block's end, where
        // a batch begins whose length alone is in that block; the head's
        // link is damaged. Zeros up to the read offset say the record's
        // offset is where its data begins.
        {"a batch beginning 2 bytes before the head block's end, its link damaged",
         {{1, 100}, {2, 30}, {3, 20}, {4, 10}, {5, 10}, {6, 10}, {7, 4}, {8, 300}, {9, 10},
          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 3,
         [](const Parked& p, Bytes& b) {
             ASSERT_EQ(p.readAt, int64_t(block_at(p.chain[0])) + 4 + 4090);
             set32(b, block_at(p.chain[0]), 999999);
         },
         {8, 9}},
        // The length of the batch at the read offset zeroed, the batch
        // running past its block: no batch begins at the offset by its
        // length, and the chain is read from the blocks. Its records run
        // past the block, and the offset, after a delivery's zeros, is where
        // it begins.
        {"a batch at the read offset, its length zeroed, running past its block",
         {{1, 20}, {2, 300}, {0, 0}, {3, 10}}, 2, [](const Parked& p, Bytes& b) { set32(b, size_t(p.readAt), 0); },
         {2, 3}},
        // A long batch's first link is damaged into a block inside a later
        // batch whose records line up with its own (records of one size),
        // and whose run ends before the long batch would. The block the
        // link lost holds where it goes on: it ends 16 bytes before a
        // block's end, where the next batch begins too close to the end to
        // be found there by itself, which says nothing against that block.
        {"a long batch's link damaged, the batch ending where a head too short to find begins",
         {{1, 743}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 600}}, 8,
         [](const Parked& p, Bytes& b) { set32(b, block_at(p.chain[0]), p.chain[6]); },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        // A batch runs through four blocks, a record length damaged in its
        // third: its records do not run on soundly from the second's end
        // along the link. Another runs through a block nothing links to
        // (the link into it damaged), its records as far from their block's
        // start as the first's are past the second's end. The first's
        // length lands, along the links, where the next batch begins: the
        // link holds.
        {"a damaged batch's link, a lost block its records line up with",
         {{1, 600}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 400}}, 6,
         [](const Parked& p, Bytes& b) {
             std::fill_n(b.begin() + std::ptrdiff_t(block_at(p.chain[2]) + 4 + 1990), 12, 0xEE);
             set32(b, block_at(p.chain[3]), 999999);
         },
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        // The record zeroed: the chain is rebuilt from the blocks. A batch
        // runs through three blocks, a record's type damaged in its first;
        // the next begins in the third and ends in the fourth, its length
        // damaged. The run's last batch is that one, not the first.
        {"the last batch begun in the block before the last", {{1, 400}, {2, 200}}, 4,
         [](const Parked& p, Bytes& b) {
             std::fill_n(b.begin() + 128 + 12, 231, 0);
             b[size_t(p.readAt) + 6 + 5 * 22 + 6 + 11] = 0xEE;
             set32(b, size_t(p.lastAt), 1);
         },
         {-1, 2}},
        // The record zeroed: the chain is rebuilt from the blocks. A batch
        // runs through three blocks, its length one record too long: it
        // lands inside the next batch, which runs soundly to where the data
        // ends in the last block. The length is the damaged one.
        {"a length one record too long, landing inside the last block's batch", {{1, 10}, {2, 400}, {3, 16}}, 3,
         [](const Parked& p, Bytes& b) {
             std::fill_n(b.begin() + 128 + 12, 231, 0);
             const size_t second = size_t(p.readAt) + 4 + 2 + 10 * 22;
             set32(b, second, le32(b, second) + 22);
         },
         {1, 2, 3}},
        // The record zeroed: the chain is rebuilt from the blocks. A batch
        // whose length is damaged runs from the first block into the
        // second, where the next one begins 10 bytes before the end, too
        // close to be found there by itself: the first block's records run
        // on into the second up to that head.
        {"a damaged length, its records running on to a head too short to find", {{1, 3}, {2, 368}, {3, 5}, {4, 100}},
         3,
         [](const Parked& p, Bytes& b) {
             std::fill_n(b.begin() + 128 + 12, 231, 0);
             set32(b, size_t(p.readAt) + 4 + 2 + 3 * 22, 8396706);
         },
         {1, 2, 3, 4}},
        // The record zeroed: the chain is rebuilt from the blocks. The last
        // batch runs on into a block past the file's end (its rest never
        // written), its length damaged: its records run past the last block
        // with no batch's length to tell where. The batch before it, which
        // ends in that block, is whole.
        {"a damaged batch running into nothing after one ending in the last block", {{1, 100}, {2, 150}, {3, 200}},
         3,
         [](const Parked& p, Bytes& b) {
             std::fill_n(b.begin() + 128 + 12, 231, 0);
             set32(b, size_t(p.lastAt), 8396706);
             b.resize(block_at(p.chain[2]));  // (the file ends where that block begins)
         },
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        const Parked p = park_steps(path, c.steps);
        ASSERT_EQ(p.chain.size(), c.blocks);
        Bytes b = read_file(path);
        c.damage(p, b);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        write_file(path, b);
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(drain_salvaging(cf, found.front()), c.want);
    }
}

// A compaction moves the last record into a hole and leaves its old bytes
// past the count. With the record itself then emptied by damage (its
// offsets kept), that stale copy names blocks holding data but tells
// nothing of where the server's batches now end: every batch still comes,
// once and in order.
TEST(CacheFileReopen, AStaleCopyOfAMovedRecordIsNoRecordTheCountLeftOut)
{
    TmpDir dir;
    Image img(12);
    img.info(0, -1, -1, 2);
    img.record(0, 1, 1, 0, -1, -1, 0, 0);  // emptied: it goes at the next start
    const auto first = record_batch(10, 50);  // 1,102 bytes, ending inside block 1
    set32(img.b, img.block(1), -1);
    set32(img.b, img.block(1) + 4, int32_t(first.size()));
    memcpy(&img.b[img.block(1) + 8], first.data(), first.size());
    img.record(0, 2, 2, 1, 1, 1, 4, 8 + int32_t(first.size()));
    img.idle({2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    write_file(dir / "f", img.b);
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        for (int32 seq = 11; seq < 15; ++seq) {
            auto b = record_batch(seq, 150);  // 3,302 bytes: each across a block's end
            ASSERT_EQ(cf.SaveRecord(found.front(), b.data(), int32(b.size())), 0);
        }
    }
    std::vector<uint8_t> b = read_file(dir / "f");
    const size_t rec1 = 128 + 12, rec2 = rec1 + 231;
    ASSERT_EQ(le32(b, 128 + 8), 1);
    ASSERT_EQ(b[rec2 + 17], 2) << "the stale copy past the count";
    set32(b, rec1 + 19, 0);
    set32(b, rec1 + 23, -1);
    set32(b, rec1 + 27, -1);
    write_file(dir / "f", b);

    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", (dir / "f").c_str(), 1, &found), 0);
    std::vector<int32> got;
    for (SrvInfo* s : found)
        for (int32 n : drain_salvaging(cf, s))
            got.push_back(n);
    EXPECT_EQ(got, (std::vector<int32>{10, 11, 12, 13, 14}));
}

}  // namespace

namespace {

// A file an earlier build wrote: delivered batches stay on disk there, before
// the read offset and in the idle blocks, and its base information bears no
// mark that they read as zeros.
void write_earlier_builds_file(const std::string& path)
{
    g_bCacheFileZeroing = false;
    CCacheFile cf;
    std::list<SrvInfo*> found;
    SrvHandle srv = nullptr;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &srv), 0);
    for (int32 i = 0; i < 8; ++i) {
        const auto b = record_batch(i, 100);  // 2,202 bytes: 8 of them cover blocks 1 to 5
        ASSERT_EQ(cf.SaveRecord(srv, const_cast<char*>(b.data()), int32(b.size())), 0);
    }
    for (int32 i = 0; i < 5; ++i)
        ASSERT_EQ(cf.DelCurRecord(srv), 0);
    cf.Release();
    g_bCacheFileZeroing = true;
    std::vector<uint8_t> bytes = read_file(path);
    set32(bytes, 124, 0);
    write_file(path, bytes);
}

}  // namespace

// Such a file is brought to zeros once: at its start the bytes before the
// read offset, then its idle blocks while it takes batches, and the base
// information says so then. Its delivered batches never come again, even
// where damage takes the bookkeeping of delivery with it.
TEST(CacheFileReopen, AnEarlierBuildsFileIsBroughtToZerosOnce)
{
    TmpDir dir;
    const std::string path = dir / "f";
    write_earlier_builds_file(path);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        RawFile f = RawFile::load(path);
        const RawRecord& r = f.records[0];
        EXPECT_TRUE(std::all_of(f.bytes.begin() + f.block(r.head) + 4, f.bytes.begin() + f.block(r.head) + r.read,
                                [](uint8_t b) { return b == 0; }))
            << "before the read offset";
        // Longer than what the tail block has left: a block is taken (the
        // idle chain's head), before the slice zeroed it.
        const auto b = record_batch(8, 300);
        ASSERT_EQ(cf.SaveRecord(found.front(), const_cast<char*>(b.data()), int32(b.size())), 0);
        f = RawFile::load(path);
        EXPECT_EQ(le32(f.bytes, 124), 0x4F52455A);
        const RawRecord& t = f.records[0];
        EXPECT_TRUE(std::all_of(f.bytes.begin() + std::min<int64_t>(f.block(t.tail) + t.write, int64_t(f.bytes.size())),
                                f.bytes.begin() + std::min<int64_t>(f.block(t.tail + 1), int64_t(f.bytes.size())),
                                [](uint8_t b) { return b == 0; }))
            << "past the write offset of the block taken";
        for (int32_t idle : f.idleChain())
            EXPECT_TRUE(std::all_of(f.bytes.begin() + f.block(idle) + 4, f.bytes.begin() + f.block(idle + 1),
                                    [](uint8_t b) { return b == 0; }))
                << "idle block " << idle;
    }
    std::vector<uint8_t> bytes = read_file(path);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);  // the bookkeeping of delivery with it
    write_file(path, bytes);
    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(drain_salvaging(cf, found.front()), (std::vector<int32_t>{5, 6, 7, 8}));
}

// An append cut short before its record was saved leaves its first bytes
// past the write offset (the collector still holds the batch): the next
// start zeroes them, with no copy aside; a new batch then reads back whole.
TEST(CacheFileReopen, AnAppendCutShortIsZeroed)
{
    TmpDir dir;
    const std::string path = dir / "f";
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        SrvHandle srv = nullptr;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &srv), 0);
        const auto b = record_batch(0, 100);
        ASSERT_EQ(cf.SaveRecord(srv, const_cast<char*>(b.data()), int32(b.size())), 0);
    }
    std::vector<uint8_t> bytes = read_file(path);
    const RawFile before = RawFile::load(path);
    const RawRecord& r = before.records[0];
    // The start of a batch longer than the block has left.
    const auto next = record_batch(1, 200);
    const size_t at = size_t(before.block(r.tail) + r.write);
    bytes.resize(std::max(bytes.size(), size_t(before.block(r.tail + 1))));
    set32(bytes, at, int32_t(next.size()));
    std::copy(next.begin(), next.begin() + std::min<size_t>(next.size(), 4096 - r.write - 4), bytes.begin() + at + 4);
    write_file(path, bytes);

    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    const RawFile after = RawFile::load(path);
    EXPECT_TRUE(std::all_of(after.bytes.begin() + int64_t(at), after.bytes.begin() + after.block(r.tail + 1),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(copied_aside(dir));
    const auto b = record_batch(2, 10);
    ASSERT_EQ(cf.SaveRecord(found.front(), const_cast<char*>(b.data()), int32(b.size())), 0);
    EXPECT_EQ(drain_salvaging(cf, found.front()), (std::vector<int32_t>{0, 2}));
}

// A batch whose records differ only in their values runs over five blocks
// that end alike from the record crossing each end; the link of its second
// block is set to its fourth. The blocks whose links name the fourth are no
// copies of one another's end (a copy's end holds the batch after the one a
// partial delivery replaced): the third goes back in, the batch arrives.
TEST(CacheFileReopen, BlocksInsideABatchThatEndAlikeAreNoCopies)
{
    TmpDir dir;
    const std::string path = dir / "alike.buf";
    std::vector<char> b;
    auto put = [&](uint32_t v, int width) {
        for (int i = 0; i < width; ++i, v >>= 8)
            b.push_back(static_cast<char>(v & 0xFF));
    };
    const int n = 900;  // 19,806 bytes: blocks 1 to 5
    put(n, 2);
    for (int i = 0; i < n; ++i) {
        put(1, 4);     // tag id
        put(16, 2);    // record length
        put(1000, 4);  // seconds: one for all
        put(0, 2);     // milliseconds
        put(192, 2);   // quality
        put(2, 4);     // int32
        put(uint32_t(i), 4);
    }
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        SrvHandle srv = nullptr;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &srv), 0);
        ASSERT_EQ(cf.SaveRecord(srv, b.data(), int32(b.size())), 0);
        ASSERT_EQ(srv->nHeadNo, 1);
        ASSERT_EQ(srv->nTailNo, 5);
    }
    std::vector<uint8_t> img = read_file(path);
    ASSERT_EQ(le32(img, 128 + 2 * 4096), 3);
    set32(img, 128 + 2 * 4096, 4);
    write_file(path, img);
    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    const auto got = drain(cf, found.front());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == b);
}
