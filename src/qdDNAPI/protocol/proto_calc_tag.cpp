// Calculated-tag bodies.
#include "proto_calc_tag.h"

#include <cstring>

#include "proto_tag_pb.h"

using namespace qd_proto_tag_pb;

namespace {

// Shared by the name, delete and property requests, whose bodies hold nothing but the id; the
// command in the head is what tells them apart.
qdproto::CalcTagProp tag_id_only(uint32 nTagID)
{
    qdproto::CalcTagProp m;
    m.set_tag_id(nTagID);
    return m;
}

// The length function and the packer both build through here, so the size announced and the bytes
// written come from the same message. The same holds for build_modify and build_cond.
void build_add(const CalcTagPropUTF8* pTagProp, int64 nPropMask, qdproto::CalcTagProp& m)
{
    // The mask travels with the fields it selects, so the message itself tells which properties
    // were meant.
    m.set_prop_mask(nPropMask);
    set_calc_tag_prop(pTagProp, nPropMask, &m);
}

// Works as build_add does, but also names the existing tag to change; only the properties in
// nPropMask are copied from pTagProp.
void build_modify(uint32 nTagID, const CalcTagPropUTF8* pTagProp, int64 nPropMask, qdproto::CalcTagProp& m)
{
    m.set_prop_mask(nPropMask);
    m.set_tag_id(nTagID);
    set_calc_tag_prop(pTagProp, nPropMask, &m);
}

void build_cond(uint32 nStartTagID, int32 nTagCount, int64 nPropMask,
                const std::vector<QueryTagPropItemUTF8>& items, qdproto::QueryCalcTagCond& m)
{
    m.set_start_tag_id(nStartTagID);
    m.set_tag_count_wanted(nTagCount);
    m.set_response_prop_mask(nPropMask);
    // Conditions keep the order of the vector, and an empty vector sends none. Each added item
    // belongs to m, so q must not be freed.
    for (const QueryTagPropItemUTF8& it : items) {
        qdproto::QueryTagPropItem* q = m.add_query_tag_prop_item();
        q->set_prop_item_id(it.nPropItemID);
        q->set_relation(it.nRelation);
        q->set_value(field_text(it.szValue));
    }
}

}  // namespace

void set_calc_tag_prop(const CalcTagPropUTF8* pTagProp, int64 nPropMask, qdproto::CalcTagProp* pProtoCalcTag)
{
    // There is no result to report through, so a null argument leaves the message as it was.
    if (pTagProp == nullptr || pProtoCalcTag == nullptr)
        return;
    const CalcTagPropUTF8& r = *pTagProp;
    qdproto::CalcTagProp& m = *pProtoCalcTag;
    // Fields shared with other tag kinds go through set_common; the tests below handle those
    // particular to calculated tags. A field whose bit is clear is not set at all, so a zero value
    // with its bit set stays distinct from a property left out.
    set_common(r, nPropMask, m);
    if (nPropMask & QD_CALC_PROP_CALC_MODE)
        m.set_calc_mode(r.nCalcMode);
    if (nPropMask & QD_CALC_PROP_CALC_PERIOD)
        m.set_calc_period(r.nCalcPeriod);
    if (nPropMask & QD_CALC_PROP_CALC_EXPR)
        m.set_calc_expr(field_text(r.szCalcExpr));
    if (nPropMask & QD_CALC_PROP_CALC_HISTORY)
        m.set_calc_history(r.bCalcHistory);
    if (nPropMask & QD_CALC_PROP_START_TIME)
        m.set_calc_start_time(r.nCalcStartDate);
    if (nPropMask & QD_CALC_PROP_HAVE_END_TIME)
        m.set_have_end_time(r.bHaveEndTime);
    if (nPropMask & QD_CALC_PROP_END_TIME)
        m.set_calc_end_time(r.nCalcEndDate);
    if (nPropMask & QD_CALC_PROP_SOURCE_TAG)
        m.set_calc_source_tag_name(field_text(r.szSourceTagName));
}

// The reverse of set_calc_tag_prop, using the same mask bits; a property added to one needs its
// counterpart in the other.
int32 get_calc_tag_prop(const qdproto::CalcTagProp* pProtoCalcTag, int64 nPropMask, CalcTagPropUTF8* pTagProp)
{
    if (pProtoCalcTag == nullptr || pTagProp == nullptr)
        return PROTO_CALC_ERR_NULL;
    // Properties outside the mask therefore read as zero or empty text and do not keep what the
    // caller had there. The record must stay a plain struct for this to be valid.
    memset(pTagProp, 0, sizeof *pTagProp);
    const qdproto::CalcTagProp& m = *pProtoCalcTag;
    CalcTagPropUTF8& r = *pTagProp;
    if (!get_common(m, nPropMask, r))
        return PROTO_ERR_PROTO_RANGE;
    if (nPropMask & QD_CALC_PROP_CALC_MODE)
        r.nCalcMode = (uint8)m.calc_mode();
    if (nPropMask & QD_CALC_PROP_CALC_PERIOD)
        r.nCalcPeriod = m.calc_period();
    // The mask bit is tested first, so text that was not asked for cannot fail the call. On a
    // failure here, the fields copied earlier stay in *pTagProp.
    if ((nPropMask & QD_CALC_PROP_CALC_EXPR) && !get_text(m.calc_expr(), r.szCalcExpr))
        return PROTO_ERR_PROTO_RANGE;
    if (nPropMask & QD_CALC_PROP_CALC_HISTORY)
        r.bCalcHistory = m.calc_history();
    if (nPropMask & QD_CALC_PROP_START_TIME)
        r.nCalcStartDate = m.calc_start_time();
    if (nPropMask & QD_CALC_PROP_END_TIME)
        r.nCalcEndDate = m.calc_end_time();
    if (nPropMask & QD_CALC_PROP_HAVE_END_TIME)
        r.bHaveEndTime = m.have_end_time();
    if ((nPropMask & QD_CALC_PROP_SOURCE_TAG) && !get_text(m.calc_source_tag_name(), r.szSourceTagName))
        return PROTO_ERR_PROTO_RANGE;
    return 0;
}

// ---- requests ---------------------------------------------------------------

int32 get_len_proto_pack_ca_add_tag_request(const CalcTagPropUTF8* pTagProp, int64 nPropMask)
{
    // Call this first to size the buffer, then call the packer with the same record and mask. A
    // changed record or mask may encode to a different length.
    if (pTagProp == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    build_add(pTagProp, nPropMask, m);
    return encoded_size(m);
}

int32 proto_pack_ca_add_tag_request(char* pBuf, int32 nLenBuf, const CalcTagPropUTF8* pTagProp, int64 nPropMask)
{
    if (pBuf == nullptr || pTagProp == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    build_add(pTagProp, nPropMask, m);
    // The message is built again from the arguments, as nothing is kept from the length call.
    return serialize(m, pBuf, nLenBuf);
}

int32 get_len_proto_pack_ca_query_tag_id_request(const char* szNameUTF8)
{
    if (szNameUTF8 == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    // The name must end in a NUL, since its length is found by scanning. Only the name is set in
    // this request, and the reply brings back the id.
    m.set_tag_name(szNameUTF8);
    return encoded_size(m);
}

int32 proto_pack_ca_query_tag_id_request(char* pBuf, int32 nLenBuf, const char* szNameUTF8)
{
    if (pBuf == nullptr || szNameUTF8 == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    m.set_tag_name(szNameUTF8);
    return serialize(m, pBuf, nLenBuf);
}

int32 get_len_proto_pack_ca_query_tag_name_request(uint32 nTagID)
{
    // The size cannot be a constant: protobuf writes integers such as the id in a form whose
    // length may depend on the value, so it is measured for each id.
    return encoded_size(tag_id_only(nTagID));
}

int32 proto_pack_ca_query_tag_name_request(char* pBuf, int32 nLenBuf, uint32 nTagID)
{
    if (pBuf == nullptr)
        return PROTO_CALC_ERR_NULL;
    return serialize(tag_id_only(nTagID), pBuf, nLenBuf);
}

int32 get_len_proto_pack_ca_delelte_tag_request(uint32 nTagID)
{
    return encoded_size(tag_id_only(nTagID));
}

int32 proto_pack_ca_delelte_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID)
{
    if (pBuf == nullptr)
        return PROTO_CALC_ERR_NULL;
    return serialize(tag_id_only(nTagID), pBuf, nLenBuf);
}

int32 get_len_proto_pack_ca_query_tag_prop_request(uint32 nTagID)
{
    return encoded_size(tag_id_only(nTagID));
}

int32 proto_pack_ca_query_tag_prop_request(char* pBuf, int32 nLenBuf, uint32 nTagID)
{
    if (pBuf == nullptr)
        return PROTO_CALC_ERR_NULL;
    return serialize(tag_id_only(nTagID), pBuf, nLenBuf);
}

int32 get_len_proto_pack_ca_modify_tag_request(uint32 nTagID, const CalcTagPropUTF8* pTagProp, int64 nPropMask)
{
    if (pTagProp == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    // nTagID has to be the same in both calls too, because it is part of the encoded body.
    build_modify(nTagID, pTagProp, nPropMask, m);
    return encoded_size(m);
}

int32 proto_pack_ca_modify_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID, const CalcTagPropUTF8* pTagProp,
                                       int64 nPropMask)
{
    if (pBuf == nullptr || pTagProp == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    build_modify(nTagID, pTagProp, nPropMask, m);
    return serialize(m, pBuf, nLenBuf);
}

int32 get_len_proto_pack_ca_query_tag_cond_request(uint32 nStartTagID, int32 nTagCount, int64 nPropMask,
                                                   const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8)
{
    // Null is refused, but an empty vector is valid and yields a request without conditions.
    if (pVecQuetyTagPropItemUTF8 == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::QueryCalcTagCond m;
    build_cond(nStartTagID, nTagCount, nPropMask, *pVecQuetyTagPropItemUTF8, m);
    return encoded_size(m);
}

int32 proto_pack_ca_query_tag_cond_request(char* pBuf, int32 nLenBuf, uint32 nStartTagID, int32 nTagCount,
                                           int64 nPropMask,
                                           const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8)
{
    if (pBuf == nullptr || pVecQuetyTagPropItemUTF8 == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::QueryCalcTagCond m;
    build_cond(nStartTagID, nTagCount, nPropMask, *pVecQuetyTagPropItemUTF8, m);
    return serialize(m, pBuf, nLenBuf);
}

// ---- replies ----------------------------------------------------------------

int32 proto_unpack_ret_only_ret_response(const char* pBuf, int32 nLenBuf, int32* pRet)
{
    // Two results come back from the reply readers: the return value says whether the reply could
    // be read, and *pRet carries the code found inside it. Callers have to check both, and *pRet
    // is not written when parsing fails.
    if (pBuf == nullptr || pRet == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    return 0;
}

int32 proto_unpack_query_tag_id_response(const char* pBuf, int32 nLenBuf, int32* pRet, uint32* pTagID)
{
    if (pBuf == nullptr || pRet == nullptr || pTagID == nullptr)
        return PROTO_CALC_ERR_NULL;
    *pTagID = 0;
    qdproto::CalcTagProp m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // The id is taken only from a successful reply that really carries one. In other cases *pTagID
    // keeps the 0 stored above, so a caller can see a 0 id together with a return value of 0.
    if (m.ret() == 0 && m.has_tag_id())
        *pTagID = m.tag_id();
    return 0;
}

int32 proto_unpack_query_tag_name_response(const char* pBuf, int32 nLenBuf, int32* pRet, char* pszTagName)
{
    if (pBuf == nullptr || pRet == nullptr || pszTagName == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // If the reply reports an error or has no name, pszTagName is left untouched, so the caller
    // should clear it beforehand or look at *pRet before using it.
    if (m.ret() == 0 && m.has_tag_name()) {
        const std::string& s = m.tag_name();
        // pszTagName must hold 256 bytes: a name of 255 bytes plus its NUL just fits, and one of
        // 256 is refused. *pRet has already been set by then.
        if (s.size() > 255)
            return PROTO_ERR_PROTO_RANGE;
        memcpy(pszTagName, s.c_str(), s.size() + 1);
    }
    return 0;
}

int32 proto_unpack_ca_query_tag_prop_response(const char* pBuf, int32 nLenBuf, int32* pRet,
                                              CalcTagPropUTF8* pTagPropUTF8)
{
    if (pBuf == nullptr || pRet == nullptr || pTagPropUTF8 == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::CalcTagProp m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // A reply that reports an error is still a readable one, so the call returns 0 and
    // *pTagPropUTF8 is not touched.
    if (m.ret() != 0)
        return 0;
    // All bits are set, so each property is copied out; one missing from the reply takes its
    // protobuf default.
    return get_calc_tag_prop(&m, ~(int64)0, pTagPropUTF8);
}

// nPropMask is the caller's and is not taken from the reply. It should match the mask of the
// request, since properties outside it come out as zero.
int32 proto_unpack_ca_query_tag_cond_response(const char* pBuf, int32 nLenBuf, int64 nPropMask, int32* pRet,
                                              uint32* pNextStartID,
                                              std::vector<CalcTagPropUTF8>* pVecCalcTagPropUTF8)
{
    if (pBuf == nullptr || pRet == nullptr || pNextStartID == nullptr || pVecCalcTagPropUTF8 == nullptr)
        return PROTO_CALC_ERR_NULL;
    qdproto::QueryCalcTagCond m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // On an error code neither *pNextStartID nor the vector is changed, so results of an earlier
    // call may still be in them.
    if (m.ret() != 0)
        return 0;
    *pNextStartID = m.next_start_id();
    // Each successful reply replaces the vector's contents, so a caller gathering several replies
    // must save the records between calls.
    pVecCalcTagPropUTF8->clear();
    pVecCalcTagPropUTF8->reserve((size_t)m.calc_tag_prop_size());
    for (const qdproto::CalcTagProp& t : m.calc_tag_prop()) {
        // The record needs no initial value because get_calc_tag_prop zeroes it before filling it.
        // The vector then holds its own copy, independent of the parsed message.
        CalcTagPropUTF8 rec;
        get_calc_tag_prop(&t, nPropMask, &rec);
        pVecCalcTagPropUTF8->push_back(rec);
    }
    return 0;
}
