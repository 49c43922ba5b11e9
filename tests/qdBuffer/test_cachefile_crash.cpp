// A process killed at any write of the cache file: after a restart every
// committed batch is there once and whole, at most the batch being appended is
// missing (and the oldest ones a preemption in flight dropped), and every
// block lies in exactly one chain.
// ctest-label: process
#include "qdBuffer/cachefile_fixture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qdBuffer/salvage_bytes.h"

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
bool g_counting = true;  // writes count (the repair tests count only the repair's)

void count_write()
{
    if (g_counting && ++g_writes == g_killAt)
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

TEST(CacheFileCrash, ADeliveryCutAfterItsZerosGoesOnAtTheNextBatchsFirstByte)
{
    // The next batch's length, read one byte early over the zeros before
    // it (10 as 2,560), fits in the data that follows it.
    std::vector<Op> ops = {{Op::Setup, 0},  {Op::Append, 300}, {Op::Append, 10}, {Op::Append, 5000},
                           {Op::Delete, 0}, {Op::Delete, 0}};
    crash_at_every_write("", 1, ops, 0, State{0, -1, 0});
}

TEST(CacheFileCrash, ADeliveryCutAfterItZeroedTheBlocksItPassedGoesOnAfterItsLastBytes)
{
    // The second batch runs over three blocks and 2,120 bytes into its
    // last: a kill before the record moves leaves its first 1,096 there,
    // between the zeros of the blocks it passed and those of its end. After
    // a first batch of 281 bytes, the first of them is a zero.
    for (int32 first : {300, 281}) {
        SCOPED_TRACE(first);
        std::vector<Op> ops = {{Op::Setup, 0},  {Op::Append, first}, {Op::Append, 10000}, {Op::Append, 10},
                               {Op::Delete, 0}, {Op::Delete, 0},     {Op::Delete, 0}};
        crash_at_every_write("", 1, ops, 0, State{0, -1, 0});
    }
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

// A file with the server 127.0.0.1:5000 and record_batch(i, records[i])
// parked, the first `delivered` of them delivered.
void park_records(const std::string& path, const std::vector<int>& records, int delivered)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    SrvHandle srv = nullptr;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &srv), 0);
    for (size_t i = 0; i < records.size(); ++i) {
        auto b = record_batch(int32_t(i), records[i]);
        ASSERT_EQ(cf.SaveRecord(srv, b.data(), int32(b.size())), 0);
    }
    for (int i = 0; i < delivered; ++i)
        ASSERT_EQ(cf.DelCurRecord(srv), 0);
}

// The spans a repair reports it delivered on doubt.
std::vector<std::pair<int64, int64>> g_doubt;
void note_doubt(char kind, int64 at, int64 len)
{
    if (kind == 'D')
        g_doubt.push_back({at, len});
}

// Runs op on the file parked at templ, in a child killed at each of its
// writes in turn. After each kill (and `damage` to the file, if any) the
// file opens, and every record found drains whole with no salvage (unless
// `salvageOk`: then, as in the service, what is not a batch the collectors
// write goes to the salvage): check gets the batches (by record);
// `doubted`, if given, whether each lies in a span the repair delivered on
// doubt.
void kill_at_each_write(const std::string& templ, const std::string& path,
                        const std::function<void(CCacheFile&, SrvHandle)>& op,
                        const std::function<void(long, const std::vector<std::vector<std::vector<char>>>&)>& check,
                        const std::function<void(std::vector<uint8_t>&)>& damage = nullptr,
                        std::vector<std::vector<bool>>* doubted = nullptr, bool salvageOk = false)
{
    auto run_op = [&] {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        EXPECT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        cf.SetPreemptWhenFull(false);
        g_writes = 0;
        g_pfnCacheFileBeforeWrite = count_write;
        op(cf, found.front());
        g_pfnCacheFileBeforeWrite = nullptr;
    };
    std::filesystem::remove(path);
    std::filesystem::copy_file(templ, path);
    g_killAt = 0;
    run_op();
    const long total = g_writes;
    ASSERT_GT(total, 3);
    for (long k = 1; k <= total; ++k) {
        std::filesystem::remove(path);
        std::filesystem::copy_file(templ, path);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_killAt = k;
            run_op();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "k=" << k;
        if (damage) {
            std::vector<uint8_t> b = read_file(path);
            damage(b);
            write_file(path, b);
        }
        CCacheFile cf;
        std::list<SrvInfo*> found;
        g_doubt.clear();
        g_pfnCacheFileRepairNote = note_doubt;
        const int32 rc = cf.Init("v", path.c_str(), 1, &found);
        g_pfnCacheFileRepairNote = nullptr;
        ASSERT_EQ(rc, 0) << "k=" << k;
        EXPECT_EQ(RawFile::load(path).partition(), "") << "k=" << k;
        std::vector<std::vector<std::vector<char>>> got;
        if (doubted)
            doubted->clear();
        for (SrvInfo* s : found) {
            got.emplace_back();
            if (doubted)
                doubted->emplace_back();
            std::vector<char> buf(1 << 20);
            while (cf.HasRecord(s) && got.back().size() < 1000) {
                const int64 at = 128 + int64(s->nHeadNo) * 4096 + s->nReadOffset;
                int32 len = int32(buf.size());
                const int32 read = cf.ReadCurRecord(s, buf.data(), &len);
                int32 count = 0;
                if ((read != 0 || !CheckBatch(buf.data(), len, &count)) && salvageOk) {
                    ASSERT_EQ(cf.SalvageSrv(s), 0) << "k=" << k;
                    continue;
                }
                ASSERT_EQ(read, 0) << "k=" << k;
                got.back().emplace_back(buf.begin(), buf.begin() + len);
                if (doubted)
                    doubted->back().push_back(std::any_of(g_doubt.begin(), g_doubt.end(), [&](const auto& d) {
                        return at >= d.first && at < d.first + d.second;
                    }));
                ASSERT_EQ(cf.DelCurRecord(s), 0) << "k=" << k;
            }
        }
        check(k, got);
        if (::testing::Test::HasFailure())
            break;
    }
    g_killAt = 0;
}

// A batch of record_batch(seq, n) without its first `skip` records: what a
// partial delivery leaves of it.
std::vector<char> batch_rest(int32_t seq, int n, int skip)
{
    std::vector<char> b = record_batch(seq, n);
    b.erase(b.begin() + 2, b.begin() + 2 + 22 * skip);
    b[0] = static_cast<char>((n - skip) & 0xFF);
    b[1] = static_cast<char>((n - skip) >> 8);
    return b;
}

// A partial delivery killed at any of its writes: the next start reads
// every batch whole with no salvage, the oldest once as it was or as
// replaced, every other one once, in order. So too where the record's read
// offset is then damaged (the chain is rebuilt from the blocks, its tail
// alone telling it): the replace's copy is no run of its own. Where the
// record is then emptied but for its offsets, nothing tells which version is
// still to deliver: every batch arrives, and one arrives again only where
// the repair says it delivered it on doubt. So too where the length of the
// batch at the read offset is then damaged (that batch may be set aside):
// the replace's copy is not joined into that batch's block, and no batch
// arrives garbled.
TEST(CacheFileCrash, APartialDeliveryCutShortLeavesEveryBatchOnce)
{
    struct Case {
        const char* what;
        std::vector<int> records;  // of each batch parked
        int delivered;             // batches delivered before the partial delivery
    };
    const Case cases[] = {
        {"the oldest batch across blocks up to the tail block, a batch after it there", {600, 5}, 0},
        {"the oldest batch inside its block, the next one crossing into another", {150, 10, 100, 7}, 0},
        {"the oldest batch across blocks, batches after it across more", {600, 600, 600, 5, 400, 5}, 2},
        {"the oldest batch after a delivered one, the next one crossing", {60, 90, 10, 100, 7}, 1},
        // Its blocks begin 4 bytes into a record: the quality 6 bytes on
        // reads as a record length too, and leads on to the block's end.
        {"the oldest batch across blocks whose records may begin in two ways", {5, 5, 600, 5}, 2},
    };
    // The first server record's read offset, out of its block; its count,
    // head and tail as an emptied record's.
    auto readOffsetDamaged = [](std::vector<uint8_t>& b) { set32(b, 128 + 12 + 31, 0x7FFF); };
    auto emptied = [](std::vector<uint8_t>& b) {
        set32(b, 128 + 12 + 19, 0);
        set32(b, 128 + 12 + 23, -1);
        set32(b, 128 + 12 + 27, -1);
    };
    auto lengthDamaged = [](std::vector<uint8_t>& b) {
        set32(b, size_t(128 + int64_t(le32(b, 128 + 12 + 23)) * 4096 + le32(b, 128 + 12 + 31)), INT32_MIN);
    };
    enum { kSound, kReadOffset, kEmptied, kLength };
    for (const Case& c : cases)
        for (const int damaged : {kSound, kReadOffset, kEmptied, kLength}) {
            SCOPED_TRACE(std::string(c.what) + (damaged == kReadOffset ? ", the read offset damaged"
                                                : damaged == kEmptied  ? ", the record emptied"
                                                : damaged == kLength   ? ", the length at the read offset damaged"
                                                                       : ""));
            TmpDir dir;
            const std::string templ = dir / "template.buf", path = dir / "buffer.buf";
            park_records(templ, c.records, c.delivered);
            const int32_t oldest = c.delivered;
            const auto rest = batch_rest(oldest, c.records[size_t(oldest)], 1);
            std::vector<std::vector<bool>> doubted;
            kill_at_each_write(
                templ, path,
                [&](CCacheFile& cf, SrvHandle s) {
                    EXPECT_EQ(cf.ReplaceCurRecord(s, rest.data(), int32(rest.size())), 0);
                },
                [&](long k, const std::vector<std::vector<std::vector<char>>>& got) {
                    std::vector<int32_t> seqs, want;
                    std::map<int32_t, int> again;  // arrivals past the first, less those on doubt
                    for (size_t r = 0; r < got.size(); ++r)
                        for (size_t i = 0; i < got[r].size(); ++i) {
                            const int32_t seq = got[r][i] == rest ? oldest : record_batch_seq(got[r][i]);
                            again[seq] += (std::count(seqs.begin(), seqs.end(), seq) > 0) - int(doubted[r][i]);
                            seqs.push_back(seq);
                        }
                    for (auto it = again.begin(); it != again.end();)
                        it = it->second > 0 ? std::next(it) : again.erase(it);
                    for (int32_t i = oldest; i < int32_t(c.records.size()); ++i)
                        want.push_back(i);
                    if (damaged != kEmptied && damaged != kLength) {
                        ASSERT_EQ(got.size(), 1u) << "k=" << k;
                        EXPECT_EQ(seqs, want) << "k=" << k;
                        return;
                    }
                    // The oldest may come as it was and as replaced (or, its
                    // own length damaged, be set aside).
                    again.erase(oldest);
                    if (damaged == kLength) {
                        seqs.erase(std::remove(seqs.begin(), seqs.end(), oldest), seqs.end());
                        want.erase(want.begin());
                    }
                    std::sort(seqs.begin(), seqs.end());
                    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
                    EXPECT_EQ(seqs, want) << "k=" << k;
                    EXPECT_EQ(again, (std::map<int32_t, int>{})) << "k=" << k;
                },
                damaged == kReadOffset ? readOffsetDamaged
                : damaged == kEmptied  ? emptied
                : damaged == kLength   ? lengthDamaged
                                       : std::function<void(std::vector<uint8_t>&)>(),
                &doubted, damaged == kEmptied || damaged == kLength);
        }
}

// What a park of batch 1 after batch 0, cut short, may leave: batch 0, then
// batch 1 whole or not at all, under any record.
void batch_0_then_1_or_not(long k, const std::vector<std::vector<std::vector<char>>>& got)
{
    std::vector<int32_t> seqs;
    for (const auto& srv : got)
        for (const auto& b : srv)
            seqs.push_back(record_batch_seq(b));
    EXPECT_TRUE(seqs == std::vector<int32_t>{0} || seqs == (std::vector<int32_t>{0, 1})) << "k=" << k;
}

// A park killed at any of its writes: the batches parked before it arrive
// as they were, in order, and it arrives byte for byte or not at all, and
// nothing else is read.
TEST(CacheFileCrash, AParkCutShortIsThereWholeOrNot)
{
    const struct {
        const char* what;
        std::vector<int> parked;  // records of each batch parked first
        int delivered;            // of those, delivered
        int32_t seq;
        int records;  // of the park killed
    } rows[] = {
        // 4,076 bytes: 16 left in block 1, room for its length and less
        // than its first record.
        {"after a few bytes in the tail block", {185}, 0, 1, 300},
        // Two batches across four blocks delivered (three free blocks, each
        // linking to the next), then 1,326 bytes: 2,798 left in the tail
        // block. Its 2,800 bytes end two bytes into a free block, and those
        // are its value's high bytes, no zeros: zeros there, as the free
        // block reads, would still be a record.
        {"its last two bytes in a free block of their own", {371, 371, 60}, 2, 0x10001, 127},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TmpDir dir;
        const std::string templ = dir / "template.buf", path = dir / "buffer.buf";
        park_records(templ, row.parked, row.delivered);
        std::vector<std::vector<char>> before;
        for (size_t i = size_t(row.delivered); i < row.parked.size(); ++i)
            before.push_back(record_batch(int32_t(i), row.parked[i]));
        auto next = record_batch(row.seq, row.records);
        kill_at_each_write(
            templ, path,
            [&](CCacheFile& cf, SrvHandle s) { EXPECT_EQ(cf.SaveRecord(s, next.data(), int32(next.size())), 0); },
            [&](long k, const std::vector<std::vector<std::vector<char>>>& got) {
                std::vector<std::vector<char>> all;
                for (const auto& srv : got)
                    all.insert(all.end(), srv.begin(), srv.end());
                ASSERT_GE(all.size(), before.size()) << "k=" << k;
                ASSERT_LE(all.size(), before.size() + 1) << "k=" << k;
                for (size_t i = 0; i < before.size(); ++i)
                    EXPECT_EQ(all[i], before[i]) << "k=" << k;
                if (all.size() > before.size()) {
                    EXPECT_EQ(all.back(), next) << "k=" << k << ": the park arrives garbled";
                }
            });
    }
}

// Writes from the `g_failFrom`-th of a call on fail, as on a full disk.
long g_callWrites = 0, g_failFrom = 0;
int32 failing_write()
{
    return ++g_callWrites >= g_failFrom ? 28 : 0;  // ENOSPC
}

// A park whose record save fails, then parked again (the undo of the first
// finishing first), killed at any write: the batch is there at most once.
TEST(CacheFileCrash, AParkWhoseRecordSaveFailedArrivesAtMostOnceAfterAKill)
{
    TmpDir dir;
    const std::string templ = dir / "template.buf", path = dir / "buffer.buf";
    park_records(templ, {100}, 0);
    auto next = record_batch(1, 600);  // four blocks
    // The park's writes: its record's save is the last.
    long parkWrites = 0;
    {
        std::filesystem::copy_file(templ, path);
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
        g_writes = 0;
        g_killAt = 0;
        g_pfnCacheFileBeforeWrite = count_write;
        ASSERT_EQ(cf.SaveRecord(found.front(), next.data(), int32(next.size())), 0);
        g_pfnCacheFileBeforeWrite = nullptr;
        parkWrites = g_writes;
    }
    kill_at_each_write(
        templ, path,
        [&](CCacheFile& cf, SrvHandle s) {
            g_callWrites = 0;
            g_failFrom = parkWrites;
            g_pfnCacheFileWriteError = failing_write;
            EXPECT_NE(cf.SaveRecord(s, next.data(), int32(next.size())), 0);
            g_pfnCacheFileWriteError = nullptr;
            EXPECT_EQ(cf.SaveRecord(s, next.data(), int32(next.size())), 0);
        },
        batch_0_then_1_or_not);
}

// ---- repairs of a damaged file ---------------------------------------------

constexpr int kRepairBatches = 12;  // of 100 records, 2,202 bytes: blocks 1 to 7

// A parked file (4 KiB blocks, blocks in order from 1) and where each batch
// lies: file offsets of its length and of the byte after it.
struct Parked {
    std::vector<uint8_t> image;
    std::vector<std::pair<int64_t, int64_t>> at;
    int64_t record;  // the server record
    std::vector<int32_t> held;  // the batches the file holds, in order
};

// drained: batches delivered once parked (block 1 goes back on the idle
// chain, its batches delivered).
Parked park(const std::string& dir, int32 drained = 0)
{
    const std::string path = dir + "/parked.buf";
    Parked p;
    CCacheFile cf;
    std::list<SrvInfo*> found;
    SrvHandle srv = nullptr;
    EXPECT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    EXPECT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &srv), 0);
    auto offset = [](int32 block, int32 off) { return 128 + int64_t(block) * 4096 + off; };
    for (int32 i = 0; i < kRepairBatches; ++i) {
        auto b = record_batch(i, 100);
        const int64_t begin = cf.HasRecord(srv) ? offset(srv->nTailNo, srv->nWriteOffset) : offset(1, 4);
        EXPECT_EQ(cf.SaveRecord(srv, b.data(), int32(b.size())), 0);
        p.at.push_back({begin, offset(srv->nTailNo, srv->nWriteOffset)});
    }
    for (int32 i = 0; i < drained; ++i)
        EXPECT_EQ(cf.DelCurRecord(srv), 0);
    for (int32 i = drained; i < kRepairBatches; ++i)
        p.held.push_back(i);
    p.record = offset(srv->nBlockNo, 12 + (srv->nOrderInBlock - 1) * 231);
    cf.Release();
    p.image = read_file(path);
    std::filesystem::remove(path);
    return p;
}

// Copies aside of the file in dir: complete ones, and partial ones.
std::pair<int, int> copies(const std::string& dir, const std::string& name)
{
    int whole = 0, partial = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(name + ".damaged-", 0) == 0)
            (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0 ? partial : whole) += 1;
    }
    return {whole, partial};
}

// Opens the file and drains it as the service does; the writes of the
// start-up repair and of each salvage count (the k-th ends the process), the
// deletes of delivered batches do not. Each batch delivered goes to `out`
// before it is deleted.
void repair_and_drain(const std::string& path, int out)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    g_counting = true;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    g_counting = false;
    ASSERT_EQ(found.size(), 1u);
    SrvHandle s = found.front();
    std::vector<char> buf(1 << 20);
    for (int steps = 0; cf.HasRecord(s) && steps < 1000; ++steps) {
        int32 len = int32(buf.size());
        int32 count = 0;
        const int32 rc = cf.ReadCurRecord(s, buf.data(), &len);
        if (rc != 0 || !CheckBatch(buf.data(), len, &count)) {
            g_counting = true;
            ASSERT_EQ(cf.SalvageSrv(s), 0);
            g_counting = false;
            continue;
        }
        const int32_t seq = record_batch_seq(std::vector<char>(buf.begin(), buf.begin() + len));
        ASSERT_EQ(write(out, &seq, sizeof seq), ssize_t(sizeof seq));
        ASSERT_EQ(cf.DelCurRecord(s), 0);
    }
}

// The batch numbers written to the pipe until it closed.
std::vector<int32_t> read_seqs(int fd)
{
    std::vector<int32_t> got;
    int32_t seq;
    while (read(fd, &seq, sizeof seq) == ssize_t(sizeof seq))
        got.push_back(seq);
    close(fd);
    return got;
}

// Runs body(pipe) in a child process: its wait status and the batch numbers
// it wrote to the pipe.
std::pair<int, std::vector<int32_t>> in_child(const std::function<void(int)>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, {}};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 3 : 0);
    }
    close(fds[1]);
    std::vector<int32_t> got = read_seqs(fds[0]);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return {status, got};
}

struct Damage {
    const char* what;
    std::function<void(Parked&)> apply;
    std::set<int32_t> lost;
    const Parked* of = nullptr;  // the parked file damaged (the one never drained, by default)
};

// A process killed at any write of a repair (the copy aside, the start-up
// rebuild, a salvage) loses nothing more than the damage: the next start
// finds the same damage or less, delivers every intact batch once, leaves
// no partial copy and keeps one copy at most.
TEST(CacheFileCrash, RepairsOfADamagedFileLoseNothingMore)
{
    TmpDir dir;
    const Parked parked = park(dir.path());
    const Parked drained = park(dir.path(), 2);
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto touching = [&](int64_t from, int64_t to) {
        std::set<int32_t> out;
        for (int32_t i = 0; i < kRepairBatches; ++i)
            if (parked.at[size_t(i)].first < to && parked.at[size_t(i)].second > from)
                out.insert(i);
        return out;
    };
    const int64_t garbageAt = parked.at[4].first, garbageEnd = garbageAt + 5000;
    const Damage damages[] = {
        {"first sector zeroed", [](Parked& p) { std::fill(p.image.begin(), p.image.begin() + 512, 0); }, {}},
        {"two links",
         [](Parked& p) {
             set32(p.image, 128 + 2 * 4096, 999999);
             set32(p.image, 128 + 5 * 4096, -7);
         },
         {}},
        {"server count 0", [](Parked& p) { set32(p.image, 128 + 8, 0); }, {}},
        {"server head -1", [](Parked& p) { set32(p.image, size_t(p.record + 23), -1); }, {}},
        {"batch length", [](Parked& p) { set32(p.image, size_t(p.at[6].first), 0x7FFFFFF0); }, {}},
        {"batches overwritten",
         [&](Parked& p) {
             const std::vector<char> g = qdsalvage::far_pointing(size_t(garbageEnd - garbageAt));
             for (size_t i = 0; i < g.size(); ++i)
                 if ((garbageAt + int64_t(i) - 128) % 4096 >= 4)  // the links stay
                     p.image[size_t(garbageAt) + i] = uint8_t(g[i]);
         },
         touching(garbageAt, garbageEnd)},
        // The idle chain stays unknown until the repair is done: block 1's
        // delivered batches never come again.
        {"header and a link, after a drain",
         [](Parked& p) {
             set32(p.image, 8, -1);
             set32(p.image, 128 + 4 * 4096, 999999);
         },
         {},
         &drained},
        // The record rebuilt from the blocks: written after the links it
        // joins, so that a kill never loses what a link still told. The
        // drained batches read as zeros: none comes again.
        {"first sector zeroed and a link, after a drain",
         [](Parked& p) {
             std::fill(p.image.begin(), p.image.begin() + 512, 0);
             set32(p.image, 128 + 4 * 4096, 999999);
         },
         {},
         &drained},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Parked damaged = d.of != nullptr ? *d.of : parked;
        d.apply(damaged);
        std::vector<int32_t> want;
        for (int32_t i : damaged.held)
            if (d.lost.count(i) == 0)
                want.push_back(i);
        TmpDir work;
        const std::string path = work / "f";
        auto run = [&](long killAt) {
            for (const auto& e : std::filesystem::directory_iterator(work.path()))
                std::filesystem::remove(e.path());
            write_file(path, damaged.image);
            return in_child([&](int out) {
                g_writes = 0;
                g_killAt = killAt;
                g_pfnCacheFileBeforeWrite = count_write;
                repair_and_drain(path, out);
            });
        };
        // The whole repair once, counting its writes.
        g_writes = 0;
        g_killAt = 0;
        g_pfnCacheFileBeforeWrite = count_write;
        {
            write_file(path, damaged.image);
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            repair_and_drain(path, fds[1]);
            close(fds[1]);
            const std::vector<int32_t> got = read_seqs(fds[0]);
            ASSERT_EQ(got, want);
        }
        g_pfnCacheFileBeforeWrite = nullptr;
        const long total = g_writes;
        ASSERT_GT(total, 0);
        for (long k = 1; k <= total; ++k) {
            auto [status, got] = run(k);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "k=" << k << " status " << status;
            {
                CCacheFile cf;
                std::list<SrvInfo*> found;
                ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0) << "k=" << k;
                if (!found.empty()) {
                    const std::vector<int32_t> rest = drain_salvaging(cf, found.front());
                    got.insert(got.end(), rest.begin(), rest.end());
                }
            }
            EXPECT_EQ(got, want) << "k=" << k;
            EXPECT_EQ(RawFile::load(path).partition(), "") << "k=" << k;
            const auto [whole, partial] = copies(work.path(), "f");
            EXPECT_EQ(partial, 0) << "k=" << k;
            EXPECT_LE(whole, 1) << "k=" << k;
            if (::testing::Test::HasFailure())
                break;
        }
    }
    g_pfnCacheFileBeforeWrite = nullptr;
}

// No room for the copy aside (a file-size limit below the file's size): the
// start-up rebuild and the salvage of a damaged batch go on in place, say
// why, and every intact batch is delivered; no copy, whole or partial, stays.
TEST(CacheFileCrash, NoRoomForTheCopyMeansASalvageInPlace)
{
    TmpDir dir;
    Parked damaged = park(dir.path());
    ASSERT_FALSE(::testing::Test::HasFailure());
    set32(damaged.image, 128 + 2 * 4096, 999999);        // a link: rebuilt at the start
    set32(damaged.image, size_t(damaged.at[8].first), 0x7FFFFFF0);  // a length: mended while draining
    // A free block last: the limit below stops a copy of the file, not the
    // writes the drain makes in it (a delivered batch's bytes are zeroed).
    damaged.image.resize(damaged.image.size() + 4096, 0);
    const std::string path = dir / "f", out = dir / "out.txt";
    write_file(path, damaged.image);
    const auto [status, got] = in_child([&](int pipe) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = damaged.image.size() - 1;
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(4);
        repair_and_drain(path, pipe);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<int32_t> want;
    for (int32_t i = 0; i < kRepairBatches; ++i)
        want.push_back(i);
    EXPECT_EQ(got, want);
    EXPECT_EQ(copies(dir.path(), "f"), std::make_pair(0, 0));
    std::ifstream text(out);
    const std::string said((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("cannot be copied aside"), std::string::npos) << said;
    EXPECT_NE(said.find("File too large): it is salvaged in place"), std::string::npos) << said;
    EXPECT_EQ(RawFile::load(path).partition(), "");
}

}  // namespace
