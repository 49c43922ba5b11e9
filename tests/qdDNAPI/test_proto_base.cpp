// Wire primitives: heads, result codes, per-item codes, strings and the
// process-communication head, checked against bytes written from the layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "proto_base.h"
#include "qdDNAPI/hex.h"

namespace {

// The last argument tells values from raw bytes: with false the number goes out low byte first,
// with true "abc" keeps its order.
TEST(ProtoBase, ValuesTravelLittleEndianAndBytesAsTheyLie)
{
    char buf[8];
    uint32 v32 = 0x11223344;
    pack_value(&v32, 4, buf, false);
    EXPECT_EQ(to_hex(buf, 4), "44 33 22 11");
    uint32 back = 0;
    unpack_value(buf, &back, 4, false);
    EXPECT_EQ(back, 0x11223344u);

    pack_value("abc", 3, buf, true);
    EXPECT_EQ(to_hex(buf, 3), "61 62 63");

    // With an odd length the middle byte stays where it is.
    char odd[3] = {1, 2, 3};
    byte_swap(odd, 3);
    EXPECT_EQ(to_hex(odd, 3), "03 02 01");
}

// The head is three 2-byte numbers: timeout, version, command. FC 00 in the wire example is
// command 252.
TEST(ProtoBase, ClientHeadLayoutAndLengthChecks)
{
    ProtoCmdHeadAPI head = {};
    head.nCommand = QD_CMD_SN_SAVE_SNAPSHOTS;
    head.nTimeout = 10;
    head.nReserve = 0x55;  // never sent
    char buf[8];
    memset(buf, 0xEE, sizeof buf);
    int32 len = 6;
    ASSERT_EQ(proto_pack_cmd_head(head, buf, &len), 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(to_hex(buf, 6), "0A 00 00 00 02 00");

    len = 5;
    EXPECT_EQ(proto_pack_cmd_head(head, buf, &len), 111206);
    EXPECT_EQ(proto_pack_cmd_head(head, nullptr, &len), 110003);

    std::vector<char> wire = hex_bytes("1E 00 03 00 FC 00");
    ProtoCmdHeadAPI got;
    // The fill proves that nReserve, which has no bytes on the wire, is set to 0 and not left as
    // it was.
    memset(&got, 0x77, sizeof got);
    int32 used = 0;
    ASSERT_EQ(proto_unpack_cmd_head(wire.data(), 6, &got, &used), 0);
    EXPECT_EQ(used, 6);
    EXPECT_EQ(got.nTimeout, 30);
    EXPECT_EQ(got.nVersion, 3);
    EXPECT_EQ(got.nCommand, 252);
    EXPECT_EQ(got.nReserve, 0);

    EXPECT_EQ(proto_unpack_cmd_head(wire.data(), 5, &got, &used), 111206);
    // The length is checked before the pointers.
    EXPECT_EQ(proto_unpack_cmd_head(nullptr, 5, &got, &used), 111206);
    EXPECT_EQ(proto_unpack_cmd_head(nullptr, 6, &got, &used), 110003);
    EXPECT_EQ(proto_unpack_cmd_head(wire.data(), 6, nullptr, &used), 110003);
}

// Both heads share the first eight bytes: a 4-byte timeout, the version, byte 5 and the command.
// The extended head adds the stamp id as a ninth byte.
TEST(ProtoBase, ServerAndExtendedHeads)
{
    ProtoCmdHeadSRV head = {};
    head.nCommand = 0x0102;
    head.nTimeout = 0x0A0B0C0D;
    head.nVersion = 7;
    head.nStmpID = 0x42;

    // The server head leaves byte 5 as the buffer held it.
    char buf[9];
    memset(buf, 0xEE, sizeof buf);
    int32 len = 8;
    ASSERT_EQ(proto_pack_cmd_head_srv(head, buf, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(to_hex(buf, 8), "0D 0C 0B 0A 07 EE 02 01");
    len = 7;
    EXPECT_EQ(proto_pack_cmd_head_srv(head, buf, &len), 111206);

    memset(buf, 0xEE, sizeof buf);
    len = 9;
    // The buffer has the same 0xEE fill as before, but the extended head writes byte 5 as 0.
    ASSERT_EQ(proto_pack_cmd_head_ext(head, buf, &len), 0);
    EXPECT_EQ(len, 9);
    EXPECT_EQ(to_hex(buf, 9), "0D 0C 0B 0A 07 00 02 01 42");
    len = 8;
    EXPECT_EQ(proto_pack_cmd_head_ext(head, buf, &len), 111206);

    std::vector<char> wire = hex_bytes("0A 00 00 00 01 99 04 00 2A");
    ProtoCmdHeadSRV got;
    int32 used = 0;
    // Reads the first eight of nine bytes. The 99 in byte 5 is ignored, and the stamp id becomes 0
    // because this head does not carry one.
    ASSERT_EQ(proto_unpack_cmd_head_srv(wire.data(), 8, &got, &used), 0);
    EXPECT_EQ(used, 8);
    EXPECT_EQ(got.nTimeout, 10);
    EXPECT_EQ(got.nVersion, 1);
    EXPECT_EQ(got.nCommand, 4);
    EXPECT_EQ(got.nStmpID, 0);
    EXPECT_EQ(proto_unpack_cmd_head_srv(wire.data(), 7, &got, &used), 111206);

    // Eight bytes are a full server head but one too few for the extended one.
    EXPECT_EQ(proto_unpack_cmd_head_ext(wire.data(), 8, &got, &used), 111206);
    ASSERT_EQ(proto_unpack_cmd_head_ext(wire.data(), 9, &got, &used), 0);
    EXPECT_EQ(used, 9);
    EXPECT_EQ(got.nStmpID, 0x2A);
    EXPECT_EQ(got.nCommand, 4);
    EXPECT_EQ(proto_unpack_cmd_head_ext(wire.data(), 9, nullptr, &used), 110003);
}

// A result is a signed 4-byte number: 110001 is 0x0001ADB1 and is sent as B1 AD 01 00, and four FF
// bytes read back as -1.
TEST(ProtoBase, ResultCodes)
{
    char buf[4];
    ASSERT_EQ(proto_pack_ret_code(buf, 4, 110001), 0);
    EXPECT_EQ(to_hex(buf, 4), "B1 AD 01 00");
    EXPECT_EQ(proto_pack_ret_code(buf, 3, 1), 111206);
    EXPECT_EQ(proto_pack_ret_code(nullptr, 4, 1), 110003);

    std::vector<char> wire = hex_bytes("FF FF FF FF");
    int32 ret = 0;
    ASSERT_EQ(proto_unpack_ret_code(wire.data(), 4, &ret), 0);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(proto_unpack_ret_code(wire.data(), 3, &ret), 111206);
    EXPECT_EQ(proto_unpack_ret_code(wire.data(), 4, nullptr), 110003);
    EXPECT_EQ(proto_unpack_ret_code(nullptr, 4, &ret), 110003);
}

// The reply is the 4-byte result followed by an id and a code, 8 bytes, per item. Two items make 4
// + 2 * 8 = 20 bytes. The packer allocates the buffer and the caller frees it.
TEST(ProtoBase, IdsWithCodesReply)
{
    char* buf = reinterpret_cast<char*>(1);
    int32 len = -1;
    // Null arrays are accepted when the count is 0; further down the same null with a count of 2
    // gives 110003.
    ASSERT_EQ(proto_pack_ids_retcodes(0, 0, nullptr, nullptr, &buf, &len), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(to_hex(buf, 4), "00 00 00 00");
    proto_pack_free(buf);

    const uint32 ids[2] = {7, 0x01020304};
    const int32 codes[2] = {0, 110001};
    ASSERT_EQ(proto_pack_ids_retcodes(119609, 2, ids, codes, &buf, &len), 0);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(to_hex(buf, 20), "39 D3 01 00 07 00 00 00 00 00 00 00 04 03 02 01 B1 AD 01 00");
    proto_pack_free(buf);

    // A count that cannot describe a reply is refused instead of allocated.
    EXPECT_EQ(proto_pack_ids_retcodes(0, -1, ids, codes, &buf, &len), 116202);
    EXPECT_EQ(buf, nullptr);
    // At 8 bytes per item, 1 << 28 items need 2^31 bytes, which no longer fits the int32 length.
    EXPECT_EQ(proto_pack_ids_retcodes(0, 1 << 28, ids, codes, &buf, &len), 116202);
    EXPECT_EQ(proto_pack_ids_retcodes(0, 2, nullptr, codes, &buf, &len), 110003);
    EXPECT_EQ(proto_pack_ids_retcodes(0, 0, ids, codes, nullptr, &len), 110003);

    // Passing null has to be harmless, so callers can free without a check.
    proto_pack_free(nullptr);
}

// Item codes travel in 16 bits. Values up to 20000 are kept, and larger ones have 90000 added, so
// 20001 becomes 110001 and 65535 becomes 155535.
TEST(ProtoBase, WideningOfItemCodes)
{
    const struct {
        uint16 in;
        int32 out;
    } cases[] = {{0, 0}, {1, 1}, {20000, 20000}, {20001, 110001}, {65535, 155535}};
    for (const auto& c : cases) {
        int32 out = -7;
        decode_err_code(c.in, &out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Writes a 2-byte length that counts the NUL, then the text with its NUL, and moves the pointer
// past them. An empty string takes 3 bytes. No space is passed in, so the caller has to make sure
// of the room.
TEST(ProtoBase, StringStepCountsTheNul)
{
    char buf[8];
    memset(buf, 0xEE, sizeof buf);
    char* p = buf;
    PackStringStep(&p, "");
    EXPECT_EQ(p - buf, 3);
    EXPECT_EQ(to_hex(buf, 3), "01 00 00");

    // The step moved p, so it is set back to the start of the buffer.
    p = buf;
    PackStringStep(&p, "ab");
    EXPECT_EQ(p - buf, 5);
    EXPECT_EQ(to_hex(buf, 5), "03 00 61 62 00");
}

TEST(ProtoBase, ProcessCommunicationHead)
{
    // socket, socket data, thread number, stamp id, user id in host order
    // (little-endian here), then a server head in wire order.
    std::vector<char> wire = hex_bytes(
        "05 00 00 00"                 // socket 5
        "88 77 66 55 44 33 22 11"     // socket data
        "0C 00"                       // thread 12
        "09"                          // stamp id
        "E8 03 00 00"                 // user 1000
        "1E 00 00 00 02 AA 33 00");   // timeout 30, version 2, command 51
    // 4 + 8 + 2 + 1 + 4 for the leading fields, plus the 8-byte server head.
    ASSERT_EQ(wire.size(), 27u);

    ProcCommHead head;
    memset(&head, 0, sizeof head);
    // Gives a member that is not on the wire a recognisable value, to show that the conversion
    // fills in fields without clearing the whole head.
    head.nSendBytes = 99;
    uint32 timeout = 0;
    ASSERT_EQ(convert_proc_comm_head_base(wire.data(), 27, &head, &timeout), 0);
    EXPECT_EQ(head.hSocket, 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(head.hSockData), static_cast<uintptr_t>(0x1122334455667788ull));
    EXPECT_EQ(head.nThreadNO, 12);
    EXPECT_EQ(head.nStampID, 9);
    EXPECT_EQ(head.nCurUsrID, 1000u);
    EXPECT_EQ(timeout, 30u);
    // The command 33 00 is 51 and ends up as the communication type, while the timeout goes to the
    // separate output argument.
    EXPECT_EQ(head.nCommType, QD_CMD_SC_LOGIN);
    EXPECT_EQ(head.nSendBytes, 99);  // server-owned members untouched

    // A short or null input gives 111206, a null output 111209.
    EXPECT_EQ(convert_proc_comm_head_base(wire.data(), 26, &head, &timeout), 111206);
    EXPECT_EQ(convert_proc_comm_head_base(nullptr, 27, &head, &timeout), 111206);
    EXPECT_EQ(convert_proc_comm_head_base(wire.data(), 27, nullptr, &timeout), 111209);
    EXPECT_EQ(convert_proc_comm_head_base(wire.data(), 27, &head, nullptr), 111209);
}

// Pins the numeric values, because a command's number is what the heads carry. Inserting a name in
// the middle of the enumeration would renumber the ones after it and change the wire format.
TEST(ProtoBase, CommandNumbers)
{
    EXPECT_EQ(sizeof(ApiCmd), 4u);
    EXPECT_EQ(QD_CMD_LABEL_MIN, 0);
    EXPECT_EQ(QD_CMD_SN_QUERY_SNAPSHOTS, 4);
    EXPECT_EQ(QD_CMD_AR_QUERY_INTERP_RECORDS_BY_MODE, 168);
    EXPECT_EQ(QD_CMD_PT_ADD_POINTS, 172);  // 169-171 are not assigned
    EXPECT_EQ(QD_CMD_PT_QUERY_COLLECTOR_CHANGE_HIS, 215);
    EXPECT_EQ(QD_CMD_SN_SAVE_SNAPSHOTS_NOWAIT, 250);
    EXPECT_EQ(QD_CMD_LABEL_MAX, 258);
}

}  // namespace
