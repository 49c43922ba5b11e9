// The administration request frame (see AdminFrame.h).
#include "AdminFrame.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <new>

namespace qd_api_admin {

AdminCall::AdminCall() : m_pApi(get_global_var()), m_charset(QD_OS_CHARSET_SYS)
{
    // The charset already has a value from the initializer list, so it is defined whatever this
    // call does; its result is not looked at.
    m_pApi->get_charset(m_charset);
}

int32 AdminCall::acquire(QDHANDLE hServer)
{
    // Every failure of acquire_server becomes the one code kErrHandle.
    return m_pApi->acquire_server(hServer, server) == 0 ? 0 : kErrHandle;
}

bool AdminCall::logs_errors() const
{
    LogFileHandle h = log();
    // Without a log the answer is false. A relaxed load is enough, as only the level itself is
    // read and no other data depends on its order.
    return h != nullptr && h->nWriteFrom.load(std::memory_order_relaxed) <= API_LL_ERROR;
}

RequestBuf::~RequestBuf()
{
    // explicit_bzero is used because a plain memset just before the memory is freed may be
    // optimized away. It covers the allocated length m_nLen, not the length to send.
    if (m_bSecret && m_buf)
        explicit_bzero(m_buf.get(), (size_t)m_nLen);
}

int32 RequestBuf::alloc(int32 nLen, uint16 nCommand, uint16 nTimeOut, uint8 nVersion)
{
    if (nLen < QD_CMD_HEAD_API_LEN)
        return kErrAlloc;
    // The trailing () zeroes the buffer, so fields that the caller does not fill go out as zeros.
    // nLen counts the head too, hence the lower limit above.
    m_buf.reset(new (std::nothrow) char[(size_t)nLen]());
    if (!m_buf)
        return kErrAlloc;
    m_nLen = nLen;
    m_nSend = nLen;
    qd_api_ut::pack_head(m_buf.get(), nCommand, nTimeOut, nVersion);
    return 0;
}

namespace {

// Sends on the host with the full timeout, then waits what is left of it for
// a reply of exactly four bytes.
int32 send_for_4byte_result(ServerIDInfo& server, const RequestBuf& request, uint16 nTimeOut)
{
    // Loaded once, so that the reply is awaited on the same connection the request went out on,
    // even if hServer changes meanwhile.
    HSERVER host = server.hServer.load();
    auto start = std::chrono::steady_clock::now();
    int32 nRet = netclient_send(host, request.data(), request.size(), nTimeOut);
    if (nRet != 0)
        return nRet;
    // Cut to whole seconds: with a timeout of 10 and a send of 2.9 seconds, spent is 2 and 8
    // seconds are left for the reply.
    auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    int64 nLeft = (int64)nTimeOut - spent;
    // The request has been sent by now, so this code does not mean that the server did nothing.
    if (nLeft <= 0)
        return kErrNoTimeLeft;
    return qdapi_receive_4bytes(host, (uint16)nLeft);
}

}  // namespace

int32 exchange(ServerIDInfo& server, Exchange kind, const RequestBuf& request, ReplyBuf& reply)
{
    const uint16 nTimeOut = server.nTimeOut.load();
    switch (kind) {
    case Exchange::HostOnly:
        return qd_api_ut::exchange(server, qd_api_ut::Route::HostOnly, request.data(), request.size(), reply,
                                   nTimeOut);
    case Exchange::HostAndBackup:
        return qd_api_ut::exchange(server, qd_api_ut::Route::Both, request.data(), request.size(), reply, nTimeOut);
    case Exchange::FourByteResult:
        // The result comes back as the return value alone; reply is not touched, so reply_code has
        // nothing to read after this kind.
        return send_for_4byte_result(server, request, nTimeOut);
    case Exchange::Active:
    default:
        return qd_api_ut::exchange(server, qd_api_ut::Route::Active, request.data(), request.size(), reply,
                                   nTimeOut);
    }
}

int32 reply_code(const ReplyBuf& reply, int32 nShortCode)
{
    // nShortCode lets the caller choose the error for a reply too short to hold a result code.
    if (reply.p == nullptr || reply.n < QD_RET_CODE_LEN)
        return nShortCode;
    int32 nCode = 0;
    unpack_value(reply.p, &nCode, QD_RET_CODE_LEN, false);
    return node_result_code(nCode);
}

namespace {

// Moves p past the count. The count must fit the width, since only its low bytes are written: 300
// in one byte would go out as 44.
void put_count(char*& p, int nWidth, int32 nCount)
{
    if (nWidth == 1) {
        *p++ = (char)(uint8)nCount;
    } else if (nWidth == 2) {
        uint16 n = (uint16)nCount;
        pack_value(&n, 2, p, false);
        p += 2;
    } else {
        pack_value(&nCount, 4, p, false);
        p += 4;
    }
}

}  // namespace

int32 put_query_conditions(char*& p, const char* pEnd, int nCountWidth, const QueryTagPropItem* pItems,
                           int32 nItems, QD_OS_CHARSET charset)
{
    if (p == nullptr || pEnd == nullptr || (pItems == nullptr && nItems > 0) || nItems < 0)
        return kErrNullArg;
    // Any other width counts as 4, as in put_count, so the room check below matches what is
    // written.
    if (nCountWidth != 1 && nCountWidth != 2)
        nCountWidth = 4;
    if (pEnd - p < nCountWidth)
        return kErrCondValue;
    char* out = p;
    put_count(out, nCountWidth, nItems);
    // The item's text may fill its array without a terminator; the extra byte makes room for one.
    char szValue[sizeof(pItems->szValue) + 1];
    char szLike[2 * sizeof(pItems->szValue) + 1];
    std::unique_ptr<char[]> szUTF(new (std::nothrow) char[kUtf8Scratch]);
    if (!szUTF)
        return kErrAlloc;
    for (int32 i = 0; i < nItems; ++i) {
        const QueryTagPropItem& item = pItems[i];
        size_t n = strnlen(item.szValue, sizeof(item.szValue));
        memcpy(szValue, item.szValue, n);
        szValue[n] = '\0';
        const char* src = szValue;
        // The rewriting works on the text in the caller's charset and therefore comes before the
        // conversion. szLike has room for twice the bytes of the value.
        if (item.nRelation == 6) {
            int32 nRet = convert_query_cond(szLike, szValue);
            if (nRet != 0)
                return nRet;
            src = szLike;
        }
        int32 nRet = os_lang_conv_given_to_unicode(charset, src, szUTF.get(), kUtf8Scratch);
        if (nRet != 0)
            return nRet;
        // The terminator is counted and sent: an ASCII value "abc" has length 4 and takes 8 bytes
        // with its id, relation and u16 length.
        const size_t nLen = strlen(szUTF.get()) + 1;
        if ((size_t)(pEnd - out) < 4 + nLen)
            return kErrCondValue;
        *out++ = (char)item.nPropItemID;
        *out++ = (char)item.nRelation;
        uint16 nWire = (uint16)nLen;
        pack_value(&nWire, 2, out, false);
        out += 2;
        memcpy(out, szUTF.get(), nLen);
        out += nLen;
    }
    // p moves only when all items are written. After an error it still points to the start, though
    // bytes behind it may have changed.
    p = out;
    return 0;
}

}  // namespace qd_api_admin
