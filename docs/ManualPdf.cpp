// Build-time tool: turns the Markdown user manual into the PDF the programs ship with.
//   manual_pdf <manual.md> <out.pdf>
// Qt reads the Markdown and lays it out on A4 pages; every main section (a level-2 heading)
// starts a new page. Runs without a display.
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: manual_pdf <manual.md> <out.pdf>\n");
        return 2;
    }
    // A build step never has a screen to show anything on. Build machines often have no
    // runtime folder either, which Qt's start-up would mention on every build.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& strText) {
        if (type == QtWarningMsg && strText.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(strText));
    });
    QGuiApplication app(argc, argv);

    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manual_pdf: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString markdown = QString::fromUtf8(in.readAll());

    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

    // Each main section on a page of its own; the first one follows the title.
    bool bFirstSection = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 2)
            continue;
        if (bFirstSection) {
            bFirstSection = false;
            continue;
        }
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(block).setBlockFormat(format);
    }

    // Tables with single ruled lines and some room in the cells.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextTable* pTable = QTextCursor(block).currentTable();
        if (!pTable)
            continue;
        QTextTableFormat format = pTable->format();
        if (format.cellSpacing() == 0)
            continue; // this table is done already
        format.setBorder(0.5);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderBrush(QColor(0x90, 0x90, 0x90));
        format.setCellPadding(3);
        format.setCellSpacing(0);
        pTable->setFormat(format);
    }

    const QString outPath = QString::fromLocal8Bit(argv[2]);
    {
        QPdfWriter writer(outPath);
        writer.setTitle(QStringLiteral("Fremora and Tavisco - User Manual"));
        writer.setCreator(QStringLiteral("Fremora"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                         QPageLayout::Millimeter));
        document.print(&writer);
    }
    QFile out(outPath);
    if (!out.exists() || out.size() == 0) {
        std::fprintf(stderr, "manual_pdf: no PDF written to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
