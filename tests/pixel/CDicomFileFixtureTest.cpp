// Generated fixtures and pydicom's native files: opened, decoded and compared with pydicom's
// pixels; opened, saved and reopened.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// One manifest line from the generator script. expectFrames is true only for "ok" lines. center
// and window stay strings because "-" marks a fixture without a window to check.
struct Fixture
{
    std::string path;
    bool expectFrames = true;
    UINT frames = 0;
    UINT width = 0;
    UINT height = 0;
    int bits = 0;
    // Largest absolute difference allowed between one decoded byte and the reference byte; 0
    // demands an exact match.
    int tolerance = 0;
    std::string center;
    std::string window;
    // The reference pixels of all frames back to back; each frame gets an equal share.
    std::vector<BYTE> expected;
};

// A file that cannot be opened reads as an empty vector, because the stream iterators then meet at
// once.
std::vector<BYTE> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the generator once per test process and keeps every fixture's manifest entry. The fixture
// paths point into m_dir, so the directory must live as long as the set.
class FixtureSet
{
public:
    // A function-local static: the first test to call this runs the generator, and every later
    // test shares the result.
    static FixtureSet& Get()
    {
        static FixtureSet set;
        return set;
    }
    std::vector<Fixture> m_fixtures;
    // Removed with its contents when the set is destroyed at process exit.
    QTemporaryDir m_dir;

private:
    FixtureSet()
    {
        // Each mode writes into its own subdirectory. A failing script run skips that mode
        // quietly; the fixture count check in the decode test then reports it.
        for (const char* mode : {"fixtures", "corpus"}) {
            const QString out = m_dir.path() + QLatin1Char('/') + QLatin1String(mode);
            // stderr of the script is discarded so that its messages stay out of the test log.
            if (!RunCommand(TestScriptCommand("pixel/make_fixtures.py", mode + (" " + Quoted(out)) + " 2>/dev/null"))
                     .Ok())
                continue;
            std::ifstream manifest(out.toStdString() + "/manifest.txt");
            std::string line;
            while (std::getline(manifest, line)) {
                std::istringstream fields(line);
                Fixture f;
                std::string expect;
                fields >> f.path >> expect >> f.frames >> f.width >> f.height >> f.bits >> f.tolerance >> f.center
                    >> f.window;
                f.expectFrames = expect == "ok";
                // The reference file name is the fixture file name less its last four characters.
                // For example, ".../corpus/ct.dcm" gives "ct", and then "corpus_ct.expect" inside
                // the corpus directory.
                std::string name = f.path.substr(f.path.rfind('/') + 1);
                name = name.substr(0, name.size() - 4);
                if (std::string(mode) == "corpus")
                    name = "corpus_" + name;
                f.expected = ReadAll(out.toStdString() + "/" + name + ".expect");
                m_fixtures.push_back(f);
            }
        }
    }
};

// Falls back to the whole path when it has no slash, since npos + 1 wraps to 0.
std::string NameOf(const Fixture& f)
{
    return f.path.substr(f.path.rfind('/') + 1);
}

TEST(FixtureDecodeTest, PixelsEqualTheReference)
{
    const auto& fixtures = FixtureSet::Get().m_fixtures;
    // More than 20 entries show that at least one generator mode ran.
    ASSERT_GT(fixtures.size(), 20u) << "the fixture generator did not run";
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(NameOf(f));
        CDicomFile file;
        // Opened with true, the file builds its frames while opening. Compare this with the save
        // test, which opens with false and keeps Pixel Data.
        ASSERT_TRUE(file.Open(QString::fromStdString(f.path), true));
        ASSERT_EQ(file.m_nFrames, f.frames);
        // Fixtures not marked "ok" must still open and report their frame count, but every frame
        // stays null and the encoded Pixel Data is kept.
        if (!f.expectFrames) {
            for (UINT i = 0; i < f.frames; ++i)
                EXPECT_EQ(file.GetFrame(i), nullptr);
            EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);
            continue;
        }
        EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr); // every frame built: encoded data dropped
        // For example, two 64 x 64 8-bit frames give 8192 reference bytes, 4096 per frame.
        const std::size_t frameBytes = f.expected.size() / f.frames;
        for (UINT i = 0; i < f.frames; ++i) {
            const MCImage* pImage = file.GetFrame(i);
            ASSERT_NE(pImage, nullptr) << "frame " << i;
            const MCIMAGEHEADER* h = pImage->Header();
            EXPECT_EQ(h->Bits(), f.bits);
            EXPECT_EQ(h->Width(), f.width);
            EXPECT_EQ(h->Height(), f.height);
            const std::vector<BYTE> pixels = PixelBytes(h);
            ASSERT_EQ(pixels.size(), frameBytes);
            // worst is the largest absolute per-byte difference between the decoded frame and its
            // slice of the reference.
            int worst = 0;
            for (std::size_t k = 0; k < frameBytes; ++k)
                worst = std::max(worst, std::abs(int{pixels[k]} - int{f.expected[i * frameBytes + k]}));
            EXPECT_LE(worst, f.tolerance) << "frame " << i;
        }
        // Only the last frame's header is checked for the window.
        if (f.center != "-") {
            const MCIMAGEHEADER* h = file.GetFrame(f.frames - 1)->Header();
            EXPECT_EQ(h->WindowCenter(), std::stoi(f.center));
            EXPECT_EQ(h->WindowWidth(), std::stoi(f.window));
        }
    }
}

/// Element by element: tag and value bytes, group lengths, Pixel Data and the implementation
/// identity (which a save makes ours) left out.
std::vector<std::string> ElementsOf(const CDicomFile& file)
{
    std::vector<std::string> out;
    for (const CDicomTag* pTag : file) {
        // Besides those the comment names, element 0 of any group is left out, which covers group
        // lengths, and so are null entries.
        if (!pTag || pTag->m_wElement == 0 || (pTag->m_wGroup == 0x7FE0 && pTag->m_wElement == 0x0010)
            || (pTag->m_wGroup == 0x0002 && (pTag->m_wElement == 0x0012 || pTag->m_wElement == 0x0013)))
            continue;
        // "%04X,%04X " takes 10 characters plus the terminator, so 16 bytes leave room.
        char tag[16];
        std::snprintf(tag, sizeof tag, "%04X,%04X ", pTag->m_wGroup, pTag->m_wElement);
        // Children are counted rather than compared, so a sequence shows up only as its item
        // count.
        out.push_back(tag + std::string(pTag->m_Data.Bytes()) + " #" + std::to_string(pTag->m_arrChildren.size()));
    }
    return out;
}

TEST(FixtureSaveTest, SavedAndCopiedFilesReopenAlike)
{
    const auto& fixtures = FixtureSet::Get().m_fixtures;
    ASSERT_FALSE(fixtures.empty());
    QTemporaryDir out;
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(NameOf(f));
        CDicomFile original;
        // Opened with false, frames are decoded on demand and the encoded Pixel Data stays in the
        // data set.
        ASSERT_TRUE(original.Open(QString::fromStdString(f.path), false));
        const QString saved = out.path() + QStringLiteral("/saved.dcm");
        // Taken before the save, so the reopened file is compared with the data set as first
        // opened.
        const std::vector<std::string> elements = ElementsOf(original);
        const std::vector<std::vector<BYTE>> frames = FramesOf(original);
        ASSERT_TRUE(original.SaveAs(saved));
        EXPECT_NE(original.FindTag(0x7FE0, 0x0010), nullptr); // decoded on demand: kept
        // A new file as the umask says; a replaced one keeps its bits.
        struct stat st
        {};
        ASSERT_EQ(stat(QFile::encodeName(saved).constData(), &st), 0);
        // For a new file the mode is 0666 less the umask: umask 022 gives 0644.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

        CDicomFile reopened;
        ASSERT_TRUE(reopened.Open(saved, false));
        // The reopened file must hold the same elements and decode to the same frames as the
        // original.
        EXPECT_EQ(ElementsOf(reopened), elements);
        EXPECT_EQ(FramesOf(reopened), frames);

        // The copy for saving: every element but the pixel data, and no frames.
        CDicomFile copy(&reopened);
        // The copy is built from the reopened file, so it is checked against the original's
        // elements.
        EXPECT_EQ(ElementsOf(copy), elements);
        EXPECT_EQ(copy.FindTag(0x7FE0, 0x0010), nullptr);
        EXPECT_TRUE(copy.m_arrFrames.empty());
        EXPECT_EQ(copy.m_nWindowCenter, reopened.m_nWindowCenter);
        EXPECT_EQ(copy.m_bExplicitVR, reopened.m_bExplicitVR);
        EXPECT_EQ(copy.m_bLittleEndian, reopened.m_bLittleEndian);
        EXPECT_TRUE(copy.IsComplete());
        const QString copied = out.path() + QStringLiteral("/copy.dcm");
        ASSERT_TRUE(copy.SaveAs(copied));
        CDicomFile copyReopened;
        ASSERT_TRUE(copyReopened.Open(copied, true));
        EXPECT_EQ(ElementsOf(copyReopened), elements);

        // The data set taken over instead of copied is the copy, to the byte written, and
        // leaves its source empty.
        const std::unique_ptr<CDicomFile> taken = CDicomFile::TakeDataSet(reopened);
        ASSERT_NE(taken, nullptr);
        EXPECT_TRUE(taken->IsComplete());
        // The source is left with no elements, no frames and a frame count of 0.
        EXPECT_TRUE(reopened.empty());
        EXPECT_TRUE(reopened.m_arrFrames.empty());
        EXPECT_EQ(reopened.m_nFrames, 0u);
        EXPECT_EQ(taken->FindTag(0x7FE0, 0x0010), nullptr);
        EXPECT_TRUE(taken->m_arrFrames.empty());
        EXPECT_EQ(taken->m_nFrames, copy.m_nFrames);
        EXPECT_EQ(taken->m_bHasWindow, copy.m_bHasWindow);
        EXPECT_EQ(taken->m_nWindowCenter, copy.m_nWindowCenter);
        EXPECT_EQ(taken->m_nWindowWidth, copy.m_nWindowWidth);
        EXPECT_EQ(taken->m_bDropPixelData, copy.m_bDropPixelData);
        EXPECT_EQ(taken->m_nObjectKind, copy.m_nObjectKind);
        EXPECT_EQ(taken->m_strPath, copy.m_strPath);
        const QString moved = out.path() + QStringLiteral("/moved.dcm");
        ASSERT_TRUE(taken->SaveAs(moved));
        // The moved data set and the copy must write byte-identical files.
        EXPECT_TRUE(ReadAll(moved.toStdString()) == ReadAll(copied.toStdString()));
        // Removed so that only saved.dcm and copy.dcm remain; both are overwritten for each
        // fixture.
        QFile::remove(moved);
    }
    // Exactly the two named outputs; a temporary left behind by any save, hidden ones included,
    // would make the count higher.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
}

/// The data set of path with its frames encoded anew (optionally under another transfer
/// syntax), saved and reopened: its frames as images.
FrameList EncodeAndReopen(const std::string& path, const QString& saved, const char* pszSyntax, bool* pbEncoded)
{
    *pbEncoded = false;
    // Every early return leaves *pbEncoded false, so the caller can tell a failed encode from an
    // empty frame list.
    CDicomFile original;
    if (!original.Open(QString::fromStdString(path), true))
        return {};
    // The copy receives the data set without its pixel data. A null pszSyntax passes no other
    // transfer syntax for the save.
    CDicomFile copy(&original);
    if (!SaveCopyAs(original, copy, pszSyntax, saved))
        return {};
    *pbEncoded = true;
    return OpenFrames(saved);
}

TEST(FixtureEncodeTest, EncodedSavedAndReopenedFramesAreTheSame)
{
    const auto& fixtures = FixtureSet::Get().m_fixtures;
    ASSERT_FALSE(fixtures.empty());
    QTemporaryDir out;
    int encoded = 0;
    for (const Fixture& f : fixtures) {
        // Only fixtures that decode to frames are encoded; names starting with "rtdose_expb" are
        // skipped.
        if (!f.expectFrames || NameOf(f).starts_with("rtdose_expb"))
            continue;
        SCOPED_TRACE(NameOf(f));
        CDicomFile original;
        ASSERT_TRUE(original.Open(QString::fromStdString(f.path), true));
        const std::vector<std::vector<BYTE>> frames = FramesOf(original);
        bool bEncoded = false;
        // One output path serves every fixture and is overwritten each time.
        const auto reopened = EncodeAndReopen(f.path, out.path() + QStringLiteral("/native.dcm"), nullptr, &bEncoded);
        ASSERT_TRUE(bEncoded);
        EXPECT_EQ(reopened, frames);
        ++encoded;
    }
    // More than 15 fixtures must have made the whole round trip.
    EXPECT_GT(encoded, 15);
}

// The generated fixtures RLE holds: 8-bit gray, RGB both ways, palettes, 16-bit, multi-frame.
std::vector<const Fixture*> RleFixtures()
{
    // Only generated fixtures are taken, not corpus files, chosen by file name prefix.
    std::vector<const Fixture*> out;
    for (const Fixture& f : FixtureSet::Get().m_fixtures) {
        const std::string name = NameOf(f);
        if (f.path.find("/fixtures/") == std::string::npos)
            continue;
        for (const char* prefix : {"monochrome1_8", "monochrome2_8", "monochrome2_16", "rgb_planar", "palette_",
                                   "multiframe_16u", "ybr_full_planar"})
            if (name.starts_with(prefix))
                out.push_back(&f);
    }
    return out;
}

// The dcmcrle and gdcmconv tools each write an RLE file from a fixture, and our decoder must give
// back exactly the frames decoded from the source.
TEST(FixtureRleTest, PeerRleFilesDecodeToTheOriginalPixels)
{
    const auto fixtures = RleFixtures();
    ASSERT_GE(fixtures.size(), 10u);
    QTemporaryDir out;
    const QString dcmtk = out.path() + QStringLiteral("/dcmcrle.dcm");
    const QString gdcm = out.path() + QStringLiteral("/gdcm.dcm");
    for (const Fixture* f : fixtures) {
        SCOPED_TRACE(NameOf(*f));
        CDicomFile original;
        ASSERT_TRUE(original.Open(QString::fromStdString(f->path), true));
        const auto frames = FramesOf(original);
        for (const QString& made : {dcmtk, gdcm}) {
            const bool ok = made == dcmtk ? RunPeer("dcmcrle '" + f->path + "' " + Quoted(made))
                                          : RunPeer("gdcmconv --rle '" + f->path + "' " + Quoted(made));
            ASSERT_TRUE(ok) << made.toStdString();
            CDicomFile rle;
            ASSERT_TRUE(rle.Open(made, true));
            // Checks that the tool really wrote RLE, so the comparison exercises our RLE decoder.
            ASSERT_TRUE(rle.IsRLE());
            // YBR data is re-coded by neither peer, so both sides convert the same samples.
            EXPECT_EQ(FramesOf(rle), frames) << made.toStdString();
        }
    }
}

TEST(FixtureRleTest, OurRleDecodesAlikeHereAndInThePeers)
{
    const auto fixtures = RleFixtures();
    ASSERT_FALSE(fixtures.empty());
    QTemporaryDir out;
    const QString ours = out.path() + QStringLiteral("/ours.dcm");
    const QString dcmtk = out.path() + QStringLiteral("/dcmdrle.dcm");
    const QString gdcm = out.path() + QStringLiteral("/gdcm.dcm");
    for (const Fixture* f : fixtures) {
        SCOPED_TRACE(NameOf(*f));
        CDicomFile original;
        ASSERT_TRUE(original.Open(QString::fromStdString(f->path), true));
        const auto frames = FramesOf(original);
        bool bEncoded = false;
        // The RLE Lossless transfer syntax UID.
        const auto reopened = EncodeAndReopen(f->path, ours, "1.2.840.10008.1.2.5", &bEncoded);
        ASSERT_TRUE(bEncoded);
        // YBR_FULL is coded from the decoded RGB image: back within the rounding of two
        // colour conversions.
        const bool bYbr = NameOf(*f).starts_with("ybr");
        EXPECT_LE(WorstDifference(reopened, frames), bYbr ? 3 : 0);

        // Both tools decode our RLE file to native pixels, and those must equal the frames we read
        // back from it.
        ASSERT_TRUE(RunPeer("dcmdrle " + Quoted(ours) + " " + Quoted(dcmtk)));
        ASSERT_TRUE(RunPeer("gdcmconv --raw " + Quoted(ours) + " " + Quoted(gdcm)));
        for (const QString& raw : {dcmtk, gdcm}) {
            CDicomFile peer;
            ASSERT_TRUE(peer.Open(raw, true)) << raw.toStdString();
            EXPECT_EQ(FramesOf(peer), reopened) << raw.toStdString();
        }
        // Skipped for YBR fixtures, whose RLE frames differ from the source by the rounding
        // allowed above.
        if (!bYbr) {
            EXPECT_TRUE(PydicomSeesSamePixels(ours, QString::fromStdString(f->path))) << "pydicom";
        }
    }
}

} // namespace
