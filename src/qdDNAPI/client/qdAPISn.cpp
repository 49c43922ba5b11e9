// Snapshot operations: saves (waiting, without waiting, out of order),
// queries, and the change and REST registrations.
#include "qdAPISn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "GlobalManager.h"
#include "proto_snapshot.h"
#include "qdAPICommon.h"

namespace {

// Codes this code returns on its own account, next to those it passes on from packing, sending and
// unpacking; 0 is success throughout. kErrNotProcessed and kErrNotAnswered are also the starting
// value of per-record codes, so a record nothing touches later still reports that it was not
// handled.
const int32 kErrNullArg = 119501;
const int32 kErrBadHandle = 119502;
const int32 kErrTagIdZero = 119512;
const int32 kErrStrBlobLen = 119540;
const int32 kErrRecordTime = 119541;
const int32 kErrRecNum = 119545;
const int32 kErrQueryBuffer = 119547;
const int32 kErrNotProcessed = 119609;
const int32 kErrNotAnswered = 119610;
const int32 kErrShortReply = 119613;
const int32 kErrNoTags = 119679;
const int32 kErrNoMemory = 110241;

// Both modes are bits of m_nMode tested with &, so a mode of 3 turns both on.
const int32 kModeCallerType = 1;  // take nTagType from the caller's record
const int32 kModeKeepOrder = 2;   // do not sort the out-of-order save

const uint16 kCancelTimeout = 1;  // seconds, head and exchange of cancel-all

// Guards value.strBlob: its pBuf and nLenBuf are read below only after this has held for the
// record's nTagType.
bool is_str_blob(uint8 nType)
{
    return nType == QD_TAG_TYPE_STRING || nType == QD_TAG_TYPE_BLOB;
}

// Has to pass before the count sizes an array or is cast to size_t or uint16, since a negative
// count would turn into a huge one there.
bool rec_num_ok(int32 n)
{
    return n >= 1 && n <= QD_SN_MAX_RECORDS;
}

ProtoCmdHeadAPI make_head(uint16 nCmd, uint16 nTimeOut)
{
    ProtoCmdHeadAPI head;
    // Clears whatever the assignments below do not set, so no stray stack bytes are left in the
    // head.
    memset(&head, 0, sizeof(head));
    head.nCommand = nCmd;
    head.nTimeout = nTimeOut;
    head.nVersion = 0;
    return head;
}

// The value rule of a string or blob to be saved: 0, or 119540. A string is
// sent with its NUL, which must be the last byte counted.
int32 check_save_value(const QDRecord& r)
{
    // Other types have no length to check and pass at once. nTagType must be final by now, whether
    // it came from the caller or from the lookup.
    if (!is_str_blob(r.nTagType))
        return 0;
    const uint16 nLen = r.value.strBlob.nLenBuf;
    // Must come before the strnlen below, which reads pBuf. An empty string is saved with length
    // 1, its NUL; length 0 is refused for strings and blobs alike.
    if (r.value.strBlob.pBuf == nullptr || nLen < 1 || nLen > QD_MAX_STR_BLOB_LEN)
        return kErrStrBlobLen;
    // "abc" with nLen 4 gives strnlen 3, and 3 + 1 equals 4, so it passes. With nLen 3 no NUL is
    // found inside the length, strnlen gives 3, and 4 differs from 3. With nLen 6 the NUL comes
    // too early, and 4 differs from 6. strnlen reads no further than nLen bytes, so an
    // unterminated value is not overrun.
    if (r.nTagType == QD_TAG_TYPE_STRING && strnlen(r.value.strBlob.pBuf, nLen) + 1 != nLen)
        return kErrStrBlobLen;
    return 0;
}

// Result of a reply that holds only a result code; one shorter than the code
// counts as success.
int32 reply_code(const char* pReply, int32 nLen)
{
    if (pReply == nullptr || nLen < 4)
        return 0;
    int32 nCode = 0;
    unpack_value(pReply, &nCode, 4, false);
    return nCode;
}

// Exchanges a packed registration with host and backup and returns the
// reply's code.
int32 exchange_registration(ServerIDInfo* pServer, char* pSendBuf, int32 nLenSendBuf, uint16 nTimeOut)
{
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = ApiRySendRecvHostAndBackup(pServer, pSendBuf, nLenSendBuf, &pReply, &nReplyLen, nTimeOut);
    if (nRet == 0)
        nRet = reply_code(pReply, nReplyLen);
    // The code has been read out of the reply by now, so the buffer can go. pSendBuf stays with
    // the caller, because the callers release it in different ways: proto_pack_free for packed
    // messages, delete[] in unregister_all.
    netclient_free(pReply);
    return nRet;
}

// Chooses the command, the log line and, after success, which stored callback is replaced.
// UnregisterSome replaces neither.
enum class TagListCmd { Register, RegisterValueChange, UnregisterSome };

// Shared course of the three calls that send a tag list: check, pack, exchange with host and
// backup, and store pFunc last. pFunc is ignored for UnregisterSome.
int32 register_tag_list(TagListCmd kind, QDHANDLE hServer, int32 nTagNum, uint32* pTagIDs, QDSnCallBack pFunc)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    // A registration without tags means nothing to the server; refused as
    // the cancellation refuses it.
    if (nTagNum <= 0)
        return kErrNoTags;
    // With the count already known to be at least 1, this test lets the log line of UnregisterSome
    // read pTagIDs[0].
    if (pTagIDs == nullptr)
        return kErrNullArg;

    // Both point into the connection's own strings, so they may be used only while server holds
    // the connection.
    const char* szHost = server->strHostIP.c_str();
    const char* szBackup = server->strBackUpIP.c_str();
    uint16 nCmd = 0;
    switch (kind) {
    case TagListCmd::Register:
        nCmd = QD_CMD_SN_REGISTER_CALLBACK;
        log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, " sn_register_callback to  %s, %s", szHost, szBackup);
        break;
    case TagListCmd::RegisterValueChange:
        nCmd = QD_CMD_SN_VALUE_CHANGE_REGISTER_CALLBACK;
        log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, " sn_register_value_change_callback to  %s, %s", szHost,
                       szBackup);
        break;
    case TagListCmd::UnregisterSome:
        nCmd = QD_CMD_SN_UNREGISTER_CALLBACK_OF_SOMETAG;
        log3_write_msg(p->m_logfilehandle, API_LL_DEBUG,
                       " sn_unregister_callback_of_sometag to  %s, %s, tagnum %d, pTagIDArray[0] %d", szHost,
                       szBackup, nTagNum, (int)pTagIDs[0]);
        break;
    }

    // Read once, so that the head and the exchange carry the same time-out even if another thread
    // changes it meanwhile.
    const uint16 nTimeOut = server->nTimeOut.load();
    ProtoCmdHeadAPI head = make_head(nCmd, nTimeOut);
    ProtoSnRegisterCallback proto;
    proto.nTagNum = nTagNum;
    // The caller's array is referred to, not copied, so it must stay unchanged until the message
    // is packed.
    proto.pTagID = pTagIDs;
    char* pSendBuf = nullptr;
    int32 nLenSendBuf = 0;
    int32 nRet = proto_pack_sn_register_callback(&head, &proto, &pSendBuf, &nLenSendBuf);
    if (nRet == 0)
        nRet = exchange_registration(server.get(), pSendBuf, nLenSendBuf, nTimeOut);
    proto_pack_free(pSendBuf);
    // The callback changes only after the exchange gave 0, so a refused registration leaves the
    // earlier one in force. It is set on the shared API object and the setters are given no server
    // handle. Cancelling some tags keeps the callback, as other tags may still need it.
    if (nRet == 0) {
        if (kind == TagListCmd::Register)
            p->set_sn_callback(pFunc);
        else if (kind == TagListCmd::RegisterValueChange)
            p->set_sn_value_change_callback(pFunc);
    }
    return nRet;
}

// Cancels every tag of one kind of registration: the message is the bare command head without a
// tag list, and the wait is kCancelTimeout instead of the connection's own time-out. nCmd also
// picks the callback to clear, and any command other than QD_CMD_SN_UNREGISTER_CALLBACK clears the
// value-change one, so a further command would need its own branch.
int32 unregister_all(QDHANDLE hServer, uint16 nCmd)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    // Allocated here rather than by a pack function, hence the delete[] below. The nothrow form
    // turns a lack of memory into a return code, as this is reached from extern "C" functions.
    char* pSendBuf = new (std::nothrow) char[QD_CMD_HEAD_API_LEN];
    if (pSendBuf == nullptr)
        return kErrNoMemory;
    int32 nLen = QD_CMD_HEAD_API_LEN;
    proto_pack_cmd_head(make_head(nCmd, kCancelTimeout), pSendBuf, &nLen);
    int32 nRet = exchange_registration(server.get(), pSendBuf, QD_CMD_HEAD_API_LEN, kCancelTimeout);
    delete[] pSendBuf;
    // After a failed exchange the callback stays set, because the server may still hold the
    // registration and send changes.
    if (nRet == 0) {
        if (nCmd == QD_CMD_SN_UNREGISTER_CALLBACK)
            p->set_sn_callback(nullptr);
        else
            p->set_sn_value_change_callback(nullptr);
    }
    return nRet;
}

// Follows the same course as register_tag_list, but with pairs of tag and field instead of plain
// tag ids, and it stores no callback. bRegister only selects the command and the log line.
int32 register_rest(bool bRegister, QDHANDLE hServer, int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    QDAPICommon* p = get_global_var();
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    if (nTagNum <= 0)
        return kErrNoTags;
    if (pRegInfoArray == nullptr)
        return kErrNullArg;
    const char* szHost = server->strHostIP.c_str();
    const char* szBackup = server->strBackUpIP.c_str();
    if (bRegister)
        log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, " sn_register_Ex to  %s, %s", szHost, szBackup);
    else
        log3_write_msg(p->m_logfilehandle, API_LL_DEBUG,
                       " sn_unregister_callback_Rest to  %s, %s, tagnum %d, pTagArray[0] %d:%d", szHost, szBackup,
                       nTagNum, (int)pRegInfoArray[0].nTagID, (int)pRegInfoArray[0].nFieldID);

    const uint16 nTimeOut = server->nTimeOut.load();
    ProtoCmdHeadAPI head = make_head(bRegister ? QD_CMD_SN_REGISTER_REST : QD_CMD_SN_UNREGISTER_REST, nTimeOut);
    ProtoSnRegisterRest proto;
    proto.nTagNum = nTagNum;
    proto.pRegInfo = pRegInfoArray;
    char* pSendBuf = nullptr;
    int32 nLenSendBuf = 0;
    int32 nRet = proto_pack_sn_register_Rest(&head, &proto, &pSendBuf, &nLenSendBuf);
    if (nRet == 0)
        nRet = exchange_registration(server.get(), pSendBuf, nLenSendBuf, nTimeOut);
    proto_pack_free(pSendBuf);
    return nRet;
}

// Marks a tag the type cache does not hold yet.
const int32 kTypeNotCached = -1;

// The cached types of a batch's tags, read in one pass under the
// connection's shared cache lock instead of one lookup and one lock per
// record; a tag not cached is left to get_tag_type, which asks the server.
void cached_tag_types(ServerIDInfo& server, int32 n, const uint32* pTagIDs, std::vector<int32>& types)
{
    // Needs a count already checked by rec_num_ok. It can throw std::bad_alloc, which the callers
    // catch and turn into kErrNoMemory.
    types.resize((size_t)n);
    QDAPICommon::cached_tag_types(server, n, pTagIDs, types.data(), kTypeNotCached);
}

// A record's type from the batch's cached types, or from the server.
int32 tag_type_of(QDAPICommon* p, QDHANDLE hServer, const std::vector<int32>& cached, int32 i, uint32 nTagID,
                  uint8& nType, uint16& nTimeOut)
{
    // The marker -1 lies outside the 0 to 255 a uint8 type can hold, which is why the cached types
    // are kept as int32. Not to be called in the caller-type mode, where cached stays empty and
    // has no element i.
    if (cached[(size_t)i] != kTypeNotCached) {
        nType = (uint8)cached[(size_t)i];
        return 0;
    }
    return p->get_tag_type(hServer, nTagID, nType, nTimeOut);
}

// Key order of the out-of-order save: tag id (unsigned), then time.
int compare_entry(uint32 nTag1, QDRecord* pRec1, uint32 nTag2, QDRecord* pRec2)
{
    // make_key encodes this same order in integers. The two must change together, or the heap on
    // records and the heap on keys would sort differently.
    if (nTag1 != nTag2)
        return nTag1 < nTag2 ? -1 : 1;
    return CompareQDRecord(pRec1, pRec2);
}

}  // namespace

// ---- sorting -----------------------------------------------------------------

int CompareQDRecord(QDRecord* pRec1, QDRecord* pRec2)
{
    // Compares instead of subtracting, so that times far apart cannot overflow. A result of 0
    // means the same second and millisecond; type and value are not looked at.
    if (pRec1->nSec != pRec2->nSec)
        return pRec1->nSec < pRec2->nSec ? -1 : 1;
    if (pRec1->nMsec != pRec2->nMsec)
        return pRec1->nMsec < pRec2->nMsec ? -1 : 1;
    return 0;
}

void SwapQDRecord(QDRecord* pRec1, QDRecord* pRec2)
{
    // Copies the struct alone: a string's or blob's pBuf pointer moves with its record, while the
    // bytes it points to stay where they are.
    QDRecord tmp = *pRec1;
    *pRec1 = *pRec2;
    *pRec2 = tmp;
}

// Sift-down of a heap whose top is the smallest entry.
void TagsQDRecordHeapAdjust(uint32* nTagIDs, QDRecord* records, int i, int nLength)
{
    // Expects the subtrees below i to be heaps already; entries from nLength on are left alone. A
    // tag id and its record sit at the same index of two arrays, so each move is made in both.
    uint32 nHeldTag = nTagIDs[i];
    QDRecord held = records[i];
    for (;;) {
        int child = 2 * i + 1;
        if (child >= nLength)
            break;
        // Picks the smaller child, and the left one on a tie.
        if (child + 1 < nLength &&
            compare_entry(nTagIDs[child + 1], &records[child + 1], nTagIDs[child], &records[child]) < 0)
            ++child;
        // An equal child is not lifted either. Together with the tie above this fixes where equal
        // entries end up, and so which of them comes first after the sort.
        if (compare_entry(nTagIDs[child], &records[child], nHeldTag, &held) >= 0)
            break;
        nTagIDs[i] = nTagIDs[child];
        records[i] = records[child];
        nTagIDs[child] = nHeldTag;
        records[child] = held;
        i = child;
    }
}

namespace {

// The sort key of one entry and where the entry was: tag id, then seconds
// (signed, flipped into unsigned order) in one word, milliseconds after.
struct SortKey {
    uint64 nHi;
    uint32 nLo;
    // Takes no part in the comparison, so entries with the same tag and time are equal wherever
    // they stood. Once the keys are sorted it is the only link back to the record.
    int32 nAt;
};

SortKey make_key(uint32 nTag, const QDRecord& r, int32 nAt)
{
    // Tag 5 at second 10, millisecond 20 gives nHi 0x000000058000000A and nLo 0x8014. Flipping the
    // top bit puts negative values first under unsigned comparison: second -1 becomes 0x7FFFFFFF,
    // just below the 0x80000000 of second 0. The tag needs no flip, being unsigned already.
    return SortKey{((uint64)nTag << 32) | ((uint32)r.nSec ^ 0x80000000u), (uint32)((uint16)r.nMsec ^ 0x8000u), nAt};
}

int compare_key(const SortKey& a, const SortKey& b)
{
    // Gives the same sign as compare_entry for the entries behind the keys. The save code relies
    // on 0 meaning the same tag and time when it drops repeats.
    if (a.nHi != b.nHi)
        return a.nHi < b.nHi ? -1 : 1;
    if (a.nLo != b.nLo)
        return a.nLo < b.nLo ? -1 : 1;
    return 0;
}

// TagsQDRecordHeapAdjust step for step, on keys.
void key_heap_adjust(SortKey* keys, int i, int nLength)
{
    const SortKey held = keys[i];
    for (;;) {
        int child = 2 * i + 1;
        if (child >= nLength)
            break;
        // The tie rules, left child here and stopping at an equal child below, must match
        // TagsQDRecordHeapAdjust exactly, or equal entries would end in a different order.
        if (child + 1 < nLength && compare_key(keys[child + 1], keys[child]) < 0)
            ++child;
        if (compare_key(keys[child], held) >= 0)
            break;
        keys[i] = keys[child];
        keys[child] = held;
        i = child;
    }
}

// Byte d of a key, least significant first: nLo's four, then nHi's eight.
inline uint32 key_byte(const SortKey& k, int d)
{
    // For nLo 0x8014, d = 0 gives 0x14, d = 1 gives 0x80, and d = 2 and 3 give 0, as make_key
    // fills only the low 16 bits. From d = 4 on the shift on nHi runs from 0 to 56, so d = 11 is
    // the top byte of the tag id.
    return d < 4 ? (k.nLo >> (8 * d)) & 0xFFu : (uint32)(k.nHi >> (8 * (d - 4))) & 0xFFu;
}

constexpr size_t kRadixMin = 256;  // below this many keys a comparison sort is quicker

// Descending by (nHi, nLo). Large batches (a merged batch of the buffer
// service holds tens of thousands) go through a byte-wise radix sort, least
// significant byte first, which skips the bytes every key shares; the
// comparison sort costs a growing number of mispredicted branches per key.
void sort_keys_descending(std::vector<SortKey>& keys)
{
    const size_t n = keys.size();
    if (n < kRadixMin) {
        // std::sort may place equal keys in any order. That does no harm, because order_keys
        // discards this result as soon as it finds two equal keys.
        std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
            return a.nHi > b.nHi || (a.nHi == b.nHi && a.nLo > b.nLo);
        });
        return;
    }
    constexpr int kBytes = 12;
    // One row of 256 counters per byte position, all filled in a single pass. The rows stay right
    // through the later passes, since those move keys but do not change them.
    std::vector<uint32> counts((size_t)kBytes * 256, 0);
    for (const SortKey& k : keys)
        for (int d = 0; d < kBytes; ++d)
            ++counts[(size_t)d * 256 + (255 - key_byte(k, d))];  // flipped: descending
    // Each pass writes from src to dst and then swaps the two. This allocation and the one for
    // counts come before any key moves, so a failure here leaves keys as they were.
    std::vector<SortKey> spare(n);
    SortKey* src = keys.data();
    SortKey* dst = spare.data();
    for (int d = 0; d < kBytes; ++d) {
        uint32* c = &counts[(size_t)d * 256];
        // A counter equal to n means that all n keys fall into that one slot. The two always-zero
        // bytes of nLo are skipped this way, and so are the four tag bytes when the batch has a
        // single tag.
        if (std::find(c, c + 256, (uint32)n) != c + 256)
            continue;  // one value for every key: this byte orders nothing
        // Turns the counts into the first position of each slot: counts 2, 0, 3 become 0, 2, 2.
        uint32 at = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32 k = c[b];
            c[b] = at;
            at += k;
        }
        // Walking src forwards and advancing the slot's position keeps keys with the same byte in
        // the order of the earlier passes. Without that, sorting from the least significant byte
        // up would lose what those passes achieved.
        for (size_t i = 0; i < n; ++i)
            dst[c[255 - key_byte(src[i], d)]++] = src[i];
        std::swap(src, dst);
    }
    // After an odd number of passes that were not skipped, the sorted keys lie in spare and have
    // to be handed over.
    if (src != keys.data())
        keys.swap(spare);
}

// Puts keys into the order TagsQDRecordHeapSort gives their entries: the
// heap's, step for step. Without equal keys any sort gives that order, and a
// quicker one is used; equal keys take the heap, whose placing of them
// decides which repeat is kept.
void order_keys(std::vector<SortKey>& keys)
{
    // Kept because the heap must start from the given order: fed with sorted keys it would place
    // equal ones differently. May throw std::bad_alloc, as may the sort below.
    std::vector<SortKey> original(keys);
    sort_keys_descending(keys);
    bool bEqual = false;
    // Equal keys are neighbours once sorted, so comparing each key with the one before finds any
    // repeat.
    for (size_t i = 1; i < keys.size() && !bEqual; ++i)
        bEqual = compare_key(keys[i - 1], keys[i]) == 0;
    if (!bEqual)
        return;
    keys.swap(original);
    const int length = (int)keys.size();
    // Builds the heap from the last entry that has a child back to the top; for five keys that is
    // index 1, then 0.
    for (int i = length / 2 - 1; i >= 0; --i)
        key_heap_adjust(keys.data(), i, length);
    // The smallest key goes behind the shrinking heap each round. Keys 3, 1, 2 form the heap 1, 3,
    // 2; the first swap and adjustment give 2, 3, 1, and the second gives 3, 2, 1.
    for (int last = length - 1; last >= 1; --last) {
        std::swap(keys[0], keys[(size_t)last]);
        key_heap_adjust(keys.data(), 0, last);
    }
}

}  // namespace

// Moving the smallest entry to the end each round leaves descending order.
// The order is found on small keys (order_keys: the heap's order, equal
// entries included) and the records move once at the end instead of at every
// step.
void TagsQDRecordHeapSort(uint32* nTagIDs, QDRecord* records, int length)
{
    std::vector<SortKey> keys;
    std::vector<QDRecord> moved;
    try {
        // A length of zero or less gives empty vectors, and the loops below then do nothing. Both
        // allocations happen before the caller's arrays are touched, so the fallback in the
        // handler starts from unchanged data.
        keys.resize(length > 0 ? (size_t)length : 0);
        moved.assign(records, records + (length > 0 ? length : 0));
    } catch (const std::bad_alloc&) {
        // No room for the keys: the same heap on the records themselves.
        for (int i = length / 2 - 1; i >= 0; --i)
            TagsQDRecordHeapAdjust(nTagIDs, records, i, length);
        // Tag id and record are swapped together; swapping one alone would attach values to the
        // wrong tags.
        for (int last = length - 1; last >= 1; --last) {
            uint32 nTag = nTagIDs[0];
            nTagIDs[0] = nTagIDs[last];
            nTagIDs[last] = nTag;
            SwapQDRecord(&records[0], &records[last]);
            TagsQDRecordHeapAdjust(nTagIDs, records, 0, last);
        }
        return;
    }
    for (int i = 0; i < length; ++i)
        keys[(size_t)i] = make_key(nTagIDs[i], records[i], i);
    try {
        order_keys(keys);
    } catch (const std::bad_alloc&) {
        // order_keys needs memory for its copy and its sort. When that fails, the keys are built
        // afresh from the still unchanged arrays and heap-sorted in place, which allocates nothing
        // more and gives the same order.
        for (int i = 0; i < length; ++i)
            keys[(size_t)i] = make_key(nTagIDs[i], records[i], i);
        for (int i = length / 2 - 1; i >= 0; --i)
            key_heap_adjust(keys.data(), i, length);
        for (int last = length - 1; last >= 1; --last) {
            std::swap(keys[0], keys[(size_t)last]);
            key_heap_adjust(keys.data(), 0, last);
        }
    }
    // Records are read from the copy in moved, because records itself is being overwritten in the
    // same loop. The tag id needs no copy, as it is the upper half of nHi: 0x000000058000000A
    // gives 5.
    for (int i = 0; i < length; ++i) {
        nTagIDs[i] = (uint32)(keys[(size_t)i].nHi >> 32);
        records[i] = moved[(size_t)keys[(size_t)i].nAt];
    }
}

// The sift-down of TagsQDRecordHeapAdjust with time as the whole key, for records whose tag does
// not matter. It has the same precondition, that the subtrees below i are heaps, and the same
// treatment of ties.
void QDRecordHeapAdjust(QDRecord* records, int i, int nLength)
{
    QDRecord held = records[i];
    for (;;) {
        int child = 2 * i + 1;
        if (child >= nLength)
            break;
        if (child + 1 < nLength && CompareQDRecord(&records[child + 1], &records[child]) < 0)
            ++child;
        if (CompareQDRecord(&records[child], &held) >= 0)
            break;
        records[i] = records[child];
        records[child] = held;
        i = child;
    }
}

// Leaves the records in descending time, latest first, working in place without allocating. With a
// length of 0 or 1 neither loop runs.
void QDRecordHeapSort(QDRecord* records, int length)
{
    for (int i = length / 2 - 1; i >= 0; --i)
        QDRecordHeapAdjust(records, i, length);
    for (int last = length - 1; last >= 1; --last) {
        SwapQDRecord(&records[0], &records[last]);
        QDRecordHeapAdjust(records, 0, last);
    }
}

// ---- saves -------------------------------------------------------------------

int32 sn_save_snapshots_in(CMD_TYPE nCmd, QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records,
                           int32* nErrCodes)
{
    // Records that fail a check get their reason in nErrCodes and are left out, while the rest are
    // still sent. The command decides at the end whether a reply is awaited.
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    log3_write_msg(hLog, API_LL_DEBUG, "sn_save_snapshots nRecNum=%d", nRecNum);
    if (!rec_num_ok(nRecNum))
        return kErrRecNum;
    if (nErrCodes == nullptr || nTagIDs == nullptr || records == nullptr)
        return kErrNullArg;
    // Done before the handle is looked up, so that even a bad handle leaves every code defined.
    for (int32 i = 0; i < nRecNum; ++i)
        nErrCodes[i] = kErrNotProcessed;
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    uint16 nTimeOut = server->nTimeOut.load();
    ProtoCmdHeadAPI head = make_head(nCmd, nTimeOut);
    const bool bCallerType = (p->m_nMode.load() & kModeCallerType) != 0;

    // The records sent; the caller's own arrays while every record is kept,
    // copies from the first one left out.
    std::vector<uint32> ids;
    std::vector<QDRecord> recs;
    // codes[k] points to the caller's code of the k-th record sent, so that an answer reaches the
    // original position. With records 0, 1, 2 and record 1 refused, it holds the addresses of
    // nErrCodes[0] and nErrCodes[2]. Its size is also the number of records kept so far.
    std::vector<int32*> codes;
    std::vector<int32> cached;
    try {
        // Room for all records is taken now because the push_back at the end of the loop stands
        // outside any try block; it cannot reallocate and so cannot throw.
        codes.reserve((size_t)nRecNum);
        if (!bCallerType)
            cached_tag_types(*server, nRecNum, nTagIDs, cached);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    bool bCopied = false;
    // A trace line per record: asked for only while tracing is on.
    const bool bTrace = hLog->nWriteFrom.load(std::memory_order_relaxed) <= API_LL_TRACE;
    for (int32 i = 0; i < nRecNum; ++i) {
        QDRecord& r = records[i];
        int32 nRet = 0;
        // Tag id and time are tested first, so that no type is looked up, possibly by asking the
        // server, for a record that is refused anyway.
        if (nTagIDs[i] == 0) {
            nRet = kErrTagIdZero;
        } else if (!qdrecord_time_ok(r)) {
            nRet = kErrRecordTime;
        } else if (!bCallerType) {
            uint8 nType = 0;
            nRet = tag_type_of(p, hServer, cached, i, nTagIDs[i], nType, nTimeOut);
            // r refers to the caller's own record, so the type found is written into the caller's
            // array as well.
            if (nRet == 0)
                r.nTagType = nType;
        }
        if (nRet == 0)
            nRet = check_save_value(r);
        if (nRet != 0) {
            nErrCodes[i] = nRet;
            // Up to the first refusal every record was kept, so codes.size() equals i here and the
            // copies take exactly the records before it. A first refusal at index 3 copies 0 to 2;
            // one at index 0 starts with empty copies. Later records are then appended one at a
            // time.
            if (!bCopied) {
                try {
                    ids.assign(nTagIDs, nTagIDs + codes.size());
                    recs.assign(records, records + codes.size());
                } catch (const std::bad_alloc&) {
                    return kErrNoMemory;
                }
                bCopied = true;
            }
            continue;
        }
        if (bTrace)
            log3_write_msg(hLog, API_LL_TRACE, "sn_save_snapshots nTagIDs[i]=%d", (int)nTagIDs[i]);
        if (bCopied) {
            try {
                ids.push_back(nTagIDs[i]);
                recs.push_back(r);
            } catch (const std::bad_alloc&) {
                return kErrNoMemory;
            }
        }
        codes.push_back(&nErrCodes[i]);
    }
    // No record passed. The caller gets the general code, and the reason for each record stands in
    // nErrCodes.
    if (codes.empty()) {
        log3_write_msg(hLog, API_LL_ERROR, "sn_save_snapshots_in return error : %d", kErrNotProcessed);
        return kErrNotProcessed;
    }

    ProtoSnSaveSnapshots proto;
    // The number of records kept, which can be below nRecNum and must match the arrays set here.
    proto.nRecordNum = (uint16)codes.size();
    proto.pTagIDs = bCopied ? ids.data() : nTagIDs;
    proto.pSecuritys = nullptr;
    proto.pRecords = bCopied ? recs.data() : records;
    proto.ppErrorCodes = codes.data();
    char* pSendBuf = nullptr;
    int32 nLenSendBuf = 0;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = proto_pack_sn_save_snapshots(head, &proto, &pSendBuf, &nLenSendBuf);
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR,
                       "sn_save_snapshots proto_pack_sn_save_snapshots error : %d, nLenSendBuf : %d", nRet,
                       nLenSendBuf);
    } else {
        log3_write_msg(hLog, API_LL_DEBUG, "sn_save_snapshots_in ApiRySendRecv cmd %d, start nTagIDs[0]=%d, "
                       "nLenSendBuf %d", (int)nCmd, (int)proto.pTagIDs[0], nLenSendBuf);
        // Without a reply, 0 means only that the send succeeded. The codes of the records sent
        // keep kErrNotProcessed, so callers of this form must not read them as failures.
        if (nCmd == QD_CMD_SN_SAVE_SNAPSHOTS_NOWAIT) {
            nRet = ApiRySendNoRecv(server.get(), pSendBuf, nLenSendBuf, nullptr, nullptr, nTimeOut);
            if (nRet != 0)
                log3_write_msg(hLog, API_LL_ERROR, "sn_save_snapshots_in send  cmd %d error : %d,", (int)nCmd, nRet);
        } else {
            nRet = ApiRySendRecv(server.get(), pSendBuf, nLenSendBuf, &pReply, &nReplyLen, nTimeOut);
            if (nRet != 0) {
                log3_write_msg(hLog, API_LL_ERROR, "sn_save_snapshots_in send and recv cmd %d error : %d,",
                               (int)nCmd, nRet);
            } else {
                // Two results are kept apart: nRet tells whether the reply could be unpacked,
                // nResult is the one the server put into it.
                int32 nResult = 0;
                nRet = proto_unpack_sn_save_snapshots_ret(pReply, nReplyLen, &nResult, &proto);
                log3_write_msg(hLog, API_LL_DEBUG,
                               "sn_save_snapshots ApiRySendRecv end nRet = %d nResult = %d nTagIDs[0]=%d, "
                               "nLenSendBuf %d, nRecvBytes %d, nErrCode[0] = %d",
                               nRet, nResult, (int)nTagIDs[0], nLenSendBuf, nReplyLen, nErrCodes[0]);
                if (nRet != 0) {
                    log3_write_msg(hLog, API_LL_ERROR,
                                   "sn_save_snapshots proto_unpack_sn_save_snapshots_ret error : %d, "
                                   "nRecvBytes : %d", nRet, nReplyLen);
                } else {
                    nRet = nResult;
                    // All nRecNum codes are passed, those of records refused here included, not
                    // just those of the records sent.
                    if (nRet == 0)
                        nRet = GetRetCode(nRecNum, nErrCodes, kErrNotProcessed);
                }
            }
        }
    }
    // Every outcome after packing meets here, so the two buffers are released in one place. A
    // return added between packing and this point would leak them.
    proto_pack_free(pSendBuf);
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR, "sn_save_snapshots_in return error : %d", nRet);
    return nRet;
}

// Filters the records into a list of positions, sorts it, drops repeats and sends what remains as
// one message. There are no codes per record: one left out is logged, and the call then ends with
// kErrNotProcessed even though the others were sent.
int32 sn_save_tags_disorder_snapshots_in(CMD_TYPE cmd, QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs,
                                         QDRecord* records)
{
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    uint16 nTimeOut = server->nTimeOut.load();
    ProtoCmdHeadAPI head = make_head(cmd, nTimeOut);
    if (!rec_num_ok(nRecNum))
        return kErrRecNum;
    if (records == nullptr || nTagIDs == nullptr)
        return kErrNullArg;
    // Read once, so that the type lookup and the sorting below follow the same mode even if it is
    // changed during the call.
    const int32 nMode = p->m_nMode.load();

    // Positions of the records kept, in the order they are sent.
    std::vector<int32> order;
    std::vector<int32> cached;
    try {
        // Covers the push_back at the end of the filter loop, which stands outside a try block.
        order.reserve((size_t)nRecNum);
        if ((nMode & kModeCallerType) == 0)
            cached_tag_types(*server, nRecNum, nTagIDs, cached);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    // Set for records that fail a check. Repeats dropped later do not set it, so a batch with
    // repeats can still return 0.
    bool bLeftOut = false;
    for (int32 i = 0; i < nRecNum; ++i) {
        QDRecord& r = records[i];
        const uint32 nTagID = nTagIDs[i];
        if (nTagID == 0) {
            log3_write_msg(hLog, API_LL_DEBUG, "caution sn_save_tags_disorder_snapshots tagid = 0");
            bLeftOut = true;
            continue;
        }
        if (!qdrecord_time_ok(r)) {
            log3_write_msg(hLog, API_LL_DEBUG, "sn_save_tags_disorder_snapshots invalid record time %d %d. id=%d",
                           (int)r.nSec, (int)r.nMsec, (int)nTagID);
            bLeftOut = true;
            continue;
        }
        if ((nMode & kModeCallerType) == 0) {
            uint8 nType = 0;
            int32 nRet = tag_type_of(p, hServer, cached, i, nTagID, nType, nTimeOut);
            if (nRet != 0) {
                log3_write_msg(hLog, API_LL_DEBUG,
                               "caution sn_save_tags_disorder_snapshots get tag type failed nRet %d tagid %d", nRet,
                               (int)nTagID);
                bLeftOut = true;
                continue;
            }
            r.nTagType = nType;
        }
        if (is_str_blob(r.nTagType)) {
            // The same value rule as check_save_value, written out so that each failure can be
            // logged with its length and tag. A change to one must be made in the other.
            const uint16 nLen = r.value.strBlob.nLenBuf;
            if (r.value.strBlob.pBuf == nullptr || nLen < 1 || nLen > QD_MAX_STR_BLOB_LEN) {
                log3_write_msg(hLog, API_LL_DEBUG,
                               "caution sn_save_tags_disorder_snapshots strblob err buflen %d tagid %d", (int)nLen,
                               (int)nTagID);
                bLeftOut = true;
                continue;
            }
            if (r.nTagType == QD_TAG_TYPE_STRING && strnlen(r.value.strBlob.pBuf, nLen) + 1 != nLen) {
                // The value need not end inside its length: print only that.
                log3_write_msg(hLog, API_LL_DEBUG,
                               "caution sn_save_tags_disorder_snapshots str err buflen %d value %.*s tagid %d",
                               (int)nLen, (int)nLen, r.value.strBlob.pBuf, (int)nTagID);
                bLeftOut = true;
                continue;
            }
        }
        order.push_back(i);
    }

    const int32 nKept = (int32)order.size();
    std::vector<uint32> ids;
    std::vector<QDRecord> recs;
    try {
        std::vector<SortKey> keys;
        // keys stays empty for fewer than two records and in the keep-order mode, and the removal
        // of repeats below chooses its branch by that.
        if (nKept > 1 && (nMode & kModeKeepOrder) == 0) {
            // TagsQDRecordHeapSort's order, found on keys; the records move
            // once, below.
            keys.resize((size_t)nKept);
            for (int32 k = 0; k < nKept; ++k) {
                const int32 i = order[(size_t)k];
                // Stores the caller's position i, not k, so that the send order can be read
                // straight from the sorted keys.
                keys[(size_t)k] = make_key(nTagIDs[i], records[i], i);
            }
            order_keys(keys);
        }
        // Drop repeats of the entry just before (same tag and time). A key
        // holds the tag and the time, so sorted entries are compared on their
        // keys, in sequence, instead of on records read in sorted (scattered)
        // order.
        int32 nOut = 0;
        if (!keys.empty()) {
            // Compacts in place, keeping the first of each run. Keys A, A, B write A to 0, skip
            // the second A and write B to 1. As nOut does not get ahead of k, no key is
            // overwritten before it has been read.
            for (int32 k = 0; k < nKept; ++k) {
                if (nOut > 0 && compare_key(keys[(size_t)nOut - 1], keys[(size_t)k]) == 0)
                    continue;
                keys[(size_t)nOut] = keys[(size_t)k];
                order[(size_t)nOut++] = keys[(size_t)k].nAt;
            }
        } else {
            // Without sorting, only repeats that stand next to each other are dropped: for one
            // tag, seconds 1, 1, 2, 1 with equal milliseconds go out as 1, 2, 1.
            for (int32 k = 0; k < nKept; ++k) {
                const int32 i = order[(size_t)k];
                if (nOut > 0) {
                    const int32 prev = order[(size_t)nOut - 1];
                    if (nTagIDs[prev] == nTagIDs[i] && records[prev].nSec == records[i].nSec &&
                        records[prev].nMsec == records[i].nMsec)
                        continue;
                }
                order[(size_t)nOut++] = i;
            }
        }
        order.resize((size_t)nOut);
        // The caller's arrays go out as they are when nothing moved or left.
        bool bAsGiven = nOut == nRecNum;
        // Equal counts show that nothing was left out, but not that the order held: the order 0,
        // 1, 2 passes, while 2, 1, 0 needs the copies.
        for (int32 k = 0; k < nOut && bAsGiven; ++k)
            bAsGiven = order[(size_t)k] == k;
        if (!bAsGiven) {
            // Copies are built instead of moving the caller's entries, so the caller's arrays keep
            // their order and content apart from any nTagType filled in.
            ids.resize((size_t)nOut);
            recs.resize((size_t)nOut);
            for (int32 k = 0; k < nOut; ++k) {
                ids[(size_t)k] = nTagIDs[order[(size_t)k]];
                recs[(size_t)k] = records[order[(size_t)k]];
            }
        }
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    const int32 nOut = (int32)order.size();
    // Empty copies stand for the as-given case. They are empty as well when no record is left, but
    // that case returns before these pointers are used.
    uint32* pSendIds = recs.empty() ? nTagIDs : ids.data();
    QDRecord* pSendRecs = recs.empty() ? records : recs.data();
    if (nOut == 0) {
        // Nothing valid: the call must not look like a successful save.
        int32 nRet = bLeftOut ? kErrNotProcessed : 0;
        if (nRet != 0)
            log3_write_msg(hLog, API_LL_ERROR, "sn_save_tags_disorder_snapshots return error : %d", nRet);
        return nRet;
    }

    char* pSendBuf = nullptr;
    uint32 nLenSendBuf = 0;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = proto_pack_sn_tags_save_disorder_snapshots(head, (uint16)nOut, pSendIds, pSendRecs, &pSendBuf,
                                                            &nLenSendBuf);
    if (nRet != 0) {
        log3_write_msg(hLog, API_LL_ERROR, "proto_pack_sn_tags_save_disorder_snapshots error : %d", nRet);
    } else {
        log3_write_msg(hLog, API_LL_DEBUG, "sn_save_tags_disorder_snapshots ApiRySendRecv nLenSendBuf %d",
                       (int)nLenSendBuf);
        nRet = ApiRySendRecv(server.get(), pSendBuf, (int32)nLenSendBuf, &pReply, &nReplyLen, nTimeOut);
        if (nRet != 0) {
            log3_write_msg(hLog, API_LL_ERROR, "sn_save_tags_disorder_snapshots ApiRySendRecv error : %d", nRet);
        } else if (nReplyLen != 4) {
            // The reply must be exactly the 4-byte result. Longer ones are refused too, unlike in
            // reply_code, where a short reply counts as success.
            nRet = kErrShortReply;
            log3_write_msg(hLog, API_LL_ERROR,
                           "sn_save_tags_disorder_snapshots ApiRySendRecv len error : %d, nRecvBytes : %d", nRet,
                           nReplyLen);
        } else {
            // From here on nRet is the server's own result and no longer that of the exchange.
            unpack_value(pReply, &nRet, 4, false);
        }
    }
    // Records left out must not go unnoticed behind a successful send.
    if (nRet == 0 && bLeftOut)
        nRet = kErrNotProcessed;
    proto_pack_free(pSendBuf);
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR, "sn_save_tags_disorder_snapshots return error : %d", nRet);
    return nRet;
}

// ---- queries -----------------------------------------------------------------

extern "C" {

int32 sn_save_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records, int32* nErrCodes)
{
    return sn_save_snapshots_in(QD_CMD_SN_SAVE_SNAPSHOTS, hServer, nRecNum, nTagIDs, records, nErrCodes);
}

int32 sn_save_snapshots_nowait(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records,
                               int32* nErrCodes)
{
    return sn_save_snapshots_in(QD_CMD_SN_SAVE_SNAPSHOTS_NOWAIT, hServer, nRecNum, nTagIDs, records, nErrCodes);
}

int32 sn_save_snapshot(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord)
{
    int32 nCode = kErrNotProcessed;
    int32 nRet = sn_save_snapshots(hServer, 1, &nTagID, pRecord, &nCode);
    // Prefers the record's own reason to the general one. For tag id 0 the batch call returns
    // 119609 because nothing was left to send, while nCode holds 119512, which is what the caller
    // gets. With a null pRecord nCode is untouched, and 119501 is returned.
    if (nRet != 0 && nCode != kErrNotProcessed)
        return nCode;
    return nRet;
}

int32 sn_save_tags_disorder_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records)
{
    return sn_save_tags_disorder_snapshots_in(QD_CMD_SN_TAGS_SAVE_DISORDER_SNAPSHOTS, hServer, nRecNum, nTagIDs,
                                              records);
}

int32 sn_save_disorder_snapshots(QDHANDLE hServer, int32 nRecNum, uint32 nTagID, QDRecord* records)
{
    QDAPICommon* p = get_global_var();
    log3_write_msg(p->m_logfilehandle, API_LL_DEBUG, "sn_save_disorder_snapshots");
    if (verify_serverID(hServer) != 0)
        return kErrBadHandle;
    if (!rec_num_ok(nRecNum))
        return kErrRecNum;
    // A zero tag fails the whole call with its own code here. Further down each record would be
    // left out one by one, ending in the less telling kErrNotProcessed.
    if (nTagID == 0)
        return kErrTagIdZero;
    if (records == nullptr)
        return kErrNullArg;
    std::vector<uint32> ids;
    try {
        // The shared save takes one tag id per record, so the single id is repeated nRecNum times.
        // With equal tags the sort then comes down to time, latest first.
        ids.assign((size_t)nRecNum, nTagID);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    int32 nRet = sn_save_tags_disorder_snapshots_in(QD_CMD_SN_TAGS_SAVE_DISORDER_SNAPSHOTS, hServer, nRecNum,
                                                    ids.data(), records);
    if (nRet != 0)
        log3_write_msg(p->m_logfilehandle, API_LL_ERROR, "sn_save_disorder_snapshots return error : %d", nRet);
    return nRet;
}

// nTagIDs is written as well as read: a position that cannot be asked for is set to 0 in the
// caller's own array, so a caller that reuses the array must fill it again. All positions are
// still sent, so the reply lines up with the caller's arrays.
int32 sn_query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records, int32* nErrCodes)
{
    QDAPICommon* p = get_global_var();
    LogFileHandle hLog = p->m_logfilehandle;
    log3_write_msg(hLog, API_LL_TRACE, "sn_query_snapshots, nRecNum=%d", nRecNum);
    if (!rec_num_ok(nRecNum))
        return kErrRecNum;
    if (nErrCodes == nullptr)
        return kErrNullArg;
    // Done before the other arrays are checked, so a null nTagIDs or records still leaves the
    // codes set.
    for (int32 i = 0; i < nRecNum; ++i)
        nErrCodes[i] = kErrNotAnswered;
    if (nTagIDs == nullptr || records == nullptr)
        return kErrNullArg;
    ServerRef server;
    if (p->acquire_server(hServer, server) != 0)
        return kErrBadHandle;
    uint16 nTimeOut = server->nTimeOut.load();
    ProtoCmdHeadAPI head = make_head(QD_CMD_SN_QUERY_SNAPSHOTS, nTimeOut);
    const bool bCallerType = (p->m_nMode.load() & kModeCallerType) != 0;
    std::vector<int32> cached;
    if (!bCallerType) {
        try {
            cached_tag_types(*server, nRecNum, nTagIDs, cached);
        } catch (const std::bad_alloc&) {
            return kErrNoMemory;
        }
    }

    int32 nZeroed = 0;
    for (int32 i = 0; i < nRecNum; ++i) {
        if (!bCallerType) {
            uint8 nType = 0;
            int32 nRet = tag_type_of(p, hServer, cached, i, nTagIDs[i], nType, nTimeOut);
            if (nRet != 0) {
                nErrCodes[i] = nRet;
                // From here on a zero id marks the position as not asked for. The loops below go
                // by it when they choose scratch buffers and restore codes.
                nTagIDs[i] = 0;
                ++nZeroed;
                continue;
            }
            records[i].nTagType = nType;
        }
        // For a query nLenBuf is the room offered for the value, so unlike in a save there is no
        // lower limit; a missing buffer or one above the maximum is refused.
        if (is_str_blob(records[i].nTagType) &&
            (records[i].value.strBlob.pBuf == nullptr || records[i].value.strBlob.nLenBuf > QD_MAX_STR_BLOB_LEN)) {
            nErrCodes[i] = kErrQueryBuffer;
            nTagIDs[i] = 0;
            ++nZeroed;
        }
    }

    // A position the server should not answer still could; its value goes to
    // a scratch record so that a record without a usable buffer is never
    // written, and its code stays as set here.
    std::vector<QDRecord> scratch;
    std::vector<char> scratchBuf;
    std::vector<int32> keptCodes;
    QDRecord* pTarget = records;
    if (nZeroed > 0) {
        size_t nNeedBuf = 0;
        for (int32 i = 0; i < nRecNum; ++i)
            if (nTagIDs[i] == 0 && is_str_blob(records[i].nTagType))
                ++nNeedBuf;
        try {
            // A full copy, so positions still asked for keep the caller's own pBuf in scratch, and
            // their text or blob lands directly in the caller's buffer.
            scratch.assign(records, records + nRecNum);
            scratchBuf.resize(nNeedBuf * QD_MAX_STR_BLOB_LEN);
            keptCodes.assign(nErrCodes, nErrCodes + nRecNum);
        } catch (const std::bad_alloc&) {
            return kErrNoMemory;
        }
        size_t nNext = 0;
        for (int32 i = 0; i < nRecNum; ++i) {
            if (nTagIDs[i] != 0 || !is_str_blob(records[i].nTagType))
                continue;
            // Each refused string or blob gets its own slice of QD_MAX_STR_BLOB_LEN bytes; the
            // third starts at twice that length. scratchBuf is not resized afterwards, which would
            // leave these pointers dangling.
            scratch[i].value.strBlob.pBuf = &scratchBuf[nNext++ * QD_MAX_STR_BLOB_LEN];
            scratch[i].value.strBlob.nLenBuf = QD_MAX_STR_BLOB_LEN;
        }
        pTarget = scratch.data();
    }

    ProtoSnQuerySnapshots proto;
    proto.nRecordNum = (uint16)nRecNum;
    proto.pTagID = nTagIDs;
    proto.pSecurity = nullptr;
    char* pSendBuf = nullptr;
    int32 nLenSendBuf = 0;
    char* pReply = nullptr;
    int32 nReplyLen = 0;
    int32 nRet = proto_pack_sn_query_snapshots(head, &proto, &pSendBuf, &nLenSendBuf);
    if (nRet == 0) {
        log3_write_msg(hLog, API_LL_DEBUG, "sn_query_snapshots nTagIDs[0]=%d, nLenSendBuf=%d", (int)nTagIDs[0],
                       nLenSendBuf);
        nRet = ApiRySendRecv(server.get(), pSendBuf, nLenSendBuf, &pReply, &nReplyLen, nTimeOut);
        log3_write_msg(hLog, API_LL_DEBUG, "ret %d, sn_query_snapshots nRecNum=%d, nTagIDs[nRecNum-1]=%d, "
                       "nRecvBytes=%d", nRet, nRecNum, (int)nTagIDs[nRecNum - 1], nReplyLen);
        if (nRet != 0) {
            log3_write_msg(hLog, API_LL_ERROR, "sn_query_snapshots ApiRySendRecv error : %d", nRet);
        } else {
            int32 nResult = 0;
            nRet = proto_unpack_sn_query_snapshots_ret(pReply, nReplyLen, &nResult, nTagIDs, pTarget, nErrCodes,
                                                       nRecNum);
            // Done whether or not unpacking succeeded, because it may have filled some positions
            // before it failed. Answered records are copied back whole, which brings their time,
            // type and length to the caller; for zeroed positions only the code set earlier is put
            // back.
            if (nZeroed > 0) {
                for (int32 i = 0; i < nRecNum; ++i) {
                    if (nTagIDs[i] != 0)
                        records[i] = scratch[i];
                    else
                        nErrCodes[i] = keptCodes[i];
                }
            }
            if (nRet != 0) {
                log3_write_msg(hLog, API_LL_ERROR,
                               "sn_query_snapshots proto_unpack_sn_query_snapshots_ret error : %d", nRet);
            } else {
                // The server's overall result counts first. Only when it is 0 are the single codes
                // examined, those set here for refused positions among them.
                nRet = nResult;
                if (nRet == 0)
                    nRet = GetRetCode(nRecNum, nErrCodes, kErrNotAnswered);
            }
        }
    }
    proto_pack_free(pSendBuf);
    netclient_free(pReply);
    if (nRet != 0)
        log3_write_msg(hLog, API_LL_ERROR, "sn_query_snapshots return error : %d", nRet);
    return nRet;
}

int32 sn_query_snapshot(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord)
{
    uint32 nID = nTagID;
    int32 nCode = kErrNotAnswered;
    int32 nRet = sn_query_snapshots(hServer, 1, &nID, pRecord, &nCode);
    // Only the general code gives way to the record's own; any other failure is returned as it is.
    // nCode starts at the same value, so if nothing was stored in it the caller still gets 119610.
    return nRet == kErrNotAnswered ? nCode : nRet;
}

// ---- registrations -------------------------------------------------------------

int32 sn_register_callback(QDHANDLE hServer, int32 nTagNum, uint32* pTagIDs, QDSnCallBackFunc pFunc)
{
    return register_tag_list(TagListCmd::Register, hServer, nTagNum, pTagIDs, pFunc);
}

int32 sn_register_value_change_callback(QDHANDLE hServer, int32 nTagNum, uint32* pTagIDs, QDSnCallBackFunc pFunc)
{
    return register_tag_list(TagListCmd::RegisterValueChange, hServer, nTagNum, pTagIDs, pFunc);
}

int32 sn_unregister_callback_of_sometag(QDHANDLE hServer, int32 nTagNum, uint32* pTagIDArray)
{
    // The null callback is not stored. Even after the last tag has been cancelled this way the
    // callback stays set, until sn_unregister_callback clears it.
    return register_tag_list(TagListCmd::UnregisterSome, hServer, nTagNum, pTagIDArray, nullptr);
}

int32 sn_unregister_callback(QDHANDLE hServer)
{
    return unregister_all(hServer, QD_CMD_SN_UNREGISTER_CALLBACK);
}

int32 sn_unregister_value_change_callback(QDHANDLE hServer)
{
    // Affects the value-change registration alone; a callback set by sn_register_callback stays.
    return unregister_all(hServer, QD_CMD_SN_VALUE_CHANGE_UNREGISTER_CALLBACK);
}

int32 sn_register_Rest(QDHANDLE hServer, int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    return register_rest(true, hServer, nTagNum, pRegInfoArray);
}

int32 sn_unregister_callback_Rest(QDHANDLE hServer, int32 nTagNum, QDRegInfo* pRegInfoArray)
{
    // Needs a tag list just as the registration does: a count of zero is refused with kErrNoTags
    // and does not mean all tags.
    return register_rest(false, hServer, nTagNum, pRegInfoArray);
}

}  // extern "C"
