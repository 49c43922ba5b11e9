// Clock, sleeping, local calendar conversions and the time-expression parser.
#include "os/os.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velora.h"

namespace {

constexpr int kErrNullArg = 110003;     // null argument of the expression entry
// Reported for null pointers by the functions that return these codes, except
// os_relativetime_to_sec, which uses the code above.
constexpr int kErrNullPointer = 110191;
constexpr int kErrNegative = 110192;
constexpr int kErrBreakdown = 110193;
constexpr int kErrExpression = 110194;
constexpr int kErrNoMemory = 110241;
constexpr int kErrOutOfRange = 119606;

constexpr time_t kDay = 86400;
// 366 and 365 times kDay.
constexpr time_t kLeapYear = 31622400;
constexpr time_t kCommonYear = 31536000;
// Any 400 consecutive Gregorian years (or 4800 consecutive months) hold this
// many days, which lets huge month and year steps finish without a long loop.
constexpr int64 kCycleDays = 146097;
constexpr int64 kCycleYears = 400;
// 400 years of 12 months, so both cycle lengths span the same kCycleDays.
constexpr int64 kCycleMonths = 4800;
// The longest base or offset part of an expression.
constexpr size_t kMaxPart = 9;

// The row is chosen by is_leap's result used as an index: false is 0, true is 1.
const int kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
// Ordered like tm_wday and tm_mon, so an index can be used directly as that field. Matching is
// byte for byte, so the searched text must already be in lower case.
const char* const kWeekdayNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_leap(int64 year)
{
    // 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Local calendar fields of t; false when the platform cannot break it down.
bool local_fields(time_t t, struct tm* out)
{
    // The reentrant call fills the caller's struct, so threads don't share a static result.
    return localtime_r(&t, out) != nullptr;
}

// Index of a three-letter name in a table, or -1.
int find_name(const char* const* table, int count, const char* word, size_t len)
{
    // Tested first because memcmp below reads three bytes. It also means a full name such as
    // "january" is never found.
    if (len != 3)
        return -1;
    for (int i = 0; i < count; ++i)
        if (std::memcmp(word, table[i], 3) == 0)
            return i;
    return -1;
}

bool all_digits(const char* s, size_t len)
{
    // An empty range counts as all digits, so callers check the length themselves. The cast keeps
    // a negative char out of isdigit, where it would be undefined.
    for (size_t i = 0; i < len; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// The calendar date an expression's base settled on; month and year steps
// start from it.
struct Calendar {
    int64 year;  // full year
    int month;   // 0..11
};

// Seconds of a local calendar time; out-of-range fields roll over into the
// next unit. On success the normalised date is left in *cal when asked for.
bool local_time(int64 year, int64 month0, int64 day, int64 hour, int64 minute, int64 second,
                time_t* out, Calendar* cal = nullptr)
{
    const int64 tmYear = year - 1900;
    // Every field is checked while still 64 bits wide, because narrowing first would turn a huge
    // value into a plausible wrong date.
    if (tmYear < INT_MIN || tmYear > INT_MAX || month0 < INT_MIN || month0 > INT_MAX ||
        day < INT_MIN || day > INT_MAX || hour < INT_MIN || hour > INT_MAX ||
        minute < INT_MIN || minute > INT_MAX || second < INT_MIN || second > INT_MAX)
        return false;
    struct tm tm {};
    tm.tm_year = static_cast<int>(tmYear);
    tm.tm_mon = static_cast<int>(month0);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = -1;  // the zone's own rule for that date
    const time_t t = mktime(&tm);
    // mktime reports failure as -1, which is also the last second before 1970 UTC, so that one
    // moment is refused as well.
    if (t == static_cast<time_t>(-1))
        return false;
    *out = t;
    if (cal) {
        // mktime has rewritten tm by now: 31 April is 1 May here, and later month steps start from
        // May.
        cal->year = static_cast<int64>(tm.tm_year) + 1900;
        cal->month = tm.tm_mon;
    }
    return true;
}

// Float seconds to a whole count, truncated toward zero; false when the value
// has no 64-bit count.
bool truncate_seconds(float seconds, int64* out)
{
    constexpr float kLimit = 9223372036854775808.0f;  // 2^63
    // The range must be tested before the cast, which is undefined for values that don't fit. The
    // low bound is inclusive because -2^63 is itself a valid int64, while 2^63 is not.
    if (!std::isfinite(seconds) || seconds >= kLimit || seconds < -kLimit)
        return false;
    *out = static_cast<int64>(seconds);
    return true;
}

// Adds delta to *t; on overflow it returns false and leaves *t as it was.
bool add_seconds(time_t* t, int64 delta)
{
    time_t sum;
    if (__builtin_add_overflow(*t, delta, &sum))
        return false;
    *t = sum;
    return true;
}

// Whole 400-year cycles of |steps|, as seconds, leaving the remainder.
bool cycle_seconds(int64* steps, int64 cycleLength, int64* seconds, int64* cycles)
{
    *cycles = *steps / cycleLength;
    *steps %= cycleLength;
    // The product is seconds in all the whole cycles. For 5000 months that is one cycle, with 200
    // months left in *steps. False means the seconds overflow 64 bits.
    return !__builtin_mul_overflow(*cycles, kCycleDays * kDay, seconds);
}

// Moves t by |steps| months: each step the length of the current month,
// forward or backward, then the current month moves one the same way.
bool step_months(time_t* t, Calendar cal, int64 steps)
{
    // Zero steps count as backward but change nothing, since both the bulk and the remainder are
    // then zero.
    const bool forward = steps > 0;
    int64 left = forward ? steps : -steps;
    int64 bulk, cycles;
    if (!cycle_seconds(&left, kCycleMonths, &bulk, &cycles))
        return false;
    if (!add_seconds(t, forward ? bulk : -bulk))
        return false;
    // Whole cycles change the year only; the month stays, so the loop below continues from the
    // right calendar position. It runs at most 4799 times.
    cal.year += forward ? cycles * kCycleYears : -cycles * kCycleYears;
    for (; left > 0; --left) {
        // The length added is that of the month being left, not a move to the same day number. One
        // month on from 31 January 2023 adds 31 days and gives 3 March; one month back from 15
        // March 2023 takes off March's 31 days and gives 12 February.
        const int64 len = kMonthDays[is_leap(cal.year)][cal.month] * kDay;
        if (!add_seconds(t, forward ? len : -len))
            return false;
        if (forward) {
            if (++cal.month == 12) {
                cal.month = 0;
                ++cal.year;
            }
        } else if (--cal.month < 0) {
            cal.month = 11;
            --cal.year;
        }
    }
    return true;
}

// Moves t by |steps| years: each step the length of the current year.
bool step_years(time_t* t, Calendar cal, int64 steps)
{
    const bool forward = steps > 0;
    int64 left = forward ? steps : -steps;
    int64 bulk, cycles;
    if (!cycle_seconds(&left, kCycleYears, &bulk, &cycles))
        return false;
    if (!add_seconds(t, forward ? bulk : -bulk))
        return false;
    cal.year += forward ? cycles * kCycleYears : -cycles * kCycleYears;
    for (; left > 0; --left) {
        // The whole length of the current year is used, wherever in the year t lies: one year on
        // from 1 March 2024 adds 366 days and gives 2 March 2025.
        const int64 len = is_leap(cal.year) ? kLeapYear : kCommonYear;
        if (!add_seconds(t, forward ? len : -len))
            return false;
        cal.year += forward ? 1 : -1;
    }
    return true;
}

// "05-jan-24", "05-jan-2024 10:30", "05-jan-24 10:30:00".
int parse_day_month_year(const char* s, const struct tm& ref, time_t* pnSec)
{
    int day = ref.tm_mday, year = ref.tm_year + 1900;
    int hour = ref.tm_hour, minute = ref.tm_min, second = ref.tm_sec;
    // Room for the three characters "%3s" may store, plus the terminator.
    char word[4] = "";
    const int items = std::sscanf(s, "%d-%3s-%d %d:%d:%d", &day, word, &year, &hour, &minute,
                                  &second);
    // Three items are a date, five add hour and minute, six add seconds. Four would be an hour
    // without minutes and is refused.
    if (items != 3 && items != 5 && items != 6)
        return kErrExpression;
    // A missing time means midnight and missing seconds mean zero, so the reference's time of day
    // never survives into an accepted result.
    if (items == 3)
        hour = minute = 0;
    if (items != 6)
        second = 0;
    const int month = find_name(kMonthNames, 12, word, std::strlen(word));
    // Two-digit years belong to this century: 24 is 2024 and 99 is 2099, while 100 and above are
    // taken literally.
    const int64 fullYear = year <= 99 ? 2000 + static_cast<int64>(year) : year;
    time_t t;
    // An unknown month word falls back to the reference month, so that a value can still be
    // computed.
    if (!local_time(fullYear, month >= 0 ? month : ref.tm_mon, day, hour, minute, second, &t))
        return kErrExpression;
    // The value is written even for a month word nobody knows; the code says
    // it is not to be used.
    *pnSec = t;
    return month >= 0 ? 0 : kErrExpression;
}

// Base (before the first "+", "-" or "/") and offset (the rest) form.
int parse_base_and_offset(const char* s, const struct tm& ref, time_t* pnSec)
{
    const size_t len = std::strlen(s);
    // The separator stays with the offset as its sign: "t+8h" splits into "t" and "+8h". An offset
    // starting with "/" fails later, because no number can be read from it.
    const char* sep = std::strpbrk(s, "+-/");
    const size_t baseLen = sep ? static_cast<size_t>(sep - s) : len;
    const size_t offsetLen = len - baseLen;
    // The limit matches the unit buffer and its "%9" width below, and keeps a base of digits small
    // enough for an int.
    if (baseLen > kMaxPart || offsetLen > kMaxPart)
        return kErrExpression;

    // An empty base leaves the reference time as it is, so "-2h" means two hours before it and an
    // empty string returns it unchanged.
    time_t result = *pnSec;
    Calendar cal{static_cast<int64>(ref.tm_year) + 1900, ref.tm_mon};
    const int64 refYear = cal.year;
    if (baseLen == 1 && s[0] == '*') {
        result = time(nullptr);
    } else if (baseLen == 1 && (s[0] == 't' || s[0] == 'y')) {
        // "t" is midnight of the reference day and "y" is one kDay before that.
        if (!local_time(refYear, ref.tm_mon, ref.tm_mday, 0, 0, 0, &result))
            return kErrExpression;
        if (s[0] == 'y')
            result -= kDay;
    } else if (baseLen == 3) {
        // The two tables share no word, so the order of the tests below doesn't matter.
        const int weekday = find_name(kWeekdayNames, 7, s, 3);
        const int month = find_name(kMonthNames, 12, s, 3);
        if (weekday >= 0) {
            // The latest such weekday strictly before the reference date.
            int back = (ref.tm_wday - weekday + 7) % 7;
            // With a Wednesday (3) as reference, "mon" (1) goes back 2 days and "fri" (5) goes
            // back 5. "wed" gives 0, which becomes a full week.
            if (back == 0)
                back = 7;
            if (!local_time(refYear, ref.tm_mon, ref.tm_mday, 0, 0, 0, &result))
                return kErrExpression;
            result -= back * kDay;
        } else if (month >= 0) {
            // Keeps the reference's day number at midnight. Passing cal lets a rollover count:
            // "apr" on a 31st settles on 1 May, and month steps then start from May.
            if (!local_time(refYear, month, ref.tm_mday, 0, 0, 0, &result, &cal))
                return kErrExpression;
        } else {
            return kErrExpression;
        }
    } else if (baseLen == 4) {
        // Four characters can only be a year here; the reference's month and day are kept, at
        // midnight.
        if (!all_digits(s, 4))
            return kErrExpression;
        const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
        if (!local_time(year, ref.tm_mon, ref.tm_mday, 0, 0, 0, &result, &cal))
            return kErrExpression;
    } else if (baseLen > 0) {
        if (!all_digits(s, baseLen))
            return kErrExpression;
        // What remains is a day of the reference month. Leading zeros are harmless, and nine
        // digits at most can't overflow the int. Day 31 in a shorter month rolls into the next
        // one.
        int day = 0;
        for (size_t i = 0; i < baseLen; ++i)
            day = day * 10 + (s[i] - '0');
        if (day < 1 || day > 31 ||
            !local_time(refYear, ref.tm_mon, day, 0, 0, 0, &result, &cal))
            return kErrExpression;
    }
    if (offsetLen == 0) {
        *pnSec = result;
        return 0;
    }

    float number = 0;
    char unit[kMaxPart + 1] = "";
    // The unit must follow the number directly, since "%[" skips no blanks: "+1.5h" gives 1.5 and
    // "h". Both items are required, so a bare "+5" is an error.
    if (std::sscanf(sep, "%f%9[a-zA-Z]", &number, unit) != 2)
        return kErrExpression;
    // Units are lowered here, so they match in either case even when processTimeOffset is called
    // directly.
    for (char* p = unit; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    auto is = [&unit](const char* a, const char* b, const char* c) {
        return std::strcmp(unit, a) == 0 || std::strcmp(unit, b) == 0 ||
               std::strcmp(unit, c) == 0;
    };
    // Products are single precision, as the expression's number is.
    const bool whole = std::isfinite(number) && number == std::trunc(number);
    // Stays zero for months and years, which move result themselves; the final addition then
    // changes nothing.
    int64 delta = 0;
    if (is("s", "second", "seconds")) {
        // Fractions are allowed up to hours and cut to whole seconds: "1.9s" is 1 second, "1.5m"
        // is 90 and "0.5h" is 1800. Days and longer units must be whole numbers.
        if (!truncate_seconds(number, &delta))
            return kErrExpression;
    } else if (is("m", "minute", "minutes")) {
        if (!truncate_seconds(number * 60.0f, &delta))
            return kErrExpression;
    } else if (is("h", "hour", "hours")) {
        if (!truncate_seconds(number * 3600.0f, &delta))
            return kErrExpression;
    } else if (is("d", "day", "days")) {
        if (!whole || !truncate_seconds(number * 86400.0f, &delta))
            return kErrExpression;
    } else if (is("w", "week", "weeks")) {
        if (!whole || !truncate_seconds(number * 86400.0f * 7.0f, &delta))
            return kErrExpression;
    } else if (is("mo", "month", "months") || is("y", "year", "years")) {
        int64 steps;
        if (!whole || !truncate_seconds(number, &steps))
            return kErrExpression;
        // The first letter is enough to tell the two apart, because minutes were matched in an
        // earlier branch.
        const bool months = unit[0] == 'm';
        if (!(months ? step_months(&result, cal, steps) : step_years(&result, cal, steps)))
            return kErrExpression;
    } else {
        return kErrExpression;
    }
    if (!add_seconds(&result, delta))
        return kErrExpression;
    *pnSec = result;
    return 0;
}

// Converts a broken-down local time read as standard time (no daylight
// saving) to seconds.
time_t standard_local_seconds(struct tm tm)
{
    // tm is a copy, so the fields mktime normalises never reach the caller's struct.
    tm.tm_isdst = 0;
    return mktime(&tm);
}

// Shared checks and breakdown of the calendar-fact functions.
int breakdown(int32 nSec, const void* out, struct tm* tm)
{
    // out is only tested for null, never written, so one check serves every caller. A non-zero
    // result means tm must not be read.
    if (!out)
        return kErrNullPointer;
    if (nSec < 0)
        return kErrNegative;
    if (!local_fields(nSec, tm))
        return kErrBreakdown;
    return 0;
}

}  // namespace

int os_gettimeofday(struct timeval* ptvCurrent)
{
    if (!ptvCurrent)
        return kErrNullPointer;
    return gettimeofday(ptvCurrent, nullptr) == 0 ? 0 : errno;
}

int os_gettimeofday_high_res(struct timeval* pTimeValue)
{
    // Same clock and same microsecond unit as the plain call.
    return os_gettimeofday(pTimeValue);
}

int os_timevalue_sub(struct timeval* ptvResult, const struct timeval* ptvEnd,
                     const struct timeval* ptvStart)
{
    if (!ptvResult || !ptvEnd || !ptvStart)
        return kErrNullPointer;
    time_t sec = ptvEnd->tv_sec - ptvStart->tv_sec;
    suseconds_t usec = ptvEnd->tv_usec - ptvStart->tv_usec;
    // Borrows a second to keep tv_usec in 0..999999: 5.1 s minus 3.9 s gives 2 s and -800000 µs,
    // which becomes 1 s and 200000 µs. A negative difference keeps the same form, so -1.2 s is
    // stored as -2 s and 800000 µs.
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    // Written only after both inputs were read, so ptvResult may point to either of them.
    ptvResult->tv_sec = sec;
    ptvResult->tv_usec = usec;
    return 0;
}

void os_sleep(long msec)
{
    if (msec <= 0)
        return;
    // The whole time, also beyond what a 32-bit microsecond count holds, and
    // across signals.
    struct timespec left;
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below the one second
    // nanosleep accepts.
    left.tv_sec = msec / 1000;
    left.tv_nsec = (msec % 1000) * 1000000L;
    // An interrupted nanosleep writes the time still to go into left, and the loop sleeps for just
    // that. Any other error ends the wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void os_get_curr_time_sec_and_msec(uint32* pnSec, uint16* pnMSec)
{
    // There is no result code: with either pointer null, neither value is written.
    if (!pnSec || !pnMSec)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *pnSec = static_cast<uint32>(tv.tv_sec);
    *pnMSec = static_cast<uint16>(tv.tv_usec / 1000);
}

int64 os_get_curr_time_msec(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before the multiplication, so the product is computed in 64 bits whatever the size
    // of time_t.
    return static_cast<int64>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Takes a full year and a month from 1 to 12 and returns epoch seconds, or -1 on failure. Fields
// out of range roll over, so month 13 of 2023 is January 2024.
time_t os_time_local_to_utc(int year, int month, int day, int hour, int minute, int second)
{
    time_t t;
    if (!local_time(year, static_cast<int64>(month) - 1, day, hour, minute, second, &t))
        return static_cast<time_t>(-1);
    return t;
}

int32 get_local_timezone(void)
{
    // Asks when 2 January 1970 began in local standard time and compares that with kDay, its start
    // in UTC. At UTC+8 it began at 57600, and (86400 - 57600) / 3600 is 8. Using the second day
    // keeps the value positive in zones east of UTC, clear of mktime's -1.
    struct tm tm {};
    tm.tm_year = 70;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    const time_t t = standard_local_seconds(tm);
    // Whole hours, the fraction of a half-hour zone dropped toward zero.
    return static_cast<int32>((kDay - t) / 3600);
}

// Yields the local wall clock as if it were UTC, not the usual epoch time: in a UTC+8 zone,
// 1000000000 becomes 1000028800. Failures are reported as -1 rather than by the codes above.
int get_curr_time(int32* pnCurrTime)
{
    if (!pnCurrTime)
        return -1;
    const int32 zone = get_local_timezone();
    struct tm tm;
    if (!local_fields(time(nullptr), &tm))
        return -1;
    // The wall-clock hour is kept but read as standard time, so during daylight saving the result
    // still shows the hour on the clock.
    tm.tm_isdst = 0;
    if (tm.tm_year == 70 && tm.tm_mon == 0 && tm.tm_mday == 1 && tm.tm_hour < zone) {
        // Shifting the seconds by the zone would reach before 1970 here, so
        // the hour is shifted instead.
        tm.tm_hour += zone;
        // Hour 13 in a UTC+14 zone becomes 27, which is 3 o'clock on the 2nd.
        if (tm.tm_hour > 23) {
            tm.tm_mday = 2;
            tm.tm_hour -= 24;
        }
        const time_t t = standard_local_seconds(tm);
        if (t == static_cast<time_t>(-1))
            return -1;
        *pnCurrTime = static_cast<int32>(t);
        return 0;
    }
    const time_t t = standard_local_seconds(tm);
    if (t == static_cast<time_t>(-1))
        return -1;
    *pnCurrTime = static_cast<int32>(t + static_cast<time_t>(zone) * 3600);
    return 0;
}

int convert_sec_to_rdtime(int32 nSec, QDTimeStamp* pRDTime)
{
    // The sign is tested before the pointer, so a call wrong in both ways gets kErrNegative.
    if (nSec < 0)
        return kErrNegative;
    if (!pRDTime)
        return kErrNullPointer;
    struct tm tm;
    if (!local_fields(nSec, &tm))
        return kErrBreakdown;
    pRDTime->year = tm.tm_year + 1900;
    pRDTime->month = tm.tm_mon + 1;
    pRDTime->day = tm.tm_mday;
    pRDTime->hour = tm.tm_hour;
    pRDTime->minute = tm.tm_min;
    pRDTime->second = tm.tm_sec;
    // Whole hours of the standard offset; the other fields hold the wall clock, daylight saving
    // included.
    pRDTime->timezone = get_local_timezone();
    return 0;
}

// The stamp's timezone is not consulted: the fields are read as standard time in the process's own
// zone.
int convert_rdtime_to_sec(const QDTimeStamp* pTime, int32* pnSec)
{
    if (!pTime || !pnSec)
        return kErrNullPointer;
    // Computed in 64 bits so that a very low year or month is caught below instead of wrapping on
    // the way into the int fields.
    const int64 tmYear = static_cast<int64>(pTime->year) - 1900;
    const int64 tmMon = static_cast<int64>(pTime->month) - 1;
    if (tmYear < INT_MIN || tmMon < INT_MIN)
        return kErrOutOfRange;
    struct tm tm {};
    tm.tm_year = static_cast<int>(tmYear);
    tm.tm_mon = static_cast<int>(tmMon);
    tm.tm_mday = pTime->day;
    tm.tm_hour = pTime->hour;
    tm.tm_min = pTime->minute;
    tm.tm_sec = pTime->second;
    const time_t t = standard_local_seconds(tm);
    // The lower test also catches mktime's -1. The largest accepted value is 2147483646, one below
    // the int32 maximum.
    if (t < 0 || t >= 2147483647)
        return kErrOutOfRange;
    *pnSec = static_cast<int32>(t);
    return 0;
}

// Monday is 1 and Sunday 7, where tm_wday has Sunday as 0.
int os_get_weekday(int32 nSec, int32* pWeekDay)
{
    struct tm tm;
    const int rc = breakdown(nSec, pWeekDay, &tm);
    if (rc != 0)
        return rc;
    *pWeekDay = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    return 0;
}

// Counts from 1, so 1 January is 1 and the last day of a leap year is 366.
int os_get_yearday(int32 nSec, int32* pYearDay)
{
    struct tm tm;
    const int rc = breakdown(nSec, pYearDay, &tm);
    if (rc != 0)
        return rc;
    *pYearDay = tm.tm_yday + 1;
    return 0;
}

// Built from the wall-clock fields: 01:02:03 gives 3723, whether or not the clock was changed
// earlier that day.
int os_get_daysec(int32 nSec, int32* pDaySec)
{
    struct tm tm;
    const int rc = breakdown(nSec, pDaySec, &tm);
    if (rc != 0)
        return rc;
    *pDaySec = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return 0;
}

// *pnSec is both input and output: it brings the reference time and receives the result. The forms
// are tried from the most specific to the loosest, and names are expected in lower case.
int processTimeOffset(const char* szTimeStr, time_t* pnSec)
{
    if (!szTimeStr || !pnSec)
        return kErrNullPointer;
    struct tm ref;
    if (!local_fields(*pnSec, &ref))
        return kErrBreakdown;
    const char* s = szTimeStr;
    const size_t len = std::strlen(s);

    // Day-month-year: a "-" and another at least three characters later.
    const char* dash = std::strchr(s, '-');
    // In "05-jan-24" the first dash is at 2 and the search from 5 finds the one at 6. The length
    // test keeps dash + 3 inside the string, and "12-25" is too short to qualify.
    if (len >= 7 && dash && static_cast<size_t>(dash - s) + 3 <= len &&
        std::strchr(dash + 3, '-'))
        return parse_day_month_year(s, ref, pnSec);

    // Month name and day: a word and a number.
    if (std::strchr(s, ' ')) {
        int wordStart = -1, wordEnd = -1, day = 0;
        // "%n" and "%*s" don't add to sscanf's count, so success is judged by the positions: "jan
        // 15" gives 0 and 3. Both stay -1 if nothing was reached, which is why they are preset.
        std::sscanf(s, " %n%*s%n", &wordStart, &wordEnd);
        if (wordEnd > 0 && std::sscanf(s + wordEnd, "%d", &day) == 1) {
            const int month =
                find_name(kMonthNames, 12, s + wordStart, static_cast<size_t>(wordEnd - wordStart));
            // Once a word and a number were read the form is settled, so a bad name or day is an
            // error and no later form is tried.
            if (month < 0 || day < 1 || day > 31 ||
                !local_time(static_cast<int64>(ref.tm_year) + 1900, month, day, 0, 0, 0, pnSec))
                return kErrExpression;
            return 0;
        }
    }

    // Month/day: "12/25" or "12-25".
    if (std::strchr(s, '/') || dash) {
        int month = 0, day = 0;
        // Signed offsets such as "*-7d" or "-2h" match neither pattern and go on to the last form.
        // A number, a dash and a number always ends here as month and day.
        if (std::sscanf(s, "%d/%d", &month, &day) == 2 || std::sscanf(s, "%d-%d", &month, &day) == 2) {
            if (month < 1 || month > 12 || day < 1 || day > 31 ||
                !local_time(static_cast<int64>(ref.tm_year) + 1900, month - 1, day, 0, 0, 0, pnSec))
                return kErrExpression;
            return 0;
        }
    }

    return parse_base_and_offset(s, ref, pnSec);
}

int os_relativetime_to_sec(const char* timestampStr, time_t* pnSec)
{
    if (!timestampStr || !pnSec)
        return kErrNullArg;
    const size_t len = std::strlen(timestampStr);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy)
        return kErrNoMemory;
    // Runs through len so the terminator is copied too. Only ASCII letters are lowered,
    // independent of the locale, and the caller's string stays untouched.
    for (size_t i = 0; i <= len; ++i) {
        const char c = timestampStr[i];
        copy[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    *pnSec = time(nullptr);
    // The current time just stored is the reference, so *pnSec has been overwritten even when this
    // fails.
    const int rc = processTimeOffset(copy, pnSec);
    std::free(copy);
    return rc;
}
