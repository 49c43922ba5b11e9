// Collector timestamp and change-history messages against bytes written from
// the layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto_collector.h"
#include "proto_netmgr.h"
#include "qdDNAPI/hex.h"

namespace {

ProtoCmdHeadAPI head(uint16 cmd)
{
    ProtoCmdHeadAPI h = {};
    h.nCommand = cmd;
    h.nTimeout = 10;
    return h;
}

TEST(ProtoCollector, TimestampRequestAndReply)
{
    char* buf = nullptr;
    int32 len = 0;
    ASSERT_EQ(proto_pack_collector_id(head(19), 3, &buf, &len), 0);
    // The head takes 6 bytes, a 4-byte timeout and a 2-byte command, both little-endian: 10 and
    // 19. The collector id follows in 4 bytes. The packer allocates the buffer, and the caller
    // gives it back with proto_pack_free.
    EXPECT_EQ(to_hex(buf, len), "0A 00 00 00 13 00 03 00 00 00");
    proto_pack_free(buf);
    EXPECT_EQ(proto_pack_collector_id(head(19), 3, nullptr, &len), 116205);

    // The result is stored as soon as its 4 bytes are read, so a reply cut inside the timestamp
    // still sets it to 0 and leaves ts at -1. With 3 bytes neither is written. A server error
    // needs no timestamp, and the call then returns 0 with the error in result.
    struct Case {
        std::string hex;
        int32 code, result, ts;
    } cases[] = {
        {"00 00 00 00 2A 00 00 00", 0, 0, 42},
        {"05 00 00 00", 0, 5, -1},
        {"00 00 00 00 2A 00 00", 116201, 0, -1},
        {"00 00 00", 116201, -1, -1},
    };
    for (const Case& c : cases) {
        std::vector<char> wire = hex_bytes(c.hex);
        int32 result = -1, ts = -1;
        EXPECT_EQ(proto_unpack_collector_timestamp(wire.data(), (int32)wire.size(), &result, &ts), c.code) << c.hex;
        EXPECT_EQ(result, c.result) << c.hex;
        EXPECT_EQ(ts, c.ts) << c.hex;
    }
}

TEST(ProtoCollector, ChangeHistoryRequest)
{
    char buf[40];
    // The fill lets the check on byte 27 show that the packer stops after its 26 bytes.
    memset(buf, 0xEE, sizeof buf);
    char* cursor = buf;
    uint32 start = 0;
    int32 count = 1000;
    int32 total = 4;
    // This packer writes into the caller's buffer and moves both cursor and total. Total starts at
    // 4 to show that the length is added: 4 + 26 = 30. The 26 bytes are the 6-byte head and five
    // 4-byte values.
    ASSERT_EQ(proto_package_query_collector_change_his(cursor, head(215), &start, &count, 3, 1700000000,
                                                       1700003600, total),
              0);
    EXPECT_EQ(cursor, buf + 26);
    EXPECT_EQ(total, 30);
    EXPECT_EQ(to_hex(buf, 27), "0A 00 00 00 D7 00 00 00 00 00 E8 03 00 00 03 00 00 00 00 F1 53 65 10 FF 53 65 EE");
}

// An entry is packed without padding into 19 bytes: 4 for the change id, 1 and 4 for the module, 1
// for the category, 1 for the type, 4 for the source and 4 for the time. It can't be copied
// straight over a padded struct.
const char* kEntry1 = "01 00 00 00 02 03 00 00 00 04 05 06 00 00 00 07 00 00 00";
const char* kEntry2 = "0B 00 00 00 00 0C 00 00 00 01 02 0D 00 00 00 F0 FF FF FF";

TEST(ProtoCollector, ChangeHistoryReply)
{
    std::vector<char> page = hex_bytes(std::string("00 00 00 00 02 00 00 00 ") + kEntry1 + " " + kEntry2 +
                                       " 0C 00 00 00");
    // 8 bytes of result and count, two entries of 19 and a 4-byte next start id make 50.
    ASSERT_EQ(page.size(), 50u);
    QDChangeHis his[4];
    memset(his, 0, sizeof his);
    int32 left = 50;
    // On entry count is the room in the array, on return the number of entries read. Left runs
    // down to 0 when the reply is used up.
    int32 count = 4;
    uint32 start = 0;
    ASSERT_EQ(proto_unpackage_query_collector_change_his(page.data(), left, &count, &start, his), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(start, 12u);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(his[0].nChangeID, 1u);
    EXPECT_EQ(his[0].nModuleType, 2);
    EXPECT_EQ(his[0].nModuleID, 3u);
    EXPECT_EQ(his[0].nChangeCategroy, 4);
    EXPECT_EQ(his[0].nChangeType, 5);
    EXPECT_EQ(his[0].nSourceID, 6u);
    EXPECT_EQ(his[0].nChangeTime, 7);
    EXPECT_EQ(his[1].nChangeID, 11u);
    EXPECT_EQ(his[1].nChangeTime, -16);

    // The length must match exactly, so one byte too many fails like one too few. A count above
    // the capacity has its own code, 119554. In the last row the server's error, 0x1B21D = 111133,
    // comes back as the return value, whereas the timestamp reader puts it in result.
    struct Case {
        std::string hex;
        int32 capacity, code;
    } cases[] = {
        {std::string("00 00 00 00 02 00 00 00 ") + kEntry1 + " " + kEntry2 + " 0C 00 00 00 00", 4, 119613},
        {std::string("00 00 00 00 02 00 00 00 ") + kEntry1 + " " + kEntry2 + " 0C 00 00", 4, 119613},
        {std::string("00 00 00 00 02 00 00 00 ") + kEntry1, 4, 119613},
        {"00 00 00 00 E9 03 00 00 " + std::string(kEntry1), 1000, 119554},  // 1001 asked 1000
        {"00 00 00 00 FF FF FF FF", 4, 119554},
        {"00 00 00 00 00 00", 4, 119613},
        {"1D B2 01 00", 4, 111133},  // server result handed back
    };
    for (const Case& c : cases) {
        std::vector<char> wire = hex_bytes(c.hex);
        std::vector<QDChangeHis> out(c.capacity > 4 ? c.capacity : 4);
        memset(out.data(), 0x5A, out.size() * sizeof(QDChangeHis));
        left = (int32)wire.size();
        count = c.capacity;
        EXPECT_EQ(proto_unpackage_query_collector_change_his(wire.data(), left, &count, &start, out.data()), c.code)
            << c.hex.substr(0, 30);
        // The fill pattern must survive, because the count has to be judged before any entry is
        // stored.
        if (c.code == 119554) {
            EXPECT_EQ(out[0].nChangeID, 0x5A5A5A5Au) << "entries were read";
        }
    }

    // Count 0 without a trailing start id is accepted and keeps the start id.
    std::vector<char> empty = hex_bytes("00 00 00 00 00 00 00 00");
    left = 8;
    count = 4;
    start = 99;
    ASSERT_EQ(proto_unpackage_query_collector_change_his(empty.data(), left, &count, &start, his), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(start, 99u);
}

}  // namespace
