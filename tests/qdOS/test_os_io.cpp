#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "os/os.h"

namespace {

// Runs os_kb_hit with standard input redirected to fd, restoring it after.
int kb_hit_on(int fd)
{
    int saved = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    int r = os_kb_hit();
    dup2(saved, STDIN_FILENO);
    close(saved);
    return r;
}

TEST(OsIo, KbHitOnNonTerminalIsZero)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(kb_hit_on(fds[0]), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(OsIo, KbHitOnPseudoTerminalKeepsTheCharacter)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kb_hit_on(slave), 0);

    ASSERT_EQ(write(master, "k", 1), 1);
    EXPECT_EQ(kb_hit_on(slave), 1);
    // The character is still there for the next read.
    char c = 0;
    int fl = fcntl(slave, F_GETFL);
    fcntl(slave, F_SETFL, fl | O_NONBLOCK);
    EXPECT_EQ(read(slave, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    close(master);
    close(slave);
}

}  // namespace
