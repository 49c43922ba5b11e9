/*
 * Keeps alarm groups and the tags attached to them in memory and answers the config centre's group
 * commands from that store. The constructor registers handlers that each hold a shared pointer to
 * the State, while addGroup, addTag and groups reach the same State from C++ code. Both ways in
 * take the State's mutex first, so the helpers inside it do not lock. Groups form a tree only
 * through their parent_id: a list of child groups is worked out on each request, whereas tags are
 * stored per group and kind.
 */
#include "sim/sim_cc_alarm_groups.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "sim/sim_dn_alarm.h"

namespace qdsim {

// mu guards the other members. nameTaken, add and children expect the caller to hold it, and as
// std::mutex is not recursive they must not lock it themselves.
struct CcAlarmGroups::State {
    std::mutex mu;
    std::map<uint32_t, proto::AmGroup> groups;
    std::map<std::pair<uint32_t, int32_t>, std::set<uint32_t>> tags;  // (group, kind) -> tag ids
    uint32_t next = 1;

    // A row with g's own id does not count, so a modify that keeps the name is accepted. A group
    // being added has its id cleared to 0 first, while ids are given from 1 up.
    bool nameTaken(const proto::AmGroup& g) const
    {
        for (const auto& row : groups)
            if (row.first != g.id() && row.second.name() == g.name() && row.second.parent_id() == g.parent_id())
                return true;
        return false;
    }
    // id is written only on success. On a taken name the caller's value stays, which is why
    // callers start it at 0.
    int32_t add(proto::AmGroup g, uint32_t& id)
    {
        g.clear_id();
        if (nameTaken(g))
            return kDnErrGroupExists;
        g.set_id(next++);
        groups[g.id()] = g;
        id = g.id();
        return 0;
    }
    // Ids of one kind of child in ascending order.
    std::set<uint32_t> children(uint32_t group, int32_t kind) const
    {
        // Child groups are found through parent_id below. A kind or group without tags gives an
        // empty set, not an error.
        if (kind != kCcChildGroup) {
            auto it = tags.find({group, kind});
            return it == tags.end() ? std::set<uint32_t>() : it->second;
        }
        std::set<uint32_t> ids;
        for (const auto& row : groups)
            if (row.second.parent_id() == group)
                ids.insert(row.first);
        return ids;
    }
};

CcAlarmGroups::CcAlarmGroups(SimConfigCentre& cc) : st_(std::make_shared<State>())
{
    std::shared_ptr<State> st = st_;
    cc.serve<proto::AmGroup, proto::SingleUint32>(kCcCmdAmAddGroup, [st](const proto::AmGroup& in,
                                                                         proto::SingleUint32& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        uint32_t id = 0;
        const int32_t rc = st->add(in, id);
        out.set_value(id);
        return int(rc);
    });
    cc.serve<proto::AmGroup, proto::SingleUint32>(kCcCmdAmGroupId, [st](const proto::AmGroup& in,
                                                                        proto::SingleUint32& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        for (const auto& row : st->groups)
            if (row.second.name() == in.name() && row.second.parent_id() == in.parent_id()) {
                out.set_value(row.first);
                return 0;
            }
        return int(kDnErrNoGroup);
    });
    cc.serve<proto::SingleUint32, NoOutput>(kCcCmdAmDeleteGroup, [st](const proto::SingleUint32& in, NoOutput&) {
        std::lock_guard<std::mutex> lk(st->mu);
        return st->groups.erase(in.value()) == 1 ? 0 : int(kDnErrNoGroup);
    });
    cc.serve<proto::AmGroup, NoOutput>(kCcCmdAmModifyGroup, [st](const proto::AmGroup& in, NoOutput&) {
        std::lock_guard<std::mutex> lk(st->mu);
        auto it = st->groups.find(in.id());
        if (it == st->groups.end())
            return int(kDnErrNoGroup);
        if (st->nameTaken(in))
            return int(kDnErrGroupExists);
        it->second = in;
        return 0;
    });
    cc.serve<proto::SingleUint32, proto::AmGroup>(kCcCmdAmGroup, [st](const proto::SingleUint32& in,
                                                                      proto::AmGroup& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        auto it = st->groups.find(in.value());
        if (it == st->groups.end())
            return int(kDnErrNoGroup);
        out = it->second;
        return 0;
    });
    // From the start id on, at most capacity ids.
    cc.serve<proto::QueryGroupChildCondition, proto::VecUint32>(
        kCcCmdAmGroupChildren, [st](const proto::QueryGroupChildCondition& in, proto::VecUint32& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            // Group 0 is the root and has no row of its own, so it passes without a lookup.
            if (in.group() != 0 && st->groups.count(in.group()) == 0)
                return int(kDnErrNoGroup);
            const std::set<uint32_t> ids = st->children(in.group(), in.child_type());
            // With ids 2, 5 and 7, start 3 and capacity 1 the answer is 5; asking again from 6
            // gives 7.
            for (auto it = ids.lower_bound(in.start()); it != ids.end() && out.member_size() < in.capacity(); ++it)
                out.add_member()->set_value(*it);
            return 0;
        });
}

uint32_t CcAlarmGroups::addGroup(const std::string& name, uint32_t parent, const std::string& desc)
{
    proto::AmGroup g;
    g.set_name(name);
    g.set_desc(desc);
    g.set_parent_id(parent);
    std::lock_guard<std::mutex> lk(st_->mu);
    uint32_t id = 0;
    st_->add(g, id);
    return id;
}

void CcAlarmGroups::addTag(uint32_t group, int32_t kind, uint32_t tagId)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->tags[{group, kind}].insert(tagId);
}

std::vector<proto::AmGroup> CcAlarmGroups::groups() const
{
    std::lock_guard<std::mutex> lk(st_->mu);
    std::vector<proto::AmGroup> v;
    for (const auto& row : st_->groups)
        v.push_back(row.second);
    return v;
}

}  // namespace qdsim
