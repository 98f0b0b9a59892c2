// Fremora on one file per kind of transfer syntax: it opens the ones it decodes, refuses a
// syntax it knows but does not decode by that syntax's name, and one it does not know as
// unreadable.
#include "AppTestUtil.h"
#include "SyntaxVerdicts.h"
#include "app/CFremoraDoc.h"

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
        EXPECT_EQ(m_desktop.m_listMessages.join(QLatin1Char('\n')).toStdString(), v.fremora ? v.fremora : "");
        if (bOpened) {
            const CFremoraDoc& doc = *app.Document();
            ASSERT_NE(doc.m_pDicomFile, nullptr);
            EXPECT_EQ(doc.m_nWidth, std::size_t{kSyntaxFileSide});
            EXPECT_EQ(doc.m_nHeight, std::size_t{kSyntaxFileSide});
        }
    }
}
