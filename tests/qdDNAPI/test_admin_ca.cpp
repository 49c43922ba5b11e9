// Calculated tags on a data node, against the simulated node's
// calculated-tag store: rules before traffic, request bytes, the host-only
// route, round trips, paging through the iterators, bad replies and
// iterators stepped on many threads.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pb_tag_fixture.h"
#include "qdAPICa.h"

using namespace pbtag;

namespace {

// Checks the calculated-tag calls of the data-node client from the pure mask, value and conversion
// rules up to whole requests. The first two tests call those rules directly; the others start a
// simulated node, connect to it and compare return codes, output buffers and the node's request
// log. List calls only create an iterator: requests go out as ut_get_item_step walks it, 119626
// marks its end, and the test that created it frees it. Handlers set on a node replace its stored
// answers for the rest of that test, so forced replies come after the checks that need the real
// store.
const int64 kAddMask = bits({0, 12, 16, 17, 18});

CalcTagProp calcTag(const char* name = "ca1")
{
    // Starts from zeroed memory, so source name, groups, id and dates are 0 until a test sets
    // them. The values pass all rules of v_calc_tag_prop, which lets a test break one field and
    // know which code must follow.
    CalcTagProp t;
    memset(&t, 0, sizeof t);
    strncpy(t.szTagName, name, sizeof t.szTagName - 1);
    t.nTagType = 4;
    t.nCalcMode = 0;
    t.nCalcPeriod = 10;
    strcpy(t.szCalcExpr, "'src'+1");
    return t;
}

}  // namespace

// Calls the rule functions without a node. Both tables also fix the order of the checks, because a
// caller with several mistakes gets the code of the first one only.
TEST(AdminCa, MaskAndValueRules)
{
    using namespace qd_api_calc;
    // Bits 0, 12, 16, 17 and 18 select name, type, mode, period and expression, as the value table
    // below pairs them. An add needs all five.
    const int64 all = kAddMask;
    struct MaskCase {
        int64 mask;
        int32 expected;
    };
    // Missing bits are reported in ascending order. A mask with only bit 16 lacks 0, 12, 17 and 18
    // and yields 119560 for bit 0; bits 0, 17 and 18 lack 12 and 16 and yield 119561 for bit 12.
    for (const MaskCase& c : std::vector<MaskCase>{{all, 0},
                                                    {all & ~bits({0}), 119560},
                                                    {all & ~bits({12}), 119561},
                                                    {all & ~bits({16}), 119660},
                                                    {all & ~bits({17}), 119661},
                                                    {all & ~bits({18}), 119662},
                                                    {bits({16}), 119560},
                                                    {bits({0, 17, 18}), 119561}})
        EXPECT_EQ(v_calc_add_tag_mask(c.mask), c.expected) << std::hex << c.mask;

    struct ValueCase {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(CalcTagProp&);
        int64 mask;
        int32 expected;
    };
    // Each row damages a valid record and picks the mask it is judged by. A field is checked only
    // if its bit is set, so type 9 with an empty expression passes under bit 16 alone. Period 0 is
    // refused in mode 0 but accepted in mode 1, so the period rule depends on the mode field too.
    const std::vector<ValueCase> values = {
        {"valid", [](CalcTagProp&) {}, -1, 0},
        {"empty name", [](CalcTagProp& t) { t.szTagName[0] = 0; }, bits({0}), 119505},
        {"name filling 128 bytes", [](CalcTagProp& t) { memset(t.szTagName, 'n', 128); }, bits({0}), 119505},
        {"name with a leading blank", [](CalcTagProp& t) { strcpy(t.szTagName, " a"); }, bits({0}), 119505},
        {"record access", [](CalcTagProp& t) { t.nRecAccess = 0x03; }, bits({8}), 119583},
        {"type INT32", [](CalcTagProp& t) { t.nTagType = 2; }, bits({12}), 0},
        {"type FLOAT32", [](CalcTagProp& t) { t.nTagType = 3; }, bits({12}), 119507},
        {"mode 2", [](CalcTagProp& t) { t.nCalcMode = 2; }, bits({16}), 119663},
        {"polled, period 0", [](CalcTagProp& t) { t.nCalcPeriod = 0; }, bits({17}), 119664},
        {"notified, period 0", [](CalcTagProp& t) { t.nCalcMode = 1; t.nCalcPeriod = 0; }, bits({17}), 0},
        {"empty expression", [](CalcTagProp& t) { t.szCalcExpr[0] = 0; }, bits({18}), 119665},
        {"bad values outside the mask", [](CalcTagProp& t) { t.nTagType = 9; t.szCalcExpr[0] = 0; }, bits({16}), 0},
        {"name before type", [](CalcTagProp& t) { t.szTagName[0] = 0; t.nTagType = 9; }, bits({0, 12}), 119505},
    };
    for (const ValueCase& c : values) {
        // A fresh record for each row keeps one row's damage out of the next.
        CalcTagProp t = calcTag();
        c.change(t);
        EXPECT_EQ(v_calc_tag_prop(t, c.mask), c.expected) << c.name;
    }
    // The mask is changed in place. Starting from -1, with every bit set, shows exactly which bits
    // are cleared: 0, 12 and 16.
    int64 m = -1;
    EXPECT_EQ(c_calc_modify_tag_mask(m), 0);
    EXPECT_EQ(m, ~bits({0, 12, 16}));
}

// Converts a record to the UTF-8 form twice with different masks, then back. Name, expression,
// source name and the two group ids depend on the mask, while the tag id and end date are copied
// regardless.
TEST(AdminCa, Conversions)
{
    using namespace qd_api_calc;
    CalcTagProp t = calcTag("nm");
    strcpy(t.szSourceTagName, "src");
    t.nRecNormalGroupID = 7;
    t.nRecOwnerGroupID = 9;
    t.nTagID = 5;
    // Set on the source so that the false found later proves the flag is not carried over. The
    // same is done for the way back.
    t.bDelete = true;
    t.nCalcEndDate = 44;
    CalcTagPropUTF8 u;
    // Filling with 0xEE makes a field the conversion skips show up as garbage; the empty texts and
    // zero groups below must therefore have been written.
    memset(&u, 0xEE, sizeof u);
    ASSERT_EQ(c_calc_tag_prop_2_utf8(t, u, bits({18})), 0);
    EXPECT_EQ(u.szTagName[0], 0) << "the name only with bit 0";
    EXPECT_STREQ(u.szCalcExpr, "'src'+1");
    EXPECT_EQ(u.szSourceTagName[0], 0);
    EXPECT_EQ(u.nRecNormalGroupID, 0u);
    EXPECT_EQ(u.nRecOwnerGroupID, 0u);
    EXPECT_EQ(u.nTagID, 5u) << "the other fields whatever the mask";
    EXPECT_EQ(u.nCalcEndDate, 44);
    EXPECT_FALSE(u.bDelete);
    // Reuses the same output with bit 18 now absent. The expression left by the first conversion
    // must vanish, which the empty szCalcExpr of the record converted back confirms.
    ASSERT_EQ(c_calc_tag_prop_2_utf8(t, u, bits({0, 1, 2, 23})), 0);
    EXPECT_STREQ(u.szTagName, "nm");
    EXPECT_STREQ(u.szSourceTagName, "src");
    EXPECT_EQ(u.nRecNormalGroupID, 7u);
    EXPECT_EQ(u.nRecOwnerGroupID, 9u);

    u.bDelete = true;
    CalcTagProp back;
    // A nonzero fill again, so that the empty expression and the false flag cannot be leftovers.
    memset(&back, 0x11, sizeof back);
    ASSERT_EQ(c_calc_tag_prop_2_sys(u, back), 0);
    EXPECT_STREQ(back.szTagName, "nm");
    EXPECT_STREQ(back.szSourceTagName, "src");
    EXPECT_EQ(back.szCalcExpr[0], 0);
    EXPECT_EQ(back.nRecOwnerGroupID, 9u);
    EXPECT_FALSE(back.bDelete);
}

// Runs a table of bad calls that must each fail inside the client, then shows which odd input is
// passed on to the node instead.
TEST(AdminCa, ArgumentFailuresSendNothing)
{
    Node node;
    // Declared after the node, so it is destroyed first and disconnects while the node still
    // exists.
    Conn c(node);
    const QDHANDLE h = c.h;
    uint32 id = 0;
    int32 n = 0;
    char name[128];
    CalcTagProp rec = calcTag();
    CalcTagProp longName = calcTag();
    // Fills the whole array and leaves no terminator, so the length check has to stop at the end
    // of the field.
    memset(longName.szTagName, 'n', sizeof longName.szTagName);
    std::vector<QueryTagPropItem> many(101, cond(0, 0, "a"));
    QueryTagPropItem item24 = cond(24, 0, "a"), rel7 = cond(0, 7, "a"), ok = cond(0, 0, "a");
    // A recognisable non-null value that is never used as an iterator. It only serves to show,
    // after the table, that no failed call wrote to it.
    QDHANDLE it = reinterpret_cast<QDHANDLE>(&n);
    // The lambdas capture by reference, so the locals above must outlive the table. The row with
    // id 0 and a null name buffer expects 119501 and not 119512: the pointer is checked before the
    // id.
    std::vector<Row> rows = {
        {"add, null handle", [&] { return ca_add_tag(nullptr, &rec, kAddMask); }, 119502},
        {"add, null record", [&] { return ca_add_tag(h, nullptr, kAddMask); }, 119501},
        {"add without type bit, all else valid", [&] { return ca_add_tag(h, &rec, kAddMask & ~bits({12})); }, 119561},
        {"add without expression bit", [&] { return ca_add_tag(h, &rec, kAddMask & ~bits({18})); }, 119662},
        {"id, empty name", [&] { return ca_query_tagid(h, "", &id); }, 119505},
        {"id, null name", [&] { return ca_query_tagid(h, nullptr, &id); }, 119501},
        {"id, name of 128 bytes", [&] { return ca_query_tagid(h, longName.szTagName, &id); }, 119505},
        {"id, null id", [&] { return ca_query_tagid(h, "a", nullptr); }, 119501},
        {"name, null buffer", [&] { return ca_query_tag_name(h, 0, nullptr); }, 119501},
        {"name, null handle", [&] { return ca_query_tag_name(nullptr, 1, name); }, 119502},
        {"delete id 0", [&] { return ca_delete_tag(h, 0); }, 119512},
        {"prop id 0", [&] { return ca_query_tag_prop(h, 0, &rec); }, 119512},
        {"prop null record", [&] { return ca_query_tag_prop(h, 1, nullptr); }, 119501},
        {"adjusted prop id 0", [&] { return ca_query_tag_prop_tagid_in_exp(h, 0, &rec); }, 119512},
        {"modify id 0", [&] { return ca_modify_tag_prop(h, 0, &rec, 1); }, 119512},
        {"modify null record", [&] { return ca_modify_tag_prop(h, 1, nullptr, 1); }, 119501},
        {"list, 0 conditions", [&] { return ca_query_tags_cond(h, &ok, 0, 1, &it); }, 119554},
        {"list, 101 conditions", [&] { return ca_query_tags_cond(h, many.data(), 101, 1, &it); }, 119554},
        {"list, item 24", [&] { return ca_query_tags_cond(h, &item24, 1, 1, &it); }, 119551},
        {"list, relation 7", [&] { return ca_query_tags_cond_adjust(h, &rel7, 1, 1, &it); }, 119552},
        {"list, null iterator", [&] { return ca_query_tags_cond(h, &ok, 1, 1, nullptr); }, 119501},
        {"page, wanted 0", [&] { return ca_query_specify_page_tags_cond(h, &ok, 1, 1, 0, 0, &it); }, 119554},
        {"page, item 24", [&] { return ca_query_specify_page_tags_cond(h, &item24, 1, 1, 0, 5, &it); }, 119551},
        {"count, 0 conditions", [&] { return ca_query_tag_num_cond(h, &ok, 0, &n); }, 119554},
        {"count, null count", [&] { return ca_query_tag_num_cond(h, &ok, 1, nullptr); }, 119501},
    };
    expectNothingSent(node, rows);
    EXPECT_EQ(it, reinterpret_cast<QDHANDLE>(&n)) << "failed checks leave the caller's handle alone";

    // Values are the node's to judge: a mask with bits 0, 12, 16, 17 and 18
    // reaches it whatever they hold.
    CalcTagProp odd = calcTag("odd");
    // Each of these values is refused by v_calc_tag_prop when its bit is set, yet ca_add_tag
    // returns 0, so the call checks the mask but not the values.
    odd.szCalcExpr[0] = 0;
    odd.nTagType = 9;
    odd.nCalcMode = 7;
    odd.nCalcPeriod = -1;
    node.sim->clearLog();
    EXPECT_EQ(ca_add_tag(h, &odd, kAddMask), 0);
    EXPECT_EQ(node.sim->requestCount(kDnCmdCaAddTag), 1u);
    // A modify sends the caller's mask unchanged, type and mode bits too.
    EXPECT_EQ(ca_modify_tag_prop(h, 1, &odd, bits({12, 16})), 0);
    // Parses the logged body to see what was really sent. The log was cleared before the add, so
    // entry 0 of the modify command is the call just made.
    qdproto::CalcTagProp sent;
    ASSERT_TRUE(sent.ParseFromArray(node.sim->requests(kDnCmdCaModifyTagProp)[0].body.data(),
                                    int(node.sim->requests(kDnCmdCaModifyTagProp)[0].body.size())));
    EXPECT_EQ(sent.prop_mask(), bits({12, 16}));
    EXPECT_EQ(sent.tag_type(), 9);
}

// Compares complete requests byte for byte, then replaces the lookup handler to see how the node's
// result codes reach the caller.
TEST(AdminCa, GoldenRequestsAndCodes)
{
    Node node;
    node.fillCalc(1, "x", 7);
    Conn c(node);
    const QDHANDLE h = c.h;
    uint32 id = 99;
    CalcTagProp ab = calcTag("ab");
    // Differs from the id 7 passed to the modify call, so a request built from the record's own id
    // would not match the expected bytes.
    ab.nTagID = 9;
    // Only the bytes sent are compared; expectGolden ignores what the calls return. That is why
    // the rows after the delete may still name tag 7.
    expectGolden(node, {
        {"delete", [&] { return ca_delete_tag(h, 7); }, kDnCmdCaDeleteTag, "0A 00 00 00 9E 00 90 01 07"},
        {"id", [&] { return ca_query_tagid(h, "ab", &id); }, kDnCmdCaQueryTagId, "0A 00 00 00 9D 00 0A 02 61 62"},
        {"modify with bit 0: the argument's id", [&] { return ca_modify_tag_prop(h, 7, &ab, 1); },
         kDnCmdCaModifyTagProp, "0A 00 00 00 A0 00 0A 02 61 62 90 01 07 F0 01 01"},
        {"name", [&] { char s[128]; return ca_query_tag_name(h, 7, s); }, kDnCmdCaQueryTagName,
         "0A 00 00 00 A4 00 90 01 07"},
        {"adjusted prop", [&] { return ca_query_tag_prop_tagid_in_exp(h, 7, &ab); }, kDnCmdCaQueryTagPropAdjust,
         "0A 00 00 00 A5 00 90 01 07"},
        {"count", [&] { int32 n; QueryTagPropItem q = cond(0, 0, "a"); return ca_query_tag_num_cond(h, &q, 1, &n); },
         kDnCmdCaQueryTagsCount, "0A 00 00 00 CA 00 08 00 10 00 18 00 22 07 08 00 10 00 1A 01 61"},
    });
    // The delete row removed tag 7, so it is stored again before the rename is checked against the
    // store.
    node.fillCalc(1, "x", 7);
    ASSERT_EQ(ca_modify_tag_prop(h, 7, &ab, 1), 0);
    qdproto::CalcTagProp stored;
    ASSERT_TRUE(node.calc->tag(7, &stored));
    EXPECT_EQ(stored.tag_name(), "ab") << "tag 7 renamed, tag 9 untouched";

    // The node's "no such name" becomes 116617; other codes pass unchanged.
    node.sim->setHandler(kDnCmdCaQueryTagId, [](const Request&) { return replyOf("F8 01 A5 E1 06"); });
    EXPECT_EQ(ca_query_tagid(h, "ab", &id), 116617);
    // A failed lookup leaves 0 in the id, a value that the delete, modify and property calls
    // refuse with 119512.
    EXPECT_EQ(id, 0u);
    node.sim->setHandler(kDnCmdCaQueryTagId, [](const Request&) { return replyOf("F8 01 E9 99 07"); });
    EXPECT_EQ(ca_query_tagid(h, "ab", &id), 117993);
    node.sim->setHandler(kDnCmdCaQueryTagId, [](const Request&) { return replyOf("90 01 05"); });
    EXPECT_EQ(ca_query_tagid(h, "ab", &id), 0);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(ca_delete_tag(h, 8), kDnErrPbTagNotFound) << "the node's own code";
}

// Follows a pattern from the caller's form to the one sent: * becomes %, ? becomes _, and a
// literal % is escaped with a backslash, so a*b?% travels as a%b_\%.
TEST(AdminCa, LikeValueOnTheWire)
{
    Node node;
    Conn c(node);
    QueryTagPropItem like = cond(0, 6, "a*b?%");
    QDHANDLE it = nullptr;
    ASSERT_EQ(ca_query_tags_cond(c.h, &like, 1, bits({0}), &it), 0);
    CalcTagProp one;
    // The first step sends the request. The node holds no tags, so the walk ends at once, but the
    // request is in the log for the checks below.
    EXPECT_EQ(ut_get_item_step(it, &one), 119626);
    ut_free_iterator(it);
    std::vector<Request> sent = node.sim->requests(kDnCmdCaQueryTagsCond);
    ASSERT_EQ(sent.size(), 1u);
    qdproto::QueryCalcTagCond q;
    ASSERT_TRUE(q.ParseFromArray(sent[0].body.data(), int(sent[0].body.size())));
    ASSERT_EQ(q.query_tag_prop_item_size(), 1);
    EXPECT_EQ(q.query_tag_prop_item(0).value(), "a%b_\\%");
    EXPECT_EQ(q.query_tag_prop_item(0).relation(), 6);
    // The list call takes no count from the caller; the iterator asks for pages of 1000, starting
    // at id 0.
    EXPECT_EQ(q.tag_count_wanted(), 1000);
    EXPECT_EQ(q.start_tag_id(), 0u);
    EXPECT_EQ(q.response_prop_mask(), 1);
    // The longest value, every byte escaped, still fits its 64 bytes.
    QueryTagPropItem full = cond(0, 6, "");
    // 31 percent signs double to 62 characters, which with a terminator take 63 bytes. The zeroed
    // record supplies the end of the unescaped text.
    memset(full.szValue, '%', 31);
    int32 n = 0;
    ASSERT_EQ(ca_query_tag_num_cond(c.h, &full, 1, &n), 0);
    sent = node.sim->requests(kDnCmdCaQueryTagsCount);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(q.ParseFromArray(sent[0].body.data(), int(sent[0].body.size())));
    std::string escaped;
    for (int i = 0; i < 31; ++i)
        escaped += "\\%";
    EXPECT_EQ(q.query_tag_prop_item(0).value(), escaped);
}

// Takes one tag through add, lookup, reading, change, listing and delete, each step using what the
// node stored in the step before.
TEST(AdminCa, RoundTripAsANewUser)
{
    Node node;
    // Gives the node an id for the name src. Without it the adjusted queries could not turn 'src'
    // into '#42'.
    node.calc->addSource("src", 42);
    Conn c(node);
    const QDHANDLE h = c.h;

    CalcTagProp t = calcTag("flow_sum");
    strcpy(t.szCalcExpr, "'src'*2");
    strcpy(t.szSourceTagName, "src");
    // Bit 23 is added for the source name, which an add does not require.
    ASSERT_EQ(ca_add_tag(h, &t, kAddMask | bits({23})), 0);
    uint32 id = 0;
    ASSERT_EQ(ca_query_tagid(h, "flow_sum", &id), 0);
    ASSERT_NE(id, 0u);
    char name[128];
    // Without a terminator written by the call, the comparison below would run on into the z
    // bytes.
    memset(name, 'z', sizeof name);
    ASSERT_EQ(ca_query_tag_name(h, id, name), 0);
    EXPECT_STREQ(name, "flow_sum");

    CalcTagProp got;
    // Makes the deleted flag nonzero beforehand, so the false below comes from the call.
    memset(&got, 0x01, sizeof got);
    ASSERT_EQ(ca_query_tag_prop(h, id, &got), 0);
    EXPECT_STREQ(got.szTagName, "flow_sum");
    EXPECT_EQ(got.nTagID, id);
    EXPECT_STREQ(got.szCalcExpr, "'src'*2");
    EXPECT_STREQ(got.szSourceTagName, "src");
    EXPECT_EQ(got.nCalcPeriod, 10);
    EXPECT_EQ(got.nTagType, 4);
    EXPECT_FALSE(got.bDelete);
    ASSERT_EQ(ca_query_tag_prop_tagid_in_exp(h, id, &got), 0);
    EXPECT_STREQ(got.szCalcExpr, "'#42'*2") << "the adjusted form";

    // Carries a different name on purpose. The modify mask holds only bit 17, so the period
    // changes to 60 and the tag stays flow_sum.
    CalcTagProp change = calcTag("ignored");
    change.nCalcPeriod = 60;
    ASSERT_EQ(ca_modify_tag_prop(h, id, &change, bits({17})), 0);
    ASSERT_EQ(ca_query_tag_prop(h, id, &got), 0);
    EXPECT_EQ(got.nCalcPeriod, 60);
    EXPECT_STREQ(got.szTagName, "flow_sum");

    QueryTagPropItem like = cond(0, 6, "flow*");
    int32 n = 0;
    ASSERT_EQ(ca_query_tag_num_cond(h, &like, 1, &n), 0);
    EXPECT_EQ(n, 1);
    for (bool adjusted : {false, true}) {
        QDHANDLE it = nullptr;
        // The mask covers the source name, period and expression compared below. Both functions
        // share one signature, so the loop can choose between them.
        ASSERT_EQ((adjusted ? ca_query_tags_cond_adjust : ca_query_tags_cond)(h, &like, 1, bits({0, 17, 18, 23}), &it),
                  0);
        int32 end = 0;
        std::vector<CalcTagProp> list = drain<CalcTagProp>(it, &end);
        ut_free_iterator(it);
        EXPECT_EQ(end, 119626);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].szSourceTagName, "src");
        EXPECT_EQ(list[0].nCalcPeriod, 60);
        EXPECT_STREQ(list[0].szCalcExpr, adjusted ? "'#42'*2" : "'src'*2");
        EXPECT_FALSE(list[0].bDelete);
    }
    ASSERT_EQ(ca_delete_tag(h, id), 0);
    // No match is a successful count of 0, not an error.
    EXPECT_EQ(ca_query_tag_num_cond(h, &like, 1, &n), 0);
    EXPECT_EQ(n, 0);
}

// Walks more tags than fit in one request and checks both the items delivered and the requests
// behind them, first for the two list forms and then for the form with a start and a wanted count.
TEST(AdminCa, Paging)
{
    Node node;
    // Gives ids 1 to 2500 with the period equal to the id. The ten tags added next, from id 5000,
    // do not match p* and must stay out of the results.
    node.fillCalc(2500, "p");
    node.fillCalc(10, "other", 5000);
    Conn c(node);
    QueryTagPropItem items[1] = {cond(0, 6, "p*")};
    int32 end = 0;

    for (int32_t cmd : {kDnCmdCaQueryTagsCond, kDnCmdCaQueryTagsCondAdjust}) {
        node.sim->clearLog();
        QDHANDLE it = nullptr;
        auto list = cmd == kDnCmdCaQueryTagsCond ? ca_query_tags_cond : ca_query_tags_cond_adjust;
        ASSERT_EQ(list(c.h, items, 1, bits({0, 17}), &it), 0);
        EXPECT_TRUE(node.calls().empty()) << "creating sends nothing";
        std::vector<CalcTagProp> got = drain<CalcTagProp>(it, &end);
        ut_free_iterator(it);
        EXPECT_EQ(end, 119626);
        ASSERT_EQ(got.size(), 2500u);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i].nTagID, uint32(i + 1)) << i;
        EXPECT_EQ(got[2499].nCalcPeriod, 2500);
        std::vector<Request> pages = node.sim->requests(cmd);
        // 2500 tags arrive as 1000, 1000 and 500. The short third page ends the walk, so no fourth
        // request is sent.
        ASSERT_EQ(pages.size(), 3u);
        qdproto::QueryCalcTagCond q;
        ASSERT_TRUE(q.ParseFromArray(pages[2].body.data(), int(pages[2].body.size())));
        // The list forms continue at the last id received plus one: after tag 2000 the next page
        // starts at 2001.
        EXPECT_EQ(q.start_tag_id(), 2001u);
        EXPECT_EQ(node.calls().size(), 3u);
    }

    struct Case {
        uint32 start;
        int32 wanted;
        // The count asked for in each successive request, adding up to the wanted total.
        std::vector<int32> asked;
        size_t delivered;
    };
    // Wanted counts above 1000 are split, so 1500 becomes 1000 and 500. With 2000 wanted the walk
    // stops after two requests although tags remain. From 2490 only ten tags are left, so one
    // request for 100 yields 10 and the walk ends.
    for (const Case& k : std::vector<Case>{{10, 5, {5}, 5}, {0, 1500, {1000, 500}, 1500},
                                           {0, 2000, {1000, 1000}, 2000}, {2490, 100, {100}, 10}}) {
        SCOPED_TRACE(std::to_string(k.start) + " " + std::to_string(k.wanted));
        node.sim->clearLog();
        QDHANDLE it = nullptr;
        ASSERT_EQ(ca_query_specify_page_tags_cond(c.h, items, 1, bits({0}), k.start, k.wanted, &it), 0);
        std::vector<CalcTagProp> got = drain<CalcTagProp>(it, &end);
        ut_free_iterator(it);
        EXPECT_EQ(end, 119626);
        ASSERT_EQ(got.size(), k.delivered);
        // The first tag delivered lies just past the start: start 10 gives tag 11.
        EXPECT_EQ(got[0].nTagID, k.start + 1);
        std::vector<Request> pages = node.sim->requests(kDnCmdCaQueryPageTags);
        ASSERT_EQ(pages.size(), k.asked.size());
        uint32 start = k.start;
        for (size_t i = 0; i < pages.size(); ++i) {
            qdproto::QueryCalcTagCond q;
            ASSERT_TRUE(q.ParseFromArray(pages[i].body.data(), int(pages[i].body.size())));
            EXPECT_EQ(q.start_tag_id(), start) << i;
            EXPECT_EQ(q.tag_count_wanted(), k.asked[i]) << i;
            // Here the start advances by the count asked for, so 1500 from 0 sends starts 0 and
            // 1000, where the list forms would go on from 1001.
            start += uint32(k.asked[i]);
        }
    }

    // A reply with more records than wanted hands out nothing.
    node.sim->setHandler(kDnCmdCaQueryPageTags, [](const Request&) {
        qdproto::QueryCalcTagCond out;
        out.set_ret(0);
        // Six records against the five wanted below. The whole reply is refused rather than cut to
        // five.
        for (int i = 0; i < 6; ++i)
            out.add_calc_tag_prop()->set_tag_name("r");
        return DnCalc::write(out);
    });
    QDHANDLE it = nullptr;
    ASSERT_EQ(ca_query_specify_page_tags_cond(c.h, items, 1, bits({0}), 0, 5, &it), 0);
    CalcTagProp one;
    // A fill byte that is not the first letter of the names in the reply, so a partly written item
    // would show.
    memset(&one, 0x5A, sizeof one);
    EXPECT_EQ(ut_get_item_step(it, &one), 116202);
    EXPECT_EQ(one.szTagName[0], 0x5A) << "nothing handed out";
    ut_free_iterator(it);
}

// Feeds the client replies that cannot be parsed or do not fit its buffers, and checks that the
// caller's data survives the ones that do not fit.
TEST(AdminCa, BadReplies)
{
    Node node;
    node.fillCalc(3, "p");
    Conn c(node);
    const QDHANDLE h = c.h;
    uint32 id = 0;
    int32 n = 0;
    CalcTagProp rec = calcTag();
    QueryTagPropItem any = cond(0, 6, "*");
    // One command for each kind of reply handling gets three bytes that do not parse as a message,
    // and each call must report 116204.
    for (int32_t cmd : {kDnCmdCaAddTag, kDnCmdCaQueryTagId, kDnCmdCaQueryTagProp, kDnCmdCaQueryTagsCount,
                        kDnCmdCaQueryTagsCond})
        node.sim->setHandler(cmd, [](const Request&) { return replyOf("FF FF FF"); });
    EXPECT_EQ(ca_add_tag(h, &rec, kAddMask), 116204);
    EXPECT_EQ(ca_query_tagid(h, "p1", &id), 116204);
    EXPECT_EQ(ca_query_tag_prop(h, 1, &rec), 116204);
    EXPECT_EQ(ca_query_tag_num_cond(h, &any, 1, &n), 116204);
    QDHANDLE it = nullptr;
    // Creation still succeeds because nothing has been sent yet; the bad reply surfaces at the
    // first step.
    ASSERT_EQ(ca_query_tags_cond(h, &any, 1, 1, &it), 0);
    EXPECT_EQ(ut_get_item_step(it, &rec), 116204);
    ut_free_iterator(it);

    // Texts too long for the record leave the caller's record untouched.
    node.sim->setHandler(kDnCmdCaQueryTagProp, [](const Request&) {
        qdproto::CalcTagProp m;
        m.set_ret(0);
        m.set_tag_name("long");
        m.set_calc_expr(std::string(512, 'e'));
        return DnCalc::write(m);
    });
    // The whole record is compared with this copy afterwards. The name in the reply would fit, but
    // it must not be written when the expression does not.
    CalcTagProp before = calcTag("mine"), got = before;
    EXPECT_EQ(ca_query_tag_prop(h, 1, &got), 116202);
    EXPECT_EQ(memcmp(&got, &before, sizeof got), 0);
    node.sim->setHandler(kDnCmdCaQueryTagName, [](const Request&) {
        qdproto::CalcTagProp m;
        m.set_ret(0);
        // 256 characters cannot fit the 128-byte buffer; the call must refuse the name instead of
        // cutting it.
        m.set_tag_name(std::string(256, 'n'));
        return DnCalc::write(m);
    });
    char name[128] = "mine";
    EXPECT_EQ(ca_query_tag_name(h, 1, name), 116202);
    EXPECT_STREQ(name, "mine");
    node.sim->setHandler(kDnCmdCaQueryTagName, [](const Request&) { return replyOf("F8 01 00"); });
    // Success with an unchanged buffer: the return code alone does not tell the caller that a name
    // was written.
    EXPECT_EQ(ca_query_tag_name(h, 1, name), 0) << "no name in the reply";
    EXPECT_STREQ(name, "mine");
}

// Makes the host report itself inactive while a backup with the same tags stands ready, then runs
// each kind of call and expects all of them at the host.
TEST(AdminCa, HostOnlyWithTheBackupActive)
{
    Node host, backup("127.0.0.2");
    host.fillCalc(3, "p");
    backup.fillCalc(3, "p");
    // Set before connecting, so the connection already records the host as inactive.
    host.sim->setRedundancyActive(false);
    Conn c(host, &backup);
    ServerRef r;
    ASSERT_EQ(get_global_var()->acquire_server(c.h, r), 0);
    // Stops the test if the connection still regards the host as active, since the routing checks
    // below would then prove nothing.
    ASSERT_FALSE(r->bHostSrvActive.load());
    host.sim->clearLog();
    backup.sim->clearLog();

    const QDHANDLE h = c.h;
    CalcTagProp rec = calcTag("new");
    uint32 id = 0;
    int32 n = 0;
    char name[128];
    QueryTagPropItem any = cond(0, 6, "*");
    EXPECT_EQ(ca_add_tag(h, &rec, kAddMask), 0);
    EXPECT_EQ(ca_query_tagid(h, "p1", &id), 0);
    EXPECT_EQ(ca_query_tag_name(h, 1, name), 0);
    EXPECT_EQ(ca_query_tag_prop(h, 1, &rec), 0);
    EXPECT_EQ(ca_query_tag_prop_tagid_in_exp(h, 1, &rec), 0);
    EXPECT_EQ(ca_modify_tag_prop(h, 1, &rec, bits({17})), 0);
    EXPECT_EQ(ca_query_tag_num_cond(h, &any, 1, &n), 0);
    // The three tags from the start plus the one just added, which also shows that the count came
    // from the node that took the add.
    EXPECT_EQ(n, 4);
    // Form 0 is the plain list, 1 the adjusted list and 2 the page query. Four tags fit in one
    // request, so each form adds one call to the log.
    for (int form = 0; form < 3; ++form) {
        QDHANDLE it = nullptr;
        if (form == 2)
            ASSERT_EQ(ca_query_specify_page_tags_cond(h, &any, 1, 1, 0, 10, &it), 0);
        else
            ASSERT_EQ((form ? ca_query_tags_cond_adjust : ca_query_tags_cond)(h, &any, 1, 1, &it), 0);
        int32 end = 0;
        EXPECT_EQ(drain<CalcTagProp>(it, &end).size(), 4u);
        ut_free_iterator(it);
    }
    EXPECT_EQ(ca_delete_tag(h, 2), 0);
    // Seven single calls, three iterators with one request each, and the delete make 11.
    EXPECT_EQ(host.calls().size(), 11u);
    EXPECT_TRUE(backup.calls().empty());
}

// Eight threads share one connection, each with its own iterator. 1500 tags need two pages, so
// requests from different threads can interleave, and a reply given to the wrong iterator would
// disturb its id sequence.
TEST(AdminCa, IteratorsOnManyThreads)
{
    Node node;
    node.fillCalc(1500, "p");
    Conn c(node);
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed.
    std::vector<size_t> counts(kThreads, 0);
    std::vector<int32> ends(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, i] {
            QueryTagPropItem items[1] = {cond(0, 6, "p*")};
            QDHANDLE it = nullptr;
            if (ca_query_tags_cond(c.h, items, 1, bits({0}), &it) != 0)
                return;
            uint32 expected = 1;
            CalcTagProp one;
            int32 rc = 0;
            // Also stops at the first id out of sequence. The count then stays below 1500, and the
            // final check names the thread.
            while ((rc = ut_get_item_step(it, &one)) == 0 && one.nTagID == expected) {
                ++expected;
                ++counts[size_t(i)];
            }
            ends[size_t(i)] = rc;
            ut_free_iterator(it);
        });
    }
    // Results are read only after all threads have ended. A thread that could not create its
    // iterator left its count at 0 and fails below.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(counts[size_t(i)], 1500u) << i;
        EXPECT_EQ(ends[size_t(i)], 119626) << i;
    }
}
