// Alarm records: the conversions to and from a data node's forms, the
// snapshot query, the three paged record queries and the lookup of the data
// nodes that hold a group's tags.
#include "AmRecord.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "AmRecordOps.h"
#include "CfgExchange.h"
#include "QD3Proto.h"

namespace qd3 {
namespace api {

namespace {

// At most size - 1 bytes of a data node's text field (which need not end in
// a NUL) into a zeroed field of the qd3 record.
template <size_t N, size_t M>
void CopyText(const char (&src)[N], char (&dst)[M])
{
    // No terminator is written, so dst must be zeroed first. A full 64-byte source without a NUL
    // gives 31 bytes and the zero in a 32-byte field.
    std::memcpy(dst, src, std::min(strnlen(src, N), M - 1));
}

template <size_t N, size_t M>
void ConvertText(QD_OS_CHARSET charset, const char (&src)[N], char (&dst)[M])
{
    // Converted before it is cut, because the conversion can change the number of bytes and the
    // limit applies to the result.
    const std::string s = SysStringToGiven(charset, std::string(src, strnlen(src, N)));
    std::memcpy(dst, s.data(), std::min(s.size(), M - 1));
}

template <class R2, class R3>
void CopyTimes(const R2& src, R3& dst)
{
    // The two tables are paired by index, so they must list the times in the same order. Member
    // pointers let one loop serve both record kinds, which share these four names.
    const QDTime R2::*from[4] = {&R2::tvStartTime, &R2::tvEndTime, &R2::tvAckTime, &R2::tvCommentTime};
    QD3Time R3::*to[4] = {&R3::tvStartTime, &R3::tvEndTime, &R3::tvAckTime, &R3::tvCommentTime};
    for (int i = 0; i < 4; ++i) {
        (dst.*to[i]).nSec = (src.*from[i]).nSec;
        (dst.*to[i]).nMsec = (src.*from[i]).nMsec;
    }
}

// What both record kinds share: the record zeroed, the four times, the
// acknowledged and restored flags as 0/1, the source value as it is and the
// three texts of people converted from the system set.
template <class R2, class R3>
void CopyShared(QD_OS_CHARSET charset, const R2& src, R3& dst)
{
    // Has to come before the copies: the texts rely on the zeros for their ends, and a field that
    // nothing sets afterwards stays 0.
    std::memset(static_cast<void*>(&dst), 0, sizeof(dst));
    CopyTimes(src, dst);
    dst.nAcked = src.nAcked != 0 ? QD3_AM_REC_ACK_STATE_YES : QD3_AM_REC_ACK_STATE_NO;
    dst.nRestored = src.nRestored != 0 ? QD3_AM_REC_RESTORE_STATE_YES : QD3_AM_REC_RESTORE_STATE_NO;
    // Copied byte for byte, unlike the three texts below it, which pass through the character set
    // conversion.
    CopyText(src.szSrcValue, dst.szSrcValue);
    ConvertText(charset, src.szComment, dst.szComment);
    ConvertText(charset, src.szAcker, dst.szAcker);
    ConvertText(charset, src.szCommentor, dst.szCommentor);
}

// A data node's query zeroed, with the time range of the qd3 query.
template <class Q3, class Q2>
void ZeroWithTimes(const Q3& src, Q2& dst)
{
    // Masks are left at 0 here; the callers fill in those their query has.
    std::memset(&dst, 0, sizeof(dst));
    dst.tvStart.nSec = src.tvStart.nSec;
    dst.tvStart.nMsec = src.tvStart.nMsec;
    dst.tvEnd.nSec = src.tvEnd.nSec;
    dst.tvEnd.nMsec = src.tvEnd.nMsec;
}

// Bits first..last of a 64-bit mask into a data node's mask byte.
int8 KeepBits(int64 mask, int first, int last)
{
    // Each kept bit stays at its own place: 0x3F with bits 1 to 5 gives 0x3E. The result is
    // narrowed to 8 bits, so last must not exceed 7.
    uint32 out = 0;
    for (int b = first; b <= last; ++b)
        out |= static_cast<uint32>((mask >> b) & 1) << b;
    return static_cast<int8>(out);
}

}  // namespace

void CopyAmRec2To3(QD_OS_CHARSET charset, const QDAlarmRecord& src, QD3AlarmRecord& dst)
{
    CopyShared(charset, src, dst);
    dst.nAlarmTagID = src.nAlarmTagID;
    dst.nAckType = src.nAckType != 0 ? QD3_AM_ACK_TYPE_AUTO : QD3_AM_ACK_TYPE_MANUAL;
    // Only 2 to 4 are taken over by number, which needs the enum to use the same numbers. Other
    // values become the first priority: 3 stays 3, while 0 and 9 both become
    // QD3_AM_REC_PRIORITY_FIRST.
    dst.nPriority = (src.nPriority >= 2 && src.nPriority <= 4) ? static_cast<QD3_AM_REC_PRIORITY>(src.nPriority)
                                                              : QD3_AM_REC_PRIORITY_FIRST;
    // The same scheme with the range 2 to 5; a type outside it, such as 0 or 6, is reported as
    // QD3_AM_REC_TYPE_LOLO.
    dst.nAlarmType = (src.nAlarmType >= 2 && src.nAlarmType <= 5) ? static_cast<QD3_AM_REC_TYPE>(src.nAlarmType)
                                                                  : QD3_AM_REC_TYPE_LOLO;
    CopyText(src.szTest, dst.szTest);
}

void CopyAmRec2To3(QD_OS_CHARSET charset, const QDSPCAlarmRecord& src, QD3SpcRecord& dst)
{
    CopyShared(charset, src, dst);
    dst.nSPCTagID = src.nSPCTagID;
    // SPC records have their own acknowledgement constants, which is why this field is not handled
    // in CopyShared.
    dst.nAckType = src.nAckType != 0 ? QD3_AM__REC_ACK_TYPE_AUTO : QD3_AM__REC_ACK_TYPE_MANUAL;
    dst.nValue = src.nValue;
    dst.nRule1M = src.nRule1M;
    dst.nRule2M = src.nRule2M;
    dst.nRule3M = src.nRule3M;
    dst.nRule4M = src.nRule4M;
    dst.nRule5M = src.nRule5M;
    dst.nRule5N = src.nRule5N;
    dst.nRule6M = src.nRule6M;
    dst.nRule6N = src.nRule6N;
    dst.nRule7M = src.nRule7M;
    dst.nRule8M = src.nRule8M;
}

// Each mask is cut to the bits listed for it, and the rest are dropped silently. A query with all
// masks at -1 becomes 3 for acknowledgement, 62 for type, 30 for priority and 3 for restore.
void ConvertAmQuery3To2(const QD3AlarmQuery& src, QDAlarmQuery& dst)
{
    ZeroWithTimes(src, dst);
    dst.nAckMask = KeepBits(src.nAckMask, 0, 1);
    dst.nTypeMask = KeepBits(src.nTypeMask, 1, 5);
    dst.nPriorMask = KeepBits(src.nPriorMask, 1, 4);
    dst.nRestoreMask = KeepBits(src.nRestoreMask, 0, 1);
}

void ConvertSpcQuery3To2(const QD3SPCQuery& src, QDSPCAlarmQuery& dst)
{
    ZeroWithTimes(src, dst);
    dst.nAckMask = KeepBits(src.nAckMask, 0, 1);
    dst.nRestoreMask = KeepBits(src.nRestoreMask, 0, 1);
}

void ConvertAmRecMask3To2(const int64& src, int64& dst)
{
    // Keeps the low 15 bits, so -1 becomes 32767.
    dst = src & 0x7FFF;
}

void ConvertSpcRecMask3To2(const int64& src, int64& dst)
{
    // Both kinds share one bit range, so a change to the alarm mask also changes the SPC one.
    ConvertAmRecMask3To2(src, dst);
}

QD_OS_CHARSET CurrentCharset(Impl& impl)
{
    // The lock is held only while the value is copied out, so callers work with a snapshot that
    // later changes do not affect.
    std::shared_lock<std::shared_mutex> lock(impl.globalvar.mtx_charset_);
    return impl.globalvar.charset_;
}

// Order and duplicates are kept and the ids stay whole, with their node part. The result is empty
// when no id has a local part, and the marking code tests for that.
std::vector<uint32> TagsNamingNodes(int32 n, const uint32* ids)
{
    std::vector<uint32> named;
    for (int32 i = 0; i < n; ++i)
        if ((ids[i] & utility::nTAGID_LOCAL_MASK) != 0)
            named.push_back(ids[i]);
    return named;
}

int32 Impl::am3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3AlarmRecord* pRecArray,
                                int32* pErrCodeArray)
{
    int32 nRet = verifier.verify_am3_query_snapshots(nRecNum, pTagIDArray, nMask, pRecArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    // The mask is printed as a double, which is exact only up to 2 to the power of 53; a larger
    // mask may show rounded digits.
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_snapshots nRecNum %d nMask %f", nRecNum,
                  static_cast<double>(nMask));
    nRet = QueryRecordSnapshots<AmKind>(*this, nRecNum, pTagIDArray, nMask, pRecArray, pErrCodeArray);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_snapshots done nRecNum %d nMask %f nRet %d", nRecNum,
                  static_cast<double>(nMask), nRet);
    return nRet;
}

int32 Impl::am3_query_tag_records(uint32 nTagID, const QD3AlarmQuery* pQuery, int64 nMask, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_am3_query_tag_records(nTagID, pQuery, nMask, phResultSet);
    // *pQuery is evaluated only when the check returned 0, so the order of the two branches
    // matters.
    return nRet != 0 ? nRet : MakeTagRecordsSet<AmKind>(*this, nTagID, *pQuery, nMask, phResultSet);
}

int32 Impl::am3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3AlarmQuery* pQuery,
                                       int64 nMask, QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_am3_query_tags_all_records(nTagNum, pTagIDArray, pQuery, nMask, phResultSet);
    // Like the single-tag query, it dereferences pQuery only after the check has passed; AmKind
    // selects the alarm side of the shared template.
    return nRet != 0 ? nRet : MakeTagsRecordsSet<AmKind>(*this, nTagNum, pTagIDArray, *pQuery, nMask, phResultSet);
}

int32 Impl::am3_query_group_records(uint32 nAlarmGroupID, const QD3AlarmQuery* pQuery, int64 nMask,
                                    QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_am3_query_group_records(nAlarmGroupID, pQuery, nMask, phResultSet);
    return nRet != 0 ? nRet : MakeGroupRecordsSet<AmKind>(*this, nAlarmGroupID, *pQuery, nMask, phResultSet);
}

// Asks the config centre which data nodes hold the tags of a group and has the reply decoded into
// nodeIDs.
int32 Impl::am3_query_group_related_datanodes(uint32 nGroupID, QD3_TAG_CLASS nTagClass, std::vector<uint32>& nodeIDs)
{
    qdproto::QueryGroupChildCondition cond;
    cond.group = nGroupID;
    // Any class other than QD3_TAG_CLASS_ALARM is asked for as SPC tags, so callers must pass one
    // of those two.
    cond.childType = nTagClass == QD3_TAG_CLASS_ALARM ? qdproto::AM_TAG : qdproto::SPC_TAG;
    // Every node of the group, from the first on.
    cond.start = 0;
    cond.capacity = INT_MAX;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group_related_datanodes groupid %d tagclass %d",
                  static_cast<int>(nGroupID), static_cast<int>(nTagClass));
    const int32 nRet = CfgExchange(
        *this,
        [&](int32 timeout, std::vector<char>& frame) {
            qdproto::CQD3Proto::proto_am3_query_group_related_datanodes_1(timeout, cond, frame);
        },
        [&](const char* p, int n) { return qdproto::CQD3Proto::proto_am3_query_group_related_datanodes_4(p, n, nodeIDs); });
    // The closing line is logged only on success; an error goes back to the caller without a log
    // line from this method.
    if (nRet == 0)
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "am3_query_group_related_datanodes done groupid %d tagclass %d",
                      static_cast<int>(nGroupID), static_cast<int>(nTagClass));
    return nRet;
}

}  // namespace api
}  // namespace qd3
