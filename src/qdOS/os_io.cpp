// Keyboard test for console programs.
#include "os/os.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int os_kb_hit(void)
{
    // Without a terminal there is no key to wait for (services, CI).
    if (!isatty(STDIN_FILENO))
        return 0;

    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return 0;
    struct termios raw = saved;
    raw.c_lflag = 0;  // no canonical input, no echo, no signal characters
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    // Detect a waiting character without consuming it, so the next read of
    // standard input still gets it and nothing must be pushed back.
    int waiting = 0;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
        int n = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0)
            waiting = 1;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return waiting;
}
