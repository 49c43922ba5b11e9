/*
 * Checks the os_file_* calls against real files, and one pipe, by the code they return and by the
 * count or position they leave. Each file test opens a handle in its own TmpDir, mostly through
 * open_or_fail, and closes it at the end. Calls build on each other within a test, because reads,
 * writes and seeks share one file position. Codes are 0 for success, 110206 for a read that got
 * fewer bytes than asked, 110207 for a short write, and a plain errno when the platform refuses.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os/os.h"
#include "tmpdir.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. A
// caller that depends on the handle has to check it for -1 itself.
HANDLE open_or_fail(const std::string& name, int flags)
{
    HANDLE h = -1;
    EXPECT_EQ(os_file_open(name.c_str(), flags, &h), 0) << name;
    return h;
}

TEST(OsFile, ReadWriteCountsAndCodes)
{
    TmpDir dir;
    HANDLE h = open_or_fail(dir / "f", O_RDWR | O_CREAT);
    ASSERT_NE(h, -1);

    int32 n = 0;
    EXPECT_EQ(os_file_write(h, "hello world", 11, &n), 0);
    EXPECT_EQ(n, 11);

    // The size is the end position, and the position stays there.
    int64 size = 0;
    EXPECT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, 11);
    char buf[32] = {};
    // Preset to a wrong value, so the 0 checked below proves that the read stored a count.
    n = 99;
    EXPECT_EQ(os_file_read(h, buf, 4, &n), 110206);
    EXPECT_EQ(n, 0);

    EXPECT_EQ(os_file_seek64(h, 0, 0), 0);
    EXPECT_EQ(os_file_read(h, buf, 5, &n), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(os_file_seek64(h, 1, 1), 0);  // skip the blank
    EXPECT_EQ(os_file_read(h, buf, 5, &n), 0);
    EXPECT_EQ(std::string(buf, 5), "world");
    // Three back from the end at 11 is position 8, so only "rld" is left. The read still delivers
    // those 3 bytes although it returns 110206.
    EXPECT_EQ(os_file_seek64(h, -3, 2), 0);
    EXPECT_EQ(os_file_read(h, buf, sizeof buf, &n), 110206);
    EXPECT_EQ(std::string(buf, n), "rld");

    // Positioned calls: a short read, and a write past the end that extends
    // the file with a zero gap.
    EXPECT_EQ(os_file_seek_read(h, 6, buf, 10, &n), 110206);
    EXPECT_EQ(std::string(buf, n), "world");
    // The text ends at 11 and the new byte lands at 20, so offsets 11 to 19 become nine zero bytes
    // and the size is 21.
    EXPECT_EQ(os_file_seek_write(h, 20, "!", 1, &n), 0);
    EXPECT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, 21);
    EXPECT_EQ(os_file_seek_read(h, 11, buf, 10, &n), 0);
    EXPECT_EQ(std::string(buf, 10), std::string(9, '\0') + "!");

    EXPECT_EQ(os_file_truncate(h, 5), 0);
    EXPECT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(os_file_flush(h), 0);
    EXPECT_EQ(os_file_close(h), 0);
}

TEST(OsFile, PlatformFailuresPassErrnoAndCountMinusOne)
{
    TmpDir dir;
    HANDLE h = 123;
    EXPECT_EQ(os_file_open((dir / "missing").c_str(), O_RDONLY, &h), ENOENT);
    EXPECT_EQ(h, -1);

    HANDLE w = open_or_fail(dir / "w", O_WRONLY | O_CREAT);
    char buf[8];
    int32 n = 0;
    EXPECT_EQ(os_file_read(w, buf, 8, &n), EBADF);
    EXPECT_EQ(n, -1);
    n = 0;
    // The handle is write-only, so a read would give EBADF; EINVAL shows that the failed move
    // ended the call before any read.
    EXPECT_EQ(os_file_seek_read(w, -1, buf, 8, &n), EINVAL);  // the move fails
    EXPECT_EQ(n, -1);
    n = 0;
    EXPECT_EQ(os_file_seek_write(w, -1, buf, 8, &n), EINVAL);
    EXPECT_EQ(n, -1);
    // A negative count is refused instead of reaching the platform as a
    // huge size.
    n = 0;
    EXPECT_EQ(os_file_write(w, buf, -1, &n), EINVAL);
    EXPECT_EQ(n, -1);
    n = 0;
    EXPECT_EQ(os_file_read(w, buf, -8, &n), EINVAL);
    EXPECT_EQ(n, -1);
    // Only the three move origins exist.
    EXPECT_EQ(os_file_seek64(w, 0, 3), EINVAL);
    EXPECT_EQ(os_file_seek64(w, -1, 0), EINVAL);
    EXPECT_EQ(os_file_close(w), 0);
    EXPECT_EQ(os_file_close(w), EBADF);
}

TEST(OsFile, ShortWriteIs110207ThenPlatformError)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nobody reads from this pipe, so a blocking write of twice its capacity would never return.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    int cap = fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(cap, 0);
    std::string data(static_cast<size_t>(cap) * 2, 'x');
    int32 n = 0;
    EXPECT_EQ(os_file_write(fds[1], data.data(), static_cast<int32>(data.size()), &n), 110207);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int32>(data.size()));
    // The short write filled the pipe, so not even one more byte fits.
    EXPECT_EQ(os_file_write(fds[1], data.data(), 1, &n), EAGAIN);
    EXPECT_EQ(n, -1);
    close(fds[0]);
    close(fds[1]);
}

TEST(OsFile, AccessCodes)
{
    TmpDir dir;
    HANDLE h = open_or_fail(dir / "f", O_WRONLY | O_CREAT);
    os_file_close(h);
    chmod((dir / "f").c_str(), 0644);
    struct Case {
        std::string name;
        int mode;
        int want;
    } cases[] = {
        {dir / "f", 0, 0},
        {dir / "f", 4 | 2, 0},
        {dir / "f", 1, EACCES},
        {dir / "missing", 0, 110002},
        {dir / "f/below", 0, ENOTDIR},
    };
    // No execute bit is set, which refuses execution to root as well.
    for (const Case& c : cases) {
        EXPECT_EQ(os_file_access(c.name.c_str(), c.mode), c.want) << c.name << " mode " << c.mode;
    }
}

TEST(OsFile, CreatedFileGets0777LessUmask)
{
    TmpDir dir;
    // The mask belongs to the whole process, so it is put back right after the open. 0777 without
    // the bits of 027 leaves 0750.
    mode_t old = umask(027);
    HANDLE h = open_or_fail(dir / "f", O_RDWR | O_CREAT);
    umask(old);
    os_file_close(h);
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(OsFile, SeekPast4GiBOnSparseFile)
{
    TmpDir dir;
    HANDLE h = open_or_fail(dir / "sparse", O_RDWR | O_CREAT);
    const int64 far = (int64{5} << 30) + 7;  // past every 32-bit offset
    int32 n = 0;
    int rc = os_file_seek_write(h, far, "Z", 1, &n);
    if (rc == EFBIG) {
        os_file_close(h);
        GTEST_SKIP() << "file system refuses files past 4 GiB";
    }
    ASSERT_EQ(rc, 0);
    int64 size = 0;
    EXPECT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, far + 1);
    char c = 0;
    EXPECT_EQ(os_file_seek64(h, (int64{4} << 30) - 1, 0), 0);
    // The second step is 1 GiB + 8, which from 4 GiB - 1 arrives at 5 GiB + 7, so a relative move
    // has to carry the position across the 4 GiB line.
    EXPECT_EQ(os_file_seek64(h, far - ((int64{4} << 30) - 1), 1), 0);
    EXPECT_EQ(os_file_read(h, &c, 1, &n), 0);
    EXPECT_EQ(c, 'Z');
    EXPECT_EQ(os_file_seek_read(h, far, &c, 1, &n), 0);
    EXPECT_EQ(c, 'Z');
    os_file_close(h);
}

}  // namespace
