// Alarm and SPC alarm records read from simulated data nodes: snapshots over
// several nodes, the paged record queries of one tag, several tags and an
// alarm group, what reaches the nodes, and the log lines.
// ctest-label: sim
// ctest-label: tsan
#include <functional>

#include "am_fixture.h"
#include "sim/sim_bytes.h"

using namespace amtest;

namespace {

// Result code that the tests plant in a simulated server with injectResult. They then expect the
// same number to come out of the library call, which shows that a server's code is passed on
// unchanged.
const int32 kInjected = 117777;

// Field mask and query masks of a record-query request as the node got it.
struct SentQuery {
    uint64_t mask = 0;
    // prior and type are read for alarm requests only. An SPC request has no such bytes, so for
    // one of those they stay 0 and say nothing about what was sent.
    int8_t prior = 0, type = 0, ack = 0, restore = 0;
    std::vector<uint32_t> ids;  // several-tags requests only
};

// Walks the request body front to back. The part before the query masks differs by command: one
// tag id, a group header, or a counted list of ids. The reads whose results are dropped are needed
// all the same, because each moves the reader on to the next field.
SentQuery ReadRecordQuery(const qdsim::Request& r)
{
    // Decides further down whether the priority and type bytes are read. Reading them from an SPC
    // body would take the ack and restore bytes for them.
    const bool spc = r.command == qdsim::kDnCmdSpcTagRecords || r.command == qdsim::kDnCmdSpcTagsRecords ||
                     r.command == qdsim::kDnCmdSpcGroupRecords;
    qdsim::ByteReader in(r.body);
    SentQuery q;
    q.mask = in.u64();
    if (r.command == qdsim::kDnCmdAmTagRecords || r.command == qdsim::kDnCmdSpcTagRecords) {
        in.u32();
    } else if (r.command == qdsim::kDnCmdAmGroupRecords || r.command == qdsim::kDnCmdSpcGroupRecords) {
        in.u32();
        in.u32();
        in.skip(6);
    } else {
        const uint32_t n = in.u32();
        // The test on in.ok() ends the loop when the body runs out, so a wrong count cannot fill
        // ids without end.
        for (uint32_t i = 0; i < n && in.ok(); ++i)
            q.ids.push_back(in.u32());
        in.u32();
        in.skip(6);
    }
    in.u16();
    in.skip(12);
    if (!spc) {
        q.prior = in.i8();
        q.type = in.i8();
    }
    q.ack = in.i8();
    q.restore = in.i8();
    // The reader is checked once here instead of after each field. A failure means the layout
    // above does not fit the request, and the values in q are then not to be relied on.
    EXPECT_TRUE(in.ok());
    return q;
}

// Decodes the newest request of this command. EXPECT_FALSE records a failure but does not leave
// the function, so the empty case is handled again on return: back() on an empty vector would be
// undefined, and the caller gets a zeroed SentQuery instead.
SentQuery LastQuery(qdsim::SimServer& s, int32 cmd)
{
    const std::vector<qdsim::Request> r = s.requests(cmd);
    EXPECT_FALSE(r.empty()) << cmd;
    return r.empty() ? SentQuery() : ReadRecordQuery(r.back());
}

// The field mask is the first eight bytes of a snapshot request, so nothing before it has to be
// skipped. With no request, the failure is recorded and 0 comes back.
uint64_t SnapshotMask(qdsim::SimServer& s, int32 cmd)
{
    const std::vector<qdsim::Request> r = s.requests(cmd);
    EXPECT_FALSE(r.empty());
    if (r.empty())
        return 0;
    qdsim::ByteReader in(r.back().body);
    return in.u64();
}

class AmRecords : public AmRecs {};

TEST_F(AmRecords, SnapshotResultsAcrossNodes)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    Alarms(1).addAlarm(Alarm(5, 200));  // the newest is the snapshot
    AddAlarmNode(2).addAlarm(Alarm(6, 300));
    ConnectHost();

    // Both nodes answer; the records carry qd3 ids; the mask goes as given.
    {
        // The ids are neither grouped nor sorted by node, and an empty one stands between them.
        // Each answer must therefore find its way back to the slot its id came from: slot 0 from
        // node 2, slot 2 from node 1.
        uint32 ids[3] = {TagID(2, 6), 0, TagID(1, 5)};
        QD3AlarmRecord recs[3];
        int32 codes[3];
        // The call returns 0 although slot 1 gets 119512: an id that names no tag does not count
        // as a failed part of the batch.
        EXPECT_EQ(am3_query_snapshots(3, ids, -1, recs, codes), 0);
        EXPECT_EQ(codes[0], 0);
        EXPECT_EQ(codes[1], 119512);
        EXPECT_EQ(codes[2], 0);
        EXPECT_EQ(recs[0].nAlarmTagID, TagID(2, 6));
        EXPECT_EQ(recs[0].tvStartTime.nSec, 300);
        EXPECT_EQ(recs[2].nAlarmTagID, TagID(1, 5));
        EXPECT_EQ(recs[2].tvStartTime.nSec, 200);
        EXPECT_EQ(recs[2].nAlarmType, QD3_AM_REC_TYPE_HIHI);
        EXPECT_STREQ(recs[2].szSrcValue, "v200");
        // The mask -1 reaches the node with all 64 bits set. The record queries further down
        // narrow it to 0x7FFF.
        EXPECT_EQ(SnapshotMask(NodeSrv(1), qdsim::kDnCmdAmSnapshots), ~uint64_t(0));
    }
    // One tag without records on a node: that node is partly successful.
    {
        // Tags 5 and 9 share node 1, and 9 has no alarm. The two good slots around it must still
        // come back with code 0.
        uint32 ids[3] = {TagID(1, 5), TagID(1, 9), TagID(2, 6)};
        QD3AlarmRecord recs[3];
        int32 codes[3];
        EXPECT_EQ(am3_query_snapshots(3, ids, 0x7FFF, recs, codes), 119624);
        EXPECT_EQ(codes[0], 0);
        EXPECT_EQ(codes[1], qdsim::kDnErrNoAlarm);
        EXPECT_EQ(codes[2], 0);
    }
    // A node without a connection: 119632 in its slots, the other node's
    // records are kept and the call reports the mixture.
    NodeSrv(2).down();
    Mgr().EraseQdapi(2);
    {
        uint32 ids[2] = {TagID(2, 6), TagID(1, 5)};
        QD3AlarmRecord recs[2];
        int32 codes[2];
        EXPECT_EQ(am3_query_snapshots(2, ids, -1, recs, codes), 119624);
        EXPECT_EQ(codes[0], 119632);
        EXPECT_EQ(codes[1], 0);
        EXPECT_EQ(recs[1].nAlarmTagID, TagID(1, 5));
    }
    // The only node unconnected: its code is the result.
    {
        // Node 2 is still down and erased from the block above. With no second node to answer
        // there is no mixture to report, so 119632 itself is returned instead of 119624.
        uint32 ids[1] = {TagID(2, 6)};
        QD3AlarmRecord recs[1];
        int32 codes[1];
        EXPECT_EQ(am3_query_snapshots(1, ids, -1, recs, codes), 119632);
        EXPECT_EQ(codes[0], 119632);
    }
    // A tag id without a local part names no tag: 119512, and no node asked.
    {
        // Node 1 has already been asked by the blocks above, so the count is compared with its
        // value just before the call and not with 0.
        const size_t before = NodeSrv(1).requestCount(qdsim::kDnCmdAmSnapshots);
        uint32 ids[1] = {TagID(1, 0)};
        QD3AlarmRecord recs[1];
        int32 codes[1];
        EXPECT_EQ(am3_query_snapshots(1, ids, -1, recs, codes), 0);
        EXPECT_EQ(codes[0], 119512);
        EXPECT_EQ(NodeSrv(1).requestCount(qdsim::kDnCmdAmSnapshots), before);
    }
}

TEST_F(AmRecords, NodePassedOverInSnapshotsGetsItsCode)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    AddAlarmNode(2).addAlarm(Alarm(6, 100));
    ConnectHost();
    uint32 ids[2] = {TagID(1, 5), TagID(2, 6)};
    QD3AlarmRecord recs[2];
    int32 codes[2];
    // A first call with both nodes present shows that both tags can be read, so the failure below
    // comes from the removal and not from the setup.
    ASSERT_EQ(am3_query_snapshots(2, ids, -1, recs, codes), 0);
    // Starts at -1 so that the checks below fail if the call inside the lambda never ran.
    int32 rc = -1;
    RemoveNodeDuring(1, qdsim::kDnCmdAmSnapshots, 2, [&] { rc = am3_query_snapshots(2, ids, -1, recs, codes); });
    EXPECT_EQ(rc, 119624);
    EXPECT_EQ(codes[0], 0);
    // A node that goes away during the call gives 117826, while one already unconnected before it
    // gives 119632, as in the test above.
    EXPECT_EQ(codes[1], 117826);
}

// A node missing from the catalogue stops the batch before any node is
// asked: the lookup's code is the call's and that of every item naming a
// tag; an id naming none keeps 119512.
TEST_F(AmRecords, NodeMissingFromTheCatalogueFailsEveryItem)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    Alarms(1).addSpcAlarm(SpcAlarm(5, 100));
    ConnectHost();
    // Node 9 is never added, so its lookup fails. Slot 0 names a good tag on a good node, which
    // shows that one failing lookup takes the whole batch with it.
    uint32 ids[3] = {TagID(1, 5), 0, TagID(9, 1)};
    const QD3Time times[3] = {T3(100), T3(100), T3(100)};
    QD3AlarmRecord recs[3];
    QD3SpcRecord spcRecs[3];
    // The six calls take different arguments, so each is wrapped in a lambda that leaves only the
    // code array open. They share the ids, times and record arrays by reference, and one loop can
    // hold them all to the same outcome.
    const struct {
        const char* name;
        std::function<int32(int32*)> call;
    } calls[] = {
        {"alarm snapshots", [&](int32* c) { return am3_query_snapshots(3, ids, -1, recs, c); }},
        {"SPC snapshots", [&](int32* c) { return spc3_query_snapshots(3, ids, -1, spcRecs, c); }},
        {"acknowledge", [&](int32* c) { return am3_acknowledge_alarms(3, ids, times, c); }},
        {"comment", [&](int32* c) { return am3_comment_alarms(3, ids, times, "c", c); }},
        {"SPC acknowledge", [&](int32* c) { return spc3_acknowledge_alarms(3, ids, times, c); }},
        {"SPC comment", [&](int32* c) { return spc3_comment_alarms(3, ids, times, "c", c); }},
    };
    const int32 kLookup = qdsim::kCcNotFound;
    for (const auto& c : calls) {
        // Fresh for each call, and 0 is none of the expected codes, so a slot the call fails to
        // write is noticed.
        int32 codes[3] = {0, 0, 0};
        EXPECT_EQ(c.call(codes), kLookup) << c.name;
        EXPECT_EQ(std::vector<int32>(codes, codes + 3), (std::vector<int32>{kLookup, 119512, kLookup})) << c.name;
    }
    // The alarm of slot 0 must stay unacknowledged even though its own node was there. The request
    // counts below show that this node heard nothing of any of the six calls.
    EXPECT_EQ(Alarms(1).alarms(5)[0].acked, 0);
    for (int32 cmd : {qdsim::kDnCmdAmSnapshots, qdsim::kDnCmdSpcSnapshots, qdsim::kDnCmdAmAck,
                      qdsim::kDnCmdSpcAck, qdsim::kDnCmdAmComment, qdsim::kDnCmdSpcComment})
        EXPECT_EQ(NodeSrv(1).requestCount(cmd), 0u) << cmd;
}

TEST_F(AmRecords, SpcSnapshotsKeepGoodRecordsOfAPartlyFailedNode)
{
    AddAlarmNode(1).addSpcAlarm(SpcAlarm(5, 100));
    ConnectHost();
    // Tag 8 has no SPC alarm, so one node answers with a good and a missing record in the same
    // reply.
    uint32 ids[2] = {TagID(1, 5), TagID(1, 8)};
    QD3SpcRecord recs[2];
    int32 codes[2];
    // The node's SPC partial code: records read are not lost.
    EXPECT_EQ(spc3_query_snapshots(2, ids, -1, recs, codes), 119624);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], qdsim::kDnErrNoAlarm);
    EXPECT_EQ(recs[0].nSPCTagID, TagID(1, 5));
    EXPECT_EQ(recs[0].nValue, -5);
    EXPECT_EQ(recs[0].nRule8M, 109u);
    EXPECT_EQ(SnapshotMask(NodeSrv(1), qdsim::kDnCmdSpcSnapshots), ~uint64_t(0));
}

TEST_F(AmRecords, RecordQueriesSendConvertedMasks)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    ConnectHost();
    QD3AlarmQuery q = AllAlarms();
    // The masks are set wider than what may be sent. Bit 0 of type and priority is dropped (0x3F
    // to 0x3E, 0x1F to 0x1E), ack keeps its two lowest bits (0xFF to 0x03), and restore 0x04 has
    // neither of those, which leaves 0.
    q.nTypeMask = 0x3F;
    q.nPriorMask = 0x1F;
    q.nAckMask = 0xFF;
    q.nRestoreMask = 0x04;
    QD3HANDLE h = nullptr;
    ASSERT_EQ(am3_query_tag_records(TagID(1, 5), &q, -1, &h), 0);
    EXPECT_EQ(NodeSrv(1).requestCount(qdsim::kDnCmdAmTagRecords), 0u);  // nothing before the first step
    int32 last = 0;
    const std::vector<QD3AlarmRecord> recs = Drain<QD3AlarmRecord>(h, &last);
    ut3_free_handle(h);
    // 119626 is how a record set reports its end, so the drain ran to the end and did not stop at
    // an error.
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].nAlarmTagID, TagID(1, 5));
    const SentQuery sent = LastQuery(NodeSrv(1), qdsim::kDnCmdAmTagRecords);
    EXPECT_EQ(sent.mask, 0x7FFFu);
    EXPECT_EQ(sent.type, 0x3E);
    EXPECT_EQ(sent.prior, 0x1E);
    EXPECT_EQ(sent.ack, 0x03);
    EXPECT_EQ(sent.restore, 0x00);

    QD3SPCQuery sq = AllSpcAlarms();
    sq.nAckMask = 0xFF;
    sq.nRestoreMask = 0x04;
    // h was freed above and is given a new handle here. Each handle made in these tests is
    // released with ut3_free_handle.
    ASSERT_EQ(spc3_query_tag_records(TagID(1, 5), &sq, -1, &h), 0);
    // The node holds no SPC alarm, so the first step already ends the set. The step is still
    // needed: it is what sends the request whose masks are read below.
    QD3SpcRecord none;
    EXPECT_EQ(ut3_get_item_step(h, &none), 119626);
    ut3_free_handle(h);
    const SentQuery spc = LastQuery(NodeSrv(1), qdsim::kDnCmdSpcTagRecords);
    EXPECT_EQ(spc.mask, 0x7FFFu);
    EXPECT_EQ(spc.ack, 0x03);
    EXPECT_EQ(spc.restore, 0x00);
}

TEST_F(AmRecords, SeveralTagsFillPagesAcrossNodesInNodeOrder)
{
    // Node 3: two tags, 350 records each; node 1: 500 records.
    AddAlarmNode(3);
    AddAlarmNode(1);
    for (int i = 0; i < 350; ++i) {
        Alarms(3).addAlarm(Alarm(7, 1000 + i));
        Alarms(3).addAlarm(Alarm(8, 1000 + i));
    }
    for (int i = 0; i < 500; ++i)
        Alarms(1).addAlarm(Alarm(5, 1000 + i));
    ConnectHost();
    // Capturing starts after the setup, just before the query, so the counts at the end cover this
    // query only.
    dnmgr::TarnLogCapture log;
    // Tag 7 named twice.
    const uint32 ids[4] = {TagID(3, 7), TagID(1, 5), TagID(3, 8), TagID(3, 7)};
    const QD3AlarmQuery q = AllAlarms();
    QD3HANDLE h = nullptr;
    ASSERT_EQ(am3_query_tags_all_records(4, ids, &q, -1, &h), 0);
    int32 last = 0;
    const std::vector<QD3AlarmRecord> recs = Drain<QD3AlarmRecord>(h, &last);
    ut3_free_handle(h);
    EXPECT_EQ(last, 119626);
    // 500 records of node 1 and 2 * 350 of node 3. Had the repeated tag 7 been read twice, there
    // would be 1550.
    ASSERT_EQ(recs.size(), 1200u);
    for (size_t i = 0; i < recs.size(); ++i) {
        // The node number sits above the 25 bits of the local id. Node 1 comes first although the
        // ids name node 3 first and node 3 was added first.
        const uint32 node = recs[i].nAlarmTagID >> 25;
        ASSERT_EQ(node, i < 500 ? 1u : 3u) << i;
    }
    // Index 500 is the first record after node 1's 500, so it is also where the first page crosses
    // from one node to the next. Within node 3, tag 7 precedes tag 8.
    EXPECT_EQ(recs[500].nAlarmTagID, TagID(3, 7));
    EXPECT_EQ(recs[1199].nAlarmTagID, TagID(3, 8));
    // One request per node page, node 3 asked for each of its tags once.
    const SentQuery sent = LastQuery(NodeSrv(3), qdsim::kDnCmdAmTagsRecords);
    EXPECT_EQ(sent.ids, (std::vector<uint32_t>{7, 8}));
    const std::string text = log.text();
    // The opening line names the size asked for, 1000 on both pages. The done lines name what was
    // found: 1000 (500 of node 1 and 500 of node 3), then the remaining 200. No third page is
    // asked for.
    EXPECT_EQ(dnmgr::Count(text, "am3_query_tags_all_records_in recNum 1000"), 2u);
    EXPECT_EQ(dnmgr::Count(text, "am3_query_tags_all_records_in done recNum 1000"), 1u);
    EXPECT_EQ(dnmgr::Count(text, "am3_query_tags_all_records_in done recNum 200"), 1u);
}

TEST_F(AmRecords, RecordsPlacedBeforeAFailureAreHandedOutFirst)
{
    AddAlarmNode(1);
    AddAlarmNode(3);
    for (int i = 0; i < 300; ++i)
        Alarms(1).addAlarm(Alarm(5, 1000 + i));
    for (int i = 0; i < 20; ++i)
        Alarms(3).addAlarm(Alarm(7, 1000 + i));
    ConnectHost();
    const uint32 ids[2] = {TagID(1, 5), TagID(3, 7)};
    const QD3AlarmQuery q = AllAlarms();
    QD3HANDLE h = nullptr;
    ASSERT_EQ(am3_query_tags_all_records(2, ids, &q, -1, &h), 0);
    // Planted after the handle is made and before the first step, and for one request only. The
    // second drain can therefore get through to node 3.
    NodeSrv(3).injectResult(qdsim::kDnCmdAmTagsRecords, kInjected, 1);
    int32 last = 0;
    std::vector<QD3AlarmRecord> recs = Drain<QD3AlarmRecord>(h, &last);
    // The 300 records of node 1 were already on the page when node 3 failed. The error comes only
    // after they are handed out, so the caller loses none of them.
    EXPECT_EQ(recs.size(), 300u);
    EXPECT_EQ(last, kInjected);
    // The set goes on with the failed node from its start.
    recs = Drain<QD3AlarmRecord>(h, &last);
    ut3_free_handle(h);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(recs.size(), 20u);
    EXPECT_EQ(recs[0].nAlarmTagID, TagID(3, 7));
}

TEST_F(AmRecords, GroupQueriesFollowTheConfigCentresNodes)
{
    AddAlarmNode(2);
    AddAlarmNode(1);
    qdsim::SimAlarmTag tag;
    tag.id = 5;
    tag.group = 40;
    Alarms(2).addAlarmTag(tag);
    Alarms(2).addAlarm(Alarm(5, 100));
    // tag is reused, so its group stays 40 and both alarm tags belong to the same group on
    // different nodes.
    tag.id = 6;
    Alarms(1).addAlarmTag(tag);
    Alarms(1).addAlarm(Alarm(6, 100));
    Alarms(1).addSpcTag(9, 40);
    Alarms(1).addSpcAlarm(SpcAlarm(9, 100));
    // The list puts node 2 before node 1, against the ascending order that a query over several
    // tags uses, so the two orders cannot be confused in the result.
    SetGroupNodes(40, 1, {2, 1});
    SetGroupNodes(40, 2, {1});
    ConnectHost();
    dnmgr::TarnLogCapture log;

    const QD3AlarmQuery q = AllAlarms();
    QD3HANDLE h = nullptr;
    ASSERT_EQ(am3_query_group_records(40, &q, 1, &h), 0);
    // The lookup sends child type 1 for alarms and 2 for SPC. That is why the two queries on group
    // 40 get different node lists.
    EXPECT_EQ(SentCondition().child_type(), 1);
    int32 last = 0;
    const std::vector<QD3AlarmRecord> recs = Drain<QD3AlarmRecord>(h, &last);
    ut3_free_handle(h);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].nAlarmTagID, TagID(2, 5));  // the config centre's order
    EXPECT_EQ(recs[1].nAlarmTagID, TagID(1, 6));
    // The data node's own library adds the start time, which it pages by.
    EXPECT_EQ(LastQuery(NodeSrv(1), qdsim::kDnCmdAmGroupRecords).mask & ~uint64_t(2), 1u);

    const QD3SPCQuery sq = AllSpcAlarms();
    // Only node 1 is listed for SPC, so one record is expected here where the alarm query gave
    // two.
    ASSERT_EQ(spc3_query_group_records(40, &sq, -1, &h), 0);
    EXPECT_EQ(SentCondition().group(), 40u);
    EXPECT_EQ(SentCondition().child_type(), 2);
    const std::vector<QD3SpcRecord> spc = Drain<QD3SpcRecord>(h, &last);
    ut3_free_handle(h);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(spc.size(), 1u);
    EXPECT_EQ(spc[0].nSPCTagID, TagID(1, 9));

    // An empty node list: a handle whose first step ends the set.
    ASSERT_EQ(am3_query_group_records(41, &q, -1, &h), 0);
    QD3AlarmRecord r;
    EXPECT_EQ(ut3_get_item_step(h, &r), 119626);
    ut3_free_handle(h);

    // A failed lookup makes no handle.
    host_->server().injectResult(qd3::ipc::AM_QUERY_GROUP_RELATED_DATANODES, kInjected, 1);
    // The variable still holds the handle freed above. Without this reset, the nullptr check after
    // the failed call would not show what it is meant to.
    h = nullptr;
    EXPECT_EQ(am3_query_group_records(40, &q, -1, &h), kInjected);
    EXPECT_EQ(h, nullptr);

    const std::string text = log.text();
    // Two lookups of group 40 were started, the first query's and the failing one, but only the
    // first logs a done line.
    EXPECT_EQ(dnmgr::Count(text, "am3_query_group_related_datanodes groupid 40 tagclass 1"), 2u);
    EXPECT_EQ(dnmgr::Count(text, "am3_query_group_related_datanodes done groupid 40 tagclass 1"), 1u);
    // The log names class 4 for the SPC lookup, while the request itself carried child type 2.
    EXPECT_EQ(dnmgr::Count(text, "am3_query_group_related_datanodes groupid 40 tagclass 4"), 1u);
    EXPECT_EQ(dnmgr::Count(text, "am3_query_group_records_in done  groupid 40 recNum 2 "), 1u);
    EXPECT_EQ(dnmgr::Count(text, "am3_query_group_records_in done  groupid 40 recNum 1 "), 0u);  // SPC: no lines
}

TEST_F(AmRecords, PageWithoutUsableNodeFailsAndTheLogShowsTheSteps)
{
    AddAlarmNode(1).addAlarm(Alarm(5, 100));
    ConnectHost();
    dnmgr::TarnLogCapture log;
    NodeSrv(1).down();
    const QD3AlarmQuery q = AllAlarms();
    QD3HANDLE h = nullptr;
    // Making the handle succeeds with the node down. The failure shows only when a step asks for
    // the first page.
    ASSERT_EQ(am3_query_tag_records(TagID(1, 5), &q, -1, &h), 0);
    QD3AlarmRecord r;
    EXPECT_EQ(ut3_get_item_step(h, &r), 119632);
    EXPECT_EQ(ut3_get_item_step(h, &r), 119632);  // asked again, not ended
    ut3_free_handle(h);

    uint32 ids[1] = {TagID(1, 5)};
    int32 codes[1];
    EXPECT_EQ(am3_query_snapshots(1, ids, -1, &r, codes), 119632);
    QD3SpcRecord s;
    EXPECT_EQ(spc3_query_snapshots(1, ids, -1, &s, codes), 119632);
    const std::string text = log.text();
    // The log prints the tag id as a signed number, hence the cast. Two lines are expected because
    // each of the two failed steps tried the page again.
    EXPECT_EQ(dnmgr::Count(text, "am3_query_tag_records_in nTagID " + std::to_string(int32(TagID(1, 5))) +
                                     " recnum 1000"),
              2u);
    // The mask is logged as a floating-point number, so -1 appears as -1.000000 and not as a bit
    // pattern.
    EXPECT_EQ(dnmgr::Count(text, "am3_query_snapshots nRecNum 1 nMask -1.000000"), 1u);
    EXPECT_EQ(dnmgr::Count(text, "am_query_snapshots vec_id_size 1 nMask -1.000000"), 1u);
    EXPECT_EQ(dnmgr::Count(text, "am3_query_snapshots done nRecNum 1 nMask -1.000000 nRet 119632"), 1u);
}

}  // namespace
