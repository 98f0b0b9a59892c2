#pragma once
// What every benchmark program shares: a console reporter that keeps each run's real time per
// iteration, and a main that sets the heap up as the programs do, runs the benchmarks asked for
// and then prints the program's ratios of ours against the reference measured in the same run,
// and the timing of "cold" calls.
#include "platform/ProcessHeap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A failed run gives no ratio. With --benchmark_repetitions the median of the
        // repetitions replaces the single runs (the first runs of a process can be several
        // times slower than the rest).
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration
                || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                m_times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Real time per iteration of the named run; 0 when it did not run or failed.
    double Time(const std::string& name) const
    {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

    /// Real time of the first run (by name) whose name starts with prefix; 0 when none.
    double TimeStartingWith(const std::string& prefix) const
    {
        for (const auto& [name, time] : m_times)
            if (name.starts_with(prefix))
                return time;
        return 0.0;
    }

    /// Every run kept, by name.
    const std::map<std::string, double>& Times() const { return m_times; }

private:
    std::map<std::string, double> m_times;
};

/// How long a "cold" call waits first: the pause between two clicks in the program, long enough
/// for the worker threads to fall asleep and for other processes to take the caches.
constexpr auto kColdIdle = std::chrono::seconds(2);

/// Runs body as one iteration of a benchmark: timed by the benchmark's clock, or, when bCold,
/// after the idle time and by its own clock (register the benchmark with UseManualTime and a
/// few Iterations).
inline void TimeIteration(benchmark::State& state, bool bCold, const std::function<void()>& body)
{
    if (!bCold) {
        body();
        return;
    }
    std::this_thread::sleep_for(kColdIdle);
    const auto start = std::chrono::steady_clock::now();
    body();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

/// The body of main: sets the heap up as the programs do, runs the benchmarks the command line
/// selects (those registered before the call and by BENCHMARK), then hands their times to
/// printRatios.
inline int RunBenchmarksWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios)
{
    SetUpProcessHeap();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
