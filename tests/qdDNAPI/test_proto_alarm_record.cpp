// Alarm and SPC alarm records: request bodies, the masked record readers,
// the record-list and snapshot replies, and the notification bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "proto_alarm_record.h"
#include "proto_notify.h"
#include "proto_spc_alarm_record.h"
#include "qdDNAPI/hex.h"

namespace {

// Brings hand-spaced expected text into the form to_hex prints, so that only the byte values
// count.
std::string norm(const std::string& h) { return to_hex(hex_bytes(h)); }

// The five flag bytes have different values because their order changes on the wire: the first
// three, 01 02 04, are sent as 04 02 01, while 08 10 keep their places. With two 6-byte times the
// query takes 17 bytes.
const QDAlarmQueryUTF8 kQuery = {{1, 2}, {3, 4}, 0x01, 0x02, 0x04, 0x08, 0x10};
// The SPC query has three flag bytes, sent in member order, which makes 15 bytes.
const QDSPCAlarmQueryUTF8 kSpcQuery = {{1, 2}, {3, 4}, 0x01, 0x08, 0x10};
const char* const kQueryWire = "01 00 00 00 02 00 03 00 00 00 04 00 04 02 01 08 10";  // prior, type, ack, ...
const char* const kSpcQueryWire = "01 00 00 00 02 00 03 00 00 00 04 00 01 08 10";

// ---- requests ------------------------------------------------------------------

TEST(AmRecRequest, GoldenBodiesAndSpaceChecks)
{
    // Shared by several requests: the snapshot, acknowledge and comment bodies use the first two
    // ids, the many-tags bodies use all three.
    uint32 ids[3] = {7, 8, 3};
    QDTime times[2] = {{10, 1}, {11, 2}};
    const uint64 mask = 0xFFFF;

    // Although the last member is null, the body still ends with two bytes of 01 after the ids.
    ProtoAmQuerySnapShotsC2S snap{mask, 2, ids, nullptr};
    ProtoAmQueryTagRecsC2S tagRecs{mask, 9, 100, kQuery};
    ProtoSPCAmQueryTagRecsC2S spcTagRecs{mask, 9, 100, kSpcQuery};
    ProtoAmQueryGroupRecsC2S groupRecs{mask, 2, 3, {5, 6}, 100, kQuery};
    ProtoSPCAmQueryGroupRecsC2S spcGroupRecs{mask, 2, 3, {5, 6}, 100, kSpcQuery};
    // The packers below hold this object by reference, so the change to its tag count after the
    // loop reaches the last call.
    ProtoAmQueryTagsAllRecsC2S allRecs{mask, 3, ids, 0, {0, 0}, 10, kQuery};
    ProtoSPCAmQueryTagsAllRecsC2S spcAllRecs{mask, 3, ids, 0, {0, 0}, 10, kSpcQuery};
    ProtoAmAckAlarmC2S ack{2, ids, times};
    ProtoAmCommentAlarmC2S comment{2, ids, times, {}};
    // Sent as 04 00 61 62 63 00, with a length that counts the NUL.
    strcpy(comment.szComment, "abc");

    // The 8-byte mask 0xFFFF, low byte first, with a trailing space so that the next bytes can be
    // appended.
    const std::string m = "FF FF 00 00 00 00 00 00 ";
    using Pack = std::function<int32(char*, int32*)>;
    struct Case {
        const char* name;
        Pack pack;
        std::string body;
        // The code depends on which part runs out of space, so each pair sits one byte under a
        // boundary. For the 53-byte request 162, space 11 cuts the mask and tag count (12 bytes),
        // 23 cuts the ids (24), 35 cuts the start position and page size (36), and 52 cuts the
        // query. The results are 110003, 116201, 110003 and 116201.
        std::vector<std::pair<int32, int32>> shortSpace;  // (space, code)
    };
    const Case cases[] = {
        {"46 snapshots", [&](char* p, int32* n) { return proto_pack_am_query_snapshots_c2s(&snap, p, n); },
         m + "02 00 07 00 00 00 08 00 00 00 01 01", {{9, 110003}, {17, 116201}, {19, 116201}}},
        {"47 tag records", [&](char* p, int32* n) { return proto_pack_am_query_tag_recs_c2s(&tagRecs, p, n); },
         m + "09 00 00 00 64 00 " + kQueryWire, {{13, 110003}, {30, 116201}}},
        {"189 SPC tag records",
         [&](char* p, int32* n) { return proto_pack_spc_am_query_tag_recs_c2s(&spcTagRecs, p, n); },
         m + "09 00 00 00 64 00 " + kSpcQueryWire, {{13, 110003}, {28, 116201}}},
        {"48 group records",
         [&](char* p, int32* n) { return proto_pack_am_query_group_recs_c2s(&groupRecs, p, n); },
         m + "02 00 00 00 03 00 00 00 05 00 00 00 06 00 64 00 " + kQueryWire, {{23, 110003}, {40, 116201}}},
        {"191 SPC group records",
         [&](char* p, int32* n) { return proto_pack_spc_am_query_group_recs_c2s(&spcGroupRecs, p, n); },
         m + "02 00 00 00 03 00 00 00 05 00 00 00 06 00 64 00 " + kSpcQueryWire, {{23, 110003}, {38, 116201}}},
        {"162 records of many tags",
         [&](char* p, int32* n) { return proto_pack_am_query_tags_all_recs_c2s(&allRecs, p, n); },
         m + "03 00 00 00 07 00 00 00 08 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 0A 00 " + kQueryWire,
         {{11, 110003}, {23, 116201}, {35, 110003}, {52, 116201}}},
        {"190 SPC records of many tags",
         [&](char* p, int32* n) { return proto_pack_spc_am_query_tags_all_recs_c2s(&spcAllRecs, p, n); },
         m + "03 00 00 00 07 00 00 00 08 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 0A 00 " + kSpcQueryWire,
         {{11, 110003}, {23, 116201}, {35, 110003}, {50, 116201}}},
        {"49 acknowledge: 6-byte times", [&](char* p, int32* n) { return proto_pack_am_ack_alarm_c2s(&ack, p, n); },
         "02 00 07 00 00 00 08 00 00 00 0A 00 00 00 01 00 0B 00 00 00 02 00", {{21, 110003}}},
        // 8-byte time slots whose spare bytes (16-17, 24-25) are zero.
        {"50 comment: 8-byte slots",
         [&](char* p, int32* n) { return proto_pack_am_comment_alarm_c2s(&comment, p, n); },
         "02 00 07 00 00 00 08 00 00 00 0A 00 00 00 01 00 00 00 0B 00 00 00 02 00 00 00 04 00 61 62 63 00",
         {{31, 110003}, {17, 110003}}},
        {"alarm query", [&](char* p, int32* n) { return proto_pack_am_rec_query(&kQuery, p, n); }, kQueryWire,
         {{16, 116201}}},
        {"SPC query", [&](char* p, int32* n) { return proto_pack_spc_rec_query(&kSpcQuery, p, n); }, kSpcQueryWire,
         {{14, 116201}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE fill exposes a byte that a packer skips, such as the spare bytes of the 8-byte
        // time slots, which have to be written as zero.
        std::vector<char> buf(128, (char)0xEE);
        int32 len = (int32)buf.size();
        ASSERT_EQ(0, c.pack(buf.data(), &len));
        EXPECT_EQ(norm(c.body), to_hex(buf.data(), (size_t)len));
        for (const auto& s : c.shortSpace) {
            // The call takes its space through a pointer to a writable value, so the constant
            // table entry is copied first.
            int32 space = s.first;
            EXPECT_EQ(s.second, c.pack(buf.data(), &space)) << "space " << s.first;
        }
    }
    // Even the length pointer is null here, so the arguments have to be checked before the space
    // is read.
    EXPECT_EQ(110003, proto_pack_am_ack_alarm_c2s(nullptr, nullptr, nullptr));
    // The ids and the space are fine, so the negative count alone has to produce 116202.
    allRecs.nTagNum = -1;
    int32 len = 128;
    std::vector<char> buf(128);
    EXPECT_EQ(116202, proto_pack_am_query_tags_all_recs_c2s(&allRecs, buf.data(), &len));
}

// ---- one record -------------------------------------------------------------------

const char* const kAlarmRecWire =
    "09 00 00 00  01 00 00 00 02 00  03 00 00 00 04 00  05 00 00 00 06 00  07 00 00 00 08 00"
    " 01 01 03 02 04"              // acked, restored, priority, ack type, alarm type
    " 04 00 31 2E 35 00"           // source value "1.5"
    " 04 00 78 3E 31 00"           // test "x>1"
    " 03 00 6F 6B 00"              // comment "ok"
    " 03 00 61 6C 00"              // acker "al"
    " 03 00 62 6F 00"              // commentor "bo"
    " 01";                         // commented, last

// The flag bytes stand in another order than in the alarm record, and FF is the signed value -1.
// The ten 4-byte rule numbers run from 1 to 10, so reading one field too early or too late shows
// up as a wrong number. The record is 94 bytes long.
const char* const kSpcRecWire =
    "09 00 00 00  01 00 00 00 02 00  03 00 00 00 04 00  05 00 00 00 06 00  07 00 00 00 08 00"
    " 01 02 01 01 FF"              // acked, ack type, restored, commented, value -1
    " 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00"
    " 06 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00 0A 00 00 00"
    " 04 00 31 2E 35 00  03 00 6F 6B 00  03 00 61 6C 00  03 00 62 6F 00";

// Checks a record read from kAlarmRecWire and is used for both the plain record and the
// notification. The eight time parts count from 1 to 8, so checking some of them is enough to
// notice a shifted time.
void expect_alarm_rec(const QDAlarmRecordUTF8& r)
{
    EXPECT_EQ(9u, r.nAlarmTagID);
    EXPECT_EQ(1, r.tvStartTime.nSec);
    EXPECT_EQ(2, r.tvStartTime.nMsec);
    EXPECT_EQ(3, r.tvEndTime.nSec);
    EXPECT_EQ(6, r.tvAckTime.nMsec);
    EXPECT_EQ(7, r.tvCommentTime.nSec);
    EXPECT_EQ(1, r.nAcked);
    EXPECT_EQ(1, r.nRestored);
    EXPECT_EQ(3, r.nPriority);
    EXPECT_EQ(2, r.nAckType);
    EXPECT_EQ(4, r.nAlarmType);
    EXPECT_EQ(1, r.nCommented);
    EXPECT_STREQ("1.5", r.szSrcValue);
    EXPECT_STREQ("x>1", r.szTest);
    EXPECT_STREQ("ok", r.szComment);
    EXPECT_STREQ("al", r.szAcker);
    EXPECT_STREQ("bo", r.szCommentor);
}

// The counterpart for kSpcRecWire. It samples the rule numbers, which works because their values
// give away their position: nRule5N has to be 6, the sixth number.
void expect_spc_rec(const QDSPCAlarmRecordUTF8& r)
{
    EXPECT_EQ(9u, r.nSPCTagID);
    EXPECT_EQ(8, r.tvCommentTime.nMsec);
    EXPECT_EQ(1, r.nAcked);
    EXPECT_EQ(2, r.nAckType);
    EXPECT_EQ(1, r.nRestored);
    EXPECT_EQ(1, r.nCommented);
    EXPECT_EQ(-1, r.nValue);
    EXPECT_EQ(1u, r.nRule1M);
    EXPECT_EQ(5u, r.nRule5M);
    EXPECT_EQ(6u, r.nRule5N);
    EXPECT_EQ(8u, r.nRule6N);
    EXPECT_EQ(10u, r.nRule8M);
    EXPECT_STREQ("1.5", r.szSrcValue);
    EXPECT_STREQ("ok", r.szComment);
    EXPECT_STREQ("al", r.szAcker);
    EXPECT_STREQ("bo", r.szCommentor);
}

// Compares whole objects, padding included, so it holds only if the reader cleared the record as
// one block of memory. Rec has to be a plain struct for memset and memcmp to be valid on it.
template <class Rec>
bool all_zero(const Rec& r)
{
    Rec zero;
    memset(&zero, 0, sizeof zero);
    return memcmp(&r, &zero, sizeof r) == 0;
}

TEST(AmRecord, EveryFieldInBitOrder)
{
    std::vector<char> wire = hex_bytes(kAlarmRecWire);
    // Left uninitialised on purpose of the check: the values compared later can come from the
    // reader alone.
    QDAlarmRecordUTF8 rec;
    int32 used = 0;
    ASSERT_EQ(0, proto_unpack_am_recs(wire.data(), (int32)wire.size(), AM_REC_MASK_ALL, &rec, &used));
    // The consumed length has to match the whole record, 61 bytes here and 94 for the SPC record,
    // or a following record in a list would be read from the wrong place.
    EXPECT_EQ((int32)wire.size(), used);
    expect_alarm_rec(rec);

    std::vector<char> spc = hex_bytes(kSpcRecWire);
    QDSPCAlarmRecordUTF8 srec;
    ASSERT_EQ(0, proto_unpack_spc_am_recs(spc.data(), (int32)spc.size(), 0xFFFF, &srec, &used));
    EXPECT_EQ((int32)spc.size(), used);
    expect_spc_rec(srec);
}

// The mask is not part of the record bytes; the caller passes it, and it alone tells the reader
// which fields to expect.
TEST(AmRecord, MaskDecidesWhatIsConsumed)
{
    // A 6-byte time followed by two bytes that belong to no selected field and must stay unread.
    std::vector<char> wire = hex_bytes("01 00 00 00 02 00 EE EE");
    QDAlarmRecordUTF8 rec;
    int32 used = -1;
    ASSERT_EQ(0, proto_unpack_am_recs(wire.data(), (int32)wire.size(), 0x0002, &rec, &used));
    EXPECT_EQ(6, used);
    EXPECT_EQ(1, rec.tvStartTime.nSec);
    EXPECT_EQ(2, rec.tvStartTime.nMsec);
    // Clearing the one field that was read leaves a record that has to be zero throughout, which
    // proves that unselected fields were cleared too.
    rec.tvStartTime = QDTime{0, 0};
    EXPECT_TRUE(all_zero(rec));

    // With bit 0x8000 alone, the same first byte 01 is no longer part of a time but the commented
    // flag, so one byte is consumed.
    ASSERT_EQ(0, proto_unpack_am_recs(wire.data(), (int32)wire.size(), 0x8000, &rec, &used));
    EXPECT_EQ(1, used);
    EXPECT_EQ(1, rec.nCommented);

    QDSPCAlarmRecordUTF8 srec;
    // The SPC record has no field for bit 0x8000. The bit is accepted and consumes nothing, so a
    // mask of 0xFFFF works for both record kinds.
    ASSERT_EQ(0, proto_unpack_spc_am_recs(wire.data(), (int32)wire.size(), 0x8000, &srec, &used));
    EXPECT_EQ(0, used);
    EXPECT_TRUE(all_zero(srec));
}

// A record holding one text of the given length, all 'a'.
std::vector<char> text_record(size_t len)
{
    // The length goes low byte first, so 512 becomes 00 02. No NUL is added and the length does
    // not count one.
    std::vector<char> wire = {(char)(len & 0xFF), (char)(len >> 8)};
    wire.insert(wire.end(), len, 'a');
    return wire;
}

// The limits count text bytes without a NUL: 512 for an SPC comment and 256 for an alarm test are
// accepted, and one byte more gives 116202.
TEST(AmRecord, TextLimitsAndShortRecords)
{
    struct Case {
        const char* name;
        bool spc;
        int64 mask;
        size_t len;
        int32 rc;
    };
    const Case cases[] = {
        {"SPC comment of 512", true, SPC_REC_MASK_COMMENT, 512, 0},
        {"SPC comment of 513", true, SPC_REC_MASK_COMMENT, 513, 116202},
        {"SPC acker of 65", true, SPC_REC_MASK_ACKER, 65, 116202},
        {"alarm acker of 64", false, AM_REC_MASK_ACKER, 64, 0},
        {"alarm source value of 2001", false, AM_REC_MASK_SRC_VALUE, 2001, 116202},
        {"alarm test of 256", false, AM_REC_MASK_TEST, 256, 0},
        {"alarm test of 257", false, AM_REC_MASK_TEST, 257, 116202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> wire = text_record(c.len);
        // Starts at -1, so the 0 expected after a refused record has to be written by the reader.
        int32 used = -1;
        if (c.spc) {
            QDSPCAlarmRecordUTF8 rec;
            EXPECT_EQ(c.rc, proto_unpack_spc_am_recs(wire.data(), (int32)wire.size(), c.mask, &rec, &used));
        } else {
            QDAlarmRecordUTF8 rec;
            EXPECT_EQ(c.rc, proto_unpack_am_recs(wire.data(), (int32)wire.size(), c.mask, &rec, &used));
        }
        EXPECT_EQ(c.rc == 0 ? (int32)wire.size() : 0, used);
    }

    // Texts whose bytes run past the end, and fields cut short: the record
    // is left all zero.
    std::vector<char> cut = hex_bytes("09 00 00 00 01 00 00 00 02");
    QDAlarmRecordUTF8 rec;
    int32 used = -1;
    // Mask 0x3 selects the tag id and the start time, 4 + 6 = 10 bytes, but 9 are given. The tag
    // id was complete, yet it must not remain in the record.
    EXPECT_EQ(116201, proto_unpack_am_recs(cut.data(), (int32)cut.size(), 0x3, &rec, &used));
    EXPECT_TRUE(all_zero(rec));
    // The length announces 5 bytes and 2 follow. That is 116201, a short record, and not the
    // 116202 of a text above its limit.
    std::vector<char> text = hex_bytes("05 00 61 62");
    EXPECT_EQ(116201, proto_unpack_am_recs(text.data(), (int32)text.size(), AM_REC_MASK_COMMENT, &rec, &used));
    QDSPCAlarmRecordUTF8 srec;
    // The ten rule numbers need 40 bytes, so 39 cut the last one.
    std::vector<char> rules(39, 0);
    EXPECT_EQ(116201, proto_unpack_spc_am_recs(rules.data(), 39, SPC_REC_MASK_RULES, &srec, &used));
}

// ---- replies ----------------------------------------------------------------------

using AmListReader = int32 (*)(const char*, int32, int64, int32*, int32*, QDAlarmRecordUTF8*);

// The three alarm readers have to agree on one table. A reply is a 4-byte result, a 4-byte count
// and the records, which are 4 bytes each here because the mask selects just the tag id.
TEST(AmRecordList, ReplyTable)
{
    struct Case {
        const char* name;
        const char* reply;
        int32 rc;
        int32 errCode;
        int32 num;
    };
    // A server error is a successful read: the call returns 0, the error goes to errCode and the
    // count becomes 0, even though the reply claims two records. Refused replies leave the count
    // at the capacity passed in. A negative count and one above the capacity have different codes,
    // 116202 and 110003.
    const Case cases[] = {
        {"server error: no records", "B2 AD 01 00 02 00 00 00", 0, 110002, 0},
        {"two records", "00 00 00 00 02 00 00 00 07 00 00 00 08 00 00 00", 0, 0, 2},
        {"negative count", "00 00 00 00 FF FF FF FF", 116202, 0, 2},
        {"count above capacity", "00 00 00 00 03 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00", 110003, 0, 2},
        {"count cut short", "00 00 00 00 01 00", 116201, 0, 2},
        {"record cut short", "00 00 00 00 01 00 00 00 07 00", 116201, 0, 2},
        {"shorter than a result", "00 00", 116201, 0, 2},
    };
    const std::pair<const char*, AmListReader> readers[] = {
        {"47", proto_unpack_am_query_tag_recs_s2c},
        {"48", proto_unpack_am_query_group_recs_s2c},
        {"162", proto_unpack_am_query_tags_all_recs_s2c},
    };
    for (const auto& reader : readers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reader.first) + ": " + c.name);
            std::vector<char> reply = hex_bytes(c.reply);
            QDAlarmRecordUTF8 recs[2];
            // Rows with a reply shorter than a result expect 0 here, so the reader has to reset
            // the code before it looks at the length.
            int32 errCode = -1;
            // Goes in as the capacity of recs and comes out as the number of records read.
            int32 num = 2;
            EXPECT_EQ(c.rc, reader.second(reply.data(), (int32)reply.size(), AM_REC_MASK_TAG_ID, &errCode, &num,
                                         recs));
            EXPECT_EQ(c.errCode, errCode);
            EXPECT_EQ(c.num, num);
            // The records are compared only after a successful read, because recs starts
            // uninitialised.
            if (c.rc == 0 && c.num == 2) {
                EXPECT_EQ(7u, recs[0].nAlarmTagID);
                EXPECT_EQ(8u, recs[1].nAlarmTagID);
            }
        }
    }

    // The SPC readers share the rules; one full record through each.
    std::vector<char> reply = hex_bytes(std::string("00 00 00 00 01 00 00 00 ") + kSpcRecWire);
    using SpcListReader = int32 (*)(const char*, int32, int64, int32*, int32*, QDSPCAlarmRecordUTF8*);
    // The capacity of 1 matches the count in the reply, and the mask 0xFFFF selects the full
    // 94-byte record.
    for (SpcListReader read : {proto_unpack_spc_am_query_tag_recs_s2c, proto_unpack_spc_am_query_group_recs_s2c,
                               proto_unpack_spc_am_query_tags_all_recs_s2c}) {
        QDSPCAlarmRecordUTF8 rec;
        int32 errCode = -1;
        int32 num = 1;
        ASSERT_EQ(0, read(reply.data(), (int32)reply.size(), 0xFFFF, &errCode, &num, &rec));
        EXPECT_EQ(1, num);
        expect_spc_rec(rec);
    }
}

// Each tag has its own 4-byte code, and a record follows only when that code is 0. Assuming a
// record after code 5 would shift the third tag by four bytes.
TEST(AmSnapshotReply, CodesAndRecordsInterleave)
{
    // Three tags, the second failed: code, record, code, code, record.
    std::vector<char> reply = hex_bytes("00 00 00 00  00 00 00 00 07 00 00 00  05 00 00 00  00 00 00 00 09 00 00 00");
    QDAlarmRecordUTF8 recs[3];
    int32 codes[3] = {-1, -1, -1};
    int32 errCode = -1;
    ASSERT_EQ(0, proto_unpack_am_query_snapshots_s2c(reply.data(), (int32)reply.size(), AM_REC_MASK_TAG_ID, 3,
                                                     &errCode, recs, codes));
    EXPECT_EQ(0, errCode);
    EXPECT_EQ(0, codes[0]);
    EXPECT_EQ(5, codes[1]);
    EXPECT_EQ(0, codes[2]);
    // Records stay at the index of their tag: the second one in the reply lands in recs[2], since
    // the failed tag keeps its slot.
    EXPECT_EQ(7u, recs[0].nAlarmTagID);
    EXPECT_EQ(9u, recs[2].nAlarmTagID);

    // A code cut short; the items before it stand.
    codes[2] = -1;
    // Result, code, record and code take 16 bytes, so 18 leave half of the third code. codes[2]
    // was set back to -1 to show that it is not touched.
    EXPECT_EQ(116201, proto_unpack_am_query_snapshots_s2c(reply.data(), 18, AM_REC_MASK_TAG_ID, 3, &errCode, recs,
                                                          codes));
    EXPECT_EQ(5, codes[1]);
    EXPECT_EQ(-1, codes[2]);

    // A server error is returned and touches no code.
    std::vector<char> err = hex_bytes("B2 AD 01 00");
    int32 spcCodes[1] = {-1};
    QDSPCAlarmRecordUTF8 srec;
    // Unlike the record-list readers, which return 0 and report a server error through errCode
    // alone, the snapshot reader returns the error as well.
    EXPECT_EQ(110002, proto_unpack_spc_am_query_snapshots_s2c(err.data(), 4, 0xFFFF, 1, &errCode, &srec, spcCodes));
    EXPECT_EQ(110002, errCode);
    EXPECT_EQ(-1, spcCodes[0]);
}

// ---- notifications ------------------------------------------------------------------

TEST(AmNotify, AlarmAndSpcBodies)
{
    // A notification is one change-type byte followed by a complete record. No mask is passed, so
    // the reader expects the full set of fields.
    std::vector<char> body = hex_bytes(std::string("01 ") + kAlarmRecWire);
    ProtoNotifyAlarmChange alarm;
    ASSERT_EQ(0, proto_unpack_notify_alarm_record(body.data(), (int)body.size(), &alarm));
    EXPECT_EQ(1, alarm.nChangeType);
    expect_alarm_rec(alarm.rec);

    std::vector<char> spcBody = hex_bytes(std::string("02 ") + kSpcRecWire);
    ProtoNotifySPCAlarmChange spc;
    ASSERT_EQ(0, proto_unpack_notify_spc_alarm_record(spcBody.data(), (int)spcBody.size(), &spc));
    EXPECT_EQ(2, spc.nChangeType);
    expect_spc_rec(spc.rec);

    // With length 0 even the change type is missing, which counts as a short body.
    EXPECT_EQ(116201, proto_unpack_notify_alarm_record(body.data(), 0, &alarm));
    // Dropping one byte cuts the NUL of the last text, whose length of 3 then runs past the end.
    EXPECT_EQ(116201, proto_unpack_notify_spc_alarm_record(spcBody.data(), (int)spcBody.size() - 1, &spc));
}

}  // namespace
