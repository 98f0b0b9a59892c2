// What the document keeps of the file it opened: TIFF pictures of 8 and 16 bits.
#include "AppTestUtil.h"
#include "app/CFremoraDoc.h"

#include <QImageWriter>

namespace
{
/// The image written by Qt in the format the path's extension names.
QString WriteImage(const QString& path, const QImage& image)
{
    QImageWriter writer(path);
    EXPECT_TRUE(writer.write(image)) << path.toStdString() << ": " << writer.errorString().toStdString();
    return path;
}

struct TiffCase
{
    const char* name;
    QImage::Format format;
    bool bColor;
    friend void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }
};

class TiffOpenTest : public AppTest, public ::testing::WithParamInterface<TiffCase>
{
};
} // namespace

// TIFF opens in 8 and 16 bits, gray and colour.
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
    const QPoint at(7, 5);
    EXPECT_EQ(doc.m_pBitmap->pixelColor(at).rgb(), image.convertToFormat(QImage::Format_RGB32).pixel(at));
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffOpenTest,
                         ::testing::Values(TiffCase{"Gray8", QImage::Format_Grayscale8, false},
                                           TiffCase{"Rgb8", QImage::Format_RGB888, true},
                                           TiffCase{"Rgb16", QImage::Format_RGBX64, true}),
                         [](const auto& info) { return std::string(info.param.name); });
