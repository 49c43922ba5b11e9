// Collector change-history request and reply.
#include "proto_collector.h"

#include "proto_cursor.h"
#include "qdAPICommon.h"

using qd_proto_cursor::put;

// The body is five 4-byte numbers in wire order behind the head. The size is counted once, at the
// end, because the local cursor p does the writing and pSendBufPt moves only after the last field.
int32 proto_package_query_collector_change_his(char*& pSendBufPt, ProtoCmdHeadAPI cmdHead, uint32* pStartID,
                                               int32* pnChangeHisCount, uint32 nCollectorID, int32 nStartTime,
                                               int32 nEndTime, int32& nLenSendBuf)
{
    int32 headLen = QD_CHANGE_HIS_REQ_LEN;
    proto_pack_cmd_head(cmdHead, pSendBufPt, &headLen);
    char* p = pSendBufPt + QD_CMD_HEAD_API_LEN;
    put<uint32>(p, *pStartID);
    put<int32>(p, *pnChangeHisCount);
    put<uint32>(p, nCollectorID);
    put<int32>(p, nStartTime);
    put<int32>(p, nEndTime);
    pSendBufPt += QD_CHANGE_HIS_REQ_LEN;
    nLenSendBuf += QD_CHANGE_HIS_REQ_LEN;
    return 0;
}

int32 proto_unpackage_query_collector_change_his(char* pRecvBufPt, int32& nRecvBytes, int32* pTagCount,
                                                 uint32* pStartID, QDChangeHis* qdChangeHises)
{
    char* p = pRecvBufPt;
    int32 ret = 0;
    int32 rc = decode_fix_item(ret, p, nRecvBytes);
    if (rc != 0)
        return rc;
    if (ret != 0)
        return ret;

    // pTagCount works both ways, so the caller's capacity has to be saved before the reply's count
    // overwrites it. When the count is refused as too large, the caller still finds the reply's
    // number there.
    const int32 capacity = *pTagCount;
    int32 count = 0;
    rc = decode_fix_item(count, p, nRecvBytes);
    if (rc != 0)
        return rc;
    *pTagCount = count;
    if (count > capacity || count < 0)
        return QD_API_ERR_TOO_MANY_ITEMS;
    // An empty page ends here, and *pStartID keeps the value the caller passed in.
    if (count == 0)
        return 0;
    // The counted entries and the next start id must all be there before
    // anything is written to the caller's array.
    if ((int64)count * QD_CHANGE_HIS_WIRE_LEN + 4 > nRecvBytes)
        return QD_API_ERR_SHORT_REPLY;

    for (int32 i = 0; i < count; ++i) {
        QDChangeHis& h = qdChangeHises[i];
        if ((rc = decode_fix_item(h.nChangeID, p, nRecvBytes)) != 0 ||
            (rc = decode_fix_item(h.nModuleType, p, nRecvBytes)) != 0 ||
            (rc = decode_fix_item(h.nModuleID, p, nRecvBytes)) != 0 ||
            (rc = decode_fix_item(h.nChangeCategroy, p, nRecvBytes)) != 0 ||
            (rc = decode_fix_item(h.nChangeType, p, nRecvBytes)) != 0 ||
            (rc = decode_fix_item(h.nSourceID, p, nRecvBytes)) != 0 ||
            (rc = decode_fix_item(h.nChangeTime, p, nRecvBytes)) != 0)
            return rc;
    }
    // The entries must leave exactly the 4 bytes of the next start id. With two entries, 2 * 19 +
    // 4 = 42 bytes have to follow the count, and a longer reply is refused here after the array
    // has been filled.
    if (nRecvBytes != 4)
        return QD_API_ERR_SHORT_REPLY;
    return decode_fix_item(*pStartID, p, nRecvBytes);
}
