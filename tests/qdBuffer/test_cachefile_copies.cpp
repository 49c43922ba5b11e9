// Copies aside of a damaged cache file: each damage gets a copy that holds its
// bytes, and the names beside the cache file are never followed, blocked on,
// truncated or written unless they are the service's own regular files.
#include "qdBuffer/cachefile_fixture.h"
#include "qdBuffer/cachefile_image.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cftest;

namespace {

constexpr int kBatches = 12;  // of 100 records, 2,202 bytes: blocks 1 to 7

int64_t link_at(int32_t block) { return 128 + int64_t(block) * 4096; }

// Batches first.. parked at path (a new file: 4 KiB blocks, blocks 1.. in
// order).
void park(const std::string& path, int32 first = 0, int32 count = kBatches)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    SrvHandle srv = nullptr;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    ASSERT_EQ(cf.SaveSrvInfo(kLocalIp, 5000, &srv), 0);
    for (int32 i = first; i < first + count; ++i) {
        auto b = record_batch(i, 100);
        ASSERT_EQ(cf.SaveRecord(srv, b.data(), int32(b.size())), 0);
    }
}

// In place: the file's holes stay holes.
void damage_link(const std::string& path, int32_t block, int32_t value)
{
    std::vector<uint8_t> b(4);
    set32(b, 0, value);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, b.data(), 4, link_at(block)), 4);
    close(fd);
}

// The copies aside of the file in dir that are regular files.
std::vector<std::string> copies(const std::string& dir, const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(name + ".damaged-", 0) == 0 && e.is_regular_file() && !e.is_symlink() &&
            n.find(".part") == std::string::npos)
            out.push_back(e.path().string());
    }
    return out;
}

int32_t link_in(const std::string& path, int32_t block) { return le32(read_file(path), size_t(link_at(block))); }

std::vector<int32_t> open_and_drain(const std::string& path)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    EXPECT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    return found.empty() ? std::vector<int32_t>{} : drain_salvaging(cf, found.front());
}

std::vector<int32_t> all_batches(int32_t n = kBatches)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(i);
    return out;
}

void zero_first_sector(std::vector<uint8_t>& img) { std::fill(img.begin(), img.begin() + 512, 0); }

// A damage repaired, then another one: the second gets a copy of its own,
// holding its damaged bytes (the first copy holds the first damage only).
TEST(CacheFileCopies, ASecondDamageGetsACopyOfItsOwn)
{
    TmpDir dir;
    const std::string path = dir / "f";
    park(path);
    ASSERT_FALSE(HasFatalFailure());

    damage_link(path, 2, 999999);
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    }
    std::vector<std::string> first = copies(dir.path(), "f");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(link_in(first[0], 2), 999999);
    EXPECT_EQ(link_in(path, 2), 3) << "repaired";

    damage_link(path, 5, -7);
    {
        CCacheFile cf;
        std::list<SrvInfo*> found;
        ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    }
    std::vector<std::string> both = copies(dir.path(), "f");
    ASSERT_EQ(both.size(), 2u) << "the first copy does not hold the second damage";
    const std::string second = both[0] == first[0] ? both[1] : both[0];
    EXPECT_EQ(link_in(second, 5), -7);
    EXPECT_EQ(link_in(second, 2), 3);
    EXPECT_EQ(open_and_drain(path), all_batches());
}

void open_file(const std::string& path)
{
    CCacheFile cf;
    std::list<SrvInfo*> found;
    ASSERT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
}

// A damage repaired, then another one at the same bytes: the copy of the
// first holds those bytes as they are now, yet not what else the second
// repair reads or changes. The second start copies the file as it found it.
TEST(CacheFileCopies, ACopyOfEarlierDamageIsNotTakenForOtherDamage)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> first, second;
        int32 parkedBetween;  // batches parked after the first repair
        // Where the second copy must hold the file as the second damage left
        // it (offset, length; -1: the whole file).
        std::pair<int64_t, int64_t> held;
    } cases[] = {
        // The base information is rebuilt from every block: from the batches
        // parked since too.
        {"the first sector zeroed, batches parked, zeroed again", zero_first_sector, zero_first_sector, 6, {0, -1}},
        // The count, held by the first copy, is mended first: the link
        // after it is not in that copy.
        {"the server count zeroed, then again with a link", [](std::vector<uint8_t>& b) { set32(b, 128 + 8, 0); },
         [](std::vector<uint8_t>& b) {
             set32(b, 128 + 8, 0);
             set32(b, size_t(link_at(3)), 999999);
         },
         0, {link_at(3), 4}},
        // Each span counts, not the first only.
        {"a link damaged, then again with another",
         [](std::vector<uint8_t>& b) { set32(b, size_t(link_at(2)), 999999); },
         [](std::vector<uint8_t>& b) {
             set32(b, size_t(link_at(2)), 999999);
             set32(b, size_t(link_at(5)), -7);
         },
         0, {link_at(5), 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpDir dir;
        const std::string path = dir / "f";
        park(path);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<uint8_t> img = read_file(path);
        c.first(img);
        write_file(path, img);
        open_file(path);
        const std::vector<std::string> first = copies(dir.path(), "f");
        ASSERT_EQ(first.size(), 1u);
        if (c.parkedBetween > 0)
            park(path, kBatches, c.parkedBetween);
        ASSERT_FALSE(HasFatalFailure());
        img = read_file(path);
        c.second(img);
        write_file(path, img);
        open_file(path);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> both = copies(dir.path(), "f");
        if (both.size() != 2u) {
            ADD_FAILURE() << both.size() << " copies: the first does not hold the second damage";
            continue;
        }
        const std::vector<uint8_t> second = read_file(both[0] == first[0] ? both[1] : both[0]);
        const auto [at, len] = c.held;
        const size_t end = len < 0 ? img.size() : size_t(at + len);
        ASSERT_GE(second.size(), end);
        EXPECT_TRUE(std::equal(img.begin() + at, img.begin() + end, second.begin() + at));
        EXPECT_EQ(open_and_drain(path), all_batches(kBatches + c.parkedBetween));
    }
}

int64_t allocated(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// A file that ends in a hole (grown by a size the blocks never filled): a
// repair counts no block of the hole, writes none of it, and its copy aside
// keeps the hole a hole.
TEST(CacheFileCopies, HolesStayHoles)
{
    TmpDir dir;
    const std::string path = dir / "f";
    park(path);
    ASSERT_FALSE(HasFatalFailure());
    const int32_t blocks = RawFile::load(path).total;
    ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);
    damage_link(path, 2, 999999);
    const int64_t before = allocated(path);
    ASSERT_LT(before, 1 << 20) << "the file system keeps holes";
    open_file(path);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> made = copies(dir.path(), "f");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_LE(allocated(made[0]), before);
    EXPECT_LE(allocated(path), before);
    EXPECT_EQ(RawFile::load(path).total, blocks);
    EXPECT_EQ(open_and_drain(path), all_batches());
}

// A copy aside keeps the file's holes. Blocks parked since into what was a
// hole then hold data the copy never saw: damage to them is not held by
// that copy (its hole holds zeros, not their bytes), and gets a copy of its
// own.
TEST(CacheFileCopies, ACopysHoleHoldsNoLaterDamage)
{
    TmpDir dir;
    const std::string path = dir / "f";
    park(path);
    ASSERT_FALSE(HasFatalFailure());
    const int32_t blocks = RawFile::load(path).total;
    ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);
    damage_link(path, 2, 999999);
    open_file(path);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> first = copies(dir.path(), "f");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_LT(allocated(first[0]), 1 << 20) << "the copy keeps the file's holes";

    park(path, kBatches, 6);  // on into blocks past the first copy's data
    ASSERT_FALSE(HasFatalFailure());
    const int32_t into = blocks + 1;
    ASSERT_EQ(link_in(path, into), into + 1) << "the chain runs on through the former hole";
    damage_link(path, into, 999999);
    open_file(path);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> both = copies(dir.path(), "f");
    ASSERT_EQ(both.size(), 2u) << "the first copy's hole was taken for holding the second damage";
    const std::string second = both[0] == first[0] ? both[1] : both[0];
    EXPECT_EQ(link_in(second, into), 999999);
    EXPECT_EQ(open_and_drain(path), all_batches(kBatches + 6));
}

// The records each server's handle delivers, draining as the service does
// (a batch that cannot be read or is not sound goes to the salvage).
std::vector<std::pair<uint32_t, Rec>> drain_records(const std::string& path)
{
    std::vector<std::pair<uint32_t, Rec>> out;
    CCacheFile cf;
    std::list<SrvInfo*> found;
    EXPECT_EQ(cf.Init("v", path.c_str(), 1, &found), 0);
    std::vector<char> buf(1 << 20);
    for (SrvInfo* s : found)
        for (int steps = 0; cf.HasRecord(s) && steps < 1000; ++steps) {
            int32 len = int32(buf.size());
            int32 count = 0;
            if (cf.ReadCurRecord(s, buf.data(), &len) != 0 || !CheckBatch(buf.data(), len, &count)) {
                if (cf.SalvageSrv(s) != 0) {
                    ADD_FAILURE() << "salvage failed";
                    break;
                }
                continue;
            }
            const std::vector<Rec> recs = records_in(buf.data(), len);
            EXPECT_EQ(recs.size(), size_t(count)) << "a batch none of ours";
            for (const Rec& r : recs)
                out.push_back({s->nIP, r});
            if (cf.DelCurRecord(s) != 0) {
                ADD_FAILURE() << "delete failed";
                break;
            }
        }
    return out;
}

// Two servers whose collectors write the same tags at the same times (their
// records' heads alike, their values not). The first server's head batch was
// partly delivered and its replace cut short by a kill: fresh blocks no
// chain reaches hold a copy of the records it kept, which may go. The second
// server's record was damaged so that no chain reaches its batch either, a
// batch of exactly as many records as that copy, alike but for their values:
// no copy of the first server's, it must arrive, once, through another
// record than the first server's.
TEST(CacheFileCopies, AnotherServersBatchWithTheSameRecordHeadsIsNoCopy)
{
    const uint32_t kOtherIp = 0x7F000002;  // 127.0.0.2
    const std::vector<Rec> head = series(1, 1000, 100, 100), second = series(1, 1100, 200, 100),
                           third = series(1, 1200, 300, 50);
    const std::vector<Rec> kept(head.begin() + 40, head.end());  // what the partial delivery left
    std::vector<Rec> other = kept;
    for (Rec& r : other)
        r.value += 100000;
    struct Case {
        const char* what;
        bool emptied;  // the second record's count, head and tail 0, -1, -1; else a link of its chain broken
    } cases[] = {{"the second record emptied", true}, {"the second server's link broken", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder img;
        const ImageBuilder::Run a = img.put({batch_of(head), batch_of(second), batch_of(third)});
        ASSERT_EQ(a.blocks.size(), 2u);
        img.record(kLocalIp, 5000, 2, a.blocks.front(), a.blocks.back(), 4, a.end);
        // The replace's stream: the records kept, then what followed the head
        // batch in its block; it ends at a block's end, linked where the
        // head batch's block was.
        std::vector<uint8_t> stream(4);
        const std::vector<char> rest = batch_of(kept);
        set32(stream, 0, int32_t(rest.size()));
        stream.insert(stream.end(), rest.begin(), rest.end());
        const std::vector<uint8_t> before = img.bytes();
        const int64_t after = a.begins[1];
        stream.insert(stream.end(), before.begin() + after, before.begin() + img.at(a.blocks[0], ImageBuilder::kBs));
        ASSERT_LT(stream.size(), size_t(ImageBuilder::kBs - 4));
        img.putBytes(stream, ImageBuilder::kBs - int32_t(stream.size()), a.blocks[1]);
        // The second server: its batch alone in a block, or the last of two
        // blocks whose link is broken.
        const std::vector<Rec> first = series(2, 500, 7, 200);  // crossing into the second block
        int32_t broken = -1;
        if (c.emptied) {
            const ImageBuilder::Run b = img.put({batch_of(other)});
            img.record(kOtherIp, 5000, 0, -1, -1, 4, b.end);
        } else {
            const ImageBuilder::Run b = img.put({batch_of(first), batch_of(other)});
            ASSERT_EQ(b.blocks.size(), 2u);
            ASSERT_EQ(int32_t((b.begins[1] - 128) / ImageBuilder::kBs), b.blocks[1]) << "it begins in the last block";
            img.record(kOtherIp, 5000, 2, b.blocks[0], b.blocks[1], 4, b.end);
            broken = b.blocks[0];
        }
        std::vector<uint8_t> bytes = img.bytes();
        if (broken != -1)
            set32(bytes, size_t(img.at(broken, 0)), 999999);
        TmpDir dir;
        const std::string path = dir / "f";
        write_file(path, bytes);

        std::vector<Rec> firsts = head;  // the first server's
        firsts.insert(firsts.end(), second.begin(), second.end());
        firsts.insert(firsts.end(), third.begin(), third.end());
        std::vector<Rec> seconds = other;  // the second server's
        if (!c.emptied)
            seconds.insert(seconds.end(), first.begin(), first.end());
        auto in = [](const std::vector<Rec>& v, const Rec& r) { return std::find(v.begin(), v.end(), r) != v.end(); };
        std::map<Rec, int> times;
        std::map<uint32_t, std::set<int>> servers;  // by the record delivering them: 1 first, 2 second, 0 neither
        for (const auto& [ip, r] : drain_records(path)) {
            ++times[r];
            servers[ip].insert(in(firsts, r) ? 1 : in(seconds, r) ? 2 : 0);
        }
        auto count = [&](const Rec& r) { return times.count(r) != 0 ? times[r] : 0; };
        for (const Rec& r : firsts) {
            EXPECT_GE(count(r), 1) << "lost: first server's at " << r.sec;
            // Only the head batch's may come twice: the kill cut its delivery short.
            if (!in(head, r)) {
                EXPECT_LE(count(r), 1) << "twice: first server's at " << r.sec;
            }
        }
        for (const Rec& r : seconds)
            EXPECT_EQ(count(r), 1) << "second server's at " << r.sec << " value " << r.value;
        for (const auto& [ip, from] : servers) {
            EXPECT_EQ(from.count(0), 0u) << "records never parked";
            EXPECT_EQ(from.size(), 1u) << "one record delivers two servers' batches";
            if (ip == kLocalIp) {
                EXPECT_EQ(from.count(2), 0u) << "the second server's through the first's record";
            }
        }
    }
}

// What can lie at a name beside the cache file.
// (Links to the cache file itself read as a copy holding every byte of it.)
enum class Kind { Fifo, Symlink, HardLink, Directory, OtherUsers, SymlinkToTheFile, HardLinkToTheFile };

const char* kind_name(Kind k)
{
    static const char* names[] = {"a FIFO",      "a symbolic link",     "a hard link",
                                  "a directory", "another user's file", "a symbolic link to the cache file",
                                  "a hard link to the cache file"};
    return names[int(k)];
}

// The time stamps a copy aside may get in the next seconds.
std::vector<std::string> stamps(int seconds)
{
    std::vector<std::string> out;
    const time_t now = time(nullptr);
    for (int i = 0; i <= seconds; ++i) {
        const time_t t = now + i;
        struct tm tmv;
        localtime_r(&t, &tmv);
        char s[32];
        strftime(s, sizeof s, "%Y%m%d-%H%M%S", &tmv);
        out.push_back(s);
    }
    return out;
}

// Puts a thing of that kind at path; the victim is the file a link names.
bool plant(Kind k, const std::string& path, const std::string& victim)
{
    switch (k) {
    case Kind::Fifo:
        return mkfifo(path.c_str(), 0600) == 0;
    case Kind::Symlink:
    case Kind::SymlinkToTheFile:
        return symlink(victim.c_str(), path.c_str()) == 0;
    case Kind::HardLink:
    case Kind::HardLinkToTheFile:
        return link(victim.c_str(), path.c_str()) == 0;
    case Kind::Directory:
        return mkdir(path.c_str(), 0700) == 0;
    case Kind::OtherUsers:
        write_file(path, std::vector<uint8_t>(64, 'o'));
        return chown(path.c_str(), 65534, 65534) == 0;
    }
    return false;
}

mode_t type_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A FIFO, a link, a directory or another user's file at the names the
// service uses beside its file (its copies, their partial forms, the marker
// an earlier build kept): a start repairing a damaged file neither hangs nor
// follows, truncates or writes any of them; its copy goes under a free name.
TEST(CacheFileCopies, NamesBesideTheFileAreLeftAlone)
{
    const bool root = geteuid() == 0;
    for (Kind k : {Kind::Fifo, Kind::Symlink, Kind::HardLink, Kind::Directory, Kind::OtherUsers,
                   Kind::SymlinkToTheFile, Kind::HardLinkToTheFile}) {
        if (k == Kind::OtherUsers && !root)
            continue;  // only root can give a file away
        SCOPED_TRACE(kind_name(k));
        TmpDir dir;
        const std::string path = dir / "f", victim = dir / "victim";
        const std::vector<uint8_t> kept(100, 'v');
        write_file(victim, kept);
        park(path);
        ASSERT_FALSE(HasFatalFailure());
        damage_link(path, 2, 999999);
        std::vector<std::string> planted{path + ".salvaging"};
        for (const std::string& s : stamps(3)) {
            planted.push_back(path + ".damaged-" + s);
            planted.push_back(path + ".damaged-" + s + ".part");
        }
        const bool toTheFile = k == Kind::SymlinkToTheFile || k == Kind::HardLinkToTheFile;
        for (const std::string& p : planted)
            ASSERT_TRUE(plant(k, p, toTheFile ? path : victim)) << p;
        const mode_t type = type_of(planted[0]);

        // In a child: a start that hangs must not hang the test.
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            CCacheFile cf;
            std::list<SrvInfo*> found;
            _exit(cf.Init("v", path.c_str(), 1, &found) == 0 && found.size() == 1 ? 0 : 3);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

        for (const std::string& p : planted)
            EXPECT_EQ(type_of(p), type) << p << " changed";
        EXPECT_EQ(read_file(victim), kept) << "a link was followed";
        std::vector<std::string> made;
        for (const std::string& c : copies(dir.path(), "f"))
            if (std::find(planted.begin(), planted.end(), c) == planted.end())
                made.push_back(c);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(link_in(made[0], 2), 999999);
        EXPECT_EQ(open_and_drain(path), all_batches());
    }
}

}  // namespace
