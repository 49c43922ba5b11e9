// Reply readers of fixed-size values: bytes consumed, cursor movement and
// the short-reply code that leaves everything as it was.
#include <gtest/gtest.h>

#include <vector>

#include "qdAPICommon.h"
#include "qdDNAPI/hex.h"

namespace {

TEST(ApiCommonDecode, FixedItemsReadLittleEndianAndAdvance)
{
    // The nine bytes split into 4 + 4 + 1. FE FF FF FF read as a signed value is -2, which would
    // show a lost sign.
    std::vector<char> wire = hex_bytes("04 03 02 01 FE FF FF FF 7F");
    char* cur = wire.data();
    int32 left = (int32)wire.size();
    uint32 u = 0;
    int32 i = 0;
    uint8 b = 0;
    ASSERT_EQ(decode_fix_item(u, cur, left), 0);
    ASSERT_EQ(decode_fix_item(i, cur, left), 0);
    ASSERT_EQ(decode_fix_item(b, cur, left), 0);
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(b, 0x7F);
    EXPECT_EQ(cur, wire.data() + 9);
    EXPECT_EQ(left, 0);

    // Nothing left: refused, nothing changed.
    EXPECT_EQ(decode_fix_item(b, cur, left), 119613);
    EXPECT_EQ(b, 0x7F);
    EXPECT_EQ(cur, wire.data() + 9);
    EXPECT_EQ(left, 0);
}

TEST(ApiCommonDecode, ShortReplyLeavesValueCursorAndCountUnchanged)
{
    std::vector<char> wire = hex_bytes("01 02 03 04 05 06 07");
    // The buffer really holds seven bytes, so the refusals rest on the count passed in. The -1
    // matters because a negative count compared as unsigned would look huge and let the read
    // through.
    for (int32 left0 : {-1, 0, 3}) {
        char* cur = wire.data();
        int32 left = left0;
        uint32 u = 42;
        double d = 1.25;
        EXPECT_EQ(decode_fix_item(u, cur, left), left0 < 4 ? 119613 : 0);
        EXPECT_EQ(decode_tag_prop_item_fix(d, cur, left), 119613);
        EXPECT_EQ(u, 42u);
        EXPECT_EQ(d, 1.25);
        EXPECT_EQ(cur, wire.data());
        EXPECT_EQ(left, left0);
    }
}

TEST(ApiCommonDecode, PropertyItemsOfEveryWidth)
{
    // bool, uint8, uint32, int32, float 1.5, double -2.0
    std::vector<char> wire = hex_bytes("02 09 0A 00 00 00 F6 FF FF FF 00 00 C0 3F 00 00 00 00 00 00 00 C0");
    char* cur = wire.data();
    int32 left = (int32)wire.size();
    bool flag = false;
    uint8 b = 0;
    uint32 u = 0;
    int32 i = 0;
    float f = 0;
    double d = 0;
    // The reads must follow the byte layout exactly, since nothing on the wire marks a type. Their
    // widths 1 + 1 + 4 + 4 + 4 + 8 use up the 22 bytes.
    ASSERT_EQ(decode_tag_prop_item_fix(flag, cur, left), 0);
    ASSERT_EQ(decode_tag_prop_item_fix(b, cur, left), 0);
    ASSERT_EQ(decode_tag_prop_item_fix(u, cur, left), 0);
    ASSERT_EQ(decode_tag_prop_item_fix(i, cur, left), 0);
    ASSERT_EQ(decode_tag_prop_item_fix(f, cur, left), 0);
    ASSERT_EQ(decode_tag_prop_item_fix(d, cur, left), 0);
    EXPECT_TRUE(flag);  // any non-zero flag byte reads as true
    EXPECT_EQ(b, 9);
    EXPECT_EQ(u, 10u);
    EXPECT_EQ(i, -10);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(cur, wire.data() + wire.size());
}

}  // namespace
