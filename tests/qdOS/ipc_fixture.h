// Helpers for tests of the inter-process objects: a private directory of key
// files per test (so ftok keys of tests running in parallel do not meet) and
// forked children that talk to the test through pipes.
#ifndef QD_TESTS_IPC_FIXTURE_H
#define QD_TESTS_IPC_FIXTURE_H

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qdtest {

// A temporary directory of key files. Its destructor removes every semaphore
// set and segment still found under the keys, then the files and directory.
class KeyDir {
public:
    KeyDir()
    {
        char tmpl[] = "/tmp/qdos-ipc-XXXXXX";
        if (mkdtemp(tmpl))
            dir_ = tmpl;
    }
    KeyDir(const KeyDir&) = delete;
    KeyDir& operator=(const KeyDir&) = delete;
    ~KeyDir()
    {
        for (const auto& f : files_) {
            key_t key = ftok(f.c_str(), 0);
            if (key != -1) {
                int sem = semget(key, 0, 0);
                if (sem >= 0)
                    semctl(sem, 0, IPC_RMID);
                int shm = shmget(key, 0, 0);
                if (shm >= 0)
                    shmctl(shm, IPC_RMID, nullptr);
            }
            unlink(f.c_str());
        }
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }

    bool ok() const { return !dir_.empty(); }

    // A new key file whose key holds no object yet (a key left by another
    // run, or a rare ftok collision, is skipped).
    std::string key_file(const std::string& stem)
    {
        for (int n = 0; n < 32; ++n) {
            std::string path = dir_ + "/" + stem + std::to_string(n);
            int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                continue;
            close(fd);
            files_.push_back(path);
            key_t key = ftok(path.c_str(), 0);
            if (key != -1 && semget(key, 0, 0) < 0 && shmget(key, 0, 0) < 0)
                return path;
        }
        return dir_ + "/no-free-key";
    }

    key_t key(const std::string& path) const { return ftok(path.c_str(), 0); }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A forked child running `body`; the exit code is body's result. Both sides
// exchange ints through a pair of pipes. The destructor kills a child still
// running, so a failing test never leaves one behind.
class Child {
public:
    explicit Child(const std::function<int(Child&)>& body)
    {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            in_ = down[0];
            out_ = up[1];
            _exit(body(*this));  // no atexit handlers or leak checks in the child
        }
        close(down[0]);
        close(up[1]);
        in_ = up[0];
        out_ = down[1];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool send(int v) { return write(out_, &v, sizeof v) == static_cast<ssize_t>(sizeof v); }

    // Waits up to timeout_ms for the other side's next int.
    bool recv(int& v, int timeout_ms = 20000)
    {
        struct pollfd p = {in_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        return read(in_, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
    }
    // The next int, or -1 when none came.
    int next(int timeout_ms = 20000)
    {
        int v = -1;
        return recv(v, timeout_ms) ? v : -1;
    }

    // Exit code of a child that ends normally, -1 otherwise.
    int wait()
    {
        int status = 0;
        pid_t p = pid_;
        pid_ = -1;
        if (waitpid(p, &status, 0) != p)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // SIGKILL and reap: the child ends without running any of its clean-up.
    void kill()
    {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace qdtest

#endif
