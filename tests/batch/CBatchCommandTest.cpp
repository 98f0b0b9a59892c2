// Batches run from the command line: report lines for each outcome, exit statuses, --output
// beside a source tree that must stay as it is, shards, and the program itself without a
// display and stopped by SIGTERM.
#include "TaviscoRun.h"
#include "DecisionFiles.h"
#include "PeerRunner.h"
#include "batch/BatchNames.h"
#include "batch/CBatchCommand.h"
#include "batch/CBatchFilter.h"
#include "dicom/CDicomHeader.h"
#include "pixel/file/CDicomFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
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
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// The report's lines by input path below root.
std::map<std::string, QJsonObject> ReadReport(const fs::path& report, const fs::path& root)
{
    std::map<std::string, QJsonObject> lines;
    QFile file(QString::fromStdString(report.string()));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QJsonObject object = doc.object();
        // The run's head and its summary are no file lines.
        if (!object.contains(QLatin1String("input")))
            continue;
        const std::string input =
            fs::path(object.value(QLatin1String("input")).toString().toStdString()).lexically_relative(root).string();
        EXPECT_EQ(lines.count(input), 0u) << "listed twice: " << input;
        lines[input] = object;
    }
    return lines;
}

/// Every file below root with its size and modification time, to show a tree was not touched.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat st = {};
        lstat(entry.path().c_str(), &st);
        files[entry.path().lexically_relative(root).string()] = std::to_string(st.st_size) + "/"
                                                                + std::to_string(st.st_mtim.tv_sec) + "."
                                                                + std::to_string(st.st_mtim.tv_nsec);
    }
    return files;
}

std::set<std::string> FilesBelow(const fs::path& root)
{
    std::set<std::string> files;
    if (fs::exists(root))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.insert(entry.path().lexically_relative(root).string());
    return files;
}

/// The tree most tests use: images written, refused and ignored, and files that are none.
void MakeTree(const TempTree& tree)
{
    tree.Write("src/a.dcm", Gray(32, 32, 1));
    tree.Write("src/sub/b.dcm", Gray(48, 40, 2, 16));
    tree.Write("src/sub/deeper/c", Gray(16, 64, 3));
    tree.Write("src/multi.dcm", DicomFileBytes(DataSetBytes().Patient().Image(4, 6, 8, "3").Pixels(72).Bytes()));
    tree.Write("src/IM1_flt.dcm", Gray(32, 32, 4));
    tree.Write("src/notes.txt", "not an image\n");
}

} // namespace

TEST(CBatchCommandTest, ReportsEveryOutcomeAndLeavesTheSourceTreeAlone)
{
    TempTree tree;
    MakeTree(tree);
    const fs::path src = tree.Root() / "src";
    const fs::path out = tree.Root() / "out";
    // An output name taken by a folder: that file cannot be saved.
    tree.Folder("out/sub/b_flt.dcm");
    const auto before = Snapshot(src);
    // A read-only tree (root can write anyway; the snapshot shows nothing was).
    for (const char* folder : {"src/sub/deeper", "src/sub", "src"})
        chmod((tree.Root() / folder).c_str(), 0555);

    const RunResult run = RunTavisco({QStringLiteral("--output"), Q(out), QStringLiteral("--report"),
                                      Q(tree.Root() / "report.jsonl"), QStringLiteral("--threads"), QStringLiteral("2"),
                                      Q(src)});
    for (const char* folder : {"src", "src/sub", "src/sub/deeper"})
        chmod((tree.Root() / folder).c_str(), 0755);

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Snapshot(src), before);
    // Under --output no source is passed over by its name.
    EXPECT_EQ(FilesBelow(out),
              (std::set<std::string>{"a_flt.dcm", "IM1_flt_flt.dcm", "multi_flt.dcm", "sub/deeper/c_n2"}));

    const auto report = ReadReport(tree.Root() / "report.jsonl", src);
    ASSERT_EQ(report.size(), 6u) << run.out;
    const auto expect = [&](const std::string& input, const char* outcome, const char* reason, const char* output) {
        SCOPED_TRACE(input);
        ASSERT_EQ(report.count(input), 1u);
        const QJsonObject& line = report.at(input);
        EXPECT_EQ(line.value(QLatin1String("outcome")).toString().toStdString(), outcome);
        if (reason)
            EXPECT_TRUE(line.value(QLatin1String("reason")).toString().contains(QLatin1String(reason)))
                << line.value(QLatin1String("reason")).toString().toStdString();
        else
            EXPECT_TRUE(line.value(QLatin1String("reason")).isNull());
        if (output)
            EXPECT_EQ(line.value(QLatin1String("output")).toString().toStdString(), (out / output).string());
        else
            EXPECT_TRUE(line.value(QLatin1String("output")).isNull());
        EXPECT_TRUE(line.value(QLatin1String("seconds")).isDouble());
    };
    expect("a.dcm", "written", nullptr, "a_flt.dcm");
    expect("sub/deeper/c", "written", nullptr, "sub/deeper/c_n2");
    expect("sub/b.dcm", "not-saved", "directory", nullptr);
    expect("multi.dcm", "written", nullptr, "multi_flt.dcm");
    // The frames of each DICOM image as its header counts them; null for the others.
    EXPECT_EQ(report.at("multi.dcm").value(QLatin1String("frames")).toInt(), 3);
    EXPECT_EQ(report.at("a.dcm").value(QLatin1String("frames")).toInt(), 1);
    EXPECT_TRUE(report.at("notes.txt").value(QLatin1String("frames")).isNull());
    expect("IM1_flt.dcm", "written", nullptr, "IM1_flt_flt.dcm");
    expect("notes.txt", "skipped", "not a DICOM image", nullptr);

    // The log lines as the dialog shows them, in list order; progress and the summary on stderr.
    EXPECT_NE(run.out.find((src / "a.dcm").string() + " ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find((src / "multi.dcm").string() + " (3 frames, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" - not saved: "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Tavisco: 6/6 files (100%)"), std::string::npos) << run.err;
    // The log's summary counts as the report does: the text file is a skipped file too.
    EXPECT_NE(run.err.find("4 written, 0 existing, 1 not saved, 1 skipped"), std::string::npos) << run.err;

    // --quiet drops the per-file lines only; a tree whose images are all written ends with 0,
    // its outputs beside the sources.
    TempTree good;
    good.Write("x.dcm", Gray(32, 32, 5));
    good.Write("y/z.dcm", Gray(32, 32, 6));
    const RunResult quiet = RunTavisco({QStringLiteral("--quiet"), good.Path()});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
    EXPECT_EQ(FilesBelow(good.Root()), (std::set<std::string>{"x.dcm", "x_flt.dcm", "y/z.dcm", "y/z_flt.dcm"}));
    // Run again: the outputs are no inputs and change nothing about the status.
    EXPECT_EQ(RunTavisco({QStringLiteral("--quiet"), good.Path()}).status, 0);
    // Nothing to do is no failure.
    TempTree empty;
    empty.Write("readme.txt", "x");
    const RunResult nothing = RunTavisco({empty.Path()});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_NE(nothing.err.find("Nothing to do"), std::string::npos) << nothing.err;
}

// What the scan could not read and what is not a DICOM image are reported before the files and
// counted with them: the progress ends at every entry the closing line counts.
// A file refused for its size says which limit it meets, in the log and in the report alike: the
// reader's 2 GiB, which no --memory changes; what a multi-frame file needs beside the budget and
// where that came from, as a single frame says.
TEST(CBatchCommandTest, TooLargeFilesNameTheLimitTheyMeet)
{
    TempTree tree;
    const fs::path src = tree.Root() / "src";
    tree.Folder("src");
    ASSERT_TRUE(WriteDecisionFile("OverTwoGiB", (src / "big.dcm").string()));
    tree.Write("src/frames.dcm",
               DicomFileBytes(DataSetBytes().Patient().Image(32, 32, 16, "500").Pixels(32 * 32 * 2 * 500).Bytes()));
    CDicomHeader header;
    ASSERT_TRUE(header.ProbeFile(Q(src / "frames.dcm")));
    const std::uint64_t need = CBatchFilter::EstimateFramesMemory(header, 1);
    ASSERT_GT(need, std::uint64_t{1} << 20);

    const QString kOverReader = QStringLiteral("too large: it is larger than 2 GiB, the most the program reads");
    struct TooLargeCase
    {
        const char* name;
        const char* memory;
        QString reason;
    };
    for (const TooLargeCase& c :
         {TooLargeCase{"big.dcm", "64G", kOverReader}, TooLargeCase{"big.dcm", "1M", kOverReader},
          TooLargeCase{"frames.dcm", "1M",
                       QStringLiteral("too large: needs %1 MiB, the budget is 1 MiB (--memory)")
                           .arg((need + (std::uint64_t{1} << 20) - 1) >> 20)}}) {
        SCOPED_TRACE(std::string(c.name) + " under --memory " + c.memory);
        const fs::path report = tree.Root() / (std::string(c.name) + c.memory + ".jsonl");
        const RunResult run = RunTavisco({QStringLiteral("--memory"), QString::fromLatin1(c.memory),
                                          QStringLiteral("--output"), Q(tree.Root() / "out"),
                                          QStringLiteral("--report"), Q(report), Q(src)});
        EXPECT_EQ(run.status, 1) << run.err;
        const auto lines = ReadReport(report, src);
        ASSERT_EQ(lines.count(c.name), 1u) << run.out;
        EXPECT_EQ(lines.at(c.name).value(QLatin1String("outcome")).toString(), QStringLiteral("skipped"));
        EXPECT_EQ(lines.at(c.name).value(QLatin1String("reason")).toString(), c.reason);
        const std::string logged = " - skipped: " + c.reason.toStdString() + "\n";
        const std::size_t at = run.out.find((src / c.name).string() + " (");
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(run.out.compare(run.out.find('\n', at) + 1 - logged.size(), logged.size(), logged), 0) << run.out;
    }
}

TEST(CBatchCommandTest, ProgressCountsWhatTheScanCouldNotRead)
{
    TempTree tree;
    MakeTree(tree);
    fs::create_symlink("loop", tree.Root() / "src" / "loop"); // a link to itself leads nowhere
    const RunResult run = RunTavisco({QStringLiteral("--output"), Q(tree.Root() / "out"), Q(tree.Root() / "src")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find((tree.Root() / "src" / "loop").string() + " (0.00 sec) - skipped: "), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Tavisco: 7/7 files (100%)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("5 written, 0 existing, 0 not saved, 2 skipped"), std::string::npos) << run.err;
}

TEST(CBatchCommandTest, UsageErrorsWriteNothing)
{
    TempTree tree;
    MakeTree(tree);
    const fs::path src = tree.Root() / "src";
    tree.Write("bad.conf", "[Settings]\nFilter Degree=9\n");
    tree.Write("plain-file", "x");
    const QString out = Q(tree.Root() / "out");
    const QString report = Q(tree.Root() / "report.jsonl");
    const auto before = Snapshot(tree.Root());
    struct Case
    {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{QStringLiteral("--degree"), QStringLiteral("8"), Q(src)}, "--degree takes"},
        {{QStringLiteral("--frobnicate"), Q(src)}, "unknown option"},
        {{Q(tree.Root() / "missing")}, "no such folder"},
        {{Q(tree.Root() / "plain-file")}, "no such folder"},
        {{QStringLiteral("--settings"), Q(tree.Root() / "bad.conf"), Q(src)}, "Filter Degree"},
        {{QStringLiteral("--settings"), Q(tree.Root() / "none.conf"), Q(src)}, "--settings"},
        {{QStringLiteral("--output"), Q(src / "sub" / "new"), Q(src)}, "lies inside"},
        {{QStringLiteral("--output"), Q(src), Q(src)}, "lies inside"},
        {{QStringLiteral("--output"), Q(tree.Root() / "plain-file"), Q(src)}, "not a folder"},
    };
    for (const Case& c : cases) {
        QStringList args = {QStringLiteral("--report"), report};
        if (!c.args.contains(QStringLiteral("--output")))
            args << QStringLiteral("--output") << out;
        args << c.args;
        const RunResult run = RunTavisco(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(Snapshot(tree.Root()), before);
    }
    // A link to the source tree is the source tree.
    fs::create_directory_symlink(src, tree.Root() / "link");
    const RunResult linked = RunTavisco({QStringLiteral("--output"), Q(tree.Root() / "link" / "o"), Q(src)});
    EXPECT_EQ(linked.status, 2) << linked.err;
    EXPECT_FALSE(fs::exists(src / "o"));
}

TEST(CBatchCommandTest, ShardsSplitTheTreeOnceAndStayStable)
{
    TempTree tree;
    for (int i = 0; i < 24; ++i)
        tree.Write("src/"
                       + std::string(i % 3 == 0   ? "s1/"
                                     : i % 3 == 1 ? "s2/deep/"
                                                  : "")
                       + "IM" + std::to_string(i) + ".dcm",
                   Gray(16, 16, i));
    const fs::path src = tree.Root() / "src";
    constexpr int kShards = 3;
    std::set<std::string> all;
    std::vector<std::set<std::string>> shards(kShards);
    for (int k = 0; k < kShards; ++k) {
        const fs::path out = tree.Root() / ("out" + std::to_string(k));
        const fs::path report = tree.Root() / ("r" + std::to_string(k));
        const RunResult run = RunTavisco({QStringLiteral("--shard"), QStringLiteral("%1/%2").arg(k).arg(kShards),
                                          QStringLiteral("--output"), Q(out), QStringLiteral("--report"), Q(report),
                                          Q(src)});
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& [input, line] : ReadReport(report, src)) {
            EXPECT_EQ(line.value(QLatin1String("outcome")).toString(), QLatin1String("written"));
            EXPECT_TRUE(shards[k].insert(input).second);
            EXPECT_TRUE(all.insert(input).second) << input << " in two shards";
        }
        std::set<std::string> expectedOutputs;
        for (const std::string& input : shards[k])
            expectedOutputs.insert(MakeFilteredFileName(QString::fromStdString(input)).toStdString());
        EXPECT_EQ(FilesBelow(out), expectedOutputs);
        EXPECT_FALSE(shards[k].empty());
    }
    EXPECT_EQ(all.size(), 24u);

    // Files added later join some shard; none of the others moves.
    for (int i = 24; i < 40; ++i)
        tree.Write("src/new/IM" + std::to_string(i) + ".dcm", Gray(16, 16, i));
    std::set<std::string> grown;
    for (int k = 0; k < kShards; ++k) {
        const fs::path report = tree.Root() / ("again" + std::to_string(k));
        EXPECT_EQ(RunTavisco({QStringLiteral("--quiet"), QStringLiteral("--shard"),
                              QStringLiteral("%1/%2").arg(k).arg(kShards), QStringLiteral("--output"),
                              Q(tree.Root() / "again"), QStringLiteral("--report"), Q(report), Q(src)})
                      .status,
                  0);
        for (const auto& [input, line] : ReadReport(report, src)) {
            EXPECT_TRUE(grown.insert(input).second);
            if (input.rfind("new/", 0) != 0) {
                EXPECT_EQ(shards[k].count(input), 1u) << input << " moved";
            }
        }
    }
    EXPECT_EQ(grown.size(), 40u);
}

#ifdef TAVISCO_PROGRAM
namespace {

/// Starts the program with args, DISPLAY and the platform plugin's variables unset; its output
/// goes to outputFile, or with nStdout its standard output to that descriptor.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& outputFile, int nStdout = -1)
{
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p) {
        const std::string entry = *p;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0
            && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp, argv;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TAVISCO_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nStdout >= 0) {
        posix_spawn_file_actions_addopen(&actions, 2, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, nStdout, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// The exit status, or -1 after a signal or when nSeconds pass (the process is then killed).
int WaitFor(pid_t pid, int nSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(CBatchCommandTest, ProgramRunsWithoutADisplay)
{
    TempTree tree;
    tree.Write("in/a.dcm", Gray(32, 32, 1));
    const std::string log = (tree.Root() / "log").string();
    pid_t pid = StartProgram({"--version"}, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, 60), 0);
    EXPECT_EQ(ReadFile(log).rfind("Tavisco ", 0), 0u) << ReadFile(log);
    pid = StartProgram({"--help"}, log);
    EXPECT_EQ(WaitFor(pid, 60), 0);
    EXPECT_NE(ReadFile(log).find("Usage: Tavisco [OPTIONS] FOLDER"), std::string::npos) << ReadFile(log);
    pid = StartProgram({(tree.Root() / "in").string()}, log);
    EXPECT_EQ(WaitFor(pid, 60), 0) << ReadFile(log);
    EXPECT_TRUE(fs::exists(tree.Root() / "in" / "a_flt.dcm")) << ReadFile(log);
    pid = StartProgram({"--degree", "9", (tree.Root() / "in").string()}, log);
    EXPECT_EQ(WaitFor(pid, 60), 2) << ReadFile(log);
}

TEST(CBatchCommandTest, SigtermLeavesWholeOutputsAndACompleteReport)
{
    TempTree tree;
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i)
        tree.Write("in/IM" + std::to_string(i) + ".dcm", Gray(512, 1024, i, 16));
    const fs::path report = tree.Root() / "report.jsonl";
    const fs::path out = tree.Root() / "out";
    const pid_t pid = StartProgram(
        {"--threads", "2", "--output", out.string(), "--report", report.string(), (tree.Root() / "in").string()},
        (tree.Root() / "log").string());
    ASSERT_GT(pid, 0);
    // Stopped once the first files have ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(report).find("\"input\"") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitFor(pid, 120), 143) << ReadFile(tree.Root() / "log");

    const auto lines = ReadReport(report, tree.Root() / "in");
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(kFiles)) << "the run ended before the signal";
    // Every output there is whole and in the report; nothing half-made is left.
    std::set<std::string> reported;
    for (const auto& [input, line] : lines) {
        EXPECT_EQ(line.value(QLatin1String("outcome")).toString(), QLatin1String("written"));
        reported.insert(fs::path(line.value(QLatin1String("output")).toString().toStdString()).filename().string());
    }
    EXPECT_EQ(FilesBelow(out), reported);
    for (const std::string& name : reported) {
        CDicomFile file;
        EXPECT_TRUE(file.Open(Q(out / name), true)) << name;
        EXPECT_EQ(file.m_nFrames, 1) << name;
    }
    EXPECT_NE(ReadFile(tree.Root() / "log").find("stopped"), std::string::npos);
}

// Only a batch holds SIGINT and SIGTERM until its files in progress end; the other actions end
// on them at once: --save-settings never waits on a FIFO, and --summary held up writing to a
// pipe nobody reads ends on SIGTERM.
TEST(CBatchCommandTest, ActionsOtherThanABatchEndOnAStopSignal)
{
    TempTree tree;
    const fs::path fifo = tree.Root() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = (tree.Root() / "log").string();
    pid_t pid = StartProgram({"--low-pass", "20", "--save-settings", fifo.string()}, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, 20), 2) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("a FIFO, not a regular file"), std::string::npos) << ReadFile(log);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A summary far longer than a pipe holds.
    {
        std::ofstream report(tree.Root() / "report.jsonl");
        report << "{\"run\":{\"shard\":\"0/1\",\"folder\":\"/in\"}}\n";
        for (int i = 0; i < 20000; ++i)
            report << "{\"input\":\"/in/IM" << i
                   << ".dcm\",\"output\":null,\"outcome\":\"not-saved\",\"reason\":\"no space left on device\"}\n";
    }
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid = StartProgram({"--summary", (tree.Root() / "report.jsonl").string()}, log, fds[1]);
    close(fds[1]);
    ASSERT_GT(pid, 0);
    // Held up once the pipe is full.
    int held = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ioctl(fds[0], FIONREAD, &held) == 0 && held < 60000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(held, 60000);
    kill(pid, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "still running 20 s after SIGTERM";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    close(fds[0]);
}
#endif

TEST(CBatchCommandTest, LinksUnderTheOutputFolderCarryNoWriteOutOfIt)
{
    TempTree tree;
    tree.Write("src/sub/b.dcm", Gray(32, 32, 7));
    tree.Write("src/c.dcm", Gray(32, 32, 8));
    tree.Folder("elsewhere");
    const fs::path out = tree.Root() / "out";
    // Someone has put links in the output folder where the outputs go: a folder of the tree's
    // name that leads elsewhere, and an output name that does.
    tree.Folder("out");
    fs::create_directory_symlink(tree.Root() / "elsewhere", out / "sub");
    fs::create_symlink(tree.Root() / "elsewhere" / "planted.dcm", out / "c_flt.dcm");

    const RunResult run = RunTavisco({QStringLiteral("--output"), Q(out), QStringLiteral("--report"),
                                      Q(tree.Root() / "report.jsonl"), Q(tree.Root() / "src")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(FilesBelow(tree.Root() / "elsewhere").empty());
    EXPECT_FALSE(fs::exists(tree.Root() / "elsewhere" / "planted.dcm"));
    const auto report = ReadReport(tree.Root() / "report.jsonl", tree.Root() / "src");
    ASSERT_EQ(report.count("sub/b.dcm"), 1u);
    EXPECT_EQ(report.at("sub/b.dcm").value(QLatin1String("outcome")).toString(), QLatin1String("not-saved"));
    // The output name itself is replaced by the new file, never written through.
    ASSERT_EQ(report.count("c.dcm"), 1u);
    EXPECT_EQ(report.at("c.dcm").value(QLatin1String("outcome")).toString(), QLatin1String("written"));
    EXPECT_FALSE(fs::is_symlink(out / "c_flt.dcm"));
}
