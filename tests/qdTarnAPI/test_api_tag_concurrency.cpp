// Threads resolving, refreshing and deleting tag names at once: the client
// tag caches stay consistent and every call answers for its own names.
// ctest-label: sim
// ctest-label: tsan
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cc_tag_fixture.h"

using namespace cctest;

// Four threads look up and refresh the same eight names, 40 rounds each, while a fifth looks up a
// separate name and then deletes its tag. Mismatches go into one atomic counter, which is judged
// only after every thread is joined. Single lookups then confirm each id, and the id-to-name cache
// must no longer hold the deleted tag.
TEST_F(CcTags, ConcurrentLookupsRefreshesAndDeletes)
{
    Srv().setLogLimit(64);
    const int kNames = 8;
    std::vector<uint32> ids;
    std::vector<char> rows(kNames * 256, '\0');
    for (int i = 0; i < kNames; ++i) {
        const std::string name = "conc" + std::to_string(i);
        ids.push_back(AddTag(name));
        std::memcpy(&rows[i * 256], name.data(), name.size());
    }
    // Each name sits in its own zero-filled row of 256 bytes, so the flat buffer can be passed as
    // an array of fixed-size, zero-terminated names.
    char (*names)[256] = reinterpret_cast<char(*)[256]>(rows.data());
    const uint32 doomed = AddTag("conc_doomed");

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 40; ++k) {
                uint32 got[kNames];
                int32 codes[kNames];
                // Thread 0 refreshes at k = 0, 3, 6 and thread 1 at k = 2, 5, 8, so refreshes
                // overlap plain lookups.
                const int32 rc = (k + t) % 3 == 0 ? tag3_update_tags_cache(kNames, names, got, codes)
                                                  : tag3_query_ids_by_names(kNames, names, got, codes);
                if (rc != 0)
                    ++wrong;
                for (int i = 0; i < kNames; ++i) {
                    if (got[i] != ids[i] || codes[i] != 0)
                        ++wrong;
                }
            }
        });
    }
    threads.emplace_back([&] {
        uint32 id = 0;
        for (int k = 0; k < 40; ++k)
            tag3_query_id_by_name("conc_doomed", &id);
        tag3_delete_tag(doomed);
    });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);

    uint32 id = 0;
    int32 code = 0;
    for (int i = 0; i < kNames; ++i) {
        ASSERT_EQ(tag3_query_ids_by_names(1, names + i, &id, &code), 0);
        EXPECT_EQ(id, ids[i]);
    }
    std::string name;
    EXPECT_FALSE(qd3::api::GetImpl().globalvar.hash_tag_idname.find(doomed, name));
}
