// Record wire forms: golden bytes for every value type, the capacity rules of
// each packer, the length and type checks of each reader, and the bounded
// readers used on received bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "proto_base.h"
#include "qdDNAPI/hex.h"

namespace {

// nSec 1, nMsec 500, quality 192.
const char kHead[] = "01 00 00 00 F4 01 C0 00";

// One value in both forms: the C++ side that fill() stores and expect_value() checks, and the hex
// it must turn into on the wire. Which of the value fields counts depends on the type.
struct TypeCase {
    uint8 type;
    int64 i;             // integer and digital types
    double f;            // float types
    std::string bytes;   // string and blob types
    const char* value;   // the value's wire bytes
};

// The rows must stay in type order, because later tests use the type as an index, as in kTypes[6].
// The string and the blob are built with explicit lengths so that their NUL bytes count; the blob
// even starts with one.
const TypeCase kTypes[] = {
    {0, -5, 0, "", "FB"},
    {1, -2, 0, "", "FE FF"},
    {2, 1, 0, "", "01 00 00 00"},
    {3, 0, 1.5, "", "00 00 C0 3F"},
    {4, 0, -2.0, "", "00 00 00 00 00 00 00 C0"},
    {5, 3, 0, "", "03"},
    {6, 0, 0, std::string("abc\0", 4), "04 00 61 62 63 00"},
    {7, 0, 0, std::string("\x00\xFF", 2), "02 00 00 FF"},
};

// A template because QDRecord and QDInnerRecord share these member names, so both are packed from
// identical content.
template <class Rec>
void fill(Rec& r, const TypeCase& c)
{
    memset(&r, 0, sizeof r);
    r.nSec = 1;
    r.nMsec = 500;
    r.nQuality = 192;
    r.nTagType = c.type;
    switch (c.type) {
    case 0: r.value.nInt8 = (int8)c.i; break;
    case 1: r.value.nInt16 = (int16)c.i; break;
    case 2: r.value.nInt32 = (int32)c.i; break;
    case 3: r.value.fFloat32 = (float32)c.f; break;
    case 4: r.value.fFloat64 = c.f; break;
    case 5: r.value.nDigital = (int8)c.i; break;
    default:
        // The record borrows the table's bytes and does not copy them. It is only meant for
        // packing: the buffer must not be written through or freed.
        r.value.strBlob.pBuf = const_cast<char*>(c.bytes.data());
        r.value.strBlob.nLenBuf = (uint16)c.bytes.size();
    }
}

// Leaves nTagType to the caller, since the untyped reader does not set it.
void expect_value(const QDRecord& r, const TypeCase& c)
{
    EXPECT_EQ(r.nSec, 1);
    EXPECT_EQ(r.nMsec, 500);
    EXPECT_EQ(r.nQuality, 192);
    switch (c.type) {
    case 0: EXPECT_EQ(r.value.nInt8, c.i); break;
    case 1: EXPECT_EQ(r.value.nInt16, c.i); break;
    case 2: EXPECT_EQ(r.value.nInt32, c.i); break;
    case 3: EXPECT_EQ(r.value.fFloat32, (float)c.f); break;
    case 4: EXPECT_EQ(r.value.fFloat64, c.f); break;
    case 5: EXPECT_EQ(r.value.nDigital, c.i); break;
    default:
        // ASSERT and not EXPECT, because the next statement reads nLenBuf bytes from pBuf and a
        // wrong length would make that meaningless. It leaves this helper only, not the calling
        // test.
        ASSERT_EQ(r.value.strBlob.nLenBuf, c.bytes.size());
        EXPECT_EQ(std::string(r.value.strBlob.pBuf, r.value.strBlob.nLenBuf), c.bytes);
    }
}

std::string untyped_hex(const TypeCase& c) { return std::string(kHead) + " " + c.value; }

// The typed form differs from the untyped one by a single byte at offset 8, between the head and
// the value.
std::string typed_hex(const TypeCase& c)
{
    char t[4];
    snprintf(t, sizeof t, "%02X", c.type);
    return std::string(kHead) + " " + t + " " + c.value;
}

// Exactly n bytes on the heap, so a read past them is caught by ASan.
std::unique_ptr<char[]> exact_copy(const std::vector<char>& v, size_t n)
{
    // n may be 0: new char[0] still gives a valid pointer, and nothing is copied. n must not
    // exceed the vector's size.
    std::unique_ptr<char[]> p(new char[n]);
    memcpy(p.get(), v.data(), n);
    return p;
}

TEST(ProtoRecord, EveryTypePacksToItsLayoutAndReadsBack)
{
    for (const TypeCase& c : kTypes) {
        // The cast makes the trace print a number; a uint8 would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(c.type));
        const std::vector<char> untyped = hex_bytes(untyped_hex(c));
        const std::vector<char> typed = hex_bytes(typed_hex(c));
        char buf[64];

        QDRecord rec;
        fill(rec, c);
        int32 len = sizeof buf;
        ASSERT_EQ(proto_pack_qdrecord(&rec, c.type, buf, &len), 0);
        EXPECT_EQ(to_hex(buf, len), to_hex(untyped));
        // The previous call replaced the capacity with the used length, so it has to be restored
        // before each packer.
        len = sizeof buf;
        ASSERT_EQ(proto_pack_qdrecord_with_type(&rec, c.type, buf, &len), 0);
        EXPECT_EQ(to_hex(buf, len), to_hex(typed));

        QDInnerRecord inner;
        fill(inner, c);
        len = sizeof buf;
        ASSERT_EQ(proto_pack_qdinnerrecord(&inner, c.type, buf, &len), 0);
        EXPECT_EQ(to_hex(buf, len), to_hex(untyped));
        // A deliberately wrong type in the record: the packer must write the type passed as
        // argument and also store it in the record, as the check after the call shows.
        inner.nTagType = 99;
        len = sizeof buf;
        ASSERT_EQ(proto_pack_qdinnerrecord_with_type(&inner, c.type, buf, &len), 0);
        EXPECT_EQ(to_hex(buf, len), to_hex(typed));
        EXPECT_EQ(inner.nTagType, c.type);

        // Untyped, copied into the caller's 1000-byte buffer.
        char value[1000];
        QDRecord got;
        memset(&got, 0, sizeof got);
        got.nTagType = 77;
        // The last argument of the reader, true, means that string and blob bytes are copied into
        // this buffer, so it has to be set before the call.
        got.value.strBlob.pBuf = value;
        int32 used = 0;
        ASSERT_EQ(proto_parse_buffer_to_qdrecord(&got, c.type, untyped.data(), &used, true), 0);
        EXPECT_EQ(used, (int32)untyped.size());
        EXPECT_EQ(got.nTagType, 77);  // the untyped reader does not store the type
        expect_value(got, c);

        // Typed, into fresh memory.
        memset(&got, 0, sizeof got);
        ASSERT_EQ(proto_unpack_qdrecord_with_type(&got, typed.data(), 0), 0);
        EXPECT_EQ(got.nTagType, c.type);
        expect_value(got, c);
        if (c.type >= 6) {
            // The value's bytes start at 8 (head) + 1 (type) + 2 (length) = 11. A pointer there
            // would mean the record aliases the input and must not be freed.
            EXPECT_NE(got.value.strBlob.pBuf, typed.data() + 11);
            free(got.value.strBlob.pBuf);
        }

        // Server record, typed, in fresh memory: the used length comes back negative.
        QDInnerRecord in;
        memset(&in, 0, sizeof in);
        // The sign tells success from failure: error codes are positive, while the string row, 15
        // bytes long, returns -15.
        EXPECT_EQ(proto_unpack_qdinnerrecord_with_type(&in, typed.data(), 0), -(int32)typed.size());
        EXPECT_EQ(in.nTagType, c.type);
        if (c.type >= 6)
            free(in.value.strBlob.pBuf);
    }
}

enum Packer { UNTYPED, TYPED, INNER_UNTYPED, INNER_TYPED };

// Each capacity sits at or next to a limit. With the four-byte string the untyped form needs 8 + 2
// + 4 = 14 bytes and the typed form 15, so 13 and 14 are refused.
TEST(ProtoRecord, PackerCapacityRules)
{
    // Unknown type 9 shows where the packers differ. The untyped one writes 8 bytes but demands 9,
    // the typed one writes 9 but demands 10, and the typed inner one is content with 9. That last
    // packer also reports a short buffer as 116201 where the others return 111206.
    const struct {
        Packer packer;
        uint8 type;
        int32 cap;
        int32 ret;
        int32 used;
    } cases[] = {
        {UNTYPED, 9, 8, 111206, 0},        {UNTYPED, 9, 9, 0, 8},
        {UNTYPED, 0, 9, 0, 9},             {UNTYPED, 2, 11, 111206, 0},
        {UNTYPED, 4, 16, 0, 16},           {UNTYPED, 6, 9, 111206, 0},
        {UNTYPED, 6, 13, 111206, 0},       {UNTYPED, 6, 14, 0, 14},
        {INNER_UNTYPED, 9, 8, 111206, 0},  {INNER_UNTYPED, 6, 13, 111206, 0},
        {TYPED, 0, 9, 111206, 0},          {TYPED, 9, 9, 111206, 0},
        {TYPED, 0, 10, 0, 10},             {TYPED, 9, 10, 0, 9},
        {TYPED, 4, 16, 111206, 0},         {TYPED, 6, 10, 111206, 0},
        {TYPED, 6, 14, 111206, 0},         {TYPED, 6, 15, 0, 15},
        {INNER_TYPED, 9, 8, 116201, 0},    {INNER_TYPED, 9, 9, 0, 9},
        {INNER_TYPED, 0, 9, 116201, 0},    {INNER_TYPED, 0, 10, 0, 10},
        {INNER_TYPED, 6, 10, 116201, 0},   {INNER_TYPED, 6, 14, 116201, 0},
        {INNER_TYPED, 6, 15, 0, 15},
    };
    char value[4] = {'a', 'b', 'c', 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "packer " << c.packer << " type " << int(c.type) << " cap " << c.cap);
        QDRecord rec = {};
        QDInnerRecord inner = {};
        // Set for every row, though only the type 6 rows depend on the length of 4; the numeric
        // rows look at sizes and not at content.
        rec.value.strBlob.pBuf = value;
        rec.value.strBlob.nLenBuf = 4;
        inner.value.strBlob.pBuf = value;
        inner.value.strBlob.nLenBuf = 4;
        // Allocated at exactly the stated capacity, so a packer that writes beyond it is caught by
        // ASan.
        std::unique_ptr<char[]> buf(new char[c.cap]);
        int32 len = c.cap;
        int32 ret = 0;
        switch (c.packer) {
        case UNTYPED: ret = proto_pack_qdrecord(&rec, c.type, buf.get(), &len); break;
        case TYPED: ret = proto_pack_qdrecord_with_type(&rec, c.type, buf.get(), &len); break;
        case INNER_UNTYPED: ret = proto_pack_qdinnerrecord(&inner, c.type, buf.get(), &len); break;
        case INNER_TYPED: ret = proto_pack_qdinnerrecord_with_type(&inner, c.type, buf.get(), &len); break;
        }
        EXPECT_EQ(ret, c.ret);
        // The length has a defined meaning here only after success, so refused rows do not check
        // it.
        if (c.ret == 0) {
            EXPECT_EQ(len, c.used);
        }
    }
}

TEST(ProtoRecord, InvalidTypePacksHeadOnlyAndIsRefusedWhenRead)
{
    QDRecord rec = {};
    rec.nSec = 1;
    rec.nMsec = 500;
    rec.nQuality = 192;
    char buf[16];
    int32 len = sizeof buf;
    // Packing does not reject an unknown type: it writes the 8 head bytes and the type byte and no
    // value. Refusal is left to the readers.
    ASSERT_EQ(proto_pack_qdrecord_with_type(&rec, 9, buf, &len), 0);
    EXPECT_EQ(to_hex(buf, len), "01 00 00 00 F4 01 C0 00 09");

    // Four extra bytes follow the type, so the readers have data to go on with and the refusal can
    // only come from the type itself.
    std::vector<char> wire = hex_bytes("01 00 00 00 F4 01 C0 00 09 00 00 00 00");
    QDRecord got = {};
    QDInnerRecord inner = {};
    int32 used = 0;
    EXPECT_EQ(proto_unpack_qdrecord_with_type(&got, wire.data(), (int32)wire.size()), 110653);
    EXPECT_EQ(got.nSec, 1);  // the head is read before the type is refused
    EXPECT_EQ(proto_unpack_qdinnerrecord_with_type(&inner, wire.data(), (int32)wire.size()), 110653);
    EXPECT_EQ(proto_parse_buffer_to_qdinnerrecord_with_type(&inner, wire.data(), &used, false), 110653);
    // The untyped reader gets the type from its caller, so here it is the argument 8 that is
    // refused, whatever the bytes say.
    EXPECT_EQ(proto_parse_buffer_to_qdrecord(&got, 8, wire.data(), &used, false), 110653);
}

// A length of 0 is refused like one above 1000, so an empty string cannot be read back by any of
// these readers.
TEST(ProtoRecord, StringLengthLimitsOfEachReader)
{
    for (uint16 n : {uint16(0), uint16(1000), uint16(1001)}) {
        SCOPED_TRACE(n);
        const bool ok = n == 1000;
        // Typed string record: head, 06, u16 length, n bytes of 'x'.
        std::vector<char> typed = hex_bytes(std::string(kHead) + " 06");
        // Low byte first: 1000 is 0x03E8 and goes out as E8 03.
        typed.push_back(char(n & 0xFF));
        typed.push_back(char(n >> 8));
        typed.insert(typed.end(), n, 'x');
        std::vector<char> untyped(typed);
        // Dropping the type byte at offset 8 turns the typed record into the untyped one.
        untyped.erase(untyped.begin() + 8);

        // Exactly the accepted maximum, so a length of 1001 has to be refused before the copy.
        char value[1000];
        QDRecord rec = {};
        rec.value.strBlob.pBuf = value;
        int32 used = 0;
        EXPECT_EQ(proto_parse_buffer_to_qdrecord(&rec, 6, untyped.data(), &used, true), ok ? 0 : 110654);
        // The length is stored before it is checked, so after a refusal the record holds a length
        // that no buffer backs.
        EXPECT_EQ(rec.value.strBlob.nLenBuf, n);
        if (ok) {
            // 8 head bytes, 2 length bytes and 1000 of text; the typed form further down adds its
            // type byte and returns -1011.
            EXPECT_EQ(used, 1010);
        }

        QDInnerRecord inner = {};
        EXPECT_EQ(proto_parse_buffer_to_qdinnerrecord_with_type(&inner, typed.data(), &used, false),
                  ok ? 0 : 110654);

        QDRecord fresh = {};
        // The allocating readers report a bad length as 116202, the ones without allocation as
        // 110654.
        EXPECT_EQ(proto_unpack_qdrecord_with_type(&fresh, typed.data(), 0), ok ? 0 : 116202);
        if (ok) {
            EXPECT_EQ(fresh.value.strBlob.pBuf[999], 'x');
            free(fresh.value.strBlob.pBuf);
        } else {
            // Nothing is allocated for a refused length, so the caller has nothing to free.
            EXPECT_EQ(fresh.value.strBlob.pBuf, nullptr);
        }
        QDInnerRecord freshInner = {};
        EXPECT_EQ(proto_unpack_qdinnerrecord_with_type(&freshInner, typed.data(), 0), ok ? -1011 : 116202);
        if (ok)
            free(freshInner.value.strBlob.pBuf);
    }
}

TEST(ProtoRecord, InPlaceReaderWithoutMemoryPointsIntoTheWire)
{
    const std::vector<char> untyped = hex_bytes(untyped_hex(kTypes[6]));
    QDRecord rec = {};
    int32 used = 0;
    ASSERT_EQ(proto_parse_buffer_to_qdrecord(&rec, 6, untyped.data(), &used, false), 0);
    // With the last argument false no copy is made: the pointer is the wire address after the 8
    // head and 2 length bytes. It stays valid only as long as the wire buffer does and must not be
    // freed.
    EXPECT_EQ(rec.value.strBlob.pBuf, untyped.data() + 10);
    EXPECT_EQ(used, 14);

    const std::vector<char> typed = hex_bytes(typed_hex(kTypes[6]));
    QDInnerRecord inner = {};
    ASSERT_EQ(proto_parse_buffer_to_qdinnerrecord_with_type(&inner, typed.data(), &used, false), 0);
    EXPECT_EQ(inner.value.strBlob.pBuf, typed.data() + 11);
    EXPECT_EQ(used, 15);
}

// Received bytes may end anywhere: the bounded readers refuse every cut of a
// record without reading past it, and accept the whole.
TEST(ProtoRecord, BoundedReadersRefuseRecordsThatDoNotFit)
{
    // One type of fixed size and one with a length field, so the cuts fall inside the head, the
    // type byte, the length and the value.
    for (int t : {4, 6}) {
        SCOPED_TRACE(t);
        const std::vector<char> untyped = hex_bytes(untyped_hex(kTypes[t]));
        const std::vector<char> typed = hex_bytes(typed_hex(kTypes[t]));
        for (size_t n = 0; n <= untyped.size(); ++n) {
            auto p = exact_copy(untyped, n);
            char value[1000];
            QDRecord rec = {};
            rec.value.strBlob.pBuf = value;
            int32 used = -1;
            // Only the complete record is accepted. For the untyped string that is n = 14; every n
            // from 0 to 13 must give 116201.
            const int32 want = n == untyped.size() ? 0 : 116201;
            EXPECT_EQ(proto_parse_buffer_to_qdrecord_bounded(&rec, (uint8)t, p.get(), (int32)n, &used, true), want)
                << n;
            if (want == 0) {
                EXPECT_EQ(used, (int32)n);
            }
        }
        for (size_t n = 0; n <= typed.size(); ++n) {
            auto p = exact_copy(typed, n);
            QDRecord rec = {};
            int32 used = -1;
            const int32 want = n == typed.size() ? 0 : 116201;
            EXPECT_EQ(proto_unpack_qdrecord_with_type_bounded(&rec, p.get(), (int32)n, &used), want) << n;
            if (want == 0) {
                EXPECT_EQ(used, (int32)n);
                if (t == 6)
                    free(rec.value.strBlob.pBuf);
            } else if (t == 6) {
                // The allocating reader must leave no buffer behind when it refuses, since the
                // caller frees only after success.
                EXPECT_EQ(rec.value.strBlob.pBuf, nullptr);
            }
        }
    }

    // A length field larger than the bytes that follow.
    std::vector<char> lying = hex_bytes(std::string(kHead) + " 06 E8 03 61 62 63");
    auto p = exact_copy(lying, lying.size());
    QDRecord rec = {};
    EXPECT_EQ(proto_unpack_qdrecord_with_type_bounded(&rec, p.get(), (int32)lying.size(), nullptr), 116201);
    EXPECT_EQ(rec.value.strBlob.pBuf, nullptr);
}

// Input in host order (little-endian here), output in wire order.
TEST(ProtoRecord, ReserialisingHostOrderRecords)
{
    // The length limit is applied before the room check: 0x03E9 is 1001 and gives 110654 although
    // no value bytes follow, while a length of 5 with four bytes present gives 116201. Type 8 is
    // refused only after the head has been written, so its row still expects eight bytes.
    const struct {
        uint8 type;
        const char* in;
        int32 ret;
        const char* out;
    } cases[] = {
        {2, "01 00 00 00 F4 01 C0 00 01 00 00 00", 0, "01 00 00 00 F4 01 C0 00 01 00 00 00"},
        {6, "01 00 00 00 F4 01 C0 00 04 00 61 62 63 00", 0, "01 00 00 00 F4 01 C0 00 04 00 61 62 63 00"},
        {0, "01 00 00 00 F4 01 C0", 116201, ""},
        {4, "01 00 00 00 F4 01 C0 00 00 00 00 00 00 00 00", 116201, ""},
        {6, "01 00 00 00 F4 01 C0 00 00 00", 110654, ""},
        {7, "01 00 00 00 F4 01 C0 00 E9 03", 110654, ""},
        {6, "01 00 00 00 F4 01 C0 00 05 00 61 62 63 00", 116201, ""},
        {8, "01 00 00 00 F4 01 C0 00", 110653, "01 00 00 00 F4 01 C0 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<char> in = hex_bytes(c.in);
        auto p = exact_copy(in, in.size());
        // The output is as large as the input, which is enough because conversion changes byte
        // order and not size.
        std::vector<char> out(in.size(), 0);
        EXPECT_EQ(proto_serial_qdrecord_buffer(c.type, p.get(), (uint16)in.size(), out.data()), c.ret);
        const std::vector<char> want = hex_bytes(c.out);
        // Rows with an empty expectation check the return code only; what a refused call left in
        // the output is not specified.
        if (!want.empty()) {
            EXPECT_EQ(to_hex(out.data(), want.size()), to_hex(want));
        }
    }
    char b[8] = {};
    // The stated size of 12 is never used, as a null input or output is refused with 116205 first.
    EXPECT_EQ(proto_serial_qdrecord_buffer(2, nullptr, 12, b), 116205);
    EXPECT_EQ(proto_serial_qdrecord_buffer(2, b, 8, nullptr), 116205);
}

}  // namespace
