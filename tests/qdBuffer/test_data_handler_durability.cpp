// What the data handler must never drop: the valid records merged beside a
// malformed message, the deliverable records of a batch holding one that can
// never be delivered, the records of a node that is only unreachable, and
// batches the cache file cannot take (a full disk or a full file stops
// intake instead).
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "handler_fixture.h"
#include "qdBuffer/salvage_bytes.h"

using qdhtest::Batch;
using qdhtest::Expected;
using qdhtest::HandlerBench;
using qdhtest::Int32Entry;
using qdhtest::put;
using qdhtest::Saved;
using qdhtest::ScriptLink;
using qdhtest::Series;
using qdhtest::WaitFor;

namespace {

TEST(DataHandlerDurability, MalformedMessageCostsOnlyItself)
{
    const std::string entry = Int32Entry(9, 500, 9);
    std::string shortEntry = entry.substr(0, 4);
    put(shortEntry, 200, 2);  // announces more bytes than follow
    const struct {
        const char* what;
        std::string msg;
    } cases[] = {
        {"count above its entries", Batch({entry}, 3)},
        {"count 0 with an entry", Batch({entry}, 0)},
        {"bytes after its last entry", Batch({entry}) + "xyz"},
        {"record running past its end", Batch({shortEntry + "abc"})},
        {"entry head cut short", Batch({entry.substr(0, 3)}, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptLink link;
        HandlerBench bench;
        ASSERT_EQ(0, bench.status());
        CDataHandler& h = bench.Start(&link, 300);
        ASSERT_TRUE(WaitFor([&] { return h.Passes() > 0; }));
        // Within one send period: all three would be merged into one batch.
        ASSERT_EQ(0, bench.Send(Series(1, 100, 0, 3)));
        ASSERT_EQ(0, bench.Send(c.msg));
        ASSERT_EQ(0, bench.Send(Series(2, 200, 10, 3)));
        std::vector<Saved> want = Expected(1, 100, 0, 3);
        const std::vector<Saved> b = Expected(2, 200, 10, 3);
        want.insert(want.end(), b.begin(), b.end());
        ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= want.size(); })) << link.saved().size();
        EXPECT_EQ(want, link.saved());
        EXPECT_TRUE(bench.Empty()) << "the malformed message stays in the area";
    }
}

// The servers' side as the library answers: a batch naming a node that the
// catalogue does not know fails whole with 119998 (per-record codes 0); a
// node without a connection object fails its records (and those of the nodes
// after it) with 117826; node 2 is unreachable (110340), node 1 takes
// everything.
int32 LibraryLike(int32 failing, int32 n, const uint32* ids, int32* errs)
{
    for (int32 i = 0; i < n; ++i)
        if (ids[i] >> 25 == 9 && failing == 119998)
            return 119998;
    bool partial = false;
    for (int32 i = 0; i < n; ++i) {
        const uint32 node = ids[i] >> 25;
        errs[i] = node == 2 ? (failing == 117826 ? 117826 : 110340) : 0;
        partial = partial || errs[i] != 0;
    }
    if (failing == 117826 && partial)
        return 117826;
    return partial ? 119609 : 0;
}

TEST(DataHandlerDurability, OneBadRecordCostsOnlyItselfAndKeptRecordsStay)
{
    const uint32 down = (2u << 25) | 1, good = (1u << 25) | 1, unknown = (9u << 25) | 1;
    for (int32 failing : {119998, 117826}) {
        SCOPED_TRACE(failing);
        ScriptLink link;
        link.answer([failing](int32 n, const uint32* ids, const QD3Record*, int32* errs) {
            return LibraryLike(failing, n, ids, errs);
        });
        HandlerBench bench;
        ASSERT_EQ(0, bench.status());
        CDataHandler& h = bench.Start(&link, 50);
        // The record to keep comes first.
        std::vector<std::string> entries = {Int32Entry(down, 10, 1), Int32Entry(good, 11, 2)};
        if (failing == 119998)
            entries.push_back(Int32Entry(unknown, 12, 3));
        ASSERT_EQ(0, bench.Send(Batch(entries)));
        ASSERT_TRUE(WaitFor([&] { return bench.FileHasRecords(); }));
        EXPECT_EQ((std::vector<Saved>{Saved{good, 11, 2}}), link.saved());
        EXPECT_EQ(failing == 119998 ? 1 : 0, h.Dropped());

        // The node comes back: the kept record follows, once.
        link.answer(nullptr);
        ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= 2; }));
        ASSERT_TRUE(WaitFor([&] { return !bench.FileHasRecords(); }));
        EXPECT_EQ((std::vector<Saved>{Saved{good, 11, 2}, Saved{down, 10, 1}}), link.saved());
    }
}

std::atomic<int32> g_writeError{0};  // set by the test, read by the handler's thread
int32 WriteError() { return g_writeError.load(); }

TEST(DataHandlerDurability, FullDiskStopsIntakeInsteadOfDropping)
{
    ScriptLink link;
    link.fail_all(110340);  // unreachable: every batch must be parked
    HandlerBench bench;
    ASSERT_EQ(0, bench.status());
    ASSERT_NE(nullptr, bench.Srv());  // its record exists before the disk fills
    g_writeError = ENOSPC;
    g_pfnCacheFileWriteError = WriteError;
    CDataHandler& h = bench.Start(&link, 30);
    ASSERT_EQ(0, bench.Send(Series(1, 100, 0, 5)));
    ASSERT_TRUE(WaitFor([&] { return h.Blocked(); }));
    // Intake has stopped: what comes now stays in the shared area.
    ASSERT_EQ(0, bench.Send(Series(1, 105, 5, 5)));
    ASSERT_EQ(0, bench.Send(Series(1, 110, 10, 5)));
    const double share = proccomm_get_unused_block_percent(bench.area());
    EXPECT_LT(share, 1.0);
    EXPECT_TRUE(h.Blocked());

    // Space returns, then the node: everything arrives once, in order.
    g_writeError = 0;
    ASSERT_TRUE(WaitFor([&] { return !h.Blocked() && bench.FileHasRecords(); }));
    link.answer(nullptr);
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= 15; }));
    ASSERT_TRUE(bench.Empty());
    g_pfnCacheFileWriteError = nullptr;
    EXPECT_EQ(Expected(1, 100, 0, 15), link.saved());
}

// A stop while the cache file refuses writes: the pending records cannot be
// parked, so they stay held in the shared area (none is acknowledged away)
// and the next handler delivers them, once and in order. Pending in direct
// mode, and pending behind a parked batch while the node is down.
TEST(DataHandlerDurability, StopWhileTheFileRefusesWritesKeepsPendingRecordsHeld)
{
    for (bool behindParked : {false, true}) {
        SCOPED_TRACE(behindParked ? "behind a parked batch" : "direct mode");
        ScriptLink link;
        HandlerBench bench;
        ASSERT_EQ(0, bench.status());
        ASSERT_NE(nullptr, bench.Srv());
        int32 sent = 0;
        if (behindParked) {
            link.fail_all(110340);
            CDataHandler& h = bench.Start(&link, 30);
            ASSERT_EQ(0, bench.Send(Series(1, 100, 0, 5)));
            ASSERT_TRUE(WaitFor([&] { return bench.FileHasRecords() && h.Taken() >= 1; }));
            sent = 5;
        } else {
            bench.Start(&link, 600000);  // the batch stays pending until the stop
        }
        CDataHandler& h = *bench.handler();
        const int64 taken = h.Taken();
        ASSERT_EQ(0, bench.Send(Series(1, 100 + uint32(sent), sent, 5)));
        ASSERT_EQ(0, bench.Send(Series(1, 105 + uint32(sent), sent + 5, 5)));
        ASSERT_TRUE(WaitFor([&] { return h.Taken() >= taken + 2; }));
        g_writeError = ENOSPC;
        g_pfnCacheFileWriteError = WriteError;
        bench.Stop();
        g_pfnCacheFileWriteError = nullptr;
        g_writeError = 0;
        EXPECT_TRUE(link.saved().empty());
        EXPECT_LT(proccomm_get_unused_block_percent(bench.area()), 1.0) << "the pending records are held";

        link.answer(nullptr);
        bench.Start(&link, 30);
        ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= size_t(sent + 10); })) << link.saved().size();
        ASSERT_TRUE(bench.Empty());
        ASSERT_TRUE(WaitFor([&] { return !bench.FileHasRecords(); }));
        EXPECT_EQ(Expected(1, 100, 0, sent + 10), link.saved());
    }
}

// A node down for longer than the cache file can hold: the file's oldest
// batches are never given up for newer ones; once it is full, intake stops
// (what comes waits in the area) until the node takes the file's content.
TEST(DataHandlerDurability, FullCacheFileStopsIntakeInsteadOfDroppingItsOldest)
{
    ScriptLink link;
    link.fail_all(110340);
    HandlerBench bench(16, 2);  // a file of about 2 MiB
    ASSERT_EQ(0, bench.status());
    CDataHandler& h = bench.Start(&link, 30);
    constexpr int kBatches = 80, kPerBatch = 2000;  // 3.4 MiB of entries
    for (int i = 0; i < kBatches; ++i)
        ASSERT_EQ(0, bench.Send(Series(1, 100 + uint32(i * kPerBatch), i * kPerBatch, kPerBatch)));
    // The file is full: intake stopped, or (were its oldest batches given
    // up) everything was taken.
    ASSERT_TRUE(WaitFor([&] { return h.Blocked() || h.Taken() >= kBatches; }));

    link.answer(nullptr);
    ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= size_t(kBatches * kPerBatch); }))
        << link.saved().size();
    EXPECT_EQ(Expected(1, 100, 0, kBatches * kPerBatch), link.saved());
    EXPECT_TRUE(bench.Empty());
    EXPECT_FALSE(h.Blocked());
}

// A batch length in the cache file is damaged: the file is copied aside, the
// length is mended from the batch's own records, every batch goes out and new
// batches flow again. The length may run past the file's data, or stay inside
// it but above any batch the service writes (ending exactly where the data
// ends); a batch above that size is passed over whole.
TEST(DataHandlerDurability, DamagedCacheBatchIsSetAsideAndForwardingGoesOn)
{
    const std::string filler(1100000, 'x');  // more than a batch the service can hold
    for (bool pastTheData : {true, false}) {
        SCOPED_TRACE(pastTheData ? "length past the data" : "length above any batch");
        ScriptLink link;
        HandlerBench bench;
        ASSERT_EQ(0, bench.status());
        SrvHandle srv = bench.Srv();
        const std::string a = Series(1, 100, 0, 3), b = Series(1, 103, 3, 3), c = Series(1, 106, 6, 3);
        ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(a.data()), int32(a.size())));
        const off_t lengthOfB = 128 + off_t(srv->nTailNo) * 4096 + srv->nWriteOffset;
        ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(b.data()), int32(b.size())));
        ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(c.data()), int32(c.size())));
        int32 bad = 0x7FFFFFF0;
        if (!pastTheData) {
            ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(filler.data()), int32(filler.size())));
            bad = int32(b.size() + 4 + c.size() + 4 + filler.size());  // ends exactly at the data's end
        }
        const int fd = open(bench.FilePath().c_str(), O_WRONLY);
        ASSERT_EQ(4, pwrite(fd, &bad, 4, lengthOfB));
        close(fd);

        bench.Start(&link, 30);
        ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= 9 && !bench.FileHasRecords(); }));
        ASSERT_EQ(0, bench.Send(Series(2, 200, 20, 3)));
        ASSERT_TRUE(WaitFor([&] { return link.saved().size() >= 12; }));
        std::vector<Saved> want = Expected(1, 100, 0, 9);
        const std::vector<Saved> d = Expected(2, 200, 20, 3);
        want.insert(want.end(), d.begin(), d.end());
        EXPECT_EQ(want, link.saved());
        bool copied = false;
        for (const auto& e : std::filesystem::directory_iterator(bench.Dir()))
            copied = copied || e.path().filename().string().rfind("t_buffer.buf.damaged-", 0) == 0;
        EXPECT_TRUE(copied) << "the damaged file is kept aside";
    }
}

// While a long search for the next sound batch runs (6 MiB that look like
// records everywhere after a damaged length), new records still leave the
// queue: a message sent once the search has begun (while the file is copied
// aside) is taken before the salvage writes its outcome, and every record
// arrives once, in order.
HandlerBench* g_salvageBench = nullptr;
std::atomic<CDataHandler*> g_salvageHandler{nullptr};
std::atomic<bool> g_sentDuringSalvage{false};
std::atomic<int64> g_takenAtRepair{-1};

bool copy_in_progress(const std::string& dir)
{
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0)
            return true;
    }
    return false;
}

void during_salvage()
{
    if (copy_in_progress(g_salvageBench->Dir())) {
        if (!g_sentDuringSalvage.exchange(true)) {
            EXPECT_EQ(0, g_salvageBench->Send(Series(2, 200, 20, 3)));
        }
        return;
    }
    CDataHandler* h = g_salvageHandler.load();
    int64 none = -1;
    if (g_sentDuringSalvage.load() && h != nullptr)
        g_takenAtRepair.compare_exchange_strong(none, h->Taken());
}

TEST(DataHandlerDurability, NewRecordsFlowWhileALongSalvageSearches)
{
    ScriptLink link;
    HandlerBench bench(16, 20);
    ASSERT_EQ(0, bench.status());
    SrvHandle srv = bench.Srv();
    const std::string a = Series(1, 100, 0, 3), b = Series(1, 103, 3, 3);
    std::vector<char> garbage = qdsalvage::far_pointing(6 << 20);
    ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(a.data()), int32(a.size())));
    const off_t lengthAt = 128 + off_t(srv->nTailNo) * 4096 + srv->nWriteOffset;
    ASSERT_EQ(0, bench.file().SaveRecord(srv, garbage.data(), int32(garbage.size())));
    ASSERT_EQ(0, bench.file().SaveRecord(srv, const_cast<char*>(b.data()), int32(b.size())));
    const int32 broken = -1;
    const int fd = open(bench.FilePath().c_str(), O_WRONLY);
    ASSERT_EQ(4, pwrite(fd, &broken, 4, lengthAt));
    close(fd);

    g_salvageBench = &bench;
    g_pfnCacheFileBeforeWrite = during_salvage;
    g_salvageHandler = &bench.Start(&link, 30);
    // Under TSan on two busy cores the copy, the search and the delivery took
    // up to 33 s: the deadline leaves room for three times that.
    const bool delivered = WaitFor([&] { return link.saved().size() >= 9; }, std::chrono::seconds(100));
    bench.Stop();
    g_pfnCacheFileBeforeWrite = nullptr;
    g_salvageHandler = nullptr;
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(g_sentDuringSalvage.load());
    EXPECT_GE(g_takenAtRepair.load(), 1) << "the message waited for the whole search";
    std::vector<Saved> want = Expected(1, 100, 0, 6);
    const std::vector<Saved> d = Expected(2, 200, 20, 3);
    want.insert(want.end(), d.begin(), d.end());
    EXPECT_EQ(want, link.saved());
}

}  // namespace
