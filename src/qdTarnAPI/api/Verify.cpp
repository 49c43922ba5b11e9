// The common rules of the argument checks: the system-set form of a text,
// lengths, tag names, user names, passwords, IPv4 texts, access and
// security bytes, and the record rules built from them.
#include "Verify.h"

#include <cstring>

#include "api_codes.h"
#include "charset_converter.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using detail::field_text;

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale as isdigit or isalpha would.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHigh(unsigned char c) { return (c & 0x80) != 0; }

// Bytes that follow a UTF-8-shaped lead byte, 0 when b leads no sequence.
size_t FollowersOfLead(unsigned char b)
{
    // The masks test the leading bits: 0xC3 gives 1, 0xE4 gives 2 and 0xF0 gives 3. A continuation
    // byte such as 0x80 matches none of them and gives 0, as does 0xF8.
    if ((b & 0xE0) == 0xC0)
        return 1;
    if ((b & 0xF0) == 0xE0)
        return 2;
    if ((b & 0xF8) == 0xF0)
        return 3;
    return 0;
}

}  // namespace

void Verify::SysString(const std::string& src, std::string& dst) const
{
    // The character set is loaded once per call, so one text is handled wholly under one setting
    // even if another thread changes it meanwhile.
    if (charset.load() == QD_OS_CHARSET_UNICODE)
        dst = CharsetConverter::from_unicode(nSYS, src);
    else
        dst = src;
}

std::string Verify::SysString(const std::string& src) const
{
    std::string dst;
    SysString(src, dst);
    return dst;
}

int32 Verify::verify_string(const std::string& src, size_t nStrLenMax, int32 nErrCode) const
{
    // The size is taken after conversion, so a text may pass or fail at a different length than
    // its byte count in the caller's character set suggests.
    return SysString(src).size() >= nStrLenMax ? nErrCode : 0;
}

int32 Verify::verify_string(const char* src, size_t nStrLenMax, int32 nErrCode) const
{
    // Must come before the std::string is built, since constructing one from a null pointer is
    // undefined.
    if (src == nullptr)
        return EC_QD3_NULL_ARG;
    return verify_string(std::string(src), nStrLenMax, nErrCode);
}

bool Verify::valid_char_within_tag_name(char ch)
{
    // strchr also finds the terminating NUL of its list, so without the second test '\0' would
    // count as an allowed character.
    return std::strchr("#%()+-.:=@[]_", ch) != nullptr && ch != '\0';
}

int32 Verify::verify_tag_name(const char* szTagName) const
{
    if (szTagName == nullptr)
        return EC_QD3_NULL_ARG;
    const std::string s = SysString(szTagName);
    if (s.empty() || s.size() >= 128)
        return EC_VERIFY_TAG_NAME;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (IsHigh(b)) {
            const size_t n = FollowersOfLead(b);
            // The bound keeps s[i + k] inside the text: a sequence cut off at the end is refused
            // instead of read past. Followers need only their high bit set; the stricter 10xxxxxx
            // form is not demanded.
            bool whole = n > 0 && i + n < s.size();
            for (size_t k = 1; whole && k <= n; ++k)
                whole = IsHigh(static_cast<unsigned char>(s[i + k]));
            if (!whole)
                return EC_VERIFY_TAG_NAME;
            // Skips the lead byte and its followers together: for E4 B8 AD n is 2 and i moves by
            // 3.
            i += n + 1;
            continue;
        }
        if (!IsDigit(b) && !IsLetter(b) && !valid_char_within_tag_name(static_cast<char>(b)))
            return EC_VERIFY_TAG_NAME;
        ++i;
    }
    return 0;
}

int32 Verify::verify_sec_user_name(const char* s) const
{
    if (s == nullptr)
        return EC_QD3_NULL_ARG;
    const std::string name = SysString(s);
    if (name.empty() || name.size() > 31)
        return EC_VERIFY_USER_NAME;
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        // High bytes are taken in pairs without looking at their shape, unlike in tag names. A run
        // of them must therefore have even length: after two pairs, a fifth high byte followed by
        // a letter falls through to the test below and is refused.
        if (IsHigh(b) && i + 1 < name.size() && IsHigh(static_cast<unsigned char>(name[i + 1]))) {
            i += 2;
            continue;
        }
        if (!IsDigit(b) && !IsLetter(b) && b != '_')
            return EC_VERIFY_USER_NAME;
        ++i;
    }
    return 0;
}

// Read in place, never copied (a copy would be one more to wipe): the rule
// admits ASCII bytes only, which every character set reads alike, so the
// caller's bytes get the same answer as their conversion would. At most 64
// bytes are read.
int32 Verify::verify_sec_user_password(const char* s) const
{
    if (s == nullptr)
        return EC_QD3_NULL_ARG;
    const size_t n = strnlen(s, 64);
    // A result of 64 means no NUL was found within 64 bytes, so it stands for "too long". Accepted
    // passwords have 5 to 63 bytes.
    if (n < nPWD_MIN || n > 63)
        return EC_VERIFY_PASSWORD;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // i stays below n, so s[i] is never NUL and strchr cannot match the end of its list.
        if (!IsDigit(b) && !IsLetter(b) && std::strchr("!@#$%^&*()", s[i]) == nullptr)
            return EC_VERIFY_PASSWORD;
    }
    return 0;
}

int32 Verify::verify_ip(const char* szIp)
{
    if (szIp == nullptr)
        return EC_QD3_NULL_ARG;
    if (szIp[0] == '.')
        return EC_VERIFY_IP;
    int dots = 0;
    int value = 0;
    bool afterDot = false;
    // The longest dotted form has 15 characters, so its NUL sits at index 15 at the latest;
    // leaving the loop means the text is too long.
    for (int i = 0; i < 16; ++i) {
        const char c = szIp[i];
        // At the end there must be exactly three dots, and the last character must not be a dot.
        // The i > 0 test guards the look back at szIp[i - 1] and refuses an empty text.
        if (c == '\0')
            return dots == 3 && i > 0 && szIp[i - 1] != '.' ? 0 : EC_VERIFY_IP;
        if (c == '.') {
            // Two dots in a row would mean an empty part, as in "1..2".
            if (afterDot)
                return EC_VERIFY_IP;
            ++dots;
            value = 0;
            afterDot = true;
            continue;
        }
        if (!IsDigit(static_cast<unsigned char>(c)))
            return EC_VERIFY_IP;
        // Checked after each digit, so value never grows beyond 2559 and cannot overflow. Leading
        // zeros are accepted: "007" counts as 7.
        value = value * 10 + (c - '0');
        if (value >= 256)
            return EC_VERIFY_IP;
        afterDot = false;
    }
    return EC_VERIFY_IP;  // 16 characters or more
}

int32 Verify::verify_access(bool bRec, int32 nRecAccess)
{
    // Splits the value into three 2-bit levels, none of which may exceed the one above it. 0x24
    // gives 2, 1, 0 and passes; 0x04 gives 0, 1, 0 and is refused. Bits above the sixth are not
    // looked at.
    const int32 high = (nRecAccess >> 4) & 3;
    const int32 mid = (nRecAccess >> 2) & 3;
    const int32 low = nRecAccess & 3;
    if (high >= mid && mid >= low)
        return 0;
    return bRec ? EC_VERIFY_ACCESS_REC : EC_VERIFY_ACCESS_TAG;
}

int32 Verify::verify_sec_item_sec(int32 n)
{
    // 63 (0x3F) passes and 64 (0x40) is refused.
    return (n & 0xC0) == 0 ? 0 : EC_VERIFY_SEC_ITEM;
}

// ---- field lengths

#define QD3_VERIFY_LENGTH(name, limit, code) \
    int32 Verify::name(const std::string& s) const { return verify_string(s, limit, code); }
// Each line defines one member that forwards to verify_string. Only an upper bound is tested, so
// an empty text passes them all; a field that must not be empty needs a rule of its own.
QD3_VERIFY_LENGTH(verify_datanode_name, 32, EC_VERIFY_DATANODE_NAME)
QD3_VERIFY_LENGTH(verify_datanode_desc, 64, EC_VERIFY_DATANODE_DESC)
QD3_VERIFY_LENGTH(verify_datanode_address, 256, EC_VERIFY_DATANODE_ADDRESS)
QD3_VERIFY_LENGTH(verify_datanode_machine, 256, EC_VERIFY_DATANODE_MACHINE)
QD3_VERIFY_LENGTH(verify_collector_name, 64, EC_VERIFY_COLLECTOR_NAME)
QD3_VERIFY_LENGTH(verify_collector_desc, 128, EC_VERIFY_COLLECTOR_DESC)
QD3_VERIFY_LENGTH(verify_collector_ext_param, 512, EC_VERIFY_COLLECTOR_EXT)
QD3_VERIFY_LENGTH(verify_device_name, 64, EC_VERIFY_DEVICE_NAME)
QD3_VERIFY_LENGTH(verify_device_addr, 32, EC_VERIFY_DEVICE_ADDR)
QD3_VERIFY_LENGTH(verify_device_desc, 128, EC_VERIFY_DEVICE_DESC)
QD3_VERIFY_LENGTH(verify_device_ext_param, 512, EC_VERIFY_DEVICE_EXT)
QD3_VERIFY_LENGTH(verify_scan_group_name, 64, EC_VERIFY_SCAN_GROUP_NAME)
QD3_VERIFY_LENGTH(verify_scan_group_desc, 128, EC_VERIFY_SCAN_GROUP_DESC)
QD3_VERIFY_LENGTH(verify_scan_group_ext_param, 512, EC_VERIFY_SCAN_GROUP_EXT)
QD3_VERIFY_LENGTH(verify_am_group_desc, 128, EC_VERIFY_AM_GROUP_DESC)
QD3_VERIFY_LENGTH(verify_digitalset_state_name, 32, EC_VERIFY_DS_STATE_NAME)
QD3_VERIFY_LENGTH(verify_sec_user_desc, 64, EC_VERIFY_USER_DESC)
QD3_VERIFY_LENGTH(verify_sec_group_name, 32, EC_VERIFY_GROUP_NAME)
QD3_VERIFY_LENGTH(verify_sec_group_desc, 64, EC_VERIFY_GROUP_DESC)
QD3_VERIFY_LENGTH(verify_sec_trust_name, 64, EC_VERIFY_TRUST_NAME)
QD3_VERIFY_LENGTH(verify_sec_auth_name, 32, EC_VERIFY_AUTH_NAME)
QD3_VERIFY_LENGTH(verify_sec_resource_group_name, 32, EC_VERIFY_RES_GROUP_NAME)
QD3_VERIFY_LENGTH(verify_sec_resource_group_desc, 64, EC_VERIFY_RES_GROUP_DESC)
QD3_VERIFY_LENGTH(verify_digitalset_name, 32, EC_VERIFY_DIGITALSET_NAME)
#undef QD3_VERIFY_LENGTH

int32 Verify::verify_am_group_name(const std::string& s) const
{
    // Replaces the tag-name code, so callers see one code for a bad alarm group name, whether it
    // is empty, too long or holds a wrong character.
    return verify_tag_name(s.c_str()) == 0 ? 0 : EC_VERIFY_GROUP_NAME;
}

// ---- record rules

namespace {

// The first non-zero code of the tests, in order.
template <class... Codes>
int32 First(Codes... codes)
{
    // The fold runs left to right and calls a test only while result is still 0. The rules are
    // passed as lambdas for that reason: plain values would all be computed beforehand.
    int32 result = 0;
    ((result = result != 0 ? result : codes()), ...);
    return result;
}

}  // namespace

int32 Verify::verify_id_priority_object(const QD3DataNode& r) const
{
    // The backup address and machine reuse the rules of the main ones and return the same codes,
    // so 117823 does not tell which of the two addresses failed.
    return First([&] { return verify_datanode_name(field_text(r.szName)); },
                 [&] { return verify_datanode_desc(field_text(r.szDesc)); },
                 [&] { return verify_datanode_address(field_text(r.szAddress)); },
                 [&] { return verify_datanode_machine(field_text(r.szMachineName)); },
                 [&] { return verify_datanode_address(field_text(r.szBakAddress)); },
                 [&] { return verify_datanode_machine(field_text(r.szBakMachineName)); });
}

int32 Verify::verify_id_priority_object(const QD3Collector& r) const
{
    return First([&] { return verify_collector_name(field_text(r.szName)); },
                 [&] { return verify_collector_desc(field_text(r.szDescription)); },
                 [&] { return verify_collector_ext_param(field_text(r.szExtParam)); });
}

int32 Verify::verify_id_priority_object(const QD3Device& r) const
{
    return First([&] { return verify_device_name(field_text(r.szName)); },
                 [&] { return verify_device_addr(field_text(r.szAddr)); },
                 [&] { return verify_device_desc(field_text(r.szDescription)); },
                 [&] { return verify_device_ext_param(field_text(r.szExtParam)); });
}

int32 Verify::verify_id_priority_object(const QD3ScanGroup& r) const
{
    return First([&] { return verify_scan_group_name(field_text(r.szName)); },
                 [&] { return verify_scan_group_desc(field_text(r.szDescrption)); },
                 [&] { return verify_scan_group_ext_param(field_text(r.szExtParam)); });
}

int32 Verify::verify_id_priority_object(const QD3AlarmGroup& r) const
{
    return First([&] { return verify_am_group_name(field_text(r.szName)); },
                 [&] { return verify_am_group_desc(field_text(r.szDesc)); });
}

int32 Verify::verify_name_priority_object(const QD3SecUser& r) const
{
    // The name is checked on a copy of the field, the password directly in the record, so no
    // second copy of it arises here.
    return First([&] { return verify_sec_user_name(field_text(r.szUserName).c_str()); },
                 [&] { return verify_sec_user_password(r.szPasswd); });  // reads at most 64 of its 128 bytes
}

int32 Verify::verify_name_priority_object(const QD3SecGroup& r) const
{
    return verify_sec_group_name(field_text(r.szGroupName));
}

int32 Verify::verify_name_priority_object(const QD3SecAuthItem& r) const
{
    return verify_sec_auth_name(field_text(r.szName));
}

int32 Verify::verify_name_priority_object(const QD3SecTrust& r) const
{
    // The order decides the code: a record with both an overlong trust name and a bad start
    // address gives 119590, not 119591.
    return First([&] { return verify_sec_trust_name(field_text(r.szTrustName)); },
                 [&] { return verify_ip(field_text(r.szStartIP).c_str()); },
                 [&] { return verify_ip(field_text(r.szEndIP).c_str()); },
                 [&] { return verify_sec_user_name(field_text(r.szUserName).c_str()); });
}

int32 Verify::verify_name_priority_object(const QD3DigitalSet& r) const
{
    // Unlike the plain length rules, this one also refuses an empty name.
    const size_t n = SysString(field_text(r.szName)).size();
    return n >= 1 && n <= 31 ? 0 : EC_VERIFY_DIGITALSET_NAME;
}

}  // namespace api
}  // namespace qd3
