// Shared helpers of the data-node client operations.
// Each family keeps its declarations inside its own section below.
#ifndef QD_QDAPICOMMON_H
#define QD_QDAPICOMMON_H

#include <cstring>
#include <type_traits>

#include "data_types.h"
#include "proto_base.h"

// Code of a reply shorter than its layout needs.
#define QD_API_ERR_SHORT_REPLY 119613

// ---- reply readers -------------------------------------------------------
// Each reads one fixed-size value at the reply cursor. With fewer bytes left
// than the value needs it returns 119613 and changes nothing; otherwise it
// stores the value, advances the cursor, reduces the bytes left and returns 0.

// Reads a little-endian number (4-byte integers, 1-byte unsigned).
template <typename T>
int32 decode_fix_item(T& value, char*& pRecvBuf, int32& nRecvBytes)
{
    static_assert(std::is_integral<T>::value && (sizeof(T) == 4 || sizeof(T) == 1),
                  "decode_fix_item reads 4-byte integers and single bytes");
    if (nRecvBytes < (int32)sizeof(T))
        return QD_API_ERR_SHORT_REPLY;
    unpack_value(pRecvBuf, &value, (int32)sizeof(T), false);
    pRecvBuf += sizeof(T);
    nRecvBytes -= (int32)sizeof(T);
    return 0;
}

// Copies a fixed-size property value as it lies in the reply.
template <typename T>
int32 decode_tag_prop_item_fix(T& value, char*& pRecvBuf, int32& nRecvBytes)
{
    static_assert(std::is_arithmetic<T>::value, "decode_tag_prop_item_fix reads numbers and flags");
    if (nRecvBytes < (int32)sizeof(T))
        return QD_API_ERR_SHORT_REPLY;
    memcpy(&value, pRecvBuf, sizeof(T));
    pRecvBuf += sizeof(T);
    nRecvBytes -= (int32)sizeof(T);
    return 0;
}

// A flag byte other than 0 or 1 must not be copied into a bool as it lies.
template <>
inline int32 decode_tag_prop_item_fix<bool>(bool& value, char*& pRecvBuf, int32& nRecvBytes)
{
    if (nRecvBytes < 1)
        return QD_API_ERR_SHORT_REPLY;
    value = pRecvBuf[0] != 0;
    pRecvBuf += 1;
    nRecvBytes -= 1;
    return 0;
}

#endif
