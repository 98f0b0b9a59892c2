/*
 * Builds the program's About box from labels for an icon, name, version and bitness, two flat
 * buttons styled as links, and an OK button that accepts the dialog. Every position and size is
 * given in dialog units that m_units turns into pixels, and m_units is built from the same font
 * the dialog is given, so the layout follows that font. Text-bearing labels and links are moved
 * into place and then shrunk to their text; the bitness label and OK button get fixed unit
 * rectangles.
 */
#include "batch/CAboutDlg.h"

#include "batch/CBatchDesktop.h"
#include "batch/TaviscoIcons.h"
#include "platform/Version.h"

#include <QUrl>

namespace {

// Used both for the dialog and for m_units, so the unit conversions match the font actually drawn.
QFont DialogFont()
{
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    return font;
}

/// A flat button that looks like a link and opens url on a click.
void MakeLink(QPushButton& button, const QString& strText, const QUrl& url)
{
    button.setText(strText);
    button.setFlat(true);
    button.setCursor(Qt::PointingHandCursor);
    // Without this a focused link would become the default button and take Enter away from OK.
    button.setAutoDefault(false);
    button.setStyleSheet(
        QStringLiteral("QPushButton { color: #0645AD; text-decoration: underline; border: none; text-align: left; }"));
    // The URL is captured by value, and the connection is tied to the button's lifetime.
    QObject::connect(&button, &QPushButton::clicked, &button, [url] { BatchDesktop().OpenUrl(url); });
}

} // namespace

const QString CAboutDlg::s_strWebAddress = QStringLiteral("https://quorvalen.example/tavisco");
const QString CAboutDlg::s_strMailAddress = QStringLiteral("tavisco@quorvalen.example");

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent), m_ctlIcon(this), m_ctlName(this), m_ctlVersion(this), m_ctlBits(this), m_ctlWebLink(this),
      m_ctlMailLink(this), m_ctlOK(this), m_units(DialogFont())
{
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("About Fremora"));
    setObjectName(QStringLiteral("dialog100"));
    setFixedSize(m_units.Size(249, 104));

    m_ctlIcon.setPixmap(MakeTaviscoIcon().pixmap(32, 32));
    // Only the top-left corner comes from dialog units; the icon stays 32 by 32 pixels whatever
    // the font.
    m_ctlIcon.setGeometry(QRect(m_units.Rect(14, 14, 0, 0).topLeft(), QSize(32, 32)));
    m_ctlName.setText(QStringLiteral("Tavisco"));
    m_ctlName.move(m_units.X(42), m_units.Y(14));
    m_ctlName.adjustSize();
    m_ctlVersion.setText(QStringLiteral("Version " FREMORA_VERSION_STRING));
    m_ctlVersion.move(m_units.X(42), m_units.Y(26));
    m_ctlVersion.adjustSize();
    m_ctlBits.setObjectName(QStringLiteral("control33330"));
    m_ctlBits.setText(QStringLiteral("(64 bit)"));
    m_ctlBits.setGeometry(m_units.Rect(89, 26, 72, 8));

    m_ctlWebLink.setObjectName(QStringLiteral("control33328"));
    MakeLink(m_ctlWebLink, s_strWebAddress, QUrl(s_strWebAddress));
    m_ctlWebLink.move(m_units.X(42), m_units.Y(51));
    m_ctlWebLink.adjustSize(); // sized to its content
    m_ctlMailLink.setObjectName(QStringLiteral("control33329"));
    // The button shows the bare address, while the click opens it with the mailto: scheme.
    MakeLink(m_ctlMailLink, s_strMailAddress, QUrl(QStringLiteral("mailto:%1").arg(s_strMailAddress)));
    m_ctlMailLink.move(m_units.X(42), m_units.Y(64));
    m_ctlMailLink.adjustSize();

    m_ctlOK.setText(QStringLiteral("OK"));
    m_ctlOK.setDefault(true);
    m_ctlOK.setGeometry(m_units.Rect(192, 83, 50, 14));
    connect(&m_ctlOK, &QPushButton::clicked, this, &QDialog::accept);
    m_ctlOK.setFocus();
}
