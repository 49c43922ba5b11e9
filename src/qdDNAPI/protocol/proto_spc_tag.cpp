// SPC-tag bodies.
#include "proto_spc_tag.h"

#include <cstring>

#include "proto_tag_pb.h"

using namespace qd_proto_tag_pb;

// The public record keeps the layout callers were built against.
static_assert(sizeof(SPCAlarmTagProp) == 304, "SPCAlarmTagProp layout");

namespace {

// Used for both the delete and the property query, whose bodies are therefore byte for byte the
// same; only the command head in front tells them apart.
qdproto::SPCTagProp tag_id_only(uint32 nTagID)
{
    qdproto::SPCTagProp m;
    m.set_tag_id(nTagID);
    return m;
}

// The name is read up to its terminating zero and must already be UTF-8.
qdproto::SPCTagProp tag_name_only(const char* szNameUTF8)
{
    qdproto::SPCTagProp m;
    m.set_tag_name(szNameUTF8);
    return m;
}

// The mask is sent along with the fields it selects, so the receiver can tell a field that was
// chosen from one that was left out. No tag id is set here, unlike in build_modify.
qdproto::SPCTagProp build_add(const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask)
{
    qdproto::SPCTagProp m;
    m.set_prop_mask(nPropMask);
    set_spc_tag_prop(pTagProp, nPropMask, &m);
    return m;
}

// As build_add, but with the id of the tag to change. Fields outside the mask are not copied from
// the record.
qdproto::SPCTagProp build_modify(uint32 nTagID, const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask)
{
    qdproto::SPCTagProp m;
    m.set_prop_mask(nPropMask);
    m.set_tag_id(nTagID);
    set_spc_tag_prop(pTagProp, nPropMask, &m);
    return m;
}

// Each condition becomes one entry of a repeated field, in the order of the vector; an empty
// vector gives a request without conditions. nPropMask here names the properties wanted in the
// response and does not filter the conditions.
qdproto::QuerySPCTagCond build_cond(uint32 nStartTagID, int32 nTagCount, int64 nPropMask,
                                    const std::vector<QueryTagPropItemUTF8>& items)
{
    qdproto::QuerySPCTagCond m;
    m.set_start_tag_id(nStartTagID);
    m.set_tag_count_wanted(nTagCount);
    m.set_response_prop_mask(nPropMask);
    for (const QueryTagPropItemUTF8& it : items) {
        // The new entry belongs to the message, so it must not be deleted here.
        qdproto::QuerySPCTagPropItem* q = m.add_query_tag_prop_item();
        q->set_prop_item_id(it.nPropItemID);
        q->set_relation(it.nRelation);
        q->set_value(field_text(it.szValue));
    }
    return m;
}

// Ids are added in the caller's order, with duplicates and zeros kept.
qdproto::QuerySPCTagNames build_names(const std::vector<uint32>& ids)
{
    qdproto::QuerySPCTagNames m;
    for (uint32 id : ids)
        m.add_tag_id(id);
    return m;
}

}  // namespace

// Copies the masked fields into the message without clearing it first, so anything already set
// there stays. set_common handles the common tag bits and the tests below handle bits 16 to 23. A
// mask of 0x110000, for example, is bits 16 and 20 and sets the source tag and the sample size.
void set_spc_tag_prop(const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask, qdproto::SPCTagProp* pProtoSPCTag)
{
    const SPCAlarmTagPropUTF8& r = *pTagProp;
    qdproto::SPCTagProp& m = *pProtoSPCTag;
    set_common(r, nPropMask, m);
    if (nPropMask & QD_SPC_PROP_SOURCE_TAG)
        m.set_source_tag_id(r.nSourceTagID);
    if (nPropMask & QD_SPC_PROP_ALARM_GROUP)
        m.set_alarm_group_id(r.nAlarmGroupID);
    // The setter's spelling comes from the protobuf schema, so it cannot be changed here alone.
    if (nPropMask & QD_SPC_PROP_CTRL_CHART_TYPE)
        m.set_ctrl_char_type(r.nCtrlChartType);
    if (nPropMask & QD_SPC_PROP_TRIGGLE_MODE)
        m.set_triggle_mode(r.nTriggleMode);
    if (nPropMask & QD_SPC_PROP_SAMPLE_SIZE)
        m.set_sample_size(r.nSampleSize);
    if (nPropMask & QD_SPC_PROP_SAMPLE_INTERVAL)
        m.set_sample_interval(r.nSampleInerval);
    if (nPropMask & QD_SPC_PROP_AUTO_ACK)
        m.set_auto_ack(r.bAutoAck);
    // One bit carries 28 values: six tag ids, three default limits, eight rule switches, ten rule
    // parameters and the judge flag. They go together or not at all, so a modify request meant to
    // change a single rule must have the other 27 filled with their current values, or it sends
    // whatever the record holds.
    if (nPropMask & QD_SPC_PROP_RULES) {
        m.set_ucl_tag_id(r.nUCLTagID);
        m.set_cl_tag_id(r.nCLTagID);
        m.set_lcl_tag_id(r.nLCLTagID);
        m.set_usl_tag_id(r.nUSLTagID);
        m.set_lsl_tag_id(r.nLSLTagID);
        m.set_reset_tag_id(r.nResetTagID);
        // Only UCL, CL and LCL have a default value next to their tag id; USL, LSL and the reset
        // tag have an id alone.
        m.set_ucl_default_value(r.dUCLDefaultValue);
        m.set_cl_default_value(r.dCLDefaultVaule);
        m.set_lcl_default_value(r.dLCLDefaultValue);
        m.set_rule1(r.bRule1);
        m.set_rule2(r.bRule2);
        m.set_rule3(r.bRule3);
        m.set_rule4(r.bRule4);
        m.set_rule5(r.bRule5);
        m.set_rule6(r.bRule6);
        m.set_rule7(r.bRule7);
        m.set_rule8(r.bRule8);
        m.set_rule1_m(r.nRule1M);
        m.set_rule2_m(r.nRule2M);
        m.set_rule3_m(r.nRule3M);
        m.set_rule4_m(r.nRule4M);
        m.set_rule5_m(r.nRule5M);
        m.set_rule5_n(r.nRule5N);
        m.set_rule6_m(r.nRule6M);
        m.set_rule6_n(r.nRule6N);
        m.set_rule7_m(r.nRule7M);
        m.set_rule8_m(r.nRule8M);
        m.set_judge_continuous(r.bJudgeContinuous);
    }
}

// Counterpart of set_spc_tag_prop, with the same mask tests; a field added to one needs adding to
// the other.
int32 get_spc_tag_prop(const qdproto::SPCTagProp* pProtoSPCTag, int64 nPropMask, SPCAlarmTagPropUTF8* pTagProp)
{
    // Fields outside the mask thus read as zero or an empty string instead of old contents.
    // Clearing by bytes requires the record to stay a plain struct without members such as
    // std::string.
    memset(pTagProp, 0, sizeof *pTagProp);
    const qdproto::SPCTagProp& m = *pProtoSPCTag;
    SPCAlarmTagPropUTF8& r = *pTagProp;
    // The common fields come first, so when they are refused none of the SPC fields below is
    // copied.
    if (!get_common(m, nPropMask, r))
        return PROTO_ERR_PROTO_RANGE;
    // Presence is not checked here or below: a field that is selected but absent from the message
    // yields its schema default.
    if (nPropMask & QD_SPC_PROP_SOURCE_TAG)
        r.nSourceTagID = m.source_tag_id();
    if (nPropMask & QD_SPC_PROP_ALARM_GROUP)
        r.nAlarmGroupID = m.alarm_group_id();
    // The cast keeps the low 8 bits, so the type must lie in 0 to 255 to arrive unchanged; the
    // same holds for the trigger mode below.
    if (nPropMask & QD_SPC_PROP_CTRL_CHART_TYPE)
        r.nCtrlChartType = (uint8)m.ctrl_char_type();
    if (nPropMask & QD_SPC_PROP_TRIGGLE_MODE)
        r.nTriggleMode = (uint8)m.triggle_mode();
    if (nPropMask & QD_SPC_PROP_SAMPLE_SIZE)
        r.nSampleSize = m.sample_size();
    if (nPropMask & QD_SPC_PROP_SAMPLE_INTERVAL)
        r.nSampleInerval = m.sample_interval();
    if (nPropMask & QD_SPC_PROP_AUTO_ACK)
        r.bAutoAck = m.auto_ack();
    // The values are fetched by field name, so the different order from the setter, with the N
    // values after all the M values, has no effect.
    if (nPropMask & QD_SPC_PROP_RULES) {
        r.nUCLTagID = m.ucl_tag_id();
        r.nCLTagID = m.cl_tag_id();
        r.nLCLTagID = m.lcl_tag_id();
        r.nUSLTagID = m.usl_tag_id();
        r.nLSLTagID = m.lsl_tag_id();
        r.nResetTagID = m.reset_tag_id();
        r.dUCLDefaultValue = m.ucl_default_value();
        r.dCLDefaultVaule = m.cl_default_value();
        r.dLCLDefaultValue = m.lcl_default_value();
        r.bRule1 = m.rule1();
        r.bRule2 = m.rule2();
        r.bRule3 = m.rule3();
        r.bRule4 = m.rule4();
        r.bRule5 = m.rule5();
        r.bRule6 = m.rule6();
        r.bRule7 = m.rule7();
        r.bRule8 = m.rule8();
        r.nRule1M = m.rule1_m();
        r.nRule2M = m.rule2_m();
        r.nRule3M = m.rule3_m();
        r.nRule4M = m.rule4_m();
        r.nRule5M = m.rule5_m();
        r.nRule6M = m.rule6_m();
        r.nRule7M = m.rule7_m();
        r.nRule8M = m.rule8_m();
        r.nRule5N = m.rule5_n();
        r.nRule6N = m.rule6_n();
        r.bJudgeContinuous = m.judge_continuous();
    }
    return 0;
}

// ---- requests ---------------------------------------------------------------

int32 get_len_proto_pack_spc_add_tag_request(const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask)
{
    // Builds the complete message just to measure it. The record and mask must not change between
    // this call and the packer, or the buffer allocated from this size may no longer fit.
    return encoded_size(build_add(pTagProp, nPropMask));
}

int32 proto_pack_spc_add_tag_request(char* pBuf, int32 nLenBuf, const SPCAlarmTagPropUTF8* pTagProp,
                                     int64 nPropMask)
{
    // The message is built afresh from the same helper that the size function uses, which is what
    // keeps the two in agreement.
    return serialize(build_add(pTagProp, nPropMask), pBuf, nLenBuf);
}

int32 get_len_proto_pack_spc_query_tag_id_request(const char* szNameUTF8)
{
    return encoded_size(tag_name_only(szNameUTF8));
}

int32 proto_pack_spc_query_tag_id_request(char* pBuf, int32 nLenBuf, const char* szNameUTF8)
{
    return serialize(tag_name_only(szNameUTF8), pBuf, nLenBuf);
}

int32 get_len_proto_pack_spc_delelte_tag_request(uint32 nTagID)
{
    return encoded_size(tag_id_only(nTagID));
}

int32 proto_pack_spc_delelte_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID)
{
    return serialize(tag_id_only(nTagID), pBuf, nLenBuf);
}

int32 get_len_proto_pack_spc_query_tag_prop_request(uint32 nTagID)
{
    return encoded_size(tag_id_only(nTagID));
}

int32 proto_pack_spc_query_tag_prop_request(char* pBuf, int32 nLenBuf, uint32 nTagID)
{
    return serialize(tag_id_only(nTagID), pBuf, nLenBuf);
}

int32 get_len_proto_pack_spc_modify_tag_request(uint32 nTagID, const SPCAlarmTagPropUTF8* pTagProp,
                                                int64 nPropMask)
{
    // The size depends on the values as well as the mask, since protobuf encodes integers such as
    // the tag id in a variable number of bytes. It has to be asked for again for each tag.
    return encoded_size(build_modify(nTagID, pTagProp, nPropMask));
}

int32 proto_pack_spc_modify_tag_request(char* pBuf, int32 nLenBuf, uint32 nTagID,
                                        const SPCAlarmTagPropUTF8* pTagProp, int64 nPropMask)
{
    return serialize(build_modify(nTagID, pTagProp, nPropMask), pBuf, nLenBuf);
}

int32 get_len_proto_pack_spc_query_tag_cond_request(uint32 nStartTagID, int32 nTagCount, int64 nPropMask,
                                                    const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8)
{
    // The vector is passed by pointer but used by reference, so it may be empty but not null.
    return encoded_size(build_cond(nStartTagID, nTagCount, nPropMask, *pVecQuetyTagPropItemUTF8));
}

int32 proto_pack_spc_query_tag_cond_request(char* pBuf, int32 nLenBuf, uint32 nStartTagID, int32 nTagCount,
                                            int64 nPropMask,
                                            const std::vector<QueryTagPropItemUTF8>* pVecQuetyTagPropItemUTF8)
{
    return serialize(build_cond(nStartTagID, nTagCount, nPropMask, *pVecQuetyTagPropItemUTF8), pBuf, nLenBuf);
}

int32 get_len_proto_pack_spc_query_tag_names_request(const std::vector<uint32>* pVecTagIDs)
{
    // The length grows with the ids themselves as well as their number, so it cannot be worked out
    // from the count.
    return encoded_size(build_names(*pVecTagIDs));
}

int32 proto_pack_spc_query_tag_names_request(char* pBuf, int32 nLenBuf, const std::vector<uint32>* pVecTagIDs)
{
    return serialize(build_names(*pVecTagIDs), pBuf, nLenBuf);
}

// ---- replies ----------------------------------------------------------------

int32 proto_unpack_spc_ret_only_ret_response(const char* pBuf, int32 nLenBuf, int32* pRet)
{
    // The tag message serves here as a mere carrier of ret; other fields in the reply are ignored.
    qdproto::SPCTagProp m;
    // On a parse failure *pRet keeps its old value, so the return code has to be looked at first.
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    return 0;
}

int32 proto_unpack_query_spc_tag_id_response(const char* pBuf, int32 nLenBuf, int32* pRet, uint32* pTagID)
{
    *pTagID = 0;
    qdproto::SPCTagProp m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // The id was set to 0 beforehand, so a parse failure, a server error and a reply without an id
    // all leave 0. In the last case both the return code and *pRet can be 0, and only the id shows
    // that nothing was found in the reply.
    if (m.ret() == 0 && m.has_tag_id())
        *pTagID = m.tag_id();
    return 0;
}

int32 proto_unpack_spc_query_tag_prop_response(const char* pBuf, int32 nLenBuf, int32* pRet,
                                               SPCAlarmTagPropUTF8* pTagPropUTF8)
{
    qdproto::SPCTagProp m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // With a server error the caller's record is not touched, not even cleared.
    if (m.ret() != 0)
        return 0;
    // All bits are set because this reader has no mask argument. The result of the copy becomes
    // the return code, so a refused name gives an error here although *pRet is already 0.
    return get_spc_tag_prop(&m, ~(int64)0, pTagPropUTF8);
}

int32 proto_unpack_spc_query_tag_cond_response(const char* pBuf, int32 nLenBuf, int64 nPropMask, int32* pRet,
                                               uint32* pNextStartID,
                                               std::vector<SPCAlarmTagPropUTF8>* pVecSPCAlarmTagPropUTF8)
{
    qdproto::QuerySPCTagCond m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    // On a server error the next start id and the vector keep what they held before the call; the
    // names reader below empties its lists instead.
    if (m.ret() != 0)
        return 0;
    *pNextStartID = m.next_start_id();
    pVecSPCAlarmTagPropUTF8->clear();
    pVecSPCAlarmTagPropUTF8->reserve((size_t)m.spc_tag_prop_size());
    for (const qdproto::SPCTagProp& t : m.spc_tag_prop()) {
        // Left uninitialised because get_spc_tag_prop clears the whole record before anything
        // else.
        SPCAlarmTagPropUTF8 rec;
        // The return code is not used, so every entry of the message gives one element and the
        // positions match; three entries with a refused second one give three records, the middle
        // one zeroed.
        get_spc_tag_prop(&t, nPropMask, &rec);
        pVecSPCAlarmTagPropUTF8->push_back(rec);
    }
    return 0;
}

int32 proto_unpack_spc_query_tag_names_response(const char* pBuf, int32 nLenBuf, int32* pRet,
                                                std::vector<int32>* pVecErrCodes,
                                                std::vector<std::string>* pVecTagNamesUTF8)
{
    // Clearing before the parse means both lists are empty after any failure, and results of an
    // earlier call cannot be taken for new ones.
    pVecErrCodes->clear();
    pVecTagNamesUTF8->clear();
    qdproto::QuerySPCTagNames m;
    if (!parse(m, pBuf, nLenBuf))
        return PROTO_ERR_PROTO_PARSE;
    *pRet = m.ret();
    if (m.ret() != 0)
        return 0;
    // Codes and names are copied independently, each with the length it has in the message.
    // Compare the two sizes before using one index for both.
    pVecErrCodes->assign(m.err_code().begin(), m.err_code().end());
    pVecTagNamesUTF8->assign(m.tag_name().begin(), m.tag_name().end());
    return 0;
}
