// Point tags against the simulated node's point-tag store: ids by name,
// properties, add, delete, modify, the checks before traffic, the batch
// codes and the connection's tag-type cache.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pt_fixture.h"
#include "qdAPIPt.h"

using namespace qdsim;

namespace {

// The two mask bits that adding a tag insists on: 0x1 for the name and 0x1000 for the type. A mask
// of 0x1000 alone is refused with 119560 and one of 0x1 alone with 119561.
const int64 kNameType = 0x1 | 0x1000;

TEST_F(PtTest, QueryTagPropRequestAndFullBlock)
{
    // name "ab", archiving, deviation 1, time 100, compression 1, minimum -1,
    // access 0x24, normal group 7, owner group 8, scan, span 100, id 42,
    // type 2, class 3.
    const std::string block = "03 00 61 62 00  01  00 00 80 3F  64 00 00 00  01  00 00 80 BF  24  07 00 00 00"
                              "08 00 00 00  01  00 00 C8 42  2A 00 00 00  02  03";
    // The reply is a four-byte result code of 0 followed by the block. Within the block the name's
    // length of 3 counts the closing NUL of "ab".
    sim().setHandler(kDnCmdPtQueryProp, [&](const Request&) { return replyHex("00 00 00 00" + block); });
    TagProp t;
    memset(&t, 0, sizeof t);
    // The block has no delete flag, so this preset shows that reading a reply fills in the carried
    // fields and does not clear the record first.
    t.bDelete = true;
    ASSERT_EQ(pt_query_tag_prop(h(), 42, &t), 0);
    EXPECT_EQ(sentHex(kDnCmdPtQueryProp), hex("0A 00 01 00 10 00 2A 00 00 00"));
    EXPECT_STREQ(t.szTagName, "ab");
    EXPECT_TRUE(t.bArchiving);
    EXPECT_EQ(t.fCompDev, 1.0f);
    EXPECT_EQ(t.nCompMaxTime, 100);
    EXPECT_EQ(t.nCompType, 1);
    EXPECT_EQ(t.fMinValue, -1.0f);
    EXPECT_EQ(t.nRecAccess, 0x24);
    EXPECT_EQ(t.nRecNormalGroupID, 7u);
    EXPECT_EQ(t.nRecOwnerGroupID, 8u);
    EXPECT_TRUE(t.bScan);
    EXPECT_EQ(t.fSpan, 100.0f);
    EXPECT_EQ(t.nTagID, 42u);
    EXPECT_EQ(t.nTagType, 2);
    EXPECT_EQ(t.nTagClass, 3);
    EXPECT_TRUE(t.bDelete) << "not carried: keeps the caller's value";

    // One byte too many, the class missing, a name length of 0.
    for (const std::string& reply : {"00 00 00 00" + block + "00", "00 00 00 00" + block.substr(0, block.size() - 3),
                                     std::string("00 00 00 00 00 00")}) {
        // The handler holds the loop's string by reference, so it is set anew in each round.
        // Cutting three characters off the block removes " 03", which is one byte, the class. A
        // block must therefore end exactly where its last field ends, and a name must have at
        // least its NUL.
        sim().setHandler(kDnCmdPtQueryProp, [&](const Request&) { return replyHex(reply); });
        EXPECT_EQ(pt_query_tag_prop(h(), 42, &t), 119613) << reply;
    }
    // These bytes are 0x0001C909 in little-endian order, 117001. A nonzero result code is handed
    // to the caller as it came, and no block is expected after it.
    sim().setHandler(kDnCmdPtQueryProp, [&](const Request&) { return replyHex("09 C9 01 00"); });
    EXPECT_EQ(pt_query_tag_prop(h(), 42, &t), 117001);
}

TEST_F(PtTest, AddQueryModifyDelete)
{
    TagProp t = tagProp("boiler.temp", QD_TAG_TYPE_FLOAT32);
    t.bArchiving = true;
    t.fCompDev = 0.5f;
    t.fSpan = 200;
    t.nRecAccess = 0x15;
    // Besides name and type the mask selects archiving 0x10, deviation 0x20, access 0x100 and span
    // 0x400. A field that is set in the record still needs its bit here.
    const int64 mask = kNameType | 0x10 | 0x20 | 0x100 | 0x400;
    ASSERT_EQ(pt_add_tag(h(), &t, mask), 0);
    uint32 id = 0;
    ASSERT_EQ(pt_query_tagid(h(), "boiler.temp", &id), 0);
    DnPoints::Tag stored;
    // The store is read directly, so the add is verified without relying on the property query
    // that is tested further down.
    ASSERT_TRUE(node.points->tag(id, &stored));
    EXPECT_EQ(stored.span, 200.0f);
    EXPECT_EQ(stored.recAccess, 0x15);

    TagProp mod = t;
    mod.fSpan = 50;
    mod.fMinValue = -5;
    // The mask picks span 0x400 and minimum 0x800. The name and type bits must stay out, as a
    // modify refuses them, although the record still holds both values. The deviation of 0.5 from
    // the add has to survive.
    ASSERT_EQ(pt_modify_tag_prop(h(), id, &mod, 0x400 | 0x800), 0);
    TagProp back;
    memset(&back, 0, sizeof back);
    ASSERT_EQ(pt_query_tag_prop(h(), id, &back), 0);
    EXPECT_STREQ(back.szTagName, "boiler.temp");
    EXPECT_EQ(back.nTagID, id);
    EXPECT_EQ(back.fSpan, 50.0f);
    EXPECT_EQ(back.fMinValue, -5.0f);
    EXPECT_EQ(back.fCompDev, 0.5f);
    EXPECT_EQ(back.nTagType, QD_TAG_TYPE_FLOAT32);

    EXPECT_EQ(pt_delete_tag(h(), id), 0);
    EXPECT_EQ(pt_query_tagid(h(), "boiler.temp", &id), kDnErrTagNotFound);
    // The failed lookup just before must leave the old id in place. Had it written 0, the delete
    // would stop at the argument check with 119512 and not reach the server.
    EXPECT_EQ(pt_delete_tag(h(), id), kDnErrTagNotFound);
    EXPECT_EQ(pt_modify_tag_prop(h(), id, &mod, 0x400), kDnErrTagNotFound);
    // The same name twice: the server's code.
    ASSERT_EQ(pt_add_tag(h(), &t, kNameType), 0);
    // Client-side checks pass here, since the record is valid in itself. The duplicate is detected
    // by the node, and its code comes back unchanged.
    EXPECT_EQ(pt_add_tag(h(), &t, kNameType), kDnErrPtExists);
    // Short replies: 116201 for the add, 119613 elsewhere.
    sim().shapeReplies(kDnCmdPtAdd, Shape::Short, 1, 6);
    TagProp other = tagProp("other", 1);
    EXPECT_EQ(pt_add_tag(h(), &other, kNameType), 116201);
    sim().shapeReplies(kDnCmdPtDelete, Shape::Short, 1, 3);
    // Three bytes are less than a result code. The node has no tag 77, but that answer cannot be
    // read from the cut reply, so the format error wins over "not found".
    EXPECT_EQ(pt_delete_tag(h(), 77), 119613);
    sim().shapeReplies(kDnCmdPtModify, Shape::Empty, 1);
    EXPECT_EQ(pt_modify_tag_prop(h(), 77, &mod, 0x400), 119613);
}

TEST_F(PtTest, AddSendsACopyWithTheNameCut)
{
    // A name of 128 characters is one more than can be sent with its terminator. The add shortens
    // it to 127, while a lookup refuses the same length with 119505.
    TagProp t = tagProp(std::string(128, 'n'), QD_TAG_TYPE_INT32);
    const TagProp before = t;
    ASSERT_EQ(pt_add_tag(h(), &t, kNameType), 0);
    // The whole record is compared byte by byte, so cutting the name in place would show up here.
    EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << "the caller's record is never written";
    ASSERT_EQ(node.points->tagCount(), 1u);
    DnPoints::Tag stored;
    // Id 1 can be assumed because the store is fresh and numbers its tags from 1. The count
    // checked above rules out a second tag.
    ASSERT_TRUE(node.points->tag(1, &stored));
    EXPECT_EQ(stored.name, std::string(127, 'n'));
}

TEST_F(PtTest, ChecksBeforeTraffic)
{
    // Builds a valid tag named "x" and lets the row spoil one field, so that the expected code can
    // be traced to that field.
    auto prop = [](uint8 type, std::function<void(TagProp&)> f = nullptr) {
        TagProp t = tagProp("x", type);
        if (f)
            f(t);
        return t;
    };
    struct Row {
        const char* name;
        bool add;
        TagProp t;
        int64 mask;
        int32 expected;
    };
    // A field is checked if its mask bit is set, so each row with a bad value also sets that bit.
    // The negative span, for instance, comes with 0x400.
    std::vector<Row> rows = {
        {"add without name", true, prop(1), 0x1000, 119560},
        {"add without type", true, prop(1), 0x1, 119561},
        {"modify with type", false, prop(1), 0x1000, 119561},
        {"modify with name", false, prop(1), 0x1, 119564},
        {"string compressed", true, prop(QD_TAG_TYPE_STRING, [](TagProp& t) { t.nCompType = 1; }),
         kNameType | 0x80, 119508},
        {"compression type 2", true, prop(1, [](TagProp& t) { t.nCompType = 2; }), kNameType | 0x80, 119508},
        {"access out of order", true, prop(1, [](TagProp& t) { t.nRecAccess = 0x03; }), kNameType | 0x100, 119583},
        {"negative deviation", true, prop(1, [](TagProp& t) { t.fCompDev = -1; }), kNameType | 0x20, 119511},
        {"negative time", false, prop(1, [](TagProp& t) { t.nCompMaxTime = -1; }), 0x40, 119519},
        {"negative span", true, prop(1, [](TagProp& t) { t.fSpan = -1; }), kNameType | 0x400, 119518},
        {"type 8", true, prop(8), kNameType, 119507},
        {"blank name", true, [] { TagProp t = tagProp(" x", 1); return t; }(), kNameType, 119505},
        {"empty name", true, tagProp("", 1), kNameType, 119505},
    };
    for (Row& r : rows) {
        // No tag 5 exists on the node. A modify that slipped past its check would bring back the
        // server's "not found" instead of the expected code.
        int32 rc = r.add ? pt_add_tag(h(), &r.t, r.mask) : pt_modify_tag_prop(h(), 5, &r.t, r.mask);
        EXPECT_EQ(rc, r.expected) << r.name;
    }
    TagProp t = tagProp("x", 1);
    uint32 id = 0;
    uint8 type = 0;
    EXPECT_EQ(pt_add_tag(h(), nullptr, kNameType), 119501);
    EXPECT_EQ(pt_add_tag(nullptr, &t, kNameType), 119502);
    // Id 0 counts as "no id" and gives 119512. The id lookup uses the same code for a missing
    // output pointer, whereas the other null pointers tested here give 119501.
    EXPECT_EQ(pt_modify_tag_prop(h(), 0, &t, 0x400), 119512);
    EXPECT_EQ(pt_modify_tag_prop(h(), 5, nullptr, 0x400), 119501);
    EXPECT_EQ(pt_query_tagid(h(), "x", nullptr), 119512);
    EXPECT_EQ(pt_query_tagid(h(), std::string(128, 'a').c_str(), &id), 119505);
    EXPECT_EQ(pt_query_tagid(h(), " a", &id), 119505);
    EXPECT_EQ(pt_query_tagid(h(), nullptr, &id), 119501);
    EXPECT_EQ(pt_query_tag_type(h(), 0, &type), 119512);
    EXPECT_EQ(pt_query_tag_type(h(), 5, nullptr), 119501);
    EXPECT_EQ(pt_query_tag_prop(h(), 0, &t), 119512);
    EXPECT_EQ(pt_query_tag_prop(h(), 5, nullptr), 119501);
    EXPECT_EQ(pt_delete_tag(h(), 0), 119512);
    // Covers the whole test: none of the refused calls above may have sent a request to the node.
    EXPECT_TRUE(node.calls().empty());
}

TEST_F(PtTest, AddManyCodes)
{
    std::vector<TagProp> tags = {tagProp("a", 1), tagProp("a", 1), tagProp("b", 2)};
    // The arrays have 101 entries so that the refused count of 101 is still backed by real memory.
    // The output arrays start at -1, which is neither a success code nor an id.
    std::vector<int64> masks(101, kNameType);
    std::vector<int32> ids(101, -1), codes(101, -1);
    std::vector<TagProp> many(101, tagProp("m", 1));
    EXPECT_EQ(pt_add_tags(h(), many.data(), masks.data(), 0, ids.data(), codes.data()), 119679);
    EXPECT_EQ(pt_add_tags(h(), many.data(), masks.data(), 101, ids.data(), codes.data()), 119679);
    EXPECT_EQ(pt_add_tags(h(), nullptr, masks.data(), 3, ids.data(), codes.data()), 119501);
    EXPECT_TRUE(node.calls().empty());

    // The second "a" is refused by the server: a partial result.
    ASSERT_EQ(pt_add_tags(h(), tags.data(), masks.data(), 3, ids.data(), codes.data()), 119686);
    // 119686 says that the outcome is mixed, and the caller has to go through the codes to see
    // which tag failed. A refused tag in the middle does not stop the one after it: "b" is still
    // added.
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrPtExists);
    EXPECT_EQ(codes[2], 0);
    EXPECT_NE(ids[0], 0);
    EXPECT_NE(ids[2], 0);
    EXPECT_EQ(node.points->tagCount(), 2u);

    // A reply broken off after the first tag: every code still 0 takes the
    // failure, also the one already reported as added.
    tags = {tagProp("c", 1), tagProp("d", 1)};
    // The 12 bytes kept are the overall result code and the first tag's eight bytes. After this
    // failure a caller cannot conclude from the codes that nothing was added.
    sim().shapeReplies(kDnCmdPtAddMany, Shape::Short, 1, 4 + 8);
    EXPECT_EQ(pt_add_tags(h(), tags.data(), masks.data(), 2, ids.data(), codes.data()), 116201);
    EXPECT_EQ(codes[0], 116201);
    EXPECT_EQ(codes[1], 116201);

    // All added: 0.
    tags = {tagProp("e", 1), tagProp("f", 1)};
    // New names keep this call independent of whether "c" and "d" reached the store. The cut above
    // applied to a single reply, so this one arrives whole.
    EXPECT_EQ(pt_add_tags(h(), tags.data(), masks.data(), 2, ids.data(), codes.data()), 0);
}

TEST_F(PtTest, QueryTagIds)
{
    const uint32 a = node.points->addTag("a", 3);
    char names[3][128];
    memset(names, 0, sizeof names);
    strcpy(names[0], "a");
    // The next array element follows directly in memory. A plain string read would run on into
    // names[2] and pick up its "a", giving 130 bytes with the NUL instead of 129.
    memset(names[1], 'z', 128);  // no NUL: read as its 128 bytes
    strcpy(names[2], "a");
    uint32 ids[3];
    int32 codes[3];
    EXPECT_EQ(pt_query_tagids(h(), 3, names, ids, codes), 119707);
    EXPECT_EQ(ids[0], a);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrTagNotFound);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(codes[2], 0);
    std::vector<Request> sent = sim().requests(kDnCmdPtQueryIds);
    ASSERT_EQ(sent.size(), 1u);
    // count, "a", then 128 'z' and the NUL, then "a".
    EXPECT_EQ(sent[0].body.size(), 4u + (2 + 2) + (2 + 129) + (2 + 2));
    // Offset 8 skips the four-byte count and the first entry, a two-byte length plus "a" and its
    // NUL. There lies the low byte of the second length, 128 + 1.
    EXPECT_EQ(sent[0].body[4 + 4], 129);

    // The reply ends after the first entry with its closing 4 bytes: the
    // second name keeps its preset.
    sim().setHandler(kDnCmdPtQueryIds, [](const Request&) {
        // Result code 0, then one entry with code 0, id 0x2A = 42 and type 2, then four closing
        // bytes.
        return replyHex("00 00 00 00  00 00 00 00 2A 00 00 00 02  00 00 00 00");
    });
    EXPECT_EQ(pt_query_tagids(h(), 2, names, ids, codes), 119707);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(ids[0], 42u);
    EXPECT_EQ(codes[1], 119707);
    uint8 type = 0;
    // Tag 42 was never added to the node. Its type is known from the id reply just read, which is
    // why no type query goes out.
    EXPECT_EQ(pt_query_tag_type(h(), 42, &type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(sim().requestCount(kDnCmdQueryPointType), 0u);

    // Cut inside an entry, and the server's code.
    sim().setHandler(kDnCmdPtQueryIds, [](const Request&) { return replyHex("00 00 00 00  00 00 00 00 2A 00"); });
    // Ending between entries leaves a partial result, but ending inside one makes the whole reply
    // malformed: 119613 instead of 119707.
    EXPECT_EQ(pt_query_tagids(h(), 2, names, ids, codes), 119613);
    sim().injectResult(kDnCmdPtQueryIds, 117333);
    EXPECT_EQ(pt_query_tagids(h(), 2, names, ids, codes), 117333);
    // The codes are preset again on each call before sending. When the server refuses the request
    // as a whole, the entries still hold that preset and not the server's 117333.
    EXPECT_EQ(codes[0], 119707);
    EXPECT_EQ(pt_query_tagids(h(), 0, names, ids, codes), 119579);
    EXPECT_EQ(pt_query_tagids(h(), 1, nullptr, ids, codes), 119501);
}

// Each row runs on a fresh connection: `first` prepares and returns the id
// whose type is then asked; `fetches` is how many type queries go out.
TEST(AdminPt, TypeCache)
{
    struct Row {
        const char* name;
        std::function<uint32(QDHANDLE, PtNode&)> first;
        size_t fetches;
    };
    const int64 mask = kNameType;
    std::vector<Row> rows = {
        {"query id", [](QDHANDLE h, PtNode& n) {
             n.points->addTag("t", 4);
             uint32 id = 0;
             EXPECT_EQ(pt_query_tagid(h, "t", &id), 0);
             return id;
         }, 0},
        {"query ids", [](QDHANDLE h, PtNode& n) {
             uint32 id = n.points->addTag("t", 4);
             char names[1][128] = {"t"};
             uint32 ids[1];
             int32 codes[1];
             EXPECT_EQ(pt_query_tagids(h, 1, names, ids, codes), 0);
             return id;
         }, 0},
        {"query prop", [](QDHANDLE h, PtNode& n) {
             uint32 id = n.points->addTag("t", 4);
             TagProp t;
             EXPECT_EQ(pt_query_tag_prop(h, id, &t), 0);
             return id;
         }, 0},
        {"add", [mask](QDHANDLE h, PtNode&) {
             TagProp t = tagProp("t", 4);
             EXPECT_EQ(pt_add_tag(h, &t, mask), 0);
             // The add hands back no id, but the first tag of a fresh store gets 1. The expected
             // count of 0 means the add put the type in the cache under the id from its reply.
             return 1u;
         }, 0},
        {"basic info by name", [](QDHANDLE h, PtNode& n) {
             uint32 id = n.points->addTag("t", 4);
             QDTagbasicInfo info[1];
             memset(info, 0, sizeof info);
             strcpy(info[0].szTagName, "t");
             int32 codes[1];
             EXPECT_EQ(tag_query_tags_baisc_info_by_name(h, 0, 1, info, codes), 0);
             return id;
         }, 0},
        {"type twice", [](QDHANDLE h, PtNode& n) {
             uint32 id = n.points->addTag("t", 4);
             uint8 type = 0;
             // This first query goes to the server and the one in the loop below is served from
             // the cache, which makes one request in total.
             EXPECT_EQ(pt_query_tag_type(h, id, &type), 0);
             return id;
         }, 1},
        {"query id then delete", [](QDHANDLE h, PtNode& n) {
             uint32 id = n.points->addTag("t", 4);
             n.points->addTag("u", 4);
             uint32 got = 0;
             EXPECT_EQ(pt_query_tagid(h, "t", &got), 0);
             // The lookup above cached the type, and the delete must drop it again. Without that
             // the later query would be answered from the stale entry and send nothing.
             EXPECT_EQ(pt_delete_tag(h, id), 0);
             n.types->addTag(id, 4);  // the server still answers 17
             return id;
         }, 1},
        {"add many", [mask](QDHANDLE h, PtNode&) {
             TagProp t = tagProp("t", 4);
             int64 masks[1] = {mask};
             int32 ids[1], codes[1];
             // Unlike a single add, adding several tags does not fill the cache, so the type has
             // to be fetched afterwards.
             EXPECT_EQ(pt_add_tags(h, &t, masks, 1, ids, codes), 0);
             return (uint32)ids[0];
         }, 1},
        {"basic prop", [](QDHANDLE h, PtNode& n) {
             uint32 id = n.points->addTag("t", 4);
             TagBaseProp t;
             memset(&t, 0, sizeof t);
             t.nTagID = id;
             int32 codes[1];
             EXPECT_EQ(tag_query_tags_basic_prop(h, 0, 0x1 | 0x1000, 1, &t, codes), 0);
             return id;
         }, 1},
    };
    for (Row& r : rows) {
        // Node and connection are made anew for each row. A shared connection would still have
        // types cached from earlier rows and make the request counts meaningless.
        PtNode node;
        PtConn c(node);
        uint32 id = r.first(c.h, node);
        uint8 type = 0;
        EXPECT_EQ(pt_query_tag_type(c.h, id, &type), 0) << r.name;
        EXPECT_EQ(type, 4) << r.name;
        EXPECT_EQ(node.sim->requestCount(kDnCmdQueryPointType), r.fetches) << r.name;
    }
}

TEST(AdminPt, ReplyReaders)
{
    // Add-tag replies read with 116201, the id query with 119613.
    std::vector<char> b = hex_bytes("00 00 00 00 2A 00 00");
    uint32 id = 0;
    uint8 type = 0;
    // Seven bytes are a complete result code of 0 and three of the four id bytes. The next call
    // has three bytes in all, so even the result code is incomplete, and the error is the same.
    EXPECT_EQ(qd_api_pt::read_add_tag_reply(b.data(), (int32)b.size(), &id), 116201);
    EXPECT_EQ(qd_api_pt::read_add_tag_reply(b.data(), 3, &id), 116201);
    EXPECT_EQ(qd_api_pt::read_tagid_reply(b.data(), (int32)b.size(), &id, &type), 119613);
    b = hex_bytes("00 00 00 00 2A 00 00 00 05");
    EXPECT_EQ(qd_api_pt::read_tagid_reply(b.data(), (int32)b.size(), &id, &type), 0);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(type, 5);

    // A name longer than 256 bytes, or past the reply.
    TagProp t;
    std::vector<char> name = hex_bytes("01 01");
    // The length bytes 01 01 mean 257, and the buffer really holds that many characters. The
    // refusal can therefore come only from the limit of 256, not from running out of data.
    name.resize(2 + 257, 'a');
    char* p = name.data();
    int32 left = (int32)name.size();
    EXPECT_EQ(qd_api_pt::read_prop_block(p, left, 0x1, false, t), 119613);
    // The length claims 5 bytes but 3 follow. Pointer and remaining length are set again below
    // because assigning to the vector may move its buffer.
    name = hex_bytes("05 00 61 62 00");
    p = name.data();
    left = (int32)name.size();
    EXPECT_EQ(qd_api_pt::read_prop_block(p, left, 0x1, false, t), 119613);
}

}  // namespace
