#pragma once
// The DICOM printers and this node's AE title, kept in the settings section "Network": up to
// eight printer slots "Server1" .. "Server8", each "/AETITLE /HOST /PORT".
#include <QString>

#include <memory>
#include <vector>

class QSettings;

/// One configured printer.
struct DICOMPRINTERENTRY
{
    QString szAETitle; ///< the printer's (called) AE title
    QString szHost;    ///< dotted IPv4 address or host name
    int nPort = 0;     ///< TCP port
};

/// The program's own settings, QSettings("Quorvalen", "Fremora"), or the run's own stand-in
/// for them when they were found unfit at the start (CheckStoredSettings).
std::unique_ptr<QSettings> OpenProgramSettings();

constexpr int kMaxDicomPrinters = 8;
constexpr int kMaxHostLength = 255;
/// The longest part of a slot that is read; a longer one makes the slot unreadable.
constexpr int kMaxSlotPart = 255;

/// Why an AE title cannot be configured; empty when it can: 1 to 16 printable ASCII
/// characters without a backslash or a blank (a slot cannot hold a blank).
QString CheckConfiguredAETitle(const QString& strTitle);
/// Why a printer cannot be configured; empty when it can: its AE title as above, a host of 1
/// to 255 characters without blanks, a port of 1 to 65535.
QString CheckPrinterEntry(const DICOMPRINTERENTRY& entry);

/// Reads one slot: a slash and a run of non-blank characters, three times, with blanks
/// between them. False when it does not give three non-empty parts of at most kMaxSlotPart
/// characters, or when the AE title cannot be configured. The port is the value of the third
/// part's leading digits; 0 when it has none or they exceed 65535.
bool ParsePrinterSlot(const QString& strSlot, DICOMPRINTERENTRY* pEntry);
/// "/AETITLE /HOST /PORT"; an empty entry gives "/ / /0".
QString FormatPrinterSlot(const DICOMPRINTERENTRY& entry);

/// The readable slots of "Network" in slot order.
std::vector<DICOMPRINTERENTRY> LoadDicomPrinters(QSettings& settings);
/// Writes the printers into slots 1, 2, ... and the rest up to 8 as empty slots; printers
/// beyond the eighth are not written.
void SaveDicomPrinters(QSettings& settings, const std::vector<DICOMPRINTERENTRY>& printers);
/// "Client AE Title", "FFT1" when missing.
QString ReadClientAETitle(QSettings& settings);
/// The saved "Client AE Title" of the program's own settings: the calling AE title of every
/// print and printer Echo.
QString SavedClientAETitle();
void WriteClientAETitle(QSettings& settings, const QString& strTitle);
/// "Current Printer SCP", the printer a print dialog preselects (0 when missing).
int ReadCurrentPrinter(QSettings& settings);
