// Where and how the batch writes: never through a link planted at an output name, permissions
// as the umask says, names as long as the system allows, and names that are not UTF-8.
#include "BatchTestUtil.h"
#include "batch/BatchOutput.h"
#include "batch/CBatchRunner.h"
#include "pixel/file/CDicomFile.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Image(int seed)
{
    std::string samples(32 * 32, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13) % 251);
    return DicomFileBytes(DataSetBytes().Patient().Image(32, 32).Text(0x7FE0, 0x0010, "OB", samples).Bytes());
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned ModeOf(const std::filesystem::path& path)
{
    struct stat st
    {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsDicomImage(const std::filesystem::path& path)
{
    CDicomFile file;
    return file.Open(QString::fromUtf8(path.native()), true) && file.GetFrame(0);
}

} // namespace

TEST(BatchPathsTest, OutputsReplaceLinksFollowTheUmaskAndKeepTheNamesBytes)
{
    const mode_t oldMask = umask(022);
    TempTree tree;
    const std::filesystem::path root = tree.Root();
    const std::string longName = std::string(236, 'L') + ".dcm"; // 240 bytes; the output has 244
    const std::string latinFile = "caf\xE9.dcm";
    const std::string latinFolder = "d\xE9j\xE0";
    tree.Write("fresh.dcm", Image(1));
    tree.Write("kept.dcm", Image(2));
    tree.Write("kept_flt.dcm", "an earlier output");
    ASSERT_EQ(chmod((root / "kept_flt.dcm").c_str(), 0640), 0);
    tree.Write("linked.dcm", Image(3));
    tree.Write("elsewhere/precious", "precious");
    std::filesystem::create_symlink(root / "elsewhere/precious", root / "linked_flt.dcm");
    tree.Write(longName, Image(4));
    tree.Write(latinFile, Image(5));
    tree.Write(latinFolder + "/in.dcm", Image(6));

    QStringList lines;
    CBatchRunner runner({[&](const QString& line) { lines << line; }, {}, {}}, {2, 0});
    ASSERT_EQ(runner.Proceed(tree.Path()), CBatchRunner::Status::Done);
    umask(oldMask);

    ASSERT_EQ(lines.size(), 6) << lines.join(u'\n').toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(QLatin1String(" sec)"))) << line.toStdString();
    // The log shows the bytes that are not UTF-8 as U+FFFD.
    EXPECT_TRUE(lines.filter(QStringLiteral("caf\uFFFD.dcm (")).size() == 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("d\uFFFDj\uFFFD/in.dcm (")).size() == 1);

    EXPECT_EQ(ModeOf(root / "fresh_flt.dcm"), 0644u);
    EXPECT_EQ(ModeOf(root / "kept_flt.dcm"), 0640u);
    EXPECT_TRUE(IsDicomImage(root / "kept_flt.dcm"));
    // The planted link is gone, not written through.
    EXPECT_FALSE(std::filesystem::is_symlink(root / "linked_flt.dcm"));
    EXPECT_EQ(ModeOf(root / "linked_flt.dcm"), 0644u);
    EXPECT_EQ(ReadAll(root / "elsewhere/precious"), "precious");
    EXPECT_TRUE(IsDicomImage(root / "linked_flt.dcm"));

    for (const std::filesystem::path& output :
         {root / (std::string(236, 'L') + "_flt.dcm"), root / "caf\xE9_flt.dcm", root / latinFolder / "in_flt.dcm"}) {
        SCOPED_TRACE(output.native());
        EXPECT_TRUE(std::filesystem::is_regular_file(output));
        EXPECT_EQ(ModeOf(output), 0644u);
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        EXPECT_NE(entry.path().filename().native().front(), '.') << "temporary file left: " << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 15u);
}

// An output's path under an output root: the source's place below the scanned folder, its
// path normalised first where it is not in normal form; nothing for a source that does not lie
// below the folder.
TEST(BatchPathsTest, OutputPathsUnderAnOutputRoot)
{
    struct Case
    {
        const char* source;
        const char* sourceRoot;
        const char* outputRoot;
        const char* expected; // empty: no output path
    };
    // clang-format off
    const Case cases[] = {
        {"/in/x.dcm", "/in", "/out", "/out/x_flt.dcm"},
        {"/in/a/b/x.dcm", "/in", "/out", "/out/a/b/x_flt.dcm"},
        {"/in/a/x.dcm", "/in/", "/out//", "/out/a/x_flt.dcm"},
        {"/in//a/./x.dcm", "/in", "/out", "/out/a/x_flt.dcm"},
        {"/in/a/../b/x.dcm", "/in", "/out", "/out/b/x_flt.dcm"},
        {"/in/../other/x.dcm", "/in", "/out", ""},
        {"/input/x.dcm", "/in", "/out", ""},
        {"/in", "/in", "/out", ""},
        {"/in/", "/in", "/out", ""},
        {"/x.dcm", "/", "/out", "/out/x_flt.dcm"},
        {"/in/caf\xE9/x.dcm", "/in", "/out", "/out/caf\xE9/x_flt.dcm"},
        {"/in/a/...dcm", "/in", "/out", "/out/a/.._flt.dcm"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const OutputPlace place{DecodeFilePath(c.sourceRoot), DecodeFilePath(c.outputRoot)};
        EXPECT_EQ(EncodeFilePath(FilteredOutputPath(DecodeFilePath(c.source), place)).toStdString(),
                  std::string(c.expected));
    }
}
