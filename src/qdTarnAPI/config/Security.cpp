// Administration of the security model kept by the config centre: users,
// groups, authorisation items, resource groups and their tag links, trusts,
// access rules and the management-security items, and the result sets that
// list them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CfgExchange.h"
#include "Impl.h"
#include "QD3Proto.h"
#include "QDIterator.h"
#include "TagCommon.h"
#include "api_codes.h"
#include "qd3Class.h"

namespace qd3 {
namespace api {

using qdproto::CQD3Proto;
using Buffer = CQD3Proto::Buffer;

namespace {

// One change: the request built from in, a reply that is a result only.
template <class In>
int32 Change(Impl& impl, const char* szOp, void (*encode)(int, const In&, Buffer&), int (*decode)(const char*, int),
             const In& in)
{
    // The start line is written before the exchange and the done line after it, both with szOp. A
    // start line that has no done line after it in the log marks a call that is still waiting for
    // its reply.
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s", szOp);
    // The lambda binds in to the encoder, which takes three arguments, while the exchange supplies
    // only a number and a buffer. in is captured by reference: the temporaries that callers pass,
    // such as Names{a, b} or C3SecGroup(*pGroup), live until the full expression with the call to
    // Change ends, so they outlast the exchange. decode goes in as it is, because a reply that is
    // only a result fills no output.
    const int32 nRet = CfgExchange(
        impl, [&](int t, Buffer& b) { encode(t, in, b); }, decode);
    // A result other than 0 changes only the level of the line; the code itself goes back to the
    // caller unchanged.
    log_write_msg(impl.m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR, "%s done nRet %d", szOp, nRet);
    return nRet;
}

using Names = std::vector<std::string>;

// A whole list asked with one request; the iterator pages through it.
template <class T, class V>
class CSecListIT : public CKeptListIT<T, V> {
protected:
    explicit CSecListIT(Impl& impl) : impl_(impl) {}

    // Kept by reference and used when the list is fetched, which happens after the query method
    // that built the iterator has returned. The Impl therefore has to outlive each iterator it has
    // handed out.
    Impl& impl_;
};

// The list request without body and its decoder.
template <class V>
int32 FetchAll(Impl& impl, void (*encode)(int, Buffer&), int (*decode)(const char*, int, std::vector<V>&),
               std::vector<V>& list)
{
    // encode already has the shape the exchange calls, a number and a buffer, so it goes in bare.
    // Only the decoder is wrapped, to bind the list it fills. V is deduced from both decode and
    // list, so a decoder for another value class does not compile.
    return CfgExchange(impl, encode, [&](const char* p, int n) { return decode(p, n, list); });
}

// The list request with a body and its decoder.
template <class A, class V>
int32 FetchOf(Impl& impl, void (*encode)(int, const A&, Buffer&), int (*decode)(const char*, int, std::vector<V>&),
              const A& arg, std::vector<V>& list)
{
    // Both sides are wrapped here: the encoder gets arg bound in and the decoder gets list. A is
    // deduced from encode and from arg and the two must agree exactly; a const char* given to an
    // encoder that takes a std::string fails to compile rather than being converted.
    return CfgExchange(
        impl, [&](int t, Buffer& b) { encode(t, arg, b); }, [&](const char* p, int n) { return decode(p, n, list); });
}

}  // namespace

// The iterator classes of the whole lists: element, value class, the
// request's argument, and the fetch.
#define QD3_SEC_LIST_ALL(Class, T, V, op)                                                       \
    class Class : public CSecListIT<T, V> {                                                     \
    public:                                                                                     \
        explicit Class(Impl& impl) : CSecListIT<T, V>(impl) {}                                  \
        ~Class() override = default;                                                            \
                                                                                                \
    protected:                                                                                  \
        int32 FetchList(int32, std::vector<V>& list) override                                   \
        {                                                                                       \
            return FetchAll(impl_, CQD3Proto::proto_##op##_1, CQD3Proto::proto_##op##_4, list); \
        }                                                                                       \
    };
// As above, for a list that depends on one argument. The argument is taken by value and moved into
// the field called member, so the iterator owns it and the caller's own text may go away once the
// query has returned. op is pasted into two names: sc3_query_groups_of_user gives
// proto_sc3_query_groups_of_user_1 for the request and proto_sc3_query_groups_of_user_4 for the
// reply, so a new list needs both functions under that pattern.
#define QD3_SEC_LIST_OF(Class, T, V, A, member, op)                                                    \
    class Class : public CSecListIT<T, V> {                                                            \
    public:                                                                                            \
        Class(Impl& impl, A arg) : CSecListIT<T, V>(impl), member(std::move(arg)) {}                   \
        ~Class() override = default;                                                                   \
                                                                                                       \
    protected:                                                                                         \
        int32 FetchList(int32, std::vector<V>& list) override                                          \
        {                                                                                              \
            return FetchOf(impl_, CQD3Proto::proto_##op##_1, CQD3Proto::proto_##op##_4, member, list); \
        }                                                                                              \
                                                                                                       \
    private:                                                                                           \
        A member;                                                                                      \
    };

// T is the public record and V the value class the decoder fills. Several lists share one such
// pair and differ only in the request: all users and the members of a group both yield QD3SecUser
// from C3SecUser. The list of a tag's resource groups is the one keyed by a number; the other
// keyed lists take a name. Both macros end with this block.
QD3_SEC_LIST_ALL(CQueryAllUserIT, QD3SecUser, C3SecUser, sc3_query_all_users)
QD3_SEC_LIST_OF(CQueryMembersOfGroupIT, QD3SecUser, C3SecUser, std::string, m_strGroupName, sc3_query_members_of_group)
QD3_SEC_LIST_ALL(CQueryAllGroupIT, QD3SecGroup, C3SecGroup, sc3_query_all_groups)
QD3_SEC_LIST_OF(CQueryGroupsOfUserIT, QD3SecGroup, C3SecGroup, std::string, m_strUserName, sc3_query_groups_of_user)
QD3_SEC_LIST_ALL(CQueryAllResourceGroupIT, QD3SecResourceGroup, C3SecResourceGroup, sc3_query_all_resource_groups)
QD3_SEC_LIST_OF(CQueryResourceGroupsOfGroupIT, QD3SecResourceGroup, C3SecResourceGroup, std::string, m_strGroupName,
                sc3_query_resource_groups_of_group)
QD3_SEC_LIST_OF(CQueryGroupsOfResourceGroupIT, QD3SecGroup, C3SecGroup, std::string, m_strResourceGroupName,
                sc3_query_groups_of_resource_group)
QD3_SEC_LIST_OF(CQueryResourceGroupsOfTagIT, QD3SecResourceGroup, C3SecResourceGroup, uint32, m_nTagID,
                sc3_query_resource_groups_of_tag)
QD3_SEC_LIST_ALL(CQueryAllAuthItemIT, QD3SecAuthItem, C3SecAuth, sc3_query_all_auth_items)
QD3_SEC_LIST_OF(CQueryAuthItemsOfGroupIT, QD3SecAuthItem, C3SecAuth, std::string, m_strGroupName,
                sc3_query_auth_items_of_group)
QD3_SEC_LIST_OF(CQueryGroupsOfAuthItemIT, QD3SecGroup, C3SecGroup, std::string, m_strAuthItemName,
                sc3_query_groups_of_auth_item)
QD3_SEC_LIST_ALL(CQueryAllTrustIT, QD3SecTrust, C3SecTrust, sc3_query_all_trusts)
QD3_SEC_LIST_ALL(CQueryAllACRuleIT, QD3SecACRule, C3SecACRule, sc3_query_all_ac_rules)
#undef QD3_SEC_LIST_ALL
#undef QD3_SEC_LIST_OF

// The tags of a resource group or of a user, paged by position in the
// server's list.
class CQueryTagsOfResourceGroupIT : public CPositionPageIT<uint32> {
public:
    // The name is taken as a string and moved into the object, because the pages are requested
    // after the method that built the iterator has returned and the caller's buffer may be gone by
    // then.
    CQueryTagsOfResourceGroupIT(Impl& impl, std::string name)
        : CPositionPageIT(0, INT32_MAX), impl_(impl), m_strResourceGroupName(std::move(name))
    {
    }

protected:
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<uint32>& items, int32* pnGot) override
    {
        // The _in method writes items and *pnGot only when it returns 0, so a failed page leaves
        // both as the base class passed them. nStart and nAsked go into the request unchanged.
        return impl_.sc3_query_tags_of_resource_group_in(m_strResourceGroupName, nStart, nAsked, items, pnGot);
    }

private:
    // A reference, so the Impl must live as long as this iterator can still ask for a page.
    Impl& impl_;
    std::string m_strResourceGroupName;
};

// Pages exactly as CQueryTagsOfResourceGroupIT does, with a user name as the key. It is a class of
// its own because the two queries send different request types through different Impl methods.
class CQueryTagsOfUserIT : public CPositionPageIT<uint32> {
public:
    CQueryTagsOfUserIT(Impl& impl, std::string name)
        : CPositionPageIT(0, INT32_MAX), impl_(impl), m_strUserName(std::move(name))
    {
    }

protected:
    int32 FetchPage(uint32 nStart, int32 nAsked, CPageItems<uint32>& items, int32* pnGot) override
    {
        // The same key goes with each page; only nStart and nAsked tell one request of this
        // iterator from the next.
        return impl_.sc3_query_tags_of_user_in(m_strUserName, nStart, nAsked, items, pnGot);
    }

private:
    Impl& impl_;
    std::string m_strUserName;
};

// ---- users and groups

int32 Impl::sc3_add_user(const QD3SecUser* pUser)
{
    // The check comes before any read through pUser. When it fails, nothing has been copied,
    // logged or sent.
    int32 nRet = verifier.verify_sc3_add_user(pUser);
    if (nRet != 0)
        return nRet;
    // The password is copied once, straight from the caller's field, and
    // wiped with the request when the call ends.
    struct Wiped {
        // user and the request buffer sit in one object so that one destructor covers both on each
        // way out of the method, an exception from the encoder or the transfer included.
        C3SecUser user;
        BufferPair pair;
        explicit Wiped(int32 nTimeout) : pair(nTimeout) {}
        // The body of a destructor runs before the members are destroyed, so both strings still
        // hold their bytes when they are wiped. Both need it: the encoder builds the request in
        // pair.first out of user, password included.
        ~Wiped()
        {
            qd_secret::Wipe(user.strPwd);
            qd_secret::Wipe(pair.first);
        }
    } held(globalvar.request_timeout_.load());
    // References, not copies: a C3SecUser copied here would hold a second password that the
    // destructor of held does not reach.
    const C3SecUser& user = held.user;
    BufferPair& pair = held.pair;
    held.user.strName = detail::field_text(pUser->szUserName);
    held.user.strDesc = detail::field_text(pUser->szUserDesc);
    // The length is capped at one less than the field, so a field of N bytes gives at most N - 1
    // characters, and a field without a terminator is not read past its end. A password that ends
    // earlier stops at its NUL.
    held.user.strPwd.assign(pUser->szPasswd, strnlen(pUser->szPasswd, sizeof(pUser->szPasswd) - 1));
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_add_user user %s", user.strName.c_str());
    // The exchange is written out here instead of going through Change, because Change gives no
    // access to the request buffer, and this buffer has to belong to held to be wiped.
    CQD3Proto::proto_sc3_add_user_1(pair.timeout, user, pair.first);
    nRet = CfgNodeXfer(pair);
    // The reply is decoded only after a transfer that worked. A transfer error is therefore
    // returned as it came, and otherwise the result is the one the decoder reads from the reply.
    if (nRet == 0)
        nRet = CQD3Proto::proto_sc3_add_user_4(pair.second.data(), static_cast<int>(pair.second.size()));
    // Like the start line, this one names the user only; the password must stay out of both.
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR, "sc3_add_user done user %s nRet %d",
                  user.strName.c_str(), nRet);
    return nRet;
}

int32 Impl::sc3_delete_user(const char* szUserName)
{
    const int32 nRet = verifier.verify_sc3_delete_user(szUserName);
    // Only one branch of the conditional is evaluated, so the std::string is built from szUserName
    // only after the check has passed. Moving that conversion ahead of the check would read the
    // pointer unchecked, and a std::string made from a null pointer is undefined behaviour. The
    // other changes below follow the same pattern.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_user", CQD3Proto::proto_sc3_delete_user_1,
                              CQD3Proto::proto_sc3_delete_user_4, std::string(szUserName));
}

int32 Impl::sc3_modify_user_desc(const char* szUserName, const char* szNewUserDesc)
{
    const int32 nRet = verifier.verify_sc3_modify_user_desc(szUserName, szNewUserDesc);
    // The two texts travel as a plain list and only their position tells them apart: the user name
    // first, the new description second. Swapping them would still compile.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_modify_user_desc", CQD3Proto::proto_sc3_modify_user_desc_1,
                              CQD3Proto::proto_sc3_modify_user_desc_4, Names{szUserName, szNewUserDesc});
}

int32 Impl::sc3_add_group(const QD3SecGroup* pGroup)
{
    const int32 nRet = verifier.verify_sc3_add_group(pGroup);
    // The public record is turned into the value class that the encoder takes. The pointer is
    // dereferenced in this branch only, after the check.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_group", CQD3Proto::proto_sc3_add_group_1,
                              CQD3Proto::proto_sc3_add_group_4, C3SecGroup(*pGroup));
}

int32 Impl::sc3_delete_group(const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_delete_group(szGroupName);
    // A single name is sent as a std::string, not as a Names list, since the encoder of this
    // request takes just the one.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_group", CQD3Proto::proto_sc3_delete_group_1,
                              CQD3Proto::proto_sc3_delete_group_4, std::string(szGroupName));
}

int32 Impl::sc3_modify_group_desc(const char* szGroupName, const char* szNewGroupDesc)
{
    const int32 nRet = verifier.verify_sc3_modify_group_desc(szGroupName, szNewGroupDesc);
    // Position carries the meaning here as well: group name, then new description.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_modify_group_desc", CQD3Proto::proto_sc3_modify_group_desc_1,
                              CQD3Proto::proto_sc3_modify_group_desc_4, Names{szGroupName, szNewGroupDesc});
}

int32 Impl::sc3_add_user_to_group(const char* szUserName, const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_add_user_to_group(szUserName, szGroupName);
    // User first, group second. The check takes its arguments in the same order, so the two calls
    // can be compared by eye.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_user_to_group", CQD3Proto::proto_sc3_add_user_to_group_1,
                              CQD3Proto::proto_sc3_add_user_to_group_4, Names{szUserName, szGroupName});
}

int32 Impl::sc3_delete_user_from_group(const char* szUserName, const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_delete_user_from_group(szUserName, szGroupName);
    // Names the membership in the same order as sc3_add_user_to_group, user and then group, so the
    // same pair of arguments undoes what that call did.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_user_from_group", CQD3Proto::proto_sc3_delete_user_from_group_1,
                              CQD3Proto::proto_sc3_delete_user_from_group_4, Names{szUserName, szGroupName});
}

// ---- management security

int32 Impl::sc3_query_manage_security(QD3_SC_ITEM_TYPE nItemType, QD3SecItem* pSecItem)
{
    // Both the type and the output pointer are checked here, before the type is logged or pSecItem
    // is written.
    int32 nRet = verifier.verify_sc3_query_manage_security(nItemType, pSecItem);
    if (nRet != 0)
        return nRet;
    log_write_msg(m_logfilehandle, API_LL_DEBUG, "sc3_query_manage_security type %d", static_cast<int>(nItemType));
    C3SecItem item;
    const int type = static_cast<int>(nItemType);
    // This does not use FetchOf, which fills a vector, because the reply holds a single item. It
    // is decoded into the local item first, so a reply that breaks off half way does not reach the
    // caller's record.
    nRet = CfgExchange(
        *this, [&](int t, Buffer& b) { CQD3Proto::proto_sc3_query_manage_security_1(t, type, b); },
        [&](const char* p, int n) { return CQD3Proto::proto_sc3_query_manage_security_4(p, n, item); });
    // Clearing and copying both happen only on success, so after a failed query *pSecItem is as
    // the caller left it.
    if (nRet == 0) {
        // The item's toStruct leaves each text field's last byte as it was:
        // cleared first, a text cut to its field still ends in a NUL.
        detail::zero_record(*pSecItem);
        // Must come after the clearing above: the other way round, the item just copied would be
        // wiped out.
        item.toStruct(*pSecItem);
    }
    log_write_msg(m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR,
                  "sc3_query_manage_security done type %d nRet %d", type, nRet);
    return nRet;
}

int32 Impl::sc3_modify_manage_security(QD3_SC_ITEM_TYPE nItemType, const QD3SecItem* pSecItem)
{
    const int32 nRet = verifier.verify_sc3_modify_manage_security(nItemType, pSecItem);
    if (nRet != 0)
        return nRet;
    // Change takes one input, so the type and the item are put together in one request value. The
    // item is copied from the caller's record as a whole, without a value class in between, and
    // only after the check has accepted the pointer.
    qdproto::ExSecItem ex;
    ex.type = static_cast<int32>(nItemType);
    ex.item = *pSecItem;
    return Change(*this, "sc3_modify_manage_security", CQD3Proto::proto_sc3_modify_manage_security_1,
                  CQD3Proto::proto_sc3_modify_manage_security_4, ex);
}

// ---- trusts and access rules

int32 Impl::sc3_add_trust(const QD3SecTrust* pSecTrust)
{
    const int32 nRet = verifier.verify_sc3_add_trust(pSecTrust);
    // The trust is sent as a C3SecTrust built from the caller's record. The temporary lives until
    // Change returns, which covers the whole exchange.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_trust", CQD3Proto::proto_sc3_add_trust_1,
                              CQD3Proto::proto_sc3_add_trust_4, C3SecTrust(*pSecTrust));
}

int32 Impl::sc3_delete_trust(const char* szTrustName)
{
    const int32 nRet = verifier.verify_sc3_delete_trust(szTrustName);
    // The name alone identifies the trust to delete; the rest of the record is not needed for the
    // request.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_trust", CQD3Proto::proto_sc3_delete_trust_1,
                              CQD3Proto::proto_sc3_delete_trust_4, std::string(szTrustName));
}

int32 Impl::sc3_add_ac_rule(const QD3SecACRule* pSecACRule)
{
    const int32 nRet = verifier.verify_sc3_add_ac_rule(pSecACRule);
    // Same path as sc3_add_trust, with C3SecACRule as the value class.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_ac_rule", CQD3Proto::proto_sc3_add_ac_rule_1,
                              CQD3Proto::proto_sc3_add_ac_rule_4, C3SecACRule(*pSecACRule));
}

int32 Impl::sc3_delete_ac_rule(const char* szRuleName)
{
    const int32 nRet = verifier.verify_sc3_delete_trust(szRuleName);
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_ac_rule", CQD3Proto::proto_sc3_delete_ac_rule_1,
                              CQD3Proto::proto_sc3_delete_ac_rule_4, std::string(szRuleName));
}

// ---- authorisation items

int32 Impl::sc3_add_auth_item(const QD3SecAuthItem* pAuthItem)
{
    const int32 nRet = verifier.verify_sc3_add_auth_item(pAuthItem);
    // The whole item travels, converted to C3SecAuth, the same value class that the authorisation
    // item lists are decoded into.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_auth_item", CQD3Proto::proto_sc3_add_auth_item_1,
                              CQD3Proto::proto_sc3_add_auth_item_4, C3SecAuth(*pAuthItem));
}

int32 Impl::sc3_delete_auth_item(const char* szName)
{
    const int32 nRet = verifier.verify_sc3_delete_auth_item(szName);
    // Only the name goes out. Any links between the item and groups are not touched by a request
    // of this method's own.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_auth_item", CQD3Proto::proto_sc3_delete_auth_item_1,
                              CQD3Proto::proto_sc3_delete_auth_item_4, std::string(szName));
}

int32 Impl::sc3_modify_auth_item(const QD3SecAuthItem* pAuthItem)
{
    const int32 nRet = verifier.verify_sc3_modify_auth_item(pAuthItem);
    // The request carries the complete record, built just as for sc3_add_auth_item, and not a
    // difference against the stored item. A caller that wants to change one field has to fill in
    // the others too.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_modify_auth_item", CQD3Proto::proto_sc3_modify_auth_item_1,
                              CQD3Proto::proto_sc3_modify_auth_item_4, C3SecAuth(*pAuthItem));
}

int32 Impl::sc3_add_auth_item_to_group(const char* szAuthItemName, const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_add_auth_item_to_group(szAuthItemName, szGroupName);
    // Item name first, group name second. Both are strings, so the compiler does not notice a
    // swap.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_auth_item_to_group", CQD3Proto::proto_sc3_add_auth_item_to_group_1,
                              CQD3Proto::proto_sc3_add_auth_item_to_group_4, Names{szAuthItemName, szGroupName});
}

int32 Impl::sc3_delete_auth_item_from_group(const char* szAuthItemName, const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_delete_auth_item_from_group(szAuthItemName, szGroupName);
    // Same order as in sc3_add_auth_item_to_group: item, then group.
    return nRet != 0
               ? nRet
               : Change(*this, "sc3_delete_auth_item_from_group", CQD3Proto::proto_sc3_delete_auth_item_from_group_1,
                        CQD3Proto::proto_sc3_delete_auth_item_from_group_4, Names{szAuthItemName, szGroupName});
}

// ---- resource groups

int32 Impl::sc3_add_resource_group(const QD3SecResourceGroup* pResourceGroup)
{
    const int32 nRet = verifier.verify_sc3_add_resource_group(pResourceGroup);
    // Converted to C3SecResourceGroup, which is also the element of the resource group lists, so a
    // field added to the class concerns both directions.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_add_resource_group", CQD3Proto::proto_sc3_add_resource_group_1,
                              CQD3Proto::proto_sc3_add_resource_group_4, C3SecResourceGroup(*pResourceGroup));
}

int32 Impl::sc3_delete_resource_group(const char* szName)
{
    const int32 nRet = verifier.verify_sc3_delete_resource_group(szName);
    // Sends the name only, after the check, in the same way as the other deletions by name.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_resource_group", CQD3Proto::proto_sc3_delete_resource_group_1,
                              CQD3Proto::proto_sc3_delete_resource_group_4, std::string(szName));
}

int32 Impl::sc3_modify_resource_group(const QD3SecResourceGroup* pResourceGroup)
{
    const int32 nRet = verifier.verify_sc3_modify_resource_group(pResourceGroup);
    // As with authorisation items, the full record is sent and not just the changed part; it
    // differs from sc3_add_resource_group in its check, encoder and decoder only.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_modify_resource_group", CQD3Proto::proto_sc3_modify_resource_group_1,
                              CQD3Proto::proto_sc3_modify_resource_group_4, C3SecResourceGroup(*pResourceGroup));
}

int32 Impl::sc3_add_resource_group_to_group(const char* szResourceGroupName, const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_add_resource_group_to_group(szResourceGroupName, szGroupName);
    // The resource group comes first in the list and the user group second, matching the order of
    // the parameters.
    return nRet != 0
               ? nRet
               : Change(*this, "sc3_add_resource_group_to_group", CQD3Proto::proto_sc3_add_resource_group_to_group_1,
                        CQD3Proto::proto_sc3_add_resource_group_to_group_4, Names{szResourceGroupName, szGroupName});
}

int32 Impl::sc3_delete_resource_group_from_group(const char* szResourceGroupName, const char* szGroupName)
{
    const int32 nRet = verifier.verify_sc3_delete_resource_group_from_group(szResourceGroupName, szGroupName);
    // Keeps the order of sc3_add_resource_group_to_group, resource group and then group, so that
    // one pair of names serves both calls.
    return nRet != 0 ? nRet
                     : Change(*this, "sc3_delete_resource_group_from_group",
                              CQD3Proto::proto_sc3_delete_resource_group_from_group_1,
                              CQD3Proto::proto_sc3_delete_resource_group_from_group_4,
                              Names{szResourceGroupName, szGroupName});
}

namespace {

using LinkCheck = int32 (Verify::*)(int32, const char (*)[64], const uint32*, int32*) const;
using Links = std::vector<C3SecResourceGroupToTag>;

// One batch of links: the check, one link per item in order, the exchange,
// and the reply's codes by position. An item the reply leaves without a
// code was not answered: it gets 116201, and so does the call unless the
// reply already reports a failure. A failed call whose reply carries no
// codes (no reply at all, say) answered no item: each gets the call's code,
// so that no caller reads an old 0 as success.
int32 LinkBatch(Impl& impl, const char* szOp, LinkCheck check, void (*encode)(int, const Links&, Buffer&),
                int (*decode)(const char*, int, std::vector<int32>&), int32 nTagNum,
                const char (*szResourceGroupName)[64], const uint32* pTagIDArray, int32* pErrCodeArray)
{
    // The check is the Verify method that belongs to the operation, passed in as a member pointer.
    // When it fails the method returns at once and writes nothing to pErrCodeArray itself.
    int32 nRet = (impl.verifier.*check)(nTagNum, szResourceGroupName, pTagIDArray, pErrCodeArray);
    if (nRet != 0)
        return nRet;
    // The cast needs a count that is not negative: -1 would turn into the largest size_t and links
    // would be sized by it. The check above is what stands between the caller's number and this
    // line.
    const size_t n = static_cast<size_t>(nTagNum);
    Links links(n);
    // Position i ties together the name, the tag ID and later the error code. Links are neither
    // sorted nor merged, so a pair given twice is sent twice and has a slot of its own each time;
    // reordering here would put codes into the wrong slots.
    for (size_t i = 0; i < n; ++i) {
        links[i].strResourceGroupName = detail::field_text(szResourceGroupName[i]);
        links[i].nTagId = pTagIDArray[i];
    }
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s cnt %d", szOp, nTagNum);
    std::vector<int32> codes;
    bool replied = false;
    nRet = CfgExchange(
        impl, [&](int t, Buffer& b) { encode(t, links, b); },
        [&](const char* p, int size) {
            // Set before decoding, so it is also true for a reply that then fails to decode. It
            // stays false when the exchange ends without a call to the decoder.
            replied = true;
            return decode(p, size, codes);
        });
    // This case comes first because it also covers a reply that arrived but gave no codes. With
    // three links and a call that fails with code E before any code is read, the array becomes E,
    // E, E.
    if (nRet != 0 && codes.empty()) {
        std::fill(pErrCodeArray, pErrCodeArray + n, nRet);
    } else if (replied) {
        // With three links and the codes 0 and 7 in the reply, the slots become 0, 7 and
        // EC_QD3_REPLY_ITEM_COUNT, and a call result of 0 turns into that code too. Codes beyond
        // the nth are ignored, so the caller's array is not overrun. A code of 7 on its own does
        // not alter nRet here, so callers have to read the array even when the call returns 0.
        for (size_t i = 0; i < n; ++i)
            pErrCodeArray[i] = i < codes.size() ? codes[i] : EC_QD3_REPLY_ITEM_COUNT;
        if (nRet == 0 && codes.size() < n)
            nRet = EC_QD3_REPLY_ITEM_COUNT;
    }
    // Logs how many codes the reply held next to how many links were sent, so a short reply can be
    // told from one where the server refused items.
    log_write_msg(impl.m_logfilehandle, nRet == 0 ? API_LL_DEBUG : API_LL_ERROR, "%s done cnt %d codes %d nRet %d",
                  szOp, nTagNum, static_cast<int>(codes.size()), nRet);
    return nRet;
}

}  // namespace

int32 Impl::sc3_add_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64], const uint32* pTagIDArray,
                                            int32* pErrCodeArray)
{
    // The check, encoder and decoder of the three link operations have the same signatures, so a
    // mix of, say, this check with the encoder for deletion would compile. The name and all three
    // functions have to be changed together.
    return LinkBatch(*this, "sc3_add_resource_groups_to_tags", &Verify::verify_sc3_add_resource_groups_to_tags,
                     CQD3Proto::proto_sc3_add_resource_groups_to_tags_1,
                     CQD3Proto::proto_sc3_add_resource_groups_to_tags_4, nTagNum, szResourceGroupName, pTagIDArray,
                     pErrCodeArray);
}

int32 Impl::sc3_update_resource_groups_to_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                               const uint32* pTagIDArray, int32* pErrCodeArray)
{
    // Takes the same arrays and fills the codes by the same rules as adding; the operation is
    // chosen purely by the functions passed in.
    return LinkBatch(*this, "sc3_update_resource_groups_to_tags", &Verify::verify_sc3_update_resource_groups_to_tags,
                     CQD3Proto::proto_sc3_update_resource_groups_to_tags_1,
                     CQD3Proto::proto_sc3_update_resource_groups_to_tags_4, nTagNum, szResourceGroupName, pTagIDArray,
                     pErrCodeArray);
}

int32 Impl::sc3_delete_resource_groups_from_tags(int32 nTagNum, char (*szResourceGroupName)[64],
                                                 const uint32* pTagIDArray, int32* pErrCodeArray)
{
    // The links to remove are given as pairs of name and tag ID at the same index, as for adding,
    // so the arrays of an earlier add can be passed again.
    return LinkBatch(*this, "sc3_delete_resource_groups_from_tags",
                     &Verify::verify_sc3_delete_resource_groups_from_tags,
                     CQD3Proto::proto_sc3_delete_resource_groups_from_tags_1,
                     CQD3Proto::proto_sc3_delete_resource_groups_from_tags_4, nTagNum, szResourceGroupName, pTagIDArray,
                     pErrCodeArray);
}

// ---- lists

namespace {

// A passing check, which cleared the handle, hands out the iterator built
// from the arguments; nothing is sent before its first step.
template <class IT, class... A>
int32 HandOut(int32 nCheck, QD3HANDLE* phResultSet, A&&... args)
{
    // nCheck is an argument, so the check has already run when this body starts, and the handle is
    // written after it. The new iterator is not kept anywhere here: the handle is the only thing
    // that leads to it, and whoever holds the handle has to release it.
    if (nCheck != 0)
        return nCheck;
    *phResultSet = ToHandle(new IT(std::forward<A>(args)...));
    return 0;
}

}  // namespace

int32 Impl::sc3_query_all_users(QD3HANDLE* phResultSet)
{
    // The iterator class is the one template argument given by hand; the types of its constructor
    // arguments are deduced, and *this is forwarded as a reference, so the Impl is not copied.
    return HandOut<CQueryAllUserIT>(verifier.verify_sc3_query_all_users(phResultSet), phResultSet, *this);
}

int32 Impl::sc3_query_members_of_group(const char* szGroupName, QD3HANDLE* phResultSet)
{
    // szGroupName is passed on as a bare pointer and becomes a std::string only in the iterator's
    // constructor, after HandOut has looked at the check. Writing std::string(szGroupName) here
    // would convert it regardless of the check, since the arguments of a call are evaluated before
    // its body and in no fixed order.
    return HandOut<CQueryMembersOfGroupIT>(verifier.verify_sc3_query_members_of_group(szGroupName, phResultSet),
                                           phResultSet, *this, szGroupName);
}

int32 Impl::sc3_query_all_groups(QD3HANDLE* phResultSet)
{
    return HandOut<CQueryAllGroupIT>(verifier.verify_sc3_query_all_groups(phResultSet), phResultSet, *this);
}

int32 Impl::sc3_query_groups_of_user(const char* szUserName, QD3HANDLE* phResultSet)
{
    // A return of 0 means only that the user name passed the check and the handle is set. Whether
    // the server can answer for that user shows when the iterator fetches its list.
    return HandOut<CQueryGroupsOfUserIT>(verifier.verify_sc3_query_groups_of_user(szUserName, phResultSet), phResultSet,
                                         *this, szUserName);
}

int32 Impl::sc3_query_all_trusts(QD3HANDLE* phResultSet)
{
    return HandOut<CQueryAllTrustIT>(verifier.verify_sc3_query_all_trusts(phResultSet), phResultSet, *this);
}

int32 Impl::sc3_query_all_ac_rules(QD3HANDLE* phResultSet)
{
    return HandOut<CQueryAllACRuleIT>(verifier.verify_sc3_query_all_trusts(phResultSet), phResultSet, *this);
}

int32 Impl::sc3_query_all_auth_items(QD3HANDLE* phResultSet)
{
    return HandOut<CQueryAllAuthItemIT>(verifier.verify_sc3_query_all_auth_items(phResultSet), phResultSet, *this);
}

int32 Impl::sc3_query_auth_items_of_group(const char* szGroupName, QD3HANDLE* phResultSet)
{
    // The group name is copied into the iterator, so the caller may reuse its buffer as soon as
    // this returns.
    return HandOut<CQueryAuthItemsOfGroupIT>(verifier.verify_sc3_query_auth_items_of_group(szGroupName, phResultSet),
                                             phResultSet, *this, szGroupName);
}

int32 Impl::sc3_query_groups_of_auth_item(const char* szAuthItemName, QD3HANDLE* phResultSet)
{
    return HandOut<CQueryGroupsOfAuthItemIT>(verifier.verify_sc3_query_groups_of_auth_item(szAuthItemName, phResultSet),
                                             phResultSet, *this, szAuthItemName);
}

int32 Impl::sc3_query_all_resource_groups(QD3HANDLE* phResultSet)
{
    return HandOut<CQueryAllResourceGroupIT>(verifier.verify_sc3_query_all_resource_groups(phResultSet), phResultSet,
                                             *this);
}

int32 Impl::sc3_query_resource_groups_of_group(const char* szGroupName, QD3HANDLE* phResultSet)
{
    // The reverse question of sc3_query_groups_of_resource_group: that one goes from a resource
    // group to the groups it is linked to, this one from a group to its resource groups.
    return HandOut<CQueryResourceGroupsOfGroupIT>(
        verifier.verify_sc3_query_resource_groups_of_group(szGroupName, phResultSet), phResultSet, *this, szGroupName);
}

int32 Impl::sc3_query_groups_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet)
{
    return HandOut<CQueryGroupsOfResourceGroupIT>(
        verifier.verify_sc3_query_groups_of_resource_group(szResourceGroupName, phResultSet), phResultSet, *this,
        szResourceGroupName);
}

int32 Impl::sc3_query_resource_groups_of_tag(uint32 pTagID, QD3HANDLE* phResultSet)
{
    // The tag ID is a number and is copied into the iterator, so no text has to be converted or
    // kept alive.
    return HandOut<CQueryResourceGroupsOfTagIT>(verifier.verify_sc3_query_resource_groups_of_tag(pTagID, phResultSet),
                                                phResultSet, *this, pTagID);
}

int32 Impl::sc3_query_tags_of_resource_group(const char* szResourceGroupName, QD3HANDLE* phResultSet)
{
    // Hands out a paging iterator instead of one that fetches the whole list: each page is a
    // request of its own through sc3_query_tags_of_resource_group_in. The elements are bare tag
    // IDs.
    return HandOut<CQueryTagsOfResourceGroupIT>(
        verifier.verify_sc3_query_tags_of_resource_group(szResourceGroupName, phResultSet), phResultSet, *this,
        szResourceGroupName);
}

int32 Impl::sc3_query_tags_of_user(const char* szUserName, QD3HANDLE* phResultSet)
{
    // Same as for a resource group, but the pages come through sc3_query_tags_of_user_in.
    return HandOut<CQueryTagsOfUserIT>(verifier.verify_sc3_query_tags_of_user(szUserName, phResultSet), phResultSet,
                                       *this, szUserName);
}

namespace {

// One page of a tag list: the log lines name the operation and its key.
// More ids than asked give 116202 and none is handed back.
template <class Query>
int32 TagPage(Impl& impl, const char* szOp, const char* szKey, void (*encode)(int, const Query&, Buffer&),
              int (*decode)(const char*, int, std::vector<uint32>&), const std::string& strName, const Query& query,
              CPageItems<uint32>& items, int32* pnCount)
{
    // Only for the %d in the log lines. The request keeps the unsigned value, so a start position
    // above INT32_MAX shows as a negative number in the log although it is sent correctly.
    const int nStart = static_cast<int>(query.nStartID);
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s startid %d capacity %d %s %s", szOp, nStart, query.nCapacity,
                  szKey, strName.c_str());
    std::vector<uint32> got;
    int32 nRet = FetchOf(impl, encode, decode, query, got);
    // Checked before anything is copied, so an oversized reply reaches neither items nor *pnCount.
    // This way out comes before the done line: in the log such a page has a start line only.
    if (nRet == 0 && CheckPageSize(got.size(), query.nCapacity) != 0)
        return EC_QD3_REPLY_TOO_MANY;
    // A decoder can fail after it has read some IDs. Dropping them makes the done line below
    // report a count of 0 for a failed page instead of a partial one.
    if (nRet != 0)
        got.clear();
    // Written for failed pages as well, at debug level, so nRet in the line has to be read to tell
    // the two apart.
    log_write_msg(impl.m_logfilehandle, API_LL_DEBUG, "%s done startid %d capacity %d  result cnt %d nRet %d", szOp,
                  nStart, query.nCapacity, static_cast<int>(got.size()), nRet);
    if (nRet != 0)
        return nRet;
    // got holds at most query.nCapacity entries here, so the index fits an int32 and stays within
    // the page that was asked for. With 100 asked and 40 received, items 0 to 39 are written and
    // *pnCount becomes 40.
    for (size_t i = 0; i < got.size(); ++i)
        items[static_cast<int32>(i)] = got[i];
    *pnCount = static_cast<int32>(got.size());
    return 0;
}

}  // namespace

int32 Impl::sc3_query_tags_of_resource_group_in(const std::string& strName, uint32 nStartID, int32 nCapacity,
                                                CPageItems<uint32>& items, int32* pnCount)
{
    // Query is a template parameter of TagPage because the two tag queries have separate request
    // types: they share nStartID and nCapacity, which TagPage reads, but keep the key under
    // different field names. That is why the key is also passed on its own, for the log.
    qdproto::TagQueryFromResourcegroup query;
    query.resourceName = strName;
    query.nStartID = nStartID;
    query.nCapacity = nCapacity;
    return TagPage(*this, "sc3_query_tags_of_resource_group_in", "resourcegroupName",
                   CQD3Proto::proto_sc3_query_tags_of_resource_group_1,
                   CQD3Proto::proto_sc3_query_tags_of_resource_group_4, strName, query, items, pnCount);
}

int32 Impl::sc3_query_tags_of_user_in(const std::string& strName, uint32 nStartID, int32 nCapacity,
                                      CPageItems<uint32>& items, int32* pnCount)
{
    // The user's counterpart of the request above, with the key in userName. Start and capacity
    // must be set before TagPage is called, since it logs them and checks the reply against the
    // capacity.
    qdproto::TagQueryFromUser query;
    query.userName = strName;
    query.nStartID = nStartID;
    query.nCapacity = nCapacity;
    return TagPage(*this, "sc3_query_tags_of_user_in", "username", CQD3Proto::proto_sc3_query_tags_of_user_1,
                   CQD3Proto::proto_sc3_query_tags_of_user_4, strName, query, items, pnCount);
}

}  // namespace api
}  // namespace qd3
