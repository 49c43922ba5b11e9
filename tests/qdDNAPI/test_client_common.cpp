// Argument checks, conversions and reply-string readers shared by the
// data-node client operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "qdAPICommon.h"

namespace {

TEST(ClientChecks, AddressTable)
{
    struct Case {
        const char* ip;
        int32 expected;
    } cases[] = {
        {"192.168.1.1", 0},
        {"1.2.3.4", 0},
        {"010.1.1.1", 0},
        {"255.255.255.255", 0},
        {"0.0.0.0", 119504},
        {".1.2.3", 119504},
        {"1.2.3.", 119504},
        {"1..2.3", 119504},
        {"1.2.3", 119504},
        {"1.2.3.4.5", 119504},
        {"1.2.3.256", 119504},
        {"1.2.3.4 ", 119504},
        {"a.b.c.d", 119504},
        {"001.002.003.0044", 119504},  // 16 characters without a NUL
        {"", 119504},
        {nullptr, 119504},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QDAPICommon::verify_ip(c.ip), c.expected) << (c.ip ? c.ip : "(null)");
}

TEST(ClientChecks, PlainChecks)
{
    // 127 characters is the longest name that passes; with its NUL it fills the 128 bytes of
    // szTagName.
    std::string name127(127, 'n'), name128(128, 'n');
    EXPECT_EQ(verify_tag_name(name127.c_str()), 0);
    EXPECT_EQ(verify_tag_name(name128.c_str()), 119505);
    EXPECT_EQ(verify_tag_name(" tag"), 119505);
    EXPECT_EQ(verify_tag_name(""), 119505);
    EXPECT_EQ(verify_tag_name(nullptr), 119501);

    // Packs three 2-bit levels into one byte, lowest bits first: access(1, 2, 3) is 1 + 8 + 48 =
    // 0x39. The levels in these cases pass when they do not decrease from a to c. (2, 1, 3) breaks
    // this between the first two and (1, 3, 2) between the last two.
    auto access = [](int a, int b, int c) { return (uint8)(a | (b << 2) | (c << 4)); };
    EXPECT_EQ(verify_rec_access(access(1, 2, 3)), 0);
    EXPECT_EQ(verify_rec_access(access(2, 2, 2) | 0xC0), 0);  // bits 6-7 are not looked at
    EXPECT_EQ(verify_rec_access(access(2, 1, 3)), 119583);
    EXPECT_EQ(verify_rec_access(access(1, 3, 2)), 119583);
    // The same byte is refused with a different code here, so callers can tell a tag's access from
    // a record's.
    EXPECT_EQ(verify_tag_access(access(2, 1, 3)), 119582);

    // Adding a tag needs both the name bit 0x1 and the type bit 0x1000, and each missing bit has
    // its own code. Modifying refuses either bit. 119561 therefore stands both for a type missing
    // on add and for a type present on modify.
    EXPECT_EQ(verify_add_prop_mask(0x1001), 0);
    EXPECT_EQ(verify_add_prop_mask(0x1000), 119560);
    EXPECT_EQ(verify_add_prop_mask(0x1), 119561);
    EXPECT_EQ(verify_modify_prop_mask(0x7FF6 & ~0x1000), 0);
    EXPECT_EQ(verify_modify_prop_mask(0x1), 119564);
    EXPECT_EQ(verify_modify_prop_mask(0x1000), 119561);

    EXPECT_EQ(verify_timeout(1), 0);
    EXPECT_EQ(verify_timeout(0), 119544);
    EXPECT_EQ(verify_tag_num(1), 0);
    EXPECT_EQ(verify_tag_num(65535), 0);
    EXPECT_EQ(verify_tag_num(0), 119579);
    EXPECT_EQ(verify_tag_num(65536), 119579);

    // Each row gives one time to both checks. They differ only at 0 s 0 ms, which verify_time
    // accepts and verify_qdrecord_time refuses; 0 s 1 ms is enough for a record. Milliseconds end
    // at 999, and the largest 32-bit second is itself refused.
    struct TimeCase {
        int32 sec;
        int16 ms;
        int32 time;
        int32 record;
    } times[] = {
        {0, 0, 0, 119542},
        {0, 1, 0, 0},
        {1, 0, 0, 0},
        {1, 999, 0, 0},
        {1, 1000, 119542, 119542},
        {1, -1, 119542, 119542},
        {-1, 0, 119542, 119542},
        {2147483647, 0, 119542, 119542},
    };
    for (const TimeCase& c : times) {
        SCOPED_TRACE(std::to_string(c.sec) + "." + std::to_string(c.ms));
        QDTime t{c.sec, c.ms};
        EXPECT_EQ(verify_time(&t), c.time);
        QDRecord r{};
        r.nSec = c.sec;
        r.nMsec = c.ms;
        EXPECT_EQ(verify_qdrecord_time(&r), c.record);
    }
    EXPECT_EQ(verify_time(nullptr), 119542);
    EXPECT_EQ(verify_qdrecord_time(nullptr), 119542);

    // The probes sit on both sides of the edges of two ranges that count as network errors, 1 to
    // 109999 and 110330 to 110376. 110000 lies between them and does not count, nor do 0 and
    // negative codes.
    EXPECT_TRUE(VerifyNetError(110330));
    EXPECT_TRUE(VerifyNetError(110350));
    EXPECT_TRUE(VerifyNetError(110376));
    EXPECT_TRUE(VerifyNetError(1));
    EXPECT_TRUE(VerifyNetError(109999));
    EXPECT_FALSE(VerifyNetError(110329));
    EXPECT_FALSE(VerifyNetError(110377));
    EXPECT_FALSE(VerifyNetError(110000));
    EXPECT_FALSE(VerifyNetError(0));
    EXPECT_FALSE(VerifyNetError(-1));
}

// TZ belongs to the whole process, so the fixture saves it before each test and puts it back
// afterwards. Without that, a zone chosen here would carry over into tests that run later in the
// same process.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into oldTz_ because the pointer from getenv may stop being valid
        // once setenv changes the variable.
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_)
            oldTz_ = tz;
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own zone data, so tzset must follow the change to TZ for the
        // restored zone to take effect.
        tzset();
    }
    static void useZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Fills the fields as given, without checking or normalising them, so that tests can build
    // impossible dates such as 30 February.
    static QDTimeStamp stamp(int y, int mo, int d, int h, int mi, int s, int ms = 0)
    {
        QDTimeStamp t{};
        t.year = y;
        t.month = mo;
        t.day = d;
        t.hour = h;
        t.minute = mi;
        t.second = s;
        t.mSecond = ms;
        return t;
    }
    // Keeps an unset TZ apart from one set to an empty string; TearDown removes the variable in
    // the first case and restores it in the second.
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(TimeZoneTest, CalendarCheck)
{
    useZone("UTC0");
    // The rows cover leap years (2000 and 2024 have a 29 February, 2023 does not), month lengths
    // and the range of a 32-bit second count. The first accepted moment is second 1: half a second
    // past the epoch is refused, though verify_time takes 0 s with milliseconds. At the top,
    // 03:14:06 on 19 January 2038 is second 2147483646 and passes; one second later is refused, as
    // in verify_time.
    struct Case {
        QDTimeStamp t;
        int32 expected;
    } cases[] = {
        {stamp(2024, 2, 29, 12, 0, 0), 0},
        {stamp(2023, 2, 29, 12, 0, 0), 119542},
        {stamp(2000, 2, 29, 0, 0, 0), 0},
        {stamp(2024, 2, 30, 0, 0, 0), 119542},
        {stamp(2000, 4, 31, 0, 0, 0), 119542},
        {stamp(2000, 5, 31, 23, 59, 59, 999), 0},
        {stamp(1970, 1, 1, 0, 0, 0, 500), 119542},
        {stamp(1970, 1, 1, 0, 0, 1), 0},
        {stamp(1969, 12, 31, 0, 0, 0), 119542},
        {stamp(2039, 1, 1, 0, 0, 0), 119542},
        {stamp(2038, 1, 19, 3, 14, 6), 0},
        {stamp(2038, 1, 19, 3, 14, 7), 119542},
        {stamp(2038, 6, 1, 0, 0, 0), 119542},
        {stamp(2024, 13, 1, 0, 0, 0), 119542},
        {stamp(2024, 1, 1, 24, 0, 0), 119542},
        {stamp(2024, 1, 1, 0, 60, 0), 119542},
        {stamp(2024, 1, 1, 0, 0, 0, 1000), 119542},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t.year) + "-" + std::to_string(c.t.month) + "-" + std::to_string(c.t.day) +
                     " " + std::to_string(c.t.hour) + ":" + std::to_string(c.t.minute) + ":" +
                     std::to_string(c.t.second));
        EXPECT_EQ(verify_timestamp(&c.t), c.expected);
    }
    EXPECT_EQ(verify_timestamp(nullptr), 119542);
}

// The calendar fields are UTC whatever the local zone is.
TEST_F(TimeZoneTest, ConversionsUnderThreeZones)
{
    // POSIX zone strings count hours west of UTC, so their sign is the reverse of the offset
    // expected here: CST-8 is eight hours east (8) and EST5 five hours west (-5).
    struct Zone {
        const char* tz;
        int32 offset;
    } zones[] = {{"UTC0", 0}, {"CST-8", 8}, {"EST5", -5}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        useZone(z.tz);
        EXPECT_EQ(GetLocalTimeZone(), z.offset);

        // The expected seconds are the same in all three zones. The two 1970 rows lie close to the
        // epoch, where a stray zone shift would show: 22:13:20 is 22 * 3600 + 13 * 60 + 20 =
        // 80000, but in CST-8 local time that moment is already 06:13:20 on 2 January.
        struct Case {
            QDTimeStamp t;
            int32 sec;
        } cases[] = {
            {stamp(2024, 1, 2, 3, 4, 5), 1704164645},
            {stamp(2024, 2, 29, 23, 59, 59), 1709251199},
            {stamp(1970, 1, 1, 3, 0, 0), 10800},
            {stamp(1970, 1, 1, 22, 13, 20), 80000},
        };
        for (const Case& c : cases) {
            int32 sec = 0;
            EXPECT_EQ(convert_absolute_time(&c.t, sec), 0);
            EXPECT_EQ(sec, c.sec);
            QDTimeStamp back{};
            // A marker value, so that a write to the milliseconds would be noticed even if it
            // stored 0.
            back.mSecond = 77;
            ASSERT_EQ(convert_time_to_RDTime(c.sec, &back), 0);
            EXPECT_EQ(back.year, c.t.year);
            EXPECT_EQ(back.month, c.t.month);
            EXPECT_EQ(back.day, c.t.day);
            EXPECT_EQ(back.hour, c.t.hour);
            EXPECT_EQ(back.minute, c.t.minute);
            EXPECT_EQ(back.second, c.t.second);
            EXPECT_EQ(back.mSecond, 77) << "milliseconds are not written";
        }
    }
    int32 sec = 0;
    // A null timestamp gives 119501 here, not the 119542 that verify_timestamp returns.
    EXPECT_EQ(convert_absolute_time(nullptr, sec), 119501);
}

TEST(ClientQueryConditions, WildcardRewrite)
{
    // The wildcards * and ? become % and _, while a %, _ or backslash already in the text gets a
    // backslash in front. In the first row * turns into %, ? into a bare _, and the original _
    // into \_, so the two underscores stay distinguishable.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a*b?c_d", "a%b_c\\_d"},
        {"100%", "100\\%"},
        {"a\\b", "a\\\\b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(convert_query_cond(out, c.in), 0);
        EXPECT_STREQ(out, c.out);
    }
    // 31 characters pass and 32 do not, which matches a 32-byte szValue with room for its NUL.
    char out[128];
    EXPECT_EQ(convert_query_cond(out, std::string(31, '*').c_str()), 0);
    EXPECT_EQ(std::string(out), std::string(31, '%'));
    EXPECT_EQ(convert_query_cond(out, std::string(32, 'a').c_str()), 119553);
}

TEST(ClientQueryConditions, ItemChecksAndUtf8Conversion)
{
    QueryTagPropItem items[2];
    memset(items, 0, sizeof(items));
    items[0].nPropItemID = 3;
    // Relation 6 is the one whose value is rewritten as a wildcard pattern further down, and also
    // the highest accepted, since 7 gives 119552.
    items[0].nRelation = 6;
    // Leaves the value without a NUL, so the check has to terminate it itself.
    memset(items[0].szValue, 'x', sizeof(items[0].szValue));
    items[1].nPropItemID = 5;
    items[1].nRelation = 0;
    strcpy(items[1].szValue, "a_b");

    // The last argument is the highest property id allowed: items[1] has id 5, so a limit of 5
    // passes and a limit of 4 gives 119551.
    EXPECT_EQ(VerifyQueryItems(items, 2, 5), 0);
    EXPECT_EQ(items[0].szValue[31], '\0') << "the last value byte is forced to NUL";
    EXPECT_EQ(VerifyQueryItems(nullptr, 2, 5), 119501);
    EXPECT_EQ(VerifyQueryItems(items, 0, 5), 119554);
    // The array holds only two items, so the count must be refused before any item is read.
    EXPECT_EQ(VerifyQueryItems(items, 101, 5), 119554);
    EXPECT_EQ(VerifyQueryItems(items, 2, 4), 119551);
    items[1].nRelation = 7;
    EXPECT_EQ(VerifyQueryItems(items, 2, 5), 119552);
    // Made valid again because the calls below reuse the items, and the handle has to be the only
    // thing wrong with them.
    items[1].nRelation = 0;

    QDHANDLE iter = nullptr;
    // 0x10 points to no server object; the handle must be refused without being dereferenced.
    EXPECT_EQ(VerifyTagCondQueryParam(reinterpret_cast<QDHANDLE>(0x10), items, 2, &iter, 5), 119502);
    int32 num = 0;
    EXPECT_EQ(verify_param_query_tag_num(nullptr, items, 2, 5, &num), 119502);

    // The charset is held in the global object, so the test sets the one it needs and sets
    // QD_OS_CHARSET_SYS again at the end.
    get_global_var()->set_charset(QD_OS_CHARSET_UNICODE);
    strcpy(items[0].szValue, "a*?");
    QueryTagPropItemUTF8 out[2];
    ASSERT_EQ(qd_api_comm::c_query_tag_prop_item_2_utf8(items, out, 2), 0);
    EXPECT_EQ(out[0].nPropItemID, 3);
    EXPECT_EQ(out[0].nRelation, 6);
    EXPECT_STREQ(out[0].szValue, "a%_");
    EXPECT_EQ(out[1].nPropItemID, 5);
    EXPECT_STREQ(out[1].szValue, "a_b") << "only wildcard conditions are rewritten";
    // The conversion reports a null array or zero count as 110003, unlike VerifyQueryItems, which
    // uses 119501 and 119554.
    EXPECT_EQ(qd_api_comm::c_query_tag_prop_item_2_utf8(nullptr, out, 2), 110003);
    EXPECT_EQ(qd_api_comm::c_query_tag_prop_item_2_utf8(items, out, 0), 110003);
    get_global_var()->set_charset(QD_OS_CHARSET_SYS);
}

// A record that passes verify_tag_prop with the full mask and serves as the baseline for the
// layout and check tests. The id 0x01020304 has four different bytes, so its byte order is visible
// in the packed block. The access byte 0x15 is level 1 three times.
TagProp sampleTag()
{
    TagProp t;
    memset(&t, 0, sizeof(t));
    strcpy(t.szTagName, "T");
    t.bArchiving = true;
    t.fCompDev = 0.5f;
    t.nCompMaxTime = 3600;
    t.nCompType = 1;
    t.nRecAccess = 0x15;
    t.nRecNormalGroupID = 2;
    t.nRecOwnerGroupID = 3;
    t.nTagID = 0x01020304;
    t.nTagType = 4;
    t.bScan = true;
    t.fSpan = 100.0f;
    t.fMinValue = -1.0f;
    t.nTagClass = 2;
    t.bDelete = true;
    return t;
}

std::string packTag(const TagProp& t, int64 mask)
{
    char buf[QD_TAG_PROP_BLOCK_MAX];
    // Starts at a value no block can have, so the empty-mask case shows that the length is really
    // set to 0.
    int32 len = -1;
    EXPECT_EQ(package_tag_prop(buf, &len, &t, mask), 0);
    return to_hex(buf, len);
}

// Sends the expected text through bytes and back, so both sides of a comparison have the format
// to_hex produces.
std::string golden(const std::string& hex)
{
    return to_hex(hex_bytes(hex));
}

// The mask chooses the fields, but their order in the block is fixed and does not follow the
// structure. Numbers are little-endian: 3600 is 0x0E10 and appears as 100e0000. The name has a
// 16-bit length that counts its NUL, so "T" becomes 0200 5400.
TEST(ClientTagProp, BlockLayout)
{
    get_global_var()->set_charset(QD_OS_CHARSET_UNICODE);
    TagProp t = sampleTag();
    // Name and id only.
    EXPECT_EQ(packTag(t, 0x1), golden("0200" "5400" "04030201"));
    // Every field: the minimum value follows the compression type, the id
    // comes after the span, class and deleted flag after the type.
    EXPECT_EQ(packTag(t, 0x7FF7),
              golden("0200" "5400"   // name
              "01"            // archiving
              "0000003f"      // compression deviation
              "100e0000"      // compression max time
              "01"            // compression type
              "000080bf"      // minimum value
              "15"            // record access
              "02000000"      // normal group
              "03000000"      // owner group
              "01"            // scan
              "0000c842"      // span
              "04030201"      // tag id
              "04"            // type
              "02"            // class
              "01"));         // deleted
    // With no bits set even the tag id is left out, although mask 0x1 brings it along with the
    // name.
    EXPECT_EQ(packTag(t, 0), "");

    char buf[QD_TAG_PROP_BLOCK_MAX];
    int32 len = 0;
    EXPECT_EQ(package_tag_prop(nullptr, &len, &t, 1), 119501);
    EXPECT_EQ(package_tag_prop(buf, nullptr, &t, 1), 119501);
    EXPECT_EQ(package_tag_prop(buf, &len, nullptr, 1), 119501);
    get_global_var()->set_charset(QD_OS_CHARSET_SYS);
}

TEST(ClientTagProp, RecordChecks)
{
    // Each row spoils a fresh sample and checks it under a mask; a bad field whose bit is clear is
    // ignored. The ban on compressing type 6 needs both bits, 0x80 and 0x1000, to apply. Access
    // 0x06 has levels 2, 1, 0, which decrease. The type 8 row also clears nCompType, so that
    // compression cannot be the cause of the refusal.
    struct Case {
        const char* what;
        void (*spoil)(TagProp&);
        int64 mask;
        int32 expected;
    } cases[] = {
        {"valid", [](TagProp&) {}, 0x7FF7, 0},
        {"blank name", [](TagProp& t) { t.szTagName[0] = ' '; }, 0x1, 119505},
        {"blank name unmasked", [](TagProp& t) { t.szTagName[0] = ' '; }, 0x2, 0},
        {"comp dev", [](TagProp& t) { t.fCompDev = -0.1f; }, 0x20, 119511},
        {"comp max time", [](TagProp& t) { t.nCompMaxTime = -1; }, 0x40, 119519},
        {"comp type", [](TagProp& t) { t.nCompType = 2; }, 0x80, 119508},
        {"comp on string", [](TagProp& t) { t.nTagType = 6; }, 0x1080, 119508},
        {"comp on string, type unmasked", [](TagProp& t) { t.nTagType = 6; }, 0x80, 0},
        {"access", [](TagProp& t) { t.nRecAccess = 0x06; }, 0x100, 119583},
        {"span", [](TagProp& t) { t.fSpan = -1; }, 0x400, 119518},
        {"type", [](TagProp& t) { t.nTagType = 8; t.nCompType = 0; }, 0x1080, 119507},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagProp t = sampleTag();
        c.spoil(t);
        EXPECT_EQ(verify_tag_prop(&t, c.mask), c.expected);
    }
    TagProp full = sampleTag();
    // Fills all 128 bytes. The check writes its NUL into the caller's record, which leaves a name
    // of 127 characters, just within the limit.
    memset(full.szTagName, 'n', sizeof(full.szTagName));
    EXPECT_EQ(verify_tag_prop(&full, 0x1), 0) << "a NUL is forced into the last name byte";
    EXPECT_EQ(full.szTagName[127], '\0');
    EXPECT_EQ(verify_tag_prop(nullptr, 0x1), 119501);
}

TEST(ClientReplyStrings, LengthPrefixedStrings)
{
    get_global_var()->set_charset(QD_OS_CHARSET_UNICODE);
    // The length is 16-bit little-endian and counts the NUL. In the first row 0400 announces "abc"
    // plus NUL, so 2 + 4 = 6 bytes are consumed and 7a is left over. A length of 0 is refused, and
    // so is a reply too short to hold the length itself.
    struct Case {
        std::string hex;
        int32 fieldSize;
        int32 expected;
        const char* text;
        int32 consumed;
    } cases[] = {
        {"0400616263007a", 8, 0, "abc", 6},
        {"0000", 8, 119613, nullptr, 0},
        {"05006162636400", 2, 119613, nullptr, 0},  // longer than twice the field
        {"0500616263", 8, 119613, nullptr, 0},      // longer than what follows the length
        {"04", 8, 119613, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<char> bytes = hex_bytes(c.hex);
        const char* cursor = bytes.data();
        int32 left = (int32)bytes.size();
        char field[8] = {};
        // Twice the largest field size used here, which is the longest string the decoder lets
        // through.
        char scratch[16];
        EXPECT_EQ(decode_tag_prop_item_string(field, c.fieldSize, cursor, left, scratch), c.expected);
        if (c.expected == 0) {
            EXPECT_STREQ(field, c.text);
            EXPECT_EQ(cursor - bytes.data(), c.consumed);
            EXPECT_EQ(left, (int32)bytes.size() - c.consumed);
        }
        // The first decoder moved the cursor and the remaining count, so both are rewound. The
        // field is cleared as well, so the second decoder cannot pass on text left by the first.
        cursor = bytes.data();
        left = (int32)bytes.size();
        memset(field, 0, sizeof(field));
        EXPECT_EQ(decode_string_item_string(field, c.fieldSize, cursor, left), c.expected);
        if (c.expected == 0) {
            EXPECT_STREQ(field, c.text);
        }
    }
    // A negative signed length is refused.
    std::vector<char> negative = hex_bytes("ffff61");
    const char* cursor = negative.data();
    int32 left = 3;
    char field[8];
    EXPECT_EQ(decode_string_item_string(field, 8, cursor, left), 119613);

    std::vector<char> raw = hex_bytes("030061626300ff");
    char* p = raw.data();
    int32 n = (int32)raw.size();
    char dest[4];
    ASSERT_EQ(ParseStringStep(&p, &n, dest, 4), 0);
    // This format carries no NUL: the length 3 covers just the letters, so the text is compared by
    // explicit length. The step uses 2 + 3 of the 7 bytes and leaves 2.
    EXPECT_EQ(std::string(dest, 3), "abc");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ParseStringStep(&p, &n, dest, 4), 116201);  // 0x00ff bytes announced, 0 left
    // The earlier steps advanced p and n, so both go back to the start to read the 3-byte string
    // again, now with room for 2.
    p = raw.data();
    n = (int32)raw.size();
    EXPECT_EQ(ParseStringStep(&p, &n, dest, 2), 116201);  // longer than the destination
    get_global_var()->set_charset(QD_OS_CHARSET_SYS);
}

TEST(ClientItemCodes, CommonCodeAndFill)
{
    // A code shared by all items is returned as it is, including 0. Mixed codes, or no items at
    // all, give the fallback passed as the last argument.
    int32 zeros[] = {0, 0, 0};
    EXPECT_EQ(GetRetCode(3, zeros, 119609), 0);
    int32 mixed[] = {0, 119609, 0};
    EXPECT_EQ(GetRetCode(3, mixed, 119611), 119611);
    int32 same[] = {119512, 119512};
    EXPECT_EQ(GetRetCode(2, same, 119611), 119512);
    EXPECT_EQ(GetRetCode(0, same, 119611), 119611);

    // Only entries still 0 are filled in; the 119609 already recorded for the second item is kept.
    SetRetCode(3, mixed, 7);
    EXPECT_EQ(mixed[0], 7);
    EXPECT_EQ(mixed[1], 119609);
    EXPECT_EQ(mixed[2], 7);
}

}  // namespace
