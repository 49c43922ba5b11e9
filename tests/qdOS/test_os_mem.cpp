// ctest-label: process
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "os/os.h"
#include "qdOS/ipc_fixture.h"

namespace {

using qdtest::Child;
using qdtest::KeyDir;

// Read at run time because mappings must begin on a page boundary and the page size differs
// between machines.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Gives each test a directory of its own for data files and key files, so keys and segments of one
// test don't meet those of another.
class OsMem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    // A new file of `size` bytes open for reading and writing.
    int open_file(off_t size)
    {
        // There is no O_CREAT, so this relies on key_file() having created the file. Growing it
        // with ftruncate fills it with zero bytes without writing them.
        int fd = open(dir.key_file("data").c_str(), O_RDWR);
        if (fd >= 0 && ftruncate(fd, size) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    KeyDir dir;
};

TEST_F(OsMem, FileViewWrittenThroughMemoryReadsBackThroughTheFile)
{
    int fd = open_file(static_cast<off_t>(2 * kPage));
    ASSERT_GE(fd, 0);
    FileMapHandle fm = -1;
    // Neither the size nor the name has an effect here: the mapping handle is the file descriptor
    // itself, and the view call below sets the range.
    ASSERT_EQ(os_mem_filemap_create(fd, 12345, "unused", &fm), 0);
    EXPECT_EQ(fm, fd);

    void* view = nullptr;
    // Maps the second of the two pages, so a view that ignored its offset would put the text at
    // the start of the file, where the check of the first byte would find it.
    ASSERT_EQ(os_mem_fileview_map(fm, kPage, kPage, &view), 0);
    const char text[] = "written through the view";
    std::memcpy(view, text, sizeof text);
    EXPECT_EQ(os_mem_filemap_flushview(view, static_cast<int64>(kPage)), 0);
    char back[sizeof text] = {};
    ASSERT_EQ(pread(fd, back, sizeof back, static_cast<off_t>(kPage)), static_cast<ssize_t>(sizeof back));
    EXPECT_STREQ(back, text);
    char first = 'x';
    ASSERT_EQ(pread(fd, &first, 1, 0), 1);
    EXPECT_EQ(first, '\0');  // the view began at its offset
    EXPECT_EQ(os_mem_fileview_unmap(view, kPage), 0);

    EXPECT_EQ(os_mem_filemap_close(fm), 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // the file stays open
    close(fd);
}

TEST_F(OsMem, FileViewAboveFourGiBStartsAtItsOffset)
{
    const off_t four_gib = off_t{1} << 32;
    int fd = open_file(four_gib + static_cast<off_t>(kPage));
    if (fd < 0)
        GTEST_SKIP() << "no sparse 4 GiB file here";
    const char mark[] = "beyond 4 GiB";
    // An offset cut to 32 bits would become 0 and show the empty start of the file, so finding
    // this text proves that the full offset was used.
    ASSERT_EQ(pwrite(fd, mark, sizeof mark, four_gib), static_cast<ssize_t>(sizeof mark));

    void* view = nullptr;
    ASSERT_EQ(os_mem_fileview_map(fd, static_cast<uint64>(four_gib), kPage, &view), 0);
    EXPECT_STREQ(static_cast<const char*>(view), mark);
    EXPECT_EQ(os_mem_fileview_unmap(view, kPage), 0);
    close(fd);
}

TEST_F(OsMem, FileViewErrors)
{
    int fd = open_file(static_cast<off_t>(kPage));
    ASSERT_GE(fd, 0);
    void* view = nullptr;
    EXPECT_EQ(os_mem_fileview_map(fd, 1, kPage, &view), EINVAL);  // offset not page-aligned
    ASSERT_EQ(os_mem_fileview_map(fd, 0, kPage, &view), 0);
    char* misaligned = static_cast<char*>(view) + 1;
    // One byte past a page start is refused by both calls, but differently: the flush passes the
    // platform's EINVAL on, while the unmap gives its own code. The view stays mapped, so it can
    // still be unmapped below.
    EXPECT_EQ(os_mem_filemap_flushview(misaligned, 1), EINVAL);
    EXPECT_EQ(os_mem_fileview_unmap(misaligned, 1), 110213);
    EXPECT_EQ(os_mem_fileview_unmap(view, kPage), 0);
    close(fd);
}

TEST_F(OsMem, SharedSegmentIsFoundThroughItsKeyFile)
{
    const std::string path = dir.key_file("shm");
    MemMapHandle id = -1;
    ASSERT_EQ(os_mem_sharemem_create(4096, path.c_str(), &id), 0);
    void* mem = nullptr;
    ASSERT_EQ(os_mem_sharemem_map(id, &mem), 0);
    auto* value = static_cast<volatile int*>(mem);
    *value = 42;

    // The child knows only the path. Segment ids are valid across the system, so finding the same
    // segment means getting the same id.
    Child other([&path](Child& c) {
        MemMapHandle oid = -1;
        void* omem = nullptr;
        if (os_mem_sharemem_create(4096, path.c_str(), &oid) != 0 || os_mem_sharemem_map(oid, &omem) != 0)
            return 1;
        c.send(oid);
        c.send(*static_cast<volatile int*>(omem));
        *static_cast<volatile int*>(omem) = 43;
        return os_mem_sharemem_unmap(omem) == 0 ? 0 : 2;
    });
    EXPECT_EQ(other.next(), id);
    EXPECT_EQ(other.next(), 42);
    EXPECT_EQ(other.wait(), 0);
    // Read after wait(), so the child's write has certainly happened.
    EXPECT_EQ(*value, 43);

    // Close marks the segment; it goes with the last detach.
    EXPECT_EQ(os_mem_sharemem_close(id), 0);
    struct shmid_ds ds;
    // The query still works because this process is attached; SHM_DEST shows that the segment is
    // already marked for removal.
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_TRUE(ds.shm_perm.mode & SHM_DEST);
    EXPECT_EQ(os_mem_sharemem_unmap(mem), 0);
    EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0);
}

TEST_F(OsMem, StaleSegmentOfAnotherSizeIsReplaced)
{
    const std::string path = dir.key_file("shm");
    // A segment of 64 bytes can't serve a request for 8192, and nobody is attached to it, so
    // create has to put a new one under the same key.
    int stale = shmget(dir.key(path), 64, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(stale, 0);

    MemMapHandle id = -1;
    ASSERT_EQ(os_mem_sharemem_create(8192, path.c_str(), &id), 0);
    EXPECT_NE(id, stale);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 8192u);
    EXPECT_NE(shmctl(stale, IPC_STAT, &ds), 0);
    EXPECT_EQ(os_mem_sharemem_close(id), 0);
}

TEST_F(OsMem, SharedSegmentErrors)
{
    MemMapHandle id = -7;
    EXPECT_EQ(os_mem_sharemem_create(4096, (dir.key_file("shm") + "-missing/key").c_str(), &id), ENOENT);
    EXPECT_EQ(id, -7);
    void* mem = nullptr;
    EXPECT_EQ(os_mem_sharemem_map(-1, &mem), EINVAL);
    int local = 0;
    // An address on the stack was never attached. Unmap and close answer with codes of their own,
    // whereas create and map above pass the errno on.
    EXPECT_EQ(os_mem_sharemem_unmap(&local), 110245);
    EXPECT_EQ(os_mem_sharemem_close(-1), 110243);
}

}  // namespace
