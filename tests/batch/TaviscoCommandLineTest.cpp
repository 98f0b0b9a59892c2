// The command line's option table, the settings file it starts from and the shard hash.
#include "BatchTestUtil.h"
#include "batch/TaviscoCommandLine.h"
#include "engine/FFTFilter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <set>
#include <string>
#include <vector>

namespace {

// Builds the argument list from the given words alone, with no program name in front, so each
// table row is exactly what ParseTaviscoCommandLine reads as options and folder; UTF-8 conversion
// keeps the order of the words.
QStringList Args(const std::vector<const char*>& args)
{
    QStringList list;
    for (const char* arg : args)
        list << QString::fromUtf8(arg);
    return list;
}

// Starts from an empty QProcessEnvironment, not the process's own, so array task variables set on
// the machine running the tests never reach a case; only the listed pairs exist.
QProcessEnvironment Env(const std::vector<std::pair<const char*, const char*>>& values)
{
    QProcessEnvironment env;
    // A name given twice keeps its later value, since insert replaces an existing entry.
    for (const auto& [name, value] : values)
        env.insert(QLatin1String(name), QLatin1String(value));
    return env;
}

// One row of the refused-option table: the words to parse and a piece of the message they must
// produce.
struct BadCase
{
    const char* name;
    std::vector<const char*> args;
    // Checked with contains, so a row may pin the whole message or only its start, such as
    // "--degree takes".
    const char* message; ///< part of the one-line message
    // Makes gtest print only the row's name when a case fails, rather than the struct's raw bytes.
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class BadOptionTest : public ::testing::TestWithParam<BadCase>
{};

} // namespace

// Each refused command must give Error, and a message that starts with "Tavisco: ", contains the
// row's text and fits on one line.
TEST_P(BadOptionTest, NamesTheOptionAndWhatItTakes)
{
    const BadCase& c = GetParam();
    TaviscoCommand command;
    QString error;
    // An empty environment, so no array task variable can change how a --shard or --shards row is
    // judged.
    EXPECT_EQ(ParseTaviscoCommandLine(Args(c.args), QProcessEnvironment(), command, error), CommandAction::Error);
    EXPECT_TRUE(error.startsWith(QLatin1String("Tavisco: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.message))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
}

// Instances are named by BadCase::name through the lambda, so names must be unique identifiers.
// The rows cover both option forms ("--low-pass=101" as well as "--low-pass 101"), a value missing
// at the end ("in --degree"), "12.5" and "12Q" rejected as a whole, a size too large for --memory,
// a fifth --delete-rect, options that exclude each other, and no folder or two folders.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptionTest,
    ::testing::Values(
        BadCase{"CutOffZero", {"--low-pass", "0", "in"}, "--low-pass takes a whole percent from 1 to 100, not \"0\""},
        BadCase{"CutOffAbove100", {"--low-pass=101", "in"}, "from 1 to 100, not \"101\""},
        BadCase{"CutOffText", {"--low-pass", "half", "in"}, "--low-pass takes"},
        BadCase{"CutOffFraction", {"--low-pass", "12.5", "in"}, "not \"12.5\""},
        BadCase{"DegreeSeven", {"--degree", "7", "in"}, "--degree takes a whole number from 1 to 6"},
        BadCase{"DegreeZero", {"--degree", "0", "in"}, "--degree takes"},
        BadCase{"DegreeMissing", {"in", "--degree"}, "--degree needs a value: N"},
        BadCase{"Dimension3d", {"--dimension", "3d", "in"}, "--dimension takes 2d or 1d"},
        BadCase{"Direction", {"--direction", "diagonal", "in"}, "--direction takes both, rows or columns"},
        BadCase{"RectThreeNumbers", {"--delete-rect", "1,2,3", "in"}, "--delete-rect takes four whole numbers"},
        BadCase{"RectNotNumber", {"--delete-rect", "1,2,x,4", "in"}, "--delete-rect takes four"},
        BadCase{"FiveRects",
                {"--delete-rect", "0,0,1,1", "--delete-rect", "0,0,1,1", "--delete-rect", "0,0,1,1", "--delete-rect",
                 "0,0,1,1", "--delete-rect", "0,0,1,1", "in"},
                "at most four rectangles"},
        BadCase{"BothFilters", {"--low-pass", "20", "--delete-rect", "0,0,1,1", "in"}, "give one of them"},
        BadCase{"ThreadsZero", {"--threads", "0", "in"}, "--threads takes a whole number from 1 to 1024"},
        BadCase{"MemoryZero", {"--memory", "0", "in"}, "--memory takes a size above 0"},
        BadCase{"MemoryUnit", {"--memory", "12Q", "in"}, "not \"12Q\""},
        BadCase{"MemoryOverflow", {"--memory", "99999999999T", "in"}, "--memory takes"},
        BadCase{"ShardOutOfRange", {"--shard", "4/4", "in"}, "--shard takes K/N with 0 <= K < N"},
        BadCase{"ShardNoSlash", {"--shard", "1", "in"}, "--shard takes"},
        BadCase{"ShardNegative", {"--shard", "-1/4", "in"}, "--shard takes"},
        BadCase{"EmptyOutput", {"--output", "", "in"}, "--output takes a path"},
        BadCase{"SwitchWithValue", {"--quiet=yes", "in"}, "--quiet takes no value"},
        BadCase{"Unknown", {"--colour", "in"}, "unknown option \"--colour\""},
        BadCase{"ShardsOutsideAnArray", {"--shards", "4", "in"}, "outside one give --shard K/N"},
        BadCase{"ShardAndShards", {"--shard", "1/4", "--shards", "4", "in"}, "give one of them"},
        BadCase{"SummaryWithoutReports", {"--summary"}, "--summary needs the reports"},
        BadCase{"SaveSettingsAndSummary", {"--save-settings", "f", "--summary", "r"}, "give one"},
        BadCase{"NoFolder", {"--quiet"}, "no FOLDER given"}, BadCase{"TwoFolders", {"a", "b"}, "one FOLDER only"}),
    [](const auto& info) { return std::string(info.param.name); });

// Accepted commands: each option lands in its field of TaviscoCommand, then --help, --version and
// the help text are checked.
TEST(TaviscoCommandLineTest, ReadsEveryOption)
{
    TaviscoCommand c;
    QString error;
    // The words test parsing details: "1D" in upper case, a rectangle given with "=" holding a
    // negative number and a blank after a comma, and "--" ending the options so that "-folder" is
    // taken as the folder.
    ASSERT_EQ(ParseTaviscoCommandLine(Args({"--settings",
                                            "f.conf",
                                            "--degree",
                                            "4",
                                            "--dimension",
                                            "1D",
                                            "--direction",
                                            "columns",
                                            "--delete-rect",
                                            "1,2,3,4",
                                            "--delete-rect=-1, 0,5,6",
                                            "--output",
                                            "out",
                                            "--report=r.jsonl",
                                            "--threads",
                                            "3",
                                            "--memory",
                                            "512M",
                                            "--shard",
                                            "2/5",
                                            "--quiet",
                                            "--",
                                            "-folder"}),
                                      QProcessEnvironment(), c, error),
              CommandAction::Run)
        << error.toStdString();
    // "-folder" would be an unknown option without the "--" before it.
    EXPECT_EQ(c.strFolder, QLatin1String("-folder"));
    EXPECT_EQ(c.strSettingsFile, QLatin1String("f.conf"));
    EXPECT_EQ(c.nDegree, 4);
    // "1D" is read as 1, so case does not matter for --dimension.
    EXPECT_EQ(c.nDimension, 1);
    EXPECT_EQ(c.nDirection, FILTER_COLUMNS);
    // Two --delete-rect options fill two rows; the second, "-1, 0,5,6", reads as {-1, 0, 5, 6}
    // despite the blank.
    ASSERT_EQ(c.nRects, 2);
    EXPECT_EQ(std::vector<int>(c.rects[1], c.rects[1] + 4), (std::vector<int>{-1, 0, 5, 6}));
    EXPECT_EQ(c.strOutput, QLatin1String("out"));
    EXPECT_EQ(c.strReport, QLatin1String("r.jsonl"));
    EXPECT_EQ(c.nThreads, 3u);
    // "512M" is 512 << 20, that is 536870912 bytes.
    EXPECT_EQ(c.nMemory, std::uint64_t{512} << 20);
    // "--shard 2/5" splits into nShard 2 and nShards 5.
    EXPECT_EQ(c.nShard, 2u);
    EXPECT_EQ(c.nShards, 5u);
    EXPECT_TRUE(c.bQuiet);

    // --help gives Help even with a folder before it and an unknown option after it, which alone
    // would give Error.
    EXPECT_EQ(ParseTaviscoCommandLine(Args({"in", "--help", "--bogus"}), QProcessEnvironment(), c, error),
              CommandAction::Help);
    // --version alone gives Version; no folder is needed.
    EXPECT_EQ(ParseTaviscoCommandLine(Args({"--version"}), QProcessEnvironment(), c, error), CommandAction::Version);
    // The help names every option on a line of its own.
    const QString help = TaviscoHelpText();
    // Each option must follow a line end and two blanks, so it begins an indented line of its own
    // in the help.
    for (const char* option : {"--settings", "--low-pass", "--degree", "--dimension", "--direction", "--delete-rect",
                               "--output", "--report", "--threads", "--memory", "--shard", "--quiet", "--version",
                               "--skip-existing", "--shards", "--save-settings", "--summary"})
        EXPECT_TRUE(help.contains(QLatin1String("\n  ") + QLatin1String(option))) << option;
}

// The shard comes from --shard, from --shards with the task ID, or from the array task variables;
// arrays whose task IDs leave gaps are refused.
TEST(TaviscoCommandLineTest, ShardComesFromASlurmArrayWithoutGaps)
{
    // One case: the environment, the words, whether parsing succeeds, and the shard and shard
    // count expected when it does.
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<const char*> args;
        bool ok;
        std::uint32_t shard = 0, shards = 0;
    };
    // Worked rows: ID 7 with MIN 5 and COUNT 4 gives shard 7 - 5 = 2 of 4. No variables give shard
    // 0 of 1. STEP 2 is refused. ID 8 with MIN 1 and COUNT 3 is refused, since 8 - 1 = 7 is not
    // below 3. An ID with no MIN or COUNT is refused. MIN 3 to MAX 7 spans five IDs against COUNT
    // 2, so even task 3 is refused, while MIN 2 to MAX 5 with COUNT 4 has no gap. Under --shards
    // 4, ID 4 is refused because it is not below 4.
    const Case cases[] = {
        {{}, {"in"}, true, 0, 1},
        {{{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         {"in"},
         true,
         2,
         4},
        {{{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_COUNT", "4"},
          {"SLURM_ARRAY_TASK_STEP", "1"}},
         {"in"},
         true,
         3,
         4},
        // --shard wins over the array.
        {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         {"--shard", "1/2", "in"},
         true,
         1,
         2},
        // --array=0-6:2 and --array=1,3,8 would leave shards to no task.
        {{{"SLURM_ARRAY_TASK_ID", "6"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_COUNT", "4"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         {"in"},
         false,
         0,
         0},
        {{{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
         {"in"},
         false,
         0,
         0},
        {{{"SLURM_ARRAY_TASK_ID", "2"}}, {"in"}, false, 0, 0},
        // --array=3,7 numbers its tasks with step 1 too: only its last ID shows the gap.
        {{{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "3"},
          {"SLURM_ARRAY_TASK_MAX", "7"},
          {"SLURM_ARRAY_TASK_COUNT", "2"},
          {"SLURM_ARRAY_TASK_STEP", "1"}},
         {"in"},
         false,
         0,
         0},
        {{{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_MIN", "2"},
          {"SLURM_ARRAY_TASK_MAX", "5"},
          {"SLURM_ARRAY_TASK_COUNT", "4"},
          {"SLURM_ARRAY_TASK_STEP", "1"}},
         {"in"},
         true,
         2,
         4},
        // With --shards N the task ID is the shard: --array=3,7 reruns shards 3 and 7 of 16.
        {{{"SLURM_ARRAY_TASK_ID", "7"},
          {"SLURM_ARRAY_TASK_MIN", "3"},
          {"SLURM_ARRAY_TASK_MAX", "7"},
          {"SLURM_ARRAY_TASK_COUNT", "2"}},
         {"--shards", "16", "in"},
         true,
         7,
         16},
        {{{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "1"}},
         {"--shards=4", "in"},
         true,
         1,
         4},
        {{{"SLURM_ARRAY_TASK_ID", "4"}}, {"--shards", "4", "in"}, false, 0, 0},
    };
    // Each case parses afresh into a new command.
    for (const Case& c : cases) {
        TaviscoCommand command;
        QString error;
        const CommandAction action = ParseTaviscoCommandLine(Args(c.args), Env(c.env), command, error);
        // ASSERT stops at the first case whose action differs, so a later case is not run on a
        // wrong premise.
        ASSERT_EQ(action, c.ok ? CommandAction::Run : CommandAction::Error) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(command.nShard, c.shard);
            EXPECT_EQ(command.nShards, c.shards);
        } else {
            // A refused case only has to mention --shard; its exact wording is left to the table
            // test.
            EXPECT_TRUE(error.contains(QLatin1String("--shard"))) << error.toStdString();
        }
    }
}

// Reading a --settings file into BatchSettings, then options laid over it, then the files and
// values refused.
TEST(TaviscoCommandLineTest, SettingsFileThenOptions)
{
    TempTree tree;
    const QString file = tree.Path("filter.conf");
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue(QStringLiteral("Settings/Last Folder"), QStringLiteral("/somewhere"));
        s.setValue(QStringLiteral("Settings/Filtering Type"), 1);
        s.setValue(QStringLiteral("Settings/Filter Dimension"), 1);
        s.setValue(QStringLiteral("Settings/Filter Direction"), 2);
        s.setValue(QStringLiteral("Settings/Filter Degree"), 4);
        // The file may hold 105 although --low-pass refuses 101; only the range checks of the
        // command line reject it.
        s.setValue(QStringLiteral("Settings/Cut Off Frequency"), 105); // the dialog's spin can go past 100
        // Keys are numbered from 1 and arrays from 0: UX2 fills nUX[1] and DY4 fills nDY[3].
        s.setValue(QStringLiteral("Rectangles/UX2"), 10);
        s.setValue(QStringLiteral("Rectangles/DY4"), -1);
    }
    TaviscoCommand command;
    command.strSettingsFile = file;
    BatchSettings settings;
    QString error;
    ASSERT_TRUE(LoadCommandSettings(command, settings, error)) << error.toStdString();
    EXPECT_EQ(settings.nFilteringType, 1);
    EXPECT_EQ(settings.nFilterDim, 1);
    EXPECT_EQ(settings.nFilterDirection, 2);
    // The file's degree is stored as it stands, 4 giving nDegreeIndex 4.
    EXPECT_EQ(settings.nDegreeIndex, 4);
    EXPECT_EQ(settings.nCutOffFrequency, 105);
    EXPECT_EQ(settings.nUX[1], 10);
    EXPECT_EQ(settings.nDY[3], -1);
    // A rectangle key missing from the file reads as 0.
    EXPECT_EQ(settings.nUY[0], 0);

    // --low-pass selects the filter, --degree and --direction override single values.
    command.nCutOff = 30;
    // --degree 2 becomes nDegreeIndex 1, so the option is one above the index the file stores.
    command.nDegree = 2;
    command.nDirection = FILTER_ROWS;
    // The file is read again and the options laid over it; a value with no option, such as the
    // dimension, keeps the file's 1.
    ASSERT_TRUE(LoadCommandSettings(command, settings, error));
    // A --low-pass cut-off turns the filtering type to 0 even though the file says 1.
    EXPECT_EQ(settings.nFilteringType, 0);
    EXPECT_EQ(settings.nCutOffFrequency, 30);
    EXPECT_EQ(settings.nDegreeIndex, 1);
    EXPECT_EQ(settings.nFilterDirection, FILTER_ROWS);
    EXPECT_EQ(settings.nFilterDim, 1);

    // --delete-rect replaces all four rectangles and selects the deletion.
    command = {};
    // After the reset only the settings file and one rectangle are given.
    command.strSettingsFile = file;
    command.nRects = 1;
    // A rectangle's four numbers go to UX, UY, DX and DY of its slot, in that order: {1, 2, 3, 4}
    // gives nUX[0] 1 and nDY[0] 4.
    command.rects[0][0] = 1, command.rects[0][1] = 2, command.rects[0][2] = 3, command.rects[0][3] = 4;
    ASSERT_TRUE(LoadCommandSettings(command, settings, error));
    EXPECT_EQ(settings.nFilteringType, 1);
    EXPECT_EQ(settings.nUX[0], 1);
    EXPECT_EQ(settings.nDY[0], 4);
    // The file's UX2 = 10 and DY4 = -1 are gone: the three slots not given are zeroed, not kept
    // from the file.
    EXPECT_EQ(settings.nUX[1], 0);
    EXPECT_EQ(settings.nDY[3], 0);

    // A value the dialog cannot hold, a missing file and one that is no settings file.
    struct Bad
    {
        const char* key;
        const char* value;
    };
    // A degree the dialog cannot hold, a dimension that is no number, a cut-off of 0 and "1e3" for
    // a rectangle each fail, and the message must name both the key and its value.
    for (const Bad& bad : {Bad{"Settings/Filter Degree", "9"}, Bad{"Settings/Filter Dimension", "two"},
                           Bad{"Settings/Cut Off Frequency", "0"}, Bad{"Rectangles/UX1", "1e3"}}) {
        const QString badFile = tree.Path("bad.conf");
        {
            // The file is removed first, so each pass holds only its own bad key and no earlier
            // one is read with it.
            QFile::remove(badFile);
            QSettings s(badFile, QSettings::IniFormat);
            s.setValue(QLatin1String(bad.key), QLatin1String(bad.value));
        }
        // The reset keeps options from the last pass out of this one.
        command = {};
        command.strSettingsFile = badFile;
        EXPECT_FALSE(LoadCommandSettings(command, settings, error)) << bad.key;
        EXPECT_TRUE(error.contains(QLatin1String(bad.key)) && error.contains(QLatin1String(bad.value)))
            << error.toStdString();
    }
    command = {};
    command.strSettingsFile = tree.Path("missing.conf");
    // A missing file is refused with a message naming --settings.
    EXPECT_FALSE(LoadCommandSettings(command, settings, error));
    EXPECT_TRUE(error.contains(QLatin1String("--settings"))) << error.toStdString();
    // The root of the tree is a folder, and it is refused as well.
    command.strSettingsFile = tree.Path();
    EXPECT_FALSE(LoadCommandSettings(command, settings, error)); // a folder
}

// A key of a --settings file that the dialog never stores is read as missing: each is named in
// a warning with the file (and the key it differs from by case, section or blanks), and the
// run goes on with the default. The keys the dialog stores beside the filter are no warning.
TEST(TaviscoCommandLineTest, UnknownSettingsKeysAreNamed)
{
    // Each case: a file's text and the warnings loading it must give.
    const struct
    {
        const char* name;
        const char* text;
        std::vector<const char*> warnings; ///< a part of each warning, in the file's key order
    } cases[] = {
        {"WrongCase",
         "[settings]\nfiltering type=1\n",
         {"unknown key \"settings/filtering type\" ignored (did you mean \"Settings/Filtering Type\"?)"}},
        {"Misspelt",
         "[Settings]\nCutoff Frequency=10\nFilter Degree=0\n",
         {"unknown key \"Settings/Cutoff Frequency\" ignored (did you mean \"Settings/Cut Off Frequency\"?)"}},
        {"WrongSection",
         "[Settings]\nFiltering Type=1\nUX1=3\n",
         {"unknown key \"Settings/UX1\" ignored (did you mean \"Rectangles/UX1\"?)"}},
        {"NoSection", "Filter Degree=1\n", {"unknown key \"Filter Degree\" ignored (did you mean"}},
        {"Unlike", "[Settings]\nColour=red\n", {"unknown key \"Settings/Colour\" ignored"}},
        {"WhatTheDialogStores",
         "[Settings]\nFiltering Type=1\nLast Folder=/data\n[Rectangles]\nDY4=-1\n[Send]\nSend Outputs=true\n"
         "Archive=PACS\n[Archives]\nsize=1\n1\\Name=PACS\n1\\AETitle=PACS\n1\\Host=127.0.0.1\n1\\Port=104\n"
         "1\\CallingAETitle=FFT1\n",
         {}},
    };
    // A fresh tree per case, so no case sees another's file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.Write("filter.conf", c.text);
        TaviscoCommand command;
        command.strSettingsFile = tree.Path("filter.conf");
        BatchSettings settings;
        QString error;
        QStringList warnings;
        // Unknown keys never fail the load; they only add to the warnings list passed in.
        ASSERT_TRUE(LoadCommandSettings(command, settings, error, &warnings)) << error.toStdString();
        // The count must be exact, so a key read wrongly as unknown fails here.
        ASSERT_EQ(warnings.size(), static_cast<qsizetype>(c.warnings.size())) << warnings.join('\n').toStdString();
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            const std::string warning = warnings[static_cast<qsizetype>(i)].toStdString();
            // rfind from 0 returning 0 tests a prefix: each warning begins with "Tavisco:
            // --settings", the file's path and ": ".
            EXPECT_EQ(warning.rfind("Tavisco: --settings " + tree.Path("filter.conf").toStdString() + ": ", 0), 0u)
                << warning;
            EXPECT_NE(warning.find(c.warnings[i]), std::string::npos) << warning;
        }
        // --save-settings reads the file alike.
        command.strSaveSettings = tree.Path("saved.conf");
        warnings.clear();
        // Saving reads the source file the same way, so it gives as many warnings as loading did.
        ASSERT_TRUE(SaveCommandSettings(command, error, &warnings)) << error.toStdString();
        EXPECT_EQ(warnings.size(), static_cast<qsizetype>(c.warnings.size()));
    }
}

// ShardOfPath must put each path in exactly one shard below N, spread paths about evenly and give
// the same shard on every run.
TEST(TaviscoCommandLineTest, ShardsSplitEveryPathOnceAndStably)
{
    std::vector<QByteArray> paths;
    // 2000 paths spread over 7 studies and 13 series, so nearby paths share long prefixes.
    for (int i = 0; i < 2000; ++i)
        paths.push_back(QStringLiteral("study%1/series%2/IM%3.dcm").arg(i % 7).arg(i % 13).arg(i).toUtf8());
    // With N = 1 every path must land in shard 0; larger N checks the spread.
    for (std::uint32_t n : {1u, 2u, 4u, 7u}) {
        std::vector<std::size_t> counts(n);
        for (const QByteArray& path : paths) {
            const std::uint32_t shard = ShardOfPath(path, n);
            // A shard at or above N would index past counts on the next line.
            ASSERT_LT(shard, n);
            ++counts[shard];
        }
        // Every shard gets its share, give or take.
        for (std::size_t count : counts)
            EXPECT_NEAR(static_cast<double>(count), 2000.0 / n, 2000.0 / n * 0.2) << n;
    }
    // The hash of a path is fixed: these values hold on every machine and in every release.
    // (FNV-1a over the bytes, then one xor-shift 33, multiply by 0xff51afd7ed558ccd, xor-shift 33
    // round, modulo N.)
    EXPECT_EQ(ShardOfPath("a/b/x.dcm", 4), 2u);
    // Pinned results: any change to the hash or its reduction modulo N moves these paths to other
    // shards and fails here.
    EXPECT_EQ(ShardOfPath("a/b/x.dcm", 1000), 354u);
    EXPECT_EQ(ShardOfPath("IM1.dcm", 1000), 587u);
    EXPECT_EQ(ShardOfPath("sub/IM2.dcm", 1000), 861u);
    // An empty path with N = 1 is still shard 0.
    EXPECT_EQ(ShardOfPath("", 1), 0u);
    // Six similar names give six different shards out of 1000, so these names do not collide.
    std::set<std::uint32_t> seen;
    for (const char* p : {"IM1.dcm", "IM2.dcm", "IM3.dcm", "sub/IM1.dcm", "sub/IM2.dcm", "x"})
        seen.insert(ShardOfPath(p, 1000));
    EXPECT_EQ(seen.size(), 6u);
}

// A number option takes an optional sign and 1 to 18 ASCII digits, a final line end allowed,
// then the option's range: the same texts as the pattern ^[+-]?[0-9]{1,18}$ with the range.
TEST(TaviscoCommandLineTest, NumberOptionsTakeTheTextsOfTheirPattern)
{
    // Anchored at both ends; as a PCRE pattern its "$" also matches just before a final line end,
    // which is why "12\n" counts as matching.
    const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    // Edge texts: 1024 is the top of the --threads range and 1025 just past it; 18 digits of
    // "000000000000000012" match, 19 do not though the value is the same; blanks, signs alone,
    // exponents, hex, decimals and non-ASCII digits must all be refused.
    const QString texts[] = {QStringLiteral("1"),
                             QStringLiteral("+3"),
                             QStringLiteral("-3"),
                             QStringLiteral("0"),
                             QStringLiteral("007"),
                             QStringLiteral("1024"),
                             QStringLiteral("1025"),
                             QStringLiteral("000000000000000012"),
                             QStringLiteral("0000000000000000012"),
                             QStringLiteral("999999999999999999"),
                             QStringLiteral("12\n"),
                             QStringLiteral("12\n\n"),
                             QStringLiteral("\n12"),
                             QStringLiteral("12\r"),
                             QStringLiteral(" 12"),
                             QStringLiteral("12 "),
                             QStringLiteral("1 2"),
                             QStringLiteral(""),
                             QStringLiteral("+"),
                             QStringLiteral("-"),
                             QStringLiteral("\n"),
                             QStringLiteral("+-1"),
                             QStringLiteral("++1"),
                             QStringLiteral("1e3"),
                             QStringLiteral("0x10"),
                             QStringLiteral("1.0"),
                             QString::fromUtf8("\xd9\xa3"),     // ARABIC-INDIC DIGIT THREE
                             QString::fromUtf8("\xef\xbc\x93"), // FULLWIDTH DIGIT THREE
                             QString::fromUtf8("3\xef\xbc\x93")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        bool ok = false;
        // toLongLong gives the value to compare with the range and sets ok only when the text
        // converts.
        const long long value = text.toLongLong(&ok);
        // A text is expected to pass only if it matches the pattern, converts and falls in 1 to
        // 1024; failing any one of these makes it expected to fail.
        const bool expected = pattern.match(text).hasMatch() && ok && value >= 1 && value <= 1024;
        TaviscoCommand command;
        QString error;
        const CommandAction action = ParseTaviscoCommandLine(
            QStringList{QStringLiteral("--threads"), text, QStringLiteral("in")}, QProcessEnvironment(), command,
            error);
        // The parser must agree with the expectation both ways: it accepts every text expected to
        // pass and refuses every other.
        EXPECT_EQ(action == CommandAction::Run, expected) << error.toStdString();
        // An accepted text stores its value, so "007" gives 7 and "+3" gives 3.
        if (expected)
            EXPECT_EQ(command.nThreads, static_cast<unsigned>(value));
    }
}
