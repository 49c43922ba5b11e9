// Utility requests to the config centre: text commands, redundancy status
// and SQL, server time, the catalogue of data nodes, the configuration
// backup, and the client's own view of the config centre.
#include <cstring>

#include "../../common/owner_only_file.h"
#include "CfgExchange.h"
#include "Impl.h"
#include "NetConnection.h"
#include "QD3Proto.h"
#include "QDIterator.h"
#include "api_codes.h"
#include "os/os.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using qdproto::CProtoHeader;
using qdproto::CQD3Proto;

namespace {

// Both addresses of a node as one text, "first/second" when there are two.
std::string JoinAddresses(const std::string& first, const std::string& second)
{
    // With one address the text has no slash. The second address decides alone, so an empty first
    // one with a second present yields "/second".
    return second.empty() ? first : first + "/" + second;
}

}  // namespace

// The catalogue of data nodes: its request has no start position.
class CQueryAllDataNodesIT : public CKeptListIT<QD3DataNode, C3DataNode> {
public:
    explicit CQueryAllDataNodesIT(Impl& impl) : impl_(impl) {}

protected:
    int32 FetchList(int32 nWanted, std::vector<C3DataNode>& list) override
    {
        // The vector argument picks the overload that returns the whole catalogue. The wanted
        // count only reaches its log line, because the request carries no count.
        return impl_.ut3_query_all_datanodes_in(nWanted, list);
    }

private:
    // Held by reference, so the Impl must outlive this iterator: each fetch goes back through it.
    Impl& impl_;
};

// Steps any kind of result set through the CITBase interface. Since pItem is untyped, the compiler
// cannot check it: the buffer must be of the record type that the query behind the handle
// delivers, such as QD3DataNode for the node catalogue.
int32 Impl::ut3_get_item_step(QD3HANDLE hResultSet, void* pItem)
{
    if (hResultSet == nullptr || pItem == nullptr)
        return EC_QD3_NULL_ARG;
    CITBase* it = FromHandle(hResultSet);
    if (it == nullptr)
        return EC_QD3_BAD_HANDLE;
    return it->GetNext(pItem);
}

// Takes the iterator back from the registry and destroys it. Deleting a null pointer is a no-op,
// so a failed claim needs no branch, and the caller gets no sign of it.
void Impl::ut3_free_handle(QD3HANDLE hResultSet)
{
    // A freed, doubled or invented handle is not in the registry: nothing to do.
    delete ClaimHandle(hResultSet);
}

int32 Impl::ConnectedPort()
{
    // The lock must cover the read of peer_ as well as the null test, because a disconnect may
    // delete the connection in between. The port is a snapshot; -1 tells the data node checks that
    // there is no connection.
    std::shared_lock<std::shared_mutex> lock(globalvar.mtx_conn_);
    return globalvar.conn_ == nullptr ? -1 : globalvar.conn_->peer_.port;
}

// Builds the request into pair.first, exchanges it and decodes pair.second itself instead of going
// through CfgExchange. On success *szCmdOut owns a new array that the caller must hand to
// cc3_cmd_free.
int32 Impl::cc3_cmd(const char* szCmdIn, char** szCmdOut)
{
    // The check also clears *szCmdOut, so every later early return leaves the caller with a null
    // pointer rather than a stale one.
    int32 nRet = verifier.verify_cc3_cmd(szCmdIn, szCmdOut);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_cmd  szCmdIn %s", szCmdIn);
    BufferPair pair(globalvar.request_timeout_.load());
    CQD3Proto::proto_cc3_cmd_1(pair.timeout, std::string(szCmdIn), pair.first);
    nRet = CfgBothNodeXfer(pair);
    if (nRet != 0)
        return nRet;
    std::string answer;
    nRet = CQD3Proto::proto_cc3_cmd_4(pair.second.data(), static_cast<int>(pair.second.size()), answer);
    // An empty answer is a success without text: the method returns 0 and *szCmdOut stays null, so
    // callers must test the pointer as well as the code.
    if (nRet != 0 || answer.empty())
        return nRet;
    // One byte more than the text, for the NUL that c_str() supplies: an answer of 2 characters
    // takes 3 bytes.
    char* out = new char[answer.size() + 1];
    std::memcpy(out, answer.c_str(), answer.size() + 1);
    *szCmdOut = out;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_cmd done  szCmdIn %s szCmdOut %s", szCmdIn, out);
    return 0;
}

void Impl::cc3_cmd_free(char* szCmdOut)
{
    // Must stay delete[], the counterpart of the new char[] in cc3_cmd; memory from any other
    // allocator must not come here. Null is accepted and does nothing.
    delete[] szCmdOut;
}

int32 Impl::cc3_query_ry_status(int32* pRyStatus)
{
    int32 nRet = verifier.verify_cc3_query_ry_status(pRyStatus);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_query_ry_status");
    int32 status = 0;
    // CfgExchange takes a request builder and a reply decoder. This request has no arguments, so
    // its builder is passed directly; the decoder is wrapped to give it the local status, which
    // reaches the caller only after the exchange returned 0.
    nRet = CfgExchange(*this, CQD3Proto::proto_cc3_query_ry_status_1,
                    [&](const char* p, int n) { return CQD3Proto::proto_cc3_query_ry_status_4(p, n, status); });
    if (nRet != 0)
        return nRet;
    *pRyStatus = status;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_query_ry_status done nRet %d, rystatus %d", nRet, status);
    return 0;
}

int32 Impl::cc3_ry_sql(const char* szSQL)
{
    int32 nRet = verifier.verify_cc3_ry_sql(szSQL);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_ry_sql  sql %s", szSQL);
    // The builder is wrapped here to add the SQL text, while the decoder goes in bare: the reply
    // yields nothing but a return code.
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_cc3_ry_sql_1(t, std::string(szSQL), b); },
        CQD3Proto::proto_cc3_ry_sql_4);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "cc3_ry_sql done sql %s nRet %d", szSQL, nRet);
    return 0;
}

int32 Impl::ut3_get_server_ms_time(int64* pnMsTime)
{
    int32 nRet = verifier.verify_ut3_get_server_ms_time(pnMsTime);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_get_server_ms_time ");
    // The reply holds seconds and milliseconds apart. Seconds are widened to int64 before the
    // multiplication: 3,000,000 s and 250 ms give 3,000,000,250, which a signed 32-bit value could
    // not hold.
    C3Time time;
    nRet = CfgExchange(*this, CQD3Proto::proto_ut3_get_server_ms_time_1,
                    [&](const char* p, int n) { return CQD3Proto::proto_ut3_get_server_ms_time_4(p, n, time); });
    if (nRet != 0)
        return nRet;
    *pnMsTime = static_cast<int64>(time.nSec) * 1000 + time.nMsec;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_get_server_ms_time done ms %f nRet %d",
                  static_cast<double>(*pnMsTime), nRet);
    return 0;
}

int32 Impl::ut3_add_datanode(const QD3DataNode* pObj, uint32* pnID)
{
    // The port is fetched first, as an argument, so the connection lock is already released when
    // the check runs and when the request is sent.
    int32 nRet = verifier.verify_ut3_add_datanode(pObj, pnID, ConnectedPort());
    if (nRet != 0)
        return nRet;
    // Converted only after the check, which refuses a null pObj. The request and both log lines
    // then read this one copy.
    const C3DataNode node(*pObj);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_add_datanode  name %s ", node.strName.c_str());
    unsigned int id = 0;
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_ut3_add_datanode_1(t, node, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_ut3_add_datanode_4(p, n, id); });
    if (nRet != 0)
        return nRet;
    *pnID = id;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_add_datanode done name %s nRet %d", node.strName.c_str(),
                  nRet);
    return 0;
}

int32 Impl::ut3_delete_datanode(uint32 nID)
{
    int32 nRet = verifier.verify_ut3_delete_datanode(nID);
    if (nRet != 0)
        return nRet;
    // The cast matches %d, so an id above 2147483647 shows as a negative number in the log; the
    // request carries the unsigned value.
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_delete_datanode  id %d ", static_cast<int>(nID));
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_ut3_delete_datanode_1(t, nID, b); },
        CQD3Proto::proto_ut3_delete_datanode_4);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_delete_datanode done  id %d nRet %d", static_cast<int>(nID),
                  nRet);
    return 0;
}

int32 Impl::ut3_modify_datanode(uint32 nID, const QD3DataNode* pObj)
{
    int32 nRet = verifier.verify_ut3_modify_datanode(nID, pObj, ConnectedPort());
    if (nRet != 0)
        return nRet;
    C3DataNode node(*pObj);
    // The nID argument decides which node is changed; whatever id the caller left in the record is
    // overwritten.
    node.nID = nID;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_modify_datanode  id %d", static_cast<int>(nID));
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_ut3_modify_datanode_1(t, node, b); },
        CQD3Proto::proto_ut3_modify_datanode_4);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_modify_datanode done  id %d nRet %d", static_cast<int>(nID),
                  nRet);
    return 0;
}

int32 Impl::ut3_query_datanode(uint32 nID, QD3DataNode* pObj)
{
    int32 nRet = verifier.verify_ut3_query_datanode(nID, pObj);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_query_datanode  id %d", static_cast<int>(nID));
    // Decoding goes into a local object and the caller's record is filled only after success, so a
    // failed query leaves *pObj as it was.
    C3DataNode node;
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_ut3_query_datanode_1(t, nID, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_ut3_query_datanode_4(p, n, node); });
    if (nRet != 0)
        return nRet;
    node.toStruct(*pObj);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_query_datanode done  id %d nRet %d", static_cast<int>(nID),
                  nRet);
    return 0;
}

int32 Impl::ut3_query_datanode_id_by_name(const char* szName, uint32* pnID)
{
    int32 nRet = verifier.verify_ut3_query_datanode_id_by_name(szName, pnID);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_query_datanode_id_by_name name %s", szName);
    unsigned int id = 0;
    // The decoder writes to the local id, and *pnID is assigned only once the exchange returned 0.
    nRet = CfgExchange(
        *this,
        [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_ut3_query_datanode_id_by_name_1(t, szName, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_ut3_query_datanode_id_by_name_4(p, n, id); });
    if (nRet != 0)
        return nRet;
    *pnID = id;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_query_datanode_id_by_name done name %s id %d nRet %d", szName,
                  static_cast<int>(id), nRet);
    return 0;
}

// Sends no request itself: it only wraps a new iterator in a handle, and FetchList asks the config
// centre later. A network failure therefore cannot show up here. The caller owns the handle and
// releases it with ut3_free_handle.
int32 Impl::ut3_query_all_datanodes(QD3HANDLE* phResultSet)
{
    const int32 nRet = verifier.verify_ut3_query_all_datanodes(phResultSet);
    if (nRet != 0)
        return nRet;
    *phResultSet = ToHandle(new CQueryAllDataNodesIT(*this));
    return 0;
}

// Fetches the complete catalogue in one exchange; nWanted does not limit the result, so callers
// must cut the list to size themselves.
int32 Impl::ut3_query_all_datanodes_in(int32 nWanted, std::vector<C3DataNode>& nodes)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_query_all_datanodes_in  cnt %d", nWanted);
    const int32 nRet = CfgExchange(*this, CQD3Proto::proto_ut3_query_all_datanodes_1, [&](const char* p, int n) {
        return CQD3Proto::proto_ut3_query_all_datanodes_4(p, n, nodes);
    });
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_query_all_datanodes_in done  cnt %d",
                  static_cast<int>(nodes.size()));
    return 0;
}

// Array form of the same query. *pnObjCnt is the capacity of obj on entry and the number of
// records filled on successful return.
int32 Impl::ut3_query_all_datanodes_in(QD3DataNode* obj, int32* pnObjCnt)
{
    if (obj == nullptr || pnObjCnt == nullptr)
        return EC_QD3_NULL_ARG;
    std::vector<C3DataNode> nodes;
    const int32 nRet = ut3_query_all_datanodes_in(*pnObjCnt, nodes);
    if (nRet != 0)
        return nRet;
    // Lowers the count to the nodes received and never raises it. With room for 10 and 3 nodes it
    // becomes 3; with room for 2 and 3 nodes it stays 2, the first two are copied and the result
    // is still 0.
    if (static_cast<int64>(nodes.size()) < *pnObjCnt)
        *pnObjCnt = static_cast<int32>(nodes.size());
    for (int32 i = 0; i < *pnObjCnt; ++i)
        nodes[static_cast<size_t>(i)].toStruct(obj[i]);
    return 0;
}

int32 Impl::cs3_backup_config_file(const char* szBackupDir, const char* szBackupFileName)
{
    int32 nRet = verifier.verify_cs3_backup_config_file(szBackupDir, szBackupFileName);
    if (nRet != 0)
        return nRet;
    CQD3Proto::Buffer data;
    // The exchange comes before any file access, so a failed or refused request neither creates
    // the directory nor touches an existing backup.
    nRet = CfgExchange(*this, CQD3Proto::proto_cs3_backup_config_file_1, [&](const char* p, int n) {
        // A reply without body is an empty configuration or a refusal: the
        // raw-body decoder would turn both into its own code.
        CProtoHeader header;
        const int32 rc = CQD3Proto::ProtoHeaderDecode(p, n, header);
        if (rc != 0)
            return rc;
        // nValue separates the two cases: a refusal returns its code and ends the backup, while 0
        // leaves data empty and the method goes on to write an empty file.
        if (header.nBodySize == 0)
            return header.nValue;
        return CQD3Proto::proto_cs3_backup_config_file_4(p, n, data);
    });
    if (nRet != 0)
        return nRet;
    if (os_file_access(szBackupDir, 0) != 0) {
        nRet = os_dir_create(szBackupDir);
        if (nRet != 0)
            return nRet;
    }
    return qdcommon::write_owner_only_file(std::string(szBackupDir) + "/" + szBackupFileName, data.data(),
                                          static_cast<int32>(data.size()));
}

// Answers from the client's own state without asking the config centre, so it reports what this
// connection last recorded.
int32 Impl::ut3_get_cc_status(QD3ConfigCenterStatus* pCCStatus)
{
    if (pCCStatus == nullptr)
        return EC_QD3_NULL_ARG;
    // Cleared before the connection test: a caller that gets EC_QD3_NO_ACTIVE_NODE finds a zeroed
    // record, not old contents.
    detail::zero_record(*pCCStatus);
    bool redundant = false;
    bool hostActive = false;
    bool backupActive = false;
    {
        // The last disconnect deletes the connection under this lock.
        std::shared_lock<std::shared_mutex> lock(globalvar.mtx_conn_);
        const utility::NetConnection* conn = globalvar.conn_;
        if (conn == nullptr)
            return EC_QD3_NO_ACTIVE_NODE;
        // Only plain copies leave this block; conn must not be used once the lock is released.
        redundant = conn->bRy;
        hostActive = conn->bHostActive.load();
        backupActive = conn->bBakActive.load();
    }
    const CCSrvInfo info = globalvar.get_cc_srvinfo();
    detail::put_text(pCCStatus->szHostIP, JoinAddresses(info.m_strHostAddr1, info.m_strHostAddr2));
    detail::put_text(pCCStatus->szBackIP, JoinAddresses(info.m_strBackUpAddr1, info.m_strBackUpAddr2));
    // The two active flags count only for a redundant pair. For a single node the existing
    // connection is enough: the host is reported active and the backup inactive, whatever the
    // flags say.
    if (redundant) {
        pCCStatus->nHostStatus = hostActive ? QD3_RY_STATUS_ACTIVE : QD3_RY_STATUS_UNACTIVE;
        pCCStatus->nBackupStatus = backupActive ? QD3_RY_STATUS_ACTIVE : QD3_RY_STATUS_UNACTIVE;
    } else {
        pCCStatus->nHostStatus = QD3_RY_STATUS_ACTIVE;
        pCCStatus->nBackupStatus = QD3_RY_STATUS_UNACTIVE;
    }
    return 0;
}

}  // namespace api
}  // namespace qd3
