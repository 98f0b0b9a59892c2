#pragma once
// The batch program's one window: the folder, the kind of filtering, the filter design, four
// spectrum rectangles, "Proceed", "E&xit" and the log of processed files.
#include "batch/BatchSend.h"
#include "batch/CBatchRunner.h"
#include "ui/CDialogUnits.h"
#include "ui/CEditDisabled.h"
#include "ui/CSpinButton.h"
#include "ui/CTrackBar.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QThread;

/// Every control writes its value member on every change, so the members always hold what the
/// screen shows and a refresh (members into controls) never overwrites typed text. Settings
/// are read when the dialog is first shown and written by "E&xit" (or Enter), never by Esc or
/// the close box; "Proceed" also stores the folder.
///
/// One batch runs at a time, on a worker thread: "Proceed" scans the folder there and then
/// processes every file found, a drop processes the dropped files. The batch takes the settings
/// as they are when it starts; while it runs the settings groups are disabled, "Proceed" too,
/// drops are refused, its log lines are appended as they arrive and a bar under the log shows
/// the files done of the files listed (hidden again when the batch ends). Closing while a batch
/// runs lets the files in progress finish, starts no further one, then closes.
///
/// The window opens at its designed size and is never made smaller. Made larger, the folder
/// field widens and the log takes the rest of the room; "Select..." stays at the folder
/// field's end, "Proceed", "E&xit" and the bar stay under the log, and everything else keeps
/// its place.
class CTaviscoDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CTaviscoDlg(QWidget* pParent = nullptr, BatchOptions options = {});
    ~CTaviscoDlg() override;

    QIcon m_hIcon;     ///< the normal window icon
    QIcon m_hBusyIcon; ///< shown while files are processed

    int m_nFilteringType = 0;      ///< 0 low-pass convolution filter, 1 power spectrum deleting
    int m_nDegreeIndex = 2;        ///< filter degree - 1
    int m_nCutOffFrequency = 50;   ///< percent, at least 1; the spin may take it past 100
    int m_nFilterDim = 0;          ///< 0 "2D Filter", 1 "1D Filter"
    int m_nFilterDirection = 0;    ///< FILTER_ROWS_AND_COLUMNS, FILTER_ROWS or FILTER_COLUMNS
    int m_nUX[4] = {};             ///< x1 of rectangles 1-4
    int m_nUY[4] = {};             ///< y1
    int m_nDX[4] = {};             ///< x2
    int m_nDY[4] = {};             ///< y2
    QString m_strFolder;           ///< the folder to scan
    std::vector<QString> m_vFiles; ///< what the last scan found, in processing order
    /// Why the stored settings are not used this run (CheckStoredSettings); empty when they are.
    QString m_strSettingsProblem;

    // Group boxes come before the controls they hold: each holds its controls as children.
    QGroupBox m_ctlFolderGroup;
    QGroupBox m_ctlTypeGroup;
    QGroupBox m_ctlDesignGroup;
    QGroupBox m_ctlRectGroup;

    QLineEdit m_ctlFolderEdit;
    QPushButton m_ctlSelect;
    QRadioButton m_ctlLowPass;
    QRadioButton m_ctlDeleting;
    QComboBox m_ctlFilterDim;
    QRadioButton m_ctlRowsAndColumns;
    QRadioButton m_ctlFilterRows;
    QRadioButton m_ctlFilterColumns;
    QFrame m_ctlDivider;
    QLabel m_ctlDegreeLabel;
    QComboBox m_ctlDegree;
    QLabel m_ctlCutOffLabel;
    CTrackBar m_ctlCutOffSlider;
    CEditDisabled m_ctlCutOffEdit;
    CSpinButton m_ctlCutOffSpin;
    QLabel m_ctlRectLabel[4][4];
    QLineEdit m_ctlRectEdit[4][4]; ///< per row: x1, y1, x2, y2
    QPushButton m_ctlClear[4];
    /// "Send outputs to:" and the archive of the list in the settings (section Archives) each
    /// output is sent to once written; disabled while no archive is set up.
    QCheckBox m_ctlSend;
    QComboBox m_ctlArchive;
    /// "Archives...": the archive set-up both programs share, over Tavisco's own settings.
    QPushButton m_ctlArchiveSetup;
    QLabel m_ctlLogLabel;
    CEditDisabledMultiLine m_ctlLogEdit;
    QPushButton m_ctlProceed;
    QPushButton m_ctlExit;
    QProgressBar m_ctlProgress; ///< files done of files listed; shown only while a batch runs

    QAction m_actAbout; ///< "&About Tavisco...", in the dialog's context menu

    /// The runner the batches go through (tests replace its file pipeline).
    CBatchRunner& Runner() { return m_runner; }
    /// A batch is running (from the click or drop that starts it until its last file ends).
    bool IsBusy() const { return m_bBusy; }
    /// The settings a batch would take now.
    BatchSettings Settings() const;

    void OnBnClickedProceed();
    void OnBnClickedSelect();
    void OnBnClickedOk();
    void OnBnClickedClear(int nRow);
    /// Processes dropped files; refused while a batch runs.
    bool OnDropFiles(const QStringList& paths);
    void OnAbout();

    void accept() override;
    void reject() override;

signals:
    /// A batch has ended and the dialog shows its ordinary state again.
    void BatchEnded();
    /// From the worker thread: the scan's list with the log lines of what it left out, then
    /// one line a processed file.
    void Scanned(const QStringList& files, const QStringList& skipLines);
    void LogLine(const QString& strLine);
    /// Files done so far and the number the batch processes.
    void Progress(qulonglong nDone, qulonglong nTotal);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    void OnInitDialog();
    /// Members into controls; changes made here notify nothing, and an edit whose text already
    /// means its member's value keeps that text.
    void DataToControls();
    void ReadSettings();
    /// Stores the filter settings, and the send choice (section "Send") with them.
    void WriteSettings();
    /// Checks "Send outputs to:" and picks the archive as they were stored, when that archive
    /// is still set up.
    void ReadSendChoice();
    /// Shows arrArchives in the list, keeping the chosen archive by its name.
    void FillArchives(std::vector<ArchiveAddress> arrArchives);
    /// Edits the archive list with the shared set-up and stores it in Tavisco's settings.
    void OnArchiveSetup();
    void UpdateProceed();
    void EnableDirections();
    void FocusToExit();
    void OnHScroll(int nPos);
    void OnDeltaposCutOff(int nStep);
    void OnCbnSelchangeFilterDim(int nIndex);
    void OnRectEdited(int nRow, int nColumn, const QString& strText);
    void OnScanned(const QStringList& files, const QStringList& skipLines);
    void OnProgress(qulonglong nDone, qulonglong nTotal);
    void OnBatchThreadFinished();
    /// Asks the batch in progress to stop: no further file starts, and a send or a release in
    /// progress is cancelled.
    void StopBatch();
    /// Busy from here on: the wait cursor, the settings and "Proceed" disabled; job runs on the
    /// worker thread.
    void StartBatch(bool bFromScan, std::function<void()> job);

    /// How a control follows the window beyond its designed size.
    enum Follow { kGrowWidth = 1, kGrowHeight = 2, kFollowRight = 4, kFollowBottom = 8 };
    struct CAnchored
    {
        QWidget* pWidget;
        QRect rcDesigned; ///< its place at the designed size, in its parent
        int nFollow;      ///< Follow flags
    };

    CDialogUnits m_units;
    QSize m_sizeDesigned;
    std::vector<CAnchored> m_vAnchored;
    QButtonGroup m_types;
    QButtonGroup m_directions;
    CBatchRunner m_runner;
    std::vector<ArchiveAddress> m_vArchives; ///< as the settings held them when the dialog opened
    std::unique_ptr<CBatchSender> m_pSender; ///< of the batch that sends; null otherwise
    QThread* m_pThread = nullptr;
    bool m_bInitialized = false;
    bool m_bBusy = false;
    bool m_bBatchFromScan = false;
    int m_nCloseResult = -1; ///< the result to close with once the batch ends; -1 none
};
