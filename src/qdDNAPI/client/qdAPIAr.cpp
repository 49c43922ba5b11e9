// History operations: raw records between two times, records after or up to
// a time, record counts, delete, modify and interpolation.
#include "qdAPIAr.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "GlobalManager.h"
#include "proto_archive.h"
#include "qdAPICommon.h"

namespace {

// Runs the history requests of a data-node client. The exported calls resolve the server handle,
// check their arguments, pack a command head and body, exchange them through ApiRySendRecv and
// decode the reply. Raw records come back as a stream that read_record_stream walks; interpolated
// ones come back in the order sent, so read_interp_reply matches them to sorted RecordInner
// entries that point into the caller's arrays. The tag type, fetched through the shared
// QDAPICommon object, decides how values are sized and parsed, so it must be known before a record
// is packed or read.
const int32 kErrNullArg = 119501;
const int32 kErrBadHandle = 119502;
const int32 kErrTagIdZero = 119512;
// Says that records were refused before anything was sent; in the batch calls nErrCodes then holds
// the reason for each refused record.
const int32 kErrCheckFailed = 119540;
const int32 kErrBadTime = 119542;
const int32 kErrBadTimeout = 119544;
const int32 kErrRecNum = 119545;
const int32 kErrValueBuffer = 119547;
const int32 kErrEndBeforeStart = 119572;
// Stands for a batch whose per-record codes differ. GetRetCode returns it, and the caller must
// read nErrCodes to learn which records failed.
const int32 kErrInterpMixed = 119611;
const int32 kErrShortReply = 119613;
const int32 kErrBadMode = 119668;
// Marks a record for which the reply held no answer, so that it cannot be taken for a success.
const int32 kErrNotAnswered = 111159;
const int32 kErrNoMemory = 110241;
// Reported when a reply ends too early, and also by read_record_stream when the reply holds more
// records than the caller has room for.
const int32 kErrProtoShort = 116201;
const int32 kErrProtoRange = 116202;

const int32 kInterpSkip = 6;  // bytes after a non-zero interpolation code

// Values of these two types live in a buffer the caller supplies through value.strBlob, so the
// raw-record queries check that buffer before they send anything.
bool is_str_blob(uint8 nType)
{
    return nType == QD_TAG_TYPE_STRING || nType == QD_TAG_TYPE_BLOB;
}

// Counts travel as uint16 in the requests, so 65535 is the largest that survives the cast; zero
// and negative counts are refused.
bool rec_num_ok(int32 n)
{
    return n >= 1 && n <= 65535;
}

// Packs a command head at the start of pBuf, which must hold at least QD_CMD_HEAD_API_LEN bytes.
// The callers put the body directly behind it.
void write_head(char* pBuf, uint16 nCmd, uint16 nTimeOut)
{
    ProtoCmdHeadAPI head;
    // Clears the fields that are not set below, so the packer never sees stray stack bytes.
    memset(&head, 0, sizeof(head));
    head.nCommand = nCmd;
    head.nTimeout = nTimeOut;
    head.nVersion = 0;
    int32 nLen = QD_CMD_HEAD_API_LEN;
    proto_pack_cmd_head(head, pBuf, &nLen);
}

// Narrows a time to the unsigned fields of a request. The casts keep the value because the
// exported calls pass times that verify_time accepted: seconds from 0 up, milliseconds 0 to 999.
TimeValue to_time_value(const QDTime& t)
{
    TimeValue tv;
    tv.nSec = (uint32)t.nSec;
    tv.nMSec = (uint16)t.nMsec;
    return tv;
}

// Reads four bytes in wire order. The caller must already have checked that p has that many left.
int32 read_i32(const char* p)
{
    int32 v = 0;
    unpack_value(p, &v, 4, false);
    return v;
}

// Result of a reply holding only a result code; one shorter than the code
// counts as success.
int32 reply_code(const char* pReply, int32 nLen)
{
    return (pReply == nullptr || nLen < 4) ? 0 : read_i32(pReply);
}

// Reads a raw-record stream (commands 7 and 11) into at most *pRecNum
// records of type nTagType; *pRecNum becomes the number read when the stream
// ends normally. nRecordErr receives a record reader's failure for the log.
int32 read_record_stream(const char* pReply, int32 nLen, uint8 nTagType, int32* pRecNum, QDRecord* records,
                         int32& nRecordErr, int32& nLeftAtErr, bool& bEnded)
{
    nRecordErr = 0;
    bEnded = false;
    if (nLen < 4)
        return kErrProtoShort;
    int32 nRet = read_i32(pReply);
    // A non-zero leading code ends the read before a record is touched, and *pRecNum keeps the
    // caller's capacity.
    if (nRet != 0)
        return nRet;
    // *pRecNum is the capacity on entry and becomes the count only when the loop ends normally;
    // after an early return it still holds the capacity.
    const int32 nCapacity = *pRecNum;
    int32 nPos = 4;
    int32 i = 0;
    while (nPos < nLen) {
        const int32 nLeft = nLen - nPos;
        // Exactly four bytes left are the trailing code, as the shortest record of a known type
        // takes 9. Two INT32 records of 12 bytes give a reply of 4 + 12 + 12 + 4 = 32: records
        // start at 4 and 16, and at 28 four bytes remain. A stream that ends without this code
        // keeps the leading 0 as its result.
        if (nLeft == 4) {
            // The trailing code becomes the result, but the break still leads to the normal end,
            // which stores the count. A non-zero code can therefore come back together with
            // records that were read.
            nRet = read_i32(pReply + nPos);
            break;
        }
        // Checked before records[i] is used, since the server's stream and not the caller's array
        // drives the loop.
        if (i >= nCapacity)
            return kErrProtoShort;
        int32 nUsed = 0;
        // nUsed returns the bytes this record took, which is how the next one is found, because
        // string and blob records vary in length. nLeft bounds the parser to the rest of the
        // reply.
        int32 rc = proto_parse_buffer_to_qdrecord_bounded(&records[i], nTagType, pReply + nPos, nLeft, &nUsed, true);
        if (rc != 0) {
            nRecordErr = rc;
            nLeftAtErr = nLeft;
            return rc;
        }
        nPos += nUsed;
        ++i;
    }
    *pRecNum = i;
    bEnded = true;
    return nRet;
}

// Done means the walk ended normally with nRet 0, even if single entries carry error codes. Failed
// means the reply as a whole could not be used, and nRet says why.
enum class WalkEnd { Done, Failed };

// Reads an interpolation reply over the entries in the order they were sent.
// On a failure nRet holds it; entries the reply did not reach keep their
// codes.
WalkEnd read_interp_reply(const char* pReply, int32 nLen, const std::vector<RecordInner>& entries,
                          const std::vector<uint8>& types, int32& nRet, size_t& nReached)
{
    nReached = 0;
    if (nLen < 4) {
        nRet = kErrShortReply;
        return WalkEnd::Failed;
    }
    nRet = read_i32(pReply);
    // With a non-zero leading code no entry is looked at, so the per-entry codes stay as the
    // caller of this function prepared them.
    if (nRet != 0)
        return WalkEnd::Failed;
    int32 nPos = 4;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int32 nLeft = nLen - nPos;
        // Four bytes cannot be an entry: a refused one takes 2 + 6 = 8 bytes, an answered one 2
        // plus a record of at least 9 for the known types. The test has to come before the code is
        // read, or the trailing code would pass for another entry.
        if (nLeft == 4)
            break;  // trailing code: no further entry
        // While entries are still waiting, a reply that simply stops is an error; only the
        // trailing code may leave entries unanswered.
        if (nLeft < 2) {
            nRet = kErrProtoShort;
            return WalkEnd::Failed;
        }
        uint16 nCode = 0;
        unpack_value(pReply + nPos, &nCode, 2, false);
        nPos += 2;
        const RecordInner& e = entries[i];
        if (nCode != 0) {
            // Turns the two-byte code of the reply into the int32 the caller sees. Writing through
            // e.pErrCode puts it at the record's original index although the entries are sorted.
            decode_err_code(nCode, e.pErrCode);
            // The skipped bytes must be there.
            if (nLen - nPos < kInterpSkip) {
                nReached = i + 1;
                nRet = kErrProtoShort;
                return WalkEnd::Failed;
            }
            nPos += kInterpSkip;
        } else {
            *e.pErrCode = 0;
            e.pRecord->nTagType = types[i];
            int32 nUsed = 0;
            int32 rc = proto_parse_buffer_to_qdrecord_bounded(e.pRecord, types[i], pReply + nPos, nLen - nPos,
                                                              &nUsed, true);
            // After a parse failure the start of the next entry is unknown, so the walk ends here.
            // This entry's code stays at the 0 set above, and the failure is reported through
            // nRet.
            if (rc != 0) {
                nReached = i + 1;
                nRet = rc;
                return WalkEnd::Failed;
            }
            nPos += nUsed;
        }
        // Counts the entries that got an answer, good or bad. Those from nReached on have codes
        // this function did not write.
        nReached = i + 1;
    }
    nRet = 0;
    return WalkEnd::Done;
}

// Commands 8 (nCmd QD_CMD_AR_QUERY_INTERP_RECORDS, no mode) and 168.
int32 query_interp_in(uint16 nCmd, QDHANDLE hServer, uint8 nMode, uint32 nTagID, int32 nRecNum, QDRecord* records,
                      int32* nErrCodes)
{
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    // The two commands differ in the mode byte: bByMode decides whether nMode is checked and
    // packed, how long the request is and which texts are logged.
    const bool bByMode = nCmd == QD_CMD_AR_QUERY_INTERP_RECORDS_BY_MODE;
    if (bByMode)
        log3_write_msg(hLog, API_LL_DEBUG, "ar_query_interp_records_by_mode nMode=%d,nTagID=%d", (int)nMode,
                       (int)nTagID);
    else
        log3_write_msg(hLog, API_LL_DEBUG, "ar_query_interp_records nTagID : %d", (int)nTagID);
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (bByMode && nMode > QD_AR_INTERP_PREVIOUS)
        return kErrBadMode;
    if (nTagID == 0)
        return kErrTagIdZero;
    // Must pass before the loops below, which run over nRecNum, and before the cast of the count
    // to uint16.
    if (!rec_num_ok(nRecNum))
        return kErrRecNum;
    if (records == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    uint16 nTimeOut = server->nTimeOut.load();
    uint8 nType = 0;
    int32 nRet = p->get_tag_type(hServer, nTagID, nType, nTimeOut);
    if (nRet != 0)
        return nRet;
    bool bAnyFailed = false;
    // Checks the whole batch instead of stopping at the first bad record, so nErrCodes shows the
    // state of each one. A single refused record then stops the request, unlike in
    // ar_query_tags_interp_records_by_mode, which drops refused records and sends the rest.
    for (int32 i = 0; i < nRecNum; ++i) {
        records[i].nTagType = nType;
        nErrCodes[i] = verify_query_archive_record(hServer, nTagID, records[i], nTimeOut);
        if (nErrCodes[i] != 0)
            bAnyFailed = true;
    }
    if (bAnyFailed)
        return kErrCheckFailed;

    std::vector<RecordInner> entries;
    std::vector<uint8> types;
    std::vector<TimeValue> times;
    std::vector<char> request;
    // The fixed part is a count of 2 and a tag id of 4 bytes, plus 1 for the mode when there is
    // one. With 10 records by mode the request is the head + 7 + 80 bytes. The full vector is
    // sent, not just the nBody bytes reported by the packer, which is why it is filled with zeros
    // first.
    const int32 nHeadAndFixed = QD_CMD_HEAD_API_LEN + (bByMode ? 7 : 6);
    try {
        entries.resize((size_t)nRecNum);
        types.assign((size_t)nRecNum, nType);
        times.resize((size_t)nRecNum);
        request.assign((size_t)nHeadAndFixed + 8 * (size_t)nRecNum, 0);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    // The entries hold pointers into the caller's arrays and a copy of the wanted time. The copy
    // matters because parsing an answer overwrites the record it was taken from.
    for (int32 i = 0; i < nRecNum; ++i)
        entries[(size_t)i] = RecordInner{&records[i], (uint32)records[i].nSec, (uint16)records[i].nMsec,
                                         &nErrCodes[i]};
    // Sorts the entries and leaves the caller's records where they are. Records at 100.5, 300.0
    // and 100.5 are sent as 300.0, then the first 100.5, then the second, since a stable sort
    // keeps equal times in the caller's order.
    std::stable_sort(entries.begin(), entries.end(), comp_recordInner);
    // Runs after the sort because times must follow the order of entries, by which the reply is
    // matched. It also replaces the codes of the checks, all 0 at this point, with
    // kErrNotAnswered, so an entry the reply does not reach is not read as a success.
    for (int32 i = 0; i < nRecNum; ++i) {
        nErrCodes[i] = kErrNotAnswered;
        times[(size_t)i].nSec = entries[(size_t)i].nSecond;
        times[(size_t)i].nMSec = entries[(size_t)i].nMsecond;
    }

    write_head(request.data(), nCmd, nTimeOut);
    int32 nBody = 0;
    if (bByMode) {
        ProtoArQueryIntervalByMode proto{nMode, (uint16)nRecNum, nTagID, times.data()};
        proto_pack_ar_query_interval_by_mode(request.data() + QD_CMD_HEAD_API_LEN, &nBody, &proto);
        log3_write_msg(hLog, API_LL_DEBUG, "ar_query_interp_records_by_mode ApiRySendRecv nLenSendBuf : %d",
                       (int)request.size());
    } else {
        ProtoArQueryInterval proto{(uint16)nRecNum, nTagID, times.data()};
        proto_pack_ar_query_interval(request.data() + QD_CMD_HEAD_API_LEN, &nBody, &proto);
        log3_write_msg(hLog, API_LL_DEBUG, "ar_query_interp_records ApiRySendRecv nLenSendBuf : %d",
                       (int)request.size());
    }

    char* pReply = nullptr;
    int32 nReplyLen = 0;
    // When the exchange itself fails, nErrCodes keeps kErrNotAnswered throughout and the network
    // error is the result.
    nRet = ApiRySendRecv(server.get(), request.data(), (int32)request.size(), &pReply, &nReplyLen, nTimeOut);
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR,
                       bByMode ? "ar_query_interp_records_by_mode ApiRySendRecv return error : %d, nRecvBytes : %d"
                               : "ar_query_interp_records ApiRySendRecv return error : %d, nRecvBytes : %d",
                       nRet, nReplyLen);
    } else {
        size_t nReached = 0;
        WalkEnd end = read_interp_reply(pReply, nReplyLen, entries, types, nRet, nReached);
        if (end == WalkEnd::Done) {
            if (bByMode) {
                log3_write_msg(hLog, API_LL_DEBUG, "ar_query_interp_records_by_mode nRecNum : %d", nRecNum);
                // Stops at nReached because the records behind it still hold the caller's own
                // times, not answers.
                for (size_t i = 0; i < nReached; ++i)
                    if (*entries[i].pErrCode == 0 && entries[i].pRecord->nSec < 0)
                        log3_write_msg(hLog, API_LL_DEBUG, "ar_query_interp_records_by_mode  [%d] Record->nSec : %d",
                                       (int)i, (int)entries[i].pRecord->nSec);
            } else {
                log3_write_msg(hLog, API_LL_INFO, "ar_query_interp_records: nRecNum=%d", nRecNum);
            }
            // Folds the per-record codes into one result: all 0 gives 0, all alike gives that
            // code, and 0, 0, 111159 gives kErrInterpMixed.
            nRet = GetRetCode(nRecNum, nErrCodes, kErrInterpMixed);
        }
    }
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR,
                       bByMode ? "ar_query_interp_records_by_mode return error : %d"
                               : "ar_query_interp_records  return error : %d",
                       nRet);
    return nRet;
}

}  // namespace

bool comp_recordInner(RecordInner prevRec, RecordInner currRec)
{
    if (prevRec.nSecond != currRec.nSecond)
        return prevRec.nSecond > currRec.nSecond;
    return prevRec.nMsecond > currRec.nMsecond;
}

// Checks the record, looks up its type, sizes the buffer from that type and packs head, tag id and
// record in that order. The two output arguments are written only on success, so after an error
// the caller has nothing to release. pRecord must not be null, since it is dereferenced at once.
int32 package_ar_modify_record(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord, uint16 nTimeOut,
                               char** pSendBuf, uint16* pBufLen)
{
    int32 nRet = verify_save_snapshot_record(hServer, nTagID, *pRecord, nTimeOut);
    if (nRet != 0)
        return nRet;
    uint8 nType = 0;
    nRet = get_global_var()->get_tag_type(hServer, nTagID, nType, nTimeOut);
    if (nRet != 0)
        return nRet;
    // verify_save_snapshot_record accepts 1..1000 bytes for the type the
    // server gave; the length below follows from it.
    int32 nRecLen = 0;
    // The fixed lengths are 8 bytes plus the value, so an INT16 takes 8 + 2 = 10. Strings and
    // blobs take 10 bytes plus the value: a value of 5 bytes gives 15.
    switch (nType) {
    case QD_TAG_TYPE_INT8:
    case QD_TAG_TYPE_DIGITAL: nRecLen = 9; break;
    case QD_TAG_TYPE_INT16: nRecLen = 10; break;
    case QD_TAG_TYPE_INT32:
    case QD_TAG_TYPE_FLOAT32: nRecLen = 12; break;
    case QD_TAG_TYPE_FLOAT64: nRecLen = 16; break;
    case QD_TAG_TYPE_STRING:
    case QD_TAG_TYPE_BLOB: nRecLen = 10 + pRecord->value.strBlob.nLenBuf; break;
    default: nRecLen = QD_RECORD_HEAD_LEN; break;
    }
    const int32 nLen = QD_CMD_HEAD_API_LEN + 4 + nRecLen;
    char* pBuf = new (std::nothrow) char[nLen];
    if (pBuf == nullptr)
        return kErrNoMemory;
    write_head(pBuf, QD_CMD_AR_MODIFY_RECORD, nTimeOut);
    pack_value(&nTagID, 4, pBuf + QD_CMD_HEAD_API_LEN, false);
    // The server's type replaces whatever the caller had set, so the record and the length
    // computed above agree.
    pRecord->nTagType = nType;
    // Goes in as the space reserved for the record; the request length is then built from the
    // value found in it after packing.
    int32 nPacked = nRecLen;
    nRet = proto_pack_qdrecord(pRecord, nType, pBuf + QD_CMD_HEAD_API_LEN + 4, &nPacked);
    // The caller's pointer has not been set yet, so the buffer has to be released here.
    if (nRet != 0) {
        delete[] pBuf;
        return nRet;
    }
    *pSendBuf = pBuf;
    *pBufLen = (uint16)(QD_CMD_HEAD_API_LEN + 4 + nPacked);
    return 0;
}

// Packs head, tag id, time and count into a buffer the caller takes over. pTime is dereferenced
// without a check of its own, so it must have passed verify_time first. On an allocation failure
// the output arguments stay unwritten.
int32 package_ar_query_specify_num_recs(QDHANDLE /*hServer*/, uint32 nTagID, const QDTime* pTime, uint16 nRecCount,
                                        int32 nTimeOut, char** pSendBuf, uint16* pBufLen)
{
    // The 12 body bytes are the tag id (4), the time (4 + 2) and the record count (2).
    const int32 nLen = QD_CMD_HEAD_API_LEN + 12;
    char* pBuf = new (std::nothrow) char[nLen];
    if (pBuf == nullptr)
        return kErrNoMemory;
    write_head(pBuf, QD_CMD_AR_QUERY_SPECIFY_RECS_GREATER, (uint16)nTimeOut);
    ProtoArQueryGreater proto;
    proto.nTagID = nTagID;
    proto.tvStart = to_time_value(*pTime);
    proto.nRecordNum = nRecCount;
    int32 nBody = 0;
    proto_pack_ar_query_greater(pBuf + QD_CMD_HEAD_API_LEN, &nBody, &proto);
    *pSendBuf = pBuf;
    *pBufLen = (uint16)(QD_CMD_HEAD_API_LEN + nBody);
    return 0;
}

extern "C" {

int32 ar_query_raw_records(QDHANDLE hServer, uint32 nTagID, const QDTime* pStartTime, const QDTime* pEndTime,
                           int32* pRecNum, QDRecord* records)
{
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_raw_records nTagID : %d", (int)nTagID);
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    // Tested ahead of verify_time, which would report a null pointer as a bad time instead of a
    // null argument.
    if (pStartTime == nullptr || pEndTime == nullptr)
        return kErrNullArg;
    if (verify_time(pStartTime) != 0 || verify_time(pEndTime) != 0)
        return kErrBadTime;
    if (pEndTime->nSec < pStartTime->nSec)
        return kErrBadTime;
    uint16 nTimeOut = server->nTimeOut.load();
    if (verify_timeout(nTimeOut) != 0)
        return kErrBadTimeout;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (pRecNum == nullptr || records == nullptr)
        return kErrNullArg;
    if (!rec_num_ok(*pRecNum))
        return kErrRecNum;
    uint8 nType = 0;
    int32 nRet = p->get_tag_type(hServer, nTagID, nType, nTimeOut);
    if (nRet != 0)
        return nRet;
    // The reply may fill as many records as the caller offered, so each one needs a buffer for the
    // longest value. One that is too small anywhere in the array refuses the call before anything
    // is sent.
    for (int32 i = 0; i < *pRecNum; ++i) {
        records[i].nTagType = nType;
        if (is_str_blob(nType)) {
            if (records[i].value.strBlob.pBuf == nullptr)
                return kErrNullArg;
            if (records[i].value.strBlob.nLenBuf < QD_MAX_STR_BLOB_LEN)
                return kErrValueBuffer;
        }
    }

    ProtoCmdHeadAPI head;
    memset(&head, 0, sizeof(head));
    head.nCommand = QD_CMD_AR_QUERY_RECORDS;
    head.nTimeout = nTimeOut;
    ProtoArQueryRaw proto;
    proto.nRecordNum = (uint16)*pRecNum;
    proto.nTagID = nTagID;
    proto.tvStart = to_time_value(*pStartTime);
    proto.tvEnd = to_time_value(*pEndTime);
    char* pSendBuf = nullptr;
    uint16 nLenSendBuf = 0;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    // This packer allocates the request itself, head included, so the buffer goes back through
    // proto_pack_free and not through delete[] as in the other calls.
    nRet = proto_pack_ar_query_raw(head, &proto, &pSendBuf, &nLenSendBuf);
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR, "proto_pack_ar_query_raw error : %d", nRet);
    } else {
        log3_write_msg(hLog, API_LL_INFO, "ar_query_raw_records nTagID=%d, t[%d.%d,%d.%d]", (int)nTagID,
                       (int)pStartTime->nSec, (int)pStartTime->nMsec, (int)pEndTime->nSec, (int)pEndTime->nMsec);
        log3_write_msg(hLog, API_LL_DEBUG, "ar_query_raw_records req num=%d, ApiRySendRecv nLenSendBuf %d",
                       *pRecNum, (int)nLenSendBuf);
        nRet = ApiRySendRecv(server.get(), pSendBuf, nLenSendBuf, &pReply, &nReplyLen, nTimeOut);
        if (nRet != 0) {
            log3_write_msg(hLog, API_LL_ERROR, "ar_query_raw_records ApiRySendRecv error : %d", nRet);
        } else {
            int32 nRecordErr = 0, nLeft = 0;
            bool bEnded = false;
            // pRecNum passes the capacity in and takes the number of records read out.
            nRet = read_record_stream(pReply, nReplyLen, nType, pRecNum, records, nRecordErr, nLeft, bEnded);
            // Tells a record that could not be parsed from an error code sent by the server; both
            // end up in nRet.
            if (nRecordErr != 0)
                log3_write_msg(hLog, API_LL_ERROR,
                               "ar_query_raw_records proto_parse_buffer_to_qdrecord error : %d nLeftBytes : %d",
                               nRecordErr, nLeft);
            else if (bEnded)
                log3_write_msg(hLog, API_LL_INFO, "ret record size=%d", *pRecNum);
        }
    }
    proto_pack_free(pSendBuf);
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR, "ar_query_raw_records return error : %d", nRet);
    return nRet;
}

int32 ar_query_specify_num_raw_recs(QDHANDLE hServer, uint32 nTagID, const QDTime* pTime, bool bBackward,
                                    int32* pQueryRecNum, QDRecord* records)
{
    if (pQueryRecNum == nullptr)
        return kErrNullArg;
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_specify_num_raw_recs: nTagID=%d,bBackward=%d,QueryRecNum=%d",
                   (int)nTagID, (int)bBackward, *pQueryRecNum);
    // Going backward is a plain range query from second 0, which verify_time accepts, up to pTime.
    // The remaining arguments are checked in ar_query_raw_records, so nothing else is tested here
    // except the pointer that the log line needs.
    if (bBackward) {
        QDTime tStart;
        tStart.nSec = 0;
        tStart.nMsec = 0;
        return ar_query_raw_records(hServer, nTagID, &tStart, pTime, pQueryRecNum, records);
    }
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (nTagID == 0)
        return kErrTagIdZero;
    // Also covers a null pTime, which verify_time reports as a bad time.
    if (verify_time(pTime) != 0)
        return kErrBadTime;
    if (!rec_num_ok(*pQueryRecNum))
        return kErrRecNum;
    if (records == nullptr)
        return kErrNullArg;
    uint16 nTimeOut = server->nTimeOut.load();
    uint8 nType = 0;
    int32 nRet = p->get_tag_type(hServer, nTagID, nType, nTimeOut);
    if (nRet != 0)
        return nRet;
    // Same need as in ar_query_raw_records, but the length is tested before the pointer and a
    // short buffer gives kErrCheckFailed: with a maximum of 1000 bytes, 999 is refused and 1000
    // passes.
    for (int32 i = 0; i < *pQueryRecNum; ++i) {
        records[i].nTagType = nType;
        if (is_str_blob(nType)) {
            if (records[i].value.strBlob.nLenBuf <= QD_MAX_STR_BLOB_LEN - 1)
                return kErrCheckFailed;
            if (records[i].value.strBlob.pBuf == nullptr)
                return kErrNullArg;
        }
    }

    char* pSendBuf = nullptr;
    uint16 nLenSendBuf = 0;
    nRet = package_ar_query_specify_num_recs(hServer, nTagID, pTime, (uint16)*pQueryRecNum, nTimeOut, &pSendBuf,
                                             &nLenSendBuf);
    // The packing function hands out no buffer when it fails, so returning directly leaks nothing.
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR,
                       "ar_query_specify_num_recs package_ar_query_specify_num_recs error : %d, nLenSendBuf : %d",
                       nRet, (int)nLenSendBuf);
        return nRet;
    }
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_specify_num_raw_recs ApiRySendRecv nLenSendBuf %d",
                   (int)nLenSendBuf);
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    nRet = ApiRySendRecv(server.get(), pSendBuf, nLenSendBuf, &pReply, &nReplyLen, nTimeOut);
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR, "ar_query_specify_num_recs ApiRySendRecv error : %d, nRecvBytes : %d",
                       nRet, nReplyLen);
    } else {
        int32 nRecordErr = 0, nLeft = 0;
        bool bEnded = false;
        nRet = read_record_stream(pReply, nReplyLen, nType, pQueryRecNum, records, nRecordErr, nLeft, bEnded);
    }
    // The request came from new[] in package_ar_query_specify_num_recs and has to be released on
    // the failed exchange as well as on the good one.
    delete[] pSendBuf;
    netclient_free(pReply);
    return nRet;
}

int32 ar_query_raw_records_number(QDHANDLE hServer, uint32 nTagID, const QDTime* pStartTime,
                                  const QDTime* pEndTime, int32* pRecNum)
{
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_raw_records_number nTagID : %d", (int)nTagID);
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (pStartTime == nullptr)
        return kErrNullArg;
    if (verify_time(pStartTime) != 0)
        return kErrBadTime;
    if (pEndTime == nullptr)
        return kErrNullArg;
    if (verify_time(pEndTime) != 0)
        return kErrBadTime;
    // Compares the milliseconds only within the same second: 100.500 to 100.200 is refused, while
    // equal start and end times are allowed.
    if (pEndTime->nSec < pStartTime->nSec ||
        (pEndTime->nSec == pStartTime->nSec && pEndTime->nMsec < pStartTime->nMsec))
        return kErrEndBeforeStart;
    if (pRecNum == nullptr)
        return kErrNullArg;

    const uint16 nTimeOut = server->nTimeOut.load();
    // The 16 body bytes hold the tag id (4) and two times of 6 bytes each.
    const int32 nLen = QD_CMD_HEAD_API_LEN + 16;
    char* pSendBuf = new (std::nothrow) char[nLen];
    if (pSendBuf == nullptr)
        return kErrNoMemory;
    write_head(pSendBuf, QD_CMD_AR_QUERY_RECORDS_NUMBER, nTimeOut);
    ProtoArQueryCount proto;
    proto.nRecordNum = 0;
    proto.nTagID = nTagID;
    proto.tvStart = to_time_value(*pStartTime);
    proto.tvEnd = to_time_value(*pEndTime);
    int32 nBody = 0;
    proto_pack_ar_query_count(pSendBuf + QD_CMD_HEAD_API_LEN, &nBody, &proto);
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_raw_records_number ApiRySendRecv nLenSendBuf : %d", nLen);

    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = ApiRySendRecv(server.get(), pSendBuf, nLen, &pReply, &nReplyLen, nTimeOut);
    // The length is tested in two steps. The result code needs 4 bytes and the count 4 more, so an
    // error reply of just 4 bytes returns the server's code and not kErrProtoShort.
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR, "ar_query_raw_records_number ApiRySendRecv error : %d, nRecvBytes : %d",
                       nRet, nReplyLen);
    } else if (nReplyLen < 4) {
        nRet = kErrProtoShort;
    } else if ((nRet = read_i32(pReply)) == 0) {
        if (nReplyLen < 8) {
            nRet = kErrProtoShort;
        } else {
            int32 nCount = read_i32(pReply + 4);
            // A negative count cannot be right and is reported as out of range; *pRecNum is
            // written only when a usable count arrived.
            if (nCount < 0) {
                nRet = kErrProtoRange;
            } else {
                *pRecNum = nCount;
                log3_write_msg(hLog, API_LL_DEBUG, "ar_query_raw_records_number: nRecNum=%d", nCount);
            }
        }
    }
    delete[] pSendBuf;
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR, "ar_query_raw_records_number return error : %d", nRet);
    return nRet;
}

// Sends one tag id and one time and takes the reply's result code as the outcome. The time must be
// valid by verify_time, which also turns away a null pointer.
int32 ar_delete_record(QDHANDLE hServer, uint32 nTagID, const QDTime* pTime)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (verify_time(pTime) != 0)
        return kErrBadTime;
    const uint16 nTimeOut = server->nTimeOut.load();
    const int32 nLen = QD_CMD_HEAD_API_LEN + 10;
    char* pSendBuf = new (std::nothrow) char[nLen];
    if (pSendBuf == nullptr)
        return kErrNoMemory;
    write_head(pSendBuf, QD_CMD_AR_DELETE_RECORD, nTimeOut);
    ProtoArDelRec proto;
    proto.nTagID = nTagID;
    proto.tvRecTime = to_time_value(*pTime);
    int32 nBody = 0;
    proto_pack_ar_del_record(pSendBuf + QD_CMD_HEAD_API_LEN, &nBody, &proto);
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = ApiRySendRecv(server.get(), pSendBuf, nLen, &pReply, &nReplyLen, nTimeOut);
    // The reply is looked at only after a good exchange; otherwise the network error stands.
    if (nRet == 0)
        nRet = reply_code(pReply, nReplyLen);
    delete[] pSendBuf;
    netclient_free(pReply);
    return nRet;
}

// Checks what package_ar_modify_record cannot check itself, above all the null record it would
// dereference, and leaves the value and time checks to it. The call sets the record's nTagType to
// the type the server gave.
int32 ar_modify_record(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (pRecord == nullptr)
        return kErrNullArg;
    const uint16 nTimeOut = server->nTimeOut.load();
    char* pSendBuf = nullptr;
    uint16 nLen = 0;
    int32 nRet = package_ar_modify_record(hServer, nTagID, pRecord, nTimeOut, &pSendBuf, &nLen);
    if (nRet != 0)
        return nRet;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    nRet = ApiRySendRecv(server.get(), pSendBuf, nLen, &pReply, &nReplyLen, nTimeOut);
    if (nRet == 0)
        nRet = reply_code(pReply, nReplyLen);
    delete[] pSendBuf;
    netclient_free(pReply);
    return nRet;
}

// The 0 passed as mode has no effect: query_interp_in reads nMode only for the by-mode command.
int32 ar_query_interp_records(QDHANDLE hServer, uint32 nTagID, int32 nRecNum, QDRecord* records, int32* nErrCodes)
{
    return query_interp_in(QD_CMD_AR_QUERY_INTERP_RECORDS, hServer, 0, nTagID, nRecNum, records, nErrCodes);
}

int32 ar_query_interp_records_by_mode(QDHANDLE hServer, uint8 nMode, uint32 nTagID, int32 nRecNum,
                                      QDRecord* records, int32* nErrCodes)
{
    return query_interp_in(QD_CMD_AR_QUERY_INTERP_RECORDS_BY_MODE, hServer, nMode, nTagID, nRecNum, records,
                           nErrCodes);
}

// Asks for a batch of one and prefers the record's own code where it says more. A record with a
// bad time makes the batch return 119540 with 119542 in nCode, and 119542 is returned. After a
// failed exchange nCode is kErrNotAnswered, so the network error in nRet wins.
int32 ar_query_interp_record(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord)
{
    int32 nCode = 0;
    int32 nRet = ar_query_interp_records(hServer, nTagID, 1, pRecord, &nCode);
    if (nRet != 0 && nCode != 0 && nCode != kErrNotAnswered)
        return nCode;
    return nRet;
}

// Returns the batch result as it is and does not pass on nCode, so a record refused by the checks
// shows as kErrCheckFailed here.
int32 ar_query_interp_record_by_mode(QDHANDLE hServer, uint8 nMode, uint32 nTagID, QDRecord* pRecord)
{
    int32 nCode = 0;
    return ar_query_interp_records_by_mode(hServer, nMode, nTagID, 1, pRecord, &nCode);
}

// Interpolates records of different tags in one request. Entries with a bad tag or record keep
// their error code and are left out; the rest are grouped by tag, sorted by time within the group
// and sent together. The final result covers the left-out entries too.
int32 ar_query_tags_interp_records_by_mode(QDHANDLE hServer, uint8 nMode, uint32* nTagIDs, int32 nRecNum,
                                           QDRecord* records, int32* nErrCodes)
{
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_tags_interp_records_by_mode");
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (nMode > QD_AR_INTERP_PREVIOUS)
        return kErrBadMode;
    if (nTagIDs == nullptr)
        return kErrNullArg;
    if (!rec_num_ok(nRecNum))
        return kErrRecNum;
    if (records == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    uint16 nTimeOut = server->nTimeOut.load();

    // Groups by tag in the order of their first entry; each list keeps the
    // caller's order until it is sorted.
    std::vector<std::vector<RecordInner>> groups;
    // groupTags and groups share an index, and groupOf maps a tag id to that index.
    std::vector<uint32> groupTags;
    std::map<uint32, size_t> groupOf;
    size_t nValid = 0;
    try {
        for (int32 i = 0; i < nRecNum; ++i) {
            // 0 has to mean no error so far, because SetRetCode later fills exactly the codes that
            // are still 0.
            nErrCodes[i] = 0;
            uint8 nType = 0;
            int32 nRet = p->get_tag_type(hServer, nTagIDs[i], nType, nTimeOut);
            if (nRet != 0) {
                nErrCodes[i] = nRet;
                continue;
            }
            records[i].nTagType = nType;
            nRet = verify_query_archive_record(hServer, nTagIDs[i], records[i], nTimeOut);
            if (nRet != 0) {
                nErrCodes[i] = nRet;
                continue;
            }
            auto it = groupOf.find(nTagIDs[i]);
            if (it == groupOf.end()) {
                // groups.size() is taken before the new list is added, so it is the index that
                // list is about to get.
                it = groupOf.emplace(nTagIDs[i], groups.size()).first;
                groups.emplace_back();
                groupTags.push_back(nTagIDs[i]);
            }
            groups[it->second].push_back(
                RecordInner{&records[i], (uint32)records[i].nSec, (uint16)records[i].nMsec, &nErrCodes[i]});
            ++nValid;
        }
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    // With no entry left there is nothing to send; nErrCodes already holds a reason for each
    // record.
    if (nValid == 0)
        return kErrCheckFailed;

    std::vector<RecordInner> entries;
    std::vector<uint8> types;
    std::vector<uint32> ids;
    std::vector<TimeValue> times;
    std::vector<char> request;
    try {
        // Reserving here lets the loop below append without allocating, since it runs outside the
        // try block.
        entries.reserve(nValid);
        types.reserve(nValid);
        ids.reserve(nValid);
        times.reserve(nValid);
        request.assign(QD_CMD_HEAD_API_LEN + 3 + 11 * nValid, 0);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    // Builds four lists that must stay in step, because the request is packed from ids and times
    // and the reply is read by entries and types. Tags 7, 9, 7 with times 10, 20, 30 become 7 at
    // 30, 7 at 10, 9 at 20.
    for (size_t g = 0; g < groups.size(); ++g) {
        std::stable_sort(groups[g].begin(), groups[g].end(), comp_recordInner);
        for (const RecordInner& e : groups[g]) {
            entries.push_back(e);
            types.push_back(e.pRecord->nTagType);
            ids.push_back(groupTags[g]);
            TimeValue tv;
            tv.nSec = e.nSecond;
            tv.nMSec = e.nMsecond;
            times.push_back(tv);
        }
    }
    write_head(request.data(), QD_CMD_AR_QUERY_TAGS_INTERP_RECORDS_BY_MODE, nTimeOut);
    ProtoArQueryTagsIntervalByMode proto{nMode, (uint16)nValid, nullptr, ids.data(), times.data()};
    int32 nBody = 0;
    proto_pack_ar_query_tags_interval_by_mode(request.data() + QD_CMD_HEAD_API_LEN, &nBody, &proto);
    log3_write_msg(hLog, API_LL_DEBUG, "ar_query_tags_interp_records_by_mode ApiRySendRecv nLenSendBuf : %d",
                   (int)request.size());

    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = ApiRySendRecv(server.get(), request.data(), (int32)request.size(), &pReply, &nReplyLen, nTimeOut);
    bool bFailed = nRet != 0;
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR,
                       "ar_query_tags_interp_records_by_mode ApiRySendRecv return error : %d, nRecvBytes : %d", nRet,
                       nReplyLen);
    } else {
        size_t nReached = 0;
        // Only decides whether to log; read_interp_reply repeats the length test and reads the
        // code again.
        if (nReplyLen >= 4 && read_i32(pReply) == 0)
            log3_write_msg(hLog, API_LL_DEBUG, "ar_query_tags_interp_records_by_mode nRecNum : %d", nRecNum);
        WalkEnd end = read_interp_reply(pReply, nReplyLen, entries, types, nRet, nReached);
        if (end == WalkEnd::Failed) {
            bFailed = true;
        } else {
            // Entries the reply did not reach were not answered; they must not
            // read as successes.
            for (size_t i = nReached; i < entries.size(); ++i)
                *entries[i].pErrCode = kErrNotAnswered;
            // Runs over the caller's full nRecNum, so one left-out entry among answered ones
            // already gives kErrInterpMixed.
            nRet = GetRetCode(nRecNum, nErrCodes, kErrInterpMixed);
        }
    }
    // Gives the overall error to the entries whose code is still 0 and leaves the reasons found by
    // the checks in place.
    if (bFailed)
        SetRetCode(nRecNum, nErrCodes, nRet);
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR, "ar_query_tags_interp_records_by_mode return error : %d", nRet);
    return nRet;
}

}  // extern "C"
