// A console reporter that also keeps each benchmark's fastest real time per
// iteration, so a program can print ratios against its baselines at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace qdbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions the fastest run counts: on a shared
        // machine the slower ones mostly measure other load.
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
                continue;
            auto it = times.find(r.benchmark_name());
            if (it == times.end() || r.GetAdjustedRealTime() < it->second)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace qdbench
