// ctest-label: process
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>

#include "os/os.h"
#include "qdOS/ipc_fixture.h"

namespace {

using qdtest::Child;

// A name no other test (or earlier run) uses; unlinked when the test ends.
class EventName {
public:
    explicit EventName(const char* stem)
        : name_("/qdos-test-" + std::string(stem) + "-" + std::to_string(getpid()))
    {
        // Process ids are reused, so a semaphore left under the same name is dropped first; its
        // old count or mode would upset the checks.
        sem_unlink(name_.c_str());
    }
    ~EventName() { sem_unlink(name_.c_str()); }
    const char* c_str() const { return name_.c_str(); }

private:
    std::string name_;
};

TEST(OsEvent, UnnamedEventWaitsUntilItsDeadline)
{
    EventHandle ev = nullptr;
    ASSERT_EQ(os_event_init(&ev, nullptr), 0);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->szName, nullptr);
    // An unnamed event uses the semaphore inside its own record; a named one points elsewhere.
    EXPECT_EQ(ev->pSema, &ev->sema);

    // Deadlines at or before now: no wait at all, whatever the split of
    // seconds and milliseconds.
    struct Timeout {
        int32 sec, msec;
    };
    // The two parts are added with their signs: 1 s and -1000 ms make 0, -3 s and 500 ms make
    // -2500 ms.
    for (Timeout t : {Timeout{0, 0}, Timeout{1, -1000}, Timeout{-2, 2000}, Timeout{-3, 500}}) {
        SCOPED_TRACE(testing::Message() << t.sec << " s " << t.msec << " ms");
        EXPECT_EQ(os_event_timedwait(ev, t.sec, t.msec), 110323);
        // A post already there is taken even when the deadline has passed, which also brings the
        // count back to 0 for the next case.
        ASSERT_EQ(sem_post(ev->pSema), 0);
        EXPECT_EQ(os_event_timedwait(ev, t.sec, t.msec), 0);
    }
    EXPECT_EQ(os_event_timedwait(ev, 0, 20), 110323);
    EXPECT_EQ(os_event_destroy(ev), 0);
}

TEST(OsEvent, NamedEventIsPostedByAnotherProcessAndOutlivesItsHandles)
{
    EventName name("posted");
    EventHandle ev = nullptr;
    ASSERT_EQ(os_event_init(&ev, name.c_str()), 0);
    ASSERT_NE(ev->szName, nullptr);
    EXPECT_STREQ(ev->szName, name.c_str());
    EXPECT_NE(ev->szName, name.c_str());  // its own copy
    EXPECT_NE(ev->pSema, &ev->sema);

    // The mask can only be read by setting it, so it is set and put straight back.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    // Linux keeps a named semaphore as a file here, with "sem." in place of the leading slash that
    // the + 1 skips.
    ASSERT_EQ(stat(("/dev/shm/sem." + std::string(name.c_str() + 1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);

    // Shows that the count starts at 0, so the later success must come from the child's post.
    EXPECT_EQ(os_event_timedwait(ev, 0, 10), 110323);
    // The child opens the event by name instead of using the inherited handle; its exit code 1, 2
    // or 3 tells which step failed.
    Child poster([&name](Child&) {
        EventHandle other = nullptr;
        if (os_event_init(&other, name.c_str()) != 0)
            return 1;
        if (sem_post(other->pSema) != 0)
            return 2;
        return os_event_destroy(other) == 0 ? 0 : 3;
    });
    EXPECT_EQ(os_event_timedwait(ev, 20, 0), 0);
    EXPECT_EQ(poster.wait(), 0);
    EXPECT_EQ(os_event_destroy(ev), 0);

    // Destroy closed the semaphore but left its name.
    sem_t* still = sem_open(name.c_str(), 0);
    ASSERT_NE(still, SEM_FAILED);
    sem_close(still);
}

TEST(OsEvent, NameThatCannotBeOpenedGivesThePlatformCode)
{
    // The platform refuses each of these names (EINVAL).
    for (const std::string& name : {std::string("/"), std::string("/qdos/nested"), "/" + std::string(300, 'n')}) {
        SCOPED_TRACE(name);
        // Starts as a non-null value, so the last check proves that a failed init clears the
        // handle.
        EventHandle ev = reinterpret_cast<EventHandle>(&ev);
        testing::internal::CaptureStdout();
        int rc = os_event_init(&ev, name.c_str());
        // The capture is ended before the other checks. The failed init prints the name, and its
        // result is the errno value itself, not one of the 110xxx codes.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "#SEM_FAILED#[" + name + "]\n\n");
        EXPECT_EQ(rc, EINVAL);
        EXPECT_EQ(ev, nullptr);
    }
}

}  // namespace
