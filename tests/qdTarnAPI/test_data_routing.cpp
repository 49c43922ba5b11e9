// Tag-id split and join, grouping by data node, and the record copies
// between the qd3 and the data-node forms.
// ctest-label: unit
#include <gtest/gtest.h>

#include <cstring>

#include "TagIDExtracter.h"
#include "qdRecordContainer.h"
#include "tagid.h"

using qd3::utility::BucketTagIDs;
using qd3::utility::C3TagIDInfo;

namespace {

// A tag id packs the node number in its top 7 bits and the local id in the low 25, so the largest
// pair, 127 and 0x1FFFFFF, fills all 32 bits. Each row is checked in both directions, splitting
// the id and joining the pair.
TEST(TagIdRouting, SplitAndJoin)
{
    struct Row {
        uint32 node, local, id;
    };
    // Node 1 shifted left by 25 is 0x02000000, and local id 5 makes it 0x02000005. An id below
    // 0x02000000, such as 7, belongs to node 0.
    const Row rows[] = {
        {1, 5, 0x02000005u},
        {127, 0x1FFFFFF, 0xFFFFFFFFu},
        {127, 0, 0xFE000000u},
        {0, 7, 7},
    };
    for (const Row& r : rows) {
        const C3TagIDInfo split(r.id);
        EXPECT_EQ(split.server_id_, r.node) << r.id;
        EXPECT_EQ(split.original_id_, r.local) << r.id;
        const C3TagIDInfo joined(r.node, r.local);
        EXPECT_EQ(joined.tag_id_, r.id) << r.id;
    }
    // The 42 is a leftover that must vanish: GetSrvID replaces the vector's contents instead of
    // appending to them.
    std::vector<uint32> nodes{42};
    qd3::utility::GetSrvID({0x06000001u, 0, 0x02000003u, 0x06000001u}, nodes);
    EXPECT_EQ(nodes, (std::vector<uint32>{3, 0, 1, 3})) << "one per id, repeats and local 0 kept";
}

TEST(TagIdRouting, BucketsByNode)
{
    // The positions in the input below are a=0, b=1, c=2, zeroLocal=3, a=4 and 0=5. Node 3
    // therefore owns positions 0, 2 and 4, and node 1 owns position 1.
    const uint32 a = (3u << 25) | 10, b = (1u << 25) | 20, c = (3u << 25) | 30;
    const uint32 zeroLocal = 127u << 25;
    BucketTagIDs buckets;
    buckets.Input(std::vector<uint32>{a, b, c, zeroLocal, a, 0});
    ASSERT_EQ(buckets.map_bucket.size(), 2u) << "local id 0 is left out";
    EXPECT_EQ(buckets.map_bucket.begin()->first, 1u) << "ascending node id";

    // The 9s are stale contents that a successful lookup must overwrite.
    std::vector<uint32> ids{9};
    std::vector<size_t> pos{9};
    ASSERT_TRUE(buckets.FindSvrTagPositions(3, ids, pos));
    EXPECT_EQ(ids, (std::vector<uint32>{a, c, a}));
    EXPECT_EQ(pos, (std::vector<size_t>{0, 2, 4})) << "caller positions, repeats kept";
    ASSERT_TRUE(buckets.FindSvrTagPositions(1, ids, pos));
    EXPECT_EQ(pos, std::vector<size_t>{1});

    // Both lookups miss for different reasons: node 127 appeared only with local id 0, which is
    // dropped, while node 5 was not in the input. The fresh 9s show that a miss leaves both
    // outputs as they were.
    ids = {9};
    pos = {9};
    EXPECT_FALSE(buckets.FindSvrTagPositions(127, ids, pos));
    EXPECT_FALSE(buckets.FindSvrTagPositions(5, ids, pos));
    EXPECT_EQ(ids, std::vector<uint32>{9}) << "untouched on a miss";
    EXPECT_EQ(pos, std::vector<size_t>{9});

    // The pointer form ignores a zero count or a null array, whereas a usable call replaces the
    // old grouping rather than adding to it. An empty vector, in contrast, clears it.
    buckets.Input(0, &a);
    buckets.Input(3, nullptr);
    EXPECT_EQ(buckets.map_bucket.size(), 2u) << "no count or no array keeps the grouping";
    buckets.Input(1, &b);
    EXPECT_EQ(buckets.map_bucket.size(), 1u);
    buckets.Input(std::vector<uint32>());
    EXPECT_TRUE(buckets.map_bucket.empty());

    // Unlike the bucketing, the extracter keeps a local id of 0, so its output stays aligned with
    // the input index by index.
    qd3::api::TagIDExtracter locals({a, zeroLocal, b});
    ASSERT_EQ(locals.size(), 3u);
    EXPECT_EQ(locals.ptr()[0], 10u);
    EXPECT_EQ(locals.ptr()[1], 0u);
    EXPECT_EQ(locals.ptr()[2], 20u);
    qd3::api::TagIDExtracter none({});
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.ptr(), nullptr);
}

// Gives every value slot a different number, so that a copy from the wrong slot shows. The record
// only borrows buf, which must outlive it and may be null.
QD3Record Full(QD3_TAG_TYPE type, char* buf)
{
    QD3Record r;
    std::memset(&r, 0, sizeof(r));
    r.nSec = 1700000000;
    r.nMsec = 250;
    r.nQuality = 192;
    r.nTagType = type;
    r.value.nInt8 = 1;
    r.value.nInt16 = 2;
    r.value.nInt32 = 3;
    r.value.fFloat32 = 4.5f;
    r.value.fFloat64 = 5.25;
    r.value.nDigital = 6;
    r.value.strBlob.pBuf = buf;
    r.value.strBlob.nLenBuf = 4;
    return r;
}

// Fills every byte with 0x5A, which makes a field that a copy leaves alone recognisable
// afterwards.
QDRecord Marked()
{
    QDRecord d;
    std::memset(&d, 0x5A, sizeof(d));
    return d;
}

TEST(RecordAdaptation, Copies)
{
    char text[] = "abc";
    // CopyRec3To2: only the type's own slot; none for a type above 7.
    struct Row {
        // Held as a plain int so that rows can carry codes outside the named types; the loop casts
        // it.
        int type;
        uint8 code2;  // ShadowCopy3To2's type
        uint8 code;   // CopyRec3To2's type
        const char* slot;
    };
    // The last two rows separate the copies: for type 9 CopyRec3To2 keeps the code while
    // ShadowCopy3To2 gives 0. 0x10A does not fit in eight bits, so CopyRec3To2 leaves 0x0A. STRING
    // and BLOB share the strBlob slot.
    const Row rows[] = {
        {0, 0, 0, "nInt8"},     {1, 1, 1, "nInt16"},    {2, 2, 2, "nInt32"}, {3, 3, 3, "fFloat32"},
        {4, 4, 4, "fFloat64"},  {5, 5, 5, "nDigital"},  {6, 6, 6, "strBlob"}, {7, 7, 7, "strBlob"},
        {9, 0, 9, ""},          {0x10A, 0, 0x0A, ""},
    };
    const QDRecord marked = Marked();
    for (const Row& row : rows) {
        const QD3Record src = Full(static_cast<QD3_TAG_TYPE>(row.type), text);
        QDRecord dst = Marked();
        qd3::api::CopyRec3To2(src, dst);
        EXPECT_EQ(dst.nSec, src.nSec);
        EXPECT_EQ(dst.nMsec, src.nMsec);
        EXPECT_EQ(dst.nQuality, src.nQuality);
        EXPECT_EQ(dst.nTagType, row.code) << row.type;
        // A std::string makes the comparisons below go by text and not by pointer.
        const std::string slot = row.slot;
        // Each slot must hold the source's number if the row names it, and otherwise still the
        // 0x5A mark.
        EXPECT_EQ(dst.value.nInt8, slot == "nInt8" ? 1 : marked.value.nInt8) << row.type;
        EXPECT_EQ(dst.value.nInt16, slot == "nInt16" ? 2 : marked.value.nInt16) << row.type;
        EXPECT_EQ(dst.value.nInt32, slot == "nInt32" ? 3 : marked.value.nInt32) << row.type;
        EXPECT_EQ(dst.value.nDigital, slot == "nDigital" ? 6 : marked.value.nDigital) << row.type;
        EXPECT_EQ(dst.value.strBlob.pBuf, slot == "strBlob" ? text : marked.value.strBlob.pBuf) << row.type;
        if (slot == "fFloat32") {
            EXPECT_EQ(dst.value.fFloat32, 4.5f);
        }
        if (slot == "fFloat64") {
            EXPECT_EQ(dst.value.fFloat64, 5.25);
        }

        // ShadowCopy3To2 carries over the value slots whatever the type is, even for the rows
        // whose type code becomes 0.
        QDRecord whole = Marked();
        RecordAdapter::ShadowCopy3To2(src, whole);
        EXPECT_EQ(whole.nTagType, row.code2) << row.type;
        EXPECT_EQ(whole.value.nInt8, 1);
        EXPECT_EQ(whole.value.fFloat64, 5.25);
        EXPECT_EQ(whole.value.strBlob.pBuf, text);
        EXPECT_EQ(whole.value.strBlob.nLenBuf, 4);
    }

    // The string buffer is shared, not duplicated, both ways.
    QDRecord two = Marked();
    RecordAdapter::ShadowCopy3To2(Full(QD3_TAG_TYPE_STRING, text), two);
    text[0] = 'x';
    EXPECT_EQ(two.value.strBlob.pBuf[0], 'x');
    two.nTagType = 12;
    two.value.strBlob.nLenBuf = 2;
    // Starts with a null buffer and length 4, so the pointer and the length 2 seen afterwards can
    // only come from the copy.
    QD3Record back = Full(QD3_TAG_TYPE_INT8, nullptr);
    RecordAdapter::ShadowCopy2To3(two, back);
    EXPECT_EQ(back.nTagType, QD3_TAG_TYPE_INT8) << "codes above 7 become 0";
    EXPECT_EQ(back.value.strBlob.pBuf, text);
    EXPECT_EQ(back.value.strBlob.nLenBuf, 2);
    two.nTagType = 7;
    RecordAdapter::ShadowCopy2To3(two, back);
    EXPECT_EQ(back.nTagType, QD3_TAG_TYPE_BLOB);

    // Linear maps to 0; previous, and a value outside the named modes such as 7, map to 1.
    EXPECT_EQ(RecordAdapter::Qd2InterpQueryMode(QD3_REC_INTERP_QUERY_MODE_LINEAR), 0);
    EXPECT_EQ(RecordAdapter::Qd2InterpQueryMode(QD3_REC_INTERP_QUERY_MODE_PREV), 1);
    EXPECT_EQ(RecordAdapter::Qd2InterpQueryMode(static_cast<QD3_REC_INTERP_QUERY_MODE>(7)), 1);
}

TEST(RecordAdaptation, ScratchRecordsAreZero)
{
    // A request for 0 records still yields one, so ptr() has a record to point at.
    for (size_t n : {0u, 1u, 5u}) {
        Rec2TrivalContainer c(n);
        EXPECT_EQ(c.size(), n == 0 ? 1u : n);
        // Going byte by byte also covers any padding, which a field comparison would miss.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.ptr());
        for (size_t i = 0; i < c.size() * sizeof(QDRecord); ++i)
            ASSERT_EQ(p[i], 0) << n << " byte " << i;
    }
}

}  // namespace
