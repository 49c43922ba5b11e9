/* Rules of the alarm texts and compact forms: action strings and the action
 * byte, test expressions, the state word of a kernel record and its
 * conversion into client records, and three small value helpers.
 * C++ only: several functions take references. */
#ifndef QD_ALARMUTILITY_H
#define QD_ALARMUTILITY_H

#include <string>

#include "Alarm.h"
#include "data_types.h"
#include "qd_export.h"

/* The state word of a kernel record, spread out. */
typedef struct _AlarmRecState {
    bool bRestoreRec;  /* this kernel record is the restore record */
    int8 nAutoAck;     /* 2 acknowledged automatically, 1 by a user */
    int8 nRestored;
    int8 nAcked;
    int8 nCommented;
    int8 nTestIndex;   /* 0..3 */
} AlarmRecState;

/* Bits of the state word. */
#define AM_REC_STATE_TEST_INDEX 0x0003
#define AM_REC_STATE_RESTORED 0x0004
#define AM_REC_STATE_ACKED 0x0008
#define AM_REC_STATE_COMMENTED 0x0010
#define AM_REC_STATE_AUTO_ACK 0x0020
#define AM_REC_STATE_RESTORE_REC 0x0040

/* Kinds of test expression. */
#define AM_TEST_GT 1
#define AM_TEST_LT 2
#define AM_TEST_EQ 3
#define AM_TEST_NE 4
#define AM_TEST_IS_IN 5
#define AM_TEST_NOT_IN 6

extern "C" {

/* 0, or 115563 (type word), 115564 (acknowledgement word), 115565 (form),
 * 115566 (priority); 119501 for a null text. */
QD_EXPORT int32 alarm_utility_check_action(const char* szAction);
/* The same checks; on success the action byte goes to *pnAction. */
QD_EXPORT int32 alarm_utiltiy_get_action_value_from_str(const char* szAction, uint8* pnAction);
/* Unpacks / packs an action byte (type x 8 + priority x 2 + ack state - 10). */
QD_EXPORT int32 alarm_utility_get_action_value_prop(uint8 nAction, ActionValueProp* pActionValueProp);
QD_EXPORT int32 alarm_utility_get_action_value_from_prop(const ActionValueProp* pActionValueProp, uint8* pnAction);
/* The kind of a test expression by its prefix, or 115567. */
QD_EXPORT int32 alarm_utility_get_test_type(const char* szCond, uint8* pnAlarmCondType);
/* 0, 115567 (no known prefix) or 115568 (malformed, or refused for the
 * source tag's value type). */
QD_EXPORT int32 alarm_utility_check_test(uint8 nSourcePointType, const char* szTest);
/* Sets the bits of nFlagMask in the state word as they are in nAlarmFlags;
 * the test index (bits 0-1) moves as a whole. */
QD_EXPORT int32 alarm_utility_set_alarm_rec_state(AlarmRecordKernel* pAlarmRecord, uint16 nAlarmFlags,
                                                  uint16 nFlagMask);
QD_EXPORT int32 alarm_utility_parse_alarm_rec_state(uint16 nStateValue, AlarmRecState& alarmRecState);
/* Fill the flags, the start time (and the acknowledgement time of an
 * automatic acknowledgement) and, for alarms, priority and kind. */
QD_EXPORT int32 alarm_utility_parse_kernel_rec_to_alarm_rec(const AlarmRecordKernel& recKernel,
                                                            AlarmRecordClient& recAlarm);
QD_EXPORT int32 alarm_utility_parse_kernel_rec_to_alarm_rec_spc(const AlarmRecordKernel& recKernel,
                                                                SPCAlarmRecordClient& recAlarm);
/* Takes a u16-length-prefixed text from a cursor with *pnLenBuf bytes left;
 * 111206 when the bytes run out or the length is 0 or above nMaxLen. */
QD_EXPORT int32 decode_item_string(const char*& pBuf, int32* pnLenBuf, char* pString, int32 nMaxLen);
/* A fixed-size value (machine byte order) as one word of text; other types
 * leave strOut as it was. */
QD_EXPORT void convert_value_to_string(uint8 nTagType, const char* szInString, std::string& strOut);
/* True and the size for types 0..5; false and *pnTagTypeLen untouched otherwise. */
QD_EXPORT bool tag_is_fix(uint8 nTagType, int32* pnTagTypeLen);

}  /* extern "C" */

#endif
