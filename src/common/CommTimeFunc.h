/* Time arithmetic on seconds and milliseconds, and comparison of calendar
 * time stamps. Intervals are int64 milliseconds. */
#ifndef QD_COMM_TIME_FUNC_H
#define QD_COMM_TIME_FUNC_H

#include "data_types.h"
#include "qd_export.h"
#include "velora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One millisecond earlier, never below 0.000; null is ignored. */
QD_EXPORT void minus_one_msec(QDTime* pTime);
/* One millisecond later; null is ignored. */
QD_EXPORT void plus_one_msec(QDTime* pTime);
/* Destination = source - nInterval ms, never below 0.000. A source of 0.000
 * writes nothing. */
QD_EXPORT void MinusInterval(int32 nSrcSec, int16 nSrcMsec, int64 nInterval, int32* pnDestSec, int16* pnDestMsec);
/* Adds nInterval ms to the time in place. */
QD_EXPORT void PlusInterval(int32* pnSrcSec, int16* pnSrcMsec, int64 nInterval);
/* 1 when A is later, -1 when earlier, 0 when equal, to the second. */
QD_EXPORT int32 compare_timestamp(const QDTimeStamp* A, const QDTimeStamp* B);

#ifdef __cplusplus
}
#endif

#endif
