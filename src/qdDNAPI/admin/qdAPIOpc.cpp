// OPC release flag of the tags of a data node: release, withdraw, read and
// set the flags of a batch of tags (one code per tag), and list the
// released tags. Every request goes to the active side.
#include "qdAPIOpc.h"

#include "AdminFrame.h"
#include "qdAPI.h"

using namespace qd_api_admin;

namespace {

const int32 kErrTagNum = 119545;  // a release or withdraw batch outside 1..65535 tags
const int32 kErrStateTagNum = 119579;  // a flag query or set batch outside 1..65535 tags
const int32 kErrReleasePreset = 119711;  // release: a tag not answered, or the tags' codes differ
const int32 kErrUnreleasePreset = 119712;  // withdraw: a tag not answered, or the tags' codes differ
const int32 kErrQueryPreset = 119713;  // flag query: a tag not answered, or the tags' codes differ
const int32 kErrSetPreset = 119714;  // flag set: a tag not answered, or the tags' codes differ
const int32 kErrListTooMany = 119601;  // more released tags than the caller's array holds
const int32 kErrNegativeCount = 116202;  // a negative released-tag count

bool tag_num_ok(int32 n)
{
    return n >= 1 && n <= 65535;
}

// Sends a batch request: u32 n, then per tag its id and, when pFlags is
// given, its flag byte. The reply is read by qd_api_opc::read_tag_codes.
int32 batch(AdminCall& call, uint16 nCommand, int32 nTagNum, const int32* pTagIDs, const int8* pFlags,
            int8* pQueryFlags, int32* pCodes, int32 nPreset)
{
    for (int32 i = 0; i < nTagNum; ++i) {
        pCodes[i] = nPreset;
        if (pQueryFlags != nullptr)
            pQueryFlags[i] = 0;
    }
    const int32 nPerTag = pFlags != nullptr ? 5 : 4;
    RequestBuf request;
    int32 nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4 + nPerTag * nTagNum, nCommand, call.timeout());
    if (nRet != 0)
        return nRet;
    char* p = request.body();
    const uint32 n = (uint32)nTagNum;
    pack_value(&n, 4, p, false);
    p += 4;
    for (int32 i = 0; i < nTagNum; ++i) {
        pack_value(&pTagIDs[i], 4, p, false);
        p += 4;
        if (pFlags != nullptr)
            *p++ = (char)pFlags[i];
    }
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    return qd_api_opc::read_tag_codes(reply.p, reply.n, nTagNum, pQueryFlags, pCodes, nPreset);
}

// Release (207) and withdraw (208): the count, then the arrays, then the
// handle.
int32 release_batch(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int32* nErrCodes, uint16 nCommand,
                    int32 nPreset)
{
    if (!tag_num_ok(nTagNum))
        return kErrTagNum;
    if (nTagIDs == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    return batch(call, nCommand, nTagNum, nTagIDs, nullptr, nullptr, nErrCodes, nPreset);
}

// Query (209) and set (211): the handle, then the count, then the arrays.
int32 state_batch(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int8* nRelease, int32* nErrCodes, bool bSet)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (!tag_num_ok(nTagNum))
        return kErrStateTagNum;
    if (nTagIDs == nullptr || nRelease == nullptr || nErrCodes == nullptr)
        return kErrNullArg;
    if (bSet)
        return batch(call, QD_CMD_TAG_OPC_SET_TAGS_STATE, nTagNum, nTagIDs, nRelease, nullptr, nErrCodes,
                     kErrSetPreset);
    return batch(call, QD_CMD_TAG_OPC_QUERY_TAGS_STATE, nTagNum, nTagIDs, nullptr, nRelease, nErrCodes,
                 kErrQueryPreset);
}

// A single tag through its batch: the tag's own code replaces the batch's
// preset code.
template <class Batch>
int32 single(int32 nPreset, Batch run)
{
    int32 nCode = 0;
    int32 nRet = run(&nCode);
    return nRet == nPreset ? nCode : nRet;
}

}  // namespace

namespace qd_api_opc {

int32 read_tag_codes(const char* pReply, int32 nReply, int32 nTagNum, int8* pFlags, int32* pCodes, int32 nPreset)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    if (nCode != 0)
        return nCode;
    for (int32 i = 0; i < nTagNum; ++i) {
        int32 nTag = 0;
        if (decode_fix_item(nTag, p, nLeft) != 0)
            return kErrShortReply;
        pCodes[i] = nTag;
        if (pFlags != nullptr && nTag == 0) {
            uint8 nFlag = 0;
            if (decode_fix_item(nFlag, p, nLeft) != 0)
                return kErrShortReply;
            pFlags[i] = (int8)nFlag;
        }
    }
    return GetRetCode(nTagNum, pCodes, nPreset);
}

int32 read_release_list(const char* pReply, int32 nReply, int32* pTagNum, int32* pTagIDs)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    if (nCode != 0)
        return nCode;
    int32 nCount = 0;
    if (decode_fix_item(nCount, p, nLeft) != 0)
        return kErrParseShort;
    if (nCount < 0)
        return kErrNegativeCount;
    const int32 nCapacity = *pTagNum > 0 ? *pTagNum : 0;
    *pTagNum = nCount;
    if (nCount > nCapacity)
        return kErrListTooMany;
    for (int32 i = 0; i < nCount; ++i)
        if (decode_fix_item(pTagIDs[i], p, nLeft) != 0)
            return kErrShortReply;
    return 0;
}

}  // namespace qd_api_opc

extern "C" {

int32 tag_opc_release_tags(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int32* nErrCodes)
{
    return release_batch(hServer, nTagNum, nTagIDs, nErrCodes, QD_CMD_TAG_OPC_RELEASE_TAGS, kErrReleasePreset);
}

int32 tag_opc_unrelease_tags(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int32* nErrCodes)
{
    return release_batch(hServer, nTagNum, nTagIDs, nErrCodes, QD_CMD_TAG_OPC_UNRELEASE_TAGS, kErrUnreleasePreset);
}

int32 tag_opc_query_tags_state(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int8* nRelease, int32* nErrCodes)
{
    return state_batch(hServer, nTagNum, nTagIDs, nRelease, nErrCodes, false);
}

int32 tag_opc_set_tags_state(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int8* nRelease, int32* nErrCodes)
{
    return state_batch(hServer, nTagNum, nTagIDs, nRelease, nErrCodes, true);
}

int32 tag_opc_query_all_release_tags(QDHANDLE hServer, int32* pTagNum, int32* nTagIDs)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagIDs == nullptr || pTagNum == nullptr)
        return kErrNullArg;
    RequestBuf request;
    if ((nRet = request.alloc(QD_CMD_HEAD_API_LEN, QD_CMD_TAG_OPC_QUERY_ALL_RELEASE_TAGS, call.timeout())) != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    return qd_api_opc::read_release_list(reply.p, reply.n, pTagNum, nTagIDs);
}

int32 tag_opc_release_tag(QDHANDLE hServer, int32 nTagID)
{
    return single(kErrReleasePreset,
                  [&](int32* pCode) { return tag_opc_release_tags(hServer, 1, &nTagID, pCode); });
}

int32 tag_opc_unrelease_tag(QDHANDLE hServer, int32 nTagID)
{
    return single(kErrUnreleasePreset,
                  [&](int32* pCode) { return tag_opc_unrelease_tags(hServer, 1, &nTagID, pCode); });
}

int32 tag_opc_query_tag_state(QDHANDLE hServer, int32 nTagID, int8* pRelease)
{
    return single(kErrQueryPreset,
                  [&](int32* pCode) { return tag_opc_query_tags_state(hServer, 1, &nTagID, pRelease, pCode); });
}

}  // extern "C"
