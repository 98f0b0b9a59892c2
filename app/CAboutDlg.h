#pragma once
// The About box: program name, version, the codec notices and disclaimer in a read-only field,
// and links to the maker's web site and e-mail address.
#include <QDialog>

class MCEditDisabledMultiLine;
class QPushButton;

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    /// The text of the notice field (control 7030).
    static QString NoticeText();

    MCEditDisabledMultiLine* m_pNotice; ///< 7030: a read-only display field
    QPushButton* m_pWebLink;            ///< 8501
    QPushButton* m_pMailLink;           ///< 8502
};
