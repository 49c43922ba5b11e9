// In-memory store of a simulated data node: its tags with their properties,
// digital sets, collectors with their devices and scan groups, users and
// trust ranges (alarm groups and alarm tags live in DnAlarmStore). Test
// helpers fill it, and the node's command handlers read and change it.
// install() makes a SimServer answer the tag-type query (17) and the login
// (51) from it; the redundancy commands (106, 107) and the switch of the
// active role are built into SimServer (setRedundancyActive).
#ifndef QDSIM_DN_STORE_H
#define QDSIM_DN_STORE_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdQueryPointType = 17;
constexpr int32_t kDnCmdLogin = 51;

// Results of the store's handlers.
constexpr int32_t kDnErrBadRequest = 116201;   // body shorter than its layout
constexpr int32_t kDnErrTagNotFound = 117001;  // no tag with that id
constexpr int32_t kDnErrLoginFailed = 117002;  // unknown user or wrong password

// The largest id a node gives its tags: a qd3 id keeps 25 bits for it.
constexpr uint32_t kDnLastLocalId = (1u << 25) - 1;

// Copies the entry of key into *out, holding the store's lock mu; false when
// there is none.
template <class Map, class Key, class T>
bool copyEntry(std::mutex& mu, const Map& m, const Key& key, T* out)
{
    std::lock_guard<std::mutex> lk(mu);
    auto it = m.find(key);
    if (it == m.end())
        return false;
    *out = it->second;
    return true;
}

// One condition of a tag search: property, relation, the value as text.
struct DnCond {
    uint8_t prop = 0, relation = 0;
    std::string value;
};

// Reads a condition list: u16 count, then per condition u8 property, u8
// relation and the value; false when the body ends early.
inline bool readDnConds(ByteReader& in, std::vector<DnCond>& out)
{
    uint16_t n = in.u16();
    for (uint16_t i = 0; i < n && in.ok(); ++i) {
        DnCond c;
        c.prop = in.u8();
        c.relation = in.u8();
        c.value = in.dnString();
        out.push_back(c);
    }
    return in.ok();
}

// A command handler of a store family: one member, called with the request.
template <class Store>
using DnHandler = Reply (Store::*)(const Request&);

// Makes server answer each command with its member of store; the handlers
// keep the store alive. A negative command is one the family does not have.
template <class Store>
void installHandlers(SimServer& server, const std::shared_ptr<Store>& store,
                     std::initializer_list<std::pair<int32_t, DnHandler<Store>>> handlers)
{
    for (const auto& h : handlers) {
        if (h.first < 0)
            continue;
        DnHandler<Store> fn = h.second;
        server.setHandler(h.first, [store, fn](const Request& r) { return (store.get()->*fn)(r); });
    }
}

// A tag and its properties (named as the administration commands name
// them; kept as text).
struct SimTag {
    uint32_t id = 0;
    std::string name;
    uint8_t type = 0;      // value type
    uint8_t tagClass = 0;  // point, alarm, statistics, calculated, SPC ...
    std::map<std::string, std::string> props;
};

struct SimDigitalSet {
    std::string name;
    std::vector<std::pair<int32_t, std::string>> states;  // value, text
};

// A collector, a device of a collector, or a scan group of a device: parent
// is 0 for a collector.
struct SimConfigObject {
    uint32_t id = 0;
    uint32_t parent = 0;
    std::string name;
    std::map<std::string, std::string> props;
};

struct SimTrust {
    std::string name;
    std::string address;
    std::string mask;
    std::string user;  // the user the range logs in as
};

class DnStore : public std::enable_shared_from_this<DnStore> {
public:
    // ---- tags, however they come (given by a test, on qdsim's command line
    // or its "tag" line, added through a data node's or the config centre's
    // commands): a tag added with its id moves the count of ids past it,
    // and newTag gives the next id of that count, so no id is given twice,
    // not even after a delete (clients keep a tag's type by its id), nor
    // one above kDnLastLocalId. The version counts the changes of the tags;
    // the calls that change them leave the version they made in *version
    // when asked.
    void addTag(uint32_t id, uint8_t type)
    {
        SimTag t;
        t.id = id;
        t.type = type;
        addTag(t);
    }
    void addTag(const SimTag& tag, uint64_t* version = nullptr)
    {
        std::lock_guard<std::mutex> lk(mu_);
        putTag(tag);
        if (version)
            *version = tagVersion_;
    }
    // Adds the tag under the next id and returns the id; 0, with nothing
    // added, when the node has no id left.
    uint32_t newTag(SimTag tag, uint64_t* version = nullptr)
    {
        return newTagFrom(std::move(tag), 1, kDnLastLocalId, version);
    }
    // The same, but under `from` when that is above the next id (the config
    // centre's count of the node's ids may be ahead); 0, with nothing added,
    // when the id would be above `last`.
    uint32_t newTagFrom(SimTag tag, uint32_t from, uint32_t last, uint64_t* version = nullptr)
    {
        std::lock_guard<std::mutex> lk(mu_);
        const uint64_t id = std::max<uint64_t>(nextTagId_, from);
        if (id > last)
            return 0;
        tag.id = uint32_t(id);
        putTag(tag);
        if (version)
            *version = tagVersion_;
        return tag.id;
    }
    // Adds the tag under its own id unless a tag holds that id; false then.
    bool addTagIfFree(const SimTag& tag)
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (tags_.count(tag.id) != 0)
            return false;
        putTag(tag);
        return true;
    }
    void removeTag(uint32_t id, uint64_t* version = nullptr)
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (tags_.erase(id) > 0)
            ++tagVersion_;
        if (version)
            *version = tagVersion_;
    }
    uint64_t tagVersion() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return tagVersion_;
    }
    // The value type of a tag; false when there is no such tag.
    bool tagType(uint32_t id, uint8_t* type) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tags_.find(id);
        if (it == tags_.end())
            return false;
        *type = it->second.type;
        return true;
    }
    bool tag(uint32_t id, SimTag* out) const { return copyEntry(mu_, tags_, id, out); }
    // The id of the tag with that name, 0 when there is none.
    uint32_t tagId(const std::string& name) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        for (auto& t : tags_)
            if (t.second.name == name)
                return t.first;
        return 0;
    }
    // Every tag, and the version they are of.
    std::vector<SimTag> tags(uint64_t* version = nullptr) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<SimTag> v;
        v.reserve(tags_.size());
        for (auto& e : tags_)
            v.push_back(e.second);
        if (version)
            *version = tagVersion_;
        return v;
    }

    // ---- digital sets, by name
    void addDigitalSet(const SimDigitalSet& set)
    {
        std::lock_guard<std::mutex> lk(mu_);
        digitalSets_[set.name] = set;
    }
    bool removeDigitalSet(const std::string& name)
    {
        return erase(digitalSets_, name);
    }
    bool digitalSet(const std::string& name, SimDigitalSet* out) const { return copyEntry(mu_, digitalSets_, name, out); }

    // ---- collectors, devices, scan groups; an id of 0 gets the next free
    // one. Returns the id.
    enum class Level { Collector, Device, ScanGroup };
    uint32_t addConfigObject(Level level, SimConfigObject o)
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto& m = objects_[int(level)];
        if (o.id == 0)
            o.id = m.empty() ? 1 : m.rbegin()->first + 1;
        m[o.id] = o;
        return o.id;
    }
    bool removeConfigObject(Level level, uint32_t id)
    {
        return erase(objects_[int(level)], id);
    }
    bool configObject(Level level, uint32_t id, SimConfigObject* out) const
    {
        return copyEntry(mu_, objects_[int(level)], id, out);
    }
    // The objects of a level under one parent (collectors: parent 0).
    std::vector<SimConfigObject> configObjects(Level level, uint32_t parent) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<SimConfigObject> v;
        for (auto& o : objects_[int(level)])
            if (o.second.parent == parent)
                v.push_back(o.second);
        return v;
    }

    // ---- users and trust ranges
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
    bool removeUser(const std::string& name)
    {
        return erase(users_, name);
    }
    bool hasUser(const std::string& name) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return users_.count(name) > 0;
    }
    void addTrust(const SimTrust& t)
    {
        std::lock_guard<std::mutex> lk(mu_);
        trusts_[t.name] = t;
    }
    bool removeTrust(const std::string& name)
    {
        return erase(trusts_, name);
    }
    std::vector<SimTrust> trusts() const
    {
        return values(trusts_);
    }

    // Registers the store's handlers on a data node; the handlers keep the
    // store alive.
    void install(SimServer& server);

private:
    // Callers hold mu_.
    void putTag(const SimTag& tag)
    {
        tags_[tag.id] = tag;
        nextTagId_ = std::max<uint64_t>(nextTagId_, uint64_t(tag.id) + 1);
        ++tagVersion_;
    }

    template <class Map, class Key>
    bool erase(Map& m, const Key& key)
    {
        std::lock_guard<std::mutex> lk(mu_);
        return m.erase(key) > 0;
    }
    template <class Map>
    std::vector<typename Map::mapped_type> values(const Map& m) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<typename Map::mapped_type> v;
        for (auto& e : m)
            v.push_back(e.second);
        return v;
    }

    Reply queryType(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return Reply(ByteWriter().i32(kDnErrBadRequest).take());
        uint8_t type = 0;
        if (!tagType(id, &type))
            return Reply(ByteWriter().i32(kDnErrTagNotFound).take());
        return Reply(ByteWriter().i32(0).u8(type).take());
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
    std::map<uint32_t, SimTag> tags_;
    uint64_t nextTagId_ = 1;   // above every id given or taken
    uint64_t tagVersion_ = 0;  // changes of tags_
    std::map<std::string, SimDigitalSet> digitalSets_;
    std::map<uint32_t, SimConfigObject> objects_[3];  // by Level
    std::map<std::string, std::string> users_;
    std::map<std::string, SimTrust> trusts_;
};

}  // namespace qdsim

#endif
