// Tag property blocks under the property mask: which field each mask bit
// selects, where each member lands, and how absent fields decode.
#include "qdTarnAPI/proto_copy_test_util.h"

using qd3::qdproto::CQD3ProtoCopy;

namespace {

// Protobuf field numbers start at 1, so 0 cannot be mistaken for a real field in the tables below.
const int kNone = 0;  // a bit without a field

// Encodes a default value under each single bit and checks the one field it
// selects (or none), then checks that bits past the table select nothing.
template <class Value, class Msg>
void ExpectBitTable(const std::vector<int>& fieldOfBit)
{
    // The value keeps its defaults on purpose: a selected field must be present even when it holds
    // a default. One message serves the whole loop, so a field left over from the previous bit
    // would make the next comparison fail.
    Value value;
    Msg msg;
    for (size_t bit = 0; bit < fieldOfBit.size(); ++bit) {
        // The 1 is widened before the shift because tables reach bit 35, which a 32-bit shift
        // cannot express.
        CQD3ProtoCopy::ProtoCopy(static_cast<int64>(1) << bit, value, msg);
        std::set<int> expected;
        if (fieldOfBit[bit] != kNone)
            expected.insert(fieldOfBit[bit]);
        EXPECT_EQ(PresentFields(msg), expected) << "bit " << bit;
    }
    // Builds a mask of the bits past the table. With 9 entries, (1 << 9) - 1 = 511, and its
    // complement sets bits 9 to 63.
    int64 above = ~((static_cast<int64>(1) << fieldOfBit.size()) - 1);
    CQD3ProtoCopy::ProtoCopy(above, value, msg);
    EXPECT_TRUE(PresentFields(msg).empty());
}

// Encode under every bit, decode, encode again: the bytes must match.
template <class Value, class Msg>
void ExpectRoundTrip(const Value& value)
{
    Msg first, second;
    Value back;
    CQD3ProtoCopy::ProtoCopy(-1, value, first);
    // Decoding gets mask 0 although the message is full; the round trip succeeds only if that
    // argument does not filter fields.
    CQD3ProtoCopy::ProtoCopy(0, first, back);
    CQD3ProtoCopy::ProtoCopy(-1, back, second);
    // The comparison sees what travels and nothing else. A member without a field is not covered,
    // nor is one that encoding drops both times, so the tables and direct checks remain necessary.
    EXPECT_EQ(WireHex(second), WireHex(first));
}

qd3::C3CommTagProp DistinctCommon()
{
    // Values differ from the cleared ones so that a lost member is noticed; archiving is false
    // because its cleared value is true. Many numbers repeat the member's mask bit, such as
    // nRecAccess = 9 and nTagID = 17, which makes a swap easy to trace.
    qd3::C3CommTagProp p;
    p.strTagName = "name";
    p.bArchiving = false;
    // Above the int32 maximum, to exercise the signed field that carries this unsigned date.
    p.nChangeDate = 3000000000u;
    p.strChanger = "changer";
    p.fCompDev = 1.5f;
    p.nCompMaxTime = 5;
    p.nCompType = static_cast<QD3_COMP_TYPE>(2);
    p.nCreationDate = 7;
    p.strCreator = "creator";
    p.nRecAccess = 9;
    p.strRecNormalGroup = "recop";
    p.strRecOwnerGroup = "recown";
    p.strDescriptor = "desc";
    p.strDigitalSet = "ds";
    p.strEngUnits = "unit";
    p.nExcMaxTime = 15;
    p.fExcDev = 16.5f;
    p.nTagID = 17;
    p.nTagType = static_cast<QD3_TAG_TYPE>(4);
    p.nTagAccess = 19;
    p.strTagNormalGroup = "tagop";
    p.strTagOwnerGroup = "tagown";
    p.bScan = true;
    p.fSpan = 23.5f;
    p.fMinValue = -24.5f;
    p.nTagClass = static_cast<QD3_TAG_CLASS>(1);
    p.nTagAvaliable = static_cast<QD3_TAG_AVALIABLE>(1);
    p.nParam1 = 27;
    p.nParam2 = 28;
    p.nParam3 = 29;
    p.nParam4 = 30;
    // The top value of an 8-bit unsigned member; with sign extension it would arrive as -1.
    p.nParam5 = 255;
    p.nOpcState = static_cast<QD3_TAG_OPC_STATE>(1);
    p.strIMVString = "imv";
    p.strExtString1 = "ext1";
    p.strExtString2 = "ext2";
    return p;
}

}  // namespace

// Tests property blocks in three ways: tables that map mask bits to fields, direct checks of where
// values land, and round trips by bytes. Encoding obeys the mask, while decoding takes it as an
// argument without filtering by it. Decoding first puts the target back to its cleared values and
// then takes the fields that are present, so the tests fill targets with other values beforehand.
class CopyProps : public CopyTest {};

TEST_F(CopyProps, CommonMaskSelectsFieldsByBit)
{
    // Bit n -> field number; bit 26 (tag availability) has no field.
    ExpectBitTable<qd3::C3CommTagProp, proto::CommTagProp>(
        {2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 1,
         3, 21, 22, 23, 24, 25, 26, 4, kNone, 27, 28, 29, 30, 31, 32, 33, 34, 35});

    // Combined masks, which the single-bit table does not reach. 4097 is 4096 + 1, bits 12 and 0,
    // so fields 16 and 2 are expected. The mask -1 gives 35 fields from 36 bits, as bit 26 selects
    // nothing.
    struct Case {
        int64 mask;
        std::set<int> fields;
    } cases[] = {
        {0, {}},
        {4097, {2, 16}},
        {static_cast<int64>(1) << 26, {}},
        {static_cast<int64>(1) << 31, {31}},
        {static_cast<int64>(1) << 35, {35}},
        {-1, FieldRange(1, 35)},
    };
    qd3::C3CommTagProp value;
    proto::CommTagProp msg;
    for (const Case& c : cases) {
        CQD3ProtoCopy::ProtoCopy(c.mask, value, msg);
        EXPECT_EQ(PresentFields(msg), c.fields) << "mask " << c.mask;
    }
}

TEST_F(CopyProps, CommonMembersLandInTheirFields)
{
    proto::CommTagProp msg;
    CQD3ProtoCopy::ProtoCopy(-1, DistinctCommon(), msg);
    EXPECT_EQ(msg.tag_name(), "name");
    EXPECT_FALSE(msg.archiving());
    // The date is stored in a signed field: 3000000000 - 4294967296 = -1294967296. The bits are
    // unchanged, so converting back gives the original date.
    EXPECT_EQ(msg.change_date(), static_cast<int32>(3000000000u));
    EXPECT_EQ(msg.changer(), "changer");
    EXPECT_EQ(msg.comp_dev(), 1.5f);
    EXPECT_EQ(msg.comp_max_time(), 5);
    EXPECT_EQ(msg.comp_type(), 2);
    EXPECT_EQ(msg.creation_date(), 7);
    EXPECT_EQ(msg.creator(), "creator");
    EXPECT_EQ(msg.rec_access(), 9);
    EXPECT_EQ(msg.rec_group_operate(), "recop");
    EXPECT_EQ(msg.rec_group_own(), "recown");
    EXPECT_EQ(msg.desc(), "desc");
    EXPECT_EQ(msg.digital_set(), "ds");
    EXPECT_EQ(msg.eng_units(), "unit");
    EXPECT_EQ(msg.exc_max_time(), 15);
    EXPECT_EQ(msg.exc_dev(), 16.5f);
    EXPECT_EQ(msg.tag_id(), 17u);
    EXPECT_EQ(msg.tag_type(), 4);
    EXPECT_EQ(msg.tag_access(), 19);
    EXPECT_EQ(msg.tag_group_operate(), "tagop");
    EXPECT_EQ(msg.tag_group_own(), "tagown");
    EXPECT_TRUE(msg.scan());
    EXPECT_EQ(msg.span(), 23.5f);
    EXPECT_EQ(msg.min_value(), -24.5f);
    EXPECT_EQ(msg.tag_class(), 1);
    EXPECT_EQ(msg.param1(), 27);
    EXPECT_EQ(msg.param2(), 28);
    EXPECT_EQ(msg.param3(), 29);
    EXPECT_EQ(msg.param4(), 30);
    EXPECT_EQ(msg.param5(), 255);  // uint8 widens with zeros
    EXPECT_EQ(msg.opc_state(), 1);
    EXPECT_EQ(msg.imv_param(), "imv");
    EXPECT_EQ(msg.str_param1(), "ext1");
    EXPECT_EQ(msg.str_param2(), "ext2");

    // Decoding ignores its mask and takes back every member except the
    // availability, which no field carries.
    qd3::C3CommTagProp back = DistinctCommon();
    // The target starts with availability 1. Since no field can restore it, the reset value
    // afterwards shows that the object was cleared before reading.
    CQD3ProtoCopy::ProtoCopy(0, msg, back);
    EXPECT_EQ(back.nTagAvaliable, QD3_TAG_AVALIABLE_NO);
    ExpectRoundTrip<qd3::C3CommTagProp, proto::CommTagProp>(DistinctCommon());
}

TEST_F(CopyProps, CommonGoldenBytes)
{
    qd3::C3CommTagProp p = DistinctCommon();
    p.strTagName = "t";
    p.strRecNormalGroup = "a";
    p.strRecOwnerGroup = "b";
    p.nTagID = 7;
    p.nRecAccess = 5;
    proto::CommTagProp msg;
    // Bit 17 is the highest one used, so plain int shifts are enough here.
    int64 mask = (1 << 0) | (1 << 9) | (1 << 10) | (1 << 11) | (1 << 17);
    CQD3ProtoCopy::ProtoCopy(mask, p, msg);
    // Bytes follow field numbers, not bit order: the tag id is bit 17 but field 1, so it comes
    // first. Access is 68 05 (field 13), the normal group 72 01 61 (field 14) and the owner group
    // 7a 01 62 (field 15).
    EXPECT_EQ(WireHex(msg), Hex("08 07  12 01 74  68 05  72 01 61  7a 01 62"));
}

TEST_F(CopyProps, ExtensionMasksSelectFieldsByBit)
{
    ExpectBitTable<qd3::C3PtTagExtProp, proto::PtTagExtProp>({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // test5 (5) and action5 (10) are never used.
    ExpectBitTable<qd3::C3AmTagExtProp, proto::AmTagExtProp>({1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 15});
    // Here field numbers simply run one ahead of the bits, from bit 0 to bit 25, so the table is
    // generated.
    std::vector<int> stats;
    for (int f = 1; f <= 26; ++f)
        stats.push_back(f);
    ExpectBitTable<qd3::C3StTagExtProp, proto::StTagExtProp>(stats);
    ExpectBitTable<qd3::C3CaTagExtProp, proto::CaTagExtProp>({1, 2, 3, 4, 5, 6, 7, 8});
    ExpectBitTable<qd3::C3SpcTagExtProp, proto::SpcTagExtProp>({1, 2, 3, 4, 5, 6, 7, 8});
    // Bits 1 (server id) and 5 (creation date) have no field.
    ExpectBitTable<qd3::C3CloudTagProp, proto::CloudTagProp>({1, kNone, 2, 3, 4, kNone, 5});
    // The order breaks twice: bit 8 selects field 21, and bit 13 selects field 6. Bits 1 and 5
    // select nothing, so 23 bits give 21 fields.
    ExpectBitTable<qd3::C3BigDataTagProp, proto::BigDataTagProp>(
        {1, kNone, 2, 3, 4, kNone, 5, 7, 21, 8, 9, 10, 11, 6, 12, 13, 14, 15, 16, 17, 18, 19, 20});

    qd3::C3CloudTagProp cloud;
    proto::CloudTagProp cloudMsg;
    // 34 is 32 + 2, bits 5 and 1 together, the two that have no field.
    CQD3ProtoCopy::ProtoCopy(34, cloud, cloudMsg);
    EXPECT_TRUE(PresentFields(cloudMsg).empty());
    CQD3ProtoCopy::ProtoCopy(-1, cloud, cloudMsg);
    EXPECT_EQ(PresentFields(cloudMsg), FieldRange(1, 5));
    qd3::C3BigDataTagProp big;
    proto::BigDataTagProp bigMsg;
    CQD3ProtoCopy::ProtoCopy(-1, big, bigMsg);
    EXPECT_EQ(PresentFields(bigMsg), FieldRange(1, 21));
}

TEST_F(CopyProps, SpcRuleTravelsWholeUnderItsBit)
{
    qd3::C3SpcTagExtProp ext;  // every rule member 0, false or empty
    proto::SpcTagExtProp msg;
    // One mask bit governs the whole nested message. Its 28 fields are then written even at 0,
    // false or empty, because the mask has no finer choice inside the rule.
    CQD3ProtoCopy::ProtoCopy(static_cast<int64>(1) << QD3_SPC_EXT_PROP_RULE, ext, msg);
    EXPECT_EQ(PresentFields(msg), std::set<int>{8});
    EXPECT_EQ(PresentFields(msg.rule()), FieldRange(1, 28));

    qd3::C3SpcRule rule;
    rule.strUCLTagName = "ucl";
    rule.strResetTagName = "reset";
    rule.dLCLDefaultValue = -2.5;
    rule.bRule1 = true;
    rule.bRule8 = true;
    rule.nRule1M = 1;
    rule.nRule8M = 8;
    rule.nRule5N = 50;
    rule.nRule6N = 60;
    rule.bJudgeContinuous = true;
    proto::SpcRule ruleMsg;
    // The rule also has its own overload, which takes no mask.
    CQD3ProtoCopy::ProtoCopy(rule, ruleMsg);
    EXPECT_EQ(ruleMsg.ucl_name(), "ucl");
    EXPECT_EQ(ruleMsg.reset_name(), "reset");
    EXPECT_EQ(ruleMsg.lcl_value(), -2.5);
    // Rules 1 and 8 are the ends of the flag series and rule 2 stays off, so a shifted index would
    // be noticed.
    EXPECT_TRUE(ruleMsg.rule1() && ruleMsg.rule8() && !ruleMsg.rule2());
    EXPECT_EQ(ruleMsg.rule1m(), 1u);
    EXPECT_EQ(ruleMsg.rule8m(), 8u);
    EXPECT_EQ(ruleMsg.rule5n(), 50u);
    EXPECT_EQ(ruleMsg.rule6n(), 60u);
    EXPECT_TRUE(ruleMsg.judge_continous());
}

TEST_F(CopyProps, ExtensionsRoundTrip)
{
    // The helper compares bytes alone, so members are given non-default values where a loss should
    // be visible. A member left at its default here is covered by the bit tables for presence, not
    // for its value.
    qd3::C3PtTagExtProp pt;
    pt.strInstrumentAddress = "addr";
    pt.nInstrumentAddressType = 2;
    pt.strCollectorName = "col";
    pt.nCollectorID = -1;
    pt.strDeviceName = "dev";
    pt.nDeviceID = 6;
    pt.strScanGroupName = "sg";
    pt.nScanGroupID = 8;
    pt.nDataOrder = static_cast<QD3_DATA_ORDER>(3);
    ExpectRoundTrip<qd3::C3PtTagExtProp, proto::PtTagExtProp>(pt);

    qd3::C3AmTagExtProp am;
    am.strTest1 = "t1";
    am.strTest4 = "t4";
    am.strAction1 = "a1";
    am.strAction4 = "a4";
    am.strSourceTagName = "src";
    am.nAlarmGroupID = 9;
    am.nTimeDeadBand = 11;
    am.fValueDeadBand = 1.25f;
    ExpectRoundTrip<qd3::C3AmTagExtProp, proto::AmTagExtProp>(am);

    qd3::C3StTagExtProp st;
    st.strSourceTagName = "src";
    st.nSampleMonthBeginDay = 3;
    st.nSampleMonthEndDay = 28;
    st.bBeginTimestamp = true;
    st.fPctGood = 0.5f;
    st.strFilterExpr = "x>1";
    st.dCountParam1 = 1.5;
    st.dCountParam2 = 2.5;
    st.nConversionType = static_cast<QD3_STATS_CONVERSION_TYPE>(1);
    st.dConversion = 3.5;
    st.bReset = true;
    st.bUseBadValue = true;
    ExpectRoundTrip<qd3::C3StTagExtProp, proto::StTagExtProp>(st);

    qd3::C3CaTagExtProp ca;
    ca.nCalcPeriod = 60;
    ca.strCalcExpr = "a+b";
    ca.bCalcHistory = true;
    ca.nCalcStartDate = -5;
    ca.bHaveEndTime = true;
    ca.strSrcTagName = "src";
    ExpectRoundTrip<qd3::C3CaTagExtProp, proto::CaTagExtProp>(ca);

    qd3::C3SpcTagExtProp spc;
    spc.strSourceTagName = "src";
    spc.nAlarmGroupID = 2;
    spc.nSampleSize = 5;
    spc.bAutoAck = true;
    // Both a string and a number are set inside the rule, so the trip also covers the nested
    // message.
    spc.rule.strCLTagName = "cl";
    spc.rule.nRule7M = 7;
    ExpectRoundTrip<qd3::C3SpcTagExtProp, proto::SpcTagExtProp>(spc);

    qd3::C3BigDataTagProp big;
    big.szTagName = "t";
    big.synchroTime = 13;
    big.szCloudEnName = "en";
    big.szCloudChName = "ch";
    big.szUnitNumber = "u";
    big.coefficient = 0.25f;
    big.szEquipment = "eq";
    big.szSendMode = "mode";
    ExpectRoundTrip<qd3::C3BigDataTagProp, proto::BigDataTagProp>(big);
}

TEST_F(CopyProps, StatisticsConversionBitsAndPointCollectorId)
{
    qd3::C3StTagExtProp st;
    st.nConversionType = static_cast<QD3_STATS_CONVERSION_TYPE>(2);
    st.dConversion = 0.5;
    proto::StTagExtProp stMsg;
    // Conversion type and conversion have separate bits. The message is reused for the second
    // call, whose bytes must no longer contain a8 01 02.
    CQD3ProtoCopy::ProtoCopy(static_cast<int64>(1) << QD3_ST_EXT_PROP_CONVER_TYPE, st, stMsg);
    EXPECT_EQ(WireHex(stMsg), Hex("a8 01 02"));  // conversion_type (21) = 2
    CQD3ProtoCopy::ProtoCopy(static_cast<int64>(1) << QD3_ST_EXT_PROP_CONVERSION, st, stMsg);
    // The key is 22 * 8 + 1 = 177, written as b1 01; the 1 marks a 64-bit value. The 8 bytes after
    // it are 0.5 as a little-endian double.
    EXPECT_EQ(WireHex(stMsg), Hex("b1 01 00 00 00 00 00 00 e0 3f"));  // conversion (22) = 0.5

    qd3::C3PtTagExtProp pt;
    // The field is an unsigned 32-bit one: -1 travels as 4294967295 in five bytes, not as a
    // ten-byte signed number, and turns back into -1 when stored in the signed member.
    pt.nCollectorID = -1;
    proto::PtTagExtProp ptMsg;
    CQD3ProtoCopy::ProtoCopy(static_cast<int64>(1) << QD3_PT_EXT_PROP_COLLECTOR_ID, pt, ptMsg);
    EXPECT_EQ(WireHex(ptMsg), Hex("20 ff ff ff ff 0f"));
    qd3::C3PtTagExtProp back;
    CQD3ProtoCopy::ProtoCopy(0, ptMsg, back);
    EXPECT_EQ(back.nCollectorID, -1);
}

TEST_F(CopyProps, AbsentFieldsKeepClearedValuesAndNumbersNarrow)
{
    // An empty reply: every member at its cleared value, whatever it held.
    qd3::C3CommTagProp comm = DistinctCommon();
    // Set away from the cleared value, so that true afterwards can only come from clearing.
    comm.bArchiving = false;
    CQD3ProtoCopy::ProtoCopy(0, proto::CommTagProp(), comm);
    EXPECT_TRUE(comm.bArchiving);
    EXPECT_EQ(comm.nTagAvaliable, QD3_TAG_AVALIABLE_NO);
    EXPECT_EQ(comm.strTagName, "");
    EXPECT_EQ(comm.nTagID, 0u);

    proto::CommTagProp narrow;
    // The member keeps eight bits: 300 - 256 = 44. For the next field, -1 keeps its low eight bits
    // and becomes 255.
    narrow.set_rec_access(300);
    narrow.set_param5(-1);
    CQD3ProtoCopy::ProtoCopy(0, narrow, comm);
    EXPECT_EQ(comm.nRecAccess, 44);
    EXPECT_EQ(comm.nParam5, 255);

    qd3::C3StTagExtProp st;
    proto::StTagExtProp stMsg;
    // The day is an 8-bit member as well, so 260 - 256 = 4. Out-of-range days are not rejected
    // here.
    stMsg.set_sample_month_begin_day(260);
    CQD3ProtoCopy::ProtoCopy(0, stMsg, st);
    EXPECT_EQ(st.nSampleMonthBeginDay, 4);

    // An SPC reply without the chart type or rule keeps their defaults.
    qd3::C3SpcTagExtProp spc;
    // The chart type has to return to 13, not to 0, which is how the cleared default differs from
    // reading an absent field.
    spc.nCtrlChartType = static_cast<QD3_SPC_CTRL_CHART_TYPE>(1);
    spc.rule.strUCLTagName = "old";
    spc.rule.bRule3 = true;
    proto::SpcTagExtProp spcMsg;
    spcMsg.set_sample_size(4);
    CQD3ProtoCopy::ProtoCopy(0, spcMsg, spc);
    EXPECT_EQ(spc.nCtrlChartType, 13);
    EXPECT_EQ(spc.rule.strUCLTagName, "");
    EXPECT_FALSE(spc.rule.bRule3);
    EXPECT_EQ(spc.nSampleSize, 4);

    // A present rule is read whole: its absent fields read as 0.
    spc.rule.nRule2M = 9;
    spcMsg.mutable_rule()->set_rule1(true);
    CQD3ProtoCopy::ProtoCopy(0, spcMsg, spc);
    EXPECT_TRUE(spc.rule.bRule1);
    EXPECT_EQ(spc.rule.nRule2M, 0u);

    qd3::C3CloudTagProp cloud;
    cloud.sync = 5;
    proto::CloudTagProp cloudMsg;
    cloudMsg.set_period(3);
    CQD3ProtoCopy::ProtoCopy(0, cloudMsg, cloud);
    EXPECT_EQ(cloud.sync, 0u);
    EXPECT_EQ(cloud.period, 3u);
}

TEST_F(CopyProps, MaskBothHalvesAlwaysTravel)
{
    qd3::C3Mask mask;
    proto::Mask msg;
    CQD3ProtoCopy::ProtoCopy(mask, msg);
    // Both halves are written at 0 too, so a mask is never an empty message.
    EXPECT_EQ(WireHex(msg), Hex("08 00 10 00"));
    mask.nCommMask = static_cast<int64>(1) << 35;
    mask.nExtMask = -1;
    CQD3ProtoCopy::ProtoCopy(mask, msg);
    // 1 << 35 needs six varint bytes: five groups of seven zero bits, then 01. The -1 takes the
    // full ten.
    EXPECT_EQ(WireHex(msg), Hex("08 80 80 80 80 80 01  10 ff ff ff ff ff ff ff ff ff 01"));

    qd3::C3Mask back;
    back.nCommMask = 5;
    back.nExtMask = 6;
    proto::Mask secondOnly;
    // With the first half absent, the old 5 must become 0 and not stay behind.
    secondOnly.set_second(2);
    CQD3ProtoCopy::ProtoCopy(secondOnly, back);
    EXPECT_EQ(back.nCommMask, 0);
    EXPECT_EQ(back.nExtMask, 2);
}
