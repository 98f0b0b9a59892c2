#pragma once
// The DICOM archive set-up both programs share: the archives images are sent to, each with
// this computer's AE title for it, and an Echo to test one. What needs the network (the AE
// title rules, the Echo) and the program's messages come in from the program.
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <functional>
#include <vector>

/// One archive as the set-up edits it.
struct ArchiveSetupEntry
{
    QString strName;
    QString strAETitle; ///< the archive's (called) AE title
    QString strHost;
    int nPort = 104;
    QString strCallingAETitle; ///< this computer's AE title for this archive
};

/// What the set-up asks of its program.
struct ArchiveSetupServices
{
    /// Why an AE title cannot be used; empty when it can.
    std::function<QString(const QString& strTitle)> checkAETitle;
    /// Tests the archive (a valid one) and tells the user what came of it.
    std::function<void(QWidget* pParent, const ArchiveSetupEntry& archive)> echo;
    /// Shows a warning.
    std::function<void(const QString& strText)> warn;
};

/// "Name (AE@HOST:PORT)", or "AE@HOST:PORT" without a name.
QString ArchiveSetupDisplayName(const ArchiveSetupEntry& archive);

/// Edits a copy of the archive list; OK checks every archive (the list is then in m_arrArchives
/// for the caller to store), Cancel drops it. The boxes edit the selected archive.
class CDlgArchiveSetup : public QDialog
{
    Q_OBJECT
public:
    CDlgArchiveSetup(QWidget* pParent, std::vector<ArchiveSetupEntry> arrArchives, ArchiveSetupServices services);

    void OnAdd();
    void OnRemove();
    void OnEcho();
    void accept() override;

    /// Why the archive cannot be used; empty when it can.
    QString CheckArchive(const ArchiveSetupEntry& archive) const;

    std::vector<ArchiveSetupEntry> m_arrArchives;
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

    ArchiveSetupServices m_services;
    int m_nShown = -1;
    bool m_bFilling = false;
};
