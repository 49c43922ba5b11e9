// Collectors, devices and scan groups against the simulated config centre's
// store: the object operations, the three lists, a collector's version and
// its alteration reports.
// ctest-label: sim
#include <vector>

#include "cc_store_fixture.h"
#include "sim/sim_cc_collectors.h"
#include "sim/sim_dn_collector.h"

using namespace cctest;

namespace {

// Copies at most N - 1 characters and writes no terminator of its own when the source fills them,
// so the field must already end in a zero byte. The three builders below ensure that by zeroing
// the record first. A longer string is cut without notice.
template <size_t N>
void Put(char (&field)[N], const std::string& s)
{
    std::strncpy(field, s.c_str(), N - 1);
}

QD3Collector Collector(const std::string& name)
{
    QD3Collector c;
    std::memset(&c, 0, sizeof(c));
    Put(c.szName, name);
    c.nType = QD3_COLLECTOR_TYPE_MODBUS;
    return c;
}

QD3Device Device(uint32 collector, const std::string& name)
{
    QD3Device d;
    std::memset(&d, 0, sizeof(d));
    d.nCollectorID = collector;
    Put(d.szName, name);
    Put(d.szAddr, "10.1.2.3");
    d.nPort = 502;
    return d;
}

QD3ScanGroup ScanGroup(uint32 device, const std::string& name)
{
    QD3ScanGroup g;
    std::memset(&g, 0, sizeof(g));
    g.nDeviceID = device;
    Put(g.szName, name);
    g.nPeriod = 1000;
    return g;
}

using Collectors = CcStore<qdsim::CcCollectors>;

// Builds a chain of collector, device and scan group in which a child needs the id returned for
// its parent. The ASSERTs stop the test at a failed add, since later steps would work with a
// meaningless id.
TEST_F(Collectors, ObjectsRoundTripThroughTheStore)
{
    store_->setNextStatusTag(500);
    const QD3Collector collector = Collector("opc-1");
    uint32 cid = 77;
    ASSERT_EQ(ct3_add_collector(&collector, &cid), 0);
    ASSERT_NE(cid, 0u);
    const QD3Device device = Device(cid, "plc");
    uint32 did = 0;
    ASSERT_EQ(ct3_add_device(&device, &did), 0);
    const QD3ScanGroup group = ScanGroup(did, "fast");
    uint32 gid = 0;
    ASSERT_EQ(ct3_add_scan_group(&group, &gid), 0);

    QD3Collector c;
    ASSERT_EQ(ct3_query_collector(cid, &c), 0);
    EXPECT_EQ(c.nID, cid);
    EXPECT_STREQ(c.szName, "opc-1");
    EXPECT_EQ(c.nType, QD3_COLLECTOR_TYPE_MODBUS);
    // The store hands out status tags in order from 500. A collector takes two, 500 and 501, so
    // the device added next gets 502.
    EXPECT_EQ(c.nStatusTagID, 500u);
    EXPECT_EQ(c.nRyStatusTagID, 501u);
    QD3Device d;
    ASSERT_EQ(ct3_query_device(did, &d), 0);
    EXPECT_EQ(d.nCollectorID, cid);
    EXPECT_STREQ(d.szAddr, "10.1.2.3");
    EXPECT_EQ(d.nPort, 502);
    EXPECT_EQ(d.nStatusTagID, 502u);
    QD3ScanGroup g;
    ASSERT_EQ(ct3_query_scan_group(gid, &g), 0);
    EXPECT_EQ(g.nDeviceID, did);
    EXPECT_EQ(g.nPeriod, 1000);

    uint32 id = 0;
    ASSERT_EQ(ct3_query_collector_id_by_name("opc-1", &id), 0);
    EXPECT_EQ(id, cid);
    EXPECT_EQ(LastBody<proto::SingleString>(qdsim::kCcCmdCtCollectorIdByName).value(),
              "opc-1");
    ASSERT_EQ(ct3_query_device_id_by_name(cid, "plc", &id), 0);
    EXPECT_EQ(id, did);
    ASSERT_EQ(ct3_query_scan_group_id_by_name(did, "fast", &id), 0);
    EXPECT_EQ(id, gid);
    // The device lookup carries only the collector id and the name.
    const proto::Device key = LastBody<proto::Device>(qdsim::kCcCmdCtDeviceIdByName);
    EXPECT_EQ(key.collector_id(), cid);
    EXPECT_EQ(key.name(), "plc");
    EXPECT_EQ(key.id(), 0u);
    EXPECT_EQ(key.addr(), "");
    EXPECT_EQ(key.port(), 0);
    EXPECT_EQ(key.status_tag_id(), 0u);
    const proto::ScanGroup gkey =
        LastBody<proto::ScanGroup>(qdsim::kCcCmdCtScanGroupIdByName);
    EXPECT_EQ(gkey.device_id(), did);
    EXPECT_EQ(gkey.period(), 0);

    // Removed from the leaf upwards, so no object loses its parent before its own turn. The second
    // delete of the collector reaches the store, whose not-found code comes back unchanged.
    EXPECT_EQ(ct3_delete_scan_group(gid), 0);
    EXPECT_EQ(ct3_delete_device(did), 0);
    EXPECT_EQ(ct3_delete_collector(cid), 0);
    EXPECT_TRUE(store_->collectors().empty());
    EXPECT_EQ(ct3_delete_collector(cid), qdsim::kDnErrCtNotFound);
}

TEST_F(Collectors, ChecksRefuseWithoutTraffic)
{
    // 64 bytes is one too many for a collector name; 63 are sent.
    QD3Collector c = Collector(std::string(64, 'n'));
    // Starts at 5 so that the 0 expected after the refused add proves that the call cleared the
    // output.
    uint32 id = 5;
    EXPECT_EQ(ct3_add_collector(&c, &id), 117811);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(ct3_query_collector_id_by_name(c.szName, &id), 117811);
    EXPECT_EQ(Sent(), 0u);
    c.szName[63] = '\0';
    EXPECT_EQ(ct3_add_collector(&c, &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(LastBody<proto::Collector>(qdsim::kCcCmdCtAddCollector).name(),
              std::string(63, 'n'));

    // The accepted add has been logged, so the log must be emptied before a count of 0 can say
    // anything about the deletes.
    host_->server().clearLog();
    const struct {
        int32 (*remove)(uint32);
        int32 code;
    } deletes[] = {{ct3_delete_collector, 119738}, {ct3_delete_device, 119739}, {ct3_delete_scan_group, 119740}};
    for (const auto& d : deletes)
        EXPECT_EQ(d.remove(0), d.code);
    EXPECT_EQ(Sent(), 0u);
}

// The id passed as an argument wins over the one in the record: the call gets 7, the record says
// 3, and 7 goes out. The record must still say 3 afterwards, so the library may not write the id
// into the struct it was given.
TEST_F(Collectors, ModifySendsTheGivenIdAndLeavesTheCallersRecord)
{
    const uint32 cid = store_->addCollector(proto::Collector());
    proto::Device seven;
    seven.set_id(7);
    seven.set_collector_id(cid);
    seven.set_name("old");
    ASSERT_EQ(store_->addDevice(seven), 7u);
    QD3Device d = Device(cid, "new");
    d.nID = 3;
    const QD3Device& record = d;
    ASSERT_EQ(ct3_modify_device(7, &record), 0);
    EXPECT_EQ(d.nID, 3u);
    EXPECT_EQ(LastBody<proto::Device>(qdsim::kCcCmdCtModifyDevice).id(), 7u);
    EXPECT_EQ(store_->devices().at(0).name(), "new");
}

TEST_F(Collectors, AQueryRefusedLeavesTheRecordAsPassed)
{
    QD3Collector c;
    // A fill of 0xAB makes a write visible even if it stores zeros. A query that cleared the
    // record before asking the server would fail here.
    std::memset(&c, 0xAB, sizeof(c));
    QD3Device d;
    std::memset(&d, 0xAB, sizeof(d));
    QD3ScanGroup g;
    std::memset(&g, 0xAB, sizeof(g));
    EXPECT_EQ(ct3_query_collector(9, &c), qdsim::kDnErrCtNotFound);
    EXPECT_EQ(ct3_query_device(9, &d), qdsim::kDnErrCtNotFound);
    EXPECT_EQ(ct3_query_scan_group(9, &g), qdsim::kDnErrCtNotFound);
    // Compares every byte of the record, padding included, so a write to a field the test does not
    // name is caught as well.
    const auto untouched = [](const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            if (b[i] != 0xAB)
                return false;
        return true;
    };
    EXPECT_TRUE(untouched(&c, sizeof(c)));
    EXPECT_TRUE(untouched(&d, sizeof(d)));
    EXPECT_TRUE(untouched(&g, sizeof(g)));
}

TEST_F(Collectors, ListsComeWholeFromOneRequest)
{
    qd3::api::g_nCacheCapacity = 1000;
    int32 end = 0;
    int32 again = 0;
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
    ASSERT_EQ(ct3_query_all_collectors(&h), 0);
    // Opening the list sends nothing; the request has to wait until items are read from the
    // handle.
    EXPECT_EQ(Sent(), 0u);
    EXPECT_TRUE(Items<QD3Collector>(h, end, again).empty());
    EXPECT_EQ(end, 119626);

    proto::Collector pc;
    pc.set_name("c");
    const uint32 cid = store_->addCollector(pc);
    for (int i = 0; i < 999; ++i) {
        proto::Device pd;
        pd.set_collector_id(cid);
        pd.set_name("d" + std::to_string(i));
        store_->addDevice(pd);
    }
    // This device sits under a second collector, so it must stay out of the first one's list,
    // which is expected to hold 999 entries. It also owns the 2500 scan groups.
    proto::Device other;
    other.set_collector_id(store_->addCollector(proto::Collector()));
    other.set_name("elsewhere");
    const uint32 did = store_->addDevice(other);
    for (int i = 0; i < 2500; ++i) {
        proto::ScanGroup pg;
        pg.set_device_id(did);
        pg.set_name("g" + std::to_string(i));
        store_->addScanGroup(pg);
    }

    ASSERT_EQ(ct3_query_devices_of_collector(cid, &h), 0);
    const std::vector<QD3Device> devices = Items<QD3Device>(h, end, again);
    ASSERT_EQ(devices.size(), 999u);
    EXPECT_STREQ(devices.back().szName, "d998");
    EXPECT_EQ(end, 119626);
    EXPECT_EQ(again, 119626);
    EXPECT_EQ(LastBody<proto::SingleUint32>(qdsim::kCcCmdCtDevicesOfCollector).value(),
              cid);

    ASSERT_EQ(ct3_query_scan_groups_of_device(did, &h), 0);
    const std::vector<QD3ScanGroup> groups = Items<QD3ScanGroup>(h, end, again);
    ASSERT_EQ(groups.size(), 2500u);
    EXPECT_STREQ(groups.front().szName, "g0");
    EXPECT_STREQ(groups.back().szName, "g2499");
    EXPECT_EQ(end, 119626);
    // With a capacity of 1000, reading 2500 groups in pages would take three requests. The single
    // request shows that the capacity does not split this list.
    EXPECT_EQ(Sent(qdsim::kCcCmdCtScanGroupsOfDevice), 1u);
}

TEST_F(Collectors, VersionAndAlterationReports)
{
    const uint32 cid = store_->addCollector(proto::Collector());
    store_->setVersion(cid, 42);
    uint32 version = 0;
    ASSERT_EQ(pt3_get_collector_version(cid, &version), 0);
    EXPECT_EQ(version, 42u);
    // A reply without body is short, whatever code its header carries.
    host_->server().injectResult(qdsim::kCcCmdCollectorVersion, 117123);
    EXPECT_EQ(pt3_get_collector_version(cid, &version), 116201);

    host_->server().clearLog();
    QD3HANDLE h = reinterpret_cast<QD3HANDLE>(1);
    // Versions 5 to 4 run backwards. The same 110003 with a null handle pointer shows that the
    // range is checked before the pointer.
    EXPECT_EQ(pt3_get_collector_alter_report(cid, 5, 4, &h), 110003);
    EXPECT_EQ(pt3_get_collector_alter_report(cid, 5, 4, nullptr), 110003);
    EXPECT_EQ(Sent(), 0u);

    // Reports 1 and 2 get version 3 and report 3 gets version 4. Module and source ids are offset
    // by 10 and 20, so mixed-up fields show: report 2 carries 12 and 22.
    for (uint32 i = 1; i <= 3; ++i) {
        proto::AlterReport r;
        r.set_id(i);
        r.set_module_type(2);
        r.set_module_id(10 + i);
        r.set_entry(1);
        r.set_alteration_type(3);
        r.set_source_id(20 + i);
        r.set_version(i == 3 ? 4 : 3);
        store_->addReport(cid, r);
    }
    // A full page of the reports of version 3 ends the set: the request
    // always starts at report 0, so it is not sent again.
    qd3::api::g_nCacheCapacity = 2;
    // The range 3 to 3 includes both ends, so reports 1 and 2 match and report 3 does not. Two
    // matches fill the capacity of 2 exactly.
    ASSERT_EQ(pt3_get_collector_alter_report(cid, 3, 3, &h), 0);
    int32 end = 0;
    int32 again = 0;
    const std::vector<QD3AlterationReport> reports = Items<QD3AlterationReport>(h, end, again);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(end, 119626);
    EXPECT_EQ(again, 119626);
    const QD3AlterationReport& r = reports[1];
    EXPECT_EQ(r.nChangeID, 2u);
    EXPECT_EQ(r.nModuleType, 2);
    EXPECT_EQ(r.nModuleID, 12u);
    EXPECT_EQ(r.nEntry, 1);
    EXPECT_EQ(r.nAlterationType, 3);
    EXPECT_EQ(r.nSourceID, 22u);
    EXPECT_EQ(r.nVersion, 3);
    const std::vector<qdsim::Request> sent = host_->server().requests(qdsim::kCcCmdCollectorAlterReport);
    ASSERT_EQ(sent.size(), 1u);
    const proto::AlterReportQueryParam q = LastBody<proto::AlterReportQueryParam>(qdsim::kCcCmdCollectorAlterReport);
    EXPECT_EQ(q.collector_id(), cid);
    EXPECT_EQ(q.start_version(), 3u);
    EXPECT_EQ(q.end_version(), 3u);
    EXPECT_EQ(q.start_id(), 0u);
    EXPECT_EQ(q.capacity(), 2);
}

// The store holds 1001 reports in the range and is told to ignore the capacity, so its reply has
// one entry more than the 1000 asked for. The library must reject such a reply, not truncate it.
TEST_F(Collectors, MoreReportsThanAskedFailTheStep)
{
    const uint32 cid = store_->addCollector(proto::Collector());
    for (uint32 i = 1; i <= 1001; ++i) {
        proto::AlterReport r;
        r.set_id(i);
        r.set_version(1);
        store_->addReport(cid, r);
    }
    store_->setReportsIgnoreCapacity(true);
    qd3::api::g_nCacheCapacity = 1000;
    QD3HANDLE h = nullptr;
    // Opening succeeds because the oversized reply is met only when the first item is read; that
    // step returns 116202.
    ASSERT_EQ(pt3_get_collector_alter_report(cid, 0, 1, &h), 0);
    QD3AlterationReport item;
    EXPECT_EQ(ut3_get_item_step(h, &item), 116202);
    // The handle outlives the failed step and still has to be freed.
    ut3_free_handle(h);
}

}  // namespace
