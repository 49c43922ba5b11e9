/*
 * Answers the security commands of a simulated config centre from lists kept in memory. A request
 * passes through SecHandlers::On, which records its fields, then gives a scripted answer if one is
 * queued, or else runs the command's own function on the store. Objects are found by name and
 * linked by pairs of names, so deleting an object also has to drop the pairs that name it. The
 * methods of SimCcSecurity let a test fill, read and script the same store, and one mutex guards
 * both sides.
 */
#include "sim/sim_cc_security.h"

#include <algorithm>
#include <utility>

#include "sim/sim_config_centre.h"

namespace qdsim {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using TagLinks = std::vector<std::pair<std::string, uint32_t>>;

// V is deduced as const for a const list, so the same template yields an iterator that can change
// the record or a const one. The search is linear and stops at the first record of that name.
template <class V>
auto FindName(V& v, const std::string& name)
{
    return std::find_if(v.begin(), v.end(), [&](const auto& x) { return x.name == name; });
}

template <class V>
bool HasName(const V& v, const std::string& name)
{
    return FindName(v, name) != v.end();
}

// Adds a record whose name is new.
template <class V, class R>
int32_t AddNamed(V& v, R r)
{
    // The check comes before the insertion, so a refused record leaves the list as it was.
    if (HasName(v, r.name))
        return kCcSecExists;
    v.push_back(std::move(r));
    return 0;
}

// Replaces a record by name.
template <class V, class R>
int32_t ReplaceNamed(V& v, R r)
{
    // The record keeps its place in the list, and its name is the key it was found by, so links
    // that hold the name remain valid.
    auto it = FindName(v, r.name);
    if (it == v.end())
        return kCcSecNotFound;
    *it = std::move(r);
    return 0;
}

// Removes a record by name, and the pairs naming it on the side given.
template <class V>
int32_t RemoveNamed(V& v, const std::string& name, std::initializer_list<std::pair<Pairs*, bool>> links = {})
{
    // An unknown name returns before any link is touched. The name is still compared after the
    // record is erased, so a caller must not pass a reference to the name inside that record.
    auto it = FindName(v, name);
    if (it == v.end())
        return kCcSecNotFound;
    v.erase(it);
    for (const auto& link : links) {
        Pairs& p = *link.first;
        // The flag picks the half of the pair that is compared: true the second, false the first.
        // A user is the first half in members_ and a group the second, so deleting a user passes
        // false and deleting a group true.
        p.erase(std::remove_if(p.begin(), p.end(),
                               [&](const auto& x) { return (link.second ? x.second : x.first) == name; }),
                p.end());
    }
    return 0;
}

// Adds (add) or removes a pair.
template <class T>
int32_t LinkPair(std::vector<std::pair<std::string, T>>& v, const std::pair<std::string, T>& p, bool add)
{
    // Both halves have to be equal. Adding a pair that exists and removing one that does not are
    // errors, which keeps each pair unique as long as it is added through here.
    auto it = std::find(v.begin(), v.end(), p);
    if (add) {
        if (it != v.end())
            return kCcSecExists;
        v.push_back(p);
        return 0;
    }
    if (it == v.end())
        return kCcSecNotFound;
    v.erase(it);
    return 0;
}

// The seconds of the pairs whose first is key, or the firsts whose second is key.
std::vector<std::string> Related(const Pairs& v, const std::string& key, bool byFirst)
{
    // The result follows the order of the pairs. With (u1,g1), (u2,g1), (u1,g2), the key u1 by
    // first gives g1, g2, and the key g1 by second gives u1, u2.
    std::vector<std::string> out;
    for (const auto& p : v)
        if ((byFirst ? p.first : p.second) == key)
            out.push_back(byFirst ? p.second : p.first);
    return out;
}

// The Put overloads let PutNamed and PutAll fill any list reply: the record type and the message
// type together choose the overload.
void Put(proto::SecUser& m, const SimCcSecurity::User& u)
{
    m.set_name(u.name);
    m.set_pwd(u.password);
    m.set_desc(u.desc);
}
void Put(proto::SecGroup& m, const SimCcSecurity::Group& g)
{
    m.set_name(g.name);
    m.set_desc(g.desc);
}
void Put(proto::SecAuth& m, const SimCcSecurity::AuthItem& a)
{
    m.set_name(a.name);
    m.set_desc(a.desc);
    m.set_auth(a.auth);
}
void Put(proto::SecResourceGroup& m, const SimCcSecurity::ResourceGroup& g)
{
    m.set_name(g.name);
    m.set_desc(g.desc);
    m.set_access_type(g.accessType);
    m.set_parent_id(g.parentId);
    m.set_level(g.level);
}
// Trusts and access rules share the Range record. The message type decides which fields go out,
// and the allow flag is left out for a trust.
void Put(proto::SecTrust& m, const SimCcSecurity::Range& r)
{
    m.set_name(r.name);
    m.set_ip_start(r.start);
    m.set_ip_end(r.end);
    m.set_user_name(r.user);
}
void Put(proto::SecACRule& m, const SimCcSecurity::Range& r)
{
    m.set_name(r.name);
    m.set_ip_start(r.start);
    m.set_ip_end(r.end);
    m.set_user_name(r.user);
    m.set_is_allow(r.allow);
}

// The records named, in the store's order, into a list message.
template <class Out, class V>
void PutNamed(Out& out, const V& v, const std::vector<std::string>& names)
{
    // Walking the records rather than the names sends a record once even if its name is repeated,
    // and skips names that have no record. For records a, b, c and names c, a, c the reply is a,
    // c.
    for (const auto& r : v)
        if (std::find(names.begin(), names.end(), r.name) != names.end())
            Put(*out.add_member(), r);
}

template <class Out, class V>
void PutAll(Out& out, const V& v)
{
    for (const auto& r : v)
        Put(*out.add_member(), r);
}

// Scripted numbers of a list reply; other replies carry none.
template <class Out>
void PutNumbers(Out&, const std::vector<int64_t>&)
{
}
// A plain function is preferred to the template above for an equally good match, so the two list
// types land in these overloads and other replies in the empty one.
void PutNumbers(proto::VecInt32& out, const std::vector<int64_t>& n)
{
    for (int64_t x : n)
        out.add_member()->set_value(int32_t(x));
}
void PutNumbers(proto::VecUint32& out, const std::vector<int64_t>& n)
{
    // The cast wraps a negative number: -1 is sent as 4294967295.
    for (int64_t x : n)
        out.add_member()->set_value(uint32_t(x));
}

// Also serves as the recorder for OnTwo, so a request with the wrong number of strings is recorded
// in full before it is refused.
std::vector<std::string> Strings(const proto::VecString& v)
{
    std::vector<std::string> out;
    for (const auto& m : v.member())
        out.push_back(m.value());
    return out;
}

}  // namespace

// The handlers; a friend of the store.
struct SecHandlers {
    using S = SimCcSecurity;

    // fields(in) is what gets recorded; apply(store, in, out) runs under the
    // store's lock unless an answer was scripted.
    template <class In, class Out, class Fields, class Apply>
    static void On(SimConfigCentre& cc, const std::shared_ptr<S>& store, int32_t cmd, Fields fields, Apply apply,
                   CcReply shape = CcReply::BodyOnSuccess)
    {
        // The handler holds its own shared pointer to the store, so the store lives at least as
        // long as the handler does.
        cc.serve<In, Out>(
            cmd,
            [store, cmd, fields, apply](const In& in, Out& out) -> int {
                // The request is recorded first, so it shows in decoded() whether it is then
                // scripted, refused or applied.
                store->record(cmd, fields(in));
                S::Scripted scripted;
                // A scripted answer returns before apply, so the store is left unchanged even when
                // the scripted code is 0.
                if (store->takeScripted(cmd, scripted)) {
                    if (scripted.hasNumbers)
                        PutNumbers(out, scripted.numbers);
                    return scripted.code;
                }
                // Taken only now, because record and takeScripted lock the same mutex themselves
                // and std::mutex must not be locked twice by one thread. For the same reason an
                // apply function has to use the members of the store directly and not its locking
                // methods.
                std::lock_guard<std::mutex> lk(store->mu_);
                return apply(*store, in, out);
            },
            shape);
    }

    // A change named by one string.
    template <class Apply>
    static void OnName(SimConfigCentre& cc, const std::shared_ptr<S>& store, int32_t cmd, Apply apply)
    {
        On<proto::SingleString, NoOutput>(
            cc, store, cmd, [](const proto::SingleString& m) { return std::vector<std::string>{m.value()}; },
            [apply](S& s, const proto::SingleString& m, NoOutput&) { return apply(s, m.value()); });
    }

    // A change given two strings.
    template <class Apply>
    static void OnTwo(SimConfigCentre& cc, const std::shared_ptr<S>& store, int32_t cmd, Apply apply)
    {
        On<proto::VecString, NoOutput>(cc, store, cmd, Strings, [apply](S& s, const proto::VecString& m, NoOutput&) {
            // Guards the two member() accesses below.
            if (m.member_size() != 2)
                return int(kCcBadRequest);
            return int(apply(s, m.member(0).value(), m.member(1).value()));
        });
    }

    // A list of everything, asked without body.
    template <class Out, class Fill>
    static void OnAll(SimConfigCentre& cc, const std::shared_ptr<S>& store, int32_t cmd, Fill fill)
    {
        On<NoInput, Out>(
            cc, store, cmd, [](const NoInput&) { return std::vector<std::string>(); },
            [fill](S& s, const NoInput&, Out& out) {
                fill(s, out);
                return 0;
            });
    }

    // A list of what relates to one named object.
    template <class Out, class Fill>
    static void OnListOf(SimConfigCentre& cc, const std::shared_ptr<S>& store, int32_t cmd, Fill fill)
    {
        On<proto::SingleString, Out>(
            cc, store, cmd, [](const proto::SingleString& m) { return std::vector<std::string>{m.value()}; },
            [fill](S& s, const proto::SingleString& m, Out& out) { return int(fill(s, m.value(), out)); });
    }

    // The order of the fields in these functions is the order in which decoded() shows them, so a
    // test that compares recorded fields depends on it.
    static std::vector<std::string> UserFields(const proto::SecUser& m) { return {m.name(), m.pwd(), m.desc()}; }
    static std::vector<std::string> GroupFields(const proto::SecGroup& m) { return {m.name(), m.desc()}; }
    static std::vector<std::string> AuthFields(const proto::SecAuth& m)
    {
        return {m.name(), m.desc(), std::to_string(m.auth())};
    }
    static std::vector<std::string> ResourceFields(const proto::SecResourceGroup& m)
    {
        return {m.name(), m.desc(), std::to_string(m.access_type()), std::to_string(m.parent_id()),
                std::to_string(m.level())};
    }
    // AuthOf and ResourceOf fill the records by position, so their values have to stay in the
    // order in which the structs declare their members.
    static S::AuthItem AuthOf(const proto::SecAuth& m) { return {m.name(), m.desc(), m.auth()}; }
    static S::ResourceGroup ResourceOf(const proto::SecResourceGroup& m)
    {
        return {m.name(), m.desc(), m.access_type(), m.parent_id(), m.level()};
    }

    // The tags a user reaches: through its groups' resource groups, each once.
    static std::vector<uint32_t> TagsOfUser(const S& s, const std::string& user)
    {
        // Goes from the user to its groups, from each group to the resource groups granted to it,
        // and from those to their tags. If u is in g1 and g2, and both are granted r1 with tag 7,
        // the tag is reached twice but listed once, at the place where it was first found.
        std::vector<uint32_t> out;
        for (const std::string& g : Related(s.members_, user, true))
            for (const std::string& rg : Related(s.resourceGrants_, g, false))
                for (const auto& link : s.tagLinks_)
                    if (link.first == rg && std::find(out.begin(), out.end(), link.second) == out.end())
                        out.push_back(link.second);
        return out;
    }

    // capacity ids from position start.
    static void PutPage(proto::VecUint32& out, const std::vector<uint32_t>& ids, uint32_t start, int32_t capacity)
    {
        // A start at or past the end, or a capacity of 0 or less, gives an empty page. From ids 5,
        // 6, 7, 8, start 1 and capacity 2 give 6, 7.
        for (size_t i = start; i < ids.size() && capacity > 0; ++i, --capacity)
            out.add_member()->set_value(ids[i]);
    }

    // A template because the queries by resource group and by user are separate message types with
    // the same three accessors.
    template <class Query>
    static std::vector<std::string> QueryFields(const Query& m)
    {
        return {m.name(), std::to_string(m.startid()), std::to_string(m.capacity())};
    }

    static void Install(SimConfigCentre& cc, const std::shared_ptr<S>& st);
    static void InstallLinks(SimConfigCentre& cc, const std::shared_ptr<S>& st);
};

void SecHandlers::Install(SimConfigCentre& cc, const std::shared_ptr<S>& st)
{
    // ---- users and groups
    On<proto::SecUser, NoOutput>(cc, st, kCcCmdAddUser, UserFields, [](S& s, const proto::SecUser& m, NoOutput&) {
        return AddNamed(s.users_, S::User{m.name(), m.pwd(), m.desc()});
    });
    // The user is the first half of a membership pair, hence false.
    OnName(cc, st, kCcCmdDeleteUser, [](S& s, const std::string& name) {
        return RemoveNamed(s.users_, name, {{&s.members_, false}});
    });
    On<proto::SecGroup, NoOutput>(cc, st, kCcCmdAddGroup, GroupFields, [](S& s, const proto::SecGroup& m, NoOutput&) {
        return AddNamed(s.groups_, S::Group{m.name(), m.desc()});
    });
    // A group is the second half in all three link lists. Without this clean-up a new group of the
    // same name would inherit the old members and grants.
    OnName(cc, st, kCcCmdDeleteGroup, [](S& s, const std::string& name) {
        return RemoveNamed(s.groups_, name, {{&s.members_, true}, {&s.authGrants_, true}, {&s.resourceGrants_, true}});
    });
    // Builds the handler for both directions. The user and the group must exist even for a
    // removal; after that LinkPair decides whether the pair itself is a duplicate or absent.
    auto member = [](bool add) {
        return [add](S& s, const std::string& user, const std::string& group) {
            if (!HasName(s.users_, user) || !HasName(s.groups_, group))
                return kCcSecNotFound;
            return LinkPair(s.members_, {user, group}, add);
        };
    };
    OnTwo(cc, st, kCcCmdAddUserToGroup, member(true));
    OnTwo(cc, st, kCcCmdDeleteUserFromGroup, member(false));
    // Changes the description in place, so the password and the memberships stay as they are.
    OnTwo(cc, st, kCcCmdModifyUserDesc, [](S& s, const std::string& name, const std::string& desc) {
        auto it = FindName(s.users_, name);
        if (it == s.users_.end())
            return kCcSecNotFound;
        it->desc = desc;
        return 0;
    });
    OnTwo(cc, st, kCcCmdModifyGroupDesc, [](S& s, const std::string& name, const std::string& desc) {
        auto it = FindName(s.groups_, name);
        if (it == s.groups_.end())
            return kCcSecNotFound;
        it->desc = desc;
        return 0;
    });
    OnAll<proto::VecSecUser>(cc, st, kCcCmdAllUsers, [](S& s, proto::VecSecUser& out) { PutAll(out, s.users_); });
    // An unknown group is an error, while a known group without members gets an empty list and
    // code 0.
    OnListOf<proto::VecSecUser>(cc, st, kCcCmdMembersOfGroup,
                                [](S& s, const std::string& group, proto::VecSecUser& out) {
                                    if (!HasName(s.groups_, group))
                                        return kCcSecNotFound;
                                    PutNamed(out, s.users_, Related(s.members_, group, false));
                                    return 0;
                                });
    OnAll<proto::VecSecGroup>(cc, st, kCcCmdAllGroups, [](S& s, proto::VecSecGroup& out) { PutAll(out, s.groups_); });
    // The same pairs read the other way: the user is the first half, and the groups come back in
    // the order of groups_, not in the order of joining.
    OnListOf<proto::VecSecGroup>(cc, st, kCcCmdGroupsOfUser,
                                 [](S& s, const std::string& user, proto::VecSecGroup& out) {
                                     if (!HasName(s.users_, user))
                                         return kCcSecNotFound;
                                     PutNamed(out, s.groups_, Related(s.members_, user, true));
                                     return 0;
                                 });

    // ---- management security: item types 1 to 3
    On<proto::SingleUint32, proto::SecItem>(
        cc, st, kCcCmdQueryManageSecurity,
        [](const proto::SingleUint32& m) { return std::vector<std::string>{std::to_string(int32_t(m.value()))}; },
        [](S& s, const proto::SingleUint32& m, proto::SecItem& out) {
            // The type arrives unsigned and is read as signed, both here and in the recorded
            // field, to match the signed keys of the map. A type without an entry is not found.
            auto it = s.manage_.find(int32_t(m.value()));
            if (it == s.manage_.end())
                return int(kCcSecNotFound);
            out.set_name_own(it->second.own);
            out.set_name_operate(it->second.operate);
            out.set_security(it->second.security);
            return 0;
        });
    On<proto::ExSecItem, NoOutput>(
        cc, st, kCcCmdModifyManageSecurity,
        [](const proto::ExSecItem& m) {
            return std::vector<std::string>{std::to_string(m.type()), m.item().name_own(), m.item().name_operate(),
                                            std::to_string(m.item().security())};
        },
        [](S& s, const proto::ExSecItem& m, NoOutput&) {
            // Types outside 1 to 3 are refused before the map is touched, since the assignment
            // below would create an entry for any key.
            if (m.type() < 1 || m.type() > 3)
                return int(kCcSecNotFound);
            s.manage_[m.type()] = S::SecItem{m.item().name_own(), m.item().name_operate(), m.item().security()};
            return 0;
        });

    // ---- trusts and access rules
    On<proto::SecTrust, NoOutput>(
        cc, st, kCcCmdAddTrust,
        [](const proto::SecTrust& m) {
            return std::vector<std::string>{m.name(), m.ip_start(), m.ip_end(), m.user_name()};
        },
        [](S& s, const proto::SecTrust& m, NoOutput&) {
            // The allow flag has no counterpart in a trust and is stored as false.
            return AddNamed(s.trusts_, S::Range{m.name(), m.ip_start(), m.ip_end(), m.user_name(), false});
        });
    OnName(cc, st, kCcCmdDeleteTrust, [](S& s, const std::string& name) { return RemoveNamed(s.trusts_, name); });
    OnAll<proto::VecSecTrust>(cc, st, kCcCmdAllTrusts, [](S& s, proto::VecSecTrust& out) { PutAll(out, s.trusts_); });
    // Rules are kept in a list apart from the trusts, so a rule and a trust may bear the same
    // name. The flag is recorded as "1" or "0".
    On<proto::SecACRule, NoOutput>(
        cc, st, kCcCmdAddAcRule,
        [](const proto::SecACRule& m) {
            return std::vector<std::string>{m.name(), m.ip_start(), m.ip_end(), m.user_name(),
                                            m.is_allow() ? "1" : "0"};
        },
        [](S& s, const proto::SecACRule& m, NoOutput&) {
            return AddNamed(s.acRules_, S::Range{m.name(), m.ip_start(), m.ip_end(), m.user_name(), m.is_allow()});
        });
    OnName(cc, st, kCcCmdDeleteAcRule, [](S& s, const std::string& name) { return RemoveNamed(s.acRules_, name); });
    OnAll<proto::VecSecACRule>(cc, st, kCcCmdAllAcRules,
                               [](S& s, proto::VecSecACRule& out) { PutAll(out, s.acRules_); });

    // ---- authorisation items
    On<proto::SecAuth, NoOutput>(cc, st, kCcCmdAddAuthItem, AuthFields, [](S& s, const proto::SecAuth& m, NoOutput&) {
        return AddNamed(s.authItems_, AuthOf(m));
    });
    // Replacing by name leaves the grants alone, so groups that hold the item see its new
    // description and value.
    On<proto::SecAuth, NoOutput>(
        cc, st, kCcCmdModifyAuthItem, AuthFields,
        [](S& s, const proto::SecAuth& m, NoOutput&) { return ReplaceNamed(s.authItems_, AuthOf(m)); });
    OnName(cc, st, kCcCmdDeleteAuthItem, [](S& s, const std::string& name) {
        return RemoveNamed(s.authItems_, name, {{&s.authGrants_, false}});
    });
    // A grant is stored as (item, group), in the order of the two strings of the request. Both
    // must exist, for adding as well as for removing.
    auto grant = [](bool add) {
        return [add](S& s, const std::string& item, const std::string& group) {
            if (!HasName(s.authItems_, item) || !HasName(s.groups_, group))
                return kCcSecNotFound;
            return LinkPair(s.authGrants_, {item, group}, add);
        };
    };
    OnTwo(cc, st, kCcCmdAddAuthItemToGroup, grant(true));
    OnTwo(cc, st, kCcCmdDeleteAuthItemFromGroup, grant(false));
    OnAll<proto::VecSecAuth>(cc, st, kCcCmdAllAuthItems,
                             [](S& s, proto::VecSecAuth& out) { PutAll(out, s.authItems_); });
    // The group's existence is not checked here, unlike for the members of a group: an unknown
    // name gives an empty list with code 0.
    OnListOf<proto::VecSecAuth>(cc, st, kCcCmdAuthItemsOfGroup,
                                [](S& s, const std::string& group, proto::VecSecAuth& out) {
                                    PutNamed(out, s.authItems_, Related(s.authGrants_, group, false));
                                    return 0;
                                });
    OnListOf<proto::VecSecGroup>(cc, st, kCcCmdGroupsOfAuthItem,
                                 [](S& s, const std::string& item, proto::VecSecGroup& out) {
                                     PutNamed(out, s.groups_, Related(s.authGrants_, item, true));
                                     return 0;
                                 });
    // The second half of the commands, on the same store.
    InstallLinks(cc, st);
}

void SecHandlers::InstallLinks(SimConfigCentre& cc, const std::shared_ptr<S>& st)
{
    // ---- resource groups
    On<proto::SecResourceGroup, NoOutput>(
        cc, st, kCcCmdAddResourceGroup, ResourceFields,
        [](S& s, const proto::SecResourceGroup& m, NoOutput&) { return AddNamed(s.resourceGroups_, ResourceOf(m)); });
    // The name is the key, so a modification cannot rename a resource group; its grants and tag
    // links carry on unchanged.
    On<proto::SecResourceGroup, NoOutput>(cc, st, kCcCmdModifyResourceGroup, ResourceFields,
                                          [](S& s, const proto::SecResourceGroup& m, NoOutput&) {
                                              return ReplaceNamed(s.resourceGroups_, ResourceOf(m));
                                          });
    OnName(cc, st, kCcCmdDeleteResourceGroup, [](S& s, const std::string& name) {
        // Removes the group and its grants. Tag links pair a name with a number and so do not fit
        // the list of Pairs that RemoveNamed takes; they are dropped separately, and only when the
        // group was found.
        const int32_t rc = RemoveNamed(s.resourceGroups_, name, {{&s.resourceGrants_, false}});
        if (rc == 0)
            s.tagLinks_.erase(
                std::remove_if(s.tagLinks_.begin(), s.tagLinks_.end(), [&](const auto& l) { return l.first == name; }),
                s.tagLinks_.end());
        return rc;
    });
    OnAll<proto::VecSecResourceGroup>(cc, st, kCcCmdAllResourceGroups,
                                      [](S& s, proto::VecSecResourceGroup& out) { PutAll(out, s.resourceGroups_); });
    // Pairs are (resource group, group). The two list commands below read them from either side,
    // and TagsOfUser relies on the same order.
    auto grant = [](bool add) {
        return [add](S& s, const std::string& rg, const std::string& group) {
            if (!HasName(s.resourceGroups_, rg) || !HasName(s.groups_, group))
                return kCcSecNotFound;
            return LinkPair(s.resourceGrants_, {rg, group}, add);
        };
    };
    OnTwo(cc, st, kCcCmdAddResourceGroupToGroup, grant(true));
    OnTwo(cc, st, kCcCmdDeleteResourceGroupFromGroup, grant(false));
    OnListOf<proto::VecSecResourceGroup>(cc, st, kCcCmdResourceGroupsOfGroup,
                                         [](S& s, const std::string& group, proto::VecSecResourceGroup& out) {
                                             PutNamed(out, s.resourceGroups_, Related(s.resourceGrants_, group, false));
                                             return 0;
                                         });
    OnListOf<proto::VecSecGroup>(cc, st, kCcCmdGroupsOfResourceGroup,
                                 [](S& s, const std::string& rg, proto::VecSecGroup& out) {
                                     PutNamed(out, s.groups_, Related(s.resourceGrants_, rg, true));
                                     return 0;
                                 });

    // ---- links to tags: one code per item, the first failure as the result
    enum class Op { Add, Update, Delete };
    // One body serves the three batch commands. An item that fails does not stop the batch: those
    // after it are still applied, and those before it are not undone.
    auto links = [](Op op) {
        return [op](S& s, const proto::VecSecResourceGroupToTag& m, proto::VecInt32& out) {
            int32_t result = 0;
            // The tags whose earlier links this batch has already dropped.
            std::vector<uint32_t> updated;
            for (const auto& l : m.member()) {
                int32_t rc = 0;
                const std::pair<std::string, uint32_t> link{l.resource_group_name(), l.tag_id()};
                if (!HasName(s.resourceGroups_, link.first)) {
                    rc = kCcSecNotFound;
                } else if (op == Op::Update) {
                    // The tag's links are replaced by those of this batch.
                    if (std::find(updated.begin(), updated.end(), link.second) == updated.end()) {
                        // Marking the tag makes the erase happen once per batch. Suppose tag 7 is
                        // linked to C and the batch is (A,7), (B,7): the first item drops (C,7)
                        // and adds (A,7), the second just adds (B,7). Without the mark the second
                        // would drop (A,7) again. An item naming an unknown resource group never
                        // gets here, so it leaves the tag's links alone.
                        updated.push_back(link.second);
                        s.tagLinks_.erase(std::remove_if(s.tagLinks_.begin(), s.tagLinks_.end(),
                                                         [&](const auto& x) { return x.second == link.second; }),
                                          s.tagLinks_.end());
                    }
                    // The result is ignored on purpose of the update: a pair repeated within the
                    // batch is stored once and still reports 0.
                    LinkPair(s.tagLinks_, link, true);
                } else {
                    // Adding a link that exists gives kCcSecExists, deleting one that does not
                    // gives kCcSecNotFound.
                    rc = LinkPair(s.tagLinks_, link, op == Op::Add);
                }
                // Codes are appended for successes too, so the code at a position belongs to the
                // item at that position in the request.
                out.add_member()->set_value(rc);
                // Keeps the first code that is not 0: for 0, kCcSecNotFound, kCcSecExists the
                // result is kCcSecNotFound.
                if (result == 0)
                    result = rc;
            }
            return int(result);
        };
    };
    // Records each link as one field, such as "A:7" for resource group A and tag 7.
    auto linkFields = [](const proto::VecSecResourceGroupToTag& m) {
        std::vector<std::string> f;
        for (const auto& l : m.member())
            f.push_back(l.resource_group_name() + ":" + std::to_string(l.tag_id()));
        return f;
    };
    // A batch with a failed item returns a non-zero result while the code of each item is in the
    // reply, so the three commands ask for BodyAlways instead of the default shape.
    On<proto::VecSecResourceGroupToTag, proto::VecInt32>(cc, st, kCcCmdAddResourceGroupsToTags, linkFields,
                                                         links(Op::Add), CcReply::BodyAlways);
    On<proto::VecSecResourceGroupToTag, proto::VecInt32>(cc, st, kCcCmdUpdateResourceGroupsToTags, linkFields,
                                                         links(Op::Update), CcReply::BodyAlways);
    On<proto::VecSecResourceGroupToTag, proto::VecInt32>(cc, st, kCcCmdDeleteResourceGroupsFromTags, linkFields,
                                                         links(Op::Delete), CcReply::BodyAlways);
    On<proto::SingleUint32, proto::VecSecResourceGroup>(
        cc, st, kCcCmdResourceGroupsOfTag,
        [](const proto::SingleUint32& m) { return std::vector<std::string>{std::to_string(m.value())}; },
        [](S& s, const proto::SingleUint32& m, proto::VecSecResourceGroup& out) {
            // The names come in link order, but PutNamed sends the resource groups in the order of
            // the store and skips a link whose group has no record.
            std::vector<std::string> names;
            for (const auto& l : s.tagLinks_)
                if (l.second == m.value())
                    names.push_back(l.first);
            PutNamed(out, s.resourceGroups_, names);
            return 0;
        });
    On<proto::TagQueryFromResourcegroup, proto::VecUint32>(
        cc, st, kCcCmdTagsOfResourceGroup, QueryFields<proto::TagQueryFromResourcegroup>,
        [](S& s, const proto::TagQueryFromResourcegroup& m, proto::VecUint32& out) {
            if (!HasName(s.resourceGroups_, m.name()))
                return int(kCcSecNotFound);
            // Collected in the order the links were made, so the positions of a page shift when an
            // earlier link is removed between two requests.
            std::vector<uint32_t> ids;
            for (const auto& l : s.tagLinks_)
                if (l.first == m.name())
                    ids.push_back(l.second);
            // The startid of the request is used as a position in the list, not as a tag id.
            PutPage(out, ids, m.startid(), m.capacity());
            return 0;
        });
    On<proto::TagQueryFromUser, proto::VecUint32>(cc, st, kCcCmdTagsOfUser, QueryFields<proto::TagQueryFromUser>,
                                                  [](S& s, const proto::TagQueryFromUser& m, proto::VecUint32& out) {
                                                      if (!HasName(s.users_, m.name()))
                                                          return int(kCcSecNotFound);
                                                      // The full list is built anew for each page, so
                                                      // pages fit together only if the links stay
                                                      // unchanged between the requests.
                                                      PutPage(out, TagsOfUser(s, m.name()), m.startid(), m.capacity());
                                                      return 0;
                                                  });
}

// Passes the shared pointer on, so the handlers become co-owners and the caller may let go of its
// own.
void SimCcSecurity::install(SimConfigCentre& cc, const std::shared_ptr<SimCcSecurity>& store)
{
    SecHandlers::Install(cc, store);
}

// Unlike the add command, which refuses a name that exists, this replaces the whole record.
// Memberships are kept, as they refer to the name.
void SimCcSecurity::addUser(const std::string& name, const std::string& password, const std::string& desc)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = FindName(users_, name);
    if (it == users_.end())
        users_.push_back(User{name, password, desc});
    else
        *it = User{name, password, desc};
}

// Tells an unknown user from a wrong password by the code; 0 means that the password matches
// exactly.
int32_t SimCcSecurity::checkPassword(const std::string& name, const std::string& password) const
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = FindName(users_, name);
    if (it == users_.end())
        return kCcUnknownUser;
    return it->password == password ? 0 : kCcBadPassword;
}

// With old given, the current password has to equal it; a null pointer skips that check. Check and
// change happen under one lock, so no other change can fall between them.
int32_t SimCcSecurity::setPassword(const std::string& name, const std::string& password, const std::string* old)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = FindName(users_, name);
    if (it == users_.end())
        return kCcUnknownUser;
    if (old != nullptr && it->password != *old)
        return kCcBadPassword;
    it->password = password;
    return 0;
}

bool SimCcSecurity::hasUser(const std::string& name) const
{
    std::lock_guard<std::mutex> lk(mu_);
    return HasName(users_, name);
}

// Returns a copy made under the lock. An unknown user gives an empty string; hasUser answers
// whether the user exists.
std::string SimCcSecurity::passwordOf(const std::string& name) const
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = FindName(users_, name);
    return it == users_.end() ? std::string() : it->password;
}

// The name is not compared with those present, so the caller has to keep names unique: a lookup by
// name finds just the first of two equal ones.
void SimCcSecurity::addGroup(const std::string& name, const std::string& desc)
{
    std::lock_guard<std::mutex> lk(mu_);
    groups_.push_back(Group{name, desc});
}

// Appends without a name check, as addGroup does, and does not look at the parent id.
void SimCcSecurity::addResourceGroup(const ResourceGroup& g)
{
    std::lock_guard<std::mutex> lk(mu_);
    resourceGroups_.push_back(g);
}

// Checks neither that the resource group exists nor that the link is new, so a test can set up
// links in any order.
void SimCcSecurity::linkTag(const std::string& resourceGroup, uint32_t tagId)
{
    std::lock_guard<std::mutex> lk(mu_);
    tagLinks_.emplace_back(resourceGroup, tagId);
}

// Takes any type, without the range check of the modify command, and replaces an entry that
// exists.
void SimCcSecurity::setManageSecurity(int32_t type, const SecItem& item)
{
    std::lock_guard<std::mutex> lk(mu_);
    manage_[type] = item;
}

// Each getter returns a copy made under the lock, so a test can go through the result while
// handlers change the store.
#define QDSIM_SEC_GETTER(Type, name, member) \
    Type SimCcSecurity::name() const         \
    {                                        \
        std::lock_guard<std::mutex> lk(mu_); \
        return member;                       \
    }
// The aliases Pairs and TagLinks are needed here: a pair type written out has a comma inside its
// angle brackets, which the preprocessor would take as the end of the macro argument.
QDSIM_SEC_GETTER(std::vector<SimCcSecurity::User>, users, users_)
QDSIM_SEC_GETTER(std::vector<SimCcSecurity::Group>, groups, groups_)
QDSIM_SEC_GETTER(std::vector<SimCcSecurity::AuthItem>, authItems, authItems_)
QDSIM_SEC_GETTER(std::vector<SimCcSecurity::ResourceGroup>, resourceGroups, resourceGroups_)
QDSIM_SEC_GETTER(std::vector<SimCcSecurity::Range>, trusts, trusts_)
QDSIM_SEC_GETTER(std::vector<SimCcSecurity::Range>, acRules, acRules_)
QDSIM_SEC_GETTER(Pairs, members, members_)
QDSIM_SEC_GETTER(Pairs, authGrants, authGrants_)
QDSIM_SEC_GETTER(Pairs, resourceGrants, resourceGrants_)
QDSIM_SEC_GETTER(TagLinks, tagLinks, tagLinks_)
QDSIM_SEC_GETTER(std::vector<SecDecoded>, decoded, decoded_)
#undef QDSIM_SEC_GETTER

SimCcSecurity::SecItem SimCcSecurity::manageSecurity(int32_t type) const
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = manage_.find(type);
    // Looks up without inserting, so asking for a type that has no entry yields a default item and
    // leaves the map unchanged.
    return it == manage_.end() ? SecItem() : it->second;
}

// Drops the recorded requests; the limit and the queued answers stay.
void SimCcSecurity::clearDecoded()
{
    std::lock_guard<std::mutex> lk(mu_);
    decoded_.clear();
}

// Answers queue up per command and each is used once. After codes 5 and 0 are queued, the first
// request gets 5, the second 0, and the third is applied to the store.
void SimCcSecurity::answerNext(int32_t command, int32_t code)
{
    std::lock_guard<std::mutex> lk(mu_);
    scripted_[command].push_back(Scripted{code, false, {}});
}

// The numbers go into the reply if it is one of the two integer list types; for another reply just
// the code has an effect.
void SimCcSecurity::answerNext(int32_t command, int32_t code, const std::vector<int64_t>& numbers)
{
    std::lock_guard<std::mutex> lk(mu_);
    scripted_[command].push_back(Scripted{code, true, numbers});
}

// Returns false and leaves s alone when nothing is queued for the command. Otherwise the oldest
// answer is copied out and removed under the same lock, so two requests cannot get the same one.
bool SimCcSecurity::takeScripted(int32_t command, Scripted& s)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = scripted_.find(command);
    if (it == scripted_.end() || it->second.empty())
        return false;
    s = it->second.front();
    it->second.erase(it->second.begin());
    return true;
}

void SimCcSecurity::record(int32_t command, std::vector<std::string> fields)
{
    std::lock_guard<std::mutex> lk(mu_);
    decoded_.push_back(SecDecoded{command, std::move(fields)});
    // A limit of 0 keeps everything. Otherwise the oldest entries go: with limit 3 and 4 entries,
    // the range up to end - 3 is the first entry. The comparison comes first because the
    // subtraction must not reach before the start.
    if (decodedLimit_ > 0 && decoded_.size() > decodedLimit_)
        decoded_.erase(decoded_.begin(), decoded_.end() - long(decodedLimit_));
}

// Takes effect at once: entries beyond the new limit are dropped here, oldest first, without
// waiting for the next request.
void SimCcSecurity::setDecodedLimit(size_t n)
{
    std::lock_guard<std::mutex> lk(mu_);
    decodedLimit_ = n;
    if (n > 0 && decoded_.size() > n)
        decoded_.erase(decoded_.begin(), decoded_.end() - long(n));
}

}  // namespace qdsim
