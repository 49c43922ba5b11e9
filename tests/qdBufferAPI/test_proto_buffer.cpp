// The buffer queue codec against bytes written from the message layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer_fixture.h"
#include "proto_buffer.h"
#include "qdDNAPI/hex.h"

using qdbuftest::make_record;

namespace {

// Each byte comes with a leading space, so the result can be appended straight after other hex
// text: zeros(2) gives " 00 00", and zeros(0) adds nothing.
std::string zeros(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += " 00";
    return s;
}

// The two ports differ in their low byte and the two addresses in their last digit, so a codec
// that swaps the main and backup pair fails the comparison.
BufferHead head(uint16 command)
{
    BufferHead h;
    // Clears the bytes behind the address strings too. The expected hex has zeros there, so
    // leftover stack bytes must not be able to reach the message.
    std::memset(&h, 0, sizeof h);
    h.nCommand = command;
    std::strcpy(h.szIP, "127.0.0.1");
    h.nPort = 5000;
    std::strcpy(h.szBakIP, "127.0.0.2");
    h.nBakPort = 5001;
    return h;
}

// Head of both control messages for the addresses above, command byte cc.
std::string head_hex(const char* cc)
{
    return std::string(cc) + " 00" + " 31 32 37 2E 30 2E 30 2E 31 00" + zeros(6) + " 88 13" +
           " 31 32 37 2E 30 2E 30 2E 32 00" + zeros(6) + " 89 13";
}

TEST(BufferProto, ControlMessagesMatchTheLayout)
{
    char* msg = nullptr;
    int32 len = 0;
    BufferInitInfo info{7};
    ASSERT_EQ(0, proto_buffer_pack_init_info(head(BUFFER_CMD_INIT), info, &msg, &len));
    // 38 bytes of head and the 4-byte queue id.
    ASSERT_EQ(42, len);
    EXPECT_EQ(to_hex(hex_bytes(head_hex("01") + " 07 00 00 00")), to_hex(msg, size_t(len)));
    // The packer allocates the message and the caller gives it back through proto_pack_free. It
    // has to go before msg is reused for the next message, or the first one leaks.
    proto_pack_free(msg);

    ProtoScLogin login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.szUserName, "op");
    std::strcpy(login.szPasswd, "pw");
    ASSERT_EQ(0, proto_buffer_pack_login_info(head(BUFFER_CMD_LOGIN), login, &msg, &len));
    // 38 bytes of head, 64 of user name and 128 of password. The zero runs below fill the fields
    // behind the two characters of each: 2 + 62 and 2 + 126.
    ASSERT_EQ(230, len);
    EXPECT_EQ(to_hex(hex_bytes(head_hex("02") + " 6F 70" + zeros(62) + " 70 77" + zeros(126))),
              to_hex(msg, size_t(len)));
    proto_pack_free(msg);

    char h[38];
    // Unlike the two message packers, this one writes into the caller's buffer, which needs room
    // for 38 bytes, so there is nothing to free.
    ASSERT_EQ(0, proto_buffer_pack_head(head(BUFFER_CMD_INIT), h, &len));
    EXPECT_EQ(38, len);
    EXPECT_EQ(to_hex(hex_bytes(head_hex("01"))), to_hex(h, 38));

    // A packer without its outputs leaves nothing allocated.
    msg = reinterpret_cast<char*>(&len);
    // msg holds a non-null address on entry, so the null check that follows shows that the packer
    // itself clears the output when it refuses the call.
    EXPECT_EQ(119501, proto_buffer_pack_init_info(head(1), info, &msg, nullptr));
    EXPECT_EQ(nullptr, msg);
    EXPECT_EQ(119501, proto_buffer_pack_login_info(head(2), login, nullptr, &len));
}

TEST(BufferProto, InitReplyIsReadByItsRules)
{
    // The first 4 bytes are the result. A non-zero result is returned as it stands, even with no
    // id behind it. With result 0 a positive id must follow in the next 4 bytes, otherwise the
    // reply is refused with 116201. Bytes after the id are ignored, and E8 03 00 00 reads as 1000.
    struct Case {
        const char* name;
        const char* hex;
        int32 rc;
        int32 id;  // when rc is 0
    } cases[] = {
        {"refusal passed on", "05 00 00 00", 5, 0},
        {"result 0 without id", "00 00 00 00", 116201, 0},
        {"id 0", "00 00 00 00 00 00 00 00", 116201, 0},
        {"id -1", "00 00 00 00 FF FF FF FF", 116201, 0},
        {"three bytes", "00 00 00", 116201, 0},
        {"empty", "", 116201, 0},
        {"granted", "00 00 00 00 07 00 00 00", 0, 7},
        {"granted, trailing bytes", "00 00 00 00 E8 03 00 00 AA BB CC DD", 0, 1000},
    };
    for (const Case& c : cases) {
        std::vector<char> b = hex_bytes(c.hex);
        // An empty vector may return null from data(), and null is refused with 119501. Reserving
        // a byte gives the empty case a real pointer, so that its length of 0 is what gets tested.
        b.reserve(1);
        // Starts from an id that no case expects, so a granted reply passes only if the reader
        // really stores the id.
        BufferInitInfo info{-5};
        EXPECT_EQ(c.rc, proto_buffer_unpack_init_ret(b.data(), int32(b.size()), &info)) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(c.id, info.nQueueID) << c.name;
        }
    }
    BufferInitInfo info{0};
    char b[8] = {};
    EXPECT_EQ(119501, proto_buffer_unpack_init_ret(nullptr, 8, &info));
    EXPECT_EQ(119501, proto_buffer_unpack_init_ret(b, 8, nullptr));
}

TEST(BufferProto, InitReplyWrittenBySuccessOrFailure)
{
    char* msg = nullptr;
    int32 len = 0;
    ASSERT_EQ(0, proto_buffer_pack_init_ret(0, BufferInitInfo{7}, &msg, &len));
    EXPECT_EQ("00 00 00 00 07 00 00 00", to_hex(msg, size_t(len)));
    proto_pack_free(msg);
    ASSERT_EQ(0, proto_buffer_pack_init_ret(113202, BufferInitInfo{7}, &msg, &len));
    // A failed init is answered with the result alone, 4 bytes, and the id 7 passed in is dropped.
    // 113202 is 0x0001BA32, low byte first.
    EXPECT_EQ("32 BA 01 00", to_hex(msg, size_t(len)));
    // ... and the collector's reader takes back what the service wrote.
    BufferInitInfo info{0};
    EXPECT_EQ(113202, proto_buffer_unpack_init_ret(msg, len, &info));
    proto_pack_free(msg);
}

TEST(BufferProto, ServiceReadsHeadAndInitBody)
{
    std::vector<char> m = hex_bytes(head_hex("01") + " 07 00 00 00 AA BB CC DD");
    BufferHead h;
    ASSERT_EQ(0, proto_buffer_unpack_head(m.data(), int32(m.size()), &h));
    EXPECT_EQ(1, h.nCommand);
    EXPECT_STREQ("127.0.0.1", h.szIP);
    EXPECT_EQ(5000, h.nPort);
    EXPECT_STREQ("127.0.0.2", h.szBakIP);
    EXPECT_EQ(5001, h.nBakPort);
    // An init body of 8 bytes is read as its first 4.
    BufferInitInfo info{0};
    // The body starts right behind the 38-byte head. The message has 46 bytes, so 8 are passed on.
    ASSERT_EQ(0, proto_buffer_unpack_init_info(m.data() + 38, int32(m.size()) - 38, &info));
    EXPECT_EQ(7, info.nQueueID);

    EXPECT_EQ(116201, proto_buffer_unpack_head(m.data(), 37, &h));
    EXPECT_EQ(116201, proto_buffer_unpack_init_info(m.data() + 38, 3, &info));
    // A caller that subtracts the head from the length of an empty message arrives at -38. It must
    // count as too short and not turn into a huge unsigned length.
    EXPECT_EQ(116201, proto_buffer_unpack_init_info(m.data() + 38, -38, &info));
    EXPECT_EQ(119501, proto_buffer_unpack_init_info(nullptr, 4, &info));
    EXPECT_EQ(119501, proto_buffer_unpack_head(m.data(), 38, nullptr));

    // Addresses that fill their 16 bytes are cut to 15 characters, never
    // read on into the port.
    std::vector<char> full(38, 'x');
    // The port bytes are 'x' as well, so the message contains no terminator at all and the reader
    // has to set its own in the last byte of each address.
    ASSERT_EQ(0, proto_buffer_unpack_head(full.data(), 38, &h));
    EXPECT_EQ(15u, std::strlen(h.szIP));
    EXPECT_EQ(15u, std::strlen(h.szBakIP));
}

// ---- records ---------------------------------------------------------------

// Seconds, milliseconds, quality and the 32-bit type tt.
std::string rec_head(const char* tt)
{
    // The fixed 12 bytes before a value, low byte first: 1600000000 seconds, 250 milliseconds,
    // quality 192, then the type. They must agree with what make_record fills in. Since tt is just
    // the low byte, a type such as 0x100 has to be spelled out in full.
    return std::string("00 10 5E 5F FA 00 C0 00 ") + tt + " 00 00 00";
}

TEST(BufferProto, RecordsByTypeMatchTheLayoutAndReadBack)
{
    // Static storage lets the lambdas below name the arrays without a capture. The blob begins
    // with a zero byte, so code that stopped at a terminator instead of using the count would
    // fail.
    static char abc[] = "abc";
    static char blob[] = {0x00, char(0xFF)};
    struct Case {
        const char* name;
        QD3Record rec;
        // Expected record length: 12 for the head plus the value. Strings and blobs put a 2-byte
        // count before their bytes, so "abc" gives 12 + 2 + 3 = 17.
        int32 L;
        std::string hex;
    } cases[] = {
        {"int8", [] { auto r = make_record(0); r.value.nInt8 = -2; return r; }(), 13, rec_head("00") + " FE"},
        {"int16", [] { auto r = make_record(1); r.value.nInt16 = 0x1234; return r; }(), 14, rec_head("01") + " 34 12"},
        {"int32", [] { auto r = make_record(2); r.value.nInt32 = 0x12345678; return r; }(), 16,
         rec_head("02") + " 78 56 34 12"},
        {"float32", [] { auto r = make_record(3); r.value.fFloat32 = 1.5f; return r; }(), 16,
         rec_head("03") + " 00 00 C0 3F"},
        {"float64", [] { auto r = make_record(4); r.value.fFloat64 = 1.5; return r; }(), 20,
         rec_head("04") + " 00 00 00 00 00 00 F8 3F"},
        {"digital", [] { auto r = make_record(5); r.value.nDigital = 3; return r; }(), 13, rec_head("05") + " 03"},
        {"string", [] { auto r = make_record(6); r.value.strBlob = {abc, 3}; return r; }(), 17,
         rec_head("06") + " 03 00 61 62 63"},
        {"empty string", [] { auto r = make_record(6); r.value.strBlob = {nullptr, 0}; return r; }(), 14,
         rec_head("06") + " 00 00"},
        {"blob", [] { auto r = make_record(7); r.value.strBlob = {blob, 2}; return r; }(), 16,
         rec_head("07") + " 02 00 00 FF"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.L, GetRecLen(&c.rec));
        std::vector<char> out(64, 0x55);
        // len works both ways: it carries the room in out on entry and the bytes written on
        // return.
        int32 len = c.L;
        ASSERT_EQ(0, buffer_proto_pack_qdrecord(&c.rec, uint8(c.rec.nTagType), out.data(), &len));
        ASSERT_EQ(c.L, len);
        EXPECT_EQ(to_hex(hex_bytes(c.hex)), to_hex(out.data(), size_t(len)));
        // The filler byte right behind the record must survive, which shows that the packer stops
        // at the length it reports.
        EXPECT_EQ(char(0x55), out[size_t(len)]);
        len = c.L - 1;
        EXPECT_EQ(116201, buffer_proto_pack_qdrecord(&c.rec, uint8(c.rec.nTagType), out.data(), &len));

        // The service's reader gives the record back from exactly these bytes.
        std::vector<char> in = hex_bytes(c.hex);
        char value[1000];
        QD3Record back;
        std::memset(&back, 0, sizeof back);
        // The reader copies string and blob bytes into memory supplied by the caller, so the
        // pointer must be set before the call.
        back.value.strBlob.pBuf = value;
        ASSERT_EQ(0, buffer_proto_parse_buffer_to_qdrecord(&back, in.data(), int32(in.size())));
        EXPECT_EQ(c.rec.nSec, back.nSec);
        EXPECT_EQ(c.rec.nMsec, back.nMsec);
        EXPECT_EQ(c.rec.nQuality, back.nQuality);
        EXPECT_EQ(c.rec.nTagType, back.nTagType);
        // The value members are compared whatever the type, so a store into a member that the type
        // does not select shows up as well as a wrong value.
        EXPECT_EQ(c.rec.value.nInt8, back.value.nInt8);
        EXPECT_EQ(c.rec.value.nInt16, back.value.nInt16);
        EXPECT_EQ(c.rec.value.nInt32, back.value.nInt32);
        EXPECT_EQ(c.rec.value.fFloat32, back.value.fFloat32);
        EXPECT_EQ(c.rec.value.fFloat64, back.value.fFloat64);
        EXPECT_EQ(c.rec.value.nDigital, back.value.nDigital);
        EXPECT_EQ(c.rec.value.strBlob.nLenBuf, back.value.strBlob.nLenBuf);
        // Numeric records and the empty string have no bytes to compare, and the empty string's
        // pointer is null, which memcmp must not be given even for length 0.
        if (c.rec.value.strBlob.nLenBuf > 0) {
            EXPECT_EQ(0, std::memcmp(c.rec.value.strBlob.pBuf, value, c.rec.value.strBlob.nLenBuf));
        }
        // One byte fewer is refused without reading past the record.
        std::vector<char> cut(in.begin(), in.end() - 1);
        // For int8 this leaves a whole head with no value. For "abc" the count still says 3 while
        // 2 bytes are left.
        EXPECT_EQ(116201, buffer_proto_parse_buffer_to_qdrecord(&back, cut.data(), int32(cut.size())));
    }
}

TEST(BufferProto, UnknownTypesAndOversizedValues)
{
    // A type above 7 has no length of its own and packs as the head alone.
    QD3Record r = make_record(9);
    EXPECT_EQ(0, GetRecLen(&r));
    char out[32];
    int32 len = sizeof out;
    // Packing succeeds although GetRecLen gives 0 for the same record, so a length of 0 does not
    // mean that the packer would refuse it.
    ASSERT_EQ(0, buffer_proto_pack_qdrecord(&r, 9, out, &len));
    EXPECT_EQ(rec_head("09"), to_hex(out, size_t(len)));
    r.nTagType = QD3_TAG_TYPE(0x100);  // low byte 0, still no known type
    // Cut to uint8, 0x100 would become 0 and pass for int8, so the length has to be chosen from
    // the full type.
    EXPECT_EQ(0, GetRecLen(&r));
    EXPECT_EQ(0, GetRecLen(nullptr));

    // A value above 1000 bytes is never written; one without bytes neither.
    std::vector<char> big(1001, 'x');
    r = make_record(6);
    r.value.strBlob = {big.data(), 1001};
    // 12 + 2 + 1001. GetRecLen does not apply the limit of 1000; the packer does. The room of 2000
    // ensures that the refusal comes from the limit and not from lack of space.
    EXPECT_EQ(1015, GetRecLen(&r));
    std::vector<char> room(2000);
    len = int32(room.size());
    EXPECT_EQ(110654, buffer_proto_pack_qdrecord(&r, 6, room.data(), &len));
    // A null pointer is accepted with length 0, as the empty string above shows, but not when
    // bytes are promised.
    r.value.strBlob = {nullptr, 3};
    EXPECT_EQ(119501, buffer_proto_pack_qdrecord(&r, 6, room.data(), &len));

    // The oversized string carries all of its 1001 bytes, so it is refused for its count (E9 03)
    // and not for being cut short; E8 03, 1000, is the largest accepted. Unknown types, which the
    // packer lets through, are refused here with 110653.
    struct Case {
        const char* name;
        std::string hex;
        int32 rc;
    } cases[] = {
        {"string of 1001 bytes", rec_head("06") + " E9 03" + zeros(1001), 110654},
        {"blob of 1000 bytes", rec_head("07") + " E8 03" + zeros(1000), 0},
        {"type 8", rec_head("08"), 110653},
        {"type 0x100", "00 10 5E 5F FA 00 C0 00 00 01 00 00 00 00", 110653},
        {"zero-length entry", "", 116201},
        {"head cut short", "00 10 5E 5F FA 00 C0 00 02 00 00", 116201},
        {"string without its count", rec_head("06") + " 03", 116201},
        {"string shorter than its count", rec_head("06") + " 05 00 61 62 63", 116201},
        {"float64 cut short", rec_head("04") + " 00 00 00 00 00 00 F8", 116201},
    };
    std::vector<char> value(1000);
    for (const Case& c : cases) {
        std::vector<char> in = hex_bytes(c.hex);
        QD3Record back;
        std::memset(&back, 0, sizeof back);
        back.value.strBlob.pBuf = value.data();
        // An exact-size copy, so a read past the record would be seen.
        std::unique_ptr<char[]> exact(new char[in.size()]);
        // An empty vector's data() may be null, which memcpy must not be given. The zero-size
        // array is still non-null, so the empty entry is judged by its length.
        if (!in.empty())
            std::memcpy(exact.get(), in.data(), in.size());
        EXPECT_EQ(c.rc, buffer_proto_parse_buffer_to_qdrecord(&back, exact.get(), int32(in.size()))) << c.name;
    }
    QD3Record back = make_record(0);
    EXPECT_EQ(119501, buffer_proto_parse_buffer_to_qdrecord(&back, nullptr, 20));
    std::vector<char> str = hex_bytes(rec_head("06") + " 01 00 61");
    // The record itself is complete, with one byte of value, so the missing destination is the
    // sole reason for the refusal.
    back.value.strBlob.pBuf = nullptr;
    EXPECT_EQ(119501, buffer_proto_parse_buffer_to_qdrecord(&back, str.data(), int32(str.size())));
}

}  // namespace
