// Statistics-tag messages, first form: block layout under the mask, requests
// at a cursor with texts converted from the caller's set, and the readers of
// the condition and property replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "proto_stat.h"
#include "stat_fixture.h"

namespace {

// The values come from fill_stat_fields and must agree with the STAT_HEX_COMMON and STAT_HEX_STATS
// bytes, which spell out the same tag; change them together.
StatsTagProp stat_tag()
{
    StatsTagProp r;
    fill_stat_fields(r);
    return r;
}

ProtoCmdHeadAPI head(uint16 cmd)
{
    ProtoCmdHeadAPI h{};
    h.nCommand = cmd;
    h.nTimeout = 10;
    return h;
}

// Packs one record and trims the buffer to the length reported. len starts at -1, so a packer that
// never sets it yields an empty block and a failed comparison, not 4096 bytes of zeros.
std::vector<char> block_of(const StatsTagProp& r, int64 mask, QD_OS_CHARSET cs = QD_OS_CHARSET_UNICODE)
{
    std::vector<char> buf(4096);
    int32 len = -1;
    EXPECT_EQ(0, package_st_tag_prop(cs, buf.data(), &len, &r, mask));
    buf.resize(len < 0 ? 0 : len);
    return buf;
}

// strncpy adds no NUL when the value fills the field, so values passed here should be shorter than
// szValue; the test of the limits fills the field itself.
QueryTagPropItem item(uint8 id, uint8 rel, const char* value)
{
    QueryTagPropItem it{};
    it.nPropItemID = id;
    it.nRelation = rel;
    strncpy(it.szValue, value, sizeof(it.szValue));
    return it;
}

// Readers convert into the client's process-wide set.
class StatReply : public ::testing::Test {
protected:
    // The character set is process-wide, so each test sets it and TearDown puts the system one
    // back; otherwise tests that run later would depend on the order.
    void SetUp() override { get_global_var()->set_charset(QD_OS_CHARSET_UNICODE); }
    void TearDown() override { get_global_var()->set_charset(QD_OS_CHARSET_SYS); }
    std::vector<char> utf{std::vector<char>(QD_ST_TEXT_SCRATCH)};
};

}  // namespace

TEST(StatBlock, MaskSelectsFieldsInBlockOrder)
{
    // Texts travel as a two-byte length that counts the NUL, then the bytes, so "ab" is 03 00 61
    // 62 00. Bit 0 selects the name and the id together. The order is fixed by the block and not
    // by the bit numbers: 0x2000 is written last, after bits 16 and 29. Some bits add nothing,
    // such as 0x8 and bit 33.
    const struct {
        int64 mask;
        const char* hex;
    } cases[] = {
        {0x1, "03 00 61 62 00  04 03 02 01"},
        // span before minimum, the reverse of the point block
        {0x1 | 0x800 | 0x400, "03 00 61 62 00  04 03 02 01  00 00 C8 42  00 00 80 BF"},
        {0x4 | 0x2 | 0x80, "01  07 00 00 00  09 00 00 00"},
        {0x8 | 0x4000 | 0x8000 | (1LL << 33), ""},
        {1LL << 31, "00 00 00 00 00 00 F8 3F"},
        {1LL << 32, "00 00 00 00 00 00 00 C0"},
        {(1LL << 16) | (1LL << 29) | 0x2000, "02  04 00 73 72 63 00  04 00 78 3E 31 00"},
        {QD_ST_PROP_ALL_V1, STAT_HEX_COMMON STAT_HEX_STATS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(to_hex(hex_bytes(c.hex)), to_hex(block_of(stat_tag(), c.mask)));
    }
}

TEST(StatBlock, TextsAreConvertedAndBoundedByTheirField)
{
    StatsTagProp r = stat_tag();
    // The length is taken after conversion: two source bytes become three in UTF-8, so with the
    // NUL it is 04 00.
    strcpy(r.szTagName, "\xD6\xD0");  // one character in GB18030
    EXPECT_EQ(to_hex(hex_bytes("04 00 E4 B8 AD 00 04 03 02 01")), to_hex(block_of(r, 0x1, QD_OS_CHARSET_ANSI)));

    // A name filling its whole field travels as its first 127 bytes.
    memset(r.szTagName, 'n', sizeof(r.szTagName));
    std::vector<char> b = block_of(r, 0x1);
    // 128 is 127 characters and the NUL, since the field holds no terminator of its own once it is
    // filled; 80 00 is that length.
    ASSERT_EQ(2 + 128 + 4, (int)b.size());
    EXPECT_EQ(to_hex(hex_bytes("80 00")), to_hex(b.data(), 2));
    EXPECT_EQ(std::string(127, 'n'), std::string(b.data() + 2));

    // A text the given set cannot convert is refused with the conversion code.
    strcpy(r.szTagName, "\xFF\xFF");
    std::vector<char> buf(512);
    int32 len = 0;
    EXPECT_NE(0, package_st_tag_prop(QD_OS_CHARSET_ANSI, buf.data(), &len, &r, 0x1));
}

TEST(StatRequest, AddWritesHeadMaskAndBlockAtTheCursor)
{
    StatsTagProp r = stat_tag();
    std::vector<char> buf(8192);
    char* cur = buf.data() + 3;  // the cursor need not be at the start
    // The cursor and the length are both advanced by the call. They start in step, 3 and 3, which
    // is why buf.data() + len must equal cur afterwards.
    int32 len = 3;
    ASSERT_EQ(0, proto_package_add_tag(QD_OS_CHARSET_UNICODE, cur, head(QD_CMD_ST_ADD_TAG), 0x1 | 0x1000, len, &r));
    // Head 6 bytes, mask 8, name 5, id 4 and type 1 make 24, so len ends at 27. The mask is sent
    // as well as applied: 01 10 is 0x1001.
    const std::vector<char> want = hex_bytes(
        "0A 00 00 00 96 00  01 10 00 00 00 00 00 00  03 00 61 62 00  04 03 02 01  04");
    EXPECT_EQ(3 + (int)want.size(), len);
    EXPECT_EQ(buf.data() + len, cur);
    EXPECT_EQ(to_hex(want), to_hex(buf.data() + 3, want.size()));

    cur = buf.data();
    EXPECT_EQ(QD_ST_ERR_NULL_ARG, proto_package_add_tag(QD_OS_CHARSET_UNICODE, cur, head(150), 1, len, nullptr));
    int32 n = 0;
    EXPECT_EQ(QD_ST_ERR_NULL_ARG, package_st_tag_prop(QD_OS_CHARSET_UNICODE, nullptr, &n, &r, 1));
}

TEST(StatRequest, TagIdByNameMovesTheCursorPastTheLengthOnly)
{
    // The filler shows where writing stopped: the byte after the name's NUL must still be 55.
    std::vector<char> buf(64, '\x55');
    char* cur = buf.data();
    ASSERT_EQ(0, proto_package_query_tagid(cur, head(QD_CMD_ST_QUERY_TAG_ID), 3, "ab"));
    // The name is written at the cursor but not stepped over: 6 for the head and 2 for the length
    // give 8. A caller that appends to this request has to add the 3 bytes itself.
    EXPECT_EQ(buf.data() + 8, cur);
    EXPECT_EQ(to_hex(hex_bytes("0A 00 00 00 97 00  03 00  61 62 00  55")), to_hex(buf.data(), 12));
}

TEST(StatRequest, ConditionQueryRewritesWildcardsAndCountsEveryByte)
{
    // Relation 6 marks a pattern, in which * becomes % (25) and ? becomes _ (5F); the value with
    // relation 0 is copied unchanged.
    QueryTagPropItem items[] = {item(1, 0, "ab"), item(2, 6, "a*b?")};
    std::vector<char> buf(8192), wild(QD_ST_TEXT_SCRATCH), utf(QD_ST_TEXT_SCRATCH);
    char* cur = buf.data();
    int32 len = 0;
    uint32 start = 5;
    int32 wanted = 1000;
    ASSERT_EQ(0, proto_package_query_tags_cond(QD_OS_CHARSET_UNICODE, cur, head(QD_CMD_ST_QUERY_TAG_PROP_COND),
                                               &start, &wanted, 0x1, 2, len, items, wild.data(), utf.data(), 0));
    const std::vector<char> want = hex_bytes(
        "0A 00 00 00 9B 00  05 00 00 00  E8 03 00 00  01 00 00 00 00 00 00 00  02 00"
        "01 00 03 00 61 62 00"
        "02 06 05 00 61 25 62 5F 00");
    EXPECT_EQ(40, len);  // 24 + (4 + 3) + (4 + 5)
    EXPECT_EQ(buf.data() + 40, cur);
    EXPECT_EQ(to_hex(want), to_hex(buf.data(), want.size()));

    // The count query escapes the server's own wildcard characters.
    QueryTagPropItem lit = item(3, 6, "5%_\\");
    cur = buf.data();
    // The length is added to, not set, so it has to go back to 0 together with the cursor. This
    // request has no start, number wanted or mask; the item count follows the head directly.
    len = 0;
    ASSERT_EQ(0, proto_package_query_tag_num_cond(QD_OS_CHARSET_UNICODE, cur, head(QD_CMD_ST_QUERY_TAGS_COUNT), 1,
                                                  len, &lit, wild.data(), utf.data(), 0));
    // The four characters of the value become seven, since %, _ and the backslash each gain a
    // backslash in front; with the NUL that is 08 00.
    const std::vector<char> want2 = hex_bytes("0A 00 00 00 C8 00  01 00  03 06 08 00 35 5C 25 5C 5F 5C 5C 00");
    EXPECT_EQ((int)want2.size(), len);
    EXPECT_EQ(to_hex(want2), to_hex(buf.data(), want2.size()));
}

TEST(StatRequest, ConditionValueLimits)
{
    std::vector<char> buf(8192), wild(QD_ST_TEXT_SCRATCH), utf(QD_ST_TEXT_SCRATCH);
    const std::string v31(31, 'w'), v32(32, 'w');
    QueryTagPropItem it{};
    it.nPropItemID = 1;

    // A pattern needs its NUL inside the 32-byte field, so 31 characters pass and 32 are refused.
    // A plain value of 32 is accepted but loses its last character to the NUL, giving the same 32
    // bytes on the wire.
    const struct {
        uint8 relation;
        const std::string& value;
        int32 rc;
        int32 wireLen;  // value bytes with the NUL, when accepted
    } cases[] = {
        {6, v31, 0, 32},
        {6, v32, QD_ST_ERR_COND_VALUE, 0},
        {0, v32, 0, 32},  // a full field is read up to its last byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relation);
        it.nRelation = c.relation;
        memcpy(it.szValue, c.value.data(), c.value.size());
        // A 32-byte value gets no terminator here, which is the case the third row needs.
        if (c.value.size() < sizeof(it.szValue))
            it.szValue[c.value.size()] = '\0';
        char* cur = buf.data();
        int32 len = 0;
        EXPECT_EQ(c.rc, proto_package_query_tag_num_cond(QD_OS_CHARSET_UNICODE, cur, head(200), 1, len, &it,
                                                         wild.data(), utf.data(), 0));
        if (c.rc == 0) {
            // 8 is the head and the item count; 4 is the item's id, relation and two-byte length.
            // The text therefore starts at offset 12.
            EXPECT_EQ(8 + 4 + c.wireLen, len);
            EXPECT_EQ(std::string(31, 'w'), std::string(buf.data() + 12));
        }
    }

    char* cur = buf.data();
    int32 len = 0;
    EXPECT_EQ(QD_ST_ERR_ITEM_COUNT, proto_package_query_tag_num_cond(QD_OS_CHARSET_UNICODE, cur, head(200), -1, len,
                                                                     &it, wild.data(), utf.data(), 0));
    EXPECT_EQ(QD_ST_ERR_NULL_ARG, proto_package_query_tag_num_cond(QD_OS_CHARSET_UNICODE, cur, head(200), 1, len,
                                                                   nullptr, wild.data(), utf.data(), 0));
}

TEST_F(StatReply, ConditionReplyFillsTagsAndNextStart)
{
    // Result and count come first, then the tags one after another, then the id to start the next
    // query from. Nothing in the reply says which fields a tag has, so the mask given to the
    // reader must be the one the query used.
    std::vector<char> reply = hex_bytes(
        "00 00 00 00  02 00 00 00"
        "03 00 61 62 00  04 03 02 01  04"
        "02 00 63 00     09 00 00 00  06"
        "0A 00 00 00");
    StatsTagProp tags[3] = {};
    // count goes in as the capacity of tags, 3, and comes out as the number received, 2. left runs
    // down to 0 as bytes are consumed.
    int32 left = (int32)reply.size(), work = -1, count = 3;
    uint32 start = 0;
    ASSERT_EQ(0, proto_unpackage_cond_query_tagprop(reply.data(), left, work, &count, &start, 0x1 | 0x1000, tags,
                                                    utf.data()));
    EXPECT_EQ(2, count);
    EXPECT_EQ(2, work);
    EXPECT_EQ(10u, start);
    EXPECT_EQ(0, left);
    EXPECT_STREQ("ab", tags[0].szTagName);
    EXPECT_EQ(0x01020304u, tags[0].nTagID);
    EXPECT_EQ(4, tags[0].nTagType);
    EXPECT_STREQ("c", tags[1].szTagName);
    EXPECT_EQ(9u, tags[1].nTagID);
    EXPECT_EQ(6, tags[1].nTagType);
}

TEST_F(StatReply, ConditionReplyFailures)
{
    // With mask 0x1 a tag is a text and a four-byte id. The reply must end exactly after the start
    // id, so a missing or a surplus byte gives the same code, and the count is compared with the
    // capacity before a tag is read.
    const struct {
        const char* hex;
        int32 capacity;
        int32 rc;
    } cases[] = {
        {"15 B4 01 00", 2, 111637},                                      // the server's result is handed back
        {"00 00 00 00  00 00 00 00", 2, 0},                               // no tags, no start id
        {"00 00 00 00", 2, QD_ST_ERR_SHORT_REPLY},                        // count missing
        {"00 00 00 00  03 00 00 00", 2, QD_ST_ERR_TOO_MANY},              // more than asked for
        {"00 00 00 00  FF FF FF FF", 2, QD_ST_ERR_TOO_MANY},              // negative
        {"00 00 00 00  01 00 00 00  02 00 63 00  09 00 00 00", 2, QD_ST_ERR_SHORT_REPLY},  // no start id
        {"00 00 00 00  01 00 00 00  02 00 63 00  09 00 00 00  0A 00 00 00 00", 2,
         QD_ST_ERR_SHORT_REPLY},                                          // a byte too many
        {"00 00 00 00  01 00 00 00  01 01 63", 2, QD_ST_ERR_SHORT_REPLY},  // text of 257 bytes
        {"00 00 00 00  01 00 00 00  00 00  09 00 00 00  0A 00 00 00", 2, QD_ST_ERR_SHORT_REPLY},  // text of 0
        {"00 00 00 00  01 00 00 00  05 00 63 00", 2, QD_ST_ERR_SHORT_REPLY},  // text past the end
        {"00 00 00 00  01 00 00 00  02 00 63 00  09 00", 2, QD_ST_ERR_SHORT_REPLY},  // id cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<char> reply = hex_bytes(c.hex);
        StatsTagProp tags[2] = {};
        int32 left = (int32)reply.size(), work = 0, count = c.capacity;
        // 77 must survive a reply without tags, since that one brings no start id.
        uint32 start = 77;
        EXPECT_EQ(c.rc, proto_unpackage_cond_query_tagprop(reply.data(), left, work, &count, &start, 0x1, tags,
                                                           utf.data()));
        if (c.rc == 0) {
            EXPECT_EQ(0, count);
            EXPECT_EQ(77u, start);
        }
    }
}

TEST_F(StatReply, PropertyReplyReadsEveryFieldInBlockOrder)
{
    // This reply starts directly with the block, without a result or count in front, and unlike
    // the condition reply it tolerates surplus bytes at the end.
    std::vector<char> body = hex_bytes(STAT_HEX_COMMON STAT_HEX_STATS "EE");  // trailing byte not examined
    StatsTagProp got;
    memset(&got, 0, sizeof(got));
    ASSERT_EQ(0, proto_unpackage_query_tagprop(&got, body.data(), (int32)body.size(), utf.data()));
    StatsTagProp want = stat_tag();
    EXPECT_STAT_FIELDS_EQ(want, got);

    // One byte short of the last field.
    memset(&got, 0, sizeof(got));
    // Minus 2 takes away the EE and one byte of the last real field; minus 1 would still be a
    // complete reply.
    EXPECT_EQ(QD_ST_ERR_SHORT_REPLY, proto_unpackage_query_tagprop(&got, body.data(), (int32)body.size() - 2,
                                                                   utf.data()));
    EXPECT_EQ(QD_ST_ERR_NULL_ARG, proto_unpackage_query_tagprop(nullptr, body.data(), 4, utf.data()));
}

TEST_F(StatReply, TextsAreConvertedIntoTheClientCharset)
{
    // Overrides the set chosen by SetUp, and TearDown resets it. The three UTF-8 bytes E4 B8 AD
    // must then arrive as the two bytes D6 D0.
    get_global_var()->set_charset(QD_OS_CHARSET_ANSI);
    std::vector<char> reply = hex_bytes("00 00 00 00  01 00 00 00  04 00 E4 B8 AD 00  09 00 00 00  0A 00 00 00");
    StatsTagProp tag = {};
    int32 left = (int32)reply.size(), work = 0, count = 1;
    uint32 start = 0;
    ASSERT_EQ(0, proto_unpackage_cond_query_tagprop(reply.data(), left, work, &count, &start, 0x1, &tag,
                                                    utf.data()));
    EXPECT_STREQ("\xD6\xD0", tag.szTagName);
}
