// Steps the calculated-tag and SPC-tag families share. Their bodies are
// protobuf messages behind the command head, sized exactly from the
// encoder's size; the reply is one whole message with the node's result in
// its `ret` (no leading result code); every request goes to the host of the
// connection. A family is described by a bodies struct F:
//
//   F::Rec, F::Utf                    the caller's record and its UTF-8 twin
//   F::len_id / pack_id               name lookup request
//   F::len_tag / pack_tag             request naming one tag by id
//   F::len_prop / pack_prop           property request of one tag by id
//   F::len_cond / pack_cond           condition request (pages and counts)
//   F::unpack_ret, unpack_id, unpack_prop, unpack_cond
//   F::to_local(charset, utf, rec, mask)   one page record into the caller's
//   F::by_id, F::by_position          the page functions the iterators call
#ifndef QD_PBTAGFAMILY_H
#define QD_PBTAGFAMILY_H

#include <utility>
#include <vector>

#include "AdminFrame.h"
#include "PageCondIT.h"
#include "QDIterator.h"
#include "qdAPISt.h"

namespace qd_api_pb_tag {

using namespace qd_api_admin;

// Highest property number of a search condition in both families.
const uint8 kPropItemMaxID = 23;

const int32 kErrTagIdZero = 119512;   // a tag id of 0
const int32 kErrItemCount = 119554;   // a condition count, or a wanted count, out of range
const int32 kErrTooMany = 116202;     // a page reply with more records than wanted

const int64 kAllFields = -1;

// Sends the head and a body of nBodyLen bytes, written by pack(body, len),
// to the host; the reply stays in `reply`.
template <class Pack>
int32 host_exchange(AdminCall& call, uint16 nCommand, int32 nBodyLen, Pack pack, ReplyBuf& reply)
{
    RequestBuf request;
    int32 nRet = request.alloc(QD_CMD_HEAD_API_LEN + nBodyLen, nCommand, call.timeout());
    if (nRet != 0)
        return nRet;
    if ((nRet = pack(request.body(), nBodyLen)) != 0)
        return nRet;
    return exchange(*call.server, Exchange::HostOnly, request, reply);
}

// One exchange whose reply is read by unpack(p, n, &ret): the reader's
// failure, else the node's `ret`.
template <class Pack, class Unpack>
int32 host_call(AdminCall& call, uint16 nCommand, int32 nBodyLen, Pack pack, Unpack unpack)
{
    ReplyBuf reply;
    int32 nRet = host_exchange(call, nCommand, nBodyLen, pack, reply);
    if (nRet != 0)
        return nRet;
    int32 nServer = 0;
    if ((nRet = unpack(reply.p, reply.n, &nServer)) != 0)
        return nRet;
    return node_result_code(nServer);
}

// The caller's conditions in UTF-8, like values rewritten; 110241 when out
// of memory.
int32 items_to_utf8(const QueryTagPropItem* pItems, int32 nItems, std::vector<QueryTagPropItemUTF8>& out);

// A request naming one tag by id whose reply is only a result.
template <class F>
int32 tag_request(AdminCall& call, uint16 nCommand, uint32 nTagID)
{
    return host_call(
        call, nCommand, F::len_tag(nTagID), [&](char* b, int32 n) { return F::pack_tag(b, n, nTagID); },
        [](const char* p, int32 n, int32* pRet) { return F::unpack_ret(p, n, pRet); });
}

// A record request (add, modify) whose reply is only a result: the body
// sized by len(utf) and written by pack(body, len, utf).
template <class F, class Len, class Pack>
int32 record_request(AdminCall& call, uint16 nCommand, const typename F::Utf& utf, Len len, Pack pack)
{
    return host_call(call, nCommand, len(utf), [&](char* b, int32 n) { return pack(b, n, utf); },
                     [](const char* p, int32 n, int32* pRet) { return F::unpack_ret(p, n, pRet); });
}

// One tag's properties: the handle, the id (119512), a null record (119501);
// every field of the reply's record converted into the caller's.
template <class F>
int32 query_prop(uint16 nCommand, QDHANDLE hServer, uint32 nTagID, typename F::Rec* pRec)
{
    AdminCall call;
    int32 nRet = begin_tag_call(call, hServer, nTagID, pRec);
    if (nRet != 0)
        return nRet;
    typename F::Utf utf;
    nRet = host_call(
        call, nCommand, F::len_prop(nTagID), [&](char* b, int32 n) { return F::pack_prop(b, n, nTagID); },
        [&](const char* p, int32 n, int32* pRet) { return F::unpack_prop(p, n, pRet, &utf); });
    if (nRet != 0)
        return nRet;
    return F::to_local(call.charset(), utf, *pRec, kAllFields);
}

// Name lookup: the handle, the tag-name rule, a null id pointer (119501);
// the id is 0 unless the node found the tag. The node's result unchanged.
template <class F>
int32 query_tagid(uint16 nCommand, QDHANDLE hServer, const char* szName, uint32* pTagID)
{
    AdminCall call;
    char szUTF[256];
    int32 nRet = begin_name_call(call, hServer, szName, pTagID, szUTF);
    if (nRet != 0)
        return nRet;
    return host_call(
        call, nCommand, F::len_id(szUTF), [&](char* b, int32 n) { return F::pack_id(b, n, szUTF); },
        [&](const char* p, int32 n, int32* pRet) { return F::unpack_id(p, n, pRet, pTagID); });
}

template <class F>
int32 delete_tag(uint16 nCommand, QDHANDLE hServer, uint32 nTagID)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    return tag_request<F>(call, nCommand, nTagID);
}

// One condition page (by id or by position, by the command): the page
// checks, the request, and the records converted into pOut in order. *pStart
// becomes the node's next start and *pCount the records delivered; a reply
// with more records than *pCount gives 116202 and writes nothing.
template <class F>
int32 cond_page(uint16 nCommand, QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems, uint32* pStart,
                int32* pCount, typename F::Rec* pOut, int64 nMask)
{
    int32 nRet = VerifyTagCondQueryInParam(hServer, pItems, nItems, pStart, pCount, pOut, kPropItemMaxID);
    if (nRet != 0)
        return nRet;
    AdminCall call;
    if ((nRet = call.acquire(hServer)) != 0)
        return nRet;
    std::vector<QueryTagPropItemUTF8> items;
    if ((nRet = items_to_utf8(pItems, nItems, items)) != 0)
        return nRet;
    const uint32 nStart = *pStart;
    const int32 nWanted = *pCount;
    std::vector<typename F::Utf> records;
    uint32 nNext = 0;
    nRet = host_call(
        call, nCommand, F::len_cond(nStart, nWanted, nMask, &items),
        [&](char* b, int32 n) { return F::pack_cond(b, n, nStart, nWanted, nMask, &items); },
        [&](const char* p, int32 n, int32* pRet) { return F::unpack_cond(p, n, nMask, pRet, &nNext, &records); });
    if (nRet != 0)
        return nRet;
    if (records.size() > (size_t)nWanted)
        return kErrTooMany;
    *pStart = nNext;
    *pCount = (int32)records.size();
    for (size_t i = 0; i < records.size(); ++i)
        if ((nRet = F::to_local(call.charset(), records[i], pOut[i], nMask)) != 0)
            return nRet;
    return 0;
}

// The number of matching tags: the handle, the conditions (highest id 23),
// a null count (119501); the node answers with a tag message whose tag_id is
// the count, which stays 0 unless its ret is 0.
template <class F>
int32 count_cond(uint16 nCommand, QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems, int32* pTagNum)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = VerifyQueryItems(pItems, nItems, kPropItemMaxID)) != 0)
        return nRet;
    if (pTagNum == nullptr)
        return kErrNullArg;
    std::vector<QueryTagPropItemUTF8> items;
    if ((nRet = items_to_utf8(pItems, nItems, items)) != 0)
        return nRet;
    return host_call(
        call, nCommand, F::len_cond(0, 0, 0, &items),
        [&](char* b, int32 n) { return F::pack_cond(b, n, 0, 0, 0, &items); },
        [&](const char* p, int32 n, int32* pRet) {
            uint32 nCount = 0;
            int32 r = F::unpack_id(p, n, pRet, &nCount);
            *pTagNum = (int32)nCount;
            return r;
        });
}

// Copies the conditions for an iterator; 110241 when out of memory.
int32 copy_items(const QueryTagPropItem* pItems, int32 nItems, std::vector<QueryTagPropItem>& out);

// Hands out an iterator over a copy of the conditions, which were checked.
template <class IT, class... Args>
int32 make_iterator(QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems, QDHANDLE* pHIter, Args... args)
{
    *pHIter = nullptr;
    std::vector<QueryTagPropItem> items;
    int32 nRet = copy_items(pItems, nItems, items);
    if (nRet != 0)
        return nRet;
    return hand_out_iterator<IT>(pHIter, hServer, std::move(items), args...);
}

// Creates a by-id condition iterator: the handle, the conditions, a null
// iterator pointer (119501); *pHIter stays null until the iterator exists.
template <class IT, class... Args>
int32 cond_iterator(QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems, QDHANDLE* pHIter, Args... args)
{
    int32 nRet = VerifyTagCondQueryParam(hServer, pItems, nItems, pHIter, kPropItemMaxID);
    if (nRet != 0)
        return nRet;
    return make_iterator<IT>(hServer, pItems, nItems, pHIter, args...);
}

// Creates a position iterator over at most nWanted tags from nStartIndex:
// the checks of cond_iterator, then a wanted count below 1 (119554).
template <class IT>
int32 page_iterator(QDHANDLE hServer, QueryTagPropItem* pItems, int32 nItems, int64 nMask, uint32 nStartIndex,
                    int32 nWanted, QDHANDLE* pHIter)
{
    int32 nRet = VerifyTagCondQueryParam(hServer, pItems, nItems, pHIter, kPropItemMaxID);
    if (nRet != 0)
        return nRet;
    if (nWanted < 1)
        return kErrItemCount;
    return make_iterator<IT>(hServer, pItems, nItems, pHIter, nMask, nStartIndex, nWanted);
}

// Condition iterator by id over the records of family F; nCmd tells the
// page function which form to ask for where the family has two.
template <class F>
class CPbCondIT : public CIterator<typename F::Rec> {
public:
    CPbCondIT(QDHANDLE hServer, std::vector<QueryTagPropItem> items, int64 nPropMask, CMD_TYPE nCmd = 0)
        : m_vecQueryItem(std::move(items)), m_nPropMask(nPropMask), m_nCmdType(nCmd)
    {
        this->m_serverID = hServer;
    }
    int32 GetItemsFromSrv(int32* pCount) override
    {
        return F::by_id(this->m_serverID, m_vecQueryItem, &this->m_nStartID, pCount, this->m_items, m_nPropMask,
                        m_nCmdType);
    }

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;
    CMD_TYPE m_nCmdType;
};

// Condition iterator by position over the records of family F.
template <class F>
class CPbPageCondIT : public CPageCondIT<typename F::Rec> {
public:
    CPbPageCondIT(QDHANDLE hServer, std::vector<QueryTagPropItem> items, int64 nPropMask, uint32 nStartIndex,
                  int32 nQueryTagNum)
        : CPageCondIT<typename F::Rec>(hServer, nStartIndex, nQueryTagNum),
          m_vecQueryItem(std::move(items)),
          m_nPropMask(nPropMask)
    {
    }

    std::vector<QueryTagPropItem> m_vecQueryItem;
    int64 m_nPropMask;

protected:
    int32 FetchPage(uint32* pStartIndex, int32* pCount) override
    {
        return F::by_position(this->m_serverID, m_vecQueryItem, pStartIndex, pCount, this->m_items, m_nPropMask);
    }
};

}  // namespace qd_api_pb_tag

#endif
