/* Lowest layer of the data-node protocol: byte order, value packing, command
 * heads, result codes and the record wire forms.
 *
 * Every number travels little-endian and is packed one field at a time;
 * strings and blobs are raw bytes. */
#ifndef QD_PROTO_BASE_H
#define QD_PROTO_BASE_H

#include <string.h>

#include "data_types.h"
#include "pack_value.h"
#include "qd_common.h"
#include "qd_export.h"
#include "velora.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Codes of the codec. */
#define PROTO_ERR_NULL_ARG 110003          /* null buffer or output (heads, result codes) */
#define PROTO_ERR_NO_MEMORY 110241
#define PROTO_ERR_BAD_TAG_TYPE 110653      /* value type above 7 */
#define PROTO_ERR_BAD_STR_LEN 110654       /* string/blob length 0 or above 1000, in place */
#define PROTO_ERR_SHORT_BUFFER 111206      /* shorter than a head, result code or record */
#define PROTO_ERR_NULL_PROC_HEAD 111209
#define PROTO_ERR_PROTO_SHORT 116201       /* message or buffer shorter than its layout */
#define PROTO_ERR_PROTO_RANGE 116202       /* count or length out of range */
#define PROTO_ERR_PROTO_SERIALIZE 116203
#define PROTO_ERR_PROTO_PARSE 116204       /* a reply that is not a data node's */
#define PROTO_ERR_PROTO_NULL 116205        /* null argument of a message packer or reader */
#define PROTO_ERR_PROTO_STR_LEN 116206

/* Sizes of the wire forms. */
#define QD_CMD_HEAD_API_LEN 6
#define QD_CMD_HEAD_SRV_LEN 8
#define QD_CMD_HEAD_EXT_LEN 9
#define QD_RET_CODE_LEN 4
#define QD_PROC_COMM_HEAD_LEN 27
#define QD_RECORD_HEAD_LEN 8            /* seconds, milliseconds, quality */

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16 CMD_TYPE;
typedef uint16 TIMEOUT_TYPE_API;
typedef int32 TIMEOUT_TYPE_SRV;

/* Head of a client request. On the wire: timeout, version, a zero byte,
 * command (6 bytes); nReserve is not sent. */
typedef struct _ProtoCmdHeadAPI {
    CMD_TYPE nCommand;
    TIMEOUT_TYPE_API nTimeout;   /* seconds */
    uint8 nVersion;
    uint8 nReserve;
} ProtoCmdHeadAPI;

/* Head as the server holds it; 8 bytes on the wire, 9 in the extended form
 * that adds the stamp id. */
typedef struct _ProtoCmdHeadSRV {
    CMD_TYPE nCommand;
    TIMEOUT_TYPE_SRV nTimeout;
    uint8 nVersion;
    uint8 nReserve;
    uint8 nStmpID;
} ProtoCmdHeadSRV;

/* ---- command heads ---------------------------------------------------- */

QD_EXPORT int32 proto_pack_cmd_head(ProtoCmdHeadAPI cmdHead, char* pBuf, int32* pnBufLen);
QD_EXPORT int32 proto_unpack_cmd_head(const char* pBuf, int32 nBufLen, ProtoCmdHeadAPI* pCmdHead,
                                      int32* nUsedLen);
QD_EXPORT int32 proto_pack_cmd_head_srv(ProtoCmdHeadSRV cmdHead, char* pBuf, int32* pnBufLen);
QD_EXPORT int32 proto_unpack_cmd_head_srv(const char* pBuf, int32 nBufLen, ProtoCmdHeadSRV* pCmdHead,
                                          int32* nUsedLen);
QD_EXPORT int32 proto_pack_cmd_head_ext(ProtoCmdHeadSRV cmdHead, char* pBuf, int32* pnBufLen);
QD_EXPORT int32 proto_unpack_cmd_head_ext(const char* pBuf, int32 nBufLen, ProtoCmdHeadSRV* pCmdHead,
                                          int32* nUsedLen);

/* ---- result codes ----------------------------------------------------- */

QD_EXPORT int32 proto_pack_ret_code(char* pBuf, int32 nBufLen, int32 nRet);
QD_EXPORT int32 proto_unpack_ret_code(char* pBuf, int32 nBufLen, int32* pnRet);
/* Builds a reply of the result and nTagNum (id, code) pairs; the caller
 * releases *pSendBuf with proto_pack_free. */
QD_EXPORT int32 proto_pack_ids_retcodes(const int32 nRet, const int32 nTagNum, const uint32* pTagIdArray,
                                        const int32* pErrorCodeArray, char** pSendBuf, int32* nSendLen);
/* Widens a 16-bit per-item code: 0 stays 0, above 20000 gets 90000 added. */
QD_EXPORT void decode_err_code(uint16 nErrCode, int32* pErrCode);

/* ---- process-communication head (server side) ------------------------- */

QD_EXPORT int32 convert_proc_comm_head_base(const char* pBuf, int32 nBufLen, ProcCommHead* pHead,
                                            uint32* pTimeOut);

/* ---- records ------------------------------------------------------------
 * Packers: *nBufLen is the capacity on entry, the bytes written on success.
 * A type above 7 packs the head only and succeeds. */

QD_EXPORT int32 proto_pack_qdrecord(QDRecord* pRecord, uint8 nTagType, char* pBuffer, int32* nBufLen);
QD_EXPORT int32 proto_pack_qdrecord_with_type(QDRecord* pRecord, uint8 nTagType, char* pBuffer,
                                              int32* nBufLen);
QD_EXPORT int32 proto_pack_qdinnerrecord(QDInnerRecord* pRecord, uint8 nTagType, char* pBuffer,
                                         int32* nBufLen);
QD_EXPORT int32 proto_pack_qdinnerrecord_with_type(QDInnerRecord* pRecord, uint8 nTagType, char* pBuffer,
                                                   int32* nBufLen);

/* Reads an untyped record of type nTagType; *nBufLen receives the bytes it
 * occupies. Trusts pBuffer to hold the whole record: code reading received
 * bytes uses proto_parse_buffer_to_qdrecord_bounded. */
QD_EXPORT int32 proto_parse_buffer_to_qdrecord(QDRecord* pRecord, uint8 nTagType, const char* pBuffer,
                                               int32* nBufLen, bool bHasMem);
QD_EXPORT int32 proto_parse_buffer_to_qdinnerrecord_with_type(QDInnerRecord* pRecord, const char* pBuffer,
                                                              int32* nBufLen, bool bHasMem);
/* Reads a typed record; string and blob bytes go into fresh memory the
 * receiver frees. nBufLen is not used: code reading received bytes uses
 * proto_unpack_qdrecord_with_type_bounded. */
QD_EXPORT int32 proto_unpack_qdrecord_with_type(QDRecord* pRecord, const char* pBuffer, int32 nBufLen);
/* As above for the server record; returns the bytes used as a negative
 * number on success. */
QD_EXPORT int32 proto_unpack_qdinnerrecord_with_type(QDInnerRecord* pRecord, const char* pBuffer,
                                                     int32 nBufLen);
/* Writes in wire order an untyped record whose nRecLen bytes lie in host order. */
QD_EXPORT int32 proto_serial_qdrecord_buffer(uint8 nTagType, char* pInBuffer, uint16 nRecLen,
                                             char* pOutBuffer);

/* ---- bounded record readers (internal) ---------------------------------
 * As the readers above, but a record that would run past the nLeft bytes
 * remaining is refused with 116201. */

int32 proto_parse_buffer_to_qdrecord_bounded(QDRecord* pRecord, uint8 nTagType, const char* pBuffer,
                                             int32 nLeft, int32* nBufLen, bool bHasMem);
/* *pUsedLen (may be null) receives the bytes the typed record occupies. */
int32 proto_unpack_qdrecord_with_type_bounded(QDRecord* pRecord, const char* pBuffer, int32 nLeft,
                                              int32* pUsedLen);

/* Writes pStr as a u16 length counting the NUL, then the bytes with the NUL,
 * and advances *ppBuf. The caller has made room. */
static inline void PackStringStep(char** ppBuf, const char* pStr)
{
    uint16 nLen = (uint16)(strlen(pStr) + 1);
    pack_value(&nLen, 2, *ppBuf, false);
    *ppBuf += 2;
    pack_value(pStr, nLen, *ppBuf, true);
    *ppBuf += nLen;
}

#ifdef __cplusplus
}
#endif

#endif
