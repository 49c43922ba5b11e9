// One-way messages between two processes: the shared-memory queues
// (proccomm_send in this process, proccomm_recv in a forked reader) beside a
// pipe carrying the same bytes (a 4-byte length, then the message). Sizes:
// 100 B, 4 KiB and 1,024,000 B (the largest message a queue takes). The
// area is the one collectors and the buffer service open: 64 MiB, 4096-byte
// blocks, 1000 queues. A full pool is waited out by the sender, as the
// collector library's callers do. The ratio lines at the end are the figures
// to watch; run with --benchmark_repetitions=5 on a busy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qdProcComm.h"
#include "ratio_reporter.h"

namespace {

constexpr int32 kQueue = 7;

std::string area_name() { return "qdpc-bench-" + std::to_string(getpid()); }

bool read_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::read(fd, b, n);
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
        ssize_t r = ::write(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// A forked reader: reports ready, takes `count` messages of `size` bytes,
// reports done. Its status byte is 1 when something was wrong.
class Reader {
public:
    template <typename Body>
    Reader(Body body)
    {
        if (pipe(status_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(status_[0]);
            char ok = body(status_[1]) ? 0 : 1;
            write_all(status_[1], &ok, 1);
            _exit(0);
        }
        close(status_[1]);
    }
    ~Reader()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(status_[0]);
    }
    // The next status byte: 0 ready or done, 1 failed, -1 none in time.
    int next()
    {
        struct pollfd p = {status_[0], POLLIN, 0};
        char c = 1;
        if (poll(&p, 1, 60000) != 1 || ::read(status_[0], &c, 1) != 1)
            return -1;
        return c;
    }

private:
    int status_[2] = {-1, -1};
    pid_t pid_ = -1;
};

void BM_ProcComm_OneWay(benchmark::State& state)
{
    const int32 size = int32(state.range(0));
    const int64_t count = int64_t(state.max_iterations);
    const std::string name = area_name();
    ProcCommHandle area = nullptr;
    ProcCommQueueHandle q = nullptr;
    if (proccomm_init(name.c_str(), 64, 4096, 1000, &area) != 0 || proccomm_reg(area, kQueue, &q) != 0) {
        state.SkipWithError("proccomm_init failed");
        return;
    }
    Reader reader([&](int status) {
        ProcCommHandle a = nullptr;
        ProcCommQueueHandle rq = nullptr;
        if (proccomm_init(name.c_str(), 64, 4096, 1000, &a) != 0 || proccomm_reg(a, kQueue, &rq) != 0)
            return false;
        char ready = 0;
        write_all(status, &ready, 1);
        std::vector<char> buf(PROCCOMM_MAX_MESSAGE);
        for (int64_t i = 0; i < count; ++i) {
            int32 len = int32(buf.size());
            if (proccomm_recv(rq, buf.data(), &len, 1, 30000) != 0 || len != size)
                return false;
        }
        return true;
    });
    if (reader.next() != 0) {
        state.SkipWithError("reader did not start");
        proccomm_release(area);
        return;
    }
    std::vector<char> payload(size_t(size), 'p');
    for (auto _ : state) {
        int32 rc;
        while ((rc = proccomm_send(q, payload.data(), size)) == PROCCOMM_ERR_NO_SPACE)
            sched_yield();
        if (rc != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    if (reader.next() != 0)
        state.SkipWithError("reader failed");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
    proccomm_release(area);
}

void BM_Pipe_OneWay(benchmark::State& state)
{
    const int32 size = int32(state.range(0));
    const int64_t count = int64_t(state.max_iterations);
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    Reader reader([&](int status) {
        close(fds[1]);
        char ready = 0;
        write_all(status, &ready, 1);
        std::vector<char> buf(PROCCOMM_MAX_MESSAGE);
        for (int64_t i = 0; i < count; ++i) {
            uint32_t len = 0;
            if (!read_all(fds[0], &len, 4) || len != uint32_t(size) || !read_all(fds[0], buf.data(), len))
                return false;
        }
        return true;
    });
    close(fds[0]);
    if (reader.next() != 0) {
        state.SkipWithError("reader did not start");
        close(fds[1]);
        return;
    }
    // The length and the message, as one write like the queue's one send.
    std::vector<char> frame(4 + size_t(size), 'p');
    uint32_t len = uint32_t(size);
    std::memcpy(frame.data(), &len, 4);
    for (auto _ : state) {
        if (!write_all(fds[1], frame.data(), frame.size())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    if (reader.next() != 0)
        state.SkipWithError("reader failed");
    close(fds[1]);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_ProcComm_OneWay)->Arg(100)->Arg(4096)->Arg(1024000)->UseRealTime();
BENCHMARK(BM_Pipe_OneWay)->Arg(100)->Arg(4096)->Arg(1024000)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qdbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio (pipe time per message / proccomm time per message; above 1 proccomm is faster)\n");
    for (const char* size : {"100", "4096", "1024000"}) {
        std::string pc = std::string("BM_ProcComm_OneWay/") + size + "/real_time";
        std::string pp = std::string("BM_Pipe_OneWay/") + size + "/real_time";
        auto c = reporter.times.find(pc), p = reporter.times.find(pp);
        if (c != reporter.times.end() && p != reporter.times.end() && c->second > 0)
            std::printf("  %8s B: %.2fx\n", size, p->second / c->second);
    }
    // The area is left for the next run of this program; remove it.
    shm_unlink(("/qdpc." + area_name()).c_str());
    benchmark::Shutdown();
    return 0;
}
