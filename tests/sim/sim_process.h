// The qdsim program as a separate process, driven through its standard
// input the way a user or a program loading the shared client libraries
// drives it. Tests that include this define QDSIM_PROGRAM (its path).
#ifndef QDSIM_PROCESS_H
#define QDSIM_PROCESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qdsim {

// Starts qdsim with args and reads its server lines up to "ready".
class Qdsim {
public:
    explicit Qdsim(const std::vector<std::string>& args)
    {
        std::fflush(nullptr);  // nothing buffered twice by the fork
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>(QDSIM_PROGRAM)};
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(QDSIM_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        // "KIND IP PORT NAME" lines, then "ready".
        for (std::string line = readLine(); line != "ready"; line = readLine()) {
            if (line.empty()) {
                ADD_FAILURE() << "qdsim ended before ready";
                return;
            }
            std::istringstream w(line);
            std::string kind, ip, name;
            unsigned port = 0;
            w >> kind >> ip >> port >> name;
            ports[name] = uint16_t(port);
        }
    }
    ~Qdsim()
    {
        if (toChild_ >= 0)
            ::close(toChild_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        ::close(fromChild_);
    }
    // Sends one control line and returns the one-line answer.
    std::string control(const std::string& line)
    {
        std::string l = line + "\n";
        EXPECT_EQ(::write(toChild_, l.data(), l.size()), ssize_t(l.size()));
        return readLine();
    }
    // Waits for the program to end; returns its exit status.
    int wait()
    {
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::map<std::string, uint16_t> ports;

private:
    // One line, "" when the program ended or stayed silent for 20 s.
    std::string readLine()
    {
        std::string line;
        for (;;) {
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return line;
            char c;
            if (::read(fromChild_, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace qdsim

#endif
