// A process killed at any write of the cache file: after a restart every
// committed batch is there once and whole, at most the batch being appended is
// missing (and the oldest ones a preemption in flight dropped), and every
// block lies in exactly one chain.
// ctest-label: process
#include "qdBuffer/cachefile_fixture.h"

#include <csignal>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

using namespace cftest;

namespace {

struct Op {
    enum Kind { Setup, Append, Delete } kind;
    int32 len;
};

// The queue after an op: batches lo .. hi (empty when lo > hi).
struct State {
    int32 lo, hi;
    long writes;  // file writes done when the op has ended
};

long g_writes = 0;
long g_killAt = 0;

void count_write()
{
    if (++g_writes == g_killAt)
        raise(SIGKILL);  // the k-th write never happens
}

// Runs the ops; batches get numbers from firstSeq on. Returns the state after
// each op (the dry run) and records each batch's length.
std::vector<State> run(const std::string& path, int32 sizeMb, const std::vector<Op>& ops, int32 firstSeq,
                       std::map<int32, int32>* lens)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    SrvHandle srv = nullptr;
    int32 next = firstSeq;
    std::vector<State> states;
    std::vector<char> buf(1 << 20);
    for (const Op& op : ops) {
        int32 rc = 0;
        if (op.kind == Op::Setup) {
            rc = cf.Init("v", path.c_str(), sizeMb, &found);
            if (rc == 0)
                rc = cf.SaveSrvInfo(kLocalIp, 5000, &srv);
            if (rc == 0)
                rc = cf.SetUserPassWord(srv, "op", "secret");
        } else if (op.kind == Op::Append) {
            auto b = batch(next, op.len);
            rc = cf.SaveRecord(srv, b.data(), op.len);
            if (lens)
                (*lens)[next] = op.len;
            ++next;
        } else {
            rc = cf.DelCurRecord(srv);
        }
        if (rc != 0) {
            ADD_FAILURE() << "op " << states.size() << " failed: " << rc;
            _exit(3);
        }
        State s{next, next - 1, g_writes};
        int32 len = static_cast<int32>(buf.size());
        if (cf.HasRecord(srv) && cf.ReadCurRecord(srv, buf.data(), &len) == 0)
            s.lo = batch_seq(std::vector<char>(buf.begin(), buf.begin() + len));
        states.push_back(s);
    }
    return states;
}

void check_after_crash(const std::string& path, int32 sizeMb, const std::vector<State>& states, State before,
                       const std::vector<Op>& ops, const std::map<int32, int32>& lens, long k)
{
    size_t done = 0;  // ops whose writes all happened
    while (done < states.size() && states[done].writes < k)
        ++done;
    State prev = done == 0 ? before : states[done - 1];
    State next = done < states.size() ? states[done] : prev;

    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", path.c_str(), sizeMb, &found), 0) << "k=" << k;
    EXPECT_EQ(RawFile::load(path).partition(), "") << "k=" << k;
    std::vector<int32> got;
    if (!found.empty()) {
        EXPECT_STREQ(found.front()->szUser, "op");
        for (const auto& b : drain(cf, found.front())) {
            int32 seq = batch_seq(b);
            ASSERT_NE(seq, -1) << "garbled batch, k=" << k;
            ASSERT_EQ(static_cast<int32>(b.size()), lens.at(seq)) << "k=" << k;
            got.push_back(seq);
        }
    }
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(got[i], got[i - 1] + 1) << "k=" << k;
    auto same = [&](const State& s) {
        if (got.empty())
            return s.lo > s.hi;
        return got.front() == s.lo && got.back() == s.hi;
    };
    // An append cut short after a preemption: older batches gone, the new one not there.
    bool preemptedOnly = done < ops.size() && ops[done].kind == Op::Append && !got.empty() &&
                         got.back() == prev.hi && got.front() >= prev.lo && got.front() <= next.lo;
    EXPECT_TRUE(same(prev) || same(next) || preemptedOnly)
        << "k=" << k << " after op " << done << ": got " << (got.empty() ? -1 : got.front()) << ".."
        << (got.empty() ? -1 : got.back()) << ", expected " << prev.lo << ".." << prev.hi << " or " << next.lo
        << ".." << next.hi;
}

// Kills a child running the ops at each of its file writes in turn.
void crash_at_every_write(const std::string& templ, int32 sizeMb, const std::vector<Op>& ops, int32 firstSeq,
                          State before)
{
    TmpDir dir;
    std::string path = dir / "buffer.buf";
    auto reset = [&] {
        std::filesystem::remove(path);
        if (!templ.empty())
            std::filesystem::copy_file(templ, path);
    };
    reset();
    std::map<int32, int32> lens;
    g_writes = 0;
    g_pfnCacheFileBeforeWrite = count_write;
    std::vector<State> states = run(path, sizeMb, ops, firstSeq, &lens);
    const long total = g_writes;
    ASSERT_GT(total, 10);
    for (int32 s = 0; s < firstSeq; ++s)
        lens[s] = 4088;

    for (long k = 1; k <= total + 1; ++k) {
        reset();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_writes = 0;
            g_killAt = k;
            run(path, sizeMb, ops, firstSeq, nullptr);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (k <= total)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "k=" << k;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        g_pfnCacheFileBeforeWrite = nullptr;
        check_after_crash(path, sizeMb, states, before, ops, lens, k);
        g_pfnCacheFileBeforeWrite = count_write;
        if (::testing::Test::HasFailure())
            break;
    }
    g_pfnCacheFileBeforeWrite = nullptr;
}

TEST(CacheFileCrash, AppendsAndDeletesAcrossBlocks)
{
    // Split lengths, a batch ending at a block's end, emptying and refilling
    // (batches of 4 bytes or more carry their number).
    std::vector<Op> ops = {{Op::Setup, 0},   {Op::Append, 4086}, {Op::Append, 4092}, {Op::Append, 4086},
                           {Op::Append, 5},  {Op::Delete, 0},    {Op::Append, 5000}, {Op::Delete, 0},
                           {Op::Delete, 0},  {Op::Append, 300},  {Op::Delete, 0},    {Op::Delete, 0},
                           {Op::Delete, 0},  {Op::Append, 10}};
    crash_at_every_write("", 1, ops, 0, State{0, -1, 0});
}

TEST(CacheFileCrash, AppendsThatPreemptAFullFile)
{
    // A file one batch short of full: batches 0 .. 249, one block each.
    TmpDir dir;
    std::string templ = dir / "template.buf";
    std::vector<Op> fill = {{Op::Setup, 0}};
    for (int32 i = 0; i < 250; ++i)
        fill.push_back({Op::Append, 4088});
    run(templ, 1, fill, 0, nullptr);

    std::vector<Op> ops = {{Op::Setup, 0},      {Op::Append, 6000},  {Op::Append, 9000}, {Op::Delete, 0},
                           {Op::Append, 20000}, {Op::Delete, 0},     {Op::Append, 4088}};
    crash_at_every_write(templ, 1, ops, 250, State{0, 249, 0});
}

}  // namespace
