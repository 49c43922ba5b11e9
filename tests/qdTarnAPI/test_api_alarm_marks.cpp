// Acknowledging and commenting alarms on simulated data nodes, and the
// acknowledgement and comment marks kept by the simulated config centre.
// ctest-label: sim
// ctest-label: tsan
#include <cstdlib>
#include <string>
#include <vector>

#include "am_fixture.h"

using namespace amtest;

namespace {

// Checks how marks on alarms are split, sent and reported along two paths. Acknowledge and comment
// calls are grouped by the data node held in the tag id, and the node results are merged back into
// one code per item in the caller's order. The add and query calls go to the config centre
// instead, as flat lists of strings. The fixture's simulated servers supply the replies, and data
// nodes have to be added before ConnectHost.
const int32 kNodeCode = 117555;

class AmMarks : public AmRecs {
protected:
    // The (id, start time) pairs of an acknowledgement request.
    static std::vector<uint32_t> AckedIds(const qdsim::Request& r)
    {
        // A 16-bit count comes first, then that many 32-bit ids back to back; what follows the
        // last id is left unread. The ids keep the order in which they were sent.
        qdsim::ByteReader in(r.body);
        std::vector<uint32_t> ids(in.u16());
        for (uint32_t& id : ids)
            id = in.u32();
        return ids;
    }
};

TEST_F(AmMarks, DataNodeAcknowledgementsPerNode)
{
    AddAlarmNode(1);
    AddAlarmNode(2);
    // Both kinds of alarm are stored under the same ids and time, so the plain and the SPC calls
    // below can use the same arrays.
    for (uint32_t t : {5u, 6u}) {
        Alarms(1).addAlarm(Alarm(t, 100));
        Alarms(1).addSpcAlarm(SpcAlarm(t, 100));
    }
    ConnectHost();
    NodeSrv(2).down();
    // Two alarms of node 1, two of the unconnected node 2, and ids of 0.
    const uint32 ids[6] = {TagID(2, 7), TagID(1, 5), 0, TagID(2, 8), TagID(1, 6), TagID(2, 0)};
    const QD3Time times[6] = {T3(100), T3(100), T3(100), T3(100), T3(100), T3(100)};
    int32 codes[6];
    EXPECT_EQ(am3_acknowledge_alarms(6, ids, times, codes), 119624);  // some items failed
    // Slots 0 and 3 belong to the node that is down, 1 and 4 succeed, and 2 and 5 have no usable
    // id. A tag id with a node but local id 0 is treated like a plain 0.
    EXPECT_EQ(std::vector<int32>(codes, codes + 6), (std::vector<int32>{119632, 0, 119512, 119632, 0, 119512}));
    EXPECT_EQ(Alarms(1).alarms(5)[0].acked, 1);
    const std::vector<qdsim::Request> sent = NodeSrv(1).requests(qdsim::kDnCmdAmAck);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(AckedIds(sent[0]), (std::vector<uint32_t>{5, 6}));  // node-local ids

    // The only node answers X: X everywhere on it, the ids of 0 keep 119512,
    // and the items' codes differ.
    const uint32 one[3] = {TagID(1, 5), 0, TagID(1, 6)};
    // The last argument limits the injected code to one request, so the later calls get the node's
    // real answers.
    NodeSrv(1).injectResult(qdsim::kDnCmdSpcAck, kNodeCode, 1);
    EXPECT_EQ(spc3_acknowledge_alarms(3, one, times, codes), 119624);
    EXPECT_EQ(std::vector<int32>(codes, codes + 3), (std::vector<int32>{kNodeCode, 119512, kNodeCode}));
    NodeSrv(1).injectResult(qdsim::kDnCmdSpcComment, kNodeCode, 1);
    EXPECT_EQ(spc3_comment_alarms(2, &one[1], times, "c", codes), 119624);
    EXPECT_EQ(std::vector<int32>(codes, codes + 2), (std::vector<int32>{119512, kNodeCode}));

    // Marks of every kind: the common code of the items, else the partial
    // code; never 0 while an item failed.
    const struct {
        // Two examples: 119632 with 0 differ and give the partial code 119624, while 119632 twice
        // gives 119632 itself.
        std::vector<uint32> ids;
        int32 rc;
    } cases[] = {
        {{TagID(2, 7), TagID(1, 5)}, 119624},
        {{TagID(1, 5), 0}, 119624},
        {{TagID(2, 7), TagID(2, 8)}, 119632},
        {{0, TagID(2, 0)}, 119512},
        {{TagID(1, 5), TagID(1, 6)}, 0},
    };
    // All four calls must follow the same rule. Alarm 5 was already acknowledged above and by
    // earlier cases, yet the last case expects 0, so marking an alarm again is not an error.
    for (const auto& c : cases) {
        const int32 n = static_cast<int32>(c.ids.size());
        EXPECT_EQ(am3_acknowledge_alarms(n, c.ids.data(), times, codes), c.rc) << c.ids[0];
        EXPECT_EQ(am3_comment_alarms(n, c.ids.data(), times, "c", codes), c.rc) << c.ids[0];
        EXPECT_EQ(spc3_acknowledge_alarms(n, c.ids.data(), times, codes), c.rc) << c.ids[0];
        EXPECT_EQ(spc3_comment_alarms(n, c.ids.data(), times, "c", codes), c.rc) << c.ids[0];
    }

    // Checks first: no count, missing arrays, missing comment (not for SPC).
    EXPECT_EQ(am3_acknowledge_alarms(0, nullptr, nullptr, nullptr), 119545);
    EXPECT_EQ(am3_acknowledge_alarms(1, ids, nullptr, codes), 119501);
    EXPECT_EQ(am3_comment_alarms(1, &ids[1], times, nullptr, codes), 119501);
    EXPECT_EQ(spc3_comment_alarms(1, &ids[1], times, nullptr, codes), 119501);  // the node's refusal
    EXPECT_EQ(codes[0], 119501);
}

TEST_F(AmMarks, DataNodeCommentsReachTheRecords)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    Alarms(1).addSpcAlarm(SpcAlarm(6, 200));
    ConnectHost();
    const uint32 id = TagID(1, 5), spcId = TagID(1, 6);
    const QD3Time t = T3(100), st = T3(200);
    int32 code = -1;
    EXPECT_EQ(am3_comment_alarms(1, &id, &t, "checked", &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Alarms(1).alarms(5)[0].commentText, "checked");
    EXPECT_EQ(spc3_comment_alarms(1, &spcId, &st, "spc note", &code), 0);
    EXPECT_EQ(Alarms(1).spcAlarms(6)[0].commentText, "spc note");
    // An alarm the node does not know: its code.
    const QD3Time other = T3(999);
    // The tag exists but has no alarm starting at 999; an alarm is found by id and start time
    // together. With a single item, the item's own code is the return value.
    EXPECT_EQ(am3_acknowledge_alarms(1, &id, &other, &code), qdsim::kDnErrNoSuchAlarm);
    EXPECT_EQ(code, qdsim::kDnErrNoSuchAlarm);
}

TEST_F(AmMarks, DataNodeMarksEndingEarlyMarkTheNodesNotAsked)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    AddAlarmNode(2);
    AddAlarmNode(3);
    ConnectHost();
    const uint32 ids[3] = {TagID(3, 9), TagID(1, 5), TagID(2, 8)};
    const QD3Time times[3] = {T3(100), T3(100), T3(100)};
    int32 codes[3];
    // Every node has its object now; only node 1 holds its alarm.
    ASSERT_EQ(am3_acknowledge_alarms(3, ids, times, codes), 119624);
    int32 rc = -1;
    RemoveNodeDuring(1, qdsim::kDnCmdAmAck, 2, [&] { rc = am3_acknowledge_alarms(3, ids, times, codes); });
    EXPECT_EQ(rc, 117826);
    // Node 1 had answered, so its item keeps 0, while the items of the other two nodes get the
    // code that ended the call. The return value is that code and not the partial code 119624.
    EXPECT_EQ(std::vector<int32>(codes, codes + 3), (std::vector<int32>{117826, 0, 117826}));
    EXPECT_EQ(NodeSrv(3).requestCount(qdsim::kDnCmdAmAck), 1u);  // only the first call reached it
}

TEST_F(AmMarks, AddMarksRequestAndReplyCodes)
{
    ConnectHost();
    dnmgr::TarnLogCapture log;
    const uint32 ids[2] = {0x80000000u, TagID(1, 5)};
    const QD3Time alarm[2] = {T3(100, 7), T3(200, 8)};
    const QD3Time acked[2] = {T3(300, 9), T3(400, 10)};
    int32 codes[2] = {-1, -1};
    EXPECT_EQ(am3_add_acks(2, 42, ids, alarm, acked, codes), 0);
    // Three leading strings, the count, the comment and the user id, are followed by five per
    // mark: id, alarm seconds and milliseconds, mark seconds and milliseconds. Ids are written as
    // signed numbers, so 0x80000000 becomes -2147483648.
    EXPECT_EQ(SentStrings(qd3::ipc::AM_ADD_ACK),
              (std::vector<std::string>{"2", "", "42", "-2147483648", "100", "7", "300", "9",
                                        std::to_string(TagID(1, 5)), "200", "8", "400", "10"}));
    EXPECT_EQ(codes[0], 0);

    // One code per mark: the first is kept and the second fails with 5, so the call returns the
    // partial code and each slot shows its own result.
    SetMarkCodes({0, 5});
    EXPECT_EQ(am3_add_comments(2, 43, ids, alarm, acked, "seen", codes), 117916);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 5);
    const std::vector<std::string> sent = SentStrings(qd3::ipc::AM_ADD_COMMENT);
    // 3 leading strings and 2 marks of 5 make 13.
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent[1], "seen");
    EXPECT_EQ(sent[2], "43");

    // A call that keeps no mark leaves no slot reading as done.
    SetMarkCodes({0, 0, 0});
    // Three codes came back for two marks. They cannot be matched to the items, so the whole reply
    // is refused even though each code is 0.
    EXPECT_EQ(am3_add_acks(2, 42, ids, alarm, acked, codes), 119613);
    EXPECT_EQ(codes[0], 119613);
    EXPECT_EQ(codes[1], 119613);
    host_->server().injectResult(qd3::ipc::AM_ADD_ACK, 119997, 1);
    // Cleared so that the checks below prove the failing call wrote both slots.
    codes[0] = codes[1] = 0;
    EXPECT_EQ(am3_add_acks(2, 42, ids, alarm, acked, codes), 119997);
    EXPECT_EQ(codes[0], 119997);
    EXPECT_EQ(codes[1], 119997);
    EXPECT_EQ(am3_add_acks(0, 42, ids, alarm, acked, codes), 119545);
    EXPECT_EQ(am3_add_acks(1, 42, ids, nullptr, acked, codes), 119501);
    // Two calls with a bad reply or result and the first good one were sent; the calls with no
    // count or a missing array were refused before sending.
    EXPECT_EQ(host_->server().requestCount(qd3::ipc::AM_ADD_ACK), 3u);

    const std::string text = log.text();
    EXPECT_EQ(dnmgr::Count(text, "add_mark_alarms_to_configcenter type 0 userid 42 num 2"), 3u);
    // The opening line appears for each of the three calls sent, the closing line for the
    // successful one alone.
    EXPECT_EQ(dnmgr::Count(text, "add_mark_alarms_to_configcenter done type 0 userid 42 num 2 nRet 0"), 1u);
    EXPECT_EQ(dnmgr::Count(text, "add_mark_alarms_to_configcenter done type 1"), 0u);
}

TEST_F(AmMarks, QueryMarksFromTheReplyStrings)
{
    ConnectHost();
    dnmgr::TarnLogCapture log;
    const QD3Time start = T3(10, 1), end = T3(20, 2);
    // Two whole marks and three strings left over.
    std::vector<std::string> reply = {"1", "-2147483648", "3", "4", "100", "7", "300", "9", "42", "x",
                                      "2", "22", "33", "44", "nope", "8", "500", "11", "43", std::string(700, 'c'),
                                      "9", "9", "9"};
    SetMarkStrings(reply);
    int32 n = -1;
    QD3Ack* acks = nullptr;
    ASSERT_EQ(am3_query_acks(0x80000005u, &start, &end, &n, &acks), 0);
    EXPECT_EQ(SentStrings(qd3::ipc::AM_QUERY_ACK),
              (std::vector<std::string>{"-2147483643", "10", "1", "20", "2"}));
    ASSERT_EQ(n, 2);
    ASSERT_NE(acks, nullptr);
    EXPECT_EQ(acks[0].nID, 1u);
    EXPECT_EQ(acks[0].nAlarmTagID, 0x80000000u);
    EXPECT_EQ(acks[0].nServerID, 3u);
    EXPECT_EQ(acks[0].nOrginalTagID, 4u);
    EXPECT_EQ(acks[0].alarmTime.nSec, 100);
    EXPECT_EQ(acks[0].alarmTime.nMsec, 7);
    EXPECT_EQ(acks[0].ackTime.nSec, 300);
    EXPECT_EQ(acks[0].ackTime.nMsec, 9);
    EXPECT_EQ(acks[0].nAckerID, 42u);
    // The tenth string, "x", is not used for an acknowledgement, so the name stays empty.
    EXPECT_STREQ(acks[0].szAcker, "");
    EXPECT_EQ(acks[1].alarmTime.nSec, 0);  // not a number
    // The result array belongs to the caller and is released with free, not delete.
    std::free(acks);

    QD3Comment* comments = nullptr;
    ASSERT_EQ(am3_query_comments(5, &start, &end, &n, &comments), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(comments[1].commentTime.nSec, 500);
    EXPECT_EQ(comments[1].nCommentorID, 43u);
    // The 700 characters are cut to 511 and stay terminated.
    EXPECT_EQ(std::string(comments[1].szComment), std::string(511, 'c'));
    EXPECT_STREQ(comments[0].szComment, "x");
    std::free(comments);

    // No marks: a count of 0 and the output untouched.
    SetMarkStrings({});
    // A marker address that is compared but never dereferenced. After a count of 0 there is no
    // array to free.
    QD3Ack* untouched = reinterpret_cast<QD3Ack*>(0x10);
    n = -1;
    EXPECT_EQ(am3_query_acks(5, &start, &end, &n, &untouched), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(untouched, reinterpret_cast<QD3Ack*>(0x10));
    EXPECT_EQ(am3_query_acks(5, nullptr, &end, &n, &acks), 119501);
    EXPECT_EQ(am3_query_comments(5, &start, &end, &n, nullptr), 119501);

    const std::string text = log.text();
    // The opening line is logged before the reply arrives, so num is still the -1 the caller put
    // in n. The closing line below shows the 2 marks received.
    EXPECT_EQ(dnmgr::Count(text, "query_mark_alarms_to_configcenter type 0 id -2147483643 time region[10:1, 20:2] num -1"),
              1u);
    EXPECT_EQ(dnmgr::Count(text, "query_mark_alarms_to_configcenter done type 1 id 5 time region[10:1, 20:2] num 2 nRet 0"),
              1u);
    // A query that finds nothing returns 0 but writes no closing line.
    EXPECT_EQ(dnmgr::Count(text, "query_mark_alarms_to_configcenter done type 0 id 5"), 0u);
}

}  // namespace
