// Login and passwords: the pair checked with both config-centre nodes and
// kept for the re-logins after a reconnect, password changes, and the two
// questions about the logged-in user.
#include <cstring>
#include <initializer_list>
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
    // The name is judged first, so when both break their rules the caller gets the user name's
    // code.
    const int32 rc = verifier.verify_sec_user_name(szUserName);
    return rc != 0 ? rc : verifier.verify_sec_user_password(szPassword);
}

// A request that holds passwords, wiped once its exchange is over.
class PasswordRequest {
public:
    // Encodes the whole request at once into pair.first, with the passwords in the order given.
    // The timeout is read back from pair, so the encoded value is the one the pair carries. decode
    // must be the decoder for the reply to nCmd.
    PasswordRequest(int32 nTimeout, int32 nCmd, int (*decode)(const char*, int), const char* szUser,
                    std::initializer_list<const char*> passwords)
        : pair(nTimeout), decode_(decode)
    {
        CQD3Proto::ProtoPasswordRequestEncode(nCmd, pair.timeout, szUser, passwords.begin(),
                                              static_cast<int>(passwords.size()), pair.first);
    }
    // As the object is a local, this runs on each way out of its block, failed transfers included.
    ~PasswordRequest() { qd_secret::Wipe(pair.first); }
    // A copy would put the passwords into a second buffer.
    PasswordRequest(const PasswordRequest&) = delete;
    PasswordRequest& operator=(const PasswordRequest&) = delete;
    // The reply's result: 116201, 116204 or the server's code.
    int32 Result() const { return decode_(pair.second.data(), static_cast<int>(pair.second.size())); }

    // Public because the transfer functions take it directly: first carries the request out,
    // second brings back the reply that Result() decodes.
    Impl::BufferPair pair;

private:
    int (*const decode_)(const char*, int);
};

}  // namespace

namespace {

// Stores a checked pair; false when nLoginGen is given and a newer login
// was stored since.
bool StorePair(utility::NetConnection& net, const std::string& strUser, const char* szPwd,
               const uint64* pLoginGen)
{
    // One exclusive lock covers both the generation test and the writes; with two, a newer login
    // could slip in between and be overwritten.
    std::unique_lock<std::shared_mutex> lock(net.mtx_);
    // Example: a re-login starts with generation 4, then a user login stores its pair and makes it
    // 5. 4 != 5, so the older pair is dropped. A null pointer skips the test and stores
    // unconditionally.
    if (pLoginGen != nullptr && *pLoginGen != net.login_gen_)
        return false;
    net.user_ = strUser;
    net.pwd_.assign(szPwd);
    // Re-logins count too, so a generation read before this store no longer matches.
    ++net.login_gen_;
    return true;
}

}  // namespace

// With a null pNet the pair goes through CfgBothNodeXfer, otherwise over the one given connection.
// A transfer error is returned as it is; the reply is decoded only after a transfer that gave 0.
int32 Impl::CheckAuth(const char* szUser, const char* szPwd, utility::NetConnection* pNet)
{
    PasswordRequest request(globalvar.request_timeout_.load(), ipc::SC_LOGIN, CQD3Proto::proto_sc3_login_4, szUser,
                            {szPwd});
    const int32 nRet = pNet == nullptr ? CfgBothNodeXfer(request.pair) : XferOn(*pNet, request.pair, true);
    return nRet != 0 ? nRet : request.Result();
}

// Checks the pair without storing anything, which lets sc3_login use it as its first step.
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

// Checks first, then stores, then passes the pair to the data nodes. A rejected login returns
// before the store, so a pair kept from an earlier login stays in place.
int32 Impl::sc3_login(const char* szUserName, const char* szPassword)
{
    const int32 nRet = sc3_check_auth(szUserName, szPassword);
    if (nRet != 0)
        return nRet;
    {
        // Stored under the connection lock, so that a session ending at the
        // same time (which forgets the pair under it) never leaves it behind.
        std::shared_lock<std::shared_mutex> connLock(globalvar.mtx_conn_);
        // The connection can go away between the check and this point; the login then fails and
        // nothing is stored, though the pair was accepted.
        if (globalvar.conn_ == nullptr)
            return EC_QD3_NO_CONNECTION;
        // StorePair takes the connection's own mtx_ while mtx_conn_ is held. Code needing both
        // must lock in this order or risk a deadlock.
        StorePair(*globalvar.conn_, szUserName, szPassword, nullptr);
        globalvar.ptr_qdapi_mgr_->StoreUsrPwd(szUserName, szPassword);
    }
    // The data nodes' answers do not change the result.
    globalvar.ptr_qdapi_mgr_->LoginConnected(szUserName, szPassword);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_login done user %s nRet %d", szUserName, 0);
    return 0;
}

// Repeats the login on one connection with a pair already kept. nLoginGen must be the generation
// that belonged to that pair when it was read, or StorePair cannot tell that a newer login has
// replaced it.
int32 Impl::sc3_login_again(utility::NetConnection& net, const std::string& strUser,
                            const qd_secret::SecretText& pwd, uint64 nLoginGen)
{
    const int32 nRet = CheckAuth(strUser.c_str(), pwd.c_str(), &net);
    if (nRet != 0)
        return nRet;
    // The data-node manager already holds this pair: it was handed over
    // with the login that stored it.
    StorePair(net, strUser, pwd.c_str(), &nLoginGen);
    // Also 0 when StorePair declined: the server accepted this pair, and the newer one stays
    // stored.
    return 0;
}

int32 Impl::sc3_modify_password(const char* szUserName, const char* szOldPassword, const char* szNewPassword)
{
    // All three are tested here because CheckPair sees only two; a null new password is thus
    // reported ahead of any rule broken by the others.
    if (szUserName == nullptr || szOldPassword == nullptr || szNewPassword == nullptr)
        return EC_QD3_NULL_ARG;
    int32 nRet = CheckPair(verifier, szUserName, szOldPassword);
    if (nRet == 0)
        nRet = verifier.verify_sec_user_password(szNewPassword);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_modify_password user %s", szUserName);
    {
        // The old password goes before the new one in the request. The inner block ends the
        // request's life, and so wipes it, before the result is logged.
        PasswordRequest request(globalvar.request_timeout_.load(), ipc::SC_MODIFY_PASSWORD,
                                CQD3Proto::proto_sc3_modify_password_4, szUserName, {szOldPassword, szNewPassword});
        nRet = CfgNodeXfer(request.pair);
        if (nRet == 0)
            nRet = request.Result();
    }
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR,
                  "sc3_modify_password done user %s nRet %d", szUserName, nRet);
    return nRet;
}

int32 Impl::sc3_reset_password(const char* szUserName, const char* szNewPassword)
{
    // There is no old password to give, so the new one takes the password's place in the pair
    // check.
    int32 nRet = CheckPair(verifier, szUserName, szNewPassword);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_reset_password user %s", szUserName);
    {
        PasswordRequest request(globalvar.request_timeout_.load(), ipc::SC_RESET_PASSWORD,
                                CQD3Proto::proto_sc3_reset_password_4, szUserName, {szNewPassword});
        nRet = CfgNodeXfer(request.pair);
        if (nRet == 0)
            nRet = request.Result();
    }
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR,
                  "sc3_reset_password done user %s nRet %d", szUserName, nRet);
    return nRet;
}

// Asks the config centre for the name instead of reading the one kept on the connection. The
// caller's buffer is written only on success.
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
    // The terminating NUL needs room as well: a name of 5 characters fits nLen 6, while nLen 5
    // gives 117832 rather than a shortened name.
    if (name.size() >= static_cast<size_t>(nLen))
        return EC_QD3_NAME_TOO_LONG;
    std::memcpy(szUserName, name.c_str(), name.size() + 1);
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_query_current_user_name done user %s", szUserName);
    return 0;
}

// Once the pointers pass, the result is set to 0, so a name that breaks its rule leaves 0 there
// and not the caller's old value.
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
    // The user name comes first, then the item.
    const std::vector<std::string> body{szUserName, szAuthItemName};
    nRet = CfgExchange(
        *this, [&](int t, CQD3Proto::Buffer& b) { CQD3Proto::proto_sc3_query_auth_of_user_1(t, body, b); },
        [&](const char* p, int n) {
            // The decoder's value is handed on whatever its return code, so *pnAuth means
            // something only when the call returns 0.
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
