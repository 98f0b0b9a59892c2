// Paths that keep the file system's bytes, regular-file opening and the replacing write.
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Bytes(const QString& path)
{
    return EncodeFilePath(path).toStdString();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

/// A new folder under the system's temporary folder, removed with everything in it (also names
/// that are not UTF-8, which QTemporaryDir cannot remove).
struct TempFolder
{
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "filepath.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            root = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    std::string root;
};

/// Sets the process umask for the life of the object.
struct ScopedUmask
{
    explicit ScopedUmask(mode_t mask) : old(umask(mask)) {}
    ~ScopedUmask() { umask(old); }
    mode_t old;
};

bool WriteText(const QString& path, LinkAtPath link, const std::string& text)
{
    return WriteFileReplacing(path, link, [&](std::FILE* pStream) {
        return std::fwrite(text.data(), 1, text.size(), pStream) == text.size();
    });
}

} // namespace

TEST(FilePathTest, EveryByteStringSurvivesTheRoundTrip)
{
    const std::string cases[] = {
        "/tmp/plain.dcm",
        "/tmp/caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.dcm", // valid UTF-8, 2, 3 and 4 bytes
        "/tmp/caf\xE9.dcm",                                // Latin-1
        "/d\xE9j\xE0/in.dcm",
        "\xC0\xAF\xE0\x80\xAF",         // overlong forms
        "\xED\xA0\x80\xED\xB2\x80",     // encoded surrogates
        "\xF4\x90\x80\x80",             // past U+10FFFF
        "\xC3",                         // cut short at the end
        "\xE2\x82x",                    // cut short before an ASCII byte
        "\xF0\x9F\x98\x80\xB2\x80\xFF", // a pair followed by stray bytes
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const QString text = DecodeFilePath(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        EXPECT_EQ(Bytes(text), bytes);
        // What is UTF-8 reads as usual; only the other bytes are shown as U+FFFD.
        EXPECT_EQ(DisplayFilePath(text), QString::fromUtf8(bytes));
        EXPECT_EQ(text == QString::fromUtf8(bytes), QString::fromUtf8(bytes).toUtf8().toStdString() == bytes);
    }
    EXPECT_EQ(DecodeFilePath("/tmp/caf\xE9.dcm").size(), 13);

    // URLs of dropped files: percent-encoded bytes come back as they were.
    EXPECT_EQ(Bytes(FilePathFromUrl(QUrl(QStringLiteral("file:///tmp/caf%E9%20x.dcm")))), "/tmp/caf\xE9 x.dcm");
    EXPECT_EQ(Bytes(FilePathFromUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/caf\u00E9.dcm")))), "/tmp/caf\xC3\xA9.dcm");
    EXPECT_TRUE(FilePathFromUrl(QUrl(QStringLiteral("https://example.org/a.dcm"))).isEmpty());
}

TEST(FilePathTest, OnlyRegularFilesOpen)
{
    const TempFolder dir;
    const std::string& root = dir.root;
    WriteAll(root + "/caf\xE9.dcm", "bytes");
    ASSERT_EQ(mkfifo((root + "/fifo.dcm").c_str(), 0600), 0);
    ASSERT_EQ(symlink("caf\xE9.dcm", (root + "/link.dcm").c_str()), 0);

    const int fd = OpenRegularFile(DecodeFilePath(root + "/caf\xE9.dcm"));
    ASSERT_GE(fd, 0);
    close(fd);
    QFile link(DecodeFilePath(root + "/link.dcm"));
    ASSERT_TRUE(OpenRegularFile(link));
    EXPECT_EQ(link.readAll(), QByteArray("bytes"));
    for (const char* name : {"/fifo.dcm", "", "/missing.dcm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenRegularFileStream(DecodeFilePath(root + name)), nullptr); // "" is the folder
        QFile file(DecodeFilePath(root + name));
        EXPECT_FALSE(OpenRegularFile(file));
    }
}

// A link at the path is replaced (its target untouched) or written through, as asked; new files
// follow the umask, replaced ones keep their bits; the temporary name is short, so a name of
// the longest length the system allows is written; failures leave nothing behind.
TEST(FilePathTest, ReplacingWrite)
{
    const ScopedUmask mask(022);
    const TempFolder dir;
    const std::string& root = dir.root;
    const QString folder = DecodeFilePath(root);
    WriteAll(root + "/precious", "precious");
    ASSERT_EQ(chmod((root + "/precious").c_str(), 0640), 0);
    ASSERT_EQ(symlink("precious", (root + "/planted.dcm").c_str()), 0);
    ASSERT_EQ(symlink("precious", (root + "/chosen.dcm").c_str()), 0);

    ASSERT_TRUE(WriteText(folder + "/planted.dcm", LinkAtPath::Replace, "new"));
    EXPECT_EQ(ReadAll(root + "/precious"), "precious");
    EXPECT_EQ(ModeOf(root + "/planted.dcm"), 0644u) << "a regular file now, as a new one";
    EXPECT_EQ(ReadAll(root + "/planted.dcm"), "new");

    ASSERT_TRUE(WriteText(folder + "/chosen.dcm", LinkAtPath::WriteThrough, "through"));
    EXPECT_EQ(ReadAll(root + "/precious"), "through");
    EXPECT_EQ(ModeOf(root + "/precious"), 0640u);
    struct stat st {};
    ASSERT_EQ(lstat((root + "/chosen.dcm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    ASSERT_TRUE(WriteText(folder + "/precious", LinkAtPath::Replace, "again"));
    EXPECT_EQ(ModeOf(root + "/precious"), 0640u);
    {
        const ScopedUmask strict(077);
        ASSERT_TRUE(WriteText(folder + "/private", LinkAtPath::Replace, "x"));
        EXPECT_EQ(ModeOf(root + "/private"), 0600u);
    }

    const std::string longest = "/" + std::string(250, 'n') + "\xE9.dcm"; // 255 bytes
    ASSERT_TRUE(WriteText(DecodeFilePath(root + longest), LinkAtPath::Replace, "long"));
    EXPECT_EQ(ReadAll(root + longest), "long");

    // Failures: the writer gives up, a missing folder, a folder at the path.
    EXPECT_FALSE(WriteFileReplacing(folder + "/planted.dcm", LinkAtPath::Replace, [](std::FILE*) { return false; }));
    EXPECT_EQ(ReadAll(root + "/planted.dcm"), "new");
    EXPECT_FALSE(WriteText(folder + "/missing/x.dcm", LinkAtPath::Replace, "x"));
    EXPECT_FALSE(WriteText(folder, LinkAtPath::Replace, "x"));
    ASSERT_EQ(symlink("loop.dcm", (root + "/loop.dcm").c_str()), 0);
    EXPECT_FALSE(WriteText(folder + "/loop.dcm", LinkAtPath::WriteThrough, "x"));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        EXPECT_NE(entry.path().filename().native().front(), '.') << "temporary file left";
        ++entries;
    }
    EXPECT_EQ(entries, 6u);
}
