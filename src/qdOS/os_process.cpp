// Child processes.
#include "os/os.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int os_process_spawn(const char* szFileName, const char* argv, ProcessHandle* pProcess)
{
    // Built before the fork: the child of a threaded process may only make
    // async-signal-safe calls. A bare name means a file in the working
    // directory; the search path is not consulted.
    bool bare = strchr(szFileName, '/') == nullptr;
    size_t len = strlen(szFileName);
    char* path = static_cast<char*>(malloc(len + 3));
    if (path == nullptr)
        return OS_ERR_PROCESS_CREATE;
    if (bare) {
        memcpy(path, "./", 2);
        memcpy(path + 2, szFileName, len + 1);
    } else {
        memcpy(path, szFileName, len + 1);
    }
    // Exactly one argument, unsplit, as argument zero.
    char* args[2] = {const_cast<char*>(argv), nullptr};

    pid_t pid = fork();
    if (pid == 0) {
        execv(path, args);
        _exit(127);  // the program could not start: never run the caller's code
    }
    free(path);
    if (pid < 0)
        return OS_ERR_PROCESS_CREATE;
    *pProcess = pid;
    return 0;
}

int os_process_wait(ProcessHandle hProcess)
{
    // 0 and negative identifiers would wait for any child of a group.
    if (hProcess <= 0)
        return OS_ERR_PROCESS_WAIT;
    pid_t r;
    do {
        r = waitpid(hProcess, nullptr, 0);
    } while (r == -1 && errno == EINTR);
    return r == hProcess ? 0 : OS_ERR_PROCESS_WAIT;
}

int os_process_terminate(ProcessHandle hProcess)
{
    // 0 and negative identifiers would kill the caller's own process group
    // or every process the user may signal.
    if (hProcess <= 0)
        return ESRCH;
    return kill(hProcess, SIGKILL) == 0 ? 0 : errno;
}

ProcessHandle os_process_get_curr_id(void)
{
    return getpid();
}
