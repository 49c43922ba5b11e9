// Request bodies of the data-node security commands. Each writer writes its
// body at pCommand (just behind the command head) into room the caller has
// sized from the same layout: 2 + length (NUL included) for each text, 4 for
// each integer. Texts are UTF-8 and travel as u16 length then bytes with NUL.
// Each returns 0, or 116205 for a null buffer or record.
#ifndef QD_PROTO_SECURITY_H
#define QD_PROTO_SECURITY_H

#include "data_types.h"
#include <cstring>

#include "proto_base.h"
#include "sc_login.h"

typedef struct _ProtoScCreateUser {
    char szUserName[64];
    char szPasswd[128];
    int32 nUserID;
} ProtoScCreateUser;

typedef struct _ProtoScDeleteUser {
    int32 nUserID;
} ProtoScDeleteUser;

typedef struct _ProtoScResetPsw {
    int32 nUserID;
    char szNewPasswd[128];
} ProtoScResetPsw;

typedef struct _ProtoScOperateMember {
    int32 nUserID;
    int32 nGroupID;
} ProtoScAddMember, ProtoScDeleteMember;

typedef struct _ProtoScCreateTrust {
    char szTrustName[128];
    char szStartIp[32];
    char szEndIp[32];
    int32 nTrustID;
    int32 nUsrID;
} ProtoScCreateTrust;

typedef struct _ProtoScDeleteTrust {
    int32 nTrustID;
} ProtoScDeleteTrust;

typedef struct _ProtoScAddResourceGroup {
    char szName[64];
    int32 nAccesstype;
    int32 nResourceGroupID;
} ProtoScAddResourceGroup;

typedef struct _ProtoScDeleteResourcegroup {
    int32 nResourceGroupID;
} ProtoScDeleteResourcegroup;

typedef struct _ProtoScModifyResourcegroup {
    int32 nResourceGroupID;
    int32 nAccesstype;
} ProtoScModifyResourcegroup;

typedef struct _ProtoScOperateResourceMember {
    int32 nResourceGroupID;
    int32 nGroupID;
} ProtoScAddResourceMember, ProtoScDeleteResourceMember;

// Bytes a text field takes in a body: the u16 length and the text with its
// NUL (a field full to its last byte is sent without that byte).
template <size_t N>
inline int32 proto_sc_text_len(const char (&field)[N])
{
    return 2 + (int32)strnlen(field, N - 1) + 1;
}

int32 proto_pack_sc_login(char* pCommand, const ProtoScLogin* pProto);
int32 proto_pack_sc_add_user(char* pCommand, const ProtoScCreateUser* pProto);
int32 proto_pack_sc_delete_user(char* pCommand, const ProtoScDeleteUser* pProto);
// The body carries the user id before the trust id.
int32 proto_pack_sc_add_trust(char* pCommand, const ProtoScCreateTrust* pProto);
int32 proto_pack_sc_delete_trust(char* pCommand, const ProtoScDeleteTrust* pProto);
int32 proto_pack_sc_reset_password(char* pCommand, const ProtoScResetPsw* pProto);
int32 proto_pack_sc_add_user_to_group(char* pCommand, const ProtoScAddMember* pProto);
int32 proto_pack_sc_delete_user_from_group(char* pCommand, const ProtoScDeleteMember* pProto);
int32 proto_pack_sc_query_user_name(char* pCommand, uint32 nUserID);
int32 proto_pack_sc_add_resource_group(char* pCommand, const ProtoScAddResourceGroup* pProto);
int32 proto_pack_sc_delete_resource_group(char* pCommand, const ProtoScDeleteResourcegroup* pProto);
int32 proto_pack_sc_modify_resource_group(char* pCommand, const ProtoScModifyResourcegroup* pProto);
int32 proto_pack_sc_add_resource_group_to_group(char* pCommand, const ProtoScAddResourceMember* pProto);
int32 proto_pack_sc_delete_resource_group_from_group(char* pCommand, const ProtoScDeleteResourceMember* pProto);

#endif
