// History reads, counts, delete, modify and interpolation against a
// simulated data node that keeps history in memory.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dn_node_fixture.h"
#include "proto_archive.h"

using namespace qdsim;

namespace {

using HistoryRead = DnNode;
using HistoryInterp = DnNode;

// Saves values of a tag as out-of-order history: (seconds, value) pairs.
void saveHistory(QDHANDLE h, uint32 tag, std::vector<std::pair<int32, int32>> points)
{
    std::vector<QDRecord> recs;
    for (auto& p : points)
        recs.push_back(int32Rec(p.first, 0, p.second));
    // A failed ASSERT leaves only this helper. The calling test carries on, and its later checks
    // then fail for want of data.
    ASSERT_EQ(sn_save_disorder_snapshots(h, (int32)recs.size(), tag, recs.data()), 0);
}

std::vector<std::pair<int32, int32>> timesAndValues(const QDRecord* recs, int32 n)
{
    // Milliseconds are dropped, so two records within one second look alike here. Pass the count
    // that the query returned, not the capacity of the array.
    std::vector<std::pair<int32, int32>> out;
    for (int32 i = 0; i < n; ++i)
        out.emplace_back(recs[i].nSec, recs[i].value.nInt32);
    return out;
}

using TV = std::vector<std::pair<int32, int32>>;

// One stored history is read through each kind of query, then changed and read again. The points
// are saved out of time order on purpose, so the order of the results must come from the store and
// not from the saving.
TEST_F(HistoryRead, RoundTripThroughTheStore)
{
    saveHistory(h, kTagInt32, {{30, 300}, {10, 100}, {40, 400}, {20, 200}});
    QDRecord recs[10];
    memset(recs, 0, sizeof recs);

    // Raw records of the closed interval, newest first.
    QDTime from{15, 0}, to{40, 0};
    // The count goes in as the room in the array and comes back as the number of records read. It
    // has to be set again before each further query, or the last result would become the next
    // limit.
    int32 n = 10;
    EXPECT_EQ(ar_query_raw_records(h, kTagInt32, &from, &to, &n, recs), 0);
    EXPECT_EQ(timesAndValues(recs, n), (TV{{40, 400}, {30, 300}, {20, 200}}));
    EXPECT_EQ(recs[0].nTagType, QD_TAG_TYPE_INT32);
    // After the command come the tag number, both times as four bytes of seconds and two of
    // milliseconds, and the limit in two bytes. 0F is 15, 28 is 40 and 0A is the room for 10
    // records.
    EXPECT_EQ(sentHex(kDnCmdQueryRaw),
              hex("0A 00 00 00 07 00  05 00 00 00  0F 00 00 00 00 00  28 00 00 00 00 00  0A 00"));

    // Count over the closed interval.
    QDTime c0{20, 0}, c1{30, 0};
    int32 count = -1;
    EXPECT_EQ(ar_query_raw_records_number(h, kTagInt32, &c0, &c1, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(sentHex(kDnCmdCountRecords), hex("0A 00 00 00 0C 00  05 00 00 00  14 00 00 00 00 00  1E 00 00 00 00 00"));

    // Records from a time on, oldest first, at most the number wanted.
    n = 2;
    EXPECT_EQ(ar_query_specify_num_raw_recs(h, kTagInt32, &c0, false, &n, recs), 0);
    EXPECT_EQ(timesAndValues(recs, n), (TV{{20, 200}, {30, 300}}));
    EXPECT_EQ(sentHex(kDnCmdQueryAfter), hex("0A 00 00 00 0B 00  05 00 00 00  14 00 00 00 00 00  02 00"));

    // Backward: the raw records from 0.000 up to the time.
    sim->clearLog();
    n = 10;
    EXPECT_EQ(ar_query_specify_num_raw_recs(h, kTagInt32, &c1, true, &n, recs), 0);
    EXPECT_EQ(timesAndValues(recs, n), (TV{{30, 300}, {20, 200}, {10, 100}}));
    EXPECT_EQ(sentHex(kDnCmdQueryRaw),
              hex("0A 00 00 00 07 00  05 00 00 00  00 00 00 00 00 00  1E 00 00 00 00 00  0A 00"));

    // Modify and delete.
    QDRecord changed = int32Rec(30, 0, 333);
    // The type is cleared to show that the client fills it in itself from the tag, in the caller's
    // own record.
    changed.nTagType = 0;
    EXPECT_EQ(ar_modify_record(h, kTagInt32, &changed), 0);
    EXPECT_EQ(changed.nTagType, QD_TAG_TYPE_INT32);
    EXPECT_EQ(sentHex(kDnCmdModifyRecord), hex("0A 00 00 00 0A 00  05 00 00 00  1E 00 00 00 00 00 00 00 4D 01 00 00"));
    QDTime t20{20, 0};
    EXPECT_EQ(ar_delete_record(h, kTagInt32, &t20), 0);
    // The second delete finds nothing at that time, and the node's own code reaches the caller
    // unchanged.
    EXPECT_EQ(ar_delete_record(h, kTagInt32, &t20), kDnErrRecordNotFound);
    n = 10;
    EXPECT_EQ(ar_query_raw_records(h, kTagInt32, &from, &to, &n, recs), 0);
    // 20 is gone and 30 carries the new value. The record at 10 still exists but lies before the
    // start of 15.
    EXPECT_EQ(timesAndValues(recs, n), (TV{{40, 400}, {30, 333}}));
}

TEST_F(HistoryRead, ArgumentRules)
{
    saveHistory(h, kTagInt32, {{10, 1}});
    QDRecord recs[4];
    memset(recs, 0, sizeof recs);
    BufRec str(999);
    // late and early fall in the same second with their milliseconds reversed, which separates a
    // check on whole seconds from one on the full time. badMs is just past the largest valid
    // millisecond, 999.
    QDTime late{10, 900}, early{10, 100}, good{10, 0}, badMs{10, 1000}, neg{-1, 0}, before{9, 0};
    int32 n = 4;
    int32 one = 1;
    // The calls run while the table is being built, from top to bottom, and the loop only compares
    // their results. n and one are shared between rows, so a successful call can change the count
    // that later rows pass in. Keep this in mind when adding or moving rows.
    struct Case {
        const char* what;
        int32 result;
        int32 expected;
    } cases[] = {
        // The raw query compares seconds only, the count milliseconds too.
        {"raw 10.900..10.100", ar_query_raw_records(h, kTagInt32, &late, &early, &n, recs), 0},
        {"count 10.900..10.100", ar_query_raw_records_number(h, kTagInt32, &late, &early, &n), 119572},
        {"raw end before start", ar_query_raw_records(h, kTagInt32, &good, &before, &n, recs), 119542},
        {"raw bad milliseconds", ar_query_raw_records(h, kTagInt32, &badMs, &good, &n, recs), 119542},
        {"raw negative seconds", ar_query_raw_records(h, kTagInt32, &neg, &good, &n, recs), 119542},
        {"raw null time", ar_query_raw_records(h, kTagInt32, nullptr, &good, &n, recs), 119501},
        {"raw tag 0", ar_query_raw_records(h, 0, &good, &good, &n, recs), 119512},
        {"raw null count", ar_query_raw_records(h, kTagInt32, &good, &good, nullptr, recs), 119501},
        {"raw unknown tag", ar_query_raw_records(h, kTagUnknown, &good, &good, &one, recs), kDnErrTagNotFound},
        {"raw string buffer 999", ar_query_raw_records(h, kTagString, &good, &good, &one, &str.rec), 119547},
        {"after string buffer 999", ar_query_specify_num_raw_recs(h, kTagString, &good, false, &one, &str.rec),
         119540},
        {"after null count", ar_query_specify_num_raw_recs(h, kTagInt32, &good, false, nullptr, recs), 119501},
        {"count null end", ar_query_raw_records_number(h, kTagInt32, &good, nullptr, &n), 119501},
        {"count null result", ar_query_raw_records_number(h, kTagInt32, &good, &good, nullptr), 119501},
        {"delete null time", ar_delete_record(h, kTagInt32, nullptr), 119542},
        {"delete tag 0", ar_delete_record(h, 0, &good), 119512},
        {"modify null record", ar_modify_record(h, kTagInt32, nullptr), 119501},
        {"bad handle", ar_query_raw_records_number(&n, kTagInt32, &good, &good, &n), 119502},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    // A capacity of 0 is refused with its own code and not treated as a query for no records.
    n = 0;
    EXPECT_EQ(ar_query_raw_records(h, kTagInt32, &good, &good, &n, recs), 119545);
    // A record to modify needs a real time, so 0.000 is refused, although the backward read above
    // sends 0.000 as its start.
    QDRecord zero = int32Rec(0, 0, 1);
    EXPECT_EQ(ar_modify_record(h, kTagInt32, &zero), 119542);
}

// Replies the client must read with care: the capacity, the trailing code,
// a short or negative count.
TEST_F(HistoryRead, RepliesReadWithCare)
{
    // One record is 12 bytes: seconds, milliseconds, two more bytes and the value. Whatever is
    // left after the last whole record decides the outcome. Four bytes are a trailing code that
    // becomes the result, while the three bytes of "cut record" are an error.
    auto record = [](ByteWriter& w, int32_t sec, int32_t v) { w.i32(sec).i16(0).u16(0).i32(v); };
    struct Case {
        const char* what;
        Bytes reply;
        int32 capacity;
        int32 result;
        // The count is written when the reply was read to its end, to a trailing code or to the
        // limit of the array. After a server result, a reply too short for one or a cut record it
        // still holds the capacity, so it must not be taken as a number of records.
        int32 count;  // after the call
    } cases[] = {
        {"more records than room", [&] { ByteWriter w; w.i32(0); for (int i = 1; i <= 3; ++i) record(w, i, i); return w.take(); }(), 2, 116201, 2},
        {"trailing code", [&] { ByteWriter w; w.i32(0); record(w, 1, 1); w.i32(7); return w.take(); }(), 5, 7, 1},
        {"server result", ByteWriter().i32(117010).take(), 5, 117010, 5},
        {"shorter than a result", Bytes{0, 0}, 5, 116201, 5},
        {"cut record", [&] { ByteWriter w; w.i32(0); record(w, 1, 1); w.u16(0).u8(1); return w.take(); }(), 5, 116201, 5},
        {"no records", ByteWriter().i32(0).take(), 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler stays installed after this pass of the loop, so it captures its own copy of
        // the bytes and not a reference to a local.
        Bytes reply = c.reply;
        sim->setHandler(kDnCmdQueryRaw, [reply](const Request&) { return Reply(reply); });
        QDRecord recs[5];
        memset(recs, 0, sizeof recs);
        QDTime t0{1, 0}, t1{100, 0};
        int32 n = c.capacity;
        EXPECT_EQ(ar_query_raw_records(h, kTagInt32, &t0, &t1, &n, recs), c.result);
        EXPECT_EQ(n, c.count);
    }

    // A negative count has its own code, 116202, apart from 116201 for a missing one. 12345 shows
    // that the caller's variable is written only on success.
    struct CountCase {
        Bytes reply;
        int32 result;
    } counts[] = {
        {ByteWriter().i32(0).i32(-1).take(), 116202},
        {ByteWriter().i32(0).take(), 116201},
        {ByteWriter().i32(117010).take(), 117010},
    };
    for (const CountCase& c : counts) {
        Bytes reply = c.reply;
        sim->setHandler(kDnCmdCountRecords, [reply](const Request&) { return Reply(reply); });
        QDTime t0{1, 0}, t1{100, 0};
        int32 n = 12345;
        EXPECT_EQ(ar_query_raw_records_number(h, kTagInt32, &t0, &t1, &n), c.result);
        EXPECT_EQ(n, 12345);
    }

    // Delete and modify count a reply without a result code as success.
    saveHistory(h, kTagInt32, {{10, 1}});
    sim->shapeReplies(kDnCmdDeleteRecord, Shape::Empty);
    // No record was saved at 55, so the 0 below comes from the empty reply and does not prove that
    // anything was deleted.
    QDTime t{55, 0};
    EXPECT_EQ(ar_delete_record(h, kTagInt32, &t), 0);
}

TEST_F(HistoryInterp, AnswersReturnToTheirOwnPositions)
{
    saveHistory(h, kTagInt32, {{2, 20}, {10, 100}});
    // The times are given out of order so that a mix-up between sending order and array position
    // would show. On the line from (2, 20) to (10, 100) the value rises by 10 a second, so 5 gives
    // 50, 3 gives 30 and 9 gives 90.
    QDRecord recs[4] = {int32Rec(5, 0, 0), int32Rec(3, 0, 0), int32Rec(9, 0, 0), int32Rec(1, 0, 0)};
    int32 codes[4] = {-1, -1, -1, -1};
    // Sent latest first; the time before the first record has no value.
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 4, recs, codes), 119611);
    EXPECT_EQ(sentHex(kDnCmdInterp), hex("0A 00 00 00 08 00  05 00 00 00  04 00"
                                         "  09 00 00 00 00 00 00 00  05 00 00 00 00 00 00 00"
                                         "  03 00 00 00 00 00 00 00  01 00 00 00 00 00 00 00"));
    // Only the first three are compared, since the fourth has no value to check.
    EXPECT_EQ(timesAndValues(recs, 3), (TV{{5, 50}, {3, 30}, {9, 90}}));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(codes[3], kDnErrNoValueBefore);

    // The previous value instead of the line between the neighbours.
    QDRecord one = int32Rec(9, 0, 0);
    // With the previous-value mode the time 9 takes the record at 2, so the result is 20 and not
    // 90. The request carries the mode byte 01 ahead of the tag number.
    EXPECT_EQ(ar_query_interp_record_by_mode(h, QD_AR_INTERP_PREVIOUS, kTagInt32, &one), 0);
    EXPECT_EQ(one.value.nInt32, 20);
    EXPECT_EQ(sentHex(kDnCmdInterpByMode), hex("0A 00 00 00 A8 00  01  05 00 00 00  01 00  09 00 00 00 00 00 00 00"));
    one = int32Rec(6, 0, 0);
    EXPECT_EQ(ar_query_interp_record(h, kTagInt32, &one), 0);
    EXPECT_EQ(one.value.nInt32, 60);
}

// For a single tag one bad time stops the whole request, unlike the query over many tags, which
// leaves out the bad entry and sends the others.
TEST_F(HistoryInterp, CheckedBeforeSending)
{
    QDRecord recs[3] = {int32Rec(5, 0, 0), int32Rec(0, 0, 0), int32Rec(7, 0, 0)};
    int32 codes[3] = {-1, -1, -1};
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 3, recs, codes), 119540);
    // A code of 0 here says only that the entry passed the check. No value was fetched, as the
    // overall result 119540 shows.
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 119542);
    EXPECT_EQ(codes[2], 0);

    BufRec small(999);
    small.rec.nSec = 5;
    QDRecord zero = int32Rec(0, 0, 0);
    int dummy = 0;
    EXPECT_EQ(ar_query_interp_record(h, kTagInt32, &zero), 119542) << "the record's own reason";
    EXPECT_EQ(ar_query_interp_record(h, kTagString, &small.rec), 119547);
    EXPECT_EQ(ar_query_interp_record(&dummy, kTagInt32, &recs[0]), 119502);
    // Mode 2 is refused on the client side. The linear and the previous-value mode are the ones
    // these tests use with success.
    EXPECT_EQ(ar_query_interp_record_by_mode(h, 2, kTagInt32, &recs[0]), 119668);
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 0, recs, codes), 119545);
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 1, recs, nullptr), 119501);
    EXPECT_EQ(ar_query_interp_records(h, kTagUnknown, 1, recs, codes), kDnErrTagNotFound);
    // The total over both commands shows that the refusals above, including the one for an unknown
    // tag, came before any interpolation request went out.
    EXPECT_EQ(sim->requestCount(kDnCmdInterp) + sim->requestCount(kDnCmdInterpByMode), 0u);
}

TEST_F(HistoryInterp, ShortenedReplies)
{
    // The first time answered, then a trailing code: the second stays unanswered.
    Bytes reply = ByteWriter().i32(0).u16(0).i32(9).i16(0).u16(0).i32(90).i32(5).take();
    sim->setHandler(kDnCmdInterp, [reply](const Request&) { return Reply(reply); });
    QDRecord recs[2] = {int32Rec(9, 0, 0), int32Rec(3, 0, 0)};
    // Left without initial values, so the call has to write both codes, including the one the
    // reply never reached.
    int32 codes[2];
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 2, recs, codes), 119611);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 111159);
    EXPECT_EQ(recs[0].value.nInt32, 90);

    // A non-zero code is skipped with the six bytes after it, which must be there.
    sim->setHandler(kDnCmdInterp, [](const Request&) { return Reply(ByteWriter().i32(0).u16(27005).u16(0).u8(0).take()); });
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 2, recs, codes), 116201);
    EXPECT_EQ(codes[0], 117005);

    sim->shapeReplies(kDnCmdInterp, Shape::Short, 1, 2);
    EXPECT_EQ(ar_query_interp_records(h, kTagInt32, 2, recs, codes), 119613);
}

TEST_F(HistoryInterp, ManyTags)
{
    saveHistory(h, kTagInt32, {{10, 100}, {20, 200}, {30, 300}});
    saveHistory(h, kTagInt32b, {{2, 20}, {10, 100}});
    sim->clearLog();
    // Entry 1 has tag 0 and is refused on its own with 119512, while the other three are still
    // sent. The first and last entry share a tag but stand apart in the array, so the answers must
    // be put back by position.
    uint32 ids[4] = {kTagInt32, 0, kTagInt32b, kTagInt32};
    QDRecord recs[4] = {int32Rec(25, 0, 0), int32Rec(5, 0, 0), int32Rec(5, 0, 0), int32Rec(15, 0, 0)};
    int32 codes[4] = {-1, -1, -1, -1};
    EXPECT_EQ(ar_query_tags_interp_records_by_mode(h, QD_AR_INTERP_LINEAR, ids, 4, recs, codes), 119611);
    // Grouped by tag, latest time first within a tag; entry 1 is not sent.
    EXPECT_EQ(sentHex(kDnCmdTagsInterpByMode), hex("0A 00 00 00 E3 00  03 00  05 00 00 00 05 00 00 00 09 00 00 00"
                                                   "  01 01 01  19 00 00 00 00 00  0F 00 00 00 00 00"
                                                   "  05 00 00 00 00 00  00"));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 119512);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(codes[3], 0);
    // Entry 1 keeps its time and value as passed in. The second tag gives 50, three steps of 10
    // above the 20 stored at 2.
    EXPECT_EQ(timesAndValues(recs, 4), (TV{{25, 250}, {5, 0}, {5, 50}, {15, 150}}));

    // A failed exchange or a refused request marks every code still 0.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"server result", [&] { sim->injectResult(kDnCmdTagsInterpByMode, 117010); }},
        {"trailing code after the first entry",
         [&] {
             // Only the answer for time 25 is in this reply. That is the first entry sent and also
             // entry 0 of the array, so entries 2 and 3 remain open.
             sim->setHandler(kDnCmdTagsInterpByMode, [](const Request&) {
                 return Reply(ByteWriter().i32(0).u16(0).i32(25).i16(0).u16(0).i32(250).i32(5).take());
             });
         }},
        {"connection closed", [&] { sim->shapeReplies(kDnCmdTagsInterpByMode, Shape::Close); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Building the table only stores these functions. Each one runs here, directly before the
        // call that is to meet its fault.
        c.spoil();
        int32 codes2[4] = {-1, -1, -1, -1};
        int32 result = ar_query_tags_interp_records_by_mode(h, 0, ids, 4, recs, codes2);
        EXPECT_NE(result, 0);
        // The refused entry keeps its own reason in each of the cases, so a failed exchange does
        // not hide which argument was wrong.
        EXPECT_EQ(codes2[1], 119512);
        // The branch is picked by the label, so changing that text in the table means changing it
        // here too.
        if (std::string(c.what) == "trailing code after the first entry") {
            // Entries the reply never reached read as not answered.
            EXPECT_EQ(result, 119611);
            EXPECT_EQ(codes2[0], 0);
            EXPECT_EQ(codes2[2], 111159);
            EXPECT_EQ(codes2[3], 111159);
        } else {
            // The overall code is copied to the entries that had passed the check. Without that
            // they would still read 0 and look answered.
            EXPECT_EQ(codes2[0], result);
            EXPECT_EQ(codes2[2], result);
            EXPECT_EQ(codes2[3], result);
        }
    }

    uint32 none[1] = {0};
    // When the only entry is refused, nothing is left to send and the result is 119540, not the
    // partial 119611.
    EXPECT_EQ(ar_query_tags_interp_records_by_mode(h, 0, none, 1, recs, codes), 119540);
    EXPECT_EQ(ar_query_tags_interp_records_by_mode(h, 2, ids, 4, recs, codes), 119668);
    EXPECT_EQ(ar_query_tags_interp_records_by_mode(h, 0, nullptr, 4, recs, codes), 119501);
}

}  // namespace
