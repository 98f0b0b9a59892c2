#pragma once
// The DICOM archive set-up: the archives images are sent to, each with this computer's AE
// title for it, and an Echo to test one.
#include "netprint/MCStoreSCU.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <vector>

class QSettings;

/// Tests the archive with a C-ECHO on a worker thread, its progress shown with Cancel, then
/// what came of it (nothing when the user cancelled). Returns the outcome.
bool EchoArchive(QWidget* pParent, const ArchiveAddress& archive);

/// Edits a copy of the archive list; OK stores it in the settings, Cancel drops it. The boxes
/// edit the selected archive.
class CDlgArchiveSetup : public QDialog
{
    Q_OBJECT
public:
    CDlgArchiveSetup(QWidget* pParent, QSettings& settings);

    void OnAdd();
    void OnRemove();
    void OnEcho();
    void accept() override;

    /// Why the archive cannot be used; empty when it can.
    static QString CheckArchive(const ArchiveAddress& archive);

    std::vector<ArchiveAddress> m_arrArchives;
    QListWidget m_ctlList;
    QLineEdit m_ctlName;
    QLineEdit m_ctlAETitle;
    QLineEdit m_ctlHost;
    QLineEdit m_ctlPort;
    QLineEdit m_ctlCallingAETitle;
    QPushButton m_ctlAdd;
    QPushButton m_ctlRemove;
    QPushButton m_ctlEcho;
    QPushButton m_ctlOK;
    QPushButton m_ctlCancel;

private:
    void ShowSelected();
    void TakeBoxes();
    void FillList();

    QSettings& m_settings;
    int m_nShown = -1;
    bool m_bFilling = false;
};
