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

/* Property masks. An int64 property mask selects the fields of a tag record
 * that a call sends or reads: bit n selects the fields of property n, a bit
 * without a property selects nothing. Bits 0 to 14 are the common
 * properties, the fields every tag record begins with (TagProp): 0
 * szTagName and nTagID, 1 nRecOwnerGroupID, 2 nRecNormalGroupID, 4
 * bArchiving, 5 fCompDev, 6 nCompMaxTime, 7 nCompType, 8 nRecAccess, 9
 * bScan, 10 fSpan, 11 fMinValue, 12 nTagType, 13 nTagClass, 14 bDelete;
 * bit 3 selects nothing. Each family's section below gives the bits of its
 * own fields and the bits its add requires: an add whose mask lacks one is
 * refused with that bit's code, and nothing is sent. Bit numbers n are
 * written into a mask as ((int64)1 << n). */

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

/* Security operations. sc_login reaches both sides of a redundant pair;
 * sc_query_user_name writes at most 32 bytes into szUserName. The tag
 * operations take one resource group id, one tag id and one code per tag. */
QD_EXPORT int32 sc_login(QDHANDLE hServer, const char* szUserName, const char* szPassWord);
QD_EXPORT int32 sc_reset_password(QDHANDLE hServer, const uint32 nUserID, const char* szNewPassWord);
QD_EXPORT int32 sc_add_user(QDHANDLE hServer, const char* szUserName, const char* szPassWord, const uint32 nUserID);
QD_EXPORT int32 sc_delete_user(QDHANDLE hServer, const uint32 nUserID);
QD_EXPORT int32 sc_query_user_name(QDHANDLE hServer, const uint32 nUserID, char* szUserName);
QD_EXPORT int32 sc_add_user_to_group(QDHANDLE hServer, const uint32 nUserID, const uint32 nGroupID);
QD_EXPORT int32 sc_delete_user_from_group(QDHANDLE hServer, const uint32 nUserID, const uint32 nGroupID);
QD_EXPORT int32 sc_add_trust(QDHANDLE hServer, const QDSecTrust* pSecTrust);
QD_EXPORT int32 sc_delete_trust(QDHANDLE hServer, const uint32 nTrustID);
QD_EXPORT int32 sc_add_resource_group(QDHANDLE hServer, const QDSecResourceGroup* pResourceGroup);
QD_EXPORT int32 sc_delete_resource_group(QDHANDLE hServer, const int32 nResourceGroupID);
QD_EXPORT int32 sc_modify_resource_group(QDHANDLE hServer, const int32 nResourceGroupID, const int32 nAccessType);
QD_EXPORT int32 sc_add_resourcegroup_to_group(QDHANDLE hServer, const uint32 nResourceGroupID, const uint32 nGroupID);
QD_EXPORT int32 sc_delete_resourcegroup_from_group(QDHANDLE hServer, const uint32 nResourceGroupID,
                                                   const uint32 nGroupID);
QD_EXPORT int32 sc_add_resource_groups_to_tags(QDHANDLE hServer, const int32 nTagNum, const uint32* nResourceGroupID,
                                               uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 sc_delete_resource_groups_from_tags(QDHANDLE hServer, const int32 nTagNum,
                                                    const uint32* nResourceGroupID, uint32* pTagIDArray,
                                                    int32* pErrCodeArray);

/* Security argument rules: 0 or the code. */
QD_EXPORT int32 verify_sec_user_name(const char* szUserName);          /* 1..31 bytes: letters, digits, '_', 0x80+; 119585 */
QD_EXPORT int32 verify_sec_user_password(const char* szPassword);      /* 5..63 letters, digits, "!@#$%^&*()"; 119587 */
QD_EXPORT int32 verify_sec_user_desc(const char* szDesc);              /* at most 63 bytes; 119586 */
QD_EXPORT int32 verify_sec_group_name(const char* szGroupName);        /* 1..31 bytes; 119588 */
QD_EXPORT int32 verify_sec_group_desc(const char* szDesc);             /* at most 63 bytes; 119589 */
QD_EXPORT int32 verify_sec_trust_name(const char* szTrustName);        /* 1..63 bytes; 119590 */
QD_EXPORT int32 verify_sec_resourcegroup_name(const char* szName);     /* 1..31 bytes; 119588 */
QD_EXPORT int32 verify_sec_resorce_access_type(const int32 nAccessType); /* 1..8; 119758 */
QD_EXPORT int32 verify_sec_trust_ip(const char* szIP);                 /* 7..15 characters and verify_ip; 119591 */
QD_EXPORT int32 verify_ip(const char* szIP);                           /* dotted IPv4, leading zeros too; 119591 */
QD_EXPORT int32 verify_sec_item_sec(const int8 nItemSec);              /* 0..63; 119599 */
/* Sets the nTagNum codes to 0. */
QD_EXPORT int32 verify_resource_tags(const int32 nTagNum, const uint32* nResourceGroupID, const uint32* pTagIDArray,
                                     int32* pErrCodeArray);

/* ---- statistics tags -------------------------------------------------- */

/* Masks of StatsTagProp: the common bits 0 to 13, and 16 szSourceTagName, 17
 * nStatsType, 18 nSampleStartDate, 19 nSampleMode, 20 nSampleInerval, 21
 * nSampleBeginOffset, 22 nSampleEndOffset, 23 nSampleMonthBeginDay, 24
 * nSampleMonthEndDay, 25 bBeginTimeStamp, 26 nTimeStampOffset, 27
 * nScanPeriod, 28 fPctGood, 29 szFilterExpr, 30 nDropBadMode, 31
 * dCountParam1, 32 dCountParam2. StatsTagPropV2 adds 33 nSampleType, 34
 * nInterpOffset, 35 nInterpPeriod, 36 nConverType, 37 dConversion, 38
 * nFilterFailMode, 39 nCalcPeriod, 40 bReset, 41 bUseBadValue.
 * nSampleMode: 0 interval, 1 daily, 2 monthly, 3 moving window, 4 forever.
 * st_add_tag requires, checked in this order, bits 0 (else 119560), 16
 * (119633), 17 (119634), 19 (119635) and 18 (119657); then by nSampleMode:
 * 0 bit 20 (119658), 1 bits 21 and 22 (119656), 2 bits 21 and 22 (119656)
 * and 23 and 24 (119659), any other mode nothing more; then, for the
 * counting statistics (nStatsType 8, 9, 10, 12 and 13), bits 31 (119636)
 * and 32 (119637).
 * st_add_tag_v2 requires bit 19 (119635), then by nSampleMode: 0 and 3 bit
 * 20 (119658), 1 and 2 the bits st_add_tag requires for them. It does not
 * require the name bit: set bit 0 to name the tag (an add without it is
 * sent as it stands, and the data node answers for it). */

/* First form: requests reach the active side of the connection. The
 * condition queries return an iterator over StatsTagProp (conditions may
 * name properties 0..41); st_query_specify_page_tags_cond delivers at most
 * nQueryTagNum tags from position nStartIndex. st_query_tags_prop reads
 * every field of each tag, one code per tag in nErrCodes. */
QD_EXPORT int32 st_add_tag(QDHANDLE hServer, const StatsTagProp* pTagProp, int64 nPropMask);
QD_EXPORT int32 st_query_tagid(QDHANDLE hServer, const char* szName, uint32* pTagID);
QD_EXPORT int32 st_delete_tag(QDHANDLE hServer, uint32 nTagID);
QD_EXPORT int32 st_query_tag_prop(QDHANDLE hServer, uint32 nTagID, StatsTagProp* pTagProp);
QD_EXPORT int32 st_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const StatsTagProp* pTagProp, int64 nPropMask);
QD_EXPORT int32 st_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                   int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 st_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems,
                                                int32 nQueryItemNum, int64 nPropMask, uint32 nStartIndex,
                                                int32 nQueryTagNum, QDHANDLE* pHIter);
QD_EXPORT int32 st_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int32* pTagNum);
QD_EXPORT int32 st_query_tags_prop(QDHANDLE hServer, int64 nPropMask, int32 nTagNum, uint32* nTagIDs,
                                   StatsTagProp* tagProps, int32* nErrCodes);
/* Clears the bits a modify cannot change (0, 12, 16-26, 28-32); 119501. */
QD_EXPORT int32 verify_st_modify_prop_mask(int64* pPropMask);

/* Second form: requests reach the host only. nPropMask covers bits 0..41;
 * nExtPropMask is not used. The condition queries return an iterator over
 * StatsTagPropV2. */
QD_EXPORT int32 st_add_tag_v2(QDHANDLE hServer, const StatsTagPropV2* pTagProp, int64 nPropMask,
                              int64 nExtPropMask);
QD_EXPORT int32 st_modify_tag_prop_v2(QDHANDLE hServer, uint32 nTagID, const StatsTagPropV2* pTagProp,
                                      int64 nPropMask, int64 nExtPropMask);
QD_EXPORT int32 st_query_tag_prop_v2(QDHANDLE hServer, uint32 nTagID, StatsTagPropV2* pTagProp);
QD_EXPORT int32 st_query_tag_num_cond_v2(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                         int32* pTagNum);
QD_EXPORT int32 st_query_tags_cond_v2(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int64 nPropMask, int64 nExtPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 st_query_specify_page_tags_cond_v2(QDHANDLE hServer, QueryTagPropItem* pQueryItems,
                                                   int32 nQueryItemNum, int64 nPropMask, int64 nExtPropMask,
                                                   uint32 nStartIndex, int32 nQueryTagNum, QDHANDLE* pHIter);

/* ---- calculated and SPC tags ------------------------------------------ */

/* Every request reaches the host of the connection. Condition queries
 * return an iterator over CalcTagProp / SPCAlarmTagProp (conditions may name
 * properties 0..23); the page forms deliver at most nQueryTagNum tags from
 * position nStartIndex. ca_modify_tag_prop always changes the tag nTagID
 * names; with bit 0 the record's name becomes its new name. The _adjust and
 * _tagid_in_exp forms return expressions naming their source tags by id.
 * Masks of CalcTagProp: the common bits 0 to 13, and 16 nCalcMode, 17
 * nCalcPeriod, 18 szCalcExpr, 19 bCalcHistory, 20 nCalcStartDate, 21
 * bHaveEndTime, 22 nCalcEndDate, 23 szSourceTagName. ca_add_tag requires,
 * checked in this order, bits 0 (else 119560), 12 (119561), 16 (119660), 17
 * (119661) and 18 (119662). */
QD_EXPORT int32 ca_add_tag(QDHANDLE hServer, const CalcTagProp* pTagProp, int64 nPropMask);
QD_EXPORT int32 ca_query_tagid(QDHANDLE hServer, const char* szName, uint32* pTagID);
/* szName holds 128 bytes. */
QD_EXPORT int32 ca_query_tag_name(QDHANDLE hServer, uint32 nTagID, char* szName);
QD_EXPORT int32 ca_delete_tag(QDHANDLE hServer, uint32 nTagID);
QD_EXPORT int32 ca_query_tag_prop(QDHANDLE hServer, uint32 nTagID, CalcTagProp* pTagProp);
QD_EXPORT int32 ca_query_tag_prop_tagid_in_exp(QDHANDLE hServer, uint32 nTagID, CalcTagProp* pTagProp);
QD_EXPORT int32 ca_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const CalcTagProp* pTagProp, int64 nPropMask);
QD_EXPORT int32 ca_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                   int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 ca_query_tags_cond_adjust(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                          int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 ca_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems,
                                                int32 nQueryItemNum, int64 nPropMask, uint32 nStartIndex,
                                                int32 nQueryTagNum, QDHANDLE* pHIter);
QD_EXPORT int32 ca_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int32* pTagNum);

/* Masks of SPCAlarmTagProp: the common bits 0 to 13, and 16 nSourceTagID,
 * 17 nAlarmGroupID, 18 nCtrlChartType, 19 nTriggleMode, 20 nSampleSize, 21
 * nSampleInerval, 22 bAutoAck, 23 the limits and rules (every field from
 * nUCLTagID to bJudgeContinuous). spc_add_tag requires, checked in this
 * order, bits 0 (else 119560), 16 (119687), 18 (119688) and 23 (119689). A
 * modify cannot change bits 0, 12, 16, 18 and 19; they are left out. */
QD_EXPORT int32 spc_add_tag(QDHANDLE hServer, const SPCAlarmTagProp* pAlarmTag, int64 nPropMask);
QD_EXPORT int32 spc_query_tagid(QDHANDLE hServer, const char* szName, uint32* pTagID);
/* nTagNum 1..65535 ids; one 128-byte name and one code per tag. */
QD_EXPORT int32 spc_query_tag_names(QDHANDLE hServer, int32 nTagNum, uint32* nTagIDs, char szTagNames[][128],
                                    int32* nErrCodes);
QD_EXPORT int32 spc_delete_tag(QDHANDLE hServer, uint32 nTagID);
QD_EXPORT int32 spc_query_tag_prop(QDHANDLE hServer, uint32 nTagID, SPCAlarmTagProp* pTagProp);
QD_EXPORT int32 spc_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const SPCAlarmTagProp* pTagProp,
                                    int64 nPropMask);
QD_EXPORT int32 spc_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                    int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 spc_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems,
                                                 int32 nQueryItemNum, int64 nPropMask, uint32 nStartIndex,
                                                 int32 nQueryTagNum, QDHANDLE* pHIter);
QD_EXPORT int32 spc_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                       int32* pTagNum);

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

/* ---- collectors, devices, scan groups; digital sets; OPC release flag --
 * Collector-family calls need a connection timeout above 0 (119544). The
 * listings return an iterator over QDCollector / QDDevice / QDScanGroup,
 * char[32] set names or QDDsStateInfo, stepped with ut_get_item_step. */
QD_EXPORT int32 ct_add_collector(QDHANDLE hServer, const QDCollector* pCollector);
QD_EXPORT int32 ct_delete_collector(QDHANDLE hServer, uint32 nCollectorID);
QD_EXPORT int32 ct_query_collector(QDHANDLE hServer, uint32 nCollectorID, QDCollector* pCollector);
QD_EXPORT int32 ct_query_all_collectors(QDHANDLE hServer, QDHANDLE* pHIter);
QD_EXPORT int32 ct_query_collector_id_by_name(QDHANDLE hServer, const char* szCollectorName, uint32* pnCollecotrID);
QD_EXPORT int32 ct_modify_collector(QDHANDLE hServer, uint32 nCollectorID, const QDCollector* pCollector);
QD_EXPORT int32 ct_add_device(QDHANDLE hServer, const QDDevice* pDevice);
QD_EXPORT int32 ct_delete_device(QDHANDLE hServer, uint32 nDeviceID);
QD_EXPORT int32 ct_query_device(QDHANDLE hServer, uint32 nDeviceID, QDDevice* pDevice);
QD_EXPORT int32 ct_query_devices_of_collector(QDHANDLE hServer, uint32 nCollectorID, QDHANDLE* pHIter);
QD_EXPORT int32 ct_query_device_id_by_name(QDHANDLE hServer, uint32 nCollectorID, const char* szDeviceName,
                                           uint32* pnDeviceID);
QD_EXPORT int32 ct_modify_device(QDHANDLE hServer, uint32 nDeviceID, const QDDevice* pDevice);
QD_EXPORT int32 ct_add_scan_group(QDHANDLE hServer, const QDScanGroup* pScanGroup);
QD_EXPORT int32 ct_delete_scan_group(QDHANDLE hServer, uint32 nScanGroupID);
QD_EXPORT int32 ct_query_scan_group(QDHANDLE hServer, uint32 nScanGroupID, QDScanGroup* pScanGroup);
QD_EXPORT int32 ct_query_scan_groups_of_device(QDHANDLE hServer, uint32 nDeviceID, QDHANDLE* pHIter);
QD_EXPORT int32 ct_query_scan_group_id_by_name(QDHANDLE hServer, uint32 nDeviceID, const char* szScanGroupName,
                                               uint32* pnScanGroupID);
QD_EXPORT int32 ct_modify_scan_group(QDHANDLE hServer, uint32 nScanGroupID, const QDScanGroup* pScanGroup);
/* nNum: 1..65535 ids; one code per id, 119685 when the codes differ. */
QD_EXPORT int32 ct_query_collector_status(QDHANDLE hServer, uint32* nCollectorIDs, int32 nNum,
                                          QDCtStatusInfo* pStatusInfos, int32* nErrCodes);
QD_EXPORT int32 ct_query_device_status(QDHANDLE hServer, uint32* nDeviceIDs, int32 nNum,
                                       QDCtStatusInfo* pStatusInfos, int32* nErrCodes);
/* History of the object's status tag, as ar_query_raw_records. */
QD_EXPORT int32 ct_query_collector_status_rec(QDHANDLE hServer, uint32 nCollectorID, const QDTime* pStartTime,
                                              const QDTime* pEndTime, int32* pRecNum, QDRecord* records);
QD_EXPORT int32 ct_query_device_status_rec(QDHANDLE hServer, uint32 nDeviceID, const QDTime* pStartTime,
                                           const QDTime* pEndTime, int32* pRecNum, QDRecord* records);
QD_EXPORT int32 ct_query_update_status_inter(QDHANDLE hServer, int32* pInterval);

/* Digital sets: names 1..31 bytes; add, delete and modify go to the host.
 * A set's states: 0..256, distinct in the low 8 bits of their values. */
QD_EXPORT int32 pt_add_digitalset(QDHANDLE hServer, const char* szDSName);
QD_EXPORT int32 pt_delete_digitalset(QDHANDLE hServer, const char* szDSName);
QD_EXPORT int32 pt_modify_digitalset(QDHANDLE hServer, const char* szDSName, char (*szDSStateNames)[32],
                                     int32* nStateValues, int32 nStateNum);
QD_EXPORT int32 pt_query_digitalset_names(QDHANDLE hServer, QDHANDLE* pHIter);
/* The state iterator delivers at most the first 1000 states of a set. */
QD_EXPORT int32 pt_query_digitalset_state_infos(QDHANDLE hServer, const char* szDSName, QDHANDLE* pHIter);
/* Name (32 bytes) of the first state of the iterator's set with the value
 * (-128..127); 119682 when none has it. */
QD_EXPORT int32 pt_query_digitalset_state_name(QDHANDLE hIter, int32 nStateValue, char* szDSStateName);

/* OPC release flag (0 withdrawn, 1 released): nTagNum 1..65535, one code
 * per tag. *pTagNum: capacity of nTagIDs on entry, released tags on return
 * (119601 when they do not fit; no id is written then). */
QD_EXPORT int32 tag_opc_release_tags(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int32* nErrCodes);
QD_EXPORT int32 tag_opc_unrelease_tags(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int32* nErrCodes);
QD_EXPORT int32 tag_opc_query_tags_state(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int8* nRelease,
                                         int32* nErrCodes);
QD_EXPORT int32 tag_opc_set_tags_state(QDHANDLE hServer, int32 nTagNum, int32* nTagIDs, int8* nRelease,
                                       int32* nErrCodes);
QD_EXPORT int32 tag_opc_query_all_release_tags(QDHANDLE hServer, int32* pTagNum, int32* nTagIDs);
QD_EXPORT int32 tag_opc_release_tag(QDHANDLE hServer, int32 nTagID);
QD_EXPORT int32 tag_opc_unrelease_tag(QDHANDLE hServer, int32 nTagID);
QD_EXPORT int32 tag_opc_query_tag_state(QDHANDLE hServer, int32 nTagID, int8* pRelease);
/* ---- point tags, searches, change history and monitored tags --------- */

/* Point tags. Property masks select TagProp fields (bit 0 name and id, 1
 * owner group, 2 normal group, 4 archiving, 5 compression deviation, 6
 * compression time, 7 compression type, 8 record access, 9 scan, 10 span,
 * 11 minimum value, 12 type, 13 class, 14 deleted). pt_add_tag requires
 * bits 0 (else 119560) and 12 (119561); pt_add_tags checks no mask: the
 * data node answers for each tag (one without bit 0 or 12 is refused with
 * the node's code in its nErrCodes). Modifies allow neither bit (bit 0:
 * 119564, bit 12: 119561); the caller's records are not written. */
QD_EXPORT int32 pt_query_tagid(QDHANDLE hServer, const char* szTagName, uint32* pTagID);
/* Names are 128-byte slots; per-name codes start at 119707. */
QD_EXPORT int32 pt_query_tagids(QDHANDLE hServer, int32 nTagNum, char szTagNames[][128], uint32 nTagIDs[],
                                int32 nErrCodes[]);
QD_EXPORT int32 pt_query_tag_type(QDHANDLE hServer, uint32 nTagID, uint8* pTagType);
QD_EXPORT int32 pt_query_tag_prop(QDHANDLE hServer, uint32 nTagID, TagProp* pTagProp);
QD_EXPORT int32 pt_add_tag(QDHANDLE hServer, const TagProp* pTagProp, int64 nPropMask);
/* 1..100 tags, one mask each. Returns 0 when every tag was added, the
 * tags' code when all failed with one code, else 119686 (nErrCodes says
 * which failed). */
QD_EXPORT int32 pt_add_tags(QDHANDLE hServer, TagProp tagProps[], int64 nPropMasks[], int32 nTagNum, int32 nTagIDs[],
                            int32 nErrCodes[]);
QD_EXPORT int32 pt_delete_tag(QDHANDLE hServer, uint32 nTagID);
QD_EXPORT int32 pt_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const TagProp* pTagProp, int64 nPropMask);

/* Searches by condition (property numbers 0..15). The iterators step over
 * TagProp (TagBaseProp for tag_query_tags_cond, QDChangeHis for the change
 * history). pt_query_tags_cond takes 1..100 conditions, the window query and
 * the count 0..100. */
QD_EXPORT int32 pt_query_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                   int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 pt_query_specify_page_tags_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                                int64 nPropMask, uint32 nStartIndex, int32 nQueryTagNum,
                                                QDHANDLE* pHIter);
QD_EXPORT int32 pt_query_tag_num_cond(QDHANDLE hServer, QueryTagPropItem* pQueryItems, int32 nQueryItemNum,
                                      int32* pTagNum);
QD_EXPORT int32 pt_get_collector_timestamp(QDHANDLE hServer, uint32 nCollectID, int32* pCfgTimeStamp);
QD_EXPORT int32 pt_get_collector_change_his(QDHANDLE hServer, uint32 nCollectorID, int32 nStartTimeStamp,
                                            int32 nEndTimeStamp, QDHANDLE* pHIter);
QD_EXPORT int32 pt_delete_change_his(QDHANDLE hServer, int32 nExpiredTimeStamp);
/* nMonitorType 0 or 1; registered on both sides of a redundant pair. */
QD_EXPORT int32 pt_reg_monitored_tag(QDHANDLE hServer, uint8 nMonitorType, int32 nTagNum, uint32 nTagIDs[]);
/* *pbSys: the name begins with "qdsys". */
QD_EXPORT int32 pt_is_sys_tag_name(QDHANDLE hServer, const char* szTagName, bool* pbSys);
/* Across tag classes (nTagClassMask). Per-tag codes start at 119709 and
 * 119710; tag_query_tags_basic_prop reads the tags named by their nTagID. */
QD_EXPORT int32 tag_query_tags_baisc_info_by_name(QDHANDLE hServer, int64 nTagClassMask, int32 nTagNum,
                                                  QDTagbasicInfo tagsInfo[], int32 nErrCodes[]);
QD_EXPORT int32 tag_query_tags_cond(QDHANDLE hServer, int64 nTagClassMask, QueryTagPropItem* pQueryItems,
                                    int32 nQueryItemNum, int64 nTagPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 tag_query_tags_basic_prop(QDHANDLE hServer, int64 nTagClassMask, int64 nTagPropMask, int32 nTagNum,
                                          TagBaseProp tags[], int32 nErrCodes[]);
QD_EXPORT int32 tag_query_tag_number(QDHANDLE hServer, uint32* pTagNum);

/* ---- alarm records ---------------------------------------------------- */

/* One occurrence of an alarm of an alarm tag. */
typedef struct _QDAlarmRecord {
    uint32 nAlarmTagID;
    QDTime tvStartTime;        /* with the tag id, identifies the record */
    QDTime tvEndTime;
    QDTime tvAckTime;
    QDTime tvCommentTime;
    uint8 nAcked;              /* 0 / 1 */
    uint8 nRestored;           /* 0 still active, 1 returned to normal */
    uint8 nCommented;          /* 0 / 1 */
    uint8 nPriority;           /* 1..4 */
    uint8 nAckType;            /* 1 by a user, 2 automatically */
    uint8 nAlarmType;          /* 1 lolo, 2 low, 3 hihi, 4 high, 5 change */
    char szSrcValue[1000];     /* the value that raised the alarm, as text */
    char szTest[128];          /* the test that fired */
    char szComment[256];
    char szAcker[32];
    char szCommentor[32];
} QDAlarmRecord;

/* One occurrence of an alarm of an SPC tag. The acknowledgement type comes
 * second here, unlike in QDAlarmRecord. */
typedef struct _QDSPCAlarmRecord {
    uint32 nSPCTagID;
    QDTime tvStartTime;
    QDTime tvEndTime;
    QDTime tvAckTime;
    QDTime tvCommentTime;
    uint8 nAcked;
    uint8 nAckType;
    uint8 nRestored;
    uint8 nCommented;
    int8 nValue;
    uint32 nRule1M;
    uint32 nRule2M;
    uint32 nRule3M;
    uint32 nRule4M;
    uint32 nRule5M;
    uint32 nRule5N;
    uint32 nRule6M;
    uint32 nRule6N;
    uint32 nRule7M;
    uint32 nRule8M;
    char szSrcValue[1000];
    char szComment[256];
    char szAcker[32];
    char szCommentor[32];
} QDSPCAlarmRecord;

/* Condition of an alarm-record query: bit n of a mask accepts value n. */
typedef struct _QDAlarmQuery {
    QDTime tvStart;
    QDTime tvEnd;
    int8 nAckMask;
    int8 nTypeMask;
    int8 nPriorMask;
    int8 nRestoreMask;
    int8 nCommentMask;
} QDAlarmQuery;

typedef struct _QDSPCAlarmQuery {
    QDTime tvStart;
    QDTime tvEnd;
    int8 nAckMask;
    int8 nRestoreMask;
    int8 nCommentMask;
} QDSPCAlarmQuery;

/* ---- result sets, utility, redundancy and configuration backup ------- */

/* Character set in which callers pass and receive texts. */
typedef enum _QD_CHARSET {
    QD_CHARSET_SYS = 0,
    QD_CHARSET_ANSI = 1,
    QD_CHARSET_UNICODE = 2
} QD_CHARSET;

typedef enum _QD_RY_STATUS {
    QD_RY_STATUS_UNACTIVE = 0,
    QD_RY_STATUS_ACTIVE = 1
} QD_RY_STATUS;

/* Which side of a connection serves requests, as the client sees it. */
typedef struct _QDDataNodeStatus {
    char szHostIP[16];
    char szBackIP[16];           /* empty without a backup */
    QD_RY_STATUS nHostStatus;
    QD_RY_STATUS nBackupStatus;
} QDDataNodeStatus;

/* Result sets: step with ut_get_item_step (pItem holds one element of the
 * iterator's type) until it returns 119626, then ut_free_iterator. */
QD_EXPORT int32 ut_get_item_step(QDHANDLE hIter, void* pItem);
QD_EXPORT void ut_free_iterator(QDHANDLE hIter);

/* Server information. */
QD_EXPORT int32 nt_get_server_current_time(QDHANDLE hServer, int64* pCurTimeMs);
QD_EXPORT int32 ut_query_netmgr_netinfo(QDHANDLE hServer, int64* pnNetIn, int64* pnNetOut);
QD_EXPORT int32 nt_get_all_client_num(QDHANDLE hServer, int32* pClientNum);
/* Fills at most nClientNum records. */
QD_EXPORT int32 nt_get_all_client_info(QDHANDLE hServer, QDClientConnInfo* pclientconninfo, int32 nClientNum);
/* szMac: the client's MAC text (at most 32 bytes are sent). *pnSocketNum is
 * the capacity of psocket on entry and the number of sockets on return. */
QD_EXPORT int32 nt_get_client_sockets(QDHANDLE hServer, char* szMac, int32* psocket, int32* pnSocketNum);
QD_EXPORT int32 nt_get_socket_net_info(QDHANDLE hServer, int32 socket, QDSocketNetInfo* psocketnetinfo);
QD_EXPORT int32 nt_get_server_cfg(QDHANDLE hServer, QDServerCfg* pServerCfg);
#ifdef __cplusplus
QD_EXPORT int32 ut_get_capacity(QDHANDLE hServer, QD3Capacity& pRecapacity);
#endif

/* Settings. ut_set_timeout takes 1..65535 seconds. ut_set_mode bit 0: the
 * snapshot saves and the snapshot queries (sn_query_snapshot(s)) take the
 * caller's nTagType as it is instead of the tag's type (velora.h): a save
 * sends the member of value it names, a query reads each value as that
 * type. The reply carries no type, so no code names a wrong nTagType: one
 * whose value takes as many bytes as the tag's or fewer gives a wrong value
 * and code 0 (one of fewer bytes also spoils the records after it in the
 * reply); one that takes more reads past the value, and the query returns
 * 116201 when the reply ends before its last record is read (always so for
 * sn_query_snapshot), else it spoils the records after it. */
QD_EXPORT int32 ut_set_mode(int32 nMode);
QD_EXPORT int32 ut_set_timeout(QDHANDLE hServer, int32 nTimeOut);
QD_EXPORT int32 ut_set_charset(QD_CHARSET charset);
QD_EXPORT int32 ut_get_charset(QD_CHARSET* pCharset);
QD_EXPORT int32 nt_get_datanode_status(QDHANDLE hServer, QDDataNodeStatus* pDataNodeStatus);

/* Connection and redundancy. *pConnStatus: 0 usable, 1 not. */
QD_EXPORT int32 nt_test_connection(QDHANDLE hServer, int32* pConnStatus, int32 nTimeOut);
QD_EXPORT int32 nt_get_ry_status(QDHANDLE hServer, const char* szIP, QD_RY_STATUS* pRyStatus);
QD_EXPORT int32 ry_query_status(QDHANDLE hServer, int32* pRyStatus);
QD_EXPORT int32 ry_query_alivetime(QDHANDLE hServer, int32* pAliveTime);
/* pSend: items, each a u32 length (little-endian) and that many bytes. */
QD_EXPORT int32 ry_save_tags_disorder_snapshots(QDHANDLE hServer, char* pSend, int32 nLenSend);
QD_EXPORT int32 ry_save_tag_disorder_snapshots(QDHANDLE hServer, char* pSend, int32 nLenSend);

/* Registrations and server actions. */
QD_EXPORT int32 am_register_alarm_record_info(QDHANDLE hServer, void (*pFunc)(int8, const QDAlarmRecord*));
QD_EXPORT int32 am_unregister_alarm_record_info(QDHANDLE hServer);
QD_EXPORT int32 nt_send_rest_info(QDHANDLE hServer, QDRestCfg restCfgInfo);
QD_EXPORT int32 ut_archive_closefiles(QDHANDLE hServer);
/* Writes the server's configuration into szBackupDir/szBackupFileName
 * (created if missing, readable by its owner only). */
QD_EXPORT int32 cs_backup_config_file(QDHANDLE hServer, const char* szBackupDir, const char* szBackupFileName);

/* ---- exported functions ---------------------------------------------- */

/* Alarm groups and alarm tags. The listings return an iterator handle over
 * uint32 ids, stepped with ut_get_item_step and freed with ut_free_iterator. */
QD_EXPORT int32 am_add_group(QDHANDLE hServer, uint32 nID, uint32 nParentID);
QD_EXPORT int32 am_delete_group(QDHANDLE hServer, uint32 nGroupID);
QD_EXPORT int32 am_modify_group_parentid(QDHANDLE hServer, uint32 nGroupID, uint32 nParentID);
QD_EXPORT int32 am_query_group_child_tags(QDHANDLE hServer, uint32 nGroupID, QDHANDLE* pHIter);
QD_EXPORT int32 am_query_group_child_groups(QDHANDLE hServer, uint32 nGroupID, QDHANDLE* pHIter);
QD_EXPORT int32 spc_query_group_child_tags(QDHANDLE hServer, uint32 nGroupID, QDHANDLE* pHIter);
/* Masks of AlarmTagProp: 0 szTagName and nTagID, 1 nRecOwnerGroupID, 2
 * nRecNormalGroupID, 8 nRecAccess, 12 nTagType, 13 nTagClass, 16 to 19
 * szTest1 to szTest4, 20 to 23 szAction1 to szAction4, 24 nSourceTagID, 25
 * nAlarmGroupID, 26 nAutoAck, 27 nTimeDeadBand, 28 fValueDeadBand; the
 * other common fields are not sent. am_add_tag requires bits 0 (else
 * 119560) and 24 (119573). In adds and modifies a test goes with its action
 * (bits 16 + i and 20 + i both or neither; else 119580). A modify leaves
 * out bits 0, 12, 24 and 26. */
QD_EXPORT int32 am_add_tag(QDHANDLE hServer, const AlarmTagProp* pAlarmTag, int64 nPropMask);
QD_EXPORT int32 am_delete_tag(QDHANDLE hServer, uint32 nTagID);
QD_EXPORT int32 am_modify_tag_prop(QDHANDLE hServer, uint32 nTagID, const AlarmTagProp* pTagProp, int64 nPropMask);

/* Alarm and SPC alarm records. Alarms are named by (tag id, start time);
 * nPropMask selects the record fields the server sends, bit n for field n
 * below (the fields not selected are left 0 or empty):
 * QDAlarmRecord: 0 nAlarmTagID, 1 tvStartTime, 2 tvEndTime, 3 tvAckTime, 4
 * tvCommentTime, 5 nAcked, 6 nRestored, 7 nPriority, 8 nAckType, 9
 * nAlarmType, 10 szSrcValue, 11 szTest, 12 szComment, 13 szAcker, 14
 * szCommentor, 15 nCommented (so a mask of 1 gives the tag id alone, 2 the
 * start time alone). QDSPCAlarmRecord: 0 nSPCTagID, 1 tvStartTime, 2
 * tvEndTime, 3 tvAckTime, 4 tvCommentTime, 5 nAcked, 6 nAckType, 7
 * nRestored, 8 nCommented, 9 nValue, 10 the ten rule counts (nRule1M to
 * nRule8M), 11 szSrcValue, 12 szComment, 13 szAcker, 14 szCommentor. The
 * record queries return an iterator handle over QDAlarmRecord /
 * QDSPCAlarmRecord, newest first within a tag; they always ask for bits 0
 * and 1 as well (the next page starts from them). */
QD_EXPORT int32 am_acknowledge_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, int32 nAckNum);
QD_EXPORT int32 am_comment_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, const char* szComment,
                                  int32 nCommentNum);
QD_EXPORT int32 am_query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask,
                                   QDAlarmRecord* records, int32* nErrCodes);
QD_EXPORT int32 am_query_tag_records(QDHANDLE hServer, uint32 nTagID, const QDAlarmQuery* pQueryCond,
                                     int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 am_query_group_records(QDHANDLE hServer, uint32 nAlarmGroupID, const QDAlarmQuery* pQueryCond,
                                       int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 am_query_tags_all_records(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum,
                                          const QDAlarmQuery* pQueryCond, int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 spc_acknowledge_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, int32 nAckNum);
QD_EXPORT int32 spc_comment_alarms(QDHANDLE hServer, uint32* tagIDs, QDTime* alarmTimes, const char* szComment,
                                   int32 nCommentNum);
QD_EXPORT int32 spc_query_snapshots(QDHANDLE hServer, int32 nRecNum, uint32* nTagIDs, int64 nPropMask,
                                    QDSPCAlarmRecord* records, int32* nErrCodes);
QD_EXPORT int32 spc_query_tag_records(QDHANDLE hServer, uint32 nTagID, const QDSPCAlarmQuery* pQueryCond,
                                      int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 spc_query_group_records(QDHANDLE hServer, uint32 nAlarmGroupID, const QDSPCAlarmQuery* pQueryCond,
                                        int64 nPropMask, QDHANDLE* pHIter);
QD_EXPORT int32 spc_query_tags_records(QDHANDLE hServer, uint32* nTagIDs, int32 nTagNum,
                                       const QDSPCAlarmQuery* pQueryCond, int64 nPropMask, QDHANDLE* pHIter);
/* SPC-alarm notifications: registered on host and backup; the callback is
 * one for the whole process (a null one registers without delivery). */
QD_EXPORT int32 spc_register_alarm_record_info(QDHANDLE hServer,
                                               void (*pFunc)(int8 nChangeType, const QDSPCAlarmRecord* pRecord));
QD_EXPORT int32 spc_unregister_alarm_record_info(QDHANDLE hServer);


#ifdef __cplusplus
}
#endif

#endif
