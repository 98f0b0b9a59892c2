// Fremora on frames whose codec header claims another image than the data set: the message
// names the file and both images, and the image open before stays.
#include "AppTestUtil.h"
#include "ClaimingFrames.h"
#include "app/CFremoraDoc.h"
#include "platform/FilePath.h"

#include <fstream>

TEST_F(AppTest, AFrameCodingAnotherImageIsRefusedSayingWhichImages)
{
    CFremoraApp& app = Start();
    const QString good = Path(QStringLiteral("good.dcm"));
    {
        // Each of the 1024 sample bytes holds its index mod 251, so byte 300 holds 49.
        std::string samples(32 * 32, '\0');
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<char>(i % 251);
        const std::string bytes = DicomFileBytes(
            DataSetBytes().Patient().Image(32, 32).Text(0x7FE0, 0x0010, "OB", samples).Bytes());
        std::ofstream(good.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    // The good image is opened first so that each refusal below can be checked against it still
    // being the open document.
    ASSERT_TRUE(app.OpenDocumentFile(good));
    for (const ClaimingFrame& frame : ClaimingFrames()) {
        SCOPED_TRACE(frame.name);
        ASSERT_FALSE(frame.bytes.empty());
        const QString path = Path(QStringLiteral("claims.dcm"));
        // Every frame reuses one path; trunc drops a longer earlier frame's tail bytes.
        std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc)
            .write(frame.bytes.data(), std::streamsize(frame.bytes.size()));
        // Cleared so that the check below sees only this frame's message.
        m_desktop.m_listMessages.clear();
        EXPECT_FALSE(app.OpenDocumentFile(path));
        EXPECT_EQ(m_desktop.m_listMessages,
                  QStringList{QStringLiteral("The file is not readable\n") + DisplayFilePath(path)
                              + QStringLiteral(": ") + QString::fromStdString(frame.reason)});
        // A width of 32 shows that the good image is still the document and the refused frame did
        // not replace it.
        ASSERT_NE(app.Document(), nullptr);
        EXPECT_EQ(app.Document()->m_nWidth, std::size_t{32});
    }
}
