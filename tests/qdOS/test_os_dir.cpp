/*
 * Runs the os_dir calls on real temporary directories and checks both the codes they return and
 * what is left on disk. A listing starts with os_dir_find_first_file, which fills an OSDIR record,
 * and goes on with os_dir_find_next_file on the same record until a code other than 0 comes back.
 * The two helpers fill directories and collect such a listing, whose order one test also uses to
 * predict how far a stopped delete gets.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "os/os.h"
#include "tmpdir.h"

namespace fs = std::filesystem;

namespace {

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Every entry name through the listing calls, in listing order.
std::vector<std::string> list_all(const std::string& path)
{
    std::vector<std::string> names;
    // The listing calls are given no buffer size, so this must hold the longest Linux file name,
    // 255 bytes, and its terminator.
    char name[256];
    OSDIR d;
    int rc = os_dir_find_first_file(path.c_str(), name, &d);
    while (rc == 0) {
        names.push_back(name);
        rc = os_dir_find_next_file(name, &d);
    }
    // The loop stops at any code but 0; this check tells the normal end from a failure. An empty
    // directory gives the same code on the first call.
    EXPECT_EQ(rc, 110225);
    return names;
}

TEST(OsDir, CreateAndListingCodes)
{
    TmpDir dir;
    ASSERT_EQ(os_dir_create((dir / "empty").c_str()), 0);
    touch(dir / "file");
    struct Case {
        const char* what;
        std::string path;
        int want;
    } cases[] = {
        {"empty path", "", 110221},
        {"missing directory", dir / "missing", 110224},
        {"a file, not a directory", dir / "file", 110224},
        {"empty directory", dir / "empty", 110225},
    };
    for (const Case& c : cases) {
        char name[256] = "untouched";
        // Starts null, so a stream the call opened and left in the record would show.
        OSDIR d = {nullptr};
        EXPECT_EQ(os_dir_find_first_file(c.path.c_str(), name, &d), c.want) << c.what;
        EXPECT_EQ(d.pDir, nullptr) << c.what << ": no stream left open";
    }

    EXPECT_EQ(os_dir_create((dir / "empty").c_str()), 0) << "existing directory";
    // A 0 does not prove that a directory is there: this path is a regular file.
    EXPECT_EQ(os_dir_create((dir / "file").c_str()), 0) << "existing path";
    EXPECT_EQ(os_dir_create((dir / "no/parent").c_str()), 110222);
    EXPECT_EQ(os_dir_create(""), 110222);

    // With the mask at 0 the mode asked for arrives whole; a mask of 022 would turn 0775 into
    // 0755. The mask belongs to the whole process, so it is put back before any check can leave
    // the test.
    mode_t old = umask(0);
    EXPECT_EQ(os_dir_create((dir / "mode").c_str()), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((dir / "mode").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
}

TEST(OsDir, ListingGivesEveryEntryButDotsAndEndsClosed)
{
    TmpDir dir;
    touch(dir / "a");
    touch(dir / ".hidden");
    fs::create_directory(dir / "sub");
    // The link's target does not exist, so an entry must be listed without being followed.
    fs::create_symlink(dir / "nowhere", dir / "link");
    std::vector<std::string> names = list_all(dir.path());
    // Listing order is up to the file system, hence the sets; the size check after it catches a
    // name given twice, which a set would hide.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"a", ".hidden", "sub", "link"}));
    EXPECT_EQ(names.size(), 4u);

    // The continuing call only reads the record it is given: a record on a
    // read-only page lists to the end, and asking again after the end
    // touches neither the record nor the closed stream.
    const long page = sysconf(_SC_PAGESIZE);
    // Protection works on whole pages, so the record gets one to itself.
    void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    OSDIR* d = static_cast<OSDIR*>(mem);
    char name[256];
    ASSERT_EQ(os_dir_find_first_file(dir.path().c_str(), name, d), 0);
    const OSDIR before = *d;
    ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
    // Counts the entry the first call already gave: 1 + 3 = 4.
    int more = 1;
    while (os_dir_find_next_file(name, d) == 0)
        ++more;
    EXPECT_EQ(more, 4);
    EXPECT_EQ(os_dir_find_next_file(name, d), 110225);
    EXPECT_EQ(d->pDir, before.pDir);
    munmap(mem, page);
}

TEST(OsDir, DeleteFilesRemovesFilesAndEmptySubdirectories)
{
    TmpDir dir;
    EXPECT_EQ(os_dir_delete_files(dir.path().c_str()), 0) << "empty directory";

    touch(dir / "a");
    touch(dir / "b");
    fs::create_directory(dir / "empty-sub");
    fs::create_symlink(dir / "a", dir / "link");
    // A trailing "/" is taken as it is.
    EXPECT_EQ(os_dir_delete_files((dir.path() + "/").c_str()), 0);
    // Also shows that the directory itself stays, and that the link went like a file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(os_dir_delete_files((dir / "missing").c_str()), 110224);
}

TEST(OsDir, DeleteFilesStopsAtNonEmptySubdirectory)
{
    TmpDir dir;
    for (const char* n : {"f1", "f2", "f3", "f4"})
        touch(dir / n);
    for (const char* n : {"d1", "d2", "d3", "d4"})
        fs::create_directory(dir / n);

    // Fill the subdirectory listed nearest the middle, so that entries are
    // listed both before and after it.
    std::vector<std::string> order = list_all(dir.path());
    ASSERT_EQ(order.size(), 8u);
    size_t full = 0, best = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        // Index 4 is the middle of eight, and the two branches keep the unsigned difference from
        // wrapping. On a tie the earlier entry wins, as with directories at 3 and 5. Four of the
        // eight entries are directories, so the pick lies between 2 and 6 and has neighbours on
        // both sides.
        size_t dist = i > 4 ? i - 4 : 4 - i;
        if (order[i][0] == 'd' && dist < best) {
            best = dist;
            full = i;
        }
    }
    touch(dir / order[full] + "/inner");

    EXPECT_EQ(os_dir_delete_files(dir.path().c_str()), 110204);
    // Deleting follows the listing order: with full at 5, entries 0 to 4 are gone and 5 to 7
    // remain.
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(fs::exists(dir / order[i]), i >= full) << order[i] << " listed at " << i << ", full at " << full;
    EXPECT_TRUE(fs::exists(dir / order[full] + "/inner"));
    // The directory cannot go while the subdirectory holds something.
    EXPECT_EQ(os_dir_remove(dir.path().c_str()), 110223);
}

TEST(OsDir, RemoveEmptiesThenRemovesTheDirectory)
{
    TmpDir dir;
    fs::create_directory(dir / "d");
    touch(dir / "d/x");
    touch(dir / "d/y");
    EXPECT_EQ(os_dir_remove((dir / "d").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "d"));
    // A missing directory gives the same code as one that could not be emptied.
    EXPECT_EQ(os_dir_remove((dir / "d").c_str()), 110223);
}

TEST(OsDir, CurrentProcessPathIsTheExecutableCutToTheBuffer)
{
    char expected[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", expected, sizeof expected);
    // readlink returns -1 on failure and adds no terminator, so the length must be checked before
    // the string is built from it. Being above 4 also gives the size 5 case its four characters.
    ASSERT_GT(len, 4);
    const std::string exe(expected, static_cast<size_t>(len));

    char buf[4096];
    EXPECT_EQ(os_dir_get_curr_process_path(buf, sizeof buf), len);
    EXPECT_EQ(std::string(buf), exe);

    // A buffer of n bytes takes at most n - 1 characters and the terminator, and the result is the
    // length written, not the full length: size 5 gives the first four characters and returns 4.
    struct Case {
        int32 size;
        std::string want;
    } cases[] = {
        {static_cast<int32>(len) + 1, exe},
        {static_cast<int32>(len), exe.substr(0, exe.size() - 1)},
        {5, exe.substr(0, 4)},
        {1, ""},
    };
    for (const Case& c : cases) {
        // Eight spare bytes follow the size passed in, so an overrun lands in '#' marks instead of
        // foreign memory.
        std::string out(static_cast<size_t>(c.size) + 8, '#');
        EXPECT_EQ(os_dir_get_curr_process_path(out.data(), c.size), static_cast<int32>(c.want.size()))
            << "size " << c.size;
        EXPECT_EQ(std::string(out.c_str()), c.want) << "size " << c.size;
        EXPECT_EQ(out[static_cast<size_t>(c.size)], '#') << "nothing written past the buffer";
    }
}

}  // namespace
