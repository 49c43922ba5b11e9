// Transport cost against a plain blocking TCP socket pair on loopback:
// round trips on one connection and frames one way, 64 B and 64 KiB
// payloads. The ratio lines at the end are the figures to watch; run with
// --benchmark_repetitions=5 on a busy machine.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qdNetClient.h"
#include "ratio_reporter.h"

namespace {

// ---- baseline: u32 length + payload over blocking sockets ----------------

bool read_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::recv(fd, b, n, 0);
        // A result of 0 means the peer has closed and a negative one an error; both give false,
        // even when part of the n bytes has arrived. With n == 0 the loop is skipped and the
        // result is true.
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

bool write_all(int fd, const void* p, size_t n)
{
    auto* b = static_cast<const char*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the benchmark. A call may take fewer bytes than asked, hence the
        // loop.
        ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// Length and payload in one call, as the transport does.
bool write_message(int fd, const char* payload, uint32_t len)
{
    // The length goes out in host byte order, which is enough because both ends run in this
    // process.
    iovec iov[2] = {{&len, 4}, {const_cast<char*>(payload), len}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (r < 0)
        return false;
    if (size_t(r) == 4 + size_t(len))
        return true;
    // A short send can stop inside the length or inside the payload. With done = 2, the last 2
    // length bytes are sent first and the payload starts at offset 0; with done = 10, the length
    // is out and the payload goes on at offset 6.
    size_t done = size_t(r);
    if (done < 4 && !write_all(fd, reinterpret_cast<char*>(&len) + done, 4 - done))
        return false;
    size_t off = done < 4 ? 0 : done - 4;
    return write_all(fd, payload + off, len - off);
}

// A connected loopback pair; the server end is served by a thread that echoes
// (or only counts) length-prefixed messages.
class RawPair {
public:
    explicit RawPair(bool echo) : echo_(echo)
    {
        int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lfd, 1);
        // Port 0 was bound, so the kernel picked a free port; getsockname writes it into a, which
        // the connect below then uses.
        socklen_t sl = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &sl);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // One thread can connect and then accept, since the kernel completes the handshake for a
        // listening socket and queues the connection.
        server_ = ::accept(lfd, nullptr, nullptr);
        ::close(lfd);
        int one = 1;
        // Without TCP_NODELAY, small messages could be held back until earlier data is
        // acknowledged, and the 64 B figures would measure that delay.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Started last, because serve() uses server_ and the mutex, condition variable and
        // counter, which must be ready by then.
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPair()
    {
        ::shutdown(client, SHUT_RDWR);
        // The shutdown ends the thread's blocking read, so serve() returns. Joining before the
        // closes keeps server_ open for as long as the thread uses it.
        thread_.join();
        ::close(client);
        ::close(server_);
    }
    // Blocks until the serving thread has read at least n whole messages. Only a pair built with
    // echo false counts, so on an echoing pair any n above 0 would wait forever.
    void waitCount(uint64_t n)
    {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return count_ >= n; });
    }
    int client = -1;

private:
    void serve()
    {
        std::vector<char> buf;
        for (;;) {
            uint32_t len;
            if (!read_all(server_, &len, 4))
                return;
            // The capacity stays between messages, so a run with one payload size allocates only
            // for the first.
            buf.resize(len);
            if (!read_all(server_, buf.data(), len))
                return;
            if (echo_) {
                if (!write_message(server_, buf.data(), len))
                    return;
            } else {
                std::lock_guard<std::mutex> lk(mu_);
                ++count_;
                cv_.notify_all();
            }
        }
    }
    bool echo_;
    int server_ = -1;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t count_ = 0;
};

void BM_Raw_RoundTrip(benchmark::State& state)
{
    RawPair pair(true);
    std::vector<char> payload(size_t(state.range(0)), 'x'), reply;
    for (auto _ : state) {
        // Set anew each round because the reply's length is read into the same variable.
        uint32_t len = uint32_t(payload.size());
        write_message(pair.client, payload.data(), len);
        read_all(pair.client, &len, 4);
        reply.resize(len);
        read_all(pair.client, reply.data(), len);
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes count the payload once per round trip, without the length prefix, as in
    // BM_Net_RoundTrip, so the two rates compare.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Raw_OneWay(benchmark::State& state)
{
    RawPair pair(false);
    std::vector<char> payload(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        write_message(pair.client, payload.data(), uint32_t(payload.size()));
    }
    // This wait comes after the loop and so is outside the measured time.
    pair.waitCount(uint64_t(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- ours: netclient_* against netserver_* -------------------------------

struct Counter {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t count = 0;
};

void echo(void*, HNETSERVER s, uint64 conn, uint32 id, const char* buf, int32 len)
{
    netserver_reply(s, conn, id, buf, len);
}

void count(void* ctx, HNETSERVER, uint64, uint32, const char*, int32)
{
    auto* c = static_cast<Counter*>(ctx);
    std::lock_guard<std::mutex> lk(c->mu);
    ++c->count;
    c->cv.notify_all();
}

struct NetPair {
    NetPair(netserver_request_callback cb, void* ctx)
    {
        // Port 0 lets the system choose; the client needs the real port, so it is asked for before
        // connecting.
        netserver_listen(&server, "127.0.0.1", 0, cb, nullptr, ctx);
        uint16_t port = 0;
        netserver_get_port(server, &port);
        netclient_connect(&client, "127.0.0.1", port, 5);
    }
    ~NetPair()
    {
        netclient_disconnect(client);
        netserver_close(server);
    }
    HNETSERVER server = nullptr;
    HSERVER client = nullptr;
};

void BM_Net_RoundTrip(benchmark::State& state)
{
    NetPair pair(echo, nullptr);
    std::vector<char> payload(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        char* buf = nullptr;
        int32_t len = 0;
        // The receive is tried only after a successful send. It hands out a buffer through buf,
        // which netclient_free releases in each round.
        if (netclient_send(pair.client, payload.data(), int32_t(payload.size()), 10) != 0
            || netclient_recv(pair.client, &buf, &len, 10) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        netclient_free(buf);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Net_OneWay(benchmark::State& state)
{
    // Declared before the pair so that it outlives the server, whose callback holds a pointer to
    // it. The lock taken below is released before the pair is torn down.
    Counter counter;
    NetPair pair(count, &counter);
    std::vector<char> payload(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        if (netclient_send(pair.client, payload.data(), int32_t(payload.size()), 10) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    std::unique_lock<std::mutex> lk(counter.mu);
    counter.cv.wait(lk, [&] { return counter.count >= uint64_t(state.iterations()); });
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// UseRealTime compares wall time, as part of the work runs on other threads. It also adds
// "/real_time" to the names, which main relies on for its lookups.
BENCHMARK(BM_Raw_RoundTrip)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Net_RoundTrip)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Raw_OneWay)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Net_OneWay)->Arg(64)->Arg(65536)->UseRealTime();


}  // namespace

// Runs the benchmarks, then pairs each BM_Net_ result with its BM_Raw_ counterpart by full name,
// such as BM_Raw_OneWay/64/real_time. An iteration is one item, so time per iteration is time per
// item: 30000 against 20000 prints 1.50x. Renaming a benchmark or changing its sizes must be
// matched here, or its line is silently left out.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qdbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (our time per item / plain socket time per item; lower is better)\n");
    for (const char* kind : {"RoundTrip", "OneWay"}) {
        for (const char* size : {"64", "65536"}) {
            std::string raw = std::string("BM_Raw_") + kind + "/" + size + "/real_time";
            std::string net = std::string("BM_Net_") + kind + "/" + size + "/real_time";
            auto r = reporter.times.find(raw), n = reporter.times.find(net);
            // Either entry can be absent, for instance when a filter leaves a benchmark out; the
            // test for a positive time prevents a division by zero.
            if (r != reporter.times.end() && n != reporter.times.end() && r->second > 0)
                std::printf("  %-10s %6s B: %.2fx\n", kind, size, n->second / r->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
