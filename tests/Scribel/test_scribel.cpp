// Starting, category handles, level filtering, literal text and line fields.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <regex>

#include "Scribel/scribel_fixture.h"

namespace {

// Drives the logger through its C calls against real files in a scratch directory. Each test
// writes a configuration, starts the logger with scribel_init, takes a category handle and logs
// through it, then compares return codes, the handle or the files left behind. The logger belongs
// to the whole process rather than to a test object, so the fixture finishes it after each test
// and the next one begins unstarted.
#define LOG(cat, level, code, ...) scribel_write_log(cat, level, code, __FILE__, __func__, __LINE__, __VA_ARGS__)

class Scribel : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, and before dir is destroyed, so the logger is
    // finished while its directory still exists.
    void TearDown() override { scribel_finish(); }
    ScribelDir dir;
};

TEST_F(Scribel, InitFailsWithACodeAndChangesNothing)
{
    EXPECT_EQ(scribel_get_category("Velora.Buffer"), nullptr);  // not started
    EXPECT_EQ(scribel_init(nullptr, "Buffer"), SCRIBEL_ERR_ARGUMENT);
    EXPECT_EQ(scribel_init(dir.standard().c_str(), ""), SCRIBEL_ERR_ARGUMENT);
    EXPECT_EQ(scribel_init((dir.path() + "/absent.xml").c_str(), "Buffer"), SCRIBEL_ERR_CONFIG_READ);

    // Broken XML counts as a read failure, like the absent file above. Well-formed XML with a
    // wrong root, level, name, number or empty path is a value failure. The last case has
    // acceptable values but a directory that cannot be made.
    struct Case {
        const char* xml;
        int code;
    } cases[] = {
        {"<ScribelClient", SCRIBEL_ERR_CONFIG_READ},
        {"<Other/>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient level=\"loud\"/>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient><Category name=\"a\" level=\"6\"/></ScribelClient>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient><Category level=\"info\"/></ScribelClient>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient><File maxSizeKB=\"0\"/></ScribelClient>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient><File maxFiles=\"x\"/></ScribelClient>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient><File path=\"\"/></ScribelClient>", SCRIBEL_ERR_CONFIG_VALUE},
        {"<ScribelClient><File path=\"/proc/no/such/dir/x.log\"/></ScribelClient>", SCRIBEL_ERR_OPEN_LOG},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scribel_init(dir.config(c.xml).c_str(), "Buffer"), c.code) << c.xml;
        // A failed start must leave the logger unstarted, which also gives the next case the same
        // starting point.
        EXPECT_EQ(scribel_get_category("Velora.Buffer"), nullptr) << c.xml;
    }
}

TEST_F(Scribel, OneHandlePerNameWhoseFirstIntIsTheLevel)
{
    ASSERT_EQ(scribel_init(dir.standard("debug").c_str(), "Buffer"), 0);
    SCRIBEL_CATEGORY cat = scribel_get_category("Velora.Buffer");
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(scribel_get_category("Velora.Buffer"), cat);
    // Reads the level straight from the memory behind the handle, so the category's layout must
    // keep an int level first.
    EXPECT_EQ(*reinterpret_cast<const int*>(cat), LL_DEBUG);
    SCRIBEL_CATEGORY other = scribel_get_category("Other");  // not listed: the root's level
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, cat);
    EXPECT_EQ(*reinterpret_cast<const int*>(other), LL_WARN);
    EXPECT_EQ(scribel_get_category(""), nullptr);
    EXPECT_EQ(scribel_get_category(nullptr), nullptr);

    // A new start with other levels updates the handles already given.
    ASSERT_EQ(scribel_init(dir.standard("ERROR").c_str(), "Buffer"), 0);
    // The second start came without a finish in between, and must change the level in place, from
    // debug to error, without moving the category. The upper-case spelling of the level is
    // accepted too.
    EXPECT_EQ(scribel_get_category("Velora.Buffer"), cat);
    EXPECT_EQ(*reinterpret_cast<const int*>(cat), LL_ERROR);
}

TEST_F(Scribel, WritesOnlyAtOrAboveTheLevel)
{
    ASSERT_EQ(scribel_init(dir.standard("info").c_str(), "Buffer"), 0);
    SCRIBEL_CATEGORY cat = scribel_get_category("Velora.Buffer");
    for (int level = LL_TRACE; level <= LL_FATAL; ++level)
        LOG(cat, level, 0, "level %d", level);
    // Neither this call nor the next may add a line; the count of 4 below would show it.
    LOG(cat, 6, 0, "no such level");
    LOG(nullptr, LL_FATAL, 0, "no category");
    EXPECT_EQ(scribel_enabled(cat, LL_DEBUG), 0);
    EXPECT_NE(scribel_enabled(cat, LL_INFO), 0);
    EXPECT_EQ(scribel_enabled(nullptr, LL_FATAL), 0);
    // Finishing before reading keeps the check independent of when lines are flushed.
    scribel_finish();

    auto lines = dir.lines();
    ASSERT_EQ(lines.size(), 4u);
    const char* names[] = {"INFO", "WARN", "ERROR", "FATAL"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i].find(std::string("[") + names[i] + "]"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("level " + std::to_string(i + LL_INFO)), std::string::npos) << lines[i];
    }
}

TEST_F(Scribel, LineHoldsTimeLevelCodeFileFunctionLineAndLiteralText)
{
    ASSERT_EQ(scribel_init(dir.standard().c_str(), "Buffer"), 0);
    SCRIBEL_CATEGORY cat = scribel_get_category("Velora.Buffer");
    int line = __LINE__ + 1;
    // The string argument carries printf and brace placeholders that must come out unchanged, with
    // %% still two signs: the finished text may not be formatted a second time. The directory is
    // cut from the path, leaving CacheFile.cpp.
    scribel_write_log(cat, LL_ERROR, 113209, "/src/qdBuffer/CacheFile.cpp", "Init", line,
                      "data %s and %d", "{} %s {0} %%", 7);
    std::string big(5000, 'x');  // longer than the formatting buffer on the stack
    LOG(cat, LL_WARN, 0, "%s|end", big.c_str());
    scribel_finish();

    auto lines = dir.lines();
    ASSERT_EQ(lines.size(), 2u);
    std::regex shape("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[Buffer\\] \\[\\d+\\] \\[ERROR\\] "
                     "\\[Velora\\.Buffer\\] \\[code 113209\\] \\[CacheFile\\.cpp:" +
                     std::to_string(line) + " Init\\] data \\{\\} %s \\{0\\} %% and 7$");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_NE(lines[1].find("[code 0]"), std::string::npos);
    // Finding the end mark right after all 5000 characters shows that the long text was not cut.
    EXPECT_NE(lines[1].find(big + "|end"), std::string::npos);
}

TEST_F(Scribel, WritesAfterFinishAreDroppedAndHandlesStayValid)
{
    ASSERT_EQ(scribel_init(dir.standard().c_str(), "Buffer"), 0);
    SCRIBEL_CATEGORY cat = scribel_get_category("Velora.Buffer");
    LOG(cat, LL_ERROR, 1, "before");
    EXPECT_EQ(scribel_finish(), 0);
    // The handle is still in use after the finish, so the write must be dropped without touching a
    // closed log.
    LOG(cat, LL_ERROR, 2, "after");
    EXPECT_EQ(scribel_get_category("Velora.Buffer"), nullptr);
    // The category's memory has to outlive scribel_finish and keep its level.
    EXPECT_EQ(*reinterpret_cast<const int*>(cat), LL_INFO);
    // A repeated finish succeeds, which TearDown relies on after tests that finish by themselves.
    EXPECT_EQ(scribel_finish(), 0);

    auto lines = dir.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("before"), std::string::npos);
}

TEST_F(Scribel, DefaultFileIsNamedAfterTheModuleAndRotates)
{
    // Without a path the log is named after the module and sits beside the configuration. No level
    // is given either, so info lines must pass by default for the rotation to happen.
    ASSERT_EQ(scribel_init(dir.config("<ScribelClient><File maxSizeKB=\"1\" maxFiles=\"2\"/></ScribelClient>").c_str(),
                           "Buffer"),
              0);
    SCRIBEL_CATEGORY cat = scribel_get_category("Velora.Buffer");
    std::string text(200, 'r');
    // 40 lines of over 200 characters make more than 8000 bytes, well beyond what three files of 1
    // KB can hold, so the oldest must be discarded.
    for (int i = 0; i < 40; ++i)
        LOG(cat, LL_INFO, 0, "%d %s", i, text.c_str());
    scribel_finish();
    std::ifstream current(dir.path() + "/Buffer.log"), first(dir.path() + "/Buffer.1.log"),
        second(dir.path() + "/Buffer.2.log"), third(dir.path() + "/Buffer.3.log");
    EXPECT_TRUE(current.good());
    EXPECT_TRUE(first.good());
    EXPECT_TRUE(second.good());
    // maxFiles counts the rotated files beside the current one: 2 allows Buffer.1.log and
    // Buffer.2.log, but no third.
    EXPECT_FALSE(third.good());
}

}  // namespace

namespace {

// The log file's name follows from the configuration: a link planted there
// is refused (the target is left as it was) rather than appended to, and the
// file the layer makes itself is readable by its owner's group only.
TEST_F(Scribel, LinkAtTheLogPathIsRefusedAndNewFilesAre0640)
{
    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "keep";
    // A mode other than 0640 lets the later check notice if the logger changed the target's
    // permissions.
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir.path() + "/log").c_str(), 0700), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.log_path().c_str()), 0);
    EXPECT_EQ(scribel_init(dir.standard().c_str(), "Buffer"), SCRIBEL_ERR_OPEN_LOG);
    // After the failed start the lookup gives a null category, so this write goes nowhere.
    LOG(scribel_get_category("Velora.Buffer"), LL_ERROR, 1, "secret");
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep");
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(unlink(dir.log_path().c_str()), 0);
    // With the umask cleared, the 0640 checked below can only come from the logger itself. The old
    // mask is restored before the ASSERT, so a failure cannot leave the process with an empty one.
    const mode_t old = umask(0);
    const int rc = scribel_init(dir.standard().c_str(), "Buffer");
    umask(old);
    ASSERT_EQ(rc, 0);
    LOG(scribel_get_category("Velora.Buffer"), LL_ERROR, 1, "line");
    // lstat does not follow links, so S_ISREG holds only if the path itself is a regular file.
    ASSERT_EQ(lstat(dir.log_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Read without a finish: the line must already be in the file.
    EXPECT_EQ(dir.lines().size(), 1u);
}

}  // namespace
