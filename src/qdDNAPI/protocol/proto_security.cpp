// Request bodies of the security commands.
#include "proto_security.h"

#include <cstring>

#include "proto_cursor.h"

using qd_proto_cursor::put;

namespace {

// Writes a text field as u16 length and bytes with the NUL. The bytes never
// run past the field, even when it is full without a NUL.
template <size_t N>
void put_text(char*& p, const char (&field)[N])
{
    // Stopping at N - 1 keeps room for the NUL written below. "abc" gives n = 3, a length of 4 and
    // 6 bytes in all; a 64-byte field with no NUL gives n = 63 and a length of 64.
    const uint16 n = (uint16)strnlen(field, N - 1);
    put<uint16>(p, (uint16)(n + 1));
    memcpy(p, field, n);
    p[n] = '\0';
    p += n + 1;
}

// Bodies of two integers.
int32 two_ints(char* pCommand, const void* pProto, int32 a, int32 b)
{
    // pProto is untyped because it serves only this null check; the values arrive already read
    // from the record.
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put<int32>(p, a);
    put<int32>(p, b);
    return 0;
}

int32 one_int(char* pCommand, const void* pProto, int32 a)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put<int32>(p, a);
    return 0;
}

}  // namespace

// Both texts vary in size, so the password starts right behind the name's NUL. The name "bob"
// takes 2 + 4 bytes and puts the password's length at offset 6.
int32 proto_pack_sc_login(char* pCommand, const ProtoScLogin* pProto)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put_text(p, pProto->szUserName);
    put_text(p, pProto->szPasswd);
    return 0;
}

int32 proto_pack_sc_add_user(char* pCommand, const ProtoScCreateUser* pProto)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put_text(p, pProto->szUserName);
    put_text(p, pProto->szPasswd);
    // The id comes after both texts, so its offset depends on their lengths.
    put<int32>(p, pProto->nUserID);
    return 0;
}

int32 proto_pack_sc_delete_user(char* pCommand, const ProtoScDeleteUser* pProto)
{
    // The argument is evaluated before one_int can test pProto, so the null test is needed here
    // too. The 0 is never written, because one_int then returns the error.
    return one_int(pCommand, pProto, pProto ? pProto->nUserID : 0);
}

int32 proto_pack_sc_add_trust(char* pCommand, const ProtoScCreateTrust* pProto)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put_text(p, pProto->szTrustName);
    put_text(p, pProto->szStartIp);
    put_text(p, pProto->szEndIp);
    // These two go out in the reverse of their order in the struct, so they can't be copied as one
    // block.
    put<int32>(p, pProto->nUsrID);
    put<int32>(p, pProto->nTrustID);
    return 0;
}

int32 proto_pack_sc_delete_trust(char* pCommand, const ProtoScDeleteTrust* pProto)
{
    return one_int(pCommand, pProto, pProto ? pProto->nTrustID : 0);
}

int32 proto_pack_sc_reset_password(char* pCommand, const ProtoScResetPsw* pProto)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    // Here the id leads, at offset 0, unlike the add-user body, where it comes last.
    put<int32>(p, pProto->nUserID);
    put_text(p, pProto->szNewPasswd);
    return 0;
}

int32 proto_pack_sc_add_user_to_group(char* pCommand, const ProtoScAddMember* pProto)
{
    return two_ints(pCommand, pProto, pProto ? pProto->nUserID : 0, pProto ? pProto->nGroupID : 0);
}

int32 proto_pack_sc_delete_user_from_group(char* pCommand, const ProtoScDeleteMember* pProto)
{
    return two_ints(pCommand, pProto, pProto ? pProto->nUserID : 0, pProto ? pProto->nGroupID : 0);
}

int32 proto_pack_sc_query_user_name(char* pCommand, uint32 nUserID)
{
    // The id is passed by value, so the buffer is the only pointer to check.
    if (pCommand == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put<uint32>(p, nUserID);
    return 0;
}

int32 proto_pack_sc_add_resource_group(char* pCommand, const ProtoScAddResourceGroup* pProto)
{
    if (pCommand == nullptr || pProto == nullptr)
        return PROTO_ERR_PROTO_NULL;
    char* p = pCommand;
    put_text(p, pProto->szName);
    // Access type goes before the group id here; the modify body has them the other way round.
    put<int32>(p, pProto->nAccesstype);
    put<int32>(p, pProto->nResourceGroupID);
    return 0;
}

int32 proto_pack_sc_delete_resource_group(char* pCommand, const ProtoScDeleteResourcegroup* pProto)
{
    return one_int(pCommand, pProto, pProto ? pProto->nResourceGroupID : 0);
}

int32 proto_pack_sc_modify_resource_group(char* pCommand, const ProtoScModifyResourcegroup* pProto)
{
    return two_ints(pCommand, pProto, pProto ? pProto->nResourceGroupID : 0, pProto ? pProto->nAccesstype : 0);
}

int32 proto_pack_sc_add_resource_group_to_group(char* pCommand, const ProtoScAddResourceMember* pProto)
{
    return two_ints(pCommand, pProto, pProto ? pProto->nResourceGroupID : 0, pProto ? pProto->nGroupID : 0);
}

int32 proto_pack_sc_delete_resource_group_from_group(char* pCommand, const ProtoScDeleteResourceMember* pProto)
{
    // The 8 bytes have the same layout as the add-to-group body, so the body alone does not tell
    // which of the two operations is meant.
    return two_ints(pCommand, pProto, pProto ? pProto->nResourceGroupID : 0, pProto ? pProto->nGroupID : 0);
}
