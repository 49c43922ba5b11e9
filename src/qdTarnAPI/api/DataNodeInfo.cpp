// What one data node, or every data node, says about itself: its clients
// and their sockets, its settings, its host/backup status and archive
// capacity; and the REST forwarding settings sent to every node.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"
#include "api_codes.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"

namespace qd3 {
namespace api {

namespace {

// The smallest array, in elements, that ut3_get_client_sockets accepts from its caller.
const int32 nSOCKETS_ASKED_MIN = 100;

// A text field copied with at most its size minus one bytes and a NUL.
template <size_t N>
void PutText(char (&dst)[N], const std::string& src)
{
    // One byte is kept for the NUL: a 20-byte text going into a 16-byte field is cut to 15 bytes.
    const size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Reads at most N bytes, because a field filled to its last byte has no NUL to stop at.
template <size_t N>
std::string TextOf(const char (&src)[N])
{
    return std::string(src, strnlen(src, N));
}

// The capacity arrays handed out to this thread by its last
// ut3_get_capacity, until its ut3_free_capacity. Another thread's call or
// free never reaches them.
struct CapacityArrays {
    // Both arrays come from calloc and have one element per data node; codes[i] belongs to
    // records[i].
    QD3Capacity* records = nullptr;
    int32* codes = nullptr;
};
// Per thread, so no lock is needed, but the arrays must be freed by the thread that fetched them.
thread_local CapacityArrays t_capacity;

}  // namespace

// The node's connection object, made if need be, with its lock held shared
// for the call: call(handle) runs only with a live handle.
template <class Call>
static int32 WithDataNode(Impl& impl, uint32 nNodeID, Call call)
{
    // A node that cannot be prepared ends the request here with that code, and call is never run.
    const int32 nRet = impl.preprocess_datanode(false, std::vector<uint32>{nNodeID});
    if (nRet != 0)
        return nRet;
    return OnNode(*impl.globalvar.ptr_qdapi_mgr_, nNodeID, EC_QD3_NO_DATANODE_OBJECT, call);
}

// The count is zeroed before the node is asked, so it reads 0 when the node cannot be prepared.
int32 Impl::ut3_get_all_client_num(uint32 nDataNodeID, int32* pConnectionNum)
{
    if (pConnectionNum == nullptr)
        return EC_QD3_NULL_ARG;
    *pConnectionNum = 0;
    return WithDataNode(*this, nDataNodeID, [&](QDHANDLE h) { return nt_get_all_client_num(h, pConnectionNum); });
}

// Entries up to the first without an address are copied; the caller's
// array is not cleared beyond them.
int32 Impl::ut3_get_all_client_info(uint32 nDataNodeID, QD3ClientConnInfo* pInfoArray, int32* pnArraySize)
{
    if (pInfoArray == nullptr || pnArraySize == nullptr)
        return EC_QD3_NULL_ARG;
    // On input the number of records the caller's array holds, on output the number filled. It is
    // left unchanged when the request fails and also when every record is filled.
    const int32 nCapacity = *pnArraySize;
    if (nCapacity < 1)
        return EC_QD3_ARRAY_TOO_SMALL;
    return WithDataNode(*this, nDataNodeID, [&](QDHANDLE h) {
        std::vector<QDClientConnInfo> scratch(static_cast<size_t>(nCapacity));
        // A zero address is what ends the copying loop, so records the node does not fill must
        // read as zero.
        std::memset(scratch.data(), 0, scratch.size() * sizeof(QDClientConnInfo));
        const int32 nRet = nt_get_all_client_info(h, scratch.data(), nCapacity);
        if (nRet != 0)
            return nRet;
        for (int32 i = 0; i < nCapacity; ++i) {
            const QDClientConnInfo& from = scratch[i];
            // With room for 5 records and two clients reported, the record at index 2 has address
            // 0, so the caller gets a count of 2.
            if (from.nClientIp == 0) {
                *pnArraySize = i;
                break;
            }
            QD3ClientConnInfo& to = pInfoArray[i];
            to.nClientIp = from.nClientIp;
            PutText(to.szMac, TextOf(from.szMac));
            // Never more sockets than the record holds.
            const int32 n = std::clamp<int32>(from.nSocketNum, 0, QD3_CLIENT_SOCKET_MAX);
            to.nSocketNum = n;
            for (int32 k = 0; k < n; ++k)
                to.nSocket[k] = from.nSocket[k];
        }
        return 0;
    });
}

// The result is cleared first and filled only after the node has answered with 0, so a later
// failure leaves it all zero.
int32 Impl::ut3_get_socket_net_info(uint32 nDataNodeID, int socket, QD3SocketNetInfo* pSocketInfo)
{
    if (pSocketInfo == nullptr)
        return EC_QD3_NULL_ARG;
    std::memset(pSocketInfo, 0, sizeof(*pSocketInfo));
    return WithDataNode(*this, nDataNodeID, [&](QDHANDLE h) {
        QDSocketNetInfo info;
        std::memset(&info, 0, sizeof(info));
        const int32 nRet = nt_get_socket_net_info(h, socket, &info);
        if (nRet != 0)
            return nRet;
        pSocketInfo->nSocket = info.nSocket;
        pSocketInfo->nConnectTime = info.nConnectTime;
        pSocketInfo->nPackageRecvNum = info.nPackageRecvNum;
        pSocketInfo->nPackageRecvTime = info.nPackageRecvTime;
        QD_OS_CHARSET charset;
        {
            // The charset is copied under its lock and the conversion runs after the lock is
            // released, so a slow conversion does not hold up a change of the setting.
            std::shared_lock<std::shared_mutex> lock(globalvar.mtx_charset_);
            charset = globalvar.charset_;
        }
        PutText(pSocketInfo->szUserName, SysStringToGiven(charset, TextOf(info.szUserName)));
        return 0;
    });
}

int32 Impl::ut3_get_client_sockets(uint32 nDataNodeID, const char* szMac, int* pSocketArray, int32* pnSocketNum)
{
    if (szMac == nullptr || pSocketArray == nullptr || pnSocketNum == nullptr)
        return EC_QD3_NULL_ARG;
    // The caller passes the array's size in pnSocketNum; 99 is refused and 100 accepted. The same
    // variable is then handed to the node call.
    if (*pnSocketNum < nSOCKETS_ASKED_MIN)
        return EC_QD3_ARRAY_TOO_SMALL;
    return WithDataNode(*this, nDataNodeID, [&](QDHANDLE h) {
        // The data-node call takes a writable address text.
        std::string mac(szMac);
        return nt_get_client_sockets(h, &mac[0], pSocketArray, pnSocketNum);
    });
}

// The node fills a structure of its own type, which is copied field by field, so the caller sees
// no partly filled settings when the call fails: the structure stays zeroed.
int32 Impl::ut3_get_datanode_cfg(uint32 nNodeID, QD3DataNodeCfg* pNodeCfg)
{
    if (pNodeCfg == nullptr)
        return EC_QD3_NULL_ARG;
    std::memset(pNodeCfg, 0, sizeof(*pNodeCfg));
    return WithDataNode(*this, nNodeID, [&](QDHANDLE h) {
        QDServerCfg cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        const int32 nRet = nt_get_server_cfg(h, &cfg);
        if (nRet != 0)
            return nRet;
        pNodeCfg->nPort = cfg.nPort;
        pNodeCfg->nArchFileSizeMB = cfg.nArchFileSizeMB;
        pNodeCfg->nArchFileNum = cfg.nArchFileNum;
        pNodeCfg->nSeqFileSizeMB = cfg.nSeqFileSizeMB;
        pNodeCfg->nSeqCacheFlushPeriodSec = cfg.nSeqCacheFlushPeriodSec;
        pNodeCfg->bAutoDisconn = cfg.bAutoDisconn;
        pNodeCfg->nAutoDisconnPeriodSec = cfg.nAutoDisconnPeriodSec;
        pNodeCfg->bSysInfoCollect = cfg.bSysInfoCollect;
        pNodeCfg->nSysInfoCollectPeriodSec = cfg.nSysInfoCollectPeriodSec;
        pNodeCfg->bDiscardFutureData = cfg.bDiscardFutureData;
        pNodeCfg->nDiscardFutureDataTimeDelterSec = cfg.nDiscardFutureDataTimeDelterSec;
        pNodeCfg->nMachineTimeMs = cfg.nMachineTimeMs;
        PutText(pNodeCfg->szQDVersion, TextOf(cfg.szQDVersion));
        return 0;
    });
}

// The addresses are the catalogue's, as stored; the node tells only which
// side is active.
int32 Impl::ut3_get_datanode_status(uint32 nNodeID, QD3DataNodeStatus* pNodeStatus)
{
    if (pNodeStatus == nullptr)
        return EC_QD3_NULL_ARG;
    std::memset(pNodeStatus, 0, sizeof(*pNodeStatus));
    QD3DataNode node;
    std::memset(&node, 0, sizeof(node));
    // The catalogue is asked first; a node it cannot give ends the request before any connection
    // is used. The addresses are already set if the node itself then fails to answer.
    int32 nRet = ut3_query_datanode(nNodeID, &node);
    if (nRet != 0)
        return nRet;
    PutText(pNodeStatus->szHostIP, TextOf(node.szAddress));
    PutText(pNodeStatus->szBackIP, TextOf(node.szBakAddress));
    return WithDataNode(*this, nNodeID, [&](QDHANDLE h) {
        QDDataNodeStatus status;
        std::memset(&status, 0, sizeof(status));
        const int32 rc = nt_get_datanode_status(h, &status);
        if (rc != 0)
            return rc;
        // Any value other than active, including the 0 of a field the node left alone if 0 is not
        // the active value, is reported as not active.
        pNodeStatus->nHostStatus = status.nHostStatus == QD_RY_STATUS_ACTIVE ? QD3_RY_STATUS_ACTIVE
                                                                              : QD3_RY_STATUS_UNACTIVE;
        pNodeStatus->nBackupStatus = status.nBackupStatus == QD_RY_STATUS_ACTIVE ? QD3_RY_STATUS_ACTIVE
                                                                                  : QD3_RY_STATUS_UNACTIVE;
        return 0;
    });
}

// Each node's object lock is held shared during its call, so the
// examination thread cannot close the handle under it.
int32 Impl::ut3_send_rest_info(const QDRestCfg& cfg)
{
    std::vector<uint32> ids;
    // A snapshot of the ids: a node may be removed from the manager while the loop runs, so each
    // one is looked up again.
    int32 nRet = globalvar.ptr_qdapi_mgr_->GetAllSvrIDs(ids);
    if (nRet != 0)
        return nRet;
    for (uint32 id : ids) {
        // The shared pointer keeps the object, and with it the mutex locked below, alive even if
        // the manager drops it meanwhile.
        const std::shared_ptr<QdapiObject> obj = globalvar.ptr_qdapi_mgr_->FindQdapi(id);
        if (!obj)
            continue;
        {
            // The lock covers only the node call and is released before the manager is called
            // again.
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            nRet = nt_send_rest_info(obj->handle, cfg);
        }
        globalvar.ptr_qdapi_mgr_->InsertRestCfg(cfg);
        log_write_msg(m_logfilehandle, API_LL_INFO, "nt_send_rest_info nRet=%d", nRet);
    }
    return nRet;
}

// Asks each data node in turn and hands out two parallel arrays, which belong to the calling
// thread until it calls ut3_free_capacity. The node list is checked before the arguments, so
// without any data node even null arguments give EC_QD3_NO_DATANODE.
int32 Impl::ut3_get_capacity(int32* pnRecNum, QD3Capacity** ppRecArray, int32** ppErrCodeArray)
{
    std::vector<uint32> ids;
    int32 nRet = globalvar.ptr_qdapi_mgr_->GetAllSvrIDs(ids);
    if (nRet != 0)
        return nRet;
    if (ids.empty())
        return EC_QD3_NO_DATANODE;
    if (pnRecNum == nullptr || ppRecArray == nullptr || ppErrCodeArray == nullptr)
        return EC_QD3_NULL_ARG;
    // The pointers' present values are read here, so the caller must have initialised both before
    // the call.
    nRet = verifier.verify_ut3_get_capacity(*ppRecArray, *ppErrCodeArray);
    if (nRet != 0)
        return nRet;
    const int32 nRecNum = static_cast<int32>(ids.size());
    *pnRecNum = nRecNum;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "mo3_get_capacity nRecNum = %d ", nRecNum);
    // Zeroed memory, so the record of a node that is skipped below reads as all zero, its server
    // id included.
    QD3Capacity* records = static_cast<QD3Capacity*>(std::calloc(ids.size(), sizeof(QD3Capacity)));
    int32* codes = static_cast<int32*>(std::calloc(ids.size(), sizeof(int32)));
    if (records == nullptr || codes == nullptr) {
        // One of the two may have been allocated; freeing the null one does nothing.
        std::free(records);
        std::free(codes);
        return EC_QD3_NO_MEMORY;
    }
    // A pair this thread did not free is replaced, not freed: the caller
    // may still be reading it.
    t_capacity.records = records;
    t_capacity.codes = codes;
    *ppRecArray = records;
    *ppErrCodeArray = codes;
    bool anyFailed = false;
    bool anySucceeded = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::shared_ptr<QdapiObject> obj = globalvar.ptr_qdapi_mgr_->FindQdapi(ids[i]);
        // The node went away after its id was listed. Its place in the arrays is kept, so the
        // indexes still match the list of ids.
        if (!obj) {
            codes[i] = EC_QD3_DATANODE_GONE;
            continue;
        }
        records[i].nServerId = ids[i];
        {
            // Shared, so other calls may use this node at the same time, while whoever needs the
            // object exclusively waits for this call to end.
            std::shared_lock<std::shared_mutex> lock(obj->mtx);
            codes[i] = ut_get_capacity(obj->handle, records[i]);
        }
        log_write_msg(m_logfilehandle, API_LL_INFO, "mo_get_capacity  nRet=%d, id = %d", codes[i],
                      static_cast<int>(ids[i]));
        (codes[i] == 0 ? anySucceeded : anyFailed) = true;
    }
    // With two nodes, codes 0 and 7 give EC_QD3_ITEM_FAILED and the caller looks at the codes
    // array; codes 7 and 9 give 7, the first node's code.
    if (anyFailed && anySucceeded)
        nRet = EC_QD3_ITEM_FAILED;
    else if (anyFailed)
        nRet = codes[0];
    else if (anySucceeded)
        nRet = 0;
    else
        nRet = EC_QD3_DATANODE_GONE;  // no node was read at all
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_get_capacity done nRecNum %d nRet %d", nRecNum, nRet);
    return nRet;
}

// Resetting the pair after freeing makes a second call harmless, since it then frees null
// pointers. Records and codes must not be read after this.
void Impl::ut3_free_capacity()
{
    std::free(t_capacity.records);
    std::free(t_capacity.codes);
    t_capacity = CapacityArrays();
}

}  // namespace api
}  // namespace qd3

using qd3::api::GetImpl;
using qd3::api::Guarded;

// GetImpl is called inside the guarded body, here and in the exports below, so an exception thrown
// while fetching the instance is also turned into a code.
QD_API int32 ut3_get_all_client_num(uint32 nDataNodeID, int32* pConnectionNum)
{
    return Guarded([&] { return GetImpl().ut3_get_all_client_num(nDataNodeID, pConnectionNum); });
}

QD_API int32 ut3_get_all_client_info(uint32 nDataNodeID, QD3ClientConnInfo* pInfoArray, int32* pnArraySize)
{
    return Guarded([&] { return GetImpl().ut3_get_all_client_info(nDataNodeID, pInfoArray, pnArraySize); });
}

QD_API int32 ut3_get_socket_net_info(uint32 nDataNodeID, int socket, QD3SocketNetInfo* pSocketInfo)
{
    return Guarded([&] { return GetImpl().ut3_get_socket_net_info(nDataNodeID, socket, pSocketInfo); });
}

QD_API int32 ut3_get_client_sockets(uint32 nDataNodeID, const char* szMac, int* pSocketArray, int32* pnSocketNum)
{
    return Guarded([&] { return GetImpl().ut3_get_client_sockets(nDataNodeID, szMac, pSocketArray, pnSocketNum); });
}

QD_API int32 ut3_get_datanode_cfg(uint32 nNodeID, QD3DataNodeCfg* pNodeCfg)
{
    return Guarded([&] { return GetImpl().ut3_get_datanode_cfg(nNodeID, pNodeCfg); });
}

QD_API int32 ut3_get_datanode_status(uint32 nNodeID, QD3DataNodeStatus* pNodeStatus)
{
    return Guarded([&] { return GetImpl().ut3_get_datanode_status(nNodeID, pNodeStatus); });
}

// The settings arrive by value, and this copy outlives the whole loop over the nodes, which takes
// it by reference.
QD_API int32 ut3_send_rest_info(QDRestCfg qdRestCfg)
{
    return Guarded([&] { return GetImpl().ut3_send_rest_info(qdRestCfg); });
}

// On success, and also when only some nodes failed, the caller has to give the arrays back through
// ut3_free_capacity on the same thread.
QD_API int32 ut3_get_capacity(int32* nDataNodeNum, QD3Capacity** pRecArray, int32** pErrCodeArray)
{
    return Guarded([&] { return GetImpl().ut3_get_capacity(nDataNodeNum, pRecArray, pErrCodeArray); });
}

// Needs neither the instance nor Guarded: it works on this thread's pointers alone, and nothing in
// it throws.
QD_API void ut3_free_capacity(void)
{
    qd3::api::Impl::ut3_free_capacity();
}
