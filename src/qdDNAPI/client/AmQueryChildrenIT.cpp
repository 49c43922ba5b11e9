// Pages of the ids under an alarm group, and the listings that create them.
#include "AmQueryChildrenIT.h"

#include <new>

#include "GlobalManager.h"
#include "qdAPI.h"

// Fetches one page of child ids and creates the iterators that do so. A listing call checks the
// server handle and the output pointer, then hands out an iterator that holds the server, the
// group and the kind of child. Each page request starts at m_nStartID, which the previous reply
// moved forward.
int32 AmQueryChildrenIT::GetItemsFromSrv(int32* pCount)
{
    AmQueryChildrenC2S cond;
    cond.nID = m_nGroupID;
    cond.nNum = (uint16)*pCount;
    cond.nStartID = m_nStartID;
    AmQueryChildrenS2C result;
    result.nRetCode = 0;
    // In: the room in m_items. Out: the number of ids received.
    result.nNum = *pCount;
    result.pIDs = m_items;
    result.nStartID = m_nStartID;
    int32 nRet = am_query_child_in(m_serverID, m_childType, &cond, &result);
    // On failure the start id and *pCount stay as they were, so a repeated call asks for the same
    // page.
    if (nRet != 0)
        return nRet;
    m_nStartID = result.nStartID;
    *pCount = result.nNum;
    return 0;
}

namespace {

const int32 kErrNullArg = 119501;
const int32 kErrAlloc = 110241;

int32 create_children_it(QDHANDLE hServer, uint32 nGroupID, EnumAmQueryChild kind, QDHANDLE* pHIter)
{
    AmQueryChildrenIT* pIt = new (std::nothrow) AmQueryChildrenIT(hServer, nGroupID, kind);
    if (pIt == nullptr)
        return kErrAlloc;
    *pHIter = hand_out_handle(pIt);
    return *pHIter == nullptr ? kErrAlloc : 0;
}

// The tag listings clear the caller's handle before anything else.
int32 child_tags(QDHANDLE hServer, uint32 nGroupID, EnumAmQueryChild kind, QDHANDLE* pHIter)
{
    if (pHIter != nullptr)
        *pHIter = nullptr;
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pHIter == nullptr)
        return kErrNullArg;
    return create_children_it(hServer, nGroupID, kind, pHIter);
}

}  // namespace

extern "C" {

int32 am_query_group_child_tags(QDHANDLE hServer, uint32 nGroupID, QDHANDLE* pHIter)
{
    return child_tags(hServer, nGroupID, AM_QUERY_CHILD_TAG, pHIter);
}

int32 spc_query_group_child_tags(QDHANDLE hServer, uint32 nGroupID, QDHANDLE* pHIter)
{
    return child_tags(hServer, nGroupID, AM_QUERY_CHILD_SPC_TAG, pHIter);
}

// Unlike the tag listings, a failed server check returns with the caller's handle untouched.
int32 am_query_group_child_groups(QDHANDLE hServer, uint32 nGroupID, QDHANDLE* pHIter)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pHIter == nullptr)
        return kErrNullArg;
    *pHIter = nullptr;
    return create_children_it(hServer, nGroupID, AM_QUERY_CHILD_GROUP, pHIter);
}

}  // extern "C"
