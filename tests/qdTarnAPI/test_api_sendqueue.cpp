// The asynchronous snapshot queue: what a no-wait save queues, the limit of
// the queue, and the sender thread that hands the batches to the nodes in
// order.
// ctest-label: sim
// ctest-label: tsan
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "sn_fixture.h"

using namespace sntest;
using dnmgr::WaitFor;

namespace {

// Every test here drives the sender through queue_hold_for_test. While it is set, queued batches
// stay where a test can count or inspect them, and clearing it lets the sender thread take them.
class SendQueue : public SnNodes {
protected:
    // Takes m_mutexQueue itself, and std::mutex is not recursive. A test that locks the queue to
    // look inside must therefore leave that scope before it calls this.
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(Api().m_mutexQueue);
        return Api().sendQueue.size();
    }
};

TEST_F(SendQueue, StringValueQueuedInItsOwnBufferThenSent)
{
    AddDataNode(3, 4, QD3_TAG_TYPE_STRING);
    ConnectHost();
    Api().queue_hold_for_test = true;
    char text[] = "hell";  // 5 bytes with its NUL
    std::string big(1001, 'x');
    const std::vector<uint32> ids = {TagID(3, 1), TagID(3, 2)};
    std::vector<QD3Record> recs = {Str(1000, text, 5), Str(1000, &big[0], 1001)};
    std::vector<int32> codes(2, -1);
    // 119609 says the records fared differently, so the caller has to read the codes: 0 for the
    // 5-byte value, 119540 for the one of 1001 bytes.
    EXPECT_EQ(sn3_save_snapshots_nowait(2, ids.data(), recs.data(), codes.data()), 119609);
    EXPECT_EQ(codes, (std::vector<int32>{0, 119540}));
    {
        std::lock_guard<std::mutex> lock(Api().m_mutexQueue);
        ASSERT_EQ(Api().sendQueue.size(), 1u);
        const qd3::api::Messagebatch& b = Api().sendQueue.front();
        EXPECT_EQ(b._srv_id, 3u);
        ASSERT_EQ(b._recordVec.size(), 1u);
        const QDRecord& r = b._recordVec[0];
        // The different address shows that the queue holds its own copy. Without one, the change
        // of text below could reach the node as "jell".
        EXPECT_NE(r.value.strBlob.pBuf, text);
        EXPECT_EQ(r.value.strBlob.nLenBuf, 5);
        EXPECT_EQ(std::string(r.value.strBlob.pBuf, 5), std::string("hell", 5));
    }
    text[0] = 'j';  // the queued copy is the caller's value at the call
    Api().queue_hold_for_test = false;
    ASSERT_TRUE(Server(3).waitForRequests(1, qdsim::kDnCmdSaveSnapshotsNoWait));
    ASSERT_TRUE(WaitFor([&] { return Queued() == 0; }));
    qdsim::DnHistory::Value v;
    ASSERT_TRUE(WaitFor([&] { return History(3).snapshot(1, &v); }));
    // The stored form is a two-byte length, low byte first, then the bytes with their NUL, so 5 0
    // stands ahead of "hell".
    EXPECT_EQ(v.value, (qdsim::Bytes{5, 0, 'h', 'e', 'l', 'l', 0}));
    EXPECT_FALSE(History(3).snapshot(2, &v));
}

// A refused record ahead of a good one of the same node: the good value
// is written under its own tag, the refused tag is not written.
TEST_F(SendQueue, RefusedRecordBeforeAGoodOneKeepsTheirTagsApart)
{
    AddDataNode(3, 4, QD3_TAG_TYPE_STRING);
    ConnectHost();
    char text[] = "ok";
    std::string big(1001, 'x');
    // Position 0 is tag 2 and is refused, so the only queued record comes from position 1. Pairing
    // it with the id at its new index 0 would write "ok" under tag 2.
    const std::vector<uint32> ids = {TagID(3, 2), TagID(3, 1)};
    std::vector<QD3Record> recs = {Str(1000, &big[0], 1001), Str(1000, text, 3)};
    std::vector<int32> codes(2, -1);
    EXPECT_EQ(sn3_save_snapshots_nowait(2, ids.data(), recs.data(), codes.data()), 119609);
    EXPECT_EQ(codes, (std::vector<int32>{119540, 0}));
    qdsim::DnHistory::Value v;
    ASSERT_TRUE(WaitFor([&] { return History(3).snapshot(1, &v); }));
    EXPECT_EQ(v.value, (qdsim::Bytes{3, 0, 'o', 'k', 0}));
    ASSERT_TRUE(WaitFor([&] { return Queued() == 0; }));
    EXPECT_FALSE(History(3).snapshot(2, &v));
}

// One request carries at most 65535 records: a node's larger share is
// refused at the call, the other node's records are queued.
TEST_F(SendQueue, NodeShareOverOneRequestIsRefusedAtTheCall)
{
    AddDataNode(2);
    AddDataNode(3);
    ConnectHost();
    Api().queue_hold_for_test = true;
    const size_t big = 65536;
    // The limit counts records, not distinct tags: 65536 copies of one id are one too many for
    // node 3, while the single id of node 2 still goes through.
    std::vector<uint32> ids(big, TagID(3, 1));
    ids.push_back(TagID(2, 1));
    std::vector<QD3Record> recs(ids.size(), Float(1000, 1));
    std::vector<int32> codes(ids.size(), -1);
    EXPECT_EQ(sn3_save_snapshots_nowait(static_cast<int32>(ids.size()), ids.data(), recs.data(), codes.data()),
              119609);
    EXPECT_EQ(std::count(codes.begin(), codes.begin() + big, 119545), static_cast<long>(big));
    EXPECT_EQ(codes.back(), 0);
    {
        std::lock_guard<std::mutex> lock(Api().m_mutexQueue);
        ASSERT_EQ(Api().sendQueue.size(), 1u);
        EXPECT_EQ(Api().sendQueue.front()._srv_id, 2u);
    }
    // Alone, the call gives the records' own code.
    ids.pop_back();
    // Only node 3's 65536 records are passed now, and all fail alike, so the call returns 119545
    // itself instead of the mixed 119609. The queue still holds just node 2's batch.
    EXPECT_EQ(sn3_save_snapshots_nowait(static_cast<int32>(big), ids.data(), recs.data(), codes.data()), 119545);
    EXPECT_EQ(Queued(), 1u);
}

TEST_F(SendQueue, FullQueueRefusesTheNodesRecordsAndSendsNothingOfThem)
{
    AddDataNode(3, 4, QD3_TAG_TYPE_STRING);
    ConnectHost();
    Api().queue_hold_for_test = true;
    const uint32 id = TagID(3, 1);
    char text[] = "v";
    QD3Record rec = Str(1000, text, 2);
    int32 code = -1;
    // Each call adds one batch of one record, and the hold keeps the sender from making room, so
    // the loop ends with the queue exactly at its limit.
    for (int64 i = 0; i < qd3::api::Impl::QUEUEMAXSIZE; ++i)
        ASSERT_EQ(sn3_save_snapshots_nowait(1, &id, &rec, &code), 0) << i;
    const std::vector<uint32> ids = {TagID(3, 1), TagID(3, 2)};
    std::vector<QD3Record> recs = {rec, rec};
    std::vector<int32> codes(2, -1);
    // Both records belong to node 3 and would share one batch, so they are refused together. With
    // equal codes the call returns 119757 rather than 119609.
    EXPECT_EQ(sn3_save_snapshots_nowait(2, ids.data(), recs.data(), codes.data()), 119757);
    EXPECT_EQ(codes, (std::vector<int32>{119757, 119757}));
    EXPECT_EQ(Queued(), static_cast<size_t>(qd3::api::Impl::QUEUEMAXSIZE));
    // Dropped unsent, buffers freed (LeakSanitizer watches).
    Api().DiscardQueuedBatches();
    // The hold is released only after the discard. In the other order the sender could start
    // sending the batches that are meant to be dropped.
    Api().queue_hold_for_test = false;
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(SendQueue, BatchOfAnUnconnectedNodeIsDroppedAndTheNextSent)
{
    AddDataNode(2);
    AddDataNode(3);
    ConnectHost();
    Server(2).down();
    Api().queue_hold_for_test = true;
    const std::vector<uint32> ids = {TagID(2, 1), TagID(3, 1)};
    std::vector<QD3Record> recs = {Float(1000, 1), Float(1000, 2)};
    std::vector<int32> codes(2, -1);
    // Queueing does not depend on the connection: the call returns 0 with node 2 down, and the
    // caller gets no code for the batch that is later dropped.
    EXPECT_EQ(sn3_save_snapshots_nowait(2, ids.data(), recs.data(), codes.data()), 0);
    EXPECT_EQ(Queued(), 2u);
    Api().queue_hold_for_test = false;
    // Node 3's value can arrive only if the sender goes on after node 2's batch instead of
    // retrying it for good.
    ASSERT_TRUE(WaitFor([&] { return Snapshot(3, 1) == 2.0f; }));
    EXPECT_EQ(Queued(), 0u);
}

// Eight producers over two nodes: every record reaches its node once, and
// the records of one producer keep their order.
TEST_F(SendQueue, ManyProducersEachRecordOnceInProducerOrder)
{
    const int kProducers = 8;
    const int kCalls = 150;
    AddDataNode(1, kProducers);
    AddDataNode(2, kProducers);
    ConnectHost();
    std::atomic<int> failures{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // Each producer has one local id of its own on both nodes, so a tag in a request names
            // its producer and the second 1000 + i names the call.
            const uint32 local = static_cast<uint32>(p + 1);
            const std::vector<uint32> ids = {TagID(1, local), TagID(2, local)};
            for (int i = 0; i < kCalls; ++i) {
                std::vector<QD3Record> recs = {Float(1000 + i, float(i)), Float(1000 + i, float(i))};
                std::vector<int32> codes(2, -1);
                if (sn3_save_snapshots_nowait(2, ids.data(), recs.data(), codes.data()) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (uint32 node : {1u, 2u}) {
        // 8 producers with 150 calls each make 1200 requests per node, as every call queues one
        // batch for each node.
        ASSERT_TRUE(Server(node).waitForRequests(kProducers * kCalls, qdsim::kDnCmdSaveSnapshotsNoWait));
        std::map<uint32, std::vector<int32>> seen;  // tag -> record seconds in arrival order
        for (const qdsim::Request& r : Server(node).requests(qdsim::kDnCmdSaveSnapshotsNoWait)) {
            // The body is read as a 16-bit count, a 32-bit tag, one skipped byte and the 32-bit
            // seconds. The count must be 1, so batches of different calls are not merged.
            qdsim::ByteReader in(r.body);
            const uint16_t n = in.u16();
            ASSERT_EQ(n, 1);
            const uint32 tag = in.u32();
            in.skip(1);
            seen[tag].push_back(in.i32());
        }
        ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers));
        for (const auto& kv : seen) {
            // The size catches a lost or repeated record, and the comparison with 1000 + i catches
            // two calls of one producer that changed places.
            ASSERT_EQ(kv.second.size(), static_cast<size_t>(kCalls)) << "tag " << kv.first;
            for (int i = 0; i < kCalls; ++i)
                EXPECT_EQ(kv.second[static_cast<size_t>(i)], 1000 + i) << "tag " << kv.first;
        }
    }
}

}  // namespace
