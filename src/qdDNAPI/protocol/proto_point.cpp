// Tag property messages: property block, security slot, add-tag replies and
// the data node's half of the point commands.
#include "proto_point.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "proto_cursor.h"

using qd_proto_cursor::Reader;
using qd_proto_cursor::copy_text;
using qd_proto_cursor::out_args_ok;
using qd_proto_cursor::put;
using qd_proto_cursor::put_flag;

// The public records keep the layout callers were built against.
static_assert(sizeof(TagProp) == 172, "TagProp layout");
static_assert(sizeof(TagBaseProp) == sizeof(TagProp), "TagBaseProp layout");

namespace {

const int32 kNameMaxWire = 256;   // name bytes on the wire, NUL included
const int32 kCondValueMax = 64;   // condition value bytes, NUL included
// 4 + 4 + 8 + 2 bytes; one check against this total lets proto_point_unpack_cond_query read the
// four fields without testing each read.
const int32 kCondFixedLen = 18;   // start id, count, mask, item count
const int32 kAddTagsPairLen = 8;  // tag id and per-tag code

// Writes the block in its fixed field order. withClass adds the class after
// the tag type; the deleted flag is never written.
int32 write_block(const TagPropUTF8* pTag, int64 mask, bool withClass, char* pBuffer, int32* pnBufLen)
{
    if (pTag == nullptr || pBuffer == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // The capacity is kept apart because *pnBufLen is replaced only on success. After a
    // short-buffer error it still holds the capacity, while pBuffer may already hold the leading
    // fields.
    const int32 cap = *pnBufLen;
    int32 used = 0;
    char* p = pBuffer;

    // The sum is taken in 64 bits so that it cannot wrap before the comparison.
    auto room = [&](int32 n) { return (int64)used + n <= (int64)cap; };

    if (mask & QD_TAG_PROP_NAME_ID) {
        // The search stops one byte before the end of the array, so a name without a NUL is cut
        // instead of read past. The length counts the NUL: "PUMP1" gives 6 and takes 2 + 6 = 8
        // bytes with its prefix.
        uint16 len = (uint16)(strnlen(pTag->szTagName, sizeof pTag->szTagName - 1) + 1);
        if (!room(2))
            return PROTO_ERR_PROTO_SHORT;
        put<uint16>(p, len);
        used += 2;
        if (!room(len))
            return PROTO_ERR_PROTO_SHORT;
        memcpy(p, pTag->szTagName, len - 1u);
        // Written by hand because the copy above leaves the terminator out; a name cut by strnlen
        // has none of its own to copy.
        p[len - 1] = '\0';
        p += len;
        used += len;
    }

// Both macros return from write_block itself when room runs out, and they advance used alongside
// p; a field added without them must do both.
#define QD_PUT_FIELD(bit, T, value)                 \
    if (mask & (bit)) {                             \
        if (!room((int32)sizeof(T)))                \
            return PROTO_ERR_PROTO_SHORT;           \
        put<T>(p, (T)(value));                      \
        used += (int32)sizeof(T);                   \
    }
#define QD_PUT_FLAG(bit, value)                     \
    if (mask & (bit)) {                             \
        if (!room(1))                               \
            return PROTO_ERR_PROTO_SHORT;           \
        put_flag(p, (value));                       \
        used += 1;                                  \
    }

    // This order is the wire format and must match proto_point_unpack_tag_prop line for line. It
    // does not follow the bit values: the minimum value (0x800) goes out before the access byte
    // (0x100), and the tag id, selected by bit 0 together with the name, comes only after the
    // span.
    QD_PUT_FLAG(QD_TAG_PROP_ARCHIVING, pTag->bArchiving)
    QD_PUT_FIELD(QD_TAG_PROP_COMP_DEV, float32, pTag->fCompDev)
    QD_PUT_FIELD(QD_TAG_PROP_COMP_MAX_TIME, int32, pTag->nCompMaxTime)
    QD_PUT_FIELD(QD_TAG_PROP_COMP_TYPE, uint8, pTag->nCompType)
    QD_PUT_FIELD(QD_TAG_PROP_MIN_VALUE, float32, pTag->fMinValue)
    QD_PUT_FIELD(QD_TAG_PROP_REC_ACCESS, uint8, pTag->nRecAccess)
    QD_PUT_FIELD(QD_TAG_PROP_NORMAL_GROUP, uint32, pTag->nRecNormalGroupID)
    QD_PUT_FIELD(QD_TAG_PROP_OWNER_GROUP, uint32, pTag->nRecOwnerGroupID)
    QD_PUT_FLAG(QD_TAG_PROP_SCAN, pTag->bScan)
    QD_PUT_FIELD(QD_TAG_PROP_SPAN, float32, pTag->fSpan)
    QD_PUT_FIELD(QD_TAG_PROP_NAME_ID, uint32, pTag->nTagID)
    QD_PUT_FIELD(QD_TAG_PROP_TAG_TYPE, uint8, pTag->nTagType)
    if (withClass) {
        // Without withClass a set class bit is passed over silently and adds no byte.
        QD_PUT_FIELD(QD_TAG_PROP_TAG_CLASS, uint8, pTag->nTagClass)
    }
#undef QD_PUT_FIELD
#undef QD_PUT_FLAG

    *pnBufLen = used;
    return 0;
}

// Writes the security slot of a tag and moves p past it.
int32 put_slot(char*& p, const TagPropUTF8* pTag)
{
    // Fills only the first 9 of the 18 bytes; the reserved half keeps what the buffer held, which
    // is zero because make_reply clears its buffer.
    AccessSc sc;
    sc.nOwnGroupID = (int32)pTag->nRecOwnerGroupID;
    sc.nNormalGroupID = (int32)pTag->nRecNormalGroupID;
    sc.nSecurity = (int8)pTag->nRecAccess;
    int32 rc = proto_point_pack_tag_security_prop(p, QD_TAG_SECURITY_SLOT_LEN, &sc);
    // Moves by the whole slot, not by the 9 bytes written, so that the next tag starts where the
    // reader looks for it.
    p += QD_TAG_SECURITY_SLOT_LEN;
    return rc;
}

// Allocates a zeroed reply of nLen bytes, lets fill(p) write it and hands it
// out; a failing fill frees it again.
template <class Fill>
int32 make_reply(int64 nLen, char** ppBuffer, int32* pnBufLen, Fill fill)
{
    // The length arrives in 64 bits because a batch reply grows with its tag count; it is refused
    // here before it would be narrowed for *pnBufLen.
    if (nLen > INT32_MAX)
        return PROTO_ERR_PROTO_RANGE;
    char* buf = (char*)calloc(1, (size_t)nLen);
    if (buf == nullptr)
        return PROTO_ERR_NO_MEMORY;
    char* p = buf;
    // fill advances p by reference while buf keeps the start for free and for the caller. The
    // final position is not compared with nLen, so each caller must compute exactly the length its
    // fill writes.
    int32 rc = fill(p);
    // The output arguments are still untouched at this point, so a failed reply leaves the caller
    // nothing to release.
    if (rc != 0) {
        free(buf);
        return rc;
    }
    *ppBuffer = buf;
    *pnBufLen = (int32)nLen;
    return 0;
}

// Replies packed into the caller's buffer: i32 code and, when it is 0, nBody
// bytes that fill(p) writes. *pnLen is the room on entry, the bytes written
// on success.
template <class Fill>
int32 pack_ret_in_place(int32 nRetCode, int32 nBody, char* pBuffer, int32* pnLen, Fill fill)
{
    // The code alone needs 4 bytes, even for an error reply.
    if (*pnLen < 4)
        return PROTO_ERR_PROTO_SHORT;
    char* p = pBuffer;
    put<int32>(p, nRetCode);
    if (nRetCode == 0) {
        // Checked after the code is written: with nBody 5 and room for 8, the buffer already holds
        // a 0 code when the error is returned, and *pnLen is unchanged. Only the return value
        // tells whether the reply is usable.
        if (*pnLen < 4 + nBody)
            return PROTO_ERR_PROTO_SHORT;
        // Runs only for a zero code, which is why callers may pass a null record along with an
        // error code.
        fill(p);
    }
    *pnLen = (int32)(p - pBuffer);
    return 0;
}

}  // namespace

extern "C" {

// The block carries no class or deleted flag even when nPropMask has those bits. A reader must be
// given the mask with both cleared, or it looks for bytes that were not sent.
int32 proto_point_pack_tag_prop(uint8 nVersion, const TagPropUTF8* pTag, int64 nPropMask, bool bExtend,
                                char* pBuffer, int32* pnBufLen)
{
    (void)nVersion;
    (void)bExtend;
    return write_block(pTag, nPropMask, false, pBuffer, pnBufLen);
}

int32 proto_point_pack_tag_prop_hasClass(const TagPropUTF8* pTag, int64 nPropMask, bool bExtend,
                                         char* pBuffer, int32* pnBufLen)
{
    (void)bExtend;
    return write_block(pTag, nPropMask, true, pBuffer, pnBufLen);
}

int32 proto_point_pack_tag_prop_noMask(uint8 nVersion, const TagPropUTF8* pTag, bool bExtend, char* pBuffer,
                                       int32* pnBufLen)
{
    (void)nVersion;
    (void)bExtend;
    // All mask bits set selects each field. Besides the name this is 34 bytes, so a tag named
    // "PUMP1" takes 2 + 6 + 34 = 42. To read it back, the mask must leave out QD_TAG_PROP_DELETE,
    // as that flag is not in the block.
    return write_block(pTag, ~(int64)0, true, pBuffer, pnBufLen);
}

int32 proto_point_unpack_tag_prop(char* pBuf, int32* pnLenBuf, TagPropUTF8* pTag, int64 nPropMask)
{
    // Fields go into pTag as they are read. On an error those before the failing one are already
    // replaced, and *pnLenBuf still holds the available length.
    Reader r(pBuf, *pnLenBuf);

    if (nPropMask & QD_TAG_PROP_NAME_ID) {
        uint16 len = 0;
        if (!r.num(len))
            return PROTO_ERR_PROTO_SHORT;
        // The length counts the NUL, so 0 is malformed even for an empty name, which is sent with
        // length 1.
        if (len == 0 || len > kNameMaxWire)
            return PROTO_ERR_PROTO_STR_LEN;
        if (!r.has(len))
            return PROTO_ERR_PROTO_SHORT;
        // A full-length name must end in its own NUL: there is no room for one.
        if (!copy_text(pTag->szTagName, (int32)sizeof pTag->szTagName, r.p, len))
            return PROTO_ERR_PROTO_STR_LEN;
        // copy_text works at r.p without moving the reader, so the name has to be skipped
        // separately.
        r.skip(len);
    }

// The value is read into a local first, so a field cut off by the end of the buffer leaves the
// caller's old value in place.
#define QD_GET_FIELD(bit, T, field)                 \
    if (nPropMask & (bit)) {                        \
        T v_;                                       \
        if (!r.num(v_))                             \
            return PROTO_ERR_PROTO_SHORT;           \
        field = v_;                                 \
    }
#define QD_GET_FLAG(bit, field)                     \
    if (nPropMask & (bit)) {                        \
        bool v_;                                    \
        if (!r.flag(v_))                            \
            return PROTO_ERR_PROTO_SHORT;           \
        field = v_;                                 \
    }

    QD_GET_FLAG(QD_TAG_PROP_ARCHIVING, pTag->bArchiving)
    QD_GET_FIELD(QD_TAG_PROP_COMP_DEV, float32, pTag->fCompDev)
    QD_GET_FIELD(QD_TAG_PROP_COMP_MAX_TIME, int32, pTag->nCompMaxTime)
    if (nPropMask & QD_TAG_PROP_COMP_TYPE) {
        uint8 v = 0;
        if (!r.num(v))
            return PROTO_ERR_PROTO_SHORT;
        // Only 0 and 1 are accepted, and the check comes before the store, so a refused value does
        // not reach pTag.
        if (v > 1)
            return PROTO_ERR_BAD_COMP_TYPE;
        pTag->nCompType = v;
    }
    QD_GET_FIELD(QD_TAG_PROP_MIN_VALUE, float32, pTag->fMinValue)
    QD_GET_FIELD(QD_TAG_PROP_REC_ACCESS, uint8, pTag->nRecAccess)
    QD_GET_FIELD(QD_TAG_PROP_NORMAL_GROUP, uint32, pTag->nRecNormalGroupID)
    QD_GET_FIELD(QD_TAG_PROP_OWNER_GROUP, uint32, pTag->nRecOwnerGroupID)
    QD_GET_FLAG(QD_TAG_PROP_SCAN, pTag->bScan)
    QD_GET_FIELD(QD_TAG_PROP_SPAN, float32, pTag->fSpan)
    QD_GET_FIELD(QD_TAG_PROP_NAME_ID, uint32, pTag->nTagID)
    if (nPropMask & QD_TAG_PROP_TAG_TYPE) {
        uint8 v = 0;
        if (!r.num(v))
            return PROTO_ERR_PROTO_SHORT;
        if (v > QD_TAG_TYPE_BLOB)
            return PROTO_ERR_BAD_TYPE;
        pTag->nTagType = v;
        // Compression comes earlier on the wire than the type, so the pair can be checked only
        // here. Both bits are required: without the compression bit, nCompType is whatever the
        // caller had in pTag and says nothing about this message.
        if ((nPropMask & QD_TAG_PROP_COMP_TYPE) && pTag->nCompType != 0 &&
            (v == QD_TAG_TYPE_STRING || v == QD_TAG_TYPE_BLOB))
            return PROTO_ERR_BAD_COMP_TYPE;
    }
    QD_GET_FIELD(QD_TAG_PROP_TAG_CLASS, uint8, pTag->nTagClass)
    QD_GET_FLAG(QD_TAG_PROP_DELETE, pTag->bDelete)
#undef QD_GET_FIELD
#undef QD_GET_FLAG

    *pnLenBuf = r.used;
    return 0;
}

int32 proto_point_pack_tag_security_prop(char* pBuffer, int32 nBufLen, AccessSc* pAccess)
{
    if (pBuffer == nullptr || pAccess == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // Room for the full 18-byte slot is required although 9 bytes are written. The other 9 are
    // left as they are, so a caller that needs them zero must clear them beforehand.
    if (nBufLen < QD_TAG_SECURITY_SLOT_LEN)
        return PROTO_ERR_PROTO_SHORT;
    char* p = pBuffer;
    put<int32>(p, pAccess->nOwnGroupID);
    put<int32>(p, pAccess->nNormalGroupID);
    put<int8>(p, pAccess->nSecurity);
    return 0;
}

int32 proto_point_unpack_tag_security_prop(char* pBuffer, int32 nBufLen, AccessSc* pAccess)
{
    if (pBuffer == nullptr || pAccess == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (nBufLen < QD_TAG_SECURITY_SLOT_LEN)
        return PROTO_ERR_PROTO_SHORT;
    Reader r(pBuffer, nBufLen);
    // The results need no test: the length check guarantees 18 bytes and the three fields take 9.
    r.num(pAccess->nOwnGroupID);
    r.num(pAccess->nNormalGroupID);
    r.num(pAccess->nSecurity);
    return 0;
}

int32 protp_pack_ret_and_num(int32 nRet, int32 nNum, char* pBuf, int32 nLenBuf)
{
    if (pBuf == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (nLenBuf < 8)
        return PROTO_ERR_PROTO_SHORT;
    char* p = pBuf;
    // The number is written whatever nRet is, so this reply is always 8 bytes, unlike
    // proto_point_pack_add_tags_ret, which sends only the code on an error.
    put<int32>(p, nRet);
    put<int32>(p, nNum);
    return 0;
}

int32 proto_point_pack_add_tag_ret(int32 nRet, TagPropUTF8* pTagProp, char** ppBuffer, int32* pnBufLen)
{
    // The tag record is needed only for a successful reply; with an error code it may be null.
    if (!out_args_ok(ppBuffer, pnBufLen) || (nRet == 0 && pTagProp == nullptr))
        return PROTO_ERR_PROTO_NULL;
    // 4 bytes for an error, otherwise 4 + 4 + 18 = 26.
    const int32 len = nRet != 0 ? 4 : 4 + 4 + QD_TAG_SECURITY_SLOT_LEN;
    return make_reply(len, ppBuffer, pnBufLen, [&](char*& p) {
        put<int32>(p, nRet);
        if (nRet != 0)
            return 0;
        put<uint32>(p, pTagProp->nTagID);
        return put_slot(p, pTagProp);
    });
}

int32 proto_point_pack_add_tags_ret(int32 nRet, int32 nTagNum, int32* pErrCodes, TagPropUTF8* pTagProp,
                                    char** ppBuffer, int32* pnBufLen)
{
    if (!out_args_ok(ppBuffer, pnBufLen))
        return PROTO_ERR_PROTO_NULL;
    int64 len = 4;
    // An error reply is just the code, so the count and the arrays are not looked at and may be
    // anything.
    if (nRet == 0) {
        if (nTagNum < 0)
            return PROTO_ERR_PROTO_RANGE;
        if (nTagNum > 0 && (pErrCodes == nullptr || pTagProp == nullptr))
            return PROTO_ERR_PROTO_NULL;
        len = 8;
        // Must follow the same rule as the writing loop below, since nothing else ties the
        // allocation to what is written. Three tags with codes 0, 5, 0 give 8 + 26 + 8 + 26 = 68
        // bytes. The sum is 64-bit; make_reply refuses one beyond the int32 range.
        for (int32 i = 0; i < nTagNum; ++i)
            len += kAddTagsPairLen + (pErrCodes[i] == 0 ? QD_TAG_SECURITY_SLOT_LEN : 0);
    }
    return make_reply(len, ppBuffer, pnBufLen, [&](char*& p) {
        put<int32>(p, nRet);
        if (nRet != 0)
            return 0;
        put<int32>(p, nTagNum);
        for (int32 i = 0; i < nTagNum; ++i) {
            put<uint32>(p, pTagProp[i].nTagID);
            put<int32>(p, pErrCodes[i]);
            // A failed tag still sends its id and code but no slot, so records differ in length
            // and a reader must look at each code to find the next one.
            if (pErrCodes[i] == 0) {
                int32 rc = put_slot(p, &pTagProp[i]);
                if (rc != 0)
                    return rc;
            }
        }
        return 0;
    });
}

int32 proto_point_pack_cond_query_tag_count_ret(int32 nRetCode, int32 nTagCount, char** ppBuffer,
                                                int32* pnBufLen)
{
    if (!out_args_ok(ppBuffer, pnBufLen))
        return PROTO_ERR_PROTO_NULL;
    return make_reply(nRetCode != 0 ? 4 : 8, ppBuffer, pnBufLen, [&](char*& p) {
        put<int32>(p, nRetCode);
        if (nRetCode == 0)
            put<int32>(p, nTagCount);
        return 0;
    });
}

int32 proto_point_pack_query_tag_id_ret(int32 nRetCode, uint32 nTagID, uint8 nTagType, char** ppBuffer,
                                        int32* pnLenBuf)
{
    if (!out_args_ok(ppBuffer, pnLenBuf))
        return PROTO_ERR_PROTO_NULL;
    // 9 bytes are the code, the 4-byte id and the 1-byte type.
    return make_reply(nRetCode != 0 ? 4 : 9, ppBuffer, pnLenBuf, [&](char*& p) {
        put<int32>(p, nRetCode);
        if (nRetCode == 0) {
            put<uint32>(p, nTagID);
            put<uint8>(p, nTagType);
        }
        return 0;
    });
}

int32 proto_pack_query_tag_ids_ret(int32 nRetCode, TagPropUTF8* pProp, char* pBuffer, int32* pnLenBuf)
{
    if (pBuffer == nullptr || pnLenBuf == nullptr || (nRetCode == 0 && pProp == nullptr))
        return PROTO_ERR_PROTO_NULL;
    // 5 is the id and type written by the lambda; the two must change together, because the room
    // check relies on this number alone.
    return pack_ret_in_place(nRetCode, 5, pBuffer, pnLenBuf, [&](char*& p) {
        put<uint32>(p, pProp->nTagID);
        put<uint8>(p, pProp->nTagType);
    });
}

int32 proto_point_pack_query_tag_basic_prop_ret(int32 nRetCode, TagPropUTF8* pProp, int64 nTagClassMask,
                                                char* pBuffer, int32* pnBufLen)
{
    (void)nTagClassMask;
    if (pBuffer == nullptr || pnBufLen == nullptr || (nRetCode == 0 && pProp == nullptr))
        return PROTO_ERR_PROTO_NULL;
    return pack_ret_in_place(nRetCode, 6, pBuffer, pnBufLen, [&](char*& p) {
        put<uint32>(p, pProp->nTagID);
        put<uint8>(p, pProp->nTagType);
        put<uint8>(p, pProp->nTagClass);
    });
}

int32 proto_point_pack_delete_point_ret(int32 nRetCode, uint32 nTagID, char* pBuffer, int32* pnLenBuf)
{
    if (pBuffer == nullptr || pnLenBuf == nullptr)
        return PROTO_ERR_PROTO_NULL;
    return pack_ret_in_place(nRetCode, 4, pBuffer, pnLenBuf, [&](char*& p) { put<uint32>(p, nTagID); });
}

int32 proto_point_unpack_add_tag_ret(char* pBuffer, int32 nLenBuf, uint32* pnTagID, int32* pnUsedLen)
{
    if (pBuffer == nullptr || pnTagID == nullptr || pnUsedLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *pnUsedLen = 0;
    Reader r(pBuffer, nLenBuf);
    int32 ret = 0;
    // When even the code is missing, *pnUsedLen stays 0. It is 4 after a server error or a missing
    // id, and 8 on success.
    if (!r.num(ret))
        return PROTO_ERR_PROTO_SHORT;
    *pnUsedLen = r.used;
    if (ret != 0)
        return ret;
    if (!r.num(*pnTagID))
        return PROTO_ERR_PROTO_SHORT;
    *pnUsedLen = r.used;
    // The security slot that follows the id in a successful reply is neither read nor counted in
    // *pnUsedLen.
    return 0;
}

int32 proto_point_netmgr_unpack_add_tags_ret(char* pBuffer, int32 nBufLen, uint32** ppAccessTagIDs,
                                             AccessSc** ppAccess, int32* pnAccessTagNum,
                                             char** ppSendClientBuf, int32* pnSendClientBufLen)
{
    if (pBuffer == nullptr || ppAccessTagIDs == nullptr || ppAccess == nullptr || pnAccessTagNum == nullptr ||
        ppSendClientBuf == nullptr || pnSendClientBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppAccessTagIDs = nullptr;
    *ppAccess = nullptr;
    *pnAccessTagNum = 0;
    *ppSendClientBuf = nullptr;
    *pnSendClientBufLen = 0;

    Reader r(pBuffer, nBufLen);
    int32 ret = 0;
    if (!r.num(ret))
        return PROTO_ERR_PROTO_SHORT;
    // A failed batch still produces a client reply, the 4-byte code alone. The function then
    // returns non-zero with *ppSendClientBuf set, so the caller has a buffer to send and release
    // on this path too.
    if (ret != 0) {
        char* client = (char*)malloc(4);
        if (client == nullptr)
            return PROTO_ERR_NO_MEMORY;
        memcpy(client, pBuffer, 4);
        *ppSendClientBuf = client;
        *pnSendClientBufLen = 4;
        return ret;
    }
    int32 n = 0;
    // A zero or negative count gets the same code as a truncated reply.
    if (!r.num(n) || n <= 0)
        return PROTO_ERR_PROTO_SHORT;
    // Every tag needs at least its id and code: a count the reply cannot
    // hold is refused before anything is allocated.
    if ((int64)n * kAddTagsPairLen > r.left)
        return PROTO_ERR_PROTO_SHORT;

    // Sized for the case where every tag was created; entries past the final created count stay
    // zero.
    AccessSc* slots = (AccessSc*)calloc((size_t)n, sizeof(AccessSc));
    uint32* ids = (uint32*)calloc((size_t)n, sizeof(uint32));
    // The client's reply has no count: the pairs follow the code directly, so 3 tags take 4 + 8 *
    // 3 = 28 bytes.
    char* client = (char*)malloc(4 + (size_t)kAddTagsPairLen * (size_t)n);
    int32 rc = 0;
    int32 created = 0;
    if (slots == nullptr || ids == nullptr || client == nullptr) {
        rc = PROTO_ERR_NO_MEMORY;
    } else {
        memcpy(client, pBuffer, 4);
        char* out = client + 4;
        for (int32 i = 0; i < n && rc == 0; ++i) {
            // Checked again for each tag because the test before the allocation counted only the
            // pairs, while slots of created tags also use up bytes.
            if (!r.has(kAddTagsPairLen)) {
                rc = PROTO_ERR_PROTO_SHORT;
                break;
            }
            // Copied raw before the reader moves on, so the client gets each pair byte for byte,
            // failed tags included.
            memcpy(out, r.p, kAddTagsPairLen);
            out += kAddTagsPairLen;
            uint32 id = 0;
            int32 code = 0;
            r.num(id);
            r.num(code);
            // No slot follows a failed tag, so the next pair starts right here. From now on
            // created lags behind i: codes 0, 5, 0 put the first tag at index 0 and the third at
            // index 1.
            if (code != 0)
                continue;
            rc = proto_point_unpack_tag_security_prop(const_cast<char*>(r.p), r.left, &slots[created]);
            if (rc != 0)
                break;
            // The slot was parsed through a separate reader, so r still stands at its start and
            // must pass all 18 bytes.
            r.skip(QD_TAG_SECURITY_SLOT_LEN);
            // Counted only once the slot has been read, which keeps ids and slots paired by index.
            ids[created++] = id;
        }
    }
    // Shared cleanup for a failed allocation and a failed record; free accepts null, and the
    // outputs keep the null and zero values set at the start.
    if (rc != 0) {
        free(slots);
        free(ids);
        free(client);
        return rc;
    }
    *ppAccessTagIDs = ids;
    *ppAccess = slots;
    *pnAccessTagNum = created;
    *ppSendClientBuf = client;
    *pnSendClientBufLen = 4 + kAddTagsPairLen * n;
    // Both arrays are handed out even if no tag was created, so a count of 0 does not mean there
    // is nothing to release.
    return 0;
}

int32 proto_point_unpack_query_tag_prop_item(QueryTagPropItemUTF8* pQueryTagPropItem, char* pBuffer,
                                             int32* pnBufLen)
{
    if (pQueryTagPropItem == nullptr || pBuffer == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    Reader r(pBuffer, *pnBufLen);
    uint8 id = 0, rel = 0;
    uint16 len = 0;
    // Covers the two single bytes and the 2-byte length, so the three reads below cannot run
    // short.
    if (!r.has(4))
        return PROTO_ERR_PROTO_SHORT;
    r.num(id);
    r.num(rel);
    r.num(len);
    if (len == 0 || len > kCondValueMax)
        return PROTO_ERR_PROTO_STR_LEN;
    if (!r.has(len))
        return PROTO_ERR_PROTO_SHORT;
    if (!copy_text(pQueryTagPropItem->szValue, (int32)sizeof pQueryTagPropItem->szValue, r.p, len))
        return PROTO_ERR_PROTO_STR_LEN;
    // Set only after the value text is accepted. The length reported back is 4 plus the text, so a
    // value "AB" with its NUL uses 7 bytes.
    pQueryTagPropItem->nPropItemID = id;
    pQueryTagPropItem->nRelation = rel;
    *pnBufLen = 4 + len;
    return 0;
}

// Reads nItems condition items from r into a fresh array.
static int32 read_items(Reader& r, int16 nItems, QueryTagPropItemUTF8** ppQueryItem)
{
    // A query without conditions is refused here, so both request readers need at least one item.
    if (nItems <= 0)
        return PROTO_ERR_PROTO_RANGE;
    // Each item takes at least 5 bytes (4 fixed and a 1-byte value).
    if ((int32)nItems * 5 > r.left)
        return PROTO_ERR_PROTO_SHORT;
    QueryTagPropItemUTF8* items = (QueryTagPropItemUTF8*)calloc((size_t)nItems, sizeof(QueryTagPropItemUTF8));
    if (items == nullptr)
        return PROTO_ERR_NO_MEMORY;
    for (int16 i = 0; i < nItems; ++i) {
        // In/out for the item reader: the bytes remaining go in, the bytes of this item come back
        // and move r to the next one.
        int32 len = r.left;
        int32 rc = proto_point_unpack_query_tag_prop_item(&items[i], const_cast<char*>(r.p), &len);
        if (rc != 0) {
            // The items read so far are dropped as well; *ppQueryItem stays null because both
            // callers clear it first.
            free(items);
            return rc;
        }
        r.skip(len);
    }
    *ppQueryItem = items;
    return 0;
}

int32 proto_point_unpack_cond_query(char* pBuffer, int32 nLenBuf, uint32* pnStartID, int32* pnTagCount,
                                    int64* pnTypeMask, int16* pnItemCount, QueryTagPropItemUTF8** ppQueryItem)
{
    if (pBuffer == nullptr || pnStartID == nullptr || pnTagCount == nullptr || pnTypeMask == nullptr ||
        pnItemCount == nullptr || ppQueryItem == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppQueryItem = nullptr;
    Reader r(pBuffer, nLenBuf);
    if (!r.has(kCondFixedLen))
        return PROTO_ERR_PROTO_SHORT;
    r.num(*pnStartID);
    r.num(*pnTagCount);
    r.num(*pnTypeMask);
    r.num(*pnItemCount);
    // The item count is already stored when this fails, so a non-zero *pnItemCount can stand
    // beside a null array; the result has to be checked first.
    return read_items(r, *pnItemCount, ppQueryItem);
}

int32 proto_point_unpack_cond_query_tag_count(char* pBuffer, int32 nLenBuf, int16* pnItemCount,
                                              QueryTagPropItemUTF8** ppQueryItem)
{
    if (pBuffer == nullptr || pnItemCount == nullptr || ppQueryItem == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *ppQueryItem = nullptr;
    Reader r(pBuffer, nLenBuf);
    if (!r.num(*pnItemCount))
        return PROTO_ERR_PROTO_SHORT;
    return read_items(r, *pnItemCount, ppQueryItem);
}

int32 proto_point_unpack_tag_id(char* pBuffer, int32 nBufLen, uint32* pnTagID)
{
    if (pBuffer == nullptr || pnTagID == nullptr)
        return PROTO_ERR_PROTO_NULL;
    Reader r(pBuffer, nBufLen);
    // Bytes after the id are ignored.
    return r.num(*pnTagID) ? 0 : PROTO_ERR_PROTO_SHORT;
}

int32 proto_point_unpack_tag_name_length(char* pBuffer, int32 nBufLen, char* szTagName, int32 nTagNameBufLen,
                                         int16* pTagNameLen)
{
    if (pBuffer == nullptr || szTagName == nullptr)
        return PROTO_ERR_PROTO_NULL;
    Reader r(pBuffer, nBufLen);
    uint16 len = 0;
    if (!r.num(len))
        return PROTO_ERR_PROTO_SHORT;
    // A name cut off by the end of the message and one too long for the caller's buffer give the
    // same code, so a caller cannot tell them apart.
    if (!r.has(len) || len > nTagNameBufLen)
        return PROTO_ERR_PROTO_SHORT;
    if (!copy_text(szTagName, nTagNameBufLen, r.p, len))
        return PROTO_ERR_PROTO_SHORT;
    // The length is optional, which lets proto_point_unpack_tag_name share this reader. It is the
    // wire prefix as sent, so a NUL counted there is counted here too.
    if (pTagNameLen != nullptr)
        *pTagNameLen = (int16)len;
    return 0;
}

int32 proto_point_unpack_tag_name(char* pBuffer, int32 nBufLen, char* szTagName, int32 nTagNameBufLen)
{
    return proto_point_unpack_tag_name_length(pBuffer, nBufLen, szTagName, nTagNameBufLen, nullptr);
}

int32 proto_point_unpack_query_tag_basic_prop_req(char* szBuffer, int32 nBufLen, int64* pnTagClassMask,
                                                  int32* pnTagNum)
{
    if (szBuffer == nullptr || pnTagClassMask == nullptr || pnTagNum == nullptr)
        return PROTO_ERR_PROTO_NULL;
    Reader r(szBuffer, nBufLen);
    // 8 bytes of mask and 4 of count; whatever follows them is left for the caller to read.
    if (!r.has(12))
        return PROTO_ERR_PROTO_SHORT;
    r.num(*pnTagClassMask);
    // Passed on without a range check, so the caller must bound it before using it as a loop limit
    // or a size.
    r.num(*pnTagNum);
    return 0;
}

}  // extern "C"
