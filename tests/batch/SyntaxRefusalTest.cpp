// Tavisco on one file per kind of transfer syntax: it filters the ones it decodes, skips a syntax
// it knows but does not decode by that syntax's name, and one it does not know as unreadable.
#include "BatchTestUtil.h"
#include "SyntaxVerdicts.h"
#include "batch/BatchScan.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(SyntaxRefusalTest, FiltersTheSyntaxesItDecodesAndNamesTheOnesItDoesNot)
{
    TempTree tree;
    CBatchFilter filter;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    for (const SyntaxVerdict& v : kSyntaxVerdicts) {
        SCOPED_TRACE(v.name);
        const std::string name = std::string(v.name) + ".dcm";
        ASSERT_TRUE(WriteVerdictFile(v, (tree.Root() / name).string()));
        const std::string expected = v.tavisco ? v.tavisco : "";
        // The whole pipeline, which judges the probed header first, and the load alone, which
        // judges it again.
        const FileResult result = filter.ProcessFile(tree.Path(name), BatchSettings(), budget);
        EXPECT_EQ(result.outcome, v.tavisco           ? FileOutcome::Skipped
                                  : v.taviscoNotSaved ? FileOutcome::NotSaved
                                                      : FileOutcome::Written);
        EXPECT_EQ(result.strReason.toStdString(), v.taviscoNotSaved ? v.taviscoNotSaved : expected);
        EXPECT_EQ(filter.LoadSourceImage(tree.Path(name)), v.tavisco == nullptr);
        EXPECT_EQ(filter.SkipReason().toStdString(), expected);
        filter.FreeAll();
    }
    // The scan names a file whose data set the reader does not read by that coding, as the
    // filter does, rather than listing it as no DICOM image.
    std::vector<QString> files;
    std::vector<QString> others;
    std::vector<ScanSkip> skipped;
    ScanFolder(tree.Path(), files, {}, &skipped, &others);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].strPath, tree.Path("Deflated.dcm"));
    EXPECT_EQ(skipped[0].strReason.toStdString(), "Deflated not supported");
    EXPECT_EQ(std::count(others.begin(), others.end(), tree.Path("Deflated.dcm")), 0);
}
