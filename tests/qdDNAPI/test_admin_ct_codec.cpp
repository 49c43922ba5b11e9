// The collector record codec against bytes written from the wire layouts:
// the request records with their length correction, and the reply readers'
// failures.
// ctest-label: unit
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "hex.h"
#include "qdAPICtCodec.h"

namespace {

// Drives the buffer_push_ and buffer_pop_ functions for collectors, devices and scan groups
// directly on byte vectors, with no node or connection. They move a cursor and change a length, so
// the tests check both along with the bytes. A writer gets the largest size the request can have
// and corrects it to the size used; a reader counts the remaining bytes down. Strings travel as a
// 16-bit length that counts the NUL, then the text and the NUL. Numbers are sent lowest byte
// first.
const QD_OS_CHARSET kUtf8 = QD_OS_CHARSET_UNICODE;

}  // namespace

TEST(AdminCtCodec, CollectorRequestIsWrittenInWireOrderAtItsLength)
{
    QDCollector c = cleared<QDCollector>();
    strcpy(c.szName, "abc");
    c.nType = 2;
    std::vector<char> buf(QD_CT_ADD_COLLECTOR_REQ_MAX);
    char* p = buf.data();
    ASSERT_EQ(buffer_push_buildin_type(p, (int32)10), 0);
    ASSERT_EQ(buffer_push_buildin_type(p, (uint16)74), 0);
    // The length goes in as the maximum for header and record and comes out as the size used: 6
    // header bytes, 6 for the name, 1 for the type and 3 for each of two empty strings make 19.
    int32 nLen = QD_CT_ADD_COLLECTOR_REQ_MAX;
    ASSERT_EQ(buffer_push_collector(c, p, nLen, kUtf8), 0);
    EXPECT_EQ(nLen, 19);
    EXPECT_EQ(p - buf.data(), 19);
    EXPECT_EQ(to_hex(buf.data(), 19), hexOf("0A 00 00 00 4A 00 04 00 61 62 63 00 02 01 00 00 01 00 00"));

    // A 63-byte name: its length counts the NUL.
    memset(c.szName, 'n', 63);
    c.szName[63] = '\0';
    p = buf.data();
    // This record is written without the 6-byte header, so those 6 bytes come off the starting
    // length too; otherwise nLen would end 6 above the bytes written.
    nLen = QD_CT_ADD_COLLECTOR_REQ_MAX - 6;
    ASSERT_EQ(buffer_push_collector(c, p, nLen, kUtf8), 0);
    EXPECT_EQ(to_hex(buf.data(), 2), "40 00");
    EXPECT_EQ(std::string(buf.data() + 2, 63), std::string(63, 'n'));
    EXPECT_EQ(buf[65], '\0');
    EXPECT_EQ(p - buf.data(), 2 + 64 + 1 + 3 + 3);
    EXPECT_EQ(nLen, 2 + 64 + 1 + 3 + 3);
}

TEST(AdminCtCodec, DeviceAndScanGroupRequests)
{
    QDDevice d = cleared<QDDevice>();
    d.nCollectorID = 7;
    strcpy(d.szName, "d");
    strcpy(d.szAddr, "1.2");
    d.nPort = 502;
    d.nTryTime = 3;
    d.nTimeout = 1000;
    d.bIsPrimary = true;
    strcpy(d.szDescription, "x");
    d.nID = 99;          // ids are the server's: never written
    d.nStatusTagID = 98;
    std::vector<char> buf(QD_CT_ADD_DEVICE_REQ_MAX);
    char* p = buf.data();
    int32 nLen = QD_CT_ADD_DEVICE_REQ_MAX - 6;
    ASSERT_EQ(buffer_push_device(d, p, nLen, kUtf8), 0);
    // In order: collector id, name, address, port in 4 bytes, try time in 2, timeout in 4, an
    // empty string, the primary flag in 1 and the description. That is 4 + 4 + 6 + 4 + 2 + 4 + 3 +
    // 1 + 4 = 32.
    const std::string dev = "07 00 00 00 02 00 64 00 04 00 31 2E 32 00 F6 01 00 00 03 00 E8 03 00 00 "
                            "01 00 00 01 02 00 78 00";
    EXPECT_EQ(to_hex(buf.data(), p - buf.data()), hexOf(dev));
    EXPECT_EQ(nLen, 32);

    QDScanGroup g = cleared<QDScanGroup>();
    strcpy(g.szName, "g");
    g.nPeriod = 1000;
    g.nScanType = 1;
    g.nDeviceID = 9;
    g.nDataAddr = 40001;
    g.nDataLen = 10;
    strcpy(g.szExtParam, "e");
    p = buf.data();
    nLen = QD_CT_ADD_SCAN_GROUP_REQ_MAX - 6;
    ASSERT_EQ(buffer_push_scan_group(g, p, nLen, kUtf8), 0);
    // The four zero bytes between the period and the one-byte scan type match no field set above.
    // 40001 is 0x9C41 and so goes out as 41 9C 00 00.
    const std::string grp = "02 00 67 00 E8 03 00 00 00 00 00 00 01 09 00 00 00 41 9C 00 00 0A 00 00 00 "
                            "01 00 00 02 00 65 00";
    EXPECT_EQ(to_hex(buf.data(), p - buf.data()), hexOf(grp));
    EXPECT_EQ(nLen, 32);
}

TEST(AdminCtCodec, RecordsAreReadFromTheirLayouts)
{
    // A reply carries what the request leaves out: the record's id comes first, and a collector
    // ends with its status tag id, here 51 C3 00 00, which is 0xC351 or 50001.
    std::vector<char> col = hex_bytes("05 00 00 00 02 00 63 00 03 04 00 64 65 73 00 01 00 00 51 C3 00 00");
    char* p = col.data();
    int32 nLeft = (int32)col.size();
    QDCollector c = cleared<QDCollector>();
    ASSERT_EQ(buffer_pop_collector(c, p, nLeft, kUtf8), 0);
    EXPECT_EQ(c.nID, 5u);
    EXPECT_STREQ(c.szName, "c");
    EXPECT_EQ(c.nType, 3);
    EXPECT_STREQ(c.szDescription, "des");
    EXPECT_STREQ(c.szExtParam, "");
    EXPECT_EQ(c.nStatusTagID, 50001u);
    EXPECT_EQ(nLeft, 0);

    // The FF after the status tag id belongs to no field. The reader has to stop at the end of its
    // own record, so that whatever follows can be read from the same cursor; one byte is left.
    std::vector<char> dev = hex_bytes("0B 00 00 00 07 00 00 00 02 00 64 00 04 00 31 2E 32 00 F6 01 00 00 03 00 "
                                      "E8 03 00 00 01 00 00 01 02 00 78 00 52 C3 00 00 FF");
    p = dev.data();
    nLeft = (int32)dev.size();
    QDDevice d = cleared<QDDevice>();
    ASSERT_EQ(buffer_pop_device(&d, p, nLeft, kUtf8), 0);
    EXPECT_EQ(d.nID, 11u);
    EXPECT_EQ(d.nCollectorID, 7u);
    EXPECT_STREQ(d.szAddr, "1.2");
    EXPECT_EQ(d.nPort, 502);
    EXPECT_EQ(d.nTryTime, 3);
    EXPECT_EQ(d.nTimeout, 1000);
    EXPECT_TRUE(d.bIsPrimary);
    EXPECT_STREQ(d.szDescription, "x");
    EXPECT_EQ(d.nStatusTagID, 50002u);
    EXPECT_EQ(nLeft, 1);

    // A scan group has no status tag id. It ends with szExtParam, which uses up the 36 bytes.
    std::vector<char> grp = hex_bytes("0C 00 00 00 02 00 67 00 E8 03 00 00 00 00 00 00 01 09 00 00 00 41 9C 00 00 "
                                      "0A 00 00 00 01 00 00 02 00 65 00");
    p = grp.data();
    nLeft = (int32)grp.size();
    QDScanGroup g = cleared<QDScanGroup>();
    ASSERT_EQ(buffer_pop_scan_group(&g, p, nLeft, kUtf8), 0);
    EXPECT_EQ(g.nID, 12u);
    EXPECT_EQ(g.nPeriod, 1000);
    EXPECT_EQ(g.nScanType, 1);
    EXPECT_EQ(g.nDeviceID, 9u);
    EXPECT_EQ(g.nDataAddr, 40001);
    EXPECT_EQ(g.nDataLen, 10);
    EXPECT_STREQ(g.szExtParam, "e");
    EXPECT_EQ(nLeft, 0);
}

TEST(AdminCtCodec, PopFailures)
{
    // Selects the function a case runs. The readers take different arguments, so the switch below
    // makes the call.
    enum Reader { kString, kRetCode, kCollector, kDevice, kScanGroup };
    struct Case {
        const char* name;
        Reader reader;
        std::vector<char> bytes;
        int32 code;
    };
    // 0x81 is 129, one more than twice the 64-byte field. The 129 bytes are really there, so the
    // refusal comes from the field limit and not from a short reply.
    std::vector<char> overLong = hex_bytes("81 00");
    overLong.resize(2 + 129, 'a');
    // An empty remainder gives 119613 for a collector but 110003 for a device or a scan group.
    // Once a device has some bytes to read, a cut gives 119613 as well. A short result code has a
    // value of its own, 116201.
    const Case cases[] = {
        {"string length 0", kString, hex_bytes("00 00 61"), 119613},
        {"string above twice the field", kString, overLong, 119613},
        {"string beyond the reply", kString, hex_bytes("05 00 61 62 00"), 119613},
        {"string length missing", kString, hex_bytes("05"), 119613},
        {"collector from an empty remainder", kCollector, hex_bytes(""), 119613},
        {"collector cut in its name", kCollector, hex_bytes("01 00 00 00 04 00 61"), 119613},
        {"device from an empty remainder", kDevice, hex_bytes(""), 110003},
        {"scan group from an empty remainder", kScanGroup, hex_bytes(""), 110003},
        {"device cut after its id", kDevice, hex_bytes("01 00 00 00"), 119613},
        {"result code of 3 bytes", kRetCode, hex_bytes("00 00 00"), 116201},
    };
    for (const Case& c : cases) {
        const std::vector<char>& bytes = c.bytes;
        std::vector<char> owned(bytes.begin(), bytes.end());
        owned.push_back('\0');  // a cursor to point at even when empty
        char* p = owned.data();
        // Taken from the case and not from owned: counting the added NUL would turn an empty
        // remainder into one byte and the 3-byte result code into a complete one.
        int32 nLeft = (int32)bytes.size();
        char scratch[QD_CT_RECORD_SCRATCH];
        char field[64];
        int32 got = 0;
        QDCollector col = cleared<QDCollector>();
        QDDevice dev = cleared<QDDevice>();
        QDScanGroup grp = cleared<QDScanGroup>();
        switch (c.reader) {
        case kString: got = buffer_pop_string_utf8_to_sys(field, 64, p, nLeft, scratch, sizeof scratch, kUtf8); break;
        case kRetCode: got = buffer_pop_ret_code(p, nLeft); break;
        case kCollector: got = buffer_pop_collector(col, p, nLeft, kUtf8); break;
        case kDevice: got = buffer_pop_device(&dev, p, nLeft, kUtf8); break;
        case kScanGroup: got = buffer_pop_scan_group(&grp, p, nLeft, kUtf8); break;
        }
        EXPECT_EQ(got, c.code) << c.name;
    }
}
