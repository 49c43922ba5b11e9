/* Byte order and value packing shared by the wire codecs: every number
 * travels little-endian, strings and blobs as raw bytes. */
#ifndef QD_PACK_VALUE_H
#define QD_PACK_VALUE_H

#include "data_types.h"
#include "qd_export.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

QD_EXPORT void byte_swap(void* pWord, int32 nLen);
QD_EXPORT bool is_cpu_big_endian(void);
/* Converts nLen bytes between host and wire order in place. */
QD_EXPORT void serial(void* pValue, int32 nLen);
/* Copies nLen bytes to pBuf and puts them in wire order unless bStrBlob. */
QD_EXPORT void pack_value(const void* pValue, int32 nLen, char* pBuf, bool bStrBlob);
/* Copies nLen bytes from pBuf and puts them in host order unless bStrBlob. */
QD_EXPORT void unpack_value(const char* pBuf, void* pValue, int32 nLen, bool bStrBlob);

/* Releases a message or array allocated by a codec function; null is ignored. */
QD_EXPORT void proto_pack_free(char* pBuf);

#ifdef __cplusplus
}
#endif

#endif
