// Network-management replies and the collector timestamp messages.
#include "proto_netmgr.h"

#include <cstdlib>
#include <cstring>

#include "proto_cursor.h"

using qd_proto_cursor::Reader;
using qd_proto_cursor::copy_text;

namespace {

const int32 kMacLen = 32;
const int32 kUserNameLen = 64;
// This adds up to 40 bytes. A client with 3 sockets therefore takes 40 + 3 * 4 = 52 bytes.
const int32 kClientFixedLen = 4 + kMacLen + 4;  // address, MAC, socket count

// Common opening of the readers: null checks, the result code and whether
// the read goes on. Returns -1 to continue, otherwise the function's result.
int32 open_reply(Reader& r, const void* pBuffer, const void* pOut, int32* pnResult)
{
    // The callers build their Reader before this test. That is harmless with a null buffer, as the
    // constructor only stores the pointer and the length.
    if (pBuffer == nullptr || pOut == nullptr || pnResult == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (!r.num(*pnResult))
        return PROTO_ERR_PROTO_SHORT;
    // A non-zero server result gives 0, meaning the reply was read but the output was not filled.
    // Callers stop on rc >= 0, which works only while the error codes are positive.
    return *pnResult != 0 ? 0 : -1;
}

// Walks one client record and checks it fits; stores nothing.
int32 check_client(Reader& r)
{
    if (!r.has(kClientFixedLen))
        return PROTO_ERR_PROTO_SHORT;
    r.skip(4);
    // The caller copies these 32 bytes as they are, so a NUL must already be among them for the
    // MAC text to be terminated.
    if (memchr(r.p, '\0', kMacLen) == nullptr)
        return PROTO_ERR_PROTO_RANGE;
    r.skip(kMacLen);
    int32 n = 0;
    r.num(n);
    // The bound comes before 4 * n is formed, so the product cannot overflow, and it also limits
    // how many sockets the filling loop stores.
    if (n < 0 || n > QD_CLIENT_SOCKET_MAX)
        return PROTO_ERR_PROTO_RANGE;
    if (!r.has(4 * n))
        return PROTO_ERR_PROTO_SHORT;
    r.skip(4 * n);
    return 0;
}

}  // namespace

int32 proto_unpack_netmgr_netinfo(char* pBuffer, int32 nLenBuf, int32* pnResult, ProtoNetmgrNetInfo* pProto)
{
    Reader r(pBuffer, nLenBuf);
    int32 rc = open_reply(r, pBuffer, pProto, pnResult);
    if (rc >= 0)
        return rc;
    // Checking both counters at once means that a short reply leaves the record unwritten.
    if (!r.has(16))
        return PROTO_ERR_PROTO_SHORT;
    r.num(pProto->nRecvBytes);
    r.num(pProto->nSendBytes);
    return 0;
}

int32 proto_unpack_server_time(char* pBuffer, int32 nLenBuf, int32* pnResult, int64* pnTime)
{
    Reader r(pBuffer, nLenBuf);
    int32 rc = open_reply(r, pBuffer, pnTime, pnResult);
    if (rc >= 0)
        return rc;
    return r.num(*pnTime) ? 0 : PROTO_ERR_PROTO_SHORT;
}

int32 proto_unpack_client_num(char* pBuffer, int32 nLenBuf, int32* pnResult, int32* pnClientNum)
{
    Reader r(pBuffer, nLenBuf);
    int32 rc = open_reply(r, pBuffer, pnClientNum, pnResult);
    if (rc >= 0)
        return rc;
    return r.num(*pnClientNum) ? 0 : PROTO_ERR_PROTO_SHORT;
}

int32 proto_unpack_all_client_info(char* pBuffer, int32 nLenBuf, int32* pnResult,
                                   QDClientConnInfo* pclientconninfo, int32 nClientNum)
{
    // A null array is accepted only with a capacity of 0 or less, where fill becomes 0 and the
    // array is not touched.
    if (pclientconninfo == nullptr && nClientNum > 0)
        return PROTO_ERR_PROTO_NULL;
    Reader r(pBuffer, nLenBuf);
    // The record array may be null when the caller has no room for any.
    int32 rc = open_reply(r, pBuffer, pBuffer, pnResult);
    if (rc >= 0)
        return rc;
    int32 count = 0;
    if (!r.num(count))
        return PROTO_ERR_PROTO_SHORT;
    if (count < 0)
        return PROTO_ERR_PROTO_RANGE;
    // The smaller of the two counts wins, and a negative capacity counts as 0. With 5 records in
    // the reply and room for 3, three are filled and the rest are neither checked nor reported.
    const int32 fill = count < nClientNum ? count : (nClientNum < 0 ? 0 : nClientNum);

    // Check every record to be filled before writing any of them.
    Reader check = r;
    // check is a copy with its own cursor, so r still stands at the first record when the second
    // loop begins.
    for (int32 i = 0; i < fill; ++i) {
        rc = check_client(check);
        if (rc != 0)
            return rc;
    }
    // The reads here are not tested because check_client has already walked the same bytes. A
    // change to the record layout has to be made in both loops.
    for (int32 i = 0; i < fill; ++i) {
        QDClientConnInfo& c = pclientconninfo[i];
        r.num(c.nClientIp);
        memcpy(c.szMac, r.p, kMacLen);
        r.skip(kMacLen);
        r.num(c.nSocketNum);
        for (int32 k = 0; k < c.nSocketNum; ++k)
            r.num(c.nSocket[k]);
    }
    return 0;
}

int32 proto_unpack_socket_info(char* pBuffer, int32 nLenBuf, int32* pnResult, QDSocketNetInfo* psocketnetinfo)
{
    Reader r(pBuffer, nLenBuf);
    int32 rc = open_reply(r, pBuffer, psocketnetinfo, pnResult);
    if (rc >= 0)
        return rc;
    if (!r.has(16 + kUserNameLen))
        return PROTO_ERR_PROTO_SHORT;
    // The name lies behind four numbers that take 16 bytes. It is inspected before the first
    // store, so a refused reply leaves the record as it was.
    if (memchr(r.p + 16, '\0', kUserNameLen) == nullptr)
        return PROTO_ERR_PROTO_RANGE;
    r.num(psocketnetinfo->nSocket);
    r.num(psocketnetinfo->nConnectTime);
    r.num(psocketnetinfo->nPackageRecvNum);
    r.num(psocketnetinfo->nPackageRecvTime);
    memcpy(psocketnetinfo->szUserName, r.p, kUserNameLen);
    return 0;
}

int32 proto_unpack_client_socket(char* pBuffer, int32 nLenBuf, int32* pnResult, int32* psocket,
                                 int32* pnSocketNum)
{
    Reader r(pBuffer, nLenBuf);
    // open_reply tests only one output pointer, so this second one needs its own check before it
    // is read as the capacity.
    if (pnSocketNum == nullptr)
        return PROTO_ERR_PROTO_NULL;
    int32 rc = open_reply(r, pBuffer, psocket, pnResult);
    if (rc >= 0)
        return rc;
    int32 count = 0;
    if (!r.num(count))
        return PROTO_ERR_PROTO_SHORT;
    // *pnSocketNum is the room in psocket on entry and the number of sockets on success. A reply
    // with more than fits is refused whole, not cut, and the capacity stays unchanged.
    if (count < 0 || count > *pnSocketNum)
        return PROTO_ERR_PROTO_RANGE;
    if (!r.has(4 * count))
        return PROTO_ERR_PROTO_SHORT;
    *pnSocketNum = count;
    for (int32 i = 0; i < count; ++i)
        r.num(psocket[i]);
    return 0;
}

int32 proto_unpack_get_server_cfg(char* pBuffer, int32 nLenBuf, int32* pnResult, QDServerCfg* pProto)
{
    Reader r(pBuffer, nLenBuf);
    int32 rc = open_reply(r, pBuffer, pProto, pnResult);
    if (rc >= 0)
        return rc;
    // The fixed fields take 43 bytes, of which the three flags use one each and the nine numbers
    // the other 40. The 2 extra bytes are the length of the version text, so no read before the
    // text can run short.
    if (!r.has(43 + 2))
        return PROTO_ERR_PROTO_SHORT;
    r.num(pProto->nPort);
    r.num(pProto->nArchFileSizeMB);
    r.num(pProto->nArchFileNum);
    r.num(pProto->nSeqFileSizeMB);
    r.num(pProto->nSeqCacheFlushPeriodSec);
    r.flag(pProto->bAutoDisconn);
    r.num(pProto->nAutoDisconnPeriodSec);
    r.flag(pProto->bSysInfoCollect);
    r.num(pProto->nSysInfoCollectPeriodSec);
    r.flag(pProto->bDiscardFutureData);
    r.num(pProto->nDiscardFutureDataTimeDelterSec);
    r.num(pProto->nMachineTimeMs);
    uint16 len = 0;
    r.num(len);
    // From here on a failure leaves the numbers and flags already stored, with only the version
    // text missing.
    if (!r.has(len))
        return PROTO_ERR_PROTO_SHORT;
    if (!copy_text(pProto->szQDVersion, (int32)sizeof pProto->szQDVersion, r.p, len))
        return PROTO_ERR_PROTO_RANGE;
    return 0;
}

int32 proto_unpack_server_capacity(char* pBuffer, int32 nLenBuf, int32* pnResult, QD3Capacity* qd3capacity)
{
    Reader r(pBuffer, nLenBuf);
    if (pBuffer == nullptr || qd3capacity == nullptr || pnResult == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (!r.num(*pnResult))
        return PROTO_ERR_PROTO_SHORT;
    // Unlike open_reply, this asks for the 28 bytes before looking at the result. An error reply
    // without them returns PROTO_ERR_PROTO_SHORT, with the server's code already in *pnResult.
    if (!r.has(28))
        return PROTO_ERR_PROTO_SHORT;
    if (*pnResult != 0)
        return 0;
    r.num(qd3capacity->nCurrArcindex);
    r.num(qd3capacity->nArcfileNum);
    r.num(qd3capacity->nAverTimeMin);
    r.num(qd3capacity->nArcfileSizeMb);
    return 0;
}

int32 proto_unpack_ry_status(char* pBuf, int32 nLenBuf, int32* pnRyStatus, int32 nStatusLen)
{
    if (pBuf == nullptr || pnRyStatus == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (nStatusLen < 1 || nStatusLen > (int32)sizeof(int32))
        return PROTO_ERR_PROTO_RANGE;
    // This message has no result code, only the status itself, so its length must match exactly.
    if (nLenBuf != nStatusLen)
        return PROTO_ERR_PROTO_SHORT;
    uint32 v = 0;
    // The lowest byte comes first: 0x01 0x02 gives 0x0201 = 513. The uint8 cast stops sign
    // extension, so a single 0xFF reads as 255 and not as -1.
    for (int32 i = 0; i < nStatusLen; ++i)
        v |= (uint32)(uint8)pBuf[i] << (8 * i);
    *pnRyStatus = (int32)v;
    return 0;
}

int32 proto_pack_collector_id(ProtoCmdHeadAPI cmdHead, uint32 nCollectorID, char** ppBuffer, int32* pnLenBuf)
{
    if (ppBuffer == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppBuffer = nullptr;
    if (pnLenBuf == nullptr)
        return PROTO_ERR_PROTO_NULL;
    const int32 len = QD_CMD_HEAD_API_LEN + 4;
    char* buf = (char*)malloc(len);
    if (buf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    // headLen carries the total length in and the head's own size out, which places the collector
    // id directly behind the head.
    int32 headLen = len;
    int32 rc = proto_pack_cmd_head(cmdHead, buf, &headLen);
    if (rc != 0) {
        free(buf);
        return rc;
    }
    pack_value(&nCollectorID, 4, buf + headLen, false);
    *ppBuffer = buf;
    *pnLenBuf = len;
    return 0;
}

int32 proto_unpack_collector_timestamp(char* pBuffer, int32 nLenBuf, int32* pnResult, int32* pnTimestamp)
{
    Reader r(pBuffer, nLenBuf);
    int32 rc = open_reply(r, pBuffer, pnTimestamp, pnResult);
    if (rc >= 0)
        return rc;
    // The timestamp is a 4-byte number here, while proto_unpack_server_time reads 8 bytes. When
    // the reply is too short, *pnTimestamp is not written.
    return r.num(*pnTimestamp) ? 0 : PROTO_ERR_PROTO_SHORT;
}
