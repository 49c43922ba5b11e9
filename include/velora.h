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

/* Basic properties of a tag. */
typedef struct _TagProp {
    char szTagName[128];       /* caller's character set, NUL-terminated */
    bool bArchiving;
    float32 fCompDev;
    int32 nCompMaxTime;
    uint8 nCompType;           /* 0 none, 1 SDT */
    uint8 nRecAccess;          /* three 2-bit access levels */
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

/* Same fields as TagProp; element of the tag-family basic-property queries. */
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
    char szValue[32];          /* caller's character set */
} QueryTagPropItem;


/* ---- statistics, calculated and SPC tags ----------------------------- */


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


#ifdef __cplusplus
}
#endif

#endif
