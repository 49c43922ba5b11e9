// Statistics-tag message bodies, second form: the three-part block with its
// own length accounting, the request bodies and the reply readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "proto_stat_v2.h"
#include "stat_fixture.h"

namespace {

// Pins the byte layout of statistics-tag messages by packing one known record and comparing the
// bytes with hex text, then reading such bytes back into records. stat_tag_v2 supplies the record,
// and the hex pieces for its three parts, joined in order, are its wire form under the full mask;
// this macro is the third piece, 25 little-endian bytes. The length argument of the block
// functions goes in as room or bytes available and comes out as bytes used, so it is set again
// before each call. Later tests wrap the same block in request and reply bodies, then cover
// limits, refusals and null arguments.
#define STAT_HEX_V2                                                            \
    "02"                      /* sample type */                                \
    "05 00 00 00"             /* interpolation offset */                       \
    "1E 00 00 00"             /* interpolation period 30 */                    \
    "01"                      /* conversion type */                            \
    "00 00 00 00 00 00 24 40" /* conversion factor 10 */                       \
    "01"                      /* filter-failure mode */                        \
    "58 02 00 00"             /* calculation period 600 */                     \
    "00"                      /* reset */                                      \
    "01"                      /* use bad values */

// The nine values set here must stay in step with STAT_HEX_V2: 600, for example, is 0x0258 and
// travels as 58 02 00 00. Change one side and the full-mask comparisons fail.
StatsTagPropV2UTF8 stat_tag_v2()
{
    StatsTagPropV2UTF8 r;
    fill_stat_fields(r);
    r.nSampleType = 2;
    r.nInterpOffset = 5;
    r.nInterpPeriod = 30;
    r.nConverType = 1;
    r.dConversion = 10.0;
    r.nFilterFailMode = 1;
    r.nCalcPeriod = 600;
    r.bReset = false;
    r.bUseBadValue = true;
    return r;
}

// Doubles are compared exactly, which holds because the factor travels as its eight raw bytes and
// is never rounded.
void expect_v2_eq(const StatsTagPropV2UTF8& a, const StatsTagPropV2UTF8& b)
{
    EXPECT_STAT_FIELDS_EQ(a, b);
    EXPECT_EQ(a.nSampleType, b.nSampleType);
    EXPECT_EQ(a.nInterpOffset, b.nInterpOffset);
    EXPECT_EQ(a.nInterpPeriod, b.nInterpPeriod);
    EXPECT_EQ(a.nConverType, b.nConverType);
    EXPECT_EQ(a.dConversion, b.dConversion);
    EXPECT_EQ(a.nFilterFailMode, b.nFilterFailMode);
    EXPECT_EQ(a.nCalcPeriod, b.nCalcPeriod);
    EXPECT_EQ(a.bReset, b.bReset);
    EXPECT_EQ(a.bUseBadValue, b.bUseBadValue);
}

// The buffer is cut to the length the packer reports, so callers can take size() as the wire size.
// The check is EXPECT because gtest's ASSERT macros only work in functions returning void.
std::vector<char> pack_block(int64 mask, const StatsTagPropV2UTF8& r)
{
    std::vector<char> buf(4096);
    int32 len = (int32)buf.size();
    EXPECT_EQ(0, proto_pack_stat_prop_v2(mask, &r, buf.data(), &len));
    buf.resize(len);
    return buf;
}

QueryTagPropItemUTF8 item(uint8 id, uint8 rel, const char* value)
{
    QueryTagPropItemUTF8 it{};
    it.nPropItemID = id;
    it.nRelation = rel;
    strncpy(it.szValue, value, sizeof(it.szValue));
    return it;
}

// Compares the whole record, so it also notices bytes that expect_v2_eq would pass over, such as
// text behind a NUL.
bool same_bytes(const StatsTagPropV2UTF8& a, const StatsTagPropV2UTF8& b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

TEST(StatV2Block, MaskSelectsFieldsOfAllThreeParts)
{
    // Bits 33 to 41 belong to the third part: 33 and 35 give sample type 02 and period 1E (30).
    // Bit 0x1 brings the tag id along with the name, which is why 04 03 02 01 follows "ab"
    // although no separate bit asks for it. The row with an empty text shows that bits without a
    // field in the block add no bytes and are no error.
    const struct {
        int64 mask;
        const char* hex;
    } cases[] = {
        {1LL << 37, "00 00 00 00 00 00 24 40"},
        {(1LL << 33) | (1LL << 35), "02  1E 00 00 00"},
        {0x1 | 0x800 | 0x400 | (1LL << 41), "03 00 61 62 00  04 03 02 01  00 00 C8 42  00 00 80 BF  01"},
        {0x8 | 0x4000 | 0x8000 | (1LL << 42) | (1LL << 63), ""},
        {QD_ST_PROP_ALL_V2, STAT_HEX_COMMON STAT_HEX_STATS STAT_HEX_V2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // Passing the expected text through hex_bytes and to_hex evens out its spacing, and a
        // mismatch prints as readable hex.
        EXPECT_EQ(to_hex(hex_bytes(c.hex)), to_hex(pack_block(c.mask, stat_tag_v2())));
    }

    // Each part writes only its own fields.
    const StatsTagPropV2UTF8 r = stat_tag_v2();
    // All three functions get the same full mask, so a part has to ignore the bits of the other
    // two. Otherwise a field would appear twice in the joined block.
    const struct {
        int32 (*pack)(int64, const StatsTagPropV2UTF8*, char*, int32*);
        const char* hex;
    } parts[] = {
        {_pack_stat_prop_v2_p1, STAT_HEX_COMMON},
        {_pack_stat_prop_v2_p2, STAT_HEX_STATS},
        {_pack_stat_prop_v2_p3, STAT_HEX_V2},
    };
    for (const auto& p : parts) {
        std::vector<char> buf(512);
        int32 len = (int32)buf.size();
        ASSERT_EQ(0, p.pack(QD_ST_PROP_ALL_V2, &r, buf.data(), &len));
        EXPECT_EQ(to_hex(hex_bytes(p.hex)), to_hex(buf.data(), len));
    }
}

// The extra EE byte at the end must stay unread: the returned length is what the block used, not
// what was offered.
TEST(StatV2Block, ReadsBackAndDefaultsAbsentFields)
{
    std::vector<char> wire = hex_bytes(STAT_HEX_COMMON STAT_HEX_STATS STAT_HEX_V2 "EE");
    StatsTagPropV2UTF8 got;
    // The filler makes a field that the reader forgets to write differ from the expected record.
    memset(&got, 0x5A, sizeof(got));
    int32 len = (int32)wire.size();
    ASSERT_EQ(0, proto_unpack_stat_prop_v2(QD_ST_PROP_ALL_V2, wire.data(), &len, &got));
    EXPECT_EQ((int32)wire.size() - 1, len);
    expect_v2_eq(stat_tag_v2(), got);

    // Bit 33 alone takes the first byte; the rest reads as 0, the factor as 1.
    std::vector<char> one = hex_bytes("9A 99 99 99 99 99 B9 3F");
    len = (int32)one.size();
    // The record still holds the full values of the first read, so the zeros, the empty name and
    // the factor 1 checked below show that absent fields are reset, not left over.
    ASSERT_EQ(0, proto_unpack_stat_prop_v2(1LL << 33, one.data(), &len, &got));
    EXPECT_EQ(1, len);
    EXPECT_EQ(0x9A, got.nSampleType);
    EXPECT_EQ(1.0, got.dConversion);
    EXPECT_EQ(0u, got.nTagID);
    EXPECT_STREQ("", got.szTagName);
}

TEST(StatV2Block, ShortBufferOrReplyFailsWithoutChangingOutputs)
{
    const StatsTagPropV2UTF8 r = stat_tag_v2();
    // Name, id and class need 5 + 4 + 1 bytes.
    const int64 mask = 0x1 | 0x2000;
    std::vector<char> buf(512);
    // One byte less than the 10 needed, so the failure comes at the last field. The length must
    // still read 9 afterwards, not the 9 bytes' worth of progress made.
    int32 len = 9;
    EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_pack_stat_prop_v2(mask, &r, buf.data(), &len));
    EXPECT_EQ(9, len);
    len = 10;
    EXPECT_EQ(0, proto_pack_stat_prop_v2(mask, &r, buf.data(), &len));
    EXPECT_EQ(10, len);

    // The same shortage in each part of a whole block, and in the body heads.
    const std::vector<char> whole = pack_block(QD_ST_PROP_ALL_V2, r);
    // A cut of 1 removes the last byte of the 25-byte third part; the larger cuts end the block
    // before that part begins.
    for (int32 cut : {1, 70, 120}) {
        SCOPED_TRACE(cut);
        StatsTagPropV2UTF8 got = stat_tag_v2();
        // Without this the record would already equal what the wire holds, and a partial write
        // would go unnoticed. The wire carries id 0x01020304, so 99 would be overwritten.
        got.nTagID = 99;
        const StatsTagPropV2UTF8 before = got;
        int32 n = (int32)whole.size() - cut;
        EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_unpack_stat_prop_v2(QD_ST_PROP_ALL_V2, whole.data(), &n, &got));
        EXPECT_EQ((int32)whole.size() - cut, n);
        EXPECT_TRUE(same_bytes(before, got));
        n = (int32)whole.size() - cut;
        EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_pack_stat_prop_v2(QD_ST_PROP_ALL_V2, &r, buf.data(), &n));
    }
    // The add body starts with the 8-byte mask, so 7 is one short. The modify body puts a 4-byte
    // id before the mask, so 11 is one short of 12. Mask 0 keeps the block itself empty, leaving
    // only the head to fail.
    len = 7;
    EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_pack_stat_add_tag_v2_c2s(0, &r, buf.data(), &len));
    len = 11;
    EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_pack_stat_modify_tag_v2_c2s(1, 0, &r, buf.data(), &len));
    EXPECT_EQ(11, len);
}

TEST(StatV2Block, TextLengthLimits)
{
    // The length prefix counts the NUL: 255 letters give 256, or 0x0100, sent as 00 01. The 4
    // bytes after the text are the id that goes with the name bit.
    StatsTagPropV2UTF8 r = stat_tag_v2();
    memset(r.szTagName, 't', 255);
    r.szTagName[255] = '\0';
    std::vector<char> wire = pack_block(0x1, r);
    ASSERT_EQ(2 + 256 + 4, (int)wire.size());
    EXPECT_EQ(to_hex(hex_bytes("00 01")), to_hex(wire.data(), 2));
    StatsTagPropV2UTF8 got;
    int32 len = (int32)wire.size();
    ASSERT_EQ(0, proto_unpack_stat_prop_v2(0x1, wire.data(), &len, &got));
    EXPECT_EQ(std::string(255, 't'), got.szTagName);

    // A field without its NUL travels as its first 255 bytes.
    memset(r.szTagName, 'u', sizeof(r.szTagName));
    wire = pack_block(0x1, r);
    EXPECT_EQ(to_hex(hex_bytes("00 01")), to_hex(wire.data(), 2));
    // Building the string from a bare pointer stops at the first NUL, so equality also proves that
    // the packer put a terminator after the 255 letters.
    EXPECT_EQ(std::string(255, 'u'), std::string(wire.data() + 2));

    // Lengths the 256-byte field cannot take as a terminated text.
    std::vector<char> reply(2 + 300 + 4, 'v');
    // 257 is larger than the field. 256 would fit, but its last byte is 'v' and not a NUL, so the
    // text would be unterminated. The reply holds 300 letters, so neither failure comes from
    // running out of bytes.
    for (uint16 bad : {257, 256}) {
        SCOPED_TRACE(bad);
        reply[0] = (char)(bad & 0xFF);
        reply[1] = (char)(bad >> 8);
        len = (int32)reply.size();
        EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_unpack_stat_prop_v2(0x1, reply.data(), &len, &got));
    }
}

TEST(StatV2Body, AddAndModifyRequests)
{
    const StatsTagPropV2UTF8 r = stat_tag_v2();
    std::vector<char> buf(512);
    int32 len = (int32)buf.size();
    // The mask leads the body as eight little-endian bytes: bit 40 is the 01 in the sixth byte,
    // and 0x1 with 0x1000 gives 01 10 at the front. The block follows directly, ending in the
    // reset flag 00.
    ASSERT_EQ(0, proto_pack_stat_add_tag_v2_c2s(0x1 | 0x1000 | (1LL << 40), &r, buf.data(), &len));
    EXPECT_EQ(to_hex(hex_bytes("01 10 00 00 00 01 00 00  03 00 61 62 00  04 03 02 01  04  00")),
              to_hex(buf.data(), len));

    len = (int32)buf.size();
    // Here the tag id 0x2A comes before the mask. Bit 39 is the 80 in the fifth mask byte, and the
    // calculation period 600 is the whole block.
    ASSERT_EQ(0, proto_pack_stat_modify_tag_v2_c2s(0x2A, (1LL << 39), &r, buf.data(), &len));
    EXPECT_EQ(to_hex(hex_bytes("2A 00 00 00  00 00 00 00 80 00 00 00  58 02 00 00")), to_hex(buf.data(), len));
}

TEST(StatV2Body, PropertyReply)
{
    std::vector<char> reply = hex_bytes("00 00 00 00" STAT_HEX_COMMON STAT_HEX_STATS STAT_HEX_V2);
    StatsTagPropV2UTF8 got;
    // Starts at -1 so that the 0 checked below must have been written by the reader.
    int32 err = -1;
    ASSERT_EQ(0, proto_unpack_stat_query_tag_prop_v2_s2c(QD_ST_PROP_ALL_V2, reply.data(), (int32)reply.size(), &err,
                                                         &got));
    EXPECT_EQ(0, err);
    expect_v2_eq(stat_tag_v2(), got);

    // A server error clears the record and reads nothing more.
    std::vector<char> refused = hex_bytes("15 B4 01 00");
    // The return value tells whether the reply could be read, and err carries the server's own
    // code: 15 B4 01 00 is 0x0001B415, or 111637. A refusal of just four bytes is therefore a
    // successful read.
    ASSERT_EQ(0, proto_unpack_stat_query_tag_prop_v2_s2c(QD_ST_PROP_ALL_V2, refused.data(), 4, &err, &got));
    EXPECT_EQ(111637, err);
    EXPECT_EQ(0u, got.nTagID);
    EXPECT_EQ(PROTO_ERR_PROTO_SHORT,
              proto_unpack_stat_query_tag_prop_v2_s2c(QD_ST_PROP_ALL_V2, refused.data(), 3, &err, &got));
    EXPECT_EQ(PROTO_ERR_PROTO_SHORT, proto_unpack_stat_query_tag_prop_v2_s2c(QD_ST_PROP_ALL_V2, reply.data(),
                                                                             (int32)reply.size() - 1, &err, &got));
}

TEST(StatV2Body, ConditionAndCountRequests)
{
    QueryTagPropItemUTF8 items[] = {item(1, 0, "ab"), item(2, 6, "a%")};
    std::vector<char> buf(256);
    int32 len = (int32)buf.size();
    ASSERT_EQ(0, proto_pack_stat_query_tags_num_v2_c2s(items, 2, buf.data(), &len));
    // A 2-byte count, then for each item its id, its relation and a text with a length that
    // includes the NUL. Each of these items takes 1 + 1 + 2 + 3 = 7 bytes.
    const char* itemsHex = "02 00  01 00 03 00 61 62 00  02 06 03 00 61 25 00";
    EXPECT_EQ(to_hex(hex_bytes(itemsHex)), to_hex(buf.data(), len));

    // The 16-byte head is start id, tag count (1000 is E8 03) and the 8-byte mask; the items
    // follow in the same form as in the count request.
    StatsTagQueryCondV2 q{};
    q.nStartID = 5;
    q.nTagCount = 1000;
    q.nMask = 0x1;
    q.nItemCount = 2;
    q.pItem = items;
    len = (int32)buf.size();
    ASSERT_EQ(0, proto_pack_stat_query_cond_v2_c2s(&q, buf.data(), &len));
    EXPECT_EQ(to_hex(hex_bytes(std::string("05 00 00 00  E8 03 00 00  01 00 00 00 00 00 00 00 ") + itemsHex)),
              to_hex(buf.data(), len));

    // 15 stops inside the head, 31 lacks only the final byte of the second item, and 32 fits
    // exactly.
    const struct {
        int32 capacity;
        int32 rc;
    } caps[] = {{15, PROTO_ERR_PROTO_SHORT}, {16 + 2 + 7 + 6, PROTO_ERR_PROTO_SHORT}, {16 + 2 + 7 + 7, 0}};
    for (const auto& c : caps) {
        SCOPED_TRACE(c.capacity);
        len = c.capacity;
        EXPECT_EQ(c.rc, proto_pack_stat_query_cond_v2_c2s(&q, buf.data(), &len));
    }
}

TEST(StatV2Body, CountReply)
{
    // Both outputs start at -1 and end as the table says even on failure: with only three bytes,
    // not enough for an error code, they still become 0.
    const struct {
        const char* hex;
        int32 rc, err, num;
    } cases[] = {
        {"00 00 00 00  07 00 00 00", 0, 0, 7},
        {"15 B4 01 00", 0, 111637, 0},
        {"00 00 00 00", PROTO_ERR_PROTO_SHORT, 0, 0},
        {"00 00 00", PROTO_ERR_PROTO_SHORT, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<char> reply = hex_bytes(c.hex);
        int32 err = -1, num = -1;
        EXPECT_EQ(c.rc, proto_unpack_stat_query_tag_num_v2_s2c(reply.data(), (int32)reply.size(), &err, &num));
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.num, num);
    }
}

TEST(StatV2Body, ConditionReply)
{
    // Two tags under the reply's own mask (name, id and calculation period).
    std::vector<char> reply = hex_bytes(
        "00 00 00 00  02 00 00 00  01 00 00 00 80 00 00 00"
        "03 00 61 62 00  04 03 02 01  58 02 00 00"
        "02 00 63 00     09 00 00 00  3C 00 00 00");
    StatsTagPropV2UTF8 tags[3];
    // size goes in as the room in tags, 3, and comes out as the number of tags read, 2.
    int32 err = -1, size = 3;
    ASSERT_EQ(0, proto_unpack_stat_query_cond_v2_s2c(reply.data(), (int32)reply.size(), &err, tags, &size));
    EXPECT_EQ(0, err);
    EXPECT_EQ(2, size);
    EXPECT_STREQ("ab", tags[0].szTagName);
    EXPECT_EQ(0x01020304u, tags[0].nTagID);
    EXPECT_EQ(600, tags[0].nCalcPeriod);
    EXPECT_EQ(1.0, tags[0].dConversion);
    EXPECT_STREQ("c", tags[1].szTagName);
    EXPECT_EQ(60, tags[1].nCalcPeriod);

    // A refusal or an empty list sets size to 0, while the failing rows leave it at the capacity.
    // An empty list still needs its full 8-byte mask. A count of FF FF FF FF, -1 as a signed
    // number, is out of range. Two tags for room of 1 give 110003 although no tag bytes follow, so
    // the room is checked before any tag is read.
    const struct {
        const char* hex;
        int32 capacity, rc, size;
    } cases[] = {
        {"15 B4 01 00", 3, 0, 0},
        {"00 00 00 00  00 00 00 00  01 00 00 00 00 00 00 00", 3, 0, 0},
        {"00 00 00 00  00 00 00 00  01 00 00 00 00 00 00", 3, PROTO_ERR_PROTO_SHORT, 3},
        {"00 00 00 00  FF FF FF FF  01 00 00 00 00 00 00 00", 3, PROTO_ERR_PROTO_RANGE, 3},
        {"00 00 00 00  02 00 00 00  01 00 00 00 00 00 00 00", 1, 110003, 1},
        {"00 00 00 00  02 00 00 00  01 00 00 00 00 00 00 00  02 00 63 00 09 00 00 00  02 00 64 00 09 00", 3,
         PROTO_ERR_PROTO_SHORT, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<char> bytes = hex_bytes(c.hex);
        size = c.capacity;
        EXPECT_EQ(c.rc, proto_unpack_stat_query_cond_v2_s2c(bytes.data(), (int32)bytes.size(), &err, tags, &size));
        EXPECT_EQ(c.size, size);
    }
    EXPECT_STREQ("c", tags[0].szTagName);  // read before the second block fell short
}

// Two different codes are in use, and callers may see either: most of the body functions here
// answer PROTO_ERR_PROTO_NULL, but the item packers and the count reader answer
// PROTO_ERR_NULL_ARG. In each call just one pointer is null, so the code can be put down to that
// argument.
TEST(StatV2Body, NullArgumentsGiveEachFunctionsCode)
{
    StatsTagPropV2UTF8 r = stat_tag_v2();
    char buf[64] = {};
    int32 len = 64, err = 0, num = 0;
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_pack_stat_prop_v2(1, nullptr, buf, &len));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_unpack_stat_prop_v2(1, buf, &len, nullptr));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_pack_stat_add_tag_v2_c2s(1, &r, nullptr, &len));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_pack_stat_modify_tag_v2_c2s(1, 1, nullptr, buf, &len));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_unpack_stat_query_tag_prop_v2_s2c(1, buf, 4, nullptr, &r));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_pack_stat_query_tags_num_v2_c2s(nullptr, 1, buf, &len));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_pack_stat_query_cond_v2_c2s(nullptr, buf, &len));
    EXPECT_EQ(PROTO_ERR_PROTO_NULL, proto_unpack_stat_query_cond_v2_s2c(buf, 16, &err, nullptr, &num));
    EXPECT_EQ(PROTO_ERR_NULL_ARG, _pack_query_item(nullptr, buf, &len));
    EXPECT_EQ(PROTO_ERR_NULL_ARG, _pack_query_items(nullptr, 1, buf, &len));
    EXPECT_EQ(PROTO_ERR_NULL_ARG, proto_unpack_stat_query_tag_num_v2_s2c(buf, 8, &err, nullptr));
}
