// Calculated-tag bodies against protobuf bytes written by hand from the
// schema (field number and wire type per key, varints, lengths).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "proto_calc_tag.h"
#include "qdDNAPI/hex.h"

namespace {

std::string hex_of(const std::vector<char>& v) { return to_hex(v); }

// Field numbers present in an encoded CalcTagProp.
std::set<int> fields_of(const std::vector<char>& bytes)
{
    // Reflection lists the fields that are set in the parsed message, so a test can check which
    // fields arrived without spelling out the bytes. A failed parse marks the test as failed but
    // does not leave the function.
    qdproto::CalcTagProp m;
    EXPECT_TRUE(m.ParseFromArray(bytes.data(), (int)bytes.size()));
    std::vector<const google::protobuf::FieldDescriptor*> fs;
    m.GetReflection()->ListFields(m, &fs);
    std::set<int> out;
    for (auto* f : fs)
        out.insert(f->number());
    return out;
}

CalcTagPropUTF8 sample()
{
    CalcTagPropUTF8 t;
    // Clearing the whole record leaves the members not set below at zero, so a record handed to a
    // packer holds no stray stack bytes.
    memset(&t, 0, sizeof t);
    strcpy(t.szTagName, "ab");
    t.nTagID = 5;
    t.nCalcPeriod = 3;
    t.bHaveEndTime = true;
    t.nCalcEndDate = 100;
    strcpy(t.szCalcExpr, "x+1");
    return t;
}

// Packing takes two steps: the length call sizes the buffer, then the packer fills it. Both must
// get the same record and mask, since the mask decides which fields are counted and written.
std::vector<char> add_request(const CalcTagPropUTF8& t, int64 mask)
{
    int32 n = get_len_proto_pack_ca_add_tag_request(&t, mask);
    std::vector<char> buf(n);
    EXPECT_EQ(proto_pack_ca_add_tag_request(buf.data(), n, &t, mask), 0);
    return buf;
}

TEST(ProtoCalcTag, RequestsCarryExactlyTheMaskedFields)
{
    const CalcTagPropUTF8 t = sample();
    // A key is the field number times 8 plus the wire type, written as a varint. Have_end_time is
    // field 34: 34 * 8 = 272, or 90 02. Field 30 (F0 01) carries the mask itself, so 1 << 21 gives
    // 80 80 80 01. The tag id, field 18, goes out with mask bit 0 and is absent from the other
    // three rows.
    struct Case {
        int64 mask;
        std::string hex;
    } cases[] = {
        {0x1, "0A 02 61 62 90 01 05 F0 01 01"},
        {1LL << 21, "F0 01 80 80 80 01 90 02 01"},   // have_end_time only
        {1LL << 22, "F0 01 80 80 80 02 98 02 64"},   // calc_end_time only
        {1LL << 18, "EA 01 03 78 2B 31 F0 01 80 80 10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_of(add_request(t, c.mask)), c.hex) << std::hex << c.mask;
    EXPECT_EQ(fields_of(add_request(t, 1LL << 21)), (std::set<int>{30, 34}));

    // A modify request takes the tag id as its own argument: 90 01 0C carries 12, not the 5 held
    // in the record. Bit 17 selects the calculation period, field 28, whose key is E0 01.
    int32 n = get_len_proto_pack_ca_modify_tag_request(12, &t, 1LL << 17);
    std::vector<char> mod(n);
    ASSERT_EQ(proto_pack_ca_modify_tag_request(mod.data(), n, 12, &t, 1LL << 17), 0);
    EXPECT_EQ(hex_of(mod), "90 01 0C E0 01 03 F0 01 80 80 08");
    EXPECT_EQ(proto_pack_ca_modify_tag_request(mod.data(), n - 1, 12, &t, 1LL << 17), 116203);

    std::vector<QueryTagPropItemUTF8> items(1);
    items[0].nPropItemID = 2;
    items[0].nRelation = 6;
    strcpy(items[0].szValue, "a*");
    // The item is a nested message in field 4. Its length byte 08 covers 08 02 (id), 10 06
    // (relation) and 1A 02 61 2A (value), which is 2 + 2 + 4 bytes. The limit 1000 is the varint
    // E8 07, or 104 + 7 * 128.
    n = get_len_proto_pack_ca_query_tag_cond_request(1, 1000, 1, &items);
    std::vector<char> cond(n);
    ASSERT_EQ(proto_pack_ca_query_tag_cond_request(cond.data(), n, 1, 1000, 1, &items), 0);
    EXPECT_EQ(hex_of(cond), "08 01 10 E8 07 18 01 22 08 08 02 10 06 1A 02 61 2A");
    EXPECT_EQ(proto_pack_ca_query_tag_cond_request(cond.data(), n - 1, 1, 1000, 1, &items), 116203);

    n = get_len_proto_pack_ca_query_tag_id_request("ab");
    std::vector<char> byName(n);
    ASSERT_EQ(proto_pack_ca_query_tag_id_request(byName.data(), n, "ab"), 0);
    EXPECT_EQ(hex_of(byName), "0A 02 61 62");
    // These three requests carry just a tag id and share one signature, so a single loop covers
    // them. 300 is the varint AC 02, or 44 + 2 * 128, which with the two key bytes makes 4. A
    // buffer of 3 is refused.
    for (auto pack : {proto_pack_ca_query_tag_name_request, proto_pack_ca_delelte_tag_request,
                      proto_pack_ca_query_tag_prop_request}) {
        char b[8];
        ASSERT_EQ(pack(b, 4, 300), 0);
        EXPECT_EQ(to_hex(b, 4), "90 01 AC 02");
        EXPECT_EQ(pack(b, 3, 300), 116203);
    }
    EXPECT_EQ(get_len_proto_pack_ca_delelte_tag_request(300), 4);

    // The length call returns its error in the same integer as a length. A caller has to rule out
    // null arguments before sizing a buffer, or 110003 would be taken as a byte count.
    EXPECT_EQ(get_len_proto_pack_ca_add_tag_request(nullptr, 1), 110003);
    EXPECT_EQ(proto_pack_ca_add_tag_request(nullptr, 10, &t, 1), 110003);
    EXPECT_EQ(get_len_proto_pack_ca_query_tag_cond_request(1, 1, 1, nullptr), 110003);
}

TEST(ProtoCalcTag, PropertyReplies)
{
    int32 ret = -1;
    CalcTagPropUTF8 rec;
    // Field 11 (key 58) is the normal group and field 12 (key 60) the owner group, so a swap of
    // the two would show here. No return code is in the bytes, and ret still goes from -1 to 0.
    std::vector<char> groups = hex_bytes("58 09 60 07");
    ASSERT_EQ(proto_unpack_ca_query_tag_prop_response(groups.data(), 4, &ret, &rec), 0);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(rec.nRecOwnerGroupID, 7u);
    EXPECT_EQ(rec.nRecNormalGroupID, 9u);

    // An expression of 512 bytes does not fit: fields before it stay, the
    // rest are zero.
    std::string expr = "0A 02 61 62 E0 01 03 EA 01 80 04";
    for (int i = 0; i < 512; ++i)
        expr += " 65";
    expr += " 80 02 01 98 02 05";
    std::vector<char> longExpr = hex_bytes(expr);
    // The 0x5A fill makes the zeros checked below meaningful: the reader itself must have cleared
    // the members it did not reach. History and end date come after the long expression on the
    // wire, so they are not filled in.
    memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(proto_unpack_ca_query_tag_prop_response(longExpr.data(), (int32)longExpr.size(), &ret, &rec), 116202);
    EXPECT_STREQ(rec.szTagName, "ab");
    EXPECT_EQ(rec.nCalcPeriod, 3);
    EXPECT_EQ(rec.szCalcExpr[0], 0);
    EXPECT_FALSE(rec.bCalcHistory);
    EXPECT_EQ(rec.nCalcEndDate, 0);

    // 8-bit fields keep their low byte.
    std::vector<char> wide = hex_bytes("38 81 02 98 01 FF 01");  // comp_type 257, tag_type 255
    ASSERT_EQ(proto_unpack_ca_query_tag_prop_response(wide.data(), (int32)wide.size(), &ret, &rec), 0);
    // The varint 81 02 is 1 + 2 * 128 = 257, and its low byte is 1.
    EXPECT_EQ(rec.nCompType, 1);
    EXPECT_EQ(rec.nTagType, 255);

    // F8 01 05 is field 31, the return code, with value 5. The call itself succeeds, and the tag
    // id keeps its fill pattern, so the caller must look at ret before using the record.
    std::vector<char> failed = hex_bytes("F8 01 05 0A 02 61 62");
    memset(&rec, 0x5A, sizeof rec);
    ASSERT_EQ(proto_unpack_ca_query_tag_prop_response(failed.data(), (int32)failed.size(), &ret, &rec), 0);
    EXPECT_EQ(ret, 5);
    EXPECT_EQ(rec.nTagID, 0x5A5A5A5Au);

    char name[256];
    std::vector<char> named = hex_bytes("0A 02 61 62");
    ASSERT_EQ(proto_unpack_query_tag_name_response(named.data(), 4, &ret, name), 0);
    EXPECT_STREQ(name, "ab");
    // 80 02 is the length 256. The name buffer has 256 bytes, which leaves no room for the
    // terminating NUL, so the reply is refused. The reader gets no buffer size, so callers must
    // provide enough room.
    std::string tooLong = "0A 80 02";
    for (int i = 0; i < 256; ++i)
        tooLong += " 6E";
    std::vector<char> longName = hex_bytes(tooLong);
    EXPECT_EQ(proto_unpack_query_tag_name_response(longName.data(), (int32)longName.size(), &ret, name), 116202);
}

TEST(ProtoCalcTag, IdCountAndConditionReplies)
{
    int32 ret = -1;
    uint32 id = 99;
    // The id variable carries over from row to row. The empty reply has to turn the 42 left by the
    // first row into 0, and the last row must not pick up the 42 that follows its error code.
    struct Case {
        std::string hex;
        int32 ret;
        uint32 id;
    } cases[] = {
        {"90 01 2A", 0, 42},
        {"", 0, 0},
        {"F8 01 05 90 01 2A", 5, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> wire = hex_bytes(c.hex);
        // An empty vector may return a null data pointer. Reserving a byte gives it storage, so
        // the empty row tests a reply of length zero and not a null argument.
        wire.reserve(1);
        ASSERT_EQ(proto_unpack_query_tag_id_response(wire.data(), (int32)wire.size(), &ret, &id), 0) << c.hex;
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(id, c.id);
    }

    std::vector<CalcTagPropUTF8> recs(1);
    uint32 next = 77;
    // This reply has its return code in field 5 (key 28), not in field 31 as the id and property
    // replies do. On a server error the next id and the caller's list stay as they were.
    std::vector<char> failed = hex_bytes("28 05");
    ASSERT_EQ(proto_unpack_ca_query_tag_cond_response(failed.data(), 2, 1, &ret, &next, &recs), 0);
    EXPECT_EQ(ret, 5);
    EXPECT_EQ(next, 77u);
    EXPECT_EQ(recs.size(), 1u);

    // 30 09 is the next id. 42 07 opens a record of 7 bytes, 4 for the name and 3 for the tag id,
    // and 42 00 is a record with no fields, which still counts. The list held one element before,
    // so a size of 2 means it was replaced and not extended.
    std::vector<char> page = hex_bytes("30 09 42 07 0A 02 61 62 90 01 04 42 00");
    ASSERT_EQ(proto_unpack_ca_query_tag_cond_response(page.data(), (int32)page.size(), 1, &ret, &next, &recs), 0);
    EXPECT_EQ(next, 9u);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[0].szTagName, "ab");
    EXPECT_EQ(recs[0].nTagID, 4u);
    EXPECT_STREQ(recs[1].szTagName, "");

    // Garbage, and a condition item without its required fields.
    for (const char* hex : {"FF FF FF", "22 02 08 01"}) {
        // The first input is a key varint that never ends. The second is an item of 2 bytes
        // holding its id alone. Both fail in parsing and give the same code.
        std::vector<char> bad = hex_bytes(hex);
        EXPECT_EQ(proto_unpack_ca_query_tag_cond_response(bad.data(), (int32)bad.size(), 1, &ret, &next, &recs),
                  116204)
            << hex;
    }
    std::vector<char> bad = hex_bytes("FF FF FF");
    EXPECT_EQ(proto_unpack_ret_only_ret_response(bad.data(), 3, &ret), 116204);
    EXPECT_EQ(proto_unpack_ret_only_ret_response(nullptr, 3, &ret), 110003);
    // The same bytes give 116204 when parsed, so 110003 here shows that pointers are checked
    // before the reply is read.
    EXPECT_EQ(proto_unpack_query_tag_id_response(bad.data(), 3, &ret, nullptr), 110003);
}

}  // namespace
