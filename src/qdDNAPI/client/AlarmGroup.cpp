// Alarm groups of one data node: create, delete, move, and one page of the
// ids directly under a group.
#include "AlarmRequest.h"
#include "AlarmTag.h"
#include "proto_alarm_group.h"
#include "qdAPI.h"

using namespace qd_api_am_req;

namespace {

// A local argument check yields this code, so a group id of 0 is refused without a request being
// sent.
const int32 kErrGroupIdZero = 119577;
const int32 kErrPageCapacity = 119579;

// Sends head + body of a group command and returns the result code.
template <class Pack>
int32 group_request(QDHANDLE hServer, uint16 nCommand, int32 nBodyMax, Pack pack, int32 nPreCheck = 0)
{
    ServerRef server;
    // The reference taken here lives until the function returns, so `server` stays usable through
    // the packing and the exchange below.
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    // The caller works out this code beforehand, but it is returned only after the handle has been
    // resolved. With a bad handle and a group id of 0, the caller therefore gets the handle's
    // error.
    if (nPreCheck != 0)
        return nPreCheck;
    const int32 nTotal = QD_CMD_HEAD_API_LEN + nBodyMax;
    auto buf = alloc_request((size_t)nTotal);
    if (!buf)
        return kErrAlloc;
    put_head(buf.get(), nCommand, server->nTimeOut.load());
    // The length goes in as the room for the body and is read back after packing, so the request
    // is sent with the length the packer leaves here.
    int32 nBodyLen = nBodyMax;
    nRet = pack(buf.get() + QD_CMD_HEAD_API_LEN, &nBodyLen);
    if (nRet != 0)
        return nRet;
    return send_for_code(server.get(), buf.get(), QD_CMD_HEAD_API_LEN + nBodyLen);
}

}  // namespace

int32 am_query_child_in(QDHANDLE hServer, EnumAmQueryChild item, const AmQueryChildrenC2S* pCondition,
                        AmQueryChildrenS2C* pResult)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (pCondition == nullptr || pResult == nullptr)
        return kErrNullArg;
    // nNum is an input at this point: the caller must set it to the page capacity before the call,
    // and 0 or less is refused.
    if (pResult->nNum <= 0)
        return kErrPageCapacity;
    // Child groups are the default, so an item other than the two tag kinds also ends up as a
    // group query.
    uint16 nCommand = QD_CMD_AM_QUERY_GROUP_CHILD_GROUPS;
    if (item == AM_QUERY_CHILD_TAG)
        nCommand = QD_CMD_AM_QUERY_GROUP_CHILD_TAGS;
    else if (item == AM_QUERY_CHILD_SPC_TAG)
        nCommand = QD_CMD_SPC_QUERY_GROUP_CHILD_TAGS;

    // Read once, so that the head and the wait for the reply use the same timeout even if the
    // server's value changes in between.
    uint16 nTimeOut = server->nTimeOut.load();
    char request[QD_CMD_HEAD_API_LEN + 10];
    put_head(request, nCommand, nTimeOut);
    int32 nBodyLen = 10;
    nRet = proto_pack_am_query_group_children_c2s(pCondition, request + QD_CMD_HEAD_API_LEN, &nBodyLen);
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    nRet = ApiRySendRecv(server.get(), request, QD_CMD_HEAD_API_LEN + nBodyLen, &reply.p, &reply.n, nTimeOut);
    if (nRet != 0)
        return nRet;
    nRet = proto_unpack_am_query_group_children_s2c(reply.p, reply.n, pResult);
    if (nRet != 0)
        return nRet;
    // Exchange and decoding errors have returned above, so this is the code the reply itself
    // carried.
    return pResult->nRetCode;
}

extern "C" {

int32 am_add_group(QDHANDLE hServer, uint32 nID, uint32 nParentID)
{
    AlarmGroupUTF8 group;
    group.nID = nID;
    group.nParentID = nParentID;
    // The lambda holds `group` by reference, which works because group_request calls it before
    // returning. The room of 8 bytes equals two uint32 ids.
    return group_request(hServer, QD_CMD_AM_ADD_GROUP, 8, [&](char* pBuf, int32* pnLen) {
        return proto_pack_am_group_prop_add(&group, pBuf, pnLen);
    });
}

int32 am_delete_group(QDHANDLE hServer, uint32 nGroupID)
{
    // The zero check is passed along as a code instead of returning here, which keeps the handle
    // check first.
    return group_request(
        hServer, QD_CMD_AM_DELETE_GROUP, 4,
        [&](char* pBuf, int32* pnLen) { return proto_pack_am_delete_group_c2s(nGroupID, pBuf, pnLen); },
        nGroupID == 0 ? kErrGroupIdZero : 0);
}

int32 am_modify_group_parentid(QDHANDLE hServer, uint32 nGroupID, uint32 nParentID)
{
    AlarmGroupUTF8 group;
    group.nID = nGroupID;
    group.nParentID = nParentID;
    // Only the two ids are filled in, so the selector must go on naming the parent id alone;
    // changing another property needs its field set first. The body has one byte more room than in
    // am_add_group.
    return group_request(
        hServer, QD_CMD_AM_MODIFY_GROUP, 9,
        [&](char* pBuf, int32* pnLen) { return proto_pack_am_modify_group_c2s(AM_GROUP_PARENT_ID, &group, pBuf, pnLen); },
        nGroupID == 0 ? kErrGroupIdZero : 0);
}

}  // extern "C"
