// Fremora on files whose pixel data or pixel module a reader can take wrongly: frames missing
// from what the data set declares and two samples a pixel are refused, naming the file and the
// reason; a one-pixel image padded to an even length opens; a one-frame image whose Number of
// Frames is no count is saved saying it holds one frame.
#include "AppTestUtil.h"
#include "SampleCellFiles.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "engine/FFTFilter.h"
#include "pixel/file/CDicomFile.h"

#include <QFile>

#include <fstream>

namespace {

class SampleCellTest : public AppTest
{
protected:
    QString Write(const QString& name, const std::string& bytes)
    {
        const QString path = Path(name);
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }
};

} // namespace

TEST_F(SampleCellTest, FilesHoldingOtherImagesThanDeclaredAreRefusedWithTheFileAndTheReason)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    ASSERT_TRUE(
        app.OpenDocumentFile(Write(QStringLiteral("before.dcm"), CellFile(CellModule{}, Cells16(Ramp(64, 900))))));
    for (const RefusedCellFile& c : RefusedCellFiles()) {
        SCOPED_TRACE(c.name);
        m_desktop.m_listMessages.clear();
        const QString path = Write(QString::fromLatin1(c.name) + QStringLiteral(".dcm"), c.bytes);
        EXPECT_FALSE(app.OpenDocumentFile(path));
        EXPECT_EQ(m_desktop.m_listMessages, QStringList{QStringLiteral("The file is not readable\n") + path
                                                        + QStringLiteral(": ") + QString::fromStdString(c.reason)});
        // The image that was open stays.
        EXPECT_EQ(doc.GetTitle(), QStringLiteral("before.dcm"));
    }
}

TEST_F(SampleCellTest, OnePixelImageOfOneBytePaddedToTwoOpens)
{
    CFremoraApp& app = Start();
    CellModule m;
    m.rows = m.columns = 1;
    m.bitsAllocated = m.bitsStored = 8;
    m.highBit = 7;
    EXPECT_TRUE(app.OpenDocumentFile(Write(QStringLiteral("px1.dcm"), CellFile(m, "\x80"))));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
}

TEST_F(SampleCellTest, FilteredOneFrameImageSaysItHoldsOneFrame)
{
    for (const auto& [frames, bytes] : UncountableFramesFiles()) {
        SCOPED_TRACE(frames);
        CFremoraApp& app = Start();
        CFremoraDoc& doc = *app.Document();
        ASSERT_TRUE(app.OpenDocumentFile(Write(QStringLiteral("in.dcm"), bytes)));
        doc.m_nCutOff = 3;
        doc.m_b1DFilter = false;
        doc.BuildFilterMasks(FILTER_LOW_PASS);
        ASSERT_TRUE(doc.ApplyFilter(true, true, true));
        ASSERT_TRUE(doc.CreateFinalImage());
        const QString out = Path(QStringLiteral("out.dcm"));
        ASSERT_TRUE(doc.OnSaveDocument(out));
        CDicomFile saved;
        ASSERT_TRUE(saved.Open(out, true));
        const CDicomTag* pFrames = saved.FindTag(dicomtag::kNumberOfFrames);
        ASSERT_NE(pFrames, nullptr);
        EXPECT_EQ(pFrames->GetInt(), 1);
        EXPECT_EQ(saved.m_nFrames, 1u);
        m_pApp.reset();
    }
}
