// The exported C interface of the qd3 client library. Each export forwards
// to the API object; no exception leaves the library.
#include <new>

#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

namespace {

using qd3::api::GetImpl;
using qd3::api::Guarded;

// The API object is built when the library is loaded, before any export
// can be called.
const bool g_loaded = (GetImpl(), true);

}  // namespace

// The lambda captures the parameters by reference, so it must run before this export returns;
// stored or handed to another thread, it would read a stack frame that is gone.
QD_API int32 nt3_connect(const QD3Connection* pInfo)
{
    return Guarded([&] { return GetImpl().nt3_connect(pInfo); });
}

QD_API int32 nt3_disconnect(void)
{
    return Guarded([&] { return GetImpl().nt3_disconnect(); });
}

// After a code of 0 the reply belongs to the caller, who reads it and then hands it to
// cc3_cmd_free. ReadTagVersion keeps that order: parse the reply, free it, then use the parsed
// copy. On any other code it frees nothing.
QD_API int32 cc3_cmd(const char* szCmdIn, char** szCmdOut)
{
    return Guarded([&] { return GetImpl().cc3_cmd(szCmdIn, szCmdOut); });
}

// Calls a static member, so a reply is released without going through GetImpl. Guarded yields a
// code and this export has none to give, so the call stands bare and the release must not throw.
QD_API void cc3_cmd_free(char* szCmdOut)
{
    qd3::api::Impl::cc3_cmd_free(szCmdOut);
}

QD_API int32 cc3_query_remote_ry_status(int32* pRyStatus)
{
    return Guarded([&] { return GetImpl().cc3_query_ry_status(pRyStatus); });
}

QD_API int32 cc3_ry_sql(const char* szSQL)
{
    return Guarded([&] { return GetImpl().cc3_ry_sql(szSQL); });
}

QD_API int32 cs3_backup_config_file(const char* szBackupDir, const char* szBackupFileName)
{
    return Guarded([&] { return GetImpl().cs3_backup_config_file(szBackupDir, szBackupFileName); });
}

// pItem is untyped because handles come from queries over different kinds of objects, such as data
// nodes, devices or alarm records. The compiler cannot check the match: the caller passes the
// struct that belongs to the query which made the handle.
QD_API int32 ut3_get_item_step(QD3HANDLE hResultSet, void* pItem)
{
    return Guarded([&] { return GetImpl().ut3_get_item_step(hResultSet, pItem); });
}

// Static like cc3_cmd_free: the handle alone is enough to end a result set.
QD_API void ut3_free_handle(QD3HANDLE hResultSet)
{
    qd3::api::Impl::ut3_free_handle(hResultSet);
}

QD_API int32 ut3_get_server_ms_time(int64* pnMsTime)
{
    return Guarded([&] { return GetImpl().ut3_get_server_ms_time(pnMsTime); });
}

QD_API int32 ut3_query_all_datanodes(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().ut3_query_all_datanodes(phResultSet); });
}

QD_API int32 ut3_add_datanode(const QD3DataNode* pDataNode, uint32* pnNodeID)
{
    return Guarded([&] { return GetImpl().ut3_add_datanode(pDataNode, pnNodeID); });
}

QD_API int32 ut3_delete_datanode(uint32 nNodeID)
{
    return Guarded([&] { return GetImpl().ut3_delete_datanode(nNodeID); });
}

QD_API int32 ut3_modify_datanode(uint32 nNodeID, const QD3DataNode* pDataNode)
{
    return Guarded([&] { return GetImpl().ut3_modify_datanode(nNodeID, pDataNode); });
}

QD_API int32 ut3_query_datanode(uint32 nNodeID, QD3DataNode* pDataNode)
{
    return Guarded([&] { return GetImpl().ut3_query_datanode(nNodeID, pDataNode); });
}

QD_API int32 ut3_query_datanode_id_by_name(const char* szDataNodeName, uint32* pnNodeID)
{
    return Guarded([&] { return GetImpl().ut3_query_datanode_id_by_name(szDataNodeName, pnNodeID); });
}

QD_API int32 ut3_get_cc_status(QD3ConfigCenterStatus* pCCStatus)
{
    return Guarded([&] { return GetImpl().ut3_get_cc_status(pCCStatus); });
}

QD_API int32 pt3_reg_monitored_tag(uint32 nDataNodeID, QD3_MONITOR_TYPE nMonitorType, int32 nTagNum,
                                   const uint32* pTagIDArray)
{
    return Guarded([&] { return GetImpl().pt3_reg_monitored_tag(nDataNodeID, nMonitorType, nTagNum, pTagIDArray); });
}
