// Tag searches, counts, basic information across classes, collector
// timestamps and change history, monitored tags and the system-name rule,
// against the simulated node's point-tag store.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pt_fixture.h"
#include "qdAPIPt.h"

using namespace qdsim;

namespace {

// Property bits for name, 0x1, and type, 0x1000. In a search the mask states which properties the
// found tags should bring back, and it travels in the request as eight bytes.
const int64 kNameType = 0x1 | 0x1000;

// Adds n tags "m00000".. and two that no search below matches.
void addMatching(PtNode& node, int n)
{
    // This tag takes id 1, so "m00000" gets id 2 and in general tag i gets i + 2. The id checks in
    // the paging test depend on this offset.
    node.points->addTag("other1", 1);
    char name[16];
    for (int i = 0; i < n; ++i) {
        snprintf(name, sizeof name, "m%05d", i);
        // All matching tags have type 2, and their class alternates between 0 and 1, so half of an
        // even n belongs to class 1. The two outsiders have type 1.
        node.points->addTag(name, 2, i % 2);
    }
    node.points->addTag("other2", 1);
}

// Steps an iterator to its end: the items delivered and the final code.
template <class T>
std::vector<T> drain(QDHANDLE it, int32* pEnd)
{
    std::vector<T> out;
    T item;
    int32 rc;
    // Any nonzero code ends the loop, whether it is the normal end or a failure. Callers have to
    // compare the final code with 119626 before they trust the number of items.
    while ((rc = ut_get_item_step(it, &item)) == 0)
        out.push_back(item);
    *pEnd = rc;
    return out;
}

// u32 at a body offset of a logged request.
uint32 bodyU32(const Request& r, size_t at)
{
    // The offset must not exceed the body's size. The subtraction is unsigned and would wrap round
    // to a huge length.
    ByteReader in(r.body.data() + at, r.body.size() - at);
    return in.u32();
}

TEST(AdminPtQuery, IteratorPagesById)
{
    struct Row {
        int matching;
        size_t requests;
    };
    // A page holds up to 1000 tags, and a page that is not full ends the search. So 999 tags need
    // one request, 1000 need a second one that comes back empty, and 2500 take 1000 + 1000 + 500.
    for (Row r : std::vector<Row>{{0, 1}, {999, 1}, {1000, 2}, {2500, 3}}) {
        PtNode node;
        addMatching(node, r.matching);
        PtConn c(node);
        std::vector<QueryTagPropItem> conds = {cond(0, 6, "m*")};
        QDHANDLE it = nullptr;
        ASSERT_EQ(pt_query_tags_cond(c.h, conds.data(), 1, kNameType, &it), 0);
        // Changing the caller's array before the first step would alter the search if the iterator
        // merely pointed to it. No request has been sent yet at this point.
        conds[0] = cond(0, 0, "spoiled");  // the iterator keeps its own copy
        EXPECT_EQ(node.sim->requestCount(kDnCmdPtCondQuery), 0u) << "nothing is sent before the first step";
        int32 end = 0;
        std::vector<TagProp> got = drain<TagProp>(it, &end);
        // 119626 is the normal end of an iteration. Another code would mean that the list is
        // incomplete.
        EXPECT_EQ(end, 119626);
        ASSERT_EQ((int)got.size(), r.matching);
        for (int i = 0; i < r.matching; ++i) {
            char name[16];
            snprintf(name, sizeof name, "m%05d", i);
            ASSERT_STREQ(got[i].szTagName, name);
            ASSERT_EQ(got[i].nTagID, (uint32)i + 2);
        }
        std::vector<Request> sent = node.sim->requests(kDnCmdPtCondQuery);
        ASSERT_EQ(sent.size(), r.requests) << r.matching;
        uint32 start = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(bodyU32(sent[i], 0), start) << "start id of page " << i;
            EXPECT_EQ(bodyU32(sent[i], 4), 1000u) << "wanted of page " << i;
            // Tag i has id i + 2, so the first page ends with id 1001 and the second starts at
            // 1002, which is 0 * 1000 + 1000 + 2. The third starts at 2002.
            start = i * 1000 + 1000 + 2;  // after the last id of a full page
        }
        TagProp item;
        // An exhausted iterator stays exhausted: a further step repeats the end code and, as the
        // count below shows, sends nothing.
        EXPECT_EQ(ut_get_item_step(it, &item), 119626);
        EXPECT_EQ(node.sim->requestCount(kDnCmdPtCondQuery), r.requests);
        ut_free_iterator(it);
    }
}

TEST_F(PtTest, ConditionRequestBytes)
{
    std::vector<QueryTagPropItem> conds = {cond(0, 6, "m*")};
    QDHANDLE it = nullptr;
    ASSERT_EQ(pt_query_tags_cond(h(), conds.data(), 1, kNameType, &it), 0);
    TagProp t;
    EXPECT_EQ(ut_get_item_step(it, &t), 119626);
    ut_free_iterator(it);
    // After the six header bytes come start id 0, 1000 tags wanted, the mask 0x1001 in eight bytes
    // and one condition. The condition is property 0, relation 6 and a value of length 3 including
    // its NUL. The caller's "m*" goes out as "m%".
    EXPECT_EQ(sentHex(kDnCmdPtCondQuery), hex("0A 00 01 00 0D 00  00 00 00 00  E8 03 00 00  01 10 00 00 00 00 00 00"
                                              "01 00  00 06 03 00 6D 25 00"));

    ASSERT_EQ(tag_query_tags_cond(h(), 0x6, conds.data(), 1, kNameType, &it), 0);
    TagBaseProp b;
    EXPECT_EQ(ut_get_item_step(it, &b), 119626);
    ut_free_iterator(it);
    // The search across classes puts the class set, 0x6 in eight bytes, in front. From the start
    // id on, the body is the same as in the point-tag search.
    EXPECT_EQ(sentHex(kDnCmdTagCondQuery), hex("0A 00 00 00 CD 00  06 00 00 00 00 00 00 00  00 00 00 00  E8 03 00 00"
                                               "01 10 00 00 00 00 00 00  01 00  00 06 03 00 6D 25 00"));

    int32 n = -1;
    // Counting has no start id, page size or mask, and its body is just the conditions. The result
    // starts at -1, so the 0 must have been written by the call.
    ASSERT_EQ(pt_query_tag_num_cond(h(), conds.data(), 1, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sentHex(kDnCmdPtCount), hex("0A 00 00 00 12 00  01 00  00 06 03 00 6D 25 00"));
}

TEST(AdminPtQuery, PageIteratorAsksForWhatIsStillWanted)
{
    struct Row {
        int matching;
        uint32 startIndex;
        int32 want;
        std::vector<uint32> asked;  // wanted count per request
        int delivered;
    };
    // The iterator asks for at most 1000 at a time and then for the rest: 1500 becomes 1000 and
    // 500. With 2000 wanted it stops after two full pages, without the extra request an open-ended
    // search would need. With 3 matches the short page ends it early.
    std::vector<Row> rows = {
        {2500, 0, 1000, {1000}, 1000},
        {2500, 0, 1500, {1000, 500}, 1500},
        {2500, 0, 2000, {1000, 1000}, 2000},
        {2500, 10, 5, {5}, 5},
        {3, 0, 1500, {1000}, 3},
    };
    for (const Row& r : rows) {
        PtNode node;
        addMatching(node, r.matching);
        PtConn c(node);
        std::vector<QueryTagPropItem> conds = {cond(0, 6, "m*")};
        QDHANDLE it = nullptr;
        ASSERT_EQ(pt_query_specify_page_tags_cond(c.h, conds.data(), 1, kNameType, r.startIndex, r.want, &it), 0);
        int32 end = 0;
        std::vector<TagProp> got = drain<TagProp>(it, &end);
        ut_free_iterator(it);
        EXPECT_EQ(end, 119626);
        ASSERT_EQ((int)got.size(), r.delivered) << r.want;
        char first[16];
        snprintf(first, sizeof first, "m%05u", r.startIndex);
        // The start is a position among the matching tags, not a tag id. Index 10 therefore
        // delivers "m00010" first, although that tag has id 12.
        EXPECT_STREQ(got[0].szTagName, first);
        std::vector<Request> sent = node.sim->requests(kDnCmdPtPageQuery);
        ASSERT_EQ(sent.size(), r.asked.size()) << r.want;
        uint32 index = r.startIndex;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].version, 1);
            EXPECT_EQ(bodyU32(sent[i], 0), index) << r.want << " page " << i;
            EXPECT_EQ(bodyU32(sent[i], 4), r.asked[i]) << r.want << " page " << i;
            // The next page starts after as many positions as were asked for. Paging by index
            // needs no id from the previous reply for that.
            index += r.asked[i];
        }
    }

    // Without conditions every tag counts.
    PtNode node;
    addMatching(node, 4);
    PtConn c(node);
    QDHANDLE it = nullptr;
    // Null conditions are accepted here as long as their count is 0. The store has 4 + 2 = 6 tags,
    // and starting at index 1 skips one, which leaves 5.
    ASSERT_EQ(pt_query_specify_page_tags_cond(c.h, nullptr, 0, kNameType, 1, 100, &it), 0);
    int32 end = 0;
    std::vector<TagProp> got = drain<TagProp>(it, &end);
    ut_free_iterator(it);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(end, 119626);
}

TEST_F(PtTest, ClassQueryAcrossTagClasses)
{
    addMatching(node, 6);
    std::vector<QueryTagPropItem> conds = {cond(0, 6, "m*")};
    QDHANDLE it = nullptr;
    // The value 0x2 has bit 1 set and so selects class 1. Of the six matches the odd-numbered
    // three are in it. Mask bit 0x2000 asks for the class to be returned, which the loop below
    // needs.
    ASSERT_EQ(tag_query_tags_cond(h(), 0x2, conds.data(), 1, kNameType | 0x2000, &it), 0);
    int32 end = 0;
    std::vector<TagBaseProp> got = drain<TagBaseProp>(it, &end);
    ut_free_iterator(it);
    EXPECT_EQ(end, 119626);
    ASSERT_EQ(got.size(), 3u);
    for (const TagBaseProp& t : got)
        EXPECT_EQ(t.nTagClass, 1);
}

// Golden page replies read by the page functions.
TEST_F(PtTest, PageReplies)
{
    // One tag "ab", id 7, type 2, (class 3), next start id 8.
    const std::string withClass = "00 00 00 00 01 00 00 00  03 00 61 62 00  07 00 00 00  02  03  08 00 00 00";
    const std::string noClass = "00 00 00 00 01 00 00 00  03 00 61 62 00  07 00 00 00  02  08 00 00 00";
    std::string reply;
    // The handlers keep a reference to the reply string. Assigning a new text to it is enough to
    // change what all three commands answer next.
    for (int32 cmd : {kDnCmdPtCondQuery, kDnCmdPtPageQuery, kDnCmdTagCondQuery})
        sim().setHandler(cmd, [&](const Request&) { return replyHex(reply); });
    QueryTagPropItem c = cond(0, 6, "*");
    const int64 mask = kNameType | 0x2000;

    reply = withClass;
    TagBaseProp b[2];
    memset(b, 0, sizeof b);
    uint32 start = 0;
    int32 n = 2;
    // Start and count are both input and output. The count goes in as the room in the array, 2,
    // and comes back as the number of tags read, 1. The start becomes the id for the next page,
    // taken from the end of the reply.
    ASSERT_EQ(tag_query_tags_cond_in(h(), 0, &c, 1, &start, &n, b, mask), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(start, 8u);
    EXPECT_STREQ(b[0].szTagName, "ab");
    EXPECT_EQ(b[0].nTagID, 7u);
    EXPECT_EQ(b[0].nTagType, 2);
    EXPECT_EQ(b[0].nTagClass, 3);

    reply = noClass;
    TagProp t[2];
    memset(t, 0, sizeof t);
    start = 0;
    n = 2;
    ASSERT_EQ(pt_query_tags_cond_in(h(), &c, 1, &start, &n, t, mask), 0);
    EXPECT_EQ(t[0].nTagType, 2);
    // The point-tag reply has no class byte even though the mask asks for one. The 0 is what the
    // memset left in the record.
    EXPECT_EQ(t[0].nTagClass, 0);
    EXPECT_EQ(start, 8u);
    // The stray byte 03 is read as the beginning of the next start id. One byte is then left over
    // at the end, and the reply is refused as malformed.
    reply = withClass;  // a class byte where 13 carries none
    start = 0;
    n = 2;
    EXPECT_EQ(pt_query_tags_cond_in(h(), &c, 1, &start, &n, t, mask), 119613);

    // Next start id below the current one, more tags than wanted, a short
    // tail. A count above the page never reaches the caller.
    struct Row {
        const char* name;
        bool byIndex;
        std::string reply;
        uint32 start;
        int32 wanted;
        int32 expected;
        int32 countAfter;
    };
    // The reply announces two tags but contains none. The code for "too many" shows that the count
    // is compared with the room in the array before any tag is read.
    const std::string tooMany = "00 00 00 00 02 00 00 00";
    // In the backwards rows the reply's next id, 8, lies below the start of 9, which could make a
    // search run in circles. The count has already gone from 2 to 1 by then, and the same holds
    // for the short tail, so a changed count does not mean success.
    for (const Row& r : std::vector<Row>{{"13 backwards", false, noClass, 9, 2, 119602, 1},
                                         {"14 backwards", true, noClass, 9, 2, 116202, 1},
                                         {"13 too many", false, tooMany, 0, 1, 119601, 1},
                                         {"14 too many", true, tooMany, 0, 1, 119601, 1},
                                         {"13 tail short", false, noClass.substr(0, noClass.size() - 3), 0, 2,
                                          119613, 1}}) {
        reply = r.reply;
        uint32 s = r.start;
        int32 count = r.wanted;
        int32 rc = r.byIndex ? pt_query_specify_page_tags_cond_in(h(), &c, 1, &s, &count, t, mask)
                             : pt_query_tags_cond_in(h(), &c, 1, &s, &count, t, mask);
        EXPECT_EQ(rc, r.expected) << r.name;
        EXPECT_EQ(count, r.countAfter) << r.name;
    }

    // A page of 0 leaves the start id alone.
    reply = "00 00 00 00 00 00 00 00";
    // An empty page's reply ends after its count and carries no next start id, so the old value of
    // 77 has to stay. The count still becomes 0.
    start = 77;
    n = 5;
    EXPECT_EQ(pt_query_tags_cond_in(h(), &c, 1, &start, &n, t, mask), 0);
    EXPECT_EQ(start, 77u);
    EXPECT_EQ(n, 0);
}

TEST_F(PtTest, ConditionChecks)
{
    std::vector<QueryTagPropItem> ok = {cond(0, 0, "a")};
    std::vector<QueryTagPropItem> prop16 = {cond(16, 0, "a")};
    std::vector<QueryTagPropItem> rel7 = {cond(0, 7, "a")};
    std::vector<QueryTagPropItem> full = {cond(0, 0, std::string(32, 'v'))};
    // One condition above what the calls take. Other calls below pass a count of 101 with a
    // shorter array.
    std::vector<QueryTagPropItem> many(101, cond(0, 0, "a"));
    QDHANDLE it = nullptr;
    TagProp tags[2];
    TagBaseProp base[2];
    QDChangeHis his[2];
    uint32 start = 0;
    int32 n0 = 0, nNeg = -1, nBig = 65536, tagNum = 0;

    // The search by id needs at least one condition. The search by index and the count also work
    // without any, as the end of this test shows.
    EXPECT_EQ(pt_query_tags_cond(h(), ok.data(), 0, kNameType, &it), 119554);
    EXPECT_EQ(pt_query_tags_cond(h(), many.data(), 101, kNameType, &it), 119554);
    EXPECT_EQ(pt_query_tags_cond(h(), prop16.data(), 1, kNameType, &it), 119551);
    EXPECT_EQ(pt_query_tags_cond(h(), rel7.data(), 1, kNameType, &it), 119552);
    EXPECT_EQ(pt_query_tags_cond(h(), ok.data(), 1, kNameType, nullptr), 119501);
    EXPECT_EQ(pt_query_tags_cond(nullptr, ok.data(), 1, kNameType, &it), 119502);
    EXPECT_EQ(tag_query_tags_cond(h(), 0, nullptr, 1, kNameType, &it), 119501);
    EXPECT_EQ(pt_query_specify_page_tags_cond(h(), ok.data(), 1, kNameType, 0, 0, &it), 119628);
    EXPECT_EQ(pt_query_specify_page_tags_cond(h(), many.data(), 101, kNameType, 0, 5, &it), 119554);
    EXPECT_EQ(pt_query_specify_page_tags_cond(h(), nullptr, 1, kNameType, 0, 5, &it), 119501);
    EXPECT_EQ(pt_query_specify_page_tags_cond(h(), prop16.data(), 1, kNameType, 0, 5, &it), 119551);
    EXPECT_EQ(pt_query_specify_page_tags_cond(h(), ok.data(), 1, kNameType, 0, 5, nullptr), 119501);
    EXPECT_EQ(pt_query_tag_num_cond(h(), full.data(), 1, &tagNum), 119553);
    EXPECT_EQ(pt_query_tag_num_cond(h(), prop16.data(), 1, &tagNum), 119551);
    // The array holds a single condition, so the count has to be checked before the conditions are
    // read. The other order would read past the end.
    EXPECT_EQ(pt_query_tag_num_cond(h(), ok.data(), 101, &tagNum), 119554);
    EXPECT_EQ(pt_query_tag_num_cond(h(), ok.data(), 1, nullptr), 119501);
    EXPECT_EQ(pt_query_tags_cond_in(h(), ok.data(), 1, &start, &n0, tags, kNameType), 119550);
    EXPECT_EQ(pt_query_tags_cond_in(h(), ok.data(), 1, &start, &nNeg, tags, kNameType), 119550);
    EXPECT_EQ(tag_query_tags_cond_in(h(), 0, ok.data(), 1, &start, &n0, base, kNameType), 119550);
    // The same wanted count of 0 has two codes: 119628 for the search by index and 119550 for the
    // search by id.
    EXPECT_EQ(pt_query_specify_page_tags_cond_in(h(), ok.data(), 1, &start, &n0, tags, kNameType), 119628);
    EXPECT_EQ(pt_query_specify_page_tags_cond_in(h(), nullptr, 0, &start, &tagNum, tags, kNameType), 119501);
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, his, &n0, 1, 0, 10), 119554);
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, his, &nBig, 1, 0, 10), 119554);
    // The wanted count is 0 here as well, which alone would give 119554. Getting 119501 shows that
    // the pointers are checked first.
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, nullptr, &tagNum, 1, 0, 10), 119501);
    EXPECT_EQ(pt_get_collector_change_his(h(), 1, 0, 10, nullptr), 119501);
    // All the refusals above must have happened on the client, including those of the iterators,
    // which are reported when the iterator is created and not at its first step.
    EXPECT_TRUE(node.calls().empty());

    // No conditions: the window query and the count accept them.
    addMatching(node, 3);
    // With no condition the count takes in the whole store, the three matching tags and the two
    // others.
    EXPECT_EQ(pt_query_tag_num_cond(h(), ok.data(), 0, &tagNum), 0);
    EXPECT_EQ(tagNum, 5);
    // The iterator is freed without a step. Creating it is what is tested here, and freeing it
    // stays the caller's duty even if it was never used.
    ASSERT_EQ(pt_query_specify_page_tags_cond(h(), ok.data(), 0, kNameType, 0, 5, &it), 0);
    ut_free_iterator(it);
}

TEST_F(PtTest, CountsTotalsAndTimestamp)
{
    addMatching(node, 7);
    // The seven "m" tags fit the name pattern and have type 2, while the other two tags fit
    // neither condition.
    std::vector<QueryTagPropItem> conds = {cond(0, 6, "m*"), cond(12, 0, "2")};
    int32 n = 0;
    ASSERT_EQ(pt_query_tag_num_cond(h(), conds.data(), 2, &n), 0);
    EXPECT_EQ(n, 7);
    uint32 total = 0;
    ASSERT_EQ(tag_query_tag_number(h(), &total), 0);
    EXPECT_EQ(total, 9u);
    // Asking for the total sends the header alone. The call takes no conditions, so its 9 includes
    // the two tags the search above left out.
    EXPECT_EQ(sentHex(kDnCmdTagTotal), hex("0A 00 00 00 D5 00"));

    node.points->setCollectorStamp(7, 1700000000);
    int32 stamp = 0;
    ASSERT_EQ(pt_get_collector_timestamp(h(), 7, &stamp), 0);
    EXPECT_EQ(stamp, 1700000000);
    EXPECT_EQ(sentHex(kDnCmdPtCollectorStamp), hex("0A 00 00 00 13 00 07 00 00 00"));
    EXPECT_EQ(pt_get_collector_timestamp(h(), 8, &stamp), kDnErrTagNotFound);
    EXPECT_EQ(pt_get_collector_timestamp(h(), 8, nullptr), 119501);

    // Short and negative replies.
    sim().setHandler(kDnCmdPtCount, [](const Request&) { return replyHex("00 00 00 00 FF FF FF FF"); });
    n = 3;
    // The four bytes FF are -1 as a signed number. A negative count is rejected with its own code,
    // and the caller's 3 is left as it was.
    EXPECT_EQ(pt_query_tag_num_cond(h(), conds.data(), 2, &n), 116202);
    EXPECT_EQ(n, 3);
    for (int32 cmd : {kDnCmdPtCount, kDnCmdTagTotal, kDnCmdPtCollectorStamp}) {
        // The result code is complete and says success, but the value after it has two bytes
        // instead of four. All three calls report this with 116201.
        sim().setHandler(cmd, [](const Request&) { return replyHex("00 00 00 00 01 00"); });
    }
    EXPECT_EQ(pt_query_tag_num_cond(h(), conds.data(), 2, &n), 116201);
    EXPECT_EQ(tag_query_tag_number(h(), &total), 116201);
    EXPECT_EQ(pt_get_collector_timestamp(h(), 7, &stamp), 116201);
    EXPECT_EQ(tag_query_tag_number(h(), nullptr), 119501);
}

TEST_F(PtTest, ChangeHistory)
{
    auto change = [](uint32 id, uint32 collector, int32 time) {
        DnPoints::Change c;
        c.id = id;
        c.moduleType = 1;
        c.moduleId = collector;
        c.category = 2;
        c.changeType = 3;
        c.sourceId = 100 + id;
        c.time = time;
        return c;
    };
    // Id and time are the same number for these 1200 records, so a time window translates directly
    // into a range of ids.
    for (uint32 i = 1; i <= 1200; ++i)
        node.points->addChange(change(i, 7, (int32)i));
    // This record lies inside the time window but belongs to collector 8. The next one belongs to
    // collector 7 but is far too late. Either would show up in the count if its filter failed.
    node.points->addChange(change(5000, 8, 50));
    node.points->addChange(change(5001, 7, 99999));

    QDHANDLE it = nullptr;
    ASSERT_EQ(pt_get_collector_change_his(h(), 7, 1, 1100, &it), 0);
    int32 end = 0;
    std::vector<QDChangeHis> got = drain<QDChangeHis>(it, &end);
    ut_free_iterator(it);
    EXPECT_EQ(end, 119626);
    // Both ends of the window are included: times 1 to 1100 give 1100 records, the last with time
    // 1100. They arrive as pages of 1000 and 100.
    ASSERT_EQ(got.size(), 1100u);
    EXPECT_EQ(got[0].nChangeID, 1u);
    EXPECT_EQ(got[0].nModuleType, 1);
    EXPECT_EQ(got[0].nModuleID, 7u);
    EXPECT_EQ(got[0].nChangeCategroy, 2);
    EXPECT_EQ(got[0].nChangeType, 3);
    EXPECT_EQ(got[0].nSourceID, 101u);
    EXPECT_EQ(got[1099].nChangeTime, 1100);
    std::vector<Request> sent = sim().requests(kDnCmdPtChangeHis);
    ASSERT_EQ(sent.size(), 2u);
    // The body holds start id 0, 1000 wanted, collector 7 and the times 1 and 1100, the latter as
    // 4C 04 for 0x044C.
    EXPECT_EQ(sentHex(kDnCmdPtChangeHis), hex("0A 00 00 00 D7 00  00 00 00 00  E8 03 00 00  07 00 00 00"
                                              "01 00 00 00  4C 04 00 00"));
    EXPECT_EQ(bodyU32(sent[1], 0), 1001u) << "the collector and times go with every page";
    EXPECT_EQ(bodyU32(sent[1], 8), 7u);

    // Deleting what expired.
    ASSERT_EQ(pt_delete_change_his(h(), 1000), 0);
    // Records older than the given time go, and one with exactly time 1000 stays. Of 1202 records,
    // 999 from collector 7 and the one from collector 8 with time 50 are removed, leaving 202. The
    // deletion does not look at the collector.
    EXPECT_EQ(node.points->changeCount(), 202u);
    EXPECT_EQ(sentHex(kDnCmdPtDeleteChangeHis), hex("0A 00 00 00 D8 00 E8 03 00 00"));
    sim().shapeReplies(kDnCmdPtDeleteChangeHis, Shape::Short, 1, 2);
    EXPECT_EQ(pt_delete_change_his(h(), 1000), 119613);

    // One record and 3 trailing bytes; more records than wanted; the next
    // start id is taken without comparison.
    const std::string rec = "01 00 00 00 01 07 00 00 00 02 03 65 00 00 00 0A 00 00 00";
    std::string reply;
    sim().setHandler(kDnCmdPtChangeHis, [&](const Request&) { return replyHex(reply); });
    QDChangeHis his[2];
    uint32 start = 50;
    int32 n = 2;
    reply = "00 00 00 00 01 00 00 00" + rec + "05 00 00";
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, his, &n, 7, 0, 10), 119613);
    reply = "00 00 00 00 03 00 00 00" + rec + rec + rec + "05 00 00 00";
    // The count is set again because the call also writes to it, and the previous failure may have
    // left a different value.
    n = 2;
    // Too many records give 119554 here, not the 119601 of the tag searches. The wanted count
    // stays at 2.
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, his, &n, 7, 0, 10), 119554);
    EXPECT_EQ(n, 2);
    reply = "00 00 00 00 01 00 00 00" + rec + "05 00 00 00";
    start = 50;
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, his, &n, 7, 0, 10), 0);
    EXPECT_EQ(n, 1);
    // The next start id of 5 is below the 50 passed in and is still accepted, where a tag search
    // would refuse it. A caller that pages by hand has to watch for this itself.
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(his[0].nSourceID, 0x65u);
    reply = "00 00";
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, his, &n, 7, 0, 10), 119613);
}

TEST(AdminPtQuery, MonitoredTagsReachBothSidesInactiveFirst)
{
    PtNode host("127.0.0.1"), backup("127.0.0.2");
    // The host's role is set before the connection is made, so that the connection learns of it
    // while connecting. The two assertions below make sure of this, as the order of sending
    // depends on it.
    host.sim->setRedundancyActive(false);
    PtConn c(host, &backup);
    ASSERT_TRUE(c.record()->bEnableRy.load());
    ASSERT_FALSE(c.record()->bHostSrvActive.load());
    // Connecting leaves requests of its own in both logs. They are cleared so that the counts and
    // the first entries below belong to the registration.
    host.sim->clearLog();
    backup.sim->clearLog();

    uint32 ids[3] = {5, 6, 70000};
    // Type 2 is refused, while 1 and 0 are accepted further down. The refusals must happen before
    // either side is contacted, or the two nodes could end up with different registrations.
    EXPECT_EQ(pt_reg_monitored_tag(c.h, 2, 3, ids), 119581);
    EXPECT_EQ(pt_reg_monitored_tag(c.h, 1, 0, ids), 119579);
    EXPECT_EQ(pt_reg_monitored_tag(c.h, 1, 3, nullptr), 119501);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(backup.calls().empty());

    ASSERT_EQ(pt_reg_monitored_tag(c.h, 1, 3, ids), 0);
    std::vector<Request> hs = host.calls(), bs = backup.calls();
    ASSERT_EQ(hs.size(), 1u);
    ASSERT_EQ(bs.size(), 1u);
    // The sequence numbers can be compared between the two nodes, so they show the order in which
    // the requests arrived.
    EXPECT_LT(hs[0].seq, bs[0].seq) << "the inactive side first";
    // After the header come the type in one byte, the count in two and the ids in four each. The
    // id 70000 is 0x11170 and does not fit into 16 bits, so a narrowed id would be noticed.
    const std::string expected = to_hex(hex_bytes("0A 00 00 00 19 00 01 03 00 05 00 00 00 06 00 00 00 70 11 01 00"));
    EXPECT_EQ(to_hex(reinterpret_cast<const char*>(hs[0].raw.data()), hs[0].raw.size()), expected);
    EXPECT_EQ(to_hex(reinterpret_cast<const char*>(bs[0].raw.data()), bs[0].raw.size()), expected);
    ASSERT_EQ(backup.points->registrations().size(), 1u);
    EXPECT_EQ(backup.points->registrations()[0].ids, std::vector<uint32_t>({5, 6, 70000}));

    // The active side's answer counts; the inactive side's is dropped.
    host.sim->injectResult(kDnCmdPtRegMonitored, 117444);
    // The inactive host answers with an error and the call still succeeds. A failed registration
    // on that side is therefore not visible in the return code.
    EXPECT_EQ(pt_reg_monitored_tag(c.h, 0, 1, ids), 0);
    backup.sim->injectResult(kDnCmdPtRegMonitored, 117445);
    EXPECT_EQ(pt_reg_monitored_tag(c.h, 0, 1, ids), 117445);
}

TEST(AdminPtQuery, SystemTagNames)
{
    struct Row {
        const char* name;
        int32 rc;
        bool sys;
    };
    // The rule is a case-sensitive comparison of the first five characters. Names that are no
    // valid tag names, being empty or starting with a blank, are an error and not simply "no
    // system tag".
    for (const Row& r : std::vector<Row>{{"qdsys", 0, true},
                                         {"qdsys.cpu", 0, true},
                                         {"qdsy", 0, false},
                                         {"QDSYS", 0, false},
                                         {"xqdsys", 0, false},
                                         {" qdsys", 119505, false},
                                         {"", 119505, false}}) {
        // Starts with the opposite of the expected answer, so a call that returns 0 without
        // writing the result fails the test.
        bool sys = !r.sys;
        // The rule depends on the name alone and works without a connection, hence the null
        // handle.
        EXPECT_EQ(pt_is_sys_tag_name(nullptr, r.name, &sys), r.rc) << r.name;
        if (r.rc == 0) {
            EXPECT_EQ(sys, r.sys) << r.name;
        }
    }
    bool sys = false;
    EXPECT_EQ(pt_is_sys_tag_name(nullptr, nullptr, &sys), 119501);
    // The missing output pointer gives 110003 here, unlike the 119501 of the missing name.
    EXPECT_EQ(pt_is_sys_tag_name(nullptr, "qdsys", nullptr), 110003);
}

TEST_F(PtTest, BasicInformationAndPropertiesAcrossClasses)
{
    const uint32 a = node.points->addTag("alpha", 3, 1);
    const uint32 b = node.points->addTag("beta", 6, 2);
    QDTagbasicInfo info[3];
    // Fills the records with garbage so that leftovers cannot pass for results. An id of 0 for the
    // unknown name can only come from the call itself.
    memset(info, 0x5A, sizeof info);
    strcpy(info[0].szTagName, "alpha");
    strcpy(info[1].szTagName, "nothere");
    strcpy(info[2].szTagName, "beta");
    int32 codes[3];
    // A class set of 0 does not restrict the search, so tags of class 1 and class 2 are both
    // found. The code 119709 stands for a mixed result, while the single failing name further down
    // returns that name's own code.
    EXPECT_EQ(tag_query_tags_baisc_info_by_name(h(), 0, 3, info, codes), 119709);
    std::vector<Request> sent = sim().requests(kDnCmdTagBasicInfo);
    ASSERT_EQ(sent.size(), 1u);
    // Header, eight bytes of class set and four of count, then for each name a two-byte length and
    // the text with its NUL: 18 + 8 + 10 + 7 = 43 bytes.
    EXPECT_EQ(sent[0].raw.size(), 6u + 8 + 4 + (2 + 6) + (2 + 8) + (2 + 5));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(info[0].nTagID, a);
    EXPECT_EQ(info[0].nTagType, 3);
    EXPECT_EQ(info[0].nTagClass, 1);
    EXPECT_EQ(codes[1], kDnErrTagNotFound);
    EXPECT_EQ(info[1].nTagID, 0u) << "cleared before sending";
    EXPECT_EQ(info[2].nTagID, b);
    EXPECT_EQ(info[2].nTagClass, 2);

    // Only class 2 (bit 2): alpha is not found.
    EXPECT_EQ(tag_query_tags_baisc_info_by_name(h(), 0x4, 1, info, codes), kDnErrTagNotFound);

    TagBaseProp props[2];
    memset(props, 0, sizeof props);
    props[0].nTagID = b;
    props[1].nTagID = 999;
    // The ids go in through the records, and the other properties are filled in beside them. Mixed
    // results have a code of their own here, 119710, different from that of the query by name.
    EXPECT_EQ(tag_query_tags_basic_prop(h(), 0, kNameType | 0x2000, 2, props, codes), 119710);
    EXPECT_EQ(codes[0], 0);
    EXPECT_STREQ(props[0].szTagName, "beta");
    EXPECT_EQ(props[0].nTagType, 6);
    EXPECT_EQ(props[0].nTagClass, 2);
    EXPECT_EQ(codes[1], kDnErrTagNotFound);
    // Two ids of four bytes each on top of 26 bytes that do not depend on the number of tags.
    EXPECT_EQ(sim().requests(kDnCmdTagBasicProp)[0].raw.size(), 4u * 2 + 26);

    EXPECT_EQ(tag_query_tags_basic_prop(h(), 0, kNameType, 0, props, codes), 119579);
    EXPECT_EQ(tag_query_tags_basic_prop(h(), 0, kNameType, 1, props, nullptr), 119501);
    // The array has three records, so the count of 65536 must be refused before any of them is
    // touched.
    EXPECT_EQ(tag_query_tags_baisc_info_by_name(h(), 0, 65536, info, codes), 119579);
    sim().shapeReplies(kDnCmdTagBasicProp, Shape::Short, 1, 6);
    EXPECT_EQ(tag_query_tags_basic_prop(h(), 0, kNameType, 1, props, codes), 119613);
}

TEST_F(PtTest, LogLines)
{
    // The capture has to exist before the first call, since the test judges the collected text at
    // the end.
    LogCapture log;
    uint32 id = 0;
    // The logged send length of 13 is made up of 6 header bytes, 2 for the name's length and 5 for
    // "nope" with its NUL.
    EXPECT_EQ(pt_query_tagid(h(), "nope", &id), kDnErrTagNotFound);
    EXPECT_EQ(pt_delete_tag(h(), 0), 119512);
    uint32 ids[3] = {5, 6, 7};
    EXPECT_EQ(pt_reg_monitored_tag(h(), 2, 3, ids), 119581);
    EXPECT_EQ(pt_reg_monitored_tag(h(), 1, 3, ids), 0);
    QueryTagPropItem c = cond(0, 0, "x");
    TagProp t;
    // The start of 9 lies above the next id of 8 in the prepared reply. This provokes 119602, an
    // error found on the client, and shows that such errors get an exit line too.
    uint32 start = 9;
    int32 n = 1;
    sim().setHandler(kDnCmdPtCondQuery, [](const Request&) {
        return replyHex("00 00 00 00 01 00 00 00  03 00 61 62 00  07 00 00 00  02  08 00 00 00");
    });
    EXPECT_EQ(pt_query_tags_cond_in(h(), &c, 1, &start, &n, &t, kNameType), 119602);
    sim().injectResult(kDnCmdPtChangeHis, 117777);
    QDChangeHis his;
    n = 1;
    EXPECT_EQ(pt_get_collector_change_his_in(h(), &start, &his, &n, 7, 0, 1), 117777);

    const std::string text = log.text();
    // These are searched as parts of the text, so whatever stands before or after them in a log
    // line does not matter.
    for (const char* line : {"[DEBUG] pt_query_tagid : nope", "pt_query_tagid ApiRySendRecv nLenSendBuf : 13",
                             "[ERROR] pt_query_tagid return error : 117001", "pt_delete_tag nTagID : 0",
                             "[DEBUG] pt_reg_monitored_tag tagnum=3, nTagIDs[0] = 5",
                             "pt_query_tags_cond_in: nQueryItemCount=1,TagCount=1",
                             "[ERROR] pt_query_tags_cond_in return error : 119602",
                             "[ERROR] pt_get_collector_change_his_in return error : 117777, nCollectID : 7"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // A call refused by its argument check logs its entry line, which is in the list above, but no
    // line with the returned code.
    EXPECT_EQ(text.find("pt_delete_tag return error"), std::string::npos) << "no exit line after a check";
    size_t first = text.find("pt_reg_monitored_tag");
    // Of the two registrations just the valid one may leave a line. Searching on from behind the
    // first hit proves that there is no second, and the list above has already proved that there
    // is a first.
    EXPECT_EQ(text.find("pt_reg_monitored_tag", first + 1), std::string::npos) << "the refused type logs nothing";
}

}  // namespace
