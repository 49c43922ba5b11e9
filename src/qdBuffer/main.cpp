// qdBuffer: the buffer service program. It runs until "q" is typed on its
// console or it receives SIGTERM or SIGINT.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include "Buffer.h"
#include "qd_export.h"

extern "C" {
// The console loop runs while this is 0.
QD_EXPORT volatile sig_atomic_t g_bShouldExit = 0;
}

namespace {

int g_wake[2] = {-1, -1};  // written by the signal handler, wakes the console

void on_stop_signal(int)
{
    const int saved = errno;
    g_bShouldExit = 1;
    if (g_wake[1] != -1) {
        ssize_t n = write(g_wake[1], "x", 1);
        (void)n;
    }
    errno = saved;
}

void install_stop_signals()
{
    if (pipe(g_wake) == 0) {
        for (int fd : g_wake)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Waits up to ms (negative: without limit) for fd 0 or a stop signal; true
// when standard input is readable.
bool wait_console(int ms)
{
    struct pollfd p[2] = {{0, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    for (;;) {
        if (g_bShouldExit)
            return false;
        int n = poll(p, g_wake[0] != -1 ? 2 : 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && p[0].revents != 0 && !g_bShouldExit;
    }
}

// Reads one word of at most 15 characters, as "%15s" does: 1 for a word, 0
// at the end of standard input, -1 when a stop signal came.
int read_word(char* word)
{
    int n = 0;
    for (;;) {
        if (!wait_console(-1))
            return -1;
        char c;
        ssize_t r = read(0, &c, 1);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0) {
            word[n] = '\0';
            return n > 0 ? 1 : 0;
        }
        if (isspace((unsigned char)c)) {
            if (n > 0)
                break;
            continue;
        }
        word[n++] = c;
        if (n == 15)
            break;
    }
    word[n] = '\0';
    return 1;
}

const char kBorder[] = "+====================================+";

void print_welcome()
{
    printf("%s\n", kBorder);
    printf("|  Welcome to %s!  |\n", "Buffer");
    printf("%s\n", kBorder);
    fflush(stdout);
}

// The exit status of a failing code: its low byte (all a status can carry;
// the code itself is printed), never 0.
int exit_status(int32 rc)
{
    int s = rc & 0xFF;
    return s == 0 ? 1 : s;
}

}  // namespace

void show_help_content()
{
    printf("Usage: qdBuffer.exe [option]\n");
    printf("   -help     Print usage statement\n");
    printf("   -install  Install qdBuffer as a service\n");
    printf("   -remove   Remove qdBuffer from services\n");
}

// What --help prints: how the program is run here (the service options of
// show_help_content belong to another platform).
void print_usage()
{
    printf("usage: qdBuffer [--help]\n"
           "Runs the buffer service until \"q\" is typed on its console (standard input)\n"
           "or SIGTERM/SIGINT arrives. It reads ../config/DE3Deziri.xml (the shared area,\n"
           "cache file and sending) and ../config/ScribelClient.xml (its log), relative\n"
           "to the folder it is started in; collectors started in a folder beside it\n"
           "find it through the same DE3Deziri.xml.\n"
           "Exit status: 0 after q or a stop signal; a start that fails prints its code\n"
           "and ends with the code's low byte (1 where that is 0), e.g. 121 for 110201.\n");
}

int main(int argc, char** argv)
{
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-help") == 0)) {
        print_usage();
        return 0;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Each forwarded batch (up to 65,535 records) makes the client libraries
    // allocate and free arrays of some MiB; the allocator keeps that memory
    // between saves instead of unmapping it and faulting it in again on the
    // next one.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    install_stop_signals();
    // A file-size limit makes a write fail (EFBIG), which the cache file
    // handles, instead of ending the service.
    signal(SIGXFSZ, SIG_IGN);
    try {
        CBuffer buffer;
        int32 rc = buffer.Init();
        if (rc != 0) {
            printf("Buffer init failed, error code %d\n", rc);
            buffer.Release();
            return exit_status(rc);
        }
        rc = buffer.Start();
        if (rc != 0) {
            printf("Buffer start failed, error code %d\n", rc);
            buffer.Release();
            return exit_status(rc);
        }
        print_welcome();
        printf("Q/q: Quit\n");
        fflush(stdout);
        char word[16];
        while (!g_bShouldExit) {
            int r = read_word(word);
            if (r < 0)
                break;
            if (r > 0 && (strcmp(word, "q") == 0 || strcmp(word, "Q") == 0))
                break;
            print_welcome();
            // A second's pause, cut short by a stop signal.
            struct pollfd p = {g_wake[0], POLLIN, 0};
            poll(&p, g_wake[0] != -1 ? 1 : 0, 1000);
        }
        buffer.Stop();
        buffer.Release();
        printf("Buffer stopped\n");
        return 0;
    } catch (...) {
        printf("UNKNOWN! $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n");
        return 1;
    }
}
