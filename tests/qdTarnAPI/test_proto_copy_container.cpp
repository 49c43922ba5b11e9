// Masked tag containers: one tag with its own mask and data-node name, and
// pages of tags under one mask. Both property blocks are always present and
// filled only when their half of the mask is non-zero.
#include "qdTarnAPI/proto_copy_test_util.h"

using qd3::qdproto::CQD3ProtoCopy;

// Checks masked containers from both directions: encoded messages are compared as hex, and
// messages are decoded into objects, some of which already hold old values. Some calls reuse a
// message, so the expected bytes also prove that encoding replaces what an earlier call left
// there. A template at the end runs one encode, decode, encode chain over five tag types.
class CopyContainer : public CopyTest {};

TEST_F(CopyContainer, PointTagGoldenBytes)
{
    qd3::C3PtMaskedTag tag;
    tag.nodename = "n1";
    tag.tag.comm.strTagName = "t";
    tag.tag.ext.strCollectorName = "not sent";
    // Bit 0 of the common half selects the tag name. The extension half stays 0, so the collector
    // name set above must not reach the wire.
    tag.mask.nCommMask = 1;
    proto::MaskedTagOnePt msg;
    CQD3ProtoCopy::ProtoCopy(tag, msg);
    // Field 1 is the node name, field 2 the mask and field 3 the tag. The tag's 7 bytes are comm
    // (0a 03 12 01 74, the name "t") and 12 00, an ext block that is present with length 0.
    EXPECT_EQ(WireHex(msg), Hex("0a 02 6e 31  12 04 08 01 10 00  1a 07 0a 03 12 01 74 12 00"));

    tag.mask.nCommMask = 0;
    // The message still holds the name from the first call. The expected 0a 00 for comm shows that
    // encoding with a zero mask drops it.
    CQD3ProtoCopy::ProtoCopy(tag, msg);
    EXPECT_EQ(WireHex(msg), Hex("0a 02 6e 31  12 04 08 00 10 00  1a 04 0a 00 12 00"));

    qd3::C3PtMaskedTag back;
    CQD3ProtoCopy::ProtoCopy(msg, back);
    EXPECT_EQ(back.nodename, "n1");
    EXPECT_EQ(back.tag.comm.strTagName, "");
    // The flag was not sent, so it shows the cleared value, which is true rather than false.
    EXPECT_TRUE(back.tag.comm.bArchiving);
}

TEST_F(CopyContainer, RegistrationsApplyOnlyTheCommonHalf)
{
    qd3::C3CloudMaskedTag cloud;
    cloud.tag.cloudtagprop.szTagName = "c";
    // The common half is 0 here, so an extension bit alone must leave the property block empty
    // although the name is set.
    cloud.mask.nExtMask = 1;
    proto::MaskedTagOneCloud cloudMsg;
    CQD3ProtoCopy::ProtoCopy(cloud, cloudMsg);
    EXPECT_EQ(WireHex(cloudMsg), Hex("0a 04 08 00 10 01  12 02 0a 00"));

    qd3::C3BigDataMaskedTag big;
    big.tag.bigdatatagprop.synchroTime = 5;
    big.tag.bigdatatagprop.szTagName = "not sent";
    // The shift gives 1 << 13 = 8192, written below as the varint 80 40. Bit 13 selects field 6,
    // hence 30 05 for the value 5.
    big.mask.nCommMask = static_cast<int64>(1) << QD3_BIG_DATA_PROP_SYNCHRO_TIME;
    big.mask.nExtMask = -1;
    proto::MaskedTagOneBigData bigMsg;
    CQD3ProtoCopy::ProtoCopy(big, bigMsg);
    EXPECT_EQ(WireHex(bigMsg), Hex("0a 0e 08 80 40 10 ff ff ff ff ff ff ff ff ff 01  12 04 0a 02 30 05"));

    qd3::C3BigDataMaskedTag back;
    // A stale value that the message does not carry; decoding has to clear it, not merge into it.
    back.tag.bigdatatagprop.szArea = "old";
    CQD3ProtoCopy::ProtoCopy(bigMsg, back);
    EXPECT_EQ(back.mask.nCommMask, 8192);
    EXPECT_EQ(back.mask.nExtMask, -1);
    EXPECT_EQ(back.tag.bigdatatagprop.synchroTime, 5u);
    EXPECT_EQ(back.tag.bigdatatagprop.szArea, "");
}

TEST_F(CopyContainer, PageGoldenBytesAndEmptyPage)
{
    qd3::qdproto::MaskedTagsPt page;
    page.mask.nCommMask = 1;
    page.vecTag.resize(2);
    page.vecTag[0].comm.strTagName = "a";
    page.vecTag[1].comm.strTagName = "b";
    proto::MaskedTagsPt msg;
    CQD3ProtoCopy::ProtoCopy(page, msg);
    // A page carries its mask once, as field 1, and then one field 2 entry per tag. It has no node
    // name.
    EXPECT_EQ(WireHex(msg), Hex("0a 04 08 01 10 00  12 07 0a 03 12 01 61 12 00  12 07 0a 03 12 01 62 12 00"));

    qd3::qdproto::MaskedTagsPt back;
    CQD3ProtoCopy::ProtoCopy(msg, back);
    ASSERT_EQ(back.vecTag.size(), 2u);
    EXPECT_EQ(back.vecTag[1].comm.strTagName, "b");

    qd3::qdproto::MaskedTagsPt empty;
    empty.mask.nCommMask = 3;
    empty.mask.nExtMask = 4;
    // The message still holds two members from the previous page. Encoding an empty page must
    // remove them, unlike the filter lists, which append.
    CQD3ProtoCopy::ProtoCopy(empty, msg);
    EXPECT_EQ(WireHex(msg), Hex("0a 04 08 03 10 04"));
    // The target holds two tags from the earlier decode, so an empty result proves that the vector
    // is replaced.
    CQD3ProtoCopy::ProtoCopy(msg, back);
    EXPECT_TRUE(back.vecTag.empty());
    EXPECT_EQ(back.mask.nCommMask, 3);
    EXPECT_EQ(back.mask.nExtMask, 4);

    qd3::qdproto::MaskedTagsCloud clouds;
    clouds.mask.nExtMask = 1;
    clouds.vecTag.resize(1);
    proto::MaskedTagsCloud cloudMsg;
    CQD3ProtoCopy::ProtoCopy(clouds, cloudMsg);
    EXPECT_EQ(WireHex(cloudMsg), Hex("0a 04 08 00 10 01  12 02 0a 00"));
}

TEST_F(CopyContainer, AbsentBlocksDecodeToClearedValues)
{
    // A page whose member lacks ext: the SPC defaults survive.
    proto::MaskedTagsSpc page;
    page.mutable_mask()->set_first(1);
    page.mutable_mask()->set_second(0);
    page.add_member()->mutable_comm()->set_tag_name("s");
    qd3::qdproto::MaskedTagsSpc holder;
    // Three old tags, the first with chart type 1, must shrink to the single member of the page
    // and fall back to the default chart type 13.
    holder.vecTag.resize(3);
    holder.vecTag[0].ext.nCtrlChartType = static_cast<QD3_SPC_CTRL_CHART_TYPE>(1);
    CQD3ProtoCopy::ProtoCopy(page, holder);
    ASSERT_EQ(holder.vecTag.size(), 1u);
    EXPECT_EQ(holder.vecTag[0].comm.strTagName, "s");
    EXPECT_EQ(holder.vecTag[0].ext.nCtrlChartType, 13);

    // One tag without `tag`: name and mask still taken.
    proto::MaskedTagOneAm one;
    one.set_nodename("node");
    one.mutable_mask()->set_first(7);
    qd3::C3AmMaskedTag am;
    am.tag.comm.strTagName = "old";
    am.tag.ext.strTest1 = "old";
    CQD3ProtoCopy::ProtoCopy(one, am);
    EXPECT_EQ(am.nodename, "node");
    EXPECT_EQ(am.mask.nCommMask, 7);
    EXPECT_EQ(am.tag.comm.strTagName, "");
    EXPECT_EQ(am.tag.ext.strTest1, "");
}

namespace {

// Every family: the extension half fills ext only, and an all-bits tag
// comes back to the same bytes.
template <class Masked, class Msg>
void ExpectFamilyContainer(const Masked& filled)
{
    // The argument is const and both masks change during the check, so the work is done on a copy.
    Masked tag = filled;
    tag.nodename = "node";
    tag.mask.nCommMask = 0;
    tag.mask.nExtMask = -1;
    Msg msg;
    CQD3ProtoCopy::ProtoCopy(tag, msg);
    EXPECT_TRUE(msg.tag().has_comm());
    EXPECT_TRUE(PresentFields(msg.tag().comm()).empty());
    EXPECT_FALSE(PresentFields(msg.tag().ext()).empty());

    tag.mask.nCommMask = -1;
    CQD3ProtoCopy::ProtoCopy(tag, msg);
    Masked back;
    CQD3ProtoCopy::ProtoCopy(msg, back);
    Msg again;
    // Comparing the second encoding with the first covers node name, mask and both blocks without
    // naming the members of each family.
    CQD3ProtoCopy::ProtoCopy(back, again);
    EXPECT_EQ(WireHex(again), WireHex(msg));
    // Equal bytes would not reveal a name that encoding dropped both times, so the name is checked
    // directly. Callers must therefore set it to "name".
    EXPECT_EQ(back.tag.comm.strTagName, "name");
}

}  // namespace

TEST_F(CopyContainer, EveryFamilyRoundTrips)
{
    qd3::C3PtMaskedTag pt;
    pt.tag.comm.strTagName = "name";
    // Each family sets an extension member to a non-default value, since a lost default would
    // leave the bytes unchanged.
    pt.tag.ext.nDeviceID = 3;
    ExpectFamilyContainer<qd3::C3PtMaskedTag, proto::MaskedTagOnePt>(pt);
    qd3::C3AmMaskedTag am;
    am.tag.comm.strTagName = "name";
    am.tag.ext.strAction2 = "act";
    ExpectFamilyContainer<qd3::C3AmMaskedTag, proto::MaskedTagOneAm>(am);
    qd3::C3StMaskedTag st;
    st.tag.comm.strTagName = "name";
    st.tag.ext.dCountParam2 = 2.5;
    ExpectFamilyContainer<qd3::C3StMaskedTag, proto::MaskedTagOneSt>(st);
    qd3::C3CaMaskedTag ca;
    ca.tag.comm.strTagName = "name";
    ca.tag.ext.strCalcExpr = "1+1";
    ExpectFamilyContainer<qd3::C3CaMaskedTag, proto::MaskedTagOneCa>(ca);
    qd3::C3SpcMaskedTag spc;
    spc.tag.comm.strTagName = "name";
    // This member sits inside the nested rule, so the SPC case also covers the inner message.
    spc.tag.ext.rule.nRule6N = 6;
    ExpectFamilyContainer<qd3::C3SpcMaskedTag, proto::MaskedTagOneSpc>(spc);
}
