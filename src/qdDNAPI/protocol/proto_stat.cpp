// Statistics-tag messages, first form: writers that convert from the caller's
// character set, readers that convert into the client's character set.
#include "proto_stat.h"

#include <cstring>
#include <new>

#include "proto_stat_block.h"
#include "qdAPICommon.h"

// Builds statistics-tag requests straight into the caller's send buffer and decodes replies into
// StatsTagProp records. A request starts with the command head, followed by a tag name, a property
// block or condition items. Field order and mask tests come from the qd_stat_block visitors;
// BlockWriter and BlockReader supply only the work per field, so both directions follow one order.
// Writers get no capacity, while readers count down the bytes left. A call that fails midway can
// leave cursor and lengths advanced past the part already handled.
static_assert(sizeof(StatsTagProp) == 488, "StatsTagProp is a fixed public layout");
static_assert(sizeof(StatsTagPropV2) == 528, "StatsTagPropV2 is a fixed public layout");

namespace {

const uint8 kRelationWildcard = 6;
// Head, u32 start id, i32 wanted count, i64 mask, i16 item count.
const int32 kCondQueryFixedLen = QD_CMD_HEAD_API_LEN + 4 + 4 + 8 + 2;

void put_head(char* p, ProtoCmdHeadAPI cmdHead)
{
    int32 n = QD_CMD_HEAD_API_LEN;
    proto_pack_cmd_head(cmdHead, p, &n);
}

// A caller's bool may hold any byte; read it as a byte.
char flag_byte(const bool& b)
{
    unsigned char c = 0;
    // Evaluating a bool whose byte is neither 0 nor 1 is undefined in C++, so the raw byte is
    // copied out first; a stored 7 becomes 1.
    memcpy(&c, &b, 1);
    return c != 0 ? 1 : 0;
}

// Writes the selected fields of a caller record at p, converting texts.
struct BlockWriter {
    QD_OS_CHARSET charset;
    char* p;
    int32 len = 0;

    template <size_t N>
    int32 text(const char (&field)[N])
    {
        // The last byte of the field counts as its NUL.
        char local[N];
        // Copying N - 1 bytes and ending the copy here keeps a field filled to its last byte from
        // running on into the next one.
        memcpy(local, field, N - 1);
        local[N - 1] = '\0';
        int32 n = 0;
        int32 rc = package_tag_prop_string(charset, p, &n, local);
        if (rc != 0)
            return rc;
        p += n;
        len += n;
        return 0;
    }
    int32 flag(const bool& b)
    {
        *p++ = flag_byte(b);
        len += 1;
        return 0;
    }
    template <class T>
    int32 num(const T& v)
    {
        // The wire width is the field's own size, so changing a type in the record changes the
        // message too.
        pack_value(&v, (int32)sizeof(T), p, false);
        p += sizeof(T);
        len += (int32)sizeof(T);
        return 0;
    }
};

// Reads the selected fields of a reply at p into a caller record.
struct BlockReader {
    char* p;
    int32& left;
    char* szUTF;

    template <size_t N>
    int32 text(char (&field)[N])
    {
        // The decoder moves a pointer to const bytes, which p cannot bind to, so the distance
        // moved is applied to p afterwards, whatever the result.
        const char* cur = p;
        int32 rc = decode_tag_prop_item_string(field, (int32)N, cur, left, szUTF);
        p += cur - p;
        return rc;
    }
    int32 flag(bool& b) { return decode_tag_prop_item_fix(b, p, left); }
    template <class T>
    int32 num(T& v)
    {
        return decode_tag_prop_item_fix(v, p, left);
    }
};

int32 read_block(char*& p, int32& left, int64 mask, StatsTagProp& rec, char* szUTF)
{
    BlockReader r{p, left, szUTF};
    int32 rc = qd_stat_block::visit_common(rec, mask, r);
    if (rc == 0)
        rc = qd_stat_block::visit_stats(rec, mask, r);
    // Handed back on failure too, since left has already changed through its reference.
    p = r.p;
    return rc;
}

// Writes the condition items at p, moving p and nLen past each item written.
int32 write_items(QD_OS_CHARSET charset, char*& p, int32& nLen, const QueryTagPropItem* pItems, int16 nCount,
                  char* szWildCard, char* szUTF)
{
    for (int16 i = 0; i < nCount; ++i) {
        const QueryTagPropItem& item = pItems[i];
        char value[sizeof(item.szValue)];
        const char* src = value;
        if (item.nRelation == kRelationWildcard) {
            // Wildcard items share szWildCard, so each rewritten value must pass through szUTF
            // into the request before the next item overwrites it.
            int32 rc = convert_query_cond(szWildCard, item.szValue);
            if (rc != 0)
                return rc;
            src = szWildCard;
        } else {
            memcpy(value, item.szValue, sizeof(value) - 1);
            value[sizeof(value) - 1] = '\0';
        }
        int32 rc = os_lang_conv_given_to_unicode(charset, src, szUTF, QD_ST_TEXT_SCRATCH);
        if (rc != 0)
            return rc;
        // The length counts the NUL. A value that is "ab" in UTF-8 gives n = 3 and an item of 7
        // bytes: id, relation, two length bytes, a, b and NUL.
        uint16 n = (uint16)(strlen(szUTF) + 1);
        p[0] = (char)item.nPropItemID;
        p[1] = (char)item.nRelation;
        pack_value(&n, 2, p + 2, false);
        memcpy(p + 4, szUTF, n);
        // Moving only after a whole item means that a failure on the third item leaves p and nLen
        // just behind the second.
        p += 4 + n;
        nLen += 4 + n;
    }
    return 0;
}

}  // namespace

int32 package_tag_prop_string(QD_OS_CHARSET charset, char* pBuf, int32* pLenBuf, const char* pTagPropItem)
{
    if (pBuf == nullptr || pLenBuf == nullptr || pTagPropItem == nullptr)
        return QD_ST_ERR_NULL_ARG;
    // The length precedes the text but is known only after conversion, hence the scratch buffer.
    // If conversion fails, pBuf and *pLenBuf stay untouched.
    char* scratch = new (std::nothrow) char[QD_ST_TEXT_SCRATCH];
    if (scratch == nullptr)
        return PROTO_ERR_NO_MEMORY;
    int32 rc = os_lang_conv_given_to_unicode(charset, pTagPropItem, scratch, QD_ST_TEXT_SCRATCH);
    if (rc == 0) {
        uint16 n = (uint16)(strlen(scratch) + 1);
        pack_value(&n, 2, pBuf, false);
        memcpy(pBuf + 2, scratch, n);
        *pLenBuf = 2 + n;
    }
    delete[] scratch;
    return rc;
}

int32 package_st_tag_prop(QD_OS_CHARSET charset, char* pBuf, int32* pLenBuf, const StatsTagProp* pTagProp,
                          int64 nPropMask)
{
    if (pBuf == nullptr || pTagProp == nullptr || pLenBuf == nullptr)
        return QD_ST_ERR_NULL_ARG;
    *pLenBuf = 0;
    BlockWriter w{charset, pBuf};
    // Common fields come before statistics fields, the order read_block expects. The length is
    // reported even when a field fails, so proto_package_add_tag can advance past what was
    // written.
    int32 rc = qd_stat_block::visit_common(*pTagProp, nPropMask, w);
    if (rc == 0)
        rc = qd_stat_block::visit_stats(*pTagProp, nPropMask, w);
    *pLenBuf = w.len;
    return rc;
}

int32 proto_package_add_tag(QD_OS_CHARSET charset, char*& pSendBufPt, ProtoCmdHeadAPI cmdHead, int64 nPropMask,
                            int32& nLenSendBuf, const StatsTagProp* pTagProp)
{
    if (pSendBufPt == nullptr || pTagProp == nullptr)
        return QD_ST_ERR_NULL_ARG;
    put_head(pSendBufPt, cmdHead);
    pack_value(&nPropMask, 8, pSendBufPt + QD_CMD_HEAD_API_LEN, false);
    pSendBufPt += QD_CMD_HEAD_API_LEN + 8;
    nLenSendBuf += QD_CMD_HEAD_API_LEN + 8;
    int32 nBlockLen = 0;
    int32 rc = package_st_tag_prop(charset, pSendBufPt, &nBlockLen, pTagProp, nPropMask);
    pSendBufPt += nBlockLen;
    nLenSendBuf += nBlockLen;
    return rc;
}

int32 proto_package_query_tagid(char*& pSendBufPt, ProtoCmdHeadAPI cmdHead, uint16 nLenTagName,
                                const char* szTagNameUTF)
{
    if (pSendBufPt == nullptr || (szTagNameUTF == nullptr && nLenTagName > 0))
        return QD_ST_ERR_NULL_ARG;
    put_head(pSendBufPt, cmdHead);
    pack_value(&nLenTagName, 2, pSendBufPt + QD_CMD_HEAD_API_LEN, false);
    pSendBufPt += QD_CMD_HEAD_API_LEN + 2;
    if (nLenTagName > 0)
        memcpy(pSendBufPt, szTagNameUTF, nLenTagName);
    return 0;
}

int32 proto_package_query_tags_cond(QD_OS_CHARSET charset, char*& pSendBufPt, ProtoCmdHeadAPI cmdHead,
                                    uint32* pStartTagID, int32* pTagCount, int64 nPropMask, int16 nQueryItemCount,
                                    int32& nLenSendBuf, QueryTagPropItem* pQueryItems, char* szWildCard, char* szUTF,
                                    uint16 /*nLenString*/)
{
    if (pSendBufPt == nullptr || pStartTagID == nullptr || pTagCount == nullptr || szWildCard == nullptr ||
        szUTF == nullptr || (pQueryItems == nullptr && nQueryItemCount > 0))
        return QD_ST_ERR_NULL_ARG;
    // Without this test a negative count would go into the request while write_items loops zero
    // times.
    if (nQueryItemCount < 0)
        return QD_ST_ERR_ITEM_COUNT;
    char* p = pSendBufPt;
    put_head(p, cmdHead);
    p += QD_CMD_HEAD_API_LEN;
    // Behind the head, the fields sit at offsets 0, 4, 8 and 16; the two-byte item count ends at
    // 18, matching kCondQueryFixedLen.
    pack_value(pStartTagID, 4, p, false);
    pack_value(pTagCount, 4, p + 4, false);
    pack_value(&nPropMask, 8, p + 8, false);
    pack_value(&nQueryItemCount, 2, p + 16, false);
    pSendBufPt += kCondQueryFixedLen;
    nLenSendBuf += kCondQueryFixedLen;
    return write_items(charset, pSendBufPt, nLenSendBuf, pQueryItems, nQueryItemCount, szWildCard, szUTF);
}

int32 proto_package_query_tag_num_cond(QD_OS_CHARSET charset, char*& pSendBufPt, ProtoCmdHeadAPI cmdHead,
                                       int16 nQueryItemNum, int32& nLenSendBuf, QueryTagPropItem* pQueryItems,
                                       char* szWildCard, char* szUTF, uint16 /*nLenString*/)
{
    if (pSendBufPt == nullptr || szWildCard == nullptr || szUTF == nullptr ||
        (pQueryItems == nullptr && nQueryItemNum > 0))
        return QD_ST_ERR_NULL_ARG;
    if (nQueryItemNum < 0)
        return QD_ST_ERR_ITEM_COUNT;
    put_head(pSendBufPt, cmdHead);
    pack_value(&nQueryItemNum, 2, pSendBufPt + QD_CMD_HEAD_API_LEN, false);
    pSendBufPt += QD_CMD_HEAD_API_LEN + 2;
    nLenSendBuf += QD_CMD_HEAD_API_LEN + 2;
    return write_items(charset, pSendBufPt, nLenSendBuf, pQueryItems, nQueryItemNum, szWildCard, szUTF);
}

int32 proto_unpackage_cond_query_tagprop(char* pRecvBufPt, int32& nRecvBytes, int32& nTagCount, int32* pTagCount,
                                         uint32* pStartTagID, int64 nPropMask, StatsTagProp* statsTags, char* szUTF)
{
    if (pRecvBufPt == nullptr || pTagCount == nullptr || pStartTagID == nullptr || szUTF == nullptr)
        return QD_ST_ERR_NULL_ARG;
    char* p = pRecvBufPt;
    int32 ret = 0;
    int32 rc = decode_fix_item(ret, p, nRecvBytes);
    if (rc != 0)
        return rc;
    if (ret != 0)
        return ret;

    // The capacity must be saved before *pTagCount is overwritten. With room for 10 and a reply of
    // 12, the call fails with 12 in both counts and no record touched.
    const int32 capacity = *pTagCount;
    int32 count = 0;
    rc = decode_fix_item(count, p, nRecvBytes);
    if (rc != 0)
        return rc;
    *pTagCount = count;
    nTagCount = count;
    if (count > capacity || count < 0)
        return QD_ST_ERR_TOO_MANY;
    // An empty reply ends here: statsTags may be null, *pStartTagID keeps its value and remaining
    // bytes are not examined.
    if (count == 0)
        return 0;
    if (statsTags == nullptr)
        return QD_ST_ERR_NULL_ARG;
    for (int32 i = 0; i < count; ++i) {
        rc = read_block(p, nRecvBytes, nPropMask, statsTags[i], szUTF);
        if (rc != 0)
            return rc;
    }
    // Blocks carry no length of their own, so a leftover other than the 4-byte start id shows that
    // nPropMask and the reply do not fit together.
    if (nRecvBytes != 4)
        return QD_ST_ERR_SHORT_REPLY;
    return decode_fix_item(*pStartTagID, p, nRecvBytes);
}

int32 proto_unpackage_query_tagprop(StatsTagProp* pTagProp, char* pRecvBufPt, int32 nRecvBytes, char* szUTF)
{
    if (pTagProp == nullptr || pRecvBufPt == nullptr || szUTF == nullptr)
        return QD_ST_ERR_NULL_ARG;
    char* p = pRecvBufPt;
    // nRecvBytes is this function's own copy, so the caller's count does not change.
    return read_block(p, nRecvBytes, QD_ST_PROP_ALL_V1, *pTagProp, szUTF);
}
