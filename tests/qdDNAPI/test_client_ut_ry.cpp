// Connection tests, redundancy status queries and the redundancy saves
// against simulated data nodes.
// ctest-label: sim
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ut_fixture.h"

using namespace qdsim;

namespace {

// Drives the connection test, the redundancy queries and the redundancy saves against one or two
// simulated nodes. Each test sets the nodes' state before connecting, since that decides which
// side the connection treats as active, and then checks return codes, output values and the
// requests each node received. Request counts and hex dumps show which side was asked and that
// refused input never left the client. Shaped replies and injected results drive the error paths.
const int32_t kQueryStatus = kDnCmdQueryHeartBeat;

bool isNetworkCode(int32 code)
{
    // Both ends belong to the range.
    return code >= 110330 && code <= 110362;
}

TEST(ClientUtRy, ConnectionTestWithoutBackup)
{
    UtNode node;
    UtConn c(node);
    int32 status = -1;
    // The return code tells whether the test could be carried out, while status carries the
    // verdict: 0 for usable, 1 for not. Starting from -1 exposes a call that leaves status
    // unwritten.
    EXPECT_EQ(nt_test_connection(c.h, &status, 2), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(node.sim->requestCount(kQueryStatus), 0u) << "no status query without a backup";

    // A timeout must be positive: 0 and -1 are both refused with 119544, while a missing output
    // pointer gives 119501.
    EXPECT_EQ(nt_test_connection(c.h, &status, 0), 119544);
    EXPECT_EQ(nt_test_connection(c.h, &status, -1), 119544);
    EXPECT_EQ(nt_test_connection(c.h, nullptr, 1), 119501);

    // A peer that does not answer: dead, but the call itself succeeded.
    node.sim->answerPing(false);
    status = -1;
    EXPECT_EQ(nt_test_connection(c.h, &status, 1), 0);
    EXPECT_EQ(status, 1);

    // A closed peer: the transport's code, or dead.
    node.sim->down();
    status = -1;
    int32 rc = nt_test_connection(c.h, &status, 1);
    // How a closed peer shows itself can vary, so either outcome is accepted for the return code;
    // status must be 1 in both.
    EXPECT_TRUE(rc == 0 || isNetworkCode(rc)) << rc;
    EXPECT_EQ(status, 1);
}

TEST(ClientUtRy, ConnectionTestAsksTheActiveSideAndMovesNothing)
{
    UtNode host("127.0.0.1"), backup("127.0.0.2");
    // Set before the connection is made, so that the host is the side found active.
    backup.sim->setRedundancyActive(false);
    UtConn c(host, &backup);
    ASSERT_TRUE(c.record()->bHostSrvActive.load());
    // Drops what connecting logged, so the counts below cover the connection test alone.
    host.sim->clearLog();

    int32 status = -1;
    EXPECT_EQ(nt_test_connection(c.h, &status, 3), 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(host.sim->requestCount(kQueryStatus), 1u);
    EXPECT_EQ(host.sim->requests(kQueryStatus)[0].timeout, 3u) << "the test's own timeout";

    // The host now says it is not active: not usable, but no error, and the
    // active side stays where it was.
    host.sim->setRedundancyActive(false);
    status = -1;
    EXPECT_EQ(nt_test_connection(c.h, &status, 3), 0);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(c.record()->bHostSrvActive.load());
    // The backup is not asked even after the host calls itself inactive: the test reports on the
    // current side and does not look for another.
    EXPECT_EQ(backup.sim->requestCount(), 0u);

    // A server code of the status query is the result.
    host.sim->injectResult(kQueryStatus, 117777);
    EXPECT_EQ(nt_test_connection(c.h, &status, 3), 117777);
    EXPECT_EQ(status, 1);
}

TEST(ClientUtRy, ConnectionTestOfTheBackupSide)
{
    UtNode host("127.0.0.1"), backup("127.0.0.2");
    // With the host inactive and the backup left at its active default, the connection settles on
    // the backup.
    host.sim->setRedundancyActive(false);
    UtConn c(host, &backup);
    ASSERT_FALSE(c.record()->bHostSrvActive.load());
    host.sim->clearLog();

    int32 status = -1;
    EXPECT_EQ(nt_test_connection(c.h, &status, 2), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(backup.sim->requestCount(kQueryStatus), 1u);
    // Only the active side is contacted, so the host's log stays empty after the clear.
    EXPECT_EQ(host.sim->requestCount(), 0u);

    // A silent backup yields status 1 but no switch: the host flag is still false afterwards.
    backup.sim->answerPing(false);
    EXPECT_EQ(nt_test_connection(c.h, &status, 1), 0);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(c.record()->bHostSrvActive.load());
}

TEST(ClientUtRy, StatusOfOneAddress)
{
    UtNode host("127.0.0.1"), backup("127.0.0.2");
    backup.sim->setRedundancyActive(false);
    UtConn c(host, &backup);
    host.sim->clearLog();
    backup.sim->clearLog();

    // Starts at the opposite of the first expected answer, so the check proves that the call wrote
    // it.
    QD_RY_STATUS st = QD_RY_STATUS_UNACTIVE;
    EXPECT_EQ(nt_get_ry_status(c.h, "127.0.0.1", &st), 0);
    EXPECT_EQ(st, QD_RY_STATUS_ACTIVE);
    EXPECT_EQ(nt_get_ry_status(c.h, "127.0.0.2", &st), 0);
    EXPECT_EQ(st, QD_RY_STATUS_UNACTIVE);
    EXPECT_EQ(host.sim->requestCount(kQueryStatus), 1u);
    EXPECT_EQ(backup.sim->requestCount(kQueryStatus), 1u);

    // The address must match one of the two sides exactly; the trailing space in the last one is
    // not trimmed.
    for (const char* other : {"127.0.0.9", "", "127.0.0.1 "}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(nt_get_ry_status(c.h, other, &st), 119741);
    }
    EXPECT_EQ(nt_get_ry_status(c.h, nullptr, &st), 119501);
    EXPECT_EQ(nt_get_ry_status(c.h, "127.0.0.1", nullptr), 119501);
    backup.sim->injectResult(kQueryStatus, 117777);
    EXPECT_EQ(nt_get_ry_status(c.h, "127.0.0.2", &st), 117777);
    // One request to the host and two to the backup, the injected failure included. The unknown
    // addresses and null pointers added none.
    EXPECT_EQ(host.sim->requestCount() + backup.sim->requestCount(), 3u);

    // Without a backup an empty address names no side either.
    UtNode single("127.0.0.3");
    UtConn s(single);
    EXPECT_EQ(nt_get_ry_status(s.h, "", &st), 119741);
    EXPECT_EQ(single.sim->requestCount(), 0u);
}

TEST(ClientUtRy, StatusAndAliveTimeQueries)
{
    UtNode node;
    node.util->aliveTime = 1700001234;
    UtConn c(node);

    int32 v = -1;
    // The value is 0 while the node is active and 1 once it is not, the same sense as the status
    // of nt_test_connection.
    EXPECT_EQ(ry_query_status(c.h, &v), 0);
    EXPECT_EQ(v, 0);
    node.sim->setRedundancyActive(false);
    EXPECT_EQ(ry_query_status(c.h, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ry_query_alivetime(c.h, &v), 0);
    EXPECT_EQ(v, 1700001234);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdQueryAliveTime), "0A 00 00 00 6D 00");

    // Both queries share one signature and one reply layout, a code followed by a value, so the
    // same failures apply to each.
    struct Case {
        int32_t command;
        int32 (*call)(QDHANDLE, int32*);
    } cases[] = {{kQueryStatus, &ry_query_status}, {kDnCmdQueryAliveTime, &ry_query_alivetime}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        // Four bytes hold the code but no value, giving 116201. The three bytes tried next do not
        // even hold the code, giving 119613.
        node.sim->shapeReplies(k.command, Shape::Short, 1, 4);
        EXPECT_EQ(k.call(c.h, &v), 116201) << "code 0 without the value";
        node.sim->shapeReplies(k.command, Shape::Short, 1, 3);
        EXPECT_EQ(k.call(c.h, &v), 119613);
        node.sim->injectResult(k.command, 117777);
        EXPECT_EQ(k.call(c.h, &v), 117777);
        EXPECT_EQ(k.call(c.h, nullptr), 119501);
    }
}

// Returns a fresh vector because the save calls take a non-const char pointer.
std::vector<char> bytes(const std::string& hex)
{
    return hex_bytes(hex);
}

TEST(ClientUtRy, SavesForwardTheCallersBytes)
{
    UtNode node;
    UtConn c(node);

    // Items (3: "ABC") and (1: "D"): the count, then the bytes without the
    // length prefixes.
    std::vector<char> items = bytes("03 00 00 00 41 42 43  01 00 00 00 44");
    EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, items.data(), (int32)items.size()), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdRySaveTags), "0A 00 00 00 EF 00 02 00 41 42 43 44");

    // An empty item and no items at all are well formed.
    items = bytes("00 00 00 00");
    // An empty item still counts: the request ends in 01 00 with no bytes after it, whereas no
    // items at all give 00 00.
    EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, items.data(), (int32)items.size()), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdRySaveTags), "0A 00 00 00 EF 00 01 00");
    EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, nullptr, 0), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdRySaveTags), "0A 00 00 00 EF 00 00 00");

    // The single-tag save sends the bytes as they are.
    std::vector<char> one = bytes("03 00 00 00 41 42 43");
    EXPECT_EQ(ry_save_tag_disorder_snapshots(c.h, one.data(), (int32)one.size()), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdRySaveTag), "0A 00 00 00 F0 00 03 00 00 00 41 42 43");
}

TEST(ClientUtRy, MalformedSaveBufferSendsNothing)
{
    UtNode node;
    UtConn c(node);
    // Marks a case that uses the real size. It must differ from every length under test, and -5 is
    // one of them.
    const int32 kOwn = INT32_MIN;  // the bytes' own length
    struct Case {
        const char* hex;
        int32 len;
    } cases[] = {
        {"03 00 00 00 41 42 43  01 00", kOwn},   // final prefix of 2 bytes
        {"03 00 00 00 41 42", kOwn},             // length beyond the bytes left
        {"FF FF FF FF 41", kOwn},                // a length that would wrap
        {"01 00 00 00 41 01 00 00 00 42", 7},    // the caller's length cuts an item
        {"01 00 00 00 41", -5},
    };
    // A single bad item refuses the whole buffer. In the fourth case the first item takes 5 of the
    // 7 bytes, leaving 2 where the next prefix needs 4.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hex);
        std::vector<char> b = bytes(k.hex);
        EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, b.data(), k.len == kOwn ? (int32)b.size() : k.len), 116201);
    }
    EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, nullptr, 4), 119501);
    EXPECT_EQ(ry_save_tag_disorder_snapshots(c.h, nullptr, 4), 119501);
    // With both arguments wrong the negative length decides, giving 116201 rather than the null
    // pointer's 119501.
    EXPECT_EQ(ry_save_tag_disorder_snapshots(c.h, nullptr, -1), 116201);

    // More items than the 16-bit count can carry.
    std::vector<char> many(4 * 65536, 0);
    EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, many.data(), (int32)many.size()), 116202);
    many.resize(4 * 65535);
    // Checked before the next call, which does send; it covers every refusal above.
    EXPECT_EQ(node.sim->requestCount(), 0u);
    // 65535 items is the largest count that fits and goes out as FF FF.
    EXPECT_EQ(ry_save_tags_disorder_snapshots(c.h, many.data(), (int32)many.size()), 0);
    EXPECT_EQ(lastRequestHex(*node.sim, kDnCmdRySaveTags), "0A 00 00 00 EF 00 FF FF");
}

TEST(ClientUtRy, SaveReplyIsExactlyACode)
{
    UtNode node;
    UtConn c(node);
    // A well-formed item, so both saves pass their local checks and the outcome depends on the
    // reply alone.
    std::vector<char> item = bytes("01 00 00 00 41");
    struct Case {
        int32_t command;
        int32 (*call)(QDHANDLE, char*, int32);
    } cases[] = {{kDnCmdRySaveTags, &ry_save_tags_disorder_snapshots},
                 {kDnCmdRySaveTag, &ry_save_tag_disorder_snapshots}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        // Surplus is refused like a shortage: a reply longer than the code gives 119613 instead of
        // having its tail ignored.
        node.sim->shapeReplies(k.command, Shape::Long, 1, 1);
        EXPECT_EQ(k.call(c.h, item.data(), (int32)item.size()), 119613);
        node.sim->shapeReplies(k.command, Shape::Short, 1, 3);
        EXPECT_EQ(k.call(c.h, item.data(), (int32)item.size()), 119613);
        node.sim->injectResult(k.command, 117777);
        EXPECT_EQ(k.call(c.h, item.data(), (int32)item.size()), 117777);
        // The shaped and injected replies are used up by now, and the same connection still
        // completes a normal save.
        EXPECT_EQ(k.call(c.h, item.data(), (int32)item.size()), 0);
    }
}

}  // namespace
