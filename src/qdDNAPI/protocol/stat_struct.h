/* Statistics-tag record in the form the second-form statistics codec works on. */
#ifndef QD_STAT_STRUCT_H
#define QD_STAT_STRUCT_H

#include "data_types.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* StatsTagPropV2 with its three texts in UTF-8, each twice as long. */
typedef struct _StatsTagPropV2UTF8 {
    /* The limit counts UTF-8 bytes, not characters: 255 and the NUL, so 85 characters of three
       bytes each fill the field. */
    char szTagName[256];
    bool bArchiving;
    float32 fCompDev;
    int32 nCompMaxTime;
    uint8 nCompType;
    uint8 nRecAccess;
    uint32 nRecNormalGroupID;
    uint32 nRecOwnerGroupID;
    uint32 nTagID;
    uint8 nTagType;
    bool bScan;
    float32 fSpan;
    float32 fMinValue;
    uint8 nTagClass;
    bool bDelete;
    char szSourceTagName[256];
    uint8 nStatsType;
    int32 nSampleStartDate;
    uint8 nSampleMode;
    int32 nSampleInerval;
    int32 nSampleBeginOffset;
    int32 nSampleEndOffset;
    uint8 nSampleMonthBeginDay;
    uint8 nSampleMonthEndDay;
    bool bBeginTimeStamp;
    int32 nTimeStampOffset;
    int32 nScanPeriod;
    float32 fPctGood;
    char szFilterExpr[256];
    uint8 nDropBadMode;
    float64 dCountParam1;
    float64 dCountParam2;
    uint8 nSampleType;
    int32 nInterpOffset;
    int32 nInterpPeriod;
    uint8 nConverType;
    /* The exception among absent fields: the unpacker starts it at 1.0 where the others read as 0.
       A record cleared with zeros therefore differs here from one that was unpacked with an empty
       mask. */
    float64 dConversion;
    uint8 nFilterFailMode;
    int32 nCalcPeriod;
    bool bReset;
    bool bUseBadValue;
} StatsTagPropV2UTF8;

#ifdef __cplusplus
}
#endif

#endif
