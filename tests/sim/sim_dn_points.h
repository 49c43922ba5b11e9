// Point tags of a simulated data node, kept in memory with their names,
// properties and classes, plus collector configuration timestamps, their
// change history and the monitored-tag registrations of each connection.
// install() makes a SimServer answer the point-tag commands (13-16, 18, 19,
// 25, 139-141, 172, 195, 204-206, 213, 215, 216) from it. A tag's id, name,
// type and class are the node's DnStore's (which gives the ids of new tags
// and keeps answering 17), so tags that reach the store another way are
// point tags here too; the other properties are kept here.
//
// Search conditions evaluated here: property 0 (name) equal or like ('%',
// '_', '\' escapes), property 12 (type) equal. Conditions on other
// properties let every tag pass. Class masks select class n by bit n; a mask
// of 0 selects every class.
#ifndef QDSIM_DN_POINTS_H
#define QDSIM_DN_POINTS_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdPtCondQuery = 13;
constexpr int32_t kDnCmdPtPageQuery = 14;
constexpr int32_t kDnCmdPtQueryId = 15;
constexpr int32_t kDnCmdPtQueryProp = 16;
constexpr int32_t kDnCmdPtCount = 18;
constexpr int32_t kDnCmdPtCollectorStamp = 19;
constexpr int32_t kDnCmdPtRegMonitored = 25;
constexpr int32_t kDnCmdPtAdd = 139;
constexpr int32_t kDnCmdPtDelete = 140;
constexpr int32_t kDnCmdPtModify = 141;
constexpr int32_t kDnCmdPtAddMany = 172;
constexpr int32_t kDnCmdPtQueryIds = 195;
constexpr int32_t kDnCmdTagBasicInfo = 204;
constexpr int32_t kDnCmdTagCondQuery = 205;
constexpr int32_t kDnCmdTagBasicProp = 206;
constexpr int32_t kDnCmdTagTotal = 213;
constexpr int32_t kDnCmdPtChangeHis = 215;
constexpr int32_t kDnCmdPtDeleteChangeHis = 216;

// Results of the point-tag handlers.
constexpr int32_t kDnErrPtExists = 117050;      // a tag of that name exists
constexpr int32_t kDnErrPtBadVersion = 117051;  // the head version does not fit the command
constexpr int32_t kDnErrPtBadProp = 117052;     // an add without name or type, a type above 7, or a full node

// Each handler parses its request and then holds mu_ while it works on the maps. Handlers that
// touch tags_ lock through TagsLock, which first refreshes the view from the store; those that use
// only stamps, changes or registrations take mu_ directly. An error reply is a lone i32 code, a
// success starts with i32 0.
class DnPoints : public std::enable_shared_from_this<DnPoints> {
public:
    // The defaults matter: a tag that reached the store another way shows them for the properties
    // the store does not hold, until a modify sets them.
    struct Tag {
        std::string name;
        bool archiving = false;
        float compDev = 0;
        int32_t compMaxTime = 0;
        uint8_t compType = 0;
        float minValue = 0;
        uint8_t recAccess = 0;
        uint32_t normalGroup = 0;
        uint32_t ownerGroup = 0;
        bool scan = false;
        float span = 0;
        uint32_t id = 0;
        uint8_t type = 0;
        uint8_t cls = 0;
    };
    // One entry of the change history, keyed by id in changes_; changeHis filters on moduleId and
    // time and pages by id.
    struct Change {
        uint32_t id = 0;
        uint8_t moduleType = 0;
        uint32_t moduleId = 0;  // the collector
        uint8_t category = 0;
        uint8_t changeType = 0;
        uint32_t sourceId = 0;
        int32_t time = 0;
    };
    // One accepted request of command 25: the connection it came on, a type of 0 or 1, and the tag
    // ids as sent, which are not checked against the known tags.
    struct Registration {
        uint64_t conn = 0;
        uint8_t type = 0;
        std::vector<uint32_t> ids;
    };

    explicit DnPoints(std::shared_ptr<DnStore> types) : types_(std::move(types)) {}

    void install(SimServer& server);

    // ---- direct access for tests
    uint32_t addTag(Tag t)
    {
        // Goes straight to insert, so the checks of addOne (name present and unused, type at most
        // 7) do not apply here. The id in t is ignored; the result is the store's id, or 0 when it
        // has none left.
        TagsLock lk(*this);
        return insert(t);
    }
    uint32_t addTag(const std::string& name, uint8_t type, uint8_t cls = 0)
    {
        Tag t;
        t.name = name;
        t.type = type;
        t.cls = cls;
        return addTag(t);
    }
    // Copies the tag out, so the caller may use it after the lock is gone. On false, *out is left
    // as it was.
    bool tag(uint32_t id, Tag* out) const
    {
        TagsLock lk(*this);
        auto it = tags_.find(id);
        if (it == tags_.end())
            return false;
        *out = it->second;
        return true;
    }
    size_t tagCount() const
    {
        TagsLock lk(*this);
        return tags_.size();
    }
    void setCollectorStamp(uint32_t collector, int32_t stamp)
    {
        std::lock_guard<std::mutex> lk(mu_);
        stamps_[collector] = stamp;
    }
    void addChange(const Change& c)
    {
        // A change whose id is already present replaces the earlier one.
        std::lock_guard<std::mutex> lk(mu_);
        changes_[c.id] = c;
    }
    size_t changeCount() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return changes_.size();
    }
    std::vector<Registration> registrations() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return registrations_;
    }

private:
    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }
    static Reply bad() { return code(kDnErrBadRequest); }

    // Head version 1 for the commands that carry a property mask, 0 else.
    static bool versionFits(const Request& r)
    {
        // condQuery serves 13, 14 and 205, and they differ here: 13 and 14 need version 1, while
        // 205 falls to the default and needs 0.
        switch (r.command) {
        case kDnCmdPtCondQuery:
        case kDnCmdPtPageQuery:
        case kDnCmdPtQueryProp:
        case kDnCmdPtAdd:
        case kDnCmdPtModify:
        case kDnCmdPtAddMany: return r.version == 1;
        default: return r.version == 0;
        }
    }

    // tags_ is a view of the store's tags with the point properties kept
    // here: a tag that entered the store another way (given by a test or on
    // qdsim's command line, added through the config centre, a collector's
    // status tag) is known here by its name, type and class, and one that
    // left it is gone. Locks mu_ and brings the view up to the store's
    // version.
    struct TagsLock {
        // The mutex is taken in the initializer, before sync() runs, and stays held for the life
        // of the object. mu_ is not recursive: a method called under a TagsLock must not make
        // another, which is why insert, byName and addOne do not lock.
        explicit TagsLock(const DnPoints& p) : lk(p.mu_) { p.sync(); }
        std::lock_guard<std::mutex> lk;
    };
    // Callers hold mu_.
    void sync() const
    {
        // An unchanged version means the view is current, so most of the cost of a lock is paid
        // only after a change made elsewhere.
        if (types_->tagVersion() == seen_)
            return;
        // The store hands back its tags and the version they belong to in one call, so seen_
        // matches the list even if the version moved on since the test above.
        std::vector<SimTag> all = types_->tags(&seen_);
        std::map<uint32_t, Tag> view;
        for (const SimTag& s : all) {
            auto it = tags_.find(s.id);
            // Id, name, type and class are taken from the store; the remaining properties carry
            // over from the old view by id. Tags absent from the store's list are not copied,
            // which is how removed ones vanish.
            Tag t = it != tags_.end() ? it->second : Tag();
            t.id = s.id;
            t.name = s.name;
            t.type = s.type;
            t.cls = s.tagClass;
            view[s.id] = t;
        }
        // The swap replaces the whole map, so a pointer or iterator into tags_ is good only under
        // the TagsLock it was obtained with.
        tags_.swap(view);
    }
    // A change of the store made here: the view stays current unless
    // another change came between (then the next lock rebuilds it).
    void changedHere(uint64_t version) const
    {
        // With seen_ at 7, a change made here that returns 8 moves seen_ to 8 and saves a rebuild.
        // If it returns 9, some other change took 8; seen_ stays 7 and the next sync() picks up
        // both.
        if (version == seen_ + 1)
            seen_ = version;
    }
    static SimTag storeTag(const Tag& t)
    {
        SimTag s;
        s.id = t.id;
        s.name = t.name;
        s.type = t.type;
        s.tagClass = t.cls;
        return s;
    }

    // Callers hold mu_ (TagsLock). The store gives the id; 0 when the node
    // has none left.
    uint32_t insert(Tag t)
    {
        uint64_t version = 0;
        t.id = types_->newTag(storeTag(t), &version);
        if (t.id == 0)
            return 0;
        // The view is updated by hand along with the store, so that later lookups under the same
        // lock, such as byName for the next tag of a batch, already find the new tag.
        tags_[t.id] = t;
        changedHere(version);
        return t.id;
    }
    // Linear search for an exact, case-sensitive match; with duplicate names the lowest id wins,
    // as the map is ordered by id. The pointer leads into tags_ and must not outlive the caller's
    // lock.
    const Tag* byName(const std::string& name) const
    {
        for (const auto& kv : tags_)
            if (kv.second.name == name)
                return &kv.second;
        return nullptr;
    }

    // Property block fields in block order; the name bit carries the id too.
    static bool readBlock(ByteReader& in, int64_t m, Tag& t)
    {
        // The order of these reads is the wire order, not the order of the bits: 0x800 comes
        // before 0x100, 0x4 before 0x2, and the id of bit 0x1 far behind its name. Mask 0x1801,
        // for example, is name, f32 minimum, u32 id, u8 type. A field whose bit is clear keeps the
        // value t came with, which modify relies on.
        if (m & 0x1)
            t.name = in.dnString();
        if (m & 0x10) t.archiving = in.u8() != 0;
        if (m & 0x20) t.compDev = in.f32();
        if (m & 0x40) t.compMaxTime = in.i32();
        if (m & 0x80) t.compType = in.u8();
        if (m & 0x800) t.minValue = in.f32();
        if (m & 0x100) t.recAccess = in.u8();
        if (m & 0x4) t.normalGroup = in.u32();
        if (m & 0x2) t.ownerGroup = in.u32();
        if (m & 0x200) t.scan = in.u8() != 0;
        if (m & 0x400) t.span = in.f32();
        if (m & 0x1) in.u32();  // the id is the server's to give
        if (m & 0x1000) t.type = in.u8();
        if (m & 0x2000) t.cls = in.u8();
        // Consumed and dropped, so that the reader ends up behind the block.
        if (m & 0x4000) in.u8();
        // Read errors are only reported here, when t may already be partly overwritten; callers
        // therefore pass a scratch Tag, not one in tags_.
        return in.ok();
    }
    // Must keep the same field order as readBlock. Bit 0x4000 writes nothing, and the class bit is
    // honoured only with withClass, which condQuery sets for 205 but not for 13 and 14.
    static void writeBlock(ByteWriter& w, int64_t m, bool withClass, const Tag& t)
    {
        if (m & 0x1) w.dnString(t.name);
        if (m & 0x10) w.u8(t.archiving ? 1 : 0);
        if (m & 0x20) w.f32(t.compDev);
        if (m & 0x40) w.i32(t.compMaxTime);
        if (m & 0x80) w.u8(t.compType);
        if (m & 0x800) w.f32(t.minValue);
        if (m & 0x100) w.u8(t.recAccess);
        if (m & 0x4) w.u32(t.normalGroup);
        if (m & 0x2) w.u32(t.ownerGroup);
        if (m & 0x200) w.u8(t.scan ? 1 : 0);
        if (m & 0x400) w.f32(t.span);
        if (m & 0x1) w.u32(t.id);
        if (m & 0x1000) w.u8(t.type);
        if (withClass && (m & 0x2000)) w.u8(t.cls);
    }

    using Cond = DnCond;
    static bool like(const std::string& s, size_t si, const std::string& p, size_t pi)
    {
        while (pi < p.size()) {
            char c = p[pi];
            if (c == '%') {
                // Lets '%' swallow zero or more characters by trying the rest of the pattern at
                // each position, the end of the string included. Pattern "a%c" on "abc" fails with
                // "bc" against "c", then succeeds with "c" against "c".
                for (size_t k = si; k <= s.size(); ++k)
                    if (like(s, k, p, pi + 1))
                        return true;
                return false;
            }
            if (si >= s.size())
                return false;
            // An escaped character must match literally, so "\%" matches only a percent sign. A
            // backslash at the very end of the pattern has nothing to escape and is compared as
            // itself.
            if (c == '\\' && pi + 1 < p.size()) {
                if (s[si] != p[pi + 1])
                    return false;
                pi += 2;
            } else {
                if (c != '_' && c != s[si])
                    return false;
                ++pi;
            }
            ++si;
        }
        // The pattern is used up; it matches only if the string is too, so "ab" does not match
        // "abc".
        return si == s.size();
    }
    // All conditions must hold, so an empty list passes every tag. The type is compared as decimal
    // text: type 3 equals "3" but not "03".
    static bool matches(const Tag& t, const std::vector<Cond>& conds)
    {
        for (const Cond& c : conds) {
            if (c.prop == 0 && c.relation == 0 && t.name != c.value)
                return false;
            if (c.prop == 0 && c.relation == 6 && !like(t.name, 0, c.value, 0))
                return false;
            if (c.prop == 12 && c.relation == 0 && std::to_string(t.type) != c.value)
                return false;
        }
        return true;
    }
    static bool classIn(int64_t classMask, uint8_t cls)
    {
        // Mask 5 selects classes 0 and 2. The test for 64 comes before the shift, because shifting
        // a 64-bit value by 64 or more is undefined.
        return classMask == 0 || (cls < 64 && ((uint64_t)classMask >> cls) & 1);
    }

    // 13 and 205 page by tag id, 14 by the index among the matches.
    Reply condQuery(const Request& r)
    {
        if (!versionFits(r))
            return code(kDnErrPtBadVersion);
        ByteReader in(r.body);
        const bool byClass = r.command == kDnCmdTagCondQuery;
        // Only 205 starts its body with a class mask; for the others 0 lets every class through.
        int64_t classMask = byClass ? in.i64() : 0;
        uint32_t start = in.u32();
        int32_t wanted = in.i32();
        int64_t mask = in.i64();
        std::vector<Cond> conds;
        if (!readDnConds(in, conds) || in.left() != 0 || wanted < 0)
            return bad();
        TagsLock lk(*this);
        std::vector<const Tag*> hits;
        size_t index = 0;
        for (const auto& kv : tags_) {
            const Tag& t = kv.second;
            if (!matches(t, conds) || !classIn(classMask, t.cls))
                continue;
            // The index counts matching tags only, since the others were skipped above, and it
            // must advance for each match, also those before start. The map's order makes the hits
            // ascend by id.
            const bool from = r.command == kDnCmdPtPageQuery ? index++ >= start : t.id >= start;
            if (from && (int32_t)hits.size() < wanted)
                hits.push_back(&t);
        }
        ByteWriter w;
        w.i32(0).i32((int32_t)hits.size());
        for (const Tag* t : hits)
            writeBlock(w, mask, byClass, *t);
        uint32_t next = start;
        // The start of the following page. If tags 1, 4 and 9 match and two are wanted from 0,
        // commands 13 and 205 answer 5 (last id plus one) and 14 answers 2 (matches passed so
        // far). An empty page carries no such value.
        if (!hits.empty())
            next = r.command == kDnCmdPtPageQuery ? start + (uint32_t)hits.size() : hits.back()->id + 1;
        if (!hits.empty())
            w.u32(next);
        return Reply(w.take());
    }

    Reply queryId(const Request& r)
    {
        ByteReader in(r.body);
        std::string name = in.dnString();
        if (!in.ok() || in.left() != 0)
            return bad();
        TagsLock lk(*this);
        const Tag* t = byName(name);
        if (t == nullptr)
            return code(kDnErrTagNotFound);
        return Reply(ByteWriter().i32(0).u32(t->id).u8(t->type).take());
    }

    Reply queryProp(const Request& r)
    {
        if (!versionFits(r))
            return code(kDnErrPtBadVersion);
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok() || in.left() != 0)
            return bad();
        TagsLock lk(*this);
        auto it = tags_.find(id);
        if (it == tags_.end())
            return code(kDnErrTagNotFound);
        ByteWriter w;
        w.i32(0);
        // All the property bits writeBlock knows, class included; the gap is 0x8, which has no
        // field.
        writeBlock(w, 0x3FF7, true, it->second);
        return Reply(w.take());
    }

    Reply count(const Request& r)
    {
        ByteReader in(r.body);
        std::vector<Cond> conds;
        if (!readDnConds(in, conds) || in.left() != 0)
            return bad();
        TagsLock lk(*this);
        // Counts over all classes, as the request carries conditions but no class mask.
        int32_t n = 0;
        for (const auto& kv : tags_)
            n += matches(kv.second, conds) ? 1 : 0;
        return Reply(ByteWriter().i32(0).i32(n).take());
    }

    Reply collectorStamp(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t collector = in.u32();
        if (!in.ok() || in.left() != 0)
            return bad();
        // Stamps are independent of the store, so a plain lock without a sync is enough. They
        // exist only for collectors given to setCollectorStamp.
        std::lock_guard<std::mutex> lk(mu_);
        auto it = stamps_.find(collector);
        if (it == stamps_.end())
            return code(kDnErrTagNotFound);
        return Reply(ByteWriter().i32(0).i32(it->second).take());
    }

    Reply regMonitored(const Request& r)
    {
        ByteReader in(r.body);
        Registration reg;
        reg.conn = r.conn;
        reg.type = in.u8();
        uint16_t n = in.u16();
        for (uint16_t i = 0; i < n; ++i)
            reg.ids.push_back(in.u32());
        // Checked once after the loop, which the u16 count limits to 65535 rounds even when the
        // body is short. Nothing is registered unless the whole body was good.
        if (!in.ok() || in.left() != 0 || reg.type > 1)
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        // Appended without looking for earlier ones, so a repeated registration is kept twice.
        registrations_.push_back(reg);
        return code(0);
    }

    // One tag of an add: its code and, on 0, its new id.
    int32_t addOne(ByteReader& in, uint32_t* id)
    {
        int64_t mask = in.i64();
        Tag t;
        if (!readBlock(in, mask, t))
            return kDnErrBadRequest;
        // The block is read completely before its content is judged. A tag refused here or as a
        // duplicate thus leaves the reader at the next entry, and addMany can go on.
        if (!(mask & 0x1) || !(mask & 0x1000) || t.type > 7 || t.name.empty())
            return kDnErrPtBadProp;
        if (byName(t.name) != nullptr)
            return kDnErrPtExists;
        *id = insert(t);
        return *id != 0 ? 0 : kDnErrPtBadProp;
    }

    Reply add(const Request& r)
    {
        if (!versionFits(r))
            return code(kDnErrPtBadVersion);
        ByteReader in(r.body);
        TagsLock lk(*this);
        uint32_t id = 0;
        int32_t c = addOne(in, &id);
        if (c == 0 && in.left() != 0)
            c = kDnErrBadRequest;
        if (c != 0)
            return code(c);
        return Reply(ByteWriter().i32(0).u32(id).take());
    }

    Reply addMany(const Request& r)
    {
        if (!versionFits(r))
            return code(kDnErrPtBadVersion);
        ByteReader in(r.body);
        uint32_t n = in.u32();
        if (!in.ok() || n > 100)
            return bad();
        TagsLock lk(*this);
        ByteWriter w;
        w.i32(0);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            int32_t c = addOne(in, &id);
            // After an unreadable entry the start of the next one is unknown, so the batch ends.
            // Other errors are reported per tag: names A, A, B give an id with 0, then id 0 with
            // kDnErrPtExists, then an id with 0.
            if (c == kDnErrBadRequest)
                return bad();
            w.u32(id).i32(c);
        }
        return Reply(w.take());
    }

    Reply remove(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok() || in.left() != 0)
            return bad();
        TagsLock lk(*this);
        // The view has just been synced, so an id missing from it is unknown to the store as well.
        // Changes and registrations that mention the id are left alone.
        if (tags_.erase(id) == 0)
            return code(kDnErrTagNotFound);
        uint64_t version = 0;
        types_->removeTag(id, &version);
        changedHere(version);
        return code(0);
    }

    Reply modify(const Request& r)
    {
        if (!versionFits(r))
            return code(kDnErrPtBadVersion);
        ByteReader in(r.body);
        uint32_t id = in.u32();
        int64_t mask = in.i64();
        TagsLock lk(*this);
        auto it = tags_.find(id);
        if (!in.ok())
            return bad();
        if (it == tags_.end())
            return code(kDnErrTagNotFound);
        // Name and type cannot be modified; a mask with either bit is refused before any of the
        // block is read.
        if (mask & 0x1001)
            return code(kDnErrPtBadProp);
        // Works on a copy, so a short block or trailing bytes leave the stored tag untouched,
        // while fields without a mask bit keep their present values.
        Tag t = it->second;
        if (!readBlock(in, mask, t) || in.left() != 0)
            return bad();
        it->second = t;
        uint64_t version = 0;
        types_->addTag(storeTag(t), &version);  // the class may have changed
        changedHere(version);
        return code(0);
    }

    // 195: per name its id and type; 204 (after a class mask): id, type, class.
    Reply queryIds(const Request& r)
    {
        ByteReader in(r.body);
        const bool basic = r.command == kDnCmdTagBasicInfo;
        int64_t classMask = basic ? in.i64() : 0;
        int32_t n = in.i32();
        std::vector<std::string> names;
        // Testing in.ok() in the loop stops it soon after the body runs out, however large n
        // claims to be. A negative n reads nothing and is refused below.
        for (int32_t i = 0; i < n && in.ok(); ++i)
            names.push_back(in.dnString());
        if (!in.ok() || in.left() != 0 || n < 0)
            return bad();
        TagsLock lk(*this);
        ByteWriter w;
        w.i32(0);
        for (const std::string& name : names) {
            const Tag* t = byName(name);
            // A tag outside the class mask is answered like an unknown name. Entries follow the
            // order of the request, and a failed one is its code alone, so a reader must look at
            // each code before going on.
            if (t == nullptr || !classIn(classMask, t->cls)) {
                w.i32(kDnErrTagNotFound);
                continue;
            }
            w.i32(0).u32(t->id).u8(t->type);
            if (basic)
                w.u8(t->cls);
        }
        w.u32(0);  // closing value
        return Reply(w.take());
    }

    Reply basicProp(const Request& r)
    {
        ByteReader in(r.body);
        int64_t classMask = in.i64();
        int64_t mask = in.i64();
        int32_t n = in.i32();
        std::vector<uint32_t> ids;
        for (int32_t i = 0; i < n && in.ok(); ++i)
            ids.push_back(in.u32());
        if (!in.ok() || in.left() != 0 || n < 0)
            return bad();
        TagsLock lk(*this);
        ByteWriter w;
        w.i32(0);
        for (uint32_t id : ids) {
            auto it = tags_.find(id);
            // Same rule as in queryIds: an unknown id and a class outside the mask give the same
            // code, with no property block after it.
            if (it == tags_.end() || !classIn(classMask, it->second.cls)) {
                w.i32(kDnErrTagNotFound);
                continue;
            }
            w.i32(0);
            writeBlock(w, mask, true, it->second);
        }
        return Reply(w.take());
    }

    Reply total(const Request& r)
    {
        if (!r.body.empty())
            return bad();
        TagsLock lk(*this);
        return Reply(ByteWriter().i32(0).u32((uint32_t)tags_.size()).take());
    }

    Reply changeHis(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t start = in.u32();
        int32_t wanted = in.i32();
        uint32_t collector = in.u32();
        int32_t from = in.i32();
        int32_t to = in.i32();
        if (!in.ok() || in.left() != 0 || wanted < 0)
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<const Change*> hits;
        // Starts at the first id not below start and stops once enough are found. The time range
        // includes both ends.
        for (auto it = changes_.lower_bound(start); it != changes_.end() && (int32_t)hits.size() < wanted; ++it) {
            const Change& c = it->second;
            if (c.moduleId == collector && c.time >= from && c.time <= to)
                hits.push_back(&c);
        }
        ByteWriter w;
        w.i32(0).i32((int32_t)hits.size());
        for (const Change* c : hits)
            w.u32(c->id).u8(c->moduleType).u32(c->moduleId).u8(c->category).u8(c->changeType).u32(c->sourceId).i32(
                c->time);
        if (!hits.empty())
            w.u32(hits.back()->id + 1);
        return Reply(w.take());
    }

    Reply deleteChangeHis(const Request& r)
    {
        ByteReader in(r.body);
        int32_t expired = in.i32();
        if (!in.ok() || in.left() != 0)
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        for (auto it = changes_.begin(); it != changes_.end();)
            it = it->second.time < expired ? changes_.erase(it) : std::next(it);
        return code(0);
    }

    std::shared_ptr<DnStore> types_;
    // Held while the store is called, so nothing the store runs in those calls may come back into
    // a locking method of this class.
    mutable std::mutex mu_;
    // Mutable because const readers such as tag() and tagCount() may have to rebuild the view
    // first.
    mutable std::map<uint32_t, Tag> tags_;  // see TagsLock
    mutable uint64_t seen_ = 0;             // the store's version tags_ shows
    std::map<uint32_t, int32_t> stamps_;
    std::map<uint32_t, Change> changes_;
    std::vector<Registration> registrations_;
};

}  // namespace qdsim

#endif
