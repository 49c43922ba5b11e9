/* qdTarnAPI: plain records of the public interface.
 *
 * Callers own every record; the library reads records passed in during a
 * call and fills records passed out. A char[n] field holds NUL-terminated
 * text of at most n - 1 bytes; text fields are declared twice as long as
 * their nominal length (qd3Enum.h). The layout is part of the binary
 * interface: fields keep their order and natural alignment. */
#ifndef QD3_STRUCT_H
#define QD3_STRUCT_H

#include "data_types.h"
#include "qd3Enum.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of objects the library creates and frees (result sets,
 * parsed expressions). */
typedef void* QD3HANDLE;

/* ---- time and values ------------------------------------------------------ */

typedef struct QD3Time {
    /* A signed 32-bit second count ends at 2147483647, which is 2038-01-19 03:14:07 UTC; widening
       it would shift the fields of every record that embeds a QD3Time. */
    int32 nSec;  /* seconds since 1970-01-01 00:00:00 UTC */
    /* A time of 1500 ms is split into nSec 1 and nMsec 500. Comparing two times therefore means
       comparing nSec first and nMsec only when the seconds are equal. Natural alignment adds two
       padding bytes here, so compare fields rather than raw memory. */
    int16 nMsec; /* milliseconds within the second */
} QD3Time;

typedef struct QD3TimeRegion {
    QD3Time left;
    QD3Time right;
    /* Each bound has its own flag, so half-open regions can be expressed: with the left bound
       closed and the right one open, regions 0 to 10 and 10 to 20 share no instant. */
    bool bLeftClosed;
    bool bRightClosed;
} QD3TimeRegion;

/* Local calendar time; the month comes before the year, as in the data
 * nodes' calendar record. timezone is in whole hours east of UTC. */
typedef struct QD3TimeStamp {
    /* With the month first, a positional initialiser that starts with the year would put it into
       month; assign the fields by name. */
    int32 month;
    int32 year;
    int32 day;
    int32 hour;
    int32 minute;
    int32 second;
    int32 mSecond;
    /* Whole hours can express UTC+8 as 8, but not an offset such as UTC+5:30. */
    int32 timezone;
} QD3TimeStamp;

/* One value of a tag. The value slots do not overlap: each has storage of
 * its own and only the one nTagType names is meaningful. */
typedef struct QD3Record {
    int32 nSec;
    int16 nMsec;
    uint16 nQuality; /* QD3_QUALITY */
    /* Read this before value: filling one slot leaves the others as they were, so a reused record
       can still hold a number of an earlier type in another slot. */
    QD3_TAG_TYPE nTagType;
    struct {
        int8 nInt8;
        int16 nInt16;
        int32 nInt32;
        float32 fFloat32;
        float64 fFloat64;
        int8 nDigital;
        struct {
            /* Assigning one record to another copies this pointer and not the bytes, so both
               records then refer to the same buffer and it must outlive them both. */
            char* pBuf;      /* bytes the record's owner provides */
            /* Sixteen bits limit a value to 65535 bytes; a longer length stored here would wrap,
               65536 becoming 0. */
            uint16 nLenBuf;  /* their count */
        } strBlob;           /* STRING and BLOB */
    } value;
} QD3Record;

/* The order and widths differ from QDAlarmRecord in qdAPI.h, which also has an nCommented field
   that is absent here, so converting between the two has to go field by field. */
typedef struct QD3AlarmRecord {
    uint32 nAlarmTagID;
    QD3Time tvStartTime;
    QD3Time tvEndTime;
    QD3Time tvAckTime;
    QD3Time tvCommentTime;
    QD3_AM_REC_ACK_STATE nAcked;
    QD3_AM_REC_RESTORE_STATE nRestored;
    QD3_AM_REC_PRIORITY nPriority;
    QD3_AM_ACK_TYPE nAckType;
    QD3_AM_REC_TYPE nAlarmType;
    /* QDAlarmRecord keeps 1000 bytes for the same text. A two-byte GB18030 character usually takes
       three bytes in UTF-8, so 998 bytes of such text grow to about 1497 and still fit. */
    char szSrcValue[2000];
    char szTest[256];
    char szComment[512];
    char szAcker[64];
    char szCommentor[64];
} QD3AlarmRecord;

typedef struct QD3SpcRecord {
    uint32 nSPCTagID;
    QD3Time tvStartTime;
    QD3Time tvEndTime;
    QD3Time tvAckTime;
    QD3Time tvCommentTime;
    QD3_AM_REC_ACK_STATE nAcked;
    /* The acknowledgement type comes before the restore state here and after the priority in
       QD3AlarmRecord, and its enum is a different one, with a double underscore in its name. */
    QD3_AM__REC_ACK_TYPE nAckType;
    QD3_AM_REC_RESTORE_STATE nRestored;
    int8 nValue;
    /* Rules 5 and 6 carry two counts, M and N, and the others only M. Here each N follows its own
       M, while QD3SpcTagProp lists M for rules 1 to 8 and then 5N and 6N. A block copy would go
       wrong from the sixth count on, where this record has 5N and the tag has 6M. */
    uint32 nRule1M;
    uint32 nRule2M;
    uint32 nRule3M;
    uint32 nRule4M;
    uint32 nRule5M;
    uint32 nRule5N;
    uint32 nRule6M;
    uint32 nRule6N;
    uint32 nRule7M;
    uint32 nRule8M;
    char szSrcValue[2000];
    char szComment[512];
    char szAcker[64];
    char szCommentor[64];
} QD3SpcRecord;

typedef struct QD3AlarmQuery {
    QD3Time tvStart;
    QD3Time tvEnd;
    /* The masks are 64 bits wide here but int8 in QDAlarmQuery, where bit n accepts value n: by
       that rule priorities 1 and 3 give 2 + 8 = 10. Narrowing a mask to int8 would drop its higher
       bits. There is no counterpart of nCommentMask here. */
    int64 nAckMask;
    int64 nTypeMask;
    int64 nPriorMask;
    int64 nRestoreMask;
} QD3AlarmQuery;

typedef struct QD3SPCQuery {
    QD3Time tvStart;
    QD3Time tvEnd;
    int64 nAckMask;
    int64 nRestoreMask;
} QD3SPCQuery;

typedef struct QD3Ack {
    uint32 nID;
    uint32 nAlarmTagID;
    uint32 nServerID;
    uint32 nOrginalTagID;
    /* The functions in qdAPI.h name an alarm by tag id and start time together, since one tag can
       raise many alarms; the tag id alone does not identify one. */
    QD3Time alarmTime;
    QD3Time ackTime;
    uint32 nAckerID;
    char szAcker[64];
} QD3Ack;

/* The fields match QD3Ack up to the second time; after the user id the name comes before the
   comment text, the reverse of the order in the alarm records. */
typedef struct QD3Comment {
    uint32 nID;
    uint32 nAlarmTagID;
    uint32 nServerID;
    uint32 nOrginalTagID;
    QD3Time alarmTime;
    QD3Time commentTime;
    uint32 nCommentorID;
    char szCommentor[64];
    char szComment[512];
} QD3Comment;

typedef struct QD3StRelatedParam {
    QD3_STATS_TYPE nStatsType;
    int32 nTimeRegionNum;
    /* A copy of the parameters shares this array, so the regions have to stay valid for as long as
       any copy is in use. */
    QD3TimeRegion* pTimeRegions; /* nTimeRegionNum regions, owned by the caller */
    float fPercentGood;
    QD3_STATS_SAMPLE_TYPE nSampleType;
    /* Holds 255 bytes and the NUL. expr_verify in qd3Expr.h can check a filter text without
       caching a parse. */
    char szFilterExpr[256];
    QD3_STATS_FILTER_FAIL_MODE nFilterFailMode;
    double dExtParam1;
    double dExtParam2;
    int32 nOffset;
    int32 nPeriod;
    bool bUseBadValue;
} QD3StRelatedParam;

/* ---- tag properties --------------------------------------------------------- */

/* The 36 common properties, in property-number order (QD3_COMM_PROP_ENUM).
 * Every family record begins with exactly these fields. */
#define QD3_COMM_TAG_PROP_FIELDS           \
    char szTagName[256];                   \
    bool bArchiving;                       \
    uint32 nChangeDate;                    \
    char szChanger[64];                    \
    float fCompDev;                        \
    int32 nCompMaxTime;                    \
    QD3_COMP_TYPE nCompType;               \
    uint32 nCreationDate;                  \
    char szCreator[64];                    \
    uint8 nRecAccess;                      \
    char szRecNormalGroup[64];             \
    char szRecOwnerGroup[64];              \
    char szDescriptor[2048];               \
    char szDigitalSet[64];                 \
    char szEngUnits[64];                   \
    int32 nExcMaxTime;                     \
    float fExcDev;                         \
    uint32 nTagID;                         \
    QD3_TAG_TYPE nTagType;                 \
    uint8 nTagAccess;                      \
    char szTagNormalGroup[64];             \
    char szTagOwnerGroup[64];              \
    bool bScan;                            \
    float fSpan;                           \
    float fMinValue;                       \
    QD3_TAG_CLASS nTagClass;               \
    QD3_TAG_AVALIABLE nTagAvaliable;       \
    uint8 nParam1;                         \
    uint8 nParam2;                         \
    uint8 nParam3;                         \
    uint8 nParam4;                         \
    uint8 nParam5;                         \
    QD3_TAG_OPC_STATE nOpcState;           \
    char szIMVString[1024];                \
    char szExtString1[1024];               \
    char szExtString2[1024];

typedef struct QD3CommTagProp {
    /* The macro puts the same fields at the same offsets in each family record that expands it, so
       adding, removing or reordering one moves the extension fields of all those families and
       renumbers the mask bits. */
    QD3_COMM_TAG_PROP_FIELDS
} QD3CommTagProp;

typedef struct QD3PtTagProp {
    QD3_COMM_TAG_PROP_FIELDS
    char szInstrumentAddress[512];
    uint8 nInstrumentAddressType;
    char szCollectorName[128];
    /* Signed here, while QD3Collector.nID is uint32; convert explicitly when comparing the two. */
    int32 nCollectorID;
    char szDeviceName[128];
    uint32 nDeviceID;
    char szScanGroupName[128];
    uint32 nScanGroupID;
    QD3_DATA_ORDER nDataOrder;
} QD3PtTagProp;

typedef struct QD3AlarmTagProp {
    QD3_COMM_TAG_PROP_FIELDS
    char szTest1[256];
    char szTest2[256];
    char szTest3[256];
    char szTest4[256];
    char szAction1[256];
    char szAction2[256];
    char szAction3[256];
    char szAction4[256];
    char szSourceTagName[256];
    uint32 nAlarmGroupID;
    /* An acknowledgement-type enum despite the name, unlike the bool bAutoAck of QD3SpcTagProp, so
       it should not be tested as a plain flag. */
    QD3_AM_ACK_TYPE nAutoAck;
    int32 nTimeDeadBand;
    float fValueDeadBand;
} QD3AlarmTagProp;

typedef struct QD3StatsTagProp {
    QD3_COMM_TAG_PROP_FIELDS
    char szSourceTagName[256];
    QD3_STATS_TYPE nStatsType;
    int32 nSampleStartDate;
    /* In the rules st_add_tag gives in qdAPI.h, the mode decides which sampling fields are needed:
       interval mode needs the interval, daily mode the two offsets, and monthly mode the offsets
       and both month days. */
    QD3_STATS_SAMPLE_MODE nSampleMode;
    int32 nSampleInterval;
    int32 nSampleBeginOffset;
    int32 nSampleEndOffset;
    uint8 nSampleMonthBeginDay;
    uint8 nSampleMonthEndDay;
    bool bBeginTimeStamp;
    int32 nTimeStampOffset;
    int32 nScanPeriod;
    float fPctGood;
    char szFilterExpr[256];
    QD3_STATS_DROP_BAD_MODE nDropBadMode;
    double dCountParam1;
    double dCountParam2;
    QD3_STATS_SAMPLE_TYPE nSampleType;
    int32 nInterpOffset;
    int32 nInterpPeriod;
    QD3_STATS_CONVERSION_TYPE nConversionType;
    double dConversion;
    QD3_STATS_FILTER_FAIL_MODE nFilterFailMode;
    int32 nCalcPeriod;
    bool bReset;
    bool bUseBadValue;
} QD3StatsTagProp;

typedef struct QD3CalcTagProp {
    QD3_COMM_TAG_PROP_FIELDS
    QD3_CALC_MODE nCalcMode;
    int32 nCalcPeriod;
    char szCalcExpr[512];
    bool bCalcHistory;
    int32 nCalcStartDate;
    int32 nCalcEndDate;
    /* The CalcTagProp mask list in qdAPI.h puts bHaveEndTime (bit 21) before nCalcEndDate (bit
       22); here the date comes first, so bits cannot be derived from the field order. */
    bool bHaveEndTime;
    char szSourceTagName[256];
} QD3CalcTagProp;

typedef struct QD3SpcTagProp {
    QD3_COMM_TAG_PROP_FIELDS
    char szSourceTagName[256];
    uint32 nAlarmGroupID;
    QD3_SPC_CTRL_CHART_TYPE nCtrlChartType;
    QD3_SPC_TRIGGER_MODE nTriggerMode;
    int32 nSampleSize;
    int32 nSampleInterval;
    bool bAutoAck;
    /* the rule (property QD3_SPC_EXT_PROP_RULE): every field below */
    char szUCLTagName[256];
    char szCLTagName[256];
    char szLCLTagName[256];
    char szUSLTagName[256];
    char szLSLTagName[256];
    char szResetTagName[256];
    /* Only UCL, CL and LCL have a default value beside their tag name; USL and LSL have the tag
       name alone. */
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
    /* The N counts of rules 5 and 6 stand after all the M counts, unlike in QD3SpcRecord. */
    uint32 nRule5N;
    uint32 nRule6N;
    bool bJudgeContinuous;
} QD3SpcTagProp;

/* Synchronisation registrations; they carry no common block. */
typedef struct QD3CloudTagProp {
    char szTagName[256];
    uint32 sync;
    uint32 period;
    float comp_dev;
    uint32 changeversion;
} QD3CloudTagProp;

/* The first five fields repeat QD3CloudTagProp in name, type and order; the rest exist only here. */
typedef struct QD3BigDataTagProp {
    char szTagName[256];
    uint32 sync;
    uint32 period;
    float comp_dev;
    uint32 changeversion;
    uint32 synchroTime;
    uint32 integerNumber;
    uint32 effectiveNumber;
    float coefficient;
    uint32 collectInterval;
    uint32 sendFrequency;
    char szSendMode[256];
    char szEquipment[256];
    char szCloudEnName[256];
    char szCloudChName[256];
    char szReferenceEnName[256];
    char szReferenceChName[256];
    char szReferenceSourceIdentifier[256];
    char szUnitNumber[128];
    char szFactory[256];
    char szArea[256];
} QD3BigDataTagProp;

typedef struct QD3TagBasicInfo {
    uint32 nTagID;
    char szTagName[256];
    /* Type comes before class here, the reverse of QDTagbasicInfo. */
    QD3_TAG_TYPE nTagType;
    QD3_TAG_CLASS nTagClass;
} QD3TagBasicInfo;

/* One renaming of a tag. */
typedef struct QD3TagNameHistory {
    char szOldTagName[256];
    char szNewTagName[256];
    char szUserName[64];
    uint32 nCreationDate;
} QD3TagNameHistory;

/* Bit 1 << n of nCommMask selects common property n, bit 1 << n of
 * nExtMask extension property n of the tag's family. */
typedef struct QD3Mask {
    /* Bits follow the order of QD3_COMM_TAG_PROP_FIELDS from 0: nTagType is bit 18 and nOpcState
       bit 32, so the 1 must be an int64 before it is shifted. Masks of qdAPI.h do not carry over:
       bit 12 is the tag type there and szDescriptor here. */
    int64 nCommMask;
    /* The same bit means a different property in each family, so a mask built for one family must
       not be reused for another. */
    int64 nExtMask;
} QD3Mask;

typedef struct QD3FilterItem {
    int32 nItemID;          /* column number, QD3_TAG_COL_ENUM */
    QD3_RELATION nRelation;
    /* The comparison value is passed as text whatever the column's type, so numbers have to be
       formatted first. */
    char szValue[256];
} QD3FilterItem;

typedef struct QD3FilterItemSet {
    int32 nSize;
    QD3FilterItem* pItem;
} QD3FilterItemSet;

typedef struct QD3PageQueryTagParam {
    /* Embedded by value, but its items are still reached through pItem, so the array must outlive
       this parameter record. */
    QD3FilterItemSet itemSet;
    QD3Mask mask;
    uint32 nStartID;
    int32 nCapacity;
} QD3PageQueryTagParam;

/* ---- servers and connections ----------------------------------------------- */

typedef struct QD3DataNode {
    uint32 nID;
    char szName[64];
    char szDesc[128];
    char szAddress[512];
    char szMachineName[512];
    uint16 nPort;
    char szBakAddress[512];
    char szBakMachineName[512];
    uint16 nBakPort;
    int32 nTagCapacity;
} QD3DataNode;

typedef struct QD3Connection {
    char szAddress[512];
    uint16 nPort;
    char szBakAddress[512];
    uint16 nBakPort;
    int32 nTimeout;
} QD3Connection;

typedef struct QD3DataNodeCfg {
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
    /* Milliseconds need 64 bits: an int32 count would overflow after 2147483647 ms, less than 25
       days. */
    int64 nMachineTimeMs;
    char szQDVersion[256];
} QD3DataNodeCfg;

typedef struct QD3DataNodeStatus {
    char szHostIP[512];
    char szBackIP[512];
    QD3_RY_STATUS nHostStatus;
    QD3_RY_STATUS nBackupStatus;
} QD3DataNodeStatus;

typedef struct QD3ConfigCenterStatus {
    char szHostIP[512];
    char szBackIP[512];
    QD3_RY_STATUS nHostStatus;
    QD3_RY_STATUS nBackupStatus;
} QD3ConfigCenterStatus;

typedef struct QD3ClientConnInfo {
    uint32 nClientIp;
    char szMac[32];
    int32 nSocketNum; /* how many of nSocket are used */
    /* Entries from nSocketNum on carry no meaning; a loop must stop at nSocketNum, which may not
       exceed QD3_CLIENT_SOCKET_MAX. */
    int nSocket[QD3_CLIENT_SOCKET_MAX];
} QD3ClientConnInfo;

typedef struct QD3SocketNetInfo {
    int nSocket;
    int32 nConnectTime;
    int32 nPackageRecvNum;
    int32 nPackageRecvTime;
    char szUserName[64];
} QD3SocketNetInfo;

/* ---- collection ------------------------------------------------------------- */

typedef struct QD3Collector {
    uint32 nID;
    uint32 nStatusTagID;
    uint32 nRyStatusTagID;
    QD3_COLLECTOR_TYPE nType;
    char szName[128];
    char szDescription[256];
    char szExtParam[1024];
} QD3Collector;

typedef struct QD3Device {
    uint32 nID;
    uint32 nCollectorID;
    /* QDDevice keeps its port in an int32, so check the range before converting: 70000 would
       become 4464 here. */
    uint16 nPort;
    int32 nTimeout;
    uint32 nStatusTagID;
    int16 nTryTime;
    bool bIsPrimary;
    char szName[128];
    char szDescription[256];
    char szAddr[64];
    char szExtParam[1024];
} QD3Device;

typedef struct QD3ScanGroup {
    uint32 nID;
    char szName[128];
    char szDescrption[256];
    int32 nPeriod;
    int32 nPhase;
    QD3_SCAN_TYPE nScanType;
    /* Refers to QD3Device.nID, and that device's nCollectorID leads on to the collector; a scan
       group holds no collector id of its own. */
    uint32 nDeviceID;
    int32 nDataAddr;
    int32 nDataLen;
    char szExtParam[1024];
} QD3ScanGroup;

/* One configuration change a collector or calculation module must pick up. */
typedef struct QD3AlterationReport {
    uint32 nChangeID;
    QD3_MODULE_TYPE nModuleType;
    uint32 nModuleID;
    QD3_ALTERATION_ENTRY nEntry;
    QD3_ALTERATION_TYPE nAlterationType;
    uint32 nSourceID;
    int32 nVersion;
} QD3AlterationReport;

typedef struct QD3CtStatusInfo {
    uint16 nQuality;
    int32 nTotalTagNum;
    int32 nActiveTagNum;
    char szRyStatus[256];
} QD3CtStatusInfo;

/* ---- digital sets and alarm groups ------------------------------------------ */

typedef struct QD3DigitalSet {
    char szName[64];
} QD3DigitalSet;

typedef struct QD3DsStateInfo {
    uint32 nStateID;
    char szStateName[64];
    /* Digital values travel in the int8 nDigital of QD3Record, and qdAPI.h wants a set's states
       distinct in their low 8 bits: 1 and 257 would collide. */
    int32 nStateValue; /* QD3_DIGITALSET_STATE_VAL_MIN..QD3_DIGITALSET_STATE_VAL_MAX */
} QD3DsStateInfo;

typedef struct QD3AlarmGroup {
    char szName[256];
    char szDesc[256];
    uint32 nGroupID;
    uint32 nParentID;
} QD3AlarmGroup;

/* ---- security ----------------------------------------------------------------- */

typedef struct QD3SecUser {
    char szUserName[64];
    /* Fitting the field is not enough: verify_sec_user_password in qdAPI.h accepts 5 to 63
       characters, and verify_sec_user_name at most 31 bytes. */
    char szPasswd[128];
    char szUserDesc[128];
} QD3SecUser;

typedef struct QD3SecGroup {
    char szGroupName[64];
    char szGroupDesc[128];
} QD3SecGroup;

typedef struct QD3SecAuthItem {
    char szName[64];
    char szDesc[128];
    int32 nAuth;
} QD3SecAuthItem;

/* Trusted address range. */
typedef struct QD3SecTrust {
    char szTrustName[128];
    char szStartIP[32];
    char szEndIP[32];
    char szUserName[64];
} QD3SecTrust;

/* Access-control rule. */
typedef struct QD3SecACRule {
    char szRuleName[128];
    char szStartIP[32];
    char szEndIP[32];
    char szUserName[64];
    bool bIsAllow;
} QD3SecACRule;

/* Management security item. */
typedef struct QD3SecItem {
    char szOwnGroupName[64];
    char szOperateGroupName[64];
    /* verify_sec_item_sec in qdAPI.h accepts 0 to 63, the values of six bits. */
    int8 nSecurity;
} QD3SecItem;

typedef struct QD3SecResourceGroup {
    char szName[64];
    char szDesc[128];
    int32 nAccesstype;
    int32 nParentId;
    int32 nLevel;
} QD3SecResourceGroup;

typedef struct QD3SecResourceGroupToTag {
    /* Four times as wide as QD3SecResourceGroup.szName, so copying a name from here into that
       field needs a length check. */
    char szResourceGroupName[256];
    uint32 nTagId;
} QD3SecResourceGroupToTag;

#ifdef __cplusplus
}
#endif

#endif
