// Security administration against the simulated config centre: what each
// change sends and returns, the whole lists, the management-security read
// and the tag lists paged by position.
// ctest-label: sim
#include <functional>

#include "dn_mgr_fixture.h"
#include "sec_fixture.h"

using namespace sectest;

namespace {

// Adds nothing to Sec. The separate type gives these tests a suite name of their own, while the
// simulated centre and its store come from the base.
class SecOps : public Sec {
};

// Works in two halves. First each call gets a scripted reply code, so that the code and the body
// of the request can be compared without the store taking part. Then a few of the same calls run
// unscripted, to show that the store accepts what they send.
TEST_F(SecOps, EachChangeSendsItsBodyAndReturnsTheServersCode)
{
    QD3SecUser user{};
    Set(user.szUserName, "u1");
    Set(user.szPasswd, "Pass1!");
    Set(user.szUserDesc, "desc");
    QD3SecGroup group{};
    Set(group.szGroupName, "g1");
    Set(group.szGroupDesc, "gd");
    // At 100 bytes this is longer than a user or group description may be: those are refused from
    // 64 bytes on. It must arrive whole in itemFields.
    const std::string longDesc(100, 'd');  // sent unchecked
    QD3SecAuthItem item{};
    Set(item.szName, "i1");
    Set(item.szDesc, longDesc);
    item.nAuth = -7;
    QD3SecResourceGroup rg{};
    Set(rg.szName, "rg");
    Set(rg.szDesc, "rd");
    // The three numbers are outside what a real tree of groups would hold, or unrelated to it, so
    // that a check or a default would show. They are expected as signed decimal text: "-1", "7",
    // "99".
    rg.nAccesstype = -1;
    rg.nParentId = 7;
    rg.nLevel = 99;
    const QD3SecTrust trust = Trust("t1", "10.0.0.1", "10.0.0.9", "u1");
    const QD3SecACRule rule = Rule("r1", "010.0.0.1", "10.0.0.2", "u1", true);
    const QD3SecItem sec = Item("own", "op", 5);
    // Shared by the add and the modify row, which must send the same fields in the same order:
    // name, description, access type, parent, level.
    const Fields rgFields{"rg", "rd", "-1", "7", "99"};
    const Fields itemFields{"i1", longDesc, "-7"};

    // The lambdas hold references to the records above, so nothing is sent while the table is
    // built. Each call is made in the loop, after its reply has been scripted.
    const struct {
        int32 cmd;
        std::function<int32()> call;
        Fields fields;
    } cases[] = {
        {203, [&] { return sc3_add_user(&user); }, {"u1", "Pass1!", "desc"}},
        {204, [&] { return sc3_delete_user("u1"); }, {"u1"}},
        {205, [&] { return sc3_add_group(&group); }, {"g1", "gd"}},
        {206, [&] { return sc3_delete_group("g1"); }, {"g1"}},
        {207, [&] { return sc3_add_user_to_group("u1", "g1"); }, {"u1", "g1"}},
        {208, [&] { return sc3_delete_user_from_group("u1", "g1"); }, {"u1", "g1"}},
        {209, [&] { return sc3_modify_user_desc("u1", "nd"); }, {"u1", "nd"}},
        {210, [&] { return sc3_modify_group_desc("g1", "gnd"); }, {"g1", "gnd"}},
        {216, [&] { return sc3_modify_manage_security(QD3_SC_ITEM_TYPE_DISPATCH, &sec); }, {"3", "own", "op", "5"}},
        {218, [&] { return sc3_add_trust(&trust); }, {"t1", "10.0.0.1", "10.0.0.9", "u1"}},
        {219, [&] { return sc3_delete_trust("t1"); }, {"t1"}},
        {221, [&] { return sc3_add_auth_item(&item); }, itemFields},
        {222, [&] { return sc3_delete_auth_item("i1"); }, {"i1"}},
        {223, [&] { return sc3_modify_auth_item(&item); }, itemFields},
        {224, [&] { return sc3_add_auth_item_to_group("i1", "g1"); }, {"i1", "g1"}},
        {225, [&] { return sc3_delete_auth_item_from_group("i1", "g1"); }, {"i1", "g1"}},
        {230, [&] { return sc3_add_resource_group(&rg); }, rgFields},
        {231, [&] { return sc3_delete_resource_group("rg"); }, {"rg"}},
        {232, [&] { return sc3_modify_resource_group(&rg); }, rgFields},
        {234, [&] { return sc3_add_resource_group_to_group("rg", "g1"); }, {"rg", "g1"}},
        {235, [&] { return sc3_delete_resource_group_from_group("rg", "g1"); }, {"rg", "g1"}},
        // Addresses are sent as given (a leading zero passes the rule).
        {245, [&] { return sc3_add_ac_rule(&rule); }, {"r1", "010.0.0.1", "10.0.0.2", "u1", "1"}},
        {246, [&] { return sc3_delete_ac_rule("r1"); }, {"r1"}},
    };
    // Raised before each call, so the rows get 119901 to 119923. As no two rows share a code, a
    // fixed or left-over result could not pass for the server's.
    int32 code = 119900;
    for (const auto& c : cases) {
        // Has to come before the call, because it sets the reply to the next request with this
        // command number. One scripted reply serves one request.
        Store().answerNext(c.cmd, ++code);
        EXPECT_EQ(c.call(), code) << c.cmd;
        // The command number is checked here too: the fields are looked up under c.cmd, so a body
        // sent with another command would not be found.
        EXPECT_EQ(Last(c.cmd), c.fields) << c.cmd;
    }
    // One request for each of the 23 rows. A call that first looked something up, or that sent its
    // change twice, would raise the count.
    EXPECT_EQ(SecurityRequests(), 23u);
    EXPECT_TRUE(Store().users().empty()) << "scripted answers leave the store alone";

    // Unscripted, the store applies them.
    EXPECT_EQ(sc3_add_user(&user), 0);
    // The same record again: the store refuses a second user of that name, and the code reaches
    // the caller unchanged.
    EXPECT_EQ(sc3_add_user(&user), qdsim::kCcSecExists);
    EXPECT_EQ(sc3_add_group(&group), 0);
    EXPECT_EQ(sc3_add_user_to_group("u1", "g1"), 0);
    // The user exists but the group does not. The member list in the next check still holds the
    // single pair, so the refused link left nothing behind.
    EXPECT_EQ(sc3_add_user_to_group("u1", "g9"), qdsim::kCcSecNotFound);
    EXPECT_EQ(Store().members(), (std::vector<std::pair<std::string, std::string>>{{"u1", "g1"}}));
    EXPECT_EQ(sc3_check_auth("u1", "Pass1!"), 0) << "a user added here logs in";
}

// Three ways for an exchange to fail, each with its own code: a reply cut short gives 116201, an
// unreadable one 116204, and a call without a connection 117804. The disconnect comes last because
// the two shaped replies need the connection.
TEST_F(SecOps, FailedExchangeAndBadRepliesGiveTheirCodes)
{
    host_->server().shapeReplies(qdsim::kCcCmdDeleteGroup, qdsim::Shape::Short, 1, 3);
    EXPECT_EQ(sc3_delete_group("g1"), 116201);
    host_->server().shapeReplies(qdsim::kCcCmdDeleteGroup, qdsim::Shape::Garbage, 1, 40);
    EXPECT_EQ(sc3_delete_group("g1"), 116204);
    nt3_disconnect();
    EXPECT_EQ(sc3_delete_group("g1"), 117804);
}

// Names of the items of a list.
std::string NameOf(const QD3SecUser& r) { return r.szUserName; }
std::string NameOf(const QD3SecGroup& r) { return r.szGroupName; }
std::string NameOf(const QD3SecAuthItem& r) { return r.szName; }
std::string NameOf(const QD3SecResourceGroup& r) { return r.szName; }
std::string NameOf(const QD3SecTrust& r) { return r.szTrustName; }
std::string NameOf(const QD3SecACRule& r) { return r.szRuleName; }

// Asks for every list that comes whole, with or without an argument. The links below join the
// second entries, u2, g2 and r2, so a query that ignored its argument would also return u1, g1 or
// r1 and fail.
TEST_F(SecOps, EveryWholeListAsksOnceAndHandsOutItsItems)
{
    SimCcSecurity& s = Store();
    s.addUser("u1", "Pass1!");
    s.addUser("u2", "Pass2!");
    s.addGroup("g1");
    s.addGroup("g2");
    s.addResourceGroup({"r1", "", 0, 0, 0});
    s.addResourceGroup({"r2", "", 0, 0, 0});
    s.linkTag("r2", 7);
    // The links are made through the API, and ASSERT stops the test here if one fails, since the
    // lists would then differ for a reason that has nothing to do with them.
    ASSERT_EQ(sc3_add_user_to_group("u2", "g2"), 0);
    QD3SecAuthItem item{};
    Set(item.szName, "i1");
    ASSERT_EQ(sc3_add_auth_item(&item), 0);
    ASSERT_EQ(sc3_add_auth_item_to_group("i1", "g2"), 0);
    ASSERT_EQ(sc3_add_resource_group_to_group("r2", "g2"), 0);
    const QD3SecTrust trust = Trust("t1", "1.1.1.1", "1.1.1.2", "u1");
    ASSERT_EQ(sc3_add_trust(&trust), 0);
    const QD3SecACRule rule = Rule("a1", "1.1.1.1", "1.1.1.2", "u1", false);
    ASSERT_EQ(sc3_add_ac_rule(&rule), 0);
    // The set-up calls above were requests too. Clearing the log makes it start with the lists.
    host_->server().clearLog();

    // Opens one list and returns the names of its items. The value of sample is not used: its type
    // picks the record that Drain reads and the NameOf overload. Failures are put into the result
    // as text, so a single comparison covers them: "(refused)" when the list does not open, and an
    // extra "end N" entry when it ends with another code.
    auto names = [this](auto sample, std::function<int32(QD3HANDLE*)> open) {
        QD3HANDLE h = nullptr;
        std::vector<std::string> out;
        if (open(&h) != 0)
            return std::vector<std::string>{"(refused)"};
        int32 end = 0;
        for (const auto& r : Drain<decltype(sample)>(h, end))
            out.push_back(NameOf(r));
        // 119626 is the normal end of a list. Another code means that stepping stopped on an
        // error, even if the names read so far look right.
        if (end != 119626)
            out.push_back("end " + std::to_string(end));
        return out;
    };
    using V = std::vector<std::string>;
    // Here the calls run while the table is built, since names returns its result at once. The
    // loop below just compares. An empty sent means a request without fields, and a tag id goes
    // out as decimal text, as in "7".
    const struct {
        int32 cmd;
        V got;
        V want;
        Fields sent;
    } cases[] = {
        {211, names(QD3SecUser{}, sc3_query_all_users), {"u1", "u2"}, {}},
        {212, names(QD3SecUser{}, [](QD3HANDLE* h) { return sc3_query_members_of_group("g2", h); }), {"u2"}, {"g2"}},
        {213, names(QD3SecGroup{}, sc3_query_all_groups), {"g1", "g2"}, {}},
        {214, names(QD3SecGroup{}, [](QD3HANDLE* h) { return sc3_query_groups_of_user("u2", h); }), {"g2"}, {"u2"}},
        {217, names(QD3SecTrust{}, sc3_query_all_trusts), {"t1"}, {}},
        {226, names(QD3SecAuthItem{}, sc3_query_all_auth_items), {"i1"}, {}},
        {227, names(QD3SecAuthItem{}, [](QD3HANDLE* h) { return sc3_query_auth_items_of_group("g2", h); }), {"i1"},
         {"g2"}},
        {228, names(QD3SecGroup{}, [](QD3HANDLE* h) { return sc3_query_groups_of_auth_item("i1", h); }), {"g2"},
         {"i1"}},
        {233, names(QD3SecResourceGroup{}, sc3_query_all_resource_groups), {"r1", "r2"}, {}},
        {236,
         names(QD3SecResourceGroup{}, [](QD3HANDLE* h) { return sc3_query_resource_groups_of_group("g2", h); }),
         {"r2"}, {"g2"}},
        {237, names(QD3SecGroup{}, [](QD3HANDLE* h) { return sc3_query_groups_of_resource_group("r2", h); }), {"g2"},
         {"r2"}},
        {241, names(QD3SecResourceGroup{}, [](QD3HANDLE* h) { return sc3_query_resource_groups_of_tag(7, h); }),
         {"r2"}, {"7"}},
        {244, names(QD3SecACRule{}, sc3_query_all_ac_rules), {"a1"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.cmd;
        // Counted after the list was read to its end, so neither opening it nor stepping through
        // it may have asked a second time.
        EXPECT_EQ(host_->server().requestCount(c.cmd), 1u) << c.cmd;
        EXPECT_EQ(Last(c.cmd), c.sent) << c.cmd;
    }
}

// An empty list is no error when it is opened: the call returns 0 and gives a handle. The caller
// learns that there is nothing from the first step.
TEST_F(SecOps, EmptyListEndsAtTheFirstStep)
{
    QD3HANDLE h = nullptr;
    ASSERT_EQ(sc3_query_all_users(&h), 0);
    QD3SecUser u;
    EXPECT_EQ(ut3_get_item_step(h, &u), 119626);
    // The end is a lasting state. Stepping again gives the same code without asking the server
    // again, as the count of one request below confirms.
    EXPECT_EQ(ut3_get_item_step(h, &u), 119626);
    ut3_free_handle(h);
    EXPECT_EQ(host_->server().requestCount(qdsim::kCcCmdAllUsers), 1u);
}

TEST_F(SecOps, LongListIsFetchedOnceAndPagedInOrder)
{
    // The capacity is far below the 2500 groups. A list fetched by capacity would need three
    // requests, while this one must arrive with a single request and be handed out from memory.
    ut3_set_request_cache_capacity(1000);
    for (int i = 0; i < 2500; ++i)
        Store().addGroup("g" + std::to_string(i));
    QD3HANDLE h = nullptr;
    ASSERT_EQ(sc3_query_all_groups(&h), 0);
    int32 end = 0;
    const std::vector<QD3SecGroup> got = Drain<QD3SecGroup>(h, end);
    EXPECT_EQ(end, 119626);
    ASSERT_EQ(got.size(), 2500u);
    // The order is that of the additions, not of the alphabet: g2 must come before g10, which
    // sorting by text would reverse.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_STREQ(got[i].szGroupName, ("g" + std::to_string(i)).c_str());
    EXPECT_EQ(host_->server().requestCount(qdsim::kCcCmdAllGroups), 1u);
}

TEST_F(SecOps, ListRecordsAreCutToTheirFields)
{
    // Each text is longer than its field and loses its tail, so that the NUL still fits: the name
    // goes from 70 to 63 characters, the password from 140 to 127 and the description from 200 to
    // 127.
    Store().addUser(std::string(70, 'n'), std::string(140, 'p'), std::string(200, 'd'));
    QD3HANDLE h = nullptr;
    ASSERT_EQ(sc3_query_all_users(&h), 0);
    int32 end = 0;
    const std::vector<QD3SecUser> got = Drain<QD3SecUser>(h, end);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].szUserName), std::string(63, 'n'));
    EXPECT_EQ(std::string(got[0].szPasswd), std::string(127, 'p')) << "the password as the server gave it";
    EXPECT_EQ(std::string(got[0].szUserDesc), std::string(127, 'd'));
}

TEST_F(SecOps, ManageSecurityReadFillsTheRecordOnlyOnSuccess)
{
    // Type 2 is QD3_SC_ITEM_TYPE_GROUP, as the field "2" in the request shows. The owner name is
    // 70 characters long, to be cut to 63.
    Store().setManageSecurity(2, {std::string(70, 'o'), "operators", 33});
    QD3SecItem rec = Item("before", "before", 1);
    EXPECT_EQ(sc3_query_manage_security(QD3_SC_ITEM_TYPE_GROUP, &rec), 0);
    EXPECT_EQ(std::string(rec.szOwnGroupName), std::string(63, 'o'));
    EXPECT_STREQ(rec.szOperateGroupName, "operators");
    EXPECT_EQ(rec.nSecurity, 33);
    EXPECT_EQ(Last(qdsim::kCcCmdQueryManageSecurity), Fields{"2"});
    // A record the caller did not clear: the cut name still ends in its field.
    std::memset(&rec, 'Z', sizeof(rec));
    ASSERT_EQ(sc3_query_manage_security(QD3_SC_ITEM_TYPE_GROUP, &rec), 0);
    // Built with the full size of the field, so the last byte is compared too. With the record
    // filled with 'Z', a missing NUL would show up as a 'Z' there.
    EXPECT_EQ(std::string(rec.szOwnGroupName, sizeof(rec.szOwnGroupName)), std::string(63, 'o') + '\0');
    EXPECT_EQ(std::string(rec.szOperateGroupName, 10), std::string("operators") + '\0');

    const QD3SecItem before = Item("keep", "keep", 9);
    // Starts from known contents, so that the byte comparison after the failed read shows whether
    // a single field was touched.
    rec = before;
    Store().answerNext(qdsim::kCcCmdQueryManageSecurity, 119555);
    EXPECT_EQ(sc3_query_manage_security(QD3_SC_ITEM_TYPE_GROUP, &rec), 119555);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof(rec)), 0);
    EXPECT_EQ(sc3_query_manage_security(QD3_SC_ITEM_TYPE(0), &rec), qdsim::kCcSecNotFound) << "type 0 is asked";
    // The request carries type 0, so the "not found" above is the store's answer and not that of a
    // check made before sending.
    EXPECT_EQ(Last(qdsim::kCcCmdQueryManageSecurity), Fields{"0"});
}

TEST_F(SecOps, TagsOfAResourceGroupArePagedByPosition)
{
    // Has to exist before the calls, as the log lines of the pages are looked for in its text
    // further down.
    dnmgr::TarnLogCapture log;
    ut3_set_request_cache_capacity(1000);
    Store().addResourceGroup({"rg", "", 0, 0, 0});
    // Position 999 holds id 7997. If the next page started from the last id instead of the
    // position, the second request would not ask for 1000.
    for (uint32 i = 0; i < 2500; ++i)
        Store().linkTag("rg", 5000 + i * 3);  // ids unlike positions
    QD3HANDLE h = nullptr;
    ASSERT_EQ(sc3_query_tags_of_resource_group("rg", &h), 0);
    // Opening the list sends nothing. The first page is asked for by the first step.
    EXPECT_EQ(SecurityRequests(), 0u);
    int32 end = 0;
    const std::vector<uint32> ids = Drain<uint32>(h, end);
    EXPECT_EQ(end, 119626);
    ASSERT_EQ(ids.size(), 2500u);
    for (uint32 i = 0; i < 2500; ++i)
        ASSERT_EQ(ids[i], 5000 + i * 3);
    std::vector<Fields> asked;
    for (const SecDecoded& d : Store().decoded())
        asked.push_back(d.fields);
    // Each request gives the start position and the capacity. The third page brings 500 ids for
    // 1000 asked, which ends the list, so there is no fourth request.
    EXPECT_EQ(asked, (std::vector<Fields>{{"rg", "0", "1000"}, {"rg", "1000", "1000"}, {"rg", "2000", "1000"}}));

    const std::string text = log.text();
    EXPECT_NE(text.find("sc3_query_tags_of_resource_group_in startid 1000 capacity 1000 resourcegroupName rg"),
              std::string::npos)
        << text;
    // The two blanks before "result" belong to the logged text, so the search has to contain them
    // as well.
    EXPECT_NE(text.find("sc3_query_tags_of_resource_group_in done startid 2000 capacity 1000  result cnt 500 nRet 0"),
              std::string::npos)
        << text;
}

TEST_F(SecOps, TagPageWithMoreIdsThanAskedHandsOutNothing)
{
    // One id more than the capacity of 1000 set below, numbered from 1.
    std::vector<int64_t> ids(1001);
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<int64_t>(i + 1);
    ut3_set_request_cache_capacity(1000);
    Store().answerNext(qdsim::kCcCmdTagsOfResourceGroup, 0, ids);
    Store().answerNext(qdsim::kCcCmdTagsOfUser, 0, ids);
    // Both functions have the same signature and must treat such a page alike. The name x1 is not
    // in the store, which does not matter because the replies are scripted.
    for (auto open : {sc3_query_tags_of_resource_group, sc3_query_tags_of_user}) {
        QD3HANDLE h = nullptr;
        ASSERT_EQ(open("x1", &h), 0);
        uint32 id = 77;
        EXPECT_EQ(ut3_get_item_step(h, &id), 116202);
        // The first id in the reply is 1, so 77 shows that nothing was handed out, not even the
        // part of the page that would have fitted.
        EXPECT_EQ(id, 77u);
        ut3_free_handle(h);
    }
}

TEST_F(SecOps, TagsOfAUserThroughGroupsAndResourceGroups)
{
    dnmgr::TarnLogCapture log;
    // Five tags at three a page: the first request starts at 0 and gets 11, 12 and 13, the second
    // starts at 3 and gets 14 and 15. Two ids are fewer than three, so the list ends there.
    ut3_set_request_cache_capacity(3);
    SimCcSecurity& s = Store();
    s.addUser("u1", "Pass1!");
    s.addGroup("g1");
    s.addResourceGroup({"r1", "", 0, 0, 0});
    for (uint32 id : {11u, 12u, 13u, 14u, 15u})
        s.linkTag("r1", id);
    ASSERT_EQ(sc3_add_user_to_group("u1", "g1"), 0);
    ASSERT_EQ(sc3_add_resource_group_to_group("r1", "g1"), 0);
    // The two link calls above went through the server and were decoded as well. Without this the
    // count of two requests below would be too high.
    s.clearDecoded();

    QD3HANDLE h = nullptr;
    ASSERT_EQ(sc3_query_tags_of_user("u1", &h), 0);
    int32 end = 0;
    EXPECT_EQ(Drain<uint32>(h, end), (std::vector<uint32>{11, 12, 13, 14, 15}));
    EXPECT_EQ(end, 119626);
    EXPECT_EQ(Last(qdsim::kCcCmdTagsOfUser), (Fields{"u1", "3", "3"}));
    EXPECT_EQ(s.decoded().size(), 2u);
    const std::string text = log.text();
    EXPECT_NE(text.find("sc3_query_tags_of_user_in startid 3 capacity 3 username u1"), std::string::npos) << text;
    EXPECT_NE(text.find("sc3_query_tags_of_user_in done startid 3 capacity 3  result cnt 2 nRet 0"),
              std::string::npos)
        << text;

    // A failed page is the step's code; the next step asks again.
    Store().answerNext(qdsim::kCcCmdTagsOfUser, 119556);
    // The scripted failure is still waiting after this call, since opening sends nothing. The
    // first step takes it.
    ASSERT_EQ(sc3_query_tags_of_user("u1", &h), 0);
    uint32 id = 0;
    EXPECT_EQ(ut3_get_item_step(h, &id), 119556);
    EXPECT_EQ(ut3_get_item_step(h, &id), 0);
    // The failed page did not move the start position: the second step gets the first tag, not one
    // further on.
    EXPECT_EQ(id, 11u);
    ut3_free_handle(h);
}

}  // namespace
