// Alarm groups against the simulated config centre's group store: the
// single-group operations and their log lines, reading several groups, and
// the paged child lists.
// ctest-label: sim
#include <vector>

#include "cc_store_fixture.h"
#include "dn_mgr_fixture.h"
#include "sim/sim_cc_alarm_groups.h"
#include "sim/sim_dn_alarm.h"

using namespace cctest;

namespace {

// Drives the alarm group calls through a connected client and compares the return codes and output
// arguments, the requests the simulated server received and the log text. Groups are created
// through the API or put straight into the store, which adds nothing to the request count that a
// test checks afterwards. Opening a child list sends nothing; stepping its handle fetches the
// pages. The page size is the global g_nCacheCapacity, which the paging tests set before they open
// a list.
QD3AlarmGroup Group(const std::string& name, const std::string& desc, uint32 parent, uint32 id = 0)
{
    QD3AlarmGroup g;
    std::memset(&g, 0, sizeof(g));
    // The record was zeroed above, so copying one byte less than the field leaves a terminator
    // even when the name fills it.
    std::strncpy(g.szName, name.c_str(), sizeof(g.szName) - 1);
    std::strncpy(g.szDesc, desc.c_str(), sizeof(g.szDesc) - 1);
    g.nParentID = parent;
    g.nGroupID = id;
    return g;
}

using AlarmGroups = CcStore<qdsim::CcAlarmGroups>;

// The steps depend on each other: the id given to the parent is needed to add the child, and the
// child's id is then used to find, rename, read and delete it.
TEST_F(AlarmGroups, SingleGroupOperationsReachTheStoreAndLogTheirLines)
{
    dnmgr::TarnLogCapture log;
    const QD3AlarmGroup parent = Group("plant", "the plant", 0);
    uint32 parentId = 99;
    ASSERT_EQ(am3_add_group(&parent, &parentId), 0);
    ASSERT_NE(parentId, 0u);
    const QD3AlarmGroup child = Group("boilers", "", parentId);
    uint32 childId = 0;
    ASSERT_EQ(am3_add_group(&child, &childId), 0);

    // Looked up by name under its parent: the request holds only the two.
    uint32 found = 0;
    ASSERT_EQ(am3_query_group_id("boilers", parentId, &found), 0);
    EXPECT_EQ(found, childId);
    // Fields that were not filled read back as 0 and empty text, so the last two checks show that
    // no id or description went out with the lookup.
    const proto::AmGroup sent = LastBody<proto::AmGroup>(qdsim::kCcCmdAmGroupId);
    EXPECT_EQ(sent.name(), "boilers");
    EXPECT_EQ(sent.parent_id(), parentId);
    EXPECT_EQ(sent.id(), 0u);
    EXPECT_EQ(sent.desc(), "");

    // Modify sends a copy whose id is the given one; the caller's record
    // stays as it was.
    const QD3AlarmGroup renamed = Group("furnaces", "hot", parentId, 12345);
    ASSERT_EQ(am3_modify_group(childId, &renamed), 0);
    EXPECT_EQ(renamed.nGroupID, 12345u);
    QD3AlarmGroup read;
    // The filler bytes are neither zero nor terminators, so the text checks pass only if the query
    // wrote both strings with their ends.
    std::memset(&read, 0xAB, sizeof(read));
    ASSERT_EQ(Api().am3_query_group(childId, &read), 0);
    EXPECT_STREQ(read.szName, "furnaces");
    EXPECT_STREQ(read.szDesc, "hot");

    ASSERT_EQ(am3_delete_group(childId), 0);
    // Any id is sent, 0 included: the server decides.
    EXPECT_EQ(am3_delete_group(0), qdsim::kDnErrNoGroup);
    // Both deletes reached the server, the refused one for id 0 included, so there is no local
    // check on the id.
    EXPECT_EQ(Sent(qdsim::kCcCmdAmDeleteGroup), 2u);

    const std::string text = log.text();
    const int p = static_cast<int>(parentId);
    const int c = static_cast<int>(childId);
    for (const std::string& line : {
             // A braced list in a range-for needs elements of one type. The two plain literals are
             // therefore wrapped in std::string to match the lines built by concatenation.
             std::string("[DEBUG] am3_add_group name plant desc the plant\n"),
             "[DEBUG] am3_add_group ok groupid " + std::to_string(p) + "\n",
             "[DEBUG] am3_query_group_id name boilers parendid " + std::to_string(p) + "\n",
             "[DEBUG] am3_query_group_id groupid " + std::to_string(c) + "\n",
             "[DEBUG] am3_modify_group groupid " + std::to_string(c) + "\n",
             "[DEBUG] am3_modify_group ok groupid " + std::to_string(c) + "\n",
             "[DEBUG] am3_query_group groupid " + std::to_string(c) + "\n",
             "[DEBUG] am3_query_group ok groupid " + std::to_string(c) + "\n",
             "[DEBUG] am3_delete_group groupid " + std::to_string(c) + "\n",
             std::string("[DEBUG] am3_delete_group ok \n"),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The refused delete logged no success.
    EXPECT_EQ(dnmgr::Count(text, "am3_delete_group ok "), 1u);
}

// Adding checks the name before anything is sent, while modifying passes even an empty name on.
// The refused add also sets the output id to 0, which is why it starts at 7.
TEST_F(AlarmGroups, ChecksRefuseWithoutTrafficOrLogButModifyLeavesTheNameToTheServer)
{
    dnmgr::TarnLogCapture log;
    const QD3AlarmGroup bad = Group("bad*name", "", 0);
    uint32 id = 7;
    EXPECT_EQ(am3_add_group(&bad, &id), 119588);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(log.text().find("am3_add_group"), std::string::npos);

    // Put directly into the store, so the modify is the first request the server sees in this
    // test.
    const uint32 g = store_->addGroup("g", 0);
    const QD3AlarmGroup empty = Group("", "", 0);
    // The store keeps whatever name it is given.
    EXPECT_EQ(am3_modify_group(g, &empty), 0);
    EXPECT_EQ(Sent(qdsim::kCcCmdAmModifyGroup), 1u);
    EXPECT_EQ(store_->groups().at(0).name(), "");
}

// The batch call asks for one group at a time, and each block shows a different rule for combining
// the single results into the codes and the return value.
TEST_F(AlarmGroups, ReadingSeveralGroups)
{
    const uint32 g1 = store_->addGroup("one", 0, "first");
    store_->addGroup("two", 0);
    const uint32 g3 = store_->addGroup("three", g1);
    const uint32 unknown = 4000;
    qdsim::SimServer& s = host_->server();

    {  // One unknown: the others filled, its code set, 119627.
        const uint32 ids[3] = {g1, unknown, g3};
        QD3AlarmGroup groups[3];
        // Starting at 5 shows that the successful slots are really set to 0 and not merely left
        // alone.
        int32 codes[3] = {5, 5, 5};
        EXPECT_EQ(am3_query_group_props(3, ids, groups, codes), 119627);
        EXPECT_EQ(codes[0], 0);
        EXPECT_EQ(codes[1], qdsim::kDnErrNoGroup);
        EXPECT_EQ(codes[2], 0);
        EXPECT_STREQ(groups[0].szName, "one");
        EXPECT_STREQ(groups[0].szDesc, "first");
        EXPECT_STREQ(groups[1].szName, "");
        EXPECT_STREQ(groups[2].szName, "three");
        EXPECT_EQ(groups[2].nParentID, g1);
    }
    {  // A connection failure on the first group ends the batch at once.
        s.clearLog();
        // Three groups are wanted but one request is counted, so the remaining two were given the
        // connection code without being asked for.
        s.injectResult(qdsim::kCcCmdAmGroup, 110345);
        const uint32 ids[3] = {g1, g1, g3};
        QD3AlarmGroup groups[3];
        int32 codes[3];
        EXPECT_EQ(am3_query_group_props(3, ids, groups, codes), 110345);
        EXPECT_EQ(Sent(qdsim::kCcCmdAmGroup), 1u);
        for (int32 code : codes)
            EXPECT_EQ(code, 110345);
    }
    {  // None read: every code is the last failure's.
        // The three replies fail with different codes. The last one, 117102, replaces the earlier
        // two in the array, so the code of a single slot does not tell what its own request got.
        s.scriptReplies(qdsim::kCcCmdAmGroup, {qdsim::Scripted::result(117100), qdsim::Scripted::result(117101),
                                               qdsim::Scripted::result(117102)});
        const uint32 ids[3] = {g1, g1, g3};
        QD3AlarmGroup groups[3];
        int32 codes[3];
        EXPECT_EQ(am3_query_group_props(3, ids, groups, codes), 117102);
        for (int32 code : codes)
            EXPECT_EQ(code, 117102);
    }
    {  // A connection failure after a group was read: nothing counts as
       // read, but the group read stays filled.
        s.clearLog();
        const uint32 ids[2] = {g3, g1};
        QD3AlarmGroup groups[2];
        int32 codes[2];
        // A reply delayed by zero milliseconds is the normal answer, which lets the first group be
        // read before the second request fails.
        s.scriptReplies(qdsim::kCcCmdAmGroup, {qdsim::Scripted::delayed(std::chrono::milliseconds(0)),
                                               qdsim::Scripted::result(110333)});
        EXPECT_EQ(am3_query_group_props(2, ids, groups, codes), 110333);
        EXPECT_STREQ(groups[0].szName, "three");
        // The slot of the group that was read is overwritten too. A caller has to go by the codes,
        // not by whether a record looks filled.
        EXPECT_EQ(codes[0], 110333);
        EXPECT_EQ(codes[1], 110333);
    }
    s.clearLog();
    // The count is refused before the arrays are looked at, so null pointers do not matter here
    // and nothing is sent.
    EXPECT_EQ(am3_query_group_props(0, nullptr, nullptr, nullptr), 119578);
    EXPECT_EQ(Sent(), 0u);
}

// Tags 10, 20 up to 15000 are read with a page size of 1000. The first page ends at 10000, so the
// second starts at 10001 and brings the remaining 500. That page is short, which ends the list
// without a third request.
TEST_F(AlarmGroups, ChildListsPageFromTheLastIdPlusOne)
{
    dnmgr::TarnLogCapture log;
    const uint32 g = store_->addGroup("g", 0);
    for (uint32 i = 1; i <= 1500; ++i)
        store_->addTag(g, qdsim::kCcChildAlarmTag, i * 10);
    qd3::api::g_nCacheCapacity = 1000;
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
    ASSERT_EQ(am3_query_group_child_tags(g, &h), 0);
    // The handle exists but no page has been asked for yet; fetching waits for the first step.
    EXPECT_EQ(Sent(), 0u);
    int32 end = 0;
    int32 again = 0;
    const std::vector<uint32> ids = Items<uint32>(h, end, again);
    ASSERT_EQ(ids.size(), 1500u);
    EXPECT_EQ(ids.front(), 10u);
    EXPECT_EQ(ids.back(), 15000u);
    // Stepping once more after the end gives the same end code again.
    EXPECT_EQ(end, 119626);
    EXPECT_EQ(again, 119626);

    const std::vector<qdsim::Request> sent = host_->server().requests(qdsim::kCcCmdAmGroupChildren);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<uint32> starts;
    for (const qdsim::Request& r : sent) {
        proto::QueryGroupChildCondition cond;
        ASSERT_TRUE(cond.ParseFromArray(r.body.data(), static_cast<int>(r.body.size())));
        EXPECT_EQ(cond.group(), g);
        EXPECT_EQ(cond.child_type(), 1);
        EXPECT_EQ(cond.capacity(), 1000);
        starts.push_back(cond.start());
    }
    // The first page starts at 0 and the next at the last id received plus one, 10000 + 1.
    EXPECT_EQ(starts, (std::vector<uint32>{0, 10001}));
    const std::string text = log.text();
    const std::string gs = std::to_string(g);
    EXPECT_NE(text.find("am3_query_group_child_items_in groupid " + gs + " childtype 1 startid 0 cnt 1000\n"),
              std::string::npos);
    // The closing line shows the position after the page was taken, so startid is already the next
    // start and cnt is the number received.
    EXPECT_NE(text.find("am3_query_group_child_items_in done groupid " + gs + " childtype 1 startid 10001 cnt 1000\n"),
              std::string::npos);
    EXPECT_NE(text.find("am3_query_group_child_items_in done groupid " + gs + " childtype 1 startid 15001 cnt 500\n"),
              std::string::npos);
}

// One group holds a child of each of three kinds. A list that asked for the wrong kind would
// return another id or more than one, so comparing with a single id is enough.
TEST_F(AlarmGroups, EachChildListAsksForItsOwnKind)
{
    const uint32 g = store_->addGroup("g", 0);
    const uint32 sub = store_->addGroup("sub", g);
    store_->addTag(g, qdsim::kCcChildAlarmTag, 100);
    store_->addTag(g, qdsim::kCcChildSpcTag, 200);
    const struct {
        int32 (*open)(uint32, QD3HANDLE*);
        uint32 id;
    } cases[] = {{am3_query_group_child_groups, sub}, {am3_query_group_child_tags, 100},
                 {spc3_query_group_child_tags, 200}};
    for (const auto& c : cases) {
        QD3HANDLE h = nullptr;
        ASSERT_EQ(c.open(g, &h), 0);
        int32 end = 0;
        int32 again = 0;
        EXPECT_EQ(Items<uint32>(h, end, again), std::vector<uint32>{c.id});
        EXPECT_EQ(end, 119626);
    }
}

// The next start would be 0xFFFFFFFF + 1, which wraps to 0 in 32 bits and would read the list from
// the beginning again. A page size of 3 makes the only page a full one, so the end cannot be
// recognised by a short page.
TEST_F(AlarmGroups, AFullPageEndingWithTheLargestIdEndsTheList)
{
    const uint32 g = store_->addGroup("g", 0);
    for (uint32 id : {5u, 6u, 0xFFFFFFFFu})
        store_->addTag(g, qdsim::kCcChildSpcTag, id);
    qd3::api::g_nCacheCapacity = 3;
    QD3HANDLE h = nullptr;
    ASSERT_EQ(spc3_query_group_child_tags(g, &h), 0);
    int32 end = 0;
    int32 again = 0;
    EXPECT_EQ(Items<uint32>(h, end, again), (std::vector<uint32>{5, 6, 0xFFFFFFFFu}));
    EXPECT_EQ(end, 119626);
    EXPECT_EQ(again, 119626);
    // A single request shows that the end was found from the last id and not by asking for another
    // page.
    EXPECT_EQ(Sent(qdsim::kCcCmdAmGroupChildren), 1u);
}

}  // namespace
