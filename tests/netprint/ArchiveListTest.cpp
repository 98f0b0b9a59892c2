// The archive list as both programs read it from their settings: the stored size and the ports
// are text a user may have edited by hand.
#include "StandStillDeadline.h"
#include "netprint/ArchiveList.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// The archives of a settings file holding strText.
std::vector<ArchiveAddress> ReadFrom(const QByteArray& strText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tavisco.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(strText) != strText.size())
        return {};
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    // A reader that looks up every slot a stored size claims stands still for hours.
    const CStandStillDeadline deadline("reading the archive list", 10);
    return ReadArchives(settings);
}

/// One entry "pacs" under the stored size strSize, with the port line strPortLine (empty: none).
QByteArray OneEntry(const char* strSize, const char* strPortLine)
{
    QByteArray text = QByteArray("[Archives]\nsize=") + strSize
                      + "\n1\\Name=pacs\n1\\AETitle=PACS\n1\\Host=127.0.0.1\n";
    if (*strPortLine)
        text += QByteArray("1\\Port=") + strPortLine + "\n";
    return text;
}

} // namespace

// The entry is used as written, or refused for its port by the same words whatever the text: a
// port past 32 bits is refused too rather than wrapped round to another port (4294967400 would
// be 104). A huge size costs nothing beside the one entry there.
TEST(ArchiveList, AStoredEntryIsReadAsWrittenOrRefusedForItsPort)
{
    const QString kBadPort = QStringLiteral("the port must be a number from 1 to 65535");
    struct Case
    {
        const char* strSize;
        const char* strPortLine;
        int nPort; // the port resolved; 0 when the entry is refused
    };
    for (const Case& c : {Case{"1", "104", 104}, Case{"1", "", 104}, Case{"1", " 11112 ", 11112}, Case{"1", "70000", 0},
                          Case{"1", "-1", 0}, Case{"1", "abc", 0}, Case{"1", "0", 0}, Case{"1", "4294967400", 0},
                          Case{"1", "4294967296", 0}, Case{"1", "99999999999999999999", 0},
                          Case{"2000000000", "11112", 11112}, Case{"2147483647", "104", 104}}) {
        SCOPED_TRACE(std::string("size ") + c.strSize + ", port " + c.strPortLine);
        const std::vector<ArchiveAddress> list = ReadFrom(OneEntry(c.strSize, c.strPortLine));
        ASSERT_EQ(list.size(), 1u);
        ArchiveAddress out;
        QString error;
        const bool bResolved = ResolveArchive(QStringLiteral("pacs"), list, QStringLiteral("FFT1"), out, error);
        EXPECT_EQ(bResolved, c.nPort != 0) << error.toStdString();
        if (bResolved)
            EXPECT_EQ(out.nPort, c.nPort);
        else
            EXPECT_EQ(error, kBadPort);
    }
}

// Every entry there up to the stored size is read, in the order of its number (10 after 2),
// whatever the gaps between them; one past the size, or numbered otherwise than the list
// writes ("01"), is no entry of the list.
TEST(ArchiveList, EveryEntryUpToTheSizeIsReadInOrder)
{
    QByteArray text("[Archives]\nsize=2000000000\n");
    for (const char* number : {"10", "2", "1", "01"})
        text += QByteArray(number) + "\\Name=n" + number + "\n" + number + "\\AETitle=AE" + number + "\n" + number
                + "\\Host=h\n" + number + "\\Port=104\n";
    std::vector<QString> names;
    for (const ArchiveAddress& archive : ReadFrom(text))
        names.push_back(archive.strName);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n10")}));

    names.clear();
    for (const ArchiveAddress& archive : ReadFrom(text.replace("size=2000000000", "size=9")))
        names.push_back(archive.strName);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("n1"), QStringLiteral("n2")}));

    // The list as the program writes it comes back whole.
    QTemporaryDir dir;
    const std::vector<ArchiveAddress> written{
        {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("h"), 104, QStringLiteral("FFT1")},
        {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("h"), 65535, QStringLiteral("ME")}};
    QSettings settings(dir.filePath(QStringLiteral("x.conf")), QSettings::IniFormat);
    WriteArchives(settings, written);
    const std::vector<ArchiveAddress> back = ReadArchives(settings);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].strName, QStringLiteral("b"));
    EXPECT_EQ(back[1].nPort, 65535);
    EXPECT_EQ(back[1].strCallingAETitle, QStringLiteral("ME"));
}
