// Copier: the class-wide character set, text conversion, and the
// configuration objects and single values. These read every field without a
// presence test.
#include "QD3ProtoCopy.h"

#include "charset_converter.h"

namespace qd3 {
namespace qdproto {

// One setting serves every conversion in the process. It starts as QD_OS_CHARSET_SYS, so text is
// handled in that set until SetCharSet is called. Being atomic, it can be changed on one thread
// while others are copying, without a data race.
std::atomic<QD_OS_CHARSET> CQD3ProtoCopy::c(QD_OS_CHARSET_SYS);

// Takes effect at the next text field, not the next message, because ToWire and FromWire load the
// set anew on each call. A copy running on another thread at that moment can end up with some
// fields in the old set and the rest in the new one, so set it before messages are being copied.
void CQD3ProtoCopy::SetCharSet(QD_OS_CHARSET charset)
{
    // Each conversion reads the set on its own; nothing else depends on the
    // order of this store, so relaxed ordering is enough.
    c.store(charset, std::memory_order_relaxed);
}

// Text leaves here in Unicode whatever the caller's set is. Every text field of an encoding copy
// has to pass through this, since FromWire will undo it on the receiving side.
std::string CQD3ProtoCopy::ToWire(const std::string& text)
{
    return CharsetConverter::to_unicode(c.load(std::memory_order_relaxed), text);
}

// Uses the set current at decoding time, not the one the sender encoded with. The two ends may
// therefore run with different sets and still exchange text, as only the Unicode form travels.
std::string CQD3ProtoCopy::FromWire(const std::string& text)
{
    return CharsetConverter::from_unicode(c.load(std::memory_order_relaxed), text);
}

// ---- Data node ----

void CQD3ProtoCopy::ProtoCopy(const C3DataNode& from, proto::DataNode& to)
{
    // The caller may hand in a message it has used before; clearing it leaves nothing behind but
    // what is set below.
    to.Clear();
    to.set_id(from.nID);
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    to.set_machine_name(ToWire(from.strMachineName));
    to.set_bak_machine_name(ToWire(from.strBakMachineName));
    to.set_address(ToWire(from.strAddress));
    to.set_port(from.nPort);
    to.set_bak_address(ToWire(from.strBakAddress));
    to.set_bak_port(from.nBakPort);
    to.set_tag_capacity(from.nTagCapacity);
}

// Wipes the destination before reading, so the previous contents of `to` are lost even if the
// message is empty. That is why a decoder copies only after DecodeFrame returned 0 with bHasBody
// set. A field the sender left out yields its protobuf default.
void CQD3ProtoCopy::ProtoCopy(const proto::DataNode& from, C3DataNode& to)
{
    to.clear();
    to.nID = from.id();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.strMachineName = FromWire(from.machine_name());
    to.strBakMachineName = FromWire(from.bak_machine_name());
    to.strAddress = FromWire(from.address());
    // Protobuf has no 16-bit integers, so the port arrives in a wider type and the cast keeps the
    // low 16 bits: 8080 stays 8080, while 65616 would become 80.
    to.nPort = static_cast<uint16>(from.port());
    to.strBakAddress = FromWire(from.bak_address());
    to.nBakPort = static_cast<uint16>(from.bak_port());
    to.nTagCapacity = from.tag_capacity();
}

// ---- Collector, device, scan group ----

void CQD3ProtoCopy::ProtoCopy(const C3Collector& from, proto::Collector& to)
{
    to.Clear();
    to.set_id(from.nID);
    to.set_status_tag_id(from.nStatusTagID);
    to.set_ry_status_tag_id(from.nRyStatusTagID);
    to.set_type(from.nType);
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    // Converted like the names, so the parameter has to be text in the caller's character set, not
    // raw bytes.
    to.set_ext_param(ToWire(from.strExtParam));
}

void CQD3ProtoCopy::ProtoCopy(const proto::Collector& from, C3Collector& to)
{
    to.clear();
    to.nID = from.id();
    to.nStatusTagID = from.status_tag_id();
    to.nRyStatusTagID = from.ry_status_tag_id();
    // The type travels as a plain number and the cast does no range check. A number without an
    // enumerator reaches the caller as it is, so code that switches on nType needs a default
    // branch.
    to.nType = static_cast<QD3_COLLECTOR_TYPE>(from.type());
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.strExtParam = FromWire(from.ext_param());
}

void CQD3ProtoCopy::ProtoCopy(const C3Device& from, proto::Device& to)
{
    to.Clear();
    to.set_id(from.nID);
    to.set_collector_id(from.nCollectorID);
    to.set_port(from.nPort);
    to.set_timeout(from.nTimeout);
    to.set_status_tag_id(from.nStatusTagID);
    to.set_try_time(from.nTryTime);
    to.set_is_primary(from.bIsPrimary);
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    to.set_addr(ToWire(from.strAddr));
    to.set_ext_param(ToWire(from.strExtParam));
}

void CQD3ProtoCopy::ProtoCopy(const proto::Device& from, C3Device& to)
{
    to.clear();
    to.nID = from.id();
    to.nCollectorID = from.collector_id();
    to.nPort = static_cast<uint16>(from.port());
    to.nTimeout = from.timeout();
    to.nStatusTagID = from.status_tag_id();
    // Narrowed to a signed 16-bit value: up to 32767 it is unchanged, but 32768 would come out as
    // -32768.
    to.nTryTime = static_cast<int16>(from.try_time());
    to.bIsPrimary = from.is_primary();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.strAddr = FromWire(from.addr());
    to.strExtParam = FromWire(from.ext_param());
}

void CQD3ProtoCopy::ProtoCopy(const C3ScanGroup& from, proto::ScanGroup& to)
{
    to.Clear();
    to.set_id(from.nID);
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    to.set_period(from.nPeriod);
    to.set_phase(from.nPhase);
    to.set_scan_type(from.nScanType);
    to.set_device_id(from.nDeviceID);
    to.set_data_addr(from.nDataAddr);
    to.set_data_len(from.nDataLen);
    to.set_ext_param(ToWire(from.strExtParam));
}

void CQD3ProtoCopy::ProtoCopy(const proto::ScanGroup& from, C3ScanGroup& to)
{
    to.clear();
    to.nID = from.id();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.nPeriod = from.period();
    to.nPhase = from.phase();
    // The encoder relies on the enum turning into a number implicitly; the way back needs this
    // explicit cast.
    to.nScanType = static_cast<QD3_SCAN_TYPE>(from.scan_type());
    to.nDeviceID = from.device_id();
    to.nDataAddr = from.data_addr();
    to.nDataLen = from.data_len();
    to.strExtParam = FromWire(from.ext_param());
}

// ---- Alarm groups ----

void CQD3ProtoCopy::ProtoCopy(const C3AmGroup& from, proto::AmGroup& to)
{
    to.Clear();
    to.set_id(from.nID);
    to.set_name(ToWire(from.strName));
    to.set_desc(ToWire(from.strDesc));
    to.set_parent_id(from.nParentID);
}

void CQD3ProtoCopy::ProtoCopy(const proto::AmGroup& from, C3AmGroup& to)
{
    to.clear();
    to.nID = from.id();
    to.strName = FromWire(from.name());
    to.strDesc = FromWire(from.desc());
    to.nParentID = from.parent_id();
}

// Sets all four fields, so neither direction empties its destination.
void CQD3ProtoCopy::ProtoCopy(const QueryGroupChildCondition& from, proto::QueryGroupChildCondition& to)
{
    // A field added to this message later must be set here too, or a reused message would keep its
    // old value.
    to.set_group(from.group);
    to.set_child_type(from.childType);
    to.set_start(from.start);
    to.set_capacity(from.capacity);
}

void CQD3ProtoCopy::ProtoCopy(const proto::QueryGroupChildCondition& from, QueryGroupChildCondition& to)
{
    to.group = from.group();
    to.childType = static_cast<AM_GROUP_CHILD_TYPE>(from.child_type());
    to.start = from.start();
    to.capacity = from.capacity();
}

// ---- Digital sets ----

void CQD3ProtoCopy::ProtoCopy(const C3DigitalSet& from, proto::DigitalSet& to)
{
    to.Clear();
    to.set_name(ToWire(from.strName));
}

void CQD3ProtoCopy::ProtoCopy(const proto::DigitalSet& from, C3DigitalSet& to)
{
    // The message supplies only the name; any other member stays as clear() leaves it.
    to.clear();
    to.strName = FromWire(from.name());
}

void CQD3ProtoCopy::ProtoCopy(const C3DsStateInfo& from, proto::DsStateInfo& to)
{
    to.Clear();
    to.set_id(from.nStateID);
    to.set_name(ToWire(from.strStateName));
    to.set_value(from.nStateValue);
}

void CQD3ProtoCopy::ProtoCopy(const proto::DsStateInfo& from, C3DsStateInfo& to)
{
    to.clear();
    to.nStateID = from.id();
    to.strStateName = FromWire(from.name());
    to.nStateValue = from.value();
}

void CQD3ProtoCopy::ProtoCopy(const DigitalSetFull& from, proto::DigitalSetFull& to)
{
    // add_member() below appends, so without this a message reused after 3 states would carry 5
    // when 2 more are copied.
    to.Clear();
    // mutable_ds() marks the submessage present even when the name is empty, so a set without
    // states still serialises to more than 0 bytes and does not turn into a header-only frame.
    ProtoCopy(from.ds, *to.mutable_ds());
    for (const C3DsStateInfo& state : from.vec_state)
        ProtoCopy(state, *to.add_member());
}

void CQD3ProtoCopy::ProtoCopy(const proto::DigitalSetFull& from, DigitalSetFull& to)
{
    to.clear();
    ProtoCopy(from.ds(), to.ds);
    // Sized first because the loop writes by index: 3 members give slots 0 to 2, in wire order. No
    // members gives an empty vector.
    to.vec_state.resize(from.member_size());
    for (int i = 0; i < from.member_size(); ++i)
        ProtoCopy(from.member(i), to.vec_state[i]);
}

// ---- Time, alteration reports, per-item results ----

void CQD3ProtoCopy::ProtoCopy(const C3Time& from, proto::Time& to)
{
    to.Clear();
    to.set_sec(from.nSec);
    to.set_msec(from.nMsec);
}

void CQD3ProtoCopy::ProtoCopy(const proto::Time& from, C3Time& to)
{
    to.clear();
    to.nSec = from.sec();
    // Fits int16 up to 32767: 999 passes unchanged, 40000 would become -25536.
    to.nMsec = static_cast<int16>(from.msec());
}

void CQD3ProtoCopy::ProtoCopy(const C3AlterReport& from, proto::AlterReport& to)
{
    to.Clear();
    to.set_id(from.nChangeID);
    to.set_module_type(from.nModuleType);
    to.set_module_id(from.nModuleID);
    to.set_entry(from.nEntry);
    to.set_alteration_type(from.nAlterationType);
    to.set_source_id(from.nSourceID);
    to.set_version(from.nVersion);
}

void CQD3ProtoCopy::ProtoCopy(const proto::AlterReport& from, C3AlterReport& to)
{
    to.clear();
    to.nChangeID = from.id();
    // This and the two enum casts below accept any number the sender wrote, known to this build or
    // not.
    to.nModuleType = static_cast<QD3_MODULE_TYPE>(from.module_type());
    to.nModuleID = from.module_id();
    to.nEntry = static_cast<QD3_ALTERATION_ENTRY>(from.entry());
    to.nAlterationType = static_cast<QD3_ALTERATION_TYPE>(from.alteration_type());
    to.nSourceID = from.source_id();
    to.nVersion = from.version();
}

void CQD3ProtoCopy::ProtoCopy(const AlterReportQueryParam& from, proto::AlterReportQueryParam& to)
{
    // Numbers only, so the character set has no bearing on this pair of copies.
    to.Clear();
    to.set_collector_id(from.collector_id);
    to.set_start_version(from.start_version);
    to.set_end_version(from.end_version);
    to.set_start_id(from.start_id);
    to.set_capacity(from.capacity);
}

void CQD3ProtoCopy::ProtoCopy(const proto::AlterReportQueryParam& from, AlterReportQueryParam& to)
{
    to.clear();
    to.collector_id = from.collector_id();
    to.start_version = from.start_version();
    to.end_version = from.end_version();
    to.start_id = from.start_id();
    to.capacity = from.capacity();
}

void CQD3ProtoCopy::ProtoCopy(const IDWithError& from, proto::IDWithError& to)
{
    to.Clear();
    to.set_error(from.error);
    to.set_id(from.id);
}

void CQD3ProtoCopy::ProtoCopy(const proto::IDWithError& from, IDWithError& to)
{
    to.clear();
    to.error = from.error();
    to.id = from.id();
}

// ---- Single values: `value` is set without emptying the message ----

void CQD3ProtoCopy::ProtoCopy(const uint32& from, proto::SingleUint32& to) { to.set_value(from); }

// Cannot tell a missing value from a sent default, as both read the same. The frame decoder has to
// notice an absent body before calling this.
void CQD3ProtoCopy::ProtoCopy(const proto::SingleUint32& from, uint32& to) { to = from.value(); }

void CQD3ProtoCopy::ProtoCopy(const int32& from, proto::SingleInt32& to) { to.set_value(from); }

void CQD3ProtoCopy::ProtoCopy(const proto::SingleInt32& from, int32& to) { to = from.value(); }

void CQD3ProtoCopy::ProtoCopy(const std::string& from, proto::SingleString& to)
{
    to.set_value(ToWire(from));
}

void CQD3ProtoCopy::ProtoCopy(const proto::SingleString& from, std::string& to)
{
    // The converted text replaces the old content as a whole, so no clear is needed first.
    to = FromWire(from.value());
}

}  // namespace qdproto
}  // namespace qd3
