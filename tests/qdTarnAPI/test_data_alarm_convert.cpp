// Alarm and SPC alarm records, queries and field masks between a data
// node's forms and the qd3 forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AmRecord.h"

using namespace qd3::api;

namespace {

template <class T>
T Zeroed()
{
    T t;
    // The cast to void* keeps compilers from warning about memset on a type with constructors. T
    // has to be a plain record for which all-zero bytes are a valid value.
    std::memset(static_cast<void*>(&t), 0, sizeof(t));
    return t;
}

TEST(AlarmConvert, AlarmRecordFlagsEnumsAndTexts)
{
    // The first five members go into the node's record and the last five are expected in the same
    // order after the copy.
    struct Case {
        uint8 acked, restored, ackType, priority, alarmType;
        int wantAcked, wantRestored, wantAckType, wantPriority, wantAlarmType;
    };
    // Flags and the acknowledge type come out as 0 or 1, so type 3 becomes 1. Priority is kept
    // from 1 to 4 and alarm type from 1 to 5; anything else in these rows falls back to 1.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 1, 1},  // out of range -> 1
        {5, 1, 3, 9, 7, 1, 1, 1, 1, 1},  // non-zero flags -> 1; 9 and 7 -> 1
        {1, 0, 1, 2, 2, 1, 0, 1, 2, 2},
        {0, 7, 0, 4, 5, 0, 1, 0, 4, 5},  // upper ends kept
        {0, 0, 0, 1, 1, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        QDAlarmRecord src = Zeroed<QDAlarmRecord>();
        src.nAlarmTagID = 77;
        src.tvStartTime = {1000, 1};
        src.tvEndTime = {1001, 2};
        src.tvAckTime = {1002, 3};
        src.tvCommentTime = {1003, 999};
        src.nAcked = c.acked;
        src.nRestored = c.restored;
        src.nCommented = 1;
        src.nAckType = c.ackType;
        src.nPriority = c.priority;
        src.nAlarmType = c.alarmType;
        QD3AlarmRecord dst;
        // Filled with a non-zero pattern so that a field the copy leaves out shows up as garbage
        // instead of passing for a zero or an empty text.
        std::memset(&dst, 0x5A, sizeof(dst));
        CopyAmRec2To3(QD_OS_CHARSET_SYS, src, dst);
        EXPECT_EQ(dst.nAlarmTagID, 77u);
        EXPECT_EQ(dst.tvStartTime.nSec, 1000);
        EXPECT_EQ(dst.tvEndTime.nMsec, 2);
        EXPECT_EQ(dst.tvAckTime.nSec, 1002);
        EXPECT_EQ(dst.tvCommentTime.nMsec, 999);
        EXPECT_EQ(dst.nAcked, c.wantAcked);
        EXPECT_EQ(dst.nRestored, c.wantRestored);
        EXPECT_EQ(dst.nAckType, c.wantAckType);
        EXPECT_EQ(dst.nPriority, c.wantPriority);
        EXPECT_EQ(dst.nAlarmType, c.wantAlarmType);
        // Zeroed before the copy: every text empty.
        EXPECT_STREQ(dst.szComment, "");
        EXPECT_STREQ(dst.szCommentor, "");
    }
}

TEST(AlarmConvert, TextsStopShortOfTheFieldEvenWithoutANul)
{
    QDAlarmRecord src = Zeroed<QDAlarmRecord>();
    // Every text field of the data node filled to the last byte, no NUL.
    std::memset(src.szSrcValue, 's', sizeof(src.szSrcValue));
    // Plain ASCII letters, which keep their length in the target character set, so the lengths
    // below measure the cut alone.
    std::memset(src.szTest, 't', sizeof(src.szTest));
    std::memset(src.szComment, 'c', sizeof(src.szComment));
    std::memset(src.szAcker, 'a', sizeof(src.szAcker));
    std::memset(src.szCommentor, 'o', sizeof(src.szCommentor));
    QD3AlarmRecord dst;
    CopyAmRec2To3(QD_OS_CHARSET_UNICODE, src, dst);
    // Building a std::string from the array stops at the first NUL, so an equal length proves both
    // the cut and the terminator.
    EXPECT_EQ(std::string(dst.szSrcValue), std::string(1000, 's'));
    EXPECT_EQ(std::string(dst.szTest), std::string(128, 't'));
    EXPECT_EQ(std::string(dst.szComment), std::string(256, 'c'));
    EXPECT_EQ(std::string(dst.szAcker), std::string(32, 'a'));
    EXPECT_EQ(std::string(dst.szCommentor), std::string(32, 'o'));

    QDSPCAlarmRecord spc = Zeroed<QDSPCAlarmRecord>();
    std::memset(spc.szSrcValue, 's', sizeof(spc.szSrcValue));
    std::memset(spc.szComment, 'c', sizeof(spc.szComment));
    QD3SpcRecord sdst;
    CopyAmRec2To3(QD_OS_CHARSET_UNICODE, spc, sdst);
    EXPECT_EQ(std::string(sdst.szSrcValue), std::string(1000, 's'));
    EXPECT_EQ(std::string(sdst.szComment), std::string(256, 'c'));
}

TEST(AlarmConvert, CommentAckerAndCommentorReachTheTargetCharacterSet)
{
    // The system set of the tests is UTF-8 (or none); ANSI is GB18030.
    QDAlarmRecord src = Zeroed<QDAlarmRecord>();
    // Six bytes in UTF-8, three for each character, become four in GB18030. Comparing bytes shows
    // that the text was converted and not merely copied.
    std::strcpy(src.szComment, "\xe6\xb8\xa9\xe5\xba\xa6");  // two characters in UTF-8
    std::strcpy(src.szAcker, "\xe6\xb8\xa9");
    std::strcpy(src.szSrcValue, "\xe6\xb8\xa9");             // copied as it is
    QD3AlarmRecord dst;
    CopyAmRec2To3(QD_OS_CHARSET_ANSI, src, dst);
    EXPECT_STREQ(dst.szComment, "\xce\xc2\xb6\xc8");
    EXPECT_STREQ(dst.szAcker, "\xce\xc2");
    EXPECT_STREQ(dst.szSrcValue, "\xe6\xb8\xa9");
}

TEST(AlarmConvert, SpcRecordAckTypeValueAndRules)
{
    struct Case {
        uint8 ackType;
        int want;
    };
    // SPC records map the type differently from alarm records: 0 becomes 1 and the other values
    // tried become 2, where an alarm record gives 0 and 1.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{3, 2}, Case{255, 2}}) {
        QDSPCAlarmRecord src = Zeroed<QDSPCAlarmRecord>();
        src.nSPCTagID = 9;
        src.tvStartTime = {50, 7};
        src.nAcked = 4;
        src.nRestored = 0;
        src.nCommented = 1;
        src.nAckType = c.ackType;
        src.nValue = -5;
        // The same order as the array got below; the two lists must be kept in step.
        uint32* rules[10] = {&src.nRule1M, &src.nRule2M, &src.nRule3M, &src.nRule4M, &src.nRule5M,
                             &src.nRule5N, &src.nRule6M, &src.nRule6N, &src.nRule7M, &src.nRule8M};
        // Each rule gets its own value, so two swapped fields would be noticed. The values are
        // above the signed 32-bit range, so all 32 bits have to survive.
        for (uint32 i = 0; i < 10; ++i)
            *rules[i] = 0xF0000000u + i;
        std::strcpy(src.szCommentor, "bob");
        QD3SpcRecord dst;
        CopyAmRec2To3(QD_OS_CHARSET_SYS, src, dst);
        EXPECT_EQ(dst.nSPCTagID, 9u);
        EXPECT_EQ(dst.tvStartTime.nMsec, 7);
        // The flag was 4 in the source; any non-zero value is expected as 1.
        EXPECT_EQ(dst.nAcked, 1);
        EXPECT_EQ(dst.nRestored, 0);
        EXPECT_EQ(dst.nAckType, c.want) << int(c.ackType);
        EXPECT_EQ(dst.nValue, -5);
        const uint32 got[10] = {dst.nRule1M, dst.nRule2M, dst.nRule3M, dst.nRule4M, dst.nRule5M,
                                dst.nRule5N, dst.nRule6M, dst.nRule6N, dst.nRule7M, dst.nRule8M};
        for (uint32 i = 0; i < 10; ++i)
            EXPECT_EQ(got[i], 0xF0000000u + i);
        EXPECT_STREQ(dst.szCommentor, "bob");
    }
}

TEST(AlarmConvert, QueriesKeepOnlyTheBitsOfTheirValues)
{
    QD3AlarmQuery q;
    q.tvStart = {10, 1};
    q.tvEnd = {20, 2};
    // These masks carry bits outside the valid set. Type 0x3F loses bit 0 and becomes 0x3E, bits 1
    // to 5, matching the alarm types 1 to 5 a record keeps. Priority 0x1F becomes 0x1E, bits 1 to
    // 4.
    q.nAckMask = 0xFF;
    q.nTypeMask = 0x3F;
    q.nPriorMask = 0x1F;
    // Bit 2 stands for no restore value, so nothing of this mask is left.
    q.nRestoreMask = 0x04;
    QDAlarmQuery d;
    // The pattern proves that the comment mask, which has no source in this test, is written as 0
    // and not left over.
    std::memset(&d, 0x77, sizeof(d));
    ConvertAmQuery3To2(q, d);
    EXPECT_EQ(d.tvStart.nSec, 10);
    EXPECT_EQ(d.tvStart.nMsec, 1);
    EXPECT_EQ(d.tvEnd.nSec, 20);
    EXPECT_EQ(d.tvEnd.nMsec, 2);
    EXPECT_EQ(d.nAckMask, 0x03);
    EXPECT_EQ(d.nTypeMask, 0x3E);
    EXPECT_EQ(d.nPriorMask, 0x1E);
    EXPECT_EQ(d.nRestoreMask, 0x00);
    EXPECT_EQ(d.nCommentMask, 0);

    QD3SPCQuery s;
    s.tvStart = {30, 3};
    s.tvEnd = {40, 4};
    s.nAckMask = 0xFF;
    // The shift binds tighter than the bitwise or, so bits 40, 2 and 1 are set. Bit 1 alone
    // survives, giving 0x02.
    s.nRestoreMask = int64(1) << 40 | 0x06;
    QDSPCAlarmQuery sd;
    std::memset(&sd, 0x77, sizeof(sd));
    ConvertSpcQuery3To2(s, sd);
    EXPECT_EQ(sd.tvEnd.nMsec, 4);
    EXPECT_EQ(sd.nAckMask, 0x03);
    EXPECT_EQ(sd.nRestoreMask, 0x02);
    EXPECT_EQ(sd.nCommentMask, 0);
}

TEST(AlarmConvert, FieldMasksKeepFieldsZeroToFourteen)
{
    // 0x7FFF has bits 0 to 14 and passes whole. 0x18001 has bits 16, 15 and 0 and comes out as 1.
    for (const int64 in : {int64(-1), int64(0x7FFF), int64(0x18001), int64(0)}) {
        // Starting from 5 shows that the output is overwritten even when the input mask is 0.
        int64 am = 5, spc = 5;
        ConvertAmRecMask3To2(in, am);
        ConvertSpcRecMask3To2(in, spc);
        EXPECT_EQ(am, in & 0x7FFF);
        EXPECT_EQ(spc, in & 0x7FFF);
    }
}

TEST(AlarmConvert, NodeBitsGoOnTheDeliveredLocalId)
{
    // The node number sits above the low 25 bits, which hold the local id.
    EXPECT_EQ(QdIdFromNode(3, 5), (3u << 25) | 5u);
    EXPECT_EQ(QdIdFromNode(3, (7u << 25) | 5u), (3u << 25) | 5u);  // a node part delivered is replaced
    // The largest node number, 7 bits, and the largest local id, 25 bits, together fill the 32
    // bits without overlapping.
    EXPECT_EQ(QdIdFromNode(127, 0x1FFFFFF), 0xFFFFFFFFu);
    // 0 must stay 0. With the node bits added it would be 3 << 25 = 100663296 and look like a real
    // id.
    EXPECT_EQ(QdIdFromNode(3, 0), 0u);  // the id was not asked for
}

}  // namespace
