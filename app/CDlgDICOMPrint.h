#pragma once
// The DICOM print dialog: the printer, the film options and the number of copies of one print.
#include "app/DicomPrinters.h"
#include "netprint/MCNGetPrintData.h"
#include "netprint/MCPrintSettings.h"
#include "ui/CSpinButton.h"
#include "ui/MCEditDisabled.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

/// Opens with the printers and the options stored in the settings. Print fills m_PrintData and
/// the chosen printer and stores the options; Cancel (Esc, closing) stores the options only.
/// Read the results after exec() returned Accepted.
class CDlgDICOMPrint : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgDICOMPrint(QWidget* pParent = nullptr);

    void OnConfigure();
    void OnEcho();
    /// One step of the copies' up-down control: +1 up, -1 down; never below 1 copy.
    void OnDeltaposCopiesSpin(int nStep);
    void OnSelectAll();
    void OnDeselectAll();
    void accept() override; ///< Print
    void reject() override; ///< Cancel

    // Results of Print
    MCNGetPrintData m_PrintData;
    QString m_strAETitle;
    int m_nPort = 0;
    QString m_strHost;
    int m_nColorMode = 0; ///< 0 "Monochrome", 1 "Color"

    std::vector<DICOMPRINTERENTRY> m_arrPrinters;
    int m_nPrinter = 0;
    int m_nCopies = 1;

    QComboBox m_ctlPrinter;
    QPushButton m_ctlEcho;
    QPushButton m_ctlConfigure;
    QComboBox m_ctlMediumType;
    QComboBox m_ctlImageDisplayFormat;
    QComboBox m_ctlFilmDestination;
    QComboBox m_ctlFilmOrientation;
    QComboBox m_ctlFilmSize;
    QCheckBox m_ctlAnnotations;
    QCheckBox m_ctlTextsAndArrows;
    QCheckBox m_ctlMeasurements;
    QCheckBox m_ctlKeptSelections;
    QCheckBox m_ctlOverlays;
    QPushButton m_ctlSelectAll;
    QPushButton m_ctlDeselectAll;
    MCEditDisabled m_ctlCopies;
    CSpinButton m_ctlCopiesSpin;
    QComboBox m_ctlColorMode;
    QComboBox m_ctlMagnificationType;
    QComboBox m_ctlTrim;
    QLineEdit m_ctlConfigurationInfo;
    QComboBox m_ctlPriority;
    QComboBox m_ctlBorderDensity;
    QComboBox m_ctlEmptyImageDensity;
    QPushButton m_ctlPrint;
    QPushButton m_ctlCancel;

private:
    void LoadPrinterList();
    /// The options as the controls show them.
    MCPrintSettings SettingsFromControls() const;
    void StoreSettings(const MCPrintSettings& settings);
};
