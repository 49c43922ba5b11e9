/* Alarm-record messages of the data-node protocol: the bodies of the record
 * queries, acknowledgements and comments, and the readers of their replies.
 *
 * Packers take the space left in *pnBufLen and store the bytes written;
 * readers take the reply bytes and their length. A record travels as the
 * fields its int64 field mask selects, in bit order. */
#ifndef QD_PROTO_ALARM_RECORD_H
#define QD_PROTO_ALARM_RECORD_H

#include "alarm_struct.h"
#include "proto_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field mask of an alarm record: bit n selects field n in bit order. */
#define AM_REC_MASK_TAG_ID 0x0001LL
#define AM_REC_MASK_START_TIME 0x0002LL
#define AM_REC_MASK_END_TIME 0x0004LL
#define AM_REC_MASK_ACK_TIME 0x0008LL
#define AM_REC_MASK_COMMENT_TIME 0x0010LL
#define AM_REC_MASK_ACKED 0x0020LL
#define AM_REC_MASK_RESTORED 0x0040LL
#define AM_REC_MASK_PRIORITY 0x0080LL
#define AM_REC_MASK_ACK_TYPE 0x0100LL
#define AM_REC_MASK_ALARM_TYPE 0x0200LL
#define AM_REC_MASK_SRC_VALUE 0x0400LL
#define AM_REC_MASK_TEST 0x0800LL
#define AM_REC_MASK_COMMENT 0x1000LL
#define AM_REC_MASK_ACKER 0x2000LL
#define AM_REC_MASK_COMMENTOR 0x4000LL
#define AM_REC_MASK_COMMENTED 0x8000LL   /* travels last */
#define AM_REC_MASK_ALL 0xFFFFLL

/* Bytes of a query condition on the wire. */
#define AM_REC_QUERY_LEN 17

typedef struct _ProtoAmAckAlarmC2S {
    uint16 nAckNum;
    uint32* pTagIDs;
    QDTime* pAlarmTimes;    /* start time of each alarm */
} ProtoAmAckAlarmC2S;

typedef struct _ProtoAmCommentAlarmC2S {
    uint16 nCommentNum;
    uint32* pTagIDs;
    QDTime* pAlarmTimes;
    char szComment[512];    /* UTF-8 */
} ProtoAmCommentAlarmC2S;

typedef struct _ProtoAmQuerySnapShotsC2S {
    uint64 nPropMask;
    uint16 nRecNum;
    uint32* pTagIDs;
    uint8* pSecurity;       /* not read: 1 is sent for every tag */
} ProtoAmQuerySnapShotsC2S;

typedef struct _ProtoAmQueryTagRecsC2S {
    uint64 nPropMask;
    uint32 nTagID;
    uint16 nRecNum;
    QDAlarmQueryUTF8 query;
} ProtoAmQueryTagRecsC2S;

typedef struct _ProtoAmQueryGroupRecsC2S {
    uint64 nPropMask;
    uint32 nGroupID;
    uint32 nStartTagID;
    QDTime tvOffset;
    uint16 nRecNum;
    QDAlarmQueryUTF8 query;
} ProtoAmQueryGroupRecsC2S;

typedef struct _ProtoAmQueryTagsAllRecsC2S {
    uint64 nPropMask;
    int32 nTagNum;
    uint32* pTagIDs;
    uint32 nStartTagID;
    QDTime tvOffset;
    uint16 nRecNum;
    QDAlarmQueryUTF8 query;
} ProtoAmQueryTagsAllRecsC2S;

/* ---- requests ------------------------------------------------------------ */

/* 46 and 186: u64 mask, u16 n, n ids, n flag bytes of 1 (10 + 5n). */
int32 proto_pack_am_query_snapshots_c2s(ProtoAmQuerySnapShotsC2S* pProto, char* pBuf, int32* pnBufLen);
/* 47: u64 mask, u32 tag id, u16 wanted, query (31 bytes). */
int32 proto_pack_am_query_tag_recs_c2s(ProtoAmQueryTagRecsC2S* pProto, char* pBuf, int32* pnBufLen);
/* 48: u64 mask, u32 group, u32 start tag, offset time, u16 wanted, query (41). */
int32 proto_pack_am_query_group_recs_c2s(ProtoAmQueryGroupRecsC2S* pProto, char* pBuf, int32* pnBufLen);
/* 162: u64 mask, u32 n, n ids, u32 start tag, offset time, u16 wanted, query
 * (41 + 4n). The request goes out zero-padded to 76 + 4n bytes with its head. */
int32 proto_pack_am_query_tags_all_recs_c2s(ProtoAmQueryTagsAllRecsC2S* pProto, char* pBuf, int32* pnBufLen);
/* 49 and 185: u16 n, n ids, n start times of 6 bytes (2 + 10n). */
int32 proto_pack_am_ack_alarm_c2s(ProtoAmAckAlarmC2S* pProto, char* pBuf, int32* pnBufLen);
/* 50 and 192: u16 n, n ids, n 8-byte time slots (last two bytes zero), u16
 * comment length with the NUL, the comment with the NUL (4 + 12n + length). */
int32 proto_pack_am_comment_alarm_c2s(ProtoAmCommentAlarmC2S* pProto, char* pBuf, int32* pnBufLen);
/* The 17-byte query: times, then priority, type, ack, restore and comment
 * masks (not the structure's order). */
int32 proto_pack_am_rec_query(const QDAlarmQueryUTF8* pQuery, char* pBuf, int32* pnBufLen);

/* ---- replies ------------------------------------------------------------- */

/* 46: i32 result (returned when not 0); per asked tag an i32 code into
 * nErrCodes[i] and, when 0, its record into pRecords[i]. */
int32 proto_unpack_am_query_snapshots_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32 nRecNum,
                                          int32* pnErrCode, QDAlarmRecordUTF8* pRecords, int32* nErrCodes);
/* 47, 48, 162: *pnRecNum is the capacity of pRecords on entry and the count
 * read on success; a non-zero result gives count 0 and returns 0. */
int32 proto_unpack_am_query_tag_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                         int32* pnRecNum, QDAlarmRecordUTF8* pRecords);
int32 proto_unpack_am_query_group_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                           int32* pnRecNum, QDAlarmRecordUTF8* pRecords);
int32 proto_unpack_am_query_tags_all_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                              int32* pnRecNum, QDAlarmRecordUTF8* pRecords);
/* One record of the masked fields. The record is cleared first and stays all
 * zero on failure. Texts are copied as received: one that fills its field
 * exactly carries no NUL of its own. */
int32 proto_unpack_am_recs(const char* pBuf, int32 nBufLen, int64 nMask, QDAlarmRecordUTF8* pRecord,
                           int32* pnUnpackedLen);

#ifdef __cplusplus
}
#endif

#endif
