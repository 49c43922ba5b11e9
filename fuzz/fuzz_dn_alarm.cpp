// Data-node alarm replies and notifications: record lists and snapshot
// replies of alarm and SPC alarm records, the children page of an alarm
// group, and the alarm and SPC alarm notification bodies with the conversion
// the notification dispatcher applies before its callback.
#include <vector>

#include "AlarmRecCommon.h"
#include "fuzz_input.h"
#include "proto_alarm_group.h"
#include "proto_alarm_record.h"
#include "proto_notify.h"
#include "proto_spc_alarm_record.h"

namespace {

// Largest record count drawn by both helpers. It also sizes the fixed codes array in
// read_snapshots, so the modulo there must not exceed it.
constexpr int kMaxRecs = 8;

using AmList = int32 (*)(const char*, int32, int64, int32*, int32*, QDAlarmRecordUTF8*);
using SpcList = int32 (*)(const char*, int32, int64, int32*, int32*, QDSPCAlarmRecordUTF8*);

// The position in the array is the case number, 0 to 2, so the order here decides which reader a
// stored input runs.
const AmList kAmLists[] = {proto_unpack_am_query_tag_recs_s2c, proto_unpack_am_query_group_recs_s2c,
                           proto_unpack_am_query_tags_all_recs_s2c};
// Indexed by the case number less 3: case 4 runs the group reader at position 1.
const SpcList kSpcLists[] = {proto_unpack_spc_am_query_tag_recs_s2c, proto_unpack_spc_am_query_group_recs_s2c,
                             proto_unpack_spc_am_query_tags_all_recs_s2c};

// Rec must be named by the caller, while Fn is deduced from the reader. The capacity and mask come
// off the input first, and what remains is the reply.
template <class Rec, class Fn>
void read_list(Fn fn, qdfuzz::Input& in)
{
    const int32 cap = in.take<uint8_t>() % (kMaxRecs + 1);
    const int64 mask = in.take<int64>();
    auto m = in.rest();
    // Sized to the drawn capacity, so a record written beyond it falls outside the vector. A
    // capacity of zero still gets one element, to keep data() usable.
    std::vector<Rec> recs(cap > 0 ? cap : 1);
    int32 err = 0, n = cap;
    if (fn(m.p(), m.len, mask, &err, &n, recs.data()) == 0 && (n < 0 || n > cap))
        __builtin_trap();
}

// Here the count is the number of tags the caller asked about and is passed by value, so there is
// no returned count to check; records and codes are filled by position.
template <class Rec, class Fn>
void read_snapshots(Fn fn, qdfuzz::Input& in)
{
    const int32 n = in.take<uint8_t>() % (kMaxRecs + 1);
    const int64 mask = in.take<int64>();
    auto m = in.rest();
    std::vector<Rec> recs(kMaxRecs);
    int32 codes[kMaxRecs] = {};
    int32 err = 0;
    fn(m.p(), m.len, mask, n, &err, recs.data(), codes);
}

}  // namespace

// Dispatches on the first byte: list readers, snapshot readers, the group's children page, then
// the two notification bodies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qdfuzz::Input in(data, size);
    const uint8_t sel = in.take<uint8_t>();
    switch (sel % 11) {
    case 0:
    case 1:
    case 2:
        read_list<QDAlarmRecordUTF8>(kAmLists[sel % 11], in);
        break;
    case 3:
    case 4:
    case 5:
        read_list<QDSPCAlarmRecordUTF8>(kSpcLists[sel % 11 - 3], in);
        break;
    case 6:
        read_snapshots<QDAlarmRecordUTF8>(proto_unpack_am_query_snapshots_s2c, in);
        break;
    case 7:
        read_snapshots<QDSPCAlarmRecordUTF8>(proto_unpack_spc_am_query_snapshots_s2c, in);
        break;
    case 8: {
        // Capacities run from 0 to 64; byte 65 gives 0.
        const int32 cap = in.take<uint8_t>() % 65;
        auto m = in.rest();
        std::vector<uint32> ids(cap > 0 ? cap : 1);
        AmQueryChildrenS2C page{};
        // nNum carries the capacity in and the number of ids out, which is why it is compared with
        // cap after a successful read.
        page.nNum = cap;
        page.pIDs = ids.data();
        if (proto_unpack_am_query_group_children_s2c(m.p(), m.len, &page) == 0 && (page.nNum < 0 || page.nNum > cap))
            __builtin_trap();
        break;
    }
    case 9: {
        auto m = in.rest();
        // As the dispatcher does: decode, then convert for the callback.
        ProtoNotifyAlarmChange change{};
        QDAlarmRecord rec;
        // The conversion runs only after a successful decode, since a refused body may leave
        // change partly filled.
        if (proto_unpack_notify_alarm_record(m.p(), m.len, &change) == 0)
            qd_api_am_rec_common::c_qd_alarm_record_2_sys(change.rec, rec);
        break;
    }
    case 10: {
        auto m = in.rest();
        ProtoNotifySPCAlarmChange change{};
        QDSPCAlarmRecord rec;
        // Same order as for plain alarms, with the SPC decoder and its own conversion.
        if (proto_unpack_notify_spc_alarm_record(m.p(), m.len, &change) == 0)
            qd_api_am_rec_common::c_qd_spc_alarm_record_2_sys(change.rec, rec);
        break;
    }
    }
    return 0;
}
