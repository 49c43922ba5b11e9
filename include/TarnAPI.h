/* qdTarnAPI: the exported C interface of the qd3 client library.
 *
 * Every function returns 0 on success or a six-digit error code. Texts and
 * arrays the library hands out are released with its matching free
 * function. */
#ifndef QD3_TARNAPI_H
#define QD3_TARNAPI_H

#include "data_types.h"
#include "qd3Enum.h"
#include "qd3Struct.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connection to the config centre (nt3_) -------------------------- */

/* Connects the process to the config centre (host and optional backup).
 * Calls for the same host address and port are counted; each one is
 * matched by an nt3_disconnect. Another host or port while connected gives
 * 117827. A first call that reaches no node still holds the connection
 * (returning the connect code); it is retried in the background. */
QD_EXPORT int32 nt3_connect(const QD3Connection* pInfo);
/* Releases one nt3_connect; the last one closes the connection. */
QD_EXPORT int32 nt3_disconnect(void);

/* ---- config-centre utilities (cc3_) ---------------------------------- */

/* Sends a text command ("key=value;" pairs) to the config centre. The reply
 * text is stored at *szCmdOut (null when the reply is empty) and released
 * with cc3_cmd_free. */
QD_EXPORT int32 cc3_cmd(const char* szCmdIn, char** szCmdOut);
/* Releases a reply of cc3_cmd; null is ignored. */
QD_EXPORT void cc3_cmd_free(char* szCmdOut);
/* Redundancy status of the active config-centre node (1 active). */
QD_EXPORT int32 cc3_query_remote_ry_status(int32* pRyStatus);
/* Hands an SQL text to the config centre's redundancy store. */
QD_EXPORT int32 cc3_ry_sql(const char* szSQL);
/* Copies the config centre's configuration file into szBackupDir (created
 * when missing) as szBackupFileName, readable by its owner only. */
QD_EXPORT int32 cs3_backup_config_file(const char* szBackupDir, const char* szBackupFileName);

/* ---- result sets (ut3_) ----------------------------------------------- */

/* Copies the next item of a result set into pItem (room for one item of the
 * set's type). 119626 at the end of the set, as often as asked. */
QD_EXPORT int32 ut3_get_item_step(QD3HANDLE hResultSet, void* pItem);
/* Releases a result set; null is ignored. */
QD_EXPORT void ut3_free_handle(QD3HANDLE hResultSet);

/* ---- server time and the catalogue of data nodes (ut3_) ---------------- */

/* The config centre's clock in milliseconds since 1970. */
QD_EXPORT int32 ut3_get_server_ms_time(int64* pnMsTime);
/* A result set of QD3DataNode items: every node of the catalogue. */
QD_EXPORT int32 ut3_query_all_datanodes(QD3HANDLE* phResultSet);
/* Adds a data node; a node may not use the config centre's own port
 * (119747). */
QD_EXPORT int32 ut3_add_datanode(const QD3DataNode* pDataNode, uint32* pnNodeID);
QD_EXPORT int32 ut3_delete_datanode(uint32 nNodeID);
/* Replaces node nNodeID by the record (its own nID is not used). */
QD_EXPORT int32 ut3_modify_datanode(uint32 nNodeID, const QD3DataNode* pDataNode);
QD_EXPORT int32 ut3_query_datanode(uint32 nNodeID, QD3DataNode* pDataNode);
QD_EXPORT int32 ut3_query_datanode_id_by_name(const char* szDataNodeName, uint32* pnNodeID);
/* The config centre's addresses and which node is active, as this client
 * knows them; nothing is sent. 119632 without a connection. */
QD_EXPORT int32 ut3_get_cc_status(QD3ConfigCenterStatus* pCCStatus);

/* ---- data-node tags (pt3_) ------------------------------------------ */

/* Registers tags of data node nDataNodeID as monitored (nMonitorType must be
 * QD3_MONITOR_TYPE_ALARM); tags of other nodes in the array are skipped, and
 * none of that node gives 119579. 117826 when the node has no connection
 * object, 119632 while it is not connected. */
QD_EXPORT int32 pt3_reg_monitored_tag(uint32 nDataNodeID, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                      const uint32* pTagIDArray);

#ifdef __cplusplus
}
#endif

#endif
