/* Alarm and SPC-alarm records shared by the data-node codec and the alarm
 * operations. Each family keeps its declarations inside its own section below. */
#ifndef QD_ALARM_H
#define QD_ALARM_H

#include "data_types.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- alarm rules -------------------------------------------------------- */


/* ---- SPC tag records ---------------------------------------------------- */

/* SPCAlarmTagProp with the name in UTF-8 (twice as long); the form the SPC-tag
 * codec works on. */
typedef struct _SPCAlarmTagPropUTF8 {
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
    uint32 nSourceTagID;
    uint32 nAlarmGroupID;
    uint8 nCtrlChartType;
    uint8 nTriggleMode;
    int32 nSampleSize;
    int32 nSampleInerval;
    bool bAutoAck;
    uint32 nUCLTagID;
    uint32 nCLTagID;
    uint32 nLCLTagID;
    uint32 nUSLTagID;
    uint32 nLSLTagID;
    uint32 nResetTagID;
    float64 dUCLDefaultValue;
    float64 dCLDefaultVaule;
    float64 dLCLDefaultValue;
    bool bRule1;
    bool bRule2;
    bool bRule3;
    bool bRule4;
    bool bRule5;
    bool bRule6;
    bool bRule7;
    bool bRule8;
    uint32 nRule1M;
    uint32 nRule2M;
    uint32 nRule3M;
    uint32 nRule4M;
    uint32 nRule5M;
    uint32 nRule6M;
    uint32 nRule7M;
    uint32 nRule8M;
    uint32 nRule5N;
    uint32 nRule6N;
    bool bJudgeContinuous;
} SPCAlarmTagPropUTF8;

#ifdef __cplusplus
}
#endif

#endif
