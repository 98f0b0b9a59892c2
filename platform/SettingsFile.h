#pragma once
// Settings files judged before they are read. QSettings opens whatever stands at a settings
// file's name and reads it to its end: a FIFO there holds the program still without a word, a
// device is acted on, and a file that is no settings file is written over at the next store.
// Both programs look first: Tavisco's command line, and both windows as they start.
#include <QString>

#include <cstdint>
#include <vector>

/// The largest settings file read.
constexpr std::int64_t kMaxSettingsFileBytes = std::int64_t{1} << 20;

/// What is wrong with a settings file, found before it is read.
struct SettingsFileFault
{
    enum class Kind {
        None,        ///< a regular file of at most kMaxSettingsFileBytes holding text
        Missing,     ///< nothing at the name
        Unreadable,  ///< the system would not open or read it: nErrno and strWhy say why
        NotSettings, ///< something other than a settings file: strWhy says what
    };
    Kind kind = Kind::None;
    int nErrno = 0; ///< Unreadable: the system's error number
    /// Unreadable and NotSettings: the reason, lower case: "a FIFO, not a regular file", "a
    /// device, not a regular file", "a folder, not a file", "larger than 1 MiB", "not text", or
    /// the system's reason.
    QString strWhy;
};

/// Judges the file at strPath without blocking (a FIFO never holds the caller) and opening it
/// only when it is a regular file (a device is never opened): None when it is a regular file of
/// at most kMaxSettingsFileBytes holding text (no NUL, DEL or other control bytes than tabs,
/// form feeds and line ends).
SettingsFileFault JudgeSettingsFile(const QString& strPath);

/// The system's text for an error number, lower case as reasons are written after a colon.
QString SystemReason(int nErrno);

/// The files QSettings("Quorvalen", strProgram) reads in INI form, the user's and the
/// system's, the program's own before the organisation's, in the order they are read.
std::vector<QString> StoredSettingsFiles(const QString& strProgram);

/// For a program's window as it starts: judges the files its stored settings are read from
/// (StoredSettingsFiles). When one of them is there but is no settings file, or cannot be read,
/// the settings of this run are kept apart from them from now on (StoredSettingsStandIn), so
/// the program starts with its defaults and neither reads nor writes that file; the message for
/// the user, naming the file and the reason, is returned. Empty when the stored settings serve,
/// and the stand-in is given up then.
QString CheckStoredSettings(const QString& strProgram);

/// The INI file the window's settings are read from and written to in place of the stored ones
/// after CheckStoredSettings found one of those unfit: a file of this run's own, empty at first
/// and removed at exit. Empty while the stored settings serve.
QString StoredSettingsStandIn();
