// What the document keeps of the file it opened: TIFF pictures of 8 and 16 bits, 16-bit gray
// samples filtered and saved as samples, pictures turned upright, and the first step saved as
// the file's own content.
#include "AppTestUtil.h"
#include "app/CCommandRouter.h"
#include "app/CFremoraDoc.h"
#include "app/CommandIds.h"
#include "pixel/image/MCImage.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace {
/// A 16-bit gray picture whose sample at (x, y) is value(x, y).
QImage Gray16(int width, int height, const std::function<int(int, int)>& value)
{
    QImage image(width, height, QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<quint16*>(image.scanLine(y))[x] = quint16(value(x, y));
    return image;
}

/// The image written by Qt in the format the path's extension names.
QString WriteImage(const QString& path, const QImage& image)
{
    QImageWriter writer(path);
    EXPECT_TRUE(writer.write(image)) << path.toStdString() << ": " << writer.errorString().toStdString();
    return path;
}

/// The samples of a 16-bit gray picture as little-endian words, row by row, in a file.
QString WriteSamples(const QString& path, const QImage& image)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    for (int y = 0; y < image.height(); ++y)
        file.write(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 2);
    return path;
}

/// PIL's format and mode of a picture file and whether its gray samples are those of raw.
std::string PeerSamples(const QString& picture, const QString& raw)
{
    return CommandOutput(
        TestScriptCommand("support/picture_cases.py", "samples " + Quoted(picture) + " " + Quoted(raw)));
}

/// The file's inode: a save writes a new file and renames it into place, so a new inode.
ino_t InodeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(EncodeFilePath(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int Sample16(const MCImage& image, int x, int y)
{
    const MCIMAGEHEADER* pHeader = image.Header();
    quint16 v;
    std::memcpy(&v, pHeader->Pixels() + 2 * (std::size_t(y) * pHeader->Width() + x), 2);
    return v;
}

struct TiffCase
{
    const char* name;
    QImage::Format format;
    bool bColor;
    bool bSamples16; ///< opened as a 16-bit gray frame
    friend void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }
};

class TiffOpenTest : public AppTest, public ::testing::WithParamInterface<TiffCase>
{};
} // namespace

// TIFF opens in 8 and 16 bits, gray and colour; 16-bit gray as its samples.
TEST_P(TiffOpenTest, Opens)
{
    const TiffCase& c = GetParam();
    QImage image(40, 24, c.format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 1500), quint16(y * 2500), quint16(30000)));
    const QString path = WriteImage(Path(QString::fromLatin1(c.name) + ".tif"), image);
    CFremoraApp& app = Start({path});
    CFremoraDoc& doc = *app.Document();
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
    ASSERT_EQ(doc.m_vSteps.size(), 1u);
    EXPECT_EQ(doc.m_vSteps[0]->bColor, c.bColor);
    EXPECT_EQ(doc.m_nWidth, 64u);
    EXPECT_EQ(doc.m_nHeight, 32u);
    ASSERT_EQ(doc.m_pPictureImage != nullptr, c.bSamples16);
    const QPoint at(7, 5);
    if (c.bSamples16)
        EXPECT_EQ(Sample16(*doc.m_pImage, at.x(), at.y()), image.pixelColor(at).rgba64().red());
    else
        EXPECT_EQ(doc.m_pBitmap->pixelColor(at).rgb(), image.convertToFormat(QImage::Format_RGB32).pixel(at));
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffOpenTest,
                         ::testing::Values(TiffCase{"Gray8", QImage::Format_Grayscale8, false, false},
                                           TiffCase{"Rgb8", QImage::Format_RGB888, true, false},
                                           TiffCase{"Gray16", QImage::Format_Grayscale16, false, true},
                                           TiffCase{"Rgb16", QImage::Format_RGBX64, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit gray picture keeps every sample: it is shown through a window over its range that the
// level-window tool changes, filtered on its samples, left untouched by Save at step 0, and saved
// at 16 bits in PNG and TIFF, unedited and after an identity step. PIL reads what was saved.
TEST_F(AppTest, Gray16PicturesKeepEverySample)
{
    // The ramp of the report: 300 levels from 0 to 59800.
    const QImage ramp = Gray16(300, 200, [](int x, int) { return x * 200; });
    // Every value at least once, the ends included, on sides the transform takes as they are.
    const QImage noise = Gray16(64, 32, [](int x, int y) {
        const int i = y * 64 + x;
        return i == 0 ? 0 : i == 1 ? 65535 : int((std::uint32_t(i) * 2654435761u) >> 16);
    });
    const QString rampSamples = WriteSamples(Path("ramp.raw"), ramp);
    const QString noiseSamples = WriteSamples(Path("noise.raw"), noise);
    for (const char* type : {"png", "tif"}) {
        SCOPED_TRACE(type);
        const QString suffix = QString::fromLatin1(type);
        const QString other = suffix == "png" ? QStringLiteral("tif") : QStringLiteral("png");
        const std::string format = suffix == "png" ? "PNG I " : "TIFF I;16 ";
        const std::string otherFormat = suffix == "png" ? "TIFF I;16 " : "PNG I ";
        const QString source = WriteImage(Path("ramp." + suffix), ramp);
        CFremoraApp& app = Start({source});
        CFremoraDoc& doc = *app.Document();
        ASSERT_NE(doc.m_pPictureImage, nullptr);
        const MCIMAGEHEADER& header = *doc.m_pImage->Header();
        EXPECT_EQ(header.MinValue(), 0);
        EXPECT_EQ(header.MaxValue(), 59800);
        ASSERT_NE(doc.m_vSteps[0]->pFFTImage, nullptr);
        EXPECT_EQ(+doc.m_vSteps[0]->pFFTImage->Header()->Bits(), 16);
        EXPECT_EQ(qGray(doc.m_pBitmap->pixel(0, 0)), 0);
        EXPECT_EQ(qGray(doc.m_pBitmap->pixel(299, 0)), 255);
        EXPECT_EQ(qGray(doc.m_pBitmap->pixel(150, 0)), 128);
        EXPECT_EQ(CreateCurrentImage(doc), nullptr) << "printing is for DICOM images";
        doc.SetWindowLevel(100, 10);
        EXPECT_EQ(qGray(doc.CurrentPicture()->pixel(150, 0)), 255);

        // Save at step 0: the file already holds it and is not written.
        const QByteArray bytes = FileBytes(source);
        const ino_t inode = InodeOf(source);
        ASSERT_TRUE(doc.OnSaveDocument(source));
        EXPECT_EQ(InodeOf(source), inode);
        EXPECT_EQ(FileBytes(source), bytes);
        // Save As: the same samples in either 16-bit format, the shown levels in JPEG.
        ASSERT_TRUE(doc.OnSaveDocument(Path("same." + suffix)));
        EXPECT_EQ(PeerSamples(Path("same." + suffix), rampSamples), format + "ok\n");
        ASSERT_TRUE(doc.OnSaveDocument(Path("other." + other)));
        EXPECT_EQ(PeerSamples(Path("other." + other), rampSamples), otherFormat + "ok\n");
        ASSERT_TRUE(doc.OnSaveDocument(Path("shown.jpg")));
        EXPECT_EQ(PeerSamples(Path("shown.jpg"), rampSamples).substr(0, 7), "JPEG L ");

        // After an identity step, in both formats.
        ASSERT_TRUE(doc.OnOpenDocument(WriteImage(Path("noise." + suffix), noise)));
        ASSERT_TRUE(doc.PrepareWorkStep());
        ASSERT_TRUE(doc.CreateFinalImage());
        ASSERT_TRUE(doc.OnSaveDocument(Path("identity." + suffix)));
        EXPECT_EQ(PeerSamples(Path("identity." + suffix), noiseSamples), format + "ok\n");
        ASSERT_TRUE(doc.OnSaveDocument(Path("identity." + other)));
        EXPECT_EQ(PeerSamples(Path("identity." + other), noiseSamples), otherFormat + "ok\n");
        EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
        m_pApp.reset();
    }
}

// Once another step was saved over the opened file, step 0 saved there again is written: the file
// no longer holds it.
TEST_F(AppTest, StepZeroIsWrittenBackOverAFileThatHoldsAnotherStep)
{
    const QImage noise = Gray16(64, 32, [](int x, int y) { return (x * 977 + y * 3119) % 60000; });
    const QString source = WriteImage(Path("n.png"), noise);
    CFremoraApp& app = Start({source});
    CFremoraDoc& doc = *app.Document();
    ASSERT_TRUE(doc.PrepareWorkStep());
    std::memset(doc.m_pWorkStep->pReGray.get(), 0, doc.m_nWidth * sizeof(double)); // one row of the spectrum
    ASSERT_TRUE(doc.CreateFinalImage());
    ASSERT_TRUE(doc.OnSaveDocument(source));
    const QString samples = WriteSamples(Path("n.raw"), noise);
    ASSERT_NE(PeerSamples(source, samples), "PNG I ok\n");

    app.Router()->Execute(cmd::kEditUndo);
    ASSERT_EQ(doc.m_nCurrentStep, 0u);
    ASSERT_TRUE(doc.OnSaveDocument(source));
    EXPECT_EQ(PeerSamples(source, samples), "PNG I ok\n");
}

// A photo taken on its side opens upright, as its orientation tag says; Save As to its own
// format at step 0 copies the file, tag and all.
TEST_F(AppTest, PhotoOnItsSideOpensUpright)
{
    const QString photo = Path("side.jpg");
    ASSERT_EQ(CommandOutput(TestScriptCommand("support/picture_cases.py", "sideways " + Quoted(photo))), "");
    CFremoraApp& app = Start({photo});
    CFremoraDoc& doc = *app.Document();
    ASSERT_NE(doc.m_pBitmap, nullptr);
    EXPECT_EQ(doc.m_pBitmap->size(), QSize(16, 32));
    EXPECT_EQ(doc.CurrentPicture()->size(), QSize(16, 32));
    EXPECT_EQ(doc.m_nWidth, 16u);
    EXPECT_EQ(doc.m_nHeight, 32u);
    const QColor top = doc.m_pBitmap->pixelColor(8, 4);
    const QColor bottom = doc.m_pBitmap->pixelColor(8, 27);
    EXPECT_TRUE(top.red() > 200 && top.blue() < 60) << top.name().toStdString();
    EXPECT_TRUE(bottom.blue() > 200 && bottom.red() < 60) << bottom.name().toStdString();

    ASSERT_TRUE(doc.OnSaveDocument(Path("copy.jpeg")));
    EXPECT_EQ(FileBytes(Path("copy.jpeg")), FileBytes(photo));
}

// Before any final image the document saves the opened data set itself: the source's own pixel
// data (YBR and palette colour stay what they are, never turned into RGB) and elements, as the
// same instance; over its own file, which holds all that already, it writes nothing.
TEST_F(AppTest, UnprocessedDicomIsSavedAsItCame)
{
    ASSERT_EQ(CommandOutput(TestScriptCommand("support/value_cases.py", "make " + Quoted(m_filesDir.path()))), "");
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    for (const char* name : {"ybr", "pal", "s16"}) {
        SCOPED_TRACE(name);
        const QString source = Path(QString::fromLatin1(name) + ".dcm");
        const QString output = Path(QString::fromLatin1(name) + "_step0.dcm");
        ASSERT_TRUE(doc.OnOpenDocument(source));
        ASSERT_TRUE(doc.OnSaveDocument(output));
        EXPECT_EQ(
            CommandOutput(TestScriptCommand("support/value_cases.py", "kept " + Quoted(source) + " " + Quoted(output))),
            "ok\n");
        const ino_t inode = InodeOf(source);
        ASSERT_TRUE(doc.OnSaveDocument(source));
        EXPECT_EQ(InodeOf(source), inode);
    }
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
}

namespace {
struct MisnamedCase
{
    const char* name;
    std::function<QString(const QString& folder)> make;
    bool bDicom; ///< a DICOM file, which stays one when a filtered image is saved over it
    friend void PrintTo(const MisnamedCase& c, std::ostream* os) { *os << c.name; }
};

// clang-format off
const MisnamedCase kMisnamed[] = {
    {"DicomNamedPng", [](const QString& d) { return WriteDicom(d + "/ct.png", DicomKind::Unsigned12, 40, 24); }, true},
    {"Gray16PngNamedJpg", [](const QString& d) {
         const QString path = d + "/scan.jpg";
         QImageWriter writer(path, "png");
         EXPECT_TRUE(writer.write(Gray16(40, 24, [](int x, int y) { return x * 1500 + y; })));
         return path;
     }, false},
    {"JpegNamedPng", [](const QString& d) {
         const QString path = d + "/photo.png";
         QImage image(40, 24, QImage::Format_RGB32);
         image.fill(qRgb(40, 90, 160));
         EXPECT_TRUE(QImageWriter(path, "jpeg").write(image));
         return path;
     }, false},
};
// clang-format on

class MisnamedSaveTest : public AppTest, public ::testing::WithParamInterface<MisnamedCase>
{};
} // namespace

// A file whose name says another format than it holds: Save over it unchanged leaves it as it is,
// and a DICOM file saved over after filtering is still a DICOM file, its elements kept.
TEST_P(MisnamedSaveTest, SaveOverItKeepsWhatItIs)
{
    const MisnamedCase& c = GetParam();
    const QString source = c.make(m_filesDir.path());
    CFremoraApp& app = Start({source});
    CFremoraDoc& doc = *app.Document();
    ASSERT_EQ(doc.m_vSteps.size(), 1u) << m_desktop.m_listMessages.join(u'\n').toStdString();
    const QByteArray bytes = FileBytes(source);
    const ino_t inode = InodeOf(source);
    ASSERT_TRUE(doc.OnSaveDocument(source));
    EXPECT_EQ(InodeOf(source), inode);
    EXPECT_EQ(FileBytes(source), bytes);
    EXPECT_FALSE(doc.IsModified());
    if (c.bDicom) {
        ASSERT_TRUE(doc.PrepareWorkStep());
        ASSERT_TRUE(doc.CreateFinalImage());
        ASSERT_TRUE(doc.OnSaveDocument(source));
        const QByteArray saved = FileBytes(source);
        EXPECT_EQ(saved.mid(128, 4), "DICM");
        EXPECT_TRUE(saved.contains("DOE^JANE"));
    }
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, MisnamedSaveTest, ::testing::ValuesIn(kMisnamed),
                         [](const auto& info) { return std::string(info.param.name); });

// A TIFF of three pages opens at its first; Save over it unchanged leaves it whole, and once
// filtered it is refused with the reason rather than cut to the open page; Save As writes it.
TEST_F(AppTest, PicturesOfSeveralImagesAreNotSavedOverAsOne)
{
    const QString source = Path("pages.tif");
    ASSERT_EQ(CommandOutput(TestScriptCommand("support/picture_cases.py", "pages " + Quoted(source))), "");
    CFremoraApp& app = Start({source});
    CFremoraDoc& doc = *app.Document();
    ASSERT_NE(doc.m_pBitmap, nullptr);
    EXPECT_EQ(qGray(doc.m_pBitmap->pixel(3, 3)), 80);
    const QByteArray bytes = FileBytes(source);
    ASSERT_TRUE(doc.OnSaveDocument(source));
    EXPECT_EQ(FileBytes(source), bytes);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();

    ASSERT_TRUE(doc.PrepareWorkStep());
    ASSERT_TRUE(doc.CreateFinalImage());
    EXPECT_FALSE(doc.OnSaveDocument(source));
    EXPECT_EQ(FileBytes(source), bytes);
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("The file could not be saved\n") + DisplayFilePath(source)
                          + QStringLiteral(": it holds 3 images and only the first is open; save it under another "
                                           "name with Save As")});
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.OnSaveDocument(Path("page1.tif")));
}

// A TGA file opens as the TGA its name says, though a probe of its bytes alone would take it for
// an icon.
TEST_F(AppTest, TgaPicturesOpen)
{
    constexpr int kWidth = 13, kHeight = 9;
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // uncompressed true colour
    bytes[12] = kWidth;
    bytes[14] = kHeight;
    bytes[16] = 24;
    bytes[17] = 0x20; // the first row at the top
    for (int i = 0; i < kWidth * kHeight; ++i)
        bytes += QByteArray("\x1E\xC8\x0A", 3); // B, G, R
    // The footer of a TGA 2.0 file, which Qt's reader asks for: no extension, no developer area.
    bytes += QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
    const QString path = Path("pic.tga");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    CFremoraApp& app = Start({path});
    CFremoraDoc& doc = *app.Document();
    ASSERT_NE(doc.m_pBitmap, nullptr) << m_desktop.m_listMessages.join(u'\n').toStdString();
    EXPECT_EQ(doc.m_pBitmap->size(), QSize(kWidth, kHeight));
    EXPECT_EQ(doc.m_pBitmap->pixel(5, 4), qRgb(10, 200, 30));
}

// A picture is read with the program's own limits, not the picture reader's 128 MB: here the
// reader's limit is lowered to 1 MB and a picture of 2.4 MB opens. One whose pixels would take
// more than the program may spend is refused for that, saying what it needs (1000 x 600 of 32
// bits, 2.3 MiB) and the budget.
TEST_F(AppTest, PicturesAreReadWithTheProgramsOwnMemoryLimit)
{
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const QString path = WriteColourImage(Path("photo.jpg"), 1000, 600);
    CFremoraApp& app = Start({path});
    CFremoraDoc& doc = *app.Document();
    EXPECT_NE(doc.m_pBitmap, nullptr) << m_desktop.m_listMessages.join(u'\n').toStdString();

    doc.m_nMemoryBudget = std::uint64_t{1} << 20;
    m_desktop.m_listMessages.clear();
    EXPECT_FALSE(app.OpenDocumentFile(WriteColourImage(Path("other.jpg"), 1000, 600)));
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("The file is too large to open\n") + DisplayFilePath(Path("other.jpg"))
                          + QStringLiteral(": reading it would need 3 MiB, more than the program may use: the "
                                           "budget is 1 MiB (half of the physical memory)")});
    QImageReader::setAllocationLimit(limit);
}
