// Run status of collectors and devices against a simulated installation:
// the config centre's collectors, devices and point tags, and data nodes
// holding the status tags and the point tags. What was written is read
// back from the data nodes' request logs, in the order of the saves.
// ctest-label: sim
#include <string>
#include <vector>

#include "sim/sim_cc_collectors.h"
#include "sim/sim_config_centre.h"
#include "sim/sim_dn_collector.h"
#include "sn_fixture.h"

namespace {

using dnmgr::TagID;
using qdsim::DnHistory;

const uint32 kNode = 1;
const int32 kNoSnapshot = 111154;

// One save request of a data node: the local ids and the records.
struct Save {
    std::vector<uint32> ids;
    std::vector<DnHistory::Value> recs;
};

// Skips a head of 2 bytes plus 5 per record, for example 22 bytes for four records, and then reads
// one typed value per id. ids[i] and recs[i] therefore describe the same record. A value that
// can't be read fails the test but doesn't stop the loop.
Save ReadSave(const qdsim::Request& r)
{
    Save s;
    s.ids = sntest::SavedIDs(r);
    qdsim::ByteReader in(r.body);
    in.skip(2 + 4 * s.ids.size() + s.ids.size());
    s.recs.resize(s.ids.size());
    for (DnHistory::Value& v : s.recs)
        EXPECT_TRUE(DnHistory::readTyped(in, &v));
    return s;
}

QD3Time Time(int32 sec, int16 msec)
{
    QD3Time t;
    t.nSec = sec;
    t.nMsec = msec;
    return t;
}

// Sets up one data node and a config centre with collectors. Tests create objects through
// Collector, Device and Tag, call the API, and then judge it by the saves the node received.
class CtStatus : public sntest::SnNodes {
protected:
    void SetUp() override
    {
        sntest::SnNodes::SetUp();
        // The capacity is a global that the batch tests lower to 1000. Without restoring it, later
        // tests would run with the small batches.
        saved_ = qd3::api::g_nCacheCapacity.load();
        collectors_ = std::make_unique<qdsim::CcCollectors>(*host_);
        AddStatusNode(kNode);
        // Connecting comes last, when the collector commands are in place and the node is in the
        // catalogue.
        ConnectHost();
    }
    void TearDown() override
    {
        qd3::api::g_nCacheCapacity = saved_;
        sntest::SnNodes::TearDown();
    }
    // A node in the catalogue that answers snapshots and the collector
    // commands (its status interval among them), with no tag yet; a tag
    // without value reads as 111154, as a real node answers.
    void AddStatusNode(uint32 id)
    {
        AddDataNode(id, 0);
        History(id).setNoSnapshotCode(kNoSnapshot);
        // The map keeps the object reachable so that a test can change the node's interval later
        // on.
        nodeCt_[id] = std::make_shared<qdsim::DnCollectors>(Node(id).store);
        nodeCt_[id]->install(Server(id));
    }
    // A tag on the node (local id) and, with a collector, in the config
    // centre as a point tag of that collector and device.
    uint32 Tag(uint32 local, uint8 type, uint32 collector = 0, uint32 device = 0)
    {
        // With collector 0 the tag exists on the node alone, and the config centre doesn't list it
        // as a point tag. The result is the global id, while saves are compared by local id.
        Node(kNode).store->addTag(local, type);
        if (collector != 0)
            Point(TagID(kNode, local), type, collector, device);
        return TagID(kNode, local);
    }
    // A point tag of that collector and device in the config centre.
    void Point(uint32 id, uint8 type, uint32 collector, uint32 device)
    {
        proto::PtTagExtProp ext;
        ext.set_collector_id(collector);
        ext.set_device_id(device);
        host_->tags().put(id, type, ext);
    }
    // A collector whose status tags are the node's locals status and
    // status + 1.
    uint32 Collector(const std::string& name, uint32 status)
    {
        proto::Collector c;
        c.set_name(name);
        // Status tags are made without a collector, so they don't belong to its point tags: they
        // are neither halted with them nor included in the tag counts.
        c.set_status_tag_id(Tag(status, QD3_TAG_TYPE_INT32));
        c.set_ry_status_tag_id(Tag(status + 1, QD3_TAG_TYPE_STRING));
        return collectors_->addCollector(c);
    }
    // A device has a single status tag, unlike a collector, which also takes the local id after
    // it. Callers must choose locals that don't collide, such as 1 and 2 for the collector and 3
    // for the first device.
    uint32 Device(uint32 collector, const std::string& name, uint32 status)
    {
        proto::Device d;
        d.set_collector_id(collector);
        d.set_name(name);
        d.set_status_tag_id(Tag(status, QD3_TAG_TYPE_INT32));
        return collectors_->addDevice(d);
    }
    // Writes one snapshot through the API with the type the node has stored for the tag. The tag
    // must already exist there, or the type lookup fails the test. The save shows up in the node's
    // log, so tests call ClearLogs after seeding.
    void Seed(uint32 tag, int32 sec, int16 msec, uint16 quality)
    {
        QD3Record r = sntest::Float(sec, 1.5f);
        r.nMsec = msec;
        r.nQuality = quality;
        char text[] = "running";
        uint8 type = 0;
        ASSERT_TRUE(Node(kNode).store->tagType(tag & 0x1FFFFFF, &type));
        r.nTagType = static_cast<QD3_TAG_TYPE>(type);
        if (type == QD3_TAG_TYPE_STRING) {
            // The buffer is a local array, so it has to stay in scope until the save below
            // returns. Its length of 8 includes the terminating NUL.
            r.value.strBlob.pBuf = text;
            r.value.strBlob.nLenBuf = sizeof(text);
        }
        int32 code = 0;
        ASSERT_EQ(sn3_save_snapshots(1, &tag, &r, &code), 0);
    }
    void ClearLogs()
    {
        host_->server().clearLog();
        Server(kNode).clearLog();
    }
    // Returns the saves in the order they arrived. Index 0 is the status write of the object being
    // updated, and whatever follows was caused by it.
    std::vector<Save> Saves() const
    {
        std::vector<Save> out;
        for (const qdsim::Request& r : nodes_.at(kNode)->server->requests(qdsim::kDnCmdSaveSnapshots))
            out.push_back(ReadSave(r));
        return out;
    }
    // Keeps the low 25 bits of each id, which hold the local part. The vector is taken by value,
    // so the caller's ids stay as they were.
    static std::vector<uint32> Locals(std::vector<uint32> ids)
    {
        for (uint32& id : ids)
            id &= 0x1FFFFFF;
        return ids;
    }

    int32 saved_ = 0;
    std::unique_ptr<qdsim::CcCollectors> collectors_;
    std::map<uint32, std::shared_ptr<qdsim::DnCollectors>> nodeCt_;
};

TEST_F(CtStatus, ADisconnectedDeviceHaltsItsTags)
{
    const uint32 c = Collector("c", 1);
    const uint32 d = Device(c, "plc", 3);
    const uint32 late = Tag(10, QD3_TAG_TYPE_INT32, c, d);
    const uint32 mid = Tag(11, QD3_TAG_TYPE_FLOAT32, c, d);
    Tag(12, QD3_TAG_TYPE_INT32, c, d);  // no snapshot
    // This tag already carries the halting quality, so the update must leave it out.
    const uint32 halted = Tag(13, QD3_TAG_TYPE_INT32, c, d);
    const uint32 text = Tag(14, QD3_TAG_TYPE_STRING, c, d);
    Point(TagID(kNode, 15), QD3_TAG_TYPE_INT32, c, d);  // unknown to the node: its read fails
    Tag(16, QD3_TAG_TYPE_INT32, c, 999);                 // another device's
    Seed(late, 10, 999, 192);
    Seed(mid, 10, 500, 192);
    Seed(halted, 10, 0, QD3_QUALITY_IO_TIMEOUT);
    Seed(text, 10, 0, 192);
    ClearLogs();

    const QD3Time t = Time(100, 7);
    ASSERT_EQ(ct3_update_device_status(d, QD3_QUALITY_DEVICE_DISCONN, 5, &t), 0);
    const std::vector<Save> saves = Saves();
    ASSERT_EQ(saves.size(), 2u);
    // The device's own status is written first and alone, with the caller's time, quality and
    // number of active tags.
    ASSERT_EQ(saves[0].ids, std::vector<uint32>{3});
    const DnHistory::Value& status = saves[0].recs[0];
    EXPECT_EQ(status.sec, 100);
    EXPECT_EQ(status.msec, 7);
    EXPECT_EQ(status.quality, QD3_QUALITY_DEVICE_DISCONN);
    EXPECT_EQ(status.type, QD3_TAG_TYPE_INT32);
    // The count 5 as a four-byte integer, lowest byte first.
    EXPECT_EQ(status.value, (qdsim::Bytes{5, 0, 0, 0}));

    const Save& halt = saves[1];
    // Missing are 13, which was halted before, 15, whose read failed, and 16, which belongs to
    // another device. Tag 12 is included although it never had a value.
    ASSERT_EQ(Locals(halt.ids), (std::vector<uint32>{10, 11, 12, 14}));
    // Each halting record is stamped one millisecond after the tag's last snapshot and not with
    // the caller's time of 100.007. So 10.999 carries over to 11.000, 10.500 becomes 10.501, no
    // snapshot gives 0.001, and 10.000 becomes 10.001.
    const struct {
        int32 sec;
        int16 msec;
    } times[] = {{11, 0}, {10, 501}, {0, 1}, {10, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(halt.recs[i].quality, QD3_QUALITY_IO_TIMEOUT) << i;
        EXPECT_EQ(halt.recs[i].sec, times[i].sec) << i;
        EXPECT_EQ(halt.recs[i].msec, times[i].msec) << i;
    }
    EXPECT_EQ(halt.recs[0].value, (qdsim::Bytes{0, 0, 0, 0}));
    EXPECT_EQ(halt.recs[1].type, QD3_TAG_TYPE_FLOAT32);
    // The string tag: one zero byte.
    EXPECT_EQ(halt.recs[3].type, QD3_TAG_TYPE_STRING);
    // Reads the string tag back from the node's store, which shows that the node also accepted the
    // halting record.
    DnHistory::Value now;
    ASSERT_TRUE(History(kNode).snapshot(14, &now));
    EXPECT_EQ(now.quality, QD3_QUALITY_IO_TIMEOUT);
    EXPECT_EQ(now.value.size(), 3u);  // u16 length 1, then the zero byte
    EXPECT_EQ(now.value.back(), 0);
}

TEST_F(CtStatus, ACollectorsStateDecidesWhatElseIsWritten)
{
    const uint32 c = Collector("c", 1);
    Device(c, "d1", 3);
    const uint32 d2 = Device(c, "d2", 4);
    const uint32 a = Tag(10, QD3_TAG_TYPE_INT32, c, d2);
    // Device 0 ties the tag to the collector alone; it must be halted along with the tags of the
    // collector's devices.
    const uint32 b = Tag(11, QD3_TAG_TYPE_INT32, c, 0);
    Tag(12, QD3_TAG_TYPE_INT32, c + 1, 0);  // another collector's
    // Expected local ids, one inner list per save: the collector's status, then the device
    // statuses, then the halted tags. Shutdown writes all three, booting leaves the devices alone,
    // and the two remaining qualities write the status only.
    const struct {
        uint16 quality;
        std::vector<std::vector<uint32>> saves;
    } cases[] = {
        {QD3_QUALITY_CT_SHUTDOWN, {{1}, {3, 4}, {10, 11}}},
        {QD3_QUALITY_CT_BOOTING, {{1}, {10, 11}}},
        {QD3_QUALITY_GOOD, {{1}}},
        {QD3_QUALITY_CT_ACTIVE, {{1}}},
    };
    int32 sec = 10;
    for (const auto& k : cases) {
        // Fresh values, later than any halting of the case before.
        sec += 10;
        // Seconds run from 20 to 50 over the four cases. Seeding with quality 192 also undoes the
        // halting, since a tag that is still halted could be skipped and its save would be
        // missing.
        Seed(a, sec, 0, 192);
        Seed(b, sec, 0, 192);
        ClearLogs();
        const QD3Time t = Time(200, 5);
        ASSERT_EQ(ct3_update_collector_status(c, k.quality, 7, &t), 0) << k.quality;
        const std::vector<Save> saves = Saves();
        std::vector<std::vector<uint32>> ids;
        for (const Save& s : saves)
            ids.push_back(Locals(s.ids));
        EXPECT_EQ(ids, k.saves) << k.quality;
        // Only shutdown writes device statuses. They take the caller's time of 200.005 but the
        // value 0, not the 7 given for the collector.
        if (k.quality == QD3_QUALITY_CT_SHUTDOWN) {
            for (const DnHistory::Value& v : saves[1].recs) {
                EXPECT_EQ(v.quality, QD3_QUALITY_DEVICE_DISCONN);
                EXPECT_EQ(v.sec, 200);
                EXPECT_EQ(v.msec, 5);
                EXPECT_EQ(v.value, (qdsim::Bytes{0, 0, 0, 0}));
            }
            // Tags halted through their collector get IO_HALT, whereas a disconnected device gives
            // its tags IO_TIMEOUT.
            for (const DnHistory::Value& v : saves[2].recs)
                EXPECT_EQ(v.quality, QD3_QUALITY_IO_HALT);
        }
    }
}

TEST_F(CtStatus, EdgesOfAnUpdate)
{
    const uint32 lonely = Collector("lonely", 1);
    const QD3Time t = Time(300, 0);
    ClearLogs();
    // Neither devices nor tags: the status alone.
    EXPECT_EQ(ct3_update_collector_status(lonely, QD3_QUALITY_CT_SHUTDOWN, 0, &t), 0);
    EXPECT_EQ(Saves().size(), 1u);

    ClearLogs();
    // A negative tag count and a null time are refused on the arguments alone, which is why
    // neither server may have seen a request.
    EXPECT_EQ(ct3_update_collector_status(lonely, QD3_QUALITY_CT_ACTIVE, -1, &t), 119579);
    EXPECT_EQ(ct3_update_device_status(1, QD3_QUALITY_CT_ACTIVE, 0, nullptr), 119501);
    EXPECT_EQ(host_->server().requestCount(), 0u);
    EXPECT_EQ(Server(kNode).requestCount(), 0u);
    // Stands after the request counts because an unknown id is not an argument error: the config
    // centre has to be asked before the call can fail.
    EXPECT_EQ(ct3_update_device_status(4242, QD3_QUALITY_DEVICE_CONN, 0, &t), qdsim::kDnErrCtNotFound);
}

TEST_F(CtStatus, TagsAreHaltedInBatchesOfThePageSize)
{
    const uint32 c = Collector("c", 1);
    const uint32 d = Device(c, "d", 3);
    for (uint32 i = 0; i < 2500; ++i)
        Tag(100 + i, QD3_TAG_TYPE_INT32, c, d);
    // With 1000 tags per batch, 2500 tags make batches of 1000, 1000 and 500. That gives three
    // snapshot reads and, with the status write in front, four saves.
    qd3::api::g_nCacheCapacity = 1000;
    ClearLogs();
    const QD3Time t = Time(400, 0);
    ASSERT_EQ(ct3_update_device_status(d, QD3_QUALITY_DEVICE_DISCONN, 0, &t), 0);
    EXPECT_EQ(Server(kNode).requestCount(qdsim::kDnCmdQuerySnapshots), 3u);
    const std::vector<Save> saves = Saves();
    ASSERT_EQ(saves.size(), 4u);
    EXPECT_EQ(saves[1].ids.size(), 1000u);
    EXPECT_EQ(saves[3].ids.size(), 500u);
    // The last tag has the local id 100 + 2499 = 2599, so the final batch reaches the end of the
    // list.
    EXPECT_EQ(saves[3].ids.back() & 0x1FFFFFF, 2599u);
}

TEST_F(CtStatus, HaltingTakesTheTypesFromThePointQuery)
{
    const uint32 c = Collector("c", 1);
    const uint32 kTags = 5000;
    // Every third tag is FLOAT64, so each batch mixes both types and one type applied to a whole
    // batch would be noticed.
    for (uint32 i = 0; i < kTags; ++i)
        Tag(100 + i, i % 3 == 0 ? QD3_TAG_TYPE_FLOAT64 : QD3_TAG_TYPE_INT32, c, 0);
    qd3::api::g_nCacheCapacity = 1000;
    ClearLogs();
    const QD3Time t = Time(600, 0);
    ASSERT_EQ(ct3_update_collector_status(c, QD3_QUALITY_CT_BOOTING, 0, &t), 0);

    // The status write, then per batch of 1000 one read and one write; no
    // tag's type is asked for but the status tag's.
    const qdsim::SimServer& node = Server(kNode);
    EXPECT_EQ(node.requestCount(qdsim::kDnCmdQuerySnapshots), 5u);
    EXPECT_EQ(node.requestCount(qdsim::kDnCmdSaveSnapshots), 6u);
    EXPECT_LE(node.requestCount(qdsim::kDnCmdQueryPointType), 1u);
    // The sum of the limits above: 5 reads, 6 saves and at most 1 type query. Any request per tag
    // would exceed it by thousands.
    EXPECT_LE(node.requestCount(), 12u);
    EXPECT_LE(host_->server().requestCount(), 12u) << "the collector, the point pages, the node's address";

    // Every tag was halted with its own type.
    const std::vector<Save> saves = Saves();
    ASSERT_EQ(saves.size(), 6u);
    size_t halted = 0;
    // Starts at 1 because saves[0] is the collector's status.
    for (size_t s = 1; s < saves.size(); ++s) {
        for (size_t k = 0; k < saves[s].ids.size(); ++k, ++halted) {
            const uint32 local = saves[s].ids[k] & 0x1FFFFFF;
            // Repeats the rule used when the tags were made: local 103 gives 3 % 3 == 0 and so
            // FLOAT64, while 104 gives INT32.
            const uint8 type = (local - 100) % 3 == 0 ? QD3_TAG_TYPE_FLOAT64 : QD3_TAG_TYPE_INT32;
            ASSERT_EQ(saves[s].recs[k].type, type) << local;
            ASSERT_EQ(saves[s].recs[k].quality, QD3_QUALITY_IO_HALT) << local;
        }
    }
    EXPECT_EQ(halted, size_t(kTags));
}

TEST_F(CtStatus, AHaltingWriteRefusedIsReportedAPartialOneIsNot)
{
    const uint32 c = Collector("c", 1);
    const uint32 d = Device(c, "d", 3);
    Tag(10, QD3_TAG_TYPE_INT32, c, d);
    Tag(11, QD3_TAG_TYPE_INT32, c, d);
    const QD3Time t = Time(500, 0);
    // A node that takes the one-record status save and refuses the second
    // record of every longer save.
    Server(kNode).setHandler(qdsim::kDnCmdSaveSnapshots, [](const qdsim::Request& r) -> qdsim::Reply {
        // One record is the status save and gets a plain success. For the two halted tags the
        // answer is an overall code followed by one 16-bit code per record, where only the record
        // at index 1 is refused.
        const size_t n = sntest::SavedIDs(r).size();
        if (n == 1)
            return qdsim::ByteWriter().i32(0).take();
        qdsim::ByteWriter w;
        w.i32(qdsim::kDnErrSomeRecordsFailed);
        for (size_t i = 0; i < n; ++i)
            w.u16(qdsim::dnItemCode(i == 1 ? qdsim::kDnErrTypeMismatch : 0));
        return w.take();
    });
    ClearLogs();
    // The refusal of a single record shows up only in its own code, and the update as a whole
    // still returns 0.
    EXPECT_EQ(ct3_update_device_status(d, QD3_QUALITY_DEVICE_DISCONN, 0, &t), 0);
    ASSERT_EQ(Saves().size(), 2u);
    EXPECT_EQ(Saves()[1].ids.size(), 2u);

    // Refused as a whole (an answer without per-record codes): that code.
    History(kNode).install(Server(kNode));
    // Replies are used in order: the first, with a delay of zero, lets the status save through,
    // and the second refuses the halting save. The handler above stored nothing, so both tags
    // still need halting and the second save does take place.
    Server(kNode).scriptReplies(qdsim::kDnCmdSaveSnapshots,
                                {qdsim::Scripted::delayed(std::chrono::milliseconds(0)),
                                 qdsim::Scripted::result(110707)});
    ClearLogs();
    EXPECT_EQ(ct3_update_device_status(d, QD3_QUALITY_DEVICE_DISCONN, 0, &t), 110707);
    EXPECT_EQ(Saves().size(), 2u);
}

TEST_F(CtStatus, StatusQueriesReadEachObject)
{
    const uint32 c = Collector("c", 1);
    const uint32 d1 = Device(c, "d1", 3);
    const uint32 d2 = Device(c, "d2", 4);
    Tag(10, QD3_TAG_TYPE_INT32, c, d1);
    Tag(11, QD3_TAG_TYPE_INT32, c, d1);
    Tag(12, QD3_TAG_TYPE_INT32, c, d2);
    const QD3Time t = Time(700, 0);
    ASSERT_EQ(ct3_update_device_status(d1, QD3_QUALITY_DEVICE_CONN, 2, &t), 0);
    ASSERT_EQ(ct3_update_device_status(d2, QD3_QUALITY_DEVICE_CONN, 1, &t), 0);
    ASSERT_EQ(ct3_update_collector_status(c, QD3_QUALITY_CT_ACTIVE, 3, &t), 0);
    // Cleared so that the first tag count request read below, at index 0, comes from the query and
    // not from the updates.
    host_->server().clearLog();

    const uint32 ids[3] = {d1, 4242, d2};
    QD3CtStatusInfo info[3];
    int32 codes[3];
    // Filled with a pattern so that the zeros expected for the unknown device must have been
    // written by the call.
    std::memset(info, 0x5A, sizeof(info));
    // The call returns 0 although one id is unknown; the failure appears only in that id's code,
    // and its neighbours are still filled.
    EXPECT_EQ(ct3_query_devices_status(3, ids, info, codes), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], qdsim::kDnErrCtNotFound);
    EXPECT_EQ(codes[2], 0);
    // The total is the number of point tags in the config centre, while quality and active count
    // are read back from the status tag, here the 2 written above.
    EXPECT_EQ(info[0].nTotalTagNum, 2);
    EXPECT_EQ(info[0].nQuality, QD3_QUALITY_DEVICE_CONN);
    EXPECT_EQ(info[0].nActiveTagNum, 2);
    EXPECT_EQ(info[1].nTotalTagNum, 0);
    EXPECT_EQ(info[1].nQuality, 0);
    EXPECT_EQ(info[1].nActiveTagNum, 0);
    EXPECT_EQ(info[2].nTotalTagNum, 1);
    EXPECT_EQ(info[2].nActiveTagNum, 1);
    proto::VecFilterItem count;
    const qdsim::Request first = host_->server().requests(qdsim::kCcCmdTagCount).at(0);
    ASSERT_TRUE(count.ParseFromArray(first.body.data(), static_cast<int>(first.body.size())));
    // Two conditions are sent: one selects the device by its id, the other requires item 25 to be
    // 0.
    ASSERT_EQ(count.member_size(), 2);
    EXPECT_EQ(count.member(0).item_id(), 105);
    EXPECT_EQ(count.member(0).relation(), QD3_RELATION_EQUAL);
    EXPECT_EQ(count.member(0).value(), std::to_string(d1));
    EXPECT_EQ(count.member(1).item_id(), 25);
    EXPECT_EQ(count.member(1).value(), "0");

    // The collector form counts the collector's tags.
    EXPECT_EQ(ct3_query_collectors_status(1, &c, info, codes), 0);
    // Two tags of d1 plus one of d2; the status tags don't count.
    EXPECT_EQ(info[0].nTotalTagNum, 3);
    EXPECT_EQ(info[0].nQuality, QD3_QUALITY_CT_ACTIVE);
    EXPECT_EQ(info[0].nActiveTagNum, 3);

    // Both sizes must be refused before the arrays are touched, since these hold only three
    // entries.
    for (int32 n : {0, 65536})
        EXPECT_EQ(ct3_query_devices_status(n, ids, info, codes), 119545) << n;
}

TEST_F(CtStatus, RedundancyTextRoundTrip)
{
    const uint32 c = Collector("c", 1);
    const QD3Time t = Time(800, 0);
    // 999 characters is the longest text accepted; the test below shows that 1000 is refused.
    const std::string text(999, 'r');
    ASSERT_EQ(ct3_update_collector_ry_status(c, text.c_str(), &t), 0);
    QD3CtStatusInfo info;
    int32 code = 5;
    ASSERT_EQ(ct3_query_collectors_ry_status(1, &c, &info, &code), 0);
    EXPECT_EQ(code, 0);
    // The result has room for 255 characters, so a longer text comes back cut, although the node
    // keeps all of it.
    EXPECT_EQ(std::string(info.szRyStatus), std::string(255, 'r'));
    // This query returns the text only: the quality field is 0 even though the tag was saved as
    // GOOD.
    EXPECT_EQ(info.nQuality, 0);
    EXPECT_EQ(info.nActiveTagNum, 0);
    DnHistory::Value saved;
    // Local 2 is the second status tag, the one after the collector's status at 1.
    ASSERT_TRUE(History(kNode).snapshot(2, &saved));
    EXPECT_EQ(saved.quality, QD3_QUALITY_GOOD);
    EXPECT_EQ(saved.value.size(), 2u + 1000u);  // length 1000: the text and its NUL

    ClearLogs();
    EXPECT_EQ(ct3_update_collector_ry_status(c, std::string(1000, 'r').c_str(), &t), 119540);
    EXPECT_EQ(ct3_update_collector_ry_status(c, nullptr, &t), 119501);
    EXPECT_EQ(host_->server().requestCount(), 0u);
    EXPECT_EQ(Server(kNode).requestCount(), 0u);
}

TEST_F(CtStatus, IntervalFromTheFirstNodeThatAnswers)
{
    nodeCt_[kNode]->setInterval(30);
    int32 interval = 0;
    ASSERT_EQ(ct3_get_status_update_interval(&interval), 0);
    EXPECT_EQ(interval, 30);

    // The second node joins while the connection is open, and its different interval reveals which
    // node answered.
    AddStatusNode(2);
    nodeCt_[2]->setInterval(45);
    ASSERT_EQ(ct3_get_status_update_interval(&interval), 0);
    EXPECT_EQ(interval, 30) << "node 1 answers first";
    // With node 1 unreachable the call must go on to node 2 and not return the first failure.
    Server(kNode).down();
    ASSERT_EQ(ct3_get_status_update_interval(&interval), 0);
    EXPECT_EQ(interval, 45);
    EXPECT_EQ(ct3_get_status_update_interval(nullptr), 119501);
}

class CtStatusEmpty : public dnmgr::DnMgr {};

TEST_F(CtStatusEmpty, NoDataNodeLeavesTheIntervalUntouched)
{
    ConnectHost();
    // The value 77 makes it visible if the failing call writes to its output.
    int32 interval = 77;
    EXPECT_EQ(ct3_get_status_update_interval(&interval), 117928);
    EXPECT_EQ(interval, 77);
}

}  // namespace
