// Archive messages of the data-node protocol.
#include "proto_archive.h"

#include <cstdlib>
#include <cstring>

namespace {

// Writes archive requests field by field at a running offset: put stores one value through
// pack_value and moves the offset on, and the time helpers build on it. The void packers fill a
// caller's buffer with a body alone and report its length, or 0 when refused. They are given no
// buffer size, so the caller must provide enough room for the count it passes.
// proto_pack_ar_query_raw differs: it allocates the buffer itself, puts the command head in front
// and returns an error code.
template <class T>
void put(char* pBuf, int32* pnPos, T value)
{
    pack_value(&value, (int32)sizeof value, pBuf + *pnPos, false);
    *pnPos += (int32)sizeof value;
}

void put_time(char* pBuf, int32* pnPos, const TimeValue& tv)
{
    // A time is 6 bytes on the wire, seconds then milliseconds; the explicit types fix those
    // widths.
    put<uint32>(pBuf, pnPos, tv.nSec);
    put<uint16>(pBuf, pnPos, tv.nMSec);
}

// A wanted time in an 8-byte slot; the two spare bytes are zero so that no
// leftover memory goes out.
void put_time_slot(char* pBuf, int32* pnPos, const TimeValue& tv)
{
    put_time(pBuf, pnPos, tv);
    put<uint16>(pBuf, pnPos, 0);
}

// Refusal of a body packer, which has no code to return: an empty body.
void refuse(int32* pLenComm)
{
    // Even the shortest accepted body has 3 bytes, so a length of 0 can only mean refusal. With a
    // null pLenComm the caller gets no sign at all.
    if (pLenComm != nullptr)
        *pLenComm = 0;
}

}  // namespace

extern "C" {

void proto_pack_ar_del_record(char* pCommand, int32* pLenComm, ProtoArDelRec* pProto)
{
    if (pCommand == nullptr || pLenComm == nullptr || pProto == nullptr)
        return refuse(pLenComm);
    int32 nPos = 0;
    put<uint32>(pCommand, &nPos, pProto->nTagID);
    put_time(pCommand, &nPos, pProto->tvRecTime);
    *pLenComm = nPos;
}

void proto_pack_ar_query_count(char* pCommand, int32* pLenComm, ProtoArQueryCount* pProto)
{
    if (pCommand == nullptr || pLenComm == nullptr || pProto == nullptr)
        return refuse(pLenComm);
    // The body is always 4 + 6 + 6 = 16 bytes.
    int32 nPos = 0;
    put<uint32>(pCommand, &nPos, pProto->nTagID);
    put_time(pCommand, &nPos, pProto->tvStart);
    put_time(pCommand, &nPos, pProto->tvEnd);
    *pLenComm = nPos;
}

void proto_pack_ar_query_greater(char* pCommand, int32* pLenComm, ProtoArQueryGreater* pProto)
{
    if (pCommand == nullptr || pLenComm == nullptr || pProto == nullptr)
        return refuse(pLenComm);
    int32 nPos = 0;
    put<uint32>(pCommand, &nPos, pProto->nTagID);
    put_time(pCommand, &nPos, pProto->tvStart);
    put<uint16>(pCommand, &nPos, pProto->nRecordNum);
    *pLenComm = nPos;
}

void proto_pack_ar_query_interval(char* pCommand, int32* pLenComm, ProtoArQueryInterval* pProto)
{
    // A null pTimes is accepted when no times are wanted; the body is then only the id and the
    // count, 6 bytes.
    if (pCommand == nullptr || pLenComm == nullptr || pProto == nullptr ||
        (pProto->nRecordNum > 0 && pProto->pTimes == nullptr))
        return refuse(pLenComm);
    int32 nPos = 0;
    put<uint32>(pCommand, &nPos, pProto->nTagID);
    put<uint16>(pCommand, &nPos, pProto->nRecordNum);
    // Each time adds 8 bytes, so the buffer must hold 6 + 8n: 30 bytes for 3 times.
    for (int32 i = 0; i < pProto->nRecordNum; ++i)
        put_time_slot(pCommand, &nPos, pProto->pTimes[i]);
    *pLenComm = nPos;
}

void proto_pack_ar_query_interval_by_mode(char* pCommand, int32* pLenComm, ProtoArQueryIntervalByMode* pProto)
{
    if (pCommand == nullptr || pLenComm == nullptr || pProto == nullptr ||
        (pProto->nRecordNum > 0 && pProto->pTimes == nullptr))
        return refuse(pLenComm);
    int32 nPos = 0;
    // The mode goes in front here and shifts the rest by one byte, giving 7 + 8n bytes.
    put<uint8>(pCommand, &nPos, pProto->nMode);
    put<uint32>(pCommand, &nPos, pProto->nTagID);
    put<uint16>(pCommand, &nPos, pProto->nRecordNum);
    for (int32 i = 0; i < pProto->nRecordNum; ++i)
        put_time_slot(pCommand, &nPos, pProto->pTimes[i]);
    *pLenComm = nPos;
}

void proto_pack_ar_query_tags_interval_by_mode(char* pCommand, int32* pLenComm,
                                               ProtoArQueryTagsIntervalByMode* pProto)
{
    if (pCommand == nullptr || pLenComm == nullptr || pProto == nullptr ||
        (pProto->nRecordNum > 0 && (pProto->pTagIDs == nullptr || pProto->pTimes == nullptr)))
        return refuse(pLenComm);
    // One count serves both arrays: pTimes[i] belongs to pTagIDs[i], and each must have n entries.
    const int32 n = pProto->nRecordNum;
    int32 nPos = 0;
    put<uint16>(pCommand, &nPos, (uint16)n);
    for (int32 i = 0; i < n; ++i)
        put<uint32>(pCommand, &nPos, pProto->pTagIDs[i]);
    for (int32 i = 0; i < n; ++i)
        put<uint8>(pCommand, &nPos, 1);
    // These times are packed at 6 bytes without the padding of the single-tag interval queries.
    // The body is 3 + 11n bytes, 25 for two tags.
    for (int32 i = 0; i < n; ++i)
        put_time(pCommand, &nPos, pProto->pTimes[i]);
    // The mode closes this body, whereas the single-tag request starts with it.
    put<uint8>(pCommand, &nPos, pProto->nMode);
    *pLenComm = nPos;
}

// On success the caller owns *ppBuffer and must release it with free. Once ppBuffer itself is
// known to be valid it is set to null, and it receives the buffer only when the message is
// complete, so after a failure there is nothing to free. *pnLenBuf is already set before the
// allocation and therefore says nothing about success.
int32 proto_pack_ar_query_raw(ProtoCmdHeadAPI cmdHead, ProtoArQueryRaw* pProto, char** ppBuffer, uint16* pnLenBuf)
{
    if (ppBuffer == nullptr)
        return PROTO_ERR_NULL_ARG;
    *ppBuffer = nullptr;
    if (pnLenBuf == nullptr || pProto == nullptr)
        return PROTO_ERR_NULL_ARG;
    *pnLenBuf = QD_AR_QUERY_RAW_LEN;
    char* pBuf = static_cast<char*>(malloc(QD_AR_QUERY_RAW_LEN));
    if (pBuf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    // Goes in as the space available and comes back as the length of the head, which is where the
    // body starts.
    int32 nPos = QD_AR_QUERY_RAW_LEN;
    int32 rc = proto_pack_cmd_head(cmdHead, pBuf, &nPos);
    if (rc != 0) {
        free(pBuf);
        return rc;
    }
    put<uint32>(pBuf, &nPos, pProto->nTagID);
    put_time(pBuf, &nPos, pProto->tvStart);
    put_time(pBuf, &nPos, pProto->tvEnd);
    // The body adds 4 + 6 + 6 + 2 = 18 bytes. The reported length is the constant and not nPos, so
    // QD_AR_QUERY_RAW_LEN has to equal the head length plus 18.
    put<uint16>(pBuf, &nPos, pProto->nRecordNum);
    *ppBuffer = pBuf;
    return 0;
}

}  // extern "C"
