// The cache file's path can be guessed from the configuration: a link
// planted there or at the new image's name is never followed, and a file
// that is not ours is refused before its mode is touched.
#include <sys/stat.h>
#include <unistd.h>

#include "qdBuffer/cachefile_fixture.h"

using namespace cftest;

namespace {

mode_t mode_of(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(CacheFileLinks, PlantedLinksAndForeignFiles)
{
    const bool root = geteuid() == 0;
    enum Plant { kLinkAtFile, kLinkAtNew, kForeignFile };
    struct Case {
        const char* what;
        Plant plant;
        int32 rc;
    } cases[] = {
        {"link at the cache file", kLinkAtFile, QDB_ERR_CACHE_FILE_UNSAFE},
        // A leftover .new (a crash, or planted) is removed, not followed.
        {"link at the new image", kLinkAtNew, 0},
        {"file of another user", kForeignFile, QDB_ERR_CACHE_FILE_UNSAFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.plant == kForeignFile && !root)
            continue;  // handing a file to another user needs root
        TmpDir dir;
        const std::string path = dir / "p_buffer.buf";
        const std::string victim = dir / "victim";
        const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
        write_file(victim, keep);
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        switch (c.plant) {
        case kLinkAtFile:
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
            break;
        case kLinkAtNew:
            ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
            break;
        case kForeignFile:
            ASSERT_EQ(rename(victim.c_str(), path.c_str()), 0);
            ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
            break;
        }

        CCacheFile cf;
        std::list<SrvInfo*> servers;
        EXPECT_EQ(c.rc, cf.Init("v", path.c_str(), 1, &servers));
        cf.Release();

        const std::string untouched = c.plant == kForeignFile ? path : victim;
        EXPECT_EQ(keep, read_file(untouched));
        EXPECT_EQ(0644u, mode_of(untouched));
        if (c.plant == kLinkAtNew) {
            EXPECT_TRUE(is_regular_file(path)) << "a cache file of its own";
            EXPECT_EQ(0600u, mode_of(path));
            struct stat st;
            EXPECT_NE(0, lstat((path + ".new").c_str(), &st)) << "nothing left at the new image's name";
        }
    }
}

}  // namespace
