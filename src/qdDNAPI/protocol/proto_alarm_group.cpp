// Alarm-group messages of the data-node protocol.
#include "proto_alarm_group.h"

#include "alarm_wire.h"

using qd_alarm_wire::Reader;
using qd_alarm_wire::Writer;

extern "C" {

// Packs the bodies of the alarm-group requests and reads one page of a children reply. Each packer
// tests its pointers, then the full body length against the space in *pnBufLen, and stores the
// written length only at the end, so a refused call leaves *pnBufLen as it was. Paging ties the
// query to its reply: the start id read from one reply goes into the next request.
int32 proto_pack_am_group_prop_add(const AlarmGroupUTF8* pProp, char* pBuf, int32* pnBufLen)
{
    if (pProp == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(8))
        return PROTO_ERR_PROTO_SHORT;
    w.put<uint32>(pProp->nID);
    w.put<uint32>(pProp->nParentID);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_delete_group_c2s(uint32 nID, char* pBuf, int32* pnBufLen)
{
    if (pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(4))
        return PROTO_ERR_NULL_ARG;
    w.put<uint32>(nID);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_modify_group_c2s(EnumAmGroupItem item, AlarmGroupUTF8* pGroup, char* pBuf, int32* pnBufLen)
{
    if (pGroup == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    const bool bParent = item == AM_GROUP_PARENT_ID;
    Writer w(pBuf, *pnBufLen);
    // With a parent id the body takes 4 + 1 + 4 = 9 bytes; for another item it ends after the item
    // byte, at 5.
    if (!w.fits(bParent ? 9 : 5))
        return PROTO_ERR_NULL_ARG;
    w.put<uint32>(pGroup->nID);
    w.put<uint8>((uint8)item);
    if (bParent)
        w.put<uint32>(pGroup->nParentID);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_query_group_children_c2s(const AmQueryChildrenC2S* pTuple, char* pBuf, int32* pnBufLen)
{
    if (pTuple == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(10))
        return PROTO_ERR_NULL_ARG;
    w.put<uint32>(pTuple->nID);
    w.put<uint16>(pTuple->nNum);
    w.put<uint32>(pTuple->nStartID);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_unpack_am_query_group_children_s2c(const char* pBuf, int32 nBufLen, AmQueryChildrenS2C* pTuple)
{
    if (pBuf == nullptr || pTuple == nullptr)
        return PROTO_ERR_NULL_ARG;
    Reader r(pBuf, nBufLen);
    if (!r.has(4))
        return PROTO_ERR_PROTO_SHORT;
    pTuple->nRetCode = r.get<int32>();
    if (!r.has(2))
        return PROTO_ERR_PROTO_SHORT;
    const int32 nCount = r.get<uint16>();
    // nNum still holds the capacity of pIDs here, so this test has to come before the count
    // overwrites it.
    if (nCount > pTuple->nNum)
        return PROTO_ERR_PROTO_RANGE;
    // The capacity is gone from here on, even if a later check fails; set nNum again before using
    // the tuple for another page.
    pTuple->nNum = nCount;
    if (nCount == 0)
        return 0;
    if (pTuple->pIDs == nullptr)
        return PROTO_ERR_NULL_ARG;
    // Covers the ids and the trailing start id in one test, so the loop needs none: 3 ids need 16
    // bytes.
    if (!r.has(4 * (int64)nCount + 4))
        return PROTO_ERR_PROTO_SHORT;
    for (int32 i = 0; i < nCount; ++i)
        pTuple->pIDs[i] = r.get<uint32>();
    pTuple->nStartID = r.get<uint32>();
    return 0;
}

}  // extern "C"
