#pragma once
// Output names and log lines of the batch.
#include <QString>

#include <cstdint>

/// The output name of an input path: "_flt" inserted before an extension of exactly three
/// characters that follows a dot inside the file name (not its first character), otherwise
/// "_n2" appended. Paths split at '/'; there is no length limit.
QString MakeFilteredFileName(const QString& strPath);

/// Whether the file name of strPath marks an output of an earlier batch: it holds "_flt"
/// (case-sensitive), ends with "_n2", or is the temporary file of a save that never finished
/// (IsTemporaryFileName). Such inputs are skipped, so a second run over the same folder does not
/// filter its own outputs again.
bool IsFilteredFileName(const QString& strPath);

/// A path as a log line shows it: bytes of its name that are not UTF-8 as U+FFFD, control
/// characters and line separators as escapes such as \n, a backslash doubled.
QString LogPathText(const QString& strPath);

/// One log line without its line end: the path (bytes of its name that are not UTF-8 shown as
/// U+FFFD, control characters and line separators as escapes such as \n, a backslash doubled),
/// a blank, the seconds with two decimals and the unit in parentheses, then strSuffix (" - not
/// saved", " - not saved: <reason>", " - skipped: <reason>" or empty). nFrames above 1 comes
/// first in the parentheses: "(12 frames, 1.84 sec)". The number is written the same way
/// whatever the process locale.
QString FormatLogLine(const QString& strPath, double dSeconds, const QString& strSuffix = QString(),
                      std::uint32_t nFrames = 0);
