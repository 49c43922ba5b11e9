// Acknowledging and commenting alarms: the data nodes are told so for their
// alarm and SPC alarm records, and the config centre keeps acknowledgement
// and comment marks of alarm tags with who made them and when.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AmRecordOps.h"
#include "CfgExchange.h"
#include "QD3Proto.h"

namespace qd3 {
namespace api {

namespace {

// The kind's data-node call for one node.
int32 MarkOnNode(Impl::DEAL_MARK_ALARM_ENUM nKind, QDHANDLE h, uint32* ids, QDTime* times, const char* text,
                 int32 n)
{
    // The two acknowledging calls take no text, so text may be null for them. The caller holds the
    // node object's lock during the call.
    switch (nKind) {
    case Impl::DEAL_MARK_ALARMS_ACK:
        return am_acknowledge_alarms(h, ids, times, n);
    case Impl::DEAL_MARK_ALARMS_COMMENT:
        return am_comment_alarms(h, ids, times, text, n);
    case Impl::DEAL_MARK_SPC_ACK:
        return spc_acknowledge_alarms(h, ids, times, n);
    // Stands for DEAL_MARK_SPC_COMMENT. A kind added to the enum without its own case would be
    // sent as an SPC comment.
    default:
        return spc_comment_alarms(h, ids, times, text, n);
    }
}

// Numbers travel as signed decimal text.
std::string Dec(int64 v)
{
    return std::to_string(v);
}

// An id with its top bit set travels as a negative number: 2147483649 is sent as "-2147483647",
// and NumberOf turns that back into 2147483649.
std::string DecId(uint32 id)
{
    return Dec(static_cast<int32>(id));
}

// Text that is not a number reads as 0; the low 32 bits are kept, so an id
// written as a negative number comes back whole.
uint32 NumberOf(const std::string& s)
{
    // Parsing in 64 bits before narrowing lets both spellings of an id through: "4294967295" and
    // "-1" each give 4294967295.
    return static_cast<uint32>(std::strtoll(s.c_str(), nullptr, 10));
}

// The casts back to signed types restore negative values: "-1" passes through NumberOf as
// 4294967295 and ends as -1 seconds.
void FillTime(const std::string& sec, const std::string& msec, QD3Time& t)
{
    t.nSec = static_cast<int32>(NumberOf(sec));
    t.nMsec = static_cast<int16>(NumberOf(msec));
}

// The ten strings of one mark, from s on: the fields both kinds share, then
// the time and the user of the acknowledgement or comment.
template <class Mark>
void FillShared(const std::string* s, Mark& m, QD3Time& markTime, uint32& userID)
{
    // Uses strings 0 to 8. The time and user of the mark come in as references because the two
    // kinds name those fields differently.
    m.nID = NumberOf(s[0]);
    m.nAlarmTagID = NumberOf(s[1]);
    m.nServerID = NumberOf(s[2]);
    m.nOrginalTagID = NumberOf(s[3]);
    FillTime(s[4], s[5], m.alarmTime);
    FillTime(s[6], s[7], markTime);
    userID = NumberOf(s[8]);
}

// The tenth string is not read for an acknowledgement, but it still takes its place in the row of
// ten.
void FillMark(const std::string* s, QD3Ack& a)
{
    FillShared(s, a, a.ackTime, a.nAckerID);
}

void FillMark(const std::string* s, QD3Comment& c)
{
    FillShared(s, c, c.commentTime, c.nCommentorID);
    // No terminator is written: it comes from the zeroed memory of MakeMarks, so the mark passed
    // in must be zeroed beforehand.
    std::memcpy(c.szComment, s[9].data(), std::min(s[9].size(), sizeof(c.szComment) - 1));
}

// An array of malloc (the caller frees it with free()) of one mark per ten
// strings; null when memory is short.
template <class Mark>
Mark* MakeMarks(const std::vector<std::string>& strings, size_t count)
{
    // count must not be 0, since calloc may then return null, which would read as short memory;
    // the query returns before that case. The zeroing also supplies the end of the comment text.
    Mark* marks = static_cast<Mark*>(std::calloc(count, sizeof(Mark)));
    if (marks == nullptr)
        return nullptr;
    // Mark i starts at string i * 10, so mark 2 is built from strings 20 to 29. The type of
    // marks[i] picks the FillMark overload.
    for (size_t i = 0; i < count; ++i)
        FillMark(&strings[i * 10], marks[i]);
    return marks;
}

}  // namespace

// Sends one batch of marks to the data nodes that hold the tags. The items are grouped by node,
// each group goes out in a single call, and results return to the caller's order through the
// stored positions. Returns before the per-item fill leave pErrCodeArray unwritten.
int32 Impl::deal_mark_alarms_to_datanode(DEAL_MARK_ALARM_ENUM nKind, int32 nNum, const uint32* pTagIDArray,
                                         const QD3Time* pTimeArray, const char* szComment, int32* pErrCodeArray)
{
    if (nNum < 1)
        return EC_VERIFY_DATA_REC_NUM;
    if (pTagIDArray == nullptr || pTimeArray == nullptr || pErrCodeArray == nullptr ||
        (nKind == DEAL_MARK_ALARMS_COMMENT && szComment == nullptr))
        return EC_QD3_NULL_ARG;
    // An id without a local part names no alarm anybody could be told of.
    for (int32 i = 0; i < nNum; ++i)
        pErrCodeArray[i] = (pTagIDArray[i] & utility::nTAGID_LOCAL_MASK) == 0 ? EC_VERIFY_TAG_ID_ZERO : 0;
    // Marks of every kind report their items as batch reads do: the common
    // code, or the partial code when the items' codes differ, so a batch
    // with failed items never reads as done.
    const std::vector<uint32> named = TagsNamingNodes(nNum, pTagIDArray);
    // With no usable id in the batch no node is contacted; the return code is made from the item
    // codes alone.
    if (named.empty())
        return handle_return_code(nNum, pErrCodeArray, EC_AM_PARTIAL);
    int32 nRet = preprocess_batch(nNum, pTagIDArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    utility::BucketTagIDs bucket;
    // The caller's full array goes in, not the filtered one, so the positions that come back index
    // pTimeArray and pErrCodeArray directly.
    bucket.Input(static_cast<size_t>(nNum), pTagIDArray);
    // One pass per node. If items 0 and 2 belong to one node and item 1 to another, the first node
    // gets two marks in one call and the second gets one.
    for (auto it = bucket.map_bucket.begin(); it != bucket.map_bucket.end(); ++it) {
        std::vector<uint32> ids;
        std::vector<size_t> pos;
        std::shared_ptr<QdapiObject> obj;
        nRet = bucket.FindSvrTagPositions(it->first, ids, pos) ? 0 : EC_AM_NO_NODE_POSITIONS;
        // The node object is looked up only when the positions were found, so the first error is
        // the one reported.
        if (nRet == 0 && !(obj = globalvar.ptr_qdapi_mgr_->FindQdapi(it->first)))
            nRet = EC_QD3_NO_DATANODE_OBJECT;
        // A missing position list or node object ends the whole batch with that code, while a
        // refused call further down affects only its own node. Nodes already served keep their
        // results.
        if (nRet != 0) {
            // Nothing was sent for this node or the ones after it: a 0 there
            // would report a mark that never reached a node.
            for (auto rest = it; rest != bucket.map_bucket.end(); ++rest)
                for (const utility::C3TagIndexInfo& info : rest->second)
                    pErrCodeArray[info.m_tagindex] = nRet;
            return nRet;
        }
        // Built in the order of pos, so that times[i] belongs to ids[i]. The data node has its own
        // time type, hence the copy field by field.
        std::vector<QDTime> times(pos.size());
        for (size_t i = 0; i < pos.size(); ++i) {
            times[i].nSec = pTimeArray[pos[i]].nSec;
            times[i].nMsec = pTimeArray[pos[i]].nMsec;
        }
        TagIDExtracter local(ids);
        {
            // The lock covers both the null test and the call, so a thread that takes it
            // exclusively cannot replace the handle in between. Being shared, it lets several
            // calls use the node at once.
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            // A null handle counts as a failed call, not as a reason to stop: the items of this
            // node get EC_QD3_NO_ACTIVE_NODE and the next node still has its turn.
            nRet = obj->handle == nullptr ? static_cast<int32>(EC_QD3_NO_ACTIVE_NODE)
                                          : MarkOnNode(nKind, obj->handle, local.ptr(), times.data(), szComment,
                                                       static_cast<int32>(local.size()));
        }
        // Success writes nothing, so an item refused earlier keeps its code instead of turning
        // into 0.
        if (nRet == 0)
            continue;
        // The node gives a single code for its whole call, so all of its items in this batch
        // receive it.
        for (size_t p : pos)
            pErrCodeArray[p] = nRet;
    }
    return handle_return_code(nNum, pErrCodeArray, EC_AM_PARTIAL);
}

// No text goes with an acknowledgement; the shared call asks for one only when alarms are
// commented.
int32 Impl::am3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                   int32* pErrCodeArray)
{
    return deal_mark_alarms_to_datanode(DEAL_MARK_ALARMS_ACK, nAckNum, pTagIDArray, pTimeArray, nullptr,
                                        pErrCodeArray);
}

// A null szComment is refused by the shared call before any node is contacted.
int32 Impl::am3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                               const char* szComment, int32* pErrCodeArray)
{
    return deal_mark_alarms_to_datanode(DEAL_MARK_ALARMS_COMMENT, nCommentNum, pTagIDArray, pTimeArray, szComment,
                                        pErrCodeArray);
}

// Takes the same path as am3_acknowledge_alarms; the kind decides which data node function
// MarkOnNode calls.
int32 Impl::spc3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                    int32* pErrCodeArray)
{
    return deal_mark_alarms_to_datanode(DEAL_MARK_SPC_ACK, nAckNum, pTagIDArray, pTimeArray, nullptr, pErrCodeArray);
}

int32 Impl::spc3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                const char* szComment, int32* pErrCodeArray)
{
    return deal_mark_alarms_to_datanode(DEAL_MARK_SPC_COMMENT, nCommentNum, pTagIDArray, pTimeArray, szComment,
                                        pErrCodeArray);
}

// Stores the marks at the config centre in one exchange; no data node is told. The reply carries
// one code per mark, so some can be kept while others are refused.
int32 Impl::add_mark_alarms_to_configcenter(DEAL_MARK_ALARM_ENUM nKind, int32 nUserID, int32 nNum,
                                            const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                                            const QD3Time* pMarkTimeArray, const char* szComment,
                                            int32* pErrCodeArray)
{
    // The pointers are tested before the count here, the reverse of deal_mark_alarms_to_datanode,
    // so a call wrong in both gets a different code from each.
    if (pTagIDArray == nullptr || pAlarmTimeArray == nullptr || pMarkTimeArray == nullptr ||
        pErrCodeArray == nullptr)
        return EC_QD3_NULL_ARG;
    // Only the two alarm kinds have commands here, so the SPC kinds are turned away.
    if (nKind != DEAL_MARK_ALARMS_ACK && nKind != DEAL_MARK_ALARMS_COMMENT)
        return EC_QD3_NULL_ARG;
    if (nNum < 1)
        return EC_VERIFY_DATA_REC_NUM;
    const int32 nCmd = nKind == DEAL_MARK_ALARMS_ACK ? ipc::AM_ADD_ACK : ipc::AM_ADD_COMMENT;
    std::vector<std::string> strings;
    // Three leading strings and five per mark, so two marks take 13.
    strings.reserve(5 * static_cast<size_t>(nNum) + 3);
    strings.push_back(Dec(nNum));
    // The text takes its place even when it is empty, so the user id is the third string for both
    // kinds. A null comment is sent as empty text.
    strings.push_back(nKind == DEAL_MARK_ALARMS_COMMENT && szComment != nullptr ? szComment : "");
    strings.push_back(Dec(nUserID));
    // The order within a mark is part of the message: tag id, alarm time, then mark time, each
    // time as seconds followed by milliseconds.
    for (int32 i = 0; i < nNum; ++i) {
        strings.push_back(DecId(pTagIDArray[i]));
        strings.push_back(Dec(pAlarmTimeArray[i].nSec));
        strings.push_back(Dec(pAlarmTimeArray[i].nMsec));
        strings.push_back(Dec(pMarkTimeArray[i].nSec));
        strings.push_back(Dec(pMarkTimeArray[i].nMsec));
    }
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "add_mark_alarms_to_configcenter type %d userid %d num %d",
                  static_cast<int>(nKind), nUserID, nNum);
    std::vector<int32> codes;
    int32 nRet = CfgExchange(
        *this,
        [&](int32 timeout, std::vector<char>& frame) {
            qdproto::CQD3Proto::proto_add_mark_alarms_to_configcenter_1(timeout, nCmd, strings, frame);
        },
        [&](const char* p, int n) { return qdproto::CQD3Proto::proto_add_mark_alarms_to_configcenter_4(p, n, codes); });
    // The loop below reads one code per mark, so a shorter reply would be read past its end, and
    // with a different count no code could be matched to its mark.
    if (nRet == 0 && codes.size() != static_cast<size_t>(nNum))
        nRet = EC_AM_REPLY_CODE_COUNT;
    if (nRet != 0) {
        // No mark was kept: no slot may read as done.
        std::fill(pErrCodeArray, pErrCodeArray + nNum, nRet);
        return nRet;
    }
    // The codes are passed on as they came, and a single nonzero one changes the return: codes 0,
    // 7, 0 give EC_AM_MARK_REFUSED with 7 in slot 1, while the other two marks are kept.
    for (int32 i = 0; i < nNum; ++i) {
        pErrCodeArray[i] = codes[static_cast<size_t>(i)];
        if (pErrCodeArray[i] != 0)
            nRet = EC_AM_MARK_REFUSED;
    }
    if (nRet == 0)
        log_write_msg(m_logfilehandle, API_LL_DEBUG,
                      "add_mark_alarms_to_configcenter done type %d userid %d num %d nRet %d",
                      static_cast<int>(nKind), nUserID, nNum, nRet);
    return nRet;
}

// Fetches the marks of one alarm tag within a time range. *ppOut receives an array of QD3Ack or
// QD3Comment depending on nKind, so the caller has to cast it back to the matching type and
// release it.
int32 Impl::query_mark_alarms_to_configcenter(DEAL_MARK_ALARM_ENUM nKind, uint32 nAlarmTagID, const QD3Time* pStart,
                                              const QD3Time* pEnd, int32* pNum, void** ppOut)
{
    if (pStart == nullptr || pEnd == nullptr || pNum == nullptr || ppOut == nullptr)
        return EC_QD3_NULL_ARG;
    if (nKind != DEAL_MARK_ALARMS_ACK && nKind != DEAL_MARK_ALARMS_COMMENT)
        return EC_QD3_NULL_ARG;
    const int32 nCmd = nKind == DEAL_MARK_ALARMS_ACK ? ipc::AM_QUERY_ACK : ipc::AM_QUERY_COMMENT;
    // Both kinds send the same five strings; only nCmd tells them apart.
    const std::vector<std::string> request = {DecId(nAlarmTagID), Dec(pStart->nSec), Dec(pStart->nMsec),
                                              Dec(pEnd->nSec), Dec(pEnd->nMsec)};
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "query_mark_alarms_to_configcenter type %d id %d time region[%d:%d, %d:%d] num %d",
                  static_cast<int>(nKind), static_cast<int>(nAlarmTagID), pStart->nSec, pStart->nMsec, pEnd->nSec,
                  pEnd->nMsec, *pNum);
    std::vector<std::string> strings;
    const int32 nRet = CfgExchange(
        *this,
        [&](int32 timeout, std::vector<char>& frame) {
            qdproto::CQD3Proto::proto_query_mark_alarms_to_configcenter_1(timeout, nCmd, request, frame);
        },
        [&](const char* p, int n) {
            return qdproto::CQD3Proto::proto_query_mark_alarms_to_configcenter_4(p, n, strings);
        });
    // On a failed exchange *pNum and *ppOut are left as the caller set them.
    if (nRet != 0)
        return nRet;
    // The division drops an incomplete last mark: 25 strings give 2 marks, and the last five
    // strings are never read.
    const size_t count = strings.size() / 10;
    *pNum = static_cast<int32>(count);
    // With no marks the count is 0 and *ppOut is not written, so it keeps the caller's value.
    if (count == 0)
        return 0;
    // The casts give both branches one type, which the conditional operator needs.
    void* marks = nKind == DEAL_MARK_ALARMS_ACK ? static_cast<void*>(MakeMarks<QD3Ack>(strings, count))
                                                : static_cast<void*>(MakeMarks<QD3Comment>(strings, count));
    if (marks == nullptr)
        return EC_QD3_NO_MEMORY;
    *ppOut = marks;
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "query_mark_alarms_to_configcenter done type %d id %d time region[%d:%d, %d:%d] num %d nRet %d",
                  static_cast<int>(nKind), static_cast<int>(nAlarmTagID), pStart->nSec, pStart->nMsec, pEnd->nSec,
                  pEnd->nMsec, *pNum, nRet);
    return 0;
}

// The count comes before the user id here, but after it in the shared call. Both are int32, so
// swapping them would compile without a word.
int32 Impl::am3_add_acks(int32 nAckNum, int32 nAckerID, const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                         const QD3Time* pAckTimeArray, int32* pErrCodeArray)
{
    return add_mark_alarms_to_configcenter(DEAL_MARK_ALARMS_ACK, nAckerID, nAckNum, pTagIDArray, pAlarmTimeArray,
                                           pAckTimeArray, nullptr, pErrCodeArray);
}

// As in am3_add_acks, the count and the user id change places on the way to the shared call.
int32 Impl::am3_add_comments(int32 nNum, int32 nUserID, const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                             const QD3Time* pCommentTimeArray, const char* szComment, int32* pErrCodeArray)
{
    return add_mark_alarms_to_configcenter(DEAL_MARK_ALARMS_COMMENT, nUserID, nNum, pTagIDArray, pAlarmTimeArray,
                                           pCommentTimeArray, szComment, pErrCodeArray);
}

int32 Impl::am3_query_acks(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                           QD3Ack** ppAcks)
{
    // A local void* receives the array because a QD3Ack** cannot be passed as a void**. A null
    // ppAcks is handed on as null, so the shared call refuses it.
    void* out = nullptr;
    const int32 nRet =
        query_mark_alarms_to_configcenter(DEAL_MARK_ALARMS_ACK, nAlarmTagID, pStart, pEnd, pNum, ppAcks ? &out : nullptr);
    // out is set only when ppAcks was given and an array was made, so the write is valid. With no
    // marks or an error, *ppAcks keeps its old value.
    if (out != nullptr)
        *ppAcks = static_cast<QD3Ack*>(out);
    return nRet;
}

int32 Impl::am3_query_comments(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                               QD3Comment** ppComments)
{
    void* out = nullptr;
    const int32 nRet = query_mark_alarms_to_configcenter(DEAL_MARK_ALARMS_COMMENT, nAlarmTagID, pStart, pEnd, pNum,
                                                         ppComments ? &out : nullptr);
    // As for acknowledgements, *ppComments is written only when there is an array, which the
    // caller then frees with free().
    if (out != nullptr)
        *ppComments = static_cast<QD3Comment*>(out);
    return nRet;
}

}  // namespace api
}  // namespace qd3
