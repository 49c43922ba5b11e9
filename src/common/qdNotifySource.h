/* Where the notice being dispatched came from: an internal call of the
 * data-node library for the main client library, not part of its public
 * interface. */
#ifndef QD_NOTIFY_SOURCE_H
#define QD_NOTIFY_SOURCE_H

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Valid only inside a notification callback, on the dispatch thread: the
 * address (with its NUL, into nLen bytes) and port of the connection the
 * notice arrived on. 0; 119501 for a null pointer or nLen <= 0; 119502
 * outside a callback or when the address does not fit. */
QD_EXPORT int32 nt_get_notify_source(char* szIP, int32 nLen, uint16* pnPort);

#ifdef __cplusplus
}
#endif

#endif
