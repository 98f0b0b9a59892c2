// One filtering state keeps its planes, masks and frames from file to file: whatever a file
// leaves there must never show in the next one's output.
#include "BatchTestUtil.h"
#include "DataSetBytes.h"
#include "batch/BatchNames.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "dicom/CDicomHeader.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"
#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// As Tavisco's main does before any thread starts. The other tests of this program start
// threads before these run, in one process as under ctest's one test a process.
const bool kHeapSharedFromTheStart = (SetUpProcessHeap(), ShareOneHeapAcrossThreads(), true);

struct WorkingMemoryCase
{
    const char* name;
    unsigned rows;
    unsigned columns;
    unsigned bits;
    int filter; // 0 2D low-pass, 1 1D low-pass, 2 rectangles
    int cutOff;
};

// The order matters: sizes and designs change, come back, and repeat, so that kept planes and
// masks are met of the same size and design, of another one, and again after another one.
constexpr WorkingMemoryCase kSequence[] = {
    {"a", 64, 64, 16, 0, 30},  {"b", 64, 64, 16, 0, 30}, {"c", 64, 64, 16, 0, 50}, {"d", 64, 64, 8, 1, 30},
    {"e", 40, 56, 16, 0, 30},  {"f", 64, 64, 16, 0, 30}, {"g", 64, 64, 16, 2, 30}, {"h", 128, 32, 16, 0, 30},
    {"i", 128, 32, 16, 1, 50}, {"j", 64, 64, 8, 0, 30},
};

BatchSettings SettingsOf(const WorkingMemoryCase& c)
{
    BatchSettings settings;
    settings.nFilteringType = c.filter == 2 ? 1 : 0;
    settings.nFilterDim = c.filter == 1 ? 1 : 0;
    settings.nCutOffFrequency = c.cutOff;
    settings.nDegreeIndex = 2;
    settings.nUX[0] = 3;
    settings.nUY[0] = 4;
    settings.nDX[0] = 20;
    settings.nDY[0] = 30;
    return settings;
}

/// The output's frame block; empty when it cannot be read.
std::vector<BYTE> OutputFrame(const QString& path)
{
    CDicomFile file;
    const MCImage* pFrame = file.Open(MakeFilteredFileName(path), true) ? file.GetFrame(0) : nullptr;
    return pFrame ? std::vector<BYTE>(pFrame->m_pData, pFrame->m_pData + pFrame->m_nSize) : std::vector<BYTE>();
}

} // namespace

TEST(BatchWorkingMemoryTest, OutputsOfAKeptStateEqualThoseOfFreshStates)
{
    TempTree tree;
    std::mt19937 random(70);
    std::vector<QString> paths;
    for (const WorkingMemoryCase& c : kSequence) {
        std::string samples(std::size_t{c.rows} * c.columns * (c.bits / 8), '\0');
        for (char& s : samples)
            s = static_cast<char>(random());
        const std::string name = std::string(c.name) + ".dcm";
        tree.Write(name, DicomFileBytes(DataSetBytes()
                                            .Patient()
                                            .Image(c.rows, c.columns, c.bits)
                                            .Text(0x7FE0, 0x0010, c.bits == 8 ? "OB" : "OW", samples)
                                            .Bytes()));
        paths.push_back(tree.Path(name));
    }
    CMemoryBudget budget(std::uint64_t{1} << 30);
    std::vector<std::vector<BYTE>> alone;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        CBatchFilter fresh;
        ASSERT_EQ(fresh.ProcessFile(paths[i], SettingsOf(kSequence[i]), budget).outcome, FileOutcome::Written)
            << kSequence[i].name;
        alone.push_back(OutputFrame(paths[i]));
        ASSERT_FALSE(alone.back().empty()) << kSequence[i].name;
    }
    // The same files through one state, twice over, so that every file also follows itself.
    CBatchFilter kept;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_EQ(kept.ProcessFile(paths[i], SettingsOf(kSequence[i]), budget).outcome, FileOutcome::Written)
                << kSequence[i].name;
            EXPECT_EQ(OutputFrame(paths[i]), alone[i]) << kSequence[i].name << " in round " << round;
        }
    // Every file gave its share back.
    EXPECT_TRUE(budget.Acquire(budget.Total()));
}

TEST(BatchWorkingMemoryTest, KeptMemoryGoesBackAsTheRunEnds)
{
    TempTree tree;
    std::vector<QString> paths;
    for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) {
        tree.Write(
            name,
            DicomFileBytes(
                DataSetBytes().Patient().Image(32, 32, 16).Text(0x7FE0, 0x0010, "OW", std::string(2048, 'x')).Bytes()));
        paths.push_back(tree.Path(name));
    }
    CMemoryBudget budget(std::uint64_t{1} << 30);
    CBatchFilter state;
    ASSERT_EQ(state.ProcessFile(paths[0], BatchSettings(), budget).outcome, FileOutcome::Written);
    EXPECT_TRUE(state.HoldsWorkingMemory());
    state.ReleaseWorkingMemory();
    EXPECT_FALSE(state.HoldsWorkingMemory());
    // Released memory is had again by the next file, whose output is still the same.
    const std::vector<BYTE> before = OutputFrame(paths[0]);
    ASSERT_EQ(state.ProcessFile(paths[0], BatchSettings(), budget).outcome, FileOutcome::Written);
    EXPECT_EQ(OutputFrame(paths[0]), before);

    // The runner says when no file of its list is left to take: at the last file only, with
    // one worker, and after the run.
    std::vector<bool> noneLeft;
    CBatchRunner runner({}, {1, 0});
    runner.SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
        noneLeft.push_back(runner.NoFileLeft());
        return FileResult{FileOutcome::Skipped, QStringLiteral("counted"), 0.0};
    });
    runner.Drop(paths);
    EXPECT_EQ(noneLeft, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(runner.NoFileLeft());
    noneLeft.clear();
    runner.Drop(paths);
    EXPECT_EQ(noneLeft, (std::vector<bool>{false, false, true})) << "a new run starts with files left";
}

// Each file of a large size frees its planes and the next one allocates them again. Kept in the
// process heap, those blocks come back with their pages already there; mapped afresh for each
// file (the allocator's default for large blocks, and always in a worker thread's own arena),
// every page faults in again, file after file.
TEST(BatchWorkingMemoryTest, AWorkerReusesALargeFreedBlockWithoutFaultingItInAgain)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the C library's own heap is not in use";
#endif
    constexpr std::size_t kBlock = std::size_t{96} << 20; // above any arena piece and the default threshold
    constexpr std::size_t kPage = 4096;
    std::vector<long> faults;
    CBatchRunner runner({}, {1, 0});
    runner.SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        {
            std::unique_ptr<char[]> block(new char[kBlock]);
            volatile char* pages = block.get();
            for (std::size_t i = 0; i < kBlock; i += kPage)
                pages[i] = 1;
        }
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        faults.push_back(after.ru_minflt - before.ru_minflt);
        return FileResult{FileOutcome::Skipped, QStringLiteral("counted"), 0.0};
    });
    runner.Drop({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    ASSERT_EQ(faults.size(), 3u);
    const long pages = static_cast<long>(kBlock / kPage);
    for (std::size_t file = 1; file < faults.size(); ++file)
        EXPECT_LE(faults[file], pages / 10) << "file " << file << " of " << pages << " pages";
}

namespace {

/// A 16-bit gray file of noise, rows x columns, in tree.
QString NoiseFile(TempTree& tree, const std::string& name, unsigned rows, unsigned columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::string samples(std::size_t{rows} * columns * 2, '\0');
    for (char& s : samples)
        s = static_cast<char>(random() & 0x0F);
    tree.Write(
        name,
        DicomFileBytes(DataSetBytes().Patient().Image(rows, columns, 16).Text(0x7FE0, 0x0010, "OW", samples).Bytes()));
    return tree.Path(name);
}

/// The share of the memory budget a single-frame gray file takes, as the batch works it out.
std::uint64_t NeedOf(const QString& path)
{
    CDicomHeader header;
    if (!header.ProbeFile(path))
        return 0;
    return CBatchFilter::EstimateMemory(header.m_nRows, header.m_nColumns, header.m_nSamplesPerPixel,
                                        header.m_nBitsAllocated, header.m_nFileSize, header.m_nNodeCount);
}

/// Bytes the planes and mask a 2D low-pass filter keeps at a working size of width x height
/// take: the gray spectrum's two planes, a double each per point, and the mask of the half
/// spectrum, a double for each of columns 0 .. width / 2 of every row.
constexpr std::uint64_t KeptAt(std::uint64_t width, std::uint64_t height)
{
    return (2 * width * height + (width / 2 + 1) * height) * sizeof(double);
}

} // namespace

// What a worker keeps between files is memory it holds: the budget counts it until the next
// file takes it over or the worker hands it back, never twice and never after it is gone.
TEST(BatchWorkingMemoryTest, TheBudgetCountsWhatAWorkerKeepsBetweenFiles)
{
    TempTree tree;
    const QString small1 = NoiseFile(tree, "s1.dcm", 64, 64, 1);
    const QString small2 = NoiseFile(tree, "s2.dcm", 60, 64, 2);
    const QString large = NoiseFile(tree, "l.dcm", 128, 128, 3);
    constexpr std::size_t kWorker = 5;
    const BatchSettings settings;

    struct Step
    {
        const QString* path;
        std::uint64_t kept; // what the budget counts as kept after the file
    };
    const Step steps[] = {
        {&small1, KeptAt(64, 64)},
        {&small2, KeptAt(64, 64)},  // the same working size: the same memory, counted once
        {&large, KeptAt(128, 128)}, // another size: the smaller memory went back first
        {&small1, KeptAt(64, 64)},
    };
    CMemoryBudget budget(std::uint64_t{1} << 30);
    CBatchFilter state;
    state.CountKeptMemory(true, kWorker);
    for (const Step& step : steps) {
        ASSERT_EQ(state.ProcessFile(*step.path, settings, budget).outcome, FileOutcome::Written);
        EXPECT_EQ(state.KeptMemoryBytes(), step.kept) << step.path->toStdString();
        EXPECT_EQ(budget.Kept(kWorker), step.kept) << step.path->toStdString();
        EXPECT_EQ(budget.Used(), step.kept) << "no file's share is left behind";
    }
    // A skipped file changes nothing of what is kept and counted.
    tree.Write("not.dcm", "not a DICOM file");
    EXPECT_EQ(state.ProcessFile(tree.Path("not.dcm"), settings, budget).outcome, FileOutcome::Skipped);
    EXPECT_EQ(budget.Used(), KeptAt(64, 64));

    // Kept memory counts towards the next file of its size: the file fits beside another
    // worker's share that leaves room for it only with the kept bytes counted in. Waiting for
    // the whole share there would wait for this worker's own memory; the watchdog gives the
    // other share back after a minute so that a failure ends.
    const std::uint64_t need = NeedOf(small2);
    ASSERT_GT(need, KeptAt(64, 64));
    ASSERT_LE(NeedOf(small1), need + (std::uint64_t{1} << 20));
    constexpr std::uint64_t kOther = std::uint64_t{1} << 20;
    CMemoryBudget tight(need + kOther);
    ASSERT_EQ(state.ProcessFile(small1, settings, tight).outcome, FileOutcome::Written);
    ASSERT_EQ(tight.Used(), KeptAt(64, 64));
    ASSERT_TRUE(tight.Acquire(kOther));
    {
        std::promise<FileOutcome> done;
        std::future<FileOutcome> outcome = done.get_future();
        std::thread worker([&] { done.set_value(state.ProcessFile(small2, settings, tight).outcome); });
        const bool bInTime = outcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!bInTime)
            tight.Release(kOther);
        worker.join();
        EXPECT_TRUE(bInTime) << "the file waited for the memory its own worker keeps";
        EXPECT_EQ(outcome.get(), FileOutcome::Written);
        if (bInTime)
            tight.Release(kOther);
    }
    // Kept memory of another size goes back, with its count, before a file that needs the
    // room waits for it: the large file's share fits only without the small one's kept bytes.
    CMemoryBudget room(NeedOf(large));
    ASSERT_EQ(state.ProcessFile(small1, settings, room).outcome, FileOutcome::Written);
    ASSERT_EQ(room.Used(), KeptAt(64, 64));
    ASSERT_EQ(state.ProcessFile(large, settings, room).outcome, FileOutcome::Written);
    EXPECT_EQ(room.Used(), KeptAt(128, 128));

    // Handed back: nothing kept, nothing counted.
    state.ReleaseWorkingMemory();
    room.Keep(kWorker, 0);
    EXPECT_EQ(state.KeptMemoryBytes(), 0u);
    EXPECT_EQ(room.Used(), 0u);
}

// A multi-frame file runs on lanes of their own and its frames take their own shares: what the
// worker kept from a single frame before goes, instead of being held while no longer counted.
TEST(BatchWorkingMemoryTest, AMultiFrameFileLetsTheWorkersKeptMemoryGo)
{
    TempTree tree;
    const QString single = NoiseFile(tree, "single.dcm", 64, 64, 7);
    tree.Write("frames.dcm",
               DicomFileBytes(DataSetBytes().Patient().Image(32, 32, 16, "4").Pixels(32 * 32 * 2 * 4).Bytes()));
    constexpr std::size_t kWorker = 3;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    CBatchFilter state;
    state.CountKeptMemory(true, kWorker);
    ASSERT_EQ(state.ProcessFile(single, BatchSettings(), budget).outcome, FileOutcome::Written);
    ASSERT_EQ(state.KeptMemoryBytes(), KeptAt(64, 64));
    ASSERT_EQ(budget.Kept(kWorker), KeptAt(64, 64));
    const FileResult result = state.ProcessFile(tree.Path("frames.dcm"), BatchSettings(), budget);
    ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
    EXPECT_FALSE(state.HoldsWorkingMemory());
    EXPECT_EQ(budget.Kept(kWorker), 0u);
    EXPECT_EQ(budget.Used(), 0u);
}

// In a run, a worker's kept memory is counted while it waits between files and given back
// after its last one; workers that keep memory never wait for each other's kept bytes.
TEST(BatchWorkingMemoryTest, ARunCountsKeptMemoryBetweenFilesAndEndsWithNothingCounted)
{
    TempTree tree;
    std::vector<QString> paths;
    for (unsigned i = 0; i < 8; ++i)
        paths.push_back(NoiseFile(tree, "f" + std::to_string(i) + ".dcm", i % 3 == 2 ? 128 : 64, 64, 10 + i));

    // One worker: after every file but the last, the budget holds exactly what it keeps.
    {
        CBatchRunner runner({}, {1, 0});
        const CBatchRunner::FileProcessor inner = MakeBatchFileProcessor(1, &runner);
        std::vector<std::uint64_t> used;
        std::vector<FileOutcome> outcomes;
        runner.SetFileProcessor(
            [&](std::size_t nWorker, const QString& path, const BatchSettings& settings, CMemoryBudget& budget) {
                const FileResult result = inner(nWorker, path, settings, budget);
                outcomes.push_back(result.outcome);
                used.push_back(budget.Used());
                return result;
            });
        runner.Drop(paths);
        ASSERT_EQ(used.size(), paths.size());
        for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
            EXPECT_EQ(outcomes[i], FileOutcome::Written) << i;
            EXPECT_EQ(used[i], KeptAt(64, i % 3 == 2 ? 128 : 64)) << "file " << i;
        }
        EXPECT_EQ(used.back(), 0u) << "the last file hands the worker's memory back";
    }

    // Two workers in a budget that holds one file and a little: with kept memory counted, the
    // run still ends, every file written.
    const std::uint64_t need = NeedOf(paths[2]);
    std::vector<FileOutcome> outcomes;
    BatchCallbacks callbacks;
    CBatchRunner runner(callbacks, {2, need + KeptAt(64, 64) / 2});
    runner.SetFileDone([&](const QString&, const FileResult& result) { outcomes.push_back(result.outcome); });
    runner.Drop(paths);
    EXPECT_EQ(outcomes, std::vector<FileOutcome>(paths.size(), FileOutcome::Written));
}
