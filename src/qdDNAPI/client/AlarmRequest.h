// Small request helpers of the alarm operations.
#ifndef QD_ALARMREQUEST_H
#define QD_ALARMREQUEST_H

#include <cstring>
#include <memory>
#include <new>

#include "GlobalManager.h"
#include "proto_base.h"
#include "qdAPICommon.h"

namespace qd_api_am_req {

const int32 kErrNullArg = 119501;
const int32 kErrAlloc = 110241;

// A request buffer: zero-filled, null when it cannot be allocated.
inline std::unique_ptr<char[]> alloc_request(size_t nLen)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[nLen]());
}

// The 6-byte head: command, the connection's timeout, version 0.
inline void put_head(char* pBuf, uint16 nCommand, uint16 nTimeOut)
{
    ProtoCmdHeadAPI head;
    memset(&head, 0, sizeof(head));
    head.nCommand = nCommand;
    head.nTimeout = nTimeOut;
    int32 nLen = QD_CMD_HEAD_API_LEN;
    proto_pack_cmd_head(head, pBuf, &nLen);
}

// Releases a reply of the transport when it goes out of scope.
struct ReplyBuf {
    char* p = nullptr;
    int32 n = 0;
    ReplyBuf() = default;
    ReplyBuf(const ReplyBuf&) = delete;
    ReplyBuf& operator=(const ReplyBuf&) = delete;
    ~ReplyBuf()
    {
        if (p != nullptr)
            netclient_free(p);
    }
};

// The result code at the start of a reply. A reply too short to hold one
// counts as success: these commands promise nothing more.
inline int32 ret_code_or_zero(const ReplyBuf& reply)
{
    if (reply.p == nullptr || reply.n < QD_RET_CODE_LEN)
        return 0;
    int32 nRet = 0;
    unpack_value(reply.p, &nRet, QD_RET_CODE_LEN, false);
    return nRet;
}

// Sends a request to the active side and returns the reply's result code.
inline int32 send_for_code(ServerIDInfo* pServer, const char* pBuf, int32 nLen)
{
    uint16 nTimeOut = pServer->nTimeOut.load();
    ReplyBuf reply;
    int32 nRet = ApiRySendRecv(pServer, pBuf, nLen, &reply.p, &reply.n, nTimeOut);
    if (nRet != 0)
        return nRet;
    return ret_code_or_zero(reply);
}

}  // namespace qd_api_am_req

#endif
