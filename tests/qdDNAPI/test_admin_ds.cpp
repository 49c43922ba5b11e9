// Digital sets against the simulated node's digital-set store: checks that
// send nothing, request bytes, routing with redundancy, the bare 4-byte
// result, pages and the state-name lookup.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "admin_fixture.h"
#include "hex.h"
#include "qdAPI.h"
#include "qdAPIDs.h"
#include "sim/sim_dn_digital_set.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

// Runs the digital-set calls against a simulated data node with its own store of sets, so a test
// can compare what was sent with what the node then holds. A DsNode joins the server and its
// store, and a Conn opens a handle to one node, or to a host with a backup. Tests that compare
// whole logs clear them after connecting, so that the log holds just the calls under test. The
// node has to outlive the Conn, which the tests get by declaring it first. Some tests replace or
// distort the node's replies to reach the failure codes of the readers.
struct DsNode {
    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnDigitalSets> ds = std::make_shared<DnDigitalSets>();
    explicit DsNode(const std::string& ip = "127.0.0.1") : sim(SimServer::dataNode(ip)) { ds->install(*sim); }
    std::vector<Request> calls() const { return callsTo(*sim); }
};

// Owns one connection for the length of a test. A fatal ASSERT_EQ cannot be used in a constructor,
// so a failed connect is recorded and the test goes on.
struct Conn {
    QDHANDLE h = nullptr;
    explicit Conn(const DsNode& host, const DsNode* backup = nullptr)
    {
        EXPECT_EQ(nt_connect(host.sim->ip().c_str(), host.sim->port(), backup ? backup->sim->ip().c_str() : nullptr,
                             backup ? backup->sim->port() : 0, &h, 10),
                  0);
    }
    ~Conn() { nt_disconnect(h); }
    // A copy would disconnect the same handle a second time.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
};

// A name slot of fixed width: an array of them is one block with a name every 32 bytes.
typedef char Name32[32];

// Ids run from 1, while names and values run from first: states(2) gives id 1 with s0 and 0, then
// id 2 with s1 and 1.
std::vector<DnDigitalSets::State> states(int n, int first = 0)
{
    std::vector<DnDigitalSets::State> out;
    for (int i = 0; i < n; ++i)
        out.push_back({i + 1, "s" + std::to_string(first + i), first + i});
    return out;
}

}  // namespace

TEST(AdminDs, ChecksThatSendNothing)
{
    DsNode node;
    Conn c(node);
    node.sim->clearLog();
    const std::string n32(32, 'x');
    // There are 257 real entries behind the 257-state case. Its values 0 and 256 share a low byte,
    // which would give 119680, so the 119569 it gets also shows that the count is checked first.
    Name32 names[257];
    int32 values[257];
    for (int i = 0; i < 257; ++i) {
        snprintf(names[i], 32, "s%d", i);
        values[i] = i;
    }
    // Its address is neither null nor a handle. The lookups of 128 and -129 pass it as the
    // iterator, which shows that the value's range is checked before the iterator is used.
    int rubbish = 0;
    char out[32];
    // Duplicate values are found by their low byte: 257 is 0x101 and shares 01 with 1, and 255
    // shares FF with -1. The refused lookup values, 128 and -129, lie just outside a signed byte.
    struct Case {
        const char* name;
        std::function<int32()> call;
        int32 code;
    } cases[] = {
        {"add 32-byte name", [&] { return pt_add_digitalset(c.h, n32.c_str()); }, 119567},
        {"add empty name", [&] { return pt_add_digitalset(c.h, ""); }, 119567},
        {"add null name", [&] { return pt_add_digitalset(c.h, nullptr); }, 119501},
        {"delete bad handle", [&] { return pt_delete_digitalset(&rubbish, "a"); }, 119502},
        {"modify 257 states", [&] { return pt_modify_digitalset(c.h, "a", names, values, 257); }, 119569},
        {"modify -1 states", [&] { return pt_modify_digitalset(c.h, "a", names, values, -1); }, 119569},
        {"modify null arrays", [&] { return pt_modify_digitalset(c.h, "a", nullptr, values, 1); }, 119501},
        {"values 1 and 257", [&] { int32 v[2] = {1, 257}; return pt_modify_digitalset(c.h, "a", names, v, 2); },
         119680},
        {"values -1 and 255", [&] { int32 v[2] = {-1, 255}; return pt_modify_digitalset(c.h, "a", names, v, 2); },
         119680},
        {"empty state name", [&] { Name32 nm[1] = {""}; return pt_modify_digitalset(c.h, "a", nm, values, 1); },
         119568},
        {"lookup of 128", [&] { return pt_query_digitalset_state_name(&rubbish, 128, out); }, 119571},
        {"lookup of -129", [&] { return pt_query_digitalset_state_name(&rubbish, -129, out); }, 119571},
        {"lookup null iterator", [&] { return pt_query_digitalset_state_name(nullptr, 1, out); }, 119501},
        {"states of a 32-byte name", [&] { QDHANDLE it; return pt_query_digitalset_state_infos(c.h, n32.c_str(), &it); },
         119567},
        {"names into null", [&] { return pt_query_digitalset_names(c.h, nullptr); }, 119501},
        {"name page of 0", [&] { uint32 s = 0; int32 n = 0; return pt_query_digitalset_names_in(c.h, &s, names, &n); },
         119570},
        {"state page of 65536", [&] { QDDsStateInfo st[1]; int32 n = 65536;
                                      // 65536 does not fit the 16-bit count of a state reply.
                                      // There is room for one state here, so the call has to
                                      // refuse before it writes a page.
                                      return pt_query_digitalset_state_infos_in(c.h, "a", 0, st, &n); }, 119569},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.call(), k.code) << k.name;
        EXPECT_TRUE(node.calls().empty()) << k.name;
        // Emptied so that a request sent by one case is not blamed on the next.
        node.sim->clearLog();
    }
    // 31 bytes pass.
    EXPECT_EQ(pt_add_digitalset(c.h, std::string(31, 'x').c_str()), 0);
    // 31 characters and the NUL fill the 32 bytes exactly, and the name reaches the store whole.
    EXPECT_TRUE(node.ds->exists(std::string(31, 'x')));
}

TEST(AdminDs, RequestBytesAndTheStoreFollows)
{
    DsNode node;
    Conn c(node);
    node.ds->addSet("ab", states(2));
    node.sim->clearLog();
    // Null arrays are accepted with a count of 0, and the request ends with that count. With a
    // count of 1 they give 119501.
    EXPECT_EQ(pt_modify_digitalset(c.h, "ab", nullptr, nullptr, 0), 0);
    Name32 nm[2] = {"on", "off"};
    // 258 is 0x102. Its low byte 2 differs from the 1 beside it, so the duplicate check lets the
    // pair through.
    int32 v[2] = {1, 256 + 2};  // all 32 bits travel
    EXPECT_EQ(pt_modify_digitalset(c.h, "ab", nm, v, 2), 0);
    // The client does not check whether the set exists: the request is sent, and the node's own
    // code comes back.
    EXPECT_EQ(pt_delete_digitalset(c.h, "zz"), kDnErrDsNotFound);
    std::vector<Request> sent = node.calls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(rawHex(sent[0]), hexOf("0A 00 00 00 16 00 03 00 61 62 00 00 00"));
    // The names come first and the values follow as a block: 01 00 00 00, then 02 01 00 00 for
    // 258.
    EXPECT_EQ(rawHex(sent[1]), hexOf("0A 00 00 00 16 00 03 00 61 62 00 02 00 03 00 6F 6E 00 04 00 6F 66 66 00 "
                                     "01 00 00 00 02 01 00 00"));
    EXPECT_EQ(rawHex(sent[2]), hexOf("0A 00 00 00 15 00 03 00 7A 7A 00"));
    std::vector<DnDigitalSets::State> got;
    ASSERT_TRUE(node.ds->states("ab", &got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, "off");
    EXPECT_EQ(got[1].value, 258);
}

TEST(AdminDs, ChangesGoToTheHostListsToTheActiveSide)
{
    DsNode host("127.0.0.1"), backup("127.0.0.2");
    // Done before the client connects, and it leaves the backup as the active side.
    host.sim->setRedundancyActive(false);
    Conn c(host, &backup);
    // Put into one store alone, so the listed name tells which node answered.
    backup.ds->addSet("only-on-backup");
    host.sim->clearLog();
    backup.sim->clearLog();
    EXPECT_EQ(pt_add_digitalset(c.h, "new"), 0);
    QDHANDLE it = nullptr;
    ASSERT_EQ(pt_query_digitalset_names(c.h, &it), 0);
    Name32 name;
    EXPECT_EQ(ut_get_item_step(it, name), 0);
    EXPECT_STREQ(name, "only-on-backup");
    // 119626 is the end of the list. The set new was added on the host, so it does not show up
    // here.
    EXPECT_EQ(ut_get_item_step(it, name), 119626);
    ut_free_iterator(it);
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].command, kDnCmdDsAdd);
    ASSERT_EQ(backup.calls().size(), 1u);
    EXPECT_EQ(backup.calls()[0].command, kDnCmdDsQueryNames);
}

TEST(AdminDs, FourByteResult)
{
    DsNode node;
    Conn c(node);
    // The result has to be four bytes exactly: a longer reply is refused with the same code as one
    // of three bytes.
    node.sim->shapeReplies(kDnCmdDsAdd, Shape::Long, 1, 1);
    EXPECT_EQ(pt_add_digitalset(c.h, "a"), 119613);
    node.sim->shapeReplies(kDnCmdDsAdd, Shape::Short, 1, 3);
    EXPECT_EQ(pt_add_digitalset(c.h, "b"), 119613);
    // A complete four-byte result is handed to the caller unchanged.
    node.sim->injectResult(kDnCmdDsDelete, 117999);
    EXPECT_EQ(pt_delete_digitalset(c.h, "a"), 117999);
}

TEST(AdminDs, Pages)
{
    DsNode node;
    Conn c(node);
    for (int i = 0; i < 1500; ++i)
        node.ds->addSet("set" + std::to_string(i));
    QDHANDLE it = nullptr;
    ASSERT_EQ(pt_query_digitalset_names(c.h, &it), 0);
    Name32 name;
    int n = 0;
    int32 rc;
    // The code that ends the loop is kept, because a failed page would end it too.
    while ((rc = ut_get_item_step(it, name)) == 0)
        ++n;
    EXPECT_EQ(rc, 119626);
    EXPECT_EQ(n, 1500);
    ut_free_iterator(it);
    // Two requests bring the 1500 names; no third one is sent to find the end.
    EXPECT_EQ(node.sim->requestCount(kDnCmdDsQueryNames), 2u);

    // Scripted pages.
    struct Case {
        const char* name;
        int32 command;
        // A names reply is the result code, a 16-bit count, the names and the next start id. A
        // states reply has an id, a name and a value per state after its count, then four closing
        // bytes. Three records where two are wanted give 116202 for names but 119616 for states.
        Bytes reply;
        int32 code;
    } cases[] = {
        {"names over the wanted count", kDnCmdDsQueryNames,
         ByteWriter().i32(0).u16(3).dnString("a").dnString("b").dnString("c").u32(9).take(), 116202},
        {"names without the next start id", kDnCmdDsQueryNames, ByteWriter().i32(0).u16(1).dnString("a").take(),
         116201},
        {"names result code cut", kDnCmdDsQueryNames, Bytes{0, 0, 0}, 116201},
        {"states over the wanted count", kDnCmdDsQueryStates,
         ByteWriter().i32(0).u16(3).i32(1).dnString("a").i32(0).i32(2).dnString("b").i32(1).i32(3).dnString("c")
             .i32(2).take(), 119616},
        {"states cut", kDnCmdDsQueryStates, ByteWriter().i32(0).u16(1).i32(1).dnString("a").take(), 116201},
        {"states result code", kDnCmdDsQueryStates, ByteWriter().i32(117060).take(), 117060},
    };
    for (const Case& k : cases) {
        Bytes reply = k.reply;
        node.sim->setHandler(k.command, [reply](const Request&) { return Reply(reply); });
        // The room for records goes in here. Both page arrays below hold two, so a page of three
        // must not be copied out.
        int32 count = 2;
        if (k.command == kDnCmdDsQueryNames) {
            Name32 page[2];
            uint32 start = 0;
            EXPECT_EQ(pt_query_digitalset_names_in(c.h, &start, page, &count), k.code) << k.name;
        } else {
            QDDsStateInfo page[2];
            EXPECT_EQ(pt_query_digitalset_state_infos_in(c.h, "a", 0, page, &count), k.code) << k.name;
        }
        EXPECT_EQ(count, 2) << k.name << ": the caller's count stays";
    }
}

TEST(AdminDs, StatesAndTheirNames)
{
    DsNode node;
    Conn c(node);
    node.ds->addSet("valve", {{1, "closed", 0}, {2, "open", 1}, {3, "fault", -3}});
    node.ds->addSet("big", states(1200));
    node.sim->clearLog();

    // A lookup loads the page; stepping then uses it.
    QDHANDLE it = nullptr;
    // Makes the iterator only; the query goes out with the first lookup or step.
    ASSERT_EQ(pt_query_digitalset_state_infos(c.h, "valve", &it), 0);
    char name[32];
    EXPECT_EQ(pt_query_digitalset_state_name(it, -3, name), 0);
    EXPECT_STREQ(name, "fault");
    // 5 is within the range a lookup accepts, but no state of valve has it, so the code differs
    // from the 119571 of a value out of range.
    EXPECT_EQ(pt_query_digitalset_state_name(it, 5, name), 119682);
    QDDsStateInfo st;
    // The lookups did not move the iterator, so stepping starts at the first state.
    EXPECT_EQ(ut_get_item_step(it, &st), 0);
    EXPECT_EQ(st.nStateID, 1);
    EXPECT_STREQ(st.szStateName, "closed");
    ut_free_iterator(it);
    EXPECT_EQ(node.sim->requestCount(kDnCmdDsQueryStates), 1u);
    // After the name the request asks for 1000 states, which is E8 03; the remaining bytes are
    // zero.
    EXPECT_EQ(rawHex(node.sim->requests(kDnCmdDsQueryStates)[0]),
              hexOf("0A 00 00 00 18 00 06 00 76 61 6C 76 65 00 E8 03 00 00 00 00"));

    // Stepping loads it; a lookup after stepping sends nothing.
    node.sim->clearLog();
    ASSERT_EQ(pt_query_digitalset_state_infos(c.h, "valve", &it), 0);
    EXPECT_EQ(ut_get_item_step(it, &st), 0);
    // open is the second state and has not been stepped to yet: the lookup searches the loaded
    // page, not just the part already stepped over.
    EXPECT_EQ(pt_query_digitalset_state_name(it, 1, name), 0);
    EXPECT_STREQ(name, "open");
    EXPECT_EQ(node.sim->requestCount(kDnCmdDsQueryStates), 1u);
    ut_free_iterator(it);

    // A set of 1000 states or more yields its first 1000, then the end.
    node.sim->clearLog();
    ASSERT_EQ(pt_query_digitalset_state_infos(c.h, "big", &it), 0);
    int n = 0;
    int32 rc;
    while ((rc = ut_get_item_step(it, &st)) == 0)
        ++n;
    EXPECT_EQ(rc, 119626);
    // The store holds 1200 states. Unlike the list of names, this iterator asks for no second
    // page, so the last 200 are not reached this way.
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(node.sim->requestCount(kDnCmdDsQueryStates), 1u);
    ut_free_iterator(it);

    // A failed load is the lookup's result.
    ASSERT_EQ(pt_query_digitalset_state_infos(c.h, "missing", &it), 0);
    // Making the iterator succeeded although the set does not exist. A caller learns of it from
    // the first use, so that result has to be checked.
    EXPECT_EQ(pt_query_digitalset_state_name(it, 1, name), kDnErrDsNotFound);
    ut_free_iterator(it);
}
