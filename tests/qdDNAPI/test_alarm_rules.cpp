// Action strings, the action byte, test expressions, the state word and the
// value helpers of the alarm rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AlarmUtility.h"

namespace {

// Four refusal codes are kept apart here. 115565 covers shape: a wrong number of underscores, an
// empty priority or type, a priority longer than one character, or 256 bytes of text. 115566 means
// the priority is not 1 to 4, 115563 an unknown type and 115564 an unknown ack word. An empty ack
// word as in "1_low_" still counts as three parts and so gives 115564, while the empty type in
// "1__ack" gives 115565.
TEST(AlarmAction, StringsTable)
{
    struct Case {
        std::string text;
        int32 code;
        int byte;  // expected action byte when code is 0
    };
    // The expected bytes follow type * 8 + priority * 2 + ack - 10, with lolo, low, hihi, high,
    // change as types 1 to 5, unack as 1 and ack as 2. For "2_high_ack" that is 4 * 8 + 2 * 2 + 2
    // - 10 = 28. The length limit is tested from both sides: six characters plus 249 make 255
    // bytes, which are still parsed, and one more makes 256, which are refused for their length.
    const Case cases[] = {
        {"1_low_ack", 0, 10},
        {"1_lolo_unack", 0, 1},
        {"2_high_ack", 0, 28},
        {"4_change_ack", 0, 40},
        {"3_hihi_unack", 0, 3 * 8 + 6 + 1 - 10},
        {"1_low_", 115564, 0},
        {"1_low_Ack", 115564, 0},
        {"12_low_ack", 115565, 0},
        {"1__ack", 115565, 0},
        {"1_low_ack_x", 115565, 0},
        {"1_lowack", 115565, 0},
        {"_1_low", 115565, 0},
        {"", 115565, 0},
        {"5_low_ack", 115566, 0},
        {"0_low_ack", 115566, 0},
        {"a_low_ack", 115566, 0},
        {"1_LOW_ack", 115563, 0},
        // Priority is judged before the type, the type before the ack word.
        {"9_bad_bad", 115566, 0},
        {"1_bad_bad", 115563, 0},
        // Long words near the length limit are refused, not overrun.
        {"1_" + std::string(240, 'x') + "_ack", 115563, 0},
        {"1_low_" + std::string(249, 'y'), 115564, 0},
        {"1_low_" + std::string(250, 'y'), 115565, 0},  // 256 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(alarm_utility_check_action(c.text.c_str()), c.code);
        // 0xEE lies outside the valid range 1..40, so finding it again after a refused string
        // proves that the output byte was not written.
        uint8 nByte = 0xEE;
        EXPECT_EQ(alarm_utiltiy_get_action_value_from_str(c.text.c_str(), &nByte), c.code);
        EXPECT_EQ(nByte, c.code == 0 ? c.byte : 0xEE);
    }
    // A null string and a null output pointer share one code, 119501, which is separate from the
    // codes for bad text.
    EXPECT_EQ(alarm_utility_check_action(nullptr), 119501);
    EXPECT_EQ(alarm_utiltiy_get_action_value_from_str("1_low_ack", nullptr), 119501);
}

TEST(AlarmAction, EveryByteUnpacksAndPacksBackToItself)
{
    // The order of both tables matters: index plus one is the numeric code that the unpacked
    // properties must show, so lolo has to stay first and unack before ack.
    static const char* const kTypes[] = {"lolo", "low", "hihi", "high", "change"};
    static const char* const kAcks[] = {"unack", "ack"};
    for (int t = 1; t <= 5; ++t)
        for (int p = 1; p <= 4; ++p)
            for (int a = 1; a <= 2; ++a) {
                std::string text = std::to_string(p) + "_" + kTypes[t - 1] + "_" + kAcks[a - 1];
                uint8 nByte = 0;
                // ASSERT rather than EXPECT, because the unpacking below would otherwise work on a
                // byte that was never filled in.
                ASSERT_EQ(alarm_utiltiy_get_action_value_from_str(text.c_str(), &nByte), 0) << text;
                ActionValueProp prop;
                ASSERT_EQ(alarm_utility_get_action_value_prop(nByte, &prop), 0);
                EXPECT_EQ(prop.nAlarmType, t) << text;
                EXPECT_EQ(prop.nPri, p) << text;
                EXPECT_EQ(prop.nAckState, a) << text;
                uint8 nBack = 0;
                ASSERT_EQ(alarm_utility_get_action_value_from_prop(&prop, &nBack), 0);
                EXPECT_EQ(nBack, nByte);
                EXPECT_GE(nByte, 1);
                EXPECT_LE(nByte, 40);
            }
    // The 40 actions map onto 1..40 one to one.
    bool hit[41] = {};
    // This is the opposite direction, starting from the byte. If each of the 40 values returns to
    // itself, no two of them can unpack to the same priority, type and ack state. For instance 21
    // unpacks to type 3, priority 3, ack 1, and 24 + 6 + 1 - 10 is 21 again.
    for (int v = 1; v <= 40; ++v) {
        ActionValueProp prop;
        alarm_utility_get_action_value_prop((uint8)v, &prop);
        uint8 nBack = 0;
        alarm_utility_get_action_value_from_prop(&prop, &nBack);
        EXPECT_EQ(nBack, v);
        EXPECT_FALSE(hit[v]);
        hit[v] = true;
    }
    // Valid codes start at 1, so a fresh structure whose fields add up to 0 cannot be taken for an
    // unpacked action.
    ActionValueProp cleared;
    EXPECT_EQ(cleared.nAlarmType + cleared.nPri + cleared.nAckState, 0);
    EXPECT_EQ(alarm_utility_get_action_value_prop(1, nullptr), 119501);
}

// Only the leading keyword is judged here, and its case counts. "LT" without a bracket and the
// unfinished "NE(" therefore pass, while "gt(1)" does not. Whether the operands make sense is left
// to the full check in the next test.
TEST(AlarmTest, TypesByPrefix)
{
    struct Case {
        const char* text;
        int32 code;
        uint8 kind;
    };
    const Case cases[] = {
        {"GT(1)", 0, 1},     {"LT", 0, 2},          {"EQ(x)", 0, 3},     {"NE(", 0, 4},
        {"IS_IN(1,2)", 0, 5}, {"NOT_IN(1,2)", 0, 6}, {"NOTIN(1,2)", 115567, 0},
        {"gt(1)", 115567, 0}, {"", 115567, 0},
    };
    for (const Case& c : cases) {
        // The refused texts expect kind 0, so the variable has to start at 0, a value that none of
        // the six keywords uses.
        uint8 nKind = 0;
        EXPECT_EQ(alarm_utility_get_test_type(c.text, &nKind), c.code) << c.text;
        EXPECT_EQ(nKind, c.kind) << c.text;
    }
}

// An unknown keyword gives 115567 whatever the source type. Once the keyword is known, each other
// fault, be it a missing bracket, a bad operand or an unsuitable source type, gives 115568.
TEST(AlarmTest, ExpressionsAgainstSourceTypes)
{
    const uint8 I32 = QD_TAG_TYPE_INT32, F32 = QD_TAG_TYPE_FLOAT32, STR = QD_TAG_TYPE_STRING,
                BLOB = QD_TAG_TYPE_BLOB, DIG = QD_TAG_TYPE_DIGITAL;
    struct Case {
        uint8 type;
        std::string text;
        int32 code;
    };
    // Numeric sources do not have their single operand parsed, so "GT(abc)" and "EQ(on)" pass. A
    // string source allows only EQ and NE, with quotes at both ends of the operand, and a blob
    // source allows no test. The IN tests need exactly two bounds with the first not above the
    // second, so (5,5) passes and (5,1) fails. Length is capped at 255 bytes: 3 for "GT(", 251
    // digits and the closing bracket.
    const Case cases[] = {
        {I32, "GT()", 115568},
        {I32, "GT(5)", 0},
        {I32, "LT(5)", 0},
        {I32, "GT(abc)", 0},
        {I32, "GT(5", 115568},
        {STR, "GT(5)", 115568},
        {BLOB, "LT(5)", 115568},
        {DIG, "GT(1)", 0},
        {I32, "GT(" + std::string(251, '1') + ")", 0},   // 255 bytes
        {I32, "GT(" + std::string(252, '1') + ")", 115568},  // 256 bytes
        {STR, "EQ(\"on\")", 0},
        {STR, "NE(\"on\")", 0},
        {STR, "EQ(on)", 115568},
        {STR, "EQ(\"on)", 115568},
        {F32, "EQ(on)", 0},
        {BLOB, "EQ(\"on\")", 115568},
        {BLOB, "NE(1)", 115568},
        {I32, "IS_IN(1,5)", 0},
        {I32, "IS_IN(5,5)", 0},
        {F32, "IS_IN(-1.5,2e1)", 0},
        {I32, "NOT_IN(1,5)", 0},
        {I32, "IS_IN(5,1)", 115568},
        {I32, "IS_IN(,5)", 115568},
        {I32, "IS_IN(1,)", 115568},
        {I32, "IS_IN(1,2,3)", 115568},
        {I32, "IS_IN(15)", 115568},
        {I32, "NOT_IN(9,1)", 115568},
        {STR, "IS_IN(1,5)", 115568},
        {BLOB, "NOT_IN(1,5)", 115568},
        {I32, "NOTIN(1,2)", 115567},
        {STR, "XX(1)", 115567},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alarm_utility_check_test(c.type, c.text.c_str()), c.code)
            << "type " << int(c.type) << " " << c.text.substr(0, 30);
}

// The arguments after the record are the new flags and then the mask. Bits 0 and 1 hold the test
// index, and bits 2 to 6 are single flags. In the first call the mask names bit 0 alone, yet both
// index bits are taken over and 0xFF80 becomes 0xFF83.
TEST(AlarmRecState, SetAndReadTheStateWord)
{
    AlarmRecordKernel rec;
    rec.nQuality = 0xFF80;
    // The test index moves as a whole; the other bits stay.
    ASSERT_EQ(alarm_utility_set_alarm_rec_state(&rec, 0x0003, 0x0001), 0);
    EXPECT_EQ(rec.nQuality, 0xFF83);
    // Only masked flag bits change, set or cleared as the flags say.
    ASSERT_EQ(alarm_utility_set_alarm_rec_state(&rec, 0x0028, 0x002C), 0);
    EXPECT_EQ(rec.nQuality, 0xFFAB);
    ASSERT_EQ(alarm_utility_set_alarm_rec_state(&rec, 0xFFFF, 0x0040), 0);
    EXPECT_EQ(rec.nQuality, 0xFFEB);
    // Bits 7 and up cannot be changed through this call: the mask selects them and the flags ask
    // for zero, yet the word stays 0xFFEB.
    ASSERT_EQ(alarm_utility_set_alarm_rec_state(&rec, 0x0000, 0xFF80), 0);
    EXPECT_EQ(rec.nQuality, 0xFFEB);
    EXPECT_EQ(alarm_utility_set_alarm_rec_state(nullptr, 0, 0), 119501);

    AlarmRecState st;
    // 0x0024 has bits 2 and 5 set, which read as restored and acknowledged automatically. The
    // automatic field is not a plain 0 or 1: it is 2 with bit 5 set and 1 with it clear, as 0x005A
    // shows below.
    alarm_utility_parse_alarm_rec_state(0x0024, st);
    EXPECT_EQ(st.nRestored, 1);
    EXPECT_EQ(st.nAcked, 0);
    EXPECT_EQ(st.nCommented, 0);
    EXPECT_EQ(st.nAutoAck, 2);
    EXPECT_EQ(st.nTestIndex, 0);
    EXPECT_FALSE(st.bRestoreRec);
    alarm_utility_parse_alarm_rec_state(0x005A, st);
    EXPECT_EQ(st.nRestored, 0);
    EXPECT_EQ(st.nAcked, 1);
    EXPECT_EQ(st.nCommented, 1);
    EXPECT_EQ(st.nAutoAck, 1);
    EXPECT_EQ(st.nTestIndex, 2);
    EXPECT_TRUE(st.bRestoreRec);
}

// The action byte in nValue is unpacked into priority and type, and the quality word into the
// state fields. The acknowledgement time is taken from the generate time only when bit 5 marks an
// automatic acknowledgement. The fields set beforehand show which ones the conversion must leave
// to its caller.
TEST(AlarmRecState, KernelRecordsToClientRecords)
{
    AlarmRecordKernel k;
    k.generateTime = {1700000000u, 250};
    k.nQuality = 0x0024;  // restored, acknowledged automatically
    k.nValue = 28;        // "2_high_ack"
    AlarmRecordClient a;
    a.nAlarmTagID = 77;
    a.strTest = "GT(1)";
    a.tvEndTime = {5, 5};
    ASSERT_EQ(alarm_utility_parse_kernel_rec_to_alarm_rec(k, a), 0);
    EXPECT_EQ(a.nRestored, 1);
    EXPECT_EQ(a.nAcked, 0);
    EXPECT_EQ(a.nCommented, 0);
    EXPECT_EQ(a.nAckType, 2);
    EXPECT_EQ(a.tvStartTime.nSec, 1700000000);
    EXPECT_EQ(a.tvStartTime.nMsec, 250);
    EXPECT_EQ(a.tvAckTime.nSec, 1700000000);
    EXPECT_EQ(a.tvAckTime.nMsec, 250);
    EXPECT_EQ(a.nPriority, 2);
    EXPECT_EQ(a.nAlarmType, 4);
    // Nothing else is written.
    EXPECT_EQ(a.nAlarmTagID, 77u);
    EXPECT_EQ(a.strTest, "GT(1)");
    EXPECT_EQ(a.tvEndTime.nSec, 5);

    // Acknowledged by a user: the acknowledgement time stays.
    k.nQuality = 0x0018;
    k.nValue = 1;
    AlarmRecordClient b;
    b.tvAckTime = {9, 9};
    alarm_utility_parse_kernel_rec_to_alarm_rec(k, b);
    EXPECT_EQ(b.nAckType, 1);
    EXPECT_EQ(b.nAcked, 1);
    EXPECT_EQ(b.nCommented, 1);
    EXPECT_EQ(b.tvAckTime.nSec, 9);
    EXPECT_EQ(b.nPriority, 1);
    EXPECT_EQ(b.nAlarmType, 1);

    k.nQuality = 0x0020;
    // The SPC conversion keeps the value as a signed number instead of unpacking it as an action,
    // so the byte 0xFE has to come out as -2.
    k.nValue = 0xFE;
    SPCAlarmRecordClient s;
    s.nRule5N = 3;
    ASSERT_EQ(alarm_utility_parse_kernel_rec_to_alarm_rec_spc(k, s), 0);
    EXPECT_EQ(s.nAckType, 2);
    EXPECT_EQ(s.tvAckTime.nSec, 1700000000);
    EXPECT_EQ(s.nValue, -2);
    EXPECT_EQ(s.nRule5N, 3u);
}

// An item is a two-byte little-endian length followed by that many bytes. The count is lowered by
// 2 before the length is judged, but the cursor moves past it only once the length is accepted.
// After a failure the two no longer agree: "runs out" ends with 4 - 2 - 5 = -3 bytes left and the
// cursor 2 further on, so reading cannot go on from there.
TEST(AlarmHelpers, DecodeItemString)
{
    struct Case {
        const char* name;
        std::string bytes;
        int32 maxLen;
        int32 code;
        std::string text;   // expected content when code is 0
        int32 leftAfter;    // *pnLenBuf afterwards
        ptrdiff_t advanced; // how far the cursor moved
    };
    using namespace std::string_literals;
    // The literals are split because a hex escape takes in every hex digit that follows, so
    // "\x00ab" would be one character. The s suffix keeps the embedded zero bytes, which a plain C
    // string would end at. With a length equal to the maximum, the last byte gives way to the
    // terminator and "abcd" reads as "abc".
    const Case cases[] = {
        {"whole", "\x03\x00" "ab\0" "zz"s, 8, 0, "ab", 2, 5},
        {"exactly the maximum", "\x04\x00" "abcd"s, 4, 0, "abc", 0, 6},
        {"no length", "\x03"s, 8, 111206, "", -1, 0},
        {"length zero", "\x00\x00" "ab"s, 8, 111206, "", 2, 0},
        {"above the maximum", "\x09\x00" "abcdefghi"s, 8, 111206, "", 9, 0},
        {"runs out", "\x05\x00" "ab"s, 8, 111206, "", -3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* p = c.bytes.data();
        int32 left = (int32)c.bytes.size();
        char out[16];
        memset(out, 0, sizeof out);
        EXPECT_EQ(decode_item_string(p, &left, out, c.maxLen), c.code);
        EXPECT_EQ(left, c.leftAfter);
        EXPECT_EQ(p - c.bytes.data(), c.advanced);
        if (c.code == 0) {
            EXPECT_EQ(std::string(out), c.text);
        }
    }
}

TEST(AlarmHelpers, ValuesAsTextAndFixedSizes)
{
    int8 i8 = -5;
    int16 i16 = -300;
    int32 i32 = 2147483647;
    float32 f32 = 1234567.0f;
    float64 f64 = 3.14159265;
    float64 small = 0.0001;
    int8 dig = 3;
    struct Case {
        uint8 type;
        const void* value;
        const char* text;
    };
    const Case cases[] = {
        {0, &i8, "-5"},          {1, &i16, "-300"},   {2, &i32, "2147483647"}, {3, &f32, "1.23457e+06"},
        {4, &f64, "3.14159"},    {4, &small, "0.0001"}, {5, &dig, "3"},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows that the text is replaced, not appended to. Floating-point
        // values keep six significant digits, so 1234567 becomes 1.23457e+06.
        std::string out = "old";
        convert_value_to_string(c.type, static_cast<const char*>(c.value), out);
        EXPECT_EQ(out, c.text) << int(c.type);
    }
    std::string untouched = "old";
    convert_value_to_string(6, "text", untouched);
    EXPECT_EQ(untouched, "old");

    // Indexed by the type code, so the order must match the codes 0 to 5. The digital type at the
    // end takes one byte.
    const int32 sizes[] = {1, 2, 4, 4, 8, 1};
    for (uint8 t = 0; t <= 5; ++t) {
        int32 n = -1;
        EXPECT_TRUE(tag_is_fix(t, &n));
        EXPECT_EQ(n, sizes[t]);
    }
    // Types without a fixed size leave the output alone, so a caller may use the number only after
    // a true result.
    for (uint8 t : {6, 7, 8, 255}) {
        int32 n = -1;
        EXPECT_FALSE(tag_is_fix(t, &n));
        EXPECT_EQ(n, -1);
    }
}

}  // namespace
