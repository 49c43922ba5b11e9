// Three threads writing to one category at once: every line whole, none lost.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "Scribel/scribel_fixture.h"

namespace {

// Lets three threads log numbered lines to one category, joins them, finishes the logger and
// parses the file back. With the level at debug, the trace check for even numbers fails, so each
// thread writes only 1, 3, 5 and so on.
TEST(ScribelThreads, ThreeWritersLoseAndMixNothing)
{
    ScribelDir dir;
    ASSERT_EQ(scribel_init(dir.standard("debug").c_str(), "Buffer"), 0);
    constexpr int kThreads = 3, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            SCRIBEL_CATEGORY cat = scribel_get_category("Velora.Buffer");
            for (int i = 0; i < kLines; ++i)
                if (scribel_enabled(cat, i % 2 ? LL_INFO : LL_TRACE))
                    scribel_write_log(cat, LL_INFO, t, __FILE__, __func__, __LINE__, "thread %d line %d end", t, i);
        });
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(scribel_finish(), 0);

    std::map<int, int> next;  // each thread's lines arrive in its order
    int count = 0;
    for (const auto& line : dir.lines()) {
        int t = -1, i = -1;
        size_t at = line.find("] thread ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(sscanf(line.c_str() + at, "] thread %d line %d end", &t, &i), 2) << line;
        ASSERT_EQ(line.substr(line.size() - 4), " end") << line;
        // next[t] counts the lines already seen from thread t: after two of them, the third must
        // carry 2 * 2 + 1 = 5.
        EXPECT_EQ(i, next[t] * 2 + 1) << line;
        ++next[t];
        ++count;
    }
    // Half of 3 * 2000 passes the level check, so 3000 lines are expected.
    EXPECT_EQ(count, kThreads * kLines / 2);
}

}  // namespace
