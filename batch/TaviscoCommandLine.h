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
    QString strFolder;             ///< the folder to filter, as given
    QString strSettingsFile;       ///< --settings; empty = the dialog's stored settings
    std::optional<int> nCutOff;    ///< --low-pass percent (also selects the low-pass filter)
    std::optional<int> nDegree;    ///< --degree, 1..6
    std::optional<int> nDimension; ///< --dimension: 0 2D, 1 1D
    std::optional<int> nDirection; ///< --direction: FILTER_ROWS_AND_COLUMNS, _ROWS, _COLUMNS
    int nRects = 0;                ///< --delete-rect given this many times (selects deletion)
    int rects[4][4] = {};          ///< x1, y1, x2, y2 of each --delete-rect
    QString strOutput;             ///< --output; empty = beside the sources
    QString strReport;             ///< --report; empty = none
    unsigned nThreads = 0;         ///< --threads; 0 = every core
    std::uint64_t nMemory = 0;     ///< --memory in bytes; 0 = the runner's default
    std::uint32_t nShard = 0;      ///< shard K of
    std::uint32_t nShards = 1;     ///< N (1: every file)
    bool bQuiet = false;           ///< --quiet: no per-file lines
    QString strSend;               ///< --send: an archive's name or AE@HOST:PORT; empty = none
    bool bNoFiles = false;         ///< --no-files: outputs removed once the archive has them
};

enum class CommandAction {
    Run,     ///< filter: the record is complete
    Help,    ///< print HelpText and end with 0
    Version, ///< print the version and end with 0
    Error,   ///< print the message and end with 2
};

/// Reads args (without the program's name). Inside a Slurm array job (SLURM_ARRAY_TASK_ID set
/// in env) and without --shard, the shard is the task's place in the array. On Error
/// strError holds one line naming the option and what it accepts.
CommandAction ParseTaviscoCommandLine(const QStringList& args, const QProcessEnvironment& env, TaviscoCommand& command,
                                      QString& strError);

/// Every option, one line each, with an example.
QString TaviscoHelpText();

/// The settings the dialog stores, read from settings (section "Settings" and "Rectangles").
/// Values that are missing take the dialog's defaults; a value that is there but not one the
/// dialog can hold is an error (strError names it), so a batch never runs with another filter
/// than the file says.
bool ReadBatchSettings(QSettings& settings, BatchSettings& out, QString& strError);

/// The settings of command: its settings file (or, without one, the dialog's stored settings),
/// then the options over them. False with strError when the file cannot be read or holds a
/// value the dialog cannot.
bool LoadCommandSettings(const TaviscoCommand& command, BatchSettings& out, QString& strError);

/// The shard of N a file belongs to, by a stable hash of its path below the scanned folder
/// (bytes, parts joined by '/'): the same on every machine and every run, whatever other
/// files there are.
std::uint32_t ShardOfPath(const QByteArray& relativePath, std::uint32_t nShards);

/// The archives set up in the settings command reads (its settings file, else the dialog's).
std::vector<ArchiveAddress> LoadCommandArchives(const TaviscoCommand& command);
