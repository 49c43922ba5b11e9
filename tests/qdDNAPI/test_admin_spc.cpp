// SPC tags on a data node, against the simulated node's SPC-tag store:
// rules before traffic, request bytes, round trips, the name batch, paging
// and bad replies.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pb_tag_fixture.h"
#include "qdAPISpc.h"

using namespace pbtag;

namespace {

// Bits an add cannot do without: the rows below drop 0, 16, 18 and 23 in turn and expect 119560,
// 119687, 119688 and 119689. A field outside the mask goes unchecked, so a row that breaks some
// other field also adds that field's bit, such as 19 for the trigger.
const int64 kAddMask = bits({0, 16, 18, 23});

// Builds a record that passes the add rules under kAddMask, so that a row which breaks one value
// tests that rule alone. The limits run 10, 5, 0 from upper to lower, and rule 1 is the one rule
// switched on, with M 3.
SPCAlarmTagProp spcTag(const char* name = "spc1")
{
    SPCAlarmTagProp t;
    // Zeroing switches rules 2 to 8 off with their M and N at 0, which is why a row that only sets
    // bRule3 already expects 119696. It also supplies the name's terminator, because strncpy is
    // told to leave the last byte alone.
    memset(&t, 0, sizeof t);
    strncpy(t.szTagName, name, sizeof t.szTagName - 1);
    t.nTagType = 5;
    t.nSourceTagID = 77;
    t.nCtrlChartType = 13;
    t.nSampleSize = 5;
    t.dUCLDefaultValue = 10;
    t.dCLDefaultVaule = 5;
    t.dLCLDefaultValue = 0;
    t.bRule1 = true;
    t.nRule1M = 3;
    return t;
}

}  // namespace

TEST(AdminSpc, RulesBeforeTraffic)
{
    Node node;
    Conn c(node);
    const QDHANDLE h = c.h;
    using Change = void (*)(SPCAlarmTagProp&);
    // Returns a closure that builds a fresh record, breaks it and adds it, so rows cannot affect
    // one another. The inner lambda copies change and mask because both are parameters that are
    // gone by the time the row runs.
    auto add = [&](Change change, int64 mask) {
        return [=] {
            SPCAlarmTagProp t = spcTag();
            change(t);
            return spc_add_tag(h, &t, mask);
        };
    };
    auto modify = [&](Change change, int64 mask) {
        return [=] {
            SPCAlarmTagProp t = spcTag();
            change(t);
            return spc_modify_tag_prop(h, 7, &t, mask);
        };
    };
    const Change same = [](SPCAlarmTagProp&) {};
    const int64 m = kAddMask;
    uint32 id = 0;
    int32 n = 0;
    // Room for a single entry, although one row passes a count of 65536: that call has to be
    // refused with 119579 before it reads or writes the arrays.
    uint32 ids[1] = {1};
    char names[1][128];
    int32 codes[1];
    QueryTagPropItem ok = cond(0, 0, "a"), item24 = cond(24, 0, "a");
    std::vector<QueryTagPropItem> many(101, ok);
    QDHANDLE it = nullptr;
    // Each row is a label, a call and the code it must return. Some rows also pin the order of
    // checks: the missing limit bit wins over an empty name and a wrong chart, so mask bits are
    // tested before values, and with rules 8 and 2 both at M 0 the code is 119695, that of rule 2.
    // The limit rows compare neighbours: UCL 9 under CL 10 and LCL 6 over CL 5 both give 119704.
    std::vector<Row> rows = {
        {"null handle", [&] { SPCAlarmTagProp t = spcTag(); return spc_add_tag(nullptr, &t, m); }, 119502},
        {"null record", [&] { return spc_add_tag(h, nullptr, m); }, 119501},
        {"no name bit", add(same, m & ~bits({0})), 119560},
        {"no source bit", add(same, m & ~bits({16})), 119687},
        {"no chart bit", add(same, m & ~bits({18})), 119688},
        {"no limit bit, before any value",
         add([](SPCAlarmTagProp& t) { t.szTagName[0] = 0; t.nCtrlChartType = 1; }, m & ~bits({23})), 119689},
        {"type INT32", add([](SPCAlarmTagProp& t) { t.nTagType = 2; }, m | bits({12})), 119507},
        {"empty name", add([](SPCAlarmTagProp& t) { t.szTagName[0] = 0; }, m), 119505},
        {"name filling 128 bytes", add([](SPCAlarmTagProp& t) { memset(t.szTagName, 'n', 128); }, m), 119505},
        {"record access", add([](SPCAlarmTagProp& t) { t.nRecAccess = 0x03; }, m | bits({8})), 119583},
        {"chart 12", add([](SPCAlarmTagProp& t) { t.nCtrlChartType = 12; }, m), 119690},
        {"chart 16", add([](SPCAlarmTagProp& t) { t.nCtrlChartType = 16; }, m), 119690},
        {"trigger 1", add([](SPCAlarmTagProp& t) { t.nTriggleMode = 1; }, m | bits({19})), 119691},
        {"UCL 9 below CL 10", add([](SPCAlarmTagProp& t) { t.dUCLDefaultValue = 9; t.dCLDefaultVaule = 10; }, m),
         119704},
        {"LCL above CL", add([](SPCAlarmTagProp& t) { t.dLCLDefaultValue = 6; }, m), 119704},
        {"rule 1, M 0", add([](SPCAlarmTagProp& t) { t.nRule1M = 0; }, m), 119694},
        {"rule 2, M 100", add([](SPCAlarmTagProp& t) { t.bRule2 = true; t.nRule2M = 100; }, m), 119695},
        {"rule 3, M 0", add([](SPCAlarmTagProp& t) { t.bRule3 = true; }, m), 119696},
        {"rule 4, M 100", add([](SPCAlarmTagProp& t) { t.bRule4 = true; t.nRule4M = 100; }, m), 119697},
        {"rule 5, M 0", add([](SPCAlarmTagProp& t) { t.bRule5 = true; t.nRule5N = 1; }, m), 119698},
        {"rule 5, M 10 N 11",
         add([](SPCAlarmTagProp& t) { t.bRule5 = true; t.nRule5M = 10; t.nRule5N = 11; }, m), 119699},
        {"rule 5, N 0", add([](SPCAlarmTagProp& t) { t.bRule5 = true; t.nRule5M = 10; }, m), 119699},
        {"rule 6, M 100",
         add([](SPCAlarmTagProp& t) { t.bRule6 = true; t.nRule6M = 100; t.nRule6N = 1; }, m), 119700},
        {"rule 6, N above M",
         add([](SPCAlarmTagProp& t) { t.bRule6 = true; t.nRule6M = 2; t.nRule6N = 3; }, m), 119701},
        {"rule 7, M 0", add([](SPCAlarmTagProp& t) { t.bRule7 = true; }, m), 119702},
        {"rule 8, M 100", add([](SPCAlarmTagProp& t) { t.bRule8 = true; t.nRule8M = 100; }, m), 119703},
        {"the first failing rule", add([](SPCAlarmTagProp& t) { t.bRule8 = true; t.bRule2 = true; }, m), 119695},
        {"modify id 0", [&] { SPCAlarmTagProp t = spcTag(); return spc_modify_tag_prop(h, 0, &t, 0); }, 119512},
        {"modify null record", [&] { return spc_modify_tag_prop(h, 7, nullptr, 0); }, 119501},
        {"modify rule 5", modify([](SPCAlarmTagProp& t) { t.bRule5 = true; }, bits({23})), 119698},
        {"modify record access", modify([](SPCAlarmTagProp& t) { t.nRecAccess = 3; }, bits({8})), 119583},
        {"id, empty name", [&] { return spc_query_tagid(h, "", &id); }, 119505},
        {"id, null id", [&] { return spc_query_tagid(h, "a", nullptr); }, 119501},
        {"delete id 0", [&] { return spc_delete_tag(h, 0); }, 119512},
        {"prop id 0", [&] { SPCAlarmTagProp t; return spc_query_tag_prop(h, 0, &t); }, 119512},
        {"prop null", [&] { return spc_query_tag_prop(h, 1, nullptr); }, 119501},
        {"names, n 0", [&] { return spc_query_tag_names(h, 0, ids, names, codes); }, 119579},
        {"names, n 65536", [&] { return spc_query_tag_names(h, 65536, ids, names, codes); }, 119579},
        {"names, null ids", [&] { return spc_query_tag_names(h, 1, nullptr, names, codes); }, 119501},
        {"names, null names", [&] { return spc_query_tag_names(h, 1, ids, nullptr, codes); }, 119501},
        {"names, null codes", [&] { return spc_query_tag_names(h, 1, ids, names, nullptr); }, 119501},
        {"list, 101 conditions", [&] { return spc_query_tags_cond(h, many.data(), 101, 1, &it); }, 119554},
        {"list, item 24", [&] { return spc_query_tags_cond(h, &item24, 1, 1, &it); }, 119551},
        {"list, null iterator", [&] { return spc_query_tags_cond(h, &ok, 1, 1, nullptr); }, 119501},
        {"page, wanted 0", [&] { return spc_query_specify_page_tags_cond(h, &ok, 1, 1, 0, 0, &it); }, 119554},
        {"count, 0 conditions", [&] { return spc_query_tag_num_cond(h, &ok, 0, &n); }, 119554},
        {"count, null count", [&] { return spc_query_tag_num_cond(h, &ok, 1, nullptr); }, 119501},
    };
    // The closures capture locals such as ok, ids and it by reference, so they have to run while
    // this scope is alive.
    expectNothingSent(node, rows);

    // Counterparts of the refused rows, at the last values that still pass: N 10 with M 10 is
    // accepted where N 11 is not, and equal limits are in order. The NaN row passes because each
    // comparison with NaN is false; its LCL of 99 is above the UCL of 10, so those two are not
    // compared directly.
    const std::vector<std::pair<const char*, Change>> passes = {
        {"rule 5, M 10 N 10", [](SPCAlarmTagProp& t) { t.bRule5 = true; t.nRule5M = 10; t.nRule5N = 10; }},
        {"rule 3 disabled, M 0", [](SPCAlarmTagProp& t) { t.nRule3M = 0; }},
        {"limits 10, 10, 10",
         [](SPCAlarmTagProp& t) { t.dUCLDefaultValue = t.dCLDefaultVaule = t.dLCLDefaultValue = 10; }},
        {"a NaN limit", [](SPCAlarmTagProp& t) { t.dCLDefaultVaule = std::nan(""); t.dLCLDefaultValue = 99; }},
        {"rules 1-8 at their bounds",
         [](SPCAlarmTagProp& t) {
             t.bRule1 = t.bRule2 = t.bRule3 = t.bRule4 = t.bRule5 = t.bRule6 = t.bRule7 = t.bRule8 = true;
             // Rules 1 to 4 take the upper bound of M and rules 5 to 8 the lower one, so 99 and 1
             // pass where the rows above refuse 100 and 0. In rules 5 and 6, N is 1 as well, which
             // also meets the demand that N not exceed M.
             t.nRule1M = t.nRule2M = t.nRule3M = t.nRule4M = 99;
             t.nRule5M = t.nRule6M = t.nRule7M = t.nRule8M = 1;
             t.nRule5N = t.nRule6N = 1;
         }},
        {"a bad trigger outside the mask", [](SPCAlarmTagProp& t) { t.nTriggleMode = 4; }},
    };
    int k = 0;
    for (const auto& p : passes) {
        // Each add gets its own name, ok0 to ok5, so that the size of the store can be compared
        // with the number of passes.
        SPCAlarmTagProp t = spcTag(("ok" + std::to_string(k++)).c_str());
        p.second(t);
        EXPECT_EQ(spc_add_tag(h, &t, m), 0) << p.first;
    }
    EXPECT_EQ(node.spc->size(), passes.size());

    // Starting from all 64 bits shows exactly what a modify may not carry: bits 0, 12, 16, 18 and
    // 19 are cleared in place, and the call still returns 0 instead of refusing them.
    int64 mask = -1;
    EXPECT_EQ(qd_api_spc::verify_spc_modify_prop_mask(&mask), 0);
    EXPECT_EQ(mask, ~bits({0, 12, 16, 18, 19}));
}

TEST(AdminSpc, GoldenRequestsAndCodes)
{
    Node node;
    // One tag with id 7, the id that the modify and delete requests below name.
    node.fillSpc(1, "x", 7);
    Conn c(node);
    const QDHANDLE h = c.h;
    SPCAlarmTagProp t = spcTag("renamed");
    t.nTagType = 2;  // refused under bit 12, but that bit is pruned
    t.nCtrlChartType = 1;
    uint32 id = 5;
    uint32 ids[2] = {7, 300};
    char names[2][128];
    int32 codes[2];
    // Bodies are protobuf, so small changes of value can change the length. Id 7 fits one byte,
    // while 300 needs two: its low seven bits are 0x2C, sent as AC with the continuation bit, and
    // the remaining 2 follows as 02. The modify row sends none of the changed name, type or chart,
    // since its whole mask is pruned.
    expectGolden(node, {
        {"modify, pruned to nothing", [&] { return spc_modify_tag_prop(h, 7, &t, bits({0, 12, 16, 18, 19})); },
         kDnCmdSpcModifyTagProp, "0A 00 00 00 B5 00 90 01 07 F0 03 00"},
        {"delete", [&] { return spc_delete_tag(h, 7); }, kDnCmdSpcDeleteTag, "0A 00 00 00 B3 00 90 01 07"},
        {"id", [&] { return spc_query_tagid(h, "ab", &id); }, kDnCmdSpcQueryTagId, "0A 00 00 00 B2 00 0A 02 61 62"},
        {"names", [&] { return spc_query_tag_names(h, 2, ids, names, codes); }, kDnCmdSpcQueryTagNames,
         "0A 00 00 00 B7 00 08 07 08 AC 02"},
    });
    node.sim->clearLog();
    EXPECT_EQ(spc_query_tagid(h, "unknown", &id), kDnErrPbTagNotFound) << "the node's code unchanged";
    // id was set to 5 at the start, so a failed lookup has to clear it and not leave an old id for
    // the caller to use.
    EXPECT_EQ(id, 0u);
}

// Takes one tag through its life: add, look up, read, modify, batch names, count and delete. Each
// step uses the id found by the lookup, hence the ASSERT checks at the start.
TEST(AdminSpc, RoundTrip)
{
    Node node;
    Conn c(node);
    const QDHANDLE h = c.h;
    SPCAlarmTagProp t = spcTag("xbar_line1");
    t.bAutoAck = true;
    t.nAlarmGroupID = 4;
    t.bRule5 = true;
    t.nRule5M = 9;
    t.nRule5N = 4;
    t.dUCLDefaultValue = 12.5;
    // Bits 17 and 22 bring in the alarm group and the auto-acknowledge flag. The limits and the
    // rule settings have no bits of their own here, so UCL 12.5 and rule 5 travel under bit 23.
    ASSERT_EQ(spc_add_tag(h, &t, kAddMask | bits({17, 22})), 0);
    uint32 id = 0;
    ASSERT_EQ(spc_query_tagid(h, "xbar_line1", &id), 0);
    ASSERT_NE(id, 0u);

    SPCAlarmTagProp got;
    // A non-zero fill makes leftovers visible: nSampleSize and bDelete read as 0 afterwards only
    // if the query overwrites fields the node did not send.
    memset(&got, 0x01, sizeof got);
    ASSERT_EQ(spc_query_tag_prop(h, id, &got), 0);
    EXPECT_STREQ(got.szTagName, "xbar_line1");
    EXPECT_EQ(got.nTagID, id);
    EXPECT_EQ(got.nSourceTagID, 77u);
    EXPECT_EQ(got.nAlarmGroupID, 4u);
    EXPECT_EQ(got.nCtrlChartType, 13);
    EXPECT_TRUE(got.bAutoAck);
    EXPECT_EQ(got.nSampleSize, 0) << "bit 20 was not sent";
    EXPECT_EQ(got.dUCLDefaultValue, 12.5);
    EXPECT_TRUE(got.bRule5);
    EXPECT_EQ(got.nRule5N, 4u);
    EXPECT_FALSE(got.bDelete);

    // A modify cannot rename, retype or move the source or chart.
    SPCAlarmTagProp change = spcTag("other");
    change.nSourceTagID = 1;
    change.nCtrlChartType = 15;
    change.nSampleInerval = 30;
    // The frozen bits 0, 16 and 18 are dropped silently, so the call succeeds and only bit 21, the
    // sample interval, takes effect.
    ASSERT_EQ(spc_modify_tag_prop(h, id, &change, bits({0, 16, 18, 21})), 0);
    ASSERT_EQ(spc_query_tag_prop(h, id, &got), 0);
    EXPECT_STREQ(got.szTagName, "xbar_line1");
    EXPECT_EQ(got.nSourceTagID, 77u);
    EXPECT_EQ(got.nCtrlChartType, 13);
    EXPECT_EQ(got.nSampleInerval, 30);

    // An unknown id between two equal ones checks that answers stay in the order of the request
    // and that a duplicate is answered twice. The call as a whole returns 0; the failure shows
    // only in codes[1].
    uint32 ids[3] = {id, 999, id};
    char names[3][128];
    // With 'z' everywhere, the empty string expected for id 999 proves that the entry was written
    // and not merely skipped.
    memset(names, 'z', sizeof names);
    int32 codes[3] = {-1, -1, -1};
    ASSERT_EQ(spc_query_tag_names(h, 3, ids, names, codes), 0);
    EXPECT_STREQ(names[0], "xbar_line1");
    EXPECT_STREQ(names[1], "");
    EXPECT_STREQ(names[2], "xbar_line1");
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrPbTagNotFound);

    QueryTagPropItem like = cond(0, 6, "xbar*");
    int32 n = 0;
    ASSERT_EQ(spc_query_tag_num_cond(h, &like, 1, &n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(spc_delete_tag(h, id), 0);
    EXPECT_EQ(spc_query_tag_prop(h, id, &got), kDnErrPbTagNotFound);
}

TEST(AdminSpc, PagingAndMaskedRecords)
{
    Node node;
    // Names count from p0 and ids from 1, so the record at index i has id i + 1, for example p2499
    // with id 2500.
    node.fillSpc(2500, "p");
    Conn c(node);
    QueryTagPropItem items[1] = {cond(0, 6, "p*")};
    int32 end = 0;

    // Each record holds only what its mask selects, on every page.
    QDHANDLE it = nullptr;
    // Only bit 16 is asked for, so the id, name and sample size must come back empty. Index 1500
    // is checked because it lies beyond the first page.
    ASSERT_EQ(spc_query_tags_cond(c.h, items, 1, bits({16}), &it), 0);
    std::vector<SPCAlarmTagProp> got = drain<SPCAlarmTagProp>(it, &end);
    ut_free_iterator(it);
    EXPECT_EQ(end, 119626);
    ASSERT_EQ(got.size(), 2500u);
    EXPECT_EQ(got[1500].nSourceTagID, 1600u);
    EXPECT_EQ(got[1500].nTagID, 0u);
    EXPECT_EQ(got[1500].szTagName[0], 0);
    EXPECT_EQ(got[1500].nSampleSize, 0);
    // Three requests cover 2500 records, and no fourth is sent just to learn that the list has
    // ended.
    EXPECT_EQ(node.sim->requestCount(kDnCmdSpcQueryTagsCond), 3u);

    ASSERT_EQ(spc_query_tags_cond(c.h, items, 1, bits({0, 20}), &it), 0);
    got = drain<SPCAlarmTagProp>(it, &end);
    ut_free_iterator(it);
    ASSERT_EQ(got.size(), 2500u);
    EXPECT_STREQ(got[2499].szTagName, "p2499");
    EXPECT_EQ(got[2499].nTagID, 2500u);
    EXPECT_EQ(got[2499].nSampleSize, 5);
    EXPECT_EQ(got[2499].nSourceTagID, 0u) << "nothing left from the earlier iterator's pages";

    node.sim->clearLog();
    // Start 10 skips the first ten records, so delivery begins with id 11. The start and the count
    // of 5 reach the node unchanged, in one request.
    ASSERT_EQ(spc_query_specify_page_tags_cond(c.h, items, 1, bits({0}), 10, 5, &it), 0);
    got = drain<SPCAlarmTagProp>(it, &end);
    ut_free_iterator(it);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].nTagID, 11u);
    std::vector<Request> pages = node.sim->requests(kDnCmdSpcQueryPageTags);
    ASSERT_EQ(pages.size(), 1u);
    qdproto::QuerySPCTagCond q;
    ASSERT_TRUE(q.ParseFromArray(pages[0].body.data(), int(pages[0].body.size())));
    EXPECT_EQ(q.start_tag_id(), 10u);
    EXPECT_EQ(q.tag_count_wanted(), 5);
}

TEST(AdminSpc, BadReplies)
{
    Node node;
    node.fillSpc(3, "p");
    Conn c(node);
    const QDHANDLE h = c.h;
    uint32 ids[3] = {1, 2, 3};
    char names[3][128];
    int32 codes[3];
    // A reply that parses but contradicts itself: three codes and only two names. Names are
    // matched to ids by position, so a short list cannot be assigned and the call fails as a
    // whole.
    node.sim->setHandler(kDnCmdSpcQueryTagNames, [](const Request&) {
        qdproto::QuerySPCTagNames out;
        out.set_ret(0);
        for (int i = 0; i < 3; ++i)
            out.add_err_code(0);
        out.add_tag_name("a");
        out.add_tag_name("b");
        return DnSpc::write(out);
    });
    EXPECT_EQ(spc_query_tag_names(h, 3, ids, names, codes), 116202) << "n - 1 names";

    node.sim->setHandler(kDnCmdSpcQueryTagProp, [](const Request&) {
        qdproto::SPCTagProp m;
        m.set_ret(0);
        // 256 characters cannot fit the record's 128-byte name. The query must fail and not cut
        // the name, and the comparison below shows that a failed query leaves the caller's record
        // as it was, byte for byte.
        m.set_tag_name(std::string(256, 'n'));
        return DnSpc::write(m);
    });
    SPCAlarmTagProp before = spcTag("mine"), got = before;
    EXPECT_EQ(spc_query_tag_prop(h, 1, &got), 116202);
    EXPECT_EQ(memcmp(&got, &before, sizeof got), 0);

    // Three FF bytes are never a valid protobuf message, because each one announces a further byte
    // that does not come. That gives 116204, whereas replies that parse but hold bad content give
    // 116202 above.
    for (int32_t cmd : {kDnCmdSpcAddTag, kDnCmdSpcQueryTagsCount, kDnCmdSpcQueryPageTags})
        node.sim->setHandler(cmd, [](const Request&) { return replyOf("FF FF FF"); });
    SPCAlarmTagProp t = spcTag();
    EXPECT_EQ(spc_add_tag(h, &t, kAddMask), 116204);
    QueryTagPropItem any = cond(0, 6, "*");
    int32 n = 0;
    EXPECT_EQ(spc_query_tag_num_cond(h, &any, 1, &n), 116204);
    QDHANDLE it = nullptr;
    // Creating the iterator succeeds even with the broken handler in place, since the page is
    // fetched by the first step; that is where the error appears.
    ASSERT_EQ(spc_query_specify_page_tags_cond(h, &any, 1, 1, 0, 3, &it), 0);
    EXPECT_EQ(ut_get_item_step(it, &t), 116204);
    ut_free_iterator(it);
}

// With the backup active, every SPC call must still go to the host. Only the host holds the two
// filled tags, and both logs are cleared after connecting so that the counts at the end cover
// these calls alone.
TEST(AdminSpc, HostOnlyWithTheBackupActive)
{
    Node host, backup("127.0.0.2");
    host.fillSpc(2, "p");
    host.sim->setRedundancyActive(false);
    Conn c(host, &backup);
    host.sim->clearLog();
    backup.sim->clearLog();
    const QDHANDLE h = c.h;
    SPCAlarmTagProp t = spcTag("new");
    uint32 id = 0;
    uint32 ids[1] = {1};
    char names[1][128];
    int32 codes[1];
    int32 n = 0;
    QueryTagPropItem any = cond(0, 6, "*");
    EXPECT_EQ(spc_add_tag(h, &t, kAddMask), 0);
    EXPECT_EQ(spc_query_tagid(h, "p1", &id), 0);
    EXPECT_EQ(spc_query_tag_prop(h, 1, &t), 0);
    // Reuses the record just read from the node; the tag is chosen by the id argument, and bit 20
    // limits the change to the sample size.
    EXPECT_EQ(spc_modify_tag_prop(h, 1, &t, bits({20})), 0);
    EXPECT_EQ(spc_query_tag_names(h, 1, ids, names, codes), 0);
    EXPECT_EQ(spc_query_tag_num_cond(h, &any, 1, &n), 0);
    QDHANDLE it = nullptr;
    ASSERT_EQ(spc_query_tags_cond(h, &any, 1, 1, &it), 0);
    int32 end = 0;
    // Two filled tags plus the one added above.
    EXPECT_EQ(drain<SPCAlarmTagProp>(it, &end).size(), 3u);
    ut_free_iterator(it);
    EXPECT_EQ(spc_delete_tag(h, 1), 0);
    // Add, id, properties, modify, names, count, one page of the list and delete make eight;
    // creating the iterator adds no request.
    EXPECT_EQ(host.calls().size(), 8u);
    EXPECT_TRUE(backup.calls().empty());
}
