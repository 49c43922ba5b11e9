// Configuration and security objects: every field travels, and every field is
// read back whether present or not (an absent one gives 0, false or empty).
#include "qdTarnAPI/proto_copy_test_util.h"

using qd3::qdproto::CQD3ProtoCopy;

// Checks plain objects that have no mask: fixed bytes for a few of them, then decoding of sparse
// messages over old values, then round trips through a shared template. Decoding assigns each
// tested field even when it is absent, so a default set by the constructor, such as a type of -1,
// does not survive a message that lacks it.
class CopyObjects : public CopyTest {};

TEST_F(CopyObjects, GoldenBytes)
{
    qd3::C3Collector col;
    col.nID = 1;
    col.nStatusTagID = 2;
    col.nRyStatusTagID = 3;
    col.strName = "c";  // nType keeps its default, -1
    proto::Collector colMsg;
    CQD3ProtoCopy::ProtoCopy(col, colMsg);
    // The type -1 is sign-extended to 64 bits and takes ten varint bytes. The two unset strings
    // still travel as 2a 00 and 32 00. The field order is that of the message, so nRyStatusTagID
    // comes last as field 7.
    EXPECT_EQ(WireHex(colMsg),
              Hex("08 01  10 02  18 ff ff ff ff ff ff ff ff ff 01  22 01 63  2a 00  32 00  38 03"));

    qd3::C3Device dev;
    dev.nID = 1;
    dev.nCollectorID = 2;
    // The largest 16-bit port; it becomes the varint ff ff 03, which is 127 + 127 * 128 + 3 *
    // 16384 = 65535.
    dev.nPort = 65535;
    dev.nTimeout = 4;
    dev.nStatusTagID = 5;
    dev.nTryTime = -2;
    dev.bIsPrimary = true;
    dev.strName = "n";
    dev.strDesc = "d";
    dev.strAddr = "a";
    proto::Device devMsg;
    CQD3ProtoCopy::ProtoCopy(dev, devMsg);
    // The strings follow field numbers, not member order: name is 8, address 9 and description 11.
    // Field 10 belongs to a string left unset here, and it is sent empty as 52 00.
    EXPECT_EQ(WireHex(devMsg), Hex("08 01  10 02  18 ff ff 03  20 04  28 05  30 fe ff ff ff ff ff ff ff ff 01"
                                   "  38 01  42 01 6e  4a 01 61  52 00  5a 01 64"));

    qd3::qdproto::QueryGroupChildCondition cond;
    cond.group = 5;
    cond.childType = qd3::qdproto::AM_TAG;
    cond.start = 0;
    cond.capacity = -1;
    proto::QueryGroupChildCondition condMsg;
    CQD3ProtoCopy::ProtoCopy(cond, condMsg);
    // The start value 0 is written as 18 00 and not left out. Capacity -1 takes ten bytes here,
    // while the tag queries send theirs in five.
    EXPECT_EQ(WireHex(condMsg), Hex("08 05  10 01  18 00  20 ff ff ff ff ff ff ff ff ff 01"));

    qd3::C3SecItem item;
    item.strOwnGroupName = "o";
    item.nSecurity = -1;
    proto::SecItem itemMsg;
    CQD3ProtoCopy::ProtoCopy(item, itemMsg);
    EXPECT_EQ(WireHex(itemMsg), Hex("0a 01 6f  12 00  18 ff ff ff ff ff ff ff ff ff 01"));
}

TEST_F(CopyObjects, AbsentFieldsOverwriteAndNumbersNarrow)
{
    proto::Collector colMsg;
    colMsg.set_name("c");
    qd3::C3Collector col;  // type -1 after clear()
    CQD3ProtoCopy::ProtoCopy(colMsg, col);
    // The object held -1 before the call. The absent field is read as 0 and overwrites it, so a
    // sender that omits the type does not produce the local default.
    EXPECT_EQ(col.nType, 0);
    EXPECT_EQ(col.strName, "c");

    proto::DataNode nodeMsg;
    // Ports are wider on the wire than in the object, which keeps the low 16 bits: 70000 - 65536 =
    // 4464, and -1 becomes 65535. No error is raised for such input.
    nodeMsg.set_port(70000);
    nodeMsg.set_bak_port(-1);
    qd3::C3DataNode node;
    node.strName = "old";
    CQD3ProtoCopy::ProtoCopy(nodeMsg, node);
    EXPECT_EQ(node.nPort, 4464);
    EXPECT_EQ(node.nBakPort, 65535);
    EXPECT_EQ(node.strName, "");

    proto::Device devMsg;
    devMsg.set_try_time(-2);
    qd3::C3Device dev;
    CQD3ProtoCopy::ProtoCopy(devMsg, dev);
    EXPECT_EQ(dev.nTryTime, -2);

    proto::Time timeMsg;
    timeMsg.set_sec(1);
    // Milliseconds are cut to 16 bits in the same way, again 70000 - 65536 = 4464.
    timeMsg.set_msec(70000);
    qd3::C3Time t;
    CQD3ProtoCopy::ProtoCopy(timeMsg, t);
    EXPECT_EQ(t.nMsec, 4464);

    qd3::qdproto::IDWithError idErr;
    idErr.error = 5;
    idErr.id = 6;
    // An empty temporary message stands for a reply with no fields. Both old numbers must become
    // 0.
    CQD3ProtoCopy::ProtoCopy(proto::IDWithError(), idErr);
    EXPECT_EQ(idErr.error, 0);
    EXPECT_EQ(idErr.id, 0u);

    qd3::C3AlterReport report;
    report.nVersion = 9;
    proto::AlterReport reportMsg;
    reportMsg.set_id(3);
    CQD3ProtoCopy::ProtoCopy(reportMsg, report);
    EXPECT_EQ(report.nChangeID, 3u);
    EXPECT_EQ(report.nVersion, 0u);

    proto::SecItem itemMsg;
    // The member keeps the low eight bits, so 257 - 256 leaves 1.
    itemMsg.set_security(257);
    qd3::C3SecItem item;
    CQD3ProtoCopy::ProtoCopy(itemMsg, item);
    EXPECT_EQ(item.nSecurity, 1);

    qd3::C3SecACRule rule;
    // True is set first because false is what an absent flag gives; without it the check below
    // could pass with no assignment at all.
    rule.bIsAllow = true;
    rule.strStartIP = "1.1.1.1";
    CQD3ProtoCopy::ProtoCopy(proto::SecACRule(), rule);
    EXPECT_FALSE(rule.bIsAllow);
    EXPECT_EQ(rule.strStartIP, "");

    qd3::qdproto::TagQueryFromUser fromUser;
    fromUser.userName = "u";
    fromUser.nStartID = 4;
    fromUser.nCapacity = 5;
    CQD3ProtoCopy::ProtoCopy(proto::TagQueryFromUser(), fromUser);
    EXPECT_EQ(fromUser.userName, "");
    EXPECT_EQ(fromUser.nStartID, 0u);
    EXPECT_EQ(fromUser.nCapacity, 0);
}

TEST_F(CopyObjects, DigitalSetWithStates)
{
    qd3::qdproto::DigitalSetFull full;
    full.ds.strName = "ds";
    proto::DigitalSetFull msg;
    CQD3ProtoCopy::ProtoCopy(full, msg);
    // Field 1 is the set itself, 4 bytes long, with the name as its own field 1. An empty state
    // vector adds no bytes.
    EXPECT_EQ(WireHex(msg), Hex("0a 04 0a 02 64 73"));

    qd3::qdproto::DigitalSetFull back;
    // Two old states are put in so that decoding a message without states has something to remove.
    back.vec_state.resize(2);
    CQD3ProtoCopy::ProtoCopy(msg, back);
    EXPECT_EQ(back.ds.strName, "ds");
    EXPECT_TRUE(back.vec_state.empty());

    full.vec_state.resize(2);
    full.vec_state[0].nStateID = 1;
    full.vec_state[0].strStateName = "on";
    full.vec_state[0].nStateValue = -1;
    full.vec_state[1].nStateID = 2;
    full.vec_state[1].strStateName = "off";
    CQD3ProtoCopy::ProtoCopy(full, msg);
    CQD3ProtoCopy::ProtoCopy(msg, back);
    // The states keep their order, and the second one has no value set, so the pair also covers a
    // default next to a -1.
    ASSERT_EQ(back.vec_state.size(), 2u);
    EXPECT_EQ(back.vec_state[0].strStateName, "on");
    EXPECT_EQ(back.vec_state[0].nStateValue, -1);
    EXPECT_EQ(back.vec_state[1].nStateID, 2u);
    EXPECT_EQ(back.vec_state[1].strStateName, "off");
}

namespace {

template <class Value, class Msg>
Value RoundTrip(const Value& value)
{
    // Encodes into a new message and decodes into a new object, so nothing can leak from an
    // earlier call. Msg cannot be deduced from the argument, so callers spell out both types.
    Msg msg;
    CQD3ProtoCopy::ProtoCopy(value, msg);
    Value back;
    CQD3ProtoCopy::ProtoCopy(msg, back);
    return back;
}

}  // namespace

TEST_F(CopyObjects, RoundTrips)
{
    // Neighbouring members get different values, for example ports 8000 and 8001, so that two
    // swapped fields show up. A swap made in both directions would cancel out here; the fixed
    // bytes above are what would catch that for the types they cover.
    qd3::C3DataNode node;
    node.nID = 1;
    node.strName = "n";
    node.strDesc = "d";
    node.strMachineName = "m";
    node.strBakMachineName = "bm";
    node.strAddress = "a";
    node.nPort = 8000;
    node.strBakAddress = "ba";
    node.nBakPort = 8001;
    node.nTagCapacity = 100;
    qd3::C3DataNode n2 = RoundTrip<qd3::C3DataNode, proto::DataNode>(node);
    EXPECT_EQ(n2.strMachineName, "m");
    EXPECT_EQ(n2.strBakMachineName, "bm");
    EXPECT_EQ(n2.strAddress, "a");
    EXPECT_EQ(n2.strBakAddress, "ba");
    EXPECT_EQ(n2.nPort, 8000);
    EXPECT_EQ(n2.nBakPort, 8001);
    EXPECT_EQ(n2.nTagCapacity, 100);

    qd3::C3ScanGroup sg;
    sg.strName = "n";
    sg.strDesc = "d";
    sg.strExtParam = "e";
    sg.nPeriod = 2;
    sg.nPhase = 3;
    sg.nDeviceID = 7;
    sg.nDataAddr = 8;
    sg.nDataLen = 9;
    qd3::C3ScanGroup sg2 = RoundTrip<qd3::C3ScanGroup, proto::ScanGroup>(sg);
    EXPECT_EQ(sg2.strDesc, "d");
    EXPECT_EQ(sg2.strExtParam, "e");
    EXPECT_EQ(sg2.nPhase, 3);
    EXPECT_EQ(sg2.nDataLen, 9);

    qd3::C3AmGroup group;
    group.nID = 4;
    group.strDesc = "d";
    group.nParentID = 3;
    qd3::C3AmGroup g2 = RoundTrip<qd3::C3AmGroup, proto::AmGroup>(group);
    EXPECT_EQ(g2.nID, 4u);
    EXPECT_EQ(g2.strDesc, "d");
    EXPECT_EQ(g2.nParentID, 3u);

    qd3::qdproto::AlterReportQueryParam param;
    param.collector_id = 1;
    param.start_version = 2;
    param.end_version = 3;
    param.start_id = 4;
    param.capacity = 5;
    auto p2 = RoundTrip<qd3::qdproto::AlterReportQueryParam, proto::AlterReportQueryParam>(param);
    EXPECT_EQ(p2.end_version, 3u);
    EXPECT_EQ(p2.start_id, 4u);
    EXPECT_EQ(p2.capacity, 5);

    qd3::C3SecResourceGroup rg;
    rg.strName = "r";
    rg.strDesc = "d";
    rg.nAccesstype = 1;
    // A negative parent id must come back unchanged, so this number may not pass through an
    // unsigned or narrower type that loses the sign.
    rg.nParentId = -1;
    rg.nLevel = 3;
    auto rg2 = RoundTrip<qd3::C3SecResourceGroup, proto::SecResourceGroup>(rg);
    EXPECT_EQ(rg2.nAccesstype, 1);
    EXPECT_EQ(rg2.nParentId, -1);
    EXPECT_EQ(rg2.nLevel, 3);

    qd3::qdproto::ExSecItem ex;
    // The type sits beside a nested item; both levels are checked after the trip.
    ex.type = 3;
    ex.item.strOperateGroupName = "op";
    ex.item.nSecurity = 2;
    auto ex2 = RoundTrip<qd3::qdproto::ExSecItem, proto::ExSecItem>(ex);
    EXPECT_EQ(ex2.type, 3);
    EXPECT_EQ(ex2.item.strOperateGroupName, "op");
    EXPECT_EQ(ex2.item.nSecurity, 2);

    qd3::C3SecTrust trust;
    trust.strTrustName = "t";
    trust.strStartIP = "10.0.0.1";
    trust.strEndIP = "10.0.0.9";
    trust.strUserName = "u";
    auto trust2 = RoundTrip<qd3::C3SecTrust, proto::SecTrust>(trust);
    EXPECT_EQ(trust2.strStartIP, "10.0.0.1");
    EXPECT_EQ(trust2.strEndIP, "10.0.0.9");
    EXPECT_EQ(trust2.strUserName, "u");

    qd3::C3SecAuth auth;
    auth.strName = "a";
    auth.nAuth = 6;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument list.
    EXPECT_EQ((RoundTrip<qd3::C3SecAuth, proto::SecAuth>(auth).nAuth), 6);

    qd3::C3SecResourceGroupToTag toTag;
    toTag.strResourceGroupName = "g";
    toTag.nTagId = 42;
    EXPECT_EQ((RoundTrip<qd3::C3SecResourceGroupToTag, proto::SecResourceGroupToTag>(toTag).nTagId), 42u);

    qd3::qdproto::TagQueryFromResourcegroup fromGroup;
    fromGroup.resourceName = "g";
    fromGroup.nStartID = 1;
    fromGroup.nCapacity = -1;
    auto fg2 = RoundTrip<qd3::qdproto::TagQueryFromResourcegroup, proto::TagQueryFromResourcegroup>(fromGroup);
    EXPECT_EQ(fg2.resourceName, "g");
    EXPECT_EQ(fg2.nCapacity, -1);

    uint32 u = 0;
    proto::SingleUint32 su;
    // The casts fix the argument type, which picks the overload for the bare number. 4000000000 is
    // above the int32 maximum of 2147483647, so it would come back negative through a signed type.
    CQD3ProtoCopy::ProtoCopy(static_cast<uint32>(4000000000u), su);
    CQD3ProtoCopy::ProtoCopy(su, u);
    EXPECT_EQ(u, 4000000000u);
    int32 i = 0;
    proto::SingleInt32 si;
    CQD3ProtoCopy::ProtoCopy(static_cast<int32>(-7), si);
    CQD3ProtoCopy::ProtoCopy(si, i);
    EXPECT_EQ(i, -7);
}

TEST_F(CopyObjects, ChildTypeOutsideTheEnumerationIsKept)
{
    // A peer may send any number; it is stored, not trusted.
    proto::QueryGroupChildCondition msg;
    msg.set_group(1);
    msg.set_child_type(7);
    msg.set_capacity(-1);
    qd3::qdproto::QueryGroupChildCondition cond;
    CQD3ProtoCopy::ProtoCopy(msg, cond);
    // The comparison is made on the plain number. Code that switches on childType has to expect
    // values without an enumerator.
    EXPECT_EQ(static_cast<int>(cond.childType), 7);
    EXPECT_EQ(cond.capacity, -1);
}
