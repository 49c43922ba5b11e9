/* qdOS: the operating-system layer. Flat C interface; every function returns
 * 0, a six-digit code of the layer, or the platform's errno passed on. */
#ifndef QD_OS_H
#define QD_OS_H

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- common types and codes ---------------------------------------- */


/* ---- files (os_file) ----------------------------------------------- */


/* ---- directories (os_dir) ------------------------------------------ */


/* ---- keyboard (os_io) ---------------------------------------------- */
/* 1 when a character waits on standard input (not consumed), else 0. */
QD_EXPORT int os_kb_hit(void);


/* ---- threads (os_thread) ------------------------------------------- */


/* ---- processes (os_process) ---------------------------------------- */


/* ---- events, file views and shared memory (os_event, os_mem) ------- */


/* ---- time and calendar (os_time) ----------------------------------- */


/* ---- network (os_network) ------------------------------------------ */


#ifdef __cplusplus
}
#endif

#endif
