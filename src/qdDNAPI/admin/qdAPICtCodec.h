// The collector family's own codec: typed push and pop steps, the two string
// steps (caller's character set <-> UTF-8 on the wire) and the collector,
// device and scan-group records. Requests are allocated at the record's
// upper bound (QD_CT_*_REQ_MAX) and sent at the bytes written; replies open
// with an i32 result code.
#ifndef QD_QDAPICTCODEC_H
#define QD_QDAPICTCODEC_H

#include <type_traits>

#include "data_types.h"
#include "os/os_language.h"
#include "proto_base.h"
#include "qdAPI.h"

// Upper bounds of the record requests, head included.
#define QD_CT_ADD_COLLECTOR_REQ_MAX 1421
#define QD_CT_MODIFY_COLLECTOR_REQ_MAX 1425
#define QD_CT_ADD_DEVICE_REQ_MAX 1501
#define QD_CT_MODIFY_DEVICE_REQ_MAX 1505
#define QD_CT_ADD_SCAN_GROUP_REQ_MAX 1441
#define QD_CT_MODIFY_SCAN_GROUP_REQ_MAX 1445

// UTF-8 scratch of one record step, shared by all of the record's texts.
#define QD_CT_RECORD_SCRATCH 1024

namespace qd_api_ct {

const int32 kErrNullArg = 119501;  // null cursor, text, scratch buffer or record
const int32 kErrShort = 119613;  // a collector-family reply field or text that does not fit
const int32 kErrTooLong = 119629;  // a text too long for its request room
const int32 kErrRetCodeShort = 116201;  // a collector-family reply without a full result code
const int32 kErrEmptyRecord = 110003;  // a device or scan group to read from an empty remainder

}  // namespace qd_api_ct

// Writes v little-endian at the cursor and moves it; 119501 for a null
// cursor. The caller sized the buffer.
template <typename T>
int32 buffer_push_buildin_type(char*& pCursor, T v)
{
    static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4),
                  "1, 2 and 4-byte integers and flags");
    if (pCursor == nullptr)
        return qd_api_ct::kErrNullArg;
    pack_value(&v, (int32)sizeof(T), pCursor, false);
    pCursor += sizeof(T);
    return 0;
}

// Reads a little-endian value; 119613 when fewer bytes are left than it
// needs (nothing changes then).
template <typename T>
int32 buffer_pop_buildin_type(T& v, char*& pCursor, int32& nLeft)
{
    static_assert(std::is_integral<T>::value && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4),
                  "1, 2 and 4-byte integers and flags");
    if (pCursor == nullptr || nLeft < (int32)sizeof(T))
        return qd_api_ct::kErrShort;
    if constexpr (std::is_same<T, bool>::value) {
        v = pCursor[0] != 0;  // a byte other than 0/1 must not land in a bool as it lies
    } else {
        unpack_value(pCursor, &v, (int32)sizeof(T), false);
    }
    pCursor += sizeof(T);
    nLeft -= (int32)sizeof(T);
    return 0;
}

// The reply's result code: takes 4 from nLeft; 116201 when that leaves it
// negative, else the code read.
int32 buffer_pop_ret_code(char*& pCursor, int32& nLeft);

// Writes szText converted to UTF-8 as a u16 length counting the NUL and the
// bytes with the NUL; nUtf8Len receives that length. 119501 for a null text,
// cursor or scratch; a conversion's code; 119629 for a length that wrapped;
// 119613 for a text longer than the scratch.
int32 buffer_push_string_sys_to_utf8(const char* szText, char*& pCursor, char* pScratch, int32 nScratch,
                                     uint16& nUtf8Len, QD_OS_CHARSET charset);

// Reads a u16 length and that many UTF-8 bytes into the caller's field of
// nField bytes, converted. 119613 for a missing length, a length of 0, above
// twice the field, above the scratch or beyond the bytes left; else the
// conversion's code.
int32 buffer_pop_string_utf8_to_sys(char* szField, int32 nField, char*& pCursor, int32& nLeft, char* pScratch,
                                    int32 nScratch, QD_OS_CHARSET charset);

// Record steps. The push steps write the record's request fields at the
// cursor and correct nLen (allocated at the upper bound) to the bytes
// actually written; texts are read no further than their fields. The pop
// steps read a record of a reply.
int32 buffer_push_collector(const QDCollector& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset);
int32 buffer_pop_collector(QDCollector& rec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset);
int32 buffer_push_device(const QDDevice& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset);
int32 buffer_pop_device(QDDevice* pRec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset);
int32 buffer_push_scan_group(const QDScanGroup& rec, char*& pCursor, int32& nLen, QD_OS_CHARSET charset);
int32 buffer_pop_scan_group(QDScanGroup* pRec, char*& pCursor, int32& nLeft, QD_OS_CHARSET charset);

#endif
