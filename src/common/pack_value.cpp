// Byte order and value packing shared by the wire codecs.
#include "pack_value.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// Reverses the bytes in place, swapping from both ends inwards: 01 02 03 04 becomes 04 03 02 01.
// With an odd length the middle byte stays.
void byte_swap(void* pWord, int32 nLen)
{
    if (pWord == nullptr || nLen <= 1)
        return;
    unsigned char* p = (unsigned char*)pWord;
    for (int32 i = 0; i < nLen / 2; ++i) {
        unsigned char t = p[i];
        p[i] = p[nLen - 1 - i];
        p[nLen - 1 - i] = t;
    }
}

// The lowest-addressed byte of a 16-bit 1 is 0 only when the high byte is stored first.
bool is_cpu_big_endian(void)
{
    const uint16 nProbe = 1;
    unsigned char first;
    memcpy(&first, &nProbe, 1);
    return first == 0;
}

// Swapping twice restores the value, so the same call serves both pack_value and unpack_value.
void serial(void* pValue, int32 nLen)
{
    if (is_cpu_big_endian())
        byte_swap(pValue, nLen);
}

void pack_value(const void* pValue, int32 nLen, char* pBuf, bool bStrBlob)
{
    if (pValue == nullptr || pBuf == nullptr || nLen <= 0)
        return;
    memcpy(pBuf, pValue, (size_t)nLen);
    if (!bStrBlob)
        serial(pBuf, nLen);
}

void unpack_value(const char* pBuf, void* pValue, int32 nLen, bool bStrBlob)
{
    if (pValue == nullptr || pBuf == nullptr || nLen <= 0)
        return;
    memcpy(pValue, pBuf, (size_t)nLen);
    if (!bStrBlob)
        serial(pValue, nLen);
}

void proto_pack_free(char* pBuf)
{
    free(pBuf);
}

}  // extern "C"
