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
#include "velora.h" /* QDRegInfo of the REST subscriptions */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- tag ids ---------------------------------------------------------- */

/* A qd3 tag id carries the id of its data node (in the config centre's
 * catalogue) in its top 7 bits and the tag's id on that node in the lower
 * 25: id = node << 25 | local id. The config centre hands out the ids of
 * the tags it adds. */
#define QD3_TAG_ID(node, local) ((uint32)(((uint32)(node) << 25) | ((uint32)(local) & 0x1FFFFFFu)))
#define QD3_TAG_NODE(id) ((uint32)(id) >> 25)
#define QD3_TAG_LOCAL(id) ((uint32)(id) & 0x1FFFFFFu)

/* ---- connection to the config centre (nt3_) -------------------------- */

/* Connects the process to the config centre (host and optional backup).
 * QD3Connection.nTimeout is in seconds (below 1 counts as 1). qdTarnAPI
 * starts its own notification thread here: callbacks need no nt_init.
 * Calls for the same host address and port are counted; each one is
 * matched by an nt3_disconnect. Another host or port while connected gives
 * 117827. Every call that reaches no node (the first, or a later one while
 * none is reachable) returns a network code and still holds its reference
 * until nt3_disconnect; the connection is retried in the background: call
 * nt3_disconnect before connecting elsewhere. A backup given while the
 * config centre reports none gives 119749 (and the reverse 119748), unless
 * ut3_set_api_option(4) is set. */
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

/* A result set is a cursor: one thread at a time steps it, and it is freed
 * only when no call on it runs (a thread that steps it while another frees
 * it reads freed memory). Different result sets may be used on different
 * threads at once. */
/* Copies the next item of a result set into pItem (room for one item of the
 * set's type: each call that hands out a result set names the record of its
 * items, for example QD3SecUser for sc3_query_all_users). 119626 at the end
 * of the set, as often as asked; 119502 for a handle that is not a live
 * result set. */
QD_EXPORT int32 ut3_get_item_step(QD3HANDLE hResultSet, void* pItem);
/* Releases a result set; null, a freed or an unknown handle is ignored. It
 * does not wait for a step under way on another thread: free a result set
 * only when none runs. */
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

/* ---- what data nodes say about themselves (ut3_) ---------------------- */

/* Each asks one data node through its connection (made if need be); 117826
 * when the node has no connection object, 119632 while it is not
 * connected; the node's own code is passed on. */
QD_EXPORT int32 ut3_get_all_client_num(uint32 nDataNodeID, int32* pConnectionNum);
/* *pnArraySize holds the array's capacity (at least 1, else 117833) and
 * becomes the number of clients filled in; entries beyond them are left as
 * they were. */
QD_EXPORT int32 ut3_get_all_client_info(uint32 nDataNodeID, QD3ClientConnInfo* pInfoArray, int32* pnArraySize);
QD_EXPORT int32 ut3_get_socket_net_info(uint32 nDataNodeID, int socket, QD3SocketNetInfo* pSocketInfo);
/* *pnSocketNum holds the array's capacity (at least 100, else 117833) and
 * becomes the number of sockets of the client with that MAC address. */
QD_EXPORT int32 ut3_get_client_sockets(uint32 nDataNodeID, const char* szMac, int* pSocketArray, int32* pnSocketNum);
QD_EXPORT int32 ut3_get_datanode_cfg(uint32 nNodeID, QD3DataNodeCfg* pNodeCfg);
/* The node's addresses as the catalogue holds them, and which side is
 * active. */
QD_EXPORT int32 ut3_get_datanode_status(uint32 nNodeID, QD3DataNodeStatus* pNodeStatus);
/* Sends the REST forwarding settings to every data node of the catalogue
 * (and again after each reconnect); the code of the last node, 0 when
 * there is none. */
QD_EXPORT int32 ut3_send_rest_info(QDRestCfg qdRestCfg);
/* The archive capacity of every data node: *pRecArray and *pErrCodeArray
 * must be null on entry and receive arrays of *nDataNodeNum entries, held
 * for the calling thread until it calls ut3_free_capacity (a later call of
 * the same thread replaces them without freeing them). 117803 when some
 * nodes answered and others failed. */
QD_EXPORT int32 ut3_get_capacity(int32* nDataNodeNum, QD3Capacity** pRecArray, int32** pErrCodeArray);
/* Frees the arrays the calling thread's last ut3_get_capacity handed out. */
QD_EXPORT void ut3_free_capacity(void);

/* ---- tags of every class (tag3_) --------------------------------------- */

/* Batches fill pErrCodeArray with one code per item (117803 until the item
 * is processed) and return 117803 when some item failed. Tag names are rows
 * of 256 bytes; at most 255 bytes of a name count. A class mask has bit n
 * set for QD3_TAG_CLASS n. */

/* Deletes tags by id. */
QD_EXPORT int32 tag3_delete_tags(int32 nTagNum, const uint32* pTagIDArray, int32* pErrCodeArray);
/* Deletes one tag; the tag's own code when the batch ran. */
QD_EXPORT int32 tag3_delete_tag(uint32 nTagID);
/* Ids of tag names of every class, answered from the client's name cache
 * when every name is in it; otherwise all names are asked for at once and
 * cached. A name the config centre does not know gets id 0 and its code,
 * also when it is answered from the cache later. */
QD_EXPORT int32 tag3_query_ids_by_names(int32 nTagNum, char (*szTagNames)[256], uint32* pTagIDArray,
                                        int32* pErrCodeArray);
/* The one-name form; the name's own code when the batch ran. */
QD_EXPORT int32 tag3_query_id_by_name(const char* szName, uint32* pnTagID);
/* As tag3_query_ids_by_names, always asking the config centre; also
 * refreshes the cached value types of the names. */
QD_EXPORT int32 tag3_update_tags_cache(int32 nTagNum, char (*szTagNames)[256], uint32* pTagIDArray,
                                       int32* pErrCodeArray);
/* Condition queries. The queries that hand out a result set
 * (tag3_query_tags_cond, tag3_query_specify_page_tags_cond and its _access
 * form, each family's _query_tags_cond and _query_specify_page_tags_cond
 * below, and cloud_query_tags_cond) need at least one condition: a set of
 * no items gives 119554, and 119501 when its pItem is null. To ask for every
 * tag, give the one condition {QD3_TAG_COL_COMM_PROP_TAG_NAME,
 * QD3_RELATION_LIKE, "*"}. The two counts below accept an empty set (pItem
 * may then be null) and count every tag of the class. */
/* Number of tags of a class (QD3_TAG_CLASS_ALL: any) matching every
 * condition of the set, which may be empty. */
QD_EXPORT int32 tag3_query_tag_num_cond(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet* pSet, int32* pnTagNum);
/* The same, counting only tags the named user may see. */
QD_EXPORT int32 tag3_query_tag_num_cond_access(const char* szUserName, QD3_TAG_CLASS nTagClass,
                                               const QD3FilterItemSet* pSet, int32* pnTagNum);
/* A result set of QD3CommTagProp items: the tags of the classes of the mask
 * (bits 0 to 5) matching every condition, from position nStartID, at most
 * nCapacity of them. Nothing is sent before the first step. */
QD_EXPORT int32 tag3_query_specify_page_tags_cond(int64 nTagClassMask, const QD3PageQueryTagParam* pParam,
                                                  QD3HANDLE* phResultSet);
/* The same (QD3CommTagProp items) for the tags the named user may see; bit
 * 6 (all) of the mask takes every class. */
QD_EXPORT int32 tag3_query_specify_page_tags_cond_access(const char* szUserName, int64 nTagClassMask,
                                                         const QD3PageQueryTagParam* pParam,
                                                         QD3HANDLE* phResultSet);
/* A result set of QD3CommTagProp items: every matching tag, with the common
 * properties of nPropMask. */
QD_EXPORT int32 tag3_query_tags_cond(int64 nTagClassMask, const QD3FilterItemSet* pSet, int64 nPropMask,
                                     QD3HANDLE* phResultSet);
/* Id, name, type and class of the tags named by szTagName of each record. */
QD_EXPORT int32 tag3_query_tags_basic_info_by_name(int64 nTagClassMask, int32 nTagNum,
                                                   QD3TagBasicInfo* pInfoArray, int32* pErrCodeArray);
/* Common properties of the tags whose ids stand in nTagID of each record;
 * a found tag's record is overwritten. */
QD_EXPORT int32 tag3_query_tags_common_prop(int64 nTagClassMask, int32 nTagNum, int64 nPropMask,
                                            QD3CommTagProp* pPropArray, int32* pErrCodeArray);
/* Every tag of the classes of the mask, as an array released with
 * tag3_free_all_tags_prop. pErrCodeArray is not used. */
QD_EXPORT int32 tag3_query_all_tags_prop(int64 nTagClassMask, int32* nTagNum, int64 nPropMask,
                                         QD3CommTagProp** pPropArray, int32* pErrCodeArray);
/* The same with point-tag properties, released with
 * tag3_free_all_tags_prop_ex; nCollectorID goes to the config centre as the
 * property mask of the query. */
QD_EXPORT int32 tag3_query_all_tags_prop_ex(int64 nTagClassMask, int32* nTagNum, int64 nCollectorID,
                                            QD3PtTagProp** pPropArray, int32* pErrCodeArray);
/* Release the arrays of the two queries above; null is ignored. */
QD_EXPORT void tag3_free_all_tags_prop(QD3CommTagProp* pPropArray);
QD_EXPORT void tag3_free_all_tags_prop_ex(QD3PtTagProp* pPropArray);
/* Renames 1 to 1000 tags, old name i to new name i. Returns the reply's
 * code; each rename's own code is in pErrCodeArray. */
QD_EXPORT int32 tag3_update_tagnames(int32 nTagNum, char (*szOldTagNames)[256], char (*szNewTagNames)[256],
                                     int32* pErrCodeArray);
/* A result set of QD3TagNameHistory items: every rename. */
QD_EXPORT int32 tag3_query_tagnames_history(QD3HANDLE* phResultSet);

/* ---- tag families: point (pt3_), alarm (am3_), SPC (spc3_), statistics
 * (st3_) and calculated (ca3_) tags ------------------------------------ */

/* Every family has the same seven functions, shown here for point tags:
 * - _add_tags adds 1 to 1000 tags with the properties their masks select,
 *   at the data node named. Null or "" sends an empty node name, and the
 *   config centre places the tags where it decides (qdsim: on the node its
 *   control line `defaultnode CC NAME` names; without that line such an add
 *   gives each item 117113). Each item's code lands in pErrCodeArray and each
 *   new id in pTagIDArray; items that fail their check are not sent (an
 *   item whose mask lacks a bit its family requires, listed before each
 *   family, gets that bit's code). 117803 when some item failed.
 * - _modify_tags_prop changes the masked properties of the tags of
 *   pTagIDArray (names, dates, creator, id, type and class never change).
 *   A check failing on any item refuses the whole call.
 * - _add_tag and _modify_tag_prop do the same for one tag and return its
 *   own code.
 * - _query_tag_prop reads one tag's properties into the record (cleared
 *   first).
 * - _query_specify_page_tags_cond returns a result set of the family's
 *   records matching every condition, from nStartID on, at most nCapacity
 *   of them; _query_tags_cond the same over every matching tag. Both need
 *   at least one condition (see "Condition queries" above: a name LIKE "*"
 *   matches every tag).
 * A mask bit n stands for property n of the family's enums: nCommMask for
 * QD3_COMM_PROP_ENUM, nExtMask for the family's extension enum. Every add
 * needs the name bit (1 << QD3_COMM_PROP_TAG_NAME, else 119560). */

/* Point tags: records QD3PtTagProp, result sets of QD3PtTagProp items. An
 * add also needs the type bit (1 << QD3_COMM_PROP_TAG_TYPE, else 119561). */
QD_EXPORT int32 pt3_add_tags(int32 nTagNum, const QD3PtTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                             const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 pt3_add_tag(const QD3PtTagProp* pTagProp, const QD3Mask* pMask, const char* szDataNodeName,
                            uint32* pnTagID);
QD_EXPORT int32 pt3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3PtTagProp* pTagPropArray,
                                     const QD3Mask* pMaskArray, int32* pErrCodeArray);
QD_EXPORT int32 pt3_modify_tag_prop(uint32 nTagID, const QD3PtTagProp* pProp, const QD3Mask* pMask);
QD_EXPORT int32 pt3_query_tag_prop(uint32 nTagID, QD3PtTagProp* pTagProp);
QD_EXPORT int32 pt3_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
QD_EXPORT int32 pt3_query_tags_cond(const QD3FilterItemSet* pSet, const QD3Mask* pMask, QD3HANDLE* phResultSet);
/* The value type of a tag, from the client's cache or else from the config
 * centre. *pTagType holds 7 (BLOB) when the tag is not found. */
QD_EXPORT int32 pt3_query_tag_type(uint32 nTagID, QD3_TAG_TYPE* pTagType);

/* Alarm tags: records QD3AlarmTagProp, result sets of QD3AlarmTagProp
 * items. An add also needs nExtMask bit QD3_AM_EXT_PROP_SOURCE_TAG (119573).
 * nAlarmGroupID is the id of the tag's alarm group (see am3_add_group). */
QD_EXPORT int32 am3_add_tags(int32 nTagNum, const QD3AlarmTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                             const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 am3_add_tag(const QD3AlarmTagProp* pTagProp, const QD3Mask* pMask, const char* szDataNodeName,
                            uint32* pnTagID);
QD_EXPORT int32 am3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3AlarmTagProp* pTagPropArray,
                                     const QD3Mask* pMaskArray, int32* pErrCodeArray);
QD_EXPORT int32 am3_modify_tag_prop(uint32 nTagID, const QD3AlarmTagProp* pProp, const QD3Mask* pMask);
QD_EXPORT int32 am3_query_tag_prop(uint32 nTagID, QD3AlarmTagProp* pProp);
QD_EXPORT int32 am3_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
QD_EXPORT int32 am3_query_tags_cond(const QD3FilterItemSet* pSet, const QD3Mask* pMask, QD3HANDLE* phResultSet);

/* SPC tags: records QD3SpcTagProp, result sets of QD3SpcTagProp items. An
 * add also needs nExtMask bits QD3_SPC_EXT_PROP_SOURCE_TAG_NAME (119687),
 * QD3_SPC_EXT_PROP_CTRL_CHART_TYPE (119688) and QD3_SPC_EXT_PROP_RULE
 * (119689). The rule bit (on an add or a modify) also needs the names of
 * the limit tags szUCLTagName, szCLTagName and szLCLTagName: an empty one
 * gives 119505, as an empty szTagName or szSourceTagName does (the other
 * limit tag names may stay empty). */
QD_EXPORT int32 spc3_add_tags(int32 nTagNum, const QD3SpcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                              const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 spc3_add_tag(const QD3SpcTagProp* pTagProp, const QD3Mask* pMask, const char* szDataNodeName,
                             uint32* pnTagID);
QD_EXPORT int32 spc3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3SpcTagProp* pTagPropArray,
                                      const QD3Mask* pMaskArray, int32* pErrCodeArray);
QD_EXPORT int32 spc3_modify_tag_prop(uint32 nTagID, const QD3SpcTagProp* pProp, const QD3Mask* pMask);
QD_EXPORT int32 spc3_query_tag_prop(uint32 nTagID, QD3SpcTagProp* pTagProp);
QD_EXPORT int32 spc3_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
QD_EXPORT int32 spc3_query_tags_cond(const QD3FilterItemSet* pSet, const QD3Mask* pMask, QD3HANDLE* phResultSet);

/* Statistics tags: records QD3StatsTagProp, result sets of QD3StatsTagProp
 * items. An add also needs these nExtMask bits (QD3_ST_EXT_PROP_ ...):
 * SOURCE_TAG_NAME (119633), STATS_TYPE (119634), SAMPLE_START_DATE (119657),
 * SAMPLE_MODE (119635), SAMPLE_TYPE (119744) and CALC_PERIOD (119745);
 * INTERP_OFFSET and INTERP_PERIOD for the sample types
 * QD3_STATS_SAMPLE_TYPE_LINER_INTERP and _PREV_INTERP (119635);
 * SAMPLE_INTERVAL for the sample modes QD3_STATS_SAMPLE_MODE_INTERVAL and
 * _TIME_MOVING (119658); SAMPLE_BEGIN_OFFSET and SAMPLE_END_OFFSET for
 * _EVERY_DAY and _EVERY_MONTH (119656), and for _EVERY_MONTH also
 * SAMPLE_MONTH_BEGIN_DAY and SAMPLE_MONTH_END_DAY (119659); COUNT_PARAM1
 * for the statistics QD3_STATS_TYPE_TIME_GT to _TIME_LE (119636), and
 * COUNT_PARAM1 and COUNT_PARAM2 for QD3_STATS_TYPE_COUNT_CHG_VALUE,
 * _COUNT_CHG_FROM_LESS_TO_GREAT, _COUNT_CHG_FROM_GREAT_TO_LESS,
 * _COUNT_IN_RANGE, _COUNT_NOT_IN_RANGE, _TIME_IN_RANGE and _TIME_NOT_IN_RANGE
 * (119636, 119637). */
QD_EXPORT int32 st3_add_tags(int32 nTagNum, const QD3StatsTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                             const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 st3_add_tag(const QD3StatsTagProp* pTagProp, const QD3Mask* pMask, const char* szDataNodeName,
                            uint32* pnTagID);
QD_EXPORT int32 st3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3StatsTagProp* pTagPropArray,
                                     const QD3Mask* pMaskArray, int32* pErrCodeArray);
QD_EXPORT int32 st3_modify_tag_prop(uint32 nTagID, const QD3StatsTagProp* pProp, const QD3Mask* pMask);
QD_EXPORT int32 st3_query_tag_prop(uint32 nTagID, QD3StatsTagProp* pProp);
QD_EXPORT int32 st3_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
QD_EXPORT int32 st3_query_tags_cond(const QD3FilterItemSet* pSet, const QD3Mask* pMask, QD3HANDLE* phResultSet);

/* Calculated tags: records QD3CalcTagProp, result sets of QD3CalcTagProp
 * items. An add also needs the type bit (1 << QD3_COMM_PROP_TAG_TYPE,
 * 119561) and nExtMask bits QD3_CA_EXT_PROP_CALC_MODE (119660),
 * QD3_CA_EXT_PROP_CALC_PERIOD (119664) and QD3_CA_EXT_PROP_CALC_EXPR
 * (119665). */
QD_EXPORT int32 ca3_add_tags(int32 nTagNum, const QD3CalcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                             const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 ca3_add_tag(const QD3CalcTagProp* pTagProp, const QD3Mask* pMask, const char* szDataNodeName,
                            uint32* pnTagID);
QD_EXPORT int32 ca3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3CalcTagProp* pTagPropArray,
                                     const QD3Mask* pMaskArray, int32* pErrCodeArray);
QD_EXPORT int32 ca3_modify_tag_prop(uint32 nTagID, const QD3CalcTagProp* pProp, const QD3Mask* pMask);
QD_EXPORT int32 ca3_query_tag_prop(uint32 nTagID, QD3CalcTagProp* pTagProp);
QD_EXPORT int32 ca3_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
QD_EXPORT int32 ca3_query_tags_cond(const QD3FilterItemSet* pSet, const QD3Mask* pMask, QD3HANDLE* phResultSet);
/* ---- cloud and big-data sync registrations ---------------------------- */

/* target QD3_CLOUD_QEL (0) works on the cloud list, QD3_CLOUD_ORRA (1) on
 * the big-data list; any other target is returned as the result and
 * nothing is sent. The add reads pTagPropArray as QD3CloudTagProp records
 * for target 0 and as QD3BigDataTagProp records for target 1; a cloud add
 * needs the nCommMask bits QD3_CLOUD_PROP_TAG_NAME (119560),
 * QD3_CLOUD_PROP_SYNC (119750), QD3_CLOUD_PROP_PERIOD and
 * QD3_CLOUD_PROP_COMP_DEV (119751), a big-data add none.
 * Registrations are addressed by tag name. */
QD_EXPORT int32 cloudsyn_add_tags(QD3_CLOUD_SYN_TARGET target, int32 nTagNum, const void* pTagPropArray,
                                  const QD3Mask* pMaskArray, int32* pErrCodeArray);
QD_EXPORT int32 cloudsyn_delete_tags(QD3_CLOUD_SYN_TARGET target, int32 nTagNum, const char** pTagNameArray,
                                     int32* pErrCodeArray);
/* A result set of QD3CloudTagProp (target 0) or QD3BigDataTagProp (target
 * 1) items: the registrations matching the conditions, of which there must
 * be at least one (119554; see "Condition queries"). */
QD_EXPORT int32 cloud_query_tags_cond(QD3_CLOUD_SYN_TARGET target, const QD3FilterItemSet* pSet,
                                      const QD3Mask* pMask, QD3HANDLE* phResultSet);
/* Modifies big-data registrations, whatever the target. */
QD_EXPORT int32 cloud_modify_tags_prop(QD3_CLOUD_SYN_TARGET target, int32 nTagNum,
                                       const QD3BigDataTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                       int32* pErrCodeArray);

/* ---- digital sets (pt3_) -------------------------------------------- */

/* Set and state names are shorter than 32 bytes in the system character
 * set; a set holds at most 256 states of distinct values. */
QD_EXPORT int32 pt3_add_digitalset(const QD3DigitalSet* pDigitalSet);
QD_EXPORT int32 pt3_delete_digitalset(const char* szDigitalSetName);
/* Replaces the states of a set by the nStateNum given (0: none). */
QD_EXPORT int32 pt3_modify_digitalset(const QD3DigitalSet* pDigitalSet, int32 nStateNum,
                                      const QD3DsStateInfo* pStateArray);
/* A result set of QD3DsStateInfo items: the states of one set. */
QD_EXPORT int32 pt3_query_digitalset_all_state_infos(const QD3DigitalSet* pDigitalSet, QD3HANDLE* phResultSet);
/* A result set of QD3DigitalSet items: every set. */
QD_EXPORT int32 pt3_query_all_digitalsets(QD3HANDLE* phResultSet);
/* The name of the state of value nStateValue in set szDSName, into a
 * 64-byte buffer, asked of the config centre; 119682 when the set has no
 * such value. */
QD_EXPORT int32 pt3_query_digitalset_state_name(const char* szDSName, int32 nStateValue, char* szDSStateName);
/* Fills the client's digital-set cache: every DIGITAL tag's set, and the
 * states of each set not cached yet (a cached set keeps its states). */
QD_EXPORT int32 pt3_cache_digitalsets(void);
/* The state name of a value of a DIGITAL tag from that cache alone, into a
 * 64-byte buffer: -1 when the tag, its set or the value is not cached. */
QD_EXPORT int32 pt3_query_digitalset_state_name_by_id(uint32 nTagID, int32 nStateValue, char* szDSStateName);

/* ---- data-node tags (pt3_) ------------------------------------------ */

/* Registers tags of data node nDataNodeID as monitored (nMonitorType must be
 * QD3_MONITOR_TYPE_ALARM); tags of other nodes in the array are skipped, and
 * none of that node gives 119579. 117826 when no connection object can be
 * made for the node (a node the catalogue does not list gives the config
 * centre's own code for the node query instead), 119632 while it is not
 * connected. */
QD_EXPORT int32 pt3_reg_monitored_tag(uint32 nDataNodeID, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                      const uint32* pTagIDArray);

/* ---- snapshots (sn3_) ------------------------------------------------ */

/* Every save and query splits its arrays by data node and makes one request
 * per node. Before anything is sent, every per-record code is set to 0
 * (119512 for a tag id 0; an id whose node-local part is 0 keeps 119512 in
 * the saves and reaches no node). A node's failure goes to each of its
 * records; the result is the common code of all records, else 119609 for
 * saves (119610 for the query). 117826: no connection object can be made
 * for a data node (its records and those of the nodes after it take
 * 117826); a node the catalogue does not list gives the config centre's own
 * code for the node query instead (the simulated centre's 119998). 119632:
 * the node is not connected.
 * A saved record's nTagType must be the tag's own type, and its value is
 * read from the member of QD3Record.value that this type names. A record of
 * another type (one left at 0 included) is not sent and gets 119548 (one
 * whose tag's type cannot be looked up gets the lookup's code); the records
 * of the right type in the same call are saved, and the call then returns
 * 119609. Under ut3_set_api_option(1) no type is looked up to
 * compare with: the member that nTagType names is sent with that type, and
 * the data node answers for it (sn3_save_disorder_snapshots sends a type
 * above 7 as 0). sn3_save_snapshots_nowait compares while the record's data
 * node is connected; a record queued while it is not is compared when the
 * queue sends it, and one of another type is then left out and logged. */
QD_EXPORT int32 sn3_save_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                   int32* pErrCodeArray);
/* Records of several tags in any time order; a node answers with one code
 * for all its records. */
QD_EXPORT int32 sn3_save_tags_disorder_snapshots(int32 nRecNum, const uint32* pTagIDArray,
                                                 const QD3Record* pRecArray, int32* pErrCodeArray);
/* Queues each node's records and returns at once; the codes say whether
 * they were queued (119757: the queue is full; 119540: a string or blob
 * value over 1000 bytes, or a length without a buffer). */
QD_EXPORT int32 sn3_save_snapshots_nowait(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                          int32* pErrCodeArray);
/* Many records of one tag: the node's code in the codes of the records
 * sent, 119548 in those of another type than the tag's; the result is
 * their common code, else 119609. */
QD_EXPORT int32 sn3_save_disorder_snapshots(int32 nRecNum, uint32 nTagID, const QD3Record* pRecArray,
                                            int32* pErrCodeArray);
/* The record's own code (119548: its type is not the tag's). */
QD_EXPORT int32 sn3_save_snapshot(uint32 nTagID, const QD3Record* pRecord);
/* String and blob records carry a buffer of 1000 bytes in pBuf. */
QD_EXPORT int32 sn3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, QD3Record* pRecordArray,
                                    int32* pErrCodeArray);
QD_EXPORT int32 sn3_query_snapshot(uint32 nTagID, QD3Record* pRec);
/* The state name of a digital tag's current value, from the digital-set
 * cache, into szDSStateName (32 bytes, cut to 31); -1 when the value has no
 * cached name. */
QD_EXPORT int32 sn3_query_digitalset(uint32 nTagID, char* szDSStateName);

/* ---- history (ar3_) -------------------------------------------------- */

/* Records come in the order the data node sends them, as below (an
 * example: one value a minute at minutes 0 to 9). */
/* Raw records of a region, newest first: with more records in the region
 * than room, the newest ones come (minutes 0 to 9 with room for 3: 9, 8, 7).
 * A record at a closed end is included; an open end moves 1 ms inward, so a
 * record exactly at it is not. *pRecNum: the room of pRecArray in, the
 * records read out (0 on 117826; unchanged on any other failure, a node
 * missing from the catalogue included). */
QD_EXPORT int32 ar3_query_raw_records(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pRecNum,
                                      QD3Record* pRecArray);
/* The number of raw records of the region, its ends taken as
 * ar3_query_raw_records takes them. */
QD_EXPORT int32 ar3_query_raw_records_number(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pnRecNum);
/* At most *pQueryRecNum records (wanted in, read out) counted from the
 * time, a record at that time included. bHistorical true: the records up
 * to the time, newest first (from minute 5, 3 wanted: 5, 4, 3). False: the
 * records from the time on, oldest first (5, 6, 7). */
QD_EXPORT int32 ar3_query_specify_num_raw_recs(uint32 nTagID, const QD3Time* pTime, bool bHistorical,
                                               int32* pQueryRecNum, QD3Record* pRecArray);
/* Values at the times of the records: mode 0 linear, any other the value in
 * force. 119611 when the per-record codes differ. */
QD_EXPORT int32 ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, int32 nRecNum,
                                                 QD3Record* pRecArray, int32* pErrCodeArray);
QD_EXPORT int32 ar3_query_interp_record_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, QD3Record* pRec);
/* One (tag, time) pair per record, any data nodes. */
QD_EXPORT int32 ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, int32 nRecNum,
                                                      const uint32* pTagIDArray, QD3Record* pRecArray,
                                                      int32* pErrCodeArray);
QD_EXPORT int32 ar3_delete_record(uint32 nTagID, const QD3Time* pTime);
/* Replaces the record at pRec's time; pRec->nTagType must be the tag's own
 * type (119548 otherwise, nothing sent). */
QD_EXPORT int32 ar3_modify_record(uint32 nTagID, const QD3Record* pRec);
/* State names (rows of 32 bytes, cut to 31) of the raw records of a digital
 * tag; at most 65535 records (*pRecNum is lowered to that). Rows of values
 * without a cached name are left as they were; the result is the last
 * record's lookup (-1: no name). */
QD_EXPORT int32 ar3_query_raw_digtialset_records(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pRecNum,
                                                 char (*szDSStateNames)[32]);
/* State names of a digital tag every nInterval seconds from the left second
 * to the right second (at most 65535 times); *pRecNum receives the number
 * of times, and the rows and codes must hold (right - left) / nInterval + 1
 * entries. -1 for an interval of 0 or a region within one second. */
QD_EXPORT int32 ar3_query_interp_digitalset_records_by_mode(uint32 nTagID, const QD3TimeRegion* pRegion,
                                                            uint32 nInterval, int32* pRecNum,
                                                            char (*szDSStateNames)[32], int32* pErrCodeArray);
/* ---- alarm and SPC alarm records (am3_, spc3_) ------------------------- */

/* The current alarm record of each tag, read from the data nodes that hold
 * them. nMask selects the record fields (bit n: field n of
 * QD3_AM_REC_INDEX / QD3_SPC_REC_INDEX). Every item gets its own code
 * (119512 for a tag id without a node-local part); 119624 when some tags or
 * nodes failed and others did not. */
QD_EXPORT int32 am3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3AlarmRecord* pRecArray,
                                    int32* pErrCodeArray);
QD_EXPORT int32 spc3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3SpcRecord* pRecArray,
                                     int32* pErrCodeArray);
/* Result sets of QD3AlarmRecord (am3_) and QD3SpcRecord (spc3_) items in
 * the query's time range: of one tag, of several tags (node by node, in
 * ascending node id), or of the tags of an alarm group. Records carry qd3
 * tag ids. */
QD_EXPORT int32 am3_query_tag_records(uint32 nTagID, const QD3AlarmQuery* pQuery, int64 nMask,
                                      QD3HANDLE* phResultSet);
QD_EXPORT int32 am3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3AlarmQuery* pQuery,
                                           int64 nMask, QD3HANDLE* phResultSet);
QD_EXPORT int32 am3_query_group_records(uint32 nAlarmGroupID, const QD3AlarmQuery* pQuery, int64 nMask,
                                        QD3HANDLE* phResultSet);
QD_EXPORT int32 spc3_query_tag_records(uint32 nTagID, const QD3SPCQuery* pQuery, int64 nMask,
                                       QD3HANDLE* phResultSet);
QD_EXPORT int32 spc3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3SPCQuery* pQuery,
                                            int64 nMask, QD3HANDLE* phResultSet);
QD_EXPORT int32 spc3_query_group_records(uint32 nAlarmGroupID, const QD3SPCQuery* pQuery, int64 nMask,
                                         QD3HANDLE* pResultSet);
/* Tells the data nodes that alarms (tag id and alarm start time) were
 * acknowledged or commented. A node's failure lands in the codes of its
 * alarms; returns the code all items share (0 when every alarm was taken),
 * else 119624. */
QD_EXPORT int32 am3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                       int32* pErrCodeArray);
QD_EXPORT int32 am3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                   const char* szComment, int32* pErrCodeArray);
QD_EXPORT int32 spc3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                        int32* pErrCodeArray);
QD_EXPORT int32 spc3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                    const char* szComment, int32* pErrCodeArray);
/* Acknowledgement and comment marks kept by the config centre. The add
 * forms copy the config centre's code for each alarm and return 117916
 * when any is not 0. The query forms store the number of marks in *pNum
 * and, when there is at least one, an array that the caller releases with
 * free(). */
QD_EXPORT int32 am3_add_acks(int32 nAckNum, int32 nUserID, const uint32* pTagIDArray,
                             const QD3Time* pAlarmTimeArray, const QD3Time* pAckTimeArray, int32* pErrCodeArray);
QD_EXPORT int32 am3_query_acks(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                               QD3Ack** ppAcks);
QD_EXPORT int32 am3_add_comments(int32 nNum, int32 nUserID, const uint32* pTagIDArray,
                                 const QD3Time* pAlarmTimeArray, const QD3Time* pCommentTimeArray,
                                 const char* szComment, int32* pErrCodeArray);
QD_EXPORT int32 am3_query_comments(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                                   QD3Comment** ppComments);
/* ---- collectors, devices and scan groups (ct3_) ------------------------ */

/* Adds write the new id into the last argument (0 when the record is
 * refused); modifies send the record as the new properties of the object
 * whose id is given (the record's own nID is not used); a query writes the
 * record only on success. Deleting id 0 gives 119738 (collector), 119739
 * (device) or 119740 (scan group) and sends nothing. The lists are result
 * sets of QD3Collector, QD3Device and QD3ScanGroup items; nothing is sent
 * before the first step. */
QD_EXPORT int32 ct3_add_collector(const QD3Collector* pCollector, uint32* pnCollectorID);
QD_EXPORT int32 ct3_delete_collector(uint32 nCollectorID);
/* A result set of QD3Collector items. */
QD_EXPORT int32 ct3_query_all_collectors(QD3HANDLE* phResultSet);
QD_EXPORT int32 ct3_query_collector(uint32 nCollectorID, QD3Collector* pCollector);
QD_EXPORT int32 ct3_query_collector_id_by_name(const char* szCollectorName, uint32* pnCollecotrID);
QD_EXPORT int32 ct3_modify_collector(uint32 nCollectorID, const QD3Collector* pCollector);
QD_EXPORT int32 ct3_add_device(const QD3Device* pDevice, uint32* pnDeviceID);
QD_EXPORT int32 ct3_delete_device(uint32 nDeviceID);
QD_EXPORT int32 ct3_query_device(uint32 nDeviceID, QD3Device* pDevice);
QD_EXPORT int32 ct3_query_device_id_by_name(uint32 nCollectorID, const char* szDeviceName, uint32* pnDeviceID);
/* A result set of QD3Device items. */
QD_EXPORT int32 ct3_query_devices_of_collector(uint32 nCollectorID, QD3HANDLE* phResultSet);
QD_EXPORT int32 ct3_modify_device(uint32 nDeviceID, const QD3Device* pDevice);
QD_EXPORT int32 ct3_add_scan_group(const QD3ScanGroup* pScanGroup, uint32* pnScanGroupID);
QD_EXPORT int32 ct3_delete_scan_group(uint32 nScanGroupID);
QD_EXPORT int32 ct3_query_scan_group(uint32 nScanGroupID, QD3ScanGroup* pScanGroup);
QD_EXPORT int32 ct3_query_scan_group_id_by_name(uint32 nDeviceID, const char* szScanGroupName,
                                                uint32* pnScanGroupID);
/* A result set of QD3ScanGroup items. */
QD_EXPORT int32 ct3_query_scan_groups_of_device(uint32 nDeviceID, QD3HANDLE* phResultSet);
QD_EXPORT int32 ct3_modify_scan_group(uint32 nScanGroupID, const QD3ScanGroup* pScanGroup);
/* Run status: the state (a quality) and the number of active tags as the
 * snapshot of the object's status tag at pTime (119579 for a negative
 * number). A collector shut down (0xFFFB) marks its devices disconnected
 * (0xFFF8); shut down or booting (0xFFFD), its point tags are halted
 * (0xFFFF); a device disconnected halts its point tags (0xFFFE). A halted
 * tag gets a snapshot of that quality 1 ms after its current one. */
QD_EXPORT int32 ct3_update_collector_status(uint32 nCollectorID, uint16 nQuality, int32 nActiveTagNum,
                                            const QD3Time* pTime);
QD_EXPORT int32 ct3_update_device_status(uint32 nDeviceID, uint16 nQuality, int32 nActiveTagNum,
                                         const QD3Time* pTime);
/* A redundancy text of at most 999 bytes (119540 for more). */
QD_EXPORT int32 ct3_update_collector_ry_status(uint32 nCollectorID, const char* szRyStatus, const QD3Time* pTime);
/* Per object (1 to 65535 of them, 119545 otherwise): the number of its
 * point tags and its state, or (ry) its redundancy text cut to 255 bytes;
 * a failing object gets its code. The result is the last object's. */
QD_EXPORT int32 ct3_query_collectors_status(int32 nNum, const uint32* pCollectorIDArray,
                                            QD3CtStatusInfo* pStatusArray, int32* pErrArray);
QD_EXPORT int32 ct3_query_devices_status(int32 nNum, const uint32* pDeviceIDArray, QD3CtStatusInfo* pStatusArray,
                                         int32* pErrArray);
QD_EXPORT int32 ct3_query_collectors_ry_status(int32 nNum, const uint32* pCollectorIDArray,
                                               QD3CtStatusInfo* pStatusArray, int32* pErrArray);
/* Seconds between two status updates, as the first data node of the
 * catalogue that answers gives it (117928: no data node); *pnInterval is
 * written only on success. */
QD_EXPORT int32 ct3_get_status_update_interval(int32* pnInterval);
/* A collector's configuration version (116201 for a reply without one). */
QD_EXPORT int32 pt3_get_collector_version(uint32 nCollectorID, uint32* pnVersion);
/* A result set of QD3AlterationReport items between two versions (110003
 * when the start is above the end); the reports of one reply, at most the
 * page size of result sets (116202 at the first step when the config
 * centre sends more). */
QD_EXPORT int32 pt3_get_collector_alter_report(uint32 nCollectorID, uint32 nStartVersion, uint32 nEndVersion,
                                               QD3HANDLE* phResultSet);

/* ---- alarm groups (am3_, spc3_) --------------------------------------- */

/* Alarm and SPC tags are kept in a tree of alarm groups (a tag's
 * nAlarmGroupID is the id of its group). A group's nParentID is the id of
 * the group above it, 0 for a group at the top of the tree; a group is
 * found by its name and its parent's id. Names follow the tag-name rule
 * (119588), descriptions are shorter than 128 bytes (119576). */
/* Adds the group named by szName, szDesc and nParentID (nGroupID is not
 * read); its new id into *pnGroupID (0 when refused). */
QD_EXPORT int32 am3_add_group(const QD3AlarmGroup* pGroup, uint32* pnGroupID);
/* The id of the group called szName under the group nParentID (0: a group
 * at the top of the tree); a group of that name under another parent is
 * not found. */
QD_EXPORT int32 am3_query_group_id(const char* szName, uint32 nParentID, uint32* pnGroupID);
/* Deletes group nGroupID; any id is sent, the config centre answers. */
QD_EXPORT int32 am3_delete_group(uint32 nGroupID);
/* Sends the record as group nGroupID's new name, description and parent
 * (its own nGroupID is not used): fill all three, an empty name or parent
 * 0 is sent as it stands. */
QD_EXPORT int32 am3_modify_group(uint32 nGroupID, const QD3AlarmGroup* pGroup);
/* Reads each group (QD3AlarmGroup) into the record at its index: 119627
 * when some were read and others not (their codes set); when none was read
 * every code is the last failure's, which is returned. */
QD_EXPORT int32 am3_query_group_props(int32 nGroupNum, const uint32* pGroupIDArray, QD3AlarmGroup* pGroupArray,
                                      int32* pErrCodeArray);
/* Result sets of uint32 items (ids): the alarm tags, the child groups and
 * the SPC tags of group nGroupID, in ascending order. */
QD_EXPORT int32 am3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet);
QD_EXPORT int32 am3_query_group_child_groups(uint32 nGroupID, QD3HANDLE* phResultSet);
QD_EXPORT int32 spc3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet);

/* ---- local settings and time conversions (ut3_) ------------------------ */

/* Character set of the caller's texts: 0 system, 1 national set, any other
 * value UTF-8 (read back as 2). */
QD_EXPORT void ut3_set_charset(QD3_CHARSET charset);
QD_EXPORT QD3_CHARSET ut3_get_charset(void);
/* Seconds of every config-centre request; below 1 keeps the one in use.
 * Data-node connections already open keep the time-out they were opened
 * with; those opened later take the new one. */
QD_EXPORT void ut3_set_request_timeout(int32 nTimeout);
/* Page size of result sets opened from now on; 0 or less is ignored. */
QD_EXPORT void ut3_set_request_cache_capacity(int32 nCapacity);
/* Bound of the snapshot callback caches; 0 or less is ignored. */
QD_EXPORT void ut3_set_sn_callback_cache_capacity(int32 nCapacity);
/* Seconds between two checks of the connections (0 or less: 10), used
 * from each checking thread's next pass. */
QD_EXPORT void ut3_set_connection_checking_cycle(int32 nInterval);
/* Adds option bits (none is ever removed): 1 and 2 go to the data-node
 * library's mode (ut_set_mode of qdAPI.h; with 1 the snapshot queries too
 * read each value as the record's nTagType says), 4 drops the
 * backup-address check of nt3_connect. */
QD_EXPORT void ut3_set_api_option(int64 nOptionMask);
/* Seconds since 1970 to local calendar time (mSecond 0): 110192 for
 * negative seconds, then 110191 for a null record, 110193 when the time
 * cannot be broken down. */
QD_EXPORT int32 ut3_convert_sec_to_rdtime(int32 nSec, QD3TimeStamp* pRDTime);
/* Local calendar time (without daylight saving; mSecond and timezone are
 * not read) to seconds: 110191 for a null pointer; 119606 for a time before
 * 1970 or at or after 2147483647 seconds, whose result (cut to 32 bits) is
 * stored all the same. */
QD_EXPORT int32 ut3_convert_rdtime_to_sec(const QD3TimeStamp* pTime, int32* pnSec);

/* ---- data quality ------------------------------------------------------ */

/* The quality word of a record: halted tag (0xFFFF), I/O time-out (0xFFFE),
 * value refused by a calculation filter (0xFFF7). */
QD_EXPORT bool is_quality_halt(uint16 nQuality);
QD_EXPORT bool is_quality_io_timeout(uint16 nQuality);
QD_EXPORT bool is_quality_expr_filter(uint16 nQuality);
/* False for halt and I/O time-out, true for the filter's mark, else true
 * when bits 7 and 6 are both set. */
QD_EXPORT bool is_quality_good(uint16 nQuality);

/* ---- login and passwords (sc3_) ---------------------------------------- */

/* Checks the pair with both config-centre nodes (the active one decides)
 * and keeps it for the logins after every reconnect, of the config centre
 * and of the data nodes; the data nodes' answers do not change the result.
 * Call it after nt3_connect whenever the servers check users: until then
 * the data-node connections are not logged in. The pair ends with the
 * session: the nt3_disconnect that releases the last reference wipes it, and
 * a later session logs in only after its own sc3_login. 117804 before
 * nt3_connect. */
QD_EXPORT int32 sc3_login(const char* szUserName, const char* szPassword);
/* The same check without keeping anything. */
QD_EXPORT int32 sc3_check_auth(const char* szUserName, const char* szPassword);
/* Neither changes the pair kept by sc3_login. */
QD_EXPORT int32 sc3_modify_password(const char* szUserName, const char* szOldPassword, const char* szNewPassword);
QD_EXPORT int32 sc3_reset_password(const char* szUserName, const char* szNewPassword);
/* The logged-in user's name and its NUL into a buffer of nLen bytes
 * (113326 for nLen 0 or less; 117832, buffer untouched, when it does not
 * fit). */
QD_EXPORT int32 sc3_query_current_user_name(int32 nLen, char* szUserName);
/* A user's right for one authorisation item (0 when none came back). */
QD_EXPORT int32 sc3_query_auth_of_user(const char* szUserName, const char* szAuthItemName, int32* pnAuth);

/* ---- security administration (sc3_) ------------------------------------ */

/* Users, groups, authorisation items, resource groups and their tag links,
 * trusts, access rules and management security, kept by the config centre.
 * Changes return the config centre's code; the arguments are checked first
 * and nothing is sent when a check fails. The list queries hand out a result
 * set (ut3_get_item_step, ut3_free_handle) and send nothing before its first
 * step. The three resource-group-to-tag batches take one 64-byte name row
 * per tag: when any name is refused the call returns 119765, that row's
 * code is 119765 and nothing is sent; else each code is the config
 * centre's for its item (116201 for an item the reply left unanswered). */
QD_EXPORT int32 sc3_add_user(const QD3SecUser* pUser);
QD_EXPORT int32 sc3_delete_user(const char* szUserName);
QD_EXPORT int32 sc3_modify_user_desc(const char* szUserName, const char* szNewUserDesc);
/* QD3SecUser items: every user. */
QD_EXPORT int32 sc3_query_all_users(QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_group(const QD3SecGroup* pGroup);
QD_EXPORT int32 sc3_delete_group(const char* szGroupName);
QD_EXPORT int32 sc3_modify_group_desc(const char* szGroupName, const char* szNewGroupDesc);
/* QD3SecGroup items: every group. */
QD_EXPORT int32 sc3_query_all_groups(QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_user_to_group(const char* szUserName, const char* szGroupName);
QD_EXPORT int32 sc3_delete_user_from_group(const char* szUserName, const char* szGroupName);
/* QD3SecUser items: the users of a group. */
QD_EXPORT int32 sc3_query_members_of_group(const char* szGroupName, QD3HANDLE* phResultSet);
/* QD3SecGroup items: the groups a user is in. */
QD_EXPORT int32 sc3_query_groups_of_user(const char* szUserName, QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_query_manage_security(QD3_SC_ITEM_TYPE nItemType, QD3SecItem* pSecItem);
QD_EXPORT int32 sc3_modify_manage_security(QD3_SC_ITEM_TYPE nItemType, const QD3SecItem* pSecItem);
/* QD3SecTrust items: every trust. */
QD_EXPORT int32 sc3_query_all_trusts(QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_trust(const QD3SecTrust* pSecTrust);
QD_EXPORT int32 sc3_delete_trust(const char* szTrustName);
/* QD3SecACRule items: every access rule. */
QD_EXPORT int32 sc3_query_all_ac_rules(QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_ac_rule(const QD3SecACRule* pSecACRule);
QD_EXPORT int32 sc3_delete_ac_rule(const char* szRuleName);
QD_EXPORT int32 sc3_add_resource_group(const QD3SecResourceGroup* pResourceGroup);
QD_EXPORT int32 sc3_delete_resource_group(const char* szName);
QD_EXPORT int32 sc3_modify_resource_group(const QD3SecResourceGroup* pResourceGroup);
/* QD3SecResourceGroup items: every resource group. */
QD_EXPORT int32 sc3_query_all_resource_groups(QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_resource_group_to_group(const char* szResourceGroupName, const char* szGroupName);
QD_EXPORT int32 sc3_delete_resource_group_from_group(const char* szResourceGroupName, const char* szGroupName);
/* QD3SecResourceGroup items: the resource groups of a group. */
QD_EXPORT int32 sc3_query_resource_groups_of_group(const char* szGroupName, QD3HANDLE* phResultSet);
/* QD3SecGroup items: the groups that hold a resource group. */
QD_EXPORT int32 sc3_query_groups_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                                const uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 sc3_update_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                                   const uint32* pTagIDArray, int32* pErrCodeArray);
QD_EXPORT int32 sc3_delete_resource_groups_from_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                                     const uint32* pTagIDArray, int32* pErrCodeArray);
/* QD3SecResourceGroup items: the resource groups of a tag. */
QD_EXPORT int32 sc3_query_resource_groups_of_tag(const uint32 pTagID, QD3HANDLE* phResultSet);
/* uint32 items: the ids of the tags of a resource group. */
QD_EXPORT int32 sc3_query_tags_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet);
/* uint32 items: the ids of the tags of a user. */
QD_EXPORT int32 sc3_query_tags_of_user(const char* szUserName, QD3HANDLE* phResultSet);
QD_EXPORT int32 sc3_add_auth_item(const QD3SecAuthItem* pAuthItem);
QD_EXPORT int32 sc3_delete_auth_item(const char* szName);
QD_EXPORT int32 sc3_modify_auth_item(const QD3SecAuthItem* pAuthItem);
QD_EXPORT int32 sc3_add_auth_item_to_group(const char* szAuthItemName, const char* szGroupName);
QD_EXPORT int32 sc3_delete_auth_item_from_group(const char* szAuthItemName, const char* szGroupName);
/* QD3SecAuthItem items: every authorisation item. */
QD_EXPORT int32 sc3_query_all_auth_items(QD3HANDLE* phResultSet);
/* QD3SecAuthItem items: the authorisation items of a group. */
QD_EXPORT int32 sc3_query_auth_items_of_group(const char* szGroupName, QD3HANDLE* phResultSet);
/* QD3SecGroup items: the groups holding an authorisation item. */
QD_EXPORT int32 sc3_query_groups_of_auth_item(const char* szAuthItemName, QD3HANDLE* phResultSet);

/* ---- statistics over history ------------------------------------------- */

/* One statistic of one numeric tag over the request's time regions into
 * *pfValue. The two calls differ in the units of nPeriod when a region's
 * sampling grid is placed (x 1000 ms here, x 100 ms under _ex), in the
 * divisors of ARITH_MEAN and TIME_WEIGHTED_MEAN, and COUNT is computed only
 * here. 119648: fewer good records than fPercentGood asks; the value is
 * still written. */
QD_EXPORT int32 st3_tag_stats_calc(uint32 nTagID, const QD3StRelatedParam* pParam, double* pfValue);
QD_EXPORT int32 st3_tag_stats_calc_ex(uint32 nTagID, const QD3StRelatedParam* pParam, double* pfValue);

/* ---- change callbacks and pull caches (sn3_, am3_, spc3_) ------------- */

/* Called on the data-node dispatch thread, one notice at a time, with no
 * library lock held; the record lives only during the call. Tag ids are
 * whole qd3 ids. A callback may call the library, nt3_disconnect included
 * (it ends the session as from any other thread). */
typedef void (*QD3SnapshotCallbackFunc)(uint32 nTagID, const QD3Record* pRecord);
typedef void (*QD3AlarmCallbackFUnc)(QD3_AM_CHANGE nChange, const QD3AlarmRecord* pRecord);
typedef void (*QD3SpcCallbackFUnc)(QD3_AM_CHANGE nChange, const QD3SpcRecord* pRecord);

/* Subscribes the ids (added once) and sends the new ones to their data
 * nodes, each node its own ids; pfn replaces the earlier callback, null
 * caches the changes for sn3_get_callback_sn. 119579 for nTagNum <= 0,
 * 119501 for a null array. Otherwise 0 when every node took its ids, else
 * the code of the first node (ascending id) that did not: 117826 when the
 * catalogue gives no such node, 119632 while the node is not connected, or
 * the node's own refusal. The ids stay subscribed all the same: the
 * connection checks send them again until the node accepts them, and every
 * new session (nt3_connect after the last nt3_disconnect) connects the
 * nodes of the stored subscriptions and sends them at once. */
QD_EXPORT int32 sn3_register_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn);
QD_EXPORT int32 sn3_register_value_change_callback(int32 nTagNum, uint32* pTagIDArray,
                                                   QD3SnapshotCallbackFunc pfn);
/* Drops the snapshot callback; the ids stay subscribed. Called outside the
 * callback, it returns once a running call of the callback has returned (the
 * caller may then free what the callback uses); called from inside a
 * callback, it returns at once. The same holds for the other three
 * unregistrations of a callback below. */
QD_EXPORT int32 sn3_unregister_callback(void);
/* Forgets the ids without telling the data nodes. */
QD_EXPORT int32 sn3_unregister_callback_of_sometag(int32 nTagNum, uint32* pTagIDArray);
/* Drops the value-change callback and its ids. */
QD_EXPORT int32 sn3_unregister_value_change_callback(void);
/* REST forwarding of (tag, field) pairs: every given pair is sent, each is
 * stored once (the registration's code as for sn3_register_callback);
 * unregistration sends only stored pairs. */
QD_EXPORT int32 sn3_register_rest(int32 nTagNum, QDRegInfo* pRegInfoArray);
QD_EXPORT int32 sn3_unregister_callback_rest(int32 nTagNum, QDRegInfo* pRegInfoArray);
/* At most 65535 cached changes, oldest first, into arrays released with
 * sn3_free_callback_sn; an empty cache gives 0, count 0 and null arrays. */
QD_EXPORT int32 sn3_get_callback_sn(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs);
QD_EXPORT int32 sn3_get_callback_sn_value_change(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs);
QD_EXPORT void sn3_free_callback_sn(int32 nRecNum, uint32* pTagIDs, QD3Record* pRecs);
/* One callback per calling thread (its first registration stays); null
 * caches the alarms for am3_get_callback_am. */
QD_EXPORT int32 am3_register_alarm_record_info(QD3AlarmCallbackFUnc pfn);
QD_EXPORT int32 am3_unregister_alarm_record_info(void);
QD_EXPORT int32 am3_get_callback_am(int32* pnRecNum, QD3AlarmRecord** ppRecs);
QD_EXPORT void am3_free_callback_am(int32 nRecNum, QD3AlarmRecord* pRecs);
/* 119501 for a null pfn (SPC alarms have no cache). */
QD_EXPORT int32 spc3_register_alarm_record_info(QD3SpcCallbackFUnc pfn);
QD_EXPORT int32 spc3_unregister_alarm_record_info(void);

#ifdef __cplusplus
}
#endif

#endif
