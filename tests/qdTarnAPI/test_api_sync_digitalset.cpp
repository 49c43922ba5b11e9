// Cloud and big-data sync registrations and digital sets through their
// exports against the simulated config centre: target selection, what adds,
// deletes and modifies send and how reply codes map back, paging, the
// digital-set operations and lists, the state name by set name, and the
// fill of the client's digital-set cache.
// ctest-label: sim
#include <cstring>
#include <string>
#include <vector>

#include "Impl.h"
#include "TarnAPI.h"
#include "cc_sync_fixture.h"

using namespace cctest;

namespace {

// kItemFailed is the call's code when single items failed and their own codes tell why.
// kReplyCount means the reply held another number of codes than items sent, and kEnd is what a
// step returns after the last item.
const int32 kItemFailed = 117803;
const int32 kReplyCount = 116201;
const int32 kEnd = 119626;

// The 1 is widened before the shift, so bits from 31 up do not overflow an int.
int64 Bit(int n)
{
    return int64(1) << n;
}

// The cloud add check asks for name, sync, period and comp_dev.
const int64 kCloudMask = Bit(0) | Bit(2) | Bit(3) | Bit(4);

// Zeroing first and copying at most size - 1 characters keeps the name terminated even when it is
// cut. comp_dev stays 0, which the add check accepts although the mask names it.
QD3CloudTagProp Cloud(const std::string& name)
{
    QD3CloudTagProp r;
    std::memset(&r, 0, sizeof(r));
    std::strncpy(r.szTagName, name.c_str(), sizeof(r.szTagName) - 1);
    r.sync = 1;
    r.period = 10;
    return r;
}

// Unlike the cloud record this one leaves period at 0, so a test that sets it later can see the
// change.
QD3BigDataTagProp BigData(const std::string& name)
{
    QD3BigDataTagProp r;
    std::memset(&r, 0, sizeof(r));
    std::strncpy(r.szTagName, name.c_str(), sizeof(r.szTagName) - 1);
    r.sync = 1;
    return r;
}

QD3Mask Mask(int64 comm)
{
    QD3Mask m;
    m.nCommMask = comm;
    m.nExtMask = 0;
    return m;
}

QD3DigitalSet Set(const std::string& name)
{
    QD3DigitalSet s;
    std::memset(&s, 0, sizeof(s));
    std::strncpy(s.szName, name.c_str(), sizeof(s.szName) - 1);
    return s;
}

QD3DsStateInfo State(uint32 id, const std::string& name, int32 value)
{
    QD3DsStateInfo s;
    std::memset(&s, 0, sizeof(s));
    s.nStateID = id;
    std::strncpy(s.szStateName, name.c_str(), sizeof(s.szStateName) - 1);
    s.nStateValue = value;
    return s;
}

// Steps a result set to its end; the items, and the code that ended it.
template <class T>
std::vector<T> StepAll(QD3HANDLE h, int32& endCode)
{
    // Items are kept only while the step returns 0, so endCode is either the normal end or an
    // error, and items read before an error are still returned. The handle is freed here and must
    // not be used by the caller afterwards.
    std::vector<T> items;
    T item;
    while ((endCode = ut3_get_item_step(h, &item)) == 0)
        items.push_back(item);
    ut3_free_handle(h);
    return items;
}

// Answers cmd once with the given codes and result, whatever was sent.
void AnswerCodes(qdsim::SimServer& srv, int32 cmd, std::vector<int32> codes, int32 val)
{
    // The handler runs after this function has returned, so it captures the codes and the result
    // by value. The result goes in the frame and the codes in the body, which lets a test make the
    // two disagree.
    srv.setHandler(cmd, [codes, val](const qdsim::Request& r) -> qdsim::Reply {
        proto::VecInt32 out;
        for (int32 c : codes)
            out.add_member()->set_value(c);
        return CcFrame(r.command, val, out.SerializeAsString());
    });
}

class SyncTest : public CcSync {};

// ---- cloud and big-data registrations

TEST_F(SyncTest, TargetsOtherThanCloudAndBigDataAreReturnedAndNothingIsSent)
{
    QD3CloudTagProp rec = Cloud("t1");
    QD3Mask mask = Mask(kCloudMask);
    int32 code = 0;
    // 7 is no known target. The exports hand this very number back as their result, so it is not
    // one of the usual error codes.
    const auto other = static_cast<QD3_CLOUD_SYN_TARGET>(7);
    EXPECT_EQ(cloudsyn_add_tags(other, 1, &rec, &mask, &code), 7);
    const char* names[] = {"t1"};
    EXPECT_EQ(cloudsyn_delete_tags(other, 1, names, &code), 7);

    QD3FilterItem item;
    std::memset(&item, 0, sizeof(item));
    QD3FilterItemSet set{0, &item};
    QD3HANDLE h = nullptr;
    EXPECT_EQ(cloud_query_tags_cond(other, &set, &mask, &h), 119554);  // checked before the target
    set.nSize = 1;
    EXPECT_EQ(cloud_query_tags_cond(other, &set, &mask, &h), 7);
    for (int32 cmd : {550, 551, 552, 600, 601, 602, 603})
        EXPECT_EQ(Sent(cmd), 0u) << cmd;

    // The modify always works on the big-data list.
    QD3BigDataTagProp big = BigData("b1");
    ASSERT_EQ(cloudsyn_add_tags(QD3_CLOUD_ORRA, 1, &big, &mask, &code), 0);
    big.period = 77;
    // The target says QD3_CLOUD_QEL, yet command 603 is sent and the big-data record changes its
    // period from 0 to 77. The array passed must therefore hold big-data records whatever the
    // target is.
    EXPECT_EQ(cloud_modify_tags_prop(QD3_CLOUD_QEL, 1, &big, &mask, &code), 0);
    EXPECT_EQ(Sent(603), 1u);
    EXPECT_EQ(StoredBigData("b1").bigdatatagprop().period(), 77u);
}

TEST_F(SyncTest, CloudAddSendsTheAcceptedItemsAndMapsTheirCodesBack)
{
    SeedCloud("taken");
    // The four items cover both places of refusal: "c" fails the local check and "taken" is
    // refused by the config centre, while "a" and "b" are added.
    std::vector<QD3CloudTagProp> recs = {Cloud("a"), Cloud("b"), Cloud("c"), Cloud("taken")};
    std::vector<QD3Mask> masks(4, Mask(kCloudMask));
    masks[2] = Mask(kCloudMask & ~Bit(2));  // no sync bit
    std::vector<int32> codes(4, -1);
    EXPECT_EQ(cloudsyn_add_tags(QD3_CLOUD_QEL, 4, recs.data(), masks.data(), codes.data()), kItemFailed);
    // Three units were sent, so the reply has codes 0 to 2 for the caller's positions 0, 1 and 3.
    // Copying them straight across would put the code of "taken" on "c" and lose 119750.
    EXPECT_EQ(codes, (std::vector<int32>{0, 0, 119750, kObjectExists}));
    const proto::VecMaskedTagOneCloud sent = Body<proto::VecMaskedTagOneCloud>(550);
    ASSERT_EQ(sent.member_size(), 3);
    EXPECT_EQ(sent.member(0).tag().cloudtagprop().tagname(), "a");
    EXPECT_EQ(sent.member(1).tag().cloudtagprop().tagname(), "b");
    EXPECT_EQ(sent.member(2).tag().cloudtagprop().tagname(), "taken");
    EXPECT_EQ(sent.member(0).mask().first(), kCloudMask);
}

TEST_F(SyncTest, CloudAddRepliesWithAnotherCountOrAResultOfTheirOwn)
{
    std::vector<QD3CloudTagProp> recs = {Cloud("a"), Cloud("b"), Cloud("c")};
    std::vector<QD3Mask> masks(3, Mask(kCloudMask));
    std::vector<int32> codes(3, -1);
    // Two codes for three units cannot be matched to items, so the call fails with kReplyCount
    // although the frame's own result is 0.
    AnswerCodes(Srv(), 550, {0, 0}, 0);
    EXPECT_EQ(cloudsyn_add_tags(QD3_CLOUD_QEL, 3, recs.data(), masks.data(), codes.data()), kReplyCount);

    // The config centre refuses the request as a whole yet answers each
    // unit: the registrations it made are reported as made.
    AnswerCodes(Srv(), 550, {0, 117950, 0}, kItemFailed);
    // A result other than 0 does not stop the codes from being copied. Without them the caller
    // could not tell that "a" and "c" were registered.
    EXPECT_EQ(cloudsyn_add_tags(QD3_CLOUD_QEL, 3, recs.data(), masks.data(), codes.data()), kItemFailed);
    EXPECT_EQ(codes, (std::vector<int32>{0, 117950, 0}));
}

TEST_F(SyncTest, BigDataChecksAndModifyMapBack)
{
    struct Case {
        uint32 sync;
        float compDev;
        // A sync of 2 and a negative comp_dev each have their own code, while sync 0 with a
        // positive comp_dev passes.
        int32 code;
    } cases[] = {{2, 0.0f, 119752}, {1, -0.5f, 119753}, {0, 0.5f, 0}};
    for (const Case& c : cases) {
        QD3BigDataTagProp rec = BigData("chk" + std::to_string(c.code));
        rec.sync = c.sync;
        rec.comp_dev = c.compDev;
        QD3Mask mask = Mask(Bit(0) | Bit(2) | Bit(4));
        int32 code = -1;
        cloudsyn_add_tags(QD3_CLOUD_ORRA, 1, &rec, &mask, &code);
        EXPECT_EQ(code, c.code) << c.sync << " " << c.compDev;
    }

    // A modify of two whose first fails the check sends one unit.
    QD3BigDataTagProp seed = BigData("m1");
    QD3Mask nameOnly = Mask(Bit(0));
    int32 code = 0;
    ASSERT_EQ(cloudsyn_add_tags(QD3_CLOUD_ORRA, 1, &seed, &nameOnly, &code), 0);
    std::vector<QD3BigDataTagProp> recs = {BigData("m0"), BigData("m1")};
    recs[0].sync = 5;
    recs[1].coefficient = 2.5f;
    // Each mask names the field its record changes: sync 5 is refused locally, and the new
    // coefficient of "m1" is sent.
    std::vector<QD3Mask> masks = {Mask(Bit(0) | Bit(2)), Mask(Bit(0) | Bit(18))};
    std::vector<int32> codes(2, -1);
    // The count of requests runs on over the whole test, so the modify is judged by the
    // difference.
    const size_t before = Sent(603);
    EXPECT_EQ(cloud_modify_tags_prop(QD3_CLOUD_ORRA, 2, recs.data(), masks.data(), codes.data()), kItemFailed);
    // The single unit sent gets the single reply code, which has to land at position 1. Position 0
    // keeps its local 119752.
    EXPECT_EQ(codes, (std::vector<int32>{119752, 0}));
    ASSERT_EQ(Sent(603), before + 1);
    ASSERT_EQ(Body<proto::VecMaskedTagOneBigData>(603).member_size(), 1);
    EXPECT_FLOAT_EQ(StoredBigData("m1").bigdatatagprop().coefficient(), 2.5f);
}

TEST_F(SyncTest, DeleteSendsEveryNameAndTakesOneCodeEach)
{
    int32 code = 0;
    const char* none[] = {"x"};
    EXPECT_EQ(cloudsyn_delete_tags(QD3_CLOUD_QEL, 0, none, &code), 119579);
    // One null name refuses the whole call, so even the valid "x" ahead of it is not sent, for
    // either target.
    const char* withHole[] = {"x", nullptr};
    int32 holeCodes[2] = {-1, -1};
    for (QD3_CLOUD_SYN_TARGET target : {QD3_CLOUD_QEL, QD3_CLOUD_ORRA})
        EXPECT_EQ(cloudsyn_delete_tags(target, 2, withHole, holeCodes), 119501) << target;
    EXPECT_EQ(Sent(551), 0u);
    EXPECT_EQ(Sent(601), 0u);

    SeedCloud("d1");
    const char* names[] = {"d1", "nope"};
    std::vector<int32> codes(2, -1);
    // The names are deleted one by one: "d1" is gone although "nope" was not found, and the call
    // reports the mixed outcome.
    EXPECT_EQ(cloudsyn_delete_tags(QD3_CLOUD_QEL, 2, names, codes.data()), kItemFailed);
    EXPECT_EQ(codes, (std::vector<int32>{0, kNoSuchObject}));
    EXPECT_EQ(CloudCount(), 0u);

    // The same count rule holds for deletes: one code for two names gives kReplyCount.
    AnswerCodes(Srv(), 601, {0}, 0);
    EXPECT_EQ(cloudsyn_delete_tags(QD3_CLOUD_ORRA, 2, names, codes.data()), kReplyCount);
}

TEST_F(SyncTest, PagesThroughEveryRegistrationOnce)
{
    // Zero-padded names sort in the order they were seeded, so the first and last item are known.
    // 1500 is one full page of 1000 and a part of one.
    for (int i = 0; i < 1500; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "r%04d", i);
        SeedCloud(name);
    }
    QD3FilterItem item;
    std::memset(&item, 0, sizeof(item));
    std::strcpy(item.szValue, "*");
    QD3FilterItemSet set{1, &item};
    // -1 sets every bit of the common mask.
    QD3Mask mask = Mask(-1);
    QD3HANDLE h = nullptr;
    ASSERT_EQ(cloud_query_tags_cond(QD3_CLOUD_QEL, &set, &mask, &h), 0);
    EXPECT_EQ(Sent(552), 0u);  // nothing before the first step
    int32 end = 0;
    const std::vector<QD3CloudTagProp> items = StepAll<QD3CloudTagProp>(h, end);
    EXPECT_EQ(end, kEnd);
    ASSERT_EQ(items.size(), 1500u);
    EXPECT_STREQ(items[0].szTagName, "r0000");
    EXPECT_STREQ(items[1499].szTagName, "r1499");
    // The first request brings items 0 to 999 and the second, starting at 1000, the other 500. The
    // short page ends the paging without a third request.
    ASSERT_EQ(Sent(552), 2u);
    EXPECT_EQ(Body<proto::TagQueryCondition>(552, 1).start(), 1000u);
    EXPECT_EQ(Body<proto::TagQueryCondition>(552, 1).capacity(), 1000);
}

// ---- digital sets

TEST_F(SyncTest, DigitalSetChangesAndTheirChecks)
{
    QD3DigitalSet ds = Set("valve");
    EXPECT_EQ(pt3_add_digitalset(&ds), 0);
    EXPECT_EQ(pt3_add_digitalset(&ds), kObjectExists);  // the server's header code

    // No states and no array: an empty list is sent.
    EXPECT_EQ(pt3_modify_digitalset(&ds, 0, nullptr), 0);
    const proto::DigitalSetFull empty = Body<proto::DigitalSetFull>(157);
    EXPECT_EQ(empty.ds().name(), "valve");
    EXPECT_EQ(empty.member_size(), 0);

    std::vector<QD3DsStateInfo> states = {State(7, "closed", 0), State(3, "open", 1)};
    EXPECT_EQ(pt3_modify_digitalset(&ds, 2, states.data()), 0);
    const proto::VecDsStateInfo stored = StatesOf("valve");
    ASSERT_EQ(stored.member_size(), 2);
    EXPECT_EQ(stored.member(0).id(), 7u);  // sent whole, in the caller's order
    EXPECT_EQ(stored.member(1).name(), "open");

    const size_t sent = Sent(157);
    // The 257 states get distinct values 0 to 256, so only their number can be at fault. With
    // equal values the check for duplicates could answer instead.
    std::vector<QD3DsStateInfo> many(257, State(1, "s", 0));
    for (int i = 0; i < 257; ++i)
        many[i].nStateValue = i;
    EXPECT_EQ(pt3_modify_digitalset(&ds, 257, many.data()), 119569);
    // Both states now have the value 0. Their ids and names still differ, so it is the repeated
    // value that is refused with 119680.
    states[1].nStateValue = 0;
    EXPECT_EQ(pt3_modify_digitalset(&ds, 2, states.data()), 119680);
    // Both refusals happen in the client, as no further modify request has reached the config
    // centre.
    EXPECT_EQ(Sent(157), sent);

    EXPECT_EQ(pt3_delete_digitalset("valve"), 0);
    EXPECT_FALSE(HasSet("valve"));
    EXPECT_EQ(pt3_delete_digitalset("valve"), kNoSuchObject);
}

TEST_F(SyncTest, StateNameBySetName)
{
    AddSet("pump", {{0, "stopped"}, {1, "running"}, {2, "fault"}});
    char out[64];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(pt3_query_digitalset_state_name("pump", 1, out), 0);
    EXPECT_STREQ(out, "running");

    std::memset(out, 'x', sizeof(out));
    // The set exists but has no state with the value 9, which gives 119682 and leaves the caller's
    // buffer as it was. An unknown set gives the config centre's code instead.
    EXPECT_EQ(pt3_query_digitalset_state_name("pump", 9, out), 119682);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(pt3_query_digitalset_state_name("nosuch", 1, out), kNoSuchObject);

    // A name of 40 characters and a null name are refused before any request, so the count of
    // listings must not move.
    const size_t sent = Sent(158);
    EXPECT_EQ(pt3_query_digitalset_state_name(std::string(40, 'n').c_str(), 1, out), 119567);
    EXPECT_EQ(pt3_query_digitalset_state_name(nullptr, 1, out), 119501);
    EXPECT_EQ(Sent(158), sent);
}

TEST_F(SyncTest, WholeListsComeOnceWhateverThePageSize)
{
    // 2000 sets are more than the page of 1000 that the registrations use, yet a single request
    // must bring them all.
    for (int i = 0; i < 2000; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "set%04d", i);
        AddSet(name);
    }
    QD3HANDLE h = nullptr;
    ASSERT_EQ(pt3_query_all_digitalsets(&h), 0);
    // Opening the result set sends no request; the list is fetched when the first item is stepped
    // to.
    EXPECT_EQ(Sent(159), 0u);
    int32 end = 0;
    const std::vector<QD3DigitalSet> sets = StepAll<QD3DigitalSet>(h, end);
    EXPECT_EQ(end, kEnd);
    ASSERT_EQ(sets.size(), 2000u);
    EXPECT_STREQ(sets[1999].szName, "set1999");
    EXPECT_EQ(Sent(159), 1u);

    AddSet("few", {{5, "a"}, {6, "b"}});
    QD3DigitalSet ds = Set("few");
    // h can be reused because StepAll has freed the earlier result set.
    ASSERT_EQ(pt3_query_digitalset_all_state_infos(&ds, &h), 0);
    const std::vector<QD3DsStateInfo> states = StepAll<QD3DsStateInfo>(h, end);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].nStateValue, 6);
    EXPECT_STREQ(states[1].szStateName, "b");
}

// ---- the client's digital-set cache

TEST_F(SyncTest, CacheFillAsksEachSetOnceAndKeepsWhatItCached)
{
    // Value 1 exists only in A and value 2 only in B, so a lookup that searched the wrong set
    // would show below.
    AddSet("A", {{0, "a-off"}, {1, "a-on"}});
    AddSet("B", {{0, "b-low"}, {2, "b-high"}});
    const uint32 a1 = AddTag("dA1", QD3_TAG_TYPE_DIGITAL);
    const uint32 a2 = AddTag("dA2", QD3_TAG_TYPE_DIGITAL);
    const uint32 b1 = AddTag("dB1", QD3_TAG_TYPE_DIGITAL);
    const uint32 plain = AddTag("plain", QD3_TAG_TYPE_INT32);
    SetDigitalSet(a1, "A");
    SetDigitalSet(a2, "A");
    SetDigitalSet(b1, "B");
    SetDigitalSet(plain, "A");  // not DIGITAL: never cached

    char out[64];
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(a1, 1, out), -1);  // before the fill
    // The count of listings is taken before the fill, so that the check below sees just what the
    // fill adds.
    const size_t lists = Sent(158);
    ASSERT_EQ(pt3_cache_digitalsets(), 0);

    const proto::TagQueryTagsCondIn q = Body<proto::TagQueryTagsCondIn>(qd3::ipc::TAG_QUERY_TAGS_COND);
    ASSERT_EQ(q.vec_filter_item().member_size(), 1);
    EXPECT_EQ(q.vec_filter_item().member(0).item_id(), 18);
    EXPECT_EQ(q.vec_filter_item().member(0).relation(), QD3_RELATION_EQUAL);
    EXPECT_EQ(q.vec_filter_item().member(0).value(), "5");
    EXPECT_EQ(q.prop_mask(), 0x22000);
    // One listing per set, however many tags name it.
    EXPECT_EQ(Sent(158) - lists, 2u);

    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(a2, 1, out), 0);
    EXPECT_STREQ(out, "a-on");
    // The buffer was filled with x, so a 0 in the last byte shows that the lookup writes up to
    // byte 64 even for a short name. A caller has to provide all 64 bytes.
    EXPECT_EQ(out[63], 0);
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(b1, 2, out), 0);
    EXPECT_STREQ(out, "b-high");
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(b1, 1, out), -1);  // a value of A through B's tag
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(plain, 0, out), -1);

    // A state renamed at the config centre: a cached set keeps its names.
    AddSet("A", {{0, "a-off"}, {1, "a-renamed"}});
    const size_t before = Sent(158);
    ASSERT_EQ(pt3_cache_digitalsets(), 0);
    EXPECT_EQ(Sent(158), before);  // nothing left to ask
    // The second fill returns 0 and yet the old name "a-on" stays, so its success does not mean
    // that the names are current.
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(a1, 1, out), 0);
    EXPECT_STREQ(out, "a-on");
}

TEST_F(SyncTest, CacheFillEndsWithTheCodeOfAFailedListing)
{
    const uint32 t = AddTag("dGone", QD3_TAG_TYPE_DIGITAL);
    SetDigitalSet(t, "gone");  // a set the config centre does not hold
    // The tag itself is found, but listing its set fails, and that code becomes the result of the
    // fill. The lookup by id then answers -1, as for a tag that was never cached.
    EXPECT_EQ(pt3_cache_digitalsets(), kNoSuchObject);
    char out[64];
    EXPECT_EQ(pt3_query_digitalset_state_name_by_id(t, 0, out), -1);
}

}  // namespace
