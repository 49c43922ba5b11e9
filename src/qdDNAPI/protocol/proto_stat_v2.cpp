// Statistics-tag message bodies, second form (UTF-8 records, no conversion).
#include "proto_stat_v2.h"

#include <cstring>

#include "proto_cursor.h"
#include "proto_stat_block.h"

namespace {

// Packs and unpacks statistics-tag message bodies, without the command head, for records whose
// texts are already UTF-8. A property block is handled in three consecutive parts, each running
// one qd_stat_block visitor with a PartWriter or PartReader. Where pnBufLen is a pointer, it holds
// the bytes available on entry and the bytes used on success, and a failure leaves it alone;
// callers advance by the returned value. Reply functions return 0 even when the server reports an
// error, whose code is in *pnErrCode, so both must be checked.
const int32 kErrTooManyTags = 110003;  // a reply with more tags than the array holds

// Writes the selected fields while they fit the capacity.
struct PartWriter {
    char* p;
    int32 cap;
    int32 used = 0;

    bool room(int32 n) const { return n <= cap - used; }
    void advance(int32 n)
    {
        p += n;
        used += n;
    }

    template <size_t N>
    int32 text(const char (&field)[N])
    {
        // The last byte of the field counts as its NUL.
        int32 n = (int32)strnlen(field, N - 1);
        // The whole text is checked before any byte is written, so it is never cut to fit. "abc"
        // gives n = 3, needs 6 bytes and travels with length 4.
        if (!room(2 + n + 1))
            return PROTO_ERR_PROTO_SHORT;
        uint16 len = (uint16)(n + 1);
        pack_value(&len, 2, p, false);
        memcpy(p + 2, field, (size_t)n);
        // Written separately because a field filled to its last byte has no NUL to copy.
        p[2 + n] = '\0';
        advance(2 + len);
        return 0;
    }
    int32 flag(const bool& b)
    {
        if (!room(1))
            return PROTO_ERR_PROTO_SHORT;
        unsigned char c = 0;
        memcpy(&c, &b, 1);  // a caller's bool may hold any byte
        *p = c != 0 ? 1 : 0;
        advance(1);
        return 0;
    }
    template <class T>
    int32 num(const T& v)
    {
        if (!room((int32)sizeof(T)))
            return PROTO_ERR_PROTO_SHORT;
        pack_value(&v, (int32)sizeof(T), p, false);
        advance((int32)sizeof(T));
        return 0;
    }
};

// Reads the selected fields while the bytes last.
struct PartReader {
    qd_proto_cursor::Reader in;

    template <size_t N>
    int32 text(char (&field)[N])
    {
        uint16 len = 0;
        if (!in.has(2))
            return PROTO_ERR_PROTO_SHORT;
        // The length is only peeked at. The cursor moves after length and text have both passed
        // their checks, so a failure leaves it in front of this field.
        unpack_value(in.p, &len, 2, false);
        if (len > N || !in.has(2 + len))
            return PROTO_ERR_PROTO_SHORT;
        // A text that fills the field must end in its NUL.
        if (!qd_proto_cursor::copy_text(field, (int32)N, in.p + 2, len))
            return PROTO_ERR_PROTO_SHORT;
        in.skip(2 + len);
        return 0;
    }
    int32 flag(bool& b) { return in.flag(b) ? 0 : PROTO_ERR_PROTO_SHORT; }
    template <class T>
    int32 num(T& v)
    {
        return in.num(v) ? 0 : PROTO_ERR_PROTO_SHORT;
    }
};

template <class Visit>
int32 pack_part(Visit visit, int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen)
{
    if (pProp == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // *pnBufLen is the capacity here and is replaced only on success. After a failure pBuf may
    // still hold the fields written so far.
    PartWriter w{pBuf, *pnBufLen};
    int32 rc = visit(*pProp, mask, w);
    if (rc != 0)
        return rc;
    *pnBufLen = w.used;
    return 0;
}

template <class Visit>
int32 unpack_part(Visit visit, int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp)
{
    if (pProp == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // The mask must be the one the block was packed with: fields carry no ids, so another mask
    // would read bytes into the wrong members.
    PartReader r{qd_proto_cursor::Reader(pBuf, *pnBufLen)};
    int32 rc = visit(*pProp, mask, r);
    if (rc != 0)
        return rc;
    *pnBufLen = r.in.used;
    return 0;
}

// A function template cannot be passed by its bare name, so these wrappers stand in for the three
// visitors. They accept a const record with PartWriter and a mutable one with PartReader.
const auto kCommon = [](auto& rec, int64 mask, auto& v) { return qd_stat_block::visit_common(rec, mask, v); };
const auto kStats = [](auto& rec, int64 mask, auto& v) { return qd_stat_block::visit_stats(rec, mask, v); };
const auto kV2 = [](auto& rec, int64 mask, auto& v) { return qd_stat_block::visit_v2(rec, mask, v); };

}  // namespace

// ---- block --------------------------------------------------------------------

int32 _pack_stat_prop_v2_p1(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen)
{
    return pack_part(kCommon, mask, pProp, pBuf, pnBufLen);
}

int32 _pack_stat_prop_v2_p2(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen)
{
    return pack_part(kStats, mask, pProp, pBuf, pnBufLen);
}

int32 _pack_stat_prop_v2_p3(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen)
{
    return pack_part(kV2, mask, pProp, pBuf, pnBufLen);
}

int32 proto_pack_stat_prop_v2(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen)
{
    if (pProp == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    const int32 cap = *pnBufLen;
    // Each n goes in as space left and comes back as bytes used. With a capacity of 100, a first
    // part of 30 and a second of 20, the third starts at offset 50 with 50 left.
    int32 n1 = cap;
    int32 rc = _pack_stat_prop_v2_p1(mask, pProp, pBuf, &n1);
    if (rc != 0)
        return rc;
    int32 n2 = cap - n1;
    rc = _pack_stat_prop_v2_p2(mask, pProp, pBuf + n1, &n2);
    if (rc != 0)
        return rc;
    int32 n3 = cap - n1 - n2;
    rc = _pack_stat_prop_v2_p3(mask, pProp, pBuf + n1 + n2, &n3);
    if (rc != 0)
        return rc;
    *pnBufLen = n1 + n2 + n3;
    return 0;
}

int32 _unpack_stat_prop_v2_p1(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp)
{
    return unpack_part(kCommon, mask, pBuf, pnBufLen, pProp);
}

int32 _unpack_stat_prop_v2_p2(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp)
{
    return unpack_part(kStats, mask, pBuf, pnBufLen, pProp);
}

int32 _unpack_stat_prop_v2_p3(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp)
{
    // The preset must precede the visitor so that bit 37, when set, overwrites it. Only this early
    // write needs the test; unpack_part reports a null pProp itself.
    if (pProp != nullptr)
        pProp->dConversion = 1.0;  // an absent factor leaves values as they are
    return unpack_part(kV2, mask, pBuf, pnBufLen, pProp);
}

int32 proto_unpack_stat_prop_v2(int64 mask, const char* pBuf, int32* pnBufLen, StatsTagPropV2UTF8* pProp)
{
    if (pBuf == nullptr || pnBufLen == nullptr || pProp == nullptr)
        return PROTO_ERR_PROTO_NULL;
    StatsTagPropV2UTF8 work;
    // Fields outside the mask end up zero, except dConversion, which the third part presets.
    // Decoding into work keeps *pProp unchanged until all three parts have succeeded.
    memset(&work, 0, sizeof(work));
    const int32 avail = *pnBufLen;
    int32 n1 = avail;
    int32 rc = _unpack_stat_prop_v2_p1(mask, pBuf, &n1, &work);
    if (rc != 0)
        return rc;
    int32 n2 = avail - n1;
    rc = _unpack_stat_prop_v2_p2(mask, pBuf + n1, &n2, &work);
    if (rc != 0)
        return rc;
    int32 n3 = avail - n1 - n2;
    rc = _unpack_stat_prop_v2_p3(mask, pBuf + n1 + n2, &n3, &work);
    if (rc != 0)
        return rc;
    memcpy(pProp, &work, sizeof(work));
    *pnBufLen = n1 + n2 + n3;
    return 0;
}

// ---- bodies -------------------------------------------------------------------

int32 proto_pack_stat_add_tag_v2_c2s(int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf, int32* pnBufLen)
{
    if (pProp == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    if (*pnBufLen < 8)
        return PROTO_ERR_PROTO_SHORT;
    // The mask goes ahead of the block because the block itself does not say which fields it
    // holds.
    pack_value(&mask, 8, pBuf, false);
    int32 n = *pnBufLen - 8;
    int32 rc = proto_pack_stat_prop_v2(mask, pProp, pBuf + 8, &n);
    if (rc != 0)
        return rc;
    *pnBufLen = 8 + n;
    return 0;
}

int32 proto_pack_stat_modify_tag_v2_c2s(uint32 id, int64 mask, const StatsTagPropV2UTF8* pProp, char* pBuf,
                                        int32* pnBufLen)
{
    if (pProp == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // Id and mask take 12 bytes. With a capacity of 40, 28 are offered to the block, and a 20-byte
    // block makes the body 32.
    if (*pnBufLen < 12)
        return PROTO_ERR_PROTO_SHORT;
    pack_value(&id, 4, pBuf, false);
    pack_value(&mask, 8, pBuf + 4, false);
    int32 n = *pnBufLen - 12;
    int32 rc = proto_pack_stat_prop_v2(mask, pProp, pBuf + 12, &n);
    if (rc != 0)
        return rc;
    *pnBufLen = 12 + n;
    return 0;
}

int32 proto_unpack_stat_query_tag_prop_v2_s2c(int64 mask, const char* pBuf, int32 nBufLen, int32* pnErrCode,
                                              StatsTagPropV2UTF8* pProp)
{
    if (pBuf == nullptr || pnErrCode == nullptr || pProp == nullptr)
        return PROTO_ERR_PROTO_NULL;
    // Cleared first, so a server error leaves a record of zeros, with dConversion 0 as well, not
    // 1.0.
    memset(pProp, 0, sizeof(*pProp));
    if (nBufLen < 4)
        return PROTO_ERR_PROTO_SHORT;
    unpack_value(pBuf, pnErrCode, 4, false);
    if (*pnErrCode != 0)
        return 0;
    int32 n = nBufLen - 4;
    return proto_unpack_stat_prop_v2(mask, pBuf + 4, &n, pProp);
}

int32 _pack_query_item(const QueryTagPropItemUTF8* pItem, char* pBuf, int32* pnBufLen)
{
    if (pItem == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    // The last byte of the value counts as its NUL.
    int32 n = (int32)strnlen(pItem->szValue, sizeof(pItem->szValue) - 1);
    // Four fixed bytes, the value and its NUL: "a*" needs 7 bytes and is sent with length 3. The
    // value goes out as given, whatever the relation.
    if (4 + n + 1 > *pnBufLen)
        return PROTO_ERR_PROTO_SHORT;
    uint16 len = (uint16)(n + 1);
    pBuf[0] = (char)pItem->nPropItemID;
    pBuf[1] = (char)pItem->nRelation;
    pack_value(&len, 2, pBuf + 2, false);
    memcpy(pBuf + 4, pItem->szValue, (size_t)n);
    pBuf[4 + n] = '\0';
    *pnBufLen = 4 + len;
    return 0;
}

int32 _pack_query_items(const QueryTagPropItemUTF8* pItem, uint16 nItemCount, char* pBuf, int32* pnBufLen)
{
    if (pBuf == nullptr || pnBufLen == nullptr || (pItem == nullptr && nItemCount > 0))
        return PROTO_ERR_NULL_ARG;
    const int32 cap = *pnBufLen;
    if (cap < 2)
        return PROTO_ERR_PROTO_SHORT;
    // The count is written before the items are known to fit, so after a failure the buffer must
    // not be sent.
    pack_value(&nItemCount, 2, pBuf, false);
    int32 used = 2;
    for (uint16 i = 0; i < nItemCount; ++i) {
        int32 n = cap - used;
        int32 rc = _pack_query_item(&pItem[i], pBuf + used, &n);
        if (rc != 0)
            return rc;
        used += n;
    }
    *pnBufLen = used;
    return 0;
}

int32 proto_pack_stat_query_tags_num_v2_c2s(const QueryTagPropItemUTF8* pItem, uint16 nItemCount, char* pBuf,
                                            int32* pnBufLen)
{
    if (pBuf == nullptr || pnBufLen == nullptr || (pItem == nullptr && nItemCount > 0))
        return PROTO_ERR_PROTO_NULL;
    return _pack_query_items(pItem, nItemCount, pBuf, pnBufLen);
}

int32 proto_unpack_stat_query_tag_num_v2_s2c(const char* pBuf, int32 nBuflen, int32* pnErrCode, int32* pnTagNum)
{
    if (pBuf == nullptr || pnErrCode == nullptr || pnTagNum == nullptr)
        return PROTO_ERR_NULL_ARG;
    *pnErrCode = 0;
    *pnTagNum = 0;
    if (nBuflen < 4)
        return PROTO_ERR_PROTO_SHORT;
    int32 err = 0;
    int32 num = 0;
    unpack_value(pBuf, &err, 4, false);
    // An error reply may be just 4 bytes long. The tag number is required only when the code is 0
    // and otherwise stays 0.
    if (err == 0) {
        if (nBuflen < 8)
            return PROTO_ERR_PROTO_SHORT;
        unpack_value(pBuf + 4, &num, 4, false);
    }
    *pnErrCode = err;
    *pnTagNum = num;
    return 0;
}

int32 proto_pack_stat_query_cond_v2_c2s(const StatsTagQueryCondV2* pQuery, char* pBuf, int32* pnBufLen)
{
    if (pQuery == nullptr || pBuf == nullptr || pnBufLen == nullptr ||
        (pQuery->pItem == nullptr && pQuery->nItemCount > 0))
        return PROTO_ERR_PROTO_NULL;
    // Start id, wanted count and mask fill 16 bytes. _pack_query_items checks room for the item
    // count behind them, so the smallest body is 18 bytes.
    if (*pnBufLen < 16)
        return PROTO_ERR_PROTO_SHORT;
    pack_value(&pQuery->nStartID, 4, pBuf, false);
    pack_value(&pQuery->nTagCount, 4, pBuf + 4, false);
    pack_value(&pQuery->nMask, 8, pBuf + 8, false);
    int32 n = *pnBufLen - 16;
    int32 rc = _pack_query_items(pQuery->pItem, pQuery->nItemCount, pBuf + 16, &n);
    if (rc != 0)
        return rc;
    *pnBufLen = 16 + n;
    return 0;
}

int32 proto_unpack_stat_query_cond_v2_s2c(const char* pBuf, int32 nBufLen, int32* pnErrCode,
                                          StatsTagPropV2UTF8* pUTF8Array, int32* pnArraySize)
{
    if (pBuf == nullptr || pnErrCode == nullptr || pUTF8Array == nullptr || pnArraySize == nullptr)
        return PROTO_ERR_PROTO_NULL;
    *pnErrCode = 0;
    if (nBufLen < 4)
        return PROTO_ERR_PROTO_SHORT;
    unpack_value(pBuf, pnErrCode, 4, false);
    // An error reply needs only its code. The size becomes 0, so a caller looping over the array
    // visits no records.
    if (*pnErrCode != 0) {
        *pnArraySize = 0;
        return 0;
    }
    if (nBufLen < 16)
        return PROTO_ERR_PROTO_SHORT;
    int32 count = 0;
    unpack_value(pBuf + 4, &count, 4, false);
    if (count < 0)
        return PROTO_ERR_PROTO_RANGE;
    // *pnArraySize still holds the capacity here, and no record has been touched.
    if (count > *pnArraySize)
        return kErrTooManyTags;
    // The blocks are decoded by the mask in the reply, so the caller passes none.
    int64 mask = 0;
    unpack_value(pBuf + 8, &mask, 8, false);
    const char* p = pBuf + 16;
    int32 left = nBufLen - 16;
    for (int32 i = 0; i < count; ++i) {
        // n enters as the bytes left and returns as this block's length, which locates the next
        // block. With 60 left and a block of 25, the next has 35. If a block fails, earlier
        // records stay filled and *pnArraySize keeps the capacity.
        int32 n = left;
        int32 rc = proto_unpack_stat_prop_v2(mask, p, &n, &pUTF8Array[i]);
        if (rc != 0)
            return rc;
        p += n;
        left -= n;
    }
    *pnArraySize = count;
    return 0;
}
