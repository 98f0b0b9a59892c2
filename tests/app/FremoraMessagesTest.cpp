// What Fremora tells the user when a file does not open, a frame cannot be made, and how it shows
// pictures the usual route would lose: a gray palette in its own order, a picture so thin that
// its fitted zoom leaves it less than a pixel high.
#include "AppTestUtil.h"
#include "DataSetBytes.h"
#include "DecisionFiles.h"
#include "app/CFremoraDoc.h"
#include "app/CImageView.h"
#include "engine/FFTFilter.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"

#include <QFile>
#include <QImageWriter>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kRleSyntax = "1.2.840.10008.1.2.5";
constexpr const char* kMultiFrameByteClass = "1.2.840.10008.5.1.4.1.1.7.2";

/// One 8-bit RLE frame of n pixels (value 7 i + seed): one segment of literal runs, or, with
/// bBadOffset, one whose segment offset lies far beyond its fragment.
std::string RleFrame(std::size_t n, unsigned seed, bool bBadOffset = false)
{
    std::string value(64, '\0');
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            value[at + b] = static_cast<char>(v >> (8 * b));
    };
    put(0, 1);
    put(4, bBadOffset ? 100000 : 64);
    for (std::size_t i = 0; i < n; i += 128) {
        const std::size_t run = std::min<std::size_t>(128, n - i);
        value += static_cast<char>(run - 1);
        for (std::size_t k = i; k < i + run; ++k)
            value += static_cast<char>((7 * k + seed) & 255);
    }
    if (value.size() % 2)
        value += '\0';
    return value;
}

/// An RLE file of frames 16 x 12 gray frames; the frame at index bad (if any) does not decode.
QString WriteRleFrames(const QString& path, int frames, int bad)
{
    constexpr unsigned kRows = 12, kColumns = 16;
    const std::string count = std::to_string(frames);
    DataSetBytes set;
    set.Patient(frames > 1 ? kMultiFrameByteClass : kSecondaryCaptureClass)
        .Image(kRows, kColumns, 8, frames > 1 ? count.c_str() : nullptr);
    set.Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength).Item(0);
    for (int f = 0; f < frames; ++f) {
        const std::string frame = RleFrame(kRows * kColumns, unsigned(40 * f), f == bad);
        set.Item(static_cast<std::uint32_t>(frame.size())).Raw(frame);
    }
    set.SequenceEnd();
    const std::string bytes = DicomFileBytes(set.Bytes(), kRleSyntax);
    std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

/// A file that announces 3 frames but holds one.
QString WriteOneOfThreeFrames(const QString& path)
{
    DataSetBytes set;
    set.Patient(kMultiFrameByteClass).Image(8, 8, 8, "3");
    set.Text(0x7FE0, 0x0010, "OB", std::string(64, '\x40'));
    const std::string bytes = DicomFileBytes(set.Bytes());
    std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

/// The file cut to its first half, as a copy broken off or a download that stopped.
QString Halved(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.resize(file.size() / 2))
        return {};
    return path;
}

/// A small whole JPEG whose frame header then says 5000 x 5000 pixels: its coded data end long
/// before such a picture would.
QString WriteJpegClaimingMore(const QString& path)
{
    WriteColourImage(path, 37, 23);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return {};
    QByteArray bytes = file.readAll();
    const qsizetype sof = bytes.indexOf("\xFF\xC0");
    if (sof < 0)
        return {};
    for (const qsizetype at : {sof + 5, sof + 7}) {
        bytes[at] = char(5000 >> 8);
        bytes[at + 1] = char(5000 & 255);
    }
    file.seek(0);
    file.write(bytes);
    return path;
}

/// A little-endian TIFF of 4 x 2 gray samples of the given bits, its Sample Format tag saying
/// sampleFormat (1 unsigned, 2 signed, 3 floating point).
QString WriteTiffSamples(const QString& path, int bits, int sampleFormat)
{
    constexpr std::uint32_t kWidth = 4, kHeight = 2;
    const std::uint32_t dataBytes = kWidth * kHeight * std::uint32_t(bits) / 8;
    const struct
    {
        std::uint16_t tag, type;
        std::uint32_t value;
    } entries[] = {{256, 3, kWidth},  {257, 3, kHeight},   {258, 3, std::uint32_t(bits)},
                   {259, 3, 1}, // no compression
                   {262, 3, 1}, // black is zero
                   {273, 4, 0}, // the strip's offset, set below
                   {277, 3, 1}, // one sample a pixel
                   {278, 3, kHeight}, {279, 4, dataBytes}, {339, 3, std::uint32_t(sampleFormat)}};
    constexpr std::uint32_t kCount = sizeof entries / sizeof entries[0];
    const std::uint32_t dataAt = 8 + 2 + kCount * 12 + 4;
    std::string bytes("II*\0", 4);
    const auto put = [&bytes](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes += char((v >> (8 * i)) & 255);
    };
    put(8, 4);
    put(kCount, 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.tag == 273 ? dataAt : e.value, e.type == 3 ? 2 : 4);
        if (e.type == 3)
            put(0, 2);
    }
    put(0, 4);
    for (std::uint32_t i = 0; i < dataBytes; ++i)
        bytes += char(i * 37);
    std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

struct RefusalCase
{
    const char* name;
    std::function<QString(const QString& folder)> make;
    /// The message's first line, as the program has always said it; null where the kind of
    /// refusal is not what the case is about.
    const char* first;
    /// What follows the file's name on the second line; null for the name alone.
    std::function<QString()> reason;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

QString Fixed(const char* text)
{
    return QString::fromUtf8(text);
}

// clang-format off
const RefusalCase kRefusals[] = {
    // The decoder has no word for these frames: the frame is named, as the batch names it.
    {"RleFirstOfFourDoesNotDecode", [](const QString& d) { return WriteRleFrames(d + "/rle4.dcm", 4, 0); },
     "The file is not readable", [] { return Fixed("frame 1 does not decode"); }},
    {"RleSingleFrameDoesNotDecode", [](const QString& d) { return WriteRleFrames(d + "/rle1.dcm", 1, 0); },
     "The file is not readable", [] { return Fixed("frame 1 does not decode"); }},
    {"OneBitBmp", [](const QString& d) { return WriteMonoBmp(d + "/mono.bmp", 17, 9); },
     "The file is not readable", [] { return Fixed("its pixels are 1-bit, fewer than 8 bits"); }},
    {"NoImageAtAll", [](const QString& d) {
         const QString path = d + "/text.dcm";
         std::ofstream(path.toStdString()) << "no image";
         return path;
     },
     "The file is not readable", [] { return Fixed("it is no DICOM file and no picture of a format the program reads"); }},
    {"Missing", [](const QString& d) { return d + "/missing.png"; },
     "The file is not readable", [] { return QString::fromLocal8Bit(std::strerror(ENOENT)); }},
    {"TooWideToFilter", [](const QString& d) {
         QImage image(65537, 2, QImage::Format_Grayscale8);
         image.fill(90);
         image.save(d + "/wide.png");
         return d + "/wide.png";
     },
     "The image is too large to filter: with each side rounded up to a power of two it may have at most "
     "67108864 pixels (8192 x 8192), and no side may be longer than 65536 pixels",
     [] { return Fixed("it is 65537 x 2 pixels"); }},
    // The text says why; the second line names the file.
    {"UncountedFrames", [](const QString& d) { return WriteDecisionFile("UncountedFrames", (d + "/unc.dcm").toStdString()) ? d + "/unc.dcm" : QString(); },
     "The file is not readable: its pixel data hold 2 frames, 1 counted before them", nullptr},
    // Refused as multi-frame or as unreadable: either way with the frames it holds.
    {"OneOfThreeFrames", [](const QString& d) { return WriteOneOfThreeFrames(d + "/one3.dcm"); },
     nullptr, [] { return Fixed("the pixel data hold 1 of the 3 frames"); }},
    // The picture readers take these as whole, the rest of the picture black, gray or whatever
    // the memory held.
    {"HalfABmp", [](const QString& d) { return Halved(WriteColourImage(d + "/half.bmp", 60, 40)); },
     "The file is not readable", [] { return Fixed("its picture data end early"); }},
    {"HalfAJpeg", [](const QString& d) { return Halved(WriteColourImage(d + "/half.jpg", 60, 40)); },
     "The file is not readable", [] { return Fixed("its picture data end early"); }},
    {"HalfAGif", [](const QString& d) {
         const QString path = d + "/half.gif";
         return CommandOutput(TestScriptCommand("support/picture_cases.py", "gif " + Quoted(path))).empty() ? Halved(path) : QString();
     },
     "The file is not readable", [] { return Fixed("its picture data end early"); }},
    {"JpegClaimingMore", [](const QString& d) { return WriteJpegClaimingMore(d + "/claims.jpg"); },
     "The file is not readable", [] { return Fixed("its picture data end early"); }},
    // The reader takes signed samples as unsigned and cannot read floating-point gray.
    {"SignedTiff", [](const QString& d) { return WriteTiffSamples(d + "/signed.tif", 16, 2); },
     "The file is not readable", [] { return Fixed("its samples are signed, which the program does not read"); }},
    {"SignedByteTiff", [](const QString& d) { return WriteTiffSamples(d + "/signed8.tif", 8, 2); },
     "The file is not readable", [] { return Fixed("its samples are signed, which the program does not read"); }},
    {"FloatGrayTiff", [](const QString& d) { return WriteTiffSamples(d + "/float.tif", 32, 3); },
     "The file is not readable", [] { return Fixed("its gray samples are floating point, which the program does not read"); }},
};
// clang-format on

class RefusalTest : public AppTest, public ::testing::WithParamInterface<RefusalCase>
{};

} // namespace

// Every refusal on opening keeps its own text and names the file and the reason on a second
// line; the image open before stays.
TEST_P(RefusalTest, NamesTheFileAndTheReason)
{
    const RefusalCase& c = GetParam();
    CFremoraApp& app = Start({WriteColourImage(Path("before.png"), 20, 20)});
    const Snapshot before(*app.Document());
    const QString path = c.make(m_filesDir.path());
    ASSERT_FALSE(path.isEmpty());
    m_desktop.m_listMessages.clear();
    EXPECT_FALSE(app.OpenDocumentFile(path));
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1) << m_desktop.m_listMessages.join(u'|').toStdString();
    const QStringList lines = m_desktop.m_listMessages[0].split(u'\n');
    ASSERT_EQ(lines.size(), 2) << m_desktop.m_listMessages[0].toStdString();
    if (c.first)
        EXPECT_EQ(lines[0], Fixed(c.first));
    EXPECT_EQ(lines[1], DisplayFilePath(path) + (c.reason ? QStringLiteral(": ") + c.reason() : QString()));
    EXPECT_TRUE(Snapshot(*app.Document()) == before);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The same pictures whole open, as does a TIFF of unsigned samples made as the refused ones are:
// the refusals above are for what the files hold, not for their kind.
TEST_F(AppTest, WholePicturesOfTheRefusedKindsOpen)
{
    const QString gif = Path("whole.gif");
    ASSERT_EQ(CommandOutput(TestScriptCommand("support/picture_cases.py", "gif " + Quoted(gif))), "");
    // A progressive JPEG holds several scans, with tables between them.
    const QString progressive = Path("progressive.jpg");
    QImageWriter writer(progressive);
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(QImage(WriteColourImage(Path("whole.png"), 60, 40))));
    // Whole pictures that lack only an ending some writers leave off: a JPEG without its End Of
    // Image marker, a 24-bit BMP without the padding of its last row.
    const auto chopped = [this](const QString& source, const QString& name, int nBytes) {
        QFile in(source);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QFile out(Path(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() - nBytes));
        return out.fileName();
    };
    QImage rows(61, 40, QImage::Format_RGB888); // 183 bytes a row, padded to 184
    for (int y = 0; y < rows.height(); ++y)
        for (int x = 0; x < rows.width(); ++x)
            rows.setPixel(x, y, qRgb(x * 4, y * 6, (x + y) * 2));
    ASSERT_TRUE(rows.save(Path("rows.bmp")));
    const QString noEnd = chopped(WriteColourImage(Path("ends.jpg"), 60, 40), QStringLiteral("no_end.jpg"), 2);
    const QString noPadding = chopped(Path("rows.bmp"), QStringLiteral("no_padding.bmp"), 1);
    CFremoraApp& app = Start();
    for (const QString& path :
         {WriteColourImage(Path("whole.bmp"), 60, 40), WriteColourImage(Path("whole.jpg"), 60, 40), progressive, gif,
          WriteTiffSamples(Path("unsigned.tif"), 16, 1), WriteTiffSamples(Path("unsigned8.tif"), 8, 1), noEnd,
          noPadding}) {
        SCOPED_TRACE(path.toStdString());
        m_desktop.m_listMessages.clear();
        EXPECT_TRUE(app.OpenDocumentFile(path)) << m_desktop.m_listMessages.join(u'|').toStdString();
    }
}

namespace {
class FrameFailureTest : public AppTest
{
protected:
    /// Opens a 4-frame RLE file whose third frame does not decode and designs a low-pass on it.
    CFremoraDoc& OpenWithBadThirdFrame()
    {
        m_strPath = WriteRleFrames(Path("rle_bad3.dcm"), 4, 2);
        CFremoraApp& app = Start();
        EXPECT_TRUE(app.OpenDocumentFile(m_strPath)) << m_desktop.m_listMessages.join(u'|').toStdString();
        CFremoraDoc& doc = *app.Document();
        doc.m_pProgressParent = nullptr;
        doc.m_nCutOff = 30;
        doc.m_b1DFilter = false;
        doc.BuildFilterMasks(FILTER_LOW_PASS);
        EXPECT_TRUE(doc.ApplyFilter(true, true, true));
        m_desktop.m_listMessages.clear();
        return doc;
    }
    QString m_strPath;
};
} // namespace

// Create Final Image on frames one of which does not decode makes nothing, keeps the history and
// the working step, and says which frame of which file; showing that frame says the same.
TEST_F(FrameFailureTest, AFrameThatDoesNotDecodeIsNamed)
{
    CFremoraDoc& doc = OpenWithBadThirdFrame();
    ASSERT_EQ(doc.m_nFrames, 4u);
    const std::size_t step = doc.HistoryStep(), size = doc.HistorySize();
    EXPECT_FALSE(doc.CreateFinalFramesShown());
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("The final image could not be made\n") + DisplayFilePath(m_strPath)
                          + QStringLiteral(": frame 3 does not decode")});
    EXPECT_EQ(doc.HistoryStep(), step);
    EXPECT_EQ(doc.HistorySize(), size);
    EXPECT_NE(doc.m_pWorkStep, nullptr);

    m_desktop.m_listMessages.clear();
    EXPECT_FALSE(doc.GoToFrame(2));
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("Frame 3 could not be shown: it does not decode or memory ran out\n")
                          + DisplayFilePath(m_strPath) + QStringLiteral(": frame 3 does not decode")});
    EXPECT_EQ(doc.m_nShownFrame, 0u);
}

// A Cancel of Create Final Image is no failure: nothing is said.
TEST_F(FrameFailureTest, ACancelSaysNothing)
{
    m_strPath = WriteRleFrames(Path("rle_ok.dcm"), 4, -1);
    CFremoraApp& app = Start({m_strPath});
    CFremoraDoc& doc = *app.Document();
    ASSERT_EQ(doc.m_nFrames, 4u);
    doc.m_pProgressParent = nullptr;
    ASSERT_TRUE(doc.PrepareWorkStep());
    doc.m_frameProgress = [](std::uint32_t) { return false; };
    m_desktop.m_listMessages.clear();
    EXPECT_FALSE(doc.CreateFinalFramesShown());
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    doc.m_frameProgress = nullptr;
    EXPECT_TRUE(doc.CreateFinalFramesShown());
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
}

// A PALETTE COLOR image whose entries are gray in reverse order is shown through its entries
// (value 0 white, value 255 black) and filtered as the colours it shows, not as its indices.
TEST_F(AppTest, AGrayPaletteInItsOwnOrderIsShownThroughItsEntries)
{
    CFremoraApp& app = Start({WriteDicom(Path("inv.dcm"), DicomKind::InvertedGrayPalette8, 256, 4)});
    CFremoraDoc& doc = *app.Document();
    ASSERT_NE(doc.m_pBitmap, nullptr);
    ASSERT_EQ(doc.m_pBitmap->width(), 256);
    for (const int x : {0, 1, 100, 254, 255})
        EXPECT_EQ(qGray(doc.m_pBitmap->pixel(x, 2)), 255 - x) << x;
    EXPECT_TRUE(doc.m_vSteps[0]->bColor);
    // Its first step saves as it came and reads back the same values.
    ASSERT_TRUE(doc.PrepareWorkStep());
    ASSERT_TRUE(doc.CreateFinalImage());
    const QImage* pResult = doc.m_vSteps.back()->pResultBitmap.get();
    ASSERT_NE(pResult, nullptr);
    EXPECT_NEAR(qGray(pResult->pixel(0, 2)), 255, 2);
    EXPECT_NEAR(qGray(pResult->pixel(255, 2)), 0, 2);
}

namespace {
struct ThinCase
{
    const char* name;
    int width, height;
    friend void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.name; }
};
class ThinPictureTest : public AppTest, public ::testing::WithParamInterface<ThinCase>
{};
} // namespace

// A picture of 2 rows of 65535 columns (or 65535 rows of one or two columns) opens at the
// smallest zoom, where it would be a tenth of a pixel thin: it is drawn at least one screen
// pixel thick, its grays visible.
TEST_P(ThinPictureTest, ShowsAtItsFittedZoom)
{
    const ThinCase& c = GetParam();
    CFremoraApp& app = Start({WriteDicom(Path("thin.dcm"), DicomKind::Gray8, c.width, c.height)});
    CFremoraDoc& doc = *app.Document();
    ASSERT_NE(doc.m_pBitmap, nullptr);
    auto* pView = dynamic_cast<CImageView*>(FindImageView(doc));
    ASSERT_NE(pView, nullptr);
    pView->resize(600, 400);
    pView->show();
    QApplication::processEvents();
    const QImage shot = pView->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> grays;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p))
                grays.insert(p);
        }
    EXPECT_GT(grays.size(), 10) << "the view shows " << grays.size() << " grays";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThinPictureTest,
                         ::testing::Values(ThinCase{"TwoRows", 65535, 2}, ThinCase{"OneColumn", 1, 65535},
                                           ThinCase{"TwoColumns", 2, 65535}),
                         [](const auto& info) { return std::string(info.param.name); });
