// JPEG files made by DCMTK and pydicom's JPEG files decode to the pixels DCMTK decodes; our
// JPEG output decodes to the same pixels here, in DCMTK and in pydicom.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

class JpegPeerTest : public ::testing::Test
{
protected:
    // Runs the fixture script once for the whole suite and writes its files into one temporary
    // folder, which every test reads through Path. The result is stored rather than asserted, so
    // each test that reads the fixture files asserts s_bFixtures itself.
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        s_bFixtures = RunPeer(TestScriptCommand("pixel/make_jpeg_fixtures.py", Quoted(s_pDir->path())));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the folder along with every file the tests wrote into
        // it, including the outputs each loop overwrote.
        delete s_pDir;
        s_pDir = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, since s_pDir is null outside them.
    static QString Path(const char* name) { return s_pDir->path() + QLatin1Char('/') + QLatin1String(name); }

    static QTemporaryDir* s_pDir;
    static bool s_bFixtures;
};

QTemporaryDir* JpegPeerTest::s_pDir = nullptr;
bool JpegPeerTest::s_bFixtures = false;

// Our decoding of a JPEG file equals our reading of DCMTK's decompressed copy.
void ExpectDecodesLikeDcmtk(const QString& jpeg, const QString& native, int tolerance)
{
    // An ASSERT in this helper ends only the helper, so the calling test's loop goes on to its
    // next case. The decompressed copy goes to the native path, which each caller reuses and
    // overwrites.
    ASSERT_TRUE(RunPeer("dcmdjpeg " + Quoted(jpeg) + " " + Quoted(native)));
    const FrameList ours = OpenFrames(jpeg);
    ASSERT_FALSE(ours.empty());
    // The worst difference between the two frame lists must stay within the tolerance, so a
    // tolerance of 0 means the two decodings are identical.
    EXPECT_LE(WorstDifference(ours, OpenFrames(native)), tolerance);
}

TEST_F(JpegPeerTest, DcmtkFilesDecodeLikeDcmtk)
{
    ASSERT_TRUE(s_bFixtures);
    struct Case
    {
        const char* file;
        const char* options;
        int tolerance;
    };
    // clang-format off
    const Case cases[] = {
        {"gray8.dcm", "+eb", 1},          {"gray8.dcm", "+ee", 1},           {"gray8.dcm", "+e1", 0},
        {"gray8.dcm", "+el +sv 4", 0},    {"gray8.dcm", "+el +sv 7", 0},     {"gray8.dcm", "+e1 +fs 1", 0},
        {"gray12.dcm", "+ee", 1},         {"gray12.dcm", "+e1", 0},          {"gray12.dcm", "+el +sv 3", 0},
        {"gray16.dcm", "+e1", 0},         {"gray16.dcm", "+el +sv 6", 0},    {"rgb8.dcm", "+eb", 1},
        {"rgb8.dcm", "+e1", 0},           {"multi8.dcm", "+eb", 1},          {"multi8.dcm", "+e1 +fs 1", 0},
        {"multi8.dcm", "+e1 +fs 1 -ot", 0}, // several fragments a frame, no offset table
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.options);
        // Every case writes to the same peer.dcm, replacing the previous case's file.
        const QString jpeg = Path("peer.dcm");
        ASSERT_TRUE(RunPeer(std::string("dcmcjpeg ") + c.options + " " + Quoted(Path(c.file)) + " " + Quoted(jpeg)));
        ExpectDecodesLikeDcmtk(jpeg, Path("peer_raw.dcm"), c.tolerance);
        // A tolerance of 0 marks the cases that must round-trip exactly, so those must also match
        // the uncompressed fixture.
        if (c.tolerance == 0) {
            EXPECT_EQ(OpenFrames(jpeg), OpenFrames(Path(c.file))); // lossless: the original pixels
        }
    }
}

TEST_F(JpegPeerTest, PydicomJpegFilesDecodeLikeDcmtk)
{
    const std::string folder = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
    int tested = 0;
    for (const char* name : {"JPEG-lossy.dcm", "JPGExtended.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_small_odd_jpeg.dcm",
                             "SC_rgb_jpeg_gdcm.dcm", "JPEG-LL.dcm"}) {
        const QString path = QString::fromStdString(folder + name);
        if (!QFile::exists(path))
            continue;
        SCOPED_TRACE(name);
        ExpectDecodesLikeDcmtk(path, Path("corpus_raw.dcm"), 1);
        ++tested;
    }
    // Missing corpus files are skipped, but at least four of the six must be found and compared.
    // An absent test-data folder therefore fails instead of passing with nothing checked.
    EXPECT_GE(tested, 4);
}

TEST_F(JpegPeerTest, OurJpegDecodesAlikeHereInDcmtkAndInPydicom)
{
    ASSERT_TRUE(s_bFixtures);
    struct Case
    {
        const char* file;
        const char* syntax;
        bool lossless;
    };
    const Case cases[] = {
        {"gray8.dcm", "1.2.840.10008.1.2.4.70", true},   {"gray12.dcm", "1.2.840.10008.1.2.4.70", true},
        {"gray16.dcm", "1.2.840.10008.1.2.4.70", true},  {"rgb8.dcm", "1.2.840.10008.1.2.4.70", true},
        {"multi8.dcm", "1.2.840.10008.1.2.4.57", true},  {"gray8.dcm", "1.2.840.10008.1.2.4.50", false},
        {"gray12.dcm", "1.2.840.10008.1.2.4.51", false}, {"rgb8.dcm", "1.2.840.10008.1.2.4.50", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.syntax);
        CDicomFile original;
        ASSERT_TRUE(original.Open(Path(c.file), true));
        // The copy is made from the original and written with the case's transfer syntax into
        // ours.dcm, a file that every case reuses.
        CDicomFile copy(&original);
        const QString ours = Path("ours.dcm");
        ASSERT_TRUE(SaveCopyAs(original, copy, c.syntax, ours));

        const FrameList decoded = OpenFrames(ours);
        if (c.lossless) {
            EXPECT_EQ(decoded, OpenFrames(Path(c.file)));
        }
        const QString dcmtk = Path("ours_raw.dcm");
        // Lossless output must decode exactly as DCMTK decodes it, while lossy output may differ
        // by one.
        ExpectDecodesLikeDcmtk(ours, dcmtk, c.lossless ? 0 : 1);
        // pydicom decodes our file like DCMTK (lossy colour: by its own colour conversion, so
        // only the lossless files are compared sample for sample).
        if (c.lossless || std::string(c.file) != "rgb8.dcm") {
            EXPECT_TRUE(PydicomSeesSamePixels(ours, dcmtk)) << "pydicom";
        }
    }
}

} // namespace
