/* qdOS: the operating-system layer. Flat C interface; every function returns
 * 0, a six-digit code of the layer, or the platform's errno passed on. */
#ifndef QD_OS_H
#define QD_OS_H

#include "data_types.h"
#include "qd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- common types and codes ---------------------------------------- */


/* ---- files (os_file) ----------------------------------------------- */


/* ---- directories (os_dir) ------------------------------------------ */


/* ---- keyboard (os_io) ---------------------------------------------- */
/* 1 when a character waits on standard input (not consumed), else 0. */
QD_EXPORT int os_kb_hit(void);


/* ---- threads (os_thread) ------------------------------------------- */


/* ---- processes (os_process) ---------------------------------------- */


/* ---- events, file views and shared memory (os_event, os_mem) ------- */


/* ---- time and calendar (os_time) ----------------------------------- */
/* Clock, sleeping, local calendar conversions and time expressions. Calendar
 * work uses the process's local time zone (TZ). */
#ifdef __cplusplus
}
#endif
#include <sys/time.h>
#include <time.h>
#ifdef __cplusplus
extern "C" {
#endif

/* A moment as the archive and alarm records carry it. */
typedef struct TimeValue {
    uint32 nSec;  /* seconds since 1970-01-01 00:00:00 UTC */
    uint16 nMSec; /* milliseconds, 0..999 */
} TimeValue;

/* The calendar record of the data-node interface, defined in velora.h. */
typedef struct _QDTimeStamp QDTimeStamp;

/* Wall-clock time; 0, 110191 for a null pointer, or errno. */
QD_EXPORT int os_gettimeofday(struct timeval* ptvCurrent);
QD_EXPORT int os_gettimeofday_high_res(struct timeval* pTimeValue);
/* *ptvResult = *ptvEnd - *ptvStart with one borrow from the seconds when the
 * microseconds come out negative; 0 or 110191. */
QD_EXPORT int os_timevalue_sub(struct timeval* ptvResult, const struct timeval* ptvEnd,
                               const struct timeval* ptvStart);
/* Sleeps msec milliseconds (nothing for msec <= 0). */
QD_EXPORT void os_sleep(long msec);
/* Current seconds and milliseconds; does nothing unless both are non-null. */
QD_EXPORT void os_get_curr_time_sec_and_msec(uint32* pnSec, uint16* pnMSec);
/* Current time in milliseconds since 1970. */
QD_EXPORT int64 os_get_curr_time_msec(void);
/* Seconds of a local calendar time (month 1..12, full year), daylight saving
 * as the zone has it; -1 when it cannot be converted. */
QD_EXPORT time_t os_time_local_to_utc(int year, int month, int day, int hour, int minute,
                                      int second);
/* Offset of the local standard time in whole hours east of UTC (truncated). */
QD_EXPORT int32 get_local_timezone(void);
/* Current local wall-clock time counted as seconds since 1970 as if it were
 * UTC; 0, or -1 on failure. */
QD_EXPORT int get_curr_time(int32* pnCurrTime);
/* Local calendar fields of nSec; mSecond is left as it was. 0, 110192,
 * 110191, 110193. */
QD_EXPORT int convert_sec_to_rdtime(int32 nSec, QDTimeStamp* pRDTime);
/* Seconds of a local calendar time, daylight saving off; mSecond and timezone
 * are ignored. 0, 110191, or 119606 outside 0..2147483646. */
QD_EXPORT int convert_rdtime_to_sec(const QDTimeStamp* pTime, int32* pnSec);
/* 1 = Monday .. 7 = Sunday; 0, 110191, 110192, 110193. */
QD_EXPORT int os_get_weekday(int32 nSec, int32* pWeekDay);
/* Day of the year 1..366; codes as os_get_weekday. */
QD_EXPORT int os_get_yearday(int32 nSec, int32* pYearDay);
/* Seconds since local midnight; codes as os_get_weekday. */
QD_EXPORT int os_get_daysec(int32 nSec, int32* pDaySec);
/* Evaluates a time expression ("*-1d", "t+8h", "mon", "05-jan-24 10:30")
 * relative to the time at *pnSec and writes the result there. Names must be
 * in small letters. 0, 110191 for a null argument, 110193 when the reference
 * time has no local calendar date, 110194 for an expression it cannot
 * evaluate (then *pnSec is not meaningful). */
QD_EXPORT int processTimeOffset(const char* szTimeStr, time_t* pnSec);
/* The same relative to now, names in any case; 110003 for a null argument,
 * 110241 without memory, else as processTimeOffset. */
QD_EXPORT int os_relativetime_to_sec(const char* timestampStr, time_t* pnSec);


/* ---- network (os_network) ------------------------------------------ */


#ifdef __cplusplus
}
#endif

#endif
