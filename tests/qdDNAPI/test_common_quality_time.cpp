// Quality predicates and time arithmetic.
#include <gtest/gtest.h>

#include <cstdint>

#include "CommTimeFunc.h"
#include "data_quality.h"

namespace {

// Checks the quality predicates and the time helpers with tables of inputs and expected results.
// The predicates classify one 16-bit word, and each row states all four answers, so an overlap
// between them is visible. The time helpers step, shift and compare times made of seconds and
// milliseconds, with most rows placed at a carry, a borrow or an end of the range. Results are
// held at 0.000 and at INT32_MAX.999 and do not wrap.
TEST(Quality, ReservedWordsAndTheGoodRule)
{
    // The rows fit one rule: a word is good when both bits of 0xC0 are set, unless it is 0xFFFE or
    // 0xFFFF. So 0x00C1 is good, while 0x0080 and 0xFF3F are not. 0xFFF7 is both good and a filter
    // word.
    const struct {
        uint16 q;
        bool good, halt, timeout, filter;
    } cases[] = {
        {192, true, false, false, false},    {0x00C1, true, false, false, false},
        {0x0080, false, false, false, false}, {0x0040, false, false, false, false},
        {0, false, false, false, false},     {0xFFF7, true, false, false, true},
        {0xFFFE, false, false, true, false},  {0xFFFF, false, true, false, false},
        {0xFFFD, true, false, false, false},  {0xFFF8, true, false, false, false},
        {0xFF3F, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_quality_good(c.q), c.good) << std::hex << c.q;
        EXPECT_EQ(is_quality_halt(c.q), c.halt) << std::hex << c.q;
        EXPECT_EQ(is_quality_io_timeout(c.q), c.timeout) << std::hex << c.q;
        EXPECT_EQ(is_quality_expr_filter(c.q), c.filter) << std::hex << c.q;
    }
}

TEST(TimeArithmetic, OneMillisecondSteps)
{
    // 5.000 minus one borrows a second and gives 4.999; 4.999 plus one carries to 5.000. At 0.000
    // and at INT32_MAX.999 the outward step changes nothing.
    const struct {
        QDTime in, minus, plus;
    } cases[] = {
        {{0, 0}, {0, 0}, {0, 1}},
        {{5, 0}, {4, 999}, {5, 1}},
        {{4, 999}, {4, 998}, {5, 0}},
        {{INT32_MAX, 999}, {INT32_MAX, 998}, {INT32_MAX, 999}},
    };
    for (const auto& c : cases) {
        QDTime t = c.in;
        minus_one_msec(&t);
        EXPECT_EQ(t.nSec, c.minus.nSec) << c.in.nSec << "." << c.in.nMsec;
        EXPECT_EQ(t.nMsec, c.minus.nMsec) << c.in.nSec << "." << c.in.nMsec;
        t = c.in;
        plus_one_msec(&t);
        EXPECT_EQ(t.nSec, c.plus.nSec) << c.in.nSec << "." << c.in.nMsec;
        EXPECT_EQ(t.nMsec, c.plus.nMsec) << c.in.nSec << "." << c.in.nMsec;
    }
    // Null is accepted and ignored; returning normally is all that is checked.
    minus_one_msec(nullptr);
    plus_one_msec(nullptr);
}

TEST(TimeArithmetic, Intervals)
{
    // For the first row, 10.200 less 1500 ms is 8.700 and plus 1500 ms is 11.700. 1.000 less 5000
    // ms would be negative and is held at 0.000. INT64_MIN has no positive counterpart in 64 bits,
    // so subtracting it cannot be done by negating it first.
    const struct {
        int32 sec;
        int16 msec;
        int64 interval;
        int32 minusSec;
        int16 minusMsec;
        int32 plusSec;
        int16 plusMsec;
    } cases[] = {
        {10, 200, 1500, 8, 700, 11, 700},
        {1, 800, 1500, 0, 300, 3, 300},
        {1, 0, 5000, 0, 0, 6, 0},
        {7, 250, 0, 7, 250, 7, 250},
        {3, 999, 1, 3, 998, 4, 0},
        {0, 1, 1, 0, 0, 0, 2},
        // Negative intervals move the other way, and never below 0.000.
        {10, 200, -1900, 12, 100, 8, 300},
        {1, 0, -5000, 6, 0, 0, 0},
        // Far beyond 32-bit seconds: held at the ends of the range.
        {10, 0, INT64_MAX, 0, 0, INT32_MAX, 999},
        {10, 0, INT64_MIN, INT32_MAX, 999, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sec << "." << c.msec << " by " << c.interval);
        int32 sec = -1;
        int16 msec = -1;
        MinusInterval(c.sec, c.msec, c.interval, &sec, &msec);
        EXPECT_EQ(sec, c.minusSec);
        EXPECT_EQ(msec, c.minusMsec);
        // MinusInterval writes to separate outputs, but PlusInterval updates its arguments in
        // place, so they are loaded with the source time first.
        sec = c.sec;
        msec = c.msec;
        PlusInterval(&sec, &msec, c.interval);
        EXPECT_EQ(sec, c.plusSec);
        EXPECT_EQ(msec, c.plusMsec);
    }

    // A source of 0.000 writes nothing.
    int32 sec = 77;
    int16 msec = 77;
    MinusInterval(0, 0, 1500, &sec, &msec);
    EXPECT_EQ(sec, 77);
    EXPECT_EQ(msec, 77);
}

TEST(TimeArithmetic, CompareTimestampToTheSecond)
{
    // month, year, day, hour, minute, second, mSecond, timezone
    const QDTimeStamp base = {6, 2024, 15, 10, 30, 20, 500, 8};
    // Milliseconds and timezone both differ and the result is still 0: neither is compared, and no
    // conversion between zones takes place.
    QDTimeStamp other = base;
    other.mSecond = 1;
    other.timezone = -5;
    EXPECT_EQ(compare_timestamp(&base, &other), 0);

    // Each field decides when the ones before it are equal; year outranks month.
    int32 QDTimeStamp::*fields[] = {&QDTimeStamp::year, &QDTimeStamp::month, &QDTimeStamp::day,
                                     &QDTimeStamp::hour, &QDTimeStamp::minute, &QDTimeStamp::second};
    // Field i goes up by 1 while the next one drops by 5, so the less significant field points the
    // other way. For i = 0 that is year 2025 with month 1 against 2024 with month 6, and the year
    // must win.
    for (size_t i = 0; i < 6; ++i) {
        QDTimeStamp later = base;
        later.*fields[i] += 1;
        if (i + 1 < 6)
            later.*fields[i + 1] -= 5;
        EXPECT_EQ(compare_timestamp(&later, &base), 1) << i;
        EXPECT_EQ(compare_timestamp(&base, &later), -1) << i;
    }
    // December 2023 against June 2024: the month is larger but the year is smaller. Comparing in
    // the struct's own order, where month comes first, would give 1 instead of -1.
    QDTimeStamp earlierYear = base;
    earlierYear.year = 2023;
    earlierYear.month = 12;
    EXPECT_EQ(compare_timestamp(&earlierYear, &base), -1);
}

}  // namespace
