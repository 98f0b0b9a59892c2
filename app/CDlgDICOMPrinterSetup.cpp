/*
 * Shows and edits this node's AE title and a list of DICOM printers, and tests one printer with an
 * Echo. The setup dialog reads the title and the list from the settings into m_arrPrinters,
 * rebuilds the tree from that vector after every insert, edit, delete or move, and writes both
 * back only in accept(). The selection decides which side buttons are enabled, and every rebuild
 * clears it. CDlgInsertServer copies its boxes into its members on each keystroke and enables OK
 * only for an entry CheckPrinterEntry accepts. EchoDicomPrinter runs RunEchoSCU inside
 * CDlgNetProgress::Run and reports the outcome in a message box.
 */
#include "app/CDlgDICOMPrinterSetup.h"

#include "app/CDesktop.h"
#include "app/CDlgNetProgress.h"
#include "netprint/MCEchoSCU.h"
#include "netprint/MCService.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

namespace {
/// A move button's picture: a triangle pointing up or down, with a bar before it for First and
/// Last.
QIcon MoveIcon(bool bUp, bool bBar)
{
    // A transparent 16x16 canvas, so only the triangle and the bar are painted.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 70, 150));
    // Pointing up, the tip is at y=3 and the base at y=11; pointing down, the tip is at y=13 and
    // the base at y=5. Both share the x span 2.5 to 13.5.
    const qreal tip = bUp ? 3.0 : 13.0, base = bUp ? 11.0 : 5.0;
    const QPointF triangle[3] = {{8.0, tip}, {2.5, base}, {13.5, base}};
    painter.drawPolygon(triangle, 3);
    // The bar lies on the tip's side: y 1 to 2.8 above an up triangle, y 13.2 to 15 below a down
    // one.
    if (bBar)
        painter.drawRect(bUp ? QRectF(2.5, 1.0, 11.0, 1.8) : QRectF(2.5, 13.2, 11.0, 1.8));
    return QIcon(pixmap);
}

} // namespace

// ---- Echo ----

bool EchoDicomPrinter(QWidget* pParent, const DICOMPRINTERENTRY& printer)
{
    // RunEchoSCU fills this through the pointer on the worker thread. It is read only after Run
    // has joined that thread.
    MCNetFailure failure;
    CDlgNetProgress progress(pParent, QStringLiteral("Echo C-STORE SCP"),
                             QStringLiteral("Echo to %1").arg(printer.szAETitle));
    progress.m_strCloseQuestion = QStringLiteral("%1 is being tested. Cancel the Echo?").arg(printer.szAETitle);
    // The calling title is read here on the GUI thread. The lambda copies it and the printer, so
    // the worker touches no dialog state except failure.
    const QString strCallingAETitle = SavedClientAETitle();
    const bool bSuccess = progress.Run([printer, strCallingAETitle, &failure](MCNetControl& control) {
        return RunEchoSCU(printer.szAETitle, printer.szHost, printer.nPort, strCallingAETitle, &failure, &control);
    });
    // An Echo the user cancelled needs no message.
    if (progress.WasCancelled())
        return false;
    // Run also returns false when the worker thread cannot be started; failure then keeps its
    // default state.
    if (bSuccess)
        Desktop().MessageBox(QStringLiteral("Successful operation"), CDesktop::Icon::Information);
    else
        Desktop().MessageBox(NetFailureMessage(QStringLiteral("Failed operation"), failure), CDesktop::Icon::Error);
    return bSuccess;
}

// ---- Insert a DICOM SCP ----

CDlgInsertServer::CDlgInsertServer(QWidget* pParent, const DICOMPRINTERENTRY& preset)
    : QDialog(pParent), m_ctlOK(QStringLiteral("OK")), m_ctlCancel(QStringLiteral("Cancel")),
      m_strAETitle(preset.szAETitle), m_strHost(preset.szHost), m_nPort(unsigned(std::max(preset.nPort, 0)))
{
    setWindowTitle(QStringLiteral("Insert a DICOM SCP"));
    // A DICOM AE title has at most 16 characters.
    m_ctlAETitle.setMaxLength(16);
    m_ctlHost.setMaxLength(kMaxHostLength);
    m_ctlPort.setMaxLength(5);
    // Up to five digits and nothing else, so values up to 99999 get through; EnableOK rejects
    // those above 65535.
    m_ctlPort.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &m_ctlPort));
    m_ctlAETitle.setText(m_strAETitle);
    m_ctlHost.setText(m_strHost);
    // A negative preset port was clamped to 0 above, so the box shows 0.
    m_ctlPort.setText(QString::number(m_nPort));

    auto* pGrid = new QGridLayout;
    pGrid->addWidget(new QLabel(QStringLiteral("AE Title"), this), 0, 0);
    pGrid->addWidget(&m_ctlAETitle, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("IP Address / Hostname"), this), 1, 0);
    pGrid->addWidget(&m_ctlHost, 1, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("AE Port"), this), 2, 0);
    pGrid->addWidget(&m_ctlPort, 2, 1);
    auto* pLine = new QFrame(this);
    pLine->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(&m_ctlOK);
    pButtons->addWidget(&m_ctlCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pGrid);
    pLayout->addWidget(pLine);
    pLayout->addLayout(pButtons);
    m_ctlAETitle.setMinimumWidth(180);

    m_ctlOK.setDefault(true);
    connect(&m_ctlOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_ctlCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_ctlAETitle, &QLineEdit::textChanged, this, &CDlgInsertServer::OnChangeAETitle);
    connect(&m_ctlHost, &QLineEdit::textChanged, this, &CDlgInsertServer::OnChangeHostOrPort);
    connect(&m_ctlPort, &QLineEdit::textChanged, this, &CDlgInsertServer::OnChangeHostOrPort);
    // The setText calls above ran before the textChanged connections, so no handler has yet set
    // OK's state for the preset.
    EnableOK();
}

void CDlgInsertServer::TakeValues()
{
    m_strAETitle = m_ctlAETitle.text();
    m_strHost = m_ctlHost.text();
    bool bOk = false;
    // Empty text fails the conversion and becomes 0. "70000" passes here and is refused by
    // EnableOK.
    const unsigned nPort = m_ctlPort.text().toUInt(&bOk);
    m_nPort = bOk ? nPort : 0;
}

void CDlgInsertServer::OnChangeAETitle()
{
    TakeValues();
    EnableOK();
}

void CDlgInsertServer::OnChangeHostOrPort()
{
    TakeValues();
    EnableOK();
}

void CDlgInsertServer::EnableOK()
{
    // Entry() casts the port to int, so the range is tested here first. An empty reason means
    // valid, and it also clears the tooltip.
    const QString strReason = m_nPort > 65535 ? QStringLiteral("The port must lie between 1 and 65535")
                                              : CheckPrinterEntry(Entry());
    m_ctlOK.setEnabled(strReason.isEmpty());
    m_ctlOK.setToolTip(strReason);
}

// ---- DICOM Printer Setup ----

CDlgDICOMPrinterSetup::CDlgDICOMPrinterSetup(QWidget* pParent)
    : QDialog(pParent), m_ctlInsert(QStringLiteral("Insert...")), m_ctlEdit(QStringLiteral("Edit...")),
      m_ctlDelete(QStringLiteral("Delete")), m_ctlEcho(QStringLiteral("Echo")), m_ctlOK(QStringLiteral("OK")),
      m_ctlCancel(QStringLiteral("Cancel"))
{
    setWindowTitle(QStringLiteral("DICOM Printer Setup"));

    // This DICOM node
    const std::unique_ptr<QSettings> pSettings = OpenProgramSettings();
    QSettings& settings = *pSettings;
    m_strAETitle = ReadClientAETitle(settings);
    // Shown only, in a label; accept() does not store it.
    m_strIPAddress = GetLocalIPAddress();
    m_ctlAETitle.setMaxLength(16);
    m_ctlAETitle.setText(m_strAETitle);
    m_ctlIPAddress.setText(m_strIPAddress);
    auto* pNode = new QGroupBox(QStringLiteral("This DICOM Node"), this);
    auto* pNodeGrid = new QGridLayout(pNode);
    pNodeGrid->addWidget(new QLabel(QStringLiteral("AE Title"), pNode), 0, 0);
    pNodeGrid->addWidget(&m_ctlAETitle, 0, 1);
    pNodeGrid->addWidget(new QLabel(QStringLiteral("IP Address :"), pNode), 1, 0);
    pNodeGrid->addWidget(&m_ctlIPAddress, 1, 1);
    pNodeGrid->setColumnStretch(2, 1);

    // DICOM printers
    m_ctlList.setColumnCount(4);
    m_ctlList.setHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("AE Title"), QStringLiteral("IP / Hostname"), QStringLiteral("Port")});
    m_ctlList.setRootIsDecorated(false);
    m_ctlList.setAllColumnsShowFocus(true);
    m_ctlList.setSelectionMode(QAbstractItemView::SingleSelection);
    m_ctlList.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ctlList.header()->setSectionsClickable(false);
    m_ctlList.header()->setStretchLastSection(false);
    const int widths[4] = {25, 110, 130, 50};
    for (int i = 0; i < 4; ++i)
        m_ctlList.setColumnWidth(i, widths[i]);
    // The four column widths plus 6 for the frame, so every column fits without scrolling.
    m_ctlList.setMinimumSize(25 + 110 + 130 + 50 + 6, 170);

    // First and Last get a bar; Previous and Next get only a triangle.
    const struct
    {
        QToolButton* pButton;
        const char* pszName;
        bool bUp, bBar;
    } moves[] = {{&m_ctlFirst, "First", true, true},
                 {&m_ctlPrevious, "Previous", true, false},
                 {&m_ctlNext, "Next", false, false},
                 {&m_ctlLast, "Last", false, true}};
    auto* pPrinters = new QGroupBox(QStringLiteral("DICOM Printers"), this);
    auto* pPrintersLayout = new QHBoxLayout(pPrinters);
    pPrintersLayout->addWidget(&m_ctlList, 1);
    auto* pSide = new QFrame(pPrinters);
    pSide->setFrameStyle(QFrame::Box | QFrame::Sunken);
    auto* pSideLayout = new QVBoxLayout(pSide);
    for (const auto& move : moves) {
        move.pButton->setIcon(MoveIcon(move.bUp, move.bBar));
        move.pButton->setToolTip(QString::fromLatin1(move.pszName));
        move.pButton->setAccessibleName(QString::fromLatin1(move.pszName));
        pSideLayout->addWidget(move.pButton, 0, Qt::AlignHCenter);
    }
    pSideLayout->addSpacing(8);
    for (QPushButton* pButton : {&m_ctlInsert, &m_ctlEdit, &m_ctlDelete, &m_ctlEcho}) {
        // These buttons must not take Enter, which stays with OK, the default button.
        pButton->setAutoDefault(false);
        pSideLayout->addWidget(pButton);
    }
    pSideLayout->addStretch();
    pPrintersLayout->addWidget(pSide);

    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(&m_ctlOK);
    pButtons->addWidget(&m_ctlCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pNode);
    pLayout->addWidget(pPrinters, 1);
    pLayout->addLayout(pButtons);
    m_ctlOK.setDefault(true);

    connect(&m_ctlOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_ctlCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_ctlInsert, &QPushButton::clicked, this, &CDlgDICOMPrinterSetup::OnInsert);
    connect(&m_ctlEdit, &QPushButton::clicked, this, &CDlgDICOMPrinterSetup::OnEdit);
    connect(&m_ctlDelete, &QPushButton::clicked, this, &CDlgDICOMPrinterSetup::OnDelete);
    connect(&m_ctlEcho, &QPushButton::clicked, this, &CDlgDICOMPrinterSetup::OnEcho);
    connect(&m_ctlFirst, &QToolButton::clicked, this, &CDlgDICOMPrinterSetup::OnMoveFirst);
    connect(&m_ctlPrevious, &QToolButton::clicked, this, &CDlgDICOMPrinterSetup::OnMovePrevious);
    connect(&m_ctlNext, &QToolButton::clicked, this, &CDlgDICOMPrinterSetup::OnMoveNext);
    connect(&m_ctlLast, &QToolButton::clicked, this, &CDlgDICOMPrinterSetup::OnMoveLast);
    connect(&m_ctlList, &QTreeWidget::itemSelectionChanged, this, &CDlgDICOMPrinterSetup::OnItemChangedPrinterList);
    // This node's title must be one a peer accepts before it can be stored.
    connect(&m_ctlAETitle, &QLineEdit::textChanged, this, [this](const QString& strText) {
        // An empty reason enables OK; otherwise the reason is shown as OK's tooltip.
        const QString strReason = CheckConfiguredAETitle(strText);
        m_ctlOK.setEnabled(strReason.isEmpty());
        m_ctlOK.setToolTip(strReason.isEmpty() ? QString()
                                               : QStringLiteral("The AE title cannot be used: ") + strReason);
    });

    // The list is filled after the connections, so FillPrinterList's selection update sets the
    // side buttons (all disabled, since nothing is selected).
    m_arrPrinters = LoadDicomPrinters(settings);
    FillPrinterList();
    // textChanged never fired for the stored title, so an unusable one must disable OK here. No
    // tooltip is set in this case.
    if (!CheckConfiguredAETitle(m_strAETitle).isEmpty())
        m_ctlOK.setEnabled(false);
}

void CDlgDICOMPrinterSetup::FillPrinterList()
{
    // Clearing also drops the selection. Callers that want a row kept must call SelectRow
    // afterwards.
    m_ctlList.clear();
    for (std::size_t i = 0; i < m_arrPrinters.size(); ++i) {
        const DICOMPRINTERENTRY& printer = m_arrPrinters[i];
        // The # column is one-based: the vector's index 0 shows as 1.
        auto* pItem = new QTreeWidgetItem(
            &m_ctlList, {QString::number(i + 1), printer.szAETitle, printer.szHost, QString::number(printer.nPort)});
        pItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    OnItemChangedPrinterList();
}

void CDlgDICOMPrinterSetup::OnItemChangedPrinterList()
{
    const bool bSelected = SelectedRow() >= 0;
    m_ctlDelete.setEnabled(bSelected);
    m_ctlEdit.setEnabled(bSelected);
    m_ctlEcho.setEnabled(bSelected);
}

int CDlgDICOMPrinterSetup::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = m_ctlList.selectedItems();
    if (selected.isEmpty())
        return -1;
    const int nRow = m_ctlList.indexOfTopLevelItem(selected.front());
    // A row outside m_arrPrinters counts as no selection, so callers may index the vector with any
    // value that is 0 or more.
    return nRow >= 0 && std::size_t(nRow) < m_arrPrinters.size() ? nRow : -1;
}

void CDlgDICOMPrinterSetup::SelectRow(int nRow)
{
    m_ctlList.clearSelection();
    // topLevelItem gives null for an out-of-range row, which leaves nothing selected; the button
    // states are updated either way.
    if (QTreeWidgetItem* pItem = m_ctlList.topLevelItem(nRow)) {
        pItem->setSelected(true);
        m_ctlList.setCurrentItem(pItem);
    }
    OnItemChangedPrinterList();
}

void CDlgDICOMPrinterSetup::OnInsert()
{
    if (m_arrPrinters.size() >= std::size_t(kMaxDicomPrinters)) {
        Desktop().MessageBox(QStringLiteral("The program accepts up to 8 printers"), CDesktop::Icon::Error);
        return;
    }
    CDlgInsertServer dlg(this);
    // The entry is checked again because a scripted accept() bypasses the disabled OK. The new
    // printer goes to the end, and the rebuild leaves nothing selected.
    if (Desktop().RunModal(dlg) == QDialog::Accepted && CheckPrinterEntry(dlg.Entry()).isEmpty()) {
        m_arrPrinters.push_back(dlg.Entry());
        FillPrinterList();
    }
    m_ctlList.setFocus();
}

void CDlgDICOMPrinterSetup::OnEdit()
{
    const int nRow = SelectedRow();
    if (nRow >= 0) {
        // The dialog opens preset with the selected printer. Replacing it in place keeps its
        // position in the order.
        CDlgInsertServer dlg(this, m_arrPrinters[std::size_t(nRow)]);
        if (Desktop().RunModal(dlg) == QDialog::Accepted && CheckPrinterEntry(dlg.Entry()).isEmpty()) {
            m_arrPrinters[std::size_t(nRow)] = dlg.Entry();
            FillPrinterList();
        }
    }
    m_ctlList.setFocus();
}

void CDlgDICOMPrinterSetup::OnDelete()
{
    const int nRow = SelectedRow();
    if (nRow < 0)
        return;
    // The same index is then selected again, or the new last one. For example, deleting row 2 of
    // three selects row 1; deleting row 0 of three selects the old row 1, now at 0.
    m_arrPrinters.erase(m_arrPrinters.begin() + nRow);
    FillPrinterList();
    if (!m_arrPrinters.empty())
        SelectRow(std::min(nRow, int(m_arrPrinters.size()) - 1));
    m_ctlList.setFocus();
}

void CDlgDICOMPrinterSetup::OnEcho()
{
    m_strAETitle = m_ctlAETitle.text();
    const int nRow = SelectedRow();
    if (nRow < 0)
        return;
    // The outcome is not used; EchoDicomPrinter has already shown its message.
    EchoDicomPrinter(this, m_arrPrinters[std::size_t(nRow)]);
}

void CDlgDICOMPrinterSetup::MoveSelected(int nTo)
{
    // Every caller has checked that a row is selected, so nFrom is 0 or more.
    const int nFrom = SelectedRow();
    // The entry is copied before the erase, and nTo counts in the shortened vector. For example,
    // [A,B,C] moving C to 0 gives [A,B], then [C,A,B]. For Last, nTo is the old size minus 1,
    // which after the erase is the end.
    const DICOMPRINTERENTRY moved = m_arrPrinters[std::size_t(nFrom)];
    m_arrPrinters.erase(m_arrPrinters.begin() + nFrom);
    m_arrPrinters.insert(m_arrPrinters.begin() + nTo, moved);
    FillPrinterList();
    SelectRow(nTo);
}

void CDlgDICOMPrinterSetup::OnMoveFirst()
{
    // Row 0 is already first, and -1 means nothing is selected.
    if (SelectedRow() > 0)
        MoveSelected(0);
}

void CDlgDICOMPrinterSetup::OnMovePrevious()
{
    if (const int nRow = SelectedRow(); nRow > 0)
        MoveSelected(nRow - 1);
}

void CDlgDICOMPrinterSetup::OnMoveNext()
{
    if (const int nRow = SelectedRow(); nRow >= 0 && nRow + 1 < int(m_arrPrinters.size()))
        MoveSelected(nRow + 1);
}

void CDlgDICOMPrinterSetup::OnMoveLast()
{
    // The last row is already last, and moving it would change nothing.
    if (const int nRow = SelectedRow(); nRow >= 0 && nRow + 1 < int(m_arrPrinters.size()))
        MoveSelected(int(m_arrPrinters.size()) - 1);
}

void CDlgDICOMPrinterSetup::accept()
{
    // This is the same test the title box applies to the OK button.
    m_strAETitle = m_ctlAETitle.text();
    if (!CheckConfiguredAETitle(m_strAETitle).isEmpty())
        return; // OK is disabled for such a title; a scripted accept() is refused the same way
    const std::unique_ptr<QSettings> pSettings = OpenProgramSettings();
    WriteClientAETitle(*pSettings, m_strAETitle);
    SaveDicomPrinters(*pSettings, m_arrPrinters);
    // Forces the settings to storage before the dialog closes.
    pSettings->sync();
    QDialog::accept();
}
