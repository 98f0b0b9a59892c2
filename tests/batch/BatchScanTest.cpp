// The folder scan: which files it lists and in what order.
#include "BatchTestUtil.h"
#include "batch/BatchNames.h"
#include "batch/BatchScan.h"
#include "batch/CBatchRunner.h"
#include "dicom/CDicom.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace {

std::string ImageFile()
{
    return DicomFileBytes(DataSetBytes().Patient().Image(4, 6).Pixels(24).Bytes());
}

std::vector<QString> Scan(const QString& folder)
{
    std::vector<QString> files;
    ScanFolder(folder, files);
    return files;
}

/// The scan's list and its skips as lines: "F path" and "S path: reason".
std::string ScanReport(const QString& folder)
{
    std::vector<QString> files;
    std::vector<ScanSkip> skipped;
    ScanFolder(folder, files, {}, &skipped);
    std::string report;
    for (const QString& file : files)
        report += "F " + file.toStdString() + "\n";
    for (const ScanSkip& skip : skipped)
        report += "S " + skip.strPath.toStdString() + ": " + skip.strReason.toStdString() + "\n";
    return report;
}

/// ScanReport run by a user without privileges: in a child process that drops to user and
/// group 65534 when it runs as root. Nothing when it cannot.
std::optional<std::string> ScanReportUnprivileged(const QString& folder)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0
            && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0
                || setresuid(65534, 65534, 65534) != 0))
            _exit(77);
        const std::string report = ScanReport(folder);
        const bool written = write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return report;
}

/// Removes the folder name inside the open folder dir with everything below it, however long
/// the paths below grow.
void RemoveTreeAt(int dir, const char* name)
{
    const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* listing = fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent* entry = readdir(listing))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            for (const std::string& entry : names)
                if (unlinkat(fd, entry.c_str(), 0) != 0)
                    RemoveTreeAt(fd, entry.c_str());
            closedir(listing);
        } else {
            close(fd);
        }
    }
    unlinkat(dir, name, AT_REMOVEDIR);
}

} // namespace

// Depth first, each folder's entries by name, whatever order they were made in; only DICOM
// images are listed, multi-frame ones too (the load refuses them later).
TEST(BatchScanTest, ListsImagesDepthFirstInNameOrder)
{
    TempTree tree;
    tree.Write("d.dcm", ImageFile());
    tree.Write("b/c.dcm", ImageFile());
    tree.Write("b/a/z.dcm", ImageFile());
    tree.Write("a.dcm", ImageFile());
    tree.Write("e3.dcm", DicomFileBytes(DataSetBytes().Patient().Image(4, 6, 8, "3").Pixels(72).Bytes()));
    tree.Write("notes.txt", "not an image");
    tree.Write(".hidden.dcm", ImageFile());
    tree.Folder("empty");

    const QString cwd = GetCurrentFolder();
    const std::vector<QString> expected = {tree.Path(".hidden.dcm"), tree.Path("a.dcm"), tree.Path("b/a/z.dcm"),
                                           tree.Path("b/c.dcm"),     tree.Path("d.dcm"), tree.Path("e3.dcm")};
    EXPECT_EQ(Scan(tree.Path() + QLatin1Char('/')), expected);
    EXPECT_EQ(GetCurrentFolder(), cwd);

    // A relative folder gives absolute paths and leaves the working directory alone.
    std::filesystem::current_path(tree.Root() / "b");
    EXPECT_EQ(Scan(QStringLiteral("a")), std::vector<QString>{tree.Path("b/a/z.dcm")});
    EXPECT_EQ(GetCurrentFolder(), tree.Path("b/"));
    std::filesystem::current_path(cwd.toStdString());
}

TEST(BatchScanTest, FindsNothingWhereThereIsNothing)
{
    TempTree tree;
    tree.Folder("empty");
    tree.Write("only/text.txt", "plain text");
    DataSetBytes record;
    record.Text(0x0004, 0x1430, "CS", "PATIENT");
    tree.Write("only/DICOMDIR", DicomFileBytes(DataSetBytes()
                                                   .Text(0x0004, 0x1130, "CS", "")
                                                   .Text(0x0004, 0x1200, "UL", Le32(0))
                                                   .Text(0x0004, 0x1202, "UL", Le32(0))
                                                   .Text(0x0004, 0x1212, "US", Le16(0))
                                                   .Text(0x0004, 0x1220, "SQ",
                                                         std::string("\xFE\xFF\x00\xE0", 4)
                                                             + Le32(record.Bytes().size()) + record.Bytes())
                                                   .Bytes()));
    const QString cwd = GetCurrentFolder();
    EXPECT_TRUE(Scan(tree.Path("empty")).empty());
    EXPECT_TRUE(Scan(tree.Path("only")).empty());
    EXPECT_TRUE(Scan(tree.Path("missing")).empty());
    EXPECT_TRUE(Scan(QString()).empty());
    EXPECT_EQ(GetCurrentFolder(), cwd);
}

// A link back to a parent would make the scan loop; links to folders are not entered, links
// to files are probed like files, dangling links and FIFOs are passed over.
TEST(BatchScanTest, LinksAndSpecialFiles)
{
    TempTree tree;
    tree.Write("top/a.dcm", ImageFile());
    tree.Write("top/sub/b.dcm", ImageFile());
    std::filesystem::create_directory_symlink(tree.Root() / "top", tree.Root() / "top/sub/loop");
    std::filesystem::create_symlink(tree.Root() / "top/a.dcm", tree.Root() / "top/sub/c.dcm");
    std::filesystem::create_symlink(tree.Root() / "top/gone.dcm", tree.Root() / "top/sub/dangling.dcm");
    ASSERT_EQ(mkfifo((tree.Root() / "top/sub/fifo.dcm").c_str(), 0600), 0);

    const std::vector<QString> expected = {tree.Path("top/a.dcm"), tree.Path("top/sub/b.dcm"),
                                           tree.Path("top/sub/c.dcm")};
    EXPECT_EQ(Scan(tree.Path("top")), expected);
}

// A file or folder the user may not read is named with the system's reason, in scan order;
// what can be read is still listed.
TEST(BatchScanTest, NamesWhatItMayNotRead)
{
    TempTree tree;
    tree.Write("a.dcm", ImageFile());
    tree.Write("locked/b.dcm", ImageFile());
    tree.Write("secret.dcm", ImageFile());
    std::filesystem::permissions(tree.Root(), std::filesystem::perms(0755));
    std::filesystem::permissions(tree.Root() / "a.dcm", std::filesystem::perms(0644));
    std::filesystem::permissions(tree.Root() / "locked", std::filesystem::perms::none);
    std::filesystem::permissions(tree.Root() / "secret.dcm", std::filesystem::perms::none);
    const std::optional<std::string> report = ScanReportUnprivileged(tree.Path());
    std::filesystem::permissions(tree.Root() / "locked", std::filesystem::perms(0700));
    if (!report)
        GTEST_SKIP() << "cannot scan as a user without privileges here";
    EXPECT_EQ(*report, "F " + tree.Path("a.dcm").toStdString() + "\n" + "S " + tree.Path("locked").toStdString()
                           + ": permission denied\n" + "S " + tree.Path("secret.dcm").toStdString()
                           + ": permission denied\n");
}

// A path longer than the system allows and a folder nested deeper than the scan goes are
// named; the runner logs them as skips ahead of the files, names escaped.
TEST(BatchScanTest, NamesPathsTooLongAndFoldersTooDeep)
{
    TempTree tree;
    std::string deep = "deep";
    for (int i = 1; i < kMaxScanDepth; ++i)
        deep += "/d";
    tree.Write(deep + "/in.dcm", ImageFile());    // kMaxScanDepth levels down: still scanned
    tree.Write(deep + "/d/out.dcm", ImageFile()); // one level more: not entered
    tree.Write("new\nline.dcm", ImageFile());
    // Folders of 200-character names, made one inside the other until their path is longer
    // than the system takes.
    const int rootFd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    // Removed before the tree, which cannot remove paths that long itself.
    const struct LongTree
    {
        int fd;
        ~LongTree()
        {
            RemoveTreeAt(fd, "long");
            close(fd);
        }
    } cleanup{rootFd};
    const std::string longName(200, 'L');
    int fd = rootFd;
    std::size_t length = tree.Root().native().size();
    std::string tooLong = tree.Root().native();
    for (bool first = true; length <= PATH_MAX; first = false) {
        ASSERT_EQ(mkdirat(fd, (first ? "long" : longName.c_str()), 0755), 0);
        const int next = openat(fd, first ? "long" : longName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        if (fd != rootFd)
            close(fd);
        fd = next;
        tooLong += "/" + (first ? std::string("long") : longName);
        length = tooLong.size();
    }
    close(fd);

    std::vector<QString> files;
    std::vector<ScanSkip> skipped;
    ScanFolder(tree.Path(), files, {}, &skipped);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].toStdString(), tree.Path(deep + "/in.dcm").toStdString());
    EXPECT_EQ(files[1], tree.Path("new\nline.dcm"));
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].strPath.toStdString(), tree.Path(deep + "/d").toStdString());
    EXPECT_EQ(skipped[0].strReason, QStringLiteral("nested too deep"));
    EXPECT_EQ(skipped[1].strPath.toStdString(), tooLong);
    EXPECT_EQ(skipped[1].strReason, QStringLiteral("file name too long"));

    QStringList log;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    CBatchRunner runner({[&](const QString& line) { log << line; },
                         [&](std::size_t nDone, std::size_t nTotal) { progress.emplace_back(nDone, nTotal); },
                         {}},
                        {1, 0});
    runner.SetFileProcessor([](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    EXPECT_EQ(runner.Proceed(tree.Path()), CBatchRunner::Status::Done);
    // The progress counts the skipped entries it logs with the files, and ends with the log.
    const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(progress, expected);
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[0], tree.Path(deep + "/d") + QStringLiteral(" (0.00 sec) - skipped: nested too deep"));
    EXPECT_TRUE(log[1].endsWith(QStringLiteral(" (0.00 sec) - skipped: file name too long"))) << log[1].toStdString();
    EXPECT_TRUE(log[2].startsWith(tree.Path(deep + "/in.dcm") + QStringLiteral(" ("))) << log[2].toStdString();
    EXPECT_TRUE(log[3].startsWith(tree.Path() + QStringLiteral("/new\\nline.dcm ("))) << log[3].toStdString();
}
