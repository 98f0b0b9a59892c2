/*
 * Edits a private vector of archive entries, shows them in a list, and mirrors the selected entry
 * into the line edits. Selecting a row runs ShowSelected to load the boxes, and each user edit
 * runs TakeBoxes to write every box back to the entry at m_nShown and relabel its row. FillList
 * rebuilds the list and sets m_bFilling so the row changes it causes do not reload the boxes;
 * callers then run ShowSelected themselves. Title checks, Echo and warnings go through the
 * optional service callbacks, and OK closes only when CheckArchive passes every entry.
 */
#include "ui/CDlgArchiveSetup.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

QString ArchiveSetupDisplayName(const ArchiveSetupEntry& archive)
{
    // The two-string arg fills %1 and %2, then the int arg fills %3: "Main", PACS, localhost and
    // 104 give "Main (PACS@localhost:104)".
    const QString where = QStringLiteral("%1@%2:%3").arg(archive.strAETitle, archive.strHost).arg(archive.nPort);
    return archive.strName.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(archive.strName, where);
}

CDlgArchiveSetup::CDlgArchiveSetup(QWidget* pParent, std::vector<ArchiveSetupEntry> arrArchives,
                                   ArchiveSetupServices services)
    : QDialog(pParent), m_arrArchives(std::move(arrArchives)), m_ctlAdd(QStringLiteral("&Add")),
      m_ctlRemove(QStringLiteral("&Remove")), m_ctlEcho(QStringLiteral("&Echo")), m_ctlOK(QStringLiteral("OK")),
      m_ctlCancel(QStringLiteral("Cancel")), m_services(std::move(services))
{
    setWindowTitle(QStringLiteral("DICOM Archive Setup"));
    m_ctlAETitle.setMaxLength(16);
    m_ctlCallingAETitle.setMaxLength(16);
    // The validator allows only digits, empty included, so 0 or 99999 can still be typed and are
    // left for CheckArchive to refuse.
    m_ctlPort.setMaxLength(5);
    m_ctlPort.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &m_ctlPort));

    auto* pForm = new QFormLayout;
    pForm->addRow(QStringLiteral("&Name:"), &m_ctlName);
    pForm->addRow(QStringLiteral("Archive's AE &Title:"), &m_ctlAETitle);
    pForm->addRow(QStringLiteral("&Host:"), &m_ctlHost);
    pForm->addRow(QStringLiteral("&Port:"), &m_ctlPort);
    pForm->addRow(QStringLiteral("This computer's AE T&itle:"), &m_ctlCallingAETitle);
    auto* pListButtons = new QHBoxLayout;
    pListButtons->addWidget(&m_ctlAdd);
    pListButtons->addWidget(&m_ctlRemove);
    pListButtons->addWidget(&m_ctlEcho);
    pListButtons->addStretch();
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(&m_ctlOK);
    pButtons->addWidget(&m_ctlCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(&m_ctlList);
    pLayout->addLayout(pListButtons);
    pLayout->addLayout(pForm);
    pLayout->addLayout(pButtons);
    m_ctlOK.setDefault(true);

    // Rebuilding the list also changes the row; ShowSelected ignores those changes while
    // m_bFilling is set.
    connect(&m_ctlList, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
    for (QLineEdit* pBox : {&m_ctlName, &m_ctlAETitle, &m_ctlHost, &m_ctlPort, &m_ctlCallingAETitle})
        connect(pBox, &QLineEdit::textEdited, this, [this] { TakeBoxes(); });
    connect(&m_ctlAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(&m_ctlRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(&m_ctlEcho, &QPushButton::clicked, this, [this] { OnEcho(); });
    connect(&m_ctlOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(&m_ctlCancel, &QPushButton::clicked, this, [this] { reject(); });
    FillList();
    // FillList leaves no row selected, so the first archive is chosen here; ShowSelected also runs
    // directly, since with an empty list the row does not change and no signal fires.
    m_ctlList.setCurrentRow(m_arrArchives.empty() ? -1 : 0);
    ShowSelected();
}

QString CDlgArchiveSetup::CheckArchive(const ArchiveSetupEntry& archive) const
{
    // With no checkAETitle service every title passes.
    const auto CheckTitle = [this](const QString& strTitle) {
        return m_services.checkAETitle ? m_services.checkAETitle(strTitle) : QString();
    };
    // Checks run in a fixed order and the first failure's text is returned.
    if (archive.strName.trimmed().isEmpty())
        return QStringLiteral("it has no name");
    QString problem = CheckTitle(archive.strAETitle);
    if (!problem.isEmpty())
        return QStringLiteral("the archive's AE title cannot be used: %1").arg(problem);
    if (archive.strHost.trimmed().isEmpty())
        return QStringLiteral("it has no host");
    // An empty port box becomes 0 in TakeBoxes and fails here.
    if (archive.nPort < 1 || archive.nPort > 65535)
        return QStringLiteral("the port must be from 1 to 65535");
    problem = CheckTitle(archive.strCallingAETitle);
    if (!problem.isEmpty())
        return QStringLiteral("this computer's AE title cannot be used: %1").arg(problem);
    return {};
}

void CDlgArchiveSetup::FillList()
{
    // Row changes from clear and addItem fire while m_bFilling is set, so ShowSelected skips them.
    m_bFilling = true;
    const int row = m_ctlList.currentRow();
    m_ctlList.clear();
    for (const ArchiveSetupEntry& archive : m_arrArchives)
        m_ctlList.addItem(ArchiveSetupDisplayName(archive));
    // Keeps the old row, held to the last remaining entry: row 2 of three becomes min(2, 1) = 1
    // after a removal, and -1 when the list is empty.
    m_ctlList.setCurrentRow(std::min(row, int(m_arrArchives.size()) - 1));
    m_bFilling = false;
}

void CDlgArchiveSetup::ShowSelected()
{
    if (m_bFilling)
        return;
    // Remembers which entry the boxes show, so TakeBoxes and the buttons act on it.
    m_nShown = m_ctlList.currentRow();
    const bool bShown = m_nShown >= 0 && m_nShown < int(m_arrArchives.size());
    // With no selection an empty entry clears the boxes, and the port box stays empty rather than
    // showing the default 104.
    const ArchiveSetupEntry archive = bShown ? m_arrArchives[std::size_t(m_nShown)] : ArchiveSetupEntry{};
    m_ctlName.setText(archive.strName);
    m_ctlAETitle.setText(archive.strAETitle);
    m_ctlHost.setText(archive.strHost);
    m_ctlPort.setText(bShown ? QString::number(archive.nPort) : QString());
    m_ctlCallingAETitle.setText(archive.strCallingAETitle);
    // Without a selection the boxes and the Remove and Echo buttons are disabled.
    for (QWidget* pWidget : std::initializer_list<QWidget*>{&m_ctlName, &m_ctlAETitle, &m_ctlHost, &m_ctlPort,
                                                            &m_ctlCallingAETitle, &m_ctlRemove, &m_ctlEcho})
        pWidget->setEnabled(bShown);
}

void CDlgArchiveSetup::TakeBoxes()
{
    if (m_nShown < 0 || m_nShown >= int(m_arrArchives.size()))
        return;
    ArchiveSetupEntry& archive = m_arrArchives[std::size_t(m_nShown)];
    archive.strName = m_ctlName.text().trimmed();
    archive.strAETitle = m_ctlAETitle.text().trimmed();
    archive.strHost = m_ctlHost.text().trimmed();
    archive.nPort = m_ctlPort.text().toInt();
    archive.strCallingAETitle = m_ctlCallingAETitle.text().trimmed();
    // Only this row is relabelled, so the list is not rebuilt while the user types.
    if (QListWidgetItem* pItem = m_ctlList.item(m_nShown))
        pItem->setText(ArchiveSetupDisplayName(archive));
}

void CDlgArchiveSetup::OnAdd()
{
    ArchiveSetupEntry archive;
    // Numbered by the new count, so with two archives the new one is "Archive 3".
    archive.strName = QStringLiteral("Archive %1").arg(m_arrArchives.size() + 1);
    archive.strAETitle = QStringLiteral("PACS");
    archive.strHost = QStringLiteral("localhost");
    archive.nPort = 104;
    archive.strCallingAETitle = QStringLiteral("FFT1");
    m_arrArchives.push_back(archive);
    FillList();
    // FillList keeps the old row, so the new last row is chosen here and loaded; the name is
    // focused and selected so typing replaces it.
    m_ctlList.setCurrentRow(int(m_arrArchives.size()) - 1);
    ShowSelected();
    m_ctlName.setFocus();
    m_ctlName.selectAll();
}

void CDlgArchiveSetup::OnRemove()
{
    if (m_nShown < 0 || m_nShown >= int(m_arrArchives.size()))
        return;
    // The next entry moves into the removed index; FillList holds the row to the last entry, and
    // ShowSelected loads it or clears the boxes when none are left.
    m_arrArchives.erase(m_arrArchives.begin() + m_nShown);
    FillList();
    ShowSelected();
}

void CDlgArchiveSetup::OnEcho()
{
    if (m_nShown < 0 || m_nShown >= int(m_arrArchives.size()))
        return;
    const ArchiveSetupEntry& archive = m_arrArchives[std::size_t(m_nShown)];
    // Echo only runs on an entry that passes CheckArchive; otherwise the reason goes to warn, if
    // there is one.
    const QString problem = CheckArchive(archive);
    if (!problem.isEmpty()) {
        if (m_services.warn)
            m_services.warn(QStringLiteral("The archive cannot be tested: %1").arg(problem));
        return;
    }
    if (m_services.echo)
        m_services.echo(this, archive);
}

void CDlgArchiveSetup::accept()
{
    for (std::size_t i = 0; i < m_arrArchives.size(); ++i) {
        const QString problem = CheckArchive(m_arrArchives[i]);
        if (!problem.isEmpty()) {
            // The first failing entry is selected so its boxes show, the warning names it, and the
            // dialog stays open.
            m_ctlList.setCurrentRow(int(i));
            if (m_services.warn)
                m_services.warn(
                    QStringLiteral("The archive \"%1\" cannot be used: %2").arg(m_arrArchives[i].strName, problem));
            return;
        }
    }
    QDialog::accept();
}
