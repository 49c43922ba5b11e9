// Bodies of the notifications a simulated data node pushes (SimServer::
// notifyDataNode adds the u16 type): snapshot and value-change entries, and
// alarm and SPC alarm changes. Written from the wire layouts, independently
// of the client codec.
#ifndef QDSIM_DN_NOTIFY_H
#define QDSIM_DN_NOTIFY_H

#include <cstdint>
#include <string>

#include "sim/sim_bytes.h"

namespace qdsim {

constexpr uint16_t kDnNotifyTag = 0;
constexpr uint16_t kDnNotifyAlarm = 2;
constexpr uint16_t kDnNotifySpcAlarm = 5;
constexpr uint16_t kDnNotifySnapshot = 6;
constexpr uint16_t kDnNotifyValueChange = 7;

// Values of typed records: the bytes after the type byte.
inline Bytes dnInt32Value(int32_t v) { return ByteWriter().i32(v).take(); }
inline Bytes dnFloat64Value(double v) { return ByteWriter().f64(v).take(); }
// String or blob: u16 length, then the bytes as given (a string carries its NUL).
inline Bytes dnStrBlobValue(const std::string& bytes)
{
    return ByteWriter().u16(uint16_t(bytes.size())).bytes(bytes.data(), bytes.size()).take();
}

// One entry of a snapshot or value-change notification: u16 length of the
// whole entry, u32 tag id, then the typed record (i32 seconds, i16
// milliseconds, u16 quality, u8 type, value).
inline Bytes dnSnapshotEntry(uint32_t tagId, int32_t sec, int16_t msec, uint16_t quality, uint8_t type,
                             const Bytes& value)
{
    ByteWriter w;
    w.u16(uint16_t(2 + 4 + 9 + value.size())).u32(tagId).i32(sec).i16(msec).u16(quality).u8(type).bytes(value);
    return w.take();
}

struct DnTime {
    int32_t sec = 0;
    int16_t msec = 0;
};

// Every field of an alarm record; texts are sent with their NUL.
struct DnAlarmRecord {
    uint32_t tagId = 0;
    DnTime start, end, ack, comment;
    uint8_t acked = 0, restored = 0, commented = 0, priority = 0, ackType = 0, alarmType = 0;
    std::string srcValue, test, commentText, acker, commentor;
};

struct DnSpcAlarmRecord {
    uint32_t tagId = 0;
    DnTime start, end, ack, comment;
    uint8_t acked = 0, ackType = 0, restored = 0, commented = 0;
    int8_t value = 0;
    uint32_t rules[10] = {};  // 1M 2M 3M 4M 5M 5N 6M 6N 7M 8M
    std::string srcValue, commentText, acker, commentor;
};

namespace detail {
inline void dnTime(ByteWriter& w, const DnTime& t) { w.i32(t.sec).i16(t.msec); }
inline void dnText(ByteWriter& w, const std::string& s) { w.dnString(s); }
}  // namespace detail

// Alarm change: u8 change kind, then the record with all sixteen fields in
// the order of their mask bits (the commented flag last).
inline Bytes dnAlarmNotifyBody(uint8_t change, const DnAlarmRecord& r)
{
    ByteWriter w;
    w.u8(change).u32(r.tagId);
    for (const DnTime* t : {&r.start, &r.end, &r.ack, &r.comment})
        detail::dnTime(w, *t);
    w.u8(r.acked).u8(r.restored).u8(r.priority).u8(r.ackType).u8(r.alarmType);
    for (const std::string* s : {&r.srcValue, &r.test, &r.commentText, &r.acker, &r.commentor})
        detail::dnText(w, *s);
    w.u8(r.commented);
    return w.take();
}

// SPC alarm change: u8 change kind, then fields 0-14 in mask-bit order.
inline Bytes dnSpcAlarmNotifyBody(uint8_t change, const DnSpcAlarmRecord& r)
{
    ByteWriter w;
    w.u8(change).u32(r.tagId);
    for (const DnTime* t : {&r.start, &r.end, &r.ack, &r.comment})
        detail::dnTime(w, *t);
    w.u8(r.acked).u8(r.ackType).u8(r.restored).u8(r.commented).i8(r.value);
    for (uint32_t rule : r.rules)
        w.u32(rule);
    for (const std::string* s : {&r.srcValue, &r.commentText, &r.acker, &r.commentor})
        detail::dnText(w, *s);
    return w.take();
}

}  // namespace qdsim

#endif
