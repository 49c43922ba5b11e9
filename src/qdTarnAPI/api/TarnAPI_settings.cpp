// Exports of the local settings, the time conversions and the login.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;
using qd3::api::Impl;

namespace {

// A setting without result: no exception leaves the library.
template <class F>
void GuardedVoid(F f)
{
    // Guarded expects a callable that returns a code, so the lambda adds a constant 0 after
    // running f. The code Guarded returns is dropped: a setting that fails does so silently, and
    // its caller has no way to notice.
    Guarded([&] {
        f();
        return 0;
    });
}

}  // namespace

QD_API void ut3_set_charset(QD3_CHARSET charset)
{
    GuardedVoid([&] { GetImpl().ut3_set_charset(charset); });
}

QD_API QD3_CHARSET ut3_get_charset(void)
{
    // Set before the guarded call, because GuardedVoid reports nothing. If the call throws, the
    // assignment doesn't happen and the caller gets QD3_SYS.
    QD3_CHARSET charset = QD3_SYS;
    GuardedVoid([&] { charset = GetImpl().ut3_get_charset(); });
    return charset;
}

QD_API void ut3_set_request_timeout(int32 nTimeout)
{
    GuardedVoid([&] { GetImpl().ut3_set_request_timeout(nTimeout); });
}

QD_API void ut3_set_request_cache_capacity(int32 nCapacity)
{
    GuardedVoid([&] { GetImpl().ut3_set_request_cache_capacity(nCapacity); });
}

QD_API void ut3_set_sn_callback_cache_capacity(int32 nCapacity)
{
    GuardedVoid([&] { GetImpl().ut3_set_sn_callback_cache_capacity(nCapacity); });
}

QD_API void ut3_set_connection_checking_cycle(int32 nInterval)
{
    GuardedVoid([&] { GetImpl().ut3_set_connection_checking_cycle(nInterval); });
}

QD_API void ut3_set_api_option(int64 nOptionMask)
{
    GuardedVoid([&] { GetImpl().ut3_set_api_option(nOptionMask); });
}

// A static conversion that touches neither the shared Impl object nor Guarded, so it works without
// any client state. The same holds for the reverse conversion below.
QD_API int32 ut3_convert_sec_to_rdtime(int32 nSec, QD3TimeStamp* pRDTime)
{
    return Impl::ut3_convert_sec_to_rdtime(nSec, pRDTime);
}

QD_API int32 ut3_convert_rdtime_to_sec(const QD3TimeStamp* pTime, int32* pnSec)
{
    return Impl::ut3_convert_rdtime_to_sec(pTime, pnSec);
}

QD_API int32 sc3_login(const char* szUserName, const char* szPassword)
{
    return Guarded([&] { return GetImpl().sc3_login(szUserName, szPassword); });
}

QD_API int32 sc3_check_auth(const char* szUserName, const char* szPassword)
{
    return Guarded([&] { return GetImpl().sc3_check_auth(szUserName, szPassword); });
}

// The old password comes before the new one. All three parameters have the same type, so a mix-up
// compiles. sc3_reset_password differs by taking no old password.
QD_API int32 sc3_modify_password(const char* szUserName, const char* szOldPassword, const char* szNewPassword)
{
    return Guarded([&] { return GetImpl().sc3_modify_password(szUserName, szOldPassword, szNewPassword); });
}

QD_API int32 sc3_reset_password(const char* szUserName, const char* szNewPassword)
{
    return Guarded([&] { return GetImpl().sc3_reset_password(szUserName, szNewPassword); });
}

// The length comes before the buffer it describes, the reverse of the usual C order.
QD_API int32 sc3_query_current_user_name(int32 nLen, char* szUserName)
{
    return Guarded([&] { return GetImpl().sc3_query_current_user_name(nLen, szUserName); });
}

// The answer is stored in *pnAuth; the return value is the error code and not the answer.
QD_API int32 sc3_query_auth_of_user(const char* szUserName, const char* szAuthItemName, int32* pnAuth)
{
    return Guarded([&] { return GetImpl().sc3_query_auth_of_user(szUserName, szAuthItemName, pnAuth); });
}
