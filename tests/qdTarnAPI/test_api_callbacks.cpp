// Snapshot, value-change, alarm, SPC and REST subscriptions: what reaches
// the simulated data nodes, which notices reach which callback, and the
// pull caches.
// ctest-label: sim
// ctest-label: tsan
#include <algorithm>
#include <set>
#include <thread>

#include "cb_fixture.h"

using namespace cbtest;

namespace {

// One snapshot callback as it was received. cb is the template number of the callback that got it,
// which tells the registrations apart.
struct Delivery {
    int cb;
    uint32 id;
    float value;
};
// Guards both lists below. Callbacks append to them while the test thread polls, so each access
// has to hold it.
std::mutex g_mtx;
std::vector<Delivery> g_sn;
std::vector<std::pair<int, uint32>> g_am;  // (callback * 10 + change, alarm tag id)

// Each K makes a separate function with its own address, so a test can register several callbacks
// and see which one was called. The value is copied out at once, and the pointer is not kept.
template <int K>
void SnCb(uint32 id, const QD3Record* r)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_sn.push_back({K, id, r->value.fFloat32});
}

// Packs callback and change into one number: change 3 received by AmCb<1> is stored as 13, and by
// AmCb<2> as 23.
template <int K>
void AmCb(QD3_AM_CHANGE change, const QD3AlarmRecord* r)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_am.push_back({K * 10 + static_cast<int>(change), r->nAlarmTagID});
}

// Uses the base 90 so that SPC deliveries can share the list with AmCb<1> and AmCb<2> without
// their codes meeting. Change 1 becomes 91.
void SpcCb(QD3_AM_CHANGE change, const QD3SpcRecord* r)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_am.push_back({90 + static_cast<int>(change), r->nSPCTagID});
}

// The count also serves as a position: a test notes it before pushing and hands it to Since to see
// only what came later.
size_t SnCount()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_sn.size();
}
size_t AmCount()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_am.size();
}

class Callbacks : public CbNodes {
protected:
    void SetUp() override
    {
        // The lists are globals and outlive a test, so they are emptied before any node is added
        // or connected. The inner block releases the lock before the host connects.
        CbNodes::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_sn.clear();
            g_am.clear();
        }
        AddCbNode(2);
        AddCbNode(5);
        ConnectHost();
    }
    // Pushes one float change per local id from a node and waits until the
    // node's entry after them (a marker on tag 1, subscribed by the test)
    // arrived, so that dropped notices are known to be dropped.
    void Push(uint32 node, uint16 type, std::vector<std::pair<uint32, float>> changes)
    {
        // All changes travel in one notice body, in the order given. Push itself does not wait for
        // delivery; PushAndSettle does.
        qdsim::Bytes body;
        for (const auto& c : changes) {
            qdsim::Bytes e = FloatEntry(c.first, c.second);
            body.insert(body.end(), e.begin(), e.end());
        }
        ASSERT_EQ(Server(node).notifyDataNode(type, body), 0);
    }
    void PushAndSettle(uint32 node, std::vector<std::pair<uint32, float>> changes)
    {
        // Taken before the push, so that a marker left from an earlier push is not mistaken for
        // this one.
        const size_t before = SnCount();
        // Placed last in the same notice, so once it is delivered the entries before it have been
        // handled too. The calling test must have subscribed tag 1 of this node with an SnCb
        // callback, or the wait runs out.
        changes.push_back({1, -1.0f});  // the marker
        Push(node, qdsim::kDnNotifySnapshot, changes);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(g_mtx);
            for (size_t i = before; i < g_sn.size(); ++i)
                if (g_sn[i].id == TagID(node, 1))
                    return true;
            return false;
        }));
    }
    // Deliveries after position from, markers left out.
    std::vector<std::tuple<int, uint32, float>> Since(size_t from)
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        std::vector<std::tuple<int, uint32, float>> out;
        // The low 25 bits are the local id, and local id 1 is the marker on either node. A test
        // that uses Since must therefore not use tag 1 for real data.
        for (size_t i = from; i < g_sn.size(); ++i)
            if ((g_sn[i].id & 0x1FFFFFF) != 1)
                out.emplace_back(g_sn[i].cb, g_sn[i].id, g_sn[i].value);
        return out;
    }
};

TEST_F(Callbacks, ArgumentCodes)
{
    uint32 id = TagID(2, 5);
    QDRegInfo info = {id, 1};
    struct Case {
        const char* name;
        int32 rc;
        int32 want;
    };
    // The calls run while the table is being built. The loop below only compares the stored
    // results, with the row's name to identify a failure.
    const Case cases[] = {
        {"sn count 0", sn3_register_callback(0, &id, SnCb<1>), 119579},
        {"sn null", sn3_register_callback(1, nullptr, SnCb<1>), 119501},
        {"vc count -1", sn3_register_value_change_callback(-1, &id, SnCb<1>), 119579},
        {"vc null", sn3_register_value_change_callback(1, nullptr, SnCb<1>), 119501},
        {"some count 0", sn3_unregister_callback_of_sometag(0, &id), 119579},
        {"some null", sn3_unregister_callback_of_sometag(1, nullptr), 119501},
        {"rest count 0", sn3_register_rest(0, &info), 119579},
        {"rest null", sn3_register_rest(1, nullptr), 119501},
        {"unrest count 0", sn3_unregister_callback_rest(0, &info), 119579},
        {"unrest null", sn3_unregister_callback_rest(1, nullptr), 119501},
        {"spc null", spc3_register_alarm_record_info(nullptr), 119501},
        {"pull null", sn3_get_callback_sn(nullptr, nullptr, nullptr), 119501},
        {"vc pull null", sn3_get_callback_sn_value_change(nullptr, nullptr, nullptr), 119501},
        {"am pull null", am3_get_callback_am(nullptr, nullptr), 119501},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rc, c.want) << c.name;
    // A rejected call must leave nothing behind: no request at the node and no entry in the
    // subscription maps.
    EXPECT_EQ(Server(2).requestCount(kSnReg) + Server(2).requestCount(kRestReg), 0u);
    EXPECT_TRUE(Mgr().pfn_class.map_ids_sn_.empty());
    EXPECT_TRUE(Mgr().pfn_class.map_pfn_spc_.empty());
    // Frees that free nothing.
    sn3_free_callback_sn(0, &id, nullptr);
    sn3_free_callback_sn(1, nullptr, nullptr);
    am3_free_callback_am(0, nullptr);
}

TEST_F(Callbacks, SnapshotSubscriptionsAcrossRegistrations)
{
    std::vector<uint32> first = {TagID(2, 1), TagID(2, 5), TagID(2, 6)};
    ASSERT_EQ(sn3_register_callback(3, first.data(), SnCb<1>), 0);
    // Tag 6 is already subscribed and 7 is named twice, so the node should be asked for 7 alone,
    // and once.
    std::vector<uint32> second = {TagID(2, 6), TagID(2, 7), TagID(2, 7)};
    ASSERT_EQ(sn3_register_callback(3, second.data(), SnCb<2>), 0);
    std::vector<qdsim::Request> regs = Server(2).requests(kSnReg);
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(RegIDs(regs[0]), (std::vector<uint32>{1, 5, 6}));  // node-local
    EXPECT_EQ(RegIDs(regs[1]), (std::vector<uint32>{7}));        // only the new one
    EXPECT_EQ(Mgr().pfn_class.vec_ids_sn_, (std::vector<uint32>{TagID(2, 1), TagID(2, 5), TagID(2, 6), TagID(2, 7)}));

    size_t at = SnCount();
    // SnCb<2> now receives tag 5 as well, which only the first call named: the newer callback
    // takes over all ids held. Tag 8 was never subscribed and is dropped.
    PushAndSettle(2, {{5, 5.5f}, {6, 6.5f}, {7, 7.5f}, {8, 8.5f}});
    EXPECT_EQ(Since(at), (std::vector<std::tuple<int, uint32, float>>{
                             {2, TagID(2, 5), 5.5f}, {2, TagID(2, 6), 6.5f}, {2, TagID(2, 7), 7.5f}}));

    // 6 forgotten without a request.
    uint32 six = TagID(2, 6);
    ASSERT_EQ(sn3_unregister_callback_of_sometag(1, &six), 0);
    at = SnCount();
    // The node still sends tag 6, since it was never told to stop. The library drops the notice.
    PushAndSettle(2, {{5, 1.0f}, {6, 2.0f}});
    EXPECT_EQ(Since(at), (std::vector<std::tuple<int, uint32, float>>{{2, TagID(2, 5), 1.0f}}));
    EXPECT_EQ(Server(2).requestCount(qdsim::kDnCmdUnregisterSomeTags), 0u);

    // Unsubscribing drops the callback and keeps the ids: the next callback
    // gets the old ids and the new one; no new id means no request.
    ASSERT_EQ(sn3_unregister_callback(), 0);
    uint32 eight = TagID(2, 8);
    ASSERT_EQ(sn3_register_callback(1, &eight, SnCb<3>), 0);
    EXPECT_EQ(RegIDs(Server(2).requests(kSnReg).back()), (std::vector<uint32>{8}));
    uint32 again = TagID(2, 5);
    // Tag 5 is still on the list from the first registration, so the request count stays at the
    // three made so far.
    ASSERT_EQ(sn3_register_callback(1, &again, SnCb<3>), 0);
    EXPECT_EQ(Server(2).requestCount(kSnReg), 3u);
    at = SnCount();
    PushAndSettle(2, {{5, 3.0f}, {7, 4.0f}, {8, 5.0f}});
    EXPECT_EQ(Since(at), (std::vector<std::tuple<int, uint32, float>>{
                             {3, TagID(2, 5), 3.0f}, {3, TagID(2, 7), 4.0f}, {3, TagID(2, 8), 5.0f}}));
}

TEST_F(Callbacks, NoticesCarryTheirNodesIDs)
{
    std::vector<uint32> ids = {TagID(5, 1), TagID(5, 7), TagID(2, 1)};
    ASSERT_EQ(sn3_register_callback(3, ids.data(), SnCb<1>), 0);
    EXPECT_EQ(RegIDs(Server(5).requests(kSnReg).back()), (std::vector<uint32>{1, 7}));
    EXPECT_EQ(RegIDs(Server(2).requests(kSnReg).back()), (std::vector<uint32>{1}));
    // Node 2's tag 7 is not subscribed; node 5's is.
    const size_t at = SnCount();
    // Both nodes have a tag 7, but only node 5's is subscribed, so matching on the local id alone
    // would deliver 2.0 as well. Each push settles before the next, which fixes the order of
    // deliveries.
    PushAndSettle(2, {{7, 2.0f}});
    PushAndSettle(5, {{7, 5.0f}});
    EXPECT_EQ(Since(at), (std::vector<std::tuple<int, uint32, float>>{{1, TagID(5, 7), 5.0f}}));

    uint32 more = TagID(2, 7);
    ASSERT_EQ(sn3_register_callback(1, &more, SnCb<1>), 0);
    const size_t at2 = SnCount();
    // With both tags subscribed, the same local id arrives twice, and only the node part of the id
    // tells the two apart.
    PushAndSettle(2, {{7, 2.5f}});
    PushAndSettle(5, {{7, 5.5f}});
    EXPECT_EQ(Since(at2), (std::vector<std::tuple<int, uint32, float>>{{1, TagID(2, 7), 2.5f},
                                                                       {1, TagID(5, 7), 5.5f}}));
}

TEST_F(Callbacks, ValueChangeUnsubscriptionForgetsTheIDs)
{
    std::vector<uint32> ids = {TagID(2, 3), TagID(5, 4)};
    ASSERT_EQ(sn3_register_value_change_callback(2, ids.data(), nullptr), 0);
    EXPECT_EQ(RegIDs(Server(2).requests(kVcReg).back()), (std::vector<uint32>{3}));
    EXPECT_EQ(RegIDs(Server(5).requests(kVcReg).back()), (std::vector<uint32>{4}));
    // Tag 4 is subscribed on node 5 but not on node 2, so of these two entries only tag 3 may
    // reach the cache.
    Push(2, qdsim::kDnNotifyValueChange, {{3, 1.0f}, {4, 2.0f}});
    int32 n = 0;
    uint32* got = nullptr;
    QD3Record* recs = nullptr;
    // With a null callback, notices gather in a list for pulling. The list is filled by another
    // thread, so it is read under its own lock.
    ASSERT_TRUE(WaitFor([&] {
        std::shared_lock<std::shared_mutex> lock(dnmgr::Api().globalvar.mtx_list_value_change_notify_sn_);
        return !dnmgr::Api().globalvar.list_value_change_notify_sn_.empty();
    }));
    ASSERT_EQ(sn3_get_callback_sn_value_change(&n, &got, &recs), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(got[0], TagID(2, 3));
    EXPECT_FLOAT_EQ(recs[0].value.fFloat32, 1.0f);
    // The pull hands over two arrays, which the caller gives back with the same count once done
    // with them.
    sn3_free_callback_sn(n, got, recs);
    ASSERT_EQ(sn3_unregister_value_change_callback(), 0);
    // Here the ids go as well, whereas snapshot unsubscription keeps them for the next callback.
    EXPECT_TRUE(Mgr().pfn_class.map_ids_sn_value_change_.empty());
}

TEST_F(Callbacks, PullCaches)
{
    // Empty.
    int32 n = 7;
    // Pointers that are neither null nor usable, together with n = 7, show that an empty pull
    // overwrites all three outputs.
    uint32* ids = reinterpret_cast<uint32*>(1);
    QD3Record* recs = reinterpret_cast<QD3Record*>(1);
    ASSERT_EQ(sn3_get_callback_sn(&n, &ids, &recs), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(recs, nullptr);

    // Capacity 3, five notices: the first three stay.
    ut3_set_sn_callback_cache_capacity(3);
    std::vector<uint32> subs = {TagID(2, 1), TagID(2, 2), TagID(2, 3), TagID(2, 4), TagID(2, 5)};
    ASSERT_EQ(sn3_register_callback(5, subs.data(), nullptr), 0);
    Push(2, qdsim::kDnNotifySnapshot, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    // A value change behind them shows that all five were handled.
    uint32 marker = TagID(2, 6);
    // The full snapshot list stays at 3 and so cannot tell when notices four and five have been
    // handled. The value-change list is separate, and an entry there shows that the earlier notice
    // is done.
    ASSERT_EQ(sn3_register_value_change_callback(1, &marker, nullptr), 0);
    Push(2, qdsim::kDnNotifyValueChange, {{6, 6}});
    ASSERT_TRUE(WaitFor([] {
        std::shared_lock<std::shared_mutex> lock(dnmgr::Api().globalvar.mtx_list_value_change_notify_sn_);
        return !dnmgr::Api().globalvar.list_value_change_notify_sn_.empty();
    }));
    ASSERT_EQ(sn3_get_callback_sn(&n, &ids, &recs), 0);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i], TagID(2, i + 1));
        EXPECT_FLOAT_EQ(recs[i].value.fFloat32, float(i + 1));
    }
    sn3_free_callback_sn(n, ids, recs);
}

TEST_F(Callbacks, PullsAtMost65535OldestFirst)
{
    // Raised above the 70000 notices, so that only the limit of a single pull can cut the result
    // short.
    ut3_set_sn_callback_cache_capacity(100000);
    uint32 one = TagID(2, 1);
    ASSERT_EQ(sn3_register_callback(1, &one, nullptr), 0);
    qdsim::Bytes body;
    // Each value equals its position, so the first and last records of a pull show which part of
    // the list it took. A float holds whole numbers of this size exactly.
    for (int i = 0; i < 70000; ++i) {
        qdsim::Bytes e = FloatEntry(1, float(i));
        body.insert(body.end(), e.begin(), e.end());
    }
    ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifySnapshot, body), 0);
    ASSERT_TRUE(WaitFor([] {
        std::shared_lock<std::shared_mutex> lock(dnmgr::Api().globalvar.mtx_list_time_change_notify_sn_);
        return dnmgr::Api().globalvar.list_time_change_notify_sn_.size() == 70000;
    }));
    int32 n = 0;
    uint32* ids = nullptr;
    QD3Record* recs = nullptr;
    ASSERT_EQ(sn3_get_callback_sn(&n, &ids, &recs), 0);
    ASSERT_EQ(n, 65535);
    EXPECT_FLOAT_EQ(recs[0].value.fFloat32, 0.0f);
    EXPECT_FLOAT_EQ(recs[65534].value.fFloat32, 65534.0f);
    sn3_free_callback_sn(n, ids, recs);
    ASSERT_EQ(sn3_get_callback_sn(&n, &ids, &recs), 0);
    // The rest of the list: 70000 - 65535 = 4465. It starts with value 65535, so nothing was lost
    // or repeated between the two pulls.
    ASSERT_EQ(n, 4465);
    EXPECT_FLOAT_EQ(recs[0].value.fFloat32, 65535.0f);
    sn3_free_callback_sn(n, ids, recs);
}

TEST_F(Callbacks, PulledStringKeepsItsBytes)
{
    uint32 one = TagID(2, 1);
    ASSERT_EQ(sn3_register_callback(1, &one, nullptr), 0);
    auto push = [&](const std::string& s) {
        ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifySnapshot,
                                           qdsim::dnSnapshotEntry(1, 1, 0, 192, QD3_TAG_TYPE_STRING,
                                                                  qdsim::dnStrBlobValue(s))),
                  0);
    };
    // The length 6 takes in the terminating zero, which the EXPECT_STREQ below needs in order to
    // find the end of the string.
    push(std::string("first", 6));
    ASSERT_TRUE(WaitFor([] {
        std::shared_lock<std::shared_mutex> lock(dnmgr::Api().globalvar.mtx_list_time_change_notify_sn_);
        return !dnmgr::Api().globalvar.list_time_change_notify_sn_.empty();
    }));
    int32 n = 0;
    uint32* ids = nullptr;
    QD3Record* recs = nullptr;
    ASSERT_EQ(sn3_get_callback_sn(&n, &ids, &recs), 0);
    ASSERT_EQ(n, 1);
    // Sent while the first result is still held. If the pulled record shared its buffer with the
    // cache or the receiver, its text could now change.
    push(std::string("second", 7));
    // The pull above emptied the list, so an entry in it now can only be the second string.
    ASSERT_TRUE(WaitFor([] {
        std::shared_lock<std::shared_mutex> lock(dnmgr::Api().globalvar.mtx_list_time_change_notify_sn_);
        return !dnmgr::Api().globalvar.list_time_change_notify_sn_.empty();
    }));
    ASSERT_EQ(recs[0].nTagType, QD3_TAG_TYPE_STRING);
    ASSERT_EQ(recs[0].value.strBlob.nLenBuf, 6);
    EXPECT_STREQ(recs[0].value.strBlob.pBuf, "first");
    sn3_free_callback_sn(n, ids, recs);
}

qdsim::Bytes AlarmBody(uint8_t change, uint32 local)
{
    qdsim::DnAlarmRecord r;
    r.tagId = local;
    r.start.sec = 100;
    return qdsim::dnAlarmNotifyBody(change, r);
}

TEST_F(Callbacks, AlarmRegistrationsAndDelivery)
{
    // Two threads: the nodes hear of alarms once each.
    ASSERT_EQ(am3_register_alarm_record_info(AmCb<1>), 0);
    EXPECT_EQ(am3_register_alarm_record_info(AmCb<2>), 0);  // the first stays
    // Registrations are kept per thread, so this one adds a second entry beside the main thread's.
    // Its null callback asks for alarms to be cached for pulling. The join makes sure it is
    // registered before any notice is sent.
    std::thread other([] { EXPECT_EQ(am3_register_alarm_record_info(nullptr), 0); });
    other.join();
    ASSERT_EQ(spc3_register_alarm_record_info(SpcCb), 0);
    // Three alarm registrations from two threads lead to one alarm request per node, and the SPC
    // registration to one of its own.
    for (uint32 node : {2u, 5u}) {
        EXPECT_EQ(Server(node).requestCount(kAmReg), 1u) << node;
        EXPECT_EQ(Server(node).requestCount(kSpcReg), 1u) << node;
    }
    EXPECT_EQ(Mgr().pfn_class.map_pfn_am_.size(), 2u);

    // Change codes: 0 NEW, 1 ACK, 2 RESTORE, 9 COMMENT; ids of their node.
    ASSERT_EQ(Server(5).notifyDataNode(qdsim::kDnNotifyAlarm, AlarmBody(0, 3)), 0);
    ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifyAlarm, AlarmBody(1, 3)), 0);
    ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifyAlarm, AlarmBody(2, 3)), 0);
    ASSERT_EQ(Server(2).notifyDataNode(qdsim::kDnNotifyAlarm, AlarmBody(9, 3)), 0);
    qdsim::DnSpcAlarmRecord spc;
    spc.tagId = 4;
    ASSERT_EQ(Server(5).notifyDataNode(qdsim::kDnNotifySpcAlarm, qdsim::dnSpcAlarmNotifyBody(1, spc)), 0);
    // Four alarms and one SPC alarm. Had AmCb<2> been registered as well, the count would go past
    // 5.
    ASSERT_TRUE(WaitFor([] { return AmCount() == 5; }));
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        // The notices come from two nodes and may arrive in any order, so they are compared as
        // multisets. Node code 9 is delivered as change 3, which makes 13.
        std::multiset<std::pair<int, uint32>> got(g_am.begin(), g_am.end());
        std::multiset<std::pair<int, uint32>> want = {{10, TagID(5, 3)}, {11, TagID(2, 3)}, {12, TagID(2, 3)},
                                                      {13, TagID(2, 3)}, {91, TagID(5, 4)}};
        EXPECT_EQ(got, want);
    }
    // The other thread's null entry cached each alarm.
    int32 n = 0;
    QD3AlarmRecord* recs = nullptr;
    ASSERT_EQ(am3_get_callback_am(&n, &recs), 0);
    // The main thread pulls what was cached for the other thread's entry. The SPC alarm is not
    // among the four.
    ASSERT_EQ(n, 4);
    std::multiset<uint32> cached;
    for (int i = 0; i < n; ++i)
        cached.insert(recs[i].nAlarmTagID);
    EXPECT_EQ(cached, (std::multiset<uint32>{TagID(5, 3), TagID(2, 3), TagID(2, 3), TagID(2, 3)}));
    am3_free_callback_am(n, recs);

    // Unregistration sends nothing; later alarms reach nobody.
    ASSERT_EQ(am3_unregister_alarm_record_info(), 0);
    ASSERT_EQ(spc3_unregister_alarm_record_info(), 0);
    EXPECT_EQ(Server(2).requestCount(qdsim::kDnCmdUnregisterAlarm), 0u);
    EXPECT_TRUE(Mgr().pfn_class.map_pfn_am_.empty());
}

TEST_F(Callbacks, RestSubscriptions)
{
    QDRegInfo pair[2] = {{TagID(2, 3), 4}, {TagID(5, 1), 2}};
    ASSERT_EQ(sn3_register_rest(2, pair), 0);
    // The pair is already registered, yet node 2 is asked again, unlike a repeated snapshot
    // subscription. The local map does not grow.
    ASSERT_EQ(sn3_register_rest(1, pair), 0);
    ASSERT_EQ(Server(2).requestCount(kRestReg), 2u);
    ASSERT_EQ(Server(5).requestCount(kRestReg), 1u);
    // Whole qd3 ids, this node's entries only.
    const qdsim::Request sent = Server(2).requests(kRestReg).back();
    // The body is a count followed by id and number pairs. The count 1 belongs to the second
    // request, which named only the first pair.
    qdsim::ByteReader in(sent.body);
    EXPECT_EQ(in.i32(), 1);
    EXPECT_EQ(in.u32(), TagID(2, 3));
    EXPECT_EQ(in.u32(), 4u);
    EXPECT_EQ(Mgr().pfn_class.map_ids_sn_rest.size(), 2u);
    // The key is the tag id printed as a signed number, a plus sign and the pair's second member.
    EXPECT_EQ(Mgr().pfn_class.map_ids_sn_rest.count(std::to_string(int(TagID(2, 3))) + "+4"), 1u);

    QDRegInfo unknown = {TagID(2, 7), 1};
    // A pair that was never registered is accepted with 0, but no node hears of it.
    ASSERT_EQ(sn3_unregister_callback_rest(1, &unknown), 0);
    EXPECT_EQ(Server(2).requestCount(kRestUnreg), 0u);
    ASSERT_EQ(sn3_unregister_callback_rest(1, &pair[1]), 0);
    EXPECT_EQ(Server(5).requestCount(kRestUnreg), 1u);
    EXPECT_EQ(Server(2).requestCount(kRestUnreg), 0u);
    // Only the pair on node 2 is left. Its node was not contacted, because the request went to the
    // node of the removed pair alone.
    EXPECT_EQ(Mgr().pfn_class.vec_ids_sn_rest.size(), 1u);
}

}  // namespace
