// Snapshots and history of a simulated data node, kept in memory. install()
// makes a SimServer answer the snapshot saves (2, 250, 194), the snapshot
// query (4), the change and REST registrations (241-247) and the history
// commands (7 raw records, 8/168/227 interpolation, 9 delete, 10 modify,
// 11 records after a time, 12 count) from it, and push snapshot and value
// changes to the connections that registered for them. Tag types come from
// the node's DnStore.
//
// Every saved value joins the tag's history (a value at an existing time
// replaces it); the snapshot is the latest value saved.
#ifndef QDSIM_DN_HISTORY_H
#define QDSIM_DN_HISTORY_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "sim/sim_bytes.h"
#include "sim/sim_dn_notify.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

namespace qdsim {

constexpr int32_t kDnCmdSaveSnapshots = 2;
constexpr int32_t kDnCmdQuerySnapshots = 4;
constexpr int32_t kDnCmdQueryRaw = 7;
constexpr int32_t kDnCmdInterp = 8;
constexpr int32_t kDnCmdDeleteRecord = 9;
constexpr int32_t kDnCmdModifyRecord = 10;
constexpr int32_t kDnCmdQueryAfter = 11;
constexpr int32_t kDnCmdCountRecords = 12;
constexpr int32_t kDnCmdInterpByMode = 168;
constexpr int32_t kDnCmdSaveDisorder = 194;
constexpr int32_t kDnCmdTagsInterpByMode = 227;
constexpr int32_t kDnCmdRegisterSnapshot = 241;
constexpr int32_t kDnCmdUnregisterSnapshot = 242;
constexpr int32_t kDnCmdRegisterValueChange = 243;
constexpr int32_t kDnCmdUnregisterValueChange = 244;
constexpr int32_t kDnCmdUnregisterSomeTags = 245;
constexpr int32_t kDnCmdRegisterRest = 246;
constexpr int32_t kDnCmdUnregisterRest = 247;
constexpr int32_t kDnCmdSaveSnapshotsNoWait = 250;

// Results of the history handlers (kDnErrTagNotFound as in DnStore).
constexpr int32_t kDnErrSomeRecordsFailed = 111157;  // save: per-record codes follow
constexpr int32_t kDnErrNoSnapshot = 117003;         // the tag has no value yet
constexpr int32_t kDnErrNoSnapshotRecord = 111154;   // no snapshot, the code setNoSnapshotCode may choose
constexpr int32_t kDnErrRecordNotFound = 117004;     // no record at that time
constexpr int32_t kDnErrNoValueBefore = 117005;      // interpolation before the first record
constexpr int32_t kDnErrTypeMismatch = 117006;       // a saved record's type is not the tag's

// A 16-bit per-item code on the wire: codes above 110000 travel as the code
// less 90000.
inline uint16_t dnItemCode(int32_t code)
{
    return uint16_t(code > 110000 ? code - 90000 : code);
}

class DnHistory : public std::enable_shared_from_this<DnHistory> {
public:
    struct Value {
        int32_t sec = 0;
        int16_t msec = 0;
        uint16_t quality = 0;
        uint8_t type = 0;
        Bytes value;  // the value as it follows the type byte on the wire
        int64_t ms() const { return int64_t(sec) * 1000 + msec; }
    };

    explicit DnHistory(std::shared_ptr<DnStore> tags) : tags_(std::move(tags)) {}

    void install(SimServer& server);

    // ---- direct access for tests
    bool snapshot(uint32_t tag, Value* out) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = snapshots_.find(tag);
        if (it == snapshots_.end())
            return false;
        *out = it->second;
        return true;
    }
    std::vector<Value> history(uint32_t tag) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Value> out;
        auto it = history_.find(tag);
        if (it != history_.end())
            for (const auto& kv : it->second)
                out.push_back(kv.second);
        return out;
    }
    // The per-item code a snapshot query gives a tag without a value
    // (kDnErrNoSnapshot until set).
    void setNoSnapshotCode(int32_t c)
    {
        std::lock_guard<std::mutex> lk(mu_);
        noSnapshotCode_ = c;
    }
    // On: a tags-disorder save naming any unknown tag is refused whole with
    // 117001 and stores nothing (off, the default: the known tags' records
    // are stored and the request still answers 117001).
    void refuseWholeSaveOnUnknownTag(bool on)
    {
        std::lock_guard<std::mutex> lk(mu_);
        refuseWholeSave_ = on;
    }
    // Puts one numeric record straight into a tag's history (no snapshot
    // change, no pushes); false when the tag is unknown or not numeric.
    bool putHistory(uint32_t tag, int32_t sec, int16_t msec, uint16_t quality, double x)
    {
        uint8_t type = 0;
        if (!typeOf(tag, &type) || type > 4)
            return false;
        Value v;
        v.sec = sec;
        v.msec = msec;
        v.quality = quality;
        v.type = type;
        v.value = fromNumber(type, x);
        std::lock_guard<std::mutex> lk(mu_);
        history_[tag][v.ms()] = v;
        return true;
    }
    // Stores one numeric value as another client's save would (quality 192)
    // and pushes the change to the connections registered for the tag. The
    // number of open connections the snapshot change reached; -1 when the
    // tag is unknown or not numeric.
    int savePushed(SimServer& srv, uint32_t tag, int32_t sec, double x)
    {
        Value v;
        if (!typeOf(tag, &v.type) || v.type > 4)
            return -1;
        v.sec = sec;
        v.quality = 192;
        v.value = fromNumber(v.type, x);
        std::vector<Push> pushes;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (storeLocked(tag, v, pushes) != 0)
                return -1;
        }
        int reached = 0;
        for (const Push& p : pushes)
            if (srv.notifyDataNode(p.type, p.body, p.conn) == 0 && p.type == kDnNotifySnapshot)
                ++reached;
        return reached;
    }
    // The open connections registered for snapshot changes of the tag.
    size_t snapshotSubscribers(const SimServer& srv, uint32_t tag) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (const auto& sub : snapSubs_)
            if (sub.second.count(tag) != 0 && srv.isOpen(sub.first))
                ++n;
        return n;
    }
    // Puts one value straight into a tag's history and, when it is the
    // latest, its snapshot (no pushes). raw: the value's bytes as they follow
    // the type byte on the wire, a string's or blob's without their length
    // (so a string may hold bytes after a NUL). False when the tag is unknown
    // or the bytes do not fit its type.
    bool putValue(uint32_t tag, int32_t sec, int16_t msec, uint16_t quality, const Bytes& raw)
    {
        Value v;
        if (!typeOf(tag, &v.type))
            return false;
        v.sec = sec;
        v.msec = msec;
        v.quality = quality;
        if (v.type >= 6) {
            if (raw.empty() || raw.size() > 1000)
                return false;
            v.value = ByteWriter().u16(uint16_t(raw.size())).bytes(raw).take();
        } else {
            if (raw.size() != valueLen(v.type))
                return false;
            v.value = raw;
        }
        std::lock_guard<std::mutex> lk(mu_);
        history_[tag][v.ms()] = v;
        auto it = snapshots_.find(tag);
        if (it == snapshots_.end() || it->second.ms() <= v.ms())
            snapshots_[tag] = v;
        return true;
    }
    // Interpolation replies (commands 8 and 168) answer at most the first n
    // wanted times and then end with a trailing code of 0, leaving the rest
    // unanswered; -1 (the default) answers every time.
    void answerInterpAtMost(int32_t n)
    {
        std::lock_guard<std::mutex> lk(mu_);
        interpAtMost_ = n;
    }
    // Interpolations whose previous record is halt (quality 0xFFFF) answer
    // with this per-item code instead of a value; 0 (the default) answers
    // them like any other.
    void setHaltInterpCode(int32_t c)
    {
        std::lock_guard<std::mutex> lk(mu_);
        haltInterpCode_ = c;
    }
    size_t restPairs(uint64_t conn) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = rest_.find(conn);
        return it == rest_.end() ? 0 : it->second.size();
    }

    // ---- record forms shared by the handlers
    static size_t valueLen(uint8_t type)
    {
        static const size_t lens[] = {1, 2, 4, 4, 8, 1};
        return type < 6 ? lens[type] : 0;
    }
    // Reads the value of a record of the given type; false on a bad type or
    // length.
    static bool readValue(ByteReader& in, uint8_t type, Bytes* value)
    {
        if (type > 7)
            return false;
        if (type >= 6) {
            uint16_t n = in.u16();
            if (!in.ok() || n == 0 || n > 1000)
                return false;
            ByteWriter w;
            w.u16(n).bytes(in.bytes(n));
            *value = w.take();
        } else {
            *value = in.bytes(valueLen(type));
        }
        return in.ok();
    }
    static bool readTyped(ByteReader& in, Value* v)
    {
        v->sec = in.i32();
        v->msec = in.i16();
        v->quality = in.u16();
        v->type = in.u8();
        return in.ok() && readValue(in, v->type, &v->value);
    }
    static bool readUntyped(ByteReader& in, uint8_t type, Value* v)
    {
        v->sec = in.i32();
        v->msec = in.i16();
        v->quality = in.u16();
        v->type = type;
        return in.ok() && readValue(in, type, &v->value);
    }
    static void writeUntyped(ByteWriter& w, const Value& v)
    {
        w.i32(v.sec).i16(v.msec).u16(v.quality).bytes(v.value);
    }

private:
    struct Push {
        uint64_t conn;
        uint16_t type;
        Bytes body;
    };

    static Reply code(int32_t c) { return Reply(ByteWriter().i32(c).take()); }

    bool typeOf(uint32_t tag, uint8_t* type) const { return tags_->tagType(tag, type); }

    // A request naming one tag: a short body first, then an unknown tag.
    int32_t checkTag(const ByteReader& in, uint32_t tag, uint8_t* type) const
    {
        if (!in.ok())
            return kDnErrBadRequest;
        return typeOf(tag, type) ? 0 : kDnErrTagNotFound;
    }

    static int64_t msOf(uint32_t sec, uint16_t msec) { return int64_t(sec) * 1000 + msec; }
    // A wire time: u32 seconds, u16 milliseconds.
    static int64_t readTime(ByteReader& in)
    {
        uint32_t sec = in.u32();
        uint16_t msec = in.u16();
        return msOf(sec, msec);
    }

    // Stores one value; queues the change pushes it causes. Caller holds mu_.
    int32_t storeLocked(uint32_t tag, const Value& v, std::vector<Push>& pushes)
    {
        uint8_t type = 0;
        if (!typeOf(tag, &type))
            return kDnErrTagNotFound;
        if (type != v.type)
            return kDnErrTypeMismatch;
        history_[tag][v.ms()] = v;
        auto it = snapshots_.find(tag);
        if (it != snapshots_.end() && v.ms() < it->second.ms())
            return 0;  // an older value only joins the history
        bool valueChanged = it == snapshots_.end() || it->second.value != v.value;
        snapshots_[tag] = v;
        ByteWriter entry;
        entry.u16(uint16_t(2 + 4 + 9 + v.value.size())).u32(tag).i32(v.sec).i16(v.msec).u16(v.quality).u8(v.type)
            .bytes(v.value);
        const Bytes e = entry.take();
        for (const auto& sub : snapSubs_)
            if (sub.second.count(tag))
                append(pushes, sub.first, kDnNotifySnapshot, e);
        if (valueChanged)
            for (const auto& sub : valueSubs_)
                if (sub.second.count(tag))
                    append(pushes, sub.first, kDnNotifyValueChange, e);
        return 0;
    }

    // Entries of one request reach each connection as one message per type.
    static void append(std::vector<Push>& pushes, uint64_t conn, uint16_t type, const Bytes& entry)
    {
        for (Push& p : pushes)
            if (p.conn == conn && p.type == type) {
                p.body.insert(p.body.end(), entry.begin(), entry.end());
                return;
            }
        pushes.push_back(Push{conn, type, entry});
    }

    static void send(SimServer& srv, const std::vector<Push>& pushes)
    {
        for (const Push& p : pushes)
            srv.notifyDataNode(p.type, p.body, p.conn);
    }

    // 2 and 250: u16 n, n tag ids, n flag bytes, n typed records.
    Reply saveSnapshots(SimServer& srv, const Request& r)
    {
        ByteReader in(r.body);
        uint16_t n = in.u16();
        std::vector<uint32_t> ids(n);
        for (auto& id : ids)
            id = in.u32();
        in.skip(n);
        std::vector<Value> values(n);
        for (auto& v : values)
            if (!readTyped(in, &v))
                break;
        const bool noWait = r.command == kDnCmdSaveSnapshotsNoWait;
        if (!in.ok() || in.left() != 0)
            return noWait ? Reply::none() : code(kDnErrBadRequest);
        std::vector<int32_t> codes(n);
        std::vector<Push> pushes;
        bool anyFailed = false;
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (size_t i = 0; i < n; ++i) {
                codes[i] = storeLocked(ids[i], values[i], pushes);
                anyFailed = anyFailed || codes[i] != 0;
            }
        }
        send(srv, pushes);
        if (noWait)
            return Reply::none();
        if (!anyFailed)
            return code(0);
        ByteWriter w;
        w.i32(kDnErrSomeRecordsFailed);
        for (int32_t c : codes)
            w.u16(dnItemCode(c));
        return Reply(w.take());
    }

    // 194: u16 total, then groups of u32 tag id, u16 k, k typed records.
    Reply saveDisorder(SimServer& srv, const Request& r)
    {
        ByteReader in(r.body);
        uint16_t total = in.u16();
        std::vector<std::pair<uint32_t, Value>> recs;
        while (in.ok() && recs.size() < total) {
            uint32_t tag = in.u32();
            uint16_t k = in.u16();
            if (!in.ok() || k == 0)
                return code(kDnErrBadRequest);
            for (uint16_t j = 0; j < k; ++j) {
                Value v;
                if (!readTyped(in, &v))
                    return code(kDnErrBadRequest);
                recs.emplace_back(tag, v);
            }
        }
        if (!in.ok() || recs.size() != total || in.left() != 0)
            return code(kDnErrBadRequest);
        int32_t result = 0;
        std::vector<Push> pushes;
        {
            std::lock_guard<std::mutex> lk(mu_);
            uint8_t type = 0;
            if (refuseWholeSave_)
                for (const auto& tv : recs)
                    if (!typeOf(tv.first, &type))
                        return code(kDnErrTagNotFound);
            for (const auto& tv : recs) {
                int32_t c = storeLocked(tv.first, tv.second, pushes);
                if (c != 0)
                    result = c;
            }
        }
        send(srv, pushes);
        return code(result);
    }

    // 4: u16 n, n tag ids, n flag bytes.
    Reply querySnapshots(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint16_t n = in.u16();
        std::vector<uint32_t> ids(n);
        for (auto& id : ids)
            id = in.u32();
        in.skip(n);
        if (!in.ok())
            return code(kDnErrBadRequest);
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        for (uint32_t id : ids) {
            uint8_t type = 0;
            auto it = snapshots_.find(id);
            if (!typeOf(id, &type))
                w.u16(dnItemCode(kDnErrTagNotFound));
            else if (it == snapshots_.end())
                w.u16(dnItemCode(noSnapshotCode_));
            else
                writeUntyped(w.u16(0), it->second);
        }
        return Reply(w.take());
    }

    // 241, 243, 245: i32 n, n tag ids; 242, 244: the head alone.
    Reply registration(SimServer&, const Request& r)
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (r.command == kDnCmdUnregisterSnapshot) {
            snapSubs_.erase(r.conn);
            return code(0);
        }
        if (r.command == kDnCmdUnregisterValueChange) {
            valueSubs_.erase(r.conn);
            return code(0);
        }
        ByteReader in(r.body);
        int32_t n = in.i32();
        if (!in.ok() || n < 0 || size_t(n) * 4 != in.left())
            return code(kDnErrBadRequest);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t id = in.u32();
            if (r.command == kDnCmdRegisterSnapshot)
                snapSubs_[r.conn].insert(id);
            else if (r.command == kDnCmdRegisterValueChange)
                valueSubs_[r.conn].insert(id);
            else
                snapSubs_[r.conn].erase(id);
        }
        return code(0);
    }

    // 246, 247: i32 n, n (tag id, field id) pairs.
    Reply restRegistration(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        int32_t n = in.i32();
        if (!in.ok() || n < 0 || size_t(n) * 8 != in.left())
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t tag = in.u32();
            uint32_t field = in.u32();
            if (r.command == kDnCmdRegisterRest)
                rest_[r.conn].insert({tag, field});
            else
                rest_[r.conn].erase({tag, field});
        }
        return code(0);
    }

    // 7: u32 tag, start and end (u32 s, u16 ms), u16 most wanted. Records of
    // the closed interval, newest first.
    Reply queryRaw(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint32_t tag = in.u32();
        int64_t start = readTime(in);
        int64_t end = readTime(in);
        uint16_t most = in.u16();
        uint8_t type = 0;
        if (int32_t err = checkTag(in, tag, &type))
            return code(err);
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        auto h = history_.find(tag);
        if (h != history_.end() && start <= end) {
            size_t n = 0;
            for (auto it = h->second.upper_bound(end); it != h->second.begin() && n < most;) {
                --it;
                if (it->first < start)
                    break;
                writeUntyped(w, it->second);
                ++n;
            }
        }
        return Reply(w.take());
    }

    // 11: u32 tag, u32 s, u16 ms, u16 most wanted. Records from that time on,
    // oldest first.
    Reply queryAfter(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint32_t tag = in.u32();
        int64_t from = readTime(in);
        uint16_t most = in.u16();
        uint8_t type = 0;
        if (int32_t err = checkTag(in, tag, &type))
            return code(err);
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        auto h = history_.find(tag);
        if (h != history_.end()) {
            size_t n = 0;
            for (auto it = h->second.lower_bound(from); it != h->second.end() && n < most; ++it, ++n)
                writeUntyped(w, it->second);
        }
        return Reply(w.take());
    }

    // 12: u32 tag, start, end. The number of records of the closed interval.
    Reply countRecords(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint32_t tag = in.u32();
        int64_t start = readTime(in);
        int64_t end = readTime(in);
        uint8_t type = 0;
        if (int32_t err = checkTag(in, tag, &type))
            return code(err);
        int32_t n = 0;
        std::lock_guard<std::mutex> lk(mu_);
        auto h = history_.find(tag);
        if (h != history_.end() && start <= end)
            for (auto it = h->second.lower_bound(start); it != h->second.end() && it->first <= end; ++it)
                ++n;
        return Reply(ByteWriter().i32(0).i32(n).take());
    }

    // 9: u32 tag, u32 s, u16 ms.
    Reply deleteRecord(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint32_t tag = in.u32();
        int64_t at = readTime(in);
        uint8_t type = 0;
        if (int32_t err = checkTag(in, tag, &type))
            return code(err);
        std::lock_guard<std::mutex> lk(mu_);
        auto h = history_.find(tag);
        if (h == history_.end() || h->second.erase(at) == 0)
            return code(kDnErrRecordNotFound);
        return code(0);
    }

    // 10: u32 tag, then the untyped record of the tag's type.
    Reply modifyRecord(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint32_t tag = in.u32();
        uint8_t type = 0;
        if (int32_t err = checkTag(in, tag, &type))
            return code(err);
        Value v;
        if (!readUntyped(in, type, &v) || in.left() != 0)
            return code(kDnErrBadRequest);
        std::lock_guard<std::mutex> lk(mu_);
        auto h = history_.find(tag);
        if (h == history_.end())
            return code(kDnErrRecordNotFound);
        auto it = h->second.find(v.ms());
        if (it == h->second.end())
            return code(kDnErrRecordNotFound);
        it->second = v;
        auto sn = snapshots_.find(tag);
        if (sn != snapshots_.end() && sn->second.ms() == v.ms())
            sn->second = v;
        return code(0);
    }

    // The answer at one wanted time: mode 0 interpolates numbers linearly
    // between the neighbouring records, mode 1 (and every non-number) takes
    // the previous record's value. The record carries the wanted time.
    void answerAt(ByteWriter& w, uint32_t tag, uint32_t sec, uint16_t msec, uint8_t mode)
    {
        uint8_t type = 0;
        if (!typeOf(tag, &type)) {
            w.u16(dnItemCode(kDnErrTagNotFound)).u32(sec).u16(msec);
            return;
        }
        const int64_t t = msOf(sec, msec);
        auto h = history_.find(tag);
        if (h == history_.end() || h->second.empty() || h->second.begin()->first > t) {
            w.u16(dnItemCode(kDnErrNoValueBefore)).u32(sec).u16(msec);
            return;
        }
        auto after = h->second.upper_bound(t);
        auto before = std::prev(after);
        if (haltInterpCode_ != 0 && before->second.quality == 0xFFFF) {
            w.u16(dnItemCode(haltInterpCode_)).u32(sec).u16(msec);
            return;
        }
        Value v = before->second;
        if (mode == 0 && type <= 4 && before->first != t && after != h->second.end()) {
            double x0 = number(before->second), x1 = number(after->second);
            double f = double(t - before->first) / double(after->first - before->first);
            v.value = fromNumber(type, x0 + (x1 - x0) * f);
        }
        v.sec = int32_t(sec);
        v.msec = int16_t(msec);
        writeUntyped(w.u16(0), v);
    }

    static double number(const Value& v)
    {
        ByteReader in(v.value);
        switch (v.type) {
        case 0: return in.i8();
        case 1: return in.i16();
        case 2: return in.i32();
        case 3: return in.f32();
        case 4: return in.f64();
        default: return 0;
        }
    }

    static Bytes fromNumber(uint8_t type, double x)
    {
        ByteWriter w;
        switch (type) {
        case 0: w.i8(int8_t(std::lround(x))); break;
        case 1: w.i16(int16_t(std::lround(x))); break;
        case 2: w.i32(int32_t(std::llround(x))); break;
        case 3: w.f32(float(x)); break;
        default: w.f64(x); break;
        }
        return w.take();
    }

    // 8: u32 tag, u16 n, n 8-byte slots (u32 s, u16 ms, 2 unused bytes);
    // 168: the same after a u8 mode.
    Reply interp(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint8_t mode = r.command == kDnCmdInterpByMode ? in.u8() : 0;
        uint32_t tag = in.u32();
        uint16_t n = in.u16();
        if (!in.ok() || in.left() != size_t(n) * 8 || mode > 1)
            return code(kDnErrBadRequest);
        uint8_t type = 0;
        if (!typeOf(tag, &type))
            return code(kDnErrTagNotFound);
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t sec = in.u32();
            uint16_t msec = in.u16();
            in.skip(2);
            if (interpAtMost_ >= 0 && i >= interpAtMost_) {
                w.i32(0);
                break;
            }
            answerAt(w, tag, sec, msec, mode);
        }
        return Reply(w.take());
    }

    // 227: u16 n, n tag ids, n flag bytes, n times (u32 s, u16 ms), u8 mode.
    Reply tagsInterp(SimServer&, const Request& r)
    {
        ByteReader in(r.body);
        uint16_t n = in.u16();
        std::vector<uint32_t> ids(n);
        for (auto& id : ids)
            id = in.u32();
        in.skip(n);
        std::vector<std::pair<uint32_t, uint16_t>> times(n);
        for (auto& t : times) {
            t.first = in.u32();
            t.second = in.u16();
        }
        uint8_t mode = in.u8();
        if (!in.ok() || in.left() != 0 || mode > 1)
            return code(kDnErrBadRequest);
        ByteWriter w;
        w.i32(0);
        std::lock_guard<std::mutex> lk(mu_);
        for (uint16_t i = 0; i < n; ++i)
            answerAt(w, ids[i], times[i].first, times[i].second, mode);
        return Reply(w.take());
    }

    std::shared_ptr<DnStore> tags_;
    mutable std::mutex mu_;
    std::map<uint32_t, Value> snapshots_;
    int32_t noSnapshotCode_ = kDnErrNoSnapshot;
    int32_t haltInterpCode_ = 0;
    bool refuseWholeSave_ = false;
    int32_t interpAtMost_ = -1;
    std::map<uint32_t, std::map<int64_t, Value>> history_;  // by time in milliseconds
    std::map<uint64_t, std::set<uint32_t>> snapSubs_;        // by connection
    std::map<uint64_t, std::set<uint32_t>> valueSubs_;
    std::map<uint64_t, std::set<std::pair<uint32_t, uint32_t>>> rest_;
};

}  // namespace qdsim

#endif
