#pragma once
// The DICOM printer set-up: this node's AE title and up to eight printers, with the dialog that
// asks for one printer and the small box shown while a printer is tested.
#include "app/DicomPrinters.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <vector>

/// Tests the printer with a C-ECHO on a worker thread, its progress shown with Cancel while
/// pParent's window takes no input, then "Successful operation" or "Failed operation" (nothing
/// when the user cancelled). Returns the outcome.
bool EchoDicomPrinter(QWidget* pParent, const DICOMPRINTERENTRY& printer);

/// "Insert a DICOM SCP": one printer's AE title, host and port. OK is enabled only for a
/// printer that CheckPrinterEntry accepts. The members follow the boxes as they change.
class CDlgInsertServer : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgInsertServer(QWidget* pParent, const DICOMPRINTERENTRY& preset = {});

    DICOMPRINTERENTRY Entry() const { return {m_strAETitle, m_strHost, int(m_nPort)}; }

    QLineEdit m_ctlAETitle;
    QLineEdit m_ctlHost;
    QLineEdit m_ctlPort;
    QPushButton m_ctlOK;
    QPushButton m_ctlCancel;
    QString m_strAETitle;
    QString m_strHost;
    unsigned m_nPort = 0;

private:
    void OnChangeAETitle();
    void OnChangeHostOrPort();
    void TakeValues();
    void EnableOK();
};

/// "DICOM Printer Setup": edits a copy of the printer list; OK stores it with this node's AE
/// title in the settings, Cancel drops it.
class CDlgDICOMPrinterSetup : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgDICOMPrinterSetup(QWidget* pParent = nullptr);

    void OnInsert();
    void OnEdit();
    void OnDelete();
    void OnEcho();
    void OnMoveFirst();
    void OnMovePrevious();
    void OnMoveNext();
    void OnMoveLast();
    void accept() override;

    /// The selected row; -1 when none.
    int SelectedRow() const;
    void SelectRow(int nRow);

    QLineEdit m_ctlAETitle;
    QLabel m_ctlIPAddress;
    QTreeWidget m_ctlList;
    QToolButton m_ctlFirst;
    QToolButton m_ctlPrevious;
    QToolButton m_ctlNext;
    QToolButton m_ctlLast;
    QPushButton m_ctlInsert;
    QPushButton m_ctlEdit;
    QPushButton m_ctlDelete;
    QPushButton m_ctlEcho;
    QPushButton m_ctlOK;
    QPushButton m_ctlCancel;

    QString m_strAETitle;
    QString m_strIPAddress;
    std::vector<DICOMPRINTERENTRY> m_arrPrinters;

private:
    void FillPrinterList();
    void OnItemChangedPrinterList();
    /// Moves the selected printer to nTo and selects it there.
    void MoveSelected(int nTo);
};
