#pragma once
// Tavisco's command line: the options that start a batch without the dialog, read into one
// record, and the filter settings file they start from.
#include "batch/CBatchRunner.h"
#include "netprint/MCStoreSCU.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QSettings;

/// A batch asked for on the command line. Values given as options are set; the rest come from
/// the settings file.
struct TaviscoCommand
{
    QString strFolder;                ///< the folder to filter, as given
    QString strSettingsFile;          ///< --settings; empty = the dialog's stored settings
    std::optional<int> nCutOff;       ///< --low-pass percent (also selects the low-pass filter)
    std::optional<int> nDegree;       ///< --degree, 1..6
    std::optional<int> nDimension;    ///< --dimension: 0 2D, 1 1D
    std::optional<int> nDirection;    ///< --direction: FILTER_ROWS_AND_COLUMNS, _ROWS, _COLUMNS
    int nRects = 0;                   ///< --delete-rect given this many times (selects deletion)
    int rects[4][4] = {};             ///< x1, y1, x2, y2 of each --delete-rect
    QString strOutput;                ///< --output; empty = beside the sources
    QString strReport;                ///< --report; empty = none
    unsigned nThreads = 0;            ///< --threads; 0 = every core
    std::uint64_t nMemory = 0;        ///< --memory in bytes; 0 = the runner's default
    std::uint32_t nShard = 0;         ///< shard K of
    std::uint32_t nShards = 1;        ///< N (1: every file)
    bool bQuiet = false;              ///< --quiet: no per-file lines
    bool bShardGiven = false;         ///< --shard was given
    std::uint32_t nShardsOfArray = 0; ///< --shards N: the Slurm array task ID is the shard; 0 = not given
    bool bSkipExisting = false;       ///< --skip-existing
    QString strSaveSettings;          ///< --save-settings FILE
    QStringList vReports;             ///< the reports --summary combines
    QString strSend;                  ///< --send: an archive's name or AE@HOST:PORT; empty = none
    bool bNoFiles = false;            ///< --no-files: outputs removed once the archive has them
};

enum class CommandAction {
    Run,          ///< filter: the record is complete
    Help,         ///< print HelpText and end with 0
    Version,      ///< print the version and end with 0
    Error,        ///< print the message and end with 2
    SaveSettings, ///< write the settings the options make to strSaveSettings; no batch
    Summary,      ///< combine the reports of vReports
};

/// Reads args (without the program's name). Inside a Slurm array job (SLURM_ARRAY_TASK_ID set
/// in env) and without --shard, the shard is the task ID with --shards N, otherwise the task's
/// place in an array numbered without gaps (any other array is an error). On Error
/// strError holds one line naming the option and what it accepts.
CommandAction ParseTaviscoCommandLine(const QStringList& args, const QProcessEnvironment& env, TaviscoCommand& command,
                                      QString& strError);

/// Every option, one line each, with an example.
QString TaviscoHelpText();

/// One stored filter setting: its key in the settings file (section/name), the value it takes
/// when missing, the values it may hold, what it means, and the BatchSettings member it is.
struct BatchSettingRow
{
    QString strKey;
    int nDefault;
    long long nMin;
    long long nMax;
    const char* pszMeaning;
    int& (*field)(BatchSettings& settings, int nIndex);
    int nIndex; ///< the rectangle, 0..3, for the rectangle rows
};

/// Every filter setting the dialog stores and the command line reads, in the file's order.
const std::vector<BatchSettingRow>& BatchSettingRows();

/// The stored settings as the dialog reads them: a value that is missing, not a whole number or
/// out of its range takes its default.
BatchSettings ReadStoredBatchSettings(const QSettings& settings);
/// Writes every filter setting (the dialog's E&xit, --save-settings).
void WriteBatchSettings(QSettings& settings, const BatchSettings& values);

/// --save-settings: the settings a run with command's options would use, written to
/// command.strSaveSettings. A settings file there keeps its other sections and keys (its
/// archives, its last folder); anything else there (another kind of file, a FIFO, a device) is
/// left as it is and refused. False with strError when they cannot be made or written; the
/// warnings about the --settings file (UnknownSettingsKeys) are added to pWarnings.
bool SaveCommandSettings(const TaviscoCommand& command, QString& strError, QStringList* pWarnings = nullptr);

/// The settings the dialog stores, read from settings (section "Settings" and "Rectangles").
/// Values that are missing take the dialog's defaults; a value that is there but not one the
/// dialog can hold is an error (strError names it), so a batch never runs with another filter
/// than the file says.
bool ReadBatchSettings(QSettings& settings, BatchSettings& out, QString& strError);

/// One warning line for each key of settings that the dialog never stores (misspelt, in
/// another case or in another section), which is read as missing: the line names strFile (the
/// --settings file) and the key, and the key that may have been meant.
QStringList UnknownSettingsKeys(const QSettings& settings, const QString& strFile);

/// The settings of command: its settings file (or, without one, the dialog's stored settings),
/// then the options over them. False with strError when the file cannot be read or holds a
/// value the dialog cannot. The warnings about keys of the settings file that are ignored are
/// added to pWarnings.
bool LoadCommandSettings(const TaviscoCommand& command, BatchSettings& out, QString& strError,
                         QStringList* pWarnings = nullptr);

/// The archives set up in the settings command reads (its settings file, else the dialog's).
std::vector<ArchiveAddress> LoadCommandArchives(const TaviscoCommand& command);
