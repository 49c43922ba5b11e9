/* qdOS: thread locks, process semaphores and process mutexes. */
#ifndef QD_OS_LOCK_H
#define QD_OS_LOCK_H

#include "os/os.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
}
#endif

#endif
