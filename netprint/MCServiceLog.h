#pragma once
// The session log of one service: its log text, step trace, status texts, the reason it
// failed, and the log file it leaves under the dated folder tree of the log root.
#include "platform/WinTypes.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

/// The log root with a '/' at the end; empty until the first service resolves it.
extern QString g_strLogFolder;

/// Why a service failed, for the user: what failed, in words a user can act on, and the log
/// file that holds the details.
struct MCNetFailure
{
    QString strReason;  ///< empty when nothing failed, or nothing that could be named
    QString strLogFile; ///< empty when no log file was written
    /// The print ended after the printer had received the print request and before its
    /// answer came (cancelled, no answer in time, the connection closed): the film may still
    /// come out.
    bool bPrintRequestUnanswered = false;
};
/// The message of a failed service: strMessage, then one line naming what failed and the
/// log file (either left out when it is not known).
QString NetFailureMessage(const QString& strMessage, const MCNetFailure& failure);
/// "1 second", "2.5 seconds": a time limit as a user reads it.
QString SecondsText(std::chrono::milliseconds duration);
/// The text with its control characters replaced by '?', so that it stays on its log line.
QString LogSafeText(const QString& strText);

class MCServiceLog
{
public:
    MCServiceLog() = default;
    MCServiceLog(const MCServiceLog&) = delete;
    MCServiceLog& operator=(const MCServiceLog&) = delete;

    /// Takes the start time, which names the day folder, and prepares that folder.
    void StartAt(const QDateTime& start);
    /// The file name stem: "%02d%02d%02d - Service %04XH" of the start time and nServiceNumber.
    void NameAfter(int nServiceNumber);

    void PrepareLogFolder();
    void TraceStep(const QString& strText);
    void WriteLogFile();

    /// Appends to the log text. The texts are guarded, so that another thread may add to them
    /// (an interrupt) while the service runs.
    void AppendLog(const QString& strText);
    void SetResult(const QString& strResult);
    void SetState(const QString& strState);
    /// Sets the current step; with bWhenIdle only when there is none.
    void SetStep(const QString& strStep, bool bWhenIdle = false);
    /// Logs why the service fails, in words a user can act on ("# strReason"); the first
    /// reason noted is the one the user is shown.
    void NoteFailure(const QString& strReason);

    /// Ends the log: appends the footer with the bytes moved and the duration, writes the
    /// file and gives it its final name when there is a role and a day folder, hands the
    /// failure and the file to m_pFailureReport, and leaves the state "Disconnected".
    void Complete(std::uint64_t nBytesReceived, std::uint64_t nBytesSent, std::uint64_t nDuration);

    /// Names the service in the log file's final name ("PRINT", "C-ECHO").
    void SetServiceName(const QString& strName) { m_strServiceName = strName; }
    /// The role in the log file's final name ("SCU"); without one no log file is written.
    void SetRole(const QString& strRole) { m_strRole = strRole; }
    /// Whether each step is also traced at the head of the log file as it happens.
    void SetTrace(bool bTrace) { m_bTrace = bTrace ? 1 : 0; }
    /// Where the failure and the final log file go when the log is completed; the caller keeps
    /// it alive until then. Null: nowhere.
    void ReportTo(MCNetFailure* pReport) { m_pFailureReport = pReport; }

    /// The result, unless one was set already.
    void SetResultWhenNone(const QString& strResult);
    /// Restates the failure the user is shown as strPrefix followed by the first reason noted
    /// (strWhenNone when none was), and logs it.
    void RestateFailure(const QString& strPrefix, const QString& strWhenNone);
    /// Ends the connection in the log: no step, state "Disconnected". True when the state
    /// changed, so that the caller traces the close once.
    bool MarkDisconnected();

    // What the log holds, each read under the texts' guard.
    QString ServiceName() const { return m_strServiceName; }
    QString Text() const;
    QString Step() const;
    QString Result() const;
    QString State() const;
    QString Failure() const;
    QString Label() const { return m_strLabel; }
    QString LogFile() const { return m_strLogFile; }

private:
    /// Gives the written log file its final name, which shows the service and its result.
    void RenameLogFile();

    QString m_strServiceName;
    QString m_strRole;
    QString m_strLog;
    QString m_strStep;
    QString m_strResult;
    QString m_strState;
    std::tm m_tmStart{};
    BYTE m_bTrace = 0;
    QString m_strLabel;
    QString m_strLogFolder;
    QString m_strLogFile; ///< the file the log went to, once written
    std::vector<QString> m_arrTrace;
    mutable std::recursive_mutex m_textMutex; ///< guards the texts
    QString m_strFailure;                     ///< the first reason noted by NoteFailure
    /// When set, receives m_strFailure and the final log file's path as the log is
    /// completed.
    MCNetFailure* m_pFailureReport = nullptr;
};

/// Sets the log root, made absolute against the working folder of the moment; a '/' is
/// appended when missing. An empty path makes the next service resolve the root anew.
void SetLogFolder(const QString& strPath);
/// The log root set or resolved so far ('/' at its end); empty before either.
QString LogFolder();
/// The log root of this user's own data folder (".Log Files" there), made when missing: where
/// logs go when the working folder is no place for them. Empty when it cannot be made.
QString UserLogFolder();
/// The absolute log root under strWorkingFolder (".Log Files"), made when missing; when it
/// cannot be made or written, the same under strFallbackFolder; empty when neither works.
QString ResolveLogRoot(const QString& strWorkingFolder, const QString& strFallbackFolder);
/// "01 - January" .. "12 - December"; empty outside 1..12.
QString LogMonthFolderName(int nMonth);
