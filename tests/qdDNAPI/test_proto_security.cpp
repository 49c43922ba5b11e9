// Security request bodies against bytes written from the layout; each writer
// must stop exactly at the end of its body.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "proto_security.h"
#include "qdDNAPI/hex.h"

namespace {

TEST(ProtoSecurity, BodiesMatchTheLayout)
{
    ProtoScLogin login;
    // Clearing the struct makes the unset password an empty string, which still takes three bytes
    // on the wire: 01 00 for the length and the NUL.
    memset(&login, 0, sizeof login);
    strcpy(login.szUserName, "a");

    ProtoScCreateUser user;
    memset(&user, 0, sizeof user);
    strcpy(user.szUserName, "a");
    strcpy(user.szPasswd, "pw");
    user.nUserID = 3;

    ProtoScCreateTrust trust;
    memset(&trust, 0, sizeof trust);
    strcpy(trust.szTrustName, "t");
    strcpy(trust.szStartIp, "10.0.0.1");
    strcpy(trust.szEndIp, "10.0.0.9");
    trust.nUsrID = 7;
    trust.nTrustID = 3;

    ProtoScResetPsw reset;
    memset(&reset, 0, sizeof reset);
    reset.nUserID = 2;
    strcpy(reset.szNewPasswd, "x");

    // Both member structs hold the same pair of values and must give the same eight bytes,
    // whichever of the three writers handles them.
    ProtoScAddMember member = {5, 9};
    ProtoScAddResourceMember resMember = {5, 9};
    ProtoScAddResourceGroup res;
    memset(&res, 0, sizeof res);
    strcpy(res.szName, "g");
    res.nAccesstype = 3;
    res.nResourceGroupID = 4;
    // The group id comes first here, so the body is 4 then 3, while adding a resource group writes
    // the access type 3 before the id 4.
    ProtoScModifyResourcegroup modRes = {4, 3};
    ProtoScDeleteUser delUser = {6};
    ProtoScDeleteTrust delTrust = {8};

    // A name that fills its field without a NUL never reads past the field.
    ProtoScLogin full;
    // No NUL anywhere in the name field, so a writer that relied on strlen would run on into the
    // password.
    memset(full.szUserName, 'n', sizeof full.szUserName);
    memset(full.szPasswd, 0, sizeof full.szPasswd);
    // The writer cuts the text to 63 characters and adds the NUL itself, so the length says 0x40,
    // 64. The empty password follows in its usual three bytes.
    std::string fullHex = "40 00";
    for (int i = 0; i < 63; ++i)
        fullHex += " 6E";
    fullHex += " 00 01 00 00";

    // The lambdas give writers with different argument types one signature. They capture the
    // structs above by reference, so those must outlive the table.
    struct Case {
        const char* what;
        std::function<int32(char*)> write;
        std::string hex;
    } cases[] = {
        {"login", [&](char* p) { return proto_pack_sc_login(p, &login); }, "02 00 61 00 01 00 00"},
        {"login full", [&](char* p) { return proto_pack_sc_login(p, &full); }, fullHex},
        {"add user", [&](char* p) { return proto_pack_sc_add_user(p, &user); },
         "02 00 61 00 03 00 70 77 00 03 00 00 00"},
        {"delete user", [&](char* p) { return proto_pack_sc_delete_user(p, &delUser); }, "06 00 00 00"},
        {"add trust", [&](char* p) { return proto_pack_sc_add_trust(p, &trust); },
         "02 00 74 00 09 00 31 30 2E 30 2E 30 2E 31 00 09 00 31 30 2E 30 2E 30 2E 39 00 07 00 00 00 03 00 00 00"},
        {"delete trust", [&](char* p) { return proto_pack_sc_delete_trust(p, &delTrust); }, "08 00 00 00"},
        {"reset password", [&](char* p) { return proto_pack_sc_reset_password(p, &reset); },
         "02 00 00 00 02 00 78 00"},
        {"add member", [&](char* p) { return proto_pack_sc_add_user_to_group(p, &member); },
         "05 00 00 00 09 00 00 00"},
        {"delete member", [&](char* p) { return proto_pack_sc_delete_user_from_group(p, &member); },
         "05 00 00 00 09 00 00 00"},
        {"user name", [&](char* p) { return proto_pack_sc_query_user_name(p, 0x10); }, "10 00 00 00"},
        {"add resource group", [&](char* p) { return proto_pack_sc_add_resource_group(p, &res); },
         "02 00 67 00 03 00 00 00 04 00 00 00"},
        {"modify resource group", [&](char* p) { return proto_pack_sc_modify_resource_group(p, &modRes); },
         "04 00 00 00 03 00 00 00"},
        {"resource group to group", [&](char* p) { return proto_pack_sc_add_resource_group_to_group(p, &resMember); },
         "05 00 00 00 09 00 00 00"},
    };
    for (const Case& c : cases) {
        // Must be longer than the longest body, the 69 bytes of the full login, because the byte
        // after the body is inspected too.
        char buf[128];
        memset(buf, 0xEE, sizeof buf);
        ASSERT_EQ(c.write(buf), 0) << c.what;
        const size_t n = hex_bytes(c.hex).size();
        EXPECT_EQ(to_hex(buf, n), c.hex) << c.what;
        // The writers return no length, so an untouched EE right after the body is the evidence
        // that they stopped there. The cast is needed because a signed char would hold EE as a
        // negative number.
        EXPECT_EQ((unsigned char)buf[n], 0xEE) << c.what << " wrote past its body";
    }
    // The size includes the two length bytes: 2 + 63 + 1 = 66.
    EXPECT_EQ(proto_sc_text_len(full.szUserName), 66);

    char buf[8];
    // Either pointer being null is refused with 116205. The user name query takes its id by value,
    // so only its buffer can be null.
    EXPECT_EQ(proto_pack_sc_login(nullptr, &login), 116205);
    EXPECT_EQ(proto_pack_sc_add_trust(buf, nullptr), 116205);
    EXPECT_EQ(proto_pack_sc_delete_user(buf, nullptr), 116205);
    EXPECT_EQ(proto_pack_sc_query_user_name(nullptr, 1), 116205);
}

}  // namespace
