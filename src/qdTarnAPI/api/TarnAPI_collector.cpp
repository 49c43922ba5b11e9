// The exported C functions of collectors, devices, scan groups, their run
// status, collector versions and alarm groups: each forwards to the API
// object.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;
using qd3::api::Impl;

// The new ID comes back through pnCollectorID because the return value is taken by the code. Later
// calls name the collector by that ID.
QD_API int32 ct3_add_collector(const QD3Collector* pCollector, uint32* pnCollectorID)
{
    return Guarded([&] { return GetImpl().ct3_add_collector(pCollector, pnCollectorID); });
}

QD_API int32 ct3_delete_collector(uint32 nCollectorID)
{
    return Guarded([&] { return GetImpl().ct3_delete_collector(nCollectorID); });
}

QD_API int32 ct3_query_all_collectors(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().ct3_query_all_collectors(phResultSet); });
}

QD_API int32 ct3_query_collector(uint32 nCollectorID, QD3Collector* pCollector)
{
    return Guarded([&] { return GetImpl().ct3_query_collector(nCollectorID, pCollector); });
}

// A collector is looked up by name alone, while devices and scan groups also need the ID of their
// parent.
QD_API int32 ct3_query_collector_id_by_name(const char* szCollectorName, uint32* pnCollecotrID)
{
    return Guarded([&] { return GetImpl().ct3_query_collector_id_by_name(szCollectorName, pnCollecotrID); });
}

QD_API int32 ct3_modify_collector(uint32 nCollectorID, const QD3Collector* pCollector)
{
    return Guarded([&] { return GetImpl().ct3_modify_collector(nCollectorID, pCollector); });
}

QD_API int32 ct3_add_device(const QD3Device* pDevice, uint32* pnDeviceID)
{
    return Guarded([&] { return GetImpl().ct3_add_device(pDevice, pnDeviceID); });
}

QD_API int32 ct3_delete_device(uint32 nDeviceID)
{
    return Guarded([&] { return GetImpl().ct3_delete_device(nDeviceID); });
}

QD_API int32 ct3_query_device(uint32 nDeviceID, QD3Device* pDevice)
{
    return Guarded([&] { return GetImpl().ct3_query_device(nDeviceID, pDevice); });
}

// The name is looked up within one collector, so the collector's ID has to be known first. From
// names alone, the path is collector name to collector ID, then device name to device ID, then
// scan group name to scan group ID.
QD_API int32 ct3_query_device_id_by_name(uint32 nCollectorID, const char* szDeviceName, uint32* pnDeviceID)
{
    return Guarded([&] { return GetImpl().ct3_query_device_id_by_name(nCollectorID, szDeviceName, pnDeviceID); });
}

QD_API int32 ct3_query_devices_of_collector(uint32 nCollectorID, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().ct3_query_devices_of_collector(nCollectorID, phResultSet); });
}

// The device is chosen by nDeviceID, passed apart from the struct that holds its new properties.
QD_API int32 ct3_modify_device(uint32 nDeviceID, const QD3Device* pDevice)
{
    return Guarded([&] { return GetImpl().ct3_modify_device(nDeviceID, pDevice); });
}

// Add, delete, query and modify of scan groups reach methods spelled scangroup, without the second
// underscore; the lookup by name and the list per device keep the exported spelling. A search for
// the exported name misses the first four.
QD_API int32 ct3_add_scan_group(const QD3ScanGroup* pScanGroup, uint32* pnScanGroupID)
{
    return Guarded([&] { return GetImpl().ct3_add_scangroup(pScanGroup, pnScanGroupID); });
}

QD_API int32 ct3_delete_scan_group(uint32 nScanGroupID)
{
    return Guarded([&] { return GetImpl().ct3_delete_scangroup(nScanGroupID); });
}

QD_API int32 ct3_query_scan_group(uint32 nScanGroupID, QD3ScanGroup* pScanGroup)
{
    return Guarded([&] { return GetImpl().ct3_query_scangroup(nScanGroupID, pScanGroup); });
}

QD_API int32 ct3_query_scan_group_id_by_name(uint32 nDeviceID, const char* szScanGroupName, uint32* pnScanGroupID)
{
    return Guarded([&] { return GetImpl().ct3_query_scan_group_id_by_name(nDeviceID, szScanGroupName, pnScanGroupID); });
}

// Last step down the tree: ct3_query_all_collectors, then ct3_query_devices_of_collector for each
// collector, then this for each device. Every step opens a handle of its own, and each one has to
// be freed.
QD_API int32 ct3_query_scan_groups_of_device(uint32 nDeviceID, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().ct3_query_scan_groups_of_device(nDeviceID, phResultSet); });
}

QD_API int32 ct3_modify_scan_group(uint32 nScanGroupID, const QD3ScanGroup* pScanGroup)
{
    return Guarded([&] { return GetImpl().ct3_modify_scangroup(nScanGroupID, pScanGroup); });
}

QD_API int32 pt3_get_collector_version(uint32 nCollectorID, uint32* pnVersion)
{
    return Guarded([&] { return GetImpl().pt3_get_collector_version(nCollectorID, pnVersion); });
}

// The version bounds are passed on as given, without a check here that the start is not above the
// end. pt3_get_collector_version supplies a version number to use as a bound.
QD_API int32 pt3_get_collector_alter_report(uint32 nCollectorID, uint32 nStartVersion, uint32 nEndVersion, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().pt3_get_collector_alter_report(nCollectorID, nStartVersion, nEndVersion, phResultSet); });
}

QD_API int32 am3_add_group(const QD3AlarmGroup* pGroup, uint32* pnGroupID)
{
    return Guarded([&] { return GetImpl().am3_add_group(pGroup, pnGroupID); });
}

// The parent comes after the name here, the reverse of ct3_query_device_id_by_name; the differing
// types make the compiler reject a swap.
QD_API int32 am3_query_group_id(const char* szName, uint32 nParentID, uint32* pnGroupID)
{
    return Guarded([&] { return GetImpl().am3_query_group_id(szName, nParentID, pnGroupID); });
}

QD_API int32 am3_delete_group(uint32 nGroupID)
{
    return Guarded([&] { return GetImpl().am3_delete_group(nGroupID); });
}

QD_API int32 am3_modify_group(uint32 nGroupID, const QD3AlarmGroup* pGroup)
{
    return Guarded([&] { return GetImpl().am3_modify_group(nGroupID, pGroup); });
}

// The groups are named by ID and their properties land in the caller's array, so pGroupArray needs
// room for nGroupNum structs and pErrCodeArray for as many codes.
QD_API int32 am3_query_group_props(int32 nGroupNum, const uint32* pGroupIDArray, QD3AlarmGroup* pGroupArray, int32* pErrCodeArray)
{
    return Guarded([&] { return GetImpl().am3_query_group_props(nGroupNum, pGroupIDArray, pGroupArray, pErrCodeArray); });
}

QD_API int32 am3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().am3_query_group_child_tags(nGroupID, phResultSet); });
}

// Child groups and child tags are separate queries. Walking a whole group tree takes both at each
// group, with this one giving the groups to descend into.
QD_API int32 am3_query_group_child_groups(uint32 nGroupID, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().am3_query_group_child_groups(nGroupID, phResultSet); });
}

// Lists the SPC side of a group through its own method; am3_query_group_child_tags has the same
// signature, so picking the wrong one compiles.
QD_API int32 spc3_query_group_child_tags(uint32 nGroupID, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().spc3_query_group_child_tags(nGroupID, phResultSet); });
}

// Collectors and devices share one status method, and the constant tells it which kind the ID
// belongs to. The number alone cannot: 7 may be a collector as well as a device, so a wrong
// constant would address the other object.
QD_API int32 ct3_update_collector_status(uint32 nCollectorID, uint16 nQuality, int32 nActiveTagNum,
                                         const QD3Time* pTime)
{
    return Guarded([&] {
        return GetImpl().ct3_update_object_status(Impl::COLLECTOR_OBJECT_COLLECTOR, nCollectorID, nQuality,
                                                  nActiveTagNum, pTime);
    });
}

QD_API int32 ct3_update_device_status(uint32 nDeviceID, uint16 nQuality, int32 nActiveTagNum, const QD3Time* pTime)
{
    return Guarded([&] {
        return GetImpl().ct3_update_object_status(Impl::COLLECTOR_OBJECT_DEVICE, nDeviceID, nQuality, nActiveTagNum,
                                                  pTime);
    });
}

// The ry status is a text and has a method of its own, so no object kind is passed and the ID is
// always a collector's.
QD_API int32 ct3_update_collector_ry_status(uint32 nCollectorID, const char* szRyStatus, const QD3Time* pTime)
{
    return Guarded([&] { return GetImpl().ct3_update_collector_ry_status(nCollectorID, szRyStatus, pTime); });
}

// Reads through the shared method as well, so the constant must match the one in
// ct3_update_collector_status. nNum is the length of the IDs, the status structs and the codes
// alike.
QD_API int32 ct3_query_collectors_status(int32 nNum, const uint32* pCollectorIDArray, QD3CtStatusInfo* pStatusArray,
                                         int32* pErrArray)
{
    return Guarded([&] {
        return GetImpl().ct3_query_objects_status(Impl::COLLECTOR_OBJECT_COLLECTOR, nNum, pCollectorIDArray,
                                                  pStatusArray, pErrArray);
    });
}

QD_API int32 ct3_query_devices_status(int32 nNum, const uint32* pDeviceIDArray, QD3CtStatusInfo* pStatusArray,
                                      int32* pErrArray)
{
    return Guarded([&] {
        return GetImpl().ct3_query_objects_status(Impl::COLLECTOR_OBJECT_DEVICE, nNum, pDeviceIDArray, pStatusArray,
                                                  pErrArray);
    });
}

// Fills the same struct type as ct3_query_collectors_status but by another method. Using one array
// for both calls risks overwriting the first answer, so callers that need both keep two arrays.
QD_API int32 ct3_query_collectors_ry_status(int32 nNum, const uint32* pCollectorIDArray,
                                            QD3CtStatusInfo* pStatusArray, int32* pErrArray)
{
    return Guarded([&] {
        return GetImpl().ct3_query_collectors_ry_status(nNum, pCollectorIDArray, pStatusArray, pErrArray);
    });
}

// The interval arrives through pnInterval; the return value is the code and must not be read as a
// time.
QD_API int32 ct3_get_status_update_interval(int32* pnInterval)
{
    return Guarded([&] { return GetImpl().ct3_get_status_update_interval(pnInterval); });
}
