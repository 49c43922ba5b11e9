// Collectors, devices, scan groups and their status against the simulated
// node's collector store: a round trip in GB18030, checks that send
// nothing, request bytes, pages, status, and the device status writer.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GlobalManager.h"
#include "admin_fixture.h"
#include "hex.h"
#include "qdAPI.h"
#include "qdAPICt.h"
#include "sim/sim_dn_collector.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

class AdminCt : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = SimServer::dataNode("127.0.0.1");
        tags = std::make_shared<DnStore>();
        tags->install(*sim);
        history = std::make_shared<DnHistory>(tags);
        history->install(*sim);
        ct = std::make_shared<DnCollectors>(tags);
        ct->install(*sim);
        ASSERT_EQ(nt_connect("127.0.0.1", sim->port(), nullptr, 0, &h, 10), 0);
        // Counting starts here, so that whatever the connection itself sent is not taken for a
        // test's request.
        sim->clearLog();
    }
    void TearDown() override
    {
        // The character set and the mode belong to the process, not to the connection.
        // RoundTripWithChineseNames and DeviceStatusWriterSavesInBatches change them, so they are
        // put back here before another test runs.
        ut_set_charset(QD_CHARSET_SYS);
        get_global_var()->set_mode(0);
        nt_disconnect(h);
    }

    std::vector<Request> calls() const { return callsTo(*sim); }

    // Changes the timeout in the client's own record for h. Later calls on the handle work with
    // the new value; the test that uses 0 expects them to be refused.
    void setTimeout(uint16 seconds)
    {
        ServerRef rec;
        ASSERT_EQ(get_global_var()->acquire_server(h, rec), 0);
        rec->nTimeOut = seconds;
    }

    // Declared first and so destroyed last, after the fixture has dropped its references to the
    // three stores installed on it.
    std::unique_ptr<SimServer> sim;
    std::shared_ptr<DnStore> tags;
    std::shared_ptr<DnHistory> history;
    std::shared_ptr<DnCollectors> ct;
    QDHANDLE h = nullptr;
};

// The text in the callers' set (GB18030 here) of a UTF-8 literal.
std::string gb(const char* utf8)
{
    char out[512];
    EXPECT_EQ(os_lang_conv_unicode_to_given(QD_OS_CHARSET_ANSI, utf8, out, sizeof out), 0);
    return out;
}

// Reads an iterator to its end and frees it, so the handle must not be used afterwards. T has to
// be the record type of the list call that made the iterator. The loop stops at the first nonzero
// code, and only 119626 counts as a normal end; with another code the test fails, but the items
// read so far are still returned.
template <class T>
std::vector<T> drain(QDHANDLE it)
{
    std::vector<T> out;
    T item;
    int32 rc;
    while ((rc = ut_get_item_step(it, &item)) == 0)
        out.push_back(item);
    EXPECT_EQ(rc, 119626);
    ut_free_iterator(it);
    return out;
}

}  // namespace

TEST_F(AdminCt, RoundTripWithChineseNames)
{
    // From here on the caller's strings are GB18030, which is what gb() produces. It must be set
    // before the first call that carries text.
    ASSERT_EQ(ut_set_charset(QD_CHARSET_ANSI), 0);
    QDCollector c = cleared<QDCollector>();
    strcpy(c.szName, gb("采集器一号").c_str());
    strcpy(c.szDescription, gb("锅炉房").c_str());
    strcpy(c.szExtParam, "mode=fast");
    c.nType = 3;
    ASSERT_EQ(ct_add_collector(h, &c), 0);
    DnCollectors::Collector stored;
    uint32 cid = 0;
    ASSERT_EQ(ct_query_collector_id_by_name(h, c.szName, &cid), 0);
    ASSERT_TRUE(ct->collector(cid, &stored));
    // The literal is UTF-8 while c.szName holds GB18030 bytes, so they match only if the client
    // converted the name on its way out. The comparisons of back with c below cover the conversion
    // in the other direction.
    EXPECT_EQ(stored.name, "采集器一号") << "sent as UTF-8";

    QDCollector back = cleared<QDCollector>();
    ASSERT_EQ(ct_query_collector(h, cid, &back), 0);
    EXPECT_EQ(back.nID, cid);
    EXPECT_EQ(back.nStatusTagID, stored.statusTag);
    EXPECT_EQ(back.nType, 3);
    EXPECT_STREQ(back.szName, c.szName);
    EXPECT_STREQ(back.szDescription, c.szDescription);
    EXPECT_STREQ(back.szExtParam, c.szExtParam);
    QDHANDLE it = nullptr;
    ASSERT_EQ(ct_query_all_collectors(h, &it), 0);
    std::vector<QDCollector> all = drain<QDCollector>(it);
    ASSERT_EQ(all.size(), 1u);
    // Compares whole structs, including padding and the bytes after each terminator. This is why
    // the structs in this test start from cleared() and are not just filled field by field.
    EXPECT_EQ(memcmp(&all[0], &back, sizeof back), 0);

    QDDevice d = cleared<QDDevice>();
    d.nCollectorID = cid;
    strcpy(d.szName, gb("设备甲").c_str());
    strcpy(d.szAddr, "192.168.1.20");
    d.nPort = 502;
    d.nTryTime = 3;
    d.nTimeout = 2000;
    d.bIsPrimary = true;
    strcpy(d.szExtParam, gb("站号=1").c_str());
    strcpy(d.szDescription, gb("主设备").c_str());
    ASSERT_EQ(ct_add_device(h, &d), 0);
    uint32 did = 0;
    ASSERT_EQ(ct_query_device_id_by_name(h, cid, d.szName, &did), 0);
    QDDevice dback = cleared<QDDevice>();
    ASSERT_EQ(ct_query_device(h, did, &dback), 0);
    // The node assigns the ID and the status tag, so both are filled in before the whole-struct
    // compare. The ID comes from the lookup by name and is therefore still checked; the tag is
    // copied from the reply itself, so it needs its own test for nonzero.
    d.nID = did;
    d.nStatusTagID = dback.nStatusTagID;
    EXPECT_NE(d.nStatusTagID, 0u);
    EXPECT_EQ(memcmp(&dback, &d, sizeof d), 0);
    ASSERT_EQ(ct_query_devices_of_collector(h, cid, &it), 0);
    std::vector<QDDevice> devs = drain<QDDevice>(it);
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(memcmp(&devs[0], &d, sizeof d), 0);

    QDScanGroup g = cleared<QDScanGroup>();
    strcpy(g.szName, gb("快速组").c_str());
    g.nPeriod = 500;
    g.nPhase = 20;
    g.nScanType = 2;
    g.nDeviceID = did;
    g.nDataAddr = 40001;
    g.nDataLen = 16;
    strcpy(g.szDescrption, gb("寄存器").c_str());
    ASSERT_EQ(ct_add_scan_group(h, &g), 0);
    uint32 gid = 0;
    ASSERT_EQ(ct_query_scan_group_id_by_name(h, did, g.szName, &gid), 0);
    g.nID = gid;
    QDScanGroup gback = cleared<QDScanGroup>();
    ASSERT_EQ(ct_query_scan_group(h, gid, &gback), 0);
    EXPECT_EQ(memcmp(&gback, &g, sizeof g), 0);
    ASSERT_EQ(ct_query_scan_groups_of_device(h, did, &it), 0);
    std::vector<QDScanGroup> groups = drain<QDScanGroup>(it);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(memcmp(&groups[0], &g, sizeof g), 0);

    // Modify and delete reach the store.
    strcpy(g.szName, "renamed");
    EXPECT_EQ(ct_modify_scan_group(h, gid, &g), 0);
    DnCollectors::ScanGroup sg;
    ASSERT_TRUE(ct->scanGroup(gid, &sg));
    EXPECT_EQ(sg.name, "renamed");
    // Deletion goes from child to parent: scan group, device, collector. The repeated delete shows
    // that the first one really removed the group.
    EXPECT_EQ(ct_delete_scan_group(h, gid), 0);
    EXPECT_EQ(ct_delete_scan_group(h, gid), kDnErrCtNotFound);
    EXPECT_EQ(ct_delete_device(h, did), 0);
    EXPECT_EQ(ct_delete_collector(h, cid), 0);
    EXPECT_EQ(ct_query_collector(h, cid, &back), kDnErrCtNotFound);
}

// Each case must be refused by the client itself, with the exact code and with no request reaching
// the node.
TEST_F(AdminCt, ChecksThatSendNothing)
{
    QDCollector ok = cleared<QDCollector>();
    strcpy(ok.szName, "c");
    QDDevice dev = cleared<QDDevice>();
    strcpy(dev.szName, "d");
    QDScanGroup grp = cleared<QDScanGroup>();
    strcpy(grp.szName, "g");
    // One character too many for a name: szName has 64 bytes including the terminator, so 63 is
    // the longest that fits. A lookup by such a name gives 119501, while a struct whose name field
    // has no terminator gives 119629.
    const std::string name64(64, 'n');
    uint32 id = 0;
    // One element is enough even for the case with n = 65536, because the count has to be refused
    // before the arrays are touched. The request carries the count in two bytes, so 65535 is the
    // largest it could hold.
    QDCtStatusInfo info[1];
    int32 codes[1];
    uint32 ids[1] = {1};
    int rubbish = 0;
    // A non-null pointer that did not come from nt_connect. Combined with n = 0 it yields 119545
    // and not 119502, which fixes the order of the checks: count first, then handle.
    QDHANDLE bad = &rubbish;

    // The cases that alter a struct work on their own copy of ok, dev or grp, so no case affects
    // the next.
    struct Case {
        const char* name;
        std::function<int32()> call;
        int32 code;
    } cases[] = {
        {"type -1", [&] { QDCollector c = ok; c.nType = -1; return ct_add_collector(h, &c); }, 119667},
        {"type 4", [&] { QDCollector c = ok; c.nType = 4; return ct_add_collector(h, &c); }, 119667},
        {"empty name on add", [&] { QDCollector c = ok; c.szName[0] = 0; return ct_add_collector(h, &c); }, 112202},
        {"64-byte name without NUL", [&] { QDCollector c = ok; memset(c.szName, 'n', 64);
                                           return ct_add_collector(h, &c); }, 119629},
        {"description of 128 bytes", [&] { QDCollector c = ok; memset(c.szDescription, 'd', 128);
                                           return ct_modify_collector(h, 1, &c); }, 119629},
        {"null collector", [&] { return ct_add_collector(h, nullptr); }, 119501},
        {"device address of 32 bytes", [&] { QDDevice d = dev; memset(d.szAddr, 'a', 32);
                                             return ct_add_device(h, &d); }, 119629},
        {"scan group extra parameters of 512 bytes", [&] { QDScanGroup g = grp; memset(g.szExtParam, 'e', 512);
                                                           return ct_add_scan_group(h, &g); }, 119629},
        {"lookup by a 64-byte name", [&] { return ct_query_collector_id_by_name(h, name64.c_str(), &id); }, 119501},
        {"lookup by an empty name", [&] { return ct_query_device_id_by_name(h, 1, "", &id); }, 119501},
        {"lookup into null", [&] { return ct_query_scan_group_id_by_name(h, 1, "g", nullptr); }, 119501},
        {"delete collector 0", [&] { return ct_delete_collector(h, 0); }, 119738},
        {"delete device 0", [&] { return ct_delete_device(h, 0); }, 119739},
        {"delete scan group 0", [&] { return ct_delete_scan_group(h, 0); }, 119740},
        {"query into null", [&] { return ct_query_device(h, 1, nullptr); }, 119501},
        {"interval into null", [&] { return ct_query_update_status_inter(h, nullptr); }, 119501},
        {"status n = 0, bad handle", [&] { return ct_query_collector_status(bad, ids, 0, info, codes); }, 119545},
        {"status n = 65536", [&] { return ct_query_device_status(h, ids, 65536, info, codes); }, 119545},
        {"status bad handle", [&] { return ct_query_device_status(bad, ids, 1, info, codes); }, 119502},
        {"list bad handle", [&] { QDHANDLE it; return ct_query_all_collectors(bad, &it); }, 119502},
        {"list into null", [&] { return ct_query_devices_of_collector(h, 1, nullptr); }, 119501},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_TRUE(calls().empty()) << c.name;
        sim->clearLog();
    }

    // A 63-byte name is taken; modify sends an empty name.
    QDCollector c63 = ok;
    // Fills bytes 0 to 62; byte 63 is still zero from cleared() and ends the name.
    memset(c63.szName, 'n', 63);
    EXPECT_EQ(ct_add_collector(h, &c63), 0);
    QDCollector empty = cleared<QDCollector>();
    // The not-found code is the node's answer, so the empty name passed the client's checks here,
    // whereas adding a collector with an empty name stops at 112202.
    EXPECT_EQ(ct_modify_collector(h, 12345, &empty), kDnErrCtNotFound);
    EXPECT_EQ(calls().size(), 2u);

    // A connection timeout of 0.
    setTimeout(0);
    // The arguments below are valid, so the zero timeout is the only reason left for a refusal.
    // The log still holds the two requests from above and must be emptied first.
    sim->clearLog();
    EXPECT_EQ(ct_add_collector(h, &ok), 119544);
    EXPECT_EQ(ct_query_collector_status(h, ids, 1, info, codes), 119544);
    EXPECT_TRUE(calls().empty());
}

// Pins the layout of five requests. The order of the calls matters, because sent[0] to sent[4] are
// matched by position.
TEST_F(AdminCt, RequestBytes)
{
    uint32 cid = ct->addCollector("c7");
    ASSERT_EQ(cid, 1u);
    QDCollector c = cleared<QDCollector>();
    strcpy(c.szName, "abc");
    c.nType = 2;
    ASSERT_EQ(ct_add_collector(h, &c), 0);
    QDCtStatusInfo info[1];
    int32 codes[1];
    uint32 ids[1] = {7};
    // The only collectors are 1 and 2, so ID 7 is unknown. With no entry succeeding, the call
    // returns that entry's code; StatusAndHistory shows the different result for a mix.
    EXPECT_EQ(ct_query_collector_status(h, ids, 1, info, codes), kDnErrCtNotFound);
    EXPECT_EQ(codes[0], kDnErrCtNotFound);
    int32 interval = 0;
    ct->setInterval(45);
    EXPECT_EQ(ct_query_update_status_inter(h, &interval), 0);
    EXPECT_EQ(interval, 45);
    uint32 id = 0;
    EXPECT_EQ(ct_query_device_id_by_name(h, 1, "ab", &id), kDnErrCtNotFound);
    EXPECT_EQ(ct_delete_device(h, 5), kDnErrCtNotFound);

    std::vector<Request> sent = calls();
    ASSERT_EQ(sent.size(), 5u);
    // Numbers go low byte first, and a text is preceded by a two-byte length that includes its
    // terminator: "abc" becomes 04 00 61 62 63 00. The type follows as 02, and the two empty texts
    // are 01 00 00 each.
    EXPECT_EQ(rawHex(sent[0]), hexOf("0A 00 00 00 4A 00 04 00 61 62 63 00 02 01 00 00 01 00 00"));
    EXPECT_EQ(rawHex(sent[1]), hexOf("0A 00 00 00 AF 00 01 01 00 07 00 00 00"));
    EXPECT_EQ(rawHex(sent[2]), hexOf("0A 00 00 00 B0 00"));
    EXPECT_EQ(rawHex(sent[3]), hexOf("0A 00 00 00 54 00 01 00 00 00 03 00 61 62 00"));
    EXPECT_EQ(rawHex(sent[4]), hexOf("0A 00 00 00 51 00 05 00 00 00"));
}

TEST_F(AdminCt, Pages)
{
    // At 1000 per page, 2500 collectors need three requests, for 1000, 1000 and 500. The second
    // asks from ID 1001 (E9 03 00 00) for 1000 entries (E8 03 00 00).
    for (int i = 0; i < 2500; ++i)
        ct->addCollector("c" + std::to_string(i));
    QDHANDLE it = nullptr;
    ASSERT_EQ(ct_query_all_collectors(h, &it), 0);
    std::vector<QDCollector> all = drain<QDCollector>(it);
    ASSERT_EQ(all.size(), 2500u);
    for (uint32 i = 0; i < 2500; ++i)
        ASSERT_EQ(all[i].nID, i + 1) << "each collector once, in order";
    EXPECT_EQ(sim->requestCount(kDnCmdCtQueryAllCollectors), 3u);
    std::vector<Request> pages = sim->requests(kDnCmdCtQueryAllCollectors);
    EXPECT_EQ(rawHex(pages[1]), hexOf("0A 00 00 00 4D 00 E9 03 00 00 E8 03 00 00"));

    // Scripted device pages.
    auto page = [](int32 count, int records, const std::string& tail) {
        ByteWriter w;
        w.i32(0).i32(count);
        for (int i = 0; i < records; ++i)
            w.u32(uint32_t(100 + i)).u32(1).dnString("d").dnString("a").i32(0).i16(0).i32(0).dnString("").u8(0)
                .dnString("").u32(7);
        w.bytes(hex_bytes(tail).data(), hex_bytes(tail).size());
        return w.take();
    };
    // The start is compared only when the code is 0. For example, a tail of 04 00 00 00 gives 4,
    // which is below the current start of 5, hence 119602; 0A 00 00 00 FF FF gives 10 and the two
    // extra bytes are ignored. With a count of 0 no next start is needed and 9 stays. A reply of
    // two bytes cannot hold the four-byte result code and gives 116201, not 119613.
    struct Case {
        const char* name;
        Bytes reply;
        uint32 start;
        int32 code;
        uint32 startAfter;
    } cases[] = {
        {"1001 for 1000 wanted", page(1001, 0, ""), 0, 119601, 0},
        {"next start id below the current", page(1, 1, "04 00 00 00"), 5, 119602, 5},
        {"next start id missing", page(1, 1, "04 00 00"), 0, 119613, 0},
        {"bytes after the next start id", page(1, 1, "0A 00 00 00 FF FF"), 0, 0, 10},
        {"count 0 keeps the start", page(0, 0, ""), 9, 0, 9},
        {"count missing", ByteWriter().i32(0).take(), 0, 119613, 0},
        {"result code cut", Bytes{0, 0}, 0, 116201, 0},
    };
    std::vector<QDDevice> buf(1000);
    for (const Case& c : cases) {
        Bytes reply = c.reply;
        // The handler stays installed after this pass of the loop, so it keeps its own copy of the
        // reply.
        sim->setHandler(kDnCmdCtQueryDevices, [reply](const Request&) { return Reply(reply); });
        uint32 start = c.start;
        int32 count = 1000;
        EXPECT_EQ(ct_query_all_devices_of_collector_in(h, &start, buf.data(), &count, 1), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(start, c.startAfter) << c.name;
        }
    }
}

TEST_F(AdminCt, StatusAndHistory)
{
    uint32 cid = ct->addCollector("c");
    uint32 did = ct->addDevice(cid, "d");
    ct->setStatus(1, cid, {3, 40, 38});
    uint32 ids[2] = {cid, 999};
    QDCtStatusInfo info[2];
    memset(info, 0, sizeof info);
    int32 codes[2] = {0, 0};
    // One known and one unknown ID: the call as a whole returns 119685, and codes tells which
    // entry failed.
    EXPECT_EQ(ct_query_collector_status(h, ids, 2, info, codes), 119685);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], kDnErrCtNotFound);
    EXPECT_EQ(info[0].nStatusValue, 3);
    EXPECT_EQ(info[0].nTotalTag, 40);
    EXPECT_EQ(info[0].nActiveTag, 38);

    // Replies cut inside the second entry keep the first and the preset.
    struct Cut {
        const char* name;
        size_t keep;
        int32 second;  // the second code: still the preset, or read before the cut
    } cuts[] = {{"before the second code", 4 + 14 + 2, 119685}, {"inside the second status", 4 + 14 + 4 + 5, 0}};
    ct->setStatus(2, did, {1, 2, 3});
    // The same known device twice, so the node's real second code is 0 and cannot be confused with
    // the preset 119685.
    uint32 devs[2] = {did, did};
    for (const Cut& c : cuts) {
        sim->shapeReplies(kDnCmdCtQueryStatus, Shape::Short, 1, c.keep);
        // Clearing the codes proves that a 119685 found afterwards was written by this call.
        codes[0] = codes[1] = 0;
        EXPECT_EQ(ct_query_device_status(h, devs, 2, info, codes), 119613) << c.name;
        EXPECT_EQ(codes[0], 0) << c.name;
        EXPECT_EQ(codes[1], c.second) << c.name;
    }
    // Three bytes do not even cover the result code. This call reports 119613 for that, unlike the
    // device listing in Pages.
    sim->shapeReplies(kDnCmdCtQueryStatus, Shape::Short, 1, 3);
    EXPECT_EQ(ct_query_device_status(h, devs, 2, info, codes), 119613);

    // The history of the status tags.
    QDCollector c = cleared<QDCollector>();
    ASSERT_EQ(ct_query_collector(h, cid, &c), 0);
    QDRecord rec = cleared<QDRecord>();
    rec.nSec = 1700000000;
    rec.nQuality = 5;
    rec.nTagType = QD_TAG_TYPE_INT32;
    ASSERT_EQ(sn_save_snapshot(h, c.nStatusTagID, &rec), 0);
    // The window reaches one second to either side of the saved record at 1700000000.
    QDTime t0 = {1699999999, 0}, t1 = {1700000001, 0};
    QDRecord out[4];
    int32 n = 4;
    EXPECT_EQ(ct_query_collector_status_rec(h, cid, &t0, &t1, &n, out), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].nQuality, 5);
    // n is the capacity going in and the number of records coming out, so it must be set again.
    // The device has a current status from setStatus, but nothing was saved to its tag, so success
    // with 0 records is expected.
    n = 4;
    EXPECT_EQ(ct_query_device_status_rec(h, did, &t0, &t1, &n, out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ct_query_device_status_rec(h, 777, &t0, &t1, &n, out), kDnErrCtNotFound);
}

TEST_F(AdminCt, DeviceStatusWriterSavesInBatches)
{
    get_global_var()->set_mode(1);  // records carry their type: no type lookups
    uint32 cid = ct->addCollector("big");
    std::vector<uint32> devs;
    // 10001 devices are one more than a batch of 10000 holds, which forces a second save with a
    // single record.
    for (int i = 0; i < 10001; ++i)
        devs.push_back(ct->addDevice(cid, "d" + std::to_string(i)));
    uint32 empty = ct->addCollector("empty");
    sim->clearLog();

    // A collector without devices is a success and sends no save at all.
    EXPECT_EQ(UpdateDeviceStatusOfCollector(h, empty, 1700000000, 0, 1), 0);
    EXPECT_EQ(sim->requestCount(kDnCmdSaveSnapshots), 0u);

    EXPECT_EQ(UpdateDeviceStatusOfCollector(h, cid, 1700000000, 250, 0xFFF9), 0);
    std::vector<Request> saves = sim->requests(kDnCmdSaveSnapshots);
    ASSERT_EQ(saves.size(), 2u);
    // The body of a save starts with its record count in two bytes.
    EXPECT_EQ(ByteReader(saves[0].body).u16(), 10000);
    EXPECT_EQ(ByteReader(saves[1].body).u16(), 1);
    DnCollectors::Device last;
    ASSERT_TRUE(ct->device(devs.back(), &last));
    DnHistory::Value v;
    ASSERT_TRUE(history->snapshot(last.statusTag, &v));
    EXPECT_EQ(v.sec, 1700000000);
    EXPECT_EQ(v.msec, 250);
    // 0xFFF9 is 65529 and has the top bit of 16 set, so the comparison would fail if the quality
    // were sign-extended to -7 on the way.
    EXPECT_EQ(v.quality, 0xFFF9);

    // A failing save is returned; the other batch is still saved. The node
    // fails the first batch: one of its status tags is gone.
    sim->clearLog();
    DnCollectors::Device first;
    ASSERT_TRUE(ct->device(devs.front(), &first));
    // Only the tag goes; the device is still listed with its tag ID, so the writer still tries to
    // save to it.
    tags->removeTag(first.statusTag);
    EXPECT_EQ(UpdateDeviceStatusOfCollector(h, cid, 1700000001, 0, 1), 119609) << "the save's partial result";
    EXPECT_EQ(sim->requestCount(kDnCmdSaveSnapshots), 2u);
    // The last device is in the second batch, and its new time shows that the writer went on after
    // the first batch failed.
    ASSERT_TRUE(history->snapshot(last.statusTag, &v));
    EXPECT_EQ(v.sec, 1700000001);

    // A listing that fails.
    sim->injectResult(kDnCmdCtQueryDevices, 117778, 1);
    // The code of the failed listing comes back unchanged.
    EXPECT_EQ(UpdateDeviceStatusOfCollector(h, cid, 1700000002, 0, 1), 117778);
}

// Eight threads make 50 lookups each over one connection. Every thread asks for a name of its own,
// so a reply handed to the wrong thread shows up as another collector's ID.
TEST_F(AdminCt, ThreadsLookUpOnOneHandle)
{
    std::vector<uint32> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(ct->addCollector("col" + std::to_string(i)));
    std::vector<std::thread> threads;
    // One counter per thread, written by that thread alone and read after the joins, so the test
    // needs no lock. The ids are complete before the first thread starts and are only read from
    // then on.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::string name = "col" + std::to_string(t);
            for (int k = 0; k < 50; ++k) {
                uint32 id = 0;
                if (ct_query_collector_id_by_name(h, name.c_str(), &id) != 0 || id != ids[t])
                    ++wrong[t];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << t;
}
