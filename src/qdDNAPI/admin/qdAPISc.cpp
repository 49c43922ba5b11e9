// Security on a data node: login, users, trusts, resource groups and their
// grants, and the security argument rules.
#include "qdAPISc.h"

#include <cstring>
#include <string.h>

#include "AdminFrame.h"
#include "proto_security.h"
#include "qdAPI.h"

using namespace qd_api_admin;

namespace {

// Checks security arguments against length, character and range rules, packs them into requests
// for a data node and returns the node's code. Operations made of integers share one generic path;
// those with texts first convert them into UTF-8 holder fields, because the request length depends
// on the converted text. Each operation acquires the server before it looks at its arguments, so a
// bad handle is reported first. The batch calls on tags keep one code per tag, and that array
// decides which pairs are sent and which reply records are expected.
const int32 kErrUserName = 119585;
const int32 kErrUserDesc = 119586;  // a user description of 64 bytes or more
const int32 kErrPassword = 119587;
// Shared by security groups and resource groups: both name rules answer with it.
const int32 kErrGroupName = 119588;
const int32 kErrGroupDesc = 119589;  // a security group description of 64 bytes or more
const int32 kErrTrustName = 119590;  // a trust name empty or of 64 bytes or more
const int32 kErrIP = 119591;  // an address that is not a dotted IPv4 address
const int32 kErrNullResourceGroup = 119595;  // a null resource group record
const int32 kErrNullTrust = 119596;  // a null trust record
const int32 kErrItemSec = 119599;  // a security level outside 0..63
// Passed to GetRetCode as the code for a batch in which only some of the tags succeeded.
const int32 kErrTagsPartial = 119686;
const int32 kErrAccessType = 119758;  // an access type outside 1..8
const int32 kErrResourceTagNum = 119759;  // a tag count outside 1..65535 (resource groups)
// Used when a user-name reply is too short even for its result code.
const int32 kErrRetCodeShort = 111206;

bool is_ascii_alnum(unsigned char c)
{
    // Explicit ranges instead of isalnum keep the answer independent of the locale, and bytes from
    // 0x80 up are never letters here.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of a text of at most nMax bytes; nMax + 1 when it is longer.
size_t bounded_len(const char* s, size_t nMax)
{
    // Looks at no more than nMax + 1 bytes. With nMax 31 a text without a NUL stops the scan after
    // 32 bytes and returns 32, which is enough to see that it is too long.
    return strnlen(s, nMax + 1);
}

// 0 for a text of nMin..nMax bytes, else nCode (also for null).
int32 length_rule(const char* s, size_t nMin, size_t nMax, int32 nCode)
{
    // Null is refused even by rules whose minimum is 0; those accept an empty text but still want
    // a pointer.
    if (s == nullptr)
        return nCode;
    size_t n = bounded_len(s, nMax);
    return n >= nMin && n <= nMax ? 0 : nCode;
}

// A holder that carries a password is wiped when it goes out of scope.
template <class T>
struct Secret {
    T v;
    // Starts out zeroed, so an early return before both texts are converted leaves no undefined
    // bytes in the holder.
    Secret() { memset(&v, 0, sizeof(v)); }
    // explicit_bzero and not memset: a compiler may drop a plain memset on an object that is about
    // to die. As a destructor it also covers every early return.
    ~Secret() { explicit_bzero(&v, sizeof(v)); }
    // A copy would be a second place holding the password, so copying is ruled out altogether.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

// Converts a checked caller text into a UTF-8 holder field.
template <size_t N>
int32 to_utf8(const AdminCall& call, const char* szSrc, char (&dst)[N])
{
    // Taking the field as an array reference lets the compiler supply its size, so the limit
    // cannot differ from the real field. A text that grows in conversion is thus measured against
    // the holder, not against the caller's length.
    return os_lang_conv_given_to_unicode(call.charset(), szSrc, dst, (int)N);
}

// A request of fixed integer fields whose reply is a result code.
template <class Proto>
int32 simple_request(QDHANDLE hServer, uint16 nCommand, uint8 nVersion, const Proto& proto,
                     int32 (*pack)(char*, const Proto*))
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // The body length is the size of the holder, so this path suits only structs whose members are
    // all sent at fixed width. Holders with texts work out their length themselves.
    return request_for_code(call, nCommand, nVersion, Exchange::Active, (int32)sizeof(Proto),
                            [&](char* pBody) { return pack(pBody, &proto); });
}

int32 two_id_request(QDHANDLE hServer, uint16 nCommand, uint8 nVersion, uint32 a, uint32 b,
                     int32 (*pack)(char*, const _ProtoScOperateMember*))
{
    // The casts keep all 32 bits, so ids above 2147483647 reach the wire with the same four bytes.
    _ProtoScOperateMember proto;
    proto.nUserID = (int32)a;
    proto.nGroupID = (int32)b;
    return simple_request(hServer, nCommand, nVersion, proto, pack);
}

int32 two_id_resource_request(QDHANDLE hServer, uint16 nCommand, uint32 a, uint32 b,
                              int32 (*pack)(char*, const _ProtoScOperateResourceMember*))
{
    // The first id is the resource group and the second the security group. Both are plain uint32
    // arguments, so swapping them would compile and address the wrong pair.
    _ProtoScOperateResourceMember proto;
    proto.nResourceGroupID = (int32)a;
    proto.nGroupID = (int32)b;
    return simple_request(hServer, nCommand, 1, proto, pack);
}

// The user and password checks shared by login and add user.
int32 check_user_and_password(const char* szUserName, const char* szPassWord)
{
    // Both null checks come before either content rule, so a null password is reported even when
    // the user name is also malformed: "a b" with a null password gives 119587, not 119585.
    if (szUserName == nullptr)
        return kErrUserName;
    if (szPassWord == nullptr)
        return kErrPassword;
    int32 nRet = verify_sec_user_name(szUserName);
    if (nRet != 0)
        return nRet;
    return verify_sec_user_password(szPassWord);
}

// Attaches (256) or detaches (257) resource groups and tags.
int32 resource_groups_tags(QDHANDLE hServer, int32 nTagNum, const uint32* pGroupIDs, uint32* pTagIDArray,
                           int32* pErrCodeArray, uint16 nCommand, const char* szName)
{
    AdminCall call;
    log3_write_msg(call.log(), API_LL_DEBUG, "%s", szName);
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Must precede the clearing of the codes and the length calculation. At 65535 tags the body is
    // 4 + 8 * 65535 = 524284 bytes.
    if (nTagNum < 1 || nTagNum > 65535)
        return kErrResourceTagNum;
    if (pGroupIDs == nullptr || pTagIDArray == nullptr || pErrCodeArray == nullptr)
        return kErrNullArg;
    // Sets every code to 0, which the loops below and in the reply reader take as "send this pair
    // and expect an answer for it".
    verify_resource_tags(nTagNum, pGroupIDs, pTagIDArray, pErrCodeArray);

    // Separates two kinds of non-zero result: a failure before the answers were complete, and a
    // verdict drawn from complete answers.
    bool bReadWhole = false;
    RequestBuf request;
    nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4 + 8 * nTagNum, nCommand, call.timeout(), 1);
    if (nRet == 0) {
        char* p = request.body();
        uint32 n = (uint32)nTagNum;
        pack_value(&n, 4, p, false);
        p += 4;
        for (int32 i = 0; i < nTagNum; ++i) {
            // read_resource_tags_reply applies the same test to match reply records with pairs, so
            // the codes must not change between packing and reading.
            if (pErrCodeArray[i] != 0)
                continue;
            pack_value(&pGroupIDs[i], 4, p, false);
            pack_value(&pTagIDArray[i], 4, p + 4, false);
            p += 8;
        }
        ReplyBuf reply;
        nRet = exchange(*call.server, Exchange::Active, request, reply);
        if (nRet != 0) {
            if (call.logs_errors())
                log3_write_msg(call.log(), API_LL_ERROR, "%s ApiRySendRecv return error : %d", szName, nRet);
        } else {
            nRet = qd_api_sc::read_resource_tags_reply(reply.p, reply.n, nTagNum, pTagIDArray, pErrCodeArray);
            if (nRet == 0) {
                // Set before GetRetCode, which may itself make nRet non-zero. With the flag still
                // false, the per-tag codes just read would be handed to SetRetCode below.
                bReadWhole = true;
                nRet = GetRetCode(nTagNum, pErrCodeArray, kErrTagsPartial);
            }
        }
    }
    // A partial result keeps the successes it read; a failure before the
    // reply was read whole marks every tag not yet answered.
    if (nRet != 0 && !bReadWhole)
        SetRetCode(nTagNum, pErrCodeArray, nRet);
    if (nRet != 0 && call.logs_errors())
        log3_write_msg(call.log(), API_LL_ERROR, "%s return error : %d", szName, nRet);
    return nRet;
}

}  // namespace

namespace qd_api_sc {

int32 read_user_name_reply(const char* pReply, int32 nReply, QD_OS_CHARSET charset, char* szUserName)
{
    if (pReply == nullptr || nReply < 4)
        return kErrRetCodeShort;
    int32 nCode = 0;
    unpack_value(pReply, &nCode, 4, false);
    // A failing server code is returned before the length is looked at, so an error reply may
    // consist of these 4 bytes alone.
    if (nCode != 0)
        return nCode;
    if (nReply < 6)
        return kErrParseShort;
    uint16 nLen = 0;
    unpack_value(pReply + 4, &nLen, 2, false);
    // Compares the announced length with what really arrived behind the 6 bytes of code and
    // length; surplus bytes are ignored.
    if (nReply - 6 < (int32)nLen)
        return kErrParseShort;
    // Both limits protect the lines below: a length of 0 would put the NUL in front of szUTF, and
    // one above kUserNameUtf8 would overrun it.
    if (nLen == 0 || nLen > kUserNameUtf8)
        return kErrShortReply;
    char szUTF[kUserNameUtf8];
    // For the name "admin" the length is 6. The last byte is then set to NUL whatever the reply
    // held there, so the conversion always finds an end.
    memcpy(szUTF, pReply + 6, nLen);
    szUTF[nLen - 1] = '\0';  // the length counts the NUL
    // kUserNameOut is the limit given for the output, so the caller's buffer must have at least
    // that many bytes.
    return os_lang_conv_unicode_to_given(charset, szUTF, szUserName, kUserNameOut);
}

int32 read_resource_tags_reply(const char* pReply, int32 nReply, int32 nTagNum, uint32* pTagIDArray,
                               int32* pErrCodeArray)
{
    char* p = nullptr;
    int32 nLeft = 0;
    // Leaves p and nLeft behind the result code, so the loop starts at the first record.
    int32 nCode = open_reply(pReply, nReply, p, nLeft, kErrParseShort);
    if (nCode != 0)
        return nCode;
    for (int32 i = 0; i < nTagNum; ++i) {
        if (pErrCodeArray[i] != 0)
            continue;
        // Checks the id and the code together, so a record is never half taken. On a short reply
        // the entries already read keep their values, and the remaining codes are still 0 for the
        // caller to mark.
        if (nLeft < 8)
            return kErrParseShort;
        uint32 nTagID = 0;
        int32 nTagCode = 0;
        ParseFixStep(p, nLeft, nTagID);
        ParseFixStep(p, nLeft, nTagCode);
        // The id from the reply replaces the caller's, and a non-zero code concerns this tag
        // alone: the loop goes on to the next record.
        pTagIDArray[i] = nTagID;
        pErrCodeArray[i] = nTagCode;
    }
    return 0;
}

}  // namespace qd_api_sc

extern "C" {

// ---- argument rules -----------------------------------------------------------

int32 verify_sec_user_name(const char* szUserName)
{
    // The limit counts bytes, not characters: ten characters of three bytes each fit into 31,
    // eleven do not.
    if (length_rule(szUserName, 1, 31, kErrUserName) != 0)
        return kErrUserName;
    const size_t n = strlen(szUserName);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)szUserName[i];
        // Bytes from 0x80 up are let through so that names in multi-byte character sets pass;
        // among ASCII only letters, digits and the underscore do. The cast to unsigned char above
        // matters, since a signed char would make such bytes negative and fail the comparison.
        if (!is_ascii_alnum(c) && c != '_' && c < 0x80)
            return kErrUserName;
    }
    return 0;
}

int32 verify_sec_user_password(const char* szPassword)
{
    if (length_rule(szPassword, 5, 63, kErrPassword) != 0)
        return kErrPassword;
    const size_t n = strlen(szPassword);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)szPassword[i];
        // Stricter than the user name: neither the underscore nor bytes from 0x80 up are accepted,
        // so "ab#12" passes and "ab_12" does not. strchr would also match a NUL, but the loop ends
        // before it.
        if (!is_ascii_alnum(c) && strchr("!@#$%^&*()", c) == nullptr)
            return kErrPassword;
    }
    return 0;
}

int32 verify_sec_user_desc(const char* szDesc)
{
    // An empty description is valid, a null pointer is not.
    return length_rule(szDesc, 0, 63, kErrUserDesc);
}

int32 verify_sec_group_name(const char* szGroupName)
{
    // Only the length is checked; unlike a user name, a group name may contain any characters.
    return length_rule(szGroupName, 1, 31, kErrGroupName);
}

int32 verify_sec_group_desc(const char* szDesc)
{
    return length_rule(szDesc, 0, 63, kErrGroupDesc);
}

int32 verify_sec_trust_name(const char* szTrustName)
{
    return length_rule(szTrustName, 1, 63, kErrTrustName);
}

int32 verify_sec_resourcegroup_name(const char* szName)
{
    return length_rule(szName, 1, 31, kErrGroupName);
}

int32 verify_sec_resorce_access_type(const int32 nAccessType)
{
    return nAccessType >= 1 && nAccessType <= 8 ? 0 : kErrAccessType;
}

int32 verify_ip(const char* szIP)
{
    // Refusing a leading dot here also means that a dot met in the loop always has a character
    // before it, which makes the look at szIP[i - 1] valid.
    if (szIP == nullptr || szIP[0] == '.')
        return kErrIP;
    int nDots = 0;
    int nPart = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = szIP[i];
        // Exactly three dots and no dot at the end: "1.2.3" and "1.2.3." both fail. For an empty
        // text the dot count is already wrong, so szIP[i - 1] is not evaluated at i = 0.
        if (c == '\0')
            return nDots == 3 && szIP[i - 1] != '.' ? 0 : kErrIP;
        if (c >= '0' && c <= '9') {
            nPart = nPart * 10 + (c - '0');
            // Tested after each digit, so nPart cannot grow out of range: "256" goes 2, 25, 256
            // and stops there. Leading zeros are accepted, as in "010".
            if (nPart >= 256)
                return kErrIP;
        } else if (c == '.') {
            // Two dots in a row would mean an empty part, which nPart alone cannot show because it
            // is 0 for "0" as well.
            if (szIP[i - 1] == '.')
                return kErrIP;
            ++nDots;
            nPart = 0;
        } else {
            return kErrIP;
        }
    }
    // Reached when 16 characters held no NUL, so the text is longer than any address.
    return kErrIP;
}

int32 verify_sec_trust_ip(const char* szIP)
{
    if (length_rule(szIP, 7, 15, kErrIP) != 0)
        return kErrIP;
    return verify_ip(szIP);
}

int32 verify_sec_item_sec(const int8 nItemSec)
{
    return nItemSec >= 0 && nItemSec <= 63 ? 0 : kErrItemSec;
}

int32 verify_resource_tags(const int32 nTagNum, const uint32* /*nResourceGroupID*/, const uint32* /*pTagIDArray*/,
                           int32* pErrCodeArray)
{
    // The ids are not examined; the only effect is to clear the codes. The test for a positive
    // count matters because a negative one, cast to size_t, would become a huge length.
    if (pErrCodeArray != nullptr && nTagNum > 0)
        memset(pErrCodeArray, 0, sizeof(int32) * (size_t)nTagNum);
    return 0;
}

// ---- operations -----------------------------------------------------------------

int32 sc_login(QDHANDLE hServer, const char* szUserName, const char* szPassWord)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_user_and_password(szUserName, szPassWord)) != 0)
        return nRet;
    Secret<ProtoScLogin> proto;
    // The password is converted only if the user name was, and nRet keeps the first failure for
    // the log below.
    if ((nRet = to_utf8(call, szUserName, proto.v.szUserName)) == 0 &&
        (nRet = to_utf8(call, szPassWord, proto.v.szPasswd)) == 0) {
        // Measured on the converted texts, which may be longer or shorter than what the caller
        // passed in.
        const int32 nBody = proto_sc_text_len(proto.v.szUserName) + proto_sc_text_len(proto.v.szPasswd);
        // Login goes out as HostAndBackup, while the other operations use the active route. The
        // final true is passed by the three requests that carry a password: login, add user and
        // reset password.
        nRet = request_for_code(
            call, QD_CMD_SC_LOGIN, 0, Exchange::HostAndBackup, nBody,
            [&](char* pBody) { return proto_pack_sc_login(pBody, &proto.v); }, true);
    }
    // Both log lines name the user and leave the password out.
    if (nRet == 0)
        log3_write_msg(call.log(), API_LL_INFO, "sc_login user: %s", szUserName);
    else if (call.logs_errors())
        log3_write_msg(call.log(), API_LL_ERROR, "sc_login user %s", szUserName);
    return nRet;
}

int32 sc_add_user(QDHANDLE hServer, const char* szUserName, const char* szPassWord, const uint32 nUserID)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if ((nRet = check_user_and_password(szUserName, szPassWord)) != 0)
        return nRet;
    Secret<ProtoScCreateUser> proto;
    proto.v.nUserID = (int32)nUserID;
    if ((nRet = to_utf8(call, szUserName, proto.v.szUserName)) != 0 ||
        (nRet = to_utf8(call, szPassWord, proto.v.szPasswd)) != 0)
        return nRet;
    // The extra 4 bytes are the user id that travels with the two texts.
    const int32 nBody = proto_sc_text_len(proto.v.szUserName) + proto_sc_text_len(proto.v.szPasswd) + 4;
    return request_for_code(
        call, QD_CMD_SC_ADD_USER, 0, Exchange::Active, nBody,
        [&](char* pBody) { return proto_pack_sc_add_user(pBody, &proto.v); }, true);
}

int32 sc_reset_password(QDHANDLE hServer, const uint32 nUserID, const char* szNewPassWord)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (szNewPassWord == nullptr)
        return kErrPassword;
    if ((nRet = verify_sec_user_password(szNewPassWord)) != 0)
        return nRet;
    // Declared after the checks, so the password is copied only once it has passed them; from here
    // each return wipes the copy.
    Secret<ProtoScResetPsw> proto;
    proto.v.nUserID = (int32)nUserID;
    if ((nRet = to_utf8(call, szNewPassWord, proto.v.szNewPasswd)) != 0)
        return nRet;
    const int32 nBody = 4 + proto_sc_text_len(proto.v.szNewPasswd);
    return request_for_code(
        call, QD_CMD_SC_RESET_PASSWORD, 0, Exchange::Active, nBody,
        [&](char* pBody) { return proto_pack_sc_reset_password(pBody, &proto.v); }, true);
}

int32 sc_delete_user(QDHANDLE hServer, const uint32 nUserID)
{
    ProtoScDeleteUser proto;
    proto.nUserID = (int32)nUserID;
    return simple_request(hServer, QD_CMD_SC_DELETE_USER, 0, proto, proto_pack_sc_delete_user);
}

int32 sc_query_user_name(QDHANDLE hServer, const uint32 nUserID, char* szUserName)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    // Only null can be detected here. The size of the buffer is the caller's responsibility:
    // read_user_name_reply converts with kUserNameOut as the limit.
    if (szUserName == nullptr)
        return kErrNullArg;
    RequestBuf request;
    if ((nRet = request.alloc(QD_CMD_HEAD_API_LEN + 4, QD_CMD_SC_QUERY_USER_NAME, call.timeout())) != 0)
        return nRet;
    proto_pack_sc_query_user_name(request.body(), nUserID);
    ReplyBuf reply;
    if ((nRet = exchange(*call.server, Exchange::Active, request, reply)) != 0)
        return nRet;
    // The name comes back as UTF-8 and is converted to the character set of this connection.
    return qd_api_sc::read_user_name_reply(reply.p, reply.n, call.charset(), szUserName);
}

int32 sc_add_user_to_group(QDHANDLE hServer, const uint32 nUserID, const uint32 nGroupID)
{
    return two_id_request(hServer, QD_CMD_SC_ADD_MEMBER, 0, nUserID, nGroupID, proto_pack_sc_add_user_to_group);
}

int32 sc_delete_user_from_group(QDHANDLE hServer, const uint32 nUserID, const uint32 nGroupID)
{
    return two_id_request(hServer, QD_CMD_SC_DELETE_MEMBER, 0, nUserID, nGroupID,
                          proto_pack_sc_delete_user_from_group);
}

int32 sc_add_trust(QDHANDLE hServer, const QDSecTrust* pSecTrust)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pSecTrust == nullptr)
        return kErrNullTrust;
    // Each rule reads no further than its field: the texts are NUL-terminated
    // inside their fields once they pass.
    if ((nRet = verify_sec_trust_name(pSecTrust->szTrustName)) != 0 ||
        (nRet = verify_sec_trust_ip(pSecTrust->szStartIp)) != 0 ||
        (nRet = verify_sec_trust_ip(pSecTrust->szEndIp)) != 0)
        return nRet;
    ProtoScCreateTrust proto;
    // Clears the text fields too, so bytes behind a converted text are zero and not leftovers from
    // the stack.
    memset(&proto, 0, sizeof(proto));
    proto.nTrustID = pSecTrust->nTrustID;
    proto.nUsrID = pSecTrust->nUserID;
    if ((nRet = to_utf8(call, pSecTrust->szTrustName, proto.szTrustName)) != 0 ||
        (nRet = to_utf8(call, pSecTrust->szStartIp, proto.szStartIp)) != 0 ||
        (nRet = to_utf8(call, pSecTrust->szEndIp, proto.szEndIp)) != 0)
        return nRet;
    // The three texts have variable length; the 8 bytes are the trust id and the user id.
    const int32 nBody = proto_sc_text_len(proto.szTrustName) + proto_sc_text_len(proto.szStartIp) +
                        proto_sc_text_len(proto.szEndIp) + 8;
    return request_for_code(call, QD_CMD_SC_ADD_TRUST, 0, Exchange::Active, nBody,
                            [&](char* pBody) { return proto_pack_sc_add_trust(pBody, &proto); });
}

int32 sc_delete_trust(QDHANDLE hServer, const uint32 nTrustID)
{
    ProtoScDeleteTrust proto;
    proto.nTrustID = (int32)nTrustID;
    return simple_request(hServer, QD_CMD_SC_DELETE_TRUST, 0, proto, proto_pack_sc_delete_trust);
}

int32 sc_add_resource_group(QDHANDLE hServer, const QDSecResourceGroup* pResourceGroup)
{
    AdminCall call;
    int32 nRet = call.acquire(hServer);
    if (nRet != 0)
        return nRet;
    if (pResourceGroup == nullptr)
        return kErrNullResourceGroup;
    // The name is checked first, so a record with a bad name and a bad access type reports the
    // name.
    if ((nRet = verify_sec_resourcegroup_name(pResourceGroup->szName)) != 0 ||
        (nRet = verify_sec_resorce_access_type(pResourceGroup->nAccesstype)) != 0)
        return nRet;
    ProtoScAddResourceGroup proto;
    memset(&proto, 0, sizeof(proto));
    proto.nAccesstype = pResourceGroup->nAccesstype;
    proto.nResourceGroupID = pResourceGroup->nResourceGroupID;
    if ((nRet = to_utf8(call, pResourceGroup->szName, proto.szName)) != 0)
        return nRet;
    // The 8 bytes are the access type and the resource group id.
    const int32 nBody = proto_sc_text_len(proto.szName) + 8;
    return request_for_code(call, QD_CMD_SC_ADD_RESOURCE_GROUP, 1, Exchange::Active, nBody,
                            [&](char* pBody) { return proto_pack_sc_add_resource_group(pBody, &proto); });
}

int32 sc_delete_resource_group(QDHANDLE hServer, const int32 nResourceGroupID)
{
    ProtoScDeleteResourcegroup proto;
    proto.nResourceGroupID = nResourceGroupID;
    // The resource-group commands are sent with version 1, whereas the user, member and trust
    // commands that state a version use 0.
    return simple_request(hServer, QD_CMD_SC_DELETE_RESOURCE_GROUP, 1, proto, proto_pack_sc_delete_resource_group);
}

int32 sc_modify_resource_group(QDHANDLE hServer, const int32 nResourceGroupID, const int32 nAccessType)
{
    ProtoScModifyResourcegroup proto;
    proto.nResourceGroupID = nResourceGroupID;
    proto.nAccesstype = nAccessType;
    return simple_request(hServer, QD_CMD_SC_MODIFY_RESOURCE_GROUP, 1, proto, proto_pack_sc_modify_resource_group);
}

int32 sc_add_resourcegroup_to_group(QDHANDLE hServer, const uint32 nResourceGroupID, const uint32 nGroupID)
{
    // The resource group id has to come first here, as two_id_resource_request assigns the ids by
    // position.
    return two_id_resource_request(hServer, QD_CMD_SC_ADD_RESOURCE_GROUP_TO_GROUP, nResourceGroupID, nGroupID,
                                   proto_pack_sc_add_resource_group_to_group);
}

int32 sc_delete_resourcegroup_from_group(QDHANDLE hServer, const uint32 nResourceGroupID, const uint32 nGroupID)
{
    return two_id_resource_request(hServer, QD_CMD_SC_DELETE_RESOURCE_GROUP_FROM_GROUP, nResourceGroupID, nGroupID,
                                   proto_pack_sc_delete_resource_group_from_group);
}

int32 sc_add_resource_groups_to_tags(QDHANDLE hServer, const int32 nTagNum, const uint32* nResourceGroupID,
                                     uint32* pTagIDArray, int32* pErrCodeArray)
{
    // The arrays run in parallel: entry i of the resource groups belongs to tag i, and its code
    // lands in entry i of pErrCodeArray. The tag ids are overwritten with those of the reply, so a
    // caller that needs its own list should keep a copy.
    return resource_groups_tags(hServer, nTagNum, nResourceGroupID, pTagIDArray, pErrCodeArray,
                                QD_CMD_SC_ADD_RESOURCE_GROUP_TO_TAGS, "sc_add_resource_groups_to_tags");
}

int32 sc_delete_resource_groups_from_tags(QDHANDLE hServer, const int32 nTagNum, const uint32* nResourceGroupID,
                                          uint32* pTagIDArray, int32* pErrCodeArray)
{
    // Differs from attaching only in the command and the logged name; the request layout and the
    // handling of codes are the same.
    return resource_groups_tags(hServer, nTagNum, nResourceGroupID, pTagIDArray, pErrCodeArray,
                                QD_CMD_SC_DELETE_RESOURCE_GROUP_FROM_TAGS, "sc_delete_resource_groups_from_tags");
}

}  // extern "C"
