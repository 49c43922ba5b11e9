// ctest-label: process
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/os.h"
#include "tmpdir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which then fails the comparison in the
// caller.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the test body with the working directory set to dir.
struct InDir {
    // Initialised before the constructor body runs, so it holds the old directory. The working
    // directory belongs to the whole process, hence the restore in the destructor.
    fs::path saved = fs::current_path();
    explicit InDir(const std::string& dir) { fs::current_path(dir); }
    ~InDir() { fs::current_path(saved); }
};

// Returns the raw wait status, to be taken apart with WIFEXITED or WIFSIGNALED, and reaps the
// child.
int exit_status_of(ProcessHandle pid)
{
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

TEST(OsProcess, SpawnPassesTheTextUnsplitAsArgumentZero)
{
    TmpDir dir;
    fs::copy_file(QDOS_CHILD, dir / "child");
    fs::permissions(dir / "child", fs::perms::owner_all);
    // Set before the spawn so that the child inherits it.
    setenv("QDOS_CHILD_OUT", (dir / "out").c_str(), 1);
    InDir in(dir.path());

    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"a bare name runs from the working directory", "child"},
        {"a name with a slash is taken as given", QDOS_CHILD},
        {"a relative name with a slash", "./child"},
    };
    for (const Case& c : cases) {
        // Without this, output left by the previous case could pass for this one's.
        fs::remove(dir / "out");
        ProcessHandle pid = 0;
        ASSERT_EQ(os_process_spawn(c.file.c_str(), "one two  \"three\"", &pid), 0) << c.what;
        EXPECT_EQ(os_process_wait(pid), 0) << c.what;
        EXPECT_EQ(read_file(dir / "out"), "1\none two  \"three\"\n") << c.what;
    }
}

TEST(OsProcess, ProgramThatCannotStartEndsTheChildNonZero)
{
    TmpDir dir;
    InDir in(dir.path());
    // "sh" exists on the search path but not here, and the path is not searched.
    for (const char* file : {"sh", "/nonexistent/program"}) {
        ProcessHandle pid = 0;
        // The spawn itself still reports 0; that the program could not start shows only in the
        // child's exit status.
        ASSERT_EQ(os_process_spawn(file, "x", &pid), 0) << file;
        int status = exit_status_of(pid);
        ASSERT_TRUE(WIFEXITED(status)) << file;
        EXPECT_NE(WEXITSTATUS(status), 0) << file;
    }
}

TEST(OsProcess, WaitOnlyForOwnChildren)
{
    // The parent is a live process but not a child of this one.
    EXPECT_EQ(os_process_wait(getppid()), 110303);
    // To waitpid, 0 and -1 would mean any child of the group or any child at all, so they must be
    // refused.
    EXPECT_EQ(os_process_wait(0), 110303);
    EXPECT_EQ(os_process_wait(-1), 110303);

    ProcessHandle pid = 0;
    ASSERT_EQ(os_process_spawn("/nonexistent", "x", &pid), 0);
    // The child ended with a non-zero status, yet the wait gives 0: it reports that the child was
    // reaped, not how it fared.
    EXPECT_EQ(os_process_wait(pid), 0);
    EXPECT_EQ(os_process_wait(pid), 110303) << "already reaped";
}

TEST(OsProcess, TerminateKillsTheChild)
{
    ProcessHandle pid = 0;
    ASSERT_EQ(os_process_spawn(QDOS_CHILD, "hang", &pid), 0);
    EXPECT_EQ(os_process_terminate(pid), 0);
    // Terminating does not reap. This wait does, and only afterwards is the identifier unknown to
    // the system, giving ESRCH below.
    int status = exit_status_of(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(os_process_terminate(pid), ESRCH) << "reaped child";
    // Group and broadcast identifiers are never signalled.
    EXPECT_EQ(os_process_terminate(0), ESRCH);
    EXPECT_EQ(os_process_terminate(-1), ESRCH);
    EXPECT_EQ(os_process_get_curr_id(), getpid());
}

}  // namespace
