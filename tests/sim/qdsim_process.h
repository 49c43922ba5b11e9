// The qdsim program as a separate process, driven through its standard
// input: for programs that load the shared client libraries (which must not
// hold the in-process simulated config centre beside them) and for tests of
// the program itself. The test's CMakeLists defines QDSIM_PROGRAM.
#ifndef QDSIM_PROCESS_H
#define QDSIM_PROCESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qdsim {

class Qdsim {
public:
    explicit Qdsim(const std::vector<std::string>& args, const char* program = QDSIM_PROGRAM)
    {
        // Everything the child needs is made before fork: in a threaded
        // process (a VM's, say) the child may only call exec-safe functions.
        std::vector<char*> argv{const_cast<char*>(program)};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::fflush(nullptr);  // nothing buffered twice by the fork
        // Close-on-exec, so a second qdsim does not hold this one's input open.
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(program, argv.data());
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
