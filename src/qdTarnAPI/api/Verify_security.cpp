// Checks of the security administration: users, groups, authorisation
// items, resource groups and their tag links, trusts, access rules and the
// management-security items.
#include <cstring>
#include <string>

#include "Verify.h"
#include "VerifyRules.h"
#include "api_codes.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using detail::field_text;
using verify_rules::AnyNull;
using verify_rules::HandleOut;

namespace {

// A name by its rule, then the handle cleared.
template <class Rule>
int32 NamedList(const char* szName, QD3HANDLE* phResultSet, Rule rule)
{
    // The null test has to come first: building a std::string from a null pointer is undefined
    // behaviour.
    if (AnyNull(szName, phResultSet))
        return EC_QD3_NULL_ARG;
    // A name that fails returns before HandleOut, so the caller's handle keeps its earlier value
    // in that case.
    QD3_VERIFY_TRY(rule(std::string(szName)));
    return HandleOut(phResultSet);
}

// Two texts by their rules, the first failure deciding.
template <class Rule1, class Rule2>
int32 Pair(const char* s1, const char* s2, Rule1 rule1, Rule2 rule2)
{
    // Both pointers are tested before either rule runs, so a null second text wins over a
    // malformed first one.
    if (AnyNull(s1, s2))
        return EC_QD3_NULL_ARG;
    QD3_VERIFY_TRY(rule1(std::string(s1)));
    return rule2(std::string(s2));
}

// The text of a 64-byte row: up to its NUL, at most 63 bytes.
std::string RowText(const char (&row)[64])
{
    return field_text(row);
}

}  // namespace

// Rules as callables over a std::string.
#define QD3_SEC_RULE(name) [this](const std::string& s) { return name(s); }
// The rule takes a C string, so the lambda passes c_str() of a string that outlives the call. Both
// macros capture this and work inside member functions of Verify; they are undefined again at the
// end.
#define QD3_SEC_USER [this](const std::string& s) { return verify_sec_user_name(s.c_str()); }

// Checks the record's name part through the helper shared with groups and authorisation items,
// then the description. A bad name hides a bad description.
int32 Verify::verify_sc3_add_user(const QD3SecUser* pUser) const
{
    if (pUser == nullptr)
        return EC_QD3_NULL_ARG;
    QD3_VERIFY_TRY(verify_name_priority_object(*pUser));
    return verify_sec_user_desc(field_text(pUser->szUserDesc));
}

// The raw pointer goes straight on, so the answer to a null name is that of verify_sec_user_name
// itself.
int32 Verify::verify_sc3_delete_user(const char* szUserName) const { return verify_sec_user_name(szUserName); }

int32 Verify::verify_sc3_modify_user_desc(const char* szUserName, const char* szNewUserDesc) const
{
    // The user name is judged before the description, so its code is returned when both are bad.
    return Pair(szUserName, szNewUserDesc, QD3_SEC_USER, QD3_SEC_RULE(verify_sec_user_desc));
}

int32 Verify::verify_sc3_add_group(const QD3SecGroup* pGroup) const
{
    if (pGroup == nullptr)
        return EC_QD3_NULL_ARG;
    QD3_VERIFY_TRY(verify_name_priority_object(*pGroup));
    // field_text bounds the read to the field's array, so a description that fills it without a
    // NUL does not run on into the next member.
    return verify_sec_group_desc(field_text(pGroup->szGroupDesc));
}

int32 Verify::verify_sc3_delete_group(const char* szGroupName) const
{
    // The null test guards the implicit conversion to std::string that the group-name rule needs.
    return szGroupName == nullptr ? EC_QD3_NULL_ARG : verify_sec_group_name(szGroupName);
}

int32 Verify::verify_sc3_modify_group_desc(const char* szGroupName, const char* szNewGroupDesc) const
{
    return Pair(szGroupName, szNewGroupDesc, QD3_SEC_RULE(verify_sec_group_name),
                QD3_SEC_RULE(verify_sec_group_desc));
}

int32 Verify::verify_sc3_add_user_to_group(const char* szUserName, const char* szGroupName) const
{
    return Pair(szUserName, szGroupName, QD3_SEC_USER, QD3_SEC_RULE(verify_sec_group_name));
}

int32 Verify::verify_sc3_delete_user_from_group(const char* szUserName, const char* szGroupName) const
{
    // Removing a member obeys the same two name rules as adding one. A change to the add's rules
    // changes the removal too.
    return verify_sc3_add_user_to_group(szUserName, szGroupName);
}

int32 Verify::verify_sc3_add_auth_item(const QD3SecAuthItem* pAuthItem) const
{
    // Authorisation items have no description step after the shared name check, unlike users and
    // groups.
    return pAuthItem == nullptr ? EC_QD3_NULL_ARG : verify_name_priority_object(*pAuthItem);
}

int32 Verify::verify_sc3_modify_auth_item(const QD3SecAuthItem* pAuthItem) const
{
    // A modify passes no mask, so the record is checked in full, as for an add.
    return verify_sc3_add_auth_item(pAuthItem);
}

int32 Verify::verify_sc3_delete_auth_item(const char* szAuthItemName) const
{
    return szAuthItemName == nullptr ? EC_QD3_NULL_ARG : verify_sec_auth_name(szAuthItemName);
}

int32 Verify::verify_sc3_add_auth_item_to_group(const char* szAuthItemName, const char* szGroupName) const
{
    return Pair(szAuthItemName, szGroupName, QD3_SEC_RULE(verify_sec_auth_name),
                QD3_SEC_RULE(verify_sec_group_name));
}

int32 Verify::verify_sc3_delete_auth_item_from_group(const char* szAuthItemName, const char* szGroupName) const
{
    return verify_sc3_add_auth_item_to_group(szAuthItemName, szGroupName);
}

int32 Verify::verify_sc3_add_resource_group(const QD3SecResourceGroup* pResourceGroup) const
{
    if (pResourceGroup == nullptr)
        return EC_QD3_NULL_ARG;
    // A resource group goes straight to its own name and description rules and does not use the
    // shared helper of users and groups.
    QD3_VERIFY_TRY(verify_sec_resource_group_name(field_text(pResourceGroup->szName)));
    return verify_sec_resource_group_desc(field_text(pResourceGroup->szDesc));
}

int32 Verify::verify_sc3_modify_resource_group(const QD3SecResourceGroup* pResourceGroup) const
{
    return verify_sc3_add_resource_group(pResourceGroup);
}

int32 Verify::verify_sc3_delete_resource_group(const char* szResourceGroupName) const
{
    return szResourceGroupName == nullptr ? EC_QD3_NULL_ARG : verify_sec_resource_group_name(szResourceGroupName);
}

int32 Verify::verify_sc3_add_resource_group_to_group(const char* szResourceGroupName,
                                                     const char* szGroupName) const
{
    // The argument order matters: the first text is held to the resource-group rule, the second to
    // the group rule.
    return Pair(szResourceGroupName, szGroupName, QD3_SEC_RULE(verify_sec_resource_group_name),
                QD3_SEC_RULE(verify_sec_group_name));
}

int32 Verify::verify_sc3_delete_resource_group_from_group(const char* szResourceGroupName,
                                                          const char* szGroupName) const
{
    return verify_sc3_add_resource_group_to_group(szResourceGroupName, szGroupName);
}

// Goes through the whole batch, so one call reports each bad row. With three rows and a bad second
// one, pErrCodeArray[1] is set and the call returns EC_VERIFY_RES_GROUP_NAME. Entries of good rows
// are not written; a caller that reads the array afterwards should have initialised it.
int32 Verify::verify_sc3_add_resource_groups_to_tags(int32 nTagNum, const char (*szResourceGroupName)[64],
                                                     const uint32* pTagIDArray, int32* pErrCodeArray) const
{
    // The count is tested before the arrays, so a zero or negative count is reported as such even
    // with null arrays.
    if (nTagNum < 1)
        return EC_VERIFY_TAG_COUNT;
    // The tag ids are required but their values are not looked at here, in contrast to the
    // single-tag form, which refuses id 0.
    if (AnyNull(szResourceGroupName, pTagIDArray, pErrCodeArray))
        return EC_QD3_NULL_ARG;
    bool failed = false;
    for (int32 i = 0; i < nTagNum; ++i) {
        if (verify_sec_resource_group_name(RowText(szResourceGroupName[i])) != 0) {
            // The fixed code is stored for the row, whatever code the name rule itself returned.
            pErrCodeArray[i] = EC_VERIFY_RES_GROUP_NAME;
            failed = true;
        }
    }
    return failed ? EC_VERIFY_RES_GROUP_NAME : 0;
}

int32 Verify::verify_sc3_update_resource_groups_to_tags(int32 nTagNum, const char (*szResourceGroupName)[64],
                                                        const uint32* pTagIDArray, int32* pErrCodeArray) const
{
    return verify_sc3_add_resource_groups_to_tags(nTagNum, szResourceGroupName, pTagIDArray, pErrCodeArray);
}

int32 Verify::verify_sc3_delete_resource_groups_from_tags(int32 nTagNum, const char (*szResourceGroupName)[64],
                                                          const uint32* pTagIDArray, int32* pErrCodeArray) const
{
    // Update and delete share the add's contract in full, including which entries of pErrCodeArray
    // are written.
    return verify_sc3_add_resource_groups_to_tags(nTagNum, szResourceGroupName, pTagIDArray, pErrCodeArray);
}

// Single-tag form: the outcome is the return value, and nErrCode is a reference, so it needs no
// null test.
int32 Verify::verify_sc3_add_resource_group_to_tag(const char* szResourceGroupName, const uint32& nTagID,
                                                   int32& nErrCode) const
{
    if (szResourceGroupName == nullptr)
        return EC_QD3_NULL_ARG;
    // Id 0 is refused before the name is examined, with the same code that the batch form uses for
    // a bad count.
    if (nTagID == 0)
        return EC_VERIFY_TAG_COUNT;
    QD3_VERIFY_TRY(verify_sec_resource_group_name(szResourceGroupName));
    // Reached on success alone; after a failure nErrCode still holds what the caller put there.
    nErrCode = 0;
    return 0;
}

int32 Verify::verify_sc3_delete_resource_group_from_tag(const char* szResourceGroupName, const uint32& nTagID,
                                                        int32& nErrCode) const
{
    return verify_sc3_add_resource_group_to_tag(szResourceGroupName, nTagID, nErrCode);
}

namespace {

// The rules of a trust and of an access rule: both addresses, the name by
// the trust-name rule, the user.
template <class R>
int32 RangeRecord(const Verify& v, const R& r, const char* szName)
{
    // The string returned by field_text is a temporary that lives until the end of the full
    // expression, so the pointer from c_str() stays valid for the call. The two addresses are
    // checked one at a time and not compared with each other.
    QD3_VERIFY_TRY(Verify::verify_ip(field_text(r.szStartIP).c_str()));
    QD3_VERIFY_TRY(Verify::verify_ip(field_text(r.szEndIP).c_str()));
    QD3_VERIFY_TRY(v.verify_sec_trust_name(std::string(szName)));
    // The user comes last: a record with a bad address or name is refused before its user is
    // examined.
    return v.verify_sec_user_name(field_text(r.szUserName).c_str());
}

}  // namespace

int32 Verify::verify_sc3_add_trust(const QD3SecTrust* pTrust) const
{
    // The name is passed separately because the two record types call the field differently,
    // szTrustName here and szRuleName in an access rule. The temporary string survives until
    // RangeRecord returns.
    return pTrust == nullptr ? EC_QD3_NULL_ARG
                             : RangeRecord(*this, *pTrust, field_text(pTrust->szTrustName).c_str());
}

int32 Verify::verify_sc3_add_ac_rule(const QD3SecACRule* pRule) const
{
    return pRule == nullptr ? EC_QD3_NULL_ARG : RangeRecord(*this, *pRule, field_text(pRule->szRuleName).c_str());
}

int32 Verify::verify_sc3_delete_trust(const char* szTrustName) const
{
    return szTrustName == nullptr ? EC_QD3_NULL_ARG : verify_sec_trust_name(szTrustName);
}

// With no name to check, the handle is the whole of the work for these lists.
int32 Verify::verify_sc3_query_all_users(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }
int32 Verify::verify_sc3_query_all_groups(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }
int32 Verify::verify_sc3_query_all_resource_groups(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }
int32 Verify::verify_sc3_query_all_auth_items(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }
int32 Verify::verify_sc3_query_all_trusts(QD3HANDLE* phResultSet) const { return HandleOut(phResultSet); }

int32 Verify::verify_sc3_query_members_of_group(const char* szGroupName, QD3HANDLE* phResultSet) const
{
    return NamedList(szGroupName, phResultSet, QD3_SEC_RULE(verify_sec_group_name));
}

int32 Verify::verify_sc3_query_auth_items_of_group(const char* szGroupName, QD3HANDLE* phResultSet) const
{
    // Three lists are keyed by a group name, members, authorisation items and resource groups, and
    // they share one check.
    return verify_sc3_query_members_of_group(szGroupName, phResultSet);
}

int32 Verify::verify_sc3_query_resource_groups_of_group(const char* szGroupName, QD3HANDLE* phResultSet) const
{
    return verify_sc3_query_members_of_group(szGroupName, phResultSet);
}

int32 Verify::verify_sc3_query_groups_of_user(const char* szUserName, QD3HANDLE* phResultSet) const
{
    return NamedList(szUserName, phResultSet, QD3_SEC_USER);
}

int32 Verify::verify_sc3_query_tags_of_user(const char* szUserName, QD3HANDLE* phResultSet) const
{
    // Both lists keyed by a user name follow the same path, so a change to one applies to the
    // other.
    return verify_sc3_query_groups_of_user(szUserName, phResultSet);
}

int32 Verify::verify_sc3_query_groups_of_auth_item(const char* szAuthItemName, QD3HANDLE* phResultSet) const
{
    return NamedList(szAuthItemName, phResultSet, QD3_SEC_RULE(verify_sec_auth_name));
}

int32 Verify::verify_sc3_query_groups_of_resource_group(const char* szResourceGroupName,
                                                        QD3HANDLE* phResultSet) const
{
    return NamedList(szResourceGroupName, phResultSet, QD3_SEC_RULE(verify_sec_resource_group_name));
}

int32 Verify::verify_sc3_query_tags_of_resource_group(const char* szResourceGroupName,
                                                      QD3HANDLE* phResultSet) const
{
    // The key is a resource group's name in both lists, so the groups' check serves for tags.
    return verify_sc3_query_groups_of_resource_group(szResourceGroupName, phResultSet);
}

int32 Verify::verify_sc3_query_resource_groups_of_tag(uint32 pTagID, QD3HANDLE* phResultSet) const
{
    // With id 0 the handle is neither tested nor cleared, so that error is returned even when
    // phResultSet is null.
    return pTagID == 0 ? EC_VERIFY_RES_GROUP_TAG : HandleOut(phResultSet);
}

int32 Verify::verify_sc3_query_manage_security(int32 nItemType, const QD3SecItem* pSecItem) const
{
    if (pSecItem == nullptr)
        return EC_QD3_NULL_ARG;
    // The highest item type itself is accepted. The item's contents are not examined for a query;
    // the modify below adds those checks.
    return nItemType > QD3_SC_ITEM_TYPE_MAX ? EC_VERIFY_SEC_ITEM_TYPE : 0;
}

int32 Verify::verify_sc3_modify_manage_security(int32 nItemType, const QD3SecItem* pSecItem) const
{
    // Must stay first: it is what refuses a null pSecItem before the lines below dereference it.
    QD3_VERIFY_TRY(verify_sc3_query_manage_security(nItemType, pSecItem));
    // Both group names are required to satisfy the group-name rule, the owner's first, so its code
    // is returned when both are bad.
    QD3_VERIFY_TRY(verify_sec_group_name(field_text(pSecItem->szOwnGroupName)));
    QD3_VERIFY_TRY(verify_sec_group_name(field_text(pSecItem->szOperateGroupName)));
    return verify_sec_item_sec(pSecItem->nSecurity);
}

#undef QD3_SEC_RULE
#undef QD3_SEC_USER

}  // namespace api
}  // namespace qd3
