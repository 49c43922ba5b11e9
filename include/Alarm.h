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

#ifdef __cplusplus
} /* extern "C" */

#include <string>

#include "os/os.h"

/* An action decoded: what kind of alarm, which priority, and whether the
 * alarm it raises still waits for an acknowledgement. */
class ActionValueProp {
public:
    ActionValueProp() { clear(); }
    void clear()
    {
        nAlarmType = 0;
        nPri = 0;
        nAckState = 0;
    }
    uint8 nAlarmType;  /* 1 lolo, 2 low, 3 hihi, 4 high, 5 change */
    uint8 nPri;        /* 1..4 */
    uint8 nAckState;   /* 1 "unack", 2 "ack" */
};

/* The data node's compact form of one alarm occurrence. */
class AlarmRecordKernel {
public:
    TimeValue generateTime = {0, 0};
    uint16 nQuality = 0;  /* state word: test index, restored, acked, ... */
    uint8 nValue = 0;     /* action byte; for SPC alarms the alarm value */
};

/* An alarm record as a client sees it, with owned texts. */
class AlarmRecordClient {
public:
    uint32 nAlarmTagID = 0;
    QDTime tvStartTime = {0, 0};
    QDTime tvEndTime = {0, 0};
    QDTime tvAckTime = {0, 0};
    QDTime tvCommentTime = {0, 0};
    uint8 nAcked = 0;
    uint8 nRestored = 0;
    uint8 nCommented = 0;
    uint8 nPriority = 0;
    uint8 nAckType = 0;
    uint8 nAlarmType = 0;
    std::string strSrcValue;
    std::string strTest;
    std::string strComment;
    std::string strAcker;
    std::string strCommentor;
    int8 nTestIndex = 0;
};

/* An SPC alarm record as a client sees it. */
class SPCAlarmRecordClient {
public:
    uint32 nAlarmTagID = 0;
    QDTime tvStartTime = {0, 0};
    QDTime tvEndTime = {0, 0};
    QDTime tvAckTime = {0, 0};
    QDTime tvCommentTime = {0, 0};
    uint8 nAcked = 0;
    uint8 nAckType = 0;
    uint8 nRestored = 0;
    uint8 nCommented = 0;
    int8 nValue = 0;
    uint32 nRule1M = 0;
    uint32 nRule2M = 0;
    uint32 nRule3M = 0;
    uint32 nRule4M = 0;
    uint32 nRule5M = 0;
    uint32 nRule5N = 0;
    uint32 nRule6M = 0;
    uint32 nRule6N = 0;
    uint32 nRule7M = 0;
    uint32 nRule8M = 0;
    std::string strSrcValue;
    std::string strComment;
    std::string strAcker;
    std::string strCommentor;
};

extern "C" {
#endif /* __cplusplus */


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
