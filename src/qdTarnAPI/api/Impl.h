// The one API object of the qd3 client library. Every export forwards to a
// method of it; the rest of the library reaches the settings, the caches,
// the config-centre connection and the data-node manager through it.
#ifndef QD3_IMPL_H
#define QD3_IMPL_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlobleVar.h"
#include "Log.h"
#include "Verify.h"
#include "../data/ExprApi.h"
#include "qd3Struct.h"
#include "velora.h"

namespace qd3 {
class C3Connection;
class C3DataNode;
}

namespace qd3 {
namespace api {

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
    // The tag-version watch; it does not run yet.
    void start_tag_version_thread() {}
    void stop_tag_version_thread() {}

    // ---- data nodes
    // Makes sure every data node of the tags (every catalogue node for an
    // empty list) has a connection object; 0, or the first error of the
    // catalogue lookups (nothing is then added by this call).
    int32 preprocess_datanode(const std::vector<uint32>& tagIDs);
    // The same for data-node ids; the flag plays no part.
    int32 preprocess_datanode(bool bNodeIDs, const std::vector<uint32>& nodeIDs);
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

    // ---- expressions (the engine checks its own arguments)
    int32 expr_verify(const char* sz_expr) { return expr::entry::expr_verify(sz_expr); }
    int32 expr_parse(const char* sz_expr, QD3HANDLE* pParseResult) { return expr::entry::expr_parse(sz_expr, pParseResult); }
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

    // ---- lifecycle
    void api_log_init();
    void api_log_release();
    // The asynchronous snapshot sender; it does not run yet.
    void queueProcess() {}
    // Stops the library's threads and closes the log; run once at exit.
    void Shutdown();

    LogFileHandle m_logfilehandle = nullptr;
    QD3Capacity* qdcapacityArray = nullptr;
    int32* pErrCodeArray = nullptr;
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
