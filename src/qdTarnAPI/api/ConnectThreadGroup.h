// The threads that check config-centre connections. Connections are handed
// to the group when they are made and taken back before they are closed.
#ifndef QD3_CONNECTTHREADGROUP_H
#define QD3_CONNECTTHREADGROUP_H

#include <cstddef>

namespace qd3 {
namespace utility {

class NetConnection;

class ThreadGroup {
public:
    ThreadGroup(size_t capacity, size_t check_interval) : capacity_(capacity == 0 ? 1 : capacity), check_interval_(check_interval) {}
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Checking is not started yet: these keep the calls in place and do
    // nothing.
    void InsertNet(NetConnection*) {}
    void EraseNet(NetConnection*) {}
    void StopThread() {}
    void SetCheckInterval(int n) { check_interval_ = n < 1 ? 1 : size_t(n); }

private:
    size_t capacity_;
    size_t check_interval_;
};

}  // namespace utility
}  // namespace qd3

#endif
