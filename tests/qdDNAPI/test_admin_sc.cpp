// Security on a data node against the simulated node's security store:
// checks before traffic, request bytes, routing, the resource-group tag
// operations, the user-name reply, the address rule and the log lines.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "Log3.h"
#include "admin_test_util.h"
#include "hex.h"
#include "log_capture.h"
#include "qdAPI.h"
#include "sim/sim_dn_security.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

// Drives the sc_ calls and their verify_ helpers against simulated data nodes. A test builds a
// ScNode, connects a ScConn to it, makes calls through the connection handle, and compares the
// return code, the requests the node recorded and the state of its security store. Replies can be
// injected, shortened, dropped or replaced to reach the error paths. Tests that count requests
// clear the node's log first, since it accumulates. Tags 5 and 9 exist in each ScNode; 999 is
// never added, so a pair naming it fails.
const uint32 kTagA = 5, kTagB = 9, kTagMissing = 999;

// A data node with tags, users and the security store.
struct ScNode {
    // Members are initialised in declaration order, and sec is built from tags, so tags has to
    // stay declared before it.
    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnStore> tags;
    std::shared_ptr<DnSecurity> sec;
    explicit ScNode(const std::string& ip = "127.0.0.1")
        : sim(SimServer::dataNode(ip)), tags(std::make_shared<DnStore>()), sec(std::make_shared<DnSecurity>(tags))
    {
        tags->addTag(kTagA, QD_TAG_TYPE_INT32);
        tags->addTag(kTagB, QD_TAG_TYPE_INT32);
        // The account that the login tests use; a connection made by ScConn does not depend on
        // sc_login having run.
        tags->addUser("a", "abcde");
        tags->install(*sim);
        sec->install(*sim);
    }
    // Requests other than the connection's own redundancy traffic.
    std::vector<Request> calls() const { return admintest::adminCalls(*sim); }
};

using ScConn = admintest::RecordConn;
using admintest::hexOf;
using admintest::rawHex;

// Fills a trust with fixed IDs, 3 for the trust and 4 for the user, which the expected request
// bytes in RequestBytes repeat. Zeroing first makes strings shorter than their field
// NUL-terminated; strncpy adds no NUL when the text fills the field.
QDSecTrust trust(const char* name, const char* start, const char* end)
{
    QDSecTrust t;
    memset(&t, 0, sizeof t);
    t.nTrustID = 3;
    t.nUserID = 4;
    strncpy(t.szTrustName, name, sizeof t.szTrustName);
    strncpy(t.szStartIp, start, sizeof t.szStartIp);
    strncpy(t.szEndIp, end, sizeof t.szEndIp);
    return t;
}

// Zeroes the struct before copying, so an empty name gives an empty string and no field reaches a
// request with stray stack contents.
QDSecResourceGroup group(const char* name, int32 access, int32 id)
{
    QDSecResourceGroup g;
    memset(&g, 0, sizeof g);
    strncpy(g.szName, name, sizeof g.szName);
    g.nAccesstype = access;
    g.nResourceGroupID = id;
    return g;
}

// Each rejected call has to return its own code without any request leaving, so the rows pair a
// bad argument with a code and the loop then looks at both nodes. The second half shows that
// accepted calls do produce traffic, so an empty log means something.
TEST(AdminSc, ChecksBeforeTraffic)
{
    ScNode node;
    ScConn c(node);
    ScNode other("127.0.0.2");
    // Connected and then closed, so the value is non-null but no longer names a live connection.
    // Its node stays up, which means a request sent through it by mistake would show in
    // other.calls().
    QDHANDLE released = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.2", other.sim->port(), nullptr, 0, &released, 5), 0);
    ASSERT_EQ(nt_disconnect(released), 0);
    const QDHANDLE h = c.h;

    const std::string user32(32, 'u');
    const std::string pw64(64, 'p');
    const std::string hiUser = "\x80name\xff";
    QDSecTrust tName = trust("", "1.1.1.1", "1.1.1.2"), tStart = trust("t", "1.2.3", "1.1.1.2"),
                        tEnd = trust("t", "1.1.1.1", "1.1.1.1.1"), tSix = trust("t", "1.1.11", "1.1.1.2");
    QDSecTrust tFull = trust("t", "1.1.1.1", "1.1.1.2");
    memset(tFull.szEndIp, '1', sizeof tFull.szEndIp);  // 16 characters, no NUL in the field
    QDSecResourceGroup g0 = group("rg", 0, 7), g9 = group("rg", 9, 7), gName = group("", 3, 7);
    uint32 ids[2] = {1, 2}, tagIds[2] = {kTagA, kTagB};
    // Values that no check writes, so the test can tell untouched codes from codes set to zero or
    // to an error.
    int32 codes[2] = {-5, -6};

    // The call is held as a function so that it runs inside the loop, after the log is cleared,
    // and not while the table is being built.
    struct Row {
        const char* name;
        std::function<int32()> call;
        int32 expected;
    };
    // Rows with two faults fix the order of the checks: a null user and a null password together
    // give 119585, the user's code, and a released handle gives 119502. Passwords are refused at 4
    // and at 64 characters, and counts at 0 and at 65536.
    std::vector<Row> rows = {
        {"null handle", [&] { return sc_login(nullptr, "a", "abcde"); }, 119502},
        {"released handle", [&] { return sc_delete_user(released, 1); }, 119502},
        {"released handle, tags", [&] { return sc_add_resource_groups_to_tags(released, 2, ids, tagIds, codes); },
         119502},
        {"login null user", [&] { return sc_login(h, nullptr, "abcde"); }, 119585},
        {"login null password", [&] { return sc_login(h, "a", nullptr); }, 119587},
        {"login null both", [&] { return sc_login(h, nullptr, nullptr); }, 119585},
        {"password of 4", [&] { return sc_login(h, "a", "abcd"); }, 119587},
        {"password of 64", [&] { return sc_login(h, "a", pw64.c_str()); }, 119587},
        {"password with blank", [&] { return sc_login(h, "a", "abc de"); }, 119587},
        {"password with minus", [&] { return sc_add_user(h, "a", "abc-de", 1); }, 119587},
        {"user of 32", [&] { return sc_login(h, user32.c_str(), "abcde"); }, 119585},
        {"user empty", [&] { return sc_add_user(h, "", "abcde", 1); }, 119585},
        {"user with blank", [&] { return sc_add_user(h, "a b", "abcde", 1); }, 119585},
        {"add user null name", [&] { return sc_add_user(h, nullptr, "abcde", 1); }, 119585},
        {"add user null password", [&] { return sc_add_user(h, "a", nullptr, 1); }, 119587},
        {"reset null", [&] { return sc_reset_password(h, 1, nullptr); }, 119587},
        {"reset rule", [&] { return sc_reset_password(h, 1, "ab cde"); }, 119587},
        {"trust null", [&] { return sc_add_trust(h, nullptr); }, 119596},
        {"trust empty name", [&] { return sc_add_trust(h, &tName); }, 119590},
        {"trust start 1.2.3", [&] { return sc_add_trust(h, &tStart); }, 119591},
        {"trust end with 4 dots", [&] { return sc_add_trust(h, &tEnd); }, 119591},
        {"trust address of 6", [&] { return sc_add_trust(h, &tSix); }, 119591},
        {"trust address of 16", [&] { return sc_add_trust(h, &tFull); }, 119591},
        {"resource group null", [&] { return sc_add_resource_group(h, nullptr); }, 119595},
        {"resource group no name", [&] { return sc_add_resource_group(h, &gName); }, 119588},
        {"access type 0", [&] { return sc_add_resource_group(h, &g0); }, 119758},
        {"access type 9", [&] { return sc_add_resource_group(h, &g9); }, 119758},
        {"user name null output", [&] { return sc_query_user_name(h, 1, nullptr); }, 119501},
        {"tags 0", [&] { return sc_add_resource_groups_to_tags(h, 0, ids, tagIds, codes); }, 119759},
        {"tags 65536", [&] { return sc_delete_resource_groups_from_tags(h, 65536, ids, tagIds, codes); }, 119759},
        {"tags null ids", [&] { return sc_add_resource_groups_to_tags(h, 2, nullptr, tagIds, codes); }, 119501},
        {"tags null codes", [&] { return sc_delete_resource_groups_from_tags(h, 2, ids, tagIds, nullptr); }, 119501},
    };
    LogCapture log;
    for (const Row& r : rows) {
        // Cleared for each row so that a request can be blamed on the row that sent it.
        node.sim->clearLog();
        EXPECT_EQ(r.call(), r.expected) << r.name;
        EXPECT_TRUE(node.calls().empty()) << r.name;
        EXPECT_TRUE(other.calls().empty()) << r.name;
    }
    EXPECT_EQ(codes[0], -5) << "codes untouched";
    EXPECT_EQ(codes[1], -6);
    // A refused argument is reported through the return code alone; none of these calls may write
    // an error line.
    EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();

    // What passes the checks reaches the node: a user name with bytes of
    // 0x80 and above, and a modify with access type 0 (only adds check it).
    node.sim->clearLog();
    EXPECT_EQ(sc_add_user(h, hiUser.c_str(), "ab!@#$%^&*()9", 12), 0);
    // Sits between accepted calls on purpose: it must add nothing to the request count checked at
    // the end.
    EXPECT_EQ(sc_add_resource_group(h, &g9 /* rejected */), 119758);
    QDSecResourceGroup g3 = group("rg", 3, 7);
    EXPECT_EQ(sc_add_resource_group(h, &g3), 0);
    EXPECT_EQ(sc_modify_resource_group(h, 7, 0), 0);
    DnSecurity::User u;
    ASSERT_TRUE(node.sec->user(12, &u));
    EXPECT_EQ(u.name, hiUser);
    EXPECT_EQ(u.password, "ab!@#$%^&*()9");
    DnSecurity::ResourceGroup rg;
    ASSERT_TRUE(node.sec->resourceGroup(7, &rg));
    // The group was added with access type 3, so 0 here proves the modify reached the store.
    EXPECT_EQ(rg.access, 0);
    // One request each for the user, the accepted group and the modify.
    EXPECT_EQ(node.calls().size(), 3u);
}

// The rows share one store and run in order, because each must return 0: user 5 is added before
// its password and membership change and is deleted last, and resource group 7 exists from its add
// row until the final delete. Moving a row can make a later one fail with a not-found code.
TEST(AdminSc, RequestBytes)
{
    ScNode node;
    ScConn c(node);
    // Set explicitly because the expected bytes of each row begin with 0A, which is 10; a
    // different timeout would break the whole table.
    c.record()->nTimeOut = 10;
    const QDHANDLE h = c.h;
    // User 4 is put straight into the store, so the name query does not depend on the rows that
    // add and delete user 5.
    node.sec->addUser(4, "bob", "pass1");
    node.sec->addResourceGroup(8, "g8", 2);
    QDSecTrust t = trust("tr", "1.1.1.1", "2.2.2.2");
    QDSecResourceGroup g = group("rg", 3, 7);
    uint32 ids[2] = {7, 7}, tagIds[2] = {kTagA, kTagB};
    int32 codes[2];

    struct Row {
        const char* name;
        std::function<int32()> call;
        int32_t command;
        const char* hex;
    };
    // Strings go out as a two-byte length that counts the NUL, then the text: "a" becomes 02 00 61
    // 00. Integers are little-endian, so user 5 is 05 00 00 00. The tag operations send the count,
    // then a group and tag for each pair.
    std::vector<Row> rows = {
        {"login", [&] { return sc_login(h, "a", "abcde"); }, kDnCmdLogin,
         "0A 00 00 00 33 00 02 00 61 00 06 00 61 62 63 64 65 00"},
        {"add user", [&] { return sc_add_user(h, "u", "abcde", 5); }, kDnCmdScAddUser,
         "0A 00 00 00 34 00 02 00 75 00 06 00 61 62 63 64 65 00 05 00 00 00"},
        {"reset password", [&] { return sc_reset_password(h, 5, "zyxwv"); }, kDnCmdScResetPassword,
         "0A 00 00 00 3D 00 05 00 00 00 06 00 7A 79 78 77 76 00"},
        {"add member", [&] { return sc_add_user_to_group(h, 5, 2); }, kDnCmdScAddMember,
         "0A 00 00 00 3E 00 05 00 00 00 02 00 00 00"},
        {"delete member", [&] { return sc_delete_user_from_group(h, 5, 2); }, kDnCmdScDeleteMember,
         "0A 00 00 00 3F 00 05 00 00 00 02 00 00 00"},
        {"delete user", [&] { return sc_delete_user(h, 5); }, kDnCmdScDeleteUser, "0A 00 00 00 35 00 05 00 00 00"},
        {"add trust", [&] { return sc_add_trust(h, &t); }, kDnCmdScAddTrust,
         "0A 00 00 00 38 00 03 00 74 72 00 08 00 31 2E 31 2E 31 2E 31 00 08 00 32 2E 32 2E 32 2E 32 00"
         " 04 00 00 00 03 00 00 00"},
        {"delete trust", [&] { return sc_delete_trust(h, 3); }, kDnCmdScDeleteTrust, "0A 00 00 00 39 00 03 00 00 00"},
        {"add resource group", [&] { return sc_add_resource_group(h, &g); }, kDnCmdScAddResourceGroup,
         "0A 00 01 00 FB 00 03 00 72 67 00 03 00 00 00 07 00 00 00"},
        {"modify resource group", [&] { return sc_modify_resource_group(h, 7, 5); }, kDnCmdScModifyResourceGroup,
         "0A 00 01 00 FD 00 07 00 00 00 05 00 00 00"},
        {"grant", [&] { return sc_add_resourcegroup_to_group(h, 7, 2); }, kDnCmdScGrantResourceGroup,
         "0A 00 01 00 FE 00 07 00 00 00 02 00 00 00"},
        {"revoke", [&] { return sc_delete_resourcegroup_from_group(h, 7, 2); }, kDnCmdScRevokeResourceGroup,
         "0A 00 01 00 FF 00 07 00 00 00 02 00 00 00"},
        {"attach", [&] { return sc_add_resource_groups_to_tags(h, 2, ids, tagIds, codes); }, kDnCmdScAttachTags,
         "0A 00 01 00 00 01 02 00 00 00 07 00 00 00 05 00 00 00 07 00 00 00 09 00 00 00"},
        {"detach", [&] { return sc_delete_resource_groups_from_tags(h, 2, ids, tagIds, codes); }, kDnCmdScDetachTags,
         "0A 00 01 00 01 01 02 00 00 00 07 00 00 00 05 00 00 00 07 00 00 00 09 00 00 00"},
        {"delete resource group", [&] { return sc_delete_resource_group(h, 7); }, kDnCmdScDeleteResourceGroup,
         "0A 00 01 00 FC 00 07 00 00 00"},
        {"query user name", [&] {
             char name[32];
             return sc_query_user_name(h, 4, name);
         }, kDnCmdScQueryUserName, "0A 00 00 00 ED 00 04 00 00 00"},
    };
    for (const Row& r : rows) {
        node.sim->clearLog();
        EXPECT_EQ(r.call(), 0) << r.name;
        std::vector<Request> sent = node.calls();
        // ASSERT and not EXPECT, because the next lines index sent[0].
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].command, r.command) << r.name;
        EXPECT_EQ(rawHex(sent[0]), hexOf(r.hex)) << r.name;
    }

    // The store followed: the trust, the user's groups and the attachments.
    DnSecurity::Trust tr;
    ASSERT_TRUE(node.sec->trust(3, &tr) == false);  // deleted again
    char name[32];
    EXPECT_EQ(sc_query_user_name(h, 4, name), 0);
    EXPECT_STREQ(name, "bob");
    // User 5 was deleted by its row, so the node itself now answers not found.
    EXPECT_EQ(sc_query_user_name(h, 5, name), kDnErrScNotFound);
}

// With redundancy on, a login goes to both nodes while other operations go to the active one. The
// backup is made the active side here, so that "active" and "host" cannot be confused.
TEST(AdminSc, LoginReachesBothSidesOthersTheActiveOne)
{
    ScNode host("127.0.0.1"), backup("127.0.0.2");
    // Has to come before the connection is made, so that the connection finds the host inactive;
    // the two assertions after it confirm this precondition.
    host.sim->setRedundancyActive(false);
    ScConn c(host, &backup);
    ASSERT_FALSE(c.record()->bHostSrvActive.load());
    ASSERT_TRUE(c.record()->bEnableRy.load());
    host.sim->clearLog();
    backup.sim->clearLog();

    // Only the next login is affected: the later login returns 0 although nothing resets the
    // backup.
    backup.sim->injectResult(kDnCmdLogin, 117777);
    EXPECT_EQ(sc_login(c.h, "a", "abcde"), 117777) << "the active side's answer counts";
    std::vector<Request> h = host.calls(), b = backup.calls();
    ASSERT_EQ(h.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // The sequence numbers are compared across two servers, so they give the order in which the
    // requests arrived overall.
    EXPECT_LT(h[0].seq, b[0].seq) << "the inactive side first";

    // The host's failure is dropped.
    host.sim->injectResult(kDnCmdLogin, 117778);
    EXPECT_EQ(sc_login(c.h, "a", "abcde"), 0);

    host.sim->clearLog();
    backup.sim->clearLog();
    // User 77 does not exist, so the code comes from the backup's store. An error answer from the
    // active side must not cause a second try on the host, which the empty host log confirms.
    EXPECT_EQ(sc_delete_user(c.h, 77), kDnErrScNotFound);
    QDSecResourceGroup g = group("rg", 3, 7);
    EXPECT_EQ(sc_add_resource_group(c.h, &g), 0);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(backup.calls().size(), 2u);
}

TEST(AdminSc, LoginWithoutRedundancyReachesTheHostOnly)
{
    // Redundancy is off for a connection without a backup.
    ScNode host("127.0.0.1"), backup("127.0.0.2");
    ScConn c(host);
    ASSERT_FALSE(c.record()->bEnableRy.load());
    host.sim->clearLog();
    backup.sim->clearLog();
    // A refused login still counts as one request to the host and is not repeated elsewhere.
    EXPECT_EQ(sc_login(c.h, "a", "wrong1"), kDnErrLoginFailed);
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_TRUE(backup.calls().empty());

    // Users the security store added log in too.
    EXPECT_EQ(sc_add_user(c.h, "newbie", "s3cret", 40), 0);
    EXPECT_EQ(sc_login(c.h, "newbie", "s3cret"), 0);
    EXPECT_EQ(sc_reset_password(c.h, 40, "0ther!"), 0);
    // The old password must stop working after the reset; trying it before the new one shows that
    // the reset replaced it and did not merely add another.
    EXPECT_EQ(sc_login(c.h, "newbie", "s3cret"), kDnErrLoginFailed);
    EXPECT_EQ(sc_login(c.h, "newbie", "0ther!"), 0);
}

// Checks how per-pair codes combine into the return value. If the pairs agree, their common code
// is returned; if they differ, 119686. With tags 999 and 5 the codes are kDnErrTagNotFound and 0,
// so the result is 119686.
TEST(AdminSc, ResourceGroupTagOperations)
{
    ScNode node;
    ScConn c(node);
    node.sec->addResourceGroup(7, "rg", 3);
    // An empty spoil leaves the node's normal reply in place; otherwise it arranges a bad reply
    // just before the call.
    struct Case {
        const char* name;
        std::vector<uint32> groups, tags;
        std::function<void()> spoil;
        int32 expected;
        std::vector<int32> codes;
    };
    // A cut reply returns 116201, but pairs that arrived keep their own codes. Keeping 12 bytes
    // leaves the 4-byte code and the first 8-byte entry, so only the second pair becomes 116201.
    // At 4 bytes no entry is left, and at 3 even the leading code is incomplete, so both pairs get
    // 116201. A failure code for the whole request is copied to each pair.
    std::vector<Case> cases = {
        {"all succeed", {7, 7}, {kTagA, kTagB}, nullptr, 0, {0, 0}},
        {"all fail alike", {8, 9}, {kTagA, kTagB}, nullptr, kDnErrScNotFound, {kDnErrScNotFound, kDnErrScNotFound}},
        {"mixed", {7, 7}, {kTagMissing, kTagA}, nullptr, 119686, {kDnErrTagNotFound, 0}},
        {"server code", {7, 7}, {kTagA, kTagB}, [&] { node.sim->injectResult(kDnCmdScAttachTags, 117777); }, 117777,
         {117777, 117777}},
        {"cut after the first pair", {7, 7}, {kTagMissing, kTagA},
         [&] { node.sim->shapeReplies(kDnCmdScAttachTags, Shape::Short, 1, 12); }, 116201,
         {kDnErrTagNotFound, 116201}},
        {"cut after the code", {7, 7}, {kTagA, kTagB},
         [&] { node.sim->shapeReplies(kDnCmdScAttachTags, Shape::Short, 1, 4); }, 116201, {116201, 116201}},
        {"no code", {7, 7}, {kTagA, kTagB}, [&] { node.sim->shapeReplies(kDnCmdScAttachTags, Shape::Short, 1, 3); },
         116201, {116201, 116201}},
    };
    for (const Case& k : cases) {
        if (k.spoil)
            k.spoil();
        // Copied because the call writes tag ids back into this array; k.tags stays as the
        // reference for the comparison.
        std::vector<uint32> tags = k.tags;
        // Starts at -1, which no case expects, so an entry the call fails to fill shows up.
        std::vector<int32> codes(tags.size(), -1);
        EXPECT_EQ(sc_add_resource_groups_to_tags(c.h, (int32)tags.size(), k.groups.data(), tags.data(), codes.data()),
                  k.expected)
            << k.name;
        EXPECT_EQ(codes, k.codes) << k.name;
        EXPECT_EQ(tags, k.tags) << k.name << ": ids written back as the node sent them";
    }
    DnSecurity::ResourceGroup rg;
    ASSERT_TRUE(node.sec->resourceGroup(7, &rg));
    // Several cases attach the same two tags again. Those repeats succeed and must not create
    // duplicate attachments.
    EXPECT_EQ(rg.tags.size(), 2u);

    // Detach: the first twice.
    uint32 groups[2] = {7, 7}, tags[2] = {kTagA, kTagA};
    int32 codes[2];
    // The first pair removes the attachment, so the identical second pair finds nothing. Codes 0
    // and not found differ, hence 119686.
    EXPECT_EQ(sc_delete_resource_groups_from_tags(c.h, 2, groups, tags, codes), 119686);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrScNotFound);
}

// Feeds handmade replies to the name query to cover each stage of reading: result code, length
// field, text, conversion and the 32-byte output limit.
TEST(AdminSc, UserNameReplies)
{
    ScNode node;
    ScConn c(node);
    Bytes next;
    // Replaces the store's own handler for this command. It captures next by reference, so each
    // loop pass changes the reply by assigning next before the call.
    node.sim->setHandler(kDnCmdScQueryUserName, [&](const Request&) { return Reply(next); });
    const std::string name40(40, 'n');
    struct Case {
        const char* name;
        Bytes reply;
        int32 expected;
        const char* out;
    };
    // Lengths 0 and 65 are refused with 119613. A 40-character name passes that check but does not
    // fit the 32-byte output, giving 110313, while 31 characters plus the NUL just fit. The last
    // byte of the text is taken as the terminator, so an unterminated "dave" of length 4 comes out
    // as "dav".
    std::vector<Case> cases = {
        {"3 bytes", {0, 0, 0}, 111206, nullptr},
        {"server code", ByteWriter().i32(117041).take(), 117041, nullptr},
        {"0 and 1 byte", ByteWriter().i32(0).u8(3).take(), 116201, nullptr},
        {"length beyond the reply", ByteWriter().i32(0).u16(10).bytes("abc", 3).take(), 116201, nullptr},
        {"length 0", ByteWriter().i32(0).u16(0).take(), 119613, nullptr},
        {"length 65", ByteWriter().i32(0).u16(65).bytes(std::string(65, 'x').c_str(), 65).take(), 119613, nullptr},
        {"no room after conversion", ByteWriter().i32(0).dnString(name40).take(), 110313, nullptr},
        {"good name", ByteWriter().i32(0).dnString("carol").take(), 0, "carol"},
        {"name of 31", ByteWriter().i32(0).dnString(std::string(31, 'm')).take(), 0, nullptr},
        {"no NUL at its end", ByteWriter().i32(0).u16(4).bytes("dave", 4).take(), 0, "dav"},
    };
    // A process-wide setting that turns on conversion of the received name; it is put back after
    // the loop so that later tests are not affected.
    ut_set_charset(QD_CHARSET_UNICODE);
    for (const Case& k : cases) {
        next = k.reply;
        // Larger than the 32 bytes the call may fill; the 16 bytes behind them serve as a guard
        // area.
        char out[48];
        // 0x7E is positive even where char is signed, so the comparison with out[i] below holds on
        // each platform.
        memset(out, 0x7E, sizeof out);
        EXPECT_EQ(sc_query_user_name(c.h, 1, out), k.expected) << k.name;
        if (k.out != nullptr) {
            EXPECT_STREQ(out, k.out) << k.name;
        }
        for (size_t i = 32; i < sizeof out; ++i)
            ASSERT_EQ(out[i], 0x7E) << k.name << ": written beyond 32 bytes";
    }
    ut_set_charset(QD_CHARSET_SYS);
}

TEST(AdminSc, AddressRule)
{
    struct Case {
        const char* ip;
        int32 expected;
    };
    // Needs four non-empty decimal parts of at most 255. Leading zeros are allowed while the whole
    // text stays within 15 characters: nine digits plus ".1.1.1" make 15 and pass, ten make 16 and
    // fail.
    const std::vector<Case> cases = {
        {"0.0.0.0", 0},         {"010.1.1.1", 0},       {"255.255.255.255", 0}, {".1.1.1", 119591},
        {"1.1.1.", 119591},     {"1..1.1", 119591},     {"256.1.1.1", 119591},  {"1.1.1", 119591},
        {"1.1.1.1.1", 119591},  {"1.1.1.a", 119591},    {"", 119591},           {nullptr, 119591},
        {"0000000001.1.1.1", 119591},  // 16 characters
        {"000000001.1.1.1", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(verify_ip(k.ip), k.expected) << (k.ip ? k.ip : "null");

    // The trust form counts characters first.
    EXPECT_EQ(verify_sec_trust_ip("1.1.1.1"), 0);
    // Six characters, so the length alone rules it out; the 15 and 16 character forms below mark
    // the upper limit.
    EXPECT_EQ(verify_sec_trust_ip("1.1.11"), 119591);
    EXPECT_EQ(verify_sec_trust_ip("000000001.1.1.1"), 0);
    EXPECT_EQ(verify_sec_trust_ip("0000000001.1.1.1"), 119591);
    EXPECT_EQ(verify_sec_trust_ip(nullptr), 119591);
}

// Calls the verify_ helpers directly to reach limits that the sc_ calls above do not cover, mostly
// as pairs on either side of a boundary.
TEST(AdminSc, OtherRules)
{
    EXPECT_EQ(verify_sec_user_name("a_B9\x80"), 0);
    EXPECT_EQ(verify_sec_user_name(nullptr), 119585);
    EXPECT_EQ(verify_sec_user_password("aB3!@#$%^&*()"), 0);
    // The longest accepted password; 64 characters is refused in ChecksBeforeTraffic.
    EXPECT_EQ(verify_sec_user_password(std::string(63, 'x').c_str()), 0);
    // A description may be empty but not null, unlike a name, which has to hold at least one
    // character.
    EXPECT_EQ(verify_sec_user_desc(""), 0);
    EXPECT_EQ(verify_sec_user_desc(std::string(64, 'd').c_str()), 119586);
    EXPECT_EQ(verify_sec_user_desc(nullptr), 119586);
    EXPECT_EQ(verify_sec_group_name("g"), 0);
    EXPECT_EQ(verify_sec_group_name(""), 119588);
    EXPECT_EQ(verify_sec_group_desc(std::string(63, 'd').c_str()), 0);
    EXPECT_EQ(verify_sec_group_desc(std::string(64, 'd').c_str()), 119589);
    EXPECT_EQ(verify_sec_trust_name(std::string(63, 't').c_str()), 0);
    EXPECT_EQ(verify_sec_trust_name(std::string(64, 't').c_str()), 119590);
    // Resource group names share code 119588 with group names, but are already refused at 32
    // characters.
    EXPECT_EQ(verify_sec_resourcegroup_name(std::string(32, 'r').c_str()), 119588);
    // 1 and 8 are the ends of the accepted range; 0 and 9 are refused when a group is added.
    EXPECT_EQ(verify_sec_resorce_access_type(1), 0);
    EXPECT_EQ(verify_sec_resorce_access_type(8), 0);
    EXPECT_EQ(verify_sec_item_sec(0), 0);
    EXPECT_EQ(verify_sec_item_sec(63), 0);
    EXPECT_EQ(verify_sec_item_sec(64), 119599);
    EXPECT_EQ(verify_sec_item_sec(-1), 119599);
    // Non-zero at the start, so the test can see that verify_resource_tags clears each code.
    int32 codes[3] = {1, 2, 3};
    // Null id arrays pass here, although the tag operations return 119501 for null ids; this
    // helper alone does not protect a caller from them.
    EXPECT_EQ(verify_resource_tags(3, nullptr, nullptr, codes), 0);
    // The OR is zero only if all three codes are zero.
    EXPECT_EQ(codes[0] | codes[1] | codes[2], 0);
}

// Runs successful and failing calls with distinctive passwords, then searches the captured text
// for the lines that must appear and the strings that must not.
TEST(AdminSc, LogLinesCarryNoPassword)
{
    ScNode node;
    ScConn c(node);
    node.sec->addResourceGroup(7, "rg", 3);
    // Started after connecting, so the captured text begins with the calls under test.
    LogCapture log;
    EXPECT_EQ(sc_login(c.h, "a", "abcde"), 0);
    EXPECT_EQ(sc_login(c.h, "a", "Wr0ngPw"), kDnErrLoginFailed);
    EXPECT_EQ(sc_add_user(c.h, "zed", "Zpass9", 9), 0);
    EXPECT_EQ(sc_reset_password(c.h, 9, "Npass8"), 0);
    uint32 groups[2] = {7, 7}, tags[2] = {kTagA, kTagMissing};
    int32 codes[2];
    EXPECT_EQ(sc_add_resource_groups_to_tags(c.h, 2, groups, tags, codes), 119686);
    // Dropping the reply forces the send and receive step itself to fail, which is logged
    // differently from an error code sent by the node.
    node.sim->shapeReplies(kDnCmdScDetachTags, Shape::Drop, 1);
    // Shortens the wait for the dropped reply; lowered only now so that the earlier calls keep
    // their normal timeout.
    c.record()->nTimeOut = 1;
    EXPECT_NE(sc_delete_resource_groups_from_tags(c.h, 2, groups, tags, codes), 0);

    const std::string text = log.text();
    // The newline is part of the search text, so anything added after the user name, such as a
    // password, would make this fail.
    EXPECT_NE(text.find("[INFO] sc_login user: a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] sc_login user a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG] sc_add_resource_groups_to_tags\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] sc_add_resource_groups_to_tags return error : 119686\n"), std::string::npos) << text;
    // Matches only up to the code, because the test does not fix which error a missing reply
    // gives.
    EXPECT_NE(text.find("[ERROR] sc_delete_resource_groups_from_tags ApiRySendRecv return error : "),
              std::string::npos)
        << text;
    // Covers accepted, rejected, newly added and reset passwords, since each takes a different
    // path through the calls.
    for (const char* secret : {"abcde", "Wr0ngPw", "Zpass9", "Npass8"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Only login and the tag operations write lines.
    EXPECT_EQ(text.find("zed"), std::string::npos);
}

}  // namespace
