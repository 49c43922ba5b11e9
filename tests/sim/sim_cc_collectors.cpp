/*
 * Keeps collectors, their devices and the devices' scan groups in memory and answers the config
 * centre's collector commands from them. One set of templates (Add, Modify, Find, IdByName,
 * Remove) does the work for the three kinds of object, and small overloads supply what differs:
 * the map, the id counter, the parent and the status tags. The handlers installed by the
 * constructor and the public methods share one State and lock its mutex before they call these
 * templates, which do not lock themselves. Versions and alter reports are not derived from changes
 * to the objects; setVersion and addReport put them in.
 */
#include "sim/sim_cc_collectors.h"

#include <map>
#include <mutex>
#include <utility>

#include "sim/sim_dn_collector.h"

namespace qdsim {

// mu guards the other members. The handlers hold this struct through a shared_ptr, so it lives as
// long as the last of them.
struct CcCollectors::State {
    std::mutex mu;
    std::map<uint32_t, proto::Collector> collectors;
    std::map<uint32_t, proto::Device> devices;
    std::map<uint32_t, proto::ScanGroup> groups;
    uint32_t nextCollector = 1;
    uint32_t nextDevice = 1;
    uint32_t nextGroup = 1;
    uint32_t nextStatusTag = 1;
    std::map<uint32_t, uint32_t> versions;
    std::vector<std::pair<uint32_t, proto::AlterReport>> reports;
    bool ignoreCapacity = false;

    // The argument of rows and next only selects the overload by its type and its value is not
    // read, so a default-constructed message or an output message yet to be filled will do.
    std::map<uint32_t, proto::Collector>& rows(const proto::Collector&) { return collectors; }
    std::map<uint32_t, proto::Device>& rows(const proto::Device&) { return devices; }
    std::map<uint32_t, proto::ScanGroup>& rows(const proto::ScanGroup&) { return groups; }
    uint32_t& next(const proto::Collector&) { return nextCollector; }
    uint32_t& next(const proto::Device&) { return nextDevice; }
    uint32_t& next(const proto::ScanGroup&) { return nextGroup; }
};

namespace {

// All collectors share parent 0, so the checks on name and parent make a collector's name unique
// across the whole store.
uint32_t Parent(const proto::Collector&) { return 0; }
uint32_t Parent(const proto::Device& d) { return d.collector_id(); }
uint32_t Parent(const proto::ScanGroup& g) { return g.device_id(); }

// Status tags are the centre's to give; an object keeps its own for life.
template <class S>
void GiveTags(S& s, proto::Collector& c)
{
    // With nextStatusTag at 1, a collector takes 1 and 2 and a device added next takes 3. A tag
    // that is already set is kept and does not move the counter.
    if (c.status_tag_id() == 0)
        c.set_status_tag_id(s.nextStatusTag++);
    if (c.ry_status_tag_id() == 0)
        c.set_ry_status_tag_id(s.nextStatusTag++);
}
template <class S>
void GiveTags(S& s, proto::Device& d)
{
    if (d.status_tag_id() == 0)
        d.set_status_tag_id(s.nextStatusTag++);
}
// Scan groups are given no status tag; the empty overload lets Add treat the three kinds alike.
template <class S>
void GiveTags(S&, proto::ScanGroup&)
{
}
// Tag ids that arrive in a modify request are overwritten with those of the stored row, so a
// client cannot change them.
template <class S>
void KeepTags(const proto::Collector& old, proto::Collector& c, S&)
{
    c.set_status_tag_id(old.status_tag_id());
    c.set_ry_status_tag_id(old.ry_status_tag_id());
}
template <class S>
void KeepTags(const proto::Device& old, proto::Device& d, S&)
{
    d.set_status_tag_id(old.status_tag_id());
}
template <class S>
void KeepTags(const proto::ScanGroup&, proto::ScanGroup&, S&)
{
}

// A collector is the top level, so there is no parent to look for.
template <class S>
bool ParentExists(S&, const proto::Collector&)
{
    return true;
}
template <class S>
bool ParentExists(S& s, const proto::Device& d)
{
    return s.collectors.count(d.collector_id()) != 0;
}
template <class S>
bool ParentExists(S& s, const proto::ScanGroup& g)
{
    return s.devices.count(g.device_id()) != 0;
}

// Names are unique among the children of one parent.
template <class S, class Msg>
bool NameTaken(S& s, const Msg& m)
{
    // The object's own row is passed over, otherwise a modify that leaves the name as it was would
    // be refused.
    for (const auto& row : s.rows(m))
        if (row.first != m.id() && row.second.name() == m.name() && Parent(row.second) == Parent(m))
            return true;
    return false;
}

// Checks the parent and the name before anything changes, so a refused add uses up no id or status
// tag and leaves the caller's id untouched.
template <class S, class Msg>
int32_t Add(S& s, Msg m, uint32_t& id)
{
    if (!ParentExists(s, m))
        return kDnErrCtNoParent;
    if (NameTaken(s, m))
        return kDnErrCtExists;
    uint32_t& next = s.next(m);
    // With next at 1, a message with id 10 is stored as 10 and next becomes 11; a message with id
    // 0 then gets 11. Moving the counter past given ids keeps later automatic ids from landing on
    // them.
    if (m.id() == 0)
        m.set_id(next);
    if (m.id() >= next)
        next = m.id() + 1;
    GiveTags(s, m);
    s.rows(m)[m.id()] = m;
    id = m.id();
    return 0;
}

template <class S, class Msg>
int32_t Modify(S& s, Msg m)
{
    auto it = s.rows(m).find(m.id());
    if (it == s.rows(m).end())
        return kDnErrCtNotFound;
    if (!ParentExists(s, m))
        return kDnErrCtNoParent;
    if (NameTaken(s, m))
        return kDnErrCtExists;
    // This has to come before the assignment, which destroys the old row and its tags.
    KeepTags(it->second, m, s);
    it->second = m;
    return 0;
}

// out does two jobs: its type picks the map to search, and it receives the row. It is left alone
// when the id is unknown.
template <class S, class Msg>
int32_t Find(S& s, uint32_t id, Msg& out)
{
    auto it = s.rows(out).find(id);
    if (it == s.rows(out).end())
        return kDnErrCtNotFound;
    out = it->second;
    return 0;
}

// The id of the child of that name under the key's parent.
template <class S, class Msg>
int32_t IdByName(S& s, const Msg& key, uint32_t& id)
{
    for (const auto& row : s.rows(key))
        if (row.second.name() == key.name() && Parent(row.second) == Parent(key)) {
            id = row.first;
            return 0;
        }
    return kDnErrCtNotFound;
}

// Fallback for kinds without children, here scan groups. Devices and collectors match the more
// specialised overloads below.
template <class S, class Msg>
void RemoveChildrenOf(S&, const Msg&)
{
}
template <class S>
void RemoveChildrenOf(S& s, const proto::Device& d)
{
    // erase returns the iterator after the removed row, so the loop steps forward itself only when
    // it keeps a row.
    for (auto it = s.groups.begin(); it != s.groups.end();)
        it = it->second.device_id() == d.id() ? s.groups.erase(it) : std::next(it);
}
template <class S>
void RemoveChildrenOf(S& s, const proto::Collector& c)
{
    for (auto it = s.devices.begin(); it != s.devices.end();) {
        if (it->second.collector_id() != c.id()) {
            ++it;
            continue;
        }
        // Removes the device's scan groups while its row can still be read. The Device overload
        // must stay declared above this one; otherwise this call would find only the empty
        // fallback and the scan groups would remain.
        RemoveChildrenOf(s, it->second);
        it = s.devices.erase(it);
    }
}

template <class S, class Msg>
int32_t Remove(S& s, uint32_t id, const Msg& kind)
{
    auto it = s.rows(kind).find(id);
    if (it == s.rows(kind).end())
        return kDnErrCtNotFound;
    // Children go first because it->second, which supplies the parent id, is gone after the erase.
    RemoveChildrenOf(s, it->second);
    s.rows(kind).erase(it);
    return 0;
}

// The commands of one kind of object: add, delete, query, modify.
template <class Msg, class S>
void ServeKind(SimConfigCentre& cc, std::shared_ptr<S> st, int32_t add, int32_t del, int32_t query, int32_t modify)
{
    cc.serve<Msg, proto::SingleUint32>(add, [st](const Msg& in, proto::SingleUint32& out) {
        Msg m = in;
        // An id sent by a client is dropped, so Add gives the next free one. The add methods of
        // CcCollectors keep a given id instead.
        m.clear_id();
        std::lock_guard<std::mutex> lk(st->mu);
        uint32_t id = 0;
        const int32_t rc = Add(*st, m, id);
        // A refused add answers with id 0 beside the error code.
        out.set_value(id);
        return int(rc);
    });
    cc.serve<proto::SingleUint32, NoOutput>(del, [st](const proto::SingleUint32& in, NoOutput&) {
        std::lock_guard<std::mutex> lk(st->mu);
        return int(Remove(*st, in.value(), Msg()));
    });
    cc.serve<proto::SingleUint32, Msg>(query, [st](const proto::SingleUint32& in, Msg& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        return int(Find(*st, in.value(), out));
    });
    cc.serve<Msg, NoOutput>(modify, [st](const Msg& in, NoOutput&) {
        std::lock_guard<std::mutex> lk(st->mu);
        return int(Modify(*st, in));
    });
}

// The children of one parent in id order.
template <class Msg, class Vec, class S>
void ServeChildren(SimConfigCentre& cc, std::shared_ptr<S> st, int32_t command)
{
    cc.serve<proto::SingleUint32, Vec>(command, [st](const proto::SingleUint32& in, Vec& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        // An unknown parent id gives an empty list and success, not an error.
        for (const auto& row : st->rows(Msg()))
            if (Parent(row.second) == in.value())
                *out.add_member() = row.second;
        return 0;
    });
}

// The request is itself a message of the wanted kind, of which only the name and the parent id are
// used.
template <class Msg, class S>
void ServeIdByName(SimConfigCentre& cc, std::shared_ptr<S> st, int32_t command)
{
    cc.serve<Msg, proto::SingleUint32>(command, [st](const Msg& in, proto::SingleUint32& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        uint32_t id = 0;
        const int32_t rc = IdByName(*st, in, id);
        out.set_value(id);
        return int(rc);
    });
}

}  // namespace

CcCollectors::CcCollectors(SimConfigCentre& cc) : st_(std::make_shared<State>())
{
    std::shared_ptr<State> st = st_;
    ServeKind<proto::Collector>(cc, st, kCcCmdCtAddCollector, kCcCmdCtDeleteCollector, kCcCmdCtCollector,
                                kCcCmdCtModifyCollector);
    ServeKind<proto::Device>(cc, st, kCcCmdCtAddDevice, kCcCmdCtDeleteDevice, kCcCmdCtDevice, kCcCmdCtModifyDevice);
    ServeKind<proto::ScanGroup>(cc, st, kCcCmdCtAddScanGroup, kCcCmdCtDeleteScanGroup, kCcCmdCtScanGroup,
                                kCcCmdCtModifyScanGroup);
    ServeChildren<proto::Device, proto::VecDevice>(cc, st, kCcCmdCtDevicesOfCollector);
    ServeChildren<proto::ScanGroup, proto::VecScanGroup>(cc, st, kCcCmdCtScanGroupsOfDevice);
    ServeIdByName<proto::Device>(cc, st, kCcCmdCtDeviceIdByName);
    ServeIdByName<proto::ScanGroup>(cc, st, kCcCmdCtScanGroupIdByName);

    cc.serve<NoInput, proto::VecCollector>(kCcCmdCtAllCollectors, [st](const NoInput&, proto::VecCollector& out) {
        std::lock_guard<std::mutex> lk(st->mu);
        for (const auto& row : st->collectors)
            *out.add_member() = row.second;
        return 0;
    });
    cc.serve<proto::SingleString, proto::SingleUint32>(
        kCcCmdCtCollectorIdByName, [st](const proto::SingleString& in, proto::SingleUint32& out) {
            // This request carries a bare name, so a collector message is built around it as the
            // key for IdByName.
            proto::Collector key;
            key.set_name(in.value());
            std::lock_guard<std::mutex> lk(st->mu);
            uint32_t id = 0;
            const int32_t rc = IdByName(*st, key, id);
            out.set_value(id);
            return int(rc);
        });
    cc.serve<proto::SingleUint32, proto::SingleUint32>(
        kCcCmdCollectorVersion, [st](const proto::SingleUint32& in, proto::SingleUint32& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            // The collector must exist even if a version was set for its id. One without a set
            // version answers 0, the value operator[] creates.
            if (st->collectors.count(in.value()) == 0)
                return int(kDnErrCtNotFound);
            out.set_value(st->versions[in.value()]);
            return 0;
        });
    cc.serve<proto::AlterReportQueryParam, proto::VecAlterReport>(
        kCcCmdCollectorAlterReport, [st](const proto::AlterReportQueryParam& in, proto::VecAlterReport& out) {
            std::lock_guard<std::mutex> lk(st->mu);
            for (const auto& r : st->reports) {
                // Tested before each report, so a capacity of 2 ends the scan once two have
                // matched. With ignoreCapacity on, all matching reports are sent however small the
                // capacity.
                if (!st->ignoreCapacity && out.member_size() >= in.capacity())
                    break;
                // Both version bounds are inclusive: versions 3 to 5 match 3, 4 and 5. Reports go
                // out in the order they were added, not sorted by id or version.
                if (r.first == in.collector_id() && r.second.id() >= in.start_id() &&
                    r.second.version() >= in.start_version() && r.second.version() <= in.end_version())
                    *out.add_member() = r.second;
            }
            return 0;
        });
}

uint32_t CcCollectors::addCollector(proto::Collector c)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    uint32_t id = 0;
    // The result code is dropped because a refused add leaves id at 0, which is then returned.
    Add(*st_, std::move(c), id);
    return id;
}

uint32_t CcCollectors::addDevice(proto::Device d)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    uint32_t id = 0;
    Add(*st_, std::move(d), id);
    return id;
}

uint32_t CcCollectors::addScanGroup(proto::ScanGroup g)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    uint32_t id = 0;
    Add(*st_, std::move(g), id);
    return id;
}

// Returns copies in id order, taken under the lock, so the caller can use them while handlers go
// on changing the store.
template <class Msg, class S>
static std::vector<Msg> AllRows(S& s)
{
    std::lock_guard<std::mutex> lk(s.mu);
    std::vector<Msg> v;
    for (const auto& row : s.rows(Msg()))
        v.push_back(row.second);
    return v;
}

std::vector<proto::Collector> CcCollectors::collectors() const { return AllRows<proto::Collector>(*st_); }
std::vector<proto::Device> CcCollectors::devices() const { return AllRows<proto::Device>(*st_); }
std::vector<proto::ScanGroup> CcCollectors::scanGroups() const { return AllRows<proto::ScanGroup>(*st_); }

// The next tag handed out is id itself, and the counter goes on from there for collectors and
// devices alike. Tags already given stay as they are.
void CcCollectors::setNextStatusTag(uint32_t id)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->nextStatusTag = id;
}

void CcCollectors::setVersion(uint32_t collector, uint32_t version)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->versions[collector] = version;
}

void CcCollectors::addReport(uint32_t collector, const proto::AlterReport& report)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->reports.emplace_back(collector, report);
}

void CcCollectors::setReportsIgnoreCapacity(bool on)
{
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->ignoreCapacity = on;
}

}  // namespace qdsim
