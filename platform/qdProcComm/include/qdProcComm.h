/* qdProcComm: named shared-memory areas between processes. Each area holds
 * numbered message queues, a pool of fixed-size blocks the messages are kept
 * in, and a common block of bytes.
 *
 * Every process opens the area by name with proccomm_init (the first one
 * creates it, owner-only). A queue is registered (proccomm_reg) before any
 * send or receive on it, by sender and receiver alike; many processes may
 * write to one queue, one registration reads it. One receive returns one
 * whole message as it was sent, and each writer's messages arrive in the
 * order it sent them.
 *
 * Nothing is ever stranded: a message sent to a queue without registrations
 * is dropped at once, the messages left when a queue's last registration ends
 * are dropped (unless the queue is kept, see proccomm_keep_queue), and the
 * registrations, id reservations and half-sent messages of a process that
 * died are reclaimed by the others. A process that forks
 * opens the area again in the child; handles do not cross a fork.
 *
 * Every call returns 0 or one of the codes below, except
 * proccomm_get_unused_block_percent. */
#ifndef QD_PROCCOMM_H
#define QD_PROCCOMM_H

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */
#define PROCCOMM_ERR_INVALID_ARG      116101 /* null pointer, bad name, size, block size or queue count */
#define PROCCOMM_ERR_INVALID_HANDLE   116102 /* null or released area or queue handle */
#define PROCCOMM_ERR_INVALID_QUEUE    116103 /* queue id outside 1 .. queue count of the area */
#define PROCCOMM_ERR_AREA             116104 /* the area could not be created, opened or mapped, or is damaged */
#define PROCCOMM_ERR_NO_SPACE         116105 /* too few unused blocks for the message */
/* 116106 belongs to the collector library (area less than 30 % free). */
#define PROCCOMM_ERR_RECV_QUIT        116107 /* proccomm_recv_quit was called for this registration */
#define PROCCOMM_ERR_RECV_TIMEOUT     116108 /* no message within the time-out */
#define PROCCOMM_ERR_MSG_SIZE         116109 /* message length below 1 or above PROCCOMM_MAX_MESSAGE */
#define PROCCOMM_ERR_BUFFER_TOO_SMALL 116110 /* the first message is longer than the room; *len is its length */
#define PROCCOMM_ERR_NO_QUEUE_ID      116111 /* every queue id is in use */
#define PROCCOMM_ERR_TABLE_FULL       116112 /* too many open handles or registrations on the area */
#define PROCCOMM_ERR_COMMON_RANGE     116113 /* offset or length outside the common block */
#define PROCCOMM_ERR_NOT_REGISTERED   116114 /* the queue handle is not a registration of that id on that area */
#define PROCCOMM_ERR_NO_MEMORY        116115 /* no memory for a handle */
#define PROCCOMM_ERR_ACCESS           116116 /* the area exists but belongs to another user */
#define PROCCOMM_ERR_NOT_HELD         116117 /* no message of that id is held through this handle */

/* Longest message. */
#define PROCCOMM_MAX_MESSAGE 1024000

/* proccomm_recv time-out that waits without limit. */
#define PROCCOMM_WAIT_FOREVER 0xFFFFFFFFu

/* Size of every area's common block. The server registry of the buffer
 * service (a 4-byte count and up to 256 entries of 256 bytes, 65,540 bytes)
 * fits from offset 0; the bytes from 65,536 + 4,096 on are free for other
 * small fixed slots. A new area's common block is all zeros. */
#define PROCCOMM_COMMON_BLOCK_SIZE 131072

typedef struct qd_proccomm_area* ProcCommHandle;
typedef struct qd_proccomm_queue* ProcCommQueueHandle;

/* Opens the area `name` (at most 255 characters), creating it when missing
 * with a pool of sizeMB MiB in blocks of blockSize bytes and queueCount queues
 * (ids 1 .. queueCount). An existing area keeps the geometry it was created
 * with. *area is NULL on failure. */
QD_EXPORT int32 proccomm_init(const char* name, int32 sizeMB, int32 blockSize, int32 queueCount,
                              ProcCommHandle* area);
/* Ends every registration made through the handle, drops its id reservations
 * and closes the area for this process (the area itself stays). The queue
 * handles of those registrations are freed too. NULL is ignored. */
QD_EXPORT int32 proccomm_release(ProcCommHandle area);

/* Registers queue `queueId` for this process; a queue may be registered
 * several times, each registration having its own handle and quit flag. */
QD_EXPORT int32 proccomm_reg(ProcCommHandle area, int32 queueId, ProcCommQueueHandle* queue);
/* Ends a registration and frees its handle. When it was the queue's last,
 * the messages left in the queue are dropped. */
QD_EXPORT int32 proccomm_unreg(ProcCommHandle area, int32 queueId, ProcCommQueueHandle queue);

/* An id other than 0 and 1 that no live process has registered or reserved
 * and whose queue holds no message. It stays reserved for this handle until
 * the handle registers it, is released, or its process dies. */
QD_EXPORT int32 proccomm_get_unused_queueid(ProcCommHandle area, int32* id);

/* Queues one message of len bytes (1 .. PROCCOMM_MAX_MESSAGE). Never waits
 * for room: PROCCOMM_ERR_NO_SPACE when the pool lacks blocks. */
QD_EXPORT int32 proccomm_send(ProcCommQueueHandle queue, const char* buf, int32 len);
/* Receives the first message of the queue. *len is the room of buf on entry
 * and the message length on return.
 *   wait 0: returns at once; 0 with *len 0 when nothing is queued.
 *   wait 1: waits up to timeoutMs (PROCCOMM_WAIT_FOREVER: without limit);
 *           PROCCOMM_ERR_RECV_TIMEOUT when none came.
 * Once proccomm_recv_quit was called for this registration every receive
 * returns PROCCOMM_ERR_RECV_QUIT. A message longer than the room stays first
 * in the queue: PROCCOMM_ERR_BUFFER_TOO_SMALL with *len set to its length. */
QD_EXPORT int32 proccomm_recv(ProcCommQueueHandle queue, char* buf, int32* len, int32 wait, uint32 timeoutMs);
/* A receive that leaves the message in the area, held by this handle, until
 * proccomm_ack(queue, *msgId): a reader that must not lose what it took
 * acknowledges a message only once it is safe elsewhere. Messages still held
 * when the registration ends, the handle is released or its process dies go
 * back to the front of the queue in their order, for the next reader.
 * *msgId is -1 when no message was returned. */
QD_EXPORT int32 proccomm_recv_hold(ProcCommQueueHandle queue, char* buf, int32* len, int32 wait, uint32 timeoutMs,
                                   int32* msgId);
/* Frees a held message; PROCCOMM_ERR_NOT_HELD when msgId is not a message
 * held through this handle on this queue. */
QD_EXPORT int32 proccomm_ack(ProcCommQueueHandle queue, int32 msgId);
/* Keeps the queue for good: its messages wait for a reader however its
 * registrations come and go, and its id is never handed out as unused. */
QD_EXPORT int32 proccomm_keep_queue(ProcCommQueueHandle queue);

/* Marks this registration as quitting and wakes its blocked receive (from
 * any thread). Other registrations of the same queue are not affected. */
QD_EXPORT int32 proccomm_recv_quit(ProcCommQueueHandle queue);

/* Unused share of the area's blocks, 0 to 1; 0 for a NULL handle. */
QD_EXPORT double proccomm_get_unused_block_percent(ProcCommHandle area);

/* Read and write len bytes of the common block at offset; a range outside
 * PROCCOMM_COMMON_BLOCK_SIZE is refused with PROCCOMM_ERR_COMMON_RANGE. Each
 * call is atomic with respect to the other common-block calls. */
QD_EXPORT int32 proccomm_commonblock_read(ProcCommHandle area, int32 offset, char* buf, int32 len);
QD_EXPORT int32 proccomm_commonblock_write(ProcCommHandle area, int32 offset, const char* buf, int32 len);

#ifdef __cplusplus
}
#endif

#endif
