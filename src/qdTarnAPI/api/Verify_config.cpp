// Checks of the configuration-object operations (data nodes, collectors,
// devices, scan groups, alarm groups, digital sets) and of the
// config-centre utility requests.
#include <cstring>
#include <set>

#include "Verify.h"
#include "VerifyRules.h"
#include "api_codes.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using detail::field_text;
using verify_rules::AnyNull;
using verify_rules::HandleOut;

namespace {

// A data node may not take the config centre's own port; the backup port
// counts only when there is a backup address.
int32 PortRule(const QD3DataNode& r, int32 nCCPort)
{
    // Tested first, so a negative port gives EC_QD3_NO_CONNECTION whatever the record holds, and
    // it is never compared with the node's ports. Port 0 goes on to the comparisons.
    if (nCCPort < 0)
        return EC_QD3_NO_CONNECTION;
    if (nCCPort == r.nPort)
        return EC_QD3_DATANODE_USES_CC_PORT;
    // With a config centre on port 5000, a node on 5001 whose backup port is 5000 passes while its
    // backup address is empty, and is refused once the address has a first character.
    if (r.szBakAddress[0] != '\0' && nCCPort == r.nBakPort)
        return EC_QD3_DATANODE_USES_CC_PORT;
    return 0;
}

// Add checks: the pointers, then the id cleared (also when the record
// fails), then the record.
template <class R, class Rule>
int32 AddCheck(const R* pObj, uint32* pnID, Rule rule)
{
    // Both pointers have to be known good before the id is written and the record is bound to a
    // reference for the rule.
    if (AnyNull(pObj, pnID))
        return EC_QD3_NULL_ARG;
    *pnID = 0;
    return rule(*pObj);
}

// Look-ups by name: the pointers, the name, then the id cleared.
template <class Rule>
int32 IdByNameCheck(const char* szName, uint32* pnID, Rule rule)
{
    // Building a std::string from a null pointer is undefined behaviour, so this test must stay
    // ahead of the name rule.
    if (AnyNull(szName, pnID))
        return EC_QD3_NULL_ARG;
    // When the name fails, the caller's id keeps its old value, unlike in AddCheck, where it is
    // already 0 by the time the rule runs. Only the return code tells the caller about the
    // failure.
    const int32 rc = rule(std::string(szName));
    if (rc != 0)
        return rc;
    *pnID = 0;
    return 0;
}

}  // namespace

// ---- data nodes

int32 Verify::verify_ut3_add_datanode(const QD3DataNode* pObj, uint32* pnID, int32 nCCPort) const
{
    return AddCheck(pObj, pnID, [&](const QD3DataNode& r) {
        // The port rule comes first, so a record that breaks both rules reports the port's code.
        const int32 rc = PortRule(r, nCCPort);
        return rc != 0 ? rc : verify_id_priority_object(r);
    });
}

int32 Verify::verify_ut3_modify_datanode(uint32, const QD3DataNode* pObj, int32 nCCPort) const
{
    // Applies the same two rules in the same order as the add. The node id has no name and is not
    // tested, so any value passes, 0 included.
    if (pObj == nullptr)
        return EC_QD3_NULL_ARG;
    const int32 rc = PortRule(*pObj, nCCPort);
    return rc != 0 ? rc : verify_id_priority_object(*pObj);
}

// Accepts every id, 0 included, unlike the deletes of collectors, devices and scan groups below.
int32 Verify::verify_ut3_delete_datanode(uint32) const { return 0; }

int32 Verify::verify_ut3_query_datanode(uint32, const QD3DataNode* pObj) const
{
    // Only the pointer is tested; the record is not cleared, so it keeps the caller's contents
    // after this check.
    return pObj == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ut3_query_datanode_id_by_name(const char* szName, uint32* pnID) const
{
    return IdByNameCheck(szName, pnID, [this](const std::string& s) { return verify_datanode_name(s); });
}

int32 Verify::verify_ut3_query_all_datanodes(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }

// ---- collectors, devices, scan groups

int32 Verify::verify_ct3_add_collector(const QD3Collector* pObj, uint32* pnID) const
{
    // The lambda carries only this; the type of the record decides which form of
    // verify_id_priority_object is called. Devices, scan groups and alarm groups are added in the
    // same way.
    return AddCheck(pObj, pnID, [this](const QD3Collector& r) { return verify_id_priority_object(r); });
}

int32 Verify::verify_ct3_add_device(const QD3Device* pObj, uint32* pnID) const
{
    return AddCheck(pObj, pnID, [this](const QD3Device& r) { return verify_id_priority_object(r); });
}

int32 Verify::verify_ct3_add_scangroup(const QD3ScanGroup* pObj, uint32* pnID) const
{
    return AddCheck(pObj, pnID, [this](const QD3ScanGroup& r) { return verify_id_priority_object(r); });
}

int32 Verify::verify_ct3_modify_collector(uint32, const QD3Collector* pObj) const
{
    // The record is dereferenced only in the second branch, so a null pointer never reaches the
    // rule.
    return pObj == nullptr ? EC_QD3_NULL_ARG : verify_id_priority_object(*pObj);
}

int32 Verify::verify_ct3_modify_device(uint32, const QD3Device* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : verify_id_priority_object(*pObj);
}

int32 Verify::verify_ct3_modify_scangroup(uint32, const QD3ScanGroup* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : verify_id_priority_object(*pObj);
}

int32 Verify::verify_ct3_delete_collector(uint32 nID) const
{
    // Id 0 is refused with a code of its own for each kind of object, so the caller can tell which
    // delete failed.
    return nID == 0 ? EC_VERIFY_DELETE_COLLECTOR_0 : 0;
}

int32 Verify::verify_ct3_delete_device(uint32 nID) const { return nID == 0 ? EC_VERIFY_DELETE_DEVICE_0 : 0; }

int32 Verify::verify_ct3_delete_scangroup(uint32 nID) const
{
    return nID == 0 ? EC_VERIFY_DELETE_SCAN_GROUP_0 : 0;
}

int32 Verify::verify_ct3_query_collector(uint32, const QD3Collector* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ct3_query_device(uint32, const QD3Device* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ct3_query_scangroup(uint32, const QD3ScanGroup* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ct3_query_collector_id_by_name(const char* szName, uint32* pnID) const
{
    return IdByNameCheck(szName, pnID, [this](const std::string& s) { return verify_collector_name(s); });
}

int32 Verify::verify_ct3_query_device_id_by_name(uint32, const char* szName, uint32* pnID) const
{
    // The unnamed first id is not tested; only the name and the output pointer decide the result.
    // The scan group look-up below works alike.
    return IdByNameCheck(szName, pnID, [this](const std::string& s) { return verify_device_name(s); });
}

int32 Verify::verify_ct3_query_scan_group_id_by_name(uint32, const char* szName, uint32* pnID) const
{
    return IdByNameCheck(szName, pnID, [this](const std::string& s) { return verify_scan_group_name(s); });
}

int32 Verify::verify_ct3_query_all_collectors(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }

int32 Verify::verify_ct3_query_devices_of_collector(uint32, QD3HANDLE* phResultSet) const
{
    return HandleOut(phResultSet);
}

int32 Verify::verify_ct3_query_scan_groups_of_device(uint32, QD3HANDLE* phResultSet) const
{
    return HandleOut(phResultSet);
}

int32 Verify::verify_pt3_get_collector_version(uint32, const uint32* pnVersion) const
{
    // The version is taken as const and is not reset here, so its old value survives the check.
    return pnVersion == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_pt3_get_collector_alter_report(uint32, uint32 nStartVersion, uint32 nEndVersion,
                                                    QD3HANDLE* phResultSet) const
{
    // Equal versions pass: 5 to 5 is accepted, 6 to 5 is refused. The refusal comes before
    // HandleOut, so the caller's handle is not cleared in that case.
    if (nStartVersion > nEndVersion)
        return EC_VERIFY_VERSION_ORDER;
    return HandleOut(phResultSet);
}

// ---- alarm groups

int32 Verify::verify_am3_add_group(const QD3AlarmGroup* pObj, uint32* pnID) const
{
    return AddCheck(pObj, pnID, [this](const QD3AlarmGroup& r) { return verify_id_priority_object(r); });
}

int32 Verify::verify_am3_modify_group(uint32, const QD3AlarmGroup* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_am3_delete_group(uint32) const { return 0; }

int32 Verify::verify_am3_query_group(uint32, const QD3AlarmGroup* pObj) const
{
    return pObj == nullptr ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_am3_query_group_id(uint32, const char* szName, uint32* pnID) const
{
    return IdByNameCheck(szName, pnID, [this](const std::string& s) { return verify_am_group_name(s); });
}

int32 Verify::verify_am3_query_group_props(int32 nGroupNum, const uint32* pGroupIDArray,
                                           QD3AlarmGroup* pGroupArray, int32* pErrCodeArray) const
{
    // Must precede the memsets: a negative count cast to size_t would become a huge length.
    if (nGroupNum <= 0)
        return EC_VERIFY_AM_GROUP_COUNT;
    if (AnyNull(pGroupIDArray, pGroupArray, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    // Both arrays must have room for nGroupNum entries, as they are cleared in full. The error
    // slots start at 0 here, not at EC_QD3_ITEM_FAILED as in the batch adds and modifies of tags.
    std::memset(static_cast<void*>(pGroupArray), 0, sizeof(QD3AlarmGroup) * static_cast<size_t>(nGroupNum));
    std::memset(pErrCodeArray, 0, sizeof(int32) * static_cast<size_t>(nGroupNum));
    return 0;
}

int32 Verify::verify_am3_query_group_child_items(uint32, QD3HANDLE* phResultSet) const
{
    return HandleOut(phResultSet);
}

// ---- digital sets

int32 Verify::verify_pt3_add_digitalset(const QD3DigitalSet* pDigitalSet) const
{
    // The name is an array inside the record, so it goes through field_text, which reads up to the
    // NUL within the array, before the name rule sees it.
    return pDigitalSet == nullptr ? EC_QD3_NULL_ARG : verify_digitalset_name(field_text(pDigitalSet->szName));
}

int32 Verify::verify_pt3_delete_digitalset(const char* szDigitalSetName) const
{
    // Here the name is a plain C string, so the null test has to come before anything reads it.
    return szDigitalSetName == nullptr ? EC_QD3_NULL_ARG : verify_digitalset_name(szDigitalSetName);
}

int32 Verify::verify_pt3_modify_digitalset(const QD3DigitalSet* pDigitalSet, int32 nStateNum,
                                           const QD3DsStateInfo* pStateArray) const
{
    // Reuses the add check for the null pointer and the set's name, so both are settled before the
    // states are looked at.
    int32 rc = verify_pt3_add_digitalset(pDigitalSet);
    if (rc != 0)
        return rc;
    // Both ends are allowed: 0 and 256 pass, -1 and 257 are refused.
    if (nStateNum < 0 || nStateNum > 256)
        return EC_VERIFY_DS_STATE_COUNT;
    // With no states the array is not looked at, so a null pStateArray is accepted together with a
    // count of 0.
    if (nStateNum == 0)
        return 0;
    if (pStateArray == nullptr)
        return EC_QD3_NULL_ARG;
    // A set keeps one copy of each value, so a repeat shows up as a size below nStateNum. Values
    // 1, 2, 1 leave two entries for three states and give EC_VERIFY_DS_STATE_VALUE_TWICE.
    std::set<int32> values;
    for (int32 i = 0; i < nStateNum; ++i) {
        // A bad state name returns at once, so it is reported ahead of a repeated value, even one
        // that came earlier in the array.
        rc = verify_digitalset_state_name(field_text(pStateArray[i].szStateName));
        if (rc != 0)
            return rc;
        values.insert(pStateArray[i].nStateValue);
    }
    return values.size() < static_cast<size_t>(nStateNum) ? EC_VERIFY_DS_STATE_VALUE_TWICE : 0;
}

int32 Verify::verify_pt3_query_all_digitalsets(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }

int32 Verify::verify_pt3_query_digitalset_all_state_infos(const QD3DigitalSet* pDigitalSet,
                                                          QD3HANDLE* phResultSet) const
{
    // The set is read on the next step, so its pointer has to be tested here. HandleOut tests
    // phResultSet again, but leaving that test to it alone would let a bad name be reported before
    // a null handle pointer.
    if (AnyNull(pDigitalSet, phResultSet))
        return EC_QD3_NULL_ARG;
    const int32 rc = verify_digitalset_name(field_text(pDigitalSet->szName));
    // The handle is cleared only after the name has passed; a refused name leaves it as it was.
    return rc != 0 ? rc : HandleOut(phResultSet);
}

// ---- utility requests

int32 Verify::verify_cc3_cmd(const char* szCmdIn, char** szCmdOut) const
{
    // Clearing comes before the null test, so the output is null even when szCmdIn is missing. It
    // needs its own guard because szCmdOut may itself be null.
    if (szCmdOut != nullptr)
        *szCmdOut = nullptr;
    if (AnyNull(szCmdIn, szCmdOut))
        return EC_QD3_NULL_ARG;
    return 0;
}

int32 Verify::verify_cc3_query_ry_status(const int32* pRyStatus) const
{
    return pRyStatus == nullptr ? EC_QD3_NULL_ARG : 0;
}

// The text itself is not judged here, so an empty statement passes.
int32 Verify::verify_cc3_ry_sql(const char* szSQL) const { return szSQL == nullptr ? EC_QD3_NULL_ARG : 0; }

int32 Verify::verify_cs3_backup_config_file(const char* szBackupDir, const char* szBackupFileName) const
{
    return AnyNull(szBackupDir, szBackupFileName) ? EC_QD3_NULL_ARG : 0;
}

int32 Verify::verify_ut3_get_server_ms_time(int64* pnMsTime) const
{
    // The pointer is tested before the time is preset to 0, so the caller never keeps an older
    // time after a check that passed.
    if (pnMsTime == nullptr)
        return EC_QD3_NULL_ARG;
    *pnMsTime = 0;
    return 0;
}

int32 Verify::verify_ut3_get_capacity(const QD3Capacity* pRecArray, const int32* pErrCodeArray) const
{
    return pRecArray != nullptr || pErrCodeArray != nullptr ? EC_QD3_NULL_ARG : 0;
}

}  // namespace api
}  // namespace qd3
