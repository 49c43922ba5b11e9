// A cache file damaged while the service was stopped gives up only what is
// damaged: each row parks the same batches, damages the file, reopens it and
// lets a data handler drain it; exactly the intact records must arrive, and
// new records must still flow.
#include <gtest/gtest.h>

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

// Where batch i lies: file offsets of its length and of the byte after it.
struct Parked {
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
};

std::vector<Saved> records_of(int i) { return Expected(1, 1000 + uint32(i * kPerBatch), i * kPerBatch, kPerBatch); }

bool copied_aside(const std::string& dir)
{
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("t_buffer.buf.damaged-", 0) == 0)
            return true;
    return false;
}

struct Row {
    const char* what;
    std::function<void(Image&)> damage;
    // Batches that must not arrive, from the layout.
    std::function<std::set<int>(const Image&)> lost;
    bool copy = true;     // the damaged file is copied aside
    int lostRecord = -1;  // one record of batch 3 that must not arrive
};

std::set<int> none(const Image&) { return {}; }

// The batches with a byte in [from, to).
std::set<int> touching(const Image& img, int64_t from, int64_t to)
{
    std::set<int> out;
    for (int i = 0; i < kBatches; ++i)
        if (img.parked[size_t(i)].begin < to && img.parked[size_t(i)].end > from)
            out.insert(i);
    return out;
}

// The block holding batch i's length.
int32 block_of(const Image& img, int i) { return int32((img.parked[size_t(i)].begin - 128) / kBs); }

TEST(CacheFileDamage, OnlyTheDamagedBatchesAreLost)
{
    const Row rows[] = {
        {"length of batch 5 huge", [](Image& i) { i.set32(i.parked[5].begin, 0x7FFFFFF0); }, none},
        {"length of batch 5 300 too small",
         [](Image& i) { i.set32(i.parked[5].begin, i.get32(i.parked[5].begin) - 300); }, none},
        {"link of block 4 to 999,999", [](Image& i) { i.set32(at(4, 0), 999999); }, none},
        {"link of block 4 to itself", [](Image& i) { i.set32(at(4, 0), 4); }, none},
        {"head block's link broken", [](Image& i) { i.set32(at(1, 0), 999999); }, none},
        {"block 5 zeroed", [](Image& i) { std::fill(i.b.begin() + at(5, 0), i.b.begin() + at(6, 0), 0); },
         [](const Image& i) { return touching(i, at(5, 0), at(6, 0)); }},
        {"head block moved by 7", [](Image& i) { i.set32(i.recordAt + 23, i.get32(i.recordAt + 23) + 7); }, none},
        {"file cut to 60 %", [](Image& i) { i.b.resize(i.b.size() * 6 / 10); },
         [](const Image& i) { return touching(i, int64_t(i.b.size()), INT64_MAX); }},
        // The sound front of the chain: what lies wholly in the head block.
        {"head block's link and the tail both broken",
         [](Image& i) {
             i.set32(at(1, 0), 999999);
             i.set32(i.recordAt + 27, 999998);
         },
         [](const Image& i) { return touching(i, at(2, 0), INT64_MAX); }},
        {"8 bytes inside a record",
         [](Image& i) {
             // Record 40 of batch 3: its type and value, after the batch's
             // length, count and the 39 entries before it.
             const int64_t rec = i.parked[3].begin + 4 + 2 + 40 * 22 + 6;
             ASSERT_EQ(block_of(i, 3), int32((rec + 16 - 128) / kBs)) << "the record lies in one block";
             std::fill(i.b.begin() + rec + 8, i.b.begin() + rec + 16, 0xEE);
         },
         none, false, 3 * kPerBatch + 40},
        {"two flipped bytes of the header",
         [](Image& i) {
             i.b[1] ^= 0x5A;
             i.b[5] ^= 0x81;
         },
         none},
        {"header zeroed", [](Image& i) { std::fill(i.b.begin(), i.b.begin() + 128, 0); }, none},
        // Nothing tells where the batches lie: a new file takes its place.
        {"header and server information overwritten",
         [](Image& i) { std::fill(i.b.begin(), i.b.begin() + at(1, 0), 0x5A); },
         [](const Image& i) { return touching(i, 0, INT64_MAX); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptLink link;
        HandlerBench bench;
        ASSERT_EQ(0, bench.status());
        SrvHandle srv = bench.Srv();
        std::vector<Parked> parked;
        for (int i = 0; i < kBatches; ++i) {
            const std::string b = Series(1, 1000 + uint32(i * kPerBatch), i * kPerBatch, kPerBatch);
            const bool had = bench.file().HasRecord(srv);
            const int64_t begin = had ? at(srv->nTailNo, srv->nWriteOffset) : -1;
            ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(b.data()), int32(b.size())));
            parked.push_back({had ? begin : at(srv->nHeadNo, srv->nReadOffset), at(srv->nTailNo, srv->nWriteOffset)});
        }
        // A fresh file: the data blocks follow each other from block 1.
        ASSERT_EQ(srv->nHeadNo, 1);
        ASSERT_EQ(srv->nTailNo, srv->nBlockNumUsed);
        const int64_t recordAt = at(srv->nBlockNo, 12 + (srv->nOrderInBlock - 1) * 231);
        bench.OpenFile();  // closes the file
        Image img{cftest::read_file(bench.FilePath()), parked, recordAt};
        row.damage(img);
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
        for (int i = 0; i < kBatches; ++i) {
            if (lost.count(i) != 0)
                continue;
            for (const Saved& s : records_of(i))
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
}

}  // namespace
