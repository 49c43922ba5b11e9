/* Alarm and SPC alarm notifications of the data-node protocol: the body that
 * follows the 2-byte notification type (2 alarm, 5 SPC alarm). */
#ifndef QD_PROTO_NOTIFY_H
#define QD_PROTO_NOTIFY_H

#include "alarm_struct.h"
#include "proto_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ProtoNotifyAlarmChange {
    uint8 nChangeType;          /* 0 new, 1 acknowledged, 2 restored, 3 commented */
    QDAlarmRecordUTF8 rec;
} ProtoNotifyAlarmChange;

typedef struct _ProtoNotifySPCAlarmChange {
    uint8 nChangeType;
    QDSPCAlarmRecordUTF8 rec;
} ProtoNotifySPCAlarmChange;

/* u8 change kind, then one record with every field. */
int32 proto_unpack_notify_alarm_record(char* pCommand, int nLenComm, ProtoNotifyAlarmChange* pProto);
int32 proto_unpack_notify_spc_alarm_record(char* pCommand, int nLenComm, ProtoNotifySPCAlarmChange* pProto);

#ifdef __cplusplus
}
#endif

#endif
