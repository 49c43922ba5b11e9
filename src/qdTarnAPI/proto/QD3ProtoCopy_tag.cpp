// Copier: tag property blocks under a property mask (common block, the five
// family extensions, cloud and big-data registrations), the two-part mask and
// the SPC rule set. Encoding stores the field of property n only when bit n
// of the mask is set; decoding takes every field the message holds.
#include "QD3ProtoCopy.h"

namespace qd3 {
namespace qdproto {

// ---- Common block ----

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3CommTagProp& from, proto::CommTagProp& to)
{
    // Presence in the message is what the decoder goes by, so fields left from an earlier use must
    // go first. If a reused message still held a creator and the new mask lacked that bit, the old
    // creator would otherwise be sent along.
    to.Clear();
    // A set bit stores the value even when it is empty or 0: the setter marks the field present,
    // and has_tag_name() is then true on the other side. That keeps a property set to nothing
    // apart from one that was not selected.
    if (Bit(mask, QD3_COMM_PROP_TAG_NAME))
        to.set_tag_name(ToWire(from.strTagName));
    if (Bit(mask, QD3_COMM_PROP_ARCHIVING))
        to.set_archiving(from.bArchiving);
    if (Bit(mask, QD3_COMM_PROP_CHANGE_DATE))
        to.set_change_date(from.nChangeDate);
    if (Bit(mask, QD3_COMM_PROP_CHANGER))
        to.set_changer(ToWire(from.strChanger));
    if (Bit(mask, QD3_COMM_PROP_COMP_DEV))
        to.set_comp_dev(from.fCompDev);
    if (Bit(mask, QD3_COMM_PROP_COMP_MAX_TIME))
        to.set_comp_max_time(from.nCompMaxTime);
    // The enum converts to the integer field without a cast; the way back needs one, as C++ does
    // not turn an integer into an enum by itself.
    if (Bit(mask, QD3_COMM_PROP_COMP_TYPE))
        to.set_comp_type(from.nCompType);
    if (Bit(mask, QD3_COMM_PROP_CREATION_DATE))
        to.set_creation_date(from.nCreationDate);
    if (Bit(mask, QD3_COMM_PROP_CREATOR))
        to.set_creator(ToWire(from.strCreator));
    if (Bit(mask, QD3_COMM_PROP_REC_ACCESS))
        to.set_rec_access(from.nRecAccess);
    // The normal group of the struct is the operate group of the message, for records here and for
    // the tag itself further down. All four group names are plain texts, so a mixed-up pair would
    // compile and only show as exchanged groups.
    if (Bit(mask, QD3_COMM_PROP_REC_NORMAL_GROUP))
        to.set_rec_group_operate(ToWire(from.strRecNormalGroup));
    if (Bit(mask, QD3_COMM_PROP_REC_OWNER_GROUP))
        to.set_rec_group_own(ToWire(from.strRecOwnerGroup));
    if (Bit(mask, QD3_COMM_PROP_DESCRIPTOR))
        to.set_desc(ToWire(from.strDescriptor));
    if (Bit(mask, QD3_COMM_PROP_DIGITAL_SET))
        to.set_digital_set(ToWire(from.strDigitalSet));
    if (Bit(mask, QD3_COMM_PROP_ENG_UNITS))
        to.set_eng_units(ToWire(from.strEngUnits));
    if (Bit(mask, QD3_COMM_PROP_EXC_MAX_TIME))
        to.set_exc_max_time(from.nExcMaxTime);
    if (Bit(mask, QD3_COMM_PROP_EXC_DEV))
        to.set_exc_dev(from.fExcDev);
    if (Bit(mask, QD3_COMM_PROP_TAGID))
        to.set_tag_id(from.nTagID);
    if (Bit(mask, QD3_COMM_PROP_TAG_TYPE))
        to.set_tag_type(from.nTagType);
    if (Bit(mask, QD3_COMM_PROP_TAG_ACCESS))
        to.set_tag_access(from.nTagAccess);
    if (Bit(mask, QD3_COMM_PROP_TAG_NORMAL_GROUP))
        to.set_tag_group_operate(ToWire(from.strTagNormalGroup));
    if (Bit(mask, QD3_COMM_PROP_TAG_OWNER_GROUP))
        to.set_tag_group_own(ToWire(from.strTagOwnerGroup));
    if (Bit(mask, QD3_COMM_PROP_SCAN))
        to.set_scan(from.bScan);
    if (Bit(mask, QD3_COMM_PROP_SPAN))
        to.set_span(from.fSpan);
    if (Bit(mask, QD3_COMM_PROP_MIN_VALUE))
        to.set_min_value(from.fMinValue);
    if (Bit(mask, QD3_COMM_PROP_TAG_CLASS))
        to.set_tag_class(from.nTagClass);
    // QD3_COMM_PROP_TAG_AVALIABLE has no field: never sent.
    if (Bit(mask, QD3_COMM_PROP_PARAM1))
        to.set_param1(from.nParam1);
    if (Bit(mask, QD3_COMM_PROP_PARAM2))
        to.set_param2(from.nParam2);
    if (Bit(mask, QD3_COMM_PROP_PARAM3))
        to.set_param3(from.nParam3);
    if (Bit(mask, QD3_COMM_PROP_PARAM4))
        to.set_param4(from.nParam4);
    if (Bit(mask, QD3_COMM_PROP_PARAM5))
        to.set_param5(from.nParam5);
    if (Bit(mask, QD3_COMM_PROP_OPC_STATE))
        to.set_opc_state(from.nOpcState);
    // Here the names part: the IMV string travels as imv_param and the two extension strings as
    // str_param1 and str_param2, which are separate fields from the numeric param1 and param2.
    if (Bit(mask, QD3_COMM_PROP_IMV_STRING))
        to.set_imv_param(ToWire(from.strIMVString));
    if (Bit(mask, QD3_COMM_PROP_EXT_STRING1))
        to.set_str_param1(ToWire(from.strExtString1));
    if (Bit(mask, QD3_COMM_PROP_EXT_STRING2))
        to.set_str_param2(ToWire(from.strExtString2));
}

// The mask parameter is unnamed and plays no part, so passing a narrower mask does not filter the
// result. A message encoded with only the bits for tag name and scan fills strTagName and bScan;
// the other members keep what clear() gave them, and nothing here records which ones were
// received.
void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::CommTagProp& from, C3CommTagProp& to)
{
    // This sets the values that absent fields end up with. The has_ tests below leave them alone,
    // whereas an untested read would replace them with the message's own defaults.
    to.clear();
    if (from.has_tag_name())
        to.strTagName = FromWire(from.tag_name());
    if (from.has_archiving())
        to.bArchiving = from.archiving();
    if (from.has_change_date())
        to.nChangeDate = from.change_date();
    if (from.has_changer())
        to.strChanger = FromWire(from.changer());
    if (from.has_comp_dev())
        to.fCompDev = from.comp_dev();
    if (from.has_comp_max_time())
        to.nCompMaxTime = from.comp_max_time();
    // The cast changes the type only. The number is not checked against the named QD3_COMP_TYPE
    // values, so code that switches on nCompType can meet one it does not list.
    if (from.has_comp_type())
        to.nCompType = static_cast<QD3_COMP_TYPE>(from.comp_type());
    if (from.has_creation_date())
        to.nCreationDate = from.creation_date();
    if (from.has_creator())
        to.strCreator = FromWire(from.creator());
    // The integer field is wider than a byte and the cast keeps the low eight bits: 255 is kept,
    // 300 would be stored as 44. The same holds for nTagAccess and nParam1 to nParam5.
    if (from.has_rec_access())
        to.nRecAccess = static_cast<uint8>(from.rec_access());
    if (from.has_rec_group_operate())
        to.strRecNormalGroup = FromWire(from.rec_group_operate());
    if (from.has_rec_group_own())
        to.strRecOwnerGroup = FromWire(from.rec_group_own());
    if (from.has_desc())
        to.strDescriptor = FromWire(from.desc());
    if (from.has_digital_set())
        to.strDigitalSet = FromWire(from.digital_set());
    if (from.has_eng_units())
        to.strEngUnits = FromWire(from.eng_units());
    if (from.has_exc_max_time())
        to.nExcMaxTime = from.exc_max_time();
    if (from.has_exc_dev())
        to.fExcDev = from.exc_dev();
    if (from.has_tag_id())
        to.nTagID = from.tag_id();
    if (from.has_tag_type())
        to.nTagType = static_cast<QD3_TAG_TYPE>(from.tag_type());
    if (from.has_tag_access())
        to.nTagAccess = static_cast<uint8>(from.tag_access());
    if (from.has_tag_group_operate())
        to.strTagNormalGroup = FromWire(from.tag_group_operate());
    if (from.has_tag_group_own())
        to.strTagOwnerGroup = FromWire(from.tag_group_own());
    if (from.has_scan())
        to.bScan = from.scan();
    if (from.has_span())
        to.fSpan = from.span();
    if (from.has_min_value())
        to.fMinValue = from.min_value();
    if (from.has_tag_class())
        to.nTagClass = static_cast<QD3_TAG_CLASS>(from.tag_class());
    if (from.has_param1())
        to.nParam1 = static_cast<uint8>(from.param1());
    if (from.has_param2())
        to.nParam2 = static_cast<uint8>(from.param2());
    if (from.has_param3())
        to.nParam3 = static_cast<uint8>(from.param3());
    if (from.has_param4())
        to.nParam4 = static_cast<uint8>(from.param4());
    if (from.has_param5())
        to.nParam5 = static_cast<uint8>(from.param5());
    if (from.has_opc_state())
        to.nOpcState = static_cast<QD3_TAG_OPC_STATE>(from.opc_state());
    if (from.has_imv_param())
        to.strIMVString = FromWire(from.imv_param());
    if (from.has_str_param1())
        to.strExtString1 = FromWire(from.str_param1());
    if (from.has_str_param2())
        to.strExtString2 = FromWire(from.str_param2());
}

// ---- Mask: both halves always travel ----

void CQD3ProtoCopy::ProtoCopy(const C3Mask& from, proto::Mask& to)
{
    // Unlike in the property blocks, a half is stored without any test, so a mask of 0 is present
    // as well and arrives as an explicit empty selection.
    to.Clear();
    to.set_first(from.nCommMask);
    to.set_second(from.nExtMask);
}

void CQD3ProtoCopy::ProtoCopy(const proto::Mask& from, C3Mask& to)
{
    to.clear();
    // The halves are told apart by position only: first is the common mask and second the
    // extension mask, and the encoder above must agree. Exchanged, they would select properties of
    // the wrong block, since the same bit can stand for different properties in the two.
    to.nCommMask = from.first();
    to.nExtMask = from.second();
}

// ---- Point extension ----

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3PtTagExtProp& from, proto::PtTagExtProp& to)
{
    // The extension blocks number their properties with their own constants, QD3_PT_EXT_PROP_ in
    // this one, so the caller has to pass the mask built for this family. A mask built from
    // QD3_COMM_PROP_ constants would pick fields by unrelated bits.
    to.Clear();
    if (Bit(mask, QD3_PT_EXT_PROP_INSTRUMENT_ADDRESS))
        to.set_instrument_address(ToWire(from.strInstrumentAddress));
    if (Bit(mask, QD3_PT_EXT_PROP_INSTRUMENT_ADDRESS_TYPE))
        to.set_instrument_address_type(from.nInstrumentAddressType);
    if (Bit(mask, QD3_PT_EXT_PROP_COLLECTOR_NAME))
        to.set_collector_name(ToWire(from.strCollectorName));
    // The struct holds a signed id and the message an unsigned one. The cast and its reverse in
    // the decoder cancel out: -1 is sent as 4294967295 and comes back as -1. Device and scan group
    // ids are passed without a cast.
    if (Bit(mask, QD3_PT_EXT_PROP_COLLECTOR_ID))
        to.set_collector_id(static_cast<uint32>(from.nCollectorID));
    // Name and id have separate bits. If just one is selected, the decoder leaves the other at its
    // cleared value; nothing here looks one up from the other.
    if (Bit(mask, QD3_PT_EXT_PROP_DEVICE_NAME))
        to.set_device_name(ToWire(from.strDeviceName));
    if (Bit(mask, QD3_PT_EXT_PROP_DEVICE_ID))
        to.set_device_id(from.nDeviceID);
    if (Bit(mask, QD3_PT_EXT_PROP_SCAN_GROUP_NAME))
        to.set_scan_group_name(ToWire(from.strScanGroupName));
    if (Bit(mask, QD3_PT_EXT_PROP_SCAN_GROUP_ID))
        to.set_scan_group_id(from.nScanGroupID);
    if (Bit(mask, QD3_PT_EXT_PROP_DATA_ORDER))
        to.set_data_order(from.nDataOrder);
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::PtTagExtProp& from, C3PtTagExtProp& to)
{
    to.clear();
    if (from.has_instrument_address())
        to.strInstrumentAddress = FromWire(from.instrument_address());
    if (from.has_instrument_address_type())
        to.nInstrumentAddressType = static_cast<uint8>(from.instrument_address_type());
    if (from.has_collector_name())
        to.strCollectorName = FromWire(from.collector_name());
    if (from.has_collector_id())
        to.nCollectorID = static_cast<int32>(from.collector_id());
    if (from.has_device_name())
        to.strDeviceName = FromWire(from.device_name());
    if (from.has_device_id())
        to.nDeviceID = from.device_id();
    if (from.has_scan_group_name())
        to.strScanGroupName = FromWire(from.scan_group_name());
    if (from.has_scan_group_id())
        to.nScanGroupID = from.scan_group_id();
    if (from.has_data_order())
        to.nDataOrder = static_cast<QD3_DATA_ORDER>(from.data_order());
}

// ---- Alarm extension: tests and actions travel as bytes; test5 and
// action5 are never used ----

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3AmTagExtProp& from, proto::AmTagExtProp& to)
{
    to.Clear();
    // The test and action texts skip ToWire, and the decoder skips FromWire to match. Adding a
    // conversion to one side only could change the text for a peer that still sends or expects
    // plain bytes.
    if (Bit(mask, QD3_AM_EXT_PROP_TEST1))
        to.set_test1(from.strTest1);
    if (Bit(mask, QD3_AM_EXT_PROP_TEST2))
        to.set_test2(from.strTest2);
    if (Bit(mask, QD3_AM_EXT_PROP_TEST3))
        to.set_test3(from.strTest3);
    if (Bit(mask, QD3_AM_EXT_PROP_TEST4))
        to.set_test4(from.strTest4);
    if (Bit(mask, QD3_AM_EXT_PROP_ACTION1))
        to.set_action1(from.strAction1);
    if (Bit(mask, QD3_AM_EXT_PROP_ACTION2))
        to.set_action2(from.strAction2);
    if (Bit(mask, QD3_AM_EXT_PROP_ACTION3))
        to.set_action3(from.strAction3);
    if (Bit(mask, QD3_AM_EXT_PROP_ACTION4))
        to.set_action4(from.strAction4);
    if (Bit(mask, QD3_AM_EXT_PROP_SOURCE_TAG))
        to.set_source_tag_name(ToWire(from.strSourceTagName));
    if (Bit(mask, QD3_AM_EXT_PROP_ALARM_GROUP_ID))
        to.set_alarm_group_id(from.nAlarmGroupID);
    // In this block the setting is a QD3_AM_ACK_TYPE value, not a switch; the SPC block has a bool
    // in the field of the same name.
    if (Bit(mask, QD3_AM_EXT_PROP_AUTOACK))
        to.set_auto_ack(from.nAutoAck);
    if (Bit(mask, QD3_AM_EXT_PROP_TIME_DEADBAND))
        to.set_time_dead_band(from.nTimeDeadBand);
    if (Bit(mask, QD3_AM_EXT_PROP_VALUE_DEADBAND))
        to.set_value_dead_band(from.fValueDeadBand);
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::AmTagExtProp& from, C3AmTagExtProp& to)
{
    to.clear();
    // Taken over without FromWire, as the encoder wrote it without ToWire. The source tag name
    // further down is the one text of this block that is converted.
    if (from.has_test1())
        to.strTest1 = from.test1();
    if (from.has_test2())
        to.strTest2 = from.test2();
    if (from.has_test3())
        to.strTest3 = from.test3();
    if (from.has_test4())
        to.strTest4 = from.test4();
    if (from.has_action1())
        to.strAction1 = from.action1();
    if (from.has_action2())
        to.strAction2 = from.action2();
    if (from.has_action3())
        to.strAction3 = from.action3();
    if (from.has_action4())
        to.strAction4 = from.action4();
    if (from.has_source_tag_name())
        to.strSourceTagName = FromWire(from.source_tag_name());
    if (from.has_alarm_group_id())
        to.nAlarmGroupID = from.alarm_group_id();
    if (from.has_auto_ack())
        to.nAutoAck = static_cast<QD3_AM_ACK_TYPE>(from.auto_ack());
    if (from.has_time_dead_band())
        to.nTimeDeadBand = from.time_dead_band();
    if (from.has_value_dead_band())
        to.fValueDeadBand = from.value_dead_band();
}

// ---- Statistics extension ----

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3StTagExtProp& from, proto::StTagExtProp& to)
{
    to.Clear();
    // The lines are independent of one another: no property pulls in a related one. A caller that
    // changes, say, the sampling interval and both offsets has to set three bits, or the message
    // carries only part of the change.
    if (Bit(mask, QD3_ST_EXT_PROP_SOURCE_TAG_NAME))
        to.set_source_tag_name(ToWire(from.strSourceTagName));
    if (Bit(mask, QD3_ST_EXT_PROP_STATS_TYPE))
        to.set_stats_type(from.nStatsType);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_START_DATE))
        to.set_sample_start_date(from.nSampleStartDate);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_MODE))
        to.set_sample_mode(from.nSampleMode);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_INTERVAL))
        to.set_sample_interval(from.nSampleInterval);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_BEGIN_OFFSET))
        to.set_sample_begin_offset(from.nSampleBeginOffset);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_END_OFFSET))
        to.set_sample_end_offset(from.nSampleEndOffset);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_MONTH_BEGIN_DAY))
        to.set_sample_month_begin_day(from.nSampleMonthBeginDay);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_MONTH_END_DAY))
        to.set_sample_month_end_day(from.nSampleMonthEndDay);
    if (Bit(mask, QD3_ST_EXT_PROP_BEGIN_TIMESTAMP))
        to.set_begin_timestamp(from.bBeginTimestamp);
    if (Bit(mask, QD3_ST_EXT_PROP_TIMESTAMP_OFFSET))
        to.set_timestamp_offset(from.nTimestampOffset);
    if (Bit(mask, QD3_ST_EXT_PROP_SCAN_PERIOD))
        to.set_scan_period(from.nScanPeriod);
    if (Bit(mask, QD3_ST_EXT_PROP_PCT_GOOD))
        to.set_pct_good(from.fPctGood);
    if (Bit(mask, QD3_ST_EXT_PROP_FILTER_EXPR))
        to.set_filter_expr(ToWire(from.strFilterExpr));
    if (Bit(mask, QD3_ST_EXT_PROP_DROP_BAD_MODE))
        to.set_drop_bad_mode(from.nDropBadMode);
    if (Bit(mask, QD3_ST_EXT_PROP_COUNT_PARAM1))
        to.set_count_param1(from.dCountParam1);
    if (Bit(mask, QD3_ST_EXT_PROP_COUNT_PARAM2))
        to.set_count_param2(from.dCountParam2);
    if (Bit(mask, QD3_ST_EXT_PROP_SAMPLE_TYPE))
        to.set_sample_type(from.nSampleType);
    if (Bit(mask, QD3_ST_EXT_PROP_INTERP_OFFSET))
        to.set_interp_offset(from.nInterpOffset);
    if (Bit(mask, QD3_ST_EXT_PROP_INTERP_PERIOD))
        to.set_interp_period(from.nInterpPeriod);
    // The two similar constants select different fields: CONVER_TYPE the enum in conversion_type,
    // CONVERSION the number in conversion. With only the second set, the receiver sees
    // nConversionType as clear() left it.
    if (Bit(mask, QD3_ST_EXT_PROP_CONVER_TYPE))
        to.set_conversion_type(from.nConversionType);
    if (Bit(mask, QD3_ST_EXT_PROP_CONVERSION))
        to.set_conversion(from.dConversion);
    if (Bit(mask, QD3_ST_EXT_PROP_FILTER_FAIL_MODE))
        to.set_filter_fail_mode(from.nFilterFailMode);
    if (Bit(mask, QD3_ST_EXT_PROP_CALC_PERIOD))
        to.set_calc_period(from.nCalcPeriod);
    // The switches are guarded like the rest, so false can be sent on purpose: with the bit set
    // and bReset off, reset is present and false. Testing the value in place of the bit would lose
    // that case.
    if (Bit(mask, QD3_ST_EXT_PROP_RESET))
        to.set_reset(from.bReset);
    if (Bit(mask, QD3_ST_EXT_PROP_USE_BAD_VALUE))
        to.set_use_bad_value(from.bUseBadValue);
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::StTagExtProp& from, C3StTagExtProp& to)
{
    to.clear();
    if (from.has_source_tag_name())
        to.strSourceTagName = FromWire(from.source_tag_name());
    // Six members of this block are enums held as plain integers in the message, each with its own
    // enum type in the cast. Sample mode and sample type are two of them and easily confused: the
    // compiler rejects a wrong enum type, but not a read from the wrong integer field.
    if (from.has_stats_type())
        to.nStatsType = static_cast<QD3_STATS_TYPE>(from.stats_type());
    if (from.has_sample_start_date())
        to.nSampleStartDate = from.sample_start_date();
    if (from.has_sample_mode())
        to.nSampleMode = static_cast<QD3_STATS_SAMPLE_MODE>(from.sample_mode());
    if (from.has_sample_interval())
        to.nSampleInterval = from.sample_interval();
    if (from.has_sample_begin_offset())
        to.nSampleBeginOffset = from.sample_begin_offset();
    if (from.has_sample_end_offset())
        to.nSampleEndOffset = from.sample_end_offset();
    // Days of a month, 1 to 31, fit a byte with room to spare, so the cast leaves them as sent; a
    // number such as 256 would turn into 0.
    if (from.has_sample_month_begin_day())
        to.nSampleMonthBeginDay = static_cast<uint8>(from.sample_month_begin_day());
    if (from.has_sample_month_end_day())
        to.nSampleMonthEndDay = static_cast<uint8>(from.sample_month_end_day());
    if (from.has_begin_timestamp())
        to.bBeginTimestamp = from.begin_timestamp();
    if (from.has_timestamp_offset())
        to.nTimestampOffset = from.timestamp_offset();
    if (from.has_scan_period())
        to.nScanPeriod = from.scan_period();
    if (from.has_pct_good())
        to.fPctGood = from.pct_good();
    if (from.has_filter_expr())
        to.strFilterExpr = FromWire(from.filter_expr());
    if (from.has_drop_bad_mode())
        to.nDropBadMode = static_cast<QD3_STATS_DROP_BAD_MODE>(from.drop_bad_mode());
    if (from.has_count_param1())
        to.dCountParam1 = from.count_param1();
    if (from.has_count_param2())
        to.dCountParam2 = from.count_param2();
    if (from.has_sample_type())
        to.nSampleType = static_cast<QD3_STATS_SAMPLE_TYPE>(from.sample_type());
    if (from.has_interp_offset())
        to.nInterpOffset = from.interp_offset();
    if (from.has_interp_period())
        to.nInterpPeriod = from.interp_period();
    if (from.has_conversion_type())
        to.nConversionType = static_cast<QD3_STATS_CONVERSION_TYPE>(from.conversion_type());
    if (from.has_conversion())
        to.dConversion = from.conversion();
    if (from.has_filter_fail_mode())
        to.nFilterFailMode = static_cast<QD3_STATS_FILTER_FAIL_MODE>(from.filter_fail_mode());
    if (from.has_calc_period())
        to.nCalcPeriod = from.calc_period();
    if (from.has_reset())
        to.bReset = from.reset();
    if (from.has_use_bad_value())
        to.bUseBadValue = from.use_bad_value();
}

// ---- Calculated extension ----

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3CaTagExtProp& from, proto::CaTagExtProp& to)
{
    to.Clear();
    if (Bit(mask, QD3_CA_EXT_PROP_CALC_MODE))
        to.set_calc_mode(from.nCalcMode);
    if (Bit(mask, QD3_CA_EXT_PROP_CALC_PERIOD))
        to.set_calc_period(from.nCalcPeriod);
    if (Bit(mask, QD3_CA_EXT_PROP_CALC_EXPR))
        to.set_calc_expr(ToWire(from.strCalcExpr));
    if (Bit(mask, QD3_CA_EXT_PROP_CALC_HISTORY))
        to.set_calc_history(from.bCalcHistory);
    if (Bit(mask, QD3_CA_EXT_PROP_CALC_START_DATE))
        to.set_calc_start_date(from.nCalcStartDate);
    // The end date and the flag bHaveEndTime have separate bits. If the end date is selected
    // without QD3_CA_EXT_PROP_HAVE_END_TIME, the receiver gets the date but bHaveEndTime stays at
    // its cleared value.
    if (Bit(mask, QD3_CA_EXT_PROP_CALC_END_DATE))
        to.set_calc_end_date(from.nCalcEndDate);
    if (Bit(mask, QD3_CA_EXT_PROP_HAVE_END_TIME))
        to.set_have_end_time(from.bHaveEndTime);
    // The field is src_tag_name here, while the alarm, statistics and SPC messages call theirs
    // source_tag_name.
    if (Bit(mask, QD3_CA_EXT_PROP_SOURCE_TAG))
        to.set_src_tag_name(ToWire(from.strSrcTagName));
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::CaTagExtProp& from, C3CaTagExtProp& to)
{
    // A struct decoded into twice ends up with the second message only: an expression from the
    // first does not survive if the second lacks calc_expr.
    to.clear();
    if (from.has_calc_mode())
        to.nCalcMode = static_cast<QD3_CALC_MODE>(from.calc_mode());
    if (from.has_calc_period())
        to.nCalcPeriod = from.calc_period();
    if (from.has_calc_expr())
        to.strCalcExpr = FromWire(from.calc_expr());
    if (from.has_calc_history())
        to.bCalcHistory = from.calc_history();
    if (from.has_calc_start_date())
        to.nCalcStartDate = from.calc_start_date();
    if (from.has_calc_end_date())
        to.nCalcEndDate = from.calc_end_date();
    if (from.has_have_end_time())
        to.bHaveEndTime = from.have_end_time();
    if (from.has_src_tag_name())
        to.strSrcTagName = FromWire(from.src_tag_name());
}

// ---- SPC extension and its rule set ----

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3SpcTagExtProp& from, proto::SpcTagExtProp& to)
{
    to.Clear();
    if (Bit(mask, QD3_SPC_EXT_PROP_SOURCE_TAG_NAME))
        to.set_source_tag_name(ToWire(from.strSourceTagName));
    if (Bit(mask, QD3_SPC_EXT_PROP_ALARM_GROUP_ID))
        to.set_alarm_group_id(from.nAlarmGroupID);
    if (Bit(mask, QD3_SPC_EXT_PROP_CTRL_CHART_TYPE))
        to.set_ctrl_chart_type(from.nCtrlChartType);
    if (Bit(mask, QD3_SPC_EXT_PROP_TRIGGER_MODE))
        to.set_trigger_mode(from.nTriggerMode);
    if (Bit(mask, QD3_SPC_EXT_PROP_SAMPLE_SIZE))
        to.set_sample_size(from.nSampleSize);
    if (Bit(mask, QD3_SPC_EXT_PROP_SAMPLE_INTERVAL))
        to.set_sample_interval(from.nSampleInterval);
    if (Bit(mask, QD3_SPC_EXT_PROP_AUTO_ACK))
        to.set_auto_ack(from.bAutoAck);
    // One bit covers the whole rule set. The mask is not passed on, so all 28 rule fields travel
    // or none do; mutable_rule() marks the rule present, and the overload without a mask fills it.
    // To change one rule, the caller must supply the full set, as the rest is sent as it stands in
    // from.rule.
    if (Bit(mask, QD3_SPC_EXT_PROP_RULE))
        ProtoCopy(from.rule, *to.mutable_rule());
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::SpcTagExtProp& from, C3SpcTagExtProp& to)
{
    to.clear();
    if (from.has_source_tag_name())
        to.strSourceTagName = FromWire(from.source_tag_name());
    if (from.has_alarm_group_id())
        to.nAlarmGroupID = from.alarm_group_id();
    if (from.has_ctrl_chart_type())
        to.nCtrlChartType = static_cast<QD3_SPC_CTRL_CHART_TYPE>(from.ctrl_chart_type());
    if (from.has_trigger_mode())
        to.nTriggerMode = static_cast<QD3_SPC_TRIGGER_MODE>(from.trigger_mode());
    if (from.has_sample_size())
        to.nSampleSize = from.sample_size();
    if (from.has_sample_interval())
        to.nSampleInterval = from.sample_interval();
    if (from.has_auto_ack())
        to.bAutoAck = from.auto_ack();
    // Without this test rule() would return protobuf's default instance, and the nested copy would
    // write its values over what to.clear() left in to.rule.
    if (from.has_rule())
        ProtoCopy(from.rule(), to.rule);
}

void CQD3ProtoCopy::ProtoCopy(const C3SpcRule& from, proto::SpcRule& to)
{
    to.Clear();
    to.set_ucl_name(ToWire(from.strUCLTagName));
    to.set_cl_name(ToWire(from.strCLTagName));
    to.set_lcl_name(ToWire(from.strLCLTagName));
    to.set_usl_name(ToWire(from.strUSLTagName));
    to.set_lsl_name(ToWire(from.strLSLTagName));
    to.set_reset_name(ToWire(from.strResetTagName));
    // Only UCL, CL and LCL have a default value next to their tag name. USL, LSL and the reset tag
    // travel by name alone.
    to.set_ucl_value(from.dUCLDefaultValue);
    to.set_cl_value(from.dCLDefaultValue);
    to.set_lcl_value(from.dLCLDefaultValue);
    // Switch and numbers of a rule are separate fields, and the numbers are sent even when the
    // switch is off, so a disabled rule keeps its settings across the copy.
    to.set_rule1(from.bRule1);
    to.set_rule2(from.bRule2);
    to.set_rule3(from.bRule3);
    to.set_rule4(from.bRule4);
    to.set_rule5(from.bRule5);
    to.set_rule6(from.bRule6);
    to.set_rule7(from.bRule7);
    to.set_rule8(from.bRule8);
    to.set_rule1m(from.nRule1M);
    to.set_rule2m(from.nRule2M);
    to.set_rule3m(from.nRule3M);
    to.set_rule4m(from.nRule4M);
    to.set_rule5m(from.nRule5M);
    to.set_rule6m(from.nRule6M);
    to.set_rule7m(from.nRule7M);
    to.set_rule8m(from.nRule8M);
    // Only rules 5 and 6 have a second number, N; the other six have M alone. A further number for
    // a rule needs a line here and one in the decoder.
    to.set_rule5n(from.nRule5N);
    to.set_rule6n(from.nRule6N);
    // The setter follows the spelling of the message field, judge_continous, which differs from
    // that of the struct member.
    to.set_judge_continous(from.bJudgeContinuous);
}

void CQD3ProtoCopy::ProtoCopy(const proto::SpcRule& from, C3SpcRule& to)
{
    to.clear();
    // Fields are read without has_ tests, so a rule field the sender left out replaces the cleared
    // value with the message default. That fits a rule set which the encoder above writes in full.
    to.strUCLTagName = FromWire(from.ucl_name());
    to.strCLTagName = FromWire(from.cl_name());
    to.strLCLTagName = FromWire(from.lcl_name());
    to.strUSLTagName = FromWire(from.usl_name());
    to.strLSLTagName = FromWire(from.lsl_name());
    to.strResetTagName = FromWire(from.reset_name());
    to.dUCLDefaultValue = from.ucl_value();
    to.dCLDefaultValue = from.cl_value();
    to.dLCLDefaultValue = from.lcl_value();
    to.bRule1 = from.rule1();
    to.bRule2 = from.rule2();
    to.bRule3 = from.rule3();
    to.bRule4 = from.rule4();
    to.bRule5 = from.rule5();
    to.bRule6 = from.rule6();
    to.bRule7 = from.rule7();
    to.bRule8 = from.rule8();
    to.nRule1M = from.rule1m();
    to.nRule2M = from.rule2m();
    to.nRule3M = from.rule3m();
    to.nRule4M = from.rule4m();
    to.nRule5M = from.rule5m();
    to.nRule6M = from.rule6m();
    to.nRule7M = from.rule7m();
    to.nRule8M = from.rule8m();
    to.nRule5N = from.rule5n();
    to.nRule6N = from.rule6n();
    to.bJudgeContinuous = from.judge_continous();
}

// ---- Cloud and big-data registrations: bits 1 (server id) and 5
// (creation date) have no field ----

// A big-data registration starts with the fields of a cloud one, under the
// same bits and names.
namespace {
// Taking both numbers as int lets constants from two enum types be compared without an
// enum-to-enum comparison, which compilers may warn about. It has to be constexpr to be usable in
// the static_assert.
constexpr bool SameBit(int bigData, int cloud) { return bigData == cloud; }
}  // namespace
// PutCloudFields tests QD3_CLOUD_PROP_ bits even when it is given a big-data mask. If, say, the
// two PERIOD constants were to differ, a caller's big-data bit would send another field or none;
// this check stops the build instead. It covers the five properties that function handles, so a
// sixth shared field belongs in both places.
static_assert(SameBit(QD3_BIG_DATA_PROP_TAG_NAME, QD3_CLOUD_PROP_TAG_NAME) &&
                  SameBit(QD3_BIG_DATA_PROP_SYNC, QD3_CLOUD_PROP_SYNC) &&
                  SameBit(QD3_BIG_DATA_PROP_PERIOD, QD3_CLOUD_PROP_PERIOD) &&
                  SameBit(QD3_BIG_DATA_PROP_COMP_DEV, QD3_CLOUD_PROP_COMP_DEV) &&
                  SameBit(QD3_BIG_DATA_PROP_CHANGE_VERSION, QD3_CLOUD_PROP_CHANGE_VERSION),
              "cloud fields share their bits");

// Works for both registrations because it relies only on member and setter names being the same.
// It does not clear the message: the calling ProtoCopy does that beforehand and may add fields of
// its own afterwards. The body is in this source file, so a call from another source file would
// not find it to instantiate.
template <class Prop, class Msg>
void CQD3ProtoCopy::PutCloudFields(int64 mask, const Prop& from, Msg& to)
{
    if (Bit(mask, QD3_CLOUD_PROP_TAG_NAME))
        to.set_tagname(ToWire(from.szTagName));
    if (Bit(mask, QD3_CLOUD_PROP_SYNC))
        to.set_sync(from.sync);
    if (Bit(mask, QD3_CLOUD_PROP_PERIOD))
        to.set_period(from.period);
    if (Bit(mask, QD3_CLOUD_PROP_COMP_DEV))
        to.set_comp_dev(from.comp_dev);
    if (Bit(mask, QD3_CLOUD_PROP_CHANGE_VERSION))
        to.set_changeversion(from.changeversion);
}

// Counterpart of PutCloudFields. The template parameters follow the order of from and to, so the
// message type comes first here; both are deduced at the call. It takes no mask and does not clear
// the target, which is up to the caller.
template <class Msg, class Prop>
void CQD3ProtoCopy::GetCloudFields(const Msg& from, Prop& to)
{
    if (from.has_tagname())
        to.szTagName = FromWire(from.tagname());
    if (from.has_sync())
        to.sync = from.sync();
    if (from.has_period())
        to.period = from.period();
    if (from.has_comp_dev())
        to.comp_dev = from.comp_dev();
    if (from.has_changeversion())
        to.changeversion = from.changeversion();
}

void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3CloudTagProp& from, proto::CloudTagProp& to)
{
    to.Clear();
    PutCloudFields(mask, from, to);
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::CloudTagProp& from, C3CloudTagProp& to)
{
    to.clear();
    GetCloudFields(from, to);
}

// equipment and send_mode travel as bytes.
void CQD3ProtoCopy::ProtoCopy(int64 mask, const C3BigDataTagProp& from, proto::BigDataTagProp& to)
{
    // The order matters: Clear() after PutCloudFields would remove the shared fields again, and
    // the receiver would get a registration without its tag name.
    to.Clear();
    PutCloudFields(mask, from, to);
    if (Bit(mask, QD3_BIG_DATA_PROP_CLOUD_EN_NAME))
        to.set_cloud_en_name(ToWire(from.szCloudEnName));
    if (Bit(mask, QD3_BIG_DATA_PROP_CLOUD_CH_NAME))
        to.set_cloud_ch_name(ToWire(from.szCloudChName));
    if (Bit(mask, QD3_BIG_DATA_PROP_REFERENCE_EN_NAME))
        to.set_reference_en_name(ToWire(from.szReferenceEnName));
    if (Bit(mask, QD3_BIG_DATA_PROP_REFERENCE_CH_NAME))
        to.set_reference_ch_name(ToWire(from.szReferenceChName));
    if (Bit(mask, QD3_BIG_DATA_PROP_REFERENCE_SOURCE_IDENTIFIER))
        to.set_reference_source_identifier(ToWire(from.szReferenceSourceIdentifier));
    if (Bit(mask, QD3_BIG_DATA_PROP_UNIT_NUMBER))
        to.set_unit_number(ToWire(from.szUnitNumber));
    if (Bit(mask, QD3_BIG_DATA_PROP_SYNCHRO_TIME))
        to.set_synchrotime(from.synchroTime);
    if (Bit(mask, QD3_BIG_DATA_PROP_FACTORY))
        to.set_factory(ToWire(from.szFactory));
    if (Bit(mask, QD3_BIG_DATA_PROP_AREA))
        to.set_area(ToWire(from.szArea));
    if (Bit(mask, QD3_BIG_DATA_PROP_INTEGER_NUMBER))
        to.set_integer_number(from.integerNumber);
    if (Bit(mask, QD3_BIG_DATA_PROP_EFFECTIVE_NUMBER))
        to.set_effective_number(from.effectiveNumber);
    if (Bit(mask, QD3_BIG_DATA_PROP_COEFFICIENT))
        to.set_coefficient(from.coefficient);
    // No ToWire, matched by the plain assignment in the decoder; the factory and area texts above
    // are converted.
    if (Bit(mask, QD3_BIG_DATA_PROP_EQUIPMENT))
        to.set_equipment(from.szEquipment);
    if (Bit(mask, QD3_BIG_DATA_PROP_COLLECT_INTERVAL))
        to.set_collect_interval(from.collectInterval);
    if (Bit(mask, QD3_BIG_DATA_PROP_SEND_FREQUENCY))
        to.set_send_frequency(from.sendFrequency);
    if (Bit(mask, QD3_BIG_DATA_PROP_SEND_MODE))
        to.set_send_mode(from.szSendMode);
}

void CQD3ProtoCopy::ProtoCopy(int64 /*mask*/, const proto::BigDataTagProp& from, C3BigDataTagProp& to)
{
    to.clear();
    // This touches only the five shared members, so its place relative to the lines below is free,
    // but clear() has to stay ahead of it.
    GetCloudFields(from, to);
    if (from.has_cloud_en_name())
        to.szCloudEnName = FromWire(from.cloud_en_name());
    if (from.has_cloud_ch_name())
        to.szCloudChName = FromWire(from.cloud_ch_name());
    if (from.has_reference_en_name())
        to.szReferenceEnName = FromWire(from.reference_en_name());
    if (from.has_reference_ch_name())
        to.szReferenceChName = FromWire(from.reference_ch_name());
    if (from.has_reference_source_identifier())
        to.szReferenceSourceIdentifier = FromWire(from.reference_source_identifier());
    if (from.has_unit_number())
        to.szUnitNumber = FromWire(from.unit_number());
    if (from.has_synchrotime())
        to.synchroTime = from.synchrotime();
    if (from.has_factory())
        to.szFactory = FromWire(from.factory());
    if (from.has_area())
        to.szArea = FromWire(from.area());
    // A partial message is normal here: one encoded with only the coefficient bit fills
    // coefficient alone, and integerNumber and effectiveNumber stay as clear() left them.
    if (from.has_integer_number())
        to.integerNumber = from.integer_number();
    if (from.has_effective_number())
        to.effectiveNumber = from.effective_number();
    if (from.has_coefficient())
        to.coefficient = from.coefficient();
    if (from.has_equipment())
        to.szEquipment = from.equipment();
    if (from.has_collect_interval())
        to.collectInterval = from.collect_interval();
    if (from.has_send_frequency())
        to.sendFrequency = from.send_frequency();
    if (from.has_send_mode())
        to.szSendMode = from.send_mode();
}

}  // namespace qdproto
}  // namespace qd3
