#pragma once
// The batch program's About box.
#include "ui/CDialogUnits.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    QLabel m_ctlIcon;
    QLabel m_ctlName;
    QLabel m_ctlVersion;
    QLabel m_ctlBits;          ///< "(64 bit)"
    QPushButton m_ctlWebLink;  ///< the maker's web address
    QPushButton m_ctlMailLink; ///< the maker's mail address
    QPushButton m_ctlOK;

    static const QString s_strWebAddress;
    static const QString s_strMailAddress;

private:
    CDialogUnits m_units;
};
