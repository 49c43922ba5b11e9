/* Alarm groups, alarm records and record queries as the data-node codec holds
 * them: the caller's records with every text in UTF-8, twice as long. */
#ifndef QD_ALARM_STRUCT_H
#define QD_ALARM_STRUCT_H

#include "data_types.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The part of an alarm group the data node stores. */
typedef struct _AlarmGroupUTF8 {
    uint32 nID;
    uint32 nParentID;
} AlarmGroupUTF8;

/* These are sizes in bytes, not characters. UTF-8 needs up to four bytes for one character, so a
   terminated text in a 64-byte field may hold as few as 15. */
#define QD_AM_SRC_VALUE_LEN_UTF8 2000
#define QD_AM_TEST_LEN_UTF8 256
#define QD_AM_COMMENT_LEN_UTF8 512
#define QD_AM_USER_LEN_UTF8 64

/* The texts alone take 2896 bytes (2000 + 256 + 512 + 64 + 64), so large arrays belong on the
   heap. The type must stay plain data, since read_masked_record clears its records with memset. */
typedef struct _QDAlarmRecordUTF8 {
    uint32 nAlarmTagID;
    QDTime tvStartTime;
    QDTime tvEndTime;
    QDTime tvAckTime;
    QDTime tvCommentTime;
    uint8 nAcked;
    uint8 nRestored;
    uint8 nCommented;
    uint8 nPriority;
    uint8 nAckType;
    uint8 nAlarmType;
    char szSrcValue[QD_AM_SRC_VALUE_LEN_UTF8];
    char szTest[QD_AM_TEST_LEN_UTF8];
    char szComment[QD_AM_COMMENT_LEN_UTF8];
    char szAcker[QD_AM_USER_LEN_UTF8];
    char szCommentor[QD_AM_USER_LEN_UTF8];
} QDAlarmRecordUTF8;

/* nAckType stands before nRestored here, unlike in QDAlarmRecordUTF8, so the two records cannot be
   cast or block-copied into each other. */
typedef struct _QDSPCAlarmRecordUTF8 {
    uint32 nSPCTagID;
    QDTime tvStartTime;
    QDTime tvEndTime;
    QDTime tvAckTime;
    QDTime tvCommentTime;
    uint8 nAcked;
    uint8 nAckType;
    uint8 nRestored;
    uint8 nCommented;
    int8 nValue;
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
    char szSrcValue[QD_AM_SRC_VALUE_LEN_UTF8];
    char szComment[QD_AM_COMMENT_LEN_UTF8];
    char szAcker[QD_AM_USER_LEN_UTF8];
    char szCommentor[QD_AM_USER_LEN_UTF8];
} QDSPCAlarmRecordUTF8;

typedef struct _QDAlarmQueryUTF8 {
    QDTime tvStart;
    QDTime tvEnd;
    int8 nAckMask;
    int8 nTypeMask;
    int8 nPriorMask;
    int8 nRestoreMask;
    int8 nCommentMask;
} QDAlarmQueryUTF8;

/* Lacks the type and priority masks, so nRestoreMask lies at another offset than in
   QDAlarmQueryUTF8 and each query type needs its own QueryWriter. */
typedef struct _QDSPCAlarmQueryUTF8 {
    QDTime tvStart;
    QDTime tvEnd;
    int8 nAckMask;
    int8 nRestoreMask;
    int8 nCommentMask;
} QDSPCAlarmQueryUTF8;

#ifdef __cplusplus
}
#endif

#endif
