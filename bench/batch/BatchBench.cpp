// Filtering folders of 16-bit files with the batch runner (one thread, N threads) against the
// pydicom + numpy reference script (sequential, and a process pool of N processes), where N is
// the number of cores this process may run on (its affinity mask, which the script's processes
// inherit, so both sides run on the same cores): 200 files of 512 x 512 and 30 of
// 2048 x 2048, uncompressed, 2D low-pass of degree 3 at 50 percent. The ratios are files per
// second of ours over the reference's; afterwards every output of ours is compared with the
// reference's.
#include "../common/BenchFiles.h"
#include "../common/BenchRatio.h"
#include "batch/BatchNames.h"
#include "batch/CBatchRunner.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QDir>
#include <QTemporaryDir>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The cores this process may run on.
int AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

const int kCores = AllowedCores();

struct Folder
{
    int side = 0;
    QString input;
    QString reference; // the script's outputs
    std::vector<QString> files;
};

struct Folders
{
    QTemporaryDir dir;
    Folder small = Make(512, 200);
    Folder large = Make(2048, 30);

    Folder Make(int side, int count)
    {
        Folder folder;
        folder.side = side;
        folder.input = dir.path() + QStringLiteral("/in%1").arg(side);
        folder.reference = dir.path() + QStringLiteral("/ref%1").arg(side);
        QDir().mkpath(folder.input);
        for (int i = 0; i < count; ++i) {
            const QString path = folder.input + QStringLiteral("/IM%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
            bench::WriteNoisyCtFile(path, side, static_cast<unsigned>(side * 1000 + i), "1.2.826.0.1.3680043.2.1.");
            folder.files.push_back(path);
        }
        return folder;
    }
    const Folder& Of(int side) const { return side == 512 ? small : large; }
};

Folders& GetFolders()
{
    static Folders folders;
    return folders;
}

/// args: side, threads.
void Ours(benchmark::State& state)
{
    const Folder& folder = GetFolders().Of(static_cast<int>(state.range(0)));
    std::size_t written = 0;
    CBatchRunner runnerCounting({[&](const QString& line) { written += !line.contains(QLatin1String(" - ")); }, {}, {}},
                                {static_cast<unsigned>(state.range(1)), 0});
    for (auto _ : state) {
        written = 0;
        runnerCounting.Proceed(folder.input + QLatin1Char('/'));
    }
    if (written != folder.files.size())
        state.SkipWithError("not every file was written");
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(folder.files.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

/// args: side, jobs (1: in the script's own process, more: a pool of that many).
void Reference(benchmark::State& state)
{
    const Folder& folder = GetFolders().Of(static_cast<int>(state.range(0)));
    const std::string command = std::string(FREMORA_PYTHON) + " " + BATCH_REFERENCE_SCRIPT + " --jobs "
                                + std::to_string(state.range(1)) + " " + folder.input.toStdString() + " "
                                + folder.reference.toStdString();
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        char line[128] = {};
        const bool read = pipe && std::fgets(line, sizeof line, pipe);
        const int status = pipe ? pclose(pipe) : -1;
        if (!read || status != 0) {
            state.SkipWithError("the reference script failed");
            break;
        }
        state.SetIterationTime(std::strtod(line, nullptr));
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(folder.files.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// Ours and the reference alternate, so that a change of the machine's load between the runs
// weighs on both sides alike.
BENCHMARK(Ours)->Args({512, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference)->Args({512, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Ours)->Args({512, kCores})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference)->Args({512, kCores})->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Ours)->Args({2048, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference)->Args({2048, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Ours)->Args({2048, kCores})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference)->Args({2048, kCores})->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

/// The 16-bit samples of frame 0 of a file; empty when it does not open.
std::vector<std::uint16_t> Samples(const QString& path)
{
    CDicomFile file;
    const MCImage* pFrame = file.Open(path, true) ? file.GetFrame(0) : nullptr;
    if (!pFrame || !pFrame->m_pData || pFrame->Header()->Bits() != 16)
        return {};
    const auto* p = reinterpret_cast<const std::uint16_t*>(pFrame->m_pData + ImagePixelOffset(*pFrame->Header()));
    return std::vector<std::uint16_t>(p, p + std::size_t{pFrame->Header()->Width()} * pFrame->Header()->Height());
}

void CompareOutputs(const Folder& folder)
{
    int worst = 0;
    std::size_t compared = 0;
    std::size_t missing = 0;
    for (const QString& input : folder.files) {
        const QString name = input.mid(input.lastIndexOf(QLatin1Char('/')));
        const std::vector<std::uint16_t> ours = Samples(MakeFilteredFileName(input));
        const std::vector<std::uint16_t> reference = Samples(folder.reference + name);
        if (ours.empty() || ours.size() != reference.size()) {
            ++missing;
            continue;
        }
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(reference[i])));
        ++compared;
    }
    std::printf("%dx%d outputs: %zu compared with the reference's, %zu missing, largest difference %d level(s)\n",
                folder.side, folder.side, compared, missing, worst);
}

void PrintRatios(const RatioReporter& times)
{
    const int cores = kCores;
    const std::string n = std::to_string(cores);
    // With --benchmark_repetitions the runs carry a repeats suffix; the median is kept.
    const auto time = [&](const std::string& name) {
        for (const auto& [run, t] : times.Times())
            if (run.starts_with(name) && (run.size() == name.size() || run.ends_with("_median")))
                return t;
        return 0.0;
    };
    for (const int side : {512, 2048}) {
        const std::string s = std::to_string(side);
        const double ours1 = time("Ours/" + s + "/1/iterations:1/real_time");
        const double oursAll = time("Ours/" + s + "/" + n + "/iterations:1/real_time");
        const double refSeq = time("Reference/" + s + "/1/iterations:1/manual_time");
        const double refPool = time("Reference/" + s + "/" + n + "/iterations:1/manual_time");
        if (ours1 > 0 && refSeq > 0)
            std::printf("%s: files/s ours (1 thread) / reference (sequential) = %.2f (target >= %.1f)\n", s.c_str(),
                        refSeq / ours1, side == 512 ? 1.5 : 2.0);
        if (oursAll > 0 && refPool > 0)
            std::printf("%s: files/s ours (%d threads) / reference (%d processes) = %.2f (target >= %.1f; "
                        "%d cores allowed)\n",
                        s.c_str(), cores, cores, refPool / oursAll, side == 512 ? 1.5 : 2.0, cores);
    }
    const Folders& folders = GetFolders();
    for (const Folder* folder : {&folders.small, &folders.large})
        if (QDir(folder->reference).exists())
            CompareOutputs(*folder);
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
