// Tavisco filters images of any size on their own pixels, as the main program does: checked
// against the independent numpy computation of own_pixels.py.
#include "BatchTestUtil.h"
#include "OwnPixelsCases.h"
#include "batch/BatchNames.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/// The samples of the file's frame: gray ones as their sign says, colour ones R, G, B.
std::vector<int> OutputSamples(const QString& path)
{
    CDicomFile file;
    const MCImage* pFrame = file.Open(path, true) ? file.GetFrame(0) : nullptr;
    if (!pFrame || !pFrame->m_pData)
        return {};
    return FrameSamples(*pFrame);
}

} // namespace

TEST(BatchOwnPixelsTest, EverySizeAndKindComesBackAndFiltersAsNumpyDoes)
{
    TempTree tree;
    const std::string root = tree.Root().string();
    BatchSettings identity;
    identity.nFilteringType = 1; // four rectangles of zeros: nothing is deleted
    const BatchSettings lowpass; // 2D, degree 3, 50 percent
    const int sizes[][2] = {{300, 200}, {1023, 257}, {5, 3}, {512, 512}};
    std::vector<OwnRun> runs;
    CBatchFilter filter;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    for (const auto& size : sizes)
        for (const OwnKind kind :
             {OwnKind::U16, OwnKind::S16, OwnKind::Gray8, OwnKind::Rgb, OwnKind::U16Top, OwnKind::S8}) {
            const OwnCase c{size[0], size[1], kind, true};
            const std::string path = root + "/" + c.Name();
            ASSERT_TRUE(WriteOwnCase(c, path, path + ".raw"));
            const std::vector<int> source = OwnSamples(c);
            const bool wide = IsWide(kind) || kind == OwnKind::S8;
            const int lo = wide ? *std::min_element(source.begin(), source.end()) : 0;
            const int hi = wide ? *std::max_element(source.begin(), source.end()) : 255;
            for (const bool bLowPass : {false, true}) {
                const std::string what = c.Name() + (bLowPass ? " lowpass" : " none");
                const FileResult result = filter.ProcessFile(QString::fromStdString(path),
                                                             bLowPass ? lowpass : identity, budget);
                ASSERT_EQ(result.outcome, FileOutcome::Written) << what << ": " << result.strReason.toStdString();
                OwnRun run{what, OutputSamples(MakeFilteredFileName(QString::fromStdString(path))), source,
                           OwnJob{path + ".raw", path + (bLowPass ? ".lowpass" : ".none"), c.rows, c.cols, c.Channels(),
                                  c.DType(), lo, hi, bLowPass ? "lowpass" : "none", 3, 50, 0}};
                runs.push_back(std::move(run));
            }
        }
    CheckOwnRuns(runs, root + "/jobs.txt");
}
