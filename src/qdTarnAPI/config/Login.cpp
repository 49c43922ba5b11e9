// Login and passwords: the pair checked with both config-centre nodes and
// kept for the re-logins after a reconnect, password changes, and the two
// questions about the logged-in user.
#include <cstring>
#include <string>
#include <vector>

#include "CfgExchange.h"
#include "Impl.h"
#include "NetConnection.h"
#include "QD3Proto.h"
#include "api_codes.h"
#include "qdAPIMgr.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;

namespace {

const int32 EC_QD3_BUFFER_LENGTH = 113326;  // a buffer length of 0 or less
const int32 EC_QD3_NAME_TOO_LONG = 117832;  // a user name longer than the caller's buffer allows

// Both pointers given (119501), then the user-name and password rules.
int32 CheckPair(const Verify& verifier, const char* szUserName, const char* szPassword)
{
    if (szUserName == nullptr || szPassword == nullptr)
        return EC_QD3_NULL_ARG;
    const int32 rc = verifier.verify_sec_user_name(szUserName);
    return rc != 0 ? rc : verifier.verify_sec_user_password(szPassword);
}

// One exchange of a [strings] request whose reply is a result only.
int32 SendStrings(Impl& impl, void (*encode)(int, const std::vector<std::string>&, CQD3Proto::Buffer&),
                  int (*decode)(const char*, int), const std::vector<std::string>& body)
{
    return CfgExchange(
        impl, [&](int t, CQD3Proto::Buffer& b) { encode(t, body, b); }, decode);
}

}  // namespace

namespace {

// Stores a checked pair; false when nLoginGen is given and a newer login
// was stored since.
bool StorePair(utility::NetConnection& net, const std::string& strUser, const std::string& strPwd,
               const uint64* pLoginGen)
{
    std::unique_lock<std::shared_mutex> lock(net.mtx_);
    if (pLoginGen != nullptr && *pLoginGen != net.login_gen_)
        return false;
    net.user_ = strUser;
    utility::WipeSecret(net.pwd_);
    net.pwd_ = strPwd;
    ++net.login_gen_;
    return true;
}

}  // namespace

int32 Impl::CheckAuth(const std::string& strUser, const std::string& strPwd, utility::NetConnection* pNet)
{
    BufferPair pair(globalvar.request_timeout_.load());
    CQD3Proto::proto_sc3_login_1(pair.timeout, std::vector<std::string>{strUser, strPwd}, pair.first);
    int32 nRet = pNet == nullptr ? CfgBothNodeXfer(pair) : XferOn(*pNet, pair, true);
    if (nRet == 0)
        nRet = CQD3Proto::proto_sc3_login_4(pair.second.data(), static_cast<int>(pair.second.size()));
    // The request held the password too.
    std::memset(pair.first.data(), 0, pair.first.size());
    return nRet;
}

int32 Impl::sc3_check_auth(const char* szUserName, const char* szPassword)
{
    int32 nRet = CheckPair(verifier, szUserName, szPassword);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_check_auth user %s", szUserName);
    nRet = CheckAuth(szUserName, szPassword, nullptr);
    if (nRet == 0)
        log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_check_auth done user %s nRet %d", szUserName, nRet);
    return nRet;
}

int32 Impl::sc3_login(const char* szUserName, const char* szPassword)
{
    const int32 nRet = sc3_check_auth(szUserName, szPassword);
    if (nRet != 0)
        return nRet;
    {
        // Stored under the connection lock, so that a session ending at the
        // same time (which forgets the pair under it) never leaves it behind.
        std::shared_lock<std::shared_mutex> connLock(globalvar.mtx_conn_);
        if (globalvar.conn_ == nullptr)
            return EC_QD3_NO_CONNECTION;
        StorePair(*globalvar.conn_, szUserName, szPassword, nullptr);
        globalvar.ptr_qdapi_mgr_->StoreUsrPwd(szUserName, szPassword);
    }
    // The data nodes' answers do not change the result.
    globalvar.ptr_qdapi_mgr_->LoginConnected(szUserName, szPassword);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_login done user %s nRet %d", szUserName, 0);
    return 0;
}

int32 Impl::sc3_login_again(utility::NetConnection& net, const std::string& strUser, const std::string& strPwd,
                            uint64 nLoginGen)
{
    const int32 nRet = CheckAuth(strUser, strPwd, &net);
    if (nRet != 0)
        return nRet;
    // The data-node manager already holds this pair: it was handed over
    // with the login that stored it.
    StorePair(net, strUser, strPwd, &nLoginGen);
    return 0;
}

int32 Impl::sc3_modify_password(const char* szUserName, const char* szOldPassword, const char* szNewPassword)
{
    if (szUserName == nullptr || szOldPassword == nullptr || szNewPassword == nullptr)
        return EC_QD3_NULL_ARG;
    int32 nRet = CheckPair(verifier, szUserName, szOldPassword);
    if (nRet == 0)
        nRet = verifier.verify_sec_user_password(szNewPassword);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_modify_password user %s", szUserName);
    nRet = SendStrings(*this, CQD3Proto::proto_sc3_modify_password_1, CQD3Proto::proto_sc3_modify_password_4,
                       {szUserName, szOldPassword, szNewPassword});
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR,
                  "sc3_modify_password done user %s nRet %d", szUserName, nRet);
    return nRet;
}

int32 Impl::sc3_reset_password(const char* szUserName, const char* szNewPassword)
{
    int32 nRet = CheckPair(verifier, szUserName, szNewPassword);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_reset_password user %s", szUserName);
    nRet = SendStrings(*this, CQD3Proto::proto_sc3_reset_password_1, CQD3Proto::proto_sc3_reset_password_4,
                       {szUserName, szNewPassword});
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR,
                  "sc3_reset_password done user %s nRet %d", szUserName, nRet);
    return nRet;
}

int32 Impl::sc3_query_current_user_name(int32 nLen, char* szUserName)
{
    if (szUserName == nullptr)
        return EC_QD3_NULL_ARG;
    if (nLen <= 0)
        return EC_QD3_BUFFER_LENGTH;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_query_current_user_name len %d", nLen);
    std::string name;
    int32 nRet = CfgExchange(*this, CQD3Proto::proto_sc3_query_current_user_name_1, [&](const char* p, int n) {
        return CQD3Proto::proto_sc3_query_current_user_name_4(p, n, name);
    });
    if (nRet != 0)
        return nRet;
    if (name.size() >= static_cast<size_t>(nLen))
        return EC_QD3_NAME_TOO_LONG;
    std::memcpy(szUserName, name.c_str(), name.size() + 1);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_query_current_user_name done user %s", szUserName);
    return 0;
}

int32 Impl::sc3_query_auth_of_user(const char* szUserName, const char* szAuthItemName, int32* pnAuth)
{
    if (szUserName == nullptr || szAuthItemName == nullptr || pnAuth == nullptr)
        return EC_QD3_NULL_ARG;
    *pnAuth = 0;
    int32 nRet = verifier.verify_sec_user_name(szUserName);
    if (nRet == 0)
        nRet = verifier.verify_sec_auth_name(szAuthItemName);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_query_auth_of_user user %s item %s", szUserName,
                  szAuthItemName);
    const std::vector<std::string> body{szUserName, szAuthItemName};
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_sc3_query_auth_of_user_1(t, body, b); },
        [&](const char* p, int n) {
            int auth = 0;
            const int rc = CQD3Proto::proto_sc3_query_auth_of_user_4(p, n, auth);
            *pnAuth = auth;
            return rc;
        });
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR,
                  "sc3_query_auth_of_user done user %s auth %d nRet %d", szUserName, *pnAuth, nRet);
    return nRet;
}

}  // namespace api
}  // namespace qd3
