// Tavisco on files whose pixel data or pixel module a reader can take wrongly: frames missing
// from what the data set declares and two samples a pixel are skipped with the reason; bits
// beside the stored ones change no output.
#include "SampleCellFiles.h"
#include "TaviscoRun.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QDirIterator>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/// The line a run printed for path, empty when none.
std::string LineOf(const std::string& out, const QString& path)
{
    const std::size_t at = out.find(path.toStdString() + " (");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

/// The output written for the source of this base name (its file name less ".dcm"), empty when
/// none.
QString OutputOf(const TempTree& tree, const QString& base)
{
    QDirIterator it(tree.Path("out"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(base + QLatin1Char('_')))
            return path;
    }
    return {};
}

/// Every frame's bytes of a saved image, or nothing when it does not open.
std::vector<std::vector<BYTE>> SavedFrames(const QString& path)
{
    CDicomFile file;
    std::vector<std::vector<BYTE>> out;
    if (path.isEmpty() || !file.Open(path, true))
        return out;
    for (UINT i = 0; i < file.m_nFrames; ++i) {
        const MCImage* pFrame = file.GetFrame(i);
        if (!pFrame)
            return {};
        const MCIMAGEHEADER* p = pFrame->Header();
        out.emplace_back(p->Pixels(), p->Pixels() + p->PixelBytes());
    }
    return out;
}

} // namespace

TEST(SampleCellBatchTest, FilesHoldingOtherImagesThanDeclaredAreSkippedWithTheReason)
{
    TempTree tree;
    std::map<QString, std::string> expected;
    for (const RefusedCellFile& c : RefusedCellFiles()) {
        const std::string name = std::string("src/") + c.name + ".dcm";
        tree.Write(name, c.bytes);
        expected[tree.Path(name)] = "unreadable: " + c.reason;
    }
    const RunResult run = RunTavisco({QStringLiteral("--output"), tree.Path("out"), tree.Path("src")});
    EXPECT_EQ(run.status, 1) << run.err;
    for (const auto& [path, reason] : expected) {
        SCOPED_TRACE(path.toStdString());
        const std::string line = LineOf(run.out, path);
        const std::string tail = ") - skipped: " + reason;
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line << "\n"
            << run.out;
    }
}

TEST(SampleCellBatchTest, BitsBesideTheStoredOnesChangeNoOutput)
{
    // Each pair: the cells as a clean writer writes them, and with other bits beside the samples.
    struct Pair
    {
        const char* name;
        unsigned signedness;
        const char* frames;
    };
    const Pair pairs[] = {{"u12", 0, nullptr}, {"s12", 1, nullptr}, {"u12x3", 0, "3"}, {"s12x3", 1, "3"}};
    TempTree tree;
    for (const Pair& p : pairs) {
        CellModule m;
        m.rows = m.columns = 16;
        m.bitsStored = 12;
        m.highBit = 11;
        m.pixelRepresentation = p.signedness;
        m.frames = p.frames;
        const std::size_t n = 256 * (p.frames ? 3 : 1);
        std::vector<int> clean = Ramp(n, 4095, 3);
        std::vector<int> junk = clean;
        for (std::size_t i = 0; i < n; ++i) {
            if (p.signedness && clean[i] >= 2048)
                clean[i] -= 4096; // sign-extended, as most writers leave them
            junk[i] = (junk[i] & 0x0FFF) | (static_cast<int>(i % 16) << 12);
        }
        tree.Write(std::string("src/") + p.name + "_clean.dcm", CellFile(m, Cells16(clean)));
        tree.Write(std::string("src/") + p.name + "_junk.dcm", CellFile(m, Cells16(junk)));
    }
    const RunResult run = RunTavisco({QStringLiteral("--output"), tree.Path("out"), tree.Path("src")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const auto clean = SavedFrames(OutputOf(tree, QString::fromLatin1(p.name) + QStringLiteral("_clean")));
        ASSERT_EQ(clean.size(), p.frames ? 3u : 1u) << run.out;
        EXPECT_EQ(SavedFrames(OutputOf(tree, QString::fromLatin1(p.name) + QStringLiteral("_junk"))), clean);
    }
}
