// Argument checks of the exported operations. Each returns 0 or the one code
// the operation returns unchanged, without sending anything.
//
// Conventions of every check: arguments are tested in a fixed order and the
// first failure decides; a null required pointer gives 119501 before any
// content is looked at; lengths are bytes of the system-set form of a text
// (SysString), limits count the terminating NUL (a limit of 32 admits 31
// bytes); texts of fixed arrays are read up to their NUL and never past the
// array. Checks keep no state and take no lock.
#ifndef QD3_VERIFY_H
#define QD3_VERIFY_H

#include <atomic>
#include <string>

#include "data_types.h"
#include "os/os_language.h"
#include "qd3Struct.h"
#include "velora.h"

namespace qd3 {
namespace api {

// Codes of the common rules and of the configuration-object checks.
enum {
    EC_VERIFY_TAG_NAME = 119505,
    EC_VERIFY_ACCESS_TAG = 119582,
    EC_VERIFY_ACCESS_REC = 119583,
    EC_VERIFY_USER_NAME = 119585,
    EC_VERIFY_USER_DESC = 119586,
    EC_VERIFY_PASSWORD = 119587,
    EC_VERIFY_GROUP_NAME = 119588,  // also every failure of an alarm-group name
    EC_VERIFY_GROUP_DESC = 119589,
    EC_VERIFY_TRUST_NAME = 119590,
    EC_VERIFY_IP = 119591,
    EC_VERIFY_SEC_ITEM = 119599,
    EC_VERIFY_AUTH_NAME = 119735,
    EC_VERIFY_RES_GROUP_NAME = 119765,
    EC_VERIFY_RES_GROUP_DESC = 119766,
    EC_VERIFY_COLLECTOR_NAME = 117811,
    EC_VERIFY_COLLECTOR_DESC = 117812,
    EC_VERIFY_COLLECTOR_EXT = 117813,
    EC_VERIFY_DEVICE_NAME = 117814,
    EC_VERIFY_DEVICE_ADDR = 117815,
    EC_VERIFY_DEVICE_DESC = 117816,
    EC_VERIFY_DEVICE_EXT = 117817,
    EC_VERIFY_SCAN_GROUP_NAME = 117818,
    EC_VERIFY_SCAN_GROUP_DESC = 117819,
    EC_VERIFY_SCAN_GROUP_EXT = 117820,
    EC_VERIFY_DATANODE_NAME = 117821,
    EC_VERIFY_DATANODE_DESC = 117822,
    EC_VERIFY_DATANODE_ADDRESS = 117823,
    EC_VERIFY_DATANODE_MACHINE = 117824,
    EC_VERIFY_AM_GROUP_DESC = 119576,
    EC_VERIFY_AM_GROUP_COUNT = 119578,
    EC_VERIFY_DIGITALSET_NAME = 119567,
    EC_VERIFY_DS_STATE_NAME = 119568,
    EC_VERIFY_DS_STATE_COUNT = 119569,
    EC_VERIFY_DS_STATE_VALUE_TWICE = 119680,
    EC_VERIFY_DELETE_COLLECTOR_0 = 119738,
    EC_VERIFY_DELETE_DEVICE_0 = 119739,
    EC_VERIFY_DELETE_SCAN_GROUP_0 = 119740,
    EC_VERIFY_VERSION_ORDER = 110003,
};

// Codes of the data-access checks.
enum {
    EC_VERIFY_DATA_TAG_ID_ZERO = 119512,   // tag id 0
    EC_VERIFY_DATA_REC_NUM = 119545,       // record count 0 or less
    EC_VERIFY_DATA_TAG_NUM = 119579,       // tag count 0 or less
    EC_VERIFY_MONITOR_TYPE = 119581,       // a monitor type other than alarm monitoring
};

class Verify {
public:
    static const QD_OS_CHARSET nSYS = QD_OS_CHARSET_SYS;
    static const size_t nPWD_MIN = 5;
    static const size_t nSAMPLE_MODE_UPPER = 31622400;
    static const size_t nMONTH_DAY_UPPER = 32;
    static const size_t nSECS_IN_ONE_DAY = 86400;

    // The callers' character set, kept equal to the library's setting; a
    // check running while it changes uses the old or the new set.
    std::atomic<QD_OS_CHARSET> charset{QD_OS_CHARSET_SYS};

    // ---- common rules
    // src in the system character set: converted from UTF-8 when the
    // callers speak UNICODE (the caller's bytes when that fails), else copied.
    void SysString(const std::string& src, std::string& dst) const;
    std::string SysString(const std::string& src) const;
    // nErrCode when the system-set form holds nStrLenMax bytes or more.
    int32 verify_string(const std::string& src, size_t nStrLenMax, int32 nErrCode) const;
    int32 verify_string(const char* src, size_t nStrLenMax, int32 nErrCode) const;

    // Null 119501; else 119505 unless 1 to 127 bytes of digits, letters,
    // UTF-8-shaped multibyte sequences and the characters below.
    int32 verify_tag_name(const char* szTagName) const;
    static bool valid_char_within_tag_name(char ch);
    int32 verify_sec_user_name(const char* s) const;      // 119585
    int32 verify_sec_user_password(const char* s) const;  // 119587
    static int32 verify_ip(const char* szIp);             // 119591
    static int32 verify_sec_trust_ip(const char* s) { return verify_ip(s); }
    // Bits 5-4 >= bits 3-2 >= bits 1-0; 119583 as record access, else 119582.
    static int32 verify_access(bool bRec, int32 nRecAccess);
    // Low byte with bits 7 and 6 clear, else 119599.
    static int32 verify_sec_item_sec(int32 n);

    // ---- one length rule per field
    int32 verify_datanode_name(const std::string& s) const;
    int32 verify_datanode_desc(const std::string& s) const;
    int32 verify_datanode_address(const std::string& s) const;
    int32 verify_datanode_machine(const std::string& s) const;
    int32 verify_collector_name(const std::string& s) const;
    int32 verify_collector_desc(const std::string& s) const;
    int32 verify_collector_ext_param(const std::string& s) const;
    int32 verify_device_name(const std::string& s) const;
    int32 verify_device_addr(const std::string& s) const;
    int32 verify_device_desc(const std::string& s) const;
    int32 verify_device_ext_param(const std::string& s) const;
    int32 verify_scan_group_name(const std::string& s) const;
    int32 verify_scan_group_desc(const std::string& s) const;
    int32 verify_scan_group_ext_param(const std::string& s) const;
    // The whole tag-name rule; every failure 119588.
    int32 verify_am_group_name(const std::string& s) const;
    int32 verify_am_group_desc(const std::string& s) const;
    int32 verify_digitalset_state_name(const std::string& s) const;
    int32 verify_sec_user_desc(const std::string& s) const;
    int32 verify_sec_group_name(const std::string& s) const;
    int32 verify_sec_group_desc(const std::string& s) const;
    int32 verify_sec_trust_name(const std::string& s) const;
    int32 verify_sec_auth_name(const std::string& s) const;
    int32 verify_sec_resource_group_name(const std::string& s) const;
    int32 verify_sec_resource_group_desc(const std::string& s) const;

    // ---- record rules: the field rules of one record, first failure wins
    int32 verify_id_priority_object(const QD3DataNode& r) const;
    int32 verify_id_priority_object(const QD3Collector& r) const;
    int32 verify_id_priority_object(const QD3Device& r) const;
    int32 verify_id_priority_object(const QD3ScanGroup& r) const;
    int32 verify_id_priority_object(const QD3AlarmGroup& r) const;
    int32 verify_name_priority_object(const QD3SecUser& r) const;
    int32 verify_name_priority_object(const QD3SecGroup& r) const;
    int32 verify_name_priority_object(const QD3SecAuthItem& r) const;
    int32 verify_name_priority_object(const QD3SecTrust& r) const;
    int32 verify_name_priority_object(const QD3DigitalSet& r) const;

    // ---- configuration objects and utility requests
    // nCCPort: the port of the connected config centre, negative without a
    // connection (117804 after the pointers, before the port rule).
    int32 verify_ut3_add_datanode(const QD3DataNode* pObj, uint32* pnID, int32 nCCPort) const;
    int32 verify_ut3_modify_datanode(uint32 nID, const QD3DataNode* pObj, int32 nCCPort) const;
    int32 verify_ut3_delete_datanode(uint32 nID) const;
    int32 verify_ut3_query_datanode(uint32 nID, const QD3DataNode* pObj) const;
    int32 verify_ut3_query_datanode_id_by_name(const char* szName, uint32* pnID) const;
    int32 verify_ut3_query_all_datanodes(QD3HANDLE* phResultSet) const;

    int32 verify_ct3_add_collector(const QD3Collector* pObj, uint32* pnID) const;
    int32 verify_ct3_add_device(const QD3Device* pObj, uint32* pnID) const;
    int32 verify_ct3_add_scangroup(const QD3ScanGroup* pObj, uint32* pnID) const;
    int32 verify_ct3_modify_collector(uint32 nID, const QD3Collector* pObj) const;
    int32 verify_ct3_modify_device(uint32 nID, const QD3Device* pObj) const;
    int32 verify_ct3_modify_scangroup(uint32 nID, const QD3ScanGroup* pObj) const;
    int32 verify_ct3_delete_collector(uint32 nID) const;
    int32 verify_ct3_delete_device(uint32 nID) const;
    int32 verify_ct3_delete_scangroup(uint32 nID) const;
    int32 verify_ct3_query_collector(uint32 nID, const QD3Collector* pObj) const;
    int32 verify_ct3_query_device(uint32 nID, const QD3Device* pObj) const;
    int32 verify_ct3_query_scangroup(uint32 nID, const QD3ScanGroup* pObj) const;
    int32 verify_ct3_query_collector_id_by_name(const char* szName, uint32* pnID) const;
    int32 verify_ct3_query_device_id_by_name(uint32 nCollectorID, const char* szName, uint32* pnID) const;
    int32 verify_ct3_query_scan_group_id_by_name(uint32 nDeviceID, const char* szName, uint32* pnID) const;
    int32 verify_ct3_query_all_collectors(QD3HANDLE* phResultSet) const;
    int32 verify_ct3_query_devices_of_collector(uint32 nCollectorID, QD3HANDLE* phResultSet) const;
    int32 verify_ct3_query_scan_groups_of_device(uint32 nDeviceID, QD3HANDLE* phResultSet) const;
    int32 verify_pt3_get_collector_version(uint32 nCollectorID, const uint32* pnVersion) const;
    int32 verify_pt3_get_collector_alter_report(uint32 nCollectorID, uint32 nStartVersion, uint32 nEndVersion,
                                                QD3HANDLE* phResultSet) const;

    int32 verify_am3_add_group(const QD3AlarmGroup* pObj, uint32* pnID) const;
    int32 verify_am3_modify_group(uint32 nID, const QD3AlarmGroup* pObj) const;
    int32 verify_am3_delete_group(uint32 nID) const;
    int32 verify_am3_query_group(uint32 nID, const QD3AlarmGroup* pObj) const;
    int32 verify_am3_query_group_id(uint32 nParentID, const char* szName, uint32* pnID) const;
    int32 verify_am3_query_group_props(int32 nGroupNum, const uint32* pGroupIDArray, QD3AlarmGroup* pGroupArray,
                                       int32* pErrCodeArray) const;
    int32 verify_am3_query_group_child_items(uint32 nGroupID, QD3HANDLE* phResultSet) const;

    int32 verify_pt3_add_digitalset(const QD3DigitalSet* pDigitalSet) const;
    int32 verify_pt3_delete_digitalset(const char* szDigitalSetName) const;
    int32 verify_pt3_modify_digitalset(const QD3DigitalSet* pDigitalSet, int32 nStateNum,
                                       const QD3DsStateInfo* pStateArray) const;
    int32 verify_pt3_query_all_digitalsets(QD3HANDLE* phResultSet) const;
    int32 verify_pt3_query_digitalset_all_state_infos(const QD3DigitalSet* pDigitalSet,
                                                      QD3HANDLE* phResultSet) const;

    // Clears *szCmdOut first; 119501 when either pointer is null.
    int32 verify_cc3_cmd(const char* szCmdIn, char** szCmdOut) const;
    int32 verify_cc3_query_ry_status(const int32* pRyStatus) const;
    int32 verify_cc3_ry_sql(const char* szSQL) const;
    int32 verify_cs3_backup_config_file(const char* szBackupDir, const char* szBackupFileName) const;
    // Clears *pnMsTime first.
    int32 verify_ut3_get_server_ms_time(int64* pnMsTime) const;
    // The present contents of the two output pointers: both must be null,
    // since the operation hands out arrays of its own through them.
    int32 verify_ut3_get_capacity(const QD3Capacity* pRecArray, const int32* pErrCodeArray) const;

    // ---- data access. Batch checks do not stop at a tag id of 0: its slot
    // gets 119512 and the check passes. Handles are cleared when a check
    // that names one passes.
    int32 verify_pt3_reg_monitored_tag(uint32 nDataNodeID, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                       const uint32* pTagIDArray) const;
    int32 verify_sn_deal_save_tags_snapshots(int32 nRecNum, const uint32* pIDArray, const QD3Record* pRecArray,
                                             int32* pErrCodeArray) const;
    int32 verify_sn3_save_disorder_snapshots(int32 nRecNum, uint32 nTagID, const QD3Record* pRecArray,
                                             int32* pErrCodeArray) const;
    int32 verify_sn3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, const QD3Record* pRecArray,
                                     int32* pErrCodeArray) const;
    // The callback is not examined and may be null.
    int32 verify_sn3_register_callback(int32 nTagNum, const uint32* pTagIDArray) const;
    template <class Pfn>
    int32 verify_sn3_register_callback(int32 nTagNum, const uint32* pTagIDArray, Pfn) const
    {
        return verify_sn3_register_callback(nTagNum, pTagIDArray);
    }
    int32 verify_sn3_unregister_callback_of_sometag(int32 nTagNum, const uint32* pTagIDArray) const;
    int32 verify_sn3_register_rest(int32 nTagNum, const QDRegInfo* pRegInfoArray) const;
    int32 verify_sn3_get_callback_sn(const int32* pnRecNum, uint32** ppTagIDs, QD3Record** ppRecs) const;
    int32 verify_am3_get_callback_am(const int32* pnRecNum, QD3AlarmRecord** ppRecs) const;
    int32 verify_ar3_query_raw_records(uint32 nTagID, const QD3TimeRegion* pRegion, const int32* pRecNum,
                                       const QD3Record* pRecArray) const;
    // Sets *pnRecNum to 0 when it passes.
    int32 verify_ar3_query_raw_records_num(uint32 nTagID, const QD3TimeRegion* pRegion, int32* pnRecNum) const;
    int32 verify_ar3_query_specify_num_raw_recs(uint32 nTagID, const QD3Time* pTime, bool bHistorical,
                                                const int32* pQueryRecNum, const QD3Record* pRecArray) const;
    int32 verify_ar3_query_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, uint32 nTagID, int32 nTagNum,
                                                  const QD3Record* pRecArray, const int32* pErrCodeArray) const;
    int32 verify_ar3_query_tags_interp_records_by_mode(QD3_REC_INTERP_QUERY_MODE nMode, int32 nRecNum,
                                                       const uint32* pTagIDArray, const QD3Record* pRecArray,
                                                       int32* pErrCodeArray) const;
    int32 verify_ar3_delete_record(uint32 nTagID, const QD3Time* pTime) const;
    int32 verify_ar3_modify_record(uint32 nTagID, const QD3Record* pRec) const;
    // Items with a tag id: slot 0 and record zeroed; id 0: slot 119512.
    int32 verify_am3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, int64 nMask,
                                     QD3AlarmRecord* pRecArray, int32* pErrCodeArray) const;
    int32 verify_spc3_query_snapshots(int32 nRecNum, const uint32* pTagIDArray, int64 nMask,
                                      QD3SpcRecord* pRecArray, int32* pErrCodeArray) const;
    int32 verify_am3_query_tag_records(uint32 nTagID, const QD3AlarmQuery* pQuery, int64 nMask,
                                       QD3HANDLE* phResultSet) const;
    int32 verify_spc3_query_tag_records(uint32 nTagID, const QD3SPCQuery* pQuery, int64 nMask,
                                        QD3HANDLE* phResultSet) const;
    // A count of 0 or less, or any tag id 0, gives 119512 for the whole call.
    int32 verify_am3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3AlarmQuery* pQuery,
                                            int64 nMask, QD3HANDLE* phResultSet) const;
    int32 verify_spc3_query_tags_all_records(int32 nTagNum, const uint32* pTagIDArray, const QD3SPCQuery* pQuery,
                                             int64 nMask, QD3HANDLE* phResultSet) const;
    int32 verify_am3_query_group_records(uint32 nAlarmGroupID, const QD3AlarmQuery* pQuery, int64 nMask,
                                         QD3HANDLE* phResultSet) const;
    int32 verify_spc3_query_group_records(uint32 nAlarmGroupID, const QD3SPCQuery* pQuery, int64 nMask,
                                          QD3HANDLE* phResultSet) const;

private:
    // The set-name rule of the digital-set checks (an empty name passes).
    int32 verify_digitalset_name(const std::string& s) const;
};

}  // namespace api
}  // namespace qd3

#endif
