// The folder scan: which files it lists and in what order.
#include "BatchTestUtil.h"
#include "batch/BatchScan.h"
#include "dicom/CDicom.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

std::string ImageFile() { return DicomFileBytes(DataSetBytes().Patient().Image(4, 6).Pixels(24).Bytes()); }

std::vector<QString> Scan(const QString& folder)
{
    std::vector<QString> files;
    ScanFolder(folder, files);
    return files;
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
                                           tree.Path("b/c.dcm"), tree.Path("d.dcm"), tree.Path("e3.dcm")};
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
    tree.Write("only/DICOMDIR",
               DicomFileBytes(DataSetBytes()
                          .Text(0x0004, 0x1130, "CS", "")
                          .Text(0x0004, 0x1200, "UL", Le32(0))
                          .Text(0x0004, 0x1202, "UL", Le32(0))
                          .Text(0x0004, 0x1212, "US", Le16(0))
                          .Text(0x0004, 0x1220, "SQ", std::string("\xFE\xFF\x00\xE0", 4) + Le32(record.Bytes().size()) + record.Bytes())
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
