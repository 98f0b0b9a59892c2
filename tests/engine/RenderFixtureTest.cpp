// Frames of the pixel layer's fixtures and of pydicom's native files, rendered through their
// window and compared with an independent rendering (pydicom samples and palettes, numpy
// window arithmetic) given the same window and range.
#include "engine/BitmapConvert.h"

#include "PeerRunner.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The rendered bytes B, G, R of every pixel, rows top first.
std::vector<BYTE> PackedBgr(const QImage& bitmap)
{
    std::vector<BYTE> out;
    for (int y = 0; y < bitmap.height(); ++y)
        out.insert(out.end(), bitmap.constScanLine(y), bitmap.constScanLine(y) + 3 * bitmap.width());
    return out;
}

} // namespace

TEST(RenderFixtureTest, MatchesAnIndependentWindowRenderingWithinOneLevel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();

    struct Job
    {
        std::string path, out;
        std::vector<BYTE> rendered;
    };
    std::vector<Job> jobs;
    std::ofstream jobList(root + "/jobs.txt");
    for (const char* mode : {"fixtures", "corpus"}) {
        const std::string out = root + "/" + mode;
        ASSERT_EQ(
            RunCommand(TestScriptCommand("pixel/make_fixtures.py", mode + (" " + ShellQuote(out)) + " 2>/dev/null"))
                .status,
            0);
        std::ifstream manifest(out + "/manifest.txt");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string path, expect;
            UINT frames = 0;
            fields >> path >> expect >> frames;
            if (expect != "ok" || frames != 1)
                continue;
            CDicomFile file;
            if (!file.Open(QFile::decodeName(path.c_str()), true))
                continue; // the pixel tests report files that do not open
            const MCImage* pImage = file.GetFrame(0);
            if (!pImage)
                continue;
            const MCIMAGEHEADER& header = *pImage->Header();
            const std::unique_ptr<QImage> bitmap(RenderImageToBitmap(&file, pImage, file.IsMonochrome1()));
            ASSERT_TRUE(bitmap) << path;
            ASSERT_EQ(bitmap->width(), static_cast<int>(header.Width()));
            Job job{path, root + "/render" + std::to_string(jobs.size()), PackedBgr(*bitmap)};
            jobList << job.path << ' ' << job.out << ' ' << header.WindowCenter() << ' ' << header.WindowWidth() << ' '
                    << header.MinValue() << ' ' << header.MaxValue() << '\n';
            jobs.push_back(std::move(job));
        }
    }
    jobList.close();
    ASSERT_EQ(
        RunCommand(TestScriptCommand("engine/render_reference.py", ShellQuote(root + "/jobs.txt") + " 2>/dev/null"))
            .status,
        0);

    int compared = 0;
    for (const Job& job : jobs) {
        const std::vector<BYTE> expected = ReadAll(job.out);
        if (expected.empty())
            continue; // a layout the reference does not render
        ++compared;
        ASSERT_EQ(expected.size(), job.rendered.size()) << job.path;
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const int diff = std::abs(int{expected[i]} - int{job.rendered[i]});
            if (diff > worst) {
                worst = diff;
                at = i;
            }
        }
        EXPECT_LE(worst, 1) << job.path << ": byte " << at << " is " << int{job.rendered[at]} << ", expected "
                            << int{expected[at]};
    }
    // The generated fixtures alone give gray, palette and colour frames of every depth.
    EXPECT_GE(compared, 15);
}
