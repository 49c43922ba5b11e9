// Collectors, devices and scan groups of a data node: the result sets that
// page through them, the page functions behind those, the status query and
// the device status writer.
#ifndef QD_QDAPICT_H
#define QD_QDAPICT_H

#include "QDIterator.h"
#include "data_types.h"
#include "qdAPI.h"

class CQueryCollectorIT : public CIterator<QDCollector> {
public:
    explicit CQueryCollectorIT(QDHANDLE hServer) { m_serverID = hServer; }
    int32 GetItemsFromSrv(int32* pCount) override;
};

class CQueryDeviceIT : public CIterator<QDDevice> {
public:
    CQueryDeviceIT(QDHANDLE hServer, uint32 nCollectorID) : m_nCollectorID(nCollectorID) { m_serverID = hServer; }
    int32 GetItemsFromSrv(int32* pCount) override;

    uint32 m_nCollectorID;
};

class CQueryScanGroupIT : public CIterator<QDScanGroup> {
public:
    CQueryScanGroupIT(QDHANDLE hServer, uint32 nDeviceID) : m_nDeviceID(nDeviceID) { m_serverID = hServer; }
    int32 GetItemsFromSrv(int32* pCount) override;

    uint32 m_nDeviceID;
};

// Pages from *pStartID: *pCount is the capacity on entry and the number
// delivered on return; *pStartID becomes the id the next page starts from.
int32 ct_query_all_collectors_in(QDHANDLE hServer, uint32* pStartID, QDCollector* pCollectors, int32* pCount);
int32 ct_query_all_devices_of_collector_in(QDHANDLE hServer, uint32* pStartID, QDDevice* pDevices, int32* pCount,
                                           uint32 nCollectorID);
int32 ct_query_all_scan_groups_of_device_in(QDHANDLE hServer, uint32* pStartID, QDScanGroup* pGroups,
                                            int32* pCount, uint32 nDeviceID);

// Status kinds of the status query.
enum : int8 { QD_CT_STATUS_COLLECTOR = 1, QD_CT_STATUS_DEVICE = 2 };

// Current status of n collectors or devices; one code per id (preset
// 119685); the common code, or 119685 when they differ.
int32 ct_query_status_info_in(QDHANDLE hServer, int8 nKind, const uint32* pIDs, int32 n, QDCtStatusInfo* pInfos,
                              int32* pCodes);

// Writes one status snapshot (quality nStatus, INT32 value 0) for the status
// tag of every device of a collector, in saves of at most 10,000 records.
// The first failing save's code, or a listing/stepping error (after saving
// what was collected), else 0.
int32 UpdateDeviceStatusOfCollector(QDHANDLE hServer, uint32 nCollectorID, uint32 nSec, uint16 nMsec,
                                    uint16 nStatus);

namespace qd_api_ct {

// Records a status save carries at most.
const int32 kStatusBatch = 10000;

// Reply of the status query for n ids: i32 code (fewer than 4 bytes
// 119613; non-zero is returned), then per id an i32 code into pCodes and,
// for 0, u16 status, i32 total and i32 active tags into pInfos (missing
// bytes 119613, the entries read so far kept). Else GetRetCode over the
// codes with 119685.
int32 read_status_reply(const char* pReply, int32 nReply, int32 n, QDCtStatusInfo* pInfos, int32* pCodes);

}  // namespace qd_api_ct

#endif
