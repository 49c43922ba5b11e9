// Request engine of the alarm and SPC alarm record operations: builds the
// requests, exchanges them with the active side and decodes the replies into
// UTF-8 records.
#include <algorithm>
#include <new>

#include "AlarmRecCommon.h"
#include "AlarmRequest.h"
#include "os/os_language.h"
#include "proto_alarm_record.h"
#include "proto_spc_alarm_record.h"

using namespace qd_api_am_req;

namespace {

const int32 kErrCount = 119545;
const int32 kErrTagCount = 119550;
// The largest value a uint16 can hold. Counts are cast to uint16 when requests are filled, so a
// higher limit would let 65536 go out as 0.
const int32 kMaxCount = 65535;

// Bytes after the head up to which a list-of-tags request is sent: 70 + 4n.
int32 tags_request_len(int32 nTagNum)
{
    // Callers use the result as the length of the whole request, head included: 3 tags give 76 +
    // 12 = 88 bytes.
    return 76 + 4 * nTagNum;
}

bool count_ok(int32 n)
{
    // Both ends are allowed, 1 and 65535; zero and negative counts fail. The buffer sizes and
    // uint16 casts further down rely on this check having passed.
    return n >= 1 && n <= kMaxCount;
}

uint16 cmd_of(AmRecUse useFor, uint16 nAlarm, uint16 nSpc)
{
    // Any kind other than AM_REC_SPC_AM_USE gets the alarm command.
    return useFor == AM_REC_SPC_AM_USE ? nSpc : nAlarm;
}

// Sends a request to the active side; the reply stays in `reply`.
int32 exchange(ServerIDInfo* pServer, const char* pBuf, int32 nLen, ReplyBuf& reply)
{
    // A result of 0 says only that the exchange worked. The server's own code is still inside the
    // reply and comes out when the reply is unpacked.
    return ApiRySendRecv(pServer, pBuf, nLen, &reply.p, &reply.n, pServer->nTimeOut.load());
}

// Decodes a record-list reply of the condition's kind into recArray.
int32 decode_page(const RecQueryCond& queryCond, uint16 nCommand, const ReplyBuf& reply, int64 nPropMask,
                  int32* pRecNum, RecArray& recArray)
{
    // Kept apart from nRet: nRet tells whether the reply could be decoded, nServer what the server
    // answered.
    int32 nServer = 0;
    int32 nRet;
    if (queryCond.GetUseFor() == AM_REC_SPC_AM_USE) {
        // The vector is chosen by the condition's kind, while RecArray::resize sized the one of
        // the array's own kind. Both objects must be created with the same AmRecUse, or this
        // points at a vector that was not sized.
        QDSPCAlarmRecordUTF8* pRecs = recArray.vecSPCRec.data();
        // The command that was sent selects the decoder. The last branch takes every command not
        // named before it, so a new query command needs its own branch here and in the alarm half
        // below.
        if (nCommand == QD_CMD_SPC_QUERY_TAG_RECORDS)
            nRet = proto_unpack_spc_am_query_tag_recs_s2c(reply.p, reply.n, nPropMask, &nServer, pRecNum, pRecs);
        else if (nCommand == QD_CMD_SPC_QUERY_GROUP_RECORDS)
            nRet = proto_unpack_spc_am_query_group_recs_s2c(reply.p, reply.n, nPropMask, &nServer, pRecNum, pRecs);
        else
            nRet = proto_unpack_spc_am_query_tags_all_recs_s2c(reply.p, reply.n, nPropMask, &nServer, pRecNum,
                                                               pRecs);
    } else {
        QDAlarmRecordUTF8* pRecs = recArray.vecAmRec.data();
        if (nCommand == QD_CMD_AM_QUERY_TAG_RECORDS)
            nRet = proto_unpack_am_query_tag_recs_s2c(reply.p, reply.n, nPropMask, &nServer, pRecNum, pRecs);
        else if (nCommand == QD_CMD_AM_QUERY_GROUP_RECORDS)
            nRet = proto_unpack_am_query_group_recs_s2c(reply.p, reply.n, nPropMask, &nServer, pRecNum, pRecs);
        else
            nRet = proto_unpack_am_query_tags_all_recs_s2c(reply.p, reply.n, nPropMask, &nServer, pRecNum, pRecs);
    }
    // After a failed decode the count is set to 0, so a caller that goes by the count does not
    // read partly filled records.
    if (nRet != 0) {
        *pRecNum = 0;
        return nRet;
    }
    // *pRecNum stays as the decoder left it, also when the server's code is not 0.
    return nServer;
}

// Checks the page capacity and sizes the result set to it.
int32 prepare_page(int32* pRecNum, RecArray& recArray)
{
    // Must come before the count check, which reads through the pointer.
    if (pRecNum == nullptr)
        return kErrNullArg;
    if (!count_ok(*pRecNum))
        return kErrCount;
    // The same *pRecNum later goes into the request as the number of records wanted, so the page
    // asked for and the room for it agree.
    if (!recArray.resize(*pRecNum))
        return kErrAlloc;
    return 0;
}

}  // namespace

bool RecArray::resize(int32 nNum)
{
    // At least one element is kept, so data() of the sized vectors points at a real element.
    size_t n = nNum <= 0 ? 1 : (size_t)nNum;
    try {
        // Only the vector of this kind is resized. In an array that is used again, elements that
        // already existed keep their old contents; just the added ones start at zero.
        if (m_useFor == AM_REC_SPC_AM_USE)
            vecSPCRec.resize(n);
        else
            vecAmRec.resize(n);
        // Sized like the records, so that index i means the same entry in both vectors.
        vecError.resize(n);
    } catch (const std::bad_alloc&) {
        // Turns the exception into a result that callers pass on as kErrAlloc. The record vector
        // may already have grown if it was the codes that failed.
        return false;
    }
    return true;
}

namespace qd_api_am_rec_common {

int32 c_qd_alarm_query_2_utf8(const QDAlarmQuery& in, QDAlarmQueryUTF8& out)
{
    // The condition holds times and masks but no text, so nothing has to be converted and the
    // result is always 0.
    out.tvStart = in.tvStart;
    out.tvEnd = in.tvEnd;
    out.nAckMask = in.nAckMask;
    out.nTypeMask = in.nTypeMask;
    out.nPriorMask = in.nPriorMask;
    out.nRestoreMask = in.nRestoreMask;
    out.nCommentMask = in.nCommentMask;
    return 0;
}

int32 c_qd_spc_alarm_query_2_utf8(const QDSPCAlarmQuery& in, QDSPCAlarmQueryUTF8& out)
{
    // The SPC condition is copied without type and priority masks; otherwise it matches the alarm
    // condition.
    out.tvStart = in.tvStart;
    out.tvEnd = in.tvEnd;
    out.nAckMask = in.nAckMask;
    out.nRestoreMask = in.nRestoreMask;
    out.nCommentMask = in.nCommentMask;
    return 0;
}

int32 ack_alarm_recs(AmRecUse useFor, QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, int32 nAckNum)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (tagIDs == nullptr || alarmTimes == nullptr)
        return kErrNullArg;
    if (!count_ok(nAckNum))
        return kErrCount;
    // Room for 2 bytes plus 10 per alarm: 3 alarms give 32. At the limit of 65535 it is 655352,
    // far from overflowing an int32.
    const int32 nBody = 2 + 10 * nAckNum;
    auto buf = alloc_request((size_t)(QD_CMD_HEAD_API_LEN + nBody));
    if (!buf)
        return kErrAlloc;
    // Both kinds share one body layout and one packer; the command in the head is all that tells
    // them apart.
    put_head(buf.get(), cmd_of(useFor, QD_CMD_AM_ACK_ALARM, QD_CMD_SPC_ACK_ALARM), server->nTimeOut.load());
    ProtoAmAckAlarmC2S ack;
    ack.nAckNum = (uint16)nAckNum;
    // The request only borrows the caller's arrays. They are needed until the packer returns,
    // since the send works from buf alone.
    ack.pTagIDs = tagIDs;
    ack.pAlarmTimes = alarmTimes;
    int32 nLen = nBody;
    if ((nRet = proto_pack_am_ack_alarm_c2s(&ack, buf.get() + QD_CMD_HEAD_API_LEN, &nLen)) != 0)
        return nRet;
    return send_for_code(server.get(), buf.get(), QD_CMD_HEAD_API_LEN + nLen);
}

int32 comment_alarms(AmRecUse useFor, QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, const char* szComment,
                     int32 nNum)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (tagIDs == nullptr || alarmTimes == nullptr || szComment == nullptr)
        return kErrNullArg;
    if (!count_ok(nNum))
        return kErrCount;
    // Allocated with nothrow, so that running out of memory gives a null pointer and an error code
    // instead of an exception.
    std::unique_ptr<ProtoAmCommentAlarmC2S> comment(new (std::nothrow) ProtoAmCommentAlarmC2S());
    if (!comment)
        return kErrAlloc;
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    // Has to run before the request is sized, because the length that counts is that of the
    // converted text, which can differ from the caller's.
    nRet = os_lang_conv_given_to_unicode(charset, szComment, comment->szComment, (int)sizeof(comment->szComment));
    if (nRet != 0)
        return nRet;
    comment->nCommentNum = (uint16)nNum;
    comment->pTagIDs = tagIDs;
    comment->pAlarmTimes = alarmTimes;
    // Head, count and comment length, the 8-byte time slots and the ids, and
    // the comment with its NUL.
    const int32 nTotal = 10 + 12 * nNum + (int32)strnlen(comment->szComment, sizeof(comment->szComment) - 1) + 1;
    // Two alarms with a 5-byte comment take 10 + 24 + 5 + 1 = 40 bytes.
    auto buf = alloc_request((size_t)nTotal);
    if (!buf)
        return kErrAlloc;
    put_head(buf.get(), cmd_of(useFor, QD_CMD_AM_COMMENT_ALARM, QD_CMD_SPC_COMMENT_ALARM), server->nTimeOut.load());
    // The total includes the head, which is already written, so the packer is offered only what
    // remains after it.
    int32 nLen = nTotal - QD_CMD_HEAD_API_LEN;
    if ((nRet = proto_pack_am_comment_alarm_c2s(comment.get(), buf.get() + QD_CMD_HEAD_API_LEN, &nLen)) != 0)
        return nRet;
    return send_for_code(server.get(), buf.get(), QD_CMD_HEAD_API_LEN + nLen);
}

int32 query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask, RecArray& recArray)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (!count_ok(nRecNum))
        return kErrCount;
    if (nTagIDs == nullptr)
        return kErrNullArg;
    // Done before anything is sent, so the decoder finds nRecNum records and nRecNum codes to
    // write to.
    if (!recArray.resize(nRecNum))
        return kErrAlloc;
    // There is no query condition in this call, so the result array alone decides the kind.
    const bool bSpc = recArray.GetUseFor() == AM_REC_SPC_AM_USE;
    // Room for 10 bytes plus 5 per tag: 4 tags give 30.
    const int32 nBody = 10 + 5 * nRecNum;
    auto buf = alloc_request((size_t)(QD_CMD_HEAD_API_LEN + nBody));
    if (!buf)
        return kErrAlloc;
    put_head(buf.get(), bSpc ? QD_CMD_SPC_QUERY_SNAPSHOTS : QD_CMD_AM_QUERY_SNAPSHOTS, server->nTimeOut.load());
    ProtoAmQuerySnapShotsC2S req;
    req.nPropMask = (uint64)nPropMask;
    req.nRecNum = (uint16)nRecNum;
    req.pTagIDs = nTagIDs;
    // This call supplies no security data to the packer.
    req.pSecurity = nullptr;
    int32 nLen = nBody;
    if ((nRet = proto_pack_am_query_snapshots_c2s(&req, buf.get() + QD_CMD_HEAD_API_LEN, &nLen)) != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = exchange(server.get(), buf.get(), QD_CMD_HEAD_API_LEN + nLen, reply)) != 0)
        return nRet;
    int32 nServer = 0;
    // The decoder gets the requested count, which is also the size of both vectors it fills.
    if (bSpc)
        nRet = proto_unpack_spc_am_query_snapshots_s2c(reply.p, reply.n, nPropMask, nRecNum, &nServer,
                                                       recArray.vecSPCRec.data(), recArray.vecError.data());
    else
        nRet = proto_unpack_am_query_snapshots_s2c(reply.p, reply.n, nPropMask, nRecNum, &nServer,
                                                   recArray.vecAmRec.data(), recArray.vecError.data());
    // Tested before nServer, which may still hold its initial 0 after a failed decode and would
    // then pass for success.
    if (nRet != 0)
        return nRet;
    return nServer;
}

int32 query_tag_records_in(QDHANDLE hServer, uint32 nTagID, const RecQueryCond& queryCond, int32* pRecNum,
                           int64 nPropMask, RecArray& recArray)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // From here on *pRecNum is known to be non-null and within 1 to 65535, which the uint16 cast
    // in the lambda needs.
    if ((nRet = prepare_page(pRecNum, recArray)) != 0)
        return nRet;
    const bool bSpc = queryCond.GetUseFor() == AM_REC_SPC_AM_USE;
    const uint16 nCommand = bSpc ? QD_CMD_SPC_QUERY_TAG_RECORDS : QD_CMD_AM_QUERY_TAG_RECORDS;
    // The body has no list in it, so a fixed 31 bytes on the stack is enough and no allocation can
    // fail.
    char request[QD_CMD_HEAD_API_LEN + 31] = {};
    put_head(request, nCommand, server->nTimeOut.load());
    int32 nLen = (int32)sizeof(request) - QD_CMD_HEAD_API_LEN;
    // Both kinds of request carry the same fields; only the condition differs.
    auto pack = [&](auto req, const auto& query, auto packFn) {
        // The lambda is generic because the two request types are unrelated but share these field
        // names. nLen is captured by reference, so the length set by the packer is visible after
        // the call.
        req.nPropMask = (uint64)nPropMask;
        req.nTagID = nTagID;
        req.nRecNum = (uint16)*pRecNum;
        req.query = query;
        return packFn(&req, request + QD_CMD_HEAD_API_LEN, &nLen);
    };
    // Only the chosen side is evaluated, so one request is packed, with the condition that belongs
    // to its kind.
    nRet = bSpc ? pack(ProtoSPCAmQueryTagRecsC2S{}, queryCond.spcQueryUTF8, proto_pack_spc_am_query_tag_recs_c2s)
                : pack(ProtoAmQueryTagRecsC2S{}, queryCond.amQueryUTF8, proto_pack_am_query_tag_recs_c2s);
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = exchange(server.get(), request, QD_CMD_HEAD_API_LEN + nLen, reply)) != 0)
        return nRet;
    // Runs while `reply` is still in scope, and passes the command on so that the matching decoder
    // is chosen.
    return decode_page(queryCond, nCommand, reply, nPropMask, pRecNum, recArray);
}

int32 query_group_records(QDHANDLE hServer, uint32 nGroupID, uint32 nStartTagID, QDTime& tvOffset,
                          RecQueryCond& queryCond, int32* pRecNum, int64 nPropMask, RecArray& recArray)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if ((nRet = prepare_page(pRecNum, recArray)) != 0)
        return nRet;
    const bool bSpc = queryCond.GetUseFor() == AM_REC_SPC_AM_USE;
    const uint16 nCommand = bSpc ? QD_CMD_SPC_QUERY_GROUP_RECORDS : QD_CMD_AM_QUERY_GROUP_RECORDS;
    // Ten bytes more than for a single tag, as this request also carries a start tag and a time
    // offset.
    char request[QD_CMD_HEAD_API_LEN + 41] = {};
    put_head(request, nCommand, server->nTimeOut.load());
    int32 nLen = (int32)sizeof(request) - QD_CMD_HEAD_API_LEN;
    // Both kinds of request carry the same fields; only the condition differs.
    auto pack = [&](auto req, const auto& query, auto packFn) {
        req.nPropMask = (uint64)nPropMask;
        req.nGroupID = nGroupID;
        // The start tag and the offset are copied into the request and not changed here, although
        // tvOffset comes by non-const reference. A caller fetching several pages has to move them
        // on itself.
        req.nStartTagID = nStartTagID;
        req.tvOffset = tvOffset;
        req.nRecNum = (uint16)*pRecNum;
        req.query = query;
        return packFn(&req, request + QD_CMD_HEAD_API_LEN, &nLen);
    };
    nRet = bSpc ? pack(ProtoSPCAmQueryGroupRecsC2S{}, queryCond.spcQueryUTF8, proto_pack_spc_am_query_group_recs_c2s)
                : pack(ProtoAmQueryGroupRecsC2S{}, queryCond.amQueryUTF8, proto_pack_am_query_group_recs_c2s);
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = exchange(server.get(), request, QD_CMD_HEAD_API_LEN + nLen, reply)) != 0)
        return nRet;
    // Replaces *pRecNum, the capacity until now, with the decoder's count, or with 0 if decoding
    // fails.
    return decode_page(queryCond, nCommand, reply, nPropMask, pRecNum, recArray);
}

int32 query_tags_all_records(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum, uint32 nStartTagID, QDTime& tvOffSet,
                             RecQueryCond& queryCond, int32* pRecNum, int64 nPropMask, RecArray& recArray)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nTagIDs == nullptr)
        return kErrNullArg;
    // Has its own code, so a caller can tell a bad number of tags from a bad page capacity, which
    // prepare_page reports as kErrCount.
    if (!count_ok(nTagNum))
        return kErrTagCount;
    if ((nRet = prepare_page(pRecNum, recArray)) != 0)
        return nRet;
    const bool bSpc = queryCond.GetUseFor() == AM_REC_SPC_AM_USE;
    const uint16 nCommand = bSpc ? QD_CMD_SPC_QUERY_TAGS_RECS_COND : QD_CMD_AM_QUERY_TAGS_ALL_RECS_COND;
    // The request goes out at a fixed length, the tail after the body zero.
    const int32 nTotal = tags_request_len(nTagNum);
    // Nothing below clears the bytes after the packed body, so the zero tail depends on
    // alloc_request handing the buffer out zeroed.
    auto buf = alloc_request((size_t)nTotal);
    if (!buf)
        return kErrAlloc;
    put_head(buf.get(), nCommand, server->nTimeOut.load());
    // Serves only as the packer's room here; the length it leaves is not used for the send.
    int32 nLen = nTotal - QD_CMD_HEAD_API_LEN;
    // Both kinds of request carry the same fields; only the condition differs.
    auto pack = [&](auto req, const auto& query, auto packFn) {
        req.nPropMask = (uint64)nPropMask;
        req.nTagNum = nTagNum;
        req.pTagIDs = nTagIDs;
        req.nStartTagID = nStartTagID;
        req.tvOffset = tvOffSet;
        // Cut to uint16 like in the other page queries, which prepare_page has made lossless; the
        // tag count above is passed without a cast.
        req.nRecNum = (uint16)*pRecNum;
        req.query = query;
        return packFn(&req, buf.get() + QD_CMD_HEAD_API_LEN, &nLen);
    };
    nRet = bSpc ? pack(ProtoSPCAmQueryTagsAllRecsC2S{}, queryCond.spcQueryUTF8, proto_pack_spc_am_query_tags_all_recs_c2s)
                : pack(ProtoAmQueryTagsAllRecsC2S{}, queryCond.amQueryUTF8, proto_pack_am_query_tags_all_recs_c2s);
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    // Sends nTotal and not the head plus nLen, unlike the other requests, so the length on the
    // wire depends on the number of tags alone.
    if ((nRet = exchange(server.get(), buf.get(), nTotal, reply)) != 0)
        return nRet;
    // Neither of the two commands this query can send is named in decode_page, so they reach its
    // last branch for each kind.
    return decode_page(queryCond, nCommand, reply, nPropMask, pRecNum, recArray);
}

}  // namespace qd_api_am_rec_common
