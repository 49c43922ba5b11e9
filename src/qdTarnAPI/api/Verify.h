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
    EC_VERIFY_TAG_CLASS = 117808,      // a tag class outside 0 to 6, or a class mask of 0
    EC_VERIFY_RELATION = 119552,       // a condition relation outside 0 to 6
    EC_VERIFY_COND_COUNT = 119554,     // too few conditions
    EC_VERIFY_TAG_COUNT = 119579,      // a tag count of 0 or less (a rename: outside 1 to 1000)
    EC_VERIFY_QUERY_CAPACITY = 119628, // a query capacity or name count below 1
    EC_VERIFY_NAME_TWICE = 119681,     // a name repeating an earlier one of the batch
};

// Largest batch of a rename.
const int32 nMAX_RENAME_NUM = 1000;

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

    // ---- tag batches and queries; batch checks preset every code to 117803
    int32 verify_tag3_delete_tags(int32 nTagNum, const uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_tag3_query_tags_basic_info_by_name(int64 nTagClassMask, int32 nTagNum,
                                                    const QD3TagBasicInfo* pInfoArray, int32* pErrCodeArray) const;
    int32 verify_tag3_query_tags_common_prop(int64 nTagClassMask, int32 nTagNum, int64 nPropMask,
                                             const QD3CommTagProp* pPropArray, int32* pErrCodeArray) const;
    int32 verify_tag3_query_all_tags_prop(int64 nTagClassMask) const;
    // Clears the handle when all passes.
    int32 verify_tag3_query_tagnames_history(QD3HANDLE* phResultSet) const;
    // Each new name by the tag-name rule (the first failure ends the check
    // with its code in its slot); a repeated new name gets 119681, which
    // the check returns after the last name. Old names are not looked at.
    int32 verify_tag3_update_tagnames(int32 nTagNum, const char (*szOldTagNames)[256],
                                      const char (*szNewTagNames)[256], int32* pErrCodeArray) const;
    // Page queries need at least one condition; the handle is cleared when
    // all passes.
    int32 verify_query_specify_page_tags_cond(const QD3PageQueryTagParam* pParam, QD3HANDLE* phResultSet) const;
    int32 verify_query_specify_page_tags_cond_access(const char* szUserName, const QD3PageQueryTagParam* pParam,
                                                     QD3HANDLE* phResultSet) const;
    // Counting takes an empty condition set; the count is preset to 0.
    int32 verify_tag3_query_tag_num_cond(QD3_TAG_CLASS nTagClass, const QD3FilterItemSet* pSet,
                                         int32* pnTagNum) const;
    int32 verify_tag3_query_tag_num_cond_access(const char* szUserName, QD3_TAG_CLASS nTagClass,
                                                const QD3FilterItemSet* pSet, int32* pnTagNum) const;
    int32 verify_cloud_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray) const;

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

private:
    // The set-name rule of the digital-set checks (an empty name passes).
    int32 verify_digitalset_name(const std::string& s) const;
};

}  // namespace api
}  // namespace qd3

#endif
