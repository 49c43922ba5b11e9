// Redundancy queries and the redundancy synchronisation saves.
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "GlobalManager.h"
#include "proto_base.h"
#include "qdAPI.h"
#include "qdAPICommon.h"
#include "qdAPIUt.h"

namespace {

using qd_api_ut::ReplyBuf;
using qd_api_ut::Route;

const int32 kErrNullArg = 119501;
// Given for a reply too short to hold the result code, and by the saves for any reply that is not
// exactly that long.
const int32 kErrShortReply = 119613;
const int32 kErrMalformed = 116201;
// Covers a reply with code 0 but no value after it, as well as a caller's buffer with a negative
// length or broken item prefixes.
const int32 kErrCountRange = 116202;
const int32 kErrNoMemory = 110241;
const int32 kItemPrefixLen = 4;
const int32 kCountLen = 2;

// A bare query whose reply is a result code and one int32.
int32 query_code_and_value(QDHANDLE hServer, uint16 nCommand, int32* pValue)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // Tested after the handle, so a bad handle reports its own error even when pValue is null too.
    if (pValue == nullptr)
        return kErrNullArg;
    ReplyBuf reply;
    nRet = qd_api_ut::exchange_bare(*server, nCommand, Route::Active, reply);
    if (nRet != 0)
        return nRet;
    // The length is checked in two steps because an error reply may consist of the code alone. A
    // 4-byte reply with code 7 returns 7, the same length with code 0 returns 116201, and 2 bytes
    // return 119613. *pValue is written only on success.
    if (reply.n < QD_RET_CODE_LEN)
        return kErrShortReply;
    int32 nCode = 0;
    unpack_value(reply.p, &nCode, 4, false);
    if (nCode != 0)
        return nCode;
    if (reply.n < QD_RET_CODE_LEN + 4)
        return kErrMalformed;
    unpack_value(reply.p + QD_RET_CODE_LEN, pValue, 4, false);
    return 0;
}

// Exchanges a prepared save request and reads its 4-byte answer; szName
// starts every log line.
int32 send_save(ServerIDInfo& server, const std::vector<char>& request, const char* szName)
{
    LogFileHandle log = get_global_var()->m_logfilehandle;
    log3_write_msg(log, API_LL_DEBUG, "%s ApiRySendRecv nLenSendBuf %d", szName, (int32)request.size());
    ReplyBuf reply;
    int32 nRet = qd_api_ut::exchange(server, Route::Active, request.data(), (int32)request.size(), reply,
                                     server.nTimeOut.load());
    if (nRet != 0) {
        log3_write_msg(log, API_LL_ERROR, "%s ApiRySendRecv error : %d", szName, nRet);
        return nRet;
    }
    // The save answer is the code and nothing else, so a longer reply is refused as well, unlike
    // in query_code_and_value.
    if (reply.n != QD_RET_CODE_LEN) {
        log3_write_msg(log, API_LL_ERROR, "%s ApiRySendRecv len error : %d, nRecvBytes : %d", szName, kErrShortReply,
                       reply.n);
        nRet = kErrShortReply;
    } else {
        unpack_value(reply.p, &nRet, 4, false);
    }
    if (nRet != 0)
        log3_write_msg(log, API_LL_ERROR, "%s return error : %d", szName, nRet);
    return nRet;
}

// The caller's buffer: null only when empty, never a negative length.
int32 check_input(const char* pSend, int32 nLenSend)
{
    // Must come before the length is cast to size_t for the request, where a negative number would
    // turn into a huge one. Null with length 0 passes, and a save is then sent without payload.
    if (nLenSend < 0)
        return kErrMalformed;
    if (pSend == nullptr && nLenSend > 0)
        return kErrNullArg;
    return 0;
}

// Allocates a zeroed request; 0, 116202 for a request longer than the
// transport can take, or 110241.
int32 make_request(std::vector<char>& request, size_t nLen)
{
    // The exchange takes the length as int32, so a larger request could not be described to it.
    if (nLen > (size_t)INT32_MAX)
        return kErrCountRange;
    // The callers are extern "C" functions that report errors by code, so a failed allocation is
    // turned into one here and does not leave them as an exception.
    try {
        request.assign(nLen, '\0');
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    return 0;
}

}  // namespace

extern "C" {

int32 ry_query_status(QDHANDLE hServer, int32* pRyStatus)
{
    return query_code_and_value(hServer, QD_CMD_RY_QUERY_HEART_BEAT, pRyStatus);
}

int32 ry_query_alivetime(QDHANDLE hServer, int32* pAliveTime)
{
    return query_code_and_value(hServer, QD_CMD_RY_QUERY_ALIVE_TIMESTAMP, pAliveTime);
}

// The input is a row of items, each a 4-byte length and its bytes. The request holds the head, a
// 2-byte count and the bytes joined together. Items of 5 and 0 bytes take 13 bytes of input and
// give count 2 and a payload of 5.
int32 ry_save_tags_disorder_snapshots(QDHANDLE hServer, char* pSend, int32 nLenSend)
{
    static const char kName[] = "ry_save_tags_disorder_snapshots";
    QDAPICommon* p = get_global_var();
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "%s", kName);
    ServerRef server;
    int32 nRet = p->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_input(pSend, nLenSend)) != 0)
        return nRet;

    // Walk the items first: the request carries their bytes without the
    // length prefixes, so its size is known only at the end.
    uint32 nItems = 0;
    int64 nPayload = 0;
    for (int32 nPos = 0; nPos < nLenSend;) {
        const int32 nLeft = nLenSend - nPos;
        if (nLeft < kItemPrefixLen)
            return kErrMalformed;
        uint32 nItemLen = 0;
        unpack_value(pSend + nPos, &nItemLen, 4, false);
        // nLeft is at least 4 here, so the difference is not negative, and the unsigned comparison
        // keeps a huge length from passing as a negative one. It also guarantees that the cast
        // below fits and nPos never passes nLenSend.
        if (nItemLen > (uint32)(nLeft - kItemPrefixLen))
            return kErrMalformed;
        nPos += kItemPrefixLen + (int32)nItemLen;
        nPayload += nItemLen;
        ++nItems;
    }
    // The count travels in 16 bits.
    if (nItems > 0xFFFF)
        return kErrCountRange;

    std::vector<char> request;
    if ((nRet = make_request(request, QD_CMD_HEAD_API_LEN + kCountLen + (size_t)nPayload)) != 0)
        return nRet;
    qd_api_ut::pack_head(request.data(), QD_CMD_RY_TAGS_SAVE_DISORDER_SNAPSHOTS, server->nTimeOut.load());
    uint16 nCount = (uint16)nItems;
    pack_value(&nCount, 2, request.data() + QD_CMD_HEAD_API_LEN, false);
    char* pOut = request.data() + QD_CMD_HEAD_API_LEN + kCountLen;
    // This second walk repeats no checks and relies on the first: the sizes are read again from
    // pSend, so the caller must not change the buffer during the call. pOut then ends exactly at
    // the end of the request.
    for (int32 nPos = 0; nPos < nLenSend;) {
        uint32 nItemLen = 0;
        unpack_value(pSend + nPos, &nItemLen, 4, false);
        if (nItemLen > 0)
            memcpy(pOut, pSend + nPos + kItemPrefixLen, nItemLen);
        pOut += nItemLen;
        nPos += kItemPrefixLen + (int32)nItemLen;
    }
    return send_save(*server, request, kName);
}

// Unlike the tags variant, the buffer follows the head byte for byte: no count is added and no
// item prefixes are examined or removed.
int32 ry_save_tag_disorder_snapshots(QDHANDLE hServer, char* pSend, int32 nLenSend)
{
    static const char kName[] = "ry_save_tag_disorder_snapshots";
    QDAPICommon* p = get_global_var();
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "%s", kName);
    ServerRef server;
    int32 nRet = p->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_input(pSend, nLenSend)) != 0)
        return nRet;
    std::vector<char> request;
    if ((nRet = make_request(request, QD_CMD_HEAD_API_LEN + (size_t)nLenSend)) != 0)
        return nRet;
    qd_api_ut::pack_head(request.data(), QD_CMD_RY_TAG_SAVE_DISORDER_SNAPSHOTS, server->nTimeOut.load());
    // An empty input may come with a null pSend, which memcpy must not be given even for 0 bytes.
    if (nLenSend > 0)
        memcpy(request.data() + QD_CMD_HEAD_API_LEN, pSend, (size_t)nLenSend);
    return send_save(*server, request, kName);
}

}  // extern "C"
