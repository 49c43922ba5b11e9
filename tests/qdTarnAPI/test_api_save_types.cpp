// A saved record whose type is not its tag's is refused with a code of its
// own on every save road and never stored, while the records of the right
// type in the same call are stored exactly.
// ctest-label: sim
#include <functional>

#include "sn_fixture.h"

using namespace sntest;
using dnmgr::WaitFor;

namespace {

const int32 kNotTagsType = 119548;
const int32 kNoSuchTag = 117001;  // the node's answer to the type lookup
const uint32 kNode = 2;
const uint32 kF64 = 1;  // local ids of a float64 and an int32 tag
const uint32 kI32 = 2;
const uint32 kAbsent = 3;  // a local id the node holds no tag under
const double kF64Value = 0.1 + 0.2;  // 0x3FD3333333333334: every bit counts
const int32 kI32Value = -123456789;
const QD3_TAG_TYPE kType9 = static_cast<QD3_TAG_TYPE>(9);

// A record with every numeric slot filled, so a slot sent by mistake shows.
QD3Record Rec(int32 sec, QD3_TAG_TYPE type)
{
    QD3Record r = Float(sec, 2.5f);
    r.nTagType = type;
    r.value.nInt8 = 3;
    r.value.nInt16 = 4;
    r.value.nInt32 = kI32Value;
    r.value.fFloat64 = kF64Value;
    r.value.nDigital = 1;
    return r;
}

// (local id, record, code expected)
struct Item {
    uint32 local;
    QD3Record rec;
    int32 code;
};

// Records of both tags: the matching type, another numeric type, type 9
// and, for the float64 tag, a type left at 0; and one of a tag the node does
// not hold, which keeps the failed type lookup's code (the record is not
// of another type than its tag's: there is no tag).
std::vector<Item> MixedBatch()
{
    return {
        {kF64, Rec(1001, QD3_TAG_TYPE_FLOAT64), 0},
        {kF64, Rec(1002, QD3_TAG_TYPE_INT32), kNotTagsType},
        {kF64, Rec(1003, kType9), kNotTagsType},
        {kF64, Rec(1004, QD3_TAG_TYPE_INT8), kNotTagsType},
        {kI32, Rec(1005, QD3_TAG_TYPE_INT32), 0},
        {kI32, Rec(1006, QD3_TAG_TYPE_FLOAT64), kNotTagsType},
        {kI32, Rec(1007, kType9), kNotTagsType},
        {kAbsent, Rec(1008, QD3_TAG_TYPE_FLOAT64), kNoSuchTag},
    };
}

// A save road: saves the items, fills one code per item and returns the
// call's result (for roads of several calls, their common result).
using Road = std::function<int32(const std::vector<Item>&, std::vector<int32>&)>;

struct RoadRow {
    const char* name;
    Road save;
    bool queued;  // stored later, by the sender thread
};

void PrintTo(const RoadRow& row, std::ostream* os)
{
    *os << row.name;
}

int32 Batch(int32 (*fn)(int32, const uint32*, const QD3Record*, int32*), const std::vector<Item>& items,
            std::vector<int32>& codes)
{
    std::vector<uint32> ids;
    std::vector<QD3Record> recs;
    for (const Item& it : items) {
        ids.push_back(dnmgr::TagID(kNode, it.local));
        recs.push_back(it.rec);
    }
    codes.assign(items.size(), -1);
    return fn(static_cast<int32>(items.size()), ids.data(), recs.data(), codes.data());
}

// The usual rule: the common code, else 119609.
int32 Common(const std::vector<int32>& codes)
{
    for (int32 c : codes)
        if (c != codes[0])
            return 119609;
    return codes[0];
}

int32 OneByOne(const std::vector<Item>& items, std::vector<int32>& codes)
{
    codes.clear();
    for (const Item& it : items)
        codes.push_back(sn3_save_snapshot(dnmgr::TagID(kNode, it.local), &it.rec));
    return Common(codes);
}

// One sn3_save_disorder_snapshots call per tag.
int32 PerTag(const std::vector<Item>& items, std::vector<int32>& codes)
{
    codes.assign(items.size(), -1);
    std::vector<int32> results;
    for (uint32 local : {kF64, kI32, kAbsent}) {
        std::vector<size_t> at;
        std::vector<QD3Record> recs;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].local == local) {
                at.push_back(i);
                recs.push_back(items[i].rec);
            }
        if (recs.empty())
            continue;
        std::vector<int32> tagCodes(recs.size(), -1);
        results.push_back(sn3_save_disorder_snapshots(static_cast<int32>(recs.size()), dnmgr::TagID(kNode, local),
                                                      recs.data(), tagCodes.data()));
        for (size_t k = 0; k < at.size(); ++k)
            codes[at[k]] = tagCodes[k];
    }
    return Common(results);
}

// A node with a float64 and an int32 tag.
class TypedTags : public SnNodes {
protected:
    void SetUp() override
    {
        SnNodes::SetUp();
        AddDataNode(kNode, 0);
        Node(kNode).store->addTag(kF64, QD3_TAG_TYPE_FLOAT64);
        Node(kNode).store->addTag(kI32, QD3_TAG_TYPE_INT32);
        ConnectHost();
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(Api().m_mutexQueue);
        return Api().sendQueue.size();
    }
    size_t SaveRequests()
    {
        return Server(kNode).requests(qdsim::kDnCmdSaveSnapshots).size() +
               Server(kNode).requests(qdsim::kDnCmdSaveSnapshotsNoWait).size() +
               Server(kNode).requests(qdsim::kDnCmdSaveDisorder).size();
    }
};

class SaveTypes : public TypedTags, public ::testing::WithParamInterface<RoadRow> {};

TEST_P(SaveTypes, OnlyRecordsOfTheTagsTypeAreStored)
{
    const RoadRow& road = GetParam();
    const std::vector<Item> items = MixedBatch();
    std::vector<int32> expected;
    for (const Item& it : items)
        expected.push_back(it.code);
    std::vector<int32> codes;
    EXPECT_EQ(road.save(items, codes), 119609);
    EXPECT_EQ(codes, expected);

    if (road.queued) {
        ASSERT_TRUE(WaitFor([&] { return Queued() == 0; }));
        ASSERT_TRUE(WaitFor([&] { return History(kNode).history(kF64).size() + History(kNode).history(kI32).size() >= 2; }));
    }
    // Exactly the matching records, bit for bit; nothing of the others.
    const auto f64 = History(kNode).history(kF64);
    ASSERT_EQ(f64.size(), 1u);
    EXPECT_EQ(f64[0].sec, 1001);
    EXPECT_EQ(f64[0].type, QD3_TAG_TYPE_FLOAT64);
    EXPECT_EQ(f64[0].value, qdsim::ByteWriter().f64(kF64Value).take());
    const auto i32 = History(kNode).history(kI32);
    ASSERT_EQ(i32.size(), 1u);
    EXPECT_EQ(i32[0].sec, 1005);
    EXPECT_EQ(i32[0].type, QD3_TAG_TYPE_INT32);
    EXPECT_EQ(i32[0].value, qdsim::ByteWriter().i32(kI32Value).take());

    // A call of refused records alone: their common code, nothing sent.
    const size_t before = SaveRequests();
    const std::vector<Item> refused = {items[1], items[2], items[5]};
    EXPECT_EQ(road.save(refused, codes), kNotTagsType);
    EXPECT_EQ(codes, std::vector<int32>(3, kNotTagsType));
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(SaveRequests(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, SaveTypes,
    ::testing::Values(
        RoadRow{"Save", [](const std::vector<Item>& i, std::vector<int32>& c) { return Batch(sn3_save_snapshots, i, c); },
                false},
        RoadRow{"SaveTagsDisorder",
                [](const std::vector<Item>& i, std::vector<int32>& c) {
                    return Batch(sn3_save_tags_disorder_snapshots, i, c);
                },
                false},
        RoadRow{"SaveNoWait",
                [](const std::vector<Item>& i, std::vector<int32>& c) {
                    return Batch(sn3_save_snapshots_nowait, i, c);
                },
                true},
        RoadRow{"SaveOne", OneByOne, false}, RoadRow{"SaveDisorderOfOneTag", PerTag, false}),
    [](const ::testing::TestParamInfo<RoadRow>& info) { return std::string(info.param.name); });

// A history record is replaced only by one of its tag's type.
TEST_F(TypedTags, ModifyRefusesAnotherType)
{
    ASSERT_TRUE(History(kNode).putHistory(kF64, 1001, 0, 192, 99.0));
    const uint32 id = dnmgr::TagID(kNode, kF64);
    for (QD3_TAG_TYPE type : {QD3_TAG_TYPE_INT32, QD3_TAG_TYPE_INT8, kType9}) {
        const QD3Record rec = Rec(1001, type);
        EXPECT_EQ(ar3_modify_record(id, &rec), kNotTagsType) << type;
    }
    EXPECT_EQ(History(kNode).history(kF64)[0].value, qdsim::ByteWriter().f64(99.0).take());
    const QD3Record rec = Rec(1001, QD3_TAG_TYPE_FLOAT64);
    EXPECT_EQ(ar3_modify_record(id, &rec), 0);
    EXPECT_EQ(History(kNode).history(kF64)[0].value, qdsim::ByteWriter().f64(kF64Value).take());
}

// A record queued while no type was compared (mode bit 0 at the call) and
// sent once the mode asks for the tag's types: the sender leaves out the
// one of another type than its tag's (its tag's member is empty) and sends
// the other.
TEST_F(TypedTags, QueuedRecordOfAnotherTypeIsLeftOutWhenSent)
{
    Api().queue_hold_for_test = true;
    Api().globalvar.qdapi_mode = 1;
    const std::vector<Item> items = {{kF64, Rec(1001, QD3_TAG_TYPE_FLOAT64), 0},
                                     {kI32, Rec(1002, QD3_TAG_TYPE_FLOAT64), 0}};
    std::vector<int32> codes;
    EXPECT_EQ(Batch(sn3_save_snapshots_nowait, items, codes), 0);
    EXPECT_EQ(Queued(), 1u);
    Api().globalvar.qdapi_mode = 0;
    Api().queue_hold_for_test = false;
    ASSERT_TRUE(WaitFor([&] { return !History(kNode).history(kF64).empty(); }));
    EXPECT_EQ(History(kNode).history(kF64)[0].value, qdsim::ByteWriter().f64(kF64Value).take());
    // Both went in one request, or the second not at all.
    EXPECT_TRUE(History(kNode).history(kI32).empty());
    const auto sent = Server(kNode).requests(qdsim::kDnCmdSaveSnapshotsNoWait);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(SavedIDs(sent[0]), std::vector<uint32>{kF64});
}

}  // namespace
