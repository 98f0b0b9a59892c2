/*
 * Turns a batch run's arguments and environment into a TaviscoCommand and an action: run, save
 * settings, summary, help, version or error. It also reads and writes the filter's settings as
 * INI-style keys. The kOptions table drives both parsing and the help text, and each row's take
 * callback writes its value into the command. BatchSettingRows is a second table that maps every
 * settings key to a field and a range. The lenient reader, the strict reader, the writer and the
 * unknown-key warnings all use it. LoadCommandSettings reads a --settings file or the stored
 * settings and then lays the command-line filter options over them; SaveCommandSettings writes
 * that merged result back out.
 */
#include "batch/TaviscoCommandLine.h"

#include "batch/CommandFiles.h"

#include "engine/FFTFilter.h"
#include "netprint/ArchiveList.h"
#include "platform/FilePath.h"

#include <QRegularExpression>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <limits>

#include <unistd.h>

namespace {

/// Whether strText is an optional sign, then 1 to 18 ASCII digits and nothing else but a
/// final line end. Checked by hand: a pattern's compilation was a measurable part of a short
/// run's start.
bool IsWholeNumberText(const QString& strText)
{
    // One trailing line end is dropped, so "12\n" is checked as "12". A second one, or "\r\n",
    // leaves a character that is not a digit and fails.
    qsizetype end = strText.size();
    if (end > 0 && strText[end - 1] == QLatin1Char('\n'))
        --end;
    // The sign is skipped only when something is there: "-" alone gives i = 1, end = 1, so digits
    // = 0 and the text is rejected.
    qsizetype i = end > 0 && (strText[0] == QLatin1Char('+') || strText[0] == QLatin1Char('-')) ? 1 : 0;
    const qsizetype digits = end - i;
    // At most 18 digits stays below 10^18, well inside long long, so the conversion that follows
    // cannot overflow. A 19-digit number is rejected here rather than parsed.
    if (digits < 1 || digits > 18)
        return false;
    for (; i < end; ++i)
        if (strText[i] < QLatin1Char('0') || strText[i] > QLatin1Char('9'))
            return false;
    return true;
}

/// The option's value as a whole number in nMin..nMax; nothing for any other text.
std::optional<long long> WholeNumber(const QString& strText, long long nMin, long long nMax)
{
    if (!IsWholeNumberText(strText))
        return std::nullopt;
    bool ok = false;
    // The text check has already fixed the form, so ok fails only in unusual cases. The real
    // filter is the nMin..nMax range.
    const long long value = strText.toLongLong(&ok);
    if (!ok || value < nMin || value > nMax)
        return std::nullopt;
    return value;
}

/// A size such as 512M, 8G or 1073741824 (bytes); K, M, G and T count in 1024s, and a trailing
/// B or iB is allowed. Nothing for zero or anything else.
std::optional<std::uint64_t> MemorySize(const QString& strText)
{
    // One to nineteen digits, then an optional unit letter, then an optional B or IB, in any case.
    // Nineteen digits always fit in 64 bits, whose largest value has twenty.
    static const QRegularExpression kSize(QStringLiteral("^([0-9]{1,19})([KMGT]?)(I?B)?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kSize.match(strText);
    // An "iB" ending needs a unit letter, so "512iB" is rejected while "512B" and "512KiB" pass.
    if (!match.hasMatch() || (match.captured(2).isEmpty() && match.captured(3).size() == 2))
        return std::nullopt;
    bool ok = false;
    const std::uint64_t number = match.captured(1).toULongLong(&ok);
    // A zero size is refused whatever its unit, so "0G" gives nothing.
    if (!ok || number == 0)
        return std::nullopt;
    int shift = 0;
    // The unit letter, upper-cased, picks the shift. With no letter ' ' falls to default and the
    // number stays in bytes.
    switch (match.captured(2).toUpper().isEmpty() ? ' ' : match.captured(2).toUpper()[0].toLatin1()) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    default: break;
    }
    // This refuses a number whose shifted value would lose high bits. For T, the largest accepted
    // number is (2^64 - 1) >> 40 = 16777215.
    if (shift != 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::nullopt;
    // For example, "8G" gives 8 << 30 = 8589934592 bytes.
    return number << shift;
}

/// K/N with 0 <= K < N.
bool ParseShard(const QString& strText, std::uint32_t& nShard, std::uint32_t& nShards)
{
    // Exactly one slash is required, so "3" and "1/2/3" both fail.
    const QStringList parts = strText.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    const auto n = WholeNumber(parts[1], 1, 1000000);
    // N is read first so that K's upper bound can depend on it. "3/10" gives K = 3 and N = 10,
    // while "10/10" fails because K must be at most 9.
    const auto k = n ? WholeNumber(parts[0], 0, *n - 1) : std::nullopt;
    if (!k)
        return false;
    // Both values are at most 1000000, so these casts cannot truncate.
    nShard = static_cast<std::uint32_t>(*k);
    nShards = static_cast<std::uint32_t>(*n);
    return true;
}

// Builds the single error line that every option uses for a bad value. It names the option, what
// it takes and the value given.
QString Usage(const char* pszOption, const QString& strWhat, const QString& strValue)
{
    return QStringLiteral("Tavisco: %1 takes %2, not \"%3\"")
        .arg(QLatin1String(pszOption), strWhat, QuotedValue(DisplayFilePath(strValue)));
}

/// One row of the option table: its name, the name of its value (empty for a switch), its help
/// line, and how its value goes into the command (null: an option that is an action of its
/// own). take returns false with strError set to one line naming the option and what it takes.
struct OptionRow
{
    // Matched exactly, after any "=value" has been split off. The table holds no two rows with the
    // same name.
    const char* name;
    // An empty string marks a switch. The parser tests *value to decide whether to consume a
    // value, and the help prints it after the name.
    const char* value;
    const char* help;
    CommandAction action; ///< Run for the options of a batch
    // Called only after the value has been collected. It is null for the rows whose whole effect
    // is their action.
    bool (*take)(const OptionRow& row, const QString& strValue, TaviscoCommand& command, QString& strError);
};

/// A whole number in nMin..nMax into nTarget, or the message that says what the option takes.
template <typename T>
bool TakeNumber(const OptionRow& row, const QString& strValue, long long nMin, long long nMax, T& nTarget,
                QString& strError)
{
    // T must be able to hold every number in nMin..nMax, because the cast at the end does not
    // check.
    const auto n = WholeNumber(strValue, nMin, nMax);
    if (!n) {
        // The message states the range, e.g. "a whole number from 1 to 1024" for --threads.
        strError = Usage(row.name, QStringLiteral("a whole number from %1 to %2").arg(nMin).arg(nMax), strValue);
        return false;
    }
    nTarget = static_cast<T>(*n);
    return true;
}

// Only an empty value is refused. Whether the path exists or what it names is checked later, by
// whoever uses it.
bool TakePath(const OptionRow& row, const QString& strValue, QString& strTarget, QString& strError)
{
    if (strValue.isEmpty()) {
        strError = QStringLiteral("Tavisco: %1 takes a path, not an empty text").arg(QLatin1String(row.name));
        return false;
    }
    strTarget = strValue;
    return true;
}

// Help lists options in this order. Run rows only fill the command; the SaveSettings and Summary
// rows also choose the action; Help and Version end parsing at once.
const OptionRow kOptions[] = {
    {"--settings", "FILE", "settings file as the dialog stores it (default: its own)", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         return TakePath(r, v, c.strSettingsFile, e);
     }},
    {"--low-pass", "PERCENT", "low-pass convolution filter with this cut-off, 1 to 100", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         // Stored as the optional nCutOff. Having a value later forces the low-pass filter type
         // and clashes with --delete-rect.
         const auto n = WholeNumber(v, 1, 100);
         if (!n)
             e = Usage(r.name, QStringLiteral("a whole percent from 1 to 100"), v);
         else
             c.nCutOff = static_cast<int>(*n);
         return n.has_value();
     }},
    {"--degree", "N", "filter degree, 1 to 6", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         int n = 0;
         // Checks the value against the user's 1..6 range. LoadCommandSettings stores it as degree
         // minus one.
         if (!TakeNumber(r, v, 1, 6, n, e))
             return false;
         c.nDegree = n;
         return true;
     }},
    {"--dimension", "2d|1d", "2D mask, or row and column masks", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         const QString lower = v.toLower();
         if (lower != QLatin1String("2d") && lower != QLatin1String("1d")) {
             e = Usage(r.name, QStringLiteral("2d or 1d"), v);
             return false;
         }
         // The codes follow the settings key Filter Dimension: 0 is a 2D mask and 1 is row and
         // column masks.
         c.nDimension = lower == QLatin1String("1d") ? 1 : 0;
         return true;
     }},
    {"--direction", "both|rows|columns", "what a 1D filter filters", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         // kNames and kValues are parallel arrays: the match at index k stores kValues[k].
         static const char* const kNames[] = {"both", "rows", "columns"};
         static const int kValues[] = {FILTER_ROWS_AND_COLUMNS, FILTER_ROWS, FILTER_COLUMNS};
         for (int k = 0; k < 3; ++k)
             if (v.toLower() == QLatin1String(kNames[k])) {
                 c.nDirection = kValues[k];
                 return true;
             }
         e = Usage(r.name, QStringLiteral("both, rows or columns"), v);
         return false;
     }},
    {"--delete-rect", "X1,Y1,X2,Y2", "delete columns X1..X2, rows Y1..Y2 of the spectrum (up to four times)",
     CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         // Each part is trimmed, so "10, 20, 30, 40" is read the same as "10,20,30,40". Three or
         // five parts fail on their count.
         const QStringList parts = v.split(QLatin1Char(','));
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
             e = Usage(r.name, QStringLiteral("four whole numbers X1,Y1,X2,Y2"), v);
             return false;
         }
         // The count is checked only after the value has parsed, so a malformed fifth rectangle
         // reports its format first.
         if (c.nRects == 4) {
             e = QStringLiteral("Tavisco: --delete-rect takes at most four rectangles");
             return false;
         }
         // Fills the next free slot and then counts it, so rectangles keep the order in which they
         // were given.
         std::copy(rect, rect + 4, c.rects[c.nRects++]);
         return true;
     }},
    {"--output", "DIR", "outputs under DIR in their sources' folders (default: beside)", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         return TakePath(r, v, c.strOutput, e);
     }},
    {"--report", "FILE", "write one JSON line for every file met, as each ends", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         return TakePath(r, v, c.strReport, e);
     }},
    {"--skip-existing", "", "pass over a source whose output is there and not older", CommandAction::Run,
     [](const OptionRow&, const QString&, TaviscoCommand& c, QString&) {
         // A switch: the parser has already refused "--skip-existing=..." before this runs.
         c.bSkipExisting = true;
         return true;
     }},
    {"--threads", "N", "threads, 1 to 1024 (default: every core)", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         return TakeNumber(r, v, 1, 1024, c.nThreads, e);
     }},
    {"--memory", "SIZE", "memory for the files in progress, e.g. 8G (default: half)", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         // See MemorySize for the accepted forms. Zero is refused there.
         const auto n = MemorySize(v);
         if (!n)
             e = Usage(r.name, QStringLiteral("a size above 0 such as 512M, 8G or a number of bytes"), v);
         else
             c.nMemory = *n;
         return n.has_value();
     }},
    {"--shard", "K/N", "only shard K of N, 0 <= K < N (Slurm array: the task's)", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         if (!ParseShard(v, c.nShard, c.nShards)) {
             e = Usage(r.name, QStringLiteral("K/N with 0 <= K < N <= 1000000"), v);
             return false;
         }
         // Records that the shard came from the command line. Later checks use this to refuse
         // --shards alongside it and to skip the Slurm environment.
         c.bShardGiven = true;
         return true;
     }},
    {"--shards", "N", "N shards; the Slurm array task ID is the shard number", CommandAction::Run,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         // Sets only the count. The shard number itself comes from SLURM_ARRAY_TASK_ID in
         // ShardFromSlurm.
         return TakeNumber(r, v, 1, 1000000, c.nShardsOfArray, e);
     }},
    {"--send", "ARCHIVE", "send each output to an archive: a name set up, or AE@HOST:PORT", CommandAction::Run,
     [](const OptionRow&, const QString& v, TaviscoCommand& c, QString& e) {
         if (v.isEmpty()) {
             e = QStringLiteral("Tavisco: --send takes an archive's name or AE@HOST:PORT, not an empty text");
             return false;
         }
         c.strSend = v;
         return true;
     }},
    {"--no-files", "", "with --send: keep no outputs once the archive has them", CommandAction::Run,
     [](const OptionRow&, const QString&, TaviscoCommand& c, QString&) {
         // Checked after the loop: it needs --send and no --output.
         c.bNoFiles = true;
         return true;
     }},
    {"--quiet", "", "no line per file on standard output", CommandAction::Run,
     [](const OptionRow&, const QString&, TaviscoCommand& c, QString&) {
         c.bQuiet = true;
         return true;
     }},
    {"--save-settings", "FILE", "write the options' filter settings to FILE; no run", CommandAction::SaveSettings,
     [](const OptionRow& r, const QString& v, TaviscoCommand& c, QString& e) {
         // The action column makes this a save run. The filter options around it still apply to
         // what is written.
         return TakePath(r, v, c.strSaveSettings, e);
     }},
    {"--summary", "", "combine the reports given instead of FOLDER", CommandAction::Summary, nullptr},
    {"--help", "", "show this help", CommandAction::Help, nullptr},
    {"--version", "", "show the version", CommandAction::Version, nullptr},
};

/// The shard of a Slurm array task. With nShardsOfArray (--shards N) the task ID is the shard
/// number, so any array of IDs below N runs exactly those shards; without it the task's place
/// in the array, which only an array numbered without gaps or steps gives every shard once.
bool ShardFromSlurm(const QProcessEnvironment& env, TaviscoCommand& command, QString& strError)
{
    // A missing variable reads as empty text and so gives no nId.
    const QString id = env.value(QStringLiteral("SLURM_ARRAY_TASK_ID"));
    const auto nId = WholeNumber(id, 0, std::numeric_limits<std::uint32_t>::max());
    if (command.nShardsOfArray != 0) {
        // For example, with --shards 8, task 5 runs shard 5 of 8, while task 8 or an unreadable ID
        // is an error naming the valid range 0 to 7.
        if (!nId || *nId >= command.nShardsOfArray) {
            strError = QStringLiteral("Tavisco: the Slurm array task %1 is no shard of --shards %2; give task IDs "
                                      "from 0 to %3")
                           .arg(id)
                           .arg(command.nShardsOfArray)
                           .arg(command.nShardsOfArray - 1);
            return false;
        }
        command.nShard = static_cast<std::uint32_t>(*nId);
        command.nShards = command.nShardsOfArray;
        return true;
    }
    const QString min = env.value(QStringLiteral("SLURM_ARRAY_TASK_MIN"));
    const QString count = env.value(QStringLiteral("SLURM_ARRAY_TASK_COUNT"));
    // An absent step is taken as 1, so only an explicit step other than 1 is rejected below.
    const QString step = env.value(QStringLiteral("SLURM_ARRAY_TASK_STEP"), QStringLiteral("1"));
    const auto nMin = WholeNumber(min, 0, std::numeric_limits<std::uint32_t>::max());
    const auto nCount = WholeNumber(count, 1, 1000000);
    const auto nStep = WholeNumber(step, 1, std::numeric_limits<std::uint32_t>::max());
    // A listed array (--array=3,7) has step 1 too; only its highest ID tells it from a range.
    const QString max = env.value(QStringLiteral("SLURM_ARRAY_TASK_MAX"));
    // Without MAX the last ID is derived as MIN + COUNT - 1. If MIN or COUNT is unreadable it is
    // -1, and the check below fails on those anyway.
    const auto nMax = max.isEmpty() ? std::optional<long long>(nMin && nCount ? *nMin + *nCount - 1 : -1)
                                    : WholeNumber(max, 0, std::numeric_limits<std::uint32_t>::max());
    // Only an array whose tasks are numbered MIN, MIN + 1, ... MIN + COUNT - 1 gives every shard
    // exactly one task; any other would leave shards out, or run them twice, without a word.
    if (!nId || !nMin || !nCount || !nStep || !nMax || *nStep != 1 || *nId < *nMin || *nId - *nMin >= *nCount
        || *nMax - *nMin + 1 != *nCount) {
        strError = QStringLiteral("Tavisco: the Slurm array (task %1, first %2, last %3, %4 tasks, step %5) must "
                                  "number its tasks without gaps; give --shards N to run chosen shards, or give "
                                  "--shard K/N")
                       .arg(id, min, max.isEmpty() ? QStringLiteral("?") : max, count, step);
        return false;
    }
    // The shard is the task's offset from the first ID, and the array's size is the shard count.
    command.nShard = static_cast<std::uint32_t>(*nId - *nMin);
    command.nShards = static_cast<std::uint32_t>(*nCount);
    return true;
}

} // namespace

CommandAction ParseTaviscoCommandLine(const QStringList& args, const QProcessEnvironment& env, TaviscoCommand& command,
                                      QString& strError)
{
    // Clears anything left from an earlier call, so only these arguments count.
    command = {};
    strError.clear();
    bool bOptionsEnded = false;
    CommandAction action = CommandAction::Run;
    QStringList operands;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        // Operands are anything after "--", any argument without a leading dash, and "-" alone.
        // Any other single-dash form except -h is reported as an unknown option.
        if (bOptionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            operands << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            bOptionsEnded = true;
            continue;
        }
        // The only short form. It is rewritten before lookup, so it reaches the Help row.
        if (arg == QLatin1String("-h"))
            arg = QStringLiteral("--help");
        // --name=value and --name value are the same.
        std::optional<QString> inlineValue;
        // Since arg starts with '-', a found '=' is always past index 0. "--output=" gives an
        // empty inline value, which TakePath then refuses.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            inlineValue = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        const OptionRow* pRow = nullptr;
        // A linear scan. The table has no duplicate names, so at most one row matches.
        for (const OptionRow& row : kOptions)
            if (arg == QLatin1String(row.name))
                pRow = &row;
        if (!pRow) {
            strError =
                QStringLiteral("Tavisco: unknown option \"%1\" (Tavisco --help lists them)").arg(DisplayFilePath(arg));
            return CommandAction::Error;
        }
        QString value;
        // A separate next argument is taken as the value even when it starts with '-'. "--output
        // --quiet" sets the output to "--quiet".
        if (*pRow->value) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                strError = QStringLiteral("Tavisco: %1 needs a value: %2")
                               .arg(QLatin1String(pRow->name), QLatin1String(pRow->value));
                return CommandAction::Error;
            }
        } else if (inlineValue) {
            strError = QStringLiteral("Tavisco: %1 takes no value").arg(QLatin1String(pRow->name));
            return CommandAction::Error;
        }
        // Help and version answer at once, whatever else is given.
        if (pRow->action == CommandAction::Help || pRow->action == CommandAction::Version)
            return pRow->action;
        // Rows without take have nothing to store.
        if (pRow->take && !pRow->take(*pRow, value, command, strError))
            return CommandAction::Error;
        // Giving the same action twice is allowed. Mixing --save-settings and --summary is not.
        if (pRow->action != CommandAction::Run) {
            if (action != CommandAction::Run && action != pRow->action) {
                strError = QStringLiteral("Tavisco: --save-settings and --summary do different things; give one");
                return CommandAction::Error;
            }
            action = pRow->action;
        }
    }
    // These checks come before the action branches, so they also apply to --save-settings and
    // --summary runs.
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
    // The operands are report files, not a folder, so the folder and shard rules below do not
    // apply here.
    if (action == CommandAction::Summary) {
        if (operands.isEmpty()) {
            strError = QStringLiteral("Tavisco: --summary needs the reports to combine");
            return CommandAction::Error;
        }
        command.vReports = operands;
        return action;
    }
    if (action == CommandAction::SaveSettings) {
        if (!operands.isEmpty()) {
            strError = QStringLiteral("Tavisco: --save-settings writes a file and filters nothing; give no FOLDER");
            return CommandAction::Error;
        }
        return action;
    }
    // A run needs exactly one FOLDER. The message tells none apart from too many.
    if (operands.size() != 1) {
        strError = operands.isEmpty() ? QStringLiteral("Tavisco: no FOLDER given (Tavisco --help shows how)")
                                      : QStringLiteral("Tavisco: one FOLDER only, not %1").arg(operands.size());
        return CommandAction::Error;
    }
    command.strFolder = operands.front();
    // Both are known only once the loop ends, so the clash is checked here rather than inside
    // either option.
    if (command.bShardGiven && command.nShardsOfArray != 0) {
        strError = QStringLiteral("Tavisco: --shard and --shards choose the shard differently; give one of them");
        return CommandAction::Error;
    }
    // A --shard given on the command line overrides the environment. Otherwise any Slurm array
    // task ID decides the shard, and a bad one is an error.
    if (!command.bShardGiven && env.contains(QStringLiteral("SLURM_ARRAY_TASK_ID"))
        && !ShardFromSlurm(env, command, strError))
        return CommandAction::Error;
    // --shards depends on the environment, so outside an array it cannot pick a shard.
    if (!command.bShardGiven && command.nShardsOfArray != 0 && !env.contains(QStringLiteral("SLURM_ARRAY_TASK_ID"))) {
        strError = QStringLiteral("Tavisco: --shards N takes the shard from a Slurm array task; outside one give "
                                  "--shard K/N");
        return CommandAction::Error;
    }
    return CommandAction::Run;
}

QString TaviscoHelpText()
{
    QString text = QStringLiteral("Usage: Tavisco [OPTIONS] FOLDER\n"
                                  "       Tavisco [FILTER OPTIONS] --save-settings FILE\n"
                                  "       Tavisco --summary REPORT...\n"
                                  "Filters every DICOM image of FOLDER and its subfolders without a window; without\n"
                                  "arguments Tavisco opens its dialog.\n\nOptions:\n");
    for (const OptionRow& row : kOptions) {
        // For example "  --output DIR", or only the name for a switch.
        const QString head = QStringLiteral("  %1%2").arg(
            QLatin1String(row.name), *row.value ? QLatin1Char(' ') + QLatin1String(row.value) : QString());
        // Pads the head to 31 columns so the help text lines up. leftJustified does not truncate
        // by default, so a longer head would push its help line further right.
        text += head.leftJustified(31) + QLatin1Char(' ') + QLatin1String(row.help) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nExit status: 0 every DICOM image was written, 1 some were skipped or not saved,\n"
                           "2 a usage, settings or folder error, 130/143 stopped by SIGINT/SIGTERM.\n"
                           "--summary: 0 every shard complete and nothing failed, 1 otherwise, 2 a report\n"
                           "that cannot be read, or reports of different jobs.\n\n"
                           "Example:\n"
                           "  Tavisco --settings filter.conf --output /scratch/out --report out.jsonl /data/archive\n");
    return text;
}

// Built once, on the first call. Every reader and writer walks it in the same order: the five
// Settings keys, then the sixteen rectangle keys.
const std::vector<BatchSettingRow>& BatchSettingRows()
{
    constexpr long long kIntMin = std::numeric_limits<int>::min();
    constexpr long long kIntMax = std::numeric_limits<int>::max();
    static const std::vector<BatchSettingRow> rows = [] {
        std::vector<BatchSettingRow> table = {
            {QStringLiteral("Settings/Filtering Type"), 0, 0, 1,
             "0 the low-pass convolution filter, 1 the deletion of the rectangles",
             [](BatchSettings& s, int) -> int& { return s.nFilteringType; }, 0},
            {QStringLiteral("Settings/Filter Dimension"), 0, 0, 1, "0 a 2D mask, 1 a row and a column mask (1D)",
             [](BatchSettings& s, int) -> int& { return s.nFilterDim; }, 0},
            {QStringLiteral("Settings/Filter Direction"), 0, 0, 2,
             "what a 1D filter filters: 0 rows and columns, 1 rows, 2 columns",
             [](BatchSettings& s, int) -> int& { return s.nFilterDirection; }, 0},
            {QStringLiteral("Settings/Filter Degree"), 2, 0, 5, "the filter degree minus one (2 is degree 3)",
             [](BatchSettings& s, int) -> int& { return s.nDegreeIndex; }, 0},
            {QStringLiteral("Settings/Cut Off Frequency"), 50, 1, kIntMax, "the cut-off in percent",
             [](BatchSettings& s, int) -> int& { return s.nCutOffFrequency; }, 0},
        };
        // names, meanings and fields are parallel: entry k names, explains and reaches the same
        // rectangle corner.
        const char* const names[4] = {"UX", "UY", "DX", "DY"};
        const char* const meanings[4] = {"x1 (first column) of rectangle", "y1 (first row) of rectangle",
                                         "x2 (last column) of rectangle", "y2 (last row) of rectangle"};
        // Captureless lambdas convert to these plain function pointers. The int argument picks
        // which of the four rectangles is meant.
        int& (*const fields[4])(BatchSettings&, int) = {
            [](BatchSettings& s, int i) -> int& { return s.nUX[i]; },
            [](BatchSettings& s, int i) -> int& { return s.nUY[i]; },
            [](BatchSettings& s, int i) -> int& { return s.nDX[i]; },
            [](BatchSettings& s, int i) -> int& { return s.nDY[i]; },
        };
        // Gives keys Rectangles/UX1..UX4, then UY, DX and DY. For example, Rectangles/DX3 reaches
        // nDX[2], since the key number is i + 1.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                table.push_back({QStringLiteral("Rectangles/%1%2").arg(QLatin1String(names[k])).arg(i + 1), 0, kIntMin,
                                 kIntMax, meanings[k], fields[k], i});
        return table;
    }();
    return rows;
}

// Lenient: a key that is missing, not a whole number or out of range takes its row's default, and
// no error is given.
BatchSettings ReadStoredBatchSettings(const QSettings& settings)
{
    BatchSettings out;
    for (const BatchSettingRow& row : BatchSettingRows()) {
        // Trimmed first, so " 50 " is read as 50.
        const auto n = WholeNumber(settings.value(row.strKey).toString().trimmed(), row.nMin, row.nMax);
        row.field(out, row.nIndex) = n ? static_cast<int>(*n) : row.nDefault;
    }
    return out;
}

void WriteBatchSettings(QSettings& settings, const BatchSettings& values)
{
    // The field accessors take a non-const BatchSettings, so they are called on a copy of the
    // const input.
    BatchSettings copy = values;
    for (const BatchSettingRow& row : BatchSettingRows())
        settings.setValue(row.strKey, row.field(copy, row.nIndex));
}

// Strict: an absent key keeps what out = {} gave it, not the row's default, and the first bad
// value stops the read with an error naming the file, key, value and range.
bool ReadBatchSettings(QSettings& settings, BatchSettings& out, QString& strError)
{
    out = {};
    for (const BatchSettingRow& row : BatchSettingRows()) {
        if (!settings.contains(row.strKey))
            continue;
        const QString text = settings.value(row.strKey).toString().trimmed();
        const auto n = WholeNumber(text, row.nMin, row.nMax);
        if (!n) {
            strError = QStringLiteral("Tavisco: %1: \"%2\" is \"%3\"; it takes a whole number from %4 to %5")
                           .arg(DisplayFilePath(settings.fileName()), row.strKey, QuotedValue(text))
                           .arg(row.nMin)
                           .arg(row.nMax);
            return false;
        }
        // The range check above guarantees the value fits in int.
        row.field(out, row.nIndex) = static_cast<int>(*n);
    }
    return true;
}

// Writes the merged filter settings that a run would use: the --settings file or the stored
// settings, with the command's filter options on top.
bool SaveCommandSettings(const TaviscoCommand& command, QString& strError, QStringList* pWarnings)
{
    BatchSettings values;
    if (!LoadCommandSettings(command, values, strError, pWarnings))
        return false;
    const QString target = DisplayFilePath(command.strSaveSettings);
    // A folder given as the target is refused before anything opens it.
    if (QFileInfo(command.strSaveSettings).isDir()) {
        strError = QStringLiteral("Tavisco: --save-settings %1: a folder, not a file").arg(target);
        return false;
    }
    // The filter's keys are written over those of a settings file there, and its other keys (its
    // archives, its last folder) kept: so anything there must be a settings file read whole. Any
    // other file, a FIFO or a device is left as it is.
    strError = CheckSettingsFile(command.strSaveSettings, false, QStringLiteral("--save-settings"));
    if (!strError.isEmpty())
        return false;
    // Opened in place, so keys already in the file that are not filter keys are kept.
    QSettings settings(command.strSaveSettings, QSettings::IniFormat);
    // The file is read at the first question asked of it, and only then says how that went.
    settings.allKeys();
    if (settings.status() != QSettings::NoError) {
        strError = QStringLiteral("Tavisco: --save-settings %1 is not a settings file (not made of [Section] and "
                                  "Key=value lines); it is left as it is")
                       .arg(target);
        return false;
    }
    // Only the filter rows are written. Other keys already in the file stay.
    WriteBatchSettings(settings, values);
    // The write reaches the disk only on sync, so any failure shows in the status that is checked
    // next.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        strError = QStringLiteral("Tavisco: --save-settings %1 could not be written: %2")
                       .arg(target, SettingsWriteFailure(command.strSaveSettings));
        return false;
    }
    return true;
}

namespace {

/// Whether strKey is one the dialog stores besides the filter: the last folder, the choice of
/// archive and the archive list (ArchiveList's "Archives" array).
bool IsOtherDialogKey(const QString& strKey)
{
    // Matches Archives/size and Archives/N/field, where N starts at 1 and has no leading zero, so
    // "Archives/0/Name" is reported as unknown.
    static const QRegularExpression kArchive(
        QStringLiteral("^Archives/(size|[1-9][0-9]*/(Name|AETitle|Host|Port|CallingAETitle))$"));
    return strKey == QLatin1String("Settings/Last Folder") || strKey == QLatin1String("Send/Send Outputs")
           || strKey == QLatin1String("Send/Archive") || kArchive.match(strKey).hasMatch();
}

/// A key's name for a likeness: its last part, lower case, without blanks.
QString KeyLikeness(const QString& strKey)
{
    // For example, "Settings/Filter Degree" and "Other/filterdegree" both give "filterdegree".
    // Underscores and other marks are kept.
    return strKey.section(QLatin1Char('/'), -1).toLower().remove(QLatin1Char(' '));
}

} // namespace

QStringList UnknownSettingsKeys(const QSettings& settings, const QString& strFile)
{
    QStringList warnings;
    const std::vector<BatchSettingRow>& rows = BatchSettingRows();
    // Each key is either known, belongs to the dialog, or produces one warning line.
    for (const QString& key : settings.allKeys()) {
        if (IsOtherDialogKey(key)
            || std::any_of(rows.begin(), rows.end(), [&](const BatchSettingRow& row) { return row.strKey == key; }))
            continue;
        QString warning = QStringLiteral("Tavisco: --settings %1: unknown key \"%2\" ignored")
                              .arg(DisplayFilePath(strFile), QuotedValue(key));
        // Keys are told apart by case and by section: the one a key differs from by these, or
        // by its blanks, is likely the one meant.
        const auto meant = std::find_if(rows.begin(), rows.end(), [&](const BatchSettingRow& row) {
            return KeyLikeness(row.strKey) == KeyLikeness(key);
        });
        if (meant != rows.end())
            warning += QStringLiteral(" (did you mean \"%1\"?)").arg(meant->strKey);
        warnings << warning;
    }
    return warnings;
}

bool LoadCommandSettings(const TaviscoCommand& command, BatchSettings& out, QString& strError, QStringList* pWarnings)
{
    // Reset, so keys absent from the settings keep what out = {} gives them.
    out = {};
    if (!command.strSettingsFile.isEmpty()) {
        // QSettings reads a missing or unreadable file as an empty one; a file named on the
        // command line must be there.
        strError = CheckSettingsFile(command.strSettingsFile, true, QStringLiteral("--settings"));
        if (!strError.isEmpty())
            return false;
        QSettings settings(command.strSettingsFile, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            strError = QStringLiteral("Tavisco: --settings %1: not a settings file")
                           .arg(DisplayFilePath(command.strSettingsFile));
            return false;
        }
        // An invalid value stops the run, while an unknown key only warns.
        if (!ReadBatchSettings(settings, out, strError))
            return false;
        // A key misspelt is read as missing, and takes its default: the run goes on, but says so.
        if (pWarnings)
            *pWarnings += UnknownSettingsKeys(settings, command.strSettingsFile);
    } else {
        // Every stored settings file is checked before the stored settings are read, and the first
        // problem found stops the load.
        for (const QString& file : StoredSettingsFiles(QStringLiteral("Tavisco"))) {
            strError = CheckSettingsFile(file, false, QString());
            if (!strError.isEmpty())
                return false;
        }
        // The dialog's own stored settings, read under the same names it stores them with.
        QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Tavisco"));
        if (!ReadBatchSettings(settings, out, strError))
            return false;
    }
    // The command-line values override whatever was read. A cut-off also switches to the low-pass
    // type; the parser has already ruled out giving it together with rectangles.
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
        // All four slots are copied, not just the nRects given, so every rectangle read from the
        // settings is replaced by what the command holds.
        for (int i = 0; i < 4; ++i) {
            out.nUX[i] = command.rects[i][0];
            out.nUY[i] = command.rects[i][1];
            out.nDX[i] = command.rects[i][2];
            out.nDY[i] = command.rects[i][3];
        }
    }
    return true;
}

// Reads the archive list from the same source that LoadCommandSettings uses: the --settings file
// if one is given, otherwise the stored settings.
std::vector<ArchiveAddress> LoadCommandArchives(const TaviscoCommand& command)
{
    if (!command.strSettingsFile.isEmpty()) {
        QSettings settings(command.strSettingsFile, QSettings::IniFormat);
        return ReadArchives(settings);
    }
    QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Tavisco"));
    return ReadArchives(settings);
}
