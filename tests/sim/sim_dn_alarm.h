// Alarm groups, alarm tags, SPC tags and the alarm and SPC alarm records of a
// simulated data node. install() makes a SimServer answer the alarm commands
// from the state below. Bodies are read and written from the wire layouts,
// independently of the client codec.
//
// Order of record queries. A page of records is ordered by tag id ascending
// and, within one tag, by start time descending (newest first). A group or
// tag-list page request carries a start tag id S and an offset time O: it
// takes the records of tag S started at or before O, then the records of the
// tags after S started at or before the condition's end time, all started at
// or after the condition's start time, up to the wanted count. The one-tag
// request has no offset: its records start at or before the condition's end
// time. So a client that continues at the last record's tag and that record's
// start time minus 1 ms gets every record once, as long as the start times of
// one tag are distinct.
//
// Record filters: bit n of a query mask accepts value n of its field; a mask
// of 0 accepts every value.
#ifndef QDSIM_DN_ALARM_H
#define QDSIM_DN_ALARM_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_notify.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdAmAddTag = 30;
constexpr int32_t kDnCmdAmDeleteTag = 32;
constexpr int32_t kDnCmdAmModifyTag = 35;
constexpr int32_t kDnCmdAmAddGroup = 37;
constexpr int32_t kDnCmdAmDeleteGroup = 39;
constexpr int32_t kDnCmdAmModifyGroup = 40;
constexpr int32_t kDnCmdAmChildTags = 44;
constexpr int32_t kDnCmdAmChildGroups = 45;
constexpr int32_t kDnCmdAmSnapshots = 46;
constexpr int32_t kDnCmdAmTagRecords = 47;
constexpr int32_t kDnCmdAmGroupRecords = 48;
constexpr int32_t kDnCmdAmAck = 49;
constexpr int32_t kDnCmdAmComment = 50;
constexpr int32_t kDnCmdAmTagsRecords = 162;
constexpr int32_t kDnCmdSpcChildTags = 184;
constexpr int32_t kDnCmdSpcAck = 185;
constexpr int32_t kDnCmdSpcSnapshots = 186;
constexpr int32_t kDnCmdSpcRegister = 187;
constexpr int32_t kDnCmdSpcUnregister = 188;
constexpr int32_t kDnCmdSpcTagRecords = 189;
constexpr int32_t kDnCmdSpcTagsRecords = 190;
constexpr int32_t kDnCmdSpcGroupRecords = 191;
constexpr int32_t kDnCmdSpcComment = 192;

constexpr int32_t kDnErrNoAlarm = 119512;       // snapshot of a tag without records
constexpr int32_t kDnErrGroupExists = 117020;  // an alarm group with that id exists
constexpr int32_t kDnErrNoGroup = 117021;  // no alarm group with that id
constexpr int32_t kDnErrTagExists = 117022;  // an alarm tag with that id exists
constexpr int32_t kDnErrNoSuchAlarm = 117023;  // acknowledged or commented alarm not found

// An alarm tag as the add and modify blocks carry it.
struct SimAlarmTag {
    std::string name;
    uint32_t id = 0;
    uint8_t recAccess = 0;
    uint32_t normalGroup = 0;
    uint32_t ownerGroup = 0;
    uint8_t type = 0;
    uint8_t tagClass = 0;
    std::string tests[4];
    std::string actions[4];
    uint32_t source = 0;
    uint32_t group = 0;
    uint8_t autoAck = 0;
    int32_t timeDeadBand = 0;
    float valueDeadBand = 0;
};

// Condition of a record query as it travels.
struct SimRecQuery {
    DnTime start, end;
    int8_t prior = 0, type = 0, ack = 0, restore = 0, comment = 0;
};

class DnAlarmStore : public std::enable_shared_from_this<DnAlarmStore> {
public:
    // ---- state
    void addGroup(uint32_t id, uint32_t parent)
    {
        std::lock_guard<std::mutex> lk(mu_);
        groups_[id] = parent;
    }
    bool hasGroup(uint32_t id, uint32_t* parent = nullptr) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = groups_.find(id);
        if (it == groups_.end())
            return false;
        if (parent)
            *parent = it->second;
        return true;
    }
    void addAlarmTag(const SimAlarmTag& tag)
    {
        std::lock_guard<std::mutex> lk(mu_);
        tags_[tag.id] = tag;
    }
    bool alarmTag(uint32_t id, SimAlarmTag* out) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tags_.find(id);
        if (it == tags_.end())
            return false;
        *out = it->second;
        return true;
    }
    void addSpcTag(uint32_t id, uint32_t group)
    {
        std::lock_guard<std::mutex> lk(mu_);
        spcTags_[id] = group;
    }
    void addAlarm(const DnAlarmRecord& r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        alarms_[r.tagId].push_back(r);
    }
    void addSpcAlarm(const DnSpcAlarmRecord& r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        spcAlarms_[r.tagId].push_back(r);
    }
    std::vector<DnAlarmRecord> alarms(uint32_t tag) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = alarms_.find(tag);
        return it == alarms_.end() ? std::vector<DnAlarmRecord>() : it->second;
    }
    std::vector<DnSpcAlarmRecord> spcAlarms(uint32_t tag) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = spcAlarms_.find(tag);
        return it == spcAlarms_.end() ? std::vector<DnSpcAlarmRecord>() : it->second;
    }
    int spcRegistrations() const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return spcRegistered_;
    }

    void install(SimServer& server);

    // ---- record writers: the masked fields in bit order
    static void writeAlarm(ByteWriter& w, const DnAlarmRecord& r, uint64_t mask)
    {
        const DnTime* times[4] = {&r.start, &r.end, &r.ack, &r.comment};
        const uint8_t flags[5] = {r.acked, r.restored, r.priority, r.ackType, r.alarmType};
        const std::string* texts[5] = {&r.srcValue, &r.test, &r.commentText, &r.acker, &r.commentor};
        if (mask & 1)
            w.u32(r.tagId);
        for (int i = 0; i < 4; ++i)
            if (mask & (1u << (1 + i)))
                w.i32(times[i]->sec).i16(times[i]->msec);
        for (int i = 0; i < 5; ++i)
            if (mask & (1u << (5 + i)))
                w.u8(flags[i]);
        for (int i = 0; i < 5; ++i)
            if (mask & (1u << (10 + i)))
                w.dnString(*texts[i]);
        if (mask & 0x8000)
            w.u8(r.commented);
    }

    static void writeSpcAlarm(ByteWriter& w, const DnSpcAlarmRecord& r, uint64_t mask)
    {
        const DnTime* times[4] = {&r.start, &r.end, &r.ack, &r.comment};
        const uint8_t flags[5] = {r.acked, r.ackType, r.restored, r.commented, uint8_t(r.value)};
        const std::string* texts[4] = {&r.srcValue, &r.commentText, &r.acker, &r.commentor};
        if (mask & 1)
            w.u32(r.tagId);
        for (int i = 0; i < 4; ++i)
            if (mask & (1u << (1 + i)))
                w.i32(times[i]->sec).i16(times[i]->msec);
        for (int i = 0; i < 5; ++i)
            if (mask & (1u << (5 + i)))
                w.u8(flags[i]);
        if (mask & 0x400)
            for (uint32_t rule : r.rules)
                w.u32(rule);
        for (int i = 0; i < 4; ++i)
            if (mask & (1u << (11 + i)))
                w.dnString(*texts[i]);
    }

private:
    static bool spc(const Request& r)
    {
        return r.command == kDnCmdSpcSnapshots || r.command == kDnCmdSpcTagRecords ||
               r.command == kDnCmdSpcGroupRecords || r.command == kDnCmdSpcTagsRecords || r.command == kDnCmdSpcAck ||
               r.command == kDnCmdSpcComment;
    }
    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }
    static Reply bad() { return code(kDnErrBadRequest); }
    static DnTime readTime(ByteReader& in)
    {
        DnTime t;
        t.sec = in.i32();
        t.msec = in.i16();
        return t;
    }
    static bool notAfter(const DnTime& a, const DnTime& b)
    {
        return a.sec < b.sec || (a.sec == b.sec && a.msec <= b.msec);
    }
    static bool accepts(int8_t mask, uint8_t value)
    {
        return mask == 0 || (value < 8 && ((uint8_t(mask) >> value) & 1));
    }

    // ---- groups
    Reply addGroupReq(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32(), parent = in.u32();
        if (!in.ok())
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        if (!groups_.emplace(id, parent).second)
            return code(kDnErrGroupExists);
        return code(0);
    }
    Reply deleteGroupReq(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        return code(groups_.erase(id) ? 0 : kDnErrNoGroup);
    }
    // u32 id, u8 item, and for the parent item (0) a u32 parent.
    Reply modifyGroupReq(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        uint8_t item = in.u8();
        uint32_t parent = item == 0 ? in.u32() : 0;
        if (!in.ok())
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        auto it = groups_.find(id);
        if (it == groups_.end())
            return code(kDnErrNoGroup);
        if (item == 0)
            it->second = parent;
        return code(0);
    }
    // u32 group, u16 wanted, u32 start id -> ids from the start id upwards;
    // the next page starts after the last id sent.
    Reply children(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t group = in.u32();
        uint16_t wanted = in.u16();
        uint32_t start = in.u32();
        if (!in.ok())
            return bad();
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (r.command == kDnCmdAmChildGroups) {
                for (const auto& g : groups_)
                    if (g.second == group && g.first >= start)
                        ids.push_back(g.first);
            } else if (r.command == kDnCmdAmChildTags) {
                for (const auto& t : tags_)
                    if (t.second.group == group && t.first >= start)
                        ids.push_back(t.first);
            } else {
                for (const auto& t : spcTags_)
                    if (t.second == group && t.first >= start)
                        ids.push_back(t.first);
            }
        }
        if (ids.size() > wanted)
            ids.resize(wanted);
        ByteWriter w;
        w.i32(0).u16(uint16_t(ids.size()));
        if (ids.empty())
            return w.take();
        for (uint32_t id : ids)
            w.u32(id);
        w.u32(ids.back() + 1);
        return w.take();
    }

    // ---- alarm tags: the property block, fields in block order
    static bool readBlock(ByteReader& in, SimAlarmTag& t)
    {
        uint64_t mask = in.u64();
        if (mask & 0x1)
            t.name = in.dnString();
        if (mask & 0x100)
            t.recAccess = in.u8();
        if (mask & 0x4)
            t.normalGroup = in.u32();
        if (mask & 0x2)
            t.ownerGroup = in.u32();
        if (mask & 0x1)
            t.id = in.u32();
        if (mask & 0x1000)
            t.type = in.u8();
        if (mask & 0x2000)
            t.tagClass = in.u8();
        for (int i = 0; i < 4; ++i)
            if (mask & (0x10000ull << i))
                t.tests[i] = in.dnString();
        for (int i = 0; i < 4; ++i)
            if (mask & (0x100000ull << i))
                t.actions[i] = in.dnString();
        if (mask & 0x1000000)
            t.source = in.u32();
        if (mask & 0x2000000)
            t.group = in.u32();
        if (mask & 0x4000000)
            t.autoAck = in.u8();
        if (mask & 0x8000000)
            t.timeDeadBand = in.i32();
        if (mask & 0x10000000)
            t.valueDeadBand = in.f32();
        return in.ok() && in.left() == 0;
    }
    Reply addTagReq(const Request& r)
    {
        ByteReader in(r.body);
        SimAlarmTag t;
        if (!readBlock(in, t))
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        if (!tags_.emplace(t.id, t).second)
            return code(kDnErrTagExists);
        return code(0);
    }
    Reply deleteTagReq(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        if (!in.ok())
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        return code(tags_.erase(id) ? 0 : kDnErrTagNotFound);
    }
    Reply modifyTagReq(const Request& r)
    {
        ByteReader in(r.body);
        uint32_t id = in.u32();
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tags_.find(id);
        if (!in.ok())
            return bad();
        if (it == tags_.end())
            return code(kDnErrTagNotFound);
        SimAlarmTag t = it->second;
        if (!readBlock(in, t))
            return bad();
        t.id = id;
        it->second = t;
        return code(0);
    }

    // ---- records
    // u64 mask, u16 n, n ids, n flag bytes -> per tag a code and, for 0,
    // its newest record.
    Reply snapshots(const Request& r)
    {
        ByteReader in(r.body);
        uint64_t mask = in.u64();
        uint16_t n = in.u16();
        std::vector<uint32_t> ids;
        for (uint16_t i = 0; i < n; ++i)
            ids.push_back(in.u32());
        in.skip(n);
        if (!in.ok())
            return bad();
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        for (uint32_t id : ids) {
            if (spc(r))
                writeNewest(w, spcAlarms_, id, mask);
            else
                writeNewest(w, alarms_, id, mask);
        }
        return w.take();
    }
    // A code and, for 0, the newest record of one tag.
    template <class R>
    static void writeNewest(ByteWriter& w, const std::map<uint32_t, std::vector<R>>& store, uint32_t id,
                            uint64_t mask)
    {
        auto it = store.find(id);
        if (it == store.end() || it->second.empty()) {
            w.i32(kDnErrNoAlarm);
            return;
        }
        w.i32(0);
        write(w, newest(it->second), mask);
    }
    template <class R>
    static const R& newest(const std::vector<R>& v)
    {
        return *std::max_element(v.begin(), v.end(),
                                 [](const R& a, const R& b) { return notAfter(a.start, b.start) && !notAfter(b.start, a.start); });
    }

    // Record pages of 47/48/162 and 189/191/190, in the order described at
    // the top of this file.
    Reply records(const Request& r)
    {
        const bool isSpc = spc(r);
        const bool oneTag = r.command == kDnCmdAmTagRecords || r.command == kDnCmdSpcTagRecords;
        const bool group = r.command == kDnCmdAmGroupRecords || r.command == kDnCmdSpcGroupRecords;
        ByteReader in(r.body);
        uint64_t mask = in.u64();
        std::set<uint32_t> tagSet;
        uint32_t groupId = 0, startTag = 0;
        DnTime offset;
        if (oneTag) {
            tagSet.insert(in.u32());
        } else if (group) {
            groupId = in.u32();
            startTag = in.u32();
            offset = readTime(in);
        } else {
            uint32_t n = in.u32();
            if (n > in.left() / 4)
                return bad();
            for (uint32_t i = 0; i < n; ++i)
                tagSet.insert(in.u32());
            startTag = in.u32();
            offset = readTime(in);
        }
        uint16_t wanted = in.u16();
        SimRecQuery q;
        q.start = readTime(in);
        q.end = readTime(in);
        if (isSpc) {
            q.ack = in.i8();
            q.restore = in.i8();
            q.comment = in.i8();
        } else {
            q.prior = in.i8();
            q.type = in.i8();
            q.ack = in.i8();
            q.restore = in.i8();
            q.comment = in.i8();
        }
        if (!in.ok())
            return bad();
        if (oneTag)
            offset = q.end;

        std::lock_guard<std::mutex> lk(mu_);
        if (group) {
            if (isSpc) {
                for (const auto& t : spcTags_)
                    if (t.second == groupId)
                        tagSet.insert(t.first);
            } else {
                for (const auto& t : tags_)
                    if (t.second.group == groupId)
                        tagSet.insert(t.first);
            }
        }
        ByteWriter body;
        int32_t count = 0;
        for (uint32_t tag : tagSet) {
            if (tag < startTag)
                continue;
            const DnTime& limit = tag == startTag ? offset : q.end;
            if (isSpc)
                count += page(body, spcAlarms_, tag, limit, q, wanted - count, mask);
            else
                count += page(body, alarms_, tag, limit, q, wanted - count, mask);
            if (count >= wanted)
                break;
        }
        ByteWriter w;
        w.i32(0).i32(count).bytes(body.data());
        return w.take();
    }

    bool matches(const DnAlarmRecord& a, const SimRecQuery& q) const
    {
        return accepts(q.prior, a.priority) && accepts(q.type, a.alarmType) && accepts(q.ack, a.acked) &&
               accepts(q.restore, a.restored) && accepts(q.comment, a.commented);
    }
    bool matches(const DnSpcAlarmRecord& a, const SimRecQuery& q) const
    {
        return accepts(q.ack, a.acked) && accepts(q.restore, a.restored) && accepts(q.comment, a.commented);
    }
    static void write(ByteWriter& w, const DnAlarmRecord& a, uint64_t mask) { writeAlarm(w, a, mask); }
    static void write(ByteWriter& w, const DnSpcAlarmRecord& a, uint64_t mask) { writeSpcAlarm(w, a, mask); }

    // Writes up to `room` records of one tag, newest first.
    template <class R>
    int32_t page(ByteWriter& w, const std::map<uint32_t, std::vector<R>>& store, uint32_t tag, const DnTime& limit,
                 const SimRecQuery& q, int32_t room, uint64_t mask) const
    {
        auto it = store.find(tag);
        if (it == store.end() || room <= 0)
            return 0;
        std::vector<const R*> recs;
        for (const R& a : it->second)
            if (notAfter(a.start, limit) && notAfter(q.start, a.start) && matches(a, q))
                recs.push_back(&a);
        std::sort(recs.begin(), recs.end(),
                  [](const R* a, const R* b) { return notAfter(b->start, a->start) && !notAfter(a->start, b->start); });
        int32_t n = 0;
        for (const R* a : recs) {
            if (n == room)
                break;
            write(w, *a, mask);
            ++n;
        }
        return n;
    }

    template <class R>
    R* find(std::map<uint32_t, std::vector<R>>& store, uint32_t tag, const DnTime& t)
    {
        auto it = store.find(tag);
        if (it == store.end())
            return nullptr;
        for (R& a : it->second)
            if (a.start.sec == t.sec && a.start.msec == t.msec)
                return &a;
        return nullptr;
    }

    template <class R, class Fn>
    static bool applyTo(R* a, Fn& fn)
    {
        if (a == nullptr)
            return false;
        fn(*a);
        return true;
    }
    // Applies `fn` to the record of each (id, start time) of the request's
    // kind; a missing one makes the result kDnErrNoSuchAlarm, the rest are
    // still applied. Caller holds mu_.
    template <class Fn>
    int32_t updateAlarms(const Request& r, const std::vector<uint32_t>& ids, const std::vector<DnTime>& times,
                         Fn fn)
    {
        int32_t result = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            const bool found = spc(r) ? applyTo(find(spcAlarms_, ids[i], times[i]), fn)
                                      : applyTo(find(alarms_, ids[i], times[i]), fn);
            if (!found)
                result = kDnErrNoSuchAlarm;
        }
        return result;
    }

    // u16 n, n ids, n start times (6 bytes) -> acknowledged by a user.
    Reply ack(const Request& r)
    {
        ByteReader in(r.body);
        uint16_t n = in.u16();
        std::vector<uint32_t> ids;
        for (uint16_t i = 0; i < n; ++i)
            ids.push_back(in.u32());
        std::vector<DnTime> times;
        for (uint16_t i = 0; i < n; ++i)
            times.push_back(readTime(in));
        if (!in.ok() || in.left() != 0)
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        return code(updateAlarms(r, ids, times, [](auto& a) {
            a.acked = 1;
            a.ackType = 1;
        }));
    }

    // u16 n, n ids, n 8-byte time slots, u16 length, the comment with its NUL.
    Reply comment(const Request& r)
    {
        ByteReader in(r.body);
        uint16_t n = in.u16();
        std::vector<uint32_t> ids;
        for (uint16_t i = 0; i < n; ++i)
            ids.push_back(in.u32());
        std::vector<DnTime> times;
        for (uint16_t i = 0; i < n; ++i) {
            times.push_back(readTime(in));
            in.u16();
        }
        std::string text = in.dnString();
        if (!in.ok() || in.left() != 0)
            return bad();
        std::lock_guard<std::mutex> lk(mu_);
        return code(updateAlarms(r, ids, times, [&text](auto& a) {
            a.commented = 1;
            a.commentText = text;
        }));
    }

    Reply spcRegister(const Request& r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        spcRegistered_ += r.command == kDnCmdSpcRegister ? 1 : -1;
        return code(0);
    }

    mutable std::mutex mu_;
    std::map<uint32_t, uint32_t> groups_;  // id -> parent
    std::map<uint32_t, SimAlarmTag> tags_;
    std::map<uint32_t, uint32_t> spcTags_;  // id -> alarm group
    std::map<uint32_t, std::vector<DnAlarmRecord>> alarms_;
    std::map<uint32_t, std::vector<DnSpcAlarmRecord>> spcAlarms_;
    int spcRegistered_ = 0;
};

}  // namespace qdsim

#endif
