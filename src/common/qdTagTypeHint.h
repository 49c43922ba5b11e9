/* Tag types the main client library already holds (read with the tags'
 * records from the config centre), handed to the type cache of one
 * data-node connection, so that reads and saves of many tags need not ask
 * the node for each type: an internal call of the data-node library for the
 * main client library, not part of its public interface. */
#ifndef QD_TAG_TYPE_HINT_H
#define QD_TAG_TYPE_HINT_H

#include "data_types.h"
#include "qd_export.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Caches pTypes[i] for the node-local id pTagIDs[i], i < nTagNum, unless the
 * connection already holds a type for that id (the node's own answer is
 * kept); ids of 0 and types above the last tag type are skipped. 0 (also for
 * nTagNum <= 0); 119502 for a handle that is not a connection; 119501 for a
 * null array. */
QD_EXPORT int32 nt_cache_tag_types(QDHANDLE hServer, int32 nTagNum, const uint32* pTagIDs, const uint8* pTypes);

#ifdef __cplusplus
}
#endif

#endif
