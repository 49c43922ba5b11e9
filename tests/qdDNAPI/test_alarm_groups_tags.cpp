// Alarm groups, child listings and alarm tags against a simulated data node.
// ctest-label: sim
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AlarmTag.h"
#include "alarm_fixture.h"

using qdsim::Shape;

namespace {

// Steps the iterator to its first nonzero code and leaves freeing it to the caller. That code may
// be the normal end of the list or a failure, and without pLast the two look alike, so a test that
// needs to tell them apart must pass it.
std::vector<uint32> drain(QDHANDLE it, int32* pLast = nullptr)
{
    std::vector<uint32> ids;
    uint32 id = 0;
    int32 rc;
    while ((rc = ut_get_item_step(it, &id)) == 0)
        ids.push_back(id);
    if (pLast)
        *pLast = rc;
    return ids;
}

// Builds the smallest valid tag. The structure is zeroed first, so a field whose mask bit a test
// sets without filling it goes in as zero or an empty text rather than as stack contents.
AlarmTagProp tagProp(const char* name, uint32 id, uint32 source)
{
    AlarmTagProp p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szTagName, name);
    p.nTagID = id;
    p.nSourceTagID = source;
    return p;
}

TEST(AlarmGroups, RequestsAndResults)
{
    AmNode node;
    AmConn conn(node);

    EXPECT_EQ(am_add_group(conn.h, 0, 5), 0);  // id 0 is not checked
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmAddGroup), hexOf("00000000 05000000"));
    EXPECT_EQ(am_add_group(conn.h, 3, 0), 0);
    EXPECT_EQ(am_add_group(conn.h, 3, 0), qdsim::kDnErrGroupExists);

    EXPECT_EQ(am_modify_group_parentid(conn.h, 3, 9), 0);
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmModifyGroup), hexOf("03000000 00 09000000"));
    uint32 parent = 0;
    ASSERT_TRUE(node.store->hasGroup(3, &parent));
    EXPECT_EQ(parent, 9u);

    EXPECT_EQ(am_delete_group(conn.h, 3), 0);
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmDeleteGroup), hexOf("03000000"));
    EXPECT_FALSE(node.store->hasGroup(3));

    // Id 0 and unknown handles are refused before anything is sent.
    node.sim->clearLog();
    EXPECT_EQ(am_delete_group(conn.h, 0), 119577);
    EXPECT_EQ(am_modify_group_parentid(conn.h, 0, 1), 119577);
    EXPECT_EQ(am_add_group(noServer(), 1, 0), 119502);
    // Both arguments are bad here; 119502 rather than 119577 shows that the handle is checked
    // before the id.
    EXPECT_EQ(am_delete_group(noServer(), 0), 119502);
    EXPECT_EQ(node.sim->requestCount(), 0u);

    // A reply without a result code counts as success.
    node.sim->shapeReplies(qdsim::kDnCmdAmDeleteGroup, Shape::Empty);
    EXPECT_EQ(am_delete_group(conn.h, 77), 0);
}

TEST(AlarmGroups, ChildListingsPageById)
{
    AmNode node;
    for (uint32 i = 0; i < 2500; ++i) {
        qdsim::SimAlarmTag t;
        // Ids run 100, 102, up to 5098. The gaps let the next start id, last id plus one, be told
        // from the next tag's id: after 2098 the start id is 2099, while the next tag is 2100.
        t.id = 100 + 2 * i;
        t.group = 7;
        node.store->addAlarmTag(t);
    }
    // Id 101 lies between the first two ids of group 7, so a listing that ignored the group would
    // show it as its second entry.
    qdsim::SimAlarmTag other;
    other.id = 101;
    other.group = 8;
    node.store->addAlarmTag(other);
    node.store->addGroup(20, 7);
    node.store->addGroup(21, 7);
    node.store->addGroup(22, 6);
    node.store->addSpcTag(30, 7);
    AmConn conn(node);

    QDHANDLE it = nullptr;
    ASSERT_EQ(am_query_group_child_tags(conn.h, 7, &it), 0);
    EXPECT_EQ(node.sim->requestCount(), 0u);  // nothing before the first step
    int32 last = 0;
    std::vector<uint32> ids = drain(it, &last);
    EXPECT_EQ(last, 119626);
    ASSERT_EQ(ids.size(), 2500u);
    for (uint32 i = 0; i < 2500; ++i)
        ASSERT_EQ(ids[i], 100 + 2 * i);
    ut_free_iterator(it);
    // Three pages; each continues at the start id the previous reply gave.
    std::vector<qdsim::Request> reqs = node.sim->requests(qdsim::kDnCmdAmChildTags);
    // 2,500 ids at 1,000 a page make 1000 + 1000 + 500, and the short third page ends the listing
    // without a further request.
    ASSERT_EQ(reqs.size(), 3u);
    // Each body is the group id, a 16-bit page size (E803 is 1000) and the start id. The first
    // page ends at id 2098 and the second at 4098, so the following ones start at 2099 (33080000)
    // and 4099 (03100000).
    const char* const bodies[] = {"07000000 E803 00000000", "07000000 E803 33080000", "07000000 E803 03100000"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(to_hex(reinterpret_cast<const char*>(reqs[i].body.data()), reqs[i].body.size()), hexOf(bodies[i]));

    ASSERT_EQ(am_query_group_child_groups(conn.h, 7, &it), 0);
    EXPECT_EQ(drain(it), (std::vector<uint32>{20, 21}));
    ut_free_iterator(it);
    ASSERT_EQ(spc_query_group_child_tags(conn.h, 7, &it), 0);
    EXPECT_EQ(drain(it), (std::vector<uint32>{30}));
    ut_free_iterator(it);
    ASSERT_EQ(am_query_group_child_groups(conn.h, 99, &it), 0);
    EXPECT_TRUE(drain(it, &last).empty());
    EXPECT_EQ(last, 119626);
    ut_free_iterator(it);
    EXPECT_EQ(node.sim->requestCount(qdsim::kDnCmdSpcChildTags), 1u);

    // A server error reaches the step that fetched the page; a reply that
    // ends after its result code does not decode.
    node.sim->setHandler(qdsim::kDnCmdAmChildGroups, [](const qdsim::Request&) {
        return qdsim::Reply(qdsim::ByteWriter().i32(117099).u16(0).take());
    });
    ASSERT_EQ(am_query_group_child_groups(conn.h, 7, &it), 0);
    uint32 id = 0;
    // This reply has a count after its code, so it decodes and the step can return the server's
    // 117099. The bare code injected for the tag listing below comes out as 116201 instead.
    EXPECT_EQ(ut_get_item_step(it, &id), 117099);
    ut_free_iterator(it);
    node.sim->injectResult(qdsim::kDnCmdAmChildTags, 117099);
    ASSERT_EQ(am_query_group_child_tags(conn.h, 7, &it), 0);
    EXPECT_EQ(ut_get_item_step(it, &id), 116201);
    ut_free_iterator(it);
}

TEST(AlarmGroups, ChildListingArgumentChecks)
{
    AmNode node;
    AmConn conn(node);
    // A value that is neither null nor a real handle, used only for comparison, so that a cleared
    // output can be told from one left alone.
    QDHANDLE marker = reinterpret_cast<QDHANDLE>(0x1234);
    // On an unknown handle the tag listings have cleared the handle, the
    // group listing has not touched it.
    QDHANDLE it = marker;
    EXPECT_EQ(am_query_group_child_tags(noServer(), 1, &it), 119502);
    EXPECT_EQ(it, nullptr);
    it = marker;
    EXPECT_EQ(spc_query_group_child_tags(noServer(), 1, &it), 119502);
    EXPECT_EQ(it, nullptr);
    it = marker;
    EXPECT_EQ(am_query_group_child_groups(noServer(), 1, &it), 119502);
    EXPECT_EQ(it, marker);
    EXPECT_EQ(am_query_group_child_tags(conn.h, 1, nullptr), 119501);
    EXPECT_EQ(am_query_group_child_groups(conn.h, 1, nullptr), 119501);

    uint32 ids[4];
    AmQueryChildrenC2S cond = {1, 4, 0};
    AmQueryChildrenS2C res = {0, 0, ids, 0};
    // The capacity in nNum must be positive. It is set to 4 before the later checks so that the
    // null condition and the unknown handle are each the sole fault of their call.
    EXPECT_EQ(am_query_child_in(conn.h, AM_QUERY_CHILD_TAG, &cond, &res), 119579);
    res.nNum = -1;
    EXPECT_EQ(am_query_child_in(conn.h, AM_QUERY_CHILD_TAG, &cond, &res), 119579);
    res.nNum = 4;
    EXPECT_EQ(am_query_child_in(conn.h, AM_QUERY_CHILD_TAG, nullptr, &res), 119501);
    EXPECT_EQ(am_query_child_in(noServer(), AM_QUERY_CHILD_TAG, &cond, &res), 119502);
    EXPECT_EQ(node.sim->requestCount(), 0u);
    // A reply that stops after its result code is a decoding error.
    node.sim->shapeReplies(qdsim::kDnCmdAmChildTags, Shape::Short, 1, 4);
    EXPECT_EQ(am_query_child_in(conn.h, AM_QUERY_CHILD_TAG, &cond, &res), 116201);
}

TEST(AlarmTags, AddSendsTheMaskedBlock)
{
    AmNode node;
    AmConn conn(node);
    AlarmTagProp p = tagProp("AT1", 0x11, 0x22);
    ASSERT_EQ(am_add_tag(conn.h, &p, 0x1000001), 0);
    // The body is the 64-bit mask, the name with a 16-bit length that counts its terminating zero
    // (4 for AT1), the tag id and the source id. The tag id travels although the mask holds just
    // the name bit 0x1 and the source bit 0x1000000.
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmAddTag),
              hexOf("0100000100000000 0400 41543100 11000000 22000000"));
    EXPECT_EQ(am_add_tag(conn.h, &p, 0x1000001), qdsim::kDnErrTagExists);

    // Every field through the simulated node's own reader.
    AlarmTagProp full = tagProp("Boiler high", 0x40, 0x41);
    full.nRecAccess = 0x24;
    full.nRecNormalGroupID = 5;
    full.nRecOwnerGroupID = 6;
    full.nTagType = 4;
    full.nTagClass = 2;
    strcpy(full.szTest1, "GT(10)");
    strcpy(full.szTest4, "IS_IN(1,5)");
    strcpy(full.szAction1, "1_high_unack");
    strcpy(full.szAction4, "4_change_ack");
    full.nAlarmGroupID = 7;
    full.nAutoAck = 1;
    full.nTimeDeadBand = 30;
    full.fValueDeadBand = 0.5f;
    // The mask has to select the fields filled above for them to travel. Its 0x990000 part, for
    // instance, stands for tests 1 and 4 (0x10000, 0x80000) and actions 1 and 4 (0x100000,
    // 0x800000); tests and actions 2 and 3 stay out.
    ASSERT_EQ(am_add_tag(conn.h, &full, 0x1F993107), 0);
    qdsim::SimAlarmTag got;
    ASSERT_TRUE(node.store->alarmTag(0x40, &got));
    EXPECT_EQ(got.name, "Boiler high");
    EXPECT_EQ(got.recAccess, 0x24);
    EXPECT_EQ(got.normalGroup, 5u);
    EXPECT_EQ(got.ownerGroup, 6u);
    EXPECT_EQ(got.type, 4);
    EXPECT_EQ(got.tagClass, 2);
    EXPECT_EQ(got.tests[0], "GT(10)");
    EXPECT_EQ(got.tests[3], "IS_IN(1,5)");
    EXPECT_EQ(got.actions[0], "1_high_unack");
    EXPECT_EQ(got.actions[3], "4_change_ack");
    EXPECT_EQ(got.source, 0x41u);
    EXPECT_EQ(got.group, 7u);
    EXPECT_EQ(got.autoAck, 1);
    EXPECT_EQ(got.timeDeadBand, 30);
    EXPECT_FLOAT_EQ(got.valueDeadBand, 0.5f);
}

TEST(AlarmTags, TextsTravelInUtf8)
{
    AmNode node;
    AmConn conn(node);
    // The character set is process-wide. Under this setting the library converts the name and the
    // test from the national set to UTF-8 on the way out, D6 D0 becoming E4 B8 AD.
    get_global_var()->set_charset(QD_OS_CHARSET_ANSI);
    AlarmTagProp p = tagProp("\xD6\xD0", 0x12, 0x22);  // one character in the two-byte national set
    strcpy(p.szTest1, "EQ(\"\xD6\xD0\")");
    strcpy(p.szAction1, "1_change_ack");
    int32 rc = am_add_tag(conn.h, &p, 0x1110001);
    // Put back before the assertion, because a failing ASSERT leaves the function and later tests
    // would run with the wrong set.
    get_global_var()->set_charset(QD_OS_CHARSET_SYS);
    ASSERT_EQ(rc, 0);
    qdsim::SimAlarmTag got;
    ASSERT_TRUE(node.store->alarmTag(0x12, &got));
    EXPECT_EQ(got.name, "\xE4\xB8\xAD");
    EXPECT_EQ(got.tests[0], "EQ(\"\xE4\xB8\xAD\")");
}

TEST(AlarmTags, ChecksRefuseBeforeSending)
{
    AmNode node;
    AmConn conn(node);
    struct Case {
        const char* what;
        int64 mask;
        void (*edit)(AlarmTagProp&);
        int32 code;
    };
    // Each case starts from a valid tag and breaks one rule. 0x1000001 is the required pair of
    // name and source; further bits select the field under test, such as 0x1000 for the type or
    // 0x8000000 for the time dead band.
    const Case adds[] = {
        {"no name bit", 0x1000000, [](AlarmTagProp&) {}, 119560},
        {"no source bit", 0x1, [](AlarmTagProp&) {}, 119573},
        {"empty name", 0x1000001, [](AlarmTagProp& p) { p.szTagName[0] = 0; }, 119505},
        {"name with a leading blank", 0x1000001, [](AlarmTagProp& p) { strcpy(p.szTagName, " x"); }, 119505},
        {"name of 128 bytes", 0x1000001, [](AlarmTagProp& p) { memset(p.szTagName, 'n', 128); }, 119505},
        {"record access levels out of order", 0x1000101, [](AlarmTagProp& p) { p.nRecAccess = 0x36; }, 119583},
        {"value type 8", 0x1001001, [](AlarmTagProp& p) { p.nTagType = 8; }, 119507},
        {"test without action", 0x1010001, [](AlarmTagProp&) {}, 119580},
        {"action without test", 0x1800001, [](AlarmTagProp&) {}, 119580},
        {"negative time dead band", 0x9000001, [](AlarmTagProp& p) { p.nTimeDeadBand = -1; }, 119669},
        {"negative value dead band", 0x11000001, [](AlarmTagProp& p) { p.fValueDeadBand = -0.5f; }, 119670},
    };
    for (const Case& c : adds) {
        AlarmTagProp p = tagProp("T", 1, 2);
        c.edit(p);
        EXPECT_EQ(am_add_tag(conn.h, &p, c.mask), c.code) << c.what;
    }
    AlarmTagProp p = tagProp("T", 1, 2);
    EXPECT_EQ(am_add_tag(conn.h, nullptr, 0x1000001), 119501);
    EXPECT_EQ(am_add_tag(noServer(), &p, 0x1000001), 119502);
    EXPECT_EQ(am_modify_tag_prop(conn.h, 0, &p, 0x2), 119512);
    EXPECT_EQ(am_modify_tag_prop(conn.h, 5, nullptr, 0x2), 119501);
    // The rule that a test and its action come together holds for changes too: 0x100000 is action
    // 1 on its own.
    EXPECT_EQ(am_modify_tag_prop(conn.h, 5, &p, 0x100000), 119580);
    EXPECT_EQ(am_delete_tag(conn.h, 0), 119512);
    EXPECT_EQ(node.sim->requestCount(), 0u);

    // A NaN dead band is not negative.
    p.fValueDeadBand = std::nanf("");
    EXPECT_EQ(am_add_tag(conn.h, &p, 0x11000001), 0);
}

TEST(AlarmTags, ModifyPrunesTheMaskAndDeleteSendsTheId)
{
    AmNode node;
    AmConn conn(node);
    AlarmTagProp p = tagProp("AT1", 0x33, 0x22);
    ASSERT_EQ(am_add_tag(conn.h, &p, 0x1000001), 0);

    // Name, id, type, source and automatic acknowledgement never change.
    ASSERT_EQ(am_modify_tag_prop(conn.h, 0x33, &p, 0x1), 0);
    // With the name bit pruned nothing is left to change, yet the request still goes out with the
    // id and an empty mask.
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmModifyTag), hexOf("33000000 0000000000000000"));
    p.nTagType = 9;  // pruned before it is checked
    p.nRecAccess = 0x15;
    p.nAutoAck = 1;
    ASSERT_EQ(am_modify_tag_prop(conn.h, 0x33, &p, 0x5001101), 0);
    // 0x5001101 loses the name (0x1), type (0x1000), source (0x1000000) and automatic
    // acknowledgement (0x4000000) bits. What remains is 0x100 for the record access, followed by
    // its single byte 15.
    EXPECT_EQ(lastBodyHex(*node.sim, qdsim::kDnCmdAmModifyTag), hexOf("33000000 0001000000000000 15"));
    qdsim::SimAlarmTag got;
    ASSERT_TRUE(node.store->alarmTag(0x33, &got));
    EXPECT_EQ(got.recAccess, 0x15);
    EXPECT_EQ(got.autoAck, 0);
    EXPECT_EQ(got.name, "AT1");

    EXPECT_EQ(am_modify_tag_prop(conn.h, 0x99, &p, 0x2), qdsim::kDnErrTagNotFound);
    ASSERT_EQ(am_delete_tag(conn.h, 0x33), 0);
    std::vector<qdsim::Request> del = node.sim->requests(qdsim::kDnCmdAmDeleteTag);
    ASSERT_EQ(del.size(), 1u);
    // raw holds the whole frame, six header bytes and the id; its leading 0A00 is the total length
    // of 10, the length field included.
    EXPECT_EQ(to_hex(reinterpret_cast<const char*>(del[0].raw.data()), del[0].raw.size()),
              hexOf("0A00 00 00 2000 33000000"));
    EXPECT_FALSE(node.store->alarmTag(0x33, &got));
}

}  // namespace
