// Fremora's files in and out: permissions of new files, links at the save path, names that are
// not UTF-8 from the command line, the recent list and drops, and FIFOs refused at once.
#include "AppTestUtil.h"
#include "HostileFolder.h"
#include "WriteFaults.h"
#include "app/CCommandRouter.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "platform/FilePath.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace cmd;

namespace {
unsigned ModeOf(const QString& path)
{
    struct stat st
    {};
    return lstat(EncodeFilePath(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLink(const QString& path)
{
    struct stat st
    {};
    return lstat(EncodeFilePath(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ReadAll(const QString& path)
{
    std::ifstream in(EncodeFilePath(path).toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Drop(const QUrl& url)
{
    QMimeData mime;
    mime.setUrls({url});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g_pMainFrame, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g_pMainFrame, &drop);
}
} // namespace

// Save As makes files everyone the umask allows may read, replaces a link planted at the new
// name, and Save over a file opened through a link writes where the link leads.
TEST_F(AppTest, SavedFilesFollowTheUmaskAndLinksOnlyWhereTheUserOpenedThem)
{
    const mode_t oldMask = umask(022);
    for (const char* name : {"src.dcm", "src.png"}) {
        SCOPED_TRACE(name);
        const QString source = QString::fromLatin1(name).endsWith(QLatin1String(".dcm"))
                                   ? WriteDicom(Path(name), DicomKind::Gray8, 16, 16)
                                   : WriteColourImage(Path(name), 16, 16);
        const QString suffix = QFileInfo(source).suffix();
        std::ofstream(Path("precious").toStdString()) << "precious";
        ASSERT_EQ(symlink("precious", EncodeFilePath(Path("planted." + suffix)).constData()), 0);
        ASSERT_EQ(symlink(name, EncodeFilePath(Path("opened." + suffix)).constData()), 0);

        CFremoraApp& app = Start({Path("opened." + suffix)});
        ASSERT_NE(app.Document()->m_pBitmap, nullptr);
        m_desktop.m_saveNames = {Path("new." + suffix), Path("planted." + suffix)};
        app.Router()->Execute(kFileSaveAs);
        EXPECT_EQ(ModeOf(Path("new." + suffix)), 0644u);
        app.Router()->Execute(kFileSaveAs);
        EXPECT_FALSE(IsLink(Path("planted." + suffix)));
        EXPECT_EQ(ModeOf(Path("planted." + suffix)), 0644u);
        EXPECT_EQ(ReadAll(Path("precious")), "precious");
        m_pApp.reset();

        // Save over the file the user opened through a link: the link stays, its file is written.
        ASSERT_EQ(chmod(EncodeFilePath(source).constData(), 0640), 0);
        CFremoraApp& again = Start({Path("opened." + suffix)});
        std::ofstream(EncodeFilePath(source).toStdString(), std::ios::trunc) << "changed on disk";
        again.Router()->Execute(kFileSave);
        EXPECT_TRUE(IsLink(Path("opened." + suffix)));
        EXPECT_EQ(ModeOf(source), 0640u);
        EXPECT_NE(ReadAll(source), "changed on disk");
        EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
        m_pApp.reset();
        for (const QString& file :
             {Path("precious"), Path("planted." + suffix), Path("opened." + suffix), Path("new." + suffix)})
            unlink(EncodeFilePath(file).constData());
    }
    umask(oldMask);
}

// A FIFO is refused at once from every way in, without waiting for a writer.
TEST_F(AppTest, FifoIsNotReadable)
{
    const QString fifo = Path("pipe.dcm");
    ASSERT_EQ(mkfifo(EncodeFilePath(fifo).constData(), 0600), 0);
    const QString image = WriteColourImage(Path("shown.png"), 8, 8);
    CFremoraApp& app = Start({fifo});
    EXPECT_EQ(m_desktop.m_listMessages, QStringList{QStringLiteral("The file is not readable\n") + fifo
                                                    + QStringLiteral(": it is not a regular file")});
    EXPECT_EQ(app.Document()->m_pBitmap, nullptr);

    ASSERT_TRUE(app.OpenDocumentFile(image));
    m_desktop.m_openNames.push_back(fifo);
    app.Router()->Execute(kFileOpen);
    Drop(QUrl::fromLocalFile(fifo));
    EXPECT_EQ(m_desktop.m_listMessages.size(), 3);
    EXPECT_EQ(app.Document()->GetPathName(), QFileInfo(image).absoluteFilePath());
    EXPECT_NE(app.Document()->m_pBitmap, nullptr);
}

// A name that is not UTF-8 opens from the command line, comes back from the recent list after a
// restart, opens when dropped, and is saved over under its own bytes.
TEST_F(AppTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    const std::string folder = EncodeFilePath(m_filesDir.path()).toStdString();
    ASSERT_EQ(mkdir((folder + "/d\xE9j\xE0").c_str(), 0755), 0);
    const QString dicom = WriteDicom(DecodeFilePath(folder + "/d\xE9j\xE0/caf\xE9.dcm"), DicomKind::Gray8, 16, 16);
    const QString image = WriteColourImage(Path("plain.png"), 8, 8);
    ASSERT_TRUE(QFileInfo::exists(image));
    struct stat st
    {};
    ASSERT_EQ(stat((folder + "/d\xE9j\xE0/caf\xE9.dcm").c_str(), &st), 0);

    CFremoraApp& app = Start({dicom});
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
    ASSERT_NE(app.Document()->m_pBitmap, nullptr);
    EXPECT_EQ(EncodeFilePath(app.Document()->GetPathName()).toStdString(), folder + "/d\xE9j\xE0/caf\xE9.dcm");
    EXPECT_EQ(g_pMainFrame->windowTitle(), QStringLiteral("caf\uFFFD.dcm - Fremora"));
    app.Router()->Execute(kFileSave);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
    ASSERT_TRUE(app.OpenDocumentFile(image));
    m_pApp.reset();

    CFremoraApp& restarted = Start();
    ASSERT_EQ(restarted.RecentFiles().size(), 2);
    EXPECT_EQ(EncodeFilePath(restarted.RecentFiles().at(1)).toStdString(), folder + "/d\xE9j\xE0/caf\xE9.dcm");
    restarted.Router()->Execute(kFileMruFirst + 1);
    EXPECT_EQ(EncodeFilePath(restarted.Document()->GetPathName()).toStdString(), folder + "/d\xE9j\xE0/caf\xE9.dcm");

    ASSERT_TRUE(restarted.OpenDocumentFile(image));
    Drop(QUrl(QStringLiteral("file://") + QString::fromLatin1(QByteArray(folder.c_str()).toPercentEncoding("/"))
              + QStringLiteral("/d%E9j%E0/caf%E9.dcm")));
    EXPECT_EQ(EncodeFilePath(restarted.Document()->GetPathName()).toStdString(), folder + "/d\xE9j\xE0/caf\xE9.dcm");
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
    // QTemporaryDir cannot remove names that are not UTF-8.
    std::error_code error;
    std::filesystem::remove_all(folder + "/d\xE9j\xE0", error);
}

// Saving against each fault of the write path: the message names the file and the system's
// reason on its second line, and the files are as the fault allows.
class FremoraWriteFaultTest : public AppTest, public ::testing::WithParamInterface<WriteFaultCase>
{};

TEST_P(FremoraWriteFaultTest, MessageNamesTheFileAndTheReason)
{
    const WriteFaultCase& c = GetParam();
    ASSERT_EQ(chmod(EncodeFilePath(m_filesDir.path()).constData(), 0755), 0);
    CFremoraApp& app = Start({WriteDicom(Path("src.dcm"), DicomKind::Gray8, 64, 64)});
    CFremoraDoc* pDoc = app.Document();
    ASSERT_NE(pDoc->m_pBitmap, nullptr);
    const std::string why = RunWriteFaultCase(
        c, EncodeFilePath(Path("case")).toStdString(), "old content", {}, [&](const std::string& target) {
            const QString path = DecodeFilePath(target);
            EXPECT_EQ(pDoc->OnSaveDocument(path), c.Saved());
            const QStringList expected = c.Saved() ? QStringList()
                                                   : QStringList{QStringLiteral("The file could not be saved\n") + path
                                                                 + ": " + c.Reason()};
            EXPECT_EQ(m_desktop.m_listMessages, expected);
            CDicomFile saved;
            EXPECT_EQ(saved.Open(path, true), c.Saved());
        });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Faults, FremoraWriteFaultTest, ::testing::ValuesIn(kWriteFaultCases), WriteFaultCaseName);

// What another user can do in a shared folder to the file Fremora has open: Save writes the
// file that was opened and nothing a link planted since leads to, waits no longer than the
// deadline for a lock and then names the file, and keeps the file's access list and attributes.
class FremoraHostileTest : public AppTest, public ::testing::WithParamInterface<HostileCase>
{};

TEST_P(FremoraHostileTest, SaveWritesTheOpenedFileOnly)
{
    const HostileCase& c = GetParam();
    ASSERT_EQ(chmod(EncodeFilePath(m_filesDir.path()).constData(), 0755), 0);
    const std::string dicom = ReadAll(WriteDicom(Path("src.dcm"), DicomKind::Gray8, 32, 32));
    CFremoraDoc* pDoc = nullptr;
    const std::string why = RunHostileCase(
        c, EncodeFilePath(Path("case")).toStdString(), "IM1.dcm", dicom, {},
        [&](const std::string& target) {
            CFremoraApp& app = Start({DecodeFilePath(target)});
            pDoc = app.Document();
            ASSERT_NE(pDoc->m_pBitmap, nullptr);
            ASSERT_TRUE(pDoc->PrepareWorkStep());
            ASSERT_TRUE(pDoc->CreateFinalImage());
        },
        [&](const std::string& target) {
            ASSERT_NE(pDoc, nullptr);
            const QString path = DecodeFilePath(target);
            EXPECT_EQ(pDoc->OnSaveDocument(pDoc->GetPathName()), c.bSaved);
            const QStringList expected = c.bSaved ? QStringList()
                                                  : QStringList{QStringLiteral("The file could not be saved\n")
                                                                + c.Reason(pDoc->GetPathName())};
            EXPECT_EQ(m_desktop.m_listMessages, expected);
            CDicomFile saved;
            EXPECT_TRUE(saved.Open(path, true));
        });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Hostile, FremoraHostileTest, ::testing::ValuesIn(kHostileCases), HostileCaseName);
