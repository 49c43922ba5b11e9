/*
 * Checks the 12-byte frame header in both directions: a table of byte strings goes through
 * parse_frame_header for its result code and decoded fields, and one header goes through
 * encode_frame_header for its exact bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netframe.h"

namespace {

// Turns pairs of hex digits into bytes, skipping spaces between pairs; an empty string gives no
// bytes, and a lone last digit is dropped.
std::vector<unsigned char> hex(const std::string& s)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST(FrameHeader, ParseTable)
{
    struct Case {
        const char* name;
        const char* bytes;
        uint32_t cap;
        qdnet::FrameParse want;
        uint32_t len;
        uint8_t kind;
        uint32_t id;
    };
    // Length is in bytes 0-3, kind in byte 4 and id in bytes 8-11, low byte first, so 2a 00 00 00
    // is id 42. The cap is inclusive: 00 01 00 00 is 256 and passes, 01 01 00 00 is 257 and gives
    // TooLong. In failing rows the last three values are not compared.
    const Case cases[] = {
        {"request", "05 00 00 00 01 00 00 00 2a 00 00 00", 256, qdnet::FrameParse::Ok, 5, 1, 42},
        {"empty reply", "00 00 00 00 02 00 00 00 ff ff ff ff", 256, qdnet::FrameParse::Ok, 0, 2, 0xffffffffu},
        {"length at the cap", "00 01 00 00 03 00 00 00 00 00 00 00", 256, qdnet::FrameParse::Ok, 256, 3, 0},
        {"length over the cap", "01 01 00 00 03 00 00 00 00 00 00 00", 256, qdnet::FrameParse::TooLong, 0, 0, 0},
        {"huge length", "ff ff ff ff 02 00 00 00 01 00 00 00", 0xfffffffeu, qdnet::FrameParse::TooLong, 0, 0, 0},
        {"kind 0", "00 00 00 00 00 00 00 00 01 00 00 00", 256, qdnet::FrameParse::BadKind, 0, 0, 0},
        {"kind 6", "00 00 00 00 06 00 00 00 01 00 00 00", 256, qdnet::FrameParse::BadKind, 0, 0, 0},
        {"truncated", "05 00 00 00 01 00 00 00 2a 00 00", 256, qdnet::FrameParse::NeedMore, 0, 0, 0},
        {"nothing", "", 256, qdnet::FrameParse::NeedMore, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = hex(c.bytes);
        qdnet::FrameHeader h;
        // No failing row encodes 77 as its length, so a parser that stores the length before
        // rejecting the header is caught.
        h.length = 77;
        EXPECT_EQ(qdnet::parse_frame_header(b.data(), b.size(), c.cap, &h), c.want);
        if (c.want == qdnet::FrameParse::Ok) {
            EXPECT_EQ(h.length, c.len);
            EXPECT_EQ(h.kind, c.kind);
            EXPECT_EQ(h.id, c.id);
        } else {
            EXPECT_EQ(h.length, 77u) << "output written on failure";
        }
    }
}

TEST(FrameHeader, EncodeWritesTheLayout)
{
    unsigned char out[qdnet::kFrameHeaderSize];
    // The bytes within length and id all differ, so any swap in their order shows up in the
    // comparison.
    qdnet::encode_frame_header(qdnet::FrameHeader{0x01020304u, qdnet::kFrameNotify, 0xa0b0c0d0u}, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + sizeof out), hex("04 03 02 01 03 00 00 00 d0 c0 b0 a0"));
}

}  // namespace
