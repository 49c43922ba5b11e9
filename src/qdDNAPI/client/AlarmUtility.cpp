// Rules of action strings, test expressions and kernel alarm records.
#include "AlarmUtility.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Translates between the text, byte and bit-field forms of alarm data. An action such as
// "2_high_unack" is split into priority, type and acknowledgement and packed into one byte, which
// the kernel record conversion later unpacks again. Test expressions are first classified by their
// opening word and then checked by the rule for that kind against the source tag's type. The
// remaining functions edit or split the state bits of a record and decode raw values. They keep no
// state between calls and report failure by code or bool, except the value-to-text conversion,
// which leaves its output alone.
const int32 kErrNullArg = 119501;
const int32 kErrActionType = 115563;
const int32 kErrActionAck = 115564;
const int32 kErrActionForm = 115565;
const int32 kErrActionPri = 115566;
const int32 kErrTestPrefix = 115567;
const int32 kErrTestForm = 115568;
const int32 kErrItemString = 111206;

// Texts of 256 bytes or more are refused before they are taken apart, so a
// word never needs more room than this.
const size_t kActionMax = 256;

// Looks at the first character only; parse_action has already made sure an underscore follows it.
// A character that is no digit becomes 0 and is refused by the range check, like 5 to 9.
int32 decode_action_pri(const char* szAction, uint8* pnPri)
{
    char c = szAction[0];
    int32 nPri = (c >= '0' && c <= '9') ? c - '0' : 0;
    if (nPri < 1 || nPri > 4)
        return kErrActionPri;
    *pnPri = (uint8)nPri;
    return 0;
}

int32 decode_action_type(const char* szWord, uint8* pnType)
{
    // The position in the table plus one is the type number packed into the action byte: "lolo" is
    // 1, "high" is 4, "change" is 5. Reordering the words would change the meaning of packed
    // actions.
    static const char* const kWords[] = {"lolo", "low", "hihi", "high", "change"};
    for (uint8 i = 0; i < 5; ++i) {
        if (strcmp(szWord, kWords[i]) == 0) {
            *pnType = (uint8)(i + 1);
            return 0;
        }
    }
    return kErrActionType;
}

int32 decode_action_ack_state(const char* szWord, uint8* pnAck)
{
    if (strcmp(szWord, "unack") == 0) {
        *pnAck = 1;
        return 0;
    }
    if (strcmp(szWord, "ack") == 0) {
        *pnAck = 2;
        return 0;
    }
    return kErrActionAck;
}

// Splits "priority_type_ack" at its two underscores. For "2_high_unack" they are at 1 and 6,
// giving a type of 6 - 1 - 1 = 4 bytes and an acknowledgement of 12 - 6 - 1 = 5. On failure `prop`
// may be partly filled, so callers must use it only after a 0.
int32 parse_action(const char* szAction, ActionValueProp& prop)
{
    if (szAction == nullptr)
        return kErrNullArg;
    size_t nLen = strnlen(szAction, kActionMax);
    if (nLen >= kActionMax)
        return kErrActionForm;
    int nUnderscores = 0;
    size_t first = 0, second = 0;
    for (size_t i = 0; i < nLen; ++i) {
        if (szAction[i] != '_')
            continue;
        if (nUnderscores == 0)
            first = i;
        else if (nUnderscores == 1)
            second = i;
        ++nUnderscores;
    }
    // The first underscore at index 1 forces a one-character priority, and the second may not
    // follow it directly, which would leave the type empty. An empty last word gets past here and
    // fails as an unknown acknowledgement.
    if (nUnderscores != 2 || first != 1 || second == first + 1)
        return kErrActionForm;

    char szType[kActionMax];
    char szAck[kActionMax];
    size_t nTypeLen = second - first - 1;
    memcpy(szType, szAction + first + 1, nTypeLen);
    szType[nTypeLen] = '\0';
    size_t nAckLen = nLen - second - 1;
    memcpy(szAck, szAction + second + 1, nAckLen);
    szAck[nAckLen] = '\0';

    int32 nRet = decode_action_pri(szAction, &prop.nPri);
    if (nRet == 0)
        nRet = decode_action_type(szType, &prop.nAlarmType);
    if (nRet == 0)
        nRet = decode_action_ack_state(szAck, &prop.nAckState);
    return nRet;
}

bool starts_with(const char* s, const char* prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Common form of every test: 5..255 bytes, a known opening, a closing ")".
bool test_frame_ok(const char* szTest, size_t nLen, const char* open1, const char* open2)
{
    // The shortest accepted form is one character in a two-letter test, as in "GT(1)". The caller
    // measures at most 256 bytes, so a length of 256 stands for a longer text and is refused.
    if (nLen < 5 || nLen > 255)
        return false;
    if (!starts_with(szTest, open1) && !starts_with(szTest, open2))
        return false;
    return szTest[nLen - 1] == ')';
}

int32 alarm_utiltity_check_test_gt(uint8 nType, const char* szTest, size_t nLen)
{
    // Ordering has no meaning here for strings and blobs, so they are refused before the text is
    // looked at.
    if (nType == QD_TAG_TYPE_STRING || nType == QD_TAG_TYPE_BLOB)
        return kErrTestForm;
    return test_frame_ok(szTest, nLen, "GT(", "LT(") ? 0 : kErrTestForm;
}

int32 alarm_utiltity_check_test_lt(uint8 nType, const char* szTest, size_t nLen)
{
    return alarm_utiltity_check_test_gt(nType, szTest, nLen);
}

int32 alarm_utiltity_check_test_eq(uint8 nType, const char* szTest, size_t nLen)
{
    if (nType == QD_TAG_TYPE_BLOB)
        return kErrTestForm;
    if (!test_frame_ok(szTest, nLen, "EQ(", "NE("))
        return kErrTestForm;
    // A string source compares with a quoted text.
    if (nType == QD_TAG_TYPE_STRING && (szTest[3] != '"' || szTest[nLen - 2] != '"'))
        return kErrTestForm;
    return 0;
}

int32 alarm_utiltity_check_test_ne(uint8 nType, const char* szTest, size_t nLen)
{
    return alarm_utiltity_check_test_eq(nType, szTest, nLen);
}

int32 alarm_utiltity_check_test_isin(uint8 nType, const char* szTest, size_t nLen)
{
    if (nType == QD_TAG_TYPE_STRING || nType == QD_TAG_TYPE_BLOB)
        return kErrTestForm;
    if (!test_frame_ok(szTest, nLen, "IS_IN(", "NOT_IN("))
        return kErrTestForm;
    const char* pOpen = strchr(szTest, '(');
    const char* pComma = strchr(szTest, ',');
    // Exactly one comma must separate the two bounds.
    if (pComma == nullptr || strchr(pComma + 1, ',') != nullptr)
        return kErrTestForm;
    const char* pClose = szTest + nLen - 1;
    // Requires at least one character on either side of the comma. In "IS_IN(10,20)" the marks are
    // at 5, 8 and 11, so both sides pass.
    if (pComma < pOpen + 2 || pClose < pComma + 2)
        return kErrTestForm;
    // The lower bound comes first: (20,10) is refused, while equal bounds such as (5,5) pass.
    if (atof(pOpen + 1) > atof(pComma + 1))
        return kErrTestForm;
    return 0;
}

int32 alarm_utiltity_check_test_notin(uint8 nType, const char* szTest, size_t nLen)
{
    return alarm_utiltity_check_test_isin(nType, szTest, nLen);
}

// Reverses pack_action. Types occupy blocks of eight, and a multiple of 8 is the last value of its
// block, hence the rounding up. For 27: type 3 + 1 = 4, k = 27 - 32 + 8 = 3, priority 3 / 2 + 1 =
// 2, acknowledgement 3 - 4 + 2 = 1. For 8: type 1, k = 8, priority 4, acknowledgement 2.
void unpack_action(uint8 nAction, ActionValueProp& prop)
{
    int v = nAction;
    int t = v >> 3;
    int nType = (v & 7) != 0 ? t + 1 : t;
    int k = v - 8 * nType + 8;
    int nPri = (v & 1) != 0 ? k / 2 + 1 : k / 2;
    prop.nAlarmType = (uint8)nType;
    prop.nPri = (uint8)nPri;
    prop.nAckState = (uint8)(k - 2 * nPri + 2);
}

// With type 1..5, priority 1..4 and acknowledgement 1..2 the result runs without gaps from 8 + 2 +
// 1 - 10 = 1 to 40 + 8 + 2 - 10 = 40. "2_high_unack" gives 32 + 4 + 1 - 10 = 27.
uint8 pack_action(uint8 nType, uint8 nPri, uint8 nAck)
{
    return (uint8)(nType * 8 + nPri * 2 + nAck - 10);
}

QDTime to_qdtime(const TimeValue& tv)
{
    QDTime t;
    t.nSec = (int32)tv.nSec;
    t.nMsec = (int16)tv.nMSec;
    return t;
}

}  // namespace

extern "C" {

int32 alarm_utility_check_action(const char* szAction)
{
    ActionValueProp prop;
    return parse_action(szAction, prop);
}

// The byte is written only when the whole text parses; on failure the caller's value stays.
int32 alarm_utiltiy_get_action_value_from_str(const char* szAction, uint8* pnAction)
{
    if (pnAction == nullptr)
        return kErrNullArg;
    ActionValueProp prop;
    int32 nRet = parse_action(szAction, prop);
    if (nRet == 0)
        *pnAction = pack_action(prop.nAlarmType, prop.nPri, prop.nAckState);
    return nRet;
}

// Accepts every byte value without a range check. A 0 comes out as type 0, priority 4,
// acknowledgement 2, which no action text produces.
int32 alarm_utility_get_action_value_prop(uint8 nAction, ActionValueProp* pActionValueProp)
{
    if (pActionValueProp == nullptr)
        return kErrNullArg;
    unpack_action(nAction, *pActionValueProp);
    return 0;
}

// The parts must be in the ranges parse_action yields, otherwise the byte does not unpack to the
// same three values.
int32 alarm_utility_get_action_value_from_prop(const ActionValueProp* pActionValueProp, uint8* pnAction)
{
    if (pActionValueProp == nullptr || pnAction == nullptr)
        return kErrNullArg;
    *pnAction = pack_action(pActionValueProp->nAlarmType, pActionValueProp->nPri, pActionValueProp->nAckState);
    return 0;
}

int32 alarm_utility_get_test_type(const char* szCond, uint8* pnAlarmCondType)
{
    if (szCond == nullptr || pnAlarmCondType == nullptr)
        return kErrNullArg;
    // The order fixes the returned kind, position plus one, on which the switch in
    // alarm_utility_check_test depends. Only the opening word is compared, so "GTx" is still
    // classified as GT; the parenthesis is checked later.
    static const char* const kPrefixes[] = {"GT", "LT", "EQ", "NE", "IS_IN", "NOT_IN"};
    for (uint8 i = 0; i < 6; ++i) {
        if (starts_with(szCond, kPrefixes[i])) {
            *pnAlarmCondType = (uint8)(i + 1);
            return 0;
        }
    }
    return kErrTestPrefix;
}

int32 alarm_utility_check_test(uint8 nSourcePointType, const char* szTest)
{
    uint8 nKind = 0;
    // Has to come before the length is taken, as it also turns away a null text.
    int32 nRet = alarm_utility_get_test_type(szTest, &nKind);
    if (nRet != 0)
        return nRet;
    size_t nLen = strnlen(szTest, 256);
    switch (nKind) {
    case AM_TEST_GT: return alarm_utiltity_check_test_gt(nSourcePointType, szTest, nLen);
    case AM_TEST_LT: return alarm_utiltity_check_test_lt(nSourcePointType, szTest, nLen);
    case AM_TEST_EQ: return alarm_utiltity_check_test_eq(nSourcePointType, szTest, nLen);
    case AM_TEST_NE: return alarm_utiltity_check_test_ne(nSourcePointType, szTest, nLen);
    case AM_TEST_IS_IN: return alarm_utiltity_check_test_isin(nSourcePointType, szTest, nLen);
    // The kind is known to be 1 to 6 here, so the default is NOT_IN.
    default: return alarm_utiltity_check_test_notin(nSourcePointType, szTest, nLen);
    }
}

int32 alarm_utility_set_alarm_rec_state(AlarmRecordKernel* pAlarmRecord, uint16 nAlarmFlags, uint16 nFlagMask)
{
    if (pAlarmRecord == nullptr)
        return kErrNullArg;
    uint16 nState = pAlarmRecord->nQuality;
    // The test index is a number, not a set of flags: a single selected bit of it replaces the
    // whole index.
    if ((nFlagMask & AM_REC_STATE_TEST_INDEX) != 0)
        nState = (uint16)((nState & ~AM_REC_STATE_TEST_INDEX) | (nAlarmFlags & AM_REC_STATE_TEST_INDEX));
    // Bits 2 to 6 are independent flags, changed only where nFlagMask selects them. State 0x04
    // with flags 0x08 and mask 0x0C becomes 0x08: bit 2 is cleared and bit 3 set.
    for (int bit = 2; bit <= 6; ++bit) {
        uint16 b = (uint16)(1u << bit);
        if ((nFlagMask & b) == 0)
            continue;
        nState = (uint16)((nAlarmFlags & b) != 0 ? (nState | b) : (nState & ~b));
    }
    pAlarmRecord->nQuality = nState;
    return 0;
}

int32 alarm_utility_parse_alarm_rec_state(uint16 nStateValue, AlarmRecState& alarmRecState)
{
    alarmRecState.nTestIndex = (int8)(nStateValue & AM_REC_STATE_TEST_INDEX);
    alarmRecState.nRestored = (nStateValue & AM_REC_STATE_RESTORED) != 0 ? 1 : 0;
    alarmRecState.nAcked = (nStateValue & AM_REC_STATE_ACKED) != 0 ? 1 : 0;
    alarmRecState.nCommented = (nStateValue & AM_REC_STATE_COMMENTED) != 0 ? 1 : 0;
    // Coded as 2 for automatic and 1 for not automatic, unlike the 0/1 fields above; the record
    // conversions below compare with 2.
    alarmRecState.nAutoAck = (nStateValue & AM_REC_STATE_AUTO_ACK) != 0 ? 2 : 1;
    alarmRecState.bRestoreRec = (nStateValue & AM_REC_STATE_RESTORE_REC) != 0;
    return 0;
}

int32 alarm_utility_parse_kernel_rec_to_alarm_rec(const AlarmRecordKernel& recKernel, AlarmRecordClient& recAlarm)
{
    AlarmRecState state;
    alarm_utility_parse_alarm_rec_state(recKernel.nQuality, state);
    recAlarm.nRestored = (uint8)state.nRestored;
    recAlarm.nAcked = (uint8)state.nAcked;
    recAlarm.nCommented = (uint8)state.nCommented;
    recAlarm.nAckType = (uint8)state.nAutoAck;
    recAlarm.tvStartTime = to_qdtime(recKernel.generateTime);
    // An automatically acknowledged record counts as acknowledged when it started. Otherwise
    // tvAckTime keeps what the caller had in it.
    if (recAlarm.nAckType == 2)
        recAlarm.tvAckTime = recAlarm.tvStartTime;
    ActionValueProp action;
    unpack_action(recKernel.nValue, action);
    recAlarm.nPriority = action.nPri;
    recAlarm.nAlarmType = action.nAlarmType;
    return 0;
}

int32 alarm_utility_parse_kernel_rec_to_alarm_rec_spc(const AlarmRecordKernel& recKernel,
                                                      SPCAlarmRecordClient& recAlarm)
{
    AlarmRecState state;
    alarm_utility_parse_alarm_rec_state(recKernel.nQuality, state);
    recAlarm.nRestored = (uint8)state.nRestored;
    recAlarm.nAcked = (uint8)state.nAcked;
    recAlarm.nCommented = (uint8)state.nCommented;
    recAlarm.nAckType = (uint8)state.nAutoAck;
    recAlarm.tvStartTime = to_qdtime(recKernel.generateTime);
    if (recAlarm.nAckType == 2)
        recAlarm.tvAckTime = recAlarm.tvStartTime;
    // An SPC record keeps the value as a signed number; it is not unpacked as an action.
    recAlarm.nValue = (int8)recKernel.nValue;
    return 0;
}

// Reads a text preceded by its 2-byte length, low byte first, and moves pBuf and *pnLenBuf past
// it: a length of 3 consumes 5 bytes. The remaining length is reduced before it is checked, so
// after an error neither position can be used to go on decoding.
int32 decode_item_string(const char*& pBuf, int32* pnLenBuf, char* pString, int32 nMaxLen)
{
    if (pBuf == nullptr || pnLenBuf == nullptr || pString == nullptr)
        return kErrNullArg;
    *pnLenBuf -= 2;
    if (*pnLenBuf < 0)
        return kErrItemString;
    uint16 nLen = (uint16)((uint8)pBuf[0] | ((uint16)(uint8)pBuf[1] << 8));
    if (nLen == 0 || (int32)nLen > nMaxLen)
        return kErrItemString;
    pBuf += 2;
    *pnLenBuf -= nLen;
    if (*pnLenBuf < 0)
        return kErrItemString;
    memcpy(pString, pBuf, nLen);
    // Sets only the last byte of the destination, overwriting the final text byte when nLen equals
    // nMaxLen. A shorter text is not terminated here at its own end.
    pString[nMaxLen - 1] = '\0';
    pBuf += nLen;
    return 0;
}

void convert_value_to_string(uint8 nTagType, const char* szInString, std::string& strOut)
{
    if (szInString == nullptr)
        return;
    char szText[64];
    switch (nTagType) {
    case QD_TAG_TYPE_INT8:
    case QD_TAG_TYPE_DIGITAL: {
        int8 v;
        // Copied rather than read through a cast pointer, because the raw bytes need not be
        // aligned for the type.
        memcpy(&v, szInString, sizeof v);
        snprintf(szText, sizeof szText, "%d", (int)v);
        break;
    }
    case QD_TAG_TYPE_INT16: {
        int16 v;
        memcpy(&v, szInString, sizeof v);
        snprintf(szText, sizeof szText, "%d", (int)v);
        break;
    }
    case QD_TAG_TYPE_INT32: {
        int32 v;
        memcpy(&v, szInString, sizeof v);
        snprintf(szText, sizeof szText, "%d", (int)v);
        break;
    }
    case QD_TAG_TYPE_FLOAT32: {
        float32 v;
        memcpy(&v, szInString, sizeof v);
        // %g keeps six significant digits, so 1234567 becomes "1.23457e+06".
        snprintf(szText, sizeof szText, "%g", (double)v);
        break;
    }
    case QD_TAG_TYPE_FLOAT64: {
        float64 v;
        memcpy(&v, szInString, sizeof v);
        snprintf(szText, sizeof szText, "%g", v);
        break;
    }
    default:
        // Types without a case, strings and blobs among them, leave strOut unchanged.
        return;
    }
    std::istringstream in(szText);
    in >> strOut;
}

bool tag_is_fix(uint8 nTagType, int32* pnTagTypeLen)
{
    // Indexed by the tag type number, so the order must follow the type constants and
    // QD_TAG_TYPE_DIGITAL must be the last entry. For a type above it the length is not written.
    static const int32 kSizes[] = {1, 2, 4, 4, 8, 1};
    if (nTagType > QD_TAG_TYPE_DIGITAL)
        return false;
    if (pnTagTypeLen != nullptr)
        *pnTagTypeLen = kSizes[nTagType];
    return true;
}

}  // extern "C"
