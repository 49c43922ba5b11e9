// Reading the Buffer element of DE3Deziri.xml from ../config.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BufferAPI.h"
#include "buffer_fixture.h"

using qdbuftest::ConfigTree;

namespace {

TEST(BufferConfig, ReadsNameAndSizeOrRefuses)
{
    const std::string longest(255, 'n');
    struct Case {
        const char* name;
        std::string file;  // empty: no file at all
        int32 rc;
        std::string area;
        int32 size;
    } cases[] = {
        {"both", "<Config><Buffer name=\"area\" memsizemb=\"16\"/></Config>", 0, "area", 16},
        {"size absent", "<Config><Buffer name=\"area\"/></Config>", 0, "area", 64},
        {"size taken as atoi", "<Config><Buffer name=\"area\" memsizemb=\"12abc\"/></Config>", 0, "area", 12},
        {"Buffer deeper down", "<A><B><Buffer name=\"deep\" memsizemb=\"1\"/></B></A>", 0, "deep", 1},
        {"missing file", "", 110201, "", 0},
        {"not XML", "<Config><Buffer name=\"area\"", 110851, "", 0},
        // Broken off inside the first element: nothing of it may leak.
        {"first element cut", "<Buffer name=\"area\" memsizemb=\"1\" size<Buffer", 110851, "", 0},
        {"no Buffer", "<Config><Cache name=\"area\"/></Config>", 110852, "", 0},
        {"no name", "<Config><Buffer memsizemb=\"16\"/></Config>", 110852, "", 0},
        {"name of 256", "<Config><Buffer name=\"" + longest + "n\"/></Config>", 110855, "", 0},
        {"name of 255", "<Config><Buffer name=\"" + longest + "\"/></Config>", 0, longest, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigTree tree;
        ASSERT_TRUE(tree.ok());
        if (!c.file.empty())
            tree.write(c.file);
        char name[512] = "untouched";
        int32 size = -1;
        EXPECT_EQ(c.rc, load_buffer_xml(name, sizeof name, &size));
        if (c.rc == 0) {
            EXPECT_EQ(c.area, name);
            EXPECT_EQ(c.size, size);
        }
    }
}

TEST(BufferConfig, NameIsCutToTheCallersRoom)
{
    ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    tree.write_area("abcdefgh", 2);
    char name[5];
    int32 size = 0;
    ASSERT_EQ(0, load_buffer_xml(name, sizeof name, &size));
    EXPECT_STREQ("abcd", name);
    EXPECT_EQ(2, size);
}

// Started where there is no ../config folder, the start names the whole
// path it tried and the working directory it took it from: the libraries'
// banner line names the program's folder, not this one. A working directory
// that is gone (removed while the program ran) is named unknown, with the
// reason.
TEST(BufferConfig, MissingFolderNamesThePathTriedAndTheWorkingDirectory)
{
    ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    char work[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(work, sizeof work));
    const std::string deeper = std::string(work) + "/deeper";
    const std::string tried = std::string(work) + "/config/DE3Deziri.xml";
    const struct {
        const char* what;
        bool gone;
        std::vector<std::string> lines;
    } cases[] = {
        {"no ../config folder",
         false,
         {"buffer config file path is " + tried + "\n", "cannot open " + tried + ": ",
          "the working directory " + deeper + "\n"}},
        {"working directory gone",
         true,
         {"cannot open ../config/DE3Deziri.xml: ", "the working directory (unknown: No such file or directory)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, mkdir(deeper.c_str(), 0700));
        ASSERT_EQ(0, chdir(deeper.c_str()));
        if (c.gone)
            EXPECT_EQ(0, rmdir(deeper.c_str()));
        testing::internal::CaptureStdout();
        char name[64];
        int32 size = 0;
        const int32 rc = load_buffer_xml(name, sizeof name, &size);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, chdir(work));
        rmdir(deeper.c_str());
        EXPECT_EQ(110201, rc);
        for (const std::string& line : c.lines)
            EXPECT_NE(std::string::npos, out.find(line)) << out;
    }
}

}  // namespace
