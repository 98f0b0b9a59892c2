// The value under the cursor in the image view: a gray frame's stored sample, rescaled with its
// unit where the data set says so, in the opened and the processed pane; red, green and blue for
// colour.
#include "AppTestUtil.h"
#include "PaneViewTestUtil.h"
#include "app/CFremoraDoc.h"
#include "app/CImageView.h"
#include "app/CMainFrame.h"
#include "app/CursorValue.h"

#include <QMouseEvent>

namespace {

struct GrayCase
{
    const char* name;
    const char* modality;
    const char* slope;     ///< null: no Rescale Slope
    const char* intercept; ///< null: no Rescale Intercept
    const char* type;      ///< null: no Rescale Type
    int x, y;
    const char* text; ///< at (x, y), sample (y x 100 + x) mod 4096
};

/// A 100 x 60 frame (not a power of two, so the working frame has margins) of 12-bit samples.
QString WriteGray(const QString& path, const GrayCase& c)
{
    CDicomFile file;
    file.BuildFileMetaGroup("1.2.840.10008.1.2.1", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.6");
    TestDataSet set(file);
    set.Text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7").Text(0x0008, 0x0018, "1.2.3.4.6");
    set.Text(0x0008, 0x0060, c.modality).Image(60, 100, 1, 16, "MONOCHROME2", 12);
    if (c.slope)
        set.Text(0x0028, 0x1053, c.slope);
    if (c.intercept)
        set.Text(0x0028, 0x1052, c.intercept);
    if (c.type)
        set.Text(0x0028, 0x1054, c.type);
    std::vector<int> samples;
    for (int i = 0; i < 6000; ++i)
        samples.push_back(i % 4096);
    set.Frames(FrameList(1, Le16Bytes(samples))).Done();
    file.m_bDropPixelData = false;
    EXPECT_TRUE(file.SaveAs(path));
    return path;
}

} // namespace

TEST_F(AppTest, CursorValueOfGrayFramesWithTheirRescale)
{
    const GrayCase cases[] = {
        {"CtInHounsfieldUnits", "CT", "1", "-1024", nullptr, 3, 2, "Value: 203 (-821 HU)"},
        {"CtLastPixel", "CT", "1", "-1024", nullptr, 99, 59, "Value: 1903 (879 HU)"},
        {"MrWithoutRescale", "MR", nullptr, nullptr, nullptr, 10, 1, "Value: 110"},
        {"MrIdentityRescale", "MR", "1", "0", nullptr, 10, 1, "Value: 110"},
        {"UnitFromRescaleType", "PT", "0.5", "0", "BQML", 10, 1, "Value: 110 (55 BQML)"},
        {"UnspecifiedUnit", "MR", "2", "1", "US", 10, 1, "Value: 110 (rescaled: 221)"},
        {"OutsideTheImage", "CT", "1", "-1024", nullptr, 100, 0, ""},
    };
    CFremoraApp& app = Start();
    for (const GrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(app.OpenDocumentFile(WriteGray(Path(QString::fromLatin1(c.name) + ".dcm"), c)));
        const CFremoraDoc& doc = *app.Document();
        EXPECT_EQ(CursorValueText(doc, false, c.x, c.y).toStdString(), c.text);
        // The opened image is the first step's result: the processed pane reads it from the
        // centre of the working frame.
        EXPECT_EQ(CursorValueText(doc, true, c.x, c.y).toStdString(), c.text);
    }
}

TEST_F(AppTest, CursorValueOfColourIsPerChannel)
{
    CFremoraApp& app = Start();
    ASSERT_TRUE(app.OpenDocumentFile(WriteDicom(Path("rgb.dcm"), DicomKind::Rgb, 40, 30)));
    const CFremoraDoc& doc = *app.Document();
    // Pixel i = y x 40 + x holds i, 3i and 255 - i (each mod 256).
    EXPECT_EQ(CursorValueText(doc, false, 5, 2).toStdString(), "R: 85  G: 255  B: 170");
    EXPECT_EQ(CursorValueText(doc, true, 5, 2).toStdString(), "R: 85  G: 255  B: 170");
    EXPECT_EQ(CursorValueText(doc, false, -1, 2).toStdString(), "");
}

// The status bar shows the value of the pixel under the mouse, and none outside the picture.
TEST_F(AppTest, StatusBarShowsTheValueUnderTheMouse)
{
    const GrayCase ct{"Ct", "CT", "1", "-1024", nullptr, 0, 0, ""};
    CFremoraApp& app = Start({WriteGray(Path("ct.dcm"), ct)});
    auto pView = MakeView<CImageView>(*app.Document(), 1, 300, 300);
    pView->SetDisplayMode(DISPLAY_ORIGINAL);
    pView->ResetForImage();
    const RECT& rc = pView->m_layout.Pane(0)->m_rcPane;
    const auto hover = [&](int dx, int dy) {
        const QPoint pt(rc.left + dx, rc.top + dy);
        QMouseEvent move(QEvent::MouseMove, pt, pView->mapToGlobal(pt), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(pView.get(), &move);
        QCoreApplication::processEvents();
    };
    hover(150, 150);
    const int x = g_pMainFrame->m_nCursorX, y = g_pMainFrame->m_nCursorY;
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    const int stored = (y * 100 + x) % 4096;
    EXPECT_EQ(g_pMainFrame->m_strCursorValue, QStringLiteral("Value: %1 (%2 HU)").arg(stored).arg(stored - 1024));
    hover(1, 1); // the pane's edge shows no picture
    EXPECT_EQ(g_pMainFrame->m_nCursorX, -1);
    EXPECT_TRUE(g_pMainFrame->m_strCursorValue.isEmpty());
}
