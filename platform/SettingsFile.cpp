#include "platform/SettingsFile.h"

#include "platform/FileDescriptor.h"
#include "platform/FilePath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Whether the bytes are text a settings file may hold: no NUL and no control bytes other than
/// tab, line feed, carriage return and form feed (any binary file of some length has them).
bool IsSettingsText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F)
            return false;
    }
    return true;
}

SettingsFileFault NotSettings(const QString& strWhy, int nErrno = 0)
{
    return {SettingsFileFault::Kind::NotSettings, nErrno, strWhy};
}

SettingsFileFault NotRegular(mode_t mode)
{
    return NotSettings(S_ISFIFO(mode)                   ? QStringLiteral("a FIFO, not a regular file")
                       : S_ISCHR(mode) || S_ISBLK(mode) ? QStringLiteral("a device, not a regular file")
                       : S_ISDIR(mode)                  ? QStringLiteral("a folder, not a file")
                                                        : QStringLiteral("not a regular file"));
}

SettingsFileFault Unreadable(int nErrno)
{
    return {SettingsFileFault::Kind::Unreadable, nErrno, SystemReason(nErrno)};
}

/// The settings a window keeps apart from unfit stored ones.
struct StandIn
{
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> pFolder;
    QString strFile;
};

StandIn& TheStandIn()
{
    static StandIn standIn;
    return standIn;
}

} // namespace

SettingsFileFault JudgeSettingsFile(const QString& strPath)
{
    const QByteArray path = EncodeFilePath(strPath);
    // What is not a regular file is never opened: opening a device can act on it.
    struct stat named
    {};
    if (stat(path.constData(), &named) == 0 && !S_ISREG(named.st_mode))
        return NotRegular(named.st_mode);
    // Without blocking: a FIFO put there meanwhile, opened for reading, waits for a writer otherwise.
    const FileDescriptor file(open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return {SettingsFileFault::Kind::Missing, ENOENT, {}};
        if (errno == EACCES || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
            return Unreadable(errno);
        return NotSettings(SystemReason(errno), errno);
    }
    struct stat status
    {};
    if (fstat(file.Get(), &status) != 0)
        return NotSettings(SystemReason(errno), errno);
    if (!S_ISREG(status.st_mode))
        return NotRegular(status.st_mode);
    if (status.st_size > kMaxSettingsFileBytes)
        return NotSettings(QStringLiteral("larger than 1 MiB"));
    QByteArray bytes(static_cast<qsizetype>(status.st_size) + 1, '\0');
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = read(file.Get(), bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Unreadable(errno);
        if (n == 0)
            break;
        got += n;
        if (got > kMaxSettingsFileBytes)
            return NotSettings(QStringLiteral("larger than 1 MiB")); // grew past the limit while it was read
        if (got == bytes.size())
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, kMaxSettingsFileBytes + 1));
    }
    bytes.truncate(got);
    return IsSettingsText(bytes) ? SettingsFileFault{} : NotSettings(QStringLiteral("not text"));
}

QString SystemReason(int nErrno)
{
    QString text = QString::fromLocal8Bit(std::strerror(nErrno));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

std::vector<QString> StoredSettingsFiles(const QString& strProgram)
{
    // Where QSettings looks for the organisation's and the program's settings in INI form.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString home = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (home.isEmpty() || !home.startsWith(QLatin1Char('/')))
        home = QDir::homePath() + QStringLiteral("/.config");
    std::vector<QString> folders{home};
    QString system = env.value(QStringLiteral("XDG_CONFIG_DIRS"));
    if (system.isEmpty())
        system = QStringLiteral("/etc/xdg");
    for (const QString& dir : system.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.push_back(dir);
    std::vector<QString> files;
    for (const QString& folder : folders) {
        files.push_back(folder + QStringLiteral("/Quorvalen/") + strProgram + QStringLiteral(".conf"));
        files.push_back(folder + QStringLiteral("/Quorvalen.conf"));
    }
    return files;
}

QString CheckStoredSettings(const QString& strProgram)
{
    StandIn& standIn = TheStandIn();
    const std::lock_guard lock(standIn.mutex);
    for (const QString& file : StoredSettingsFiles(strProgram)) {
        const SettingsFileFault fault = JudgeSettingsFile(file);
        if (fault.kind == SettingsFileFault::Kind::None || fault.kind == SettingsFileFault::Kind::Missing)
            continue;
        if (!standIn.pFolder)
            standIn.pFolder = std::make_unique<QTemporaryDir>();
        // Without a folder of its own the run keeps no settings at all: /dev/null is no folder, so
        // nothing is read from or written under that name.
        standIn.strFile = standIn.pFolder->isValid()
                              ? standIn.pFolder->filePath(strProgram + QStringLiteral(".conf"))
                              : QStringLiteral("/dev/null/") + strProgram + QStringLiteral(".conf");
        QFile::remove(standIn.strFile); // the defaults, whatever an earlier check left
        const QString problem =
            fault.kind == SettingsFileFault::Kind::Unreadable
                ? QStringLiteral("%1 cannot be read: %2").arg(DisplayFilePath(file), fault.strWhy)
                : QStringLiteral("%1 is not a settings file (%2)").arg(DisplayFilePath(file), fault.strWhy);
        return QStringLiteral("%1 cannot use its settings: %2.\n%1 starts with its default settings and leaves that "
                              "file as it is; settings changed now are not kept.")
            .arg(strProgram, problem);
    }
    standIn.strFile.clear();
    return {};
}

QString StoredSettingsStandIn()
{
    StandIn& standIn = TheStandIn();
    const std::lock_guard lock(standIn.mutex);
    return standIn.strFile;
}
