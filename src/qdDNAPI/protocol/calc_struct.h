/* Calculated-tag record in the form the calculated-tag codec works on. */
#ifndef QD_CALC_STRUCT_H
#define QD_CALC_STRUCT_H

#include "data_types.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CalcTagProp with its texts in UTF-8, each twice as long. */
typedef struct _CalcTagPropUTF8 {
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
    uint8 nCalcMode;
    int32 nCalcPeriod;
    char szCalcExpr[512];
    bool bCalcHistory;
    int32 nCalcStartDate;
    int32 nCalcEndDate;
    bool bHaveEndTime;
    char szSourceTagName[256];
} CalcTagPropUTF8;

#ifdef __cplusplus
}
#endif

#endif
