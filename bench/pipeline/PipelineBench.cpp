// Tavisco's whole process (`--threads 1 --low-pass 30 --degree 3 --output`) against the loop of
// a C++ pipeline of the field's own libraries doing the same job on the same native 16-bit
// files: DCMTK reads and writes each file, FFTW's r2c and c2r transforms run with FFTW_MEASURE
// plans made once per size and reused, the same centred low-pass gain is computed once per
// size, and each sample is floor(v + 0.5) limited to its frame's own range. Both run on one
// core in the same run, for 300 files of 256 x 256, 100 of 512 x 512, 10 of 2048 x 2048 and 4
// of 4096 x 4096. Printed per size: the ratio of files a second, the samples in which the two
// outputs differ (0 expected), Tavisco's minor page faults per file after the first, and its
// peak memory. The files lie in a temporary folder (TMPDIR): on a disk, Tavisco's flush of each
// output before it takes the output's name, which the pipeline does not do, weighs in as well;
// TMPDIR=/dev/shm leaves it out. Each side runs three times, the two sides' runs in random
// order, and the ratio is that of their medians.
#include "../common/BenchFiles.h"
#include "../common/BenchRatio.h"
#include "batch/BatchOutput.h"
#include "engine/FFTFilter.h"

#include <QDir>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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

constexpr int kCutOff = 30; // percent
constexpr int kDegree = 3;

struct SizeClass
{
    int side;
    int files;
};
constexpr SizeClass kSizes[] = {{256, 300}, {512, 100}, {2048, 10}, {4096, 4}};

QString FileName(int i)
{
    return QStringLiteral("IM%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
}

/// The files of each size in a folder of their own, and a folder holding the first of them
/// alone (what one file costs the whole process).
struct Files
{
    QTemporaryDir dir;
    QString Input(int side) const { return dir.path() + QStringLiteral("/in%1").arg(side); }
    QString One(int side) const { return dir.path() + QStringLiteral("/one%1").arg(side); }
    QString TaviscoOut(int side) const { return dir.path() + QStringLiteral("/tavisco%1").arg(side); }
    QString PipelineOut(int side) const { return dir.path() + QStringLiteral("/pipeline%1").arg(side); }
    Files()
    {
        unsigned seed = 0;
        for (const SizeClass& size : kSizes) {
            for (const QString& folder : {Input(size.side), One(size.side), TaviscoOut(size.side),
                                          PipelineOut(size.side), TaviscoOut(size.side) + QStringLiteral("1")})
                QDir().mkpath(folder);
            for (int i = 0; i < size.files; ++i)
                bench::WriteNoisyCtFile(Input(size.side) + QLatin1Char('/') + FileName(i), size.side, ++seed,
                                        "1.2.826.0.1.3680043.2.3.");
            QFile::copy(Input(size.side) + QLatin1Char('/') + FileName(0),
                        One(size.side) + QLatin1Char('/') + FileName(0));
        }
    }
};

Files& GetFiles()
{
    static Files files;
    return files;
}

/// One core this process may run on.
cpu_set_t OneCore()
{
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                break;
            }
    return chosen;
}

/// Runs its body with this process on one core, then gives the process its cores back.
class PinnedToOneCore
{
public:
    PinnedToOneCore()
    {
        const cpu_set_t core = OneCore();
        m_bPinned = sched_getaffinity(0, sizeof m_own, &m_own) == 0 && sched_setaffinity(0, sizeof core, &core) == 0;
    }
    ~PinnedToOneCore()
    {
        if (m_bPinned)
            sched_setaffinity(0, sizeof m_own, &m_own);
    }
    PinnedToOneCore(const PinnedToOneCore&) = delete;
    PinnedToOneCore& operator=(const PinnedToOneCore&) = delete;

private:
    cpu_set_t m_own;
    bool m_bPinned = false;
};

// ---------------------------------------------------------------------------------------
// The pipeline

/// What the pipeline makes once per size: the plans, their buffers and the gain of each point
/// of the r2c half spectrum.
struct PipelineSize
{
    int side = 0;
    double* pReal = nullptr;
    fftw_complex* pSpectrum = nullptr;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    std::vector<double> gain; // side x (side / 2 + 1), the 1 / (side * side) scale included

    explicit PipelineSize(int n) : side(n)
    {
        const std::size_t halfWidth = static_cast<std::size_t>(n) / 2 + 1;
        pReal = fftw_alloc_real(std::size_t(n) * n);
        pSpectrum = fftw_alloc_complex(std::size_t(n) * halfWidth);
        forward = fftw_plan_dft_r2c_2d(n, n, pReal, pSpectrum, FFTW_MEASURE);
        inverse = fftw_plan_dft_c2r_2d(n, n, pSpectrum, pReal, FFTW_MEASURE);
        // The centred mask's gain at the centred place of each unshifted frequency.
        std::vector<double> centred(std::size_t(n) * n);
        BuildFFTFilter2D(centred.data(), n, n, FILTER_LOW_PASS, kDegree, kCutOff, 0);
        gain.resize(std::size_t(n) * halfWidth);
        const double scale = 1.0 / (double(n) * double(n));
        for (int ky = 0; ky < n; ++ky)
            for (std::size_t kx = 0; kx < halfWidth; ++kx)
                gain[std::size_t(ky) * halfWidth + kx] =
                    centred[std::size_t((ky + n / 2) % n) * n + (kx + std::size_t(n) / 2) % std::size_t(n)] * scale;
    }
    ~PipelineSize()
    {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
        fftw_free(pReal);
        fftw_free(pSpectrum);
    }
    PipelineSize(const PipelineSize&) = delete;
    PipelineSize& operator=(const PipelineSize&) = delete;
};

PipelineSize& PlansFor(int side)
{
    static std::map<int, std::unique_ptr<PipelineSize>> sizes;
    auto& size = sizes[side];
    if (!size)
        size = std::make_unique<PipelineSize>(side);
    return *size;
}

/// One file through the pipeline; false when DCMTK cannot read or write it.
bool PipelineFile(PipelineSize& size, const std::string& input, const std::string& output)
{
    DcmFileFormat format;
    if (format.loadFile(input.c_str()).bad())
        return false;
    DcmDataset* pDataset = format.getDataset();
    const Uint16* pSamples = nullptr;
    unsigned long count = 0;
    const std::size_t n = std::size_t(size.side) * std::size_t(size.side);
    if (pDataset->findAndGetUint16Array(DCM_PixelData, pSamples, &count).bad() || count < n)
        return false;
    Uint16 lo = 0xFFFF, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, pSamples[i]);
        hi = std::max(hi, pSamples[i]);
        size.pReal[i] = pSamples[i];
    }
    fftw_execute(size.forward);
    const std::size_t halfCount = size.gain.size();
    for (std::size_t i = 0; i < halfCount; ++i) {
        size.pSpectrum[i][0] *= size.gain[i];
        size.pSpectrum[i][1] *= size.gain[i];
    }
    fftw_execute(size.inverse);
    std::vector<Uint16> filtered(n);
    for (std::size_t i = 0; i < n; ++i)
        filtered[i] = static_cast<Uint16>(std::clamp(std::floor(size.pReal[i] + 0.5), double(lo), double(hi)));
    char uid[100];
    if (pDataset->putAndInsertUint16Array(DCM_PixelData, filtered.data(), n).bad()
        || pDataset->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT))
               .bad()
        || pDataset->putAndInsertString(DCM_ImageType, "DERIVED\\SECONDARY").bad())
        return false;
    return format.saveFile(output.c_str(), EXS_LittleEndianExplicit).good();
}

/// args: side. The pipeline's loop over the size's files on one core, its plans made before.
void Pipeline(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int files = std::find_if(std::begin(kSizes), std::end(kSizes), [&](auto s) { return s.side == side; })->files;
    PinnedToOneCore pinned;
    PipelineSize& size = PlansFor(side);
    const std::string in = GetFiles().Input(side).toStdString() + "/";
    const std::string out = GetFiles().PipelineOut(side).toStdString() + "/";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < files; ++i) {
            const std::string name = FileName(i).toStdString();
            if (!PipelineFile(size, in + name, out + name)) {
                state.SkipWithError("the pipeline failed");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------------------------------
// Tavisco

struct ProcessRun
{
    double seconds = -1.0; // negative when the program failed
    long minorFaults = 0;
    long peakKilobytes = 0;
};

/// Tavisco on one core: --threads 1 --low-pass 30 --degree 3 --output out input.
ProcessRun RunTavisco(const QString& input, const QString& out)
{
    ProcessRun run;
    std::vector<std::string> args{TAVISCO_PROGRAM,    "--quiet",
                                  "--threads",        "1",
                                  "--low-pass",       std::to_string(kCutOff),
                                  "--degree",         std::to_string(kDegree),
                                  "--output",         out.toStdString(),
                                  input.toStdString()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    PinnedToOneCore pinned; // the child inherits the core before any thread of its own exists
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.minorFaults = usage.ru_minflt;
    return run;
}

/// Tavisco's peak resident size over input with one thread, in kilobytes; 0 when it failed. A
/// child spawned from this process would count this process's own pages as its peak, so a
/// small process (Debian's python3) starts it and reports the peak of its child alone.
long PeakKilobytes(const QString& input, const QString& out)
{
    const std::string script =
        "import os, resource, subprocess, sys\n"
        "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode == 0 "
        "else 0)\n";
    const std::string command = "/usr/bin/python3 -c '" + script
                                + "' " TAVISCO_PROGRAM " --quiet --threads 1 --low-pass " + std::to_string(kCutOff)
                                + " --degree " + std::to_string(kDegree) + " --output '" + out.toStdString() + "' '"
                                + input.toStdString() + "'";
    PinnedToOneCore pinned;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    long kilobytes = 0;
    if (std::fscanf(pipe, "%ld", &kilobytes) != 1)
        kilobytes = 0;
    return pclose(pipe) == 0 ? kilobytes : 0;
}

std::map<int, ProcessRun> g_tavisco; // by side: the run over every file
std::map<int, ProcessRun> g_one;     // by side: the run over the first file alone
std::map<int, long> g_peak;          // by side: Tavisco's peak resident kilobytes

/// args: side. Tavisco's whole process over the size's files.
void Tavisco(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int files = std::find_if(std::begin(kSizes), std::end(kSizes), [&](auto s) { return s.side == side; })->files;
    for (auto _ : state) {
        const ProcessRun run = RunTavisco(GetFiles().Input(side), GetFiles().TaviscoOut(side));
        if (run.seconds < 0) {
            state.SkipWithError("Tavisco failed");
            return;
        }
        g_tavisco[side] = run;
        state.SetIterationTime(run.seconds);
    }
    // The one-file run and the peak once a size, whichever repetition comes first.
    if (!g_one.contains(side)) {
        g_one[side] = RunTavisco(GetFiles().One(side), GetFiles().TaviscoOut(side) + QStringLiteral("1"));
        g_peak[side] = PeakKilobytes(GetFiles().Input(side), GetFiles().TaviscoOut(side));
    }
    g_tavisco[side].peakKilobytes = g_peak[side];
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
}

void Sides(benchmark::internal::Benchmark* b)
{
    for (const SizeClass& size : kSizes)
        b->Arg(size.side);
}

BENCHMARK(Pipeline)->Apply(Sides)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Tavisco)->Apply(Sides)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---------------------------------------------------------------------------------------
// Equality and ratios

/// Samples in which Tavisco's outputs differ from the pipeline's, over the size's files; -1
/// when an output is missing or unreadable.
long DifferingSamples(int side, int files)
{
    long differing = 0;
    OutputPlace place{GetFiles().Input(side), GetFiles().TaviscoOut(side)};
    for (int i = 0; i < files; ++i) {
        const QString source = GetFiles().Input(side) + QLatin1Char('/') + FileName(i);
        DcmFileFormat ours, theirs;
        if (ours.loadFile(FilteredOutputPath(source, place).toStdString().c_str()).bad()
            || theirs.loadFile((GetFiles().PipelineOut(side) + QLatin1Char('/') + FileName(i)).toStdString().c_str())
                   .bad())
            return -1;
        const Uint16* a = nullptr;
        const Uint16* b = nullptr;
        unsigned long na = 0, nb = 0;
        if (ours.getDataset()->findAndGetUint16Array(DCM_PixelData, a, &na).bad()
            || theirs.getDataset()->findAndGetUint16Array(DCM_PixelData, b, &nb).bad() || na != nb)
            return -1;
        for (unsigned long k = 0; k < na; ++k)
            differing += a[k] != b[k];
    }
    return differing;
}

void PrintRatios(const RatioReporter& times)
{
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    for (const SizeClass& size : kSizes) {
        const std::string arg = "/" + std::to_string(size.side) + "/";
        const double pipeline = times.TimeStartingWith("Pipeline" + arg);
        const double tavisco = times.TimeStartingWith("Tavisco" + arg);
        if (pipeline <= 0 || tavisco <= 0)
            continue;
        const long differing = DifferingSamples(size.side, size.files);
        std::printf("%d x %dx%d: pipeline %.0f ms, Tavisco %.0f ms, Tavisco / pipeline files/s %.2fx (target at "
                    "least 1.2); %ld differing samples\n",
                    size.files, size.side, size.side, pipeline, tavisco, pipeline / tavisco, differing);
        const ProcessRun& all = g_tavisco[size.side];
        const ProcessRun& one = g_one[size.side];
        if (one.seconds >= 0 && size.files > 1) {
            const double perFile = double(all.minorFaults - one.minorFaults) / (size.files - 1);
            const double pages = double(size.side) * size.side * sizeof(double) / 4096.0;
            std::printf("    minor page faults per file after the first: %.0f (%.3f of the working size's %.0f "
                        "pages; target at most 0.1)\n",
                        perFile, perFile / pages, pages);
        }
        if (all.peakKilobytes > 0)
            std::printf("    Tavisco peak memory %.0f MB%s\n", all.peakKilobytes / 1024.0,
                        size.side == 4096 ? " (target at most 665 MB)" : "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    GetFiles();
    // Unless the command line says otherwise: three repetitions of each run, the pipeline's and
    // Tavisco's in random order, each ratio between the two medians, so that other work on the
    // machine weighs on both sides alike rather than on whichever ran while it did.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=3";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(), [&](const char* a) { return std::string(a).starts_with(flag); });
    };
    if (!given("--benchmark_repetitions"))
        args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(interleaving.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return RunBenchmarksWithRatios(count, args.data(), PrintRatios);
}
