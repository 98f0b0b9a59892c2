// Multi-frame files in the batch: one file of 200 frames of 512 x 512 16-bit samples against
// 200 single-frame files of the same frames, with the same threads (frames a second against
// files a second, each the median of five runs of the whole command in a fresh process), the
// multi-frame file with 1 and with 4 threads beside what the machine gives four independent
// one-thread processes over the same frames against one, and the peak memory of the program
// on a file of 500 such frames with one thread, against the file's size.
#include "../common/BenchFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 512;

/// Frame i: the CT-like frame with noise of its own.
std::vector<std::uint16_t> Frame(unsigned i)
{
    std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    std::uint32_t noise = i * 2654435761u + 1;
    for (std::uint16_t& s : samples) {
        noise = noise * 1103515245u + 12345u;
        s = static_cast<std::uint16_t>(s + (noise >> 24) % 16);
    }
    return samples;
}

/// Writes frames first .. first + count - 1 as one file (count > 1: a multi-frame file).
void WriteFrames(const QString& path, unsigned first, unsigned count)
{
    CDicomFile file;
    const std::string uid = "1.2.826.0.1.3680043.2.2." + std::to_string(first) + "." + std::to_string(count);
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.1", uid.c_str(), kSide, 16);
    if (count > 1)
        bench::SetText(file, 0x0028, 0x0008, std::to_string(count).c_str());
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QStringLiteral("OW"));
    const std::size_t bytes = std::size_t{kSide} * kSide * 2;
    for (unsigned i = 0; i < count; ++i) {
        const std::vector<std::uint16_t> samples = Frame(first + i);
        auto* p = static_cast<BYTE*>(std::malloc(bytes));
        std::memcpy(p, samples.data(), bytes);
        pPixel->AddFrame(p, static_cast<int>(bytes));
    }
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(bytes * count);
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    file.m_bDropPixelData = false;
    bench::SaveOrExit(file, path);
}

constexpr int kQuarters = 4;

struct Files
{
    QTemporaryDir dir;
    QString multi = dir.path() + QStringLiteral("/multi/frames.dcm");
    QString singles = dir.path() + QStringLiteral("/singles/");
    QString large = dir.path() + QStringLiteral("/large/frames500.dcm");
    /// Folder q of the single-frame files split in four: every fourth file from q on.
    QString Quarter(int q) const { return dir.path() + QStringLiteral("/quarter%1/").arg(q); }
    Files()
    {
        QDir().mkpath(dir.path() + QStringLiteral("/multi"));
        QDir().mkpath(singles);
        QDir().mkpath(dir.path() + QStringLiteral("/large"));
        for (int q = 0; q < kQuarters; ++q)
            QDir().mkpath(Quarter(q));
        WriteFrames(multi, 0, 200);
        for (unsigned i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("IM%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
            WriteFrames(singles + name, i, 1);
            if (!QFile::copy(singles + name, Quarter(static_cast<int>(i % kQuarters)) + name)) {
                std::fprintf(stderr, "cannot copy %s\n", qPrintable(name));
                std::exit(1);
            }
        }
        WriteFrames(large, 0, 500);
    }
};

Files& GetFiles()
{
    static Files files;
    return files;
}

std::map<std::string, double> g_rates; // frames a second by benchmark

/// Frames a second of the median of a run's timed iterations: one iteration is a fraction of
/// a second, where another process's moment on the core moves a mean but not a median.
double MedianRate(std::vector<double> seconds)
{
    if (seconds.empty())
        return 0;
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    return median > 0 ? 200.0 / median : 0;
}

/// The seconds the run's report gives its files together: the frames' own time, without the
/// program's start and the scan; 0 when the report holds none.
double ReportedSeconds(const QString& report)
{
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    double seconds = 0;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        if (line.contains(QStringLiteral("seconds")))
            seconds += line.value(QStringLiteral("seconds")).toDouble();
    }
    return seconds;
}

/// Starts `Tavisco --quiet --threads N --output OUT --report REPORT INPUT` in a fresh process;
/// its id, or -1 when it could not be started.
pid_t StartTavisco(int nThreads, const QString& input, const QString& output, const QString& report)
{
    const std::string program = TAVISCO_PROGRAM;
    const std::string threads = std::to_string(nThreads);
    const std::string out = output.toStdString();
    const std::string rep = report.toStdString();
    const std::string source = input.toStdString();
    QFile::remove(report);
    std::fflush(nullptr); // what is buffered is written once, not again by the child
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "--quiet", "--threads", threads.c_str(), "--output", out.c_str(),
              "--report", rep.c_str(), source.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

/// Whether the started process pid ended with status 0.
bool Succeeded(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Seconds the whole command `Tavisco --quiet --threads N --output OUT INPUT` takes in a fresh
/// process, start and cold memory included, as a user waits for it; negative when it failed.
/// pFileSeconds, when given, takes the files' own seconds from the run's report.
double RunTavisco(int nThreads, const QString& input, double* pFileSeconds = nullptr)
{
    const QString reportPath = GetFiles().dir.path() + QStringLiteral("/report.jsonl");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartTavisco(nThreads, input, GetFiles().dir.path() + QStringLiteral("/timed"), reportPath);
    if (!Succeeded(pid))
        return -1;
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pFileSeconds)
        *pFileSeconds = ReportedSeconds(reportPath);
    return taken;
}

/// Times each of the state's iterations: the command over input with the benchmark's threads.
void TimeRuns(benchmark::State& state, const std::string& key, const QString& input)
{
    std::vector<double> seconds;
    std::vector<double> fileSeconds;
    for (auto _ : state) {
        double own = 0;
        const double taken = RunTavisco(static_cast<int>(state.range(0)), input, &own);
        if (taken < 0) {
            state.SkipWithError("Tavisco failed");
            return;
        }
        state.SetIterationTime(taken);
        seconds.push_back(taken);
        fileSeconds.push_back(own);
    }
    g_rates[key + "/" + std::to_string(state.range(0))] = MedianRate(seconds);
    g_rates[key + "-own/" + std::to_string(state.range(0))] = MedianRate(fileSeconds);
    state.counters["frames/s"] = benchmark::Counter(200.0, benchmark::Counter::kIsIterationInvariantRate);
}

/// args: threads.
void MultiFrameFile(benchmark::State& state)
{
    TimeRuns(state, "multi", QFileInfo(GetFiles().multi).path());
}

/// args: threads.
void SingleFrameFiles(benchmark::State& state)
{
    TimeRuns(state, "singles", GetFiles().singles);
}

/// Seconds four one-thread commands started at once take, each over a quarter of the single
/// frame files, until the last has ended; negative when one failed.
double RunFourAtOnce()
{
    const QString root = GetFiles().dir.path();
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int q = 0; q < kQuarters; ++q)
        pids.push_back(StartTavisco(1, GetFiles().Quarter(q), root + QStringLiteral("/timed-q%1").arg(q),
                                    root + QStringLiteral("/report-q%1.jsonl").arg(q)));
    bool ok = true;
    for (const pid_t pid : pids)
        ok = Succeeded(pid) && ok; // every child waited for, whatever the others did
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? taken : -1;
}

/// What this machine gives independent processes: four one-thread processes at once over the
/// 200 single-frame files split in four folders, against one one-thread process over all 200,
/// the two taken in turn in each iteration so that both see the same moment of a shared
/// machine. The iteration's time is the four processes'.
void FourProcesses(benchmark::State& state)
{
    std::vector<double> alone;
    std::vector<double> together;
    for (auto _ : state) {
        const double one = RunTavisco(1, GetFiles().singles);
        const double four = RunFourAtOnce();
        if (one < 0 || four < 0) {
            state.SkipWithError("Tavisco failed");
            return;
        }
        state.SetIterationTime(four);
        alone.push_back(one);
        together.push_back(four);
    }
    g_rates["machine-one"] = MedianRate(alone);
    g_rates["machine-four"] = MedianRate(together);
    state.counters["frames/s"] = benchmark::Counter(200.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(SingleFrameFiles)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(MultiFrameFile)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(SingleFrameFiles)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(MultiFrameFile)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(FourProcesses)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

/// The program's peak resident size on the 500-frame file with one thread; 0 when it failed.
long PeakKilobytes()
{
    const QString out = GetFiles().dir.path() + QStringLiteral("/out");
    const std::string program = TAVISCO_PROGRAM;
    const std::string output = out.toStdString();
    const std::string input = QFileInfo(GetFiles().large).path().toStdString();
    std::fflush(nullptr); // what is buffered is written once, not again by the child
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "--threads", "1", "--output", output.c_str(), input.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    GetFiles();
    benchmark::RunSpecifiedBenchmarks();
    for (int threads : {1, 4}) {
        const double multi = g_rates["multi/" + std::to_string(threads)];
        const double singles = g_rates["singles/" + std::to_string(threads)];
        if (singles > 0)
            std::printf("%d thread(s): %.1f frames/s in one file, %.1f files/s, ratio %.2f (target at least 0.90)\n",
                        threads, multi, singles, multi / singles);
    }
    if (g_rates["multi/1"] > 0)
        std::printf("multi-frame file, 4 threads over 1: %.2fx (target at least 3)\n",
                    g_rates["multi/4"] / g_rates["multi/1"]);
    // The same frames as independent processes share nothing but the machine: what they reach
    // is the most four threads of one process could.
    if (g_rates["machine-one"] > 0)
        std::printf("the machine: four one-thread processes at once over one: %.2fx\n",
                    g_rates["machine-four"] / g_rates["machine-one"]);
    // The same without what one process does once whatever its threads (loading the program,
    // scanning the folder): the frames' own time, as the report gives it.
    if (g_rates["multi-own/1"] > 0)
        std::printf("multi-frame file's own time (the report's seconds), 4 threads over 1: %.2fx\n",
                    g_rates["multi-own/4"] / g_rates["multi-own/1"]);
    const long peak = PeakKilobytes();
    const double size = static_cast<double>(QFileInfo(GetFiles().large).size());
    if (peak > 0)
        std::printf("500 frames, 1 thread: peak %.0f MB for a file of %.0f MB, %.2fx (target below 2.5)\n",
                    static_cast<double>(peak) / 1024.0, size / 1e6 / 1.048576,
                    static_cast<double>(peak) * 1024.0 / size);
    else
        std::printf("500 frames, 1 thread: the program failed\n");
    benchmark::Shutdown();
    return 0;
}
