// The request frame every administration family of the data-node library
// shares (point tags, searches, digital sets, collectors, security,
// statistics, calculated and SPC tags). An operation runs these steps:
//
//   AdminCall call;                       the manager and the callers' charset
//   call.acquire(hServer)                 handle check, 119502
//   ... the family's own checks ...       return at once: nothing allocated,
//                                         sent or logged
//   ... strings to UTF-8 ...
//   RequestBuf req; req.alloc(...)        exact or bounded size, head written
//   exchange(*call.server, kind, req, reply)
//   ... read the reply: open_reply / read_page ...
//   call.log_exit(...)                    exit ERROR line, only when logging
//
// Buffers and the reply release themselves on every path. Page queries check
// their arguments with VerifyTagCondQueryInParam, write their conditions with
// put_query_conditions and read their pages with read_page.
#ifndef QD_ADMINFRAME_H
#define QD_ADMINFRAME_H

#include <memory>

#include "GlobalManager.h"
#include "data_types.h"
#include "os/os_language.h"
#include "qdAPICommon.h"
#include "qdAPIUt.h"
#include "velora.h"

namespace qd_api_admin {

const int32 kErrAlloc = 110241;
const int32 kErrParseShort = 116201;
const int32 kErrNullArg = 119501;
const int32 kErrHandle = 119502;
const int32 kErrWantedCount = 119550;
const int32 kErrCondValue = 119553;
const int32 kErrPageTooMany = 119601;
const int32 kErrStartBackwards = 119602;  // a page reply whose next start id lies below the current one
const int32 kErrShortReply = 119613;
const int32 kErrNoTimeLeft = 119618;

// Upper bounds of request buffers.
const int32 kCondRequestMax = 8192;   // condition queries
const int32 kUtf8Scratch = 2048;      // one converted text

using qd_api_ut::ReplyBuf;

// How a request reaches the sides of a connection.
enum class Exchange {
    Active,         // the active side (backup when redundancy is on and the host inactive)
    HostOnly,       // the host; the receive gets what the send left of the timeout
    HostAndBackup,  // inactive side first, its answer dropped; the active side's reply counts
    FourByteResult  // the host; the reply is exactly a 4-byte result code
};

// One administration call: the manager, the callers' character set and,
// once the handle passed, a reference on its connection record that keeps
// it alive for the whole call.
class AdminCall {
public:
    AdminCall();
    // 0, or 119502 for a null or released handle.
    int32 acquire(QDHANDLE hServer);

    QDAPICommon* api() const { return m_pApi; }
    QD_OS_CHARSET charset() const { return m_charset; }
    uint16 timeout() const { return server->nTimeOut.load(); }
    LogFileHandle log() const { return m_pApi->m_logfilehandle; }
    // True when error lines reach the log file; lines are composed only then.
    bool logs_errors() const;

    ServerRef server;

private:
    QDAPICommon* m_pApi;
    QD_OS_CHARSET m_charset;
};

// The command head of a request the codec packs itself: version 0 and the
// connection's timeout.
inline ProtoCmdHeadAPI request_head(const AdminCall& call, CMD_TYPE nCommand)
{
    ProtoCmdHeadAPI head;
    head.nCommand = nCommand;
    head.nTimeout = call.timeout();
    head.nVersion = 0;
    head.nReserve = 0;
    return head;
}

// A zero-filled request buffer with its command head. One that carries a
// secret is wiped before it is released.
class RequestBuf {
public:
    explicit RequestBuf(bool bSecret = false) : m_bSecret(bSecret) {}
    ~RequestBuf();
    RequestBuf(const RequestBuf&) = delete;
    RequestBuf& operator=(const RequestBuf&) = delete;

    // Allocates nLen bytes (head included) and writes the head; 110241.
    int32 alloc(int32 nLen, uint16 nCommand, uint16 nTimeOut, uint8 nVersion = 0);
    char* data() const { return m_buf.get(); }
    char* body() const { return m_buf.get() + QD_CMD_HEAD_API_LEN; }
    int32 size() const { return m_nSend; }
    // Sends only the first nLen bytes: a bounded buffer filled in part.
    void set_size(int32 nLen)
    {
        if (nLen >= QD_CMD_HEAD_API_LEN && nLen <= m_nLen)
            m_nSend = nLen;
    }

private:
    std::unique_ptr<char[]> m_buf;
    int32 m_nLen = 0;
    int32 m_nSend = 0;
    bool m_bSecret;
};

// Sends the request by its kind with the connection's timeout. 0 with the
// reply in `reply`, or the transport's or exchange's code. FourByteResult
// keeps no reply: its result code is the return value (119613 when the
// reply is not exactly 4 bytes).
int32 exchange(ServerIDInfo& server, Exchange kind, const RequestBuf& request, ReplyBuf& reply);

// The i32 result code that opens a reply; a reply too short to hold one
// gives nShortCode.
int32 reply_code(const ReplyBuf& reply, int32 nShortCode = kErrShortReply);

// Opens a reply at its i32 result code and returns the code, with the cursor
// p and nLeft behind it; a reply too short to hold one gives nShortCode.
inline int32 open_reply(const char* pReply, int32 nReply, char*& p, int32& nLeft, int32 nShortCode = kErrShortReply)
{
    if (pReply == nullptr || nReply < 4)
        return nShortCode;
    p = const_cast<char*>(pReply);
    nLeft = nReply;
    int32 nCode = 0;
    decode_fix_item(nCode, p, nLeft);
    return nCode;
}

// A request whose reply is only a result code: `pack(body)` writes the
// nBodyLen body bytes behind the head and returns 0 or its code.
template <class Pack>
int32 request_for_code(AdminCall& call, uint16 nCommand, uint8 nVersion, Exchange kind, int32 nBodyLen, Pack pack,
                       bool bSecret = false)
{
    RequestBuf request(bSecret);
    int32 nRet = request.alloc(QD_CMD_HEAD_API_LEN + nBodyLen, nCommand, call.timeout(), nVersion);
    if (nRet != 0)
        return nRet;
    if ((nRet = pack(request.body())) != 0)
        return nRet;
    ReplyBuf reply;
    nRet = exchange(*call.server, kind, request, reply);
    if (nRet != 0 || kind == Exchange::FourByteResult)
        return nRet;
    return reply_code(reply);
}

// ---- condition page queries ------------------------------------------------

// Checks of a condition page query, in this order: the handle (119502), the
// conditions (VerifyQueryItems: 119501, 119554, 119551, 119552, and a NUL
// forced into the last byte of every value), null start id or count pointer
// (119501), a wanted count of 0 or less (119550), null records (119501).
template <typename T>
int32 VerifyTagCondQueryInParam(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemCount,
                                uint32* pStartID, int32* pCount, T* pRecords, uint8 nPropItemMaxID)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = VerifyQueryItems(pQueryItems, nQueryItemCount, nPropItemMaxID)) != 0)
        return nRet;
    if (pStartID == nullptr || pCount == nullptr)
        return kErrNullArg;
    if (*pCount <= 0)
        return kErrWantedCount;
    return pRecords == nullptr ? kErrNullArg : 0;
}

// Writes a condition list at p: the count in nCountWidth bytes (1, 2 or 4),
// then per condition u8 property, u8 relation, u16 length counting the NUL
// and the UTF-8 value with its NUL. Like values are rewritten first (more
// than 31 bytes: 119553). A conversion failure is returned; 119553 also when
// the list does not fit before pEnd. p ends behind the list.
int32 put_query_conditions(char*& p, const char* pEnd, int nCountWidth, const QueryTagPropItem* pItems,
                           int32 nItems, QD_OS_CHARSET charset);

// What sets a family's pages apart.
struct PageRules {
    int32 nTooMany = kErrPageTooMany;       // a count outside 0..wanted
    int32 nBackwards = kErrStartBackwards;  // a next start id below the current one
    bool bCompareStart = true;              // false: the next start id is taken as it is
    bool bExactTail = true;                 // exactly 4 bytes after the records, else at least 4
    int32 nTailShort = kErrShortReply;      // the next start id missing (or bytes after it, when exact)
    int32 nShort = kErrShortReply;          // the code or the count missing
};

// Reads one page reply: i32 code (non-zero is the result), i32 count
// (written into nCount at once; outside 0..nWanted gives rules.nTooMany; 0
// ends the page with 0 and nStartID unchanged), nCount records read by
// `record(cursor, bytesLeft, index)` (which returns 0 or its code), then
// the u32 next start id, which replaces nStartID.
template <class Record>
int32 read_page(const char* pReply, int32 nReply, int32 nWanted, uint32& nStartID, int32& nCount,
                const PageRules& rules, Record record)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft, rules.nShort);
    if (nCode != 0)
        return nCode;
    if (decode_fix_item(nCount, p, nLeft) != 0)
        return rules.nShort;
    if (nCount < 0 || nCount > nWanted)
        return rules.nTooMany;
    if (nCount == 0)
        return 0;
    for (int32 i = 0; i < nCount; ++i) {
        int32 nRet = record(p, nLeft, i);
        if (nRet != 0)
            return nRet;
    }
    if (nLeft < 4 || (rules.bExactTail && nLeft != 4))
        return rules.nTailShort;
    uint32 nNext = 0;
    decode_fix_item(nNext, p, nLeft);
    if (rules.bCompareStart && nNext < nStartID)
        return rules.nBackwards;
    nStartID = nNext;
    return 0;
}

}  // namespace qd_api_admin

#endif
