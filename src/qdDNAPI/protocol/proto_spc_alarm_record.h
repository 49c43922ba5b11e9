/* SPC alarm-record messages of the data-node protocol. Acknowledgements,
 * comments and snapshot-query requests use the alarm-record writers. */
#ifndef QD_PROTO_SPC_ALARM_RECORD_H
#define QD_PROTO_SPC_ALARM_RECORD_H

#include "proto_alarm_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field mask of an SPC alarm record, in bit order; bit 15 selects nothing. */
#define SPC_REC_MASK_TAG_ID 0x0001LL
/* Each value is 1 shifted by the case number in read_field, so 0x0010 is bit 4 and selects
   tvCommentTime. Moving a mask means moving its case as well. */
#define SPC_REC_MASK_START_TIME 0x0002LL
#define SPC_REC_MASK_END_TIME 0x0004LL
#define SPC_REC_MASK_ACK_TIME 0x0008LL
#define SPC_REC_MASK_COMMENT_TIME 0x0010LL
#define SPC_REC_MASK_ACKED 0x0020LL
#define SPC_REC_MASK_ACK_TYPE 0x0040LL
#define SPC_REC_MASK_RESTORED 0x0080LL
#define SPC_REC_MASK_COMMENTED 0x0100LL
#define SPC_REC_MASK_VALUE 0x0200LL
#define SPC_REC_MASK_RULES 0x0400LL      /* the ten rule values */
/* Bits 11 to 14 select text fields; the bits below them select numbers, times and the rule block. */
#define SPC_REC_MASK_SRC_VALUE 0x0800LL
#define SPC_REC_MASK_COMMENT 0x1000LL
#define SPC_REC_MASK_ACKER 0x2000LL
/* This is the highest bit in use, and the record reader passes its position, 14, to the shared
   mask reader. A further field needs that bound raised too. */
#define SPC_REC_MASK_COMMENTOR 0x4000LL

/* Two times of 6 bytes and three masks of 1 byte: 12 + 3 = 15. */
#define SPC_REC_QUERY_LEN 15

/* In-memory form only: the packer writes field by field, so sizeof does not give the wire length.
   On the wire it is 8 + 4 + 2 + 15 = 29 bytes. */
typedef struct _ProtoSPCAmQueryTagRecsC2S {
    uint64 nPropMask;
    uint32 nTagID;
    uint16 nRecNum;
    QDSPCAlarmQueryUTF8 query;
} ProtoSPCAmQueryTagRecsC2S;

/* On the wire 8 + 4 + 4 + 6 + 2 + 15 = 39 bytes, the time offset taking 6. */
typedef struct _ProtoSPCAmQueryGroupRecsC2S {
    uint64 nPropMask;
    uint32 nGroupID;
    uint32 nStartTagID;
    QDTime tvOffset;
    uint16 nRecNum;
    QDSPCAlarmQueryUTF8 query;
} ProtoSPCAmQueryGroupRecsC2S;

/* The 39 fixed bytes here include 4 for the tag count instead of a group id; each tag id adds 4,
   so three tags give 51 bytes. */
typedef struct _ProtoSPCAmQueryTagsAllRecsC2S {
    uint64 nPropMask;
    int32 nTagNum;
    /* The struct only points to the nTagNum ids, so the caller's array must stay alive until the
       request is packed. */
    uint32* pTagIDs;
    uint32 nStartTagID;
    QDTime tvOffset;
    uint16 nRecNum;
    QDSPCAlarmQueryUTF8 query;
} ProtoSPCAmQueryTagsAllRecsC2S;

/* 189 (29 bytes), 191 (39 bytes), 190 (39 + 4n bytes; sent zero-padded to
 * 76 + 4n with its head). */
int32 proto_pack_spc_am_query_tag_recs_c2s(ProtoSPCAmQueryTagRecsC2S* pProto, char* pBuf, int32* pnBufLen);
int32 proto_pack_spc_am_query_group_recs_c2s(ProtoSPCAmQueryGroupRecsC2S* pProto, char* pBuf, int32* pnBufLen);
int32 proto_pack_spc_am_query_tags_all_recs_c2s(ProtoSPCAmQueryTagsAllRecsC2S* pProto, char* pBuf,
                                                int32* pnBufLen);
/* The 15-byte query: times, then ack, restore and comment masks. */
int32 proto_pack_spc_rec_query(const QDSPCAlarmQueryUTF8* pQuery, char* pBuf, int32* pnBufLen);

/* Readers as their alarm-record counterparts. */
int32 proto_unpack_spc_am_query_snapshots_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32 nRecNum,
                                              int32* pnErrCode, QDSPCAlarmRecordUTF8* pRecords, int32* nErrCodes);
/* This reader and the next two decode the same reply layout through the same list reader; they
   differ only in the request they answer. */
int32 proto_unpack_spc_am_query_tag_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                             int32* pnRecNum, QDSPCAlarmRecordUTF8* pRecords);
int32 proto_unpack_spc_am_query_group_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                               int32* pnRecNum, QDSPCAlarmRecordUTF8* pRecords);
int32 proto_unpack_spc_am_query_tags_all_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                                  int32* pnRecNum, QDSPCAlarmRecordUTF8* pRecords);
/* The reply readers above use this function as their per-record callback, so its signature has to
   stay in step with what the shared templates call. */
int32 proto_unpack_spc_am_recs(const char* pBuf, int32 nBufLen, int64 nMask, QDSPCAlarmRecordUTF8* pRecord,
                               int32* pnUnpackedLen);

#ifdef __cplusplus
}
#endif

#endif
