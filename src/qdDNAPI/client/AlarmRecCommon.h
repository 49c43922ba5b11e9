// Engine shared by the alarm-record and SPC-alarm-record operations: the
// conversion of decoded UTF-8 records into the caller's records, also used
// by the notification dispatcher.
#ifndef QD_ALARMRECCOMMON_H
#define QD_ALARMRECCOMMON_H

#include "alarm_struct.h"
#include "data_types.h"
#include "qdAPI.h"

namespace qd_api_am_rec_common {

// Only the comment is converted into the caller's character set; the other
// texts are copied as they came, cut to their field. On success `out` holds
// the record with every text NUL-terminated; on failure it is all zero and
// the conversion code is returned.
int32 c_qd_alarm_record_2_sys(const QDAlarmRecordUTF8& in, QDAlarmRecord& out);
int32 c_qd_spc_alarm_record_2_sys(const QDSPCAlarmRecordUTF8& in, QDSPCAlarmRecord& out);

}  // namespace qd_api_am_rec_common

#endif
