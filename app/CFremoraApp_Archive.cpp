// Sending images to DICOM archives: the archive set-up and Send to Archive.
#include "app/CDesktop.h"
#include "app/CDlgNetProgress.h"
#include "app/CFremoraApp.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "netprint/ArchiveList.h"
#include "netprint/MCNetAAssociate.h"
#include "netprint/MCNetControl.h"
#include "pixel/file/StorageTranscode.h"
#include "ui/CDlgArchiveSetup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// The set-up entry and the stored address are built field by field in the same order. A field
// added to one must be added to both conversions.
ArchiveSetupEntry SetupEntry(const ArchiveAddress& address)
{
    return {address.strName, address.strAETitle, address.strHost, address.nPort, address.strCallingAETitle};
}

ArchiveAddress Address(const ArchiveSetupEntry& entry)
{
    return {entry.strName, entry.strAETitle, entry.strHost, entry.nPort, entry.strCallingAETitle};
}

/// Tests the archive with a C-ECHO on a worker thread, its progress shown with Cancel, then
/// what came of it (nothing when the user cancelled).
void EchoArchive(QWidget* pParent, const ArchiveAddress& archive)
{
    MCNetFailure failure;
    // The dialog is modal to pParent, the window the Echo was started from.
    CDlgNetProgress progress(pParent, QStringLiteral("Echo"), QStringLiteral("Echo to %1").arg(archive.strAETitle));
    progress.m_strCloseQuestion = QStringLiteral("%1 is being tested. Cancel the Echo?").arg(archive.strAETitle);
    // The archive is copied into the worker's lambda. failure is filled by the worker and read
    // only after Run returns, because Run waits for the worker to end.
    const bool bSuccess = progress.Run(
        [archive, &failure](MCNetControl& control) { return RunArchiveEcho(archive, &failure, &control); });
    if (progress.WasCancelled())
        return;
    if (bSuccess)
        Desktop().MessageBox(QStringLiteral("The archive %1 answered the Echo").arg(ArchiveDisplayName(archive)),
                             CDesktop::Icon::Information);
    else
        Desktop().MessageBox(
            NetFailureMessage(QStringLiteral("The archive %1 did not answer the Echo").arg(ArchiveDisplayName(archive)),
                              failure),
            CDesktop::Icon::Error);
}

/// "Send to Archive": which archive of the list.
class CDlgChooseArchive : public QDialog
{
public:
    CDlgChooseArchive(QWidget* pParent, const std::vector<ArchiveAddress>& arrArchives) : QDialog(pParent)
    {
        setWindowTitle(QStringLiteral("Send to Archive"));
        // Items keep the list's order, so the combo's index is also the index into arrArchives.
        for (const ArchiveAddress& archive : arrArchives)
            m_ctlArchive.addItem(ArchiveDisplayName(archive));
        auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        pButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Send"));
        connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* pLayout = new QVBoxLayout(this);
        pLayout->addWidget(new QLabel(QStringLiteral("Send the image to:"), this));
        pLayout->addWidget(&m_ctlArchive);
        pLayout->addWidget(pButtons);
    }
    QComboBox m_ctlArchive;
};

} // namespace

void CFremoraApp::OnDicomArchiveSetup()
{
    // Set-up is refused while a DICOM print runs, even if the command arrives with its menu entry
    // disabled.
    if (IsDicomPrintRunning())
        return;
    std::vector<ArchiveSetupEntry> entries;
    for (const ArchiveAddress& archive : ReadArchives(Settings()))
        entries.push_back(SetupEntry(archive));
    ArchiveSetupServices services;
    services.checkAETitle = [](const QString& strTitle) { return CheckAETitle(strTitle); };
    services.echo = [](QWidget* pParent, const ArchiveSetupEntry& archive) { EchoArchive(pParent, Address(archive)); };
    services.warn = [](const QString& strText) { Desktop().MessageBox(strText, CDesktop::Icon::Warning); };
    CDlgArchiveSetup dlg(m_pMainFrame, std::move(entries), std::move(services));
    // A cancelled dialog leaves the stored archives unchanged.
    if (Desktop().RunModal(dlg) != QDialog::Accepted)
        return;
    std::vector<ArchiveAddress> archives;
    for (const ArchiveSetupEntry& entry : dlg.m_arrArchives)
        archives.push_back(Address(entry));
    WriteArchives(Settings(), archives);
    // Syncing writes the list to the settings file at once, not only when the settings object
    // goes.
    Settings().sync();
}

void CFremoraApp::OnFileSendToArchive()
{
    if (!m_pDoc || IsDicomPrintRunning())
        return;
    const std::vector<ArchiveAddress> archives = ReadArchives(Settings());
    if (archives.empty()) {
        Desktop().MessageBox(QStringLiteral("No archive is set up to send to.\nAdd one with Options > DICOM Archive "
                                            "Setup."),
                             CDesktop::Icon::Information);
        return;
    }
    // With a single archive, no choice is asked and index 0 is used.
    std::size_t chosen = 0;
    if (archives.size() > 1) {
        CDlgChooseArchive dlg(m_pMainFrame, archives);
        if (Desktop().RunModal(dlg) != QDialog::Accepted)
            return;
        // currentIndex is -1 when nothing is selected; the clamp turns that into the first
        // archive.
        chosen = static_cast<std::size_t>(std::max(dlg.m_ctlArchive.currentIndex(), 0));
    }
    const ArchiveAddress archive = archives[chosen];
    const QString name = ArchiveDisplayName(archive);

    // The image as Save would write it, in a folder of its own that goes with the send.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("send.dcm"));
    QString reason;
    bool bWritten = false;
    {
        const CWaitCursor wait;
        // A folder that could not be made skips the save and leaves reason empty, which gives the
        // "no temporary folder" text.
        bWritten = folder.isValid() && m_pDoc->SaveForSending(path, &reason);
    }
    if (!bWritten) {
        Desktop().MessageBox(QStringLiteral("The image couldn't be sent to %1:\n%2")
                                 .arg(name, reason.isEmpty() ? QStringLiteral("no temporary folder") : reason),
                             CDesktop::Icon::Error);
        return;
    }
    StoreOutcome outcome;
    CDlgNetProgress progress(m_pMainFrame, QStringLiteral("Send to Archive"),
                             QStringLiteral("Sending to %1").arg(archive.strAETitle));
    progress.m_strCloseQuestion = QStringLiteral("The image is being sent to %1. Cancel the send?").arg(name);
    // The lambda captures outcome and path by reference. outcome is written on the worker thread
    // and read only once Run has returned.
    progress.Run([&](MCNetControl& control) {
        // Only one path is sent, so at most one outcome comes back. An empty result leaves outcome
        // as it was, which is not sent.
        const std::vector<StoreOutcome> outcomes = RunStoreSCU(archive, {path}, &TranscodeDataSet, &control);
        if (!outcomes.empty())
            outcome = outcomes.front();
        return outcome.Sent();
    });
    // Cancelled after the request went out but before any answer: the archive may still store the
    // image, so the user is warned.
    if (!outcome.Sent() && progress.WasCancelled() && outcome.bRequestSent && !outcome.bAnswered) {
        // Cancelled while the archive's answer was awaited: the image went out whole.
        Desktop().MessageBox(QStringLiteral("The send to %1 was cancelled after the image was sent: the archive "
                                            "may have stored it")
                                 .arg(name),
                             CDesktop::Icon::Warning);
        return;
    }
    // A cancel that came before the request went out gives no message. A cancel after the archive
    // answered falls through, so its answer is still shown.
    if (!outcome.Sent() && progress.WasCancelled() && !outcome.bAnswered)
        return; // a send the user cancelled before the image went out needs no message
    // Stored and StoredWithChanges report what the archive said. Any other kind is a failure,
    // shown with the log file.
    if (outcome.kind == StoreOutcome::Kind::Stored)
        Desktop().MessageBox(QStringLiteral("The image was sent to %1: %2").arg(name, outcome.strText),
                             CDesktop::Icon::Information);
    else if (outcome.kind == StoreOutcome::Kind::StoredWithChanges)
        Desktop().MessageBox(QStringLiteral("The image was sent to %1, which %2").arg(name, outcome.strText),
                             CDesktop::Icon::Warning);
    else
        Desktop().MessageBox(
            NetFailureMessage(
                QStringLiteral("The image couldn't be sent to %1: %2").arg(name, NotSentReason(outcome.strText)),
                {QString(), outcome.strLogFile}),
            CDesktop::Icon::Error);
}
