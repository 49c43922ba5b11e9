// Exports of the security administration.
#include "ExportRules.h"
#include "Impl.h"
#include "TarnAPI.h"

using qd3::api::GetImpl;
using qd3::api::Guarded;

// Passes security administration calls to the shared Impl object, covering users, groups, trusts,
// access rules, resource groups and auth items. Each export is a single forward inside Guarded,
// which keeps exceptions from crossing the library boundary and returns the code. Arguments are
// not checked at this level, so their validation belongs to Impl. Lists come back through a
// result-set handle, while the calls that link resource groups to tags work on arrays with an
// error code array.
QD_API int32 sc3_add_user(const QD3SecUser* pUser)
{
    return Guarded([&] { return GetImpl().sc3_add_user(pUser); });
}

QD_API int32 sc3_delete_user(const char* szUserName)
{
    return Guarded([&] { return GetImpl().sc3_delete_user(szUserName); });
}

// Takes only the name and the new description, not a QD3SecUser, so no other user field can be
// changed this way. Passwords have their own exports beside the login.
QD_API int32 sc3_modify_user_desc(const char* szUserName, const char* szNewUserDesc)
{
    return Guarded([&] { return GetImpl().sc3_modify_user_desc(szUserName, szNewUserDesc); });
}

// The list is handed back through a handle, so the caller doesn't have to know the number of users
// or provide an array beforehand. The other list queries here follow the same pattern.
QD_API int32 sc3_query_all_users(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_all_users(phResultSet); });
}

QD_API int32 sc3_add_group(const QD3SecGroup* pGroup)
{
    return Guarded([&] { return GetImpl().sc3_add_group(pGroup); });
}

QD_API int32 sc3_delete_group(const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_delete_group(szGroupName); });
}

// The group counterpart of sc3_modify_user_desc: the name selects the group, and the description
// is the only thing passed to change.
QD_API int32 sc3_modify_group_desc(const char* szGroupName, const char* szNewGroupDesc)
{
    return Guarded([&] { return GetImpl().sc3_modify_group_desc(szGroupName, szNewGroupDesc); });
}

QD_API int32 sc3_query_all_groups(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_all_groups(phResultSet); });
}

// User first, group second. Both are plain C strings, so the compiler accepts them swapped; the
// order must stay the same here, in the removal below and in Impl.
QD_API int32 sc3_add_user_to_group(const char* szUserName, const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_add_user_to_group(szUserName, szGroupName); });
}

QD_API int32 sc3_delete_user_from_group(const char* szUserName, const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_delete_user_from_group(szUserName, szGroupName); });
}

// Goes from a group to its users. sc3_query_groups_of_user reads the same relation from the other
// side, and both deliver a result set.
QD_API int32 sc3_query_members_of_group(const char* szGroupName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_members_of_group(szGroupName, phResultSet); });
}

QD_API int32 sc3_query_groups_of_user(const char* szUserName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_groups_of_user(szUserName, phResultSet); });
}

// nItemType selects which item is meant, and pSecItem receives it, which is why the pointer is not
// const.
QD_API int32 sc3_query_manage_security(QD3_SC_ITEM_TYPE nItemType, QD3SecItem* pSecItem)
{
    return Guarded([&] { return GetImpl().sc3_query_manage_security(nItemType, pSecItem); });
}

// Takes the same pair of arguments as the query above, with the item now as const input. A caller
// can therefore query an item, change it and pass it back under the same nItemType.
QD_API int32 sc3_modify_manage_security(QD3_SC_ITEM_TYPE nItemType, const QD3SecItem* pSecItem)
{
    return Guarded([&] { return GetImpl().sc3_modify_manage_security(nItemType, pSecItem); });
}

QD_API int32 sc3_query_all_trusts(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_all_trusts(phResultSet); });
}

// Adding takes the whole struct, while sc3_delete_trust needs only the name. Access rules,
// resource groups and auth items are split the same way.
QD_API int32 sc3_add_trust(const QD3SecTrust* pSecTrust)
{
    return Guarded([&] { return GetImpl().sc3_add_trust(pSecTrust); });
}

QD_API int32 sc3_delete_trust(const char* szTrustName)
{
    return Guarded([&] { return GetImpl().sc3_delete_trust(szTrustName); });
}

QD_API int32 sc3_query_all_ac_rules(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_all_ac_rules(phResultSet); });
}

QD_API int32 sc3_add_ac_rule(const QD3SecACRule* pSecACRule)
{
    return Guarded([&] { return GetImpl().sc3_add_ac_rule(pSecACRule); });
}

QD_API int32 sc3_delete_ac_rule(const char* szRuleName)
{
    return Guarded([&] { return GetImpl().sc3_delete_ac_rule(szRuleName); });
}

QD_API int32 sc3_add_resource_group(const QD3SecResourceGroup* pResourceGroup)
{
    return Guarded([&] { return GetImpl().sc3_add_resource_group(pResourceGroup); });
}

QD_API int32 sc3_delete_resource_group(const char* szName)
{
    return Guarded([&] { return GetImpl().sc3_delete_resource_group(szName); });
}

// Takes the full struct, the same type as for adding, unlike the user and group changes that pass
// only a description.
QD_API int32 sc3_modify_resource_group(const QD3SecResourceGroup* pResourceGroup)
{
    return Guarded([&] { return GetImpl().sc3_modify_resource_group(pResourceGroup); });
}

QD_API int32 sc3_query_all_resource_groups(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_all_resource_groups(phResultSet); });
}

// The resource group comes before the group it is attached to. Two strings of the same type make a
// swap invisible to the compiler, here and in the removal below.
QD_API int32 sc3_add_resource_group_to_group(const char* szResourceGroupName, const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_add_resource_group_to_group(szResourceGroupName, szGroupName); });
}

QD_API int32 sc3_delete_resource_group_from_group(const char* szResourceGroupName, const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_delete_resource_group_from_group(szResourceGroupName, szGroupName); });
}

// Lists what sc3_add_resource_group_to_group has linked, seen from the group; the next export
// starts from the resource group.
QD_API int32 sc3_query_resource_groups_of_group(const char* szGroupName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_resource_groups_of_group(szGroupName, phResultSet); });
}

QD_API int32 sc3_query_groups_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_groups_of_resource_group(szResourceGroupName, phResultSet); });
}

// The names form one contiguous block of 64-byte rows, not an array of pointers, so row 2 starts
// at byte 128. Passing a char** would not compile. nTagNum is the single count for the names, the
// tag IDs and the error codes, so all three arrays need that many entries.
QD_API int32 sc3_add_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64], const uint32* pTagIDArray,
                                             int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().sc3_add_resource_groups_to_tags(nTagNum, szResourceGroupName, pTagIDArray, pErrCodeArray);
    });
}

// Has the same parameter list as the add and delete forms around it, so calling the wrong one
// compiles without complaint. Only the Impl method named in the body sets them apart.
QD_API int32 sc3_update_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                                const uint32* pTagIDArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().sc3_update_resource_groups_to_tags(nTagNum, szResourceGroupName, pTagIDArray, pErrCodeArray);
    });
}

QD_API int32 sc3_delete_resource_groups_from_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                                  const uint32* pTagIDArray, int32* pErrCodeArray)
{
    return Guarded([&] {
        return GetImpl().sc3_delete_resource_groups_from_tags(nTagNum, szResourceGroupName, pTagIDArray, pErrCodeArray);
    });
}

// Despite its prefix, pTagID is the ID itself, passed by value. The const only stops the body from
// changing its copy and makes no difference to callers.
QD_API int32 sc3_query_resource_groups_of_tag(const uint32 pTagID, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_resource_groups_of_tag(pTagID, phResultSet); });
}

// The reverse of the query above: it starts from a resource group name and lists tags.
QD_API int32 sc3_query_tags_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_tags_of_resource_group(szResourceGroupName, phResultSet); });
}

QD_API int32 sc3_query_tags_of_user(const char* szUserName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_tags_of_user(szUserName, phResultSet); });
}

QD_API int32 sc3_add_auth_item(const QD3SecAuthItem* pAuthItem)
{
    return Guarded([&] { return GetImpl().sc3_add_auth_item(pAuthItem); });
}

QD_API int32 sc3_delete_auth_item(const char* szName)
{
    return Guarded([&] { return GetImpl().sc3_delete_auth_item(szName); });
}

// Receives a complete QD3SecAuthItem, the same struct as sc3_add_auth_item, and not a name with
// single fields.
QD_API int32 sc3_modify_auth_item(const QD3SecAuthItem* pAuthItem)
{
    return Guarded([&] { return GetImpl().sc3_modify_auth_item(pAuthItem); });
}

// Auth item first, group second, in the same order as for removal. As with the other links, both
// names have the same type, so the order is up to the caller.
QD_API int32 sc3_add_auth_item_to_group(const char* szAuthItemName, const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_add_auth_item_to_group(szAuthItemName, szGroupName); });
}

QD_API int32 sc3_delete_auth_item_from_group(const char* szAuthItemName, const char* szGroupName)
{
    return Guarded([&] { return GetImpl().sc3_delete_auth_item_from_group(szAuthItemName, szGroupName); });
}

QD_API int32 sc3_query_all_auth_items(QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_all_auth_items(phResultSet); });
}

QD_API int32 sc3_query_auth_items_of_group(const char* szGroupName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_auth_items_of_group(szGroupName, phResultSet); });
}

// Together with sc3_query_auth_items_of_group this covers both directions between groups and auth
// items. To ask about one user and one item, sc3_query_auth_of_user returns a number instead of a
// result set.
QD_API int32 sc3_query_groups_of_auth_item(const char* szAuthItemName, QD3HANDLE* phResultSet)
{
    return Guarded([&] { return GetImpl().sc3_query_groups_of_auth_item(szAuthItemName, phResultSet); });
}
