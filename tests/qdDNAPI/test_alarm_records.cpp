// Alarm and SPC alarm records against a simulated data node: acknowledgement,
// comment, snapshots, the paged record queries and SPC registration.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "AlarmRecord.h"
#include "alarm_fixture.h"

using qdsim::DnAlarmRecord;
using qdsim::DnSpcAlarmRecord;
using qdsim::Shape;

namespace {

// Goes out as a 64-bit mask, FFFF000000000000 in the bodies below. Record fields whose bit is
// clear do not travel.
const int64 kAllFields = 0xFFFF;

// Nonzero field values let a test see what came through. The end is five seconds after the start,
// with 0 ms, so an expected end time follows from the start: 600 gives 605.
DnAlarmRecord alarm(uint32 tag, int32 sec, int16 msec)
{
    DnAlarmRecord r;
    r.tagId = tag;
    r.start = {sec, msec};
    r.end = {sec + 5, 0};
    r.priority = 2;
    r.alarmType = 4;
    r.ackType = 1;
    r.srcValue = "12.5";
    r.test = "GT(10)";
    r.commentText = "ok";
    r.acker = "op";
    return r;
}

// The ten rule slots hold 1 to 10, so that a record field shows which slot it was read from:
// nRule5N is expected to be 6 (slot 5) and nRule8M 10 (slot 9). The negative value shows that the
// sign survives the trip.
DnSpcAlarmRecord spcAlarm(uint32 tag, int32 sec, int16 msec)
{
    DnSpcAlarmRecord r;
    r.tagId = tag;
    r.start = {sec, msec};
    r.value = -3;
    for (int i = 0; i < 10; ++i)
        r.rules[i] = uint32_t(i + 1);
    r.srcValue = "7";
    return r;
}

// Spans seconds 0 to 2,000,000,000, which still fits a signed 32-bit field; the rest of the
// condition is zero. The paged group query sends this end time as the offset of its first page.
QDAlarmQuery wholeRange()
{
    QDAlarmQuery q;
    memset(&q, 0, sizeof(q));
    q.tvStart = {0, 0};
    q.tvEnd = {2000000000, 0};
    return q;
}

QDSPCAlarmQuery wholeSpcRange()
{
    QDSPCAlarmQuery q;
    memset(&q, 0, sizeof(q));
    q.tvEnd = {2000000000, 0};
    return q;
}

// Copies records out until the first nonzero code, stores that code through pLast, which must not
// be null, and frees the iterator, so the handle must not be used again until a new query fills
// it. Rec has to be the record type of the query behind the iterator, because the step is handed
// just the address of r.
template <class Rec>
std::vector<Rec> drain(QDHANDLE it, int32* pLast)
{
    std::vector<Rec> recs;
    Rec r;
    int32 rc;
    while ((rc = ut_get_item_step(it, &r)) == 0)
        recs.push_back(r);
    *pLast = rc;
    ut_free_iterator(it);
    return recs;
}

// Looks at the raw bytes, padding included. The snapshot tests fill their records with 0xAB
// beforehand, so zeros prove that the library cleared the whole record.
template <class T>
bool allZero(const T& rec)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&rec);
    for (size_t i = 0; i < sizeof(T); ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Start tag and offset time of a group or list-of-tags page request, from
// the body (`at` is the offset of the start tag id).
struct Continuation {
    uint32 tag;
    int32 sec;
    int16 msec;
};
// Reads ten bytes: a 32-bit tag id, 32-bit seconds and 16-bit milliseconds. The offset must lie
// within the body, since the remaining size is an unsigned subtraction. It is 12 for a group
// request (mask 8, group id 4) and 24 for a list of three tags (mask 8, count 4, ids 12).
Continuation continuationOf(const qdsim::Request& r, size_t at)
{
    qdsim::ByteReader in(r.body.data() + at, r.body.size() - at);
    Continuation c;
    c.tag = in.u32();
    c.sec = in.i32();
    c.msec = in.i16();
    return c;
}

TEST(AlarmAckComment, RequestsAndResults)
{
    AmNode node;
    node.store->addAlarm(alarm(5, 100, 7));
    node.store->addAlarm(alarm(6, 200, 8));
    node.store->addSpcAlarm(spcAlarm(9, 300, 0));
    AmConn conn(node);

    uint32 ids[] = {5, 6};
    QDTime times[] = {{100, 7}, {200, 8}};
    ASSERT_EQ(am_acknowledge_alarms(conn.h, ids, times, 2), 0);
    // A 16-bit count, then the ids, then the start times at six bytes each: 100 s and 7 ms are
    // 64000000 0700.
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmAck), hexOf("0200 05000000 06000000 640000000700 C80000000800"));
    EXPECT_EQ(node.store->alarms(6)[0].acked, 1);

    // Comment slots are 8 bytes with two zero bytes each.
    uint32 cids[] = {1, 2};
    QDTime ctimes[] = {{16, 1}, {32, 2}};
    node.store->addAlarm(alarm(1, 16, 1));
    node.store->addAlarm(alarm(2, 32, 2));
    ASSERT_EQ(am_comment_alarms(conn.h, cids, ctimes, "abc", 2), 0);
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmComment),
              hexOf("0200 01000000 02000000 10000000 0100 0000 20000000 0200 0000 0400 61626300"));
    EXPECT_EQ(node.store->alarms(2)[0].commentText, "abc");

    uint32 sid = 9;
    QDTime stime = {300, 0};
    EXPECT_EQ(spc_acknowledge_alarms(conn.h, &sid, &stime, 1), 0);
    EXPECT_EQ(spc_comment_alarms(conn.h, &sid, &stime, "spc", 1), 0);
    EXPECT_EQ(node.store->spcAlarms(9)[0].acked, 1);
    EXPECT_EQ(node.store->spcAlarms(9)[0].commentText, "spc");
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdSpcComment), hexOf("0100 09000000 2C010000 0000 0000 0400 73706300"));

    // The server's result comes back; one too short to hold it is success.
    QDTime unknown = {1, 1};
    // Tag 5 exists, but none of its alarms starts at 1 s, 1 ms: tag and start time together pick
    // the record.
    EXPECT_EQ(am_acknowledge_alarms(conn.h, ids, &unknown, 1), qdsim::kDnErrNoSuchAlarm);
    node.sim->shapeReplies(qdsim::kDnCmdAmComment, Shape::Short, 1, 3);
    EXPECT_EQ(am_comment_alarms(conn.h, ids, &unknown, "x", 1), 0);

    // Argument errors send nothing.
    node.sim->clearLog();
    EXPECT_EQ(am_acknowledge_alarms(conn.h, ids, times, 0), 119545);
    // The count travels in 16 bits, where 65536 would wrap to 0. The arrays hold two elements, so
    // the refusal has to come before they are read.
    EXPECT_EQ(am_acknowledge_alarms(conn.h, ids, times, 65536), 119545);
    EXPECT_EQ(spc_acknowledge_alarms(conn.h, nullptr, times, 1), 119501);
    EXPECT_EQ(am_comment_alarms(conn.h, ids, times, nullptr, 1), 119501);
    EXPECT_EQ(spc_comment_alarms(conn.h, ids, times, "x", -1), 119545);
    EXPECT_EQ(am_acknowledge_alarms(noServer(), ids, times, 1), 119502);
    EXPECT_EQ(node.sim->requestCount(), 0u);
}

TEST(AlarmSnapshots, PerTagCodesAndPartialResults)
{
    AmNode node;
    DnAlarmRecord older = alarm(1, 50, 0);
    // Tag 1 has two alarms; the snapshot is the one with the later start, 60 s and 5 ms. Tag 2 has
    // none and gets a code of its own.
    DnAlarmRecord newest = alarm(1, 60, 5);
    newest.commented = 1;
    newest.commentText = "checked";
    node.store->addAlarm(older);
    node.store->addAlarm(newest);
    node.store->addSpcAlarm(spcAlarm(3, 70, 1));
    AmConn conn(node);

    uint32 ids[] = {1, 2};
    QDAlarmRecord recs[2];
    memset(recs, 0xAB, sizeof(recs));
    int32 codes[2] = {-1, -1};
    // 119624 reports a partial result: one tag succeeded and one failed, with the outcome of each
    // in codes. When no tag succeeds, as with tags 2 and 4 below, the call returns the tags' own
    // code instead.
    EXPECT_EQ(am_query_snapshots(conn.h, 2, ids, kAllFields, recs, codes), 119624);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], qdsim::kDnErrNoAlarm);
    EXPECT_EQ(recs[0].nAlarmTagID, 1u);
    EXPECT_EQ(recs[0].tvStartTime.nSec, 60);
    EXPECT_EQ(recs[0].tvStartTime.nMsec, 5);
    EXPECT_EQ(recs[0].nCommented, 1);
    EXPECT_STREQ(recs[0].szComment, "checked");
    EXPECT_STREQ(recs[0].szTest, "GT(10)");
    EXPECT_TRUE(allZero(recs[1]));
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmSnapshots), hexOf("FFFF000000000000 0200 01000000 02000000 0101"));

    uint32 missing[] = {2, 4};
    EXPECT_EQ(am_query_snapshots(conn.h, 2, missing, kAllFields, recs, codes), qdsim::kDnErrNoAlarm);

    uint32 sids[] = {3, 2};
    QDSPCAlarmRecord srecs[2];
    memset(srecs, 0xAB, sizeof(srecs));
    EXPECT_EQ(spc_query_snapshots(conn.h, 2, sids, 0x7FFF, srecs, codes), 119706);
    EXPECT_EQ(srecs[0].nValue, -3);
    EXPECT_EQ(srecs[0].nRule8M, 10u);
    EXPECT_TRUE(allZero(srecs[1]));
    EXPECT_EQ(spc_query_snapshots(conn.h, 1, sids, 0x7FFF, srecs, codes), 0);

    // A failure of the whole request leaves the caller's arrays alone.
    node.sim->injectResult(qdsim::kDnCmdAmSnapshots, 117099);
    codes[0] = codes[1] = -1;
    EXPECT_EQ(am_query_snapshots(conn.h, 2, ids, kAllFields, recs, codes), 117099);
    EXPECT_EQ(codes[0], -1);

    node.sim->clearLog();
    // A null array is reported before the unknown handle: both faults are present and 119501 wins.
    EXPECT_EQ(am_query_snapshots(noServer(), 2, ids, kAllFields, recs, nullptr), 119501);
    EXPECT_EQ(spc_query_snapshots(noServer(), 2, sids, kAllFields, nullptr, codes), 119501);
    EXPECT_EQ(am_query_snapshots(noServer(), 2, ids, kAllFields, recs, codes), 119502);
    EXPECT_EQ(am_query_snapshots(conn.h, 0, ids, kAllFields, recs, codes), 119545);
    EXPECT_EQ(am_query_snapshots(conn.h, 1, nullptr, kAllFields, recs, codes), 119501);
    EXPECT_EQ(node.sim->requestCount(), 0u);
}

TEST(AlarmSnapshots, CommentThatCannotBeConvertedSpoilsOnlyItsRecord)
{
    AmNode node;
    DnAlarmRecord bad = alarm(1, 10, 0);
    bad.commentText = "\xFF\xFE";  // not UTF-8
    node.store->addAlarm(bad);
    node.store->addAlarm(alarm(2, 20, 0));
    AmConn conn(node);
    // Under this setting the comment has to be converted from UTF-8, which the bytes FF FE do not
    // allow.
    get_global_var()->set_charset(QD_OS_CHARSET_ANSI);
    uint32 ids[] = {1, 2};
    QDAlarmRecord recs[2];
    memset(recs, 0xAB, sizeof(recs));
    int32 codes[2];
    int32 rc = am_query_snapshots(conn.h, 2, ids, kAllFields, recs, codes);
    get_global_var()->set_charset(QD_OS_CHARSET_SYS);
    EXPECT_EQ(rc, 119624);
    EXPECT_NE(codes[0], 0);
    // Not just the comment is dropped: the whole record is cleared, so a nonzero code never comes
    // with a half-filled record here.
    EXPECT_TRUE(allZero(recs[0]));
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(recs[1].nAlarmTagID, 2u);
}

TEST(AlarmRecordQueries, OneTagPagesByEndTime)
{
    AmNode node;
    // 2,500 records of one tag with distinct start times.
    for (int i = 0; i < 2500; ++i)
        node.store->addAlarm(alarm(9, 1000 + i / 3, int16(i % 3 * 100)));
    node.store->addAlarm(alarm(8, 1500, 0));  // another tag stays out
    AmConn conn(node);

    QDAlarmQuery q = wholeRange();
    QDHANDLE it = nullptr;
    ASSERT_EQ(am_query_tag_records(conn.h, 9, &q, kAllFields, &it), 0);
    EXPECT_EQ(node.sim->requestCount(), 0u);
    int32 last = 0;
    std::vector<QDAlarmRecord> recs = drain<QDAlarmRecord>(it, &last);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(recs.size(), 2500u);
    std::set<std::pair<int32, int16>> seen;
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].nAlarmTagID, 9u);
        seen.insert({recs[i].tvStartTime.nSec, recs[i].tvStartTime.nMsec});
        if (i > 0) {
            const QDTime& a = recs[i - 1].tvStartTime;
            const QDTime& b = recs[i].tvStartTime;
            ASSERT_TRUE(a.nSec > b.nSec || (a.nSec == b.nSec && a.nMsec > b.nMsec)) << "newest first";
        }
    }
    EXPECT_EQ(seen.size(), 2500u);

    // The next page ends 1 ms before the last record of the previous one.
    std::vector<qdsim::Request> reqs = node.sim->requests(qdsim::kDnCmdAmTagRecords);
    ASSERT_EQ(reqs.size(), 3u);
    qdsim::ByteReader in(reqs[1].body);
    // Skips the mask (8), the tag id (4), the page size (2) and the start time (6) to reach the
    // end time.
    in.skip(8 + 4 + 2 + 6);
    int32 endSec = in.i32();
    int16 endMsec = in.i16();
    // Record 999 was built with i = 1500, which gives 1500 s, 0 ms. One millisecond earlier
    // borrows from the seconds: 1499 s, 999 ms.
    EXPECT_EQ(endSec, recs[999].tvStartTime.nSec - (recs[999].tvStartTime.nMsec == 0 ? 1 : 0));
    EXPECT_EQ(endMsec, recs[999].tvStartTime.nMsec == 0 ? 999 : recs[999].tvStartTime.nMsec - 1);
    // Compares the first 14 bytes, which are mask, tag id and page size: at two digits and a
    // separator each they take 14 x 3 - 1 = 41 characters. The end time further on changes from
    // page to page.
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmTagRecords).substr(0, 41),
              hexOf("FFFF000000000000 09000000 E803").substr(0, 41));
}

TEST(AlarmRecordQueries, GroupContinuesAtLastTagAndTime)
{
    AmNode node;
    for (uint32 tag : {5u, 7u}) {
        qdsim::SimAlarmTag t;
        t.id = tag;
        t.group = 3;
        node.store->addAlarmTag(t);
    }
    // Tag 5 fills 999 places, one short of a page, so the page boundary falls inside tag 7 after
    // its first record and the continuation has to carry a tag as well as a time.
    for (int i = 0; i < 999; ++i)
        node.store->addAlarm(alarm(5, 5000 + i, 0));
    // Tag 7's newest record ends the first page at second 100, millisecond 0.
    for (int i = 0; i < 600; ++i) {
        // Whole milliseconds counted down from 100000: i = 0 gives 100 s, 0 ms and i = 1 gives 99
        // s, 999 ms.
        int32 ms = 100000 - i;
        node.store->addAlarm(alarm(7, ms / 1000, int16(ms % 1000)));
    }
    node.store->addAlarm(alarm(6, 100, 0));  // not in the group
    AmConn conn(node);

    QDAlarmQuery q = wholeRange();
    QDHANDLE it = nullptr;
    ASSERT_EQ(am_query_group_records(conn.h, 3, &q, kAllFields, &it), 0);
    int32 last = 0;
    std::vector<QDAlarmRecord> recs = drain<QDAlarmRecord>(it, &last);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(recs.size(), 1599u);
    std::set<std::pair<uint32, std::pair<int32, int16>>> seen;
    for (const QDAlarmRecord& r : recs)
        seen.insert({r.nAlarmTagID, {r.tvStartTime.nSec, r.tvStartTime.nMsec}});
    EXPECT_EQ(seen.size(), 1599u);

    std::vector<qdsim::Request> reqs = node.sim->requests(qdsim::kDnCmdAmGroupRecords);
    ASSERT_EQ(reqs.size(), 2u);
    Continuation first = continuationOf(reqs[0], 12);
    EXPECT_EQ(first.tag, 0u);
    EXPECT_EQ(first.sec, 2000000000);  // the condition's end time
    Continuation second = continuationOf(reqs[1], 12);
    // The first page ended with tag 7 at 100 s, 0 ms, so the second resumes with the same tag one
    // millisecond earlier.
    EXPECT_EQ(second.tag, 7u);
    EXPECT_EQ(second.sec, 99);
    EXPECT_EQ(second.msec, 999);
}

TEST(AlarmRecordQueries, TagListIsSortedAndSentAtItsFixedLength)
{
    AmNode node;
    for (uint32 tag : {5u, 7u, 9u})
        for (int i = 0; i < 400; ++i)
            node.store->addAlarm(alarm(tag, 10000 + i, int16(tag)));
    node.store->addAlarm(alarm(6, 10000, 0));  // not asked for
    AmConn conn(node);

    QDAlarmQuery q = wholeRange();
    uint32 ids[] = {9, 5, 7};
    QDHANDLE it = nullptr;
    ASSERT_EQ(am_query_tags_all_records(conn.h, ids, 3, &q, kAllFields, &it), 0);
    int32 last = 0;
    std::vector<QDAlarmRecord> recs = drain<QDAlarmRecord>(it, &last);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(recs.size(), 1200u);
    EXPECT_EQ(recs.front().nAlarmTagID, 5u);
    EXPECT_EQ(recs.back().nAlarmTagID, 9u);
    std::vector<qdsim::Request> reqs = node.sim->requests(qdsim::kDnCmdAmTagsRecords);
    ASSERT_EQ(reqs.size(), 2u);
    for (const qdsim::Request& r : reqs) {
        EXPECT_EQ(r.raw.size(), 88u);  // 76 + 4 x 3, the tail zero
        EXPECT_EQ(to_hex(reinterpret_cast<const char*>(r.body.data()) + 8, 16),
                  hexOf("03000000 05000000 07000000 09000000"));
        // Starts at byte 59: six header bytes, 41 bytes of fixed fields and three ids of four
        // bytes. The 29 bytes from there to 88 are sent as zeros.
        for (size_t i = 6 + 41 + 12; i < r.raw.size(); ++i)
            ASSERT_EQ(r.raw[i], 0) << i;
    }
    Continuation second = continuationOf(reqs[1], 8 + 4 + 12);
    // Page one holds 400 records of tag 5, 400 of tag 7 and 200 of tag 9. The last is at 10200 s,
    // 9 ms, so the next page starts from 8 ms, with no borrow from the seconds.
    EXPECT_EQ(second.tag, recs[999].nAlarmTagID);
    EXPECT_EQ(second.sec, recs[999].tvStartTime.nSec);
    EXPECT_EQ(second.msec, recs[999].tvStartTime.nMsec - 1);

    uint32 twice[] = {5, 3, 5};
    it = reinterpret_cast<QDHANDLE>(0x1);
    EXPECT_EQ(am_query_tags_all_records(conn.h, twice, 3, &q, kAllFields, &it), 119666);
    // The count is judged before the condition: this call has a null condition too and still gets
    // 119550.
    EXPECT_EQ(spc_query_tags_records(conn.h, ids, 0, nullptr, kAllFields, &it), 119550);
    EXPECT_EQ(am_query_tags_all_records(conn.h, ids, 65536, &q, kAllFields, &it), 119550);
    EXPECT_EQ(am_query_tags_all_records(conn.h, nullptr, 3, &q, kAllFields, &it), 119501);
    EXPECT_EQ(am_query_tags_all_records(conn.h, ids, 3, &q, kAllFields, nullptr), 119501);
    EXPECT_EQ(am_query_tags_all_records(noServer(), ids, 3, &q, kAllFields, &it), 119502);
}

TEST(AlarmRecordQueries, PageArgumentsAndErrors)
{
    AmNode node;
    node.store->addAlarm(alarm(9, 100, 0));
    AmConn conn(node);
    QDAlarmQuery q = wholeRange();
    std::vector<QDAlarmRecord> page(4);
    // n is both input and output: the room in the page on the way in, the number of records on the
    // way out. 70000 and, further down, 0 are outside the accepted range.
    int32 n = 70000;
    EXPECT_EQ(am_query_tag_records_in(conn.h, 9, &q, &n, page.data(), kAllFields), 119545);
    n = 0;
    EXPECT_EQ(am_query_group_records_in(conn.h, 1, 0, q.tvEnd, &q, &n, page.data(), kAllFields), 119545);
    EXPECT_EQ(am_query_tag_records_in(conn.h, 9, &q, nullptr, page.data(), kAllFields), 119501);
    EXPECT_EQ(am_query_tag_records_in(conn.h, 9, nullptr, &n, page.data(), kAllFields), 119501);
    EXPECT_EQ(node.sim->requestCount(), 0u);

    QDHANDLE it = nullptr;
    EXPECT_EQ(am_query_tag_records(noServer(), 9, &q, kAllFields, &it), 119502);
    EXPECT_EQ(am_query_group_records(conn.h, 1, nullptr, kAllFields, &it), 119501);
    EXPECT_EQ(spc_query_tag_records(conn.h, 1, nullptr, kAllFields, &it), 119501);

    // Only the masked fields travel; a server error reaches the step.
    n = 4;
    ASSERT_EQ(am_query_tag_records_in(conn.h, 9, &q, &n, page.data(), 0x3), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(page[0].nAlarmTagID, 9u);
    EXPECT_EQ(page[0].tvStartTime.nSec, 100);
    // Priority 2 and the test text are set in the stored alarm, but their bits are not in 0x3, so
    // the caller sees zero and an empty text.
    EXPECT_EQ(page[0].nPriority, 0);
    EXPECT_STREQ(page[0].szTest, "");
    // A record whose comment cannot be converted stops the page there; the
    // records before it are already the caller's.
    DnAlarmRecord bad = alarm(9, 90, 0);
    bad.commentText = "\xFF\xFE";
    node.store->addAlarm(bad);
    get_global_var()->set_charset(QD_OS_CHARSET_ANSI);
    memset(page.data(), 0, page.size() * sizeof(QDAlarmRecord));
    n = 4;
    int32 rc = am_query_tag_records_in(conn.h, 9, &q, &n, page.data(), kAllFields);
    get_global_var()->set_charset(QD_OS_CHARSET_SYS);
    EXPECT_NE(rc, 0);
    // The count includes the record that failed, so after an error it is not the number of usable
    // records: page[0] is good and page[1] is still zero.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(page[0].tvStartTime.nSec, 100);
    EXPECT_EQ(page[1].tvStartTime.nSec, 0);

    node.sim->injectResult(qdsim::kDnCmdAmTagRecords, 117099);
    ASSERT_EQ(am_query_tag_records(conn.h, 9, &q, kAllFields, &it), 0);
    QDAlarmRecord r;
    EXPECT_EQ(ut_get_item_step(it, &r), 117099);
    ut_free_iterator(it);
}

// Paging needs each record's tag id and start time, so the pages ask for
// them even when the caller's mask leaves them out; otherwise a group set
// would start over at its first page forever.
TEST(AlarmRecordQueries, PagesAlwaysCarryTheContinuationFields)
{
    AmNode node;
    for (uint32 tag : {5u, 7u}) {
        qdsim::SimAlarmTag t;
        t.id = tag;
        t.group = 3;
        node.store->addAlarmTag(t);
        for (int i = 0; i < 750; ++i)
            node.store->addAlarm(alarm(tag, 100 + i, 0));
    }
    AmConn conn(node);
    QDAlarmQuery q = wholeRange();
    QDHANDLE it = nullptr;
    ASSERT_EQ(am_query_group_records(conn.h, 3, &q, 0x4, &it), 0);
    std::vector<QDAlarmRecord> recs;
    QDAlarmRecord r;
    // The limit of 5000 ends the loop if paging ever starts over, so that the test fails on the
    // count instead of hanging.
    while (recs.size() < 5000 && ut_get_item_step(it, &r) == 0)
        recs.push_back(r);
    ut_free_iterator(it);
    ASSERT_EQ(recs.size(), 1500u);
    EXPECT_EQ(recs[999].nAlarmTagID, 7u);
    // Entry 999 is the 250th record of tag 7. Its starts run down from 849, so this one is 849 -
    // 249 = 600 and ends at 605.
    EXPECT_EQ(recs[999].tvStartTime.nSec, 849 - 249);
    EXPECT_EQ(recs[999].tvEndTime.nSec, 605);
    std::vector<qdsim::Request> reqs = node.sim->requests(qdsim::kDnCmdAmGroupRecords);
    ASSERT_EQ(reqs.size(), 2u);
    // The caller's 0x4, the end time alone, goes out as 0x7, with 0x1 and 0x2 added for the tag id
    // and the start time.
    EXPECT_EQ(to_hex(reinterpret_cast<const char*>(reqs[1].body.data()), 8), hexOf("0700000000000000"));
}

TEST(SpcRecordQueries, AllThreeKindsPage)
{
    AmNode node;
    node.store->addSpcTag(4, 2);
    node.store->addSpcTag(6, 2);
    for (int i = 0; i < 1500; ++i)
        node.store->addSpcAlarm(spcAlarm(4, 3000 + i, 0));
    for (int i = 0; i < 10; ++i)
        node.store->addSpcAlarm(spcAlarm(6, 3000 + i, 1));
    AmConn conn(node);
    QDSPCAlarmQuery q = wholeSpcRange();

    QDHANDLE it = nullptr;
    int32 last = 0;
    ASSERT_EQ(spc_query_tag_records(conn.h, 4, &q, 0x7FFF, &it), 0);
    std::vector<QDSPCAlarmRecord> recs = drain<QDSPCAlarmRecord>(it, &last);
    EXPECT_EQ(recs.size(), 1500u);
    EXPECT_EQ(recs[0].tvStartTime.nSec, 4499);
    EXPECT_EQ(recs[0].nRule5N, 6u);
    EXPECT_EQ(node.sim->requestCount(qdsim::kDnCmdSpcTagRecords), 2u);

    ASSERT_EQ(spc_query_group_records(conn.h, 2, &q, 0x7FFF, &it), 0);
    recs = drain<QDSPCAlarmRecord>(it, &last);
    EXPECT_EQ(recs.size(), 1510u);
    std::vector<qdsim::Request> reqs = node.sim->requests(qdsim::kDnCmdSpcGroupRecords);
    ASSERT_EQ(reqs.size(), 2u);
    Continuation second = continuationOf(reqs[1], 12);
    EXPECT_EQ(second.tag, 4u);
    // Entry 999 of tag 4 starts at 4499 - 999 = 3500 s, 0 ms; one millisecond earlier is 3499 s,
    // 999 ms. Tag 6 comes after tag 4 and sits wholly on the second page.
    EXPECT_EQ(second.sec, 3500 - 1);
    EXPECT_EQ(second.msec, 999);

    uint32 ids[] = {6, 4};
    ASSERT_EQ(spc_query_tags_records(conn.h, ids, 2, &q, 0x7FFF, &it), 0);
    recs = drain<QDSPCAlarmRecord>(it, &last);
    EXPECT_EQ(recs.size(), 1510u);
    reqs = node.sim->requests(qdsim::kDnCmdSpcTagsRecords);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].raw.size(), 84u);  // 76 + 4 x 2
}

TEST(SpcRegistration, BothSidesAndTheProcessCallback)
{
    AmNode host("127.0.0.1");
    AmNode backup("127.0.0.2");
    AmConn conn(host, &backup);
    auto fn = [](int8, const QDSPCAlarmRecord*) {};
    QDSPCAlarmCallBack cb = fn;

    ASSERT_EQ(spc_register_alarm_record_info(conn.h, cb), 0);
    // The callback lives in one process-wide variable rather than in the connection, so the test
    // has to leave it null for those that follow.
    EXPECT_EQ(get_global_var()->m_pSPCAlarmCallBack.load(), cb);
    EXPECT_EQ(host.sim->requestCount(qdsim::kDnCmdSpcRegister), 1u);
    EXPECT_EQ(backup.sim->requestCount(qdsim::kDnCmdSpcRegister), 1u);
    EXPECT_EQ(lastBodyHex(*host.sim, qdsim::kDnCmdSpcRegister), "");

    // A refused cancellation keeps the callback; a reply without a code counts
    // as success.
    host.sim->injectResult(qdsim::kDnCmdSpcUnregister, 117099);
    EXPECT_EQ(spc_unregister_alarm_record_info(conn.h), 117099);
    EXPECT_EQ(get_global_var()->m_pSPCAlarmCallBack.load(), cb);
    host.sim->shapeReplies(qdsim::kDnCmdSpcUnregister, Shape::Empty);
    EXPECT_EQ(spc_unregister_alarm_record_info(conn.h), 0);
    EXPECT_EQ(get_global_var()->m_pSPCAlarmCallBack.load(), nullptr);
    EXPECT_EQ(spc_register_alarm_record_info(noServer(), cb), 119502);
    // A registration that fails on the handle must not install the callback: it is still null from
    // the cancellation above.
    EXPECT_EQ(get_global_var()->m_pSPCAlarmCallBack.load(), nullptr);
}

}  // namespace
