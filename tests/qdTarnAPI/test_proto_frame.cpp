// Frame of the config-centre protocol: golden bytes, malformed frames and
// truncated frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "QD3Proto.h"
#include "proto_comm.pb.h"
#include "qdTarnAPI/proto_test_util.h"

using qd3::qdproto::CProtoHeader;
using qd3::qdproto::CQD3Proto;
typedef CQD3Proto::Buffer Buffer;

namespace {

// Expected for a null pointer, a negative length, a buffer of four bytes or fewer, and a
// raw-buffer reply whose header announces no body.
const int32 kShort = 116201;
// Expected when the buffer is long enough to start on but its header or body does not decode,
// including a body_size that runs past the end.
const int32 kParse = 116204;

// Both sides of a comparison end up in ToHex form, so the spacing of the literals in the tables
// does not matter.
std::string Norm(const std::string& hex) { return ToHex(FromHex(hex)); }

// Forty bytes is longer than the longest frame expected below (22 bytes), so an encoder that
// appended, or overwrote the front without shrinking the vector, would leave x bytes for the
// comparison to catch.
Buffer Junk() { return Buffer(40, 'x'); }

// The time-out travels in the header's val field, the slot that carries the result code in a
// reply. A value of 7 serialises to 08 07, which gives the frame a body_size of 2.
Buffer RequestWithBody(int32 nCmd, int32 nTimeout, uint32 nValue)
{
    proto::SingleUint32 body;
    body.set_value(nValue);
    Buffer buf = Junk();
    CQD3Proto::EncodeFrame(0, nCmd, nTimeout, &body, buf);
    return buf;
}

}  // namespace

// A frame is a four-byte little-endian header length H, then H bytes of protobuf header, then the
// body. In the first case H is 9 and command 401 is the varint 91 03, since 17 + 3 * 128 = 401. In
// the error replies cd a5 07 is 77 + 37 * 128 + 7 * 16384 = 119501; that val is two bytes longer
// than 05, so H becomes 11.
TEST(ProtoFrame, EncodersWriteTheLayoutBytes)
{
    struct Case {
        const char* name;
        std::function<void(Buffer&)> encode;
        const char* hex;
    } cases[] = {
        {"header-only request 401, time-out 5",
         [](Buffer& b) { CQD3Proto::ProtoHeaderEncode(0, 401, 5, b); },
         "09 00 00 00 08 00 10 91 03 18 05 20 00"},
        {"request 406, time-out 5, body SingleUint32 7",
         [](Buffer& b) { b = RequestWithBody(406, 5, 7); },
         "09 00 00 00 08 00 10 96 03 18 05 20 02 08 07"},
        {"error-only reply 406 with 119501",
         [](Buffer& b) { CQD3Proto::ProtoErrorOnlyEncode(0, 406, 119501, b); },
         "0b 00 00 00 08 00 10 96 03 18 cd a5 07 20 00"},
        {"error-and-id reply, success with id 7",
         [](Buffer& b) { CQD3Proto::ProtoErrorAndIDEncode(0, 406, 0, 7, b); },
         "09 00 00 00 08 00 10 96 03 18 00 20 02 08 07"},
        {"error-and-id reply, failure: error-only frame, id dropped",
         [](Buffer& b) { CQD3Proto::ProtoErrorAndIDEncode(0, 406, 119501, 7, b); },
         "0b 00 00 00 08 00 10 96 03 18 cd a5 07 20 00"},
        {"header record with val -1: ten-byte varint, H = 18",
         [](Buffer& b) { CQD3Proto::ProtoHeaderEncode(CProtoHeader(0, 406, -1, 0), b); },
         "12 00 00 00 08 00 10 96 03 18 ff ff ff ff ff ff ff ff ff 01 20 00"},
        {"header record keeps its body_size and gets no body",
         [](Buffer& b) { CQD3Proto::ProtoHeaderEncode(CProtoHeader(0, 401, 5, 7), b); },
         "09 00 00 00 08 00 10 91 03 18 05 20 07"},
        {"raw buffer of 3 bytes",
         [](Buffer& b) { CQD3Proto::ProtoBufferEncode(0, 500, 0, Buffer{'a', 'b', 'c'}, b); },
         "09 00 00 00 08 00 10 f4 03 18 00 20 03 61 62 63"},
        {"empty raw buffer: header-only frame",
         [](Buffer& b) { CQD3Proto::ProtoBufferEncode(0, 500, 0, Buffer(), b); },
         "09 00 00 00 08 00 10 f4 03 18 00 20 00"},
        {"empty typed body: header-only frame",
         [](Buffer& b) { proto::VecUint32 empty; CQD3Proto::EncodeFrame(0, 350, 5, &empty, b); },
         "09 00 00 00 08 00 10 de 02 18 05 20 00"},
    };
    for (const Case& c : cases) {
        Buffer buf = Junk();  // whatever the caller's buffer held is replaced
        c.encode(buf);
        EXPECT_EQ(ToHex(buf), Norm(c.hex)) << c.name;
    }
}

TEST(ProtoFrame, DecodersReadEachFrameKind)
{
    const Buffer headerOnly = FromHex("09 00 00 00 08 00 10 91 03 18 05 20 00");
    const Buffer errorOnly = FromHex("0b 00 00 00 08 00 10 96 03 18 cd a5 07 20 00");
    const Buffer withId = FromHex("09 00 00 00 08 00 10 96 03 18 00 20 02 08 07");

    // The nines differ from what the frame holds in all four fields, so a field the decoder failed
    // to write shows up, even one that has to become 0.
    CProtoHeader h(9, 9, 9, 9);
    ASSERT_EQ(CQD3Proto::ProtoHeaderDecode(headerOnly.data(), headerOnly.size(), h), 0);
    EXPECT_EQ(h.nProtoClass, 0);
    EXPECT_EQ(h.nCmd, 401);
    EXPECT_EQ(h.nValue, 5);
    EXPECT_EQ(h.nBodySize, 0);
    // The record is reused on purpose of the check below: val still holds 5 from the first frame
    // and has to be replaced.
    ASSERT_EQ(CQD3Proto::ProtoHeaderDecode(errorOnly.data(), errorOnly.size(), h), 0);
    EXPECT_EQ(h.nValue, 119501);

    // Error-only: the server's code; a body, if any, is ignored.
    EXPECT_EQ(CQD3Proto::ProtoErrorOnlyDecode(errorOnly.data(), errorOnly.size()), 119501);
    EXPECT_EQ(CQD3Proto::ProtoErrorOnlyDecode(withId.data(), withId.size()), 0);

    // Error-and-id, both forms.
    int32 nValue = -5;
    uint32 nID = 99;
    EXPECT_EQ(CQD3Proto::ProtoErrorAndIDDecode(withId.data(), withId.size(), nValue, nID), 0);
    EXPECT_EQ(nValue, 0);
    EXPECT_EQ(nID, 7u);
    nID = 99;
    // The return code reports the decoding alone. The server's 119501 comes out through nValue, so
    // a caller has to look at both.
    EXPECT_EQ(CQD3Proto::ProtoErrorAndIDDecode(errorOnly.data(), errorOnly.size(), nValue, nID), 0);
    EXPECT_EQ(nValue, 119501);
    EXPECT_EQ(nID, 99u) << "a reply without body leaves the id alone";
}

// For a typed body, body_size is a presence flag: when it is not 0, all bytes from offset 4 + H on
// are parsed. In the first case these are 08 07 08 09, and protobuf keeps the later value, 9. In
// the second, a body_size of 1 used as a limit would cut 08 07 in half, yet 7 comes out.
TEST(ProtoFrame, TypedBodyRunsToTheEndOfTheBuffer)
{
    struct Case {
        const char* name;
        const char* hex;
        int32 code;
        int32 value;
        uint32 id;
    } cases[] = {
        {"bytes after the body join the parse (last value wins)",
         "09 00 00 00 08 00 10 96 03 18 00 20 02 08 07 08 09", 0, 0, 9},
        {"body_size only says a body is there",
         "09 00 00 00 08 00 10 96 03 18 00 20 01 08 07", 0, 0, 7},
        {"body cut inside its varint", "09 00 00 00 08 00 10 96 03 18 04 20 02 08", kParse, 4, 99},
        {"body announced, no bytes: required value missing",
         "09 00 00 00 08 00 10 96 03 18 04 20 02", kParse, 4, 99},
    };
    for (const Case& c : cases) {
        const Buffer frame = FromHex(c.hex);
        int32 nValue = -5;
        uint32 nID = 99;
        EXPECT_EQ(CQD3Proto::ProtoErrorAndIDDecode(frame.data(), frame.size(), nValue, nID), c.code)
            << c.name;
        // The two failing rows carry val 4, which shows that nValue is written before the body is
        // parsed.
        EXPECT_EQ(nValue, c.value) << c.name << ": val is delivered once the header parsed";
        EXPECT_EQ(nID, c.id) << c.name;
    }
}

// Raw bytes have nothing of their own to mark their end, so here body_size is a real limit: 3
// takes abc out of ten bytes. A size of 5 with three bytes present, or of -1, is refused and not
// trimmed to fit.
TEST(ProtoFrame, RawBufferBodyIsExactlyBodySizeBytesInsideTheBuffer)
{
    struct Case {
        const char* name;
        const char* hex;
        int32 code;
        const char* obj;  // expected obj afterwards ("old" = untouched)
    } cases[] = {
        {"body_size 3 followed by 10 bytes",
         "09 00 00 00 08 00 10 f4 03 18 07 20 03 61 62 63 64 65 66 67 68 69 6a", 0, "abc"},
        {"no body", "09 00 00 00 08 00 10 f4 03 18 07 20 00", kShort, "old"},
        {"body_size past the end", "09 00 00 00 08 00 10 f4 03 18 07 20 05 61 62 63", kParse, "old"},
        {"negative body_size",
         "12 00 00 00 08 00 10 f4 03 18 07 20 ff ff ff ff ff ff ff ff ff 01 61 62 63", kParse, "old"},
    };
    for (const Case& c : cases) {
        const Buffer frame = FromHex(c.hex);
        int32 nValue = -5;
        Buffer obj{'o', 'l', 'd'};
        EXPECT_EQ(CQD3Proto::ProtoBufferDecode(frame.data(), frame.size(), nValue, obj), c.code)
            << c.name;
        EXPECT_EQ(nValue, 7) << c.name;
        EXPECT_EQ(std::string(obj.begin(), obj.end()), c.obj) << c.name;
    }
}

namespace {

// Runs every frame decoder on bytes copied into a block of exactly nSize
// bytes (so ASan sees any read past it) and checks that each one refused the
// frame with `code` and left its outputs alone.
void ExpectRefusedByAll(const char* name, const Buffer& bytes, int32 nSize, int32 code,
                        bool bHeaderParses = false)
{
    const Buffer exact(bytes.begin(), bytes.end());
    // data() of an empty vector may or may not be null, so the null case is made explicit.
    const char* p = exact.empty() ? nullptr : exact.data();

    CProtoHeader h(9, 9, 9, 9);
    EXPECT_EQ(CQD3Proto::ProtoHeaderDecode(p, nSize, h), bHeaderParses ? 0 : code) << name;
    if (!bHeaderParses) {
        EXPECT_EQ(h.nProtoClass, 0) << name << ": header record is cleared first";
        EXPECT_EQ(h.nCmd, 0) << name;
        EXPECT_EQ(h.nValue, 0) << name;
        EXPECT_EQ(h.nBodySize, 0) << name;
        // Checked for a bad header alone: once the header parses, this decoder ignores the body
        // and returns val, so a frame cut inside its body is not an error to it.
        EXPECT_EQ(CQD3Proto::ProtoErrorOnlyDecode(p, nSize), code) << name;
    }

    int32 nValue = -5;
    uint32 nID = 99;
    EXPECT_EQ(CQD3Proto::ProtoErrorAndIDDecode(p, nSize, nValue, nID), code) << name;
    EXPECT_EQ(nID, 99u) << name;
    // With a good header val has already been delivered, so nValue keeps its old content just when
    // the header failed.
    if (!bHeaderParses) {
        EXPECT_EQ(nValue, -5) << name;
    }

    nValue = -5;
    Buffer obj{'o', 'l', 'd'};
    // Any failure code will do here; the raw-body test above pins the exact ones.
    EXPECT_NE(CQD3Proto::ProtoBufferDecode(p, nSize, nValue, obj), 0) << name;
    EXPECT_EQ(std::string(obj.begin(), obj.end()), "old") << name;
    if (!bHeaderParses) {
        EXPECT_EQ(nValue, -5) << name;
    }
}

}  // namespace

// The cases attack H from both sides. H = 10 with nine bytes left must not be read, H = 7 stops
// before the required body_size, and H = 3 leaves the tag 10 without its varint. A negative H has
// to be caught before it is used as a length.
TEST(ProtoFrame, MalformedFramesAreRefusedWithoutTouchingOutputs)
{
    struct Case {
        const char* name;
        const char* hex;
        int32 code;
    } cases[] = {
        {"4 bytes: length only", "09 00 00 00", kShort},
        {"empty buffer", "", kShort},
        {"H = 0: empty header lacks its fields", "00 00 00 00 08", kParse},
        {"H negative", "ff ff ff ff 08 00 10 91 03 18 05 20 00", kParse},
        {"H one past the buffer", "0a 00 00 00 08 00 10 91 03 18 05 20 00", kParse},
        {"H huge", "ff ff ff 7f 08 00 10 91 03 18 05 20 00", kParse},
        {"header without body_size", "07 00 00 00 08 00 10 91 03 18 05", kParse},
        {"header cut inside a varint by H", "03 00 00 00 08 00 10 91 03 18 05 20 00", kParse},
        {"header is not protobuf", "02 00 00 00 ff ff", kParse},
    };
    for (const Case& c : cases) {
        const Buffer bytes = FromHex(c.hex);
        ExpectRefusedByAll(c.name, bytes, static_cast<int32>(bytes.size()), c.code);
    }

    const Buffer valid = FromHex("09 00 00 00 08 00 10 91 03 18 05 20 00");
    // The bytes are a good frame, so the length argument alone has to cause the refusal.
    ExpectRefusedByAll("negative length", valid, -1, kShort);
    // The empty vector turns into a null pointer while 13 bytes are claimed, so the pointer must
    // be checked before the length prefix is read.
    ExpectRefusedByAll("null buffer", Buffer(), 13, kShort);
}

TEST(ProtoFrame, EveryPrefixOfAValidFrameIsRefused)
{
    struct Frame {
        const char* name;
        const char* hex;
    } frames[] = {
        {"header-only", "09 00 00 00 08 00 10 91 03 18 05 20 00"},
        {"error-only", "0b 00 00 00 08 00 10 96 03 18 cd a5 07 20 00"},
        {"error-and-id", "09 00 00 00 08 00 10 96 03 18 00 20 02 08 07"},
        {"raw buffer", "09 00 00 00 08 00 10 f4 03 18 07 20 03 61 62 63"},
    };
    for (const Frame& f : frames) {
        const Buffer whole = FromHex(f.hex);
        int32 nHeaderLen = 0;
        qd3::qdproto::UnSerializeInteger(whole.data(), nHeaderLen);
        for (size_t n = 0; n < whole.size(); ++n) {
            const std::string name = std::string(f.name) + " cut to " + std::to_string(n);
            const Buffer prefix(whole.begin(), whole.begin() + n);
            // The header ends at offset 4 + H. For the raw-buffer frame that is 13, so cuts to 13,
            // 14 and 15 bytes leave a whole header and a short body.
            const bool bInHeader = static_cast<int32>(n) < 4 + nHeaderLen;
            // Up to four bytes there is at most the length prefix, hence kShort; from five on the
            // decoder starts parsing and fails there.
            ExpectRefusedByAll(name.c_str(), prefix, static_cast<int32>(n),
                               n <= 4 ? kShort : kParse, !bInHeader);
        }
    }
}

TEST(ProtoFrame, LengthPrefixIsLittleEndianOnEveryHost)
{
    const unsigned char wire[4] = {0x78, 0x56, 0x34, 0x12};
    int nRead = 0;
    qd3::qdproto::UnSerializeInteger(wire, nRead);
    EXPECT_EQ(nRead, 0x12345678);

    int32 nHost = 0x12345678;
    // Converts in place: on a little-endian host the integer stays as it is, on a big-endian one
    // its bytes are swapped, and in both cases memory then holds the wire order.
    qd3::qdproto::SerializeInteger(&nHost);
    EXPECT_EQ(std::memcmp(&nHost, wire, 4), 0);

    // The byte at the lowest address of an int 1 is 1 on a little-endian host and 0 on a
    // big-endian one.
    const int one = 1;
    EXPECT_EQ(qd3::qdproto::is_big_endian(), *reinterpret_cast<const unsigned char*>(&one) != 1);
}
