// The config centre's tag store on its own: which tags a condition selects
// (the count, 351, over a table of filter items on the common block and the
// point extension), and what an add through the centre tells the data nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_config_centre.h"
#include "sim/sim_test_client.h"

using qdsim::Bytes;
using qdsim::SimConfigCentre;

namespace {

// A request frame of the centre, header value 5 (the timeout).
Bytes Frame(int32_t cmd, const google::protobuf::MessageLite& body)
{
    return qdsim::ccFrame(cmd, 5, SimConfigCentre::bodyBytes(body));
}

// The reply's val, and its body into *body; -1 for a frame that does not
// hold what its header length says or a body that does not parse.
template <class M>
int32_t Reply(const Bytes& reply, M* body)
{
    qdsim::ByteReader in(reply);
    const uint32_t h = in.u32();
    proto::Header head;
    if (!in.ok() || h > in.left() || !head.ParseFromArray(reply.data() + 4, int(h)) ||
        !body->ParseFromArray(reply.data() + 4 + h, int(in.left() - h)))
        return -1;
    return head.val();
}

TEST(SimCcTags, ConditionsSelectTags)
{
    SimConfigCentre cc;
    cc.tags().put(1, 2, "flow.in");
    cc.tags().put(2, 4, "flow.out");
    cc.tags().put(3, 6, "level", 1);  // an alarm tag
    proto::PtTagExtProp point;
    point.set_collector_id(9);
    point.set_device_id(7);
    cc.tags().put(4, 2, point);  // "tag4"
    qdsim::TestClient c(cc);

    struct {
        int32_t item, relation;
        const char* value;
        int32_t count;
    } cases[] = {
        {0, 0, "level", 1},    // name equal
        {0, 1, "level", 3},    // name not equal
        {0, 6, "flow.*", 2},   // name like, any run
        {0, 6, "flow.?ut", 1}, // name like, one character
        {0, 6, "*l*", 3},
        {17, 2, "1", 3},       // id greater
        {17, 5, "2", 2},       // id at most
        {18, 4, "4", 2},       // type at least
        {25, 0, "1", 1},       // class
        {25, 1, "0", 1},
        {18, 0, "x", 0},       // a text never equals a number
        {103, 0, "9", 1},      // collector, of the point extension
        {105, 1, "7", 3},      // device: unset in the tags without one
        {26, 0, "x", 4},       // a property the block does not hold
    };
    for (const auto& k : cases) {
        proto::VecFilterItem items;
        proto::FilterItem* f = items.add_member();
        f->set_item_id(k.item);
        f->set_relation(k.relation);
        f->set_value(k.value);
        proto::SingleInt32 n;
        EXPECT_EQ(Reply(c.exchange(Frame(qdsim::kCcCmdTagCount, items)), &n), 0) << k.item << " " << k.value;
        EXPECT_EQ(n.value(), k.count) << k.item << " " << k.relation << " " << k.value;
    }
}

TEST(SimCcTags, AnAddReachesTheDataNodesAndADeleteLeavesThem)
{
    SimConfigCentre cc;
    proto::DataNode node;
    node.set_id(3);
    node.set_name("dnA");
    cc.addDataNode(node);
    std::vector<qdsim::CcTag> added;
    std::vector<uint32_t> deleted;
    qdsim::SimCcTags::Hooks hooks;
    hooks.added = [&](const qdsim::CcTag& t, const proto::DataNode&) {
        added.push_back(t);
        return t.comm.tag_id() & qdsim::kCcLocalIdMask;
    };
    hooks.deleted = [&](uint32_t id, const proto::DataNode&) { deleted.push_back(id); };
    cc.tags().setHooks(hooks);
    qdsim::TestClient c(cc);

    proto::VecMaskedTagOnePt in;
    proto::MaskedTagOnePt* one = in.add_member();
    one->set_nodename("dnA");
    one->mutable_mask();
    one->mutable_tag()->mutable_comm()->set_tag_name("t");
    one->mutable_tag()->mutable_comm()->set_tag_type(2);
    one->mutable_tag()->mutable_ext()->set_collector_id(9);
    proto::VecIDWithError ids;
    ASSERT_EQ(Reply(c.exchange(Frame(qdsim::kCcCmdPtAddTags, in)), &ids), 0);
    ASSERT_EQ(ids.member_size(), 1);
    EXPECT_EQ(ids.member(0).error(), 0);
    EXPECT_EQ(ids.member(0).id(), (3u << 25) | 1);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].node, 3u);
    EXPECT_EQ(added[0].comm.tag_name(), "t");
    EXPECT_EQ(added[0].pt.collector_id(), 9u);  // the whole record is kept

    proto::VecUint32 del;
    del.add_member()->set_value(ids.member(0).id());
    del.add_member()->set_value(77);
    proto::VecInt32 codes;
    ASSERT_EQ(Reply(c.exchange(Frame(qdsim::kCcCmdTagDelete, del)), &codes), 0);
    ASSERT_EQ(codes.member_size(), 2);
    EXPECT_EQ(codes.member(0).value(), 0);
    EXPECT_EQ(codes.member(1).value(), qdsim::kCcTagNotFound);
    EXPECT_EQ(deleted, std::vector<uint32_t>{ids.member(0).id()});
    EXPECT_EQ(cc.tags().size(), 0u);
}

}  // namespace
