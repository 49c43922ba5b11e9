// Digital-set requests and replies against bytes written from the layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto_digital_set.h"
#include "qdDNAPI/hex.h"

namespace {

ProtoCmdHeadAPI head(uint16 cmd)
{
    ProtoCmdHeadAPI h = {};
    h.nCommand = cmd;
    h.nTimeout = 10;
    return h;
}

// Builds a name as it stands on the wire: a 2-byte little-endian length, then the bytes. With nul
// set, the last of the n bytes is the terminator, so name_hex(3, true) gives "03 00 6E 6E 00".
std::string name_hex(size_t n, bool nul)
{
    std::string s;
    char b[8];
    snprintf(b, sizeof b, "%02X %02X", (unsigned)(n & 0xFF), (unsigned)(n >> 8));
    s = b;
    for (size_t i = 0; i < n; ++i)
        s += (nul && i + 1 == n) ? " 00" : " 6E";
    return s;
}

TEST(ProtoDigitalSet, RequestsMatchTheLayout)
{
    char* buf = nullptr;
    int32 len = 0;

    ProtoDsQueryNames q = {0, 1000};
    ASSERT_EQ(proto_pack_ds_query_names(head(23), &q, &buf, &len), 0);
    EXPECT_EQ(to_hex(buf, len), "0A 00 00 00 17 00 00 00 00 00 E8 03 00 00");
    proto_pack_free(buf);

    ProtoDsAddDS add = {"ab"};
    ASSERT_EQ(proto_pack_ds_add_digitalset(head(20), &add, &buf, &len), 0);
    // The name length counts the NUL, so "ab" is sent as 3.
    EXPECT_EQ(to_hex(buf, len), "0A 00 00 00 14 00 03 00 61 62 00");
    proto_pack_free(buf);

    ProtoDsDelDS del;
    memset(&del, 0, sizeof del);
    strcpy(del.szDSName, "ab");
    ASSERT_EQ(proto_pack_ds_del_digitalset(head(21), &del, &buf, &len), 0);
    EXPECT_EQ(to_hex(buf, len), "0A 00 00 00 15 00 03 00 61 62 00");
    proto_pack_free(buf);

    ProtoDsQueryStates st;
    memset(&st, 0, sizeof st);
    strcpy(st.szDSName, "ab");
    st.nQueryCount = 100;
    st.nStartID = 5;
    ASSERT_EQ(proto_pack_ds_query_states(head(24), &st, &buf, &len), 0);
    // The count comes before the start id here and takes 2 bytes, 64 00 for 100, while the names
    // query above sends its 1000 in 4 bytes.
    EXPECT_EQ(to_hex(buf, len), "0A 00 00 00 18 00 03 00 61 62 00 64 00 05 00 00 00");
    proto_pack_free(buf);

    // Static storage keeps this struct off the stack and starts it zeroed. It holds pointers only,
    // so the names and the value array must stay alive until the pack call returns.
    static ProtoDsModifyDS mod;  // large: 65535 name pointers
    mod.szDSName = "ab";
    mod.nStateCount = 2;
    mod.szStateName[0] = "x";
    mod.szStateName[1] = "yz";
    int32 values[2] = {1, 2};
    mod.pnStateValue = values;
    ASSERT_EQ(proto_pack_ds_modify_digitalset(head(22), &mod, &buf, &len), 0);
    // All state names come first and all values after them, not in pairs. The length is 6 for the
    // head, 5 for the set name, 2 for the count, 4 + 5 for the two names and 8 for the values, 30
    // in total.
    EXPECT_EQ(to_hex(buf, len), "0A 00 00 00 16 00 03 00 61 62 00 02 00 02 00 78 00 03 00 79 7A 00"
                                " 01 00 00 00 02 00 00 00");
    EXPECT_EQ(len, 30);
    proto_pack_free(buf);

    // Buf gets a non-null address first, so the null seen afterwards proves that the packer clears
    // it even when it refuses the call.
    buf = reinterpret_cast<char*>(&len);
    EXPECT_EQ(proto_pack_ds_add_digitalset(head(20), &add, &buf, nullptr), 116205);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(proto_pack_ds_query_names(head(23), nullptr, &buf, &len), 116205);
}

TEST(ProtoDigitalSet, NameListReader)
{
    int32 ret = 0;
    ProtoDsQueryNamesRet out;
    char marker = 0;

    // A name slot holds 64 bytes with its NUL, so 65 bytes fail, and so do 64 bytes without a
    // terminator. In the last row the second name claims 3 bytes and has one.
    struct Case {
        std::string hex;
        int32 code;
        int32 ret;
    } cases[] = {
        {"15 00 00 00", 0, 21},                 // server result, nothing more read
        {"00 00 00 00 00 00", 116201, 0},       // count 0 still needs the start id
        {"00 00 00 00 00 00 09 00 00 00", 0, 0},
        {"00 00", 116201, 0},
        {"00 00 00 00 01 00 " + name_hex(65, true) + " 01 00 00 00", 116201, 0},   // longer than the slot
        {"00 00 00 00 01 00 " + name_hex(64, false) + " 01 00 00 00", 116201, 0},  // no room for the NUL
        {"00 00 00 00 02 00 02 00 61 00 03 00 62", 116201, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> wire = hex_bytes(c.hex);
        out.nStartID = 0;
        // The marker shows whether the reader has set the pointer. It is a stack address and must
        // not reach proto_pack_free.
        out.pszNames = &marker;
        EXPECT_EQ(proto_unpack_ds_query_names_ret(wire.data(), (int32)wire.size(), &ret, &out), c.code)
            << c.hex.substr(0, 30);
        if (c.code == 0) {
            EXPECT_EQ(ret, c.ret);
        }
        // This runs for refused replies too: if the reader has allocated the name block before
        // failing, the block belongs to the caller.
        if (out.pszNames != &marker)
            proto_pack_free(out.pszNames);
    }

    std::vector<char> wire = hex_bytes("00 00 00 00 02 00 02 00 61 00 " + name_hex(64, true) + " 07 00 00 00");
    ASSERT_EQ(proto_unpack_ds_query_names_ret(wire.data(), (int32)wire.size(), &ret, &out), 0);
    EXPECT_EQ(out.nDsCount, 2);
    EXPECT_EQ(out.nStartID, 7u);
    EXPECT_STREQ(out.pszNames, "a");
    // Names lie in one block at fixed steps of 64, so the second starts at offset 64. Its 63
    // characters and the NUL fill the slot exactly, the longest name that fits.
    EXPECT_EQ(strlen(out.pszNames + 64), 63u);
    proto_pack_free(out.pszNames);
}

TEST(ProtoDigitalSet, StateListReader)
{
    int32 ret = 0;
    uint16 n = 0;
    DsStateInfo marker;
    DsStateInfo* states = &marker;

    std::vector<char> failed = hex_bytes("15 00 00 00");
    ASSERT_EQ(proto_unpack_ds_query_state_infos_ret(failed.data(), 4, &ret, &n, &states), 0);
    EXPECT_EQ(ret, 21);
    // A server error, and likewise a count of 0 below, leaves the caller's pointer alone. A caller
    // that frees the result must therefore set the pointer to null or check the count first.
    EXPECT_EQ(states, &marker);

    std::vector<char> none = hex_bytes("00 00 00 00 00 00");
    ASSERT_EQ(proto_unpack_ds_query_state_infos_ret(none.data(), 6, &ret, &n, &states), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(states, &marker);

    // A state is a 4-byte id, a length-prefixed name and a signed 4-byte value. The last value, FF
    // FF FF FF, reads as -1.
    std::vector<char> two = hex_bytes("00 00 00 00 02 00  01 00 00 00 03 00 6F 6E 00 01 00 00 00"
                                      "  02 00 00 00 04 00 6F 66 66 00 FF FF FF FF");
    ASSERT_EQ(proto_unpack_ds_query_state_infos_ret(two.data(), (int32)two.size(), &ret, &n, &states), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(states[0].nStateId, 1);
    EXPECT_STREQ(states[0].szStateName, "on");
    EXPECT_EQ(states[1].nStateValue, -1);
    EXPECT_STREQ(states[1].szStateName, "off");
    // The states come as one block, released with the same function as the packers' buffers, hence
    // the cast.
    proto_pack_free(reinterpret_cast<char*>(states));

    // The second state cut after its name length: refused, the array stays
    // with the caller.
    std::vector<char> cut = hex_bytes("00 00 00 00 02 00  01 00 00 00 09 00 61 62 63 64 65 66 67 68 00 01 00 00 00"
                                      "  02 00 00 00 04 00");
    // Starting from null lets the next check prove that the reader allocated the array before it
    // failed. The caller has to free it despite the error code.
    states = nullptr;
    EXPECT_EQ(proto_unpack_ds_query_state_infos_ret(cut.data(), (int32)cut.size(), &ret, &n, &states), 116201);
    EXPECT_NE(states, nullptr);
    proto_pack_free(reinterpret_cast<char*>(states));

    // 65 bytes with the NUL exceed the room for a state name, the same limit as in the name list.
    std::vector<char> longName = hex_bytes("00 00 00 00 01 00 01 00 00 00 " + name_hex(65, true) + " 01 00 00 00");
    states = nullptr;
    EXPECT_EQ(proto_unpack_ds_query_state_infos_ret(longName.data(), (int32)longName.size(), &ret, &n, &states),
              116201);
    proto_pack_free(reinterpret_cast<char*>(states));
}

}  // namespace
