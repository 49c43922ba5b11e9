// The administration request frame: fixed-value readers, the checks of a
// condition page query, conditions on the wire, the page reader and the
// four-byte-result exchange.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AdminFrame.h"
#include "hex.h"
#include "sim/sim_server.h"

using namespace qd_api_admin;

namespace {

// Takes the administration request helpers one at a time, from the checks of the input to the
// reading of the reply. Those that work on plain buffers take a cursor with either the bytes left
// or the buffer's end, and move the cursor when they succeed. For a page query the arguments are
// verified, the conditions are written, and read_page takes the reply apart under a PageRules,
// which sets how strict it is and which codes it gives. A simulated node serves the handle checks
// and the four-byte exchange. Similar failures can have different codes from one helper to the
// next.
TEST(AdminFrame, FixedValueReaders)
{
    std::vector<char> b = hex_bytes("78 56 34 12 00 00 80 3F");
    char* p = b.data();
    int32 left = 8;
    int32 v = 0;
    EXPECT_EQ(ParseFixStep(p, left, v), 0);
    // The lowest byte comes first: 78 56 34 12 reads as 0x12345678, and 00 00 80 3F after it is
    // 1.0f.
    EXPECT_EQ(v, 0x12345678);
    EXPECT_EQ(left, 4);
    float f = 0;
    EXPECT_EQ(decode_tag_prop_item_fix_float(f, p, left), 0);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(left, 0);

    // Short: ParseFixStep keeps the length reduced, the decoders change nothing.
    b = hex_bytes("01 02 03");
    p = b.data();
    left = 3;
    uint32 u = 7;
    // The two decoders run before ParseFixStep because they leave the length at 3 for the next
    // check, while it does not.
    EXPECT_EQ(decode_tag_prop_item_fix_int(u, p, left), 119613);
    EXPECT_EQ(decode_tag_prop_item_fix_float(f, p, left), 119613);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(p, b.data());
    EXPECT_EQ(ParseFixStep(p, left, u), 116201);
    // 3 bytes left minus the 4 wanted is -1. After this failure the length can no longer serve as
    // a byte count, though the cursor has not moved.
    EXPECT_EQ(left, -1);
    EXPECT_EQ(p, b.data());
    EXPECT_EQ(u, 7u);
}

// Zeroing the item first gives a shorter value its NUL. A value that fills szValue is copied
// without one, which the tests with 32 characters rely on.
QueryTagPropItem item(uint8 id, uint8 rel, const std::string& value)
{
    QueryTagPropItem it;
    memset(&it, 0, sizeof it);
    it.nPropItemID = id;
    it.nRelation = rel;
    memcpy(it.szValue, value.data(), value.size() < sizeof it.szValue ? value.size() : sizeof it.szValue);
    return it;
}

TEST(AdminFrame, ConditionPageQueryChecksInOrder)
{
    auto sim = qdsim::SimServer::dataNode("127.0.0.1");
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", sim->port(), nullptr, 0, &h, 5), 0);
    auto other = qdsim::SimServer::dataNode("127.0.0.1");
    // A handle that was real and has been released must be refused like a null one. It belongs to
    // a second node, so h stays connected.
    QDHANDLE released = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", other->port(), nullptr, 0, &released, 5), 0);
    ASSERT_EQ(nt_disconnect(released), 0);

    // Two records will do even for the row that wants 1000, as long as the checks look at the
    // pointer without writing through it.
    TagProp recs[2];
    // A row may spoil several arguments at once, and the expected code then shows which check
    // comes first. The row with property 16 also has a null start and a wanted count of 0, yet
    // gives 119551.
    struct Row {
        const char* name;
        QDHANDLE h;
        std::vector<QueryTagPropItem> items;
        int32 nItems;
        bool nullStart, nullCount;
        int32 wanted;
        bool nullRecords;
        int32 expected;
    };
    // 15 and 6 are the highest property and relation that pass; the rows with 16 and 7 fail. The
    // property limit is the last argument of the call below.
    std::vector<QueryTagPropItem> ok = {item(15, 6, "a*")};
    std::vector<Row> rows = {
        {"null handle", nullptr, ok, 1, true, true, 0, true, 119502},
        {"released handle", released, ok, 1, false, false, 1, false, 119502},
        {"null items", h, {}, 1, true, true, 0, true, 119501},
        {"no items", h, ok, 0, false, false, 1, false, 119554},
        {"101 items", h, std::vector<QueryTagPropItem>(101, item(1, 0, "x")), 101, false, false, 1, false, 119554},
        {"property above", h, {item(16, 0, "x")}, 1, true, true, 0, true, 119551},
        {"relation above", h, {item(1, 7, "x")}, 1, true, true, 0, true, 119552},
        {"null start", h, ok, 1, true, false, 1, false, 119501},
        {"null count", h, ok, 1, false, true, 1, false, 119501},
        {"wanted 0", h, ok, 1, false, false, 0, true, 119550},
        {"wanted -1", h, ok, 1, false, false, -1, false, 119550},
        {"null records", h, ok, 1, false, false, 1, true, 119501},
        {"all good", h, ok, 1, false, false, 1000, false, 0},
    };
    // Not const, because the checks write into the items.
    for (Row& r : rows) {
        uint32 start = 0;
        int32 count = r.wanted;
        // An empty vector is passed as a null pointer, whatever nItems says.
        int32 rc = VerifyTagCondQueryInParam<TagProp>(r.h, r.items.empty() ? nullptr : r.items.data(), r.nItems,
                                                      r.nullStart ? nullptr : &start, r.nullCount ? nullptr : &count,
                                                      r.nullRecords ? nullptr : recs, 15);
        EXPECT_EQ(rc, r.expected) << r.name;
    }

    // The checks end every value with a NUL.
    std::vector<QueryTagPropItem> full = {item(1, 0, std::string(32, 'z'))};
    uint32 start = 0;
    int32 count = 10;
    EXPECT_EQ(VerifyTagCondQueryInParam<TagProp>(h, full.data(), 1, &start, &count, recs, 15), 0);
    // 32 characters filled szValue without a NUL. The last one has been overwritten, so the value
    // is now 31 characters long.
    EXPECT_EQ(full[0].szValue[31], '\0');
    nt_disconnect(h);
}

TEST(AdminFrame, ConditionsOnTheWire)
{
    std::vector<QueryTagPropItem> items = {item(1, 0, "ab"), item(3, 6, "a*b?%")};
    // The filler is not zero, so a NUL that the writer leaves out would show up in the compared
    // bytes.
    std::vector<char> buf(256, 0x11);
    char* p = buf.data();
    // The third argument is the width of the count in bytes. An entry is the property, the
    // relation, a 16-bit length that counts the NUL, and the text. Under relation 6 wildcards are
    // rewritten: a star becomes a percent sign, a question mark becomes an underscore, and a plain
    // percent sign gets a backslash before it. So the second value grows from 5 characters to 6,
    // and its length is 7.
    ASSERT_EQ(put_query_conditions(p, buf.data() + buf.size(), 2, items.data(), 2, QD_OS_CHARSET_UNICODE), 0);
    EXPECT_EQ(to_hex(buf.data(), p - buf.data()), to_hex(hex_bytes("02 00"
                                                                   "01 00 03 00 61 62 00"
                                                                   "03 06 07 00 61 25 62 5F 5C 25 00")));

    // A four-byte count, and none at all.
    p = buf.data();
    ASSERT_EQ(put_query_conditions(p, buf.data() + buf.size(), 4, items.data(), 1, QD_OS_CHARSET_UNICODE), 0);
    EXPECT_EQ(to_hex(buf.data(), p - buf.data()), to_hex(hex_bytes("01 00 00 00 01 00 03 00 61 62 00")));
    p = buf.data();
    ASSERT_EQ(put_query_conditions(p, buf.data() + buf.size(), 2, nullptr, 0, QD_OS_CHARSET_UNICODE), 0);
    EXPECT_EQ(p - buf.data(), 2);

    // A like value of 32 bytes, and a list that does not fit: nothing moves.
    std::vector<QueryTagPropItem> longLike = {item(1, 6, std::string(32, 'a'))};
    p = buf.data();
    // With its NUL this value would need 33 bytes, one more than szValue holds.
    EXPECT_EQ(put_query_conditions(p, buf.data() + buf.size(), 2, longLike.data(), 1, QD_OS_CHARSET_UNICODE), 119553);
    // 9 bytes hold the count and the first condition, 2 + 7. The second does not fit, and the
    // cursor is not left between the two.
    EXPECT_EQ(put_query_conditions(p, buf.data() + 9, 2, items.data(), 2, QD_OS_CHARSET_UNICODE), 119553);
    EXPECT_EQ(p, buf.data());
}

// Pages of u32 records.
struct PageCase {
    const char* name;
    // A 4-byte result code, a 4-byte count, the records, and the id from which the next page
    // starts.
    std::string reply;  // hex
    PageRules rules;
    int32 wanted;
    int32 expected;
    // The start id after the call: the next id of a page that was read in full, or the old one if
    // the call failed or the page was empty.
    uint32 startAfter;
    // Compared when the expected code is 0; it plays no part in the other rows.
    std::vector<uint32> records;
};

// Starts from the default rules, so that a rule set shows just where it differs.
PageRules rulesWith(std::function<void(PageRules&)> f)
{
    PageRules r;
    f(r);
    return r;
}

TEST(AdminFrame, PageReader)
{
    const PageRules plain;
    // Without bExactTail, bytes after the next id are accepted. The digital row shows that the id
    // itself still has to be complete.
    const PageRules collector = rulesWith([](PageRules& r) { r.bExactTail = false; });
    const PageRules digital = rulesWith([](PageRules& r) {
        r.bExactTail = false;
        r.bCompareStart = false;
        // The code for an incomplete next id, in place of the default 119613.
        r.nTailShort = 116201;
    });
    // Replaces 119602, the code for a next id below the start id.
    const PageRules pointPage = rulesWith([](PageRules& r) { r.nBackwards = 116202; });
    const PageRules history = rulesWith([](PageRules& r) {
        r.nTooMany = 119554;
        // With the comparison off a smaller next id is accepted, such as 5 after a start of 100.
        r.bCompareStart = false;
    });
    // The next ids in the rows lie around this value: 63 hex is 99 and goes backwards, 64 is 100
    // and passes, C8 is 200. A caller that loops over pages could read the same ones again if ids
    // went backwards.
    const uint32 kStart = 100;
    // The count is checked before the records: 3 where 2 are wanted gives 119601 although no
    // record follows, and FF FF FF FF, which is -1, gives the same. With a count of 0 the reply
    // ends there and needs no next id.
    std::vector<PageCase> cases = {
        {"no code", "00 00 00", plain, 5, 119613, kStart, {}},
        {"server code", "11 22 01 00", plain, 5, 0x00012211, kStart, {}},
        {"no count", "00 00 00 00 01 00", plain, 5, 119613, kStart, {}},
        {"count above wanted", "00 00 00 00 03 00 00 00", plain, 2, 119601, kStart, {}},
        {"count above, family code", "00 00 00 00 03 00 00 00", history, 2, 119554, kStart, {}},
        {"negative count", "00 00 00 00 FF FF FF FF", plain, 2, 119601, kStart, {}},
        {"empty page", "00 00 00 00 00 00 00 00", plain, 2, 0, kStart, {}},
        {"record cut", "00 00 00 00 02 00 00 00 07 00 00 00 08 00", plain, 2, 119613, kStart, {}},
        {"good page", "00 00 00 00 02 00 00 00 07 00 00 00 08 00 00 00 C8 00 00 00", plain, 2, 0, 200, {7, 8}},
        {"next id missing", "00 00 00 00 01 00 00 00 07 00 00 00 C8 00 00", plain, 2, 119613, kStart, {7}},
        {"byte after next id", "00 00 00 00 01 00 00 00 07 00 00 00 C8 00 00 00 01", plain, 2, 119613, kStart, {7}},
        {"byte after, at least", "00 00 00 00 01 00 00 00 07 00 00 00 C8 00 00 00 01", collector, 2, 0, 200, {7}},
        {"next id missing, digital", "00 00 00 00 01 00 00 00 07 00 00 00 C8", digital, 2, 116201, kStart, {7}},
        {"backwards", "00 00 00 00 01 00 00 00 07 00 00 00 63 00 00 00", plain, 2, 119602, kStart, {7}},
        {"backwards, family code", "00 00 00 00 01 00 00 00 07 00 00 00 63 00 00 00", pointPage, 2, 116202, kStart,
         {7}},
        {"backwards, not compared", "00 00 00 00 01 00 00 00 07 00 00 00 05 00 00 00", history, 2, 0, 5, {7}},
        {"same id", "00 00 00 00 01 00 00 00 07 00 00 00 64 00 00 00", plain, 2, 0, kStart, {7}},
    };
    for (const PageCase& c : cases) {
        std::vector<char> reply = hex_bytes(c.reply);
        uint32 start = kStart;
        // No row has this count, so a page that succeeds without setting it is noticed.
        int32 count = -7;
        std::vector<uint32> got;
        int32 rc = read_page(reply.data(), (int32)reply.size(), c.wanted, start, count, c.rules,
                             [&](char*& p, int32& left, int32 i) {
                                 uint32 v = 0;
                                 int32 r = decode_fix_item(v, p, left);
                                 if (r == 0) {
                                     EXPECT_EQ(i, (int32)got.size());
                                     got.push_back(v);
                                 }
                                 return r;
                             });
        EXPECT_EQ(rc, c.expected) << c.name;
        EXPECT_EQ(start, c.startAfter) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(got, c.records) << c.name;
            EXPECT_EQ(count, (int32)c.records.size()) << c.name;
        }
    }
}

TEST(AdminFrame, FourByteResultExchange)
{
    auto sim = qdsim::SimServer::dataNode("127.0.0.1");
    const int32_t kCmd = 21;
    // The second reply has a result of 0 and one byte too many, so the 119613 below comes from its
    // length and not from the node.
    std::vector<qdsim::Bytes> replies = {qdsim::ByteWriter().i32(117777).take(),
                                         qdsim::ByteWriter().i32(0).u8(1).take()};
    size_t next = 0;
    // next moves on with each request, so the order of the two calls below decides which reply
    // they get.
    sim->setHandler(kCmd, [&](const qdsim::Request&) { return qdsim::Reply(replies[next++ % replies.size()]); });
    QDHANDLE h = nullptr;
    ASSERT_EQ(nt_connect("127.0.0.1", sim->port(), nullptr, 0, &h, 5), 0);
    AdminCall call;
    ASSERT_EQ(call.acquire(h), 0);
    // The filler gets a pointer just behind the 6-byte header and writes the 4 body bytes
    // announced before it. The raw request is therefore 10 bytes, with 15 00 for command 21.
    EXPECT_EQ(request_for_code(call, kCmd, 0, Exchange::FourByteResult, 4,
                               [](char* p) {
                                   memset(p, 0xAB, 4);
                                   return 0;
                               }),
              117777);
    EXPECT_EQ(request_for_code(call, kCmd, 0, Exchange::FourByteResult, 0, [](char*) { return 0; }), 119613);
    ASSERT_EQ(sim->requestCount(kCmd), 2u);
    EXPECT_EQ(to_hex(reinterpret_cast<const char*>(sim->requests(kCmd)[0].raw.data()), 10),
              to_hex(hex_bytes("0A 00 00 00 15 00 AB AB AB AB")));

    AdminCall none;
    EXPECT_EQ(none.acquire(nullptr), 119502);
    // The call still refers to the server, so it lets go before the handle is closed.
    call.server.reset();
    nt_disconnect(h);
}

}  // namespace
