// Alarm-tag messages of the data-node protocol.
#include "proto_alarm_tag.h"

#include "alarm_wire.h"

using qd_alarm_wire::text_len;
using qd_alarm_wire::Writer;

namespace {

// Writes a text field as u16 length counting the NUL, then the bytes and NUL.
template <size_t N>
int32 put_text(Writer& w, const char (&sz)[N])
{
    // N is deduced from the array, so the search for the NUL is bounded by the field's own size.
    const int32 nLen = text_len(sz, N);
    if (nLen < 0)
        return PROTO_ERR_PROTO_RANGE;
    // The text "ab" takes 5 bytes: the length 3 in two bytes, then a, b and the NUL.
    if (!w.fits(2 + nLen + 1))
        return PROTO_ERR_NULL_ARG;
    w.put<uint16>((uint16)(nLen + 1));
    w.put_bytes(sz, nLen + 1);
    return 0;
}

// Tests the space for its own value, so write_block needs no total in advance. Callers name T
// explicitly, which fixes the width on the wire whatever type the member has.
template <class T>
int32 put_num(Writer& w, T value)
{
    if (!w.fits((int64)sizeof(T)))
        return PROTO_ERR_NULL_ARG;
    w.put<T>(value);
    return 0;
}

bool has(int64 nMask, int64 nBit) { return (nMask & nBit) != 0; }

int32 write_block(const AlarmTagPropUTF8& t, int64 nMask, Writer& w)
{
    // The mask leads the block because it tells which fields follow. From here rc chains the
    // steps: after the first failure the remaining fields are skipped and that code is returned.
    int32 rc = put_num<int64>(w, nMask);
    if (rc == 0 && has(nMask, AM_TAG_MASK_NAME_ID))
        rc = put_text(w, t.szTagName);
    if (rc == 0 && has(nMask, AM_TAG_MASK_REC_ACCESS))
        rc = put_num<uint8>(w, t.nRecAccess);
    // The normal group goes before the owner group, and the tag id after
    // both, although the bits run the other way.
    if (rc == 0 && has(nMask, AM_TAG_MASK_NORMAL_GROUP))
        rc = put_num<uint32>(w, t.nRecNormalGroupID);
    if (rc == 0 && has(nMask, AM_TAG_MASK_OWNER_GROUP))
        rc = put_num<uint32>(w, t.nRecOwnerGroupID);
    // Second use of the same bit: it sent the name near the start of the block and sends the id
    // here.
    if (rc == 0 && has(nMask, AM_TAG_MASK_NAME_ID))
        rc = put_num<uint32>(w, t.nTagID);
    if (rc == 0 && has(nMask, AM_TAG_MASK_TAG_TYPE))
        rc = put_num<uint8>(w, t.nTagType);
    if (rc == 0 && has(nMask, AM_TAG_MASK_TAG_CLASS))
        rc = put_num<uint8>(w, t.nTagClass);
    // Pointers to whole arrays keep the size 256 in the type, which put_text needs to deduce N; a
    // plain char pointer would lose it.
    const char (*tests[4])[256] = {&t.szTest1, &t.szTest2, &t.szTest3, &t.szTest4};
    // Shifting the first bit selects the matching text: i = 2 gives 0x40000, which is szTest3.
    for (int i = 0; i < 4 && rc == 0; ++i)
        if (has(nMask, AM_TAG_MASK_TEST1 << i))
            rc = put_text(w, *tests[i]);
    const char (*actions[4])[256] = {&t.szAction1, &t.szAction2, &t.szAction3, &t.szAction4};
    for (int i = 0; i < 4 && rc == 0; ++i)
        if (has(nMask, AM_TAG_MASK_ACTION1 << i))
            rc = put_text(w, *actions[i]);
    if (rc == 0 && has(nMask, AM_TAG_MASK_SOURCE_TAG))
        rc = put_num<uint32>(w, t.nSourceTagID);
    if (rc == 0 && has(nMask, AM_TAG_MASK_ALARM_GROUP))
        rc = put_num<uint32>(w, t.nAlarmGroupID);
    if (rc == 0 && has(nMask, AM_TAG_MASK_AUTO_ACK))
        rc = put_num<uint8>(w, t.nAutoAck);
    if (rc == 0 && has(nMask, AM_TAG_MASK_TIME_DEADBAND))
        rc = put_num<int32>(w, t.nTimeDeadBand);
    if (rc == 0 && has(nMask, AM_TAG_MASK_VALUE_DEADBAND))
        rc = put_num<float32>(w, t.fValueDeadBand);
    return rc;
}

}  // namespace

extern "C" {

int32 proto_pack_am_tag(const AlarmTagPropUTF8* pTag, int64 nMask, char* pBuf, int32* pnBufLen)
{
    if (pTag == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    Writer w(pBuf, *pnBufLen);
    // The block is written straight into pBuf, so a failure can leave some fields there while
    // *pnBufLen keeps its old value.
    int32 rc = write_block(*pTag, nMask, w);
    if (rc != 0)
        return rc;
    *pnBufLen = w.pos();
    return 0;
}

int32 proto_pack_am_modify_tag_prop_c2s(uint32 nTagID, int64 nMask, const AlarmTagPropUTF8* pTag, char* pBuf,
                                        int32* pnBufLen)
{
    if (pTag == nullptr || pBuf == nullptr || pnBufLen == nullptr)
        return PROTO_ERR_NULL_ARG;
    // 12 bytes are the smallest body: the 4-byte tag id and the 8-byte mask with no field
    // selected.
    if (*pnBufLen < 12)
        return PROTO_ERR_PROTO_SHORT;
    Writer w(pBuf, 4);
    // This id comes from the argument; pTag->nTagID goes out only inside the block, and only with
    // AM_TAG_MASK_NAME_ID.
    w.put<uint32>(nTagID);
    // Carries the space left after the id in and the block length out. With 100 bytes and only
    // AM_TAG_MASK_AUTO_ACK set, 96 goes in, 8 + 1 = 9 comes back and the total is 13.
    int32 nBlockLen = *pnBufLen - 4;
    int32 rc = proto_pack_am_tag(pTag, nMask, pBuf + 4, &nBlockLen);
    if (rc != 0)
        return rc;
    *pnBufLen = 4 + nBlockLen;
    return 0;
}

}  // extern "C"
