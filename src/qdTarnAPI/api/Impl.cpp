// Construction and shutdown of the API object, and the config-centre
// exchange every configuration request goes through.
#include "Impl.h"
#include "../data/Expr.h"

#include <sys/sysinfo.h>

#include "NetConnection.h"
#include "QD3Proto.h"
#include "UtilitySingleton.h"
#include "api_codes.h"
#include "charset_converter.h"
#include "qdAPIMgr.h"

namespace qd3 {
namespace api {

namespace {

int GetCpuCoreNum()
{
    const int n = get_nprocs();
    return n > 0 ? n : 1;
}

Impl* g_impl = nullptr;

// Stops the threads at process exit, before the objects they use go away;
// the API object itself is never deleted.
struct ExitGuard {
    ~ExitGuard()
    {
        if (g_impl != nullptr)
            g_impl->Shutdown();
    }
};

}  // namespace

std::string SysStringToGiven(QD_OS_CHARSET charset, const std::string& src)
{
    return CharsetConverter::from_unicode(charset, CharsetConverter::to_unicode(QD_OS_CHARSET_SYS, src));
}

Impl& GetImpl()
{
    // The static initialiser runs once even when several threads make the first call; the others
    // wait for it.
    static Impl* instance = [] {
        Impl* p = new Impl();
        g_impl = p;
        return p;
    }();
    // Constructed after the instance, so its destructor runs before those of statics completed
    // earlier, including ones first built inside the Impl constructor.
    static ExitGuard guard;
    return *instance;
}

Impl::Impl()
{
    api_log_init();
    {
        std::unique_lock<std::shared_mutex> lock(globalvar.mtx_charset_);
        globalvar.charset_ = QD_OS_CHARSET_SYS;
    }
    globalvar.request_timeout_ = CGlobalVar::nREQUEST_TIMEOUT;
    globalvar.cache_capacity_ = CGlobalVar::nCACHE_CAPACITY;
    globalvar.sn_cache_max_num_ = CGlobalVar::nSN_CACHE_MAX_NUM;
    globalvar.am_cache_max_num_ = CGlobalVar::nAM_CACHE_MAX_NUM;
    globalvar.api_option_mask = 0;
    globalvar.qdapi_mode = 0;
    verifier.charset = globalvar.charset_;

    const int n = GetCpuCoreNum();
    utility::UtilitySingleton* single = utility::UtilitySingleton::Instance();
    single->CreateNetClientMgr(static_cast<unsigned long>(n), CGlobalVar::nCHECK_INTERVAL);
    globalvar.ptr_result_set_memory_ = single->GetResultSetMemory();
    globalvar.ptr_net_client_mgr_ = single->GetNetClientMgr();
    globalvar.ptr_qdapi_mgr_ = new QdapiMgr(*this, n);
    qdproto::CQD3Proto::SetCharSet(globalvar.charset_);
    // Cleared before the sender starts, since queueProcess runs until this flag is set; by then
    // the settings and managers above are in place.
    should_exit = false;
    m_QueuePthread = std::thread(&Impl::queueProcess, this);
}

void Impl::api_log_init()
{
    m_logfilehandle = &m_logfileinfo;
    log_get_file_handle(m_logfilehandle);
    if (m_logfilehandle != nullptr)
        log_config_load(m_logfilehandle);
    expr::CExpr::SetLogHandle(m_logfilehandle);
    verifier.log = m_logfilehandle;
}

void Impl::api_log_release()
{
    // Detach the expression engine and the verifier before the handle they share is closed.
    expr::CExpr::SetLogHandle(nullptr);
    verifier.log = nullptr;
    if (m_logfilehandle != nullptr)
        log_close_file(m_logfilehandle);
}

void Impl::Shutdown()
{
    // A second call does nothing, and a concurrent one waits until the first has finished.
    std::call_once(shutdown_once_, [this] {
        should_exit = true;
        // The data-node workers log and read the settings: they end first.
        if (globalvar.ptr_qdapi_mgr_ != nullptr)
            globalvar.ptr_qdapi_mgr_->Shutdown();
        if (m_QueuePthread.joinable())
            m_QueuePthread.join();
        // Runs after the join, when the sender can no longer be taking batches from the queue.
        DiscardQueuedBatches();
        if (globalvar.ptr_net_client_mgr_ != nullptr)
            globalvar.ptr_net_client_mgr_->StopAllThreads();
        stop_tag_version_thread();
        // The log closes last, once the threads stopped above can no longer write to it.
        api_log_release();
    });
}

int32 Impl::CfgNodeXfer(BufferPair& pair)
{
    return Xfer(pair, false);
}

int32 Impl::CfgBothNodeXfer(BufferPair& pair)
{
    return Xfer(pair, true);
}

int32 Impl::Xfer(BufferPair& pair, bool bBoth)
{
    // Cleared first, so a caller that reuses the pair finds no old reply after an early error.
    pair.second.clear();
    if (pair.first.empty())
        return EC_QD3_EMPTY_REQUEST;
    // Held shared for the whole exchange: requests may overlap, while a change of conn_ under the
    // exclusive lock waits for them to end.
    std::shared_lock<std::shared_mutex> connLock(globalvar.mtx_conn_);
    utility::NetConnection* conn = globalvar.conn_;
    if (conn == nullptr)
        return EC_QD3_NO_CONNECTION;
    return XferOn(*conn, pair, bBoth);
}

int32 Impl::XferOn(utility::NetConnection& connection, BufferPair& pair, bool bBoth)
{
    utility::NetConnection* conn = &connection;
    std::shared_lock<std::shared_mutex> netLock(conn->mtx_);
    HSERVER chosen = nullptr;
    HSERVER other = nullptr;
    // Without redundancy hserver_ is used and other stays null, so bBoth changes nothing. A
    // redundant pair with neither node marked active leaves chosen null and fails below.
    if (!conn->bRy) {
        chosen = conn->hserver_;
    } else if (conn->bHostActive) {
        chosen = conn->hserver_;
        other = conn->hserver_bak_;
    } else if (conn->bBakActive) {
        chosen = conn->hserver_bak_;
        other = conn->hserver_;
    }
    if (chosen == nullptr)
        return EC_QD3_NO_ACTIVE_NODE;

    const int32 length = static_cast<int32>(pair.first.size());
    int32 rc = netclient_send(chosen, pair.first.data(), length, pair.timeout);
    if (rc != 0)
        return rc;
    char* reply = nullptr;
    int32 replyLength = 0;
    rc = netclient_recv(chosen, &reply, &replyLength, pair.timeout);
    if (rc != 0) {
        netclient_free(reply);
        return rc;
    }
    // The other node is asked after the active one has answered, and its failure leaves the result
    // alone. Each send and receive gets the full pair.timeout, so the waits can add up to four of
    // them.
    if (bBoth && other != nullptr && netclient_send(other, pair.first.data(), length, pair.timeout) == 0) {
        char* dropped = nullptr;
        int32 droppedLength = 0;
        netclient_recv(other, &dropped, &droppedLength, pair.timeout);
        netclient_free(dropped);
    }
    if (reply == nullptr || replyLength <= 0) {
        netclient_free(reply);
        return EC_QD3_EMPTY_REPLY;
    }
    // Growing the vector can throw, and the reply buffer must still go back through netclient_free
    // before the exception leaves.
    try {
        pair.second.assign(reply, reply + replyLength);
    } catch (...) {
        netclient_free(reply);
        throw;
    }
    netclient_free(reply);
    return 0;
}

int32 Impl::handle_return_code(int32 nErrNum, const int32* nErrCodes, int32 nDefRetCode)
{
    if (nErrNum <= 0 || nErrCodes == nullptr)
        return nDefRetCode;
    // Codes {5, 5, 5} give 5 and {0, 0} give 0, while {0, 5} gives nDefRetCode; one item alone
    // gives its own code.
    for (int32 i = 1; i < nErrNum; ++i)
        if (nErrCodes[i] != nErrCodes[0])
            return nDefRetCode;
    return nErrCodes[0];
}

}  // namespace api
}  // namespace qd3
