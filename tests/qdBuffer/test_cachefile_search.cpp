// The search for the next sound batch after damage: it finds exactly the
// batch a plain walk of every position finds, and a long one runs a slice at
// a time, leaving the file as it was until it is done.
#include <random>

#include "qdBuffer/cachefile_fixture.h"
#include "qdBuffer/salvage_bytes.h"

using namespace cftest;
using qdsalvage::rd;

namespace {

void wr(std::vector<uint8_t>& d, size_t at, uint32_t v, int width)
{
    for (int i = 0; i < width && at + size_t(i) < d.size(); ++i, v >>= 8)
        d[at + size_t(i)] = uint8_t(v);
}

// Entries of many lengths with gaps, so that the walks from different places
// run into each other, and batch heads sprinkled over them: some whose
// records fill them, some one off in length or count.
std::vector<uint8_t> crafted(std::mt19937& rng, size_t size)
{
    std::vector<uint8_t> d(size);
    for (auto& b : d)
        b = uint8_t(rng());
    for (size_t x = 0; x + 40 < size;) {
        const uint32_t recLen = rng() % 3 == 0 ? 13 + rng() % 20 : 16;
        wr(d, x + 4, recLen, 2);
        wr(d, x + 6 + 8, recLen == 16 ? 2 : rng() % 9, 4);
        x += 6 + recLen + (rng() % 8 == 0 ? rng() % 5 : 0);
    }
    for (size_t k = 0; k < size / 300; ++k) {
        const size_t q = rng() % (size - 64);
        const uint32_t count = 1 + rng() % 30;
        size_t x = q + 6;
        uint32_t i = 0;
        for (; i < count && x + 6 <= size; ++i) {
            const uint32_t recLen = rd(d.data(), x + 4, 2);
            if (recLen < 13 || recLen > 1014)
                break;
            x += 6 + recLen;
        }
        if (i == 0 || x > size)
            continue;
        const int off = rng() % 4 == 0 ? int(rng() % 3) - 1 : 0;
        wr(d, q, uint32_t(int64_t(x - q - 4) + off), 4);
        wr(d, q + 4, i + (rng() % 4 == 0 ? 1 : 0), 2);
    }
    return d;
}

TEST(CacheFileSearch, FindsTheFirstSoundBatchAPlainWalkFinds)
{
    std::mt19937 rng(83);
    CacheBatchFinder finder;
    int found = 0;
    for (int round = 0; round < 40; ++round) {
        const size_t size = 2000 + rng() % 30000;
        std::vector<uint8_t> d = crafted(rng, size);
        if (round % 10 == 9) {
            const std::vector<char> g = qdsalvage::far_pointing(size);
            d.assign(g.begin(), g.end());
        }
        const size_t readable = round % 3 == 0 ? size - rng() % 300 : size;
        std::vector<char> sound(size, 0);
        for (size_t q = 0; q < size; ++q)
            sound[q] = qdsalvage::sound_at(d.data(), readable, size, q);
        for (int k = 0; k < 20; ++k) {
            const size_t from = k == 0 ? 0 : rng() % size;
            const size_t to = k % 2 == 0 ? size : from + rng() % (size - from + 1);
            int64 want = -1;
            for (size_t q = from; q < to && want < 0; ++q)
                if (sound[q])
                    want = int64(q);
            ASSERT_EQ(want, finder.Find(d.data(), int64(readable), int64(size), int64(from), int64(to)))
                << "round " << round << " from " << from << " to " << to;
            found += want >= 0;
        }
    }
    EXPECT_GT(found, 100) << "the inputs hold sound batches";
}

// A batch of a body of n bytes (24 or more): records of tag 1, the first an
// int32, the last longer where 22-byte entries do not fill it.
std::vector<uint8_t> batch_of(uint32_t n)
{
    std::vector<uint8_t> b(4 + size_t(n));
    wr(b, 0, n, 4);
    size_t x = 6;
    uint32_t count = 0;
    for (; x < b.size(); ++count) {
        const size_t left = b.size() - x;
        const uint32_t recLen = left >= 44 || left == 22 ? 16 : uint32_t(left - 6);
        wr(b, x, 1, 4);
        wr(b, x + 4, recLen, 2);
        wr(b, x + 14, 2, 4);
        x += 6 + recLen;
    }
    wr(b, 4, count, 2);
    return b;
}

// One record of a 1-byte value (type 0), the shortest there is: 21 bytes.
std::vector<uint8_t> one_byte_batch() { return cftest::hex("15000000 0100 01000000 0D00 01000000 0000 C000 00000000 01"); }

// Batches at the edges: the longest there is, and the last bytes of the data
// being the last byte of a record (nothing past it to read).
TEST(CacheFileSearch, BatchesEndingTheDataAndTheLongestAreFound)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> batch;
        size_t before;  // bytes before it that hold no batch
    } cases[] = {
        {"the longest batch", batch_of(CACHE_BATCH_MAX), 0},
        {"the longest batch after others' bytes", batch_of(CACHE_BATCH_MAX), 7},
        {"one 1-byte record", one_byte_batch(), 0},
        {"one 1-byte record after others' bytes", one_byte_batch(), 40},
    };
    CacheBatchFinder finder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> d(c.before, 0xEE);
        d.insert(d.end(), c.batch.begin(), c.batch.end());
        EXPECT_TRUE(qdsalvage::sound_at(d.data(), d.size(), d.size(), c.before));
        EXPECT_EQ(finder.Find(d.data(), int64(d.size()), int64(d.size()), 0, int64(d.size())), int64(c.before));
        std::vector<uint8_t> longer = d;
        longer.push_back(0);  // the data going on: no difference
        EXPECT_EQ(finder.Find(longer.data(), int64(longer.size()), int64(longer.size()), 0, int64(d.size())),
                  int64(c.before));
    }
}

// The damaged batch zeroed, length and all: the search after it finds the
// next batch, also where it begins at the end of the 1 MiB of positions
// judged at once with the zero bytes of its length (the longest batch: 1 MiB
// is 00 00 10 00) past that end, and where it is the last of the data and
// ends in a record of one byte.
TEST(CacheFileSearch, TheBatchAfterAZeroedOneIsFound)
{
    constexpr int64_t kWindow = 1 << 20;  // positions judged at once
    struct Case {
        const char* what;
        int64_t zeroed;  // the damaged batch's bytes after its length
        std::vector<uint8_t> next;
    } cases[] = {
        {"the longest batch at the window's last position", kWindow - 4, batch_of(CACHE_BATCH_MAX)},
        {"the longest batch one before it", kWindow - 5, batch_of(CACHE_BATCH_MAX)},
        {"a 256-byte batch at the window's last position", kWindow - 4, batch_of(256)},
        {"one 1-byte record ending the data", 5000, one_byte_batch()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenCache f;
        ASSERT_EQ(f.open(20), 0);  // 4 KiB blocks
        std::vector<uint8_t> a = batch_of(200), zeroed(size_t(c.zeroed), 0);
        auto park = [&](const std::vector<uint8_t>& b) {
            ASSERT_EQ(f.cf.SaveRecord(f.srv, const_cast<uint8_t*>(b.data()) + 4, int32(b.size() - 4)), 0);
        };
        park(a);
        const int64_t lengthAt = 128 + int64_t(f.srv->nTailNo) * 4096 + f.srv->nWriteOffset;
        ASSERT_EQ(f.cf.SaveRecord(f.srv, zeroed.data(), int32(zeroed.size())), 0);
        park(c.next);
        f.cf.Release();
        std::vector<uint8_t> img = read_file(f.path);
        set32(img, size_t(lengthAt), 0);
        write_file(f.path, img);

        std::list<SrvInfo*> found;
        ASSERT_EQ(f.cf.Init("v", f.path.c_str(), 20, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        std::vector<std::vector<uint8_t>> got;
        std::vector<char> buf(CACHE_BATCH_MAX);
        for (int steps = 0; f.cf.HasRecord(found.front()) && steps < 100; ++steps) {
            int32 len = int32(buf.size()), count = 0;
            if (f.cf.ReadCurRecord(found.front(), buf.data(), &len) != 0 || !CheckBatch(buf.data(), len, &count)) {
                ASSERT_EQ(f.cf.SalvageSrv(found.front()), 0);
                continue;
            }
            got.emplace_back(buf.begin(), buf.begin() + len);
            ASSERT_EQ(f.cf.DelCurRecord(found.front()), 0);
        }
        const std::vector<std::vector<uint8_t>> want = {std::vector<uint8_t>(a.begin() + 4, a.end()),
                                                        std::vector<uint8_t>(c.next.begin() + 4, c.next.end())};
        EXPECT_TRUE(got == want) << got.size() << " batches";
    }
}

// A damaged batch followed by 6 MiB that look like records everywhere: each
// SalvageSrv searches a slice and returns with the file unchanged, and the
// next goes on, until the batch after the damage is the oldest. A batch
// parked meanwhile follows it.
TEST(CacheFileSearch, ALongSearchGoesOnASliceAtATime)
{
    OpenCache f;
    ASSERT_EQ(f.open(20), 0);  // 4 KiB blocks
    auto a = record_batch(1, 10), b = record_batch(2, 10);
    std::vector<char> garbage = qdsalvage::far_pointing(6 << 20);
    ASSERT_EQ(f.cf.SaveRecord(f.srv, a.data(), int32(a.size())), 0);
    const int64_t lengthAt = 128 + int64_t(f.srv->nTailNo) * 4096 + f.srv->nWriteOffset;
    ASSERT_EQ(f.cf.SaveRecord(f.srv, garbage.data(), int32(garbage.size())), 0);
    ASSERT_EQ(f.cf.SaveRecord(f.srv, b.data(), int32(b.size())), 0);
    f.cf.Release();
    std::vector<uint8_t> img = read_file(f.path);
    set32(img, size_t(lengthAt), -1);  // its length no longer leads past it
    write_file(f.path, img);

    std::list<SrvInfo*> found;
    ASSERT_EQ(f.cf.Init("v", f.path.c_str(), 20, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    SrvHandle s = found.front();
    std::vector<char> buf(1 << 20);
    int32 len = int32(buf.size());
    ASSERT_EQ(f.cf.ReadCurRecord(s, buf.data(), &len), 0);
    ASSERT_EQ(record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)), 1);
    ASSERT_EQ(f.cf.DelCurRecord(s), 0);
    const int32 head = s->nHeadNo, read = s->nReadOffset;
    const std::vector<uint8_t> before = read_file(f.path);
    int calls = 0;
    for (; calls < 100; ++calls) {
        len = int32(buf.size());
        if (f.cf.ReadCurRecord(s, buf.data(), &len) == 0 &&
            record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)) == 2)
            break;
        if (calls == 1) {
            // A slice done, the search not: nothing of the file changed.
            EXPECT_EQ(head, s->nHeadNo);
            EXPECT_EQ(read, s->nReadOffset);
            EXPECT_TRUE(before == read_file(f.path));
            auto c = record_batch(3, 10);
            ASSERT_EQ(f.cf.SaveRecord(s, c.data(), int32(c.size())), 0);
        }
        ASSERT_EQ(f.cf.SalvageSrv(s), 0);
    }
    EXPECT_GE(calls, 2);
    EXPECT_LE(calls, 3);  // 4 MiB a slice
    ASSERT_EQ(f.cf.DelCurRecord(s), 0);
    len = int32(buf.size());
    ASSERT_EQ(f.cf.ReadCurRecord(s, buf.data(), &len), 0);
    EXPECT_EQ(record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len)), 3);
    ASSERT_EQ(f.cf.DelCurRecord(s), 0);
    EXPECT_FALSE(f.cf.HasRecord(s));
    f.cf.Release();
    EXPECT_EQ(RawFile::load(f.path).partition(), "");
}

// A damaged batch whose length points more than the longest batch ahead, at
// a batch by chance: the length is damage too, and the search goes on from
// the damaged batch, so the batches between still arrive.
TEST(CacheFileSearch, ALengthAboveAnyBatchIsNoGuide)
{
    OpenCache f;
    ASSERT_EQ(f.open(20), 0);  // 4 KiB blocks
    std::vector<int64_t> at;  // the stream position of each batch's length
    int64_t pos = 0;
    for (int32_t i = 0; i < 12; ++i) {
        auto b = record_batch(i, 4600);  // about 100 KB
        at.push_back(pos);
        pos += 4 + int64_t(b.size());
        ASSERT_EQ(f.cf.SaveRecord(f.srv, b.data(), int32(b.size())), 0);
    }
    ASSERT_GT(at[11] - at[0] - 4, CACHE_BATCH_MAX);
    f.cf.Release();
    // The chain runs from block 1 on: position x lies at offset 4 + x % 4092
    // of block 1 + x / 4092.
    auto offset = [](int64_t x) { return size_t(128 + (1 + x / 4092) * 4096 + 4 + x % 4092); };
    std::vector<uint8_t> img = read_file(f.path);
    set32(img, offset(0), int32_t(at[11] - 4));
    img[offset(4)] = img[offset(5)] = 0xFF;  // its count: its records no longer walk to any length
    write_file(f.path, img);

    std::list<SrvInfo*> found;
    ASSERT_EQ(f.cf.Init("v", f.path.c_str(), 20, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    const std::vector<int32_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(drain_salvaging(f.cf, found.front()), want);
}

}  // namespace
