// Operations on tags of every class against the simulated config centre:
// the class conditions and paging of the condition queries, deletion,
// renames, name lookups through the client caches, basic information,
// common properties and the all-tags queries.
// ctest-label: sim
#include <array>
#include <cstring>
#include <memory>

#include "cc_tag_fixture.h"

using namespace cctest;
using qd3::ipc::TAG_DELETE_TAGS;
using qd3::ipc::TAG_QUERY_ALL_TAGS_PROP_EX;
using qd3::ipc::TAG_QUERY_TAG_NAMES_HISTORY;
using qd3::ipc::TAG_QUERY_TAG_NUM_COND;
using qd3::ipc::TAG_QUERY_TAG_NUM_COND_ACCESS;
using qd3::ipc::TAG_QUERY_TAGS_BASIC_INFO_BY_NAME;
using qd3::ipc::TAG_QUERY_TAGS_COND;
using qd3::ipc::TAG_QUERY_TAGS_COND_ACCESS;
using qd3::ipc::TAG_UPDATE_TAG_NAMES;

namespace {

// Serves two purposes: the overall result of a call in which some item failed, and the preset in
// each item's code slot, which stays there when the reply brings no code for that item.
const int32 kItemFailed = 117803;
// What ut3_get_item_step returns once a result set is used up; repeating the step gives it again.
const int32 kEnd = 119626;

// Rows of 256 bytes, as the name arrays of the interface.
class Rows {
public:
    // The zero fill terminates each name of up to 255 bytes. A name of 256 bytes or more fills its
    // row with no terminator, and the min() keeps it from running into the next row.
    explicit Rows(const std::vector<std::string>& names) : buf_(names.size() * 256, '\0')
    {
        for (size_t i = 0; i < names.size(); ++i)
            std::memcpy(&buf_[i * 256], names[i].data(), std::min<size_t>(names[i].size(), 256));
    }
    // Points into buf_, so the Rows object must outlive each call that is handed this pointer.
    char (*get())[256] { return reinterpret_cast<char(*)[256]>(buf_.data()); }

private:
    std::vector<char> buf_;
};

// The memset comes first because strncpy copies at most one byte less than the field holds; the
// zeroed last byte then terminates a value that had to be cut.
QD3FilterItem Item(int32 id, QD3_RELATION rel, const std::string& value)
{
    QD3FilterItem f;
    std::memset(&f, 0, sizeof(f));
    f.nItemID = id;
    f.nRelation = rel;
    std::strncpy(f.szValue, value.c_str(), sizeof(f.szValue) - 1);
    return f;
}

// Keeps only the pointer to the caller's items, so they must stay alive until the query call has
// read them. The fixed extended mask 0x5 differs from the common masks used here, so a request
// carrying the wrong one of the two would fail the prop_mask checks.
QD3PageQueryTagParam Param(QD3FilterItem* items, int32 n, uint32 start, int32 capacity, int64 commMask = 0x7)
{
    QD3PageQueryTagParam p;
    std::memset(&p, 0, sizeof(p));
    p.itemSet.nSize = n;
    p.itemSet.pItem = items;
    p.mask.nCommMask = commMask;
    p.mask.nExtMask = 0x5;
    p.nStartID = start;
    p.nCapacity = capacity;
    return p;
}

// Steps through a result set of T: every item, and the code that ended it.
template <class T>
std::vector<T> Drain(QD3HANDLE h, int32& end)
{
    // The handle stays open for the caller to free. The step limit stops a result set that never
    // ends from hanging the test; in that case end is left at 0 and the caller's comparison with
    // kEnd fails.
    std::vector<T> items;
    T item;
    for (int i = 0; i < 100000; ++i) {
        end = ut3_get_item_step(h, &item);
        if (end != 0)
            break;
        items.push_back(item);
    }
    return items;
}

// Builds one condition on item 25 per class, with the class number as text: NON_EQUAL with {1, 3}
// gives {25, NON_EQUAL, "1"} and {25, NON_EQUAL, "3"}. The given order is kept, since the tests
// compare whole lists.
std::vector<Cond> ClassItems(QD3_RELATION rel, std::vector<int> classes)
{
    std::vector<Cond> c;
    for (int k : classes)
        c.push_back({25, rel, std::to_string(k)});
    return c;
}

// Reduces logged requests to (start, capacity) pairs in sending order. It decodes
// TagQueryTagsCondIn bodies only, so the rename history test collects its pairs itself.
std::vector<std::pair<int64_t, int64_t>> Pages(const std::vector<qdsim::Request>& reqs)
{
    std::vector<std::pair<int64_t, int64_t>> pages;
    for (const qdsim::Request& r : reqs) {
        proto::TagQueryTagsCondIn in;
        in.ParseFromArray(r.body.data(), static_cast<int>(r.body.size()));
        pages.emplace_back(in.start(), in.capacity());
    }
    return pages;
}

using Caches = qd3::api::CGlobalVar;
// Gives the tests direct sight of the client maps: hash_tag_nameid from name to id,
// hash_tag_idname from id to name, hash_tag_ from id to type. Reading them here, and not through a
// lookup call, avoids sending a request that would change what is being checked.
Caches& Cache() { return Api().globalvar; }

}  // namespace

// A class mask becomes one NON_EQUAL condition for each of the classes 0 to 5 whose bit is clear.
// Mask 0x05 has bits 0 and 2 set, so classes 1, 3, 4 and 5 are excluded. Bit 6 (0x40) lifts the
// class conditions only in the access form; the plain form ignores it, so 0x41 there still
// excludes 1 to 5.
TEST_F(CcTags, ClassConditionsTravelAsFilterItems)
{
    QD3FilterItem caller = Item(18, QD3_RELATION_EQUAL, "3");
    const Cond callerCond{18, 0, "3"};
    struct Case {
        bool access;
        int64 mask;
        std::vector<Cond> classes;
    } cases[] = {
        {false, 0, ClassItems(QD3_RELATION_NON_EQUAL, {0, 1, 2, 3, 4, 5})},
        {false, 0x3F, {}},
        {false, 0x40, ClassItems(QD3_RELATION_NON_EQUAL, {0, 1, 2, 3, 4, 5})},
        {false, 0x41, ClassItems(QD3_RELATION_NON_EQUAL, {1, 2, 3, 4, 5})},
        {true, 0x40, {}},
        {true, 0x41, {}},
        {true, 0x05, ClassItems(QD3_RELATION_NON_EQUAL, {1, 3, 4, 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.access) + " mask " + std::to_string(c.mask));
        QD3PageQueryTagParam p = Param(&caller, 1, 7, 30, 0x123);
        // Starts non-null so that the query has to store a handle of its own before the step below
        // can work.
        QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
        const int32 cmd = c.access ? TAG_QUERY_TAGS_COND_ACCESS : TAG_QUERY_TAGS_COND;
        const size_t before = Sent(cmd);
        ASSERT_EQ(c.access ? tag3_query_specify_page_tags_cond_access("op1", c.mask, &p, &h)
                           : tag3_query_specify_page_tags_cond(c.mask, &p, &h),
                  0);
        // The handle keeps its own copy of the conditions; nothing is sent yet.
        caller.nItemID = 99;
        EXPECT_EQ(Sent(cmd), before);
        QD3CommTagProp item;
        // The first step is what sends the page request. Nothing matches, so the same step also
        // reports the end.
        EXPECT_EQ(ut3_get_item_step(h, &item), kEnd);
        ut3_free_handle(h);
        // The item is shared by the whole table; without this reset the next case would send 99
        // where 18 is expected.
        caller.nItemID = 18;
        ASSERT_EQ(Sent(cmd), before + 1);

        // Order matters in this comparison: the caller's conditions go first, then the class
        // conditions by rising class number.
        std::vector<Cond> expected{callerCond};
        expected.insert(expected.end(), c.classes.begin(), c.classes.end());
        if (c.access) {
            const proto::TagQueryTagsCondAccessIn in = Body<proto::TagQueryTagsCondAccessIn>(cmd);
            EXPECT_EQ(in.username(), "op1");
            EXPECT_EQ(CondsOf(in.vec_filter_item()), expected);
            EXPECT_EQ(in.tag_clas_mask(), 0);
            EXPECT_EQ(in.prop_mask(), 0x123);
            EXPECT_EQ(in.start(), 7u);
            EXPECT_EQ(in.capacity(), 30u);
        } else {
            const proto::TagQueryTagsCondIn in = Body<proto::TagQueryTagsCondIn>(cmd);
            EXPECT_EQ(CondsOf(in.vec_filter_item()), expected);
            // The mask field stays 0 in both forms, because the classes already travel as
            // conditions.
            EXPECT_EQ(in.tag_clas_mask(), 0);
            EXPECT_EQ(in.prop_mask(), 0x123);
            EXPECT_EQ(in.start(), 7u);
            EXPECT_EQ(in.capacity(), 30u);
        }
    }
}

// Counting takes a single class and not a mask, so it appends one EQUAL condition on item 25,
// where the page queries append exclusions. QD3_TAG_CLASS_ALL appends nothing.
TEST_F(CcTags, CountingAddsTheClassUnlessAll)
{
    AddTag("cnt_a", QD3_TAG_TYPE_INT32, QD3_TAG_CLASS_STATS);
    AddTag("cnt_b", QD3_TAG_TYPE_INT32, QD3_TAG_CLASS_STATS);
    AddTag("cnt_c", QD3_TAG_TYPE_INT32, QD3_TAG_CLASS_BASIC);
    QD3FilterItem caller = Item(18, QD3_RELATION_EQUAL, "2");
    QD3FilterItemSet one = {1, &caller};
    QD3FilterItemSet none = {0, nullptr};
    int32 n = -1;

    // The caller's condition comes first and the class "2" after it. The condition on item 18 does
    // not narrow these counts: 2 tags of the class, 3 tags over all classes.
    ASSERT_EQ(tag3_query_tag_num_cond(QD3_TAG_CLASS_STATS, &one, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(CondsOf(Body<proto::VecFilterItem>(TAG_QUERY_TAG_NUM_COND)),
              (std::vector<Cond>{{18, 0, "2"}, {25, QD3_RELATION_EQUAL, "2"}}));

    ASSERT_EQ(tag3_query_tag_num_cond(QD3_TAG_CLASS_ALL, &one, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(CondsOf(Body<proto::VecFilterItem>(TAG_QUERY_TAG_NUM_COND)), (std::vector<Cond>{{18, 0, "2"}}));

    // No conditions at all: an empty list goes out.
    const size_t before = Sent(TAG_QUERY_TAG_NUM_COND);
    ASSERT_EQ(tag3_query_tag_num_cond(QD3_TAG_CLASS_ALL, &none, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Sent(TAG_QUERY_TAG_NUM_COND), before + 1);
    EXPECT_TRUE(CondsOf(Body<proto::VecFilterItem>(TAG_QUERY_TAG_NUM_COND)).empty());

    // The access form wraps the same condition list in a message that also carries the user name.
    // With no caller conditions, the class condition is the whole list.
    ASSERT_EQ(tag3_query_tag_num_cond_access("op2", QD3_TAG_CLASS_BASIC, &none, &n), 0);
    EXPECT_EQ(n, 1);
    const proto::TagNumQueryAccess acc = Body<proto::TagNumQueryAccess>(TAG_QUERY_TAG_NUM_COND_ACCESS);
    EXPECT_EQ(acc.username(), "op2");
    EXPECT_EQ(CondsOf(acc.vec_filter_item()), (std::vector<Cond>{{25, QD3_RELATION_EQUAL, "0"}}));

    // The count is 0 after a failed exchange, and nothing went out for a
    // class out of range.
    Srv().shapeReplies(TAG_QUERY_TAG_NUM_COND, qdsim::Shape::Close);
    // A value other than 0 beforehand shows that the failing call itself writes the 0.
    n = 5;
    EXPECT_NE(tag3_query_tag_num_cond(QD3_TAG_CLASS_ALL, &none, &n), 0);
    EXPECT_EQ(n, 0);
    // Counted after the failed exchange, so that only the call with the bad class is measured.
    const size_t sent = Sent(TAG_QUERY_TAG_NUM_COND);
    EXPECT_EQ(tag3_query_tag_num_cond(static_cast<QD3_TAG_CLASS>(7), &none, &n), 117808);
    EXPECT_EQ(Sent(TAG_QUERY_TAG_NUM_COND), sent);
}

// A page asks for at most 1000 items, and the last one only for what is left of the capacity: 2500
// gives 1000, 1000 and 500. A capacity of 2000 is met by two full pages and needs no third
// request. The wrapper sets no limit, so it asks for 1000 each time and stops when the third page
// brings only 500.
TEST_F(CcTags, PagesFollowTheRunningPositionAndCapacity)
{
    for (int i = 0; i < 2500; ++i)
        AddTag("pg" + std::to_string(i));
    QD3FilterItem cond = Item(18, QD3_RELATION_EQUAL, "3");

    struct Case {
        int32 capacity;
        bool wrapper;  // through tag3_query_tags_cond
        size_t items;
        // Expected (start, capacity) of each request, in order.
        std::vector<std::pair<int64_t, int64_t>> pages;
    } cases[] = {
        {2500, false, 2500, {{0, 1000}, {1000, 1000}, {2000, 500}}},
        {2000, false, 2000, {{0, 1000}, {1000, 1000}}},
        {0, true, 2500, {{0, 1000}, {1000, 1000}, {2000, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Leaves only this case's requests in the log, which the page comparison reads in full. It
        // also means the log holds the wrapper's requests after the loop, so the wrapper case has
        // to stay last.
        Srv().clearLog();
        QD3HANDLE h = nullptr;
        if (c.wrapper) {
            QD3FilterItemSet set = {1, &cond};
            ASSERT_EQ(tag3_query_tags_cond(0x1, &set, 0x7, &h), 0);
        } else {
            QD3PageQueryTagParam p = Param(&cond, 1, 0, c.capacity);
            ASSERT_EQ(tag3_query_specify_page_tags_cond(0x1, &p, &h), 0);
        }
        int32 end = 0;
        const std::vector<QD3CommTagProp> items = Drain<QD3CommTagProp>(h, end);
        EXPECT_EQ(end, kEnd);
        // Past the end: no further request.
        QD3CommTagProp item;
        EXPECT_EQ(ut3_get_item_step(h, &item), kEnd);
        ut3_free_handle(h);
        ASSERT_EQ(items.size(), c.items);
        EXPECT_STREQ(items.front().szTagName, "pg0");
        // Together with the count and the first name, the last name (pg2499 or pg1999) shows that
        // the pages were joined in order.
        EXPECT_EQ(std::string(items.back().szTagName), "pg" + std::to_string(c.items - 1));
        EXPECT_EQ(Pages(Srv().requests(TAG_QUERY_TAGS_COND)), c.pages);
    }
    // The wrapper sends the common mask and the class exclusions.
    const proto::TagQueryTagsCondIn in = Body<proto::TagQueryTagsCondIn>(TAG_QUERY_TAGS_COND);
    EXPECT_EQ(in.prop_mask(), 0x7);
    // One condition from the caller plus five exclusions: mask 0x1 admits class 0 and rules out 1
    // to 5.
    EXPECT_EQ(in.vec_filter_item().member_size(), 6);
}

// The replaced handler sends 11 items for a capacity of 10. The first step then fails with 116202
// and hands out none of them, not even the ten that would have fitted.
TEST_F(CcTags, APageWithMoreItemsThanAskedIsRefused)
{
    Srv().setHandler(TAG_QUERY_TAGS_COND, [](const qdsim::Request& r) -> qdsim::Reply {
        proto::TagQueryTagsCondOut out;
        for (int i = 0; i < 11; ++i)
            out.add_member()->set_tag_id(100 + i);
        return CcFrame(r.command, 0, out.SerializeAsString());
    });
    QD3FilterItem cond = Item(18, QD3_RELATION_EQUAL, "3");
    QD3PageQueryTagParam p = Param(&cond, 1, 0, 10);
    QD3HANDLE h = nullptr;
    ASSERT_EQ(tag3_query_specify_page_tags_cond(0x3F, &p, &h), 0);
    QD3CommTagProp item;
    EXPECT_EQ(ut3_get_item_step(h, &item), 116202);
    ut3_free_handle(h);

    // Checks before anything is created: no conditions, no capacity.
    QD3PageQueryTagParam empty = Param(&cond, 0, 0, 10);
    // A marker value: the four refused calls below must leave the output handle as it was, which
    // the last line of the test checks.
    h = reinterpret_cast<QD3HANDLE>(1);
    EXPECT_EQ(tag3_query_specify_page_tags_cond(0x3F, &empty, &h), 119554);
    QD3PageQueryTagParam noCapacity = Param(&cond, 1, 0, 0);
    EXPECT_EQ(tag3_query_specify_page_tags_cond(0x3F, &noCapacity, &h), 119628);
    // The item pointer is valid and only the size is 0, so it is the size that gets the set
    // refused. A missing set has a different code, 119501.
    QD3FilterItemSet none = {0, &cond};
    EXPECT_EQ(tag3_query_tags_cond(0x3F, &none, 0, &h), 119554);
    EXPECT_EQ(tag3_query_tags_cond(0x3F, nullptr, 0, &h), 119501);
    EXPECT_EQ(h, reinterpret_cast<QD3HANDLE>(1));
}

// 1500 entries need two requests of 1000; the second brings 500, which ends the set without a
// third. As with the tag queries, creating the handle sends nothing.
TEST_F(CcTags, RenameHistoryPagesAndCutsItsTexts)
{
    AddRenames(1499);
    {
        // The entry goes straight into the fixture's store, which storeMu_ guards.
        std::lock_guard<std::mutex> lock(storeMu_);
        // Each text is too long for its field, and the new name by just one byte: 300 and 256
        // bytes are cut to 255, and the 100 of the user name to 63, which leaves room for the
        // terminator. Being last, the entry also arrives on the second page.
        history_.push_back({std::string(300, 'o'), std::string(256, 'n'), std::string(100, 'u'), 77});
    }
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
    ASSERT_EQ(tag3_query_tagnames_history(&h), 0);
    EXPECT_EQ(Sent(TAG_QUERY_TAG_NAMES_HISTORY), 0u);
    int32 end = 0;
    const std::vector<QD3TagNameHistory> items = Drain<QD3TagNameHistory>(h, end);
    ut3_free_handle(h);
    EXPECT_EQ(end, kEnd);
    ASSERT_EQ(items.size(), 1500u);
    EXPECT_STREQ(items[3].szOldTagName, "old3");
    EXPECT_STREQ(items[3].szNewTagName, "new3");
    EXPECT_STREQ(items[3].szUserName, "admin");
    EXPECT_EQ(items[3].nCreationDate, 1003u);
    EXPECT_EQ(std::strlen(items.back().szOldTagName), 255u);
    EXPECT_EQ(std::strlen(items.back().szNewTagName), 255u);
    EXPECT_EQ(std::strlen(items.back().szUserName), 63u);
    std::vector<std::pair<int64_t, int64_t>> pages;
    for (int i = 0; i < 2; ++i) {
        // The index picks one request from the log; without it, Body gives the latest.
        const proto::TagQueryTagNameHistoryIn in = Body<proto::TagQueryTagNameHistoryIn>(TAG_QUERY_TAG_NAMES_HISTORY, i);
        pages.emplace_back(in.start(), in.capacity());
    }
    EXPECT_EQ(pages, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000}, {1000, 1000}}));
    EXPECT_EQ(Sent(TAG_QUERY_TAG_NAMES_HISTORY), 2u);
    EXPECT_EQ(tag3_query_tagnames_history(nullptr), 119501);
}

// A deletion clears both name maps for the id but leaves its type in hash_tag_.
TEST_F(CcTags, DeleteKeepsTheTypeAndDropsTheNames)
{
    const uint32 a = AddTag("del_a", QD3_TAG_TYPE_INT16);
    const uint32 b = AddTag("del_b");
    Rows names({"del_a", "del_b"});
    uint32 ids[2];
    int32 codes[2];
    // Fills the caches first. Without cached entries, the later checks that the names are gone
    // would pass even if the deletion removed nothing.
    ASSERT_EQ(tag3_update_tags_cache(2, names.get(), ids, codes), 0);
    ASSERT_EQ(ids[0], a);

    EXPECT_EQ(tag3_delete_tag(a), 0);
    const proto::VecUint32 sent = Body<proto::VecUint32>(TAG_DELETE_TAGS);
    ASSERT_EQ(sent.member_size(), 1);
    EXPECT_EQ(sent.member(0).value(), a);
    uint32 id = 0;
    std::string name;
    // Preset to a type the tag does not have, so that INT16 can only have come from the cache.
    QD3_TAG_TYPE type = QD3_TAG_TYPE_BLOB;
    EXPECT_FALSE(Cache().hash_tag_nameid.find("del_a", id));
    EXPECT_FALSE(Cache().hash_tag_idname.find(a, name));
    ASSERT_TRUE(Cache().hash_tag_.find(a, type));
    EXPECT_EQ(type, QD3_TAG_TYPE_INT16);

    // One unknown id: its own code, the other deleted, 117803 overall; the
    // single form returns the item's code.
    const uint32 del[] = {a, b};
    // Both slots start at 1, so the 0 of the second item must have been written by the call.
    int32 out[2] = {1, 1};
    EXPECT_EQ(tag3_delete_tags(2, del, out), kItemFailed);
    EXPECT_EQ(out[0], kTagNotFound);
    EXPECT_EQ(out[1], 0);
    EXPECT_FALSE(Cache().hash_tag_nameid.find("del_b", id));
    EXPECT_EQ(tag3_delete_tag(a), kTagNotFound);
}

// Two codes for three ids cannot be matched with certainty, so none is used: the call returns
// 116201 and the three slots hold 117803, although both codes received were 0.
TEST_F(CcTags, ADeleteReplyOfAnotherLengthLeavesEveryCode)
{
    Srv().setHandler(TAG_DELETE_TAGS, [](const qdsim::Request& r) -> qdsim::Reply {
        proto::VecInt32 out;
        out.add_member()->set_value(0);
        out.add_member()->set_value(0);
        return CcFrame(r.command, 0, out.SerializeAsString());
    });
    const uint32 a = AddTag("short_a");
    Rows names({"short_a"});
    uint32 id = 0;
    int32 code = 0;
    // Caches the name so that a deletion wrongly taken as done would show up as a missing entry.
    ASSERT_EQ(tag3_query_ids_by_names(1, names.get(), &id, &code), 0);
    const uint32 ids[] = {a, a + 1, a + 2};
    // Starts at 0, the success value, so the 117803 expected afterwards must come from the call.
    int32 codes[] = {0, 0, 0};
    EXPECT_EQ(tag3_delete_tags(3, ids, codes), 116201);
    EXPECT_EQ(codes[0], kItemFailed);
    EXPECT_EQ(codes[1], kItemFailed);
    EXPECT_EQ(codes[2], kItemFailed);
    // Nothing was taken as deleted.
    EXPECT_TRUE(Cache().hash_tag_nameid.find("short_a", id));
    EXPECT_EQ(tag3_delete_tags(0, ids, codes), 119579);
    EXPECT_EQ(tag3_delete_tags(3, nullptr, codes), 119501);
}

// Each pair is judged alone. The second is refused because rn_taken exists, which leaves rn_b free
// for the third pair to rename. The overall result is still 0, unlike a deletion, which returns
// 117803 when one item fails; callers have to read the codes to notice a refused name.
TEST_F(CcTags, RenameMovesCachedNamesOnly)
{
    const uint32 a = AddTag("rn_a");
    AddTag("rn_b");
    AddTag("rn_taken");
    Rows cached({"rn_a"});
    uint32 id = 0;
    int32 code = 0;
    // Only rn_a gets into the caches, which sets it apart from rn_b in the checks below.
    ASSERT_EQ(tag3_query_ids_by_names(1, cached.get(), &id, &code), 0);

    Rows olds({"rn_a", "rn_b", "rn_b"});
    Rows news({"rn_a2", "rn_taken", "rn_b2"});
    int32 codes[3] = {};
    EXPECT_EQ(tag3_update_tagnames(3, olds.get(), news.get(), codes), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kNameTaken);
    EXPECT_EQ(codes[2], 0);
    const proto::TagUpdateTagNamesIn in = Body<proto::TagUpdateTagNamesIn>(TAG_UPDATE_TAG_NAMES);
    EXPECT_EQ(in.ntagnum(), 3);
    EXPECT_EQ(in.vec_newtagnames().member(1).value(), "rn_taken");

    std::string name;
    // Both directions must follow the rename: the old name is gone, the new one leads to the same
    // id, and the id leads to the new name.
    EXPECT_FALSE(Cache().hash_tag_nameid.find("rn_a", id));
    ASSERT_TRUE(Cache().hash_tag_nameid.find("rn_a2", id));
    EXPECT_EQ(id, a);
    ASSERT_TRUE(Cache().hash_tag_idname.find(a, name));
    EXPECT_EQ(name, "rn_a2");
    // rn_b was never cached: its new name is learned at its first lookup.
    EXPECT_FALSE(Cache().hash_tag_nameid.find("rn_b2", id));

    // The checks refuse before sending: a repeated new name, too many names.
    const size_t sent = Sent(TAG_UPDATE_TAG_NAMES);
    // Only a repeated new name is refused; the call above repeated the old name rn_b and was
    // accepted. The code 119681 lands on the second occurrence, index 2, while index 0 keeps the
    // preset.
    Rows twice({"rn_x", "rn_y", "rn_x"});
    int32 twiceCodes[3] = {};
    EXPECT_EQ(tag3_update_tagnames(3, olds.get(), twice.get(), twiceCodes), 119681);
    EXPECT_EQ(twiceCodes[0], kItemFailed);
    EXPECT_EQ(twiceCodes[2], 119681);
    // The 1001 names are all equal, yet the result is 119579 and not 119681, so the number of
    // names is checked before repeats.
    std::vector<std::string> many(1001, "rn_m");
    Rows manyRows(many);
    std::vector<int32> manyCodes(1001);
    EXPECT_EQ(tag3_update_tagnames(1001, manyRows.get(), manyRows.get(), manyCodes.data()), 119579);
    EXPECT_EQ(Sent(TAG_UPDATE_TAG_NAMES), sent);
}

// Unlike deletion, a rename uses the codes of a reply of the wrong length as far as they go. A
// surplus fourth code is dropped and the call still returns 0.
TEST_F(CcTags, RenameRepliesOfAnotherLength)
{
    int replyCodes = 4;
    // replyCodes is captured by reference, so changing it between two calls changes the length of
    // the next reply.
    Srv().setHandler(TAG_UPDATE_TAG_NAMES, [&replyCodes](const qdsim::Request& r) -> qdsim::Reply {
        proto::VecInt32 out;
        for (int i = 0; i < replyCodes; ++i)
            out.add_member()->set_value(i == 1 ? 117555 : 0);
        return CcFrame(r.command, 0, out.SerializeAsString());
    });
    Rows olds({"ln_a", "ln_b", "ln_c"});
    Rows news({"ln_a2", "ln_b2", "ln_c2"});
    // Exactly three slots on the heap: a fourth write would be caught.
    std::unique_ptr<int32[]> codes(new int32[3]);
    EXPECT_EQ(tag3_update_tagnames(3, olds.get(), news.get(), codes.get()), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 117555);
    EXPECT_EQ(codes[2], 0);
    // Fewer codes than names: the call says so, the unanswered name keeps 117803.
    replyCodes = 2;
    EXPECT_EQ(tag3_update_tagnames(3, olds.get(), news.get(), codes.get()), 116201);
    EXPECT_EQ(codes[1], 117555);
    // This slot held 0 after the previous call, so each call presets the codes again before it
    // copies in the reply.
    EXPECT_EQ(codes[2], kItemFailed);

    // The server's own code is the result, with the codes it sent.
    Srv().setHandler(TAG_UPDATE_TAG_NAMES, [](const qdsim::Request& r) -> qdsim::Reply {
        proto::VecInt32 out;
        for (int i = 0; i < 3; ++i)
            out.add_member()->set_value(117556);
        return CcFrame(r.command, 117557, out.SerializeAsString());
    });
    EXPECT_EQ(tag3_update_tagnames(3, olds.get(), news.get(), codes.get()), 117557);
    EXPECT_EQ(codes[0], 117556);
}

// A lookup is answered from the caches only if they hold each of its names. One miss sends the
// whole list again, not just the missing name.
TEST_F(CcTags, LookupsAskOnlyOnAMissAndThenForEveryName)
{
    const uint32 a = AddTag("lk_a");
    const uint32 b = AddTag("lk_b");
    const uint32 c = AddTag("lk_c");
    Rows two({"lk_a", "lk_b"});
    uint32 ids[3];
    int32 codes[3];
    // Puts lk_a and lk_b in the caches, leaving lk_c as the one miss of the next call.
    ASSERT_EQ(tag3_query_ids_by_names(2, two.get(), ids, codes), 0);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME), 1u);

    // One of three missing: one request for all three.
    Rows three({"lk_a", "lk_b", "lk_c"});
    ASSERT_EQ(tag3_query_ids_by_names(3, three.get(), ids, codes), 0);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME), 2u);
    const proto::TagQueryTagsBasicInfoByNameIn in =
        Body<proto::TagQueryTagsBasicInfoByNameIn>(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME);
    EXPECT_EQ(in.mask(), -1);
    ASSERT_EQ(in.vec_name().member_size(), 3);
    EXPECT_EQ(in.vec_name().member(2).value(), "lk_c");
    EXPECT_EQ(ids[0], a);
    EXPECT_EQ(ids[1], b);
    EXPECT_EQ(ids[2], c);
    std::string name;
    ASSERT_TRUE(Cache().hash_tag_idname.find(c, name));
    EXPECT_EQ(name, "lk_c");

    // All three cached: nothing sent.
    std::fill(ids, ids + 3, 0);
    std::fill(codes, codes + 3, 1);
    ASSERT_EQ(tag3_query_ids_by_names(3, three.get(), ids, codes), 0);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME), 2u);
    EXPECT_EQ(ids[2], c);
    EXPECT_EQ(codes[2], 0);
    uint32 one = 0;
    EXPECT_EQ(tag3_query_id_by_name("lk_b", &one), 0);
    EXPECT_EQ(one, b);
    EXPECT_EQ(tag3_query_id_by_name(nullptr, &one), 119501);
    EXPECT_EQ(tag3_query_ids_by_names(0, three.get(), ids, codes), 119579);
    EXPECT_EQ(tag3_query_ids_by_names(3, three.get(), nullptr, codes), 119501);
}

// An unknown name is cached along with the code the server gave for it, so repeated lookups return
// that code without a request. The batch form returns 117803 overall, the single form the item's
// own code.
TEST_F(CcTags, AnUnknownNameIsAnsweredFromTheCacheWithItsCode)
{
    Rows names({"unk_a", "unk_known"});
    const uint32 k = AddTag("unk_known");
    uint32 ids[2];
    int32 codes[2];
    EXPECT_EQ(tag3_query_ids_by_names(2, names.get(), ids, codes), kItemFailed);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(codes[0], kTagNotFound);
    EXPECT_EQ(ids[1], k);
    const size_t sent = Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME);

    // Both outputs get values opposite to the expected ones, to show that a cached failure writes
    // the code and also resets the id to 0.
    std::fill(codes, codes + 2, 0);
    ids[0] = 9;
    EXPECT_EQ(tag3_query_ids_by_names(2, names.get(), ids, codes), kItemFailed);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(codes[0], kTagNotFound);
    EXPECT_EQ(codes[1], 0);
    uint32 one = 9;
    EXPECT_EQ(tag3_query_id_by_name("unk_a", &one), kTagNotFound);
    EXPECT_EQ(one, 0u);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME), sent);

    // Once the tag exists, the cache update learns it.
    const uint32 late = AddTag("unk_a");
    // The cached failure outlasts the creation of the tag: the lookup still reports it as not
    // found. Only tag3_update_tags_cache asks again and replaces the entry.
    EXPECT_EQ(tag3_query_id_by_name("unk_a", &one), kTagNotFound);
    EXPECT_EQ(tag3_update_tags_cache(2, names.get(), ids, codes), 0);
    EXPECT_EQ(ids[0], late);
    EXPECT_EQ(tag3_query_id_by_name("unk_a", &one), 0);
    EXPECT_EQ(one, late);
}

// The 300-byte name is cut to 255 bytes before it is sent and cached. The second lookup, given
// exactly those 255 bytes, therefore finds the same entry and sends nothing.
TEST_F(CcTags, LongNamesCountTheirFirst255Bytes)
{
    const std::string longName(300, 'q');
    uint32 id = 9;
    EXPECT_EQ(tag3_query_id_by_name(longName.c_str(), &id), kTagNotFound);
    EXPECT_EQ(id, 0u);
    const proto::TagQueryTagsBasicInfoByNameIn in =
        Body<proto::TagQueryTagsBasicInfoByNameIn>(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME);
    ASSERT_EQ(in.vec_name().member_size(), 1);
    EXPECT_EQ(in.vec_name().member(0).value(), longName.substr(0, 255));
    // A cached rule breaker still answers from the cache, with the rule's
    // code as the call's result.
    Rows rows({longName.substr(0, 255)});
    int32 code = 0;
    const size_t sent = Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME);
    // Here the overall result is the rule's code, not the usual 117803 for a failed item, while
    // the slot still holds the cached code.
    EXPECT_EQ(tag3_query_ids_by_names(1, rows.get(), &id, &code), 119505);
    EXPECT_EQ(code, kTagNotFound);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME), sent);
}

// The cache update sends a request even for a name it already holds, which is how a type changed
// on the server reaches hash_tag_. A plain lookup would have stayed with the cached entry.
TEST_F(CcTags, CacheUpdateAlwaysAsksAndReplacesTypes)
{
    const uint32 a = AddTag("up_a", QD3_TAG_TYPE_FLOAT32);
    Rows names({"up_a"});
    uint32 id = 0;
    int32 code = 0;
    ASSERT_EQ(tag3_update_tags_cache(1, names.get(), &id, &code), 0);
    QD3_TAG_TYPE type = QD3_TAG_TYPE_BLOB;
    ASSERT_TRUE(Cache().hash_tag_.find(a, type));
    EXPECT_EQ(type, QD3_TAG_TYPE_FLOAT32);

    SetType(a, QD3_TAG_TYPE_INT32);
    const size_t sent = Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME);
    ASSERT_EQ(tag3_update_tags_cache(1, names.get(), &id, &code), 0);
    EXPECT_EQ(Sent(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME), sent + 1);
    ASSERT_TRUE(Cache().hash_tag_.find(a, type));
    EXPECT_EQ(type, QD3_TAG_TYPE_INT32);

    // A failed request: its code, ids and codes as preset.
    Srv().injectResult(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME, 117666);
    EXPECT_EQ(tag3_update_tags_cache(1, names.get(), &id, &code), 117666);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(code, kItemFailed);
}

// The name in each record is the key of the query. A record whose name is not found keeps its
// other fields, so a caller must check the code before using them.
TEST_F(CcTags, BasicInformationFillsOnlyResolvedRecords)
{
    const uint32 a = AddTag("bi_a", QD3_TAG_TYPE_STRING, QD3_TAG_CLASS_CALC);
    QD3TagBasicInfo infos[2];
    std::memset(infos, 0, sizeof(infos));
    std::strcpy(infos[0].szTagName, "bi_a");
    std::strcpy(infos[1].szTagName, "bi_none");
    // Recognisable values in the record that will not be found; both must still be there
    // afterwards.
    infos[1].nTagID = 77;
    infos[1].nTagType = QD3_TAG_TYPE_INT8;
    int32 codes[2] = {};
    EXPECT_EQ(tag3_query_tags_basic_info_by_name(1 << QD3_TAG_CLASS_CALC, 2, infos, codes), kItemFailed);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(infos[0].nTagID, a);
    EXPECT_EQ(infos[0].nTagType, QD3_TAG_TYPE_STRING);
    EXPECT_EQ(infos[0].nTagClass, QD3_TAG_CLASS_CALC);
    EXPECT_EQ(codes[1], kTagNotFound);
    EXPECT_EQ(infos[1].nTagID, 77u);
    EXPECT_EQ(infos[1].nTagType, QD3_TAG_TYPE_INT8);
    EXPECT_EQ(Body<proto::TagQueryTagsBasicInfoByNameIn>(TAG_QUERY_TAGS_BASIC_INFO_BY_NAME).mask(),
              1 << QD3_TAG_CLASS_CALC);

    // Zero records give 119628 here, while the id lookups and the common property query give
    // 119579 for the same mistake. An empty class mask gives 117808.
    EXPECT_EQ(tag3_query_tags_basic_info_by_name(-1, 0, infos, codes), 119628);
    EXPECT_EQ(tag3_query_tags_basic_info_by_name(0, 2, infos, codes), 117808);
}

// The query goes by nTagID. A found record is replaced as a whole, including fields the server has
// nothing for, so "stale" turns into an empty string; a record not found keeps its text.
TEST_F(CcTags, CommonPropertiesOverwriteFoundRecords)
{
    const uint32 a = AddTag("cp_a", QD3_TAG_TYPE_INT32);
    std::vector<QD3CommTagProp> props(2);
    std::memset(props.data(), 0, props.size() * sizeof(QD3CommTagProp));
    props[0].nTagID = a;
    std::strcpy(props[0].szEngUnits, "stale");
    // Far enough from the only tag added here that no tag has this id.
    props[1].nTagID = a + 5000;
    std::strcpy(props[1].szDescriptor, "keep");
    int32 codes[2] = {};
    EXPECT_EQ(tag3_query_tags_common_prop(-1, 2, 0x3, props.data(), codes), kItemFailed);
    EXPECT_EQ(codes[0], 0);
    EXPECT_STREQ(props[0].szTagName, "cp_a");
    EXPECT_STREQ(props[0].szDescriptor, "desc of cp_a");
    EXPECT_STREQ(props[0].szEngUnits, "");
    EXPECT_EQ(props[0].nTagType, QD3_TAG_TYPE_INT32);
    EXPECT_EQ(codes[1], kTagNotFound);
    EXPECT_STREQ(props[1].szDescriptor, "keep");

    EXPECT_EQ(tag3_query_tags_common_prop(-1, 0, 0x3, props.data(), codes), 119579);
    EXPECT_EQ(tag3_query_tags_common_prop(0, 2, 0x3, props.data(), codes), 117808);
}

// The library allocates the array and the caller returns it through the matching function:
// tag3_free_all_tags_prop for the common records, the _ex form for the point records. Both accept
// null.
TEST_F(CcTags, AllTagsComeAsALibraryArray)
{
    AddTag("all_a", QD3_TAG_TYPE_INT32, QD3_TAG_CLASS_BASIC);
    AddTag("all_b", QD3_TAG_TYPE_INT32, QD3_TAG_CLASS_BASIC);
    int32 n = -1;
    QD3CommTagProp* props = nullptr;
    int32 untouched = 5;
    // No tag of this class is a success with a count of 0, not an error. The last argument is not
    // written by these calls, as the variable keeps its 5, and it may be null.
    EXPECT_EQ(tag3_query_all_tags_prop(1 << QD3_TAG_CLASS_SPC, &n, 0x1, &props, &untouched), 0);
    EXPECT_EQ(n, 0);
    tag3_free_all_tags_prop(props);
    ASSERT_EQ(tag3_query_all_tags_prop(1 << QD3_TAG_CLASS_BASIC, &n, 0x1, &props, &untouched), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(props[1].szTagName, "all_b");
    tag3_free_all_tags_prop(props);
    EXPECT_EQ(untouched, 5);

    QD3PtTagProp* pts = nullptr;
    ASSERT_EQ(tag3_query_all_tags_prop_ex(1 << QD3_TAG_CLASS_BASIC, &n, 42, &pts, nullptr), 0);
    // The property mask goes out as given.
    EXPECT_EQ(Body<proto::TagQueryAllTagsPropIn>(TAG_QUERY_ALL_TAGS_PROP_EX).prop_mask(), 42);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(pts[0].szTagName, "all_a");
    EXPECT_EQ(pts[0].nCollectorID, 42);
    tag3_free_all_tags_prop_ex(pts);
    tag3_free_all_tags_prop(nullptr);
    tag3_free_all_tags_prop_ex(nullptr);

    // A reply that does not decode leaves both outputs.
    Srv().shapeReplies(qd3::ipc::TAG_QUERY_ALL_TAGS_PROP, qdsim::Shape::Garbage, 1, 20);
    n = 7;
    // A marker address that must not be followed or freed; it only shows that the failed call left
    // the pointer alone.
    props = reinterpret_cast<QD3CommTagProp*>(8);
    EXPECT_NE(tag3_query_all_tags_prop(-1, &n, 0x1, &props, nullptr), 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(props, reinterpret_cast<QD3CommTagProp*>(8));
    EXPECT_EQ(tag3_query_all_tags_prop(-1, nullptr, 0x1, &props, nullptr), 119501);
    EXPECT_EQ(tag3_query_all_tags_prop(0, &n, 0x1, &props, nullptr), 117808);
}
