#include "batch/BatchSummary.h"

#include "platform/FilePath.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace {

/// A file line that is no failure: what the scan met that is not an image to filter.
bool IsHarmlessSkip(const QString& strReason)
{
    return strReason == QLatin1String("not a DICOM image") || strReason == QLatin1String("output of an earlier batch");
}

/// One report by its last run: the run's shard and folder, its file lines that did not write an
/// output, and its summary when the run got to the end.
struct ReportRun
{
    QString strPath;
    std::uint32_t nShard = 0;
    std::uint32_t nShards = 0;
    QString strFolder; ///< the FOLDER the run was given, as its run line names it
    bool bFolder = false;
    QString strFolderPath;  ///< that folder with every link and dot resolved; empty when not named
    std::size_t nLines = 0; ///< file lines so far
    std::vector<QJsonObject> vNotWritten;
    std::optional<QJsonObject> summary;
};

bool ParseShard(const QString& strText, std::uint32_t& nShard, std::uint32_t& nShards)
{
    const QStringList parts = strText.split(QLatin1Char('/'));
    bool ok1 = false, ok2 = false;
    if (parts.size() != 2)
        return false;
    nShard = parts[0].toUInt(&ok1);
    nShards = parts[1].toUInt(&ok2);
    return ok1 && ok2 && nShards > 0 && nShard < nShards;
}

/// Reads one report; false with strError when it is not one.
bool ReadReport(const QString& strPath, ReportRun& run, QString& strError)
{
    QFile file(strPath);
    if (!OpenRegularFile(file)) {
        strError = QStringLiteral("no readable report");
        return false;
    }
    run.strPath = strPath;
    bool bShard = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // A run killed while writing may leave a last line cut short: that run is incomplete.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QLatin1String("run"))) {
            // A report is added to by every run given it: a later run's line starts that run, and
            // what the runs before it did (a summary above all) no longer says where the shard is.
            const QJsonObject head = object.value(QLatin1String("run")).toObject();
            bShard = ParseShard(head.value(QLatin1String("shard")).toString(), run.nShard, run.nShards);
            run.bFolder = head.value(QLatin1String("folder")).isString();
            run.strFolder = head.value(QLatin1String("folder")).toString();
            run.strFolderPath = head.value(QLatin1String("folder_path")).toString();
            run.nLines = 0;
            run.vNotWritten.clear();
            run.summary.reset();
        } else if (object.contains(QLatin1String("summary"))) {
            run.summary = object.value(QLatin1String("summary")).toObject();
        } else if (object.contains(QLatin1String("input"))) {
            ++run.nLines;
            const QString outcome = object.value(QLatin1String("outcome")).toString();
            if (outcome == QLatin1String("not-saved")
                || (outcome == QLatin1String("skipped")
                    && !IsHarmlessSkip(object.value(QLatin1String("reason")).toString())))
                run.vNotWritten.push_back(object);
        }
    }
    if (!bShard) {
        strError = QStringLiteral("not a Tavisco report (no run line naming its shard)");
        return false;
    }
    return true;
}

bool IsComplete(const ReportRun& run)
{
    return run.summary && run.summary->value(QLatin1String("complete")).toBool();
}

void Print(std::FILE* pFile, const QString& strLine)
{
    const QByteArray bytes = strLine.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), pFile);
}

QString ShardList(const std::vector<std::uint32_t>& vShards)
{
    QStringList parts;
    for (std::uint32_t shard : vShards)
        parts << QString::number(shard);
    return parts.join(QLatin1Char(' '));
}

} // namespace

int SummarizeReports(const QStringList& vReports, std::FILE* pOut, std::FILE* pErr)
{
    std::vector<ReportRun> runs;
    bool bUnreadable = false;
    for (const QString& path : vReports) {
        ReportRun run;
        QString error;
        if (!ReadReport(path, run, error)) {
            Print(pErr, QStringLiteral("Tavisco: --summary %1: %2").arg(DisplayFilePath(path), error));
            bUnreadable = true;
            continue;
        }
        runs.push_back(std::move(run));
    }
    std::fflush(pErr);
    if (runs.empty())
        return 2;
    const std::uint32_t nShards = runs.front().nShards;
    for (const ReportRun& run : runs)
        if (run.nShards != nShards) {
            Print(pErr, QStringLiteral("Tavisco: --summary: %1 splits the tree in %2 shards, %3 in %4; give the "
                                       "reports of one job")
                            .arg(DisplayFilePath(runs.front().strPath))
                            .arg(nShards)
                            .arg(DisplayFilePath(run.strPath))
                            .arg(run.nShards));
            std::fflush(pErr);
            return 2;
        }
    // Shards of different folders are no one job, however their counts agree. The folder as
    // typed differs between shards of one job (a relative name, a trailing slash, a link), so the
    // resolved path decides; an older report without it is compared only by an absolute name.
    const auto differ = [](const ReportRun& a, const ReportRun& b) {
        if (!a.strFolderPath.isEmpty() && !b.strFolderPath.isEmpty())
            return a.strFolderPath != b.strFolderPath;
        if (QDir::isAbsolutePath(a.strFolder) && QDir::isAbsolutePath(b.strFolder))
            return QDir::cleanPath(a.strFolder) != QDir::cleanPath(b.strFolder);
        return false; // relative to where each run started: no telling
    };
    const auto named = std::find_if(runs.begin(), runs.end(), [](const ReportRun& run) { return run.bFolder; });
    for (const ReportRun& run : runs)
        if (named != runs.end() && run.bFolder && differ(run, *named)) {
            Print(pErr, QStringLiteral("Tavisco: --summary: %1 is a run over the folder %2, %3 over %4; give the "
                                       "reports of one job")
                            .arg(DisplayFilePath(named->strPath), named->strFolder, DisplayFilePath(run.strPath),
                                 run.strFolder));
            std::fflush(pErr);
            return 2;
        }

    // Each shard by its last complete run, or else by its last run so far.
    std::map<std::uint32_t, const ReportRun*> chosen;
    for (const ReportRun& run : runs) {
        const ReportRun*& pChosen = chosen[run.nShard];
        if (!pChosen || IsComplete(run) || !IsComplete(*pChosen))
            pChosen = &run;
    }
    std::vector<std::uint32_t> missing, incomplete, failed;
    long long totals[5] = {};
    const char* const keys[5] = {"files", "written", "existing", "not_saved", "skipped"};
    std::size_t nRunningLines = 0;
    for (std::uint32_t shard = 0; shard < nShards; ++shard) {
        const auto it = chosen.find(shard);
        if (it == chosen.end()) {
            missing.push_back(shard);
            continue;
        }
        const ReportRun& run = *it->second;
        if (!IsComplete(run)) {
            incomplete.push_back(shard);
            nRunningLines += run.nLines;
            continue;
        }
        for (int k = 0; k < 5; ++k)
            totals[k] += run.summary->value(QLatin1String(keys[k])).toInteger();
        if (run.summary->value(QLatin1String("status")).toInt(-1) != 0)
            failed.push_back(shard);
    }

    const std::size_t nDone = nShards - missing.size() - incomplete.size();
    Print(pOut, QStringLiteral("%1 of %2 shards complete").arg(nDone).arg(nShards));
    Print(pOut, QStringLiteral("complete shards: %1 files, %2 written, %3 existing, %4 not saved, %5 skipped")
                    .arg(totals[0])
                    .arg(totals[1])
                    .arg(totals[2])
                    .arg(totals[3])
                    .arg(totals[4]));
    if (!incomplete.empty()) {
        Print(pOut, QStringLiteral("incomplete (running, stopped or killed): %1").arg(ShardList(incomplete)));
        Print(pOut, QStringLiteral("  %1 files ended so far in their last runs").arg(nRunningLines));
    }
    if (!missing.empty())
        Print(pOut, QStringLiteral("missing (no report): %1").arg(ShardList(missing)));
    if (!failed.empty())
        Print(pOut, QStringLiteral("with files not written: %1").arg(ShardList(failed)));
    // The files that did not get an output, from each shard's chosen run.
    bool bHead = false;
    for (const auto& [shard, pRun] : chosen)
        for (const QJsonObject& line : pRun->vNotWritten) {
            if (!bHead)
                Print(pOut, QStringLiteral("files not written:"));
            bHead = true;
            Print(pOut, QStringLiteral("  %1\t%2\t%3")
                            .arg(line.value(QLatin1String("outcome")).toString(),
                                 line.value(QLatin1String("reason")).toString(),
                                 line.value(QLatin1String("input")).toString()));
        }
    std::fflush(pOut);
    if (bUnreadable)
        return 2;
    return missing.empty() && incomplete.empty() && failed.empty() ? 0 : 1;
}
