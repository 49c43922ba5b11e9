// Fixed-width numbers in the wire's byte order (little-endian), written and
// read inline: the record loops would otherwise pay a call per field.
#ifndef QD_WIRE_ORDER_H
#define QD_WIRE_ORDER_H

#include <cstddef>
#include <cstring>

namespace qdwire {

template <class T>
inline void put(char* pBuf, T value)
{
    char b[sizeof(T)];
    memcpy(b, &value, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < sizeof(T) / 2; ++i) {
        char t = b[i];
        b[i] = b[sizeof(T) - 1 - i];
        b[sizeof(T) - 1 - i] = t;
    }
#endif
    memcpy(pBuf, b, sizeof(T));
}

template <class T>
inline T get(const char* pBuf)
{
    char b[sizeof(T)];
    memcpy(b, pBuf, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < sizeof(T) / 2; ++i) {
        char t = b[i];
        b[i] = b[sizeof(T) - 1 - i];
        b[sizeof(T) - 1 - i] = t;
    }
#endif
    T value;
    memcpy(&value, b, sizeof(T));
    return value;
}

}  // namespace qdwire

#endif
