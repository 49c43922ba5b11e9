// Fixed-width numbers in the wire's byte order (little-endian), written and
// read inline: the record loops would otherwise pay a call per field.
#ifndef QD_WIRE_ORDER_H
#define QD_WIRE_ORDER_H

#include <cstddef>
#include <cstring>

namespace qdwire {

// Host order to the wire's and back (the same swap): nothing on a
// little-endian host.
template <size_t N>
inline void to_wire_order(char (&b)[N])
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < N / 2; ++i) {
        const char t = b[i];
        b[i] = b[N - 1 - i];
        b[N - 1 - i] = t;
    }
#else
    (void)b;
#endif
}

template <class T>
inline void put(char* pBuf, T value)
{
    char b[sizeof(T)];
    memcpy(b, &value, sizeof(T));
    to_wire_order<sizeof(T)>(b);
    memcpy(pBuf, b, sizeof(T));
}

template <class T>
inline T get(const char* pBuf)
{
    char b[sizeof(T)];
    memcpy(b, pBuf, sizeof(T));
    to_wire_order<sizeof(T)>(b);
    T value;
    memcpy(&value, b, sizeof(T));
    return value;
}

}  // namespace qdwire

#endif
