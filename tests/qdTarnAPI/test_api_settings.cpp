// Local settings of the API object and the time conversions: values kept
// or replaced, the groups of checking threads, the option bits, and the
// conversions under several time zones.
// ctest-label: sim
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <memory>

#include "NetClientMgr.h"
#include "QDIterator.h"
#include "cc_connect_fixture.h"
#include "qdAPI.h"
#include "qdAPIMgr.h"
#include "scoped_env.h"

namespace {

using cctest::Api;
using qd3::api::g_nCacheCapacity;

// Restores the settings a test changes.
class Settings : public cctest::CcConnect {
protected:
    // The API object outlives a single test, so a changed value would leak into the next one.
    // Tests rely on these values as their start, such as the capacity of 1000 that KeptOrReplaced
    // expects.
    void TearDown() override
    {
        cctest::CcConnect::TearDown();
        ut3_set_charset(QD3_SYS);
        Api().globalvar.request_timeout_ = 5;
        ut3_set_request_cache_capacity(1000);
        Api().globalvar.sn_cache_max_num_ = 1000000;
        Api().globalvar.am_cache_max_num_ = 1000000;
        ut3_set_connection_checking_cycle(10);
        // Stored directly because ut3_set_api_option only adds bits and could not bring the mode
        // back to 0.
        Api().globalvar.qdapi_mode = 0;
        ut_set_mode(0);
    }
};

TEST_F(Settings, CharsetMapsToThreeSets)
{
    // The given values are plain ints so that some can lie outside the expected sets: 0 and 1 are
    // kept, while 7 and -1 read back as QD3_UNICODE.
    const struct {
        int given;
        QD3_CHARSET read;
    } cases[] = {{0, QD3_SYS}, {1, QD3_ANSI}, {2, QD3_UNICODE}, {7, QD3_UNICODE}, {-1, QD3_UNICODE}};
    for (const auto& c : cases) {
        ut3_set_charset(static_cast<QD3_CHARSET>(c.given));
        EXPECT_EQ(ut3_get_charset(), c.read) << c.given;
        EXPECT_EQ(int(Api().verifier.charset.load()), int(c.read)) << "the checker follows";
    }
}

TEST_F(Settings, KeptOrReplaced)
{
    // 9 differs from the usual 5, so the final check tells a call that was ignored from one that
    // went back to the default.
    ut3_set_request_timeout(9);
    ut3_set_request_timeout(0);
    ut3_set_request_timeout(-1);
    EXPECT_EQ(Api().globalvar.request_timeout_.load(), 9);

    ut3_set_request_cache_capacity(0);
    ut3_set_request_cache_capacity(-5);
    EXPECT_EQ(g_nCacheCapacity.load(), 1000);
    EXPECT_EQ(Api().globalvar.cache_capacity_.load(), 1000);
    // The capacity lives in two places, g_nCacheCapacity and globalvar, and a setter that updated
    // only one would leave them apart.
    ut3_set_request_cache_capacity(500);
    EXPECT_EQ(g_nCacheCapacity.load(), 500);
    EXPECT_EQ(Api().globalvar.cache_capacity_.load(), 500);

    ut3_set_sn_callback_cache_capacity(0);
    Api().ut3_set_am_callback_cache_capacity(-1);
    EXPECT_EQ(Api().globalvar.sn_cache_max_num_.load(), 1000000);
    EXPECT_EQ(Api().globalvar.am_cache_max_num_.load(), 1000000);
    ut3_set_sn_callback_cache_capacity(7);
    Api().ut3_set_am_callback_cache_capacity(8);
    EXPECT_EQ(Api().globalvar.sn_cache_max_num_.load(), 7);
    EXPECT_EQ(Api().globalvar.am_cache_max_num_.load(), 8);
}

TEST_F(Settings, CheckingCycleReachesBothGroups)
{
    qd3::utility::ThreadGroup& cc = Api().globalvar.ptr_net_client_mgr_->Threads();
    qd3::api::QdapiMgr& dn = *Api().globalvar.ptr_qdapi_mgr_;
    // Here a value of zero or less is not ignored but selects 10. The cycle is set to 4 first, so
    // reading 10 proves the fallback and not an unchanged setting.
    for (const int given : {-3, 0}) {
        ut3_set_connection_checking_cycle(4);
        ut3_set_connection_checking_cycle(given);
        EXPECT_EQ(cc.Captain().check_interval_.load(), 10u) << given;
        for (size_t i = 0; i < cc.CrewSize(); ++i)
            EXPECT_EQ(cc.Crew(i)->check_interval_.load(), 10u);
        EXPECT_EQ(dn.threads->check_interval.load(), 10u);
    }
    ut3_set_connection_checking_cycle(3);
    EXPECT_EQ(cc.Captain().check_interval_.load(), 3u);
    EXPECT_EQ(dn.threads->check_interval.load(), 3u);
}

TEST_F(Settings, OptionBitsOnlyAdd)
{
    ut3_set_api_option(1);
    ut3_set_api_option(2);
    // 1 and 2 combine to 3, and the later call with 0 clears nothing.
    EXPECT_EQ(Api().globalvar.qdapi_mode.load(), 3);
    EXPECT_EQ(Api().globalvar.api_option_mask.load(), 3);
    ut3_set_api_option(0);
    EXPECT_EQ(Api().globalvar.api_option_mask.load(), 3);

    // Bit 4 drops the check of the backup the config centre reports.
    host_->setOwnAddresses("127.0.0.1", "127.0.0.2");
    // The connection names one address while the host reports two, and with option 4 set the
    // connect still succeeds.
    QD3Connection single = cctest::Conn("127.0.0.1", host_->port());
    ut3_set_api_option(4);
    EXPECT_EQ(nt3_connect(&single), 0);
    EXPECT_EQ(Api().globalvar.qdapi_mode.load(), 3) << "bit 4 is not a data-node mode";
}

// TZ for the scope of a test, in force for the C library's time calls.
class Zone {
public:
    explicit Zone(const char* tz) : env_(new ScopedEnv("TZ", tz)) { tzset(); }
    // The variable must be restored before tzset reads it. Left to the member's own destructor,
    // that would happen after this body, and the C library would keep the test's zone.
    ~Zone()
    {
        env_.reset();
        tzset();
    }

private:
    std::unique_ptr<ScopedEnv> env_;
};

TEST(TimeConversion, ArgumentsAndRange)
{
    // Both arguments are bad here, so the code shows which test comes first. With 0 seconds only
    // the null pointer is left, giving 110191.
    EXPECT_EQ(ut3_convert_sec_to_rdtime(-1, nullptr), 110192) << "the sign is tested first";
    EXPECT_EQ(ut3_convert_sec_to_rdtime(0, nullptr), 110191);
    int32 sec = 0;
    EXPECT_EQ(ut3_convert_rdtime_to_sec(nullptr, &sec), 110191);
    QD3TimeStamp ts{};
    EXPECT_EQ(ut3_convert_rdtime_to_sec(&ts, nullptr), 110191);

    Zone utc("UTC0");
    QD3TimeStamp old{};
    old.year = 1960;
    old.month = 6;
    old.day = 1;
    sec = 12345;
    // 1960 lies before the epoch, so its seconds are negative. The 12345 is overwritten despite
    // the refusal, so a caller must go by the code and not by sec.
    EXPECT_EQ(ut3_convert_rdtime_to_sec(&old, &sec), 119606);
    EXPECT_LT(sec, 0) << "the refused result is stored";
    // Years whose seconds leave the int32 range, though their low 32 bits
    // would read as a time within it; and the range's last second.
    for (const int32 year : {1900, 1901, 2107, 2200}) {
        QD3TimeStamp far{};
        far.year = year;
        far.month = 1;
        far.day = 1;
        EXPECT_EQ(ut3_convert_rdtime_to_sec(&far, &sec), 119606) << year;
    }
    QD3TimeStamp last{};
    last.year = 2038;
    last.month = 1;
    last.day = 19;
    last.hour = 3;
    last.minute = 14;
    last.second = 6;
    // In UTC this time is 2147483646 seconds, one below the int32 maximum, and it must still
    // convert.
    EXPECT_EQ(ut3_convert_rdtime_to_sec(&last, &sec), 0);
    EXPECT_EQ(sec, 2147483646);
}

TEST(TimeConversion, RoundTripInSeveralZones)
{
    const struct {
        const char* tz;
        int32 zone;
    } zones[] = {{"CST-8", 8}, {"IST-5:30", 5}, {"EST5", -5}};
    // POSIX zone strings count hours west of Greenwich, so CST-8 reads as 8 and EST5 as -5.
    // IST-5:30 reads as 5, yet must round-trip: going back by whole hours alone would be 1800
    // seconds off.
    for (const auto& z : zones) {
        Zone scope(z.tz);
        EXPECT_EQ(get_local_timezone(), z.zone) << z.tz;
        for (const int32 sec : {0, 86399, 1700000000, 2000000001}) {
            QD3TimeStamp ts;
            // The fill pattern exposes a field that the conversion leaves unset, since mSecond
            // would then not read 0.
            std::memset(&ts, 0x5A, sizeof(ts));
            ASSERT_EQ(ut3_convert_sec_to_rdtime(sec, &ts), 0) << z.tz << " " << sec;
            EXPECT_EQ(ts.mSecond, 0);
            EXPECT_EQ(ts.timezone, z.zone);
            int32 back = -7;
            EXPECT_EQ(ut3_convert_rdtime_to_sec(&ts, &back), 0) << z.tz << " " << sec;
            EXPECT_EQ(back, sec) << z.tz;
        }
    }
}

}  // namespace
