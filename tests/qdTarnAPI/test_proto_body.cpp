// Typed body codecs: golden frames written from the layout, the number
// bodies' refusal of an empty frame, and how list decoders fill their vector.
#include <gtest/gtest.h>

#include <functional>

#include "QD3Proto.h"
#include "qdTarnAPI/proto_test_util.h"

using namespace qd3;
using namespace qd3::qdproto;
typedef CQD3Proto::Buffer Buffer;

namespace {

const int32 kShort = 116201;
const int32 kParse = 116204;

std::string Norm(const std::string& hex) { return ToHex(FromHex(hex)); }

// A frame for cmd 102 with val 0 whose body is the given bytes.
Buffer FrameWithBody(const std::string& bodyHex)
{
    const Buffer body = FromHex(bodyHex);
    Buffer frame = FromHex("08 00 00 00 08 00 10 66 18 00 20");  // H = 8, body_size next
    frame.push_back(static_cast<char>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

C3Collector Collector(uint32 id, const std::string& name)
{
    C3Collector c;
    c.nID = id;
    c.strName = name;
    c.nType = static_cast<QD3_COLLECTOR_TYPE>(2);
    return c;
}

}  // namespace

TEST(ProtoBody, EncodersWriteTheLayoutBytes)
{
    C3FilterItem like;
    like.nItemID = 1;
    like.nRelation = QD3_RELATION_LIKE;
    like.strValue = "a";
    struct Case {
        const char* name;
        std::function<void(Buffer&)> encode;
        const char* hex;
    } cases[] = {
        {"ids [1, 2] for 350, time-out 5",
         [](Buffer& b) { CQD3Proto::ProtoMultiUint32Encode(0, 350, 5, {1, 2}, b); },
         "09 00 00 00 08 00 10 de 02 18 05 20 08 0a 02 08 01 0a 02 08 02"},
        {"empty id list: header only",
         [](Buffer& b) { CQD3Proto::ProtoMultiUint32Encode(0, 350, 5, {}, b); },
         "09 00 00 00 08 00 10 de 02 18 05 20 00"},
        {"empty string: the field is still there",
         [](Buffer& b) { CQD3Proto::ProtoStringEncode(0, 450, 5, "", b); },
         "09 00 00 00 08 00 10 c2 03 18 05 20 02 0a 00"},
        {"uint32 0: the field is still there",
         [](Buffer& b) { CQD3Proto::ProtoUint32Encode(0, 406, 5, 0, b); },
         "09 00 00 00 08 00 10 96 03 18 05 20 02 08 00"},
        {"int32 -1: ten-byte varint",
         [](Buffer& b) { CQD3Proto::ProtoInt32Encode(0, 351, 5, -1, b); },
         "09 00 00 00 08 00 10 df 02 18 05 20 0b 08 ff ff ff ff ff ff ff ff ff 01"},
        {"strings [ab, c]",
         [](Buffer& b) { CQD3Proto::ProtoMultiStringEncode(0, 200, 5, {"ab", "c"}, b); },
         "09 00 00 00 08 00 10 c8 01 18 05 20 0b 0a 04 0a 02 61 62 0a 03 0a 01 63"},
        {"user name and one filter",
         [like](Buffer& b) { CQD3Proto::ProtoMultiC3FilterItemAccessEncode(0, 358, 5, "u", {like}, b); },
         "09 00 00 00 08 00 10 e6 02 18 05 20 0e 0a 01 75 12 09 0a 07 08 01 10 06 1a 01 61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(7, 'x');  // old content must go
        c.encode(buf);
        EXPECT_EQ(ToHex(buf), Norm(c.hex));
    }
}

TEST(ProtoBody, NumberDecodersRefuseAFrameWithoutBody)
{
    // A failure reply: header only, val 119501.
    const Buffer reply = FromHex("0b 00 00 00 08 00 10 96 03 18 cd a5 07 20 00");
    int32 nValue = 0;
    uint32 u = 77;
    EXPECT_EQ(CQD3Proto::ProtoUint32Decode(reply.data(), reply.size(), nValue, u), kShort);
    EXPECT_EQ(nValue, 119501);
    EXPECT_EQ(u, 77u);

    nValue = 0;
    int32 i = -77;
    EXPECT_EQ(CQD3Proto::ProtoInt32Decode(reply.data(), reply.size(), nValue, i), kShort);
    EXPECT_EQ(nValue, 119501);
    EXPECT_EQ(i, -77);

    // Every other decoder takes a frame without body as success, output kept.
    nValue = 0;
    std::string s = "kept";
    EXPECT_EQ(CQD3Proto::ProtoStringDecode(reply.data(), reply.size(), nValue, s), 0);
    EXPECT_EQ(nValue, 119501);
    EXPECT_EQ(s, "kept");
    std::vector<uint32> ids = {4, 5};
    EXPECT_EQ(CQD3Proto::ProtoMultiUint32Decode(reply.data(), reply.size(), nValue, ids), 0);
    EXPECT_EQ(ids, (std::vector<uint32>{4, 5}));
}

TEST(ProtoBody, ListDecoderLeavesExactlyTheMembersEachClearedAndFilled)
{
    // Two Collector members: {id 7, name "a"} and {name "b"} (no type, no id).
    const Buffer frame = FrameWithBody("0a 05 08 07 22 01 61 0a 03 22 01 62");
    std::vector<C3Collector> out(5, Collector(99, "old"));
    out[1].strDesc = "old desc";
    int32 nValue = -1;
    ASSERT_EQ(CQD3Proto::ProtoMultiCollectorDecode(frame.data(), frame.size(), nValue, out), 0);
    EXPECT_EQ(nValue, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].nID, 7u);
    EXPECT_EQ(out[0].strName, "a");
    EXPECT_EQ(out[1].nID, 0u);
    EXPECT_EQ(out[1].strName, "b");
    EXPECT_EQ(out[1].strDesc, "");
    // Absent fields read as the message's defaults, over the cleared element.
    EXPECT_EQ(out[1].nType, 0);
}

TEST(ProtoBody, ListBodyWithoutMembersEmptiesTheVector)
{
    // body_size 2, but the only field (number 2) is one the list does not know.
    const Buffer frame = FrameWithBody("10 01");
    std::vector<C3Collector> out(3, Collector(1, "x"));
    int32 nValue = -1;
    EXPECT_EQ(CQD3Proto::ProtoMultiCollectorDecode(frame.data(), frame.size(), nValue, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(ProtoBody, BadBodyLeavesTheOutputButDeliversVal)
{
    // body: a string field whose length runs past the end.
    const Buffer frame = FromHex("08 00 00 00 08 00 10 66 18 2a 20 03 22 09 61");
    C3Collector c = Collector(5, "kept");
    int32 nValue = 0;
    EXPECT_EQ(CQD3Proto::ProtoCollectorDecode(frame.data(), frame.size(), nValue, c), kParse);
    EXPECT_EQ(nValue, 42);
    EXPECT_EQ(c.nID, 5u);
    EXPECT_EQ(c.strName, "kept");

    std::vector<C3Collector> list(2, Collector(5, "kept"));
    EXPECT_EQ(CQD3Proto::ProtoMultiCollectorDecode(frame.data(), frame.size(), nValue, list), kParse);
    EXPECT_EQ(list.size(), 2u);
}

TEST(ProtoBody, UserNamePairsKeepTheirArgumentOrders)
{
    TagQueryTagsCondIn in;
    in.start = 3;
    in.capacity = 10;
    in.propMask = 0x5;
    Buffer buf;
    CQD3Proto::ProtoTagQueryTagsCondInAccessEncode(0, 359, 5, "operator", in, buf);
    TagQueryTagsCondIn back;
    std::string user;
    int32 nValue = 0;
    ASSERT_EQ(CQD3Proto::ProtoTagQueryTagsCondInAccessDecode(buf.data(), buf.size(), nValue, back, user), 0);
    EXPECT_EQ(nValue, 5);
    EXPECT_EQ(user, "operator");
    EXPECT_EQ(back.start, 3u);
    EXPECT_EQ(back.capacity, 10);
    EXPECT_EQ(back.propMask, 0x5);

    // An empty filter list still gives a body: the user name is required.
    CQD3Proto::ProtoMultiC3FilterItemAccessEncode(0, 358, 5, "operator", {}, buf);
    std::vector<C3FilterItem> filters(2);
    user.clear();
    ASSERT_EQ(CQD3Proto::ProtoMultiC3FilterItemAccessDecode(buf.data(), buf.size(), nValue, user, filters), 0);
    EXPECT_EQ(user, "operator");
    EXPECT_TRUE(filters.empty());
}

namespace {

// Login, password change and reset: [user, passwords...] as a VecString,
// each member a SingleString, in the frame of the command.
TEST(ProtoBody, PasswordRequestsWriteTheLayoutBytes)
{
    Buffer buf;
    const char* one[] = {"cdefg"};
    CQD3Proto::ProtoPasswordRequestEncode(200, 5, "ab", one, 1, buf);
    // H = 9 {class 0, cmd 200, val 5, body_size 15}; two members.
    EXPECT_EQ(ToHex(buf), Norm("09 00 00 00  08 00 10 c8 01 18 05 20 0f"
                               "  0a 04 0a 02 61 62  0a 07 0a 05 63 64 65 66 67"));
    const char* two[] = {"Old!1", "New(2)"};
    CQD3Proto::ProtoPasswordRequestEncode(201, 3, "u", two, 2, buf);
    EXPECT_EQ(ToHex(buf), Norm("09 00 00 00  08 00 10 c9 01 18 03 20 18"
                               "  0a 03 0a 01 75  0a 07 0a 05 4f 6c 64 21 31  0a 08 0a 06 4e 65 77 28 32 29"));
}

}  // namespace
