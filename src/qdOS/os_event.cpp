// Events: a semaphore with a timed wait, unnamed (inside the record) or named.
#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace {

constexpr int64 kNsPerSec = 1000000000;

}  // namespace

int os_event_init(EventHandle* pEvent, const char* szEventName)
{
    *pEvent = nullptr;
    auto* ev = static_cast<EventInfo*>(std::calloc(1, sizeof(EventInfo)));
    if (!ev)
        return OS_ERR_NO_MEMORY;

    if (!szEventName) {
        if (sem_init(&ev->sema, 0, 0) != 0) {
            int rc = errno;
            std::free(ev);
            return rc;
        }
        ev->pSema = &ev->sema;
        *pEvent = ev;
        return 0;
    }

    ev->szName = strdup(szEventName);
    if (!ev->szName) {
        std::free(ev);
        return OS_ERR_NO_MEMORY;
    }
    sem_t* s = sem_open(ev->szName, O_CREAT, 0644, 0);
    if (s == SEM_FAILED) {
        int rc = errno;
        sem_unlink(ev->szName);
        std::printf("#SEM_FAILED#[%s]\n\n", ev->szName);
        std::fflush(stdout);
        std::free(ev->szName);
        std::free(ev);
        return rc;
    }
    ev->pSema = s;
    *pEvent = ev;
    return 0;
}

int os_event_destroy(EventHandle hEvent)
{
    // A named semaphore is only closed: its name stays for other processes.
    int r = hEvent->szName ? sem_close(hEvent->pSema) : sem_destroy(hEvent->pSema);
    int rc = r == 0 ? 0 : errno;
    std::free(hEvent->szName);
    std::free(hEvent);
    return rc;
}

int os_event_timedwait(EventHandle hEvent, int32 nSecTimeout, int32 nMSecTimeout)
{
    struct timespec deadline;
    if (clock_gettime(CLOCK_REALTIME, &deadline) != 0)
        return OS_ERR_EVENT_NO_CLOCK;
    // Normalise fully, so a millisecond part outside 0..999 still gives a
    // valid deadline instead of an error that depends on the clock.
    int64 ns = static_cast<int64>(deadline.tv_nsec) + static_cast<int64>(nMSecTimeout) * 1000000;
    int64 carry = ns / kNsPerSec;
    ns %= kNsPerSec;
    if (ns < 0) {
        ns += kNsPerSec;
        --carry;
    }
    deadline.tv_sec += static_cast<time_t>(nSecTimeout) + static_cast<time_t>(carry);
    deadline.tv_nsec = static_cast<long>(ns);

    for (;;) {
        if (sem_timedwait(hEvent->pSema, &deadline) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return errno == ETIMEDOUT ? OS_ERR_EVENT_TIMEOUT : errno;
    }
}
