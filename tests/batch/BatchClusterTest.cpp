// What a batch over a large archive on a cluster relies on: shards chosen by name before any
// header is read, earlier outputs told apart from sources by their names and their sources,
// runs that go on where a stopped or killed one ended (--skip-existing), the settings file
// written from options, and the summary over the reports of a job.
#include "TaviscoRun.h"
#include "batch/BatchScan.h"
#include "batch/CBatchCommand.h"
#include "batch/CBatchRunner.h"
#include "batch/TaviscoCommandLine.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A report: its file lines by outcome (input paths below root), and its summary when it has one.
struct Report
{
    std::map<std::string, std::set<std::string>> byOutcome;
    std::size_t nLines = 0;
    QJsonObject summary;
    bool bSummary = false;
};

Report ReadReport(const fs::path& path, const fs::path& root)
{
    Report report;
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly))
        return report;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QLatin1String("summary"))) {
            report.summary = object.value(QLatin1String("summary")).toObject();
            report.bSummary = true;
        } else if (object.contains(QLatin1String("input"))) {
            ++report.nLines;
            report.byOutcome[object.value(QLatin1String("outcome")).toString().toStdString()].insert(
                fs::path(object.value(QLatin1String("input")).toString().toStdString())
                    .lexically_relative(root)
                    .string());
        }
    }
    return report;
}

/// The files below root, without the temporary files a killed save may leave.
std::set<std::string> FilesBelow(const fs::path& root)
{
    std::set<std::string> files;
    if (fs::exists(root))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && !IsTemporaryFileName(Q(entry.path().filename())))
                files.insert(entry.path().lexically_relative(root).string());
    return files;
}

} // namespace

// A shard's scan lists exactly the shard's files, and probes no file outside it (the scan's
// idle call comes before each probe): the shards together are the whole scan, each once.
TEST(BatchClusterTest, ShardScanProbesOnlyItsOwnFiles)
{
    TempTree tree;
    for (int i = 0; i < 48; ++i)
        tree.Write("s" + std::to_string(i % 3) + "/d" + std::to_string(i % 5) + "/IM" + std::to_string(i) + ".dcm",
                   Gray(8, 8, i));
    tree.Write("notes.txt", "x");
    tree.Write("s1/readme", "y");
    std::vector<QString> all, allOthers;
    ScanFolder(tree.Path(), all, {}, nullptr, &allOthers);
    ASSERT_EQ(all.size(), 48u);

    constexpr std::uint32_t kShards = 4;
    std::set<QString> seen;
    for (std::uint32_t k = 0; k < kShards; ++k) {
        std::vector<QString> files, others;
        std::size_t probes = 0;
        ScanFolder(
            tree.Path(), files, [&] { ++probes; }, nullptr, &others, nullptr, ShardKeep(k, kShards));
        EXPECT_EQ(probes, files.size() + others.size()) << "a file outside shard " << k << " was read";
        for (const QString& file : files) {
            const QByteArray relative = file.mid(tree.Path().size() + 1).toUtf8();
            EXPECT_EQ(ShardOfPath(relative, kShards), k) << relative.toStdString();
            EXPECT_TRUE(seen.insert(file).second) << "in two shards: " << file.toStdString();
        }
        for (const QString& other : others)
            EXPECT_TRUE(seen.insert(other).second);
        // The same shard again: the same list.
        std::vector<QString> again;
        ScanFolder(tree.Path(), again, {}, nullptr, nullptr, nullptr, ShardKeep(k, kShards));
        EXPECT_EQ(again, files);
    }
    std::set<QString> whole(all.begin(), all.end());
    whole.insert(allOthers.begin(), allOthers.end());
    EXPECT_EQ(seen, whole);
}

// The runner's scan ends at its next file once a stop is asked for, and processes nothing.
TEST(BatchClusterTest, StopEndsTheScan)
{
    TempTree tree;
    for (int i = 0; i < 20; ++i)
        tree.Write("IM" + std::to_string(i) + ".dcm", Gray(8, 8, i));
    CBatchRunner* pRunner = nullptr;
    std::size_t idles = 0;
    bool scanned = false;
    BatchCallbacks callbacks;
    callbacks.onIdle = [&] {
        if (++idles == 3)
            pRunner->SetStopRequested(true);
    };
    CBatchRunner runner(callbacks, {1, 0});
    runner.SetScanDone([&](const BatchScanResult&) { scanned = true; });
    pRunner = &runner;
    int processed = 0;
    runner.SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
        ++processed;
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    BatchJob job;
    job.strFolder = tree.Path();
    EXPECT_EQ(runner.Proceed(job), CBatchRunner::Status::Stopped);
    EXPECT_EQ(idles, 3u);
    EXPECT_FALSE(scanned);
    EXPECT_EQ(processed, 0);
    EXPECT_FALSE(runner.IsRunning());
}

// A name like an output's is an earlier output only beside its sources and only when its source
// stands beside it; under an output folder no name is passed over.
TEST(BatchClusterTest, EarlierOutputsNeedTheirSourceBeside)
{
    struct Case
    {
        const char* name;
        const char* source; ///< written beside it too; empty: none
        bool beside;        ///< outputs beside the sources (no --output)
        bool earlier;
    } const cases[] = {
        {"IM1_flt.dcm", "IM1.dcm", true, true},
        {"IM1_flt.dcm", "", true, false},
        {"IM1_flt.dcm", "IM1.dcm", false, false},
        {"CT_n2", "CT", true, true},
        {"CT_n2", "", true, false},
        {"knee_fltr.dcm", "", true, false},
        {"knee_fltr.dcm", "knee.dcm", true, false},
        {"scan.dicom_n2", "scan.dicom", true, true},
        {"a_flt.b_flt.dcm", "a_flt.b.dcm", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " beside " + c.source);
        TempTree tree;
        tree.Write(c.name, "x");
        if (*c.source)
            tree.Write(c.source, "x");
        OutputPlace place;
        if (!c.beside) {
            place.strSourceRoot = tree.Path();
            place.strOutputRoot = tree.Path("out");
        }
        EXPECT_EQ(IsEarlierOutput(tree.Path(c.name), place), c.earlier);
    }

    // Through the command line: beside the sources the true earlier output gets its line and is
    // counted as skipped; the look-alikes are filtered; with --output all are.
    TempTree tree;
    tree.Write("src/knee_fltr.dcm", Gray(16, 16, 1));
    tree.Write("src/CT_n2", Gray(16, 16, 2));
    tree.Write("src/IM1.dcm", Gray(16, 16, 3));
    tree.Write("src/IM1_flt.dcm", Gray(16, 16, 4));
    const fs::path src = tree.Root() / "src";
    RunResult out = RunTavisco({QStringLiteral("--output"), Q(tree.Root() / "out"), QStringLiteral("--report"),
                                Q(tree.Root() / "out.jsonl"), Q(src)});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(FilesBelow(tree.Root() / "out"),
              (std::set<std::string>{"knee_fltr_flt.dcm", "CT_n2_n2", "IM1_flt.dcm", "IM1_flt_flt.dcm"}));
    EXPECT_EQ(ReadReport(tree.Root() / "out.jsonl", src).byOutcome["written"].size(), 4u);

    RunResult beside = RunTavisco({QStringLiteral("--report"), Q(tree.Root() / "beside.jsonl"), Q(src)});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find("IM1_flt.dcm (0.00 sec) - skipped: output of an earlier batch"), std::string::npos)
        << beside.out;
    const Report report = ReadReport(tree.Root() / "beside.jsonl", src);
    EXPECT_EQ(report.byOutcome.at("written"), (std::set<std::string>{"CT_n2", "IM1.dcm", "knee_fltr.dcm"}));
    EXPECT_EQ(report.byOutcome.at("skipped"), (std::set<std::string>{"IM1_flt.dcm"}));
    EXPECT_EQ(report.summary.value(QLatin1String("skipped")).toInt(), 1);
    EXPECT_NE(beside.err.find("3 written, 0 existing, 0 not saved, 1 skipped"), std::string::npos) << beside.err;
}

// A file larger than the whole budget says what it needs, the budget, and where that came from.
TEST(BatchClusterTest, TooLargeNamesTheNeedAndTheBudget)
{
    CMemoryBudget given(std::uint64_t{192} << 20);
    given.m_strSource = QStringLiteral("--memory");
    EXPECT_EQ(TooLargeReason(std::uint64_t{220} << 20, given),
              QStringLiteral("too large: needs 220 MiB, the budget is 192 MiB (--memory)"));
    CMemoryBudget half(1000);
    EXPECT_EQ(TooLargeReason((std::uint64_t{1} << 20) + 1, half),
              QStringLiteral("too large: needs 2 MiB, the budget is 1000 bytes (half the memory)"));
}

// The settings the dialog stores, --save-settings writes and --settings reads are one table:
// what options make, saved and read back, is what a run with the options would use, and the
// file is read the way the dialog reads it.
TEST(BatchClusterTest, SettingsRoundTrip)
{
    TempTree tree;
    const QString file = tree.Path("saved.conf");
    RunResult saved = RunTavisco({QStringLiteral("--degree"), QStringLiteral("4"), QStringLiteral("--dimension"),
                                  QStringLiteral("1d"), QStringLiteral("--direction"), QStringLiteral("rows"),
                                  QStringLiteral("--low-pass"), QStringLiteral("30"), QStringLiteral("--save-settings"),
                                  file});
    ASSERT_EQ(saved.status, 0) << saved.err;
    {
        QSettings settings(file, QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("Settings/Filter Degree")).toInt(), 3); // the degree minus one
        EXPECT_EQ(settings.value(QStringLiteral("Settings/Cut Off Frequency")).toInt(), 30);
        EXPECT_EQ(settings.allKeys().size(), static_cast<qsizetype>(BatchSettingRows().size()));
        const BatchSettings dialog = ReadStoredBatchSettings(settings);
        EXPECT_EQ(dialog.nDegreeIndex, 3);
        EXPECT_EQ(dialog.nFilterDim, 1);
        EXPECT_EQ(dialog.nFilterDirection, 1);
        EXPECT_EQ(dialog.nCutOffFrequency, 30);
    }
    TaviscoCommand command;
    command.strSettingsFile = file;
    BatchSettings read;
    QString error;
    ASSERT_TRUE(LoadCommandSettings(command, read, error)) << error.toStdString();
    EXPECT_EQ(read.nDegreeIndex, 3);
    EXPECT_EQ(read.nFilterDim, 1);
    EXPECT_EQ(read.nCutOffFrequency, 30);

    // Rectangles the dialog stores come back whole; saving again over the file keeps only them.
    BatchSettings rects;
    rects.nFilteringType = 1;
    rects.nUX[2] = -5;
    rects.nDY[3] = 70000;
    {
        QSettings settings(tree.Path("dialog.conf"), QSettings::IniFormat);
        WriteBatchSettings(settings, rects);
    }
    RunResult again = RunTavisco(
        {QStringLiteral("--settings"), tree.Path("dialog.conf"), QStringLiteral("--save-settings"), file});
    ASSERT_EQ(again.status, 0) << again.err;
    QSettings settings(file, QSettings::IniFormat);
    const BatchSettings back = ReadStoredBatchSettings(settings);
    EXPECT_EQ(back.nFilteringType, 1);
    EXPECT_EQ(back.nUX[2], -5);
    EXPECT_EQ(back.nDY[3], 70000);
    EXPECT_EQ(back.nCutOffFrequency, 50);

    // Out of range in a file: the dialog takes the default, the command line refuses it.
    tree.Write("bad.conf", "[Settings]\nFilter Degree=6\n");
    QSettings bad(tree.Path("bad.conf"), QSettings::IniFormat);
    EXPECT_EQ(ReadStoredBatchSettings(bad).nDegreeIndex, 2);
    EXPECT_FALSE(ReadBatchSettings(bad, read, error));
    // A folder is no file to save to, and no run needs a folder.
    EXPECT_EQ(RunTavisco({QStringLiteral("--save-settings"), tree.Path()}).status, 2);
    EXPECT_EQ(RunTavisco({QStringLiteral("--save-settings"), file, tree.Path()}).status, 2);
}

// --save-settings writes the filter's keys over a settings file and keeps its other keys (its
// archives, its last folder). Any other file there, a link's target or a device node is
// refused with its name and why, and left as it is; a file that cannot be written says the
// system's reason, and a file written is never said not to be.
TEST(BatchClusterTest, SaveSettingsWritesOnlyOverASettingsFile)
{
    TempTree tree;
    const fs::path root = tree.Root();
    tree.Write("img.dcm", Gray(16, 16, 1));
    tree.Write("run.jsonl", "{\"run\":{\"shard\":\"0/1\",\"folder\":\"x\"}}\n{\"input\":\"/a.dcm\"}\n");
    tree.Write("notes.txt", "my notes\n");
    fs::create_symlink("notes.txt", root / "link.conf");
    // A device node of the null device, where this user may make one.
    const bool bDevice = mknod((root / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const struct
    {
        const char* file;
        const char* why;
    } refused[] = {
        {"img.dcm", "is not a settings file (not text); it is left as it is"},
        {"run.jsonl", "is not a settings file (not made of [Section] and Key=value lines)"},
        {"link.conf", "is not a settings file (not made of"},
        {"null", "is not a settings file (a device, not a regular file)"},
        {"notes.txt/x.conf", "could not be written: not a directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        if (!bDevice && std::string(c.file) == "null")
            continue;
        const std::string img = ReadFile(root / "img.dcm"), run = ReadFile(root / "run.jsonl");
        const RunResult saved = RunTavisco(
            {QStringLiteral("--low-pass"), QStringLiteral("20"), QStringLiteral("--save-settings"), Q(root / c.file)});
        EXPECT_EQ(saved.status, 2) << saved.err;
        EXPECT_EQ(saved.err.rfind("Tavisco: --save-settings " + (root / c.file).string(), 0), 0u) << saved.err;
        EXPECT_NE(saved.err.find(c.why), std::string::npos) << saved.err;
        EXPECT_EQ(ReadFile(root / "img.dcm"), img);
        EXPECT_EQ(ReadFile(root / "run.jsonl"), run);
        EXPECT_EQ(ReadFile(root / "notes.txt"), "my notes\n");
        EXPECT_TRUE(fs::is_symlink(root / "link.conf"));
        if (bDevice)
            EXPECT_TRUE(fs::is_character_file(root / "null"));
    }

    tree.Write("f.conf", "[Settings]\nCut Off Frequency=30\nLast Folder=/data\n[Archives]\nsize=1\n1\\Name=PACS\n"
                         "1\\AETitle=PACS\n1\\Host=127.0.0.1\n1\\Port=104\n");
    const RunResult saved = RunTavisco({QStringLiteral("--settings"), Q(root / "f.conf"), QStringLiteral("--degree"),
                                        QStringLiteral("4"), QStringLiteral("--save-settings"), Q(root / "f.conf")});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    QSettings settings(Q(root / "f.conf"), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Settings/Filter Degree")).toInt(), 3);
    EXPECT_EQ(settings.value(QStringLiteral("Settings/Cut Off Frequency")).toInt(), 30);
    EXPECT_EQ(settings.value(QStringLiteral("Settings/Last Folder")).toString(), QStringLiteral("/data"));
    TaviscoCommand command;
    command.strSettingsFile = Q(root / "f.conf");
    const std::vector<ArchiveAddress> archives = LoadCommandArchives(command);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].strName, QStringLiteral("PACS"));
    EXPECT_EQ(archives[0].nPort, 104);
}

// The manual names every key of the settings file.
TEST(BatchClusterTest, ManualListsEverySettingsKey)
{
    const std::string manual = ReadFile(fs::path(FREMORA_SOURCE_DIR) / "docs" / "manual.md");
    ASSERT_FALSE(manual.empty());
    for (const BatchSettingRow& row : BatchSettingRows()) {
        const QString name = row.strKey.section(QLatin1Char('/'), 1);
        // The rectangles are listed as one row per corner (UX1 .. UX4).
        const std::string key = name.startsWith(QLatin1String("U")) || name.startsWith(QLatin1String("D"))
                                    ? name.left(2).toStdString() + "1"
                                    : name.toStdString();
        EXPECT_NE(manual.find("`" + key), std::string::npos) << key;
    }
}

namespace {

void WriteLines(const fs::path& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path);
    for (const std::string& line : lines)
        out << line << '\n';
}

std::string Summary(const char* shard, int files, int written, int notSaved, bool complete, int status)
{
    return std::string("{\"summary\":{\"shard\":\"") + shard + "\",\"files\":" + std::to_string(files)
           + ",\"written\":" + std::to_string(written) + ",\"existing\":0,\"not_saved\":" + std::to_string(notSaved)
           + ",\"skipped\":0,\"complete\":" + (complete ? "true" : "false") + ",\"status\":" + std::to_string(status)
           + "}}";
}

std::string RunHead(const char* shard, const char* folder = "/in", const char* resolved = nullptr)
{
    return std::string("{\"run\":{\"shard\":\"") + shard + "\",\"folder\":\"" + folder + "\""
           + (resolved ? std::string(",\"folder_path\":\"") + resolved + "\"" : std::string()) + "}}";
}

std::string Line(const char* input, const char* outcome, const char* reason = nullptr)
{
    return std::string("{\"input\":\"") + input + "\",\"output\":null,\"outcome\":\"" + outcome
           + "\",\"reason\":" + (reason ? std::string("\"") + reason + "\"" : "null") + ",\"seconds\":0.1}";
}

} // namespace

// --summary over the reports of a job of four shards: one complete, one killed and rerun to the
// end, one killed (no summary), one stopped by SIGTERM, and then one missing.
TEST(BatchClusterTest, SummaryOfAJob)
{
    TempTree tree;
    const fs::path r = tree.Root();
    WriteLines(r / "report-0-0.jsonl", {RunHead("0/4"), Line("/in/a", "written"), Summary("0/4", 1, 1, 0, true, 0)});
    WriteLines(r / "report-1-0.jsonl", {RunHead("1/4"), Line("/in/b", "written")});
    WriteLines(r / "report-1-1.jsonl",
               {RunHead("1/4"), Line("/in/b", "existing"), Line("/in/c", "written"), Summary("1/4", 2, 1, 0, true, 0)});
    WriteLines(r / "report-2-0.jsonl", {RunHead("2/4"), Line("/in/d", "written"), "{\"input\":\"/in/e\",\"outc"});
    WriteLines(r / "report-3-0.jsonl",
               {RunHead("3/4"), Line("/in/f", "not-saved", "no space left on device"),
                Line("/in/notes.txt", "skipped", "not a DICOM image"), Summary("3/4", 2, 0, 1, false, 143)});
    const auto summarize = [&](const std::vector<std::string>& names) {
        QStringList args{QStringLiteral("--summary")};
        for (const std::string& name : names)
            args << Q(r / name);
        return RunTavisco(args);
    };

    RunResult all = summarize(
        {"report-0-0.jsonl", "report-1-0.jsonl", "report-1-1.jsonl", "report-2-0.jsonl", "report-3-0.jsonl"});
    EXPECT_EQ(all.status, 1) << all.out << all.err;
    EXPECT_NE(all.out.find("2 of 4 shards complete"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("3 files, 2 written, 0 existing"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("incomplete (running, stopped or killed): 2 3"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("no space left on device\t/in/f"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("not a DICOM image"), std::string::npos) << all.out;

    RunResult missing = summarize({"report-0-0.jsonl", "report-1-1.jsonl"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("missing (no report): 2 3"), std::string::npos) << missing.out;

    // Every shard complete and nothing failed: 0.
    WriteLines(r / "report-2-1.jsonl", {RunHead("2/4"), Summary("2/4", 2, 2, 0, true, 0)});
    WriteLines(r / "report-3-1.jsonl", {RunHead("3/4"), Summary("3/4", 2, 1, 0, true, 0)});
    RunResult done = summarize({"report-0-0.jsonl", "report-1-0.jsonl", "report-1-1.jsonl", "report-2-0.jsonl",
                                "report-2-1.jsonl", "report-3-0.jsonl", "report-3-1.jsonl"});
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("4 of 4 shards complete"), std::string::npos) << done.out;

    // A file that is no report, or reports of different splits: 2.
    tree.Write("other.txt", "hello\n");
    EXPECT_EQ(summarize({"report-0-0.jsonl", "other.txt"}).status, 2);
    WriteLines(r / "eight.jsonl", {RunHead("5/8"), Summary("5/8", 0, 0, 0, true, 0)});
    EXPECT_EQ(summarize({"report-0-0.jsonl", "eight.jsonl"}).status, 2);
}

// A report tells of its last run: a rerun added to it and killed before its summary leaves the
// shard incomplete, and one that ended leaves none of the earlier run's files behind. Reports
// of different folders are no one job, however their shards add up.
TEST(BatchClusterTest, SummaryTakesAReportByItsLastRunAndAJobByItsFolder)
{
    const struct
    {
        const char* name;
        std::vector<std::vector<std::string>> reports;
        int status;
        const char* out;    ///< in standard output
        const char* notOut; ///< never in standard output (nullptr: no such text)
        const char* err;    ///< in standard error (nullptr: nothing there)
    } cases[] = {
        {"KilledRerun",
         {{RunHead("0/1"), Line("/in/a", "written"), Summary("0/1", 1, 1, 0, true, 0), RunHead("0/1"),
           Line("/in/b", "written")}},
         1,
         "incomplete (running, stopped or killed): 0\n  1 files ended so far",
         "1 of 1 shards complete",
         nullptr},
        {"RerunToTheEnd",
         {{RunHead("0/1"), Line("/in/a", "not-saved", "no space left on device"), RunHead("0/1"),
           Line("/in/a", "written"), Summary("0/1", 1, 1, 0, true, 0)}},
         0,
         "1 of 1 shards complete",
         "no space left on device",
         nullptr},
        {"TwoFolders",
         {{RunHead("0/2", "/in"), Summary("0/2", 1, 1, 0, true, 0)},
          {RunHead("1/2", "/other"), Summary("1/2", 1, 1, 0, true, 0)}},
         2,
         "",
         "shards complete",
         "over the folder /in, "},
        {"OneFolderTypedTwoWays",
         {{RunHead("0/2", "/in/"), Summary("0/2", 1, 1, 0, true, 0)},
          {RunHead("1/2", "/x/../in"), Summary("1/2", 1, 1, 0, true, 0)}},
         0,
         "2 of 2 shards complete",
         nullptr,
         nullptr},
        {"RelativeNamesOfUnknownPlace",
         {{RunHead("0/2", "data"), Summary("0/2", 1, 1, 0, true, 0)},
          {RunHead("1/2", "/in"), Summary("1/2", 1, 1, 0, true, 0)}},
         0,
         "2 of 2 shards complete",
         nullptr,
         nullptr},
        {"ResolvedFoldersAgree",
         {{RunHead("0/2", "data", "/in"), Summary("0/2", 1, 1, 0, true, 0)},
          {RunHead("1/2", "/link", "/in"), Summary("1/2", 1, 1, 0, true, 0)}},
         0,
         "2 of 2 shards complete",
         nullptr,
         nullptr},
        {"ResolvedFoldersDiffer",
         {{RunHead("0/2", "data", "/in"), Summary("0/2", 1, 1, 0, true, 0)},
          {RunHead("1/2", "data", "/other"), Summary("1/2", 1, 1, 0, true, 0)}},
         2,
         "",
         "shards complete",
         "over the folder data, "},
        {"FolderOfTheLastRun",
         {{RunHead("0/2", "/other"), RunHead("0/2", "/in"), Summary("0/2", 1, 1, 0, true, 0)},
          {RunHead("1/2", "/in"), Summary("1/2", 1, 1, 0, true, 0)}},
         0,
         "2 of 2 shards complete",
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        QStringList args{QStringLiteral("--summary")};
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            const fs::path path = tree.Root() / ("report-" + std::to_string(i) + ".jsonl");
            WriteLines(path, c.reports[i]);
            args << Q(path);
        }
        const RunResult run = RunTavisco(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        if (c.notOut)
            EXPECT_EQ(run.out.find(c.notOut), std::string::npos) << run.out;
        if (c.err)
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
}

// Shards of one job given the folder in different spellings (through a link, with a trailing
// slash) add up to that job; the reports name the folder itself beside what was typed.
TEST(BatchClusterTest, ShardsOfOneFolderTypedDifferentlyAreOneJob)
{
    TempTree tree;
    for (int i = 0; i < 6; ++i)
        tree.Write("data/IM" + std::to_string(i) + ".dcm", Gray(8, 8, i));
    fs::create_directory_symlink(tree.Root() / "data", tree.Root() / "link");
    const std::string spellings[] = {(tree.Root() / "link").string() + "/", (tree.Root() / "data").string()};
    QStringList summary{QStringLiteral("--summary")};
    for (int k = 0; k < 2; ++k) {
        const fs::path report = tree.Root() / ("r" + std::to_string(k) + ".jsonl");
        const RunResult run = RunTavisco({QStringLiteral("--shard"), QStringLiteral("%1/2").arg(k),
                                          QStringLiteral("--output"), Q(tree.Root() / "out"),
                                          QStringLiteral("--report"), Q(report), QString::fromStdString(spellings[k])});
        ASSERT_EQ(run.status, 0) << run.err;
        summary << Q(report);
    }
    const RunResult run = RunTavisco(summary);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("2 of 2 shards complete"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

// An output whose path is longer than the system takes whole (the source's is not) is
// written by descriptors from the output folder down; --skip-existing finds it the same way,
// so a resume passes it over instead of filtering it again.
TEST(BatchClusterTest, SkipExistingFindsAnOutputPastThePathLimit)
{
    TempTree tree;
    const fs::path root = tree.Root();
    fs::path folder = root / "src";
    while (folder.native().size() + 201 + 30 < 4000)
        folder /= std::string(200, 'd');
    const fs::path source = folder / (std::string(3999 - folder.native().size() - 1 - 4, 'f') + ".dcm");
    ASSERT_EQ(source.native().size(), 3999u);
    fs::create_directories(folder);
    std::ofstream(source, std::ios::binary) << Gray(16, 16, 1);
    const fs::path out = root / ("out-" + std::string(100, 'x'));
    for (const char* outcome : {"written", "existing"}) {
        SCOPED_TRACE(outcome);
        const fs::path report = root / (std::string(outcome) + ".jsonl");
        const RunResult run = RunTavisco({QStringLiteral("--quiet"), QStringLiteral("--skip-existing"),
                                          QStringLiteral("--output"), Q(out), QStringLiteral("--report"), Q(report),
                                          Q(root / "src")});
        EXPECT_EQ(run.status, 0) << run.err;
        const Report lines = ReadReport(report, root / "src");
        EXPECT_EQ(lines.nLines, 1u);
        EXPECT_EQ(lines.byOutcome.count(outcome), 1u) << ReadFile(report);
    }
}

#ifdef TAVISCO_PROGRAM
namespace {

pid_t StartProgram(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<char*> argv;
    std::string program = TAVISCO_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

// A run stopped by SIGTERM or killed by SIGKILL, then run again with --skip-existing: every
// source is filtered exactly once across the runs, and the outputs are those of one run.
TEST(BatchClusterTest, SkipExistingGoesOnAfterAStopOrAKill)
{
    constexpr int kFiles = 30;
    TempTree tree;
    for (int i = 0; i < kFiles; ++i)
        tree.Write("in/d" + std::to_string(i % 3) + "/IM" + std::to_string(i) + ".dcm", Gray(512, 512, i, 16));
    const fs::path in = tree.Root() / "in";
    // The outputs of one whole run, to compare with.
    ASSERT_EQ(
        RunTavisco({QStringLiteral("--quiet"), QStringLiteral("--output"), Q(tree.Root() / "whole"), Q(in)}).status, 0);
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const fs::path out = tree.Root() / ("out" + std::to_string(signal));
        const fs::path first = tree.Root() / ("first" + std::to_string(signal));
        const pid_t pid = StartProgram(
            {"--threads", "2", "--output", out.string(), "--report", first.string(), in.string()},
            (tree.Root() / "log").string());
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadFile(first).find("\"input\"") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        Report killed = ReadReport(first, in);
        const std::set<std::string> there = FilesBelow(out);
        ASSERT_GE(there.size(), 1u);
        ASSERT_LT(there.size(), static_cast<std::size_t>(kFiles)) << "the run ended before the signal";
        if (signal == SIGTERM) {
            EXPECT_EQ(WEXITSTATUS(status), 143);
            ASSERT_TRUE(killed.bSummary);
            EXPECT_FALSE(killed.summary.value(QLatin1String("complete")).toBool());
            EXPECT_EQ(killed.summary.value(QLatin1String("status")).toInt(), 143);
        } else {
            EXPECT_FALSE(killed.bSummary) << "a killed run has no summary";
        }

        const fs::path second = tree.Root() / ("second" + std::to_string(signal));
        const RunResult rerun = RunTavisco({QStringLiteral("--skip-existing"), QStringLiteral("--output"), Q(out),
                                            QStringLiteral("--report"), Q(second), Q(in)});
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        Report resumed = ReadReport(second, in);
        // What the first run left is passed over, the rest is written, nothing twice.
        std::set<std::string> existing, written;
        for (const std::string& input : resumed.byOutcome["existing"])
            existing.insert(fs::path(input).replace_filename(fs::path(input).stem().string() + "_flt.dcm").string());
        EXPECT_EQ(existing, there);
        EXPECT_EQ(resumed.byOutcome["existing"].size() + resumed.byOutcome["written"].size(),
                  static_cast<std::size_t>(kFiles));
        for (const std::string& input : resumed.byOutcome["written"])
            EXPECT_EQ(killed.byOutcome["written"].count(input), 0u) << input << " filtered twice";
        EXPECT_TRUE(resumed.summary.value(QLatin1String("complete")).toBool());
        EXPECT_EQ(resumed.summary.value(QLatin1String("existing")).toInt(), static_cast<int>(there.size()));
        // The same pixels as one whole run (the pixel data end each file).
        EXPECT_EQ(FilesBelow(out), FilesBelow(tree.Root() / "whole"));
        for (const std::string& name : FilesBelow(out)) {
            const std::string a = ReadFile(out / name), b = ReadFile(tree.Root() / "whole" / name);
            const std::size_t pixels = 512 * 512 * 2;
            ASSERT_GE(std::min(a.size(), b.size()), pixels);
            EXPECT_EQ(a.substr(a.size() - pixels), b.substr(b.size() - pixels)) << name;
        }
    }

    // A source newer than its output is filtered again.
    const fs::path out = tree.Root() / ("out" + std::to_string(SIGTERM));
    const fs::path source = in / "d0" / "IM0.dcm";
    const auto later = fs::last_write_time(out / "d0" / "IM0_flt.dcm") + std::chrono::seconds(5);
    fs::last_write_time(source, later);
    const RunResult touched = RunTavisco({QStringLiteral("--skip-existing"), QStringLiteral("--output"), Q(out),
                                          QStringLiteral("--report"), Q(tree.Root() / "touched"), Q(in)});
    EXPECT_EQ(touched.status, 0);
    EXPECT_EQ(ReadReport(tree.Root() / "touched", in).byOutcome["written"], (std::set<std::string>{"d0/IM0.dcm"}));
}
#endif

// An output written over in place (here it has a second hard link) by a run killed part way
// is never taken as there by a resume: whatever point the kill came at, the file does not open
// until its last byte is written; a write that ends is taken. Outputs with and without a
// preamble alike.
TEST(BatchClusterTest, AnOutputKilledWhileWrittenInPlaceIsNotTakenAsThere)
{
    const std::string withPreamble = Gray(16, 16, 2);
    const std::string older = Gray(16, 16, 1);
    ASSERT_EQ(older.size(), withPreamble.size());
    const std::string bare = withPreamble.substr(132);
    struct Case
    {
        const char* name;
        const std::string* content;
        std::size_t cut; ///< bytes the writer gives before its process is killed; npos: none
        bool current;
    } const cases[] = {
        {"preamble, killed in its opening", &withPreamble, 40, false},
        {"preamble, killed half way", &withPreamble, withPreamble.size() / 2, false},
        {"preamble, killed before its last byte", &withPreamble, withPreamble.size() - 1, false},
        {"preamble, whole", &withPreamble, std::string::npos, true},
        {"no preamble, killed half way", &bare, bare.size() / 2, false},
        {"no preamble, whole", &bare, std::string::npos, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.Write("in/IM.dcm", Gray(16, 16, 3));
        // The earlier output, whole, newer than its source, with a second link that makes the
        // next write go in place.
        const std::string earlier = c.content == &bare ? older.substr(132) : older;
        tree.Write("out/IM_flt.dcm", earlier);
        const fs::path output = tree.Root() / "out" / "IM_flt.dcm";
        fs::create_hard_link(output, tree.Root() / "kept.dcm");
        const OutputPlace place{tree.Path("in"), tree.Path("out")};
        ASSERT_TRUE(HasCurrentOutput(tree.Path("in/IM.dcm"), place)) << "the earlier output is taken";

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int calls = 0;
            const std::string& content = *c.content;
            const std::size_t cut = c.cut;
            WriteFileReplacing(Q(output), LinkAtPath::Replace, [&](std::FILE* pStream) {
                // The first call measures; the second writes the file.
                if (++calls == 2 && cut != std::string::npos) {
                    std::fwrite(content.data(), 1, cut, pStream);
                    std::fflush(pStream);
                    raise(SIGKILL);
                }
                return std::fwrite(content.data(), 1, content.size(), pStream) == content.size();
            });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(c.cut == std::string::npos, WIFEXITED(status)) << status;
        EXPECT_EQ(fs::hard_link_count(output), 2u) << "not written in place";
        EXPECT_EQ(HasCurrentOutput(tree.Path("in/IM.dcm"), place), c.current);
        if (c.current)
            EXPECT_EQ(ReadFile(output), *c.content);
    }
}
