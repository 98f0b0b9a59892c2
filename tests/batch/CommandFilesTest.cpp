// The command line's own files: a report or settings file that is an input, an output, the
// other one, a FIFO or inside the tree; an output folder that reaches the source tree through
// a parent, a link or a bind mount; settings files that would hang, flood or fool the run; two
// runs on one report; names that are not UTF-8 in the report.
#include "TaviscoRun.h"
#include "LockHolder.h"
#include "PeerRunner.h"
#include "batch/CBatchCommand.h"
#include "batch/CommandFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Every file below root with its content, to show a tree was not touched.
std::map<std::string, std::string> Contents(const fs::path& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec))
            files[entry.path().lexically_relative(root).string()] = ReadAll(entry.path());
    return files;
}

std::vector<QJsonObject> ReportLines(const fs::path& report)
{
    std::vector<QJsonObject> lines;
    QFile file(Q(report));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // One line a file; a run's first and last lines name its shard and sum it up.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!line.isEmpty() && !object.contains(QStringLiteral("run")) && !object.contains(QStringLiteral("summary")))
            lines.push_back(object);
    }
    return lines;
}

/// The tree of most cases: two images and an earlier output folder holding a.dcm's output.
void MakeTree(const TempTree& tree)
{
    tree.Write("src/a.dcm", Gray(32, 32, 1));
    tree.Write("src/sub/b.dcm", Gray(16, 24, 2));
    tree.Write("filter.conf", "[Settings]\nFilter Degree=2\n");
    tree.Write("out/a_flt.dcm", "an earlier output\n");
}

} // namespace

TEST(CommandFilesTest, ReportAndSettingsNeverTakeAFileTheRunUses)
{
    TempTree tree;
    MakeTree(tree);
    const fs::path root = tree.Root();
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    tree.Write("notes.txt", "my notes, not a report\n");
    struct Case
    {
        const char* name;
        QStringList args; // before the folder
        const char* message;
    };
    const QString settings = Q(root / "filter.conf");
    const Case cases[] = {
        {"an input", {"--output", Q(root / "out"), "--report", Q(root / "src/a.dcm")}, "lies inside"},
        {"in the tree", {"--output", Q(root / "made/out"), "--report", Q(root / "src/sub/new.jsonl")}, "lies inside"},
        {"in the tree by a link",
         {"--output", Q(root / "out"), "--report", Q(root / "srclink/r.jsonl")},
         "lies inside"},
        {"the settings file", {"--settings", settings, "--report", settings}, "is the settings file"},
        {"the settings file by another name",
         {"--settings", settings, "--report", Q(root / "out/../filter.conf")},
         "is the settings file"},
        {"an output's name", {"--output", Q(root / "out"), "--report", Q(root / "out/a_flt.dcm")}, "not a report"},
        {"a file that is no report",
         {"--output", Q(root / "made/out"), "--report", Q(root / "notes.txt")},
         "is not a report"},
        {"a FIFO", {"--report", Q(root / "fifo")}, "not a regular file"},
        {"a device", {"--report", QStringLiteral("/dev/null")}, "not a regular file"},
        {"the settings file a FIFO", {"--settings", Q(root / "fifo")}, "is not a settings file"},
        {"the settings file a folder", {"--settings", Q(root / "src")}, "is not a settings file"},
    };
    fs::create_directory_symlink(root / "src", root / "srclink");
    const auto before = Contents(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = RunTavisco(QStringList(c.args) << Q(root / "src"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(Contents(root), before);
        EXPECT_FALSE(fs::exists(root / "made")) << "a run refused made its output folder";
    }
    // The output's name, once it is one this run writes: refused before anything is written,
    // and the report the run made is gone again.
    fs::remove(root / "out/a_flt.dcm");
    tree.Write("out/a_flt.dcm", "{\"input\":\"x\",\"outcome\":\"written\"}\n");
    const RunResult over = RunTavisco(
        {"--output", Q(root / "out"), "--report", Q(root / "out/a_flt.dcm"), Q(root / "src")});
    EXPECT_EQ(over.status, 2) << over.err;
    EXPECT_NE(over.err.find("is the name of an output"), std::string::npos) << over.err;
    EXPECT_EQ(ReadAll(root / "out/a_flt.dcm"), "{\"input\":\"x\",\"outcome\":\"written\"}\n");
    EXPECT_FALSE(fs::exists(root / "out/sub"));
    // A report beside the outputs is fine.
    const RunResult beside = RunTavisco(
        {"--output", Q(root / "out2"), "--report", Q(root / "out2.jsonl"), Q(root / "src")});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(ReportLines(root / "out2.jsonl").size(), 2u);
}

TEST(CommandFilesTest, AReportIsAppendedToUnderALockHeldForTheRun)
{
    TempTree tree;
    MakeTree(tree);
    const fs::path root = tree.Root();
    const fs::path report = root / "runs.jsonl";
    const QStringList args = {"--quiet", "--output", Q(root / "o1"), "--report", Q(report), Q(root / "src")};
    ASSERT_EQ(RunTavisco(args).status, 0);
    ASSERT_EQ(RunTavisco({"--quiet", "--output", Q(root / "o2"), "--report", Q(report), Q(root / "src")}).status, 0);
    const std::vector<QJsonObject> lines = ReportLines(report);
    ASSERT_EQ(lines.size(), 4u) << ReadAll(report);
    std::set<QString> outputs;
    for (const QJsonObject& line : lines)
        outputs.insert(line.value(QStringLiteral("output")).toString());
    EXPECT_EQ(outputs.size(), 4u) << "both runs' lines are kept";

    // Another run holding the report, by any kind of lock: this one stops before it writes.
    for (const LockKind kind : {LockKind::Flock, LockKind::Posix, LockKind::OpenFileDescription}) {
        SCOPED_TRACE(LockKindName(kind));
        CLockHolder other(report.string(), kind);
        ASSERT_TRUE(other.Held());
        const RunResult run = RunTavisco({"--output", Q(root / "o3"), "--report", Q(report), Q(root / "src")});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, "Tavisco: " + report.string() + " is in use by another run\n");
        EXPECT_FALSE(fs::exists(root / "o3/a_flt.dcm"));
    }
    EXPECT_EQ(ReportLines(report).size(), 4u);
}

namespace {

/// Each line of the report parsed; a line that is not a JSON object fails the test.
std::vector<QJsonObject> EveryReportLine(const fs::path& report)
{
    std::vector<QJsonObject> lines;
    const std::string text = ReadAll(report);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the report ends mid-line";
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        EXPECT_TRUE(document.isObject()) << "not JSON: " << line.toStdString();
        lines.push_back(document.object());
    }
    return lines;
}

} // namespace

TEST(CommandFilesTest, AReportCutMidLineKeepsWholeLines)
{
    TempTree tree;
    MakeTree(tree);
    const fs::path root = tree.Root();
    const fs::path report = root / "runs.jsonl";
    // An earlier run cut short by a full disk: its last line ends part way.
    const std::string whole = "{\"run\":{\"shard\":\"1/1\"}}\n{\"input\":\"x.dcm\",\"outcome\":\"written\"}\n";
    tree.Write("runs.jsonl", whole + "{\"frames\":1,\"input\":\"y.dcm\",\"output");
    const RunResult run = RunTavisco({"--quiet", "--output", Q(root / "o1"), "--report", Q(report), Q(root / "src")});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<QJsonObject> lines = EveryReportLine(report);
    ASSERT_EQ(lines.size(), 6u) << ReadAll(report);
    EXPECT_EQ(ReadAll(report).substr(0, whole.size()), whole);
    EXPECT_TRUE(lines[2].value(QStringLiteral("run")).isObject()) << "the run's head follows the whole lines";
    EXPECT_TRUE(lines[5].value(QStringLiteral("summary")).isObject());

    // A line this run cannot write whole (here a file size limit stops it part way) is taken
    // back: the run fails, and the report keeps what it held, ending with a line end.
    const std::string before = ReadAll(report);
    struct rlimit limit
    {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit cut = {static_cast<rlim_t>(before.size() + 10), limit.rlim_max};
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const RunResult full = RunTavisco({"--quiet", "--output", Q(root / "o2"), "--report", Q(report), Q(root / "src")});
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("--report"), std::string::npos) << full.err;
    EXPECT_EQ(ReadAll(report), before);
    // The next run's lines all parse.
    ASSERT_EQ(RunTavisco({"--quiet", "--output", Q(root / "o3"), "--report", Q(report), Q(root / "src")}).status, 0);
    lines = EveryReportLine(report);
    ASSERT_EQ(lines.size(), 10u) << ReadAll(report);
    EXPECT_TRUE(lines[6].value(QStringLiteral("run")).isObject());
}

TEST(CommandFilesTest, OutputFolderIsJudgedByTheFoldersThemselves)
{
    TempTree tree;
    tree.Write("h/x/x/f.dcm", Gray(16, 16, 3));
    tree.Write("h/x/f_flt.dcm", "a file of the tree\n");
    tree.Write("h/x/g.dcm", Gray(16, 16, 4));
    const fs::path root = tree.Root();
    const auto before = Contents(root);
    // The source's parent: its folders are the tree's.
    const RunResult parent = RunTavisco({"--output", Q(root / "h"), Q(root / "h/x")});
    EXPECT_EQ(parent.status, 2) << parent.err;
    EXPECT_NE(parent.err.find("give a folder outside the source tree"), std::string::npos) << parent.err;
    // A folder under the output that is a link into the tree.
    fs::create_directories(root / "out");
    fs::create_directory_symlink(root / "h/x/x", root / "out/x");
    const RunResult linked = RunTavisco({"--output", Q(root / "out"), Q(root / "h/x")});
    EXPECT_EQ(linked.status, 2) << linked.err;
    EXPECT_NE(linked.err.find("lies inside"), std::string::npos) << linked.err;
    std::map<std::string, std::string> treeBefore;
    for (const auto& [name, content] : before)
        if (name.rfind("h/", 0) == 0)
            treeBefore[name.substr(2)] = content;
    EXPECT_EQ(Contents(root / "h"), treeBefore);

    // A bind mount of the tree looks like another folder by its path.
    if (geteuid() != 0)
        GTEST_SKIP() << "a bind mount needs root";
    fs::create_directories(root / "mnt");
    if (mount((root / "h/x").c_str(), (root / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    const RunResult bound = RunTavisco({"--output", Q(root / "mnt"), Q(root / "h/x")});
    umount2((root / "mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(bound.status, 2) << bound.err;
    EXPECT_NE(bound.err.find("lies inside"), std::string::npos) << bound.err;
    EXPECT_EQ(ReadAll(root / "h/x/f_flt.dcm"), "a file of the tree\n");
}

TEST(CommandFilesTest, SettingsFilesAreReadSafely)
{
    TempTree tree;
    tree.Write("src/a.dcm", Gray(16, 16, 1));
    const fs::path root = tree.Root();
    const std::string huge(kMaxSettingsFileBytes + 10, '#');
    tree.Write("huge.conf", "[Settings]\nFilter Degree=2\n" + huge + "\n");
    tree.Write("binary.conf", std::string("[Settings]\nFilter Degree=2\n\x7f"
                                          "ELF\x02\x01\x01\0\0\0",
                                          37));
    tree.Write("latin1.conf", "[Settings]\nFilter Degree=2\n; caf\xe9\n");
    tree.Write("long.conf", "[Settings]\nFilter Degree=" + std::string(100000, '9') + "\n");
    tree.Write("good.conf", "[Settings]\nFilter Degree=2\n; caf\xc3\xa9\n");
    tree.Write("typo.conf", "[Settings]\nFilter Degre=2\n");
    const struct
    {
        const char* file;
        const char* message;           // nullptr: read
        const char* warning = nullptr; // on standard error of a run that goes on
    } cases[] = {{"huge.conf", "is not a settings file (larger than 1 MiB)"},
                 {"binary.conf", "is not a settings file (not text)"},
                 {"latin1.conf", nullptr},
                 {"long.conf", "Filter Degree"},
                 {"good.conf", nullptr},
                 {"typo.conf", nullptr, "typo.conf: unknown key \"Settings/Filter Degre\" ignored"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = RunTavisco({"--quiet", "--settings", Q(root / c.file), Q(root / "src")});
        if (!c.message) {
            EXPECT_EQ(run.status, 0) << run.err;
            if (c.warning)
                EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
            else
                EXPECT_EQ(run.err.find("unknown key"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 400u) << "the value is quoted whole";
    }
    EXPECT_EQ(QuotedValue(QString(100, QLatin1Char('9'))), QString(80, QLatin1Char('9')) + QStringLiteral("..."));
    // An option's value alike.
    const RunResult option = RunTavisco({"--degree", QString(100000, QLatin1Char('9')), Q(root / "src")});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("not \"" + std::string(80, '9') + "...\""), std::string::npos) << option.err.size();
    EXPECT_EQ(QuotedValue(QStringLiteral("12")), QStringLiteral("12"));

    // The stored settings are judged alike: a FIFO there never holds the run, and one that
    // cannot be read is named with the system's reason, not as an option that was not given.
    const struct
    {
        const char* name;
        void (*make)(const fs::path& file);
        const char* message;
    } stored[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "is not a settings file (a FIFO, not a regular file)"},
        {"a link to itself", [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
         "cannot be read: too many levels of symbolic links"},
    };
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    for (const auto& c : stored) {
        SCOPED_TRACE(c.name);
        const fs::path config = root / "config" / c.name;
        fs::create_directories(config / "Quorvalen");
        c.make(config / "Quorvalen/Tavisco.conf");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const RunResult run = RunTavisco({"--quiet", Q(root / "src")});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find((config / "Quorvalen/Tavisco.conf").string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("--settings"), std::string::npos) << run.err;
    }
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(CommandFilesTest, NamesThatAreNotUtf8KeepTheirBytesInTheReport)
{
    TempTree tree;
    const fs::path root = tree.Root();
    const std::string first = std::string("bad\xff\xfe") + "name.dcm";
    const std::string second = std::string("bad\xfe\xff") + "name.dcm";
    tree.Write("src/" + first, Gray(16, 16, 1));
    tree.Write("src/" + second, Gray(16, 16, 2));
    tree.Write("src/plain.dcm", Gray(16, 16, 3));
    const fs::path report = root / "r.jsonl";
    const RunResult run = RunTavisco({"--quiet", "--output", Q(root / "out"), "--report", Q(report), Q(root / "src")});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> inputs;
    std::set<std::string> outputs;
    for (const QJsonObject& line : ReportLines(report)) {
        const QString input = line.value(QStringLiteral("input")).toString();
        if (input.endsWith(QStringLiteral("plain.dcm"))) {
            EXPECT_FALSE(line.contains(QStringLiteral("input_bytes")));
            EXPECT_FALSE(line.contains(QStringLiteral("output_bytes")));
            continue;
        }
        const QByteArray raw = QByteArray::fromBase64(line.value(QStringLiteral("input_bytes")).toString().toLatin1());
        inputs.insert(raw.toStdString());
        const QByteArray out = QByteArray::fromBase64(line.value(QStringLiteral("output_bytes")).toString().toLatin1());
        EXPECT_TRUE(fs::exists(out.toStdString())) << out.toStdString();
        outputs.insert(out.toStdString());
    }
    EXPECT_EQ(inputs, (std::set<std::string>{(root / "src" / first).string(), (root / "src" / second).string()}));
    EXPECT_EQ(outputs.size(), 2u);
}
