// Bounded byte writer and reader shared by the alarm-group, alarm-tag and
// alarm-record codecs (C++ only, not part of any interface).
#ifndef QD_ALARM_WIRE_H
#define QD_ALARM_WIRE_H

#include <cstring>

#include "alarm_struct.h"
#include "proto_base.h"

namespace qd_alarm_wire {

// Writes fields one after another into a buffer of nCap bytes; callers ask
// fits() before each group of fields.
class Writer {
public:
    Writer(char* pBuf, int32 nCap) : m_pBuf(pBuf), m_nCap(nCap), m_nPos(0) {}

    bool fits(int64 nBytes) const { return nBytes >= 0 && (int64)m_nPos + nBytes <= (int64)m_nCap; }
    int32 pos() const { return m_nPos; }

    template <class T>
    void put(T value)
    {
        pack_value(&value, (int32)sizeof value, m_pBuf + m_nPos, false);
        m_nPos += (int32)sizeof value;
    }
    void put_bytes(const char* p, int32 n)
    {
        pack_value(p, n, m_pBuf + m_nPos, true);
        m_nPos += n;
    }
    void put_zeros(int32 n)
    {
        memset(m_pBuf + m_nPos, 0, (size_t)n);
        m_nPos += n;
    }
    // i32 seconds, i16 milliseconds.
    void put_time(const QDTime& tv)
    {
        put<int32>(tv.nSec);
        put<int16>(tv.nMsec);
    }

private:
    char* m_pBuf;
    int32 m_nCap;
    int32 m_nPos;
};

// Length of a NUL-terminated text held in a field of nField bytes, or -1 when
// the field holds no NUL.
inline int32 text_len(const char* sz, size_t nField)
{
    const size_t n = strnlen(sz, nField);
    return n < nField ? (int32)n : -1;
}

// Reads fields one after another from nLen received bytes; callers ask has()
// before each field.
class Reader {
public:
    Reader(const char* pBuf, int32 nLen) : m_pBuf(pBuf), m_nLen(nLen), m_nPos(0) {}

    bool has(int64 nBytes) const { return nBytes >= 0 && (int64)m_nPos + nBytes <= (int64)m_nLen; }
    int32 pos() const { return m_nPos; }
    int32 left() const { return m_nLen - m_nPos; }
    const char* here() const { return m_pBuf + m_nPos; }
    void skip(int32 n) { m_nPos += n; }

    template <class T>
    T get()
    {
        T value;
        unpack_value(m_pBuf + m_nPos, &value, (int32)sizeof value, false);
        m_nPos += (int32)sizeof value;
        return value;
    }

private:
    const char* m_pBuf;
    int32 m_nLen;
    int32 m_nPos;
};

// Reads a u16-length text into a cleared field of nField bytes: a length
// above the field gives 116202, bytes past the end 116201.
inline int32 read_text(Reader& r, char* pField, int32 nField)
{
    if (!r.has(2))
        return PROTO_ERR_PROTO_SHORT;
    const uint16 nLen = r.get<uint16>();
    if (nLen > nField)
        return PROTO_ERR_PROTO_RANGE;
    if (!r.has(nLen))
        return PROTO_ERR_PROTO_SHORT;
    memcpy(pField, r.here(), nLen);
    r.skip(nLen);
    return 0;
}

inline int32 read_time(Reader& r, QDTime* pTime)
{
    if (!r.has(6))
        return PROTO_ERR_PROTO_SHORT;
    pTime->nSec = r.get<int32>();
    pTime->nMsec = r.get<int16>();
    return 0;
}

template <class T>
int32 read_num(Reader& r, T* pValue)
{
    if (!r.has((int64)sizeof(T)))
        return PROTO_ERR_PROTO_SHORT;
    *pValue = r.get<T>();
    return 0;
}

// Reader of field `bit` of a record.
template <class Rec>
using FieldReader = int32 (*)(Reader& r, int bit, Rec* pRecord);

// One record of the masked fields, bits 0 to nLastBit in order. The record is
// cleared first and stays all zero on failure.
template <class Rec>
int32 read_masked_record(FieldReader<Rec> readField, int nLastBit, const char* pBuf, int32 nBufLen, int64 nMask,
                         Rec* pRecord, int32* pnUnpackedLen)
{
    if (pBuf == nullptr || pRecord == nullptr || pnUnpackedLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    memset(pRecord, 0, sizeof *pRecord);
    *pnUnpackedLen = 0;
    Reader r(pBuf, nBufLen);
    for (int bit = 0; bit <= nLastBit; ++bit) {
        if ((nMask & (1LL << bit)) == 0)
            continue;
        int32 rc = readField(r, bit, pRecord);
        if (rc != 0) {
            memset(pRecord, 0, sizeof *pRecord);
            return rc;
        }
    }
    *pnUnpackedLen = r.pos();
    return 0;
}

// Reader of one record of the masked fields.
template <class Rec>
using RecordReader = int32 (*)(const char* pBuf, int32 nBufLen, int64 nMask, Rec* pRecord, int32* pnUnpackedLen);

// The i32 result that opens a reply, into *pnErrCode (0 when it is missing).
inline int32 read_result(Reader& r, int32* pnErrCode)
{
    *pnErrCode = 0;
    if (!r.has(4))
        return PROTO_ERR_PROTO_SHORT;
    *pnErrCode = r.get<int32>();
    return 0;
}

// One record of a reply, read at the reader's position and stepped over.
template <class Rec>
int32 read_one(RecordReader<Rec> readOne, Reader& r, int64 nMask, Rec* pRecord)
{
    int32 nUsed = 0;
    int32 rc = readOne(r.here(), r.left(), nMask, pRecord, &nUsed);
    if (rc == 0)
        r.skip(nUsed);
    return rc;
}

// Reply of a record list: i32 result; when 0, i32 count and count records.
// *pnRecNum holds the capacity of pRecords on entry.
template <class Rec>
int32 read_record_list(RecordReader<Rec> readOne, const char* pBuf, int32 nBufLen, int64 nMask, int32* pnErrCode,
                       int32* pnRecNum, Rec* pRecords)
{
    if (pBuf == nullptr || pnErrCode == nullptr || pnRecNum == nullptr || pRecords == nullptr)
        return PROTO_ERR_NULL_ARG;
    Reader r(pBuf, nBufLen);
    int32 rc = read_result(r, pnErrCode);
    if (rc != 0)
        return rc;
    if (*pnErrCode != 0) {
        *pnRecNum = 0;
        return 0;
    }
    if (!r.has(4))
        return PROTO_ERR_PROTO_SHORT;
    const int32 nCount = r.get<int32>();
    if (nCount < 0)
        return PROTO_ERR_PROTO_RANGE;
    if (nCount > *pnRecNum)
        return PROTO_ERR_NULL_ARG;
    for (int32 i = 0; i < nCount; ++i) {
        rc = read_one(readOne, r, nMask, &pRecords[i]);
        if (rc != 0)
            return rc;
    }
    *pnRecNum = nCount;
    return 0;
}

// Reply of a snapshot query: i32 result; when 0, per asked tag an i32 code
// and, when that code is 0, its record. A non-zero result is returned.
template <class Rec>
int32 read_snapshots(RecordReader<Rec> readOne, const char* pBuf, int32 nBufLen, int64 nMask, int32 nRecNum,
                     int32* pnErrCode, Rec* pRecords, int32* nErrCodes)
{
    if (pBuf == nullptr || pnErrCode == nullptr || pRecords == nullptr || nErrCodes == nullptr)
        return PROTO_ERR_NULL_ARG;
    Reader r(pBuf, nBufLen);
    int32 rc = read_result(r, pnErrCode);
    if (rc != 0)
        return rc;
    if (*pnErrCode != 0)
        return *pnErrCode;
    for (int32 i = 0; i < nRecNum; ++i) {
        if (!r.has(4))
            return PROTO_ERR_PROTO_SHORT;
        nErrCodes[i] = r.get<int32>();
        if (nErrCodes[i] != 0)
            continue;
        rc = read_one(readOne, r, nMask, &pRecords[i]);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// ---- record-query requests ---------------------------------------------------
// Alarm and SPC alarm records are asked for with the same bodies; only the
// query condition at the end differs, and each kind passes its own writer.

template <class Query>
using QueryWriter = int32 (*)(const Query& q, Writer& w);

// Ends a request with its query condition and stores the bytes written.
template <class Query>
int32 end_with_query(QueryWriter<Query> writeQuery, const Query& q, Writer& w, int32* pnBufLen)
{
    int32 rc = writeQuery(q, w);
    if (rc != 0)
        return rc;
    *pnBufLen = w.pos();
    return 0;
}

// The query condition alone.
template <class Query>
int32 pack_query(QueryWriter<Query> writeQuery, const Query* pQuery, char* pBuf, int32* pnBufLen)
{
    if (pQuery == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    return end_with_query(writeQuery, *pQuery, w, pnBufLen);
}

// u64 mask, u32 tag id, u16 wanted, query.
template <class Proto, class Query>
int32 pack_tag_recs_query(QueryWriter<Query> writeQuery, const Proto* pProto, char* pBuf, int32* pnBufLen)
{
    if (pProto == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(14))
        return PROTO_ERR_NULL_ARG;
    w.put<uint64>(pProto->nPropMask);
    w.put<uint32>(pProto->nTagID);
    w.put<uint16>(pProto->nRecNum);
    return end_with_query(writeQuery, pProto->query, w, pnBufLen);
}

// u64 mask, u32 group, u32 start tag, offset time, u16 wanted, query.
template <class Proto, class Query>
int32 pack_group_recs_query(QueryWriter<Query> writeQuery, const Proto* pProto, char* pBuf, int32* pnBufLen)
{
    if (pProto == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(24))
        return PROTO_ERR_NULL_ARG;
    w.put<uint64>(pProto->nPropMask);
    w.put<uint32>(pProto->nGroupID);
    w.put<uint32>(pProto->nStartTagID);
    w.put_time(pProto->tvOffset);
    w.put<uint16>(pProto->nRecNum);
    return end_with_query(writeQuery, pProto->query, w, pnBufLen);
}

// u64 mask, u32 n, n ids, u32 start tag, offset time, u16 wanted, query.
template <class Proto, class Query>
int32 pack_tags_all_recs_query(QueryWriter<Query> writeQuery, const Proto* pProto, char* pBuf, int32* pnBufLen)
{
    if (pProto == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    const int32 n = pProto->nTagNum;
    if (n < 0)
        return PROTO_ERR_PROTO_RANGE;
    if (n > 0 && pProto->pTagIDs == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(12))
        return PROTO_ERR_NULL_ARG;
    w.put<uint64>(pProto->nPropMask);
    w.put<uint32>((uint32)n);
    if (!w.fits(4 * (int64)n))
        return PROTO_ERR_PROTO_SHORT;
    for (int32 i = 0; i < n; ++i)
        w.put<uint32>(pProto->pTagIDs[i]);
    if (!w.fits(12))
        return PROTO_ERR_NULL_ARG;
    w.put<uint32>(pProto->nStartTagID);
    w.put_time(pProto->tvOffset);
    w.put<uint16>(pProto->nRecNum);
    return end_with_query(writeQuery, pProto->query, w, pnBufLen);
}

}  // namespace qd_alarm_wire

#endif
