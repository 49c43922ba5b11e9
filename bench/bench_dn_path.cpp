// The data-node path beside its baselines, in one process. Every figure is
// a pair: the client call and its baseline (the same bytes through the bare
// transport, or the transport beside a plain blocking socket) run back to
// back in random order, once per repetition; the ratio is taken per pair and
// the table shows the median and the spread of those ratios beside the goal.
//  P1 sn_save_snapshots of 1000 and 10,000 float32 records against a data
//     node that acknowledges without storing, beside the request bytes the
//     client sent, acknowledged through the bare transport.
//  P2 sn_query_snapshot of one tag beside the same request and reply bytes.
//  P3 the transport beside a plain blocking TCP socket pair, 64 B and 20 KB
//     each way, with the CPU time the calling thread burns per round trip.
//  P4 packing a 1000-record save and reading a 1000-record query reply, as a
//     share of one bare-transport round trip of the save.
//  Scaling: saves of 1 .. 10,000 records, and 1, 2, 4, 8 threads saving to
//     one node and to 8 nodes.
// Each pair is also a Google Benchmark ("<row>/client", "<row>/base"), run
// first when the program is not asked for the table only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proto_snapshot.h"
#include "qdAPI.h"
#include "qdNetClient.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"
#include "velora.h"

namespace {

using qdsim::Bytes;

// The bare peers and the codec rows are built around this size, so a 1000-record request must
// exist in saveRequest before any row is made.
constexpr int kBatch = 1000;
constexpr int kLargeBatch = 10000;
constexpr int kManyRecords = 10000;
constexpr int kManyTags = 1000;
constexpr int kNodes = 8;
// Base time of the test records: the plain saves use this second, the out-of-order ones the ten
// seconds from kBaseSec + 10.
constexpr int32 kBaseSec = 1700000000;
constexpr int32 kTimeout = 10;

// Mode bits of the client: take the caller's record types; keep the caller's
// order in the out-of-order save.
constexpr int32 kModeCallerType = 1;
constexpr int32 kModeKeepOrder = 2;

// Ends the process with status 1 through std::exit, which does not unwind the stack. It is for
// setup steps without which the pairs would compare the wrong bytes; a call that fails inside a
// row is reported through its Op's false instead.
[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_dn_path: %s\n", what.c_str());
    std::exit(1);
}

// The record is cleared first, so the fields and value bytes not set below are zero and two
// records built from the same arguments carry the same data.
QDRecord float_record(int32 sec, int16 msec, float value)
{
    QDRecord r;
    std::memset(&r, 0, sizeof r);
    r.nSec = sec;
    r.nMsec = msec;
    r.nTagType = QD_TAG_TYPE_FLOAT32;
    r.value.fFloat32 = value;
    return r;
}

// ---- baseline peers ------------------------------------------------------

// A bare transport server that answers every request with fixed bytes.
class BarePeer {
public:
    // Port 0 leaves the choice of port to the system, so the port has to be read back before the
    // client can connect. The client connection stays open for the life of the peer, which keeps
    // connecting out of the timed calls.
    explicit BarePeer(Bytes reply) : reply_(std::move(reply))
    {
        if (netserver_listen(&server_, "127.0.0.1", 0, &BarePeer::onRequest, nullptr, this) != 0)
            die("bare peer cannot listen");
        netserver_get_port(server_, &port_);
        if (netclient_connect(&client, "127.0.0.1", port_, 5) != 0)
            die("cannot connect to the bare peer");
    }
    // The client side goes first, so the server is closed when this peer's own connection has
    // already been given up.
    ~BarePeer()
    {
        netclient_disconnect(client);
        netserver_close(server_);
    }
    // One request and its reply; true when the reply is the expected one.
    bool exchange(const Bytes& request) const
    {
        // The reply is checked by length alone, which keeps the check from adding a pass over the
        // bytes to the timed trip. The received buffer belongs to this call and goes back through
        // netclient_free.
        char* buf = nullptr;
        int32 len = 0;
        if (netclient_send(client, reinterpret_cast<const char*>(request.data()), int32(request.size()), kTimeout) != 0
            || netclient_recv(client, &buf, &len, kTimeout) != 0)
            return false;
        bool ok = size_t(len) == reply_.size();
        netclient_free(buf);
        return ok;
    }
    HSERVER client = nullptr;

private:
    // ctx is the this pointer given to netserver_listen, so a peer must stay at its address while
    // the server runs; the fixture holds each one through a unique_ptr. reply_ is set before
    // listening starts and not changed after, so the callback reads it without a lock.
    static void onRequest(void* ctx, HNETSERVER s, uint64 conn, uint32 id, const char*, int32)
    {
        auto* self = static_cast<BarePeer*>(ctx);
        netserver_reply(s, conn, id, reinterpret_cast<const char*>(self->reply_.data()), int32(self->reply_.size()));
    }
    Bytes reply_;
    HNETSERVER server_ = nullptr;
    uint16 port_ = 0;
};

// recv may hand over fewer bytes than asked for, so this loops until all n are in. A closed
// connection (0) and an error (-1) both give false, which is also how serve() learns that it
// should end.
bool read_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// u32 length and payload in one call, as the transport writes a frame.
bool write_message(int fd, const uint8_t* payload, uint32_t len)
{
    // The length goes out in the host's byte order; both ends live in this process, so they agree
    // on it. iov_base is not const, hence the cast, but sendmsg only reads through it.
    iovec iov[2] = {{&len, 4}, {const_cast<uint8_t*>(payload), len}};
    size_t done = 0;
    const size_t total = 4 + size_t(len);
    while (done < total) {
        msghdr m{};
        iovec part[2];
        int n = 0;
        // sendmsg may stop part way, so each turn rebuilds the vector from the bytes already sent.
        // With done = 10, the 4-byte length is skipped whole, skip becomes 6, and the one
        // remaining part starts at payload byte 6.
        size_t skip = done;
        for (const iovec& v : iov) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            part[n].iov_base = static_cast<char*>(v.iov_base) + skip;
            part[n].iov_len = v.iov_len - skip;
            skip = 0;
            ++n;
        }
        m.msg_iov = part;
        m.msg_iovlen = size_t(n);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the whole program.
        ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// A plain blocking loopback socket pair; the far end answers each
// length-prefixed message with a fixed length-prefixed reply.
class SocketPeer {
public:
    explicit SocketPeer(Bytes reply) : reply_(std::move(reply))
    {
        int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 here, so bind picks a free one and getsockname writes it back into the
        // same address, which connect then uses.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof a;
        if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 1) != 0
            || getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &sl) != 0)
            die("socket peer cannot listen");
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            die("cannot connect to the socket peer");
        // Connecting before accepting on one thread does not deadlock: the kernel completes the
        // handshake for a listening socket and queues the connection in the backlog.
        server_ = ::accept(lfd, nullptr, nullptr);
        ::close(lfd);
        // Nagle's algorithm is switched off on both ends, so a small message is not held back
        // waiting for an acknowledgement and the 64 B row measures the round trip itself.
        int one = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Started last, because serve() uses server_ and reply_ as soon as it runs.
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketPeer()
    {
        ::shutdown(client_, SHUT_RDWR);
        // The shutdown above makes the thread's blocked recv return, so the join can finish. The
        // descriptors are closed only after it, or the thread could still be using a number that
        // has been closed.
        thread_.join();
        ::close(client_);
        ::close(server_);
    }
    // One call at a time: in_ and the byte stream are shared by all callers of a peer. As in
    // BarePeer, the reply is checked by its length only.
    bool exchange(const Bytes& request)
    {
        uint32_t len = 0;
        if (!write_message(client_, request.data(), uint32_t(request.size())) || !read_all(client_, &len, 4))
            return false;
        in_.resize(len);
        return read_all(client_, in_.data(), len) && len == reply_.size();
    }

private:
    void serve()
    {
        // Kept outside the loop, so messages of one size need an allocation only for the first.
        std::vector<char> buf;
        for (;;) {
            uint32_t len;
            if (!read_all(server_, &len, 4))
                return;
            buf.resize(len);
            if (!read_all(server_, buf.data(), len) || !write_message(server_, reply_.data(), uint32_t(reply_.size())))
                return;
        }
    }
    Bytes reply_;
    std::vector<char> in_;
    int client_ = -1;
    int server_ = -1;
    std::thread thread_;
};

// ---- the data nodes and what the client sent them ---------------------------

// A simulated data node with tags 1..tags of type float32, connected.
struct Node {
    std::unique_ptr<qdsim::SimServer> sim;
    std::shared_ptr<qdsim::DnStore> tags;
    std::shared_ptr<qdsim::DnHistory> store;
    QDHANDLE h = nullptr;

    // Tag ids start at 1, matching batchIds and manyIds. The stores are installed before the
    // client connects, so the node can answer from the first request on.
    explicit Node(int nTags)
    {
        sim = qdsim::SimServer::dataNode("127.0.0.1");
        sim->setLogLimit(4);
        tags = std::make_shared<qdsim::DnStore>();
        for (uint32 id = 1; id <= uint32(nTags); ++id)
            tags->addTag(id, QD_TAG_TYPE_FLOAT32);
        tags->install(*sim);
        store = std::make_shared<qdsim::DnHistory>(tags);
        store->install(*sim);
        if (nt_connect("127.0.0.1", sim->port(), nullptr, 0, &h, 5) != 0)
            die("nt_connect failed");
    }
    ~Node()
    {
        // The client handle is closed while the node still runs; the simulator goes after it.
        nt_disconnect(h);
        sim.reset();
    }
    // Gives a copy of the latest request of this command as the node received it. Call it straight
    // after the client call of interest, before another request of the same command takes its
    // place.
    Bytes lastRequest(int32_t command) const
    {
        auto reqs = sim->requests(command);
        if (reqs.empty())
            die("the node saw no request " + std::to_string(command));
        return reqs.back().raw;
    }
    // Saves the first n records once (which fills the tag-type cache and is
    // checked to be stored) and returns the request bytes.
    Bytes firstSave(int n, uint32* ids, QDRecord* recs)
    {
        std::vector<int32> codes(size_t(n), -1);
        if (sn_save_snapshots(h, n, ids, recs, codes.data()) != 0)
            die("the first save of " + std::to_string(n) + " records failed");
        // Looks up the last record of the batch, so n must be at least 1. This needs a node that
        // really stores, and so has to run before acknowledgeOnly is switched on.
        qdsim::DnHistory::Value v;
        if (!store->snapshot(ids[n - 1], &v) || v.type != QD_TAG_TYPE_FLOAT32)
            die("the node did not store the first save");
        return lastRequest(qdsim::kDnCmdSaveSnapshots);
    }
};

// These sizes become the keys of saveRequest. They have to include kBatch and kLargeBatch: the
// rows look requests up with operator[], which would quietly insert an empty request for a size
// that was not recorded.
const int kBatchSizes[] = {1, 10, 100, 1000, 10000};

// Rows keep references to the peers and byte strings in here, so the fixture must outlive every
// call of an Op. Members are destroyed in reverse order, the baseline peers before the nodes.
struct Fixture {
    std::unique_ptr<Node> node;
    std::vector<std::unique_ptr<Node>> nodes;  // the 8-node rows

    std::vector<uint32> batchIds;   // 1..10,000
    std::vector<QDRecord> batch;
    std::vector<uint32> manyIds;
    std::vector<QDRecord> many;

    Bytes ack;                          // result 0
    std::map<int, Bytes> saveRequest;   // by record count
    Bytes manyRequest[2];               // 194: sorted, caller's order
    Bytes queryRequest, queryReply;     // one tag
    Bytes batchQueryReply;              // 1000 float32 records
    Bytes small, large;                 // 64 B, 20 KB

    std::unique_ptr<BarePeer> bareAck, bareQuery, bareSmall, bareLarge;
    std::vector<std::unique_ptr<BarePeer>> bareAcks;  // one per node of the 8-node rows
    std::unique_ptr<SocketPeer> socketSmall, socketLarge;
};

// Set by set_up() and null again after tear_down(); the Ops read the batches through it on each
// call.
Fixture* g = nullptr;

void set_up()
{
    g = new Fixture;
    // The main node needs a tag for each id of the largest batch, 1 to 10,000.
    g->node = std::make_unique<Node>(kLargeBatch);
    Node& n = *g->node;
    ut_set_mode(0);
    for (int i = 0; i < kLargeBatch; ++i) {
        g->batchIds.push_back(uint32(i + 1));
        // The milliseconds wrap to stay in 0..999 and the values are multiples of 0.5, which
        // float32 holds exactly. Record 1003, for example, gets 3 ms and the value 501.5.
        g->batch.push_back(float_record(kBaseSec, int16(i % 1000), float(i) * 0.5f));
    }
    for (int size : kBatchSizes)
        g->saveRequest[size] = n.firstSave(size, g->batchIds.data(), g->batch.data());

    // 10 values for each of 1000 tags, shuffled.
    for (int t = 0; t < kManyTags; ++t)
        for (int j = 0; j < kManyRecords / kManyTags; ++j) {
            g->manyIds.push_back(uint32(t + 1));
            g->many.push_back(float_record(kBaseSec + 10 + j, int16(t % 1000), float(j)));
        }
    // A list of positions is shuffled rather than the data, so that each id stays with its own
    // record when both arrays are rebuilt from it.
    std::vector<size_t> order(g->many.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The seed is fixed, so a given standard library produces the same order in each run and runs
    // can be compared.
    std::shuffle(order.begin(), order.end(), std::mt19937(20));
    std::vector<uint32> ids;
    std::vector<QDRecord> recs;
    for (size_t i : order) {
        ids.push_back(g->manyIds[i]);
        recs.push_back(g->many[i]);
    }
    g->manyIds.swap(ids);
    g->many.swap(recs);
    // The request is recorded once per mode, because each row must be paired with the bytes the
    // client sends in that row's mode.
    for (int keep = 0; keep < 2; ++keep) {
        ut_set_mode(keep ? kModeKeepOrder : 0);
        if (sn_save_tags_disorder_snapshots(n.h, kManyRecords, g->manyIds.data(), g->many.data()) != 0)
            die("the first out-of-order save failed");
        g->manyRequest[keep] = n.lastRequest(qdsim::kDnCmdSaveDisorder);
    }
    ut_set_mode(0);
    // Tag 1 should hold 11 values: one from the plain saves, which all carry the same time, and
    // ten from the out-of-order saves, whose second pass repeats the times of the first.
    if (n.store->history(1).size() != size_t(1 + kManyRecords / kManyTags))
        die("the node did not store the out-of-order save");

    // From here on the saves are only acknowledged.
    n.sim->acknowledgeOnly(qdsim::kDnCmdSaveSnapshots, true);
    n.sim->acknowledgeOnly(qdsim::kDnCmdSaveDisorder, true);
    // The baseline peers answer a save with this reply, so both sides of a save pair receive the
    // same acknowledgement.
    g->ack = n.sim->resultReply(qdsim::kDnCmdSaveSnapshots, 0);

    // One tag's snapshot; its reply as the node gives it.
    QDRecord r = float_record(0, 0, 0);
    // Tag 1's newest value is the one with j = 9, at second 1700000019. A reply still showing the
    // first save's 1700000000 would mean the out-of-order save had not moved the snapshot.
    if (sn_query_snapshot(n.h, 1, &r) != 0 || r.nSec != kBaseSec + 10 + 9)
        die("the first query failed");
    g->queryRequest = n.lastRequest(qdsim::kDnCmdQuerySnapshots);
    {
        // The client call returns decoded records, not bytes. To get the bytes, the recorded
        // request is sent again over a bare transport connection to the same node and the reply is
        // copied before its buffer is freed.
        HSERVER c = nullptr;
        char* buf = nullptr;
        int32 len = 0;
        if (netclient_connect(&c, "127.0.0.1", n.sim->port(), 5) != 0
            || netclient_send(c, reinterpret_cast<const char*>(g->queryRequest.data()), int32(g->queryRequest.size()),
                              kTimeout) != 0
            || netclient_recv(c, &buf, &len, kTimeout) != 0)
            die("cannot read the node's query reply");
        g->queryReply.assign(buf, buf + len);
        netclient_free(buf);
        netclient_disconnect(c);
    }

    // A 1000-record query reply, written the node's way.
    qdsim::ByteWriter w;
    // A 4-byte result, then 14 bytes per record (2 + 4 + 2 + 2 + 4), 14,004 bytes in all. The
    // values must follow i * 0.5, since CodecWork::read checks the last one.
    w.i32(0);
    for (int i = 0; i < kBatch; ++i)
        w.u16(0).i32(kBaseSec).i16(int16(i % 1000)).u16(0).f32(float(i) * 0.5f);
    g->batchQueryReply = w.take();

    for (int i = 0; i < kNodes; ++i) {
        g->nodes.push_back(std::make_unique<Node>(kBatch));
        // The order matters: the first save is checked against the store, so the node may stop
        // storing only afterwards. Each node also gets a bare peer of its own, so that the 8-node
        // baseline spreads over as many connections as the client side.
        g->nodes.back()->firstSave(kBatch, g->batchIds.data(), g->batch.data());
        g->nodes.back()->sim->acknowledgeOnly(qdsim::kDnCmdSaveSnapshots, true);
        g->bareAcks.push_back(std::make_unique<BarePeer>(g->ack));
    }

    // Each buffer serves as both the request and the reply of its peers. Only the lengths are
    // compared, so the fill bytes have no effect on the result.
    g->small.assign(64, 0x5a);
    g->large.assign(20 * 1024, 0xa5);
    g->bareAck = std::make_unique<BarePeer>(g->ack);
    g->bareQuery = std::make_unique<BarePeer>(g->queryReply);
    g->bareSmall = std::make_unique<BarePeer>(g->small);
    g->bareLarge = std::make_unique<BarePeer>(g->large);
    g->socketSmall = std::make_unique<SocketPeer>(g->small);
    g->socketLarge = std::make_unique<SocketPeer>(g->large);
}

void tear_down()
{
    // The Ops in the rows and in the registered benchmarks refer into the fixture and must not be
    // called after this.
    delete g;
    g = nullptr;
}

// ---- the calls the rows compare ------------------------------------------------

using Op = std::function<bool()>;

// The mode word last set; set again only when a row needs another, so that
// threads saving at once do not all write it on every call.
std::atomic<int32> g_mode{-1};

void use_mode(int32 mode)
{
    // g_mode starts at -1, which no row uses, so the first call sets the mode whatever set_up()
    // left behind. Direct calls of ut_set_mode are not seen here; after one, the next row could
    // skip a change it needs.
    if (g_mode.load(std::memory_order_relaxed) != mode) {
        ut_set_mode(mode);
        g_mode.store(mode);
    }
}

Op client_save(QDHANDLE h, int n, int32 mode)
{
    // Allocated once, outside the timed call. Copies of the Op share this vector, so one Op must
    // not run on two threads at once; threaded() asks for a separate one per thread. n may not
    // exceed the kLargeBatch records of the batch.
    auto codes = std::make_shared<std::vector<int32>>(size_t(n));
    return [h, n, mode, codes] {
        use_mode(mode);
        return sn_save_snapshots(h, n, g->batchIds.data(), g->batch.data(), codes->data()) == 0;
    };
}

Op bare(const BarePeer& peer, const Bytes& request)
{
    // Both arguments are held by reference, so they must outlive the Op; pass members of the
    // fixture, not temporaries.
    return [&peer, &request] { return peer.exchange(request); };
}

// rounds calls of op on each of threads threads at once; op(t) is thread t's call.
Op threaded(int threads, int rounds, std::function<Op(int)> make)
{
    // The Ops are made here, once, so that building them is not part of the timing.
    auto ops = std::make_shared<std::vector<Op>>();
    for (int t = 0; t < threads; ++t)
        ops->push_back(make(t));
    return [threads, rounds, ops] {
        // Starting and joining the threads does fall inside the timed call, on the client and the
        // baseline side alike; running several rounds per thread spreads that cost. After a
        // failure the other threads stop at their next round, and the Op returns false once all
        // have joined.
        std::atomic<bool> ok{true};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int i = 0; i < rounds && ok.load(std::memory_order_relaxed); ++i)
                    if (!(*ops)[size_t(t)]())
                        ok = false;
            });
        for (auto& th : pool)
            th.join();
        return ok.load();
    };
}

ProtoCmdHeadAPI save_head()
{
    ProtoCmdHeadAPI head;
    std::memset(&head, 0, sizeof head);
    head.nCommand = qdsim::kDnCmdSaveSnapshots;
    head.nTimeout = kTimeout;
    return head;
}

// Packs the 1000-record save (allocation included) and reads the 1000-record
// query reply, as the client does once each per batch.
struct CodecWork {
    // codePtrs points into codes, so an object of this type must not be copied, and codes must not
    // be resized. The rows share a single one through a shared_ptr.
    std::vector<int32> codes = std::vector<int32>(kBatch);
    std::vector<int32*> codePtrs = std::vector<int32*>(kBatch);
    std::vector<uint32> ids;
    std::vector<QDRecord> recs = std::vector<QDRecord>(kBatch, float_record(0, 0, 0));
    Bytes reply;
    CodecWork() : ids(g->batchIds.begin(), g->batchIds.begin() + kBatch), reply(g->batchQueryReply)
    {
        for (int i = 0; i < kBatch; ++i)
            codePtrs[size_t(i)] = &codes[size_t(i)];
    }
    bool pack()
    {
        // The packed length is compared with that of the recorded 1000-record request, so a pack
        // that produced a different amount of data counts as a failed call rather than a fast one.
        ProtoSnSaveSnapshots proto{uint16(kBatch), g->batchIds.data(), nullptr, g->batch.data(), codePtrs.data()};
        char* buf = nullptr;
        int32 len = 0;
        bool ok = proto_pack_sn_save_snapshots(save_head(), &proto, &buf, &len) == 0
                  && size_t(len) == g->saveRequest[kBatch].size();
        benchmark::DoNotOptimize(buf);
        proto_pack_free(buf);
        return ok;
    }
    bool read()
    {
        // Starts at -1 so that a result left unwritten is not taken for success. The last value,
        // 999 * 0.5 = 499.5, is exact in float32, so comparing with == is sound.
        int32 result = -1;
        bool ok = proto_unpack_sn_query_snapshots_ret(reinterpret_cast<char*>(reply.data()), int32(reply.size()),
                                                      &result, ids.data(), recs.data(), codes.data(), kBatch) == 0
                  && result == 0 && recs[kBatch - 1].value.fFloat32 == float(kBatch - 1) * 0.5f;
        benchmark::DoNotOptimize(recs.data());
        // Makes the compiler treat the decoded records as used, so that it cannot drop the writes
        // to them.
        benchmark::ClobberMemory();
        return ok;
    }
};

// memcpy of n bytes into a fresh buffer, as the packer allocates one.
Op copy_of(const Bytes& src)
{
    return [&src] {
        char* buf = static_cast<char*>(std::malloc(src.size()));
        if (buf == nullptr)
            return false;
        std::memcpy(buf, src.data(), src.size());
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        std::free(buf);
        return true;
    };
}

// ---- the rows ---------------------------------------------------------------------

enum class Kind {
    Throughput,  // ratio of records per second: base time / client time
    Time,        // ratio of time per call: client time / base time
    PerRecord,   // client ns per record (goal on that), ratio client / base time
};

struct Row {
    std::string id;       // the filter matches this
    std::string label;
    Op client, base;
    // Both sides of a row handle this many, so it cancels out of the ratio and matters only for
    // the printed rates and the per-record goal.
    double records = 1;   // records (or calls) per op
    Kind kind = Kind::Time;
    std::string goal;     // as printed
    double goalValue = 0; // 0: no goal
    bool cpu = false;     // also the CPU of the calling thread
    std::string section;  // printed above the row when it starts a section

    Row() = default;
    Row(std::string id_, std::string label_, Op client_, Op base_, double records_, Kind kind_,
        std::string goal_ = "", double goalValue_ = 0, bool cpu_ = false, std::string section_ = "")
        : id(std::move(id_)), label(std::move(label_)), client(std::move(client_)), base(std::move(base_)),
          records(records_), kind(kind_), goal(std::move(goal_)), goalValue(goalValue_), cpu(cpu_),
          section(std::move(section_))
    {
    }
};

std::vector<Row> make_rows()
{
    // Call after set_up(): the rows take handles, peers and recorded requests from the fixture.
    // Their order here is the order of the table, and a section title is printed above the row
    // that carries it.
    std::vector<Row> rows;
    auto add = [&](Row r) { rows.push_back(std::move(r)); };
    Node& n = *g->node;
    const std::string saveSec = "save throughput, records/s; ratio client/transport (1.00: as fast)";
    add({"P1_Save1000_Cached", "P1 save 1000, cached types", client_save(n.h, kBatch, 0),
         bare(*g->bareAck, g->saveRequest[kBatch]), kBatch, Kind::Throughput, ">= 0.90", 0.90, false, saveSec});
    add({"P1_Save1000_CallerTypes", "P1 save 1000, mode bit 0", client_save(n.h, kBatch, kModeCallerType),
         bare(*g->bareAck, g->saveRequest[kBatch]), kBatch, Kind::Throughput, "", 0});
    add({"P1_Save10000_Cached", "P1 save 10,000, cached types", client_save(n.h, kLargeBatch, 0),
         bare(*g->bareAck, g->saveRequest[kLargeBatch]), kLargeBatch, Kind::Throughput, ">= 0.80", 0.80});
    for (int keep = 0; keep < 2; ++keep) {
        // The mode has to match the index into manyRequest, or the two sides would exchange
        // different bytes.
        const int32 mode = keep ? kModeKeepOrder : 0;
        add({keep ? "Many10k_CallerOrder" : "Many10k_Sorted",
             keep ? "194 save 10k/1k tags, caller's order" : "194 save 10k/1k tags, sorted",
             [mode, h = n.h] {
                 use_mode(mode);
                 return sn_save_tags_disorder_snapshots(h, kManyRecords, g->manyIds.data(), g->many.data()) == 0;
             },
             bare(*g->bareAck, g->manyRequest[keep]), kManyRecords, Kind::Throughput, "", 0});
    }
    // 1000 and 10,000 already have rows under P1, which leaves 1, 10 and 100.
    for (int size : kBatchSizes)
        if (size != kBatch && size != kLargeBatch)
            add({"Batch_" + std::to_string(size), "save " + std::to_string(size) + (size == 1 ? " record" : " records"),
                 client_save(n.h, size, 0), bare(*g->bareAck, g->saveRequest[size]), double(size), Kind::Throughput});
    const int kRounds = 32;
    for (int nodes : {1, kNodes})
        for (int threads : {1, 2, 4, 8}) {
            Row r;
            r.id = "Threads" + std::to_string(threads) + "_Nodes" + std::to_string(nodes);
            r.label = std::to_string(threads) + (threads == 1 ? " thread, " : " threads, ") + std::to_string(nodes)
                      + (nodes == 1 ? " node, 1000 each" : " nodes, 1000 each");
            // Thread t works on node t % nodes. With one node all threads share a handle, and in
            // the baseline a connection; with 8 nodes, 2 threads use nodes 0 and 1, and 8 threads
            // have one each.
            r.client = threaded(threads, kRounds, [nodes](int t) {
                QDHANDLE h = nodes == 1 ? g->node->h : g->nodes[size_t(t % nodes)]->h;
                return client_save(h, kBatch, 0);
            });
            r.base = threaded(threads, kRounds, [nodes](int t) {
                return bare(nodes == 1 ? *g->bareAck : *g->bareAcks[size_t(t % nodes)], g->saveRequest[kBatch]);
            });
            // For 8 threads this is 8 * 32 * 1000 = 256,000 records per Op.
            r.records = double(threads) * kRounds * kBatch;
            r.kind = Kind::Throughput;
            if (threads == 8 && nodes == kNodes) {
                r.goal = ">= 0.80";
                r.goalValue = 0.80;
            }
            add(std::move(r));
        }

    add({"P2_Query1", "P2 query one tag", [h = n.h] {
             use_mode(0);
             QDRecord rec = float_record(0, 0, 0);
             return sn_query_snapshot(h, 1, &rec) == 0;
         },
         bare(*g->bareQuery, g->queryRequest), 1, Kind::Time, "<= 1.15", 1.15, false,
         "round trips, time per call; ratio client/baseline (1.00: as fast)"});
    // In the P3 rows the bare transport stands on the client side and the plain socket is the
    // base, so the ratio shows what the transport adds. The last argument asks for the CPU line as
    // well.
    add({"P3_Transport64B", "P3 transport / socket, 64 B", bare(*g->bareSmall, g->small),
         [] { return g->socketSmall->exchange(g->small); }, 1, Kind::Time, "<= 1.20", 1.20, true});
    add({"P3_Transport20KB", "P3 transport / socket, 20 KB", bare(*g->bareLarge, g->large),
         [] { return g->socketLarge->exchange(g->large); }, 1, Kind::Time, "<= 1.20", 1.20, true});

    auto codec = std::make_shared<CodecWork>();
    add({"P4_CodecShare", "P4 pack + read / save round trip", [codec] { return codec->pack() && codec->read(); },
         bare(*g->bareAck, g->saveRequest[kBatch]), 1, Kind::Time, "<= 0.05", 0.05, false,
         "codec, 1000 float32 records"});
    // The goal value is in seconds per record: 1e-9 allows 1 us for the 1000 records. The memcpy
    // of the same bytes only feeds the ratio column; the verdict does not use it.
    add({"Codec_Pack1000", "pack a 1000-record save", [codec] { return codec->pack(); },
         copy_of(g->saveRequest[kBatch]), kBatch, Kind::PerRecord, "<= 1 ns", 1e-9});
    add({"Codec_Read1000", "read a 1000-record reply", [codec] { return codec->read(); },
         copy_of(g->batchQueryReply), kBatch, Kind::PerRecord, "<= 1 ns", 1e-9});
    return rows;
}

// ---- the paired driver -------------------------------------------------------------

double thread_cpu_seconds()
{
    timespec ts;
    // Counts the calling thread only. Work done by server threads, or by the threads that
    // threaded() starts, is not in this figure.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Sample {
    double wall = 0;  // seconds per op
    double cpu = 0;   // seconds of this thread's CPU per op
};

// count must be at least 1, since the totals are divided by it. The CPU clock is read outside the
// two wall-clock readings, so its cost stays out of the wall time. On a failed call s is left as
// it was.
bool run_ops(const Op& op, long count, Sample& s)
{
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i)
        if (!op())
            return false;
    const auto t1 = std::chrono::steady_clock::now();
    s.cpu = (thread_cpu_seconds() - cpu0) / double(count);
    s.wall = std::chrono::duration<double>(t1 - t0).count() / double(count);
    return true;
}

// Calls of op that take about the given seconds (at least 1).
bool calibrate(const Op& op, double seconds, long& count)
{
    Sample s;
    long n = 1;
    for (;;) {
        if (!run_ops(op, n, s))
            return false;
        // Grows the batch fourfold until it fills a tenth of the slice, long enough to time. For a
        // 50 us op and a 20 ms slice, n goes 1, 4, 16, 64; 64 calls take 3.2 ms, so it stops and
        // the count becomes 0.02 / 50e-6 = 400. The cap ends the search for ops too short to
        // register.
        if (s.wall * double(n) >= seconds / 10 || n >= (1L << 24))
            break;
        n *= 4;
    }
    // The floor of 1 ns avoids dividing by zero, and an op longer than the slice still gets one
    // call.
    count = std::max(1L, long(seconds / std::max(s.wall, 1e-9)));
    return true;
}

// Takes a copy because it sorts. An even number of values gives the mean of the middle two, so {1,
// 2, 3, 10} yields 2.5; an empty list yields 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Result {
    // Stays false for a row the filter left out. When error is set, the lists below hold only the
    // pairs finished before the failure.
    bool run = false;
    std::string error;
    std::vector<double> ratios, cpuRatios;
    std::vector<double> clientWall, baseWall, clientCpu, baseCpu;
};

Result measure(const Row& row, int reps, double slice, std::mt19937& rng)
{
    Result res;
    res.run = true;
    long nClient = 0, nBase = 0;
    // Each side gets its own call count, so both fill about one slice even when one is far
    // quicker; the times compared later are per call.
    if (!calibrate(row.client, slice, nClient) || !calibrate(row.base, slice, nBase)) {
        res.error = "a call failed while calibrating";
        return res;
    }
    for (int rep = 0; rep < reps; ++rep) {
        Sample c, b;
        bool ok;
        // A random order per pair keeps a steady drift, such as a changing clock speed, from
        // favouring the side that would otherwise run first.
        if (rng() & 1)
            ok = run_ops(row.client, nClient, c) && run_ops(row.base, nBase, b);
        else
            ok = run_ops(row.base, nBase, b) && run_ops(row.client, nClient, c);
        if (!ok) {
            res.error = "a timed call failed";
            return res;
        }
        // For throughput the times are inverted, so that higher is better: base 2.0 ms and client
        // 2.5 ms give 0.80. For the other kinds the same times give 1.25.
        const double ratio = row.kind == Kind::Throughput ? b.wall / c.wall : c.wall / b.wall;
        res.ratios.push_back(ratio);
        res.cpuRatios.push_back(b.cpu > 0 ? c.cpu / b.cpu : 0);
        res.clientWall.push_back(c.wall);
        res.baseWall.push_back(b.wall);
        res.clientCpu.push_back(c.cpu);
        res.baseCpu.push_back(b.cpu);
    }
    return res;
}

std::string human_rate(double perSecond)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f M/s", perSecond / 1e6);
    return buf;
}

std::string human_time(double seconds)
{
    char buf[32];
    if (seconds < 1e-6)
        std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
    else if (seconds < 1e-3)
        std::snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
    return buf;
}

// Prints one row; false when its goal is judged and not met.
void print_row(const Row& row, const Result& r, int& notMet, int& failed)
{
    if (!r.run) {
        std::printf("%-40s not run\n", row.label.c_str());
        return;
    }
    if (!r.error.empty()) {
        std::printf("%-40s FAILED: %s\n", row.label.c_str(), r.error.c_str());
        ++failed;
        return;
    }
    // The times shown are medians of each side on its own, while the ratio is the median of the
    // per-pair ratios, so dividing the two printed figures need not give the printed ratio.
    const double cw = median(r.clientWall), bw = median(r.baseWall);
    const double ratio = median(r.ratios);
    // Dereferencing the extremes needs at least one pair; main() keeps reps at 1 or more, and rows
    // with an error have returned above.
    const double lo = *std::min_element(r.ratios.begin(), r.ratios.end());
    const double hi = *std::max_element(r.ratios.begin(), r.ratios.end());
    std::string client, base;
    switch (row.kind) {
    case Kind::Throughput:
        client = human_rate(row.records / cw);
        base = human_rate(row.records / bw);
        break;
    case Kind::Time:
        client = human_time(cw);
        base = human_time(bw);
        break;
    case Kind::PerRecord:
        client = human_time(cw / row.records) + "/rec";
        base = human_time(bw / row.records) + "/rec";
        break;
    }
    std::string verdict;
    // Rows without a goal leave the verdict blank. PerRecord compares the client's time per record
    // with the goal, not the ratio.
    if (row.goalValue > 0) {
        bool met = row.kind == Kind::Throughput ? ratio >= row.goalValue
                   : row.kind == Kind::Time     ? ratio <= row.goalValue
                                                : cw / row.records <= row.goalValue;
        verdict = met ? "met" : "NOT met";
        if (!met)
            ++notMet;
    }
    std::printf("%-40s %14s %14s  %6.3f  %6.3f-%-6.3f %-8s %s\n", row.label.c_str(), client.c_str(), base.c_str(),
                ratio, lo, hi, row.goal.c_str(), verdict.c_str());
    if (row.cpu) {
        const double cpu = median(r.cpuRatios);
        const double clo = *std::min_element(r.cpuRatios.begin(), r.cpuRatios.end());
        const double chi = *std::max_element(r.cpuRatios.begin(), r.cpuRatios.end());
        // The CPU limit is fixed here, apart from the row's own goal, so one row can add two to
        // notMet.
        const bool met = cpu <= 1.20;
        if (!met)
            ++notMet;
        std::printf("%-40s %14s %14s  %6.3f  %6.3f-%-6.3f %-8s %s\n", "    CPU of the caller per round trip",
                    human_time(median(r.clientCpu)).c_str(), human_time(median(r.baseCpu)).c_str(), cpu, clo, chi,
                    "<= 1.20", met ? "met" : "NOT met");
    }
    if (row.id == "P4_CodecShare") {
        // The budget the goal leaves, worked out here rather than by hand.
        std::printf("%-40s %14s %14s  (5 %% of the median trip: %.2f ns per record for pack + read)\n",
                    "    per record, pack + read", human_time(cw / kBatch).c_str(), "",
                    bw * row.goalValue / kBatch * 1e9);
    }
}

// Regex of --benchmark_filter, also applied to the row ids.
std::string filter_of(int argc, char** argv)
{
    const std::string flag = "--benchmark_filter=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag.c_str(), flag.size()) == 0)
            return argv[i] + flag.size();
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    bool tableOnly = false;
    int reps = 9;
    double slice = 0.02;
    std::vector<char*> args;
    // Starts at 0 to keep the program name, which the benchmark library expects in front. The
    // options handled here are left out, so that the library does not see them as unknown flags.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table-only") == 0)
            tableOnly = true;
        else if (std::strncmp(argv[i], "--reps=", 7) == 0)
            reps = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--slice-ms=", 11) == 0)
            slice = std::max(1, std::atoi(argv[i] + 11)) / 1000.0;
        else
            args.push_back(argv[i]);
    }
    // Read from the untouched argv, because Initialize takes the flags it knows out of the list it
    // is given.
    const std::string filter = filter_of(argc, argv);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    set_up();
    std::vector<Row> rows = make_rows();

    if (!tableOnly) {
        for (const Row& row : rows)
            for (int side = 0; side < 2; ++side) {
                // The benchmark holds its own copy of the Op, though copies still share buffers
                // such as codes and refer to the fixture.
                Op op = side ? row.base : row.client;
                benchmark::RegisterBenchmark((row.id + (side ? "/base" : "/client")).c_str(),
                                             [op](benchmark::State& state) {
                                                 for (auto _ : state)
                                                     if (!op()) {
                                                         // SkipWithError does not leave the loop by itself,
                                                         // so the break has to follow it.
                                                         state.SkipWithError("a call failed");
                                                         break;
                                                     }
                                             })
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        benchmark::RunSpecifiedBenchmarks();
    }

    // Without a filter, "." matches each row id. The search accepts a match anywhere in the id, so
    // "P1" selects all the P1 rows; an id has no "/client" or "/base" ending, so a filter that
    // requires one selects no table row.
    std::regex match(filter.empty() ? std::string(".") : filter);
    std::mt19937 rng(std::random_device{}());
    std::vector<Result> results(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!std::regex_search(rows[i].id, match))
            continue;
        results[i] = measure(rows[i], reps, slice, rng);
        // Progress goes to stderr, so that stdout can be redirected without the dots in it.
        std::fputc('.', stderr);
        std::fflush(stderr);
    }
    std::fputc('\n', stderr);
    ut_set_mode(0);

    std::printf("\n%d pairs per row, each side about %.0f ms, order random per pair; the ratio is the median of the\n"
                "pairs, with their min-max spread\n",
                reps, slice * 1e3);
    std::printf("%-40s %14s %14s  %6s  %-13s %-8s %s\n", "figure", "client", "baseline", "ratio", "spread", "goal",
                "");
    int notMet = 0, failed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].section.empty())
            std::printf("  %s\n", rows[i].section.c_str());
        print_row(rows[i], results[i], notMet, failed);
    }
    std::printf("\n%d goal(s) not met, %d row(s) failed\n", notMet, failed);
    tear_down();
    benchmark::Shutdown();
    // Only failed calls change the exit status; goals that are not met are reported in the table
    // and the count above, and still end with 0.
    return failed == 0 ? 0 : 1;
}
