/* Administration records and functions of the data-node client interface.
 * Each family keeps its declarations inside its own section below. */
#ifndef QD_QDAPI_H
#define QD_QDAPI_H

#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- collectors, devices and scan groups ----------------------------- */

typedef struct _QDCollector {
    uint32 nID;
    uint32 nStatusTagID;   /* tag carrying the collector's status */
    int8 nType;
    char szName[64];
    char szDescription[128];
    char szExtParam[512];
} QDCollector;

typedef struct _QDDevice {
    uint32 nID;
    uint32 nCollectorID;   /* owning collector */
    int32 nPort;
    int32 nTimeout;
    uint32 nStatusTagID;   /* tag carrying the device's status */
    int16 nTryTime;        /* number of tries */
    bool bIsPrimary;
    char szName[64];
    char szAddr[32];
    char szExtParam[512];
    char szDescription[128];
} QDDevice;

typedef struct _QDScanGroup {
    uint32 nID;
    char szName[64];
    int32 nPeriod;
    int32 nPhase;
    int8 nScanType;
    uint32 nDeviceID;      /* owning device */
    int32 nDataAddr;
    int32 nDataLen;
    char szDescrption[128];
    char szExtParam[512];
} QDScanGroup;

typedef struct _QDCtStatusInfo {
    uint16 nStatusValue;
    int32 nTotalTag;
    int32 nActiveTag;
} QDCtStatusInfo;

/* ---- digital sets ----------------------------------------------------- */

typedef struct _QDDsStateInfo {
    int32 nStateID;
    char szStateName[32];
    int32 nStateValue;
} QDDsStateInfo;

/* ---- tags ------------------------------------------------------------- */

typedef struct _QDTagbasicInfo {
    uint32 nTagID;
    uint8 nTagClass;
    uint8 nTagType;        /* value type 0..7 */
    char szTagName[128];
} QDTagbasicInfo;

/* ---- security --------------------------------------------------------- */

typedef struct _QDSecTrust {
    int32 nTrustID;
    char szTrustName[64];
    char szStartIp[16];    /* first IPv4 address of the range, dotted */
    char szEndIp[16];      /* last IPv4 address of the range, dotted */
    int32 nUserID;
} QDSecTrust;

typedef struct {
    char szName[32];
    int32 nAccesstype;
    int32 nResourceGroupID;
} QDSecResourceGroup;

/* ---- collector change history ----------------------------------------- */

/* One entry of a collector's change history. */
typedef struct _QDChangeHis {
    uint32 nChangeID;          /* paging key */
    uint8 nModuleType;
    uint32 nModuleID;          /* the collector */
    uint8 nChangeCategroy;     /* category of the changed object */
    uint8 nChangeType;
    uint32 nSourceID;          /* the changed object */
    int32 nChangeTime;         /* seconds */
} QDChangeHis;

/* ---- exported functions ---------------------------------------------- */


#ifdef __cplusplus
}
#endif

#endif
