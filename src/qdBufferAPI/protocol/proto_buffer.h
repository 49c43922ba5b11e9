/* Messages on the buffer queues between collectors and the buffer service,
 * and their codec. Both sides compile this one codec, so a message written by
 * either is read by the other.
 *
 * Control queue (id 1): init and login, each opening with a BufferHead.
 * Reply queue (one per init exchange): the init reply.
 * Data queue (granted in the init reply): record batches, a u16 count then
 * entries of u32 tag id, u16 record length L and L record bytes.
 * Every integer is little-endian.
 *
 * Packers that allocate set *out to NULL first and leave it NULL on failure;
 * the caller frees a message with proto_pack_free. */
#ifndef QD_PROTO_BUFFER_H
#define QD_PROTO_BUFFER_H

#include "data_types.h"
#include "pack_value.h"
#include "qd3Struct.h"
#include "sc_login.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BUFFER_PROTO_ERR_NULL_ARG 119501     /* missing buffer, output or record */
#define BUFFER_PROTO_ERR_SHORT 116201        /* message or room too short; init reply granting no queue */
#define BUFFER_PROTO_ERR_NO_MEMORY 110241
#define BUFFER_PROTO_ERR_BAD_TYPE 110653     /* record value type outside 0-7 */
#define BUFFER_PROTO_ERR_STR_LEN 110654      /* string or blob value above 1000 bytes */

enum {
    BUFFER_CMD_INIT = 1,
    BUFFER_CMD_LOGIN = 2
};

#define BUFFER_HEAD_LEN 38
#define BUFFER_INIT_INFO_LEN 4
#define BUFFER_LOGIN_LEN 192
#define BUFFER_INIT_MSG_LEN (BUFFER_HEAD_LEN + BUFFER_INIT_INFO_LEN)  /* 42 */
#define BUFFER_LOGIN_MSG_LEN (BUFFER_HEAD_LEN + BUFFER_LOGIN_LEN)     /* 230 */
#define BUFFER_INIT_RET_OK_LEN 8
#define BUFFER_INIT_RET_FAIL_LEN 4
#define BUFFER_REC_HEAD_LEN 12        /* seconds, milliseconds, quality, type */
#define BUFFER_REC_STR_MAX 1000       /* bytes of a string or blob value */
#define BUFFER_ENTRY_HEAD_LEN 6       /* tag id and record length of a batch entry */
#define BUFFER_BATCH_MAX 1024000      /* bytes of one batch */
#define BUFFER_BATCH_MAX_COUNT 65535  /* entries of one batch (u16 count) */

/* Opens every control message. The addresses are dotted IPv4 text,
 * NUL-terminated and zero-filled; szBakIP is empty when there is no backup. */
typedef struct _BufferHead {
    uint16 nCommand;  /* BUFFER_CMD_INIT or BUFFER_CMD_LOGIN */
    char szIP[16];
    uint16 nPort;
    char szBakIP[16];
    uint16 nBakPort;
} BufferHead;

/* In the init message: the collector's reply queue; in the init reply: the
 * data queue. */
typedef struct _BufferInitInfo {
    int32 nQueueID;
} BufferInitInfo;

/* The 38 head bytes into buf (room for 38); *len = 38. */
int32 proto_buffer_pack_head(BufferHead head, char* buf, int32* len);
/* Init message: head, then the reply queue id (42 bytes). */
int32 proto_buffer_pack_init_info(BufferHead head, BufferInitInfo info, char** out, int32* len);
/* Login message: head, then user name (64) and password (128) (230 bytes). */
int32 proto_buffer_pack_login_info(BufferHead head, ProtoScLogin login, char** out, int32* len);
/* Init reply: a non-zero result is returned as it is; result 0 must carry a
 * queue id above 0. */
int32 proto_buffer_unpack_init_ret(char* buf, int32 len, BufferInitInfo* info);

/* The head of a control message of len bytes (116201 below 38). */
int32 proto_buffer_unpack_head(char* buf, int32 len, BufferHead* head);
/* The reply queue id of an init body (buf after the head, len the bytes
 * after it); bytes after the fourth are ignored. */
int32 proto_buffer_unpack_init_info(char* buf, int32 len, BufferInitInfo* info);
/* Init reply: {0, queue id} for result 0, otherwise {result}. */
int32 proto_buffer_pack_init_ret(int32 result, BufferInitInfo info, char** out, int32* len);

/* Record length L for the record's type: 13, 14, 16, 16, 20, 13, 14 + n,
 * 14 + n for types 0 to 7; 0 for any other type (or a null record). */
int32 GetRecLen(const QD3Record* rec);
/* Writes one record of the given type (the low byte of rec->nTagType); *len
 * is the room on entry and the bytes written on return. A type above 7
 * writes the 12 head bytes only. */
int32 buffer_proto_pack_qdrecord(QD3Record* rec, uint8 type, char* buf, int32* len);
/* Reads one record of len bytes into rec; a string or blob value goes into
 * rec->value.strBlob.pBuf, which must hold the length the record gives for
 * it (1000 bytes hold any; a longer one is refused). Never reads past len. */
int32 buffer_proto_parse_buffer_to_qdrecord(QD3Record* rec, const char* buf, int32 len);

#ifdef __cplusplus
}
#endif

#endif
