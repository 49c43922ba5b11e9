// SPC-tag bodies against protobuf bytes written by hand from the schema.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "proto_spc_tag.h"
#include "qdDNAPI/hex.h"

namespace {

// Returns the numbers of the fields present in the message. ListFields goes by presence, so a flag
// sent explicitly as false is listed and one that was not sent is missing, which a comparison of
// values could not tell apart.
std::set<int> fields_of(const std::vector<char>& bytes)
{
    qdproto::SPCTagProp m;
    EXPECT_TRUE(m.ParseFromArray(bytes.data(), (int)bytes.size()));
    std::vector<const google::protobuf::FieldDescriptor*> fs;
    m.GetReflection()->ListFields(m, &fs);
    std::set<int> out;
    for (auto* f : fs)
        out.insert(f->number());
    return out;
}

SPCAlarmTagPropUTF8 sample()
{
    SPCAlarmTagPropUTF8 t;
    // Zeroing the whole structure terminates its texts and gives the members not set below a known
    // value.
    memset(&t, 0, sizeof t);
    strcpy(t.szTagName, "ab");
    t.nTagID = 5;
    t.nAlarmGroupID = 3;
    t.nCtrlChartType = 13;
    t.bRule1 = true;  // the other rules stay false
    t.nRule5N = 4;
    t.dUCLDefaultValue = 1.5;
    return t;
}

TEST(ProtoSpcTag, RequestsCarryExactlyTheMaskedFields)
{
    const SPCAlarmTagPropUTF8 t = sample();

    int32 n = get_len_proto_pack_spc_modify_tag_request(12, &t, 1LL << 17);
    std::vector<char> mod(n);
    ASSERT_EQ(proto_pack_spc_modify_tag_request(mod.data(), n, 12, &t, 1LL << 17), 0);
    // 90 01 0C is field 18, the id, taken from the argument 12 and not from the record's own 5. E0
    // 01 03 is field 28, the alarm group selected by bit 17, and F0 03 80 80 08 is field 62, the
    // mask itself: 8 << 14 = 1 << 17.
    EXPECT_EQ(to_hex(mod), "90 01 0C E0 01 03 F0 03 80 80 08");
    EXPECT_EQ(proto_pack_spc_modify_tag_request(mod.data(), n - 1, 12, &t, 1LL << 17), 116203);

    // The rule block travels whole, false flags included.
    n = get_len_proto_pack_spc_add_tag_request(&t, 1LL << 23);
    std::vector<char> rules(n);
    ASSERT_EQ(proto_pack_spc_add_tag_request(rules.data(), n, &t, 1LL << 23), 0);
    std::set<int> want;
    // Field 62 is the mask, sent with every masked request here, so bit 23 accounts for fields 34
    // to 61.
    for (int f = 34; f <= 62; ++f)
        want.insert(f);
    EXPECT_EQ(fields_of(rules), want);
    EXPECT_EQ(proto_pack_spc_add_tag_request(rules.data(), n - 1, &t, 1LL << 23), 116203);

    n = get_len_proto_pack_spc_add_tag_request(&t, 0x1 | (1LL << 18));
    std::vector<char> add(n);
    ASSERT_EQ(proto_pack_spc_add_tag_request(add.data(), n, &t, 0x1 | (1LL << 18)), 0);
    // Bit 0 brings the name (field 1) and the id (field 18) together; bit 18 brings the chart type
    // 13 as E8 01 0D. The record's group 3 is absent because bit 17 is not set.
    EXPECT_EQ(to_hex(add), "0A 02 61 62 90 01 05 E8 01 0D F0 03 81 80 10");

    std::vector<uint32> ids = {5, 6, 7};
    n = get_len_proto_pack_spc_query_tag_names_request(&ids);
    std::vector<char> names(n);
    ASSERT_EQ(proto_pack_spc_query_tag_names_request(names.data(), n, &ids), 0);
    // The ids are not packed: each one repeats the field byte 08.
    EXPECT_EQ(to_hex(names), "08 05 08 06 08 07");

    std::vector<QueryTagPropItemUTF8> items(1);
    items[0].nPropItemID = 2;
    items[0].nRelation = 6;
    strcpy(items[0].szValue, "a*");
    n = get_len_proto_pack_spc_query_tag_cond_request(1, 1000, 1, &items);
    std::vector<char> cond(n);
    ASSERT_EQ(proto_pack_spc_query_tag_cond_request(cond.data(), n, 1, 1000, 1, &items), 0);
    // E8 07 is the varint for 1000. The item is nested as field 4 with a length of 8, and its
    // pattern "a*" goes out unchanged as 61 2A.
    EXPECT_EQ(to_hex(cond), "08 01 10 E8 07 18 01 22 08 08 02 10 06 1A 02 61 2A");

    char b[8];
    ASSERT_EQ(get_len_proto_pack_spc_query_tag_id_request("ab"), 4);
    ASSERT_EQ(proto_pack_spc_query_tag_id_request(b, 4, "ab"), 0);
    EXPECT_EQ(to_hex(b, 4), "0A 02 61 62");
    ASSERT_EQ(get_len_proto_pack_spc_delelte_tag_request(1), 3);
    ASSERT_EQ(proto_pack_spc_delelte_tag_request(b, 3, 1), 0);
    EXPECT_EQ(to_hex(b, 3), "90 01 01");
    EXPECT_EQ(proto_pack_spc_query_tag_prop_request(b, 2, 1), 116203);
}

TEST(ProtoSpcTag, PropertyAndConditionReplies)
{
    int32 ret = -1;
    SPCAlarmTagPropUTF8 rec;
    // Garbage first, so the comparison below proves that an empty reply clears the whole record,
    // down to the last byte.
    memset(&rec, 0x5A, sizeof rec);
    // Holds one byte so that data() is a real pointer although the length passed is 0; an empty
    // vector may return null.
    std::vector<char> empty(1);
    ASSERT_EQ(proto_unpack_spc_query_tag_prop_response(empty.data(), 0, &ret, &rec), 0);
    SPCAlarmTagPropUTF8 zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&rec, &zero, sizeof rec), 0);

    // rule5_n is field 56, between rule5_m and rule6_m.
    std::vector<char> prop = hex_bytes("0A 02 61 62 E8 01 0E C0 03 04 C1 02 00 00 00 00 00 00 F8 3F");
    ASSERT_EQ(proto_unpack_spc_query_tag_prop_response(prop.data(), (int32)prop.size(), &ret, &rec), 0);
    EXPECT_STREQ(rec.szTagName, "ab");
    EXPECT_EQ(rec.nCtrlChartType, 14);
    EXPECT_EQ(rec.nRule5N, 4u);
    EXPECT_EQ(rec.dUCLDefaultValue, 1.5);

    // Three records, the second with a 300-byte name: it comes back cleared.
    std::string page = "30 08 3A 03 0A 01 61 3A AF 02 0A AC 02";
    // The name is 300 bytes, AC 02, and its record 303, AF 02, the extra three being the name's
    // field byte and its two-byte length.
    for (int i = 0; i < 300; ++i)
        page += " 6E";
    page += " 3A 03 0A 01 63";
    std::vector<char> wire = hex_bytes(page);
    std::vector<SPCAlarmTagPropUTF8> recs;
    uint32 next = 0;
    ASSERT_EQ(proto_unpack_spc_query_tag_cond_response(wire.data(), (int32)wire.size(), 1, &ret, &next, &recs), 0);
    EXPECT_EQ(next, 8u);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_STREQ(recs[0].szTagName, "a");
    // The oversized record keeps its place as zeros, so the third one stays at index 2.
    EXPECT_EQ(memcmp(&recs[1], &zero, sizeof zero), 0);
    EXPECT_STREQ(recs[2].szTagName, "c");

    std::vector<char> failed = hex_bytes("28 05");
    // 77 shows that a reply carrying a server result leaves next alone, just as recs keeps the
    // three records read before.
    next = 77;
    ASSERT_EQ(proto_unpack_spc_query_tag_cond_response(failed.data(), 2, 1, &ret, &next, &recs), 0);
    EXPECT_EQ(ret, 5);
    EXPECT_EQ(next, 77u);
    EXPECT_EQ(recs.size(), 3u);

    // The first bytes are no valid message. The second are well formed on the wire, a two-byte
    // field 4, but are refused with the same code.
    for (const char* hex : {"FF FF FF", "22 02 08 01"}) {
        std::vector<char> bad = hex_bytes(hex);
        EXPECT_EQ(proto_unpack_spc_query_tag_cond_response(bad.data(), (int32)bad.size(), 1, &ret, &next, &recs),
                  116204)
            << hex;
    }

    uint32 id = 9;
    std::vector<char> count = hex_bytes("90 01 2A");
    ASSERT_EQ(proto_unpack_query_spc_tag_id_response(count.data(), 3, &ret, &id), 0);
    EXPECT_EQ(id, 42u);
    std::vector<char> bad = hex_bytes("FF FF FF");
    EXPECT_EQ(proto_unpack_spc_ret_only_ret_response(bad.data(), 3, &ret), 116204);
    // F8 03 is field 63, where this reply keeps its result; the condition reply above has it in
    // field 5 and the names reply below in field 2.
    std::vector<char> retOnly = hex_bytes("F8 03 07");
    ASSERT_EQ(proto_unpack_spc_ret_only_ret_response(retOnly.data(), 3, &ret), 0);
    EXPECT_EQ(ret, 7);
}

TEST(ProtoSpcTag, NamesReply)
{
    int32 ret = -1;
    // The old entries must be gone afterwards, which proves that both vectors are replaced and not
    // appended to.
    std::vector<int32> codes = {1};
    std::vector<std::string> names = {"old"};
    std::vector<char> wire = hex_bytes("18 00 18 00 18 D8 A5 07 22 01 61 22 01 62");
    ASSERT_EQ(proto_unpack_spc_query_tag_names_response(wire.data(), (int32)wire.size(), &ret, &codes, &names), 0);
    // D8 A5 07 is 88 + 37 * 128 + 7 * 16384 = 119512, passed on as sent. There are three codes but
    // two names, so the vectors cannot be paired by index.
    EXPECT_EQ(codes, (std::vector<int32>{0, 0, 119512}));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    // The reply still carries a code and a name behind its result 5. Both are dropped and the
    // vectors emptied, whereas a failed condition reply leaves its records standing.
    std::vector<char> failed = hex_bytes("10 05 18 00 22 01 61");
    ASSERT_EQ(proto_unpack_spc_query_tag_names_response(failed.data(), (int32)failed.size(), &ret, &codes, &names),
              0);
    EXPECT_EQ(ret, 5);
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(names.empty());
}

}  // namespace
