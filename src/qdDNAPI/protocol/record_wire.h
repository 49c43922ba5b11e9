// The record wire forms of the data-node protocol, inline for the codecs'
// record loops: proto_base.cpp builds the exported record functions on them,
// and the batch codecs call them directly instead of one exported call per
// record.
#ifndef QD_RECORD_WIRE_H
#define QD_RECORD_WIRE_H

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proto_base.h"
#include "wire_order.h"

namespace qdrecord {

// Value widths of types 0..5 on the wire.
constexpr int32 kValueWidth[6] = {1, 2, 4, 4, 8, 1};

// The argument is unsigned, so this one upper bound covers the whole range 0 to 5. pack_record and
// read_record index kValueWidth only behind this test, which keeps the index inside its six
// entries.
inline bool is_fixed_type(uint8 nType) { return nType <= QD_TAG_TYPE_DIGITAL; }
inline bool is_str_blob_type(uint8 nType) { return nType == QD_TAG_TYPE_STRING || nType == QD_TAG_TYPE_BLOB; }

// The value of a fixed-width type (0..5) in wire order.
template <class Rec>
void put_fixed_value(const Rec* pRecord, uint8 nType, char* p)
{
    // The default branch stands for the digital type, so a caller has to have passed is_fixed_type
    // first; a string type arriving here would be written as a digital value.
    switch (nType) {
    case QD_TAG_TYPE_INT8: qdwire::put(p, pRecord->value.nInt8); break;
    case QD_TAG_TYPE_INT16: qdwire::put(p, pRecord->value.nInt16); break;
    case QD_TAG_TYPE_INT32: qdwire::put(p, pRecord->value.nInt32); break;
    case QD_TAG_TYPE_FLOAT32: qdwire::put(p, pRecord->value.fFloat32); break;
    case QD_TAG_TYPE_FLOAT64: qdwire::put(p, pRecord->value.fFloat64); break;
    default: qdwire::put(p, pRecord->value.nDigital); break;
    }
}

template <class Rec>
void get_fixed_value(Rec* pRecord, uint8 nType, const char* p)
{
    // Each read takes its width from the record's own member through decltype, while the caller's
    // bounds check uses kValueWidth. The two have to agree: widening a member without changing the
    // table would read past the checked bytes.
    auto& v = pRecord->value;
    switch (nType) {
    case QD_TAG_TYPE_INT8: v.nInt8 = qdwire::get<decltype(v.nInt8)>(p); break;
    case QD_TAG_TYPE_INT16: v.nInt16 = qdwire::get<decltype(v.nInt16)>(p); break;
    case QD_TAG_TYPE_INT32: v.nInt32 = qdwire::get<decltype(v.nInt32)>(p); break;
    case QD_TAG_TYPE_FLOAT32: v.fFloat32 = qdwire::get<decltype(v.fFloat32)>(p); break;
    case QD_TAG_TYPE_FLOAT64: v.fFloat64 = qdwire::get<decltype(v.fFloat64)>(p); break;
    default: v.nDigital = qdwire::get<decltype(v.nDigital)>(p); break;
    }
}

// Capacity rules of a record packer: the capacity that must be exceeded
// before anything is written, and the code of a too-short buffer.
struct PackRules {
    bool bTyped;
    // Exclusive bound: with 8 a capacity of 8 is refused and 9 goes on to the exact checks, which
    // depend on the type.
    int32 nMinCapExclusive;
    int32 nShortCode;
};

constexpr PackRules kPackUntyped = {false, 8, PROTO_ERR_SHORT_BUFFER};
constexpr PackRules kPackTyped = {true, 9, PROTO_ERR_SHORT_BUFFER};
// Differs from kPackTyped in two ways: a too-short buffer is reported with the reader's code, and
// a capacity of 9 passes the first test. A fixed-type value is then refused by the width check,
// after the head and the type byte have been written.
constexpr PackRules kPackInnerTyped = {true, 8, PROTO_ERR_PROTO_SHORT};

template <class Rec>
int32 pack_record(const Rec* pRecord, uint8 nTagType, char* pBuffer, int32* nBufLen, const PackRules& rules)
{
    // *nBufLen is the capacity on entry and the bytes used on success. A failure leaves it
    // unchanged, though the buffer may already hold a head or a length, so a caller must judge by
    // the result and not by the buffer.
    if (pRecord == nullptr || pBuffer == nullptr || nBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    const int32 nCap = *nBufLen;
    if (nCap <= rules.nMinCapExclusive)
        return rules.nShortCode;

    char* p = pBuffer;
    qdwire::put(p, pRecord->nSec);
    qdwire::put(p + 4, pRecord->nMsec);
    qdwire::put(p + 6, pRecord->nQuality);
    int32 nUsed = QD_RECORD_HEAD_LEN;
    if (rules.bTyped) {
        p[nUsed] = (char)nTagType;
        nUsed += 1;
    }

    // The exact space is known only per type. A typed string of 5 bytes needs the 8-byte head, 1
    // type byte, 2 length bytes and the text, 16 in total, and each part is checked before it is
    // written.
    if (is_fixed_type(nTagType)) {
        const int32 w = kValueWidth[nTagType];
        if (nCap < nUsed + w)
            return rules.nShortCode;
        put_fixed_value(pRecord, nTagType, p + nUsed);
        nUsed += w;
    } else if (is_str_blob_type(nTagType)) {
        const uint16 nLen = pRecord->value.strBlob.nLenBuf;
        if (nCap < nUsed + 2)
            return rules.nShortCode;
        pack_value(&nLen, 2, p + nUsed, false);
        nUsed += 2;
        if (nCap < nUsed + (int32)nLen)
            return rules.nShortCode;
        // An empty value is written as its length alone, so its pointer may be null; a null
        // pointer with a non-zero length is an error. read_record answers a zero length with its
        // nLenCode.
        if (nLen > 0) {
            if (pRecord->value.strBlob.pBuf == nullptr)
                return PROTO_ERR_PROTO_NULL;
            pack_value(pRecord->value.strBlob.pBuf, nLen, p + nUsed, true);
        }
        nUsed += nLen;
    }
    // A type above 7 stops after the head.
    *nBufLen = nUsed;
    return 0;
}

// Where a reader puts string and blob bytes.
enum class StrMode { CopyIntoCaller, PointIntoWire, Allocate };

// Reads one record. nLeft bounds the bytes available; the unbounded public
// readers pass LLONG_MAX. A record that does not fit gives 116201.
template <class Rec>
int32 read_record(Rec* pRecord, bool bTyped, uint8 nTypeArg, const char* pBuffer, int64_t nLeft,
                  int32* pUsed, StrMode mode, int32 nLenCode)
{
    const int64_t nHead = QD_RECORD_HEAD_LEN + (bTyped ? 1 : 0);
    // Nothing in the record is touched when the head does not fit. Later failures leave the fields
    // read so far in place, and *pUsed is set only on success.
    if (nLeft < nHead)
        return PROTO_ERR_PROTO_SHORT;

    pRecord->nSec = qdwire::get<decltype(pRecord->nSec)>(pBuffer);
    pRecord->nMsec = qdwire::get<decltype(pRecord->nMsec)>(pBuffer + 4);
    pRecord->nQuality = qdwire::get<decltype(pRecord->nQuality)>(pBuffer + 6);
    // For an untyped record the type comes from the caller and pRecord->nTagType is left alone;
    // for a typed one the byte on the wire wins and nTypeArg is ignored.
    uint8 nType = nTypeArg;
    int32 nUsed = QD_RECORD_HEAD_LEN;
    if (bTyped) {
        nType = (uint8)pBuffer[nUsed];
        pRecord->nTagType = nType;
        nUsed += 1;
    }

    if (is_fixed_type(nType)) {
        const int32 w = kValueWidth[nType];
        if (nLeft < nUsed + w)
            return PROTO_ERR_PROTO_SHORT;
        get_fixed_value(pRecord, nType, pBuffer + nUsed);
        nUsed += w;
    } else if (is_str_blob_type(nType)) {
        if (nLeft < nUsed + 2)
            return PROTO_ERR_PROTO_SHORT;
        uint16 nLen = 0;
        unpack_value(pBuffer + nUsed, &nLen, 2, false);
        nUsed += 2;
        pRecord->value.strBlob.nLenBuf = nLen;
        // The length is stored before it is judged, so the caller still sees it with the error. In
        // Allocate mode each failure from here on leaves a null pointer, so cleanup never meets a
        // stale one; the other modes keep the pointer they were given.
        if (nLen == 0 || nLen > QD_MAX_STR_BLOB_LEN) {
            if (mode == StrMode::Allocate)
                pRecord->value.strBlob.pBuf = nullptr;
            return nLenCode;
        }
        if (nLeft < nUsed + (int64_t)nLen) {
            if (mode == StrMode::Allocate)
                pRecord->value.strBlob.pBuf = nullptr;
            return PROTO_ERR_PROTO_SHORT;
        }
        const char* pValue = pBuffer + nUsed;
        switch (mode) {
        case StrMode::CopyIntoCaller:
            // The size of the caller's buffer is not known here: it must hold whatever length
            // passes the limit above, up to QD_MAX_STR_BLOB_LEN bytes. No NUL is added.
            if (pRecord->value.strBlob.pBuf == nullptr)
                return PROTO_ERR_PROTO_NULL;
            memcpy(pRecord->value.strBlob.pBuf, pValue, nLen);
            break;
        case StrMode::PointIntoWire:
            // No copy is made, so the pointer is good only as long as the wire buffer stays in
            // place and unchanged.
            pRecord->value.strBlob.pBuf = const_cast<char*>(pValue);
            break;
        case StrMode::Allocate: {
            // The record now owns a malloc block of exactly nLen bytes without a NUL; whoever
            // takes the record releases it with free.
            char* pCopy = (char*)malloc(nLen);
            pRecord->value.strBlob.pBuf = pCopy;
            if (pCopy == nullptr)
                return PROTO_ERR_NO_MEMORY;
            memcpy(pCopy, pValue, nLen);
            break;
        }
        }
        nUsed += nLen;
    } else {
        return PROTO_ERR_BAD_TAG_TYPE;
    }
    if (pUsed != nullptr)
        *pUsed = nUsed;
    return 0;
}

// With this as nLeft each length test passes, so the caller vouches that the buffer holds the
// whole record.
constexpr int64_t kUnbounded = LLONG_MAX;

inline StrMode in_place_mode(bool bHasMem) { return bHasMem ? StrMode::CopyIntoCaller : StrMode::PointIntoWire; }

}  // namespace qdrecord

#endif
