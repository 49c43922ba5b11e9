// Configuration paths under the installation root or "../".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config_manager.h"

namespace {

// Sets "Velora" for one test and restores the earlier state after it.
class PathsTest : public testing::Test {
protected:
    // gtest calls this before each test of the fixture, so the state is recorded before set_root
    // changes it.
    void SetUp() override
    {
        const char* v = getenv("Velora");
        // Keeps an unset variable apart from one set to an empty string. Both leave savedRoot_
        // empty, but TearDown must remove the first and restore the second.
        hadRoot_ = v != nullptr;
        // The text is copied because a later setenv or unsetenv may invalidate the pointer from
        // getenv.
        if (hadRoot_)
            savedRoot_ = v;
    }
    void TearDown() override
    {
        if (hadRoot_)
            setenv("Velora", savedRoot_.c_str(), 1);
        else
            unsetenv("Velora");
    }
    // Null removes the variable while "" sets it to an empty value, so tests can try both states.
    static void set_root(const char* v)
    {
        if (v == nullptr)
            unsetenv("Velora");
        else
            setenv("Velora", v, 1);
    }

private:
    bool hadRoot_ = false;
    std::string savedRoot_;
};

TEST_F(PathsTest, FilePathsFollowTheRoot)
{
    // A root without a final separator gets a slash, and one ending in a slash or backslash is
    // used as it is, which is why the third result mixes both kinds. An empty root counts as unset
    // and falls back to "../".
    const struct {
        const char* root;  // null: unset
        const char* config;
        const char* exe;
    } cases[] = {
        {"/srv/db", "/srv/db/config/a.xml", "/srv/db/executable/run"},
        {"/srv/db/", "/srv/db/config/a.xml", "/srv/db/executable/run"},
        {"C:\\db\\", "C:\\db\\config/a.xml", "C:\\db\\executable/run"},
        {"", "../config/a.xml", "../executable/run"},
        {nullptr, "../config/a.xml", "../executable/run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root ? c.root : "(unset)");
        set_root(c.root);
        char buf[256];
        ASSERT_EQ(config_build_file_all_path(buf, sizeof buf, "a.xml"), 0);
        EXPECT_STREQ(buf, c.config);
        ASSERT_EQ(executable_build_file_all_path(buf, sizeof buf, "run"), 0);
        EXPECT_STREQ(buf, c.exe);
        // These two never look at the root.
        ASSERT_EQ(config_build_file_all_path_by_relative_path(buf, sizeof buf, "a.xml"), 0);
        EXPECT_STREQ(buf, "../config/a.xml");
        // This variant also leaves out the "executable/" folder, so the file sits directly under
        // "../".
        ASSERT_EQ(executable_build_file_all_path_kx(buf, sizeof buf, "run"), 0);
        EXPECT_STREQ(buf, "../run");
    }
}

TEST_F(PathsTest, FolderPathsFollowTheRoot)
{
    set_root("/srv/db");
    char buf[64];
    // Folder paths end with a slash, so a file name can be appended directly.
    ASSERT_EQ(config_get_path_name(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/srv/db/config/");
    ASSERT_EQ(executable_file_path(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/srv/db/executable/");
    ASSERT_EQ(config_get_path_name_kx(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "../config/");

    set_root(nullptr);
    ASSERT_EQ(executable_file_path(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "../executable/");
}

TEST_F(PathsTest, BuildBufferTooSmallPrintsAndLeavesBufferAlone)
{
    set_root("/srv/db");
    const char* want = "/srv/db/config/a.xml";
    // The path has 20 characters, so 21 bytes with the NUL is the smallest size that works and 20
    // must fail.
    const int32 exact = (int32)strlen(want) + 1;
    char buf[64];
    ASSERT_EQ(config_build_file_all_path(buf, exact, "a.xml"), 0);
    EXPECT_STREQ(buf, want);

    // A known text makes even a partial write visible after the refused call.
    strcpy(buf, "untouched");
    testing::internal::CaptureStdout();
    EXPECT_EQ(config_build_file_all_path(buf, exact - 1, "a.xml"), 110241);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no enough buffer for config file all path\n");
    EXPECT_STREQ(buf, "untouched");

    testing::internal::CaptureStdout();
    EXPECT_EQ(executable_build_file_all_path_kx(buf, 6, "run"), 110241);  // "../run" needs 7
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}

TEST_F(PathsTest, FolderBufferTooSmall)
{
    set_root(nullptr);
    char buf[32];
    testing::internal::CaptureStdout();
    // The root and the folder are added in two steps, each with its own size check. "../" needs 4
    // bytes and fits in 10, but "../config/" needs 11, so the failed call leaves the root in the
    // buffer.
    EXPECT_EQ(config_get_path_name(buf, 10), 110246);
    EXPECT_STREQ(buf, "../");  // the root alone
    // Three bytes are too few even for the root.
    EXPECT_EQ(config_get_path_name(buf, 3), 110246);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // folder functions print nothing
    ASSERT_EQ(config_get_path_name(buf, 11), 0);
    EXPECT_STREQ(buf, "../config/");

    set_root("/srv/db");  // needs 9 for the root, 16 with "config/"
    strcpy(buf, "x");
    // Size 8 fails at the root and keeps the old "x", while 15 fails at the folder and leaves
    // "/srv/db/". After 110246 the buffer may therefore hold either, and callers cannot rely on
    // it.
    EXPECT_EQ(config_get_path_name(buf, 8), 110246);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(config_get_path_name(buf, 15), 110246);
    EXPECT_STREQ(buf, "/srv/db/");
    EXPECT_EQ(config_get_path_name(buf, 16), 0);
}

TEST(ParentPath, CutsToTheFolderAboveTheFilesFolder)
{
    // Two levels are removed: the file name and its folder. In "/opt/app/bin/run.xml" the
    // separators at 12 and 8 are found and the text is cut at 8. A doubled separator goes as one,
    // and a path ending in a separator has an empty file name.
    const struct {
        const char* in;
        int32 ret;
        const char* out;
    } cases[] = {
        {"/opt/app/bin/run.xml", 0, "/opt/app"},
        {"/opt//bin/x", 0, "/opt"},
        {"C:\\db\\bin\\run.exe", 0, "C:\\db"},
        {"/opt/app/bin/", 0, "/opt/app"},
        {"ab/c", 110025, "ab/c"},
        {"/a/bc", 110025, "/a/bc"},  // separators at index 3 or below do not count
        {"", 110025, ""},
    };
    for (const auto& c : cases) {
        // The function shortens its argument in place, so each literal is copied to a writable
        // buffer; a failing call leaves that copy unchanged.
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(get_parent_path(buf), c.ret) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

}  // namespace
