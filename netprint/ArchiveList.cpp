/*
 * Moves the archive list between QSettings and ArchiveAddress values, and turns what the user
 * typed into one address. ReadArchives takes the numbered groups of the "Archives" array that
 * exist, in number order, and trims every field. WriteArchives clears the whole array before it
 * writes. ResolveArchive tries list names first and then parses AE@HOST:PORT, holding both kinds
 * to the same port and AE title checks. ArchiveDisplayName builds the label that messages use.
 */
#include "netprint/ArchiveList.h"

#include "netprint/MCNetAAssociate.h"

#include <QSettings>

#include <algorithm>

std::vector<ArchiveAddress> ReadArchives(QSettings& settings)
{
    std::vector<ArchiveAddress> list;
    // The array stays open until endArray, so childGroups, setArrayIndex and value below all work
    // inside "Archives".
    const int count = settings.beginReadArray(QStringLiteral("Archives"));
    // The stored size is only a number in a file that may have been edited by hand: the entries
    // read are the numbered groups that are there, up to it, so a size of millions costs nothing.
    std::vector<int> arrPresent;
    for (const QString& group : settings.childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        // Comparing with QString::number refuses keys that toInt accepts but the array never
        // writes, such as "01". QSettings numbers array groups from 1, hence number - 1 below.
        if (ok && number >= 1 && number <= count && group == QString::number(number))
            arrPresent.push_back(number);
    }
    // Sorting as numbers keeps the list in its stored order, so entry 2 comes before entry 10.
    std::sort(arrPresent.begin(), arrPresent.end());
    for (const int number : arrPresent) {
        settings.setArrayIndex(number - 1);
        ArchiveAddress archive;
        archive.strName = settings.value(QStringLiteral("Name")).toString().trimmed();
        archive.strAETitle = settings.value(QStringLiteral("AETitle")).toString().trimmed();
        archive.strHost = settings.value(QStringLiteral("Host")).toString().trimmed();
        // A port that is no number, or one past what an int holds (which would otherwise wrap
        // round to another port), reads as 0, which is refused when the entry is used.
        bool ok = false;
        // A missing key gives 104. Going through toString before toInt also accepts a port stored
        // as text with spaces, such as " 4242 ".
        archive.nPort = settings.value(QStringLiteral("Port"), 104).toString().trimmed().toInt(&ok);
        if (!ok)
            archive.nPort = 0;
        archive.strCallingAETitle =
            settings.value(QStringLiteral("CallingAETitle"), QStringLiteral("FFT1")).toString().trimmed();
        if (!archive.strAETitle.isEmpty() && !archive.strHost.isEmpty())
            list.push_back(archive);
    }
    settings.endArray();
    return list;
}

void WriteArchives(QSettings& settings, const std::vector<ArchiveAddress>& arrArchives)
{
    // Without the removal, shrinking a list of 5 to 3 would leave the keys of entries 4 and 5
    // behind.
    settings.remove(QStringLiteral("Archives"));
    settings.beginWriteArray(QStringLiteral("Archives"), static_cast<int>(arrArchives.size()));
    // setArrayIndex(i) writes group i + 1, which is the numbering ReadArchives accepts.
    for (int i = 0; i < static_cast<int>(arrArchives.size()); ++i) {
        const ArchiveAddress& archive = arrArchives[static_cast<std::size_t>(i)];
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("Name"), archive.strName);
        settings.setValue(QStringLiteral("AETitle"), archive.strAETitle);
        settings.setValue(QStringLiteral("Host"), archive.strHost);
        settings.setValue(QStringLiteral("Port"), archive.nPort);
        settings.setValue(QStringLiteral("CallingAETitle"), archive.strCallingAETitle);
    }
    settings.endArray();
}

bool ResolveArchive(const QString& strSpec, const std::vector<ArchiveAddress>& arrArchives,
                    const QString& strDefaultCalling, ArchiveAddress& out, QString& strError)
{
    // The whole list is searched case-sensitively before any case-insensitive pass. With entries
    // "main" and "Main", the spec "Main" picks the second entry. An entry with an empty name never
    // matches, not even an empty spec.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (const ArchiveAddress& archive : arrArchives)
            if (!archive.strName.isEmpty() && archive.strName.compare(strSpec, cs) == 0) {
                // An entry of a settings file is held to what an address given in full is.
                if (archive.nPort < 1 || archive.nPort > 65535) {
                    strError = QStringLiteral("the port must be a number from 1 to 65535");
                    return false;
                }
                // A named entry that fails a check ends the call here; the spec is not then parsed
                // as AE@HOST:PORT.
                if (const QString problem = CheckAETitle(archive.strAETitle); !problem.isEmpty()) {
                    strError =
                        QStringLiteral("the AE title \"%1\" cannot be used: %2").arg(archive.strAETitle, problem);
                    return false;
                }
                if (const QString problem = CheckAETitle(archive.strCallingAETitle); !problem.isEmpty()) {
                    strError = QStringLiteral("this computer's AE title \"%1\" cannot be used: %2")
                                   .arg(archive.strCallingAETitle, problem);
                    return false;
                }
                out = archive;
                return true;
            }
    const qsizetype at = strSpec.indexOf(QLatin1Char('@'));
    // For "STORE@pacs:4242", at is 5 and colon is 10, so the AE title is "STORE", the host is
    // mid(6, 4) = "pacs" and the port is 4242. An empty AE title, an empty host or no ':' after
    // the '@' is refused.
    const qsizetype colon = strSpec.lastIndexOf(QLatin1Char(':'));
    if (at <= 0 || colon <= at + 1) {
        strError = arrArchives.empty()
                       ? QStringLiteral("no archive of that name is set up; give AE@HOST:PORT")
                       : QStringLiteral("no archive of that name is set up; give one of the list or AE@HOST:PORT");
        return false;
    }
    bool ok = false;
    // An empty or non-numeric port, as in "AE@HOST:" or "AE@HOST:x", fails toInt and gets the port
    // message.
    const int port = strSpec.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        strError = QStringLiteral("the port must be a number from 1 to 65535");
        return false;
    }
    ArchiveAddress archive;
    archive.strAETitle = strSpec.left(at);
    archive.strHost = strSpec.mid(at + 1, colon - at - 1);
    archive.nPort = port;
    archive.strCallingAETitle = strDefaultCalling;
    const QString problem = CheckAETitle(archive.strAETitle);
    if (!problem.isEmpty()) {
        strError = QStringLiteral("the AE title \"%1\" cannot be used: %2").arg(archive.strAETitle, problem);
        return false;
    }
    out = archive;
    return true;
}

QString ArchiveDisplayName(const ArchiveAddress& address)
{
    // The first arg fills %1 and %2 with the strings and the second fills %3 with the port. An
    // entry whose port read as 0 shows ":0".
    const QString where = QStringLiteral("%1@%2:%3").arg(address.strAETitle, address.strHost).arg(address.nPort);
    return address.strName.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(address.strName, where);
}
