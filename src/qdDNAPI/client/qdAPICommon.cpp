// Request exchange, argument checks and the small shared request functions
// of the data-node client operations.
#include "qdAPICommon.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include "GlobalManager.h"

namespace {

// Carries requests to the data node and holds the checks, conversions and small packing steps that
// client operations share. An exchange picks the active side of a redundant pair once, sends,
// receives and screens the result code before the reply reaches the caller, who then owns it. The
// record checks look up the tag type through the shared QDAPICommon object, so they need a valid
// handle and timeout. Times are handled as seconds since 1970 without a zone, and the local offset
// is computed only to undo what mktime and localtime_r add.
const int32 kErrNullArg = 119501;
const int32 kErrBadTagName = 119505;
const int32 kErrBadTagType = 119507;
const int32 kErrBadCompType = 119508;
const int32 kErrCompDev = 119511;
const int32 kErrTagIdZero = 119512;
const int32 kErrSpan = 119518;
const int32 kErrCompMaxTime = 119519;
const int32 kErrBadTime = 119542;
const int32 kErrBadTimeout = 119544;
const int32 kErrValueLen = 119547;
const int32 kErrPropItemId = 119551;
const int32 kErrRelation = 119552;
const int32 kErrCondValue = 119553;
const int32 kErrItemCount = 119554;
const int32 kErrAddMaskName = 119560;
const int32 kErrMaskType = 119561;
const int32 kErrModifyMaskName = 119564;
const int32 kErrTagNum = 119579;
const int32 kErrTagAccess = 119582;
const int32 kErrRecAccess = 119583;
const int32 kErrTimeConvert = 119606;
const int32 kErrShortReply = 119613;
const int32 kErrNoTimeLeft = 119618;
const int32 kErrTimeBreakdown = 119620;

// These bits say which TagProp fields take part: verify_tag_prop checks and package_tag_prop
// writes a field only if its bit is set.
const int64 kMaskName = 0x1;
const int64 kMaskOwnerGroup = 0x2;
const int64 kMaskNormalGroup = 0x4;
const int64 kMaskArchiving = 0x10;
const int64 kMaskCompDev = 0x20;
const int64 kMaskCompMaxTime = 0x40;
const int64 kMaskCompType = 0x80;
const int64 kMaskRecAccess = 0x100;
const int64 kMaskScan = 0x200;
const int64 kMaskSpan = 0x400;
const int64 kMaskMinValue = 0x800;
const int64 kMaskType = 0x1000;
const int64 kMaskClass = 0x2000;
const int64 kMaskDelete = 0x4000;

const int kMaxQueryItems = 100;
const uint8 kMaxRelation = 6;
// The highest relation accepted is also the one whose value is a pattern;
// c_query_tag_prop_item_2_utf8 rewrites the wildcards for this relation alone.
const uint8 kRelationLike = 6;

// The two sides of a record as one exchange sees them: chosen once, at the
// start, from fields the heartbeat may change at any time.
struct Sides {
    HSERVER active;
    HSERVER inactive;
    bool redundant;
};

// Loads each field once so that one exchange works with one choice. Without redundancy the host is
// used whatever bHostSrvActive says, and inactive is null. With redundancy and an inactive host
// the two handles swap roles.
Sides pick_sides(const ServerIDInfo* p)
{
    Sides s;
    s.redundant = p->bEnableRy.load();
    bool hostActive = p->bHostSrvActive.load();
    HSERVER host = p->hServer.load();
    HSERVER backup = p->hBackUpServer.load();
    if (s.redundant && !hostActive) {
        s.active = backup;
        s.inactive = host;
    } else {
        s.active = host;
        s.inactive = s.redundant ? backup : nullptr;
    }
    return s;
}

// Sends and receives on the same handle and screens the reply's leading result code. A reply
// shorter than 4 bytes is passed on with result 0, so the callers have to check the length
// themselves. Send and receive each get the full nTimeOut.
int32 send_recv(HSERVER h, const char* pSendBuf, int32 nLen, char** ppRecvBuf, int32* pRecvBytes, int32 nTimeOut)
{
    int32 nRet = netclient_send(h, pSendBuf, nLen, nTimeOut);
    if (nRet != 0)
        return nRet;
    nRet = netclient_recv(h, ppRecvBuf, pRecvBytes, nTimeOut);
    if (nRet != 0 || *pRecvBytes < 4)
        return nRet;
    int32 nCode = 0;
    unpack_value(*ppRecvBuf, &nCode, 4, false);
    // A code that node_result_code leaves unchanged is accepted, and the caller reads it from the
    // reply. One it would change makes the whole reply count as unparsable.
    if (node_result_code(nCode) == nCode)
        return 0;
    // The reply is released here, so the pointer and length are cleared as well; callers free
    // their pointer after an error too and would otherwise free it twice.
    netclient_free(*ppRecvBuf);
    *ppRecvBuf = nullptr;
    *pRecvBytes = 0;
    return PROTO_ERR_PROTO_PARSE;
}

// Takes one two-bit level, 0 to 3, out of the access byte.
int32 level_of(uint8 nAccess, int shift)
{
    return (nAccess >> shift) & 0x3;
}

// The three levels must not fall from the lowest bits upward. 0x24 holds 0, 1, 2 and passes; 0x06
// holds 2, 1, 0 and is refused. The top two bits are not looked at.
bool access_ok(uint8 nAccess)
{
    return level_of(nAccess, 0) <= level_of(nAccess, 2) && level_of(nAccess, 2) <= level_of(nAccess, 4);
}

bool is_leap(int32 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Allows second 0, which verify_record_common refuses for records, and excludes INT32_MAX.
int32 check_record_time(int32 nSec, int32 nMsec)
{
    if (nMsec < 0 || nMsec > 999 || nSec < 0 || nSec == INT32_MAX)
        return kErrBadTime;
    return 0;
}

// The shared part of the snapshot-save, archive and snapshot-query checks.
int32 verify_record_common(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut,
                           bool bCheckTime, uint8& nTagType)
{
    if (hServer == nullptr)
        return kErrNullArg;
    if (nPointID == 0)
        return kErrTagIdZero;
    if (nTimeOut == 0)
        return kErrBadTimeout;
    // Skipped for snapshot queries, whose record needs no valid time yet. Where it applies, second
    // 0 is refused.
    if (bCheckTime && (record.nSec <= 0 || record.nMsec < 0 || record.nMsec > 999))
        return kErrBadTime;
    // Passes the type back so that the callers can check string and blob buffers; a failed lookup
    // becomes the result of the check.
    return get_global_var()->get_tag_type(hServer, nPointID, nTagType, nTimeOut);
}

// Appends a number in wire order and counts it.
template <typename T>
void put(char*& p, int32& nLen, T value)
{
    // The width on the wire is the size of T, so changing the type of a packed field changes the
    // request layout. Pointer and count advance together.
    pack_value(&value, (int32)sizeof(T), p, false);
    p += sizeof(T);
    nLen += (int32)sizeof(T);
}

void put_byte(char*& p, int32& nLen, uint8 value)
{
    *p++ = (char)value;
    ++nLen;
}

// Copies a fixed text field that may lack its NUL.
void copy_field(char* szDest, const char* szSrc, size_t nField)
{
    // Looks for the NUL only inside the field. szDest needs nField + 1 bytes, because a completely
    // filled field is copied whole and its NUL goes behind it.
    size_t n = strnlen(szSrc, nField);
    memcpy(szDest, szSrc, n);
    szDest[n] = '\0';
}

}  // namespace

// ---- request exchange ----------------------------------------------------

int32 ApiRySendRecv(ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf, char** ppRecvBuf,
                    int32* pRecvBytes, int32 nTimeOut)
{
    if (pSrvIDInfo == nullptr)
        return kErrNullArg;
    // Chosen before the send, so the reply is awaited on the connection that carried the request
    // even if the heartbeat switches sides in between.
    Sides s = pick_sides(pSrvIDInfo);
    return send_recv(s.active, pSendBuf, nLenSendBuf, ppRecvBuf, pRecvBytes, nTimeOut);
}

// Sends to the active side without waiting for an answer; the reply arguments are ignored and stay
// unwritten.
int32 ApiRySendNoRecv(ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf, char** /*ppRecvBuf*/,
                      int32* /*pRecvBytes*/, int32 nTimeOut)
{
    if (pSrvIDInfo == nullptr)
        return kErrNullArg;
    Sides s = pick_sides(pSrvIDInfo);
    return netclient_send(s.active, pSendBuf, nLenSendBuf, nTimeOut);
}

int32 ApiRySendRecvHostAndBackup(ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf,
                                 char** ppRecvBuf, int32* pRecvBytes, int32 nTimeOut)
{
    if (pSrvIDInfo == nullptr)
        return kErrNullArg;
    Sides s = pick_sides(pSrvIDInfo);
    if (s.redundant) {
        // The inactive side must hold the registration too, but only the
        // active side's answer counts.
        if (netclient_send(s.inactive, pSendBuf, nLenSendBuf, nTimeOut) == 0) {
            // The inactive side's reply is read and thrown away, so it is not left on that
            // connection for a later receive. A failure on this side does not affect the result.
            char* pDropped = nullptr;
            int32 nDropped = 0;
            if (netclient_recv(s.inactive, &pDropped, &nDropped, nTimeOut) == 0)
                netclient_free(pDropped);
        }
        if (ppRecvBuf != nullptr)
            *ppRecvBuf = nullptr;
    }
    return send_recv(s.active, pSendBuf, nLenSendBuf, ppRecvBuf, pRecvBytes, nTimeOut);
}

int32 ApiSendRecv(ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf, char** ppRecvBuf,
                  int32* pRecvBytes, int32 nTimeOut)
{
    if (pSrvIDInfo == nullptr)
        return kErrNullArg;
    // Goes to the host handle whether or not it is the active side, and does not screen the
    // reply's result code as send_recv does.
    HSERVER host = pSrvIDInfo->hServer.load();
    auto start = std::chrono::steady_clock::now();
    int32 nRet = netclient_send(host, pSendBuf, nLenSendBuf, nTimeOut);
    if (nRet != 0)
        return nRet;
    // Send and receive share one time budget, counted in whole seconds. With nTimeOut 5, a send of
    // 1.9 seconds counts as 1 and leaves 4 for the receive; one of 5 seconds or more leaves
    // nothing and ends the call without receiving.
    int32 nElapsed =
        (int32)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    int32 nLeft = nTimeOut - nElapsed;
    if (nLeft <= 0)
        return kErrNoTimeLeft;
    return netclient_recv(host, ppRecvBuf, pRecvBytes, nLeft);
}

int32 qdapi_receive_4bytes(HSERVER hServer, uint16 nTimeOut)
{
    if (hServer == nullptr)
        return kErrNullArg;
    if (nTimeOut == 0)
        return kErrBadTimeout;
    char* pReply = nullptr;
    int32 nLen = 0;
    int32 nRet = netclient_recv(hServer, &pReply, &nLen, nTimeOut);
    if (nRet != 0) {
        netclient_free(pReply);
        return nRet;
    }
    // The reply must be exactly the code. Longer replies are refused like shorter ones, and the
    // code goes through node_result_code before it is returned.
    if (nLen == 4) {
        unpack_value(pReply, &nRet, 4, false);
        nRet = node_result_code(nRet);
    } else
        nRet = kErrShortReply;
    netclient_free(pReply);
    return nRet;
}

bool VerifyNetError(int32 nRet)
{
    // The ranges are 110330 to 110376 and 1 to 109999, so 0, negative codes and 110329 are not
    // network errors.
    return (nRet > 110329 && nRet < 110377) || (nRet > 0 && nRet <= 109999);
}

// ---- plain checks --------------------------------------------------------

int32 verify_timeout(int32 nTimeOut)
{
    return nTimeOut > 0 ? 0 : kErrBadTimeout;
}

int32 verify_tag_num(int32 nTagNum)
{
    return (nTagNum >= 1 && nTagNum <= 65535) ? 0 : kErrTagNum;
}

int32 verify_tag_name(const char* szTagName)
{
    if (szTagName == nullptr)
        return kErrNullArg;
    // A result of 128 means no NUL was found within the limit, so names have 1 to 127 bytes. A
    // leading space is refused as well.
    size_t n = strnlen(szTagName, 128);
    if (n == 0 || n >= 128 || szTagName[0] == ' ')
        return kErrBadTagName;
    return 0;
}

int32 verify_tag_access(uint8 nTagAccess)
{
    return access_ok(nTagAccess) ? 0 : kErrTagAccess;
}

int32 verify_rec_access(uint8 nRecAccess)
{
    return access_ok(nRecAccess) ? 0 : kErrRecAccess;
}

// Adding a tag needs both its name and its type; verify_modify_prop_mask refuses the same two
// bits, so neither can be part of a modification.
int32 verify_add_prop_mask(int64 nPropMask)
{
    if ((nPropMask & kMaskName) == 0)
        return kErrAddMaskName;
    if ((nPropMask & kMaskType) == 0)
        return kErrMaskType;
    return 0;
}

int32 verify_modify_prop_mask(int64 nPropMask)
{
    if ((nPropMask & kMaskName) != 0)
        return kErrModifyMaskName;
    if ((nPropMask & kMaskType) != 0)
        return kErrMaskType;
    return 0;
}

// A null pointer counts as a bad time and is not logged, since the log line reads the fields.
int32 verify_time(const QDTime* pTime)
{
    if (pTime == nullptr)
        return kErrBadTime;
    int32 nRet = check_record_time(pTime->nSec, pTime->nMsec);
    if (nRet != 0)
        log3_write_msg(get_global_var()->m_logfilehandle, API_LL_ERROR, "verify_time sec %d ms %d", pTime->nSec,
                       (int)pTime->nMsec);
    return nRet;
}

int32 verify_qdrecord_time(const QDRecord* pRecord)
{
    // The condition covers both tests before the choice is made, so a null record gives
    // kErrBadTime without being dereferenced.
    return pRecord != nullptr && qdrecord_time_ok(*pRecord) ? 0 : kErrBadTime;
}

int32 verify_timestamp(const _QDTimeStamp* pTime)
{
    if (pTime == nullptr)
        return kErrBadTime;
    const _QDTimeStamp& t = *pTime;
    if (t.year < 1970 || t.year > 2038 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
        t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 || t.mSecond < 0 ||
        t.mSecond > 999)
        return kErrBadTime;
    // The range test above lets day 31 through for every month, so the months of 30 days and
    // February are sorted out here and below.
    if (t.day == 31 && (t.month == 4 || t.month == 6 || t.month == 9 || t.month == 11))
        return kErrBadTime;
    if (t.month == 2 && (t.day > 29 || (t.day == 29 && !is_leap(t.year))))
        return kErrBadTime;
    // The first second of 1970 is refused whatever its milliseconds are, since only the fields
    // down to the second are compared.
    if (t.year == 1970 && t.month == 1 && t.day == 1 && t.hour == 0 && t.minute == 0 && t.second == 0)
        return kErrBadTime;
    // 2038 is the one accepted year in which int32 seconds run out. 2038-01-19 03:14:07 is
    // INT32_MAX and refused, so 03:14:06 is the last time that passes.
    if (t.year == 2038) {
        int32 nSec = 0;
        if (convert_absolute_time(pTime, nSec) != 0 || nSec == INT32_MAX)
            return kErrBadTime;
    }
    return 0;
}

// ---- checks with a type lookup -------------------------------------------

int32 verify_save_snapshot_record(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut)
{
    uint8 nTagType = 0;
    int32 nRet = verify_record_common(hServer, nPointID, record, nTimeOut, true, nTagType);
    if (nRet != 0)
        return nRet;
    // When saving, nLenBuf is the length of the value itself, so anything from 1 up to the maximum
    // is fine.
    if (nTagType == QD_TAG_TYPE_STRING || nTagType == QD_TAG_TYPE_BLOB) {
        uint16 nLen = record.value.strBlob.nLenBuf;
        if (nLen < 1 || nLen > QD_MAX_STR_BLOB_LEN)
            return kErrValueLen;
        if (record.value.strBlob.pBuf == nullptr)
            return kErrNullArg;
    }
    return 0;
}

int32 verify_query_archive_record(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut)
{
    uint8 nTagType = 0;
    int32 nRet = verify_record_common(hServer, nPointID, record, nTimeOut, true, nTagType);
    if (nRet != 0)
        return nRet;
    // When querying, nLenBuf is the room for the answer, whose length is not known yet, so the
    // buffer must hold the longest value possible.
    if (nTagType == QD_TAG_TYPE_STRING || nTagType == QD_TAG_TYPE_BLOB) {
        if (record.value.strBlob.nLenBuf < QD_MAX_STR_BLOB_LEN)
            return kErrValueLen;
        if (record.value.strBlob.pBuf == nullptr)
            return kErrNullArg;
    }
    return 0;
}

int32 verify_query_snapshot_record(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut)
{
    uint8 nTagType = 0;
    // The type is not used, but the lookup still counts: if it fails for the tag, the check fails.
    return verify_record_common(hServer, nPointID, record, nTimeOut, false, nTagType);
}

// ---- query conditions ----------------------------------------------------

int32 VerifyQueryItems(QueryTagPropItem* pQueryItems, int32 nQueryItemCount, uint8 nPropItemMaxID)
{
    if (pQueryItems == nullptr)
        return kErrNullArg;
    if (nQueryItemCount < 1 || nQueryItemCount > kMaxQueryItems)
        return kErrItemCount;
    for (int32 i = 0; i < nQueryItemCount; ++i) {
        QueryTagPropItem& item = pQueryItems[i];
        // Ends the text in the caller's own item, so a completely filled field loses its last
        // character. verify_param_query_tag_num leaves the items unchanged and refuses such a
        // field instead.
        item.szValue[sizeof(item.szValue) - 1] = '\0';
        if (item.nPropItemID > nPropItemMaxID)
            return kErrPropItemId;
        if (item.nRelation > kMaxRelation)
            return kErrRelation;
    }
    return 0;
}

int32 VerifyTagCondQueryParam(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemCount,
                              QDHANDLE* pHIter, uint8 nPropItemMaxID)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = VerifyQueryItems(pQueryItems, nQueryItemCount, nPropItemMaxID)) != 0)
        return nRet;
    return pHIter == nullptr ? kErrNullArg : 0;
}

int32 verify_param_query_tag_num(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                 int32 nTagColMax, int32* pTagNum)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pQueryItems == nullptr)
        return kErrNullArg;
    // Zero conditions are allowed here, unlike in VerifyQueryItems, but the pointer must still not
    // be null.
    if (nQueryItemNum < 0 || nQueryItemNum > kMaxQueryItems)
        return kErrItemCount;
    if (pTagNum == nullptr)
        return kErrNullArg;
    for (int32 i = 0; i < nQueryItemNum; ++i) {
        const QueryTagPropItem& item = pQueryItems[i];
        if ((int32)item.nPropItemID > nTagColMax)
            return kErrPropItemId;
        if (item.nRelation > kMaxRelation)
            return kErrRelation;
        if (strnlen(item.szValue, sizeof(item.szValue)) >= sizeof(item.szValue))
            return kErrCondValue;
    }
    return 0;
}

int32 convert_query_cond(char* szDest, const char* szSrc)
{
    if (szDest == nullptr || szSrc == nullptr)
        return kErrNullArg;
    // At most 31 characters are accepted. Each can grow to two, so szDest needs 31 * 2 + 1 = 63
    // bytes.
    if (strnlen(szSrc, 32) > 31)
        return kErrCondValue;
    char* out = szDest;
    for (const char* p = szSrc;; ++p) {
        // Turns the user's wildcards into those of a LIKE pattern and escapes characters that
        // would act as one: a*b_1 becomes a%b\_1.
        switch (*p) {
        case '*': *out++ = '%'; break;
        case '?': *out++ = '_'; break;
        case '%':
        case '_':
        case '\\':
            *out++ = '\\';
            *out++ = *p;
            break;
        default: *out++ = *p; break;
        }
        // Tested after the copy, so the closing NUL is already in szDest when the loop ends.
        if (*p == '\0')
            break;
    }
    return 0;
}

int32 qd_api_comm::c_query_tag_prop_item_2_utf8(const QueryTagPropItem* pSYSArray, QueryTagPropItemUTF8* pUTF8Array,
                                                uint16 nNum)
{
    if (pSYSArray == nullptr || pUTF8Array == nullptr || nNum == 0)
        return 110003;
    memset(pUTF8Array, 0, sizeof(QueryTagPropItemUTF8) * nNum);
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    for (uint16 i = 0; i < nNum; ++i) {
        const QueryTagPropItem& in = pSYSArray[i];
        QueryTagPropItemUTF8& out = pUTF8Array[i];
        out.nPropItemID = in.nPropItemID;
        out.nRelation = in.nRelation;
        // Works on a terminated copy because the field may be filled to its last byte, and the
        // input array is const.
        char szValue[sizeof(in.szValue) + 1];
        copy_field(szValue, in.szValue, sizeof(in.szValue));
        char szScratch[64];
        const char* src = szValue;
        // For the other relations * and ? are ordinary characters and go through unchanged.
        if (in.nRelation == kRelationLike) {
            int32 nRet = convert_query_cond(szScratch, szValue);
            if (nRet != 0)
                return nRet;
            src = szScratch;
        }
        // A failure stops at this item; the ones before it are already converted and the ones
        // after it are still zero.
        int32 nRet = os_lang_conv_given_to_unicode(charset, src, out.szValue, (int)sizeof(out.szValue));
        if (nRet != 0)
            return nRet;
    }
    return 0;
}

// ---- tag property block --------------------------------------------------

int32 verify_tag_prop(TagProp* pTagProp, int64 nPropMask)
{
    if (pTagProp == nullptr)
        return kErrNullArg;
    int32 nRet = 0;
    if (nPropMask & kMaskName) {
        // The name is terminated in the caller's structure before it is measured.
        pTagProp->szTagName[sizeof(pTagProp->szTagName) - 1] = '\0';
        if ((nRet = verify_tag_name(pTagProp->szTagName)) != 0)
            return nRet;
    }
    if ((nPropMask & kMaskCompDev) && pTagProp->fCompDev < 0)
        return kErrCompDev;
    if ((nPropMask & kMaskCompMaxTime) && pTagProp->nCompMaxTime < 0)
        return kErrCompMaxTime;
    if (nPropMask & kMaskCompType) {
        if (pTagProp->nCompType > 1)
            return kErrBadCompType;
        // Strings and blobs allow no compression type other than 0. This can be tested only if the
        // type bit is set too, since nTagType is otherwise not part of the request.
        if (pTagProp->nCompType != 0 && (nPropMask & kMaskType) &&
            (pTagProp->nTagType == QD_TAG_TYPE_STRING || pTagProp->nTagType == QD_TAG_TYPE_BLOB))
            return kErrBadCompType;
    }
    if ((nPropMask & kMaskRecAccess) && !access_ok(pTagProp->nRecAccess))
        return kErrRecAccess;
    if ((nPropMask & kMaskSpan) && pTagProp->fSpan < 0)
        return kErrSpan;
    if ((nPropMask & kMaskType) && pTagProp->nTagType > QD_TAG_TYPE_BLOB)
        return kErrBadTagType;
    return 0;
}

// Writes the selected fields one after another without any marker between them. The order of the
// statements is therefore the layout, and it differs from the order of the mask bits. pBuf must
// have room for the selected fields; *pLenBuf is output only.
int32 package_tag_prop(char* pBuf, int32* pLenBuf, const TagProp* pTagProp, int64 nPropMask)
{
    if (pBuf == nullptr || pLenBuf == nullptr || pTagProp == nullptr)
        return kErrNullArg;
    *pLenBuf = 0;
    const int32 kScratch = 2048;
    char* szUTF = new (std::nothrow) char[kScratch];
    if (szUTF == nullptr)
        return 110241;
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);

    const TagProp& t = *pTagProp;
    char* p = pBuf;
    // An alias of the caller's length, so the count grows with each field and is complete at the
    // return.
    int32& n = *pLenBuf;
    if (nPropMask & kMaskName) {
        char szName[sizeof(t.szTagName) + 1];
        copy_field(szName, t.szTagName, sizeof(t.szTagName));
        int32 nRet = os_lang_conv_given_to_unicode(charset, szName, szUTF, kScratch);
        if (nRet != 0) {
            delete[] szUTF;
            return nRet;
        }
        // The length includes the NUL: the name abc is written as the length 4 followed by 4
        // bytes, 6 in all.
        uint16 nLen = (uint16)(strlen(szUTF) + 1);
        put(p, n, nLen);
        memcpy(p, szUTF, nLen);
        p += nLen;
        n += nLen;
    }
    if (nPropMask & kMaskArchiving)
        put_byte(p, n, t.bArchiving ? 1 : 0);
    if (nPropMask & kMaskCompDev)
        put(p, n, t.fCompDev);
    if (nPropMask & kMaskCompMaxTime)
        put(p, n, t.nCompMaxTime);
    if (nPropMask & kMaskCompType)
        put_byte(p, n, t.nCompType);
    if (nPropMask & kMaskMinValue)
        put(p, n, t.fMinValue);
    if (nPropMask & kMaskRecAccess)
        put_byte(p, n, t.nRecAccess);
    if (nPropMask & kMaskNormalGroup)
        put(p, n, t.nRecNormalGroupID);
    if (nPropMask & kMaskOwnerGroup)
        put(p, n, t.nRecOwnerGroupID);
    if (nPropMask & kMaskScan)
        put_byte(p, n, t.bScan ? 1 : 0);
    if (nPropMask & kMaskSpan)
        put(p, n, t.fSpan);
    // The tag id has no mask bit of its own; it goes with the name but stands here in the layout,
    // behind the span.
    if (nPropMask & kMaskName)
        put(p, n, t.nTagID);
    if (nPropMask & kMaskType)
        put_byte(p, n, t.nTagType);
    if (nPropMask & kMaskClass)
        put_byte(p, n, t.nTagClass);
    if (nPropMask & kMaskDelete)
        put_byte(p, n, t.bDelete ? 1 : 0);
    delete[] szUTF;
    return 0;
}

// ---- values and times ----------------------------------------------------

int32 get_length_by_type(uint8 nTagType, uint16& nValueLen)
{
    switch (nTagType) {
    case QD_TAG_TYPE_INT8:
    case QD_TAG_TYPE_DIGITAL: nValueLen = 1; break;
    case QD_TAG_TYPE_INT16: nValueLen = 2; break;
    case QD_TAG_TYPE_INT32:
    case QD_TAG_TYPE_FLOAT32: nValueLen = 4; break;
    case QD_TAG_TYPE_FLOAT64: nValueLen = 8; break;
    case QD_TAG_TYPE_STRING:
    case QD_TAG_TYPE_BLOB: nValueLen = QD_MAX_STR_BLOB_LEN; break;
    // An unknown type gives length 0 while the function still returns 0, so callers have to look
    // at nValueLen.
    default: nValueLen = 0; break;
    }
    return 0;
}

int32 GetRecLen(const QDRecord* pRec)
{
    if (pRec == nullptr)
        return 0;
    // A fixed-size record is 8 bytes plus its value; a string or blob adds a 2-byte length, so a
    // value of 4 bytes gives 14. Null records and unknown types give 0.
    switch (pRec->nTagType) {
    case QD_TAG_TYPE_INT8:
    case QD_TAG_TYPE_DIGITAL: return 9;
    case QD_TAG_TYPE_INT16: return 10;
    case QD_TAG_TYPE_INT32:
    case QD_TAG_TYPE_FLOAT32: return 12;
    case QD_TAG_TYPE_FLOAT64: return 16;
    case QD_TAG_TYPE_STRING:
    case QD_TAG_TYPE_BLOB: return pRec->value.strBlob.nLenBuf + 10;
    default: return 0;
    }
}

int32 GetLocalTimeZone()
{
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = 70;
    t.tm_mon = 0;
    // Starts from the second day so that zones east of Greenwich still give a positive time. At
    // UTC+8, midnight of January 2 is second 57600, and (86400 - 57600) / 3600 = 8.
    t.tm_mday = 2;
    t.tm_isdst = 0;
    time_t secs = mktime(&t);
    return (int32)((86400 - (int64)secs) / 3600);
}

int32 convert_absolute_time(const _QDTimeStamp* pTime, int32& nSec)
{
    if (pTime == nullptr)
        return kErrNullArg;
    int32 z = GetLocalTimeZone();
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = pTime->year - 1900;
    t.tm_mon = pTime->month - 1;
    t.tm_mday = pTime->day;
    t.tm_hour = pTime->hour;
    t.tm_min = pTime->minute;
    t.tm_sec = pTime->second;
    t.tm_isdst = 0;
    // Early on the first day the local reading would lie before 1970: move
    // the fields forward by the offset instead of shifting the result.
    bool bFirstHours = pTime->year == 1970 && pTime->month == 1 && pTime->day == 1 && pTime->hour < z;
    if (bFirstHours) {
        t.tm_hour += z;
        // With offset 13, hour 12 becomes 25 and is carried to 01:00 on January 2; mktime then
        // gives 43200, which is 12 hours.
        if (t.tm_hour > 23) {
            t.tm_hour -= 24;
            t.tm_mday = 2;
        }
    }
    time_t secs = mktime(&t);
    if (secs == (time_t)-1)
        return kErrTimeConvert;
    // Adding the offset cancels the zone that mktime applied, so the fields count as zone-free:
    // January 2, 1970, 00:00 at UTC+8 gives 57600 + 28800 = 86400.
    int64 result = (int64)secs + (bFirstHours ? 0 : (int64)z * 3600);
    // The sum is kept in 64 bits so that the range can be tested before the cast; nSec is written
    // only if it fits.
    if (result < INT32_MIN || result > INT32_MAX)
        return kErrTimeConvert;
    nSec = (int32)result;
    return 0;
}

int32 convert_time_to_RDTime(int32 nTime, _QDTimeStamp* pRDTime)
{
    if (pRDTime == nullptr)
        return kErrNullArg;
    int32 z = GetLocalTimeZone();
    struct tm t;
    // Taking the offset off first lets localtime_r put it back. On the first day east of Greenwich
    // that could give a negative time, so the other branch corrects the fields instead.
    if (nTime > 86399 || z <= 0) {
        time_t secs = (time_t)nTime - (time_t)z * 3600;
        if (localtime_r(&secs, &t) == nullptr)
            return kErrTimeBreakdown;
    } else {
        time_t secs = nTime;
        if (localtime_r(&secs, &t) == nullptr)
            return kErrTimeBreakdown;
        // At UTC+8, 72000 reads as 04:00 on January 2, and 4 - 8 + 24 = 20 is the hour wanted.
        // 10800 reads as 11:00 on January 1 and gives 3.
        t.tm_hour = t.tm_hour - z + (t.tm_mday != 1 ? 24 : 0);
        t.tm_mday = 1;
    }
    // Fills the fields down to the second; mSecond is left as the caller had it.
    pRDTime->year = t.tm_year + 1900;
    pRDTime->month = t.tm_mon + 1;
    pRDTime->day = t.tm_mday;
    pRDTime->hour = t.tm_hour;
    pRDTime->minute = t.tm_min;
    pRDTime->second = t.tm_sec;
    return 0;
}

int32 convert_timezone(const QDTime* pTime, QDTime* pTimeGTM)
{
    if (pTime == nullptr || pTimeGTM == nullptr)
        return kErrNullArg;
    // Uses the offset stored in the shared m_nTimeZone, not a newly computed one.
    pTimeGTM->nSec = pTime->nSec + QDAPICommon::m_nTimeZone.load() * 3600;
    pTimeGTM->nMsec = pTime->nMsec;
    return 0;
}

// ---- reply strings -------------------------------------------------------

int32 decode_tag_prop_item_string(char* pString, int32 nLenString, const char*& pRecvBuf, int32& nRecvBytes,
                                  char* szUTF)
{
    if (pString == nullptr || szUTF == nullptr || pRecvBuf == nullptr)
        return kErrNullArg;
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    if (nRecvBytes < 2)
        return kErrShortReply;
    uint16 nLen = 0;
    unpack_value(pRecvBuf, &nLen, 2, false);
    pRecvBuf += 2;
    nRecvBytes -= 2;
    // Length 0 is refused because the NUL is written at nLen - 1. szUTF must hold 2 * nLenString
    // bytes, the longest text let through here. On this error the cursor has already moved past
    // the length field.
    if (nLen == 0 || (int32)nLen > 2 * nLenString || (int32)nLen > nRecvBytes)
        return kErrShortReply;
    memcpy(szUTF, pRecvBuf, nLen);
    szUTF[nLen - 1] = '\0';  // the length counts the NUL; never read past it
    pRecvBuf += nLen;
    nRecvBytes -= nLen;
    return os_lang_conv_unicode_to_given(charset, szUTF, pString, nLenString);
}

int32 decode_string_item_string(char* pBuf, int32 nLenBuf, const char*& pRecvBuf, int32& nRecvBytes)
{
    if (pBuf == nullptr || pRecvBuf == nullptr)
        return kErrNullArg;
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    if (nRecvBytes < 2)
        return kErrShortReply;
    int16 nLen = 0;
    unpack_value(pRecvBuf, &nLen, 2, false);
    pRecvBuf += 2;
    nRecvBytes -= 2;
    // The length is signed in this form, so negative values are refused along with 0 before it is
    // used as an allocation size.
    if (nLen <= 0 || (int32)nLen > 2 * nLenBuf || (int32)nLen > nRecvBytes)
        return kErrShortReply;
    char* szUTF = new (std::nothrow) char[nLen];
    if (szUTF == nullptr)
        return 110241;
    memcpy(szUTF, pRecvBuf, nLen);
    szUTF[nLen - 1] = '\0';
    // The cursor moves past the text before the conversion, so it points to the next item even if
    // the conversion fails.
    pRecvBuf += nLen;
    nRecvBytes -= nLen;
    int32 nRet = os_lang_conv_unicode_to_given(charset, szUTF, pBuf, nLenBuf);
    delete[] szUTF;
    return nRet;
}

int32 ParseStringStep(char** ppBuf, int32* pLenBuf, char* pDest, int32 nLenDest)
{
    if (ppBuf == nullptr || *ppBuf == nullptr || pLenBuf == nullptr || pDest == nullptr)
        return kErrNullArg;
    if (*pLenBuf < 2)
        return 116201;
    uint16 nLen = 0;
    unpack_value(*ppBuf, &nLen, 2, false);
    // Checks both the bytes left behind the length field and the room in pDest. On failure neither
    // the pointer nor the count has moved.
    if ((int32)nLen > *pLenBuf - 2 || (int32)nLen > nLenDest)
        return 116201;
    // Copies the bytes as they are, without conversion or an added NUL. With 10 bytes left and
    // nLen 6, the cursor advances by 8 and 2 bytes remain.
    memcpy(pDest, *ppBuf + 2, nLen);
    *ppBuf += 2 + nLen;
    *pLenBuf -= 2 + nLen;
    return 0;
}

// ---- per-item codes ------------------------------------------------------

int32 GetRetCode(int32 nErrNum, int32* nErrCodes, int32 nDefRetCode)
{
    if (nErrNum <= 0 || nErrCodes == nullptr)
        return nDefRetCode;
    // Comparing with the first code is enough to see whether all agree: 0, 0, 0 gives 0, and 5, 5
    // gives 5, but 0, 5 gives nDefRetCode.
    for (int32 i = 1; i < nErrNum; ++i)
        if (nErrCodes[i] != nErrCodes[0])
            return nDefRetCode;
    return nErrCodes[0];
}

// Fills in only the codes that are still 0, so a more exact reason recorded earlier for an item is
// kept.
void SetRetCode(int32 nErrNum, int32* nErrCodes, int32 nRetCode)
{
    if (nErrCodes == nullptr)
        return;
    for (int32 i = 0; i < nErrNum; ++i)
        if (nErrCodes[i] == 0)
            nErrCodes[i] = nRetCode;
}

// ---- scoped lock ---------------------------------------------------------

qd_api_comm::QDCriticalSectionScope::QDCriticalSectionScope(MutexHandle* pQDMutex) : m_pQDMutex(pQDMutex)
{
    // Without a mutex the scope does nothing; the constructor does not report this.
    if (m_pQDMutex != nullptr && *m_pQDMutex != nullptr)
        pthread_mutex_lock(*m_pQDMutex);
}

// Reads the handle again through the stored pointer, so it must stay unchanged and alive for the
// whole scope, or the unlock would not match the lock.
qd_api_comm::QDCriticalSectionScope::~QDCriticalSectionScope()
{
    if (m_pQDMutex != nullptr && *m_pQDMutex != nullptr)
        pthread_mutex_unlock(*m_pQDMutex);
}
