// An existing area is opened only when it is our own: made by our effective
// user and closed to group and others. Another local user could otherwise
// make the area first and read or write everything passed through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "area_fixture.h"

using qdtest::TestArea;

namespace {

// Changes owner and mode of an area's shared-memory object by its name.
bool set_owner_mode(const std::string& area, uid_t uid, mode_t mode)
{
    int fd = shm_open(qdpc::shm_name(area).c_str(), O_RDWR, 0);
    if (fd < 0)
        return false;
    bool ok = fchown(fd, uid, (gid_t)-1) == 0 && fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

TEST(ProcCommOwner, AreaOfAnotherUserOrOpenToOthersIsRefused)
{
    const uid_t me = geteuid();
    struct Case {
        const char* what;
        uid_t uid;
        mode_t mode;
        int32 rc;
        const char* logged;  // owner and mode as the refusal names them
    } cases[] = {
        {"made first by another user, open to all", 4242, 0666, PROCCOMM_ERR_ACCESS, "owner uid 4242, mode 0666"},
        {"another user's, owner only", 4242, 0600, PROCCOMM_ERR_ACCESS, "owner uid 4242, mode 0600"},
        {"ours but open to all", me, 0666, PROCCOMM_ERR_AREA, "mode 0666"},
        {"ours but group-readable", me, 0640, PROCCOMM_ERR_AREA, "mode 0640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.uid != me && me != 0) {
            // Handing an object to another user needs root.
            continue;
        }
        TestArea t("owner");
        ASSERT_TRUE(set_owner_mode(t.name(), c.uid, c.mode));
        ProcCommHandle h = reinterpret_cast<ProcCommHandle>(&t);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.rc, proccomm_init(t.name().c_str(), 1, 4096, 100, &h));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(nullptr, h);
        EXPECT_NE(std::string::npos, err.find(c.logged)) << err;

        // Given back to us alone, the same area opens again.
        ASSERT_TRUE(set_owner_mode(t.name(), me, 0600));
        ASSERT_EQ(0, proccomm_init(t.name().c_str(), 1, 4096, 100, &h));
        proccomm_release(h);
    }
}

// An empty object planted under the name before the service starts is
// refused at once, not waited on as an area being built.
TEST(ProcCommOwner, PlantedObjectOpenToAllIsRefused)
{
    const std::string name = qdtest::unique_area_name("planted");
    const std::string sname = qdpc::shm_name(name);
    shm_unlink(sname.c_str());
    int fd = shm_open(sname.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, 0666));  // whatever the umask
    close(fd);
    ProcCommHandle h = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PROCCOMM_ERR_AREA, proccomm_init(name.c_str(), 1, 4096, 100, &h));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, h);
    shm_unlink(sname.c_str());
}

}  // namespace
