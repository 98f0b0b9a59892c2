// One filtering state keeps its planes, masks and frames from file to file: whatever a file
// leaves there must never show in the next one's output.
#include "BatchTestUtil.h"
#include "DataSetBytes.h"
#include "batch/BatchNames.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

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
