// Captures the data-node library's log file for the scope of a test.
#ifndef QD_TESTS_QDDNAPI_LOG_CAPTURE_H
#define QD_TESTS_QDDNAPI_LOG_CAPTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "GlobalManager.h"
#include "Log3.h"

// Points the library's logger at a fresh directory (every level) for the
// scope of a test and switches it off again at the end.
class LogCapture {
public:
    LogCapture()
    {
        char tmpl[] = "/tmp/qdscXXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir_ = tmpl;
        std::ofstream(dir_ + "/LogAPI.xml") << "<?xml version=\"1.0\"?>\n<log level=\"trace\"/>\n";
        LogFileHandle h = get_global_var()->m_logfilehandle;
        log3_get_file_handle_at(h, (dir_ + "/prog").c_str());
        EXPECT_EQ(log3_config_load(h), 0);
    }
    ~LogCapture()
    {
        log3_close_file(get_global_var()->m_logfilehandle);
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string text() const
    {
        std::ifstream f(dir_ + "/prog_API.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::string dir_;
};

#endif
