// OPC release flags against the simulated node's flag store: check order,
// request bytes, per-tag codes, cut replies and the released-tag list.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "admin_fixture.h"
#include "hex.h"
#include "qdAPI.h"
#include "sim/sim_dn_opc.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

// Exercises the calls that set, clear and read a per-tag OPC flag, against a simulated node that
// keeps the flags. Each test starts with tags 5, 9 and 11, no flag set and an empty request log. A
// batch call gives one code per tag in an array and a return value for the whole batch. Tags that
// a cut reply did not answer hold a preset code in that array, so a caller can tell them from the
// ones that succeeded.
class AdminOpc : public ::testing::Test {
protected:
    // DnOpc is built on the tag store, so the tags come first. The log is cleared last, to drop
    // what connecting sent.
    void SetUp() override
    {
        sim = SimServer::dataNode("127.0.0.1");
        tags = std::make_shared<DnStore>();
        for (uint32 id : {5u, 9u, 11u})
            tags->addTag(id, QD_TAG_TYPE_INT32);
        tags->install(*sim);
        opc = std::make_shared<DnOpc>(tags);
        opc->install(*sim);
        ASSERT_EQ(nt_connect("127.0.0.1", sim->port(), nullptr, 0, &h, 10), 0);
        sim->clearLog();
    }
    // Runs before the members are destroyed, so the handle is closed while the node still exists.
    void TearDown() override { nt_disconnect(h); }

    std::vector<Request> calls() const { return callsTo(*sim); }

    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnStore> tags;
    std::shared_ptr<DnOpc> opc;
    QDHANDLE h = nullptr;
};

}  // namespace

TEST_F(AdminOpc, ChecksThatSendNothing)
{
    int rubbish = 0;
    // Not null, yet not a handle that the library gave out.
    QDHANDLE bad = &rubbish;
    int32 ids[1] = {5};
    int32 codes[1];
    int8 flags[1];
    int32 n = 1;
    // Release checks the count and the arrays before the handle: with a bad handle, n = 0 gives
    // 119545 and null codes give 119501. Query takes the handle first, so n = 0 with a bad handle
    // gives 119502. Its code for a bad count differs as well, 119579.
    struct Case {
        const char* name;
        std::function<int32()> call;
        int32 code;
    } cases[] = {
        {"release n = 0, bad handle", [&] { return tag_opc_release_tags(bad, 0, ids, codes); }, 119545},
        {"withdraw n = 65536", [&] { return tag_opc_unrelease_tags(h, 65536, ids, codes); }, 119545},
        {"release null codes, bad handle", [&] { return tag_opc_release_tags(bad, 1, ids, nullptr); }, 119501},
        {"release bad handle", [&] { return tag_opc_release_tags(bad, 1, ids, codes); }, 119502},
        {"query bad handle, n = 0", [&] { return tag_opc_query_tags_state(bad, 0, ids, flags, codes); }, 119502},
        {"query n = 0", [&] { return tag_opc_query_tags_state(h, 0, ids, flags, codes); }, 119579},
        {"set null flags", [&] { return tag_opc_set_tags_state(h, 1, ids, nullptr, codes); }, 119501},
        {"single query null flag", [&] { return tag_opc_query_tag_state(h, 5, nullptr); }, 119501},
        {"list null ids", [&] { return tag_opc_query_all_release_tags(h, &n, nullptr); }, 119501},
        {"list bad handle", [&] { return tag_opc_query_all_release_tags(bad, &n, ids); }, 119502},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_TRUE(calls().empty()) << c.name;
        sim->clearLog();
    }
}

TEST_F(AdminOpc, BatchesAndTheirCodes)
{
    int32 ids[2] = {5, 9};
    int32 codes[2] = {0, 0};
    EXPECT_EQ(tag_opc_release_tags(h, 2, ids, codes), 0);
    // Both tags are released at this point. Tag 5 goes back to 0 and tag 9 stays at 1, so one
    // batch can carry different flags.
    int8 set[2] = {0, 1};
    EXPECT_EQ(tag_opc_set_tags_state(h, 2, ids, set, codes), 0);
    std::vector<Request> sent = calls();
    ASSERT_EQ(sent.size(), 2u);
    // Release sends a 4-byte count and the ids. Set puts a flag byte after each id, so an entry
    // there takes 5 bytes.
    EXPECT_EQ(rawHex(sent[0]), hexOf("0A 00 00 00 CF 00 02 00 00 00 05 00 00 00 09 00 00 00"));
    EXPECT_EQ(rawHex(sent[1]), hexOf("0A 00 00 00 D3 00 02 00 00 00 05 00 00 00 00 09 00 00 00 01"));
    EXPECT_EQ(opc->flag(5), 0);
    EXPECT_EQ(opc->flag(9), 1);

    // A mixed batch returns the preset code; the single form the tag's own.
    int32 mixed[3] = {5, 999, 11};
    int32 mcodes[3];
    EXPECT_EQ(tag_opc_release_tags(h, 3, mixed, mcodes), 119711);
    EXPECT_EQ(mcodes[0], 0);
    EXPECT_EQ(mcodes[1], kDnErrTagNotFound);
    EXPECT_EQ(mcodes[2], 0);
    EXPECT_EQ(tag_opc_unrelease_tags(h, 3, mixed, mcodes), 119712);
    EXPECT_EQ(tag_opc_release_tag(h, 999), kDnErrTagNotFound);
    EXPECT_EQ(tag_opc_release_tag(h, 11), 0);
    EXPECT_EQ(tag_opc_unrelease_tag(h, 999), kDnErrTagNotFound);

    // The failing tag of a query has no flag byte: its flag stays 0.
    int8 flags[3] = {7, 7, 7};
    EXPECT_EQ(tag_opc_query_tags_state(h, 3, mixed, flags, mcodes), 119713);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);
    // The batch above withdrew both 5 and 11, and 11 was then released again on its own, hence 0
    // for the first and 1 here.
    EXPECT_EQ(flags[2], 1);
    int8 one = 7;
    EXPECT_EQ(tag_opc_query_tag_state(h, 11, &one), 0);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(tag_opc_query_tag_state(h, 999, &one), kDnErrTagNotFound);
    // It held 1 from the query before. A failing tag resets the flag, so the old value cannot be
    // taken for an answer.
    EXPECT_EQ(one, 0);

    // Every tag failing alike gives that code.
    int32 missing[2] = {998, 999};
    EXPECT_EQ(tag_opc_set_tags_state(h, 2, missing, set, codes), kDnErrTagNotFound);
}

TEST_F(AdminOpc, CutReplies)
{
    int32 ids[3] = {5, 9, 11};
    // Left unset, so the values compared below have to come from the call.
    int32 codes[3];
    struct Case {
        const char* name;
        int32 command;
        // Bytes of the reply that are kept. The 4-byte result is followed by a 4-byte code for the
        // first tag, so 8 keeps one code, 3 ends inside the result, and 10 ends two bytes into the
        // second code of a set reply.
        size_t keep;
        int32 code;
        int32 preset;
        // In the query case the code of tag 5 arrives but its flag byte does not, and the tag
        // still counts as answered.
        int answered;  // codes read before the cut
    } cases[] = {
        {"release cut after one code", kDnCmdOpcRelease, 8, 119613, 119711, 1},
        {"release cut inside the result", kDnCmdOpcRelease, 3, 119613, 119711, 0},
        {"query cut before a flag", kDnCmdOpcQueryState, 8, 119613, 119713, 1},
        {"set cut inside the second code", kDnCmdOpcSetState, 10, 119613, 119714, 1},
    };
    for (const Case& c : cases) {
        sim->shapeReplies(c.command, Shape::Short, 1, c.keep);
        int8 flags[3] = {0, 0, 0};
        int32 rc = 0;
        if (c.command == kDnCmdOpcRelease)
            rc = tag_opc_release_tags(h, 3, ids, codes);
        else if (c.command == kDnCmdOpcQueryState)
            rc = tag_opc_query_tags_state(h, 3, ids, flags, codes);
        else
            rc = tag_opc_set_tags_state(h, 3, ids, flags, codes);
        // The return value tells of the cut, while the array still tells how far the reply went.
        EXPECT_EQ(rc, c.code) << c.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(codes[i], i < c.answered ? 0 : c.preset) << c.name << " tag " << i;
    }
}

TEST_F(AdminOpc, ReleasedTagList)
{
    int32 ids[4] = {-1, -1, -1, -1};
    // The room in ids on the way in, and the number of released tags on the way out.
    int32 n = 4;
    EXPECT_EQ(tag_opc_query_all_release_tags(h, &n, ids), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ids[0], -1) << "nothing written";
    EXPECT_EQ(rawHex(calls()[0]), hexOf("0A 00 00 00 D2 00"));

    int32 all[3] = {5, 9, 11};
    int32 codes[3];
    ASSERT_EQ(tag_opc_release_tags(h, 3, all, codes), 0);
    n = 4;
    EXPECT_EQ(tag_opc_query_all_release_tags(h, &n, ids), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[2], 11);

    // 3 ids into room for 2: nothing is written past (or into) the array.
    std::vector<int32> two(2, -1);
    n = 2;
    EXPECT_EQ(tag_opc_query_all_release_tags(h, &n, two.data()), 119601);
    // n reports the 3 that were found, more than the array holds, so a caller can make room and
    // ask again. After this failure it is not the number of ids written.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(two[0], -1);

    struct Case {
        const char* name;
        // A reply is a 4-byte result, a 4-byte count and 4-byte ids. A cut count gives 116201, but
        // a cut result or a missing id gives 119613; a count of -1 gives 116202.
        Bytes reply;
        int32 code;
    } cases[] = {
        {"result cut", Bytes{0, 0}, 119613},
        {"count missing", ByteWriter().i32(0).u16(1).take(), 116201},
        {"negative count", ByteWriter().i32(0).i32(-1).take(), 116202},
        {"an id missing", ByteWriter().i32(0).i32(2).u32(5).take(), 119613},
        {"server code", ByteWriter().i32(117123).take(), 117123},
    };
    for (const Case& c : cases) {
        Bytes reply = c.reply;
        sim->setHandler(kDnCmdOpcQueryReleased, [reply](const Request&) { return Reply(reply); });
        // Set again for each case, because the call may have changed it.
        n = 4;
        EXPECT_EQ(tag_opc_query_all_release_tags(h, &n, ids), c.code) << c.name;
    }
}
