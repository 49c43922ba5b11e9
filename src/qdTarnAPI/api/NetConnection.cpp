// Connecting the process to the config centre and releasing it.
#include <algorithm>

#include "Impl.h"
#include "NetClientMgr.h"
#include "api_codes.h"
#include "cc_cmd_string.h"
#include "ipv4_utility.h"
#include "qd3Class.h"
#include "qdAPIMgr.h"
#include "qdNetClient.h"
#include "velora.h"

namespace qd3 {
namespace api {

using utility::IPv4Utility;

int32 Impl::nt3_connect(const QD3Connection* pConnection)
{
    int32 nRet = 0;
    log_write_msg(m_logfilehandle, API_LL_INFO, "nt3_connect1 nRet=%d", nRet);
    if (pConnection == nullptr) {
        nRet = EC_QD3_NULL_ARG;
        log_write_msg(m_logfilehandle, API_LL_ERROR, "nt3_connect2 nRet=%d", nRet);
        return nRet;
    }
    const C3Connection given(*pConnection);
    utility::NetPeer peer;
    peer.ipv4 = IPv4Utility::ParseAddressToIP(given.strAddress);
    peer.port = given.nPort;
    if (!given.strBakAddress.empty()) {
        peer.ipv4_bak = IPv4Utility::ParseAddressToIP(given.strBakAddress);
        peer.port_bak = given.nBakPort;
    }
    // Our transport does not wait at 0 and refuses a negative time-out, so
    // anything below a second would make every connect and probe fail.
    peer.timeout = std::max<int32>(given.nTimeout, 1);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "0cc nt3_connect(%s:%d) nRet = %d", peer.ipv4.c_str(), peer.port,
                  nRet);

    // Each counted reference holds one nt_init of the data-node library,
    // which counts them; a call that is refused (or fails) gives its own back.
    struct InitHold {
        bool counted = false;
        ~InitHold()
        {
            if (!counted)
                nt_release();
        }
    };
    nt_init();
    InitHold hold;
    log_write_msg(m_logfilehandle, API_LL_TRACE, "1cc nt3_connect(%s:%d) nRet = %d", peer.ipv4.c_str(), peer.port,
                  nRet);

    std::lock_guard<std::mutex> countLock(globalvar.mtx_reference_count_);
    bool session = false;
    log_write_msg(m_logfilehandle, API_LL_ERROR, "2cc nt3_connect(%s:%d  %s:%d) globalvar.reference_count_ = %d",
                  peer.ipv4.c_str(), peer.port, peer.ipv4_bak.c_str(), peer.port_bak,
                  int(globalvar.reference_count_));
    if (globalvar.reference_count_ != 0) {
        std::shared_lock<std::shared_mutex> connLock(globalvar.mtx_conn_);
        if (globalvar.conn_ == nullptr)
            return EC_QD3_COUNT_WITHOUT_CONN;
        if (peer.ipv4 != globalvar.conn_->peer_.ipv4 || peer.port != globalvar.conn_->peer_.port) {
            log_write_msg(m_logfilehandle, API_LL_INFO, "EC_QD3_API_SWITCH_CONFIGNODE peer.ipv4=%s peer.port=%d",
                          peer.ipv4.c_str(), peer.port);
            return EC_QD3_API_SWITCH_CONFIGNODE;
        }
        ++globalvar.reference_count_;
        hold.counted = true;
        log_write_msg(m_logfilehandle, API_LL_TRACE, "4cc nt3_connect(%s:%d) nRet = %d reference_count_ = %d",
                      peer.ipv4.c_str(), peer.port, nRet, int(globalvar.reference_count_));
        // Like the first connect, one that finds no node reachable says so
        // and still holds its reference for nt3_disconnect.
        std::shared_lock<std::shared_mutex> handleLock(globalvar.conn_->mtx_);
        if (globalvar.conn_->hserver_ == nullptr && globalvar.conn_->hserver_bak_ == nullptr)
            return QD_NET_ERR_CONNECT;
    } else {
        std::unique_lock<std::shared_mutex> connLock(globalvar.mtx_conn_);
        int code = 0;
        globalvar.conn_ = globalvar.ptr_net_client_mgr_->Connect(peer, code);
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "3cc nt3_connect(%s:%d) nRet = %d reference_count_ = 0,",
                      peer.ipv4.c_str(), peer.port, code);
        ++globalvar.reference_count_;
        hold.counted = true;
        log_write_msg(m_logfilehandle, API_LL_INFO, "net_client conn, new cnt=%d", int(globalvar.reference_count_));
        start_tag_version_thread();
        if (code != 0) {
            connLock.unlock();
            // The session holds its reference; the stored subscriptions
            // reach their nodes once the config centre answers.
            globalvar.ptr_qdapi_mgr_->StartSession();
            return code;
        }
        session = true;
    }

    ReadCCAddresses(given, nRet);
    // A new session: the stored subscriptions go to their nodes at once.
    if (session)
        globalvar.ptr_qdapi_mgr_->StartSession();
    return nRet;
}

// Asks the config centre for its own address pairs; they decide which of the
// two addresses of every data node this client uses.
void Impl::ReadCCAddresses(const C3Connection& given, int32& nRet)
{
    utility::CCCmdParser command;
    command.Set("cmdtype", "read_cc_addr");
    char* reply = nullptr;
    CCSrvInfo info = globalvar.get_cc_srvinfo();
    if (cc3_cmd(command.GetCmdCString(), &reply) != 0) {
        log_write_msg(m_logfilehandle, API_LL_ERROR, "nt3_connect cc3_cmd failed");
        info.m_nHostAddrCnt = 1;
        info.m_nBackUpAddrCnt = 1;
        info.m_bHostUseFirstIP = true;
        info.m_bBackUpUseFirstIP = true;
        globalvar.set_cc_srvinfo(info);
        return;
    }
    const utility::CCCmdParser answer(reply);
    cc3_cmd_free(reply);
    const std::string host = answer.Get("host_addr");
    const std::string backup = answer.Get("backup_addr");
    log_write_msg(m_logfilehandle, API_LL_ERROR, "5cc nt3_connect get cfgip from configcenter.exe hostaddr %s backupaddr %s",
                  host.c_str(), backup.c_str());
    IPv4Utility::GetAllIP(host, info.m_strHostAddr1, info.m_strHostAddr2);
    IPv4Utility::GetAllIP(backup, info.m_strBackUpAddr1, info.m_strBackUpAddr2);
    info.m_nHostAddrCnt = info.m_strHostAddr2.empty() ? 1 : 2;
    info.m_nBackUpAddrCnt = info.m_strBackUpAddr2.empty() ? 1 : 2;
    info.m_bHostUseFirstIP = given.strAddress == "127.0.0.1" || given.strAddress == info.m_strHostAddr1;
    info.m_bBackUpUseFirstIP = given.strBakAddress == "127.0.0.1" || given.strBakAddress == info.m_strBackUpAddr1;
    globalvar.set_cc_srvinfo(info);

    if ((globalvar.api_option_mask.load() & QD3_OPTION_NO_BACKUP_CHECK) != 0)
        return;
    if (given.strBakAddress.empty() && !backup.empty())
        nRet = EC_QD3_CC_REPORTS_BACKUP;
    else if (!given.strBakAddress.empty() && backup.empty())
        nRet = EC_QD3_CC_REPORTS_NO_BACKUP;
}

int32 Impl::nt3_disconnect()
{
    std::lock_guard<std::mutex> countLock(globalvar.mtx_reference_count_);
    log_write_msg(m_logfilehandle, API_LL_ERROR, "configcenter nt3_disconnect, globalvar.reference_count_ = %d",
                  int(globalvar.reference_count_));
    if (globalvar.reference_count_ == 0)
        return 0;
    if (globalvar.reference_count_ > 1) {
        --globalvar.reference_count_;
        nt_release();
        return 0;
    }
    globalvar.ptr_net_client_mgr_->StopThread();
    stop_tag_version_thread();
    // Before the connection goes: its work asks the config centre.
    globalvar.ptr_qdapi_mgr_->StopSession();
    {
        std::unique_lock<std::shared_mutex> connLock(globalvar.mtx_conn_);
        if (globalvar.conn_ == nullptr) {
            log_write_msg(m_logfilehandle, API_LL_DEBUG, "after stop_tag_version_thread NULL == globalvar.conn_");
            return 0;
        }
        globalvar.reference_count_ = 0;
        globalvar.ptr_net_client_mgr_->Disconnect(globalvar.conn_);
        globalvar.conn_ = nullptr;
        globalvar.ptr_qdapi_mgr_->EraseAllQdapi();
        // The login belongs to this session: a later one logs in anew.
        globalvar.ptr_qdapi_mgr_->ForgetUsrPwd();
    }
    log_write_msg(m_logfilehandle, API_LL_DEBUG,
                  "configcenter nt3_disconnect reference_count_ = 1, after stop_tag_version_thread1");
    nt_release();
    return 0;
}

}  // namespace api
}  // namespace qd3
