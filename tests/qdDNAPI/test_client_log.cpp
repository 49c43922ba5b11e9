// File logger: line format, configuration, limits, rotation and the queued
// writer, on files in a fresh directory per test.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Log3.h"
#include "../../src/qdTarnAPI/api/Log.h"

namespace {

// Replaces the time source of both loggers with one fixed moment. The fields follow struct tm: the
// year counts from 1900 and the month from 0, so 124 and 0 give January 2024, which must match
// kStamp below.
void fixed_clock(struct tm* t)
{
    *t = {};
    t->tm_year = 2024 - 1900;
    t->tm_mon = 0;
    t->tm_mday = 2;
    t->tm_hour = 3;
    t->tm_min = 4;
    t->tm_sec = 5;
}

const std::string kStamp = "2024-01-02 03:04:05 ";

// Returns the whole content byte for byte. A file that cannot be opened gives an empty string, so
// tests that must tell an empty log from an absent one ask exists as well.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives each test its own directory and the fixed clock for both libraries. log_ is set by open
// and may be null at the end, when a test kept its logger elsewhere or released it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qdlogXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log3_set_clock(fixed_clock);
        log_set_clock(fixed_clock);
    }
    void TearDown() override
    {
        // Close before the directory goes, since a queued logger may still have lines to write and
        // the clock must stay fixed until they are out.
        if (log_)
            log3_close_file(log_.get());
        log3_set_clock(nullptr);
        log_set_clock(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void writeConfig(const std::string& attrs)
    {
        std::ofstream(dir_ + "/LogAPI.xml") << "<?xml version=\"1.0\"?>\n<log " << attrs << "/>\n";
    }
    // Sets up a logger as its owner does, for an executable "prog" in dir_.
    int32 open(const std::string& attrs)
    {
        // Empty text writes nothing, so the load meets whatever is already in dir_: no file at
        // all, or one the test wrote itself.
        if (!attrs.empty())
            writeConfig(attrs);
        log_ = std::make_unique<LogFileInfo>();
        // Names come first: the load gets only this record and finds LogAPI.xml through the
        // directory set here.
        log3_get_file_handle_at(log_.get(), (dir_ + "/prog").c_str());
        return log3_config_load(log_.get());
    }
    std::string logPath() const { return dir_ + "/prog_API.txt"; }

    std::string dir_;
    std::unique_ptr<LogFileInfo> log_;
};

TEST_F(LogTest, NamesDerivedFromExecutablePath)
{
    LogFileInfo info;
    // The split is at the last slash and the directory part keeps it; the program name then gets
    // the library's own suffix.
    log3_get_file_handle_at(&info, "/opt/app/bin/collector");
    EXPECT_STREQ(info.szLogDir, "/opt/app/bin/");
    EXPECT_STREQ(info.szLogTxtName, "collector_API.txt");
    EXPECT_STREQ(info.szLogFullName, "/opt/app/bin/collector_API.txt");
    EXPECT_EQ(info.QUEUEMAXSIZE, 1000000);

    LogFileInfo tarn;
    log_get_file_handle_at(&tarn, "/opt/app/bin/collector");
    EXPECT_STREQ(tarn.szLogFullName, "/opt/app/bin/collector_TarnAPI.txt");
}

TEST_F(LogTest, LineFormatAndLevelFilter)
{
    // The level loads as 3, so debug and info are dropped and warn, error and fatal pass.
    // Comparing the whole file also shows that the dropped calls left no trace.
    ASSERT_EQ(open("level=\"warn\""), 0);
    log3_write_msg(log_.get(), API_LL_DEBUG, "debug %d", 1);
    log3_write_msg(log_.get(), API_LL_INFO, "info");
    log3_write_msg(log_.get(), API_LL_WARN, "%s", "abc");
    log3_write_msg(log_.get(), API_LL_ERROR, "code %d at %s", 119502, "x");
    log3_write_msg(log_.get(), API_LL_FATAL, "fatal");
    EXPECT_EQ(readFile(logPath()), kStamp + "[WARN] abc\n" + kStamp + "[ERROR] code 119502 at x\n" + kStamp +
                                       "[FATAL] fatal\n");
}

TEST_F(LogTest, InfoLineReadsExactly)
{
    ASSERT_EQ(open("level=\"trace\""), 0);
    log3_write_msg(log_.get(), API_LL_INFO, "abc");
    EXPECT_EQ(readFile(logPath()), "2024-01-02 03:04:05 [INFO] abc\n");
}

TEST_F(LogTest, NoConfigurationWritesNoFile)
{
    EXPECT_EQ(open(""), 110002);
    log3_write_msg(log_.get(), API_LL_FATAL, "fatal");
    EXPECT_FALSE(exists(logPath()));

    // A document that does not parse leaves logging off too.
    std::ofstream(dir_ + "/LogAPI.xml") << "<log level=";
    log_ = std::make_unique<LogFileInfo>();
    log3_get_file_handle_at(log_.get(), (dir_ + "/prog").c_str());
    EXPECT_EQ(log3_config_load(log_.get()), -1);
    log3_write_msg(log_.get(), API_LL_FATAL, "fatal");
    EXPECT_FALSE(exists(logPath()));

    log3_write_msg(nullptr, API_LL_FATAL, "null handle");
}

TEST_F(LogTest, ConfigurationAttributes)
{
    // Expected fields per attribute text. Sizes 17 and 1048575 are kept, while 0, -5 and 1048576
    // fall back to 2048. A missing or unknown level becomes 5, and the match is by case: "Warn"
    // gives 5. Queued mode needs exactly "true".
    struct Case {
        const char* attrs;
        int level;
        int maxSize;
        bool async;
    } cases[] = {
        {"level=\"trace\"", 0, 2048, false},
        {"level=\"debug\" maxsize=\"1048575\"", 1, 1048575, false},
        {"level=\"info\" maxsize=\"0\"", 2, 2048, false},
        {"level=\"error\" maxsize=\"-5\"", 4, 2048, false},
        {"level=\"fatal\" maxsize=\"1048576\"", 5, 2048, false},
        {"level=\"Warn\" maxsize=\"17\"", 5, 17, false},
        {"", 5, 2048, false},
        {"level=\"warn\" isasync=\"TRUE\"", 3, 2048, false},
        {"level=\"warn\" isasync=\"true\"", 3, 2048, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        // Written here rather than by open, which would skip the case with no attributes.
        writeConfig(c.attrs);
        ASSERT_EQ(open(""), 0);
        EXPECT_EQ(log_->nLogLevel, c.level);
        EXPECT_EQ(log_->nMaxSize, c.maxSize);
        EXPECT_EQ(log_->isAsync, c.async);
        EXPECT_EQ(log_->nExistConfigFile, 1);
        log3_close_file(log_.get());
        log_.reset();
    }
}

TEST_F(LogTest, FatalOnlyLevelWritesFatalLinesOnly)
{
    ASSERT_EQ(open("level=\"fatal\""), 0);
    log3_write_msg(log_.get(), API_LL_ERROR, "error");
    log3_write_msg(log_.get(), API_LL_FATAL, "fatal");
    EXPECT_EQ(readFile(logPath()), kStamp + "[FATAL] fatal\n");
}

TEST_F(LogTest, LongFormatsAndLongTexts)
{
    ASSERT_EQ(open("level=\"trace\""), 0);
    // A format of 4094 characters is dropped whole and does not even create the file, whereas a
    // short format with a 5000-character argument is written with the text cut to 4094.
    std::string format(4094, 'f');
    log3_write_msg(log_.get(), API_LL_INFO, format.c_str(), 0);  // NOLINT: long literal format
    EXPECT_FALSE(exists(logPath()));

    std::string text(5000, 't');
    log3_write_msg(log_.get(), API_LL_INFO, "%s", text.c_str());
    EXPECT_EQ(readFile(logPath()), kStamp + "[INFO] " + std::string(4094, 't') + "\n");
}

TEST_F(LogTest, RotationDeletesTheFileAtTheLimit)
{
    ASSERT_EQ(open("level=\"trace\" maxsize=\"1\""), 0);
    // 27 bytes of stamp and level + 100 + newline = 128 bytes, counted as 129.
    std::string text(100, 'x');
    // Seven lines count as 7 * 129 = 903, still under the 1024 bytes that maxsize 1 stands for,
    // although the file holds only 896.
    for (int i = 0; i < 7; ++i)
        log3_write_msg(log_.get(), API_LL_INFO, "%s", text.c_str());
    EXPECT_EQ(readFile(logPath()).size(), 7u * 128u);
    EXPECT_EQ(log_->nCurrFileWritePos, 7 * 129);

    // The eighth line brings the count to the limit, so the file is replaced by an empty one and
    // this line is lost with the old content.
    log3_write_msg(log_.get(), API_LL_INFO, "%s", text.c_str());  // 1032 >= 1024
    EXPECT_TRUE(exists(logPath()));
    EXPECT_EQ(readFile(logPath()).size(), 0u);
    EXPECT_EQ(log_->nCurrFileWritePos, 0);

    log3_write_msg(log_.get(), API_LL_INFO, "%s", text.c_str());
    EXPECT_EQ(readFile(logPath()).size(), 128u);
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(LogTest, FileIsNeverWritableByOthersWhateverTheUmask)
{
    // With the mask at 0 the mode seen is the one the logger asks for. The destructor puts the old
    // mask back even when an ASSERT leaves the test early.
    struct UmaskScope {
        mode_t old = umask(0);
        ~UmaskScope() { umask(old); }
    } scope;
    ASSERT_EQ(open("level=\"trace\" maxsize=\"1\""), 0);
    log3_write_msg(log_.get(), API_LL_INFO, "first");
    EXPECT_EQ(modeOf(logPath()), 0640u);
    // The file started anew at the size limit is created the same way.
    umask(022);
    std::string text(1100, 'x');
    log3_write_msg(log_.get(), API_LL_INFO, "%s", text.c_str());
    EXPECT_EQ(log_->nCurrFileWritePos, 0);
    EXPECT_EQ(modeOf(logPath()), 0640u);
}

// A link planted at either library's log path (the name follows from the
// program's) is not followed: its target is left as it was and nothing is
// logged, also after the file is started anew at the size limit.
TEST_F(LogTest, LinkAtTheLogPathIsNotFollowed)
{
    writeConfig("level=\"trace\" maxsize=\"1\"");
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    // Mode 0600 differs from the log's own 0640, so a mode change made through the link would
    // show.
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    for (const char* lib : {"dn", "tarn"}) {
        SCOPED_TRACE(lib);
        const bool dn = std::string(lib) == "dn";
        const std::string path = dir_ + (dn ? "/prog_API.txt" : "/prog_TarnAPI.txt");
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        LogFileInfo info;
        if (dn) {
            log3_get_file_handle_at(&info, (dir_ + "/prog").c_str());
            ASSERT_EQ(log3_config_load(&info), 0);
            log3_write_msg(&info, API_LL_ERROR, "%s", std::string(1100, 'x').c_str());
            log3_write_msg(&info, API_LL_ERROR, "secret");
            log3_close_file(&info);
        } else {
            log_get_file_handle_at(&info, (dir_ + "/prog").c_str());
            ASSERT_EQ(log_config_load(&info), 0);
            log_write_msg(&info, API_LL_ERROR, "%s", std::string(1100, 'x').c_str());
            log_write_msg(&info, API_LL_ERROR, "secret");
            log_close_file(&info);
        }
        EXPECT_EQ(readFile(victim), "keep");
        EXPECT_EQ(modeOf(victim), 0600u);
        struct stat st;
        // lstat looks at the link itself; stat would describe the victim.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    }
}

TEST_F(LogTest, ExistingFileSizeCountsTowardsTheLimit)
{
    // 1000 old bytes plus 31 for the new line pass 1024, so the very first write empties the file.
    // Counting from zero would leave all 1031.
    std::ofstream(logPath()) << std::string(1000, 'o');
    ASSERT_EQ(open("level=\"trace\" maxsize=\"1\""), 0);
    log3_write_msg(log_.get(), API_LL_INFO, "abc");
    EXPECT_EQ(readFile(logPath()).size(), 0u);
}

TEST_F(LogTest, QueuedLinesFromManyThreadsAreAllWrittenByClose)
{
    ASSERT_EQ(open("level=\"trace\" isasync=\"true\""), 0);
    // 1000 short lines stay far below both the queue size and the default 2048 KB, so no restart
    // removes a line.
    const int kThreads = 4, kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log3_write_msg(log_.get(), API_LL_INFO, "t%d line %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    log3_close_file(log_.get());
    // Must be ignored: if it were written, the sscanf below would fail on it.
    log3_write_msg(log_.get(), API_LL_INFO, "after close");

    std::string content = readFile(logPath());
    std::istringstream in(content);
    std::string line;
    int count = 0;
    int next[kThreads] = {};
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str() + kStamp.size(), "[INFO] t%d line %d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Threads may interleave freely, but next holds the line number due from each thread, so a
        // lost, doubled or swapped line shows.
        EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    log_.reset();
}

// Closing one library's queued logger must not stop the other library's
// writer: each copy has its own stop flag.
TEST_F(LogTest, TheTwoLibraryCopiesStopIndependently)
{
    writeConfig("level=\"trace\" isasync=\"true\"");
    LogFileInfo dn, tarn;
    log3_get_file_handle_at(&dn, (dir_ + "/prog").c_str());
    log_get_file_handle_at(&tarn, (dir_ + "/prog").c_str());
    ASSERT_EQ(log3_config_load(&dn), 0);
    ASSERT_EQ(log_config_load(&tarn), 0);

    log3_write_msg(&dn, API_LL_INFO, "dn");
    log3_close_file(&dn);
    log_write_msg(&tarn, API_LL_INFO, "tarn");

    const std::string tarnPath = dir_ + "/prog_TarnAPI.txt";
    // The queued writer works in its own time, so poll for the line. It is read before
    // log_close_file, because a line seen only after the close could have been written by the
    // close itself.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(tarnPath).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(readFile(tarnPath), kStamp + "[INFO] tarn\n") << "the writer of the other copy still runs";
    log_close_file(&tarn);
    EXPECT_EQ(readFile(logPath()), kStamp + "[INFO] dn\n");
}

}  // namespace
