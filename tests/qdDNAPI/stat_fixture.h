// A statistics tag with a distinct value in every field, and its block as the
// wire layout gives it, for the statistics codec tests of both forms.
#ifndef QD_TESTS_QDDNAPI_STAT_FIXTURE_H
#define QD_TESTS_QDDNAPI_STAT_FIXTURE_H

#include <cstring>

#include "velora.h"

// Common fields then the statistics fields, as written for every mask bit.
#define STAT_HEX_COMMON                                                        \
    "03 00 61 62 00" /* name "ab" */                                           \
    "01"             /* archiving */                                           \
    "00 00 00 3F"    /* compression deviation 0.5 */                           \
    "44 33 22 11"    /* compression max time */                                \
    "01"             /* compression type */                                    \
    "15"             /* record access */                                       \
    "07 00 00 00"    /* normal group */                                        \
    "09 00 00 00"    /* owner group */                                         \
    "04 03 02 01"    /* tag id */                                              \
    "04"             /* tag type */                                            \
    "01"             /* scan */                                                \
    "00 00 C8 42"    /* span 100 */                                            \
    "00 00 80 BF"    /* minimum -1 */                                          \
    "02"             /* tag class */

#define STAT_HEX_STATS                                                         \
    "04 00 73 72 63 00"       /* source "src" */                               \
    "05"                      /* statistics type */                            \
    "00 00 00 5F"             /* sample start date */                          \
    "03"                      /* sample mode */                                \
    "3C 00 00 00"             /* sample interval 60 */                         \
    "FF FF FF FF"             /* begin offset -1 */                            \
    "02 00 00 00"             /* end offset */                                 \
    "01"                      /* month begin day */                            \
    "1C"                      /* month end day 28 */                           \
    "01"                      /* begin time stamp */                           \
    "08 00 00 00"             /* time stamp offset */                          \
    "0A 00 00 00"             /* scan period */                                \
    "00 00 80 3E"             /* good share 0.25 */                            \
    "04 00 78 3E 31 00"       /* filter "x>1" */                               \
    "01"                      /* drop-bad mode */                              \
    "00 00 00 00 00 00 F8 3F" /* count parameter 1: 1.5 */                     \
    "00 00 00 00 00 00 00 C0" /* count parameter 2: -2 */

// Fills the fields both record forms share (texts as plain ASCII).
template <class Rec>
void fill_stat_fields(Rec& r)
{
    memset(&r, 0, sizeof(r));
    strcpy(r.szTagName, "ab");
    r.bArchiving = true;
    r.fCompDev = 0.5f;
    r.nCompMaxTime = 0x11223344;
    r.nCompType = 1;
    r.nRecAccess = 0x15;
    r.nRecNormalGroupID = 7;
    r.nRecOwnerGroupID = 9;
    r.nTagID = 0x01020304;
    r.nTagType = 4;
    r.bScan = true;
    r.fSpan = 100.0f;
    r.fMinValue = -1.0f;
    r.nTagClass = 2;
    r.bDelete = true;  // never part of the block
    strcpy(r.szSourceTagName, "src");
    r.nStatsType = 5;
    r.nSampleStartDate = 0x5F000000;
    r.nSampleMode = 3;
    r.nSampleInerval = 60;
    r.nSampleBeginOffset = -1;
    r.nSampleEndOffset = 2;
    r.nSampleMonthBeginDay = 1;
    r.nSampleMonthEndDay = 28;
    r.bBeginTimeStamp = true;
    r.nTimeStampOffset = 8;
    r.nScanPeriod = 10;
    r.fPctGood = 0.25f;
    strcpy(r.szFilterExpr, "x>1");
    r.nDropBadMode = 1;
    r.dCountParam1 = 1.5;
    r.dCountParam2 = -2.0;
}

// Compares the block fields of two records (not the deleted flag).
#define EXPECT_STAT_FIELDS_EQ(a, b)                                            \
    do {                                                                       \
        EXPECT_STREQ((a).szTagName, (b).szTagName);                            \
        EXPECT_EQ((a).bArchiving, (b).bArchiving);                             \
        EXPECT_EQ((a).fCompDev, (b).fCompDev);                                 \
        EXPECT_EQ((a).nCompMaxTime, (b).nCompMaxTime);                         \
        EXPECT_EQ((a).nCompType, (b).nCompType);                               \
        EXPECT_EQ((a).nRecAccess, (b).nRecAccess);                             \
        EXPECT_EQ((a).nRecNormalGroupID, (b).nRecNormalGroupID);               \
        EXPECT_EQ((a).nRecOwnerGroupID, (b).nRecOwnerGroupID);                 \
        EXPECT_EQ((a).nTagID, (b).nTagID);                                     \
        EXPECT_EQ((a).nTagType, (b).nTagType);                                 \
        EXPECT_EQ((a).bScan, (b).bScan);                                       \
        EXPECT_EQ((a).fSpan, (b).fSpan);                                       \
        EXPECT_EQ((a).fMinValue, (b).fMinValue);                               \
        EXPECT_EQ((a).nTagClass, (b).nTagClass);                               \
        EXPECT_STREQ((a).szSourceTagName, (b).szSourceTagName);                \
        EXPECT_EQ((a).nStatsType, (b).nStatsType);                             \
        EXPECT_EQ((a).nSampleStartDate, (b).nSampleStartDate);                 \
        EXPECT_EQ((a).nSampleMode, (b).nSampleMode);                           \
        EXPECT_EQ((a).nSampleInerval, (b).nSampleInerval);                     \
        EXPECT_EQ((a).nSampleBeginOffset, (b).nSampleBeginOffset);             \
        EXPECT_EQ((a).nSampleEndOffset, (b).nSampleEndOffset);                 \
        EXPECT_EQ((a).nSampleMonthBeginDay, (b).nSampleMonthBeginDay);         \
        EXPECT_EQ((a).nSampleMonthEndDay, (b).nSampleMonthEndDay);             \
        EXPECT_EQ((a).bBeginTimeStamp, (b).bBeginTimeStamp);                   \
        EXPECT_EQ((a).nTimeStampOffset, (b).nTimeStampOffset);                 \
        EXPECT_EQ((a).nScanPeriod, (b).nScanPeriod);                           \
        EXPECT_EQ((a).fPctGood, (b).fPctGood);                                 \
        EXPECT_STREQ((a).szFilterExpr, (b).szFilterExpr);                      \
        EXPECT_EQ((a).nDropBadMode, (b).nDropBadMode);                         \
        EXPECT_EQ((a).dCountParam1, (b).dCountParam1);                         \
        EXPECT_EQ((a).dCountParam2, (b).dCountParam2);                         \
    } while (0)

#endif
