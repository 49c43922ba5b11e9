// Internal functions of the history operations (the exported ones are in
// velora.h).
#ifndef QD_QDAPIAR_H
#define QD_QDAPIAR_H

#include "proto_base.h"
#include "velora.h"

// A wanted time of an interpolation and where its answer goes.
struct RecordInner {
    QDRecord* pRecord;
    uint32 nSecond;
    uint16 nMsecond;
    int32* pErrCode;
};

// True when prevRec's time is later than currRec's; as the order of a stable
// sort it puts the latest time first.
bool comp_recordInner(RecordInner prevRec, RecordInner currRec);

// Builds the modify request (command 10); the buffer is released with delete[].
int32 package_ar_modify_record(QDHANDLE hServer, uint32 nTagID, QDRecord* pRecord, uint16 nTimeOut,
                               char** pSendBuf, uint16* pBufLen);
// Builds the records-after request (command 11); released with delete[].
int32 package_ar_query_specify_num_recs(QDHANDLE hServer, uint32 nTagID, const QDTime* pTime, uint16 nRecCount,
                                        int32 nTimeOut, char** pSendBuf, uint16* pBufLen);

#endif
