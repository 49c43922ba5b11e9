// Small bounded readers and writers used by the hand-packed message codecs.
// Every read checks the bytes left first, so no wire length can carry a copy
// past the end of the buffer or of the destination field.
#ifndef QD_PROTO_CURSOR_H
#define QD_PROTO_CURSOR_H

#include <cstring>

#include "data_types.h"
#include "proto_base.h"

namespace qd_proto_cursor {

// Reads fixed-width numbers from a buffer of known size.
struct Reader {
    const char* p;
    int32 left;
    int32 used = 0;

    Reader(const char* buf, int32 len) : p(buf), left(len < 0 ? 0 : len) {}

    bool has(int32 n) const { return n >= 0 && n <= left; }
    void skip(int32 n) { p += n; left -= n; used += n; }

    // Reads a number of sizeof(T) bytes in wire order; false when short.
    template <typename T>
    bool num(T& v)
    {
        if (!has((int32)sizeof(T)))
            return false;
        unpack_value(p, &v, (int32)sizeof(T), false);
        skip((int32)sizeof(T));
        return true;
    }

    // A flag byte; any non-zero value reads as true.
    bool flag(bool& v)
    {
        if (!has(1))
            return false;
        v = *p != 0;
        skip(1);
        return true;
    }
};

// Copies nLen text bytes from the wire into a field of nCap bytes and leaves
// it NUL-terminated. A text whose bytes fill the field without a NUL among
// them has no room for its terminator and is refused (false).
inline bool copy_text(char* dst, int32 nCap, const char* src, int32 nLen)
{
    if (nLen < 0 || nLen > nCap)
        return false;
    if (nLen == 0) {
        if (nCap > 0)
            dst[0] = '\0';
        return nCap > 0;
    }
    if (nLen == nCap && src[nLen - 1] != '\0')
        return false;
    memcpy(dst, src, (size_t)nLen);
    if (nLen < nCap)
        dst[nLen] = '\0';
    return true;
}

// Writes a number in wire order and advances the cursor.
template <typename T>
inline void put(char*& p, T v)
{
    pack_value(&v, (int32)sizeof(T), p, false);
    p += sizeof(T);
}

inline void put_flag(char*& p, bool v)
{
    *p++ = v ? 1 : 0;
}

// Byte length of a text on the wire: u16 length (counting the NUL) + bytes.
inline int32 text_wire_len(const char* s)
{
    return 2 + (int32)(uint16)(strlen(s) + 1);
}

// Out arguments of a packer that hands out a buffer: *ppBuffer is cleared as
// soon as it can be, so a caller that frees it after any failure stays safe.
inline bool out_args_ok(char** ppBuffer, const int32* pnLen)
{
    if (ppBuffer == nullptr)
        return false;
    *ppBuffer = nullptr;
    return pnLen != nullptr;
}

}  // namespace qd_proto_cursor

#endif
