#pragma once
// The application under test: a QApplication for the whole program, a scripted desktop in place
// of dialogs, message boxes, the clipboard and the browser, settings in a temporary folder, and
// the small image files the tests open.
#include "DicomFileTestUtil.h"
#include "app/CDesktop.h"
#include "app/CFremoraApp.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QImage>
#include <QMimeData>
#include <QPrinter>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

/// The test program's QApplication (tests/support/QtTestMain.cpp) exists.
inline void EnsureApplication()
{
    ASSERT_NE(QApplication::instance(), nullptr);
}

/// Answers what a person would: file names and dialog results from queues, everything shown or
/// opened recorded.
class CScriptedDesktop : public CDesktop
{
public:
    void MessageBox(const QString& strText, Icon) override { m_listMessages.append(strText); }
    SaveAnswer AskSaveChanges(const QString& strText) override
    {
        m_listQuestions.append(strText);
        if (m_saveAnswers.empty())
            return SaveAnswer::Discard;
        const SaveAnswer answer = m_saveAnswers.front();
        m_saveAnswers.pop_front();
        return answer;
    }
    bool Question(const QString& strText) override
    {
        m_listQuestions.append(strText);
        if (!m_bHoldQuestions)
            return m_bAnswerYes;
        // Open until EndQuestion, as a person who does not answer; at most 10 s.
        QEventLoop loop;
        m_pQuestionLoop = &loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        m_pQuestionLoop = nullptr;
        return false;
    }
    void EndQuestion() override
    {
        ++m_nQuestionsEnded;
        if (m_pQuestionLoop)
            m_pQuestionLoop->quit();
    }
    QString GetOpenFileName(QWidget*) override { return Next(m_openNames); }
    QString GetSaveFileName(QWidget*, const QString&) override { return Next(m_saveNames); }
    int RunModal(QDialog& dlg) override
    {
        m_listDialogs.append(dlg.windowTitle());
        if (m_onDialog)
            return m_onDialog(dlg);
        return QDialog::Rejected;
    }
    bool RunPrintDialog(QPrinter& printer, QWidget*) override
    {
        ++m_nPrintDialogs;
        return m_onPrintDialog && m_onPrintDialog(printer);
    }
    bool SetClipboardImage(const QImage& image) override
    {
        m_clipboard = image;
        return m_bClipboardWorks;
    }
    bool OpenUrl(const QUrl& url) override
    {
        m_listUrls.append(url);
        return m_bOpenWorks;
    }
    void BeginWaitCursor() override { ++m_nWaitDepth; }
    void EndWaitCursor() override { --m_nWaitDepth; }

    QStringList m_listMessages;
    QStringList m_listQuestions;          ///< every question asked
    std::deque<SaveAnswer> m_saveAnswers; ///< answers to "Save changes to ...?"; none left answers Discard
    bool m_bAnswerYes = false;            ///< what a Yes-or-No question is answered
    bool m_bHoldQuestions = false;        ///< Yes-or-No questions stay open until EndQuestion
    int m_nQuestionsEnded = 0;            ///< calls of EndQuestion
    QEventLoop* m_pQuestionLoop = nullptr;
    QStringList m_listDialogs;
    QList<QUrl> m_listUrls;
    std::deque<QString> m_openNames;
    std::deque<QString> m_saveNames;
    std::function<int(QDialog&)> m_onDialog;
    std::function<bool(QPrinter&)> m_onPrintDialog; ///< sets the printer up; none cancels
    int m_nPrintDialogs = 0;
    QImage m_clipboard;
    bool m_bClipboardWorks = true;
    bool m_bOpenWorks = true; ///< what OpenUrl answers
    int m_nWaitDepth = 0;

private:
    static QString Next(std::deque<QString>& queue)
    {
        if (queue.empty())
            return {};
        QString s = queue.front();
        queue.pop_front();
        return s;
    }
};

/// A started program with its settings in a temporary folder; the window stays hidden.
class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureApplication();
        // The program's QSettings("Quorvalen", "Fremora") is of the native format.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        SetDesktop(&m_desktop);
    }
    void TearDown() override
    {
        m_pApp.reset();
        SetDesktop(nullptr);
    }
    /// Starts the program with these command-line arguments after the program name.
    CFremoraApp& Start(const QStringList& arguments = {})
    {
        m_pApp = std::make_unique<CFremoraApp>();
        m_pApp->InitInstance(QStringList{QStringLiteral("Fremora")} + arguments, false);
        return *m_pApp;
    }
    QString Path(const QString& name) const { return m_filesDir.filePath(name); }

    QTemporaryDir m_settingsDir;
    QTemporaryDir m_filesDir;
    CScriptedDesktop m_desktop;
    std::unique_ptr<CFremoraApp> m_pApp;
};

/// What a failed or refused open, revert or close must leave as it was.
struct Snapshot
{
    QImage* pBitmap;
    std::size_t nSteps, nCurrent;
    QString title;
    explicit Snapshot(const CFremoraDoc& doc)
        : pBitmap(doc.m_pBitmap.get()), nSteps(doc.m_vSteps.size()), nCurrent(doc.m_nCurrentStep), title(doc.GetTitle())
    {}
    bool operator==(const Snapshot&) const = default;
};

/// Drops the file on the main window as the desktop would.
inline void DropOnFrame(const QString& path)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g_pMainFrame, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g_pMainFrame, &drop);
}

// ---- Files to open ----

/// A colour gradient of width x height saved in the format of the path's extension.
inline QString WriteColourImage(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x + y) & 255));
    image.save(path);
    return path;
}

/// An 8-bit palette image whose palette is all gray.
inline QString WriteGrayPaletteImage(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, i, i));
    image.setColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x * 3 + y) & 255);
    image.save(path);
    return path;
}

inline QString WriteMonoBmp(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    for (int x = 0; x < width; x += 2)
        image.setPixel(x, x % height, 1);
    image.save(path, "BMP");
    return path;
}

/// InvertedGrayPalette8: PALETTE COLOR whose entries are all gray but in reverse (entry i shows
/// gray 255 - i), value x in column x.
enum class DicomKind { Gray8, Signed16, Unsigned12, Palette8, Rgb, InvertedGrayPalette8, Monochrome1 };

/// A single-frame (or nFrames-frame) DICOM file of width x height in the given kind.
inline QString WriteDicom(const QString& path, DicomKind kind, int width, int height, int nFrames = 1)
{
    CDicomFile file;
    file.BuildFileMetaGroup("1.2.840.10008.1.2.1", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.5");
    file.m_bHasPreamble = true;
    TestDataSet set(file);
    set.Text(0x0008, 0x0008, "ORIGINAL\\PRIMARY")
        .Text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
        .Text(0x0008, 0x0018, "1.2.3.4.5")
        .Text(0x0010, 0x0010, "DOE^JANE")
        .Text(0x0020, 0x000D, "1.2.3.4.100")
        .Text(0x0020, 0x000E, "1.2.3.4.200");
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::vector<BYTE> frame;
    switch (kind) {
    case DicomKind::Gray8:
        set.Image(height, width, 1, 8, "MONOCHROME2");
        for (std::size_t i = 0; i < n; ++i)
            frame.push_back(static_cast<BYTE>((i * 7) & 255));
        break;
    case DicomKind::Signed16: {
        set.Image(height, width, 1, 16, "MONOCHROME2", 12).US(0x0028, 0x0103, 1);
        std::vector<int> samples;
        for (std::size_t i = 0; i < n; ++i)
            samples.push_back(int(i % 2048) - 1024);
        frame = Le16Bytes(samples);
        break;
    }
    case DicomKind::Unsigned12:
    case DicomKind::Monochrome1: {
        // Every value 0..4095 once per 4096 pixels; MONOCHROME1 shows the low ones white.
        set.Image(height, width, 1, 16, kind == DicomKind::Monochrome1 ? "MONOCHROME1" : "MONOCHROME2", 12);
        std::vector<int> samples;
        for (std::size_t i = 0; i < n; ++i)
            samples.push_back(int(i % 4096));
        frame = Le16Bytes(samples);
        break;
    }
    case DicomKind::Palette8: {
        set.Image(height, width, 1, 8, "PALETTE COLOR");
        const std::vector<int> descriptor{256, 0, 16};
        std::vector<int> red, green, blue;
        for (int i = 0; i < 256; ++i) {
            red.push_back(i * 257);
            green.push_back((255 - i) * 257);
            blue.push_back((i / 2) * 257);
        }
        set.Raw(0x0028, 0x1101, "US", Le16Bytes(descriptor))
            .Raw(0x0028, 0x1102, "US", Le16Bytes(descriptor))
            .Raw(0x0028, 0x1103, "US", Le16Bytes(descriptor))
            .Raw(0x0028, 0x1201, "OW", Le16Bytes(red))
            .Raw(0x0028, 0x1202, "OW", Le16Bytes(green))
            .Raw(0x0028, 0x1203, "OW", Le16Bytes(blue));
        for (std::size_t i = 0; i < n; ++i)
            frame.push_back(static_cast<BYTE>((i * 3) & 255));
        break;
    }
    case DicomKind::InvertedGrayPalette8: {
        set.Image(height, width, 1, 8, "PALETTE COLOR");
        const std::vector<int> descriptor{256, 0, 16};
        std::vector<int> entries;
        for (int i = 0; i < 256; ++i)
            entries.push_back((255 - i) * 257);
        for (unsigned element = 0x1101; element <= 0x1103; ++element)
            set.Raw(0x0028, element, "US", Le16Bytes(descriptor));
        for (unsigned element = 0x1201; element <= 0x1203; ++element)
            set.Raw(0x0028, element, "OW", Le16Bytes(entries));
        for (std::size_t i = 0; i < n; ++i)
            frame.push_back(static_cast<BYTE>(i % std::size_t(width)));
        break;
    }
    case DicomKind::Rgb:
        set.Image(height, width, 3, 8, "RGB").US(0x0028, 0x0006, 0);
        for (std::size_t i = 0; i < n; ++i) {
            frame.push_back(static_cast<BYTE>(i & 255));
            frame.push_back(static_cast<BYTE>((i * 3) & 255));
            frame.push_back(static_cast<BYTE>(255 - (i & 255)));
        }
        break;
    }
    if (nFrames > 1)
        set.Text(0x0028, 0x0008, std::to_string(nFrames).c_str());
    set.Frames(FrameList(std::size_t(nFrames), frame)).Done();
    file.m_bDropPixelData = false;
    EXPECT_TRUE(file.SaveAs(path));
    return path;
}

/// Standard output of a shell command (stderr joined).
inline std::string CommandOutput(const std::string& command)
{
    return RunCommand(command + " 2>&1").output;
}

/// A colour GIF (Qt reads GIF but cannot write it).
inline QString WriteColourGif(const QString& path, int width, int height)
{
    CommandOutput(PythonCommand("-c \"import sys; from PIL import Image; im=Image.new('RGB',(" + std::to_string(width)
                                + "," + std::to_string(height)
                                + "),(200,30,60)); im.putpixel((1,1),(10,220,40)); "
                                  "im.convert('P').save(sys.argv[1])\" "
                                + Quoted(path)));
    return path;
}
