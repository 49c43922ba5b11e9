// SPC alarm-record messages of the data-node protocol.
#include "proto_spc_alarm_record.h"

#include "alarm_wire.h"

using namespace qd_alarm_wire;

namespace {

// Fixed-length part shared by the SPC query requests. It is handed as a callback to the common
// packers below, which use it to add the query to the fields they write themselves. The order of
// the puts is the wire order: two times, then three one-byte masks.
int32 write_query(const QDSPCAlarmQueryUTF8& q, Writer& w)
{
    // The whole length is checked before the first put, so a buffer that is too short receives no
    // part of the query.
    if (!w.fits(SPC_REC_QUERY_LEN))
        return PROTO_ERR_PROTO_SHORT;
    w.put_time(q.tvStart);
    w.put_time(q.tvEnd);
    // Each mask travels as a single byte, so its value must fit an int8.
    w.put<int8>(q.nAckMask);
    w.put<int8>(q.nRestoreMask);
    w.put<int8>(q.nCommentMask);
    return 0;
}

// Reads the ten rule values that mask bit 10 selects as one block. They are plain 32-bit numbers
// with no count or tag in front, so position alone tells which rule a value belongs to.
int32 read_rules(Reader& r, QDSPCAlarmRecordUTF8* p)
{
    // The order of this table is the wire order. The N values of rules 5 and 6 follow directly
    // after their M values, so the sixth number, at bytes 20 to 23 of the block, lands in nRule5N
    // and the seventh in nRule6M.
    uint32* rules[10] = {&p->nRule1M, &p->nRule2M, &p->nRule3M, &p->nRule4M, &p->nRule5M,
                         &p->nRule5N, &p->nRule6M, &p->nRule6N, &p->nRule7M, &p->nRule8M};
    // Ten values of 4 bytes make 40. Checking them together means the rule fields are either all
    // filled or all left as they were.
    if (!r.has(40))
        return PROTO_ERR_PROTO_SHORT;
    for (uint32* pRule : rules)
        *pRule = r.get<uint32>();
    return 0;
}

// Reads field `bit` of an SPC alarm record.
int32 read_field(Reader& r, int bit, QDSPCAlarmRecordUTF8* p)
{
    // The case numbers are the bit positions of the SPC_REC_MASK_ values: bit 11 is 0x0800 and
    // reads szSrcValue. Fields have no tags on the wire, so a case that read the wrong width would
    // shift every field after it.
    switch (bit) {
    case 0: return read_num(r, &p->nSPCTagID);
    case 1: return read_time(r, &p->tvStartTime);
    case 2: return read_time(r, &p->tvEndTime);
    case 3: return read_time(r, &p->tvAckTime);
    case 4: return read_time(r, &p->tvCommentTime);
    case 5: return read_num(r, &p->nAcked);
    case 6: return read_num(r, &p->nAckType);
    case 7: return read_num(r, &p->nRestored);
    case 8: return read_num(r, &p->nCommented);
    case 9: return read_num(r, &p->nValue);
    case 10: return read_rules(r, p);
    // The capacity passed for the text fields comes from sizeof, so these members must stay
    // arrays; a pointer member would pass the size of the pointer instead.
    case 11: return read_text(r, p->szSrcValue, (int32)sizeof p->szSrcValue);
    case 12: return read_text(r, p->szComment, (int32)sizeof p->szComment);
    case 13: return read_text(r, p->szAcker, (int32)sizeof p->szAcker);
    case 14: return read_text(r, p->szCommentor, (int32)sizeof p->szCommentor);
    // A bit without a field takes nothing from the reader and counts as success.
    default: return 0;
    }
}

}  // namespace

extern "C" {

// ---- requests ----------------------------------------------------------------

int32 proto_pack_spc_am_query_tag_recs_c2s(ProtoSPCAmQueryTagRecsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    return pack_tag_recs_query(write_query, pProto, pBuf, pnBufLen);
}

// Differs from the single-tag request only in the shared packer it calls; the query itself comes
// from the same write_query, so a change there alters all of these requests at once.
int32 proto_pack_spc_am_query_group_recs_c2s(ProtoSPCAmQueryGroupRecsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    return pack_group_recs_query(write_query, pProto, pBuf, pnBufLen);
}

int32 proto_pack_spc_am_query_tags_all_recs_c2s(ProtoSPCAmQueryTagsAllRecsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    return pack_tags_all_recs_query(write_query, pProto, pBuf, pnBufLen);
}

// Packs the query alone, without the property mask, ids and record count that the requests above
// put around it.
int32 proto_pack_spc_rec_query(const QDSPCAlarmQueryUTF8* pQuery, char* pBuf, int32* pnBufLen)
{
    return pack_query(write_query, pQuery, pBuf, pnBufLen);
}

// ---- replies -----------------------------------------------------------------

int32 proto_unpack_spc_am_recs(const char* pBuf, int32 nBufLen, int64 nMask, QDSPCAlarmRecordUTF8* pRecord,
                               int32* pnUnpackedLen)
{
    // Bit 15 selects nothing in an SPC record.
    return read_masked_record(read_field, 14, pBuf, nBufLen, nMask, pRecord, pnUnpackedLen);
}

// Decodes each record through proto_unpack_spc_am_recs. The number of records is an input here,
// and nErrCodes takes codes separate from the overall one in pnErrCode. Despite its prefix, pnMask
// is a value and not a pointer.
int32 proto_unpack_spc_am_query_snapshots_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32 nRecNum,
                                              int32* pnErrCode, QDSPCAlarmRecordUTF8* pRecords, int32* nErrCodes)
{
    return read_snapshots<QDSPCAlarmRecordUTF8>(proto_unpack_spc_am_recs, pBuf, nBufLen, pnMask, nRecNum,
                                                pnErrCode, pRecords, nErrCodes);
}

// Here the record count travels through pnRecNum instead of being passed by value as in the
// snapshot reader. The mask must be the one the request asked for, since it decides which fields
// are read from the bytes.
int32 proto_unpack_spc_am_query_tag_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                             int32* pnRecNum, QDSPCAlarmRecordUTF8* pRecords)
{
    return read_record_list<QDSPCAlarmRecordUTF8>(proto_unpack_spc_am_recs, pBuf, nBufLen, pnMask, pnErrCode,
                                                  pnRecNum, pRecords);
}

int32 proto_unpack_spc_am_query_group_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                               int32* pnRecNum, QDSPCAlarmRecordUTF8* pRecords)
{
    return read_record_list<QDSPCAlarmRecordUTF8>(proto_unpack_spc_am_recs, pBuf, nBufLen, pnMask, pnErrCode,
                                                  pnRecNum, pRecords);
}

int32 proto_unpack_spc_am_query_tags_all_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                                  int32* pnRecNum, QDSPCAlarmRecordUTF8* pRecords)
{
    return read_record_list<QDSPCAlarmRecordUTF8>(proto_unpack_spc_am_recs, pBuf, nBufLen, pnMask, pnErrCode,
                                                  pnRecNum, pRecords);
}

}  // extern "C"
