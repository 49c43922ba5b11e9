/* Public types of the data-node client interface (qdDNAPI).
 * Each family keeps its declarations inside its own section below. */
#ifndef QD_VELORA_H
#define QD_VELORA_H

#include "data_types.h"
#include "qd_export.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- handles, records and times ------------------------------------ */

/* Opaque handle of the interface: a server connection or an iterator. */
typedef void* QDHANDLE;

/* Value types of a record (nTagType). */
#define QD_TAG_TYPE_INT8 0
#define QD_TAG_TYPE_INT16 1
#define QD_TAG_TYPE_INT32 2
#define QD_TAG_TYPE_FLOAT32 3
#define QD_TAG_TYPE_FLOAT64 4
#define QD_TAG_TYPE_DIGITAL 5
#define QD_TAG_TYPE_STRING 6
#define QD_TAG_TYPE_BLOB 7

/* Longest string or blob value in bytes; receivers supply buffers this big. */
#define QD_MAX_STR_BLOB_LEN 1000

/* One value of one tag at one time. Only the slot of nTagType is meaningful;
 * the slots are separate members, not shared storage. */
typedef struct {
    int32 nSec;       /* seconds since 1970-01-01 00:00:00 UTC */
    int16 nMsec;      /* 0..999 */
    uint16 nQuality;  /* quality word */
    uint8 nTagType;   /* QD_TAG_TYPE_* */
    struct {
        int8 nInt8;
        int16 nInt16;
        int32 nInt32;
        float32 fFloat32;
        float64 fFloat64;
        int8 nDigital;
        struct {
            char* pBuf;      /* caller-owned value bytes */
            uint16 nLenBuf;  /* bytes used (sending) or received */
        } strBlob;
    } value;
} QDRecord;

typedef struct _QDTime {
    int32 nSec;
    int16 nMsec;
} QDTime;

/* Broken-down local time; month comes before year. */
typedef struct _QDTimeStamp {
    int32 month;
    int32 year;
    int32 day;
    int32 hour;
    int32 minute;
    int32 second;
    int32 mSecond;
    int32 timezone;
} QDTimeStamp;

/* One (tag, field) pair of a REST-forwarded snapshot registration. */
typedef struct _QDRegInfo {
    uint32 nTagID;
    uint32 nFieldID;
} QDRegInfo;

/* ---- tag properties ------------------------------------------------- */

/* Basic properties of a tag; texts in the caller's character set. */
typedef struct _TagProp {
    char szTagName[128];
    bool bArchiving;
    float32 fCompDev;          /* compression deviation */
    int32 nCompMaxTime;        /* compression maximum time */
    uint8 nCompType;           /* 0 none, 1 SDT */
    uint8 nRecAccess;          /* access rights on the tag's records */
    uint32 nRecNormalGroupID;
    uint32 nRecOwnerGroupID;
    uint32 nTagID;
    uint8 nTagType;            /* QD_TAG_TYPE_* */
    bool bScan;
    float32 fSpan;
    float32 fMinValue;
    uint8 nTagClass;
    bool bDelete;
} TagProp;

/* Element of the tag-family basic-property queries; same layout as TagProp. */
typedef struct _TagBaseProp {
    char szTagName[128];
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
} TagBaseProp;

/* One condition of a tag query. nRelation: 0 equal, 1 not equal, 2 greater,
 * 3 less, 4 greater or equal, 5 less or equal, 6 wildcard match. */
typedef struct _QueryTagPropItem {
    uint8 nPropItemID;
    uint8 nRelation;
    char szValue[32];
} QueryTagPropItem;


/* ---- statistics, calculated and SPC tags ----------------------------- */

/* Calculated tag: the TagProp fields, then the calculation. */
typedef struct _CalcTagProp {
    char szTagName[128];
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
    char szCalcExpr[256];
    bool bCalcHistory;
    int32 nCalcStartDate;
    int32 nCalcEndDate;
    bool bHaveEndTime;
    char szSourceTagName[128];
} CalcTagProp;

/* SPC tag: the TagProp fields, then the chart, its limits and run rules. */
typedef struct _SPCAlarmTagProp {
    char szTagName[128];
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
    uint8 nCtrlChartType;      /* 13 X-bar, 14 R, 15 S */
    uint8 nTriggleMode;
    int32 nSampleSize;
    int32 nSampleInerval;
    bool bAutoAck;
    uint32 nUCLTagID;          /* tags holding the control limits, */
    uint32 nCLTagID;
    uint32 nLCLTagID;
    uint32 nUSLTagID;          /* the upper and lower limits */
    uint32 nLSLTagID;
    uint32 nResetTagID;        /* and the reset signal */
    float64 dUCLDefaultValue;  /* control limits used without limit tags */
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
} SPCAlarmTagProp;

/* Statistics tag: the TagProp fields, then what is computed from which source
 * tag over which sampling windows. Texts in the caller's character set. */
typedef struct _StatsTagProp {
    char szTagName[128];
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
    char szSourceTagName[128];
    uint8 nStatsType;
    int32 nSampleStartDate;    /* seconds */
    uint8 nSampleMode;         /* interval, daily, monthly, moving window, forever */
    int32 nSampleInerval;      /* seconds */
    int32 nSampleBeginOffset;
    int32 nSampleEndOffset;
    uint8 nSampleMonthBeginDay;
    uint8 nSampleMonthEndDay;
    bool bBeginTimeStamp;      /* results carry the window's begin time */
    int32 nTimeStampOffset;
    int32 nScanPeriod;
    float32 fPctGood;          /* minimum share of good values */
    char szFilterExpr[128];
    uint8 nDropBadMode;
    float64 dCountParam1;
    float64 dCountParam2;
} StatsTagProp;

/* Statistics tag, second form: StatsTagProp followed by interpolation,
 * conversion, filter-failure, calculation-period and reset settings. */
typedef struct _StatsTagPropV2 {
    char szTagName[128];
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
    char szSourceTagName[128];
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
    char szFilterExpr[128];
    uint8 nDropBadMode;
    float64 dCountParam1;
    float64 dCountParam2;
    uint8 nSampleType;         /* raw, linear or previous-value interpolation */
    int32 nInterpOffset;
    int32 nInterpPeriod;
    uint8 nConverType;         /* amplification or reduction */
    float64 dConversion;       /* conversion factor */
    uint8 nFilterFailMode;
    int32 nCalcPeriod;
    bool bReset;
    bool bUseBadValue;         /* bad values take part in the statistic */
} StatsTagPropV2;


/* ---- alarms ---------------------------------------------------------- */

/* An alarm tag as callers give it: the basic tag fields, then the four tests
 * and actions. Texts in the caller's character set, NUL-terminated. */
typedef struct _AlarmTagProp {
    char szTagName[128];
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
    char szTest1[128];
    char szTest2[128];
    char szTest3[128];
    char szTest4[128];
    char szAction1[128];       /* priority_type_ack joined by underscores */
    char szAction2[128];
    char szAction3[128];
    char szAction4[128];
    uint32 nSourceTagID;       /* the tag whose values are tested */
    uint32 nAlarmGroupID;
    uint8 nAutoAck;            /* 0 manual, 1 automatic acknowledgement */
    int32 nTimeDeadBand;
    float32 fValueDeadBand;
} AlarmTagProp;


/* ---- server information and REST configuration ----------------------- */

/* One client connected to the data node. */
typedef struct _QDClientConnInfo {
    uint32 nClientIp;          /* IPv4 address as a number */
    char szMac[32];
    int32 nSocketNum;
    int32 nSocket[100];
} QDClientConnInfo;

/* Traffic of one server-side socket. */
typedef struct _QDSocketNetInfo {
    int32 nSocket;
    int32 nConnectTime;
    int32 nPackageRecvNum;     /* packets received */
    int32 nPackageRecvTime;    /* time of the last packet */
    char szUserName[64];
} QDSocketNetInfo;

/* Settings of the data node. */
typedef struct _QDServerCfg {
    int32 nPort;
    int32 nArchFileSizeMB;
    int32 nArchFileNum;
    int32 nSeqFileSizeMB;
    int32 nSeqCacheFlushPeriodSec;
    bool bAutoDisconn;
    int32 nAutoDisconnPeriodSec;
    bool bSysInfoCollect;
    int32 nSysInfoCollectPeriodSec;
    bool bDiscardFutureData;
    int32 nDiscardFutureDataTimeDelterSec;
    int64 nMachineTimeMs;      /* the server machine's time */
    int32 nEnableExportBigData;
    int32 nEnableRyBigData;
    int32 nEnableqelRT2qel;
    int32 nEnableqdCrossNet;
    char szQDVersion[128];
} QDServerCfg;

/* Archive capacity of a data node. */
typedef struct _QD3Capacity {
    uint32 nServerId;
    uint32 nCurrArcindex;      /* index of the current archive file */
    int64 nArcfileNum;
    int64 nAverTimeMin;        /* average span of one archive file, minutes */
    int64 nArcfileSizeMb;
} QD3Capacity;

/* Forwarding (message-queue) configuration; texts travel as they are. */
typedef struct _QDRestCfg {
    char szDsName[64];
    char szHostIP[64];
    char szPort[64];
    char szPassword[64];
    char szMaxTotal[64];
    char szMaxWait[64];
    char szMasterName[64];
    char szRoutingrtalms[64];
    char szRoutingclearalm[64];
    char szRoutingrtrec[64];
    char szRoutingcrs[64];
    char szUser[64];
    char szHostName[64];
    char szExChange[64];
    char szExtend1[64];
    char szExtend2[64];
    char szExtend3[64];
    char szExtend4[64];
} QDRestCfg;


/* ---- exported functions ---------------------------------------------- */

/* Connections (nt_). A server handle is opaque; every successful nt_connect is
 * matched by one nt_disconnect. nTimeOut is the connect time-out in seconds;
 * szBackUpIp null or empty means no backup. */
QD_EXPORT int32 nt_connect(const char* szIP, uint16 nPort, const char* szBackUpIp, uint16 nBackUpPort,
                           QDHANDLE* pSrvHandle, int32 nTimeOut);
QD_EXPORT int32 nt_disconnect(QDHANDLE hServer);
/* Starts the notification and heartbeat threads; counted, the last
 * nt_release stops them. */
QD_EXPORT void nt_init(void);
QD_EXPORT void nt_release(void);

/* Names of the pushed-notification types, indexed by the type (0..7). */
#define QD_NOTIFY_TYPE_COUNT 8
QD_EXPORT extern const char* const szNotifyType[QD_NOTIFY_TYPE_COUNT];

/* Snapshots (sn_). Codes of nErrCodes are per position of the caller's
 * arrays. A save writes the tag's type into each record's nTagType (from
 * the connection's type cache, else asked of the server) and sends the
 * member of value that this type names: the caller fills that member and
 * may leave nTagType at 0 (no save refuses a record for its type; 119548
 * is qdTarnAPI's). A query fills in nTagType. Under mode bit 0
 * (ut_set_mode) the snapshot saves and the snapshot queries take the
 * caller's nTagType as it is: a save sends the member it names and the
 * server answers for it; a query reads each value as that type, and as the
 * reply carries no type, no code names a wrong nTagType: one whose value
 * takes as many bytes as the tag's or fewer gives a wrong value and code 0
 * (one of fewer bytes also spoils the records after it in the reply); one
 * that takes more reads past the value, and the query returns 116201 when
 * the reply ends before its last record is read (always so for
 * sn_query_snapshot), else it spoils the records after it.
 * ar_modify_record fills the type in whatever the mode. String and
 * blob records that receive values bring a 1000-byte pBuf. */
typedef void (*QDSnCallBackFunc)(uint32 nTagID, const QDRecord* pRecord);
QD_EXPORT int32 sn_save_snapshot(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord);
QD_EXPORT int32 sn_save_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records,
                                  int32* nErrCodes);
/* Sent without waiting for the server: the codes of the records sent stay
 * 119609. */
QD_EXPORT int32 sn_save_snapshots_nowait(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records,
                                         int32* nErrCodes);
/* Out-of-order values. Invalid records are left out; the valid ones are sent
 * and the call then returns 119609. */
QD_EXPORT int32 sn_save_disorder_snapshots(QDHANDLE hServer, int32 nRecNum, uint32 nTagID, QDRecord* records);
QD_EXPORT int32 sn_save_tags_disorder_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs,
                                                QDRecord* records);
QD_EXPORT int32 sn_query_snapshot(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord);
/* A position that fails before sending comes back with 0 in nTagIDs. */
QD_EXPORT int32 sn_query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records,
                                   int32* nErrCodes);
/* Change subscriptions. The callbacks are process-wide (the last accepted
 * registration wins) and are called on the notification thread (nt_init). */
QD_EXPORT int32 sn_register_callback(QDHANDLE hServer, int32 nTagNum, uint32* pTagIDs, QDSnCallBackFunc pFunc);
QD_EXPORT int32 sn_unregister_callback(QDHANDLE hServer);
QD_EXPORT int32 sn_unregister_callback_of_sometag(QDHANDLE hServer, int32 nTagNum, uint32* pTagIDArray);
QD_EXPORT int32 sn_register_value_change_callback(QDHANDLE hServer, int32 nTagNum, uint32* pTagIDs,
                                                  QDSnCallBackFunc pFunc);
QD_EXPORT int32 sn_unregister_value_change_callback(QDHANDLE hServer);
QD_EXPORT int32 sn_register_Rest(QDHANDLE hServer, int32 nTagNum, QDRegInfo* pRegInfoArray);
QD_EXPORT int32 sn_unregister_callback_Rest(QDHANDLE hServer, int32 nTagNum, QDRegInfo* pRegInfoArray);

/* History (ar_). *pRecNum / *pQueryRecNum: capacity on entry, records read
 * on return. Records come in the order the data node sends them, as below
 * (an example: one value a minute at minutes 0 to 9). Interpolation modes:
 * 0 linear, 1 previous value. */
/* The raw records from pStartTime to pEndTime, a record at either time
 * included, newest first: with more of them than the room, the newest ones
 * come (minutes 0 to 9 with room for 3: 9, 8, 7). */
QD_EXPORT int32 ar_query_raw_records(QDHANDLE hServer, uint32 nTagID, const QDTime* pStartTime,
                                     const QDTime* pEndTime, int32* pRecNum, QDRecord* records);
/* At most *pQueryRecNum records counted from pTime, a record at pTime
 * included. bBackward true: the records up to pTime, newest first (the raw
 * records from 1970 to pTime; from minute 5, 3 wanted: 5, 4, 3). False: the
 * records from pTime on, oldest first (5, 6, 7). */
QD_EXPORT int32 ar_query_specify_num_raw_recs(QDHANDLE hServer, uint32 nTagID, const QDTime* pTime,
                                              bool bBackward, int32* pQueryRecNum, QDRecord* records);
/* The number of raw records from pStartTime to pEndTime, a record at either
 * time included. */
QD_EXPORT int32 ar_query_raw_records_number(QDHANDLE hServer, uint32 nTagID, const QDTime* pStartTime,
                                            const QDTime* pEndTime, int32* pRecNum);
QD_EXPORT int32 ar_delete_record(QDHANDLE hServer, uint32 nTagID, const QDTime* pTime);
QD_EXPORT int32 ar_modify_record(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord);
QD_EXPORT int32 ar_query_interp_records(QDHANDLE hServer, uint32 nTagID, int32 nRecNum, QDRecord* records,
                                        int32* nErrCodes);
QD_EXPORT int32 ar_query_interp_record(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord);
QD_EXPORT int32 ar_query_interp_records_by_mode(QDHANDLE hServer, uint8 nMode, uint32 nTagID, int32 nRecNum,
                                                QDRecord* records, int32* nErrCodes);
QD_EXPORT int32 ar_query_interp_record_by_mode(QDHANDLE hServer, uint8 nMode, uint32 nTagID, QDRecord* pRecord);
QD_EXPORT int32 ar_query_tags_interp_records_by_mode(QDHANDLE hServer, uint8 nMode, uint32* nTagIDs,
                                                     int32 nRecNum, QDRecord* records, int32* nErrCodes);


#ifdef __cplusplus
}
#endif

#endif
