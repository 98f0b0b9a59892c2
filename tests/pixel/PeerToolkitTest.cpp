// Files made by other toolkits read as those toolkits decode them, and our saves read back by
// them as we coded them. The fixtures are made at test time with pydicom and the peer programs.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Native sources of 64 x 48 pixels (YBR_FULL, RGB, 12-bit gray) and three big-endian 8-bit
// frames of 7 x 5, whose OW words straddle the frame borders.
constexpr const char* kMakeSources = R"(
import sys, numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ExplicitVRBigEndian, generate_uid
out = sys.argv[1]
rng = np.random.default_rng(11)
y, x = np.mgrid[0:48, 0:64]
def base(rows, cols, samples, photometric, bits=8, stored=None, frames=1):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"; ds.SamplesPerPixel = samples; ds.PhotometricInterpretation = photometric
    if samples == 3: ds.PlanarConfiguration = 0
    if frames > 1: ds.NumberOfFrames = frames
    stored = stored or bits
    ds.Rows = rows; ds.Columns = cols; ds.BitsAllocated = bits; ds.BitsStored = stored
    ds.HighBit = stored - 1; ds.PixelRepresentation = 0
    return ds
ybr = np.stack([(x * 3 + y) % 256, 128 + (x - 32) * 2, 128 + (y - 24) * 3], axis=-1) + rng.integers(0, 5, (48, 64, 3))
ds = base(48, 64, 3, "YBR_FULL"); ds.PixelData = ybr.clip(0, 255).astype(np.uint8).tobytes()
ds.save_as(out + "/ybr.dcm", write_like_original=False)
rgb = np.stack([x * 4, y * 5, (x + y) * 2], axis=-1) + rng.integers(0, 6, (48, 64, 3))
ds = base(48, 64, 3, "RGB"); ds.PixelData = rgb.clip(0, 255).astype(np.uint8).tobytes()
ds.save_as(out + "/rgb.dcm", write_like_original=False)
gray = (x * 60 + y * 3 + rng.integers(0, 64, (48, 64))).astype(np.uint16) & 4095
ds = base(48, 64, 1, "MONOCHROME2", 16, 12); ds.PixelData = gray.tobytes()
ds.save_as(out + "/gray12.dcm", write_like_original=False)
ds = base(5, 7, 1, "MONOCHROME2", 8, 8, 3)
raw = (np.arange(105) * 2 + 1).astype(np.uint8).tobytes() + b"\0"
words = bytearray(raw); words[0::2], words[1::2] = raw[1::2], raw[0::2]
ds.file_meta.TransferSyntaxUID = ExplicitVRBigEndian; ds.is_little_endian = False
ds.PixelData = bytes(words); ds["PixelData"].VR = "OW"
ds.save_as(out + "/odd_be.dcm", write_like_original=False)
)";

class PeerToolkitTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        const std::string out = s_pDir->path().toStdString();
        {
            // The inner scope closes the stream, so the script is flushed to disk before Python is
            // started on it.
            std::ofstream script(out + "/make.py");
            script << kMakeSources;
        }
        // The script gets the temporary directory as its only argument and writes its four sources
        // there. A failed run is not asserted here: it is kept in s_bMade and reported by SetUp in
        // every test.
        s_bMade = RunPeer(PythonCommand(ShellQuote(out + "/make.py") + " " + ShellQuote(out)));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the directory together with the fixtures and every
        // file the tests wrote into it.
        delete s_pDir;
        s_pDir = nullptr;
    }
    // An assertion failing in SetUp stops the test before its body, so no test runs against
    // fixtures that were never made.
    void SetUp() override { ASSERT_TRUE(s_bMade) << "the fixture script did not run"; }

    // Path is the file's name inside the shared directory; Arg is that path in the quoted form the
    // shell command lines take.
    static QString Path(const char* name) { return s_pDir->path() + QLatin1Char('/') + QLatin1String(name); }
    static std::string Arg(const char* name) { return Quoted(Path(name)); }

    static QTemporaryDir* s_pDir;
    static bool s_bMade;
};

QTemporaryDir* PeerToolkitTest::s_pDir = nullptr;
bool PeerToolkitTest::s_bMade = false;

TEST_F(PeerToolkitTest, PeerFilesDecodeAsThePeersDecodeThem)
{
    // Both commands run through the shell, so one entry can chain several programs with "&&".
    struct Case
    {
        const char* name;
        std::string make;      // makes "coded" from a source
        std::string reference; // the peer's own decode of "coded" into "ref"
    };
    // Every case writes over the same coded and ref files, so each case must make both afresh
    // before it reads them.
    const std::string coded = Arg("coded.dcm");
    const std::string ref = Arg("ref.dcm");
    const Case cases[] = {
        // The codestream has no colour transform: the samples are Y, Cb, Cr.
        {"JPEG 2000 YBR_FULL", "gdcmconv --j2k " + Arg("ybr.dcm") + " " + coded, "gdcmconv --raw " + coded + " " + ref},
        // Coded sample-interleaved, then labelled planar: the decoded frame is interleaved anyway.
        {"JPEG-LS planar 1",
         "dcmcjpls +in " + Arg("rgb.dcm") + " " + coded + " && dcmodify -nb -i '(0028,0006)=1' " + coded,
         "dcmdjpls " + coded + " " + ref},
        {"big-endian odd frames", "cp " + Arg("odd_be.dcm") + " " + coded, "dcmconv +te " + coded + " " + ref},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunPeer(c.make));
        ASSERT_TRUE(RunPeer(c.reference));
        // The peer's decode is the expected result; our reading of the coded file must give the
        // same frames.
        const FrameList expected = OpenFrames(Path("ref.dcm"));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(OpenFrames(Path("coded.dcm")), expected);
        // The lazy open decodes frame by frame to the same pixels.
        CDicomFile lazy;
        ASSERT_TRUE(lazy.Open(Path("coded.dcm"), false));
        EXPECT_EQ(FramesOf(lazy), expected);
    }
    // Every sample of the big-endian frames, as DCMTK reads them.
    const FrameList frames = OpenFrames(Path("odd_be.dcm"));
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t k = 0; k < 35; ++k)
            ASSERT_EQ(frames[f][k], static_cast<BYTE>(2 * (35 * f + k) + 1)) << f << " " << k;
}

// Gives the transfer syntax UID of (0002,0010) with NUL padding and surrounding spaces removed.
// The result is empty when the file does not open or has no such tag.
std::string SyntaxOf(const QString& path)
{
    CDicomFile file;
    if (!file.Open(path, false) || !file.FindTag(0x0002, 0x0010))
        return {};
    return file.FindTag(0x0002, 0x0010)->GetValueText().remove(QChar(0)).trimmed().toStdString();
}

TEST_F(PeerToolkitTest, TwelveBitBaselineSavesAreLabelledExtended)
{
    // A 12-bit stream is an extended process stream: under the baseline label DCMTK refuses it.
    CDicomFile original;
    // The 12-bit gray fixture is asked to save under the baseline syntax .50, and the file must
    // come out labelled .51.
    ASSERT_TRUE(original.Open(Path("gray12.dcm"), true));
    CDicomFile copy(&original);
    ASSERT_TRUE(SaveCopyAs(original, copy, "1.2.840.10008.1.2.4.50", Path("ours.dcm")));
    EXPECT_EQ(SyntaxOf(Path("ours.dcm")), "1.2.840.10008.1.2.4.51");
    // DCMTK's decode of our file must hold the same frames as our own reading of it.
    ASSERT_TRUE(RunPeer("dcmdjpeg " + Arg("ours.dcm") + " " + Arg("ref.dcm")));
    EXPECT_EQ(OpenFrames(Path("ref.dcm")), OpenFrames(Path("ours.dcm")));
    // Reading pixel_array makes pydicom decode the pixel data, so an uncaught error makes the
    // Python command fail.
    EXPECT_TRUE(RunPeer(
        PythonCommand("-c 'import pydicom; pydicom.dcmread(\"" + Path("ours.dcm").toStdString() + "\").pixel_array'")));
}

TEST_F(PeerToolkitTest, LossySavesSayHowTheyWereCompressed)
{
    // A Python expression that prints three fields: the lossy flag, the method or methods, and for
    // each compression ratio whether it is above 1. "-" stands for a missing attribute. The lambda
    // turns one ratio into a one-item list, keeps a multi-valued ratio as it is, and gives [] when
    // no ratio is present.
    const char* kShown = "d.get('LossyImageCompression', '-'), d.get('LossyImageCompressionMethod', '-'),"
                         " (lambda v: [float(r) > 1 for r in (v if hasattr(v, 'append') else [v] if v else [])])"
                         "(d.get('LossyImageCompressionRatio'))";
    struct Case
    {
        const char* first;
        const char* second;
        const char* expected;
    };
    // The lossless syntaxes .70 and .90 add no lossy attributes, so they print "- - []".
    const Case cases[] = {
        {"1.2.840.10008.1.2.4.50", nullptr, "01 ISO_10918_1 [True]"},
        {"1.2.840.10008.1.2.4.91", nullptr, "01 ISO_15444_1 [True]"},
        {"1.2.840.10008.1.2.4.70", nullptr, "- - []"},
        {"1.2.840.10008.1.2.4.90", nullptr, "- - []"},
        // A second lossy step adds to the first; a lossless one keeps it.
        {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.91", "01 ['ISO_10918_1', 'ISO_15444_1'] [True, True]"},
        {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.5", "01 ISO_10918_1 [True]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + (c.second ? c.second : ""));
        CDicomFile original;
        // Each case starts from the untouched RGB fixture, so one case's save never feeds the
        // next.
        ASSERT_TRUE(original.Open(Path("rgb.dcm"), true));
        CDicomFile copy(&original);
        ASSERT_TRUE(SaveCopyAs(original, copy, c.first, Path("ours.dcm")));
        if (c.second) {
            CDicomFile lossy;
            ASSERT_TRUE(lossy.Open(Path("ours.dcm"), true));
            CDicomFile again(&lossy);
            // The second save reads ours.dcm and writes over that same path, so the attributes it
            // prints come from both steps.
            ASSERT_TRUE(SaveCopyAs(lossy, again, c.second, Path("ours.dcm")));
        }
        const std::string output = RunCommand(PythonCommand("-c \"import pydicom,sys; d=pydicom.dcmread(sys.argv[1]);"
                                                            + std::string(" print(") + kShown + ")\" "
                                                            + Arg("ours.dcm")))
                                       .output;
        // Python's print ends the line with a newline, so the expected text gets one as well.
        EXPECT_EQ(output, std::string(c.expected) + "\n");
    }
}

} // namespace
