// The one API object of the qd3 client library. Every export forwards to a
// method of it; the rest of the library reaches the settings, the caches,
// the config-centre connection and the data-node manager through it.
#ifndef QD3_IMPL_H
#define QD3_IMPL_H

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlobleVar.h"
#include "Log.h"
#include "SendQueue.h"
#include "TarnAPI.h"
#include "Verify.h"
#include "../data/ExprApi.h"
#include "qd3Struct.h"
#include "secret_text.h"
#include "velora.h"

namespace qd3 {
class C3Collector;
class C3Connection;
class C3DataNode;
class C3Device;
class C3ScanGroup;
class C3TagQueryCondition;
class C3DigitalSet;
class C3DsStateInfo;
}

namespace qd3 {
namespace api {

template <class T>
class CPageItems;  // QDIterator.h

// Text in the system character set converted to `charset`.
std::string SysStringToGiven(QD_OS_CHARSET charset, const std::string& src);

class Impl {
public:
    // One config-centre exchange: the request frame in first, the reply
    // frame in second.
    struct BufferPair {
        explicit BufferPair(int32 t) : timeout(t) {}
        int32 timeout;
        std::vector<char> first;
        std::vector<char> second;
    };

    Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // ---- config-centre exchange
    // Sends first to the active node and puts its whole reply in second.
    int32 CfgNodeXfer(BufferPair& pair);
    // The same; on a redundant pair the request also goes to the other
    // node, whose reply and code are dropped.
    int32 CfgBothNodeXfer(BufferPair& pair);
    // One code for a batch: the common code when all items agree, else
    // nDefRetCode (also for no items).
    static int32 handle_return_code(int32 nErrNum, const int32* nErrCodes, int32 nDefRetCode);

    // ---- connection
    int32 nt3_connect(const QD3Connection* pConnection);
    int32 nt3_disconnect();

    // ---- data nodes
    // Makes sure every data node of the tags (every catalogue node for an
    // empty list) has a connection object; 0, or the first error of the
    // catalogue lookups (nothing is then added by this call).
    int32 preprocess_datanode(const std::vector<uint32>& tagIDs);
    // The same for data-node ids; the flag plays no part.
    int32 preprocess_datanode(bool bNodeIDs, const std::vector<uint32>& nodeIDs);
    // The same for a batch of n items, item i naming tag ids[i]: the nodes of
    // the ids that name a tag (local part not 0; none asked when there is no
    // such id). When the lookup fails no item was served, so the slot of
    // every such item takes its code, which is returned.
    int32 preprocess_batch(int32 n, const uint32* ids, int32* codes);
    // Registers the tags of one node (others are skipped) as monitored.
    int32 pt3_reg_monitored_tag(uint32 nDataNodeID, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                const uint32* pTagIDArray);

    // ---- result sets
    int32 ut3_get_item_step(QD3HANDLE hResultSet, void* pItem);
    static void ut3_free_handle(QD3HANDLE hResultSet);

    // ---- utility requests
    int32 cc3_cmd(const char* szCmdIn, char** szCmdOut);
    static void cc3_cmd_free(char* szCmdOut);
    int32 cc3_query_ry_status(int32* pRyStatus);
    int32 cc3_ry_sql(const char* szSQL);
    int32 ut3_get_server_ms_time(int64* pnMsTime);
    int32 ut3_add_datanode(const QD3DataNode* pObj, uint32* pnID);
    int32 ut3_delete_datanode(uint32 nID);
    // Sends a copy of the record whose id is nID; the caller's record is
    // only read.
    int32 ut3_modify_datanode(uint32 nID, const QD3DataNode* pObj);
    int32 ut3_query_datanode(uint32 nID, QD3DataNode* pObj);
    int32 ut3_query_datanode_id_by_name(const char* szName, uint32* pnID);
    // A result set over the catalogue; nothing is sent before its first step.
    int32 ut3_query_all_datanodes(QD3HANDLE* phResultSet);
    // The whole catalogue; at most *pnObjCnt nodes copied to obj, and
    // *pnObjCnt lowered to the catalogue's size when that is smaller.
    int32 ut3_query_all_datanodes_in(QD3DataNode* obj, int32* pnObjCnt);
    // The whole catalogue into nodes (nWanted only goes to the log).
    int32 ut3_query_all_datanodes_in(int32 nWanted, std::vector<C3DataNode>& nodes);
    int32 cs3_backup_config_file(const char* szBackupDir, const char* szBackupFileName);
    // What the client knows of the config centre's nodes; sends nothing.
    int32 ut3_get_cc_status(QD3ConfigCenterStatus* pCCStatus);

    // ---- collectors, devices and scan groups (config/Collector.cpp)
    // Adds write the new id; modifies send a copy of the record whose id
    // is nID (the caller's record is only read); a queried record is
    // written only on success.
    int32 ct3_add_collector(const QD3Collector* pObj, uint32* pnID);
    int32 ct3_delete_collector(uint32 nID);
    int32 ct3_modify_collector(uint32 nID, const QD3Collector* pObj);
    int32 ct3_query_collector(uint32 nID, QD3Collector* pObj);
    int32 ct3_query_collector_id_by_name(const char* szName, uint32* pnCollecotrID);
    int32 ct3_add_device(const QD3Device* pObj, uint32* pnID);
    int32 ct3_delete_device(uint32 nID);
    int32 ct3_modify_device(uint32 nID, const QD3Device* pObj);
    int32 ct3_query_device(uint32 nID, QD3Device* pObj);
    int32 ct3_query_device_id_by_name(uint32 nCollectorID, const char* szName, uint32* pnID);
    int32 ct3_add_scangroup(const QD3ScanGroup* pObj, uint32* pnID);
    int32 ct3_delete_scangroup(uint32 nID);
    int32 ct3_modify_scangroup(uint32 nID, const QD3ScanGroup* pObj);
    int32 ct3_query_scangroup(uint32 nID, QD3ScanGroup* pObj);
    int32 ct3_query_scan_group_id_by_name(uint32 nDeviceID, const char* szName, uint32* pnID);
    // Result sets; nothing is sent before the first step, and the whole
    // list is asked for once.
    int32 ct3_query_all_collectors(QD3HANDLE* phResultSet);
    int32 ct3_query_devices_of_collector(uint32 nCollectorID, QD3HANDLE* phResultSet);
    int32 ct3_query_scan_groups_of_device(uint32 nDeviceID, QD3HANDLE* phResultSet);
    // The whole lists behind them (nWanted only goes to the log).
    int32 ct3_query_all_collectors_in(int32 nWanted, std::vector<C3Collector>& list);
    int32 ct3_query_devices_of_collector_in(uint32 nCollectorID, int32 nWanted, std::vector<C3Device>& list);
    int32 ct3_query_scan_groups_of_device_in(uint32 nDeviceID, int32 nWanted, std::vector<C3ScanGroup>& list);
    int32 pt3_get_collector_version(uint32 nCollectorID, uint32* pnVersion);
    // A result set of the reports between two versions, asked for once.
    int32 pt3_get_collector_alter_report(uint32 nCollectorID, uint32 nStartVersion, uint32 nEndVersion,
                                         QD3HANDLE* phResultSet);
    // At most *pnCount reports (116202 when the reply holds more); the
    // count becomes the number received.
    int32 pt3_get_collector_alter_report_in(uint32 nCollectorID, const uint32* pnStartVersion,
                                            const uint32* pnEndVersion, CPageItems<QD3AlterationReport>& pItems,
                                            int32* pnCount);

    // ---- run status of collectors and devices (config/CollectorStatus.cpp)
    enum COLLECTOR_OBJECT_ENUM { COLLECTOR_OBJECT_COLLECTOR = 0, COLLECTOR_OBJECT_DEVICE = 1 };
    // The state as a snapshot of the object's status tag. A collector shut
    // down also marks its devices disconnected; a collector shut down or
    // booting, or a device disconnected, then halts the tags it feeds.
    int32 ct3_update_object_status(COLLECTOR_OBJECT_ENUM nKind, uint32 nID, uint16 nQuality, int32 nActiveTagNum,
                                   const QD3Time* pTime);
    // Every device of the collector gets a disconnected status, in one save.
    int32 shutdown_devices(const QD3Time& time, uint32 nCollectorID);
    // Every point tag of the object whose snapshot is not at nQuality gets a
    // snapshot of that quality 1 ms after its current one, in batches of the
    // result-set page size.
    int32 hault_tags(COLLECTOR_OBJECT_ENUM nKind, uint32 nID, uint16 nQuality);
    // Per object: its basic tags counted, its status snapshot read. The
    // result is that of the last step performed for the last object.
    int32 ct3_query_objects_status(COLLECTOR_OBJECT_ENUM nKind, int32 nNum, const uint32* pIDArray,
                                   QD3CtStatusInfo* pStatusArray, int32* pErrArray);
    // A text of at most 999 bytes as the collector's redundancy status.
    int32 ct3_update_collector_ry_status(uint32 nCollectorID, const char* szRyStatus, const QD3Time* pTime);
    int32 ct3_query_collectors_ry_status(int32 nNum, const uint32* pIDArray, QD3CtStatusInfo* pStatusArray,
                                         int32* pErrArray);
    // The status interval of the first data node of the catalogue (by
    // ascending id) that gives one; written only on success.
    int32 ct3_get_status_update_interval(int32* pnInterval);

    // ---- alarm groups (config/AlarmGroup.cpp)
    int32 am3_add_group(const QD3AlarmGroup* pGroup, uint32* pnGroupID);
    int32 am3_query_group_id(const char* szName, uint32 nParentID, uint32* pnGroupID);
    int32 am3_delete_group(uint32 nGroupID);
    // Sends a copy of the record whose nGroupID is nGroupID.
    int32 am3_modify_group(uint32 nGroupID, const QD3AlarmGroup* pGroup);
    int32 am3_query_group(uint32 nGroupID, QD3AlarmGroup* pGroup);
    // 119627 when some groups were read and others not; when none was read
    // every code is the last failure's, which is returned.
    int32 am3_query_group_props(int32 nGroupNum, const uint32* pGroupIDArray, QD3AlarmGroup* pGroupArray,
                                int32* pErrCodeArray);
    // Result sets of ids: child groups, alarm tags, SPC tags of a group.
    int32 am3_query_group_child_groups(uint32 nGroupID, QD3HANDLE* phResultSet);
    int32 am3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet);
    int32 spc3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet);
    // One page of children from *pnStart on; *pnStart moves past each id
    // copied, *pnCount becomes the number copied.
    int32 am3_query_group_child_items_in(uint32 nGroupID, int32 nChildType, uint32* pnStart, CPageItems<uint32>& pItems,
                                         int32* pnCount);

    // ---- one data node, or every data node, about itself
    // (api/DataNodeInfo.cpp)
    int32 ut3_get_all_client_num(uint32 nDataNodeID, int32* pConnectionNum);
    // *pnArraySize: the array's capacity in, the entries filled out.
    int32 ut3_get_all_client_info(uint32 nDataNodeID, QD3ClientConnInfo* pInfoArray, int32* pnArraySize);
    int32 ut3_get_socket_net_info(uint32 nDataNodeID, int socket, QD3SocketNetInfo* pSocketInfo);
    // *pnSocketNum: the array's capacity in (at least 100), sockets out.
    int32 ut3_get_client_sockets(uint32 nDataNodeID, const char* szMac, int* pSocketArray, int32* pnSocketNum);
    int32 ut3_get_datanode_cfg(uint32 nNodeID, QD3DataNodeCfg* pNodeCfg);
    int32 ut3_get_datanode_status(uint32 nNodeID, QD3DataNodeStatus* pNodeStatus);
    // Every node of the catalogue, in ascending id; the code of the last.
    int32 ut3_send_rest_info(const QDRestCfg& cfg);
    // The archive capacity of every node into arrays held for the calling
    // thread until its ut3_free_capacity.
    int32 ut3_get_capacity(int32* pnRecNum, QD3Capacity** ppRecArray, int32** ppErrCodeArray);
    static void ut3_free_capacity();

    // ---- expressions (the engine checks its own arguments)
    int32 expr_verify(const char* sz_expr) { return expr::entry::expr_verify(sz_expr); }
    int32 expr_parse(const char* sz_expr, QD3HANDLE* pParseResult) { return expr::entry::expr_parse(sz_expr, pParseResult); }
    int32 expr_parse_ex(const char* sz_expr, QD3HANDLE* pParseResult)
    {
        return expr::entry::expr_parse_ex(sz_expr, pParseResult);
    }
    int32 expr_parse_free(QD3HANDLE parseResult) { return expr::entry::expr_parse_free(parseResult); }
    int32 expr_get_depend_tags(QD3HANDLE h, int32* pTagNum, uint32** ppTagIDs)
    {
        return expr::entry::expr_get_depend_tags(h, pTagNum, ppTagIDs);
    }
    int32 expr_get_depend_tags_free(uint32* pTagIDs) { return expr::entry::expr_get_depend_tags_free(pTagIDs); }
    int32 expr_get_operations(QD3HANDLE h, int32* pOpNum, uint32** ppOps)
    {
        return expr::entry::expr_get_operations(h, pOpNum, ppOps);
    }
    int32 expr_get_operations_free(uint32* pOps) { return expr::entry::expr_get_operations_free(pOps); }
    int32 expr_calc(const QD3Record* caLastGood, QD3HANDLE h, int32 nTagNum, const QD3Record* pRecArray, double* pValue)
    {
        return expr::entry::expr_calc(caLastGood, h, nTagNum, pRecArray, pValue);
    }

    // ---- tags of every class (config/TagCommon.cpp)
    // Deleted tags leave the two name caches; their type stays cached.
    int32 tag3_delete_tags(int32 nTagNum, const uint32* pTagIDArray, int32* pErrCodeArray);
    // Names from szTagName; a resolved item's record gets id, name, type
    // and class, a failed one is left as it was.
    int32 tag3_query_tags_basic_info_by_name(int64 nTagClassMask, int32 nTagNum, QD3TagBasicInfo* pInfoArray,
                                             int32* pErrCodeArray);
    // Result sets of QD3CommTagProp; nothing is sent before the first step.
    // Class bits 0 to 5 that are clear exclude their class; the access form
    // excludes none when bit 6 (all) is set.
    int32 tag3_query_specify_page_tags_cond(int64 nTagClassMask, const QD3PageQueryTagParam* pParam,
                                            QD3HANDLE* phResultSet);
    int32 tag3_query_specify_page_tags_cond_access(const char* szUserName, int64 nTagClassMask,
                                                   const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
    // Class 6 (all) adds no class condition.
    int32 tag3_query_tag_num_cond(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet* pSet, int32* pnTagNum);
    int32 tag3_query_tag_num_cond_access(const char* szUserName, QD3_TAG_CLASS nTagClass,
                                         const QD3FilterItemSet* pSet, int32* pnTagNum);
    // Ids from nTagID; a found item's record is overwritten.
    int32 tag3_query_tags_common_prop(int64 nTagClassMask, int32 nTagNum, int64 nPropMask,
                                      QD3CommTagProp* pPropArray, int32* pErrCodeArray);
    // Arrays of the library, released by the free functions below;
    // pErrCodeArray is neither read nor written.
    int32 tag3_query_all_tags_prop(int64 nTagClassMask, int32* pnTagNum, int64 nPropMask,
                                   QD3CommTagProp** ppPropArray, int32* pErrCodeArray);
    // nCollectorID travels as the property mask of the request.
    int32 tag3_query_all_tags_prop_ex(int64 nTagClassMask, int32* pnTagNum, int64 nCollectorID,
                                      QD3PtTagProp** ppPropArray, int32* pErrCodeArray);
    static void tag3_free_all_tags_prop(QD3CommTagProp* pPropArray);
    static void tag3_free_all_tags_prop_ex(QD3PtTagProp* pPropArray);
    // The reply's codes land in the caller's slots (at most nTagNum); the
    // result is the reply's own code, item failures aside.
    int32 tag3_update_tagnames(int32 nTagNum, const char (*szOldTagNames)[256], const char (*szNewTagNames)[256],
                               int32* pErrCodeArray);
    // Result set of QD3TagNameHistory.
    int32 tag3_query_tagnames_history(QD3HANDLE* phResultSet);

    // One page of the result sets above: nAsked items from position nStart
    // into pItems (a result set's page), the count received in *pnCount.
    int32 tag3_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                                               CPageItems<QD3CommTagProp>& pItems, int32* pnCount);
    int32 tag3_query_specify_page_tags_cond_access_in(const std::string& strUserName,
                                                      const C3TagQueryCondition& cond, uint32 nStart,
                                                      int32 nAsked, CPageItems<QD3CommTagProp>& pItems,
                                                      int32* pnCount);
    int32 tag3_query_tagnames_history_in(uint32 nStart, int32 nAsked, CPageItems<QD3TagNameHistory>& pItems,
                                         int32* pnCount);

    // ---- tag names through the client caches (config/TagNames.cpp)
    int32 tag3_delete_tag(uint32 nTagID);
    // Every matching tag, the common properties of nPropMask.
    int32 tag3_query_tags_cond(int64 nTagClassMask, const QD3FilterItemSet* pSet, int64 nPropMask,
                               QD3HANDLE* phResultSet);
    // Answered from the name cache when every name is there; otherwise all
    // names are resolved in one request and cached.
    int32 tag3_query_ids_by_names(int32 nTagNum, const char (*szTagNames)[256], uint32* pTagIDArray,
                                  int32* pErrCodeArray);
    int32 tag3_query_id_by_name(const char* szName, uint32* pnTagID);
    // Always resolved by the config centre; refreshes names and types.
    int32 tag3_update_tags_cache(int32 nTagNum, const char (*szTagNames)[256], uint32* pTagIDArray,
                                 int32* pErrCodeArray);
    // Caches what the config centre answered for one name: the id both
    // ways, or id 0 with its code; bWithType also caches a resolved type.
    void CacheTagName(const std::string& strName, int32 nCode, const QD3TagBasicInfo& info, bool bWithType);

    // ---- tag families: point, alarm, SPC, statistics, calculated
    // (config/TagFamily.cpp), the same five members for each prefix:
    // pt3_, am3_, spc3_, st3_ and ca3_ with QD3PtTagProp, QD3AlarmTagProp,
    // QD3SpcTagProp, QD3StatsTagProp and QD3CalcTagProp.
    // - _add_tags sends the items its check accepted and writes each one's
    //   code and new id;
    // - _modify_tags_prop sends every item with the id of pTagIDArray and
    //   its pruned mask;
    // - _query_tag_prop reads one tag into the record;
    // - _query_specify_page_tags_cond returns a result set of the family's
    //   record, which fetches nothing before the first step;
    // - _query_specify_page_tags_cond_in is one page of it: nAsked tags
    //   from position nStart into pItems, the count received in *pnCount.
#define QD3_TAG_FAMILY_MEMBERS(prefix, Rec)                                                                   \
    int32 prefix##_add_tags(int32 nTagNum, const Rec* pTagPropArray, const QD3Mask* pMaskArray,               \
                            const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray);           \
    int32 prefix##_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const Rec* pTagPropArray,       \
                                    const QD3Mask* pMaskArray, int32* pErrCodeArray);                         \
    int32 prefix##_query_tag_prop(uint32 nTagID, Rec* pProp);                                                 \
    int32 prefix##_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);  \
    int32 prefix##_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart,            \
                                                   int32 nAsked, CPageItems<Rec>& pItems, int32* pnCount);
    QD3_TAG_FAMILY_MEMBERS(pt3, QD3PtTagProp)
    QD3_TAG_FAMILY_MEMBERS(am3, QD3AlarmTagProp)
    QD3_TAG_FAMILY_MEMBERS(spc3, QD3SpcTagProp)
    QD3_TAG_FAMILY_MEMBERS(st3, QD3StatsTagProp)
    QD3_TAG_FAMILY_MEMBERS(ca3, QD3CalcTagProp)
#undef QD3_TAG_FAMILY_MEMBERS
    // ---- cloud and big-data sync registrations (config/CloudSync.cpp)
    // Adds send the items their check accepted and map the reply's codes
    // back to those positions; deletes send every name. Registrations are
    // addressed by tag name.
    int32 cloudsyn_qel_add_tags(int32 nTagNum, const QD3CloudTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                int32* pErrCodeArray);
    int32 cloudsyn_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray);
    int32 cloud_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
    int32 cloud_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                                                CPageItems<QD3CloudTagProp>& pItems, int32* pnCount);
    int32 big_data_syn_qel_add_tags(int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                    const QD3Mask* pMaskArray, int32* pErrCodeArray);
    int32 big_data_syn_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray);
    int32 big_data_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet);
    int32 big_data_query_specify_page_tags_cond_in(const C3TagQueryCondition& cond, uint32 nStart, int32 nAsked,
                                                   CPageItems<QD3BigDataTagProp>& pItems, int32* pnCount);
    int32 big_data_modify_tags_prop(int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                    const QD3Mask* pMaskArray, int32* pErrCodeArray);

    // ---- digital sets and the client's digital-set cache
    // (config/Digitalset.cpp)
    int32 pt3_add_digitalset(const QD3DigitalSet* pDigitalSet);
    int32 pt3_delete_digitalset(const char* szDigitalSetName);
    int32 pt3_modify_digitalset(const QD3DigitalSet* pDigitalSet, int32 nStateNum, const QD3DsStateInfo* pStateArray);
    // Result sets of QD3DigitalSet and QD3DsStateInfo; nothing is sent
    // before the first step.
    int32 pt3_query_all_digitalsets(QD3HANDLE* phResultSet);
    int32 pt3_query_digitalset_all_state_infos(const QD3DigitalSet* pDigitalSet, QD3HANDLE* phResultSet);
    // Every set, or every state of one set, in one reply (nWanted is the
    // page size the result set asks for).
    int32 pt3_query_all_digitalsets_in(int32 nWanted, std::vector<C3DigitalSet>& sets);
    int32 pt3_query_digitalset_all_state_infos_in(const C3DigitalSet& ds, int32 nWanted,
                                                  std::vector<C3DsStateInfo>& states);
    // The state name of a value of the set named szDSName, asked of the
    // config centre; 119682 (output untouched) when the set has no such
    // value.
    int32 pt3_query_digitalset_state_name(const char* szDSName, int32 nStateValue, char* szDSStateName);
    // Fills the digital-set cache from the config centre: every DIGITAL
    // tag's set, then the states of each set not cached yet.
    int32 pt3_cache_digitalsets();

    // The value type of a tag: from the type cache, else from the tag's
    // common properties (then cached). 7 (BLOB) stays in *pTagType when
    // the tag is not found.
    int32 pt3_query_tag_type(uint32 nTagID, QD3_TAG_TYPE* pTagType);

    // ---- snapshots, the asynchronous queue, history and state names
    // (data/Snapshot.cpp, api/SendQueue.cpp, data/Archive.cpp,
    // config/DigitalsetName.cpp)
    enum SN_DATA_ORDER { SN_DATA_ORDER_YES = 0, SN_DATA_ORDER_NO = 1, SN_DATA_ORDER_YES_NOWAIT = 2 };
    // The save engine: each data node's records in one request (or one
    // queued batch), the per-record codes at the caller's positions. An id
    // whose node-local part is 0 is not routed and keeps 119512.
    int32 sn_deal_save_tags_snapshots(SN_DATA_ORDER nMode, int32 nRecNum, const uint32* pIDArray,
                                      const QD3Record* pRecArray, int32* pErrCodeArray);
    int32 sn3_save_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                             int32* pErrCodeArray);
    int32 sn3_save_tags_disorder_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                           int32* pErrCodeArray);
    int32 sn3_save_snapshots_nowait(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                    int32* pErrCodeArray);
    // Many records of one tag; the node's code, the per-record codes 0.
    int32 sn3_save_disorder_snapshots(int32 nRecNum, uint32 nTagID, const QD3Record* pRecArray,
                                      int32* pErrCodeArray);
    int32 sn3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, QD3Record* pRecordArray,
                              int32* pErrCodeArray);
    int32 ar3_query_raw_records(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pRecNum, QD3Record* pRecArray);
    int32 ar3_query_raw_records_num(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pnRecNum);
    int32 ar3_query_specify_num_raw_recs(uint32 nTagID, const QD3Time* pTime, bool bHistorical,
                                         int32* pQueryRecNum, QD3Record* pRecArray);
    int32 ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, int32 nTagNum,
                                           QD3Record* pRecArray, int32* pErrCodeArray);
    int32 ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, int32 nRecNum,
                                                const uint32* pTagIDArray, QD3Record* pRecArray,
                                                int32* pErrCodeArray);
    int32 ar3_delete_record(uint32 nTagID, const QD3Time* pTime);
    int32 ar3_modify_record(uint32 nTagID, const QD3Record* pRec);
    // The state name of a value of a digital tag from the digital-set cache
    // alone: -1 (output untouched) when the tag, its set or the value is
    // not cached; else 0 and the 64-byte output holds the name.
    int32 pt3_query_digitalset_state_name(uint32 nTagID, int32 nStateValue, char* szDSStateName);
    // 0 when a copy of the batch was queued; 119757 when the queue is full
    // (the batch's value buffers are then freed).
    int32 pushMessage(Messagebatch& batch);
    // The sender thread: sends the queued batches in order until should_exit.
    int32 queueProcess();
    // Frees what is still queued (after the sender stopped).
    void DiscardQueuedBatches();
    std::deque<Messagebatch> sendQueue;  // guarded by m_mutexQueue
    // Test hooks: the sender leaves the queue alone while held; the save
    // engine and the raw history read call the hook with their node list
    // once preprocessing is over.
    std::atomic<bool> queue_hold_for_test{false};
    std::function<void(const std::vector<uint32>&)> preprocessed_for_test;
    // ---- alarm and SPC alarm records, acknowledgements, comments and marks
    // (data/AmRecord.cpp, data/SpcRecord.cpp, data/AmMarks.cpp)
    // Snapshots: records and per-item codes at the caller's positions;
    // 119624 when a node was partly successful, or when some nodes
    // succeeded and others failed; else the last node's result.
    int32 am3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3AlarmRecord* pRecArray,
                              int32* pErrCodeArray);
    int32 spc3_query_snapshots(int32 nRecNum, uint32* pTagIDArray, int64 nMask, QD3SpcRecord* pRecArray,
                               int32* pErrCodeArray);
    // Result sets of records; nothing goes to a data node before the first
    // step. The group forms ask the config centre for the group's nodes.
    int32 am3_query_tag_records(uint32 nTagID, const QD3AlarmQuery* pQuery, int64 nMask, QD3HANDLE* phResultSet);
    int32 am3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3AlarmQuery* pQuery,
                                     int64 nMask, QD3HANDLE* phResultSet);
    int32 am3_query_group_records(uint32 nAlarmGroupID, const QD3AlarmQuery* pQuery, int64 nMask,
                                  QD3HANDLE* phResultSet);
    int32 spc3_query_tag_records(uint32 nTagID, const QD3SPCQuery* pQuery, int64 nMask, QD3HANDLE* phResultSet);
    int32 spc3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3SPCQuery* pQuery,
                                      int64 nMask, QD3HANDLE* phResultSet);
    int32 spc3_query_group_records(uint32 nAlarmGroupID, const QD3SPCQuery* pQuery, int64 nMask,
                                   QD3HANDLE* phResultSet);
    // The data nodes holding alarm tags (class ALARM) or SPC tags (any other
    // class) of a group, in the config centre's order.
    int32 am3_query_group_related_datanodes(uint32 nGroupID, QD3_TAG_CLASS nTagClass, std::vector<uint32>& nodeIDs);

    enum DEAL_MARK_ALARM_ENUM {
        DEAL_MARK_ALARMS_ACK = 0,
        DEAL_MARK_ALARMS_COMMENT = 1,
        DEAL_MARK_SPC_ACK = 2,
        DEAL_MARK_SPC_COMMENT = 3,
    };
    // Tells the data nodes of alarms acknowledged or commented; a node's
    // failure lands in its slots. The items' common code (0 when all were
    // taken), else 119624.
    int32 deal_mark_alarms_to_datanode(DEAL_MARK_ALARM_ENUM nKind, int32 nNum, const uint32* pTagIDArray,
                                       const QD3Time* pTimeArray, const char* szComment, int32* pErrCodeArray);
    int32 am3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                 int32* pErrCodeArray);
    int32 am3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                             const char* szComment, int32* pErrCodeArray);
    int32 spc3_acknowledge_alarms(int32 nAckNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                                  int32* pErrCodeArray);
    int32 spc3_comment_alarms(int32 nCommentNum, const uint32* pTagIDArray, const QD3Time* pTimeArray,
                              const char* szComment, int32* pErrCodeArray);
    // Marks kept by the config centre (kinds 0 and 1 only). The add forms
    // copy the config centre's per-alarm codes (117916 when any is not 0);
    // the query forms hand out an array of malloc, freed with free().
    int32 add_mark_alarms_to_configcenter(DEAL_MARK_ALARM_ENUM nKind, int32 nUserID, int32 nNum,
                                          const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                                          const QD3Time* pMarkTimeArray, const char* szComment,
                                          int32* pErrCodeArray);
    int32 query_mark_alarms_to_configcenter(DEAL_MARK_ALARM_ENUM nKind, uint32 nAlarmTagID, const QD3Time* pStart,
                                            const QD3Time* pEnd, int32* pNum, void** ppOut);
    int32 am3_add_acks(int32 nAckNum, int32 nAckerID, const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                       const QD3Time* pAckTimeArray, int32* pErrCodeArray);
    int32 am3_add_comments(int32 nNum, int32 nUserID, const uint32* pTagIDArray, const QD3Time* pAlarmTimeArray,
                           const QD3Time* pCommentTimeArray, const char* szComment, int32* pErrCodeArray);
    int32 am3_query_acks(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                         QD3Ack** ppAcks);
    int32 am3_query_comments(uint32 nAlarmTagID, const QD3Time* pStart, const QD3Time* pEnd, int32* pNum,
                             QD3Comment** ppComments);
    // ---- connection checking, tag-version watch, local settings and login
    // (api/TagVersion.cpp, api/Settings.cpp, config/Login.cpp)
    // The watch: a version read at start, then one every
    // tagversion_period_ticks ticks of 100 ms; a changed version resolves
    // every cached name again. Stop ends it within a tick plus a request.
    int32 start_tag_version_thread();
    int32 stop_tag_version_thread();
    int32 querytagversionthread();
    // 3000 in use; tests shorten it.
    std::atomic<int32> tagversion_period_ticks{3000};
    // For tests: false keeps the watch from starting, so that a test of
    // something else sees no version reads.
    std::atomic<bool> tagversion_starts{true};
    void ut3_set_charset(QD3_CHARSET charset);
    QD3_CHARSET ut3_get_charset();
    // Below 1 keeps the time-out in use.
    void ut3_set_request_timeout(int32 nTimeout);
    // Above 0 sets the page size of result sets and list walks.
    void ut3_set_request_cache_capacity(int32 nCapacity);
    void ut3_set_sn_callback_cache_capacity(int32 nCapacity);
    void ut3_set_am_callback_cache_capacity(int32 nCapacity);

    // ---- change callbacks and pull caches (api/PfnCallback.cpp)
    int32 sn3_register_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn);
    int32 sn3_register_value_change_callback(int32 nTagNum, uint32* pTagIDArray, QD3SnapshotCallbackFunc pfn);
    int32 sn3_unregister_callback();
    int32 sn3_unregister_callback_of_sometag(int32 nTagNum, uint32* pTagIDArray);
    int32 sn3_unregister_value_change_callback();
    int32 sn3_register_rest(int32 nTagNum, QDRegInfo* pRegInfoArray);
    int32 sn3_unregister_callback_rest(int32 nTagNum, QDRegInfo* pRegInfoArray);
    int32 sn3_get_callback_sn(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs);
    int32 sn3_get_callback_sn_value_change(int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs);
    void sn3_free_callback_sn(int32 nRecNum, uint32* pTagIDs, QD3Record* pRecs);
    int32 am3_register_alarm_record_info(QD3AlarmCallbackFUnc pfn);
    int32 am3_unregister_alarm_record_info();
    int32 am3_get_callback_am(int32* pnRecNum, QD3AlarmRecord** ppRecs);
    void am3_free_callback_am(int32 nRecNum, QD3AlarmRecord* pRecs);
    int32 spc3_register_alarm_record_info(QD3SpcCallbackFUnc pfn);
    int32 spc3_unregister_alarm_record_info();
    // 0 or less is 10 seconds; both checking groups use it from their next
    // pass.
    void ut3_set_connection_checking_cycle(int32 nInterval);
    // Bits are only added; bits 1 and 2 also go to the data-node mode.
    void ut3_set_api_option(int64 nOptionMask);
    static int32 ut3_convert_sec_to_rdtime(int32 nSec, QD3TimeStamp* pRDTime);
    // The 32-bit result is stored also when it is refused (119606).
    static int32 ut3_convert_rdtime_to_sec(const QD3TimeStamp* pTime, int32* pnSec);
    // Checked with both config-centre nodes; on success the pair is stored
    // in the connection and handed to the data-node manager.
    int32 sc3_login(const char* szUserName, const char* szPassword);
    int32 sc3_check_auth(const char* szUserName, const char* szPassword);
    int32 sc3_modify_password(const char* szUserName, const char* szOldPassword, const char* szNewPassword);
    int32 sc3_reset_password(const char* szUserName, const char* szNewPassword);
    int32 sc3_query_current_user_name(int32 nLen, char* szUserName);
    int32 sc3_query_auth_of_user(const char* szUserName, const char* szAuthItemName, int32* pnAuth);
    // The checking thread's login after a reconnect with the pair it read
    // at login generation nLoginGen: stores nothing when another login was
    // stored meanwhile, and leaves the data-node manager's pair alone.
    // It runs on the connection under check and takes no lock of the API
    // object, so that it may run while the checking group's locks are held.
    int32 sc3_login_again(utility::NetConnection& net, const std::string& strUser,
                          const qd_secret::SecretText& pwd, uint64 nLoginGen);
    // The pair's check: the request to both nodes of pNet (the process's
    // connection when null) and its reply's code.
    int32 CheckAuth(const char* szUser, const char* szPwd, utility::NetConnection* pNet);
    // Xfer on a given connection.
    int32 XferOn(utility::NetConnection& net, BufferPair& pair, bool bBoth);
    std::mutex mtx_tagversion_;  // serialises start and stop of the watch

    // ---- security administration (config/Security.cpp). Single changes
    // return the server's code; lists hand out a result set and send
    // nothing before its first step.
    int32 sc3_add_user(const QD3SecUser* pUser);
    int32 sc3_delete_user(const char* szUserName);
    int32 sc3_modify_user_desc(const char* szUserName, const char* szNewUserDesc);
    int32 sc3_add_group(const QD3SecGroup* pGroup);
    int32 sc3_delete_group(const char* szGroupName);
    int32 sc3_modify_group_desc(const char* szGroupName, const char* szNewGroupDesc);
    int32 sc3_add_user_to_group(const char* szUserName, const char* szGroupName);
    int32 sc3_delete_user_from_group(const char* szUserName, const char* szGroupName);
    int32 sc3_query_manage_security(QD3_SC_ITEM_TYPE nItemType, QD3SecItem* pSecItem);
    int32 sc3_modify_manage_security(QD3_SC_ITEM_TYPE nItemType, const QD3SecItem* pSecItem);
    int32 sc3_add_trust(const QD3SecTrust* pSecTrust);
    int32 sc3_delete_trust(const char* szTrustName);
    int32 sc3_add_ac_rule(const QD3SecACRule* pSecACRule);
    int32 sc3_delete_ac_rule(const char* szRuleName);
    int32 sc3_add_auth_item(const QD3SecAuthItem* pAuthItem);
    int32 sc3_delete_auth_item(const char* szName);
    int32 sc3_modify_auth_item(const QD3SecAuthItem* pAuthItem);
    int32 sc3_add_auth_item_to_group(const char* szAuthItemName, const char* szGroupName);
    int32 sc3_delete_auth_item_from_group(const char* szAuthItemName, const char* szGroupName);
    int32 sc3_add_resource_group(const QD3SecResourceGroup* pResourceGroup);
    int32 sc3_delete_resource_group(const char* szName);
    int32 sc3_modify_resource_group(const QD3SecResourceGroup* pResourceGroup);
    int32 sc3_add_resource_group_to_group(const char* szResourceGroupName, const char* szGroupName);
    int32 sc3_delete_resource_group_from_group(const char* szResourceGroupName, const char* szGroupName);
    // Batches of resource-group-to-tag links: the reply's codes land by
    // position; an item the reply leaves without a code gets 116201.
    int32 sc3_add_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64], const uint32* pTagIDArray,
                                          int32* pErrCodeArray);
    int32 sc3_update_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                             const uint32* pTagIDArray, int32* pErrCodeArray);
    int32 sc3_delete_resource_groups_from_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                               const uint32* pTagIDArray, int32* pErrCodeArray);
    int32 sc3_query_all_users(QD3HANDLE* phResultSet);
    int32 sc3_query_members_of_group(const char* szGroupName, QD3HANDLE* phResultSet);
    int32 sc3_query_all_groups(QD3HANDLE* phResultSet);
    int32 sc3_query_groups_of_user(const char* szUserName, QD3HANDLE* phResultSet);
    int32 sc3_query_all_trusts(QD3HANDLE* phResultSet);
    int32 sc3_query_all_ac_rules(QD3HANDLE* phResultSet);
    int32 sc3_query_all_auth_items(QD3HANDLE* phResultSet);
    int32 sc3_query_auth_items_of_group(const char* szGroupName, QD3HANDLE* phResultSet);
    int32 sc3_query_groups_of_auth_item(const char* szAuthItemName, QD3HANDLE* phResultSet);
    int32 sc3_query_all_resource_groups(QD3HANDLE* phResultSet);
    int32 sc3_query_resource_groups_of_group(const char* szGroupName, QD3HANDLE* phResultSet);
    int32 sc3_query_groups_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet);
    int32 sc3_query_resource_groups_of_tag(uint32 pTagID, QD3HANDLE* phResultSet);
    // Paged by position in the server's list.
    int32 sc3_query_tags_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet);
    int32 sc3_query_tags_of_user(const char* szUserName, QD3HANDLE* phResultSet);
    // Page fetches of the two tag lists: nCapacity ids from position
    // nStartID into items, their number to *pnCount (116202 when the reply
    // holds more).
    int32 sc3_query_tags_of_resource_group_in(const std::string& strName, uint32 nStartID, int32 nCapacity,
                                              CPageItems<uint32>& items, int32* pnCount);
    int32 sc3_query_tags_of_user_in(const std::string& strName, uint32 nStartID, int32 nCapacity,
                                    CPageItems<uint32>& items, int32* pnCount);

    // ---- statistics over history (data/Stats*.cpp)
    int32 st3_tag_stats_calc(uint32 nTagID, const QD3StRelatedParam* pStatsParam, double* pfValue);
    int32 st3_tag_stats_calc_ex(uint32 nTagID, const QD3StRelatedParam* pStatsParam, double* pfValue);
    // Both entry points; ex selects the _ex units and divisors.
    int32 StatsCalc(uint32 nTagID, const QD3StRelatedParam* pStatsParam, double* pfValue, bool ex);

    // ---- lifecycle
    void api_log_init();
    void api_log_release();
    // Stops the library's threads and closes the log; run once at exit.
    void Shutdown();

    LogFileHandle m_logfilehandle = nullptr;
    LogFileInfo m_logfileinfo;
    Verify verifier;
    CGlobalVar globalvar;
    std::thread m_QueuePthread;
    std::atomic<bool> should_exit{false};
    std::mutex m_mutexQueue;
    static const int64 QUEUEMAXSIZE = 10000;

private:
    ~Impl() = default;
    int32 Xfer(BufferPair& pair, bool bBoth);
    // Port of the connected config centre, -1 without a connection.
    int32 ConnectedPort();
    void ReadCCAddresses(const C3Connection& given, int32& nRet);

    std::once_flag shutdown_once_;
};

// The API object, built at the library's load by the first call and never
// deleted.
Impl& GetImpl();

}  // namespace api
}  // namespace qd3

#endif
