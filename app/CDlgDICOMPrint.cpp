/*
 * The DICOM print dialog. Each combo is filled in the order of its value table, so a combo index
 * is the index into that table and is stored as such. The constructor fills the combos, lays them
 * out, connects the buttons, then loads the printer list and the stored options. accept copies the
 * choices and the chosen printer's address into members and stores the options. reject stores the
 * options too, but leaves the print data and printer fields as they were. Configure reloads the
 * printer list after an accepted set-up.
 */
#include "app/CDlgDICOMPrint.h"

#include "app/CDesktop.h"
#include "app/CDlgDICOMPrinterSetup.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSettings>
#include <QVBoxLayout>

namespace {
// N is deduced from the std::array. Items are appended in table order, so item i is table entry i.
template <std::size_t N> void FillCombo(QComboBox& combo, const std::array<const char*, N>& table)
{
    for (const char* pszText : table)
        combo.addItem(QString::fromLatin1(pszText));
}

/// Selects nIndex; an index outside the list leaves the combo without a selection.
void SelectIndex(QComboBox& combo, int nIndex)
{
    // A stored 7 in a combo of five items gives -1, a blank combo; SettingsFromControls then reads
    // -1 back for it.
    combo.setCurrentIndex(nIndex >= 0 && nIndex < combo.count() ? nIndex : -1);
}
} // namespace

CDlgDICOMPrint::CDlgDICOMPrint(QWidget* pParent)
    : QDialog(pParent), m_ctlEcho(QStringLiteral("Echo")), m_ctlConfigure(QStringLiteral("Configure...")),
      m_ctlAnnotations(QStringLiteral("Annotations")), m_ctlTextsAndArrows(QStringLiteral("Texts And Arrows")),
      m_ctlMeasurements(QStringLiteral("Measurements")), m_ctlKeptSelections(QStringLiteral("Kept Selections")),
      m_ctlOverlays(QStringLiteral("Overlays")), m_ctlSelectAll(QStringLiteral("Select All")),
      m_ctlDeselectAll(QStringLiteral("Deselect All")), m_ctlPrint(QStringLiteral("Print")),
      m_ctlCancel(QStringLiteral("Cancel"))
{
    setWindowTitle(QStringLiteral(" DICOM Print"));

    // The lists, in the order of their value tables.
    FillCombo(m_ctlPriority, g_aPrintPriority);
    FillCombo(m_ctlMediumType, g_aMediumType);
    FillCombo(m_ctlFilmDestination, g_aFilmDestination);
    FillCombo(m_ctlFilmOrientation, g_aFilmOrientation);
    FillCombo(m_ctlFilmSize, g_aFilmSizeName);
    FillCombo(m_ctlBorderDensity, g_aDensity);
    FillCombo(m_ctlEmptyImageDensity, g_aDensity);
    FillCombo(m_ctlMagnificationType, g_aMagnificationType);
    FillCombo(m_ctlTrim, g_aTrim);
    for (const char* pszFormat : g_aImageDisplayFormat)
        m_ctlImageDisplayFormat.addItem(QString::fromLatin1(pszFormat).replace(u'\\', u' '));
    // Index 0 is monochrome and 1 is colour; SettingsFromControls turns index 1 into bColor.
    m_ctlColorMode.addItems({QStringLiteral("Monochrome"), QStringLiteral("Color")});

    // Layout
    auto* pPrinter = new QGroupBox(QStringLiteral("DICOM Printer"), this);
    auto* pPrinterLayout = new QHBoxLayout(pPrinter);
    pPrinterLayout->addWidget(&m_ctlPrinter, 1);
    pPrinterLayout->addWidget(&m_ctlEcho);
    pPrinterLayout->addWidget(&m_ctlConfigure);

    auto* pFilm = new QGroupBox(QStringLiteral("Film Options"), this);
    auto* pFilmLayout = new QFormLayout(pFilm);
    pFilmLayout->addRow(QStringLiteral("Medium Type:"), &m_ctlMediumType);
    pFilmLayout->addRow(QStringLiteral("Image Display Format:"), &m_ctlImageDisplayFormat);
    pFilmLayout->addRow(QStringLiteral("Film Destination:"), &m_ctlFilmDestination);
    pFilmLayout->addRow(QStringLiteral("Film Orientation:"), &m_ctlFilmOrientation);
    pFilmLayout->addRow(QStringLiteral("Film Size:"), &m_ctlFilmSize);

    auto* pAnnotations = new QGroupBox(QStringLiteral("Annotations To Print"), this);
    auto* pAnnotationsLayout = new QGridLayout(pAnnotations);
    pAnnotationsLayout->addWidget(&m_ctlAnnotations, 0, 0);
    pAnnotationsLayout->addWidget(&m_ctlTextsAndArrows, 1, 0);
    pAnnotationsLayout->addWidget(&m_ctlMeasurements, 2, 0);
    pAnnotationsLayout->addWidget(&m_ctlKeptSelections, 3, 0);
    pAnnotationsLayout->addWidget(&m_ctlOverlays, 4, 0);
    pAnnotationsLayout->addWidget(&m_ctlSelectAll, 0, 1);
    pAnnotationsLayout->addWidget(&m_ctlDeselectAll, 1, 1);
    // The empty row 5 takes the spare height, keeping the check boxes together at the top.
    pAnnotationsLayout->setRowStretch(5, 1);

    auto* pCopies = new QHBoxLayout;
    pCopies->setSpacing(0);
    pCopies->addWidget(&m_ctlCopies);
    pCopies->addWidget(&m_ctlCopiesSpin);
    // Caps the copies box at 60 pixels, so the arrows sit right beside it.
    m_ctlCopies.setMaximumWidth(60);
    // The arrows hold no size of their own: they take the height of the box they step.
    m_ctlCopiesSpin.setFixedSize(16, m_ctlCopies.sizeHint().height());
    pCopies->addStretch();
    auto* pOther = new QGroupBox(QStringLiteral("Other Options"), this);
    auto* pOtherLayout = new QFormLayout(pOther);
    pOtherLayout->addRow(QStringLiteral("Number of copies:"), pCopies);
    pOtherLayout->addRow(QStringLiteral("Color Mode:"), &m_ctlColorMode);
    pOtherLayout->addRow(QStringLiteral("Magnification Type:"), &m_ctlMagnificationType);
    pOtherLayout->addRow(QStringLiteral("Trim:"), &m_ctlTrim);
    pOtherLayout->addRow(QStringLiteral("Configuration Information"), &m_ctlConfigurationInfo);
    pOtherLayout->addRow(QStringLiteral("Print Priority:"), &m_ctlPriority);
    pOtherLayout->addRow(QStringLiteral("Border Color:"), &m_ctlBorderDensity);
    pOtherLayout->addRow(QStringLiteral("Empty Image Color:"), &m_ctlEmptyImageDensity);

    auto* pLeft = new QVBoxLayout;
    pLeft->addWidget(pPrinter);
    pLeft->addWidget(pFilm);
    // Stretch factor 1 gives the annotations group the left column's spare height.
    pLeft->addWidget(pAnnotations, 1);
    auto* pColumns = new QHBoxLayout;
    pColumns->addLayout(pLeft);
    auto* pRight = new QVBoxLayout;
    pRight->addWidget(pOther);
    // The stretch keeps Other Options at the top of the right column.
    pRight->addStretch();
    pColumns->addLayout(pRight);
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(&m_ctlPrint);
    pButtons->addWidget(&m_ctlCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pColumns);
    pLayout->addLayout(pButtons);

    // Print is the default button, so Enter prints. The other buttons lose auto-default, so
    // focusing one of them does not take Enter for itself.
    m_ctlPrint.setDefault(true);
    for (QPushButton* pButton : {&m_ctlEcho, &m_ctlConfigure, &m_ctlSelectAll, &m_ctlDeselectAll, &m_ctlCancel})
        pButton->setAutoDefault(false);
    connect(&m_ctlPrint, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_ctlCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_ctlEcho, &QPushButton::clicked, this, &CDlgDICOMPrint::OnEcho);
    connect(&m_ctlConfigure, &QPushButton::clicked, this, &CDlgDICOMPrint::OnConfigure);
    connect(&m_ctlSelectAll, &QPushButton::clicked, this, &CDlgDICOMPrint::OnSelectAll);
    connect(&m_ctlDeselectAll, &QPushButton::clicked, this, &CDlgDICOMPrint::OnDeselectAll);
    // Each step of the arrows reaches OnDeltaposCopiesSpin with its signed step.
    connect(&m_ctlCopiesSpin, &CSpinButton::Stepped, this, &CDlgDICOMPrint::OnDeltaposCopiesSpin);

    // Opening: the printers and the stored options.
    LoadPrinterList();
    // The settings object lives until the constructor ends; the store only wraps it.
    const std::unique_ptr<QSettings> pSettings = OpenProgramSettings();
    MCQSettingsPrintStore store(*pSettings);
    const MCPrintSettings s = ReadPrintSettings(store, m_nColorMode);
    const MCNGetPrintData& d = s.m_PrintData;
    m_nColorMode = s.nColorMode;
    m_ctlConfigurationInfo.setText(d.strConfigurationInfo);
    // Each stored index goes through SelectIndex, so a value outside its list leaves that combo
    // blank instead of failing.
    SelectIndex(m_ctlColorMode, s.nColorMode);
    SelectIndex(m_ctlPriority, d.nPriority);
    SelectIndex(m_ctlMediumType, d.nMediumType);
    SelectIndex(m_ctlFilmDestination, d.nFilmDestination);
    SelectIndex(m_ctlFilmOrientation, d.nFilmOrientation);
    SelectIndex(m_ctlFilmSize, d.nFilmSize);
    SelectIndex(m_ctlBorderDensity, d.nBorderDensity);
    SelectIndex(m_ctlEmptyImageDensity, d.nEmptyImageDensity);
    SelectIndex(m_ctlMagnificationType, d.nMagnificationType);
    SelectIndex(m_ctlTrim, d.nTrim);
    SelectIndex(m_ctlImageDisplayFormat, d.nImageDisplayFormat);
    m_ctlAnnotations.setChecked(s.bPrintAnnotations);
    m_ctlTextsAndArrows.setChecked(s.bPrintTextsAndArrows);
    m_ctlMeasurements.setChecked(s.bPrintMeasurements);
    m_ctlKeptSelections.setChecked(s.bPrintKeptSelections);
    m_ctlOverlays.setChecked(s.bPrintOverlays);
    // The copies box shows m_nCopies as it stands; only the spin arrows change it.
    m_ctlCopies.setText(QString::number(m_nCopies));
}

void CDlgDICOMPrint::LoadPrinterList()
{
    // Cleared first, so a reload after Configure does not append the printers a second time.
    m_ctlPrinter.clear();
    const std::unique_ptr<QSettings> pSettings = OpenProgramSettings();
    m_arrPrinters = LoadDicomPrinters(*pSettings);
    // With no printers, Print is disabled and m_nPrinter is -1; Echo and accept refuse that index.
    if (m_arrPrinters.empty()) {
        m_nPrinter = -1;
        m_ctlPrint.setEnabled(false);
        return;
    }
    for (const DICOMPRINTERENTRY& printer : m_arrPrinters)
        m_ctlPrinter.addItem(printer.szAETitle);
    m_nPrinter = ReadCurrentPrinter(*pSettings);
    // A stored current printer outside the list falls back to the first. For example, 4 with two
    // printers gives 0.
    if (m_nPrinter < 0 || m_nPrinter >= int(m_arrPrinters.size()))
        m_nPrinter = 0;
    m_ctlPrinter.setCurrentIndex(m_nPrinter);
    m_ctlPrint.setEnabled(true);
}

void CDlgDICOMPrint::OnConfigure()
{
    CDlgDICOMPrinterSetup dlg(this);
    // Only an accepted set-up reloads the list. The reload selects the stored current printer
    // again, not the one shown before.
    if (Desktop().RunModal(dlg) == QDialog::Accepted)
        LoadPrinterList();
}

void CDlgDICOMPrint::OnEcho()
{
    // The selection is read from the combo. m_nPrinter is updated even when the index is refused.
    m_nPrinter = m_ctlPrinter.currentIndex();
    if (m_nPrinter < 0 || m_nPrinter >= int(m_arrPrinters.size()))
        return;
    EchoDicomPrinter(this, m_arrPrinters[std::size_t(m_nPrinter)]);
}

void CDlgDICOMPrint::OnDeltaposCopiesSpin(int nStep)
{
    // No fewer than one copy: 1 with a step of -1 gives max(1, 0) = 1. No upper limit is applied
    // here.
    m_nCopies = std::max(1, m_nCopies + nStep);
    m_ctlCopies.setText(QString::number(m_nCopies));
}

void CDlgDICOMPrint::OnSelectAll()
{
    for (QCheckBox* pBox :
         {&m_ctlAnnotations, &m_ctlTextsAndArrows, &m_ctlMeasurements, &m_ctlKeptSelections, &m_ctlOverlays})
        pBox->setChecked(true);
}

void CDlgDICOMPrint::OnDeselectAll()
{
    for (QCheckBox* pBox :
         {&m_ctlAnnotations, &m_ctlTextsAndArrows, &m_ctlMeasurements, &m_ctlKeptSelections, &m_ctlOverlays})
        pBox->setChecked(false);
}

// The combo indices are copied unchanged, including -1 for a blank combo.
MCPrintSettings CDlgDICOMPrint::SettingsFromControls() const
{
    MCPrintSettings s;
    MCNGetPrintData& d = s.m_PrintData;
    d.nCopies = m_nCopies;
    d.nPriority = m_ctlPriority.currentIndex();
    d.nMediumType = m_ctlMediumType.currentIndex();
    d.nFilmDestination = m_ctlFilmDestination.currentIndex();
    d.nFilmOrientation = m_ctlFilmOrientation.currentIndex();
    d.nFilmSize = m_ctlFilmSize.currentIndex();
    d.nBorderDensity = m_ctlBorderDensity.currentIndex();
    d.nEmptyImageDensity = m_ctlEmptyImageDensity.currentIndex();
    d.nTrim = m_ctlTrim.currentIndex();
    d.nImageDisplayFormat = m_ctlImageDisplayFormat.currentIndex();
    d.nMagnificationType = m_ctlMagnificationType.currentIndex();
    d.strConfigurationInfo = m_ctlConfigurationInfo.text();
    s.nColorMode = m_ctlColorMode.currentIndex();
    // bColor is 1 only for colour mode index 1, and 0 for any other index, including -1.
    d.bColor = s.nColorMode == 1 ? 1 : 0;
    s.bPrintAnnotations = m_ctlAnnotations.isChecked();
    s.bPrintTextsAndArrows = m_ctlTextsAndArrows.isChecked();
    s.bPrintMeasurements = m_ctlMeasurements.isChecked();
    s.bPrintKeptSelections = m_ctlKeptSelections.isChecked();
    s.bPrintOverlays = m_ctlOverlays.isChecked();
    return s;
}

void CDlgDICOMPrint::StoreSettings(const MCPrintSettings& settings)
{
    const std::unique_ptr<QSettings> pSettings = OpenProgramSettings();
    MCQSettingsPrintStore store(*pSettings);
    // sync writes the options out now rather than whenever the settings object is destroyed.
    WritePrintSettings(store, settings);
    pSettings->sync();
}

void CDlgDICOMPrint::accept()
{
    m_nPrinter = m_ctlPrinter.currentIndex();
    // Print is disabled without a printer; a scripted accept() is refused the same way.
    if (m_nPrinter < 0 || m_nPrinter >= int(m_arrPrinters.size()))
        return;
    const MCPrintSettings s = SettingsFromControls();
    // The print data, colour mode and the chosen printer's AE title, port and host are kept in
    // members that stay readable after the dialog closes.
    m_PrintData = s.m_PrintData;
    m_nColorMode = s.nColorMode;
    const DICOMPRINTERENTRY& printer = m_arrPrinters[std::size_t(m_nPrinter)];
    m_strAETitle = printer.szAETitle;
    m_nPort = printer.nPort;
    m_strHost = printer.szHost;
    // The options are stored before the dialog closes, so the next opening shows them.
    StoreSettings(s);
    QDialog::accept();
}

void CDlgDICOMPrint::reject()
{
    // Cancel keeps the options as well. The print data and printer fields stay as they were, and
    // only the colour mode is updated.
    const MCPrintSettings s = SettingsFromControls();
    m_nColorMode = s.nColorMode;
    StoreSettings(s);
    QDialog::reject();
}
