/* qdOS: character-set conversion between UTF-8 and the caller's set. */
#ifndef QD_OS_LANGUAGE_H
#define QD_OS_LANGUAGE_H

#include "os/os.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
}
#endif

#endif
