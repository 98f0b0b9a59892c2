#pragma once
// A batch started from the command line: the same scan, per-file pipeline, memory rule and
// safe saves as the dialog's "Proceed", with the log on standard output, progress on standard
// error, a JSON report and an exit status.
#include "batch/TaviscoCommandLine.h"

#include <cstdio>

/// Exit statuses of a command-line batch.
enum : int {
    kExitWritten = 0,    ///< every DICOM image met was written
    kExitSomeFailed = 1, ///< some were skipped or not saved (each named in the log and the report)
    kExitUsage = 2,      ///< a usage, settings or folder error; nothing was written
};

/// SIGINT and SIGTERM stop a running batch as the dialog's closing does: no further file
/// starts, files in progress end whole, the report is completed, and the exit status is 128 +
/// the signal. A second such signal ends the process at once (outputs are still whole or
/// absent, since every output is renamed into place only once complete).
void InstallStopSignals();
/// The stop signal received so far; 0 when none.
int PendingStopSignal();
/// Asks a running batch to stop as if nSignal had arrived (0 takes the request back).
void RequestBatchStop(int nSignal);

/// Runs command: loads its settings, checks its folders, scans, filters its shard and reports.
/// Per-file lines go to pOut (unless quiet), progress and messages to pErr; bTerminal says
/// whether pErr is a terminal (progress then updates one line in place). Returns the exit
/// status.
int RunTaviscoCommand(const TaviscoCommand& command, std::FILE* pOut, std::FILE* pErr, bool bTerminal);

/// The whole command line (args without the program's name) as main runs it: help, version,
/// usage errors and the batch. With bStopSignals a batch installs the stop signals
/// (InstallStopSignals) before it starts; nothing else does. Returns the exit status.
int TaviscoCommandMain(const QStringList& args, std::FILE* pOut, std::FILE* pErr, bool bStopSignals = false);
