#include "batch/TaviscoCommandLine.h"

#include "engine/FFTFilter.h"
#include "netprint/ArchiveList.h"
#include "platform/FilePath.h"

#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <limits>

#include <unistd.h>

namespace {

/// The option's value as a whole number in nMin..nMax; nothing for any other text.
std::optional<long long> WholeNumber(const QString& strText, long long nMin, long long nMax)
{
    static const QRegularExpression kNumber(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    if (!kNumber.match(strText).hasMatch())
        return std::nullopt;
    bool ok = false;
    const long long value = strText.toLongLong(&ok);
    if (!ok || value < nMin || value > nMax)
        return std::nullopt;
    return value;
}

/// A size such as 512M, 8G or 1073741824 (bytes); K, M, G and T count in 1024s, and a trailing
/// B or iB is allowed. Nothing for zero or anything else.
std::optional<std::uint64_t> MemorySize(const QString& strText)
{
    static const QRegularExpression kSize(QStringLiteral("^([0-9]{1,19})([KMGT]?)(I?B)?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kSize.match(strText);
    if (!match.hasMatch() || (match.captured(2).isEmpty() && match.captured(3).size() == 2))
        return std::nullopt;
    bool ok = false;
    const std::uint64_t number = match.captured(1).toULongLong(&ok);
    if (!ok || number == 0)
        return std::nullopt;
    int shift = 0;
    switch (match.captured(2).toUpper().isEmpty() ? ' ' : match.captured(2).toUpper()[0].toLatin1()) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    default: break;
    }
    if (shift != 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

/// K/N with 0 <= K < N.
bool ParseShard(const QString& strText, std::uint32_t& nShard, std::uint32_t& nShards)
{
    const QStringList parts = strText.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    const auto n = WholeNumber(parts[1], 1, 1000000);
    const auto k = n ? WholeNumber(parts[0], 0, *n - 1) : std::nullopt;
    if (!k)
        return false;
    nShard = static_cast<std::uint32_t>(*k);
    nShards = static_cast<std::uint32_t>(*n);
    return true;
}

/// One row of the option table: its name, the name of its value (empty for a switch) and what
/// the value may be, as the messages and the help say it.
struct OptionRow
{
    const char* name;
    const char* value;
    const char* help;
};

const OptionRow kOptions[] = {
    {"--settings", "FILE", "settings file as the dialog stores it (default: its own)"},
    {"--low-pass", "PERCENT", "low-pass convolution filter with this cut-off, 1 to 100"},
    {"--degree", "N", "filter degree, 1 to 6"},
    {"--dimension", "2d|1d", "2D mask, or row and column masks"},
    {"--direction", "both|rows|columns", "what a 1D filter filters"},
    {"--delete-rect", "X1,Y1,X2,Y2", "delete this spectrum rectangle (up to four times)"},
    {"--output", "DIR", "outputs under DIR in their sources' folders (default: beside)"},
    {"--report", "FILE", "write one JSON line for every file met, as each ends"},
    {"--threads", "N", "threads, 1 to 1024 (default: every core)"},
    {"--memory", "SIZE", "memory for the files in progress, e.g. 8G (default: half)"},
    {"--shard", "K/N", "only shard K of N, 0 <= K < N (Slurm array: the task's)"},
    {"--send", "ARCHIVE", "send each output to an archive: a name set up, or AE@HOST:PORT"},
    {"--no-files", "", "with --send: keep no outputs once the archive has them"},
    {"--quiet", "", "no line per file on standard output"},
    {"--help", "", "show this help"},
    {"--version", "", "show the version"},
};

QString Usage(const char* pszOption, const QString& strWhat, const QString& strValue)
{
    return QStringLiteral("Tavisco: %1 takes %2, not \"%3\"")
        .arg(QLatin1String(pszOption), strWhat, DisplayFilePath(strValue));
}

/// The shard of a Slurm array task: its place in the array, when the array has no gaps.
bool ShardFromSlurm(const QProcessEnvironment& env, TaviscoCommand& command, QString& strError)
{
    const QString id = env.value(QStringLiteral("SLURM_ARRAY_TASK_ID"));
    const QString min = env.value(QStringLiteral("SLURM_ARRAY_TASK_MIN"));
    const QString count = env.value(QStringLiteral("SLURM_ARRAY_TASK_COUNT"));
    const QString step = env.value(QStringLiteral("SLURM_ARRAY_TASK_STEP"), QStringLiteral("1"));
    const auto nId = WholeNumber(id, 0, std::numeric_limits<std::uint32_t>::max());
    const auto nMin = WholeNumber(min, 0, std::numeric_limits<std::uint32_t>::max());
    const auto nCount = WholeNumber(count, 1, 1000000);
    const auto nStep = WholeNumber(step, 1, std::numeric_limits<std::uint32_t>::max());
    // Only an array whose tasks are numbered MIN, MIN + 1, ... MIN + COUNT - 1 gives every shard
    // exactly one task; any other would leave shards out without a word.
    if (!nId || !nMin || !nCount || !nStep || *nStep != 1 || *nId < *nMin || *nId - *nMin >= *nCount) {
        strError = QStringLiteral("Tavisco: the Slurm array (task %1, first %2, %3 tasks, step %4) must number its "
                                  "tasks without gaps; give --shard K/N")
                       .arg(id, min, count, step);
        return false;
    }
    command.nShard = static_cast<std::uint32_t>(*nId - *nMin);
    command.nShards = static_cast<std::uint32_t>(*nCount);
    return true;
}

} // namespace

CommandAction ParseTaviscoCommandLine(const QStringList& args, const QProcessEnvironment& env, TaviscoCommand& command,
                                      QString& strError)
{
    command = {};
    strError.clear();
    bool bShardGiven = false;
    bool bOptionsEnded = false;
    QStringList folders;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        if (bOptionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            folders << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            bOptionsEnded = true;
            continue;
        }
        if (arg == QLatin1String("-h"))
            arg = QStringLiteral("--help");
        // --name=value and --name value are the same.
        std::optional<QString> inlineValue;
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            inlineValue = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        const OptionRow* pRow = nullptr;
        for (const OptionRow& row : kOptions)
            if (arg == QLatin1String(row.name))
                pRow = &row;
        if (!pRow) {
            strError =
                QStringLiteral("Tavisco: unknown option \"%1\" (Tavisco --help lists them)").arg(DisplayFilePath(arg));
            return CommandAction::Error;
        }
        const char* name = pRow->name;
        QString value;
        if (*pRow->value) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                strError = QStringLiteral("Tavisco: %1 needs a value: %2")
                               .arg(QLatin1String(name), QLatin1String(pRow->value));
                return CommandAction::Error;
            }
        } else if (inlineValue) {
            strError = QStringLiteral("Tavisco: %1 takes no value").arg(QLatin1String(name));
            return CommandAction::Error;
        }
        const QString option = QLatin1String(name);
        if (option == QLatin1String("--help"))
            return CommandAction::Help;
        if (option == QLatin1String("--version"))
            return CommandAction::Version;
        if (option == QLatin1String("--quiet")) {
            command.bQuiet = true;
        } else if (option == QLatin1String("--no-files")) {
            command.bNoFiles = true;
        } else if (option == QLatin1String("--send")) {
            if (value.isEmpty()) {
                strError = QStringLiteral("Tavisco: --send takes an archive's name or AE@HOST:PORT, not an empty text");
                return CommandAction::Error;
            }
            command.strSend = value;
        } else if (option == QLatin1String("--settings") || option == QLatin1String("--output")
                   || option == QLatin1String("--report")) {
            if (value.isEmpty()) {
                strError = QStringLiteral("Tavisco: %1 takes a path, not an empty text").arg(option);
                return CommandAction::Error;
            }
            (option == QLatin1String("--settings") ? command.strSettingsFile
             : option == QLatin1String("--output") ? command.strOutput
                                                   : command.strReport) = value;
        } else if (option == QLatin1String("--low-pass")) {
            const auto n = WholeNumber(value, 1, 100);
            if (!n) {
                strError = Usage(name, QStringLiteral("a whole percent from 1 to 100"), value);
                return CommandAction::Error;
            }
            command.nCutOff = static_cast<int>(*n);
        } else if (option == QLatin1String("--degree")) {
            const auto n = WholeNumber(value, 1, 6);
            if (!n) {
                strError = Usage(name, QStringLiteral("a whole number from 1 to 6"), value);
                return CommandAction::Error;
            }
            command.nDegree = static_cast<int>(*n);
        } else if (option == QLatin1String("--dimension")) {
            const QString v = value.toLower();
            if (v != QLatin1String("2d") && v != QLatin1String("1d")) {
                strError = Usage(name, QStringLiteral("2d or 1d"), value);
                return CommandAction::Error;
            }
            command.nDimension = v == QLatin1String("1d") ? 1 : 0;
        } else if (option == QLatin1String("--direction")) {
            const QString v = value.toLower();
            if (v == QLatin1String("both"))
                command.nDirection = FILTER_ROWS_AND_COLUMNS;
            else if (v == QLatin1String("rows"))
                command.nDirection = FILTER_ROWS;
            else if (v == QLatin1String("columns"))
                command.nDirection = FILTER_COLUMNS;
            else {
                strError = Usage(name, QStringLiteral("both, rows or columns"), value);
                return CommandAction::Error;
            }
        } else if (option == QLatin1String("--delete-rect")) {
            const QStringList parts = value.split(QLatin1Char(','));
            bool ok = parts.size() == 4;
            int rect[4] = {};
            for (int k = 0; ok && k < 4; ++k) {
                const auto n = WholeNumber(parts[k].trimmed(), std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max());
                ok = n.has_value();
                if (ok)
                    rect[k] = static_cast<int>(*n);
            }
            if (!ok) {
                strError = Usage(name, QStringLiteral("four whole numbers X1,Y1,X2,Y2"), value);
                return CommandAction::Error;
            }
            if (command.nRects == 4) {
                strError = QStringLiteral("Tavisco: --delete-rect takes at most four rectangles");
                return CommandAction::Error;
            }
            std::copy(rect, rect + 4, command.rects[command.nRects++]);
        } else if (option == QLatin1String("--threads")) {
            const auto n = WholeNumber(value, 1, 1024);
            if (!n) {
                strError = Usage(name, QStringLiteral("a whole number from 1 to 1024"), value);
                return CommandAction::Error;
            }
            command.nThreads = static_cast<unsigned>(*n);
        } else if (option == QLatin1String("--memory")) {
            const auto n = MemorySize(value);
            if (!n) {
                strError = Usage(name, QStringLiteral("a size above 0 such as 512M, 8G or a number of bytes"), value);
                return CommandAction::Error;
            }
            command.nMemory = *n;
        } else if (option == QLatin1String("--shard")) {
            if (!ParseShard(value, command.nShard, command.nShards)) {
                strError = Usage(name, QStringLiteral("K/N with 0 <= K < N <= 1000000"), value);
                return CommandAction::Error;
            }
            bShardGiven = true;
        }
    }
    if (command.nCutOff && command.nRects > 0) {
        strError = QStringLiteral("Tavisco: --low-pass and --delete-rect choose different filters; give one of them");
        return CommandAction::Error;
    }
    if (command.bNoFiles && command.strSend.isEmpty()) {
        strError = QStringLiteral("Tavisco: --no-files needs --send: the outputs would be lost");
        return CommandAction::Error;
    }
    if (command.bNoFiles && !command.strOutput.isEmpty()) {
        strError = QStringLiteral("Tavisco: --no-files keeps no outputs; leave out --output");
        return CommandAction::Error;
    }
    if (folders.size() != 1) {
        strError = folders.isEmpty() ? QStringLiteral("Tavisco: no FOLDER given (Tavisco --help shows how)")
                                     : QStringLiteral("Tavisco: one FOLDER only, not %1").arg(folders.size());
        return CommandAction::Error;
    }
    command.strFolder = folders.front();
    if (!bShardGiven && env.contains(QStringLiteral("SLURM_ARRAY_TASK_ID")) && !ShardFromSlurm(env, command, strError))
        return CommandAction::Error;
    return CommandAction::Run;
}

QString TaviscoHelpText()
{
    QString text = QStringLiteral("Usage: Tavisco [OPTIONS] FOLDER\n"
                                  "Filters every DICOM image of FOLDER and its subfolders without a window; without\n"
                                  "arguments Tavisco opens its dialog.\n\nOptions:\n");
    for (const OptionRow& row : kOptions) {
        const QString head = QStringLiteral("  %1%2").arg(
            QLatin1String(row.name), *row.value ? QLatin1Char(' ') + QLatin1String(row.value) : QString());
        text += head.leftJustified(31) + QLatin1Char(' ') + QLatin1String(row.help) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nExit status: 0 every DICOM image was written, 1 some were skipped or not saved,\n"
                           "2 a usage, settings or folder error, 130/143 stopped by SIGINT/SIGTERM.\n\n"
                           "Example:\n"
                           "  Tavisco --settings filter.conf --output /scratch/out --report out.jsonl /data/archive\n");
    return text;
}

bool ReadBatchSettings(QSettings& settings, BatchSettings& out, QString& strError)
{
    out = {};
    const auto read = [&](const QString& strKey, int& nValue, long long nMin, long long nMax) {
        if (!settings.contains(strKey))
            return true;
        const QString text = settings.value(strKey).toString().trimmed();
        const auto n = WholeNumber(text, nMin, nMax);
        if (!n) {
            strError = QStringLiteral("Tavisco: %1: \"%2\" is \"%3\"; it takes a whole number from %4 to %5")
                           .arg(DisplayFilePath(settings.fileName()), strKey, text)
                           .arg(nMin)
                           .arg(nMax);
            return false;
        }
        nValue = static_cast<int>(*n);
        return true;
    };
    constexpr long long kIntMin = std::numeric_limits<int>::min();
    constexpr long long kIntMax = std::numeric_limits<int>::max();
    if (!read(QStringLiteral("Settings/Filtering Type"), out.nFilteringType, 0, 1)
        || !read(QStringLiteral("Settings/Filter Dimension"), out.nFilterDim, 0, 1)
        || !read(QStringLiteral("Settings/Filter Direction"), out.nFilterDirection, 0, 2)
        || !read(QStringLiteral("Settings/Filter Degree"), out.nDegreeIndex, 0, 5)
        || !read(QStringLiteral("Settings/Cut Off Frequency"), out.nCutOffFrequency, 1, kIntMax))
        return false;
    int* const values[4] = {out.nUX, out.nUY, out.nDX, out.nDY};
    const char* const keys[4] = {"UX", "UY", "DX", "DY"};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
            if (!read(QStringLiteral("Rectangles/%1%2").arg(QLatin1String(keys[k])).arg(i + 1), values[k][i], kIntMin,
                      kIntMax))
                return false;
    return true;
}

bool LoadCommandSettings(const TaviscoCommand& command, BatchSettings& out, QString& strError)
{
    out = {};
    if (!command.strSettingsFile.isEmpty()) {
        // QSettings reads a missing or unreadable file as an empty one; a file named on the
        // command line must be there.
        const int fd = OpenRegularFile(command.strSettingsFile);
        if (fd < 0) {
            strError = QStringLiteral("Tavisco: --settings %1: no readable settings file")
                           .arg(DisplayFilePath(command.strSettingsFile));
            return false;
        }
        close(fd);
        QSettings settings(command.strSettingsFile, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            strError = QStringLiteral("Tavisco: --settings %1: not a settings file")
                           .arg(DisplayFilePath(command.strSettingsFile));
            return false;
        }
        if (!ReadBatchSettings(settings, out, strError))
            return false;
    } else {
        QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Tavisco"));
        if (!ReadBatchSettings(settings, out, strError))
            return false;
    }
    if (command.nCutOff) {
        out.nFilteringType = 0;
        out.nCutOffFrequency = *command.nCutOff;
    }
    if (command.nDegree)
        out.nDegreeIndex = *command.nDegree - 1;
    if (command.nDimension)
        out.nFilterDim = *command.nDimension;
    if (command.nDirection)
        out.nFilterDirection = *command.nDirection;
    if (command.nRects > 0) {
        out.nFilteringType = 1;
        for (int i = 0; i < 4; ++i) {
            out.nUX[i] = command.rects[i][0];
            out.nUY[i] = command.rects[i][1];
            out.nDX[i] = command.rects[i][2];
            out.nDY[i] = command.rects[i][3];
        }
    }
    return true;
}

std::uint32_t ShardOfPath(const QByteArray& relativePath, std::uint32_t nShards)
{
    if (nShards <= 1)
        return 0;
    // FNV-1a over the bytes, then a final mix so the low bits depend on every byte.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : relativePath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash % nShards);
}

std::vector<ArchiveAddress> LoadCommandArchives(const TaviscoCommand& command)
{
    if (!command.strSettingsFile.isEmpty()) {
        QSettings settings(command.strSettingsFile, QSettings::IniFormat);
        return ReadArchives(settings);
    }
    QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Tavisco"));
    return ReadArchives(settings);
}
