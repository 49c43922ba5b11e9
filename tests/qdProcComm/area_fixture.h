// An area of its own per test: the name carries the test process's pid and a
// counter, so parallel runs never meet, and the name is removed at the end.
#ifndef QD_TESTS_PROCCOMM_AREA_FIXTURE_H
#define QD_TESTS_PROCCOMM_AREA_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "area.h"
#include "qdProcComm.h"

namespace qdtest {

inline std::string unique_area_name(const std::string& tag)
{
    static std::atomic<int> n{0};
    return "qdpc-test-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" + tag;
}

// Opens (creating) an area with an exact pool geometry; further handles on the
// same area come from open().
class TestArea {
public:
    explicit TestArea(const std::string& tag, int64_t blocks = 1000, int32_t block_size = 4096,
                      int32_t queues = 100)
        : name_(unique_area_name(tag))
    {
        qdpc::unlink_area(name_.c_str());
        EXPECT_EQ(0, qdpc::open_area(name_.c_str(), blocks, block_size, queues, &area_));
    }
    TestArea(const TestArea&) = delete;
    TestArea& operator=(const TestArea&) = delete;
    ~TestArea()
    {
        if (area_)
            proccomm_release(handle());
        qdpc::unlink_area(name_.c_str());
    }

    ProcCommHandle handle() const { return reinterpret_cast<ProcCommHandle>(area_); }
    qdpc::Area* area() const { return area_; }
    const std::string& name() const { return name_; }

    // Another handle on the same area (in a child: that process's own).
    ProcCommHandle open() const
    {
        ProcCommHandle h = nullptr;
        EXPECT_EQ(0, proccomm_init(name_.c_str(), 1, 4096, 100, &h));
        return h;
    }

private:
    std::string name_;
    qdpc::Area* area_ = nullptr;
};

// Polls `cond` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& cond, int timeout_ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qdtest

#endif
