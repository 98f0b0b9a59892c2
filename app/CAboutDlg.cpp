#include "app/CAboutDlg.h"

#include "app/AppTexts.h"
#include "app/CDesktop.h"
#include "app/CommandIcons.h"
#include "ui/MCEditDisabled.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The button belongs to pParent. The lambda captures url by value, so each button keeps its own
// address. The result of OpenUrl is ignored, so a failed open gives no message here.
QPushButton* MakeLink(const QString& strText, const QUrl& url, QWidget* pParent)
{
    auto* pButton = new QPushButton(strText, pParent);
    pButton->setFlat(true);
    pButton->setCursor(Qt::PointingHandCursor);
    // The look's link colour, so the links stay legible on the dark look as on the light ones.
    pButton->setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); text-decoration: underline; border: none; }"));
    // The button itself is the connection's context, so the connection goes when the button is
    // deleted.
    QObject::connect(pButton, &QPushButton::clicked, pButton, [url] { Desktop().OpenUrl(url); });
    return pButton;
}
} // namespace

QString CAboutDlg::NoticeText()
{
    return QStringLiteral(
               "\r\n\r\n"
               "JPEG: this software is based in part on the work of the Independent JPEG Group.\r\n\r\n"
               "Lossless JPEG: the Independent JPEG Group's library with the lossless extension, built for "
               "8, 12 and 16-bit samples.\r\n\r\n"
               "JPEG 2000: OpenJPEG, copyright (c) 2002-2014, Universite catholique de Louvain (UCL), Belgium; "
               "copyright (c) 2002-2014, Professor Benoit Macq; and its other contributors. BSD 2-clause "
               "license.\r\n\r\n"
               "JPEG-LS: CharLS, copyright (c) Team CharLS. BSD 3-clause license.\r\n\r\n"
               "Disclaimer. This program has no CE mark or FDA approval, and is not to be used for clinical "
               "purposes,or in any way to affect patient management.\r\n\r\n")
           + g_strCopyright;
}

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent)
{
    setWindowTitle(QStringLiteral("About Fremora"));
    setObjectName(QStringLiteral("dialog100"));

    auto* pIcon = new QLabel(this);
    // The program's own picture from the command icon set, drawn at 32 by 32 pixels.
    pIcon->setPixmap(MakeCommandIcon(QStringLiteral("app")).pixmap(32, 32));
    auto* pName = new QLabel(QStringLiteral("Fremora"), this);
    QFont bold = pName->font();
    bold.setBold(true);
    pName->setFont(bold);
    auto* pVersion = new QLabel(g_strVersionText, this);
    auto* pBits = new QLabel(QStringLiteral("(64 bit)"), this); // control 1005
    pBits->setObjectName(QStringLiteral("control1005"));
    auto* pCopyright = new QLabel(g_strCopyright, this);

    m_pNotice = new MCEditDisabledMultiLine(this);
    m_pNotice->setObjectName(QStringLiteral("control7030"));
    m_pNotice->setPlainText(NoticeText());
    // A minimum of 420 by 180 pixels keeps several paragraphs visible without scrolling at the
    // dialog's smallest size.
    m_pNotice->setMinimumSize(420, 180);

    m_pWebLink = MakeLink(g_strMakerWeb, QUrl(g_strMakerWeb), this);
    m_pWebLink->setObjectName(QStringLiteral("control8501"));
    // A plain mailto address: a blank or angle brackets would be escaped into the address.
    m_pMailLink = MakeLink(g_strMakerMail, QUrl(QStringLiteral("mailto:%1").arg(g_strMakerMail)), this);
    m_pMailLink->setObjectName(QStringLiteral("control8502"));

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // Only OK is offered and it accepts; Esc still closes the dialog through QDialog's own reject.
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* pHeader = new QHBoxLayout;
    pHeader->addWidget(pIcon, 0, Qt::AlignTop);
    auto* pTexts = new QVBoxLayout;
    pTexts->addWidget(pName);
    auto* pVersionRow = new QHBoxLayout;
    pVersionRow->addWidget(pVersion);
    pVersionRow->addWidget(pBits);
    pVersionRow->addStretch();
    pTexts->addLayout(pVersionRow);
    pTexts->addWidget(pCopyright);
    // Stretch factor 1 gives the texts column all spare width, so the icon keeps its size at the
    // left.
    pHeader->addLayout(pTexts, 1);

    auto* pLinks = new QHBoxLayout;
    pLinks->addWidget(m_pWebLink);
    pLinks->addWidget(m_pMailLink);
    pLinks->addStretch();

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pHeader);
    // Stretch factor 1 gives the notice field all spare height when the dialog is resized.
    pLayout->addWidget(m_pNotice, 1);
    pLayout->addLayout(pLinks);
    pLayout->addWidget(pButtons);
    // Keyboard focus starts in the notice field rather than on a link or on OK.
    m_pNotice->setFocus();
}
