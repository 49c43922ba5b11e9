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
#include <vector>

#include "../../common/api_log_types.h"
#include "data_types.h"
#include "os/os_language.h"
#include "qd3Struct.h"
#include "velora.h"

namespace qd3 {
namespace api {

// Codes of the tag property, mask and batch checks.
enum {
    EC_VERIFY_TAG_DESC = 119506,       // a tag descriptor of 1024 bytes or more
    EC_VERIFY_TAG_TYPE = 119507,       // a tag type the family does not take
    EC_VERIFY_COMP_TYPE = 119508,      // a compression type other than 0 or 1, or SDT compression of a string or blob tag
    EC_VERIFY_COMP_DEV = 119511,       // a negative compression deviation
    EC_VERIFY_EXC_MAX_TIME = 119515,   // a negative exception maximum time
    EC_VERIFY_EXC_DEV = 119516,        // a negative exception deviation
    EC_VERIFY_SPAN = 119518,           // a negative span
    EC_VERIFY_COMP_MAX_TIME = 119519,  // a negative compression maximum time
    EC_VERIFY_MASK_NAME = 119560,      // an add whose mask lacks the tag name
    EC_VERIFY_MASK_TYPE = 119561,      // an add whose mask lacks the tag type
    EC_VERIFY_MASK_SOURCE_TAG = 119573,  // an alarm add whose mask lacks the source tag
    EC_VERIFY_TEST_ACTION = 119580,    // an alarm test selected without its action, or an action without its test
    EC_VERIFY_ST_MASK_SOURCE = 119633,       // a statistics add whose mask lacks the source tag
    EC_VERIFY_ST_MASK_STATS_TYPE = 119634,   // a statistics add whose mask lacks the statistic
    EC_VERIFY_ST_MASK_SAMPLE_MODE = 119635,  // a statistics add whose mask lacks the sample mode or an interpolation property
    EC_VERIFY_ST_MASK_COUNT_PARAM1 = 119636,  // a statistics add whose mask lacks the first count parameter
    EC_VERIFY_ST_MASK_COUNT_PARAM2 = 119637,  // a statistics add whose mask lacks the second count parameter
    EC_VERIFY_ST_STATS_TYPE = 119638,        // a statistic outside 0 to 25
    EC_VERIFY_ST_SAMPLE_START_DATE = 119639,  // a sample start date of 0 or less
    EC_VERIFY_ST_SAMPLE_MODE = 119640,       // a sample mode outside 0 to 4
    EC_VERIFY_ST_SAMPLE_INTERVAL = 119641,   // a sample interval outside 1 to 31622399 in an interval or moving mode
    EC_VERIFY_ST_SAMPLE_OFFSET = 119642,     // a sample offset that is negative or does not fit the mode
    EC_VERIFY_ST_CALC_PERIOD = 119643,       // a calculation period that does not fit the sampling window
    EC_VERIFY_ST_SCAN_PERIOD = 119644,       // a scan period of 0 or less
    EC_VERIFY_ST_PCT_GOOD = 119646,          // a percent good outside 0 to 100
    EC_VERIFY_ST_COUNT_PARAM = 119647,       // count parameters that do not fit the statistic
    EC_VERIFY_ST_DROP_BAD_MODE = 119653,     // a drop-bad mode other than 0 or 1
    EC_VERIFY_ST_MONTH_DAY = 119654,         // a day of the month outside 1 to 31
    EC_VERIFY_ST_MASK_OFFSETS = 119656,      // a daily or monthly statistics add whose mask lacks an offset
    EC_VERIFY_ST_MASK_START_DATE = 119657,   // a statistics add whose mask lacks the sample start date
    EC_VERIFY_ST_MASK_INTERVAL = 119658,     // an interval or moving statistics add whose mask lacks the interval
    EC_VERIFY_ST_MASK_MONTH_DAYS = 119659,   // a monthly statistics add whose mask lacks a day of the month
    EC_VERIFY_CA_MASK_MODE = 119660,         // a calculated add whose mask lacks the mode
    EC_VERIFY_CA_MODE = 119663,              // a calculation mode other than 0 or 1
    EC_VERIFY_CA_PERIOD = 119664,            // a polled calculation period of 0 or less, or an add whose mask lacks it
    EC_VERIFY_CA_MASK_EXPR = 119665,         // a calculated add whose mask lacks the expression
    EC_VERIFY_TIME_DEAD_BAND = 119669,       // a negative time dead band
    EC_VERIFY_VALUE_DEAD_BAND = 119670,      // a negative value dead band
    EC_VERIFY_ADD_COUNT = 119679,            // an add of fewer than 1 or more than 1000 tags
    EC_VERIFY_SPC_MASK_SOURCE = 119687,      // an SPC add whose mask lacks the source tag
    EC_VERIFY_SPC_MASK_CHART = 119688,       // an SPC add whose mask lacks the control-chart type
    EC_VERIFY_SPC_MASK_RULE = 119689,        // an SPC add whose mask lacks the rule
    EC_VERIFY_SPC_CHART_TYPE = 119690,       // a control-chart type other than 13, 14 or 15
    EC_VERIFY_SPC_TRIGGER_MODE = 119691,     // an SPC trigger mode other than 0
    EC_VERIFY_SPC_SAMPLE_SIZE = 119692,      // an SPC sample size of 0 or less
    EC_VERIFY_SPC_SAMPLE_INTERVAL = 119693,  // an SPC sample interval of 0 or less
    EC_VERIFY_SPC_RULE1 = 119694,            // SPC rule 1: a count outside 1 to 99
    EC_VERIFY_SPC_RULE2 = 119695,            // SPC rule 2: a count outside 1 to 99
    EC_VERIFY_SPC_RULE3 = 119696,            // SPC rule 3: a count outside 1 to 99
    EC_VERIFY_SPC_RULE4 = 119697,            // SPC rule 4: a count outside 1 to 99
    EC_VERIFY_SPC_RULE5_M = 119698,          // SPC rule 5: M outside 1 to 99
    EC_VERIFY_SPC_RULE5_N = 119699,          // SPC rule 5: N outside 1 to 99, or M below N
    EC_VERIFY_SPC_RULE6_M = 119700,          // SPC rule 6: M outside 1 to 99
    EC_VERIFY_SPC_RULE6_N = 119701,          // SPC rule 6: N outside 1 to 99, or M below N
    EC_VERIFY_SPC_RULE7 = 119702,            // SPC rule 7: a count outside 1 to 99
    EC_VERIFY_SPC_RULE8 = 119703,            // SPC rule 8: a count outside 1 to 99
    EC_VERIFY_SPC_LIMITS = 119704,           // SPC default limits not ordered UCL >= CL >= LCL
    EC_VERIFY_ST_SAMPLE_TYPE = 119718,       // a sample type outside 0 to 2
    EC_VERIFY_ST_INTERP_PERIOD = 119719,     // an interpolation period of 0 or less, or not above the offset
    EC_VERIFY_ST_INTERP_OFFSET = 119720,     // a negative interpolation offset
    EC_VERIFY_ST_FILTER_FAIL_MODE = 119724,  // a filter-fail mode other than 0 or 1
    EC_VERIFY_ST_FOREVER_STATS = 119729,     // a statistic a statistics tag without end cannot compute
    EC_VERIFY_ST_INTERP_CALC_PERIOD = 119730,  // an interpolation period not below the calculation period
    EC_VERIFY_ST_CONVERSION_TYPE = 119731,   // a conversion type other than 0 or 1
    EC_VERIFY_ST_CONVERSION = 119732,        // a conversion factor below 1
    EC_VERIFY_ST_INTERP_WINDOW = 119733,     // an interpolation period not below the sampling window
    EC_VERIFY_ST_FOREVER_BEGIN_STAMP = 119734,  // a statistics tag without end stamped at the window's beginning
    EC_VERIFY_ST_CALC_BEGIN_STAMP = 119743,  // a calculation period together with stamps at the window's beginning
    EC_VERIFY_ST_MASK_SAMPLE_TYPE = 119744,  // a statistics add whose mask lacks the sample type
    EC_VERIFY_ST_MASK_CALC_PERIOD = 119745,  // a statistics add whose mask lacks the calculation period
    EC_VERIFY_CA_HISTORY_NOTIFY = 119746,    // history calculation asked of a notified calculated tag
    EC_VERIFY_CLOUD_MASK_SYNC = 119750,      // a sync registration whose mask lacks the sync mode
    EC_VERIFY_CLOUD_MASK_PERIOD = 119751,    // a sync registration whose mask lacks the period or the deviation
    EC_VERIFY_CLOUD_SYNC = 119752,           // a sync mode other than 0 or 1
    EC_VERIFY_CLOUD_COMP_DEV = 119753,       // a negative sync compression deviation
};

// Largest batch of a tag add.
const int32 nMAX_ADD_TAG_NUM = 1000;

// Codes of the common rules and of the configuration-object checks.
enum {
    EC_VERIFY_TAG_NAME = 119505,
    EC_VERIFY_ACCESS_TAG = 119582,
    EC_VERIFY_ACCESS_REC = 119583,
    EC_VERIFY_USER_NAME = 119585,
    EC_VERIFY_USER_DESC = 119586,  // a user description of 64 bytes or more
    EC_VERIFY_PASSWORD = 119587,
    EC_VERIFY_GROUP_NAME = 119588,  // a security group name of 32 bytes or more, or an alarm-group name that breaks the tag-name rule
    EC_VERIFY_GROUP_DESC = 119589,  // a security group description of 64 bytes or more
    EC_VERIFY_TRUST_NAME = 119590,  // a trust name of 64 bytes or more
    EC_VERIFY_IP = 119591,  // an address that is not a dotted IPv4 address
    EC_VERIFY_SEC_ITEM = 119599,  // a security level outside 0..63
    EC_VERIFY_AUTH_NAME = 119735,  // an authorisation name of 32 bytes or more
    EC_VERIFY_RES_GROUP_NAME = 119765,  // a resource group name of 32 bytes or more
    EC_VERIFY_RES_GROUP_DESC = 119766,  // a resource group description of 64 bytes or more
    EC_VERIFY_COLLECTOR_NAME = 117811,  // a collector name of 64 bytes or more
    EC_VERIFY_COLLECTOR_DESC = 117812,  // a collector description of 128 bytes or more
    EC_VERIFY_COLLECTOR_EXT = 117813,  // a collector's extension parameter of 512 bytes or more
    EC_VERIFY_DEVICE_NAME = 117814,  // a device name of 64 bytes or more
    EC_VERIFY_DEVICE_ADDR = 117815,  // a device address of 32 bytes or more
    EC_VERIFY_DEVICE_DESC = 117816,  // a device description of 128 bytes or more
    EC_VERIFY_DEVICE_EXT = 117817,  // a device's extension parameter of 512 bytes or more
    EC_VERIFY_SCAN_GROUP_NAME = 117818,  // a scan group name of 64 bytes or more
    EC_VERIFY_SCAN_GROUP_DESC = 117819,  // a scan group description of 128 bytes or more
    EC_VERIFY_SCAN_GROUP_EXT = 117820,  // a scan group's extension parameter of 512 bytes or more
    EC_VERIFY_DATANODE_NAME = 117821,  // a data node name of 32 bytes or more
    EC_VERIFY_DATANODE_DESC = 117822,  // a data node description of 64 bytes or more
    EC_VERIFY_DATANODE_ADDRESS = 117823,  // a data node address of 256 bytes or more
    EC_VERIFY_DATANODE_MACHINE = 117824,  // a data node machine name of 256 bytes or more
    EC_VERIFY_AM_GROUP_DESC = 119576,  // an alarm group description of 128 bytes or more
    EC_VERIFY_AM_GROUP_COUNT = 119578,  // an alarm-group count of 0 or less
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
    EC_VERIFY_TAG_ID_ZERO = 119512,    // a tag id of 0
    EC_VERIFY_SEC_ITEM_TYPE = 119597,  // a management-security item type above 3
    EC_VERIFY_RES_GROUP_TAG = 110706,  // resource groups asked of tag id 0
};

// Largest batch of a rename.
const int32 nMAX_RENAME_NUM = 1000;
// Codes of the data-access checks.
enum {
    EC_VERIFY_DATA_REC_NUM = 119545,       // record count 0 or less, or more than one request carries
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

    // ---- security administration. Pointers first (119501), then the rules
    // in argument order; list checks clear the handle when they pass.
    int32 verify_sc3_add_user(const QD3SecUser* pUser) const;
    int32 verify_sc3_delete_user(const char* szUserName) const;
    int32 verify_sc3_modify_user_desc(const char* szUserName, const char* szNewUserDesc) const;
    int32 verify_sc3_add_group(const QD3SecGroup* pGroup) const;
    int32 verify_sc3_delete_group(const char* szGroupName) const;
    int32 verify_sc3_modify_group_desc(const char* szGroupName, const char* szNewGroupDesc) const;
    int32 verify_sc3_add_user_to_group(const char* szUserName, const char* szGroupName) const;
    int32 verify_sc3_delete_user_from_group(const char* szUserName, const char* szGroupName) const;
    int32 verify_sc3_add_auth_item(const QD3SecAuthItem* pAuthItem) const;
    int32 verify_sc3_modify_auth_item(const QD3SecAuthItem* pAuthItem) const;
    int32 verify_sc3_delete_auth_item(const char* szAuthItemName) const;
    int32 verify_sc3_add_auth_item_to_group(const char* szAuthItemName, const char* szGroupName) const;
    int32 verify_sc3_delete_auth_item_from_group(const char* szAuthItemName, const char* szGroupName) const;
    int32 verify_sc3_add_resource_group(const QD3SecResourceGroup* pResourceGroup) const;
    int32 verify_sc3_modify_resource_group(const QD3SecResourceGroup* pResourceGroup) const;
    int32 verify_sc3_delete_resource_group(const char* szResourceGroupName) const;
    int32 verify_sc3_add_resource_group_to_group(const char* szResourceGroupName, const char* szGroupName) const;
    int32 verify_sc3_delete_resource_group_from_group(const char* szResourceGroupName,
                                                      const char* szGroupName) const;
    // Count (119579), arrays (119501), then every item's name, read from
    // its 64-byte row up to a NUL within the first 63 bytes: a failing
    // item's code becomes 119765, other codes are not written; 119765 when
    // any item failed. Tag ids are not examined.
    int32 verify_sc3_add_resource_groups_to_tags(int32 nTagNum, const char (*szResourceGroupName)[64],
                                                 const uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_sc3_update_resource_groups_to_tags(int32 nTagNum, const char (*szResourceGroupName)[64],
                                                    const uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_sc3_delete_resource_groups_from_tags(int32 nTagNum, const char (*szResourceGroupName)[64],
                                                      const uint32* pTagIDArray, int32* pErrCodeArray) const;
    // One link: a null name 119501, tag id 0 119579, the name rule; nErrCode
    // cleared when all passes.
    int32 verify_sc3_add_resource_group_to_tag(const char* szResourceGroupName, const uint32& nTagID,
                                               int32& nErrCode) const;
    int32 verify_sc3_delete_resource_group_from_tag(const char* szResourceGroupName, const uint32& nTagID,
                                                    int32& nErrCode) const;
    // Both addresses before the name and the user.
    int32 verify_sc3_add_trust(const QD3SecTrust* pTrust) const;
    int32 verify_sc3_add_ac_rule(const QD3SecACRule* pRule) const;
    // Also the check of deleting an access rule.
    int32 verify_sc3_delete_trust(const char* szTrustName) const;
    int32 verify_sc3_query_all_users(QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_all_groups(QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_all_resource_groups(QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_all_auth_items(QD3HANDLE* phResultSet) const;
    // Also the check of listing the access rules.
    int32 verify_sc3_query_all_trusts(QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_members_of_group(const char* szGroupName, QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_auth_items_of_group(const char* szGroupName, QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_resource_groups_of_group(const char* szGroupName, QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_groups_of_user(const char* szUserName, QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_tags_of_user(const char* szUserName, QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_groups_of_auth_item(const char* szAuthItemName, QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_groups_of_resource_group(const char* szResourceGroupName,
                                                    QD3HANDLE* phResultSet) const;
    int32 verify_sc3_query_tags_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet) const;
    // Tag id 0 gives 110706 before the handle is looked at.
    int32 verify_sc3_query_resource_groups_of_tag(uint32 pTagID, QD3HANDLE* phResultSet) const;
    // Item types above 3 give 119597; there is no lower bound.
    int32 verify_sc3_query_manage_security(int32 nItemType, const QD3SecItem* pSecItem) const;
    int32 verify_sc3_modify_manage_security(int32 nItemType, const QD3SecItem* pSecItem) const;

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
    // The arrays and every name in them non-null (119501), then the count.
    int32 verify_cloud_delete_tags(int32 nTagNum, const char** pTagNameArray, int32* pErrCodeArray) const;
    // One tag's properties: the id (0 gives 119512), then the record.
    int32 verify_pt3_query_tag_prop(uint32 nTagID, const QD3PtTagProp* pProp) const;
    int32 verify_am3_query_tag_prop(uint32 nTagID, const QD3AlarmTagProp* pProp) const;
    int32 verify_st3_query_tag_prop(uint32 nTagID, const QD3StatsTagProp* pProp) const;
    int32 verify_ca3_query_tag_prop(uint32 nTagID, const QD3CalcTagProp* pProp) const;
    int32 verify_spc3_query_tag_prop(uint32 nTagID, const QD3SpcTagProp* pProp) const;
    // As the property queries; the type is preset to BLOB (7) when all passes.
    int32 verify_pt3_query_tag_type(uint32 nTagID, QD3_TAG_TYPE* pTagType) const;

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

    // ---- tag properties, masks and batches of every family.
    // Log of the checks that write one (the big-data add); none while null.
    std::atomic<LogFileHandle> log{nullptr};

    // Bits an add must carry, the first missing one deciding.
    static int32 verify_mask_add_pt(const QD3Mask& mask);
    static int32 verify_mask_add_am(const QD3Mask& mask);
    static int32 verify_mask_add_ca(const QD3Mask& mask);
    static int32 verify_mask_add_spc(const QD3Mask& mask);
    static int32 verify_mask_add_cloud_qel(const QD3Mask& mask);
    // Depends on the sample type and mode and on the statistic.
    static int32 verify_mask_add_st(const QD3Mask& mask, const QD3StatsTagProp& prop);

    // Clear the bits a modify may not change (name, dates, creator, id,
    // type, class and some of the family's own); other bits stay.
    static void pruning_mask_modify_pt(QD3Mask& mask);
    static void pruning_mask_modify_am(QD3Mask& mask);
    static void pruning_mask_modify_st(QD3Mask& mask);
    static void pruning_mask_modify_ca(QD3Mask& mask);
    static void pruning_mask_modify_spc(QD3Mask& mask);

    // The rules of the properties whose bits are set, first failure wins.
    int32 verify_add_tag_pt(const QD3Mask& mask, const QD3PtTagProp& prop) const;
    int32 verify_add_tag_am(const QD3Mask& mask, const QD3AlarmTagProp& prop) const;
    int32 verify_add_tag_st(const QD3Mask& mask, const QD3StatsTagProp& prop) const;
    int32 verify_add_tag_ca(const QD3Mask& mask, const QD3CalcTagProp& prop) const;
    int32 verify_add_tag_spc(const QD3Mask& mask, const QD3SpcTagProp& prop) const;
    // Read only the common mask (name, sync, period, deviation).
    int32 verify_add_tag_cloud_qel(const QD3Mask& mask, const QD3CloudTagProp& prop) const;
    int32 verify_add_tag_big_data_qel(const QD3Mask& mask, const QD3BigDataTagProp& prop) const;
    // The add rules on a mask already pruned.
    int32 verify_modify_tag_pt(const QD3Mask* mask, const QD3PtTagProp& prop) const;
    int32 verify_modify_tag_am(const QD3Mask* mask, const QD3AlarmTagProp& prop) const;
    int32 verify_modify_tag_st(const QD3Mask* mask, const QD3StatsTagProp& prop) const;
    int32 verify_modify_tag_ca(const QD3Mask* mask, const QD3CalcTagProp& prop) const;
    int32 verify_modify_tag_spc(const QD3Mask* mask, const QD3SpcTagProp& prop) const;

    // Single values; a not-a-number passes every not-negative test.
    static int32 verify_comp_dev(float fCompDev);
    static int32 verify_comp_max_time(int32 nCompMaxTime);
    static int32 verify_comp_type(QD3_COMP_TYPE nCompType);
    static int32 verify_exc_max_time(int32 nExcMaxTime);
    static int32 verify_exc_dev(float fExcDev);
    static int32 verify_span(float fSpan);
    static int32 verify_tag_type(QD3_TAG_TYPE nTagType);
    static int32 verify_time_dead_band(int32 nTimeDeadBand);
    static int32 verify_value_dead_band(float fValueDeadBand);
    static int32 verify_calc_mode(QD3_CALC_MODE nCalcMode);
    static int32 verify_calc_period(int32 nCalcPeriod);
    // The expression checker's code, unchanged.
    static int32 verify_calc_expr(const std::string& expr);
    static int32 verify_spc_ctrl_chart_type(QD3_SPC_CTRL_CHART_TYPE nCtrlChartType);
    static int32 verify_spc_trigger_mode(QD3_SPC_TRIGGER_MODE nTriggerMode);
    static int32 verify_spc_sample_size(int32 nSampleSize);
    static int32 verify_spc_sample_interval(int32 nSampleInterval);
    static bool verify_spc_rule_nrule(uint32 n);
    static int32 verify_cloudqel_sync(uint32 sync);
    static int32 verify_cloudqel_period(uint32 period);
    static int32 verify_cloudqel_compdev(float comp_dev);
    // TESTk and ACTIONk both set or both clear, k = 1 to 4.
    static int32 verify_mask_am_test_action(int64 nExtMask);
    // Limit-tag names, default limits and the counts of the enabled rules.
    int32 verify_spc_rule(const QD3SpcTagProp& prop) const;

    // Statistics tags.
    static int32 verify_stats_type(QD3_STATS_TYPE nStatsType);
    static int32 verify_sample_start_date(int32 nSampleStartDate);
    static int32 verify_sample_mode(QD3_STATS_SAMPLE_MODE nSampleMode);
    static int32 verify_sample_interval(const QD3StatsTagProp& prop);
    static int32 verify_sample_month_day(uint8 nDay);
    static int32 verify_scan_period(int32 nScanPeriod);
    static int32 verify_pct_good(float fPctGood);
    static int32 verify_drop_bad_mode(QD3_STATS_DROP_BAD_MODE nDropBadMode);
    static int32 verify_conversion_type(QD3_STATS_CONVERSION_TYPE nConversionType);
    static int32 verify_filter_fail_mode(QD3_STATS_FILTER_FAIL_MODE nFilterFailMode);
    static int32 verify_sample_offset(int32 nOffset);
    static int32 verify_sample_type(QD3_STATS_SAMPLE_TYPE nSampleType);
    // The calculation period against the sampling window.
    static int32 verify_st_calc_period(const QD3StatsTagProp& prop);
    // The two count parameters against the statistic.
    static int32 verify_stats_type_with_parameter(QD3_STATS_TYPE nStatsType, double dCountParam1,
                                                  double dCountParam2);

    // Batch adds: 1 to 1000 items, the arrays (the data-node name may be
    // null), then per item the mask and property rules and the names
    // accepted so far. Every code is preset to 117803 and every id to 0;
    // a refused item's code becomes its own. 0 when some item was
    // accepted, 117803 when none was.
    int32 verify_pt3_add_tags(int32 nTagNum, const QD3PtTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                              const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_am3_add_tags(int32 nTagNum, const QD3AlarmTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                              const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_st3_add_tags(int32 nTagNum, const QD3StatsTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                              const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_ca3_add_tags(int32 nTagNum, const QD3CalcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                              const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_spc3_add_tags(int32 nTagNum, const QD3SpcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                               const char* szDataNodeName, uint32* pTagIDArray, int32* pErrCodeArray) const;
    int32 verify_cloudsyn_qel_add_tags(int32 nTagNum, const QD3CloudTagProp* pTagPropArray,
                                       const QD3Mask* pMaskArray, int32* pErrCodeArray) const;
    // No mask rule; each refused item is logged at DEBUG.
    int32 verify_big_data_syn_qel_add_tags(int32 nTagNum, const QD3BigDataTagProp* pTagPropArray,
                                           const QD3Mask* pMaskArray, int32* pErrCodeArray) const;

    // Batch modifies: 1 item or more, the arrays; every code preset to
    // 117803, vecMask filled with the pruned copies of the masks the
    // request is built from. The first item failing ends the check with
    // its code, written to no slot.
    int32 verify_pt3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3PtTagProp* pTagPropArray,
                                      const QD3Mask* pMaskArray, int32* pErrCodeArray,
                                      std::vector<QD3Mask>& vecMask) const;
    int32 verify_am3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                      const QD3AlarmTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                      int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const;
    int32 verify_st3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                      const QD3StatsTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                      int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const;
    int32 verify_ca3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray, const QD3CalcTagProp* pTagPropArray,
                                      const QD3Mask* pMaskArray, int32* pErrCodeArray,
                                      std::vector<QD3Mask>& vecMask) const;
    int32 verify_spc3_modify_tags_prop(int32 nTagNum, const uint32* pTagIDArray,
                                       const QD3SpcTagProp* pTagPropArray, const QD3Mask* pMaskArray,
                                       int32* pErrCodeArray, std::vector<QD3Mask>& vecMask) const;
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
