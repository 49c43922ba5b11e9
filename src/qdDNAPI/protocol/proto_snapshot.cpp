// Snapshot messages of the data-node protocol.
#include "proto_snapshot.h"
#include "record_wire.h"
#include "wire_order.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const int32 kRetLen = QD_RET_CODE_LEN;
// Expression-calculation replies: leading bytes owned by the expression
// engine, then the result.
const int32 kEcResultOffset = 18;
const int32 kEcBodyOffset = 22;

// Bytes a record takes in the typed form; a type above 7 is budgeted one
// byte, which the record packer then refuses as too short.
int64_t typed_record_len(const QDRecord& r)
{
    switch (r.nTagType) {
    case QD_TAG_TYPE_INT8:
    case QD_TAG_TYPE_DIGITAL: return 10;
    case QD_TAG_TYPE_INT16: return 11;
    case QD_TAG_TYPE_INT32:
    case QD_TAG_TYPE_FLOAT32: return 13;
    case QD_TAG_TYPE_FLOAT64: return 17;
    case QD_TAG_TYPE_STRING:
    case QD_TAG_TYPE_BLOB: return 11 + (int64_t)r.value.strBlob.nLenBuf;
    default: return 1;
    }
}

bool is_str_blob(uint8 nType) { return nType == QD_TAG_TYPE_STRING || nType == QD_TAG_TYPE_BLOB; }

// Writes the head of the kind `user` names at the start of pBuf.
int32 write_head(QD_PROTO_SNAPSHOT_USER user, const void* pCmdHead, char* pBuf, int32 nCap, int32* pnUsed)
{
    int32 nLen = nCap;
    int32 rc = user == QD_EXP_CALC_USE_SNAPSHOT
                   ? proto_pack_cmd_head_ext(*static_cast<const ProtoCmdHeadSRV*>(pCmdHead), pBuf, &nLen)
                   : proto_pack_cmd_head(*static_cast<const ProtoCmdHeadAPI*>(pCmdHead), pBuf, &nLen);
    if (rc == 0)
        *pnUsed = nLen;
    return rc;
}

int32 head_len(QD_PROTO_SNAPSHOT_USER user)
{
    return user == QD_EXP_CALC_USE_SNAPSHOT ? QD_CMD_HEAD_EXT_LEN : QD_CMD_HEAD_API_LEN;
}

template <class T>
void put(char* pBuf, int32* pnPos, T value)
{
    qdwire::put(pBuf + *pnPos, value);
    *pnPos += (int32)sizeof value;
}

template <class T>
T get(const char* pBuf, int32 nPos)
{
    return qdwire::get<T>(pBuf + nPos);
}

// Allocates a request of nCap bytes and writes its head; on success *pnPos
// is the position behind the head. The bytes are zeroed unless the caller
// writes every one of them.
int32 start_request(QD_PROTO_SNAPSHOT_USER user, const void* pCmdHead, int32 nCap, char** ppBuf, int32* pnPos,
                    bool bZeroed = true)
{
    char* pBuf = static_cast<char*>(bZeroed ? calloc((size_t)nCap, 1) : malloc((size_t)nCap));
    if (pBuf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    int32 rc = write_head(user, pCmdHead, pBuf, nCap, pnPos);
    if (rc != 0) {
        free(pBuf);
        return rc;
    }
    *ppBuf = pBuf;
    return 0;
}

// The asked tags of a save or a query: u16 n, n ids, n flag bytes of 1.
void put_asked_tags(char* pBuf, int32* pnPos, const uint32* pTagIDs, int32 n)
{
    put<uint16>(pBuf, pnPos, (uint16)n);
    for (int32 i = 0; i < n; ++i)
        put<uint32>(pBuf, pnPos, pTagIDs[i]);
    for (int32 i = 0; i < n; ++i)
        put<uint8>(pBuf, pnPos, 1);
}

// Appends one record in the typed form within nCap bytes.
int32 put_record(char* pBuf, int32 nCap, int32* pnPos, QDRecord* pRec)
{
    int32 nLeft = nCap - *pnPos;
    if (nLeft <= 0)
        return PROTO_ERR_PROTO_SHORT;
    int32 rc = qdrecord::pack_record(pRec, pRec->nTagType, pBuf + *pnPos, &nLeft, qdrecord::kPackTyped);
    if (rc == 0)
        *pnPos += nLeft;
    return rc;
}

// On a little-endian machine a record's seconds, milliseconds, quality and
// type lie in memory exactly as the typed wire form has them.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kRecordIsWire = offsetof(QDRecord, nSec) == 0 && offsetof(QDRecord, nMsec) == 4
                               && offsetof(QDRecord, nQuality) == 6 && offsetof(QDRecord, nTagType) == 8;
#else
constexpr bool kRecordIsWire = false;
#endif

// Reads an untyped record of a fixed-width type (0..5) whose bytes are known
// to be there. Returns the bytes read.
inline int32 get_fixed_record(const char* p, QDRecord& r)
{
    memcpy(&r, p, QD_RECORD_HEAD_LEN);
    const char* v = p + QD_RECORD_HEAD_LEN;
    switch (r.nTagType) {
    case QD_TAG_TYPE_INT8: memcpy(&r.value.nInt8, v, 1); return QD_RECORD_HEAD_LEN + 1;
    case QD_TAG_TYPE_INT16: memcpy(&r.value.nInt16, v, 2); return QD_RECORD_HEAD_LEN + 2;
    case QD_TAG_TYPE_INT32: memcpy(&r.value.nInt32, v, 4); return QD_RECORD_HEAD_LEN + 4;
    case QD_TAG_TYPE_FLOAT32: memcpy(&r.value.fFloat32, v, 4); return QD_RECORD_HEAD_LEN + 4;
    case QD_TAG_TYPE_FLOAT64: memcpy(&r.value.fFloat64, v, 8); return QD_RECORD_HEAD_LEN + 8;
    default: memcpy(&r.value.nDigital, v, 1); return QD_RECORD_HEAD_LEN + 1;
    }
}

// A run of records of one fixed-width type in the typed form, from r[0]
// while the type stays the same (at most n records): with the type known
// outside the loop, each record is two copies of constant size, and each
// record is looked at once. Advances *pp; returns the records written.
template <int32 W, size_t Off>
int32 put_fixed_run(char** pp, const QDRecord* r, int32 n)
{
    const uint8 nType = r[0].nTagType;
    char* p = *pp;
    int32 i = 0;
    do {
        memcpy(p, &r[i], QD_RECORD_HEAD_LEN + 1);
        memcpy(p + QD_RECORD_HEAD_LEN + 1, reinterpret_cast<const char*>(&r[i]) + Off, W);
        p += QD_RECORD_HEAD_LEN + 1 + W;
    } while (++i < n && r[i].nTagType == nType);
    *pp = p;
    return i;
}

int32 put_fixed_run(char** pp, const QDRecord* r, int32 n)
{
    switch (r[0].nTagType) {
    case QD_TAG_TYPE_INT8: return put_fixed_run<1, offsetof(QDRecord, value.nInt8)>(pp, r, n);
    case QD_TAG_TYPE_INT16: return put_fixed_run<2, offsetof(QDRecord, value.nInt16)>(pp, r, n);
    case QD_TAG_TYPE_INT32: return put_fixed_run<4, offsetof(QDRecord, value.nInt32)>(pp, r, n);
    case QD_TAG_TYPE_FLOAT32: return put_fixed_run<4, offsetof(QDRecord, value.fFloat32)>(pp, r, n);
    case QD_TAG_TYPE_FLOAT64: return put_fixed_run<8, offsetof(QDRecord, value.fFloat64)>(pp, r, n);
    default: return put_fixed_run<1, offsetof(QDRecord, value.nDigital)>(pp, r, n);
    }
}

// Reads the answers of a run of records of one fixed-width type (u16 code,
// then the untyped record when the code is 0), from r[0] while the type
// stays the same and a whole answer is there. Returns how many it read; the
// caller goes on from there.
template <int32 W, size_t Off>
int32 get_fixed_run(const char* pBuf, int32 nLen, int32* pnPos, QDRecord* r, int32* pnErrCodes,
                    const uint32* pnTagIDs, int32 n)
{
    const uint8 nType = r[0].nTagType;
    int32 nPos = *pnPos;
    int32 i = 0;
    for (; i < n && r[i].nTagType == nType && nLen - nPos >= 2 + QD_RECORD_HEAD_LEN + W; ++i) {
        const uint16 nCode = qdwire::get<uint16>(pBuf + nPos);
        nPos += 2;
        if (nCode != 0) {
            if (pnTagIDs[i] != 0)
                decode_err_code(nCode, &pnErrCodes[i]);
            continue;
        }
        memcpy(&r[i], pBuf + nPos, QD_RECORD_HEAD_LEN);
        memcpy(reinterpret_cast<char*>(&r[i]) + Off, pBuf + nPos + QD_RECORD_HEAD_LEN, W);
        pnErrCodes[i] = 0;
        nPos += QD_RECORD_HEAD_LEN + W;
    }
    *pnPos = nPos;
    return i;
}

int32 get_fixed_run(const char* pBuf, int32 nLen, int32* pnPos, QDRecord* r, int32* pnErrCodes,
                    const uint32* pnTagIDs, int32 n)
{
    switch (r[0].nTagType) {
    case QD_TAG_TYPE_INT8:
        return get_fixed_run<1, offsetof(QDRecord, value.nInt8)>(pBuf, nLen, pnPos, r, pnErrCodes, pnTagIDs, n);
    case QD_TAG_TYPE_INT16:
        return get_fixed_run<2, offsetof(QDRecord, value.nInt16)>(pBuf, nLen, pnPos, r, pnErrCodes, pnTagIDs, n);
    case QD_TAG_TYPE_INT32:
        return get_fixed_run<4, offsetof(QDRecord, value.nInt32)>(pBuf, nLen, pnPos, r, pnErrCodes, pnTagIDs, n);
    case QD_TAG_TYPE_FLOAT32:
        return get_fixed_run<4, offsetof(QDRecord, value.fFloat32)>(pBuf, nLen, pnPos, r, pnErrCodes, pnTagIDs, n);
    case QD_TAG_TYPE_FLOAT64:
        return get_fixed_run<8, offsetof(QDRecord, value.fFloat64)>(pBuf, nLen, pnPos, r, pnErrCodes, pnTagIDs, n);
    default:
        return get_fixed_run<1, offsetof(QDRecord, value.nDigital)>(pBuf, nLen, pnPos, r, pnErrCodes, pnTagIDs, n);
    }
}

// Releases a request that failed half-way and clears the caller's outputs.
template <class Len>
int32 fail_release(int32 rc, char* pBuf, char** ppBuffer, Len* pnLen)
{
    free(pBuf);
    *ppBuffer = nullptr;
    *pnLen = 0;
    return rc;
}

}  // namespace

extern "C" {

// ---- saves ----------------------------------------------------------------

int32 proto_pack_sn_save_snapshots(ProtoCmdHeadAPI cmdHead, ProtoSnSaveSnapshots* pProto, char** pBuffer,
                                   int32* pnLenBuffer)
{
    return proto_pack_sn_save_snapshots_in(QD_OTHERS_USE_SNAPSHOT, &cmdHead, pProto, pBuffer, pnLenBuffer);
}

int32 proto_pack_sn_save_snapshots_for_expcalc(ProtoCmdHeadSRV cmdHead, ProtoSnSaveSnapshots* pProto,
                                               char** pBuffer, int32* pnLenBuffer)
{
    return proto_pack_sn_save_snapshots_in(QD_EXP_CALC_USE_SNAPSHOT, &cmdHead, pProto, pBuffer, pnLenBuffer);
}

int32 proto_pack_sn_save_snapshots_in(QD_PROTO_SNAPSHOT_USER usefor, void* pCmdHead, ProtoSnSaveSnapshots* pProto,
                                      char** pBuffer, int32* pnLenBuffer)
{
    if (pProto == nullptr || pBuffer == nullptr || pnLenBuffer == nullptr || pCmdHead == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *pBuffer = nullptr;
    *pnLenBuffer = 0;
    const int32 n = pProto->nRecordNum;
    if (n > 0 && (pProto->pTagIDs == nullptr || pProto->pRecords == nullptr))
        return PROTO_ERR_PROTO_NULL;

    const QDRecord* pRecs = pProto->pRecords;
    char* pBuf = nullptr;
    int32 nPos = 0;
    int32 rc = 0;
    // Most saves hold fixed-width records only: they are packed in one pass
    // into room for the widest; the exact sizing below is for the save with
    // a string, a blob or a bad type.
    const int64_t nFixedMax = head_len(usefor) + 2 + (int64_t)n * (5 + QD_RECORD_HEAD_LEN + 1 + 8);
    if (kRecordIsWire && nFixedMax <= INT32_MAX) {
        rc = start_request(usefor, pCmdHead, (int32)nFixedMax, &pBuf, &nPos, false);
        if (rc != 0)
            return rc;
        put_asked_tags(pBuf, &nPos, pProto->pTagIDs, n);
        char* p = pBuf + nPos;
        int32 i = 0;
        while (i < n && qdrecord::is_fixed_type(pRecs[i].nTagType))
            i += put_fixed_run(&p, pRecs + i, n - i);
        if (i == n) {
            *pBuffer = pBuf;
            *pnLenBuffer = (int32)(p - pBuf);
            return 0;
        }
        free(pBuf);
        pBuf = nullptr;
        nPos = 0;
    }

    int64_t nTotal = head_len(usefor) + 2 + 5 * (int64_t)n;
    for (int32 i = 0; i < n; ++i)
        nTotal += qdrecord::is_fixed_type(pRecs[i].nTagType)
                      ? QD_RECORD_HEAD_LEN + 1 + qdrecord::kValueWidth[pRecs[i].nTagType]
                      : typed_record_len(pRecs[i]);
    if (nTotal > INT32_MAX)
        return PROTO_ERR_PROTO_RANGE;
    const int32 nCap = (int32)nTotal;

    // A request that is handed out has every byte written: the sizes above
    // are exact, and a record that does not fit them fails the call.
    rc = start_request(usefor, pCmdHead, nCap, &pBuf, &nPos, false);
    if (rc != 0)
        return rc;
    put_asked_tags(pBuf, &nPos, pProto->pTagIDs, n);
    int32 nAt = nPos;
    for (int32 i = 0; i < n; ++i) {
        const uint8 nType = pRecs[i].nTagType;
        if (kRecordIsWire && qdrecord::is_fixed_type(nType)
            && nCap - nAt >= QD_RECORD_HEAD_LEN + 1 + qdrecord::kValueWidth[nType]) {
            char* p = pBuf + nAt;
            put_fixed_run(&p, pRecs + i, 1);
            nAt = (int32)(p - pBuf);
            continue;
        }
        rc = put_record(pBuf, nCap, &nAt, &pProto->pRecords[i]);
        if (rc != 0)
            return fail_release(rc, pBuf, pBuffer, pnLenBuffer);
    }
    nPos = nAt;
    *pBuffer = pBuf;
    *pnLenBuffer = nPos;
    return 0;
}

int32 proto_unpack_sn_save_snapshots_ret(char* pRecvBuf, int32 nRecvBufLen, int32* pnResult,
                                         ProtoSnSaveSnapshots* pProto)
{
    if (pRecvBuf == nullptr || pnResult == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    const int32 n = pProto->nRecordNum;
    if (n > 0 && pProto->ppErrorCodes == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (nRecvBufLen < kRetLen)
        return PROTO_ERR_PROTO_SHORT;

    const int32 nResult = get<int32>(pRecvBuf, 0);
    *pnResult = nResult == QD_SN_SERVER_SOME_FAILED ? QD_SN_SAVE_NOT_PROCESSED : nResult;
    if (nResult == 0) {
        for (int32 i = 0; i < n; ++i)
            if (pProto->ppErrorCodes[i] != nullptr)
                *pProto->ppErrorCodes[i] = 0;
        return 0;
    }
    if (nResult == QD_SN_SERVER_NO_CODES)
        return QD_SN_SERVER_NO_CODES;
    if ((int64_t)nRecvBufLen - kRetLen != 2 * (int64_t)n)
        return PROTO_ERR_PROTO_SHORT;
    for (int32 i = 0; i < n; ++i) {
        const uint16 nCode = get<uint16>(pRecvBuf, kRetLen + 2 * i);
        if (pProto->ppErrorCodes[i] != nullptr)
            decode_err_code(nCode, pProto->ppErrorCodes[i]);
    }
    return 0;
}

// ---- queries ----------------------------------------------------------------

int32 proto_pack_sn_query_snapshots(ProtoCmdHeadAPI cmdHead, ProtoSnQuerySnapshots* pProto, char** ppBuffer,
                                    int32* pnBufferLen)
{
    return proto_pack_sn_query_snapshots_in(QD_OTHERS_USE_SNAPSHOT, &cmdHead, pProto, ppBuffer, pnBufferLen);
}

int32 proto_pack_sn_query_snapshots_for_expcalc(ProtoCmdHeadSRV cmdHead, ProtoSnQuerySnapshots* pProto,
                                                char** ppBuffer, int32* pnBufferLen)
{
    return proto_pack_sn_query_snapshots_in(QD_EXP_CALC_USE_SNAPSHOT, &cmdHead, pProto, ppBuffer, pnBufferLen);
}

int32 proto_pack_sn_query_snapshots_in(QD_PROTO_SNAPSHOT_USER user, void* pCmdHead, ProtoSnQuerySnapshots* pProto,
                                       char** ppBuffer, int32* pnBufferLen)
{
    if (pCmdHead == nullptr || pProto == nullptr || ppBuffer == nullptr || pnBufferLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    *pnBufferLen = 0;
    const int32 n = pProto->nRecordNum;
    if (n > 0 && pProto->pTagID == nullptr)
        return PROTO_ERR_PROTO_NULL;

    const int32 nCap = head_len(user) + 2 + 5 * n;
    char* pBuf = nullptr;
    int32 nPos = 0;
    int32 rc = start_request(user, pCmdHead, nCap, &pBuf, &nPos);
    if (rc != 0)
        return rc;
    put_asked_tags(pBuf, &nPos, pProto->pTagID, n);
    *ppBuffer = pBuf;
    *pnBufferLen = nPos;
    return 0;
}

int32 proto_unpack_sn_query_snapshots_ret(char* pRecvBuf, int32 nRecvBytes, int32* pnResult, uint32* pnTagIDS,
                                          QDRecord* pRecords, int32* pnErrCodes, int32 nRecNum)
{
    if (pRecvBuf == nullptr || pnResult == nullptr || pRecords == nullptr || pnErrCodes == nullptr ||
        pnTagIDS == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (nRecvBytes < kRetLen)
        return PROTO_ERR_PROTO_SHORT;
    *pnResult = get<int32>(pRecvBuf, 0);
    if (*pnResult != 0)
        return 0;

    int32 nPos = kRetLen;
    for (int32 i = 0; i < nRecNum; ++i) {
        if (kRecordIsWire && qdrecord::is_fixed_type(pRecords[i].nTagType)) {
            // A run of one fixed-width type, while whole answers are there.
            // With room left for any fixed-width answer it ended at a new
            // type (or the end); otherwise the record it stopped at goes the
            // long way below, which knows every short form.
            i += get_fixed_run(pRecvBuf, nRecvBytes, &nPos, pRecords + i, pnErrCodes + i, pnTagIDS + i,
                               nRecNum - i);
            if (i == nRecNum || nRecvBytes - nPos >= 2 + QD_RECORD_HEAD_LEN + 8) {
                --i;  // the next run (or the end)
                continue;
            }
        }
        if (nRecvBytes - nPos < 2)
            return QD_SN_REPLY_SHORT;
        const uint16 nCode = get<uint16>(pRecvBuf, nPos);
        nPos += 2;
        if (nCode != 0) {
            // A position whose id the caller zeroed has already failed there.
            if (pnTagIDS[i] != 0)
                decode_err_code(nCode, &pnErrCodes[i]);
            continue;
        }
        // A string or blob value goes into the caller's buffer only when it
        // fits the record's nLenBuf; a longer one fails that record alone and
        // is stepped over, the record left as it was.
        if (qdrecord::is_str_blob_type(pRecords[i].nTagType) && nRecvBytes - nPos >= QD_RECORD_HEAD_LEN + 2) {
            const uint16 nLen = get<uint16>(pRecvBuf, nPos + QD_RECORD_HEAD_LEN);
            if (nLen > pRecords[i].value.strBlob.nLenBuf && nLen <= QD_MAX_STR_BLOB_LEN) {
                const int32 nSkip = QD_RECORD_HEAD_LEN + 2 + nLen;
                if (nRecvBytes - nPos < nSkip)
                    return PROTO_ERR_PROTO_SHORT;
                if (pnTagIDS[i] != 0)
                    pnErrCodes[i] = QD_SN_BAD_STR_BLOB_LEN;
                nPos += nSkip;
                continue;
            }
        }
        const uint8 nType = pRecords[i].nTagType;
        if (kRecordIsWire && qdrecord::is_fixed_type(nType)
            && nRecvBytes - nPos >= QD_RECORD_HEAD_LEN + qdrecord::kValueWidth[nType]) {
            nPos += get_fixed_record(pRecvBuf + nPos, pRecords[i]);
            pnErrCodes[i] = 0;
            continue;
        }
        int32 nUsed = 0;
        int32 rc = qdrecord::read_record(&pRecords[i], false, pRecords[i].nTagType, pRecvBuf + nPos,
                                         nRecvBytes - nPos, &nUsed, qdrecord::StrMode::CopyIntoCaller,
                                         PROTO_ERR_BAD_STR_LEN);
        if (rc != 0)
            return rc;
        pnErrCodes[i] = 0;
        nPos += nUsed;
    }
    return 0;
}

// ---- out-of-order saves ------------------------------------------------------

int32 proto_pack_sn_save_disorder_snapshots(ProtoCmdHeadAPI cmdHead, ProtoSnSaveDisorder* pProto, char** ppBuffer,
                                            uint32* pnLenBuf)
{
    if (pProto == nullptr || ppBuffer == nullptr || pnLenBuf == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    *pnLenBuf = 0;
    const int32 n = pProto->nRecordNum;
    int64_t nTotal = QD_CMD_HEAD_API_LEN + 4 + 2;
    for (int32 i = 0; i < n; ++i)
        nTotal += typed_record_len(pProto->records[i]);
    if (nTotal > INT32_MAX)
        return PROTO_ERR_PROTO_RANGE;
    const int32 nCap = (int32)nTotal;

    char* pBuf = nullptr;
    int32 nPos = 0;
    int32 rc = start_request(QD_OTHERS_USE_SNAPSHOT, &cmdHead, nCap, &pBuf, &nPos);
    if (rc != 0)
        return rc;
    put<uint32>(pBuf, &nPos, pProto->nTagID);
    put<uint16>(pBuf, &nPos, (uint16)n);
    for (int32 i = 0; i < n; ++i) {
        rc = put_record(pBuf, nCap, &nPos, &pProto->records[i]);
        if (rc != 0)
            return fail_release(rc, pBuf, ppBuffer, pnLenBuf);
    }
    *ppBuffer = pBuf;
    *pnLenBuf = (uint32)nPos;
    return 0;
}

int32 proto_pack_sn_tags_save_disorder_snapshots(ProtoCmdHeadAPI cmdHead, uint16 nRecNum, uint32* nTagIDs,
                                                 QDRecord* records, char** ppBuffer, uint32* pnLenBuf)
{
    if (nTagIDs == nullptr || records == nullptr || ppBuffer == nullptr || pnLenBuf == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    *pnLenBuf = 0;

    // Each record is budgeted room for a group head of its own.
    int64_t nTotal = QD_CMD_HEAD_API_LEN + 2;
    for (int32 i = 0; i < nRecNum; ++i) {
        const QDRecord& r = records[i];
        if (is_str_blob(r.nTagType) &&
            (r.value.strBlob.nLenBuf == 0 || r.value.strBlob.nLenBuf > QD_MAX_STR_BLOB_LEN))
            return QD_SN_BAD_STR_BLOB_LEN;
        // The group-head slack would otherwise let a record of no known type
        // go out as a bare head.
        if (r.nTagType > QD_TAG_TYPE_BLOB)
            return PROTO_ERR_SHORT_BUFFER;
        nTotal += 6 + typed_record_len(r);
    }
    const int32 nCap = (int32)nTotal;

    char* pBuf = nullptr;
    int32 nPos = 0;
    int32 rc = start_request(QD_OTHERS_USE_SNAPSHOT, &cmdHead, nCap, &pBuf, &nPos);
    if (rc != 0)
        return rc;
    put<uint16>(pBuf, &nPos, nRecNum);

    uint32 nCurTag = 0;
    int32 nCountPos = 0;
    uint16 nGroupCount = 0;
    for (int32 i = 0; i < nRecNum; ++i) {
        // The first record always opens a group, whatever its id.
        if (i == 0 || nTagIDs[i] != nCurTag) {
            nCurTag = nTagIDs[i];
            put<uint32>(pBuf, &nPos, nCurTag);
            nCountPos = nPos;
            nPos += 2;
            nGroupCount = 0;
        }
        rc = put_record(pBuf, nCap, &nPos, &records[i]);
        if (rc != 0)
            return fail_release(rc, pBuf, ppBuffer, pnLenBuf);
        ++nGroupCount;
        int32 nAt = nCountPos;
        put<uint16>(pBuf, &nAt, nGroupCount);
    }
    *ppBuffer = pBuf;
    *pnLenBuf = (uint32)nPos;
    return 0;
}

// ---- registrations ------------------------------------------------------------

int32 proto_pack_sn_register_callback(void* pCmdHead, ProtoSnRegisterCallback* pProto, char** ppBuffer,
                                      int32* pnBufferLen)
{
    if (pCmdHead == nullptr || pProto == nullptr || ppBuffer == nullptr || pnBufferLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    *pnBufferLen = 0;
    const int32 n = pProto->nTagNum;
    if (n < 0 || n > (INT32_MAX - 10) / 4)
        return PROTO_ERR_PROTO_RANGE;
    if (n > 0 && pProto->pTagID == nullptr)
        return PROTO_ERR_PROTO_NULL;

    const int32 nCap = 10 + 4 * n;
    char* pBuf = nullptr;
    int32 nPos = 0;
    int32 rc = start_request(QD_OTHERS_USE_SNAPSHOT, pCmdHead, nCap, &pBuf, &nPos);
    if (rc != 0)
        return rc;
    put<int32>(pBuf, &nPos, n);
    for (int32 i = 0; i < n; ++i)
        put<uint32>(pBuf, &nPos, pProto->pTagID[i]);
    *ppBuffer = pBuf;
    *pnBufferLen = nPos;
    return 0;
}

int32 proto_pack_sn_register_Rest(void* pCmdHead, ProtoSnRegisterRest* pProto, char** ppBuffer, int32* pnBufferLen)
{
    if (pCmdHead == nullptr || pProto == nullptr || ppBuffer == nullptr || pnBufferLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    *pnBufferLen = 0;
    const int32 n = pProto->nTagNum;
    if (n < 0 || n > (INT32_MAX - 10) / 8)
        return PROTO_ERR_PROTO_RANGE;
    if (n > 0 && pProto->pRegInfo == nullptr)
        return PROTO_ERR_PROTO_NULL;

    const int32 nCap = 10 + 8 * n;
    char* pBuf = nullptr;
    int32 nPos = 0;
    int32 rc = start_request(QD_OTHERS_USE_SNAPSHOT, pCmdHead, nCap, &pBuf, &nPos);
    if (rc != 0)
        return rc;
    put<int32>(pBuf, &nPos, n);
    for (int32 i = 0; i < n; ++i) {
        put<uint32>(pBuf, &nPos, pProto->pRegInfo[i].nTagID);
        put<uint32>(pBuf, &nPos, pProto->pRegInfo[i].nFieldID);
    }
    *ppBuffer = pBuf;
    *pnBufferLen = nPos;
    return 0;
}

// ---- notifications -------------------------------------------------------------

int32 proto_unpack_sn_update_notify_with_type(char* pCommand, int32 comm_len, uint32* pTagID, QDRecord* pRecord,
                                              int32* pUsedLen)
{
    if (pCommand == nullptr || pTagID == nullptr || pRecord == nullptr || pUsedLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    const int32 nEntryHead = 6;  // length and tag id
    if (comm_len < nEntryHead)
        return PROTO_ERR_PROTO_SHORT;
    const int32 nEntryLen = get<uint16>(pCommand, 0);
    // An entry must hold its own head and record and stay inside the message;
    // otherwise a walk that trusts its length would go astray.
    if (nEntryLen < nEntryHead || nEntryLen > comm_len)
        return PROTO_ERR_PROTO_SHORT;
    *pTagID = get<uint32>(pCommand, 2);
    int32 rc = proto_unpack_qdrecord_with_type_bounded(pRecord, pCommand + nEntryHead, nEntryLen - nEntryHead,
                                                       nullptr);
    if (rc != 0)
        return rc;
    *pUsedLen = nEntryLen;
    return 0;
}

// ---- expression-calculation replies ---------------------------------------------

int32 proto_unpack_ec_save_snapshots_ret(char* pCommand, int32 comm_len, int32* pRet, uint16* pRetCode,
                                         int32 nRecNum)
{
    if (pCommand == nullptr || pRet == nullptr || pRetCode == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (comm_len < kEcBodyOffset)
        return PROTO_ERR_PROTO_SHORT;
    const int32 n = nRecNum > 0 ? nRecNum : 0;
    *pRet = get<int32>(pCommand, kEcResultOffset);
    if (*pRet == QD_SN_SERVER_SOME_FAILED) {
        if ((int64_t)comm_len < kEcBodyOffset + 2 * (int64_t)n)
            return PROTO_ERR_PROTO_SHORT;
        for (int32 i = 0; i < n; ++i)
            pRetCode[i] = get<uint16>(pCommand, kEcBodyOffset + 2 * i);
    } else if (comm_len >= kEcBodyOffset + 2) {
        // One code for every record; a single stray byte is not a code.
        const uint16 nCode = get<uint16>(pCommand, kEcBodyOffset);
        for (int32 i = 0; i < n; ++i)
            pRetCode[i] = nCode;
    }
    return 0;
}

int32 proto_unpack_ec_query_snapshots_ret(char* pCommand, int32 comm_len, int32* pRet, int32* pQueryRet,
                                          QDRecord* pRecord, int32 nRecNum)
{
    if (pCommand == nullptr || pRet == nullptr || pQueryRet == nullptr || pRecord == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (comm_len < kEcBodyOffset)
        return PROTO_ERR_PROTO_SHORT;
    *pRet = get<int32>(pCommand, kEcResultOffset);
    if (*pRet != 0)
        return 0;

    bool bSomeFailed = false;
    int32 nPos = kEcBodyOffset;
    for (int32 i = 0; i < nRecNum && nPos < comm_len; ++i) {
        if (comm_len - nPos < 2)
            return PROTO_ERR_PROTO_SHORT;
        const uint16 nCode = get<uint16>(pCommand, nPos);
        nPos += 2;
        decode_err_code(nCode, &pQueryRet[i]);
        if (nCode != 0) {
            bSomeFailed = true;
            continue;
        }
        int32 nUsed = 0;
        int32 rc = proto_parse_buffer_to_qdrecord_bounded(&pRecord[i], pRecord[i].nTagType, pCommand + nPos,
                                                          comm_len - nPos, &nUsed, false);
        if (rc != 0)
            return rc;
        nPos += nUsed;
    }
    if (bSomeFailed)
        *pRet = QD_SN_QUERY_SOME_FAILED;
    return 0;
}

void proto_decode_err_code(uint16 nErrCode, int32* pErrCode)
{
    if (pErrCode != nullptr)
        decode_err_code(nErrCode, pErrCode);
}

}  // extern "C"
