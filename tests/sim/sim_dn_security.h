// Security objects of a simulated data node, kept in memory: users (id,
// password, security groups), trusted address ranges, and resource groups
// (access type, grants to security groups, attached tags). install() makes a
// SimServer answer the login (51), the user commands (52, 53, 61-63, 237),
// the trusts (56, 57) and the resource-group commands (251-257) from it. A
// login succeeds for its own users and for the users of the node's DnStore;
// tags to attach must exist in that DnStore.
#ifndef QDSIM_DN_SECURITY_H
#define QDSIM_DN_SECURITY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdScAddUser = 52;
constexpr int32_t kDnCmdScDeleteUser = 53;
constexpr int32_t kDnCmdScAddTrust = 56;
constexpr int32_t kDnCmdScDeleteTrust = 57;
constexpr int32_t kDnCmdScResetPassword = 61;
constexpr int32_t kDnCmdScAddMember = 62;
constexpr int32_t kDnCmdScDeleteMember = 63;
constexpr int32_t kDnCmdScQueryUserName = 237;
constexpr int32_t kDnCmdScAddResourceGroup = 251;
constexpr int32_t kDnCmdScDeleteResourceGroup = 252;
constexpr int32_t kDnCmdScModifyResourceGroup = 253;
constexpr int32_t kDnCmdScGrantResourceGroup = 254;
constexpr int32_t kDnCmdScRevokeResourceGroup = 255;
constexpr int32_t kDnCmdScAttachTags = 256;
constexpr int32_t kDnCmdScDetachTags = 257;

// Results of the security handlers.
constexpr int32_t kDnErrScExists = 117040;      // id or name already taken
constexpr int32_t kDnErrScNotFound = 117041;    // no such user, trust, group, grant or attachment
constexpr int32_t kDnErrScBadVersion = 117042;  // a resource-group command without head version 1

class DnSecurity : public std::enable_shared_from_this<DnSecurity> {
public:
    struct User {
        std::string name;
        std::string password;
        std::set<uint32_t> groups;
    };
    struct Trust {
        std::string name, start, end;
        uint32_t user = 0;
    };
    struct ResourceGroup {
        std::string name;
        int32_t access = 0;
        std::set<uint32_t> groups;
        std::set<uint32_t> tags;
    };

    explicit DnSecurity(std::shared_ptr<DnStore> tags) : tags_(std::move(tags)) {}

    void install(SimServer& server);

    // ---- direct access for tests
    void addUser(uint32_t id, const std::string& name, const std::string& password)
    {
        std::lock_guard<std::mutex> lk(mu_);
        users_[id] = User{name, password, {}};
    }
    void addResourceGroup(uint32_t id, const std::string& name, int32_t access)
    {
        std::lock_guard<std::mutex> lk(mu_);
        groups_[id] = ResourceGroup{name, access, {}, {}};
    }
    bool user(uint32_t id, User* out) const { return copyEntry(mu_, users_, id, out); }
    bool trust(uint32_t id, Trust* out) const { return copyEntry(mu_, trusts_, id, out); }
    bool resourceGroup(uint32_t id, ResourceGroup* out) const { return copyEntry(mu_, groups_, id, out); }

private:
    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }

    template <class M, class V>
    Reply insertNew(M& m, uint32_t id, const V& v)
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (m.count(id) != 0)
            return code(kDnErrScExists);
        m[id] = v;
        return code(0);
    }

    // Body: u32 id of the object to delete.
    template <class M>
    Reply eraseById(const Request& r, M& m)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        return code(m.erase(id) != 0 ? 0 : kDnErrScNotFound);
    }

    // Body: u32 id of a user or resource group, u32 security group id, which
    // joins (add) or leaves its groups.
    template <class M>
    Reply setGroup(const Request& r, M& m, bool add)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        uint32_t group = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = m.find(id);
        if (it == m.end())
            return code(kDnErrScNotFound);
        if (add) {
            it->second.groups.insert(group);
            return code(0);
        }
        return code(it->second.groups.erase(group) != 0 ? 0 : kDnErrScNotFound);
    }

    Reply login(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        std::string password = in.dnString();
        if (!in.ok())
            return code(kDnErrBadRequest);
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (const auto& u : users_)
                if (u.second.name == name && u.second.password == password)
                    return code(0);
        }
        return code(tags_->userMatches(name, password) ? 0 : kDnErrLoginFailed);
    }

    Reply addUserCmd(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        std::string password = in.dnString();
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        if (users_.count(id) != 0)
            return code(kDnErrScExists);
        for (const auto& u : users_)
            if (u.second.name == name)
                return code(kDnErrScExists);
        users_[id] = User{name, password, {}};
        return code(0);
    }

    Reply deleteUser(const Request& r) { return eraseById(r, users_); }

    // Body: name, start and end address, u32 user id, u32 trust id.
    Reply addTrust(const Request& r)
    {
        ByteReader in(r.body);
        Trust t;
        t.name = in.dnString();
        t.start = in.dnString();
        t.end = in.dnString();
        t.user = in.u32();
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        return insertNew(trusts_, id, t);
    }

    Reply deleteTrust(const Request& r) { return eraseById(r, trusts_); }

    Reply resetPassword(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        std::string password = in.dnString();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = users_.find(id);
        if (it == users_.end())
            return code(kDnErrScNotFound);
        it->second.password = password;
        return code(0);
    }

    // 62 adds, 63 removes: u32 user id, u32 group id.
    Reply member(const Request& r) { return setGroup(r, users_, r.command == kDnCmdScAddMember); }

    Reply queryUserName(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = users_.find(id);
        if (it == users_.end())
            return code(kDnErrScNotFound);
        return Reply(ByteWriter().i32(0).dnString(it->second.name).take());
    }

    Reply addResourceGroup(const Request& r)
    {
        if (r.version != 1)
            return code(kDnErrScBadVersion);
        ByteReader in(r.body);
        ResourceGroup g;
        g.name = in.dnString();
        g.access = in.i32();
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        return insertNew(groups_, id, g);
    }

    Reply deleteResourceGroup(const Request& r)
    {
        return r.version != 1 ? code(kDnErrScBadVersion) : eraseById(r, groups_);
    }

    // The access type is stored as it comes: the node does not judge it.
    Reply modifyResourceGroup(const Request& r)
    {
        if (r.version != 1)
            return code(kDnErrScBadVersion);
        ByteReader in(r.body);
        uint32_t id = in.u32();
        int32_t access = in.i32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = groups_.find(id);
        if (it == groups_.end())
            return code(kDnErrScNotFound);
        it->second.access = access;
        return code(0);
    }

    // 254 grants, 255 revokes: u32 resource group id, u32 security group id.
    Reply grant(const Request& r)
    {
        if (r.version != 1)
            return code(kDnErrScBadVersion);
        return setGroup(r, groups_, r.command == kDnCmdScGrantResourceGroup);
    }

    // 256 attaches, 257 detaches: u32 n, n pairs (resource group id, tag id).
    // Reply: 0, then per pair the tag id and its code.
    Reply tagsCmd(const Request& r)
    {
        if (r.version != 1)
            return code(kDnErrScBadVersion);
        ByteReader in(r.body);
        uint32_t n = in.u32();
        if (!in.ok() || in.left() != size_t(n) * 8)
            return code(kDnErrBadRequest);
        ByteWriter out;
        out.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t group = in.u32();
            uint32_t tag = in.u32();
            uint8_t type = 0;
            int32_t c = 0;
            auto it = groups_.find(group);
            if (it == groups_.end())
                c = kDnErrScNotFound;
            else if (!tags_->tagType(tag, &type))
                c = kDnErrTagNotFound;
            else if (r.command == kDnCmdScAttachTags)
                it->second.tags.insert(tag);
            else if (it->second.tags.erase(tag) == 0)
                c = kDnErrScNotFound;
            out.u32(tag).i32(c);
        }
        return Reply(out.take());
    }

    std::shared_ptr<DnStore> tags_;
    mutable std::mutex mu_;
    std::map<uint32_t, User> users_;
    std::map<uint32_t, Trust> trusts_;
    std::map<uint32_t, ResourceGroup> groups_;
};

}  // namespace qdsim

#endif
