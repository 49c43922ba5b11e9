// Pushed notifications from a simulated data node through the transport's
// callback, the message list and the dispatch thread to the process-wide
// callbacks.
// ctest-label: sim
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "qdAPI.h"
#include "qdNotifySource.h"
#include "sim/sim_dn_notify.h"
#include "sim/sim_server.h"

using namespace qdsim;

namespace {

// What a callback saw, copied during the call.
struct Seen {
    char kind;  // 's' snapshot, 'v' value change, 'a' alarm, 'p' SPC alarm
    uint32 tagId;
    int32 sec;
    int16 msec;
    uint16 quality;
    uint8 type;
    int32 i32;
    double f64;
    std::string bytes;  // string or blob value
    int8 change;
    QDAlarmRecord alarm;
    QDSPCAlarmRecord spc;
    std::string srcIP;  // the notice's connection, asked during the call
    uint16 srcPort;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

void record(const Seen& s)
{
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_seen.push_back(s);
    }
    g_cv.notify_all();
}

Seen fromRecord(char kind, uint32 tagId, const QDRecord* r)
{
    Seen s{};
    s.kind = kind;
    char ip[64] = {0};
    if (nt_get_notify_source(ip, sizeof(ip), &s.srcPort) == 0)
        s.srcIP = ip;
    s.tagId = tagId;
    s.sec = r->nSec;
    s.msec = r->nMsec;
    s.quality = r->nQuality;
    s.type = r->nTagType;
    s.i32 = r->value.nInt32;
    s.f64 = r->value.fFloat64;
    if (r->nTagType == QD_TAG_TYPE_STRING || r->nTagType == QD_TAG_TYPE_BLOB)
        s.bytes.assign(r->value.strBlob.pBuf, r->value.strBlob.nLenBuf);
    return s;
}

void onSnapshot(uint32 tagId, const QDRecord* r) { record(fromRecord('s', tagId, r)); }
void onValueChange(uint32 tagId, const QDRecord* r) { record(fromRecord('v', tagId, r)); }
void onAlarm(int8 change, const QDAlarmRecord* r)
{
    Seen s{};
    s.kind = 'a';
    s.change = change;
    s.alarm = *r;
    record(s);
}
void onSpcAlarm(int8 change, const QDSPCAlarmRecord* r)
{
    Seen s{};
    s.kind = 'p';
    s.change = change;
    s.spc = *r;
    record(s);
}

// Waits until a callback with this tag id has been seen; the deliveries
// before it are then complete too, since order is kept.
bool waitForTag(uint32 tagId, std::chrono::seconds timeout = std::chrono::seconds(10))
{
    std::unique_lock<std::mutex> lock(g_mu);
    return g_cv.wait_for(lock, timeout, [&] {
        for (const Seen& s : g_seen)
            if (s.tagId == tagId || s.alarm.nAlarmTagID == tagId || s.spc.nSPCTagID == tagId)
                return true;
        return false;
    });
}

std::vector<Seen> seen()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_seen;
}

Bytes hexBytes(const std::string& text)
{
    std::vector<char> v = hex_bytes(text);
    return Bytes(v.begin(), v.end());
}

const uint32 kSentinel = 999;

// A value-change entry used as the last message of a batch.
Bytes sentinelMessage()
{
    ByteWriter w;
    w.u16(kDnNotifyValueChange).bytes(dnSnapshotEntry(kSentinel, 1, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(7)));
    return w.take();
}

class ClientNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_seen.clear();
        }
        sim_ = SimServer::dataNode("127.0.0.1");
        ASSERT_EQ(nt_connect("127.0.0.1", sim_->port(), nullptr, 0, &h_, 5), 0);
        // Pushes go to the connections the node has taken in.
        ASSERT_TRUE(sim_->waitForConnections(1));
        QDAPICommon* p = get_global_var();
        p->set_sn_callback(onSnapshot);
        p->set_sn_value_change_callback(onValueChange);
        p->set_alarm_callback(onAlarm);
        p->set_spc_alarm_callback(onSpcAlarm);
        nt_init();
    }

    void TearDown() override
    {
        nt_release();
        QDAPICommon* p = get_global_var();
        p->set_sn_callback(nullptr);
        p->set_sn_value_change_callback(nullptr);
        p->set_alarm_callback(nullptr);
        p->set_spc_alarm_callback(nullptr);
        p->set_charset(QD_OS_CHARSET_SYS);
        EXPECT_EQ(nt_disconnect(h_), 0);
    }

    std::unique_ptr<SimServer> sim_;
    QDHANDLE h_ = nullptr;
};

// Three entries as the data node lays them out: tag 101 int32 42, tag 102
// float64 2.5, tag 103 the string "hi"; all at 1700000000 s with 250, 251
// and 252 ms; quality 192 on the first.
const char* kThreeEntries =
    "0600"
    "1300 65000000 00f15365 fa00 c000 02 2a000000"
    "1700 66000000 00f15365 fb00 0000 04 0000000000000440"
    "1400 67000000 00f15365 fc00 0000 06 0300 686900";

TEST_F(ClientNotify, SnapshotEntriesArriveInOrder)
{
    ASSERT_EQ(sim_->notify(hexBytes(kThreeEntries)), 0);
    ASSERT_TRUE(waitForTag(103));
    std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].kind, 's');
        EXPECT_EQ(s[i].tagId, 101u + i);
        EXPECT_EQ(s[i].sec, 1700000000);
        EXPECT_EQ(s[i].msec, 250 + i);
    }
    EXPECT_EQ(s[0].quality, 192);
    EXPECT_EQ(s[0].type, QD_TAG_TYPE_INT32);
    EXPECT_EQ(s[0].i32, 42);
    EXPECT_EQ(s[1].type, QD_TAG_TYPE_FLOAT64);
    EXPECT_EQ(s[1].f64, 2.5);
    EXPECT_EQ(s[2].type, QD_TAG_TYPE_STRING);
    EXPECT_EQ(s[2].bytes, std::string("hi\0", 3));

    // The same entries as value changes reach only the value-change callback.
    Bytes valueChange = hexBytes(kThreeEntries);
    valueChange[0] = uint8_t(kDnNotifyValueChange);
    ASSERT_EQ(sim_->notify(valueChange), 0);
    ASSERT_EQ(sim_->notify(sentinelMessage()), 0);
    ASSERT_TRUE(waitForTag(kSentinel));
    s = seen();
    ASSERT_EQ(s.size(), 7u);
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(s[i].kind, 'v');
        EXPECT_EQ(s[i].tagId, 101u + (i - 3));
    }
    EXPECT_EQ(s[5].bytes, std::string("hi\0", 3));
}

TEST_F(ClientNotify, TheSourceIsKnownDuringTheCallbackOnly)
{
    ASSERT_EQ(sim_->notify(sentinelMessage()), 0);
    ASSERT_TRUE(waitForTag(kSentinel));
    std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].srcIP, "127.0.0.1");
    EXPECT_EQ(s[0].srcPort, sim_->port());
    char ip[64];
    uint16 port = 0;
    EXPECT_EQ(nt_get_notify_source(ip, sizeof(ip), &port), 119502);
    EXPECT_EQ(nt_get_notify_source(nullptr, 64, &port), 119501);
    EXPECT_EQ(nt_get_notify_source(ip, 0, &port), 119501);
}

// Each case is pushed, followed by a sentinel; what came before the
// sentinel is what the case delivered.
TEST_F(ClientNotify, BrokenAndUnhandledMessages)
{
    const Bytes first = dnSnapshotEntry(11, 5, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(1));
    const Bytes second = dnSnapshotEntry(12, 5, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(2));
    auto message = [](uint16_t type, std::initializer_list<Bytes> parts) {
        ByteWriter w;
        w.u16(type);
        for (const Bytes& b : parts)
            w.bytes(b);
        return w.take();
    };
    Bytes overlong = second;
    overlong[0] = 0x40;  // the entry claims more than the message holds
    Bytes zeroLength = first;
    zeroLength[0] = 0;
    Bytes emptyString = dnSnapshotEntry(12, 5, 0, 0, QD_TAG_TYPE_STRING, dnStrBlobValue(""));
    Bytes badType = dnSnapshotEntry(12, 5, 0, 0, 9, dnInt32Value(2));
    Bytes shortAlarm = message(kDnNotifyAlarm, {ByteWriter().u8(0).u32(5).take()});

    struct Case {
        const char* name;
        Bytes payload;
        std::vector<uint32> delivered;
    } cases[] = {
        {"one byte", {0x06}, {}},
        {"type only", message(kDnNotifySnapshot, {}), {}},
        {"type 0", message(kDnNotifyTag, {first}), {}},
        {"type 9", message(9, {first}), {}},
        {"type 65535", message(0xFFFF, {first}), {}},
        {"second entry overlong", message(kDnNotifySnapshot, {first, overlong}), {11}},
        {"second entry empty string", message(kDnNotifySnapshot, {first, emptyString}), {11}},
        {"second entry bad type", message(kDnNotifySnapshot, {first, badType}), {11}},
        {"stray trailing byte", message(kDnNotifySnapshot, {first, second, Bytes{0x01}}), {11, 12}},
        {"first entry length 0", message(kDnNotifySnapshot, {zeroLength, second}), {}},
        {"short alarm body", shortAlarm, {}},
        {"short SPC alarm body", message(kDnNotifySpcAlarm, {}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_seen.clear();
        }
        ASSERT_EQ(sim_->notify(c.payload), 0);
        ASSERT_EQ(sim_->notify(sentinelMessage()), 0);
        ASSERT_TRUE(waitForTag(kSentinel));
        std::vector<Seen> s = seen();
        ASSERT_EQ(s.size(), c.delivered.size() + 1);
        for (size_t i = 0; i < c.delivered.size(); ++i)
            EXPECT_EQ(s[i].tagId, c.delivered[i]);
    }
}

TEST_F(ClientNotify, HandledTypesWithoutCallbackAreDropped)
{
    QDAPICommon* p = get_global_var();
    p->set_sn_callback(nullptr);
    p->set_alarm_callback(nullptr);
    p->set_spc_alarm_callback(nullptr);
    DnAlarmRecord alarm;
    alarm.tagId = 77;
    DnSpcAlarmRecord spc;
    spc.tagId = 78;
    ASSERT_EQ(sim_->notifyDataNode(kDnNotifyAlarm, dnAlarmNotifyBody(0, alarm)), 0);
    ASSERT_EQ(sim_->notifyDataNode(kDnNotifySpcAlarm, dnSpcAlarmNotifyBody(0, spc)), 0);
    ASSERT_EQ(sim_->notify(hexBytes(kThreeEntries)), 0);
    ASSERT_EQ(sim_->notify(sentinelMessage()), 0);
    ASSERT_TRUE(waitForTag(kSentinel));
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(ClientNotify, AlarmChangesReachTheirCallbacks)
{
    get_global_var()->set_charset(QD_OS_CHARSET_UNICODE);
    DnAlarmRecord a;
    a.tagId = 501;
    a.start = {1700000000, 5};
    a.end = {1700000100, 6};
    a.ack = {1700000200, 7};
    a.comment = {1700000300, 8};
    a.acked = 1;
    a.restored = 1;
    a.commented = 1;
    a.priority = 3;
    a.ackType = 2;
    a.alarmType = 4;
    a.srcValue = "98.6";
    a.test = "v>90";
    a.commentText = "checked \xC3\xA9";  // UTF-8 text stays as it is
    a.acker = "ann";
    a.commentor = "bob";
    ASSERT_EQ(sim_->notifyDataNode(kDnNotifyAlarm, dnAlarmNotifyBody(1, a)), 0);

    DnSpcAlarmRecord p;
    p.tagId = 502;
    p.start = {1700000400, 9};
    p.acked = 1;
    p.ackType = 1;
    p.restored = 0;
    p.commented = 1;
    p.value = -3;
    for (int i = 0; i < 10; ++i)
        p.rules[i] = 100 + i;
    p.srcValue = "12";
    p.commentText = "drift";
    p.acker = "cy";
    p.commentor = "dee";
    ASSERT_EQ(sim_->notifyDataNode(kDnNotifySpcAlarm, dnSpcAlarmNotifyBody(3, p)), 0);
    ASSERT_TRUE(waitForTag(502));

    std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[0].kind, 'a');
    const QDAlarmRecord& r = s[0].alarm;
    EXPECT_EQ(s[0].change, 1);
    EXPECT_EQ(r.nAlarmTagID, 501u);
    EXPECT_EQ(r.tvStartTime.nSec, 1700000000);
    EXPECT_EQ(r.tvStartTime.nMsec, 5);
    EXPECT_EQ(r.tvEndTime.nMsec, 6);
    EXPECT_EQ(r.tvAckTime.nSec, 1700000200);
    EXPECT_EQ(r.tvCommentTime.nMsec, 8);
    EXPECT_EQ(r.nAcked, 1);
    EXPECT_EQ(r.nRestored, 1);
    EXPECT_EQ(r.nCommented, 1);
    EXPECT_EQ(r.nPriority, 3);
    EXPECT_EQ(r.nAckType, 2);
    EXPECT_EQ(r.nAlarmType, 4);
    EXPECT_STREQ(r.szSrcValue, "98.6");
    EXPECT_STREQ(r.szTest, "v>90");
    EXPECT_STREQ(r.szComment, "checked \xC3\xA9");
    EXPECT_STREQ(r.szAcker, "ann");
    EXPECT_STREQ(r.szCommentor, "bob");

    ASSERT_EQ(s[1].kind, 'p');
    const QDSPCAlarmRecord& q = s[1].spc;
    EXPECT_EQ(s[1].change, 3);
    EXPECT_EQ(q.nSPCTagID, 502u);
    EXPECT_EQ(q.tvStartTime.nSec, 1700000400);
    EXPECT_EQ(q.nAcked, 1);
    EXPECT_EQ(q.nAckType, 1);
    EXPECT_EQ(q.nRestored, 0);
    EXPECT_EQ(q.nCommented, 1);
    EXPECT_EQ(q.nValue, -3);
    EXPECT_EQ(q.nRule1M, 100u);
    EXPECT_EQ(q.nRule5N, 105u);
    EXPECT_EQ(q.nRule8M, 109u);
    EXPECT_STREQ(q.szSrcValue, "12");
    EXPECT_STREQ(q.szComment, "drift");
    EXPECT_STREQ(q.szAcker, "cy");
    EXPECT_STREQ(q.szCommentor, "dee");

    // A comment that does not fit the caller's field cannot be converted:
    // the change is dropped, the next one still arrives.
    a.tagId = 503;
    a.commentText = std::string(300, 'c');
    ASSERT_EQ(sim_->notifyDataNode(kDnNotifyAlarm, dnAlarmNotifyBody(0, a)), 0);
    a.tagId = 504;
    a.commentText = "short";
    ASSERT_EQ(sim_->notifyDataNode(kDnNotifyAlarm, dnAlarmNotifyBody(0, a)), 0);
    ASSERT_TRUE(waitForTag(504));
    s = seen();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2].alarm.nAlarmTagID, 504u);
}

TEST_F(ClientNotify, QueuedMessagesWaitForTheNextRun)
{
    nt_release();
    ASSERT_FALSE(get_global_var()->workers_running());
    for (uint32 tag = 1; tag <= 3; ++tag) {
        ByteWriter w;
        w.u16(kDnNotifySnapshot).bytes(dnSnapshotEntry(tag, 1, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(int32(tag))));
        ASSERT_EQ(sim_->notify(w.data()), 0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QDAPICommon::GetMsgListSize() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(QDAPICommon::GetMsgListSize(), 3);
    EXPECT_TRUE(seen().empty());

    nt_init();
    ASSERT_TRUE(waitForTag(3));
    std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), 3u);
    for (uint32 i = 0; i < 3; ++i)
        EXPECT_EQ(s[i].tagId, i + 1);
    EXPECT_EQ(QDAPICommon::GetMsgListSize(), 0);
}


// A callback that stops the dispatch run (its own thread), starts a new one
// and stops that too, while a message waits for the new run: the new run
// waits for that callback, and the stop from inside it ends the new run
// instead of waiting on it. The message stays for the next run.
std::atomic<int> g_step{0};

bool waitStep(int step)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_step.load() < step && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_step.load() >= step;
}

void restartsItsRun(uint32 tagId, const QDRecord* r)
{
    if (tagId != 1) {
        onSnapshot(tagId, r);
        return;
    }
    nt_release();
    nt_init();
    g_step = 1;
    if (!waitStep(2))
        return;
    nt_release();
    g_step = 3;
}

TEST_F(ClientNotify, CallbackStopsARunItStartedItself)
{
    g_step = 0;
    get_global_var()->set_sn_callback(restartsItsRun);
    ByteWriter first;
    first.u16(kDnNotifySnapshot).bytes(dnSnapshotEntry(1, 1, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(1)));
    ASSERT_EQ(sim_->notify(first.data()), 0);
    ASSERT_TRUE(waitStep(1));
    ByteWriter second;
    second.u16(kDnNotifySnapshot).bytes(dnSnapshotEntry(2, 1, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(2)));
    ASSERT_EQ(sim_->notify(second.data()), 0);
    // Time for the new run to take the message (where it could hang).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_step = 2;
    ASSERT_TRUE(waitStep(3)) << "the callback's second stop did not return";
    nt_init();
    EXPECT_TRUE(waitForTag(2));
}

// A callback that stops its own run while a new run starts at once and
// notices flow: the new run waits until that callback has returned, so no
// two callbacks overlap, and none is lost. The stopping callback stays a
// while after its stop (until another callback enters, at most 250 ms),
// the window in which two runs could overlap.
std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};
std::atomic<int> g_entered{0};

void stopsItsRunAndStays(uint32 tagId, const QDRecord* r)
{
    const int inside = g_inside.fetch_add(1) + 1;
    int most = g_mostInside.load();
    while (inside > most && !g_mostInside.compare_exchange_weak(most, inside)) {
    }
    g_entered.fetch_add(1);
    if (tagId == 1) {
        nt_release();
        g_step = 1;
        if (waitStep(2)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (g_entered.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    onSnapshot(tagId, r);
    g_inside.fetch_sub(1);
}

TEST_F(ClientNotify, ANewRunWaitsForTheCallbackThatStoppedTheOldOne)
{
    g_step = 0;
    g_inside = 0;
    g_mostInside = 0;
    g_entered = 0;
    get_global_var()->set_sn_callback(stopsItsRunAndStays);
    auto push = [&](uint32 tag) {
        ByteWriter w;
        w.u16(kDnNotifySnapshot).bytes(dnSnapshotEntry(tag, 1, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(int32(tag))));
        return sim_->notify(w.data());
    };
    ASSERT_EQ(push(1), 0);
    ASSERT_TRUE(waitStep(1));
    nt_init();
    for (uint32 tag = 2; tag <= 6; ++tag)
        ASSERT_EQ(push(tag), 0);
    // The five are in: queued, or already in a callback.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QDAPICommon::GetMsgListSize() + g_entered.load() - 1 < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_step = 2;
    ASSERT_TRUE(waitForTag(6));
    EXPECT_EQ(g_mostInside.load(), 1);
    std::vector<uint32> tags;
    for (const Seen& s : seen())
        tags.push_back(s.tagId);
    EXPECT_EQ(tags, (std::vector<uint32>{1, 2, 3, 4, 5, 6}));
}

// A run stopped from its own callback is still joined at shutdown: nothing
// of it outlives the objects it uses at process exit.
std::atomic<bool> g_finished{false};

void stopsItsRunSlowly(uint32, const QDRecord*)
{
    if (g_step.exchange(1) != 0)
        return;
    nt_release();
    g_step = 2;
    // Still in the callback when the test shuts down.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_finished = true;
}

TEST_F(ClientNotify, ShutdownJoinsARunStoppedFromItsCallback)
{
    g_step = 0;
    g_finished = false;
    get_global_var()->set_sn_callback(stopsItsRunSlowly);
    ByteWriter w;
    w.u16(kDnNotifySnapshot).bytes(dnSnapshotEntry(1, 1, 0, 0, QD_TAG_TYPE_INT32, dnInt32Value(1)));
    ASSERT_EQ(sim_->notify(w.data()), 0);
    ASSERT_TRUE(waitStep(2));
    get_global_var()->Shutdown();  // what process exit runs
    EXPECT_TRUE(g_finished.load());
}

}  // namespace
