// Internal functions of the snapshot operations (the exported ones are in
// velora.h).
#ifndef QD_QDAPISN_H
#define QD_QDAPISN_H

#include "proto_base.h"
#include "velora.h"

// Body of the waiting (2) and no-wait (250) saves.
int32 sn_save_snapshots_in(CMD_TYPE nCmd, QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, QDRecord* records,
                           int32* nErrCodes);
// Body of the out-of-order save (194).
int32 sn_save_tags_disorder_snapshots_in(CMD_TYPE cmd, QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs,
                                         QDRecord* records);

// -1, 0 or 1 by seconds, then milliseconds.
int CompareQDRecord(QDRecord* pRec1, QDRecord* pRec2);
void SwapQDRecord(QDRecord* pRec1, QDRecord* pRec2);
// Sorts (tag id, record) pairs into descending (tag id, seconds, milliseconds).
void TagsQDRecordHeapSort(uint32* nTagIDs, QDRecord* records, int length);
void TagsQDRecordHeapAdjust(uint32* nTagIDs, QDRecord* records, int i, int nLength);
// The same for the records of one tag, by time alone.
void QDRecordHeapSort(QDRecord* records, int length);
void QDRecordHeapAdjust(QDRecord* records, int i, int nLength);

#endif
