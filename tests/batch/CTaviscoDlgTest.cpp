// The batch program's dialog offscreen: its settings, control rules and persistence, and
// batches run through it on a worker thread.
#include "ArchivePeers.h"
#include "BatchTestUtil.h"
#include "ScriptedPeer.h"
#include "StandStillDeadline.h"
#include "batch/BatchScan.h"
#include "batch/CBatchDesktop.h"
#include "batch/CBatchFilter.h"
#include "batch/CTaviscoDlg.h"
#include "engine/FFTFilter.h"
#include "netprint/ArchiveList.h"
#include "netprint/MCNetEnvironment.h"
#include "netprint/MCServiceLog.h"
#include "pixel/file/CDicomFile.h"
#include "ui/CDlgArchiveSetup.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <random>

#include <sys/stat.h>

namespace {

/// Records what the dialog asks of the desktop and answers from a script.
class ScriptedDesktop : public CBatchDesktop
{
public:
    void MessageBox(QWidget*, const QString& strText, Icon icon) override
    {
        m_messages << strText;
        m_icons.push_back(icon);
    }
    QString BrowseForFolder(QWidget*, const QString& strInitial, const QString& strTitle) override
    {
        m_strInitial = strInitial;
        m_strTitle = strTitle;
        return m_strChoice;
    }
    int RunModal(QDialog& dlg) override
    {
        m_modalTitles << dlg.windowTitle();
        return m_onModal ? m_onModal(dlg) : QDialog::Accepted;
    }
    bool OpenUrl(const QUrl&) override { return true; }
    void BeginWaitCursor() override { ++m_nWaitDepth; }
    void EndWaitCursor() override { --m_nWaitDepth; }

    QStringList m_messages;
    std::vector<Icon> m_icons;
    QString m_strChoice;
    QString m_strInitial;
    QString m_strTitle;
    QStringList m_modalTitles;
    int m_nWaitDepth = 0;
    /// Plays the part of the user in a modal dialog; its answer is RunModal's.
    std::function<int(QDialog&)> m_onModal;
};

/// Holds pipeline threads until opened.
class Gate
{
public:
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_bOpen; });
    }
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bOpen = true;
        }
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

/// Spins the event loop until pred holds or 10 s have passed.
bool WaitFor(const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QSettings Stored()
{
    return QSettings(QStringLiteral("Quorvalen"), QStringLiteral("Tavisco"));
}

/// A 32 x 32 8-bit gray single-frame DICOM image with varied samples.
std::string GrayImageFile(unsigned seed)
{
    std::mt19937 random(seed);
    std::string samples(32 * 32, '\0');
    for (char& c : samples)
        c = static_cast<char>(random() % 200 + 20);
    return DicomFileBytes(DataSetBytes().Patient().Image(32, 32).Text(0x7FE0, 0x0010, "OB", samples).Bytes());
}

/// The log's lines with their times left out.
QStringList LogWithoutSeconds(const CTaviscoDlg& dlg)
{
    QStringList out;
    for (const QString& line : dlg.m_ctlLogEdit.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype open = line.lastIndexOf(QLatin1String(" ("));
        const qsizetype close = line.indexOf(QLatin1String(" sec)"), open);
        out << (open > 0 && close > open ? line.left(open) + line.mid(close + 5) : QStringLiteral("?") + line);
    }
    return out;
}

void Drop(CTaviscoDlg& dlg, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);
}

class TaviscoDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Stored().clear();
        SetBatchDesktop(&m_desktop);
    }
    void TearDown() override
    {
        SetBatchDesktop(nullptr);
        Stored().clear();
    }

    ScriptedDesktop m_desktop;
};

} // namespace

TEST_F(TaviscoDlgTest, FirstStartShowsTheDefaults)
{
    CTaviscoDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Tavisco"));
    EXPECT_TRUE(dlg.m_ctlFolderEdit.text().isEmpty());
    EXPECT_FALSE(dlg.m_ctlProceed.isEnabled());
    EXPECT_TRUE(dlg.m_ctlLowPass.isChecked());
    EXPECT_FALSE(dlg.m_ctlDeleting.isChecked());
    EXPECT_EQ(dlg.m_ctlFilterDim.currentText(), QStringLiteral("2D Filter"));
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isChecked());
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterRows.isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterColumns.isEnabled());
    EXPECT_EQ(dlg.m_ctlDegree.currentText(), QStringLiteral("3"));
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("50"));
    EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 50);
    EXPECT_EQ(dlg.m_ctlCutOffSlider.minimum(), 1);
    EXPECT_EQ(dlg.m_ctlCutOffSlider.maximum(), 100);
    for (const auto& row : dlg.m_ctlRectEdit)
        for (const QLineEdit& edit : row)
            EXPECT_EQ(edit.text(), QStringLiteral("0"));
    // The group titles keep their blanks.
    EXPECT_EQ(dlg.m_ctlTypeGroup.title(), QStringLiteral("Select the type of filtering "));
    EXPECT_EQ(dlg.m_ctlDesignGroup.title(), QStringLiteral("Convolution filter design "));
    EXPECT_EQ(dlg.m_ctlRectGroup.title(), QStringLiteral(" Rectangles of power spectrum deleting "));

    // The About box comes from the dialog's context menu.
    dlg.m_actAbout.trigger();
    EXPECT_EQ(m_desktop.m_modalTitles, QStringList{QStringLiteral("About Fremora")});
}

// Stored values come back; a folder that is gone and values no control can show are dropped.
TEST_F(TaviscoDlgTest, ReadsStoredSettings)
{
    TempTree tree;
    {
        QSettings settings = Stored();
        settings.setValue(QStringLiteral("Settings/Last Folder"), tree.Path());
        settings.setValue(QStringLiteral("Settings/Filtering Type"), 1);
        settings.setValue(QStringLiteral("Settings/Filter Dimension"), 1);
        settings.setValue(QStringLiteral("Settings/Filter Direction"), 2);
        settings.setValue(QStringLiteral("Settings/Filter Degree"), 5);
        settings.setValue(QStringLiteral("Settings/Cut Off Frequency"), 120);
        settings.setValue(QStringLiteral("Rectangles/UX2"), 7);
        settings.setValue(QStringLiteral("Rectangles/DY4"), -3);
    }
    {
        CTaviscoDlg dlg;
        dlg.show();
        EXPECT_EQ(dlg.m_ctlFolderEdit.text(), tree.Path());
        EXPECT_TRUE(dlg.m_ctlProceed.isEnabled());
        EXPECT_TRUE(dlg.m_ctlDeleting.isChecked());
        EXPECT_EQ(dlg.m_ctlFilterDim.currentIndex(), 1);
        EXPECT_TRUE(dlg.m_ctlFilterColumns.isChecked());
        EXPECT_TRUE(dlg.m_ctlFilterColumns.isEnabled());
        EXPECT_EQ(dlg.m_ctlDegree.currentText(), QStringLiteral("6"));
        EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("120"));
        EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 100);
        EXPECT_EQ(dlg.m_ctlRectEdit[1][0].text(), QStringLiteral("7"));
        EXPECT_EQ(dlg.m_ctlRectEdit[3][3].text(), QStringLiteral("-3"));
    }
    {
        QSettings settings = Stored();
        settings.setValue(QStringLiteral("Settings/Last Folder"), tree.Path("gone"));
        settings.setValue(QStringLiteral("Settings/Filter Degree"), 9);
        settings.setValue(QStringLiteral("Settings/Cut Off Frequency"), 0);
        settings.setValue(QStringLiteral("Settings/Filtering Type"), QStringLiteral("x"));
    }
    CTaviscoDlg dlg;
    dlg.show();
    EXPECT_TRUE(dlg.m_ctlFolderEdit.text().isEmpty());
    EXPECT_FALSE(dlg.m_ctlProceed.isEnabled());
    EXPECT_EQ(dlg.m_ctlDegree.currentText(), QStringLiteral("3"));
    EXPECT_EQ(dlg.m_nCutOffFrequency, 50);
    EXPECT_TRUE(dlg.m_ctlLowPass.isChecked());
}

TEST_F(TaviscoDlgTest, TwoDimensionsResetTheDirection)
{
    CTaviscoDlg dlg;
    dlg.show();
    dlg.m_ctlFilterDim.setCurrentIndex(1);
    EXPECT_TRUE(dlg.m_ctlFilterRows.isEnabled());
    EXPECT_TRUE(dlg.m_ctlFilterColumns.isEnabled());
    QTest::mouseClick(&dlg.m_ctlFilterColumns, Qt::LeftButton);
    EXPECT_EQ(dlg.m_nFilterDirection, FILTER_COLUMNS);

    dlg.m_ctlFilterDim.setCurrentIndex(0);
    EXPECT_EQ(dlg.m_nFilterDim, 0);
    EXPECT_EQ(dlg.m_nFilterDirection, FILTER_ROWS_AND_COLUMNS);
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isChecked());
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterRows.isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterColumns.isEnabled());

    dlg.m_ctlFilterDim.setCurrentIndex(1);
    EXPECT_EQ(dlg.m_nFilterDirection, FILTER_ROWS_AND_COLUMNS);
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isChecked());
}

// The arrows never take the cut-off below 1, but past 100, where the slider stays at its end;
// "E&xit" stores such a value.
TEST_F(TaviscoDlgTest, SpinStopsAtOneAndGoesPastHundred)
{
    CTaviscoDlg dlg;
    dlg.show();
    for (int i = 0; i < 52; ++i)
        QTest::mouseClick(dlg.m_ctlCutOffSpin.DownButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.m_nCutOffFrequency, 1);
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("1"));
    EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 1);

    dlg.m_ctlCutOffSlider.setValue(99);
    EXPECT_EQ(dlg.m_nCutOffFrequency, 99);
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(dlg.m_ctlCutOffSpin.UpButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.m_nCutOffFrequency, 102);
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("102"));
    EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 100);

    QTest::mouseClick(&dlg.m_ctlExit, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(Stored().value(QStringLiteral("Settings/Cut Off Frequency")).toInt(), 102);
}

TEST_F(TaviscoDlgTest, ProceedFollowsTheFolder)
{
    TempTree tree;
    CTaviscoDlg dlg;
    dlg.show();
    QTest::keyClicks(&dlg.m_ctlFolderEdit, tree.Path());
    EXPECT_EQ(dlg.m_strFolder, tree.Path());
    EXPECT_TRUE(dlg.m_ctlProceed.isEnabled());
    QTest::keyClick(&dlg.m_ctlFolderEdit, Qt::Key_Backspace);
    EXPECT_FALSE(dlg.m_ctlProceed.isEnabled());

    // "Select...": the browser starts at the folder with its slash; a cancel changes nothing.
    dlg.m_ctlFolderEdit.setText(QStringLiteral("/nonexistent"));
    QTest::mouseClick(&dlg.m_ctlSelect, Qt::LeftButton);
    EXPECT_EQ(m_desktop.m_strTitle, QStringLiteral("Select folder:"));
    EXPECT_EQ(m_desktop.m_strInitial, QStringLiteral("/nonexistent/"));
    EXPECT_EQ(dlg.m_ctlFolderEdit.text(), QStringLiteral("/nonexistent/"));
    EXPECT_FALSE(dlg.m_ctlProceed.isEnabled());
    m_desktop.m_strChoice = tree.Path();
    QTest::mouseClick(&dlg.m_ctlSelect, Qt::LeftButton);
    EXPECT_EQ(dlg.m_ctlFolderEdit.text(), tree.Path() + QLatin1Char('/'));
    EXPECT_EQ(dlg.m_strFolder, tree.Path() + QLatin1Char('/'));
    EXPECT_TRUE(dlg.m_ctlProceed.isEnabled());
}

// Typed rectangles are members at once: a slider or spin refresh keeps them, and "Clear" of
// row 3 zeroes that row only.
TEST_F(TaviscoDlgTest, TypedRectanglesSurviveRefreshesAndClearTakesOneRow)
{
    CTaviscoDlg dlg;
    dlg.show();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            QLineEdit& edit = dlg.m_ctlRectEdit[row][column];
            edit.selectAll();
            QTest::keyClicks(&edit, QString::number(10 * (row + 1) + column));
        }
    QTest::keyClicks(&dlg.m_ctlRectEdit[0][0], QStringLiteral("x-")); // refused: not part of a number
    EXPECT_EQ(dlg.m_ctlRectEdit[0][0].text(), QStringLiteral("10"));

    dlg.m_ctlCutOffSlider.setFocus();
    QTest::keyClick(&dlg.m_ctlCutOffSlider, Qt::Key_Right);
    EXPECT_EQ(dlg.m_nCutOffFrequency, 51);
    QTest::mouseClick(dlg.m_ctlCutOffSpin.UpButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.m_nCutOffFrequency, 52);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(dlg.m_ctlRectEdit[row][column].text(), QString::number(10 * (row + 1) + column));
    EXPECT_EQ(dlg.m_nUX[1], 20);
    EXPECT_EQ(dlg.m_nUY[1], 21);
    EXPECT_EQ(dlg.m_nDX[1], 22);
    EXPECT_EQ(dlg.m_nDY[1], 23);

    QTest::mouseClick(&dlg.m_ctlClear[2], Qt::LeftButton);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(dlg.m_ctlRectEdit[row][column].text(),
                      row == 2 ? QStringLiteral("0") : QString::number(10 * (row + 1) + column))
                << dlg.m_ctlRectEdit[row][column].objectName().toStdString();
    EXPECT_EQ(dlg.m_ctlRectEdit[2][0].objectName(), QStringLiteral("control32739"));
    EXPECT_EQ(dlg.m_nUX[2] | dlg.m_nUY[2] | dlg.m_nDX[2] | dlg.m_nDY[2], 0);

    // A value emptied by the user counts as 0, and a refresh shows it as such.
    dlg.m_ctlRectEdit[0][1].clear();
    EXPECT_EQ(dlg.m_nUY[0], 0);
}

// Esc and the close box store nothing; "E&xit" and Enter store every setting but the folder.
TEST_F(TaviscoDlgTest, OnlyExitStoresTheSettings)
{
    const std::function<void(CTaviscoDlg&)> closers[] = {
        [](CTaviscoDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); },
        [](CTaviscoDlg& dlg) { dlg.close(); },
        [](CTaviscoDlg& dlg) { QTest::mouseClick(&dlg.m_ctlExit, Qt::LeftButton); },
        [](CTaviscoDlg& dlg) { QTest::keyClick(&dlg.m_ctlRectEdit[0][0], Qt::Key_Return); },
    };
    for (int i = 0; i < 4; ++i) {
        Stored().clear();
        CTaviscoDlg dlg;
        dlg.show();
        dlg.m_ctlDegree.setCurrentIndex(3); // degree 4
        QTest::mouseClick(&dlg.m_ctlDeleting, Qt::LeftButton);
        dlg.m_ctlRectEdit[3][2].selectAll();
        QTest::keyClicks(&dlg.m_ctlRectEdit[3][2], QStringLiteral("64"));
        dlg.m_ctlFolderEdit.setText(QStringLiteral("/tmp"));
        closers[i](dlg);
        EXPECT_FALSE(dlg.isVisible()) << "closer " << i;
        const bool stores = i >= 2;
        QSettings settings = Stored();
        EXPECT_EQ(settings.contains(QStringLiteral("Settings/Filter Degree")), stores) << "closer " << i;
        if (!stores)
            continue;
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(settings.value(QStringLiteral("Settings/Filter Degree")).toInt(), 3);
        EXPECT_EQ(settings.value(QStringLiteral("Settings/Filtering Type")).toInt(), 1);
        EXPECT_EQ(settings.value(QStringLiteral("Settings/Cut Off Frequency")).toInt(), 50);
        EXPECT_EQ(settings.value(QStringLiteral("Rectangles/DX4")).toInt(), 64);
        EXPECT_EQ(settings.value(QStringLiteral("Rectangles/UX1")).toInt(), 0);
        EXPECT_FALSE(settings.contains(QStringLiteral("Settings/Last Folder")));
    }
}

// A settings file that is no settings file neither holds the window still (a FIFO did, without
// a word) nor is read or written: the window starts with the defaults and says which file and
// why, what Exit stores is kept apart for the run, and the file stays as it was. Once a
// settings file serves again, the next window reads it.
TEST_F(TaviscoDlgTest, ASettingsFileThatIsNoneIsLeftAsItIs)
{
    const QString file = Stored().fileName();
    // The program looks for its files where QSettings does by default: here, where the tests
    // keep their settings.
    const QByteArray previousHome = qgetenv("XDG_CONFIG_HOME");
    const bool bHadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFileInfo(QFileInfo(file).absolutePath()).absolutePath().toLocal8Bit());
    const std::shared_ptr<void> restoreHome(nullptr, [&](void*) {
        if (bHadHome)
            qputenv("XDG_CONFIG_HOME", previousHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    const QByteArray path = QFile::encodeName(file);
    const QByteArray binary("\x01\x02[Settings]\nFilter Degree=1\n", 30);
    struct NotSettingsCase
    {
        const char* name;
        std::function<bool()> make;
        std::function<bool()> unchanged;
        const char* why;
    };
    const NotSettingsCase cases[] = {
        {"FIFO", [&] { return mkfifo(path.constData(), 0600) == 0; },
         [&] {
             struct stat status = {};
             return lstat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
         },
         "a FIFO, not a regular file"},
        {"folder", [&] { return QDir().mkdir(file); }, [&] { return QFileInfo(file).isDir(); }, "a folder, not a file"},
        {"binary file",
         [&] {
             QFile out(file);
             return out.open(QIODevice::WriteOnly) && out.write(binary) == binary.size();
         },
         [&] {
             QFile in(file);
             return in.open(QIODevice::ReadOnly) && in.readAll() == binary;
         },
         "not text"},
    };
    for (const NotSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        ASSERT_TRUE(c.make());
        m_desktop.m_messages.clear();
        {
            const CStandStillDeadline deadline("the Tavisco window over a settings file that is none", 20);
            CTaviscoDlg dlg;
            dlg.show();
            ASSERT_TRUE(WaitFor([&] { return !m_desktop.m_messages.isEmpty(); }));
            EXPECT_EQ(m_desktop.m_messages,
                      QStringList{QStringLiteral("Tavisco cannot use its settings: %1 is not a settings file (%2).\n"
                                                 "Tavisco starts with its default settings and leaves that file as "
                                                 "it is; settings changed now are not kept.")
                                      .arg(file, QLatin1String(c.why))});
            EXPECT_EQ(dlg.m_ctlDegree.currentText(), QStringLiteral("3"));
            dlg.m_ctlDegree.setCurrentIndex(3); // degree 4
            QTest::mouseClick(&dlg.m_ctlExit, Qt::LeftButton);
            EXPECT_FALSE(dlg.isVisible());
        }
        EXPECT_TRUE(c.unchanged());

        // Gone again: the next window reads the stored settings and says nothing.
        QFileInfo(file).isDir() ? QDir().rmdir(file) : QFile::remove(file);
        {
            QSettings stored = Stored();
            stored.setValue(QStringLiteral("Settings/Filter Degree"), 1);
        }
        m_desktop.m_messages.clear();
        CTaviscoDlg dlg;
        dlg.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_desktop.m_messages.isEmpty()) << m_desktop.m_messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dlg.m_ctlDegree.currentText(), QStringLiteral("2"));
    }
}

// "Proceed" scans and filters on a worker thread; the log gets a line a file in list order
// and the window stays usable meanwhile. A second "Proceed" and drops are refused while it
// runs, and the settings in force are those of its start.
TEST_F(TaviscoDlgTest, ProceedRunsOneBatchAtATime)
{
    TempTree tree;
    tree.Write("b/IM2.dcm", GrayImageFile(2));
    tree.Write("IM1.dcm", GrayImageFile(1));
    tree.Write("IM3", GrayImageFile(3));
    tree.Write("notes.txt", "not an image");

    CTaviscoDlg dlg(nullptr, {2, 0});
    dlg.show();
    dlg.m_ctlLogEdit.setPlainText(QStringLiteral("old line"));
    dlg.m_ctlFolderEdit.setText(tree.Path());

    Gate gate;
    std::atomic<int> started{0};
    std::atomic<bool> onUiThread{false};
    std::vector<BatchSettings> seen(3);
    const CBatchRunner::FileProcessor pipeline = MakeBatchFileProcessor(2);
    QThread* const pUiThread = QThread::currentThread();
    dlg.Runner().SetFileProcessor(
        [&](std::size_t nWorker, const QString& path, const BatchSettings& settings, CMemoryBudget& budget) {
            onUiThread = onUiThread || QThread::currentThread() == pUiThread;
            const int index = started++;
            if (index < 3)
                seen[index] = settings;
            gate.Wait();
            return pipeline(nWorker, path, settings, budget);
        });

    QTest::mouseClick(&dlg.m_ctlProceed, Qt::LeftButton);
    EXPECT_TRUE(dlg.IsBusy());
    EXPECT_EQ(m_desktop.m_nWaitDepth, 1);
    EXPECT_EQ(Stored().value(QStringLiteral("Settings/Last Folder")).toString(), tree.Path() + QLatin1Char('/'));
    // How many files start at once depends on the threads the machine gives the batch.
    ASSERT_TRUE(WaitFor([&] { return started.load() >= 1 && !dlg.m_vFiles.empty(); }));
    EXPECT_EQ(dlg.m_vFiles.size(), 3u);
    EXPECT_TRUE(dlg.m_ctlLogEdit.toPlainText().isEmpty());
    EXPECT_EQ(dlg.windowIcon().cacheKey(), dlg.m_hBusyIcon.cacheKey());
    EXPECT_FALSE(dlg.m_ctlProceed.isEnabled());
    EXPECT_FALSE(dlg.m_ctlDesignGroup.isEnabled());
    EXPECT_FALSE(dlg.m_ctlRectEdit[0][0].isEnabled());
    EXPECT_TRUE(dlg.m_ctlExit.isEnabled());
    // The bar counts the files the scan listed.
    ASSERT_TRUE(WaitFor([&] { return dlg.m_ctlProgress.isVisible(); }));
    EXPECT_EQ(dlg.m_ctlProgress.maximum(), 3);
    EXPECT_EQ(dlg.m_ctlProgress.value(), 0);

    // Neither a second "Proceed" nor a drop starts anything; a change of the settings waits
    // for the next batch.
    dlg.OnBnClickedProceed();
    Drop(dlg, {tree.Path("IM1.dcm")});
    dlg.m_ctlCutOffSlider.setValue(10);
    gate.Open();
    QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
    ASSERT_TRUE(ended.wait(20000));

    EXPECT_FALSE(onUiThread.load());
    EXPECT_EQ(started.load(), 3);
    for (const BatchSettings& settings : seen)
        EXPECT_EQ(settings.nCutOffFrequency, 50);
    const QStringList expected = {tree.Path("IM1.dcm"), tree.Path("IM3"), tree.Path("b/IM2.dcm")};
    EXPECT_EQ(LogWithoutSeconds(dlg), expected);
    EXPECT_TRUE(std::filesystem::exists(tree.Root() / "IM1_flt.dcm"));
    EXPECT_TRUE(std::filesystem::exists(tree.Root() / "IM3_n2"));
    EXPECT_TRUE(std::filesystem::exists(tree.Root() / "b/IM2_flt.dcm"));
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
    EXPECT_EQ(dlg.windowIcon().cacheKey(), dlg.m_hIcon.cacheKey());
    EXPECT_TRUE(dlg.m_ctlProceed.isEnabled());
    EXPECT_TRUE(dlg.m_ctlRectEdit[0][0].isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterRows.isEnabled()); // still 2D
    EXPECT_FALSE(dlg.m_ctlProgress.isVisible());
    EXPECT_TRUE(m_desktop.m_messages.isEmpty());

    // The outputs are written: closing after a batch asks nothing.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(m_desktop.m_messages.isEmpty());
    EXPECT_TRUE(m_desktop.m_modalTitles.isEmpty());
}

// Made larger, the window gives the room to the folder field and the log; "Select..." follows
// the field's end, the buttons and the bar stay under the log, the rest keeps its place. It
// never gets smaller than designed.
TEST_F(TaviscoDlgTest, LargerWindowGrowsTheLogAndTheFolderField)
{
    CTaviscoDlg dlg;
    dlg.show();
    const QSize designed = dlg.size();
    QWidget* const fixed[] = {&dlg.m_ctlTypeGroup,    &dlg.m_ctlDesignGroup,   &dlg.m_ctlRectGroup,
                              &dlg.m_ctlLowPass,      &dlg.m_ctlFilterColumns, &dlg.m_ctlDegree,
                              &dlg.m_ctlCutOffSlider, &dlg.m_ctlCutOffSpin,    &dlg.m_ctlRectEdit[3][3],
                              &dlg.m_ctlClear[3],     &dlg.m_ctlLogLabel};
    std::vector<QRect> fixedAt;
    for (QWidget* pWidget : fixed)
        fixedAt.push_back(pWidget->geometry());
    const QRect log = dlg.m_ctlLogEdit.geometry();
    const QRect folder = dlg.m_ctlFolderEdit.geometry();
    const QRect folderGroup = dlg.m_ctlFolderGroup.geometry();
    const QRect select = dlg.m_ctlSelect.geometry();
    const QRect proceed = dlg.m_ctlProceed.geometry();
    const QRect exit = dlg.m_ctlExit.geometry();
    const QRect progress = dlg.m_ctlProgress.geometry();
    // Designed, the controls do not overlap: the field ends before "Select...", the log above
    // the buttons.
    EXPECT_LT(dlg.m_ctlFolderEdit.geometry().right(), select.left());
    EXPECT_LT(log.bottom(), proceed.top());

    const int dx = 400, dy = 300;
    dlg.resize(designed + QSize(dx, dy));
    EXPECT_EQ(dlg.m_ctlLogEdit.geometry(), log.adjusted(0, 0, dx, dy));
    EXPECT_EQ(dlg.m_ctlFolderEdit.geometry(), folder.adjusted(0, 0, dx, 0));
    EXPECT_EQ(dlg.m_ctlFolderGroup.geometry(), folderGroup.adjusted(0, 0, dx, 0));
    EXPECT_EQ(dlg.m_ctlSelect.geometry(), select.translated(dx, 0));
    EXPECT_EQ(dlg.m_ctlProceed.geometry(), proceed.translated(dx, dy));
    EXPECT_EQ(dlg.m_ctlExit.geometry(), exit.translated(dx, dy));
    EXPECT_EQ(dlg.m_ctlProgress.geometry(), progress.adjusted(0, dy, dx, dy));
    for (std::size_t i = 0; i < std::size(fixed); ++i)
        EXPECT_EQ(fixed[i]->geometry(), fixedAt[i]) << fixed[i]->objectName().toStdString() << " #" << i;

    dlg.resize(100, 100);
    EXPECT_EQ(dlg.size(), designed);
    EXPECT_EQ(dlg.m_ctlLogEdit.geometry(), log);
    EXPECT_EQ(dlg.m_ctlExit.geometry(), exit);
}

namespace {

/// Shows the dialog with "old line" in its log, clicks "Proceed" on folder and waits for the
/// batch to end.
bool ProceedOnFolder(CTaviscoDlg& dlg, const QString& folder)
{
    dlg.show();
    dlg.m_ctlLogEdit.setPlainText(QStringLiteral("old line"));
    dlg.m_ctlFolderEdit.setText(folder);
    QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
    QTest::mouseClick(&dlg.m_ctlProceed, Qt::LeftButton);
    return ended.wait(10000);
}

} // namespace

// A folder without images: "Nothing to do", and the log and icon stay as they were.
TEST_F(TaviscoDlgTest, EmptyFolderHasNothingToDo)
{
    TempTree tree;
    tree.Write("notes.txt", "not an image");
    CTaviscoDlg dlg;
    ASSERT_TRUE(ProceedOnFolder(dlg, tree.Path()));
    EXPECT_EQ(m_desktop.m_messages, QStringList{QStringLiteral("Nothing to do")});
    ASSERT_EQ(m_desktop.m_icons.size(), 1u);
    EXPECT_EQ(m_desktop.m_icons[0], CBatchDesktop::Icon::Stop);
    EXPECT_EQ(dlg.m_ctlLogEdit.toPlainText(), QStringLiteral("old line"));
    EXPECT_EQ(dlg.windowIcon().cacheKey(), dlg.m_hIcon.cacheKey());
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
}

// What the scan leaves out heads the log, also when it finds nothing to do.
TEST_F(TaviscoDlgTest, ScanSkipsAreLoggedEvenWithNothingToDo)
{
    TempTree tree;
    std::string deep = "deep";
    for (int i = 0; i < kMaxScanDepth; ++i)
        deep += "/d";
    tree.Write(deep + "/IM1.dcm", GrayImageFile(1));
    CTaviscoDlg dlg;
    ASSERT_TRUE(ProceedOnFolder(dlg, tree.Path()));
    EXPECT_EQ(m_desktop.m_messages, QStringList{QStringLiteral("Nothing to do")});
    EXPECT_EQ(LogWithoutSeconds(dlg), QStringList{tree.Path(deep) + QStringLiteral(" - skipped: nested too deep")});
}

// Dropped files are processed with what the screen shows, typed values included, even while
// the folder edit holds no folder; "Proceed" stays disabled.
TEST_F(TaviscoDlgTest, DropUsesWhatTheScreenShows)
{
    TempTree tree;
    tree.Write("IM1.dcm", GrayImageFile(1));
    tree.Write("notes.txt", "not an image");
    CTaviscoDlg dlg(nullptr, {1, 0});
    dlg.show();
    dlg.m_ctlFolderEdit.setText(QStringLiteral("/nonexistent"));
    QTest::mouseClick(&dlg.m_ctlDeleting, Qt::LeftButton);
    dlg.m_ctlRectEdit[0][2].selectAll();
    QTest::keyClicks(&dlg.m_ctlRectEdit[0][2], QStringLiteral("5"));

    std::vector<BatchSettings> seen;
    const CBatchRunner::FileProcessor pipeline = MakeBatchFileProcessor(1);
    dlg.Runner().SetFileProcessor(
        [&](std::size_t nWorker, const QString& path, const BatchSettings& settings, CMemoryBudget& budget) {
            seen.push_back(settings);
            return pipeline(nWorker, path, settings, budget);
        });
    QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
    Drop(dlg, {tree.Path("notes.txt"), tree.Path("IM1.dcm")});
    EXPECT_EQ(dlg.windowIcon().cacheKey(), dlg.m_hBusyIcon.cacheKey());
    ASSERT_TRUE(ended.wait(10000));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].nFilteringType, 1);
    EXPECT_EQ(seen[0].nDX[0], 5);
    const QStringList expected = {tree.Path("notes.txt") + QStringLiteral(" - skipped: unreadable"),
                                  tree.Path("IM1.dcm")};
    EXPECT_EQ(LogWithoutSeconds(dlg), expected);
    EXPECT_TRUE(std::filesystem::exists(tree.Root() / "IM1_flt.dcm"));
    EXPECT_FALSE(dlg.m_ctlProceed.isEnabled());
    EXPECT_TRUE(m_desktop.m_messages.isEmpty());
    EXPECT_EQ(dlg.windowIcon().cacheKey(), dlg.m_hIcon.cacheKey());
}

// While a batch runs, the bar under the log shows the files done of the files listed; it goes
// when the batch ends.
TEST_F(TaviscoDlgTest, ProgressBarFollowsTheBatch)
{
    CTaviscoDlg dlg(nullptr, {1, 0});
    dlg.show();
    EXPECT_FALSE(dlg.m_ctlProgress.isVisible());
    Gate gate;
    std::atomic<int> started{0};
    dlg.Runner().SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
        if (started++ == 2)
            gate.Wait();
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
    Drop(dlg, {QStringLiteral("/nonexistent/a.dcm"), QStringLiteral("/nonexistent/b.dcm"),
               QStringLiteral("/nonexistent/c.dcm"), QStringLiteral("/nonexistent/d.dcm")});
    ASSERT_TRUE(WaitFor([&] { return dlg.m_ctlProgress.value() == 2; }));
    EXPECT_TRUE(dlg.m_ctlProgress.isVisible());
    EXPECT_EQ(dlg.m_ctlProgress.minimum(), 0);
    EXPECT_EQ(dlg.m_ctlProgress.maximum(), 4);
    EXPECT_EQ(dlg.m_ctlProgress.text(), QStringLiteral("2 of 4 files"));
    EXPECT_GE(dlg.m_ctlProgress.y(), dlg.m_ctlLogEdit.geometry().bottom());
    gate.Open();
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_FALSE(dlg.m_ctlProgress.isVisible());
    EXPECT_EQ(LogWithoutSeconds(dlg).size(), 4);
}

// Closing while a batch runs lets the file in progress finish, written whole and logged,
// starts no further file, then closes; "E&xit" stores the settings at once, Esc never.
TEST_F(TaviscoDlgTest, ClosingDuringABatchWaitsForTheFileInProgress)
{
    for (const bool bExit : {true, false}) {
        Stored().clear();
        TempTree tree;
        for (int i = 1; i <= 4; ++i)
            tree.Write("IM" + std::to_string(i) + ".dcm", GrayImageFile(i));
        CTaviscoDlg dlg(nullptr, {1, 0});
        dlg.show();
        dlg.m_ctlDegree.setCurrentIndex(0);
        dlg.m_ctlFolderEdit.setText(tree.Path());

        Gate gate;
        std::atomic<int> started{0};
        const CBatchRunner::FileProcessor pipeline = MakeBatchFileProcessor(1);
        dlg.Runner().SetFileProcessor(
            [&](std::size_t nWorker, const QString& path, const BatchSettings& settings, CMemoryBudget& budget) {
                ++started;
                gate.Wait();
                return pipeline(nWorker, path, settings, budget);
            });
        QTest::mouseClick(&dlg.m_ctlProceed, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return started.load() == 1; }));
        if (bExit)
            QTest::mouseClick(&dlg.m_ctlExit, Qt::LeftButton);
        else
            QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(Stored().contains(QStringLiteral("Settings/Filter Degree")), bExit);

        QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
        gate.Open();
        ASSERT_TRUE(ended.wait(10000));
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), bExit ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(started.load(), 1);
        EXPECT_EQ(LogWithoutSeconds(dlg), QStringList{tree.Path("IM1.dcm")});
        CDicomFile output;
        EXPECT_TRUE(output.Open(tree.Path("IM1_flt.dcm"), true));
        EXPECT_TRUE(output.GetFrame(0));
        EXPECT_FALSE(std::filesystem::exists(tree.Root() / "IM2_flt.dcm"));
        EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
        EXPECT_TRUE(m_desktop.m_messages.isEmpty());
        if (bExit) {
            EXPECT_EQ(Stored().value(QStringLiteral("Settings/Filter Degree")).toInt(), 0);
        }
    }
}

// "Proceed" goes through the runner's one entry, so closing the window while the scan of a large
// tree runs ends the scan at its next file: the window closes at once and no file is filtered.
TEST_F(TaviscoDlgTest, ClosingDuringTheScanEndsIt)
{
    TempTree tree;
    const std::string image = GrayImageFile(1);
    for (int f = 0; f < 40; ++f)
        for (int i = 0; i < 500; ++i)
            tree.Write("s" + std::to_string(f) + "/IM" + std::to_string(i) + ".dcm", image);
    CTaviscoDlg dlg(nullptr, {1, 0});
    dlg.show();
    dlg.m_ctlFolderEdit.setText(tree.Path());
    std::atomic<int> processed{0};
    dlg.Runner().SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
        ++processed;
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
    QTest::mouseClick(&dlg.m_ctlProceed, Qt::LeftButton);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(processed.load(), 0);
    EXPECT_TRUE(dlg.m_vFiles.empty()) << "the scan ran to its end";
    EXPECT_TRUE(m_desktop.m_messages.isEmpty());
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
}

namespace {

// "Send outputs to": each output goes to the archive once written, and its answer joins the log.
TEST_F(TaviscoDlgTest, SendsEachOutputToTheChosenArchive)
{
    if (!HaveTool("storescp"))
        GTEST_SKIP() << "storescp (dcmtk) is missing";
    TempTree tree;
    tree.Write("IM1.dcm", GrayImageFile(1));
    tree.Write("b/IM2.dcm", GrayImageFile(2));
    QTemporaryDir store;
    const int port = FreeLoopbackPort();
    PeerProcess storescp;
    ASSERT_TRUE(
        storescp.Start({"storescp", "-aet", "ARCHIVE", "-od", store.path().toStdString(), std::to_string(port)}, port));
    {
        QSettings settings = Stored();
        WriteArchives(settings, {{QStringLiteral("Lab"), QStringLiteral("ARCHIVE"), QStringLiteral("127.0.0.1"), port,
                                  QStringLiteral("TAVISCO")}});
    }
    // The sends' log files go to the test's folder, not the working folder.
    SetLogFolder(store.path() + QStringLiteral("/logs"));
    // One thread: storescp serves one association at a time.
    CTaviscoDlg dlg(nullptr, {1, 0});
    ASSERT_TRUE(dlg.m_ctlSend.isEnabled());
    EXPECT_FALSE(dlg.m_ctlArchive.isEnabled());
    dlg.m_ctlSend.setChecked(true);
    EXPECT_TRUE(dlg.m_ctlArchive.isEnabled());
    EXPECT_EQ(dlg.m_ctlArchive.currentText(), QStringLiteral("Lab (ARCHIVE@127.0.0.1:%1)").arg(port));
    ASSERT_TRUE(ProceedOnFolder(dlg, tree.Path()));
    const QStringList log = LogWithoutSeconds(dlg);
    EXPECT_EQ(log.filter(QStringLiteral(" - sent: stored")).size(), 2) << log.join(u'\n').toStdString();
    EXPECT_EQ(QDir(store.path()).entryList(QDir::Files).size(), 2); // the log folder is no file
    EXPECT_TRUE(dlg.m_ctlSend.isEnabled());
    SetLogFolder(QString());
}

// An archive that never answers the store, or never answers the release: closing the window
// cancels the send at once, and the release never stands the window still.
TEST_F(TaviscoDlgTest, AnArchiveThatStopsAnsweringNeitherFreezesNorHoldsTheWindow)
{
    const Bytes accept = AssociateAC({AcContext{1, 0, "1.2.840.10008.1.2.1"}});
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPeer&)> script; ///< after the association request was read
        bool bClose;                               ///< the window is closed while the send waits
    };
    const Case cases[] = {
        {"NoAnswerToTheStoreThenClosed", [&](ScriptedPeer& p) { p.Send(accept); }, true},
        {"NoAnswerToTheRelease", [&](ScriptedPeer& p) { p.Send(accept).ReadPdu().ReadPdu().Send(StoreResponse(1, 0)); },
         false},
    };
    const MCNetTimeLimits saved = NetEnvironment().limits;
    NetEnvironment().limits.printReceive = std::chrono::seconds(6);
    NetEnvironment().limits.printOverall = std::chrono::seconds(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.Write("IM1.dcm", GrayImageFile(1));
        ScriptedPeer peer;
        peer.ReadPdu();
        c.script(peer);
        const int port = peer.Start();
        {
            QSettings settings = Stored();
            WriteArchives(settings, {{QStringLiteral("Lab"), QStringLiteral("ARCHIVE"), QStringLiteral("127.0.0.1"),
                                      port, QStringLiteral("TAVISCO")}});
        }
        SetLogFolder(tree.Path("logs"));
        CTaviscoDlg dlg(nullptr, {1, 0});
        dlg.m_ctlSend.setChecked(true);
        dlg.show();
        dlg.m_ctlFolderEdit.setText(tree.Path());
        // How long the event loop stood still at most while the batch ran.
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dlg, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        tick.start(50);
        QSignalSpy ended(&dlg, &CTaviscoDlg::BatchEnded);
        QTest::mouseClick(&dlg.m_ctlProceed, Qt::LeftButton);
        if (c.bClose) {
            ASSERT_TRUE(WaitFor([&] { return peer.ReceivedTypes().size() >= 2; }));
            QTest::qWait(200);
            QTest::keyClick(&dlg, Qt::Key_Escape);
        }
        const bool bEnded = ended.wait(c.bClose ? 5000 : 20000);
        EXPECT_TRUE(bEnded) << "the batch waited for the archive";
        if (!bEnded) {
            ASSERT_TRUE(ended.wait(120000));
        }
        QTest::qWait(200); // the tick after a stall at the batch's end comes after its signal
        EXPECT_LT(longest, 2000) << "the window stood still";
        EXPECT_EQ(dlg.isVisible(), !c.bClose);
        EXPECT_TRUE(std::filesystem::exists(tree.Root() / "IM1_flt.dcm"));
        // Nothing is offered again after the close.
        EXPECT_EQ(peer.ReceivedTypes().front(), 0x01);
        EXPECT_TRUE(peer.WaitDone(std::chrono::seconds(5)));
        if (c.bClose) {
            EXPECT_EQ(LogWithoutSeconds(dlg)
                          .filter(QStringLiteral("IM1.dcm - not confirmed: cancelled after the image was sent"))
                          .size(),
                      1)
                << LogWithoutSeconds(dlg).join(u'\n').toStdString();
        } else {
            EXPECT_EQ(LogWithoutSeconds(dlg).filter(QStringLiteral("IM1.dcm - sent: stored")).size(), 1)
                << LogWithoutSeconds(dlg).join(u'\n').toStdString();
        }
        SetLogFolder(QString());
    }
    NetEnvironment().limits = saved;
}

// The send choice is stored with the other settings on Exit and comes back by the archive's
// name; a choice of an archive no longer set up comes back off.
TEST_F(TaviscoDlgTest, StoresTheSendChoiceByTheArchivesName)
{
    const ArchiveAddress lab{QStringLiteral("Lab"), QStringLiteral("LAB"), QStringLiteral("127.0.0.1"), 104,
                             QStringLiteral("TAVISCO")};
    const ArchiveAddress pacs{QStringLiteral("PACS"), QStringLiteral("PACS"), QStringLiteral("127.0.0.1"), 11112,
                              QStringLiteral("TAVISCO")};
    {
        QSettings settings = Stored();
        settings.clear();
        WriteArchives(settings, {lab, pacs});
    }
    {
        CTaviscoDlg dlg;
        EXPECT_FALSE(dlg.m_ctlSend.isChecked()); // nothing stored yet
        dlg.show();
        dlg.m_ctlSend.setChecked(true);
        dlg.m_ctlArchive.setCurrentIndex(1);
        QTest::mouseClick(&dlg.m_ctlExit, Qt::LeftButton);
    }
    EXPECT_TRUE(Stored().value(QStringLiteral("Send/Send Outputs")).toBool());
    EXPECT_EQ(Stored().value(QStringLiteral("Send/Archive")).toString(), QStringLiteral("PACS"));
    struct Case
    {
        const char* name;
        std::vector<ArchiveAddress> archives;
        bool checked;
        QString shown;
    };
    const Case cases[] = {
        {"SameList", {lab, pacs}, true, QStringLiteral("PACS (PACS@127.0.0.1:11112)")},
        {"ListReordered", {pacs, lab}, true, QStringLiteral("PACS (PACS@127.0.0.1:11112)")},
        {"ArchiveRemoved", {lab}, false, QStringLiteral("Lab (LAB@127.0.0.1:104)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings settings = Stored();
            settings.remove(QStringLiteral("Archives"));
            WriteArchives(settings, c.archives);
        }
        CTaviscoDlg dlg;
        EXPECT_EQ(dlg.m_ctlSend.isChecked(), c.checked);
        EXPECT_EQ(dlg.m_ctlArchive.isEnabled(), c.checked);
        EXPECT_EQ(dlg.m_ctlArchive.currentText(), c.shown);
    }
    // The same rule when the list is edited with the dialog open: removing the chosen archive in
    // the set-up turns sending off instead of moving it to another archive; removing another one
    // keeps the choice.
    struct Edit
    {
        const char* name;
        int removed; ///< the row removed in the set-up, of {lab, pacs}
        bool checked;
        QString shown;
    };
    for (const Edit& e : {Edit{"OtherRemoved", 0, true, QStringLiteral("PACS (PACS@127.0.0.1:11112)")},
                          Edit{"ChosenRemoved", 1, false, QStringLiteral("Lab (LAB@127.0.0.1:104)")}}) {
        SCOPED_TRACE(e.name);
        {
            QSettings settings = Stored();
            settings.remove(QStringLiteral("Archives"));
            WriteArchives(settings, {lab, pacs});
        }
        CTaviscoDlg dlg;
        ASSERT_TRUE(dlg.m_ctlSend.isChecked());
        ASSERT_EQ(dlg.m_ctlArchive.currentIndex(), 1);
        m_desktop.m_onModal = [&](QDialog& modal) {
            auto* pSetup = dynamic_cast<CDlgArchiveSetup*>(&modal);
            if (!pSetup)
                return int(QDialog::Rejected);
            pSetup->m_ctlList.setCurrentRow(e.removed);
            pSetup->OnRemove();
            pSetup->accept();
            return pSetup->result();
        };
        QTest::mouseClick(&dlg.m_ctlArchiveSetup, Qt::LeftButton);
        m_desktop.m_onModal = nullptr;
        EXPECT_EQ(dlg.m_ctlSend.isChecked(), e.checked);
        EXPECT_EQ(dlg.m_ctlArchive.isEnabled(), e.checked);
        EXPECT_EQ(dlg.m_ctlArchive.currentText(), e.shown);
    }
}

// "Archives...": the shared set-up edits Tavisco's own list, its Echo answers in words, and OK
// stores the list and offers it at once; an archive that cannot be used is refused.
TEST_F(TaviscoDlgTest, ArchiveSetupStoresTheListInTaviscosSettings)
{
    Stored().clear();
    // The Echo's log file goes to the test's folder, not the working folder.
    QTemporaryDir logs;
    SetLogFolder(logs.path());
    const int port = FreeLoopbackPort();
    PeerProcess storescp;
    const bool bPeer = HaveTool("storescp") && storescp.Start({"storescp", "-aet", "PACS", std::to_string(port)}, port);
    CTaviscoDlg dlg;
    EXPECT_FALSE(dlg.m_ctlSend.isEnabled());
    struct Case
    {
        const char* name;
        QString title; ///< the archive's AE title typed in
        bool stored;
    };
    for (const Case& c :
         {Case{"Refused", QStringLiteral("BAD\\TITLE"), false}, Case{"Stored", QStringLiteral("PACS"), true}}) {
        SCOPED_TRACE(c.name);
        m_desktop.m_messages.clear();
        m_desktop.m_onModal = [&](QDialog& modal) {
            auto* pSetup = dynamic_cast<CDlgArchiveSetup*>(&modal);
            if (!pSetup)
                return int(QDialog::Rejected);
            EXPECT_EQ(pSetup->windowTitle(), QStringLiteral("DICOM Archive Setup"));
            pSetup->OnAdd();
            pSetup->m_ctlName.setText(QString());
            QTest::keyClicks(&pSetup->m_ctlName, QStringLiteral("PACS"));
            pSetup->m_ctlAETitle.setText(QString());
            QTest::keyClicks(&pSetup->m_ctlAETitle, c.title);
            pSetup->m_ctlHost.setText(QString());
            QTest::keyClicks(&pSetup->m_ctlHost, QStringLiteral("127.0.0.1"));
            pSetup->m_ctlPort.setText(QString());
            QTest::keyClicks(&pSetup->m_ctlPort, QString::number(port));
            if (c.stored && bPeer) {
                pSetup->OnEcho();
                EXPECT_EQ(m_desktop.m_messages.filter(QStringLiteral("answered the Echo")).size(), 1)
                    << m_desktop.m_messages.join(u'|').toStdString();
            }
            pSetup->accept();
            return pSetup->result();
        };
        QTest::mouseClick(&dlg.m_ctlArchiveSetup, Qt::LeftButton);
        QSettings settings = Stored();
        const std::vector<ArchiveAddress> archives = ReadArchives(settings);
        EXPECT_EQ(archives.size(), c.stored ? 1u : 0u);
        EXPECT_EQ(dlg.m_ctlSend.isEnabled(), c.stored);
        if (c.stored) {
            EXPECT_EQ(dlg.m_ctlArchive.currentText(), QStringLiteral("PACS (PACS@127.0.0.1:%1)").arg(port));
            EXPECT_EQ(archives[0].strCallingAETitle, QStringLiteral("FFT1"));
        } else {
            EXPECT_EQ(m_desktop.m_messages.filter(QStringLiteral("The archive \"PACS\" cannot be used")).size(), 1)
                << m_desktop.m_messages.join(u'|').toStdString();
        }
    }
    m_desktop.m_onModal = nullptr;
    SetLogFolder(QString());
}

TEST_F(TaviscoDlgTest, SendingIsOffWithoutAnArchive)
{
    CTaviscoDlg dlg;
    EXPECT_FALSE(dlg.m_ctlSend.isEnabled());
    EXPECT_FALSE(dlg.m_ctlSend.toolTip().isEmpty());
}

} // namespace
