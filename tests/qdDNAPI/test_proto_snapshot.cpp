// Snapshot messages: golden requests, the save and query reply readers, the
// out-of-order saves, registrations, notification entries and the
// expression-calculation readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "proto_snapshot.h"
#include "qdDNAPI/hex.h"

namespace {

// The fixed timeout of 10 is why the golden requests below begin 0A 00 00 00, followed by the
// command as two little-endian bytes: head(2) yields 0A 00 00 00 02 00.
ProtoCmdHeadAPI head(uint16 cmd)
{
    ProtoCmdHeadAPI h{};
    h.nCommand = cmd;
    h.nTimeout = 10;
    return h;
}

// Clears the whole record first, so a member the test does not set reads as zero. The value goes
// into the three integer members with the widest last; if they share storage, the low bytes still
// give the narrower members their value on a little-endian machine.
QDRecord int_record(int32 sec, int16 msec, uint16 quality, uint8 type, int32 value)
{
    QDRecord r;
    memset(&r, 0, sizeof r);
    r.nSec = sec;
    r.nMsec = msec;
    r.nQuality = quality;
    r.nTagType = type;
    r.value.nInt8 = (int8)value;
    r.value.nInt16 = (int16)value;
    r.value.nInt32 = value;
    return r;
}

// A request built by a packer, released on scope exit.
struct Request {
    // Each Request owns one buffer, so give every pack call a fresh one: a second call would
    // overwrite p and the first buffer could no longer be released. Starting at null matters
    // because the destructor passes p to proto_pack_free even when a failed ASSERT leaves the test
    // before anything was packed.
    char* p = nullptr;
    int32 len = 0;
    ~Request() { proto_pack_free(p); }
    std::string hex() const { return to_hex(p, (size_t)len); }
};

// Parses the expected bytes and prints them again through to_hex, so a literal may group its bytes
// with extra spaces and still compare equal to Request::hex().
std::string norm(const std::string& h) { return to_hex(hex_bytes(h)); }

// ---- saves ------------------------------------------------------------------

TEST(SnSave, OneInt32RecordWithEitherHead)
{
    uint32 id = 7;
    QDRecord rec = int_record(1, 500, 192, QD_TAG_TYPE_INT32, 1);
    ProtoSnSaveSnapshots d{1, &id, nullptr, &rec, nullptr};
    // Count 01 00, id 07 00 00 00, one byte 01 for the tag, then the record: seconds 1,
    // milliseconds F4 01 (500), quality C0 00 (192), type 02 and the four-byte value. That makes 2
    // + 4 + 1 + 13 = 20 bytes, and the six-byte head brings it to 26.
    const char* body = "01 00 07 00 00 00 01 01 00 00 00 F4 01 C0 00 02 01 00 00 00";

    Request api;
    ASSERT_EQ(0, proto_pack_sn_save_snapshots(head(QD_CMD_SN_SAVE_SNAPSHOTS), &d, &api.p, &api.len));
    EXPECT_EQ(26, api.len);
    EXPECT_EQ(norm(std::string("0A 00 00 00 02 00 ") + body), api.hex());

    // The expression-calculation head takes nine bytes instead of six and ends in the stamp id 05.
    // Everything from the count onwards must stay identical to the other packer's output, hence
    // the shared body.
    ProtoCmdHeadSRV srv{};
    srv.nCommand = QD_CMD_SN_SAVE_SNAPSHOTS_NOWAIT;
    srv.nTimeout = 10;
    srv.nStmpID = 5;
    Request ext;
    ASSERT_EQ(0, proto_pack_sn_save_snapshots_for_expcalc(srv, &d, &ext.p, &ext.len));
    EXPECT_EQ(norm(std::string("0A 00 00 00 00 00 FA 00 05 ") + body), ext.hex());
}

TEST(SnSave, StringRecordCarriesItsBytesAndFailuresLeaveNoBuffer)
{
    uint32 ids[2] = {1, 2};
    QDRecord recs[2] = {int_record(1, 0, 0, QD_TAG_TYPE_STRING, 0), int_record(1, 0, 0, QD_TAG_TYPE_INT8, 3)};
    char text[] = "ab";
    recs[0].value.strBlob.pBuf = text;
    // The length includes the terminating NUL, so "ab" counts 3 and travels as 03 00 61 62 00. The
    // ids and the 01 bytes of both tags come before the first record; they are not interleaved
    // with the records.
    recs[0].value.strBlob.nLenBuf = 3;
    ProtoSnSaveSnapshots d{2, ids, nullptr, recs, nullptr};
    Request ok;
    ASSERT_EQ(0, proto_pack_sn_save_snapshots(head(2), &d, &ok.p, &ok.len));
    EXPECT_EQ(norm("0A 00 00 00 02 00 02 00 01 00 00 00 02 00 00 00 01 01"
                   " 01 00 00 00 00 00 00 00 06 03 00 61 62 00"
                   " 01 00 00 00 00 00 00 00 00 03"),
              ok.hex());

    // A type above 7 does not fit the room computed for it; no buffer stays.
    recs[1].nTagType = 9;
    // A bogus pointer and length go in, so the checks for null and 0 prove that the packer resets
    // both outputs on failure and did not merely leave them alone.
    char* p = reinterpret_cast<char*>(1);
    int32 len = 99;
    EXPECT_EQ(111206, proto_pack_sn_save_snapshots(head(2), &d, &p, &len));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, len);
    // A null description has its own code, 116205, distinct from the 111206 for a record whose
    // type is not accepted.
    EXPECT_EQ(116205, proto_pack_sn_save_snapshots(head(2), nullptr, &p, &len));

    // Nor does it when fixed-width records follow it and would be written
    // past the room it was given.
    QDRecord after[3] = {int_record(1, 0, 0, 9, 0), int_record(1, 0, 0, QD_TAG_TYPE_FLOAT64, 0),
                         int_record(1, 0, 0, QD_TAG_TYPE_FLOAT64, 0)};
    uint32 ids3[3] = {1, 2, 3};
    ProtoSnSaveSnapshots d3{3, ids3, nullptr, after, nullptr};
    p = reinterpret_cast<char*>(1);
    EXPECT_EQ(111206, proto_pack_sn_save_snapshots(head(3), &d3, &p, &len));
    EXPECT_EQ(nullptr, p);
}

// Puts a value with a recognisable byte pattern into the member the type selects: int16 0x1234
// must appear as 34 12, float32 -2.0 as 00 00 00 C0, float64 1.0 as 00 00 00 00 00 00 F0 3F. A
// member of the wrong width or a swapped byte order then shows up in the golden text.
QDRecord fixed_record(uint8 type)
{
    QDRecord r = int_record(1, 2, 3, type, 0);
    switch (type) {
    case QD_TAG_TYPE_INT8: r.value.nInt8 = -1; break;
    case QD_TAG_TYPE_INT16: r.value.nInt16 = 0x1234; break;
    case QD_TAG_TYPE_INT32: r.value.nInt32 = 7; break;
    case QD_TAG_TYPE_FLOAT32: r.value.fFloat32 = -2.0f; break;
    case QD_TAG_TYPE_FLOAT64: r.value.fFloat64 = 1.0; break;
    default: r.value.nDigital = 5; break;
    }
    return r;
}

TEST(SnSave, RunsOfEveryFixedWidthType)
{
    // Runs of one type, a run of one, and every width in between.
    const uint8 types[8] = {QD_TAG_TYPE_FLOAT32, QD_TAG_TYPE_FLOAT32, QD_TAG_TYPE_INT8,  QD_TAG_TYPE_INT16,
                            QD_TAG_TYPE_FLOAT64, QD_TAG_TYPE_DIGITAL, QD_TAG_TYPE_INT32, QD_TAG_TYPE_INT32};
    uint32 ids[8];
    QDRecord recs[8];
    for (int i = 0; i < 8; ++i) {
        ids[i] = uint32(i + 1);
        recs[i] = fixed_record(types[i]);
    }
    ProtoSnSaveSnapshots d{8, ids, nullptr, recs, nullptr};
    Request r;
    ASSERT_EQ(0, proto_pack_sn_save_snapshots(head(2), &d, &r.p, &r.len));
    // All eight records share this 8-byte start; the type byte and the value follow it. A record
    // therefore takes 9 bytes plus its value width, from 10 for an int8 to 17 for a float64.
    const std::string rec = "01 00 00 00 02 00 03 00 ";  // seconds, milliseconds, quality
    EXPECT_EQ(norm("0A 00 00 00 02 00 08 00"
                   " 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"
                   " 05 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00"
                   " 01 01 01 01 01 01 01 01 " +
                   rec + "03 00 00 00 C0 " + rec + "03 00 00 00 C0 " + rec + "00 FF " + rec + "01 34 12 " + rec +
                   "04 00 00 00 00 00 00 F0 3F " + rec + "05 05 " + rec + "02 07 00 00 00 " + rec +
                   "02 07 00 00 00"),
              r.hex());

    // A string at the end of the runs: the exact sizing takes over.
    char text[] = "ab";
    recs[7].nTagType = QD_TAG_TYPE_STRING;
    recs[7].value.strBlob.pBuf = text;
    recs[7].value.strBlob.nLenBuf = 3;
    Request withString;
    ASSERT_EQ(0, proto_pack_sn_save_snapshots(head(2), &d, &withString.p, &withString.len));
    // Just the last record changed, so the expected text is the earlier one with its final five
    // bytes replaced. Those print as 14 characters, and cutting them off leaves the separating
    // space in place for the six bytes of the string's type, length and text.
    const std::string hex = r.hex();
    EXPECT_EQ(hex.substr(0, hex.size() - norm("02 07 00 00 00").size()) + norm("06 03 00 61 62 00"),
              withString.hex());
}

TEST(SnSave, ReplyTable)
{
    // rc is what the reader returns, while result and codes are what it leaves in the outputs.
    // They are separate on purpose: a call can return 0 and still deliver a server error in
    // result.
    struct Case {
        const char* name;
        const char* reply;
        int32 rc;
        int32 result;
        int32 codes[2];
    };
    const int32 untouched = 119609;
    // Result 35 B2 01 00 is 111157 on the wire but is handed back as 119609, whereas B2 AD 01 00
    // stays 110002. Codes take two bytes each and 21 4E, 20001, becomes 110001. When codes are
    // carried the length must fit exactly, here 4 + 2 * 2 = 8 bytes; otherwise no code is written,
    // though the result already is.
    const Case cases[] = {
        {"success sets every code", "00 00 00 00", 0, 0, {0, 0}},
        {"some failed: widened codes", "35 B2 01 00 01 00 21 4E", 0, 119609, {1, 110001}},
        {"one code short", "35 B2 01 00 01 00", 116201, 119609, {untouched, untouched}},
        {"one byte too many", "35 B2 01 00 01 00 21 4E 00", 116201, 119609, {untouched, untouched}},
        {"bare error reply", "B2 AD 01 00", 116201, 110002, {untouched, untouched}},
        {"error with its codes", "B2 AD 01 00 00 00 02 00", 0, 110002, {0, 2}},
        {"no codes carried", "73 B0 01 00", 110707, 110707, {untouched, untouched}},
        {"shorter than a result", "00 00 00", 116201, -1, {untouched, untouched}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32 codes[2] = {untouched, untouched};
        // The reader reaches every code through its own pointer, so the caller's codes need not be
        // adjacent. Ids and records may be null here because the reply is matched by position
        // alone.
        int32* ptrs[2] = {&codes[0], &codes[1]};
        ProtoSnSaveSnapshots d{2, nullptr, nullptr, nullptr, ptrs};
        std::vector<char> reply = hex_bytes(c.reply);
        // Stays -1 when the reply is too short to hold a result, which separates that case from a
        // server result of 0.
        int32 result = -1;
        EXPECT_EQ(c.rc, proto_unpack_sn_save_snapshots_ret(reply.data(), (int32)reply.size(), &result, &d));
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.codes[0], codes[0]);
        EXPECT_EQ(c.codes[1], codes[1]);
    }
}

// ---- queries ------------------------------------------------------------------

TEST(SnQuery, Request)
{
    // The request has the columns of a save without its records: count, both ids, then one 01 byte
    // per tag. With the head that is 6 + 2 + 8 + 2 = 18 bytes.
    uint32 ids[2] = {7, 9};
    ProtoSnQuerySnapshots d{2, ids, nullptr};
    Request r;
    ASSERT_EQ(0, proto_pack_sn_query_snapshots(head(QD_CMD_SN_QUERY_SNAPSHOTS), &d, &r.p, &r.len));
    EXPECT_EQ(norm("0A 00 00 00 04 00 02 00 07 00 00 00 09 00 00 00 01 01"), r.hex());
}

// ids, recs and codes are parallel arrays, and the reply answers by position in the same order. It
// carries no type bytes, so nTagType in recs has to be right before reading or the reader would
// misjudge where the next position starts.
class SnQueryReply : public ::testing::Test {
protected:
    // Four asked tags: an int32, a position the caller already failed (id 0),
    // a tag the server failed, and a string.
    uint32 ids[4] = {7, 0, 8, 9};
    QDRecord recs[4];
    // 119610 marks a position that has no answer yet. The 42 belongs to the tag with id 0 and must
    // survive the read, although the reply holds a code of 5 for that position.
    int32 codes[4] = {119610, 42, 119610, 119610};
    char text[1000] = {};
    // A code of 0 is followed by a record, a nonzero code by nothing, so the positions take 14, 2,
    // 2 and 15 bytes. With the result in front the reply is 37 bytes long.
    const std::string ok = "00 00 00 00"
                           " 00 00 02 00 00 00 F4 01 C0 00 05 00 00 00"  // code 0, int32 5
                           " 05 00"                                      // id 0: code ignored
                           " 21 4E"                                      // 20001
                           " 00 00 03 00 00 00 00 00 00 00 03 00 61 62 00";

    // nLenBuf works in both directions: on entry it is the room in pBuf, and after a successful
    // read it is the length of the value, 1000 turning into 3 for "ab" with its NUL.
    void SetUp() override
    {
        recs[0] = int_record(0, 0, 0, QD_TAG_TYPE_INT32, 0);
        recs[1] = int_record(0, 0, 0, QD_TAG_TYPE_INT32, 0);
        recs[2] = int_record(0, 0, 0, QD_TAG_TYPE_INT32, 0);
        recs[3] = int_record(0, 0, 0, QD_TAG_TYPE_STRING, 0);
        recs[3].value.strBlob.pBuf = text;
        recs[3].value.strBlob.nLenBuf = sizeof(text);
    }
    // The reply bytes are destroyed on return, so a string value must have been copied into text
    // by then; a pointer into the message would dangle.
    int32 read(const std::string& hex, int32* result)
    {
        std::vector<char> reply = hex_bytes(hex);
        return proto_unpack_sn_query_snapshots_ret(reply.data(), (int32)reply.size(), result, ids, recs, codes, 4);
    }
};

TEST_F(SnQueryReply, FillsAnsweredTagsAndWidensCodes)
{
    int32 result = -1;
    ASSERT_EQ(0, read(ok, &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, codes[0]);
    EXPECT_EQ(2, recs[0].nSec);
    EXPECT_EQ(500, recs[0].nMsec);
    EXPECT_EQ(192, recs[0].nQuality);
    EXPECT_EQ(5, recs[0].value.nInt32);
    EXPECT_EQ(42, codes[1]);
    EXPECT_EQ(110001, codes[2]);
    EXPECT_EQ(0, codes[3]);
    EXPECT_EQ(3, recs[3].value.strBlob.nLenBuf);
    EXPECT_EQ(text, recs[3].value.strBlob.pBuf);
    EXPECT_STREQ("ab", text);
}

TEST_F(SnQueryReply, ValueLongerThanTheBufferFailsItsPositionOnly)
{
    recs[3].value.strBlob.nLenBuf = 2;  // "ab" and its NUL need 3
    // The filler makes even a partial copy visible: a reader that copied the two bytes that fit
    // before failing would leave 'a' in front.
    memset(text, 'x', sizeof(text));
    int32 result = -1;
    ASSERT_EQ(0, read(ok, &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, codes[0]);
    EXPECT_EQ(119547, codes[3]);
    // On failure the room is left as the caller gave it, so the read below again meets a value
    // that is too long.
    EXPECT_EQ(2, recs[3].value.strBlob.nLenBuf);
    EXPECT_EQ('x', text[0]) << "nothing written into the buffer";

    // A position the caller zeroed is stepped over the same way, its code kept.
    ids[3] = 0;
    // 777 differs from the 119547 of the failed read above, so an overwritten code would be
    // noticed.
    codes[3] = 777;
    ASSERT_EQ(0, read(ok, &result));
    EXPECT_EQ(777, codes[3]);
}

TEST_F(SnQueryReply, ServerErrorFillsNothing)
{
    int32 result = 0;
    // A nonzero server result still returns 0, and the six bytes behind it are not interpreted:
    // codes keep their 119610 and records their zeros.
    EXPECT_EQ(0, read("B2 AD 01 00 00 00 02 00 00 00", &result));
    EXPECT_EQ(110002, result);
    EXPECT_EQ(119610, codes[0]);
    EXPECT_EQ(0, recs[0].nSec);
}

TEST_F(SnQueryReply, TruncatedReplies)
{
    struct Case {
        const char* name;
        size_t drop;   // bytes cut from the end of the good reply
        int32 rc;
    };
    // The last position takes 15 bytes: code 2, time and quality 8, length 2, text 3. Dropping 13
    // leaves its code but no record, giving 116201; dropping 14 leaves half a code and dropping 15
    // nothing, both giving 119613. So the return value tells whether the reply ended at a code or
    // inside a record.
    const Case cases[] = {
        {"inside the last record", 2, 116201},
        {"inside the last record's length", 4, 116201},
        {"after the last code, before its record", 13, 116201},
        {"inside the last code", 14, 119613},
        {"before the last code", 15, 119613},
    };
    const std::vector<char> full = hex_bytes(ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cut = to_hex(full.data(), full.size() - c.drop);
        int32 result = -1;
        EXPECT_EQ(c.rc, read(cut, &result));
        EXPECT_EQ(0, codes[0]);  // earlier records stay filled
    }
}

TEST(SnQueryReplyRuns, FixedWidthRunsWithFailedPositionsAndCuts)
{
    uint32 ids[5] = {1, 2, 3, 4, 5};
    const uint8 types[5] = {QD_TAG_TYPE_FLOAT32, QD_TAG_TYPE_FLOAT32, QD_TAG_TYPE_FLOAT32, QD_TAG_TYPE_INT16,
                            QD_TAG_TYPE_FLOAT64};
    const std::string rec = "01 00 00 00 02 00 03 00 ";
    // The failed second position takes two bytes where its float32 neighbours take 2 + 8 + 4 = 14.
    // A reader that steps through a run of one type at a fixed stride has to notice the failure,
    // or it would read the third position from the wrong offset.
    const std::string reply = "00 00 00 00"
                              " 00 00 " + rec + "00 00 00 C0"  // float32 -2
                              " 21 4E"                         // failed: 20001
                              " 00 00 " + rec + "00 00 00 C0"
                              " 00 00 " + rec + "34 12"
                              " 00 00 " + rec + "00 00 00 00 00 00 F0 3F";
    const std::vector<char> full = hex_bytes(reply);
    struct Case {
        size_t drop;  // bytes cut from the end
        int32 rc;
        int filled;   // leading records read
    };
    // The last position is 18 bytes: code 2, time and quality 8, float64 8. Dropping 1 cuts its
    // value, dropping 16 leaves just the code, and dropping 17 leaves half the code, which changes
    // the result from 116201 to 119613.
    for (const Case& c : {Case{0, 0, 5}, Case{1, 116201, 4}, Case{16, 116201, 4}, Case{17, 119613, 4}}) {
        SCOPED_TRACE(c.drop);
        QDRecord recs[5];
        int32 codes[5];
        for (int i = 0; i < 5; ++i) {
            // Records are rebuilt for every case, since values left from the full reply would hide
            // a record that a shortened one failed to fill.
            recs[i] = int_record(0, 0, 0, types[i], 0);
            codes[i] = 119610;
        }
        std::vector<char> cut(full.begin(), full.end() - ptrdiff_t(c.drop));
        int32 result = -1;
        EXPECT_EQ(c.rc, proto_unpack_sn_query_snapshots_ret(cut.data(), (int32)cut.size(), &result, ids, recs,
                                                            codes, 5));
        EXPECT_EQ(0, result);
        EXPECT_EQ(0, codes[0]);
        EXPECT_EQ(1, recs[0].nSec);
        EXPECT_EQ(2, recs[0].nMsec);
        EXPECT_EQ(3, recs[0].nQuality);
        EXPECT_EQ(QD_TAG_TYPE_FLOAT32, recs[0].nTagType);
        EXPECT_EQ(-2.0f, recs[0].value.fFloat32);
        EXPECT_EQ(110001, codes[1]);
        EXPECT_EQ(0, recs[1].nSec);
        EXPECT_EQ(-2.0f, recs[2].value.fFloat32);
        EXPECT_EQ(0x1234, recs[3].value.nInt16);
        EXPECT_EQ(QD_TAG_TYPE_INT16, recs[3].nTagType);
        if (c.filled == 5) {
            EXPECT_EQ(1.0, recs[4].value.fFloat64);
        }
    }
}

// ---- out-of-order saves ------------------------------------------------------------

TEST(SnDisorder, ManyTagsGroupAdjacentRecordsOfOneTag)
{
    // The last 5 is not adjacent to the first two, so it opens a group of its own and the caller's
    // order is kept. The groups are 5 with two records, 9 with one and 5 with one, while the
    // leading 04 00 counts records, not groups.
    uint32 ids[4] = {5, 5, 9, 5};
    QDRecord recs[4];
    for (int i = 0; i < 4; ++i)
        recs[i] = int_record(1, 0, 0, QD_TAG_TYPE_INT8, i + 1);
    char* p = nullptr;
    uint32 len = 0;
    ASSERT_EQ(0, proto_pack_sn_tags_save_disorder_snapshots(head(QD_CMD_SN_TAGS_SAVE_DISORDER_SNAPSHOTS), 4, ids,
                                                            recs, &p, &len));
    const std::string rec = " 01 00 00 00 00 00 00 00 00 ";
    EXPECT_EQ(norm("0A 00 00 00 C2 00 04 00"
                   " 05 00 00 00 02 00" + rec + "01" + rec + "02" +
                   " 09 00 00 00 01 00" + rec + "03" +
                   " 05 00 00 00 01 00" + rec + "04"),
              to_hex(p, len));
    proto_pack_free(p);
}

TEST(SnDisorder, ManyTagsRefusesBadRecordsBeforeAllocating)
{
    uint32 ids[2] = {5, 5};
    QDRecord recs[2] = {int_record(1, 0, 0, QD_TAG_TYPE_INT8, 1), int_record(1, 0, 0, QD_TAG_TYPE_BLOB, 0)};
    // Sized for the longest length tried, 1001, so pBuf covers every length in the table.
    char bytes[1001] = {};
    recs[1].value.strBlob.pBuf = bytes;
    struct Case {
        uint8 type;
        uint16 len;
        int32 rc;
    };
    // Text and blob lengths must lie in 1 to 1000: 0 and 1001 give 119547 and 1000 is accepted. An
    // unknown type has its own code, 111206.
    const Case cases[] = {{QD_TAG_TYPE_BLOB, 0, 119547}, {QD_TAG_TYPE_STRING, 1001, 119547},
                          {9, 0, 111206}, {QD_TAG_TYPE_BLOB, 1000, 0}};
    for (const Case& c : cases) {
        recs[1].nTagType = c.type;
        recs[1].value.strBlob.nLenBuf = c.len;
        char* p = nullptr;
        uint32 len = 0;
        EXPECT_EQ(c.rc, proto_pack_sn_tags_save_disorder_snapshots(head(194), 2, ids, recs, &p, &len));
        // A buffer exists exactly when the call succeeded, so p must be null after each refusal.
        EXPECT_EQ(c.rc == 0, p != nullptr);
        proto_pack_free(p);
    }
}

TEST(SnDisorder, OneTagRequest)
{
    std::unique_ptr<ProtoSnSaveDisorder> d(new ProtoSnSaveDisorder);
    d->nRecordNum = 2;
    d->nTagID = 3;
    d->records[0] = int_record(1, 2, 0, QD_TAG_TYPE_INT16, -1);
    d->records[1] = int_record(1, 3, 0, QD_TAG_TYPE_INT16, 2);
    char* p = nullptr;
    uint32 len = 0;
    ASSERT_EQ(0, proto_pack_sn_save_disorder_snapshots(head(QD_CMD_SN_SAVE_DISORDER_SNAPSHOTS), d.get(), &p, &len));
    // With a single tag the id comes once, before the record count, and no group heads follow. The
    // value -1 as int16 travels as FF FF.
    EXPECT_EQ(norm("0A 00 00 00 05 00 03 00 00 00 02 00"
                   " 01 00 00 00 02 00 00 00 01 FF FF"
                   " 01 00 00 00 03 00 00 00 01 02 00"),
              to_hex(p, len));
    proto_pack_free(p);

    // p still holds the address just released and len the old length. The failing call has to
    // clear both, otherwise a caller that frees after every call would release the same buffer
    // twice.
    d->records[1].nTagType = 8;
    EXPECT_EQ(111206, proto_pack_sn_save_disorder_snapshots(head(5), d.get(), &p, &len));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0u, len);
}

// ---- registrations ------------------------------------------------------------------

TEST(SnRegister, Requests)
{
    ProtoCmdHeadAPI h = head(QD_CMD_SN_REGISTER_CALLBACK);
    // A count of zero with a null id list is a valid request. The count is four bytes wide here,
    // against two in the save and query requests.
    ProtoSnRegisterCallback none{0, nullptr};
    Request r0;
    ASSERT_EQ(0, proto_pack_sn_register_callback(&h, &none, &r0.p, &r0.len));
    EXPECT_EQ(norm("0A 00 00 00 F1 00 00 00 00 00"), r0.hex());

    // The second id has four different bytes, so its wire form 04 03 02 01 proves the byte order.
    uint32 ids[2] = {7, 0x01020304};
    ProtoSnRegisterCallback two{2, ids};
    Request r2;
    ASSERT_EQ(0, proto_pack_sn_register_callback(&h, &two, &r2.p, &r2.len));
    EXPECT_EQ(norm("0A 00 00 00 F1 00 02 00 00 00 07 00 00 00 04 03 02 01"), r2.hex());

    ProtoCmdHeadAPI hr = head(QD_CMD_SN_REGISTER_REST);
    // Each entry is a pair of four-byte numbers, 7 then 9, and the count gives pairs: 01 00 00 00
    // is followed by eight bytes.
    QDRegInfo pair{7, 9};
    ProtoSnRegisterRest rest{1, &pair};
    Request rr;
    ASSERT_EQ(0, proto_pack_sn_register_Rest(&hr, &rest, &rr.p, &rr.len));
    EXPECT_EQ(norm("0A 00 00 00 F6 00 01 00 00 00 07 00 00 00 09 00 00 00"), rr.hex());

    // A negative count is refused with 116202 even though the id pointer is good.
    ProtoSnRegisterCallback negative{-1, ids};
    char* p = nullptr;
    int32 len = 0;
    EXPECT_EQ(116202, proto_pack_sn_register_callback(&h, &negative, &p, &len));
    EXPECT_EQ(nullptr, p);
}

// ---- notification entries ------------------------------------------------------------

TEST(SnNotify, Float64EntryIs23Bytes)
{
    // The leading 17 00 is 23, the size of the whole entry including these two bytes: 2 + 4 for
    // the id + 8 for time and quality + 1 for the type + 8 for the value.
    std::vector<char> msg = hex_bytes("17 00 07 00 00 00 01 00 00 00 F4 01 C0 00 04 00 00 00 00 00 00 04 40"
                                      " FF FF");  // the next entry's bytes
    uint32 id = 0;
    QDRecord rec{};
    int32 used = 0;
    ASSERT_EQ(0, proto_unpack_sn_update_notify_with_type(msg.data(), (int32)msg.size(), &id, &rec, &used));
    // used is the distance to the next entry, so a caller can walk a message holding several; the
    // two FF bytes must not be counted.
    EXPECT_EQ(23, used);
    EXPECT_EQ(7u, id);
    EXPECT_EQ(QD_TAG_TYPE_FLOAT64, rec.nTagType);
    EXPECT_EQ(2.5, rec.value.fFloat64);
    EXPECT_EQ(500, rec.nMsec);
}

TEST(SnNotify, StringEntryGetsItsOwnCopy)
{
    std::vector<char> msg = hex_bytes("13 00 02 00 00 00 01 00 00 00 00 00 00 00 06 02 00 61 00");
    uint32 id = 0;
    QDRecord rec{};
    int32 used = 0;
    ASSERT_EQ(0, proto_unpack_sn_update_notify_with_type(msg.data(), (int32)msg.size(), &id, &rec, &used));
    EXPECT_EQ(19, used);
    ASSERT_NE(nullptr, rec.value.strBlob.pBuf);
    // The text starts at offset 17 of the message (2 + 4 + 8 + 1 + 2). A pointer to that place
    // would tie the record to the message; the copy can outlive it, and the caller has to release
    // it with free.
    EXPECT_NE(msg.data() + 17, rec.value.strBlob.pBuf);
    EXPECT_STREQ("a", rec.value.strBlob.pBuf);
    free(rec.value.strBlob.pBuf);
}

TEST(SnNotify, EntriesWhoseLengthDisagreesAreRefused)
{
    // An int8 entry needs 6 + 10 bytes.
    const std::string tail = " 07 00 00 00 01 00 00 00 00 00 00 00 00 05";
    struct Case {
        const char* name;
        const char* len;
        const char* extra;
        int32 rc;
        int32 used;
    };
    // A length may exceed what the record needs as long as it stays inside the message: 12 00 is
    // 18 against 16 needed, and used then reports 18, the stated length, so the surplus is
    // skipped. On a refusal used keeps its former value.
    const Case cases[] = {
        {"exact", "10 00", "", 0, 16},
        {"longer than its record, inside the message", "12 00", " AA BB", 0, 18},
        {"zero", "00 00", "", 116201, -1},
        {"shorter than its head", "05 00", "", 116201, -1},
        {"shorter than its record", "0F 00", "", 116201, -1},
        {"past the end of the message", "11 00", "", 116201, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> msg = hex_bytes(std::string(c.len) + tail + c.extra);
        uint32 id = 0;
        QDRecord rec{};
        int32 used = -1;
        EXPECT_EQ(c.rc, proto_unpack_sn_update_notify_with_type(msg.data(), (int32)msg.size(), &id, &rec, &used));
        EXPECT_EQ(c.used, used);
    }
    // Five bytes cannot hold the length and the id, which take six, so the entry is refused.
    std::vector<char> five = hex_bytes("10 00 07 00 00");
    uint32 id = 0;
    QDRecord rec{};
    int32 used = 0;
    EXPECT_EQ(116201, proto_unpack_sn_update_notify_with_type(five.data(), 5, &id, &rec, &used));
    // The same short bytes with a null id pointer give 116205 instead of 116201: arguments are
    // checked before the message.
    EXPECT_EQ(116205, proto_unpack_sn_update_notify_with_type(five.data(), 5, nullptr, &rec, &used));
}

// ---- expression-calculation replies ----------------------------------------------------

std::string ec_reply(const char* result, const char* body)
{
    // 18 leading bytes belong to the expression engine.
    return std::string("EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE ") + result + " " + body;
}

TEST(SnExpCalc, SaveReplyCodesAreCopiedUnwidened)
{
    struct Case {
        const char* name;
        std::string reply;
        int32 rc;
        int32 ret;
        uint16 codes[2];
    };
    // Result 111157 brings one code per record and needs all of them, while 110002 brings a single
    // code that is copied to every record. Codes stay as sent, 20001 and not 110001, and 111157 is
    // not turned into 119609 as the ordinary save reader does. The 7s show which codes were left
    // alone.
    const Case cases[] = {
        {"some failed", ec_reply("35 B2 01 00", "21 4E 00 00"), 0, 111157, {20001, 0}},
        {"some failed, codes missing", ec_reply("35 B2 01 00", "21 4E"), 116201, 111157, {7, 7}},
        {"one code for all", ec_reply("B2 AD 01 00", "03 00"), 0, 110002, {3, 3}},
        {"a stray byte is no code", ec_reply("B2 AD 01 00", "03"), 0, 110002, {7, 7}},
        {"result alone", ec_reply("00 00 00 00", ""), 0, 0, {7, 7}},
        {"shorter than the result", "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE 00 00 00", 116201, -1,
         {7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> reply = hex_bytes(c.reply);
        int32 ret = -1;
        uint16 codes[2] = {7, 7};
        EXPECT_EQ(c.rc, proto_unpack_ec_save_snapshots_ret(reply.data(), (int32)reply.size(), &ret, codes, 2));
        EXPECT_EQ(c.ret, ret);
        EXPECT_EQ(c.codes[0], codes[0]);
        EXPECT_EQ(c.codes[1], codes[1]);
    }
}

TEST(SnExpCalc, QueryReplyWidensCodesAndPointsIntoTheMessage)
{
    std::vector<char> reply =
        hex_bytes(ec_reply("00 00 00 00", "21 4E 00 00 01 00 00 00 00 00 00 00 03 00 61 62 00"));
    QDRecord recs[2] = {int_record(0, 0, 0, QD_TAG_TYPE_INT32, 0), int_record(0, 0, 0, QD_TAG_TYPE_STRING, 0)};
    int32 codes[2] = {-1, -1};
    int32 ret = -1;
    ASSERT_EQ(0, proto_unpack_ec_query_snapshots_ret(reply.data(), (int32)reply.size(), &ret, codes, recs, 2));
    // The wire result is 0, yet ret becomes 119610 because one of the tags failed. The caller has
    // to look at codes to see which.
    EXPECT_EQ(119610, ret);
    EXPECT_EQ(110001, codes[0]);
    EXPECT_EQ(0, codes[1]);
    // The text begins at 18 + 4 + 2 + 2 + 8 + 2 = 36. Unlike a notification's string it belongs to
    // the message, so reply must outlive the record and pBuf must not be freed.
    EXPECT_EQ(reply.data() + 36, recs[1].value.strBlob.pBuf);
    EXPECT_EQ(3, recs[1].value.strBlob.nLenBuf);

    // A record cut short is refused instead of read past the message.
    reply.pop_back();
    EXPECT_EQ(116201, proto_unpack_ec_query_snapshots_ret(reply.data(), (int32)reply.size(), &ret, codes, recs, 2));
}

TEST(SnExpCalc, DecodeErrCodeWidens)
{
    // The pairs sit on both sides of the step: 20000 is unchanged and 20001 gains 90000. The
    // largest wire code, 65535, gives 155535, which is why the output is 32 bits wide.
    const std::pair<uint16, int32> cases[] = {{0, 0}, {1, 1}, {20000, 20000}, {20001, 110001}, {65535, 155535}};
    for (const auto& c : cases) {
        int32 out = -1;
        proto_decode_err_code(c.first, &out);
        EXPECT_EQ(c.second, out) << c.first;
    }
}

}  // namespace
