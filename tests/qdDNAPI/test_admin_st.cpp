// Statistics tags on a data node, both forms, against the simulated node's
// statistics store: rules before traffic, request bytes, routing, round
// trips, paging through the iterators and short replies.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "admin_test_util.h"
#include "qdAPI.h"
#include "sim/sim_dn_stat.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

using namespace qdsim;
using namespace admintest;

namespace {

// A data node with the statistics store.
struct StNode {
    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnStore> tags;
    std::shared_ptr<DnStat> st;
    // Starts a simulated data node on the given address and installs both stores on it. The
    // address is a parameter so that a test can run a second node as the backup.
    explicit StNode(const std::string& ip = "127.0.0.1")
        : sim(SimServer::dataNode(ip)), tags(std::make_shared<DnStore>()), st(std::make_shared<DnStat>())
    {
        tags->install(*sim);
        st->install(*sim);
    }
    // Requests other than the connection's own redundancy traffic.
    std::vector<Request> calls() const { return adminCalls(*sim); }
    // Number of logged requests for one command; tests call clearLog first to leave earlier
    // traffic out.
    size_t count(int32_t command) const { return sim->requestCount(command); }
    // n tags named "<prefix><i>" with ids first, first + 1, ...
    void fill(int n, const std::string& prefix = "t", uint32_t first = 1)
    {
        // Names count from 0 while ids count from first: fill(2500, "p") makes p0 with id 1 up to
        // p2499 with id 2500. The paging tests rely on this offset of one.
        for (int i = 0; i < n; ++i) {
            DnStat::Tag t;
            t.id = first + uint32_t(i);
            t.name = prefix + std::to_string(i);
            t.source = "src";
            st->put(t);
        }
    }
};

using StConn = Conn;

// A tag of either form that passes every add rule: mode INTERVAL.
template <class T>
T statTag(const char* name, uint8 nStatsType)
{
    // Both forms share these field names, so one template serves them. Zeroing keeps the fields
    // not set here at 0, and interval mode is the simplest to satisfy: it needs a start date,
    // where 0 is accepted, and a non-zero interval.
    T t;
    memset(&t, 0, sizeof t);
    strncpy(t.szTagName, name, sizeof t.szTagName - 1);
    strcpy(t.szSourceTagName, "src");
    t.nTagType = 4;
    t.nStatsType = nStatsType;
    t.nSampleMode = 0;
    t.nSampleInerval = 600;
    t.nScanPeriod = 10;
    t.fPctGood = 50;
    return t;
}
StatsTagProp v1Tag(const char* name = "st1")
{
    return statTag<StatsTagProp>(name, 5);
}
StatsTagPropV2 v2Tag(const char* name = "st2")
{
    // Second-form records also get a conversion of 1, as the rows below refuse 0.5 once bits 36
    // and 37 are in the mask.
    StatsTagPropV2 t = statTag<StatsTagPropV2>(name, 0);
    t.dConversion = 1;
    return t;
}
// The bits an interval-mode add is given: name 0, source 16, statistics type 17, start date 18,
// mode 19, interval 20 and scan period 27. The rows below take single bits away to reach the codes
// for missing ones, and other modes need further bits.
const int64 kV1AddMask = bits({0, 16, 17, 18, 19, 20, 27});
const int64 kV2AddMask = kV1AddMask;

}  // namespace

TEST(AdminSt, FirstFormRulesBeforeTraffic)
{
    StNode node;
    StConn c(node);
    const QDHANDLE h = c.h;
    // The returned closure copies h, change and mask, since the latter two end with this call, and
    // builds a fresh record each time so that no row sees another's changes.
    auto add = [&](std::function<void(StatsTagProp&)> change, int64 mask) {
        return [=] {
            StatsTagProp t = v1Tag();
            change(t);
            return st_add_tag(h, &t, mask);
        };
    };
    auto same = [](StatsTagProp&) {};
    const int64 m = kV1AddMask;
    // Monthly mode needs the two offsets, bits 21 and 22, and also the two month days, bits 23 and
    // 24. The days are left out here so that a row can drop bit 23 alone and expect 119659.
    const int64 monthMask = m | bits({21, 22});
    std::vector<QueryTagPropItem> many(101, cond(0, 0, "a"));
    QueryTagPropItem full = cond(0, 0, ""), prop42 = cond(42, 0, "a");
    // Fills the whole value with no terminator, which the second-form count refuses with 119553.
    // The null-result row passes the same condition and expects 119501, so the pointer is checked
    // before the conditions.
    memset(full.szValue, 'v', sizeof full.szValue);
    int32 n = 0;
    uint32 one = 1;
    StatsTagProp prop;
    // Each row is a label, a call and its code. Some pin an order or a dependency: without both
    // mode and start date the missing mode is reported, and count types 8 and 12 need both bits 31
    // and 32. Count parameters of type 8 are compared by integer part, so 1.2 and 1.9 both become
    // 1 and are refused. The type 9 check ignores the mask on a modify: its parameters are 0 and
    // 0, and even mask 0 gives 119647.
    std::vector<Row> rows = {
        {"null handle", [&] { StatsTagProp t = v1Tag(); return st_add_tag(nullptr, &t, m); }, 119502},
        {"null record", [&] { return st_add_tag(h, nullptr, m); }, 119501},
        {"no name bit", add(same, m & ~1LL), 119560},
        {"no source bit", add(same, m & ~bits({16})), 119633},
        {"no type bit", add(same, m & ~bits({17})), 119634},
        {"no mode bit", add(same, m & ~bits({19})), 119635},
        {"mode without start date", add(same, m & ~bits({18})), 119657},
        {"no mode and no start date", add(same, m & ~bits({18, 19})), 119635},
        {"interval mode without interval", add(same, m & ~bits({20})), 119658},
        {"daily without offsets", add([](StatsTagProp& t) { t.nSampleMode = 1; }, m), 119656},
        {"monthly without day 23", add([](StatsTagProp& t) { t.nSampleMode = 2; }, monthMask | bits({24})), 119659},
        {"count in range without 32", add([](StatsTagProp& t) { t.nStatsType = 12; }, m | bits({31})), 119637},
        {"count change without 31", add([](StatsTagProp& t) { t.nStatsType = 8; }, m | bits({32})), 119636},
        {"empty name", add([](StatsTagProp& t) { t.szTagName[0] = 0; }, m), 119505},
        {"name of 128 bytes", add([](StatsTagProp& t) { memset(t.szTagName, 'n', 128); }, m), 119505},
        {"source of 128 bytes", add([](StatsTagProp& t) { memset(t.szSourceTagName, 's', 128); }, m), 119505},
        {"record access", add([](StatsTagProp& t) { t.nRecAccess = 0x03; }, m | bits({8})), 119583},
        {"tag type", add([](StatsTagProp& t) { t.nTagType = 3; }, m | bits({12})), 119507},
        {"stats type 24", add([](StatsTagProp& t) { t.nStatsType = 24; }, m), 119638},
        {"start date -1", add([](StatsTagProp& t) { t.nSampleStartDate = -1; }, m), 119639},
        {"mode 6", add([](StatsTagProp& t) { t.nSampleMode = 6; }, m), 119640},
        {"interval 0", add([](StatsTagProp& t) { t.nSampleInerval = 0; }, m), 119641},
        {"interval 31622400", add([](StatsTagProp& t) { t.nSampleInerval = 31622400; }, m), 119641},
        {"daily offsets equal",
         add([](StatsTagProp& t) { t.nSampleMode = 1; t.nSampleBeginOffset = t.nSampleEndOffset = 5; },
             m | bits({21, 22})),
         119642},
        {"month begin day 0",
         add([](StatsTagProp& t) { t.nSampleMode = 2; t.nSampleMonthEndDay = 3; }, monthMask | bits({23, 24})),
         119654},
        {"month end day 32",
         add([](StatsTagProp& t) { t.nSampleMode = 2; t.nSampleMonthBeginDay = 1; t.nSampleMonthEndDay = 32; },
             monthMask | bits({23, 24})),
         119655},
        {"scan period 0", add([](StatsTagProp& t) { t.nScanPeriod = 0; }, m), 119644},
        {"good share 101", add([](StatsTagProp& t) { t.fPctGood = 101; }, m | bits({28})), 119646},
        {"drop-bad mode 2", add([](StatsTagProp& t) { t.nDropBadMode = 2; }, m | bits({30})), 119653},
        {"type 9 with 0 and 0", add([](StatsTagProp& t) { t.nStatsType = 9; }, m | bits({31, 32})), 119647},
        {"type 10 with 1 and 2",
         add([](StatsTagProp& t) { t.nStatsType = 10; t.dCountParam1 = 1; t.dCountParam2 = 2; }, m | bits({31, 32})),
         119647},
        {"type 8, equal integer parts",
         add([](StatsTagProp& t) { t.nStatsType = 8; t.dCountParam1 = 1.2; t.dCountParam2 = 1.9; }, m | bits({31, 32})),
         119647},
        {"modify null handle", [&] { StatsTagProp t = v1Tag(); return st_modify_tag_prop(nullptr, 7, &t, 0); }, 119502},
        {"modify id 0", [&] { StatsTagProp t = v1Tag(); return st_modify_tag_prop(h, 0, &t, 0); }, 119512},
        {"modify null record", [&] { return st_modify_tag_prop(h, 7, nullptr, 0); }, 119501},
        {"modify scan period 0",
         [&] { StatsTagProp t = v1Tag(); t.nScanPeriod = 0; return st_modify_tag_prop(h, 7, &t, bits({27})); },
         119644},
        {"modify type 9, any mask",
         [&] { StatsTagProp t = v1Tag(); t.nStatsType = 9; return st_modify_tag_prop(h, 7, &t, 0); }, 119647},
        {"delete id 0", [&] { return st_delete_tag(h, 0); }, 119512},
        {"query prop id 0", [&] { StatsTagProp t; return st_query_tag_prop(h, 0, &t); }, 119512},
        {"query prop null", [&] { return st_query_tag_prop(h, 7, nullptr); }, 119501},
        {"query id empty name", [&] { uint32 id; return st_query_tagid(h, "", &id); }, 119505},
        {"query id null out", [&] { return st_query_tagid(h, "a", nullptr); }, 119501},
        {"tags prop 0", [&] { return st_query_tags_prop(h, 0, 0, &one, &prop, &n); }, 119579},
        {"tags prop 65536", [&] { return st_query_tags_prop(h, 0, 65536, &one, &prop, &n); }, 119579},
        {"count, 101 conditions", [&] { return st_query_tag_num_cond(h, many.data(), 101, &n); }, 119554},
        {"count v2, value of 32 bytes", [&] { return st_query_tag_num_cond_v2(h, &full, 1, &n); }, 119553},
        {"count, property 42", [&] { return st_query_tag_num_cond(h, &prop42, 1, &n); }, 119551},
        {"count, null result", [&] { return st_query_tag_num_cond(h, &full, 1, nullptr); }, 119501},
        {"tags prop null codes", [&] { return st_query_tags_prop(h, 0, 1, &one, &prop, nullptr); }, 119501},
    };
    // Rows capture many, full, one and other locals by reference, so they must run before this
    // scope ends.
    expectNothingSent(node, rows);

    // What the rules let through reaches the node.
    const std::vector<std::pair<const char*, std::function<void(StatsTagProp&)>>> passes = {
        {"moving window, interval 0", [](StatsTagProp& t) { t.nSampleMode = 3; t.nSampleInerval = 0; }},
        {"mode 5", [](StatsTagProp& t) { t.nSampleMode = 5; }},
        {"interval 31622399", [](StatsTagProp& t) { t.nSampleInerval = 31622399; }},
        {"NaN count parameters",
         [](StatsTagProp& t) { t.nStatsType = 9; t.dCountParam1 = t.dCountParam2 = std::nan(""); }},
    };
    int k = 0;
    for (const auto& p : passes) {
        // A separate name for each record, ok0 to ok3, keeps the adds apart, so the size of the
        // store can be checked against the number of passes.
        StatsTagProp t = v1Tag(("ok" + std::to_string(k++)).c_str());
        p.second(t);
        // Bits 31 and 32 are added so that the count parameters take part. Type 9 refuses 0 and 0
        // above but lets two NaN values through, because comparisons with NaN are false.
        EXPECT_EQ(st_add_tag(h, &t, m | bits({31, 32})), 0) << p.first;
    }
    EXPECT_EQ(node.st->size(), passes.size());
}

TEST(AdminSt, SecondFormRulesBeforeTraffic)
{
    StNode node;
    StConn c(node);
    const QDHANDLE h = c.h;
    // Same pattern as for the first form, with the second-form record and its extra last argument,
    // passed as 0.
    auto add = [&](std::function<void(StatsTagPropV2&)> change, int64 mask) {
        return [=] {
            StatsTagPropV2 t = v2Tag();
            change(t);
            return st_add_tag_v2(h, &t, mask, 0);
        };
    };
    // Modifies go to id 7 although the node holds no tag: a row must be refused by the rules
    // before the id matters.
    auto modify = [&](std::function<void(StatsTagPropV2&)> change, int64 mask) {
        return [=] {
            StatsTagPropV2 t = v2Tag();
            change(t);
            return st_modify_tag_prop_v2(h, 7, &t, mask, 0);
        };
    };
    const int64 m = kV2AddMask;
    // Sample type, interpolation offset and interpolation period. The rules that relate these
    // fields to each other need all three in the mask.
    const int64 interp = bits({33, 34, 35});
    // Besides single values, these rows test fields against each other, and equality is already
    // too much: an interpolation period of 60 against an interval of 60, or an offset of 5 against
    // a period of 5. In mode 4 the period is held against the scan period instead, so 10 against
    // 10 gives 119730. A moving window with interval 0 is refused here, while the first form
    // accepts it.
    std::vector<Row> rows = {
        {"null handle", [&] { StatsTagPropV2 t = v2Tag(); return st_add_tag_v2(nullptr, &t, m, 0); }, 119502},
        {"null record", [&] { return st_add_tag_v2(h, nullptr, m, 0); }, 119501},
        {"name of 128 bytes", add([](StatsTagPropV2& t) { memset(t.szTagName, 'n', 128); }, m), 119505},
        {"sample type 3", add([](StatsTagPropV2& t) { t.nSampleType = 3; }, m | bits({33})), 119718},
        {"interp offset -1",
         add([](StatsTagPropV2& t) { t.nSampleType = 1; t.nInterpOffset = -1; t.nInterpPeriod = 5; }, m | interp),
         119720},
        {"interp period 0", add([](StatsTagPropV2& t) { t.nSampleType = 2; }, m | interp), 119719},
        {"conversion type 2", add([](StatsTagPropV2& t) { t.nConverType = 2; }, m | bits({36})), 119731},
        {"conversion 0.5", add([](StatsTagPropV2& t) { t.dConversion = 0.5; }, m | bits({36, 37})), 119732},
        {"filter-fail mode 2", add([](StatsTagPropV2& t) { t.nFilterFailMode = 2; }, m | bits({38})), 119724},
        {"calc period -1", add([](StatsTagPropV2& t) { t.nCalcPeriod = -1; }, m | bits({39})), 119643},
        {"no mode bit", add([](StatsTagPropV2&) {}, m & ~bits({19})), 119635},
        {"interval without bit 20", add([](StatsTagPropV2&) {}, m & ~bits({20})), 119658},
        {"moving window interval 0",
         add([](StatsTagPropV2& t) { t.nSampleMode = 3; t.nSampleInerval = 0; }, m), 119641},
        {"forever with mean", add([](StatsTagPropV2& t) { t.nSampleMode = 4; t.nStatsType = 5; }, m), 119729},
        {"forever with begin time stamp",
         add([](StatsTagPropV2& t) { t.nSampleMode = 4; t.bBeginTimeStamp = true; }, m), 119734},
        {"interp period = interval",
         add([](StatsTagPropV2& t) { t.nSampleType = 1; t.nInterpPeriod = 60; t.nSampleInerval = 60; }, m | interp),
         119733},
        {"forever interp period = scan",
         add([](StatsTagPropV2& t) { t.nSampleMode = 4; t.nSampleType = 1; t.nInterpPeriod = 10; }, m | interp),
         119730},
        {"interp offset = period",
         add([](StatsTagPropV2& t) { t.nSampleType = 1; t.nInterpOffset = 5; t.nInterpPeriod = 5; }, m | interp),
         119728},
        {"modify null record", [&] { return st_modify_tag_prop_v2(h, 7, nullptr, 0, 0); }, 119501},
        {"modify id 0", [&] { StatsTagPropV2 t = v2Tag(); return st_modify_tag_prop_v2(h, 0, &t, 0, 0); }, 119512},
        {"modify scan period 0", modify([](StatsTagPropV2& t) { t.nScanPeriod = 0; }, bits({27})), 119644},
        {"modify calc period -1", modify([](StatsTagPropV2& t) { t.nCalcPeriod = -1; }, bits({39})), 119643},
        {"modify type 9, any mask", modify([](StatsTagPropV2& t) { t.nStatsType = 9; }, 0), 119647},
        {"query null record", [&] { return st_query_tag_prop_v2(h, 7, nullptr); }, 119501},
        {"query id 0", [&] { StatsTagPropV2 t; return st_query_tag_prop_v2(h, 0, &t); }, 119512},
    };
    expectNothingSent(node, rows);

    // A record that would break rules if its mask reached them. The interpolation period of 99
    // exceeds the scan period of 10, but bits 33 to 35 are absent, so it is not looked at. Type 12
    // passes without bits 31 and 32, whereas the first form refuses it when bit 32 is missing.
    StatsTagPropV2 ok = v2Tag();
    ok.nSampleMode = 4;
    ok.nSampleType = 1;
    ok.nInterpPeriod = 99;
    ok.dCountParam1 = std::nan("");
    ok.nStatsType = 12;
    EXPECT_EQ(st_add_tag_v2(h, &ok, m, 0), 0) << "forever, no interpolation bit, NaN parameters";
    EXPECT_EQ(node.st->size(), 1u);
}

TEST(AdminSt, RequestBytes)
{
    StNode node;
    // The tag x0 with id 7 has to exist, since each call below must return 0 and the id query asks
    // for that name.
    node.fill(1, "x", 7);
    StConn c(node);
    const QDHANDLE h = c.h;
    StatsTagProp v1 = v1Tag();
    v1.nScanPeriod = 10;
    StatsTagPropV2 v2 = v2Tag();
    v2.nScanPeriod = 10;
    v2.nCalcPeriod = 5;
    QueryTagPropItem none = cond(0, 0, "");
    // Covers both halves of the pattern translation: the wildcard * becomes %, and a literal % is
    // escaped with a backslash. So a*% goes out as 61 25 5C 25 00, and its length field of 05 00
    // counts the closing zero.
    QueryTagPropItem like = cond(0, 6, "a*%");
    int32 n = 0;

    struct Golden {
        const char* name;
        std::function<int32()> call;
        int32_t command;
        const char* hex;
    };
    // Fixed-width little-endian fields, with values following the mask in bit order. The first
    // modify asks for bits 0, 16 and 27, but only 27 survives: the mask is 00 00 00 08 00 00 00
    // 00, then scan period 0A 00 00 00. In the second form bit 39 adds 80 in the fifth byte and
    // calc period 5 after the scan period. Delete stands last because the rows before it need tag
    // 7.
    std::vector<Golden> rows = {
        {"modify", [&] { return st_modify_tag_prop(h, 7, &v1, bits({0, 16, 27})); }, kDnCmdStModifyTagProp,
         "0A 00 00 00 9A 00 07 00 00 00 00 00 00 08 00 00 00 00 0A 00 00 00"},
        {"modify v2", [&] { return st_modify_tag_prop_v2(h, 7, &v2, bits({17, 27, 39}), 0); },
         kDnCmdStModifyTagPropV2,
         "0A 00 00 00 DA 00 07 00 00 00 00 00 00 08 80 00 00 00 0A 00 00 00 05 00 00 00"},
        {"modify v2, only bit 17", [&] { return st_modify_tag_prop_v2(h, 7, &v2, bits({17}), 0); },
         kDnCmdStModifyTagPropV2, "0A 00 00 00 DA 00 07 00 00 00 00 00 00 00 00 00 00 00"},
        {"count, no conditions", [&] { return st_query_tag_num_cond(h, &none, 0, &n); }, kDnCmdStQueryTagsCount,
         "0A 00 00 00 C8 00 00 00"},
        {"count, like", [&] { return st_query_tag_num_cond(h, &like, 1, &n); }, kDnCmdStQueryTagsCount,
         "0A 00 00 00 C8 00 01 00 00 06 05 00 61 25 5C 25 00"},
        {"count v2, like", [&] { return st_query_tag_num_cond_v2(h, &like, 1, &n); }, kDnCmdStQueryTagNumV2,
         "0A 00 00 00 DC 00 01 00 00 06 05 00 61 25 5C 25 00"},
        {"query id", [&] { uint32 id; return st_query_tagid(h, "x0", &id); }, kDnCmdStQueryTagId,
         "0A 00 00 00 97 00 03 00 78 30 00"},
        {"query prop", [&] { StatsTagProp t; return st_query_tag_prop(h, 7, &t); }, kDnCmdStQueryTagProp,
         "0A 00 00 00 99 00 07 00 00 00"},
        {"query prop v2", [&] { StatsTagPropV2 t; return st_query_tag_prop_v2(h, 7, &t); }, kDnCmdStQueryTagPropV2,
         "0A 00 00 00 DB 00 07 00 00 00"},
        {"delete", [&] { return st_delete_tag(h, 7); }, kDnCmdStDeleteTag, "0A 00 00 00 98 00 07 00 00 00"},
    };
    for (const Golden& g : rows) {
        // Clearing per row leaves exactly one request to compare; the size check is an ASSERT
        // because sent[0] is read next.
        node.sim->clearLog();
        EXPECT_EQ(g.call(), 0) << g.name;
        std::vector<Request> sent = node.calls();
        ASSERT_EQ(sent.size(), 1u) << g.name;
        EXPECT_EQ(sent[0].command, g.command) << g.name;
        EXPECT_EQ(rawHex(sent[0]), hexOf(g.hex)) << g.name;
    }
    // The tag went with the last row, so a second delete reaches the node and its own error code
    // comes back untranslated.
    EXPECT_EQ(st_delete_tag(h, 7), kDnErrStNotFound) << "the node's code as it is";
}

TEST(AdminSt, RoutingWithTheBackupActive)
{
    StNode host, backup("127.0.0.2");
    // The host reports itself inactive before the connection is made, so the client learns the
    // roles while connecting.
    host.sim->setRedundancyActive(false);
    StConn c(host, &backup);
    ServerRef r;
    ASSERT_EQ(get_global_var()->acquire_server(c.h, r), 0);
    // Guards the premise of the test: if the client still took the host for active, the counts
    // below would say nothing about routing.
    ASSERT_FALSE(r->bHostSrvActive.load());
    host.sim->clearLog();
    backup.sim->clearLog();

    StatsTagProp v1 = v1Tag("a");
    EXPECT_EQ(st_add_tag(c.h, &v1, kV1AddMask), 0);
    uint32 id = 0;
    EXPECT_EQ(st_query_tagid(c.h, "a", &id), 0);
    StatsTagPropV2 v2 = v2Tag("b");
    EXPECT_EQ(st_add_tag_v2(c.h, &v2, kV2AddMask, 0), 0);
    StatsTagPropV2 out;
    // Id 1 is the first id the host gives out. Had the first-form tag "a" landed there too, "b"
    // would not be its first tag.
    EXPECT_EQ(st_query_tag_prop_v2(c.h, 1, &out), 0) << "the host holds the second-form tag";
    EXPECT_STREQ(out.szTagName, "b");

    // First-form calls follow the active node, here the backup, while second-form calls stay with
    // the host. Each sum of 0 checks that the other node saw none of them.
    EXPECT_EQ(backup.count(kDnCmdStAddTag), 1u);
    EXPECT_EQ(backup.count(kDnCmdStQueryTagId), 1u);
    EXPECT_EQ(host.count(kDnCmdStAddTag) + host.count(kDnCmdStQueryTagId), 0u);
    EXPECT_EQ(host.count(kDnCmdStAddTagV2), 1u);
    EXPECT_EQ(host.count(kDnCmdStQueryTagPropV2), 1u);
    EXPECT_EQ(backup.count(kDnCmdStAddTagV2) + backup.count(kDnCmdStQueryTagPropV2), 0u);
}

TEST(AdminSt, RoundTrips)
{
    StNode node;
    StConn c(node);
    const QDHANDLE h = c.h;

    StatsTagProp v1 = v1Tag("first");
    // An explicit id is kept by the node, with no mask bit of its own; 40 cannot be confused with
    // an id counted up from 1.
    v1.nTagID = 40;
    v1.nStatsType = 12;
    v1.dCountParam1 = 1.5;
    v1.dCountParam2 = 2.5;
    strcpy(v1.szFilterExpr, "x>1");
    // Bit 29 carries the filter expression, and bits 31 and 32 the two count parameters that type
    // 12 requires.
    ASSERT_EQ(st_add_tag(h, &v1, kV1AddMask | bits({29, 31, 32})), 0);
    uint32 id = 0;
    ASSERT_EQ(st_query_tagid(h, "first", &id), 0);
    EXPECT_EQ(id, 40u);
    EXPECT_EQ(st_query_tagid(h, "missing", &id), kDnErrStNotFound);

    StatsTagProp change = v1Tag("ignored");
    change.nScanPeriod = 99;
    change.nStatsType = 0;
    change.nRecOwnerGroupID = 3;
    // Bits 0 and 17 are pruned without an error, so the name and the statistics type stay as
    // added. Bits 1 and 27 go through and change the owner group and the scan period.
    ASSERT_EQ(st_modify_tag_prop(h, 40, &change, bits({0, 1, 17, 27})), 0);
    StatsTagProp got;
    // The 0xEE fill means that a field the query does not write shows up as rubbish and not as a
    // plausible 0.
    memset(&got, 0xEE, sizeof got);
    ASSERT_EQ(st_query_tag_prop(h, 40, &got), 0);
    EXPECT_STREQ(got.szTagName, "first") << "the name is not modified";
    EXPECT_EQ(got.nTagID, 40u);
    EXPECT_EQ(got.nScanPeriod, 99);
    EXPECT_EQ(got.nRecOwnerGroupID, 3u);
    EXPECT_EQ(got.nStatsType, 12) << "the statistics type is not modified";
    EXPECT_STREQ(got.szFilterExpr, "x>1");
    EXPECT_EQ(got.dCountParam2, 2.5);

    StatsTagPropV2 v2 = v2Tag("second");
    v2.nTagID = 50;
    v2.nCalcPeriod = 30;
    v2.bReset = true;
    v2.bUseBadValue = true;
    v2.nSampleType = 2;
    // Must stay above the offset of 0 and below the sample interval of 600, or the add is refused
    // by the interpolation rules.
    v2.nInterpPeriod = 20;
    ASSERT_EQ(st_add_tag_v2(h, &v2, kV2AddMask | bits({33, 34, 35, 39, 40, 41}), 0), 0);
    StatsTagPropV2 q;
    memset(&q, 0xEE, sizeof q);
    ASSERT_EQ(st_query_tag_prop_v2(h, 50, &q), 0);
    EXPECT_STREQ(q.szTagName, "second");
    EXPECT_EQ(q.nCalcPeriod, 30);
    EXPECT_TRUE(q.bReset);
    EXPECT_TRUE(q.bUseBadValue);
    EXPECT_EQ(q.nInterpPeriod, 20);
    EXPECT_EQ(q.szFilterExpr[0], 0) << "the record was cleared";
    EXPECT_EQ(st_query_tag_prop_v2(h, 51, &q), kDnErrStNotFound);

    QueryTagPropItem likeS = cond(0, 6, "s*");
    int32 n = -1;
    EXPECT_EQ(st_query_tag_num_cond(h, &likeS, 1, &n), 0);
    EXPECT_EQ(n, 1);
    // Reset to -1 so that the 1 left by the first-form count cannot make the second check pass.
    n = -1;
    EXPECT_EQ(st_query_tag_num_cond_v2(h, &likeS, 1, &n), 0);
    EXPECT_EQ(n, 1);
    // The two forms differ on an empty condition list: the second refuses it, while the first, two
    // checks further down, counts every tag. After the delete that is just "second".
    EXPECT_EQ(st_query_tag_num_cond_v2(h, &likeS, 0, &n), 119554);
    ASSERT_EQ(st_delete_tag(h, 40), 0);
    EXPECT_EQ(st_query_tag_num_cond(h, &likeS, 0, &n), 0);
    EXPECT_EQ(n, 1);
}

TEST(AdminSt, BatchPropertyQuery)
{
    StNode node;
    node.fill(2, "t", 1);
    DnStat::Tag t;
    ASSERT_TRUE(node.st->tag(2, &t));
    // The copy of tag 2 is stored again under id 3 and a new name, which gives the batch a tag
    // with a name outside the t0, t1 series.
    t.id = 3;
    t.name = "third";
    node.st->put(t);
    StConn c(node);
    node.sim->clearLog();

    // The unknown id sits in the middle to show that the batch goes on after a failure and that
    // results keep their positions.
    uint32 ids[3] = {1, 99, 3};
    StatsTagProp props[3];
    memset(props, 0, sizeof props);
    int32 codes[3] = {-1, -1, -1};
    // One failing id is enough for the whole call to return its code, even though the other two
    // records are filled in. Callers have to read codes to tell which entries are valid;
    // spc_query_tag_names, by contrast, returns 0 in such a case.
    EXPECT_EQ(st_query_tags_prop(c.h, 0, 3, ids, props, codes), kDnErrStNotFound);
    // The batch is made of one property query per id, so its traffic grows with the number of ids.
    EXPECT_EQ(node.count(kDnCmdStQueryTagProp), 3u);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrStNotFound);
    EXPECT_EQ(codes[2], 0);
    EXPECT_STREQ(props[0].szTagName, "t0");
    EXPECT_STREQ(props[2].szTagName, "third");
    EXPECT_EQ(props[2].nTagID, 3u);

    uint32 missing[2] = {98, 99};
    EXPECT_EQ(st_query_tags_prop(c.h, 0, 2, missing, props, codes), kDnErrStNotFound) << "the common code";
    uint32 found[2] = {1, 3};
    EXPECT_EQ(st_query_tags_prop(c.h, 0, 2, found, props, codes), 0);
}

TEST(AdminSt, PagingById)
{
    StNode node;
    node.fill(2500, "p");
    // Tags that do not match p*, with ids above the others: paging must end after p2499 without
    // delivering them.
    node.fill(10, "other", 5000);
    StConn c(node);
    QueryTagPropItem items[1] = {cond(0, 6, "p*")};
    int32 end = 0;

    node.sim->clearLog();
    QDHANDLE it = nullptr;
    ASSERT_EQ(st_query_tags_cond(c.h, items, 1, bits({0, 27}), &it), 0);
    EXPECT_EQ(node.calls().size(), 0u) << "creating sends nothing";
    std::vector<StatsTagProp> got = drain<StatsTagProp>(it, &end);
    ut_free_iterator(it);
    EXPECT_EQ(end, 119626);
    ASSERT_EQ(got.size(), 2500u);
    // Consecutive ids show that no record is lost or repeated where one page meets the next.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].nTagID, uint32(i + 1)) << i;
    EXPECT_STREQ(got[2499].szTagName, "p2499");
    std::vector<Request> pages = node.sim->requests(kDnCmdStQueryTagsCond);
    ASSERT_EQ(pages.size(), 3u);
    // In the first form the start id is the first one wanted: after ids 1 to 1000 the second page
    // asks from 1001. The second form, below, sends the last id already seen.
    EXPECT_EQ(ByteReader(pages[1].body).u32(), 1001u);

    // Runs once with bit 0 and once without. The second form finds its next start in the ids of
    // the records, and ids come with bit 0, so the iterator requests that bit even when the caller
    // did not.
    for (int64 mask : {bits({0, 27}), bits({27})}) {
        node.sim->clearLog();
        ASSERT_EQ(st_query_tags_cond_v2(c.h, items, 1, mask, 0, &it), 0);
        std::vector<StatsTagPropV2> v2 = drain<StatsTagPropV2>(it, &end);
        ut_free_iterator(it);
        EXPECT_EQ(end, 119626);
        ASSERT_EQ(v2.size(), 2500u) << mask;
        pages = node.sim->requests(kDnCmdStQueryTagsCondV2);
        ASSERT_EQ(pages.size(), 3u);
        for (const Request& p : pages) {
            // Steps over the start id and the wanted count to reach the 64-bit mask.
            ByteReader in(p.body);
            in.u32();
            in.i32();
            EXPECT_EQ(in.u64(), uint64_t(mask | 1)) << "the wire mask carries bit 0";
        }
        EXPECT_EQ(ByteReader(pages[1].body).u32(), 1000u) << "continues after the last id";
        EXPECT_EQ(ByteReader(pages[2].body).u32(), 2000u);
        if (mask & 1) {
            EXPECT_EQ(v2[2499].nTagID, 2500u);
            EXPECT_STREQ(v2[1000].szTagName, "p1000");
        } else {
            // The id was fetched only for paging, so it is removed again: a caller who did not ask
            // for bit 0 gets neither id nor name.
            EXPECT_EQ(v2[2499].nTagID, 0u);
            EXPECT_EQ(v2[1000].szTagName[0], 0);
        }
        EXPECT_EQ(v2[5].nScanPeriod, 0);
    }
}

TEST(AdminSt, PagingByPosition)
{
    StNode node;
    node.fill(3000, "p");
    StConn c(node);
    QueryTagPropItem items[1] = {cond(0, 6, "p*")};
    int32 end = 0;

    // One listing by position: asked holds the count expected in each request, and delivered the
    // number of records that must come out.
    struct Case {
        bool v2;
        uint32 start;
        int32 wanted;
        std::vector<int32> asked;
        size_t delivered;
    };
    // Requests are capped at 1000, so 1500 becomes 1000 and 500, and 2000 is exactly two requests
    // with no empty third. Zero or a negative count ends at once without traffic. From 2990 only
    // 10 of 3000 tags remain, and the short page ends the listing with no further request.
    const std::vector<Case> cases = {
        {false, 10, 5, {5}, 5},
        {true, 10, 5, {5}, 5},
        {false, 0, 1500, {1000, 500}, 1500},
        {true, 0, 1500, {1000, 500}, 1500},
        {false, 0, 2000, {1000, 1000}, 2000},
        {true, 100, 2000, {1000, 1000}, 2000},
        {true, 0, 0, {}, 0},
        {true, 0, -3, {}, 0},
        {false, 2990, 100, {100}, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.v2) + " " + std::to_string(k.start) + " " + std::to_string(k.wanted));
        node.sim->clearLog();
        QDHANDLE it = nullptr;
        const int32_t cmd = k.v2 ? kDnCmdStQueryPageTagsV2 : kDnCmdStQueryPageTags;
        if (k.v2)
            ASSERT_EQ(st_query_specify_page_tags_cond_v2(c.h, items, 1, bits({0}), 0, k.start, k.wanted, &it), 0);
        else
            ASSERT_EQ(st_query_specify_page_tags_cond(c.h, items, 1, bits({0}), k.start, k.wanted, &it), 0);
        size_t n = 0;
        uint32 first = 0;
        if (k.v2) {
            std::vector<StatsTagPropV2> got = drain<StatsTagPropV2>(it, &end);
            n = got.size();
            // An empty listing has no first record, so 0 stands in and the check of the first id
            // is skipped.
            first = n ? got[0].nTagID : 0;
        } else {
            std::vector<StatsTagProp> got = drain<StatsTagProp>(it, &end);
            n = got.size();
            first = n ? got[0].nTagID : 0;
        }
        EXPECT_EQ(end, 119626);
        StatsTagPropV2 after;
        // A finished iterator keeps answering with the end code, and the request count checked
        // below shows that asking again sends nothing.
        EXPECT_EQ(ut_get_item_step(it, &after), 119626) << "again at the end";
        ut_free_iterator(it);
        EXPECT_EQ(n, k.delivered);
        if (n) {
            // Ids start at 1 and positions at 0, so position 10 holds id 11.
            EXPECT_EQ(first, k.start + 1);
        }
        std::vector<Request> pages = node.sim->requests(cmd);
        ASSERT_EQ(pages.size(), k.asked.size());
        uint32 start = k.start;
        for (size_t i = 0; i < pages.size(); ++i) {
            ByteReader in(pages[i].body);
            EXPECT_EQ(in.u32(), start) << i;
            EXPECT_EQ(in.i32(), k.asked[i]) << i;
            // The start moves on by the count asked for, so 1500 from 0 gives starts 0 and 1000.
            start += uint32(k.asked[i]);
        }
    }
    // Both this call and the next pass a null iterator, yet a wanted count of 0 gives 119550: the
    // count is checked before the pointer.
    EXPECT_EQ(st_query_specify_page_tags_cond(c.h, items, 1, 1, 0, 0, nullptr), 119550);
    QDHANDLE it = nullptr;
    EXPECT_EQ(st_query_specify_page_tags_cond(c.h, items, 1, 1, 0, 5, nullptr), 119501);
    EXPECT_EQ(st_query_tags_cond(c.h, items, 1, 1, nullptr), 119501);
    QueryTagPropItem bad = cond(42, 0, "x");
    EXPECT_EQ(st_query_tags_cond(c.h, &bad, 1, 1, &it), 119551);
    EXPECT_EQ(st_query_tags_cond_v2(c.h, &bad, 1, 1, 0, &it), 119551);
    EXPECT_EQ(st_query_tags_cond(c.h, items, 0, 1, &it), 119554);
    // None of the refused calls wrote a handle, so there is nothing to free.
    EXPECT_EQ(it, nullptr);
}

TEST(AdminSt, BadPageReplies)
{
    StNode node;
    node.fill(20, "p");
    StConn c(node);
    QueryTagPropItem items[1] = {cond(0, 6, "p*")};
    StatsTagProp one1;
    StatsTagPropV2 one2;

    // One byte after the next start id.
    QDHANDLE it = nullptr;
    ASSERT_EQ(st_query_tags_cond(c.h, items, 1, 1, &it), 0);
    // Lengthens a single reply by one byte. The page is refused for it, but the iterator keeps its
    // place, so the next step can repeat the request.
    node.sim->shapeReplies(kDnCmdStQueryTagsCond, Shape::Long, 1, 1);
    EXPECT_EQ(ut_get_item_step(it, &one1), 119613);
    EXPECT_EQ(ut_get_item_step(it, &one1), 0) << "the page is asked for again";
    ut_free_iterator(it);

    // A second-form reply counting more than the page holds.
    node.sim->setHandler(kDnCmdStQueryPageTagsV2, [](const Request&) {
        // Code 0, then a count of 6 where 5 were wanted, then the mask. No records follow, so the
        // count has to be refused before any are read.
        return Reply(ByteWriter().i32(0).i32(6).u64(1).take());
    });
    ASSERT_EQ(st_query_specify_page_tags_cond_v2(c.h, items, 1, 1, 0, 0, 5, &it), 0);
    EXPECT_EQ(ut_get_item_step(it, &one2), 110003);
    node.sim->setHandler(kDnCmdStQueryPageTagsV2, [](const Request&) {
        return Reply(ByteWriter().i32(0).i32(-1).u64(1).take());
    });
    // Same iterator as before: a failed page does not end it, and the next step asks again and
    // meets the negative count, which has its own code.
    EXPECT_EQ(ut_get_item_step(it, &one2), 116202);
    ut_free_iterator(it);

    // A by-id page whose records carry no ids does not move on.
    node.sim->setHandler(kDnCmdStQueryTagsCondV2, [](const Request&) {
        ByteWriter w;
        // Code 0, one record, a mask with bit 27 alone, then scan period 10. Without an id the
        // iterator cannot tell where the next page starts and would ask for the same one over and
        // over, so it stops with 119602.
        w.i32(0).i32(1).u64(1LL << 27).i32(10);
        return Reply(w.take());
    });
    ASSERT_EQ(st_query_tags_cond_v2(c.h, items, 1, 1LL << 27, 0, &it), 0);
    EXPECT_EQ(ut_get_item_step(it, &one2), 119602);
    ut_free_iterator(it);

    // A first-form count above the wanted count or negative.
    for (int32 count : {1001, -1}) {
        node.sim->setHandler(kDnCmdStQueryTagsCond, [count](const Request&) {
            return Reply(ByteWriter().i32(0).i32(count).u32(0).take());
        });
        ASSERT_EQ(st_query_tags_cond(c.h, items, 1, 1, &it), 0);
        // A page holds at most 1000 records, so 1001 is just over the limit; both counts are
        // refused although the reply has the right length.
        EXPECT_EQ(ut_get_item_step(it, &one1), 119601) << count;
        ut_free_iterator(it);
    }

    // A negative count and a short count reply.
    node.sim->setHandler(kDnCmdStQueryTagsCount, [](const Request&) {
        return Reply(ByteWriter().i32(0).i32(-4).take());
    });
    int32 n = 0;
    EXPECT_EQ(st_query_tag_num_cond(c.h, items, 1, &n), 116202);
    node.sim->setHandler(kDnCmdStQueryTagsCount, [](const Request&) {
        // Two bytes where the four-byte count belongs, so the reply is too short (116201), unlike
        // the complete but negative count before it (116202).
        return Reply(ByteWriter().i32(0).u16(1).take());
    });
    EXPECT_EQ(st_query_tag_num_cond(c.h, items, 1, &n), 116201);

    // Replies of 3 bytes.
    StatsTagProp v1 = v1Tag("short");
    StatsTagPropV2 v2 = v2Tag("short");
    uint32 id = 0;
    struct Short {
        const char* name;
        int32_t command;
        std::function<int32()> call;
        int32 expected;
    };
    // The expected code depends on the call: most first-form calls report a short reply as 119613,
    // while the first-form property query and all second-form calls report 116201.
    const std::vector<Short> shorts = {
        {"add", kDnCmdStAddTag, [&] { return st_add_tag(c.h, &v1, kV1AddMask); }, 119613},
        {"delete", kDnCmdStDeleteTag, [&] { return st_delete_tag(c.h, 1); }, 119613},
        {"modify", kDnCmdStModifyTagProp, [&] { return st_modify_tag_prop(c.h, 1, &v1, bits({27})); }, 119613},
        {"query id", kDnCmdStQueryTagId, [&] { return st_query_tagid(c.h, "p1", &id); }, 119613},
        {"query prop", kDnCmdStQueryTagProp, [&] { return st_query_tag_prop(c.h, 1, &v1); }, 116201},
        {"add v2", kDnCmdStAddTagV2, [&] { return st_add_tag_v2(c.h, &v2, kV2AddMask, 0); }, 116201},
        {"modify v2", kDnCmdStModifyTagPropV2, [&] { return st_modify_tag_prop_v2(c.h, 1, &v2, bits({27}), 0); },
         116201},
        {"query prop v2", kDnCmdStQueryTagPropV2, [&] { return st_query_tag_prop_v2(c.h, 1, &v2); }, 116201},
    };
    for (const Short& s : shorts) {
        // Cuts one reply to 3 bytes, too few even for the four-byte return code, so no result can
        // be taken from it.
        node.sim->shapeReplies(s.command, Shape::Short, 1, 3);
        EXPECT_EQ(s.call(), s.expected) << s.name;
    }
    // The id query with a code of 0 and no id behind it.
    node.sim->setHandler(kDnCmdStQueryTagId, [](const Request&) { return Reply(ByteWriter().i32(0).u16(1).take()); });
    EXPECT_EQ(st_query_tagid(c.h, "p1", &id), 119613);
}

TEST(AdminSt, SteppingAfterDisconnect)
{
    StNode node;
    node.fill(1500, "p");
    // Connects by hand because the test has to disconnect in the middle, while its iterators are
    // still alive.
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect(node.sim->ip().c_str(), node.sim->port(), nullptr, 0, &h, 5), 0);
    QueryTagPropItem items[1] = {cond(0, 6, "p*")};
    QDHANDLE it1 = nullptr, it2 = nullptr;
    ASSERT_EQ(st_query_tags_cond_v2(h, items, 1, 1, 0, &it1), 0);
    ASSERT_EQ(st_query_specify_page_tags_cond(h, items, 1, 1, 0, 1500, &it2), 0);
    StatsTagPropV2 one2;
    StatsTagProp one1;
    // Fetches the first page of 1000 records into it1. it2 is left unstepped, so it holds no
    // records when the connection goes.
    ASSERT_EQ(ut_get_item_step(it1, &one2), 0);
    ASSERT_EQ(nt_disconnect(h), 0);
    node.sim->clearLog();
    EXPECT_EQ(ut_get_item_step(it1, &one2), 0) << "the page fetched before";
    // With one step before the disconnect and one after it, 998 more use up the 1000 records of
    // the page. The next step needs a new page and gets 119502, the code for an invalid handle.
    for (int i = 0; i < 998; ++i)
        ut_get_item_step(it1, &one2);
    EXPECT_EQ(ut_get_item_step(it1, &one2), 119502);
    // Nothing was fetched for this iterator, so its very first step fails; the check below
    // confirms that neither iterator sent anything.
    EXPECT_EQ(ut_get_item_step(it2, &one1), 119502);
    EXPECT_EQ(node.calls().size(), 0u);
    // Iterators are not released by the disconnect and still have to be freed by the caller.
    ut_free_iterator(it1);
    ut_free_iterator(it2);
}
