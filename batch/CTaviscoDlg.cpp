/*
 * Collects a folder, the filter settings (type, design, cut-off and four deletion rectangles) and
 * an optional archive to send outputs to, stores them in QSettings, and runs a batch on a QThread
 * through m_runner, either over a scanned folder or over dropped files. The m_n* members hold the
 * values: control handlers write into them, and DataToControls pushes them back to the widgets
 * with signals blocked so the push does not loop back. The runner's callbacks on the worker thread
 * emit signals connected as queued, so log lines, progress and the scan result reach the widgets
 * on the window's thread. While m_bBusy is set the settings controls are disabled and a close
 * request is held in m_nCloseResult until OnBatchThreadFinished restores the window and closes it.
 */
#include "batch/CTaviscoDlg.h"

#include "batch/BatchOutput.h"
#include "batch/BatchScan.h"
#include "batch/TaviscoCommandLine.h"
#include "batch/CAboutDlg.h"
#include "batch/CBatchDesktop.h"
#include "batch/CBatchFilter.h"
#include "batch/TaviscoIcons.h"
#include "netprint/ArchiveList.h"
#include "netprint/MCNetAAssociate.h"
#include "netprint/MCNetControl.h"
#include "platform/FilePath.h"
#include "platform/SettingsFile.h"
#include "ui/CDlgArchiveSetup.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace {

/// The dialog's send choice in its settings: whether outputs are sent, and to which archive.
const QString kSendOutputsKey = QStringLiteral("Send/Send Outputs");
const QString kSendArchiveKey = QStringLiteral("Send/Archive");

// The same font sizes the window and feeds m_units, so every dialog-unit rectangle below is
// converted through this face and size.
QFont DialogFont()
{
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    return font;
}

QSettings ProgramSettings()
{
    // Stored settings found unfit as the window was made are kept apart from for the whole run.
    if (const QString standIn = StoredSettingsStandIn(); !standIn.isEmpty())
        return QSettings(standIn, QSettings::IniFormat);
    return QSettings(QStringLiteral("Quorvalen"), QStringLiteral("Tavisco"));
}

/// Tests the archive with a C-ECHO on a worker thread while a progress window with Cancel
/// stays up, then says what came of it (nothing when the user cancelled).
void EchoArchive(QWidget* pParent, const ArchiveAddress& archive)
{
    MCNetControl control;
    MCNetFailure failure;
    // Atomic because the worker writes it while the window thread's timer polls it; bSuccess and
    // failure are read only after join(), which orders them.
    std::atomic<bool> bDone{false};
    bool bSuccess = false;
    // A range of 0 to 0 makes the bar a busy indicator instead of a percentage.
    QProgressDialog progress(QStringLiteral("Echo to %1").arg(archive.strAETitle), QStringLiteral("Cancel"), 0, 0,
                             pParent);
    progress.setWindowTitle(QStringLiteral("Echo"));
    progress.setWindowModality(Qt::WindowModal);
    // With no minimum duration the window shows at once instead of after the default delay.
    progress.setMinimumDuration(0);
    // Cancel only flags control; RunArchiveEcho is handed &control, so the worker can notice the
    // flag.
    QObject::connect(&progress, &QProgressDialog::canceled, [&control] { control.Cancel(); });
    std::thread worker([&] {
        bSuccess = RunArchiveEcho(archive, &failure, &control);
        bDone = true;
    });
    // A local loop keeps the window thread painting and handling the Cancel button while the
    // worker runs; it ends only when the poll sees bDone.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (bDone)
            loop.quit();
    });
    // Checks every 20 ms; the echo itself sets no timeout here.
    poll.start(20);
    progress.show();
    loop.exec();
    // bDone was set as the worker's last step, so join returns almost at once.
    worker.join();
    // Closing the progress window counts as a cancel of its own: what the user did is read first.
    const bool bCancelled = control.IsCancelled();
    // Otherwise close() below would reach control.Cancel through the lambda connected above.
    QObject::disconnect(&progress, &QProgressDialog::canceled, nullptr, nullptr);
    progress.close();
    if (bCancelled)
        return;
    if (bSuccess)
        BatchDesktop().MessageBox(pParent,
                                  QStringLiteral("The archive %1 answered the Echo").arg(ArchiveDisplayName(archive)),
                                  CBatchDesktop::Icon::Information);
    else
        BatchDesktop().MessageBox(
            pParent,
            NetFailureMessage(QStringLiteral("The archive %1 did not answer the Echo").arg(ArchiveDisplayName(archive)),
                              failure),
            CBatchDesktop::Icon::Stop);
}

// Proceed is enabled, and a stored folder kept, only when this holds; an empty path is refused
// before asking the file system.
bool FolderExists(const QString& strFolder)
{
    return !strFolder.isEmpty() && QFileInfo(strFolder).isDir();
}

// "C:/data" becomes "C:/data/"; "" and "C:/data/" come back unchanged, so calling it twice is
// harmless.
QString WithTrailingSlash(const QString& strFolder)
{
    return strFolder.isEmpty() || strFolder.endsWith(QLatin1Char('/')) ? strFolder : strFolder + QLatin1Char('/');
}

/// The integer an edit's text means; an empty text, or a lone sign, means 0.
int EditValue(const QString& strText)
{
    // toInt fails on "" and "-", which then give 0; "-12" gives -12. The edits' validator allows
    // at most nine digits, so a parsed value fits an int.
    bool ok = false;
    const int value = strText.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

// Builds and places every control, wires the handlers and reads the archive list and send choice;
// the filter values themselves are read later, in OnInitDialog. The runner gets a log callback and
// a progress callback that only emit signals.
CTaviscoDlg::CTaviscoDlg(QWidget* pParent, BatchOptions options)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                           | Qt::WindowCloseButtonHint),
      m_hIcon(MakeTaviscoIcon()), m_hBusyIcon(MakeTaviscoBusyIcon()), m_ctlFolderGroup(this), m_ctlTypeGroup(this),
      m_ctlDesignGroup(this), m_ctlRectGroup(this), m_actAbout(QStringLiteral("&About Tavisco..."), this),
      m_units(DialogFont()), m_runner({[this](const QString& strLine) { emit LogLine(strLine); },
                                       [this](std::size_t nDone, std::size_t nTotal) { emit Progress(nDone, nTotal); },
                                       {}},
                                      options)
{
    setObjectName(QStringLiteral("dialog102"));
    // The file list is copied into the signal's own QStringList, so the queued delivery does not
    // depend on scan outliving this call.
    m_runner.SetScanDone([this](const BatchScanResult& scan) {
        emit Scanned(QStringList(scan.vFiles.begin(), scan.vFiles.end()), ScanSkipLines(scan.vSkipped));
    });
    setWindowTitle(QStringLiteral("Tavisco"));
    setFont(DialogFont());
    // 321 by 407 dialog units, converted through DialogFont.
    resize(m_units.Size(321, 407));
    setAcceptDrops(true);

    // Places a control given in dialog units of the whole dialog inside pParent.
    const auto place = [this](QWidget& widget, QWidget* pParent, int x, int y, int w, int h) {
        widget.setParent(pParent);
        QRect rc = m_units.Rect(x, y, w, h);
        if (pParent != this)
            rc.translate(-pParent->pos());
        widget.setGeometry(rc);
    };
    const auto placeLabel = [&](QLabel& label, QWidget* pParent, const QString& strText, int x, int y, int w, int h) {
        label.setText(strText);
        place(label, pParent, x, y, w, h);
        // A label keeps at least the room its text needs with the fallback font.
        label.resize(std::max(label.width(), label.sizeHint().width()),
                     std::max(label.height(), label.sizeHint().height()));
    };
    // A drop-down list: its height is its own, the layout's includes the open list.
    const auto placeDropDown = [&](QComboBox& combo, QWidget* pParent, int x, int y, int w) {
        // The 12-unit height only fixes the top and width; the height is replaced by the combo's
        // own size hint.
        place(combo, pParent, x, y, w, 12);
        combo.resize(combo.width(), combo.sizeHint().height());
    };

    m_ctlFolderGroup.setTitle(QStringLiteral("Folder"));
    // The groups were constructed with this as parent, so their dialog-unit rectangles are used as
    // they are.
    m_ctlFolderGroup.setGeometry(m_units.Rect(7, 7, 307, 34));
    m_ctlTypeGroup.setTitle(QStringLiteral("Select the type of filtering "));
    m_ctlTypeGroup.setGeometry(m_units.Rect(7, 47, 307, 46));
    m_ctlDesignGroup.setTitle(QStringLiteral("Convolution filter design "));
    m_ctlDesignGroup.setGeometry(m_units.Rect(7, 100, 307, 77));
    m_ctlRectGroup.setTitle(QStringLiteral(" Rectangles of power spectrum deleting "));
    m_ctlRectGroup.setGeometry(m_units.Rect(7, 183, 307, 91));

    m_ctlFolderEdit.setObjectName(QStringLiteral("control1002"));
    place(m_ctlFolderEdit, &m_ctlFolderGroup, 12, 19, 245, 12);
    // At least 14 dialog units tall, so the text is not clipped when the font needs more than the
    // designed 12.
    m_ctlFolderEdit.resize(m_ctlFolderEdit.width(), std::max(m_ctlFolderEdit.height(), m_units.Y(14)));
    m_ctlSelect.setObjectName(QStringLiteral("control1003"));
    m_ctlSelect.setText(QStringLiteral("Select..."));
    place(m_ctlSelect, &m_ctlFolderGroup, 260, 19, 50, 14);

    m_ctlLowPass.setObjectName(QStringLiteral("control1000"));
    m_ctlLowPass.setText(QStringLiteral("Use low-pass convolution filter"));
    place(m_ctlLowPass, &m_ctlTypeGroup, 18, 63, 113, 10);
    m_ctlDeleting.setObjectName(QStringLiteral("control1001"));
    m_ctlDeleting.setText(QStringLiteral("Use power spectrum deleting"));
    place(m_ctlDeleting, &m_ctlTypeGroup, 18, 77, 113, 10);
    // The ids are the values m_nFilteringType holds: 0 low-pass, 1 spectrum deleting.
    m_types.addButton(&m_ctlLowPass, 0);
    m_types.addButton(&m_ctlDeleting, 1);

    m_ctlFilterDim.setObjectName(QStringLiteral("control1013"));
    // Index 0 is 2D and 1 is 1D; EnableDirections and OnCbnSelchangeFilterDim rely on that order.
    m_ctlFilterDim.addItems({QStringLiteral("2D Filter"), QStringLiteral("1D Filter")});
    placeDropDown(m_ctlFilterDim, &m_ctlDesignGroup, 17, 114, 87);
    m_ctlRowsAndColumns.setObjectName(QStringLiteral("control1010"));
    m_ctlRowsAndColumns.setText(QStringLiteral("Filter Rows and Columns"));
    place(m_ctlRowsAndColumns, &m_ctlDesignGroup, 17, 133, 93, 10);
    m_ctlFilterRows.setObjectName(QStringLiteral("control1011"));
    m_ctlFilterRows.setText(QStringLiteral("Filter Rows"));
    place(m_ctlFilterRows, &m_ctlDesignGroup, 17, 148, 51, 10);
    m_ctlFilterColumns.setObjectName(QStringLiteral("control1012"));
    m_ctlFilterColumns.setText(QStringLiteral("Filter Columns"));
    place(m_ctlFilterColumns, &m_ctlDesignGroup, 17, 162, 59, 10);
    // Ids 0, 1 and 2 are the values of m_nFilterDirection.
    m_directions.addButton(&m_ctlRowsAndColumns, 0);
    m_directions.addButton(&m_ctlFilterRows, 1);
    m_directions.addButton(&m_ctlFilterColumns, 2);
    m_ctlDivider.setFrameShape(QFrame::VLine);
    m_ctlDivider.setFrameShadow(QFrame::Sunken);
    place(m_ctlDivider, &m_ctlDesignGroup, 144, 103, 1, 72);
    // Some styles draw the group's frame below its title: the line starts inside the frame.
    if (m_ctlDivider.y() < m_ctlDesignGroup.contentsRect().top()) {
        QRect rc = m_ctlDivider.geometry();
        rc.setTop(m_ctlDesignGroup.contentsRect().top());
        m_ctlDivider.setGeometry(rc);
    }
    placeLabel(m_ctlDegreeLabel, &m_ctlDesignGroup, QStringLiteral("Degree"), 151, 111, 24, 8);
    m_ctlDegree.setObjectName(QStringLiteral("control1093"));
    // m_nDegreeIndex stores the index, so index 0 shows degree 1 and index 5 degree 6.
    m_ctlDegree.addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                          QStringLiteral("5"), QStringLiteral("6")});
    placeDropDown(m_ctlDegree, &m_ctlDesignGroup, 151, 122, 35);
    placeLabel(m_ctlCutOffLabel, &m_ctlDesignGroup, QStringLiteral("Cut off frequency (%)"), 151, 146, 80, 8);
    m_ctlCutOffSlider.setObjectName(QStringLiteral("control1263"));
    place(m_ctlCutOffSlider, &m_ctlDesignGroup, 151, 157, 108, 12);
    // The up-down sits at the value box's right edge, as tall as the box.
    m_ctlCutOffEdit.setObjectName(QStringLiteral("control1095"));
    place(m_ctlCutOffEdit, &m_ctlDesignGroup, 263, 154, 41, 12);
    m_ctlCutOffEdit.resize(m_ctlCutOffEdit.width(), std::max(m_ctlCutOffEdit.height(), m_units.Y(14)));
    m_ctlCutOffSpin.setObjectName(QStringLiteral("control1098"));
    m_ctlCutOffSpin.setParent(&m_ctlDesignGroup);
    {
        // The box's rectangle is split: its right 11 dialog units go to the up-down and the rest
        // stays the edit, so both share one top and height.
        const int spinWidth = m_units.X(11);
        const QRect box = m_ctlCutOffEdit.geometry();
        m_ctlCutOffEdit.setGeometry(box.x(), box.y(), box.width() - spinWidth, box.height());
        m_ctlCutOffSpin.setGeometry(box.x() + box.width() - spinWidth, box.y(), spinWidth, box.height());
    }

    // Rows are the four rectangles, columns the four coordinates; labels sit three units lower
    // than their edits.
    static const int rowY[4] = {199, 217, 234, 253};
    static const int editX[4] = {30, 87, 144, 200};
    static const int labelX[4] = {17, 74, 132, 188};
    static const char* const labels[4] = {"x1", "y1", "x2", "y2"};
    const QString kRectTip = QStringLiteral("Deletes columns x1 to x2 and rows y1 to y2 of the spectrum, both ends "
                                            "included; a negative x2 or y2 is the last column or row");
    m_ctlRectGroup.setToolTip(kRectTip);
    // Whole numbers only, sign allowed, short enough that any of them fits an int.
    const QRegularExpression integer(QStringLiteral("-?[0-9]{0,9}"));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            placeLabel(m_ctlRectLabel[row][column], &m_ctlRectGroup, QString::fromLatin1(labels[column]),
                       labelX[column], rowY[row] + 3, 8, 8);
            QLineEdit& edit = m_ctlRectEdit[row][column];
            // Unique names per cell: row 0 gives control32731 to control32734, row 3 column 3
            // gives control32746.
            edit.setObjectName(QStringLiteral("control%1").arg(32731 + 4 * row + column));
            edit.setValidator(new QRegularExpressionValidator(integer, &edit));
            edit.setToolTip(kRectTip);
            place(edit, &m_ctlRectGroup, editX[column], rowY[row], 32, 12);
            edit.resize(edit.width(), std::max(edit.height(), m_units.Y(14)));
            // Row and column are captured by value, so each edit writes its own member through
            // OnRectEdited on every keystroke.
            connect(&edit, &QLineEdit::textChanged, this,
                    [this, row, column](const QString& strText) { OnRectEdited(row, column, strText); });
        }
        // One Clear button per rectangle row: control33324 to control33327.
        m_ctlClear[row].setObjectName(QStringLiteral("control%1").arg(33324 + row));
        m_ctlClear[row].setToolTip(QStringLiteral("Set this rectangle to 0, 0, 0, 0: it deletes nothing"));
        m_ctlClear[row].setText(QStringLiteral("Clear"));
        place(m_ctlClear[row], &m_ctlRectGroup, 260, rowY[row], 50, 14);
        connect(&m_ctlClear[row], &QPushButton::clicked, this, [this, row] { OnBnClickedClear(row); });
    }

    m_ctlSend.setObjectName(QStringLiteral("send"));
    m_ctlSend.setText(QStringLiteral("Send outputs to:"));
    place(m_ctlSend, this, 7, 281, 80, 12);
    m_ctlArchive.setObjectName(QStringLiteral("archive"));
    placeDropDown(m_ctlArchive, this, 90, 280, 171);
    m_ctlArchiveSetup.setObjectName(QStringLiteral("archiveSetup"));
    m_ctlArchiveSetup.setText(QStringLiteral("Arc&hives..."));
    m_ctlArchiveSetup.setToolTip(QStringLiteral("Set up the archives outputs can be sent to, and test them"));
    place(m_ctlArchiveSetup, this, 264, 280, 50, 14);
    connect(&m_ctlArchiveSetup, &QPushButton::clicked, this, [this] { OnArchiveSetup(); });
    // Off until Send is checked; the toggle handler also keeps it off while a batch runs.
    m_ctlArchive.setEnabled(false);
    connect(&m_ctlSend, &QCheckBox::toggled, this, [this](bool bOn) { m_ctlArchive.setEnabled(bOn && !m_bBusy); });
    // A settings file that is no settings file (a FIFO would hold the window still) is neither
    // read nor written: the window starts with the defaults and says why once it shows.
    m_strSettingsProblem = CheckStoredSettings(QStringLiteral("Tavisco"));
    {
        // Read only after CheckStoredSettings, so the archive list comes from whichever store that
        // check left in use.
        QSettings settings = ProgramSettings();
        // Must precede ReadSendChoice, which looks the stored name up in m_vArchives and depends
        // on the Send box being enabled here only when the list is not empty.
        FillArchives(ReadArchives(settings));
    }
    ReadSendChoice();
    placeLabel(m_ctlLogLabel, this, QStringLiteral("Filtered files:"), 7, 297, 121, 10);
    m_ctlLogEdit.setObjectName(QStringLiteral("control32730"));
    place(m_ctlLogEdit, this, 7, 309, 307, 69);
    m_ctlLogEdit.setLineWrapMode(QPlainTextEdit::NoWrap);
    m_ctlProceed.setObjectName(QStringLiteral("control1004"));
    m_ctlProceed.setText(QStringLiteral("Proceed"));
    place(m_ctlProceed, this, 211, 386, 50, 14);
    m_ctlExit.setObjectName(QStringLiteral("control1"));
    m_ctlExit.setText(QStringLiteral("E&xit"));
    // As the default button, Enter runs OnBnClickedOk, which stores the settings and closes.
    m_ctlExit.setDefault(true);
    place(m_ctlExit, this, 264, 386, 50, 14);
    // Under the log, beside the buttons; only a running batch shows it.
    m_ctlProgress.setObjectName(QStringLiteral("progress"));
    place(m_ctlProgress, this, 7, 386, 198, 14);
    // Shows the bar's value and maximum, which OnProgress may have scaled down for very long
    // lists.
    m_ctlProgress.setFormat(QStringLiteral("%v of %m files"));
    m_ctlProgress.setTextVisible(true);
    m_ctlProgress.hide();

    // The focus order follows the table of controls, top to bottom.
    QWidget* const order[] = {&m_ctlFolderEdit, &m_ctlSelect,         &m_ctlLowPass,    &m_ctlDeleting,
                              &m_ctlFilterDim,  &m_ctlRowsAndColumns, &m_ctlFilterRows, &m_ctlFilterColumns,
                              &m_ctlDegree,     &m_ctlCutOffSlider};
    // Chains each control to the next one in the array.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    QWidget* pLast = &m_ctlCutOffSlider;
    // Each rectangle's four edits come in row order, followed by that row's Clear button.
    for (int row = 0; row < 4; ++row) {
        for (QLineEdit& edit : m_ctlRectEdit[row]) {
            setTabOrder(pLast, &edit);
            pLast = &edit;
        }
        setTabOrder(pLast, &m_ctlClear[row]);
        pLast = &m_ctlClear[row];
    }
    setTabOrder(pLast, &m_ctlSend);
    setTabOrder(&m_ctlSend, &m_ctlArchive);
    setTabOrder(&m_ctlArchive, &m_ctlArchiveSetup);
    setTabOrder(&m_ctlArchiveSetup, &m_ctlProceed);
    setTabOrder(&m_ctlProceed, &m_ctlExit);

    // Each keystroke updates the member and re-checks whether the folder exists, enabling or
    // disabling Proceed.
    connect(&m_ctlFolderEdit, &QLineEdit::textChanged, this, [this](const QString& strText) {
        m_strFolder = strText;
        UpdateProceed();
    });
    connect(&m_ctlSelect, &QPushButton::clicked, this, &CTaviscoDlg::OnBnClickedSelect);
    // Only the id of the button becoming checked is stored; the previous button's untoggle is
    // ignored.
    connect(&m_types, &QButtonGroup::idToggled, this, [this](int nId, bool bChecked) {
        if (bChecked)
            m_nFilteringType = nId;
    });
    connect(&m_directions, &QButtonGroup::idToggled, this, [this](int nId, bool bChecked) {
        if (bChecked)
            m_nFilterDirection = nId;
    });
    // A change in the degree list also moves focus to Exit.
    connect(&m_ctlDegree, &QComboBox::currentIndexChanged, this, [this](int nIndex) {
        m_nDegreeIndex = nIndex;
        FocusToExit();
    });
    connect(&m_ctlFilterDim, &QComboBox::currentIndexChanged, this, &CTaviscoDlg::OnCbnSelchangeFilterDim);
    connect(&m_ctlCutOffSlider, &CTrackBar::valueChanged, this, &CTaviscoDlg::OnHScroll);
    // On release the final position is applied once more before focus moves to Exit.
    connect(&m_ctlCutOffSlider, &CTrackBar::ReleasedCapture, this, [this] {
        OnHScroll(m_ctlCutOffSlider.value());
        FocusToExit();
    });
    connect(&m_ctlCutOffSpin, &CSpinButton::Stepped, this, &CTaviscoDlg::OnDeltaposCutOff);
    connect(&m_ctlProceed, &QPushButton::clicked, this, &CTaviscoDlg::OnBnClickedProceed);
    connect(&m_ctlExit, &QPushButton::clicked, this, &CTaviscoDlg::OnBnClickedOk);
    connect(&m_actAbout, &QAction::triggered, this, &CTaviscoDlg::OnAbout);

    // The worker thread's news arrive in the order it sent them.
    connect(this, &CTaviscoDlg::Scanned, this, &CTaviscoDlg::OnScanned, Qt::QueuedConnection);
    connect(
        this, &CTaviscoDlg::LogLine, this, [this](const QString& strLine) { m_ctlLogEdit.appendPlainText(strLine); },
        Qt::QueuedConnection);
    connect(this, &CTaviscoDlg::Progress, this, &CTaviscoDlg::OnProgress, Qt::QueuedConnection);

    // Without auto-default, a focused Select or Clear button does not take over Enter, which keeps
    // going to Exit.
    m_ctlSelect.setAutoDefault(false);
    for (QPushButton& clear : m_ctlClear)
        clear.setAutoDefault(false);

    // The designed size is also the minimum, so resizeEvent's growth values are never negative in
    // practice.
    m_sizeDesigned = size();
    setMinimumSize(m_sizeDesigned);
    // Only these controls move on resize; all others keep their designed place at the top left.
    // The log grows both ways, the progress bar grows in width and follows the bottom.
    m_vAnchored = {
        {&m_ctlFolderGroup, m_ctlFolderGroup.geometry(), kGrowWidth},
        {&m_ctlFolderEdit, m_ctlFolderEdit.geometry(), kGrowWidth},
        {&m_ctlSelect, m_ctlSelect.geometry(), kFollowRight},
        {&m_ctlLogEdit, m_ctlLogEdit.geometry(), kGrowWidth | kGrowHeight},
        {&m_ctlProgress, m_ctlProgress.geometry(), kGrowWidth | kFollowBottom},
        {&m_ctlProceed, m_ctlProceed.geometry(), kFollowRight | kFollowBottom},
        {&m_ctlExit, m_ctlExit.geometry(), kFollowRight | kFollowBottom},
    };
}

void CTaviscoDlg::resizeEvent(QResizeEvent* pEvent)
{
    QDialog::resizeEvent(pEvent);
    // Example: a window made 100 px wider and 40 px taller moves Exit 100 px right and 40 px down
    // and widens the folder edit by 100 px.
    const int dx = std::max(0, width() - m_sizeDesigned.width());
    const int dy = std::max(0, height() - m_sizeDesigned.height());
    for (const CAnchored& anchored : m_vAnchored) {
        QRect rc = anchored.rcDesigned;
        if (anchored.nFollow & kGrowWidth)
            rc.setWidth(rc.width() + dx);
        if (anchored.nFollow & kGrowHeight)
            rc.setHeight(rc.height() + dy);
        if (anchored.nFollow & kFollowRight)
            rc.translate(dx, 0);
        if (anchored.nFollow & kFollowBottom)
            rc.translate(0, dy);
        anchored.pWidget->setGeometry(rc);
    }
}

// m_pThread is set only between StartBatch and OnBatchThreadFinished; a batch still running here
// is asked to stop and waited for, and the wait cursor StartBatch began is ended here.
CTaviscoDlg::~CTaviscoDlg()
{
    if (m_pThread) {
        StopBatch();
        m_pThread->wait();
        delete m_pThread;
        BatchDesktop().EndWaitCursor();
    }
}

void CTaviscoDlg::showEvent(QShowEvent* pEvent)
{
    // Runs once, on the first show the program asks for, not on shows the window system reports.
    if (!pEvent->spontaneous() && !m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
}

void CTaviscoDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    // Members are read before the controls are filled, so DataToControls shows stored values.
    ReadSettings();
    {
        // setRange may clamp the slider's value; with signals blocked, that clamp does not reach
        // OnHScroll and overwrite the stored cut-off.
        const QSignalBlocker block(m_ctlCutOffSlider);
        m_ctlCutOffSlider.setRange(1, 100);
    }
    DataToControls();
    EnableDirections();
    UpdateProceed();
    // Once the window's own loop runs, so that the message stands over the window.
    if (!m_strSettingsProblem.isEmpty())
        QTimer::singleShot(
            0, this, [this] { BatchDesktop().MessageBox(this, m_strSettingsProblem, CBatchDesktop::Icon::Stop); });
}

// The last folder sits in the Settings group; the filter values are read by
// ReadStoredBatchSettings from the whole store after the group is closed.
void CTaviscoDlg::ReadSettings()
{
    QSettings settings = ProgramSettings();
    settings.beginGroup(QStringLiteral("Settings"));
    // A folder that is gone is dropped: the edit starts empty and "Proceed" disabled.
    const QString folder = settings.value(QStringLiteral("Last Folder")).toString();
    m_strFolder = FolderExists(folder) ? folder : QString();
    settings.endGroup();
    // Values the controls cannot show fall back to their defaults (the command line's table).
    const BatchSettings stored = ReadStoredBatchSettings(settings);
    m_nFilteringType = stored.nFilteringType;
    m_nFilterDim = stored.nFilterDim;
    m_nFilterDirection = stored.nFilterDirection;
    m_nDegreeIndex = stored.nDegreeIndex;
    m_nCutOffFrequency = stored.nCutOffFrequency;
    for (int i = 0; i < 4; ++i) {
        m_nUX[i] = stored.nUX[i];
        m_nUY[i] = stored.nUY[i];
        m_nDX[i] = stored.nDX[i];
        m_nDY[i] = stored.nDY[i];
    }
}

// The folder is not stored here; OnBnClickedProceed stores it when a batch starts.
void CTaviscoDlg::WriteSettings()
{
    QSettings settings = ProgramSettings();
    WriteBatchSettings(settings, Settings());
    // The archive is stored by name, so that the choice follows it when the list changes.
    const int archive = m_ctlArchive.currentIndex();
    settings.setValue(kSendOutputsKey, m_ctlSend.isChecked());
    // With no archive in the list the index is -1 and the stored archive name is left as it was.
    if (archive >= 0 && archive < int(m_vArchives.size()))
        settings.setValue(kSendArchiveKey, m_vArchives[std::size_t(archive)].strName);
}

// Remembers the chosen archive by name, refills the list and chooses the same name again. Example:
// "PACS" at index 2 that moves to index 0 is chosen at index 0; if it is gone, sending is turned
// off.
void CTaviscoDlg::FillArchives(std::vector<ArchiveAddress> arrArchives)
{
    const int chosen = m_ctlArchive.currentIndex();
    const QString name = chosen >= 0 && chosen < int(m_vArchives.size()) ? m_vArchives[std::size_t(chosen)].strName
                                                                         : QString();
    m_vArchives = std::move(arrArchives);
    const QSignalBlocker blocker(m_ctlArchive);
    // Adding to the emptied combo makes its first item current, so when the old choice is gone the
    // box still shows an archive; the unchecked Send box below keeps it from being used.
    m_ctlArchive.clear();
    for (const ArchiveAddress& archive : m_vArchives)
        m_ctlArchive.addItem(ArchiveDisplayName(archive));
    bool bStillThere = false;
    for (std::size_t i = 0; i < m_vArchives.size(); ++i)
        if (!name.isEmpty() && m_vArchives[i].strName == name) {
            m_ctlArchive.setCurrentIndex(int(i));
            bStillThere = true;
        }
    const bool bAny = !m_vArchives.empty();
    // Outputs never go to an archive the user did not choose: when the chosen one was removed or
    // renamed, sending is turned off, as it is when a stored choice names no archive of the list.
    if (!bAny || (!name.isEmpty() && !bStillThere))
        m_ctlSend.setChecked(false);
    m_ctlSend.setEnabled(bAny && !m_bBusy);
    m_ctlSend.setToolTip(bAny ? QString()
                              : QStringLiteral("No archive is set up: add one with Archives..., or to the Archives "
                                               "section of Tavisco's settings"));
    m_ctlArchive.setEnabled(m_ctlSend.isChecked() && !m_bBusy);
}

void CTaviscoDlg::OnArchiveSetup()
{
    // The archive list is not edited while a batch may be sending to one of them.
    if (m_bBusy)
        return;
    std::vector<ArchiveSetupEntry> entries;
    for (const ArchiveAddress& a : m_vArchives)
        entries.push_back({a.strName, a.strAETitle, a.strHost, a.nPort, a.strCallingAETitle});
    ArchiveSetupServices services;
    services.checkAETitle = [](const QString& strTitle) { return CheckAETitle(strTitle); };
    services.echo = [](QWidget* pParent, const ArchiveSetupEntry& e) {
        EchoArchive(pParent, {e.strName, e.strAETitle, e.strHost, e.nPort, e.strCallingAETitle});
    };
    services.warn = [this](const QString& strText) {
        BatchDesktop().MessageBox(this, strText, CBatchDesktop::Icon::Stop);
    };
    CDlgArchiveSetup dlg(this, std::move(entries), std::move(services));
    if (BatchDesktop().RunModal(dlg) != QDialog::Accepted)
        return;
    std::vector<ArchiveAddress> archives;
    for (const ArchiveSetupEntry& e : dlg.m_arrArchives)
        archives.push_back({e.strName, e.strAETitle, e.strHost, e.nPort, e.strCallingAETitle});
    {
        // Tavisco's own settings: the list the dialog and the command line's --send read.
        QSettings settings = ProgramSettings();
        WriteArchives(settings, archives);
        // Written out now, not only when the settings object is destroyed.
        settings.sync();
    }
    FillArchives(std::move(archives));
}

// Selects the stored archive by name and turns Send on only if that archive is in the list and
// Send was stored as on.
void CTaviscoDlg::ReadSendChoice()
{
    QSettings settings = ProgramSettings();
    const QString name = settings.value(kSendArchiveKey).toString();
    for (std::size_t i = 0; i < m_vArchives.size(); ++i)
        if (!name.isEmpty() && m_vArchives[i].strName == name)
            m_ctlArchive.setCurrentIndex(int(i));
    // An archive that is no longer set up is not sent to: the choice starts off.
    const bool bFound = m_ctlArchive.currentIndex() >= 0 && !m_vArchives.empty()
                        && m_vArchives[std::size_t(m_ctlArchive.currentIndex())].strName == name;
    // isEnabled is true only when FillArchives found archives and no batch runs.
    m_ctlSend.setChecked(m_ctlSend.isEnabled() && bFound && settings.value(kSendOutputsKey, false).toBool());
}

// A copy of the members, handed to the runner when a batch starts and to WriteBatchSettings when
// the window closes.
BatchSettings CTaviscoDlg::Settings() const
{
    BatchSettings settings;
    settings.nFilteringType = m_nFilteringType;
    settings.nFilterDim = m_nFilterDim;
    settings.nFilterDirection = m_nFilterDirection;
    settings.nDegreeIndex = m_nDegreeIndex;
    settings.nCutOffFrequency = m_nCutOffFrequency;
    for (int i = 0; i < 4; ++i) {
        settings.nUX[i] = m_nUX[i];
        settings.nUY[i] = m_nUY[i];
        settings.nDX[i] = m_nDX[i];
        settings.nDY[i] = m_nDY[i];
    }
    return settings;
}

void CTaviscoDlg::DataToControls()
{
    // An id no button has leaves the whole group unchecked; an exclusive group will not uncheck
    // its last checked button, so exclusivity is lifted for that step.
    const auto check = [](QButtonGroup& group, int nId) {
        const QSignalBlocker block(group);
        if (QAbstractButton* pButton = group.button(nId)) {
            pButton->setChecked(true);
            return;
        }
        group.setExclusive(false);
        for (QAbstractButton* pButton : group.buttons())
            pButton->setChecked(false);
        group.setExclusive(true);
    };
    const auto select = [](QComboBox& combo, int nIndex) {
        const QSignalBlocker block(combo);
        // An index out of range shows an empty selection instead of the first item.
        combo.setCurrentIndex(nIndex >= 0 && nIndex < combo.count() ? nIndex : -1);
    };
    check(m_types, m_nFilteringType);
    {
        // The slider shows a cut-off past 100 at its end and leaves the member alone.
        const QSignalBlocker block(m_ctlCutOffSlider);
        m_ctlCutOffSlider.setValue(m_nCutOffFrequency);
    }
    m_ctlCutOffEdit.setText(QString::number(m_nCutOffFrequency));
    select(m_ctlDegree, m_nDegreeIndex);
    check(m_directions, m_nFilterDirection);
    select(m_ctlFilterDim, m_nFilterDim);
    const int* const values[4] = {m_nUX, m_nUY, m_nDX, m_nDY};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            QLineEdit& edit = m_ctlRectEdit[row][column];
            const int value = values[column][row];
            // An edit is rewritten only when empty or when its text means another number, so
            // partial input the user is typing is kept. Example: "-" means 0, so with a value of 0
            // it stays "-"; an empty edit becomes "0".
            if (edit.text().isEmpty() || EditValue(edit.text()) != value) {
                const QSignalBlocker block(edit);
                edit.setText(QString::number(value));
            }
        }
    // Rewritten only when the text differs, with signals blocked so the edit's handler does not
    // run.
    if (m_ctlFolderEdit.text() != m_strFolder) {
        const QSignalBlocker block(m_ctlFolderEdit);
        m_ctlFolderEdit.setText(m_strFolder);
    }
}

void CTaviscoDlg::UpdateProceed()
{
    m_ctlProceed.setEnabled(!m_bBusy && FolderExists(m_strFolder));
}

void CTaviscoDlg::EnableDirections()
{
    // Rows and Columns can each be chosen only for a 1D filter; "Filter Rows and Columns" stays
    // enabled in both modes.
    const bool b1D = m_nFilterDim == 1;
    m_ctlFilterRows.setEnabled(b1D);
    m_ctlFilterColumns.setEnabled(b1D);
}

void CTaviscoDlg::FocusToExit()
{
    m_ctlExit.setFocus(Qt::OtherFocusReason);
}

// The slider position becomes the cut-off, and DataToControls puts the same number in the value
// box.
void CTaviscoDlg::OnHScroll(int nPos)
{
    m_nCutOffFrequency = nPos;
    DataToControls();
}

void CTaviscoDlg::OnDeltaposCutOff(int nStep)
{
    // No upper bound: the arrows may take the cut-off past 100. Never below 1: a cut-off of 0
    // would make a mask that removes the whole image.
    const long long value = static_cast<long long>(m_nCutOffFrequency) + nStep;
    // The sum is formed in long long, so a step past INT_MAX does not overflow before the clamp.
    // Example: a cut-off of 1 with a step of -1 gives 0, clamped back to 1.
    m_nCutOffFrequency = static_cast<int>(std::clamp<long long>(value, 1, std::numeric_limits<int>::max()));
    DataToControls();
    FocusToExit();
}

// Choosing 2D sets the direction back to rows and columns (0); choosing 1D keeps the previous
// direction.
void CTaviscoDlg::OnCbnSelchangeFilterDim(int nIndex)
{
    m_nFilterDim = nIndex;
    if (m_nFilterDim == 0)
        m_nFilterDirection = 0;
    DataToControls();
    EnableDirections();
}

void CTaviscoDlg::OnRectEdited(int nRow, int nColumn, const QString& strText)
{
    // Columns x1, y1, x2, y2 map to the member arrays, which are indexed by row. Example: row 2,
    // column 3 writes m_nDY[2].
    int* const values[4] = {m_nUX, m_nUY, m_nDX, m_nDY};
    values[nColumn][nRow] = EditValue(strText);
}

void CTaviscoDlg::OnBnClickedClear(int nRow)
{
    // DataToControls then shows "0" in the row's four edits.
    m_nUX[nRow] = m_nUY[nRow] = m_nDX[nRow] = m_nDY[nRow] = 0;
    DataToControls();
}

void CTaviscoDlg::OnBnClickedSelect()
{
    // The folder is normalised before browsing so the browser starts in it; a cancelled browse
    // keeps that normalised folder.
    m_strFolder = WithTrailingSlash(m_strFolder);
    DataToControls();
    const QString chosen = BatchDesktop().BrowseForFolder(this, m_strFolder, QStringLiteral("Select folder:"));
    if (chosen.isEmpty())
        return;
    m_strFolder = WithTrailingSlash(chosen);
    DataToControls();
    UpdateProceed();
}

void CTaviscoDlg::OnBnClickedOk()
{
    // Settings are written before accept, so a close deferred while a batch stops has already
    // stored them.
    WriteSettings();
    accept();
}

void CTaviscoDlg::accept()
{
    // Instead of closing, the requested result is kept; OnBatchThreadFinished passes it to done()
    // once the thread ends.
    if (m_bBusy) {
        // The settings are stored already; the window closes once the batch has stopped.
        m_nCloseResult = QDialog::Accepted;
        StopBatch();
        return;
    }
    QDialog::accept();
}

void CTaviscoDlg::reject()
{
    if (m_bBusy) {
        m_nCloseResult = QDialog::Rejected;
        StopBatch();
        return;
    }
    QDialog::reject();
}

void CTaviscoDlg::OnAbout()
{
    CAboutDlg dlg(this);
    BatchDesktop().RunModal(dlg);
}

void CTaviscoDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    QMenu menu(this);
    menu.addAction(&m_actAbout);
    menu.exec(pEvent->globalPos());
}

// Snapshots the settings, clears the stop flag, optionally wraps the file processor with a sender,
// disables the settings controls and then starts the job on a new thread.
void CTaviscoDlg::StartBatch(bool bFromScan, std::function<void()> job)
{
    m_bBusy = true;
    m_bBatchFromScan = bFromScan;
    m_runner.SetSettings(Settings());
    m_runner.SetStopRequested(false);
    // Sending wraps the standard pipeline: each output, once written, goes to the archive on
    // the worker's own association, and what the archive answered joins the log.
    const int archive = m_ctlArchive.currentIndex();
    if (m_ctlSend.isChecked() && archive >= 0 && archive < int(m_vArchives.size())) {
        // The sender must exist before the job wrapper below captures its raw pointer; it is reset
        // only in OnBatchThreadFinished, after the thread has ended.
        m_pSender = std::make_unique<CBatchSender>(m_vArchives[std::size_t(archive)], m_runner.WorkerCount(), false);
        m_runner.SetFileProcessor(
            m_pSender->Wrap(MakeBatchFileProcessor(m_runner.WorkerCount(), &m_runner),
                            [](const QString& strSource) { return FilteredOutputPath(strSource, OutputPlace{}); }));
        // Logs "path - sent: status" when the archive took the file and "path - status" otherwise;
        // LogLine is queued, so the line reaches the log on the window thread.
        m_runner.SetFileDone([this](const QString& strPath, const FileResult&) {
            if (const std::optional<SendResult> sent = m_pSender->TakeResult(strPath))
                emit LogLine(QStringLiteral("%1 - %2").arg(
                    strPath, sent->bSent ? QStringLiteral("sent: ") + sent->strStatus : sent->strStatus));
        });
    }
    m_ctlSend.setEnabled(false);
    m_ctlArchive.setEnabled(false);
    m_ctlArchiveSetup.setEnabled(false);
    m_ctlTypeGroup.setEnabled(false);
    m_ctlDesignGroup.setEnabled(false);
    m_ctlRectGroup.setEnabled(false);
    UpdateProceed();
    BatchDesktop().BeginWaitCursor();
    // The associations are released on the batch's thread too: an archive slow to answer a
    // release must not freeze the window.
    if (m_pSender)
        job = [job = std::move(job), pSender = m_pSender.get()] {
            job();
            pSender->CloseAll();
        };
    // This object lives on the window thread, so the finished signal is handled there after the
    // job returns.
    m_pThread = QThread::create(std::move(job));
    connect(m_pThread, &QThread::finished, this, &CTaviscoDlg::OnBatchThreadFinished);
    m_pThread->start();
}

void CTaviscoDlg::OnBnClickedProceed()
{
    // A second Proceed while a batch runs is ignored.
    if (m_bBusy)
        return;
    m_strFolder = WithTrailingSlash(m_strFolder);
    DataToControls();
    {
        QSettings settings = ProgramSettings();
        // The folder is stored as soon as a batch starts, even when the scan finds nothing.
        settings.setValue(QStringLiteral("Settings/Last Folder"), m_strFolder);
    }
    // Cleared so the "Nothing to do" check after the batch sees only this scan's result.
    m_vFiles.clear();
    // The folder is copied for the worker, so it never reads m_strFolder while the user edits it.
    const QString folder = m_strFolder;
    StartBatch(true, [this, folder] {
        // The one batch entry: the scan (stopped by a close like the files) and the files.
        BatchJob job;
        job.strFolder = folder;
        m_runner.Proceed(job);
    });
}

void CTaviscoDlg::OnScanned(const QStringList& files, const QStringList& skipLines)
{
    // Kept for OnBatchThreadFinished, which reports "Nothing to do" when this stays empty.
    m_vFiles.assign(files.begin(), files.end());
    // With nothing found and nothing skipped, or a stop requested, the previous log is left as it
    // was.
    if ((m_vFiles.empty() && skipLines.isEmpty()) || m_runner.StopRequested())
        return;
    // What the scan left out heads the log, also when it found nothing to do.
    if (!m_vFiles.empty())
        setWindowIcon(m_hBusyIcon);
    // The runner logs them next.
    m_ctlLogEdit.clear();
}

void CTaviscoDlg::OnProgress(qulonglong nDone, qulonglong nTotal)
{
    // A batch that is over (a late notice) shows nothing.
    if (!m_bBusy)
        return;
    // The bar counts in int; a longer list is shown in proportion.
    const qulonglong nMax = std::numeric_limits<int>::max();
    // Example: 5,000,000,000 files gives a scale of 5,000,000,000 / 2,147,483,647 + 1 = 3 and a
    // bar maximum of 1,666,666,666.
    const qulonglong nScale = nTotal > nMax ? nTotal / nMax + 1 : 1;
    m_ctlProgress.setRange(0, static_cast<int>(nTotal / nScale));
    // nDone is capped at nTotal, so the value never passes the bar's maximum.
    m_ctlProgress.setValue(static_cast<int>(std::min(nDone, nTotal) / nScale));
    m_ctlProgress.show();
}

bool CTaviscoDlg::OnDropFiles(const QStringList& paths)
{
    // Returning false makes dropEvent ignore the drop.
    if (m_bBusy || paths.isEmpty())
        return false;
    // A drop skips the scan, so the busy icon and cleared log come here instead of from OnScanned.
    setWindowIcon(m_hBusyIcon);
    m_ctlLogEdit.clear();
    const std::vector<QString> files(paths.begin(), paths.end());
    StartBatch(false, [this, files] { m_runner.Drop(files); });
    return true;
}

void CTaviscoDlg::StopBatch()
{
    // Only flags the stop; the thread ends on its own and OnBatchThreadFinished does the cleanup.
    m_runner.SetStopRequested(true);
    // A send or a release in progress ends at once too, not at the archive's time limit.
    if (m_pSender)
        m_pSender->Cancel();
}

void CTaviscoDlg::OnBatchThreadFinished()
{
    // The thread has emitted finished, but wait() makes sure its run has fully returned before it
    // is deleted.
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    m_bBusy = false;
    if (m_pSender) {
        // The runner gets back a plain file processor and no file-done callback, so the next batch
        // no longer refers to the sender freed below.
        m_runner.SetFileDone({});
        m_runner.SetFileProcessor(MakeBatchFileProcessor(m_runner.WorkerCount(), &m_runner));
        m_pSender.reset();
    }
    // m_bBusy is now false, so Send is enabled whenever archives are set up.
    m_ctlSend.setEnabled(!m_vArchives.empty());
    m_ctlArchive.setEnabled(m_ctlSend.isChecked());
    m_ctlArchiveSetup.setEnabled(true);
    m_ctlProgress.hide();
    m_ctlProgress.reset();
    setWindowIcon(m_hIcon);
    m_ctlTypeGroup.setEnabled(true);
    m_ctlDesignGroup.setEnabled(true);
    m_ctlRectGroup.setEnabled(true);
    UpdateProceed();
    BatchDesktop().EndWaitCursor();
    // A close asked for during the batch happens now with the result it asked for; otherwise a
    // folder batch that found no files says so, and a drop batch never does.
    if (m_nCloseResult >= 0) {
        const int result = m_nCloseResult;
        m_nCloseResult = -1;
        done(result);
    } else if (m_bBatchFromScan && m_vFiles.empty()) {
        BatchDesktop().MessageBox(this, QStringLiteral("Nothing to do"), CBatchDesktop::Icon::Stop);
    }
    emit BatchEnded();
}

void CTaviscoDlg::dragEnterEvent(QDragEnterEvent* pEvent)
{
    // The drag is accepted when at least one URL is a local file; otherwise no drop is offered.
    if (m_bBusy || !pEvent->mimeData()->hasUrls())
        return;
    for (const QUrl& url : pEvent->mimeData()->urls())
        if (url.isLocalFile()) {
            pEvent->acceptProposedAction();
            return;
        }
}

void CTaviscoDlg::dropEvent(QDropEvent* pEvent)
{
    QStringList paths;
    // Non-local URLs are skipped; if none is local, OnDropFiles gets an empty list and the drop is
    // ignored.
    for (const QUrl& url : pEvent->mimeData()->urls())
        if (url.isLocalFile())
            paths << FilePathFromUrl(url);
    if (OnDropFiles(paths))
        pEvent->acceptProposedAction();
    else
        pEvent->ignore();
}
