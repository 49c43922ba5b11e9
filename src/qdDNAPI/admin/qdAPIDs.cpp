// Digital sets on a data node. Creating, deleting and changing a set go to
// the host and wait for a bare 4-byte result; the listings go to the active
// side. Requests and replies use the digital-set codec.
#include "qdAPIDs.h"

#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "AdminFrame.h"
#include "proto_digital_set.h"

using namespace qd_api_admin;

namespace {

const int32 kErrSetName = 119567;  // a digital-set name empty or longer than 31 bytes
const int32 kErrStateName = 119568;  // a state name empty or longer than 31 bytes
const int32 kErrStateCount = 119569;  // a state count outside 0..256, or a state page outside 1..65535
const int32 kErrNamePageCount = 119570;  // a digital-set name page for no names
const int32 kErrLookupValue = 119571;  // a looked-up state value outside -128..127
const int32 kErrStatePageTooMany = 119616;  // a state page with more states than asked for
const int32 kErrSameValue = 119680;  // two states share the low 8 bits of their values
const int32 kErrNoSuchState = 119682;  // no state has the looked-up value
const int32 kErrNamePageTooMany = 116202;  // a name page with more names than asked for

// UTF-8 room of one name.
const int32 kNameUtf8 = 64;
const int32 kMaxStates = 256;

// A set or state name: 1..31 bytes, read no further than 32.
bool name_ok(const char* szName)
{
    if (szName == nullptr)
        return false;
    // A 32-byte name row without a NUL makes strnlen return 32, so the test below refuses it and
    // nothing past the row is read. A text of 31 bytes plus its NUL is the longest that passes.
    const size_t n = strnlen(szName, 32);
    return n >= 1 && n <= 31;
}

// A set name: null 119501, else 1..31 bytes (119567).
int32 check_set_name(const char* szName)
{
    if (szName == nullptr)
        return kErrNullArg;
    return name_ok(szName) ? 0 : kErrSetName;
}

// A request packed by the codec, released on every path.
struct Packed {
    char* p = nullptr;
    int32 n = 0;
    Packed() = default;
    // The destructor frees p, so a copy would free the same buffer a second time.
    Packed(const Packed&) = delete;
    Packed& operator=(const Packed&) = delete;
    ~Packed() { proto_pack_free(p); }
};

// Sends a packed request with the exchange kind; FourByteResult returns
// the reply's result code.
int32 send_packed(const AdminCall& call, const Packed& packed, Exchange kind, ReplyBuf& reply)
{
    RequestBuf request;
    int32 nRet = request.alloc(packed.n, 0, 0);
    if (nRet != 0)
        return nRet;
    // The packed bytes are copied into the request's own buffer, so packed stays with the caller
    // and is released there whatever the exchange returns.
    memcpy(request.data(), packed.p, (size_t)packed.n);
    return exchange(*call.server, kind, request, reply);
}

// Sends a packed page request to the active side; the reply must hold at
// least its result code (116201).
int32 page_exchange(const AdminCall& call, const Packed& packed, ReplyBuf& reply)
{
    int32 nRet = send_packed(call, packed, Exchange::Active, reply);
    if (nRet != 0)
        return nRet;
    return reply.n < 4 ? kErrParseShort : 0;
}

// Add (20) and delete (21): the set name alone.
int32 name_only(QDHANDLE hServer, const char* szDSName, CMD_TYPE nCommand)
{
    // The handle is acquired before the name is checked, so a bad handle's code wins over a bad
    // name's. The call also supplies the character set for the conversion and the head for the
    // packing.
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_set_name(szDSName)) != 0)
        return nRet;
    Packed packed;
    if (nCommand == QD_CMD_PT_ADD_DIGITAL_SET) {
        // The add structure only points to its name, so this buffer has to stay alive until the
        // pack call in the same block has returned.
        char szUtf8[kNameUtf8];
        if ((nRet = os_lang_conv_given_to_unicode(call.charset(), szDSName, szUtf8, kNameUtf8)) != 0)
            return nRet;
        ProtoDsAddDS proto;
        proto.szDSName = szUtf8;
        nRet = proto_pack_ds_add_digitalset(request_head(call, nCommand), &proto, &packed.p, &packed.n);
    } else {
        ProtoDsDelDS proto;
        // The delete structure holds the name inside itself. Clearing it first leaves no
        // indeterminate bytes after the converted text.
        memset(&proto, 0, sizeof proto);
        if ((nRet = os_lang_conv_given_to_unicode(call.charset(), szDSName, proto.szDSName, kNameUtf8)) != 0)
            return nRet;
        nRet = proto_pack_ds_del_digitalset(request_head(call, nCommand), &proto, &packed.p, &packed.n);
    }
    if (nRet != 0)
        return nRet;
    ReplyBuf reply;
    return send_packed(call, packed, Exchange::FourByteResult, reply);
}

}  // namespace

// ---- page functions and iterators ---------------------------------------------------

int32 pt_query_digitalset_names_in(QDHANDLE hServer, uint32* pStartID, char (*szDsNames)[32], int32* pDsNum)
{
    // Fetches one page of set names: the request is packed, sent to the active side, unpacked,
    // checked and then converted row by row. *pDsNum and *pStartID are written after the last row
    // has converted, so a failing call leaves both as they were, although earlier rows of
    // szDsNames may already be filled.
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pDsNum == nullptr)
        return kErrNullArg;
    if (*pDsNum <= 0)
        return kErrNamePageCount;
    if (szDsNames == nullptr || pStartID == nullptr)
        return kErrNullArg;
    ProtoDsQueryNames query;
    query.nStartID = *pStartID;
    query.nQueryCount = (uint32)*pDsNum;
    Packed packed;
    if ((nRet = proto_pack_ds_query_names(request_head(call, QD_CMD_PT_QUERY_DIGITAL_SET_NAME), &query, &packed.p,
                                          &packed.n)) != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = page_exchange(call, packed, reply)) != 0)
        return nRet;
    int32 nCode = 0;
    ProtoDsQueryNamesRet names;
    // Clearing makes pszNames null, so the owner below has nothing to free if the unpacking fails
    // before it sets the pointer.
    memset(&names, 0, sizeof names);
    nRet = proto_unpack_ds_query_names_ret(reply.p, reply.n, &nCode, &names);
    // Ownership is taken before nRet is looked at, so the name block is released on each of the
    // returns that follow.
    std::unique_ptr<char, void (*)(char*)> owned(names.pszNames, proto_pack_free);
    if (nRet != 0)
        return nRet;
    // Two results are kept apart: nRet says whether the reply could be unpacked, nCode is what the
    // server answered.
    if (nCode != 0)
        return nCode;
    // The caller's array has room for *pDsNum rows. If 10 were asked for and 11 came, the call
    // ends here before a row is written.
    if ((int32)names.nDsCount > *pDsNum)
        return kErrNamePageTooMany;
    for (int32 i = 0; i < (int32)names.nDsCount; ++i) {
        // Names lie in slots of fixed length, so name i starts at i times the slot length,
        // whatever the length of the names before it.
        const char* szUtf8 = names.pszNames + (size_t)i * QD_DS_NAME_SLOT_LEN;
        if ((nRet = os_lang_conv_unicode_to_given(call.charset(), szUtf8, szDsNames[i], 32)) != 0)
            return nRet;
    }
    *pDsNum = names.nDsCount;
    *pStartID = names.nStartID;
    return 0;
}

int32 pt_query_digitalset_state_infos_in(QDHANDLE hServer, const char* szDsName, int32 nStartID,
                                         QDDsStateInfo* pStates, int32* pNum)
{
    // Works like the name page, but nStartID comes in by value and no next id is handed back.
    // *pNum is the capacity on entry and the number delivered on success; a failing call leaves it
    // unchanged.
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_set_name(szDsName)) != 0)
        return nRet;
    if (pStates == nullptr || pNum == nullptr)
        return kErrNullArg;
    // The reply's count is a uint16, so a page can't report more than 65535 states.
    if (*pNum < 1 || *pNum > 65535)
        return kErrStateCount;
    ProtoDsQueryStates query;
    memset(&query, 0, sizeof query);
    if ((nRet = os_lang_conv_given_to_unicode(call.charset(), szDsName, query.szDSName, kNameUtf8)) != 0)
        return nRet;
    query.nQueryCount = (int16)*pNum;
    query.nStartID = (uint32)nStartID;
    Packed packed;
    if ((nRet = proto_pack_ds_query_states(request_head(call, QD_CMD_PT_QUERY_DIGITAL_SET_STATE_INFO), &query,
                                           &packed.p, &packed.n)) != 0)
        return nRet;
    ReplyBuf reply;
    if ((nRet = page_exchange(call, packed, reply)) != 0)
        return nRet;
    int32 nCode = 0;
    uint16 nStates = 0;
    DsStateInfo* pInfos = nullptr;
    nRet = proto_unpack_ds_query_state_infos_ret(reply.p, reply.n, &nCode, &nStates, &pInfos);
    // The unpacked array is released through the codec's own free function, which takes a char
    // pointer; hence the cast.
    std::unique_ptr<char, void (*)(char*)> owned(reinterpret_cast<char*>(pInfos), proto_pack_free);
    if (nRet != 0)
        return nRet;
    if (nCode != 0)
        return nCode;
    // Keeps the loop below inside the caller's pStates, which has room for *pNum entries.
    if ((int32)nStates > *pNum)
        return kErrStatePageTooMany;
    for (int32 i = 0; i < (int32)nStates; ++i) {
        QDDsStateInfo& out = pStates[i];
        out.nStateID = pInfos[i].nStateId;
        out.nStateValue = pInfos[i].nStateValue;
        if ((nRet = os_lang_conv_unicode_to_given(call.charset(), pInfos[i].szStateName, out.szStateName,
                                                  (int)sizeof out.szStateName)) != 0)
            return nRet;
    }
    *pNum = nStates;
    return 0;
}

int32 CQueryDSNamesIT::GetItemsFromSrv(int32* pCount)
{
    // Passing m_nStartID by address lets the page function move it on, so the next fetch continues
    // after this page.
    return pt_query_digitalset_names_in(m_serverID, &m_nStartID, m_items, pCount);
}

int32 CQueryDsStateInfosIT::GetItemsFromSrv(int32* pCount)
{
    int32 nRet = pt_query_digitalset_state_infos_in(m_serverID, m_strDsName.c_str(), (int32)m_nStartID, m_items,
                                                    pCount);
    // A failed fetch sets neither flag, so a later name lookup asks the server again.
    if (nRet == 0) {
        m_bPageLoaded = true;
        m_bQueryEnd = true;  // no continuation: a further fetch would repeat the same states
    }
    return nRet;
}

int32 CQueryDsStateInfosIT::GetStateNameByStateValue(int32 nStateValue, char* szDSStateName)
{
    // Only a lookup that finds no page loaded goes to the server; later ones search the states
    // already held in m_items. Changes made to the set after the fetch are therefore not seen
    // through this iterator.
    if (!m_bPageLoaded) {
        // The count goes in as the page capacity and comes back as the number of states delivered,
        // which bounds the search below.
        m_nCount = QD_ITER_PAGE_SIZE;
        int32 nRet = GetItemsFromSrv(&m_nCount);
        if (nRet != 0) {
            // After a failure m_nCount still holds the capacity, which would pass unfilled entries
            // off as loaded states.
            m_nCount = 0;
            return nRet;
        }
        m_nCurIndex = 0;
    }
    for (int32 i = 0; i < m_nCount; ++i) {
        if (m_items[i].nStateValue == nStateValue) {
            // The whole field is copied however short the name is, so the caller's buffer must be
            // as large as szStateName. The next line ends the text even if the field held no NUL.
            memcpy(szDSStateName, m_items[i].szStateName, sizeof m_items[i].szStateName);
            szDSStateName[sizeof m_items[i].szStateName - 1] = '\0';
            return 0;
        }
    }
    return kErrNoSuchState;
}

// ---- exports ---------------------------------------------------------------------------

extern "C" {

int32 pt_add_digitalset(QDHANDLE hServer, const char* szDSName)
{
    return name_only(hServer, szDSName, QD_CMD_PT_ADD_DIGITAL_SET);
}

int32 pt_delete_digitalset(QDHANDLE hServer, const char* szDSName)
{
    return name_only(hServer, szDSName, QD_CMD_PT_DELETE_DIGITAL_SET);
}

int32 pt_modify_digitalset(QDHANDLE hServer, const char* szDSName, char (*szDSStateNames)[32], int32* nStateValues,
                           int32 nStateNum)
{
    // Checks names, count and values before anything is converted or sent, so a refused list never
    // reaches the host.
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_set_name(szDSName)) != 0)
        return nRet;
    // A count of 0 is accepted with both arrays null, as no loop below touches them then.
    if (nStateNum > 0 && (szDSStateNames == nullptr || nStateValues == nullptr))
        return kErrNullArg;
    if (nStateNum < 0 || nStateNum > kMaxStates)
        return kErrStateCount;
    // Values are compared by their low 8 bits. For 1 and 257 both give 1, so nDistinct ends at 1
    // for two states and the call returns 119680; -1 and 255 collide in the same way at 255. The
    // comparison comes after the loop, so a bad name anywhere in the list is reported ahead of a
    // shared value.
    bool bLowBits[256] = {};
    int32 nDistinct = 0;
    for (int32 i = 0; i < nStateNum; ++i) {
        if (!name_ok(szDSStateNames[i]))
            return kErrStateName;
        uint8 nLow = (uint8)(nStateValues[i] & 0xFF);
        if (!bLowBits[nLow]) {
            bLowBits[nLow] = true;
            ++nDistinct;
        }
    }
    if (nDistinct < nStateNum)
        return kErrSameValue;

    char szSetUtf8[kNameUtf8];
    if ((nRet = os_lang_conv_given_to_unicode(call.charset(), szDSName, szSetUtf8, kNameUtf8)) != 0)
        return nRet;
    // One block holds a 64-byte row for each state, at most 256 * 64 = 16384 bytes.
    std::unique_ptr<char[]> stateUtf8(new (std::nothrow) char[(size_t)(nStateNum > 0 ? nStateNum : 1) * kNameUtf8]);
    std::unique_ptr<ProtoDsModifyDS> proto(new (std::nothrow) ProtoDsModifyDS);
    if (!stateUtf8 || !proto)
        return kErrAlloc;
    // The structure borrows the set name, the state rows and the caller's values by pointer, so
    // all three must outlive the pack call.
    proto->szDSName = szSetUtf8;
    proto->nStateCount = (int16)nStateNum;
    proto->pnStateValue = nStateValues;
    for (int32 i = 0; i < nStateNum; ++i) {
        char* slot = stateUtf8.get() + (size_t)i * kNameUtf8;
        if ((nRet = os_lang_conv_given_to_unicode(call.charset(), szDSStateNames[i], slot, kNameUtf8)) != 0)
            return nRet;
        // Only the first nStateNum slots are set; nStateCount carries that number to the packer.
        proto->szStateName[i] = slot;
    }
    Packed packed;
    if ((nRet = proto_pack_ds_modify_digitalset(request_head(call, QD_CMD_PT_MODIFY_DIGITAL_SET), proto.get(),
                                                &packed.p, &packed.n)) != 0)
        return nRet;
    ReplyBuf reply;
    return send_packed(call, packed, Exchange::FourByteResult, reply);
}

int32 pt_query_digitalset_names(QDHANDLE hServer, QDHANDLE* pHIter)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pHIter == nullptr)
        return kErrNullArg;
    *pHIter = nullptr;
    // No page is requested here; the export only creates the iterator and turns it into a handle.
    CQueryDSNamesIT* pIt = new (std::nothrow) CQueryDSNamesIT(hServer);
    if (pIt == nullptr)
        return kErrAlloc;
    *pHIter = hand_out_handle(pIt);
    return *pHIter == nullptr ? kErrAlloc : 0;
}

int32 pt_query_digitalset_state_infos(QDHANDLE hServer, const char* szDSName, QDHANDLE* pHIter)
{
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_set_name(szDSName)) != 0)
        return nRet;
    if (pHIter == nullptr)
        return kErrNullArg;
    *pHIter = nullptr;
    CQueryDsStateInfosIT* pIt = nullptr;
    // Creating this iterator may also need memory for the name it keeps in m_strDsName. The catch
    // turns a failed allocation into a code, so that the exception doesn't leave a C function.
    try {
        pIt = new CQueryDsStateInfosIT(hServer, szDSName);
    } catch (const std::bad_alloc&) {
        return kErrAlloc;
    }
    *pHIter = hand_out_handle(pIt);
    return *pHIter == nullptr ? kErrAlloc : 0;
}

int32 pt_query_digitalset_state_name(QDHANDLE hIter, int32 nStateValue, char* szDSStateName)
{
    if (hIter == nullptr)
        return kErrNullArg;
    // The accepted range is that of a signed byte; 200, for example, is refused before the handle
    // is even resolved.
    if (nStateValue < -128 || nStateValue > 127)
        return kErrLookupValue;
    if (szDSStateName == nullptr)
        return kErrNullArg;
    // The cast tells iterator kinds apart: a handle from the set-name query gives null here and is
    // answered like a null argument.
    CQueryDsStateInfosIT* pIt = dynamic_cast<CQueryDsStateInfosIT*>(CITBase::FromHandle(hIter));
    if (pIt == nullptr)
        return kErrNullArg;
    return pIt->GetStateNameByStateValue(nStateValue, szDSStateName);
}

}  // extern "C"
