// Alarm and SPC alarm notification bodies of the data-node protocol.
#include "proto_notify.h"

#include "proto_alarm_record.h"
#include "proto_spc_alarm_record.h"

namespace {

// Shared by both notification readers: the change byte is taken here, the rest goes to readOne,
// and its result is returned unchanged.
template <class Proto, class Rec>
int32 read_notify(int32 (*readOne)(const char*, int32, int64, Rec*, int32*), const char* pCommand, int nLenComm,
                  Proto* pProto)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_NULL_ARG;
    if (nLenComm < 1)
        return PROTO_ERR_PROTO_SHORT;
    // Stored before the record is read and without a range check, so a failing record still leaves
    // the new change kind in pProto.
    pProto->nChangeType = (uint8)pCommand[0];
    int32 nUsed = 0;
    // nUsed is dropped: bytes left after the record raise no error here.
    return readOne(pCommand + 1, nLenComm - 1, AM_REC_MASK_ALL, &pProto->rec, &nUsed);
}

}  // namespace

extern "C" {

int32 proto_unpack_notify_alarm_record(char* pCommand, int nLenComm, ProtoNotifyAlarmChange* pProto)
{
    return read_notify(proto_unpack_am_recs, pCommand, nLenComm, pProto);
}

int32 proto_unpack_notify_spc_alarm_record(char* pCommand, int nLenComm, ProtoNotifySPCAlarmChange* pProto)
{
    return read_notify(proto_unpack_spc_am_recs, pCommand, nLenComm, pProto);
}

}  // extern "C"
