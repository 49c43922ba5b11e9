// Collectors, devices, scan groups and their run status on a data node.
// Every operation that talks to the node goes to the active side and needs a
// connection timeout above 0; requests and replies use the collector codec.
#include "qdAPICt.h"

#include <cstring>
#include <new>
#include <vector>

#include "AdminFrame.h"
#include "qdAPICtCodec.h"

using namespace qd_api_admin;

namespace {

const int32 kErrNoTimeout = 119544;  // the connection's timeout is 0 (collector family)
const int32 kErrStatusNum = 119545;  // a status query for fewer than 1 or more than 65535 ids
const int32 kErrTooLong = 119629;  // a collector, device or scan-group text too long
const int32 kErrCollectorType = 119667;  // a collector type outside 0..3
const int32 kErrStatusPreset = 119685;  // a status entry not answered, or the entries' codes differ
const int32 kErrEmptyCollectorName = 112202;  // adding a collector without a name
const int32 kErrDeleteCollector0 = 119738;  // deleting collector 0
const int32 kErrDeleteDevice0 = 119739;  // deleting device 0
const int32 kErrDeleteScanGroup0 = 119740;  // deleting scan group 0

// Bytes of a name lookup's UTF-8 scratch.
const int32 kNameScratch = 128;
// Id operations: head and a u32 id.
const int32 kIdRequestLen = QD_CMD_HEAD_API_LEN + 4;

// The beginning every collector-family exchange shares: the handle, then a
// connection timeout above 0.
struct CtCall : AdminCall {
    // The two checks come before a caller's arguments are looked at, so a zero timeout is reported
    // ahead of a null pointer or a bad record. On 0 the call holds the server that the exchange
    // uses.
    int32 begin(QDHANDLE hServer)
    {
        int32 nRet = acquire(hServer);
        if (nRet != 0)
            return nRet;
        return timeout() == 0 ? kErrNoTimeout : 0;
    }
};

// Builds a request of at most nMaxLen bytes with `write(cursor)`, sends the
// bytes written to the active side, reads the result code (fewer than 4
// bytes 116201) and on 0 hands the rest of the reply to `read(cursor, left)`.
template <class Write, class Read>
int32 ct_request(CtCall& call, uint16 nCommand, int32 nMaxLen, Write write, Read read)
{
    // nMaxLen counts the head as well as the body, so callers add QD_CMD_HEAD_API_LEN or pass a
    // maximum that includes it. It must cover the largest output of `write`, for which it is the
    // only room reserved.
    RequestBuf request;
    int32 nRet = request.alloc(nMaxLen, nCommand, call.timeout());
    if (nRet != 0)
        return nRet;
    char* p = request.body();
    // `write` takes the cursor by reference and moves it past what it wrote; the send length below
    // is derived from that position. A failure here ends the call before anything is sent.
    if ((nRet = write(p)) != 0)
        return nRet;
    ReplyBuf reply;
    // The length is head plus bytes written, p - request.data(), and not nMaxLen: a short name in
    // a buffer sized for the longest one sends no unused tail.
    nRet = qd_api_ut::exchange(*call.server, qd_api_ut::Route::Active, request.data(), (int32)(p - request.data()),
                               reply, call.timeout());
    if (nRet != 0)
        return nRet;
    char* r = reply.p;
    int32 nLeft = reply.n;
    // The code is taken off the front before `read` runs, so readers start at the first byte of
    // data. A nonzero code from the node is returned as it is and `read` is skipped, leaving the
    // caller's output alone.
    if ((nRet = buffer_pop_ret_code(r, nLeft)) != 0)
        return nRet;
    return read(r, nLeft);
}

// Reader for operations whose reply matters for its result code alone; bytes that follow the code
// are ignored.
int32 no_body(char*&, int32&) { return 0; }

// Raw length of a caller's text within its field: a field without a NUL
// counts as one byte too long and is not read past.
template <size_t N>
size_t field_len(const char (&field)[N])
{
    return strnlen(field, N);
}

// The collector reader in the form of the device and scan-group readers.
int32 pop_collector(QDCollector* pRec, char*& p, int32& nLeft, QD_OS_CHARSET charset)
{
    return buffer_pop_collector(*pRec, p, nLeft, charset);
}

// A request naming one object by its id: a deletion (bDelete; id 0 gives
// nZeroCode) or a read of the record into *pOut with `pop`.
template <class Rec, class Pop>
int32 id_request(QDHANDLE hServer, uint16 nCommand, uint32 nID, bool bDelete, int32 nZeroCode, Rec* pOut, Pop pop)
{
    // The order is handle, timeout, then the id or the output pointer. Deleting id 0 through a bad
    // handle therefore gives the handle's code and not nZeroCode.
    CtCall call;
    int32 nRet = call.begin(hServer);
    if (nRet != 0)
        return nRet;
    if (bDelete && nID == 0)
        return nZeroCode;
    if (!bDelete && pOut == nullptr)
        return kErrNullArg;
    // The lambdas capture by reference, which holds because ct_request finishes the whole exchange
    // before it returns. For a deletion the reader returns 0 without using pOut, which may be
    // null.
    return ct_request(
        call, nCommand, kIdRequestLen, [&](char*& p) { return buffer_push_buildin_type(p, nID); },
        [&](char*& r, int32& nLeft) { return bDelete ? 0 : pop(pOut, r, nLeft, call.charset()); });
}

int32 delete_by_id(QDHANDLE hServer, uint16 nCommand, uint32 nID, int32 nZeroCode)
{
    // The typed null and pop_collector are there to let the template deduce its types. With
    // bDelete true neither is used, so this serves devices and scan groups too.
    return id_request(hServer, nCommand, nID, true, nZeroCode, (QDCollector*)nullptr, pop_collector);
}

// Name of a lookup: null, empty or longer than 63 bytes gives 119501.
int32 verify_lookup_name(const char* szName)
{
    if (szName == nullptr)
        return kErrNullArg;
    // At most 64 bytes are read, so a name without a NUL is not followed further. A result of 63
    // is the longest accepted name; 64 means longer and is refused.
    const size_t n = strnlen(szName, 64);
    return n == 0 || n > 63 ? kErrNullArg : 0;
}

// Lookup of an id by name, within a parent (collector or device) when
// bParent is set.
int32 id_by_name(QDHANDLE hServer, uint16 nCommand, bool bParent, uint32 nParentID, const char* szName,
                 uint32* pID)
{
    CtCall call;
    int32 nRet = call.begin(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = verify_lookup_name(szName)) != 0)
        return nRet;
    if (pID == nullptr)
        return kErrNullArg;
    // Separate from the 63-byte limit on the caller's text, because the UTF-8 form of a name can
    // take more bytes than the original.
    char scratch[kNameScratch];
    // Room for head, parent id (4), text length (2) and the longest UTF-8 name (128). Without a
    // parent 4 bytes stay unused, which does no harm since only the written bytes are sent.
    return ct_request(
        call, nCommand, QD_CMD_HEAD_API_LEN + 4 + 2 + kNameScratch,
        [&](char*& p) {
            // The parent id must come before the name; a collector lookup has no parent and its
            // body begins with the name.
            if (bParent)
                buffer_push_buildin_type(p, nParentID);
            uint16 nLen = 0;
            return buffer_push_string_sys_to_utf8(szName, p, scratch, kNameScratch, nLen, call.charset());
        },
        [&](char*& r, int32& nLeft) { return buffer_pop_buildin_type(*pID, r, nLeft); });
}

// Raw checks of the texts of a record (lengths in the caller's set).
int32 check_collector_texts(const QDCollector& c)
{
    // The limits are one less than 64, 128 and 512, so a text that passes has its NUL within that
    // many bytes.
    if (field_len(c.szName) > 63 || field_len(c.szDescription) > 127 || field_len(c.szExtParam) > 511)
        return kErrTooLong;
    return 0;
}

int32 check_device_texts(const QDDevice& d)
{
    // A device has one text more than the other two records, the address, with a limit of 31
    // bytes.
    if (field_len(d.szName) > 63 || field_len(d.szAddr) > 31 || field_len(d.szDescription) > 127 ||
        field_len(d.szExtParam) > 511)
        return kErrTooLong;
    return 0;
}

int32 check_scan_group_texts(const QDScanGroup& g)
{
    if (field_len(g.szName) > 63 || field_len(g.szDescrption) > 127 || field_len(g.szExtParam) > 511)
        return kErrTooLong;
    return 0;
}

// Add (bWithID false) or modify (the id before the record) of one record.
template <class Rec, class Push>
int32 write_record(QDHANDLE hServer, uint16 nCommand, int32 nMaxLen, bool bWithID, uint32 nID, const Rec* pRec,
                   int32 (*check)(const Rec&), Push push)
{
    CtCall call;
    int32 nRet = call.begin(hServer);
    if (nRet != 0)
        return nRet;
    if (pRec == nullptr)
        return kErrNullArg;
    // Runs before a request is built, so a refused record costs no allocation and no traffic. The
    // check is a plain function pointer, so a lambda passed for it must capture nothing.
    if ((nRet = check(*pRec)) != 0)
        return nRet;
    return ct_request(
        call, nCommand, nMaxLen,
        [&](char*& p) {
            // The object to modify is named by the argument, written ahead of the record; an add
            // leaves the id out and the body starts with the record.
            if (bWithID)
                buffer_push_buildin_type(p, nID);
            int32 nLen = nMaxLen;
            return push(*pRec, p, nLen, call.charset());
        },
        no_body);
}

// One page of a listing: the request body is the parent id (when there is
// one), the start id and the wanted count; the reply a page of records.
template <class Rec, class Pop>
int32 query_page(QDHANDLE hServer, uint16 nCommand, bool bParent, uint32 nParentID, uint32* pStartID, Rec* pRecs,
                 int32* pCount, Pop pop)
{
    CtCall call;
    int32 nRet = call.begin(hServer);
    if (nRet != 0)
        return nRet;
    if (pStartID == nullptr || pCount == nullptr || pRecs == nullptr)
        return kErrNullArg;
    // Copied before the exchange because *pCount is both input and output: on entry it is the room
    // in pRecs, later it receives the result. The copy stays the limit while the reply is read.
    const int32 nWanted = *pCount;
    RequestBuf request;
    // An exact size, not a maximum: 8 body bytes for start id and count, 12 with a parent id. The
    // buffer can thus be sent whole, without tracking the cursor as ct_request does.
    const int32 nLen = QD_CMD_HEAD_API_LEN + (bParent ? 4 : 0) + 8;
    if ((nRet = request.alloc(nLen, nCommand, call.timeout())) != 0)
        return nRet;
    char* p = request.body();
    if (bParent)
        buffer_push_buildin_type(p, nParentID);
    buffer_push_buildin_type(p, *pStartID);
    buffer_push_buildin_type(p, nWanted);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // The reply must at least hold the 4-byte result code before the page reader looks at it.
    if (reply.n < 4)
        return kErrParseShort;
    PageRules rules;
    rules.bExactTail = false;  // bytes after the next start id are ignored
    const QD_OS_CHARSET charset = call.charset();
    return read_page(reply.p, reply.n, nWanted, *pStartID, *pCount, rules,
                     [&](char*& r, int32& nLeft, int32 i) { return pop(&pRecs[i], r, nLeft, charset); });
}

// The listings hand back an iterator; nothing is sent yet.
template <class IT, class... Args>
int32 create_iterator(QDHANDLE hServer, QDHANDLE* pHIter, Args... args)
{
    // Only the handle is checked here, not the timeout. A connection with timeout 0 still gets its
    // iterator, and kErrNoTimeout comes from the first page, when query_page begins its call.
    int32 nRet = verify_serverID(hServer);
    if (nRet != 0)
        return nRet;
    if (pHIter == nullptr)
        return kErrNullArg;
    *pHIter = nullptr;
    IT* pIt = new (std::nothrow) IT(hServer, args...);
    if (pIt == nullptr)
        return kErrAlloc;
    *pHIter = hand_out_handle(pIt);
    // A null handle is reported as kErrAlloc, so on 0 the caller holds a usable handle, and on a
    // failure past the null check *pHIter is null.
    return *pHIter == nullptr ? kErrAlloc : 0;
}

// Arguments are checked before the handle, the reverse of the other operations: a null array with
// a bad handle gives kErrNullArg.
int32 query_status(QDHANDLE hServer, int8 nKind, const uint32* pIDs, int32 n, QDCtStatusInfo* pInfos, int32* pCodes)
{
    if (pIDs == nullptr || pInfos == nullptr || pCodes == nullptr)
        return kErrNullArg;
    if (n < 1 || n > 65535)
        return kErrStatusNum;
    return ct_query_status_info_in(hServer, nKind, pIDs, n, pInfos, pCodes);
}

// Status history takes two steps: `query` reads the collector or device record, then the raw
// records of the tag named in its nStatusTagID are fetched. If the first step fails, pCount and
// pRecords are not touched.
template <class Rec>
int32 status_records(QDHANDLE hServer, uint32 nID, int32 (*query)(QDHANDLE, uint32, Rec*), const QDTime* pStart,
                     const QDTime* pEnd, int32* pCount, QDRecord* pRecords)
{
    Rec rec;
    memset(&rec, 0, sizeof rec);
    int32 nRet = query(hServer, nID, &rec);
    if (nRet != 0)
        return nRet;
    return ar_query_raw_records(hServer, rec.nStatusTagID, pStart, pEnd, pCount, pRecords);
}

}  // namespace

// ---- iterators and page functions ----------------------------------------------

int32 CQueryCollectorIT::GetItemsFromSrv(int32* pCount)
{
    // The start id lives in the iterator and is passed by address, so the position carries over
    // from one page to the next.
    return ct_query_all_collectors_in(m_serverID, &m_nStartID, m_items, pCount);
}

int32 CQueryDeviceIT::GetItemsFromSrv(int32* pCount)
{
    // The parent id is kept in the iterator because each page request names it again; a page with
    // another id would list another collector's devices.
    return ct_query_all_devices_of_collector_in(m_serverID, &m_nStartID, m_items, pCount, m_nCollectorID);
}

int32 CQueryScanGroupIT::GetItemsFromSrv(int32* pCount)
{
    return ct_query_all_scan_groups_of_device_in(m_serverID, &m_nStartID, m_items, pCount, m_nDeviceID);
}

int32 ct_query_all_collectors_in(QDHANDLE hServer, uint32* pStartID, QDCollector* pCollectors, int32* pCount)
{
    // With bParent false the 0 is a placeholder and is not sent.
    return query_page(hServer, QD_CMD_CT_QUERY_ALL_COLLECTORS, false, 0, pStartID, pCollectors, pCount,
                      pop_collector);
}

int32 ct_query_all_devices_of_collector_in(QDHANDLE hServer, uint32* pStartID, QDDevice* pDevices, int32* pCount,
                                           uint32 nCollectorID)
{
    return query_page(hServer, QD_CMD_CT_QUERY_DEVICES_OF_COLLECTOR, true, nCollectorID, pStartID, pDevices, pCount,
                      buffer_pop_device);
}

int32 ct_query_all_scan_groups_of_device_in(QDHANDLE hServer, uint32* pStartID, QDScanGroup* pGroups,
                                            int32* pCount, uint32 nDeviceID)
{
    return query_page(hServer, QD_CMD_CT_QUERY_SCAN_GROUPS_OF_DEVICE, true, nDeviceID, pStartID, pGroups, pCount,
                      buffer_pop_scan_group);
}

// ---- status ---------------------------------------------------------------------------

namespace qd_api_ct {

// After the result code the reply holds one entry per id, in request order: a 4-byte code and, if
// that is 0, 10 bytes of status. Two ids, the first answered and the second refused, take 14 + 4 =
// 18 bytes.
int32 read_status_reply(const char* pReply, int32 nReply, int32 n, QDCtStatusInfo* pInfos, int32* pCodes)
{
    char* p = nullptr;
    int32 nLeft = 0;
    int32 nCode = open_reply(pReply, nReply, p, nLeft);
    // A failure of the reply as a whole leaves pCodes as it was, so the codes preset by
    // ct_query_status_info_in remain.
    if (nCode != 0)
        return nCode;
    for (int32 i = 0; i < n; ++i) {
        int32 nItem = 0;
        // Entries read before the break keep their codes and values; the later ones still hold the
        // preset, which marks them as not answered.
        if (buffer_pop_buildin_type(nItem, p, nLeft) != 0)
            return kErrShortReply;
        pCodes[i] = nItem;
        // A refused entry has no status bytes, so the cursor already stands at the next entry.
        // pInfos[i] is left unwritten, and callers must look at pCodes[i] before using it.
        if (nItem != 0)
            continue;
        // One test covers the three reads below, whose results are therefore not checked one by
        // one.
        if (nLeft < 10)
            return kErrShortReply;
        QDCtStatusInfo& info = pInfos[i];
        buffer_pop_buildin_type(info.nStatusValue, p, nLeft);
        buffer_pop_buildin_type(info.nTotalTag, p, nLeft);
        buffer_pop_buildin_type(info.nActiveTag, p, nLeft);
    }
    return GetRetCode(n, pCodes, kErrStatusPreset);
}

}  // namespace qd_api_ct

int32 ct_query_status_info_in(QDHANDLE hServer, int8 nKind, const uint32* pIDs, int32 n, QDCtStatusInfo* pInfos,
                              int32* pCodes)
{
    if (pIDs == nullptr || pInfos == nullptr || pCodes == nullptr)
        return kErrNullArg;
    // The count travels as uint16, so 65535 is the most it can express; 65536 would be sent as 0.
    if (n < 1 || n > 65535)
        return kErrStatusNum;
    CtCall call;
    int32 nRet = call.begin(hServer);
    if (nRet != 0)
        return nRet;
    // Set before the exchange so that a failed allocation, send or reply leaves each entry marked
    // as not answered. Failures above this point leave the caller's codes untouched.
    for (int32 i = 0; i < n; ++i)
        pCodes[i] = kErrStatusPreset;
    RequestBuf request;
    // The body takes 1 byte for the kind, 2 for the count and 4 per id. With n = 2 that is 11 of
    // the 17 bytes requested, the rest being the head.
    if ((nRet = request.alloc(4 * n + 9, QD_CMD_CT_QUERY_STATUS_INFO, call.timeout())) != 0)
        return nRet;
    char* p = request.body();
    buffer_push_buildin_type(p, nKind);
    buffer_push_buildin_type(p, (uint16)n);
    for (int32 i = 0; i < n; ++i)
        buffer_push_buildin_type(p, pIDs[i]);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    return qd_api_ct::read_status_reply(reply.p, reply.n, n, pInfos, pCodes);
}

// Writes one snapshot to the status tag of each device the collector's listing delivers, with the
// given time, value 0 and nStatus as the quality. Devices are saved in batches, and the first
// failure is returned once the rest has been tried.
int32 UpdateDeviceStatusOfCollector(QDHANDLE hServer, uint32 nCollectorID, uint32 nSec, uint16 nMsec,
                                    uint16 nStatus)
{
    QDHANDLE hIter = nullptr;
    int32 nRet = ct_query_devices_of_collector(hServer, nCollectorID, &hIter);
    if (nRet != 0)
        return nRet;
    std::vector<uint32> ids;
    std::vector<QDRecord> records;
    std::vector<int32> codes;
    int32 nResult = 0;
    // Sends the collected batch and empties it. ids, records and codes are parallel arrays, so
    // they must have equal length and be filled and cleared together. An empty batch sends
    // nothing, as with a collector without devices.
    auto save = [&]() {
        if (ids.empty())
            return;
        codes.assign(ids.size(), 0);
        int32 nSave = sn_save_snapshots(hServer, (int32)ids.size(), ids.data(), records.data(), codes.data());
        // Only the first failure is kept, and the loop goes on: one failed batch does not stop the
        // others from being saved.
        if (nSave != 0 && nResult == 0)
            nResult = nSave;
        ids.clear();
        records.clear();
    };
    // Growing the vectors can throw. Catching it here keeps the exception from leaving the
    // function and lets the iterator be freed below.
    try {
        ids.reserve(qd_api_ct::kStatusBatch);
        records.reserve(qd_api_ct::kStatusBatch);
        QDDevice device;
        int32 nStep = 0;
        while ((nStep = ut_get_item_step(hIter, &device)) == 0) {
            // A full batch is sent when the next device arrives, not when it fills up. With
            // kStatusBatch + 1 devices this saves one full batch, and the final save takes the
            // single one left.
            if ((int32)ids.size() == qd_api_ct::kStatusBatch)
                save();
            QDRecord rec;
            memset(&rec, 0, sizeof rec);
            rec.nSec = (int32)nSec;
            rec.nMsec = (int16)nMsec;
            // The status is stored as the record's quality; the value itself stays 0.
            rec.nQuality = nStatus;
            rec.nTagType = QD_TAG_TYPE_INT32;
            rec.value.nInt32 = 0;
            ids.push_back(device.nStatusTagID);
            records.push_back(rec);
        }
        // Sends the last, usually partial batch. It also runs when the listing broke off with an
        // error, so the devices read up to then are still saved.
        save();
        // QD_ITER_END is the normal end of the listing and not a failure. Another step code is
        // reported unless a save failed earlier.
        if (nStep != QD_ITER_END && nResult == 0)
            nResult = nStep;
    } catch (const std::bad_alloc&) {
        nResult = kErrAlloc;
    }
    // Reached after success, a failed step and a failed allocation alike, so the iterator is
    // released on each path that created it.
    ut_free_iterator(hIter);
    return nResult;
}

// ---- exports ------------------------------------------------------------------------

extern "C" {

int32 ct_add_collector(QDHANDLE hServer, const QDCollector* pCollector)
{
    return write_record<QDCollector>(
        hServer, QD_CMD_CT_ADD_COLLECTOR, QD_CT_ADD_COLLECTOR_REQ_MAX, false, 0, pCollector,
        [](const QDCollector& c) -> int32 {
            // Type, name length and empty name come first, each with its own code, before the
            // remaining texts. A record with type 4 and no name gives kErrCollectorType, not
            // kErrEmptyCollectorName.
            if (c.nType < 0 || c.nType > 3)
                return kErrCollectorType;
            if (field_len(c.szName) > 63)
                return kErrTooLong;
            if (field_len(c.szName) == 0)
                return kErrEmptyCollectorName;
            return check_collector_texts(c);
        },
        buffer_push_collector);
}

int32 ct_modify_collector(QDHANDLE hServer, uint32 nCollectorID, const QDCollector* pCollector)
{
    // A modify checks text lengths alone on this side; the type range and the empty name are
    // tested by the add.
    return write_record<QDCollector>(hServer, QD_CMD_CT_MODIFY_COLLECTOR, QD_CT_MODIFY_COLLECTOR_REQ_MAX, true,
                                     nCollectorID, pCollector, check_collector_texts, buffer_push_collector);
}

int32 ct_delete_collector(QDHANDLE hServer, uint32 nCollectorID)
{
    return delete_by_id(hServer, QD_CMD_CT_DELETE_COLLECTOR, nCollectorID, kErrDeleteCollector0);
}

int32 ct_query_collector(QDHANDLE hServer, uint32 nCollectorID, QDCollector* pCollector)
{
    return id_request(hServer, QD_CMD_CT_QUERY_COLLECTOR, nCollectorID, false, 0, pCollector, pop_collector);
}

int32 ct_query_all_collectors(QDHANDLE hServer, QDHANDLE* pHIter)
{
    return create_iterator<CQueryCollectorIT>(hServer, pHIter);
}

int32 ct_query_collector_id_by_name(QDHANDLE hServer, const char* szCollectorName, uint32* pnCollecotrID)
{
    return id_by_name(hServer, QD_CMD_CT_QUERY_COLLECTOR_ID_BY_NAME, false, 0, szCollectorName, pnCollecotrID);
}

int32 ct_add_device(QDHANDLE hServer, const QDDevice* pDevice)
{
    return write_record<QDDevice>(hServer, QD_CMD_CT_ADD_DEVICE, QD_CT_ADD_DEVICE_REQ_MAX, false, 0, pDevice,
                                  check_device_texts, buffer_push_device);
}

int32 ct_modify_device(QDHANDLE hServer, uint32 nDeviceID, const QDDevice* pDevice)
{
    return write_record<QDDevice>(hServer, QD_CMD_CT_MODIFY_DEVICE, QD_CT_MODIFY_DEVICE_REQ_MAX, true, nDeviceID,
                                  pDevice, check_device_texts, buffer_push_device);
}

int32 ct_delete_device(QDHANDLE hServer, uint32 nDeviceID)
{
    return delete_by_id(hServer, QD_CMD_CT_DELETE_DEVICE, nDeviceID, kErrDeleteDevice0);
}

int32 ct_query_device(QDHANDLE hServer, uint32 nDeviceID, QDDevice* pDevice)
{
    return id_request(hServer, QD_CMD_CT_QUERY_DEVICE, nDeviceID, false, 0, pDevice, buffer_pop_device);
}

int32 ct_query_devices_of_collector(QDHANDLE hServer, uint32 nCollectorID, QDHANDLE* pHIter)
{
    return create_iterator<CQueryDeviceIT>(hServer, pHIter, nCollectorID);
}

int32 ct_query_device_id_by_name(QDHANDLE hServer, uint32 nCollectorID, const char* szDeviceName, uint32* pnDeviceID)
{
    // The collector id is sent with the name, so the name is looked up among that collector's
    // devices.
    return id_by_name(hServer, QD_CMD_CT_QUERY_DEVICE_ID_BY_NAME, true, nCollectorID, szDeviceName, pnDeviceID);
}

int32 ct_add_scan_group(QDHANDLE hServer, const QDScanGroup* pScanGroup)
{
    return write_record<QDScanGroup>(hServer, QD_CMD_CT_ADD_SCAN_GROUP, QD_CT_ADD_SCAN_GROUP_REQ_MAX, false, 0,
                                     pScanGroup, check_scan_group_texts, buffer_push_scan_group);
}

int32 ct_modify_scan_group(QDHANDLE hServer, uint32 nScanGroupID, const QDScanGroup* pScanGroup)
{
    return write_record<QDScanGroup>(hServer, QD_CMD_CT_MODIFY_SCAN_GROUP, QD_CT_MODIFY_SCAN_GROUP_REQ_MAX, true,
                                     nScanGroupID, pScanGroup, check_scan_group_texts, buffer_push_scan_group);
}

int32 ct_delete_scan_group(QDHANDLE hServer, uint32 nScanGroupID)
{
    return delete_by_id(hServer, QD_CMD_CT_DELETE_SCAN_GROUP, nScanGroupID, kErrDeleteScanGroup0);
}

int32 ct_query_scan_group(QDHANDLE hServer, uint32 nScanGroupID, QDScanGroup* pScanGroup)
{
    return id_request(hServer, QD_CMD_CT_QUERY_SCAN_GROUP, nScanGroupID, false, 0, pScanGroup,
                      buffer_pop_scan_group);
}

int32 ct_query_scan_groups_of_device(QDHANDLE hServer, uint32 nDeviceID, QDHANDLE* pHIter)
{
    return create_iterator<CQueryScanGroupIT>(hServer, pHIter, nDeviceID);
}

int32 ct_query_scan_group_id_by_name(QDHANDLE hServer, uint32 nDeviceID, const char* szScanGroupName,
                                     uint32* pnScanGroupID)
{
    return id_by_name(hServer, QD_CMD_CT_QUERY_SCANGROUP_ID_BY_NAME, true, nDeviceID, szScanGroupName,
                      pnScanGroupID);
}

int32 ct_query_collector_status(QDHANDLE hServer, uint32* nCollectorIDs, int32 nNum, QDCtStatusInfo* pStatusInfos,
                                int32* nErrCodes)
{
    // Collectors and devices share one command; the kind byte at the front of the body tells the
    // node which sort of ids follow.
    return query_status(hServer, QD_CT_STATUS_COLLECTOR, nCollectorIDs, nNum, pStatusInfos, nErrCodes);
}

int32 ct_query_device_status(QDHANDLE hServer, uint32* nDeviceIDs, int32 nNum, QDCtStatusInfo* pStatusInfos,
                             int32* nErrCodes)
{
    return query_status(hServer, QD_CT_STATUS_DEVICE, nDeviceIDs, nNum, pStatusInfos, nErrCodes);
}

int32 ct_query_collector_status_rec(QDHANDLE hServer, uint32 nCollectorID, const QDTime* pStartTime,
                                    const QDTime* pEndTime, int32* pRecNum, QDRecord* records)
{
    // The record type must match the query function passed, as the template fills a Rec through it
    // and then takes nStatusTagID from it.
    return status_records<QDCollector>(hServer, nCollectorID, ct_query_collector, pStartTime, pEndTime, pRecNum,
                                       records);
}

int32 ct_query_device_status_rec(QDHANDLE hServer, uint32 nDeviceID, const QDTime* pStartTime,
                                 const QDTime* pEndTime, int32* pRecNum, QDRecord* records)
{
    return status_records<QDDevice>(hServer, nDeviceID, ct_query_device, pStartTime, pEndTime, pRecNum, records);
}

int32 ct_query_update_status_inter(QDHANDLE hServer, int32* pInterval)
{
    CtCall call;
    int32 nRet = call.begin(hServer);
    if (nRet != 0)
        return nRet;
    if (pInterval == nullptr)
        return kErrNullArg;
    // The request is a head alone: the writer leaves the cursor at the start of the body, so the
    // computed send length covers just the head.
    return ct_request(
        call, QD_CMD_CT_QUERY_UPDATE_STATUS_INTER, QD_CMD_HEAD_API_LEN, [](char*&) { return 0; },
        [&](char*& r, int32& nLeft) { return buffer_pop_buildin_type(*pInterval, r, nLeft); });
}

}  // extern "C"
