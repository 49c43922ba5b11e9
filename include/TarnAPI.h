/* qdTarnAPI: the exported C interface of the qd3 client library.
 *
 * Every function returns 0 on success or a six-digit error code. Texts and
 * arrays the library hands out are released with its matching free
 * function. */
#ifndef QD3_TARNAPI_H
#define QD3_TARNAPI_H

#include "data_types.h"
#include "qd3Enum.h"
#include "qd3Struct.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connection to the config centre (nt3_) -------------------------- */

/* Connects the process to the config centre (host and optional backup).
 * Calls for the same host address and port are counted; each one is
 * matched by an nt3_disconnect. Another host or port while connected gives
 * 117827. A first call that reaches no node still holds the connection
 * (returning the connect code); it is retried in the background. */
QD_EXPORT int32 nt3_connect(const QD3Connection* pInfo);
/* Releases one nt3_connect; the last one closes the connection. */
QD_EXPORT int32 nt3_disconnect(void);

/* ---- config-centre utilities (cc3_) ---------------------------------- */

/* Sends a text command ("key=value;" pairs) to the config centre. The reply
 * text is stored at *szCmdOut (null when the reply is empty) and released
 * with cc3_cmd_free. */
QD_EXPORT int32 cc3_cmd(const char* szCmdIn, char** szCmdOut);
/* Releases a reply of cc3_cmd; null is ignored. */
QD_EXPORT void cc3_cmd_free(char* szCmdOut);

#ifdef __cplusplus
}
#endif

#endif
