// Alarm-group bodies, the children reply, and the alarm-tag property block
// with its mask and field order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto_alarm_group.h"
#include "proto_alarm_tag.h"
#include "qdDNAPI/hex.h"

namespace {

// Sends the expected text through bytes and back, so extra spaces and split literals in a test
// compare equal to what to_hex prints.
std::string norm(const std::string& h) { return to_hex(hex_bytes(h)); }

// Each packer takes the available space in the length argument and returns the packed size through
// the same variable.
TEST(AmGroup, BodiesAndTheirSpace)
{
    // Sets id 7 and parent 1; aggregate initialisation zeroes the remaining members.
    AlarmGroupUTF8 group{7, 1};
    // The page size 100 travels as two bytes (64 00), between the 4-byte group id and the 4-byte
    // start id.
    AmQueryChildrenC2S page{7, 100, 0};
    using Pack = std::function<int32(char*, int32*)>;
    struct Case {
        const char* name;
        Pack pack;
        const char* body;
        // The add packer reports missing space as 116201, while the other five cases give 110003,
        // so the code is kept per row.
        int32 shortCode;  // with one byte less space
    };
    const Case cases[] = {
        {"add", [&](char* p, int32* n) { return proto_pack_am_group_prop_add(&group, p, n); },
         "07 00 00 00 01 00 00 00", 116201},
        {"delete", [&](char* p, int32* n) { return proto_pack_am_delete_group_c2s(7, p, n); }, "07 00 00 00",
         110003},
        {"modify parent",
         [&](char* p, int32* n) { return proto_pack_am_modify_group_c2s(AM_GROUP_PARENT_ID, &group, p, n); },
         "07 00 00 00 00 01 00 00 00", 110003},
        {"modify name: no value",
         [&](char* p, int32* n) { return proto_pack_am_modify_group_c2s(AM_GROUP_NAME, &group, p, n); },
         "07 00 00 00 01", 110003},
        {"modify description: no value",
         [&](char* p, int32* n) { return proto_pack_am_modify_group_c2s(AM_GROUP_DESC, &group, p, n); },
         "07 00 00 00 02", 110003},
        {"children page", [&](char* p, int32* n) { return proto_pack_am_query_group_children_c2s(&page, p, n); },
         "07 00 00 00 64 00 00 00 00 00", 110003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> want = hex_bytes(c.body);
        char buf[32];
        // Offering exactly the expected size proves that the space check does not ask for a byte
        // too many.
        int32 len = (int32)want.size();
        ASSERT_EQ(0, c.pack(buf, &len));
        EXPECT_EQ(to_hex(want), to_hex(buf, (size_t)len));
        len = (int32)want.size() - 1;
        EXPECT_EQ(c.shortCode, c.pack(buf, &len));
    }
    int32 len = 8;
    // Eight bytes would hold the add body, so 110003 comes from the null pointers and differs from
    // this packer's 116201 for missing space.
    EXPECT_EQ(110003, proto_pack_am_group_prop_add(nullptr, nullptr, &len));
}

// The reply is a 4-byte result, a 2-byte count, that many 4-byte ids and a 4-byte start id. A
// count of 0 ends it after six bytes.
TEST(AmGroup, ChildrenReplyTable)
{
    struct Case {
        const char* name;
        const char* reply;
        int32 rc;
        int32 num;
        // Expected contents after the call; {1, 1} is the initial fill, so it means that the ids
        // were not written.
        uint32 ids[2];
        uint32 start;
    };
    const Case cases[] = {
        {"count 0 ends the reply", "00 00 00 00 00 00", 0, 0, {1, 1}, 99},
        {"count 0: a start id is not read", "00 00 00 00 00 00 05 00 00 00", 0, 0, {1, 1}, 99},
        {"a full page", "00 00 00 00 02 00 0A 00 00 00 0B 00 00 00 0C 00 00 00", 0, 2, {10, 11}, 12},
        {"count above capacity", "00 00 00 00 03 00 0A 00 00 00 0B 00 00 00 0C 00 00 00 0D 00 00 00", 116202, 2,
         {1, 1}, 99},
        {"start id missing", "00 00 00 00 02 00 0A 00 00 00 0B 00 00 00", 116201, 2, {1, 1}, 99},
        {"result only, whatever it says", "B2 AD 01 00", 116201, 2, {1, 1}, 99},
        {"shorter than a result", "00 00 00", 116201, 2, {1, 1}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32 ids[2] = {1, 1};
        // nNum goes in as the capacity, 2 here, and comes out as the count. On a refused reply it
        // keeps the capacity, and the ids and start id keep their fill, even when the ids
        // themselves arrived whole.
        AmQueryChildrenS2C out{-1, 2, ids, 99};
        std::vector<char> reply = hex_bytes(c.reply);
        EXPECT_EQ(c.rc, proto_unpack_am_query_group_children_s2c(reply.data(), (int32)reply.size(), &out));
        EXPECT_EQ(c.num, out.nNum);
        EXPECT_EQ(c.ids[0], ids[0]);
        EXPECT_EQ(c.ids[1], ids[1]);
        EXPECT_EQ(c.start, out.nStartID);
    }
    // The bytes B2 AD 01 00 are 0x0001ADB2, which is 110002. With a count present the reader
    // itself returns 0 and hands the server's result over in nRetCode; the same result without a
    // count is refused in the table above.
    std::vector<char> reply = hex_bytes("B2 AD 01 00 00 00");
    uint32 ids[1];
    AmQueryChildrenS2C out{0, 1, ids, 0};
    EXPECT_EQ(0, proto_unpack_am_query_group_children_s2c(reply.data(), 6, &out));
    EXPECT_EQ(110002, out.nRetCode);
}

// Fills one tag with a different value in nearly each field, so that a swapped or shifted field
// changes the packed bytes.
class AmTagBlock : public ::testing::Test {
protected:
    AlarmTagPropUTF8 tag;
    void SetUp() override
    {
        // Clears the text arrays as well, so the bytes behind each short string are zero.
        memset(&tag, 0, sizeof tag);
        strcpy(tag.szTagName, "t");
        tag.nRecAccess = 0x15;
        tag.nRecNormalGroupID = 2;
        tag.nRecOwnerGroupID = 3;
        tag.nTagID = 4;
        tag.nTagType = 2;
        tag.nTagClass = 1;
        strcpy(tag.szTest1, "a");
        strcpy(tag.szTest2, "b");
        strcpy(tag.szTest3, "c");
        strcpy(tag.szTest4, "d");
        strcpy(tag.szAction1, "w");
        strcpy(tag.szAction2, "x");
        strcpy(tag.szAction3, "y");
        strcpy(tag.szAction4, "z");
        tag.nSourceTagID = 5;
        tag.nAlarmGroupID = 6;
        tag.nAutoAck = 1;
        tag.nTimeDeadBand = 7;
        tag.fValueDeadBand = 0.5f;
    }
    // Returns the block as hex, or an empty string when packing fails, so a failure cannot match
    // an expected block. The space must not exceed the 512 bytes of the local buffer.
    std::string pack(int64 mask, int32 space = 512, int32* rc = nullptr)
    {
        char buf[512];
        int32 len = space;
        int32 r = proto_pack_am_tag(&tag, mask, buf, &len);
        if (rc != nullptr)
            *rc = r;
        return r == 0 ? to_hex(buf, (size_t)len) : std::string();
    }
};

// Nineteen bits select twenty fields, because bit 0 stands for both the name and the tag id. Bits
// 16 to 28 cover the tests, the actions and the numbers after them.
const int64 kAllFields = 0x1FFF3107;

// The block opens with the 8-byte mask, low byte first. Each text has a 2-byte length that counts
// its NUL, so "t" becomes 02 00 74 00, and 0.5f ends the block as 00 00 00 3F. Together that makes
// 76 bytes.
TEST_F(AmTagBlock, EveryFieldInBlockOrder)
{
    // Name, access, normal group before owner group, tag id after both, type,
    // class, the four tests, the four actions, then the numbers.
    EXPECT_EQ(norm("07 31 FF 1F 00 00 00 00"
                   " 02 00 74 00  15  02 00 00 00  03 00 00 00  04 00 00 00  02  01"
                   " 02 00 61 00  02 00 62 00  02 00 63 00  02 00 64 00"
                   " 02 00 77 00  02 00 78 00  02 00 79 00  02 00 7A 00"
                   " 05 00 00 00  06 00 00 00  01  07 00 00 00  00 00 00 3F"),
              pack(kAllFields));
}

// Unselected fields leave no gap: with bit 0 alone the tag id follows the name directly, although
// the access and group fields stand between them in the full block.
TEST_F(AmTagBlock, MaskSelectsFields)
{
    struct Case {
        const char* name;
        int64 mask;
        const char* block;
    };
    const Case cases[] = {
        {"bit 0: name and id", 0x1, "01 00 00 00 00 00 00 00 02 00 74 00 04 00 00 00"},
        {"a bit in no row: the mask alone", 0x10, "10 00 00 00 00 00 00 00"},
        {"owner group alone", 0x2, "02 00 00 00 00 00 00 00 03 00 00 00"},
        {"last test before first action", 0x180000, "00 00 18 00 00 00 00 00 02 00 64 00 02 00 77 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(norm(c.block), pack(c.mask));
    }
    // An empty text still takes three bytes: length 1, then the NUL.
    tag.szTest1[0] = '\0';
    EXPECT_EQ(norm("00 00 01 00 00 00 00 00 01 00 00"), pack(0x10000));
}

TEST_F(AmTagBlock, RefusesShortSpaceAndUnterminatedText)
{
    // The size is taken from a successful pack, 76 bytes, so the limit below follows the fixture's
    // texts.
    const size_t full = hex_bytes(pack(kAllFields)).size();
    int32 rc = 0;
    pack(kAllFields, (int32)full - 1, &rc);
    EXPECT_EQ(110003, rc);
    // Seven bytes cannot hold even the 8-byte mask.
    pack(kAllFields, 7, &rc);
    EXPECT_EQ(110003, rc);

    // Filling the whole array leaves no NUL in it. The space is ample, so 116202 reports the text
    // and not the buffer.
    memset(tag.szAction2, 'x', sizeof tag.szAction2);
    pack(kAllFields, 512, &rc);
    EXPECT_EQ(116202, rc);
}

// The body is the 4-byte tag id followed by the same masked block, here 4 + 16 = 20 bytes.
TEST_F(AmTagBlock, ModifyBody)
{
    char buf[64];
    // One byte less than the id and mask need (4 + 8 = 12). This first check answers 116201, while
    // a block that does not fit further on gives 110003.
    int32 len = 11;
    EXPECT_EQ(116201, proto_pack_am_modify_tag_prop_c2s(9, 0x1, &tag, buf, &len));
    len = 64;
    ASSERT_EQ(0, proto_pack_am_modify_tag_prop_c2s(9, 0x1, &tag, buf, &len));
    EXPECT_EQ(norm("09 00 00 00 01 00 00 00 00 00 00 00 02 00 74 00 04 00 00 00"), to_hex(buf, (size_t)len));
    len = 19;  // one byte short of the block
    EXPECT_EQ(110003, proto_pack_am_modify_tag_prop_c2s(9, 0x1, &tag, buf, &len));
}

}  // namespace
