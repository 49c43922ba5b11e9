// Tag property block, security slot and point replies, checked against bytes
// written from the wire layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto_point.h"
#include "qdDNAPI/hex.h"

namespace {

// name "ab", and a distinct value in every field.
TagPropUTF8 sample_tag()
{
    TagPropUTF8 t;
    // Zeroing the whole struct, with the name bytes after the text and any padding, lets the
    // reader test compare two tags with a single memcmp.
    memset(&t, 0, sizeof t);
    strcpy(t.szTagName, "ab");
    t.bArchiving = true;
    t.fCompDev = 0.5f;          // 00 00 00 3F
    t.nCompMaxTime = 600;       // 58 02 00 00
    t.nCompType = 1;
    t.nRecAccess = 7;
    t.nRecNormalGroupID = 9;
    t.nRecOwnerGroupID = 8;
    // Four different bytes, so the little-endian order on the wire shows up as 04 03 02 01 and a
    // swapped byte cannot go unnoticed.
    t.nTagID = 0x01020304;
    t.nTagType = 3;
    t.bScan = true;
    t.fSpan = 2.0f;             // 00 00 00 40
    t.fMinValue = 1.0f;         // 00 00 80 3F
    t.nTagClass = 2;
    t.bDelete = true;
    return t;
}

// The u16 length counts the terminating NUL: 3 stands for 'a', 'b' and 0.
const char* kName = "03 00 61 62 00";
const char* kId = "04 03 02 01";

// Joins hex fragments with one space, the format the to_hex results are compared in as plain
// strings. The separator is skipped while the result is still empty, so there is no leading space;
// an empty part later in the list would leave a double or trailing one.
std::string cat(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : " ") + p;
    return s;
}

// The full form: 14 fields, min value after the compression type, id after span.
const std::string kFull = cat({kName, "01", "00 00 00 3F", "58 02 00 00", "01", "00 00 80 3F", "07",
                               "09 00 00 00", "08 00 00 00", "01", "00 00 00 40", kId, "03", "02"});

// Selects which of the three block writers a table row goes through; pack() does the dispatch.
enum Form { MASKED, WITH_CLASS, FULL };

// Gives the three writers one signature so that a single table can drive them. FULL drops the
// mask, because that writer takes none, and the result code and length come back unchanged from
// whichever writer ran.
int32 pack(Form f, const TagPropUTF8& t, int64 mask, char* buf, int32* len)
{
    switch (f) {
    case MASKED: return proto_point_pack_tag_prop(1, &t, mask, true, buf, len);
    case WITH_CLASS: return proto_point_pack_tag_prop_hasClass(&t, mask, false, buf, len);
    default: return proto_point_pack_tag_prop_noMask(0, &t, false, buf, len);
    }
}

// Wire order is fixed and does not follow the mask bits: with 0x1, 0x400 and 0x800 set, the min
// value (0x800) comes before the span (0x400), and bit 0x1 yields two separate pieces, the name at
// the front and the id near the end.
TEST(ProtoPoint, BlockFieldOrderUnderMasks)
{
    // Rows expecting an empty string are successes of length 0: a zero mask, the bit 0x8, which
    // selects no field, and 0x2000 with 0x4000 on the MASKED writer, which does not write the
    // class. Cutting three characters from kFull removes the final " 02", the class byte with its
    // space.
    struct Case {
        Form form;
        int64 mask;
        std::string hex;
    } cases[] = {
        {MASKED, 0x1, cat({kName, kId})},
        {MASKED, 0x1 | 0x800 | 0x400, cat({kName, "00 00 80 3F", "00 00 00 40", kId})},
        {MASKED, 0, ""},
        {MASKED, 0x8, ""},
        {MASKED, 0x2000 | 0x4000, ""},
        {MASKED, 0x2 | 0x4 | 0x100, "07 09 00 00 00 08 00 00 00"},
        {MASKED, ~(int64)0, kFull.substr(0, kFull.size() - 3)},  // no class
        {WITH_CLASS, 0x1000 | 0x2000 | 0x4000, "03 02"},
        {WITH_CLASS, ~(int64)0, kFull},
        {FULL, 0, kFull},
    };
    const TagPropUTF8 t = sample_tag();
    for (const Case& c : cases) {
        char buf[512];
        // The length is in and out: buffer capacity before the call, bytes written after it. It
        // has to be set again for each row.
        int32 len = sizeof buf;
        ASSERT_EQ(pack(c.form, t, c.mask, buf, &len), 0) << c.mask;
        EXPECT_EQ(to_hex(buf, len), c.hex) << "form " << c.form << " mask " << std::hex << c.mask;
    }
}

TEST(ProtoPoint, BlockWriterRefusesShortBufferAndKeepsLength)
{
    const TagPropUTF8 t = sample_tag();
    // The full block is 39 bytes, so the capacities tried are 38 (one byte short at the very end),
    // 4 (the five-byte name does not fit) and 1 (not even the name length fits).
    const int32 full = (int32)hex_bytes(kFull).size();
    for (int32 cap : {full - 1, 4, 1}) {
        char buf[64];
        int32 len = cap;
        EXPECT_EQ(proto_point_pack_tag_prop_noMask(0, &t, false, buf, &len), 116201) << cap;
        // A refused write leaves the caller's capacity as it was, so the length must not be taken
        // for a byte count unless the call returned 0.
        EXPECT_EQ(len, cap);
    }
    int32 len = 10;
    // A null tag and a null buffer give 116205, distinct from the 116201 of a buffer that is too
    // small.
    EXPECT_EQ(proto_point_pack_tag_prop(0, nullptr, 1, false, nullptr, &len), 116205);

    // A 255-byte name travels as length 256.
    TagPropUTF8 longName = t;
    // 255 characters plus the NUL make 256, the longest name the format takes. The total is 2
    // length bytes, 256 name bytes and 4 id bytes, 262 in all.
    memset(longName.szTagName, 'x', 255);
    longName.szTagName[255] = '\0';
    char buf[300];
    len = sizeof buf;
    ASSERT_EQ(proto_point_pack_tag_prop(0, &longName, 0x1, false, buf, &len), 0);
    EXPECT_EQ(len, 2 + 256 + 4);
    EXPECT_EQ(to_hex(buf, 2), "00 01");
    // The name starts at offset 2, so its last byte, the NUL, is at 2 + 255 = 257.
    EXPECT_EQ(buf[257], '\0');
}

// The reader takes the fields in the order the writers emit them, plus a deleted flag at the end
// that none of the writer tests produces.
TEST(ProtoPoint, BlockReaderReadsAllFifteenFieldsAndLeavesOthersAlone)
{
    std::vector<char> wire = hex_bytes(kFull + " 01");  // deleted flag last
    TagPropUTF8 got;
    memset(&got, 0, sizeof got);
    // The length goes in as 45 (39 block bytes, the flag and 5 spare zeros) and must come back as
    // 40, the bytes really used, so that a caller can find what follows the block.
    int32 len = (int32)wire.size() + 5;  // bytes after the block are not consumed
    wire.resize(len);
    // 0x7FF7 has 14 bits set, every one from 0x1 to 0x4000 except the fieldless 0x8. Bit 0x1
    // covers both name and id, which makes fifteen fields.
    ASSERT_EQ(proto_point_unpack_tag_prop(wire.data(), &len, &got, 0x7FF7), 0);
    EXPECT_EQ(len, (int32)hex_bytes(kFull).size() + 1);
    TagPropUTF8 want = sample_tag();
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0);

    // Only the masked field changes.
    TagPropUTF8 sentinel;
    // A non-zero fill makes a stray write visible even if it stores zeros, which a cleared struct
    // would hide.
    memset(&sentinel, 0x5A, sizeof sentinel);
    TagPropUTF8 one = sentinel;
    std::vector<char> minOnly = hex_bytes("00 00 80 3F");
    len = 4;
    ASSERT_EQ(proto_point_unpack_tag_prop(minOnly.data(), &len, &one, 0x800), 0);
    EXPECT_EQ(one.fMinValue, 1.0f);
    // Putting the one expected change back makes the struct equal to the sentinel again, so the
    // memcmp covers all the other bytes. The pattern 5A5A5A5A is an ordinary float, not a NaN, so
    // it survives the assignment.
    one.fMinValue = sentinel.fMinValue;
    EXPECT_EQ(memcmp(&one, &sentinel, sizeof one), 0);

    // With no field selected, an input of zero bytes is complete, not cut short.
    len = 0;
    ASSERT_EQ(proto_point_unpack_tag_prop(minOnly.data(), &len, &one, 0), 0);
    EXPECT_EQ(len, 0);
}

TEST(ProtoPoint, BlockReaderRefusals)
{
    // Declares the maximum length of 256 and fills all of it with 'x', so the length itself is
    // acceptable and only the missing terminator can cause the refusal.
    std::string name256NoNul = "00 01";
    for (int i = 0; i < 256; ++i)
        name256NoNul += " 78";
    // The codes separate the causes: 116206 for a name whose length is 0 or above 256 or that has
    // no NUL, 116201 for input that ends inside a field, 111203 for a compression type of 2 or
    // compression on tag types 6 and 7, 111207 for tag type 8.
    struct Case {
        std::string hex;
        int64 mask;
        int32 code;
    } cases[] = {
        {"00 00", 0x1, 116206},
        {"01 01 61", 0x1, 116206},                   // 257
        {name256NoNul + " 04 03 02 01", 0x1, 116206},  // no room for the NUL
        {"05 00 61 62", 0x1, 116201},
        {"01", 0x1, 116201},
        {"02", 0x80, 111203},                        // whatever follows
        {"02 00 00 00 00 00 00 00", 0x80 | 0x1000, 111203},
        {"01 06", 0x80 | 0x1000, 111203},
        {"01 07", 0x80 | 0x1000, 111203},
        {"08", 0x1000, 111207},
        {"00 00 80", 0x20, 116201},
    };
    for (const Case& c : cases) {
        std::vector<char> wire = hex_bytes(c.hex);
        TagPropUTF8 t;
        memset(&t, 0, sizeof t);
        int32 len = (int32)wire.size();
        EXPECT_EQ(proto_point_unpack_tag_prop(wire.data(), &len, &t, c.mask), c.code) << c.hex.substr(0, 40);
        // As with the writers, a refusal leaves the length untouched, so it does not tell how far
        // the reader got.
        EXPECT_EQ(len, (int32)wire.size());
    }
    // Compression on a text tag is only refused when both fields are read.
    std::vector<char> six = hex_bytes("06");
    TagPropUTF8 t;
    memset(&t, 0, sizeof t);
    // The struct already says compressed, but mask 0x1000 reads the tag type alone. The check
    // looks at values read in the same call, not at what the caller's struct held before.
    t.nCompType = 1;
    int32 len = 1;
    EXPECT_EQ(proto_point_unpack_tag_prop(six.data(), &len, &t, 0x1000), 0);
}

TEST(ProtoPoint, SecuritySlotAndAddTagReply)
{
    AccessSc sc = {0x11, 0x22, 5};
    char slot[20];
    // The EE fill shows which bytes of the slot the writer touches.
    memset(slot, 0xEE, sizeof slot);
    ASSERT_EQ(proto_point_pack_tag_security_prop(slot, 18, &sc), 0);
    // The slot is 18 bytes wide but only the first nine are written: owner group, normal group,
    // then one byte of security. The other nine keep their old content, and yet a size of 17 is
    // refused in both directions.
    EXPECT_EQ(to_hex(slot, 18), "11 00 00 00 22 00 00 00 05 EE EE EE EE EE EE EE EE EE");
    EXPECT_EQ(proto_point_pack_tag_security_prop(slot, 17, &sc), 116201);
    AccessSc back = {};
    ASSERT_EQ(proto_point_unpack_tag_security_prop(slot, 18, &back), 0);
    EXPECT_EQ(back.nOwnGroupID, 0x11);
    EXPECT_EQ(back.nNormalGroupID, 0x22);
    EXPECT_EQ(back.nSecurity, 5);
    EXPECT_EQ(proto_point_unpack_tag_security_prop(slot, 17, &back), 116201);

    TagPropUTF8 t = sample_tag();
    char* reply = nullptr;
    int32 len = 0;
    ASSERT_EQ(proto_point_pack_add_tag_ret(0, &t, &reply, &len), 0);
    // 4 bytes of result code, 4 of tag id and the 18-byte slot make 26.
    ASSERT_EQ(len, 26);
    // The slot puts the owner group (8) before the normal group (9) and the access byte (7) last,
    // whereas the tag block writes access, normal, owner.
    EXPECT_EQ(to_hex(reply, 17), "00 00 00 00 04 03 02 01 08 00 00 00 09 00 00 00 07");
    uint32 id = 0;
    int32 used = -1;
    ASSERT_EQ(proto_point_unpack_add_tag_ret(reply, len, &id, &used), 0);
    EXPECT_EQ(id, 0x01020304u);
    // This reader consumes the code and the id only; the slot that follows is not counted in the
    // used length.
    EXPECT_EQ(used, 8);
    proto_pack_free(reply);

    ASSERT_EQ(proto_point_pack_add_tag_ret(111100, &t, &reply, &len), 0);
    // A failed add carries the code alone, with no id or slot: 111100 is 0x0001B1FC.
    EXPECT_EQ(to_hex(reply, len), "FC B1 01 00");
    // The reader returns the code carried in the reply as its own result, so a non-zero return may
    // be the remote failure or a malformed reply (116201).
    EXPECT_EQ(proto_point_unpack_add_tag_ret(reply, len, &id, &used), 111100);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(proto_point_unpack_add_tag_ret(reply, 3, &id, &used), 116201);
    // The code says success, so four id bytes must follow; only two do.
    std::vector<char> noId = hex_bytes("00 00 00 00 01 02");
    EXPECT_EQ(proto_point_unpack_add_tag_ret(noId.data(), 6, &id, &used), 116201);
    proto_pack_free(reply);
}

// The server's reply carries a security slot for each created tag. The netmgr reader divides it
// into ids and slots for itself and a shorter reply for the client that has neither the slots nor
// the count.
TEST(ProtoPoint, BatchAddReplyIsSplitForTheClient)
{
    TagPropUTF8 tags[3] = {sample_tag(), sample_tag(), sample_tag()};
    tags[0].nTagID = 1;
    tags[1].nTagID = 2;
    tags[2].nTagID = 3;
    tags[2].nRecOwnerGroupID = 4;
    int32 codes[3] = {0, 5, 0};
    char* reply = nullptr;
    int32 len = 0;
    ASSERT_EQ(proto_point_pack_add_tags_ret(0, 3, codes, tags, &reply, &len), 0);
    // Header of 8 (code and count), then 26 bytes for a created tag (id, code, slot) but only 8
    // for a failed one: 8 + 26 + 8 + 26 = 68. This also puts the second item at offset 34.
    ASSERT_EQ(len, 68);
    EXPECT_EQ(to_hex(reply, 16), "00 00 00 00 03 00 00 00 01 00 00 00 00 00 00 00");
    EXPECT_EQ(to_hex(reply + 34, 8), "02 00 00 00 05 00 00 00");

    uint32* ids = nullptr;
    AccessSc* slots = nullptr;
    int32 created = 0;
    char* client = nullptr;
    int32 clientLen = 0;
    ASSERT_EQ(proto_point_netmgr_unpack_add_tags_ret(reply, len, &ids, &slots, &created, &client, &clientLen), 0);
    // 4 bytes of code and three pairs of id and code, 4 + 3 * 8 = 28. The failed tag stays in the
    // client's reply.
    ASSERT_EQ(clientLen, 28);
    EXPECT_EQ(to_hex(client, clientLen),
              "00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 05 00 00 00 03 00 00 00 00 00 00 00");
    // The id and slot arrays hold created tags only and run in parallel, so index 1 is the third
    // tag, not the failed second one.
    ASSERT_EQ(created, 2);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 3u);
    EXPECT_EQ(slots[0].nOwnGroupID, 8);
    EXPECT_EQ(slots[1].nOwnGroupID, 4);
    EXPECT_EQ(slots[1].nNormalGroupID, 9);
    EXPECT_EQ(slots[1].nSecurity, 7);
    // The two arrays are released with free, the client reply with proto_pack_free; the caller
    // owns all three.
    free(ids);
    free(slots);
    proto_pack_free(client);

    // Cut inside the last slot.
    EXPECT_EQ(proto_point_netmgr_unpack_add_tags_ret(reply, 67, &ids, &slots, &created, &client, &clientLen),
              116201);
    // The variables still hold the pointers released above, so null here proves that a refusal
    // resets them and a caller cannot free them twice.
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(client, nullptr);
    proto_pack_free(reply);

    // Counts of 0, below 0, or more than the reply holds.
    for (const char* hex : {"00 00 00 00 00 00 00 00", "00 00 00 00 FF FF FF FF",
                            "00 00 00 00 40 42 0F 00 01 00 00 00 05 00 00 00"}) {
        // The third count is 0x000F4240, that is 1,000,000, in a reply of 16 bytes with room for a
        // single failed item.
        std::vector<char> wire = hex_bytes(hex);
        EXPECT_EQ(proto_point_netmgr_unpack_add_tags_ret(wire.data(), (int32)wire.size(), &ids, &slots, &created,
                                                         &client, &clientLen),
                  116201)
            << hex;
        EXPECT_EQ(ids, nullptr);
    }

    std::vector<char> failed = hex_bytes("07 00 00 00");
    EXPECT_EQ(proto_point_netmgr_unpack_add_tags_ret(failed.data(), 4, &ids, &slots, &created, &client, &clientLen),
              7);
    ASSERT_EQ(clientLen, 4);
    EXPECT_EQ(to_hex(client, 4), "07 00 00 00");
    // A remote failure still hands over a client reply, the bare code, so it must be released
    // although the call returned non-zero.
    proto_pack_free(client);
}

TEST(ProtoPoint, ConditionQueryRequests)
{
    // start 1, wanted 10, mask 0x1001, 2 items: (2, 6, "a*"), (12, 0, "3")
    std::vector<char> wire = hex_bytes("01 00 00 00 0A 00 00 00 01 10 00 00 00 00 00 00 02 00"
                                       " 02 06 03 00 61 2A 00  0C 00 02 00 33 00");
    // The fixed part is 18 bytes: start, wanted, an eight-byte mask and a u16 item count. Each
    // item is an id byte, a relation byte, and a value with a u16 length that counts its NUL.
    uint32 start = 0;
    int32 wanted = 0;
    int64 mask = 0;
    int16 n = 0;
    QueryTagPropItemUTF8* items = nullptr;
    ASSERT_EQ(proto_point_unpack_cond_query(wire.data(), (int32)wire.size(), &start, &wanted, &mask, &n, &items), 0);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(wanted, 10);
    EXPECT_EQ(mask, 0x1001);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(items[0].nPropItemID, 2);
    EXPECT_EQ(items[0].nRelation, 6);
    EXPECT_STREQ(items[0].szValue, "a*");
    EXPECT_EQ(items[1].nPropItemID, 12);
    EXPECT_STREQ(items[1].szValue, "3");
    // A single free releases the whole item array.
    free(items);

    // In order: an item count of 0, a count cut in half, a value length of 65, and a last value
    // without its final byte. The third row has only three value bytes, yet it reports the bad
    // length (116206) and not the short input (116201).
    struct Case {
        std::string hex;
        int32 code;
    } bad[] = {
        {"01 00 00 00 0A 00 00 00 01 10 00 00 00 00 00 00 00 00", 116202},
        {"01 00 00 00 0A 00 00 00 01 10 00 00 00 00 00 00 01", 116201},
        {"01 00 00 00 0A 00 00 00 01 10 00 00 00 00 00 00 01 00 02 06 41 00 61 2A 00", 116206},
        {"01 00 00 00 0A 00 00 00 01 10 00 00 00 00 00 00 02 00 02 06 03 00 61 2A 00 0C 00 02 00 33", 116201},
    };
    for (const Case& c : bad) {
        std::vector<char> b = hex_bytes(c.hex);
        // Any non-null pointer will do; it is never followed, and finding null afterwards shows
        // that the reader clears the output when it fails.
        items = reinterpret_cast<QueryTagPropItemUTF8*>(&b);
        EXPECT_EQ(proto_point_unpack_cond_query(b.data(), (int32)b.size(), &start, &wanted, &mask, &n, &items),
                  c.code);
        EXPECT_EQ(items, nullptr);
    }

    // The count request has no start, wanted or mask: it begins directly with the u16 item count,
    // followed by items in the same layout.
    std::vector<char> count = hex_bytes("01 00 05 03 02 00 39 00");
    ASSERT_EQ(proto_point_unpack_cond_query_tag_count(count.data(), (int32)count.size(), &n, &items), 0);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(items[0].szValue, "9");
    free(items);
    EXPECT_EQ(proto_point_unpack_cond_query_tag_count(count.data(), 1, &n, &items), 116201);
}

TEST(ProtoPoint, ServerRepliesAndSmallRequests)
{
    char buf[16];
    int32 len = 0;
    char* reply = nullptr;

    ASSERT_EQ(proto_point_pack_query_tag_id_ret(0, 0x0A, 6, &reply, &len), 0);
    EXPECT_EQ(to_hex(reply, len), "00 00 00 00 0A 00 00 00 06");
    proto_pack_free(reply);
    ASSERT_EQ(proto_point_pack_cond_query_tag_count_ret(0, 300, &reply, &len), 0);
    EXPECT_EQ(to_hex(reply, len), "00 00 00 00 2C 01 00 00");
    proto_pack_free(reply);
    // With a non-zero code the count is left out and the reply shrinks from 8 bytes to 4.
    ASSERT_EQ(proto_point_pack_cond_query_tag_count_ret(9, 300, &reply, &len), 0);
    EXPECT_EQ(to_hex(reply, len), "09 00 00 00");
    proto_pack_free(reply);

    TagPropUTF8 t = sample_tag();
    len = sizeof buf;
    ASSERT_EQ(proto_point_pack_query_tag_basic_prop_ret(0, &t, 0, buf, &len), 0);
    EXPECT_EQ(to_hex(buf, len), "00 00 00 00 04 03 02 01 03 02");
    // The reply is code, id, type and class, 4 + 4 + 1 + 1 = 10 bytes, so 9 is one too few.
    len = 9;
    EXPECT_EQ(proto_point_pack_query_tag_basic_prop_ret(0, &t, 0, buf, &len), 116201);
    len = 8;
    ASSERT_EQ(proto_pack_query_tag_ids_ret(1, &t, buf, &len), 0);
    EXPECT_EQ(len, 4);
    // The same eight-byte buffer is enough when the first argument is 1, which yields 4 bytes, but
    // not when it is 0.
    len = 8;
    EXPECT_EQ(proto_pack_query_tag_ids_ret(0, &t, buf, &len), 116201);
    len = 8;
    ASSERT_EQ(proto_point_pack_delete_point_ret(0, 77, buf, &len), 0);
    EXPECT_EQ(to_hex(buf, len), "00 00 00 00 4D 00 00 00");
    EXPECT_EQ(protp_pack_ret_and_num(0, 1, buf, 7), 116201);
    // Here the number is written even with a non-zero code, unlike in the count reply, and the
    // size is passed by value because the result is 8 bytes in either case.
    ASSERT_EQ(protp_pack_ret_and_num(2, 1, buf, 8), 0);
    EXPECT_EQ(to_hex(buf, 8), "02 00 00 00 01 00 00 00");

    std::vector<char> name = hex_bytes("03 00 61 62 00");
    char dst[8];
    int16 nameLen = 0;
    ASSERT_EQ(proto_point_unpack_tag_name_length(name.data(), 5, dst, sizeof dst, &nameLen), 0);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(nameLen, 3);
    // Two different shortages share one code: a destination of 2 cannot take the three bytes of
    // "ab" with its NUL, and an input of 4 ends before that NUL.
    EXPECT_EQ(proto_point_unpack_tag_name(name.data(), 5, dst, 2), 116201);
    EXPECT_EQ(proto_point_unpack_tag_name(name.data(), 4, dst, sizeof dst), 116201);

    // An eight-byte mask and a four-byte number, so 12 bytes are needed and 11 are refused.
    std::vector<char> req = hex_bytes("08 00 00 00 00 00 00 00 05 00 00 00");
    int64 classMask = 0;
    int32 tagNum = 0;
    ASSERT_EQ(proto_point_unpack_query_tag_basic_prop_req(req.data(), 12, &classMask, &tagNum), 0);
    EXPECT_EQ(classMask, 8);
    EXPECT_EQ(tagNum, 5);
    EXPECT_EQ(proto_point_unpack_query_tag_basic_prop_req(req.data(), 11, &classMask, &tagNum), 116201);
}

}  // namespace
