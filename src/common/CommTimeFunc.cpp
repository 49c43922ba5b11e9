// Millisecond steps, interval arithmetic and time-stamp comparison.
#include "CommTimeFunc.h"

#include <cstdint>

namespace {

// Stores a computed time, held within 0.000 .. INT32_MAX.999 so that a large
// interval never wraps into a negative time.
void store_time(int64_t nSec, int64_t nMsec, int32* pnSec, int16* pnMsec)
{
    if (nSec < 0) {
        nSec = 0;
        nMsec = 0;
    } else if (nSec > INT32_MAX) {
        nSec = INT32_MAX;
        nMsec = 999;
    }
    *pnSec = (int32)nSec;
    *pnMsec = (int16)nMsec;
}

// Source minus a non-negative count of milliseconds, given as q seconds and
// r milliseconds (0 <= r < 1000).
void subtract(int32 nSec, int16 nMsec, int64_t q, int64_t r, int32* pnSec, int16* pnMsec)
{
    if (nMsec >= r)
        store_time((int64_t)nSec - q, nMsec - r, pnSec, pnMsec);
    else
        store_time((int64_t)nSec - q - 1, nMsec - r + 1000, pnSec, pnMsec);
}

// Source plus q seconds and r milliseconds (0 <= r < 1000).
void add(int32 nSec, int16 nMsec, int64_t q, int64_t r, int32* pnSec, int16* pnMsec)
{
    if (r + nMsec <= 999)
        store_time((int64_t)nSec + q, nMsec + r, pnSec, pnMsec);
    else
        store_time((int64_t)nSec + q + 1, nMsec + r - 1000, pnSec, pnMsec);
}

int32 compare_field(int32 a, int32 b) { return a > b ? 1 : (a < b ? -1 : 0); }

}  // namespace

extern "C" {

void minus_one_msec(QDTime* pTime)
{
    if (pTime == nullptr || (pTime->nSec == 0 && pTime->nMsec == 0))
        return;
    if (pTime->nMsec <= 0) {
        pTime->nMsec = 999;
        pTime->nSec -= 1;
    } else {
        pTime->nMsec -= 1;
    }
}

void plus_one_msec(QDTime* pTime)
{
    if (pTime == nullptr)
        return;
    if (pTime->nMsec >= 999) {
        if (pTime->nSec == INT32_MAX)
            return;  // the latest time there is
        pTime->nMsec = 0;
        pTime->nSec += 1;
    } else {
        pTime->nMsec += 1;
    }
}

void MinusInterval(int32 nSrcSec, int16 nSrcMsec, int64 nInterval, int32* pnDestSec, int16* pnDestMsec)
{
    if (pnDestSec == nullptr || pnDestMsec == nullptr)
        return;
    if (nSrcSec == 0 && nSrcMsec == 0)
        return;
    if (nInterval == 0) {
        *pnDestSec = nSrcSec;
        *pnDestMsec = nSrcMsec;
        return;
    }
    // Truncating division keeps q and r of the interval's sign; a negative
    // interval moves the time forward.
    const int64_t q = nInterval / 1000;
    const int64_t r = nInterval % 1000;
    if (nInterval > 0)
        subtract(nSrcSec, nSrcMsec, q, r, pnDestSec, pnDestMsec);
    else
        add(nSrcSec, nSrcMsec, -q, -r, pnDestSec, pnDestMsec);
}

void PlusInterval(int32* pnSrcSec, int16* pnSrcMsec, int64 nInterval)
{
    if (pnSrcSec == nullptr || pnSrcMsec == nullptr)
        return;
    const int64_t q = nInterval / 1000;
    const int64_t r = nInterval % 1000;
    if (nInterval >= 0)
        add(*pnSrcSec, *pnSrcMsec, q, r, pnSrcSec, pnSrcMsec);
    else
        subtract(*pnSrcSec, *pnSrcMsec, -q, -r, pnSrcSec, pnSrcMsec);
}

int32 compare_timestamp(const QDTimeStamp* A, const QDTimeStamp* B)
{
    if (A == nullptr || B == nullptr)
        return compare_field(A != nullptr, B != nullptr);
    const int32 a[6] = {A->year, A->month, A->day, A->hour, A->minute, A->second};
    const int32 b[6] = {B->year, B->month, B->day, B->hour, B->minute, B->second};
    for (int i = 0; i < 6; ++i) {
        int32 c = compare_field(a[i], b[i]);
        if (c != 0)
            return c;
    }
    return 0;
}

}  // extern "C"
