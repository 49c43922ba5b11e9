// Local settings of the API object and the conversions between seconds
// and local calendar time. Nothing here talks to a server.
#include <ctime>

#include "Impl.h"
#include "NetClientMgr.h"
#include "QD3Proto.h"
#include "../data/ExprFuncFactory.h"
#include "os/os.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"

namespace qd3 {
namespace api {

namespace {

// 0 system, 1 national set, every other value UTF-8.
QD_OS_CHARSET MapCharset(int32 charset)
{
    return charset == 0 ? QD_OS_CHARSET_SYS : charset == 1 ? QD_OS_CHARSET_ANSI : QD_OS_CHARSET_UNICODE;
}

const int32 nCODE_NULL_TIME = 110191;   // a null pointer argument (time functions)
const int32 nCODE_TIME_RANGE = 119606;  // the time is out of the range of 32-bit seconds

}  // namespace

void Impl::ut3_set_charset(QD3_CHARSET charset)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_charset  charset %d", int(charset));
    const QD_OS_CHARSET mapped = MapCharset(charset);
    std::unique_lock<std::shared_mutex> lock(globalvar.mtx_charset_);
    globalvar.charset_ = mapped;
    verifier.charset = mapped;
    qdproto::CQD3Proto::SetCharSet(mapped);
}

QD3_CHARSET Impl::ut3_get_charset()
{
    QD_OS_CHARSET charset;
    {
        std::shared_lock<std::shared_mutex> lock(globalvar.mtx_charset_);
        charset = MapCharset(globalvar.charset_);
    }
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_get_charset  charset %d", int(charset));
    return static_cast<QD3_CHARSET>(charset);
}

void Impl::ut3_set_request_timeout(int32 nTimeout)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_request_timeout  timeout %d ", nTimeout);
    if (nTimeout >= 1)
        globalvar.request_timeout_ = nTimeout;
}

void Impl::ut3_set_request_cache_capacity(int32 nCapacity)
{
    // cache_capacity_ is the iterators' page size itself, so both follow.
    if (nCapacity > 0)
        globalvar.cache_capacity_ = nCapacity;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_request_cache_capacity  nCapacity %d g_nCacheCapacity %d",
                  nCapacity, int(g_nCacheCapacity.load()));
}

void Impl::ut3_set_sn_callback_cache_capacity(int32 nCapacity)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_sn_callback_cache_capacity  nCapacity %d ", nCapacity);
    if (nCapacity > 0)
        globalvar.sn_cache_max_num_ = nCapacity;
}

void Impl::ut3_set_am_callback_cache_capacity(int32 nCapacity)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_am_callback_cache_capacity  nCapacity %d ", nCapacity);
    if (nCapacity > 0)
        globalvar.am_cache_max_num_ = nCapacity;
}

void Impl::ut3_set_connection_checking_cycle(int32 nInterval)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_connection_checking_cycle  nInterval %d ", nInterval);
    const int32 period = nInterval <= 0 ? CGlobalVar::nCHECK_INTERVAL : nInterval;
    globalvar.ptr_net_client_mgr_->SetCheckInterval(period);
    globalvar.ptr_qdapi_mgr_->SetCheck(static_cast<size_t>(period));
}

void Impl::ut3_set_api_option(int64 nOptionMask)
{
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "ut3_set_api_option nOptionMask %f", double(nOptionMask));
    globalvar.api_option_mask |= nOptionMask;
    int32 mode = globalvar.qdapi_mode.load();
    if (nOptionMask & 1)
        mode |= 1;
    if (nOptionMask & 2)
        mode |= 2;
    globalvar.qdapi_mode = mode;
    ut_set_mode(mode);
}

int32 Impl::ut3_convert_sec_to_rdtime(int32 nSec, QD3TimeStamp* pRDTime)
{
    const int32 rc = expr::expr_convert_sec_to_rdtime(nSec, pRDTime);
    if (rc == 0)
        pRDTime->mSecond = 0;
    return rc;
}

int32 Impl::ut3_convert_rdtime_to_sec(const QD3TimeStamp* pTime, int32* pnSec)
{
    if (pTime == nullptr || pnSec == nullptr)
        return nCODE_NULL_TIME;
    struct tm tm {};
    tm.tm_year = pTime->year - 1900;
    tm.tm_mon = pTime->month - 1;
    tm.tm_mday = pTime->day;
    tm.tm_hour = pTime->hour;
    tm.tm_min = pTime->minute;
    tm.tm_sec = pTime->second;
    tm.tm_isdst = 0;
    // The range is tested on the whole result: cut to 32 bits, a year far
    // outside it could read as a time within it.
    const int64 whole = static_cast<int64>(mktime(&tm));
    *pnSec = static_cast<int32>(whole);
    return (whole < 0 || whole >= 2147483647) ? nCODE_TIME_RANGE : 0;
}

}  // namespace api
}  // namespace qd3
