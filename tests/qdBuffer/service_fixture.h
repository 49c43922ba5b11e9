// Helpers of the buffer service tests: a scratch installation (config/ with
// both XML files, work/ as the service's working directory, cache/ for the
// cache file, log/), a shared area named after the test process, and the
// qdBuffer program run as a child with its console on a pipe.
#ifndef QD_TESTS_QDBUFFER_SERVICE_FIXTURE_H
#define QD_TESTS_QDBUFFER_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ipc.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Buffer.h"

namespace qdsvc {

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Settings {
    std::string size_mb = "8";
    std::string period_ms = "100";
    std::string conn_timeout = "2";
    std::string send_timeout = "2";
    std::string prefix = "t";
};

// The scratch installation. The test process works in work/ too, so the
// collector library reads the same DE3Deziri.xml.
class ServiceTree {
public:
    explicit ServiceTree(const std::string& tag)
    {
        static std::atomic<int> n{0};
        area_ = "qdbuf-svc-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" + tag;
        char tmpl[] = "/tmp/qdbuf-svc-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root_ = tmpl;
        for (const char* d : {"/config", "/work", "/cache", "/log"})
            mkdir((root_ + d).c_str(), 0700);
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            old_ = cwd;
        ok_ = chdir(work().c_str()) == 0;
        shm_unlink(("/qdpc." + area_).c_str());
        write_log_config();
    }
    ServiceTree(const ServiceTree&) = delete;
    ServiceTree& operator=(const ServiceTree&) = delete;
    ~ServiceTree()
    {
        if (!old_.empty() && chdir(old_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << old_;
        shm_unlink(("/qdpc." + area_).c_str());
        // The single-instance semaphore's set goes with its key file.
        const std::string sema = SemaKeyPath(area_.c_str());
        key_t key = ftok(sema.c_str(), 0);
        if (key != -1) {
            int id = semget(key, 0, 0);
            if (id >= 0)
                semctl(id, 0, IPC_RMID);
        }
        unlink(sema.c_str());
        if (!root_.empty() && system(("rm -rf '" + root_ + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << root_;
    }

    bool ok() const { return ok_; }
    const std::string& area() const { return area_; }
    std::string root() const { return root_; }
    std::string work() const { return root_ + "/work"; }
    std::string cache_file(const std::string& prefix = "t") const { return root_ + "/cache/" + prefix + "_buffer.buf"; }
    std::string log() const { return ReadFile(root_ + "/log/Buffer.log"); }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(root_ + "/config/" + name) << text;
    }
    void write_config(const Settings& s = Settings()) const
    {
        write("DE3Deziri.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <Buffer version=\"1.0\" name=\"" +
                                   area_ + "\" memsizemb=\"16\">\n    <CacheFile Path=\"" + root_ +
                                   "/cache\" Prefix=\"" + s.prefix + "\" SizeMb=\"" + s.size_mb +
                                   "\"/>\n    <Send PeriodMs=\"" + s.period_ms + "\" ConnTimeOutSec=\"" +
                                   s.conn_timeout + "\" SendTimeOutSec=\"" + s.send_timeout +
                                   "\"/>\n  </Buffer>\n</Config>\n");
    }

private:
    void write_log_config() const
    {
        write("ScribelClient.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScribelClient level=\"trace\">\n"
                                   "  <File path=\"../log/Buffer.log\"/>\n"
                                   "  <Category name=\"Velora.Buffer\" level=\"trace\"/>\n</ScribelClient>\n");
    }

    std::string area_;
    std::string root_;
    std::string old_;
    bool ok_ = false;
};

#ifdef QDBUFFER_PROGRAM
// The qdBuffer program in work/, its console on a pipe and its standard
// output in a file. Killed at the end when still running.
class ServiceProcess {
public:
    // dir: its working directory (work/ when empty). bound_by_modes: file
    // modes bind it even when it runs as root (it loses the capabilities
    // that override them). file_limit: the largest file it may write (0:
    // none), SIGXFSZ at its default whatever the test does with it.
    ServiceProcess(const ServiceTree& tree, const std::string& out_name = "out.txt", const std::string& dir = "",
                   bool bound_by_modes = false, rlim_t file_limit = 0)
        : out_(tree.root() + "/" + out_name)
    {
        const std::string cwd = dir.empty() ? tree.work() : dir;
        int in[2];
        if (pipe(in) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            close(in[0]);
            close(in[1]);
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            if (bound_by_modes) {
                for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                    prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
            }
            ::signal(SIGXFSZ, SIG_DFL);
            if (file_limit != 0) {
                struct rlimit rl = {file_limit, file_limit};
                if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                    _exit(126);
            }
            execl(QDBUFFER_PROGRAM, "qdBuffer", (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess()
    {
        close_stdin();
        if (running()) {
            kill(pid_, SIGKILL);
            wait_exit(std::chrono::seconds(10));
        }
    }

    bool running() const { return pid_ > 0 && status_ == -1; }
    pid_t pid() const { return pid_; }
    std::string output() const { return ReadFile(out_); }
    bool wait_output(const std::string& text, size_t times = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const
    {
        return WaitFor([&] { return Count(output(), text) >= times; }, limit);
    }
    bool ready() const { return wait_output("Q/q: Quit"); }
    void type(const std::string& line)
    {
        const std::string l = line + "\n";
        ssize_t n = write(stdin_, l.data(), l.size());
        (void)n;
    }
    void close_stdin()
    {
        if (stdin_ != -1)
            close(stdin_);
        stdin_ = -1;
    }
    void signal(int sig) const { kill(pid_, sig); }
    // The raw wait status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (pid_ <= 0)
            return -1;
        if (status_ != -1)
            return status_;
        WaitFor(
            [&] {
                int st = 0;
                if (waitpid(pid_, &st, WNOHANG) == pid_)
                    status_ = st;
                return status_ != -1;
            },
            limit);
        return status_;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
};
#endif

}  // namespace qdsvc

#endif
