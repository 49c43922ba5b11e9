// Collectors, devices and scan groups of a simulated data node, kept in
// memory. install() makes a SimServer answer the collector commands (74-91),
// the status query (175) and the status interval (176) from it. The node
// gives every object its id and, for collectors and devices, a status tag
// that it adds to the node's DnStore (INT32, with the store's next id), so
// that status saves and the status history reach the node's DnHistory.
#ifndef QDSIM_DN_COLLECTOR_H
#define QDSIM_DN_COLLECTOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

// Commands 74 to 91 form three blocks of six, for collectors, devices and scan groups, each in the
// order add, delete, query one, query a page, id by name, modify. Adding 6 to a collector command
// thus gives the device command: 76 queries a collector, 82 a device, 88 a scan group.
constexpr int32_t kDnCmdCtAddCollector = 74;
constexpr int32_t kDnCmdCtDeleteCollector = 75;
constexpr int32_t kDnCmdCtQueryCollector = 76;
constexpr int32_t kDnCmdCtQueryAllCollectors = 77;
constexpr int32_t kDnCmdCtCollectorIdByName = 78;
constexpr int32_t kDnCmdCtModifyCollector = 79;
constexpr int32_t kDnCmdCtAddDevice = 80;
constexpr int32_t kDnCmdCtDeleteDevice = 81;
constexpr int32_t kDnCmdCtQueryDevice = 82;
constexpr int32_t kDnCmdCtQueryDevices = 83;
constexpr int32_t kDnCmdCtDeviceIdByName = 84;
constexpr int32_t kDnCmdCtModifyDevice = 85;
constexpr int32_t kDnCmdCtAddScanGroup = 86;
constexpr int32_t kDnCmdCtDeleteScanGroup = 87;
constexpr int32_t kDnCmdCtQueryScanGroup = 88;
constexpr int32_t kDnCmdCtQueryScanGroups = 89;
constexpr int32_t kDnCmdCtScanGroupIdByName = 90;
constexpr int32_t kDnCmdCtModifyScanGroup = 91;
constexpr int32_t kDnCmdCtQueryStatus = 175;
constexpr int32_t kDnCmdCtStatusInterval = 176;

// Results of the collector handlers.
constexpr int32_t kDnErrCtNotFound = 117050;  // no such collector, device or scan group
// Only the add handlers return this. Collector names share one scope, while two devices may have
// the same name if they belong to different collectors, and likewise scan groups on different
// devices.
constexpr int32_t kDnErrCtExists = 117051;    // the name is taken within its parent
constexpr int32_t kDnErrCtNoParent = 117052;  // the owning collector or device does not exist

// Objects form a tree through ids, not pointers: a scan group names its device and a device names
// its collector. Command handlers parse the request body first, then take mu_ for the lookup or
// change, so a malformed body is rejected without touching the maps.
class DnCollectors : public std::enable_shared_from_this<DnCollectors> {
public:
    // statusTag is set on insertion and is not part of what a client sends, so it is 0 in a
    // freshly parsed record.
    struct Collector {
        uint32_t statusTag = 0;
        int8_t type = 0;
        std::string name, description, extParam;
    };
    // collector is the id of the owning collector and is the only link between the two; a
    // collector keeps no list of its devices.
    struct Device {
        uint32_t collector = 0;
        uint32_t statusTag = 0;
        int32_t port = 0, timeout = 0;
        int16_t tryTime = 0;
        uint8_t primary = 0;
        std::string name, addr, extParam, description;
    };
    // device is the id of the owning device. Scan groups have no status tag, unlike collectors and
    // devices.
    struct ScanGroup {
        uint32_t device = 0;
        int32_t period = 0, phase = 0, dataAddr = 0, dataLen = 0;
        int8_t scanType = 0;
        std::string name, description, extParam;
    };
    // The defaults are what queryStatus reports for an existing object whose status was not set.
    struct Status {
        uint16_t value = 0;
        int32_t total = 0, active = 0;
    };

    // The store is shared with the caller and must not be null, because newStatusTag()
    // dereferences it without a check.
    explicit DnCollectors(std::shared_ptr<DnStore> tags) : tags_(std::move(tags)) {}

    void install(SimServer& server);

    // ---- direct access for tests (ids as the node gives them)
    uint32_t addCollector(const std::string& name, int8_t type = 0)
    {
        // Goes straight to insertCollector(), so the name is not checked against existing ones as
        // addCollectorCmd does.
        std::lock_guard<std::mutex> lk(mu_);
        Collector c;
        c.name = name;
        c.type = type;
        return insertCollector(c);
    }
    uint32_t addDevice(uint32_t collector, const std::string& name)
    {
        // Neither the existence of the collector nor the uniqueness of the name is checked here; a
        // test must pass the id of a real collector if later commands are to find the device under
        // it.
        std::lock_guard<std::mutex> lk(mu_);
        Device d;
        d.collector = collector;
        d.name = name;
        return insertDevice(d);
    }
    bool collector(uint32_t id, Collector* out) const { return copyEntry(mu_, collectors_, id, out); }
    bool device(uint32_t id, Device* out) const { return copyEntry(mu_, devices_, id, out); }
    bool scanGroup(uint32_t id, ScanGroup* out) const { return copyEntry(mu_, groups_, id, out); }
    // kind 1 collector, 2 device.
    void setStatus(int kind, uint32_t id, Status s)
    {
        // Replaces the whole status and does not check the id. queryStatus looks for the object
        // itself first, so a status stored for an unknown id is not reported.
        std::lock_guard<std::mutex> lk(mu_);
        status_[{kind, id}] = s;
    }
    void setInterval(int32_t seconds)
    {
        std::lock_guard<std::mutex> lk(mu_);
        interval_ = seconds;
    }

private:
    // A reply holding only a result code. Successful replies with data also begin with an i32,
    // which is 0, so a client can read the code before it knows what follows.
    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }

    // An INT32 tag of the store, with the store's next id.
    uint32_t newStatusTag()
    {
        // Runs with mu_ held through the insert functions. mu_ is not recursive, so nothing
        // reached from newTag() may call back into a locking method of this class.
        SimTag t;
        t.type = 2;
        return tags_->newTag(t);
    }
    // Callers hold mu_.
    uint32_t insertCollector(Collector c)
    {
        // Overwrites any tag in the passed record, so each collector added gets its own.
        c.statusTag = newStatusTag();
        // The entry is stored under nextId_ before the counter moves: with nextId_ at 4 the
        // collector becomes 4, 4 is returned and the next object of any kind gets 5.
        collectors_[nextId_] = c;
        return nextId_++;
    }
    uint32_t insertDevice(Device d)
    {
        d.statusTag = newStatusTag();
        devices_[nextId_] = d;
        return nextId_++;
    }

    // ---- record forms
    static void readCollector(ByteReader& in, Collector* c)
    {
        // The order of reads is the wire layout and must match writeCollector() between its id and
        // its status tag. Failures are not checked here; callers test in.ok() after the whole
        // record.
        c->name = in.dnString();
        c->type = in.i8();
        c->description = in.dnString();
        c->extParam = in.dnString();
    }
    static void writeCollector(ByteWriter& w, uint32_t id, const Collector& c)
    {
        // Adds the id in front and the status tag behind the fields a client can send, so a
        // written record cannot be passed back unchanged as an add or modify body.
        w.u32(id).dnString(c.name).i8(c.type).dnString(c.description).dnString(c.extParam).u32(c.statusTag);
    }
    static void readDevice(ByteReader& in, Device* d)
    {
        // The owning collector comes first in the body, before the name. A modify request goes
        // through the same reader and can therefore move a device to another collector.
        d->collector = in.u32();
        d->name = in.dnString();
        d->addr = in.dnString();
        d->port = in.i32();
        d->tryTime = in.i16();
        d->timeout = in.i32();
        d->extParam = in.dnString();
        d->primary = in.u8();
        d->description = in.dnString();
    }
    static void writeDevice(ByteWriter& w, uint32_t id, const Device& d)
    {
        w.u32(id).u32(d.collector).dnString(d.name).dnString(d.addr).i32(d.port).i16(d.tryTime).i32(d.timeout)
            .dnString(d.extParam).u8(d.primary).dnString(d.description).u32(d.statusTag);
    }
    static void readScanGroup(ByteReader& in, ScanGroup* g)
    {
        // Here the owner is the fifth field, after scanType, not the first as in a device record.
        g->name = in.dnString();
        g->period = in.i32();
        g->phase = in.i32();
        g->scanType = in.i8();
        g->device = in.u32();
        g->dataAddr = in.i32();
        g->dataLen = in.i32();
        g->description = in.dnString();
        g->extParam = in.dnString();
    }
    static void writeScanGroup(ByteWriter& w, uint32_t id, const ScanGroup& g)
    {
        w.u32(id).dnString(g.name).i32(g.period).i32(g.phase).i8(g.scanType).u32(g.device).i32(g.dataAddr)
            .i32(g.dataLen).dnString(g.description).dnString(g.extParam);
    }

    // Id of the object of m named `name` under `parent` (0: any), or 0.
    template <class M, class ParentOf>
    static uint32_t idOf(const M& m, const std::string& name, uint32_t parent, ParentOf parentOf)
    {
        // A linear scan in ascending id order, so if tests have added the same name twice under
        // one parent, the lowest id is returned.
        for (const auto& kv : m)
            if (kv.second.name == name && parentOf(kv.second) == parent)
                return kv.first;
        // 0 can mean "none" because nextId_ starts at 1.
        return 0;
    }
    // Collectors have no owner. Returning 0 for each of them lets the shared templates compare
    // against parent 0 and match every collector.
    static uint32_t noParent(const Collector&) { return 0; }
    static uint32_t parentOfDevice(const Device& d) { return d.collector; }
    static uint32_t parentOfGroup(const ScanGroup& g) { return g.device; }

    // ---- generic handlers
    template <class M, class Write>
    Reply queryOne(const Request& r, const M& m, Write write)
    {
        // Only in.ok() is tested, so bytes after the id do not fail the request, whereas add and
        // modify insist on an empty remainder.
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        // m is a reference to one of the member maps, so it may be read only from here on, under
        // mu_.
        std::lock_guard<std::mutex> lk(mu_);
        auto it = m.find(id);
        if (it == m.end())
            return code(kDnErrCtNotFound);
        ByteWriter w;
        w.i32(0);
        write(w, it->first, it->second);
        return Reply(w.take());
    }

    // Body: [u32 parent], u32 start id, i32 wanted. Reply: 0, i32 count,
    // records from the start id up, u32 id to start the next page from.
    template <class M, class ParentOf, class Write>
    Reply queryPage(const Request& r, const M& m, bool withParent, ParentOf parentOf, Write write)
    {
        ByteReader in(r.body);
        // Without a parent in the body, 0 is used, which is what noParent returns; the filter in
        // the loop then lets every entry through.
        uint32_t parent = withParent ? in.u32() : 0;
        uint32_t start = in.u32();
        int32_t wanted = in.i32();
        if (!in.ok() || wanted < 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        ByteWriter body;
        int32_t count = 0;
        uint32_t next = start;
        // lower_bound accepts a start id that does not exist. With devices 3, 5 and 8 under the
        // parent, start 0 and wanted 2 give 3 and 5 and a next id of 6; start 6 then gives 8 and a
        // next id of 9; start 9 gives an empty page.
        for (auto it = m.lower_bound(start); it != m.end() && count < wanted; ++it) {
            // Entries of other parents are passed over without counting toward wanted, so a page
            // is short only when the map is exhausted.
            if (parentOf(it->second) != parent)
                continue;
            write(body, it->first, it->second);
            ++count;
            next = it->first + 1;
        }
        // The count precedes the records but is known only after the scan, which is why the
        // records were gathered in a separate writer.
        ByteWriter w;
        w.i32(0).i32(count).bytes(body.data());
        // An empty page ends after the count, with no next id. This is also the reply when wanted
        // is 0.
        if (count > 0)
            w.u32(next);
        return Reply(w.take());
    }

    template <class M, class ParentOf>
    Reply idByName(const Request& r, const M& m, bool withParent, ParentOf parentOf)
    {
        ByteReader in(r.body);
        uint32_t parent = withParent ? in.u32() : 0;
        std::string name = in.dnString();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        // For devices and scan groups the parent must match exactly; an unknown parent gives the
        // same not-found code as an unknown name.
        uint32_t id = idOf(m, name, parent, parentOf);
        if (id == 0)
            return code(kDnErrCtNotFound);
        return Reply(ByteWriter().i32(0).u32(id).take());
    }

    // ---- collectors
    Reply addCollectorCmd(const Request& r)
    {
        ByteReader in(r.body);
        Collector c;
        readCollector(in, &c);
        // Bytes left over mean the body does not have the expected layout, so it is refused along
        // with one that is too short.
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        // Check and insert happen under one lock, so two requests adding the same name at once
        // cannot both succeed.
        if (idOf(collectors_, c.name, 0, noParent) != 0)
            return code(kDnErrCtExists);
        insertCollector(c);
        return code(0);
    }
    Reply deleteCollector(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        if (collectors_.erase(id) == 0)
            return code(kDnErrCtNotFound);
        // Deletion cascades: with collector 1, its device 2 and that device's scan group 3,
        // deleting 1 removes all three. The iterator is always taken from the erase result or
        // std::next, since an erased map iterator must not be advanced.
        for (auto it = devices_.begin(); it != devices_.end();)
            it = it->second.collector == id ? eraseDeviceLocked(it) : std::next(it);
        return code(0);
    }
    Reply queryCollector(const Request& r) { return queryOne(r, collectors_, writeCollector); }
    Reply queryCollectors(const Request& r) { return queryPage(r, collectors_, false, noParent, writeCollector); }
    Reply collectorIdByName(const Request& r) { return idByName(r, collectors_, false, noParent); }
    Reply modifyCollector(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        Collector c;
        readCollector(in, &c);
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = collectors_.find(id);
        if (it == collectors_.end())
            return code(kDnErrCtNotFound);
        // The body carries no status tag, so the existing one is copied over before the record is
        // replaced. Without this the collector would lose its tag and report 0.
        c.statusTag = it->second.statusTag;
        it->second = c;
        return code(0);
    }

    // ---- devices
    std::map<uint32_t, Device>::iterator eraseDeviceLocked(std::map<uint32_t, Device>::iterator it)
    {
        // The caller holds mu_. Scan groups of the device go first, then the device; the returned
        // iterator points past it so that deleteCollector() can go on with its loop.
        const uint32_t id = it->first;
        for (auto g = groups_.begin(); g != groups_.end();)
            g = g->second.device == id ? groups_.erase(g) : std::next(g);
        return devices_.erase(it);
    }
    Reply addDeviceCmd(const Request& r)
    {
        ByteReader in(r.body);
        Device d;
        readDevice(in, &d);
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        // The owner is checked before the name, so an unknown collector gives kDnErrCtNoParent
        // whatever the name is.
        if (collectors_.count(d.collector) == 0)
            return code(kDnErrCtNoParent);
        if (idOf(devices_, d.name, d.collector, parentOfDevice) != 0)
            return code(kDnErrCtExists);
        insertDevice(d);
        return code(0);
    }
    Reply deleteDevice(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = devices_.find(id);
        if (it == devices_.end())
            return code(kDnErrCtNotFound);
        // Goes through the helper instead of erasing directly, so that the device's scan groups do
        // not outlive it.
        eraseDeviceLocked(it);
        return code(0);
    }
    Reply queryDevice(const Request& r) { return queryOne(r, devices_, writeDevice); }
    Reply queryDevices(const Request& r) { return queryPage(r, devices_, true, parentOfDevice, writeDevice); }
    Reply deviceIdByName(const Request& r) { return idByName(r, devices_, true, parentOfDevice); }
    Reply modifyDevice(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        Device d;
        readDevice(in, &d);
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = devices_.find(id);
        if (it == devices_.end())
            return code(kDnErrCtNotFound);
        // The collector in the body may differ from the current one, so it must exist. An unknown
        // device is reported before an unknown collector.
        if (collectors_.count(d.collector) == 0)
            return code(kDnErrCtNoParent);
        // Keeps the tag given at insertion, as modifyCollector does.
        d.statusTag = it->second.statusTag;
        it->second = d;
        return code(0);
    }

    // ---- scan groups
    Reply addScanGroupCmd(const Request& r)
    {
        ByteReader in(r.body);
        ScanGroup g;
        readScanGroup(in, &g);
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        if (devices_.count(g.device) == 0)
            return code(kDnErrCtNoParent);
        if (idOf(groups_, g.name, g.device, parentOfGroup) != 0)
            return code(kDnErrCtExists);
        // Needs no insert helper because there is no status tag to create. The id comes from the
        // same counter as collector and device ids.
        groups_[nextId_++] = g;
        return code(0);
    }
    Reply deleteScanGroup(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        // Nothing hangs below a scan group, so a plain erase is enough; its return value of 0 or 1
        // tells whether the id existed.
        return code(groups_.erase(id) != 0 ? 0 : kDnErrCtNotFound);
    }
    Reply queryScanGroup(const Request& r) { return queryOne(r, groups_, writeScanGroup); }
    Reply queryScanGroups(const Request& r) { return queryPage(r, groups_, true, parentOfGroup, writeScanGroup); }
    Reply scanGroupIdByName(const Request& r) { return idByName(r, groups_, true, parentOfGroup); }
    Reply modifyScanGroup(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        ScanGroup g;
        readScanGroup(in, &g);
        if (!in.ok() || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto it = groups_.find(id);
        if (it == groups_.end())
            return code(kDnErrCtNotFound);
        if (devices_.count(g.device) == 0)
            return code(kDnErrCtNoParent);
        // The whole record is replaced, including the owning device; there is no node-assigned
        // field to carry over.
        it->second = g;
        return code(0);
    }

    // ---- status
    // Body: i8 kind (1 collector, 2 device), u16 n, n ids. Reply: 0, then
    // per id its code and, for 0, u16 status, i32 total and i32 active tags.
    Reply queryStatus(const Request& r)
    {
        ByteReader in(r.body);
        int8_t kind = in.i8();
        uint16_t n = in.u16();
        // Each id takes 4 bytes, so n = 3 requires exactly 12 bytes to remain. This check up front
        // lets the loop read ids without testing in.ok() again.
        if (!in.ok() || in.left() != size_t(n) * 4 || (kind != 1 && kind != 2))
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        ByteWriter w;
        w.i32(0);
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = in.u32();
            bool exists = kind == 1 ? collectors_.count(id) != 0 : devices_.count(id) != 0;
            if (!exists) {
                // A missing object costs only its own entry, which is the code alone with no
                // status fields; the reply as a whole still starts with 0. A client must read each
                // code to know how long the entry is.
                w.i32(kDnErrCtNotFound);
                continue;
            }
            // operator[] creates a zeroed status when none was set, so this query can change
            // status_ and needs the lock for that too.
            Status s = status_[{kind, id}];
            w.i32(0).u16(s.value).i32(s.total).i32(s.active);
        }
        return Reply(w.take());
    }
    // The request body is ignored.
    Reply statusInterval(const Request&)
    {
        std::lock_guard<std::mutex> lk(mu_);
        return Reply(ByteWriter().i32(0).i32(interval_).take());
    }

    std::shared_ptr<DnStore> tags_;
    // Guards the maps, nextId_ and interval_; mutable so that the const accessors can use it.
    mutable std::mutex mu_;
    // One counter for all three kinds, which only counts up, so deleting an object does not free
    // its id for another.
    uint32_t nextId_ = 1;
    std::map<uint32_t, Collector> collectors_;
    std::map<uint32_t, Device> devices_;
    std::map<uint32_t, ScanGroup> groups_;
    // Keyed by kind (1 collector, 2 device) and id. Deleting an object leaves its entry here, but
    // queryStatus checks the object maps first.
    std::map<std::pair<int, uint32_t>, Status> status_;
    // Reported by statusInterval() until a test calls setInterval().
    int32_t interval_ = 30;
};

}  // namespace qdsim

#endif
