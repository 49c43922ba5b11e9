// Collector change-history query of the data-node protocol.
#ifndef QD_PROTO_COLLECTOR_H
#define QD_PROTO_COLLECTOR_H

#include "data_types.h"
#include "proto_base.h"
#include "qdAPI.h"

// Bytes of one change-history entry on the wire.
#define QD_CHANGE_HIS_WIRE_LEN 19
// Bytes of the change-history request, head included.
#define QD_CHANGE_HIS_REQ_LEN 26

#define QD_API_ERR_TOO_MANY_ITEMS 119554

// Writes the 26-byte request at the cursor of a buffer the caller owns,
// advances the cursor and adds 26 to nLenSendBuf.
int32 proto_package_query_collector_change_his(char*& pSendBufPt, ProtoCmdHeadAPI cmdHead, uint32* pStartID,
                                               int32* pnChangeHisCount, uint32 nCollectorID, int32 nStartTime,
                                               int32 nEndTime, int32& nLenSendBuf);

// Reads one page (the caller has checked the reply holds 4 bytes).
// *pTagCount: capacity of qdChangeHises on entry, entries read on success;
// *pStartID: start of the next page. nRecvBytes drops by the bytes consumed.
// A non-zero server result is returned as it is.
int32 proto_unpackage_query_collector_change_his(char* pRecvBufPt, int32& nRecvBytes, int32* pTagCount,
                                                 uint32* pStartID, QDChangeHis* qdChangeHises);

#endif
