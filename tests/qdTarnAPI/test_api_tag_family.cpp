// Operations of the tag families (point, alarm, SPC, statistics,
// calculated) through their exports against the simulated config centre:
// what adds and modifies send and how the replies map back, reading one
// tag, paging, the single-item and condition forms, and the tag-type
// query through the type cache.
// ctest-label: sim
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Impl.h"
#include "TarnAPI.h"
#include "cc_family_fixture.h"
#include "qdTarnAPI/family_records.h"
#include "qdTarnAPI/verify_tag_util.h"

using namespace cctest;
using verifytest::Mask;
using verifytest::Named;
using verifytest::Put;
using qd3::ipc::TAG_QUERY_TAGS_COMMON_PROP;

namespace {

// Runs one set of add, modify, read and paging checks over five tag families, then checks record
// filling, page sizes, early refusals, the type cache and logging on particular ones. A struct per
// family binds its record, messages and exports, and the Family fixture makes typed tests of them.
// A test calls an export, decodes the request the simulated server received and compares both that
// and the results. Some tests replace the server's handler through On to send a reply that does
// not fit. Codes have two levels: the return value says that some item failed, the codes array
// says which and why.
const int32 kItemFailed = 117803;
const int32 kBadName = 119505;
const int32 kEnd = 119626;

// The 1 is widened before the shift, so bits above 30 do not overflow an int.
int64 Bit(int n)
{
    return int64(1) << n;
}

// The common bits a modify never sends: name, change date, changer,
// creation date, creator, type, class (the id bit is always sent).
const int64 kCommNeverModified = Bit(0) | Bit(2) | Bit(3) | Bit(7) | Bit(8) | Bit(18) | Bit(25);

// One family as the tests see it: its record, messages and exports, a
// record its add check accepts with the mask the check asks for, and the
// extension bits its modify never sends.
#define FAMILY_EXPORTS(prefix)                                            \
    static constexpr auto add = &prefix##_add_tags;                       \
    static constexpr auto addOne = &prefix##_add_tag;                     \
    static constexpr auto modify = &prefix##_modify_tags_prop;            \
    static constexpr auto modifyOne = &prefix##_modify_tag_prop;          \
    static constexpr auto query = &prefix##_query_tag_prop;               \
    static constexpr auto cond = &prefix##_query_tags_cond;               \
    static constexpr auto page = &prefix##_query_specify_page_tags_cond;

// No extension bit is pruned for this family, so an all-ones extension mask must reach the server
// unchanged.
struct Pt : familytest::PtRecord {
    using M = PtMessages;
    FAMILY_EXPORTS(pt3)
    static int64 PrunedExt() { return 0; }
};

// Bits 8 and 10 make 0x500, so an extension mask of -1 must be sent as ~0x500.
struct Am : familytest::AmRecord {
    using M = AmMessages;
    FAMILY_EXPORTS(am3)
    static int64 PrunedExt() { return Bit(8) | Bit(10); }
};

// The pruned bits add up to 1 + 4 + 8 + 64 = 0x4D.
struct Spc : familytest::SpcRecord {
    using M = SpcMessages;
    FAMILY_EXPORTS(spc3)
    static int64 PrunedExt() { return Bit(0) | Bit(2) | Bit(3) | Bit(6); }
};

struct St : familytest::StRecord {
    using M = StMessages;
    FAMILY_EXPORTS(st3)
    static int64 PrunedExt()
    {
        // Of bits 0 to 25 only 11 and 17 to 22 are missing from the list, so those and everything
        // from bit 26 up survive a modify.
        int64 m = 0;
        for (int b : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 23, 24, 25})
            m |= Bit(b);
        return m;
    }
};

// The pruned bits add up to 1 + 8 + 16 + 32 + 64 = 0x79.
struct Ca : familytest::CaRecord {
    using M = CaMessages;
    FAMILY_EXPORTS(ca3)
    static int64 PrunedExt() { return Bit(0) | Bit(3) | Bit(4) | Bit(5) | Bit(6); }
};

// The base class does not depend on F, but Family itself does, so the typed tests reach its
// members, inherited ones included, through this->, and member templates need this->template.
template <class F>
class Family : public CcFamilies {
protected:
    using Rec = typename F::Rec;
    using M = typename F::M;

    // Adds tags of these names (all accepted) and returns their ids.
    std::vector<uint32> AddNamed(const std::vector<std::string>& names)
    {
        // The codes are not looked at one by one, because a return of 0 already means that no item
        // failed. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
        // returns a value.
        std::vector<Rec> recs;
        for (const std::string& n : names)
            recs.push_back(F::Valid(n));
        std::vector<QD3Mask> masks(names.size(), F::AddMask());
        std::vector<uint32> ids(names.size());
        std::vector<int32> codes(names.size());
        EXPECT_EQ(F::add(int32(names.size()), recs.data(), masks.data(), "node1", ids.data(), codes.data()), 0);
        return ids;
    }
    // The base setup runs before next_ is read. With next_ at 12 the prefix is "fam12." and
    // Name(3) gives "fam12.3".
    void SetUp() override
    {
        CcFamilies::SetUp();
        prefix_ = "fam" + std::to_string(next_) + ".";
    }
    // Hides the inherited Sent, which the plain CcFamilies tests compare with request counts; here
    // the result is the decoded request itself. Without an index Body yields the latest request,
    // which the tests that send the same command twice rely on.
    typename M::VecOne Sent(int32 cmd) { return this->template Body<typename M::VecOne>(cmd); }
    // Names of this test, apart from every other test's.
    std::string Name(uint32 n) { return prefix_ + std::to_string(n); }

    std::string prefix_;
};

using Families = ::testing::Types<Pt, Am, Spc, St, Ca>;
// Each TYPED_TEST below is instantiated once per family, with TypeParam as the struct above.
TYPED_TEST_SUITE(Family, Families);

// Only the items the check accepted travel, in order, each with the
// caller's mask and the one node name; the reply fills their positions.
TYPED_TEST(Family, AddSendsTheAcceptedItemsAndMapsTheReplyBack)
{
    using F = TypeParam;
    using Rec = typename F::Rec;
    using M = typename F::M;
    // The empty name in the middle fails the local check, so items 0 and 2 become members 0 and 1
    // of the request, and the reply has to be spread back over the gap.
    Rec recs[3] = {F::Valid(this->Name(1)), F::Valid(""), F::Valid(this->Name(3))};
    QD3Mask masks[3] = {F::AddMask(), F::AddMask(), F::AddMask()};
    // The third mask gets the descriptor bit added and must still travel with the third record,
    // although that record is now member 1.
    masks[2].nCommMask |= Bit(QD3_COMM_PROP_DESCRIPTOR);
    // The ids start at 9, so the 0 expected for the rejected item shows that the call wrote it.
    uint32 ids[3] = {9, 9, 9};
    int32 codes[3] = {};
    EXPECT_EQ(F::add(3, recs, masks, "node7", ids, codes), kItemFailed);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kBadName);
    EXPECT_EQ(codes[2], 0);
    EXPECT_NE(ids[0], 0u);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_NE(ids[2], 0u);
    EXPECT_EQ(this->template Stored<M>(ids[2]).comm().tag_name(), this->Name(3));

    const typename M::VecOne sent = this->Sent(M::kAdd);
    ASSERT_EQ(sent.member_size(), 2);
    // Member k comes from item 2 * k: member 1 is item 2, whose name is Name(3).
    for (int k = 0; k < 2; ++k) {
        const QD3Mask& m = masks[2 * k];
        EXPECT_EQ(sent.member(k).tag().comm().tag_name(), this->Name(2 * k + 1));
        EXPECT_EQ(sent.member(k).nodename(), "node7");
        EXPECT_EQ(sent.member(k).mask().first(), m.nCommMask);
        EXPECT_EQ(sent.member(k).mask().second(), m.nExtMask);
    }

    // Without a node name every tag carries ""; a name the config centre
    // holds already fails there.
    Rec again[2] = {F::Valid(this->Name(4)), F::Valid(this->Name(1))};
    EXPECT_EQ(F::add(2, again, masks, nullptr, ids, codes), kItemFailed);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kNameTaken);
    EXPECT_EQ(ids[1], 0u);
    const typename M::VecOne sent2 = this->Sent(M::kAdd);
    // The taken name passes the local check, so both items are sent and the second code can only
    // come from the reply.
    ASSERT_EQ(sent2.member_size(), 2);
    EXPECT_EQ(sent2.member(0).nodename(), "");
    EXPECT_EQ(sent2.member(1).nodename(), "");
}

TYPED_TEST(Family, AnAddReplyOfAnotherLengthChangesNoCode)
{
    using F = TypeParam;
    using M = typename F::M;
    // Three ids come back for the two items sent. Three is also the size of the caller's batch, so
    // the reply must be measured against what was sent, not against what was passed in.
    this->template On<typename M::VecOne>(M::kAdd, [](const typename M::VecOne&) {
        proto::VecIDWithError out;
        for (uint32 id : {1u, 2u, 3u}) {
            proto::IDWithError* e = out.add_member();
            e->set_error(0);
            e->set_id(id);
        }
        return out;
    });
    typename F::Rec recs[3] = {F::Valid(this->Name(1)), F::Valid(""), F::Valid(this->Name(3))};
    QD3Mask masks[3] = {F::AddMask(), F::AddMask(), F::AddMask()};
    uint32 ids[3] = {9, 9, 9};
    int32 codes[3] = {};
    EXPECT_EQ(F::add(3, recs, masks, "n", ids, codes), 116201);
    // The items that were sent keep the general failure code, while the one refused locally keeps
    // its own reason. No id of the unusable reply may reach the caller.
    EXPECT_EQ(codes[0], kItemFailed);
    EXPECT_EQ(codes[1], kBadName);
    EXPECT_EQ(codes[2], kItemFailed);
    // The OR is 0 only if all three ids, which started at 9, were cleared.
    EXPECT_EQ(ids[0] | ids[1] | ids[2], 0u);
}

// Every item goes with the id of the id array and its pruned mask, in
// which the id bit is always set; the caller's records stay as they were.
TYPED_TEST(Family, ModifySendsPrunedMasksAndTheArrayIds)
{
    using F = TypeParam;
    using Rec = typename F::Rec;
    using M = typename F::M;
    const std::vector<uint32> ids = this->AddNamed({this->Name(1), this->Name(2)});
    Rec recs[2] = {F::Valid(this->Name(1)), F::Valid(this->Name(2))};
    // These ids are wrong on purpose: the request must carry those of the id array, and the
    // records must still hold 5 and 6 afterwards.
    recs[0].nTagID = 5;
    recs[1].nTagID = 6;
    Put(recs[1].szDescriptor, "new descriptor");
    Rec before[2];
    // A byte copy takes any padding along, so the later memcmp compares like with like.
    std::memcpy(static_cast<void*>(before), recs, sizeof(recs));
    // The all-ones mask shows which bits are pruned; the mask with only the descriptor shows that
    // the id bit is added.
    QD3Mask masks[2] = {QD3Mask{-1, -1}, Mask({QD3_COMM_PROP_DESCRIPTOR})};
    int32 codes[2] = {-1, -1};
    ASSERT_EQ(F::modify(2, ids.data(), recs, masks, codes), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(std::memcmp(before, recs, sizeof(recs)), 0);

    const typename M::VecOne sent = this->Sent(M::kModify);
    ASSERT_EQ(sent.member_size(), 2);
    EXPECT_EQ(sent.member(0).mask().first(), ~kCommNeverModified);
    EXPECT_EQ(sent.member(0).mask().second(), ~F::PrunedExt());
    EXPECT_EQ(sent.member(1).mask().first(), Bit(QD3_COMM_PROP_DESCRIPTOR) | Bit(QD3_COMM_PROP_TAGID));
    EXPECT_EQ(sent.member(1).mask().second(), 0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(sent.member(k).tag().comm().tag_id(), ids[k]);
        EXPECT_EQ(sent.member(k).nodename(), "");
    }
    EXPECT_EQ(this->template Stored<M>(ids[1]).comm().desc(), "new descriptor");

    // A reply with one code too few.
    this->template On<typename M::VecOne>(M::kModify, [](const typename M::VecOne& in) {
        // Starting at 1 leaves one code for two items. The codes are 0 from the modify before, so
        // the failure codes expected below must have been written by this call.
        proto::VecInt32 out;
        for (int i = 1; i < in.member_size(); ++i)
            out.add_member()->set_value(0);
        return out;
    });
    EXPECT_EQ(F::modify(2, ids.data(), recs, masks, codes), 116201);
    EXPECT_EQ(codes[0], kItemFailed);
    EXPECT_EQ(codes[1], kItemFailed);
}

TYPED_TEST(Family, ReadOneAndPageThroughMatchingTags)
{
    using F = TypeParam;
    using Rec = typename F::Rec;
    using M = typename F::M;
    const std::vector<uint32> ids = this->AddNamed({this->Name(1), this->Name(2), this->Name(3)});

    Rec one;
    // Filling the record with 0xFF makes a field that the query leaves unwritten stand out.
    std::memset(static_cast<void*>(&one), 0xFF, sizeof(one));
    ASSERT_EQ(F::query(ids[1], &one), 0);
    EXPECT_EQ(one.nTagID, ids[1]);
    EXPECT_STREQ(one.szTagName, this->Name(2).c_str());
    EXPECT_EQ(one.nTagClass, M::kTagClass);
    EXPECT_EQ(F::query(ids[1] + 1000000, &one), kTagNotFound);

    QD3FilterItem items[1];
    // The filter keeps every tag whose name differs from the second one, so the first and third
    // remain.
    std::memset(items, 0, sizeof(items));
    items[0].nItemID = 0;
    items[0].nRelation = QD3_RELATION_NON_EQUAL;
    Put(items[0].szValue, this->Name(2));
    const QD3FilterItemSet set = {1, items};
    const QD3Mask mask = {0x13, 0x7};
    QD3HANDLE h = nullptr;
    ASSERT_EQ(F::cond(&set, &mask, &h), 0);
    // Creating the handle sends nothing; the first page is requested only when the handle is
    // stepped.
    EXPECT_EQ(this->Srv().requestCount(M::kPage), 0u);
    std::vector<uint32> got;
    int32 rc = 0;
    // Two steps give tags and the third gives the end code. The limit of 10 keeps a handle that
    // never ends from hanging the test.
    for (int i = 0; i < 10 && rc == 0; ++i) {
        Rec r;
        rc = ut3_get_item_step(h, &r);
        if (rc == 0)
            got.push_back(r.nTagID);
    }
    ut3_free_handle(h);
    EXPECT_EQ(rc, kEnd);
    EXPECT_EQ(got, (std::vector<uint32>{ids[0], ids[2]}));
    const proto::TagQueryCondition req = this->template Body<proto::TagQueryCondition>(M::kPage);
    EXPECT_EQ(req.start(), 0u);
    EXPECT_EQ(req.capacity(), 1000);
    EXPECT_EQ(req.mask().first(), 0x13);
    EXPECT_EQ(req.mask().second(), 0x7);
    EXPECT_EQ(CondsOf(req.vec_filter_item()),
              (std::vector<Cond>{{0, QD3_RELATION_NON_EQUAL, this->Name(2)}}));
}

// The single-item forms return the item's code when the batch ran (0 or
// 117803), else the batch's own code.
TYPED_TEST(Family, SingleItemFormsReturnTheItemsCode)
{
    using F = TypeParam;
    using Rec = typename F::Rec;
    const QD3Mask mask = F::AddMask();
    uint32 id = 9;
    // A null record is a fault of the whole call, so its code comes back as it is. The empty name
    // is a fault of the item, so kBadName is returned instead of the general 117803.
    EXPECT_EQ(F::addOne(nullptr, &mask, "n", &id), 119501);
    const Rec bad = F::Valid("");
    EXPECT_EQ(F::addOne(&bad, &mask, "n", &id), kBadName);
    const Rec good = F::Valid(this->Name(1));
    ASSERT_EQ(F::addOne(&good, &mask, "n", &id), 0);
    EXPECT_NE(id, 0u);
    uint32 id2 = 9;
    // The name is taken since the add before, and the 9 in id2 must be cleared although the call
    // fails.
    EXPECT_EQ(F::addOne(&good, &mask, "n", &id2), kNameTaken);
    EXPECT_EQ(id2, 0u);

    const QD3Mask desc = Mask({QD3_COMM_PROP_DESCRIPTOR});
    EXPECT_EQ(F::modifyOne(id, &good, &desc), 0);
    EXPECT_EQ(F::modifyOne(id + 1000000, &good, &desc), kTagNotFound);
    EXPECT_EQ(F::modifyOne(id, &good, nullptr), 119501);
}

TEST_F(CcFamilies, QueryTagPropFillsTheRecordFromTheReply)
{
    proto::PtTag t;
    proto::CommTagProp* c = t.mutable_comm();
    c->set_tag_name("road.tag");
    c->set_tag_type(QD3_TAG_TYPE_INT32);
    // False is the telling value here: the record is filled with 0xFF before the query, so a
    // skipped flag would not read as false.
    c->set_archiving(false);
    c->set_comp_dev(0.5f);
    c->set_creator("admin");
    c->set_desc("boiler feed");
    c->set_eng_units("degC");
    c->set_span(100.5f);
    c->set_min_value(-5.0f);
    c->set_param3(7);
    proto::PtTagExtProp* e = t.mutable_ext();
    e->set_instrument_address("40001");
    e->set_instrument_address_type(3);
    e->set_collector_name("c1");
    e->set_collector_id(7);
    e->set_device_name("d1");
    e->set_device_id(8);
    e->set_scan_group_name("s1");
    e->set_scan_group_id(9);
    e->set_data_order(1);
    // Neither the id nor the class was set in the message, yet both are expected in the record
    // read back.
    const uint32 id = Seed<PtMessages>(t);

    QD3PtTagProp r;
    std::memset(&r, 0xFF, sizeof(r));
    ASSERT_EQ(pt3_query_tag_prop(id, &r), 0);
    EXPECT_EQ(Body<proto::SingleUint32>(qd3::ipc::PT_QUERY_TAG_PROP).value(), id);
    EXPECT_EQ(r.nTagID, id);
    EXPECT_STREQ(r.szTagName, "road.tag");
    EXPECT_EQ(r.nTagType, QD3_TAG_TYPE_INT32);
    EXPECT_EQ(r.nTagClass, QD3_TAG_CLASS_BASIC);
    EXPECT_FALSE(r.bArchiving);
    EXPECT_FLOAT_EQ(r.fCompDev, 0.5f);
    EXPECT_STREQ(r.szCreator, "admin");
    EXPECT_STREQ(r.szDescriptor, "boiler feed");
    EXPECT_STREQ(r.szEngUnits, "degC");
    EXPECT_FLOAT_EQ(r.fSpan, 100.5f);
    EXPECT_FLOAT_EQ(r.fMinValue, -5.0f);
    EXPECT_EQ(r.nParam3, 7);
    EXPECT_STREQ(r.szInstrumentAddress, "40001");
    EXPECT_EQ(r.nInstrumentAddressType, 3);
    EXPECT_STREQ(r.szCollectorName, "c1");
    EXPECT_EQ(r.nCollectorID, 7);
    EXPECT_STREQ(r.szDeviceName, "d1");
    EXPECT_EQ(r.nDeviceID, 8u);
    EXPECT_STREQ(r.szScanGroupName, "s1");
    EXPECT_EQ(r.nScanGroupID, 9u);
    EXPECT_EQ(r.nDataOrder, 1);
    // What the reply does not carry is cleared, not left as it was.
    EXPECT_STREQ(r.szChanger, "");
    EXPECT_EQ(r.nChangeDate, 0u);
    EXPECT_EQ(r.nCompMaxTime, 0);
    EXPECT_EQ(r.nParam1, 0);
    EXPECT_EQ(r.nTagAccess, 0);
    EXPECT_STREQ(r.szIMVString, "");
    EXPECT_STREQ(r.szExtString2, "");

    // Refused before anything is sent.
    const size_t sent = Srv().requestCount(qd3::ipc::PT_QUERY_TAG_PROP);
    EXPECT_EQ(pt3_query_tag_prop(0, &r), 119512);
    EXPECT_EQ(pt3_query_tag_prop(id, nullptr), 119501);
    EXPECT_EQ(Srv().requestCount(qd3::ipc::PT_QUERY_TAG_PROP), sent);
}

TEST_F(CcFamilies, PagesAskForTheRemainingCapacity)
{
    proto::PtTag t;
    const std::string prefix = "p" + std::to_string(next_) + ".";
    // There are 2600 tags for a capacity of 2500, so the capacity ends the walk and not a shortage
    // of tags.
    for (int i = 0; i < 2600; ++i) {
        t.mutable_comm()->set_tag_name(prefix + std::to_string(i));
        Seed<PtMessages>(t);
    }
    QD3FilterItem item;
    std::memset(&item, 0, sizeof(item));
    item.nItemID = 25;
    item.nRelation = QD3_RELATION_EQUAL;
    Put(item.szValue, "0");
    QD3PageQueryTagParam param;
    std::memset(&param, 0, sizeof(param));
    param.itemSet = {1, &item};
    param.mask = {-1, -1};
    param.nCapacity = 2500;
    QD3HANDLE h = nullptr;
    ASSERT_EQ(pt3_query_specify_page_tags_cond(&param, &h), 0);
    item.nRelation = QD3_RELATION_LESS;  // the set keeps its own copy
    size_t n = 0;
    int32 rc = 0;
    QD3PtTagProp r;
    for (int i = 0; i < 5000 && rc == 0; ++i) {
        rc = ut3_get_item_step(h, &r);
        n += rc == 0 ? 1 : 0;
    }
    ut3_free_handle(h);
    EXPECT_EQ(rc, kEnd);
    EXPECT_EQ(n, 2500u);
    const std::vector<qdsim::Request> reqs = Srv().requests(qd3::ipc::PT_QUERY_TAGS_COND);
    ASSERT_EQ(reqs.size(), 3u);
    // Start and capacity of each request: two full pages of 1000, then the 500 left of 2500.
    const std::pair<uint32, int32> pages[3] = {{0, 1000}, {1000, 1000}, {2000, 500}};
    for (size_t i = 0; i < 3; ++i) {
        const proto::TagQueryCondition c = Body<proto::TagQueryCondition>(qd3::ipc::PT_QUERY_TAGS_COND, int(i));
        EXPECT_EQ(c.start(), pages[i].first);
        EXPECT_EQ(c.capacity(), pages[i].second);
        // Every page still asks for EQUAL, although the caller's item was changed to LESS before
        // the first step.
        EXPECT_EQ(CondsOf(c.vec_filter_item()), (std::vector<Cond>{{25, QD3_RELATION_EQUAL, "0"}}));
    }

    // A page holding more tags than asked is refused.
    On<proto::TagQueryCondition>(qd3::ipc::PT_QUERY_TAGS_COND, [](const proto::TagQueryCondition& in) {
        proto::MaskedTagsPt out;
        out.mutable_mask()->set_first(0);
        // The inclusive bound gives one tag too many: 11 for a capacity of 10.
        for (int i = 0; i <= in.capacity(); ++i)
            out.add_member()->mutable_comm()->set_tag_id(i + 1);
        return out;
    });
    param.nCapacity = 10;
    // The query itself succeeds because nothing has been fetched yet; the oversized page is met by
    // the first step.
    ASSERT_EQ(pt3_query_specify_page_tags_cond(&param, &h), 0);
    EXPECT_EQ(ut3_get_item_step(h, &r), 116202);
    ut3_free_handle(h);
}

TEST_F(CcFamilies, ConditionQueriesCheckBeforeSending)
{
    QD3FilterItem item;
    std::memset(&item, 0, sizeof(item));
    const QD3Mask mask = {1, 0};
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
    const QD3FilterItemSet empty = {0, &item};
    const QD3FilterItemSet one = {1, &item};
    const QD3FilterItemSet noItems = {1, nullptr};
    // An empty set has a code of its own, while a null mask, item array, set or handle pointer
    // shares 119501.
    EXPECT_EQ(pt3_query_tags_cond(&empty, &mask, &h), 119554);
    EXPECT_EQ(pt3_query_tags_cond(&one, nullptr, &h), 119501);
    EXPECT_EQ(pt3_query_tags_cond(&noItems, &mask, &h), 119501);
    EXPECT_EQ(pt3_query_tags_cond(nullptr, &mask, &h), 119501);
    EXPECT_EQ(pt3_query_tags_cond(&one, &mask, nullptr), 119501);
    // The set points at this item, so the change shows through it. The cast makes a relation value
    // that is refused as 119552.
    item.nRelation = static_cast<QD3_RELATION>(7);
    EXPECT_EQ(pt3_query_tags_cond(&one, &mask, &h), 119552);
    // One count at the end covers all the refused calls above.
    EXPECT_EQ(Srv().requestCount(qd3::ipc::PT_QUERY_TAGS_COND), 0u);
}

TEST_F(CcFamilies, TagTypeComesFromTheCacheAfterOneQuery)
{
    const uint32 id = AddTag("type.tag", QD3_TAG_TYPE_INT16);
    // The starting value differs from the stored type, so a call that writes nothing would be
    // noticed.
    QD3_TAG_TYPE type = QD3_TAG_TYPE_INT8;
    ASSERT_EQ(pt3_query_tag_type(id, &type), 0);
    EXPECT_EQ(type, QD3_TAG_TYPE_INT16);
    ASSERT_EQ(Sent(TAG_QUERY_TAGS_COMMON_PROP), 1u);
    const proto::TagQueryTagsCommonPropIn in = Body<proto::TagQueryTagsCommonPropIn>(TAG_QUERY_TAGS_COMMON_PROP);
    EXPECT_EQ(in.tag_class_mask(), -1);
    EXPECT_EQ(in.prop_mask(), -1);
    ASSERT_EQ(in.vec_id().member_size(), 1);
    EXPECT_EQ(in.vec_id().member(0).value(), id);

    // The cached type answers, and it stays the first one learned.
    SetType(id, QD3_TAG_TYPE_STRING);
    type = QD3_TAG_TYPE_INT8;
    EXPECT_EQ(pt3_query_tag_type(id, &type), 0);
    EXPECT_EQ(type, QD3_TAG_TYPE_INT16);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_COMMON_PROP), 1u);

    // A tag the config centre does not know: its code, and 7 stays.
    type = QD3_TAG_TYPE_INT8;
    EXPECT_EQ(pt3_query_tag_type(id + 1000000, &type), kTagNotFound);
    // The INT8 passed in is gone, so a failed query does overwrite the caller's variable.
    EXPECT_EQ(type, QD3_TAG_TYPE_BLOB);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_COMMON_PROP), 2u);

    EXPECT_EQ(pt3_query_tag_type(0, &type), 119512);
    EXPECT_EQ(pt3_query_tag_type(id, nullptr), 119501);
}

// Each operation logs under its own name: entry and success at DEBUG,
// every failed item at ERROR.
TEST_F(CcFamilies, OperationsLogUnderTheirOwnNames)
{
    LogFileInfo& log = qd3::api::GetImpl().m_logfileinfo;
    // The process id keeps test programs running at the same time from sharing a log, and a
    // leftover file of that name is removed first.
    const std::string path = testing::TempDir() + "tag_family_log_" + std::to_string(getpid()) + ".txt";
    remove(path.c_str());
    {
        // The log settings belong to the shared API object, so they are changed under its own
        // mutex, here and when they are put back.
        std::lock_guard<std::mutex> lock(log.hMutex);
        snprintf(log.szLogFullName, sizeof(log.szLogFullName), "%s", path.c_str());
        log.nExistConfigFile = 1;
        log.nLogLevel = API_LL_DEBUG;
        log.nWriteFrom = API_LL_DEBUG;
    }

    QD3AlarmTagProp am[2] = {Am::Valid("logged.am"), Am::Valid("")};
    const QD3Mask amMasks[2] = {Am::AddMask(), Am::AddMask()};
    uint32 ids[2];
    int32 codes[2];
    EXPECT_EQ(am3_add_tags(2, am, amMasks, "n", ids, codes), kItemFailed);
    const QD3SpcTagProp spc = Spc::Valid("logged.spc");
    const QD3Mask desc = Mask({QD3_COMM_PROP_DESCRIPTOR});
    const uint32 unknown = 4000000;
    // The return value is the general batch code; the item's own code, 117990, is looked for in
    // the log.
    EXPECT_EQ(spc3_modify_tags_prop(1, &unknown, &spc, &desc, codes), kItemFailed);
    QD3StatsTagProp st;
    // The id belongs to the alarm tag just added, so the statistics query must not find it.
    EXPECT_EQ(st3_query_tag_prop(ids[0], &st), kTagNotFound);
    const QD3PtTagProp pt = Pt::Valid("logged.pt");
    const QD3Mask ptMask = Pt::AddMask();
    // This overwrites ids[0] with the point tag's id, which the calculated query below and the
    // expected log line both use.
    EXPECT_EQ(pt3_add_tags(1, &pt, &ptMask, nullptr, ids, codes), 0);
    QD3CalcTagProp ca;
    EXPECT_EQ(ca3_query_tag_prop(ids[0], &ca), kTagNotFound);

    {
        std::lock_guard<std::mutex> lock(log.hMutex);
        // Writing is turned off and the file closed before it is read, because fclose flushes
        // lines still buffered. Clearing the pointer keeps the closed file from being used again.
        log.nWriteFrom = INT_MAX;
        log.nExistConfigFile = 0;
        if (log.hfile != nullptr)
            fclose(log.hfile);
        log.hfile = nullptr;
    }
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    const std::string s = text.str();
    // The texts must match to the character, uneven spaces included, but each is searched for
    // within the log, so whatever precedes it on its line does not matter.
    const std::vector<std::string> lines = {
        "[DEBUG] am3_add_tags num 2\n",
        "[ERROR] am3_add_tags some failed index 1 errorcode 119505\n",
        "[DEBUG] spc3_modify_tags_prop  num 1 \n",
        "[ERROR] spc3_modify_tags_prop some failed  index 0 errcode 117990\n",
        "[DEBUG] pt3_add_tags num 1\n",
        "[DEBUG] pt3_add_tags done num 1 nRet 0\n",
        "[DEBUG] ca3_query_tag_prop tagid " + std::to_string(ids[0]) + "\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(s.find(line), std::string::npos) << line << "in:\n" << s;
    // A batch with a failed item logs no done line, unlike the point add above, which succeeded.
    EXPECT_EQ(s.find("am3_add_tags done"), std::string::npos) << s;
    remove(path.c_str());
}

}  // namespace
