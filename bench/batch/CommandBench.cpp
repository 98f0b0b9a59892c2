// The Tavisco command line on one machine: a tree of 200 files of 512 x 512 and 20 of
// 2048 x 2048 (16-bit, uncompressed, 2D low-pass of degree 3 at 50 percent), filtered by N
// processes each taking one shard with one thread, against one process with N threads, for
// N = 1, 2, 4, each pair pinned to the same N cores. The ratio is files per second of the
// processes over the threads. Then what starting the program and scanning the tree costs: a
// run over 100 files of 512 x 512 whose shard holds none of them, against the run that
// filters all 100, on one core with one thread, by wall clock and by the CPU time and page
// faults of the process (these two hardly move with the machine's load), beside the program's
// start alone (--version).
#include "../common/BenchFiles.h"
#include "../common/BenchRatio.h"
#include "batch/TaviscoCommandLine.h"
#include "pixel/file/CDicomFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

/// The first n cores this process may run on.
cpu_set_t FirstCores(int n)
{
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return chosen;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return chosen;
}

struct Trees
{
    QTemporaryDir dir;
    QString mixed = Make(QStringLiteral("/mixed"), {{512, 200}, {2048, 20}});
    QString hundred = Make(QStringLiteral("/hundred"), {{512, 100}});

    QString Make(const QString& name, std::vector<std::pair<int, int>> sizes)
    {
        const QString root = dir.path() + name;
        unsigned seed = 0;
        for (const auto& [side, count] : sizes)
            for (int i = 0; i < count; ++i) {
                // A few folders, as archives have them.
                const QString folder = root + QStringLiteral("/s%1/p%2").arg(side).arg(i % 5);
                QDir().mkpath(folder);
                bench::WriteNoisyCtFile(folder + QStringLiteral("/IM%1.dcm").arg(i, 4, 10, QLatin1Char('0')), side,
                                        ++seed, "1.2.826.0.1.3680043.2.2.");
            }
        return root;
    }
};

Trees& GetTrees()
{
    static Trees trees;
    return trees;
}

/// What the processes of a run took together: CPU seconds (user and system) and minor page
/// faults.
struct ProcessCost
{
    double cpuSeconds = 0;
    long faults = 0;
};

/// Runs Tavisco with args on the given cores, output and messages discarded; its seconds, or
/// a negative number when it failed. cost, when given, gets what the processes took added.
double RunTavisco(const std::vector<std::vector<std::string>>& processes, const cpu_set_t& cores,
                  ProcessCost* cost = nullptr)
{
    // The children inherit the cores from the start, before any thread of theirs exists.
    cpu_set_t own;
    const bool pinned = sched_getaffinity(0, sizeof own, &own) == 0 && sched_setaffinity(0, sizeof cores, &cores) == 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const std::vector<std::string>& args : processes) {
        std::vector<std::string> copy = args;
        std::string program = TAVISCO_PROGRAM;
        std::vector<char*> argv{program.data()};
        for (std::string& arg : copy)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
            pids.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (pinned)
        sched_setaffinity(0, sizeof own, &own);
    bool ok = pids.size() == processes.size();
    for (const pid_t pid : pids) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (cost) {
            cost->cpuSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                                + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            cost->faults += usage.ru_minflt;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
}

constexpr int kMixedFiles = 220;

/// args: mode (0 one process with N threads, 1 N processes of one thread each), N.
void Tree(benchmark::State& state)
{
    const QString& tree = GetTrees().mixed;
    const int n = static_cast<int>(state.range(1));
    const bool processes = state.range(0) == 1;
    const cpu_set_t cores = FirstCores(n);
    if (CPU_COUNT(&cores) < n) {
        state.SkipWithError("not enough cores");
        return;
    }
    const std::string out = GetTrees().dir.path().toStdString() + "/out";
    std::vector<std::vector<std::string>> runs;
    if (processes)
        for (int k = 0; k < n; ++k)
            runs.push_back({"--quiet", "--threads", "1", "--shard", std::to_string(k) + "/" + std::to_string(n),
                            "--output", out, tree.toStdString()});
    else
        runs.push_back({"--quiet", "--threads", std::to_string(n), "--output", out, tree.toStdString()});
    for (auto _ : state) {
        const double seconds = RunTavisco(runs, cores);
        if (seconds < 0) {
            state.SkipWithError("Tavisco failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["files/s"] = benchmark::Counter(kMixedFiles, benchmark::Counter::kIsIterationInvariantRate);
}

/// The shard of 1000000 that holds none of the hundred files: the run then starts, scans and
/// filters nothing.
std::string EmptyShard()
{
    std::vector<bool> taken(1000000);
    for (int side : {512})
        for (int i = 0; i < 100; ++i)
            taken[ShardOfPath(
                QStringLiteral("s%1/p%2/IM%3.dcm").arg(side).arg(i % 5).arg(i, 4, 10, QLatin1Char('0')).toUtf8(),
                1000000)] = true;
    for (std::size_t k = 0; k < taken.size(); ++k)
        if (!taken[k])
            return std::to_string(k) + "/1000000";
    return "0/1";
}

/// Per iteration of each Hundred run (by its argument): CPU seconds and page faults.
std::map<std::int64_t, ProcessCost> g_hundredCost;

/// args: 0 start and scan only, 1 the whole run, 2 the program's start alone (--version).
void Hundred(benchmark::State& state)
{
    const QString& tree = GetTrees().hundred;
    const cpu_set_t cores = FirstCores(1);
    std::vector<std::string> args{"--quiet", "--threads", "1", "--output",
                                  GetTrees().dir.path().toStdString() + "/out100"};
    if (state.range(0) == 0) {
        args.push_back("--shard");
        args.push_back(EmptyShard());
    }
    args.push_back(tree.toStdString());
    if (state.range(0) == 2)
        args = {"--version"};
    ProcessCost cost;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const double seconds = RunTavisco({args}, cores, &cost);
        if (seconds < 0) {
            state.SkipWithError("Tavisco failed");
            break;
        }
        state.SetIterationTime(seconds);
        ++runs;
    }
    if (runs > 0) {
        cost.cpuSeconds /= static_cast<double>(runs);
        cost.faults /= runs;
        g_hundredCost[state.range(0)] = cost;
        state.counters["cpu_ms"] = cost.cpuSeconds * 1000.0;
        state.counters["faults"] = static_cast<double>(cost.faults);
    }
}

BENCHMARK(Tree)->ArgsProduct({{0, 1}, {1, 2, 4}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Hundred)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

void PrintRatios(const RatioReporter& times)
{
    for (int n : {1, 2, 4}) {
        const double threads = times.TimeStartingWith("Tree/0/" + std::to_string(n) + "/");
        const double processes = times.TimeStartingWith("Tree/1/" + std::to_string(n) + "/");
        if (threads > 0 && processes > 0)
            std::printf(
                "%d core(s): files/s %d process(es) / 1 process of %d thread(s) = %.2f (%.1f vs %.1f files/s)\n", n, n,
                n, threads / processes, kMixedFiles / processes * 1000.0, kMixedFiles / threads * 1000.0);
    }
    const double scan = times.TimeStartingWith("Hundred/0/");
    const double run = times.TimeStartingWith("Hundred/1/");
    if (scan > 0 && run > 0)
        std::printf("start-up and scan / whole 100-file run = %.1f %% (%.0f of %.0f ms; target <= 5 %%)\n",
                    100.0 * scan / run, scan, run);
    const auto scanCost = g_hundredCost.find(0), runCost = g_hundredCost.find(1), start = g_hundredCost.find(2);
    if (scanCost != g_hundredCost.end() && runCost != g_hundredCost.end() && runCost->second.cpuSeconds > 0)
        std::printf("by CPU time: start-up and scan / whole run = %.1f %% (%.1f of %.1f ms), page faults %ld of %ld\n",
                    100.0 * scanCost->second.cpuSeconds / runCost->second.cpuSeconds,
                    scanCost->second.cpuSeconds * 1000.0, runCost->second.cpuSeconds * 1000.0, scanCost->second.faults,
                    runCost->second.faults);
    if (start != g_hundredCost.end())
        std::printf("the program's start alone (--version): %.0f ms, %.1f ms CPU, %ld page faults\n",
                    times.TimeStartingWith("Hundred/2/"), start->second.cpuSeconds * 1000.0, start->second.faults);
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
