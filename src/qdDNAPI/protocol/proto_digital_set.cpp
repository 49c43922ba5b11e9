// Digital-set requests and replies.
#include "proto_digital_set.h"

#include <cstdlib>
#include <cstring>

#include "proto_cursor.h"

using qd_proto_cursor::Reader;
using qd_proto_cursor::copy_text;
using qd_proto_cursor::out_args_ok;
using qd_proto_cursor::put;

namespace {

// Longest text the u16 length (which counts the NUL) can carry.
const size_t kTextMax = 65534;

// Starts a request: checks, sizes and allocates it, writes the head.
// On success *pp points behind the head.
int32 begin_request(ProtoCmdHeadAPI head, int64 len, char** ppBuffer, char** pp)
{
    // The length arrives as int64 so that a sum beyond the int32 range is refused here instead of
    // being cut by the cast below.
    if (len > 0x7fffffff)
        return PROTO_ERR_PROTO_RANGE;
    char* buf = (char*)malloc((size_t)len);
    if (buf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    // headLen goes in as the length of the whole message and comes back as the offset at which the
    // body starts.
    int32 headLen = (int32)len;
    int32 rc = proto_pack_cmd_head(head, buf, &headLen);
    if (rc != 0) {
        // *ppBuffer has not been set yet, so the buffer is released here and the caller has
        // nothing to free.
        free(buf);
        return rc;
    }
    *ppBuffer = buf;
    *pp = buf + headLen;
    return 0;
}

// A name field that may be full without a NUL, as a terminated text; the
// copy never reads past the field.
template <size_t N>
struct FieldText {
    // The extra byte holds the terminator when all N bytes are text. A full 64-byte name thus
    // becomes a 65-byte string and takes 2 + 65 = 67 bytes on the wire.
    char sz[N + 1];
    explicit FieldText(const char* pField)
    {
        memcpy(sz, pField, N);
        sz[N] = '\0';
    }
};

bool text_ok(const char* s)
{
    // 65534 characters plus the NUL make 65535, the largest u16. One character more would wrap the
    // length in text_wire_len to 0 and the buffer would be sized too small.
    return s != nullptr && strlen(s) <= kTextMax;
}

// Reads one name (u16 length, bytes) into a slot of nCap bytes.
int32 read_name(Reader& r, char* slot, int32 nCap)
{
    uint16 len = 0;
    if (!r.num(len) || !r.has(len))
        return PROTO_ERR_PROTO_SHORT;
    // A length of 0 gives an empty name. In a 64-byte slot, 64 bytes pass only if the last one is
    // the NUL.
    if (!copy_text(slot, nCap, r.p, len))
        return PROTO_ERR_PROTO_SHORT;
    r.skip(len);
    return 0;
}

}  // namespace

extern "C" {

int32 proto_pack_ds_query_names(ProtoCmdHeadAPI cmdHead, ProtoDsQueryNames* pProto, char** ppBuffer,
                                int32* pnLenBuff)
{
    if (pProto == nullptr || !out_args_ok(ppBuffer, pnLenBuff))
        return PROTO_ERR_PROTO_NULL;
    const int32 len = QD_CMD_HEAD_API_LEN + 8;
    char* p = nullptr;
    int32 rc = begin_request(cmdHead, len, ppBuffer, &p);
    if (rc != 0)
        return rc;
    put<uint32>(p, pProto->nStartID);
    put<uint32>(p, pProto->nQueryCount);
    *pnLenBuff = len;
    return 0;
}

// Add and delete share the body: the set name alone.
static int32 pack_name_only(ProtoCmdHeadAPI cmdHead, const char* szName, char** ppBuffer, int32* pnLenBuff)
{
    // text_ok is false both for a null and for an overlong name, so the pointer is tested again to
    // choose the error code.
    if (!text_ok(szName))
        return szName == nullptr ? PROTO_ERR_PROTO_NULL : PROTO_ERR_PROTO_RANGE;
    const int32 len = QD_CMD_HEAD_API_LEN + qd_proto_cursor::text_wire_len(szName);
    char* p = nullptr;
    int32 rc = begin_request(cmdHead, len, ppBuffer, &p);
    if (rc != 0)
        return rc;
    // The buffer has no slack: this call has to write exactly the bytes text_wire_len counted,
    // which are the u16 length, the text and its NUL.
    PackStringStep(&p, szName);
    *pnLenBuff = len;
    return 0;
}

int32 proto_pack_ds_add_digitalset(ProtoCmdHeadAPI cmdHead, ProtoDsAddDS* pProto, char** ppBuffer,
                                   int32* pnLenBuff)
{
    if (pProto == nullptr || !out_args_ok(ppBuffer, pnLenBuff))
        return PROTO_ERR_PROTO_NULL;
    return pack_name_only(cmdHead, pProto->szDSName, ppBuffer, pnLenBuff);
}

int32 proto_pack_ds_del_digitalset(ProtoCmdHeadAPI cmdHead, ProtoDsDelDS* pProto, char** ppBuffer,
                                   int32* pnLenBuff)
{
    if (pProto == nullptr || !out_args_ok(ppBuffer, pnLenBuff))
        return PROTO_ERR_PROTO_NULL;
    // The name is an array inside the record and may lack a NUL, while pack_name_only runs strlen
    // on it, so it goes through a terminated copy first.
    const FieldText<sizeof pProto->szDSName> name(pProto->szDSName);
    return pack_name_only(cmdHead, name.sz, ppBuffer, pnLenBuff);
}

int32 proto_pack_ds_query_states(ProtoCmdHeadAPI cmdHead, ProtoDsQueryStates* pProto, char** ppBuffer,
                                 int32* pnLenBuff)
{
    if (pProto == nullptr || !out_args_ok(ppBuffer, pnLenBuff))
        return PROTO_ERR_PROTO_NULL;
    const FieldText<sizeof pProto->szDSName> name(pProto->szDSName);
    // For the name "abc" the body is 2 + 4 for the text, 2 for the count and 4 for the start id,
    // 12 bytes in all.
    const int32 len = QD_CMD_HEAD_API_LEN + qd_proto_cursor::text_wire_len(name.sz) + 2 + 4;
    char* p = nullptr;
    int32 rc = begin_request(cmdHead, len, ppBuffer, &p);
    if (rc != 0)
        return rc;
    PackStringStep(&p, name.sz);
    // The count travels before the start id, the reverse of the order in the record and in the
    // names query.
    put<int16>(p, pProto->nQueryCount);
    put<uint32>(p, pProto->nStartID);
    *pnLenBuff = len;
    return 0;
}

int32 proto_pack_ds_modify_digitalset(ProtoCmdHeadAPI cmdHead, ProtoDsModifyDS* pProto, char** ppBuffer,
                                      int32* pnBufLen)
{
    if (pProto == nullptr || !out_args_ok(ppBuffer, pnBufLen))
        return PROTO_ERR_PROTO_NULL;
    const int32 n = pProto->nStateCount;
    // The count is a signed 16-bit field, so n is at most 32767. A negative one is refused before
    // it can steer the loops below.
    if (n < 0)
        return PROTO_ERR_PROTO_RANGE;
    if (pProto->szDSName == nullptr || (n > 0 && pProto->pnStateValue == nullptr))
        return PROTO_ERR_PROTO_NULL;
    if (!text_ok(pProto->szDSName))
        return PROTO_ERR_PROTO_RANGE;
    // The sum needs 64 bits: 32767 states with names of the longest size take 32767 * 65541 =
    // 2147581947 bytes, just over the int32 limit that begin_request enforces.
    int64 len = QD_CMD_HEAD_API_LEN + qd_proto_cursor::text_wire_len(pProto->szDSName) + 2;
    // Every state name is checked and measured before anything is allocated, so the packing loops
    // further down need no error path.
    for (int32 i = 0; i < n; ++i) {
        if (pProto->szStateName[i] == nullptr)
            return PROTO_ERR_PROTO_NULL;
        if (!text_ok(pProto->szStateName[i]))
            return PROTO_ERR_PROTO_RANGE;
        len += qd_proto_cursor::text_wire_len(pProto->szStateName[i]) + 4;
    }
    char* p = nullptr;
    int32 rc = begin_request(cmdHead, len, ppBuffer, &p);
    if (rc != 0)
        return rc;
    PackStringStep(&p, pProto->szDSName);
    put<int16>(p, pProto->nStateCount);
    // All names go out first and all values after them, although the sizing loop adds them up in
    // pairs. Value i belongs to name i by position only.
    for (int32 i = 0; i < n; ++i)
        PackStringStep(&p, pProto->szStateName[i]);
    for (int32 i = 0; i < n; ++i)
        put<int32>(p, pProto->pnStateValue[i]);
    *pnBufLen = (int32)len;
    return 0;
}

int32 proto_unpack_ds_query_names_ret(char* pBuffer, int32 nLenBuff, int32* pnRetCode,
                                      ProtoDsQueryNamesRet* pProto)
{
    if (pBuffer == nullptr || pnRetCode == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    Reader r(pBuffer, nLenBuff);
    if (!r.num(*pnRetCode))
        return PROTO_ERR_PROTO_SHORT;
    // A non-zero result ends the read successfully and leaves *pProto untouched, so the caller
    // must look at *pnRetCode before using the record.
    if (*pnRetCode != 0)
        return 0;
    uint16 count = 0;
    if (!r.num(count))
        return PROTO_ERR_PROTO_SHORT;
    pProto->nDsCount = count;
    if (count > 0) {
        // Each name takes at least its 2-byte length, and the next start id
        // follows: a count the reply cannot hold is refused unallocated.
        if ((int32)count * 2 + 4 > r.left)
            return PROTO_ERR_PROTO_SHORT;
        // The array is handed to the caller's record before it is filled, so a failure part-way
        // leaves it reachable for release. Zeroed slots make the names not yet read empty strings,
        // although nDsCount already holds the full count.
        pProto->pszNames = (char*)calloc(count, QD_DS_NAME_SLOT_LEN);
        if (pProto->pszNames == nullptr)
            return PROTO_ERR_NO_MEMORY;
        for (uint16 i = 0; i < count; ++i) {
            int32 rc = read_name(r, pProto->pszNames + (size_t)i * QD_DS_NAME_SLOT_LEN, QD_DS_NAME_SLOT_LEN);
            if (rc != 0)
                return rc;
        }
    }
    // The next start id is expected even when the page has no names. In that case pszNames stays
    // as the caller left it.
    return r.num(pProto->nStartID) ? 0 : PROTO_ERR_PROTO_SHORT;
}

int32 proto_unpack_ds_query_state_infos_ret(char* pBuffer, int32 nLenBuff, int32* pnRetCode,
                                            uint16* pnStateNum, DsStateInfo** pStateInfos)
{
    if (pBuffer == nullptr || pnRetCode == nullptr || pnStateNum == nullptr || pStateInfos == nullptr)
        return PROTO_ERR_PROTO_NULL;
    Reader r(pBuffer, nLenBuff);
    if (!r.num(*pnRetCode))
        return PROTO_ERR_PROTO_SHORT;
    if (*pnRetCode != 0)
        return 0;
    uint16 count = 0;
    if (!r.num(count))
        return PROTO_ERR_PROTO_SHORT;
    *pnStateNum = count;
    // With no states nothing is allocated and *pStateInfos keeps its former value.
    if (count == 0)
        return 0;
    // A state takes at least 10 bytes (id, name length, value).
    if ((int32)count * 10 > r.left)
        return PROTO_ERR_PROTO_SHORT;
    DsStateInfo* states = (DsStateInfo*)calloc(count, sizeof(DsStateInfo));
    if (states == nullptr)
        return PROTO_ERR_NO_MEMORY;
    *pStateInfos = states;
    // Each state is id, name length, name, value. The two size checks in the loop cover all the
    // reads, which is why the results of r.num are not tested.
    for (uint16 i = 0; i < count; ++i) {
        DsStateInfo& s = states[i];
        if (!r.has(6))
            return PROTO_ERR_PROTO_SHORT;
        r.num(s.nStateId);
        uint16 len = 0;
        r.num(len);
        // This covers the name and the 4-byte value behind it together. A name length of 5 needs 9
        // more bytes.
        if (!r.has((int32)len + 4))
            return PROTO_ERR_PROTO_SHORT;
        if (!copy_text(s.szStateName, (int32)sizeof s.szStateName, r.p, len))
            return PROTO_ERR_PROTO_SHORT;
        r.skip(len);
        r.num(s.nStateValue);
    }
    return 0;
}

}  // extern "C"
