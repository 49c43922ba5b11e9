// Shared helpers of the data-node client operations.
// Each family keeps its declarations inside its own section below.
#ifndef QD_QDAPICOMMON_H
#define QD_QDAPICOMMON_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "data_types.h"
#include "proto_base.h"

#include <pthread.h>

#include "os/os_language.h"
#include "os/os_lock.h"
#include "qdNetClient.h"

// Code of a reply shorter than its layout needs.
#define QD_API_ERR_SHORT_REPLY 119613

// ---- reply readers -------------------------------------------------------
// Each reads one fixed-size value at the reply cursor. With fewer bytes left
// than the value needs it returns 119613 and changes nothing; otherwise it
// stores the value, advances the cursor, reduces the bytes left and returns 0.

// Reads a little-endian number (4-byte integers, 1-byte unsigned).
template <typename T>
int32 decode_fix_item(T& value, char*& pRecvBuf, int32& nRecvBytes)
{
    static_assert(std::is_integral<T>::value && (sizeof(T) == 4 || sizeof(T) == 1),
                  "decode_fix_item reads 4-byte integers and single bytes");
    if (nRecvBytes < (int32)sizeof(T))
        return QD_API_ERR_SHORT_REPLY;
    unpack_value(pRecvBuf, &value, (int32)sizeof(T), false);
    pRecvBuf += sizeof(T);
    nRecvBytes -= (int32)sizeof(T);
    return 0;
}

// Copies a fixed-size property value as it lies in the reply.
template <typename T>
int32 decode_tag_prop_item_fix(T& value, char*& pRecvBuf, int32& nRecvBytes)
{
    static_assert(std::is_arithmetic<T>::value, "decode_tag_prop_item_fix reads numbers and flags");
    if (nRecvBytes < (int32)sizeof(T))
        return QD_API_ERR_SHORT_REPLY;
    memcpy(&value, pRecvBuf, sizeof(T));
    pRecvBuf += sizeof(T);
    nRecvBytes -= (int32)sizeof(T);
    return 0;
}

// A flag byte other than 0 or 1 must not be copied into a bool as it lies.
template <>
inline int32 decode_tag_prop_item_fix<bool>(bool& value, char*& pRecvBuf, int32& nRecvBytes)
{
    if (nRecvBytes < 1)
        return QD_API_ERR_SHORT_REPLY;
    value = pRecvBuf[0] != 0;
    pRecvBuf += 1;
    nRecvBytes -= 1;
    return 0;
}

// Reads a 4-byte little-endian number (int, unsigned int).
template <typename T>
int32 decode_tag_prop_item_fix_int(T& value, char*& pRecvBuf, int32& nRecvBytes)
{
    static_assert(std::is_integral<T>::value && sizeof(T) == 4, "decode_tag_prop_item_fix_int reads 4-byte integers");
    return decode_fix_item(value, pRecvBuf, nRecvBytes);
}

// Reads a 4-byte little-endian IEEE-754 float.
template <typename T>
int32 decode_tag_prop_item_fix_float(T& value, char*& pRecvBuf, int32& nRecvBytes)
{
    static_assert(std::is_same<T, float>::value, "decode_tag_prop_item_fix_float reads floats");
    uint32 nBits = 0;
    int32 nRet = decode_fix_item(nBits, pRecvBuf, nRecvBytes);
    if (nRet == 0)
        memcpy(&value, &nBits, sizeof(value));
    return nRet;
}

// Reads a 4-byte little-endian integer for the readers whose short-reply
// code is 116201. The length is reduced first and stays reduced when the
// value is missing, so a sequence of steps can be checked once at its end.
template <typename T>
int32 ParseFixStep(char*& pRecvBuf, int32& nRecvBytes, T& value)
{
    static_assert(std::is_integral<T>::value && sizeof(T) == 4, "ParseFixStep reads 4-byte integers");
    nRecvBytes -= 4;
    if (nRecvBytes < 0)
        return 116201;
    unpack_value(pRecvBuf, &value, 4, false);
    pRecvBuf += 4;
    return 0;
}

// ---- request exchange ------------------------------------------------------
// The four ways a request reaches a server record (see GlobalManager.h). All
// return 0, the transport's code or a code of their own; a reply received on
// 0 is the caller's to release with netclient_free.

// A data node answers 0 or a six-digit code. Anything else where the code
// belongs means the peer is not a data node (a config centre's frame, a web
// server's text): the malformed-reply code instead.
inline int32 node_result_code(int32 nCode)
{
    return nCode == 0 || (nCode >= 100000 && nCode <= 999999) ? nCode : PROTO_ERR_PROTO_PARSE;
}

struct _ServerIDInfo;

// One request and its reply on the active side. This and the host-and-backup
// exchange refuse a reply whose first four bytes are not a code a data node
// gives (node_result_code): it is released and 116204 returned.
int32 ApiRySendRecv(_ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf, char** ppRecvBuf,
                    int32* pRecvBytes, int32 nTimeOut);
// One request on the active side, no reply.
int32 ApiRySendNoRecv(_ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf, char** ppRecvBuf,
                      int32* pRecvBytes, int32 nTimeOut);
// The request on both sides, inactive side first; only the active side's
// reply or failure reaches the caller.
int32 ApiRySendRecvHostAndBackup(_ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf,
                                 char** ppRecvBuf, int32* pRecvBytes, int32 nTimeOut);
// One request on the host only; the receive gets what the send left of the
// time (119618 when nothing is left).
int32 ApiSendRecv(_ServerIDInfo* pSrvIDInfo, const char* pSendBuf, int32 nLenSendBuf, char** ppRecvBuf,
                  int32* pRecvBytes, int32 nTimeOut);
// Receives a reply that is exactly a 4-byte result code and returns the code
// (116204 for one that is not a data node's).
int32 qdapi_receive_4bytes(HSERVER hServer, uint16 nTimeOut);
// True for the codes of network failures.
bool VerifyNetError(int32 nRet);

// ---- argument checks and shared request functions ---------------------------

int32 verify_timeout(int32 nTimeOut);
int32 verify_tag_num(int32 nTagNum);
int32 verify_tag_name(const char* szTagName);
int32 verify_tag_access(uint8 nTagAccess);
int32 verify_rec_access(uint8 nRecAccess);
int32 verify_add_prop_mask(int64 nPropMask);
int32 verify_modify_prop_mask(int64 nPropMask);
int32 verify_time(const QDTime* pTime);
int32 verify_qdrecord_time(const QDRecord* pRecord);
// verify_qdrecord_time of a record known to be there, inline for the loops
// over a batch's records.
inline bool qdrecord_time_ok(const QDRecord& r)
{
    return !(r.nSec == 0 && r.nMsec == 0) && r.nMsec >= 0 && r.nMsec <= 999 && r.nSec >= 0 && r.nSec != INT32_MAX;
}
int32 verify_timestamp(const _QDTimeStamp* pTime);

int32 verify_save_snapshot_record(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut);
int32 verify_query_archive_record(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut);
int32 verify_query_snapshot_record(QDHANDLE hServer, uint32 nPointID, const QDRecord& record, uint16& nTimeOut);

// Checks the items and forces a NUL into the last byte of each value.
int32 VerifyQueryItems(QueryTagPropItem* pQueryItems, int32 nQueryItemCount, uint8 nPropItemMaxID);
int32 VerifyTagCondQueryParam(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemCount,
                              QDHANDLE* pHIter, uint8 nPropItemMaxID);
int32 verify_param_query_tag_num(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                 int32 nTagColMax, int32* pTagNum);
// Rewrites a '*'/'?' pattern into the server's syntax; szDest holds twice
// the source length plus one.
int32 convert_query_cond(char* szDest, const char* szSrc);

int32 verify_tag_prop(TagProp* pTagProp, int64 nPropMask);
// Writes the masked tag property block of the add and modify requests; the
// buffer holds QD_TAG_PROP_BLOCK_MAX bytes.
int32 package_tag_prop(char* pBuf, int32* pLenBuf, const TagProp* pTagProp, int64 nPropMask);
#define QD_TAG_PROP_BLOCK_MAX (2 + 2048 + 35)

int32 get_length_by_type(uint8 nTagType, uint16& nValueLen);
int32 GetRecLen(const QDRecord* pRec);
int32 convert_absolute_time(const _QDTimeStamp* pTime, int32& nSec);
int32 convert_time_to_RDTime(int32 nTime, _QDTimeStamp* pRDTime);
int32 convert_timezone(const QDTime* pTime, QDTime* pTimeGTM);
int32 GetLocalTimeZone();

int32 decode_tag_prop_item_string(char* pString, int32 nLenString, const char*& pRecvBuf, int32& nRecvBytes,
                                  char* szUTF);
int32 decode_string_item_string(char* pBuf, int32 nLenBuf, const char*& pRecvBuf, int32& nRecvBytes);
int32 ParseStringStep(char** ppBuf, int32* pLenBuf, char* pDest, int32 nLenDest);

// The common code of all items, or nDefRetCode when they differ.
int32 GetRetCode(int32 nErrNum, int32* nErrCodes, int32 nDefRetCode);
// Every code still 0 becomes nRetCode.
void SetRetCode(int32 nErrNum, int32* nErrCodes, int32 nRetCode);

namespace qd_api_comm {

int32 c_query_tag_prop_item_2_utf8(const QueryTagPropItem* pSYSArray, QueryTagPropItemUTF8* pUTF8Array,
                                   uint16 nNum);

// Holds a lock of the OS layer for its lifetime.
class QDCriticalSectionScope {
public:
    explicit QDCriticalSectionScope(MutexHandle* pQDMutex);
    virtual ~QDCriticalSectionScope();
    QDCriticalSectionScope(const QDCriticalSectionScope&) = delete;
    QDCriticalSectionScope& operator=(const QDCriticalSectionScope&) = delete;

private:
    MutexHandle* m_pQDMutex;
};

}  // namespace qd_api_comm

#endif
