/* Snapshot messages of the data-node protocol: saves, queries, out-of-order
 * saves, change registrations, the change-notification entry and the replies
 * of the expression-calculation user.
 *
 * Whole-request packers allocate the request to its length with the C
 * allocator; the caller releases it with proto_pack_free. After a packer
 * fails no buffer is left allocated and the buffer output is null. */
#ifndef QD_PROTO_SNAPSHOT_H
#define QD_PROTO_SNAPSHOT_H

#include "proto_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Who builds a save or query request; decides the head. */
typedef enum _QD_PROTO_SNAPSHOT_USER {
    QD_EXP_CALC_USE_SNAPSHOT = 0,  /* 9-byte extended head */
    QD_OTHERS_USE_SNAPSHOT = 1     /* 6-byte head */
} QD_PROTO_SNAPSHOT_USER;

/* Most records of one request (the wire count is 16 bits). */
#define QD_SN_MAX_RECORDS 65535

/* Result of a save reply in which some records failed; reported as 119609. */
#define QD_SN_SERVER_SOME_FAILED 111157
#define QD_SN_SAVE_NOT_PROCESSED 119609
/* Server result of a save reply that carries no record codes. */
#define QD_SN_SERVER_NO_CODES 110707
#define QD_SN_QUERY_SOME_FAILED 119610
#define QD_SN_REPLY_SHORT 119613
#define QD_SN_BAD_STR_BLOB_LEN 119547

typedef struct _ProtoSnSaveSnapshots {
    uint16 nRecordNum;
    uint32* pTagIDs;
    uint8* pSecuritys;        /* not read: 1 is sent for every tag */
    QDRecord* pRecords;
    int32** ppErrorCodes;     /* where the reply reader stores each record's code */
} ProtoSnSaveSnapshots;

/* About 2.6 MB: allocate on the heap, never on the stack. */
typedef struct _ProtoSnSaveDisorder {
    uint16 nRecordNum;
    uint32 nTagID;
    QDRecord records[QD_SN_MAX_RECORDS];
} ProtoSnSaveDisorder;

typedef struct _ProtoSnQuerySnapshots {
    uint16 nRecordNum;
    uint32* pTagID;
    uint8* pSecurity;         /* not read */
} ProtoSnQuerySnapshots;

typedef struct _ProtoSnRegisterCallback {
    int32 nTagNum;
    uint32* pTagID;
} ProtoSnRegisterCallback;

typedef struct _ProtoSnRegisterRest {
    int32 nTagNum;
    QDRegInfo* pRegInfo;
} ProtoSnRegisterRest;

/* ---- saves (commands 2 and 250) ---------------------------------------- */

QD_EXPORT int32 proto_pack_sn_save_snapshots(ProtoCmdHeadAPI cmdHead, ProtoSnSaveSnapshots* pProto, char** pBuffer,
                                             int32* pnLenBuffer);
QD_EXPORT int32 proto_pack_sn_save_snapshots_for_expcalc(ProtoCmdHeadSRV cmdHead, ProtoSnSaveSnapshots* pProto,
                                                         char** pBuffer, int32* pnLenBuffer);
/* pCmdHead points to a ProtoCmdHeadSRV for QD_EXP_CALC_USE_SNAPSHOT, else to a
 * ProtoCmdHeadAPI. */
QD_EXPORT int32 proto_pack_sn_save_snapshots_in(QD_PROTO_SNAPSHOT_USER usefor, void* pCmdHead,
                                                ProtoSnSaveSnapshots* pProto, char** pBuffer, int32* pnLenBuffer);
/* Reads a save reply into *pnResult (111157 becomes 119609) and, through the
 * description's code pointers, each record's widened code. */
QD_EXPORT int32 proto_unpack_sn_save_snapshots_ret(char* pRecvBuf, int32 nRecvBufLen, int32* pnResult,
                                                   ProtoSnSaveSnapshots* pProto);

/* ---- queries (command 4) ----------------------------------------------- */

QD_EXPORT int32 proto_pack_sn_query_snapshots(ProtoCmdHeadAPI cmdHead, ProtoSnQuerySnapshots* pProto,
                                              char** ppBuffer, int32* pnBufferLen);
QD_EXPORT int32 proto_pack_sn_query_snapshots_for_expcalc(ProtoCmdHeadSRV cmdHead, ProtoSnQuerySnapshots* pProto,
                                                          char** ppBuffer, int32* pnBufferLen);
QD_EXPORT int32 proto_pack_sn_query_snapshots_in(QD_PROTO_SNAPSHOT_USER user, void* pCmdHead,
                                                 ProtoSnQuerySnapshots* pProto, char** ppBuffer,
                                                 int32* pnBufferLen);
/* Reads a query reply for nRecNum tags. Each record is read with the type the
 * caller set in pRecords[i].nTagType; string and blob bytes are copied into
 * the caller's pBuf (1000 bytes). A position whose tag id is 0 keeps its code.
 * A non-zero server result returns 0 at once with *pnResult set. */
QD_EXPORT int32 proto_unpack_sn_query_snapshots_ret(char* pRecvBuf, int32 nRecvBytes, int32* pnResult,
                                                    uint32* pnTagIDS, QDRecord* pRecords, int32* pnErrCodes,
                                                    int32 nRecNum);

/* ---- out-of-order saves ------------------------------------------------ */

/* One tag; the command in the head is the caller's. */
QD_EXPORT int32 proto_pack_sn_save_disorder_snapshots(ProtoCmdHeadAPI cmdHead, ProtoSnSaveDisorder* pProto,
                                                      char** ppBuffer, uint32* pnLenBuf);
/* Many tags (command 194): adjacent records of one tag share a group. Tag ids
 * must not be 0. *pnLenBuf is the bytes written, which is what is sent. */
QD_EXPORT int32 proto_pack_sn_tags_save_disorder_snapshots(ProtoCmdHeadAPI cmdHead, uint16 nRecNum,
                                                           uint32* nTagIDs, QDRecord* records, char** ppBuffer,
                                                           uint32* pnLenBuf);

/* ---- registrations (241-247) ------------------------------------------- */

/* pCmdHead points to a ProtoCmdHeadAPI. */
QD_EXPORT int32 proto_pack_sn_register_callback(void* pCmdHead, ProtoSnRegisterCallback* pProto,
                                                char** ppBuffer, int32* pnBufferLen);
QD_EXPORT int32 proto_pack_sn_register_Rest(void* pCmdHead, ProtoSnRegisterRest* pProto, char** ppBuffer,
                                            int32* pnBufferLen);

/* ---- notifications ------------------------------------------------------ */

/* Decodes the snapshot or value-change entry at pCommand, of which comm_len
 * bytes remain in the message; *pUsedLen is the entry's length. An entry
 * whose length is shorter than what it holds, or runs past comm_len, is
 * refused with 116201. String and blob bytes are a fresh allocation the
 * receiver frees (free). */
QD_EXPORT int32 proto_unpack_sn_update_notify_with_type(char* pCommand, int32 comm_len, uint32* pTagID,
                                                        QDRecord* pRecord, int32* pUsedLen);

/* ---- expression-calculation replies ------------------------------------ */

/* Save reply: result at offset 18; codes from offset 22 copied unwidened. */
QD_EXPORT int32 proto_unpack_ec_save_snapshots_ret(char* pCommand, int32 comm_len, int32* pRet, uint16* pRetCode,
                                                   int32 nRecNum);
/* Query reply: widened codes into pQueryRet; string and blob pBuf point into
 * the message. */
QD_EXPORT int32 proto_unpack_ec_query_snapshots_ret(char* pCommand, int32 comm_len, int32* pRet,
                                                    int32* pQueryRet, QDRecord* pRecord, int32 nRecNum);
QD_EXPORT void proto_decode_err_code(uint16 nErrCode, int32* pErrCode);

#ifdef __cplusplus
}
#endif

#endif
