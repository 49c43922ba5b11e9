// Alarm tags of one data node: add, delete and modify, with the checks and
// the character-set conversion of their properties.
#include "AlarmTag.h"

#include <cstring>

#include "AlarmRequest.h"
#include "os/os_language.h"
#include "proto_alarm_tag.h"
#include "qdAPI.h"

using namespace qd_api_am_req;

namespace {

// Adds, deletes and modifies alarm tags on the server behind a handle. An add or modify resolves
// the handle, checks the arguments and the fields the property mask selects, converts the texts to
// UTF-8, then packs head and body into one buffer and returns the server's result code. The mask
// steers both checking and copying, so a field it leaves out is neither validated nor converted.
// The first non-zero code ends the call, so nothing is sent unless the checks and the conversion
// succeed.
const int32 kErrBadTagType = 119507;
const int32 kErrTagIdZero = 119512;
const int32 kErrAddNoName = 119560;
const int32 kErrAddNoSource = 119573;
const int32 kErrTestAction = 119580;
const int32 kErrTimeDeadBand = 119669;
const int32 kErrValueDeadBand = 119670;

// Every alarm-tag block fits: the mask, nine texts of at most 2 + 256 bytes
// and 25 bytes of numbers.
const int32 kTagBlockBuf = 8192;

// Converts one text field of the caller with `conv` (to or from UTF-8). The
// caller's field is read no further than its own size.
template <size_t N, size_t M>
int32 convert_text(int32 (*conv)(QD_OS_CHARSET, const char*, char*, int), QD_OS_CHARSET charset,
                   const char (&src)[N], char (&dst)[M])
{
    // The field may fill its array without a terminator. At most N - 1 bytes are taken and a NUL
    // is added, so `conv` gets a terminated string: a 4-byte field holding "abcd" is passed on as
    // "abc".
    char szSrc[N];
    size_t n = strnlen(src, N - 1);
    memcpy(szSrc, src, n);
    szSrc[n] = '\0';
    return conv(charset, szSrc, dst, (int)M);
}

// Copies the selected fields from one alarm-tag record to the other,
// converting texts with `conv`.
template <class In, class Out, class Conv>
int32 copy_alarm_tag(const In& in, Out& rec, int64 nMask, Conv conv)
{
    // Fields outside the mask are not touched, so the caller must clear `rec` first. A text that
    // fails to convert ends the copy with `rec` partly filled, which is why both converters below
    // work on a local record.
    int32 nRet = 0;
    if (nMask & AM_TAG_MASK_NAME_ID) {
        if ((nRet = conv(in.szTagName, rec.szTagName)) != 0)
            return nRet;
        rec.nTagID = in.nTagID;
    }
    if (nMask & AM_TAG_MASK_OWNER_GROUP)
        rec.nRecOwnerGroupID = in.nRecOwnerGroupID;
    if (nMask & AM_TAG_MASK_NORMAL_GROUP)
        rec.nRecNormalGroupID = in.nRecNormalGroupID;
    if (nMask & AM_TAG_MASK_REC_ACCESS)
        rec.nRecAccess = in.nRecAccess;
    if (nMask & AM_TAG_MASK_TAG_TYPE)
        rec.nTagType = in.nTagType;
    if (nMask & AM_TAG_MASK_TAG_CLASS)
        rec.nTagClass = in.nTagClass;
    // Pointers to whole arrays, not to char, keep the array size in the type; convert_text needs
    // it to deduce N and M inside the loops.
    const char(*const inTests[4])[sizeof(in.szTest1)] = {&in.szTest1, &in.szTest2, &in.szTest3, &in.szTest4};
    const char(*const inActions[4])[sizeof(in.szAction1)] = {&in.szAction1, &in.szAction2, &in.szAction3,
                                                             &in.szAction4};
    char(*const outTests[4])[sizeof(rec.szTest1)] = {&rec.szTest1, &rec.szTest2, &rec.szTest3, &rec.szTest4};
    char(*const outActions[4])[sizeof(rec.szAction1)] = {&rec.szAction1, &rec.szAction2, &rec.szAction3,
                                                         &rec.szAction4};
    // Relies on the four test bits being adjacent and in order: i = 2 checks AM_TAG_MASK_TEST1 <<
    // 2 and converts szTest3. The action loop depends on the same layout.
    for (int i = 0; i < 4; ++i) {
        if ((nMask & (AM_TAG_MASK_TEST1 << i)) && (nRet = conv(*inTests[i], *outTests[i])) != 0)
            return nRet;
    }
    for (int i = 0; i < 4; ++i) {
        if ((nMask & (AM_TAG_MASK_ACTION1 << i)) && (nRet = conv(*inActions[i], *outActions[i])) != 0)
            return nRet;
    }
    if (nMask & AM_TAG_MASK_SOURCE_TAG)
        rec.nSourceTagID = in.nSourceTagID;
    if (nMask & AM_TAG_MASK_ALARM_GROUP)
        rec.nAlarmGroupID = in.nAlarmGroupID;
    if (nMask & AM_TAG_MASK_AUTO_ACK)
        rec.nAutoAck = in.nAutoAck;
    if (nMask & AM_TAG_MASK_TIME_DEADBAND)
        rec.nTimeDeadBand = in.nTimeDeadBand;
    if (nMask & AM_TAG_MASK_VALUE_DEADBAND)
        rec.fValueDeadBand = in.fValueDeadBand;
    return 0;
}

// Sends head [+ tag id] + alarm-tag block and returns the result code.
int32 send_tag_block(ServerIDInfo* pServer, uint16 nCommand, const uint32* pTagID, const AlarmTagPropUTF8& prop,
                     int64 nMask)
{
    auto buf = alloc_request(kTagBlockBuf);
    if (!buf)
        return kErrAlloc;
    put_head(buf.get(), nCommand, pServer->nTimeOut.load());
    char* pBody = buf.get() + QD_CMD_HEAD_API_LEN;
    int32 nBodyLen = kTagBlockBuf - QD_CMD_HEAD_API_LEN;
    // A tag id selects the modify layout, null the plain tag block of an add. nBodyLen goes in as
    // the room left behind the 6-byte head, 8192 - 6 = 8186, and is used afterwards as the packed
    // length, so only head plus body is sent.
    int32 nRet = pTagID != nullptr ? proto_pack_am_modify_tag_prop_c2s(*pTagID, nMask, &prop, pBody, &nBodyLen)
                                   : proto_pack_am_tag(&prop, nMask, pBody, &nBodyLen);
    if (nRet != 0)
        return nRet;
    return send_for_code(pServer, buf.get(), QD_CMD_HEAD_API_LEN + nBodyLen);
}

}  // namespace

namespace qd_api_alarm {

int32 c_alarm_tag_prop_2_utf8(const AlarmTagProp& in, AlarmTagPropUTF8& out, int64 nMask)
{
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    // Cleared before the copy so that unselected fields reach the caller as zero rather than as
    // stack contents.
    AlarmTagPropUTF8 rec;
    memset(&rec, 0, sizeof(rec));
    int32 nRet = copy_alarm_tag(in, rec, nMask, [charset](const auto& src, auto& dst) {
        return convert_text(os_lang_conv_given_to_unicode, charset, src, dst);
    });
    if (nRet != 0) {
        memset(&out, 0, sizeof(out));
        return nRet;
    }
    out = rec;
    return 0;
}

// The reverse direction, with the same masking. A failed conversion leaves `out` as it was, where
// c_alarm_tag_prop_2_utf8 clears it.
int32 c_alarm_tag_prop_2_sys(const AlarmTagPropUTF8& in, AlarmTagProp& out, int64 nMask)
{
    QD_OS_CHARSET charset = QD_OS_CHARSET_SYS;
    qd_api_comm::get_charset(charset);
    AlarmTagProp rec;
    memset(&rec, 0, sizeof(rec));
    int32 nRet = copy_alarm_tag(in, rec, nMask, [charset](const auto& src, auto& dst) {
        return convert_text(os_lang_conv_unicode_to_given, charset, src, dst);
    });
    if (nRet != 0)
        return nRet;
    out = rec;
    return 0;
}

// Tests only whether the two fields are selected; their contents are not looked at here.
int32 v_am_add_tag_mask(int64 nMask)
{
    if ((nMask & AM_TAG_MASK_NAME_ID) == 0)
        return kErrAddNoName;
    if ((nMask & AM_TAG_MASK_SOURCE_TAG) == 0)
        return kErrAddNoSource;
    return 0;
}

bool v_am_tag_mask_test_action(int64 nMask)
{
    for (int i = 0; i < 4; ++i) {
        // Both bits are reduced to bool so that they can be compared although they sit at
        // different positions. Selecting neither passes; TEST3 without ACTION3 fails.
        bool bTest = (nMask & (AM_TAG_MASK_TEST1 << i)) != 0;
        bool bAction = (nMask & (AM_TAG_MASK_ACTION1 << i)) != 0;
        if (bTest != bAction)
            return false;
    }
    return true;
}

// Checks run in a fixed order and the first failure decides the code: a bad name together with a
// negative dead band reports the name. Test and action texts are not parsed here, only the pairing
// of their mask bits. A dead band of 0 passes.
int32 v_alarm_tag_prop(const AlarmTagProp& prop, int64 nMask, AmTagPropUse /*useFor*/)
{
    int32 nRet = 0;
    if ((nMask & AM_TAG_MASK_NAME_ID) && (nRet = verify_tag_name(prop.szTagName)) != 0)
        return nRet;
    if ((nMask & AM_TAG_MASK_REC_ACCESS) && (nRet = verify_rec_access(prop.nRecAccess)) != 0)
        return nRet;
    if ((nMask & AM_TAG_MASK_TAG_TYPE) && prop.nTagType > QD_TAG_TYPE_BLOB)
        return kErrBadTagType;
    if (!v_am_tag_mask_test_action(nMask))
        return kErrTestAction;
    if ((nMask & AM_TAG_MASK_TIME_DEADBAND) && prop.nTimeDeadBand < 0)
        return kErrTimeDeadBand;
    if ((nMask & AM_TAG_MASK_VALUE_DEADBAND) && prop.fValueDeadBand < 0.0f)
        return kErrValueDeadBand;
    return 0;
}

int64 c_am_modify_prop_mask(int64 nMask)
{
    return nMask & ~(AM_TAG_MASK_NAME_ID | AM_TAG_MASK_TAG_TYPE | AM_TAG_MASK_SOURCE_TAG | AM_TAG_MASK_AUTO_ACK);
}

int32 c_query_tag_prop_item_2_utf8(const QueryTagPropItem* pSYSArray, QueryTagPropItemUTF8* pUTF8Array, uint16 nNum)
{
    return qd_api_comm::c_query_tag_prop_item_2_utf8(pSYSArray, pUTF8Array, nNum);
}

}  // namespace qd_api_alarm

extern "C" {

int32 am_add_tag(QDHANDLE hServer, const AlarmTagProp* pAlarmTag, int64 nPropMask)
{
    // Holds the server until the reply has been read. The handle is resolved first, so a bad
    // handle is reported even when pAlarmTag is null as well.
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (pAlarmTag == nullptr)
        return kErrNullArg;
    if ((nRet = qd_api_alarm::v_am_add_tag_mask(nPropMask)) != 0)
        return nRet;
    if ((nRet = qd_api_alarm::v_alarm_tag_prop(*pAlarmTag, nPropMask, AM_ADD_TAG_USE)) != 0)
        return nRet;
    AlarmTagPropUTF8 prop;
    if ((nRet = qd_api_alarm::c_alarm_tag_prop_2_utf8(*pAlarmTag, prop, nPropMask)) != 0)
        return nRet;
    return send_tag_block(server.get(), QD_CMD_AM_ADD_TAG, nullptr, prop, nPropMask);
}

int32 am_delete_tag(QDHANDLE hServer, uint32 nTagID)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    // Small enough for the stack: the 6-byte head and the 4-byte tag id, 10 bytes in all.
    char request[QD_CMD_HEAD_API_LEN + 4];
    put_head(request, QD_CMD_AM_DELETE_TAG, server->nTimeOut.load());
    pack_value(&nTagID, 4, request + QD_CMD_HEAD_API_LEN, false);
    return send_for_code(server.get(), request, (int32)sizeof(request));
}

int32 am_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const AlarmTagProp* pTagProp, int64 nPropMask)
{
    ServerRef server;
    int32 nRet = get_global_var()->acquire_server(hServer, server);
    if (nRet != 0)
        return nRet;
    if (nTagID == 0)
        return kErrTagIdZero;
    if (pTagProp == nullptr)
        return kErrNullArg;
    // The reduced mask drives both the checks and the packing, so fields a modify may not change
    // are neither validated nor named in the request's mask.
    int64 nMask = qd_api_alarm::c_am_modify_prop_mask(nPropMask);
    if ((nRet = qd_api_alarm::v_alarm_tag_prop(*pTagProp, nMask, AM_MODIFY_TAG_USE)) != 0)
        return nRet;
    // Converted with the mask as given: a name that cannot be converted
    // fails the call although it is not sent.
    AlarmTagPropUTF8 prop;
    if ((nRet = qd_api_alarm::c_alarm_tag_prop_2_utf8(*pTagProp, prop, nPropMask)) != 0)
        return nRet;
    return send_tag_block(server.get(), QD_CMD_AM_MODIFY_TAG_PROP, &nTagID, prop, nMask);
}

}  // extern "C"
