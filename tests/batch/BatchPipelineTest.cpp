// The pipeline end to end on a generated folder tree, and the rectangle deletion on spectra.
#include "AllocationFaults.h"
#include "BatchTestUtil.h"
#include "PeerRunner.h"
#include "DecisionFiles.h"
#include "HostileFolder.h"
#include "WriteFaults.h"
#include "batch/BatchNames.h"
#include "batch/BatchOutput.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "dicom/CDicomHeader.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "engine/FFTFilter.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <QRegularExpression>

#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

/// Runs the fixture script; its output, or the failure as the first line.
std::string RunScript(const std::string& arguments)
{
    const PeerRun run = RunCommand(TestScriptCommand("batch/batch_tree.py", arguments + " 2>&1"));
    return run.Ok() ? run.output : "script failed: " + run.output;
}

/// The check's verdict per input, "ok" or what is wrong.
std::map<std::string, std::string> Verdicts(const std::string& output)
{
    std::map<std::string, std::string> verdicts;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos)
            verdicts[line.substr(0, blank)] = line.substr(blank + 1);
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return verdicts;
}

/// Each log line with its seconds left out: "path" plus the suffix.
QStringList WithoutSeconds(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines) {
        const qsizetype open = line.lastIndexOf(QLatin1String(" ("));
        const qsizetype close = line.indexOf(QLatin1String(" sec)"), open);
        EXPECT_TRUE(open > 0 && close > open) << line.toStdString();
        out << line.left(open) + line.mid(close + 5);
    }
    return out;
}

} // namespace

TEST(BatchPipelineTest, FiltersAFolderTree)
{
    TempTree tree;
    const std::string made = RunScript("make " + tree.Root().string());
    ASSERT_TRUE(made.empty()) << made;

    QStringList lines;
    std::size_t lastProgress = 0;
    CBatchRunner runner(
        {[&](const QString& line) { lines << line; }, [&](std::size_t done, std::size_t) { lastProgress = done; }, {}},
        {3, 0});
    ASSERT_EQ(runner.Proceed(tree.Path() + QLatin1Char('/')), CBatchRunner::Status::Done);

    const QString root = tree.Path() + QLatin1Char('/');
    // Names like outputs whose sources are not beside them are sources like any other.
    const QStringList expected = {
        root + "IM1_flt.dcm",
        root + "IM2_n2",
        root + "blocked.dcm - not saved: " + WriteErrorText({EISDIR, false, false, {}}),
        root + "g16u.dcm",
        root + "g8.dcm",
        root + "jls.dcm",
        root + "jpeg.dcm",
        root + "multi.dcm",
        root + "odd.dcm",
        root + "pal.dcm",
        root + "rgb.dcm",
        root + "rle.dcm",
        root + "sub/g16s.dcm",
    };
    EXPECT_EQ(WithoutSeconds(lines), expected);
    EXPECT_EQ(lastProgress, runner.Files().size());
    EXPECT_EQ(runner.Files().size(), 13u);

    // Exactly the outputs of the files written, nothing for the others, and nothing left of the
    // write that failed.
    for (const char* name :
         {"g16u_flt.dcm", "g8_flt.dcm", "jls_flt.dcm", "jpeg_flt.dcm", "multi_flt.dcm", "odd_flt.dcm", "pal_flt.dcm",
          "rgb_flt.dcm", "rle_flt.dcm", "sub/g16s_flt.dcm", "IM1_flt_flt.dcm", "IM2_n2_n2"})
        EXPECT_TRUE(std::filesystem::is_regular_file(tree.Root() / name)) << name;
    for (const char* name : {"notes_flt.txt"})
        EXPECT_FALSE(std::filesystem::exists(tree.Root() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_empty(tree.Root() / "blocked_flt.dcm"));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root())) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 26u);

    const std::map<std::string, std::string> verdicts = Verdicts(
        RunScript("check " + tree.Root().string() + " lowpass"));
    for (const char* name : {"g16u.dcm", "g8.dcm", "jls.dcm", "jpeg.dcm", "multi.dcm", "odd.dcm", "pal.dcm", "rgb.dcm",
                             "rle.dcm", "sub/g16s.dcm"}) {
        const auto it = verdicts.find(name);
        ASSERT_NE(it, verdicts.end()) << name;
        EXPECT_EQ(it->second, "ok") << name;
    }
}

// Dropped files go to the pipeline without the scan's probe: what is not a DICOM image that can
// be filtered is reported as skipped and nothing is written for it; a multi-frame image is
// written whole. Deleting rectangles of all zeros deletes nothing, yet the file is transformed,
// transformed back and written.
TEST(BatchPipelineTest, DroppedFiles)
{
    TempTree tree;
    std::mt19937 random(3);
    std::string samples(64 * 64, '\0');
    for (char& c : samples)
        c = static_cast<char>(random() % 200 + 20);
    tree.Write("a.dcm",
               DicomFileBytes(DataSetBytes().Patient().Image(64, 64).Text(0x7FE0, 0x0010, "OB", samples).Bytes()));
    tree.Write("multi.dcm", DicomFileBytes(DataSetBytes().Patient().Image(4, 6, 8, "3").Pixels(72).Bytes()));
    tree.Write("g32.dcm", DicomFileBytes(DataSetBytes().Patient().Image(4, 4, 32).Pixels(64).Bytes()));
    tree.Write("thin.dcm", DicomFileBytes(DataSetBytes().Patient().Image(1, 6).Pixels(6).Bytes()));
    tree.Write("notes.txt", "plain text");
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(tree.Path("pic.png")));
    ASSERT_EQ(mkfifo((tree.Root() / "fifo").c_str(), 0600), 0);

    QStringList lines;
    CBatchRunner runner({[&](const QString& line) { lines << line; }, {}, {}}, {2, 0});
    BatchSettings settings;
    settings.nFilteringType = 1;
    runner.SetSettings(settings);
    const std::vector<QString> dropped = {tree.Path("a.dcm"),     tree.Path("pic.png"),    tree.Path("notes.txt"),
                                          tree.Path("multi.dcm"), tree.Path("g32.dcm"),    tree.Path("thin.dcm"),
                                          tree.Path("fifo"),      tree.Path("missing.dcm")};
    ASSERT_EQ(runner.Drop(dropped), CBatchRunner::Status::Done);
    const QStringList expected = {
        tree.Path("a.dcm"),
        tree.Path("pic.png") + " - skipped: not a DICOM image",
        tree.Path("notes.txt") + " - skipped: unreadable",
        tree.Path("multi.dcm"),
        tree.Path("g32.dcm") + " - skipped: 32-bit gray",
        tree.Path("thin.dcm") + " - skipped: a side below 2",
        tree.Path("fifo") + " - skipped: unreadable",
        tree.Path("missing.dcm") + " - skipped: unreadable",
    };
    EXPECT_EQ(WithoutSeconds(lines), expected);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.dcm", "a_flt.dcm", "fifo", "g32.dcm", "multi.dcm", "multi_flt.dcm",
                                               "notes.txt", "pic.png", "thin.dcm"}));

    CDicomFile output;
    ASSERT_TRUE(output.Open(tree.Path("a_flt.dcm"), true));
    const MCImage* pFrame = output.GetFrame(0);
    ASSERT_TRUE(pFrame && pFrame->m_pData);
    const BYTE* pSamples = pFrame->m_pData + ImagePixelOffset(*pFrame->Header());
    int worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        worst = std::max(worst, std::abs(int(pSamples[i]) - int(static_cast<unsigned char>(samples[i]))));
    EXPECT_LE(worst, 1);

    // A file larger than the whole memory budget is refused before it is decoded.
    QStringList refused;
    CBatchRunner small({[&](const QString& line) { refused << line; }, {}, {}}, {1, 1024});
    small.Drop({tree.Path("a.dcm")});
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].startsWith(tree.Path("a.dcm") + " (")) << refused[0].toStdString();
    EXPECT_TRUE(refused[0].contains(QRegularExpression(
        QStringLiteral(" sec\\) - skipped: too large: needs [0-9]+ MiB, the budget is 1 KiB \\(--memory\\)$"))))
        << refused[0].toStdString();
}

// The output takes the source's elements over instead of copying them: a value is allocated only
// where the file is read, so memory that would run out for a copy of it costs the output nothing.
TEST(BatchPipelineTest, OutputsTakeTheSourceValuesOver)
{
    constexpr std::size_t kValueSize = 5002; // no other value here has this size
    const std::string value(kValueSize, '\x5A');
    TempTree tree;
    tree.Write("v.dcm", DicomFileBytes(DataSetBytes()
                                           .Patient()
                                           .Image(32, 32)
                                           .Element(0x0029, 0x0010, "LO", "TEST")
                                           .Element(0x0029, 0x1010, "OB", value)
                                           .Pixels(32 * 32)
                                           .Bytes()));
    // What reading the file takes: the header probe, then the file itself.
    int reads = 0;
    {
        const FailingValueAllocation counting(kValueSize, 1000);
        CDicomHeader probe;
        CDicomFile file;
        ASSERT_TRUE(probe.ProbeFile(tree.Path("v.dcm")) && file.Open(tree.Path("v.dcm"), true));
        reads = counting.Seen();
    }
    CBatchFilter filter;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    {
        const FailingValueAllocation failing(kValueSize, reads);
        const FileResult result = filter.ProcessFile(tree.Path("v.dcm"), BatchSettings(), budget);
        EXPECT_EQ(failing.Seen(), reads);
        ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
    }
    CDicomFile output;
    ASSERT_TRUE(output.Open(tree.Path("v_flt.dcm"), true));
    const CDicomTag* pValue = output.FindTag(0x0029, 0x1010);
    ASSERT_NE(pValue, nullptr);
    EXPECT_TRUE(pValue->m_Data.Bytes() == value);
}

namespace {

/// The filtered samples of the output at path; empty when it does not open.
std::vector<BYTE> OutputSamples(const QString& path)
{
    CDicomFile file;
    const MCImage* pFrame = file.Open(path, true) ? file.GetFrame(0) : nullptr;
    return pFrame ? std::vector<BYTE>(pFrame->m_pData, pFrame->m_pData + pFrame->m_nSize) : std::vector<BYTE>();
}

} // namespace

// The header is read once into the reader's buffer and taken from there by the whole read:
// a header of any length, whether its pixel data begin before, at or after the end of the
// first read (the element's own header cut by it included), filters as the same image with a
// short header does. The outputs go under an output root, whose folder is kept from file to
// file.
TEST(BatchPipelineTest, HeadersOfAnyLengthFilterAsAShortOne)
{
    constexpr unsigned kRows = 48;
    constexpr unsigned kColumns = 64;
    std::mt19937 random(11);
    std::string samples(std::size_t{kRows} * kColumns * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        samples[i] = static_cast<char>(random());
        samples[i + 1] = static_cast<char>(random() % 16);
    }
    const auto fileWith = [&](std::size_t nPrivate) {
        DataSetBytes set;
        set.Patient().Image(kRows, kColumns, 16);
        if (nPrivate > 0)
            set.Element(0x0029, 0x0010, "LO", "TEST").Element(0x0029, 0x1010, "OB", std::string(nPrivate, 'p'));
        return DicomFileBytes(set.Element(0x7FE0, 0x0010, "OW", samples).Bytes());
    };
    // Where the pixel data's value begins without the private elements, and what the two
    // private elements add besides their value (8 + 4 for the creator, 12 for the value).
    const std::size_t shortStart = fileWith(0).size() - samples.size();
    const std::size_t added = 8 + 4 + 12;
    TempTree tree;
    tree.Write("in/short.dcm", fileWith(0));
    tree.Folder("out");
    const OutputPlace place{tree.Path("in"), tree.Path("out")};
    CBatchFilter filter;
    filter.m_outputPlace = place;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    ASSERT_EQ(filter.ProcessFile(tree.Path("in/short.dcm"), BatchSettings(), budget).outcome, FileOutcome::Written);
    const std::vector<BYTE> expected = OutputSamples(tree.Path("out/short_flt.dcm"));
    ASSERT_GE(expected.size(), samples.size());

    // Where the pixel data's value begins: around the probe's first read (4096 bytes), the
    // reader's buffer (65536) and past both.
    const std::size_t starts[] = {4090, 4096, 4104, 65530, 65536, 65542, 65536 + 4096, 3 * 65536 + 2};
    for (const std::size_t start : starts) {
        SCOPED_TRACE(start);
        const std::size_t nPrivate = start - shortStart - added;
        ASSERT_EQ(nPrivate % 2, 0u);
        const std::string bytes = fileWith(nPrivate);
        ASSERT_EQ(bytes.size() - samples.size(), start);
        const std::string name = "h" + std::to_string(start);
        tree.Write("in/" + name + ".dcm", bytes);
        const FileResult result = filter.ProcessFile(tree.Path("in/" + name + ".dcm"), BatchSettings(), budget);
        ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
        EXPECT_TRUE(OutputSamples(tree.Path("out/" + name + "_flt.dcm")) == expected);
    }
}

// The output folder under an output root is kept open from one file to the next while the
// files go to it, and opened again when they go elsewhere; a kept folder that was removed,
// renamed or replaced since is not written into: the output goes where its path says, the
// folder made again as for a first file.
TEST(BatchPipelineTest, KeptOutputFolderFollowsTheOutputsPath)
{
    TempTree tree;
    const std::string image = DicomFileBytes(DataSetBytes().Patient().Image(16, 16).Pixels(16 * 16).Bytes());
    for (const char* name :
         {"a/1.dcm", "a/2.dcm", "a/3.dcm", "a/4.dcm", "a/5.dcm", "b/1.dcm", "b/2.dcm", "c/d/1.dcm", "c/d/2.dcm"})
        tree.Write(std::string("in/") + name, image);
    tree.Folder("out");
    CBatchFilter filter;
    filter.m_outputPlace = OutputPlace{tree.Path("in"), tree.Path("out")};
    CMemoryBudget budget(std::uint64_t{1} << 30);
    const auto out = [&](const std::string& relative) { return tree.Root() / "out" / relative; };
    struct Step
    {
        const char* source;
        std::function<void()> before; // what happens to the output folders first
        const char* output;           // where the output must be
    };
    const Step steps[] = {
        {"a/1.dcm", {}, "a/1_flt.dcm"},
        {"b/1.dcm", {}, "b/1_flt.dcm"},
        {"a/2.dcm", {}, "a/2_flt.dcm"},
        {"a/3.dcm", [&] { std::filesystem::remove_all(out("a")); }, "a/3_flt.dcm"},
        {"a/4.dcm", [&] { std::filesystem::rename(out("a"), out("a-old")); }, "a/4_flt.dcm"},
        {"a/5.dcm",
         [&] {
             std::filesystem::rename(out("a"), out("a-older"));
             std::filesystem::create_directory(out("a"));
         },
         "a/5_flt.dcm"},
        {"b/2.dcm", [&] { std::filesystem::remove_all(out("b")); }, "b/2_flt.dcm"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.source);
        if (step.before)
            step.before();
        const FileResult result = filter.ProcessFile(tree.Path(std::string("in/") + step.source), BatchSettings(),
                                                     budget);
        ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
        EXPECT_TRUE(std::filesystem::is_regular_file(out(step.output)));
    }
    // Nothing went into the folders moved aside after they were.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out("a-old")), {}), 1);   // 3_flt.dcm
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out("a-older")), {}), 1); // 4_flt.dcm

    // A folder above the kept one moved out of the output root and a link to it put in its
    // place: the path now leads out of the root through the link, which is refused, as it is
    // for a first file there.
    tree.Folder("elsewhere");
    ASSERT_EQ(filter.ProcessFile(tree.Path("in/c/d/1.dcm"), BatchSettings(), budget).outcome, FileOutcome::Written);
    std::filesystem::rename(out("c"), tree.Root() / "elsewhere" / "c");
    std::filesystem::create_directory_symlink(tree.Root() / "elsewhere" / "c", out("c"));
    const FileResult linked = filter.ProcessFile(tree.Path("in/c/d/2.dcm"), BatchSettings(), budget);
    EXPECT_EQ(linked.outcome, FileOutcome::NotSaved);
    EXPECT_FALSE(std::filesystem::exists(tree.Root() / "elsewhere" / "c" / "d" / "2_flt.dcm"));
}

// Outputs that go straight into the output root keep it open from one file to the next as
// those below it do: a root moved aside or replaced since is not written into, the output goes
// where its path says (into a new folder of the root's name, or through a link put there, as
// for a first file).
TEST(BatchPipelineTest, KeptOutputRootFollowsTheOutputsPath)
{
    TempTree tree;
    const std::string image = DicomFileBytes(DataSetBytes().Patient().Image(16, 16).Pixels(16 * 16).Bytes());
    for (const char* name : {"1.dcm", "2.dcm", "3.dcm", "4.dcm"})
        tree.Write(std::string("in/") + name, image);
    tree.Folder("out");
    tree.Folder("linked");
    CBatchFilter filter;
    filter.m_outputPlace = OutputPlace{tree.Path("in"), tree.Path("out")};
    CMemoryBudget budget(std::uint64_t{1} << 30);
    const std::filesystem::path root = tree.Root();
    struct Step
    {
        const char* source;
        std::function<void()> before; // what happens to the output root first
        std::filesystem::path output; // where the output must be
    };
    const Step steps[] = {
        {"1.dcm", {}, root / "out" / "1_flt.dcm"},
        {"2.dcm", {}, root / "out" / "2_flt.dcm"},
        {"3.dcm",
         [&] {
             std::filesystem::rename(root / "out", root / "out-old");
             std::filesystem::create_directory(root / "out");
         },
         root / "out" / "3_flt.dcm"},
        {"4.dcm",
         [&] {
             std::filesystem::rename(root / "out", root / "out-older");
             std::filesystem::create_directory_symlink(root / "linked", root / "out");
         },
         root / "linked" / "4_flt.dcm"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.source);
        if (step.before)
            step.before();
        const FileResult result = filter.ProcessFile(tree.Path(std::string("in/") + step.source), BatchSettings(),
                                                     budget);
        ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
        EXPECT_TRUE(std::filesystem::is_regular_file(step.output));
    }
    // Nothing went into the roots moved aside after they were.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "out-old"), {}), 2);   // 1, 2
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "out-older"), {}), 1); // 3
}

// A run holds its output root to the folder it was as the run started: the root's name
// swapped mid-run for a link (here to the source tree itself, which a run given that link at
// the start refuses) leads no output through it; the files after the swap are not saved.
TEST(BatchPipelineTest, AnOutputRootSwappedForALinkMidRunIsNotWrittenThrough)
{
    const std::string image = DicomFileBytes(DataSetBytes().Patient().Image(16, 16).Pixels(16 * 16).Bytes());
    for (const char* folder : {"", "a/"}) {
        SCOPED_TRACE(std::string("outputs in the root's ") + (*folder ? "sub-folder" : "own folder"));
        TempTree tree;
        const std::filesystem::path root = tree.Root();
        for (int i = 1; i <= 6; ++i)
            tree.Write(std::string("in/") + folder + "IM" + std::to_string(i) + ".dcm", image);
        tree.Folder("out");
        BatchJob job;
        job.strFolder = tree.Path("in");
        job.place = OutputPlace{tree.Path("in"), tree.Path("out")};
        ASSERT_TRUE(KeepOutputRootIdentity(job.place));
        CBatchRunner runner({}, {1, 0});
        std::vector<FileResult> results;
        runner.SetFileDone([&](const QString&, const FileResult& result) {
            results.push_back(result);
            if (results.size() == 1) {
                // In one step, so that no file meets the root's name missing (a removed root is
                // a failure of its own).
                std::filesystem::create_directory_symlink(root / "in", root / "out-link");
                ASSERT_EQ(
                    renameat2(AT_FDCWD, (root / "out-link").c_str(), AT_FDCWD, (root / "out").c_str(), RENAME_EXCHANGE),
                    0)
                    << std::strerror(errno);
                std::filesystem::rename(root / "out-link", root / "out-moved");
            }
        });
        ASSERT_EQ(runner.Proceed(job), CBatchRunner::Status::Done);
        ASSERT_EQ(results.size(), 6u);
        EXPECT_EQ(results.front().outcome, FileOutcome::Written);
        // A file already past its folder as the swap came may still go to the moved root;
        // none goes through the link.
        std::size_t written = 0;
        for (const FileResult& result : results) {
            if (result.outcome == FileOutcome::Written) {
                ++written;
                continue;
            }
            EXPECT_EQ(result.outcome, FileOutcome::NotSaved);
            EXPECT_EQ(result.strReason.toStdString(), "a folder changed during the run");
        }
        EXPECT_EQ(results.back().outcome, FileOutcome::NotSaved);
        std::size_t sources = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "in")) {
            EXPECT_EQ(entry.path().string().find("_flt"), std::string::npos) << entry.path();
            sources += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(sources, 6u);
        std::size_t moved = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "out-moved"))
            moved += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(moved, written);
    }
}

// A source written over while its worker waits for memory, after the header was read, is
// filtered as it is now: the header the worker kept from before is not put over the new pixel
// data (one image's private values, or patient, on another's pixels).
TEST(BatchPipelineTest, ASourceWrittenOverWhileWaitingIsReadAsItIsNow)
{
    const auto image = [](char value, char fill) {
        return DicomFileBytes(DataSetBytes()
                                  .Patient()
                                  .Image(32, 32)
                                  .Element(0x0029, 0x0010, "LO", "TEST")
                                  .Element(0x0029, 0x1010, "OB", std::string(64, value))
                                  .Pixels(32 * 32, fill)
                                  .Bytes());
    };
    const std::string before = image('A', '\x10');
    const std::string after = image('B', '\x70');
    ASSERT_EQ(before.size(), after.size());
    TempTree tree;
    tree.Write("in/x.dcm", before);
    tree.Write("alone/x.dcm", after);
    CBatchFilter filter;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    const std::uint64_t held = (std::uint64_t{1} << 30) - (std::uint64_t{1} << 20);
    ASSERT_TRUE(budget.Acquire(held)); // the worker waits for its share after reading the header
    FileResult result;
    std::thread worker([&] { result = filter.ProcessFile(tree.Path("in/x.dcm"), BatchSettings(), budget); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::ofstream over(tree.Root() / "in" / "x.dcm", std::ios::binary | std::ios::trunc); // the same file
        over << after;
    }
    budget.Release(held);
    worker.join();
    ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
    CBatchFilter alone;
    ASSERT_EQ(alone.ProcessFile(tree.Path("alone/x.dcm"), BatchSettings(), budget).outcome, FileOutcome::Written);
    CDicomFile output;
    ASSERT_TRUE(output.Open(tree.Path("in/x_flt.dcm"), true));
    const CDicomTag* pValue = output.FindTag(0x0029, 0x1010);
    ASSERT_NE(pValue, nullptr);
    EXPECT_TRUE(pValue->m_Data.Bytes() == std::string(64, 'B'));
    EXPECT_EQ(OutputSamples(tree.Path("in/x_flt.dcm")), OutputSamples(tree.Path("alone/x_flt.dcm")));
}

// Several files at once give the same pixels as one file at a time.
TEST(BatchPipelineTest, ParallelOutputsEqualSequentialOnes)
{
    TempTree tree;
    std::mt19937 random(5);
    std::vector<QString> paths;
    for (int i = 0; i < 6; ++i) {
        std::string samples(32 * 48, '\0');
        for (char& c : samples)
            c = static_cast<char>(random());
        const std::string name = "f" + std::to_string(i) + ".dcm";
        tree.Write(name,
                   DicomFileBytes(DataSetBytes().Patient().Image(32, 48).Text(0x7FE0, 0x0010, "OB", samples).Bytes()));
        paths.push_back(tree.Path(name));
    }
    const auto framesOf = [&] {
        std::vector<std::vector<BYTE>> frames;
        for (const QString& path : paths) {
            CDicomFile file;
            const MCImage* pFrame = file.Open(MakeFilteredFileName(path), true) ? file.GetFrame(0) : nullptr;
            frames.emplace_back(pFrame ? std::vector<BYTE>(pFrame->m_pData, pFrame->m_pData + pFrame->m_nSize)
                                       : std::vector<BYTE>());
        }
        return frames;
    };
    CBatchRunner one({}, {1, 0});
    one.Drop(paths);
    const auto sequential = framesOf();
    CBatchRunner several({}, {4, 0});
    several.Drop(paths);
    const auto parallel = framesOf();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_FALSE(sequential[i].empty()) << i;
        EXPECT_EQ(sequential[i], parallel[i]) << i;
    }
}

// What the batch writes keeps the image's own values, checked with pydicom and numpy on files
// pydicom made: deleting nothing gives back every sample of signed, colour (with and without a
// window), YBR and palette frames (the palette one as RGB). Padded frames, signed and unsigned,
// of power-of-two sides and resampled, with a padding value or a padding range, filter as their
// twins whose padding is the body's minimum (and as numpy filters those where it can), and get
// their padding samples and elements back; a frame without padding filters its zeros as data.
TEST(BatchPipelineTest, OutputsKeepTheImageValues)
{
    TempTree tree;
    const PeerRun made = RunCommand(
        TestScriptCommand("support/value_cases.py", "make " + tree.Root().string() + " 2>&1"));
    ASSERT_TRUE(made.Ok()) << made.output;

    BatchSettings identity;
    identity.nFilteringType = 1; // four rectangles of zeros: nothing is deleted
    BatchSettings lowpass;       // 2D, degree 3, 50 percent
    const struct
    {
        const char* name;
        const BatchSettings& settings;
    } cases[] = {{"s16", identity},        {"rgb", identity},   {"rgbwin", identity},     {"ybr", identity},
                 {"pal", identity},        {"pad", lowpass},    {"twin", lowpass},        {"upad", lowpass},
                 {"upad_twin", lowpass},   {"uflat", lowpass},  {"uflat_twin", lowpass},  {"spadr", lowpass},
                 {"spadr_twin", lowpass},  {"uflatr", lowpass}, {"uflatr_twin", lowpass}, {"srange", lowpass},
                 {"srange_twin", lowpass}, {"urange", lowpass}, {"urange_twin", lowpass}, {"nopad", lowpass}};
    CBatchFilter filter;
    CMemoryBudget budget(std::uint64_t{1} << 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileResult result = filter.ProcessFile(tree.Path(std::string(c.name) + ".dcm"), c.settings, budget);
        ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
    }
    const auto check = [&](const std::string& command, const std::vector<std::string>& files,
                           const std::string& rest = std::string()) {
        std::string arguments = command;
        for (const std::string& file : files)
            arguments += " " + tree.Path(file).toStdString();
        return RunCommand(TestScriptCommand("support/value_cases.py", arguments + rest + " 2>&1")).output;
    };
    for (const char* name : {"s16", "rgb", "rgbwin", "ybr", "pal"})
        EXPECT_EQ(check("identity", {std::string(name) + ".dcm", std::string(name) + "_flt.dcm"}), "ok\n") << name;
    // The batch's low-pass: 2D, degree 3, 50 percent.
    for (const char* name : {"pad", "upad", "uflat", "spadr", "uflatr", "srange", "urange"}) {
        const std::string stem(name);
        const std::string twin = stem == "pad" ? "twin_flt.dcm" : stem + "_twin_flt.dcm";
        EXPECT_EQ(check("padded", {stem + ".dcm", stem + "_flt.dcm", twin}, " 3 50"), "ok\n") << name;
    }
    EXPECT_EQ(check("padded", {"nopad.dcm", "nopad_flt.dcm", "nopad_flt.dcm"}, " 3 50"), "ok\n");
}

// Each fault of the write path through a batch over a folder of one input: its log line says
// why the output was not saved, and a temporary file a killed save left beside the output is
// neither taken as an input nor left behind.
class BatchWriteFaultTest : public ::testing::TestWithParam<WriteFaultCase>
{};

TEST_P(BatchWriteFaultTest, LogLineSaysWhy)
{
    const WriteFaultCase& c = GetParam();
    TempTree tree;
    ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
    // The input whose output is the case's target.
    std::string input = c.strTarget;
    input = input.ends_with("_flt.dcm") ? input.substr(0, input.size() - 8) + ".dcm"
                                        : input.substr(0, input.size() - 3);
    std::mt19937 random(5);
    std::string samples(64 * 64, '\0');
    for (char& s : samples)
        s = static_cast<char>(random() % 200 + 20);
    const std::string dicom = DicomFileBytes(
        DataSetBytes().Patient().Image(64, 64).Text(0x7FE0, 0x0010, "OB", samples).Bytes());
    // A stale temporary file is a whole DICOM image, as a save killed at its last step leaves it.
    const std::string old = c.fault == WriteFault::StaleTemporary ? dicom : "old content";
    const std::string folder = (tree.Root() / "case").string();

    const std::string why = RunWriteFaultCase(
        c, folder, old, [&](const std::string& at) { ASSERT_TRUE(WriteWholeFile(at + "/" + input, dicom)); },
        [&](const std::string& target) {
            QStringList lines;
            CBatchRunner runner({[&](const QString& line) { lines << line; }, {}, {}}, {1, 0});
            ASSERT_EQ(runner.Proceed(QString::fromStdString(folder) + QLatin1Char('/')), CBatchRunner::Status::Done);
            // An output name longer than the folder allows is known before the input is filtered.
            const QString line = QString::fromStdString(folder + "/" + input)
                                 + (c.Saved() ? QString()
                                    : c.fault == WriteFault::NameTooLong
                                        ? QStringLiteral(" - skipped: output name too long: ")
                                              + QString::fromStdString(target)
                                        : QStringLiteral(" - not saved: ") + c.Reason());
            // An earlier output that is a DICOM image, beside its source, is passed over with its line.
            QStringList expected{line};
            if (c.fault == WriteFault::StaleTemporary)
                expected << QString::fromStdString(target) + " - skipped: output of an earlier batch";
            EXPECT_EQ(WithoutSeconds(lines), expected);
            for (const QString& listed : runner.Files())
                EXPECT_FALSE(IsTemporaryFileName(listed.mid(listed.lastIndexOf(QLatin1Char('/')) + 1))) << "listed";
            CDicomFile written;
            EXPECT_EQ(written.Open(QString::fromStdString(target), true), c.Saved());
        });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Faults, BatchWriteFaultTest, ::testing::ValuesIn(kWriteFaultCases), WriteFaultCaseName);

// What another user can do in a shared folder to a batch's output: a link planted at the
// output's name is replaced, a lock is waited for no longer than the deadline and then named
// in the log line, a temporary name someone else holds is passed over, and the access list
// and attributes of an output written before are kept.
class BatchHostileTest : public ::testing::TestWithParam<HostileCase>
{};

TEST_P(BatchHostileTest, OutputStaysInItsFolder)
{
    const HostileCase& c = GetParam();
    TempTree tree;
    ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
    const std::string dicom = DicomFileBytes(
        DataSetBytes().Patient().Image(32, 32).Text(0x7FE0, 0x0010, "OB", std::string(1024, 'p')).Bytes());
    const std::string folder = (tree.Root() / "case").string();
    const std::string why = RunHostileCase(
        c, folder, "IM1_flt.dcm", "old content",
        [&](const std::string& at) { ASSERT_TRUE(WriteWholeFile(at + "/IM1.dcm", dicom)); }, {},
        [&](const std::string& target) {
            QStringList lines;
            CBatchRunner runner({[&](const QString& line) { lines << line; }, {}, {}}, {1, 0});
            ASSERT_EQ(runner.Proceed(QString::fromStdString(folder)), CBatchRunner::Status::Done);
            const QString line = QString::fromStdString(folder + "/IM1.dcm")
                                 + (c.bSaved
                                        ? QString()
                                        : QStringLiteral(" - not saved: ") + c.Reason(QString::fromStdString(target)));
            EXPECT_EQ(WithoutSeconds(lines), QStringList{line});
        });
    if (!why.empty())
        GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Hostile, BatchHostileTest, ::testing::ValuesIn(kHostileCases), HostileCaseName);

// A folder of the tree swapped for a link to a folder outside it during a batch: while its
// first file is filtered, and before its second is reached. Nothing is written outside the
// tree; the first output lands in the folder as it was opened (now renamed) or is not saved
// with the reason (or, swapped before it was read, the file is not found), the second is not
// saved with the reason.
TEST(BatchPipelineTest, FolderSwappedForALinkKeepsOutputsInTheTree)
{
    TempTree tree;
    std::mt19937 random(7);
    std::string samples(512 * 512, '\0');
    for (char& s : samples)
        s = static_cast<char>(random() % 200 + 20);
    const std::string dicom = DicomFileBytes(
        DataSetBytes().Patient().Image(512, 512).Text(0x7FE0, 0x0010, "OB", samples).Bytes());
    tree.Write("tree/sub/a.dcm", dicom);
    tree.Write("tree/sub/b.dcm", dicom);
    tree.Write("outside/b.dcm", dicom); // what the link shows in place of b.dcm
    const std::filesystem::path sub = tree.Root() / "tree" / "sub";
    const std::filesystem::path outside = tree.Root() / "outside";

    QStringList lines;
    CBatchRunner runner({[&](const QString& line) { lines << line; }, {}, {}}, {1, 0});
    const CBatchRunner::FileProcessor pipeline = MakeBatchFileProcessor(1, &runner);
    std::thread swapper;
    runner.SetFileProcessor(
        [&](std::size_t nWorker, const QString& path, const BatchSettings& settings, CMemoryBudget& budget) {
            if (path.endsWith(QLatin1String("a.dcm")))
                swapper = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::filesystem::rename(sub, sub.string() + ".old");
                    std::filesystem::create_directory_symlink(outside, sub);
                });
            const FileResult result = pipeline(nWorker, path, settings, budget);
            if (path.endsWith(QLatin1String("a.dcm")))
                swapper.join();
            return result;
        });
    ASSERT_EQ(runner.Proceed(tree.Path("tree")), CBatchRunner::Status::Done);

    std::vector<std::string> outsideFiles;
    for (const auto& entry : std::filesystem::directory_iterator(outside))
        outsideFiles.push_back(entry.path().filename().string());
    EXPECT_EQ(outsideFiles, std::vector<std::string>{"b.dcm"}) << "written outside the tree";
    const QStringList logged = WithoutSeconds(lines);
    ASSERT_EQ(logged.size(), 2);
    const QString a = tree.Path("tree/sub/a.dcm");
    if (std::filesystem::exists(sub.string() + ".old/a_flt.dcm")) {
        EXPECT_EQ(logged[0], a);
    } else {
        // On a slow machine the swap can come before the file is read: it is then not found.
        EXPECT_TRUE(logged[0].startsWith(a + " - not saved: ")
                    || logged[0] == a + " - skipped: a folder changed during the run")
            << logged[0].toStdString();
    }
    EXPECT_EQ(logged[1], tree.Path("tree/sub/b.dcm") + " - not saved: a folder changed during the run");
}

// A file the scan listed and that was replaced since by one larger than the reader takes is
// skipped as too large, not as unreadable, and the reason names the reader's limit.
TEST(BatchPipelineTest, FileGrownPastTheReadersLimitIsTooLarge)
{
    TempTree tree;
    tree.Write("big.dcm", "");
    const std::filesystem::path big = tree.Root() / "big.dcm";
    std::error_code error;
    std::filesystem::resize_file(big, (std::uintmax_t{2} << 30) + 1, error); // sparse
    if (error)
        GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
    CBatchRunner runner({}, {1, 0});
    const CBatchRunner::FileProcessor pipeline = MakeBatchFileProcessor(1, &runner);
    CMemoryBudget budget(std::uint64_t{1} << 30);
    const FileResult result = pipeline(0, tree.Path("big.dcm"), BatchSettings(), budget);
    EXPECT_EQ(result.outcome, FileOutcome::Skipped);
    EXPECT_EQ(result.strReason, QStringLiteral("too large: it is larger than 2 GiB, the most the program reads"));
}

// A small file of millions of empty items is large once read: the probe counts them, keeping
// none, and the file is skipped as too large before it is read, wherever they stand: in a
// sequence of undefined length (kept by the probe's groups), of defined length (in a group
// passed over), after the pixel data, or as fragments of the pixel data (these two against a
// smaller budget, so that fewer items pass it). The same files with a thousand items are filtered.
TEST(BatchPipelineTest, ManyEmptyItemsAreTooLargeBeforeTheyAreRead)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    struct ManyItemsCase
    {
        const char* name;
        std::uint32_t items;
        ManyItemsAt where;
        std::uint64_t budget;
        FileOutcome outcome;
        const char* reason;
    } const cases[] = {
        {"UndefinedLength", 4'000'000, ManyItemsAt::KeptGroup, 512 * kMiB, FileOutcome::Skipped, "too large"},
        {"DefinedLengthPassedOver", 4'000'000, ManyItemsAt::PassedOverGroup, 512 * kMiB, FileOutcome::Skipped,
         "too large"},
        {"ThousandItems", 1'000, ManyItemsAt::KeptGroup, 512 * kMiB, FileOutcome::Written, ""},
        {"AfterPixelData", 400'000, ManyItemsAt::AfterPixelData, 64 * kMiB, FileOutcome::Skipped, "too large"},
        {"Fragments", 400'000, ManyItemsAt::Fragments, 64 * kMiB, FileOutcome::Skipped, "too large"},
        {"ThousandItemsAfterPixelData", 1'000, ManyItemsAt::AfterPixelData, 64 * kMiB, FileOutcome::Written, ""},
    };
    TempTree tree;
    CBatchFilter filter;
    for (const ManyItemsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (tree.Root() / (std::string(c.name) + ".dcm")).string();
        ASSERT_TRUE(WriteManyItemsFile(path, c.items, c.where));
        CMemoryBudget budget(c.budget);
        const FileResult result = filter.ProcessFile(QString::fromStdString(path), BatchSettings(), budget);
        EXPECT_EQ(result.outcome, c.outcome) << result.strReason.toStdString();
        // "too large" goes on with what the file needs and the budget.
        if (*c.reason)
            EXPECT_TRUE(result.strReason.startsWith(QString::fromLatin1(c.reason))) << result.strReason.toStdString();
        else
            EXPECT_TRUE(result.strReason.isEmpty()) << result.strReason.toStdString();
    }
}

// The batch takes the same decision as the reader Fremora opens files with, before it filters:
// Number of Frames after the pixel data does not count (a whole read splits the frames before
// it meets it) and the file is filtered and saved; 2147483647 frames declared are too large for
// the memory they would take, whatever the fragments hold, and the reason says how much; a file
// over 2 GiB is too large.
TEST(BatchPipelineTest, ProbeAndReaderMakeOneDecision)
{
    struct OneDecisionCase
    {
        const char* name;
        FileOutcome outcome;
        const char* reason;
        std::uint32_t frames; ///< of the output
    } const cases[] = {
        {"FramesAfterPixelData", FileOutcome::Written, "", 1},
        {"ManyFramesOneFragment", FileOutcome::Skipped, "too large: needs ", 0},
        {"OverTwoGiB", FileOutcome::Skipped, "too large", 0},
        // Frames beyond those counted before the pixel data: taken when a Number of Frames after
        // them says how many they hold, else the file is skipped rather than cut short.
        {"AgreeingFramesAfterPixelData", FileOutcome::Written, "", 4},
        {"UncountedFrames", FileOutcome::Skipped, "the pixel data hold 2 frames, 1 counted before them", 0},
    };
    TempTree tree;
    CBatchFilter filter;
    CMemoryBudget budget(std::uint64_t{64} << 30); // a budget the 2 GiB file does not pass
    for (const OneDecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (tree.Root() / (std::string(c.name) + ".dcm")).string();
        ASSERT_TRUE(WriteDecisionFile(c.name, path));
        const FileResult result = filter.ProcessFile(QString::fromStdString(path), BatchSettings(), budget);
        EXPECT_EQ(result.outcome, c.outcome) << result.strReason.toStdString();
        if (*c.reason)
            EXPECT_TRUE(result.strReason.startsWith(QString::fromLatin1(c.reason))) << result.strReason.toStdString();
        else
            EXPECT_TRUE(result.strReason.isEmpty()) << result.strReason.toStdString();
        if (c.outcome == FileOutcome::Written) {
            CDicomFile written;
            ASSERT_TRUE(written.Open(tree.Path(std::string(c.name) + "_flt.dcm"), true));
            EXPECT_EQ(written.m_nFrames, c.frames);
            const CDicomTag* pFrames = written.FindTag(dicomtag::kNumberOfFrames);
            EXPECT_TRUE(!pFrames || pFrames->GetInt() == static_cast<int>(c.frames))
                << "the output says other frames than it holds";
        }
        // The reader's own decision on the same file.
        CDicomFile read;
        const bool opened = read.Open(QString::fromStdString(path), false);
        EXPECT_EQ(opened && read.m_nUncountedFrames == 0 && read.m_nFrames == std::max<std::uint32_t>(c.frames, 1)
                      && read.m_nDeclaredFrames <= std::max<std::uint32_t>(c.frames, 1),
                  c.outcome == FileOutcome::Written);
    }
}

// The frames of a multi-frame file are decoded as the lanes take them, not all at once: while
// its frames are filtered the file never holds more decoded than the lanes filter, and the
// last frame, decoded first for the data set's window. Coded and native alike, at one lane and
// at several.
TEST(BatchPipelineTest, FramesAreDecodedAsTheLanesTakeThem)
{
    constexpr unsigned kFrames = 40;
    TempTree tree;
    tree.Write(
        "native.dcm",
        DicomFileBytes(
            DataSetBytes().Patient().Image(32, 32, 16, "40").Pixels(std::size_t{32} * 32 * 2 * kFrames).Bytes()));
    {
        // The same frames, RLE coded.
        CDicomFile original;
        ASSERT_TRUE(original.Open(tree.Path("native.dcm"), true));
        CDicomFile coded(&original);
        CDicomTag syntax(0x0002, 0x0010, QStringLiteral("1.2.840.10008.1.2.5"), QString());
        syntax.PadToEven();
        coded.SetTag(&syntax);
        coded.UpdateTransferSyntaxFlags();
        coded.m_nFrames = original.m_nFrames;
        std::vector<MCImage*> frames = original.m_arrFrames;
        ASSERT_TRUE(coded.EncodePixelData(frames));
        ASSERT_TRUE(coded.SaveAs(tree.Path("coded.dcm")));
    }
    for (const char* name : {"native", "coded"}) {
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads));
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            CBatchFilter filter;
            CMemoryBudget budget(std::uint64_t{1} << 30);
            const FileResult result = filter.ProcessFile(tree.Path(std::string(name) + ".dcm"), BatchSettings(),
                                                         budget);
            ASSERT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
            EXPECT_GE(filter.MostFramesDecoded(), 1u);
            EXPECT_LE(filter.MostFramesDecoded(), threads + 1);
            CDicomFile written;
            ASSERT_TRUE(written.Open(tree.Path(std::string(name) + "_flt.dcm"), true));
            EXPECT_EQ(written.m_nFrames, kFrames);
            std::filesystem::remove(tree.Root() / (std::string(name) + "_flt.dcm"));
        }
    }
}

// A file of 500 frames needs a frame's working memory for each frame in flight, not for all of
// them: a budget of exactly one frame in flight (beside the file's samples) writes it whole; a
// byte less skips it as too large, naming the memory it needs and the budget; a budget of four frames in
// flight and more threads than that stays within it.
TEST(BatchPipelineTest, MemoryRuleCountsTheFramesInFlight)
{
    TempTree tree;
    tree.Write("frames.dcm",
               DicomFileBytes(DataSetBytes().Patient().Image(32, 32, 16, "500").Pixels(32 * 32 * 2 * 500).Bytes()));
    const QString path = tree.Path("frames.dcm");
    CDicomHeader header;
    ASSERT_TRUE(header.ProbeFile(path));
    ASSERT_EQ(header.m_nFrames, 500u);
    const std::uint64_t one = CBatchFilter::EstimateFramesMemory(header, 1);
    const std::uint64_t four = CBatchFilter::EstimateFramesMemory(header, 4);
    // The frames' spectra are not what the rule counts: 500 frames in flight would need far more.
    EXPECT_LT(four, CBatchFilter::EstimateFramesMemory(header, 500) / 50);
    const std::uint64_t need = one;

    struct BudgetCase
    {
        const char* name;
        std::uint64_t budget;
        unsigned threads;
        FileOutcome outcome;
    } const cases[] = {
        {"OneFrameInFlight", need, 4, FileOutcome::Written},
        {"AByteShort", need - 1, 1, FileOutcome::Skipped},
        {"FourFramesInFlight", four, 8, FileOutcome::Written},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tree.Root() / "frames_flt.dcm");
        std::vector<FileResult> results;
        CBatchRunner runner({}, {c.threads, c.budget});
        runner.SetFileDone([&](const QString&, const FileResult& result) { results.push_back(result); });
        ASSERT_EQ(runner.Drop({path}), CBatchRunner::Status::Done);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].outcome, c.outcome) << results[0].strReason.toStdString();
        EXPECT_EQ(results[0].nFrames, 500u);
        if (c.outcome == FileOutcome::Skipped) {
            EXPECT_EQ(results[0].strReason, QStringLiteral("too large: needs %1 MiB, the budget is %2 MiB (--memory)")
                                                .arg((need + (1u << 20) - 1) >> 20)
                                                .arg((need - 1 + (1u << 20) - 1) >> 20));
            EXPECT_FALSE(std::filesystem::exists(tree.Root() / "frames_flt.dcm"));
        } else {
            CDicomFile written;
            ASSERT_TRUE(written.Open(tree.Path("frames_flt.dcm"), false));
            EXPECT_EQ(written.m_nFrames, 500u);
        }
    }
}
