// Damage generated at random, with fixed seeds, and the one rule every repair
// of the cache file keeps (damage_generator.h): nothing intact is given up,
// nothing delivered comes again unless the bookkeeping of delivery was
// damaged, and the file goes on taking batches.
// QD_DAMAGE_SEED=n runs that seed alone; QD_DAMAGE_SEEDS=n runs seeds 1..n
// in the first range; QD_DAMAGE_FUZZ=1 takes the fuzz target's scenarios.
// ctest-label: process
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "qdBuffer/damage_generator.h"

namespace {

// Scratch space in memory where there is some: the scenarios sync often.
std::string scratch_root()
{
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
}

std::string run_one(const dmgen::Scenario& sc)
{
    std::string tmpl = scratch_root() + "/qdgen-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return "mkdtemp failed";
    std::string out;
    {
        dmgen::Run run(sc, tmpl);
        out = run.Go();
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return out;
}

class CacheFileGenerated : public ::testing::TestWithParam<std::pair<uint64_t, uint64_t>> {};

TEST_P(CacheFileGenerated, NoIntactBatchIsGivenUp)
{
    uint64_t first = GetParam().first, last = GetParam().second;
    if (const char* one = getenv("QD_DAMAGE_SEED")) {
        first = last = std::strtoull(one, nullptr, 10);
    } else if (const char* n = getenv("QD_DAMAGE_SEEDS")) {
        if (first != 1)
            GTEST_SKIP();
        last = std::strtoull(n, nullptr, 10);
    }
    int failures = 0;
    for (uint64_t seed = first; seed <= last; ++seed) {
        // QD_DAMAGE_FUZZ: the fuzz target's smaller scenarios.
        const std::string why =
            run_one(getenv("QD_DAMAGE_FUZZ") ? dmgen::fuzz_scenario(seed) : dmgen::random_scenario(seed));
        if (!why.empty()) {
            ++failures;
            if (failures <= 15)
                ADD_FAILURE() << why;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << (last - first + 1) << " seeds";
}

// Ranges run side by side.
INSTANTIATE_TEST_SUITE_P(Seeds, CacheFileGenerated,
                         ::testing::Values(std::make_pair(1, 30), std::make_pair(31, 60), std::make_pair(61, 90),
                                           std::make_pair(91, 120), std::make_pair(121, 150)),
                         [](const ::testing::TestParamInfo<std::pair<uint64_t, uint64_t>>& info) {
                             return std::to_string(info.param.first) + "to" + std::to_string(info.param.second);
                         });

}  // namespace
