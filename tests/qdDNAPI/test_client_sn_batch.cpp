// Batches of the snapshot save: records left out at any place, and tag types
// partly cached, partly asked of the server.
// ctest-label: sim
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "GlobalManager.h"
#include "dn_node_fixture.h"
#include "qdAPISn.h"

using namespace qdsim;

namespace {

using SnapshotBatch = DnNode;

QDRecord float64Rec(int32 sec, double value)
{
    QDRecord r;
    memset(&r, 0, sizeof r);
    r.nSec = sec;
    r.nTagType = QD_TAG_TYPE_FLOAT64;
    r.value.fFloat64 = value;
    return r;
}

// The tag ids a logged save request carries.
std::vector<uint32> sentIds(const Request& r)
{
    ByteReader in(r.body);
    std::vector<uint32> ids(in.u16());
    for (auto& id : ids)
        id = in.u32();
    return ids;
}

TEST_F(SnapshotBatch, RecordsLeftOutAnywhereLeaveTheOthersInOrder)
{
    const uint32 tags[4] = {kTagInt32, kTagInt32b, kTagInt32c, kTagFloat64};
    struct Case {
        const char* what;
        std::vector<int> bad;  // positions given tag id 0
    };
    const Case cases[] = {{"first", {0}}, {"second", {1}}, {"last", {3}}, {"two", {1, 2}}, {"none", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->clearLog();
        uint32 ids[4];
        memcpy(ids, tags, sizeof ids);
        QDRecord recs[4] = {int32Rec(10, 0, 1), int32Rec(10, 0, 2), int32Rec(10, 0, 3), float64Rec(10, 2.5)};
        int32 codes[4] = {-1, -1, -1, -1};
        std::vector<uint32> want;
        for (int i = 0; i < 4; ++i) {
            if (std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end())
                ids[i] = 0;
            else
                want.push_back(tags[i]);
        }
        EXPECT_EQ(sn_save_snapshots(h, 4, ids, recs, codes), c.bad.empty() ? 0 : 119609);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(codes[i], ids[i] == 0 ? 119512 : 0) << i;
        auto sent = sim->requests(kDnCmdSaveSnapshots);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sentIds(sent[0]), want);
        for (uint32 id : want) {
            DnHistory::Value v;
            EXPECT_TRUE(store->snapshot(id, &v)) << id;
        }
    }
    // One request whole: the second record left out, the others with their
    // types and values.
    sim->clearLog();
    uint32 ids[4] = {kTagInt32, 0, kTagInt32c, kTagFloat64};
    QDRecord recs[4] = {int32Rec(10, 0, 1), int32Rec(10, 0, 2), int32Rec(10, 0, 3), float64Rec(10, 2.5)};
    int32 codes[4];
    EXPECT_EQ(sn_save_snapshots(h, 4, ids, recs, codes), 119609);
    EXPECT_EQ(sentHex(kDnCmdSaveSnapshots), hex("0A 00 00 00 02 00  03 00  05 00 00 00  07 00 00 00  0B 00 00 00"
                                                "  01 01 01"
                                                "  0A 00 00 00 00 00 00 00 02 01 00 00 00"
                                                "  0A 00 00 00 00 00 00 00 02 03 00 00 00"
                                                "  0A 00 00 00 00 00 00 00 04 00 00 00 00 00 00 04 40"));
}

TEST_F(SnapshotBatch, OnlyTagsNotCachedAreAskedForTheirType)
{
    uint32 ids[1] = {kTagInt32};
    QDRecord recs[3] = {int32Rec(10, 0, 1), int32Rec(10, 0, 2), float64Rec(10, 2.5)};
    int32 codes[3];
    ASSERT_EQ(sn_save_snapshots(h, 1, ids, recs, codes), 0);
    EXPECT_EQ(sim->requestCount(kDnCmdQueryPointType), 1u);

    sim->clearLog();
    uint32 mixed[3] = {kTagInt32, kTagFloat64, kTagUnknown};
    recs[1] = float64Rec(10, 2.5);
    recs[1].nTagType = QD_TAG_TYPE_INT8;  // replaced by the server's type
    EXPECT_EQ(sn_save_snapshots(h, 3, mixed, recs, codes), 119609);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], kDnErrTagNotFound);
    auto asked = sim->requests(kDnCmdQueryPointType);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].body, ByteWriter().u32(kTagFloat64).take());
    EXPECT_EQ(asked[1].body, ByteWriter().u32(kTagUnknown).take());
    EXPECT_EQ(recs[1].nTagType, QD_TAG_TYPE_FLOAT64);

    // Now both known tags are cached: no question at all.
    sim->clearLog();
    EXPECT_EQ(sn_save_snapshots(h, 2, mixed, recs, codes), 0);
    EXPECT_EQ(sim->requestCount(kDnCmdQueryPointType), 0u);
}

// In the caller's order: a record left out and a repeat of the record just
// before leave the others as given; sorted, equal entries with different
// values keep the one the heap puts first.
TEST_F(SnapshotBatch, OutOfOrderSaveLeavesOutAndDropsRepeats)
{
    const std::string rec5a = "  05 00 00 00 00 00 00 00 02 01 00 00 00";
    const std::string rec6 = "  06 00 00 00 00 00 00 00 02 03 00 00 00";
    uint32 ids[5] = {kTagInt32c, 0, kTagInt32, kTagInt32, kTagInt32c};
    QDRecord recs[5] = {int32Rec(5, 0, 1), int32Rec(5, 0, 9), int32Rec(5, 0, 1), int32Rec(5, 0, 2),
                        int32Rec(6, 0, 3)};
    get_global_var()->set_mode(2);
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 5, ids, recs), 119609);
    EXPECT_EQ(sentHex(kDnCmdSaveDisorder), hex("0A 00 00 00 C2 00  03 00  07 00 00 00 01 00" + rec5a +
                                               "  05 00 00 00 01 00" + rec5a + "  07 00 00 00 01 00" + rec6));
    sim->clearLog();
    get_global_var()->set_mode(0);
    ids[1] = kTagInt32c;
    EXPECT_EQ(sn_save_tags_disorder_snapshots(h, 5, ids, recs), 0);
    // The heap on (7 5.0 v1) (7 5.0 v9) (5 5.0 v1) (5 5.0 v2) (7 6.0 v3)
    // leaves 7/6.0 v3, 7/5.0 v1, 7/5.0 v9, 5/5.0 v1, 5/5.0 v2; the second of
    // each equal pair is the repeat.
    EXPECT_EQ(sentHex(kDnCmdSaveDisorder),
              hex("0A 00 00 00 C2 00  03 00  07 00 00 00 02 00" + rec6 + rec5a + "  05 00 00 00 01 00" + rec5a));
}

// Sorts ids and recs with the save's sort and expects exactly the order of
// the heap on whole records, records told apart by their int32 value.
void SortLikeTheHeap(std::vector<uint32>& ids, std::vector<QDRecord>& recs)
{
    const int n = int(ids.size());
    std::vector<uint32> refIds = ids;
    std::vector<QDRecord> ref = recs;
    for (int i = n / 2 - 1; i >= 0; --i)
        TagsQDRecordHeapAdjust(refIds.data(), ref.data(), i, n);
    for (int last = n - 1; last >= 1; --last) {
        std::swap(refIds[0], refIds[size_t(last)]);
        SwapQDRecord(&ref[0], &ref[size_t(last)]);
        TagsQDRecordHeapAdjust(refIds.data(), ref.data(), 0, last);
    }
    TagsQDRecordHeapSort(ids.data(), recs.data(), n);
    EXPECT_EQ(ids, refIds);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(recs[size_t(i)].value.nInt32, ref[size_t(i)].value.nInt32) << i;
}

// The sort must give exactly what the heap on whole records gives, equal
// entries included (which of them is dropped as a repeat depends on it).
TEST(SnapshotSort, SameOrderAsTheHeapOnWholeRecords)
{
    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 3, 17, 1000, -2, -17, -1000}) {
        // n below 0: -n entries, no two equal.
        const bool distinct = n < 0;
        n = distinct ? -n : n;
        SCOPED_TRACE(testing::Message() << n << (distinct ? " distinct" : " with equal entries"));
        std::vector<uint32> ids(static_cast<size_t>(n));
        std::vector<QDRecord> recs(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Few tags and times, so that many entries are equal; the value
            // tells equal ones apart. Tag ids above 2^31 check the unsigned order.
            ids[size_t(i)] = rng() % 4 == 0 ? 0x80000000u + rng() % 3 : rng() % 5;
            recs[size_t(i)] = int32Rec(int32(rng() % 4) - 1, int16(rng() % 3), i);
            if (distinct)
                recs[size_t(i)].nSec = 1000 + i * 7 % n;  // 7 and n share no factor
        }
        SortLikeTheHeap(ids, recs);
        for (int i = 1; i < n; ++i)
            ASSERT_GE(ids[size_t(i - 1)], ids[size_t(i)]) << "descending by tag";
    }
}

// Large batches whose tags and times differ in every byte (negative seconds
// and milliseconds, tag ids above 2^31), with and without equal entries: the
// same order as the heap, so no byte of the key is sorted wrongly or left
// out.
TEST(SnapshotSort, KeysDifferingInEveryByteSortLikeTheHeap)
{
    std::mt19937 rng(11);
    for (const bool withEqual : {false, true}) {
        SCOPED_TRACE(withEqual ? "with equal entries" : "distinct");
        const int n = 5000;
        std::vector<uint32> ids(static_cast<size_t>(n));
        std::vector<QDRecord> recs(static_cast<size_t>(n));
        // A few tags and seconds, each random in all its bytes, so that
        // entries tie on the higher parts and every lower byte decides too.
        std::vector<uint32> tags, secs;
        for (int k = 0; k < 6; ++k) {
            tags.push_back(uint32(rng()));
            secs.push_back(uint32(rng()));
        }
        std::set<std::tuple<uint32, uint32, uint16>> seen;
        for (int i = 0; i < n; ++i) {
            uint32 tag, sec;
            uint16 ms;
            do {
                tag = tags[rng() % tags.size()];
                sec = secs[rng() % secs.size()];
                ms = uint16(rng());
            } while (!seen.insert(std::make_tuple(tag, sec, ms)).second);
            ids[size_t(i)] = tag;
            recs[size_t(i)] = int32Rec(int32(sec), int16(ms), i);
        }
        if (withEqual)
            for (int i = 1; i < n; i += 3) {
                ids[size_t(i)] = ids[size_t(i - 1)];
                recs[size_t(i)].nSec = recs[size_t(i - 1)].nSec;
                recs[size_t(i)].nMsec = recs[size_t(i - 1)].nMsec;
            }
        SortLikeTheHeap(ids, recs);
    }
}

}  // namespace
