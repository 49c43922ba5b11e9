// A process that runs both libraries' loggers in queued mode, and the data-node
// library's worker threads, ends on its own with every line written.
// ctest-label: process
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(LogExit, BothQueuedLoggersDrainAndTheProcessEnds)
{
    char tmpl[] = "/tmp/qdlogexitXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string exe = dir + "/probe";
    std::string copy = std::string("cp '") + QD_LOG_EXIT_HELPER + "' '" + exe + "'";
    ASSERT_EQ(system(copy.c_str()), 0);
    std::ofstream(dir + "/LogAPI.xml") << "<log level=\"trace\" isasync=\"true\" maxsize=\"4096\"/>\n";

    // A hang would be cut by timeout(1) and show as its exit status 124.
    std::string run = "cd '" + dir + "' && timeout 30 ./probe > out.txt";
    int status = system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string tarn = readFile(dir + "/probe_TarnAPI.txt");
    EXPECT_NE(tarn.find("[INFO] tarn line 0\n"), std::string::npos);
    EXPECT_NE(tarn.find("[INFO] tarn line 199\n"), std::string::npos);
    std::string dn = readFile(dir + "/probe_API.txt");
    EXPECT_NE(dn.find("[ERROR] nt_connect return error : 119504. IP , nPort : 1\n"), std::string::npos) << dn;
    std::string out = readFile(dir + "/out.txt");
    EXPECT_NE(out.find("@@log file->[" + dir + "/probe_API.txt]"), std::string::npos) << out;
    EXPECT_NE(out.find("#tarnapi#log file->[" + dir + "/probe_TarnAPI.txt]"), std::string::npos) << out;
    EXPECT_NE(out.find("#linux#cwd[" + dir + "]"), std::string::npos) << out;

    std::string clean = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(clean.c_str()), 0);
}

}  // namespace
