// Conversion of decoded alarm and SPC alarm records into the caller's
// records: texts cut to their fields, only the comment converted, nothing
// but zeros left behind on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AlarmRecCommon.h"
#include "GlobalManager.h"

using namespace qd_api_am_rec_common;

namespace {

class AlarmRecordConvert : public ::testing::Test {
protected:
    void SetUp() override { get_global_var()->set_charset(QD_OS_CHARSET_UNICODE); }
    void TearDown() override { get_global_var()->set_charset(QD_OS_CHARSET_SYS); }
};

template <class T>
bool allZero(const T& rec)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&rec);
    for (size_t i = 0; i < sizeof(T); ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Input texts fill their whole UTF-8 fields with no NUL: each is cut to its
// caller field less one byte and terminated.
TEST_F(AlarmRecordConvert, TextsAreCutToTheirFields)
{
    QDAlarmRecordUTF8 in;
    memset(&in, 'x', sizeof(in));
    in.nAlarmTagID = 9;
    in.tvStartTime = {100, 1};
    in.tvCommentTime = {400, 4};
    in.nAcked = 1;
    in.nAlarmType = 5;
    strcpy(in.szComment, "fine");
    QDAlarmRecord out;
    memset(&out, 0x5A, sizeof(out));
    ASSERT_EQ(c_qd_alarm_record_2_sys(in, out), 0);
    EXPECT_EQ(out.nAlarmTagID, 9u);
    EXPECT_EQ(out.tvStartTime.nSec, 100);
    EXPECT_EQ(out.tvCommentTime.nMsec, 4);
    EXPECT_EQ(out.nAcked, 1);
    EXPECT_EQ(out.nAlarmType, 5);
    EXPECT_EQ(std::string(out.szSrcValue), std::string(999, 'x'));
    EXPECT_EQ(std::string(out.szTest), std::string(127, 'x'));
    EXPECT_STREQ(out.szComment, "fine");
    EXPECT_EQ(std::string(out.szAcker), std::string(31, 'x'));
    EXPECT_EQ(std::string(out.szCommentor), std::string(31, 'x'));

    QDSPCAlarmRecordUTF8 spcIn;
    memset(&spcIn, 'y', sizeof(spcIn));
    spcIn.nSPCTagID = 10;
    spcIn.nValue = -1;
    spcIn.nRule1M = 1;
    spcIn.nRule8M = 8;
    strcpy(spcIn.szComment, "ok");
    QDSPCAlarmRecord spcOut;
    memset(&spcOut, 0x5A, sizeof(spcOut));
    ASSERT_EQ(c_qd_spc_alarm_record_2_sys(spcIn, spcOut), 0);
    EXPECT_EQ(spcOut.nSPCTagID, 10u);
    EXPECT_EQ(spcOut.nValue, -1);
    EXPECT_EQ(spcOut.nRule1M, 1u);
    EXPECT_EQ(spcOut.nRule8M, 8u);
    EXPECT_EQ(std::string(spcOut.szSrcValue), std::string(999, 'y'));
    EXPECT_STREQ(spcOut.szComment, "ok");
    EXPECT_EQ(std::string(spcOut.szAcker), std::string(31, 'y'));
    EXPECT_EQ(std::string(spcOut.szCommentor), std::string(31, 'y'));
}

// In the two-byte set only the comment changes; the other texts reach the
// caller in UTF-8.
TEST_F(AlarmRecordConvert, OnlyTheCommentIsConverted)
{
    get_global_var()->set_charset(QD_OS_CHARSET_ANSI);
    const char* kUtf8 = "\xE4\xB8\xAD";  // one ideograph
    QDAlarmRecordUTF8 in;
    memset(&in, 0, sizeof(in));
    strcpy(in.szSrcValue, kUtf8);
    strcpy(in.szTest, kUtf8);
    strcpy(in.szComment, kUtf8);
    strcpy(in.szAcker, kUtf8);
    strcpy(in.szCommentor, kUtf8);
    QDAlarmRecord out;
    ASSERT_EQ(c_qd_alarm_record_2_sys(in, out), 0);
    EXPECT_STREQ(out.szComment, "\xD6\xD0");
    for (const char* text : {out.szSrcValue, out.szTest, out.szAcker, out.szCommentor})
        EXPECT_STREQ(text, kUtf8);

    QDSPCAlarmRecordUTF8 spcIn;
    memset(&spcIn, 0, sizeof(spcIn));
    strcpy(spcIn.szSrcValue, kUtf8);
    strcpy(spcIn.szComment, kUtf8);
    strcpy(spcIn.szAcker, kUtf8);
    QDSPCAlarmRecord spcOut;
    ASSERT_EQ(c_qd_spc_alarm_record_2_sys(spcIn, spcOut), 0);
    EXPECT_STREQ(spcOut.szComment, "\xD6\xD0");
    EXPECT_STREQ(spcOut.szSrcValue, kUtf8);
    EXPECT_STREQ(spcOut.szAcker, kUtf8);
}

// A comment that cannot be delivered in the caller's 256 bytes: one too long,
// and one without a NUL in its whole field.
TEST_F(AlarmRecordConvert, CommentFailureLeavesZeros)
{
    const std::string tooLong(256, 'c');
    for (bool noNul : {false, true}) {
        SCOPED_TRACE(noNul ? "no NUL" : "256 bytes");
        QDAlarmRecordUTF8 in;
        memset(&in, 0, sizeof(in));
        in.nAlarmTagID = 9;
        if (noNul)
            memset(in.szComment, 'c', sizeof(in.szComment));
        else
            strcpy(in.szComment, tooLong.c_str());
        QDAlarmRecord out;
        memset(&out, 0x5A, sizeof(out));
        EXPECT_NE(c_qd_alarm_record_2_sys(in, out), 0);
        EXPECT_TRUE(allZero(out));

        QDSPCAlarmRecordUTF8 spcIn;
        memset(&spcIn, 0, sizeof(spcIn));
        memcpy(spcIn.szComment, in.szComment, sizeof(spcIn.szComment));
        QDSPCAlarmRecord spcOut;
        memset(&spcOut, 0x5A, sizeof(spcOut));
        EXPECT_NE(c_qd_spc_alarm_record_2_sys(spcIn, spcOut), 0);
        EXPECT_TRUE(allZero(spcOut));
    }

    // 255 bytes and the NUL still fit.
    QDAlarmRecordUTF8 in;
    memset(&in, 0, sizeof(in));
    strcpy(in.szComment, std::string(255, 'c').c_str());
    QDAlarmRecord out;
    ASSERT_EQ(c_qd_alarm_record_2_sys(in, out), 0);
    EXPECT_EQ(std::string(out.szComment), std::string(255, 'c'));
}

}  // namespace
