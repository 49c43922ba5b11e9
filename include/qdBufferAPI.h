/* qdBufferAPI: the collector's link to the buffer service.
 *
 * A collector hands its records to the buffer service (qdBuffer) over the
 * queues of a named shared area instead of writing to the servers itself. The
 * area's name and size come from the Buffer element of DE3Deziri.xml in the
 * config directory one level above the working directory.
 *
 * Calling order: buffer_init; optionally buffer_set_charset and buffer_login;
 * buffer_send_records as often as needed; buffer_release last. A handle is
 * used by one thread at a time. Each call returns 0 or a result code: those
 * below, or a code of the queue library or of the character conversion passed
 * on as it is (116108: the service did not answer the init message within
 * 3000 ms). */
#ifndef QD_BUFFER_API_H
#define QD_BUFFER_API_H

#include "data_types.h"
#include "qd3Struct.h"
#include "qd_export.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_BUFFER_ERR_NULL_ARG 119501      /* a null or unknown (released) handle, array, address or output */
#define QD_BUFFER_ERR_ADDRESS 119504       /* an address longer than 15 characters */
#define QD_BUFFER_ERR_REC_NUM 119545       /* a negative record count */
#define QD_BUFFER_ERR_USER 119585          /* no user name */
#define QD_BUFFER_ERR_PASSWORD 119587      /* no password */
#define QD_BUFFER_ERR_AREA_FULL 116106     /* fewer than 30 % of the shared area's blocks are free */
#define QD_BUFFER_ERR_CFG_OPEN 110201      /* DE3Deziri.xml cannot be opened */
#define QD_BUFFER_ERR_CFG_LOAD 110851      /* DE3Deziri.xml cannot be read or is no XML document */
#define QD_BUFFER_ERR_CFG_MISSING 110852   /* no Buffer element or no name attribute */
#define QD_BUFFER_ERR_CFG_TOO_LONG 110855  /* a Buffer name above 255 characters */

/* Opens the shared area, announces the collector to the service with the
 * config centre's host and backup (szBakIP may be NULL or empty: none) and
 * waits up to 3000 ms for the data queue the service grants. On success
 * *pBufferHandle is the new handle; on failure it is NULL and nothing stays
 * open. */
QD_EXPORT int32 buffer_init(const char* szIP, uint16 nPort, const char* szBakIP, uint16 nBakPort,
                            QD3HANDLE* pBufferHandle);

/* Queues the login the service uses for this collector's records; the texts
 * are in the handle's character set (buffer_set_charset) and must fit 63 and
 * 127 bytes in UTF-8. No answer is awaited. */
QD_EXPORT int32 buffer_login(QD3HANDLE hBuffer, const char* szUser, const char* szPwd);

/* Queues the records in batches without waiting for the service. nErrCodes
 * gets one code per record: 0 once the record is queued; 110654 for a string
 * or blob above 1000 bytes and 119501 for one without bytes, which are left
 * out while the others go; otherwise the call's failure code. A non-zero
 * result means exactly the records holding 0 were queued. nRecNum 0 queues
 * an empty batch.
 * A record's nTagType must be its tag's own type: the service sends the
 * member of value that nTagType names, with that type, unchecked; the data
 * node refuses a record of another type, and the service drops what the
 * node refused for good (logged in its log and counted), keeping nothing of
 * it for a retry. */
QD_EXPORT int32 buffer_send_records(QD3HANDLE hBuffer, int32 nRecNum, uint32* nTagIDs, QD3Record* records,
                                    int32* nErrCodes);

/* The character set of later buffer_login texts (QD3_SYS at creation); a
 * NULL or unknown handle is ignored. */
QD_EXPORT void buffer_set_charset(QD3HANDLE hBuffer, QD3_CHARSET charset);

/* Closes the handle; NULL, a released or an unknown handle is accepted and
 * left alone. Always 0. */
QD_EXPORT int32 buffer_release(QDHANDLE hBuffer);

#ifdef __cplusplus
}
#endif

#endif
