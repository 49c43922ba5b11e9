// Per-command codec: reply frames written by the server half and read by the
// client half, per reply kind, on success and on failure; and the operations
// whose replies are read with another operation's decoder.
#include <gtest/gtest.h>

#include <functional>

#include "QD3Proto.h"
#include "qdTarnAPI/proto_test_util.h"

using namespace qd3;
using namespace qd3::qdproto;
// Round-trips frames in memory, with no server or connection: the _3 functions encode a reply, the
// _4 functions decode it, and _1 and _2 do the same for requests. A decoder returns a result code
// and fills an output argument. The tests preset many of those outputs, because reply kinds differ
// in whether a failure leaves the output alone, overwrites it or still delivers a body. An encoder
// replaces the buffer's old content, so one Buffer serves several round trips in a test. A few
// frames are also compared byte by byte.
typedef CQD3Proto::Buffer Buffer;
typedef CQD3Proto P;

namespace {

const int kFailure = 119501;
// Returned by a decoder for a truncated frame. Some reply kinds also return it in place of the
// server's own failure code.
const int kShort = 116201;

int Size(const Buffer& b) { return static_cast<int>(b.size()); }

// Only the id and name vary. The fixed address and port give the round-trip test known values to
// check in the remaining fields.
C3DataNode Node(uint32 id, const std::string& name)
{
    C3DataNode n;
    n.nID = id;
    n.strName = name;
    n.strAddress = "127.0.0.1";
    n.nPort = 8001;
    return n;
}

}  // namespace

TEST(ProtoCmdReply, FramesOfAFewOperations)
{
    // Each lambda binds the arguments of one encoder, so that encoders with different signatures
    // fit one table. In the expected bytes, the first four are a little-endian length that counts
    // the head but not the body: the 406 request has 09 for its nine head bytes, and the body 08
    // 07 follows uncounted. The head's last field, tag 20, gives the body size, here 2. Tag 18
    // holds the time-out in a request and the result in a reply, so cd a5 07 is the varint 77 +
    // 37*128 + 7*16384 = 119501.
    struct Case {
        const char* name;
        std::function<void(Buffer&)> encode;
        const char* hex;
    } cases[] = {
        {"401 request, time-out 5", [](Buffer& b) { P::proto_ut3_query_all_datanodes_1(5, b); },
         "09 00 00 00 08 00 10 91 03 18 05 20 00"},
        {"406 request for id 7", [](Buffer& b) { P::proto_ut3_delete_datanode_1(5, 7, b); },
         "09 00 00 00 08 00 10 96 03 18 05 20 02 08 07"},
        {"406 failure reply", [](Buffer& b) { P::proto_ut3_delete_datanode_3(kFailure, b); },
         "0b 00 00 00 08 00 10 96 03 18 cd a5 07 20 00"},
        {"402 success reply with id 7: its own code", [](Buffer& b) { P::proto_ut3_add_datanode_3(0, 7, b); },
         "09 00 00 00 08 00 10 92 03 18 00 20 02 08 07"},
        {"comment marks: the caller's code",
         [](Buffer& b) { P::proto_add_mark_alarms_to_configcenter_1(5, 13, {"1"}, b); },
         "08 00 00 00 08 00 10 0d 18 05 20 05 0a 03 0a 01 31"},
        {"acknowledgement query reply, failure: code first, then result",
         [](Buffer& b) { P::proto_query_mark_alarms_to_configcenter_3(12, kFailure, {"x"}, b); },
         "0a 00 00 00 08 00 10 0c 18 cd a5 07 20 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts with five stray bytes, so an encoder that appended instead of
        // replacing would fail the comparison.
        Buffer buf(5, 'x');
        c.encode(buf);
        // The expected text passes through FromHex and ToHex so that both sides have the same
        // formatting.
        EXPECT_EQ(ToHex(buf), ToHex(FromHex(c.hex)));
    }
}

TEST(ProtoCmdReply, ResultReplies)
{
    Buffer buf;
    P::proto_ut3_modify_datanode_3(0, buf);
    EXPECT_EQ(P::proto_ut3_modify_datanode_4(buf.data(), Size(buf)), 0);
    P::proto_ut3_modify_datanode_3(kFailure, buf);
    EXPECT_EQ(P::proto_ut3_modify_datanode_4(buf.data(), Size(buf)), kFailure);
    // Four bytes hold just the length prefix and nothing of the head it announces.
    EXPECT_EQ(P::proto_ut3_modify_datanode_4(buf.data(), 4), kShort);
}

TEST(ProtoCmdReply, IdRepliesKeepAPresetIdOnFailure)
{
    Buffer buf;
    unsigned int id = 5;
    // The encoder is given id 7 even with a failure code. The decoder must return the code and
    // leave the preset 5, so a caller can't take the output as proof of success.
    P::proto_ut3_add_datanode_3(kFailure, 7, buf);
    EXPECT_EQ(P::proto_ut3_add_datanode_4(buf.data(), Size(buf), id), kFailure);
    EXPECT_EQ(id, 5u);
    P::proto_ut3_add_datanode_3(0, 7, buf);
    EXPECT_EQ(P::proto_ut3_add_datanode_4(buf.data(), Size(buf), id), 0);
    EXPECT_EQ(id, 7u);
}

TEST(ProtoCmdReply, BodyRepliesLeaveAPrefilledOutputOnFailure)
{
    Buffer buf;
    // The name "kept" differs from the "sent" passed to the encoder, which shows that nothing from
    // a failed reply reaches the output.
    C3DataNode node = Node(1, "kept");
    P::proto_ut3_query_datanode_3(kFailure, Node(2, "sent"), buf);
    EXPECT_EQ(P::proto_ut3_query_datanode_4(buf.data(), Size(buf), node), kFailure);
    EXPECT_EQ(node.strName, "kept");
    P::proto_ut3_query_datanode_3(0, Node(2, "sent"), buf);
    EXPECT_EQ(P::proto_ut3_query_datanode_4(buf.data(), Size(buf), node), 0);
    EXPECT_EQ(node.nID, 2u);
    EXPECT_EQ(node.strName, "sent");
    EXPECT_EQ(node.strAddress, "127.0.0.1");
    EXPECT_EQ(node.nPort, 8001);

    std::vector<C3DataNode> nodes = {Node(1, "a"), Node(2, "b"), Node(3, "c")};
    P::proto_ut3_query_all_datanodes_3(kFailure, {Node(9, "z")}, buf);
    EXPECT_EQ(P::proto_ut3_query_all_datanodes_4(buf.data(), Size(buf), nodes), kFailure);
    EXPECT_EQ(nodes.size(), 3u);
    // Success with nothing to list: val 0 and no body leaves the list as it was.
    P::proto_ut3_query_all_datanodes_3(0, {}, buf);
    EXPECT_EQ(P::proto_ut3_query_all_datanodes_4(buf.data(), Size(buf), nodes), 0);
    EXPECT_EQ(nodes.size(), 3u);
    // A non-empty success replaces the list instead of adding to it: three old nodes and one
    // received give a size of 1, not 4. Together with the empty case above, this means a caller
    // who reuses a list must clear it to tell "no nodes" from old content.
    P::proto_ut3_query_all_datanodes_3(0, {Node(9, "z")}, buf);
    EXPECT_EQ(P::proto_ut3_query_all_datanodes_4(buf.data(), Size(buf), nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].strName, "z");
}

// For these operations the body travels whatever the result is, so the output is filled even when
// the decoder returns a failure code.
TEST(ProtoCmdReply, AlwaysRepliesCarryBodyAndResult)
{
    Buffer buf;
    C3Time sent;
    sent.nSec = 1700000000;
    sent.nMsec = 250;
    for (int result : {0, kFailure}) {
        SCOPED_TRACE(result);
        // Declared inside the loop, so the time read in the failure round can't be left over from
        // the success round.
        C3Time t;
        P::proto_ut3_get_server_ms_time_3(result, sent, buf);
        EXPECT_EQ(P::proto_ut3_get_server_ms_time_4(buf.data(), Size(buf), t), result);
        EXPECT_EQ(t.nSec, 1700000000);
        EXPECT_EQ(t.nMsec, 250);
    }

    // Partial success: the overall code and one code per pair.
    const int partial = 119505;
    std::vector<int32> codes;
    // The buffer comes before the codes in this encoder, unlike in the cloud one below. The
    // overall 119505 is returned while the list still tells the pairs apart: the first succeeded
    // with 0, the second failed with 119501.
    P::proto_sc3_add_resource_groups_to_tags_3(partial, buf, {0, kFailure});
    EXPECT_EQ(P::proto_sc3_add_resource_groups_to_tags_4(buf.data(), Size(buf), codes), partial);
    EXPECT_EQ(codes, (std::vector<int32>{0, kFailure}));

    P::proto_cloud_add_tags_3(kFailure, {kFailure}, buf);
    codes.clear();
    EXPECT_EQ(P::proto_cloud_add_tags_4(buf.data(), Size(buf), codes), kFailure);
    EXPECT_EQ(codes, (std::vector<int32>{kFailure}));
}

TEST(ProtoCmdReply, SingleNumberAndRawRepliesReadEveryFailureAsShort)
{
    Buffer buf;
    unsigned int version = 4;
    // The server's 119501 is lost here: the decoder returns 116201, the same code as for a
    // truncated frame. Callers of these operations can't learn the real reason from the return
    // value.
    P::proto_pt3_get_collector_version_3(kFailure, 9, buf);
    EXPECT_EQ(P::proto_pt3_get_collector_version_4(buf.data(), Size(buf), version), kShort);
    EXPECT_EQ(version, 4u);
    P::proto_pt3_get_collector_version_3(0, 9, buf);
    EXPECT_EQ(P::proto_pt3_get_collector_version_4(buf.data(), Size(buf), version), 0);
    EXPECT_EQ(version, 9u);

    // One variable serves three decoders and is checked once after the last, so a write by one of
    // them would show there unless a later one put 6 back.
    int count = 6;
    P::proto_tag3_query_tag_num_cond_3(kFailure, 1, buf);
    EXPECT_EQ(P::proto_tag3_query_tag_num_cond_4(buf.data(), Size(buf), count), kShort);
    P::proto_tag3_query_tag_num_cond_access_3(kFailure, 1, buf);
    EXPECT_EQ(P::proto_tag3_query_tag_num_cond_access_4(buf.data(), Size(buf), count), kShort);
    P::proto_cc3_query_ry_status_3(kFailure, 1, buf);
    EXPECT_EQ(P::proto_cc3_query_ry_status_4(buf.data(), Size(buf), count), kShort);
    EXPECT_EQ(count, 6);

    Buffer file = {'k', 'e', 'p', 't'};
    P::proto_cs3_backup_config_file_3(kFailure, {'n', 'e', 'w'}, buf);
    EXPECT_EQ(P::proto_cs3_backup_config_file_4(buf.data(), Size(buf), file), kShort);
    EXPECT_EQ(file, (Buffer{'k', 'e', 'p', 't'}));
    P::proto_cs3_backup_config_file_3(0, {'n', 'e', 'w'}, buf);
    EXPECT_EQ(P::proto_cs3_backup_config_file_4(buf.data(), Size(buf), file), 0);
    EXPECT_EQ(file, (Buffer{'n', 'e', 'w'}));
}

// Unlike the replies above, a failed decode sets the output to 0 instead of keeping the caller's
// value.
TEST(ProtoCmdReply, AuthorityQueryAlwaysWritesItsOutput)
{
    Buffer buf;
    int auth = 3;
    P::proto_sc3_query_auth_of_user_3(0, 2, buf);
    EXPECT_EQ(P::proto_sc3_query_auth_of_user_4(buf.data(), Size(buf), auth), 0);
    EXPECT_EQ(auth, 2);
    P::proto_sc3_query_auth_of_user_3(kFailure, 2, buf);
    EXPECT_EQ(P::proto_sc3_query_auth_of_user_4(buf.data(), Size(buf), auth), kShort);
    EXPECT_EQ(auth, 0);
    // Set again because the previous decode left 0, which would make the next check pass without
    // any write.
    auth = 3;
    // Three bytes are fewer than the four-byte length prefix, so decoding fails before there is a
    // head to read, and the output must still become 0.
    const char three[3] = {1, 0, 0};
    EXPECT_EQ(P::proto_sc3_query_auth_of_user_4(three, 3, auth), kShort);
    EXPECT_EQ(auth, 0);
}

TEST(ProtoCmdReply, RepliesReadWithAnotherOperationsDecoder)
{
    Buffer buf;
    // 355 has no reply encoder: its server answers as 353 does.
    TagQueryTagsCondOut page;
    page.propMask = 3;
    page.vecCommProp.resize(2);
    // Only the second entry is named, so finding "t2" at index 1 shows that both the count and the
    // order survive.
    page.vecCommProp[1].strTagName = "t2";
    P::proto_tag3_query_specify_page_tags_cond_3(0, page, buf);
    TagQueryTagsCondOut got;
    EXPECT_EQ(P::proto_tag3_query_specify_page_tags_cond_4(buf.data(), Size(buf), got), 0);
    ASSERT_EQ(got.vecCommProp.size(), 2u);
    EXPECT_EQ(got.vecCommProp[1].strTagName, "t2");

    // 356's reply is a point-tag page.
    MaskedTagsPt pts;
    pts.mask.nCommMask = 1;
    pts.vecTag.resize(3);
    P::proto_tag3_query_all_tags_prop_ex_3(0, pts, buf);
    MaskedTagsPt gotPts;
    EXPECT_EQ(P::proto_pt3_query_specify_page_tags_cond_4(buf.data(), Size(buf), gotPts), 0);
    EXPECT_EQ(gotPts.vecTag.size(), 3u);
    EXPECT_EQ(gotPts.mask.nCommMask, 1);

    // Any list of codes reads 603's reply.
    P::proto_big_data_modify_tags_prop_3(0, {0, 7}, buf);
    std::vector<int32> codes;
    EXPECT_EQ(P::proto_pt3_modify_tags_prop_4(buf.data(), Size(buf), codes), 0);
    EXPECT_EQ(codes, (std::vector<int32>{0, 7}));
}

TEST(ProtoCmdReply, UserNameRequestsPutTheNameWhereEachSideExpectsIt)
{
    Buffer buf;
    C3FilterItem f;
    f.nItemID = 2;
    f.strValue = "x*";
    // The same filter is passed twice and must arrive as two entries; duplicates are not merged.
    P::proto_tag3_query_tag_num_cond_access_1(5, "alice", {f, f}, buf);
    std::string user;
    std::vector<C3FilterItem> filters;
    ASSERT_EQ(P::proto_tag3_query_tag_num_cond_access_2(buf.data(), Size(buf), user, filters), 0);
    EXPECT_EQ(user, "alice");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1].strValue, "x*");

    TagQueryTagsCondIn in;
    in.capacity = 100;
    P::proto_tag3_query_specify_page_tags_cond_access_1(5, "bob", in, buf);
    TagQueryTagsCondIn back;
    user.clear();
    // The name is the last output here but the first one in the query above, although both
    // encoders take it right after the time-out.
    ASSERT_EQ(P::proto_tag3_query_specify_page_tags_cond_access_2(buf.data(), Size(buf), back, user), 0);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(back.capacity, 100);
}
