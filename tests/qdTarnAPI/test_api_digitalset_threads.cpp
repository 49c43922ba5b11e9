// The client's digital-set cache filled again and again while other
// threads translate values through it: every answer is -1 or a whole name.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TarnAPI.h"
#include "cc_sync_fixture.h"

using namespace cctest;

namespace {

class DigitalsetThreads : public CcSync {};

TEST_F(DigitalsetThreads, LookupsDuringFillsSeeMissingOrWholeNames)
{
    std::vector<uint32> tags;
    for (int s = 0; s < 4; ++s) {
        const std::string set = "set" + std::to_string(s);
        // Each set name is part of its state names, so a name taken from the wrong set is noticed.
        AddSet(set, {{0, set + "-zero"}, {1, set + "-one"}});
        for (int t = 0; t < 5; ++t) {
            // Five tags per set in order make tags[i] belong to set i / 5: tag 7 expects "set1".
            tags.push_back(AddTag(set + "-tag" + std::to_string(t), QD3_TAG_TYPE_DIGITAL));
            SetDigitalSet(tags.back(), set);
        }
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                for (size_t i = 0; i < tags.size(); ++i) {
                    char out[64];
                    // Adding r makes neighbouring readers ask for different values of the same tag
                    // at the same index.
                    const int32 value = static_cast<int32>((i + r) % 2);
                    const int32 rc = pt3_query_digitalset_state_name_by_id(tags[i], value, out);
                    if (rc == -1)
                        continue;
                    const std::string want = "set" + std::to_string(i / 5) + (value == 0 ? "-zero" : "-one");
                    // out has no initial content, so it is compared only once rc is known to be 0.
                    if (rc != 0 || want != out)
                        ++bad;
                    else
                        ++found;
                }
            }
        });
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pt3_cache_digitalsets(), 0);
    // Let every reader find the cached names at least once.
    for (int i = 0; i < 2000 && found.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Readers loop until this is set, so it must come before the joins.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(found.load(), 0);
}

}  // namespace
