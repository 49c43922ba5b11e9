// Alarm-record messages of the data-node protocol.
#include "proto_alarm_record.h"

#include "alarm_wire.h"

using namespace qd_alarm_wire;

namespace {

// Builds the bodies of alarm-record queries, acknowledgements and comments, and reads the records
// that come back. Two local functions hold the record-specific layout and are handed to shared
// helpers: write_query puts the time range and masks into the query packers, and read_field reads
// one field for proto_unpack_am_recs. That function is in turn the per-record reader for the
// snapshot reply and the three list replies. The packers that write their arrays here store
// *pnBufLen only on success, though pBuf may already hold part of a refused body.
int32 write_query(const QDAlarmQueryUTF8& q, Writer& w)
{
    // One test covers the whole condition: two 6-byte times and five one-byte masks make 17.
    if (!w.fits(AM_REC_QUERY_LEN))
        return PROTO_ERR_PROTO_SHORT;
    w.put_time(q.tvStart);
    w.put_time(q.tvEnd);
    // The wire order of the masks differs from the structure's.
    w.put<int8>(q.nPriorMask);
    w.put<int8>(q.nTypeMask);
    w.put<int8>(q.nAckMask);
    w.put<int8>(q.nRestoreMask);
    w.put<int8>(q.nCommentMask);
    return 0;
}

// Reads field `bit` of an alarm record.
int32 read_field(Reader& r, int bit, QDAlarmRecordUTF8* p)
{
    // The case numbers are the bit positions of the AM_REC_MASK_ values, so both must change
    // together: 0x0400 is bit 10 and selects szSrcValue.
    switch (bit) {
    case 0: return read_num(r, &p->nAlarmTagID);
    case 1: return read_time(r, &p->tvStartTime);
    case 2: return read_time(r, &p->tvEndTime);
    case 3: return read_time(r, &p->tvAckTime);
    case 4: return read_time(r, &p->tvCommentTime);
    case 5: return read_num(r, &p->nAcked);
    case 6: return read_num(r, &p->nRestored);
    case 7: return read_num(r, &p->nPriority);
    case 8: return read_num(r, &p->nAckType);
    case 9: return read_num(r, &p->nAlarmType);
    case 10: return read_text(r, p->szSrcValue, (int32)sizeof p->szSrcValue);
    case 11: return read_text(r, p->szTest, (int32)sizeof p->szTest);
    case 12: return read_text(r, p->szComment, (int32)sizeof p->szComment);
    case 13: return read_text(r, p->szAcker, (int32)sizeof p->szAcker);
    case 14: return read_text(r, p->szCommentor, (int32)sizeof p->szCommentor);
    case 15: return read_num(r, &p->nCommented);
    // A number outside 0 to 15 consumes no bytes and counts as success.
    default: return 0;
    }
}

}  // namespace

extern "C" {

// ---- requests ----------------------------------------------------------------

int32 proto_pack_am_query_snapshots_c2s(ProtoAmQuerySnapShotsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    // A null pTagIDs is accepted when nRecNum is 0; the body is then just the mask and the count.
    if (pProto == nullptr || pBuf == nullptr || pnBufLen == nullptr ||
        (pProto->nRecNum > 0 && pProto->pTagIDs == nullptr))
        return PROTO_ERR_NULL_ARG;
    const int32 n = pProto->nRecNum;
    Writer w(pBuf, *pnBufLen);
    if (!w.fits(10))
        return PROTO_ERR_NULL_ARG;
    w.put<uint64>(pProto->nPropMask);
    w.put<uint16>((uint16)n);
    // Space is tested part by part, so a failure here comes after the first 10 bytes were written.
    if (!w.fits(4 * (int64)n))
        return PROTO_ERR_PROTO_SHORT;
    for (int32 i = 0; i < n; ++i)
        w.put<uint32>(pProto->pTagIDs[i]);
    if (!w.fits(n))
        return PROTO_ERR_PROTO_SHORT;
    // The flags follow as a block after the last id, not next to their ids; 3 tags give 10 + 12 +
    // 3 = 25 bytes.
    for (int32 i = 0; i < n; ++i)
        w.put<uint8>(1);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_query_tag_recs_c2s(ProtoAmQueryTagRecsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    // The reply has to be read with the same field mask that goes out here in nPropMask, since the
    // mask decides which fields a record carries.
    return pack_tag_recs_query(write_query, pProto, pBuf, pnBufLen);
}

int32 proto_pack_am_query_group_recs_c2s(ProtoAmQueryGroupRecsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    return pack_group_recs_query(write_query, pProto, pBuf, pnBufLen);
}

int32 proto_pack_am_query_tags_all_recs_c2s(ProtoAmQueryTagsAllRecsC2S* pProto, char* pBuf, int32* pnBufLen)
{
    return pack_tags_all_recs_query(write_query, pProto, pBuf, pnBufLen);
}

int32 proto_pack_am_ack_alarm_c2s(ProtoAmAckAlarmC2S* pProto, char* pBuf, int32* pnBufLen)
{
    if (pProto == nullptr || pBuf == nullptr || pnBufLen == nullptr ||
        (pProto->nAckNum > 0 && (pProto->pTagIDs == nullptr || pProto->pAlarmTimes == nullptr)))
        return PROTO_ERR_NULL_ARG;
    const int32 n = pProto->nAckNum;
    Writer w(pBuf, *pnBufLen);
    // Each alarm costs 4 bytes of id and 6 of time, so 3 alarms need 32 bytes. Testing the total
    // first lets both loops write without further checks.
    if (!w.fits(2 + 10 * (int64)n))
        return PROTO_ERR_NULL_ARG;
    w.put<uint16>((uint16)n);
    for (int32 i = 0; i < n; ++i)
        w.put<uint32>(pProto->pTagIDs[i]);
    // The times form a second block after the ids; entry i of both arrays describes the same
    // alarm, so the two must be kept in the same order.
    for (int32 i = 0; i < n; ++i)
        w.put_time(pProto->pAlarmTimes[i]);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_comment_alarm_c2s(ProtoAmCommentAlarmC2S* pProto, char* pBuf, int32* pnBufLen)
{
    if (pProto == nullptr || pBuf == nullptr || pnBufLen == nullptr ||
        (pProto->nCommentNum > 0 && (pProto->pTagIDs == nullptr || pProto->pAlarmTimes == nullptr)))
        return PROTO_ERR_NULL_ARG;
    // Measured before the first write, so a comment without a NUL inside its field is refused with
    // pBuf untouched.
    const int32 nText = text_len(pProto->szComment, sizeof pProto->szComment);
    if (nText < 0)
        return PROTO_ERR_PROTO_RANGE;
    const int32 n = pProto->nCommentNum;
    Writer w(pBuf, *pnBufLen);
    // Covers only the count and the ids; the time slots and the text are tested further down as
    // they are reached.
    if (!w.fits(2 + 4 * (int64)n))
        return PROTO_ERR_NULL_ARG;
    w.put<uint16>((uint16)n);
    for (int32 i = 0; i < n; ++i)
        w.put<uint32>(pProto->pTagIDs[i]);
    for (int32 i = 0; i < n; ++i) {
        // Unlike in the acknowledgement, a time takes 8 bytes here: 6 of time and 2 of zero
        // padding.
        if (!w.fits(8))
            return PROTO_ERR_NULL_ARG;
        w.put_time(pProto->pAlarmTimes[i]);
        w.put_zeros(2);
    }
    // Length word, text and NUL. Two alarms with the comment "ok" come to 2 + 8 + 16 + 2 + 3 = 31
    // bytes.
    if (!w.fits(2 + nText + 1))
        return PROTO_ERR_NULL_ARG;
    w.put<uint16>((uint16)(nText + 1));
    // Copying one byte past the text is valid because text_len found the NUL within the field.
    w.put_bytes(pProto->szComment, nText + 1);
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_rec_query(const QDAlarmQueryUTF8* pQuery, char* pBuf, int32* pnBufLen)
{
    return pack_query(write_query, pQuery, pBuf, pnBufLen);
}

// ---- replies -----------------------------------------------------------------

int32 proto_unpack_am_recs(const char* pBuf, int32 nBufLen, int64 nMask, QDAlarmRecordUTF8* pRecord,
                           int32* pnUnpackedLen)
{
    // 15 is the highest field number read_field handles; a new field needs a new case there and a
    // higher limit here.
    return read_masked_record(read_field, 15, pBuf, nBufLen, nMask, pRecord, pnUnpackedLen);
}

int32 proto_unpack_am_query_snapshots_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32 nRecNum,
                                          int32* pnErrCode, QDAlarmRecordUTF8* pRecords, int32* nErrCodes)
{
    // nRecNum must be the number of tags asked for, and pRecords and nErrCodes must each have room
    // for that many entries.
    return read_snapshots<QDAlarmRecordUTF8>(proto_unpack_am_recs, pBuf, nBufLen, pnMask, nRecNum, pnErrCode,
                                             pRecords, nErrCodes);
}

int32 proto_unpack_am_query_tag_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                         int32* pnRecNum, QDAlarmRecordUTF8* pRecords)
{
    // The tag, group and multi-tag replies share one layout, so their three readers make the same
    // call. As *pnRecNum turns from capacity into count, set it again before each call.
    return read_record_list<QDAlarmRecordUTF8>(proto_unpack_am_recs, pBuf, nBufLen, pnMask, pnErrCode, pnRecNum,
                                               pRecords);
}

int32 proto_unpack_am_query_group_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                           int32* pnRecNum, QDAlarmRecordUTF8* pRecords)
{
    return read_record_list<QDAlarmRecordUTF8>(proto_unpack_am_recs, pBuf, nBufLen, pnMask, pnErrCode, pnRecNum,
                                               pRecords);
}

int32 proto_unpack_am_query_tags_all_recs_s2c(const char* pBuf, int32 nBufLen, int64 pnMask, int32* pnErrCode,
                                              int32* pnRecNum, QDAlarmRecordUTF8* pRecords)
{
    return read_record_list<QDAlarmRecordUTF8>(proto_unpack_am_recs, pBuf, nBufLen, pnMask, pnErrCode, pnRecNum,
                                               pRecords);
}

}  // extern "C"
