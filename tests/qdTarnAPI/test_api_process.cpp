// The shared library as programs use it: a C program that connects and
// returns from main with the queued log on, and a load/unload loop.
// ctest-label: process
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qdOS/tmpdir.h"
#include "sim/sim_config_centre.h"

namespace {

// Starts real programs in child processes and judges them by exit code and by the text they leave
// behind. Each test has its own temporary directory and makes it the program's current one, so
// output and log stay apart from other runs. A banner is counted, not just looked for, since
// printing it twice would be an error too.
std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so a missing log shows as a failed
    // search in the test.
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after a hit, so overlapping hits count: aa is found twice
    // in aaa.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Runs a shell command; a hang is cut by timeout(1) and shows as 124.
int Shell(const std::string& command)
{
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TarnProcess, CProgramConnectsAndExitsWithTheQueuedLog)
{
    qdsim::SimConfigCentre cc("127.0.0.1");
    TmpDir dir;
    ASSERT_EQ(Shell(std::string("cp '") + QD_C_CLIENT + "' '" + dir.path() + "/client'"), 0);
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the client starts.
    std::ofstream(dir.path() + "/LogAPI.xml") << "<log level=\"trace\" isasync=\"true\" maxsize=\"4096\"/>\n";

    const std::string run = "cd '" + dir.path() + "' && timeout 30 ./client 127.0.0.1 " + std::to_string(cc.port()) +
                            " > out.txt";
    EXPECT_EQ(Shell(run), 0);
    const std::string out = ReadFile(dir.path() + "/out.txt");
    EXPECT_NE(out.find("connect 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cmd 0 tag_version="), std::string::npos) << out;
    EXPECT_EQ(Count(out, "#tarnapi#log file->[" + dir.path() + "/client_TarnAPI.txt]\n"), 1u) << out;
    const std::string log = ReadFile(dir.path() + "/client_TarnAPI.txt");
    EXPECT_NE(log.find("[INFO] nt3_connect1 nRet=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[DEBUG] cc3_cmd done  szCmdIn cmdtype=read_version; szCmdOut tag_version="), std::string::npos)
        << log;
    EXPECT_TRUE(cc.server().waitForRequests(2, qdsim::kCcCmdText));
}

TEST(TarnProcess, LoadUnloadLoopPrintsTheBannerOnce)
{
    TmpDir dir;
    const std::string run = "cd '" + dir.path() + "' && timeout 30 '" + std::string(QD_DLOPEN_LOOP) + "' '" +
                            QD_TARNAPI_LIB + "' > out.txt";
    EXPECT_EQ(Shell(run), 0);
    const std::string out = ReadFile(dir.path() + "/out.txt");
    // Five rounds of loading must still give one banner.
    EXPECT_EQ(Count(out, "#tarnapi#log file->["), 1u) << out;
    EXPECT_NE(out.find("loops 5\n"), std::string::npos) << out;
}

}  // namespace
