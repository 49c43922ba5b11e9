// The data-node path beside its baselines, in one process:
//  1. sn_save_snapshots of 1000 float32 records against a data node that
//     acknowledges without storing; the same request bytes through the bare
//     transport; the same bytes over a plain TCP socket pair.
//  2. The out-of-order many-tag save of 10,000 records over 1,000 tags,
//     sorted and in the caller's order, with the same baselines.
//  3. sn_query_snapshot of one tag against a bare-transport ping-pong of the
//     same request and reply bytes.
//  4. Packing a 1000-record save and reading a 1000-record query reply,
//     beside memcpy of the same bytes and one transport round trip.
// The table at the end holds the figures to watch; bench/run prints it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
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

constexpr int kBatch = 1000;
constexpr int kManyRecords = 10000;
constexpr int kManyTags = 1000;
constexpr int32 kBaseSec = 1700000000;
constexpr int32 kTimeout = 10;

// Mode bits of the client: take the caller's record types; keep the caller's
// order in the out-of-order save.
constexpr int32 kModeCallerType = 1;
constexpr int32 kModeKeepOrder = 2;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_dn_path: %s\n", what.c_str());
    std::exit(1);
}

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
    explicit BarePeer(Bytes reply) : reply_(std::move(reply))
    {
        if (netserver_listen(&server_, "127.0.0.1", 0, &BarePeer::onRequest, nullptr, this) != 0)
            die("bare peer cannot listen");
        netserver_get_port(server_, &port_);
        if (netclient_connect(&client, "127.0.0.1", port_, 5) != 0)
            die("cannot connect to the bare peer");
    }
    ~BarePeer()
    {
        netclient_disconnect(client);
        netserver_close(server_);
    }
    // One request and its reply; true when the reply is the expected one.
    bool exchange(const Bytes& request) const
    {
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
    static void onRequest(void* ctx, HNETSERVER s, uint64 conn, uint32 id, const char*, int32)
    {
        auto* self = static_cast<BarePeer*>(ctx);
        netserver_reply(s, conn, id, reinterpret_cast<const char*>(self->reply_.data()), int32(self->reply_.size()));
    }
    Bytes reply_;
    HNETSERVER server_ = nullptr;
    uint16 port_ = 0;
};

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
    iovec iov[2] = {{&len, 4}, {const_cast<uint8_t*>(payload), len}};
    size_t done = 0;
    const size_t total = 4 + size_t(len);
    while (done < total) {
        msghdr m{};
        iovec part[2];
        int n = 0;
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
        server_ = ::accept(lfd, nullptr, nullptr);
        ::close(lfd);
        int one = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketPeer()
    {
        ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(client_);
        ::close(server_);
    }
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

// ---- the data node and what the client sent it ----------------------------

struct Fixture {
    std::unique_ptr<qdsim::SimServer> sim;
    std::shared_ptr<qdsim::DnStore> tags;
    std::shared_ptr<qdsim::DnHistory> store;
    QDHANDLE h = nullptr;

    // Inputs of the client calls.
    std::vector<uint32> batchIds;
    std::vector<QDRecord> batch;
    std::vector<uint32> manyIds;
    std::vector<QDRecord> many;

    // The requests as the client sent them, and the node's replies.
    Bytes ack;                 // result 0
    Bytes saveRequest;         // 1000 float32 records
    Bytes manyRequest[2];      // 194: sorted, caller's order
    Bytes queryRequest;        // one tag
    Bytes queryReply;
    Bytes batchQueryRequest;   // 1000 tags
    Bytes batchQueryReply;     // 1000 float32 records

    std::unique_ptr<BarePeer> bareAck, bareQuery, bareBatchQuery;
    std::unique_ptr<SocketPeer> socketAck, socketQuery;
};

Fixture* g = nullptr;

Bytes last_request(int32_t command)
{
    auto reqs = g->sim->requests(command);
    if (reqs.empty())
        die("the node saw no request " + std::to_string(command));
    return reqs.back().raw;
}

void set_up()
{
    g = new Fixture;
    g->sim = qdsim::SimServer::dataNode("127.0.0.1");
    g->sim->setLogLimit(4);
    g->tags = std::make_shared<qdsim::DnStore>();
    for (uint32 id = 1; id <= uint32(kManyTags); ++id)
        g->tags->addTag(id, QD_TAG_TYPE_FLOAT32);
    g->tags->install(*g->sim);
    g->store = std::make_shared<qdsim::DnHistory>(g->tags);
    g->store->install(*g->sim);
    if (nt_connect("127.0.0.1", g->sim->port(), nullptr, 0, &g->h, 5) != 0)
        die("nt_connect failed");
    ut_set_mode(0);

    // 1000 tags, one value each. This first save also fills the tag-type
    // cache, so no timed call asks the node for a type.
    for (int i = 0; i < kBatch; ++i) {
        g->batchIds.push_back(uint32(i + 1));
        g->batch.push_back(float_record(kBaseSec, int16(i % 1000), float(i) * 0.5f));
    }
    std::vector<int32> codes(kBatch);
    if (sn_save_snapshots(g->h, kBatch, g->batchIds.data(), g->batch.data(), codes.data()) != 0)
        die("the first save failed");
    qdsim::DnHistory::Value v;
    if (!g->store->snapshot(uint32(kBatch), &v) || v.type != QD_TAG_TYPE_FLOAT32)
        die("the node did not store the first save");
    g->saveRequest = last_request(qdsim::kDnCmdSaveSnapshots);

    // 10 values for each of 1000 tags, shuffled.
    for (int t = 0; t < kManyTags; ++t)
        for (int j = 0; j < kManyRecords / kManyTags; ++j) {
            g->manyIds.push_back(uint32(t + 1));
            g->many.push_back(float_record(kBaseSec + 10 + j, int16(t % 1000), float(j)));
        }
    std::vector<size_t> order(g->many.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(20));
    std::vector<uint32> ids;
    std::vector<QDRecord> recs;
    for (size_t i : order) {
        ids.push_back(g->manyIds[i]);
        recs.push_back(g->many[i]);
    }
    g->manyIds.swap(ids);
    g->many.swap(recs);
    for (int keep = 0; keep < 2; ++keep) {
        ut_set_mode(keep ? kModeKeepOrder : 0);
        if (sn_save_tags_disorder_snapshots(g->h, kManyRecords, g->manyIds.data(), g->many.data()) != 0)
            die("the first out-of-order save failed");
        g->manyRequest[keep] = last_request(qdsim::kDnCmdSaveDisorder);
    }
    ut_set_mode(0);
    if (g->store->history(1).size() != size_t(1 + kManyRecords / kManyTags))
        die("the node did not store the out-of-order save");

    // From here on the saves are only acknowledged.
    g->sim->acknowledgeOnly(qdsim::kDnCmdSaveSnapshots, true);
    g->sim->acknowledgeOnly(qdsim::kDnCmdSaveDisorder, true);
    g->ack = g->sim->resultReply(qdsim::kDnCmdSaveSnapshots, 0);

    // One tag's snapshot; its reply as the node gives it.
    QDRecord r = float_record(0, 0, 0);
    if (sn_query_snapshot(g->h, 1, &r) != 0 || r.nSec != kBaseSec + 10 + 9)
        die("the first query failed");
    g->queryRequest = last_request(qdsim::kDnCmdQuerySnapshots);
    {
        HSERVER c = nullptr;
        char* buf = nullptr;
        int32 len = 0;
        if (netclient_connect(&c, "127.0.0.1", g->sim->port(), 5) != 0
            || netclient_send(c, reinterpret_cast<const char*>(g->queryRequest.data()), int32(g->queryRequest.size()),
                              kTimeout) != 0
            || netclient_recv(c, &buf, &len, kTimeout) != 0)
            die("cannot read the node's query reply");
        g->queryReply.assign(buf, buf + len);
        netclient_free(buf);
        netclient_disconnect(c);
    }

    // A 1000-tag query and its reply, written the node's way.
    ProtoCmdHeadAPI head;
    std::memset(&head, 0, sizeof head);
    head.nCommand = qdsim::kDnCmdQuerySnapshots;
    head.nTimeout = kTimeout;
    ProtoSnQuerySnapshots q{uint16(kBatch), g->batchIds.data(), nullptr};
    char* packed = nullptr;
    int32 packedLen = 0;
    if (proto_pack_sn_query_snapshots(head, &q, &packed, &packedLen) != 0)
        die("cannot pack the 1000-tag query");
    g->batchQueryRequest.assign(packed, packed + packedLen);
    proto_pack_free(packed);
    qdsim::ByteWriter w;
    w.i32(0);
    for (int i = 0; i < kBatch; ++i)
        w.u16(0).i32(kBaseSec).i16(int16(i % 1000)).u16(0).f32(float(i) * 0.5f);
    g->batchQueryReply = w.take();

    g->bareAck = std::make_unique<BarePeer>(g->ack);
    g->bareQuery = std::make_unique<BarePeer>(g->queryReply);
    g->bareBatchQuery = std::make_unique<BarePeer>(g->batchQueryReply);
    g->socketAck = std::make_unique<SocketPeer>(g->ack);
    g->socketQuery = std::make_unique<SocketPeer>(g->queryReply);
}

void tear_down()
{
    g->socketQuery.reset();
    g->socketAck.reset();
    g->bareBatchQuery.reset();
    g->bareQuery.reset();
    g->bareAck.reset();
    nt_disconnect(g->h);
    g->sim.reset();
    delete g;
    g = nullptr;
}

// ---- 1. save of 1000 records ------------------------------------------------

// Argument 0: types from the warm cache; 1: the caller's types (mode bit 0).
void BM_Save1000_Client(benchmark::State& state)
{
    std::vector<int32> codes(kBatch);
    ut_set_mode(state.range(0) ? kModeCallerType : 0);
    for (auto _ : state) {
        if (sn_save_snapshots(g->h, kBatch, g->batchIds.data(), g->batch.data(), codes.data()) != 0) {
            state.SkipWithError("sn_save_snapshots did not return 0");
            break;
        }
    }
    ut_set_mode(0);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Save1000_Transport(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g->bareAck->exchange(g->saveRequest)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Diagnostics of the save figure. The same bytes through the transport to
// the simulated node itself: the node in its acknowledging mode must cost no
// more than the bare peer.
void BM_Save1000_TransportToSim(benchmark::State& state)
{
    HSERVER c = nullptr;
    if (netclient_connect(&c, "127.0.0.1", g->sim->port(), 5) != 0)
        state.SkipWithError("cannot connect to the node");
    const char* request = reinterpret_cast<const char*>(g->saveRequest.data());
    for (auto _ : state) {
        char* buf = nullptr;
        int32 len = 0;
        bool ok = netclient_send(c, request, int32(g->saveRequest.size()), kTimeout) == 0
                  && netclient_recv(c, &buf, &len, kTimeout) == 0 && len == 4;
        netclient_free(buf);
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    netclient_disconnect(c);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The bare transport with the given microseconds of work between calls, as
// a client spends them validating and packing: on an idle machine the peers'
// threads fall asleep in that pause and the next round trip pays their
// wake-up.
void BM_Save1000_TransportBusy(benchmark::State& state)
{
    for (auto _ : state) {
        auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(state.range(0));
        while (std::chrono::steady_clock::now() < end) {}
        if (!g->bareAck->exchange(g->saveRequest)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_Save1000_Socket(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g->socketAck->exchange(g->saveRequest)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- 2. out-of-order save of 10,000 records over 1,000 tags ----------------
// Argument 0: sorted by the client; 1: sent in the caller's order.

void BM_Many10k_Client(benchmark::State& state)
{
    ut_set_mode(state.range(0) ? kModeKeepOrder : 0);
    for (auto _ : state) {
        if (sn_save_tags_disorder_snapshots(g->h, kManyRecords, g->manyIds.data(), g->many.data()) != 0) {
            state.SkipWithError("sn_save_tags_disorder_snapshots did not return 0");
            break;
        }
    }
    ut_set_mode(0);
    state.SetItemsProcessed(state.iterations() * kManyRecords);
}

void BM_Many10k_Transport(benchmark::State& state)
{
    const Bytes& request = g->manyRequest[state.range(0)];
    for (auto _ : state) {
        if (!g->bareAck->exchange(request)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kManyRecords);
}

void BM_Many10k_Socket(benchmark::State& state)
{
    const Bytes& request = g->manyRequest[state.range(0)];
    for (auto _ : state) {
        if (!g->socketAck->exchange(request)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kManyRecords);
}

// ---- 3. one-tag query round trip ---------------------------------------------

void BM_Query1_Client(benchmark::State& state)
{
    QDRecord r = float_record(0, 0, 0);
    for (auto _ : state) {
        if (sn_query_snapshot(g->h, 1, &r) != 0) {
            state.SkipWithError("sn_query_snapshot did not return 0");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Query1_Transport(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g->bareQuery->exchange(g->queryRequest)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Query1_Socket(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g->socketQuery->exchange(g->queryRequest)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- 4. codec cost --------------------------------------------------------------

void BM_Codec_PackSave1000(benchmark::State& state)
{
    ProtoCmdHeadAPI head;
    std::memset(&head, 0, sizeof head);
    head.nCommand = qdsim::kDnCmdSaveSnapshots;
    head.nTimeout = kTimeout;
    std::vector<int32> codes(kBatch);
    std::vector<int32*> codePtrs(kBatch);
    for (int i = 0; i < kBatch; ++i)
        codePtrs[size_t(i)] = &codes[size_t(i)];
    ProtoSnSaveSnapshots proto{uint16(kBatch), g->batchIds.data(), nullptr, g->batch.data(), codePtrs.data()};
    for (auto _ : state) {
        char* buf = nullptr;
        int32 len = 0;
        if (proto_pack_sn_save_snapshots(head, &proto, &buf, &len) != 0 || size_t(len) != g->saveRequest.size()) {
            state.SkipWithError("pack failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
        proto_pack_free(buf);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Codec_MemcpySave1000(benchmark::State& state)
{
    const Bytes& src = g->saveRequest;
    for (auto _ : state) {
        // Allocated and released per call as the packer does.
        char* buf = static_cast<char*>(std::malloc(src.size()));
        std::memcpy(buf, src.data(), src.size());
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        std::free(buf);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Codec_ReadQuery1000(benchmark::State& state)
{
    Bytes reply = g->batchQueryReply;
    std::vector<uint32> ids = g->batchIds;
    std::vector<QDRecord> recs(kBatch, float_record(0, 0, 0));
    std::vector<int32> codes(kBatch);
    for (auto _ : state) {
        int32 result = -1;
        if (proto_unpack_sn_query_snapshots_ret(reinterpret_cast<char*>(reply.data()), int32(reply.size()), &result,
                                                ids.data(), recs.data(), codes.data(), kBatch) != 0
            || result != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(recs.data());
        benchmark::ClobberMemory();
    }
    if (recs[kBatch - 1].value.fFloat32 != float(kBatch - 1) * 0.5f || recs[kBatch - 1].nMsec != (kBatch - 1) % 1000)
        state.SkipWithError("read a wrong value");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Codec_MemcpyQuery1000(benchmark::State& state)
{
    const Bytes& src = g->batchQueryReply;
    std::vector<char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The round trip a 1000-tag query takes through the bare transport: request
// of 1000 ids out, 1000 records back.
void BM_Codec_TransportQuery1000(benchmark::State& state)
{
    for (auto _ : state) {
        if (!g->bareBatchQuery->exchange(g->batchQueryRequest)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_Save1000_Client)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save1000_Transport)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save1000_Socket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save1000_TransportToSim)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save1000_TransportBusy)->Arg(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Many10k_Client)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Many10k_Transport)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Many10k_Socket)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query1_Client)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query1_Transport)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query1_Socket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_PackSave1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_MemcpySave1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_ReadQuery1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_MemcpyQuery1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Codec_TransportQuery1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's fastest time per iteration (seconds): on a shared
// machine the slower repetitions mostly measure other load.
class TableReporter : public benchmark::ConsoleReporter {
public:
    explicit TableReporter(bool quiet) : quiet_(quiet) {}
    bool ReportContext(const Context& context) override
    {
        return quiet_ ? true : ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            const std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            if (r.error_occurred) {
                failed[name] = r.error_message;
                continue;
            }
            double t = (r.run_name.function_name.find("Codec_") != std::string::npos
                        && r.run_name.function_name.find("Transport") == std::string::npos)
                           ? r.cpu_accumulated_time
                           : r.real_accumulated_time;
            t /= double(r.iterations);
            auto it = seconds.find(name);
            if (it == seconds.end() || t < it->second)
                seconds[name] = t;
        }
        if (quiet_) {
            std::fputc('.', stderr);
            std::fflush(stderr);
        } else {
            ConsoleReporter::ReportRuns(runs);
        }
    }
    std::map<std::string, double> seconds;
    std::map<std::string, std::string> failed;

private:
    bool quiet_;
};

class Table {
public:
    explicit Table(const TableReporter& r) : r_(r) {}
    // Seconds per iteration, or -1 when the benchmark failed or did not run.
    double t(const std::string& name) const
    {
        auto it = r_.seconds.find(name);
        return it == r_.seconds.end() || r_.failed.count(name) ? -1 : it->second;
    }
    void throughput(const char* what, const std::string& client, const std::string& transport,
                    const std::string& socket, int records, const char* goal, double goalRatio)
    {
        double c = t(client), tr = t(transport), s = t(socket);
        if (c < 0 && tr < 0 && s < 0) {
            std::printf("%-34s (not run)\n", what);
            return;
        }
        auto rate = [&](double x) { return x > 0 ? double(records) / x / 1e6 : 0.0; };
        std::printf("%-34s %9.3f M/s  %9.3f M/s  %9.3f M/s   %6.2f    %6.2f   %s", what, rate(c), rate(tr), rate(s),
                    c > 0 && tr > 0 ? tr / c : 0.0, s > 0 && tr > 0 ? s / tr : 0.0, goal);
        verdict(goalRatio > 0 && c > 0 && tr > 0, tr / c >= goalRatio);
    }
    void roundTrip(const char* what, const std::string& client, const std::string& transport,
                   const std::string& socket, const char* goal, double goalRatio)
    {
        double c = t(client), tr = t(transport), s = t(socket);
        if (c < 0 && tr < 0 && s < 0) {
            std::printf("%-34s (not run)\n", what);
            return;
        }
        std::printf("%-34s %9.2f us   %9.2f us   %9.2f us    %6.2f    %6.2f   %s", what, c * 1e6, tr * 1e6, s * 1e6,
                    c > 0 && tr > 0 ? c / tr : 0.0, s > 0 && tr > 0 ? tr / s : 0.0, goal);
        verdict(goalRatio > 0 && c > 0 && tr > 0, c / tr <= goalRatio);
    }
    static void verdict(bool judged, bool met)
    {
        std::printf("%s\n", judged ? (met ? "  met" : "  NOT met") : "");
    }

private:
    const TableReporter& r_;
};

void print_table(const TableReporter& rep)
{
    Table tab(rep);
    std::printf("\n%-34s %15s %15s %15s %9s %9s   %s\n", "figure (fastest run)", "client", "transport", "socket",
                "cl/tr", "tr/sock", "goal");
    std::printf("  throughput: records per second; ratios of throughput (client/transport,\n"
                "  transport/socket: 1.00 is as fast as the baseline)\n");
    tab.throughput("1 save 1000 float32, cached types", "BM_Save1000_Client/0", "BM_Save1000_Transport",
                   "BM_Save1000_Socket", kBatch, "cl/tr >= 0.80", 0.80);
    tab.throughput("1 save 1000 float32, mode bit 0", "BM_Save1000_Client/1", "BM_Save1000_Transport",
                   "BM_Save1000_Socket", kBatch, "cl/tr >= 0.80", 0.80);
    tab.throughput("  transport to the simulated node", "BM_Save1000_TransportToSim", "BM_Save1000_Transport",
                   "BM_Save1000_Socket", kBatch, "", 0);
    tab.throughput("  transport, 5 us work between", "BM_Save1000_TransportBusy/5", "BM_Save1000_Transport",
                   "BM_Save1000_Socket", kBatch, "", 0);
    tab.throughput("2 194 save 10k/1k tags, sorted", "BM_Many10k_Client/0", "BM_Many10k_Transport/0",
                   "BM_Many10k_Socket/0", kManyRecords, "", 0);
    tab.throughput("2 194 save 10k/1k tags, no sort", "BM_Many10k_Client/1", "BM_Many10k_Transport/1",
                   "BM_Many10k_Socket/1", kManyRecords, "", 0);
    std::printf("  round trip: time per call; ratios of time (client/transport, transport/socket)\n");
    tab.roundTrip("3 query one tag", "BM_Query1_Client", "BM_Query1_Transport", "BM_Query1_Socket",
                  "cl/tr <= 1.30", 1.30);

    const double pack = tab.t("BM_Codec_PackSave1000"), packCopy = tab.t("BM_Codec_MemcpySave1000");
    const double read = tab.t("BM_Codec_ReadQuery1000"), readCopy = tab.t("BM_Codec_MemcpyQuery1000");
    const double saveTrip = tab.t("BM_Save1000_Transport"), queryTrip = tab.t("BM_Codec_TransportQuery1000");
    std::printf("\n4 codec, 1000 float32 records       ns/record  memcpy ns/record  x memcpy  share of a transport trip\n");
    auto line = [](const char* what, double x, double copy, double trip, const char* tripName) {
        std::printf("  %-33s %8.2f  %16.3f  %8.1f  %6.2f %% of %s\n", what, x * 1e9 / kBatch, copy * 1e9 / kBatch,
                    copy > 0 ? x / copy : 0.0, trip > 0 ? 100 * x / trip : 0.0, tripName);
    };
    line("pack a save request", pack, packCopy, saveTrip, "the save's");
    line("read a query reply", read, readCopy, queryTrip, "the query's");
    const double trip = std::min(saveTrip, queryTrip);
    const double share = trip > 0 ? 100 * (pack + read) / trip : 0;
    std::printf("  %-33s %8.2f  %16s  %8s  %6.2f %% of the faster trip (%.1f us)  goal < 5 %%",
                "pack + read", (pack + read) * 1e9 / kBatch, "", "", share, trip * 1e6);
    Table::verdict(pack > 0 && read > 0 && trip > 0, share < 5.0);
    for (const auto& f : rep.failed)
        std::printf("FAILED %s: %s\n", f.first.c_str(), f.second.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    bool quiet = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table-only") == 0)
            quiet = true;
        else
            args.push_back(argv[i]);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    set_up();
    TableReporter reporter(quiet);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (quiet)
        std::fputc('\n', stderr);
    tear_down();
    print_table(reporter);
    benchmark::Shutdown();
    return reporter.failed.empty() ? 0 : 1;
}
