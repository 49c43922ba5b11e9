/*
 * Checks the time expressions, calendar conversions, clock readings and sleep of the os library
 * against results worked out separately. A test picks a zone with use_zone, and at() turns a
 * written calendar date into seconds using an offset supplied by hand, so a mistake in the
 * library's zone handling cannot hide in the expected value. The zone is state of the whole
 * process and has to be set before a conversion that depends on it. Tests that read the running
 * clock bracket the call between two readings of time() and do not expect one exact value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "os/os.h"

#include "velora.h"

namespace {

constexpr long kHour = 3600;
constexpr long kDay = 86400;
constexpr int kBadExpr = 110194;

// Each TEST runs in its own process under ctest, so every test picks its zone.
void use_zone(const char* tz)
{
    // The sign in a TZ string is the reverse of the usual one: "CST-8" lies eight hours east of
    // UTC. tzset makes the C library take up the new value.
    setenv("TZ", tz, 1);
    tzset();
}

// Month and day count from 1 and the year is written in full. A year of 0 marks a record as not
// given.
struct Cal {
    int y, mo, d, h, mi, s;
};

// Seconds of a calendar time in a zone `east` seconds east of UTC, worked out
// without the code under test.
time_t at(long east, const Cal& c)
{
    // timegm reads the fields as UTC, and taking off the offset then gives the true instant:
    // 10:20:30 at 8 hours east is 02:20:30 UTC. The fields may lie out of range, since timegm
    // carries them over.
    struct tm tm {};
    tm.tm_year = c.y - 1900;
    tm.tm_mon = c.mo - 1;
    tm.tm_mday = c.d;
    tm.tm_hour = c.h;
    tm.tm_min = c.mi;
    tm.tm_sec = c.s;
    return timegm(&tm) - east;
}

// One expression with its expected code and time. east has to agree with tz, as nothing derives
// one from the other.
struct ExprCase {
    const char* tz;
    long east;
    Cal ref;         // reference time, local
    const char* expr;
    // For a failing row the time is compared only if want is filled in.
    int rc;
    Cal want;        // expected local time; {} means ref + delta
    long long delta;
};

constexpr long kCst = 8 * kHour;
constexpr long kEst = -5 * kHour;
// Friday 2024-03-15 10:20:30 (a leap year).
constexpr Cal kFri{2024, 3, 15, 10, 20, 30};
constexpr Cal kNone{};

// Offsets add to the base, and a base without a clock time starts at local midnight. Month steps
// add the length of each month passed, not a calendar month: "+1mo" from 31 January 2023 adds 31
// days and lands on 3 March. Going back two months from March 2024 takes off 31 days and then 29.
// 4800 months are 400 years, exactly 146097 days, so "+4801mo" adds just one more March of 31
// days.
const ExprCase kExprCases[] = {
    // Empty base: offsets from the reference, single-precision products.
    {"CST-8", kCst, kFri, "", 0, kNone, 0},
    {"CST-8", kCst, kFri, "-30m", 0, kNone, -1800},
    {"CST-8", kCst, kFri, "+1.5h", 0, kNone, 5400},
    {"CST-8", kCst, kFri, "+8.2m", 0, kNone, 492},   // a double product gives 491
    {"CST-8", kCst, kFri, "+1.05m", 0, kNone, 62},   // a double product gives 63
    {"CST-8", kCst, kFri, "-1.5s", 0, kNone, -1},    // truncated toward zero
    {"CST-8", kCst, kFri, "+2minutes", 0, kNone, 120},
    {"CST-8", kCst, kFri, "+1H", 0, kNone, 3600},    // the unit is lower-cased
    {"CST-8", kCst, kFri, "+2d", 0, kNone, 2 * kDay},
    {"CST-8", kCst, kFri, "-1week", 0, kNone, -7 * kDay},
    {"CST-8", kCst, kFri, "+1234567s", 0, kNone, 1234567},
    // Bases.
    {"CST-8", kCst, kFri, "t", 0, {2024, 3, 15, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "t+8h", 0, {2024, 3, 15, 8, 0, 0}, 0},
    {"CST-8", kCst, kFri, "y", 0, {2024, 3, 14, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "mon", 0, {2024, 3, 11, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "fri", 0, {2024, 3, 8, 0, 0, 0}, 0},  // same weekday: a week back
    {"CST-8", kCst, kFri, "sat", 0, {2024, 3, 9, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "jan", 0, {2024, 1, 15, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "2020", 0, {2020, 3, 15, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "5", 0, {2024, 3, 5, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "000000005", 0, {2024, 3, 5, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "5+1d", 0, {2024, 3, 6, 0, 0, 0}, 0},
    // Day-month-year.
    {"CST-8", kCst, kFri, "05-jan-24", 0, {2024, 1, 5, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "05-jan-2024 10:30", 0, {2024, 1, 5, 10, 30, 0}, 0},
    {"CST-8", kCst, kFri, "05-jan-24 10:30:07", 0, {2024, 1, 5, 10, 30, 7}, 0},
    {"CST-8", kCst, kFri, "05-dec-1999", 0, {1999, 12, 5, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "05-xyz-24", kBadExpr, {2024, 3, 5, 0, 0, 0}, 0},  // written anyway
    // Month name and day; month/day.
    {"CST-8", kCst, kFri, "jan 5", 0, {2024, 1, 5, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "dec 31", 0, {2024, 12, 31, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "12/25", 0, {2024, 12, 25, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "12-25", 0, {2024, 12, 25, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "2/30", 0, {2024, 3, 1, 0, 0, 0}, 0},  // rolls over
    // Month steps: the length of the current month, from the base's month.
    {"CST-8", kCst, {2023, 1, 31, 10, 0, 0}, "+1mo", 0, {2023, 3, 3, 10, 0, 0}, 0},
    {"CST-8", kCst, {2023, 1, 31, 10, 0, 0}, "+2mo", 0, kNone, (31 + 28) * kDay},
    {"CST-8", kCst, {2024, 1, 31, 10, 0, 0}, "+2months", 0, kNone, (31 + 29) * kDay},
    {"CST-8", kCst, kFri, "-1mo", 0, kNone, -31 * kDay},
    {"CST-8", kCst, kFri, "-2mo", 0, kNone, -(31 + 29) * kDay},
    {"CST-8", kCst, {2023, 12, 10, 0, 0, 0}, "+2mo", 0, kNone, (31 + 31) * kDay},
    {"CST-8", kCst, {2024, 1, 10, 0, 0, 0}, "-2mo", 0, kNone, -(31 + 31) * kDay},
    {"CST-8", kCst, kFri, "jan+1mo", 0, {2024, 2, 15, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "feb+1mo", 0, {2024, 3, 15, 0, 0, 0}, 0},
    // A weekday base steps from the reference's month (March, 31 days).
    {"CST-8", kCst, {2024, 3, 2, 9, 0, 0}, "mon+1mo", 0, {2024, 3, 28, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "+4800mo", 0, kNone, 146097 * kDay},
    {"CST-8", kCst, kFri, "+4801mo", 0, kNone, (146097 + 31) * kDay},
    // Year steps: the length of the current year.
    {"CST-8", kCst, kFri, "+1y", 0, kNone, 366 * kDay},
    {"CST-8", kCst, kFri, "-1y", 0, kNone, -366 * kDay},
    {"CST-8", kCst, kFri, "-2years", 0, kNone, -(366 + 365) * kDay},
    {"CST-8", kCst, {2023, 6, 1, 0, 0, 0}, "+2y", 0, kNone, (365 + 366) * kDay},
    {"CST-8", kCst, kFri, "2020+1y", 0, {2021, 3, 16, 0, 0, 0}, 0},
    {"CST-8", kCst, kFri, "-400y", 0, kNone, -146097 * kDay},
    // Other zones: the reference's local date decides.
    {"EST5", kEst, {2024, 3, 14, 22, 0, 0}, "t", 0, {2024, 3, 14, 0, 0, 0}, 0},
    {"EST5", kEst, {2024, 3, 14, 22, 0, 0}, "y+1d", 0, {2024, 3, 14, 0, 0, 0}, 0},
    {"UTC0", 0, {2024, 2, 29, 12, 0, 0}, "+1y", 0, {2025, 3, 1, 12, 0, 0}, 0},
    // Rejections.
    {"CST-8", kCst, kFri, "+1.5d", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+1.5w", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+1.5mo", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+1.5y", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+1x", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+5", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "t/1d", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "32", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "123", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "0", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "x", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "20a4", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "MON", kBadExpr, kNone, 0},  // names in small letters only
    {"CST-8", kCst, kFri, "05-jan-24 10", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "jan 32", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "janu 5", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "abcdefghijklmnopqrstuvwxyz 5", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "13/1", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "12/32", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "0000000005", kBadExpr, kNone, 0},  // base of 10 characters
    {"CST-8", kCst, kFri, "+12345678s", kBadExpr, kNone, 0},  // offset of 10 characters
    // Numbers with no count of seconds, or steps without end.
    {"CST-8", kCst, kFri, "+infs", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+nanh", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+9e30y", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "-9e18mo", kBadExpr, kNone, 0},
    {"CST-8", kCst, kFri, "+1e30s", kBadExpr, kNone, 0},
};

TEST(OsTime, ExpressionTable)
{
    for (const ExprCase& c : kExprCases) {
        // Set anew for each row because the table mixes zones.
        use_zone(c.tz);
        const time_t ref = at(c.east, c.ref);
        // The variable is both input and output: it brings in the reference time and takes the
        // result away.
        time_t value = ref;
        const int rc = processTimeOffset(c.expr, &value);
        EXPECT_EQ(rc, c.rc) << c.tz << " \"" << c.expr << "\"";
        // Successful rows are compared, and so are failing ones with a want: "05-xyz-24" is
        // rejected but still leaves 5 March 2024 behind.
        if (rc == 0 || c.want.y != 0) {
            // For "t+8h" want is 08:00 local on the reference day and delta is 0. For "-30m" want
            // is empty, so the result is the reference less 1800.
            const time_t want = (c.want.y ? at(c.east, c.want) : ref) + c.delta;
            EXPECT_EQ(value, want) << c.tz << " \"" << c.expr << "\" off by " << (value - want);
        }
    }
}

TEST(OsTime, ExpressionsRelativeToNow)
{
    use_zone("CST-8");
    time_t value = 0;
    // A missing argument gives 110003 here but 110191 from processTimeOffset below, so callers
    // cannot test for one common code.
    EXPECT_EQ(os_relativetime_to_sec(nullptr, &value), 110003);
    EXPECT_EQ(os_relativetime_to_sec("*", nullptr), 110003);
    EXPECT_EQ(processTimeOffset(nullptr, &value), 110191);

    // Capital units are accepted, and "M" still means minutes: "-30M" is 1800 seconds back, not 30
    // months.
    struct Now {
        const char* expr;
        long long delta;
    } const nowCases[] = {{"*", 0}, {"", 0}, {"*-1D", -kDay}, {"-30M", -1800}};
    for (const Now& c : nowCases) {
        // The call reads the clock somewhere between before and after, so the result must fall
        // between the two shifted by delta, with a second of slack on each side.
        const time_t before = time(nullptr);
        ASSERT_EQ(os_relativetime_to_sec(c.expr, &value), 0) << c.expr;
        const time_t after = time(nullptr);
        EXPECT_GE(value, before - 1 + c.delta) << c.expr;
        EXPECT_LE(value, after + 1 + c.delta) << c.expr;
    }

    // Names in capitals are recognised here; "T+8H" is today 08:00 local.
    const time_t before = time(nullptr);
    ASSERT_EQ(os_relativetime_to_sec("T+8H", &value), 0);
    const time_t after = time(nullptr);
    // Shifts to local time, cuts off the part of the day gone by, shifts back and adds eight
    // hours. From 10:20:30 local it takes off 37230 seconds to reach midnight. This holds because
    // the zone has a fixed offset.
    auto eight_oclock = [](time_t t) {
        const time_t local = t + kCst;
        return local - local % kDay - kCst + 8 * kHour;
    };
    // Midnight may pass between the two readings, so today's 08:00 counted from either one is
    // right.
    EXPECT_TRUE(value == eight_oclock(before) || value == eight_oclock(after));

    // "*" is now whatever the reference was.
    value = at(kCst, kFri);
    const time_t start = time(nullptr);
    ASSERT_EQ(processTimeOffset("*+1h", &value), 0);
    EXPECT_GE(value, start - 1 + kHour);
    EXPECT_LE(value, time(nullptr) + 1 + kHour);
}

TEST(OsTime, LocalTimezoneInWholeHoursTowardZero)
{
    // Half hours are cut toward zero: 5:30 east gives 5, and 3:30 west gives -3, not -4.
    const struct {
        const char* tz;
        int32 hours;
    } cases[] = {{"CST-8", 8}, {"EST5", -5}, {"IST-5:30", 5}, {"NST3:30", -3}, {"UTC0", 0}};
    for (const auto& c : cases) {
        use_zone(c.tz);
        EXPECT_EQ(get_local_timezone(), c.hours) << c.tz;
    }
    // Daylight saving is left out.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The zone is two hours east in summer, yet 1 is expected whatever the season in which the
    // test runs.
    EXPECT_EQ(get_local_timezone(), 1);
}

TEST(OsTime, CalendarRecordToSeconds)
{
    // The accepted results run from 0 to 2147483646. The largest int32 itself, 03:14:07 on 19
    // January 2038, is already refused. The limit applies to the UTC count, not to the local date:
    // 07:59:59 on 1 January 1970 at eight hours east is one second before zero and fails, while
    // 08:00:00 gives 0.
    struct Case {
        const char* tz;
        QDTimeStamp stamp;  // month, year, day, hour, minute, second, mSecond, timezone
        int rc;
        // Not used when rc is an error.
        long long want;
    } const cases[] = {
        {"UTC0", {1, 1970, 1, 0, 0, 0, 0, 0}, 0, 0},
        {"UTC0", {1, 2038, 19, 3, 14, 6, 999, 0}, 0, 2147483646},
        {"UTC0", {1, 2038, 19, 3, 14, 7, 0, 0}, 119606, 0},
        {"UTC0", {6, 2100, 1, 0, 0, 0, 0, 0}, 119606, 0},
        {"UTC0", {12, 1969, 31, 23, 59, 59, 0, 0}, 119606, 0},
        {"CST-8", {1, 1970, 1, 7, 59, 59, 0, 0}, 119606, 0},
        {"CST-8", {1, 1970, 1, 8, 0, 0, 0, 0}, 0, 0},
        // mSecond and timezone play no part.
        {"CST-8", {3, 2024, 15, 10, 20, 30, 500, -7}, 0, at(kCst, kFri)},
        // Fields roll over.
        {"UTC0", {13, 2023, 1, 0, 0, 0, 0, 0}, 0, at(0, {2024, 1, 1, 0, 0, 0})},
        // Read as standard time even in summer.
        {"CET-1CEST,M3.5.0,M10.5.0/3", {7, 2024, 1, 12, 0, 0, 0, 0}, 0,
         at(kHour, {2024, 7, 1, 12, 0, 0})},
        // No overflow on absurd fields.
        {"UTC0", {1, INT32_MIN, 1, 0, 0, 0, 0, 0}, 119606, 0},
        {"UTC0", {INT32_MIN, 2024, 1, 0, 0, 0, 0, 0}, 119606, 0},
    };
    for (const Case& c : cases) {
        use_zone(c.tz);
        // The marker must survive a failed conversion, which shows that the output is written on
        // success only.
        int32 sec = -77;
        EXPECT_EQ(convert_rdtime_to_sec(&c.stamp, &sec), c.rc) << c.tz << " " << c.stamp.year;
        EXPECT_EQ(sec, c.rc == 0 ? c.want : -77) << c.tz << " " << c.stamp.year;
    }
    int32 sec = 0;
    // A missing record and a missing result share one code.
    EXPECT_EQ(convert_rdtime_to_sec(nullptr, &sec), 110191);
    EXPECT_EQ(convert_rdtime_to_sec(&cases[0].stamp, nullptr), 110191);
}

TEST(OsTime, SecondsToCalendarRecord)
{
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // mSecond starts at 123 so that the check below can tell "left alone" from "set to zero".
    QDTimeStamp st{0, 0, 0, 0, 0, 0, 123, 0};
    // 2024-07-01 11:00:00 UTC is 13:00 summer time.
    ASSERT_EQ(convert_sec_to_rdtime(static_cast<int32>(at(0, {2024, 7, 1, 11, 0, 0})), &st), 0);
    EXPECT_EQ(st.year, 2024);
    EXPECT_EQ(st.month, 7);
    EXPECT_EQ(st.day, 1);
    // 11:00 UTC plus one hour for the zone and one for daylight saving.
    EXPECT_EQ(st.hour, 13);
    EXPECT_EQ(st.minute, 0);
    EXPECT_EQ(st.second, 0);
    EXPECT_EQ(st.mSecond, 123);  // left as it was
    // The zone field holds the standard offset of 1 although the hour above includes daylight
    // saving, so hour minus timezone does not give UTC in summer.
    EXPECT_EQ(st.timezone, 1);

    use_zone("EST5");
    // Second 0 is valid, and five hours west it falls on the evening before, in the previous year.
    ASSERT_EQ(convert_sec_to_rdtime(0, &st), 0);
    EXPECT_EQ(st.year, 1969);
    EXPECT_EQ(st.month, 12);
    EXPECT_EQ(st.day, 31);
    EXPECT_EQ(st.hour, 19);
    EXPECT_EQ(st.timezone, -5);

    // Negative seconds are reported before a missing record.
    EXPECT_EQ(convert_sec_to_rdtime(-1, nullptr), 110192);
    EXPECT_EQ(convert_sec_to_rdtime(0, nullptr), 110191);
}

TEST(OsTime, CalendarFacts)
{
    // Weekdays run from 1 for Monday to 7 for Sunday, and days of the year count from 1: 17 March
    // 2024 is 31 + 29 + 17 = 77. daysec counts from local midnight, so 22:00 is 22 * 3600 = 79200
    // even where UTC has already reached the next day.
    struct Case {
        const char* tz;
        long east;
        Cal local;
        int32 weekday, yearday, daysec;
    } const cases[] = {
        {"CST-8", kCst, {2024, 3, 17, 12, 0, 0}, 7, 77, 43200},  // a Sunday
        {"CST-8", kCst, {2024, 3, 18, 0, 0, 1}, 1, 78, 1},
        {"CST-8", kCst, {2024, 12, 31, 23, 59, 59}, 2, 366, 86399},
        {"EST5", kEst, {2023, 12, 31, 22, 0, 0}, 7, 365, 79200},  // next day in UTC
    };
    for (const Case& c : cases) {
        use_zone(c.tz);
        // The cast keeps the value because every date in the table lies before the int32 limit in
        // January 2038.
        const int32 sec = static_cast<int32>(at(c.east, c.local));
        int32 weekday = 0, yearday = 0, daysec = 0;
        EXPECT_EQ(os_get_weekday(sec, &weekday), 0);
        EXPECT_EQ(os_get_yearday(sec, &yearday), 0);
        EXPECT_EQ(os_get_daysec(sec, &daysec), 0);
        EXPECT_EQ(weekday, c.weekday) << c.local.d;
        EXPECT_EQ(yearday, c.yearday) << c.local.d;
        EXPECT_EQ(daysec, c.daysec) << c.local.d;
    }
    // A missing result is reported before negative seconds.
    int32 out = 0;
    // The three functions share one signature, which lets a single loop check their argument
    // handling.
    for (auto fn : {os_get_weekday, os_get_yearday, os_get_daysec}) {
        // With both arguments bad the null result wins, the opposite of convert_sec_to_rdtime,
        // which reports the negative seconds first.
        EXPECT_EQ(fn(-1, nullptr), 110191);
        EXPECT_EQ(fn(-1, &out), 110192);
    }
}

TEST(OsTime, ClockAndLocalConversions)
{
    // time() reads a coarse clock that can trail the precise one by a tick,
    // so bounds taken from it allow one second either way.
    use_zone("CST-8");
    struct timeval tv {};
    const time_t before = time(nullptr);
    ASSERT_EQ(os_gettimeofday(&tv), 0);
    EXPECT_GE(tv.tv_sec, before - 1);
    EXPECT_EQ(os_gettimeofday(nullptr), 110191);

    uint32 sec = 0;
    // The preset is above 999, so the range check below passes only if the milliseconds were
    // really written.
    uint16 msec = 0xFFFF;
    os_get_curr_time_sec_and_msec(&sec, nullptr);  // nothing without both
    EXPECT_EQ(sec, 0u);
    os_get_curr_time_sec_and_msec(&sec, &msec);
    EXPECT_GE(sec, static_cast<uint32>(before - 1));
    EXPECT_LT(msec, 1000);
    const int64 ms = os_get_curr_time_msec();
    EXPECT_GE(ms, static_cast<int64>(before - 1) * 1000);
    // The upper bound allows for a full 999 milliseconds within the last second.
    EXPECT_LE(ms, static_cast<int64>(time(nullptr) + 1) * 1000 + 999);

    // Local wall clock counted as though it were UTC.
    int32 local = 0;
    const time_t start = time(nullptr);
    ASSERT_EQ(get_curr_time(&local), 0);
    // The count is ahead of UTC by the zone's 28800 seconds.
    EXPECT_GE(local, start - 1 + kCst);
    EXPECT_LE(local, time(nullptr) + 1 + kCst);
    // This call signals a missing argument with -1 and not with a six-digit code.
    EXPECT_EQ(get_curr_time(nullptr), -1);

    EXPECT_EQ(os_time_local_to_utc(2024, 3, 15, 10, 20, 30), at(kCst, kFri));
    // Daylight saving as the zone has it.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // In July the zone is two hours east, so noon is 10:00 UTC; in January it is one hour east and
    // noon is 11:00 UTC.
    EXPECT_EQ(os_time_local_to_utc(2024, 7, 1, 12, 0, 0), at(2 * kHour, {2024, 7, 1, 12, 0, 0}));
    EXPECT_EQ(os_time_local_to_utc(2024, 1, 1, 12, 0, 0), at(kHour, {2024, 1, 1, 12, 0, 0}));
    // A year that cannot be converted gives -1, which is also what the second before 1970 would
    // look like.
    EXPECT_EQ(os_time_local_to_utc(INT32_MIN, 1, 1, 0, 0, 0), static_cast<time_t>(-1));
}

TEST(OsTime, TimevalSubtractionBorrowsOnce)
{
    // When the microseconds would go negative, one second is borrowed: 5 s 100 us less 3 s 200 us
    // is 1 s 999900 us. tv_usec stays non-negative even if the whole difference is below zero: 3 s
    // less 5 s 1 us is written as -3 s plus 999999 us.
    const struct {
        struct timeval end, start, want;
    } cases[] = {
        {{5, 300}, {3, 200}, {2, 100}},
        {{5, 100}, {3, 200}, {1, 999900}},
        {{3, 0}, {5, 1}, {-3, 999999}},
    };
    for (const auto& c : cases) {
        struct timeval r {};
        ASSERT_EQ(os_timevalue_sub(&r, &c.end, &c.start), 0);
        EXPECT_EQ(r.tv_sec, c.want.tv_sec);
        EXPECT_EQ(r.tv_usec, c.want.tv_usec);
    }
    struct timeval r {};
    EXPECT_EQ(os_timevalue_sub(&r, nullptr, &r), 110191);
}

TEST(OsTime, SleepLastsAtLeastTheTimeAsked)
{
    struct timespec a, b;
    // The monotonic clock is used because setting the wall clock during the test would distort the
    // measured span.
    clock_gettime(CLOCK_MONOTONIC, &a);
    os_sleep(30);
    os_sleep(0);
    os_sleep(-5);  // nothing, not a wrapped-around count
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The nanosecond difference may be negative and the sum still comes out right: from 1 s 990 ms
    // to 2 s 20 ms it is 1000 - 970 = 30.
    const long long elapsedMs =
        (b.tv_sec - a.tv_sec) * 1000LL + (b.tv_nsec - a.tv_nsec) / 1000000LL;
    // There is no upper bound, since a busy machine can wake the thread late.
    EXPECT_GE(elapsedMs, 30);
}

}  // namespace
