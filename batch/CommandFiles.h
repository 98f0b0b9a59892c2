#pragma once
// The command line's own files judged by the files themselves, not by their paths: the
// settings file read before the run, the report written during it, and the output folder and
// every folder made under it, each held apart from the tree that is scanned by device and
// inode, so that no name (a link, a bind mount, "..") can lead a run to overwrite what it reads.
#include "platform/SettingsFile.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

/// A value as an error message quotes it: at most 80 characters, "..." in place of the rest.
QString QuotedValue(const QString& strValue);

/// Judges a settings file before it is read (JudgeSettingsFile): empty when it is a regular
/// file of at most kMaxSettingsFileBytes holding text; otherwise the message "Tavisco: FILE is
/// not a settings file (WHY)", or the system's reason it cannot be read. strOption is the option that
/// named the file ("--settings", "--save-settings"), which the messages name; empty for the
/// stored settings. A missing file is fine unless bMustExist.
QString CheckSettingsFile(const QString& strPath, bool bMustExist, const QString& strOption);
/// The system's reason why the settings file strPath could not be written (lower case).
QString SettingsWriteFailure(const QString& strPath);

/// A folder or file as the system knows it.
struct FileIdentity
{
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// The folder strFolder leads to (links followed); nothing when it cannot be opened.
std::optional<FileIdentity> FolderIdentity(const QString& strFolder);

/// The message (status 2) when the output folder lies in the source tree (also through a link
/// or a bind mount), or holds the source tree; empty when it lies apart. A folder not made yet
/// is judged by the nearest folder above it that exists. strOutputArg and strFolderArg are the
/// names the user gave, for the message.
QString CheckOutputFolder(const QString& strOutput, const FileIdentity& sourceRoot, const QString& strOutputArg,
                          const QString& strFolderArg);
/// The same for the folders the outputs go to (each made under the output folder): the message
/// naming the first that would lie in the source tree, or empty.
QString CheckOutputFolders(const std::vector<QString>& outputPaths, const FileIdentity& sourceRoot,
                           const QString& strFolderArg);

/// The message (status 2) when an output would be written over the settings file (empty: none).
QString CheckSettingsAmongOutputs(const std::vector<QString>& outputPaths, const QString& strSettingsFile);

/// The report of a command-line run: a regular file outside the scanned tree, not the settings
/// file and no output's name, appended to (an existing one only when it is a report) with one
/// whole line a write, under an exclusive lock held for the run.
class CReportGuard
{
public:
    CReportGuard() = default;
    ~CReportGuard();
    CReportGuard(const CReportGuard&) = delete;
    CReportGuard& operator=(const CReportGuard&) = delete;

    /// What Open refuses that can be known without making or opening the report for writing:
    /// strPath not a regular file, in the scanned tree, the settings file (empty: none), or a
    /// file that is no report. Empty, or the message (status 2).
    static QString CheckPlace(const QString& strPath, const FileIdentity& sourceRoot, const QString& strSettingsFile);
    /// Opens the report at strPath; empty on success, else the message (status 2). The settings
    /// file (empty: none) must not be the report.
    QString Open(const QString& strPath, const FileIdentity& sourceRoot, const QString& strSettingsFile);
    /// The message (status 2) when one of the outputs would be written over the report; a
    /// report this run made is removed again then.
    QString CheckOutputs(const std::vector<QString>& outputPaths);
    /// The descriptor lines are written to, or -1.
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_bCreated = false;
    QString m_strPath;
};
