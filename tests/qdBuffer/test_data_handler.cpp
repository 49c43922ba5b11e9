// The data handler's decisions against a scripted servers' side: which
// failures park a batch, how batches merge, which records of a batch travel,
// cache mode and direct mode, the order records leave in, and logins.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>


#include "handler_fixture.h"

using qdhtest::Batch;
using qdhtest::Expected;
using qdhtest::HandlerBench;
using qdhtest::Int32Entry;
using qdhtest::Saved;
using qdhtest::ScriptLink;
using qdhtest::Series;
using qdhtest::WaitFor;

namespace {

// A record as the servers' side got it: tag, type and value (text and blob
// bytes as they are, other types printed).
struct Got {
    uint32 tag;
    int32 type;
    std::string value;
    bool operator==(const Got& o) const { return tag == o.tag && type == o.type && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Got& g)
{
    return os << "{tag " << g.tag << ", type " << g.type << ", \"" << g.value << "\"}";
}

void Append(std::vector<Saved>& to, const std::vector<Saved>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

TEST(DataHandler, WhichFailuresParkABatch)
{
    ScriptLink link;
    CDataHandler h("127.0.0.1", 5000, "", 0, 2, 50, 2, 2, &link);
    const struct {
        int32 result;
        bool park;
    } cases[] = {{0, false},      {5, true},       {110329, false}, {110330, true},  {110376, true},
                 {110377, false}, {109999, true},  {110000, false}, {110707, true},  {119632, true},
                 {119501, false}, {117826, false}, {119609, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.park, h.IsNeedSaveToFile(c.result, nullptr, 0)) << c.result;
    const int32 timedOut[] = {0, 110350};
    const int32 refused[] = {0, 119512};
    const int32 unreachable[] = {0, 110340, 119512};
    EXPECT_TRUE(h.IsNeedSaveToFile(119609, timedOut, 2));
    EXPECT_FALSE(h.IsNeedSaveToFile(119609, refused, 2));
    // A node that is down while another answers: its records are kept.
    EXPECT_TRUE(h.IsNeedSaveToFile(119609, unreachable, 3));
}

TEST(DataHandler, AppendBufAddsCountsAndKeepsOrder)
{
    const std::string a = Batch({Int32Entry(1, 10, 1), Int32Entry(2, 11, 2)});
    const std::string b = Batch({Int32Entry(3, 12, 3), Int32Entry(4, 13, 4), Int32Entry(5, 14, 5)});
    std::vector<char> dst(1024);
    int32 len = 0;
    CDataHandler::AppendBuf(a.data(), int32(a.size()), dst.data(), &len);
    EXPECT_EQ(a, std::string(dst.data(), size_t(len)));
    CDataHandler::AppendBuf(b.data(), int32(b.size()), dst.data(), &len);
    const std::string both = Batch({Int32Entry(1, 10, 1), Int32Entry(2, 11, 2), Int32Entry(3, 12, 3),
                                    Int32Entry(4, 13, 4), Int32Entry(5, 14, 5)});
    EXPECT_EQ(both, std::string(dst.data(), size_t(len)));
}

TEST(DataHandler, SendRecToSrvLeavesOutWhatCannotBeRead)
{
    ScriptLink link;
    CDataHandler h("127.0.0.1", 5000, "", 0, 2, 50, 2, 2, &link);
    std::string one("\x01", 1);
    std::string none = Batch({}, 0);
    EXPECT_EQ(0, h.SendRecToSrv(one.data(), 0));
    EXPECT_EQ(116201, h.SendRecToSrv(one.data(), 1));
    EXPECT_EQ(116201, h.SendRecToSrv(none.data(), int32(none.size())));
    EXPECT_EQ(0, link.saves());

    // A type-9 entry of length 0 and a 1001-byte text among good records.
    std::string empty_entry;
    qdhtest::put(empty_entry, 77, 4);
    qdhtest::put(empty_entry, 0, 2);
    std::string long_text;
    qdhtest::put(long_text, 78, 4);
    qdhtest::put(long_text, 14 + 1001, 2);
    qdhtest::put(long_text, 1700000000, 4);
    qdhtest::put(long_text, 0, 2);
    qdhtest::put(long_text, 192, 2);
    qdhtest::put(long_text, 6, 4);
    qdhtest::put(long_text, 1001, 2);
    long_text += std::string(1001, 'x');
    std::string mixed = Batch({Int32Entry(1, 100, 1), empty_entry, Int32Entry(2, 101, 2), long_text,
                               Int32Entry(3, 102, 3)});
    EXPECT_EQ(0, h.SendRecToSrv(mixed.data(), int32(mixed.size())));
    EXPECT_EQ((std::vector<Saved>{{1, 100, 1}, {2, 101, 2}, {3, 102, 3}}), link.saved());

    // An entry running past the batch's end ends the batch there.
    std::string cut = Batch({Int32Entry(4, 103, 4), Int32Entry(5, 104, 5)}, 3);
    cut.resize(cut.size() - 3);
    EXPECT_EQ(0, h.SendRecToSrv(cut.data(), int32(cut.size())));
    EXPECT_EQ(4u, link.saved().size());
    EXPECT_EQ((Saved{4, 103, 4}), link.saved().back());
}

// Text and blob values reach the servers byte for byte, each in its own
// room, beside fixed-width records; a later send with other values sees none
// of the earlier ones.
TEST(DataHandler, SendRecToSrvKeepsEachValueApart)
{
    auto valueEntry = [](uint32 tag, uint32 sec, int32 type, const std::string& v) {
        std::string e;
        qdhtest::put(e, tag, 4);
        qdhtest::put(e, uint32(14 + v.size()), 2);
        qdhtest::put(e, sec, 4);
        qdhtest::put(e, 0, 2);
        qdhtest::put(e, 192, 2);
        qdhtest::put(e, uint32(type), 4);
        qdhtest::put(e, uint32(v.size()), 2);
        return e + v;
    };
    std::vector<Got> got;
    ScriptLink link;
    link.answer([&](int32 n, const uint32* ids, const QD3Record* recs, int32*) {
        for (int32 i = 0; i < n; ++i) {
            const QD3Record& r = recs[i];
            const bool bytes = r.nTagType == QD3_TAG_TYPE_STRING || r.nTagType == QD3_TAG_TYPE_BLOB;
            got.push_back(Got{ids[i], int32(r.nTagType),
                              bytes ? std::string(r.value.strBlob.pBuf, r.value.strBlob.nLenBuf)
                                    : std::to_string(r.value.nInt32)});
        }
        return 0;
    });
    CDataHandler h("127.0.0.1", 5000, "", 0, 2, 50, 2, 2, &link);

    const std::string full(1000, 'F');
    const std::string blob("\0b\xff\0", 4);
    std::string first = Batch({valueEntry(1, 10, 6, "abc"), Int32Entry(2, 11, 7), valueEntry(3, 12, 7, blob),
                               valueEntry(4, 13, 6, full), valueEntry(5, 14, 7, ""), valueEntry(6, 15, 6, "z")});
    EXPECT_EQ(0, h.SendRecToSrv(first.data(), int32(first.size())));
    EXPECT_EQ((std::vector<Got>{{1, 6, "abc"}, {2, 2, "7"}, {3, 7, blob}, {4, 6, full}, {5, 7, ""}, {6, 6, "z"}}),
              got);

    got.clear();
    std::string second = Batch({valueEntry(7, 16, 6, "qq"), valueEntry(8, 17, 7, std::string(999, 'B'))});
    EXPECT_EQ(0, h.SendRecToSrv(second.data(), int32(second.size())));
    EXPECT_EQ((std::vector<Got>{{7, 6, "qq"}, {8, 7, std::string(999, 'B')}}), got);
}

// Servers unreachable: the first failing batch is parked, the handler works
// from the file (its head retried) and holds new batches in memory; once the
// servers answer, the file drains oldest first and direct mode resumes.
TEST(DataHandler, OutageParksThenDrainsInOrder)
{
    ScriptLink link;
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    link.fail_all(110340);
    bench.Start(&link);
    ASSERT_EQ(0, bench.Send(Series(1, 1000, 0, 10)));
    ASSERT_TRUE(WaitFor([&] { return bench.FileHasRecords(); }));
    ASSERT_EQ(0, bench.Send(Series(2, 2000, 100, 10)));
    ASSERT_EQ(0, bench.Send(Series(1, 1010, 10, 10)));
    ASSERT_TRUE(bench.Drained());
    const int before = link.saves();
    ASSERT_TRUE(WaitFor([&] { return link.saves() >= before + 2; }));  // the file's head, retried

    link.answer(nullptr);
    std::vector<Saved> want = Expected(1, 1000, 0, 10);
    Append(want, Expected(2, 2000, 100, 10));
    Append(want, Expected(1, 1010, 10, 10));
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= want.size(); }));
    EXPECT_EQ(want, link.saved());
    EXPECT_FALSE(bench.FileHasRecords());

    ASSERT_EQ(0, bench.Send(Series(3, 3000, 200, 5)));
    Append(want, Expected(3, 3000, 200, 5));
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= want.size(); }));
    EXPECT_EQ(want, link.saved());
    EXPECT_FALSE(bench.FileHasRecords());
}

// One node times out while the other answers: only the timed-out records
// are parked and delivered later; the others arrive once.
TEST(DataHandler, PartialTimeoutParksOnlyTimedOutRecords)
{
    ScriptLink link;
    std::atomic<int> calls{0};
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    link.answer([&](int32 n, const uint32* ids, const QD3Record*, int32* errs) {
        if (calls++ > 0)
            return 0;
        for (int32 i = 0; i < n; ++i)
            errs[i] = ids[i] == 2 ? 110350 : 0;
        return 119609;
    });
    bench.Start(&link);
    ASSERT_EQ(0, bench.Send(Batch({Int32Entry(1, 10, 1), Int32Entry(2, 11, 2), Int32Entry(1, 12, 3),
                                   Int32Entry(2, 13, 4)})));
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= 4; }));
    EXPECT_EQ((std::vector<Saved>{{1, 10, 1}, {1, 12, 3}, {2, 11, 2}, {2, 13, 4}}), link.saved());
    EXPECT_FALSE(bench.FileHasRecords());
}

// An area short of room puts the handler in cache mode even with an empty
// file: what it takes leaves the area through the cache file (parked, then
// sent from there), and with nothing more to do it waits on the queue
// instead of spinning.
TEST(DataHandler, ShortAreaWaitsWithoutSpinning)
{
    ScriptLink link;
    HandlerBench bench(1);
    ASSERT_EQ(0, bench.status());
    int32 other = 0;
    ProcCommQueueHandle filler = nullptr;
    ASSERT_EQ(0, proccomm_get_unused_queueid(bench.area(), &other));
    ASSERT_EQ(0, proccomm_reg(bench.area(), other, &filler));
    const std::string block(4000, 'f');
    while (proccomm_get_unused_block_percent(bench.area()) >= 0.25)
        ASSERT_EQ(0, proccomm_send(filler, block.data(), int32(block.size())));

    CDataHandler& h = bench.Start(&link, 100);
    ASSERT_EQ(0, bench.Send(Series(1, 500, 0, 3)));
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= 3 && !bench.FileHasRecords(); }));
    EXPECT_EQ(Expected(1, 500, 0, 3), link.saved());
    const int64 start = h.Passes();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double periods = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 10;
    EXPECT_LT(double(h.Passes() - start), periods * 3 + 5);
    EXPECT_EQ(1, link.saves());
    ASSERT_EQ(0, proccomm_unreg(bench.area(), other, filler));
}

// A backlog of small messages found at the start takes most of the area:
// what the handler took and holds must not keep the area short for good
// (it would stay in cache mode and never send it).
TEST(DataHandler, BacklogThatFillsTheAreaIsDelivered)
{
    ScriptLink link;
    HandlerBench bench(1);
    ASSERT_EQ(0, bench.status());
    constexpr int kMessages = 200;  // a block each, of 256
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(0, bench.Send(Series(1, 1000 + uint32(i), i, 1)));
    ASSERT_LT(proccomm_get_unused_block_percent(bench.area()), 0.3);

    bench.Start(&link, 50);
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= size_t(kMessages); })) << link.saved().size();
    EXPECT_EQ(Expected(1, 1000, 0, kMessages), link.saved());
    EXPECT_TRUE(bench.Empty());
}

// A stop parks the pending batch; the next handler on the file sends it
// before anything newer.
TEST(DataHandler, StopParksPendingAndNextHandlerSendsItFirst)
{
    ScriptLink first;
    ScriptLink second;
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    bench.Start(&first, 60000);
    ASSERT_TRUE(WaitFor([&] { return first.option_ == 1; }));
    ASSERT_EQ(0, bench.Send(Series(1, 100, 0, 4)));
    ASSERT_TRUE(bench.Drained());
    bench.Stop();
    EXPECT_EQ(0, first.saves());
    ASSERT_TRUE(bench.FileHasRecords());

    bench.Start(&second, 50);
    ASSERT_EQ(0, bench.Send(Series(2, 200, 10, 2)));
    std::vector<Saved> want = Expected(1, 100, 0, 4);
    Append(want, Expected(2, 200, 10, 2));
    ASSERT_TRUE(WaitFor([&] { return second.saved().size() >= want.size(); }));
    EXPECT_EQ(want, second.saved());
    EXPECT_EQ(2, second.timeout_.load());
}

// A pair given after the connect is used at the next pass, the password
// whole up to 127 characters.
TEST(DataHandler, LoginAfterConnectIsUsed)
{
    ScriptLink link;
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    CDataHandler& h = bench.Start(&link);
    ASSERT_TRUE(WaitFor([&] { return link.option_ == 1; }));
    EXPECT_TRUE(link.logins().empty());  // no pair, no login
    const std::string pw100(100, 'p');
    ASSERT_EQ(0, h.SetUserPassWord("operator", pw100.c_str()));
    ASSERT_TRUE(WaitFor([&] { return !link.logins().empty(); }));
    EXPECT_EQ("operator", link.logins().back().first);
    EXPECT_EQ(pw100, link.logins().back().second);

    const std::string pw200(200, 'q');
    ASSERT_EQ(0, h.SetUserPassWord(std::string(80, 'u').c_str(), pw200.c_str()));
    ASSERT_TRUE(WaitFor([&] { return link.logins().size() >= 2; }));
    EXPECT_EQ(std::string(63, 'u'), link.logins().back().first);
    EXPECT_EQ(std::string(127, 'q'), link.logins().back().second);
}

}  // namespace
