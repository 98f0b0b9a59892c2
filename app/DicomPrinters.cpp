/*
 * Keeps the DICOM printer list and the calling AE title in the "Network" section of a QSettings.
 * Each printer lives in a numbered slot string that FormatPrinterSlot writes and ParsePrinterSlot
 * reads back. LoadDicomPrinters keeps only the slots that parse, and SaveDicomPrinters rewrites
 * all eight. The checks build on each other: CheckPrinterEntry starts from CheckConfiguredAETitle,
 * which adds a no-blank rule to CheckAETitle because blanks separate the parts of a slot.
 */
#include "app/DicomPrinters.h"

#include "netprint/MCNetAAssociate.h"
#include "platform/SettingsFile.h"

#include <QSettings>

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("Network");

QString Key(const QString& strName)
{
    // Key("Client AE Title") gives "Network/Client AE Title".
    return kSection + u'/' + strName;
}

QString SlotKey(int nSlot)
{
    return Key(QStringLiteral("Server%1").arg(nSlot));
}

// These are the six ASCII white-space characters; any other character, a non-ASCII space included,
// counts as part of a slot's text.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool HasBlank(const QString& strText)
{
    return std::any_of(strText.begin(), strText.end(), IsBlank);
}
} // namespace

std::unique_ptr<QSettings> OpenProgramSettings()
{
    // Stored settings found unfit as the program started are kept apart from for the whole run.
    if (const QString standIn = StoredSettingsStandIn(); !standIn.isEmpty())
        return std::make_unique<QSettings>(standIn, QSettings::IniFormat);
    return std::make_unique<QSettings>(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
}

QString CheckConfiguredAETitle(const QString& strTitle)
{
    const QString strReason = CheckAETitle(strTitle);
    if (!strReason.isEmpty())
        return strReason;
    if (HasBlank(strTitle))
        return QStringLiteral("it holds a blank");
    return {};
}

QString CheckPrinterEntry(const DICOMPRINTERENTRY& entry)
{
    const QString strTitle = CheckConfiguredAETitle(entry.szAETitle);
    if (!strTitle.isEmpty())
        return QStringLiteral("The AE title cannot be used: ") + strTitle;
    if (entry.szHost.isEmpty() || entry.szHost.size() > kMaxHostLength || HasBlank(entry.szHost))
        return QStringLiteral("The host needs 1 to 255 characters without blanks");
    if (entry.nPort < 1 || entry.nPort > 65535)
        return QStringLiteral("The port must lie between 1 and 65535");
    return {};
}

bool ParsePrinterSlot(const QString& strSlot, DICOMPRINTERENTRY* pEntry)
{
    QString parts[3];
    qsizetype i = 0;
    const qsizetype n = strSlot.size();
    for (QString& part : parts) {
        while (i < n && IsBlank(strSlot.at(i)))
            ++i;
        if (i >= n || strSlot.at(i) != u'/')
            return false;
        ++i;
        while (i < n && IsBlank(strSlot.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < n && !IsBlank(strSlot.at(i)))
            ++i;
        // A part longer than the record's width would spill into the next part.
        if (i == start || i - start > kMaxSlotPart)
            return false;
        part = strSlot.mid(start, i - start);
    }
    if (!CheckConfiguredAETitle(parts[0]).isEmpty())
        return false;
    int nPort = 0;
    // The port keeps only the leading digits. "104x" gives 104, "abc" gives 0, and "70000" gives 0
    // as soon as it passes 65535, before an int could overflow.
    for (QChar c : parts[2]) {
        if (c < u'0' || c > u'9')
            break;
        nPort = nPort * 10 + (c.unicode() - u'0');
        if (nPort > 65535) {
            nPort = 0;
            break;
        }
    }
    // pEntry is written only after every check has passed, so a false return leaves it unchanged.
    pEntry->szAETitle = parts[0];
    pEntry->szHost = parts[1];
    pEntry->nPort = nPort;
    return true;
}

QString FormatPrinterSlot(const DICOMPRINTERENTRY& entry)
{
    return QStringLiteral("/%1 /%2 /%3").arg(entry.szAETitle, entry.szHost).arg(entry.nPort);
}

std::vector<DICOMPRINTERENTRY> LoadDicomPrinters(QSettings& settings)
{
    std::vector<DICOMPRINTERENTRY> printers;
    for (int nSlot = 1; nSlot <= kMaxDicomPrinters; ++nSlot) {
        const QString strSlot = settings.value(SlotKey(nSlot)).toString();
        DICOMPRINTERENTRY entry;
        // The empty slots that SaveDicomPrinters writes, "/ / /0", fail here. The first part reads
        // "/", the second reads "0", and the text ends before a third slash.
        if (!strSlot.isEmpty() && ParsePrinterSlot(strSlot, &entry))
            printers.push_back(entry);
    }
    return printers;
}

void SaveDicomPrinters(QSettings& settings, const std::vector<DICOMPRINTERENTRY>& printers)
{
    for (int nSlot = 1; nSlot <= kMaxDicomPrinters; ++nSlot) {
        const std::size_t nIndex = std::size_t(nSlot - 1);
        // With three printers, slots 4 to 8 get "/ / /0".
        settings.setValue(SlotKey(nSlot),
                          FormatPrinterSlot(nIndex < printers.size() ? printers[nIndex] : DICOMPRINTERENTRY{}));
    }
}

QString ReadClientAETitle(QSettings& settings)
{
    return settings.value(Key(QStringLiteral("Client AE Title")), QStringLiteral("FFT1")).toString();
}

QString SavedClientAETitle()
{
    const std::unique_ptr<QSettings> pSettings = OpenProgramSettings();
    return ReadClientAETitle(*pSettings);
}

void WriteClientAETitle(QSettings& settings, const QString& strTitle)
{
    settings.setValue(Key(QStringLiteral("Client AE Title")), strTitle);
}

int ReadCurrentPrinter(QSettings& settings)
{
    bool bOk = false;
    const int nValue = settings.value(Key(QStringLiteral("Current Printer SCP")), 0).toInt(&bOk);
    // A stored value that is not an integer reads as 0, the same as a missing one.
    return bOk ? nValue : 0;
}
