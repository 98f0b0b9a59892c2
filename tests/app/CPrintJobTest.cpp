// Printing the current image: the page geometry, a real print to a PDF file read back as
// pixels, and when Print does nothing or says it failed.
#include "AppTestUtil.h"
#include "app/CCommandRouter.h"
#include "app/CFremoraDoc.h"
#include "app/CDlgNetProgress.h"
#include "app/CPrintJob.h"
#include "app/CommandIds.h"
#include "pixel/image/MCBitmap.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

using namespace cmd;

namespace {
struct AreaCase
{
    const char* name;
    PrinterMetrics metrics;
    RECT page, printable;
};

const AreaCase kAreaCases[] = {
    // Offsets of 4 mm are below 6 mm: margins of 5 mm.
    {"600 dpi", {600, 600, 4800, 6600, 100, 100}, {0, 0, 203, 279}, {5, 5, 198, 274}},
    // Each direction through its own resolution.
    {"600 x 1200 dpi", {600, 1200, 4800, 13200, 100, 200}, {0, 0, 203, 279}, {5, 5, 198, 274}},
    // 5.50 mm rounds to 6 and counts; 5.46 mm rounds to 5 and does not.
    {"offsets at 6 mm", {600, 600, 4800, 6600, 130, 129}, {0, 0, 203, 279}, {6, 5, 197, 274}},
    {"wide offsets", {300, 300, 2400, 3300, 150, 300}, {0, 0, 203, 279}, {13, 25, 190, 254}},
    {"no resolution", {0, 0, 4800, 6600, 100, 100}, {}, {}},
};

struct DestinationCase
{
    const char* name;
    RECT printableMM;
    int nDpiX, nDpiY, nWidth, nHeight;
    RECT expected;
};

const DestinationCase kDestinationCases[] = {
    // Printable area 118, 118, 4677, 6472 in dots; the square is centred down the page.
    {"square", {5, 5, 198, 274}, 600, 600, 512, 512, {118, 1015, 4677, 5574}},
    {"wide", {5, 5, 198, 274}, 600, 600, 1024, 256, {118, 2725, 4677, 3864}},
    {"tall", {5, 5, 198, 274}, 600, 600, 256, 1024, {1603, 118, 3191, 6472}},
    // However thin, an image covers at least one dot each way: a blank page would pass for a print.
    {"one row, 12000 wide", {5, 5, 198, 274}, 600, 600, 12000, 1, {118, 3294, 4677, 3295}},
    {"two rows, 30000 wide", {5, 5, 198, 274}, 600, 600, 30000, 2, {118, 3294, 4677, 3295}},
    {"one column, 12000 tall", {5, 5, 198, 274}, 600, 600, 1, 12000, {2397, 118, 2398, 6472}},
    {"empty image", {5, 5, 198, 274}, 600, 600, 0, 512, {}},
    {"no resolution", {5, 5, 198, 274}, 0, 600, 512, 512, {}},
    {"no room inside the margins", {5, 5, 4, 274}, 600, 600, 512, 512, {}},
};

QString RectText(const RECT& rc)
{
    return QStringLiteral("%1,%2,%3,%4").arg(rc.left).arg(rc.top).arg(rc.right).arg(rc.bottom);
}

/// Answers the print dialog with a PDF file on A4 paper with margins of dMarginMM.
std::function<bool(QPrinter&)> PrintToPdf(const QString& path, double dMarginMM, bool bAccept = true)
{
    return [=](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Portrait);
        printer.setPageMargins(QMarginsF(dMarginMM, dMarginMM, dMarginMM, dMarginMM), QPageLayout::Millimeter);
        return bAccept;
    };
}

int ColourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}
} // namespace

TEST(PrintGeometry, PageAndPrintableAreaInMillimetres)
{
    for (const AreaCase& c : kAreaCases) {
        RECT page{1, 1, 1, 1}, printable{1, 1, 1, 1};
        GetPrintableAreaMM(c.metrics, &page, &printable);
        EXPECT_EQ(RectText(page), RectText(c.page)) << c.name;
        EXPECT_EQ(RectText(printable), RectText(c.printable)) << c.name;
    }
}

TEST(PrintGeometry, BitmapFittedAndCentredInThePrintableArea)
{
    for (const DestinationCase& c : kDestinationCases)
        EXPECT_EQ(RectText(GetBitmapDestination(c.printableMM, c.nDpiX, c.nDpiY, c.nWidth, c.nHeight)),
                  RectText(c.expected))
            << c.name;
}

TEST(PrintGeometry, DibPixelsWhicheverWayUpAndOnlyWhenComplete)
{
    // A 32-bit DIB stored top row first: the unused fourth byte must not make pixels clear.
    MCBitmap bitmap{QImage()};
    bitmap.m_pDIB = CreateDIB32(3, 2);
    ASSERT_NE(bitmap.m_pDIB, nullptr);
    auto* pHeader = reinterpret_cast<BITMAPINFOHEADER*>(bitmap.m_pDIB);
    bitmap.m_nSize = GetDIBSize(pHeader);
    pHeader->biHeight = -2;
    BYTE* pBits = bitmap.GetBits();
    pBits[0] = 10, pBits[1] = 20, pBits[2] = 30;                   // top left: B, G, R
    pBits[12 + 8] = 200, pBits[12 + 9] = 100, pBits[12 + 10] = 50; // bottom right
    QImage image = DibToImage(bitmap);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(30, 20, 10));
    EXPECT_EQ(image.pixel(2, 1), qRgb(50, 100, 200));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));

    // An 8-bit DIB with a two-entry table: bytes past it are black, not read past the table.
    MCBitmap gray{QImage()};
    gray.m_pDIB = CreateDIB8(4, 1);
    auto* pGray = reinterpret_cast<BITMAPINFOHEADER*>(gray.m_pDIB);
    gray.m_nSize = GetDIBSize(pGray);
    pGray->biClrUsed = 2;
    std::memset(gray.m_pDIB + sizeof(BITMAPINFOHEADER), 0xFF, 8); // entries 0 and 1 white
    gray.GetBits()[0] = 1;
    gray.GetBits()[1] = 200;
    image = DibToImage(gray);
    ASSERT_EQ(image.width(), 4);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));

    // A block shorter than its header says gives nothing to print.
    bitmap.m_nSize -= 1;
    EXPECT_TRUE(DibToImage(bitmap).isNull());
    MCBitmap none{QImage()};
    EXPECT_TRUE(DibToImage(none).isNull());
}

// The printed page, read back at 100 dots per inch, shows the image centred in the printable
// area, whole, pixel for pixel (no smoothing) within one level of the picture the window shows
// (a MONOCHROME1 image with its gray levels inverted, as shown).
TEST_F(AppTest, PrintPutsTheWholeImageCentredOnOnePage)
{
    const std::pair<const char*, DicomKind> kinds[] = {
        {"16-bit gray", DicomKind::Signed16}, {"rgb", DicomKind::Rgb}, {"MONOCHROME1", DicomKind::Monochrome1}};
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        m_pApp.reset();
        m_desktop.m_listMessages.clear();
        CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("%1.dcm").arg(int(kind))), kind, 16, 12)});
        const QImage shown = app.Document()->CurrentImageRGB();
        ASSERT_EQ(shown.size(), QSize(16, 12));

        const QString pdf = Path(QStringLiteral("%1.pdf").arg(int(kind)));
        m_desktop.m_onPrintDialog = PrintToPdf(pdf, 10);
        ASSERT_TRUE(app.Router()->Execute(kFilePrint));
        EXPECT_EQ(m_desktop.m_nPrintDialogs, 1);
        m_desktop.m_nPrintDialogs = 0;
        EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
        const QString info = QString::fromStdString(CommandOutput("pdfinfo " + Quoted(pdf)));
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("\\nPages: +1\\n")))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title: +Fremora\\n")))) << info.toStdString();

        const QString png = Path(QStringLiteral("page%1").arg(int(kind)));
        CommandOutput("pdftoppm -r 100 -png -singlefile " + Quoted(pdf) + " " + Quoted(png));
        const QImage page(png + QStringLiteral(".png"));
        ASSERT_EQ(page.width(), 827);   // 210 mm
        ASSERT_GE(page.height(), 1169); // 297 mm

        // A4 with 10 mm margins: the paintable area starts 10 mm in, and the printable area lies
        // a further 10 mm inside it on every side: 20 to 190 mm across, 20 to 277 mm down. A
        // 16 x 12 image fills the width (170 mm, 127.5 mm high) and is centred down.
        const double dPixelMM = 170.0 / 16;
        const double dLeftMM = 20, dTopMM = 20 + (257 - 12 * dPixelMM) / 2;
        const auto toDots = [](double dMM) { return int(std::lround(dMM * 100 / 25.4)); };
        int nWorst = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                for (const double dInside : {0.2, 0.8}) // near the pixel's corners: smoothing would blend
                {
                    const QPoint at(toDots(dLeftMM + (x + dInside) * dPixelMM),
                                    toDots(dTopMM + (y + dInside) * dPixelMM));
                    nWorst = std::max(nWorst, ColourDistance(page.pixel(at), shown.pixel(x, y)));
                }
        EXPECT_LE(nWorst, 1);
        // Nothing beyond the image: paper white a millimetre outside each edge.
        const double dRightMM = 190, dBottomMM = dTopMM + 12 * dPixelMM;
        const int nInsideX = toDots(dLeftMM + 5), nInsideY = toDots(dTopMM + 5);
        for (const QPoint at : {QPoint(toDots(dLeftMM - 1), nInsideY), QPoint(toDots(dRightMM + 1), nInsideY),
                                QPoint(nInsideX, toDots(dTopMM - 1)), QPoint(nInsideX, toDots(dBottomMM + 1))})
            EXPECT_EQ(page.pixel(at), qRgb(255, 255, 255)) << at.x() << "," << at.y();
    }

    // The next Print starts from the printer chosen last.
    QString lastFile;
    m_desktop.m_onPrintDialog = [&](QPrinter& printer) {
        lastFile = printer.outputFileName();
        return false;
    };
    m_pApp->Router()->Execute(kFilePrint);
    EXPECT_EQ(lastFile, Path(QStringLiteral("%1.pdf").arg(int(DicomKind::Monochrome1))));
}

TEST_F(AppTest, PrintDoesNothingWhenCancelledOrWithoutADicomImage)
{
    // Without an image from a DICOM file the command is disabled, and run anyway it shows no
    // dialog.
    CFremoraApp& app = Start();
    const QString pdf = Path(QStringLiteral("out.pdf"));
    m_desktop.m_onPrintDialog = PrintToPdf(pdf, 10);
    EXPECT_FALSE(app.Router()->Execute(kFilePrint));
    app.OnFilePrint();
    ASSERT_TRUE(app.OpenDocumentFile(WriteColourImage(Path(QStringLiteral("c.png")), 16, 12)));
    EXPECT_FALSE(app.Router()->Execute(kFilePrint));
    app.OnFilePrint();
    EXPECT_EQ(m_desktop.m_nPrintDialogs, 0);

    // Cancel: no file, no message.
    ASSERT_TRUE(app.OpenDocumentFile(WriteDicom(Path(QStringLiteral("g.dcm")), DicomKind::Gray8, 16, 12)));
    m_desktop.m_onPrintDialog = PrintToPdf(pdf, 10, false);
    EXPECT_TRUE(app.Router()->Execute(kFilePrint));
    EXPECT_EQ(m_desktop.m_nPrintDialogs, 1);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
}

// A PDF file that cannot be written fails with the file and the reason, also when the failure
// comes only once the page is written (a full disk, here the device that is always full).
TEST_F(AppTest, PrintToAFileThatCannotBeWrittenSaysWhichAndWhy)
{
    const QString full = Path(QStringLiteral("full.pdf"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    const QString pipe = Path(QStringLiteral("pipe.pdf")); // nobody reads it
    ASSERT_EQ(::mkfifo(EncodeFilePath(pipe).constData(), 0600), 0);
    const struct
    {
        const char* name;
        QString path;
        const char* reason;
    } cases[] = {
        {"missing folder", Path(QStringLiteral("missing/folder/out.pdf")), "No such file or directory"},
        {"full disk", full, "No space left on device"},
        {"pipe nobody reads", pipe, "No such device or address"},
    };
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("g.dcm")), DicomKind::Gray8, 16, 12)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop.m_listMessages.clear();
        m_desktop.m_onPrintDialog = PrintToPdf(c.path, 10);
        app.Router()->Execute(kFilePrint);
        EXPECT_EQ(m_desktop.m_listMessages,
                  QStringList{QStringLiteral("The image couldn't be printed\n%1: %2").arg(c.path, c.reason)});
        EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
    }
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("missing"))));
}

// A large image is printed band by band under a progress with Cancel; a cancelled print leaves
// the file as it was (or makes none) and says nothing.
TEST_F(AppTest, PrintIsFollowedAndCancelledBandByBand)
{
    QImage image(1000, 10000, QImage::Format_Grayscale8);
    image.fill(100);
    CPrintJob job(image);
    ASSERT_EQ(job.BandCount(), 3);
    const QString kept = Path(QStringLiteral("kept.pdf"));
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("before");
    }
    for (const QString& path : {kept, Path(QStringLiteral("new.pdf"))}) {
        SCOPED_TRACE(path.toStdString());
        const bool bExisted = QFileInfo::exists(path);
        QPrinter printer(QPrinter::HighResolution);
        ASSERT_TRUE(PrintToPdf(path, 10)(printer));
        std::vector<int> bands;
        EXPECT_FALSE(job.Print(printer, [&bands](int nBand) {
            bands.push_back(nBand);
            return nBand < 1;
        }));
        EXPECT_EQ(bands, (std::vector<int>{0, 1}));
        EXPECT_TRUE(job.WasCancelled());
        EXPECT_TRUE(job.FailureReason().isEmpty()) << job.FailureReason().toStdString();
        EXPECT_EQ(QFileInfo::exists(path), bExisted);
        EXPECT_EQ(printer.outputFileName(), path); // the next print proposes it again
    }
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("before"));

    // The command runs the print under the progress window, whose Cancel leaves no message.
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("g.dcm")), DicomKind::Gray8, 16, 12)});
    QString caption;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (CDlgNetProgress* pProgress = CDlgNetProgress::Running(); pProgress && caption.isEmpty()) {
            caption = pProgress->windowTitle();
            pProgress->m_ctlCancel.click();
        }
    });
    watch.start();
    m_desktop.m_onPrintDialog = PrintToPdf(Path(QStringLiteral("g.pdf")), 10);
    app.Router()->Execute(kFilePrint);
    watch.stop();
    EXPECT_EQ(caption, QStringLiteral("Print"));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
}
