// Argument checks: the common rules as tables, and the checks of the
// configuration objects and utility requests with their resets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "Verify.h"
#include "scoped_env.h"

using qd3::api::Verify;

namespace {

const std::string kZhongUtf8 = "\xE4\xB8\xAD";  // one character: 3 bytes in UTF-8, 2 in GB18030

// A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The field is cleared first, so a text shorter than N ends in a zero byte. A text of N bytes or
// more fills the field and leaves no terminator; some tests want exactly that. N comes from the
// array type, so a plain pointer won't compile.
template <size_t N>
void Put(char (&field)[N], const std::string& s)
{
    std::memset(field, 0, N);
    std::memcpy(field, s.data(), std::min(s.size(), N));
}

// R must be a plain record for which all-zero bytes are a valid value. Zeroed text fields read as
// empty strings, so a test fills in only the fields its rule looks at.
template <class R>
R Zero()
{
    R r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    return r;
}


}  // namespace

// The limit counts bytes, not characters: 42 three-byte characters plus one letter make 126 + 1 =
// 127 and pass, and one more letter makes 128 and fails. The rows with high bytes cover broken
// UTF-8: a sequence cut short, a lead byte followed by a letter, a continuation byte on its own
// and a lead byte that UTF-8 doesn't have.
TEST(VerifyRules, TagNames)
{
    ScopedLang lang("en_US.UTF-8");
    Verify v;
    v.charset = QD_OS_CHARSET_UNICODE;
    // Some literals are split, as in "\x80" "a", because a hex escape takes in every hex digit
    // that follows it; joined, the letter would become part of the number.
    const struct {
        std::string name;
        int32 code;
    } cases[] = {
        {Repeat(kZhongUtf8, 42) + "a", 0},  // 127 bytes
        {Repeat(kZhongUtf8, 42) + "ab", 119505},
        {std::string(127, 'a'), 0},
        {std::string(128, 'a'), 119505},
        {"Unit_1.Flow[2]#a", 0},
        {"#%()+-.:=@[]_", 0},
        {"a" + kZhongUtf8 + "\xC3\xA9\xF0\x9F\x98\x80z", 0},
        {"a b", 119505},
        {"a/b", 119505},
        {"a,b", 119505},
        {"a\"b", 119505},
        {"", 119505},
        {"ab\xE4", 119505},
        {"ab\xE4\xB8", 119505},
        {"\xE4\xB8" "a", 119505},
        {"\x80" "a", 119505},
        {"\xF8\x80\x80\x80", 119505},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.verify_tag_name(c.name.c_str()), c.code) << c.name;
    // A null pointer has its own code, apart from the 119505 that an empty name gets.
    EXPECT_EQ(v.verify_tag_name(nullptr), 119501);
}

TEST(VerifyRules, LengthsAreSystemSetBytes)
{
    const std::string fits = Repeat(kZhongUtf8, 31) + "a";   // 94 UTF-8 bytes, 63 in GB18030
    const std::string over = Repeat(kZhongUtf8, 31) + "ab";  // 95 UTF-8 bytes, 64 in GB18030
    {
        // With this language and the Unicode charset, the text is converted before it is measured.
        // That is why 94 UTF-8 bytes pass a limit of 64: they shrink to 31 * 2 + 1 = 63. One more
        // letter makes 64 and fails.
        ScopedLang lang("zh_CN.GB18030");
        Verify v;
        v.charset = QD_OS_CHARSET_UNICODE;
        EXPECT_EQ(v.verify_collector_name(fits), 0);
        EXPECT_EQ(v.verify_collector_name(over), 117811);
        EXPECT_EQ(v.SysString(kZhongUtf8), "\xD6\xD0");
        // Not convertible: the caller's bytes are measured.
        EXPECT_EQ(v.SysString("\xFF\xFE"), "\xFF\xFE");
        // Under these two charsets the text is taken as it stands, so the same 94 bytes that
        // passed above are now too long. The 63 and 64 letter names show that the limit itself has
        // not moved.
        for (QD_OS_CHARSET cs : {QD_OS_CHARSET_SYS, QD_OS_CHARSET_ANSI}) {
            v.charset = cs;
            EXPECT_EQ(v.SysString(kZhongUtf8), kZhongUtf8);
            EXPECT_EQ(v.verify_collector_name(fits), 117811);
            EXPECT_EQ(v.verify_collector_name(std::string(63, 'a')), 0);
            EXPECT_EQ(v.verify_collector_name(std::string(64, 'a')), 117811);
        }
    }
    // The second argument is a size that includes the terminator, so 4 allows three characters.
    // The third is the code returned when the text is too long.
    Verify v;
    EXPECT_EQ(v.verify_string("abc", 4, 7), 0);
    EXPECT_EQ(v.verify_string("abcd", 4, 7), 7);
    // The cast gives the null pointer a definite type for the call. Null yields 119501, not the
    // caller's own code 7.
    EXPECT_EQ(v.verify_string(static_cast<const char*>(nullptr), 4, 7), 119501);
}

TEST(VerifyRules, FieldLengthTable)
{
    // One pointer type for all the length checks lets the table hold them side by side. A new
    // check must have this same signature to join the table.
    Verify v;
    using Check = int32 (Verify::*)(const std::string&) const;
    const struct {
        const char* name;
        Check check;
        // The first length that is refused; the longest accepted text is one byte shorter.
        size_t limit;
        // Not unique to a check: 119588 stands for both the alarm group name and the security
        // group name.
        int32 code;
    } cases[] = {
        {"datanode_name", &Verify::verify_datanode_name, 32, 117821},
        {"datanode_desc", &Verify::verify_datanode_desc, 64, 117822},
        {"datanode_address", &Verify::verify_datanode_address, 256, 117823},
        {"datanode_machine", &Verify::verify_datanode_machine, 256, 117824},
        {"collector_name", &Verify::verify_collector_name, 64, 117811},
        {"collector_desc", &Verify::verify_collector_desc, 128, 117812},
        {"collector_ext_param", &Verify::verify_collector_ext_param, 512, 117813},
        {"device_name", &Verify::verify_device_name, 64, 117814},
        {"device_addr", &Verify::verify_device_addr, 32, 117815},
        {"device_desc", &Verify::verify_device_desc, 128, 117816},
        {"device_ext_param", &Verify::verify_device_ext_param, 512, 117817},
        {"scan_group_name", &Verify::verify_scan_group_name, 64, 117818},
        {"scan_group_desc", &Verify::verify_scan_group_desc, 128, 117819},
        {"scan_group_ext_param", &Verify::verify_scan_group_ext_param, 512, 117820},
        {"am_group_name", &Verify::verify_am_group_name, 128, 119588},
        {"am_group_desc", &Verify::verify_am_group_desc, 128, 119576},
        {"digitalset_state_name", &Verify::verify_digitalset_state_name, 32, 119568},
        {"sec_user_desc", &Verify::verify_sec_user_desc, 64, 119586},
        {"sec_group_name", &Verify::verify_sec_group_name, 32, 119588},
        {"sec_group_desc", &Verify::verify_sec_group_desc, 64, 119589},
        {"sec_trust_name", &Verify::verify_sec_trust_name, 64, 119590},
        {"sec_auth_name", &Verify::verify_sec_auth_name, 32, 119735},
        {"sec_resource_group_name", &Verify::verify_sec_resource_group_name, 32, 119765},
        {"sec_resource_group_desc", &Verify::verify_sec_resource_group_desc, 64, 119766},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides of each limit are tried. For datanode_name, 31 letters pass and 32 give
        // 117821. Plain letters are used so that no rule about characters can fail first.
        EXPECT_EQ((v.*c.check)(std::string(c.limit - 1, 'a')), 0);
        EXPECT_EQ((v.*c.check)(std::string(c.limit, 'a')), c.code);
    }
    // The alarm-group name takes the whole tag-name rule.
    for (const char* bad : {"a b", "", "a/b", "ab\xE4"})
        EXPECT_EQ(v.verify_am_group_name(bad), 119588) << bad;
}

TEST(VerifyRules, UserNamesAndPasswords)
{
    // Names of up to 31 bytes pass. A hyphen is refused here although tag names allow it. Bytes
    // above ASCII must come as complete two-byte characters: a lead byte at the end of the name,
    // or one followed by the letter a, is refused.
    Verify v;
    const struct {
        std::string name;
        int32 code;
    } users[] = {
        {std::string(31, 'a'), 0}, {std::string(32, 'a'), 119585}, {"user_01", 0},
        {"user-01", 119585},       {"", 119585},                   {"\xD6\xD0\xB9\xFA" "ab", 0},
        {"ab\xD6\xD0", 0},         {"ab\xD6", 119585},             {"\xD6" "a", 119585},
        {"a b", 119585},
    };
    for (const auto& c : users)
        EXPECT_EQ(v.verify_sec_user_name(c.name.c_str()), c.code) << c.name;
    EXPECT_EQ(v.verify_sec_user_name(nullptr), 119501);

    // The accepted lengths run from 5 to 63 bytes: "abc1" has 4 and fails, "ab1!@" has 5 and
    // passes. Blanks, hyphens and two-byte characters are refused, so this rule is narrower than
    // the one for user names in what it takes beyond ASCII.
    const struct {
        std::string pwd;
        int32 code;
    } pwds[] = {
        {"abc1", 119587},          {"ab1!@", 0},       {std::string(63, 'x'), 0}, {std::string(64, 'x'), 119587},
        {"abc 12", 119587},        {"abc-12", 119587}, {"!@#$%^&*()", 0},         {"abcd\xD6\xD0", 119587},
    };
    for (const auto& c : pwds)
        EXPECT_EQ(v.verify_sec_user_password(c.pwd.c_str()), c.code) << c.pwd;
}

TEST(VerifyRules, IpAccessAndSecurity)
{
    const struct {
        const char* ip;
        int32 code;
    } ips[] = {
        {"192.168.1.10", 0},      {"255.255.255.255", 0},  {"0.0.0.0", 0},          {"010.1.1.1", 0},
        {"192.168.1", 119591},    {"1.2.3.", 119591},      {".1.2.3", 119591},      {"1..2.3", 119591},
        {"1.2.3.256", 119591},    {"1.2.3.4.5", 119591},   {"1.2.a.4", 119591},     {"", 119591},
        {"001.002.003.0004", 119591} /* 16 characters */, {"1.2.3.4 ", 119591},
    };
    for (const auto& c : ips)
        EXPECT_EQ(Verify::verify_ip(c.ip), c.code) << c.ip;
    EXPECT_EQ(Verify::verify_sec_trust_ip("1.2.3"), 119591);

    // The value is read as two-bit fields. 0x39 is 3, 2, 1 from high to low and passes, while 0x1C
    // is 1, 3, 0 and fails because a lower field exceeds the one above it. 0xC0 sets only the two
    // bits above those three fields and passes.
    EXPECT_EQ(Verify::verify_access(true, 0x39), 0);
    EXPECT_EQ(Verify::verify_access(false, 0x39), 0);
    // The first argument doesn't change the verdict, only the code of a failure: 119583 for true,
    // 119582 for false.
    EXPECT_EQ(Verify::verify_access(true, 0x1C), 119583);
    EXPECT_EQ(Verify::verify_access(false, 0x1C), 119582);
    EXPECT_EQ(Verify::verify_access(true, 0xC0), 0);
    EXPECT_EQ(Verify::verify_access(false, 0x16), 119582);  // 1, 1, 2

    // The accepted values leave bits 6 and 7 clear: 0x3F is bits 0 to 5, and 0x121 is bits 0, 5
    // and 8. Each refused value has at least one of those two bits set.
    for (int32 ok : {0x3F, 0x121, 0x00})
        EXPECT_EQ(Verify::verify_sec_item_sec(ok), 0) << ok;
    for (int32 bad : {0x40, 0x80, 0x1C0})
        EXPECT_EQ(Verify::verify_sec_item_sec(bad), 119599) << bad;
}

TEST(VerifyRules, RecordRules)
{
    Verify v;
    // Data node: fields in order, first failure wins; full arrays are read
    // up to their end only.
    QD3DataNode dn = Zero<QD3DataNode>();
    Put(dn.szName, "dn");
    EXPECT_EQ(v.verify_id_priority_object(dn), 0);
    // Faults are planted from the last checked field to the first, and earlier ones stay in place.
    // Each new code taking over from the previous one therefore proves the order name,
    // description, address, machine name. Filling the whole array leaves no terminator, so the
    // check has to stop at the array's end by itself.
    std::memset(dn.szBakMachineName, 'm', sizeof(dn.szBakMachineName));
    EXPECT_EQ(v.verify_id_priority_object(dn), 117824);
    std::memset(dn.szBakAddress, 'a', sizeof(dn.szBakAddress));
    EXPECT_EQ(v.verify_id_priority_object(dn), 117823);
    Put(dn.szDesc, std::string(64, 'd'));
    EXPECT_EQ(v.verify_id_priority_object(dn), 117822);
    std::memset(dn.szName, 'n', sizeof(dn.szName));
    EXPECT_EQ(v.verify_id_priority_object(dn), 117821);

    QD3Device dev = Zero<QD3Device>();
    // All other fields are empty, which this check accepts, so the 32-byte address is the only
    // thing that can fail.
    Put(dev.szAddr, std::string(32, '1'));
    EXPECT_EQ(v.verify_id_priority_object(dev), 117815);
    QD3ScanGroup sg = Zero<QD3ScanGroup>();
    Put(sg.szDescrption, std::string(128, 'd'));
    EXPECT_EQ(v.verify_id_priority_object(sg), 117819);
    QD3AlarmGroup ag = Zero<QD3AlarmGroup>();
    Put(ag.szName, "g1");
    Put(ag.szDesc, std::string(128, 'd'));
    EXPECT_EQ(v.verify_id_priority_object(ag), 119576);
    // The description is still too long; the name is checked first, so its code wins.
    Put(ag.szName, "g 1");
    EXPECT_EQ(v.verify_id_priority_object(ag), 119588);

    QD3SecUser user = Zero<QD3SecUser>();
    Put(user.szUserName, "op_1");
    // Three characters are below the password minimum, and the valid user name lets the check get
    // that far.
    Put(user.szPasswd, "abc");
    EXPECT_EQ(v.verify_name_priority_object(user), 119587);
    QD3SecTrust trust = Zero<QD3SecTrust>();
    Put(trust.szTrustName, "t");
    Put(trust.szStartIP, "10.0.0.1");
    // Only the end address is incomplete. The start address is good, so the code can only come
    // from the end address.
    Put(trust.szEndIP, "10.0.0");
    Put(trust.szUserName, "u");
    EXPECT_EQ(v.verify_name_priority_object(trust), 119591);
    QD3SecGroup group = Zero<QD3SecGroup>();
    Put(group.szGroupName, std::string(32, 'g'));
    EXPECT_EQ(v.verify_name_priority_object(group), 119588);
    QD3SecAuthItem auth = Zero<QD3SecAuthItem>();
    Put(auth.szName, std::string(32, 'g'));
    EXPECT_EQ(v.verify_name_priority_object(auth), 119735);

    QD3DigitalSet ds = Zero<QD3DigitalSet>();
    // An empty name fails the record rule, whereas verify_pt3_add_digitalset in the table further
    // down accepts an empty name.
    EXPECT_EQ(v.verify_name_priority_object(ds), 119567) << "empty";
    Put(ds.szName, std::string(31, 's'));
    EXPECT_EQ(v.verify_name_priority_object(ds), 0);
    // No terminator again: the name must be refused without reading past the array.
    std::memset(ds.szName, 's', sizeof(ds.szName));
    EXPECT_EQ(v.verify_name_priority_object(ds), 119567);
}

// One row per case: the check's code and what it left in its outputs.
TEST(VerifyChecks, ConfigurationObjectsTable)
{
    Verify v;
    // The rows below capture these locals by reference, so they see and change the same variables.
    // Anything not reset in the loop carries over from one row to the next.
    uint32 id = 7;
    // A made-up non-null value, never followed as a pointer. It shows whether a check cleared the
    // handle or left it alone.
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(0x1);
    const QD3HANDLE kOld = h;

    QD3DataNode node = Zero<QD3DataNode>();
    Put(node.szName, "dn");
    // Equal to the port that the rows pass as the last argument, which is the clash that yields
    // 119747.
    node.nPort = 8000;
    QD3DataNode bakOnly = node;
    // The main port is moved away, so only the backup port can clash.
    bakOnly.nPort = 8001;
    bakOnly.nBakPort = 8000;
    QD3DataNode bakAddr = bakOnly;
    // The backup port counts only when a backup address is set: bakOnly passes with port 8000, and
    // the same record with this address is refused.
    Put(bakAddr.szBakAddress, "127.0.0.1");
    QD3DataNode longName = bakOnly;
    Put(longName.szName, std::string(40, 'n'));

    QD3Collector col = Zero<QD3Collector>();
    Put(col.szName, "c");
    // Exactly at the limit of 128, so it is the shortest description that fails.
    Put(col.szDescription, std::string(128, 'd'));
    QD3AlarmGroup oddGroup = Zero<QD3AlarmGroup>();
    // 10 + 190 = 200 bytes, cut off by Put if the field is smaller. The blank makes an add fail
    // with 119588, while a modify accepts the same record.
    Put(oddGroup.szName, "has blank " + std::string(190, 'x'));

    QD3DigitalSet set = Zero<QD3DigitalSet>();
    Put(set.szName, "set");
    QD3DigitalSet longSet = Zero<QD3DigitalSet>();
    Put(longSet.szName, std::string(40, 's'));
    QD3DsStateInfo states[3];
    std::memset(states, 0, sizeof(states));
    for (int i = 0; i < 3; ++i) {
        Put(states[i].szStateName, "s" + std::to_string(i));
        // The values 1, 2 and 3 are all different, as a valid state list requires.
        states[i].nStateValue = i + 1;
    }
    QD3DsStateInfo repeated[3];
    std::memcpy(repeated, states, sizeof(states));
    // Makes the values 1, 2, 1. The repeat isn't next to its twin, so comparing neighbours alone
    // would not find it.
    repeated[2].nStateValue = 1;
    QD3DsStateInfo longState[3];
    std::memcpy(longState, states, sizeof(states));
    // The fault sits in the second entry, so a check of only the first state would miss it.
    Put(longState[1].szStateName, std::string(32, 'x'));

    // Left unset on purpose: only its address is passed, and the call is refused because the
    // pointer isn't null.
    QD3Capacity cap;
    // Marker values: a 5 that survives shows that the check did not write to that slot.
    int32 errs[3] = {5, 5, 5};
    uint32 ids[3] = {1, 2, 3};
    QD3AlarmGroup groups[3];
    // A pattern that is neither zero nor text, so cleared records stand out from untouched ones.
    std::memset(groups, 0x5A, sizeof(groups));
    int64 ms = 9;
    char* out = reinterpret_cast<char*>(0x1);

    // The rows fix the order of checks as well as the codes. The name of a digital set is checked
    // before its state count, since 300 states with a long name give 119567, and the count before
    // the array, since a count of 0 accepts a null array. An alter report from 5 to 3 is refused
    // for its range before the null handle is noticed. A delete with id 0 is refused for
    // collectors, devices and scan groups, but passes for data nodes and alarm groups.
    const struct {
        const char* name;
        std::function<int32()> check;
        int32 code;
        // Looks at the outputs after the check has run; null means there is nothing to look at.
        // Adding a data node zeroes the id before the record rules run, so a refused record still
        // leaves 0, but a null record leaves 7. Lookups by name check the name first and keep the
        // 7 when it is too long.
        std::function<bool()> after;
    } cases[] = {
        {"add dn: cc port", [&] { return v.verify_ut3_add_datanode(&node, &id, 8000); }, 119747, [&] { return id == 0; }},
        {"add dn: bak port, no bak address", [&] { return v.verify_ut3_add_datanode(&bakOnly, &id, 8000); }, 0,
         [&] { return id == 0; }},
        {"add dn: bak port and address", [&] { return v.verify_ut3_add_datanode(&bakAddr, &id, 8000); }, 119747,
         nullptr},
        {"add dn: no connection", [&] { return v.verify_ut3_add_datanode(&node, &id, -1); }, 117804, nullptr},
        {"add dn: record rule", [&] { return v.verify_ut3_add_datanode(&longName, &id, 8000); }, 117821,
         [&] { return id == 0; }},
        {"add dn: null", [&] { return v.verify_ut3_add_datanode(nullptr, &id, 8000); }, 119501,
         [&] { return id == 7; }},
        {"modify dn: cc port", [&] { return v.verify_ut3_modify_datanode(1, &node, 8000); }, 119747, nullptr},
        {"modify dn: bak port", [&] { return v.verify_ut3_modify_datanode(1, &bakOnly, 8000); }, 0, nullptr},
        {"delete dn 0", [&] { return v.verify_ut3_delete_datanode(0); }, 0, nullptr},
        {"dn id by name: long", [&] { return v.verify_ut3_query_datanode_id_by_name(std::string(32, 'n').c_str(), &id); },
         117821, [&] { return id == 7; }},
        {"dn id by name", [&] { return v.verify_ut3_query_datanode_id_by_name("dn", &id); }, 0,
         [&] { return id == 0; }},
        {"all dn", [&] { return v.verify_ut3_query_all_datanodes(&h); }, 0, [&] { return h == nullptr; }},
        {"add collector: long desc", [&] { return v.verify_ct3_add_collector(&col, &id); }, 117812,
         [&] { return id == 0; }},
        {"modify collector: long desc", [&] { return v.verify_ct3_modify_collector(1, &col); }, 117812, nullptr},
        {"delete collector 0", [&] { return v.verify_ct3_delete_collector(0); }, 119738, nullptr},
        {"delete device 0", [&] { return v.verify_ct3_delete_device(0); }, 119739, nullptr},
        {"delete scan group 0", [&] { return v.verify_ct3_delete_scangroup(0); }, 119740, nullptr},
        {"delete collector 1", [&] { return v.verify_ct3_delete_collector(1); }, 0, nullptr},
        {"collector id by name: long", [&] { return v.verify_ct3_query_collector_id_by_name(std::string(64, 'c').c_str(), &id); },
         117811, [&] { return id == 7; }},
        {"device id by name: long", [&] { return v.verify_ct3_query_device_id_by_name(1, std::string(64, 'c').c_str(), &id); },
         117814, nullptr},
        {"scan group id by name", [&] { return v.verify_ct3_query_scan_group_id_by_name(1, "sg", &id); }, 0,
         [&] { return id == 0; }},
        {"query device: null", [&] { return v.verify_ct3_query_device(1, nullptr); }, 119501, nullptr},
        {"devices of collector", [&] { return v.verify_ct3_query_devices_of_collector(1, &h); }, 0,
         [&] { return h == nullptr; }},
        {"collector version: null", [&] { return v.verify_pt3_get_collector_version(1, nullptr); }, 119501, nullptr},
        {"alter report 5 to 3", [&] { return v.verify_pt3_get_collector_alter_report(1, 5, 3, nullptr); }, 110003,
         nullptr},
        {"alter report 3 to 3", [&] { return v.verify_pt3_get_collector_alter_report(1, 3, 3, &h); }, 0,
         [&] { return h == nullptr; }},
        {"alter report: null handle", [&] { return v.verify_pt3_get_collector_alter_report(1, 3, 4, nullptr); },
         119501, nullptr},
        {"modify alarm group: blank and 200 bytes", [&] { return v.verify_am3_modify_group(1, &oddGroup); }, 0,
         nullptr},
        {"add alarm group: blank", [&] { return v.verify_am3_add_group(&oddGroup, &id); }, 119588,
         [&] { return id == 0; }},
        {"delete alarm group 0", [&] { return v.verify_am3_delete_group(0); }, 0, nullptr},
        {"alarm group id: blank", [&] { return v.verify_am3_query_group_id(0, "a b", &id); }, 119588,
         [&] { return id == 7; }},
        {"group props: count 0, all null", [&] { return v.verify_am3_query_group_props(0, nullptr, nullptr, nullptr); },
         119578, nullptr},
        {"group props: null", [&] { return v.verify_am3_query_group_props(2, ids, nullptr, errs); }, 119501,
         [&] { return errs[0] == 5; }},
        {"group props: first n zeroed", [&] { return v.verify_am3_query_group_props(2, ids, groups, errs); }, 0,
         [&] {
             // The count is 2, so slots 0 and 1 are zeroed, and the third code and record must
             // keep their markers 5 and 0x5A.
             return errs[0] == 0 && errs[1] == 0 && errs[2] == 5 && groups[1].szName[0] == 0 &&
                    groups[1].nParentID == 0 && static_cast<unsigned char>(groups[2].szName[0]) == 0x5A;
         }},
        {"child items", [&] { return v.verify_am3_query_group_child_items(1, &h); }, 0, [&] { return h == nullptr; }},
        {"add set: empty name", [&] {
             QD3DigitalSet empty = Zero<QD3DigitalSet>();
             return v.verify_pt3_add_digitalset(&empty);
         }, 0, nullptr},
        {"delete set: long", [&] { return v.verify_pt3_delete_digitalset(std::string(32, 's').c_str()); }, 119567,
         nullptr},
        {"modify set: 257 states", [&] { return v.verify_pt3_modify_digitalset(&set, 257, states); }, 119569, nullptr},
        {"modify set: -1 states", [&] { return v.verify_pt3_modify_digitalset(&set, -1, states); }, 119569, nullptr},
        {"modify set: 0 states, null array", [&] { return v.verify_pt3_modify_digitalset(&set, 0, nullptr); }, 0,
         nullptr},
        {"modify set: 2 states, null array", [&] { return v.verify_pt3_modify_digitalset(&set, 2, nullptr); }, 119501,
         nullptr},
        {"modify set: values 1 2 1", [&] { return v.verify_pt3_modify_digitalset(&set, 3, repeated); }, 119680,
         nullptr},
        {"modify set: long second name", [&] { return v.verify_pt3_modify_digitalset(&set, 3, longState); }, 119568,
         nullptr},
        {"modify set: long set name", [&] { return v.verify_pt3_modify_digitalset(&longSet, 300, nullptr); }, 119567,
         nullptr},
        {"modify set", [&] { return v.verify_pt3_modify_digitalset(&set, 3, states); }, 0, nullptr},
        {"set states: long name", [&] { h = kOld; return v.verify_pt3_query_digitalset_all_state_infos(&longSet, &h); },
         119567, [&] { return h == kOld; }},
        {"set states", [&] { return v.verify_pt3_query_digitalset_all_state_infos(&set, &h); }, 0,
         [&] { return h == nullptr; }},
        {"all sets: null", [&] { return v.verify_pt3_query_all_digitalsets(nullptr); }, 119501, nullptr},
        {"capacity: arrays held", [&] { return v.verify_ut3_get_capacity(&cap, nullptr); }, 119501, nullptr},
        {"capacity: error array held", [&] { return v.verify_ut3_get_capacity(nullptr, errs); }, 119501, nullptr},
        {"capacity", [&] { return v.verify_ut3_get_capacity(nullptr, nullptr); }, 0, nullptr},
        {"server time", [&] { return v.verify_ut3_get_server_ms_time(&ms); }, 0, [&] { return ms == 0; }},
        {"cmd: null text", [&] { return v.verify_cc3_cmd(nullptr, &out); }, 119501, [&] { return out == nullptr; }},
        {"ry status: null", [&] { return v.verify_cc3_query_ry_status(nullptr); }, 119501, nullptr},
        {"ry sql: null", [&] { return v.verify_cc3_ry_sql(nullptr); }, 119501, nullptr},
        {"backup: null name", [&] { return v.verify_cs3_backup_config_file("/tmp", nullptr); }, 119501, nullptr},
    };
    // Rows must run in the order written. The row "group props: null" expects the codes to be
    // still 5, and the row after it zeroes them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the id and the handle are put back before each row; the error codes, the groups,
        // the time and the text pointer are not.
        id = 7;
        h = kOld;
        EXPECT_EQ(c.check(), c.code);
        // A std::function made from nullptr tests as false, so such rows check the code alone.
        if (c.after) {
            EXPECT_TRUE(c.after());
        }
    }
}
