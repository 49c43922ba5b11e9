// In-memory store of a simulated data node: the value types of its tags and
// its users. install() makes a SimServer answer the tag-type query (17) and
// the login (51) from it; the redundancy commands (106, 107) and the switch
// of the active role are built into SimServer (setRedundancyActive).
#ifndef QDSIM_DN_STORE_H
#define QDSIM_DN_STORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/sim_bytes.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdQueryPointType = 17;
constexpr int32_t kDnCmdLogin = 51;

// Results of the store's handlers.
constexpr int32_t kDnErrBadRequest = 116201;   // body shorter than its layout
constexpr int32_t kDnErrTagNotFound = 117001;  // no tag with that id
constexpr int32_t kDnErrLoginFailed = 117002;  // unknown user or wrong password

class DnStore : public std::enable_shared_from_this<DnStore> {
public:
    void addTag(uint32_t id, uint8_t type)
    {
        std::lock_guard<std::mutex> lk(mu_);
        tagTypes_[id] = type;
    }
    void removeTag(uint32_t id)
    {
        std::lock_guard<std::mutex> lk(mu_);
        tagTypes_.erase(id);
    }
    // The value type of a tag; false when there is no such tag.
    bool tagType(uint32_t id, uint8_t* type) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tagTypes_.find(id);
        if (it == tagTypes_.end())
            return false;
        *type = it->second;
        return true;
    }
    void addUser(const std::string& name, const std::string& password)
    {
        std::lock_guard<std::mutex> lk(mu_);
        users_[name] = password;
    }
    bool userMatches(const std::string& name, const std::string& password) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = users_.find(name);
        return it != users_.end() && it->second == password;
    }

    // Registers the store's handlers on a data node; the handlers keep the
    // store alive.
    void install(SimServer& server)
    {
        std::shared_ptr<DnStore> self = shared_from_this();
        server.setHandler(kDnCmdQueryPointType, [self](const Request& r) { return self->queryType(r); });
        server.setHandler(kDnCmdLogin, [self](const Request& r) { return self->login(r); });
    }

private:
    Reply queryType(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return Reply(ByteWriter().i32(kDnErrBadRequest).take());
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tagTypes_.find(id);
        if (it == tagTypes_.end())
            return Reply(ByteWriter().i32(kDnErrTagNotFound).take());
        return Reply(ByteWriter().i32(0).u8(it->second).take());
    }

    // Body: user name and password, each a u16 length counting the NUL, the
    // text and the NUL.
    Reply login(const Request& r)
    {
        ByteReader in(r.body);
        std::string user = in.dnString();
        std::string password = in.dnString();
        if (!in.ok())
            return Reply(ByteWriter().i32(kDnErrBadRequest).take());
        return Reply(ByteWriter().i32(userMatches(user, password) ? 0 : kDnErrLoginFailed).take());
    }

    mutable std::mutex mu_;
    std::map<uint32_t, uint8_t> tagTypes_;
    std::map<std::string, std::string> users_;
};

}  // namespace qdsim

#endif
