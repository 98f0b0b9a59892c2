// Fremora on one file per kind of transfer syntax: it opens the ones it decodes, refuses a
// syntax it knows but does not decode by that syntax's name, and one it does not know as
// unreadable.
#include "AppTestUtil.h"
#include "SyntaxVerdicts.h"
#include "app/CFremoraDoc.h"
#include "PeerRunner.h"
#include "platform/FilePath.h"

#include <string>

TEST_F(AppTest, OpensTheSyntaxesItDecodesAndNamesTheOnesItDoesNot)
{
    CFremoraApp& app = Start();
    for (const SyntaxVerdict& v : kSyntaxVerdicts) {
        SCOPED_TRACE(v.name);
        const QString path = Path(QString::fromLatin1(v.name) + ".dcm");
        ASSERT_TRUE(WriteVerdictFile(v, path.toStdString()));
        m_desktop.m_listMessages.clear();
        const bool bOpened = app.OpenDocumentFile(path);
        EXPECT_EQ(bOpened, v.fremora == nullptr);
        // The refusal, then the file and why: the transfer syntax it names, or what did not decode.
        const QString reason = QString::fromUtf8(v.fremora && std::string(v.fremora).ends_with("not supported")
                                                     ? (std::string("its transfer syntax is ") + v.syntax).c_str()
                                                     : "frame 1 does not decode");
        EXPECT_EQ(m_desktop.m_listMessages.join(QLatin1Char('|')),
                  v.fremora ? QString::fromUtf8(v.fremora) + QLatin1Char('\n') + DisplayFilePath(path)
                                  + QStringLiteral(": ") + reason
                            : QString());
        if (bOpened) {
            const CFremoraDoc& doc = *app.Document();
            ASSERT_NE(doc.m_pDicomFile, nullptr);
            EXPECT_EQ(doc.m_nWidth, std::size_t{kSyntaxFileSide});
            EXPECT_EQ(doc.m_nHeight, std::size_t{kSyntaxFileSide});
        }
    }
}

// A data set dcmtk deflated is refused by that coding too, and the image that was open stays.
TEST_F(AppTest, NamesADeflatedDataSetAsItsCoding)
{
    if (!HaveTool("dcmconv"))
        GTEST_SKIP() << "dcmconv (dcmtk) is missing";
    const QString source = WriteDicom(Path("ct.dcm"), DicomKind::Signed16, 16, 16);
    const QString deflated = Path("deflated.dcm");
    CommandOutput("dcmconv +td " + Quoted(source) + " " + Quoted(deflated));
    CFremoraApp& app = Start({source});
    m_desktop.m_listMessages.clear();
    EXPECT_FALSE(app.OpenDocumentFile(deflated));
    EXPECT_EQ(m_desktop.m_listMessages.join(QLatin1Char('|')),
              QStringLiteral("Deflated DICOM files are not supported\n") + DisplayFilePath(deflated)
                  + QStringLiteral(": its transfer syntax is 1.2.840.10008.1.2.1.99"));
    EXPECT_EQ(app.Document()->GetPathName(), source);
    ASSERT_NE(app.Document()->m_pImage, nullptr);
}
