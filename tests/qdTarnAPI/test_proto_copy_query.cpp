// Tag queries, filters, their replies and batch renames.
#include "qdTarnAPI/proto_copy_test_util.h"

using qd3::qdproto::CQD3ProtoCopy;

// Covers the request and reply messages of tag queries and the batch renames. Lists behave
// differently by direction: encoding a filter list into a message appends to it, while decoding
// replaces the target vector. Replies also differ in what they send for a failed tag, so the tests
// fix the bytes for both the common-property and the basic-info form.
class CopyQuery : public CopyTest {};

namespace {

qd3::C3FilterItem Filter(int32 column, int relation, const std::string& value)
{
    // The relation is passed as a number and cast, so tests can write small literals for it.
    qd3::C3FilterItem item;
    item.nItemID = column;
    item.nRelation = static_cast<QD3_RELATION>(relation);
    item.strValue = value;
    return item;
}

}  // namespace

TEST_F(CopyQuery, FilterListsAppendOnEncodeAndReplaceOnDecode)
{
    proto::FilterItem one;
    CQD3ProtoCopy::ProtoCopy(Filter(100, 1, "x"), one);
    EXPECT_EQ(WireHex(one), Hex("08 64 10 01 1a 01 78"));

    proto::VecFilterItem list;
    // This member is there before the call and must stay: 1 + 2 = 3 afterwards. A caller who wants
    // just the new filters has to start with an empty message.
    list.add_member()->set_item_id(7);
    CQD3ProtoCopy::ProtoCopy(std::vector<qd3::C3FilterItem>{Filter(1, 0, "a"), Filter(2, 0, "b")}, list);
    ASSERT_EQ(list.member_size(), 3);
    EXPECT_EQ(list.member(0).item_id(), 7);
    EXPECT_EQ(list.member(2).value(), "b");

    // Five old entries against three new ones, so neither a leftover tail nor an append on decode
    // could pass.
    std::vector<qd3::C3FilterItem> back(5, Filter(9, 0, "old"));
    CQD3ProtoCopy::ProtoCopy(list, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].nItemID, 7);
    // The first member never had a value set; it reads as empty instead of keeping "old".
    EXPECT_EQ(back[0].strValue, "");
    EXPECT_EQ(back[1].strValue, "a");

    // The counting request also appends, and sets the user name.
    proto::TagNumQueryAccess access;
    access.set_username("old");
    access.mutable_vec_filter_item()->add_member();
    // The two parts of the request behave differently: the name is overwritten, and the list grows
    // from one entry to two.
    CQD3ProtoCopy::ProtoCopy(std::string("u"), std::vector<qd3::C3FilterItem>{Filter(3, 0, "c")}, access);
    EXPECT_EQ(access.username(), "u");
    EXPECT_EQ(access.vec_filter_item().member_size(), 2);
    std::string user = "x";
    CQD3ProtoCopy::ProtoCopy(access, user, back);
    EXPECT_EQ(user, "u");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].strValue, "c");
}

TEST_F(CopyQuery, ConditionQueryGoldenBytesAndCapacity)
{
    qd3::qdproto::TagQueryTagsCondIn in;
    in.tagClassMask = 1;
    in.propMask = 2;
    in.start = 3;
    in.capacity = -1;
    proto::TagQueryTagsCondIn msg;
    CQD3ProtoCopy::ProtoCopy(in, msg);
    // An empty filter list is still sent, as 12 00. Capacity -1 goes out as an unsigned 32-bit
    // number in five bytes, ff ff ff ff 0f.
    EXPECT_EQ(WireHex(msg), Hex("08 01  12 00  18 02  20 03  28 ff ff ff ff 0f"));
    qd3::qdproto::TagQueryTagsCondIn back;
    // Two old filters that the empty list in the message has to clear.
    back.vecFilterItem.resize(2);
    CQD3ProtoCopy::ProtoCopy(msg, back);
    EXPECT_EQ(back.capacity, -1);
    EXPECT_EQ(back.start, 3u);
    EXPECT_TRUE(back.vecFilterItem.empty());

    // The user-scoped form: an empty user name is present and empty.
    proto::TagQueryTagsCondAccessIn access;
    in.vecFilterItem.push_back(Filter(0, 0, "t*"));
    // The user name comes first when encoding but last when decoding. In the message it takes
    // field 1, so the remaining fields move up by one compared with the plain form.
    CQD3ProtoCopy::ProtoCopy(std::string(), in, access);
    EXPECT_EQ(WireHex(access), Hex("0a 00  10 01  1a 0a 0a 08 08 00 10 00 1a 02 74 2a  20 02  28 03"
                                   "  30 ff ff ff ff 0f"));
    std::string user = "x";
    CQD3ProtoCopy::ProtoCopy(access, back, user);
    EXPECT_EQ(user, "");
    EXPECT_EQ(back.capacity, -1);
    ASSERT_EQ(back.vecFilterItem.size(), 1u);
    EXPECT_EQ(back.vecFilterItem[0].strValue, "t*");

    // Absent fields keep the cleared values.
    proto::TagQueryTagsCondAccessIn sparse;
    // The target still holds capacity -1 and mask 2 from the previous decode, so the zeros below
    // prove that it is cleared first.
    sparse.set_username("u");
    sparse.set_start(9);
    CQD3ProtoCopy::ProtoCopy(sparse, back, user);
    EXPECT_EQ(user, "u");
    EXPECT_EQ(back.start, 9u);
    EXPECT_EQ(back.capacity, 0);
    EXPECT_EQ(back.propMask, 0);

    qd3::qdproto::TagQueryTagsNameHistroyIn hist;
    hist.nStartID = 1;
    hist.nCapacity = -1;
    proto::TagQueryTagNameHistoryIn histMsg;
    CQD3ProtoCopy::ProtoCopy(hist, histMsg);
    EXPECT_EQ(WireHex(histMsg), Hex("08 01  10 ff ff ff ff 0f"));
}

TEST_F(CopyQuery, PageConditionAndIdAndNameRequests)
{
    qd3::C3TagQueryCondition cond;
    cond.nStartID = 2;
    cond.nCapacity = 10;
    cond.mask.nCommMask = 1;
    cond.vecFilterItem.push_back(Filter(0, 0, "a"));
    proto::TagQueryCondition condMsg;
    CQD3ProtoCopy::ProtoCopy(cond, condMsg);
    // The filter list is 9 bytes: one member of 7 bytes, with column 0, relation 0 and the value
    // "a". Zeros inside it are written out.
    EXPECT_EQ(WireHex(condMsg), Hex("08 02  10 0a  1a 04 08 01 10 00  22 09 0a 07 08 00 10 00 1a 01 61"));
    qd3::C3TagQueryCondition condBack;
    CQD3ProtoCopy::ProtoCopy(condMsg, condBack);
    EXPECT_EQ(condBack.nCapacity, 10);
    EXPECT_EQ(condBack.mask.nCommMask, 1);
    ASSERT_EQ(condBack.vecFilterItem.size(), 1u);

    qd3::qdproto::TagQueryTagsCommonPropIn byId;
    byId.tagClassMask = 1;
    byId.vecID = {5, 6};
    byId.propMask = 2;
    proto::TagQueryTagsCommonPropIn byIdMsg;
    CQD3ProtoCopy::ProtoCopy(byId, byIdMsg);
    // Each id is wrapped in a small message of its own, 0a 02 08 05 for 5, and does not travel as
    // a packed number.
    EXPECT_EQ(WireHex(byIdMsg), Hex("08 01  12 08 0a 02 08 05 0a 02 08 06  18 02"));
    qd3::qdproto::TagQueryTagsCommonPropIn byIdBack;
    CQD3ProtoCopy::ProtoCopy(byIdMsg, byIdBack);
    EXPECT_EQ(byIdBack.vecID, (std::vector<uint32>{5, 6}));

    qd3::qdproto::TagQueryTagsBasicInfoByNameIn byName;
    byName.mask = 3;
    // An empty name must not be skipped. It travels as 0a 02 0a 00, so the position of each name
    // in the list is kept.
    byName.vecName = {"a", ""};
    proto::TagQueryTagsBasicInfoByNameIn byNameMsg;
    CQD3ProtoCopy::ProtoCopy(byName, byNameMsg);
    EXPECT_EQ(WireHex(byNameMsg), Hex("08 03  12 09 0a 03 0a 01 61 0a 02 0a 00"));
    qd3::qdproto::TagQueryTagsBasicInfoByNameIn byNameBack;
    CQD3ProtoCopy::ProtoCopy(byNameMsg, byNameBack);
    EXPECT_EQ(byNameBack.vecName, (std::vector<std::string>{"a", ""}));

    qd3::qdproto::TagQueryAllTagsPropIn all;
    all.tagClassMask = 4;
    // The mask -1 asks for all property bits and must come back with its sign.
    all.propMask = -1;
    proto::TagQueryAllTagsPropIn allMsg;
    CQD3ProtoCopy::ProtoCopy(all, allMsg);
    qd3::qdproto::TagQueryAllTagsPropIn allBack;
    CQD3ProtoCopy::ProtoCopy(allMsg, allBack);
    EXPECT_EQ(allBack.tagClassMask, 4);
    EXPECT_EQ(allBack.propMask, -1);
}

TEST_F(CopyQuery, CommonPropertyReplies)
{
    // A condition page applies its property mask to every tag.
    qd3::qdproto::TagQueryTagsCondOut page;
    page.propMask = 1;
    page.vecCommProp.resize(2);
    page.vecCommProp[0].strTagName = "a";
    page.vecCommProp[1].strTagName = "b";
    // Mask 1 selects the name and nothing more, so this id is not sent and reads as 0 after
    // decoding.
    page.vecCommProp[1].nTagID = 9;
    proto::TagQueryTagsCondOut pageMsg;
    CQD3ProtoCopy::ProtoCopy(page, pageMsg);
    EXPECT_EQ(WireHex(pageMsg), Hex("08 01  12 03 12 01 61  12 03 12 01 62"));
    qd3::qdproto::TagQueryTagsCondOut pageBack;
    CQD3ProtoCopy::ProtoCopy(pageMsg, pageBack);
    ASSERT_EQ(pageBack.vecCommProp.size(), 2u);
    EXPECT_EQ(pageBack.vecCommProp[1].strTagName, "b");
    EXPECT_EQ(pageBack.vecCommProp[1].nTagID, 0u);

    // The by-id reply ignores its mask: a tag without error carries every
    // common property, a failed one only its code.
    qd3::qdproto::TagQueryTagsCommonPropOut byId;
    // Mask 7 would pick three properties if it were applied, yet the first tag below carries 35
    // fields. The mask is merely passed along.
    byId.propMask = 7;
    byId.vec.resize(2);
    byId.vec[0].prop.strTagName = "ok";
    byId.vec[1].error = 111;
    byId.vec[1].prop.strTagName = "not sent";
    proto::TagQueryTagsCommonPropOut byIdMsg;
    CQD3ProtoCopy::ProtoCopy(byId, byIdMsg);
    ASSERT_EQ(byIdMsg.member_size(), 2);
    // A tag without error still sends its error code, 0, next to the properties.
    EXPECT_EQ(PresentFields(byIdMsg.member(0)), (std::set<int>{1, 2}));
    EXPECT_EQ(PresentFields(byIdMsg.member(0).prop()), FieldRange(1, 35));
    // Just field 1 with 111, which is 6f; the name set on this tag stays out.
    EXPECT_EQ(WireHex(byIdMsg.member(1)), Hex("08 6f"));

    qd3::qdproto::TagQueryTagsCommonPropOut back;
    CQD3ProtoCopy::ProtoCopy(byIdMsg, back);
    EXPECT_EQ(back.propMask, 7);
    ASSERT_EQ(back.vec.size(), 2u);
    EXPECT_EQ(back.vec[0].prop.strTagName, "ok");
    EXPECT_EQ(back.vec[1].error, 111);
    EXPECT_EQ(back.vec[1].prop.strTagName, "");
    // The failed tag has no property block, so it shows cleared values, including archiving as
    // true.
    EXPECT_TRUE(back.vec[1].prop.bArchiving);
}

TEST_F(CopyQuery, BasicInfoAlwaysCarriesInfo)
{
    qd3::qdproto::TagBasicInfoWithError entry;
    // The error is non-zero here and the info still travels, whereas the by-id property reply
    // drops its block in that case.
    entry.error = 9;
    entry.info.nTagID = 7;
    entry.info.strTagName = "t";
    entry.info.nTagType = static_cast<QD3_TAG_TYPE>(2);
    entry.info.nTagClass = static_cast<QD3_TAG_CLASS>(1);
    proto::TagBasicInfoWithError msg;
    CQD3ProtoCopy::ProtoCopy(entry, msg);
    EXPECT_EQ(WireHex(msg), Hex("08 09  12 09 08 07 12 01 74 18 02 20 01"));

    qd3::qdproto::TagBasicInfoWithError back;
    CQD3ProtoCopy::ProtoCopy(msg, back);
    EXPECT_EQ(back.error, 9);
    EXPECT_EQ(back.info.strTagName, "t");
    EXPECT_EQ(back.info.nTagClass, 1);

    // Without info, the cleared info stays.
    back.info.nTagID = 3;
    proto::TagBasicInfoWithError bare;
    bare.set_error(1);
    CQD3ProtoCopy::ProtoCopy(bare, back);
    EXPECT_EQ(back.info.nTagID, 0u);
}

TEST_F(CopyQuery, RenamesAndHistory)
{
    qd3::qdproto::TagUpdateTagNamesIn none;
    proto::TagUpdateTagNamesIn msg;
    CQD3ProtoCopy::ProtoCopy(none, msg);
    // With nothing to rename, the count 0 and both lists are still written, the lists with length
    // 0.
    EXPECT_EQ(WireHex(msg), Hex("08 00  12 00  1a 00"));

    // The count travels as given; pairs stop at the shorter vector.
    struct Case {
        int32 count;
        std::vector<std::string> oldNames, newNames;
        std::string hex;
    } cases[] = {
        {5, {"a", "b", "c"}, {"x"}, "08 05  12 05 0a 03 0a 01 61  1a 05 0a 03 0a 01 78"},
        {1, {"a"}, {"x", "y"}, "08 01  12 05 0a 03 0a 01 61  1a 05 0a 03 0a 01 78"},
        {2, {"a", "b"}, {"x", "y"}, "08 02  12 0a 0a 03 0a 01 61 0a 03 0a 01 62  1a 0a 0a 03 0a 01 78 0a 03 0a 01 79"},
    };
    for (const Case& c : cases) {
        qd3::qdproto::TagUpdateTagNamesIn in;
        in.nTagNum = c.count;
        in.vecOldName = c.oldNames;
        in.vecNewName = c.newNames;
        // The same message serves each case. The expected bytes hold no names from the case
        // before, so these lists are replaced, not appended to.
        CQD3ProtoCopy::ProtoCopy(in, msg);
        EXPECT_EQ(WireHex(msg), Hex(c.hex)) << c.count;
    }
    qd3::qdproto::TagUpdateTagNamesIn back;
    // Decodes what the last case left in the message, so the values below depend on the order of
    // the cases.
    CQD3ProtoCopy::ProtoCopy(msg, back);
    EXPECT_EQ(back.nTagNum, 2);
    EXPECT_EQ(back.vecOldName, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(back.vecNewName, (std::vector<std::string>{"x", "y"}));

    qd3::C3SecTagNameHistory hist;
    hist.strOldTagName = "o";
    hist.strNewTagName = "n";
    hist.strUserName = "u";
    // Above the int32 maximum; the date must survive both conversions unchanged.
    hist.nCreationDate = 3000000000u;
    proto::TagNameHistory histMsg;
    CQD3ProtoCopy::ProtoCopy(hist, histMsg);
    qd3::C3SecTagNameHistory histBack;
    CQD3ProtoCopy::ProtoCopy(histMsg, histBack);
    EXPECT_EQ(histBack.strOldTagName, "o");
    EXPECT_EQ(histBack.strNewTagName, "n");
    EXPECT_EQ(histBack.strUserName, "u");
    EXPECT_EQ(histBack.nCreationDate, 3000000000u);
}
